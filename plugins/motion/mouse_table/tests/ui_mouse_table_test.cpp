// The mouse table offscreen: its painters and commander over a recording test controller, and the
// drag against the stage simulator behind the build's XYZ stage.
#include <QApplication>
#include <QEvent>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QTimer>
#include <QTimerEvent>
#include <QWidget>

#include <cmath>

#include "qor/display/display.h"
#include "qor/ui/dialog.h"
#include "qor/ui/resources.h"
#include "qor/ui/testing/choose.h"
#include "qor/ui/testing/layout_audit.h"
#include "qor/ui/window.h"
#include "stage_fixture.h"

namespace qor::test {
namespace {

using sim::StageModel;
using Calls = std::vector<std::string>;

QApplication& App() {
    static int argc = 1;
    static char name[] = "qor-mouse-table-test";
    static char* argv[] = {name, nullptr};
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Never destroyed: at exit Qt's own statics (the keyboard of the key events) may be gone.
    static auto* app = new QApplication(argc, argv);
    return *app;
}

// The image is 800 x 600 pixels, its coordinates run from (-400, -300) to (400, 300): the far
// corner lies 500 from the origin.
class MouseTable : public StageFixture {
public:
    MouseTable() {
        App();
        Tree().AddModules(QOR_TEST_BIN_DIR, "Hardware", {"QorMouseTable"});
        ctx_.plot = ctx_.plotUnscaled = os::RECT{0, 0, 800, 600};
        for (auto& m : ctx_.margins)
            m = 0;
        ctx_.viewLo[0] = -400, ctx_.viewLo[1] = -300;
        ctx_.viewHi[0] = 400, ctx_.viewHi[1] = 300;
        window_ = std::make_unique<QWidget>();
        ctx_.owner = ui::toHandle(window_.get());
    }
    ~MouseTable() override {
        StopKernel();
        window_.reset();
    }
    // The recording controller instead of the stage.
    void Fake(double x = 0, double y = 0) {
        Tree().Copy(std::string(QOR_MOUSE_TABLE_FIXTURE), "PlugIns/Basic/QorMouseTableFixture.so");
        double* p = Param<double>(Obj("Controller.MouseTableTest"), "Position", PARAM_DOUBLE);
        p[0] = x, p[1] = y;
    }
    IQorObject* Obj(const char* name) {
        IQorObject* o = nullptr;
        EXPECT_EQ(K().FindObject(name, nullptr, &o, nullptr, nullptr), kOk) << name;
        return o;
    }
    Calls& FakeCalls() {
        return *Param<Calls>(Obj("Controller.MouseTableTest"), "Calls", PARAM_STRING | PARAM_ARRAY);
    }
    Calls Take() {
        Calls c;
        c.swap(FakeCalls());
        return c;
    }
    IQorPainter* Move() { return static_cast<IQorPainter*>(Obj("Painter.MouseTableMove")); }
    IQorPainter* Spectrum() { return static_cast<IQorPainter*>(Obj("Painter.MouseTableSpectrum")); }
    void Idle(int steps) {
        auto* c = static_cast<IQorCommander*>(Obj("Commander.MouseTable"));
        for (int i = 0; i < steps; ++i) {
            clock.Advance(50);
            std::int32_t state = 0;
            c->OnUpdateCommand(-1, nullptr, &state);
        }
    }
    static MouseRecord At(int x, int y) {
        MouseRecord m;
        m.x = x, m.y = y, m.dataX = x - 400, m.dataY = y - 300;
        return m;
    }
    HResult Click(IQorPainter* p, int x, int y) {
        return p->OnMouseClick(1, At(x, y), nullptr, &ctx_, nullptr, nullptr);
    }
    HResult Drag(int x, int y) { return Move()->OnMouseMove(1, At(x, y), nullptr, &ctx_, nullptr, nullptr); }
    // The kernel runs the queued moves.
    void KernelIdle() {
        for (int i = 0; i < 50; ++i) {
            std::int32_t more = 0;
            K().OnIdle(&more, nullptr, 0, nullptr);
            if (!more) break;
        }
    }
    // The Z panel of the bottom bar over the recording controller, z at 50 (`z` gets its position).
    ui::Dialog* ZPanel(double** z) {
        Fake();
        double* pos = Param<double>(Obj("Controller.MouseTableTest"), "Position", PARAM_DOUBLE);
        pos[2] = 50;
        *z = pos;
        WindowHandle child = nullptr;
        auto* c = static_cast<IQorCommander*>(Obj("Commander.MouseTable"));
        if (c->CreateWidget(0, "BottomControlBar", ui::toHandle(window_.get()), &child) != kOk)
            return nullptr;
        return ui::Dialog::FromWindow(ui::toWidget(child));
    }
    // The operator presses Enter in an edit.
    static void Enter(QWidget* edit) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_Return, Qt::NoModifier);
        QCoreApplication::sendEvent(edit, &press);
        QCoreApplication::sendEvent(edit, &release);
    }
    HResult Up() { return Move()->OnMouseUp(0, At(0, 0), nullptr, &ctx_, nullptr, nullptr); }

    display::CAreaDrawContext ctx_;
    std::unique_ptr<QWidget> window_;
};

// The tool-pane pictures of the two painters, by name.
TEST_F(MouseTable, BothPaintersHaveAToolPanePicture) {
    ModuleInstance module = nullptr;
    ASSERT_EQ(Move()->QueryInfo(nullptr, &module, nullptr, nullptr, nullptr), kOk);
    for (const char* name :
         {"TOOLPANE.PAINTER.MOUSETABLEMOVE.ICON0", "toolpane.painter.mousetablespectrum.icon0"}) {
        const ui::Bitmap b = ui::LoadBitmap(static_cast<os::HMODULE>(module), name, true);
        EXPECT_EQ(b.width(), 16) << name;
        EXPECT_EQ(b.height(), 15) << name;
    }
}

// The move painter's picture on the 800 x 600 image, drawn into a bitmap: while the kernel is
// busy, the outline of the four-way arrow (unit 800 / 80 = 10) around the centre (400, 300) and
// the Z scale at x = 720 (rails 710 and 730 from 60 to 540, tips at 40 and 560) with its marker
// at half height, in the red pen (red 255, green and blue 63); the caller's pen is given back;
// nothing is drawn while idle.
TEST_F(MouseTable, TheMovePainterDrawsTheArrowAndTheZScaleOnlyWhileBusy) {
    Fake();
    constexpr os::COLORREF kPen = 0x3F3FFF, kPaper = 0xFFFFFF, kBlack = 0;
    struct Probe {
        int x, y;
        bool inked;
        const char* what;
    };
    const Probe probes[] = {
        {400, 240, true, "arrow, upper tip"},    {440, 290, true, "arrow, right head"},
        {400, 360, true, "arrow, lower tip"},    {350, 300, true, "arrow, left tip"},
        {390, 275, true, "arrow, upper shaft"},  {410, 325, true, "arrow, lower shaft"},
        {400, 300, false, "arrow, centre"},      {400, 275, false, "arrow, inside the shaft"},
        {400, 234, false, "above the arrow"},    {720, 40, true, "Z scale, upper tip"},
        {720, 560, true, "Z scale, lower tip"},  {710, 200, true, "Z scale, left rail"},
        {730, 450, true, "Z scale, right rail"}, {720, 200, false, "Z scale, between the rails"},
        {720, 300, true, "Z scale, marker"},     {715, 300, true, "Z scale, marker"},
        {720, 299, false, "Z scale, marker"},    {720, 301, false, "Z scale, marker"},
        {80, 300, false, "left side"},
    };
    for (const bool busy : {true, false}) {
        SCOPED_TRACE(busy ? "busy" : "idle");
        ASSERT_EQ(K().SetStatus(STATUS_BUSY, busy ? STATE_STOP : 0, 0, 0), kOk);
        ui::Bitmap picture(800, 600, kPaper);
        {
            auto dc = ui::DC::fromBitmap(picture);
            ASSERT_EQ(Move()->Draw(0, dc.get(), nullptr, nullptr, &ctx_, nullptr, nullptr), kOk);
            dc->MoveTo(0, 10); // the caller's pen again
            dc->LineTo(20, 10);
        }
        for (const Probe& p : probes)
            EXPECT_EQ(picture.pixel(p.x, p.y), busy && p.inked ? kPen : kPaper)
                << p.what << " " << p.x << ", " << p.y;
        EXPECT_EQ(picture.pixel(10, 10), kBlack);
    }
}

TEST_F(MouseTable, AClickRunsTheStageTowardsAThousandTimesThePointerAtASpeedByItsDistance) {
    Fake(5, -7);
    struct Case {
        int x, y;
        Calls calls;
    };
    const Case cases[] = {
        {400, 300, {"speed x 0 mode 0", "go x=5 y=-7"}},            // the origin: speed 0, no way to go
        {600, 450, {"speed x 0.5 mode 0", "go x=200005 y=149993"}}, // half-way to the far corner
        {800, 600, {"speed x 1 mode 0", "go x=400005 y=299993"}},   // the far corner
        {100, 300, {"speed x 0.6 mode 0", "go x=-299995 y=-7"}},
    };
    for (const auto& c : cases) {
        double* p = Param<double>(Obj("Controller.MouseTableTest"), "Position", PARAM_DOUBLE);
        p[0] = 5, p[1] = -7;
        ASSERT_EQ(Click(Move(), c.x, c.y), kOk);
        EXPECT_EQ(Take(), c.calls) << c.x << ", " << c.y;
        ASSERT_EQ(Up(), kOk);
        EXPECT_EQ(Take(), (Calls{"stop y", "stop x", "stop z"}));
    }
}

TEST_F(MouseTable, ADragMovesOnlyAfterThePointerRestsThreeStepsAwayFromTheLastMove) {
    Fake();
    ASSERT_EQ(Click(Move(), 600, 450), kOk);
    Take();
    struct Step {
        const char* what;
        int x, y, idle;
        Calls calls;
    };
    const Step steps[] = {
        {"rests within 20 pixels", 615, 465, 6, {}},
        {"rests 20 pixels away, three steps are not enough", 600, 470, 3, {}},
        // (200, 170) from where the first move left the (instant) test stage
        {"the fourth step moves", 600, 470, 1, {"stop y", "speed x 0.524976 mode 0", "go x=400000 y=320000"}},
        {"keeps moving", 650, 470, 1, {}},
        {"", 700, 470, 1, {}},
        {"", 750, 470, 1, {}},
        {"rests", 750, 470, 3, {"stop y", "speed x 0.778203 mode 0", "go x=750000 y=490000"}},
        {"still at rest", 750, 470, 5, {}},
    };
    for (const auto& s : steps) {
        ASSERT_EQ(Drag(s.x, s.y), kOk);
        Idle(s.idle);
        EXPECT_EQ(Take(), s.calls) << s.what;
    }
    ASSERT_EQ(Up(), kOk);
    EXPECT_EQ(Take(), (Calls{"stop y", "stop x", "stop z"}));
    Idle(6);
    EXPECT_EQ(Take(), Calls{}); // no drag after the button is up
}

TEST_F(MouseTable, TheZBoxMovesZTowardsTheLimitOnTheDragsSideOfTheMarker) {
    Fake();
    // Z box: 710 < x < 730, 60 < y < 540; the scale is 480 pixels high from y = 60.
    struct Case {
        int clickY, dragY;
        Calls calls;
    };
    const Case cases[] = {
        {300, 60, {"stop y", "speed z 1 mode 0", "go z=800"}},    // marker 0.5, drag to the top
        {300, 180, {"stop y", "speed z 0.5 mode 0", "go z=800"}}, // a quarter up
        {156, 540, {"stop y", "speed z 1 mode 0", "go z=-500"}},  // marker 0.2, to the bottom
        {156, 348, {"stop y", "speed z 0.5 mode 0", "go z=-500"}},
        {156, 20, {"stop y", "speed z 1 mode 0", "go z=800"}}, // above the scale counts as its top
    };
    for (const auto& c : cases) {
        ASSERT_EQ(Click(Move(), 720, c.clickY), kOk);
        EXPECT_EQ(Take(), Calls{}) << "a click in the box moves nothing";
        Drag(720, c.dragY);
        Idle(4);
        EXPECT_EQ(Take(), c.calls) << c.clickY << " -> " << c.dragY;
        Up();
        Take();
    }
    // A drag that rests at the marker moves nothing.
    Click(Move(), 720, 300);
    Drag(720, 300 + 30);
    Drag(720, 300);
    Idle(8);
    EXPECT_EQ(Take(), Calls{});
}

TEST_F(MouseTable, TheCommanderReleasesZOnceItsMoveEnded) {
    Fake();
    auto* c = static_cast<IQorCommander*>(Obj("Commander.MouseTable"));
    *Param<std::uint32_t>(Obj("Controller.MouseTableTest"), "Busy", PARAM_UINT32) = 1;
    c->OnCommand(2, nullptr);
    Idle(10);
    EXPECT_EQ(Take(), Calls{}); // still moving
    *Param<std::uint32_t>(Obj("Controller.MouseTableTest"), "Busy", PARAM_UINT32) = 0;
    Idle(10);
    EXPECT_EQ(Take(), Calls{"calibrate 12"}); // once
}

TEST_F(MouseTable, TheSpectrumPainterBringsTheClickedPointUnderTheSpotKeepingItsOffset) {
    Fake(5, -7);
    auto* p = Spectrum();
    auto moves = [&] {
        KernelIdle();
        Calls out;
        for (auto& c : Take())
            if (c.rfind("go", 0) == 0) out.push_back(c);
        return out;
    };
    struct Case {
        int x, y;
        const char* move;
    };
    const Case cases[] = {
        {410, 320, "go x=15 y=13"}, // (10, 20) from (5, -7)
        {410, 320, "go x=15 y=13"}, // the same point is already under the spot: where it stands
        {430, 325, "go x=35 y=18"}, // (30, 25): 20 and 5 further
    };
    for (const auto& c : cases) {
        ASSERT_EQ(Click(p, c.x, c.y), kOk);
        EXPECT_EQ(moves(), Calls{c.move}) << c.x << ", " << c.y;
    }
}

TEST_F(MouseTable, AThrowingControllerEndsTheSlotWithEFailAndTheMessage) {
    Fake();
    ASSERT_EQ(Click(Move(), 600, 450), kOk);
    Drag(700, 500);
    *Param<std::uint32_t>(Obj("Controller.MouseTableTest"), "Throw", PARAM_UINT32) = 1;
    ui::PromptService::clearLog();
    Idle(4);
    EXPECT_EQ(Boxes(), Calls{"MouseTable error: MoveMotor\nCheck your motor settings"});
    struct Case {
        const char* box;
        std::function<HResult()> call;
    };
    const Case cases[] = {
        {"OnMouseClic", [&] { return Click(Move(), 600, 450); }},
        {"OnMouseUp", [&] { return Up(); }},
    };
    for (const auto& c : cases) {
        ui::PromptService::clearLog();
        EXPECT_EQ(c.call(), kFail) << c.box;
        EXPECT_EQ(Boxes(), Calls{std::string("MouseTable error: ") + c.box + "\nCheck your motor settings"});
    }
}

TEST_F(MouseTable, TheZSliderFollowsZAndMovesItBetweenItsTopAndBottomValues) {
    double* pos = nullptr;
    ui::Dialog* box = ZPanel(&pos); // the fixture's controller goes in before the kernel starts
    ASSERT_NE(box, nullptr);
    auto* c = static_cast<IQorCommander*>(Obj("Commander.MouseTable"));
    QWidget* slider = box->GetDlgItem(14000);
    EXPECT_EQ(ui::GetWindowText(box->GetDlgItem(14001)), "-100");
    EXPECT_EQ(ui::GetWindowText(box->GetDlgItem(14002)), "100");
    EXPECT_EQ(ui::GetPos(slider), 75); // z 50 between -100 (top) and 100 (bottom)
    EXPECT_EQ(Take(), Calls{});        // opening the panel moves nothing

    pos[2] = -100;
    Idle(5);
    EXPECT_EQ(ui::GetPos(slider), 0);
    EXPECT_EQ(Take(), Calls{});

    struct Case {
        int position;
        const char* top;
        Calls calls; // the last stop is the kernel's own at the end of its move
    };
    const Case cases[] = {
        {100, "-100", {"stop z", "speed z -1 mode 0", "go z=100", "stop z"}}, // the bottom value
        {0, "-100", {"stop z", "speed z -1 mode 0", "go z=-100", "stop z"}},  // the top value
        {40, "-300", {"stop z", "speed z -1 mode 0", "go z=-140", "stop z"}}, // a new top value is taken
    };
    for (const auto& k : cases) {
        ui::SetWindowText(box->GetDlgItem(14001), k.top);
        Enter(box->GetDlgItem(14001));
        ui::testing::MoveSlider(slider, k.position); // the operator moves the slider
        KernelIdle();
        EXPECT_EQ(Take(), k.calls) << k.position;
        Idle(5); // the move has ended: z is released once
        EXPECT_EQ(Take(), Calls{"calibrate 12"}) << k.position;
    }
    EXPECT_EQ(*Param<double>(c, "MaxZSlider", PARAM_DOUBLE), -300);
    WindowHandle child = nullptr;
    EXPECT_EQ(c->CreateWidget(1, "BottomControlBar", ui::toHandle(window_.get()), &child), kFail);
}

// Z top and Z bottom are taken only when the operator commits them (Enter or leaving the field),
// read whole: while a text is typed, the panel's timer and the commander's refresh move nothing,
// and a refused text moves nothing, gives one message naming the field and shows the value in
// force again.
TEST_F(MouseTable, TheZPanelMovesNothingOnHalfTypedOrRefusedText) {
    double* pos = nullptr;
    ui::Dialog* box = ZPanel(&pos); // the fixture's controller goes in before the kernel starts
    ASSERT_NE(box, nullptr);
    auto* c = static_cast<IQorCommander*>(Obj("Commander.MouseTable"));
    const auto timers = box->window()->findChildren<QTimer*>();
    ASSERT_EQ(timers.size(), 1);
    auto tick = [&] {
        QTimerEvent e(timers.front()->timerId());
        QCoreApplication::sendEvent(timers.front(), &e);
        Idle(5); // the commander refreshes the panel
        KernelIdle();
    };
    tick();
    EXPECT_EQ(Take(), Calls{});
    double* top = Param<double>(c, "MaxZSlider", PARAM_DOUBLE);
    double* bottom = Param<double>(c, "MinZSlider", PARAM_DOUBLE);
    struct Case {
        int field;
        const char* typed; // typed a key at a time; each prefix a number or not
        const char* name;
    };
    const Case cases[] = {
        {14001, "12abc", "Z Motor top"}, {14002, "1e999", "Z Motor bottom"},
        {14001, "540,7", "Z Motor top"}, {14002, "0x10", "Z Motor bottom"},
        {14001, "", "Z Motor top"},      {14002, "2e9", "Z Motor bottom"},
    };
    for (const auto& k : cases) {
        QWidget* edit = box->GetDlgItem(k.field);
        const std::string shown = ui::GetWindowText(edit);
        ui::SetWindowText(edit, "");
        const std::string typed = k.typed;
        for (size_t n = 1; n <= typed.size(); ++n) {
            ui::SetWindowText(edit, typed.substr(0, n));
            tick();
        }
        EXPECT_EQ(Take(), Calls{}) << k.typed << ": moved while typing";
        ui::PromptService::clearLog();
        Enter(edit);
        tick();
        EXPECT_EQ(Take(), Calls{}) << k.typed << ": moved once refused";
        const auto boxes = Boxes();
        ASSERT_EQ(boxes.size(), 1u) << k.typed;
        EXPECT_NE(boxes.front().find(k.name), std::string::npos) << boxes.front();
        EXPECT_EQ(ui::GetWindowText(edit), shown) << k.typed;
        EXPECT_EQ(*top, -100);
        EXPECT_EQ(*bottom, 100);
    }
    // A whole value is taken once committed.
    ui::SetWindowText(box->GetDlgItem(14002), "300");
    tick();
    EXPECT_EQ(Take(), Calls{});
    ui::PromptService::clearLog();
    Enter(box->GetDlgItem(14002));
    EXPECT_EQ(*bottom, 300);
    EXPECT_EQ(Boxes(), Calls{});
}

// The layout audit of the commander's Z panel in the bottom bar (made in a host of its own, which
// takes it along when it goes) and of the incremental window with long steps, destroyed after its
// check: the commander makes each again once its window went.
TEST_F(MouseTable, WindowsFitTheirTexts) {
    Fake();
    auto* c = static_cast<IQorCommander*>(Obj("Commander.MouseTable"));
    *Param<double>(c, "MaxZSlider", PARAM_DOUBLE) = -12345.5;
    ui::audit::LayoutAudit audit("mouse-table", {});
    audit.Window("14000", "Z panel", [&](const ui::audit::LayoutAudit::Check& check) {
        QWidget bar;
        bar.resize(800, 100);
        bar.show();
        WindowHandle child = nullptr;
        ASSERT_EQ(c->CreateWidget(0, "BottomControlBar", ui::toHandle(&bar), &child), kOk);
        check(ui::toWidget(child));
    });
    audit.Window("14003", {}, [&](const ui::audit::LayoutAudit::Check& check) {
        ASSERT_EQ(c->OnCommand(1, nullptr), kOk);
        for (QWidget* t : QApplication::topLevelWidgets())
            if (ui::Dialog* d = ui::Dialog::FromWindow(t); d && d->templateId() == 14003 && t->isVisible()) {
                for (int id : {14005, 14006, 14007})
                    ui::SetWindowText(d->GetDlgItem(id), "1234.567");
                check(t);
                d->DestroyWindow(); // the next command builds it again, at the font then in force
                QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
                break;
            }
    });
    EXPECT_TRUE(audit.findings().empty()) << ui::audit::Describe(audit.findings());
    EXPECT_TRUE(audit.unusedExceptions().empty());
}

TEST_F(MouseTable, TheIncrementalWindowStepsEachMotorAndKeepsTheStepsLastTaken) {
    Fake();
    auto* c = static_cast<IQorCommander*>(Obj("Commander.MouseTable"));
    ASSERT_EQ(c->OnCommand(1, nullptr), kOk);
    ui::Dialog* w = nullptr;
    for (QWidget* t : QApplication::topLevelWidgets())
        if (ui::Dialog* d = ui::Dialog::FromWindow(t); d && d->templateId() == 14003) w = d;
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(ui::GetWindowText(w->GetDlgItem(14005)), "1");
    struct Case {
        int edit;
        const char* step;
        int button;
        Calls calls;
    };
    const Case cases[] = {
        {14005, "2.5", 14008, {"go x=2.5"}}, // X ">"
        {14006, "3", 14003, {"go y=-3"}},    // Y "<"
        {14007, "0.5", 14010, {"go z=0.5"}}, // Z ">"
        {14007, "7", 0, {}},                 // typed, never pressed
        {14005, "abc", 14002, {}},           // no number: a box, no move
        {14006, "0x10", 14009, {}},          // hexadecimal: a box, no move
        {14007, "1e300", 14004, {}},         // past the stage's reach: a box, no move
    };
    for (const auto& k : cases) {
        ui::SetWindowText(w->GetDlgItem(k.edit), k.step);
        if (k.button) w->OnCommand(k.button, ui::BN_CLICKED);
        KernelIdle();
        Calls moves;
        for (auto& m : Take())
            if (m.rfind("go", 0) == 0) moves.push_back(m);
        EXPECT_EQ(moves, k.calls) << k.step;
    }
    const Calls boxes = Boxes();
    ASSERT_EQ(boxes.size(), 3u);
    for (const auto& [at, field] : {std::pair{0, "X step"}, std::pair{1, "Y step"}, std::pair{2, "Z step"}})
        EXPECT_EQ(boxes[at].rfind(std::string("XYZ Incremential moves: ") + field, 0), 0u) << boxes[at];
    w->OnCommand(os::res::IDOK, ui::BN_CLICKED); // closing
    EXPECT_EQ(*Param<double>(c, "IncX", PARAM_DOUBLE), 2.5);
    EXPECT_EQ(*Param<double>(c, "IncY", PARAM_DOUBLE), 3);
    EXPECT_EQ(*Param<double>(c, "IncZ", PARAM_DOUBLE), 0.5);
}

// The stage simulator runs towards the far targets until it is told to stop: losing the button,
// the pointer capture, the focus or the window stops it.
TEST_F(MouseTable, TheStageStopsOnButtonUpLostCaptureLostFocusOrHide) {
    Sim(StageModel::kTango);
    Stage(2);
    struct Case {
        const char* what;
        std::function<void()> end;
    };
    const Case cases[] = {
        {"button up", [&] { Up(); }},
        {"capture lost",
         [&] {
             QEvent e(QEvent::UngrabMouse);
             QCoreApplication::sendEvent(window_.get(), &e);
         }},
        {"focus lost",
         [&] {
             QFocusEvent e(QEvent::FocusOut);
             QCoreApplication::sendEvent(window_.get(), &e);
         }},
        {"hidden",
         [&] {
             window_->show();
             window_->hide();
         }},
    };
    for (const auto& c : cases) {
        S().SetPosition(0, 0);
        S().SetPosition(1, 0);
        S().ClearCommands();
        ASSERT_EQ(Click(Move(), 800, 600), kOk) << c.what;
        Settle();
        clock.Advance(200);
        c.end();
        const Calls commands = Commands();
        EXPECT_NE(std::find(commands.begin(), commands.end(), "a"), commands.end()) << c.what;
        const double x = S().Position(0);
        clock.Advance(1000000);
        EXPECT_EQ(S().Position(0), x) << c.what << ": the stage stopped";
        EXPECT_LT(x, 1000) << c.what;
    }
}

} // namespace
} // namespace qor::test
