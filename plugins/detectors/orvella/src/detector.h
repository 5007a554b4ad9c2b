// "Detector.Orvella" and its sister models: a detector object of the host that drives one CCD
// component object ("ZQCCD.ZQMCD") and hands the component's results to the acquisition engine.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "qor/com/com.h"
#include "qor/os/clock.h"
#include "qor/sdk/object_base.h"
#include "zq/zqsystemlib.h"

namespace qor::orvella {

// One area as the engine passes it: 1-based, inclusive.
struct Area {
    std::int32_t firstColumn, lastColumn, columnBinning, firstRow, lastRow, rowBinning;
};
static_assert(sizeof(Area) == 24);

// The model defaults of one object name.
struct Model {
    const char* name; // object name, compared without regard to case
    const char* uniqueId;
    const char* configPath;
    const char* deviceName; // also "szName"
    const char* address;    // network address ("" none)
    const char* display;    // the "Sensor" text
    std::uint32_t comm, port, controller;
    std::vector<double> fleetmap, fleetmap1;
    std::int32_t swBin;
};
// The nine models, in the order of the object table.
const std::vector<Model>& Models();
// The model of an object name (any case); null for other names.
const Model* FindModel(const char* name);

// Limits the object keeps against what a component or a caller may send.
inline constexpr std::int32_t kMaxAreas = 100;
inline constexpr std::int32_t kMaxChipSide = 8192;
inline constexpr std::uint32_t kInitializeWaitMs = 60000; // the component's Initialize event
inline constexpr std::int32_t kMaxSeries = 1 << 20;       // frames of one fast series
inline constexpr std::uint32_t kResultGraceMs = 5000;     // after the deadline of an exposure
inline constexpr std::uint32_t kStopWaitMs = 5000;        // Stop: a result about to come
inline constexpr std::uint32_t kBusyPollMs = 3000;        // Stop: the component's busy flag
// Cooling set points (degrees Celsius) a camera is asked for: from absolute zero to 100.
inline constexpr double kMinSetPoint = -273, kMaxSetPoint = 100;

// True for a text made only of [A-Za-z0-9_.-] that is not empty and holds no "..": what a unique
// id or device name may be before it names a registry key, a file or a host-map entry.
bool SafeName(const std::string& text);

class OrvellaEventSink;
struct OrvellaPanels;
void DeletePanels(OrvellaPanels* panels);

class OrvellaDetector : public sdk::ObjectBase<IQorDetector> {
public:
    OrvellaDetector();
    ~OrvellaDetector() override;

    // IQorObject
    HResult Properties(WindowHandle parent, std::int32_t mode, void** window) override;
    HResult Init() override;

    // IQorDetector
    HResult GetDetectorInfo(std::int32_t* columns, std::int32_t* rows, double* pixelWidth,
                            std::uint32_t* flags) override;
    HResult Start(const void* areas, std::int32_t count, std::int32_t dark, double exposure) override;
    HResult GetData(const void* area, std::int32_t flag, std::int32_t* sizes, std::int32_t* type, void** data,
                    std::int32_t* origin, std::int32_t* columnsOut, Word w8, double* offset,
                    std::uint32_t* done) override;
    HResult GetStatus(std::uint32_t* busy) override;
    HResult Stop() override;
    HResult SetShutter(std::int32_t state) override;
    HResult GetSensorInfo(const char* name, void* value, std::int32_t* type) override;
    HResult Configure(const char* name, void* value, std::int32_t type) override;
    HResult GetUnits(Word which, Word first, Word last, Word axis, Word count, Word axisName,
                     Word unitName) override;
    HResult Reserved17(std::int32_t, std::uint32_t, IQorObject*) override { return kNotImpl; }

    // Own slots (also used by the panels).
    virtual HResult Initialize();
    virtual HResult GetTemperature(double* celsius);
    virtual HResult SetTemperature(double celsius);

    // Component events (the sink calls them while this object pumps).
    void ReceivedDeviceInitialized();
    void ReceivedDeviceUpdate(long status, IZQEventInfo* info);

    // Trace, while "TraceDebug" is set.
    void Trace(const std::string& text);
    template <class... A> void TraceF(const char* format, A... args) {
        if (traceDebug_) Trace(Format(format, args...));
    }
    template <class... A> static std::string Format(const char* format, A... args) {
        if constexpr (sizeof...(A) == 0) {
            return format; // nothing to put in: the text as it stands
        } else {
            char buffer[512];
            std::snprintf(buffer, sizeof buffer, format, args...);
            return buffer;
        }
    }

    // For the panels and the tests.
    IZQCCDReqd* Component() const { return ccd_; }
    const std::string& ObjectName() const { return name_; }
    std::int32_t CurrentAdcIndex() const { return adcIndex_; }

    // ---- published parameters (registered in Init) ----
    std::uint32_t traceDebug_ = 0;
    std::int32_t trig_[10] = {}; // the ten trigger parameters, "inputTriggersEnabled" first
    std::string uniqueId_, ipAddress_;
    std::uint32_t commType_ = 3, controllerType_ = 7, dbId_ = 1, devNum_ = 0, gainRecord_ = 3, intTime_ = 0,
                  port_ = 4321;
    std::uint32_t width_ = 0, height_ = 0;
    std::uint32_t gain_ = 0xFFFFFFFFu, highGain_ = 0xFFFFFFFFu, activeHighGain_ = 0, adc_ = 0;
    std::int32_t fleetmapAdc_ = -1;
    std::string configPath_, deviceName_, recordName_, progId_ = "ZQCCD.ZQMCD.1";
    std::vector<double> offset_;
    std::uint32_t reverseImage_ = 0;
    std::vector<std::string> gainDescr_;
    std::vector<std::uint32_t> gainToken_;
    std::vector<std::string> adcDescr_;
    std::vector<std::uint32_t> adcToken_;
    std::int32_t defaultTemperature_ = -70;
    std::int32_t useFleetmap_ = 0;
    std::vector<double> fleetmap_, fleetmap1_, fleetmap0_;
    std::int32_t swBin_ = 0, waitAdc_ = 5;
    float dispPoly_[4] = {1, 1, 1, 1};
    std::uint32_t polynomial_ = 0;
    std::uint32_t extra_ = 0;

    // The shutter mode: -1 not set, 0 per exposure, 1 held open, 2 closed.
    std::int32_t shutterMode_ = -1;

private:
    friend class OrvellaEventSink;
    // Initialize's body; the caller shows the failure box.
    HResult InitializeSteps();
    // Dispatches the queued window messages once, unless this object is pumping already.
    void Pump();
    // Result copy from a results object into the result slots; the number of data objects.
    int CopyResults(IZQResultsObject* results);
    // Copies result slot `slot` into `out` (`columns` x `rows` values, binned when asked);
    // false when the slot holds no usable array.
    bool CopySlot(int slot, std::int32_t* out, std::int64_t columns, std::int64_t rows, std::int32_t binning);
    HResult RefreshAdc(std::int32_t* target);
    // The trigger dialog on the component; the trigger parameters take its choices on OK.
    void ShowTriggerDialog();
    void ClosePanels();
    HResult ConfigureBlast(std::int32_t count);
    HResult FastGetData();
    HResult WaitNotBusy(std::uint32_t untilTick, bool* timedOut);
    std::int32_t AdcIndexOf(std::uint32_t token) const;
    void ShowBox(const std::string& text, const std::string& caption, unsigned type);
    void WaitShow(const std::string& text);
    void WaitText(const std::string& text);
    void WaitClose();
    std::string PluginFolder() const;
    void UpdateRegistry(const std::string& pluginFolder);
    void UpdateHostMap();

    std::string name_;
    CComPtr<IZQCCDReqd> ccd_;
    OrvellaEventSink* sink_ = nullptr;
    DWORD cookie_ = 0;
    bool initialised_ = false, initialising_ = false, deviceInitialised_ = false, emulating_ = false;
    // A failed initialisation is not tried again by every call: it is remembered with the
    // connection settings it failed with, until they change or the user asks for the detector
    // (its configuration or trigger dialog).
    bool initFailed_ = false;
    std::string failedSettings_;
    std::string ConnectionSettings() const;
    bool pumping_ = false;
    std::uint32_t busy_ = 0;
    std::int32_t state_ = 0;
    // A caller's acquisition was started: its results are the data to hand out. The exposures
    // the detector makes for itself (the test acquisition, the gain update's) are not.
    bool started_ = false;
    // Area cache: clamped areas, the copy of the last array and its count and dark flag.
    std::vector<Area> areas_;
    std::vector<Area> lastAreas_;
    std::int32_t lastCount_ = -1, lastDark_ = -1;
    bool areasChanged_ = true;
    double lastExposure_ = -1000.0;
    std::int32_t lastFormat_ = -1;
    std::int64_t lastAdc_ = -1;
    std::int32_t adcIndex_ = 0;
    double margin_ = 100.0;
    double exposure_ = 0;
    os::Tick deadline_ = 0;
    std::array<CComVariant, kMaxAreas> results_;
    std::vector<std::int32_t> output_;
    double pixelSpacing_ = 0;
    std::vector<float> axis_;
    bool refreshing_ = false;
    // Fast series.
    std::int32_t series_ = 0, frame_ = 0, skip_ = 0, definedSeries_ = -1;
    std::int64_t frameLength_ = 0;
    std::vector<std::int32_t> ring_;
    std::int32_t trigAddress_ = -1, trigEvent_ = 0, trigSignal_ = 0;
    std::unique_ptr<OrvellaPanels, void (*)(OrvellaPanels*)> panels_{nullptr, &DeletePanels};
};

// Module globals shared by every object of the module.
struct ModuleState {
    std::int32_t shutterSent = -1;
    std::int32_t temperature = 0;
    double fleetmapTriple[3] = {100.0, 0.0, 0.0};
    bool fleetmapAdcActive = false;
    // Trace state.
    bool traceStarted = false;
    std::uint64_t traceStart = 0, lastNew = 0;
    std::string buffer, lastText;
    int repeats = 0;
    std::FILE* file = nullptr;
    // Component folders whose libraries this run has registered.
    std::vector<std::string> registeredFolders;
};
ModuleState& Module();
// "c:\DebugBrenic.txt" under the data root.
std::string TraceFile();
// Writes out the buffered trace and closes its file.
void FlushTrace();

} // namespace qor::orvella
