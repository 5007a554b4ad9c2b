// "Commander.Halcyon" offscreen: the bottom-bar panel 4078 and its shutter button, the refresh,
// the one-shot start-up of the commutations and the motor list of acquisition templates.
#include <QApplication>
#include <QPushButton>
#include <QWidget>

#include "halcyon_fixture.h"
#include "qor/ui/app.h"
#include "qor/ui/window.h"

namespace qor::test {
namespace {

// Qt keeps references to argc and argv for the whole life of the application object, so these sit
// at namespace scope instead of being locals of SetUpTestSuite.
int g_argc = 1;
char g_name[] = "qor-halcyon-ui-test";
char* g_argv[] = {g_name, nullptr};

// One application object serves the whole suite, while each test gets its own kernel, simulated
// board and host widget for the panel. The tests drive the commander directly and read the result
// back as frames on the board or as parameters of the controller.
class CommanderTest : public HalcyonTest {
public:
    static void SetUpTestSuite() {
        // Qt reads the platform when the application object is built, so this comes first. The
        // last argument 0 keeps a platform already chosen in the environment.
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        app_ = new ui::UiApp(g_argc, g_argv, "QorHalcyonUiTest");
    }
    static void TearDownTestSuite() {
        delete app_;
        app_ = nullptr;
    }
    CommanderTest() {
        // The serial port has to lead to the simulator before ChooseElectronic stops the kernel,
        // so that the next start finds both the board and the stored choice.
        AddBoard();
        ChooseElectronic(1);
        bar_ = std::make_unique<QWidget>();
    }
    ~CommanderTest() override {
        // Without this call bar_, a member of this class, would be destroyed before the base
        // destructor stops the kernel, and the commander would outlive the panel's host.
        StopKernel();
        bar_.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    IQorCommander* Commander() {
        IQorObject* o = nullptr;
        EXPECT_EQ(K().FindObject("Commander.Halcyon", nullptr, &o, nullptr, nullptr), kOk);
        return static_cast<IQorCommander*>(o);
    }
    // A missing property reads as 0, so a button without a picture fails the comparisons.
    static int Picture(QPushButton* b) { return b->property("qorShutterBitmap").toInt(); }

    static inline ui::UiApp* app_ = nullptr;
    std::unique_ptr<QWidget> bar_;
};

TEST_F(CommanderTest, ShutterButtonSendsTheDcFrameAndSwapsItsPicture) {
    auto* c = Controller();
    *Param<std::int32_t>(c, "Shutter2Pos", PARAM_INT32) = 1;
    *Param<std::int32_t>(c, "InitOnStartup", PARAM_INT32) = 0; // the refresh alone
    auto* commander = Commander();
    WindowHandle child = nullptr;
    ASSERT_EQ(commander->CreateWidget(0, "BottomControlBar", bar_.get(), &child), kOk);
    // The handle is used again below, so this refused call must leave the one from the first call
    // in place.
    EXPECT_EQ(commander->CreateWidget(1, "BottomControlBar", bar_.get(), &child), kFail);
    auto* panel = static_cast<QWidget*>(child);
    auto* shutter =
        ui::GetDlgItem(panel, 6040) ? qobject_cast<QPushButton*>(ui::GetDlgItem(panel, 6040)) : nullptr;
    ASSERT_NE(shutter, nullptr);
    EXPECT_EQ(Picture(shutter), 4008) << "Shutter2 at 1";
    // Drops the frames sent so far, so that the lists below hold just what the clicks send.
    board_->ClearFrames();
    shutter->click();
    // The pair is (motor, target): from 1 the click drives motor 1 to 0. Frames pile up, so the
    // next check expects this pair again, followed by {1, 1}.
    EXPECT_EQ(DcFrames(*board_), (std::vector<std::pair<int, int>>{{1, 0}}));
    EXPECT_EQ(Picture(shutter), 5003);
    shutter->click();
    EXPECT_EQ(DcFrames(*board_), (std::vector<std::pair<int, int>>{{1, 0}, {1, 1}}));
    EXPECT_EQ(Picture(shutter), 4008);
    const std::string out = sim::TestOutputPath("gui_halcyon_panel.png");
    if (!out.empty()) panel->grab().save(QString::fromStdString(out));

    // The refresh follows the motor at most every 333 ms.
    std::int32_t state = 0;
    commander->OnUpdateCommand(-1, nullptr, &state);
    *Param<std::int32_t>(c, "Shutter2Pos", PARAM_INT32) = 0;
    // 100 ms after the last refresh the changed parameter must not show yet; the later 400 bring
    // the total to 500 ms, past the limit.
    clock.Advance(100);
    commander->OnUpdateCommand(-1, nullptr, &state);
    EXPECT_EQ(Picture(shutter), 4008) << "refreshed before 333 ms";
    clock.Advance(400);
    commander->OnUpdateCommand(-1, nullptr, &state);
    EXPECT_EQ(Picture(shutter), 5003);
}

TEST_F(CommanderTest, StartUpRunsOnceAndTemplatesListTheMotors) {
    auto* c = Controller();
    Param<std::int32_t>(c, "CommPresent", PARAM_INT32)[4] = 1;
    *Param<std::int32_t>(c, "ActiveComm", PARAM_INT32) = 5;
    auto* commander = Commander();
    board_->ClearFrames();
    std::int32_t state = 0;
    // The start-up hangs on the idle refresh, so two calls in a row give it the chance to run
    // twice.
    commander->OnUpdateCommand(-1, nullptr, &state);
    commander->OnUpdateCommand(-1, nullptr, &state);
    int lineFrames = 0;
    // Each comparison adds 0 or 1, which counts the frames for motor 4 whatever their target; a
    // second start-up would make it 2.
    for (auto [motor, target] : DcFrames(*board_))
        lineFrames += motor == 4;
    EXPECT_EQ(lineFrames, 1) << "the start-up of the commutations runs once";

    std::vector<std::string> names;
    std::vector<double> values;
    std::vector<std::int32_t> kinds;
    // Holds pointers to the three vectors, which Exec fills in place; its address and that of mode
    // travel as plain words.
    ExecTemplateLists lists{&names, &values, &kinds};
    *Param<std::int32_t>(c, "ActiveComm", PARAM_INT32) = 5;
    std::int32_t mode = 1;
    ASSERT_EQ(
        commander->Exec("extratemplate1", 0, reinterpret_cast<Word>(&mode), reinterpret_cast<Word>(&lists)),
        kOk);
    EXPECT_TRUE(names.empty()) << "mode 1 lists nothing";
    // Exec reads the mode through the pointer, so the same variable serves both calls. The other
    // spelling of the command shows that case does not matter.
    mode = 0;
    ASSERT_EQ(
        commander->Exec("ExtraTemplate1", 0, reinterpret_cast<Word>(&mode), reinterpret_cast<Word>(&lists)),
        kOk);
    // Only channels whose flags lack 0x200000: the line/point changer, then the present commutations.
    const std::vector<std::string> wantNames = {"Line/Point", "Raman Polarization"};
    const std::vector<std::int32_t> wantKinds = {0, 4};
    EXPECT_EQ(names, wantNames);
    EXPECT_EQ(kinds, wantKinds);
    EXPECT_TRUE(values.empty());
    EXPECT_EQ(*Param<std::int32_t>(c, "ActiveComm", PARAM_INT32), 5)
        << "the operator's commutation stays active";
}

} // namespace
} // namespace qor::test
