// The Velloran's board diagnostics on a simulated fixture: the board read over I2C, the
// multiplexer control bytes, the worker's order, abort and end, result codes and the fixture's
// reduced acquisition commands.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "qor/com/msgbox.h"
#include "support.h"
#include "usb_support.h"
#include "usbcam_sim.h"
#include "zqhw/ccd/velloran.h"
#include "zqhw/controller_interface.h"
#include "zqhw/zqhardware_typelib.h"

namespace {

using qor::sim::usbcam::VelloranCamera;

constexpr uint32_t kBound = 10000; // real-time bound of every wait on the worker

// What the fixture-controller stand-in saw, shared with the test (it outlives the controller).
struct Log {
    std::mutex mutex;
    std::vector<std::tuple<int, long, long>> ops;       // operation, board, test
    std::vector<std::pair<long, long>> reports;         // passed, status token
    std::vector<std::pair<std::string, long>> statuses; // TestStatus text, status token
    long result = S_OK;                                 // what the operations answer
    bool blockFirst = false;                            // the first operation waits for `release`
    bool lockedElsewhere = true;                        // the command lock was held during the operations
    std::atomic<bool> finished{false};                  // the blocked operation returned
    qor::os::Event entered{true, false}, release{true, false}, reported{false, false};
};

class DiagVelloran : public CZQVelloran {
public:
    DiagVelloran(const CZQControllerComm* comm, std::shared_ptr<Log> log, std::string name)
        : CZQVelloran(comm), log_(std::move(log)), name_(std::move(name)) {}
    ~DiagVelloran() override { StopDiagnosticWorker(); }
    long FixtureOperation(FixtureOp op, long board, long test) override {
        bool block;
        {
            std::lock_guard<std::mutex> lock(log_->mutex);
            block = log_->blockFirst && log_->ops.empty();
            log_->ops.emplace_back(op, board, test);
        }
        // Another thread cannot take the command lock while a test runs.
        bool other = true;
        if (auto* itf = GetControllerInterface()) {
            std::thread probe([&] {
                other = !itf->CommandLock().try_lock();
                if (!other) itf->CommandLock().unlock();
            });
            probe.join();
        }
        {
            std::lock_guard<std::mutex> lock(log_->mutex);
            log_->lockedElsewhere = log_->lockedElsewhere && other;
        }
        if (block) {
            log_->entered.Set();
            // Until the test releases it or the controller is stopped.
            for (uint32_t waited = 0; waited < kBound && !DiagStopRequested(); waited += 10)
                if (log_->release.Wait(10) == qor::os::WAIT_OBJECT_0) break;
            log_->finished = true;
        }
        std::lock_guard<std::mutex> lock(log_->mutex);
        return log_->result;
    }
    HRESULT ReportTestStatus(const char* text, long token) override {
        {
            std::lock_guard<std::mutex> lock(log_->mutex);
            log_->statuses.emplace_back(text, token);
        }
        return CZQVelloran::ReportTestStatus(text, token);
    }
    HRESULT ReportTestResult(long passed, long token, long) override {
        std::lock_guard<std::mutex> lock(log_->mutex);
        log_->reports.emplace_back(passed, token);
        log_->reported.Set();
        return S_OK;
    }

    // The fixture's measurement of its identification channel.
    bool MeasureAveragedDifference(long channel, double* value, long) override {
        *value = channel == 104 ? fixtureDifference : 0;
        return true;
    }
    double fixtureDifference = -1.5;
    // The chip the fixture's acquisitions read, and the hardware accumulation count.
    void SetChip(long x, long y, uint16_t divisor) {
        m_chipInfo[1] = x;
        m_chipInfo[2] = y;
        m_dataDivisor = divisor;
    }

protected:
    std::string DiagnosticDeviceName() override { return name_; }

private:
    std::shared_ptr<Log> log_;
    std::string name_;
};

class VelloranDiag : public ::testing::Test {
protected:
    void SetUp() override { camera = std::make_unique<VelloranCamera>(bus, 0, 7); }
    void Connect(const std::string& name) {
        ctl = std::make_unique<usbcam::UsbController>(
            7, [this, name](const CZQControllerComm* c) { return new DiagVelloran(c, log, name); });
        ASSERT_EQ(ctl->connectResult, S_OK) << ccdctl::ErrorText();
    }
    CZQVelloran* Ctrl() { return dynamic_cast<CZQVelloran*>(ctl->Controller()); }
    void Initialise() {
        VARIANT_BOOL ok = VARIANT_FALSE;
        ASSERT_EQ(Ctrl()->InitializeDiagnostics(&ok), S_OK);
        EXPECT_EQ(ok, VARIANT_TRUE);
    }
    // Board token and description of the first board, and the test tokens of that board.
    long FirstBoard(std::u16string* description, std::vector<long>* tests) {
        LONG board = -2;
        BSTR text = nullptr;
        EXPECT_EQ(Ctrl()->GetFirstBoard(&board, &text), S_OK);
        *description = std::u16string(qor::com::BstrView(text));
        SysFreeString(text);
        text = nullptr;
        LONG test = -1;
        for (HRESULT hr = Ctrl()->GetFirstTest(board, &test, &text);
             SUCCEEDED(hr) && test >= 0 && tests->size() < 20;
             hr = Ctrl()->GetNextTest(board, &test, &text)) {
            tests->push_back(test);
            SysFreeString(text);
            text = nullptr;
        }
        SysFreeString(text);
        return board;
    }
    void WaitReports(size_t n) {
        for (;;) {
            {
                std::lock_guard<std::mutex> lock(log->mutex);
                if (log->reports.size() >= n) return;
            }
            ASSERT_EQ(log->reported.Wait(kBound), qor::os::WAIT_OBJECT_0) << "reports: " << n;
        }
    }

    qor::sim::UsbBus bus;
    std::unique_ptr<VelloranCamera> camera;
    std::shared_ptr<Log> log = std::make_shared<Log>();
    std::unique_ptr<usbcam::UsbController> ctl;
};

using Written = std::vector<std::pair<uint8_t, std::vector<uint8_t>>>;

TEST_F(VelloranDiag, BoardsAreReadFromTheFixtureLatches) {
    struct Case {
        const char* device;
        bool latch;            // the board-ID latch at 0x21 answers
        uint8_t latchSecond;   // its second byte
        uint8_t fixtureSecond; // second byte of the fixture latch at 0x22
        long board;            // -1: none built
        size_t tests;
        const char16_t* description;
        uint16_t fixtureId;
    } cases[] = {
        {"Velloran Pre Amp/20 KHz", true, 0x85, 0x40, 0, 8, u"Velloran 20 KHz DCS Board", 3},
        {"Velloran Pre Amp/20 KHz", true, 0x45, 0x80, 1, 4, u"Velloran Pre Amp Board", 2},
        {"Velloran Pre Amp/20 KHz", true, 0xC0, 0xC0, 2, 7, u"Velloran PreAmp 20KHz Fixture Diagnostics", 1},
        {"Velloran Pre Amp/20 KHz", false, 0, 0, -1, 0, u"No Boards Available for Test", 4},
        {"Velloran Pre Amp/20 KHz", true, 0x3F, 0x00, 4, 0,
         u"WARNING!!! Both Boards Cannot be Connected To the Fixture At the Same Time\n Please Remove on "
         u"Board",
         4},
        {"USB Velloran Test", true, 0x85, 0x00, 3, 4, u"Velloran USB CCD Board", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.device) + " " + std::to_string(c.latchSecond));
        camera = std::make_unique<VelloranCamera>(bus, 0, 7);
        if (c.latch) camera->i2cDevices[0x21] = {0x12, c.latchSecond};
        camera->i2cDevices[0x22] = {0x00, c.fixtureSecond};
        Connect(c.device);
        std::u16string description;
        std::vector<long> tests;
        EXPECT_EQ(FirstBoard(&description, &tests), c.board);
        EXPECT_EQ(description, c.description);
        EXPECT_EQ(tests.size(), c.tests);
        EXPECT_EQ(Ctrl()->FixtureId(), c.fixtureId);
        if (c.board == 3) {
            EXPECT_TRUE(camera->i2cWritten.empty()); // no latch is read
        } else {
            // The latch is read behind multiplexer 0x71 channel 0 and 0x74 channel 1.
            ASSERT_GE(camera->i2cWritten.size(), 2u);
            EXPECT_EQ(camera->i2cWritten[0], (Written::value_type{0x71, {4}}));
            EXPECT_EQ(camera->i2cWritten[1], (Written::value_type{0x74, {5}}));
        }
        ctl.reset();
    }
}

// A sub-test's completion is recorded in the owner and its token rewritten for the client; only
// status lines with a token are relayed.
TEST_F(VelloranDiag, EventSinkRecordsAndRewritesTheSubTestResult) {
    Connect("Compact CCD");
    CComPtr<IZQDiagnosticEventInfo> info;
    ASSERT_EQ(info.CoCreateInstance(CLSID_ZQDiagnosticEventInfo), S_OK);
    auto* sink = new CZQDiagnosticEventSink(Ctrl(), nullptr);
    struct Case {
        long token;
        HRESULT recorded;
        long rewritten;
    } cases[] = {{0, E_FAIL, 0}, {1, S_OK, 1}, {1004, 1004, 1}, {7, 7, 0}};
    for (const auto& c : cases) {
        BSTR text = qor::com::AllocBstr(std::string_view("sub-test done"));
        info->SetStatus(c.token, text);
        SysFreeString(text);
        sink->OnTestComplete(info);
        LONG token = -1;
        BSTR back = nullptr;
        info->GetStatus(&token, &back);
        EXPECT_EQ(token, c.rewritten) << c.token;
        EXPECT_EQ(qor::com::BstrToUtf8(back), "sub-test done");
        SysFreeString(back);
        EXPECT_EQ(Ctrl()->LastDiagResult(), c.recorded) << c.token;
    }
    for (long token : {0L, 3L}) {
        BSTR text = qor::com::AllocBstr(std::string_view(token ? "relayed" : "silent"));
        info->SetStatus(token, text);
        SysFreeString(text);
        sink->OnTestStatus(info);
    }
    {
        std::lock_guard<std::mutex> lock(log->mutex);
        ASSERT_EQ(log->statuses.size(), 1u);
        EXPECT_EQ(log->statuses[0], (std::pair<std::string, long>("relayed", 0)));
    }
    sink->Release();
}

TEST_F(VelloranDiag, MultiplexerChannels) {
    Connect("USB Velloran Test");
    Initialise(); // the loader takes the camera's link
    struct Case {
        uint8_t channel;
        bool ok;
        int sent; // control byte, -1 for nothing sent
    } cases[] = {{0, true, 4}, {3, true, 7}, {4, false, -1}, {254, false, -1}, {255, true, 0}};
    for (const auto& c : cases) {
        camera->i2cWritten.clear();
        EXPECT_EQ(Ctrl()->SelectI2CMuxChannel(0x76, c.channel, 0), c.ok) << int(c.channel);
        if (c.sent < 0) {
            EXPECT_TRUE(camera->i2cWritten.empty()) << int(c.channel);
        } else {
            EXPECT_EQ(camera->i2cWritten, (Written{{0x76, {uint8_t(c.sent)}}})) << int(c.channel);
        }
    }
    // The routes set both of their multiplexers.
    camera->i2cWritten.clear();
    EXPECT_TRUE(Ctrl()->RouteI2CToPreAmp());
    EXPECT_EQ(camera->i2cWritten, (Written{{0x71, {4}}, {0x76, {5}}}));
}

TEST_F(VelloranDiag, QueuedTestsRunInOrderUnderTheCommandLock) {
    Connect("USB Velloran Test");
    Initialise();
    Initialise(); // a second initialisation keeps the one worker
    ASSERT_EQ(Ctrl()->StartTest(3, 2), S_OK);
    ASSERT_EQ(Ctrl()->StartTest(3, 5), S_OK);
    WaitReports(2);
    std::lock_guard<std::mutex> lock(log->mutex);
    using Op = std::tuple<int, long, long>;
    EXPECT_EQ(log->ops,
              (std::vector<Op>{{CZQVelloran::kTestDiagnosticRAM, 3, 2}, {CZQVelloran::kTestLEDs, 3, 5}}));
    EXPECT_EQ(log->reports, (std::vector<std::pair<long, long>>{{1, 1}, {1, 1}}));
    EXPECT_TRUE(log->lockedElsewhere);
}

TEST_F(VelloranDiag, AbortEndsTheRunningAndTheQueuedTestsFailedAndTheNextStartRuns) {
    // The board defaults' settling pauses pass on a virtual clock.
    qor::os::ManualClock clock;
    qor::os::ScopedClock useClock(clock);
    struct EndFirst {
        std::unique_ptr<usbcam::UsbController>& c;
        ~EndFirst() { c.reset(); }
    } endFirst{ctl};
    log->blockFirst = true;
    Connect("USB Velloran Test");
    Initialise();
    ASSERT_EQ(Ctrl()->StartTest(3, 2), S_OK);
    ASSERT_EQ(Ctrl()->StartTest(3, 3), S_OK);
    ASSERT_EQ(log->entered.Wait(kBound), qor::os::WAIT_OBJECT_0);
    ASSERT_EQ(Ctrl()->Abort(), S_OK);
    log->release.Set();
    EXPECT_EQ(Ctrl()->DiagAbortEvent().Wait(kBound), qor::os::WAIT_OBJECT_0);
    EXPECT_EQ(Ctrl()->DiagTerminateEvent().Wait(kBound), qor::os::WAIT_OBJECT_0);
    EXPECT_TRUE(Ctrl()->IsDiagQueueEmpty());
    {
        std::lock_guard<std::mutex> lock(log->mutex);
        ASSERT_EQ(log->ops.size(), 1u); // the second test never ran
        EXPECT_EQ(std::get<2>(log->ops[0]), 2);
        // Both end failed (token 0), each with its line.
        EXPECT_EQ(log->reports, (std::vector<std::pair<long, long>>{{0, 0}, {0, 0}}));
        size_t lines = 0;
        for (const auto& [text, token] : log->statuses)
            lines += text.find("Test Aborted") != std::string::npos ||
                     text.find("Test Not Run") != std::string::npos;
        EXPECT_EQ(lines, 2u);
    }
    // The diagnostics start again with the next test.
    ASSERT_EQ(Ctrl()->StartTest(3, 4), S_OK);
    WaitReports(3);
    std::lock_guard<std::mutex> lock(log->mutex);
    EXPECT_EQ(log->reports.back(), (std::pair<long, long>{1, 1}));
    EXPECT_EQ(log->ops.size(), 2u);
}

TEST_F(VelloranDiag, StartOfATestTheBoardDoesNotOfferIsRefused) {
    Connect("USB Velloran Test");
    Initialise();
    EXPECT_EQ(Ctrl()->StartTest(3, 6), E_INVALIDARG); // board 3 offers 2-5
    EXPECT_EQ(Ctrl()->StartTest(2, 2), E_INVALIDARG); // no board 2 here
    EXPECT_TRUE(Ctrl()->IsDiagQueueEmpty());
}

TEST_F(VelloranDiag, DestructionWaitsForTheRunningTestAndDropsTheRest) {
    log->blockFirst = true;
    Connect("USB Velloran Test");
    Initialise();
    ASSERT_EQ(Ctrl()->StartTest(3, 4), S_OK);
    ASSERT_EQ(Ctrl()->StartTest(3, 5), S_OK);
    ASSERT_EQ(log->entered.Wait(kBound), qor::os::WAIT_OBJECT_0);
    ctl.reset(); // stops the blocked test, then waits for it
    EXPECT_TRUE(log->finished);
    std::lock_guard<std::mutex> lock(log->mutex);
    ASSERT_EQ(log->ops.size(), 1u);
    EXPECT_EQ(std::get<2>(log->ops[0]), 4);
    // The running test ended and reported while the whole object was still there; the dropped
    // one ended failed.
    EXPECT_EQ(log->reports, (std::vector<std::pair<long, long>>{{1, 1}, {0, 0}}));
}

TEST_F(VelloranDiag, ResultCodesAndUnknownTests) {
    Connect("USB Velloran Test");
    Initialise();
    struct Case {
        long test;
        long result; // of the fixture operation
        HRESULT hr;
        std::pair<long, long> report;
    } cases[] = {
        {2, 0, S_OK, {1, 1}},         {2, 1004, S_OK, {1, 1004}}, {2, 1003, E_FAIL, {0, 1003}},
        {2, 1005, E_FAIL, {0, 1005}}, {2, 7, E_FAIL, {0, 0}},     {9, 0, E_FAIL, {0, 0}}, // no test 9 here
    };
    for (const auto& c : cases) {
        {
            std::lock_guard<std::mutex> lock(log->mutex);
            log->result = c.result;
            log->reports.clear();
        }
        EXPECT_EQ(Ctrl()->DoTest(3, c.test), c.hr) << c.test << " " << c.result;
        std::lock_guard<std::mutex> lock(log->mutex);
        ASSERT_EQ(log->reports.size(), 1u);
        EXPECT_EQ(log->reports[0], c.report) << c.test << " " << c.result;
    }
}

TEST_F(VelloranDiag, AnAbortedTestRefusesTheQueuedOnesUntilTheQueueIsEmpty) {
    log->blockFirst = true;
    log->result = E_ABORT;
    Connect("USB Velloran Test");
    Initialise();
    ASSERT_EQ(Ctrl()->StartTest(3, 2), S_OK);
    ASSERT_EQ(Ctrl()->StartTest(3, 3), S_OK);
    ASSERT_EQ(log->entered.Wait(kBound), qor::os::WAIT_OBJECT_0);
    log->release.Set();
    WaitReports(2);
    {
        std::lock_guard<std::mutex> lock(log->mutex);
        EXPECT_EQ(log->ops.size(), 1u); // the second was refused without running
        EXPECT_EQ(log->reports, (std::vector<std::pair<long, long>>{{0, 0}, {0, 0}}));
        log->result = S_OK;
    }
    // Once the worker has emptied the queue the next test runs.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBound);
    while (Ctrl()->IsDiagBusy() && std::chrono::steady_clock::now() < limit)
        std::this_thread::yield();
    ASSERT_EQ(Ctrl()->StartTest(3, 4), S_OK);
    WaitReports(3);
    std::lock_guard<std::mutex> lock(log->mutex);
    EXPECT_EQ(log->ops.size(), 2u);
    EXPECT_EQ(log->reports.back(), (std::pair<long, long>{1, 1}));
}

TEST_F(VelloranDiag, FixtureAcquisitionExposureIsLimitedTo16BitsOfMilliseconds) {
    Connect("USB Velloran Test");
    struct Case {
        double value;
        long units;
        uint16_t sent;
    } cases[] = {{70, zquSeconds, 65535},      {1.5, zquSeconds, 1500}, {250, zquMilliseconds, 250},
                 {2e6, zquMicroseconds, 2000}, {2, zquMinutes, 65535},  {-3, zquMilliseconds, 0}};
    for (const auto& c : cases) {
        bus.driver().ClearTransfers();
        auto in = ccdctl::List(
            {{zq_pid_integration_time, CComVariant(c.value)}, {zq_pid_units_default, CComVariant(c.units)}});
        EXPECT_EQ(Ctrl()->DiagSendCommandEx(zq_std_detector_set_exposure_time, in), S_OK) << c.value;
        const auto sent = usbcam::Vendor(bus.driver().Transfers(), 0xB0);
        ASSERT_EQ(sent.size(), 1u) << c.value;
        EXPECT_EQ(sent[0].block.index, 21);
        EXPECT_EQ(sent[0].block.value, c.sent) << c.value;
        EXPECT_EQ(sent[0].data, (std::vector<uint8_t>{uint8_t(c.sent), uint8_t(c.sent >> 8), 0, 0}))
            << c.value;
    }
}

// The fixture's acquisition: its initialisation makes the full-chip area; its result is one bulk
// read of 256 little-endian words into the start of that area, divided, handed to the results.
TEST_F(VelloranDiag, FixtureAcquisitionReadsIntoTheFullChipArea) {
    Connect("USB Velloran Test");
    auto* diag = dynamic_cast<DiagVelloran*>(Ctrl());
    ASSERT_NE(diag, nullptr);
    diag->SetChip(300, 1, 2);
    ASSERT_EQ(Ctrl()->DiagSendCommandEx(zq_std_init, ccdctl::NewList()), S_OK);
    ASSERT_EQ(Ctrl()->FullChipArea().xSize, 300);
    ASSERT_NE(Ctrl()->FullChipArea().dataObject, nullptr);
    int reads = 0;
    camera->board->bulkRead = [&](uint32_t, size_t max, std::vector<uint8_t>& d) {
        ++reads;
        d.clear();
        for (size_t i = 0; i < 256 && d.size() + 2 <= max; ++i) {
            const uint16_t w = static_cast<uint16_t>(1000 + 7 * i);
            d.push_back(static_cast<uint8_t>(w));
            d.push_back(static_cast<uint8_t>(w >> 8));
        }
        return true;
    };
    auto results = ccdctl::NewResults();
    auto in = ccdctl::List({{zq_pid_detector_result, CComVariant(results.p)}});
    ASSERT_EQ(Ctrl()->DiagSendCommandEx(zq_std_detector_get_result, in), S_OK);
    ASSERT_EQ(Ctrl()->DiagPostCommandEx(zq_std_detector_get_result, in, ccdctl::NewList()), S_OK)
        << ccdctl::ErrorText();
    EXPECT_EQ(reads, 1);
    const auto got = ccdctl::DataOf(results, "0000:AREA0:1");
    EXPECT_EQ(ccdctl::DataNames(results), std::vector<std::string>{"0000:AREA0:1"});
    ASSERT_EQ(got.size(), 300u);
    for (size_t i = 0; i < 256; ++i)
        ASSERT_EQ(got[i], (1000 + 7 * static_cast<int32_t>(i)) / 2) << i;
    EXPECT_EQ(got[256], 0);
    // A failed bulk read fails the result.
    camera->board->bulkRead = [](uint32_t, size_t, std::vector<uint8_t>&) { return false; };
    EXPECT_TRUE(FAILED(Ctrl()->DiagPostCommandEx(zq_std_detector_get_result, in, ccdctl::NewList())));
}

// The compact CCD branch of the detection: the translator latch, the check of board B (its port
// expander answers the patterns written), then the fixture identification by measurement.
TEST_F(VelloranDiag, CompactBoardIsFoundByTheFixtureMeasurement) {
    // The board defaults' settling pauses pass on a virtual clock.
    qor::os::ManualClock clock;
    qor::os::ScopedClock useClock(clock);
    struct EndFirst {
        std::unique_ptr<usbcam::UsbController>& c;
        ~EndFirst() { c.reset(); }
    } endFirst{ctl};
    camera->i2cDevices[0x21] = {0x00, 0x80}; // the translator's latch: 0x80 | 0x1000 = 4224
    camera->i2cDevices[0x22] = {0x00, 0x00};
    camera->i2cDevices[0x20] = {0x11, 0x00};
    camera->i2cOnWrite = [this](uint8_t address, const std::vector<uint8_t>& d) {
        if (address == 0x20 && d.size() == 2 && (d[1] & 0xCF) == 0xCF) {
            const uint8_t s = d[1] & 0x30;
            camera->i2cDevices[0x20] = {d[0], static_cast<uint8_t>((s << 2) | s)};
        }
    };
    for (double difference : {-1.5, 0.5}) {
        SCOPED_TRACE(difference);
        Connect("Compact CCD B");
        auto* diag = dynamic_cast<DiagVelloran*>(Ctrl());
        diag->fixtureDifference = difference;
        Initialise();
        std::u16string description;
        std::vector<long> tests;
        FirstBoard(&description, &tests);
        if (difference < 0) {
            EXPECT_EQ(Ctrl()->BoardId(), 8320);
            EXPECT_EQ(description, u"COMPACT CCD Board");
            EXPECT_EQ(tests.size(), 10u);
        } else {
            EXPECT_EQ(Ctrl()->BoardId(), 4224);
            EXPECT_EQ(description, u"TRANSLATOR Board");
        }
        ctl.reset();
    }
}

TEST_F(VelloranDiag, CompactBoardWithoutTranslatorAsksAndEnds) {
    // The board defaults' settling pauses pass on a virtual clock.
    qor::os::ManualClock clock;
    qor::os::ScopedClock useClock(clock);
    struct EndFirst {
        std::unique_ptr<usbcam::UsbController>& c;
        ~EndFirst() { c.reset(); }
    } endFirst{ctl};
    camera->i2cDevices[0x21] = {0x00, 0x80};
    camera->i2cDevices[0x22] = {0x00, 0x00};
    camera->i2cDevices[0x20] = {0x11, 0x00}; // board B does not answer its patterns
    std::vector<std::string> boxes;
    auto previous =
        qor::com::SetComponentMessageBoxHandler([&](const std::string& text, const std::string&, UINT) {
            boxes.push_back(text);
            return 2; // Cancel
        });
    Connect("Compact CCD B");
    VARIANT_BOOL ok = VARIANT_TRUE;
    ASSERT_EQ(Ctrl()->InitializeDiagnostics(&ok), S_OK);
    EXPECT_EQ(ok, VARIANT_FALSE); // no board found
    qor::com::SetComponentMessageBoxHandler(previous);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].rfind("Make Sure the Translator Board is Attached", 0), 0u);
    EXPECT_EQ(Ctrl()->BoardId(), 4096);
}

// A compact board test with no USB device of the board: E_ABORT inside, reported failed, and the
// test queued behind it refused.
TEST_F(VelloranDiag, CompactBoardTestWithoutItsUsbDevice) {
    qor::os::ManualClock clock;
    qor::os::ScopedClock scoped{clock};
    camera->i2cDevices[0x21] = {0x00, 0x80};
    camera->i2cDevices[0x22] = {0x00, 0x00};
    camera->i2cDevices[0x20] = {0x11, 0x00};
    camera->i2cOnWrite = [this](uint8_t address, const std::vector<uint8_t>& d) {
        if (address == 0x20 && d.size() == 2 && (d[1] & 0xCF) == 0xCF) {
            const uint8_t s = d[1] & 0x30;
            camera->i2cDevices[0x20] = {d[0], static_cast<uint8_t>((s << 2) | s)};
        }
    };
    Connect("Compact CCD B");
    Initialise();
    ASSERT_EQ(Ctrl()->BoardId(), 8320);
    EXPECT_EQ(Ctrl()->DoTest(8, 1), E_FAIL);
    EXPECT_NE(Ctrl()->TestText().find("Couldn't Connect to a USB Device"), std::string::npos)
        << Ctrl()->TestText();
    EXPECT_EQ(Ctrl()->TestText().rfind("Diagnostics Version 1.06 05-05-2008", 0), 0u);
    {
        std::lock_guard<std::mutex> lock(log->mutex);
        ASSERT_EQ(log->reports.size(), 1u);
        EXPECT_EQ(log->reports[0], (std::pair<long, long>{0, 0}));
    }
    EXPECT_EQ(Ctrl()->DoTest(8, 28), E_FAIL); // refused while the aborted test's queue drains
}

} // namespace
