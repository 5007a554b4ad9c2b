// The diagnostic worker every controller shares: the abort reaches the running test and drains the
// queue (each drained request answered), how each abort mode ends, the stops, and a destruction
// that waits for the running test instead of leaving it to run on freed state.
#include "support.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "zqhw/diag_board.h"
#include "zqhw/diag_worker.h"

namespace {

constexpr uint32_t kBound = 10000; // real-time bound of every wait on the worker

// A controller whose board 1 offers tests 1-9; test `blocking` waits for `release` or for the
// worker's stop request.
class Bench : public CZQControllerBase {
public:
    Bench() : CZQControllerBase(nullptr) {
        auto board = std::make_unique<CZQBoardDiagnostic>();
        board->SetToken(1);
        board->SetDescription(u"Board");
        for (long t = 1; t <= 9; ++t)
            board->AddTest(t, u"Test " + std::u16string(1, char16_t(u'0' + t)));
        m_boards[1] = std::move(board);
    }
    HRESULT DoTest(long, long test) override {
        {
            std::lock_guard<std::mutex> lock(mutex);
            ran.push_back(test);
            if (worker && worker->StopRequested()) startedStopped.push_back(test);
        }
        if (test == blocking) {
            entered.Set();
            bool stop = false;
            for (uint32_t waited = 0; waited < kBound; waited += 10)
                if ((stop = worker->StopRequested()) || release.Wait(10) == qor::os::WAIT_OBJECT_0) break;
            std::lock_guard<std::mutex> lock(mutex);
            sawStop = stop;
            sawAbort = worker->AbortRequested();
            finished = true;
        }
        return S_OK;
    }
    std::vector<long> Ran() {
        std::lock_guard<std::mutex> lock(mutex);
        return ran;
    }

    CZQDiagWorker* worker = nullptr;
    long blocking = 0;
    std::mutex mutex;
    std::vector<long> ran;
    std::vector<long> startedStopped; // tests that began with an abort or a stop in force
    bool sawStop = false, sawAbort = false;
    std::atomic<bool> finished{false};
    qor::os::Event entered{true, false}, release{true, false};
};

// What the worker's hooks saw.
struct Answers {
    std::mutex mutex;
    std::vector<long> dropped;    // the controller's "ran" count when each drop was answered
    std::vector<bool> drainedSaw; // the `aborted` of each drained call
    std::vector<bool> abortInForce;
    qor::os::Event answered{true, false};
};

CZQDiagWorker::Hooks HooksFor(Answers& a, Bench& bench, CZQDiagWorker** worker) {
    return {[&a, &bench](CZQDiagRequest&) {
                std::lock_guard<std::mutex> lock(a.mutex);
                a.dropped.push_back(static_cast<long>(bench.Ran().size()));
            },
            [&a, worker](bool aborted) {
                std::lock_guard<std::mutex> lock(a.mutex);
                a.drainedSaw.push_back(aborted);
                a.abortInForce.push_back((*worker)->AbortRequested());
                a.answered.Set();
            }};
}

std::unique_ptr<CZQDiagRequest> Request(Bench& bench, long test) {
    return std::make_unique<CZQDiagRequest>(1, test, &bench);
}

// Waits until `done` answers true (bounded).
template <class F> bool Eventually(F done) {
    for (uint32_t waited = 0; waited < kBound; waited += 5) {
        if (done()) return true;
        qor::os::Sleep(5);
    }
    return done();
}

TEST(DiagWorker, AbortReachesTheRunningTestAndDrainsTheQueueInEachMode) {
    zqtest::SetUpCom();
    using Mode = CZQDiagWorker::AbortMode;
    struct Case {
        Mode mode;
        bool abortStays;   // AbortRequested after the drain
        bool keepsRunning; // the worker still runs after the drain
        HRESULT nextQueue; // what a later Queue answers
    } cases[] = {
        {Mode::kEndsWhenDrained, false, true, S_OK},
        {Mode::kStays, true, true, E_ABORT},
        {Mode::kEndsWorker, false, false, S_OK},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.mode));
        Bench bench;
        Answers answers;
        CZQDiagWorker* self = nullptr;
        CZQDiagWorker worker("bench", c.mode, HooksFor(answers, bench, &self));
        self = &worker;
        bench.worker = &worker;
        bench.blocking = 2;
        ASSERT_TRUE(worker.Start());
        ASSERT_EQ(worker.Queue(Request(bench, 2)), S_OK);
        ASSERT_EQ(worker.Queue(Request(bench, 3)), S_OK);
        ASSERT_EQ(worker.Queue(Request(bench, 4)), S_OK);
        ASSERT_EQ(bench.entered.Wait(kBound), qor::os::WAIT_OBJECT_0);
        EXPECT_TRUE(worker.Busy());
        worker.Abort();
        ASSERT_TRUE(worker.WaitAbortDrained(kBound));
        // The running test saw the abort and ended; the two queued ones never ran, each answered
        // after it; the clean-up ran once, with the abort still in force.
        EXPECT_TRUE(bench.finished);
        EXPECT_TRUE(bench.sawStop);
        EXPECT_TRUE(bench.sawAbort);
        EXPECT_EQ(bench.Ran(), std::vector<long>{2});
        {
            std::lock_guard<std::mutex> lock(answers.mutex);
            EXPECT_EQ(answers.dropped, (std::vector<long>{1, 1}));
            EXPECT_EQ(answers.drainedSaw, std::vector<bool>{true});
            EXPECT_EQ(answers.abortInForce, std::vector<bool>{true});
        }
        EXPECT_EQ(worker.Pending(), 0u);
        EXPECT_EQ(worker.AbortRequested(), c.abortStays);
        if (!c.keepsRunning) {
            EXPECT_EQ(worker.EndedEvent().Wait(kBound), qor::os::WAIT_OBJECT_0);
        }
        EXPECT_TRUE(Eventually([&] { return worker.Running() == c.keepsRunning; }));
        EXPECT_TRUE(Eventually([&] { return !worker.Busy(); }));

        // Afterwards: the next test runs (after a start where the worker had ended), or is refused.
        bench.blocking = 0;
        answers.answered.Reset();
        EXPECT_EQ(worker.Queue(Request(bench, 5)), c.nextQueue);
        EXPECT_TRUE(worker.Start());
        if (c.nextQueue == S_OK) {
            ASSERT_EQ(answers.answered.Wait(kBound), qor::os::WAIT_OBJECT_0);
            EXPECT_EQ(bench.Ran(), (std::vector<long>{2, 5}));
            std::lock_guard<std::mutex> lock(answers.mutex);
            EXPECT_EQ(answers.drainedSaw, (std::vector<bool>{true, false}));
        } else {
            EXPECT_EQ(worker.Pending(), 0u);
        }
        EXPECT_TRUE(worker.Stop(kBound, CZQDiagWorker::Queued::kDrop));
        EXPECT_EQ(bench.Ran().size(), c.nextQueue == S_OK ? 2u : 1u);
    }
}

// A client aborts and starts its next test at once, without waiting for the drain: the next test
// is not drained with the aborted ones; it runs after the drain's clean-up, with no abort in
// force, also where the worker ends after an abort (the start found it still running).
TEST(DiagWorker, ATestQueuedAfterAnAbortRunsOnceTheAbortIsOver) {
    zqtest::SetUpCom();
    using Mode = CZQDiagWorker::AbortMode;
    for (Mode mode : {Mode::kEndsWhenDrained, Mode::kEndsWorker}) {
        for (bool startBeforeQueue : {false, true}) {
            SCOPED_TRACE(std::to_string(static_cast<int>(mode)) +
                         (startBeforeQueue ? " start, queue" : " queue, start"));
            Bench bench;
            Answers answers;
            CZQDiagWorker* self = nullptr;
            CZQDiagWorker worker("bench", mode, HooksFor(answers, bench, &self));
            self = &worker;
            bench.worker = &worker;
            bench.blocking = 2;
            ASSERT_TRUE(worker.Start());
            ASSERT_EQ(worker.Queue(Request(bench, 2)), S_OK);
            ASSERT_EQ(worker.Queue(Request(bench, 3)), S_OK);
            ASSERT_EQ(bench.entered.Wait(kBound), qor::os::WAIT_OBJECT_0);
            worker.Abort();
            // The running test has not seen the abort yet: the next one is queued meanwhile.
            if (startBeforeQueue) {
                EXPECT_TRUE(worker.Start());
            }
            ASSERT_EQ(worker.Queue(Request(bench, 6)), S_OK);
            if (!startBeforeQueue) {
                EXPECT_TRUE(worker.Start());
            }
            ASSERT_TRUE(Eventually([&] { return bench.Ran().size() == 2; }));
            EXPECT_EQ(bench.Ran(), (std::vector<long>{2, 6}));
            {
                std::lock_guard<std::mutex> lock(bench.mutex);
                EXPECT_EQ(bench.startedStopped, std::vector<long>{});
            }
            ASSERT_TRUE(worker.WaitIdle(kBound));
            std::lock_guard<std::mutex> lock(answers.mutex);
            // Only test 3 was drained; the clean-up of the abort came before test 6.
            EXPECT_EQ(answers.dropped, std::vector<long>{1});
            ASSERT_FALSE(answers.drainedSaw.empty());
            EXPECT_TRUE(answers.drainedSaw.front());
        }
    }
}

TEST(DiagWorker, AnAbortBeforeTheStartDrainsWhatIsQueuedAndAnswersEachRequest) {
    zqtest::SetUpCom();
    Bench bench;
    Answers answers;
    CZQDiagWorker* self = nullptr;
    CZQDiagWorker worker("bench", CZQDiagWorker::AbortMode::kEndsWhenDrained,
                         HooksFor(answers, bench, &self));
    self = &worker;
    bench.worker = &worker;
    for (long t : {1, 2, 3})
        ASSERT_EQ(worker.Queue(Request(bench, t)), S_OK);
    worker.Abort();
    ASSERT_TRUE(worker.Start());
    ASSERT_TRUE(worker.WaitAbortDrained(kBound));
    EXPECT_TRUE(bench.Ran().empty());
    std::lock_guard<std::mutex> lock(answers.mutex);
    EXPECT_EQ(answers.dropped, (std::vector<long>{0, 0, 0}));
    EXPECT_EQ(answers.drainedSaw, std::vector<bool>{true});
}

TEST(DiagWorker, StopRunsOrDropsWhatIsQueuedAndIsFinal) {
    zqtest::SetUpCom();
    using Queued = CZQDiagWorker::Queued;
    struct Case {
        Queued queued;
        std::vector<long> ran;
        size_t dropped;
    } cases[] = {{Queued::kRun, {1, 2, 3}, 0}, {Queued::kDrop, {1}, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.queued));
        Bench bench;
        Answers answers;
        CZQDiagWorker* self = nullptr;
        CZQDiagWorker worker("bench", CZQDiagWorker::AbortMode::kEndsWhenDrained,
                             HooksFor(answers, bench, &self));
        self = &worker;
        bench.worker = &worker;
        bench.blocking = 1;
        ASSERT_TRUE(worker.Start());
        for (long t : {1, 2, 3})
            ASSERT_EQ(worker.Queue(Request(bench, t)), S_OK);
        ASSERT_EQ(bench.entered.Wait(kBound), qor::os::WAIT_OBJECT_0);
        if (c.queued == Queued::kRun) bench.release.Set(); // a graceful stop waits for the tests
        EXPECT_TRUE(worker.Stop(kBound, c.queued));
        EXPECT_FALSE(worker.Running());
        EXPECT_EQ(bench.Ran(), c.ran);
        EXPECT_FALSE(bench.sawAbort);
        std::lock_guard<std::mutex> lock(answers.mutex);
        EXPECT_EQ(answers.dropped.size(), c.dropped);
        // A stop is no abort; the owner is ending: no start after it.
        for (bool aborted : answers.drainedSaw)
            EXPECT_FALSE(aborted);
        EXPECT_FALSE(worker.Start());
    }
}

TEST(DiagWorker, DestructionWaitsForTheRunningTestAndDropsTheWaitingOnesSilently) {
    zqtest::SetUpCom();
    Bench bench;
    Answers answers;
    CZQDiagWorker* self = nullptr;
    auto worker = std::make_unique<CZQDiagWorker>("bench", CZQDiagWorker::AbortMode::kEndsWhenDrained,
                                                  HooksFor(answers, bench, &self));
    self = worker.get();
    bench.worker = worker.get();
    bench.blocking = 1;
    ASSERT_TRUE(worker->Start());
    ASSERT_EQ(worker->Queue(Request(bench, 1)), S_OK);
    ASSERT_EQ(worker->Queue(Request(bench, 2)), S_OK);
    ASSERT_EQ(bench.entered.Wait(kBound), qor::os::WAIT_OBJECT_0);
    // The test stops only when asked: the destructor asks and waits for it.
    worker.reset();
    EXPECT_TRUE(bench.finished);
    EXPECT_TRUE(bench.sawStop);
    EXPECT_EQ(bench.Ran(), std::vector<long>{1});
    // The owner may be half gone by now: no hook runs for the request left waiting.
    std::lock_guard<std::mutex> lock(answers.mutex);
    EXPECT_TRUE(answers.dropped.empty());
    EXPECT_TRUE(answers.drainedSaw.empty());
}

} // namespace

namespace {

TEST(DiagWorker, WaitIdleReturnsOnceEveryQueuedRequestHasRun) {
    zqtest::SetUpCom();
    Bench bench;
    CZQDiagWorker worker("bench");
    bench.worker = &worker;
    bench.blocking = 1;
    EXPECT_TRUE(worker.WaitIdle(0)); // nothing started, nothing queued
    ASSERT_TRUE(worker.Start());
    for (long t : {1, 2, 3})
        ASSERT_EQ(worker.Queue(Request(bench, t)), S_OK);
    ASSERT_EQ(bench.entered.Wait(kBound), qor::os::WAIT_OBJECT_0);
    EXPECT_FALSE(worker.WaitIdle(0)); // the first still runs
    bench.release.Set();
    ASSERT_TRUE(worker.WaitIdle(kBound));
    EXPECT_EQ(bench.Ran(), (std::vector<long>{1, 2, 3}));
    EXPECT_EQ(worker.Pending(), 0u);
}

} // namespace
