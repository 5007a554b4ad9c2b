#pragma once
// The objects of the acquisition module.

#include <memory>
#include <string>
#include <vector>

#include "acquisition.h"
#include "qor/acquisition/point_operator.h"
#include "qor/sdk/controller_base.h"

namespace qor::acq {

// ---- commander ------------------------------------------------------------------------------
class AcquisitionCommander : public sdk::CommanderBase {
public:
    AcquisitionCommander();
    ~AcquisitionCommander() override;
    HResult Init() override;
    HResult Notify(IQorObject* object, std::int32_t code, Word value) override;
    HResult CreateWidget(std::int32_t index, const char* container, WindowHandle parent,
                         WindowHandle* child) override;
    HResult OnCommand(std::int32_t command, const char** text) override;
    HResult OnUpdateCommand(std::int32_t command, ICmdUi* ui, std::int32_t* state) override;
    HResult Exec(const char* command, Word a1, Word a2, Word a3) override;

    // The active detector's element (1 "Main", 2 other, 0 unknown).
    int ActiveDetectorIndex();
    // Copies the active detector's elements into the working copies (element 0).
    void CopyDetectorParameters();
    // A process reports a data object it created; kept during a scanner zone run.
    void ReportData(IQorObject* data);
    // A process tells that its run completed normally.
    void RunCompleted(IQorObject* process) {
        (void)process;
        lastRunCompleted_ = true;
    }
    // Scanner zones (scanner_zones.cpp). At a map start: prepares the zones of an area wider
    // than the scanner's field, or finishes the zones left from an earlier run.
    void PrepareScannerZones();
    // Idle work: the next zone after a completed one, the completion after the last one or
    // after an operator stop.
    void ContinueScannerZones();
    // Restores the marked area and the axis, merges the zone maps and releases the scanner.
    void FinishScannerZones();
    // Mapping axis maintenance: arrays cut to the shortest, sizes recomputed.
    void MaintainAxes(bool claim);
    // The modificators take the axes' ranges and recompute their sizes (after the operator
    // edited a range, or the scanner zones restored one): `IQorModificator::PrepareAxes`.
    void PrepareModificatorAxes();
    HResult StartAcquisition(int command);

    // Parameters (elements 0 working copy, 1 "Main", 2 second detector).
    std::string dataName[3] = {"Test", "Test", "Test"};
    double accExpo[3] = {1, 1, 1};
    double rtdExpo[3] = {1, 1, 1};
    double expoMin = 0;
    std::uint32_t accNumber[3] = {1, 1, 1};
    std::uint32_t acqMode[3] = {0, 0, 0};
    // Bit 0 "Always show XY": on, so a map offers the stage's X and Y rows without the video.
    std::uint32_t acqComProperty = 1;
    double autoExpo[4] = {0.2, 1, 10, 1000};
    std::int32_t acqDet = 0;
    std::int32_t accBinning[3] = {0, 0, 0};
    double autoShift = 0;
    std::vector<double> laserAutoShift;
    double refreshTime = 0;
    std::vector<std::string> axis, axisName, formule, unit;
    std::vector<double> from, to, step;
    std::vector<std::uint32_t> size, use, index;
    std::uint32_t meander = 0;
    std::uint32_t stopOrigin = 1;
    std::uint32_t dataCount[3] = {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};
    bool dataCountRegistered = false;

    std::vector<std::int32_t> zoneData; // ids of data made during a scanner zone run
    std::int32_t zoneCount = 0;
    std::string zoneText;
    struct ScannerZoneRun {
        std::int32_t index = 0;       // the zone being acquired
        double rect[6] = {};          // the marked area before the zones
        std::uint32_t savedCount = 0; // its point count along the scanned axis
        std::size_t axisIndex = 0;    // the scanned axis in the axis table
        int axis = 0;                 // 0 "X", 1 "Y"
        bool continuing = false;      // the idle work starts the next zone
    } zones;

    // A start of the detector ("Main" 1, "Second" 2) that made no data gives its data number
    // back: the next start takes it again.
    void ReleaseDataNumber(int detector) {
        if (detector >= 1 && detector <= 2) acquiredSinceRename_[detector] = 0;
    }

private:
    void ApplyScannerZone();
    int lastDetector_ = -1;
    std::string rememberedName_[3];
    std::uint32_t acquiredSinceRename_[3] = {0, 0, 0};
    bool lastRunCompleted_ = false;
    bool waitingForMoves_ = false;
};

// ---- processes ------------------------------------------------------------------------------
class AcqProcess : public sdk::ProcessBase {
public:
    enum Kind { SpectrumAcc, SpectrumRTD, ImageRTD, ControlAcc, SpImAcc };
    explicit AcqProcess(Kind kind);
    ~AcqProcess() override;
    HResult Start(Word function, Word argument, IQorObject* owner, Word w4, Word w5, Word w6) override;
    HResult Step(Word zero, std::int32_t* progress, std::int32_t* callAgain, Word context,
                 std::int32_t* wait) override;
    HResult Stop() override;

    // Hooks.
    virtual HResult ModeHook();
    virtual HResult SetupHook();
    virtual HResult BeforeStepHook(bool* skip);
    virtual HResult AfterDataHook(IQorObject* data, std::uint32_t* status, std::int32_t* progress,
                                  bool* notify);

protected:
    // The most accumulations and the largest outer size a recorder may ask for.
    static constexpr std::int32_t kMaxAccumulations = 65535, kMaxOuterSize = 65535;
    IQorObject* Recorder();
    // Holds the counts a recorder reported (sizes and its window count) to what the run has.
    void HoldRecorderCounts(std::int32_t windowCount);
    void ShowProgress();
    HResult StopOnce();

    Kind kind_;
    bool running_ = false, stopped_ = false;
    IQorObject* recorder_ = nullptr;
    std::int32_t recorderId_ = 0;
    IQorObject* detector_ = nullptr;
    std::string detectorName_;
    std::vector<DetectorWindow> windows_, savedWindows_;
    std::uint32_t mode_ = 0, savedMode_ = 0;
    std::int32_t indices_[36] = {};
    std::int32_t sizes_[36] = {};
    std::uint32_t flags_[36] = {};
    std::int32_t indexCount_ = 4;
    double exposure_ = 0.11;
    std::int32_t counted_ = 1, skipped_ = 0;
    std::int32_t elementType_ = ELEM_FLOAT;
    std::string label_ = "Spectrum";
    std::string dataName_;
    std::string titleSuffix_;
    double refreshTime_ = 0;
    bool throttled_ = false; // refresh throttle (maps)
    std::uint64_t lastRefresh_ = 0, expectedEnd_ = 0, startTime_ = 0, lastData_ = 0;
    std::uint64_t intervalTotal_ = 0;
    std::int32_t intervalCount_ = 0;
    std::int32_t lastRemaining_ = -1;
    std::int32_t lastProgress_ = 0;
    bool firstData_ = true;
    int detectorIndex_ = 0;
    IQorObject* source_ = nullptr;
    IQorObject* secondSource_ = nullptr;
    // Both detectors run: the spectrometer's active detector is this process's own during its
    // steps and is set back afterwards.
    bool switchDetector_ = false;
    double runExposure_ = 0;
    IQorObject* triggers_ = nullptr;
    IQorObject* correctors_ = nullptr;
    // Recorder region words.
    std::int32_t multiMode_ = 0;
    void* windowDefinitions_ = nullptr;
    std::int32_t windowDefinitionCount_ = 0;
    double minimumOverlap_ = 0;
    std::int32_t subPixel_ = 0;
};

class MapProcess : public AcqProcess {
public:
    struct Dim {
        std::int32_t counter = 0, size = 1;
        std::vector<std::size_t> axes;
    };
    MapProcess() : AcqProcess(SpImAcc) { throttled_ = true; }
    HResult Stop() override;
    HResult ModeHook() override;
    HResult SetupHook() override;
    HResult BeforeStepHook(bool* skip) override;
    HResult AfterDataHook(IQorObject* data, std::uint32_t* status, std::int32_t* progress,
                          bool* notify) override;

private:
    HResult PointPosition(int dimension);
    HResult AdvanceUntilPoint(int changed);
    // Moves the axes back to where the map started, as "StopOrigin" says.
    void ReturnToOrigin();
    // One step of the odometer over `dims` (the last dimension fastest, meander as set): the
    // dimension that changed, or -1 when every counter wrapped (the map is complete).
    int OdometerStep(std::vector<Dim>& dims) const;
    // Whether the current point is the last of the map.
    bool LastPoint() const;
    bool LockStep() const { return Module().mapProcesses > 1 && slot_ >= 0; }
    bool Relative(std::size_t axis) const { return (use_[axis] & 0x80000) && !(use_[axis] & 0x100000); }
    std::vector<std::string> axis_, axisName_, formule_, unit_;
    std::vector<double> from_, to_;
    std::vector<std::uint32_t> size_, use_, index_;
    std::uint32_t meander_ = 0, stopOrigin_ = 1;
    std::vector<Dim> dims_;
    std::vector<double> target_, computed_, startPosition_;
    std::vector<std::uint32_t> startStatus_;
    std::vector<std::int32_t> counter_;
    std::vector<std::int32_t> pendingMoves_;
    int failedDimension_ = 1024;
    bool stopRequested_ = false;
    bool endedByItself_ = false;
    double spLimits_[2] = {0, 0};
    std::string spLimitsType_[2];
    std::int32_t limitErrors_ = 0;
    // Lock-step with the map processes of the other detectors: the slot of the module-wide
    // point counters (-1: none) and whether the odometer advances before the next step.
    int slot_ = -1;
    bool advance_ = false;
};

// ---- sources ---------------------------------------------------------------------------------
// The detector's title as the operator knows it ("the detector" without one).
std::string DetectorTitle(IQorObject* detector);
// True, with a message naming the detector, when `exposure` is no finite number of seconds of 0
// or more.
bool ExposureRefused(IQorObject* detector, double exposure);

class ExposureControl {
public:
    HResult StartExposure(IQorDetector* detector, std::uint32_t mode, const DetectorWindow* window,
                          std::int32_t count, std::int32_t dark, double exposure, bool freshStart);
    HResult ReadFrame(IQorDetector* detector, std::uint32_t mode, std::int32_t darkFrame,
                      const DetectorWindow* window, std::int32_t* sizes, std::int32_t* kind, void** data,
                      std::int32_t* firstColumn, std::int32_t* lastColumn, double* offset,
                      std::uint32_t* state);
    double TestExposure(IQorDetector* detector, double exposure, const DetectorWindow* window, double* value,
                        bool restrict);
    bool firstExposure = true;
    // Every exposure of the engine starts here: one that is not a finite number of seconds of 0
    // or more is refused, with the detector's name in the message, and never reaches it.
    static HResult StartDetector(IQorDetector* detector, const DetectorWindow* window, std::int32_t count,
                                 std::int32_t dark, double exposure);

private:
    std::vector<std::uint8_t> dark_;
    std::vector<std::uint8_t> frame_;
    double darkLevel_ = 0;
    bool saturated_ = false;
    bool darkLevelPending_ = true;
};

class AccumSource : public sdk::ObjectBase<IQorSource> {
public:
    HResult Start(IQorObject* recorder, std::uint32_t mode, std::int32_t* multiWindowMode,
                  void* windowDefinitions, std::int32_t windowCount, double* minimumOverlap,
                  std::int32_t* subPixel, std::int32_t accumulations, IQorObject* detector,
                  void* detectorWindows, IQorObject* triggers, std::int32_t elementType) override;
    HResult Acquire(IQorObject* recorder, std::uint32_t mode, std::uint32_t option,
                    const std::int32_t* indices, const std::uint32_t* indexFlags, const std::int32_t* sizes,
                    std::int32_t indexCount, IQorObject** data, std::uint32_t* status, std::int32_t* progress,
                    IQorObject* detector, void* detectorWindows, IQorObject* triggers, IQorObject* correctors,
                    double exposure, const char* dataName) override;
    HResult Stop(Word w, IQorObject* triggers) override;

private:
    HResult Store(IQorObject* recorder, std::uint32_t mode, std::uint32_t option, std::int32_t* indices,
                  const std::uint32_t* flags, const std::int32_t* sizes, std::int32_t count,
                  IQorDetector* detector, const DetectorWindow* windows, IQorObject* correctors,
                  const char* name, IQorObject** data, bool* seriesComplete, bool* created);
    // At an exposure start (with the detector) prepares a fast line when one is due; at a stop
    // (no detector) ends the line's motion.
    // The fast line's record handed to the fast axis' controller, and the "Blast" motor's run; the
    // first failure of either is the answer (the line would run elsewhere, or not at all).
    HResult FleetmapHook(bool atStart, IQorDetector* detector = nullptr);
    // The line timing: the detector's, else "FleetmapDelay" of the configuration ini.
    void FleetmapTiming(IQorDetector* detector);
    bool running_ = false;
    bool beforePending_ = true, firstOfRun_ = true;
    bool darkPending_ = false, darkNeeded_ = false, darkThisStart_ = false;
    double runningExposure_ = 0;
    double darkExposure_ = std::numeric_limits<double>::quiet_NaN();
    std::int32_t elementType_ = ELEM_FLOAT;
    std::vector<std::int32_t> dataIds_;
    std::uint32_t lastMode_ = 0;
    std::int32_t lastWindows_ = -1;
    std::vector<std::vector<float>> spikeBuffers_; // per data window: the previous accumulation's rows
    std::int32_t groupCounter_ = 0;
    ExposureControl control_;
    std::vector<double> row_;
    std::vector<float> current_, stored_;
    std::vector<float> axis_;
};

class MultiSource : public sdk::ObjectBase<IQorSource> {
public:
    MultiSource();
    HResult Init() override;
    // The "Extended range" dialog (modal).
    HResult Properties(WindowHandle parent, std::int32_t kind, void** page) override;
    HResult Start(IQorObject* recorder, std::uint32_t mode, std::int32_t* multiWindowMode,
                  void* windowDefinitions, std::int32_t windowCount, double* minimumOverlap,
                  std::int32_t* subPixel, std::int32_t accumulations, IQorObject* detector,
                  void* detectorWindows, IQorObject* triggers, std::int32_t elementType) override;
    HResult Acquire(IQorObject* recorder, std::uint32_t mode, std::uint32_t option,
                    const std::int32_t* indices, const std::uint32_t* indexFlags, const std::int32_t* sizes,
                    std::int32_t indexCount, IQorObject** data, std::uint32_t* status, std::int32_t* progress,
                    IQorObject* detector, void* detectorWindows, IQorObject* triggers, IQorObject* correctors,
                    double exposure, const char* dataName) override;
    HResult Stop(Word w, IQorObject* triggers) override;

    double multiParams[20];
    std::uint32_t multiMode = 0x32000;
    std::uint32_t multiSizes[2] = {100, 0};
    std::string multiUnit;

private:
    struct Window {
        double from = 0, to = 0, time = 100, step = 1;
        int index = 0;                 // 0..4
        std::vector<double> positions; // motor steps
        std::int32_t combinedColumns = 0;
        double widthSum = 0;
        std::vector<float> weights;
        std::vector<float> saved; // combined rows before the position (accumulations)
        std::int32_t combinedId = 0;
    };
    static Window MakeWindow(const double* definition, int index);
    HResult Plan(IQorDetector* detector, const DetectorWindow* windows, std::int32_t accumulations);
    // The laser security band in nm (band[0] < band[1]) when one is switched on; E_FAIL when it
    // is switched on but cannot be placed (no limit, no laser wavelength).
    HResult SecurityBand(double* band);
    HResult Blend(IQorObject* position, Window& w, IQorObject* combined, std::int32_t firstRow,
                  std::int32_t accumulation, std::int32_t accumulations);
    bool MovesMade() const { return movesPossible_; }
    std::uint32_t active_ = 0;
    std::int32_t elementType_ = ELEM_FLOAT;
    std::vector<Window> windows_;
    std::vector<double> plan_; // all positions, window by window
    IQorObject* accum_ = nullptr;
    std::int32_t pendingMove_ = 0;
    bool moveRefused_ = false; // the kernel refused the last move to a window (it told why)
    bool firstCall_ = true, movesPossible_ = false, singleChannel_ = false, bandActive_ = false;
    std::int32_t windowCounter_ = 0, positionInWindow_ = 0, positionCounter_ = 0;
    std::vector<std::int32_t> combinedIds_;
    double offset_ = 0;
    std::int32_t minimumOverlap_ = 100, subPixel_ = 0;
};

// The second source of a map: the values of the selected extra-data sources ("ExtraData"
// registrations: "motor.title.value title") stored as images beside the map.
class SensorSource : public sdk::ObjectBase<IQorSource> {
public:
    HResult Init() override;
    HResult Start(IQorObject*, std::uint32_t, std::int32_t*, void*, std::int32_t, double*, std::int32_t*,
                  std::int32_t, IQorObject*, void*, IQorObject*, std::int32_t) override;
    HResult Acquire(IQorObject*, std::uint32_t, std::uint32_t, const std::int32_t*, const std::uint32_t*,
                    const std::int32_t*, std::int32_t, IQorObject**, std::uint32_t*, std::int32_t*,
                    IQorObject*, void*, IQorObject*, IQorObject*, double, const char*) override {
        return kOk;
    }
    HResult Stop(Word w, IQorObject* triggers) override;
    // Stores the current value of every selected source as element `point` of its image.
    HResult StorePoint(IQorObject* mapData, std::int64_t point, bool refresh);

    struct Selected {
        std::string name, unit, title, valueTitle;
    };
    // The available sources whose bit (mask << running number) is set in "Mode".
    void Select(std::uint32_t mask);
    const std::vector<Selected>& selected() const { return selected_; }

    std::uint32_t mode = 0;
    std::uint32_t sizes[4] = {64, 64, 64, 3};
    float limits[6] = {-50, 50, -50, 50, -50, 50};
    double expo[2] = {0, 1};

private:
    std::vector<Selected> selected_;
    std::vector<std::int32_t> imageIds_;
    std::vector<std::int32_t> slices_;
    std::int32_t mapId_ = 0;
};

// ---- triggers ---------------------------------------------------------------------------------
class TriggerDispatcher : public sdk::ObjectBase<IQorTrigger> {
public:
    HResult Start(IQorObject* recorder, std::uint32_t mode, std::int32_t* multiWindowMode,
                  void* windowDefinitions, std::int32_t windowCount, double* minimumOverlap,
                  std::int32_t* subPixel, std::int32_t accumulations, IQorObject* detector,
                  void* detectorWindows) override;
    HResult Stop(Word w) override;
    HResult Go(IQorObject* recorder, std::int32_t phase, std::uint32_t mode, const std::int32_t* indices,
               const std::uint32_t* indexFlags, const std::int32_t* sizes, std::int32_t indexCount,
               double* exposure, IQorObject* detector, IQorObject* data) override;
    HResult GetStatus(IQorObject* recorder, std::int32_t* busy, std::int32_t* percent) override;

private:
    std::vector<IQorObject*> list_;
};

class ManualTrigger : public sdk::TriggerBase {
public:
    ManualTrigger();
    HResult Init() override;
    // The "Trigger" dialog (modal).
    HResult Properties(WindowHandle parent, std::int32_t kind, void** page) override;
    HResult Start(IQorObject* recorder, std::uint32_t mode, std::int32_t*, void*, std::int32_t, double*,
                  std::int32_t*, std::int32_t, IQorObject*, void*) override;
    HResult Go(IQorObject* recorder, std::int32_t phase, std::uint32_t mode, const std::int32_t*,
               const std::uint32_t*, const std::int32_t*, std::int32_t, double*, IQorObject*,
               IQorObject*) override;
    std::string message[2] = {"Click OK to start acquisition", "Click OK to acquire data"};
    std::uint32_t mode = 0;
};

class AutoSaveTrigger : public sdk::TriggerBase {
public:
    HResult Init() override;
    // The "Auto save" dialog (modal).
    HResult Properties(WindowHandle parent, std::int32_t kind, void** page) override;
    HResult Go(IQorObject* recorder, std::int32_t phase, std::uint32_t mode, const std::int32_t*,
               const std::uint32_t*, const std::int32_t*, std::int32_t, double*, IQorObject*,
               IQorObject* data) override;
    std::string file[2] = {"c:\\temp\\", "Data"};
    std::uint32_t param[3] = {126, 0, 0};
};

class CustomParamTrigger : public sdk::TriggerBase {
public:
    HResult Init() override;
    // The "Custom Parameters" dialog (modal): 0 after OK, E_FAIL after cancel.
    HResult Properties(WindowHandle parent, std::int32_t kind, void** page) override;
    // With "CustomMode" bit 0 the dialog opens when a run starts; cancel stops the run.
    HResult Start(IQorObject* recorder, std::uint32_t mode, std::int32_t*, void*, std::int32_t, double*,
                  std::int32_t*, std::int32_t, IQorObject*, void*) override;
    HResult Go(IQorObject* recorder, std::int32_t phase, std::uint32_t mode, const std::int32_t* indices,
               const std::uint32_t*, const std::int32_t* sizes, std::int32_t, double* exposure,
               IQorObject* detector, IQorObject* data) override;
    std::uint32_t customMode = 0;
    std::vector<std::string> customName = {"Date", "Operator", "Sample", "Remark", "Power"};
    std::vector<std::string> value;
    std::vector<std::string> customCol = {"Value"};

private:
    // Writes the row of every motor of the spectrometer into the "Acq" table.
    void MotorRows(IQorObject* acq, IQorSpectrometer* spectrometer, const std::int32_t* sizes,
                   IQorObject* data);
    bool motorsListed_ = false;
    std::int32_t listedChangeCount_ = 0; // the kernel's change counter at the last motor listing
};

class AutofocusTrigger : public sdk::TriggerBase {
public:
    HResult Start(IQorObject* recorder, std::uint32_t mode, std::int32_t*, void*, std::int32_t, double*,
                  std::int32_t*, std::int32_t, IQorObject*, void*) override;
    HResult Stop(Word w) override;
    HResult Go(IQorObject* recorder, std::int32_t phase, std::uint32_t mode, const std::int32_t*,
               const std::uint32_t*, const std::int32_t*, std::int32_t, double*, IQorObject*,
               IQorObject*) override;
    HResult GetStatus(IQorObject* recorder, std::int32_t* busy, std::int32_t* percent) override;

private:
    HResult Focus(IQorObject* recorder);
    HResult PointGo(IQorObject* recorder, std::int32_t phase, std::uint32_t mode);
    bool MapActive() const;
    HResult MoveFocus(double x, double y, std::uint32_t flags, double* z);
    std::uint32_t mode_ = 0;
    std::int32_t move_ = 0;
    bool ran_ = false;
    // Focus map: reference points gathered before the first step.
    IQorObject* recorder_ = nullptr;
    int n_ = 4, i_ = 1;
    std::int32_t mapMove_ = 0;
    bool due_ = false, firstPoint_ = true, fastLine_ = false;
    std::uint32_t shape_ = 0;
    FocusPoint points_[8];
};

// ---- correctors -------------------------------------------------------------------------------
class CorrectorDispatcher : public sdk::ObjectBase<IQorCorrector> {
public:
    HResult Correct(IQorObject* recorder, std::uint32_t mode, double* values, std::int32_t count,
                    IQorObject* detector, void* window) override;
};

class DarkCorrector : public sdk::ObjectBase<IQorCorrector> {
public:
    DarkCorrector();
    ~DarkCorrector() override;
    HResult Init() override;
    HResult Correct(IQorObject* recorder, std::uint32_t mode, double* values, std::int32_t count,
                    IQorObject* detector, void* window) override;
    HResult SaveActive();
    // The dark key of a detector and the two dark file paths for it.
    static std::string KeyOf(IQorObject* detector);
    static std::string DarkPath(const std::string& key, bool oneSecond);
    std::uint32_t modeParam = 0;
    double exposure = 0;

private:
    bool Load(const std::string& key);
    std::string key_;
    double e0_ = 0;
    std::vector<float> main_, oneSecond_;
};

class ResponseCorrector : public sdk::ObjectBase<IQorCorrector> {
public:
    ResponseCorrector();
    ~ResponseCorrector() override;
    HResult Init() override;
    HResult Correct(IQorObject* recorder, std::uint32_t mode, double* values, std::int32_t count,
                    IQorObject* detector, void* window) override;
    static std::string ResponsePath(const std::string& sensor, int number, const std::string& grating);
    bool Enabled() const { return modeParam & 1; }
    // Instrument settings taken by the next load instead of the motors and the detector.
    struct Preset {
        std::int32_t laserIndex = -1; // -1: none
        double laser = 785.0, grating = 1800.0;
        std::string gratingText, sensor;
    };
    Preset preset;
    // Corrects the values of a stored spectrum along its horizontal axis with the response of
    // the preset settings; E_FAIL without response or source spectrum.
    HResult CorrectStored(float* values, std::int32_t count, IQorObject* data);
    // Saves the active data as the lamp source spectrum (index 32) or as the response of the
    // current settings (after the operator's confirmation).
    HResult SaveActive(std::int32_t index);
    std::uint32_t modeParam = 2;
    std::uint32_t type = 0;
    double koeff = 1.0;

private:
    bool Load(IQorObject* detector, const DetectorWindow* window, std::int32_t count);
    void LoadSource();
    std::string cacheKey_;
    bool loaded_ = false;
    std::vector<float> responseX_, responseY_;
    std::vector<float> sourceX_, sourceY_; // the lamp's source spectrum (Responses/Source.qor)
    IQorObject* toSave_ = nullptr;         // data to store as the response at the next load
    std::vector<float> factors_;
    std::string factorsKey_;
};

// Applies the response correction to stored spectra, with the instrument settings of each
// spectrum's "Acq" table.
class CorrectorOperator : public sdk::ObjectBase<IQorPointOperator> {
public:
    HResult Prepare(Word, Word, Word, Word) override;
    HResult Apply(float* values, std::int32_t count, Word, IQorObject* data, Word, Word, Word) override;
    HResult Name(Word, Word, Word, Word, Word, const char** name, Word) override;
    HResult Finish(Word) override { return kOk; }
};

class SensCorrector : public sdk::ObjectBase<IQorCorrector> {
public:
    HResult Correct(IQorObject* recorder, std::uint32_t mode, double* values, std::int32_t count,
                    IQorObject* detector, void* window) override;

private:
    bool pending_ = true;
    std::vector<float> coefficients_;
};

// ---- detector emulation and time controller ------------------------------------------------------
class PmtDetector : public sdk::ObjectBase<IQorDetector> {
public:
    HResult GetDetectorInfo(std::int32_t* columns, std::int32_t* rows, double* pixelWidth,
                            std::uint32_t* flags) override;
    HResult Start(const void* windows, std::int32_t count, std::int32_t dark, double exposure) override;
    HResult GetData(const void* windows, std::int32_t flag, std::int32_t* sizes, std::int32_t* type,
                    void** data, std::int32_t* firstColumn, std::int32_t* lastColumn, Word w8, double* offset,
                    std::uint32_t* state) override;
    HResult GetStatus(std::uint32_t* busy) override;
    HResult Stop() override;
    // No shutter of its own: closed, open and automatic change nothing; no other state is one.
    HResult SetShutter(std::int32_t state) override { return state >= 0 && state <= 2 ? kOk : kFail; }
    HResult GetSensorInfo(const char*, void*, std::int32_t*) override { return kFail; }
    HResult Configure(const char*, void*, std::int32_t) override { return kFail; }
    HResult GetUnits(Word kind, Word, Word, Word, Word, Word name, Word unit) override;
    HResult Reserved17(std::int32_t, std::uint32_t, IQorObject*) override { return kNotImpl; }

private:
    std::int32_t counter_ = 0;
    std::uint32_t end_ = 0;
    bool started_ = false; // an acquisition was started and not stopped: there is a reading to give
};

class TimeController : public sdk::ControllerBase {
public:
    TimeController();
    HResult GetInfo(std::int32_t channel, const char** name, const char** unit, double* lower, double* upper,
                    Word, Word) override;
    HResult GetStep(const std::int32_t* channels, double* steps, std::uint32_t* statuses, std::int32_t count,
                    double* backlash, std::uint32_t* flags) override;
    HResult Go(const std::int32_t* channels, const double* targets, std::int32_t count) override;
    HResult StepToValue(std::int32_t, double step, double* value) override;
    HResult ValueToStep(std::int32_t, double* step, double value) override;
    HResult StepToIndex(std::int32_t, double step, std::int32_t* position) override;
    HResult IndexToStep(std::int32_t, double* step, std::int32_t position) override;

private:
    double Read(std::int32_t channel) const;
    std::uint64_t created_;
    std::uint64_t target_;
    std::int32_t gain_ = 0;
};

class TimeModificator : public sdk::ObjectBase<IQorModificator> {
public:
    HResult ClaimAxes(std::uint32_t* mode, const char** names, std::int32_t* sizes, std::int32_t* indexes,
                      std::uint32_t* useFlags, double* from, double* to, double* step,
                      std::int32_t count) override;
    HResult PrepareAxes(std::uint32_t*, const char**, std::int32_t*, std::int32_t*, std::uint32_t*, double*,
                        double*, double*, std::int32_t) override {
        return kOk;
    }
    HResult AdjustPoint(Word mode, Word names, Word counters, Word sizes, Word computed, Word targets,
                        Word count) override;
    HResult Start(Word, Word, Word, Word, Word, Word, Word, Word, Word, Word) override;
    HResult Finish(Word, Word, Word, Word, Word) override { return kOk; }

private:
    double start_ = 0;
    bool pending_ = false;
};

} // namespace qor::acq
