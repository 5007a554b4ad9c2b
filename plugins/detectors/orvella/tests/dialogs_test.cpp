// The panels by control id, offscreen: the acquisition panel (8000), the configuration page
// (8001) and the trigger dialog (8008) on the recording CCD. Pictures go to the test output.

#include <QApplication>
#include <QComboBox>
#include <QImage>
#include <QWidget>

#include "../src/dialogs.h"
#include "qor/ui/dialog.h"
#include "qor/ui/window.h"
#include "recording_fixture.h"

namespace qor::orvellatest {
namespace {

using namespace orvella::dialog_ids;

// QApplication keeps references to argc and argv, so both must live as long as it does; hence the
// statics. Qt allows one application object at a time, so the tests share this one, and it is not
// deleted.
QApplication& App() {
    static int argc = 1;
    static char name[] = "orvella_dialogs";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

// Gives each test a host window for the panels and helpers that act on controls by id. The helpers
// call the dialog's command handler directly, so a press has taken full effect when the helper
// returns and no event loop has to run.
class DialogTest : public RecordingTest {
protected:
    DialogTest() {
        // The application must exist before the first widget is made; Qt aborts the program
        // otherwise.
        App();
        host = std::make_unique<QWidget>();
        host->resize(700, 500);
    }
    // The responders set by the tests hold references to local variables of the test, so none may
    // stay installed once the test is over.
    ~DialogTest() override { ui::PromptService::setResponder(nullptr); }
    // The panel of `mode` as a child of the host window.
    QWidget* Open(IQorDetector* d, std::int32_t mode) {
        // Qt adds new children at the end of the list, so the last direct child is the panel just
        // opened, even when earlier ones are still there. The result is null if there is no child
        // at all.
        void* window = nullptr;
        EXPECT_EQ(d->Properties(ui::toHandle(host.get()), mode, &window), kOk);
        const auto children = host->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
        return children.isEmpty() ? nullptr : children.back();
    }
    static ui::Dialog* DialogOf(QWidget* w) { return ui::Dialog::FromWindow(w); }
    static void Press(QWidget* w, int id) { DialogOf(w)->OnCommand(id, ui::BN_CLICKED); }
    // Sets the selection and then sends the change notification itself, as a dialog expects after
    // an operator's choice.
    static void Choose(QWidget* w, int id, int index) {
        ui::SetCurSel(ui::GetDlgItem(w, id), index);
        DialogOf(w)->OnCommand(id, ui::CBN_SELCHANGE);
    }
    static std::string Text(QWidget* w, int id) { return ui::GetWindowText(ui::GetDlgItem(w, id)); }
    static void SetText(QWidget* w, int id, const std::string& t) {
        ui::SetWindowText(ui::GetDlgItem(w, id), t);
    }
    static bool Enabled(QWidget* w, int id) { return ui::IsWindowEnabled(ui::GetDlgItem(w, id)); }
    // The host is never shown, so isVisible would be false for every control. isHidden tells only
    // whether the control itself was hidden.
    static bool Visible(QWidget* w, int id) { return !ui::GetDlgItem(w, id)->isHidden(); }
    void Picture(QWidget* w, const char* name) {
        const std::string path = sim::TestOutputPath(name);
        // With no output path the picture is simply left out. grab draws the widget without its
        // being on the screen.
        if (!path.empty()) w->grab().save(QString::fromStdString(path));
    }
    void UserLevel(std::int32_t level) { K().SetUserInfo("tester", "level", &level, 0); }

    std::unique_ptr<QWidget> host;
};

TEST_F(DialogTest, PanelKeepsTheShiftOfEachAdcAndAppliesOnOk) {
    IQorDetector* d = Ready("Detector.CCDQ52");
    QWidget* p = Open(d, 1);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(ui::GetDlgCtrlID(ui::GetDlgItem(p, kHighGain)), kHighGain);
    // The panel shows Celsius while the component works in whole kelvin: 213 - 273 = -60. The same
    // step runs backwards for "Set" below, where -55 becomes 218.
    EXPECT_EQ(Text(p, kTemperature), "-60.0"); // 213 K
    EXPECT_EQ(ui::GetItemCount(ui::GetDlgItem(p, kAdcList)), 4);
    EXPECT_EQ(ui::GetCurSel(ui::GetDlgItem(p, kAdcList)), 0);
    SetText(p, kShift, "1.5");
    // Changing the ADC puts the typed shift away for the old entry and shows that of the new one,
    // so both values must survive going back and forth before OK.
    Choose(p, kAdcList, 2);
    EXPECT_EQ(Text(p, kShift), "0");
    SetText(p, kShift, "-3.25");
    Choose(p, kAdcList, 0);
    EXPECT_EQ(Text(p, kShift), "1.5");
    Choose(p, kAdcList, 2);
    EXPECT_EQ(Text(p, kShift), "-3.25");
    Picture(p, "orvella_panel.png");
    ui::CheckDlgButton(p, kHighGain, 1);
    ccd.ClearCalls();
    Press(p, ui::IDOK);
    EXPECT_EQ(*Param<std::uint32_t>(d, "ActiveHighGain", PARAM_UINT32), 1u);
    EXPECT_EQ(*Param<std::uint32_t>(d, "ADC", PARAM_UINT32), 2u);
    // The list reaches as far as the last ADC given a shift: entry 1 was left alone and holds 0,
    // and the fourth ADC has no value.
    EXPECT_EQ(*Param<std::vector<double>>(d, "Offset", PARAM_DOUBLE | PARAM_ARRAY),
              (std::vector<double>{1.5, 0, -3.25}));
    // The high gain of the preferred entry ("Gain  2.0(x)") went to the component.
    EXPECT_EQ(CallsOf({"put_Gain"}), (std::vector<std::string>{"put_Gain(11)"}));
    // "Set" sends the typed temperature.
    SetText(p, kTemperature, "-55");
    ccd.ClearCalls();
    Press(p, kSet);
    EXPECT_EQ(CallsOf({"put_TemperatureSetPoint"}),
              (std::vector<std::string>{"put_TemperatureSetPoint(218)"}));
}

// The panel opens without a message (its own choice of the ADC is no operator's change); a
// field that is no whole number in its range gives one message naming it, on OK, on "Set" and on
// another ADC, and nothing is taken, sent or switched.
TEST_F(DialogTest, PanelOpensQuietlyAndRefusesATextThatIsNoNumberOnce) {
    IQorDetector* d = Ready("Detector.CCDQ52");
    std::vector<std::string> boxes;
    // Message boxes are noted and answered with OK so that the test does not stop at them; other
    // prompts get -1.
    ui::PromptService::setResponder([&](ui::Prompt& p) {
        if (p.kind == ui::Prompt::MessageBox) boxes.push_back(p.text);
        return p.kind == ui::Prompt::MessageBox ? ui::IDOK : -1;
    });
    QWidget* p = Open(d, 1);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(boxes, std::vector<std::string>{});
    // From here on this kOk hides the result code of the same name inside the test.
    enum How { kOk, kSetTemperature, kOtherAdc };
    // Each text fails in its own way: a decimal comma, nothing at all, letters after the number, a
    // value too large for a double and one too small for it. The last column is the field name
    // that the message must contain.
    struct Case {
        int field;
        const char* text;
        How how;
        const char* named;
    } cases[] = {
        {kShift, "1,5", kOk, "Shift"},
        {kShift, "", kOk, "Shift"},
        {kShift, "2abc", kOtherAdc, "Shift"},
        {kTemperature, "-55,5", kSetTemperature, "Temperature"},
        {kTemperature, "1e999", kOk, "Temperature"},
        {kTemperature, "-1e-400", kSetTemperature, "Temperature"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " in " + c.named);
        // Put back at the end of the pass, so that the next case has only its own bad field and
        // the message cannot be about an older one.
        const std::string before = Text(p, c.field);
        SetText(p, c.field, c.text);
        // Serves as a witness: if OK took over anything in spite of the bad field,
        // "ActiveHighGain" would no longer be 0.
        ui::CheckDlgButton(p, kHighGain, 1);
        ccd.ClearCalls();
        boxes.clear();
        if (c.how == kOk) Press(p, ui::IDOK);
        if (c.how == kSetTemperature) Press(p, kSet);
        // Goes through the combo box itself, whose signal does the notifying. Choose would send a
        // notification of its own as well.
        if (c.how == kOtherAdc) // the operator's choice (one notification)
            qobject_cast<QComboBox*>(ui::GetDlgItem(p, kAdcList))->setCurrentIndex(2);
        EXPECT_EQ(ui::GetCurSel(ui::GetDlgItem(p, kAdcList)), 0);
        // The refused text stays in the field for the operator to correct.
        EXPECT_EQ(Text(p, c.field), c.text);
        EXPECT_EQ(*Param<std::uint32_t>(d, "ActiveHighGain", PARAM_UINT32), 0u);
        EXPECT_EQ(CallsOf({"put_TemperatureSetPoint", "put_Gain"}), std::vector<std::string>{});
        // Must stop the test when it fails, since the next line reads the first entry.
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_NE(boxes[0].find(c.named), std::string::npos) << boxes[0];
        SetText(p, c.field, before);
    }
}

TEST_F(DialogTest, ConfigurationPageByUserLevelAndModel) {
    struct Case {
        const char* name;
        std::int32_t level;
        bool editable, network;
    };
    const Case cases[] = {{"Detector.Velloran", 2, false, false},
                          {"Detector.VelloranZUV", 3, true, true},
                          {"Detector.Orvella", 7, true, true},
                          {"Detector.CCDQ52", 1, false, false}};
    // Levels 1 and 2 leave the fields locked, 3 and 7 open them. The level is set before the
    // detector is made and the page opened, so that the page is built for that operator.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UserLevel(c.level);
        IQorDetector* d = Ready(c.name);
        QWidget* p = Open(d, 2);
        ASSERT_NE(p, nullptr);
        for (int id : {kLowGain, kHighGainList, kSpectrumAdc, kFleetmapAdc, kAddress})
            EXPECT_EQ(Enabled(p, id), c.editable) << id;
        for (int id : {kAddress, kAddressLabel, kIp})
            EXPECT_EQ(Visible(p, id), c.network) << id;
        EXPECT_EQ(Text(p, kWidth), "1024");
        EXPECT_EQ(Text(p, kStatus), "");
        EXPECT_EQ(ui::GetItemText(ui::GetDlgItem(p, kFleetmapAdc), 0), "No change");
        EXPECT_EQ(ui::GetCurSel(ui::GetDlgItem(p, kFleetmapAdc)), 0);
        if (std::string(c.name) == "Detector.Orvella") Picture(p, "orvella_config.png");
        Destroy(d);
    }
}

// The lists store different things: the low gain stores the token of its entry, 10 for the first,
// while the spectrum ADC stores its position. The map ADC is shifted by one because "No change"
// comes first, so position 2 gives 1 and position 0 gives -1.
TEST_F(DialogTest, ConfigurationPageStoresTheChoices) {
    UserLevel(3);
    IQorDetector* d = Ready("Detector.Orvella");
    QWidget* p = Open(d, 2);
    ASSERT_NE(p, nullptr);
    Choose(p, kLowGain, 0);
    Choose(p, kSpectrumAdc, 3);
    Choose(p, kFleetmapAdc, 2); // after "No change": the second ADC
    SetText(p, kAddress, "192.168.10.77");
    ui::CheckDlgButton(p, kReverse, 1);
    Press(p, ui::IDOK);
    EXPECT_EQ(*Param<std::uint32_t>(d, "Gain", PARAM_UINT32), 10u);
    EXPECT_EQ(*Param<std::uint32_t>(d, "ADC", PARAM_UINT32), 3u);
    EXPECT_EQ(*Param<std::int32_t>(d, "FleetmapADC", PARAM_INT32), 1);
    EXPECT_EQ(*Param<std::string>(d, "IPAddress", PARAM_STRING), "192.168.10.77");
    EXPECT_EQ(*Param<std::uint32_t>(d, "ReverseImage", PARAM_UINT32), 1u);
    Choose(p, kFleetmapAdc, 0);
    Press(p, ui::IDOK);
    EXPECT_EQ(*Param<std::int32_t>(d, "FleetmapADC", PARAM_INT32), -1);
    // Nothing went to the component: a new ADC is applied at the next start.
    EXPECT_TRUE(CallsOf({"SelectADC", "put_Gain"}).empty());
}

TEST_F(DialogTest, TriggerDialogListsTheComponentsTriggers) {
    IQorDetector* d = Ready("Detector.Orvella");
    std::vector<std::string> events;
    // Plays the operator while Configure waits in the modal dialog: it reads the list, switches
    // the input trigger on, picks the second event and closes with OK. The parameters can
    // therefore be checked as soon as Configure returns.
    ui::PromptService::setResponder([&](ui::Prompt& prompt) -> int {
        if (prompt.kind != ui::Prompt::ModalDialog || !prompt.dialog) return -1;
        QWidget* w = prompt.dialog->window();
        EXPECT_EQ(prompt.dialogId, 8008);
        for (int i = 0; i < ui::GetItemCount(ui::GetDlgItem(w, kInEvent)); ++i)
            events.push_back(ui::GetItemText(ui::GetDlgItem(w, kInEvent), i));
        EXPECT_FALSE(Enabled(w, kInEvent));
        // Setting the check mark alone tells the dialog nothing; the command after it is what
        // enables the event list.
        ui::CheckDlgButton(w, kInEnabled, 1);
        prompt.dialog->OnCommand(kInEnabled, ui::BN_CLICKED);
        EXPECT_TRUE(Enabled(w, kInEvent));
        ui::SetCurSel(ui::GetDlgItem(w, kInEvent), 1);
        const std::string path = sim::TestOutputPath("orvella_triggers.png");
        if (!path.empty()) w->grab().save(QString::fromStdString(path));
        return ui::IDOK;
    });
    EXPECT_EQ(d->Configure("ShowTriggers", nullptr, 0), kOk);
    EXPECT_EQ(events, (std::vector<std::string>{"Start Experiment", "Each Acquisition"}));
    EXPECT_EQ(*Param<std::int32_t>(d, "inputTriggersEnabled", PARAM_INT32), 1);
    // The token of the chosen event is stored, 3 for "Each Acquisition", and not its position 1 in
    // the list.
    EXPECT_EQ(*Param<std::int32_t>(d, "inputEventToken", PARAM_INT32), 3);
    EXPECT_EQ(*Param<std::int32_t>(d, "inputSignalTypeToken", PARAM_INT32), 1);
    EXPECT_EQ(*Param<std::int32_t>(d, "outputTriggersEnabled", PARAM_INT32), 0);
}

TEST_F(DialogTest, GainListingShowsEveryGainAndTheEnd) {
    IQorDetector* d = Ready("Detector.Orvella");
    // Takes away the messages shown while the detector was made ready, leaving only those of the
    // listing for the comparison.
    Boxes();
    void* window = nullptr;
    EXPECT_EQ(d->Properties(ui::toHandle(host.get()), 1234, &window), kOk);
    // One box for each gain, then a last one with an empty name and token -1 where the list ends.
    EXPECT_EQ(Boxes(),
              (std::vector<std::pair<std::string, std::string>>{{"Gain : Gain  1.0(x) - Token : 10", "Gain"},
                                                                {"Gain : Gain  2.0(x) - Token : 11", "Gain"},
                                                                {"Gain :  - Token : -1", "Gain"}}));
}

} // namespace
} // namespace qor::orvellatest
