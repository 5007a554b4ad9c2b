// The camera object's options panel (dialog 2000) and acquisition panel (dialog 19001) offscreen,
// driven by control id, on the driver library stand-in.
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QPixmap>
#include <QWidget>

#include "andor_fixture.h"
#include "qor/ui/app.h"
#include "qor/ui/dialog.h"
#include "qor/ui/testing/choose.h"
#include "qor/ui/testing/layout_audit.h"
#include "qor/ui/window.h"

namespace qor::test {
namespace {

// Drives the detector's two panels as an operator would, with neither a screen nor a camera. A
// test adds simulated cameras, sets the detector's parameters and has the detector build a panel
// inside a host widget. It then writes to controls by id and passes the matching notification to
// the dialog. Results are read back from three places: the controls, the detector's parameters and
// the log of driver calls. Parameters have to be set before the panel opens, because the panel
// takes its first contents from them.
int g_argc = 1;
char g_name[] = "qor-andor-ui-test";
// Qt's application object goes on referring to argc and argv for as long as it lives, so they have
// static storage; the closing nullptr is not counted in g_argc.
char* g_argv[] = {g_name, nullptr};
using Strings = std::vector<std::string>;

// One application serves the whole suite, while each test owns its host widget and, through it,
// the panel.
class AndorPanelTest : public AndorTest {
public:
    static void SetUpTestSuite() {
        // The last argument 0 keeps a platform already set in the environment. Qt reads the
        // variable when the application is constructed, so this has to come first.
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        app_ = std::make_unique<ui::UiApp>(g_argc, g_argv, "QorAndorUiTest");
    }
    static void TearDownTestSuite() { app_.reset(); }
    // Runs before the base fixture is torn down, so the panel goes first. No event loop is running
    // here, so widgets released through deleteLater would linger unless their DeferredDelete
    // events were sent by hand.
    ~AndorPanelTest() override {
        host_.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // Builds a fresh host, has the detector fill it, then searches the host's descendants for the
    // dialog with the wanted template id; nullptr if there is none. The host owns the result: it
    // dangles after the next Open or a reset of host_.
    ui::Dialog* Open(IQorDetector* d, int mode, int id) {
        host_ = std::make_unique<QWidget>();
        host_->resize(400, 300);
        void* window = nullptr;
        // EXPECT rather than ASSERT, since ASSERT can only be used in a function returning void;
        // callers check the returned pointer instead.
        EXPECT_EQ(d->Properties(ui::toHandle(host_.get()), mode, &window), kOk);
        for (QWidget* w : host_->findChildren<QWidget*>())
            if (ui::Dialog* dialog = ui::Dialog::FromWindow(w);
                dialog && dialog->templateId() == static_cast<std::uint32_t>(id))
                return dialog;
        return nullptr;
    }
    static std::string Text(ui::Dialog* d, int id) { return ui::GetWindowText(d->GetDlgItem(id)); }
    static void SetText(ui::Dialog* d, int id, const std::string& t) {
        ui::SetWindowText(d->GetDlgItem(id), t);
    }
    static Strings Items(ui::Dialog* d, int id) {
        Strings out;
        QWidget* w = d->GetDlgItem(id);
        for (int i = 0; i < ui::GetItemCount(w); ++i)
            out.push_back(ui::GetItemText(w, i));
        return out;
    }
    // Saves a picture for a person to look at; nothing is compared with it, and an empty output
    // path skips it.
    static void Grab(ui::Dialog* d, const char* name) {
        const std::string path = sim::TestOutputPath(name);
        if (!path.empty()) d->window()->grab().save(QString::fromStdString(path));
    }

    static inline std::unique_ptr<ui::UiApp> app_;
    std::unique_ptr<QWidget> host_;
};

TEST_F(AndorPanelTest, OptionsPanel) {
    SimAndor& sim = Driver();
    sim.AddCamera("DU401", 1, 1024, 128, 1, {3.0f, 1.0f}, {1.0f});
    sim.AddCamera("DV420", 2, 2048, 256, 1, {3.0f, 1.0f}, {1.0f});
    IQorDetector* d = NewDetector();
    ui::Dialog* p = Open(d, 2, 2000);
    ASSERT_NE(p, nullptr);
    // Choosing a family shows its default folder.
    ui::SetCurSel(p->GetDlgItem(2001), 4);
    // The test delivers the notification itself after setting the selection, so the panel's
    // handler runs as for a user's choice.
    p->OnCommand(2001, ui::CBN_SELCHANGE);
    EXPECT_EQ(Text(p, 8004), "C:\\Program Files\\Andor iVac\\Drivers");
    // "Detect" twice lists each camera once, the last one selected, with its geometry.
    SetText(p, 8004, "C:\\Andor");
    p->OnCommand(8006, ui::BN_CLICKED);
    p->OnCommand(8006, ui::BN_CLICKED);
    // Two entries after two detections, not four: the second run must replace the list or skip
    // known cameras.
    EXPECT_EQ(Items(p, 2002), (Strings{"DU401 sn-1", "DV420 sn-2"}));
    EXPECT_EQ(ui::GetCurSel(p->GetDlgItem(2002)), 1);
    // Choosing a camera selects it and shows its size.
    ui::testing::ChooseItem(p->GetDlgItem(2002), 0);
    // 1024 is the width given to the first simulated camera; the second has 2048, so the field
    // shows which one is active.
    EXPECT_EQ(Text(p, 8000), "1024");
    EXPECT_EQ(Param<std::string>(d, "Name", PARAM_STRING), "DU401 sn-1");
    // "Detect" again: the camera it shows selected (the last one) is the one chosen.
    p->OnCommand(8006, ui::BN_CLICKED);
    EXPECT_EQ(ui::GetCurSel(p->GetDlgItem(2002)), 1);
    EXPECT_EQ(Text(p, 8000), "2048");
    EXPECT_EQ(Param<std::string>(d, "Name", PARAM_STRING), "DV420 sn-2");
    // Fleetmap off: the gain list is hidden and "FleetmapGain" kept on saving.
    Param<std::int32_t>(d, "FleetmapGain", PARAM_INT32) = 1;
    ui::SetCheck(p->GetDlgItem(8012), 0);
    p->OnCommand(8012, ui::BN_CLICKED);
    EXPECT_FALSE(ui::IsWindowVisible(p->GetDlgItem(2008)));
    // UpdateData(true) moves the controls' contents into the parameters. The hidden list must not
    // overwrite the 1 stored above.
    p->UpdateData(true);
    EXPECT_EQ(Param<std::int32_t>(d, "FleetmapGain", PARAM_INT32), 1);
    // Fleetmap on: "No change" and the gains; "No change" stores -1.
    ui::SetCheck(p->GetDlgItem(8012), 1);
    p->OnCommand(8012, ui::BN_CLICKED);
    // "No change" sits ahead of the camera's gains, so entry 0 is no gain at all and is saved as
    // -1.
    EXPECT_EQ(Items(p, 2008), (Strings{"No change", "3", "1"}));
    ui::SetCurSel(p->GetDlgItem(2008), 0);
    p->UpdateData(true);
    EXPECT_EQ(Param<std::int32_t>(d, "FleetmapGain", PARAM_INT32), -1);
    EXPECT_EQ(Param<std::int32_t>(d, "Mode", PARAM_INT32) & 0x400, 0x400);
    Grab(p, "andor_options.png");
}

// The layout audit of both panels, each in a host window of its own at each font.
TEST_F(AndorPanelTest, PanelsFitTheirTexts) {
    SimAndor& sim = Driver();
    sim.AddCamera("DU970", 5, 1600, 200, 1, {10.0f, 1.0f}, {1.0f});
    IQorDetector* d = NewDetector();
    Param<std::int32_t>(d, "Type", PARAM_INT32) = 1;
    ASSERT_EQ(Ready(d), kOk);
    ui::audit::LayoutAudit audit("andor");
    const struct {
        int mode, id;
        const char* title;
    } panels[] = {{2, 2000, "Options panel"}, {1, 19001, "Acquisition panel"}};
    // The lambda copies mode and id through init-captures because C++17 does not let a lambda
    // capture structured bindings directly.
    for (auto [mode, id, title] : panels)
        audit.Window(std::to_string(id), title,
                     [&, mode = mode, id = id](const ui::audit::LayoutAudit::Check& check) {
                         ui::Dialog* p = Open(d, mode, id);
                         // A failed ASSERT leaves only this lambda, not the test.
                         ASSERT_NE(p, nullptr);
                         check(p->window());
                         // Drops the panel and flushes its pending deletions inside the callback,
                         // so the next check starts with no widgets left from this one.
                         host_.reset();
                         QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
                     });
    EXPECT_TRUE(audit.findings().empty()) << ui::audit::Describe(audit.findings());
}

TEST_F(AndorPanelTest, AcquisitionPanel) {
    SimAndor& sim = Driver();
    sim.AddCamera("DU970", 5, 1600, 200, 1, {10.0f, 1.0f}, {1.0f});
    IQorDetector* d = NewDetector();
    Param<std::int32_t>(d, "Type", PARAM_INT32) = 1;
    // A negative value keeps the gain while it is off: -(-151) - 1 = 150, the number the disabled
    // field shows below.
    Param<std::int32_t>(d, "GainEM", PARAM_INT32) = -151; // EM gain 150, switched off
    Param<std::vector<double>>(d, "Offset", PARAM_DOUBLE | PARAM_ARRAY) = {5.0};
    ASSERT_EQ(Ready(d), kOk);
    ui::Dialog* p = Open(d, 1, 19001);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(Items(p, 19015), (Strings{"10", "1"}));
    EXPECT_EQ(ui::GetCheck(p->GetDlgItem(2007)), 0);
    EXPECT_EQ(Text(p, 19035), "150");
    EXPECT_FALSE(ui::IsWindowEnabled(p->GetDlgItem(19035)));
    EXPECT_EQ(Text(p, 19004), "5");
    // The offset typed for gain 0 stays when gain 1 is chosen; both reach "Offset" on saving.
    SetText(p, 19004, "-7");
    ui::SetCurSel(p->GetDlgItem(19015), 1);
    p->OnCommand(19015, ui::CBN_SELCHANGE);
    // "Offset" was given one value for two gains, so the second gain starts at 0.
    EXPECT_EQ(Text(p, 19004), "0");
    SetText(p, 19004, "12");
    // Typed offsets stay in the panel until it is saved; the parameter still holds its single 5.
    EXPECT_EQ(Param<std::vector<double>>(d, "Offset", PARAM_DOUBLE | PARAM_ARRAY), std::vector<double>{5.0});
    // EM on with 150: the amplifier switched and the gain sent.
    ui::SetCheck(p->GetDlgItem(2007), 1);
    p->OnCommand(2007, ui::BN_CLICKED);
    EXPECT_TRUE(ui::IsWindowEnabled(p->GetDlgItem(19035)));
    // Cleared just before saving, so the calls checked below come from the save alone.
    sim.ClearLog();
    ASSERT_TRUE(p->UpdateData(true));
    EXPECT_EQ(Param<std::vector<double>>(d, "Offset", PARAM_DOUBLE | PARAM_ARRAY),
              (std::vector<double>{-7.0, 12.0}));
    EXPECT_EQ(Param<std::int32_t>(d, "GainEM", PARAM_INT32), 150);
    EXPECT_EQ(Param<std::int32_t>(d, "GainIndex", PARAM_INT32), 1);
    // The names passed to Only are beginnings of calls, so "SetOutputAmp" finds
    // SetOutputAmplifier(0). The comparison also fixes the order: amplifier first, then gain.
    EXPECT_EQ(Only(sim.Log(), {"SetEMCCDGain", "SetOutputAmp"}),
              (Strings{"SetOutputAmplifier(0)", "SetEMCCDGain(150)"}));
    // Temperature read and set point.
    p->OnCommand(19010, ui::BN_CLICKED);
    EXPECT_EQ(Text(p, 19008), "-60");
    SetText(p, 19008, "25");
    sim.ClearLog();
    p->OnCommand(19009, ui::BN_CLICKED);
    // A set point of 25 is sent and the cooler is then switched off.
    EXPECT_EQ(Only(sim.Log(), {"SetTemperature", "Cooler"}), (Strings{"SetTemperature(25)", "CoolerOFF()"}));
    Grab(p, "andor_acquisition.png");
}

// A field of the panel that is no whole number in its range sends nothing, changes no gain and
// gives one message naming the field; its text stays.
TEST_F(AndorPanelTest, AFieldThatIsNoNumberSendsNothing) {
    SimAndor& sim = Driver();
    sim.AddCamera("DU970", 5, 1600, 200, 1, {10.0f, 1.0f}, {1.0f});
    IQorDetector* d = NewDetector();
    Param<std::int32_t>(d, "Type", PARAM_INT32) = 1;
    Param<std::int32_t>(d, "GainEM", PARAM_INT32) = 150;
    Param<std::vector<double>>(d, "Offset", PARAM_DOUBLE | PARAM_ARRAY) = {5.0};
    ASSERT_EQ(Ready(d), kOk);
    ui::Dialog* p = Open(d, 1, 19001);
    ASSERT_NE(p, nullptr);
    // The three actions that make the panel read a typed field: saving, sending the set point, and
    // choosing another gain, which first has to keep the offset typed for the current one.
    enum How { kSave, kSetTemperature, kOtherGain };
    // One bad text, the action that submits it and the word its message must contain. The texts
    // cover decimal commas, trailing letters, a number beyond the range of a double (1e999), a
    // negative gain and an empty field.
    struct Case {
        int field;
        const char* text;
        How how;
        const char* named;
    } cases[] = {
        {19004, "5,5", kSave, "Offset"},
        {19004, "12abc", kOtherGain, "Offset"},
        {19035, "1e999", kSave, "EM gain"},
        {19035, "-1", kSave, "EM gain"},
        {19008, "-20,5", kSetTemperature, "Temperature"},
        {19008, "", kSetTemperature, "Temperature"},
    };
    std::vector<std::string> boxes;
    // Answers message boxes with OK and records their text, so no modal box waits for a user;
    // other prompts get -1.
    auto previous = ui::PromptService::setResponder([&](ui::Prompt& pr) {
        if (pr.kind == ui::Prompt::MessageBox) boxes.push_back(pr.text);
        return pr.kind == ui::Prompt::MessageBox ? ui::IDOK : -1;
    });
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " in " + c.named);
        const std::string before = Text(p, c.field);
        SetText(p, c.field, c.text);
        sim.ClearLog();
        boxes.clear();
        if (c.how == kSave) EXPECT_FALSE(p->UpdateData(true));
        if (c.how == kSetTemperature) p->OnCommand(19009, ui::BN_CLICKED);
        if (c.how == kOtherGain) {
            // Setting the index on the Qt widget emits its change signal, so the panel's own
            // connection reacts. It must return the list to entry 0, as the offset typed there
            // cannot be kept.
            qobject_cast<QComboBox*>(p->GetDlgItem(19015))->setCurrentIndex(1); // the operator's choice
            EXPECT_EQ(ui::GetCurSel(p->GetDlgItem(19015)), 0);
        }
        EXPECT_EQ(Text(p, c.field), c.text);
        EXPECT_EQ(Only(sim.Log(), {"SetEMCCDGain", "SetOutputAmp", "SetTemperature", "Cooler"}), Strings{});
        EXPECT_EQ(Param<std::vector<double>>(d, "Offset", PARAM_DOUBLE | PARAM_ARRAY),
                  std::vector<double>{5.0});
        EXPECT_EQ(Param<std::int32_t>(d, "GainEM", PARAM_INT32), 150);
        // Exactly one message per case; as an ASSERT it also guards the boxes[0] access that
        // follows.
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_NE(boxes[0].find(c.named), std::string::npos) << boxes[0];
        // Puts the valid text back, since a bad offset left behind would make the later EM gain
        // cases fail over the wrong field.
        SetText(p, c.field, before);
    }
    ui::PromptService::setResponder(previous);
}

} // namespace
} // namespace qor::test
