// The Linkam windows offscreen over the build's module: the temperature window against the stage
// simulator, the port page, and the script presets with their file and published parameters.
#include <QApplication>
#include <QWidget>

#include <cstdio>
#include <fstream>

#include "linkam_rig.h"
#include "qor/ui/app.h"
#include "qor/ui/dialog.h"
#include "qor/ui/message.h"
#include "qor/ui/testing/layout_audit.h"
#include "qor/ui/window.h"

namespace qor::test {
namespace {

// Opens the module's dialogs on Qt's offscreen platform, fills controls by their numeric ids and
// compares the outcome with parameters, with the commands the simulated stage received and with
// the presets file. One application object serves the whole suite, while the kernel belongs to the
// single test. A window is opened by a commander command or by the controller's Properties(),
// found by its template id or among its parent's children, and driven with Type() and Click().
// Presets a test needs are written with Write() before the script window opens, so that the window
// finds them.
int g_argc = 1;
// Qt needs argc and argv to stay valid as long as the application object, hence static storage.
// The name is a writable array because argv holds char*, not const char*.
char g_name[] = "qor-linkam-ui-test";
char* g_argv[] = {g_name, nullptr};

class LinkamUi : public LinkamRig {
public:
    static void SetUpTestSuite() {
        // The final 0 keeps a platform already set in the environment. This has to precede the
        // application object, since Qt picks its platform when that is created.
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        app_ = new ui::UiApp(g_argc, g_argv, "QorLinkamUiTest");
    }
    static void TearDownTestSuite() {
        delete app_;
        app_ = nullptr;
    }
    ~LinkamUi() override {
        // Windows handed to deleteLater() go only when their deferred event is delivered.
        // Delivering it here keeps them out of allWidgets() in the next test. The base destructor
        // stops the kernel once more, with nothing left to stop.
        StopKernel();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // Hidden dialogs are passed over, because a closed one may still exist until its deletion is
    // delivered. The result is null when none matches, and with several matches it is whichever
    // allWidgets() lists last, so it suits a single open window.
    static ui::Dialog* Window(std::uint32_t id) {
        ui::Dialog* found = nullptr;
        for (QWidget* w : QApplication::allWidgets())
            if (ui::Dialog* d = ui::Dialog::FromWindow(w); d && d->templateId() == id && w->isVisible())
                found = d;
        return found;
    }
    static std::string Text(ui::Dialog* d, int id) { return ui::GetWindowText(d->GetDlgItem(id)); }
    static void Type(ui::Dialog* d, int id, const std::string& text) {
        ui::SetWindowText(d->GetDlgItem(id), text);
    }
    // Calls the dialog's handler directly, without a mouse event. A check box is therefore not
    // toggled by it: tests set the state with CheckDlgButton first and then click to let the
    // dialog react.
    static void Click(ui::Dialog* d, int id) { d->OnCommand(id, ui::BN_CLICKED); }
    IQorCommander* Commander() {
        IQorObject* o = nullptr;
        EXPECT_EQ(K().FindObject("Commander.Linkam", nullptr, &o, nullptr, nullptr), kOk);
        return static_cast<IQorCommander*>(o);
    }
    std::string& S(const char* name) { return P<std::string>(Commander(), name, PARAM_STRING); }
    std::string PresetsFile() {
        const char* root = nullptr;
        K().GetStatus(STATUS_MODE, nullptr, nullptr, &root);
        std::string folder = root ? root : "";
        // A root of /tmp/q gives /tmp/q/QorLinkamScript.ini, with or without a slash at its end. A
        // null or empty root leaves the bare file name.
        if (!folder.empty() && folder.back() != '/') folder += "/";
        return folder + "QorLinkamScript.ini";
    }
    // n counts elements, not bytes: 20 for the array of names, 1 for a single value.
    template <class T> void Write(const char* key, T* v, std::uint32_t type, int n) {
        K().WriteIni(nullptr, key, v, type, n, PresetsFile().c_str(), "LinkamScript");
    }
    static ui::UiApp* app_;
};
ui::UiApp* LinkamUi::app_ = nullptr;

// The layout audit of the commander's windows: the temperature window over the stage's values and
// the script configuration with presets, each closed after its check (the next command builds it
// again), and the stage's port page in a host window of its own.
TEST_F(LinkamUi, WindowsFitTheirTexts) {
    D(Stage(), "HoldingTime") = 12345.5;
    std::string names[20] = {"Default", "Melting 140 C", "Cooling to -196"};
    Write("ConfigName", names, PARAM_STRING, 20);
    std::uint32_t active = 1;
    Write("ActiveConfig", &active, PARAM_UINT32, 1);
    ui::audit::LayoutAudit audit("linkam", {});
    for (const auto& [id, command] : {std::pair{10000u, 1}, std::pair{10016u, 2}}) {
        // Plain copies, because a C++17 lambda cannot capture structured bindings.
        const std::uint32_t window = id;
        const std::int32_t which = command;
        audit.Window(std::to_string(window), {}, [&](const ui::audit::LayoutAudit::Check& check) {
            // A failed ASSERT returns from the lambda only, so the loop still goes on to the other
            // window.
            ASSERT_EQ(Commander()->OnCommand(which, nullptr), kOk);
            ui::Dialog* d = Window(window);
            ASSERT_NE(d, nullptr);
            check(d->window());
            Click(d, 2); // Cancel
        });
    }
    audit.Window("10006", "Port page", [&](const ui::audit::LayoutAudit::Check& check) {
        QWidget parent;
        parent.resize(800, 600);
        parent.show();
        ASSERT_EQ(Stage()->Properties(ui::toHandle(&parent), 2, nullptr), kOk);
        // The page is a child widget of the host, so it is looked up among the host's children.
        for (QWidget* w : parent.findChildren<QWidget*>())
            if (ui::Dialog* d = ui::Dialog::FromWindow(w); d && d->templateId() == 10006) check(w);
    });
    EXPECT_TRUE(audit.findings().empty()) << ui::audit::Describe(audit.findings());
    EXPECT_TRUE(audit.unusedExceptions().empty());
}

TEST_F(LinkamUi, TheTemperatureWindowEditsSetsAndFrees) {
    IQorController* s = Stage();
    D(s, "HoldingTime") = 2500;
    ASSERT_EQ(Commander()->OnCommand(1, nullptr), kOk);
    ui::Dialog* d = Window(10000);
    ASSERT_NE(d, nullptr);
    // The window shows seconds where the parameter holds milliseconds: 2500 reads 2.5, and the 4
    // typed further down is stored as 4000.
    EXPECT_EQ(Text(d, 10015), "2.5");
    EXPECT_EQ(Text(d, 10002), "10.00");
    EXPECT_EQ(Text(d, 10000), "-50.0");
    EXPECT_EQ(Text(d, 10006), "20.0");
    EXPECT_EQ(Text(d, 10008), "20.0");
    // With the rate in use, its edit is live and the time edit is disabled; the box 10005 swaps
    // the two.
    EXPECT_TRUE(d->GetDlgItem(10002)->isEnabled());
    EXPECT_FALSE(d->GetDlgItem(10003)->isEnabled());
    // "Set" takes the fields first: the rate as just entered.
    Type(d, 10002, "12");
    Type(d, 10008, "35");
    Commands();
    Click(d, 10009);
    // The move is looked for only after some idle passes, which let the kernel carry out what the
    // click asked for.
    for (int i = 0; i < 5; ++i)
        K().OnIdle(nullptr, nullptr, 0, nullptr);
    // (The kernel reads the motor first: status reads come before the move.)
    const auto c = Commands();
    // The target goes out in tenths of a degree, 35 as 350 after L1, and the rate in hundredths
    // per minute, 12 as 1200 after R1.
    const auto at = std::find(c.begin(), c.end(), "L1350");
    ASSERT_LE(at + 5, c.end());
    EXPECT_EQ((std::vector<std::string>(at, at + 5)),
              (std::vector<std::string>{"L1350", "T", "R11200", "T", "S"}));
    // The stage ramps at 12 °C/min: after 80 s "Read" shows 35 and the stage holds there.
    clock.Advance(80000);
    // From 20 to 35 at 12 degrees a minute takes 75 s, so the 80 s leave 5 s to spare.
    Click(d, 10007);
    EXPECT_EQ(Text(d, 10006), "35.0");
    EXPECT_EQ(stage_->Status(), sim::LinkamStage::kHolding);
    const std::string shot = sim::TestOutputPath("linkam_temperature.png");
    if (!shot.empty()) {
        EXPECT_TRUE(d->window()->grab().save(QString::fromStdString(shot)));
    }
    Commands();
    // No idle pass is needed here: the command has reached the stage by the time the click
    // returns.
    Click(d, 10010);
    EXPECT_EQ(Commands(), (std::vector<std::string>{"E"}));
    // The time row instead of the rate row.
    ui::CheckDlgButton(d->window(), 10005, 1);
    Click(d, 10005);
    EXPECT_TRUE(d->GetDlgItem(10003)->isEnabled());
    EXPECT_FALSE(d->GetDlgItem(10002)->isEnabled());
    Type(d, 10015, "4");
    Click(d, 1);
    EXPECT_EQ(D(s, "HoldingTime"), 4000);
    EXPECT_EQ(U(s, "SpeedTime"), 1u);
    // Each command opens one more window.
    ASSERT_EQ(Commander()->OnCommand(1, nullptr), kOk);
    ASSERT_EQ(Commander()->OnCommand(1, nullptr), kOk);
    // Window() would return just one match, so the open ones are counted here. OK has closed the
    // first window, which leaves the two opened since.
    int open = 0;
    for (QWidget* w : QApplication::allWidgets())
        if (ui::Dialog* x = ui::Dialog::FromWindow(w); x && x->templateId() == 10000 && w->isVisible())
            ++open;
    EXPECT_EQ(open, 2);
}

TEST_F(LinkamUi, ThePortPageWritesTheLinkSettings) {
    IQorController* s = Stage();
    QWidget parent;
    ASSERT_EQ(s->Properties(ui::toHandle(&parent), 2, nullptr), kOk);
    ui::Dialog* page = nullptr;
    // This parent is never shown, so Window(), which wants a visible dialog, would miss the page.
    // The loop stops at the first child that is a dialog, and page stays null if there is none.
    for (QWidget* w : parent.findChildren<QWidget*>())
        if ((page = ui::Dialog::FromWindow(w))) break;
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(Text(page, 10005), "COM6");
    EXPECT_EQ(Text(page, 10008), "200");
    EXPECT_EQ(Text(page, 10009), "0.1");
    // These valid entries wait in the edits while the cases below are refused. The parameters must
    // keep COM6 and 7000 until the last click on OK.
    Type(page, 10005, "COM3");
    Type(page, 10007, "1500");
    Type(page, 10010, "15.5");
    // A field that is no whole number in its range keeps the page and writes nothing, the good
    // fields beside it neither; one message names the field.
    struct Case {
        int field;
        const char* text;
        const char* named;
    } cases[] = {{10010, "15.5 deg", "Maximum speed"},
                 {10007, "1500,5", "Time-out"},
                 {10007, "1e999", "Time-out"},
                 {10010, "1e-400", "Maximum speed"},
                 {10008, "", "Delay"}};
    // Two texts start as a number and go on with something else, 1e999 is too large for a double,
    // 1e-400 is too small for one, and the last is empty.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::string before = Text(page, c.field);
        Type(page, c.field, c.text);
        const std::size_t boxes = ui::PromptService::log().size();
        Click(page, 1);
        EXPECT_EQ(P<std::string>(s, "Port", PARAM_STRING), "COM6");
        EXPECT_EQ(U(s, "TimeOut"), 7000u);
        ASSERT_EQ(ui::PromptService::log().size(), boxes + 1);
        EXPECT_NE(ui::PromptService::log().back().text.find(c.named), std::string::npos);
        // Puts the good entry back, so each case has one bad field and the final OK finds 1500 and
        // 15.5 again.
        Type(page, c.field, before);
    }
    Click(page, 1);
    EXPECT_EQ(P<std::string>(s, "Port", PARAM_STRING), "COM3");
    EXPECT_EQ(U(s, "TimeOut"), 1500u);
    EXPECT_EQ(D(s, "MaxSpeed"), 15.5);
}

TEST_F(LinkamUi, PresetsArePublishedAsTypedScriptParameters) {
    std::string names[20] = {"Default", "", "B"};
    Write("ConfigName", names, PARAM_STRING, 20);
    std::uint32_t active = 2;
    Write("ActiveConfig", &active, PARAM_UINT32, 1);
    ASSERT_EQ(Commander()->OnCommand(2, nullptr), kOk);
    ui::Dialog* d = Window(10016);
    ASSERT_NE(d, nullptr);
    QWidget* list = d->GetDlgItem(10016);
    ASSERT_EQ(ui::GetItemCount(list), 2);
    EXPECT_EQ(ui::GetItemText(list, 1), "B");
    EXPECT_EQ(ui::GetCurSel(list), 1);
    EXPECT_EQ(Text(d, 10017), "B");
    EXPECT_EQ(Text(d, 10074), "none.");
    EXPECT_TRUE(d->GetDlgItem(10073)->isEnabled());
    // Rows 0 and 2 active, row 1 not.
    const struct {
        int row;
        const char *from, *to, *speed, *step, *hold;
    } rows[] = {{0, "20", "30", "5", "2", "60"},
                {1, "99", "99", "99", "99", "99"},
                {2, "30", "40", "2.5", "1", "30"}};
    for (const auto& r : rows) {
        // Row 1 is filled in but not checked, so a 99 among the published values would show that
        // an inactive row got through.
        if (r.row != 1) {
            ui::CheckDlgButton(d->window(), 10026 + 5 * r.row, 1);
            Click(d, 10026 + 5 * r.row);
        }
        // A row takes five ids in sequence, four edits and its check box: row 2 has edits 10032 to
        // 10035 and box 10036. The holding times have a run of their own from 10076.
        Type(d, 10022 + 5 * r.row, r.from);
        Type(d, 10023 + 5 * r.row, r.to);
        Type(d, 10024 + 5 * r.row, r.speed);
        Type(d, 10025 + 5 * r.row, r.step);
        Type(d, 10076 + r.row, r.hold);
    }
    EXPECT_FALSE(d->GetDlgItem(10027)->isEnabled()); // row 1's edits
    // Both buttons are set by hand before the click. The choice changes the heading of the third
    // column and is published as TemperatureSpeedTime.
    ui::CheckDlgButton(d->window(), 10020, 0);
    ui::CheckDlgButton(d->window(), 10021, 1);
    Click(d, 10021);
    EXPECT_EQ(Text(d, 10004), "Time (Sec)");
    Click(d, 1);
    // Active rows are published without gaps: rows 0 and 2 become indexes 0 and 1, so
    // TemperatureFrom1 is row 2's 30 and Size is 2.
    EXPECT_EQ(S("Size"), "2");
    EXPECT_EQ(S("TemperatureFrom0"), "20");
    EXPECT_EQ(S("TemperatureFrom1"), "30");
    EXPECT_EQ(S("TemperatureSpeed1"), "2.5");
    EXPECT_EQ(S("HoldingTime0"), "60");
    EXPECT_EQ(S("TemperatureSpeedTime"), "1");
    EXPECT_EQ(S("PresetName"), "B");
    // Values are published as strings, and a companion parameter ending in Type tells how to read
    // them.
    EXPECT_EQ(S("SizeType"), "int");
    EXPECT_EQ(S("TemperatureStep1Type"), "float");
    EXPECT_EQ(S("PresetNameType"), "string");
    // The lookup itself must succeed, since S() expects kOk; the text is empty because only two
    // rows were published.
    EXPECT_EQ(S("TemperatureFrom2"), "");

    // The presets file, read by Python's own ini reader.
    const std::string script = Tree().Path("read.py");
    // The file keeps rows at their own places, unlike the published parameters: to_2[2] is row 2
    // of slot 2. configparser folds option names to lower case. The temporary stream closes at the
    // end of the statement, so the script is complete before Python runs it.
    std::ofstream(script) << "import configparser,sys\nc=configparser.ConfigParser()\nc.read(sys.argv[1])\n"
                             "s=c['LinkamScript']\nprint(s['activeconfig'], s['from_2[0]'], s['to_2[2]'], "
                             "s['active_2[1]'], s['active_2[2]'], s['speedtime_2'], s['configname[2]'])\n";
    FILE* p = popen(("/usr/bin/python3 " + script + " '" + PresetsFile() + "'").c_str(), "r");
    ASSERT_TRUE(p);
    char line[256] = {};
    ASSERT_TRUE(std::fgets(line, sizeof line, p));
    pclose(p);
    // In order: active slot 2, row 0 from 20, row 2 to 40, row 1 inactive, row 2 active, third
    // value a time, name B.
    EXPECT_EQ(std::string(line), "2 20 40 0 1 1 B\n");
}

TEST_F(LinkamUi, RemovingAPresetZerosItAndMakesTheFirstActive) {
    std::string names[20] = {"Default", "A"};
    Write("ConfigName", names, PARAM_STRING, 20);
    std::uint32_t active = 25; // outside the 20 slots: the first
    Write("ActiveConfig", &active, PARAM_UINT32, 1);
    float from[10] = {5, 6, 7};
    Write("From_1", from, PARAM_FLOAT, 10);
    ASSERT_EQ(Commander()->OnCommand(2, nullptr), kOk);
    ui::Dialog* d = Window(10016);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(Text(d, 10017), "Default");
    QWidget* list = d->GetDlgItem(10016);
    ui::SetCurSel(list, 1);
    // The selection was set from code, so the notice a user's choice would bring is sent by hand;
    // the edits then show slot 1.
    d->OnCommand(10016, ui::LBN_SELCHANGE);
    EXPECT_EQ(Text(d, 10022), "5");
    Click(d, 10019);
    EXPECT_EQ(ui::GetItemCount(list), 1);
    // The buffer starts with ones, and now with 9, so the zeros expected below cannot be mere
    // starting values.
    float back[10] = {1, 1, 1};
    K().ReadIni(nullptr, "From_1", back, PARAM_FLOAT, 10, PresetsFile().c_str(), "LinkamScript");
    EXPECT_EQ(back[0], 0);
    EXPECT_EQ(back[2], 0);
    std::uint32_t now = 9;
    K().ReadIni(nullptr, "ActiveConfig", &now, PARAM_UINT32, 1, PresetsFile().c_str(), "LinkamScript");
    EXPECT_EQ(now, 0u);
    // Adding takes the name edit into the first free slot.
    Type(d, 10017, "Ramp");
    Click(d, 10018);
    EXPECT_EQ(ui::GetItemText(list, 1), "Ramp");
    EXPECT_EQ(Text(d, 10017), "Ramp");
}

TEST_F(LinkamUi, StartScriptHandsTheScriptToTheLauncher) {
    // Copied before Write(), whose call of K() starts the kernel, so the launcher is in the tree
    // by then.
    Tree().Copy(std::string(QOR_LAUNCHER_FIXTURE), "PlugIns/Basic/QorLauncherFixture.so");
    const std::string path = Tree().Path("ramp.vbs");
    Write("LinkamScriptPath", const_cast<std::string*>(&path), PARAM_STRING, 1);
    ASSERT_EQ(Commander()->OnCommand(2, nullptr), kOk);
    ui::Dialog* d = Window(10016);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(Text(d, 10074), path);
    ui::CheckDlgButton(d->window(), 10026, 1);
    Click(d, 10026);
    Type(d, 10023, "35");
    // The 35 was typed but never confirmed with OK. Starting has to take the edits and publish
    // them itself, or the script would read old rows.
    Click(d, 10073);
    IQorObject* launcher = nullptr;
    ASSERT_EQ(K().LookupObject("Commander.VBSLauncher", nullptr, nullptr, &launcher, nullptr, nullptr), kOk);
    ASSERT_NE(launcher, nullptr);
    EXPECT_EQ(P<std::vector<std::string>>(launcher, "Requests", PARAM_STRING | PARAM_ARRAY),
              std::vector<std::string>{"command 101 " + path});
    // The script reads the published row.
    EXPECT_EQ(S("Size"), "1");
    EXPECT_EQ(S("TemperatureTo0"), "35");
}

TEST_F(LinkamUi, AScriptAsksForThePageAndWithoutALauncherNothingStarts) {
    ASSERT_EQ(Commander()->OnCommand(2, nullptr), kOk);
    ui::Dialog* d = Window(10016);
    ASSERT_NE(d, nullptr);
    ui::PromptService::clearLog();
    // This test copies no launcher into the tree, so the click ends in a single message.
    Click(d, 10073);
    const auto log = ui::PromptService::log();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].text, "Could Not Find the VBS Commander\nPlease Enable VBS scripting");
    EXPECT_EQ(log[0].caption, "VBS Error");
    Click(d, 2);
    EXPECT_EQ(Window(10016), nullptr);
    // A script's request: the page with "Start Script" disabled; OK lets the script go on.
    U(Commander(), "LaunchConfig") = 1;
    // Command 101 opens the same template as command 2. LaunchConfig is 1 beforehand and OK sets
    // it to 0, which a script can watch for.
    ASSERT_EQ(Commander()->OnCommand(101, nullptr), kOk);
    d = Window(10016);
    ASSERT_NE(d, nullptr);
    EXPECT_FALSE(d->GetDlgItem(10073)->isEnabled());
    Click(d, 1);
    EXPECT_EQ(U(Commander(), "LaunchConfig"), 0u);
}

} // namespace
} // namespace qor::test
