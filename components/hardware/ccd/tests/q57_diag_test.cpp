// The board tests of the second-generation controller: the board list read once from the
// controller, tests run in order on the controller's own worker, an abort that drops the queued
// tests, the first test's check of the table directory, the operator step skipped by the bypass,
// and two controllers whose signals stay apart.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <thread>

#include "q57_support.h"

using namespace ccdctl;
using namespace zqhw;

namespace {

CComVariant Bool(bool b) {
    CComVariant v;
    v.vt = VT_BOOL;
    v.boolVal = b ? VARIANT_TRUE : VARIANT_FALSE;
    return v;
}

// Polls in real time (a limit only a hang reaches) for what another thread does.
bool Eventually(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

struct Clock {
    qor::os::ManualClock clock;
    qor::os::ScopedClock scoped{clock};
};

struct DiagRig : Clock, Q57Rig {
    explicit DiagRig(int port = 45) : Q57Rig("2.9", port) {
        folder.WriteQ57Sets({1, 2, 3, 4, 5});
        sim->QueueReplies("Z800", {"1,Main Board"});
        sim->QueueReplies("Z801", {"-1,End Of List"});
        sim->QueueReplies("Z802", {"1,Memory"});
        sim->QueueReplies("Z803", {"2,Clock", "3,LED", "-1,End Of List"});
        link->itf->QueryInterface(IZQSimpleDiagnosticProtocol::uuid, reinterpret_cast<void**>(&diag));
        EXPECT_EQ(AtlAdvise(link->itf, &sink, DIID__IZQSimpleDiagnosticProtocolEvents, &cookie), S_OK);
        VARIANT_BOOL ok = 0;
        EXPECT_EQ(diag->InitializeDiagnostics(&ok), S_OK);
        // The table directory of the first test: path variable 1 names the support folder.
        CComVariant selector;
        BSTR d = nullptr;
        LONG type = 0;
        diag->GetVariable(ctrl->ConfigPathToken(), &d, &selector, &type);
        SysFreeString(d);
        pathToken = selector.lVal;
        diag->SetVariable(pathToken, CComVariant(folder.WindowsPath().c_str()));
    }
    ~DiagRig() {
        AtlUnadvise(link->itf, DIID__IZQSimpleDiagnosticProtocolEvents, cookie);
        diag.Release();
    }
    bool WaitCompleted(size_t n) {
        for (int i = 0; i < 2000 && sink.Completed().size() < n; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return sink.Completed().size() >= n;
    }
    CComPtr<IZQSimpleDiagnosticProtocol> diag;
    DiagSink sink;
    DWORD cookie = 0;
    long pathToken = 0;
};

TEST(Q57Diagnostics, BoardsComeFromTheControllerOnce) {
    DiagRig rig;
    LONG board = 0, test = 0;
    BSTR text = nullptr;
    ASSERT_EQ(rig.diag->GetFirstBoard(&board, &text), S_OK);
    EXPECT_EQ(board, 1);
    EXPECT_EQ(qor::com::BstrToUtf8(text), "Main Board");
    SysFreeString(text);
    std::vector<LONG> tests;
    for (HRESULT hr = rig.diag->GetFirstTest(1, &test, &text); SUCCEEDED(hr) && test >= 0;
         hr = rig.diag->GetNextTest(1, &test, &text)) {
        tests.push_back(test);
        SysFreeString(text);
    }
    SysFreeString(text);
    EXPECT_EQ(tests, (std::vector<LONG>{1, 2, 3}));
    rig.sim->ClearLines();
    auto out = NewList();
    ASSERT_EQ(rig.link->Run(zq_std_diag_get_first_board, nullptr, out), S_OK);
    EXPECT_EQ(ParamLong(out, zq_pid_diag_board_token), 1);
    EXPECT_TRUE(rig.sim->Lines().empty());
}

// Holds the controller inside the test whose line is `line` (the board runs it) until released;
// released at the latest when it goes, and the hook with it.
class HeldTest {
public:
    HeldTest(DiagRig& rig, std::string line) : rig_(rig) {
        rig_.sim->onLineHook = [this, line = std::move(line)](const std::string& sent) {
            if (sent != line) return;
            std::unique_lock<std::mutex> lock(m_);
            holding_ = true;
            cv_.notify_all();
            cv_.wait(lock, [&] { return released_; });
        };
    }
    ~HeldTest() {
        Release();
        rig_.sim->onLineHook = nullptr;
    }
    // Whether the board holds the test (in real time, a bound only a hang reaches).
    bool Holding() {
        std::unique_lock<std::mutex> lock(m_);
        return cv_.wait_for(lock, std::chrono::seconds(5), [&] { return holding_; });
    }
    void Release() {
        {
            std::lock_guard<std::mutex> lock(m_);
            released_ = true;
        }
        cv_.notify_all();
    }

private:
    DiagRig& rig_;
    std::mutex m_;
    std::condition_variable cv_;
    bool holding_ = false, released_ = false;
};

TEST(Q57Diagnostics, TestsRunInOrderAndAbortDropsTheQueue) {
    DiagRig rig;
    ASSERT_EQ(rig.diag->StartTest(1, 1), S_OK);
    ASSERT_EQ(rig.diag->StartTest(1, 2), S_OK);
    ASSERT_TRUE(rig.WaitCompleted(2));
    auto done = rig.sink.Completed();
    EXPECT_EQ(done[0].test, 1);
    EXPECT_EQ(done[1].test, 2);
    EXPECT_EQ(done[0].status, 3);
    EXPECT_EQ(done[0].text, "Board OK");
    EXPECT_EQ(rig.sim->LinesOf("Z804"), (std::vector<std::string>{"Z804,1,1", "Z804,1,2"}));

    // One test runs (held by the controller), two wait: the abort waits for the running one only.
    auto held = std::make_unique<HeldTest>(rig, "Z804,1,3");
    ASSERT_EQ(rig.diag->StartTest(1, 3), S_OK);
    ASSERT_TRUE(held->Holding());
    // While the controller holds the test, virtual time stands still: the link's wait for the
    // reply would otherwise run out its time-out (the clock moves on as it polls) and end the
    // running test before the abort is looked at.
    rig.clock.SetAutoAdvanceSleeps(false);
    ASSERT_EQ(rig.diag->StartTest(1, 1), S_OK);
    ASSERT_EQ(rig.diag->StartTest(1, 2), S_OK);
    std::atomic<bool> aborted{false};
    const size_t waitingBefore = rig.clock.Waiters();
    std::thread abort([&] {
        rig.diag->Abort();
        aborted = true;
    });
    // The controller is released only once the abort has been asked and waits for the running
    // test (on the clock): released earlier, the worker would take the next queued test.
    EXPECT_TRUE(Eventually([&] { return rig.clock.Waiters() > waitingBefore; }));
    EXPECT_FALSE(aborted.load()) << "Abort returns after the running test";
    held->Release();
    rig.clock.SetAutoAdvanceSleeps(true);
    rig.clock.Advance(50); // frees a poll step that began while the time stood still
    abort.join();
    EXPECT_TRUE(aborted.load());
    EXPECT_FALSE(rig.ctrl->WorkerRunning());
    EXPECT_EQ(rig.sim->LinesOf("Z804").size(), 3u) << "the queued tests never ran";
    held.reset();
    // A second abort finds nobody and returns; a new test starts a new worker.
    EXPECT_EQ(rig.diag->Abort(), S_OK);
    ASSERT_EQ(rig.diag->StartTest(1, 2), S_OK);
    ASSERT_TRUE(rig.WaitCompleted(4));
}

// A running test that outlasts the abort's wait is still running: the abort says so instead of
// answering that the board stopped, and the worker ends once the test has.
TEST(Q57Diagnostics, AnAbortTheRunningTestOutlastsFails) {
    DiagRig rig;
    HeldTest held(rig, "Z804,1,3");
    ASSERT_EQ(rig.diag->StartTest(1, 3), S_OK);
    ASSERT_TRUE(held.Holding());
    rig.clock.SetAutoAdvanceSleeps(false);
    const size_t waitingBefore = rig.clock.Waiters();
    std::atomic<HRESULT> answer{S_OK};
    std::atomic<bool> aborted{false};
    std::thread abort([&] {
        answer = rig.diag->Abort();
        aborted = true;
    });
    EXPECT_TRUE(Eventually([&] { return rig.clock.Waiters() > waitingBefore; }));
    // The board holds its test past the abort's whole wait.
    rig.clock.Advance(600001);
    EXPECT_TRUE(Eventually([&] { return aborted.load(); }));
    abort.join();
    EXPECT_EQ(answer.load(), HRESULT_FROM_WIN32(1460)) << "an abort the test outlasted answered success";
    EXPECT_TRUE(rig.ctrl->WorkerRunning());
    held.Release();
    rig.clock.SetAutoAdvanceSleeps(true);
    rig.clock.Advance(50);
    EXPECT_TRUE(Eventually([&] { return !rig.ctrl->WorkerRunning(); }));
}

TEST(Q57Diagnostics, TheFirstTestChecksTheTableDirectory) {
    DiagRig rig;
    rig.diag->SetVariable(rig.pathToken, CComVariant("C:\\NoTables\\"));
    EXPECT_EQ(rig.diag->StartTest(1, 1), static_cast<HRESULT>(0x8000010B));
    auto done = rig.sink.Completed();
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].text, "Invalid Table Files Directory!");
    rig.diag->SetVariable(rig.pathToken, CComVariant(rig.folder.WindowsPath().c_str()));
    ASSERT_EQ(rig.diag->StartTest(1, 1), S_OK);
    ASSERT_TRUE(rig.WaitCompleted(2));
    EXPECT_EQ(rig.sim->LinesOf("Z440").size(), 60u);
    // From then on the selector switches directories, and refuses one without tables.
    rig.sim->ClearLines();
    EXPECT_EQ(rig.diag->SetVariable(rig.ctrl->ConfigPathToken(), CComVariant(rig.pathToken + 1)),
              static_cast<HRESULT>(0x8000010B));
    EXPECT_EQ(rig.ctrl->ConfigPath(), rig.folder.WindowsPath());
    EXPECT_TRUE(rig.sim->LinesOf("Z440").empty());
}

TEST(Q57Diagnostics, BypassedOperatorInputIsSkipped) {
    DiagRig rig;
    rig.diag->SetVariable(rig.ctrl->GetBypassOperatorInputToken(), Bool(true));
    rig.sim->QueueReplies("Z804", {"10,Check LED\tIs the LED green?"});
    ASSERT_EQ(rig.diag->StartTest(1, 3), S_OK);
    ASSERT_TRUE(rig.WaitCompleted(1));
    auto done = rig.sink.Completed();
    EXPECT_EQ(done[0].status, 2);
    EXPECT_EQ(done[0].text, "OP Input Skipped\tOPERATOR INPUTIs the LED green?");
    EXPECT_EQ(done[0].board, 1);
    EXPECT_EQ(done[0].test, 3);
}

TEST(Q57Diagnostics, TwoControllersKeepTheirSignalsApart) {
    qor::os::ManualClock clock;
    qor::os::ScopedClock scoped{clock};
    Q57Rig* none = nullptr;
    (void)none;
    DiagRig a(45), b(46);
    EXPECT_EQ(a.diag->Abort(), S_OK);
    EXPECT_FALSE(a.ctrl->WorkerRunning());
    EXPECT_TRUE(b.ctrl->WorkerRunning());
    ASSERT_EQ(b.diag->StartTest(1, 1), S_OK);
    ASSERT_TRUE(b.WaitCompleted(1));
    EXPECT_TRUE(a.sink.Completed().empty());
    EXPECT_EQ(b.sim->LinesOf("Z804"), (std::vector<std::string>{"Z804,1,1"}));
}

} // namespace
