// QorVBSLauncher: shared declarations of the module.
#pragma once

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "qor/com/dispatch.h"
#include "qor/os/sync.h"
#include "qor/script/engine.h"
#include "qor/sdk/controller_base.h"
#include "qor/sdk/object_base.h"
#include "qor/sdk/objects.h"
#include "qor/sdk/painter_base.h"

class QTimer;
class QWidget;
namespace qor::ui {
class Dialog;
}

namespace qor::vbs {

inline IHostKernel* K() {
    return sdk::Kernel();
}
using sdk::FindObj;   // the kernel's FindObject by name
using sdk::LookupObj; // the kernel's LookupObject by name
template <class T> T* ParamOf(IQorObject* owner, const char* name, std::uint32_t type) {
    void* p = nullptr;
    if (!owner || !K() || Failed(K()->GetParam(owner, name, &p, type, nullptr, nullptr, 0))) return nullptr;
    return static_cast<T*>(p);
}
// The plug-in root as a folder path (never with a trailing separator).
std::string RootFolder();
std::string JoinRoot(const std::string& relative);
// A message box on the window thread (from the script thread too); the answer (IDOK...). Once
// the program's end is chosen it answers Cancel and the running script is stopped.
int Box(const std::string& text, const std::string& caption, unsigned style);
// The program's end was chosen (its loop was told to quit).
bool ExitChosen();
// Stops the running script at its next statement (any thread).
void StopForExit();
// The kernel critical section, taken on the script thread for the kernel calls it makes.
os::CriticalSection* KernelSection();
class KernelLock {
public:
    KernelLock();
    ~KernelLock();
    KernelLock(const KernelLock&) = delete;
    KernelLock& operator=(const KernelLock&) = delete;

private:
    os::CriticalSection* cs_ = nullptr;
};

// ---- the script host --------------------------------------------------------------------
// MsgBox and InputBox of the scripts: through the prompt service on the main thread, as the
// launcher's own requests are (headless runs take the scripted answers or the default).
class ScriptPrompts final : public script::ScriptPrompter {
public:
    int MessageBox(const std::string& text, int buttons, const std::string& title) override;
    std::optional<std::string> InputBox(const std::string& prompt, const std::string& title,
                                        const std::string& initial) override;
};

class CScripter : public script::ScriptSite {
public:
    // 1 when an engine is ready (only for "VBScript"), else 0.
    int CreateEngine(const std::string& language);
    void AddObject(const std::string& name, IDispatch* object);
    // Reads the file line by line (each line followed by a line feed); a ".vbc" file (any
    // case) is decoded and loses its last byte. False when the file cannot be read.
    bool LoadScriptDirect(const std::string& path);
    void RunScript();
    // Any thread: the running script is asked to stop; a stop that comes before the run has
    // begun keeps it from running at all.
    void StopScript();
    // Main thread, before a run's thread starts: forgets the stop of an earlier run.
    void Arm() { stopPending_ = false; }
    // The run's own end: the engine returns to rest (no stop of a later run is implied).
    void EndRun() { running_ = false; }
    void OnScriptError(const script::ScriptError& error) override;

    const std::string& text() const { return text_; }
    int errorLine() const { return errorLine_; }
    bool running() const { return running_.load(); }
    bool ready() const { return ready_; }

private:
    std::mutex m_;
    std::unique_ptr<script::Engine> engine_;
    ScriptPrompts prompts_;
    std::string text_;
    std::string language_;
    bool ready_ = false;
    std::atomic<bool> running_{false};
    std::atomic<bool> stopPending_{false};
    int errorLine_ = -1;
};

// ---- the script run (module-wide) --------------------------------------------------------
struct RunState {
    std::mutex m;
    std::condition_variable ended;
    std::thread thread;
    bool threadDone = true;            // the thread procedure has returned
    std::atomic<bool> finished{false}; // the script-finished flag the commander serves
    std::string currentScriptPath;
    IDispatch* control = nullptr; // the hosted automation control (created on the main thread)
    CScripter scripter;
    ~RunState();
};
RunState& Run();

// The start sequence (main thread). False when refused (a script runs) or not started.
bool StartScriptFile(const std::string& path);
// Waits up to `ms` real milliseconds for the script thread to end and joins it; false when it
// is still running.
bool JoinScriptThread(unsigned ms);
// The program ends: a script still running is told to stop and its thread joined while the
// kernel and the objects the script calls still exist. The kernel lock is left meanwhile, so that
// a control call the script waits in can take it back and give up. False when the thread did not
// end within `ms` real milliseconds.
bool EndScriptForExit(unsigned ms);
// The program's end was asked for and it is about to ask about unsaved data (window thread): a
// running script is told to stop and the window thread serves the script's calls until its
// thread has ended, at most `passes` passes of about 5 ms; false when it is still running.
bool EndScriptBeforeExitPrompt(int passes);
// The automation control, registered and created from "Custom/QorActiveX.ocx" below the root on
// first use; null when it cannot be had.
IDispatch* Control();
void ReleaseControl();

class VBSLauncherProcess : public sdk::ProcessBase {
public:
    VBSLauncherProcess();
    HResult Start(Word, Word, IQorObject*, Word, Word, Word) override { return kOk; }
    HResult GetState(std::uint32_t* flags) override;
    HResult Stop() override;

    std::uint32_t lockProcess = 0;
};

// ---- the script motors (motors.cpp) --------------------------------------------------------------
class VBSMotorController : public sdk::AcceptingControllerBase {
public:
    static constexpr int kMotors = 5;     // motors served
    static constexpr int kMotorSlots = 6; // elements of every array (the sixth is kept, never used)
    HResult Init() override;
    HResult GetInfo(std::int32_t index, const char** name, const char** unit, double* lower, double* upper,
                    Word, Word) override;
    HResult GetStep(const std::int32_t* indexes, double* positions, std::uint32_t* statuses,
                    std::int32_t count, double*, std::uint32_t* modes) override;
    HResult Go(const std::int32_t* indexes, const double* targets, std::int32_t count) override;
    HResult Calibrate(std::int32_t, Word, Word) override { return kOk; }
    // A script motor has no step scale: its step is its position. A step that is no number, or
    // whose index does not fit, has no index.
    HResult StepToIndex(std::int32_t, double step, std::int32_t* position) override {
        if (!std::isfinite(step) || step <= -2147483649.0 || step >= 2147483648.0) return kFail;
        if (position) *position = static_cast<std::int32_t>(step);
        return kOk;
    }
    HResult IndexToStep(std::int32_t, double* step, std::int32_t position) override {
        if (step) *step = position;
        return kOk;
    }
    HResult Stop(const std::int32_t* indexes, std::int32_t count) override;
    HResult GetKf(Word, Word, Word, Word) override { return kOk; }
    HResult SetKf(Word, Word, Word, Word) override { return kOk; }

    std::string motorName[kMotorSlots], motorScript[kMotorSlots], motorUnit[kMotorSlots];
    double motorMin[kMotorSlots] = {}, motorMax[kMotorSlots] = {}, motorPosition[kMotorSlots] = {};
    std::int32_t motorState[kMotorSlots] = {}; // signed, as the automation control writes it
    std::uint32_t motorChanged[kMotorSlots] = {}, motorMode[kMotorSlots] = {};
    double motorGoToPosition = 0;
    std::uint32_t currentMotor = 0xFFFFFFFFu; // 0-4, or none
    std::string currentAction;
    std::uint32_t dataUpdated = 2; // 0 asked, 1 reported, 2 idle, 3 move asked, 4 stop asked
};
// The dialog 9027 "Script Motors", modal.
int RunMotorDialog();

// ---- the script painter (painter.cpp) ----------------------------------------------------------
class ActiveXPainter : public sdk::PainterBase {
public:
    static constexpr std::uint32_t kBoxes = 10;
    HResult Init() override;
    HResult GetPaintInfo(std::uint32_t* flags, std::int32_t, IQorObject*, IQorObject*) override;
    HResult Draw(std::uint32_t flags, DcHandle dc, Rect* plot, IQorObject* data, void* drawing,
                 IQorObject* area, std::int32_t* redraw) override;

    std::uint32_t maxBox = 10;
    double boxX[kBoxes] = {}, boxY[kBoxes] = {}, boxSizeX[kBoxes] = {}, boxSizeY[kBoxes] = {};
    std::uint32_t spectrumId[kBoxes] = {}, active[kBoxes] = {};
    float value[kBoxes] = {};
    std::string text[kBoxes] = {"0", "0", "0", "0", "0", "0", "0", "0", "0", "0"};
};

// ---- script parameters (params_dialog.cpp) ----------------------------------------------------
// "ScriptParam.ini" in the program folder, read and written through the kernel's ini calls on
// the commander (section "Commander.VBSLauncher(0)", keys "<name>[<i>]").
class ScriptParamFile {
public:
    ScriptParamFile();
    void Read(const std::string& name, std::string* values, int count) const;
    void Write(const std::string& name, std::string* values, int count) const;
    void Read(const std::string& name, std::uint32_t* values, int count) const;
    void Write(const std::string& name, std::uint32_t* values, int count) const;
    // The slot whose "ConfigPath" is exactly `path` (the later of equal ones); -1 none.
    int SlotOf(const std::string& path) const;
    static std::string Key(const char* base, int slot); // "ConfigValue" 3 -> "ConfigValue_3"

private:
    IQorObject* owner_ = nullptr;
    std::string file_;
};
// The script whose parameters the dialog shows: the script being run, or the one chosen in the
// script management dialog.
std::string CurrentScriptPath();
void SetCurrentScriptPath(const std::string& path);
// The parameters dialog 9006, modal; its result (IDOK, IDCANCEL).
int RunParametersDialog();

// ---- status widgets and log window (status_widgets.cpp) -----------------------------------------
// Reads a comma-separated log into a "Table": with `header` the first line gives the column
// titles, else `titles`. E_FAIL (the table untouched) when the file cannot be read.
HResult LoadLog(const std::string& path, IQorObject* table, bool header, const std::string* titles,
                int titleCount);

class LogWindow;
// The calibration widget (template 9076: picture 6079, "Calibration" 9094) or the validation
// widget (9090: picture 9092, "Validation" 9093) of the status bar.
class StatusWidget {
public:
    enum Kind { Calibration, Validation };
    explicit StatusWidget(Kind kind);
    ~StatusWidget();
    bool Create(QWidget* parent);
    QWidget* window() const { return window_; }
    bool Alive() const; // its window is there (its bar takes it along when it goes)
    // Image 0 up to date, 1 due, 2 failed or never done (-1: the first picture, before any check).
    void SetImage(int index);
    int image() const { return image_; }
    void OpenLog();   // the picture button
    void RunScript(); // the "Calibration" or "Validation" button
    QWidget* logWindow() const { return logWindow_; }
    IQorObject* table() const { return table_; }

private:
    int PictureId() const;
    int ButtonId() const;
    void ShowPicture(const char* name);
    Kind kind_;
    std::unique_ptr<ui::Dialog> dialog_;
    LogWindow* log_ = nullptr;
    QWidget* window_ = nullptr;    // the widget's window (a child of the status bar)
    QWidget* logWindow_ = nullptr; // the log window's (hidden, not destroyed, when closed)
    IQorObject* table_ = nullptr;
    int image_ = -1;
};

// ---- the commander -------------------------------------------------------------------------
class CVBSWaitForEvent;
class CVBSProperty;

class VBSLauncherCommander : public sdk::CommanderBase {
public:
    ~VBSLauncherCommander() override;
    HResult Init() override;
    HResult Terminate() override;
    HResult Notify(IQorObject*, std::int32_t, Word value) override;
    HResult OnCommand(std::int32_t command, const char** text) override;
    HResult OnUpdateCommand(std::int32_t command, ICmdUi* ui, std::int32_t* flags) override;
    HResult CreateWidget(std::int32_t index, const char* container, WindowHandle parent,
                         WindowHandle* child) override;
    StatusWidget* calibrationWidget() const { return calibWidget_.get(); }
    StatusWidget* validationWidget() const { return validWidget_.get(); }

    // Published parameters.
    std::string scriptList[20];
    std::string validationNameList[10];
    std::string validationScriptList[10];
    std::uint32_t nbScript = 20;
    std::string scriptMenu[20];
    std::uint32_t nbScriptMenu = 20;
    std::string acqScripts[2];
    std::uint32_t launchConfig = 0, launchCustomConfig = 0;
    std::string customConfigObjectName;
    std::uint32_t customConfigWindow = 0;
    std::uint32_t startMotorScript = 0, startMotorStopScript = 0, startExtendedVideo = 0, exportWMF = 0;
    std::string wmfPath;
    std::uint32_t startVideo = 0, stopVideo = 0, autoScript = 1, triggerMode = 0, triggerFunc = 0,
                  triggerStated = 0;
    std::string specialScriptType, messageBoxScript, messageBoxScriptNB, returnMessage;
    std::uint32_t messageBoxMode = 0;
    std::int32_t messageBoxRet = 0;
    std::uint32_t forceFlagRefresh = 1, activeXType = 1, getVideoSize = 0;
    std::uint32_t videoSize[2] = {0, 0};
    double limitsXY[4] = {0, 0, 0, 0};
    std::uint32_t activeScriptNum = 0;

    CVBSProperty* Dialog(bool show); // the script management dialog, created hidden on demand
    int scriptMenuState() const { return scriptMenuState_; }
    void AbandonRequests();

private:
    void Pass(std::int32_t command, ICmdUi* ui);
    void ServeAutoScript();
    void FindValidationScripts();
    void CheckSchedule();
    void ServeMotorRequests();
    void ServeMessages();
    void ServeVideo();
    void ServeExport();
    void EndOfRun();
    void BuildMenu(std::int32_t command, ICmdUi* ui);
    void RunPath(const std::string& path);

    IQorObject* exportArea_ = nullptr;
    std::uint32_t lastPoll_ = 0, lastSchedule_ = 0;
    // The drop file as the last poll saw it: it runs once a poll finds it unchanged.
    struct DropSeen {
        unsigned long long device = 0, inode = 0;
        long long size = -1, mtimeSec = 0, mtimeNsec = 0;
        bool operator==(const DropSeen&) const = default;
    };
    DropSeen dropSeen_;
    std::string dropWaitTold_;
    // While a box or dialog that nobody answers holds the idle passes back, a timer of the window
    // thread says on the status line what waits, and a scheduled run that came due meanwhile is
    // owed to the next pass.
    void WatchHeldPasses();
    std::uint32_t lastPass_ = 0;
    bool scheduleOwed_ = false;
    std::string heldTold_;
    QTimer* heldWatch_ = nullptr;
    IQorObject* afm_ = nullptr;
    int scriptMenuState_ = 0, validationMenuState_ = 0;
    bool motorController_ = false;
    CVBSProperty* dialog_ = nullptr;
    CVBSWaitForEvent* wait_ = nullptr;
    CVBSWaitForEvent* closedWait_ = nullptr; // deleted on the next pass, outside its own handlers
    std::vector<std::int32_t> menuIds_;
    std::unique_ptr<StatusWidget> calibWidget_, validWidget_;
    bool menuSeparator_ = false;
};

VBSLauncherCommander* Commander(); // "Commander.VBSLauncher", found (created) through the kernel

// ---- the auto-calibration recorder (recorder.cpp) ----------------------------------------------
class AutoLinearityRecorder : public sdk::ObjectBase<IQorRecorder> {
public:
    AutoLinearityRecorder();
    HResult GetAcqParam(std::uint32_t* mode, std::int32_t* sizes, double* exposure, std::int32_t*) override;
    HResult GetAcqOptions(IQorObject* detector, void* windows, std::int32_t*, std::int32_t*) override;
    HResult GetAcqRegion(std::int32_t*, void**, std::int32_t*, double*, std::int32_t*, Word) override {
        return kOk;
    }
    HResult GetAcqValue(std::int32_t, const char*, void*, std::int32_t) override { return kFail; }
    HResult Reserved12(Word, Word) override { return kOk; }
    HResult GetStatus(std::uint32_t* status, Word*, Word, const char**) override;
    HResult Stop() override { return kOk; }
    HResult Start() override;
    HResult Prepare(std::int32_t code, void*, IQorObject*, Word) override;
    HResult Abort(IQorObject** data, const std::int32_t*, const std::int32_t*, const std::uint32_t*,
                  std::int32_t) override;
    HResult UpdateData(std::int32_t phase, IQorObject* data, const std::int32_t*, const std::int32_t*,
                       std::int32_t, std::uint32_t*) override;

    // Published parameters.
    std::uint32_t validationSiTolerance = 0;
    std::uint32_t validationSiIntensity[70] = {};
    std::uint32_t validationTolerance = 5;
    std::int32_t validationHole[3] = {1000, 200, 100};
    double confocality[30] = {};
    double optimValues[2] = {0, 0}; // factor, offset
    std::string calibrationTable[100], validationTable[100];
    std::uint32_t currentTest = 0, returnToSwitch = 1, spikeFilter = 0, optimized = 0;
    std::int32_t statusNum = 0;
    std::string statusString;
    std::uint32_t minIntensity = 1000, tolerance = 20;
    double zeroBand = 0, testBand = 520.7, expoTime = 1.0, bandExpoTime = 1.0, densityFilter = 0.6;
    std::uint32_t scheduler = 0, day = 1;
    std::string time = "00:00";
    std::uint32_t autoCalibrationMode = 0, autoValidationMode = 0, refLaser = 0;
    std::uint32_t refGratings[10] = {};
    double autofocusOffset[10] = {};
    std::uint32_t objective = 0;
    double laserTolerance = 2.0;
    std::uint32_t warningDelay = 60, cancelAutoCalibration = 0, scheduledTrigger = 0;

private:
    enum RunState {
        kSpectroMove = 0,
        kSpectroWait = 1,
        kFitting = 4,
        kFailed = 5,
        kFilterMove = 6,
        kFilterWait = 7
    };
    HResult PreparePeakTable(IQorObject* data);
    void ZeroOrderAxisInNm(IQorObject* data);
    void Optimise();
    void Fail(const std::string& text);

    int runState_ = kFilterMove;
    double target_ = 0;
    int measureMode_ = 0;
    std::int32_t dataIds_[2] = {0, 0};
    std::int32_t fittingId_ = 0, fittedId_ = 0;
    double measuredZero_ = 0, measuredBand_ = 0;
    std::uint32_t lastEvaluation_ = 0;
};

// ---- the acquisition trigger ---------------------------------------------------------------
class CVBSAcqTrigger : public sdk::TriggerBase {
public:
    HResult Start(IQorObject*, std::uint32_t mode, std::int32_t*, void*, std::int32_t, double*, std::int32_t*,
                  std::int32_t, IQorObject*, void*) override;
    HResult Stop(Word) override;
    HResult Go(IQorObject*, std::int32_t phase, std::uint32_t mode, const std::int32_t*, const std::uint32_t*,
               const std::int32_t*, std::int32_t, double*, IQorObject*, IQorObject*) override;
    HResult GetStatus(IQorObject*, std::int32_t* busy, std::int32_t*) override;

private:
    void StartTrigger(VBSLauncherCommander& c, std::uint32_t func);
};

// ---- dialogs (dialogs.cpp) -------------------------------------------------------------------
// The request dialogs; each returns what the commander copies back.
std::string RunInputBox(const std::string& mode, const std::string& message, const std::string& value,
                        const std::string& title);
std::string RunRangeBox(const std::string& mode, const std::string& message, const std::string& from,
                        const std::string& to, const std::string& title);
int RunChoice(const std::string& mode, const std::string& question, const std::string& caption,
              const std::vector<std::string>& labels);
// The sample-assistant page of a question ("<root>/SampleAssistant/button_<key>.htm").
std::string SampleAssistantKey(const std::string& question);
std::string SampleAssistantPage(const std::string& question);

class CVBSWaitForEvent {
public:
    // target: the commander text the notice empties when it closes.
    CVBSWaitForEvent(const std::string& mode, const std::string& caption, const std::string& button,
                     std::string* target);
    ~CVBSWaitForEvent();
    void SetMessage(const std::string& message);
    void Show();
    void Close(); // as its OK button
    QWidget* window() const;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

class CVBSProperty {
public:
    CVBSProperty();
    ~CVBSProperty();
    bool Create(bool show);
    void Show();
    QWidget* window() const;
    // Operator actions (also used by tests through the buttons).
    void Refresh();

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

// Resource and control ids.
inline constexpr std::uint32_t kDlgManagement = 9000, kDlgWait = 9060, kDlgInput = 9064, kDlgChoice = 9066,
                               kDlgRange = 9089, kDlgCalibStatus = 9076, kDlgParameters = 9006,
                               kDlgMotors = 9027, kDlgValidStatus = 9090, kDlgLog = 9088;

} // namespace qor::vbs
