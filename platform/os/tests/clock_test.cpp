#include "qor/os/clock.h"

#include <gtest/gtest.h>

#include <thread>

#include "qor/os/sync.h"
#include "runtime_test_util.h"

namespace qor::os {
namespace {

using testing::ManualTime;

struct TickCase {
    Tick a;
    Tick b;
    int32_t diff;
    bool before;
};

TEST(Tick, ComparisonsHoldAcrossTheWrap) {
    const TickCase cases[] = {
        {100, 50, 50, false},
        {50, 100, -50, true},
        {7, 7, 0, false},
        {5, 0xFFFFFFF0u, 21, false}, // a just after the wrap, b just before
        {0xFFFFFFF0u, 5, -21, true},
        {0x7FFFFFFFu, 0, 0x7FFFFFFF, false},
        {0, 0xFFFFFFFFu, 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.a << " vs " << c.b);
        EXPECT_EQ(TickDiff(c.a, c.b), c.diff);
        EXPECT_EQ(TickBefore(c.a, c.b), c.before);
        EXPECT_EQ(TickReached(c.a, c.b), !c.before);
        EXPECT_EQ(TickElapsed(c.b, c.a), uint32_t(c.diff));
    }
}

TEST(ManualClock, TickWrapsAndDeadlinesFollowVirtualTime) {
    ManualTime t(0xFFFFFF00ull);
    const Tick start = GetTickCount();
    EXPECT_EQ(start, 0xFFFFFF00u);
    const Tick deadline = start + 1000; // wraps
    Deadline d(1000);
    EXPECT_FALSE(d.Expired());
    EXPECT_EQ(d.Remaining(), 1000u);
    Sleep(400);
    EXPECT_FALSE(TickReached(GetTickCount(), deadline));
    EXPECT_EQ(d.Remaining(), 600u);
    Sleep(600);
    EXPECT_TRUE(TickReached(GetTickCount(), deadline));
    EXPECT_TRUE(d.Expired());
    EXPECT_EQ(TickElapsed(start, GetTickCount()), 1000u);
    EXPECT_EQ(MonotonicMilliseconds(), 0xFFFFFF00ull + 1000);
    EXPECT_EQ(t.clock.SleptMilliseconds(), 1000u);
    EXPECT_EQ(t.clock.SleepCalls(), 2u);
    EXPECT_EQ(Deadline(INFINITE).Remaining(), INFINITE);
    EXPECT_FALSE(Deadline(INFINITE).Expired());
}

TEST(ManualClock, LongTimedWaitEndsWithoutRealWaiting) {
    ManualTime t;
    t.clock.SetAutoAdvanceWaits(true);
    Event never;
    const uint64_t before = MonotonicMilliseconds();
    EXPECT_EQ(never.Wait(10000), WAIT_TIMEOUT);
    EXPECT_EQ(MonotonicMilliseconds() - before, 10000u);
}

TEST(ManualClock, TestDrivesAWaitingThreadToItsTimeOut) {
    ManualTime t;
    Event ev;
    uint32_t result = 0;
    std::thread waiter([&] { result = ev.Wait(5000); });
    ASSERT_TRUE(t.clock.WaitForWaiters(1));
    t.clock.Advance(4999);
    std::this_thread::yield();
    EXPECT_EQ(t.clock.Waiters(), 1u); // still waiting one millisecond before its deadline
    t.clock.Advance(1);
    waiter.join();
    EXPECT_EQ(result, WAIT_TIMEOUT);
}

TEST(ManualClock, SleepsWaitForTheTestWhenNotAutoAdvancing) {
    ManualTime t;
    t.clock.SetAutoAdvanceSleeps(false);
    bool woke = false;
    std::thread sleeper([&] {
        Sleep(3000);
        woke = true;
    });
    ASSERT_TRUE(t.clock.WaitForWaiters(1));
    t.clock.Advance(3000);
    sleeper.join();
    EXPECT_TRUE(woke);
}

// A worker that waits without a time-out may outlive the test's clock (the clock goes after its
// two-second grace): the wait goes on without touching what went, ends when its event comes, and
// a timed wait on a clock that went ends at once.
TEST(ManualClock, AWaitOutlivesItsClock) {
    Event wake, timed;
    uint32_t untimed = 0, withTimeOut = 0;
    std::thread first, second;
    {
        ManualClock clock;
        ScopedClock scope(clock);
        first = std::thread([&] { untimed = wake.Wait(INFINITE); });
        second = std::thread([&] { withTimeOut = timed.Wait(60000); });
        ASSERT_TRUE(clock.WaitForWaiters(2));
    }
    second.join();
    EXPECT_EQ(withTimeOut, WAIT_TIMEOUT);
    wake.Set();
    first.join();
    EXPECT_EQ(untimed, WAIT_OBJECT_0);
}

TEST(Clock, ScopedClockRestoresThePreviousClock) {
    Clock* system = &CurrentClock();
    {
        ManualClock manual(5);
        ScopedClock scope(manual);
        EXPECT_EQ(&CurrentClock(), &manual);
        EXPECT_EQ(GetTickCount(), 5u);
    }
    EXPECT_EQ(&CurrentClock(), system);
}

} // namespace
} // namespace qor::os
