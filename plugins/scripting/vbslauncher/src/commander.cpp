// "Commander.VBSLauncher": published lists and exchange parameters, the menu commands and the
// pass that serves scripts on every idle cycle.
#include <QApplication>
#include <QCoreApplication>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <ctime>
#include <fcntl.h>

#include <csignal>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include "launcher.h"
#include "qor/os/clock.h"
#include "qor/os/file.h"
#include "qor/os/paths.h"
#include "qor/os/text.h"
#include "qor/script_exchange.h"
#include "qor/services/spectrometer.h"
#include "qor/ui/app.h"
#include "qor/ui/command.h"
#include "qor/ui/dc.h"
#include "qor/ui/message.h"
#include "qor/ui/window.h"
#include "schedule.h"

namespace qor::vbs {

namespace ex = exchange;

VBSLauncherCommander* Commander() {
    return static_cast<VBSLauncherCommander*>(FindObj("Commander.VBSLauncher"));
}

namespace {
// The local calendar time of the program's clock (a test clock moves it too); `t` gets its UTC
// seconds.
std::tm LocalNow(std::time_t* t = nullptr) {
    // Integer division drops the milliseconds, so the time is that of the second already begun.
    const std::time_t now = static_cast<std::time_t>(os::UtcMillisecondsNow() / 1000);
    if (t) *t = now;
    std::tm local{};
    localtime_r(&now, &local);
    return local;
}

// Splits at each separator and keeps empty fields, so the result has at least one piece, even for
// an empty text. Callers rely on p[0] and resize the list to the number of fields they read, which
// fills missing ones with empty strings.
std::vector<std::string> Pieces(const std::string& text) {
    std::vector<std::string> out;
    size_t b = 0;
    for (;;) {
        size_t e = text.find(ex::kFieldSeparator, b);
        out.push_back(text.substr(b, e == std::string::npos ? std::string::npos : e - b));
        if (e == std::string::npos) return out;
        b = e + 1;
    }
}

// The file name without folder and last extension, used as the menu text: "Scripts/Map.vbs" gives
// "Map".
std::string Title(const std::string& path) {
    return std::filesystem::path(os::NativePath(path)).stem().string();
}

// The drop file runs only when it is a regular file of the running user and neither it nor its
// folder can be written by others; anything else is left alone (and said so in the trace).
bool DropFileTrusted(const std::string& file, std::string& why) {
    struct stat st {};
    // lstat looks at the entry itself, so a symbolic link fails the regular file test below
    // instead of being judged by its target. When the entry cannot be read, the result is false
    // and `why` stays empty.
    if (::lstat(file.c_str(), &st) != 0) return false;
    if (!S_ISREG(st.st_mode)) {
        why = "not a regular file";
        return false;
    }
    if (st.st_uid != ::getuid()) {
        why = "owned by another user";
        return false;
    }
    // Write permission for the group refuses the file just as that for everybody does: mode 0644
    // passes, 0664 does not.
    if (st.st_mode & (S_IWGRP | S_IWOTH)) {
        why = "writable by others";
        return false;
    }
    struct stat dir {};
    const std::string folder = std::filesystem::path(file).parent_path().string();
    // A folder that cannot be examined is refused with the same reason as a writable one.
    if (::stat(folder.c_str(), &dir) != 0 || (dir.st_mode & (S_IWGRP | S_IWOTH))) {
        why = "its folder is writable by others";
        return false;
    }
    return true;
}

// True while any process holds the file open for writing: a read lease is refused then. Where the
// file system has no leases, the answer is false and the stable-size rule alone decides.
bool OpenForWriting(const std::string& file) {
    // A writer that opens the file while the lease is held breaks it, and the kernel tells the
    // holder with SIGIO, whose default ends the process: it is ignored unless someone handles it.
    static const bool quiet = [] {
        // With a null new action sigaction only reads the present one. The SA_SIGINFO flag is
        // tested before sa_handler, because with that flag the handler is held in the other member
        // of the structure.
        struct sigaction old {};
        if (::sigaction(SIGIO, nullptr, &old) == 0 && !(old.sa_flags & SA_SIGINFO) &&
            old.sa_handler == SIG_DFL)
            std::signal(SIGIO, SIG_IGN);
        return true;
    }();
    (void)quiet;
    // O_NOFOLLOW refuses a link put in place of the file since it was examined, O_NONBLOCK keeps
    // the program's pass from hanging in open, and O_CLOEXEC keeps the descriptor out of programs
    // started meanwhile.
    const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return true; // changing under us: look again at the next poll
    // The lease is taken only as a test and given back at once. Of the refusals, EAGAIN and EBUSY
    // count as a writer; any other error leaves this false. It is worked out before close, which
    // may change errno.
    bool writing = false;
    if (::fcntl(fd, F_SETLEASE, F_RDLCK) == 0)
        ::fcntl(fd, F_SETLEASE, F_UNLCK);
    else
        writing = errno == EAGAIN || errno == EBUSY;
    ::close(fd);
    return writing;
}

// Without a kernel the text is dropped.
void Trace(const std::string& text) {
    if (K()) K()->SetStatus(STATUS_TRACE, 0, reinterpret_cast<Word>(text.c_str()), 0);
}

} // namespace

// The timer goes first, because its slot captures this object and uses its fields.
VBSLauncherCommander::~VBSLauncherCommander() {
    delete heldWatch_;
    delete closedWait_;
    delete wait_;
    delete dialog_;
}

HResult VBSLauncherCommander::Terminate() {
    // A script still running when the program ends is stopped here, before any object it may call
    // is released. A thread that does not end in time is left to the program's exit watchdog,
    // which ends the program with a failure status and names this step.
    EndScriptForExit(10000);
    return kOk;
}

HResult VBSLauncherCommander::Init() {
    IHostKernel* k = K();
    // The program's end chosen while a script runs (File > Exit, a termination request): the
    // script stops at its next statement, before the program's objects begin to go.
    static QPointer<QCoreApplication> watched;
    // One connection for each application object: the QPointer turns null when that object is
    // destroyed, so a second Init adds nothing while a new application gets its own connection.
    if (qApp && watched != qApp) {
        watched = qApp;
        QObject::connect(qApp, &QCoreApplication::aboutToQuit, qApp, [] { StopForExit(); });
    }
    // Before the program asks about unsaved data at its end, the script (and the moves it
    // commands) has stopped: a prompt left open would not keep a stage moving.
    static std::shared_ptr<void> exitAsked;
    // The static keeps the registration for the life of the program and stops a second Init from
    // adding another one.
    if (!exitAsked) exitAsked = ui::UiApp::onExitAsked([] { EndScriptBeforeExitPrompt(2000); });
    // These names stand at the same indexes as the paths that FindValidationScripts fills: 0
    // calibration, 1 validation, 2 the script that command 0 runs.
    validationNameList[0] = "AutoCalibration";
    validationNameList[1] = "AutoValidation";
    validationNameList[2] = "GO";
    nbScript = 20;
    k->RegisterParam(this, "ScriptList", scriptList, PARAM_STRING, 20);
    k->RegisterParam(this, "ValidationNameList", validationNameList, PARAM_STRING, 10);
    k->RegisterParam(this, "ValidationScriptList", validationScriptList, PARAM_STRING, 10);
    k->RegisterParam(this, "NbScript", &nbScript, PARAM_UINT32, 1);
    // Runs after the registration, so the first three paths come from the files found now,
    // whatever the array held before.
    FindValidationScripts();
    nbScriptMenu = 20;
    k->RegisterParam(this, "ScriptMenu", scriptMenu, PARAM_STRING, 20);
    k->RegisterParam(this, "NbScriptMenu", &nbScriptMenu, PARAM_UINT32, 1);
    k->RegisterParam(this, "AcqScripts", acqScripts, PARAM_STRING, 2);
    k->RegisterParam(this, "LaunchConfig", &launchConfig, PARAM_UINT32, 1);
    k->RegisterParam(this, "LaunchCustomConfig", &launchCustomConfig, PARAM_UINT32, 1);
    k->RegisterParam(this, "CustomConfigObjectName", &customConfigObjectName, PARAM_STRING, 1);
    k->RegisterParam(this, "CustomConfigWindow", &customConfigWindow, PARAM_UINT32, 1);
    // Several of the fields registered with this flag are requests: a value of 1 asks for an
    // action, and the method that serves it during a pass sets the field back to 0.
    const std::uint32_t no = PARAM_NO_INI;
    k->RegisterParam(this, "StartMotorScript", &startMotorScript, PARAM_UINT32 | no, 1);
    k->RegisterParam(this, "StartMotorStopScript", &startMotorStopScript, PARAM_UINT32 | no, 1);
    k->RegisterParam(this, "StartExtendedVideo", &startExtendedVideo, PARAM_UINT32 | no, 1);
    k->RegisterParam(this, "ExportWMF", &exportWMF, PARAM_UINT32 | no, 1);
    k->RegisterParam(this, "WMFPath", &wmfPath, PARAM_STRING | no, 1);
    k->RegisterParam(this, "StartVideo", &startVideo, PARAM_UINT32 | no, 1);
    k->RegisterParam(this, "StopVideo", &stopVideo, PARAM_UINT32 | no, 1);
    k->RegisterParam(this, "AutoScript", &autoScript, PARAM_UINT32 | no, 1);
    k->RegisterParam(this, "TriggerMode", &triggerMode, PARAM_UINT32 | no, 1);
    k->RegisterParam(this, "TriggerFunc", &triggerFunc, PARAM_UINT32 | no, 1);
    k->RegisterParam(this, "TriggerStated", &triggerStated, PARAM_UINT32 | no, 1);
    k->RegisterParam(this, "SpecialScriptType", &specialScriptType, PARAM_STRING | no, 1);
    k->RegisterParam(this, "MessageBoxScript", &messageBoxScript, PARAM_STRING | no, 1);
    k->RegisterParam(this, "MessageBoxScriptNB", &messageBoxScriptNB, PARAM_STRING | no, 1);
    k->RegisterParam(this, "ReturnMessage", &returnMessage, PARAM_STRING | no, 1);
    k->RegisterParam(this, "MessageBoxMode", &messageBoxMode, PARAM_UINT32 | no, 1);
    k->RegisterParam(this, "MessageBoxRet", &messageBoxRet, PARAM_INT32 | no, 1);
    k->RegisterParam(this, "ForceFlagRefresh", &forceFlagRefresh, PARAM_UINT32 | no, 1);
    k->RegisterParam(this, "ActiveXType", &activeXType, PARAM_UINT32 | no, 1);
    k->RegisterParam(this, "GetVideoSize", &getVideoSize, PARAM_UINT32 | no, 1);
    // Registered as what they store: two unsigned values and four doubles.
    k->RegisterParam(this, "VideoSize", videoSize, PARAM_UINT32 | no, 2);
    k->RegisterParam(this, "LimitsXY", limitsXY, PARAM_DOUBLE | no, 4);
    k->RegisterParam(this, "ActiveScriptNum", &activeScriptNum, PARAM_UINT32, 1);
    // A 1 left in one of these fields would open the parameters dialog or start a motor script on
    // the first pass, so they are reset after their registration.
    launchConfig = 0;
    startMotorScript = 0;
    startMotorStopScript = 0;
    dialog_ = nullptr;
    wait_ = nullptr;
    // The menu state is 0 for "to be built", 1 for "built" and 2 for "remove the old items, then
    // build again"; BuildMenu moves it on.
    scriptMenuState_ = validationMenuState_ = 0;
    motorController_ = false;
    autoScript = ex::kAutoScriptPoll;
    // All three clocks start now: the first look for the dropped file comes after 500 ms, the
    // first unforced schedule check after 3 s, and the time before Init does not count as a held
    // pass.
    lastPoll_ = lastSchedule_ = lastPass_ = os::GetTickCount();
    afm_ = FindObj("Commander.JPKAFM");
    // A Qt timer also fires in the nested event loop of a modal window, just when the passes may
    // fail to come. That is why the watch does not hang on OnUpdateCommand.
    if (qApp && !heldWatch_) {
        heldWatch_ = new QTimer;
        heldWatch_->setInterval(250);
        QObject::connect(heldWatch_, &QTimer::timeout, heldWatch_, [this] {
            // Qt does not support exceptions that leave a slot, so they end here; the next tick
            // tries again.
            try {
                WatchHeldPasses();
            } catch (...) {
            }
        });
        heldWatch_->start();
    }
    return kOk;
}

// Remembers the object that ServeExport paints. It is not owned here, and a zero value takes it
// away again, after which an export request is answered with kExportNoArea.
HResult VBSLauncherCommander::Notify(IQorObject*, std::int32_t, Word value) {
    exportArea_ = reinterpret_cast<IQorObject*>(value);
    return kOk;
}

// Returns the one dialog, made on first use and made again when its window has gone. When creation
// fails the pointer goes back to null, so the next call tries afresh. With `show` false a dialog
// already visible stays so.
CVBSProperty* VBSLauncherCommander::Dialog(bool show) {
    if (!dialog_ || !dialog_->window()) {
        delete dialog_;
        dialog_ = new CVBSProperty();
        if (!dialog_->Create(false)) {
            delete dialog_;
            dialog_ = nullptr;
            return nullptr;
        }
    }
    if (show) dialog_->Show();
    return dialog_;
}

void VBSLauncherCommander::RunPath(const std::string& path) {
    Dialog(false); // the dialog exists before every start, as the host of the control
    StartScriptFile(path);
}

// Serves both the menu, by small local indexes, and the exchange commands that other parts of the
// module send. The result is kOk for unknown commands and failures too; an exception becomes a
// message box.
HResult VBSLauncherCommander::OnCommand(std::int32_t command, const char** text) {
    try {
        if (command == 0) {
            if (validationScriptList[2].empty())
                Box("Could not find G.O. Script\nPlease contact your OKV representative for more information",
                    "G.O. Warning", ui::MB_ICONWARNING);
            else
                RunPath(validationScriptList[2]);
        } else if (command == 1) {
            Dialog(true);
        } else if (command >= 3 && command <= 49) {
            // The reverse of the numbering in BuildMenu: command 5 gives i = 2 and runs
            // scriptMenu[2]. The array has 20 entries, so commands 23 to 49 do nothing.
            const auto i = static_cast<std::size_t>(command - 3);
            if (i < 20 && !scriptMenu[i].empty()) RunPath(scriptMenu[i]);
        } else if (command >= 51 && command <= 99) {
            // The validation menu gives entry j the local index 52 + j.
            const auto j = static_cast<std::size_t>(command - 52);
            // Command 51 lies in the range but has no entry: 51 - 52 wraps to a huge unsigned
            // number, which the tests before the array access keep out. Command 53 gives j = 1.
            if (command >= 52 && j < 10 && !validationScriptList[j].empty()) RunPath(validationScriptList[j]);
        } else if (command == 100) {
            RunParametersDialog();
        } else if (command == ex::kCommandRunScript) {
            if (text && *text) RunPath(*text);
        } else if (command == ex::kCommandRunStarted) {
            // ServeMessages hands this text to its boxes; emptied here, it does not carry over
            // from an earlier run.
            specialScriptType.clear();
        } else if (command == ex::kCommandWaitClosed) {
            // The window is set aside instead of deleted, since this command may come from the
            // window's own code. The next ServeMessages deletes it; one still set aside from
            // before goes now.
            if (wait_) {
                delete closedWait_;
                closedWait_ = wait_;
            }
            wait_ = nullptr;
        }
    } catch (...) {
        Box("VBSCommander Check", "Error", ui::MB_ICONERROR);
    }
    return kOk;
}

HResult VBSLauncherCommander::OnUpdateCommand(std::int32_t command, ICmdUi* ui, std::int32_t* flags) {
    // The pass wants idle time even when nothing else does (the dropped script file and the
    // scheduled checks are polled here): the kernel then sleeps 200 ms between passes.
    if (flags) *flags |= IDLE_SLEEP;
    try {
        Pass(command, ui);
    } catch (...) {
        Box("VBSCommander Check", "Error", ui::MB_ICONERROR);
    }
    return kOk;
}

// Serves one after the other what scripts and other modules have asked for through the published
// fields. It may be entered with a null `ui`, and then only the menu part is left out. Some steps
// open dialogs or wait, so one pass can take long.
void VBSLauncherCommander::Pass(std::int32_t command, ICmdUi* ui) {
    IHostKernel* k = K();
    // Stamped before any work, so a pass stuck in a dialog grows old and WatchHeldPasses can
    // report it.
    lastPass_ = os::GetTickCount();
    // A pass has come, so the "Waiting" text of WatchHeldPasses no longer holds and is taken from
    // the status bar. Clearing the copy also lets the same text be shown again later.
    if (!heldTold_.empty()) {
        heldTold_.clear();
        k->SetStatusText(0, "", 0, 0);
    }
    k->SetStatus(27, 0, 0, reinterpret_cast<Word>("Do you really want to quit ? "));
    if (afm_) static_cast<IQorCommander*>(afm_)->OnUpdateCommand(0, nullptr, nullptr);
    // A trigger state left over from a script whose process no longer exists would look like a
    // live one.
    if (triggerStated == 1 && !LookupObj("Process.VBSLauncher")) triggerStated = 0;
    CheckSchedule();
    ServeAutoScript();
    // The result is not used: the call is made once, on the first pass, for its effect alone.
    if (!motorController_) {
        motorController_ = true;
        FindObj("Controller.VBSLauncher");
    }
    ServeMotorRequests();
    ServeMessages();
    // State 2 makes BuildMenu, later in this same pass, drop its items and insert them again from
    // the current list.
    if (command == ex::kUpdateMenuLists) scriptMenuState_ = validationMenuState_ = 2;
    ServeVideo();
    EndOfRun();
    if (command == ex::kUpdateMenuLists) scriptMenuState_ = 2;
    if (launchConfig == 1) {
        RunParametersDialog();
        launchConfig = 0;
    }
    if (ui && ui->GetMenu()) BuildMenu(command, ui);
    // With the name "Abc" and window 2 this sends command 102 to "Commander.Abc". The request is
    // cleared even when no such object is found, so it is not tried again on every pass.
    if (launchCustomConfig == 1) {
        const std::string name = "Commander." + customConfigObjectName;
        if (IQorObject* c = FindObj(name.c_str()))
            static_cast<IQorCommander*>(c)->OnCommand(static_cast<std::int32_t>(customConfigWindow) + 100,
                                                      nullptr);
        launchCustomConfig = 0;
    }
    if (exportWMF == ex::kExportRequest) ServeExport();
}

void VBSLauncherCommander::FindValidationScripts() {
    // Cleared first, so a script that has been removed from the folder does not keep its old path.
    for (int i = 0; i < 3; ++i)
        validationScriptList[i].clear();
    // The suffix depends on which instrument controller is present; LookupObj asks for them
    // without creating one.
    const std::string suffix =
        InstrumentSuffix(LookupObj("Controller.Halcyon") != nullptr, LookupObj("Controller.Q9") != nullptr);
    const std::string stems[3] = {"Validation/AutoCalibration" + suffix, "Validation/AutoValidation" + suffix,
                                  "Validation/GO"};
    // The compiled file first, then the plain one: the plain script wins when both exist.
    for (int i = 0; i < 3; ++i)
        for (const char* ext : {".vbc", ".vbs"}) {
            const std::string path = JoinRoot(stems[i] + ext);
            if (os::FileExists(os::FindPath(path))) validationScriptList[i] = path;
        }
}

// Refreshes the two status widgets and starts the calibration script when its time has come. It
// works at most about every 3 s, unless forceFlagRefresh asks for it at once.
void VBSLauncherCommander::CheckSchedule() {
    if (validationScriptList[0].empty() && validationScriptList[1].empty()) return;
    const os::Tick now = os::GetTickCount();
    if (os::TickElapsed(lastSchedule_, now) <= 3000 && forceFlagRefresh != 1) return;
    lastSchedule_ = now;
    // While the program is busy the check is put off. forceFlagRefresh is cleared only after this
    // test, so a forced refresh is tried again on the next pass, while an unforced check waits a
    // further 3 s.
    std::int32_t busy = 0;
    K()->GetStatus(STATUS_BUSY, &busy, nullptr, nullptr);
    if (busy != 0) return;
    forceFlagRefresh = 0;
    auto* rec = static_cast<AutoLinearityRecorder*>(FindObj("Recoder.VBSAutoLinearity"));
    if (!rec) return;
    const Schedule schedule = MakeSchedule(rec->scheduler, rec->day, rec->time);
    std::time_t t = 0;
    const std::tm local = LocalNow(&t);
    std::int32_t grating = 0, laser = 0;
    K()->GetMotorPosition("Grating", nullptr, nullptr, &grating, MOVE_KIND_INDEX, nullptr, nullptr, nullptr,
                          nullptr, 0, nullptr);
    K()->GetMotorPosition("Laser", nullptr, nullptr, &laser, MOVE_KIND_INDEX, nullptr, nullptr, nullptr,
                          nullptr, 0, nullptr);
    // Each laser takes ten consecutive entries, one for each grating: laser 2 with grating 3 gives
    // entry 23. Both positions start at 0, so a motor that gives no answer leaves index 0.
    const std::int64_t k = static_cast<std::int64_t>(laser) * 10 + grating;
    // A laser or grating without a table entry (index out of the table) counts as never done.
    const bool inTable = k >= 0 && k < 100;
    const int c = CalibrationState(inTable ? &rec->calibrationTable[k] : nullptr, schedule, t);
    if (calibWidget_) calibWidget_->SetImage(c);
    // The calibration state goes into the validation state, so it has to be worked out first.
    const int v = ValidationState(inTable ? &rec->validationTable[k] : nullptr, c, schedule, t);
    if (validWidget_) validWidget_->SetImage(v);
    // A start noted by WatchHeldPasses while no pass came is made up for here, even though its
    // minute is over. The note is cleared before the start, so it leads to one run.
    if (ScheduledStart(local, schedule) || scheduleOwed_) {
        scheduleOwed_ = false;
        rec->scheduledTrigger = 1;
        if (!validationScriptList[0].empty()) {
            const char* path = validationScriptList[0].c_str();
            OnCommand(ex::kCommandRunScript, &path);
        }
    }
    // Taken again at the end, because starting a script can take time: the 3 s count from the end
    // of the check.
    lastSchedule_ = os::GetTickCount();
}

void VBSLauncherCommander::WatchHeldPasses() {
    // Passes come (at least every few hundred milliseconds while the program idles): nothing held.
    if (os::TickElapsed(lastPass_, os::GetTickCount()) < 1500 || ExitChosen()) return;
    // Collects what a pass would have served by now. An empty list means that nobody is kept
    // waiting and nothing needs to be said.
    std::vector<std::string> waiting;
    // In the other states the file has already been handed over, so its presence does not mean
    // that it waits.
    if (autoScript == ex::kAutoScriptPoll) {
        struct stat st {};
        if (::lstat(JoinRoot("Scripts/tmpVXAutoScript.vbs").c_str(), &st) == 0)
            waiting.push_back("the automatic script");
    }
    if (!validationScriptList[0].empty() || !validationScriptList[1].empty()) {
        // LookupObj, so that the watch does not create the recorder merely by looking.
        if (auto* rec = static_cast<AutoLinearityRecorder*>(LookupObj("Recoder.VBSAutoLinearity"))) {
            const Schedule schedule = MakeSchedule(rec->scheduler, rec->day, rec->time);
            // Its minute may pass before the passes come back: it runs at the next one.
            if (ScheduledStart(LocalNow(), schedule) && !validationScriptList[0].empty())
                scheduleOwed_ = true;
        }
        // Tested apart from the start time, so the notice stays after the scheduled minute has
        // passed, until CheckSchedule pays the debt.
        if (scheduleOwed_) waiting.push_back("the scheduled calibration");
    }
    if (waiting.empty()) return;
    std::string what = waiting[0];
    for (std::size_t i = 1; i < waiting.size(); ++i)
        what += " and " + waiting[i];
    std::string why = "the program's idle work is held up";
    // A modal window is the likely cause and its title tells the user what to answer; without one
    // the general reason stays.
    if (QWidget* modal = QApplication::activeModalWidget())
        why = "a window waits for an answer (\"" + modal->windowTitle().toStdString() + "\")";
    const std::string text = "Waiting: " + what + " (" + why + ")";
    // The timer comes every 250 ms, so the same text is shown and traced once, until it changes or
    // a pass clears it.
    if (text == heldTold_) return;
    heldTold_ = text;
    K()->SetStatusText(0, text.c_str(), 0, 0);
    Trace(text);
}

// Makes the status widget for index 0 (calibration) or 1 (validation). It fails for other indexes,
// when the matching script was not found, and when the widget is still alive.
HResult VBSLauncherCommander::CreateWidget(std::int32_t index, const char*, WindowHandle parent,
                                           WindowHandle* child) {
    std::unique_ptr<StatusWidget>* slot = nullptr;
    // Made once, and again when its bar took its window with it.
    auto gone = [](const std::unique_ptr<StatusWidget>& w) { return !w || !w->Alive(); };
    if (index == 0 && !validationScriptList[0].empty() && gone(calibWidget_)) slot = &calibWidget_;
    if (index == 1 && !validationScriptList[1].empty() && gone(validWidget_)) slot = &validWidget_;
    if (!slot) return kFail;
    try {
        auto w =
            std::make_unique<StatusWidget>(index == 0 ? StatusWidget::Calibration : StatusWidget::Validation);
        // On failure the new widget goes with `w` and the slot keeps what it had.
        if (!w->Create(ui::toWidget(parent))) return kFail;
        w->window()->show();
        // Read before `w` is moved into its slot, which empties it. The slot remains the owner;
        // the caller gets a handle only.
        if (child) *child = ui::toHandle(w->window());
        *slot = std::move(w);
        return kOk;
    } catch (...) {
        return kFail;
    }
}

// Moves the dropped script through its states: kAutoScriptPoll looks for the file,
// kAutoScriptStarted means that it has been handed over, and kAutoScriptRunStarted removes it and
// goes back to polling.
void VBSLauncherCommander::ServeAutoScript() {
    const std::string file = JoinRoot("Scripts/tmpVXAutoScript.vbs");
    if (autoScript == ex::kAutoScriptRunStarted) {
        // Deleted before polling resumes; a file left there would be found and run again.
        os::RemoveFile(file);
        autoScript = ex::kAutoScriptPoll;
        return;
    }
    if (autoScript != ex::kAutoScriptPoll) return;
    const os::Tick now = os::GetTickCount();
    if (os::TickElapsed(lastPoll_, now) < 500) return;
    // A busy program returns before lastPoll_ is set, so the file is looked for on the first free
    // pass without another 500 ms.
    std::int32_t busy = 0;
    K()->GetStatus(STATUS_BUSY, &busy, nullptr, nullptr);
    if (busy != 0) return;
    lastPoll_ = now;
    struct stat st {};
    if (::lstat(file.c_str(), &st) != 0) {
        // The file has gone: a later one must again be seen twice, and its waiting notice is
        // traced anew.
        dropSeen_ = {};
        dropWaitTold_.clear();
        return;
    }
    std::string why;
    if (!DropFileTrusted(file, why)) {
        Trace("Automatic script " + file + " not run: " + why);
        return;
    }
    // Only a complete file runs: unchanged (same file, size and time) since the previous poll and
    // open for writing nowhere. A file written in parts waits for its last part.
    const DropSeen seen{static_cast<unsigned long long>(st.st_dev),
                        static_cast<unsigned long long>(st.st_ino), static_cast<long long>(st.st_size),
                        static_cast<long long>(st.st_mtim.tv_sec),
                        static_cast<long long>(st.st_mtim.tv_nsec)};
    // The first sight of a file never matches the cleared record, so it waits for at least one
    // more poll. A file of 800 bytes that has 1200 at the next poll starts waiting over again.
    const bool stable = seen == dropSeen_;
    dropSeen_ = seen;
    if (!stable || OpenForWriting(file)) {
        const std::string wait =
            "Automatic script " + file +
            (stable ? " waits: it is still open for writing"
                    : " waits: it is still being written (it runs once unchanged for a poll)");
        // Traced when the reason changes, not at each poll.
        if (wait != dropWaitTold_) Trace(wait);
        dropWaitTold_ = wait;
        return;
    }
    // Forgotten before the start, so a new file with the same name goes through the whole wait
    // again.
    dropSeen_ = {};
    dropWaitTold_.clear();
    Trace("Automatic script " + file + " started");
    const char* path = file.c_str();
    OnCommand(ex::kCommandRunScript, &path);
    // Leaves the polling state, so the same file is not started a second time while it still lies
    // in the folder.
    autoScript = ex::kAutoScriptStarted;
}

// Starts the script of the current motor when one of the two requests is set. A request is cleared
// once dealt with, even if no script was found for the motor.
void VBSLauncherCommander::ServeMotorRequests() {
    for (std::uint32_t* request : {&startMotorScript, &startMotorStopScript}) {
        if (*request != 1) continue;
        if (!Dialog(false)) Box("FAILED to create dialog", "Commander", ui::MB_OK);
        // The request stays at 1 and is looked at again on the next pass, until the running
        // script's process has gone.
        if (LookupObj("Process.VBSLauncher")) continue; // a script runs: later
        IQorObject* ctl = FindObj("Controller.VBSLauncher");
        auto* current = ParamOf<std::uint32_t>(ctl, "CurrentMotor", PARAM_UINT32);
        std::int32_t count = 0;
        void* p = nullptr;
        std::string path;
        // The parameter gives the start of an array and its length. The index is checked against
        // that length: with 4 scripts, motor 4 leaves the path empty and nothing starts.
        if (ctl && current &&
            Succeeded(K()->GetParam(ctl, "MotorScript", &p, PARAM_STRING, nullptr, &count, 0)) && p &&
            *current < static_cast<std::uint32_t>(count))
            path = static_cast<std::string*>(p)[*current];
        if (!path.empty()) StartScriptFile(path);
        *request = 0;
    }
}

// Answers the request a script left in messageBoxScript, in the way messageBoxMode asks for.
// Answers go to messageBoxRet or returnMessage, and the emptied messageBoxScript marks the request
// as done.
void VBSLauncherCommander::ServeMessages() {
    // The window set aside by kCommandWaitClosed is deleted here, outside the command that
    // reported its closing.
    delete closedWait_;
    closedWait_ = nullptr;
    if (messageBoxScript.empty()) return;
    // The answer for modes that give no number of their own; the choice box and the plain message
    // box overwrite it.
    messageBoxRet = 1;
    // A copy, because OnCommand can clear the field while a box is open.
    const std::string mode = specialScriptType;
    switch (messageBoxMode) {
    case ex::kModeStatusText:
        K()->SetStatusText(0, messageBoxScript.c_str(), 0, 0);
        break;
    case ex::kModeInput: {
        auto p = Pieces(messageBoxScript);
        // Fields the script left out become empty texts and surplus ones are dropped, so the
        // indexes below exist.
        p.resize(3);
        returnMessage = RunInputBox(mode, p[0], p[1], p[2]);
        break;
    }
    case ex::kModeRange: {
        auto p = Pieces(messageBoxScript);
        p.resize(4);
        returnMessage = RunRangeBox(mode, p[0], p[1], p[2], p[3]);
        break;
    }
    case ex::kModeChoice: {
        std::string question, caption;
        std::vector<std::string> labels;
        if (messageBoxScript.find(ex::kFieldSeparator) != std::string::npos) {
            auto p = Pieces(messageBoxScript);
            question = p[0];
            // At most ten answers: the dialog has ten buttons, further labels are dropped.
            for (size_t i = 1; i < p.size() && labels.size() < 10; ++i)
                labels.push_back(p[i]);
            const auto dollar = question.find(ex::kCaptionSeparator);
            if (dollar != std::string::npos) {
                // The caption is copied before the resize, which cuts it off the question together
                // with the separator.
                caption = question.substr(dollar + 1);
                question.resize(dollar);
            }
        }
        messageBoxRet = RunChoice(mode, question, caption, labels);
        break;
    }
    case ex::kModeOpenFile:
    case ex::kModeSaveFile: {
        // A cancelled prompt therefore answers with an empty text and not with the path of an
        // earlier request.
        returnMessage.clear();
        ui::Prompt pr;
        pr.kind = messageBoxMode == ex::kModeOpenFile ? ui::Prompt::FileOpen : ui::Prompt::FileSave;
        const std::string& ext = messageBoxScript;
        // The extension "csv" gives the filter "csv (*.csv)|*.csv||".
        pr.text = ext + " (*." + ext + ")|*." + ext + "||";
        // A file to open must exist, or the answer stays empty; a name to save under may be new.
        if (ui::PathPrompt(nullptr, pr) == ui::IDOK &&
            (messageBoxMode == ex::kModeSaveFile || os::FileExists(os::FindPath(pr.path))))
            returnMessage = pr.path;
        break;
    }
    case ex::kModeFolder: {
        ui::Prompt pr;
        pr.kind = ui::Prompt::Folder;
        pr.caption = messageBoxScript;
        // Cancelled: the previous answer stays.
        if (ui::PathPrompt(nullptr, pr) == ui::IDOK && !pr.path.empty()) returnMessage = pr.path;
        break;
    }
    case ex::kModeWaitNonBlocking: {
        auto* process = LookupObj("Process.VBSLauncher"); // never created here
        auto* lock = ParamOf<std::uint32_t>(process, "LockProcess", PARAM_UINT32);
        // A text opens the notice or changes its message, and "#" closes it. The two further
        // fields count only when the window is made; later requests replace the message alone.
        if (!messageBoxScriptNB.empty() && messageBoxScriptNB != "#") {
            auto p = Pieces(messageBoxScriptNB);
            p.resize(3);
            // Cut down to the message, since the window is given the address of this field.
            messageBoxScriptNB = p[0];
            if (lock) *lock = 1;
            if (!wait_) wait_ = new CVBSWaitForEvent(mode, p[1], p[2], &messageBoxScriptNB);
            wait_->SetMessage(p[0]);
            wait_->Show();
        } else if (messageBoxScriptNB == "#" && wait_) {
            wait_->Close();
        }
        // This also makes the test after the switch clear messageBoxScript: the request ends in
        // this pass while the window stays open.
        messageBoxMode = ex::kModeNone;
        break;
    }
    case ex::kModeWaitBlocking: {
        auto* process = LookupObj("Process.VBSLauncher"); // never created here
        if (auto* lock = ParamOf<std::uint32_t>(process, "LockProcess", PARAM_UINT32)) *lock = 1;
        // The text stays set in this mode, so each pass comes here again until it is emptied. This
        // test keeps the window from being made twice, and the text from being split again after
        // it was cut to the message.
        if (!wait_) {
            auto p = Pieces(messageBoxScript);
            p.resize(2);
            const std::string message = p[0];
            messageBoxScript = message;
            wait_ = new CVBSWaitForEvent(mode, p[1], "", &messageBoxScript);
            if (!message.empty()) wait_->SetMessage(message);
        }
        if (wait_) wait_->Show();
        break;
    }
    default:
        // Any other mode value is passed on as the flags of an ordinary message box.
        messageBoxRet = ui::PromptService::messageBox(nullptr, messageBoxScript, "VBS", messageBoxMode);
        break;
    }
    if (messageBoxMode != ex::kModeWaitBlocking && messageBoxMode != ex::kModeWaitNonBlocking)
        messageBoxScript.clear();
}

// Serves the four video requests. Each is reset to 0 even when an object it needs is not found, so
// a script does not wait for an answer that cannot come.
void VBSLauncherCommander::ServeVideo() {
    IHostKernel* k = K();
    if (startExtendedVideo == 1) {
        IQorObject* supporter = FindObj("Supporter.ActiveXExtendedVideo");
        auto* id = ParamOf<std::int32_t>(supporter, "ExtendedVideoID", PARAM_INT32);
        if (IQorObject* v = FindObj("Process.Video"))
            static_cast<IQorProcess*>(v)->Start(0, 0, nullptr, reinterpret_cast<Word>(id), 0,
                                                reinterpret_cast<Word>(supporter));
        startExtendedVideo = 0;
    }
    if (startVideo == 1) {
        IQorObject* v = FindObj("Process.Video");
        IQorObject* supporter = FindObj("Supporter.ActiveXVideo");
        if (v && supporter)
            static_cast<IQorProcess*>(v)->Start(0, 0, nullptr, 0, 0, reinterpret_cast<Word>(supporter));
        startVideo = 0;
    }
    if (stopVideo == 1) {
        // LookupObj, because a stop must not create the video process it is meant to end.
        if (IQorObject* v = LookupObj("Process.Video"))
            Unheeded(k, k->ControlProcess(v, 0), "the script's stop of the video, told by the kernel");
        stopVideo = 0;
    }
    if (getVideoSize == 1) {
        std::uint32_t width = 0, height = 0;
        FindObj("Supporter.InitVideo");
        IQorObject* process = FindObj("Process.Video");
        if (process) {
            // The source is asked until it knows its size, for 2 s at most (then 0 x 0).
            const os::Tick start = os::GetTickCount();
            // The first try comes before the time limit is tested, so the source is asked at least
            // once. The loop holds up the pass while it waits, in steps of 20 ms.
            while (width == 0) {
                auto* spectrometer = static_cast<IQorSpectrometer*>(FindObj("Spectrometer"));
                IQorObject* source = nullptr;
                if (spectrometer)
                    spectrometer->GetVideoCalibration(limitsXY, nullptr, nullptr, nullptr, nullptr, &source);
                if (source) {
                    std::int32_t w = 0, h = 0;
                    static_cast<IQorVideo*>(source)->GetFrameInfo(&w, &h, nullptr, nullptr, nullptr);
                    // A negative size would turn into a huge unsigned number and end the loop as
                    // if the size were known; taken as 0, it means "ask again".
                    width = static_cast<std::uint32_t>(std::max(0, w));
                    height = static_cast<std::uint32_t>(std::max(0, h));
                }
                if (width != 0 || os::TickElapsed(start, os::GetTickCount()) >= 2000) break;
                os::Sleep(20);
            }
            if (width == 0) height = 0;
        }
        // The answer is stored before the request is cleared, so whoever waits for getVideoSize to
        // become 0 finds the size in place.
        videoSize[0] = width;
        videoSize[1] = height;
        getVideoSize = 0;
        if (process)
            Unheeded(k, k->ControlProcess(process, 0),
                     "the video started for its size, ended; told by the kernel");
    }
}

void VBSLauncherCommander::AbandonRequests() {
    // Nobody waits for the answer of a stopped script: its request and notice go.
    messageBoxScript.clear();
    messageBoxScriptNB.clear();
    messageBoxMode = ex::kModeNone;
    // The window is only closed here; its deletion follows from kCommandWaitClosed and the next
    // ServeMessages.
    if (wait_) wait_->Close();
}

// Tidies up after a script that has set `finished`: unlocks its process, then has the kernel end
// it. If the process has already gone, only the flag is reset.
void VBSLauncherCommander::EndOfRun() {
    RunState& r = Run();
    if (!r.finished) return;
    if (IQorObject* p = LookupObj("Process.VBSLauncher")) {
        if (auto* lock = ParamOf<std::uint32_t>(p, "LockProcess", PARAM_UINT32)) *lock = 0;
        Unheeded(K(), K()->ControlProcess(p, 0), "the finished script's process ended; told by the kernel");
    }
    r.finished = false;
}

void VBSLauncherCommander::BuildMenu(std::int32_t command, ICmdUi* ui) {
    auto* menu = static_cast<QWidget*>(ui->GetMenu());
    if (!ui::IsMenu(menu)) return;
    // The cast turns negative commands into large numbers, so this one test refuses them too.
    if (static_cast<std::uint32_t>(command) >= 50) return; // no validation menu in this module
    const std::int32_t id = ui->GetId();
    // The count is a published value that others can set, so it is limited to the 20 entries of
    // the array.
    const std::uint32_t n = std::min<std::uint32_t>(nbScriptMenu, 20);
    if (scriptMenuState_ == 2) {
        for (std::int32_t old : menuIds_)
            ui::RemoveMenuItemById(menu, old);
        menuIds_.clear();
        // The items were added behind their separator, so the search runs from the end and removes
        // the first one it meets, leaving separators higher up alone.
        if (menuSeparator_) {
            const int count = ui::GetMenuItemCount(menu);
            for (int pos = count - 1; pos >= 0; --pos) {
                if (ui::IsSeparator(menu, pos)) {
                    ui::DeleteMenu(menu, pos);
                    break;
                }
            }
            menuSeparator_ = false;
        }
        scriptMenuState_ = 0;
    }
    // In state 1 the items are already there; going on would add them again at each menu update.
    if (scriptMenuState_ != 0) return;
    ui::InsertSeparator(menu, -1);
    menuSeparator_ = true;
    // Entry i keeps its place: its item has the id of "Options" + 2 + i (local index 3 + i).
    for (std::uint32_t i = 0; i < n; ++i) {
        // Empty entries are left out without moving the others up: with entry 1 empty, entry 2
        // still gets id + 4, which is local index 5, and OnCommand turns that back into 2.
        if (scriptMenu[i].empty()) continue;
        const std::int32_t itemId = id + 2 + static_cast<std::int32_t>(i);
        ui::InsertMenuItem(menu, -1, itemId, Title(scriptMenu[i]));
        // Kept so that a rebuild can remove exactly these items.
        menuIds_.push_back(itemId);
    }
    scriptMenuState_ = 1;
}

void VBSLauncherCommander::ServeExport() {
    if (!exportArea_) {
        exportWMF = ex::kExportNoArea;
        return;
    }
    // The picture is drawn into a metafile of its own in the process's private temporary folder,
    // then moved to the asked path; any failure answers 3 and leaves nothing behind.
    static std::atomic<unsigned> serial{0};
    // The process number and a counter make the name unique; the counter starts at 1, since
    // fetch_add returns the value before the addition.
    const std::string temp = os::JoinPath(
        os::TempFolder(), os::Format("qortmpmf-%u-%u.wmf", unsigned(::getpid()), serial.fetch_add(1) + 1));
    bool ok = false;
    {
        // The inner block destroys the drawing context before the file is moved.
        auto dc = ui::DC::forMetafile(temp, 1000, 600);
        if (dc) {
            // Window and viewport extents take effect only in a mode that allows scaling, so the
            // mode is set first. Equal extents map one logical unit to one device unit.
            dc->SetMapMode(ui::MM_ANISOTROPIC);
            dc->SetWindowOrg(0, 0);
            dc->SetWindowExt(1000, 600);
            dc->SetViewportExt(1000, 600);
            Rect r{0, 0, 1000, 600};
            ok = static_cast<IQorArea*>(exportArea_)->Paint(dc.get(), &r, 0x400) >= 0;
            // end() stands on the left so that it is called even when painting has failed.
            ok = dc->end() && ok;
        }
    }
    std::error_code ec;
    if (ok && !wmfPath.empty()) {
        const std::filesystem::path target(os::FindPath(wmfPath));
        // A bare file name has no folder to create. An error is not examined here: the move below
        // then fails and gives the answer.
        if (target.has_parent_path()) std::filesystem::create_directories(target.parent_path(), ec);
        // Another file system: copied whole, then the temporary file goes.
        ok = !os::RenameFile(temp, target.string()) || !os::CopyFile(temp, target.string());
    } else {
        ok = false;
    }
    // After a rename nothing is left under this name; after a copy or a failure this removes the
    // temporary file.
    os::RemoveFile(temp);
    exportWMF = ok ? ex::kExportDone : ex::kExportFailed;
}

} // namespace qor::vbs
