#include "qor/os/timer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "runtime_test_util.h"

namespace qor::os {
namespace {

using testing::Eventually;
using testing::ManualTime;

// Number of WM_TIMER messages for (target, id) taken out of the calling thread's queue.
int TakePendingTimers(HWND target, uintptr_t id) {
    int n = 0;
    MSG m;
    while (PeekMessage(m, nullptr, WM_TIMER, WM_TIMER, PM_REMOVE))
        if (m.hwnd == target && m.wParam == id) ++n;
    return n;
}

// Advances the clock and returns once the timer thread has handled everything due by then: a
// callback timer due at the same moment runs after the window timers of that pass have posted.
void Step(ManualClock& clock, uint32_t ms) {
    std::atomic<bool> hit{false};
    CallbackTimer barrier;
    barrier.Start(ms, false, [&] { hit = true; });
    clock.Advance(ms);
    ASSERT_TRUE(Eventually([&] { return hit.load(); }));
}

TEST(Timer, WindowTimerPostsOnTheClockAndCoalesces) {
    ManualTime t;
    int ticks = 0;
    MessageTarget window([&](MSG& m) -> LRESULT {
        if (m.message == WM_TIMER && m.wParam == 1) ++ticks;
        return 0;
    });
    ASSERT_EQ(SetTimer(window.Handle(), 1, 100), 1u);
    Step(t.clock, 99);
    MSG m;
    EXPECT_FALSE(PeekMessage(m, nullptr, WM_TIMER, WM_TIMER, PM_NOREMOVE));
    t.clock.Advance(1);
    ASSERT_EQ(GetMessage(m, nullptr, 0, 0), 1); // posted by the timer thread
    EXPECT_EQ(m.message, WM_TIMER);
    EXPECT_EQ(m.hwnd, window.Handle());
    DispatchMessage(m);
    EXPECT_EQ(ticks, 1);
    // Ten periods pass without a pump: one WM_TIMER waits, not ten.
    for (int i = 0; i < 10; ++i)
        Step(t.clock, 100);
    EXPECT_EQ(TakePendingTimers(window.Handle(), 1), 1);
    EXPECT_TRUE(KillTimer(window.Handle(), 1));
    EXPECT_FALSE(KillTimer(window.Handle(), 1));
}

TEST(Timer, KillTimerDropsThePendingMessageAndStopsTheTimer) {
    ManualTime t;
    MessageTarget window([](MSG&) -> LRESULT { return 0; });
    SetTimer(window.Handle(), 7, 50);
    Step(t.clock, 50);
    MSG m;
    ASSERT_TRUE(PeekMessage(m, window.Handle(), WM_TIMER, WM_TIMER, PM_NOREMOVE));
    EXPECT_TRUE(KillTimer(window.Handle(), 7));
    EXPECT_FALSE(HasPendingMessages());
    Step(t.clock, 500);
    EXPECT_FALSE(HasPendingMessages());
}

TEST(Timer, SetTimerAgainRestartsThePeriod) {
    ManualTime t;
    MessageTarget window([](MSG&) -> LRESULT { return 0; });
    SetTimer(window.Handle(), 2, 100);
    Step(t.clock, 60);
    SetTimer(window.Handle(), 2, 100); // due 100 ms from now, not 40
    Step(t.clock, 60);
    EXPECT_FALSE(HasPendingMessages());
    Step(t.clock, 40);
    EXPECT_EQ(TakePendingTimers(window.Handle(), 2), 1);
    KillTimer(window.Handle(), 2);
}

TEST(Timer, ThreadTimerGetsAnIdAndPostsThreadMessages) {
    ManualTime t;
    const uintptr_t id = SetTimer(nullptr, 0, 30);
    EXPECT_NE(id, 0u);
    t.clock.Advance(30);
    MSG m;
    ASSERT_EQ(GetMessage(m, nullptr, 0, 0), 1);
    EXPECT_EQ(m.message, WM_TIMER);
    EXPECT_EQ(m.hwnd, nullptr);
    EXPECT_EQ(m.wParam, id);
    EXPECT_TRUE(KillTimer(nullptr, id));
}

TEST(Timer, UnknownTargetAndDestroyedTarget) {
    ManualTime t;
    EXPECT_EQ(SetTimer(reinterpret_cast<HWND>(uintptr_t(3)), 1, 10), 0u);
    HWND gone;
    {
        MessageTarget window([](MSG&) -> LRESULT { return 0; });
        gone = window.Handle();
        SetTimer(gone, 1, 10);
    }
    EXPECT_FALSE(KillTimer(gone, 1)); // destroying the target killed it
    Step(t.clock, 100);
    EXPECT_FALSE(HasPendingMessages());
}

TEST(Timer, CallbackTimerOneShotAndPeriodic) {
    ManualTime t;
    CallbackTimer once, periodic;
    std::atomic<int> onceCalls{0}, periodicCalls{0};
    once.Start(5000, false, [&] { ++onceCalls; });
    periodic.Start(1000, true, [&] { ++periodicCalls; });
    EXPECT_TRUE(once.Active());
    t.clock.Advance(1000);
    ASSERT_TRUE(Eventually([&] { return periodicCalls.load() == 1; }));
    EXPECT_EQ(onceCalls.load(), 0);
    for (int i = 2; i <= 5; ++i) {
        t.clock.Advance(1000);
        ASSERT_TRUE(Eventually([&] { return periodicCalls.load() == i; }));
    }
    ASSERT_TRUE(Eventually([&] { return onceCalls.load() == 1; }));
    EXPECT_TRUE(Eventually([&] { return !once.Active(); }));
    periodic.Stop();
    EXPECT_FALSE(periodic.Active());
    const int stoppedAt = periodicCalls.load();
    t.clock.Advance(10000);
    once.Start(10, false, [&] { ++onceCalls; }); // re-arm after it fired
    t.clock.Advance(10);
    ASSERT_TRUE(Eventually([&] { return onceCalls.load() == 2; }));
    EXPECT_EQ(periodicCalls.load(), stoppedAt);
    EXPECT_EQ(periodic.Calls(), uint64_t(stoppedAt));
}

TEST(Timer, StopWaitsForACallInProgress) {
    ManualTime t;
    CallbackTimer timer;
    Event inside(true, false), release(true, false);
    std::atomic<bool> finished{false};
    timer.Start(10, false, [&] {
        inside.Set();
        release.Wait(INFINITE);
        finished = true;
    });
    t.clock.Advance(10);
    ASSERT_EQ(inside.Wait(INFINITE), WAIT_OBJECT_0);
    std::thread releaser([&] { release.Set(); });
    timer.Stop(); // returns only after the callback has returned
    EXPECT_TRUE(finished.load());
    releaser.join();
}

// Whether the timers' service thread (named "qor timers") sleeps.
bool TimerThreadSleeps() {
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        if (name != "qor timers") continue;
        std::ifstream stat(task.path() / "stat");
        std::string line;
        std::getline(stat, line);
        const auto close = line.rfind(')');
        return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'S';
    }
    return false;
}

TEST(Timer, TimerThreadNeitherCountsAsWaiterNorMovesTheManualClock) {
    ManualTime t;
    t.clock.SetAutoAdvanceWaits(true); // for the test's own waits only
    std::atomic<int> calls{0};
    CallbackTimer periodic;
    periodic.Start(100, true, [&] { ++calls; });
    const uint64_t start = MonotonicMilliseconds();
    // Looked at once the timer thread sleeps in its wait for the callback's due time (its state in
    // /proc), not after a guess of real time.
    EXPECT_TRUE(Eventually([] { return TimerThreadSleeps(); })) << "the timer thread never went to sleep";
    EXPECT_EQ(MonotonicMilliseconds(), start);
    EXPECT_EQ(t.clock.Waiters(), 0u);
    EXPECT_EQ(calls.load(), 0);
    t.clock.Advance(100);
    EXPECT_TRUE(Eventually([&] { return calls.load() == 1; }));
}

} // namespace
} // namespace qor::os
