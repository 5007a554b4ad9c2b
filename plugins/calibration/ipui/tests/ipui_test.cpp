// "Commander.IPUI": the rebuilt template menus, "G.O.", the manage dialog and the script set-up,
// with the real template and script launcher modules.
#include <stdlib.h>

#include <QApplication>
#include <QMenu>
#include <QWidget>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>

#include "acq_fixture.h"
#include "qor/sim/plugin_tree.h"
#include "qor/ui/app.h"
#include "qor/ui/command.h"
#include "qor/ui/dialog.h"
#include "qor/ui/message.h"
#include "qor/ui/testing/layout_audit.h"
#include "qor/ui/window.h"

namespace qor::acqtest {
namespace {

// The argument count and vector have static storage because a Qt application keeps referring to
// them for as long as it lives. The vector ends in a null pointer, as argv must.
int g_argc = 1;
char g_name[] = "qor-ipui-test";
char* g_argv[] = {g_name, nullptr};
std::unique_ptr<ui::UiApp> g_app;

struct AppEnvironment : ::testing::Environment {
    void SetUp() override {
        // Qt reads the platform name when the application object is built, so this has to come
        // first. The final 0 keeps a value already set in the environment, so a run on a real
        // display stays possible.
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        if (!g_app) g_app = std::make_unique<ui::UiApp>(g_argc, g_argv, "QorIpuiTest");
    }
    // Destroys the application while main is still running, instead of leaving it to the
    // destruction of static objects in no helpful order.
    void TearDown() override { g_app.reset(); }
};
// The initializer runs before main, which registers the environment in time for the test run.
// GoogleTest takes ownership of the object, so nothing here may delete it.
[[maybe_unused]] auto* const g_env = ::testing::AddGlobalTestEnvironment(new AppEnvironment);

// A menu item's command state, as the host hands it over during a menu update.
class MenuCmdUi : public ICmdUi {
public:
    // The menu is borrowed and must outlive this object. Only Enable leaves a trace, in `enabled`;
    // check marks and texts are dropped.
    MenuCmdUi(int id, QWidget* menu) : id_(id), menu_(menu) {}
    void Enable(bool on) override { enabled = on; }
    void SetCheck(int) override {}
    void SetText(const char*) override {}
    std::int32_t GetId() const override { return id_; }
    std::int32_t GetIndex() const override { return 4; }
    MenuHandle GetMenu() const override { return menu_; }
    WindowHandle GetControl() const override { return nullptr; }
    bool enabled = false;

private:
    int id_;
    QWidget* menu_;
};

class Ipui : public AcqTest {
protected:
    // The module files are put in place before Start, and the objects are looked up after it. The
    // three string pointers address the modules' own arrays, so a test sets up or inspects their
    // state by plain indexing.
    void SetUp() override {
        Tree().AddModules(QOR_TEST_BIN_DIR, "Basic", {"QorIPUI", "QorTemplate", "QorVBSLauncher"});
        Tree().Copy(std::string(QOR_CAL_TEST_PLUGINS) + "/QorCalFixture.so",
                    "PlugIns/Basic/QorCalFixture.so");
        Start();
        K().SetStatus(STATUS_DISABLE_OBJECT, 1, reinterpret_cast<Word>(Find("Controller.FixtureSpectro")), 0);
        ipui = static_cast<IQorCommander*>(Find("Commander.IPUI"));
        custom = Param<std::string>(ipui, "CustomTemplates", PARAM_STRING);
        launcher = Find("Commander.VBSLauncher");
        names = Param<std::string>(launcher, "ValidationNameList", PARAM_STRING);
        scripts = Param<std::string>(launcher, "ValidationScriptList", PARAM_STRING);
        // Answers prompts in code, since a box waiting for a user would block the run. The
        // template dialog is cancelled after its title is noted, a file prompt gets whatever
        // `nextFile` holds at that moment, and other prompts are recorded as "caption|text" and
        // accepted.
        ui::PromptService::setResponder([this](ui::Prompt& p) {
            if (p.kind == ui::Prompt::ModalDialog && p.dialogId == 1007) {
                opened.push_back(ui::GetWindowText(p.dialog->window()));
                return ui::IDCANCEL;
            }
            if (p.kind == ui::Prompt::FileOpen) {
                p.path = nextFile;
                return ui::IDOK;
            }
            prompts.push_back(p.caption + "|" + p.text);
            return ui::IDOK;
        });
    }
    // The responder captures this fixture, so it is removed before the fixture goes away.
    void TearDown() override {
        ui::PromptService::setResponder(nullptr);
        StopKernel();
    }
    std::string Folder(const std::string& name) { return Tree().PlugIns() + "/Templates/" + name + "/"; }
    // The temporary stream closes at the end of its statement, so the file is complete on disk on
    // return. An existing file of that name is replaced.
    void MakeTemplate(const std::string& folder, const std::string& name) {
        std::filesystem::create_directories(Folder(folder));
        std::ofstream(Folder(folder) + name + ".tpl") << "[Commander.Template(0)]\r\nParamTD[10]=4\r\n";
    }
    // Finds an open dialog by its template id among the top-level widgets, skipping those without
    // a window. Gives null when there is none, so callers assert the result before using it.
    ui::Dialog* Window(std::uint32_t id) {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (ui::Dialog* d = ui::Dialog::FromWindow(w); d && d->templateId() == id && d->window())
                return d;
        return nullptr;
    }
    std::vector<std::string> Items(int id, ui::Dialog* d) {
        std::vector<std::string> out;
        QWidget* list = d->GetDlgItem(id);
        for (int i = 0; i < ui::GetItemCount(list); ++i)
            out.push_back(ui::GetItemText(list, i));
        return out;
    }

    IQorCommander* ipui = nullptr;
    IQorObject* launcher = nullptr;
    std::string* custom = nullptr;
    // `names` and `scripts` run in parallel: the same index in both describes one launcher entry.
    std::string* names = nullptr;
    std::string* scripts = nullptr;
    std::vector<std::string> prompts, opened;
    std::string nextFile;
};

TEST_F(Ipui, RebuildsTheTemplateMenus) {
    for (const char* n : {"Raman", "Calib", "Photo"})
        MakeTemplate("Default", n);
    MakeTemplate("Guest", "Mine");
    MakeTemplate("Guest", "Other");
    custom[0] = "Mine", custom[1] = "Other";
    QMenu* menu = ui::CreatePopupMenu("RedAzirodivo");
    ui::InsertPopup(menu, -1, "Default templates", ui::CreatePopupMenu());
    ui::InsertPopup(menu, -1, "Custom templates", ui::CreatePopupMenu());
    const int go = 40002; // the module's command block + 2
    MenuCmdUi item(go, menu);
    // Only entry 2 decides the state of "G.O.", so a name and script at entry 5 must not enable
    // it.
    names[5] = "GO", scripts[5] = "x.vbs", scripts[2] = "";
    std::int32_t state = 0;
    ASSERT_EQ(kOk, ipui->OnUpdateCommand(2, &item, &state));
    EXPECT_EQ(4, state);
    EXPECT_FALSE(item.enabled); // entry 2 empty, whatever entry 5 is named
    QMenu* defaults = ui::GetSubMenu(menu, 0);
    QMenu* customMenu = ui::GetSubMenu(menu, 1);
    ASSERT_EQ(3, ui::GetMenuItemCount(defaults));
    ASSERT_EQ(2, ui::GetMenuItemCount(customMenu));
    // The files were made in the order Raman, Calib, Photo, but the menu lists them by name. Their
    // ids start at 40005, three above "G.O.".
    const std::pair<int, std::string> want[] = {{go + 3, "Calib"}, {go + 4, "Photo"}, {go + 5, "Raman"}};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(want[i].first, ui::GetMenuItemID(defaults, i));
        EXPECT_EQ(want[i].second, ui::GetMenuString(defaults, i));
    }
    // Custom ids carry on after the last default one: with defaults at 40005 to 40007, "Mine" gets
    // 40008 and "Other" 40009. OnCommand takes the same number without the 40000, hence 9 for
    // "Other" and 6 for "Photo" below.
    EXPECT_EQ(go + 6, ui::GetMenuItemID(customMenu, 0));
    EXPECT_EQ("Other", ui::GetMenuString(customMenu, 1));
    scripts[2] = "y.vbs";
    ipui->OnUpdateCommand(2, &item, &state);
    EXPECT_TRUE(item.enabled);
    EXPECT_EQ(3, ui::GetMenuItemCount(defaults)); // rebuilt, not appended
    ui::DestroyMenu(menu);

    // Command 9: the second custom template of the user's folder, with that folder set.
    ASSERT_EQ(kOk, ipui->OnCommand(9, nullptr));
    ASSERT_EQ(std::vector<std::string>{"Template - Other"}, opened);
    std::string folder;
    const std::int32_t index = 25;
    // Both arguments travel as addresses cast to Word, so the compiler cannot check them; the
    // locals must have the types the command expects and live through the call.
    static_cast<IQorCommander*>(Find("Commander.Template"))
        ->Exec("GetParam", 0, reinterpret_cast<Word>(&index), reinterpret_cast<Word>(&folder));
    EXPECT_EQ(Tree().PlugIns() + "\\Templates\\Guest\\", folder);
    // Command 6: a default template.
    ipui->OnCommand(6, nullptr);
    EXPECT_EQ("Template - Photo", opened.back());
}

TEST_F(Ipui, ManageTemplates) {
    MakeTemplate("Guest", "A");
    MakeTemplate("Guest", "B");
    ASSERT_EQ(kOk, ipui->OnCommand(3, nullptr));
    ui::Dialog* d = Window(2000);
    ASSERT_TRUE(d);
    EXPECT_EQ("Welcome Guest", ui::GetDlgItemText(d->window(), 2010));
    EXPECT_EQ((std::vector<std::string>{"A", "B"}), Items(2000, d));
    // Add B, then A; adding B again changes nothing; move A up; remove B.
    for (int sel : {1, 0, 1}) {
        // Setting the selection and calling the handler directly stands in for a user's click.
        // Rows 1, 0, 1 give "B", then "B, A", and the repeated B leaves that unchanged.
        ui::SetCurSel(d->GetDlgItem(2000), sel);
        d->OnCommand(2002, ui::BN_CLICKED);
    }
    EXPECT_EQ((std::vector<std::string>{"B", "A"}), Items(2001, d));
    ui::SetCurSel(d->GetDlgItem(2001), 1);
    d->OnCommand(2003, ui::BN_CLICKED);
    EXPECT_EQ((std::vector<std::string>{"A", "B"}), Items(2001, d));
    ui::SetCurSel(d->GetDlgItem(2001), 1);
    d->OnCommand(2005, ui::BN_CLICKED);
    EXPECT_EQ((std::vector<std::string>{"A"}), Items(2001, d));
    // Removing an entry also empties its slot in the parameter array, not just the row on screen.
    EXPECT_EQ("", custom[1]);
    // "Show" under the custom list without a selection does nothing.
    ui::SetCurSel(d->GetDlgItem(2001), -1);
    d->OnCommand(2007, ui::BN_CLICKED);
    EXPECT_TRUE(opened.empty());
    // Entries whose files have gone are dropped, both of two in a row.
    custom[1] = "gone1", custom[2] = "gone2", custom[3] = "B";
    // The slots now hold A, gone1, gone2, B. Two neighbours are missing on purpose: a loop that
    // steps on after closing a gap would skip the second. B moves up to slot 1 and slot 2 ends
    // empty.
    ipui->OnCommand(3, nullptr); // refreshes the lists
    EXPECT_EQ((std::vector<std::string>{"A", "B"}), Items(2001, d));
    EXPECT_EQ("", custom[2]);
    // A full list refuses another entry.
    for (int k = 0; k < 100; ++k)
        custom[k] = "x" + std::to_string(k);
    // Row 0 is "A", which is not among x0 to x99, so the refusal comes from the full list and not
    // from the duplicate rule.
    ui::SetCurSel(d->GetDlgItem(2000), 0);
    prompts.clear();
    d->OnCommand(2002, ui::BN_CLICKED); // the refresh then drops the entries without files
    EXPECT_EQ(std::vector<std::string>{"Template error|Can not add Template"}, prompts);
}

TEST_F(Ipui, ImportNeverOverwrites) {
    MakeTemplate("Guest", "A");
    ASSERT_EQ(kOk, ipui->OnCommand(3, nullptr));
    ui::Dialog* d = Window(2000);
    ASSERT_TRUE(d);
    const std::string outside = Path("data/A.tpl"), fresh = Path("data/New.tpl");
    std::ofstream(outside) << "other";
    std::ofstream(fresh) << "new";
    // This file shares its name with the template already in the user's folder but has other
    // contents, so an overwrite would show when the folder's copy is read back.
    nextFile = outside;
    d->OnCommand(2008, ui::BN_CLICKED);
    EXPECT_EQ(
        std::vector<std::string>{"import error|Could not import template\nA template with the same file name "
                                 "already exists"},
        prompts);
    std::ifstream in(Folder("Guest") + "A.tpl");
    std::string kept((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE("other", kept);
    nextFile = fresh;
    d->OnCommand(2008, ui::BN_CLICKED);
    EXPECT_TRUE(std::filesystem::exists(Folder("Guest") + "New.tpl"));
    EXPECT_EQ((std::vector<std::string>{"A", "New"}), Items(2000, d));
}

TEST_F(Ipui, ScriptSetupRewritesTheLauncherLists) {
    // Entry 3 shows up in controls 9033 (name) and 9074 (script), which proves the dialog loads
    // the launcher's lists when it opens.
    names[3] = "Old", scripts[3] = "old.vbs";
    ASSERT_EQ(kOk, ipui->OnCommand(4, nullptr));
    ui::Dialog* d = Window(2006);
    ASSERT_TRUE(d);
    EXPECT_EQ("Old", ui::GetDlgItemText(d->window(), 9033));
    EXPECT_EQ("old.vbs", ui::GetDlgItemText(d->window(), 9074));
    ui::SetDlgItemText(d->window(), 9087, "GO");
    ui::SetDlgItemText(d->window(), 9072, "go.vbs");
    ui::SetDlgItemText(d->window(), 9067, "cal.vbs");
    nextFile = "/x/val.vbs";
    d->OnCommand(9071, ui::BN_CLICKED); // Browse of row 1
    // OK writes the rows back to the launcher. The names of entries 0 and 1 are never typed here,
    // yet come out as fixed texts, while the untouched entry 3 keeps its script.
    d->OnCommand(ui::IDOK, ui::BN_CLICKED);
    EXPECT_EQ("AutoCalibration", names[0]);
    EXPECT_EQ("AutoValidation", names[1]);
    EXPECT_EQ("GO", names[2]);
    EXPECT_EQ("cal.vbs", scripts[0]);
    EXPECT_EQ("/x/val.vbs", scripts[1]);
    EXPECT_EQ("go.vbs", scripts[2]);
    EXPECT_EQ("old.vbs", scripts[3]);
    EXPECT_FALSE(ui::IsWindowVisible(d->window()));
}

// The layout audit of the two modeless dialogs, "Manage templates" (2000) with templates listed
// and the script set-up (2006) with scripts named; each is destroyed after the check, so that the
// commander builds it anew at the larger font.
TEST_F(Ipui, LayoutAuditManageTemplatesAndScriptSetupFitTheirTexts) {
    MakeTemplate("Guest", "Raman 785 nm long exposure");
    MakeTemplate("Guest", "Calibration neon");
    custom[0] = "Calibration neon";
    names[3] = "Validation", scripts[3] = "/home/guest/scripts/validation.vbs";
    ui::audit::LayoutAudit audit("calibration");
    const std::pair<int, std::uint32_t> dialogs[] = {{3, 2000}, {4, 2006}};
    for (const auto& [command, id] : dialogs) {
        audit.Window(std::to_string(id), {},
                     [&, command = command, id = id](const ui::audit::LayoutAudit::Check& check) {
                         ASSERT_EQ(kOk, ipui->OnCommand(command, nullptr));
                         ui::Dialog* d = Window(id);
                         ASSERT_TRUE(d);
                         check(d->window());
                         d->DestroyWindow();
                         // Deferred deletions wait for an event loop that does not run here, so
                         // they are delivered by hand. Otherwise the old dialog could still be
                         // found on the next pass.
                         QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
                     });
    }
    EXPECT_TRUE(audit.findings().empty()) << ui::audit::Describe(audit.findings());
    EXPECT_TRUE(audit.unusedExceptions().empty());
}

} // namespace
} // namespace qor::acqtest
