// The application object's life: start-up (single instance, kernel, plug-ins, language, the
// frame, the files of the command line), the message loop and its idle passes, exit and restart.
#include "veltrix_app.h"

#include <QApplication>
#include <QMainWindow>
#include <QMenuBar>
#include <QProcess>
#include <QSinglePointEvent>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <unistd.h>

#include "commands.h"
#include "crash_log.h"
#include "documents.h"
#include "exit_watchdog.h"
#include "help_window.h"
#include "localizer.h"
#include "qor/com/msgbox.h"
#include "qor/com/program_servers.h"
#include "qor/dataobject/data_services.h"
#include "qor/os/clock.h"
#include "qor/os/file.h"
#include "qor/os/paths.h"
#include "qor/os/resources.h"
#include "qor/os/save_folders.h"
#include "qor/ui/app.h"
#include "qor/ui/dialog.h"
#include "qor/ui/frame.h"
#include "qor/ui/message.h"
#include "recent_files.h"
#include "single_instance.h"
#include "veltrix_app_parts.h"
#include "zqccd/ccd_dialogs.h"
#include "zqmono/mono_dialogs.h"

namespace qor::app {

namespace ui = qor::ui;

namespace {
const char* kRecentFilesPath = "Software\\QorVeltrix\\QorVeltrix\\Recent File List";

// Every mouse message the program receives tells the kernel where the pointer is
// (STATUS_POINTER_POS), unless the help hover window is on: it takes the messages then.
class PointerWatch : public QObject {
public:
    PointerWatch(HostKernel& kernel, const std::unique_ptr<HelpHoverWindow>& help)
        : kernel_(kernel), help_(help) {}
    bool eventFilter(QObject*, QEvent* e) override {
        switch (e->type()) {
        case QEvent::MouseMove:
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::Wheel: {
            if (help_ && help_->exists()) break;
            const QPointF g = static_cast<QSinglePointEvent*>(e)->globalPosition();
            kernel_.SetPointerPosition(int(g.x()), int(g.y()));
            break;
        }
        default:
            break;
        }
        return false;
    }

private:
    HostKernel& kernel_;
    const std::unique_ptr<HelpHoverWindow>& help_;
};
} // namespace

// The button a box was answered with, as the operator read it.
static std::string AnswerName(int answer) {
    switch (answer) {
    case ui::IDOK:
        return "OK";
    case ui::IDCANCEL:
        return "Cancel";
    case ui::IDABORT:
        return "Abort";
    case ui::IDRETRY:
        return "Retry";
    case ui::IDIGNORE:
        return "Ignore";
    case ui::IDYES:
        return "Yes";
    case ui::IDNO:
        return "No";
    default:
        return "answer " + std::to_string(answer);
    }
}

// ---------------------------------------------------------------- the application

VeltrixApp::VeltrixApp(ui::UiApp& app, std::vector<std::string> args)
    : uiApp_(app), args_(std::move(args)), loc_(std::make_unique<UiLocalizer>()) {
    cmd_ = CommandLine::Parse(args_);
    folder_ = ui::UiApp::programFolder();
}

VeltrixApp::~VeltrixApp() {
    if (kernel_ || frame_) ExitInstance();
    ui::SetCommandRouter({});
}

std::string VeltrixApp::iniFile() const {
    return kernel_ ? kernel_->PluginRoot() + "QorVeltrix.ini" : std::string();
}

bool VeltrixApp::InitInstance() {
    // The data root (settings, logs, the lock file) must be writable: a start that cannot write
    // it says why and ends with a failure status.
    std::string why;
    if (!DataRootWritable(qor::os::DataRoot(), &why)) return RefuseStart(why);
    // Single instance.
    instance_ = std::make_unique<SingleInstance>("Veltrix", qor::os::DataRoot());
    if (!instance_->acquire()) {
        if (instance_->failed()) return RefuseStart(instance_->error());
        if (!cmd_.multi) {
            instance_->askRunningCopyToComeForward();
            instance_.reset();
            return false;
        }
        // "Multi": this copy runs beside the one that holds the lock.
    }
    instance_->onComeForward([this] {
        raised_ = true;
        if (frame_) {
            QMainWindow* w = frame_->window();
            if (w->isMinimized()) w->showNormal();
            w->show();
            w->raise();
            w->activateWindow();
        }
    });

    // Boxes of components and drivers (ComponentMessageBox) are the program's prompts. A box
    // raised on another thread is shown on the GUI thread: one with only an OK button is posted
    // (its answer is known, and the raising thread never waits on a GUI thread that may be
    // waiting on it); a question waits for the user's answer.
    previousComponentBoxes_ = qor::com::SetComponentMessageBoxHandler(
        [](const std::string& text, const std::string& caption, unsigned style) {
            if (ui::UiApp::isGuiThread()) return ui::PromptService::messageBox(nullptr, text, caption, style);
            if ((style & qor::com::MB_TYPEMASK) == qor::com::MB_OK) {
                ui::UiApp::postToGuiThread(
                    [text, caption, style] { ui::PromptService::messageBox(nullptr, text, caption, style); });
                return qor::com::IDOK;
            }
            int answer = qor::com::DefaultMessageBoxAnswer(style);
            ui::UiApp::runOnGuiThread(
                [&] { answer = ui::PromptService::messageBox(nullptr, text, caption, style); });
            return answer;
        });
    componentBoxesInstalled_ = true;

    // The kernel and the command line.
    kernel_ = std::make_unique<HostKernel>();
    // A thread that waits for the window thread (a prompt of the script thread, a device's box)
    // leaves the kernel lock meanwhile: the window thread needs it to go on serving.
    kernelWaitLock_ = ui::UiApp::leaveWhileWaiting(kernel_->Lock());
    kernel_->SetUi(this);
    data_ = std::make_unique<DataServices>(*kernel_);
    kernel_->SetDataServices(data_.get());
    std::uint32_t mode = kernel_->Mode();
    if (cmd_.debug) mode |= MODE_DEBUG;
    if (cmd_.service) mode |= MODE_SERVICE;
    if (cmd_.treatment) mode |= MODE_TREATMENT;
    kernel_->SetMode(mode);
    // The trace (Debug mode) records every box the user saw and its answer; a crash leaves its
    // signal and backtrace in the same file in every mode.
    // The kernel itself, not the owner's pointer: the boxes its objects show while it ends (the
    // audit trail's count of lost records) are recorded too, until it is gone.
    ui::PromptService::setObserver([kernel = kernel_.get()](const ui::Prompt& p) {
        if (p.kind != ui::Prompt::MessageBox) return;
        const std::string seen = p.caption + ": " + p.text + " -> " + AnswerName(p.answer);
        kernel->TraceLog("Message box", seen.c_str(), p.answer, 0);
    });
    // The run's log, in every mode, in the data root beside the logs of the last runs; a crash
    // appends its record there.
    const std::string runLog = StartRunLog(qor::os::DataRoot(), "QorVeltrix", 5);
    kernel_->SetRunLog(runLog);
    InstallCrashLog(runLog.empty() ? qor::os::NativePath("c:\\debug.txt") : runLog);
    kernel_->TraceLog("Start", folder_.c_str(), static_cast<std::int32_t>(mode), 0);
    if (cmd_.reduced >= 0) loc_->setReducedInterface(cmd_.reduced == 1);
    if (cmd_.mini) loc_->setHideTemplate(cmd_.hideTemplate);
    if (cmd_.multi) instance_->release();

    // Language.
    language_ = ReadLanguageSetting();
    if (language_ == 64) {
        const char* env = std::getenv("LC_ALL");
        if (!env || !*env) env = std::getenv("LC_MESSAGES");
        if (!env || !*env) env = std::getenv("LANG");
        language_ = LanguageFromSystem(env ? env : "");
    }
    std::string code = cmd_.lang;
    if (code.empty() && language_ != 0) code = LanguageCode(language_);
    loc_->setLanguageCode(code);

    // The program's COM servers (components and the automation control), registered as an
    // installation registers them, so that plug-ins and scripts create them by ProgID.
    qor::com::RegisterProgramServers();

    // The plug-ins.
    kernel_->InitApplication((folder_ + "/PlugIns").c_str(), "QorVeltrix", nullptr, nullptr, 2000);
    loc_->setPluginRoot(kernel_->PluginRoot());
    loc_->setModuleLister([this] {
        std::vector<qor::os::HMODULE> v;
        for (size_t i = 0; i < kernel_->ModuleCount(); ++i)
            if (auto m = kernel_->ModuleHandle(i)) v.push_back(m);
        return v;
    });
    ui::SetFrameworkTranslator([this](const std::string& t) { return loc_->TranslateApplication(t); });
    // The device components' Configure and Setup show their dialogs here.
    zqccd::InstallDialogs();
    zqmono::InstallDialogs();
    commands_ = std::make_unique<CommandTable>(*kernel_, *loc_);

    ui::SetCommandRouter(ui::CommandRouter{[this](int id) {
                                               // A button or key may come before the bars show
                                               // a state that changed (a log-in): a command its
                                               // commander disables now is not run.
                                               if (commands_->Disabled(id)) return true;
                                               if (Succeeded(kernel_->OnCommand(id, nullptr))) return true;
                                               return OnAppCommand(id);
                                           },
                                           [this](int id, ui::CmdUI& cmdUi) {
                                               CmdUiAdapter a(cmdUi);
                                               if (Succeeded(kernel_->OnUpdateCommand(id, &a))) return true;
                                               return OnAppUpdate(id, cmdUi);
                                           }});

    recent_ = std::make_unique<RecentFileList>(kRecentFilesPath, 4);
    recent_->Read();
    // A save cut short by a kill leaves its hidden temporary file in the folder it wrote to: the
    // data root, the folders of the last files and those the last pictures, metafiles and PDFs
    // were saved to are swept of those whose writer is gone.
    {
        std::vector<std::string> folders = {qor::os::DataRoot()};
        auto add = [&folders](const std::string& folder) {
            if (!folder.empty() && std::find(folders.begin(), folders.end(), folder) == folders.end())
                folders.push_back(folder);
        };
        for (const std::string& file : recent_->files())
            add(std::filesystem::path(file).parent_path().string());
        for (const std::string& folder : qor::os::RememberedSaveFolders())
            add(folder);
        for (const std::string& folder : folders)
            qor::os::RemoveLeftTemporaryFiles(folder);
    }

    kernel_->TraceLog("LoadFrame", nullptr, 0, 0);
    if (!CreateMainFrame()) return false;
    recent_->UpdateMenu(frame_->menuBar());
    kernel_->TraceLog("Register File", nullptr, 0, 0);
    kernel_->TraceLog("Show Window", nullptr, 0, 0);
    QMainWindow* w = frame_->window();
    w->resize(1024, 720);
    w->show();
    PlaceWindow(nullptr, w, 0, "MainWindow");
    if (w->isHidden()) w->show();

    pointerWatch_ = std::make_unique<PointerWatch>(*kernel_, help_);
    qApp->installEventFilter(pointerWatch_.get());
    uiApp_.setIdleHandler([this](long count) { return OnIdle(count); });
    // The files named on the command line, relative to the folder the program was started in.
    for (const std::string& file : cmd_.files) {
        std::error_code ec;
        const std::string path = std::filesystem::absolute(file, ec).lexically_normal().string();
        if (Failed(OpenDocumentFile(ec ? file : path)))
            ui::PromptService::messageBox(frame_->window(), OpenRefusal(ec ? file : path, false), "Veltrix",
                                          ui::MB_OK | ui::MB_ICONEXCLAMATION);
    }
    return true;
}

void VeltrixApp::CloseMainWindow() {
    if (frame_) frame_->window()->close();
}

bool DataRootWritable(const std::string& root, std::string* why) {
    std::error_code ec;
    std::filesystem::create_directories(root, ec);
    if (!std::filesystem::is_directory(root, ec)) {
        *why = "its data folder " + root + " cannot be made" + (ec ? ": " + ec.message() : std::string());
        return false;
    }
    const std::string probe = qor::os::CreateTempFile(".vw", root);
    if (probe.empty()) {
        *why = "its data folder " + root + " cannot be written: " + std::strerror(errno);
        return false;
    }
    qor::os::RemoveFile(probe);
    return true;
}

bool VeltrixApp::RefuseStart(const std::string& why) {
    startFailure_ = 2;
    const std::string text = "Veltrix cannot start: " + why + ".";
    std::fprintf(stderr, "%s\n", text.c_str());
    // On a display the operator reads it in a box (a headless run takes its answer at once).
    ui::PromptService::messageBox(nullptr, text, "Veltrix", ui::MB_OK | ui::MB_ICONERROR);
    return false;
}

int VeltrixApp::Run() {
    if (!InitInstance()) {
        ExitInstance();
        return startFailure_;
    }
    QObject::connect(qApp, &QApplication::lastWindowClosed, qApp, [this] { uiApp_.quit(0); });
    QObject::connect(frame_->window(), &QObject::destroyed, qApp, [this] { uiApp_.quit(0); });
    // The frame's close ends the loop even when other top-level windows exist.
    struct CloseWatch : QObject {
        ui::UiApp* app;
        bool eventFilter(QObject*, QEvent* e) override {
            if (e->type() == QEvent::Hide) app->quit(0);
            return false;
        }
    };
    auto* watch = new CloseWatch;
    watch->app = &uiApp_;
    frame_->window()->installEventFilter(watch);
    const int code = uiApp_.run();
    frame_->window()->removeEventFilter(watch);
    delete watch;
    const int exit = ExitInstance();
    return code ? code : exit;
}

int VeltrixApp::ExitInstance() {
    uiApp_.setIdleHandler(nullptr);
    if (pointerWatch_) qApp->removeEventFilter(pointerWatch_.get());
    pointerWatch_.reset();
    if (frame_ && !frameDestroyed_) {
        frameDestroyed_ = true;
        SaveReBar();
        PlaceWindow(nullptr, frame_->window(), 1, "MainWindow");
    }
    processDialog_.reset();
    help_.reset();
    if (docs_) docs_->CloseAll();
    if (commands_) commands_->forgetCommanders();
    kernelWaitLock_.reset();
    kernel_.reset(); // writes the ini files; arms the exit watchdog
    ui::PromptService::setObserver(nullptr);
    ExitWatchdog::Instance().Step("closing the documents and the main window");
    data_.reset();
    docs_.reset();
    commands_.reset();
    frame_.reset();
    ui::SetCommandRouter({});
    if (componentBoxesInstalled_) {
        qor::com::SetComponentMessageBoxHandler(previousComponentBoxes_);
        componentBoxesInstalled_ = false;
    }
    if (restart_) {
        ExitWatchdog::Instance().Step("starting the program again");
        const QString program = QString::fromStdString(qor::os::GetModuleFileName(nullptr));
        if (instance_) instance_->release();
        QProcess::startDetached(program, {});
    }
    instance_.reset();
    EndRunLog();
    ExitWatchdog::Instance().Disarm();
    return 0;
}

bool VeltrixApp::OnIdle(long) {
    std::int32_t more = 0, progress = 0;
    if (kernel_) kernel_->OnIdle(&more, &progress, 0, nullptr);
    if (!frame_) return more != 0;
    commands_->InsertModuleMenus(frame_->menuBar());
    frame_->setProgress(progress);
    RefreshBusy();
    const std::uint32_t changes = kernel_->ObjectChangeCounter();
    if (changes != seenChangeCounter_ && processDialog_ && processDialog_->window()) {
        seenChangeCounter_ = changes;
        processDialog_->UpdateData(false);
    }
    frame_->idleUpdate();
    if (docs_) {
        docs_->UpdateCaptions();
        UpdateFrameTitle();
    }
    FlushRecentFile();
    return more != 0;
}

// The frame's title names the active document. Also set as a document window becomes active: a
// box served in the idle pass that follows (a script's message) must not leave the frame's title
// naming the document before.
void VeltrixApp::UpdateFrameTitle() {
    if (!docs_ || !frame_) return;
    const Document* active = docs_->activeDocument();
    const std::string title = active && !active->title.empty() ? "Veltrix - " + active->title : "Veltrix";
    if (frame_->window()->windowTitle().toStdString() != title) frame_->setTitle(title);
}

void VeltrixApp::RefreshBusy() {
    std::int32_t busy = 0;
    kernel_->GetStatus(STATUS_BUSY, &busy, nullptr, nullptr);
    frame_->setBusyState(0, busy);
    frame_->setBusyState(1, busy);
    const std::uint32_t now = qor::os::GetTickCount();
    if (busy != lastBusy_ || qor::os::TickReached(now, nextBusyRefresh_)) {
        lastBusy_ = busy;
        nextBusyRefresh_ = now + 500;
        if (stopBar_) ui::EnableButton(stopBar_, 32812, (busy & 3) != 0);
    }
}

bool VeltrixApp::IsInputPending() {
    return ui::UiApp::inputWaiting();
}
bool VeltrixApp::DelayNextIdle(std::uint32_t ms) {
    // Only the loop's own pass can be put off, and only on the system clock: the loop's timer
    // runs in real time, while a rest on a test clock is a sleep of that clock (a pass run by
    // hand, or the loop on a test clock, sleeps as it did).
    if (!uiApp_.inLoopIdle() || !qor::os::UsingSystemClock()) return false;
    uiApp_.delayNextIdle(ms);
    return true;
}
bool VeltrixApp::IsMouseButtonPending() {
    return ui::UiApp::mouseButtonWaiting();
}
void VeltrixApp::PumpMessages() {
    ui::UiApp::pumpMessages();
}

bool VeltrixApp::RequestRestart() {
    restart_ = true;
    ui::UiApp::postToGuiThread([this] { CloseMainWindow(); });
    return true;
}

void VeltrixApp::StartExitWatchdog() {
    // Ends the process when the shut-down has not finished 5 seconds (real time) after it began,
    // whatever blocks it, with a line naming the step it waited for and a failure exit code.
    // Every ini file is written atomically, so ending here never leaves a half-written file. The
    // end of ExitInstance disarms it.
    ExitWatchdog::Instance().Arm();
}

void VeltrixApp::ExitStep(const char* step) {
    ExitWatchdog::Instance().Step(step ? step : "");
}

} // namespace qor::app
