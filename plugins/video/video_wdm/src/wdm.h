// QorVideoWDM: the camera source "Video.WDM" and its camera selector "Controller.WDMSource".
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "qor/io/capture.h"
#include "qor/os/resources.h"
#include "qor/sdk/controller_base.h"
#include "qor/sdk/object_base.h"

namespace qor::ui {
class Dialog;
}

namespace qor::wdm {

namespace capture = io::capture;

// "C:\qorvideo.log" under the data root: "%06i: text" with the milliseconds since the first
// message of the run; the first message of a run starts the file anew.
void Log(const std::string& text);
// "C:\qorvideo.txt" while "Debug" is set.
void Trace(const std::string& text);

class WdmSource;
HResult ShowConfigPage(std::unique_ptr<ui::Dialog>& page, WindowHandle parent, WdmSource* source);

// The format choice and the white-balance dialog.
inline constexpr std::uint32_t kFormatAsk = 11001, kFormatService = 11002, kWhiteBalance = 11003;
inline constexpr int kFormatRtd = 11030, kFormatCapture = 11031, kSetWhiteBalance = 11015;
std::vector<os::res::DialogTemplate> FormatAndBalanceTemplates();
// Asks which format the format pages edit: kFormatRtd, kFormatCapture, kSetWhiteBalance (service
// mode only) or IDCANCEL.
int AskFormat(bool service);
// The modeless white-balance dialog on the camera's values 1-3 (red, green, blue) and the
// measurement state.
HResult ShowBalanceDialog(std::unique_ptr<ui::Dialog>& dialog, IQorObject* owner, std::int32_t* values,
                          std::int32_t* state);

// Software white-balance gains in percent applied to a row of w pixels of 3 bytes.
void ApplyWhiteBalance(const std::uint8_t* in, std::uint8_t* out, std::size_t w, std::int32_t red,
                       std::int32_t green, std::int32_t blue);

inline constexpr std::uint32_t kConfigPage = 10017;
os::res::DialogTemplate ConfigTemplate();

class WdmSource : public sdk::ObjectBase<IQorVideo> {
public:
    static constexpr std::int32_t kCameras = 4;
    // The parameters the configuration page edits.
    struct Settings {
        std::string names[kCameras], devices[kCameras];
        std::uint32_t deviceIndex[kCameras] = {0, 0, 0, 0};
        std::uint32_t count = 1, hide = 0, sameFormat = 1;
        std::int32_t uEye[20] = {};
    };
    Settings& Config() { return c_; }
    // Closes everything (after the page listed the devices).
    void CloseAll() { Close(0); }
    ~WdmSource() override;
    HResult Init() override;
    HResult Properties(WindowHandle window, std::int32_t mode, void** out) override;
    HResult Start(Word argument) override;
    HResult Stop() override;
    HResult GetFrameInfo(std::int32_t* width, std::int32_t* height, std::int32_t* bytesPerPixel,
                         std::int32_t* frameCounter, std::int32_t* extra) override;
    HResult GetLine(std::int32_t row, const std::uint8_t** line) override;

    // The camera selector's view.
    std::uint32_t Count() const { return c_.count; }
    std::uint32_t Hide() const { return c_.hide; }
    std::uint32_t Index() const { return index_; }
    const std::string& Name(std::uint32_t i) const { return c_.names[i]; }
    bool Running() const { return running_; }
    // Makes camera `index` the source; a running source starts on it (its failure is answered).
    HResult SwitchTo(std::uint32_t index);
    // Device names in list order (the configuration page's list).
    std::vector<std::string> DeviceList();

private:
    HResult Open();
    void Close(std::int32_t mode);
    HResult ApplyFormat(std::int32_t choice);
    void OnFrame(const std::uint8_t* data, std::size_t size);
    void Measure(const std::uint8_t* line, std::size_t width, std::int64_t rows);
    std::int32_t* UEye() { return c_.uEye + 5 * index_; }

    Settings c_;
    std::uint32_t switchMode_ = 3, index_ = 0;
    std::uint8_t formats_[kCameras][2][88] = {};
    std::int32_t debug_ = 0;
    std::unique_ptr<ui::Dialog> page_, balanceDialog_;
    HResult FormatDialog();

    std::unique_ptr<capture::Device> camera_;
    bool running_ = false;
    bool awaitingStill_ = false; // a still is awaited (its wait serves the thread's messages)
    static constexpr std::uint64_t kStillSliceMs = 50;
    std::int32_t choice_ = 0; // 0 RTD, 1 Capture
    capture::BitmapInfoHeader header_{};
    bool haveHeader_ = false;

    // Filled by the camera's thread: a frame is copied only while one is requested.
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<std::uint8_t> front_, back_;
    std::int32_t request_ = 0; // 1 a frame is wanted, 0 one came, -1 it is being read
    std::int32_t counter_ = 1;
    std::size_t frameBytes_ = 0; // what a frame of the format in force holds; 0 unknown
    bool dropLogged_ = false;
    std::string dropNote_; // written to the log by the main thread
    void SetHeader(const capture::BitmapInfoHeader& h);

    std::vector<std::uint8_t> row_, corrected_;
    std::int32_t balance_ = 0; // 0 idle, 6 "White", 7 "Gray", counting down while measuring
    std::vector<std::uint64_t> histogram_;

    friend std::int32_t& BalanceState(WdmSource&);
};

class WdmController : public sdk::ControllerBase {
public:
    HResult GetInfo(std::int32_t channel, const char** name, const char** unit, double* lower, double* upper,
                    Word w6, Word w7) override;
    HResult GetStep(const std::int32_t* channels, double* steps, std::uint32_t* statuses, std::int32_t count,
                    double* backlash, std::uint32_t* flags) override;
    HResult Go(const std::int32_t* channels, const double* targets, std::int32_t count) override;
    HResult StepToValue(std::int32_t, double step, double* value) override;
    HResult ValueToStep(std::int32_t, double* step, double value) override;
    HResult IndexToString(std::int32_t channel, std::int32_t position, const char** text) override;
    HResult StringToIndex(std::int32_t channel, std::int32_t* position, const char* text) override;
    HResult StepToIndex(std::int32_t, double step, std::int32_t* position) override;
    HResult IndexToStep(std::int32_t, double* step, std::int32_t position) override;

private:
    WdmSource* Source();
};

} // namespace qor::wdm
