#include "veltrix_app.h"

#include <qor/com/msgbox.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCursor>
#include <QDockWidget>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QMainWindow>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QProcess>
#include <QShortcut>
#include <QStatusBar>
#include <QStyle>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QWheelEvent>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <unistd.h>

#include "commands.h"
#include "crash_log.h"
#include "documents.h"
#include "exit_watchdog.h"
#include "help_window.h"
#include "layout.h"
#include "localizer.h"
#include "qor/dataobject/data_services.h"
#include "qor/dataobject/kinds.h"
#include "qor/os/clock.h"
#include "qor/os/paths.h"
#include "qor/os/registry.h"
#include "qor/os/resources.h"
#include "qor/os/text.h"
#include "qor/ui/app.h"
#include "qor/ui/command.h"
#include "qor/ui/dialog.h"
#include "qor/ui/frame.h"
#include "qor/ui/help.h"
#include "qor/ui/message.h"
#include "qor/ui/print.h"
#include "qor/ui/resources.h"
#include "qor/ui/window.h"
#include "recent_files.h"
#include "save_formats.h"
#include "single_instance.h"
#include "zqccd/ccd_dialogs.h"
#include "zqmono/mono_dialogs.h"

namespace qor::app {

namespace ui = qor::ui;

namespace {
const char* kRegistryPath = "Software\\QorVeltrix\\QorVeltrix\\Application";
const char* kRecentFilesPath = "Software\\QorVeltrix\\QorVeltrix\\Recent File List";

// Cmd-UI adapter: the plug-in interface over the UI layer's command-state object.
class CmdUiAdapter : public ICmdUi {
public:
    explicit CmdUiAdapter(ui::CmdUI& ui) : ui_(ui) {}
    void Enable(bool on) override { ui_.Enable(on); }
    void SetCheck(int state) override { ui_.SetCheck(state); }
    void SetText(const char* text) override { ui_.SetText(text ? text : ""); }
    std::int32_t GetId() const override { return ui_.GetId(); }
    std::int32_t GetIndex() const override { return ui_.GetIndex(); }
    MenuHandle GetMenu() const override { return ui_.GetMenu(); }
    WindowHandle GetControl() const override { return ui_.GetControl(); }

private:
    ui::CmdUI& ui_;
};

QIcon standardIcon(int id) {
    QStyle* st = QApplication::style();
    switch (id) {
    case 57635:
        return st->standardIcon(QStyle::SP_TrashIcon);
    case 57601:
        return st->standardIcon(QStyle::SP_DialogOpenButton);
    case 57603:
        return st->standardIcon(QStyle::SP_DialogSaveButton);
    case 57607:
        return st->standardIcon(QStyle::SP_FileDialogDetailedView);
    case 57669:
        return st->standardIcon(QStyle::SP_DialogHelpButton);
    case 32812:
        return st->standardIcon(QStyle::SP_BrowserStop);
    default:
        return QIcon();
    }
}

// The message for a document that cannot be opened; its "%1" is the path (a token, never a
// format). The second line tells that the file leaves the recent-file list.
std::string CannotOpenText(UiLocalizer& loc, const std::string& path, bool fromRecentList) {
    const auto s = qor::os::FindString(nullptr, 12350);
    std::string text = loc.TranslateApplication(s ? *s : std::string("Cannot open %1."));
    if (!fromRecentList) {
        const size_t lf = text.find('\n');
        if (lf != std::string::npos) text.resize(lf);
    }
    const size_t at = text.find("%1");
    if (at != std::string::npos) text.replace(at, 2, path);
    return text;
}

// A file prompt: answered by the prompt service (tests, headless runs) or, in an interactive
// run, by the file dialog. The chosen path lands in p.path; `text` lists the filters
// ("A (*.a);;B (*.b)"), and a save prompt's answer leaves the chosen one first.
int RunFilePrompt(ui::Prompt& p, QWidget* owner) {
    return ui::PromptService::run(p, [&]() -> int {
        QFileDialog dialog(owner, QString::fromStdString(p.caption));
        const bool save = p.kind == ui::Prompt::FileSave;
        dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
        dialog.setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
        if (!p.text.empty())
            dialog.setNameFilters(QString::fromStdString(p.text).split(QStringLiteral(";;")));
        if (!p.path.empty()) dialog.selectFile(QString::fromStdString(p.path));
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return ui::IDCANCEL;
        p.path = dialog.selectedFiles().front().toStdString();
        // A save prompt's answer names the filter chosen (the first of the list unless changed).
        if (save) p.text = dialog.selectedNameFilter().toStdString();
        return ui::IDOK;
    });
}

// A toolbar button under the pointer shows its command's prompt in the status bar; "Ready"
// comes back when the pointer leaves it.
class ToolPrompt : public QObject {
public:
    explicit ToolPrompt(std::function<void(int)> show) : show_(std::move(show)) {}
    bool eventFilter(QObject* o, QEvent* e) override {
        if (e->type() != QEvent::Enter && e->type() != QEvent::Leave) return false;
        auto* button = qobject_cast<QToolButton*>(o);
        const int id =
            button && button->defaultAction() ? button->defaultAction()->property("qorId").toInt() : 0;
        show(e->type() == QEvent::Enter ? id : 0);
        return false;
    }

private:
    void show(int id) const { show_(id); }
    std::function<void(int)> show_;
};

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

// ---------------------------------------------------------------- command line, language

namespace {
// "-Embedding", "/Automation"...: the framework's own switches. Any other argument that begins
// with '-' is a switch too; one that begins with '/' is an absolute path.
bool IsFrameworkSwitch(const std::string& a) {
    if (a[0] == '-') return true;
    if (a[0] != '/') return false;
    for (const char* s :
         {"Embedding", "Automation", "dde", "p", "pt", "Regserver", "Unregserver", "Unregister"})
        if (qor::os::IEquals(std::string_view(a).substr(1), s)) return true;
    return false;
}
} // namespace

CommandLine CommandLine::Parse(const std::vector<std::string>& args) {
    CommandLine c;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (qor::os::IEquals(a, "Debug")) {
            c.debug = true;
        } else if (qor::os::IEquals(a, "Service")) {
            c.service = true;
            c.reduced = 0;
        } else if (qor::os::IEquals(a, "Treatment")) {
            c.treatment = true;
        } else if (qor::os::IEquals(a, "Multi")) {
            c.multi = true;
        } else if (qor::os::IEquals(a, "Lang")) {
            if (i + 1 < args.size()) c.lang = args[++i];
        } else if (qor::os::IStartsWith(a, "Mini")) {
            c.mini = true;
            c.reduced = 1;
            if (a.size() > 4) c.hideTemplate = true;
        } else if (!args[i].empty() && !IsFrameworkSwitch(args[i])) {
            c.files.push_back(args[i]);
        }
    }
    return c;
}

int LanguageFromSystem(const std::string& locale) {
    // The system's abbreviated language name, as the classic system gives it: French "FRA",
    // German "DEU", Japanese "JPN", Chinese "CHS"; its first two characters are compared.
    const std::string lang = locale.substr(0, locale.find_first_of("_.@"));
    std::string abbrev;
    if (qor::os::IEquals(lang, "fr"))
        abbrev = "FR";
    else if (qor::os::IEquals(lang, "de"))
        abbrev = "DE";
    else if (qor::os::IEquals(lang, "ja"))
        abbrev = "JP";
    else if (qor::os::IEquals(lang, "zh"))
        abbrev = "CH";
    const char* codes[] = {"FR", "GE", "JP", "CN"};
    for (int i = 0; i < 4; ++i)
        if (abbrev == codes[i]) return i + 1;
    return 0;
}

const char* LanguageCode(int index) {
    static const char* codes[] = {"", "FR", "GE", "JP", "CN"};
    return index >= 0 && index <= 4 ? codes[index] : "";
}

int ReadLanguageSetting() {
    const auto v = qor::os::reg::GetValue(qor::os::reg::Hive::CurrentUser, kRegistryPath, "Language");
    if (!v) return 64;
    const auto d = v->AsDword();
    return d ? int(*d) : 64;
}

void WriteLanguageSetting(int index) {
    qor::os::reg::CreateKey(qor::os::reg::Hive::CurrentUser, kRegistryPath);
    qor::os::reg::SetValue(qor::os::reg::Hive::CurrentUser, kRegistryPath, "Language",
                           qor::os::reg::Value::Dword(std::uint32_t(index)));
}

std::string FormatVersion(const std::string& format, int major, int minor, int revision) {
    // The text may come from a language file: it is filled only when its placeholders are
    // exactly "%i", "%02i", "%02i"; otherwise the built-in text is used.
    static const std::string builtIn = "Veltrix Version %i.%02i.%02i";
    auto fill = [&](const std::string& f, bool& ok) {
        std::string out;
        const int values[3] = {major, minor, revision};
        int n = 0;
        ok = true;
        for (size_t i = 0; i < f.size(); ++i) {
            if (f[i] != '%') {
                out += f[i];
                continue;
            }
            if (f.compare(i, 2, "%%") == 0) {
                out += '%';
                ++i;
            } else if (f.compare(i, 2, "%i") == 0 && n == 0) {
                out += std::to_string(values[n++]);
                i += 1;
            } else if (f.compare(i, 4, "%02i") == 0 && n >= 1 && n <= 2) {
                char buf[16];
                std::snprintf(buf, sizeof buf, "%02d", values[n++]);
                out += buf;
                i += 3;
            } else {
                ok = false;
                return std::string();
            }
        }
        if (n != 3) ok = false;
        return out;
    };
    bool ok = false;
    std::string s = fill(format, ok);
    if (ok) return s;
    return fill(builtIn, ok);
}

std::string ModuleVersionText(std::uint32_t ms, std::uint32_t ls) {
    int major = int(ms >> 16);
    if (major <= 5) major = 5;
    char buf[32];
    std::snprintf(buf, sizeof buf, "%i.%02i.%02i", major, int(ms & 0xFF), int(ls));
    return buf;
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
    // Single instance.
    instance_ = std::make_unique<SingleInstance>("Veltrix", qor::os::DataRoot());
    if (!instance_->acquire()) {
        instance_->askRunningCopyToComeForward();
        instance_.reset();
        return false;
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
    ui::PromptService::setObserver([this](const ui::Prompt& p) {
        if (!kernel_ || p.kind != ui::Prompt::MessageBox) return;
        const std::string seen = p.caption + ": " + p.text;
        kernel_->TraceLog("Message box", seen.c_str(), p.answer, 0);
    });
    InstallCrashLog(qor::os::NativePath("c:\\debug.txt"));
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
            ui::PromptService::messageBox(frame_->window(), CannotOpenText(*loc_, ec ? file : path, false),
                                          "Veltrix", ui::MB_OK | ui::MB_ICONEXCLAMATION);
    }
    return true;
}

std::string VeltrixApp::CommandText(int id, int part) {
    std::string text;
    if (id >= kFirstCommand && id <= kLastTextCommand && Succeeded(GetCommandString(id, &text, part)))
        return part == 1 ? QString::fromStdString(text).left(79).toStdString() : text;
    const auto s = qor::os::FindString(nullptr, uint32_t(id));
    if (!s) return {};
    const std::string t = loc_->TranslateApplication(*s);
    const size_t lf = t.find('\n');
    if (part == 0) return lf == std::string::npos ? t : t.substr(0, lf);
    return lf == std::string::npos ? std::string()
                                   : QString::fromStdString(t.substr(lf + 1)).left(79).toStdString();
}

bool VeltrixApp::CreateMainFrame() {
    frame_ = std::make_unique<ui::MainFrame>();
    kernel_->TraceLog("Start OnCreate", nullptr, 0, 0);
    frame_->setTitle("Veltrix");
    if (const auto* menu = qor::os::LoadMenu(nullptr, 128u)) frame_->loadMenu(*menu);
    ui::FrameHooks hooks;
    hooks.commandText = [this](int id, int part) { return CommandText(id, part); };
    hooks.barMenu = [this](qor::os::POINT p) { ShowBarMenu(p.x, p.y); };
    hooks.canClose = [this] {
        if (!docs_) return true;
        for (Document* d : docs_->documents())
            if (Failed(docs_->Manage(d, 3, nullptr, nullptr))) return false;
        return true;
    };
    hooks.onClose = [this] { SaveControlBars(); };
    hooks.onChildActivated = [this](QWidget*) {
        if (docs_ && frame_) docs_->OnActivated(frame_->activeChild());
    };
    hooks.onDropFiles = [this](const std::vector<std::string>& files) {
        for (const std::string& file : files)
            if (Failed(OpenDocumentFile(file)))
                ui::PromptService::messageBox(frame_->window(), CannotOpenText(*loc_, file, false), "Veltrix",
                                              ui::MB_OK | ui::MB_ICONEXCLAMATION);
    };
    hooks.onChildNonClientClick = [this](QMdiSubWindow* child) {
        if (docs_) docs_->OnNonClientClick(child);
    };
    frame_->setHooks(hooks);

    kernel_->TraceLog("Create Bars", nullptr, 0, 0);
    struct BarDef {
        int id;
        ui::DockSide side;
        const char* key;
        int direction;
    } bars[] = {{174, ui::DockSide::Bottom, "BottomControlBar", 0},
                {175, ui::DockSide::Left, "LeftControlBar", 1},
                {176, ui::DockSide::Right, "DataPaneBar", 1},
                {177, ui::DockSide::Left, "ToolPaneBar", 1}};
    for (const auto& b : bars) {
        QWidget* content = frame_->createDockingBar(b.id, b.side, b.key);
        std::int32_t size[2] = {0, 0};
        const std::int32_t n = kernel_->CreateWidgets(content, b.key, 1, 0, size, b.direction, 0, nullptr, 0);
        frame_->setBarFixedSize(b.id, size[0], size[1]);
        if (n == 0) frame_->showBar(b.id, false);
    }
    kernel_->TraceLog("Create Status", nullptr, 0, 0);
    for (int id : {37001, 37002, 37003})
        frame_->addIndicator(id, "0000000000");
    const std::int32_t block[6] = {0, 0, 0, 0, 0, 0};
    std::int32_t size[2] = {0, 0};
    kernel_->CreateWidgets(frame_->statusWidgetHost(), "StatusBar", 1, 0, size, 0, 0, block, 0);
    if (size[0] > 4) frame_->statusWidgetHost()->setFixedWidth(size[0] - 4);
    ArrangeStatusPane();

    // Floating bars.
    const std::vector<std::uint32_t> stored = readArray("ControlBar");
    size_t slot = 0;
    for (int id : frame_->dockingBarIds()) {
        if (stored.size() < 4 * slot + 3) break;
        if (stored[4 * slot])
            frame_->floatBar(id, qor::os::POINT{int(stored[4 * slot + 1]), int(stored[4 * slot + 2])});
        ++slot;
    }
    kernel_->TraceLog("Create Menu", nullptr, 0, 0);
    BuildReBar();
    commands_->InsertModuleMenus(frame_->menuBar());
    // Ctrl+letters by one rule (docs/ui.md): a plug-in's claim first, then the frame's own items
    // (Ctrl+O, Ctrl+S, Ctrl+P, Edit's Ctrl+Z and Ctrl+Y).
    for (const auto& [keys, id] : commands_->BindAccelerators(frame_->menuBar()))
        frame_->addAccelerator(keys, id);
    // Esc in the main window stops what runs (a real-time display, a map, a move), as the Stop
    // button does; dialogs keep their own Esc.
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), frame_->window());
    escape->setContext(Qt::WindowShortcut);
    QObject::connect(escape, &QShortcut::activated, escape, [] { ui::SendCommand(32812); });
    frame_->addAccelerator("F1", 57670);
    frame_->addAccelerator("Shift+F1", 57669);
    docs_ = std::make_unique<Documents>(*kernel_, *frame_, *loc_);
    help_ = std::make_unique<HelpHoverWindow>(frame_->window());
    kernel_->TraceLog("Finish OnCreate", nullptr, 0, 0);
    return true;
}

void VeltrixApp::ArrangeStatusPane() {
    // At the right of the message pane, 3 pixels apart: the widget host, the status animation,
    // the pause button and the progress bar.
    QStatusBar* sb = frame_->window()->statusBar();
    QWidget* widgets[] = {frame_->statusWidgetHost(), ui::GetDlgItem(sb, 32816), ui::GetDlgItem(sb, 32814),
                          ui::GetDlgItem(sb, 101)};
    for (QWidget* w : widgets)
        if (!w) return;
    auto* pane = new QWidget;
    auto* row = new QHBoxLayout(pane);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(3);
    // Removing a widget from the status bar may hide the one after it: the others keep the
    // visibility they had.
    std::vector<QWidget*> shown;
    for (QWidget* w : sb->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (!w->isHidden()) shown.push_back(w);
    for (QWidget* w : widgets) {
        sb->removeWidget(w);
        row->addWidget(w);
        w->show();
    }
    sb->addWidget(pane);
    for (QWidget* w : shown)
        if (w->parentWidget() == sb) w->show();
}

std::vector<std::uint32_t> VeltrixApp::readArray(const char* name) {
    std::vector<std::uint32_t> v;
    if (kernel_) kernel_->ReadIni(nullptr, name, &v, PARAM_UINT32 | PARAM_ARRAY, 1, nullptr, nullptr);
    return v;
}

void VeltrixApp::writeArray(const char* name, std::vector<std::uint32_t> values) {
    if (kernel_) kernel_->WriteIni(nullptr, name, &values, PARAM_UINT32 | PARAM_ARRAY, 1, nullptr, nullptr);
}

void VeltrixApp::BuildReBar() {
    const bool rebuild = !frame_->bands().empty();
    if (rebuild) {
        SaveReBar();
    } else {
        std::uint32_t m = 0;
        if (Succeeded(kernel_->ReadIni(nullptr, "ReBarsMode", &m, PARAM_UINT32, 1, nullptr, nullptr)))
            rebarMode_ = m;
    }
    frame_->removeAllBands();
    const int px = rebarMode_ ? 24 : 16;
    frame_->setIconSize(px);
    std::vector<QToolBar*> bars;
    for (int s = 0; s < 8; ++s) {
        auto* bar = new QToolBar;
        bar->setIconSize(QSize(px, px));
        std::vector<int> ids;
        if (s < 2) {
            ids = rebarMode_ ? std::vector<int>{57635, 0, 57601, 0, 57603, 0, 57607, 0, 57669}
                             : std::vector<int>{57635, 0, 57601, 57603, 0, 57607, 0, 57669};
        } else {
            ids = {32812};
        }
        for (int id : ids) {
            if (id == 0) {
                ui::AddToolSeparator(bar);
                continue;
            }
            QAction* a = ui::AddToolButton(bar, id, nullptr, {});
            a->setIcon(standardIcon(id));
        }
        bars.push_back(bar);
    }
    stopBar_ = bars[7];
    commands_->setIconSize(rebarMode_ ? 2 : 0);
    commands_->BuildToolBars(bars[2], bars[3], bars[4], !rebuild);
    // Trimming: slot 0 keeps Delete data, slot 1 the file and print buttons, module bars lose
    // their Stop placeholder or go when they got no buttons, slot 7 is the Stop bar.
    while (ui::GetButtonCount(bars[0]) > 1)
        ui::DeleteButton(bars[0], 1);
    ui::DeleteButton(bars[1], 0);
    if (ui::GetButtonCount(bars[1]) > 0 && ui::GetButtonID(bars[1], 0) == 0) ui::DeleteButton(bars[1], 0);
    int bandId = 0;
    for (int s = 0; s < 8; ++s) {
        QToolBar* bar = bars[s];
        if (s >= 2 && s <= 6) {
            if (ui::GetButtonCount(bar) < 2) {
                delete bar;
                continue;
            }
            ui::DeleteButton(bar, 0);
            if (ui::GetButtonCount(bar) > 0 && ui::GetButtonID(bar, 0) == 0) ui::DeleteButton(bar, 0);
        }
        // A click on a toolbar takes the keyboard focus, so that an edit in a bar hands over
        // its value before the command runs.
        bar->setFocusPolicy(Qt::ClickFocus);
        if (!toolPrompt_) {
            toolPrompt_ = std::make_unique<ToolPrompt>([this](int id) {
                const std::string prompt = id && frame_ ? CommandText(id, 0) : std::string();
                if (frame_) frame_->setMessageText(prompt.empty() ? "Ready" : prompt);
            });
        }
        for (QToolButton* b : bar->findChildren<QToolButton*>()) {
            b->setFocusPolicy(Qt::ClickFocus);
            b->installEventFilter(toolPrompt_.get());
        }
        frame_->addBand(bandId++, bar);
    }
    bandBars_ = frame_->bands();
    frame_->applyBandLayout(readArray("ReBars"));
    if (rebuild) {
        std::uint32_t m = rebarMode_;
        kernel_->WriteIni(nullptr, "ReBarsMode", &m, PARAM_UINT32, 1, nullptr, nullptr);
    }
}

void VeltrixApp::SaveReBar() {
    if (frame_) writeArray("ReBars", frame_->saveBandLayout());
}

void VeltrixApp::SaveControlBars() {
    if (!frame_) return;
    std::vector<std::uint32_t> v;
    for (int id : frame_->dockingBarIds()) {
        const qor::os::POINT p = frame_->barScreenPos(id);
        v.push_back(frame_->isBarFloating(id) ? 1u : 0u);
        v.push_back(std::uint32_t(p.x));
        v.push_back(std::uint32_t(p.y));
        v.push_back(0);
    }
    writeArray("ControlBar", v);
}

void VeltrixApp::CloseMainWindow() {
    if (frame_) frame_->window()->close();
}

int VeltrixApp::Run() {
    if (!InitInstance()) {
        ExitInstance();
        return 0;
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
    ui::PromptService::setObserver(nullptr);
    kernel_.reset(); // writes the ini files; arms the exit watchdog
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
        // The frame's title names the active document.
        const Document* active = docs_->activeDocument();
        const std::string title = active && !active->title.empty() ? "Veltrix - " + active->title : "Veltrix";
        if (frame_->window()->windowTitle().toStdString() != title) frame_->setTitle(title);
    }
    FlushRecentFile();
    return more != 0;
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

// ---------------------------------------------------------------- the program's commands

bool VeltrixApp::OnAppCommand(int id) {
    switch (id) {
    case 32812:
        kernel_->ControlProcess(nullptr, 0);
        return true;
    case 32814:
    case 32815:
        kernel_->ControlProcess(nullptr, 1);
        return true;
    case 32821:
    case 32822: {
        const std::uint32_t mode = id == 32822 ? 1 : 0;
        if (mode != rebarMode_) {
            rebarMode_ = mode;
            BuildReBar();
        }
        return true;
    }
    case 32826:
    case 32827:
    case 32828: {
        const int bar = id == 32826 ? 175 : id == 32827 ? 176 : 174;
        frame_->showBar(bar, !frame_->isBarVisible(bar));
        return true;
    }
    case 32837:
        ShowProcessList();
        return true;
    case 57664:
        ShowAbout();
        return true;
    case 57665:
        CloseMainWindow();
        return true;
    case 57650:
        static_cast<QMdiArea*>(frame_->mdiArea())->cascadeSubWindows();
        return true;
    case 57653:
        if (docs_) docs_->SplitActive();
        return true;
    case 57601: {
        ui::Prompt p;
        p.kind = ui::Prompt::FileOpen;
        p.caption = "Open";
        p.text = OpenFilters();
        if (RunFilePrompt(p, frame_ ? frame_->window() : nullptr) == ui::IDOK && !p.path.empty()) {
            if (Failed(OpenDocumentFile(p.path))) {
                ui::PromptService::messageBox(frame_->window(), CannotOpenText(*loc_, p.path, false),
                                              "Veltrix", ui::MB_OK | ui::MB_ICONEXCLAMATION);
            }
        }
        return true;
    }
    case 57603:
    case 57604:
        SaveActiveDocument(id == 57604);
        return true;
    case 57607:
    case 57608:
        PrintActiveView(false);
        return true;
    case 57609:
        PrintActiveView(true);
        return true;
    case 57667:
    case 57671:
        WinHelp(0, ui::HELP_FINDER);
        return true;
    case 57669:
        OnContextHelp();
        return true;
    case 57670: {
        // F1 in another window (a plug-in's dialog): the window with the focus asks first.
        QWidget* focus = QApplication::focusWidget();
        if (focus && frame_ && focus->window() != frame_->window()) {
            const QPoint p = QCursor::pos();
            ui::HelpInfo info;
            info.ctrlId = ui::GetDlgCtrlID(focus);
            info.item = focus;
            info.mousePos = qor::os::POINT{p.x(), p.y()};
            if (ui::SendHelp(focus, info)) return true;
        }
        WinHelp(ui::HID_BASE_RESOURCE + 128, ui::HELP_CONTEXT);
        return true;
    }
    case 57651:
    case 57652:
        static_cast<QMdiArea*>(frame_->mdiArea())->tileSubWindows();
        return true;
    default:
        break;
    }
    if (id >= kFirstRecentFile && id <= kLastRecentFile) {
        OpenRecentFile(id - kFirstRecentFile);
        return true;
    }
    if (id >= 32832 && id <= 32836) {
        language_ = id - 32832;
        WriteLanguageSetting(language_);
        bool agreed = true;
        if (docs_)
            for (Document* d : docs_->documents())
                if (Failed(docs_->Manage(d, 3, nullptr, nullptr))) agreed = false;
        if (agreed) {
            restart_ = true;
            kernel_->SetWriteParameters(false);
            CloseMainWindow();
        }
        return true;
    }
    return false;
}

bool VeltrixApp::OnAppUpdate(int id, ui::CmdUI& cmdUi) {
    if (id >= 32812 && id <= 32816) {
        std::int32_t busy = 0;
        kernel_->GetStatus(STATUS_BUSY, &busy, nullptr, nullptr);
        cmdUi.Enable((busy & 0x83) != 0);
        return true;
    }
    if (id >= 32832 && id <= 32836) {
        cmdUi.Enable(true);
        cmdUi.SetCheck(id - 32832 == language_ ? 1 : 0);
        return true;
    }
    if (id == 32821 || id == 32822) {
        cmdUi.SetCheck((id == 32822) == (rebarMode_ == 1) ? 1 : 0);
        return true;
    }
    if (id >= 32826 && id <= 32828) {
        const int bar = id == 32826 ? 175 : id == 32827 ? 176 : 174;
        cmdUi.SetCheck(frame_->isBarVisible(bar) ? 1 : 0);
        return true;
    }
    if (id >= kFirstRecentFile && id <= kLastRecentFile) {
        cmdUi.Enable(recent_ && id - kFirstRecentFile < int(recent_->files().size()));
        return true;
    }
    if (id == 57603 || id == 57604 || id == 57607 || id == 57608 || id == 57609 || id == 57653) {
        cmdUi.Enable(docs_ && docs_->activeDocument());
        return true;
    }
    return false;
}

void VeltrixApp::ShowBarMenu(int x, int y) {
    const auto* res = qor::os::LoadMenu(nullptr, 165u);
    if (!res || !frame_) return;
    std::unique_ptr<QMenu> menu(ui::LoadPopupMenu(*res));
    ui::CheckMenuItem(menu.get(), rebarMode_ ? 32822 : 32821, true);
    ui::CheckMenuItem(menu.get(), 32826, frame_->isBarVisible(175));
    ui::CheckMenuItem(menu.get(), 32827, frame_->isBarVisible(176));
    ui::CheckMenuItem(menu.get(), 32828, frame_->isBarVisible(174));
    if (!(kernel_->Mode() & MODE_DEBUG)) ui::RemoveMenuItemById(menu.get(), 32837);
    loc_->TranslateMenu(menu.get(), "BarMenu");
    ui::TrackPopupMenu(menu.get(), qor::os::POINT{x, y}, frame_->window());
}

namespace {
class AboutDialog : public ui::Dialog {
public:
    AboutDialog(VeltrixApp& app, QWidget* parent) : ui::Dialog(nullptr, 100u, parent), app_(app) {}
    bool OnInitDialog() override {
        if (auto* list = qobject_cast<QTreeWidget*>(GetDlgItem(1005))) {
            list->setColumnCount(2);
            list->setHeaderLabels({QStringLiteral("Module"), QStringLiteral("Version")});
            list->setSelectionBehavior(QAbstractItemView::SelectRows);
            // Each column half the list's client width less 8.
            const int w = list->contentsRect().width() / 2 - 8;
            list->setColumnWidth(0, w);
            list->setColumnWidth(1, w);
            const QBrush highlight = list->palette().brush(QPalette::Highlight);
            const QBrush highlightText = list->palette().brush(QPalette::HighlightedText);
            HostKernel* k = app_.kernel();
            for (size_t i = 0; k && i < k->ModuleCount(); ++i) {
                const auto* v = qor::os::GetVersionInfo(k->ModuleHandle(i));
                if (!v) continue;
                std::string file = k->ModulePath(i);
                file = file.substr(file.find_last_of("\\/") + 1);
                if (file.size() > 3) file = file.substr(3);
                const auto ms = v->FileVersionMS(), ls = v->FileVersionLS();
                auto* item = new QTreeWidgetItem(
                    {QString::fromStdString(file), QString::fromStdString(ModuleVersionText(ms, ls))});
                const int major = std::max(5, int(ms >> 16));
                const int minor = int(ms & 0xFF);
                // A module newer than 9.10.25 stands out (drawn highlighted, whatever the focus).
                if (major > 9 || (major == 9 && (minor > 10 || (minor == 10 && ls > 25u)))) {
                    for (int column = 0; column < 2; ++column) {
                        item->setBackground(column, highlight);
                        item->setForeground(column, highlightText);
                    }
                }
                list->addTopLevelItem(item);
            }
        }
        int minor = 58, revision = 25;
        std::ifstream f(app_.kernel() ? app_.kernel()->RootFolder() + "/PlugIns/qorver.txt" : std::string());
        int a = 0, b = 0, c = 0;
        char dot1 = 0, dot2 = 0;
        if (f && (f >> a >> dot1 >> b >> dot2 >> c) && dot1 == '.' && dot2 == '.' && b >= 58) {
            minor = b;
            revision = c;
        }
        if (QWidget* label = GetDlgItem(1008))
            ui::SetWindowText(label, FormatVersion(ui::GetWindowText(label), 5, minor, revision));
        return true;
    }

private:
    VeltrixApp& app_;
};

class ProcessDialog : public ui::Dialog {
public:
    ProcessDialog(VeltrixApp& app, QWidget* parent) : ui::Dialog(nullptr, 109u, parent), app_(app) {}
    void DoDataExchange(ui::DataExchange& dx) override {
        if (dx.saving()) return;
        QWidget* list = GetDlgItem(1011);
        HostKernel* k = app_.kernel();
        if (!list || !k) return;
        ui::ResetContent(list);
        for (const std::string& entry : k->FillProcessList())
            ui::AddItem(list, entry);
    }

private:
    VeltrixApp& app_;
};
} // namespace

void VeltrixApp::ShowAbout() {
    AboutDialog dlg(*this, frame_ ? frame_->window() : nullptr);
    dlg.DoModal();
}

void VeltrixApp::ShowProcessList() {
    if (!processDialog_) {
        processDialog_ = std::make_unique<ProcessDialog>(*this, frame_ ? frame_->window() : nullptr);
        processDialog_->Create(true);
        processDialog_->UpdateData(false); // filled at once, not at the next change of the objects
    } else {
        processDialog_->UpdateData(false);
        if (processDialog_->window()) processDialog_->window()->show();
    }
}

// ---------------------------------------------------------------- IKernelUi

int VeltrixApp::MessageBox(const char* text, const char* title, int buttons, bool taskModal) {
    const unsigned type = (buttons == BUTTONS_OK_CANCEL ? unsigned(ui::MB_OKCANCEL) : unsigned(ui::MB_OK)) |
                          (taskModal ? unsigned(ui::MB_TASKMODAL) : 0u);
    QWidget* owner = (!taskModal && frame_) ? frame_->window() : nullptr;
    int r = 0;
    ui::UiApp::runOnGuiThread(
        [&] { r = ui::PromptService::messageBox(owner, text ? text : "", title ? title : "", type); });
    return r == ui::IDOK ? 1 : 2;
}

bool VeltrixApp::HasMainFrame() {
    return frame_ != nullptr && !frameDestroyed_;
}
void VeltrixApp::SetMessageText(const char* text) {
    if (frame_) frame_->setMessageText(text ? text : "");
}
void VeltrixApp::SetPaneText(int pane, const char* text) {
    if (frame_) frame_->setPaneText(37001 + pane - 1, text ? text : "");
}
void VeltrixApp::SetProgress(int value) {
    if (frame_) frame_->setProgress(value);
}
void VeltrixApp::EnableStopButton() {
    if (stopBar_) ui::EnableButton(stopBar_, 32812, true);
}
void VeltrixApp::SetBusyAnimation(int state) {
    if (frame_) frame_->setBusyState(0, state);
}
void VeltrixApp::UpdateMainCaption() {
    if (docs_) docs_->UpdateCaptions();
}
void VeltrixApp::FlushRecentFile() {
    if (!commands_) return;
    const std::string file = commands_->takeRecentFile();
    if (!file.empty()) AddToRecentFileList(file);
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

HResult VeltrixApp::OpenNewDocument(IQorObject*) {
    return docs_ ? docs_->OpenNew() : kFail;
}
HResult VeltrixApp::ManageViewArea(void* document, std::int32_t mode, os::Archive* archive,
                                   IQorObject** area) {
    return docs_ ? docs_->Manage(document, mode, archive, area) : kFail;
}
HResult VeltrixApp::SaveObjectDocument(const char* path, IQorObject** objects, std::int32_t count) {
    if (!docs_ || !objects || count <= 0) return kFail;
    std::string target = path ? path : "";
    if (target.empty()) {
        ui::Prompt p;
        p.kind = ui::Prompt::FileSave;
        p.caption = "Save As";
        if (RunFilePrompt(p, frame_ ? frame_->window() : nullptr) != ui::IDOK || p.path.empty()) return kFail;
        target = p.path;
    }
    const std::string native = qor::os::NativePath(target);
    const HResult r = docs_->SaveDocumentOf(native, objects, count);
    if (Succeeded(r)) AddToRecentFileList(native);
    return r;
}

HResult VeltrixApp::OpenDocumentFile(const std::string& path) {
    // A commander may take the file first (command 57631 with the name).
    const char* text = path.c_str();
    if (Succeeded(kernel_->OnCommand(57631, &text))) return kOk;
    if (!docs_) return kFail;
    const std::string native = qor::os::NativePath(path);
    const HResult r = docs_->OpenFile(native);
    if (Succeeded(r)) AddToRecentFileList(native);
    return r;
}

std::string VeltrixApp::OpenFilters() {
    // Every file first; then the read descriptions of the file filters ("Grams (*.spc)").
    std::string filters = "All files (*)";
    const char* value = nullptr;
    for (std::int32_t i = 0; kernel_; ++i) {
        IQorObject* object = nullptr;
        if (Failed(kernel_->GetRegistration("FileManager", &value, i, nullptr, &object, nullptr, nullptr,
                                            nullptr)))
            break;
        const char* open = nullptr;
        if (!object ||
            Failed(static_cast<IQorFileFilter*>(object)->GetFilterInfo(&open, nullptr, nullptr, nullptr, 0, 0,
                                                                       0)) ||
            !open)
            continue;
        const std::string_view text(open);
        filters += ";;" + std::string(text.substr(0, text.find('|')));
    }
    return filters;
}

void VeltrixApp::AddToRecentFileList(const std::string& path) {
    if (!recent_ || path.empty()) return;
    recent_->Add(path);
    recent_->Write();
    if (frame_) recent_->UpdateMenu(frame_->menuBar());
}

HResult VeltrixApp::OpenRecentFile(int index) {
    if (!recent_ || index < 0 || index >= int(recent_->files().size())) return kFail;
    const std::string path = recent_->files()[size_t(index)];
    const HResult r = OpenDocumentFile(path);
    if (Succeeded(r)) return r;
    // The file is gone or unreadable: say so, and it leaves the list.
    ui::PromptService::messageBox(frame_ ? frame_->window() : nullptr, CannotOpenText(*loc_, path, true),
                                  "Veltrix", ui::MB_OK | ui::MB_ICONEXCLAMATION);
    const auto& files = recent_->files();
    const auto it = std::find(files.begin(), files.end(), path);
    if (it != files.end()) recent_->Remove(int(it - files.begin()));
    recent_->Write();
    if (frame_) recent_->UpdateMenu(frame_->menuBar());
    return r;
}

void VeltrixApp::ShowHelpTopic(const std::string* topic) {
    IQorObject* help = nullptr;
    if (kernel_ && Succeeded(kernel_->FindObject("Commander.Help", nullptr, &help, nullptr, nullptr)) &&
        help) {
        const char* text = topic ? topic->c_str() : nullptr;
        static_cast<IQorCommander*>(help)->OnCommand(0, topic ? &text : nullptr);
        return;
    }
    const std::string text = qor::os::FindString(nullptr, 12351).value_or("No help is available.");
    ui::PromptService::messageBox(frame_ ? frame_->window() : nullptr, loc_->TranslateApplication(text),
                                  "Veltrix", ui::MB_OK | ui::MB_ICONINFORMATION);
}

void VeltrixApp::WinHelp(std::uint32_t data, int command, QWidget* under, int x, int y) {
    if (command == ui::HELP_FINDER) {
        ShowHelpTopic(nullptr);
        return;
    }
    if (command != ui::HELP_CONTEXT) return;
    std::string text;
    if (data >= ui::HID_BASE_COMMAND && data < ui::HID_BASE_RESOURCE &&
        Failed(GetCommandString(std::int32_t(data - ui::HID_BASE_COMMAND), &text, 2)))
        text.clear();
    if (!helpGuard_ && text.empty()) {
        if (!under) {
            const QPoint p = QCursor::pos();
            x = p.x();
            y = p.y();
            under = QApplication::widgetAt(p);
            if (!under) under = QApplication::focusWidget();
        }
        if (under) {
            QWidget* target = under->parentWidget();
            if (!target || (frame_ && target == frame_->window())) target = under;
            ui::HelpInfo info;
            info.contextType = ui::HELPINFO_WINDOW;
            info.ctrlId = ui::GetDlgCtrlID(target);
            info.item = under;
            info.mousePos = qor::os::POINT{x, y};
            helpGuard_ = true;
            const bool taken = ui::SendHelp(target, info);
            if (!taken) WinHelp(data, command, under, x, y); // the frame's own handling: the index
            helpGuard_ = false;
            return;
        }
    }
    ShowHelpTopic(&text);
}

void VeltrixApp::OnContextHelp() {
    ui::EnterHelpMode([this](QWidget* window, int id, qor::os::POINT p) {
        if (id > 0) {
            WinHelp(ui::HID_BASE_COMMAND + std::uint32_t(id), ui::HELP_CONTEXT, window, p.x, p.y);
        } else if (window) {
            WinHelp(ui::HID_BASE_COMMAND + std::uint32_t(std::max(0, ui::GetDlgCtrlID(window))),
                    ui::HELP_CONTEXT, window, p.x, p.y);
        }
    });
}

HResult VeltrixApp::SaveActiveDocument(bool askName) {
    Document* doc = docs_ ? docs_->saveTarget() : nullptr;
    if (!doc) return kFail;
    IQorObject** list = nullptr;
    std::int32_t count = 0;
    if (doc->area) static_cast<IQorArea*>(doc->area)->GetDataList(&list, &count);
    const std::vector<SaveFormat> formats = SaveFormats(*kernel_, list, count);
    // Save writes the document's file in the format it was written in (a file of an unknown
    // extension that the program wrote itself is a document); otherwise, and for Save As, the
    // dialog asks.
    std::string path = doc->path;
    const SaveFormat* format = nullptr;
    if (!path.empty()) {
        if (!doc->format.empty()) {
            for (const SaveFormat& f : formats)
                if (f.filterName == doc->format) format = &f;
        } else {
            format = FormatByExtension(formats, path);
            if (!format) format = &formats.front();
        }
        if (format && !format->offered) format = nullptr;
    }
    IQorObject* active = nullptr;
    if (doc->area) static_cast<IQorArea*>(doc->area)->GetActiveData(&active);
    const char* file = nullptr;
    const char* title = nullptr;
    if (active) kernel_->GetObjectInfo(active, nullptr, nullptr, nullptr, nullptr, &title, &file, nullptr);
    // The proposal: the document's file, else the file its data came from, else a name made of
    // the data's title.
    if (path.empty() && file && *file) path = qor::os::NativePath(file);
    if (askName || !format) {
        ui::Prompt p;
        p.kind = ui::Prompt::FileSave;
        p.caption = "Save As";
        p.path = path.empty() ? FileNameFromTitle(title ? title : "") + kDocumentExtension : path;
        // The format of the proposal comes first: the dialog starts on it.
        const SaveFormat* proposed = FormatByExtension(formats, p.path);
        p.text = DialogFilters(formats, proposed && proposed->offered ? proposed : &formats.front());
        if (RunFilePrompt(p, frame_ ? frame_->window() : nullptr) != ui::IDOK || p.path.empty()) return kFail;
        path = qor::os::NativePath(p.path);
        format = ChooseFormat(formats, path, p.text.substr(0, p.text.find(";;")));
    }
    const HResult r = format ? docs_->SaveDocumentAs(doc, path, format->filter, format->filterName) : kFail;
    if (Succeeded(r)) {
        AddToRecentFileList(path);
        docs_->UpdateCaptions();
    } else {
        const auto s = qor::os::FindString(nullptr, 12352);
        std::string text = loc_->TranslateApplication(s ? *s : std::string("Cannot save %1."));
        const size_t at = text.find("%1");
        if (at != std::string::npos) text.replace(at, 2, path);
        ui::PromptService::messageBox(frame_->window(), text, "Veltrix", ui::MB_OK | ui::MB_ICONEXCLAMATION);
    }
    return r;
}

int VeltrixApp::PrintActiveView(bool preview) {
    Document* doc = docs_ ? docs_->activeDocument() : nullptr;
    if (!doc || !doc->frame) return 0;
    // The job takes the child frame's title (without the modified mark).
    std::string title = doc->frame->windowTitle().toStdString();
    if (title.size() > 2 && title.compare(title.size() - 2, 2, " *") == 0) title.resize(title.size() - 2);
    if (title.empty()) title = "Veltrix";
    QWidget* client = doc->frame->widget() ? doc->frame->widget() : doc->view;
    const ui::PrintJob job = ui::WidgetPrintJob(client, title);
    return preview ? ui::PrintPreview(job, frame_->window()) : ui::Print(job, frame_->window());
}
HResult VeltrixApp::SaveModifiedObject(IQorObject* object) {
    return docs_ ? docs_->SaveModified(object) : kOk;
}

bool VeltrixApp::RequestRestart() {
    restart_ = true;
    ui::UiApp::postToGuiThread([this] { CloseMainWindow(); });
    return true;
}

void VeltrixApp::HelpWindowCommand(int mode, Word pointer, Word extra) {
    if (!help_) return;
    help_->Command(mode, reinterpret_cast<void*>(pointer), reinterpret_cast<qor::os::HMODULE>(extra));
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

void VeltrixApp::TranslateMenu(MenuHandle menu, const char* name) {
    loc_->TranslateMenu(ui::toWidget(menu), name ? name : "");
}
const char* VeltrixApp::TranslateString(const char* text, const char* section) {
    return loc_->TranslateStringEx(text, section);
}
void VeltrixApp::TranslateStringList(Word list, const char* section) {
    // The list is a std::vector<std::string> of the caller.
    if (auto* v = reinterpret_cast<const std::vector<std::string>*>(list))
        loc_->TranslateStringList(*v, section ? section : "");
}

HResult VeltrixApp::LayoutDialog(WindowHandle window, DialogLayoutItem* items, std::int32_t count,
                                 std::uint32_t flags, const char* title) {
    return qor::app::LayoutDialog(ui::toWidget(window), items, count, flags, title);
}

HResult VeltrixApp::UpdateDialogControls(WindowHandle window, DialogLayoutItem* items, std::int32_t count,
                                         IQorObject* commander) {
    QWidget* dlg = ui::toWidget(window);
    if (!dlg || !commander) return kOk;
    auto* c = static_cast<IQorCommander*>(commander);
    auto update = [&](QWidget* control) {
        if (!control) return;
        auto cmdUi = ui::MakeControlCmdUI(control);
        CmdUiAdapter a(*cmdUi);
        std::int32_t state = 0;
        c->OnUpdateCommand(-1, &a, &state);
    };
    if (items && count > 0) {
        items[0].window = dlg;
        for (std::int32_t i = 1; i < count; ++i) {
            if (!items[i].controlId && !items[i].window) continue;
            update(items[i].window ? ui::toWidget(items[i].window) : ui::GetDlgItem(dlg, items[i].controlId));
        }
    } else {
        for (QWidget* child : ui::GetChildren(dlg))
            update(child);
    }
    return kOk;
}

HResult VeltrixApp::SetCommandHandler(IQorObject* object, std::int32_t first, std::int32_t last) {
    return commands_ ? commands_->SetCommandHandler(object, first, last) : kOk;
}

HResult VeltrixApp::GetCursor(std::int32_t type, CursorHandle* cursor) {
    QCursor* c = nullptr;
    switch (type) {
    case 2:
        c = ui::LoadSystemCursor(ui::IDC_CROSS);
        break;
    case 7:
        c = ui::LoadSystemCursor(ui::IDC_HAND);
        break;
    case 8:
        c = ui::LoadCursor(nullptr, "Rect");
        break;
    case 9:
        c = ui::LoadCursor(nullptr, "PeakR");
        break;
    case 10:
        c = ui::LoadCursor(nullptr, "PeakL");
        break;
    default:
        c = ui::LoadSystemCursor(ui::IDC_ARROW);
        break;
    }
    if (!c) c = ui::LoadSystemCursor(type >= 8 && type <= 10 ? ui::IDC_CROSS : ui::IDC_ARROW);
    if (cursor) *cursor = c;
    return kOk;
}

HResult VeltrixApp::PlaceWindow(IQorObject* object, WindowHandle window, std::uint32_t flags,
                                const char* name) {
    QWidget* w = ui::toWidget(window);
    if (!w || !kernel_) return kOk;
    const std::string n = name ? name : "Dialog";
    if (!(flags & 0x1)) {
        loc_->TranslateDialog(w, n, flags);
        if (flags & 0x10) return kOk;
    }
    if (flags & 0x1) {
        qor::os::WINDOWPLACEMENT wp = ui::GetWindowPlacement(w);
        kernel_->WriteIni(object, n.c_str(), &wp, PARAM_BINARY, sizeof wp, nullptr, nullptr);
        if (object) {
            kernel_->UpdateObject(object, 0, nullptr);
            kernel_->NotifyParamsChanged(object, 0, 0);
        }
        return kOk;
    }
    qor::os::WINDOWPLACEMENT wp;
    wp.length = 0;
    const bool stored =
        Succeeded(kernel_->ReadIni(object, n.c_str(), &wp, PARAM_BINARY, sizeof wp, nullptr, nullptr)) &&
        wp.length == sizeof wp && wp.rcNormalPosition.right > wp.rcNormalPosition.left;
    if (!stored) {
        if (flags & 0x2) ui::CenterWindow(w);
    } else {
        if (w->isHidden() && wp.showCmd == qor::os::SW_SHOWNORMAL && w->isWindow() &&
            w->testAttribute(Qt::WA_WState_ExplicitShowHide))
            wp.showCmd = qor::os::SW_HIDE;
        // A size stored at a smaller font does not cut off the controls of a dialog.
        const QSize built = w->size();
        ui::SetWindowPlacement(w, wp);
        if (ui::Dialog::FromWindow(w) && w->isWindow()) w->resize(w->size().expandedTo(built));
    }
    AddToolTips(window, 3000, nullptr, 0);
    return kOk;
}

HResult VeltrixApp::AddToolTips(WindowHandle window, std::int32_t firstStringId, const void* overrides,
                                std::int32_t count) {
    QWidget* w = ui::toWidget(window);
    if (!w) return kOk;
    struct Override {
        std::int32_t controlId;
        std::int32_t stringId;
        const char* text;
    };
    const auto* ov = static_cast<const Override*>(overrides);
    int n = 0;
    for (QWidget* child : ui::GetChildren(w)) {
        std::string text = qor::os::LoadStringLimited(nullptr, uint32_t(firstStringId + n), 80);
        for (std::int32_t i = 0; ov && i < count; ++i)
            if (ov[i].controlId == ui::GetDlgCtrlID(child))
                text = ov[i].text ? ov[i].text
                                  : qor::os::LoadStringLimited(nullptr, uint32_t(ov[i].stringId), 80);
        if (!text.empty()) child->setToolTip(QString::fromStdString(loc_->TranslateApplication(text)));
        ++n;
    }
    return kOk;
}

HResult VeltrixApp::SetButtonImage(WindowHandle window, std::int32_t controlId, ModuleInstance module,
                                   std::int32_t resourceId, const char* resourceName) {
    QWidget* dlg = ui::toWidget(window);
    auto* button = qobject_cast<QAbstractButton*>(ui::GetDlgItem(dlg, controlId));
    if (!button) return kFail;
    const ui::Bitmap b = resourceName ? ui::LoadBitmap(module, std::string_view(resourceName), true)
                                      : ui::LoadBitmap(module, std::uint32_t(resourceId), true);
    if (b.isNull()) return kFail;
    button->setIcon(QIcon(QPixmap::fromImage(b.image())));
    button->setIconSize(QSize(b.width(), b.height()));
    button->setProperty("qorBitmapButton", true);
    return kOk;
}

HResult VeltrixApp::OnCommand(std::int32_t id, const char** text) {
    return commands_ ? commands_->OnCommand(id, text) : kFail;
}
HResult VeltrixApp::OnUpdateCommand(std::int32_t id, ICmdUi* cmdUi) {
    return commands_ ? commands_->OnUpdateCommand(id, cmdUi) : kFail;
}
HResult VeltrixApp::GetCommandString(std::int32_t id, std::string* text, std::int32_t part) {
    return commands_ ? commands_->GetCommandString(id, text, part) : kFail;
}
HResult VeltrixApp::RelayToolTipMessage(const void*) {
    return kOk;
}
bool VeltrixApp::CommandBase(const char* name, std::int32_t* base) {
    return commands_ && commands_->CommandBase(name, base);
}

} // namespace qor::app
