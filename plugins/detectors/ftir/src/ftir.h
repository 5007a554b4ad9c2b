// The FTIR instrument: "Detector.MyInstrument" hosts the instrument's control (another firm's
// component, created by ProgID and driven by member names), "Controller.MyInstrument" is its
// aperture motor, "Commander.MyInstrument" its bottom-bar widget and background command.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "qor/com/com.h"
#include "qor/sdk/controller_base.h"
#include "qor/sdk/object_base.h"

namespace qor::ftir {

class FtirDetector;
class FtirApertureController;
class FtirControlWindow;

// What the objects of the module share.
struct ModuleState {
    std::int32_t scanMode = 0; // 0 sample scan, 1 background scan, 2 interferogram only
    FtirDetector* detector = nullptr;
    FtirApertureController* controller = nullptr;
    FtirControlWindow* window = nullptr;
};
ModuleState& Module();

inline constexpr std::uint32_t kWatchdogMs = 5000;
inline constexpr const char* kDefaultControl = "MYSENSIRFTIR1.MySensIRFTIR1Ctrl.1";

class FtirEventSink;

class FtirDetector : public sdk::ObjectBase<IQorDetector> {
public:
    FtirDetector();
    ~FtirDetector() override;

    HResult Properties(WindowHandle parent, std::int32_t mode, void** window) override;

    HResult GetDetectorInfo(std::int32_t* columns, std::int32_t* rows, double* pixelWidth,
                            std::uint32_t* flags) override;
    HResult Start(const void* areas, std::int32_t count, std::int32_t dark, double exposure) override;
    HResult GetData(const void* area, std::int32_t flag, std::int32_t* sizes, std::int32_t* type, void** data,
                    std::int32_t* origin, std::int32_t* size2, Word bufferCount, double* offset,
                    std::uint32_t* done) override;
    HResult GetStatus(std::uint32_t* busy) override;
    HResult Stop() override;
    // No shutter of its own: closed, open and automatic change nothing; no other state is one.
    HResult SetShutter(std::int32_t state) override { return state >= 0 && state <= 2 ? kOk : kFail; }
    HResult GetSensorInfo(const char*, void*, std::int32_t*) override { return kFail; }
    HResult Configure(const char*, void*, std::int32_t) override { return kFail; }
    HResult GetUnits(Word axis, Word values, Word valueCount, Word text1, Word text2, Word text3,
                     Word text4) override;
    HResult Reserved17(std::int32_t, std::uint32_t, IQorObject*) override { return kNotImpl; }

    // The control: created (with the window, where a window system runs), events connected;
    // with `restart` a new scan starts once the control was (re)created.
    HResult ShowControl(bool restart, WindowHandle parent = nullptr);
    void StartScan();
    void ReleaseResult();
    // "Shutdown", then the control is destroyed (the next ShowControl makes a new one).
    void ShutdownControl();

    // Calls on the control by name; E_FAIL without a control.
    HResult CallMethod(const char* name, const char* text = nullptr);
    HResult CallMethodWithLongs(const char* name, const std::int32_t* a = nullptr,
                                const std::int32_t* b = nullptr, const std::int32_t* c = nullptr,
                                const std::int32_t* d = nullptr);
    std::int32_t GetLongProperty(const char* name);
    HResult PutLongProperty(const char* name, std::int32_t value);
    bool HasMember(const char* name);
    bool HasControl() const { return dispatch_ != nullptr; }
    bool AperturePresent() const { return aperturePresent_; }

    // From the event sink: every event ends the wait; all but PartialUpdate (3) mark the
    // collection complete.
    void OnEvent(DISPID id);
    // The control window went away.
    void WindowGone();

    std::string control = kDefaultControl; // "Control"

private:
    HResult Invoke(const char* name, WORD kind, std::vector<VARIANT>& args, VARIANT* result);
    // Invoke of a method whose result is dropped.
    HResult InvokeMethod(const char* name, std::vector<VARIANT>& args);
    void CreateControl();
    void DestroyControl();
    void ConnectEvents();
    void DisconnectEvents();

    IDispatch* dispatch_ = nullptr;
    FtirEventSink* sink_ = nullptr;
    IConnectionPoint* point_ = nullptr;
    DWORD cookie_ = 0;
    bool eventless_ = false;
    bool busy_ = false, complete_ = false, started_ = false;
    std::int32_t resultId_ = 0;
    std::int32_t row_ = 0;
    std::uint32_t deadline_ = 0;
    bool firstShow_ = true;
    bool aperturePresent_ = true;
    std::vector<std::uint8_t> rowData_;
};

// The aperture motor "Aperture" in µm, moved in motor steps through the control.
class FtirApertureController : public sdk::ControllerBase {
public:
    FtirApertureController();
    ~FtirApertureController() override;

    HResult GetInfo(std::int32_t channel, const char** name, const char** unit, double* lower, double* upper,
                    Word, Word) override;
    HResult GetStep(const std::int32_t* channels, double* steps, std::uint32_t* statuses, std::int32_t count,
                    double* backlash, std::uint32_t* flags) override;
    HResult Go(const std::int32_t* channels, const double* targets, std::int32_t count) override;
    HResult Calibrate(std::int32_t channel, Word, Word) override;
    HResult StepToValue(std::int32_t channel, double step, double* value) override;
    HResult ValueToStep(std::int32_t channel, double* step, double value) override;
    HResult StepToIndex(std::int32_t channel, double step, std::int32_t* position) override;
    HResult IndexToStep(std::int32_t channel, double* step, std::int32_t position) override;

    double kfd[3] = {0.0326, 5.9205, 640.42}; // "Kfd": steps = a·v² + b·v + c
    std::uint32_t step = 0xFFFFFFFFu;         // "Step": -1 = not homed

private:
    void Home();
};

class FtirCommander : public sdk::CommanderBase {
public:
    HResult CreateWidget(std::int32_t index, const char* container, WindowHandle parent,
                         WindowHandle* window) override;
    HResult OnCommand(std::int32_t index, const char** text) override;
    HResult OnUpdateCommand(std::int32_t index, ICmdUi* ui, std::int32_t* state) override;

private:
    double lastValue_ = 0.0;
};

// ---- windows (windows.cpp; nothing happens without a window system) --------------------------

// The control window (dialog 13000) as a child of `parent` (the main window when null); null
// when no window system runs.
FtirControlWindow* CreateControlWindow(FtirDetector* detector, WindowHandle parent);
WindowHandle ControlWindowHandle(FtirControlWindow* window);
void ShowControlWindow(FtirControlWindow* window);
// Hides the aperture controls of a control whose motor is missing.
void HideApertureControls(FtirControlWindow* window);
// Shows the aperture `value` (µm) and motor status word.
void ShowAperture(FtirControlWindow* window, double value, std::uint32_t status);
// The options panel (dialog 13002) inside `parent`.
HResult ShowOptionsPanel(FtirDetector* detector, WindowHandle parent, void** window);
void CloseWindows();

} // namespace qor::ftir
