// "Detector.Andor" and "Detector.Andor2": a detector object of the host that drives a camera
// through the camera maker's driver library, loaded at run time from a drivers folder.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "qor/os/module.h"
#include "qor/sdk/object_base.h"
#include "sdk.h"

namespace qor::andor {

// One area as the engine passes it: 1-based, inclusive; a binning of 0 counts as 1.
struct Area {
    std::int32_t firstColumn, lastColumn, columnBinning, firstRow, lastRow, rowBinning;
    bool operator==(const Area&) const = default;
};
static_assert(sizeof(Area) == 24);

// Limits kept against what the library or a caller may answer.
inline constexpr std::int32_t kMaxCameras = 10;
inline constexpr std::int32_t kMaxChipSide = 16384;
inline constexpr std::int32_t kMaxListCount = 32;     // AD channels, speeds, gains of one camera
inline constexpr std::int32_t kMaxAreas = 256;        // areas of one start (random tracks)
inline constexpr std::uint32_t kStartWaitMs = 2000;   // after initialisation
inline constexpr std::uint32_t kResultGraceMs = 5000; // a normal acquisition past its exposures
inline constexpr std::uint32_t kSeriesWaitMs = 60000; // a series waits for its line
inline constexpr std::int32_t kMaxBlast = 100000;
inline constexpr std::int32_t kMaxAccumulations = 65535;
// EM gain settings taken (0 to 255 are sent; 256 and above are kept but never sent); a
// switched-off gain g is kept as -g-1.
inline constexpr std::int32_t kMaxEmGainSetting = 65535;
// Cooling set points (degrees Celsius) a camera is asked for: from absolute zero to 100.
inline constexpr std::int32_t kMinSetPoint = -273, kMaxSetPoint = 100;

// The camera families ("Type").
struct TypeInfo {
    const char* listText;
    const char* defaultPath;
    const char* sensorText;
};
const std::array<TypeInfo, 5>& Types();

class AndorPanels;

// The templates of the options panel (dialog 2000) and the acquisition panel (dialog 19001).
} // namespace qor::andor
namespace qor::os::res {
struct DialogTemplate;
}
namespace qor::andor {
os::res::DialogTemplate OptionsTemplate();
os::res::DialogTemplate AcquisitionTemplate();

class AndorDetector : public sdk::ObjectBase<IQorDetector> {
public:
    AndorDetector();
    ~AndorDetector() override;

    HResult Init() override;
    HResult Terminate() override;
    HResult Properties(WindowHandle parent, std::int32_t mode, void** window) override;

    HResult GetDetectorInfo(std::int32_t* columns, std::int32_t* rows, double* pixelWidth,
                            std::uint32_t* flags) override;
    HResult Start(const void* areas, std::int32_t count, std::int32_t dark, double exposure) override;
    HResult GetData(const void* area, std::int32_t flag, std::int32_t* sizes, std::int32_t* type, void** data,
                    std::int32_t* origin, std::int32_t* columnsOut, Word, double* offset,
                    std::uint32_t* done) override;
    HResult GetStatus(std::uint32_t* busy) override;
    HResult Stop() override;
    HResult SetShutter(std::int32_t state) override;
    HResult GetSensorInfo(const char* name, void* value, std::int32_t* type) override;
    HResult Configure(const char* name, void* value, std::int32_t type) override;
    HResult GetUnits(Word, Word, Word, Word, Word, Word, Word) override { return kFail; }
    HResult Reserved17(std::int32_t, std::uint32_t, IQorObject*) override { return kNotImpl; }

    // Makes camera `index` of the detector list this object's camera (negative: the camera
    // named by "Name", during initialisation); rewrites "Name", "Size" and "Pixel".
    HResult SelectCamera(std::int32_t index);

    // The published parameters.
    std::int32_t type = 0;
    std::string name;
    std::string path = "C:\\Program Files\\Andor iDus\\Drivers";
    std::uint32_t size[2] = {1024, 255};
    float pixel = 26.0f;
    std::int32_t mode = 2704;
    std::vector<double> offset;
    std::int32_t temperature = -75;
    std::int32_t fanMode = -1;
    std::int32_t shutMode = 2;
    std::int32_t shutTime[2] = {1, 1};
    std::int32_t shutOL = 1;
    std::int32_t gainIndex = -1;
    std::int32_t fleetmapGain = -1;
    std::int32_t gainCode = -1; // "Gain_"
    std::int32_t gainEM = 256;
    std::vector<std::string> gainName;
    std::int32_t vSpeed = -1;
    std::int32_t fastTrigger = -1;
    std::int32_t amplInv = 2;
    std::int32_t crop = 0;
    std::int32_t debug = 0;
    std::int32_t optFleetmap = 0;
    std::vector<double> fleetmap, fleetmap0, fleetmap1;

    // Read by the panels and tests.
    const std::vector<std::string>& DetectorList() const { return detectorList_; }
    bool Ready() const { return state_ == State::Ready; }

private:
    enum class State { NotInitialised, Failed, Ready };

    HResult EnsureInitialised(bool setupOnly);
    HResult InitialiseDriver(bool setupOnly);
    void SwitchDriver();
    void BuildGainList();
    void ApplyGains(bool emStep);
    bool IsInverted() const;
    bool LookupFleetmapTable(std::int32_t g, double values[3]) const;
    std::string ReadCameraName();
    void ReadTemperature();
    void Unload();
    void ShowBox(const std::string& text);
    HResult FailInit(const std::string& text, bool freeLibrary);
    bool SendIfChanged(const char* function, std::int32_t value, std::int32_t& cache);
    void WaitShow();
    void WaitClose();
    void ReleaseCrop();
    void ClosePanels();
    HResult ReadSeries(std::size_t values);

    // A function of the library by name (null when missing or no library).
    template <class F> F Fn(const char* fn) const {
        return library_ ? os::GetProcAddressAs<F>(library_, fn) : nullptr;
    }
    // Calls a setter of one or no argument when the library has it; the result is kept as the
    // last result of the module. False when missing.
    bool Call(const char* fn);
    bool Call(const char* fn, int value);

    // The trace ("Debug"): a text with up to three values, or a text left open (`open`), or the
    // values alone (text null).
    void Trace(const char* text, std::initializer_list<long long> values = {}, bool open = false);
    void TraceOpen(const char* text) { Trace(text, {}, true); }

    State state_ = State::NotInitialised;
    std::uint32_t waitUntil_ = 0; // a start waits until this tick (when waiting_)
    bool waiting_ = false;
    os::HMODULE library_ = nullptr;
    drv::NoArg startAcquisition_ = nullptr;
    drv::SetExposureTime setExposureTime_ = nullptr;
    drv::SetShutter setShutter_ = nullptr;
    drv::IntOut getStatus_ = nullptr;
    drv::GetAcquiredData getAcquiredData_ = nullptr;
    drv::IntOut getTemperature_ = nullptr;

    // Last-sent caches (-1 not sent yet).
    std::int32_t readMode_ = -1, acqMode_ = -1, accumulations_ = 1, kinetics_ = -1, triggerMode_ = -1,
                 shutter_ = -1, appliedCode_ = -1, appliedIndex_ = -1, appliedEM_ = -300, appliedVSpeed_ = -1,
                 cropWidth_ = -1, cropHeight_ = -1;
    double exposure_ = -1.0;

    bool acquiring_ = false;
    bool stopped_ = false; // Stop aborted the acquisition: nothing to hand out until the next start
    std::uint32_t acquireDeadline_ = 0; // a normal acquisition must end before this tick
    bool seriesTimed_ = false;
    std::int32_t requestedAccum_ = 1;
    std::int32_t blast_ = 0;
    std::int32_t pendingSeries_ = 0;
    bool seriesRead_ = false;
    std::int32_t frameCounter_ = 0;
    std::int32_t inversion_ = 0; // 4 or 0

    std::vector<std::int32_t> handles_;
    std::int32_t cameraIndex_ = -1;
    std::vector<std::int32_t> gainCodes_;
    std::vector<std::string> detectorList_;
    std::string sensor_;
    std::vector<Area> areas_;     // as sent (clipped, shifted into a crop)
    std::vector<Area> requested_; // as the caller gave them (GetData names its area by record)
    std::vector<int> tracks_;
    std::vector<std::int32_t> output_;
    std::vector<std::int32_t> series_;
    std::int32_t temperatureRead_ = -999;
    std::int32_t driverNumber_ = 0;
    AndorPanels* panels_ = nullptr;
};

} // namespace qor::andor
