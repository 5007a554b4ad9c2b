// The PMT windows offscreen, driven by control id: the parameters dialog over the settings file
// (read back by Python's configparser) and the real-time window reading the simulated lock-in.
#include <QApplication>
#include <QEvent>
#include <QImage>
#include <QMenu>
#include <QPixmap>
#include <QWidget>
#include <array>
#include <cstdio>
#include <cstdlib>

#include "pmt_fixture.h"
#include "qor/dataobject/data_matrix.h"
#include "qor/io/gpib.h"
#include "qor/os/file.h"
#include "qor/os/text.h"
#include "qor/sim/sim.h"
#include "qor/sim/sr830.h"
#include "qor/ui/app.h"
#include "qor/ui/command.h"
#include "qor/ui/dialog.h"
#include "qor/ui/testing/layout_audit.h"
#include "qor/ui/window.h"
#include "ui_dialogs.h"

namespace qor::pmttest {
namespace {

int g_argc = 1;
char g_name[] = "qor-pmt-ui-test";
char* g_argv[] = {g_name, nullptr};
std::unique_ptr<ui::UiApp> g_app;

// Holds the one application object that all tests of the program share. TearDown destroys it while
// main is still running, not during the destruction of globals, when Qt's own statics may already
// be gone.
struct AppEnvironment : ::testing::Environment {
    void SetUp() override {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        if (!g_app) g_app = std::make_unique<ui::UiApp>(g_argc, g_argv, "QorPmtUiTest");
    }
    void TearDown() override { g_app.reset(); }
};
// Registered during static initialisation, before main runs the tests. GoogleTest takes ownership
// of the environment, so the pointer is never deleted here.
[[maybe_unused]] auto* const g_env = ::testing::AddGlobalTestEnvironment(new AppEnvironment);

// Control ids of the windows.
constexpr int kConfigList = 1011, kNewButton = 1012, kNameEdit = 1013, kDeleteButton = 1024, kStepUnit = 1025,
              kPause = 1112, kRow1From = 1015, kRow1To = 1016, kRow1Inc = 1017, kRow1Acc = 1113,
              kRow1UnitFrom = 1020, kStart = 1005, kTime = 1009;

// Does nothing when no output path is given or the dialog has no window, so the tests pass the
// same way with and without pictures.
void Grab(ui::Dialog* d, const std::string& name) {
    const std::string path = sim::TestOutputPath(name);
    if (!path.empty() && d && d->window()) d->window()->grab().save(QString::fromStdString(path));
}

std::string Text(ui::Dialog* d, int id) {
    return ui::GetWindowText(d->GetDlgItem(id));
}

// Configures the detector in the constructor because the tests call Start themselves, after
// writing whatever settings file they need. The destructor takes down windows a test left open,
// also after a failed assertion.
class PmtWindowsTest : public PmtTest {
public:
    PmtWindowsTest() { Configure("Detector.SR-830"); }
    // The settings file with a "Raman" configuration (active region 2), then the module, in service mode.
    void StartWithRaman() {
        // Written before Start, so that the module finds it when it loads. Only slots 0 and 2 have
        // names: slot 1 is the gap that a new configuration is expected to fill.
        WriteFile("PlugIns/QorPMTAcquisition.ini",
                  "[PMTAcquisition]\nConfigName_0=Default\nConfigName_2=Raman\n"
                  "From_2[0]=500.3\nTo_2[0]=520.7\nIncrement_2[0]=0.5\nTime_2[0]=2\n"
                  "Acc_2[0]=3\nActive_2[0]=1\nActiveRegion=2\nReturnPosition=2\n");
        Start();
        K().SetStatus(STATUS_MODE, MODE_SERVICE, 0, 0);
    }
    // Covers the parameters window (1024) and the real-time window (1007). DestroyWindow may leave
    // widgets to Qt's deferred deletion, which needs the explicit delivery because no event loop
    // is running.
    ~PmtWindowsTest() override {
        for (std::uint32_t id : {1024u, 1007u})
            for (ui::Dialog* d : Dialogs(id))
                d->DestroyWindow();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
};

// The layout audit of the parameters window (1024) with a configuration in it.
TEST_F(PmtWindowsTest, ParametersWindowFitsItsTexts) {
    StartWithRaman();
    ui::audit::LayoutAudit audit("pmt");
    // The callback opens a new window each time it is called and closes it again, so every check
    // sees a layout built with the font then in force. The size check on `open` would catch a
    // window left over from the previous round.
    audit.Window("1024", {}, [&](const ui::audit::LayoutAudit::Check& check) {
        ASSERT_EQ(Commander()->OnCommand(0, nullptr), kOk);
        auto open = Dialogs(1024);
        ASSERT_EQ(open.size(), 1u);
        check(open[0]->window());
        open[0]->DestroyWindow(); // built again at the next font
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    });
    EXPECT_TRUE(audit.findings().empty()) << ui::audit::Describe(audit.findings());
}

TEST_F(PmtWindowsTest, ParametersDialogEditsTheSettingsFile) {
    StartWithRaman();
    ASSERT_EQ(Commander()->OnCommand(0, nullptr), kOk);
    auto open = Dialogs(1024);
    ASSERT_EQ(open.size(), 1u);
    ui::Dialog* d = open[0];
    QWidget* list = d->GetDlgItem(kConfigList);
    ASSERT_EQ(ui::GetItemCount(list), 2);
    EXPECT_EQ(ui::GetItemText(list, ui::GetCurSel(list)), "Raman");
    // The unit and the number format of the normal view are not fixed by this test: the texts
    // shown now are kept as the reference for the way back from steps.
    const std::string viewUnit = Text(d, kRow1UnitFrom);
    const std::string from = Text(d, kRow1From), to = Text(d, kRow1To), inc = Text(d, kRow1Inc);
    EXPECT_EQ(Text(d, kRow1Acc), "3");
    EXPECT_TRUE(ui::IsWindowEnabled(d->GetDlgItem(kRow1From)));
    EXPECT_FALSE(ui::IsWindowEnabled(d->GetDlgItem(1033))); // row 2 is not active

    // Motor steps (ten per nm) and back: the same texts again.
    EXPECT_TRUE(ui::IsWindowVisible(d->GetDlgItem(kStepUnit)));
    // SetCheck changes only the state of the box. The click is passed on separately, as the dialog
    // converts its fields in answer to the command.
    ui::SetCheck(d->GetDlgItem(kStepUnit), 1);
    d->OnCommand(kStepUnit, ui::BN_CLICKED);
    EXPECT_EQ(Text(d, kRow1UnitFrom), "step");
    // Ten steps per nm: 500.3 becomes 5003, 520.7 becomes 5207 and the increment 0.5 becomes 5.
    EXPECT_EQ(Text(d, kRow1From), "5003.00");
    EXPECT_EQ(Text(d, kRow1To), "5207.00");
    EXPECT_EQ(Text(d, kRow1Inc), "5.000");
    ui::SetCheck(d->GetDlgItem(kStepUnit), 0);
    d->OnCommand(kStepUnit, ui::BN_CLICKED);
    EXPECT_EQ(Text(d, kRow1UnitFrom), viewUnit);
    // Converting there and back must not shift a value by rounding, or each change of unit would
    // slowly alter the settings.
    EXPECT_EQ(Text(d, kRow1From), from);
    EXPECT_EQ(Text(d, kRow1To), to);
    EXPECT_EQ(Text(d, kRow1Inc), inc);

    // "New": an existing or empty name changes nothing; a new one takes the first free slot.
    for (const char* name : {"Raman", ""}) {
        ui::SetWindowText(d->GetDlgItem(kNameEdit), name);
        d->OnCommand(kNewButton, ui::BN_CLICKED);
        EXPECT_EQ(ui::GetItemCount(list), 2) << name;
    }
    ui::SetWindowText(d->GetDlgItem(kNameEdit), "Alpha");
    d->OnCommand(kNewButton, ui::BN_CLICKED);
    ASSERT_EQ(ui::GetItemCount(list), 3);
    // The list is sorted by name while the slots are numbered: "Alpha" stands at index 0 here but
    // goes into slot 1, as the file shows below. "Default" and "Raman" move to indexes 1 and 2.
    EXPECT_EQ(ui::GetItemText(list, 0), "Alpha");
    EXPECT_EQ(ui::GetItemText(list, ui::GetCurSel(list)), "Alpha");
    // A new configuration starts with one accumulation and does not take over the 3 of "Raman",
    // which was current before.
    EXPECT_EQ(Text(d, kRow1Acc), "1");
    EXPECT_EQ(Text(d, kNameEdit), "");
    // Back to "Raman" by the list, then the pause.
    ui::SetCurSel(list, 2);
    // Selecting by code sends no notification, so the selection change is reported by hand.
    // Without it the fields would still show "Alpha".
    d->OnCommand(kConfigList, ui::LBN_SELCHANGE);
    EXPECT_EQ(Text(d, kRow1From), from);
    ui::SetWindowText(d->GetDlgItem(kPause), "1.5");
    Grab(d, "pmt_parameters.png");
    d->OnCommand(ui::IDOK, ui::BN_CLICKED);
    EXPECT_TRUE(Dialogs(1024).empty());
    auto* pause = Param<std::uint32_t>(Find("Trigger.PMTPause"), "PauseTime", PARAM_UINT32);
    ASSERT_NE(pause, nullptr);
    // The field is in seconds and the parameter in milliseconds: 1.5 becomes 1500.
    EXPECT_EQ(*pause, 1500u);

    // The file as another program reads it.
    const std::string script =
        "import configparser,sys\n"
        "c=configparser.ConfigParser(interpolation=None)\n"
        "c.optionxform=str\n"
        "c.read(sys.argv[1])\n"
        "s=c['PMTAcquisition']\n"
        "print(s['ConfigName_0'],s['ConfigName_1'],s['ConfigName_2'],s['From_2[0]'],s['To_2[0]'],"
        "s['Increment_2[0]'],s['Acc_2[0]'],s['Active_2[0]'],s['Acc_1[9]'],s['ActiveRegion'],s['"
        "ReturnPosition'],"
        "len([k for k in s if k.startswith('From_')]))\n";
    // In the script, optionxform=str keeps the case of the keys, which configparser would
    // otherwise turn to lower case, and interpolation=None leaves percent signs alone.
    const std::string scriptPath = Tree().Path("read.py");
    WriteFile("read.py", script);
    FILE* p = popen(("/usr/bin/python3 " + scriptPath + " " + SettingsFile()).c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::array<char, 512> out{};
    const std::size_t n = std::fread(out.data(), 1, out.size() - 1, p);
    // A key that is not in the file raises KeyError in the script, which then ends with a status
    // other than 0.
    EXPECT_EQ(pclose(p), 0);
    // "Alpha" is ConfigName_1, and its last region has the default of one accumulation. The 200
    // counts the From_ keys: 20 configurations of ten regions each, written out in full although
    // only three have names.
    EXPECT_EQ(std::string(out.data(), n), "Default Alpha Raman 500.3 520.7 0.5 3 1 1 2 2 200\n");
}

// OK, a change of unit or of configuration with a field that is no whole number in its range
// keeps the dialog and its texts, writes nothing and gives one message naming the field.
TEST_F(PmtWindowsTest, AFieldThatIsNoNumberKeepsTheDialogAndWritesNothing) {
    StartWithRaman();
    ASSERT_EQ(Commander()->OnCommand(0, nullptr), kOk);
    auto open = Dialogs(1024);
    ASSERT_EQ(open.size(), 1u);
    ui::Dialog* d = open[0];
    auto* pause = Param<std::uint32_t>(Find("Trigger.PMTPause"), "PauseTime", PARAM_UINT32);
    ASSERT_NE(pause, nullptr);
    const std::uint32_t pauseBefore = *pause;
    // The result of the read is ignored on purpose: a file that does not exist gives an empty
    // text, and comparing before and after then also shows that none was created.
    auto file = [&] {
        std::string text;
        os::ReadWholeFile(SettingsFile(), text); // none yet: empty
        return text;
    };
    const std::string fileBefore = file();
    // `named` is the part of the message that identifies the field. The texts cover a decimal
    // comma, trailing letters, overflow (1e999), a fraction where a whole number is due, an empty
    // field, underflow (1e-400) and a negative value. Two of the three triggers tried on a real
    // dialog, OK and the unit box, appear in `command`.
    struct Case {
        int field;
        const char* text;
        int command;
        const char* named;
    } cases[] = {
        {kRow1From, "540,7", ui::IDOK, "From (region 1)"},
        {kRow1To, "12abc", ui::IDOK, "To (region 1)"},
        {kRow1Inc, "1e999", kStepUnit, "Increment (region 1)"},
        {kRow1Acc, "2.5", ui::IDOK, "Accumulations"},
        {kRow1Acc, "", kStepUnit, "Accumulations"},
        {kPause, "1e-400", ui::IDOK, "Pause"},
        {kPause, "-1", ui::IDOK, "Pause"},
    };
    std::vector<std::string> boxes;
    // Answers each message box with OK at once, so the test does not block, and records its text.
    // Other kinds of prompt get -1 and are not recorded.
    auto previous = ui::PromptService::setResponder([&](ui::Prompt& p) {
        if (p.kind == ui::Prompt::MessageBox) boxes.push_back(p.text);
        return p.kind == ui::Prompt::MessageBox ? ui::IDOK : -1;
    });
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " in " + c.named);
        const std::string before = Text(d, c.field);
        ui::SetWindowText(d->GetDlgItem(c.field), c.text);
        boxes.clear();
        // A real click would already have checked the box when the command arrives. The dialog has
        // to take the check off again when it refuses the change, which the GetCheck below
        // verifies.
        if (c.command == kStepUnit) ui::SetCheck(d->GetDlgItem(kStepUnit), 1);
        d->OnCommand(c.command, ui::BN_CLICKED);
        EXPECT_EQ(Dialogs(1024).size(), 1u);
        EXPECT_EQ(Text(d, c.field), c.text);
        EXPECT_EQ(ui::GetCheck(d->GetDlgItem(kStepUnit)), 0);
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_NE(boxes[0].find(c.named), std::string::npos) << boxes[0];
        // The valid text goes back in, so that the next case has one bad field only and its
        // message can name no other.
        ui::SetWindowText(d->GetDlgItem(c.field), before);
    }
    // The responder refers to the local `boxes`, so the previous one is restored before that
    // vector goes out of scope.
    ui::PromptService::setResponder(previous);
    EXPECT_EQ(*pause, pauseBefore);
    EXPECT_EQ(file(), fileBefore);
}

TEST_F(PmtWindowsTest, DefaultCannotBeDeletedAndAFullTableRefusesNewNames) {
    std::string text = "[PMTAcquisition]\nConfigName_0=Default\n";
    // "Default" and C01 to C19 fill all 20 slots, which leaves none for "Extra".
    for (int d = 1; d < 20; ++d)
        text += os::Format("ConfigName_%d=C%02d\n", d, d);
    WriteFile("PlugIns/QorPMTAcquisition.ini", text);
    Start();
    Commander()->OnCommand(0, nullptr);
    ui::Dialog* d = Dialogs(1024).at(0);
    QWidget* list = d->GetDlgItem(kConfigList);
    ASSERT_EQ(ui::GetItemCount(list), 20);
    d->OnCommand(kDeleteButton, ui::BN_CLICKED); // "Default" is current
    EXPECT_EQ(ui::GetItemCount(list), 20);
    ui::SetWindowText(d->GetDlgItem(kNameEdit), "Extra");
    d->OnCommand(kNewButton, ui::BN_CLICKED);
    EXPECT_EQ(ui::GetItemCount(list), 20);
    EXPECT_EQ(ui::FindStringExact(list, "Extra"), -1);
    // Deleting another makes the alphabetically first one current.
    ui::SetCurSel(list, ui::FindStringExact(list, "C07"));
    d->OnCommand(kConfigList, ui::LBN_SELCHANGE);
    d->OnCommand(kDeleteButton, ui::BN_CLICKED);
    EXPECT_EQ(ui::GetItemCount(list), 19);
    // With C07 gone, C01 sorts first, ahead of "Default". The current entry therefore does not
    // fall back to slot 0.
    EXPECT_EQ(ui::GetItemText(list, ui::GetCurSel(list)), "C01");
    d->OnCommand(ui::IDCANCEL, ui::BN_CLICKED);
}

// A menu item's command state, on a real menu.
class MenuItemState : public ICmdUi {
public:
    MenuItemState(QWidget* menu, std::int32_t id) : menu_(menu), id_(id) {}
    // Enabling, checking and renaming are ignored: the test looks only at which items the menu
    // still holds.
    void Enable(bool) override {}
    void SetCheck(int) override {}
    void SetText(const char*) override {}
    std::int32_t GetId() const override { return id_; }
    std::int32_t GetIndex() const override { return 0; }
    // The commander gets the real menu through this handle and can remove the item from it, which
    // is the effect under test.
    MenuHandle GetMenu() const override { return ui::toHandle(menu_); }
    WindowHandle GetControl() const override { return nullptr; }

private:
    QWidget* menu_;
    std::int32_t id_;
};

TEST_F(PmtWindowsTest, PmtItemsLeaveTheMenuWhileTheTripleSpectrometerIsThere) {
    Start();
    IQorCommander* c = Commander();
    std::unique_ptr<QMenu> menu(ui::CreatePopupMenu());
    for (int n : {0, 1, 2, 3})
        ui::InsertMenuItem(menu.get(), -1, 34001 + n, "item");
    std::int32_t state = 0;
    for (std::int32_t n : {0, 1, 2, 3}) {
        // Items are addressed by id, not by position, because the positions shift as soon as one
        // has been removed.
        MenuItemState item(menu.get(), 34001 + n);
        c->OnUpdateCommand(n, &item, &state);
    }
    EXPECT_EQ(ui::GetMenuItemCount(menu.get()), 4); // nobody else switches the PMT
    // This lookup is the only thing that happens between the two loops, so it is what makes the
    // same update calls remove items.
    ASSERT_NE(Find("Commander.Q83500"), nullptr);
    for (std::int32_t n : {0, 1, 2, 3}) {
        MenuItemState item(menu.get(), 34001 + n);
        c->OnUpdateCommand(n, &item, &state);
    }
    ASSERT_EQ(ui::GetMenuItemCount(menu.get()), 2);
    // Commands 1 and 2 have lost their items. 34001 and 34004 belong to commands 0 and 3.
    EXPECT_EQ(ui::GetMenuItemID(menu.get(), 0), 34001);
    EXPECT_EQ(ui::GetMenuItemID(menu.get(), 1), 34004);
}

class PmtLockInWindowTest : public PmtWindowsTest {
public:
    PmtLockInWindowTest() {
        // The lock-in's module has to be in the tree, and the simulated instrument on the bus,
        // before a test calls Start.
        Tree().AddModules(QOR_TEST_BIN_DIR, "Hardware", {"QorStanford830"});
        sim::GpibDevice::SetUp();
        lockIn = std::make_shared<sim::Sr830>();
        device = std::make_unique<sim::GpibDevice>(lockIn, 8);
    }
    // `device` and `lockIn` are destroyed right after this body and before the base class
    // destructors run. The kernel is stopped here so that the detector can still reach the
    // instrument while it shuts down.
    ~PmtLockInWindowTest() override { StopKernel(); }
    std::shared_ptr<sim::Sr830> lockIn;
    std::unique_ptr<sim::GpibDevice> device;
};

TEST_F(PmtLockInWindowTest, ReadingsFillTheChartThenScroll) {
    std::vector<double> readings;
    for (int i = 1; i <= 130; ++i)
        readings.push_back(i * 1e-3);
    lockIn->SetReadings(readings);
    Start();
    IQorCommander* c = Commander();
    c->OnCommand(1, nullptr); // PMT on: the lock-in is the active detector
    c->OnCommand(3, nullptr);
    // The second command 3 must not open a second window, as the count below checks.
    c->OnCommand(3, nullptr);
    ASSERT_EQ(Dialogs(1007).size(), 1u);
    ui::Dialog* panel = Dialogs(1009).at(0);
    ui::SetWindowText(panel->GetDlgItem(kTime), "0.1");
    panel->OnCommand(kStart, ui::BN_CLICKED);
    auto* chart = static_cast<IQorDataMatrix*>(Lookup("DataMatrix"));
    ASSERT_NE(chart, nullptr);
    // Copies the block, since the pointer leads to the chart's own data, which the next refresh
    // may change.
    auto values = [&] {
        const void* block = nullptr;
        std::int32_t n = 0;
        chart->GetBlock(0, &block, &n, ELEM_FLOAT);
        return std::vector<float>(static_cast<const float*>(block), static_cast<const float*>(block) + n);
    };
    int refreshes = 0;
    // Two commands come from opening the link (OUTX1, OVRM1), one from starting (STRT), and then
    // one OUTP?3 for each of the 130 readings. A detector that sends anything else would end the
    // loop too early.
    while (lockIn->Commands().size() < 2 + 1 + 130 && refreshes < 1000) {
        c->OnCommand(4, nullptr);
        // An exposure of 0.1 s is over after two steps of 60 ms. The 130 readings thus need some
        // 260 refreshes, well below the limit of 1000, and after 20 refreshes the chart is still
        // far from full.
        clock.Advance(60);
        ++refreshes;
        if (refreshes == 20) {
            const std::vector<float> v = values();
            EXPECT_FLOAT_EQ(v[0], 1e-3f); // filled from the left
        }
    }
    const std::vector<float> v = values();
    ASSERT_EQ(v.size(), 128u);
    EXPECT_FLOAT_EQ(v[0], 3e-3f); // 130 readings: the first two scrolled out
    EXPECT_FLOAT_EQ(v[127], 130e-3f);
    Grab(Dialogs(1007).at(0), "pmt_realtime.png");
    // Closed, it opens anew with the next command 3.
    Dialogs(1007).at(0)->OnCommand(ui::IDCANCEL, ui::BN_CLICKED);
    EXPECT_TRUE(Dialogs(1007).empty());
    c->OnCommand(4, nullptr); // no window: nothing
    c->OnCommand(3, nullptr);
    EXPECT_EQ(Dialogs(1007).size(), 1u);
}

} // namespace
} // namespace qor::pmttest
