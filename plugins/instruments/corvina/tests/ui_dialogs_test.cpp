// The controllers' set-up dialogs and the grating list of the bar, offscreen, by control id; the
// response-correction cap of the spectrograph edit with the build's acquisition module.
#include <QApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QWidget>

#include "corvina_fixture.h"
#include "qor/os/text.h"
#include "qor/ui/app.h"
#include "qor/ui/dialog.h"
#include "qor/ui/testing/choose.h"
#include "qor/ui/testing/layout_audit.h"
#include "qor/ui/window.h"

namespace qor::test {
namespace {

// Opens controllers' set-up pages and the bar's widgets under a hidden host widget, types into
// their edits by control id, presses OK, and checks the controllers' parameters afterwards. One
// application object serves the whole suite, while each test gets its own host and the kernel of
// its fixture. Boxes are answered through the prompt service, by an answer pushed or a responder
// set before the step that raises the box, and its log tells which box came up. Parameters are
// reached by reference, so a test can seed them before a page opens and read them after OK.
int g_dialogsArgc = 1;
char g_dialogsName[] = "qor-corvina-dialogs-test";
// Qt holds on to argc and argv for as long as its application object lives, so they stand at
// namespace scope and not on the stack of the suite's set-up. The null entry ends the list, as for
// main.
char* g_dialogsArgv[] = {g_dialogsName, nullptr};

class DialogsTest : public CorvinaFixture {
public:
    static void SetUpTestSuite() {
        // The last argument 0 keeps a platform already set in the environment, so the suite can be
        // run on a real display. It must come before the application object, which picks its
        // platform when it is built.
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        app_ = new ui::UiApp(g_dialogsArgc, g_dialogsArgv, "QorCorvinaDialogsTest");
    }
    static void TearDownTestSuite() {
        delete app_;
        app_ = nullptr;
    }
    DialogsTest() { host_ = std::make_unique<QWidget>(); }
    // The order matters: the kernel goes first, while the host and the pages under it still exist,
    // then the host. No event loop runs here, so widgets handed to deleteLater would linger; the
    // last call delivers their deferred deletes at once, for all receivers.
    ~DialogsTest() override {
        kernel_.reset();
        host_.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    IQorController* Controller(const char* name) {
        return static_cast<IQorController*>(static_cast<IQorObject*>(Create(name)));
    }
    // Shows the object's page as a child of the host and turns the window handle it answers into
    // its dialog. A failure is only recorded here, because ASSERT cannot leave a function that
    // returns a value; the callers test the pointer for null before they use it.
    ui::Dialog* Open(IQorObject* o) {
        void* window = nullptr;
        EXPECT_EQ(o->Properties(ui::toHandle(host_.get()), 0, &window), kOk);
        return ui::Dialog::FromWindow(ui::toWidget(window));
    }
    static void Set(ui::Dialog* d, int id, const std::string& text) {
        ui::SetWindowText(d->GetDlgItem(id), text);
    }
    static std::string Text(ui::Dialog* d, int id) { return ui::GetWindowText(d->GetDlgItem(id)); }
    // Hands the click on OK straight to the dialog, so the page has checked and stored its edits,
    // or refused them, when this returns.
    static void Ok(ui::Dialog* d) { d->OnCommand(ui::IDOK, ui::BN_CLICKED); }

    static ui::UiApp* app_;
    std::unique_ptr<QWidget> host_;
};

ui::UiApp* DialogsTest::app_ = nullptr;

// The layout audit of the controllers' set-up pages in a host window of their own (the
// spectrograph, the filter names, the objectives and the laser lines) and of the wavenumber
// calibration the spectrograph asks for.
TEST_F(DialogsTest, SetUpWindowsFitTheirTexts) {
    ui::audit::LayoutAudit audit("corvina", {});
    const struct {
        const char* id;
        const char* controller;
        const char* title;
    } pages[] = {{"9018", "Controller.Corvina", "Spectrograph set-up"},
                 {"9023", "Controller.CorvinaFilter", "Filter names"},
                 {"9022", "Controller.ObjectiveManual", "Objectives"},
                 {"9024", "Controller.LaserManual", "Laser lines"}};
    for (const auto& page : pages) {
        IQorController* c = Controller(page.controller);
        ASSERT_NE(c, nullptr) << page.controller;
        audit.Window(page.id, page.title, [&](const ui::audit::LayoutAudit::Check& check) {
            // Each page gets a host of its own size and visible, so that its layout is done before
            // the check measures it.
            host_ = std::make_unique<QWidget>();
            host_->resize(1000, 700);
            host_->show();
            ui::Dialog* d = Open(c);
            // ASSERT leaves only this lambda, not the test: the audit goes on with the next page.
            ASSERT_NE(d, nullptr);
            check(d->window());
            host_.reset();
            // Takes the closed page's widgets away before the next one opens, since nothing else
            // delivers deferred deletes between two pages.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        });
    }
    // The last page's check let its host go, so the calibration needs a new one.
    host_ = std::make_unique<QWidget>();
    IQorController* c = Controller("Controller.Corvina");
    Param<std::uint32_t>(c, "Unit", PARAM_UINT32) = 1;
    Param<std::uint32_t>(c, "CorvinaInterf", PARAM_UINT32) = 3;
    // The dialog's audit is what is asked here, not the command's answer.
    audit.Modal("9037", 9037, [&] { (void)c->Calibrate(2, 1, 0); });
    EXPECT_TRUE(audit.findings().empty()) << ui::audit::Describe(audit.findings());
    EXPECT_TRUE(audit.unusedExceptions().empty());
}

TEST_F(DialogsTest, FilterNames) {
    IQorController* f = Controller("Controller.CorvinaFilter");
    auto& names = Param<std::vector<std::string>>(f, "Name", PARAM_STRING | PARAM_ARRAY);
    // Six names leave the page's later edits without an entry, which is what the disabled edit
    // 9009 shows. The reference stays good over OK because the page writes into this same list.
    names.resize(6);
    ui::Dialog* d = Open(f);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->templateId(), 9023u);
    EXPECT_EQ(Text(d, 9002), "D 0.3");
    EXPECT_FALSE(ui::IsWindowEnabled(d->GetDlgItem(9009))); // only six names
    // The edits run 9000, 9002, 9003 and so on, with 9001 left out, so 9002 is the second name,
    // names[1].
    Set(d, 9002, "D 0.5");
    Ok(d);
    EXPECT_EQ(names.size(), 6u);
    EXPECT_EQ(names[1], "D 0.5");
    double v = 0;
    // The filter's value comes from its name: "D 0.5" at position 1 reads as 0.5, so a renamed
    // filter changes its value too.
    f->StepToValue(0, 1, &v);
    EXPECT_EQ(v, 0.5);
}

// Blank edits are dropped and the rest close up, so an entry's index in the lists is not its
// edit's place on the page. The number is taken out of the text: "x63" and "63" both give 63 and
// both stay, since equal values are not merged, and "Oil x100" gives 100.
TEST_F(DialogsTest, ObjectivesAndLaserLinesKeepTheFilledEditsInOrder) {
    IQorController* o = Controller("Controller.ObjectiveManual");
    ui::Dialog* d = Open(o);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(Text(d, 9000), "x100");
    Set(d, 9000, "x63");
    Set(d, 9002, "");
    Set(d, 9003, "63");
    Set(d, 9004, "");
    Set(d, 9007, "Oil x100");
    Ok(d);
    EXPECT_EQ(Param<std::vector<std::string>>(o, "Name", PARAM_STRING | PARAM_ARRAY),
              (std::vector<std::string>{"x63", "63", "Oil x100"}));
    EXPECT_EQ(Param<std::vector<double>>(o, "Value", PARAM_DOUBLE | PARAM_ARRAY),
              (std::vector<double>{63, 63, 100}));

    IQorController* laser = Controller("Controller.LaserManual");
    d = Open(laser);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(Text(d, 9000), "632.81 nm");
    EXPECT_EQ(Text(d, 9003), "325 nm");
    Set(d, 9002, "");
    // Words after the unit are allowed, so this gives 532, while "532abc", with letters joined to
    // the number, is refused in the next test.
    Set(d, 9004, "532 nm green");
    Ok(d);
    EXPECT_EQ(Param<std::vector<std::string>>(laser, "Name", PARAM_STRING | PARAM_ARRAY),
              (std::vector<std::string>{"632.81 nm", "325 nm", "532 nm green"}));
    EXPECT_EQ(Param<std::vector<double>>(laser, "Value", PARAM_DOUBLE | PARAM_ARRAY),
              (std::vector<double>{632.81, 325, 532}));
}

// Covers both pages with the same steps: open, note the lists, type one bad entry, press OK. The
// field number in the box counts edits, not ids: 9000 is 1, 9002 is 2, 9003 is 3 and 9004 is 4.
TEST_F(DialogsTest, ObjectivesAndLaserLinesRefuseAnEntryThatIsNoValue) {
    // A value that is no whole finite number in its range (a decimal comma, a trailing word, past
    // or below a double's range): the page names the field, stays open and the lists stay.
    struct Case {
        const char* controller;
        int edit;
        const char* text;
        const char* named;
    };
    for (const Case& c : {Case{"Controller.LaserManual", 9003, "nan nm", "Laser line 3"},
                          Case{"Controller.LaserManual", 9000, "632,8 nm", "Laser line 1"},
                          Case{"Controller.LaserManual", 9002, "532abc", "Laser line 2"},
                          Case{"Controller.ObjectiveManual", 9002, "x1e999", "Objective 2"},
                          Case{"Controller.ObjectiveManual", 9000, "x63abc", "Objective 1"},
                          Case{"Controller.ObjectiveManual", 9004, "x1e-400", "Objective 4"}}) {
        SCOPED_TRACE(c.text);
        IQorController* o = Controller(c.controller);
        ui::Dialog* d = Open(o); // (the laser page names the unnamed lines as it opens)
        ASSERT_NE(d, nullptr);
        // These are copies, since auto drops the reference Param answers; a reference would
        // compare the list with itself. They are taken after the page has opened, because opening
        // can already change the names.
        const auto names = Param<std::vector<std::string>>(o, "Name", PARAM_STRING | PARAM_ARRAY);
        const auto values = Param<std::vector<double>>(o, "Value", PARAM_DOUBLE | PARAM_ARRAY);
        Set(d, c.edit, c.text);
        ui::PromptService::clearLog();
        Ok(d);
        ASSERT_EQ(ui::PromptService::log().size(), 1u);
        // rfind from position 0 finds the name only at the very start, so this is a "begins with"
        // test; the rest of the message is free.
        EXPECT_EQ(ui::PromptService::log()[0].text.rfind(c.named, 0), 0u) << ui::PromptService::log()[0].text;
        EXPECT_NE(ui::Dialog::FromWindow(d->window()), nullptr) << "the page stays open";
        EXPECT_EQ(Param<std::vector<std::string>>(o, "Name", PARAM_STRING | PARAM_ARRAY), names);
        EXPECT_EQ(Param<std::vector<double>>(o, "Value", PARAM_DOUBLE | PARAM_ARRAY), values);
    }
}

TEST_F(DialogsTest, SpectrographSetUp) {
    IQorController* c = Controller("Controller.Corvina");
    IQorObject* spectrometer = nullptr;
    ASSERT_EQ(K().FindObject("Spectrometer", nullptr, &spectrometer, nullptr, nullptr), kOk);
    // Param answers the first element, and its address serves to reach the others by index. The
    // bits must be set before the page opens, as they decide which grating edits are enabled.
    std::uint32_t* mode = &Param<std::uint32_t>(spectrometer, "ModeGrating", PARAM_UINT32);
    mode[0] = 0x4;
    ui::Dialog* d = Open(c);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->templateId(), 9018u);
    EXPECT_EQ(ui::GetCurSel(d->GetDlgItem(9006)), 0);
    EXPECT_EQ(Text(d, 9000), "200");
    EXPECT_EQ(Text(d, 9003), "420000");
    EXPECT_EQ(Text(d, 9031), "1024");
    // Entry 0 holds the pairs of the mounted gratings (stored by Init).
    EXPECT_EQ(Text(d, 9026), "8000");
    EXPECT_EQ(Text(d, 9027), "0.002526");
    EXPECT_EQ(Text(d, 9011), "1670");
    EXPECT_TRUE(ui::IsWindowEnabled(d->GetDlgItem(9011)));  // entry 1, bit 0x4
    EXPECT_FALSE(ui::IsWindowEnabled(d->GetDlgItem(9012))); // entry 1 second grating, bit 0x8
    // A step count a frame cannot carry is refused and nothing is stored.
    ui::testing::ChooseItem(d->GetDlgItem(9006), 5);
    Set(d, 9031, "70000");
    Set(d, 9000, "150");
    // The answer is queued before OK, because the box for the refused step count comes up inside
    // that call.
    ui::PromptService::pushAnswer(ui::IDOK);
    Ok(d);
    EXPECT_EQ(Param<std::uint32_t>(c, "Step", PARAM_UINT32), 1024u);
    EXPECT_EQ(Param<std::uint32_t>(c, "CorvinaInterf", PARAM_UINT32), 0u);
    // Edit 9000 stands for element 1 of Kf, which still holds the 200 shown at opening although
    // 150 was typed: one bad field keeps back the whole page.
    EXPECT_EQ((&Param<double>(c, "Kf", PARAM_DOUBLE))[1], 200);
    // Only the step count is typed again. The choice 5 and the 150 from the refused attempt are
    // still on the page, and this OK stores them along with 2048.
    Set(d, 9031, "2048");
    ui::CheckDlgButton(d->window(), 9034, 1);
    Ok(d);
    EXPECT_EQ(Param<std::uint32_t>(c, "Step", PARAM_UINT32), 2048u);
    EXPECT_EQ(Param<std::uint32_t>(c, "CorvinaInterf", PARAM_UINT32), 5u);
    EXPECT_EQ((&Param<double>(c, "Kf", PARAM_DOUBLE))[1], 150);
    // The ticked box 9034 is bit 0x10, added beside the low four bits: 15 | 16 gives 31.
    EXPECT_EQ(Param<std::uint32_t>(c, "Use", PARAM_UINT32), 15u | 0x10u);
}

TEST_F(DialogsTest, WavenumberCalibrationSetsThePositionWithoutMoving) {
    IQorController* c = Controller("Controller.Corvina");
    Param<std::uint32_t>(c, "Unit", PARAM_UINT32) = 1;
    Param<std::uint32_t>(c, "CorvinaInterf", PARAM_UINT32) = 3;
    std::string shown;
    // The responder runs inside Calibrate while the dialog is open: it reads the value offered,
    // types 1000 and presses OK. Other prompts get -1. It captures locals by reference, so it is
    // taken out again once Calibrate has returned.
    ui::PromptService::setResponder([&](ui::Prompt& p) {
        if (p.kind != ui::Prompt::ModalDialog || p.dialogId != 9037) return -1;
        shown = ui::GetWindowText(p.dialog->GetDlgItem(9000));
        ui::SetWindowText(p.dialog->GetDlgItem(9000), "1000");
        p.dialog->OnCommand(ui::IDOK, ui::BN_CLICKED);
        return ui::IDOK;
    });
    ASSERT_EQ(c->Calibrate(2, 1, 0), kOk);
    ui::PromptService::setResponder(nullptr);
    double expected = 0;
    c->ValueToStep(2, &expected, 1000);
    double step = 0;
    // Starts at 9 so that the 0 checked below must have been written by GetStep.
    std::uint32_t state = 9;
    const std::int32_t channel = 2;
    EXPECT_EQ(kOk, c->GetStep(&channel, &step, &state, 1, nullptr, nullptr));
    // The stored position is a whole step, so the computed one is cut toward zero before the
    // comparison.
    EXPECT_EQ(step, static_cast<std::int32_t>(expected));
    EXPECT_EQ(state, 0u);
    // No frame reached the electronics: the calibration changes the position held for the channel
    // and leaves the motor where it is.
    EXPECT_TRUE(electronics_->Frames().empty());
    double zero = 0;
    c->StepToValue(2, 0, &zero);
    // The dialog had offered the value of step 0, the position before the calibration.
    EXPECT_NEAR(os::AtoF(shown), zero, 1e-9);
}

// ---- the grating list of the bar ------------------------------------------------------------

class GratingListTest : public DialogsTest {
public:
    // Creates the bar's widgets by index until one has template 9007, and answers null when the
    // commander refuses an index first. Widgets passed over on the way stay under the host until
    // it goes.
    ui::Dialog* GratingWidget() {
        IQorObject* o = nullptr;
        K().FindObject("Commander.Corvina", nullptr, &o, nullptr, nullptr);
        auto* commander = static_cast<IQorCommander*>(o);
        for (std::int32_t i = 0; i < 10; ++i) {
            WindowHandle child = nullptr;
            if (Failed(commander->CreateWidget(i, "BottomControlBar", ui::toHandle(host_.get()), &child)))
                break;
            ui::Dialog* d = ui::Dialog::FromWindow(ui::toWidget(child));
            if (d && d->templateId() == 9007) return d;
        }
        return nullptr;
    }
};

// The list holds the two plain gratings and then one change entry. Choosing that entry asks for a
// swap by hand: Cancel leaves list, value and mode alone, while OK puts 2400 in place of 1800,
// sets the mode to 1 and turns the entry into "A->1800", the way back.
TEST_F(GratingListTest, ChangeEntriesAskAndCancelChangesNothing) {
    IQorController* g = Controller("Controller.GratingManual");
    Param<std::vector<double>>(g, "Value", PARAM_DOUBLE | PARAM_ARRAY) = {1800, 600};
    IQorObject* spectrometer = nullptr;
    ASSERT_EQ(K().FindObject("Spectrometer", nullptr, &spectrometer, nullptr, nullptr), kOk);
    std::uint32_t* mode = &Param<std::uint32_t>(spectrometer, "ModeGrating", PARAM_UINT32);
    std::uint32_t* sel = &Param<std::uint32_t>(spectrometer, "SelGrating", PARAM_UINT32);
    mode[0] = 0x4; // mode 1 of the first grating may be mounted
    mode[1] = 0;
    mode[2] = 0;
    // The grating of that mode, which the list offers as "A->2400".
    sel[2] = 2400;
    ui::Dialog* w = GratingWidget();
    ASSERT_NE(w, nullptr);
    QWidget* list = w->GetDlgItem(9006);
    ASSERT_EQ(ui::GetItemCount(list), 3);
    EXPECT_EQ(ui::GetItemText(list, 0), "1800");
    EXPECT_EQ(ui::GetItemText(list, 2), "A->2400");
    ui::PromptService::clearLog();
    ui::PromptService::pushAnswer(ui::IDCANCEL);
    ui::testing::ChooseItem(list, 2); // the operator's choice: the list tells its dialog
    ASSERT_EQ(ui::PromptService::log().size(), 1u);
    EXPECT_EQ(ui::PromptService::log()[0].text, "Please replace grating 1800 by the 2400");
    EXPECT_EQ(ui::GetItemText(list, 0), "1800");
    EXPECT_EQ(Param<std::vector<double>>(g, "Value", PARAM_DOUBLE | PARAM_ARRAY)[0], 1800);
    EXPECT_EQ(mode[1], 0u);
    ui::PromptService::pushAnswer(ui::IDOK);
    ui::testing::ChooseItem(list, 2);
    EXPECT_EQ(ui::GetItemText(list, 0), "2400");
    EXPECT_EQ(ui::GetItemText(list, 2), "A->1800");
    EXPECT_EQ(Param<std::vector<double>>(g, "Value", PARAM_DOUBLE | PARAM_ARRAY)[0], 2400);
    EXPECT_EQ(mode[1], 1u);
}

TEST_F(GratingListTest, TwoEqualPlainEntriesShowOnce) {
    IQorController* g = Controller("Controller.GratingManual");
    Param<std::vector<double>>(g, "Value", PARAM_DOUBLE | PARAM_ARRAY) = {600, 600};
    // With no names the entries show their values, so both read "600". The modes are cleared below
    // to keep change entries out of the count.
    Param<std::vector<std::string>>(g, "GrNames", PARAM_STRING | PARAM_ARRAY) = {};
    IQorObject* spectrometer = nullptr;
    ASSERT_EQ(K().FindObject("Spectrometer", nullptr, &spectrometer, nullptr, nullptr), kOk);
    (&Param<std::uint32_t>(spectrometer, "ModeGrating", PARAM_UINT32))[0] = 0;
    (&Param<std::uint32_t>(spectrometer, "ModeGrating", PARAM_UINT32))[1] = 0;
    (&Param<std::uint32_t>(spectrometer, "ModeGrating", PARAM_UINT32))[2] = 0;
    ui::Dialog* w = GratingWidget();
    ASSERT_NE(w, nullptr);
    QWidget* list = w->GetDlgItem(9006);
    ASSERT_EQ(ui::GetItemCount(list), 1);
    EXPECT_EQ(ui::GetItemText(list, 0), "600");
}

// ---- the response-correction cap --------------------------------------------------------------

TEST_F(DialogsTest, SpectrographEditCapsAt1050nmWithResponseCorrection) {
    // Must come before the controllers are created and the corrector is looked up, as the response
    // correction comes from this module.
    tree_.AddModules(QOR_TEST_BIN_DIR, "Acquisition", {"QorAcquisition"});
    struct Case {
        std::uint32_t use; // bit 6: the grating drive is set by hand
        double typed, reached;
    };
    // The first two cases differ only in bit 6: with it the same 1200 is reached, so the 1050 of
    // the first comes from the cap and not from the limits set below. The third shows that a value
    // under the cap passes unchanged.
    for (const Case& k : {Case{15, 1200, 1050}, Case{15 | 0x40, 1200, 1200}, Case{15, 900, 900}}) {
        IQorController* c = Controller("Controller.Corvina");
        Param<std::uint32_t>(c, "CorvinaInterf", PARAM_UINT32) = 5;
        Param<std::uint32_t>(c, "Use", PARAM_UINT32) = k.use;
        Param<std::uint32_t>(c, "Step", PARAM_UINT32) = 65535;
        (&Param<std::uint32_t>(c, "Limits", PARAM_UINT32))[2] = 1000000;
        (&Param<std::int32_t>(c, "Pos", PARAM_UINT32))[2] = 8000;
        IQorObject* response = nullptr;
        ASSERT_EQ(K().FindObject("Corrector.Response", nullptr, &response, nullptr, nullptr), kOk);
        Param<std::uint32_t>(response, "Mode", PARAM_UINT32) |= 1;
        K().SetViewUnit("nm", 0);
        IQorObject* o = nullptr;
        K().FindObject("Commander.Corvina", nullptr, &o, nullptr, nullptr);
        auto* commander = static_cast<IQorCommander*>(o);
        ui::Dialog* spectro = nullptr;
        // The loop creates widgets 0, 1 and 2 and keeps the last; the label checked after it makes
        // sure that this is the spectrograph's.
        for (std::int32_t i = 0; i < 3; ++i) {
            WindowHandle child = nullptr;
            ASSERT_EQ(commander->CreateWidget(i, "BottomControlBar", ui::toHandle(host_.get()), &child), kOk);
            spectro = ui::Dialog::FromWindow(ui::toWidget(child));
        }
        ASSERT_EQ(ui::GetWindowText(spectro->GetDlgItem(9010)), "Spectrometer");
        Set(spectro, 9000, os::FormatG(k.typed));
        // Return in the edit starts the move, as for an operator. sendEvent delivers both events
        // before it returns, and Idle then lets the program carry the move out before the position
        // is read.
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_Return, Qt::NoModifier);
        QCoreApplication::sendEvent(spectro->GetDlgItem(9000), &press);
        QCoreApplication::sendEvent(spectro->GetDlgItem(9000), &release);
        Idle();
        double value = 0;
        ASSERT_EQ(K().GetMotorPosition("Spectro", &value, nullptr, nullptr, MOVE_KIND_VALUE, nullptr, nullptr,
                                       nullptr, nullptr, 0, nullptr),
                  kOk);
        EXPECT_NEAR(value, k.reached, 0.01) << k.typed << " use " << k.use;
        // Each case starts on a restarted kernel with a new host, which is why the loop finds its
        // objects and sets its parameters afresh every time.
        Restart();
        host_ = std::make_unique<QWidget>();
    }
}

} // namespace
} // namespace qor::test
