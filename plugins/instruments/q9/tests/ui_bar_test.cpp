// The laser shutter panel of the bottom bar (4022) and the spectrograph monitor (4023) offscreen
// over the controller on the simulator.
#include <QApplication>
#include <QPushButton>
#include <deque>

#include "q9_ui_fixture.h"
#include "qor/ui/testing/layout_audit.h"

namespace qor::test {
namespace {

constexpr int kShutter = 16;

class BarTest : public Q9UiTest {
public:
    BarTest() { AddBoard(); }
    IQorCommander* Cmd() { return static_cast<IQorCommander*>(Commander()); }
    QWidget* OpenBar() {
        WindowHandle child = nullptr;
        EXPECT_EQ(Cmd()->CreateWidget(0, "BottomControlBar", parent_.get(), &child), kOk);
        page_ = ui::toWidget(child);
        return page_;
    }
    int Picture() const { return ui::GetDlgItem(page_, 6040)->property("qorBitmap").toInt(); }
    void UpdatePass() { Cmd()->OnUpdateCommand(0, nullptr, nullptr); }
};

TEST_F(BarTest, ShutterPictureFollowsClicksAndMovesMadeElsewhere) {
    CurrentPos()[kShutter] = 1;
    ASSERT_NE(OpenBar(), nullptr);
    Shot("gui_q9_bar.png");
    EXPECT_EQ(Picture(), 5003);
    EXPECT_FALSE(qobject_cast<QPushButton*>(ui::GetDlgItem(page_, 6040))->icon().isNull());
    Press(6040);
    EXPECT_EQ(Picture(), 4008);
    EXPECT_EQ(CurrentPos()[kShutter], 0);
    Press(6040);
    EXPECT_EQ(Picture(), 5003);
    EXPECT_EQ(CurrentPos()[kShutter], 1);
    // Moved by another part of the program: the next update pass shows it.
    const std::int32_t ch = kShutter;
    const double closed = 0;
    ASSERT_EQ(Controller()->Go(&ch, &closed, 1), kOk);
    EXPECT_EQ(Picture(), 5003);
    UpdatePass();
    EXPECT_EQ(Picture(), 4008);
    EXPECT_TRUE(ui::IsWindowEnabled(ui::GetDlgItem(page_, 6040)));
}

// A microscope switch closes the open shutter; it opens again on its own once the switch is done,
// while nobody touches the program. The host runs its idle passes (the commander's refresh among
// them) only as long as an object asks for them: the commander asks while the shutter waits.
TEST_F(BarTest, TheShutterClosedForAMicroscopeSwitchOpensAgainWithoutInput) {
    CurrentPos()[kShutter] = 1;
    ASSERT_NE(OpenBar(), nullptr);
    auto pass = [&] {
        std::int32_t state = 0;
        EXPECT_EQ(Cmd()->OnUpdateCommand(-1, nullptr, &state), kOk);
        return state;
    };
    EXPECT_EQ(pass() & (IDLE_KEEP | IDLE_AGAIN_NOW | IDLE_SLEEP), 0) << "nothing to wait for yet";
    const std::int32_t microscope = 8;
    const double trinoOff = 0;
    ASSERT_EQ(Controller()->Go(&microscope, &trinoOff, 1), kOk);
    EXPECT_EQ(CurrentPos()[kShutter], 0);
    // Passes during the switch (as the host runs them, with its naps): the shutter stays
    // closed, and each pass asks for the next.
    for (int i = 0; i < 9; ++i) {
        EXPECT_NE(pass() & (IDLE_KEEP | IDLE_AGAIN_NOW | IDLE_SLEEP), 0) << "pass " << i;
        clock_.Advance(200);
    }
    EXPECT_EQ(CurrentPos()[kShutter], 0);
    EXPECT_EQ(Picture(), 4008);
    // Past two seconds: open again, and nothing left to wait for.
    clock_.Advance(300);
    EXPECT_EQ(pass() & (IDLE_KEEP | IDLE_AGAIN_NOW | IDLE_SLEEP), 0);
    EXPECT_EQ(CurrentPos()[kShutter], 1);
    pass();
    EXPECT_EQ(Picture(), 5003);
}

TEST_F(BarTest, AShutterThatCannotBeReadShowsNoPictureAndDisablesTheButton) {
    Configure([&] { Str("Name")[kShutter] = "Other"; });
    ASSERT_NE(OpenBar(), nullptr);
    EXPECT_EQ(Picture(), 0);
    EXPECT_FALSE(ui::IsWindowEnabled(ui::GetDlgItem(page_, 6040)));
}

TEST_F(BarTest, SetupShowsOneCommutationsWindowAgain) {
    ASSERT_NE(OpenBar(), nullptr);
    QWidget* bar = page_;
    Press(6041);
    auto windows = [] {
        std::vector<QWidget*> out;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (ui::Dialog* d = ui::Dialog::FromWindow(w); d && d->templateId() == 4000 && w->isVisible())
                out.push_back(w);
        return out;
    };
    ASSERT_EQ(windows().size(), 1u);
    QWidget* first = windows()[0];
    page_ = first;
    Press(2);
    page_ = bar;
    Press(6041);
    ASSERT_EQ(windows().size(), 1u);
    EXPECT_EQ(windows()[0], first);
}

// A communication object whose spectrograph readings come from a script.
class ScriptedCommunication : public q9::CCommunicationQ9 {
public:
    HResult GetMotorPosition(int, int, int, int* position, int* status, int, int* switches, Word) override {
        ++polls;
        if (position) *position = 1000 + polls;
        if (status) *status = polls % 2;
        if (switches && !bits.empty()) {
            *switches = bits.front();
            bits.pop_front();
        }
        return kOk;
    }
    HResult InitCommand(const char* name, int, int, int, int, int, int) override {
        commands.push_back(name);
        return kOk;
    }
    int polls = 0;
    std::deque<int> bits;
    std::vector<std::string> commands;
};

class MonitorTest : public BarTest {
public:
    QWidget* OpenMonitor() {
        EXPECT_EQ(Controller()->Calibrate(1, 0, 2), kOk);
        page_ = nullptr;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (ui::Dialog* d = ui::Dialog::FromWindow(w); d && d->templateId() == 4023 && w->isVisible())
                page_ = w;
        return page_;
    }
    bool Poll(std::uint32_t ms) {
        clock_.Advance(ms);
        return ui::Dialog::FromWindow(page_)->RunDueTimers();
    }
};

// The layout audit of the controller's windows over the simulated board: each configuration page
// as the host asks for it (in a window of its own at each font), the shutter panel of the bottom
// bar (made in a bar of its own) and the spectrograph monitor (closed after its check).
TEST_F(MonitorTest, WindowsFitTheirTexts) {
    ui::audit::LayoutAudit audit("q9", {});
    const struct {
        const char* id;
        std::int32_t mode;
        std::uint32_t page;
        const char* title;
    } pages[] = {{"4007", 0x002, 4007, "Spectrograph page"},
                 {"4013", 0x202, 4013, "Grating page"},
                 {"4009", 0x402, 4009, "Commutation page"},
                 {"4014", 0x302, 4014, "Filter page"},
                 {"4008", 0x102, 4008, "Laser page"}};
    for (const auto& p : pages) {
        audit.Window(p.id, p.title, [&](const ui::audit::LayoutAudit::Check& check) {
            parent_ = std::make_unique<QWidget>();
            parent_->resize(1000, 700);
            parent_->show();
            if (QWidget* w = Open(p.mode, p.page)) check(w);
        });
    }
    audit.Window("4022", "Shutter panel", [&](const ui::audit::LayoutAudit::Check& check) {
        parent_ = std::make_unique<QWidget>();
        parent_->resize(800, 100);
        parent_->show();
        if (QWidget* w = OpenBar()) check(w);
    });
    audit.Window("4023", {}, [&](const ui::audit::LayoutAudit::Check& check) {
        if (!OpenMonitor()) return;
        check(page_);
        Press(2);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    });
    parent_ = std::make_unique<QWidget>();
    EXPECT_TRUE(audit.findings().empty()) << ui::audit::Describe(audit.findings());
    EXPECT_TRUE(audit.unusedExceptions().empty());
}

TEST_F(MonitorTest, PollsTheMovingSpectrographEveryHundredMillisecondsUntilCancel) {
    ASSERT_NE(OpenMonitor(), nullptr);
    EXPECT_EQ(page_->windowTitle().toStdString(), "Quillon Monitor");
    ASSERT_EQ(K().MoveMotor("Spectro", 20000, nullptr, MOVE_START_NOW, 0), kOk);
    std::vector<std::string> shown;
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(Poll(100)) << i;
        shown.push_back(Text(4023));
        EXPECT_EQ(shown.back(), std::to_string(board_->SpectroCounter(1))) << i;
        EXPECT_EQ(Text(4024), "Busy") << i;
    }
    EXPECT_NE(shown[0], shown[2]) << "the position moves";
    Shot("gui_q9_monitor.png");
    board_->ClearFrames();
    Press(4028); // InitShutter: the laser relay to 1
    EXPECT_EQ(Bodies(board_->Frames(0x86)), (std::vector<Frame>{{0x86, 2, 1}}));
    Press(2);
    EXPECT_FALSE(Poll(100));
    EXPECT_FALSE(Poll(300));
}

TEST_F(MonitorTest, ShowsTheSwitchBitsAndSendsResetAndInitShutter) {
    auto* comm = new ScriptedCommunication;
    comm->bits = {0, 1, 2, 3, 4};
    static_cast<q9::CControllerQ9*>(static_cast<IQorObject*>(Controller()))
        ->SetCommunication(std::unique_ptr<q9::CCommunicationQ9>(comm));
    ASSERT_NE(OpenMonitor(), nullptr);
    struct Want {
        const char *approx, *fine;
    };
    const Want want[] = {{"OFF (Black)", "OFF"},
                         {"ON (White)", "OFF"},
                         {"OFF (Black)", "ON"},
                         {"ON (White)", "ON"},
                         {"ON (White)", "ON"}};
    for (const Want& w : want) {
        ASSERT_TRUE(Poll(100));
        EXPECT_EQ(Text(4025), w.approx) << comm->polls;
        EXPECT_EQ(Text(4026), w.fine) << comm->polls;
        EXPECT_EQ(Text(4023), std::to_string(1000 + comm->polls));
    }
    Press(4027);
    EXPECT_EQ(comm->commands, std::vector<std::string>{"ResetCounter"});
    Press(1);
    EXPECT_FALSE(Poll(100));
}

} // namespace
} // namespace qor::test
