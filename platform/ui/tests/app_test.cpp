// The message loop: idle passes with counts, "more" keeps them coming without starving
// other events, new input starts the count again; the input-waiting test; the GUI-thread
// rule with the caller's lock released while it waits.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QKeyEvent>
#include <QTimer>
#include <QWidget>
#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include "qor/os/messages.h"
#include "qor/ui/app.h"
#include "support/test_app.h"

using namespace qor::ui;

TEST(UiApp, IdleRunsWhileItAsksForMoreAndServesEventsBetween) {
    UiApp& app = test::App();
    std::vector<long> counts;
    bool posted = false;
    long countWhenPosted = -1;
    app.setIdleHandler([&](long count) {
        counts.push_back(count);
        if (count == 2 && countWhenPosted < 0) {
            countWhenPosted = 0;
            UiApp::postToGuiThread([&] {
                posted = true;
                countWhenPosted = long(counts.size());
            });
        }
        return count < 50; // more until 50
    });
    app.wakeIdle();
    ASSERT_TRUE(UiApp::pumpUntil([&] { return counts.size() >= 52; }, 5000));
    // The posted call ran while idle was still asking for more (it was not starved).
    EXPECT_TRUE(posted);
    EXPECT_LT(countWhenPosted, 50);
    // The posted event restarts the count at 0, as new input does.
    ASSERT_GE(counts.size(), 2u);
    EXPECT_EQ(counts[0], 0);
    bool restarted = false;
    for (size_t i = 3; i < counts.size(); ++i)
        if (counts[i] == 0) restarted = true;
    EXPECT_TRUE(restarted);
    // Once idle said "no more", it stays quiet until something happens.
    const size_t n = counts.size();
    UiApp::pumpUntil([] { return false; }, 20);
    const size_t afterQuiet = counts.size();
    EXPECT_LE(afterQuiet - n, 51u); // at most the rest of the round
    QWidget w;
    QKeyEvent key(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, "a");
    QCoreApplication::sendEvent(&w, &key);
    UiApp::pumpUntil([&] { return counts.size() > afterQuiet; }, 200);
    EXPECT_GT(counts.size(), afterQuiet);
    app.setIdleHandler(nullptr);
}

// Without any input, idle processing starts again after each timer event and each message
// posted to the thread's queue, as it does after input; with neither it stays quiet.
TEST(UiApp, TimerEventsAndPostedMessagesRestartIdleWithoutInput) {
    UiApp& app = test::App();
    std::vector<long> counts;
    app.setIdleHandler([&](long count) {
        counts.push_back(count);
        return false; // never asks for more
    });
    app.wakeIdle();
    ASSERT_TRUE(UiApp::pumpUntil([&] { return !counts.empty(); }, 200));
    UiApp::pumpUntil([] { return false; }, 20);
    const size_t quiet = counts.size();
    EXPECT_EQ(quiet, 1u) << "idle said no more and nothing happened";

    struct Case {
        const char* what;
        std::function<void()> trigger;
    };
    QObject timerOwner;
    const qor::os::HWND target = qor::os::CreateMessageTarget([](qor::os::MSG&) { return 0; });
    const std::vector<Case> cases = {
        {"a single-shot timer", [&] { QTimer::singleShot(2, &timerOwner, [] {}); }},
        {"a repeating timer's tick",
         [&] {
             auto* t = new QTimer(&timerOwner);
             QObject::connect(t, &QTimer::timeout, t, [t] {
                 t->stop();
                 t->deleteLater();
             });
             t->start(3);
         }},
        {"a message posted to the thread's queue", [&] { qor::os::PostMessage(target, 0x8001, 0, 0); }},
    };
    for (const Case& c : cases) {
        const size_t before = counts.size();
        c.trigger();
        ASSERT_TRUE(UiApp::pumpUntil([&] { return counts.size() > before; }, 400)) << c.what;
        EXPECT_EQ(counts.back(), 0) << c.what << ": a new round of idle passes";
        UiApp::pumpUntil([] { return false; }, 20);
    }
    qor::os::DestroyMessageTarget(target);
    app.setIdleHandler(nullptr);
}

// A pass may put the next one off (an object asked for a rest): the loop then waits for events
// rather than sleeping, so what comes meanwhile is served at once, and it brings the next pass
// forward.
TEST(UiApp, ADelayedPassLeavesTheLoopServingEvents) {
    UiApp& app = test::App();
    int passes = 0;
    bool loopIdle = false;
    app.setIdleHandler([&](long) {
        ++passes;
        loopIdle = app.inLoopIdle();
        app.delayNextIdle(60 * 60 * 1000); // an hour: only an event can bring the next pass
        return true;
    });
    app.wakeIdle();
    ASSERT_TRUE(UiApp::pumpUntil([&] { return passes >= 1; }, 2000));
    EXPECT_TRUE(loopIdle);
    UiApp::pumpUntil([] { return false; }, 20);
    EXPECT_EQ(passes, 1) << "the pass was not put off";
    bool served = false;
    UiApp::postToGuiThread([&] { served = true; });
    ASSERT_TRUE(UiApp::pumpUntil([&] { return served && passes >= 2; }, 2000));
    // Outside the loop's pass (a test running one by hand) the request does nothing.
    app.delayNextIdle(5);
    EXPECT_FALSE(app.inLoopIdle());
    app.setIdleHandler(nullptr);
}

TEST(UiApp, RunIdleOnceCountsUp) {
    UiApp& app = test::App();
    long seen = -1;
    app.setIdleHandler([&](long c) {
        seen = c;
        return true;
    });
    EXPECT_TRUE(app.runIdleOnce());
    EXPECT_EQ(seen, 0);
    app.runIdleOnce();
    EXPECT_EQ(seen, 1);
    app.setIdleHandler(nullptr);
}

TEST(UiApp, InputWaitingFlagIsClearedByTheNextInput) {
    test::App();
    UiApp::clearInjectedInput();
    EXPECT_FALSE(UiApp::inputWaiting());
    UiApp::injectInputWaiting(true);
    EXPECT_TRUE(UiApp::inputWaiting());
    EXPECT_TRUE(UiApp::mouseButtonWaiting());
    QWidget w;
    QKeyEvent key(QEvent::KeyPress, Qt::Key_B, Qt::NoModifier, "b");
    QCoreApplication::sendEvent(&w, &key);
    EXPECT_FALSE(UiApp::inputWaiting());
}

namespace {
struct CountingLock : LockRelease {
    std::atomic<int> released{0}, reacquired{0};
    int release() override {
        ++released;
        return 3;
    }
    void reacquire(int token) override {
        EXPECT_EQ(token, 3);
        ++reacquired;
    }
};
} // namespace

TEST(UiApp, RequestsFromAnotherThreadRunOnTheGuiThreadWithTheLockReleased) {
    test::App();
    EXPECT_TRUE(UiApp::isGuiThread());
    CountingLock lock;
    std::atomic<bool> ranOnGui{false}, done{false}, result{false};
    std::thread worker([&] {
        EXPECT_FALSE(UiApp::isGuiThread());
        result = UiApp::runOnGuiThread([&] { ranOnGui = UiApp::isGuiThread(); }, &lock);
        done = true;
    });
    ASSERT_TRUE(UiApp::pumpUntil([&] { return done.load(); }, 30000));
    worker.join();
    EXPECT_TRUE(result);
    EXPECT_TRUE(ranOnGui);
    EXPECT_EQ(lock.released, 1);
    EXPECT_EQ(lock.reacquired, 1);
    // On the GUI thread the call runs at once, without touching the lock.
    bool ran = false;
    EXPECT_TRUE(UiApp::runOnGuiThread([&] { ran = true; }, &lock));
    EXPECT_TRUE(ran);
    EXPECT_EQ(lock.released, 1);
}

TEST(UiApp, ExceptionsOfTheGuiCallReachTheCaller) {
    test::App();
    std::atomic<bool> done{false}, caught{false};
    std::thread worker([&] {
        try {
            UiApp::runOnGuiThread([] { throw std::runtime_error("boom"); });
        } catch (const std::runtime_error&) {
            caught = true;
        }
        done = true;
    });
    ASSERT_TRUE(UiApp::pumpUntil([&] { return done.load(); }, 30000));
    worker.join();
    EXPECT_TRUE(caught);
}

TEST(UiApp, WatchedDescriptorWakesTheLoop) {
    UiApp& app = test::App();
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    int hits = 0;
    const int h = app.watchFd(fds[0], [&] {
        char c;
        if (read(fds[0], &c, 1) == 1) ++hits;
    });
    ASSERT_EQ(write(fds[1], "x", 1), 1);
    EXPECT_TRUE(UiApp::pumpUntil([&] { return hits == 1; }, 500));
    app.unwatchFd(h);
    close(fds[0]);
    close(fds[1]);
}

TEST(UiApp, ThreadMessagesPostedToTheGuiThreadAreServedByTheLoop) {
    test::App();
    int served = 0;
    qor::os::HWND target = qor::os::CreateMessageTarget([&](qor::os::MSG&) -> qor::os::LRESULT {
        ++served;
        return 0;
    });
    std::thread worker([&] { qor::os::PostMessage(target, 0x8000, 1, 2); });
    worker.join();
    EXPECT_TRUE(UiApp::pumpUntil([&] { return served == 1; }, 500));
    qor::os::DestroyMessageTarget(target);
}
