// The bottom-bar commander and its widgets offscreen, driven by control id, over the build's
// module with the emulated electronics; clock and answers scripted.
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QWidget>

#include "corvina_fixture.h"
#include "qor/services/spectrometer.h"
#include "qor/ui/app.h"
#include "qor/ui/dialog.h"
#include "qor/ui/testing/choose.h"
#include "qor/ui/testing/layout_audit.h"
#include "qor/ui/window.h"

namespace qor::test {
namespace {

int g_argc = 1;
char g_name[] = "qor-corvina-ui-test";
char* g_argv[] = {g_name, nullptr};

class CommanderTest : public CorvinaFixture {
public:
    static void SetUpTestSuite() {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        app_ = new ui::UiApp(g_argc, g_argv, "QorCorvinaUiTest");
    }
    static void TearDownTestSuite() {
        delete app_;
        app_ = nullptr;
    }
    CommanderTest() { bar_ = std::make_unique<QWidget>(); }
    ~CommanderTest() override {
        kernel_.reset();
        bar_.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    IQorController* Controller(const char* name, std::uint32_t interf = 5) {
        auto* c = static_cast<IQorController*>(static_cast<IQorObject*>(Create(name)));
        void* p = nullptr;
        if (Succeeded(K().GetParam(c, "CorvinaInterf", &p, PARAM_UINT32, nullptr, nullptr, 0)) && p)
            *static_cast<std::uint32_t*>(p) = interf;
        return c;
    }
    IQorCommander* Commander() {
        IQorObject* o = nullptr;
        EXPECT_EQ(K().FindObject("Commander.Corvina", nullptr, &o, nullptr, nullptr), kOk);
        return static_cast<IQorCommander*>(o);
    }
    // Every widget the commander gives, as dialogs.
    std::vector<ui::Dialog*> Widgets(IQorCommander* c) {
        std::vector<ui::Dialog*> out;
        for (std::int32_t i = 0; i < 10; ++i) {
            WindowHandle child = nullptr;
            if (Failed(c->CreateWidget(i, "BottomControlBar", ui::toHandle(bar_.get()), &child))) break;
            out.push_back(ui::Dialog::FromWindow(ui::toWidget(child)));
        }
        return out;
    }
    static std::string Text(ui::Dialog* d, int id) { return ui::GetWindowText(d->GetDlgItem(id)); }
    static void Type(ui::Dialog* d, int id, const std::string& text) {
        QWidget* w = d->GetDlgItem(id);
        ui::SetWindowText(w, text);
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_Return, Qt::NoModifier);
        QCoreApplication::sendEvent(w, &press);
        QCoreApplication::sendEvent(w, &release);
    }
    void Refresh(IQorCommander* c) {
        std::int32_t state = 0;
        c->OnUpdateCommand(-1, nullptr, &state);
    }
    std::int32_t* Pos(IQorObject* c) { return &Param<std::int32_t>(c, "Pos", PARAM_UINT32); }

    static ui::UiApp* app_;
    std::unique_ptr<QWidget> bar_;
};

ui::UiApp* CommanderTest::app_ = nullptr;

TEST_F(CommanderTest, WidgetsInMotorOrderThenGratingAndAcquisition) {
    IQorController* spectro = Controller("Controller.Corvina");
    Param<std::uint32_t>(spectro, "Use", PARAM_UINT32) = 1 | 4 | 8; // slit, no hole
    Controller("Controller.CorvinaFilter");
    const auto widgets = Widgets(Commander());
    ASSERT_EQ(widgets.size(), 5u);
    EXPECT_EQ(widgets[0]->templateId(), 9001u);
    EXPECT_EQ(Text(widgets[0], 9010), "Filter");
    EXPECT_EQ(Text(widgets[1], 9010), "Slit");
    EXPECT_EQ(Text(widgets[2], 9010), "Spectrometer");
    EXPECT_EQ(widgets[3]->templateId(), 9007u);
    EXPECT_EQ(widgets[4]->templateId(), 9008u);
    // The filter lists its eight positions; the slit shows its edit and unit.
    EXPECT_EQ(ui::GetItemCount(widgets[0]->GetDlgItem(9006)), 8);
    EXPECT_FALSE(ui::IsWindowVisible(widgets[0]->GetDlgItem(9000)) && widgets[0]->window()->isVisible());
    EXPECT_EQ(ui::GetItemText(widgets[0]->GetDlgItem(9006), 1), "D 0.3");
}

TEST_F(CommanderTest, PositionsUnknownAndKnownAndTheSixtySecondRefresh) {
    IQorController* spectro = Controller("Controller.Corvina");
    auto widgets = Widgets(Commander());
    ASSERT_GE(widgets.size(), 3u);
    ui::Dialog* slit = widgets[1]; // hole, slit, spectrograph
    Refresh(Commander());
    EXPECT_EQ(Text(slit, 9000), "???");
    EXPECT_EQ(Text(slit, 9017), "\xC2\xB5m");
    Pos(spectro)[0] = 1200;
    std::int32_t channel = 0;
    double target = 1200;
    EXPECT_EQ(kOk, spectro->Go(&channel, &target, 1));
    clock_.Advance(61000);
    Refresh(Commander());
    EXPECT_EQ(Text(slit, 9000), "500");
    // Changed behind the widget's back: shown at the next due refresh only.
    Pos(spectro)[0] = 1400;
    target = 1400;
    EXPECT_EQ(kOk, spectro->Go(&channel, &target, 1));
    Refresh(Commander());
    EXPECT_EQ(Text(slit, 9000), "500");
    clock_.Advance(60001);
    Refresh(Commander());
    EXPECT_EQ(Text(slit, 9000), "600");
    // "SetPos" refreshes at once.
    Pos(spectro)[0] = 1600;
    EXPECT_EQ(kOk, spectro->Go(&channel, &(target = 1600), 1));
    const std::int32_t offset = 0;
    Commander()->Exec("setpos", 0, W(&offset), 0);
    EXPECT_EQ(Text(slit, 9000), "700");
}

TEST_F(CommanderTest, TypingAPositionMovesTheMotor) {
    IQorController* spectro = Controller("Controller.Corvina");
    Pos(spectro)[0] = 200;
    auto widgets = Widgets(Commander());
    ui::Dialog* slit = widgets[1];
    EXPECT_EQ(Text(slit, 9010), "Slit");
    Type(slit, 9000, "500");
    Idle();
    double step = 0;
    std::int32_t channel = 0;
    EXPECT_EQ(kOk, spectro->GetStep(&channel, &step, nullptr, 1, nullptr, nullptr));
    EXPECT_EQ(step, 1200);
    Refresh(Commander());
    EXPECT_EQ(Text(slit, 9000), "500");
    // Not a number: nothing moves.
    Type(slit, 9000, "abc");
    Idle();
    EXPECT_EQ(kOk, spectro->GetStep(&channel, &step, nullptr, 1, nullptr, nullptr));
    EXPECT_EQ(step, 1200);
    // Left without Enter: the next refresh shows the position again.
    ui::SetWindowText(slit->GetDlgItem(9000), "77");
    QFocusEvent out(QEvent::FocusOut);
    QCoreApplication::sendEvent(slit->GetDlgItem(9000), &out);
    Refresh(Commander());
    EXPECT_EQ(Text(slit, 9000), "500");
}

// A position typed into the bar is read whole: a decimal comma, a trailing word, a value past a
// double or too small for one moves nothing and gives one message that names the field.
TEST_F(CommanderTest, APositionThatIsNoWholeNumberMovesNothing) {
    IQorController* spectro = Controller("Controller.Corvina");
    Pos(spectro)[0] = 200;
    auto widgets = Widgets(Commander());
    ui::Dialog* slit = widgets[1];
    ASSERT_EQ(Text(slit, 9010), "Slit");
    Type(slit, 9000, "500");
    Idle();
    std::int32_t channel = 0;
    double step = 0;
    EXPECT_EQ(kOk, spectro->GetStep(&channel, &step, nullptr, 1, nullptr, nullptr));
    ASSERT_EQ(step, 1200);
    std::vector<std::string> boxes;
    auto previous = ui::PromptService::setResponder([&](ui::Prompt& p) {
        if (p.kind == ui::Prompt::MessageBox) boxes.push_back(p.text);
        return p.kind == ui::Prompt::MessageBox ? ui::IDOK : -1;
    });
    for (const char* bad : {"0,75", "540,7", "12abc", "1e999", "1e-400", "", "nan"}) {
        SCOPED_TRACE(bad);
        boxes.clear();
        Type(slit, 9000, bad);
        Idle();
        EXPECT_EQ(kOk, spectro->GetStep(&channel, &step, nullptr, 1, nullptr, nullptr));
        EXPECT_EQ(step, 1200);
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_NE(boxes[0].find("Slit"), std::string::npos) << boxes[0];
        // The edit keeps the focus and shows the slit in force again.
        Refresh(Commander());
        EXPECT_EQ(Text(slit, 9000), "500");
    }
    // A position past the slit's limits moves nothing, and the slit in force is shown again.
    Type(slit, 9000, "99999");
    Idle();
    EXPECT_EQ(kOk, spectro->GetStep(&channel, &step, nullptr, 1, nullptr, nullptr));
    EXPECT_EQ(step, 1200);
    Refresh(Commander());
    EXPECT_EQ(Text(slit, 9000), "500");
    // The release of the Return that answered a box (the box took its press) enters nothing.
    ui::SetWindowText(slit->GetDlgItem(9000), "450");
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Return, Qt::NoModifier);
    QCoreApplication::sendEvent(slit->GetDlgItem(9000), &release);
    Idle();
    EXPECT_EQ(kOk, spectro->GetStep(&channel, &step, nullptr, 1, nullptr, nullptr));
    EXPECT_EQ(step, 1200);
    ui::PromptService::setResponder(previous);
}

TEST_F(CommanderTest, PositionListsAndTheLaserLines) {
    IQorController* laser = Controller("Controller.LaserManual");
    auto& values = Param<std::vector<double>>(laser, "Value", PARAM_DOUBLE | PARAM_ARRAY);
    values = {632.81, 441.6, 325};
    Param<double>(laser, "Pos", PARAM_DOUBLE) = 1;
    auto widgets = Widgets(Commander());
    ui::Dialog* w = widgets[0];
    EXPECT_EQ(Text(w, 9010), "Laser");
    QWidget* list = w->GetDlgItem(9012); // editable (capability 0x40000)
    ASSERT_EQ(ui::GetItemCount(list), 3);

    EXPECT_EQ(ui::GetItemText(list, 1), "441.6 nm");
    struct Case {
        const char* typed;
        double value1;
    };
    for (const Case& k : {Case{"2500", 441.6}, Case{"100", 441.6}, Case{"532 nm", 532}}) {
        static_cast<QComboBox*>(list)->setEditText(k.typed);
        w->OnCommand(9012, ui::CBN_EDITCHANGE);
        EXPECT_EQ(values[1], k.value1) << k.typed;
    }
    EXPECT_EQ(Param<std::vector<std::string>>(laser, "Name", PARAM_STRING | PARAM_ARRAY).at(1), "532 nm");
    // Choosing an entry asks the operator (answered by script) and moves.
    ui::PromptService::pushAnswer(ui::IDOK);
    ui::testing::ChooseItem(list, 2); // the operator's choice: the list tells its dialog
    Idle();
    EXPECT_EQ(Param<double>(laser, "Pos", PARAM_DOUBLE), 2);
    // Seventeen positions: nothing listed, no edit.
    Restart();
    bar_ = std::make_unique<QWidget>();
    laser = Controller("Controller.LaserManual");
    Param<std::vector<double>>(laser, "Value", PARAM_DOUBLE | PARAM_ARRAY) = std::vector<double>(17, 500.0);
    w = Widgets(Commander())[0];
    EXPECT_EQ(ui::GetItemCount(w->GetDlgItem(9012)), 0);
    w->window()->show();
    EXPECT_FALSE(ui::IsWindowVisible(w->GetDlgItem(9000)));
}

TEST_F(CommanderTest, DiodePositionAsksWithCancelPreselected) {
    IQorController* spectro = Controller("Controller.Corvina");
    Pos(spectro)[2] = 4321;
    IQorCommander* c = Commander();
    EXPECT_EQ(c->OnCommand(1, nullptr), kFail); // headless: the default button, Cancel
    ASSERT_EQ(ui::PromptService::log().size(), 1u);
    EXPECT_EQ(ui::PromptService::log()[0].text, "Click OK to modify calibration position.");
    EXPECT_EQ(ui::PromptService::log()[0].type & 0x10F,
              static_cast<unsigned>(ui::MB_OKCANCEL | ui::MB_DEFBUTTON2));
    EXPECT_EQ((&Param<std::uint32_t>(spectro, "Calibr", PARAM_UINT32))[0], 0u);
    ui::PromptService::pushAnswer(ui::IDOK);
    EXPECT_EQ(c->OnCommand(1, nullptr), kOk);
    EXPECT_EQ((&Param<std::uint32_t>(spectro, "Calibr", PARAM_UINT32))[0], 4321u);
}

TEST_F(CommanderTest, AcquisitionFieldsInTheirRanges) {
    auto widgets = Widgets(Commander());
    ASSERT_EQ(widgets.size(), 2u); // no motor: grating and acquisition widgets
    ui::Dialog* acq = widgets[1];
    IQorCommander* c = Commander();
    std::uint32_t* number = &Param<std::uint32_t>(c, "AccNumber", PARAM_UINT32);
    double* expo = &Param<double>(c, "AccExpo", PARAM_DOUBLE);
    // A refused value: one box, and the field shows the value in force again (the one the
    // next acquisition takes).
    struct Case {
        int id;
        const char* text;
        std::uint32_t number;
        double expo;
        const char* shown;
        std::size_t boxes;
    };
    const Case cases[] = {
        {9009, "10", 10, 1, "10", 0},     {9009, "0", 10, 1, "10", 1},     {9009, "65536", 10, 1, "10", 1},
        {9008, "2.5", 10, 2.5, "2.5", 0}, {9008, "-5", 10, 2.5, "2.5", 1}, {9008, "x", 10, 2.5, "2.5", 1},
    };
    for (const Case& k : cases) {
        c->Update(nullptr, nullptr, nullptr); // the fields as stored
        ui::PromptService::clearLog();
        Type(acq, k.id, k.text);
        // Leaving the field after Enter asks nothing more.
        QFocusEvent out(QEvent::FocusOut);
        QCoreApplication::sendEvent(acq->GetDlgItem(k.id), &out);
        // The Spectrometer's detector is the main one: choice 1.
        EXPECT_EQ(number[1], k.number) << k.text;
        EXPECT_EQ(expo[1], k.expo) << k.text;
        EXPECT_EQ(ui::GetWindowText(acq->GetDlgItem(k.id)), k.shown) << k.text;
        EXPECT_EQ(ui::PromptService::log().size(), k.boxes) << k.text;
    }
}

// A bad exposure typed with Enter gives one range message: the focus that the message takes
// from the field does not check the field a second time.
TEST_F(CommanderTest, ABadExposureGivesOneMessage) {
    auto widgets = Widgets(Commander());
    ASSERT_EQ(widgets.size(), 2u);
    ui::Dialog* acq = widgets[1];
    Commander()->Update(nullptr, nullptr, nullptr);
    QWidget* field = acq->GetDlgItem(9008);
    int boxes = 0;
    bool draining = true;
    auto previous = ui::PromptService::setResponder([&](ui::Prompt& p) {
        if (p.kind != ui::Prompt::MessageBox) return -1;
        if (draining) {
            draining = false;
            return ui::IDOK;
        }
        ++boxes;
        QFocusEvent out(QEvent::FocusOut, Qt::ActiveWindowFocusReason); // the box takes the focus
        QCoreApplication::sendEvent(field, &out);
        return ui::IDOK;
    });
    // Answers that earlier tests queued go first: use them up.
    for (int i = 0; i < 100 && draining; ++i)
        ui::PromptService::messageBox(nullptr, "", "", ui::MB_OK);
    ASSERT_FALSE(draining);
    Type(acq, 9008, "-1");
    ui::PromptService::setResponder(previous);
    EXPECT_EQ(boxes, 1);
}

// Setup > Instrument Init references the motors the instrument's "<name>Init" registrations
// list and says on the status line what it did, or why it did nothing.
TEST_F(CommanderTest, InstrumentInitSaysWhatItInitialised) {
    IQorController* spectro = Controller("Controller.Corvina");
    Pos(spectro)[0] = 700;
    IQorCommander* c = Commander();
    IQorObject* object = nullptr;
    ASSERT_EQ(K().FindObject("Spectrometer", nullptr, &object, nullptr, nullptr), kOk);
    auto* spectrometer = static_cast<IQorSpectrometer*>(object);
    auto said = [&] { return ui_.panes.empty() ? std::string() : ui_.panes.back(); };
    // No instrument named: nothing is touched.
    ui_.panes.clear();
    EXPECT_EQ(c->OnCommand(3, nullptr), kOk);
    EXPECT_EQ(said(), "Nothing initialised: no instrument is set up.");
    ASSERT_EQ(spectrometer->SetDevice("Instrument", "Lab1", nullptr), kOk);
    ui_.panes.clear();
    c->OnCommand(3, nullptr);
    EXPECT_EQ(said(), "Nothing initialised.");
    // The slit is referenced and goes back where it was; a motor nothing drives is named.
    K().AddRegistration("Lab1Init", "Slit", 0, 0, nullptr);
    K().AddRegistration("Lab1Init", "Turret", 0, 0, nullptr);
    ui_.panes.clear();
    c->OnCommand(3, nullptr);
    EXPECT_EQ(said(), "Initialised Slit; no Turret.");
    Idle();
    double step = 0;
    std::int32_t channel = 0;
    EXPECT_EQ(kOk, spectro->GetStep(&channel, &step, nullptr, 1, nullptr, nullptr));
    EXPECT_EQ(step, 700);
}

// A grating change that moves the spectrograph's centre (its value follows the grating's
// factor) says so on the status line; a move of the centre alone, or a grating change that
// leaves the centre where it was, says nothing.
TEST_F(CommanderTest, AGratingChangeThatMovesTheCentreSaysSo) {
    IQorController* spectro = Controller("Controller.Corvina");
    auto* grating =
        static_cast<IQorController*>(static_cast<IQorObject*>(Create("Controller.GratingManual")));
    Pos(spectro)[2] = 9000; // 1000 steps past the offset: 2.526 nm with the first grating
    IQorCommander* c = Commander();
    auto refresh = [&] {
        clock_.Advance(61000);
        ui_.panes.clear();
        Refresh(c);
    };
    auto said = [&] {
        for (const std::string& p : ui_.panes)
            if (p.rfind("Grating changed", 0) == 0) return p;
        return std::string();
    };
    refresh();
    EXPECT_EQ(said(), ""); // the first look only notes where things are
    struct Step {
        const char* what;
        double grating;
        std::int32_t spectroStep;
        const char* said;
    };
    const Step steps[] = {
        {"grating 2: the centre moves", 1, 9000, "Grating changed: centre 2.53 nm -> 7.58 nm"},
        {"nothing changed", 1, 9000, ""},
        {"the centre alone moved", 1, 10000, ""},
        {"back to grating 1", 0, 10000, "Grating changed: centre 15.16 nm -> 5.05 nm"},
        {"the centre alone, to the offset", 0, 8000, ""},
        {"a grating change that kept the centre", 1, 8000, ""},
    };
    for (const Step& k : steps) {
        Param<double>(grating, "Pos", PARAM_DOUBLE) = k.grating;
        std::int32_t channel = 2;
        double target = k.spectroStep;
        Pos(spectro)[2] = k.spectroStep;
        EXPECT_EQ(kOk, spectro->Go(&channel, &target, 1));
        Idle();
        refresh();
        EXPECT_EQ(said(), k.said) << k.what;
    }
}

// The layout audit of the bar's widgets as the commander makes them: a motor shows its edit, its
// list or its editable list as its controller says, the grating widget its picture or its button.
TEST_F(CommanderTest, WidgetsFitTheirTexts) {
    IQorController* spectro = Controller("Controller.Corvina");
    Param<std::uint32_t>(spectro, "Use", PARAM_UINT32) = 1 | 4 | 8; // slit, no hole
    Controller("Controller.CorvinaFilter");
    IQorController* laser = Controller("Controller.LaserManual");
    Param<std::vector<double>>(laser, "Value", PARAM_DOUBLE | PARAM_ARRAY) = {632.81, 441.6, 325};
    struct Shown {
        std::string id, title;
    };
    std::vector<Shown> shown;
    for (ui::Dialog* d : Widgets(Commander())) {
        const std::string name = d->templateId() == 9001   ? Text(d, 9010)
                                 : d->templateId() == 9007 ? std::string("Grating and objective")
                                                           : std::string("Acquisition");
        const std::string id = std::to_string(d->templateId());
        shown.push_back({d->templateId() == 9001 ? id + "-" + name : id, name + " (bottom bar)"});
    }
    ASSERT_EQ(shown.size(), 6u);
    ui::audit::LayoutAudit audit("corvina");
    for (std::size_t i = 0; i < shown.size(); ++i)
        audit.Window(shown[i].id, shown[i].title, [&](const ui::audit::LayoutAudit::Check& check) {
            // A bar of the font in force: the widgets take their dialog units from it.
            bar_ = std::make_unique<QWidget>();
            const auto widgets = Widgets(Commander());
            ASSERT_GT(widgets.size(), i);
            check(widgets[i]->window());
            bar_.reset();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        });
    bar_ = std::make_unique<QWidget>();
    EXPECT_TRUE(audit.findings().empty()) << ui::audit::Describe(audit.findings());
    EXPECT_TRUE(audit.unusedExceptions().empty());
}

} // namespace
} // namespace qor::test
