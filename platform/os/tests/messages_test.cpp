/*
 * Checks a Windows-style message queue per thread: targets owned by a thread, sends that wait for
 * an answer, posts that carry payloads, and the waits and peeks that serve them. A send from
 * another thread is handled only when the owner retrieves messages, pumps, or itself waits in a
 * send, so the tests control when that happens. Posted payloads are counted as they are released,
 * to show who owns them at each point. Tests on the main thread share one queue and must leave it
 * empty for the next. Timeouts run on a manual clock that can jump ahead.
 */
#include "qor/os/messages.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "runtime_test_util.h"

namespace qor::os {
namespace {

using testing::Eventually;
using testing::ManualTime;

constexpr uint32_t WM_INIT_DONE = WM_USER + 1001; // 2025
constexpr uint32_t WM_STATUS = WM_USER + 1003;    // 2027

// Counts how many payloads were released.
struct ReleaseCounter {
    // Atomic because a payload can be released on a thread other than the one that reads the
    // count.
    std::atomic<int> released{0};
    // The payload keeps a pointer to this counter, so the counter must outlive the payloads it
    // makes.
    std::unique_ptr<MessagePayload> Make() {
        return PayloadReleasing([this] { ++released; });
    }
};

// A thread that owns a target and serves it until told to quit.
class OwnerThread {
public:
    explicit OwnerThread(MessageHandler handler) {
        // Started in the constructor body, when the members the thread uses are already
        // constructed.
        thread_ = std::thread([this, h = std::move(handler)]() mutable {
            target_ = CreateMessageTarget(std::move(h), "owner");
            threadId_ = GetCurrentThreadId();
            ready_.Set();
            // The loop ends when GetMessage returns 0 for WM_QUIT, and the target is then
            // destroyed on the thread that made it.
            MSG msg;
            while (GetMessage(msg, nullptr, 0, 0) > 0)
                DispatchMessage(msg);
            DestroyMessageTarget(target_);
        });
        // Blocks until the thread has stored its target and id, so Target() and ThreadId() are
        // valid once construction is done.
        ready_.Wait(INFINITE);
    }
    // Posts the quit message to the thread, not the target, and joins before the members the
    // thread uses go away.
    ~OwnerThread() {
        PostThreadMessage(threadId_, WM_QUIT, 0, 0);
        thread_.join();
    }
    HWND Target() const { return target_; }
    uint32_t ThreadId() const { return threadId_; }

private:
    Event ready_{true, false};
    HWND target_ = nullptr;
    uint32_t threadId_ = 0;
    std::thread thread_;
};

TEST(Messages, SendFromAWorkerIsHandledOnTheOwnerThreadWhileItPumps) {
    const uint32_t owner = GetCurrentThreadId();
    uint32_t handledOn = 0;
    MessageTarget monitor(
        [&](MSG& m) -> LRESULT {
            handledOn = GetCurrentThreadId();
            // Gives 40 + 2 = 42 for the send below, so the answer shows that both parameters
            // arrived.
            return m.message == WM_INIT_DONE ? LRESULT(m.wParam + m.lParam) : 0;
        },
        "CCD Event Monitor");
    Event done(true, false);
    LRESULT answer = 0;
    std::thread device([&] {
        answer = SendMessage(monitor.Handle(), WM_INIT_DONE, 40, 2);
        done.Set();
    });
    // This wait handles messages while it waits. The device thread sets the event only after its
    // send was answered, so a plain wait here would not end.
    EXPECT_EQ(WaitPumping({&done}, INFINITE), WAIT_OBJECT_0);
    device.join();
    EXPECT_EQ(answer, 42);
    EXPECT_EQ(handledOn, owner);
}

TEST(Messages, SendWaitsWhileTheOwnerIsInAWaitThatDoesNotPump) {
    ManualTime t;
    std::atomic<int> handled{0};
    MessageTarget monitor([&](MSG&) -> LRESULT { return ++handled; });
    std::atomic<bool> sent{false};
    LRESULT answer = 0;
    std::thread device([&] {
        answer = SendMessage(monitor.Handle(), WM_STATUS, 0, 0);
        sent = true;
    });
    // Makes sure the send is already queued before the plain wait starts; otherwise the wait could
    // pass with nothing to leave undelivered.
    ASSERT_TRUE(Eventually([] { return HasPendingMessages(); }));
    t.clock.SetAutoAdvanceWaits(true); // the owner's 20 s wait passes at once; the send has no deadline
    Event never;
    EXPECT_EQ(never.Wait(20000), WAIT_TIMEOUT);
    EXPECT_EQ(handled.load(), 0); // a plain wait leaves the send undelivered
    EXPECT_FALSE(sent.load());
    // The first pump delivers the waiting send, and the sender gets 1, the handler's first count.
    EXPECT_EQ(PumpMessages(), 1u);
    device.join();
    EXPECT_EQ(answer, 1);
}

TEST(Messages, TwoThreadsSendingToEachOtherDoNotDeadlock) {
    // Each thread owns a target; each handler answers by sending to the other thread's target, and
    // both threads send at the same moment.
    HWND targets[2] = {nullptr, nullptr};
    // A target is stored before its event is set, and go is set only after both, so each thread
    // finds the other's handle filled in.
    Event ready[2] = {Event(true, false), Event(true, false)};
    Event go(true, false);
    LRESULT answers[2] = {0, 0};
    std::atomic<int> nested{0};
    auto body = [&](int me) {
        const int other = 1 - me;
        targets[me] = CreateMessageTarget([&, me, other](MSG& m) -> LRESULT {
            if (m.message == WM_APP) {
                ++nested;
                // A send made from inside a handler, while the thread that sent WM_APP is still
                // waiting for its own answer.
                return SendMessage(targets[other], WM_APP + 1, 0, 0) + 10 * (me + 1);
            }
            return 100 * (me + 1); // WM_APP + 1
        });
        ready[me].Set();
        go.Wait(INFINITE);
        // While it waits for the answer, the thread must serve sends addressed to its own target;
        // without that both threads would block for good.
        answers[me] = SendMessage(targets[other], WM_APP, 0, 0);
        DestroyMessageTarget(targets[me]);
    };
    std::thread a(body, 0);
    std::thread b(body, 1);
    ready[0].Wait(INFINITE);
    ready[1].Wait(INFINITE);
    go.Set();
    a.join();
    b.join();
    // Thread 0 sent to target 1: its handler (on thread 1) sent WM_APP+1 back to target 0 (answered
    // by thread 0 while it waited: 100) and added 20.
    EXPECT_EQ(answers[0], 100 + 20);
    // The mirror case: target 1 answers 200 and the handler on thread 0 adds 10.
    EXPECT_EQ(answers[1], 200 + 10);
    EXPECT_EQ(nested.load(), 2);
}

// Nothing pumps here, so an answer of 42 is possible only if the handler runs inside the call.
// Such a direct call does not count as being in a send.
TEST(Messages, SendToOwnThreadCallsTheHandlerDirectly) {
    int calls = 0;
    MessageTarget target([&](MSG& m) -> LRESULT {
        ++calls;
        EXPECT_FALSE(InSendMessage());
        return LRESULT(m.wParam) * 2;
    });
    EXPECT_EQ(SendMessage(target.Handle(), WM_APP, 21, 0), 42);
    EXPECT_EQ(calls, 1);
}

TEST(Messages, InSendMessageIsTrueOnlyForSendsFromOtherThreads) {
    bool inSend = false;
    OwnerThread owner([&](MSG&) -> LRESULT {
        inSend = InSendMessage();
        return 0;
    });
    // Returns only after the handler has finished, so the plain bool can be read here without a
    // lock.
    SendMessage(owner.Target(), WM_APP, 0, 0);
    EXPECT_TRUE(inSend);
}

TEST(Messages, SendToAnUnknownOrDestroyedTargetAnswersZero) {
    // Keeps the handle's value after its target is gone, to try each call on a stale handle.
    HWND gone;
    {
        MessageTarget t([](MSG&) -> LRESULT { return 7; });
        gone = t.Handle();
        EXPECT_TRUE(IsMessageTarget(gone));
        EXPECT_EQ(GetTargetThreadId(gone), GetCurrentThreadId());
    }
    EXPECT_FALSE(IsMessageTarget(gone));
    EXPECT_EQ(SendMessage(gone, WM_APP, 0, 0), 0);
    // Starts at 5 to show that a failed send writes 0 to the result and does not leave it alone.
    LRESULT r = 5;
    EXPECT_FALSE(SendMessageTimeout(gone, WM_APP, 0, 0, 100, &r));
    EXPECT_EQ(r, 0);
    EXPECT_FALSE(PostMessage(gone, WM_APP, 0, 0));
    EXPECT_EQ(GetTargetThreadId(gone), 0u);
}

TEST(Messages, SendTimeoutWithdrawsTheUnhandledMessage) {
    ManualTime t;
    // The ten-second limit passes on the manual clock at once, although this thread does not serve
    // the send.
    t.clock.SetAutoAdvanceWaits(true);
    std::atomic<int> handled{0};
    MessageTarget target([&](MSG&) -> LRESULT { return ++handled; });
    bool ok = true;
    LRESULT r = 9;
    std::thread sender([&] { ok = SendMessageTimeout(target.Handle(), WM_APP, 0, 0, 10000, &r); });
    sender.join(); // this thread never pumped: the send timed out on the clock, not in real time
    EXPECT_FALSE(ok);
    EXPECT_EQ(r, 0);
    // A message left in the queue would be handled after its sender had given up, so the timeout
    // has to take it back.
    EXPECT_EQ(PumpMessages(), 0u); // withdrawn: nothing left to handle
    EXPECT_EQ(handled.load(), 0);
}

TEST(Messages, SendTimeoutSucceedsWhenHandledInTime) {
    OwnerThread owner([](MSG& m) -> LRESULT { return LRESULT(m.wParam) + 1; });
    LRESULT r = 0;
    EXPECT_TRUE(SendMessageTimeout(owner.Target(), WM_APP, 41, 0, 60000, &r));
    EXPECT_EQ(r, 42);
}

TEST(Messages, PendingSendEndsWhenTheOwnerThreadEnds) {
    Event targetReady(true, false), release(true, false);
    HWND target = nullptr;
    // Ends without destroying its target, so the end of the thread itself must remove the target
    // and release senders waiting on it.
    std::thread owner([&] {
        target = CreateMessageTarget([](MSG&) -> LRESULT { return 5; });
        targetReady.Set();
        release.Wait(INFINITE); // never pumps, then ends
    });
    targetReady.Wait(INFINITE);
    // Set to -1, so the 0 checked below must come from the send.
    LRESULT r = -1;
    std::thread sender([&] { r = SendMessage(target, WM_APP, 0, 0); });
    // The owner may end before or after the send is queued. The answer is 0 either way: the target
    // is gone, or the pending send is ended.
    release.Set();
    owner.join();
    sender.join();
    EXPECT_EQ(r, 0);
    EXPECT_FALSE(IsMessageTarget(target));
}

// ---- posting, payloads, removal ---------------------------------------------------------------

TEST(Messages, RemovePostedReleasesThePayloadsOfOneKindForOneTarget) {
    // Declared before the targets, so it is destroyed after them and after payloads still queued
    // for them.
    ReleaseCounter counter;
    std::vector<uint32_t> seen;
    MessageTarget a([&](MSG& m) -> LRESULT {
        seen.push_back(m.message);
        return 0;
    });
    MessageTarget b([&](MSG& m) -> LRESULT {
        // Adds 1000 to mark messages that reached b, since both handlers write to the same list.
        seen.push_back(m.message + 1000);
        return 0;
    });
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(PostMessage(a.Handle(), WM_STATUS, i, 0, counter.Make()));
    ASSERT_TRUE(PostMessage(a.Handle(), WM_INIT_DONE, 0, 0, counter.Make()));
    ASSERT_TRUE(PostMessage(b.Handle(), WM_STATUS, 0, 0, counter.Make()));
    // Only the three that match both target and message go; the other kind for a and the same kind
    // for b stay queued.
    EXPECT_EQ(RemovePostedMessages(a.Handle(), WM_STATUS), 3u);
    EXPECT_EQ(counter.released.load(), 3);
    EXPECT_EQ(RemovePostedMessages(a.Handle(), WM_STATUS), 0u);
    EXPECT_EQ(PumpMessages(), 2u);
    EXPECT_EQ(seen, (std::vector<uint32_t>{WM_INIT_DONE, WM_STATUS + 1000}));
    EXPECT_EQ(counter.released.load(), 5); // released after dispatch
}

TEST(Messages, RemovePostedWorksFromAnotherThread) {
    ReleaseCounter counter;
    MessageTarget a([](MSG&) -> LRESULT { return 0; });
    PostMessage(a.Handle(), WM_STATUS, 0, 0, counter.Make());
    size_t removed = 0;
    // The queue belongs to the main thread, yet another thread can remove from it, and the payload
    // is released in that call.
    std::thread other([&] { removed = RemovePostedMessages(a.Handle(), WM_STATUS); });
    other.join();
    EXPECT_EQ(removed, 1u);
    EXPECT_EQ(counter.released.load(), 1);
    EXPECT_FALSE(HasPendingMessages());
}

TEST(Messages, PayloadLifetime) {
    struct Case {
        const char* name;
        std::function<void(HWND, ReleaseCounter&)> act;
        // The count right after the action, while the target still exists; the count after its
        // destruction is checked separately.
        int releasedAfter;
    };
    const Case cases[] = {
        {"post to an unknown target releases at once",
         [](HWND, ReleaseCounter& c) {
             // The value 1 is used as a handle that belongs to no target, so the post fails and
             // the payload passed in must not leak.
             PostMessage(reinterpret_cast<HWND>(uintptr_t(1)), WM_APP, 0, 0, c.Make());
         },
         1},
        {"dispatch releases",
         [](HWND h, ReleaseCounter& c) {
             PostMessage(h, WM_APP, 0, 0, c.Make());
             PumpMessages();
         },
         1},
        {"a handler that takes the payload keeps it",
         [](HWND h, ReleaseCounter& c) {
             PostMessage(h, WM_APP + 1, 0, 0, c.Make());
             PumpMessages();
         },
         0},
        {"peek without removal keeps it queued",
         [](HWND h, ReleaseCounter& c) {
             PostMessage(h, WM_APP, 0, 0, c.Make());
             MSG m;
             PeekMessage(m, nullptr, 0, 0, PM_NOREMOVE);
             // The peeked copy carries no payload, because the queued message still owns it.
             EXPECT_EQ(m.payload, nullptr);
         },
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ReleaseCounter counter;
        // Declared outside the target's scope, so a payload taken by the handler outlives the
        // target.
        std::unique_ptr<MessagePayload> kept;
        {
            MessageTarget t([&](MSG& m) -> LRESULT {
                // Moving the payload out of the message leaves dispatch with nothing to release.
                if (m.message == WM_APP + 1) kept = std::move(m.payload);
                return 0;
            });
            c.act(t.Handle(), counter);
            EXPECT_EQ(counter.released.load(), c.releasedAfter);
        } // destroying the target releases what is still queued
        // A payload still queued is released with its target, but one the handler took is not.
        EXPECT_EQ(counter.released.load(), kept ? 0 : 1);
        // Does nothing when no payload was kept, so the total is one release in all cases, never
        // two.
        kept.reset();
        EXPECT_EQ(counter.released.load(), 1);
        PumpMessages();
    }
}

TEST(Messages, PayloadValueReachesTheHandler) {
    std::string got;
    MessageTarget t([&](MSG& m) -> LRESULT {
        if (auto* s = m.PayloadAs<std::string>()) got = *s;
        // Asking for a type other than the stored one gives null, not a reinterpreted value.
        EXPECT_EQ(m.PayloadAs<int>(), nullptr);
        return 0;
    });
    PostMessage(t.Handle(), WM_APP, 0, 0, MakePayload(std::string("Initialization")));
    PumpMessages();
    EXPECT_EQ(got, "Initialization");
}

// ---- retrieval -----------------------------------------------------------------------------------

TEST(Messages, PeekFiltersByTargetAndRange) {
    MessageTarget a([](MSG&) -> LRESULT { return 0; });
    MessageTarget b([](MSG&) -> LRESULT { return 0; });
    // A null filter matches messages of all targets and of the thread itself; 0 for both lo and hi
    // means no limit on the range.
    struct Case {
        HWND filter;
        uint32_t lo, hi;
        bool found;
        uint32_t message;
        HWND hwnd;
    };
    // Posted first, so the unfiltered peek in the first case must find this one, the oldest.
    PostMessage(a.Handle(), WM_TIMER, 1, 0);
    PostMessage(b.Handle(), WM_APP, 2, 0);
    PostThreadMessage(GetCurrentThreadId(), WM_USER, 3, 0);
    const Case cases[] = {
        {nullptr, 0, 0, true, WM_TIMER, a.Handle()},
        {b.Handle(), 0, 0, true, WM_APP, b.Handle()},
        {nullptr, WM_USER, WM_USER, true, WM_USER, nullptr},
        {nullptr, WM_APP, 0xFFFF, true, WM_APP, b.Handle()},
        {a.Handle(), WM_APP, WM_APP, false, 0, nullptr},
        {nullptr, WM_COMMAND, WM_COMMAND, false, 0, nullptr},
    };
    for (const auto& c : cases) {
        MSG m;
        // Nothing is removed, so each case looks at the same three messages.
        EXPECT_EQ(PeekMessage(m, c.filter, c.lo, c.hi, PM_NOREMOVE), c.found);
        if (!c.found) continue;
        EXPECT_EQ(m.message, c.message);
        EXPECT_EQ(m.hwnd, c.hwnd);
    }
    MSG m;
    // Takes out b's message from between the other two, which shows that a filtered removal need
    // not start at the front.
    ASSERT_TRUE(PeekMessage(m, b.Handle(), 0, 0, PM_REMOVE));
    EXPECT_EQ(m.wParam, 2u);
    EXPECT_FALSE(PeekMessage(m, b.Handle(), 0, 0, PM_NOREMOVE));
    // The timer message and the thread message are left; the one without a target counts as well.
    EXPECT_EQ(PumpMessages(), 2u);
}

TEST(Messages, ThreadMessagesAndQuit) {
    // Runs on a thread of its own, so the quit messages stay out of the queue the other tests
    // share.
    std::thread worker([&] {
        MSG m;
        PostQuitMessage(0);
        EXPECT_EQ(GetMessage(m, nullptr, 0, 0), 0);
        EXPECT_EQ(m.message, WM_QUIT);
        PostThreadMessage(GetCurrentThreadId(), WM_APP, 5, 0);
        PostQuitMessage(3);
        EXPECT_EQ(PumpMessages(), 1u); // a pump leaves WM_QUIT for the loop
        EXPECT_EQ(GetMessage(m, nullptr, 0, 0), 0);
        // The exit code given to PostQuitMessage comes back in wParam.
        EXPECT_EQ(m.wParam, 3u);
        EXPECT_FALSE(HasPendingMessages());
    });
    worker.join();
    // No thread has this id, so the post is refused.
    EXPECT_FALSE(PostThreadMessage(0xFFFFFFF0u, WM_APP, 0, 0));
}

TEST(Messages, GetMessageBlocksUntilAPostArrives) {
    uint32_t me = GetCurrentThreadId();
    HasPendingMessages(); // makes the queue
    // Whether the post comes before or after GetMessage starts to wait, the call has to return it.
    std::thread poster([&] { PostThreadMessage(me, WM_APP, 9, 0); });
    MSG m;
    EXPECT_EQ(GetMessage(m, nullptr, 0, 0), 1);
    EXPECT_EQ(m.message, WM_APP);
    EXPECT_EQ(m.wParam, 9u);
    EXPECT_EQ(DispatchMessage(m), 0); // a thread message has no handler
    poster.join();
}

TEST(Messages, MsgWaitAnswersEventsAndInput) {
    ManualTime t;
    t.clock.SetAutoAdvanceWaits(true);
    Event e;
    Event* list[] = {&e};
    EXPECT_EQ(MsgWaitForMultipleObjects(list, false, 1000), WAIT_TIMEOUT);
    PostThreadMessage(GetCurrentThreadId(), WM_APP, 0, 0);
    // One past the last event index means input: the list holds one event, so the answer is
    // WAIT_OBJECT_0 + 1.
    EXPECT_EQ(MsgWaitForMultipleObjects(list, false, 1000), WAIT_OBJECT_0 + 1);
    e.Set();
    // The message is still queued, as the pump below shows, but a signalled event is reported
    // ahead of it.
    EXPECT_EQ(MsgWaitForMultipleObjects(list, false, 1000), WAIT_OBJECT_0);
    EXPECT_EQ(PumpMessages(), 1u);
    EXPECT_TRUE(WaitMessage(0) == false);
}

TEST(Messages, WaitPumpingDispatchesAndTimesOutOnTheClock) {
    ManualTime t;
    t.clock.SetAutoAdvanceWaits(true);
    int handled = 0;
    MessageTarget target([&](MSG&) -> LRESULT { return ++handled; });
    PostMessage(target.Handle(), WM_APP, 0, 0);
    PostMessage(target.Handle(), WM_APP, 0, 0);
    Event never;
    const uint64_t before = MonotonicMilliseconds();
    // Handling two messages neither ends the wait nor restarts its time: the clock moves on by
    // exactly 10000.
    EXPECT_EQ(WaitPumping({&never}, 10000), WAIT_TIMEOUT);
    EXPECT_EQ(handled, 2);
    EXPECT_EQ(MonotonicMilliseconds() - before, 10000u);
    PostQuitMessage(0); // a pending WM_QUIT does not make the pumping wait spin or end
    EXPECT_EQ(WaitPumping({}, 500), WAIT_TIMEOUT);
    MSG m;
    // Removes the quit message, which would otherwise stay for later tests on this thread.
    EXPECT_TRUE(PeekMessage(m, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
}

TEST(Messages, QueueDescriptorIsReadableWhileMessagesWait) {
    // Lets an outside poll loop wait for messages; repeated calls on one thread give the same
    // descriptor.
    const int fd = MessageQueueFd();
    ASSERT_GE(fd, 0);
    EXPECT_EQ(MessageQueueFd(), fd);
    // Polls with a zero timeout, so it reports the present state without blocking.
    auto readable = [fd] {
        pollfd p{fd, POLLIN, 0};
        return ::poll(&p, 1, 0) == 1 && (p.revents & POLLIN);
    };
    EXPECT_FALSE(readable());
    MessageTarget target([](MSG&) -> LRESULT { return 0; });
    std::thread poster([&] { PostMessage(target.Handle(), WM_APP, 0, 0); });
    poster.join();
    EXPECT_TRUE(readable());
    // Emptying the queue must also clear the descriptor, or a poll loop would wake again and again
    // with nothing to do.
    EXPECT_EQ(PumpMessages(), 1u);
    EXPECT_FALSE(readable());
    // A send from another thread makes it readable too.
    LRESULT r = 0;
    std::thread sender([&] { r = SendMessage(target.Handle(), WM_APP, 0, 0); });
    // The sender's start cannot be timed, so the state is checked repeatedly; the pump then
    // answers the send and lets the join return.
    ASSERT_TRUE(Eventually(readable));
    PumpMessages();
    sender.join();
    EXPECT_FALSE(readable());
}

TEST(Messages, PumpRespectsItsLimit) {
    int handled = 0;
    MessageTarget target([&](MSG&) -> LRESULT { return ++handled; });
    for (int i = 0; i < 60; ++i)
        PostMessage(target.Handle(), WM_APP, 0, 0);
    // Stops at 50 of the 60 messages and leaves the other ten in the queue for the next call.
    EXPECT_EQ(PumpMessages(50), 50u);
    EXPECT_EQ(handled, 50);
    EXPECT_EQ(PumpMessages(), 10u);
}

} // namespace
} // namespace qor::os
