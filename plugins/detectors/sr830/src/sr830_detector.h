#pragma once
// The lock-in detector object.

#include <array>
#include <cstdint>
#include <string>

#include "qor/detectors/sr830.h"
#include "qor/os/resources.h"
#include "qor/sdk/object_base.h"

namespace qor::detectors {

class Sr830Detector : public sdk::ObjectBase<IQorSr830> {
public:
    static constexpr int kLeastSensitive = 26;
    static constexpr std::uint32_t kSensQueryInterval = 5000;

    HResult Properties(WindowHandle parent, std::int32_t mode, void** window) override;
    HResult Init() override;

    HResult GetDetectorInfo(std::int32_t* columns, std::int32_t* rows, double* pixelWidth,
                            std::uint32_t* flags) override;
    HResult Start(const void* windows, std::int32_t count, std::int32_t dark, double exposure) override;
    HResult GetData(const void* windows, std::int32_t flag, std::int32_t* sizes, std::int32_t* type,
                    void** data, std::int32_t* firstColumn, std::int32_t* lastColumn, Word columns,
                    double* offset, std::uint32_t* state) override;
    HResult GetStatus(std::uint32_t* busy) override;
    HResult Stop() override;
    // No shutter of its own: closed, open and automatic change nothing; no other state is one.
    HResult SetShutter(std::int32_t state) override { return state >= 0 && state <= 2 ? kOk : kFail; }
    HResult GetSensorInfo(const char*, void*, std::int32_t*) override { return kFail; }
    HResult Configure(const char*, void*, std::int32_t) override { return kFail; }
    HResult GetUnits(Word axis, Word, Word, Word name, Word, Word, Word unit) override;
    HResult Reserved17(std::int32_t, std::uint32_t, IQorObject*) override { return kNotImpl; }

    HResult Send(const char* text, std::int32_t length) override;
    HResult Receive(char* buffer, std::int32_t count) override;
    HResult Open() override;
    HResult LoadConfig() override;
    HResult SaveConfig() override;

    // Auto-range after a reading: 1 nothing done, 0 in range, -1 the range changed.
    int AutoRange(double reading);

    // The published parameters.
    std::uint32_t deviceNum = 8, boardNum = 0, loadConfigOnStartup = 0, autoRange = 0, autoRangeMethod = 1;
    double autoRangeLowLimit = 20.0, autoRangeHighLimit = 80.0;
    std::uint32_t autoRangeLowestSensitivity = 0;
    std::uint32_t phas = 0, fmod = 0;
    float freq = 1.0f;
    std::uint32_t rslp = 1, harm = 1;
    float slvl = 1.0f;
    std::uint32_t isrc = 0, ignd = 0, icpl = 0, ilin = 0, sens = 0, rmod = 0, oflt = 0, ofsl = 0, sync = 0;
    std::uint32_t ddefDisplay[2] = {0, 0}, ddefRatio[2] = {0, 0}, fpop[2] = {0, 0};
    float oexpOffset[3] = {0, 0, 0};
    std::uint32_t oexpExpand[3] = {0, 0, 2};
    float auxv[4] = {0, 0, 0, 0};
    std::uint32_t ovrm = 0, kclk = 0, alrm = 0, srat = 0, send = 0, tstr = 0, fast = 0, locl = 0;

private:
    // One command; false when it could not be written.
    bool Command(const std::string& text);
    // One query: the reply text (cut at the count read), or false.
    bool Query(const std::string& text, int replyBytes, std::string& reply);
    // "OUTP?3": the magnitude R, or false when nothing readable came.
    bool ReadR(double& value);
    void ShowError(const char* operation);
    double FullScale(int index) const;

    std::string boardName_ = "GPIB0", deviceName_ = "Dev8";
    int handle_ = -1;
    bool open_ = false;
    bool lastCallFailed_ = false;
    bool notFoundReported_ = false;
    bool started_ = false;
    float lastReading_ = 0.0f;
    int currentSens_ = 0;
    bool sensKnown_ = false;
    std::uint32_t lastSensQuery_ = 0;
    std::uint32_t exposureStart_ = 0, exposureMs_ = 0;
    std::array<double, 27> fullScale_{};
};

os::res::DialogTemplate OptionsTemplate();
// The options page (dialog 11000) inside `parent`; its window through `window` when given.
HResult ShowOptionsPage(Sr830Detector* detector, WindowHandle parent, void** window);

} // namespace qor::detectors
