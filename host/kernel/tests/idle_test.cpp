// The idle pass: its order, the 400 ms process slices on the injectable clock, the grace
// passes, commander idle hooks, the kernel lock window and process control.

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "kernel_fixture.h"
#include "qor/os/sync.h"
#include "test_area.h"
#include "test_controller.h"

namespace qor::test {
namespace {

// Steps take 50 ms of (virtual) time each and always want another step.
class SlowProcess : public sdk::ProcessBase {
public:
    // Counts calls, including one that throws, since it goes up before the check of throws.
    int steps = 0;
    bool refuse = false;
    bool stopped = false;
    bool throws = false;
    std::int32_t progress = 10;
    // Reports through the out parameters that it wants to be called again at once. When throws is
    // set it leaves before writing any of them and before any time passes.
    HResult Step(Word, std::int32_t* p, std::int32_t* again, Word, std::int32_t* wait) override {
        ++steps;
        if (throws) throw std::runtime_error("step failed");
        // Advances the injectable clock, not real time, so the number of steps that fit into a
        // slice is exact.
        os::CurrentClock().Sleep(50);
        *p = progress;
        *again = 1;
        *wait = 300;
        return kOk;
    }
    // Flag 1 tells the kernel that this process does not allow a stop; ControlProcess must then
    // leave it running without calling Stop().
    HResult GetState(std::uint32_t* flags) override {
        *flags = refuse ? 1 : 0;
        return kOk;
    }
    HResult Stop() override {
        stopped = true;
        return kOk;
    }
};

class HookCommander : public sdk::CommanderBase {
public:
    std::int32_t answer = 0;
    int calls = 0;
    HResult OnUpdateCommand(std::int32_t command, ICmdUi* ui, std::int32_t* state) override {
        // The idle hook arrives as command -1 without a ui object. Other updates are neither
        // counted nor answered, so calls holds idle calls only.
        if (command == -1 && !ui) {
            ++calls;
            *state = answer;
        }
        return kOk;
    }
};

// Records the order in which one idle pass reaches its parts.
std::vector<std::string>& Log() {
    // One log shared by all the Logged types and kept for the life of the program, so a test must
    // clear it before the pass it wants to look at.
    static std::vector<std::string> log;
    return log;
}
struct LoggedArea : TestArea {
    HResult AddData(IQorObject* o, const char* type) override {
        Log().push_back("show");
        return TestArea::AddData(o, type);
    }
};
struct LoggedThing : TestObject {
    // Empty until the test sets it, which it can do only after Create() has returned the object.
    std::string tag;
    HResult Update(const char* name, void* value, void* hint) override {
        Log().push_back(tag);
        return TestObject::Update(name, value, hint);
    }
    // Logs the actual destruction, not the request for it, so the entry shows when the kernel lets
    // go of the object.
    ~LoggedThing() override { Log().push_back("release"); }
};
struct LoggedProcess : sdk::ProcessBase {
    HResult Step(Word, std::int32_t*, std::int32_t*, Word, std::int32_t*) override {
        Log().push_back("step");
        return kOk;
    }
};
struct LoggedCommander : sdk::CommanderBase {
    HResult OnUpdateCommand(std::int32_t command, ICmdUi*, std::int32_t*) override {
        if (command == -1) Log().push_back("hook");
        return kOk;
    }
};
struct LoggedController : TestController {
    HResult GetStep(const std::int32_t* list, double* steps, std::uint32_t* statuses, std::int32_t count,
                    double* backlash, std::uint32_t* flags) override {
        Log().push_back("poll");
        return TestController::GetStep(list, steps, statuses, count, backlash, flags);
    }
};
struct LoggedUi : ScriptedUi {
    void SetMessageText(const char* text) override {
        Log().push_back("status");
        ScriptedUi::SetMessageText(text);
    }
};

class IdleTest : public KernelTest {
protected:
    void SetUp() override {
        Make<SlowProcess>("Process.Slow");
        Make<HookCommander>("Commander.Hook");
        Start();
    }
    // Runs one idle pass and returns whether the kernel asks for another. The answer starts at 0,
    // so true means that OnIdle set it.
    bool Pass(std::int32_t* progress = nullptr, std::int32_t* wait = nullptr) {
        std::int32_t more = 0;
        K().OnIdle(&more, progress, 0, wait);
        return more != 0;
    }
};

// The work is queued in a different order from the expected one: the status text, for instance, is
// set before the update and the notification but must come out last. The log therefore shows the
// order of the pass, not that of the calls.
TEST_F(IdleTest, OnePassInItsOrder) {
    LoggedUi logged;
    K().SetUi(&logged);
    Make<LoggedArea>("Area.Log");
    Make<LoggedThing>("Thing.Log");
    Make<LoggedProcess>("Process.Log");
    Make<LoggedCommander>("Commander.Log");
    // The controller needs a motor, and the motor a running move, for the pass to have something
    // to poll.
    Make<LoggedController>("Controller.Log", [](LoggedController* c) { c->Add("M"); });
    IQorObject* area = Create("Area.Log");
    K().AddView(nullptr, area);
    auto* shown = static_cast<LoggedThing*>(Create("Thing.Log", "Shown"));
    auto* gone = static_cast<LoggedThing*>(Create("Thing.Log", "Gone"));
    auto* updated = static_cast<LoggedThing*>(Create("Thing.Log", "Updated"));
    auto* partner = static_cast<LoggedThing*>(Create("Thing.Log", "Partner"));
    auto* notified = static_cast<LoggedThing*>(Create("Thing.Log", "Notified"));
    // Each tag is what the object's Update() logs. "shown", "gone" and "notified" are absent from
    // the expected list, so an Update() of one of those objects would fail the test.
    shown->tag = "shown", gone->tag = "gone", updated->tag = "update", partner->tag = "notify";
    notified->tag = "notified";
    double a = 1, b = 2;
    // Both objects register the same shared name, which makes partner the one to be told when
    // notified reports a change. Partner is expected twice, notified itself not at all.
    K().RegisterParam(partner, "Shared", &a, PARAM_DOUBLE | PARAM_SHARED | PARAM_NO_INI, 1);
    K().RegisterParam(notified, "Shared", &b, PARAM_DOUBLE | PARAM_SHARED | PARAM_NO_INI, 1);
    Create("Process.Log");
    Create("Commander.Log");
    Create("Controller.Log");
    K().MoveMotor("M", 10, nullptr, MOVE_START_NOW, 0);
    // While the kernel is locked, showing and destroying are only queued. Without this they would
    // not be left for the pass to do.
    K().SetStatus(STATUS_STATE, STATE_LOCKED, 0, 0);
    K().ShowObject(shown);
    K().DestroyObject(gone);
    K().SetStatusText(0, "pending", 0, 0);
    K().SetStatus(STATUS_STATE, 0, 0, 0);
    K().UpdateObject(updated, 1, nullptr);
    K().NotifyParamsChanged(notified, 0, 2);
    // Drops whatever the set-up above has logged, so that only the single pass below is compared.
    Log().clear();
    Pass();
    EXPECT_EQ(Log(), (std::vector<std::string>{"show", "notify", "notify", "update", "release", "step",
                                               "poll", "hook", "status"}));
    // The logged ui is a local of this test, and the kernel lives on in the fixture; the fixture's
    // own ui has to be back before the local goes.
    K().SetUi(&ui);
}

TEST_F(IdleTest, ProcessSlicesOf400MsOnTheClock) {
    auto* p = static_cast<SlowProcess*>(Create("Process.Slow"));
    std::int32_t progress = 0, wait = 0;
    EXPECT_TRUE(Pass(&progress, &wait));
    EXPECT_EQ(p->steps, 8); // 8 x 50 ms fill the slice
    EXPECT_EQ(progress, 10);
    EXPECT_EQ(wait, 300);
    // With input waiting, one step per pass.
    ui.inputPending = true;
    Pass();
    // 8 steps from the first pass plus 1: waiting input ends the slice after a single step,
    // although the process asks for more and the clock has used only 50 ms.
    EXPECT_EQ(p->steps, 9);
    ui.inputPending = false;
    std::int32_t busy = 0;
    K().GetStatus(STATUS_BUSY, &busy, nullptr, nullptr);
    EXPECT_EQ(busy & 1, 1);
}

// A process whose first step stops itself and waits for a move of "W".
class WaitingProcess : public sdk::ProcessBase {
public:
    HostKernel* kernel = nullptr;
    // Points to a flag of the test that the destructor clears. The test can so learn of the
    // release without touching the object.
    bool* alive = nullptr;
    bool stopSelf = false;
    int steps = 0, nested = 0, depth = 0;
    ~WaitingProcess() override {
        if (alive) *alive = false;
    }
    HResult Step(Word, std::int32_t*, std::int32_t* again, Word, std::int32_t*) override {
        ++steps;
        // A depth above 0 means that Step() was entered again while an earlier call is still
        // waiting below it on the same stack.
        if (depth > 0) ++nested;
        ++depth;
        if (steps == 1) {
            // The stop comes before the wait, so the passes run from the pump already meet a
            // stopped process that is still inside its step.
            if (stopSelf) kernel->ControlProcess(this, 0);
            kernel->MoveMotor("W", 20, nullptr, MOVE_WAIT, 0);
        }
        // Uses the object after the wait, which is valid only if no nested pass has released it.
        --depth;
        *again = 0;
        return kOk;
    }
};

TEST_F(IdleTest, NoProcessIsSteppedOrReleasedInsideItsOwnStep) {
    // A waited move pumps the thread's messages, and the message loop's idle timer runs a pass
    // from that pump. That pass steps the other processes, but not the one whose step waits, and
    // it does not release that one when it stopped itself: both wait until its step is over.
    Make<TestController>("Controller.Wait", [](TestController* c) { c->Add("W"); });
    Make<WaitingProcess>("Process.Waiting");
    auto* stage = static_cast<TestController*>(Create("Controller.Wait"));
    auto* slow = static_cast<SlowProcess*>(Create("Process.Slow"));
    for (const bool stopSelf : {false, true}) {
        SCOPED_TRACE(stopSelf ? "stopped in its step" : "running");
        auto* waiting = static_cast<WaitingProcess*>(Create("Process.Waiting"));
        bool alive = true;
        waiting->alive = &alive;
        waiting->kernel = &K();
        waiting->stopSelf = stopSelf;
        struct Pumping : ScriptedUi {
            HostKernel* kernel = nullptr;
            TestController* stage = nullptr;
            SlowProcess* slow = nullptr;
            bool* alive = nullptr;
            int pumps = 0;
            bool othersStepped = false, aliveInside = true;
            // Stands in for the message loop's idle timer: each pump runs a nested pass while the
            // outer one is still inside the waiting step. The third pump lets the motor arrive,
            // which ends the wait. Both results are sticky: one step of the slow process is enough
            // for othersStepped, one missing object is enough to spoil aliveInside.
            void PumpMessages() override {
                const int before = slow->steps;
                std::int32_t more = 0;
                kernel->OnIdle(&more, nullptr, 0, nullptr);
                othersStepped = othersStepped || slow->steps > before;
                aliveInside = aliveInside && *alive;
                if (++pumps == 3) stage->Arrive();
            }
        } pumping;
        pumping.kernel = &K();
        pumping.stage = stage;
        pumping.slow = slow;
        pumping.alive = &alive;
        K().SetUi(&pumping);
        Pass();
        K().SetUi(&ui);
        // Shows that the wait really pumped. Without any pump aliveInside would keep its initial
        // true and prove nothing.
        EXPECT_GE(pumping.pumps, 3);
        EXPECT_TRUE(pumping.othersStepped);
        EXPECT_TRUE(pumping.aliveInside);
        // Has to stop the test here, because the next lines read the process object.
        ASSERT_TRUE(alive);
        EXPECT_EQ(waiting->nested, 0);
        if (stopSelf) {
            Pass(); // now it goes
            EXPECT_FALSE(alive);
        } else {
            // The flag belongs to this round of the loop, so the process is detached from it
            // before it is stopped and released.
            waiting->alive = nullptr;
            K().ControlProcess(waiting, 0);
            Pass();
        }
    }
}

TEST_F(IdleTest, TwoGracePassesAfterTheLastProcess) {
    auto* p = static_cast<SlowProcess*>(Create("Process.Slow"));
    Pass();
    // Stop() is called at once, but the release is left to the next pass. That makes three passes
    // that ask for another, one for the release and two of grace, and the fourth is the first to
    // report no more work.
    K().ControlProcess(p, 0);
    EXPECT_TRUE(p->stopped);
    EXPECT_TRUE(Pass()); // releases the process
    EXPECT_TRUE(Pass()); // grace 1
    EXPECT_TRUE(Pass()); // grace 2
    EXPECT_FALSE(Pass());
}

TEST_F(IdleTest, ControlProcessStopsOnlyThoseThatAllowIt) {
    auto* a = static_cast<SlowProcess*>(Create("Process.Slow"));
    auto* b = static_cast<SlowProcess*>(Create("Process.Slow"));
    b->refuse = true;
    // Without a given process the call goes to the processes in general. The value 1 raises bit 4
    // of the busy status, and the 0 further down clears it together with STATE_STOP.
    K().ControlProcess(nullptr, 1);
    std::int32_t busy = 0;
    K().GetStatus(STATUS_BUSY, &busy, nullptr, nullptr);
    EXPECT_EQ(busy & 4, 4);
    K().SetStatus(STATUS_STATE, STATE_STOP, 0, 0);
    EXPECT_EQ(ui.stopEnabled, 1);
    K().ControlProcess(nullptr, 0);
    K().GetStatus(STATUS_BUSY, &busy, nullptr, nullptr);
    EXPECT_EQ(busy & (4 | STATE_STOP), 0);
    // Read before the next pass, which releases this process.
    EXPECT_TRUE(a->stopped);
    EXPECT_FALSE(b->stopped);
    const int before = b->steps;
    Pass();
    EXPECT_GT(b->steps, before);
    EXPECT_EQ(K().ObjectFlagsOf(a), 0u); // released
}

TEST_F(IdleTest, CommanderHooks) {
    auto* c = static_cast<HookCommander*>(Create("Commander.Hook"));
    // These use up the passes that would ask for more on their own; after them a true result can
    // only come from the hook's answer.
    Pass();
    Pass(); // the grace passes of start-up
    c->answer = IDLE_SLEEP;
    // A host loop that can put the next pass off is asked to; the thread does not sleep.
    ui.loopDelays = true;
    // The clock only counts up, so each check compares the difference from a reading taken just
    // before the pass.
    auto slept = clock.SleptMilliseconds();
    EXPECT_TRUE(Pass());
    EXPECT_EQ(clock.SleptMilliseconds() - slept, 0u);
    EXPECT_EQ(ui.delays, std::vector<std::uint32_t>{200u});
    // One that cannot: the kernel sleeps 200 ms itself and asks for one more pass.
    ui.loopDelays = false;
    slept = clock.SleptMilliseconds();
    EXPECT_TRUE(Pass());
    EXPECT_EQ(clock.SleptMilliseconds() - slept, 200u);
    // Input waiting: neither.
    ui.delays.clear();
    ui.inputPending = true;
    slept = clock.SleptMilliseconds();
    Pass();
    EXPECT_EQ(clock.SleptMilliseconds() - slept, 0u);
    EXPECT_TRUE(ui.delays.empty());
    ui.inputPending = false;
    c->answer = IDLE_KEEP;
    EXPECT_TRUE(Pass());
    // The same idle kernel with a neutral answer asks for nothing, which confirms that IDLE_KEEP
    // alone caused the true above.
    c->answer = 0;
    EXPECT_FALSE(Pass());
    // "Call again now" repeats within one slice, and stops when input arrives.
    c->answer = IDLE_AGAIN_NOW;
    c->calls = 0;
    ui.inputPending = true;
    Pass();
    EXPECT_EQ(c->calls, 1);
}

TEST_F(IdleTest, AnExceptionShowsTheObjectName) {
    auto* p = static_cast<SlowProcess*>(Create("Process.Slow"));
    p->throws = true;
    // The exception must not leave the pass: the kernel catches it and shows one box with the name
    // of the failing object, not the text of the exception.
    Pass();
    ASSERT_EQ(ui.boxes.size(), 1u);
    EXPECT_EQ(ui.boxes[0].text, "Process.Slow");
    EXPECT_EQ(ui.boxes[0].title, "Error");
}

TEST_F(IdleTest, AWorkerGetsTheLockInTheWindow) {
    Make<TestObject>("Thing.Plain");
    IQorObject* o = Create("Thing.Plain");
    K().SetStatus(STATUS_STATE, STATE_LOCKED, 0, 0);
    K().SetStatus(STATUS_STATE, STATE_LOCKED, 0, 0); // entered once
    Word cell = 0;
    // The kernel hands out the address of its lock as a plain word, which a worker turns back into
    // the critical section.
    K().GetStatus(STATUS_CRITICAL_SECTION, nullptr, &cell, nullptr);
    auto* lock = reinterpret_cast<os::CriticalSection*>(cell);
    ASSERT_EQ(lock, &K().Lock());
    EXPECT_TRUE(lock->IsOwnedByCurrentThread());
    EXPECT_EQ(lock->RecursionCount(), 1u);
    std::atomic<int> passes{0};
    std::atomic<bool> waiting{false}, done{false};
    // Starts at -1, so the check for 0 at the end also fails if the worker never got as far as
    // measuring.
    std::atomic<int> passesWhileHeld{-1};
    std::uint32_t value = 17;
    std::thread worker([&] {
        waiting = true;
        lock->Enter();
        const int seen = passes.load();
        // The main thread cannot finish its pass while the worker holds the lock.
        K().RegisterParam(o, "FromWorker", &value, PARAM_UINT32 | PARAM_NO_INI, 1);
        K().DestroyObject(o); // only queued: the kernel is locked
        // Real time, unlike the virtual clock: it gives the main thread a chance to finish a pass
        // if the lock did not hold it back.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        passesWhileHeld = passes.load() - seen;
        done = true; // before leaving: the main thread is still inside the pass
        lock->Leave();
    });
    while (!waiting)
        std::this_thread::yield();
    for (int i = 0; i < 2000 && !done; ++i) {
        Pass();
        // Counted after the pass has returned, so an unchanged count means that no pass was
        // completed while the worker held the lock.
        ++passes;
    }
    worker.join();
    EXPECT_TRUE(done);
    EXPECT_EQ(passesWhileHeld, 0);
    std::uint32_t* p = nullptr;
    EXPECT_EQ(kOk, K().GetParam(o, "FromWorker", &p, PARAM_UINT32, nullptr, nullptr, 0));
    // The worker's destroy is still waiting at this point: the loop ended with the pass in which
    // the worker had its turn.
    EXPECT_EQ(K().ObjectFlagsOf(o) & OBJ_RELEASED, 0u);
    Pass(); // the queued destroy runs in the pass
    EXPECT_EQ(K().ObjectFlagsOf(o), 0u);
    // One unlock is enough although the state was set twice, because the second setting did not
    // enter the lock again.
    K().SetStatus(STATUS_STATE, 0, 0, 0);
    EXPECT_FALSE(lock->IsOwnedByCurrentThread());
}

} // namespace
} // namespace qor::test
