// "Commander.Q83500" offscreen: the bottom-bar panel 6028, the command dispatch, the refresh
// throttle and the one-time start of the commutations on the injected clock, the commutation
// picture and the Q52800 laser-shutter window. The build's module runs in a kernel of the test's
// own over a copy of the plug-in tree with the acquisition fixture, on the Tarvex stand-in.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QWidget>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "calibration.h"
#include "calprompt.h"
#include "commander.h"
#include "commutations.h"
#include "config_pages.h"
#include "correction.h"
#include "drovan_sim.h"
#include "q83500.h"
#include "q83500_fixture.h"
#include "q83500_sim.h"
#include "qor/dataobject/data_matrix.h"
#include "qor/dataobject/data_services.h"
#include "qor/io/scsi.h"
#include "qor/kernel/host_kernel.h"
#include "qor/kernel/kernel_ui.h"
#include "qor/os/clock.h"
#include "qor/os/file.h"
#include "qor/os/paths.h"
#include "qor/services/spectrometer.h"
#include "qor/sim/plugin_tree.h"
#include "qor/sim/sim.h"
#include "qor/table.h"
#include "qor/ui/app.h"
#include "qor/ui/dialog.h"
#include "qor/ui/message.h"
#include "qor/ui/picture.h"
#include "qor/ui/testing/layout_audit.h"
#include "qor/ui/window.h"

namespace qor::test {
namespace {

using q83500::CQ83500Controller;

// The Qt application object refers to argc and argv for as long as it lives, so they have static
// storage here instead of being locals of SetUpTestSuite. g_name is a writable array because argv
// holds char*, and g_argv ends with the null pointer that argv needs.
int g_argc = 1;
char g_name[] = "qor-q83500-ui-test";
char* g_argv[] = {g_name, nullptr};

// Fixture of the window tests. K() builds the kernel on first use, and C(), Commander() and
// Panel() go through it, so a test may set tree_ or the flags below before its first call. After
// kernel_.reset() each pointer taken from the old kernel (controller, commander, dialog) is dead
// and has to be fetched again.
class CommanderTest : public Q83500KernelTest {
public:
    // Runs once per test suite, and the derived fixtures inherit it, so each suite gets its own
    // application. app_ is shared by the classes, which works because googletest tears one suite
    // down before it sets up the next.
    static void SetUpTestSuite() {
        // The last argument 0 keeps a platform already set in the environment, so a developer can
        // watch the windows on a real display. It has to come before the application object, since
        // Qt reads the variable while that object is built.
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        app_ = new ui::UiApp(g_argc, g_argv, "QorQ83500UiTest");
    }
    static void TearDownTestSuite() {
        delete app_;
        // Cleared so that the next suite starts without a pointer to the deleted application.
        app_ = nullptr;
    }
    // `instrument`: the real "Spectrometer" service instead of the fixture (whose own
    // spectrograph would own the "Spectro" motor).
    explicit CommanderTest(bool pmt = true, bool instrument = false)
        : Q83500KernelTest("qor-q83500-ui", {"QorQ83500"}, instrument), pmt_(pmt && !instrument) {
        // The module is copied whenever pmt is asked for, while pmt_, which makes K() switch the
        // "PMT" device on, also needs the acquisition fixture. The tree has to be complete before
        // the first K(), because the modules are loaded there.
        if (pmt) tree_.AddModules(QOR_TEST_BIN_DIR, "Hardware", {"QorPMTAcquisition"});
        bar_ = std::make_unique<QWidget>();
    }
    // kernel_ belongs to the base class and would by itself outlive bar_ and services_, which are
    // members of this class. Resetting it first lets the modules shut down while the panel's
    // parent and the data services still exist.
    ~CommanderTest() override {
        kernel_.reset();
        bar_.reset();
        // No event loop runs in these tests, so widgets given to deleteLater would stay until the
        // application is deleted. Sending the deferred deletions by hand frees them at the end of
        // their own test.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // Starts the kernel when there is none: after construction, after Restart() or after a direct
    // reset. With pmt_ set the first call starts twice, once to store the "PMT" setting and once
    // to run with it; later restarts find it in the tree and start once.
    HostKernel& K() override {
        if (!kernel_) {
            kernel_ = std::make_unique<HostKernel>();
            // The recording UI and the data services are attached before InitApplication, so that
            // modules loaded there already meet them. A message box raised during the load is then
            // recorded as well.
            kernel_->SetUi(&ui_);
            if (withServices_) {
                // The data services: view units and conversions.
                services_ = std::make_unique<DataServices>(*kernel_);
                kernel_->SetDataServices(services_.get());
            }
            kernel_->InitApplication(tree_.PlugIns().c_str(), "QorVeltrix", nullptr, nullptr, 2000);
            // pmtDevice_ is set before the recursive call, so the inner K() skips this block.
            // Without it the kernel would be started and dropped without end.
            if (pmt_ && !pmtDevice_) {
                // The PMT module stays only with the instrument's "PMT" device.
                pmtDevice_ = true;
                IQorObject* spectrometer = nullptr;
                // GetParam hands back a pointer to the registered value itself, so the assignment
                // through p below changes the module's own parameter and needs no separate set
                // call.
                void* p = nullptr;
                EXPECT_EQ(kernel_->FindObject("Spectrometer", nullptr, &spectrometer, nullptr, nullptr), kOk);
                EXPECT_EQ(kernel_->GetParam(spectrometer, "PMT", &p, PARAM_STRING, nullptr, nullptr, 0), kOk);
                *static_cast<std::string*>(p) = "Yes";
                // Shutting the kernel down stores the changed parameter in the tree, and the next
                // start reads it. The pointers spectrometer and p are dead from here on.
                kernel_.reset();
                return K();
            }
        }
        return *kernel_;
    }
    IQorCommander* Commander() {
        // The cast after the lookup is unchecked, so the name has to be that of a commander. The
        // pointer is good until the kernel is reset, and tests that restart fetch it anew.
        IQorObject* o = nullptr;
        EXPECT_EQ(K().FindObject("Commander.Q83500", nullptr, &o, nullptr, nullptr), kOk);
        return static_cast<IQorCommander*>(o);
    }
    // One refusal of a page's input since the log was cleared: its exact text, warning icon, OK.
    void ExpectRefusal(const std::string& text) {
        std::vector<ui::Prompt> boxes;
        for (const auto& p : ui::PromptService::log())
            if (p.kind == ui::Prompt::MessageBox) boxes.push_back(p);
        // A failed ASSERT leaves this helper and not the calling test. It stands before the
        // accesses to boxes[0], which need an element to exist.
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].text, text);
        // The whole type word is compared, so an added button or another icon fails the test just
        // as a wrong text does.
        EXPECT_EQ(boxes[0].type, static_cast<unsigned>(ui::MB_OK | ui::MB_ICONEXCLAMATION));
    }
    QWidget* Panel() {
        // The commander builds its panel under bar_, control bar 0. Settings the panel reads while
        // it is built, such as the present commutations, have to be in place before this call.
        WindowHandle child = nullptr;
        EXPECT_EQ(Commander()->CreateWidget(0, "BottomControlBar", bar_.get(), &child), kOk);
        return static_cast<QWidget*>(child);
    }
    // click() runs the connected handlers before it returns, so a test can check the result on the
    // next line. On a disabled button Qt does nothing, which is why tests first set the parameters
    // that enable it.
    static void Click(QWidget* w) {
        auto* b = qobject_cast<QAbstractButton*>(w);
        ASSERT_NE(b, nullptr);
        b->click();
    }
    // The top-level window of a dialog template that is shown.
    static QWidget* Window(std::uint32_t templateId) {
        // Matches on the template id and on visibility, so null covers a window that is closed,
        // hidden or not yet made. Tests use the null result as proof that a window has gone.
        for (QWidget* w : QApplication::topLevelWidgets()) {
            ui::Dialog* d = ui::Dialog::FromWindow(w);
            if (d && d->templateId() == templateId && w->isVisible()) return w;
        }
        return nullptr;
    }
    // Saves a picture where the test run names an output place for it; with an empty path or a
    // null window it does nothing, so it decides no test result.
    static void Shot(QWidget* w, const char* name) {
        const std::string out = sim::TestOutputPath(name);
        if (!out.empty() && w) w->grab().save(QString::fromStdString(out));
    }
    std::uint32_t PmtActive() {
        IQorObject* pmt = nullptr;
        void* p = nullptr;
        // The second call depends on the object found by the first and is skipped when that fails.
        // The 99 returned then equals neither 0 nor 1, so a missing PMT commander cannot pass for
        // a switched-off detector.
        if (Failed(K().FindObject("Commander.PMTAcquisition", nullptr, &pmt, nullptr, nullptr)) ||
            Failed(K().GetParam(pmt, "PMTActive", &p, PARAM_UINT32, nullptr, nullptr, 0)))
            return 99;
        return *static_cast<std::uint32_t*>(p);
    }

    // One window of the module's audit: `open` opens it on a new start and hands it over; the
    // kernel goes after the check, so that the larger font builds it anew.
    void AuditOne(int id, const std::function<QWidget*()>& open) {
        // Wraps a single window in its own audit. The callback may run several times, so `open`
        // has to start from nothing on each run; the kernel is dropped after the check to make
        // that so.
        ui::audit::LayoutAudit audit("q83500");
        audit.Window(std::to_string(id), {}, [&](const ui::audit::LayoutAudit::Check& check) {
            check(open());
            kernel_.reset();
        });
        EXPECT_TRUE(audit.findings().empty()) << ui::audit::Describe(audit.findings());
        // An exception listed for this module that no longer matches anything also fails, which
        // keeps the list of exceptions in step with the windows.
        EXPECT_TRUE(audit.unusedExceptions().empty());
    }

    // Gives the kernel idle turns until it reports nothing more to do. Jogs from the calibration
    // window go through this queue, so their steps are read after it. The bound of 100 turns keeps
    // a queue that does not empty from hanging the test.
    void RunQueue() {
        for (int i = 0; i < 100; ++i) {
            std::int32_t more = 0;
            K().OnIdle(&more, nullptr, 0, nullptr);
            if (!more) break;
        }
    }
    // GetStep takes arrays of channels and steps with a count. One channel is asked for here, so
    // the addresses of the parameter and of the local serve as arrays of one.
    double StepOf(std::int32_t channel) {
        double step = 0;
        EXPECT_EQ(C()->GetStep(&channel, &step, nullptr, 1, nullptr, nullptr), kOk);
        return step;
    }
    // sendEvent delivers straight to the widget, without focus or an event loop, and leaves the
    // event to its caller, so a stack object will do. The event carries no text and enters no
    // character; tests put the text in with SetWindowText.
    static void Key(QWidget* w, int key, QEvent::Type type) {
        QKeyEvent e(type, key, Qt::NoModifier);
        QCoreApplication::sendEvent(w, &e);
    }

    static inline ui::UiApp* app_ = nullptr;
    // pmt_ says that the "PMT" device is wanted, pmtDevice_ that the start which stores it has
    // been made.
    bool pmt_ = true, pmtDevice_ = false;
    // Read in K(), so a derived fixture sets it in its constructor, before any kernel exists.
    bool withServices_ = false;
    // Refers to the kernel it was built on, and K() makes a new one with each kernel. It has to
    // outlive that kernel, which holds a pointer to it.
    std::unique_ptr<DataServices> services_;
    std::unique_ptr<QWidget> bar_;
};

// Leaves the PMT module out of the tree, so that the panel's PMT button meets a kernel without a
// PMT commander.
class CommanderWithoutPmtTest : public CommanderTest {
public:
    CommanderWithoutPmtTest() : CommanderTest(false) {}
};

// Uses the real "Spectrometer" service, because these tests move the "Spectro" motor and read its
// steps back from the controller under test.
class CalibrationTest : public CommanderTest {
public:
    CalibrationTest() : CommanderTest(false, true) {}
};

// Each row writes the set-up flag straight into the live controller and sends one command, without
// a restart in between. Result and message boxes are compared for each row; a window is looked for
// where the row names a template.
TEST_F(CommanderTest, CommandsAreRefusedWhereTheSetUpOrTheControllerLacks) {
    struct Case {
        const char* name;
        std::int32_t q52800, command;
        HResult result;
        std::vector<std::string> boxes;
        std::uint32_t shown; // template id of the window the command shows, or 0
    };
    // Command 10 appears twice to show that its answer depends on the set-up: with Q52800 at 1 it
    // fails with a box, with 0 it succeeds silently. An unknown number and a recorder that cannot
    // be made still answer kOk.
    const Case cases[] = {
        {"instrument in the Q52800 set-up",
         1,
         10,
         kFail,
         {"Q52800: No commutation available on a Q52800 System"},
         0},
        {"Q52800 commutations", 1, 15, kOk, {}, 6035},
        {"picture", 0, 12, kOk, {}, 6005},
        {"instrument in the triple set-up", 0, 10, kOk, {}, 0},
        {"unknown command", 0, 99, kOk, {}, 0},
        {"recorder that no module makes", 0, 0, kOk, {}, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        C()->Registered().Q52800 = k.q52800;
        // Cleared for each row, since Boxes() returns what has been shown since the last clear and
        // the exact list is compared.
        ui::PromptService::clearLog();
        EXPECT_EQ(Commander()->OnCommand(k.command, nullptr), k.result);
        EXPECT_EQ(Boxes(), k.boxes);
        if (k.shown) {
            EXPECT_NE(Window(k.shown), nullptr);
        }
    }
    // The panel belongs to bar 0; asked for bar 1 the commander refuses.
    EXPECT_EQ(Commander()->CreateWidget(1, "BottomControlBar", bar_.get(), nullptr), kFail);
    // Without a controller both commutation commands refuse, silently.
    IQorCommander* commander = Commander();
    IQorObject* controller = nullptr;
    // LookupObject finds the controller and DestroyObject takes it out of the kernel under a
    // living commander. The commander was fetched beforehand, so the calls below reach the same
    // object as before.
    ASSERT_EQ(K().LookupObject("Controller.Q83500", nullptr, nullptr, &controller, nullptr, nullptr), kOk);
    ASSERT_EQ(K().DestroyObject(controller), kOk);
    for (int i = 0; i < 3; ++i) {
        std::int32_t more = 0;
        K().OnIdle(&more, nullptr, 0, nullptr); // released rows leave the table
    }
    IQorObject* none = nullptr;
    // Makes sure that the controller is really gone. If it were still in the table, the refusals
    // below would prove nothing.
    ASSERT_TRUE(Failed(K().LookupObject("Controller.Q83500", nullptr, nullptr, &none, nullptr, nullptr)));
    ui::PromptService::clearLog();
    // The last row left the set-up flag at 0, where command 10 succeeded with a controller
    // present. The failure here is therefore due to the missing controller, and unlike the refusal
    // in the first row it shows no box.
    EXPECT_EQ(commander->OnCommand(10, nullptr), kFail);
    EXPECT_EQ(commander->OnCommand(15, nullptr), kFail);
    EXPECT_TRUE(Boxes().empty());
}

// The clock moves only when the test advances it, so both sides of the one-second limit can be hit
// exactly. Calls() empties the record each time, and so each expectation sees just the calls since
// the one before it.
TEST_F(CommanderTest, RefreshRunsOncePerSecondAndStartsTheCommutationsOnce) {
    StoreSetup(1, [](CQ83500Controller& c) { c.Registered().InitCommutations_ = 1; });
    // Starts the new kernel and its controller before the commander is fetched; StoreSetup has
    // left no kernel running.
    C();
    IQorCommander* commander = Commander();
    QWidget* panel = Panel();
    QWidget* pmt = ui::GetDlgItem(panel, q83500::kPmtButton);
    ASSERT_NE(pmt, nullptr);
    EXPECT_EQ(ui::GetWindowText(pmt), "PMT") << "as loaded, before the first refresh";
    // An empty prefix matches every line, so this throws away the calls made during start-up.
    Calls("");
    std::int32_t state = 0;
    // 999 ms after the start the update must do nothing. The further millisecond below makes it
    // 1000, and the same call then refreshes the label to "CCD" and moves the commutations.
    clock_.Advance(999);
    commander->OnUpdateCommand(-1, nullptr, &state);
    EXPECT_TRUE(Calls("Commutation_Move").empty()) << "refreshed before one second";
    EXPECT_EQ(ui::GetWindowText(pmt), "PMT");
    clock_.Advance(1);
    commander->OnUpdateCommand(-1, nullptr, &state);
    EXPECT_FALSE(Calls("Commutation_Move").empty()) << "the first refresh starts the commutations";
    EXPECT_EQ(ui::GetWindowText(pmt), "CCD");
    // Two calls for two reasons: the first comes at the same clock time and is held back by the
    // throttle, the second comes 5 s later and may refresh. Still no commutation moves, so it is
    // not the throttle alone that keeps the start to one time.
    commander->OnUpdateCommand(-1, nullptr, &state);
    clock_.Advance(5000);
    commander->OnUpdateCommand(-1, nullptr, &state);
    EXPECT_TRUE(Calls("Commutation_Move").empty()) << "the commutations start once per commander";
}

TEST_F(CommanderTest, PanelSwitchesTheDetectionAndOpensTheSetUpOfItsSystem) {
    // A present commutation is what enables "Setup". Without it the click near the end of the test
    // would have no effect and the last expectation would hold for the wrong reason.
    StoreSetup(1, [](CQ83500Controller& c) { c.Registered().CommPresent[2] = 1; });
    QWidget* panel = Panel();
    ASSERT_NE(panel, nullptr);
    QWidget* group = ui::GetDlgItem(panel, q83500::kPanelGroup);
    QWidget* setup = ui::GetDlgItem(panel, q83500::kSetupButton);
    QWidget* pmt = ui::GetDlgItem(panel, q83500::kPmtButton);
    EXPECT_EQ(ui::GetWindowText(group), "Q83500");
    EXPECT_TRUE(ui::IsWindowEnabled(setup)) << "a commutation is present";
    // isHidden asks for the button's own state. isVisible would be false here merely because the
    // bar above it is not on screen.
    EXPECT_TRUE(ui::GetDlgItem(panel, q83500::kSecuButton)->isHidden());
    Shot(panel, "gui_q83500_panel.png");

    // Two clicks go round the full circle: activity 0 becomes 1 with the label "PMT", then 0 again
    // with "CCD". The state is read from the PMT commander, so the label is checked against the
    // detector module and not against itself.
    Click(pmt);
    EXPECT_EQ(PmtActive(), 1u);
    EXPECT_EQ(ui::GetWindowText(pmt), "PMT");
    Click(pmt);
    EXPECT_EQ(PmtActive(), 0u);
    EXPECT_EQ(ui::GetWindowText(pmt), "CCD");
    EXPECT_TRUE(Boxes().empty());

    // "Setup" of the triple set-up opens nothing in the Q52800 way.
    Click(setup);
    // StoreSetup has set Q52800 to 0, so the button must not lead to the window of the single
    // set-up.
    EXPECT_EQ(Window(q83500::kQ52800Template), nullptr);
}

TEST_F(CommanderTest, Q52800WindowShowsTheShutterModeAndSwitchesIt) {
    // Mode 3 is the one shown as "always open" and mode 2 the one for the acquisition. Both values
    // are written before Panel(), and the present commutation enables "Setup".
    C()->Registered().LaserShutter = 3;
    C()->Registered().CommPresent[0] = 1;
    QWidget* panel = Panel();
    EXPECT_EQ(ui::GetWindowText(ui::GetDlgItem(panel, q83500::kPanelGroup)), "Q52800");
    Click(ui::GetDlgItem(panel, q83500::kSetupButton));
    QWidget* w = Window(q83500::kQ52800Template);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(ui::GetCheck(ui::GetDlgItem(w, q83500::kShutterAlwaysOpen)), 1);
    EXPECT_EQ(ui::GetCheck(ui::GetDlgItem(w, q83500::kShutterDuringAcq)), 0);
    Shot(w, "gui_q83500_q52800_commutations.png");
    // The choice reaches the controller with the click itself. The parameter is read while the
    // window is still open, and OK below only has to close it.
    Click(ui::GetDlgItem(w, q83500::kShutterDuringAcq));
    EXPECT_EQ(C()->Params().LaserShutter, 2);
    Click(ui::GetDlgItem(w, q83500::kShutterAlwaysOpen));
    EXPECT_EQ(C()->Params().LaserShutter, 3);
    Click(ui::GetDlgItem(w, static_cast<int>(ui::IDOK)));
    EXPECT_EQ(Window(q83500::kQ52800Template), nullptr);
}

TEST_F(CommanderTest, NotifyShowsThePictureOfTheCommutationCode) {
    // The template in the program folder, then the picture of the positions in the data folder.
    std::filesystem::create_directories(tree_.Path("Q83500"));
    // The picture window loads a template bitmap from the program folder. A script draws it into
    // the tree for the test, and a non-zero exit of the script ends the test here, before a
    // missing picture can look like a fault of the window.
    ASSERT_EQ(std::system((std::string("/usr/bin/python3 ") + QOR_Q83500_PICTURES + " template " +
                           tree_.Path("Q83500/Q83500.bmp"))
                              .c_str()),
              0);
    // The first six positions form the name of the picture: 1, 0, 0, 0, 0, 1 gives "100001".
    // CalculateBitMap has to run before the notice, since the file named there is the one the
    // window loads.
    C()->Registered().CommActivePos = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0};
    ASSERT_EQ(C()->CalculateBitMap(), kOk);
    IQorCommander* commander = Commander();
    // The commander must accept the code even with no window to update, because the controller may
    // change its commutations before the user has opened the picture.
    EXPECT_EQ(commander->Notify(nullptr, 0x21, 0), kOk) << "no picture window yet";
    ASSERT_EQ(commander->OnCommand(12, nullptr), kOk);
    QWidget* w = Window(q83500::kPictureTemplate);
    ASSERT_NE(w, nullptr);
    // Only the file name is compared: the template and the calculated picture lie in different
    // folders of the tree.
    EXPECT_EQ(os::FileNameOf(w->property("qorPicturePath").toString().toStdString()), "Q83500.bmp")
        << "the template first";
    EXPECT_EQ(commander->Notify(nullptr, 0x21, 0), kOk);
    const std::string path = w->property("qorPicturePath").toString().toStdString();
    EXPECT_EQ(os::FileNameOf(path), "Q83500-100001.bmp");
    // The path alone could change without the image, so the bitmap held by the control is checked
    // for its size as well.
    const ui::Bitmap shown = ui::GetPicture(ui::GetDlgItem(w, q83500::kPictureControl));
    EXPECT_EQ(shown.width(), q83500::kPictureWidth);
    EXPECT_EQ(shown.height(), q83500::kPictureHeight);
    Shot(w, "gui_q83500_picture.png");
}

TEST_F(CommanderWithoutPmtTest, PmtButtonWithoutPmtCommanderWarnsAndShowsCcd) {
    QWidget* panel = Panel();
    QWidget* pmt = ui::GetDlgItem(panel, q83500::kPmtButton);
    // With no PMT commander there is nothing to switch. The button gives one message and its label
    // goes to "CCD".
    Click(pmt);
    EXPECT_EQ(Boxes(), (std::vector<std::string>{"PMT Error: No PMT Detector installed"}));
    EXPECT_EQ(ui::GetWindowText(pmt), "CCD");
}

// Follows one window through its life: jogs by increments, typed steps, refused texts, and the
// increments after Cancel and a restart. The later parts build on the step 1300 and the increment
// 25 left by the earlier ones.
TEST_F(CalibrationTest, CalibrationWindowJogsByIncrementsAndMovesToTypedSteps) {
    StoreSetup(1, [](CQ83500Controller& c) {
        c.Registered().MotorPositions[1] = 1000;
        c.Registered().ActivateSecurity = 0; // no laser line to keep off the detector here
    });
    IQorCommander* commander = Commander();
    ASSERT_EQ(StepOf(q83500::kSpectro), 1000);
    ASSERT_EQ(commander->OnCommand(11, nullptr), kOk);
    QWidget* w = Window(q83500::kCalibrationTemplate);
    ASSERT_NE(w, nullptr);
    QWidget* position = ui::GetDlgItem(w, q83500::kSpectroPosEdit);
    EXPECT_EQ(ui::GetWindowText(ui::GetDlgItem(w, q83500::kSpectroIncEdit)), "10");
    EXPECT_EQ(ui::GetWindowText(position), "1000");
    ui::SetWindowText(ui::GetDlgItem(w, q83500::kSpectroIncEdit), "25");
    Shot(w, "gui_q83500_calibration.png");
    struct Case {
        int button;
        double to;
    };
    // With the increment at 25, the buttons move by one or ten increments: 1000 - 250 = 750, 1000
    // + 25 = 1025, 1000 - 25 = 975 and 1000 + 250 = 1250.
    for (const Case& k : {Case{6054, 750}, Case{6057, 1025}, Case{6055, 975}, Case{6058, 1250}}) {
        SCOPED_TRACE(k.button);
        const std::int32_t ch = q83500::kSpectro;
        const double from = 1000;
        // Brings the drive back to 1000 before each button, so the rows do not build on each
        // other.
        ASSERT_EQ(C()->Go(&ch, &from, 1), kOk);
        Click(ui::GetDlgItem(w, k.button));
        // The click only queues the jog; the move is made in the kernel's idle turns.
        RunQueue();
        EXPECT_EQ(StepOf(q83500::kSpectro), k.to);
        EXPECT_EQ(C()->Params().SpectroMonoCalibration, 1);
    }
    // Typing stops the refresh of that edit until Enter, which moves to the typed step.
    std::int32_t state = 0;
    // The key press marks the edit as being typed in. The text is set separately, because the
    // event carries none.
    Key(position, Qt::Key_1, QEvent::KeyPress);
    ui::SetWindowText(position, "1300");
    clock_.Advance(1000);
    // A full second has passed, so the refresh is due and would write the step in force back over
    // the typed text if the edit were not held.
    commander->OnUpdateCommand(-1, nullptr, &state);
    EXPECT_EQ(ui::GetWindowText(position), "1300") << "refreshed while typing";
    Key(position, Qt::Key_Return, QEvent::KeyPress);
    Key(position, Qt::Key_Return, QEvent::KeyRelease);
    // Read without draining the queue: the move to a typed step has been made by the time the
    // release of Return is handled.
    EXPECT_EQ(StepOf(q83500::kSpectro), 1300);
    // A text that is not a whole number (a hexadecimal one included, as every typed field reads
    // it; one longer than the edit once kept) moves nothing, gives one message naming the field
    // and the edit shows the step in force again.
    for (const char* text : {"12x", "0x10", "0X7D0", "inf", "nan", "540,7", "", "1234567890"}) {
        SCOPED_TRACE(text);
        ui::PromptService::clearLog();
        Key(position, Qt::Key_A, QEvent::KeyPress);
        ui::SetWindowText(position, text);
        Key(position, Qt::Key_Return, QEvent::KeyPress);
        Key(position, Qt::Key_Return, QEvent::KeyRelease);
        RunQueue();
        // 1300 is the step of the last accepted entry. A reader that stopped at the first bad
        // character would have gone to 12 for "12x", and one that knew hexadecimal to 2000 for
        // "0X7D0".
        EXPECT_EQ(StepOf(q83500::kSpectro), 1300);
        const auto boxes = Boxes();
        // Exactly one box, checked before front() is used: a press and a release that both
        // complained would give two.
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_NE(boxes.front().find("Spectro Steps"), std::string::npos) << boxes.front();
        EXPECT_EQ(ui::GetWindowText(position), "1300");
    }
    // The release of the Return that answered the box (the box took its press) moves nothing.
    ui::SetWindowText(position, "1400");
    // A release without a press before it. The typed 1400 is a good step, so only the missing
    // press can keep the drive at 1300.
    Key(position, Qt::Key_Return, QEvent::KeyRelease);
    RunQueue();
    EXPECT_EQ(StepOf(q83500::kSpectro), 1300);
    // An increment that is not a whole number of steps jogs nothing and shows the increment in
    // force again ("2,5" once jogged 2 steps, "12abc" 12).
    QWidget* increment = ui::GetDlgItem(w, q83500::kSpectroIncEdit);
    for (const char* text : {"2,5", "12abc", "2.5", "", "1e999"}) {
        SCOPED_TRACE(text);
        ui::PromptService::clearLog();
        ui::SetWindowText(increment, text);
        // 6057 is the button of one increment upwards. Had the text been read up to its first bad
        // character, the step would now be 1302 for "2,5" or 1312 for "12abc".
        Click(ui::GetDlgItem(w, 6057));
        RunQueue();
        EXPECT_EQ(StepOf(q83500::kSpectro), 1300);
        const auto boxes = Boxes();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_NE(boxes.front().find("Spectro Increment"), std::string::npos) << boxes.front();
        // The increment in force is still 25, the one used for the jogs above, and it replaces the
        // refused text.
        EXPECT_EQ(ui::GetWindowText(increment), "25");
    }

    // Cancel stores the increments as OK does; they come back after a restart.
    ui::SetWindowText(ui::GetDlgItem(w, q83500::kMonoIncEdit), "7");
    // Cancel is sent to the dialog as a command. The 7 typed just before has not been used for a
    // jog, so closing the window is what has to store it.
    ui::Dialog::FromWindow(w)->OnCommand(static_cast<int>(ui::IDCANCEL), 0);
    EXPECT_FALSE(w->isVisible());
    // After this reset w, commander and position point into a kernel that is gone. The values are
    // read from the new commander by name.
    kernel_.reset();
    IQorObject* again = nullptr;
    ASSERT_EQ(K().FindObject("Commander.Q83500", nullptr, &again, nullptr, nullptr), kOk);
    void* inc = nullptr;
    ASSERT_EQ(K().GetParam(again, "SpectroInc", &inc, PARAM_INT32, nullptr, nullptr, 0), kOk);
    EXPECT_EQ(*static_cast<std::int32_t*>(inc), 25);
    ASSERT_EQ(K().GetParam(again, "MonoInc", &inc, PARAM_INT32, nullptr, nullptr, 0), kOk);
    EXPECT_EQ(*static_cast<std::int32_t*>(inc), 7);
}

// InitCommutations_ is 0, so the start-up sets no mirror and the moves in the record come from the
// clicks. The buttons are clicked in a fixed order, because the allowed choices depend on the path
// chosen so far.
TEST_F(CommanderTest, CommutationsWindowSwitchesMirrorsAndKeepsTheAllowedChoices) {
    std::filesystem::create_directories(tree_.Path("Q83500"));
    ASSERT_EQ(std::system((std::string("/usr/bin/python3 ") + QOR_Q83500_PICTURES + " template " +
                           tree_.Path("Q83500/Q83500.bmp"))
                              .c_str()),
              0);
    StoreSetup(1, [](CQ83500Controller& c) {
        c.Registered().CommPresent = {1, 1, 1, 1, 1, 1, 1, 0, 0, 0};
        c.Registered().CommActivePos = {1, 0, 0, 0, 0, 0, 0, 0, 0, 0};
        c.Registered().LaserShutter = 2;
        c.Registered().InitCommutations_ = 0;
    });
    QWidget* panel = Panel();
    Click(ui::GetDlgItem(panel, q83500::kSetupButton));
    QWidget* w = Window(q83500::kSelectCommutationsTemplate);
    ASSERT_NE(w, nullptr);
    const auto item = [&](int id) { return ui::GetDlgItem(w, id); };
    // The stored position 1 of the first commutation shows as "Axial". Later, with "Lateral"
    // chosen, the first digit in the picture's name is 0.
    EXPECT_EQ(ui::GetCheck(item(6009)), 1) << "Axial";
    EXPECT_EQ(ui::GetCheck(item(6010)), 1) << "Micro";
    EXPECT_EQ(ui::GetCheck(item(q83500::kShutterDuringAcq)), 1);
    Shot(w, "gui_q83500_select_commutations.png");
    // Rules of the optical path: (clicked button, enabled state of Micro..Adaptation after it).
    struct Case {
        int button;
        std::vector<int> moves;    // commutation motor of the switch
        std::vector<bool> enabled; // 6010 .. 6017
    };
    Calls("");
    // The state carries over from row to row. "Lateral" locks 6010 to 6013 and "Axial" frees them;
    // "Single" locks 6014 to 6017 and "Triple" frees them; "Adaptation" locks 6012 and 6013. Each
    // row clicks a button the row before left enabled, since a click on a locked one would do
    // nothing.
    const Case cases[] = {
        {6008, {}, {false, false, false, false, true, true, true, true}}, // Lateral
        {6009, {}, {true, true, true, true, true, true, true, true}},     // Axial
        {6013, {}, {true, true, true, true, false, false, false, false}}, // Single, Direct
        {6012, {}, {true, true, true, true, true, true, true, true}},     // Triple
        {6017, {}, {true, true, false, false, true, true, true, true}},   // Adaptation
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.button);
        Click(item(k.button));
        // Reading the record also empties it, so each row has to show a move of its own.
        EXPECT_FALSE(Calls("Commutation_Move").empty()) << "the mirror is switched";
        for (int id = 6010; id <= 6017; ++id)
            EXPECT_EQ(ui::IsWindowEnabled(item(id)), k.enabled[static_cast<std::size_t>(id - 6010)]) << id;
    }
    // Lateral again: the picture of that path, shown by "Optical Configuration".
    Click(item(6016)); // Direct
    // With "Direct" and "Lateral" chosen, the first six commutations stand at position 0, hence
    // the name with "000000" below.
    Click(item(6008));
    Click(item(q83500::kOpticalButton));
    QWidget* picture = Window(q83500::kPictureTemplate);
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(os::FileNameOf(picture->property("qorPicturePath").toString().toStdString()),
              "Q83500-000000.bmp");
    Shot(picture, "gui_q83500_commutation_picture.png");

    Click(item(q83500::kShutterAlwaysOpen));
    EXPECT_EQ(C()->Params().LaserShutter, 3);
    // "Initialization" sets every commutation even when the start-up does not, then keeps the choice.
    Calls("");
    // The stored 0 for the start-up has to survive: the button may set the mirrors now, but must
    // not turn the automatic start on for later runs.
    Click(item(q83500::kInitializationButton));
    EXPECT_FALSE(Calls("Commutation_Move").empty());
    EXPECT_EQ(C()->Params().InitCommutations_, 0);
    Click(item(static_cast<int>(ui::IDOK)));
    EXPECT_FALSE(w->isVisible());
}

TEST_F(CommanderTest, CommutationsPageShowsAndStoresPresenceAddressesAndStartUp) {
    CQ83500Controller& c = *C();
    // 0 is absent, 1 motorised and 2 manual. The page splits this into two boxes for each
    // commutation, "Pres" at 6065 + 2i and "Auto" at 6066 + 2i, with the address edit at 6059 + i.
    c.Registered().CommPresent = {0, 1, 2, 0, 0, 0, 0, 0, 0, 0};
    c.Registered().CommAddress = {-1, 4, 5, -1, -1, -1, 0, 0, 0, 0};
    c.Registered().CommReverse[1] = 1;
    c.Registered().InitCommutations_ = 0;
    QWidget host;
    void* out = nullptr;
    // The page number goes in the upper byte of the argument: 5 * 256 + 2 asks for page 5.
    ASSERT_EQ(c.Properties(&host, 5 * 256 + 2, &out), kOk);
    auto* page = static_cast<QWidget*>(out);
    ASSERT_NE(page, nullptr);
    const auto item = [&](int id) { return ui::GetDlgItem(page, id); };
    // (Pres, Auto) per commutation: absent, motorised, manual.
    EXPECT_EQ(std::make_pair(ui::GetCheck(item(6065)), ui::GetCheck(item(6066))), std::make_pair(0, 0));
    EXPECT_EQ(std::make_pair(ui::GetCheck(item(6067)), ui::GetCheck(item(6068))), std::make_pair(1, 1));
    EXPECT_EQ(std::make_pair(ui::GetCheck(item(6069)), ui::GetCheck(item(6070))), std::make_pair(1, 0));
    // An address of -1 means none and is shown as an empty text. The way back is checked below,
    // where the emptied edit 6061 stores -1.
    EXPECT_EQ(ui::GetWindowText(item(6059)), "") << "no address";
    EXPECT_EQ(ui::GetWindowText(item(6060)), "4");
    EXPECT_EQ(ui::GetCheck(item(6086)), 1);
    // The manual box has a meaning only with the start-up initialisation, so it stays locked until
    // that box is ticked.
    EXPECT_FALSE(ui::IsWindowEnabled(item(q83500::kInitManualCheck)));
    Click(item(q83500::kInitOnStartupCheck));
    EXPECT_TRUE(ui::IsWindowEnabled(item(q83500::kInitManualCheck)));
    Shot(page, "gui_q83500_commutations_page.png");

    // A text that is no number keeps every value, with the message.
    ui::SetWindowText(item(6059), "7");
    ui::SetWindowText(item(6061), "x5");
    ui::PromptService::clearLog();
    ui::Dialog::FromWindow(page)->OnCommand(static_cast<int>(ui::IDOK), 0);
    ExpectRefusal("Please enter an integer.");
    // The good 7 in the first edit is not stored beside the bad "x5", nor is the ticked start-up
    // box: the page reads every field before it writes any. The texts stay in the edits, and so
    // the second OK stores the 7.
    EXPECT_EQ(c.Params().CommAddress[0], -1);
    EXPECT_EQ(c.Params().InitCommutations_, 0);
    // Numbers and empty texts are stored; presence from the two boxes.
    ui::SetWindowText(item(6061), "");
    Click(item(6066)); // Auto without Pres: still absent
    Click(item(6070)); // the manual one becomes motorised
    ui::PromptService::clearLog();
    ui::Dialog::FromWindow(page)->OnCommand(static_cast<int>(ui::IDOK), 0);
    EXPECT_TRUE(Boxes().empty());
    EXPECT_EQ(c.Params().CommAddress[0], 7);
    EXPECT_EQ(c.Params().CommAddress[2], -1);
    // The first stays 0 because "Auto" without "Pres" is still absent, the second is untouched,
    // and the third goes from 2 to 1 with its "Auto" box ticked.
    EXPECT_EQ((std::vector<std::int32_t>(c.Params().CommPresent.begin(), c.Params().CommPresent.begin() + 3)),
              (std::vector<std::int32_t>{0, 1, 1}));
    EXPECT_EQ(c.Params().InitCommutations_, 1);
    EXPECT_EQ(c.Params().CommReverse[1], 1);
}

// Drives the modal prompt through a responder that fills it in and returns the answer. The proof
// that a value was taken or not is whether Write_Position_Step appears in the electronics' record.
TEST_F(CommanderTest, CalibrationPromptShowsTheUnitAndHandsTheValueOrNothing) {
    StoreSetup(1, [](CQ83500Controller& c) { c.Registered().ActivateSecurity = 0; });
    CQ83500Controller& c = *C();
    StepOf(q83500::kSpectro); // the electronics started (their positions written) before the cases
    // No view unit in this tree: the values are taken in nm.
    struct Case {
        const char* name;
        std::int32_t channel;
        std::string barType;
        int radio;        // 6066 Counter, 6067 Real Value
        std::string text; // typed
        int answer;
        std::string motor, unit;
        bool written; // a position is written to the motor
    };
    const Case cases[] = {
        {"slit, counter", 0, "nm", 6066, "", ui::IDCANCEL, "", "µm", false},
        {"slit, real value", 0, "nm", 6067, "", ui::IDCANCEL, "", "µm", false},
        {"sine bar counter", 1, "nm", 6066, "", ui::IDOK, "Spectro", "Å", false},
        {"cosecant bar counter", 1, "1/cm abs", 6066, "", ui::IDCANCEL, "Spectro", "cm-1 abs", false},
        {"real value", 1, "nm", 6067, "532", ui::IDOK, "Spectro", "nm", true},
        {"not a number", 1, "nm", 6067, "53x", ui::IDOK, "Spectro", "nm", false},
        {"hexadecimal", 1, "nm", 6067, "0x214", ui::IDOK, "Spectro", "nm", false}, // 532 in hex
        {"cancel", 1, "nm", 6067, "532", ui::IDCANCEL, "Spectro", "nm", false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        c.Registered().BarType = k.barType;
        std::string motor, unit;
        // Takes part in the calibration dialog alone and returns -1 for other prompts. It holds
        // references to motor, unit and k of the current round, so each round installs its own.
        ui::PromptService::setResponder([&](ui::Prompt& p) {
            if (p.kind != ui::Prompt::ModalDialog || p.dialogId != q83500::kCalPromptTemplate || !p.dialog)
                return -1;
            QWidget* w = p.dialog->window();
            motor = ui::GetWindowText(ui::GetDlgItem(w, q83500::kCalMotorLabel));
            // The radio button is clicked before the unit is read, since the unit label follows
            // the choice: the counter of a sine bar is in Å, that of a cosecant bar in cm-1 abs,
            // and a real value in nm.
            Click(ui::GetDlgItem(w, k.radio));
            unit = ui::GetWindowText(ui::GetDlgItem(w, q83500::kCalUnitLabel));
            ui::SetWindowText(ui::GetDlgItem(w, q83500::kCalValueEdit), k.text);
            Shot(w, "gui_q83500_motor_calibration.png");
            return k.answer;
        });
        // Leaves only the calls of this round for the count of written positions below.
        Calls("");
        c.Calibrate(k.channel, 1, 0);
        EXPECT_EQ(unit, k.unit);
        if (!k.motor.empty()) {
            EXPECT_EQ(motor, k.motor);
        }
        const std::vector<std::string> written = Calls("Write_Position_Step");
        EXPECT_EQ(written.size(), k.written ? 1u : 0u);
        if (k.written && written.size() == 1) {
            // The position written is the step of 532 nm.
            const double step = std::stod(written[0].substr(written[0].rfind(' ') + 1));
            double value = 0;
            c.StepToValue(q83500::kSpectro, step, &value);
            EXPECT_NEAR(value, 532.0, 0.05);
        }
    }
    // Replaces the last responder, whose references to the variables of the loop no longer hold.
    ui::PromptService::setResponder([](ui::Prompt&) { return ui::IDOK; });
}

// Builds what the live correction works on: a spectrum whose axis comes from the spectrometer's
// own calibration, with an "Acq" row for the spectrograph. The small helpers read and write table
// cells as text or float.
class CorrectionTest : public CommanderTest {
public:
    // A spectrum of n points on the detector's axis at `centre` nm, its highest point at `top`,
    // with the spectrograph's row in "Acq"; made the active data.
    IQorDataMatrix* Spectrum(std::int32_t n, double centre, int top) {
        IQorObject* o = nullptr;
        EXPECT_EQ(K().CreateObject("DataMatrix", nullptr, &o, nullptr, nullptr, nullptr, nullptr, nullptr),
                  kOk);
        auto* data = static_cast<IQorDataMatrix*>(o);
        EXPECT_EQ(data->SetDimensions(1, &n, ELEM_FLOAT, -1), kOk);
        std::vector<float> values(static_cast<std::size_t>(n), 1.0f);
        // The second maximum lies three points further on, so top + 3 has to stay below n; with 64
        // points and top at 10 it does.
        values[static_cast<std::size_t>(top)] = 50.0f;
        values[static_cast<std::size_t>(top) + 3] = 50.0f; // an equal maximum later on
        EXPECT_EQ(data->SetBlock(0, values.data(), n, 0, ELEM_FLOAT), kOk);
        const std::vector<float> axis = Axis(n, centre);
        EXPECT_EQ(data->SetAxis(0, axis.data(), n, "Wavelength", "Spectr", "nm", 0, ELEM_FLOAT), kOk);
        SetCell(data, "Acq", "Spectro", "Unit", "nm");
        SetCell(data, "Acq", "Spectro", "Value", Text(centre));
        // The correction window works on the active data, so the spectrum has to be made active
        // before the command that opens it.
        K().SetActiveObject(o, 0);
        return data;
    }
    // The spectrometer's own axis of n pixels at `centre`.
    std::vector<float> Axis(std::int32_t n, double centre) {
        IQorObject* s = nullptr;
        EXPECT_EQ(K().FindObject("Spectrometer", nullptr, &s, nullptr, nullptr), kOk);
        auto* spectrometer = static_cast<IQorSpectrometer*>(s);
        IQorObject* detector = nullptr;
        spectrometer->GetDetector(&detector, nullptr, nullptr, 0, nullptr);
        std::vector<float> axis(static_cast<std::size_t>(n));
        // The axis comes from the same service the correction uses, for pixels 0 to n - 1.
        // Expected and corrected axes can therefore be compared for equality, without a tolerance.
        EXPECT_EQ(spectrometer->Calibrate(axis.data(), n, 0, n - 1, &centre, detector, 0, nullptr, 0), kOk);
        return axis;
    }
    static std::string Text(double v) {
        char t[64];
        // Six significant digits, the form in which the window and the tables show their values.
        // Comparing texts works as long as both sides use this format.
        std::snprintf(t, sizeof t, "%g", v);
        return t;
    }
    IQorTable* Table(IQorObject* data, const char* name) {
        IQorObject* t = nullptr;
        EXPECT_EQ(K().FindObject("Table", name, &t, data, nullptr), kOk);
        return static_cast<IQorTable*>(t);
    }
    void SetCell(IQorObject* data, const char* table, const char* row, const char* column,
                 const std::string& v) {
        const char* text = v.c_str();
        EXPECT_EQ(Table(data, table)->SetCell(row, nullptr, column, nullptr, &text, CELL_TEXT), kOk);
    }
    std::string Cell(IQorObject* data, const char* table, const char* row, const char* column) {
        const char* text = nullptr;
        Table(data, table)->GetCell(row, nullptr, column, nullptr, &text, CELL_TEXT);
        // An empty or missing cell leaves the pointer null, and building a string from null would
        // be undefined.
        return text ? text : "";
    }
    float PeakCell(IQorObject* data, const char* column) {
        float v = -1;
        std::int32_t row = 0;
        // The peak is addressed by row number 0 and not by a row name. The -1 set before the call
        // remains when the cell cannot be read and matches none of the expected values.
        Table(data, "Peak")->GetCell(nullptr, &row, column, nullptr, &v, CELL_FLOAT);
        return v;
    }
    std::vector<float> AxisOf(IQorDataMatrix* data, std::int32_t n) {
        std::vector<float> out(static_cast<std::size_t>(n));
        for (std::int32_t i = 0; i < n; ++i)
            data->GetAxisValue(0, i, &out[static_cast<std::size_t>(i)], 0, ELEM_FLOAT);
        return out;
    }
};

// Applies a series of real positions to the same spectrum. Each accepted one has to move three
// things together: the temporary offset, the spectrograph's value in "Acq" and the wavelength
// axis; a refused one must leave them alone.
TEST_F(CorrectionTest, LiveCorrectionShiftsTheOffsetAndTheAxisWithinItsLimit) {
    StoreSetup(1);
    CQ83500Controller& c = *C();
    const std::int32_t n = 64;
    const double centre = 500;
    IQorDataMatrix* data = Spectrum(n, centre, 10);
    IQorCommander* commander = Commander();
    ASSERT_EQ(commander->OnCommand(13, nullptr), kOk);
    QWidget* w = Window(q83500::kCorrectionTemplate);
    ASSERT_NE(w, nullptr);
    // No peak entry: a starting one at the first of the equal maxima.
    const std::vector<float> before = AxisOf(data, n);
    // The maximum value stands at points 10 and 13, and the peak has to start at the first of
    // them.
    EXPECT_EQ(PeakCell(data, "p"), before[10]);
    EXPECT_EQ(PeakCell(data, "w"), 0.5f);
    EXPECT_EQ(PeakCell(data, "a"), 50.0f);
    EXPECT_EQ(PeakCell(data, "g"), 0.5f);
    {
        const char* formula = nullptr;
        std::int32_t row = 0;
        Table(data, "Peak")->GetCell(nullptr, &row, "Formule", nullptr, &formula, CELL_TEXT);
        EXPECT_STREQ(formula, "GaussLoren()");
    }
    EXPECT_EQ(ui::GetWindowText(ui::GetDlgItem(w, q83500::kCurrentPositionEdit)), Text(before[10]));
    Shot(w, "gui_q83500_correction.png");

    // The real position of the peak `steps` away from the one the spectrum shows.
    const auto realAt = [&](double steps) {
        double sc = 0, r = 0;
        // Goes to steps and back to a value, so that the distance is given in motor steps whatever
        // the wavelength. The sign is turned: a real position 30 steps lower asks for an offset 30
        // steps higher.
        c.ValueToStep(q83500::kSpectro, &sc, PeakCell(data, "p"));
        c.StepToValue(q83500::kSpectro, sc - steps, &r);
        return r;
    };
    struct Case {
        double steps;
        bool applied;
    };
    const std::int32_t start = c.Params().tmpOffset[0];
    std::int32_t expected = start;
    // The limit lies between 99.25 and 100.25 steps on either side. The quarter step guards the
    // truncation: the position is typed with three decimals near 500 nm, an error of up to 0.0005
    // nm, or about 0.12 step at 0.004285 nm per step, so 30.25 still gives 30.
    for (const Case& k : {Case{30.25, true}, Case{-10.25, true}, Case{99.25, true}, Case{-99.25, true},
                          Case{100.25, false}, Case{-100.25, false}}) {
        SCOPED_TRACE(k.steps);
        ui::PromptService::clearLog();
        const double real = realAt(k.steps);
        // Value and axis are taken before the click: a refused row must find them unchanged, and
        // an accepted one computes its expectation from them.
        const std::string value = Cell(data, "Acq", "Spectro", "Value");
        const std::vector<float> axis = AxisOf(data, n);
        ui::SetWindowText(ui::GetDlgItem(w, q83500::kRealPositionEdit), Text(real));
        Click(ui::GetDlgItem(w, q83500::kSetPositionButton));
        if (!k.applied) {
            EXPECT_EQ(Boxes(),
                      (std::vector<std::string>{
                          "Spectro Correction: The real position is too far from the current "
                          "value for a live correction.\nUse the regular Offset correction instead"}));
            EXPECT_EQ(c.Params().tmpOffset[0], expected);
            EXPECT_EQ(Cell(data, "Acq", "Spectro", "Value"), value);
            EXPECT_EQ(AxisOf(data, n), axis);
            continue;
        }
        // The offset adds up over the rows: from the start 30, then 20, 119 and 20 again.
        // Fractions are cut towards zero, so -10.25 counts as -10.
        expected += static_cast<std::int32_t>(std::trunc(k.steps));
        EXPECT_TRUE(Boxes().empty());
        EXPECT_EQ(c.Params().tmpOffset[0], expected);
        // The spectrograph's value and the axis follow the corrected position.
        double sv = 0, corrected = 0;
        // Repeats the correction independently: the old value in steps, less the whole steps of
        // the shift, back to a value. The axis is then expected to equal a fresh calibration at
        // that centre.
        c.ValueToStep(q83500::kSpectro, &sv, std::stod(value));
        c.StepToValue(q83500::kSpectro, sv - std::trunc(k.steps), &corrected);
        EXPECT_EQ(Cell(data, "Acq", "Spectro", "Value"), Text(corrected));
        EXPECT_EQ(AxisOf(data, n), Axis(n, corrected));
        EXPECT_EQ(PeakCell(data, "p"), std::stof(Text(real))) << "the real position as typed";
    }
    EXPECT_EQ(c.Params().tmpOffset[0] - start, 30 - 10 + 99 - 99);

    // A real position that is no number, or a spectrum wider than the detector zone, changes nothing;
    // the text that is no number is said so, in one message naming the field.
    const std::string value = Cell(data, "Acq", "Spectro", "Value");
    // Set Position and Enter in the field read it alike; Enter stays in the window.
    for (const bool enter : {false, true}) {
        SCOPED_TRACE(enter ? "Enter" : "Set Position");
        // The log is not cleared in this loop, so the new box is found by counting from here.
        const size_t boxes = ui::PromptService::log().size();
        QWidget* real = ui::GetDlgItem(w, q83500::kRealPositionEdit);
        ui::SetWindowText(real, "5x");
        if (enter) {
            Key(real, Qt::Key_Return, QEvent::KeyPress);
            Key(real, Qt::Key_Return, QEvent::KeyRelease);
        } else {
            Click(ui::GetDlgItem(w, q83500::kSetPositionButton));
        }
        EXPECT_EQ(c.Params().tmpOffset[0], expected);
        const auto log = ui::PromptService::log();
        ASSERT_EQ(log.size(), boxes + 1);
        EXPECT_NE(log.back().text.find("Real position"), std::string::npos) << log.back().text;
        // In a dialog Enter can press the default button and close the window. Here it must act as
        // "Set Position" and leave the window open.
        EXPECT_TRUE(w->isVisible());
    }
    IQorObject* detector = nullptr;
    ASSERT_EQ(K().FindObject("Detector.Fixture", nullptr, &detector, nullptr, nullptr), kOk);
    void* columns = nullptr;
    // The pointer leads to the detector's own parameter. Set to 63 columns, it makes the spectrum
    // of 64 points one point too wide for the detector.
    ASSERT_EQ(K().GetParam(detector, "Columns", &columns, PARAM_INT32, nullptr, nullptr, 0), kOk);
    *static_cast<std::int32_t*>(columns) = n - 1;
    // 5.25 steps lie well within the limit, so the width is the one reason left for nothing to
    // change.
    ui::SetWindowText(ui::GetDlgItem(w, q83500::kRealPositionEdit), Text(realAt(5.25)));
    const std::vector<float> axis = AxisOf(data, n);
    Click(ui::GetDlgItem(w, q83500::kSetPositionButton));
    EXPECT_EQ(c.Params().tmpOffset[0], expected);
    EXPECT_EQ(AxisOf(data, n), axis);
    EXPECT_EQ(Cell(data, "Acq", "Spectro", "Value"), value);
    // OK ends the refresh of the window.
    Click(ui::GetDlgItem(w, static_cast<int>(ui::IDOK)));
    EXPECT_FALSE(w->isVisible());
}

// ---- configuration pages and the controller's own dialogs -----------------------------------

class ConfigTest : public CommanderTest {
public:
    // `instrument`: the real "Spectrometer" (its "OptMode"); else the acquisition fixture's
    // instrument, whose laser line and unit converter the security window needs.
    explicit ConfigTest(bool instrument = true) : CommanderTest(false, instrument) {}
    // A page of the controller as the configuration window asks for it.
    QWidget* Page(int number, QWidget* host = nullptr) {
        // Builds the page anew on each call, under host_ unless another host is given. A page
        // reads the parameters and the user's level while it is built, so tests set these first
        // and ask for a new page after a change.
        void* out = nullptr;
        EXPECT_EQ(C()->Properties(host ? host : &host_, number * 256 + 2, &out), kOk);
        return static_cast<QWidget*>(out);
    }
    static QWidget* Item(QWidget* w, int id) { return ui::GetDlgItem(w, id); }
    static std::string TextOf(QWidget* w, int id) { return ui::GetWindowText(Item(w, id)); }
    static void Type(QWidget* w, int id, const std::string& text) { ui::SetWindowText(Item(w, id), text); }
    // Hands the command to the dialog directly. Unlike Click it does not depend on the state of
    // the button, and it can carry notification codes such as a changed selection.
    static void Press(QWidget* w, int id, int code = ui::BN_CLICKED) {
        ui::Dialog::FromWindow(w)->OnCommand(id, code);
    }
    std::vector<std::uint32_t>& OptMode() {
        IQorObject* s = nullptr;
        void* p = nullptr;
        EXPECT_EQ(K().FindObject("Spectrometer", nullptr, &s, nullptr, nullptr), kOk);
        EXPECT_EQ(K().GetParam(s, "OptMode", &p, PARAM_UINT32 | PARAM_ARRAY, nullptr, nullptr, 0), kOk);
        // The reference points into the instrument's own parameter, so writing to it changes the
        // live modes. It has to be fetched again after a restart.
        return *static_cast<std::vector<std::uint32_t>*>(p);
    }
    void Level(std::int32_t level) { K().SetUserInfo(nullptr, nullptr, &level, 0); }
    // Parent of the pages made by Page(). As a member of this class it is destroyed before the
    // base destructor stops the kernel, so the pages go while their module is still loaded.
    QWidget host_;
};

// The typed base density becomes 1800 / 1000 = 1.8. For 600 grooves/mm a sine bar then gives 1.8 /
// 600 = 0.003, half of it in the single spectrometer, and a cosecant bar 0.6 / 1800. The second
// generation keeps its 0.25 and 1.5.
TEST_F(ConfigTest, StagePageDerivesTheCoefficientFromTheBarAndTheGratings) {
    struct Case {
        const char* name;
        std::string bar;
        std::int32_t version, q52800;
        double koef, base; // expected KoefSpectro[0], BaseGratingKoeff
    };
    const Case cases[] = {
        {"sine bar", "nm", 0, 0, 0.003, 1.8},
        {"sine bar, single spectrometer", "nm", 0, 1, 0.0015, 1.8},
        {"cosecant bar", "1/cm abs", 0, 0, 0.6 / 1800, 1.8},
        {"second generation keeps both", "nm", 1, 0, 0.25, 1.5},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        CQ83500Controller& c = *C();
        c.Registered().BarType = k.bar;
        c.Registered().Q835kVersion = k.version;
        c.Registered().BaseGratingKoeff = 1.5;
        c.Registered().KoefSpectro = {0.25, 0.5};
        c.Registered().Gratings = {600, 1200};
        // Page 8 is the stage page of the single spectrometer, page 3 that of the triple one.
        // Asking for the page is what sets Q52800; the test does not write it and checks it just
        // below.
        QWidget* page = Page(k.q52800 == 1 ? 8 : 3);
        ASSERT_NE(page, nullptr);
        EXPECT_EQ(c.Params().Q52800, k.q52800);
        EXPECT_EQ(Item(page, q83500::kStageMonoList)->isHidden(), k.q52800 == 1);
        EXPECT_EQ(TextOf(page, q83500::kStageGrating), "600");
        EXPECT_EQ(TextOf(page, q83500::kStageBase), "1500");
        Type(page, q83500::kStageBase, "1800");
        Type(page, q83500::kStageFocal, "640");
        Press(page, static_cast<int>(ui::IDOK));
        EXPECT_DOUBLE_EQ(c.Params().KoefSpectro[0], k.koef);
        // The page shows turret position 1, so the coefficient of position 2 has to stay as it
        // was.
        EXPECT_DOUBLE_EQ(c.Params().KoefSpectro[1], 0.5);
        EXPECT_DOUBLE_EQ(c.Params().BaseGratingKoeff, k.base);
        EXPECT_EQ(c.Params().SubstractiveFocal[0], 640.0);
        // The additive focal length follows from the typed one as three times 640.
        EXPECT_EQ(c.Params().AdditiveFocal[0], 1920.0);
        EXPECT_EQ(c.Params().GratingPresent[1], k.q52800 == 1 ? 0 : c.Params().GratingPresent[1]);
    }
    // Texts that are no numbers, and a base density of 0 under the first generation, store nothing.
    CQ83500Controller& c = *C();
    // First generation with a cosecant bar: the coefficient is the density divided by the base, so
    // here a base of 0 would be a division by zero.
    c.Registered().Q835kVersion = 0;
    c.Registered().BarType = "1/cm abs";
    struct Refused {
        int id;
        std::string text, message;
    };
    for (const auto& [id, text, message] : std::vector<Refused>{
             {q83500::kStageBase, "0", "Please enter a base grating other than 0 grooves/mm."},
             {q83500::kStageFocal, "64O", "Focal: Please enter a number."},
             {q83500::kStageFocal, "0x280", "Focal: Please enter a number."}, // 640 in hexadecimal
             {q83500::kStageAddress, "3.5", "Grating Address: Please enter an integer."},
             // A base density so small that the coefficient (density over base) would overflow:
             // below the smallest normal number, which the typed-number reader refuses.
             {q83500::kStageBase, "1e-320", "Base Grating: Please enter a number."}}) {
        SCOPED_TRACE(text);
        const auto koef = c.Params().KoefSpectro;
        const double focal = c.Params().SubstractiveFocal[0];
        QWidget* page = Page(3);
        // A good focal length goes in beside the bad text, to show that it is not stored either.
        // In the rows that test the focal field itself, the next line overwrites it.
        Type(page, q83500::kStageFocal, "700");
        Type(page, id, text);
        ui::PromptService::clearLog();
        Press(page, static_cast<int>(ui::IDOK));
        ExpectRefusal(message);
        EXPECT_EQ(c.Params().KoefSpectro, koef);
        EXPECT_EQ(c.Params().SubstractiveFocal[0], focal);
        EXPECT_NE(ui::Dialog::FromWindow(page), nullptr) << "the page stays open";
    }
}

// The page shows one turret position and one detector at a time. Changing either has to store the
// field being left before the other's value is loaded, or a typed value would be lost or end up
// under the wrong entry.
TEST_F(ConfigTest, StagePageKeepsPositionsAndDetectorsApart) {
    CQ83500Controller& c = *C();
    c.Registered().Q835kVersion = 1;
    c.Registered().SubstractiveAngle = {9.0, 11.0};
    c.Registered().SubstractiveCentralPixel = {512, 256};
    // "Second" is entries 2 and 3: their other bits are kept.
    OptMode() = {0u, 0u, 0x10u, 0x21u};
    QWidget* page = Page(3);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(TextOf(page, q83500::kStageAngle), "9.000000");
    EXPECT_EQ(ui::GetCheck(Item(page, q83500::kStageInvert)), 0);
    // Position 2: the angle typed for position 1 is stored on the way.
    Type(page, q83500::kStageAngle, "9.5");
    Click(Item(page, q83500::kStagePos2));
    // Already stored before OK, by the change of position alone.
    EXPECT_EQ(c.Params().SubstractiveAngle[0], 9.5);
    EXPECT_EQ(TextOf(page, q83500::kStageAngle), "11.000000");
    // Detector "Second": the centre pixel of "Main" stored, the second's shown, its bit read.
    Type(page, q83500::kStageCenter, "500");
    // Setting the selection from code sends no notice, so the change is announced to the dialog by
    // the next line.
    ui::SetCurSel(Item(page, q83500::kStageDetector), 1);
    Press(page, q83500::kStageDetector, ui::CBN_SELCHANGE);
    EXPECT_EQ(c.Params().SubstractiveCentralPixel[0], 500.0);
    EXPECT_EQ(TextOf(page, q83500::kStageCenter), "256");
    // The box shows the lowest bit of entry 2, which is 0 in 0x10, although entry 3 has it set in
    // 0x21.
    EXPECT_EQ(ui::GetCheck(Item(page, q83500::kStageInvert)), 0);
    Click(Item(page, q83500::kStageInvert));
    Press(page, static_cast<int>(ui::IDOK));
    // The bit goes into both entries of "Second": 0x10 becomes 0x11, and 0x21 already has it. The
    // upper bits and the two entries of "Main" are unchanged.
    EXPECT_EQ(OptMode(), (std::vector<std::uint32_t>{0u, 0u, 0x11u, 0x21u}));
    EXPECT_EQ(c.Params().SubstractiveAngle[1], 11.0);
    // Nothing was typed for the additive mode; its centre pixel takes the value of the
    // substractive one.
    EXPECT_EQ(c.Params().AdditiveCentralPixel[1], 256.0);
}

// Covers two ways to change a grating: editing a list that holds a single one, which mounts it at
// once, and picking a line in the selection, which brings back the coefficient and offset
// remembered for that entry.
TEST_F(ConfigTest, GratingListsMountASingleGratingAndTheSelectionMountsTheRememberedOne) {
    CQ83500Controller& c = *C();
    // The premonochromator list with only row 1: the coefficient scales by old over new density.
    c.Registered().MonoGrating = 1800;
    c.Registered().KoeffMono = 0.001;
    c.Registered().GratingMonoList = {1800, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    QWidget* page = Page(3);
    ASSERT_NE(page, nullptr);
    bool shown = false;
    ui::PromptService::setResponder([&](ui::Prompt& p) {
        // The expectations inside the responder run only if the list dialog opens, which is why
        // shown is set here and checked afterwards.
        if (p.kind != ui::Prompt::ModalDialog || p.dialogId != q83500::kGratingListTemplate) return -1;
        QWidget* w = p.dialog->window();
        shown = true;
        EXPECT_EQ(TextOf(w, q83500::kListHeading), "Mono Gratings");
        EXPECT_TRUE(ui::IsWindowEnabled(Item(w, q83500::kListValue[0])));
        EXPECT_FALSE(ui::IsWindowEnabled(Item(w, q83500::kListValue[1])));
        Type(w, q83500::kListValue[0], "1200");
        Type(w, q83500::kListName[0], "UV");
        Shot(w, "gui_q83500_grating_list.png");
        return ui::IDOK;
    });
    Press(page, q83500::kStageMonoList);
    EXPECT_TRUE(shown);
    EXPECT_EQ(c.Params().MonoGrating, 1200);
    EXPECT_EQ(c.Params().GratingMonoName, "UV");
    // The coefficient goes with the inverse of the density: 0.001 * 1800 / 1200 = 0.0015.
    EXPECT_DOUBLE_EQ(c.Params().KoeffMono, 0.0015);
    EXPECT_EQ(TextOf(page, q83500::kStageMonoGrating), "1200");
    // A single grating of 0 would divide by it: refused, nothing written.
    ui::PromptService::setResponder([&](ui::Prompt& p) {
        if (p.kind != ui::Prompt::ModalDialog) return -1;
        Type(p.dialog->window(), q83500::kListValue[0], "0");
        return ui::IDOK;
    });
    ui::PromptService::clearLog();
    Press(page, q83500::kStageMonoList);
    ExpectRefusal("Grating 1: Please enter a grating other than 0 grooves/mm.");
    EXPECT_EQ(c.Params().GratingMonoList[0], 1200);
    EXPECT_DOUBLE_EQ(c.Params().KoeffMono, 0.0015);

    // Turret position 1's list 1800, 0, 600: two lines; the second mounts 600 with what index 2 remembers.
    c.Registered().GratingList0 = {1800, 0, 600, 0, 0, 0, 0, 0, 0, 0};
    c.Registered().GratingListNames0 = {"", "", "Low", "", "", "", "", "", "", ""};
    c.Registered().SpectroKoeffList0[2] = 0.0042;
    c.Registered().SpectroOffsetList0[2] = 17;
    c.Registered().Gratings[0] = 1800;
    std::vector<std::string> lines;
    ui::PromptService::setResponder([&](ui::Prompt& p) {
        if (p.kind == ui::Prompt::MessageBox) return ui::IDOK;
        if (p.kind != ui::Prompt::ModalDialog || p.dialogId != q83500::kGratingSelectTemplate) return -1;
        QWidget* list = Item(p.dialog->window(), q83500::kSelectGratingList);
        for (int i = 0; i < ui::GetItemCount(list); ++i)
            lines.push_back(ui::GetItemText(list, i));
        Shot(p.dialog->window(), "gui_q83500_grating_select.png");
        // Picks the second line. As with the combo box, the dialog learns of it by the notice sent
        // after it, and its handler does the rest.
        ui::SetCurSel(list, 1);
        p.dialog->OnCommand(q83500::kSelectGratingList, ui::LBN_SELCHANGE);
        return 0;
    });
    ui::PromptService::clearLog();
    c.Registered().ActiveGrating = 0;
    ASSERT_EQ(c.Calibrate(q83500::kTurret, 1, 6), kOk);
    // An entry without a name is listed by its density, one with a name by that name.
    EXPECT_EQ(lines, (std::vector<std::string>{"1800", "Low"}));
    EXPECT_EQ(Boxes(), (std::vector<std::string>{
                           "Q83500 Grating Selection: Please Manually change the Grating to : Low"}));
    EXPECT_EQ(c.Params().Gratings[0], 600);
    EXPECT_EQ(c.Params().GratingNames[0], "Low");
    EXPECT_EQ(c.Params().OffsetSpectro[0], 17.0);
    // The responder before this one refers to the local list of lines and must not outlive the
    // test.
    ui::PromptService::setResponder([](ui::Prompt&) { return ui::IDOK; });
}

// User level 1 may change the type and the limits but not the motor settings, level 3 may change
// both. The same rule is checked on the page of the spectrograph and on that of the
// premonochromator.
TEST_F(ConfigTest, SpectrometerAndPremonoPagesStoreWhatTheUserMayChange) {
    CQ83500Controller& c = *C();
    c.Registered().Q835kVersion = 0;
    c.Registered().GratingPresent = {1, 0};
    c.Registered().Gratings = {1800, 600};
    c.Registered().Speed[1] = 3000;
    Level(1);
    QWidget* page = Page(1);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(TextOf(page, q83500::kSpGrating2), "None");
    EXPECT_FALSE(ui::IsWindowEnabled(Item(page, q83500::kSpKoef2)));
    EXPECT_FALSE(ui::IsWindowEnabled(Item(page, q83500::kSpSpeed))) << "level 1: no motor settings";
    Click(Item(page, q83500::kSpV2));
    EXPECT_TRUE(ui::IsWindowEnabled(Item(page, q83500::kSpKoef2)));
    Click(Item(page, q83500::kSpSimulation));
    Type(page, q83500::kSpHighLimit, "50000");
    Type(page, q83500::kSpLowLimit, "-50000");
    // The edit is disabled, but the text can still be set from code. The page has to go by the
    // user's level when it stores, and so the speed stays 3000.
    Type(page, q83500::kSpSpeed, "10"); // not the user's to change
    Shot(page, "gui_q83500_spectrometer_page.png");
    Press(page, static_cast<int>(ui::IDOK));
    EXPECT_EQ(c.Params().Simulation, 1);
    EXPECT_EQ(c.Params().ElectronicType, 0);
    EXPECT_EQ(c.Params().Q835kVersion, 1);
    // One pair of limits on the page serves both drives, so channels 1 and 2 are checked for the
    // same values.
    EXPECT_EQ(c.Params().MotorSecurityLimit[1], 50000.0);
    EXPECT_EQ(c.Params().MotorSecurityLimit[2], 50000.0);
    EXPECT_EQ(c.Params().MotorSecurityLowLimit[1], -50000.0);
    EXPECT_EQ(c.Params().MotorSecurityLowLimit[2], -50000.0);
    EXPECT_EQ(c.Params().Speed[1], 3000);

    // Level 3: the motor settings are the user's; a text that is no number keeps everything.
    Level(3);
    // A new page, because the level is read when the page is built; the old one would keep its
    // fields locked.
    page = Page(1);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(ui::GetCheck(Item(page, q83500::kSpSimulation)), 1);
    EXPECT_TRUE(ui::IsWindowEnabled(Item(page, q83500::kSpSpeed)));
    Type(page, q83500::kSpSpeed, "2500");
    Type(page, q83500::kSpHighLimit, "4e4x");
    ui::PromptService::clearLog();
    Press(page, static_cast<int>(ui::IDOK));
    // The box has no caption, so the text recorded by Boxes() starts with the colon.
    EXPECT_EQ(Boxes(), (std::vector<std::string>{": Security Limit (High): Please enter a number."}));
    EXPECT_EQ(c.Params().Speed[1], 3000);
    EXPECT_EQ(c.Params().MotorSecurityLimit[1], 50000.0);
    // The same page is still open with the speed 2500 in it. Once the bad limit is corrected, a
    // single OK stores both.
    Type(page, q83500::kSpHighLimit, "40000");
    Press(page, static_cast<int>(ui::IDOK));
    EXPECT_EQ(c.Params().Speed[1], 2500);
    EXPECT_EQ(c.Params().MotorSecurityLimit[2], 40000.0);

    // The premonochromator page: gated the same way, and always the triple set-up.
    c.Registered().Q52800 = 1;
    c.Registered().Speed[2] = 700;
    c.Registered().OffsetMono = 100;
    Level(1);
    page = Page(9);
    ASSERT_NE(page, nullptr);
    EXPECT_FALSE(ui::IsWindowEnabled(Item(page, q83500::kPmSpeed)));
    Type(page, q83500::kPmSpeed, "9");
    Type(page, q83500::kPmOffset, "120");
    Shot(page, "gui_q83500_premono_page.png");
    Press(page, static_cast<int>(ui::IDOK));
    // Opening page 9 switches to the triple set-up, as the single one has no premonochromator.
    EXPECT_EQ(c.Params().Q52800, 0);
    EXPECT_EQ(c.Params().Speed[2], 700);
    EXPECT_EQ(c.Params().OffsetMono, 120.0);
}

// A slit is absent with 0, motorised with 1 and manual with 2. The page shows this as a presence
// box and a motor box, and the selection dialog lists the slits that are not absent.
TEST_F(ConfigTest, SlitsPageAndSlitSelection) {
    CQ83500Controller& c = *C();
    c.Registered().SlitPresent = {2, 0, 1, 0, 0, 2, 0, 0, 0};
    c.Registered().ActiveSlit = 5;
    QWidget* page = Page(2);
    ASSERT_NE(page, nullptr);
    // Building the page has already changed the active slit from 5 to 0, before anything is stored
    // by OK.
    EXPECT_EQ(c.Params().ActiveSlit, 0);
    EXPECT_EQ(ui::GetCheck(Item(page, q83500::kSlitCheck[0])), 1);
    EXPECT_EQ(ui::GetCheck(Item(page, q83500::kSlitMotor2)), 1);
    EXPECT_EQ(ui::GetCheck(Item(page, q83500::kSlitCheck[5])), 1);
    EXPECT_EQ(ui::GetCheck(Item(page, q83500::kSlitMotor5)), 0);
    // Slit 2 made manual (Pres without Motor); its speed typed.
    Click(Item(page, q83500::kSlitMotor2));
    Type(page, q83500::kSlitSpeed2, "250");
    Shot(page, "gui_q83500_slits_page.png");
    Press(page, static_cast<int>(ui::IDOK));
    // Present without motor gives 2. Slit 5 had that value from the start and keeps it, though
    // nobody touched its boxes.
    EXPECT_EQ(c.Params().SlitPresent[2], 2);
    EXPECT_EQ(c.Params().SlitPresent[5], 2);
    EXPECT_EQ(c.Params().SlitSpeed[2], 250);

    // The selection lists the present slits; a line chosen makes it active; Cancel closes.
    c.Registered().SlitPresent = {2, 1, 1, 1, 1, 1, 1, 1, 1};
    std::vector<std::string> lines;
    int pick = 3;
    ui::PromptService::setResponder([&](ui::Prompt& p) {
        if (p.kind != ui::Prompt::ModalDialog || p.dialogId != q83500::kSelectSlitsTemplate) return -1;
        QWidget* list = Item(p.dialog->window(), q83500::kSelectSlitList);
        lines.clear();
        for (int i = 0; i < ui::GetItemCount(list); ++i)
            lines.push_back(ui::GetItemText(list, i));
        // A negative pick stands for the user who closes the dialog without choosing; otherwise
        // the line is selected and its notice sent.
        if (pick < 0) return static_cast<int>(ui::IDCANCEL);
        ui::SetCurSel(list, pick);
        p.dialog->OnCommand(q83500::kSelectSlitList, ui::LBN_SELCHANGE);
        return 0;
    });
    ASSERT_EQ(c.Calibrate(q83500::kSlitChannel, 1, 6), kOk);
    EXPECT_EQ(lines.size(), 9u);
    EXPECT_EQ(lines[3], c.Params().SlitName[3]);
    EXPECT_EQ(c.Params().ActiveSlit, 3);
    pick = -1;
    ASSERT_EQ(c.Calibrate(q83500::kSlitChannel, 1, 6), kOk);
    EXPECT_EQ(c.Params().ActiveSlit, 3);
    // Shows that the second round really ended by Cancel, so the unchanged slit is not due to a
    // dialog that failed to open.
    EXPECT_EQ(ui::PromptService::log().back().answer, static_cast<int>(ui::IDCANCEL));
    ui::PromptService::setResponder([](ui::Prompt&) { return ui::IDOK; });
}

class SecurityTest : public ConfigTest {
public:
    // The window converts its margins into the view unit, which needs the data services. The flag
    // is set in the constructor, in time for the first K().
    SecurityTest() : ConfigTest(false) { withServices_ = true; }
};

// The margins are kept in 1/cm and shown in the unit of the view. The first half checks the plain
// display and storing, the second the conversion and that a field left alone is not written back.
TEST_F(SecurityTest, SecurityWindowShowsMarginsInTheViewUnitAndStoresOnlyWhatChanged) {
    CQ83500Controller& c = *C();
    c.Registered().SecurityLimit = 12.5;
    c.Registered().PMTSecurityLimit = 30;
    c.Registered().OptimizeSlit_ = 0;
    c.Registered().OptimizedSlitMessageDisplayed = 0;
    ASSERT_EQ(c.Calibrate(q83500::kSpectro, 1, 3), kOk);
    // The window is not modal: Calibrate returns at once and the controller keeps the dialog.
    // After OK the same call gives null.
    ui::Dialog* d = c.SecurityWindow();
    ASSERT_NE(d, nullptr);
    QWidget* w = d->window();
    EXPECT_TRUE(w->isVisible());
    EXPECT_EQ(TextOf(w, q83500::kSecCcdMargin), "12.5");
    EXPECT_EQ(TextOf(w, q83500::kSecCcdUnit), "1/cm");
    Type(w, q83500::kSecPmtMargin, "40");
    // Three clicks leave the box ticked, since it starts from 0: on, off, on. The limit
    // OptimizeSlit_ and the flag for the message are both read after OK.
    Click(Item(w, q83500::kSecOptimize));
    Click(Item(w, q83500::kSecOptimize));
    Click(Item(w, q83500::kSecOptimize));
    Shot(w, "gui_q83500_security.png");
    Press(w, static_cast<int>(ui::IDOK));
    EXPECT_EQ(c.SecurityWindow(), nullptr);
    EXPECT_EQ(c.Params().SecurityLimit, 12.5);
    EXPECT_EQ(c.Params().PMTSecurityLimit, 40.0);
    EXPECT_EQ(c.Params().OptimizeSlit_, 1);
    EXPECT_EQ(c.Params().OptimizedSlitMessageDisplayed, 1);

    // In "1/cm abs" the margins are shown from the laser line; an unchanged text stores nothing
    // (no round trip), a changed one is taken back to 1/cm.
    const char* unit = nullptr;
    IQorObject* laserController = nullptr; // the fixture's "Laser" motor at 532 nm
    ASSERT_EQ(K().FindObject("Controller.FixtureLaser", nullptr, &laserController, nullptr, nullptr), kOk);
    ASSERT_EQ(K().SetViewUnit("1/cm abs", 0), kOk);
    ASSERT_EQ(K().GetViewUnit(&unit, nullptr), kOk);
    double laser = 0;
    // The absolute margins are counted from the laser line, so the motor has to answer before the
    // window is opened again.
    ASSERT_EQ(K().GetMotorPosition("Laser", &laser, nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr,
                                   0, nullptr),
              kOk);
    // 0.1 is compared for exact equality below. Sent through the rounded text and two conversions
    // it could come back slightly different, so the equality shows that the untouched field was
    // not read back.
    c.Registered().SecurityLimit = 0.1;
    ASSERT_EQ(c.Calibrate(q83500::kSpectro, 1, 3), kOk);
    w = c.SecurityWindow()->window();
    EXPECT_EQ(TextOf(w, q83500::kSecCcdUnit), "1/cm abs");
    const double shown = std::stod(TextOf(w, q83500::kSecPmtMargin));
    EXPECT_NEAR(shown, 40.0, 0.01);
    Type(w, q83500::kSecPmtMargin, "25");
    Press(w, static_cast<int>(ui::IDOK));
    EXPECT_EQ(c.Params().SecurityLimit, 0.1) << "unchanged text, unchanged limit";
    // This one did pass through the text and back to 1/cm, so it is compared with a tolerance.
    EXPECT_NEAR(c.Params().PMTSecurityLimit, 25.0, 0.01);
}

// ---- layout audit ----------------------------------------------------------------------------------

// The bar panel (6028) and the Q52800 window (6035), each on a new start (the commander keeps
// them), and the configuration pages (6024, 6025, 6026, 6029, 6033) in a host of the font in
// force, destroyed after the check, so that the larger font builds each anew.
TEST_F(ConfigTest, LayoutAuditPanelWindowAndPagesFitTheirTexts) {
    using ui::audit::LayoutAudit;
    // One audit collects the findings of several windows, so a failure in one does not hide those
    // of the next; they are judged together at the end of the test.
    LayoutAudit audit("q83500");
    audit.Window("6028", "Q83500 panel", [&](const LayoutAudit::Check& check) {
        StoreSetup(1, [](CQ83500Controller& c) { c.Registered().CommPresent[2] = 1; });
        QWidget bar;
        WindowHandle child = nullptr;
        // An ASSERT inside a callback leaves the callback alone, so a panel that cannot be made is
        // not passed to the check.
        ASSERT_EQ(Commander()->CreateWidget(0, "BottomControlBar", &bar, &child), kOk);
        check(static_cast<QWidget*>(child));
        kernel_.reset();
    });
    audit.Window("6035", {}, [&](const LayoutAudit::Check& check) {
        kernel_.reset();
        C()->Registered().Q52800 = 1; // the single set-up, stored for the next start
        // Stops the kernel so that the Q52800 set-up is stored; the next C() then starts in it,
        // and the panel is built for the single spectrometer.
        kernel_.reset();
        C()->Registered().LaserShutter = 3;
        C()->Registered().CommPresent[0] = 1;
        QWidget bar;
        WindowHandle child = nullptr;
        ASSERT_EQ(Commander()->CreateWidget(0, "BottomControlBar", &bar, &child), kOk);
        Click(ui::GetDlgItem(static_cast<QWidget*>(child), q83500::kSetupButton));
        check(Window(q83500::kQ52800Template));
        kernel_.reset();
    });
    kernel_.reset();
    // A level above the 3 that opens the motor settings, set once for the kernel that serves the
    // pages and dialogs below.
    Level(7);
    C()->Registered().CommPresent = {0, 1, 2, 0, 0, 0, 0, 0, 0, 0};
    C()->Registered().CommAddress = {-1, 4, 5, -1, -1, -1, 0, 0, 0, 0};
    C()->Registered().InitCommutations_ = 0;
    const struct {
        int number, id;
        const char* title;
    } pages[] = {{1, q83500::kSpectroPageTemplate, "Spectrograph page"},
                 {2, q83500::kSlitsPageTemplate, "Slits page"},
                 {3, q83500::kStagePageTemplate, "Stage page"},
                 {5, q83500::kCommutationsPageTemplate, "Commutations page"},
                 {9, q83500::kPremonoPageTemplate, "Pre-monochromator page"}};
    for (const auto& [number, id, title] : pages) {
        // number comes from a structured binding, which older C++ does not let a lambda capture by
        // reference; the initialiser makes a plain copy.
        audit.Window(std::to_string(id), title, [&, number = number](const LayoutAudit::Check& check) {
            QWidget host;
            host.resize(900, 600);
            QWidget* page = Page(number, &host);
            ASSERT_NE(page, nullptr);
            check(page);
            // The page is destroyed and its deferred deletion carried out while host still exists,
            // so the next round builds a new page in the font then in force.
            ui::Dialog::FromWindow(page)->DestroyWindow();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        });
    }
    // The grating list of the stage page, the grating and the slit selections, modal.
    C()->Registered().GratingMonoList = {1800, 1200, 600, 0, 0, 0, 0, 0, 0, 0};
    C()->Registered().GratingList0 = {1800, 0, 600, 0, 0, 0, 0, 0, 0, 0};
    C()->Registered().GratingListNames0 = {"", "", "Low density", "", "", "", "", "", "", ""};
    C()->Registered().SlitPresent = {2, 1, 1, 1, 1, 1, 1, 1, 1};
    // A modal dialog blocks the call that opens it. The audit therefore takes the opening as one
    // function and, where fields should be filled in before the check, a second one that receives
    // the open dialog.
    audit.Modal(
        std::to_string(q83500::kGratingListTemplate), q83500::kGratingListTemplate,
        [&] {
            QWidget host;
            QWidget* page = Page(3, &host);
            ASSERT_NE(page, nullptr);
            Press(page, q83500::kStageMonoList);
            ui::Dialog::FromWindow(page)->DestroyWindow();
        },
        [](ui::Dialog& d) { Type(d.window(), q83500::kListName[0], "UV holographic 1800"); });
    audit.Modal(std::to_string(q83500::kGratingSelectTemplate), q83500::kGratingSelectTemplate,
                [&] { C()->Calibrate(q83500::kTurret, 1, 6); });
    audit.Modal(std::to_string(q83500::kSelectSlitsTemplate), q83500::kSelectSlitsTemplate,
                [&] { C()->Calibrate(q83500::kSlitChannel, 1, 6); });
    EXPECT_TRUE(audit.findings().empty()) << ui::audit::Describe(audit.findings());
    EXPECT_TRUE(audit.unusedExceptions().empty());
}

// The commutations window (6006) of the triple set-up with its picture window (6005), and the
// motor calibration prompt (6003).
TEST_F(CommanderTest, LayoutAuditCommutationWindowsAndCalibrationPromptFitTheirTexts) {
    using ui::audit::LayoutAudit;
    std::filesystem::create_directories(tree_.Path("Q83500"));
    ASSERT_EQ(std::system((std::string("/usr/bin/python3 ") + QOR_Q83500_PICTURES + " template " +
                           tree_.Path("Q83500/Q83500.bmp"))
                              .c_str()),
              0);
    LayoutAudit audit("q83500");
    // Shared by the three parts, each of which stores it and starts anew. Without the start-up
    // initialisation and the laser security, no move or warning comes between the start and the
    // window to be checked.
    const auto triple = [](CQ83500Controller& c) {
        c.Registered().CommPresent = {1, 1, 1, 1, 1, 1, 1, 0, 0, 0};
        c.Registered().CommActivePos = {1, 0, 0, 0, 0, 0, 0, 0, 0, 0};
        c.Registered().LaserShutter = 2;
        c.Registered().InitCommutations_ = 0;
        c.Registered().ActivateSecurity = 0;
    };
    audit.Window(std::to_string(q83500::kSelectCommutationsTemplate), {},
                 [&](const LayoutAudit::Check& check) {
                     StoreSetup(1, triple);
                     QWidget bar;
                     WindowHandle child = nullptr;
                     ASSERT_EQ(Commander()->CreateWidget(0, "BottomControlBar", &bar, &child), kOk);
                     Click(ui::GetDlgItem(static_cast<QWidget*>(child), q83500::kSetupButton));
                     check(Window(q83500::kSelectCommutationsTemplate));
                     kernel_.reset();
                 });
    audit.Window(std::to_string(q83500::kPictureTemplate), {}, [&](const LayoutAudit::Check& check) {
        StoreSetup(1, triple);
        // Command 12 opens the picture window directly, without the way through the commutations
        // window.
        ASSERT_EQ(Commander()->OnCommand(12, nullptr), kOk);
        check(Window(q83500::kPictureTemplate));
        kernel_.reset();
    });
    StoreSetup(1, triple);
    // With a cosecant bar the prompt shows the unit "cm-1 abs", longer than the "Å" of a sine bar,
    // and so the tighter case for the label.
    C()->Registered().BarType = "1/cm abs";
    audit.Modal(
        std::to_string(q83500::kCalPromptTemplate), q83500::kCalPromptTemplate,
        [&] { C()->Calibrate(q83500::kSpectro, 1, 0); },
        [](ui::Dialog& d) { ui::SetWindowText(d.GetDlgItem(q83500::kCalValueEdit), "-12345.678"); });
    kernel_.reset();
    EXPECT_TRUE(audit.findings().empty()) << ui::audit::Describe(audit.findings());
    EXPECT_TRUE(audit.unusedExceptions().empty());
}

// The devices page of the acquisition set-up (4001) with the rows of the instrument's motors, the
// controller's among them; a new start for each font, since the dispatcher makes its page once.
class DevicesPageTest : public ConfigTest {
public:
    // Adds the recorder module to the tree before the first start; the tests below look up its
    // dispatcher and open the acquisition page.
    DevicesPageTest() { tree_.AddModules(QOR_TEST_BIN_DIR, "Basic", {"QorRecorder"}); }
};

TEST_F(DevicesPageTest, LayoutAuditDevicesPageFitsItsTexts) {
    ui::audit::LayoutAudit audit("q83500");
    audit.Window("4001", "Devices page", [&](const ui::audit::LayoutAudit::Check& check) {
        kernel_.reset();
        IQorObject* recorder = nullptr;
        ASSERT_EQ(K().FindObject("Recorder.Dispather", "MultiWell", &recorder, nullptr, nullptr), kOk);
        QWidget holder;
        holder.resize(500, 400);
        void* page = nullptr;
        // 256 is page 1 with a low byte of 0. The page is built under holder, which lives until
        // the end of the callback.
        ASSERT_EQ(static_cast<IQorRecorder*>(recorder)->Properties(&holder, 256, &page), kOk);
        // A page without device rows would fit its texts trivially, so the first row has to exist
        // before the check counts.
        ASSERT_NE(ui::GetDlgItem(ui::toWidget(page), 3100), nullptr) << "no device rows";
        check(ui::toWidget(page));
        kernel_.reset();
    });
    EXPECT_TRUE(audit.findings().empty()) << ui::audit::Describe(audit.findings());
    EXPECT_TRUE(audit.unusedExceptions().empty());
}

// A spectrograph position typed on the devices page: one message for each, nothing moved. A
// position past the motor's travel is refused by the page before any move is asked (no warning of
// the detector's); one by the laser is the controller's question, and declined it is not said again.
TEST_F(DevicesPageTest, RefusedOrDeclinedPositionGivesOneMessage) {
    IQorObject* recorder = nullptr;
    ASSERT_EQ(K().FindObject("Recorder.Dispather", "MultiWell", &recorder, nullptr, nullptr), kOk);
    QWidget holder;
    void* handle = nullptr;
    ASSERT_EQ(static_cast<IQorRecorder*>(recorder)->Properties(&holder, 256, &handle), kOk);
    QWidget* page = ui::toWidget(handle);
    // Makes sure that this row belongs to the spectrograph. The order of the rows depends on the
    // devices found, and the position edit beside it is the one used below.
    ASSERT_EQ(ui::GetDlgItemText(page, 3104), "Spectro");
    auto* position = qobject_cast<QLineEdit*>(ui::GetDlgItem(page, 3105));
    ASSERT_NE(position, nullptr);
    // Text and motor step before the cases; each case must come back to both.
    const std::string shown = ui::GetWindowText(position);
    const double steps = C()->Registered().MotorPositions[q83500::kSpectro];
    const struct {
        const char* text;
        bool refused; // by the page
        const char* message;
    } cases[] = {{"1e8", true, "The position of Spectro must lie between "},
                 {"-1e8", true, "The position of Spectro must lie between "},
                 {"-5", false, "Laser beam may damage the detector"}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.text);
        // The kernel's counters of changes and of moves are read before and after each entry,
        // which shows a request even when the motor ends where it was.
        std::int32_t changes = 0, changesAfter = 0;
        Word moves = 0, movesAfter = 0;
        K().GetStatus(STATUS_CHANGE_COUNT, &changes, &moves, nullptr);
        ui::PromptService::clearLog();
        // Queued anew for each case. In the two cases refused by the page the one box is a plain
        // message; in the third, the answer No is what stops the move.
        ui::PromptService::pushAnswer(ui::IDNO); // the warning, where it is asked, is declined
        ui::SetWindowText(position, k.text);
        // Setting the text from code does not emit this signal, so it is emitted by hand to make
        // the page take the entry.
        Q_EMIT position->editingFinished();
        std::vector<std::string> boxes;
        for (const auto& p : ui::PromptService::log())
            if (p.kind == ui::Prompt::MessageBox) boxes.push_back(p.text);
        ASSERT_EQ(boxes.size(), 1u) << boxes.back();
        // Position 0 means that the text begins with the expected words; the rest, such as the
        // limits, may vary.
        EXPECT_EQ(boxes[0].find(k.message), 0u) << boxes[0];
        EXPECT_EQ(ui::GetWindowText(position), shown);
        K().GetStatus(STATUS_CHANGE_COUNT, &changesAfter, &movesAfter, nullptr);
        EXPECT_EQ(changesAfter, changes);
        // A move the operator declined was asked of the kernel; the spectrograph stays.
        if (k.refused) EXPECT_EQ(movesAfter, moves);
        EXPECT_EQ(C()->Registered().MotorPositions[q83500::kSpectro], steps);
    }
}

// The calibration window (6027) on the instrument service.
TEST_F(CalibrationTest, LayoutAuditCalibrationWindowFitsItsTexts) {
    AuditOne(q83500::kCalibrationTemplate, [&] {
        StoreSetup(1, [](CQ83500Controller& c) {
            // Six digits, to check the position field with a long step number.
            c.Registered().MotorPositions[1] = 123456;
            c.Registered().ActivateSecurity = 0;
        });
        EXPECT_EQ(Commander()->OnCommand(11, nullptr), kOk);
        return Window(q83500::kCalibrationTemplate);
    });
}

// The live correction window (6034) on a spectrum.
TEST_F(CorrectionTest, LayoutAuditCorrectionWindowFitsItsTexts) {
    AuditOne(q83500::kCorrectionTemplate, [&] {
        StoreSetup(1);
        // The spectrum has to exist and be active before command 13, as the window takes its peak
        // from it.
        Spectrum(64, 500, 10);
        EXPECT_EQ(Commander()->OnCommand(13, nullptr), kOk);
        QWidget* w = Window(q83500::kCorrectionTemplate);
        // Fills the edit with a long negative number before the audit measures it. A window that
        // did not open goes on as null.
        if (w) ui::SetWindowText(ui::GetDlgItem(w, q83500::kRealPositionEdit), "-12345.6789");
        return w;
    });
}

// The security window (6030) with its margins in the view unit.
TEST_F(SecurityTest, LayoutAuditSecurityWindowFitsItsTexts) {
    AuditOne(q83500::kSecurityTemplate, [&]() -> QWidget* {
        kernel_.reset();
        CQ83500Controller& c = *C();
        // A long value with a decimal, so that the margin edit is measured nearly full.
        c.Registered().SecurityLimit = 12345.5;
        c.Registered().PMTSecurityLimit = 30;
        EXPECT_EQ(c.Calibrate(q83500::kSpectro, 1, 3), kOk);
        ui::Dialog* d = c.SecurityWindow();
        return d ? d->window() : nullptr;
    });
}

} // namespace
} // namespace qor::test
