// The main frame: its menu, docking bars, status bar, toolbars (the rebar and its two sizes),
// the bar menu and what is kept of their layout; the status texts the kernel sets.
#include "veltrix_app.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QMainWindow>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QShortcut>
#include <QStatusBar>
#include <QStyle>
#include <QToolBar>
#include <QToolButton>
#include <QWidget>
#include <functional>

#include "commands.h"
#include "documents.h"
#include "help_window.h"
#include "localizer.h"
#include "qor/os/resources.h"
#include "qor/ui/app.h"
#include "qor/ui/command.h"
#include "qor/ui/frame.h"
#include "qor/ui/message.h"
#include "qor/ui/window.h"
#include "veltrix_app_parts.h"

namespace qor::app {

namespace ui = qor::ui;

namespace {
// Covers the six command ids that BuildReBar puts on its bars; another id gets an empty icon.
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

// A toolbar button under the pointer shows its command's prompt in the status bar; "Ready"
// comes back when the pointer leaves it.
class ToolPrompt : public QObject {
public:
    explicit ToolPrompt(std::function<void(int)> show) : show_(std::move(show)) {}
    bool eventFilter(QObject* o, QEvent* e) override {
        // False on every path: the filter only watches, and the button must still get its Enter
        // and Leave to draw itself.
        if (e->type() != QEvent::Enter && e->type() != QEvent::Leave) return false;
        auto* button = qobject_cast<QToolButton*>(o);
        // The command id is read from the action's "qorId" property. A widget that is no tool
        // button, or has no default action, counts as id 0, which brings "Ready" back.
        const int id =
            button && button->defaultAction() ? button->defaultAction()->property("qorId").toInt() : 0;
        show(e->type() == QEvent::Enter ? id : 0);
        return false;
    }

private:
    void show(int id) const { show_(id); }
    std::function<void(int)> show_;
};
} // namespace

std::string VeltrixApp::CommandText(int id, int part) {
    std::string text;
    // A plug-in's text wins for ids in the command range; the program's own string table is asked
    // only when the table has none. The cut to 79 is made on a QString, so that it counts
    // characters and does not split a UTF-8 sequence.
    if (id >= kFirstCommand && id <= kLastTextCommand && Succeeded(GetCommandString(id, &text, part)))
        return part == 1 ? QString::fromStdString(text).left(79).toStdString() : text;
    const auto s = qor::os::FindString(nullptr, uint32_t(id));
    if (!s) return {};
    const std::string t = loc_->TranslateApplication(*s);
    // One string holds both parts: from "Open a file\nOpen", part 0 gives "Open a file" and part 1
    // gives "Open". Without a line feed the whole string is part 0 and part 1 is empty.
    const size_t lf = t.find('\n');
    if (part == 0) return lf == std::string::npos ? t : t.substr(0, lf);
    return lf == std::string::npos ? std::string()
                                   : QString::fromStdString(t.substr(lf + 1)).left(79).toStdString();
}

bool VeltrixApp::CreateMainFrame() {
    frame_ = std::make_unique<ui::MainFrame>();
    kernel_->TraceLog("Start OnCreate", nullptr, 0, 0);
    frame_->setTitle("Veltrix");
    // The menu must be in place before the module menus and accelerators further down, which work
    // on the frame's menu bar.
    if (const auto* menu = qor::os::LoadMenu(nullptr, 128u)) frame_->loadMenu(*menu);
    ui::FrameHooks hooks;
    hooks.commandText = [this](int id, int part) { return CommandText(id, part); };
    hooks.barMenu = [this](qor::os::POINT p) { ShowBarMenu(p.x, p.y); };
    hooks.canClose = [this] {
        // The scripts have stopped (UiApp::exitAsked); whatever still moves stops too before the
        // program asks about unsaved data: the operator's Stop, processes and moves under way.
        if (Failed(kernel_->ControlProcess(nullptr, 0)))
            kernel_->TraceLog("Exit: the stop of processes and moves failed", nullptr, 0, 0);
        // The hooks are set long before docs_ is made, so each one that uses it tests it first.
        // Without documents nothing can object to closing.
        if (!docs_) return true;
        // The first document that refuses keeps the window open, and those after it are not asked.
        for (Document* d : docs_->documents())
            if (Failed(docs_->Manage(d, 3, nullptr, nullptr))) return false;
        return true;
    };
    hooks.onClose = [this] { SaveControlBars(); };
    hooks.onChildActivated = [this](QWidget*) {
        if (docs_ && frame_) docs_->OnActivated(frame_->activeChild());
        UpdateFrameTitle();
    };
    hooks.onDropFiles = [this](const std::vector<std::string>& files) {
        // A refused file does not stop the others. Its message is made before the next open,
        // because OpenDocumentFile clears the reason when it starts.
        for (const std::string& file : files)
            if (Failed(OpenDocumentFile(file)))
                ui::PromptService::messageBox(frame_->window(), OpenRefusal(file, false), "Veltrix",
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
    // The key names the bar to the frame and also tells the kernel which widgets belong in it.
    for (const auto& b : bars) {
        QWidget* content = frame_->createDockingBar(b.id, b.side, b.key);
        std::int32_t size[2] = {0, 0};
        const std::int32_t n = kernel_->CreateWidgets(content, b.key, 1, 0, size, b.direction, 0, nullptr, 0);
        // CreateWidgets fills in the size the content needs. A bar that got no widgets is hidden,
        // though it still exists and keeps its place among the stored positions.
        frame_->setBarFixedSize(b.id, size[0], size[1]);
        if (n == 0) frame_->showBar(b.id, false);
    }
    kernel_->TraceLog("Create Status", nullptr, 0, 0);
    // SetPaneText reaches these by number: pane 1 is 37001, pane 3 is 37003.
    for (int id : {37001, 37002, 37003})
        frame_->addIndicator(id, "0000000000");
    const std::int32_t block[6] = {0, 0, 0, 0, 0, 0};
    std::int32_t size[2] = {0, 0};
    kernel_->CreateWidgets(frame_->statusWidgetHost(), "StatusBar", 1, 0, size, 0, 0, block, 0);
    // The test keeps the width positive: a size of 104 gives 100, while 4 or less leaves the host
    // as it is.
    if (size[0] > 4) frame_->statusWidgetHost()->setFixedWidth(size[0] - 4);
    ArrangeStatusPane();

    // Floating bars.
    const std::vector<std::uint32_t> stored = readArray("ControlBar");
    size_t slot = 0;
    for (int id : frame_->dockingBarIds()) {
        // A bar needs the first three of its four values: the third bar (slot 2) reads indices 8
        // to 10 and so asks for at least 11. A short or empty array leaves the remaining bars
        // docked.
        if (stored.size() < 4 * slot + 3) break;
        // The cast to int brings back negative coordinates, which are stored as large unsigned
        // numbers on a screen left of or above the main one.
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
    // Sent as a command rather than calling the kernel directly, so that Esc and the Stop button
    // take the same way.
    QObject::connect(escape, &QShortcut::activated, escape, [] { ui::SendCommand(32812); });
    frame_->addAccelerator("F1", 57670);
    frame_->addAccelerator("Shift+F1", 57669);
    // Made only now, when the frame, its bars and its menu are complete; anything that runs
    // earlier must cope with a null docs_.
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
    // If one of the four is missing the status bar stays as it was; the check comes before
    // anything is created or moved.
    for (QWidget* w : widgets)
        if (!w) return;
    auto* pane = new QWidget;
    auto* row = new QHBoxLayout(pane);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(3);
    // Removing a widget from the status bar may hide the one after it: the others keep the
    // visibility they had.
    std::vector<QWidget*> shown;
    // isHidden asks whether a widget was hidden explicitly. isVisible would not do, because it is
    // false for every child while the window itself is not yet shown.
    for (QWidget* w : sb->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (!w->isHidden()) shown.push_back(w);
    // removeWidget hides the widget but does not delete it. The row then gives it the pane as its
    // parent, and show is needed to bring it back.
    for (QWidget* w : widgets) {
        sb->removeWidget(w);
        row->addWidget(w);
        w->show();
    }
    sb->addWidget(pane);
    // The four moved widgets now belong to the pane, so the parent test leaves only those still
    // directly in the status bar.
    for (QWidget* w : shown)
        if (w->parentWidget() == sb) w->show();
}

std::vector<std::uint32_t> VeltrixApp::readArray(const char* name) {
    std::vector<std::uint32_t> v;
    if (kernel_) kernel_->ReadIni(nullptr, name, &v, PARAM_UINT32 | PARAM_ARRAY, 1, nullptr, nullptr);
    return v;
}

// Taken by value, since WriteIni gets a pointer to a vector it could change.
void VeltrixApp::writeArray(const char* name, std::vector<std::uint32_t> values) {
    if (kernel_) kernel_->WriteIni(nullptr, name, &values, PARAM_UINT32 | PARAM_ARRAY, 1, nullptr, nullptr);
}

void VeltrixApp::BuildReBar() {
    // Existing bands mean a change of size, otherwise this is the first build. A rebuild must save
    // the layout before the bands are removed, and takes the mode from rebarMode_, which the
    // command has just set; the first build reads it from the settings.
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
    // Slots 0 and 1 are the program's, 2 to 4 are handed to the plug-ins and 7 is Stop. Slots 5
    // and 6 get nothing but the placeholder and are dropped in the trimming below.
    for (int s = 0; s < 8; ++s) {
        auto* bar = new QToolBar;
        bar->setIconSize(QSize(px, px));
        std::vector<int> ids;
        // Both slots start with the full list and are cut down to their own share later. A 0
        // stands for a separator; the large size has one between all buttons.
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
    // Index 0 is taken twice because the separator moves up: 57635, 0, 57601 becomes 0, 57601 and
    // then 57601. A separator is recognised by its id 0.
    ui::DeleteButton(bars[1], 0);
    if (ui::GetButtonCount(bars[1]) > 0 && ui::GetButtonID(bars[1], 0) == 0) ui::DeleteButton(bars[1], 0);
    int bandId = 0;
    for (int s = 0; s < 8; ++s) {
        QToolBar* bar = bars[s];
        if (s >= 2 && s <= 6) {
            // Fewer than two buttons means that only the placeholder is there. The bar has not
            // been given to the frame yet, so it is deleted here, and its entry in bars is not
            // used again.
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
        // One filter serves all buttons and outlives the rebuilds, so it is made only the first
        // time.
        if (!toolPrompt_) {
            toolPrompt_ = std::make_unique<ToolPrompt>([this](int id) {
                // Id 0, which the filter sends on leaving, and a command without text both give an
                // empty prompt and so "Ready".
                const std::string prompt = id && frame_ ? CommandText(id, 0) : std::string();
                if (frame_) frame_->setMessageText(prompt.empty() ? "Ready" : prompt);
            });
        }
        for (QToolButton* b : bar->findChildren<QToolButton*>()) {
            b->setFocusPolicy(Qt::ClickFocus);
            b->installEventFilter(toolPrompt_.get());
        }
        // Only bars that are kept use up a number: if slots 0, 1, 3 and 7 remain, their bands are
        // 0 to 3.
        frame_->addBand(bandId++, bar);
    }
    bandBars_ = frame_->bands();
    // Comes after all bands are added. In a rebuild this reads back what SaveReBar wrote at the
    // start, so the arrangement survives the change of size.
    frame_->applyBandLayout(readArray("ReBars"));
    // The first build has only read the mode, so there is nothing new to store.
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
        // The position is stored for docked bars too, but CreateMainFrame uses it only where the
        // floating flag is 1.
        const qor::os::POINT p = frame_->barScreenPos(id);
        v.push_back(frame_->isBarFloating(id) ? 1u : 0u);
        v.push_back(std::uint32_t(p.x));
        v.push_back(std::uint32_t(p.y));
        // Unused when read, but it keeps the step of four values per bar that CreateMainFrame
        // counts by.
        v.push_back(0);
    }
    writeArray("ControlBar", v);
}

void VeltrixApp::ShowBarMenu(int x, int y) {
    const auto* res = qor::os::LoadMenu(nullptr, 165u);
    if (!res || !frame_) return;
    std::unique_ptr<QMenu> menu(ui::LoadPopupMenu(*res));
    // The marks are set by hand from the same state that OnAppUpdate reports, with the same
    // pairing of commands and bars.
    ui::CheckMenuItem(menu.get(), rebarMode_ ? 32822 : 32821, true);
    ui::CheckMenuItem(menu.get(), 32826, frame_->isBarVisible(175));
    ui::CheckMenuItem(menu.get(), 32827, frame_->isBarVisible(176));
    ui::CheckMenuItem(menu.get(), 32828, frame_->isBarVisible(174));
    // The process list is offered in debug mode only.
    if (!(kernel_->Mode() & MODE_DEBUG)) ui::RemoveMenuItemById(menu.get(), 32837);
    loc_->TranslateMenu(menu.get(), "BarMenu");
    ui::TrackPopupMenu(menu.get(), qor::os::POINT{x, y}, frame_->window());
}

bool VeltrixApp::HasMainFrame() {
    // The pointer alone is not enough: frame_ can still be set when the frame is marked as
    // destroyed.
    return frame_ != nullptr && !frameDestroyed_;
}
void VeltrixApp::SetMessageText(const char* text) {
    // While a document is being opened, the last text that is not empty becomes the reason shown
    // by OpenRefusal; clearing the message bar does not wipe it.
    if (opening_ && text && *text) openReason_ = text;
    if (frame_) frame_->setMessageText(text ? text : "");
}
void VeltrixApp::SetPaneText(int pane, const char* text) {
    // Panes count from 1, so pane 2 is indicator 37002.
    if (frame_) frame_->setPaneText(37001 + pane - 1, text ? text : "");
}
void VeltrixApp::SetProgress(int value) {
    if (frame_) frame_->setProgress(value);
}
void VeltrixApp::EnableStopButton() {
    // Only switches the button on; OnAppUpdate disables the command again when none of its busy
    // bits is set. Before BuildReBar has run there is no Stop bar.
    if (stopBar_) ui::EnableButton(stopBar_, 32812, true);
}
void VeltrixApp::SetBusyAnimation(int state) {
    if (frame_) frame_->setBusyState(0, state);
}
void VeltrixApp::UpdateMainCaption() {
    if (docs_) docs_->UpdateCaptions();
}

} // namespace qor::app
