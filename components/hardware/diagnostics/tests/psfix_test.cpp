// The power-supply test fixture on its simulator: the fixture I/O and conversions, the board
// selection and what it offers, the queue, dispatch and abort, and the TE board and power-supply
// board tests against the board model, with its faults.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <thread>

#include <unistd.h>

#include "psfix_sim.h"
#include "qor/com/bstr.h"
#include "qor/os/clock.h"
#include "support.h"
#include "usb_support.h"
#include "velloran_fixture_sim.h"
#include "zqhw/diag/psfix_fixture.h"
#include "zqhw/ids.h"
#include "zqhw/param_util.h"
#include "zqhw/psfix_select.h"
#include "zqhw/zqhardware_typelib.h"

namespace {

using namespace zqhw::psfix;
using qor::sim::psfix::PSFixture;

// Waits in real time (the tests' clock is virtual and the worker's sleeps move it).
bool Eventually(const std::function<bool()>& done, int ms = 30000) {
    for (int waited = 0; waited < ms; waited += 2) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return done();
}

// What the fixture told its client, shared with the test (it outlives the controller).
struct Log {
    std::mutex mutex;
    std::vector<std::string> lines;                 // TestStatus texts
    std::vector<std::u16string> wide;               // the same as the client's event text
    std::vector<std::pair<std::string, long>> ends; // TestComplete text, status token
    std::vector<std::string> questions;             // operator steps and message boxes asked
    std::atomic<long> verdict{1};                   // what the operator answers
    int messageAnswer = qor::com::IDOK;
    std::atomic<bool> asked{false}, release{true};

    size_t Ends() {
        std::lock_guard<std::mutex> lock(mutex);
        return ends.size();
    }

    std::string Text() {
        std::lock_guard<std::mutex> lock(mutex);
        std::string t;
        for (const auto& l : lines)
            t += l + "\n";
        return t;
    }
};

class TestFixture : public CZQVelloranPSFixture {
public:
    TestFixture(const CZQControllerComm* comm, std::shared_ptr<Log> log)
        : CZQVelloranPSFixture(comm), log_(log) {}
    ~TestFixture() override { StopTestWorker(); }
    HRESULT ReportTestStatus(const char* text, long token) override {
        const HRESULT hr = CZQVelloranPSFixture::ReportTestStatus(text, token);
        // What the client receives: the event information's text.
        LONG t = -1;
        BSTR wide = nullptr;
        if (m_eventInfo) m_eventInfo->GetStatus(&t, &wide);
        std::lock_guard<std::mutex> lock(log_->mutex);
        log_->lines.emplace_back(text);
        log_->wide.emplace_back(wide ? qor::com::BstrView(wide) : std::u16string_view());
        SysFreeString(wide);
        return hr;
    }
    HRESULT ReportTestResult(long passed, long token, long seconds) override {
        const HRESULT hr = CZQVelloranPSFixture::ReportTestResult(passed, token, seconds);
        {
            std::lock_guard<std::mutex> lock(log_->mutex);
            log_->ends.emplace_back(passed == 1 ? "Passed" : "Failed", token);
        }
        return hr;
    }
    using CZQVelloranPSFixture::Aborted;
    using CZQVelloranPSFixture::m_eventInfo;
    using CZQVelloranPSFixture::PrepareFixture;

protected:
    long AskOperator(const std::string& test, const std::string& step,
                     const std::string& instruction) override {
        {
            std::lock_guard<std::mutex> lock(log_->mutex);
            log_->questions.push_back(test + "::" + step + "::" + instruction);
        }
        log_->asked = true;
        Eventually([this] { return log_->release.load(); });
        return log_->verdict;
    }
    int AskMessage(const std::string& text, unsigned) override {
        std::lock_guard<std::mutex> lock(log_->mutex);
        log_->questions.push_back(text);
        return log_->messageAnswer;
    }

private:
    std::shared_ptr<Log> log_;
};

bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

class PsFix : public ::testing::Test {
protected:
    void SetUp() override {
        clock.SetAutoAdvanceSleeps(true);
        qor::os::SetClock(&clock);
        sim = std::make_unique<PSFixture>(bus, 0);
        ctl = std::make_unique<usbcam::UsbController>(
            CZQVelloranPSFixture::kProductId,
            [this](const CZQControllerComm* c) { return new TestFixture(c, log); });
        ASSERT_EQ(ctl->connectResult, S_OK) << ccdctl::ErrorText();
    }
    void TearDown() override {
        zqhw::SetPSFixtureBoardChooser(nullptr);
        log->release = true;
        ctl.reset();
        sim.reset();
        qor::os::SetClock(nullptr);
    }
    TestFixture* Fix() { return dynamic_cast<TestFixture*>(ctl->Controller()); }
    // The operator chooses `ids` in turn in dialog 205 (0 = Cancel) with the access code.
    void Choose(std::vector<int> ids, std::string code = "") {
        log->messageAnswer = qor::com::IDYES; // the known-good board is attached
        auto shown = std::make_shared<size_t>(0);
        shows = shown;
        zqhw::SetPSFixtureBoardChooser([ids, code, shown](zqhw::PSFixtureBoardChoice* c) {
            const int id = ids[std::min(*shown, ids.size() - 1)];
            ++*shown;
            c->id = id;
            c->accessCode = code;
            return id != 0;
        });
        VARIANT_BOOL ok = VARIANT_FALSE;
        ASSERT_EQ(Fix()->InitializeDiagnostics(&ok), S_OK);
    }
    std::vector<long> Tests(long board) {
        std::vector<long> v;
        LONG t = -1;
        BSTR d = nullptr;
        for (HRESULT hr = Fix()->GetFirstTest(board, &t, &d); hr == S_OK && t >= 0 && v.size() < 20;
             hr = Fix()->GetNextTest(board, &t, &d)) {
            v.push_back(t);
            SysFreeString(d);
            d = nullptr;
        }
        SysFreeString(d);
        return v;
    }
    // Runs a test through the queue and waits for its completion.
    std::pair<std::string, long> Run(long board, long test) {
        const size_t before = log->Ends();
        EXPECT_EQ(Fix()->StartTest(board, test), S_OK);
        EXPECT_TRUE(Eventually([&] { return log->Ends() > before; }));
        std::lock_guard<std::mutex> lock(log->mutex);
        return log->ends.empty() ? std::make_pair(std::string(), -1L) : log->ends.back();
    }

    qor::os::ManualClock clock;
    qor::sim::UsbBus bus;
    std::unique_ptr<PSFixture> sim;
    std::shared_ptr<Log> log = std::make_shared<Log>();
    std::unique_ptr<usbcam::UsbController> ctl;
    std::shared_ptr<size_t> shows;
};

// ---- conversions ------------------------------------------------------------------------------------

TEST(PsFixConversions, PolynomialsReloadsAndRegisters) {
    // Expected values from numpy.polyval on the same coefficients.
    const std::pair<uint16_t, double> temps[] = {
        {0, -292.1490118}, {382, -171.7105271046622}, {1098, -4.1958882910684565}, {4095, 5195.856882877836}};
    for (const auto& [x, v] : temps)
        EXPECT_NEAR(CountsToValue(x, kCountsToTemp, 0), v, 1e-9) << x;
    EXPECT_NEAR(CountsToValue(1098, kCountsToTemp, 0.5), -4.6958882910684565, 1e-9);
    const std::pair<int, int> counts[] = {{-90, 822}, {-60, 971}, {0, 1267}, {25, 1388}, {60, 1557}};
    for (const auto& [v, c] : counts)
        EXPECT_EQ(ValueToCounts(v, kTempToCounts, 0), c) << v;
    // A negative offset raises the count; counts outside the DAC's range are clamped.
    EXPECT_EQ(ValueToCounts(0, kTempToCounts, -3), 1270);
    EXPECT_EQ(ValueToCounts(0, kTempToCounts, 2000), 0);
    EXPECT_EQ(ValueToCounts(0, kTempToCounts, -3000), 4095);
    EXPECT_EQ(TachReload(118.0), 48586);
    for (double hz : {30.0, 0.0, -5.0, std::nan("")})
        EXPECT_EQ(TachReload(hz), -1) << hz;
    const struct {
        uint8_t a, b;
        double degrees;
    } lm75[] = {
        {0x14, 0x80, 20.5}, {0x0E, 0x00, 14.0}, {0xFF, 0x80, -0.5}, {0x7D, 0x00, 125.0}, {0xC9, 0x00, -55.0}};
    for (const auto& c : lm75)
        EXPECT_EQ(Lm75Degrees(c.a, c.b), c.degrees);
    for (double g : {9.21, 10.91, 10.06})
        EXPECT_TRUE(GainStepPasses(g)) << g;
    for (double g : {9.2099, 10.9101, std::nan(""), HUGE_VAL})
        EXPECT_FALSE(GainStepPasses(g)) << g;
}

// ---- fixture I/O --------------------------------------------------------------------------------

TEST_F(PsFix, WalkPortBitsChangesOneBitAtATime) {
    sim->ports[0x90] = 0xA0;
    sim->portWrites.clear();
    const uint64_t before = clock.SleptMilliseconds();
    EXPECT_EQ(Fix()->WalkPortBits(0x90, 0x0F, 1, 50), S_OK);
    const std::vector<std::pair<uint8_t, uint8_t>> writes = {{0x90, 0xA1}, {0x90, 0xA3}, {0x90, 0xA7},
                                                             {0x90, 0xAF}, {0x90, 0xAF}, {0x90, 0xAF},
                                                             {0x90, 0xAF}, {0x90, 0xAF}};
    EXPECT_EQ(sim->portWrites, writes);
    EXPECT_EQ(clock.SleptMilliseconds() - before, 200u);
    sim->portWrites.clear();
    EXPECT_EQ(Fix()->SetPortBits(0x90, 0x21, 0), S_OK);
    EXPECT_EQ(sim->portWrites, (std::vector<std::pair<uint8_t, uint8_t>>{{0x90, 0x8E}}));
}

TEST_F(PsFix, TachSimulatorDacsAndRefusedRequests) {
    sim->ports[0xB1] = 0x41;
    EXPECT_EQ(Fix()->StartTachSimulator(118.0), S_OK);
    EXPECT_TRUE(sim->tach.on);
    EXPECT_EQ(sim->tach.reload, 48586);
    EXPECT_EQ(sim->tach.block, (std::vector<uint8_t>{5, 0, 0x43, 2, 2, 1, 0, 0, 0, 0}));
    EXPECT_EQ(Fix()->StopTachSimulator(), S_OK);
    EXPECT_FALSE(sim->tach.on);
    // A reload outside 0..65535 is refused and nothing is sent.
    EXPECT_EQ(Fix()->StartTachSimulator(20.0), E_INVALIDARG);
    EXPECT_FALSE(sim->tach.on);
    // Raw DAC counts are clamped to the DAC's range; the 12-bit writer refuses a count above it.
    Fix()->SelectFixtureMux(0);
    EXPECT_TRUE(Fix()->WriteDACRaw(0x0C, 5000));
    EXPECT_EQ(sim->dacRaw[0], 0x0FFF);
    EXPECT_TRUE(Fix()->WriteDACRaw(0x0C, -20));
    EXPECT_EQ(sim->dacRaw[0], 0);
    EXPECT_FALSE(Fix()->WriteDAC12(0x0C, 4096));
    EXPECT_EQ(sim->dacRaw[0], 0);
    // An ADS7828 read of a device that does not answer is no reading.
    double v = 0;
    EXPECT_FALSE(Fix()->ReadADS7828(0x48, 0, &v, 5, false, 5)); // channel 0 selected, 0x48 is on 1
    EXPECT_TRUE(std::isnan(v));
    // A port request the fixture refuses raises the link's error.
    sim->camera->board->unplugged = true;
    uint8_t b = 0;
    EXPECT_THROW(Fix()->ReadPort(0xB1, &b), ComError);
    sim->camera->board->unplugged = false;
}

// ---- the controller ------------------------------------------------------------------------------

TEST_F(PsFix, BoardSelectionDecidesBoardsAndTests) {
    // The TE board: No to the known-good board shows the selection again.
    log->messageAnswer = qor::com::IDNO;
    zqhw::SetPSFixtureBoardChooser([this](zqhw::PSFixtureBoardChoice* c) {
        c->id = zqhw::kPSTEBoardId;
        std::lock_guard<std::mutex> lock(log->mutex);
        if (log->questions.size() >= 2) log->messageAnswer = qor::com::IDYES;
        return true;
    });
    ASSERT_EQ(Fix()->InitializeDiagnostics(nullptr), S_OK);
    ASSERT_EQ(log->questions.size(), 3u);
    EXPECT_EQ(log->questions[0], "Has a Known Good Power Supply Board Without Shutter (861302)\t\t\t\t\nBeen "
                                 "Attached to the Test Fixture ?");
    EXPECT_EQ(Fix()->BoardSelection(), 224);
    EXPECT_EQ(Tests(0), (std::vector<long>{0, 6}));
    EXPECT_EQ(Tests(5), (std::vector<long>{46, 47, 52, 53, 54}));

    const struct {
        int id;
        std::string code;
        long board;
        std::vector<long> tests;
        uint8_t lm80;
    } cases[] = {
        {220, "", 5, {0, 6, 7}, 0x28},
        {221, "", 5, {0, 6, 7, 8}, 0x29},
        {221, "vzk", 5, {0, 6, 7, 8, 45}, 0x29},
        {221, "VZX", 5, {0, 6, 7, 8}, 0x29},
        {222, "VZK", 1, {6}, 0x28},
        {223, "", 5, {46, 47, 52, 53, 54}, 0x29},
        {223, "Vzk", 5, {45, 46, 47, 52, 53, 54}, 0x29},
        {223, "Vzk", 1, {6, 8}, 0x29},
    };
    for (const auto& c : cases) {
        Choose({c.id}, c.code);
        EXPECT_EQ(Tests(c.board), c.tests) << c.id << " " << c.code;
        EXPECT_EQ(Fix()->UutLM80Address(), c.lm80);
    }
    // The board descriptions as the client reads them.
    BSTR b = nullptr, t = nullptr;
    ASSERT_EQ(Fix()->GetBoardTestDescription(1, 8, &b, &t), S_OK);
    EXPECT_EQ(std::u16string(qor::com::BstrView(b)), u"Power Supply Board Diaignostics");
    EXPECT_EQ(std::u16string(qor::com::BstrView(t)), u"Shutter Test");
    SysFreeString(b);
    SysFreeString(t);

    // An operator who never confirms the known-good board ends as after Cancel.
    log->messageAnswer = qor::com::IDNO;
    zqhw::SetPSFixtureBoardChooser([](zqhw::PSFixtureBoardChoice* c) {
        c->id = zqhw::kPSTEBoardId;
        return true;
    });
    ASSERT_EQ(Fix()->InitializeDiagnostics(nullptr), S_OK);
    EXPECT_EQ(Fix()->BoardSelection(), 0);
    EXPECT_TRUE(Tests(5).empty());
}

TEST_F(PsFix, UnlistedTestsAreRefusedAndUnknownTokensFail) {
    Choose({221});
    EXPECT_EQ(Fix()->StartTest(5, 45), E_INVALIDARG); // the access code's test without the code
    EXPECT_EQ(Fix()->StartTest(1, 6), E_INVALIDARG);  // no such board on this fixture
    // DoTest of a token without a test: E_FAIL and a "Failed" completion after the version line.
    EXPECT_EQ(Fix()->DoTest(5, 9), E_FAIL);
    ASSERT_EQ(log->ends.size(), 1u);
    EXPECT_EQ(log->ends[0], std::make_pair(std::string("Failed"), 0L));
    EXPECT_TRUE(
        Has(log->Text(), "Diagnostics Version 1.06 05-05-2008 \tDiagnostics Version 1.06 05-05-2008"));

    // Without a selection dialog the fixture acts as after Cancel: the empty main board, no test.
    zqhw::SetPSFixtureBoardChooser(nullptr);
    ASSERT_EQ(Fix()->InitializeDiagnostics(nullptr), S_OK);
    EXPECT_EQ(Fix()->BoardSelection(), 0);
    EXPECT_TRUE(Tests(5).empty());
    EXPECT_EQ(Fix()->StartTest(5, 0), E_INVALIDARG);
}

TEST_F(PsFix, EnumerationCommandShowsTheSelectionFirst) {
    int shown = 0;
    zqhw::SetPSFixtureBoardChooser([&](zqhw::PSFixtureBoardChoice* c) {
        ++shown;
        c->id = zqhw::kPSAssemblyWithoutShutterId;
        return true;
    });
    auto out = ccdctl::NewList();
    EXPECT_EQ(Fix()->SendCommandEx(zqhw::cmd::diag_get_first_board, out), S_OK);
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(Fix()->BoardSelection(), 222);
    EXPECT_EQ(zqhw::GetParamLong(out, zqhw::pid::diag_board_token), 0);
    EXPECT_EQ(Fix()->SendCommandEx(zqhw::cmd::diag_get_next_board, out), S_OK);
    EXPECT_EQ(shown, 1);
}

TEST_F(PsFix, CommandStartTestQueuesTheTest) {
    Choose({222});
    auto in = ccdctl::NewList();
    zqhw::AddI4(in, zqhw::pid::diag_board_token, 5);
    zqhw::AddI4(in, zqhw::pid::diag_test_token, 46);
    EXPECT_EQ(Fix()->SendCommandEx(zqhw::cmd::diag_start_test, in), S_OK);
    ASSERT_TRUE(Eventually([&] { return log->Ends() == 1; }));
    EXPECT_EQ(log->ends.back(), std::make_pair(std::string("Passed"), 1L));
}

// ---- the TE board I2C and lock test ---------------------------------------------------------------

TEST_F(PsFix, TEBoardI2CTestPassesOnAGoodBoard) {
    Choose({222});
    EXPECT_EQ(Run(5, 46), std::make_pair(std::string("Passed"), 1L));
    const std::string text = log->Text();
    EXPECT_TRUE(
        Has(text, "I2C Test \tRead 0xa454 from the TE Board IO Expander.  Expected 0xa454      - PASSED"));
    EXPECT_TRUE(Has(text, "DACTemperature Lock Bit Detection Count: 10"));
    EXPECT_TRUE(Has(text, "Temperature Lock Bit is High - PASSED"));
    EXPECT_FALSE(Has(text, "FAILED"));
    // The LED prompt belongs to the TE board alone; the bias limits of the assemblies apply.
    EXPECT_TRUE(log->questions.empty());
    EXPECT_TRUE(Has(text, "Expected Voltage: 1.2750   Lower Limit: 1.2500  Upper Limit: 1.3000"));
    // The TE controller is left off and the TE LED dark.
    EXPECT_EQ(sim->expanderLatch, 0xFFFF);
    EXPECT_EQ(sim->ports[0xB1] & 0x20, 0);
}

TEST_F(PsFix, TEBoardI2CTestFaults) {
    const struct {
        const char* name;
        std::function<void(PSFixture&)> fault;
        const char* line;
    } cases[] = {
        {"latch bit stuck", [](PSFixture& s) { s.expanderStuckLow = 0x01; },
         "Read 0xa455 from the TE Board IO Expander.  Expected 0xa454     +++ FAILED"},
        {"never locks", [](PSFixture& s) { s.neverLocks = true; },
         "Read Temperature Lock Bit 1   +++ FAILED"},
        {"search runs off", [](PSFixture& s) { s.imagerSlope = 0.1; }, "Test Fixture DAC Count"},
        {"dead bus", [](PSFixture& s) { s.deadBus = true; }, "*** TE Board ADS7828 Read Failure"},
    };
    for (const auto& c : cases) {
        Choose({222});
        {
            auto lock = sim->Lock();
            sim->SetNominal();
            sim->imagerBase = 382;
            sim->imagerSlope = 0.8;
            sim->neverLocks = false;
            sim->expanderStuckLow = 0;
            sim->deadBus = false;
            c.fault(*sim);
            sim->i2c.clear();
        }
        {
            std::lock_guard<std::mutex> lock(log->mutex);
            log->lines.clear();
        }
        EXPECT_EQ(Run(5, 46), std::make_pair(std::string("Failed"), 0L)) << c.name;
        const std::string text = log->Text();
        if (std::string(c.name) != "search runs off") {
            EXPECT_TRUE(Has(text, c.line)) << c.name << "\n" << text;
        }
        if (std::string(c.name) == "search runs off") {
            // The force DAC ran up to 0x600 without a lock: the lock bit check fails, and 0x5BAB is
            // still written.
            EXPECT_FALSE(Has(text, "DACTemperature Lock Bit Detection Count"));
            EXPECT_TRUE(Has(text, "Read Temperature Lock Bit 1   +++ FAILED"));
            auto lock = sim->Lock();
            EXPECT_EQ(sim->forceDac, 1532); // the last count below 0x600 (592 + 47 x 20)
            bool wrote = false;
            for (const auto& t : sim->i2c)
                wrote = wrote || (t.write && t.address == 0x20 && t.data == std::vector<uint8_t>{0xAB, 0x5B});
            EXPECT_TRUE(wrote);
        }
    }
}

TEST_F(PsFix, TEBoardLedPromptOnTheTEBoardAlone) {
    Choose({224});
    log->verdict = 0;
    EXPECT_EQ(Run(5, 46), std::make_pair(std::string("Failed"), 0L));
    ASSERT_EQ(log->questions.size(), 2u); // the known-good board question, the LED prompt
    EXPECT_EQ(log->questions[1], "Diagnostics::I2C Test::Verify LED 2 is On");
    const std::string text = log->Text();
    EXPECT_TRUE(
        Has(text,
            "I2C Verification \tLED Doesn't Come On +++ FAILURE\nI2C Verification \tPossible I2C Failure\n"));
    EXPECT_FALSE(Has(text, "TE Board ADS7828"));
}

TEST_F(PsFix, FaultScanWithAStuckReadOutEndsAtTheForceDacsEnd) {
    Choose({222});
    {
        auto lock = sim->Lock();
        sim->stuckImager = 1354;              // the hot calibration target: it converges, then never moves
        sim->setSlope = (1354.0 - 14) / 1557; // the set point of 60 reads its target
        sim->faultForce = 5000;               // the fault never trips
    }
    EXPECT_EQ(Run(5, 54), std::make_pair(std::string("Failed"), 0L));
    const std::string text = log->Text();
    EXPECT_TRUE(Has(text, "Found Test Fixture Force DAC Voltage Offset of -0.00065    - PASSED"));
    // The hot scan walks the force DAC to the end of its range and fails there.
    EXPECT_TRUE(Has(text, "Force DAC at the End of its Range \tForce DAC at the End of its Range at TE Temp "
                          "60.00  +++ FAILED"));
    EXPECT_TRUE(Has(text, "Force DAC Temp: 656.00   TE Temp: 60.00   IO Expander: 0xfffe "));
    // The cold calibration cannot converge on the stuck read-out: the test ends there.
    EXPECT_TRUE(Has(text, "Couldn't Tweak to -90.000 degrees Celsius   +++FAILED"));
    EXPECT_FALSE(Has(text, "Look For the Imager Temp Fault When Too Cold"));
}

TEST_F(PsFix, ControllerLoopEndsAfterThirtyOneLockedPassesInARow) {
    Choose({222});
    {
        auto lock = sim->Lock();
        sim->setSlope = (969.0 - 14) / 1120; // the set point of -30 reads its target
        sim->teAdc[2] = 3321;                // TE plus 8.574 V, minus 0.1 V: a drive that never integrates
        sim->teAdc[3] = 39;
        // Locked for 30 passes, lost once, then locked for good.
        auto reads = std::make_shared<int>(0);
        sim->lockScript = [reads] {
            const int n = ++*reads;
            return n == 31 ? 1 : 0;
        };
    }
    EXPECT_EQ(Run(5, 53), std::make_pair(std::string("Failed"), 0L));
    const std::string text = log->Text();
    size_t passes = 0;
    for (size_t at = text.find("Time Elapsed this Loop"); at != std::string::npos;
         at = text.find("Time Elapsed this Loop", at + 1))
        ++passes;
    EXPECT_EQ(passes, 62u); // 30 locked, the lost one, then the 31 that end the loop
    EXPECT_TRUE(Has(text, "Lock Count: 30\n"));
    EXPECT_FALSE(Has(text, "Unable to Lock"));
    // The integration never started: its time is 0 and fails; the controller is left off.
    EXPECT_TRUE(Has(text, "Elapsed Time to Integrate from 5V to 4V: 0.000   +++ FAILED"));
    EXPECT_EQ(sim->expanderLatch, 0xFFFF);
}

// ---- power-supply board tests ------------------------------------------------------------------

TEST_F(PsFix, OnBoardVoltagesAndTheLM80Echo) {
    Choose({222});
    EXPECT_EQ(Run(1, 6), std::make_pair(std::string("Passed"), 1L)) << log->Text();
    EXPECT_TRUE(Has(log->Text(), "LM80 register 0x4 contained data 0xf3   PASSED"));
    EXPECT_TRUE(log->questions.empty()); // no ripple prompt on the assemblies
    {
        std::lock_guard<std::mutex> lock(log->mutex);
        log->lines.clear();
    }
    sim->echoXor = 0x01;
    EXPECT_EQ(Run(1, 6), std::make_pair(std::string("Failed"), 0L));
    const std::string text = log->Text();
    EXPECT_TRUE(Has(text, "LM80 register 0x4 contained data 0xf2   +++ FAILED"));
    EXPECT_EQ(std::count(text.begin(), text.end(), '+'), 3) << "only the echo failed";
}

TEST_F(PsFix, FanTachometerCounts) {
    const struct {
        uint8_t stopped, running;
        bool passes;
    } cases[] = {{255, 190, true},  {255, 165, true},  {255, 224, true},
                 {255, 164, false}, {255, 225, false}, {254, 190, false}};
    Choose({220});
    for (const auto& c : cases) {
        {
            auto lock = sim->Lock();
            sim->lm80[0x28][0x28] = c.stopped;
            sim->fanWithTach = c.running;
        }
        EXPECT_EQ(Run(5, 7).second, c.passes ? 1 : 0) << int(c.stopped) << " " << int(c.running);
        EXPECT_FALSE(sim->tach.on);
    }
    EXPECT_EQ(sim->tach.reload, 48586);
}

TEST_F(PsFix, LM75LimitsAndTheDegreeSign) {
    Choose({222});
    const struct {
        uint8_t a, b;
        HRESULT result;
        const char* line;
    } cases[] = {{0x14, 0x80, S_OK,
                  "Temperature: 20.50\xC2\xB0"
                  "C 68.90\xC2\xB0"
                  "F  - PASSED"},
                 {0x0E, 0x00, E_FAIL,
                  "Temperature: 14.00\xC2\xB0"
                  "C 57.20\xC2\xB0"
                  "F  - +++FAILED"},
                 {0xFF, 0x80, E_FAIL,
                  "Temperature: -0.50\xC2\xB0"
                  "C 31.10\xC2\xB0"
                  "F  - +++FAILED"}};
    for (const auto& c : cases) {
        sim->lm75 = {c.a, c.b};
        EXPECT_EQ(Fix()->TestLM75(), c.result);
        EXPECT_TRUE(Has(log->Text(), std::string("3.5.8) LM75 Test \t") + c.line)) << c.line;
    }
    // The client receives the degree sign as U+00B0.
    std::lock_guard<std::mutex> lock(log->mutex);
    EXPECT_NE(std::find(log->wide.begin(), log->wide.end(),
                        u"3.5.8) LM75 Test \tTemperature: -0.50\u00B0C 31.10\u00B0F  - +++FAILED"),
              log->wide.end());
}

// ---- abort and end -------------------------------------------------------------------------------

TEST_F(PsFix, AbortCompletesEveryTestAsNotCompletedAndTheFixtureGoesOn) {
    Choose({224});
    log->release = false;
    log->asked = false;
    ASSERT_EQ(Fix()->StartTest(5, 46), S_OK); // waits at the LED prompt
    ASSERT_EQ(Fix()->StartTest(5, 47), S_OK);
    ASSERT_TRUE(Eventually([&] { return log->asked.load(); }));
    EXPECT_EQ(Fix()->Abort(), S_OK);
    log->release = true;
    EXPECT_TRUE(Eventually([&] { return log->Ends() >= 2; }));
    {
        std::lock_guard<std::mutex> lock(log->mutex);
        ASSERT_EQ(log->ends.size(), 2u);
        EXPECT_EQ(log->ends[0], std::make_pair(std::string("Failed"), CZQVelloranPSFixture::kNotCompleted));
        EXPECT_EQ(log->ends[1], std::make_pair(std::string("Failed"), CZQVelloranPSFixture::kNotCompleted));
        log->ends.clear();
    }
    // The queue was drained: a new test runs again.
    log->verdict = 1;
    EXPECT_EQ(Run(5, 46), std::make_pair(std::string("Passed"), 1L));
}

TEST_F(PsFix, AnAbortWithNothingRunningLeavesTheNextTestAlone) {
    Choose({224});
    EXPECT_EQ(Fix()->Abort(), S_OK);
    log->verdict = 1;
    EXPECT_EQ(Run(5, 46), std::make_pair(std::string("Passed"), 1L));
}

TEST_F(PsFix, NoWorkerOutlivesItsController) {
    // A second controller on the same link, deleted while its test waits for the operator: the
    // test completes (as not completed) before the object goes.
    auto* own = new TestFixture(&Fix()->Comm(), log);
    zqhw::SetPSFixtureBoardChooser([](zqhw::PSFixtureBoardChoice* c) {
        c->id = zqhw::kPSTEBoardId;
        return true;
    });
    log->messageAnswer = qor::com::IDYES;
    ASSERT_EQ(own->InitializeDiagnostics(nullptr), S_OK);
    log->release = false;
    log->asked = false;
    ASSERT_EQ(own->StartTest(5, 46), S_OK);
    ASSERT_TRUE(Eventually([&] { return log->asked.load(); }));
    // The operator answers once the delete has asked the test to end (an answer before that
    // would let the test run on as the operator's).
    std::thread answer([&] {
        EXPECT_TRUE(Eventually([&] { return own->Aborted(); }));
        log->release = true;
    });
    delete own;
    const size_t lines = log->lines.size();
    answer.join();
    std::lock_guard<std::mutex> lock(log->mutex);
    ASSERT_EQ(log->ends.size(), 1u);
    EXPECT_EQ(log->ends.back().second, CZQVelloranPSFixture::kNotCompleted);
    EXPECT_EQ(log->lines.size(), lines); // nothing ran on after the delete
    EXPECT_EQ(log->lines.back(), "I2C Test \tTest Aborted  +++ FAILED");
}

// ---- the fixture's SRAM ------------------------------------------------------------------------------

// The fixture controller goes over to the diagnostic loader (product 496, here a board whose
// external RAM may hold a stuck bit), is tested, and gets its program back from the fixture's
// firmware folder.
TEST_F(PsFix, FixtureRamRunsOnTheDiagnosticLoaderAndTheProgramReturns) {
    qor::sim::vfixture::VelloranFixture loader(bus, 1, 496);
    // The fixture controller takes the loader image (its CPU and memory requests) before it
    // comes back as the loader.
    auto board = sim->camera->board;
    auto inner = board->vendorRequest;
    board->vendorRequest = [inner](const qor::io::usb::VendorRequestBlock& r, std::vector<uint8_t>& d) {
        if (r.request == 0xA0 || r.request == 0xA3) return true;
        return inner(r, d);
    };
    board->anchorDownload = [](uint16_t, const uint8_t*, size_t) { return true; };
    const auto folder = std::filesystem::temp_directory_path() / ("psfix_ram_" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    Fix()->SetVariable(Fix()->FirmwarePathToken(), CComVariant(folder.string().c_str()));
    ASSERT_EQ(Fix()->PrepareFixture(), 0);
    const struct {
        std::set<uint16_t> stuck;
        bool hexFile;
        HRESULT result;
        const char* line;
    } cases[] = {
        {{}, true, S_OK, "SRAM Test 0x2000-0xCFFF Increment Pattern 2"},
        {{0x3000}, true, E_FAIL, "ERROR! SRAM@0x3000, Set to 0xFF, Read 0xFE "},
        {{}, false, E_FAIL, "Fixture Program Not Loaded  +++ FAILED"},
    };
    for (const auto& c : cases) {
        if (c.hexFile) {
            std::ofstream(folder / "VelloranFixture.hex") << ":03000000020006F5\n:00000001FF\n";
        } else {
            std::filesystem::remove(folder / "VelloranFixture.hex");
        }
        // The loader answers as 496, and as the plain loader (0x8613) once the program download
        // has started it again.
        loader.board->productId = 496;
        loader.reenumeration = {CZQUSBFirmwareLoader::kLoaderProductId};
        loader.stuckRamBits = c.stuck;
        loader.memoryLog.clear();
        log->lines.clear();
        CZQUSBFirmwareLoader::ResetLastImage();
        EXPECT_EQ(Fix()->TestFixtureRAM(), c.result) << c.line;
        const std::string text = log->Text();
        EXPECT_TRUE(Has(text, c.line)) << text.substr(0, 2000);
        // Each fill pattern is announced twice (status and test line), the address patterns once.
        EXPECT_TRUE(Has(text, "SRAM Test 0x2000-0xCFFF [0x0000]"));
        const bool programBack = std::find(loader.memoryLog.begin(), loader.memoryLog.end(),
                                           "anchor 0000+3") != loader.memoryLog.end();
        EXPECT_EQ(programBack, c.hexFile) << c.line;
    }
    std::filesystem::remove_all(folder);
}

} // namespace
