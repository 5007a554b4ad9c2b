/*
 * Checks the waiting and locking classes from one thread first, then across threads. Tests with
 * bounded waits on several threads install a ManualTime clock, let the clock report that all
 * waiters are blocked, act on the event, and only then advance the clock so that the remaining
 * waits expire. That order makes the counts exact without real sleeping. Values written by another
 * thread are read after join, or are atomic and polled through Eventually.
 */
#include "qor/os/sync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "runtime_test_util.h"

namespace qor::os {
namespace {

using testing::Eventually;
using testing::ManualTime;

// ---- events, one thread -------------------------------------------------------------------------

enum Op { Set, Reset, Pulse, Wait0 };
// One row of the table: the ops run in order on a fresh event, and waits needs exactly one entry
// for each Wait0 among them.
struct EventCase {
    const char* name;
    bool manual;
    bool initial;
    std::vector<Op> ops;
    std::vector<uint32_t> waits; // results of the Wait0 steps, in order
};

TEST(Event, ResetKindsAndOperations) {
    const EventCase cases[] = {
        {"auto initially set", false, true, {Wait0, Wait0}, {WAIT_OBJECT_0, WAIT_TIMEOUT}},
        {"auto set once, taken once", false, false, {Set, Set, Wait0, Wait0}, {WAIT_OBJECT_0, WAIT_TIMEOUT}},
        {"auto reset", false, false, {Set, Reset, Wait0}, {WAIT_TIMEOUT}},
        {"manual stays set",
         true,
         false,
         {Set, Wait0, Wait0, Reset, Wait0},
         {WAIT_OBJECT_0, WAIT_OBJECT_0, WAIT_TIMEOUT}},
        {"manual initially set", true, true, {Wait0}, {WAIT_OBJECT_0}},
        {"pulse without waiters leaves it reset", true, false, {Pulse, Wait0}, {WAIT_TIMEOUT}},
        {"pulse resets a set event", false, true, {Pulse, Wait0}, {WAIT_TIMEOUT}},
    };
    // In the row "auto set once, taken once", the two Set steps leave a single signal: the first
    // Wait0 takes it and answers WAIT_OBJECT_0, and the second answers WAIT_TIMEOUT.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Event e(c.manual, c.initial);
        EXPECT_EQ(e.IsManualReset(), c.manual);
        std::vector<uint32_t> got;
        for (Op op : c.ops) {
            switch (op) {
            case Set:
                e.Set();
                break;
            case Reset:
                e.Reset();
                break;
            case Pulse:
                e.Pulse();
                break;
            case Wait0:
                // A zero timeout makes this a poll that cannot block the test, but on an
                // auto-reset event it still consumes the signal.
                got.push_back(e.Wait(0));
                break;
            }
        }
        EXPECT_EQ(got, c.waits);
    }
}

TEST(Event, WaitAnyAnswersTheFirstSignalledAndConsumesOnlyIt) {
    // The default-constructed a and b are auto-reset and start unset; c is manual-reset, so waits
    // leave it signalled.
    Event a, b, c(true, false);
    b.Set();
    c.Set();
    EXPECT_EQ(WaitForMultipleObjects({&a, &b, &c}, false, 0), WAIT_OBJECT_0 + 1);
    EXPECT_FALSE(b.IsSignaled()); // auto-reset: taken
    EXPECT_TRUE(c.IsSignaled());  // not taken: b came first
    // The first call consumed b, so the same list now answers with index 2.
    EXPECT_EQ(WaitForMultipleObjects({&a, &b, &c}, false, 0), WAIT_OBJECT_0 + 2);
    EXPECT_TRUE(c.IsSignaled()); // manual
}

TEST(Event, WaitAllTakesAllOrNothing) {
    Event a, b;
    a.Set();
    EXPECT_EQ(WaitForMultipleObjects({&a, &b}, true, 0), WAIT_TIMEOUT);
    EXPECT_TRUE(a.IsSignaled()); // not consumed by the failed wait
    b.Set();
    // With both events set, the wait succeeds and takes the two signals together, so both
    // auto-reset events end up unset.
    EXPECT_EQ(WaitForMultipleObjects({&a, &b}, true, 0), WAIT_OBJECT_0);
    EXPECT_FALSE(a.IsSignaled());
    EXPECT_FALSE(b.IsSignaled());
}

TEST(Event, BadListsFail) {
    Event a;
    // Each bad list must answer WAIT_FAILED and not WAIT_TIMEOUT, even though the timeout is zero.
    EXPECT_EQ(WaitForMultipleObjects({}, false, 0), WAIT_FAILED);
    EXPECT_EQ(WaitForMultipleObjects({&a, nullptr}, false, 0), WAIT_FAILED);
    EXPECT_EQ(WaitForMultipleObjects({&a, &a}, true, 0), WAIT_FAILED);
    // One entry more than the limit.
    std::vector<Event*> many(MAXIMUM_WAIT_OBJECTS + 1, &a);
    EXPECT_EQ(WaitForMultipleObjects(many, false, 0), WAIT_FAILED);
}

// ---- events across threads ----------------------------------------------------------------------

TEST(Event, SetFromAnotherThreadWakesAWaitAny) {
    Event wake, terminate;
    uint32_t result = 0;
    std::thread worker([&] { result = WaitForMultipleObjects({&wake, &terminate}, false, INFINITE); });
    // This may run before or after the worker starts to wait. The signal stays until a wait takes
    // it, so index 1 results either way.
    terminate.Set();
    worker.join();
    EXPECT_EQ(result, WAIT_OBJECT_0 + 1);
}

TEST(Event, PulseReleasesAllWaitersOfAManualEventAndOneOfAnAutoEvent) {
    for (bool manual : {true, false}) {
        SCOPED_TRACE(manual ? "manual" : "auto");
        ManualTime t;
        Event e(manual, false);
        std::atomic<int> signalled{0}, timedOut{0};
        std::vector<std::thread> waiters;
        for (int i = 0; i < 3; ++i)
            waiters.emplace_back([&] { (e.Wait(1000) == WAIT_OBJECT_0 ? signalled : timedOut)++; });
        // A pulse leaves no signal behind, so a thread that began to wait after it would miss it.
        // All three must be blocked first.
        ASSERT_TRUE(t.clock.WaitForWaiters(3));
        e.Pulse();
        // The clock stands still until the released threads have reported, which keeps releases
        // apart from timeouts.
        ASSERT_TRUE(Eventually([&] { return signalled.load() == (manual ? 3 : 1); }));
        // Reaches the 1000 ms limit of the waits. For the auto event one thread was released and
        // the other two now time out, so 1 + 2 accounts for all three.
        t.clock.Advance(1000);
        for (auto& w : waiters)
            w.join();
        EXPECT_EQ(signalled.load(), manual ? 3 : 1);
        EXPECT_EQ(timedOut.load(), manual ? 0 : 2);
        EXPECT_FALSE(e.IsSignaled());
    }
}

TEST(Event, AutoResetSetReleasesExactlyOneOfSeveralWaiters) {
    ManualTime t;
    Event e;
    std::atomic<int> signalled{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i)
        waiters.emplace_back([&] {
            // Timeouts are not counted here; the two threads that are not released simply end.
            if (e.Wait(500) == WAIT_OBJECT_0) ++signalled;
        });
    ASSERT_TRUE(t.clock.WaitForWaiters(3));
    e.Set();
    ASSERT_TRUE(Eventually([&] { return signalled.load() == 1; }));
    t.clock.Advance(500);
    for (auto& w : waiters)
        w.join();
    // Checked again after the joins, because the earlier poll could have seen 1 just before a
    // wrongly released second waiter counted itself.
    EXPECT_EQ(signalled.load(), 1);
}

// ---- critical sections --------------------------------------------------------------------------

TEST(CriticalSection, IsRecursiveAndOwnedByOneThread) {
    CriticalSection cs;
    cs.Enter();
    cs.Enter();
    EXPECT_TRUE(cs.IsOwnedByCurrentThread());
    EXPECT_EQ(cs.RecursionCount(), 2u);
    EXPECT_EQ(cs.OwnerThreadId(), GetCurrentThreadId());
    // Both flags start at the failing value, so a step that is skipped in the other thread shows
    // up as a failure.
    bool otherGot = true;
    bool otherLeaveThrew = false;
    std::thread other([&] {
        otherGot = cs.TryEnter();
        // The exception has to be caught inside the thread, since one that escapes a std::thread
        // body ends the process.
        try {
            cs.Leave();
        } catch (const std::logic_error&) {
            otherLeaveThrew = true;
        }
    });
    other.join();
    EXPECT_FALSE(otherGot);
    EXPECT_TRUE(otherLeaveThrew);
    EXPECT_EQ(cs.RecursionCount(), 2u);
    // Two leaves balance the two enters and clear the owner; a third one must throw.
    cs.Leave();
    cs.Leave();
    EXPECT_EQ(cs.OwnerThreadId(), 0u);
    EXPECT_THROW(cs.Leave(), std::logic_error);
}

TEST(CriticalSection, LeavingAndReenteringHandsTheLockToAWaiter) {
    // The kernel lock is released for a moment in every idle pass: a waiting worker must get it.
    CriticalSection cs;
    cs.Enter();
    std::atomic<bool> workerHadIt{false};
    std::thread worker([&] {
        // The flag is stored while the lock is held, so it is set before anyone else can enter.
        CriticalSectionLock lock(cs);
        workerHadIt = true;
    });
    // The worker must already be queued. Without this wait, the main thread could leave and
    // re-enter before the worker asked for the lock.
    ASSERT_TRUE(Eventually([&] { return cs.WaiterCount() == 1; }));
    cs.Leave();
    cs.Enter(); // queues behind the worker
    // No join is needed before this check: Enter returns only after the worker has had its turn
    // and left.
    EXPECT_TRUE(workerHadIt.load());
    cs.Leave();
    worker.join();
}

TEST(CriticalSection, UnlockScopeReleasesEveryLevelAndRestoresThem) {
    CriticalSection cs;
    cs.Enter();
    cs.Enter();
    cs.Enter();
    {
        CriticalSectionUnlock unlock(cs);
        EXPECT_EQ(cs.OwnerThreadId(), 0u);
        bool got = false;
        // The probe needs a second thread, because the lock is recursive and ownership is per
        // thread.
        std::thread other([&] {
            got = cs.TryEnter();
            // The thread that entered must also leave, or the unlock scope could not take the lock
            // back when it ends.
            if (got) cs.Leave();
        });
        other.join();
        EXPECT_TRUE(got);
    }
    // The end of the scope entered again to the full depth of 3, so three leaves are due.
    EXPECT_EQ(cs.RecursionCount(), 3u);
    for (int i = 0; i < 3; ++i)
        cs.Leave();
    // An unlock scope of a thread that does not own the lock does nothing.
    { CriticalSectionUnlock unlock(cs); }
    EXPECT_EQ(cs.OwnerThreadId(), 0u);
}

TEST(CriticalSection, WorksWithStandardLocks) {
    CriticalSection cs;
    int counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 1000; ++i) {
                // std::lock_guard needs lock() and unlock() members on CriticalSection.
                std::lock_guard lock(cs);
                ++counter;
            }
        });
    for (auto& t : threads)
        t.join();
    // The counter is a plain int guarded only by the lock; 4 threads times 1000 steps give 4000
    // only if no increment is lost.
    EXPECT_EQ(counter, 4000);
}

// ---- named events ------------------------------------------------------------------------------

TEST(NamedEvents, NamesArePerOwnerAndCaseInsensitive) {
    NamedEvents first, second;
    Event& terminate = first.Get("TERMINATE");
    EXPECT_EQ(&first.Get("terminate"), &terminate);
    EXPECT_EQ(first.Find("Terminate"), &terminate);
    EXPECT_EQ(first.Find("ABORT"), nullptr);
    EXPECT_NE(&second.Get("TERMINATE"), &terminate); // no longer system-wide
    terminate.Set();
    EXPECT_EQ(second.Get("TERMINATE").Wait(0), WAIT_TIMEOUT);
    // The two flags ask for a manual-reset event that starts signalled.
    EXPECT_EQ(first.Get("WAKEUP", true, true).Wait(0), WAIT_OBJECT_0);
    // A later Get without flags returns the existing event and keeps its kind.
    EXPECT_TRUE(first.Get("wakeup").IsManualReset());
    // TERMINATE and WAKEUP; the failed Find of ABORT added no entry.
    EXPECT_EQ(first.Count(), 2u);
}

// ---- threads -----------------------------------------------------------------------------------

TEST(Thread, RunsNamedBodyUntilAStopIsRequested) {
    Thread worker;
    Event started(true, false);
    std::atomic<int> loops{0};
    ASSERT_TRUE(worker.Start("worker", [&](Thread& self) {
        while (!self.StopRequested()) {
            ++loops;
            started.Set();
            // Blocks until the stop request, so the body goes round the loop once, and the final
            // count of 1 shows that the request both ended this wait and made StopRequested true.
            self.StopEvent().Wait(INFINITE);
        }
    }));
    // A second Start on a running thread is refused and leaves the name "worker" in place.
    EXPECT_FALSE(worker.Start("again", [](Thread&) {}));
    ASSERT_EQ(started.Wait(INFINITE), WAIT_OBJECT_0);
    EXPECT_NE(worker.Id(), 0u);
    EXPECT_NE(worker.Id(), GetCurrentThreadId());
    EXPECT_EQ(worker.Name(), "worker");
    EXPECT_TRUE(worker.Running());
    worker.RequestStop();
    EXPECT_TRUE(worker.Join(INFINITE));
    EXPECT_FALSE(worker.Running());
    EXPECT_EQ(loops.load(), 1);
}

TEST(Thread, BoundedJoinGivesUpOnAStuckBody) {
    ManualTime t;
    // Lets the 5000 ms join run out on the manual clock instead of in real time.
    t.clock.SetAutoAdvanceWaits(true);
    // Declared before the worker, so it outlives the thread object whose body waits on it.
    Event release(true, false);
    Thread worker;
    worker.Start("stuck", [&](Thread&) { release.Wait(INFINITE); });
    EXPECT_FALSE(worker.Join(5000)); // ignores the stop request: the join gives up after 5 s of clock time
    // Must come before the unbounded join, which would otherwise never return. The join that gave
    // up left the thread joinable.
    release.Set();
    EXPECT_TRUE(worker.Join(INFINITE));
}

TEST(Thread, NeverStartedJoinsAtOnce) {
    Thread idle;
    // With no thread to wait for, even a zero timeout counts as joined.
    EXPECT_TRUE(idle.Join(0));
    EXPECT_FALSE(idle.Running());
    EXPECT_EQ(idle.Id(), 0u);
}

} // namespace
} // namespace qor::os
