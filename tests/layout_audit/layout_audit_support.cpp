/*
 * Runs the program once for a whole test suite, from a copied program folder, and feeds its
 * windows to the layout audit. A menu path is resolved to an action, triggering it opens a window,
 * and the window goes to the audit's check either from the prompt responder (modal dialogs) or
 * from a comparison of visible top-level windows (modeless ones). The running program, its folder
 * and the prompt responder are shared by the tests, so code that swaps the responder puts the
 * previous one back. Helpers also open a sample spectrum, close documents and list the commands of
 * treatment plug-ins from their resources.
 */
#include "layout_audit_support.h"

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QSet>
#include <QWidget>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <set>

#include "documents.h"
#include "qor/com/com.h"
#include "qor/fixtures/spectrum_files.h"
#include "qor/os/module.h"
#include "qor/os/registry.h"
#include "qor/os/resources.h"
#include "qor/os/text.h"
#include "qor/sim/plugin_tree.h"
#include "qor/ui/dialog.h"
#include "qor/ui/frame.h"
#include "qor/ui/message.h"
#include "qor/ui/number_fields.h"

namespace qor::layouttest {
namespace {

// Built at the first call and kept until the process ends, so the copied folder does not vanish
// with the suite's teardown.
sim::PluginTree& Tree() {
    static sim::PluginTree tree("layout-audit");
    return tree;
}

// Reduces an action's text to what a test writes in a path: "&Open...\tCtrl+O" becomes "Open...".
QString Plain(const QString& s) {
    QString t = s;
    t.remove('&');
    const int tab = int(t.indexOf('\t'));
    if (tab >= 0) t.truncate(tab);
    return t.trimmed();
}

// Collects leaves as full paths such as "File > Open..."; a submenu contributes its entries but no
// line of its own. Menus are not told to open here, so one that is filled on opening is listed as
// it currently stands.
void Walk(QMenu* menu, const std::string& prefix, std::vector<std::string>& out) {
    for (QAction* a : menu->actions()) {
        if (a->isSeparator()) continue;
        const std::string here = prefix + " > " + Plain(a->text()).toStdString();
        if (a->menu())
            Walk(a->menu(), here, out);
        else
            out.push_back(here);
    }
}

} // namespace

std::unique_ptr<app::test::AppRun> ProgramAudit::run_;
std::string ProgramAudit::folder_;

// The data root, registry cache, program folder and responder are all set before the program
// starts, because starting already depends on them. A failed start is not reported here but by
// SetUp.
void ProgramAudit::SetUpTestSuite() {
    const std::string folder = folder_ = sim::CopyProgramFolder(Tree());
    ::setenv("QOR_DATA", (folder + "/data").c_str(), 1);
    os::reg::DropCache();
    com::SetProgramFolder(folder);
    ui::PromptService::clearLog();
    // "Detector not found, emulating.." and the like are acknowledged.
    ui::PromptService::setResponder(
        [](ui::Prompt& p) { return p.kind == ui::Prompt::MessageBox ? ui::IDOK : -1; });
    run_ = std::make_unique<app::test::AppRun>(folder, std::vector<std::string>{"Multi"});
    // What a refused typed text must not change: the program's count of moves and of changes (a
    // setting applied, a coefficient sent).
    ui::testing::AddStateProbe(&run_, [] {
        std::int32_t changes = 0;
        Word moves = 0;
        if (HostKernel* k = Kernel()) k->GetStatus(STATUS_CHANGE_COUNT, &changes, &moves, nullptr);
        return "program: " + std::to_string(changes) + " changes, " + std::to_string(moves) + " moves";
    });
    // The program's own windows built in code, for the audit of every window (they are linked
    // into the program, not into a module it loads).
    ui::audit::ListProgramWindows(ui::audit::ScreensFolder());
    if (run_->started) Idle(10);
}

// A fatal failure here makes the framework skip the test body, so tests may use the program
// without checking that it started.
void ProgramAudit::SetUp() {
    ASSERT_TRUE(run_ && run_->started);
}

void ProgramAudit::TearDownTestSuite() {
    // The probe was registered under the address of run_ and asks the kernel, so it goes before
    // the program exits. The responder is removed last, which keeps prompts raised during the exit
    // answered.
    ui::testing::RemoveStateProbes(&run_);
    if (run_) run_->exit();
    run_.reset();
    ui::PromptService::setResponder(nullptr);
}

void ProgramAudit::Idle(int passes) {
    for (int i = 0; i < passes; ++i)
        app::test::TestApp().runIdleOnce();
}

QWidget* ProgramAudit::Frame() {
    return run_ && run_->app->frame() ? run_->app->frame()->window() : nullptr;
}

std::vector<std::string> ProgramAudit::MenuItems() {
    std::vector<std::string> out;
    auto* main = qobject_cast<QMainWindow*>(Frame());
    if (!main || !main->menuBar()) return out;
    for (QAction* a : main->menuBar()->actions())
        if (a->menu()) Walk(a->menu(), Plain(a->text()).toStdString(), out);
    return out;
}

// Descends one menu level per step, comparing exact text without mnemonics and shortcuts. A failed
// search records a test failure and returns null, so callers need not report it again.
QAction* ProgramAudit::MenuItem(const std::vector<std::string>& path) {
    auto* main = qobject_cast<QMainWindow*>(Frame());
    if (!main || !main->menuBar() || path.empty()) {
        ADD_FAILURE() << "no menu bar";
        return nullptr;
    }
    QList<QAction*> actions = main->menuBar()->actions();
    QAction* found = nullptr;
    for (const std::string& step : path) {
        // Cleared at each step, so that a missing step ends in null and not in the action of the
        // step before.
        found = nullptr;
        for (QAction* a : actions)
            if (!a->isSeparator() && Plain(a->text()) == QString::fromStdString(step)) {
                found = a;
                break;
            }
        if (!found) break;
        if (found->menu()) {
            Q_EMIT found->menu()->aboutToShow(); // menus filled when they open
            // Read after the signal, as its handlers may have replaced the entries.
            actions = found->menu()->actions();
        }
    }
    if (!found) {
        std::string all;
        for (const auto& line : MenuItems())
            all += line + "\n";
        ADD_FAILURE() << "no menu item " << path.back() << "; the menus hold:\n" << all;
    }
    return found;
}

namespace {

// The program's data root lies in the test's temporary folder, whose path differs from one machine
// to the next: a field that shows a path under it shows it under one fixed stand-in instead, so
// that the audit finds and pictures the same wherever the tests run.
void FixedDataRoot(QWidget* window) {
    const char* data = std::getenv("QOR_DATA");
    if (!window || !data || !*data) return;
    const QString root = QString::fromStdString(data);
    for (QLineEdit* e : window->findChildren<QLineEdit*>()) {
        QString text = e->text();
        if (!text.startsWith(root)) continue;
        text.replace(0, root.size(), QStringLiteral("/srv/qor/var"));
        e->setText(text);
    }
}

} // namespace

// Audits whatever window `open` brings up. A modal dialog is caught by the responder while `open`
// is still running; if none came, the first new visible top-level window is taken as the modeless
// result.
void ProgramAudit::AuditOpened(ui::audit::LayoutAudit& audit, const std::string& id,
                               const std::function<void()>& open,
                               const std::function<void(QWidget*)>& given) {
    // The path is replaced first, so the caller's own filling has the last word on a field.
    const auto fill = [&given](QWidget* w) {
        FixedDataRoot(w);
        if (given) given(w);
    };
    audit.Window(id, {}, [&](const ui::audit::LayoutAudit::Check& check) {
        bool modal = false;
        ui::Responder previous = ui::PromptService::setResponder([&](ui::Prompt& p) -> int {
            if (p.kind == ui::Prompt::MessageBox) return ui::IDOK;
            if (p.kind != ui::Prompt::ModalDialog || !p.dialog || modal) return -1;
            // Set before filling and checking, so a further modal dialog raised meanwhile gets -1
            // and is not audited under the same id.
            modal = true;
            fill(p.dialog->window());
            check(p.dialog->window());
            return ui::IDCANCEL;
        });
        // Windows already visible, such as the main frame, must not be mistaken for the one being
        // opened.
        QSet<QWidget*> before;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->isVisible()) before.insert(w);
        open();
        Idle(2);
        if (!modal) {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                if (before.contains(w) || !w->isVisible() || qobject_cast<QMenu*>(w)) continue;
                QPointer<QWidget> shown = w;
                fill(w);
                check(w);
                // Destroyed, not hidden: the next opening builds it again at the font then in force.
                if (ui::Dialog* d = ui::Dialog::FromWindow(w))
                    d->DestroyWindow();
                else if (shown)
                    shown->close();
                // One window per opening; the list is also a snapshot that may still hold widgets
                // destroyed by the closing above.
                break;
            }
        }
        // The temporary responder stays in force during these passes, so prompts that follow the
        // closing are still answered by it.
        Idle(2);
        ui::PromptService::setResponder(previous);
    });
}

void ProgramAudit::AuditMenu(ui::audit::LayoutAudit& audit, const std::string& id,
                             const std::vector<std::string>& path,
                             const std::function<void(QWidget*)>& fill) {
    QAction* a = MenuItem(path);
    // MenuItem has already recorded the failure.
    if (!a) return;
    AuditOpened(
        audit, id, [a] { a->trigger(); }, fill);
}

namespace {
void MenuFunctions(const std::vector<os::res::MenuItem>& items, std::set<int>& out) {
    for (const auto& item : items) {
        if (item.IsPopup())
            MenuFunctions(item.items, out);
        else if (!item.IsSeparator())
            out.insert(static_cast<int>(item.id));
    }
}
} // namespace

// Lists each function number that a treatment plug-in offers through toolbar bitmaps or main
// menus. Modules not yet loaded are loaded for their resources and not unloaded here; those
// without resources or a name string are skipped.
std::vector<TreatmentCommand> TreatmentCommands(HostKernel& k) {
    std::vector<TreatmentCommand> out;
    for (std::size_t m = 0; m < k.ModuleCount(); ++m) {
        std::string path = os::AsciiToLower(k.ModulePath(m));
        // One separator and lower case let a single folder test serve both path styles; the file
        // name returned is therefore lower case too.
        std::replace(path.begin(), path.end(), '\\', '/');
        if (path.find("/plugins/treatment/") == std::string::npos) continue;
        os::HMODULE module = k.ModuleHandle(m);
        if (!module) module = k.LoadModuleAt(m);
        const os::ResourceBundle* bundle = module ? module->Resources() : nullptr;
        const auto name = module ? os::FindString(module, 1, 69) : std::nullopt;
        if (!bundle || !name) continue;
        std::set<int> functions;
        for (const auto& image : bundle->bitmaps) {
            const std::string n = os::AsciiToLower(image.name);
            const std::size_t icon = n.rfind(".icon");
            if (n.rfind("maintoolbar.", 0) != 0 || icon == std::string::npos) continue;
            int i = 0;
            std::size_t at = icon + 5;
            // A name without a digit after ".icon" is skipped, not taken as function 0. With
            // "maintoolbar.icon12" the search finds position 11, reading starts at 16 and gives
            // 12.
            if (at >= n.size() || !std::isdigit(static_cast<unsigned char>(n[at]))) continue;
            while (at < n.size() && std::isdigit(static_cast<unsigned char>(n[at])))
                i = i * 10 + (n[at++] - '0');
            functions.insert(i);
        }
        // Adds to the same set, so a function found both on the toolbar and in a menu yields one
        // command, and the numbers come out ascending.
        for (const auto& menu : bundle->menus)
            if (os::AsciiToLower(menu.name).rfind("mainmenu.", 0) == 0) MenuFunctions(menu.items, functions);
        const std::string file = path.substr(path.rfind('/') + 1);
        for (int f : functions)
            out.push_back({file, "Commander." + *name, f});
    }
    return out;
}

// Writes a sample file into the program folder and opens it through the kernel's command. Success
// means that a data matrix is active afterwards. A refused command returns false without recording
// a failure, so callers must check the result.
bool ProgramAudit::OpenSpectrum(const std::string& name) {
    const std::string file = Folder() + "/" + name + ".spc";
    std::string error;
    if (!fixtures::WriteSpectrumSpc(file, name, &error)) {
        ADD_FAILURE() << error;
        return false;
    }
    const char* text = file.c_str();
    if (Kernel()->OnCommand(57631, &text) != kOk) return false;
    Idle(4);
    IQorObject* data = nullptr;
    return Kernel()->GetActiveObject(&data, nullptr, "DataMatrix") == kOk && data;
}

void ProgramAudit::CloseDocuments() {
    // Message boxes raised by closing are answered No here, in place of the OK given by the
    // suite's responder.
    ui::Responder previous = ui::PromptService::setResponder(
        [](ui::Prompt& p) { return p.kind == ui::Prompt::MessageBox ? ui::IDNO : -1; });
    App()->documents()->CloseAll();
    Idle(2);
    ui::PromptService::setResponder(previous);
}

} // namespace qor::layouttest
