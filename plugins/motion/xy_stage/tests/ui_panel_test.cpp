// The "XYZ Coords" panel offscreen over the build's modules: the stage simulator behind the
// first stage, typed positions, origin buttons, the stage switch and the refresh.
#include <QApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QWidget>

#include "qor/ui/app.h"
#include "qor/ui/dialog.h"
#include "qor/ui/testing/layout_audit.h"
#include "qor/ui/window.h"
#include "stage_fixture.h"

namespace qor::test {
namespace {

using sim::StageModel;

// Namespace scope makes these outlive the app object, since Qt keeps referring to argc and argv
// for as long as the application exists.
int g_argc = 1;
char g_name[] = "qor-xyz-panel-test";
char* g_argv[] = {g_name, nullptr};

class XyzPanel : public StageFixture {
public:
    static void SetUpTestSuite() {
        // The platform must be set before the app is built, because Qt reads it at construction.
        // The last argument 0 lets a platform already set in the environment win.
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        app_ = new ui::UiApp(g_argc, g_argv, "QorXyzPanelTest");
    }
    static void TearDownTestSuite() {
        delete app_;
        app_ = nullptr;
    }
    XyzPanel() {
        Tree().AddModules(QOR_TEST_BIN_DIR, "Hardware", {"QorXYStage"});
        bar_ = std::make_unique<QWidget>();
    }
    // The kernel stops while the bar still exists, then the bar goes with its children. No event
    // loop runs between tests, so widgets released with deleteLater are destroyed here by hand
    // instead of leaking into the next test.
    ~XyzPanel() override {
        StopKernel();
        bar_.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    IQorCommander* Commander() {
        IQorObject* o = nullptr;
        EXPECT_EQ(K().FindObject("Commander.XYZ", nullptr, &o, nullptr, nullptr), kOk);
        return static_cast<IQorCommander*>(o);
    }
    // Makes the panel as a child of bar_, so bar_ must be alive. A failed CreateWidget gives null,
    // which the test without a stage relies on.
    ui::Dialog* Panel() {
        WindowHandle child = nullptr;
        if (Failed(Commander()->CreateWidget(0, "BottomControlBar", ui::toHandle(bar_.get()), &child)))
            return nullptr;
        return ui::Dialog::FromWindow(ui::toWidget(child));
    }
    // Moves the test clock on before the update, so that the commander sees time pass between two
    // refreshes.
    void Refresh() {
        clock.Advance(1000);
        std::int32_t state = 0;
        Commander()->OnUpdateCommand(-1, nullptr, &state);
    }
    // Repeats idle passes until one asks for no more. The limit of 400 keeps a kernel that always
    // wants another pass from hanging the test.
    void Idle() {
        for (int i = 0; i < 400; ++i) {
            std::int32_t more = 0;
            K().OnIdle(&more, nullptr, 0, nullptr);
            if (!more) break;
        }
        Settle();
    }
    static std::string Text(ui::Dialog* d, int id) { return ui::GetWindowText(d->GetDlgItem(id)); }
    // Enters text as an operator would: the press and the release of Return go straight to the
    // widget, so it needs no focus. Both are needed, as a release alone is expected to move
    // nothing.
    static void Type(ui::Dialog* d, int id, const std::string& text) {
        QWidget* w = d->GetDlgItem(id);
        ui::SetWindowText(w, text);
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_Return, Qt::NoModifier);
        QCoreApplication::sendEvent(w, &press);
        QCoreApplication::sendEvent(w, &release);
    }
    IQorObject* NamedStage(const char* object, const char* name, std::uint32_t port) {
        IQorObject* o = nullptr;
        EXPECT_EQ(K().CreateObject(object, nullptr, &o, nullptr, nullptr, nullptr, nullptr, nullptr), kOk);
        *Param<std::uint32_t>(o, "ComPort", PARAM_UINT32) = port;
        *Param<std::string>(o, "Name", PARAM_STRING) = name;
        return o;
    }
    // Asks for the controller behind the motor "x" only, with the position outputs left null. This
    // tells which stage the kernel currently drives.
    IQorObject* StageOfX() {
        IQorObject* c = nullptr;
        K().GetMotorPosition("x", nullptr, nullptr, nullptr, MOVE_KIND_VALUE, nullptr, &c, nullptr, nullptr,
                             0, nullptr);
        return c;
    }

    static ui::UiApp* app_;
    std::unique_ptr<QWidget> bar_;
};

ui::UiApp* XyzPanel::app_ = nullptr;

TEST_F(XyzPanel, ATypedPositionMovesOnceAndTheOriginButtonZeroesIt) {
    Sim(StageModel::kTango);
    Stage(2);
    // Two decimals turn -0.001 into "-0.00", the text that must lose its sign. It is also the
    // start of the move below.
    S().SetPosition(0, -0.001);
    S().SetPosition(1, 25.5);
    ui::Dialog* panel = Panel();
    ASSERT_NE(panel, nullptr);
    Refresh();
    EXPECT_EQ(Text(panel, 9000), "0.00"); // "-0.00" is shown as 0.00
    EXPECT_EQ(Text(panel, 9001), "25.50");
    EXPECT_EQ(Text(panel, 2010), "XYZ Coords");
    EXPECT_FALSE(panel->GetDlgItem(2009)->isVisibleTo(panel->window())); // one stage: no switch
    S().ClearCommands();
    Type(panel, 9000, "100");
    Idle();
    Type(panel, 9000, "100"); // the same value again moves nothing
    Idle();
    std::vector<std::string> moves;
    // Only move commands count; questions and settings in the log are ignored. A single entry
    // after two identical inputs proves that the second one sent nothing.
    for (const auto& c : Commands())
        if (c.rfind("mor", 0) == 0 || c == "m") moves.push_back(c);
    EXPECT_EQ(moves, std::vector<std::string>{"mor x 100.0"});
    // Gives the simulated move ample time to end. The command said 100.0, so from -0.001 the stage
    // arrives at 99.999, which the panel rounds to 100.00.
    clock.Advance(100000);
    EXPECT_NEAR(S().Position(0), 99.999, 1e-9); // relative to where it stood
    EXPECT_NEAR(S().Position(1), 25.5, 1e-9);
    Refresh();
    EXPECT_EQ(Text(panel, 9000), "100.00");
    // The release of the Return that answered a box (the box took its press) moves nothing.
    S().ClearCommands();
    ui::SetWindowText(panel->GetDlgItem(9001), "40");
    QKeyEvent lone(QEvent::KeyRelease, Qt::Key_Return, Qt::NoModifier);
    QCoreApplication::sendEvent(panel->GetDlgItem(9001), &lone);
    Idle();
    // The prefix "mo" is wider than the "mor" used above, so other commands starting this way fail
    // the test too.
    for (const auto& c : Commands())
        EXPECT_NE(c.rfind("mo", 0), 0u) << c;
    ui::SetWindowText(panel->GetDlgItem(9001), "25.50");

    // A focused edit keeps what the operator is typing through a refresh.
    bar_->show();
    // Focus needs an active window, and offscreen no window manager activates one. Without real
    // focus the check below would prove nothing, hence the ASSERT.
    QApplication::setActiveWindow(bar_.get());
    panel->GetDlgItem(9001)->setFocus();
    QCoreApplication::processEvents();
    ASSERT_TRUE(panel->GetDlgItem(9001)->hasFocus());
    {
        ui::SetWindowText(panel->GetDlgItem(9001), "12");
        // The stage now stands at 30 while the edit says 12, so a refresh that overwrote the
        // focused edit would show.
        S().SetPosition(1, 30);
        Refresh();
        EXPECT_EQ(Text(panel, 9001), "12");
        EXPECT_EQ(Text(panel, 9000), "100.00");
        panel->window()->setFocus();
    }

    // No Refresh follows: the button itself must update the text.
    panel->OnCommand(2003, 0); // x origin
    EXPECT_EQ(Text(panel, 9000), "0.00");
    // Starts at 1 so that a call which leaves the output untouched fails the comparison with 0.
    double x = 1;
    K().GetMotorPosition("x", &x, nullptr, nullptr, MOVE_KIND_VALUE, nullptr, nullptr, nullptr, nullptr, 0,
                         nullptr);
    EXPECT_EQ(x, 0);
}

TEST_F(XyzPanel, TheSwitchCyclesThroughThreeStages) {
    Sim(StageModel::kTango);
    IQorObject* first = NamedStage("Controller.XYZStage", "Main", kPort);
    IQorObject* second = NamedStage("Controller.XYZStage2", "SecondStage", 0);
    IQorObject* third = NamedStage("Controller.XYZStage", "Old", 0);
    ui::Dialog* panel = Panel();
    ASSERT_NE(panel, nullptr);
    EXPECT_TRUE(panel->GetDlgItem(2009)->isVisibleTo(panel->window()));
    EXPECT_EQ(Text(panel, 2010), "XYZ Main");
    EXPECT_EQ(StageOfX(), first);
    struct Step {
        IQorObject* stage;
        const char* title;
        std::uint32_t show;
    };
    // The first stage is shown at the start, so three presses visit the second, the third and then
    // wrap round to the first.
    const Step steps[] = {{second, "XYZ Second", 0x100}, {third, "XYZ Lang", 0x200}, {first, "XYZ Main", 0}};
    for (const auto& s : steps) {
        panel->OnCommand(2009, 0);
        EXPECT_EQ(StageOfX(), s.stage);
        EXPECT_EQ(Text(panel, 2010), s.title);
        // Bits 8 and 9 of "Show" hold the index of the shown stage: 0x100 is 1, 0x200 is 2 and 0
        // is the first. The mask leaves the other bits out of the test.
        EXPECT_EQ(*Param<std::uint32_t>(Commander(), "Show", PARAM_UINT32) & 0x300u, s.show);
    }
}

// The layout audit of the panel of two stages (the switch shown) at long positions, made in a bar
// of its own in each opening (the bar takes the panel with it, and the commander makes it anew).
TEST_F(XyzPanel, ThePanelFitsItsTexts) {
    Sim(StageModel::kTango);
    NamedStage("Controller.XYZStage", "Main", kPort);
    NamedStage("Controller.XYZStage2", "SecondStage", 0);
    // At two decimals this reads "-12345.68", nine characters with the sign, to strain the width
    // of the edit.
    S().SetPosition(0, -12345.678);
    S().SetPosition(1, 23456.789);
    ui::audit::LayoutAudit audit("xy-stage", {});
    audit.Window("2000", "XYZ panel", [&](const ui::audit::LayoutAudit::Check& check) {
        bar_ = std::make_unique<QWidget>();
        bar_->resize(800, 100);
        bar_->show();
        ui::Dialog* panel = Panel();
        // Inside the lambda a failed ASSERT leaves only the lambda, so the audit's own results are
        // still checked below.
        ASSERT_NE(panel, nullptr);
        Refresh();
        check(panel->window());
        bar_.reset();
    });
    EXPECT_TRUE(audit.findings().empty()) << ui::audit::Describe(audit.findings());
    EXPECT_TRUE(audit.unusedExceptions().empty());
}

TEST_F(XyzPanel, NoStageNoPanel) {
    Sim(StageModel::kTango);
    EXPECT_EQ(Panel(), nullptr);
}

} // namespace
} // namespace qor::test
