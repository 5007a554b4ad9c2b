// The pending moves under calls that come back into the kernel (a link that serves the
// window's events while it waits for its board), and moves the kernel cannot confirm: each
// fails with its reason where it was asked, never counts as arrived.

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "kernel_fixture.h"
#include "test_controller.h"

namespace qor::test {
namespace {

// A window system whose message pump (a waited move's) runs the test's step.
struct PumpingUi : ScriptedUi {
    std::function<void()> pump;
    void PumpMessages() override {
        if (pump) pump();
    }
};

class PendingMovesTest : public KernelTest {
protected:
    void SetUp() override {
        Make<TestController>("Controller.Stage", [](TestController* c) {
            c->Add("X").step = 500;
            c->Add("Z").flags = CTRL_FLAG_WAIT_IDLE;
        });
        Make<TestController>("Controller.Other", [](TestController* c) { c->Add("Y"); });
        Start();
        stage = static_cast<TestController*>(Create("Controller.Stage"));
        other = static_cast<TestController*>(Create("Controller.Other"));
    }
    std::int32_t LastMoveId() {
        Word moves = 0;
        K().GetStatus(STATUS_CHANGE_COUNT, nullptr, &moves, nullptr);
        return static_cast<std::int32_t>(moves);
    }
    void Poll() {
        std::int32_t more = 0, progress = 0;
        K().OnIdle(&more, &progress, 0, nullptr);
    }
    bool Pending() {
        std::int32_t busy = 0;
        K().GetStatus(STATUS_BUSY, &busy, nullptr, nullptr);
        return (busy & 2) != 0;
    }
    struct MoveStatus {
        HResult result = kOk;
        std::int32_t busy = -1, percent = -1;
        std::string why;
    };
    MoveStatus StatusOf(std::int32_t id) {
        MoveStatus m;
        const char* why = nullptr;
        m.result = K().GetMoveStatus(id, &m.busy, &m.percent, reinterpret_cast<Word>(&why));
        m.why = why ? why : "";
        return m;
    }
    TestController* stage = nullptr;
    TestController* other = nullptr;
};

// A click served while the poll reads a controller asks to wait for every move (the
// acquisition's start does): that wait could never end inside the read, so it is refused with
// its reason, and the poll it came from goes on with the list as it is now.
TEST_F(PendingMovesTest, AWaitAskedFromInsideAControllerCallIsRefusedAndThePollGoesOn) {
    struct Case {
        const char* what;
        std::function<HResult()> ask; // the nested call
    } cases[] = {
        {"a wait for every move", [&] { return K().MoveMotor(nullptr, 0, nullptr, MOVE_WAIT, 0); }},
        {"a waited move of another motor",
         [&] { return K().MoveMotor("Y", 10, nullptr, MOVE_KIND_VALUE | MOVE_WAIT, 0); }},
        {"three motors waited for together",
         [&] {
             return K().MoveMotors("Y", 10, nullptr, nullptr, 0, nullptr, nullptr, 0, nullptr,
                                   MOVE_KIND_VALUE | MOVE_WAIT, 0);
         }},
    };
    for (const Case& c : cases) {
        for (bool waited : {false, true}) {
            ui.messages.clear();
            stage->stops.clear();
            other->goCalls.clear();
            HResult nested = kOk;
            int calls = 0;
            stage->onRead = [&] {
                if (calls++ != 1) return; // the first read is the one that queues
                stage->Arrive();          // the move ends while the link waits
                nested = c.ask();
            };
            const HResult outer = K().MoveMotor(
                "X", 60, nullptr, MOVE_KIND_VALUE | MOVE_START_NOW | (waited ? MOVE_WAIT : 0), 0);
            if (!waited) Poll();
            stage->onRead = nullptr;
            EXPECT_EQ(outer, kOk) << c.what << " " << waited;
            EXPECT_LT(nested, 0) << c.what << " " << waited;
            EXPECT_EQ(ui.messages.size(), 1u) << c.what << " " << waited; // the refusal's reason
            EXPECT_TRUE(other->goCalls.empty()) << c.what << " " << waited;
            // The move the poll was reading ended as the controller said.
            EXPECT_FALSE(Pending()) << c.what << " " << waited;
            EXPECT_EQ(stage->stops, std::vector<std::int32_t>{0}) << c.what << " " << waited;
            EXPECT_EQ(stage->channels[0].step, 600) << c.what << " " << waited;
            stage->channels[0].step = 500;
        }
    }
    // Asked between two polls (from the wait's own message pump), a wait is served.
    PumpingUi pumping;
    HResult nested = kFail;
    int pumps = 0;
    pumping.pump = [&] {
        if (++pumps == 1) {
            stage->Arrive();
            nested = K().MoveMotor(nullptr, 0, nullptr, MOVE_WAIT, 0);
        }
    };
    K().SetUi(&pumping);
    EXPECT_EQ(kOk, K().MoveMotor("X", 70, nullptr, MOVE_KIND_VALUE | MOVE_WAIT, 0));
    K().SetUi(&ui);
    EXPECT_EQ(nested, kOk);
    EXPECT_EQ(stage->channels[0].step, 700);
    EXPECT_FALSE(Pending());
}

// Moves queued from inside a read (a click on a panel while the link waits) grow the list
// under the poll: each entry is found again after the call, and nothing of the list is read
// from where it stood before.
TEST_F(PendingMovesTest, MovesQueuedFromInsideAControllerCallAreKept) {
    ASSERT_EQ(kOk, K().MoveMotor("X", 60, nullptr, MOVE_KIND_VALUE | MOVE_START_NOW, 0));
    const std::int32_t first = LastMoveId();
    int calls = 0;
    std::vector<std::int32_t> queued;
    stage->onRead = [&] {
        if (calls++ != 0) return;
        for (int i = 0; i < 40; ++i) {
            EXPECT_EQ(kOk, K().MoveMotor("Y", i, nullptr, MOVE_NO_BACKLASH | MOVE_START_NOW, 0));
            queued.push_back(LastMoveId());
        }
    };
    stage->channels[0].step = 550;
    Poll();
    stage->onRead = nullptr;
    EXPECT_EQ(StatusOf(first).busy, 1);
    EXPECT_EQ(StatusOf(first).percent, 50);
    // The first of them started on the other controller; the rest wait behind it.
    ASSERT_EQ(other->goCalls.size(), 1u);
    stage->Arrive();
    Poll();
    EXPECT_EQ(StatusOf(first).busy, 0);
    EXPECT_EQ(StatusOf(first).result, kOk);
    ASSERT_FALSE(other->goCalls.empty());
    EXPECT_EQ(other->goCalls[0][0].second, 0);
    for (int i = 0; i < 40 && Pending(); ++i) {
        other->Arrive();
        Poll();
    }
    EXPECT_FALSE(Pending());
    EXPECT_EQ(other->goCalls.size(), 40u);
    EXPECT_EQ(StatusOf(queued.back()).result, kOk);
}

// A move the kernel cannot see end (its controller stopped answering: the status read fails),
// or that its controller refuses to start when the idle pass starts it, fails with its reason:
// the waited call answers the failure, and a queued move's id reads it (not "not busy"). The
// motor is not stopped half way as if it had arrived.
TEST_F(PendingMovesTest, AMoveThatCannotBeConfirmedFailsWithItsReason) {
    struct Case {
        const char* what;
        const char* motor;
        std::uint32_t flags;
        std::function<void()> fault;  // made when the controller starts the move
        std::function<void()> before; // made before the move is asked
        const char* reason;
    } cases[] = {
        {"a waited move whose controller falls silent",
         "X",
         MOVE_WAIT,
         [&] { stage->readFailure = kFail; },
         {},
         "cannot be confirmed"},
        {"a move started at once whose controller falls silent",
         "X",
         MOVE_START_NOW,
         [&] { stage->readFailure = kFail; },
         {},
         "cannot be confirmed"},
        {"a queued move whose controller falls silent",
         "X",
         0,
         [&] { stage->readFailure = kFail; },
         {},
         "cannot be confirmed"},
        {"a queued move the controller refuses to start",
         "X",
         0,
         {},
         [&] { stage->refuseGo = true; },
         "was refused"},
        {"a queued move whose channel state cannot be read before it starts",
         "Z",
         0,
         {},
         [&] { stage->readFailureAfter = stage->positionReads + 1; },
         "cannot be confirmed"},
    };
    K().SetRunLog(tree.Path("run.log"));
    for (const Case& c : cases) {
        stage->readFailure = kOk;
        stage->readFailureAfter = -1;
        stage->refuseGo = false;
        stage->stops.clear();
        stage->channels[0].step = 500;
        ui.messages.clear();
        ui.boxes.clear();
        stage->onGo = c.fault;
        if (c.before) c.before();
        const HResult asked =
            K().MoveMotor(c.motor, 60, nullptr, MOVE_KIND_VALUE | MOVE_NO_BACKLASH | c.flags, 0);
        const std::int32_t id = LastMoveId();
        if (c.flags & (MOVE_WAIT | MOVE_START_NOW)) {
            EXPECT_LT(asked, 0) << c.what;
            ASSERT_EQ(ui.boxes.size(), 1u) << c.what; // told where the move was asked
            EXPECT_NE(ui.boxes[0].text.find(c.reason), std::string::npos) << ui.boxes[0].text;
        } else {
            EXPECT_EQ(asked, kOk) << c.what; // queued: it fails later, in the idle pass
            for (int i = 0; i < 3; ++i)
                Poll();
            ASSERT_EQ(ui.messages.size(), 1u) << c.what; // told once, on the message bar and in the log
            EXPECT_NE(ui.messages[0].find(c.reason), std::string::npos) << ui.messages[0];
        }
        const MoveStatus s = StatusOf(id);
        EXPECT_LT(s.result, 0) << c.what;
        EXPECT_EQ(s.busy, 0) << c.what;
        EXPECT_NE(s.why.find(c.motor), std::string::npos) << c.what << ": " << s.why;
        EXPECT_NE(s.why.find(c.reason), std::string::npos) << c.what << ": " << s.why;
        EXPECT_TRUE(stage->stops.empty()) << c.what;
        EXPECT_FALSE(Pending()) << c.what;
        stage->onGo = nullptr;
        // The run's log keeps the reason too (its line break written as an escape).
        std::string why = s.why;
        while (!why.empty() && (why.back() == '\n' || why.back() == '\r'))
            why.pop_back();
        EXPECT_NE(tree.Read("run.log").find(why + "\\n"), std::string::npos) << c.what;
    }
    // A controller that keeps its positions itself answers its reads with a failure and the state
    // it keeps: that is an answer, and the move ends as it says.
    stage->readFailure = kFail;
    stage->keptState = true;
    stage->readFailureAfter = -1;
    stage->refuseGo = false;
    EXPECT_EQ(kOk, K().MoveMotor("X", 70, nullptr, MOVE_KIND_VALUE | MOVE_START_NOW, 0));
    stage->Arrive();
    Poll();
    EXPECT_EQ(StatusOf(LastMoveId()).result, kOk);
    EXPECT_FALSE(Pending());
    stage->keptState = false;
    // Readable again: the next move goes and ends as usual.
    stage->readFailure = kOk;
    stage->readFailureAfter = -1;
    stage->refuseGo = false;
    EXPECT_EQ(kOk, K().MoveMotor("X", 80, nullptr, MOVE_KIND_VALUE | MOVE_START_NOW, 0));
    stage->Arrive();
    Poll();
    const MoveStatus s = StatusOf(LastMoveId());
    EXPECT_EQ(s.result, kOk);
    EXPECT_EQ(s.busy, 0);
    EXPECT_EQ(s.percent, 100);
}

// The progress of a move id: 0 while queued, the share of the way while it runs (both entries
// of a backlash approach count), 100 once it has ended.
TEST_F(PendingMovesTest, TheMoveStatusReportsProgress) {
    stage->channels[0].backlash = 20;
    ASSERT_EQ(kOk, K().MoveMotor("X", 900, nullptr, MOVE_NO_BACKLASH, 0)); // keeps the channel
    ASSERT_EQ(kOk, K().MoveMotor("X", 40, nullptr, MOVE_KIND_VALUE, 0));   // 900 -> 380 -> 400
    const std::int32_t id = LastMoveId();
    EXPECT_EQ(StatusOf(id).percent, 0);
    EXPECT_EQ(StatusOf(id).busy, 1);
    Poll();
    stage->Arrive();
    Poll(); // the first move ends, the approach starts from 900
    ASSERT_EQ(stage->goCalls.size(), 2u);
    EXPECT_EQ(stage->goCalls[1][0].second, 380);
    stage->channels[0].step = 640; // half of the approach
    Poll();
    EXPECT_EQ(StatusOf(id).percent, 25);
    stage->Arrive();
    Poll();
    stage->channels[0].step = 390; // half of the last part
    Poll();
    EXPECT_EQ(StatusOf(id).percent, 75);
    stage->Arrive();
    Poll();
    EXPECT_EQ(StatusOf(id).percent, 100);
    EXPECT_EQ(StatusOf(id).busy, 0);
    // An id no move was given is no ended move: it reads a failure with its reason.
    for (const std::int32_t never : {0, -1, id + 1, INT32_MAX, INT32_MIN}) {
        const MoveStatus s = StatusOf(never);
        EXPECT_LT(s.result, 0) << never;
        EXPECT_EQ(s.busy, 0) << never;
        EXPECT_FALSE(s.why.empty()) << never;
    }
}

// A coupled spectrometer whose partner cannot take the position: the pair does not move by
// half, the move fails with the partner's reason and nothing of it stays queued.
TEST_F(PendingMovesTest, ACoupledMoveWhosePartnerCannotTakeThePositionFails) {
    Make<TestController>("Controller.Spectro",
                         [](TestController* c) { c->Add("Spectro").flags = CTRL_FLAG_COUPLED; });
    Make<TestController>("Controller.Premono", [](TestController* c) {
        c->Add("Premono").flags = CTRL_FLAG_COUPLED;
        c->refuseConversions = true;
    });
    auto* spectro = static_cast<TestController*>(Create("Controller.Spectro"));
    auto* premono = static_cast<TestController*>(Create("Controller.Premono"));
    for (std::uint32_t kind : {MOVE_KIND_VALUE, MOVE_KIND_STEP}) {
        ui.boxes.clear();
        EXPECT_LT(K().MoveMotor("Spectro", 50, nullptr, kind | MOVE_START_NOW, 0), 0) << kind;
        EXPECT_EQ(ui.boxes.size(), 1u) << kind;
        EXPECT_TRUE(spectro->goCalls.empty()) << kind;
        EXPECT_TRUE(premono->goCalls.empty()) << kind;
        EXPECT_FALSE(Pending()) << kind;
    }
    premono->refuseConversions = false;
    EXPECT_EQ(kOk, K().MoveMotor("Spectro", 50, nullptr, MOVE_KIND_STEP | MOVE_START_NOW, 0));
    EXPECT_EQ(spectro->goCalls.size(), 1u);
    EXPECT_EQ(premono->goCalls.size(), 1u);
}

// A controller destroyed by an event its own read serves (a window closed, an idle pass run
// inside the read) is released only once no call of the move path is on the stack: the read it
// serves returns into a live object, and a later pass releases it.
TEST_F(PendingMovesTest, AControllerIsNotReleasedWhileItsReadIsOnTheStack) {
    bool deleted = false;
    stage->deleted = &deleted;
    ASSERT_EQ(kOk, K().MoveMotor("X", 60, nullptr, MOVE_KIND_VALUE | MOVE_START_NOW, 0));
    bool aliveAfterNestedPass = false;
    int reads = 0;
    stage->onRead = [&] {
        if (reads++ != 0) return;
        EXPECT_EQ(kOk, K().DestroyObject(stage));
        Poll(); // the idle pass served inside the read
        aliveAfterNestedPass = !deleted;
    };
    Poll();
    EXPECT_TRUE(aliveAfterNestedPass);
    EXPECT_FALSE(deleted);
    for (int i = 0; i < 3 && !deleted; ++i)
        Poll();
    EXPECT_TRUE(deleted);
    EXPECT_FALSE(Pending());
    stage = nullptr;
}

// The re-entry rule holds per thread: while a script's move is inside its controller's call on
// the script's thread (the controller's box waits for the window thread), a wait the user asks on
// the window thread is not refused: it waits until the script's call has ended, then its move
// ends as usual.
TEST_F(PendingMovesTest, AWaitOnAnotherThreadThanABusyControllerCallIsServed) {
    std::mutex m;
    std::condition_variable cv;
    bool inCall = false, release = false, done = false;
    HResult scriptMove = kFail;
    other->onGo = [&] {
        std::unique_lock<std::mutex> lock(m);
        inCall = true;
        cv.notify_all();
        cv.wait(lock, [&] { return release; });
    };
    std::thread script([&] {
        scriptMove = K().MoveMotor("Y", 10, nullptr, MOVE_KIND_VALUE | MOVE_NO_BACKLASH | MOVE_START_NOW, 0);
        std::lock_guard<std::mutex> lock(m);
        done = true;
        cv.notify_all();
    });
    {
        std::unique_lock<std::mutex> lock(m);
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return inCall; }));
    }
    // The user's waited move on this thread; its pump lets the script's call end (the box was
    // answered) and waits for the script's kernel call to return before the wait goes on.
    PumpingUi pumping;
    pumping.pump = [&] {
        std::unique_lock<std::mutex> lock(m);
        release = true;
        cv.notify_all();
        cv.wait_for(lock, std::chrono::seconds(30), [&] { return done; });
        stage->Arrive();
        other->Arrive();
    };
    K().SetUi(&pumping);
    const HResult user = K().MoveMotor("X", 70, nullptr, MOVE_KIND_VALUE | MOVE_NO_BACKLASH | MOVE_WAIT, 0);
    K().SetUi(&ui);
    {
        // A wait refused at once never pumped: the script's call is let go here.
        std::lock_guard<std::mutex> lock(m);
        release = true;
        cv.notify_all();
    }
    script.join();
    other->onGo = nullptr;
    EXPECT_EQ(user, kOk);
    EXPECT_EQ(scriptMove, kOk);
    EXPECT_EQ(stage->channels[0].step, 700);
    EXPECT_TRUE(pumping.messages.empty()) << (pumping.messages.empty() ? "" : pumping.messages.front());
    for (int i = 0; i < 3 && Pending(); ++i)
        Poll();
    EXPECT_FALSE(Pending());
}

// The operator's stop (Escape: ControlProcess without a process). A stop the controller takes
// ends the move as "stopped", nothing told. A stop it refuses (its link serves a read, as the
// K7420 link does while it waits for its board) is sent again as soon as a pass runs outside the
// read, and the move reads that reason, told at once, never "stopped"; one that is refused again
// with no read under way is told in a box. The channel's next move waits for the owed stop.
TEST_F(PendingMovesTest, AStopTheControllerDoesNotTakeIsSentAgainAndTold) {
    struct Case {
        const char* what;
        bool inRead;  // asked from inside the poll's read of the controller
        bool refused; // the controller refuses the stop then
        bool keepsRefusing;
        const char* reason;
        std::size_t boxes; // told in a box: refused again with no read under way
    } cases[] = {
        {"a stop the controller takes", false, false, false, "was stopped", 0},
        {"a stop asked while the link serves a read", true, true, false, "could not be stopped", 0},
        {"a stop the controller refuses from a window", false, true, false, "could not be stopped", 1},
        {"a stop the controller keeps refusing", true, true, true, "could not be stopped", 1},
    };
    for (const Case& c : cases) {
        stage->channels[0] = TestController::Channel{};
        stage->channels[0].name = "X";
        stage->channels[0].step = 500;
        stage->stops.clear();
        stage->refuseStop = false;
        stage->refusedStops = 0;
        ui.messages.clear();
        ui.boxes.clear();
        ASSERT_EQ(kOk, K().MoveMotor("X", 90, nullptr, MOVE_KIND_VALUE | MOVE_START_NOW, 0)) << c.what;
        const std::int32_t id = LastMoveId();
        ASSERT_TRUE(stage->channels[0].moving) << c.what;
        auto escape = [&] {
            stage->refuseStop = c.refused;
            EXPECT_EQ(kOk, K().ControlProcess(nullptr, 0)) << c.what;
            stage->refuseStop = c.keepsRefusing;
        };
        if (c.inRead) {
            int reads = 0;
            stage->onRead = [&] {
                if (reads++ == 0) escape();
            };
            Poll();
            stage->onRead = nullptr;
        } else {
            escape();
        }
        // The move's id reads why it ended; the user was told at once of a refused stop.
        const MoveStatus st = StatusOf(id);
        EXPECT_LT(st.result, 0) << c.what;
        EXPECT_EQ(st.busy, 0) << c.what;
        EXPECT_NE(st.why.find(c.reason), std::string::npos) << c.what << ": " << st.why;
        if (c.refused) {
            EXPECT_GE(stage->refusedStops, 1) << c.what;
            ASSERT_FALSE(ui.messages.empty()) << c.what;
            EXPECT_NE(ui.messages[0].find("could not be stopped"), std::string::npos) << ui.messages[0];
        } else {
            EXPECT_TRUE(ui.messages.empty()) << c.what;
        }
        // A move of the same channel asked now waits for the owed stop.
        ASSERT_EQ(kOk, K().MoveMotor("X", 20, nullptr, MOVE_KIND_VALUE | MOVE_NO_BACKLASH, 0)) << c.what;
        const std::size_t goes = stage->goCalls.size();
        for (int i = 0; i < 3; ++i)
            Poll();
        if (c.keepsRefusing) {
            EXPECT_TRUE(stage->channels[0].moving) << c.what << ": the motor runs on";
            EXPECT_EQ(stage->goCalls.size(), goes) << c.what << ": a move went before the stop";
            ASSERT_EQ(ui.boxes.size(), c.boxes) << c.what; // told once, in a box
            EXPECT_NE(ui.boxes[0].text.find("The motor X could not be stopped"), std::string::npos)
                << ui.boxes[0].text;
            // Past its bound the stop is no longer owed: the channel moves again.
            stage->refuseStop = false;
            stage->channels[0].moving = false;
            clock.Advance(20000);
            stage->refuseStop = true;
            Poll();
            stage->refuseStop = false;
            Poll();
            EXPECT_EQ(stage->goCalls.size(), goes + 1) << c.what;
        } else {
            // The stop reached the controller once the read had ended, before the next move.
            EXPECT_EQ(stage->stops.empty() ? -1 : stage->stops[0], 0) << c.what;
            EXPECT_EQ(ui.boxes.size(), c.boxes) << c.what;
            ASSERT_EQ(stage->goCalls.size(), goes + 1) << c.what;
        }
        stage->refuseStop = false;
        stage->Arrive();
        for (int i = 0; i < 3 && Pending(); ++i)
            Poll();
        EXPECT_FALSE(Pending()) << c.what;
    }
}

// A wait for every pending move (MoveMotor without a motor, with the wait flag: the acquisition's
// start) fails when one of them cannot be confirmed, with that move's reason; the sound ones
// still end.
TEST_F(PendingMovesTest, AWaitForEveryMoveFailsWhenOneOfThemFails) {
    struct Case {
        const char* what;
        std::function<void()> fault;
        const char* reason;
    } cases[] = {
        {"a move whose controller falls silent", [&] { stage->readFailure = kFail; }, "cannot be confirmed"},
        {"a move its controller refuses to start", [&] { stage->refuseGo = true; }, "was refused"},
        {"every move sound", {}, nullptr},
    };
    for (const Case& c : cases) {
        stage->readFailure = kOk;
        stage->refuseGo = false;
        stage->channels[0].step = 500;
        other->channels[0].step = 0;
        ui.messages.clear();
        ui.boxes.clear();
        ASSERT_EQ(kOk, K().MoveMotor("Y", 30, nullptr, MOVE_KIND_VALUE | MOVE_NO_BACKLASH, 0));
        ASSERT_EQ(kOk, K().MoveMotor("X", 60, nullptr, MOVE_KIND_VALUE | MOVE_NO_BACKLASH, 0));
        if (c.fault) c.fault();
        int pumps = 0;
        PumpingUi pumping;
        pumping.pump = [&] {
            if (++pumps == 1) {
                other->Arrive();
                stage->Arrive();
            }
        };
        K().SetUi(&pumping);
        const HResult waited = K().MoveMotor(nullptr, 0, nullptr, MOVE_WAIT, 0);
        K().SetUi(&ui);
        EXPECT_FALSE(Pending()) << c.what;
        EXPECT_EQ(other->channels[0].step, 300) << c.what; // the sound move ended as it should
        if (!c.reason) {
            EXPECT_EQ(waited, kOk) << c.what;
            continue;
        }
        EXPECT_LT(waited, 0) << c.what;
        ASSERT_EQ(pumping.messages.size(), 1u) << c.what; // the failed move, told once
        EXPECT_NE(pumping.messages[0].find(c.reason), std::string::npos) << pumping.messages[0];
        EXPECT_NE(pumping.messages[0].find("X"), std::string::npos) << pumping.messages[0];
    }
}

// The caller of a move gets that move's id from the call: a move another caller starts meanwhile
// (the user's click served while the link waits) has its own, and it is the one the change count
// names afterwards.
TEST_F(PendingMovesTest, AMoveGivesItsCallerItsOwnIdWhateverStartsMeanwhile) {
    struct Case {
        const char* what;
        std::function<HResult(std::int32_t*)> move;
    } cases[] = {
        {"one motor",
         [&](std::int32_t* id) {
             return K().MoveMotor("X", 60, nullptr, MOVE_KIND_VALUE | MOVE_START_NOW,
                                  reinterpret_cast<Word>(id));
         }},
        {"motors together",
         [&](std::int32_t* id) {
             return K().MoveMotors("X", 60, nullptr, nullptr, 0, nullptr, nullptr, 0, nullptr,
                                   MOVE_KIND_VALUE | MOVE_START_NOW, reinterpret_cast<Word>(id));
         }},
    };
    for (const Case& c : cases) {
        stage->channels[0].step = 500;
        other->refuseGo = true; // the other move fails: its id reads a failure, this one's does not
        std::int32_t meanwhile = -1;
        stage->onRead = [&] {
            if (meanwhile >= 0) return;
            meanwhile = 0;
            EXPECT_EQ(kOk,
                      K().MoveMotor("Y", 10, nullptr, MOVE_KIND_VALUE, reinterpret_cast<Word>(&meanwhile)));
        };
        std::int32_t id = -1;
        const HResult r = c.move(&id);
        stage->onRead = nullptr;
        EXPECT_EQ(r, kOk) << c.what;
        ASSERT_GT(meanwhile, 0) << c.what;
        EXPECT_GT(id, 0) << c.what;
        EXPECT_NE(id, meanwhile) << c.what;
        EXPECT_EQ(LastMoveId(), meanwhile) << c.what;
        Poll(); // the other move's start is refused by now
        // The id answers for X, on its way; the other one for Y, refused.
        EXPECT_EQ(StatusOf(id).result, kOk) << c.what;
        EXPECT_EQ(StatusOf(id).busy, 1) << c.what;
        EXPECT_LT(StatusOf(meanwhile).result, 0) << c.what;
        // A refused move answers 0, never another move's id.
        std::int32_t refused = -1;
        EXPECT_LT(
            K().MoveMotor("X", std::nan(""), nullptr, MOVE_KIND_VALUE, reinterpret_cast<Word>(&refused)), 0);
        EXPECT_EQ(refused, 0) << c.what;
        other->refuseGo = false;
        stage->Arrive();
        ASSERT_EQ(kOk, K().ControlProcess(nullptr, 0));
        ui.messages.clear();
    }
}

// A move a controller queues from inside its Go (a grating change that moves the spectrograph to
// keep its wavelength) is a part of the move being started: a wait for that move fails when the
// part's start is refused, and ends when the part ends.
TEST_F(PendingMovesTest, AMoveAControllerQueuesWhileItStartsOneIsAPartOfIt) {
    // Y's controller queues a move of X from inside the Go that starts Y.
    auto queueThePart = [&](bool refused) {
        stage->refuseGo = refused;
        stage->channels[0].step = 500;
        other->channels[0].step = 0;
        other->onGo = [&] {
            other->onGo = {};
            EXPECT_EQ(kOk, K().MoveMotor("X", 60, nullptr, MOVE_KIND_VALUE | MOVE_NO_BACKLASH, 0));
        };
    };
    for (const bool refused : {true, false}) {
        SCOPED_TRACE(refused ? "the part refused" : "the part sound");
        queueThePart(refused);
        PumpingUi pumping;
        pumping.pump = [&] {
            other->Arrive();
            stage->Arrive();
        };
        K().SetUi(&pumping);
        const HResult waited =
            K().MoveMotor("Y", 30, nullptr, MOVE_KIND_VALUE | MOVE_NO_BACKLASH | MOVE_WAIT, 0);
        K().SetUi(&ui);
        EXPECT_FALSE(Pending());
        if (refused) {
            EXPECT_LT(waited, 0);
        } else {
            EXPECT_EQ(waited, kOk);
            EXPECT_EQ(stage->channels[0].step, 600);
        }
    }
    // Started, not waited for: the move reads busy while its part runs, and ended once it ends.
    queueThePart(false);
    ASSERT_EQ(kOk, K().MoveMotor("Y", 30, nullptr, MOVE_KIND_VALUE | MOVE_NO_BACKLASH | MOVE_START_NOW, 0));
    Word counter = 0;
    K().GetStatus(STATUS_CHANGE_COUNT, nullptr, &counter, nullptr);
    const auto part = static_cast<std::int32_t>(counter), whole = part - 1;
    other->Arrive();
    K().MoveMotor(nullptr, 0, nullptr, MOVE_START_NOW, 0); // the whole's own channel ends, the part starts
    EXPECT_EQ(StatusOf(whole).busy, 1);
    stage->Arrive();
    K().MoveMotor(nullptr, 0, nullptr, MOVE_START_NOW, 0);
    const MoveStatus ended = StatusOf(whole);
    EXPECT_EQ(ended.result, kOk);
    EXPECT_EQ(ended.busy, 0);
    EXPECT_FALSE(Pending());
}

} // namespace
} // namespace qor::test
