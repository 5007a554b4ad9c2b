// QorVideo: the objects of the module and what they share.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "qor/dataobject/data_matrix.h"
#include "qor/io/capture.h"
#include "qor/os/resources.h"
#include "qor/sdk/object_base.h"
#include "qor/sdk/objects.h"
#include "qor/services/spectrometer.h"

namespace qor::ui {
class Dialog;
}

namespace qor::video {

inline IHostKernel* K() {
    return sdk::Kernel();
}
using sdk::FindObj;   // the kernel's FindObject by name
using sdk::LookupObj; // the kernel's LookupObject by name
IQorSpectrometer* Spectrometer();
// The current video source as "Spectrometer" names it; a failure result when there is none.
HResult CurrentSource(IQorVideo** source);

// The trigger the video process started last (stopped and restarted around a camera change),
// or null. Main thread only.
IQorTrigger*& ActiveVideoTrigger();

// The video triggers and the "Camera" motor, started and stopped with the live video.
class VideoTriggerSet {
public:
    HResult Start();
    HResult Stop(Word a);
    HResult Status(IQorObject* a, std::int32_t* busy, std::int32_t* b);

private:
    template <class F> HResult ForEach(F f);
};

// "Process.Video": one frame of the current source per idle step into the "DataMatrix" "Video".
class VideoProcess : public sdk::ProcessBase {
public:
    HResult Start(Word a1, Word a2, IQorObject* a3, Word a4, Word a5, Word a6) override;
    HResult Step(Word a1, std::int32_t* a2, std::int32_t* repeat, Word a4, std::int32_t* a5) override;
    HResult Stop() override;

    // Takes one frame; force bit 0 takes it even when the frame counter did not change.
    HResult TakeFrame(std::int32_t force);

private:
    VideoTriggerSet triggers_;
    bool firstPending_ = false;
    IQorCommander* notify_ = nullptr;
    IQorSupporter* sink_ = nullptr;
    std::int32_t dataId_ = 0;
    std::int32_t lastCounter_ = 0;
    double calibration_[4] = {0, 0, 0, 0};
    float offsets_[4] = {0, 0, 0, 0};
    std::uint32_t totalMs_ = 0;
    std::uint32_t frames_ = 0;
    std::uint32_t lastTick_ = 0;
    bool haveLastTick_ = false;
    bool stopping_ = false;
    std::vector<std::uint8_t> line_;
};

// "Video.Emul": JPEG pictures of the emulation folder, or a generated pattern.
class EmulSource : public sdk::ObjectBase<IQorVideo> {
public:
    static constexpr std::int32_t kWidth = 768;
    static constexpr std::int32_t kHeight = 576;

    EmulSource();
    HResult Start(Word) override;
    HResult Stop() override { return kOk; }
    HResult GetFrameInfo(std::int32_t* width, std::int32_t* height, std::int32_t* bytesPerPixel,
                         std::int32_t* frameCounter, std::int32_t* extra) override;
    HResult GetLine(std::int32_t row, const std::uint8_t** line) override;

private:
    void LoadPicture();

    std::uint32_t count_ = 0;
    std::int64_t loaded_ = -1;
    std::uint32_t frameCounter_ = 0;
    std::vector<std::uint8_t> image_; // kWidth x kHeight x 3, blue green red, rows top first
    std::vector<std::uint8_t> line_;
};

// A line of "C:\qorvideo.log" (under the data root): "%06i: text".
void VideoLog(const std::string& text);

// "Video.VFW" and "Video": a camera of the capture layer chosen by its index ("Device").
class VfwSource : public sdk::ObjectBase<IQorVideo> {
public:
    VfwSource();
    ~VfwSource() override;
    HResult Properties(WindowHandle window, std::int32_t mode, void** out) override;
    HResult Start(Word argument) override;
    HResult Stop() override;
    HResult GetFrameInfo(std::int32_t* width, std::int32_t* height, std::int32_t* bytesPerPixel,
                         std::int32_t* frameCounter, std::int32_t* extra) override;
    HResult GetLine(std::int32_t row, const std::uint8_t** line) override;

private:
    HResult Connect();
    void Disconnect();
    HResult CardPage(WindowHandle window, void** out);

    std::uint32_t device_ = 0;
    bool armed_ = false;
    bool running_ = false;
    Word startArgument_ = 0;
    std::unique_ptr<io::capture::Device> camera_;
    io::capture::BitmapInfoHeader format_{};
    std::unique_ptr<ui::Dialog> cardPage_;
    std::vector<std::uint8_t> line_;
};

// Scales an interleaved RGB picture upright into width x height pixels of blue, green, red
// (nearest pixel, each target pixel takes the source pixel under its centre).
void ScaleToBgr(const std::uint8_t* rgb, int srcWidth, int srcHeight, std::uint8_t* bgr, int width,
                int height);

// "Painter.VideoPointer" (pointer.cpp).
IQorObject* MakeVideoPointer();
// "Painter.Laser" (laser.cpp) and its laser position dialog.
IQorObject* MakeLaserPainter();
inline constexpr std::uint32_t kLaserDialog = 10002;
os::res::DialogTemplate LaserTemplate();
inline constexpr std::uint32_t kScaleDialog = 10010;
os::res::DialogTemplate ScaleTemplate();

// The offsets dialog of the commander (offsets_dialog.cpp).
inline constexpr std::uint32_t kOffsetsDialog = 10030;
os::res::DialogTemplate OffsetsTemplate();
void ShowOffsetsDialog(std::unique_ptr<ui::Dialog>& dialog, float* offsets, IQorObject* owner);
// Restores (save false) or saves the placement of a video dialog in `owner`'s settings under
// `name` (null: the program's default name).
void PlaceDialog(IQorObject* owner, ui::Dialog& dialog, bool save, const char* name);

// The adjust-scale dialog of the commander (adjust_dialog.cpp).
inline constexpr std::uint32_t kAdjustDialog = 10031;
os::res::DialogTemplate AdjustTemplate();
void ShowAdjustDialog(std::unique_ptr<ui::Dialog>& dialog, IQorObject* owner);
void RefreshAdjustDialog(ui::Dialog* dialog);

// The "Pointers" dialog of the video pointer (pointers_dialog.cpp): edits its "Style" word, its
// pens ("Pen"[0], [1], [3]) and colours ("Color"[0], [1]) through the display's pickers.
inline constexpr std::uint32_t kPointersDialog = 10018;
os::res::DialogTemplate PointersTemplate();
int RunPointersDialog(std::uint32_t* style, Record16* pens, std::uint32_t* colours);

// The "Card" page of the capture source (card_page.cpp).
inline constexpr std::uint32_t kCardPage = 10017;
os::res::DialogTemplate CardTemplate();
HResult ShowCardPage(std::unique_ptr<ui::Dialog>& page, WindowHandle parent, std::uint32_t* device);

// "Commander.Video".
class VideoCommander : public sdk::CommanderBase {
public:
    VideoCommander();
    ~VideoCommander() override;
    HResult Notify(IQorObject* object, std::int32_t code, Word value) override;
    HResult OnCommand(std::int32_t command, const char** text) override;
    HResult OnUpdateCommand(std::int32_t command, ICmdUi* ui, std::int32_t* state) override;

private:
    HResult ActivateLaser(std::uint32_t mode);
    HResult SelectCamera(std::int32_t position);
    void ResolveCameraItems(std::int32_t upTo, ICmdUi* ui);

    float offsets_[4] = {0, 0, 0, 0};
    std::int32_t dataId_ = 0;
    bool itemReady_[4] = {false, false, false, false};
    bool itemFound_[4] = {false, false, false, false};
    std::string itemText_[4];
    std::int32_t currentPosition_ = 0;
    std::int32_t cameraMap_[4] = {0, 1, 2, 3};
    std::unique_ptr<ui::Dialog> offsetsDialog_;
    std::unique_ptr<ui::Dialog> adjustDialog_;
};

} // namespace qor::video
