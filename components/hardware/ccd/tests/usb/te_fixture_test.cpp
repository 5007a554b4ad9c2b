// The TE cooler/shutter board fixture on a simulated fixture board: its board and tests, its
// variables, refused starts, and a run whose bytes reach the board through the I2C requests.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <mutex>

#include "support.h"
#include "usb_support.h"
#include "zqhw/diag/te_fixture.h"

using namespace zqhw::te;

namespace {

constexpr uint16_t kFixtureProduct = 0x7E05;

// The fixture board's two-wire bus as the host's requests reach it (0xB3: index 1 writes,
// index 2 reads); the FPGA's ADC result registers answer from a queue.
struct FixtureBoard {
    std::mutex mutex;
    std::vector<std::pair<uint8_t, std::vector<uint8_t>>> writes;
    std::deque<uint8_t> adc; // low, high, low, high...
    int lastRead = -1;
    bool handle(const qor::io::usb::VendorRequestBlock& r, std::vector<uint8_t>& data) {
        if (r.request != 0xB3) return true;
        std::lock_guard<std::mutex> lock(mutex);
        const uint8_t address = static_cast<uint8_t>(r.value);
        if (r.index == 1) {
            writes.emplace_back(address, data);
            if (address == kFpgaAddress && data.size() == 2 && data[0] == 0xFF && (data[1] & 0xC0) == 0x40)
                lastRead = data[1] & 0x1F;
        } else if (r.index == 2) {
            std::fill(data.begin(), data.end(), 0);
            if (address == kFpgaAddress && !data.empty() && (lastRead == 9 || lastRead == 10) &&
                !adc.empty()) {
                data[0] = adc.front();
                adc.pop_front();
            }
        }
        return true;
    }
};

struct Line {
    std::string text;
    long token;
    bool complete;
};

class RecordingFixture : public CZQTEShutterBoardFixture {
public:
    using CZQTEShutterBoardFixture::CZQTEShutterBoardFixture;
    ~RecordingFixture() override { WaitForRuns(); }
    HRESULT ReportTestStatus(const char* text, long token) override {
        {
            std::lock_guard<std::mutex> lock(mutex);
            lines.push_back({text, token, false});
        }
        return CZQTEShutterBoardFixture::ReportTestStatus(text, token);
    }
    HRESULT ReportTestCompleteText(const char* text, long token) override {
        {
            std::lock_guard<std::mutex> lock(mutex);
            lines.push_back({text, token, true});
        }
        return CZQTEShutterBoardFixture::ReportTestCompleteText(text, token);
    }
    std::mutex mutex;
    std::vector<Line> lines;
};

class VoltageStep : public CZQTEBoardStep {
public:
    explicit VoltageStep(CZQTEBoardSuite* s) : CZQTEBoardStep(s, "Voltages Test") {
        std::memset(&row, 0, sizeof row);
        row.source = 1;
        row.code = 0x04;
        row.low = 0.3f;
        row.high = 0.31f;
        std::strcpy(row.name, "TestFixture Plus 5 (V)");
    }
    long Run() override { return EvaluateTable({&row, 1}); }
    TEChannelRecord row;
};

class TEFixture : public ::testing::Test {
protected:
    void SetUp() override {
        bus.AddBoard(0, kFixtureProduct, u"", [this](const auto& r, auto& d) { return board.handle(r, d); });
        ctl = std::make_unique<usbcam::UsbController>(
            kFixtureProduct, [](const CZQControllerComm* c) { return new RecordingFixture(c); });
        ASSERT_EQ(ctl->connectResult, S_OK);
    }
    void TearDown() override {
        ctl.reset();
        CZQTEShutterBoardFixture::SetSuiteMaker(4, nullptr);
    }
    RecordingFixture* Fixture() { return dynamic_cast<RecordingFixture*>(ctl->Controller()); }

    qor::sim::UsbBus bus;
    FixtureBoard board;
    std::unique_ptr<usbcam::UsbController> ctl;
};

TEST_F(TEFixture, OneBoardWithSixTestsAfterTwoInitialisations) {
    auto* f = Fixture();
    ASSERT_NE(f, nullptr);
    VARIANT_BOOL ok = VARIANT_FALSE;
    EXPECT_EQ(f->InitializeDiagnostics(&ok), S_OK);
    EXPECT_EQ(f->InitializeDiagnostics(&ok), S_OK);
    EXPECT_EQ(ok, VARIANT_TRUE);
    LONG board = 0;
    BSTR text = nullptr;
    ASSERT_EQ(f->GetFirstBoard(&board, &text), S_OK);
    EXPECT_EQ(board, 5);
    EXPECT_EQ(qor::com::BstrToUtf8(text), "TE Cooler/Shutter Control Board (ZQ ASSY# 861301)");
    SysFreeString(text);
    f->GetNextBoard(&board, &text);
    EXPECT_EQ(board, -1);
    SysFreeString(text);
    std::vector<std::pair<long, std::string>> tests;
    LONG test = -1;
    text = nullptr;
    for (HRESULT hr = f->GetFirstTest(5, &test, &text); SUCCEEDED(hr) && test >= 0 && tests.size() < 10;
         hr = f->GetNextTest(5, &test, &text)) {
        tests.emplace_back(test, qor::com::BstrToUtf8(text));
        SysFreeString(text);
        text = nullptr;
    }
    SysFreeString(text);
    EXPECT_EQ(tests, (std::vector<std::pair<long, std::string>>{{1, "Power Up Test"},
                                                                {2, "Cooler 1"},
                                                                {3, "Cooler 2"},
                                                                {4, "Front Panel LED"},
                                                                {5, "Shutter"},
                                                                {6, "LM75"}}));
}

TEST_F(TEFixture, VariablesInOrderWithTheirTokenBase) {
    auto* f = Fixture();
    std::vector<std::string> names;
    LONG token = 0, type = 0;
    BSTR text = nullptr;
    VARIANT value;
    VariantInit(&value);
    int guard = 0;
    for (HRESULT hr = f->GetFirstVariable(&token, &text, &value, &type); hr == S_OK && guard++ < 50;
         hr = f->GetNextVariable(&token, &text, &value, &type)) {
        const std::string name = qor::com::BstrToUtf8(text);
        if (token & 0x20000) {
            names.push_back(name);
            if (name == "R5 (Ohm)") {
                EXPECT_EQ(value.vt, VT_R4);
            }
            if (name == "Board Revison") {
                EXPECT_EQ(value.lVal, 3);
            }
            if (name == "Skip Shutter Supply Tests") {
                EXPECT_EQ(value.boolVal, VARIANT_TRUE);
            }
        }
        SysFreeString(text);
        text = nullptr;
        VariantClear(&value);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"R5 (Ohm)", "R6 (Ohm)", "Board Revison",
                                               "Skip Shutter Supply Tests"}));
}

TEST_F(TEFixture, StartsOutsideTheTableAreRefused) {
    auto* f = Fixture();
    f->InitializeDiagnostics(nullptr);
    EXPECT_EQ(f->StartTest(5, 7), E_INVALIDARG);
    EXPECT_EQ(f->StartTest(4, 1), E_INVALIDARG);
    EXPECT_EQ(f->StartTest(5, 0), E_INVALIDARG);
    EXPECT_EQ(f->StartTest(5, 3), E_NOTIMPL); // no suite built for it
    f->WaitForRuns();
    EXPECT_TRUE(f->lines.empty());
}

TEST_F(TEFixture, ARunReachesTheBoardAndTheClient) {
    qor::os::ManualClock clock;
    qor::os::ScopedClock scoped(clock);
    CZQTEShutterBoardFixture::SetSuiteMaker(4, [](CZQTEShutterBoardFixture*) {
        auto s = std::make_unique<CZQTEBoardSuite>("PowerUp Test");
        s->AddStep(std::make_unique<VoltageStep>(s.get()));
        return s;
    });
    // 1000 counts of fixture channel 0x04: 0.305 V, inside 0.30-0.31; then 1100 counts: outside.
    for (int16_t counts : {1000, 1100})
        for (int i = 0; i < 5; ++i) {
            board.adc.push_back(static_cast<uint8_t>(counts & 0xFF));
            board.adc.push_back(static_cast<uint8_t>(counts >> 8));
        }
    auto* f = Fixture();
    f->InitializeDiagnostics(nullptr);
    EXPECT_EQ(f->StartTest(5, 4), S_OK);
    EXPECT_EQ(f->StartTest(5, 4), S_OK);
    f->WaitForRuns();
    std::vector<std::pair<std::string, long>> seen;
    for (const auto& l : f->lines)
        seen.emplace_back(l.text, l.token);
    EXPECT_EQ(seen,
              (std::vector<std::pair<std::string, long>>{
                  {"\t<Voltages Test>", 0},
                  {" TestFixture Plus 5 (V) 0.305  \tTestFixture Plus 5 (V)={RO:0.305;LO:0.300;HI:0.310}", 0},
                  {"Passed \t DURATION={TIME(Sec):0}", 1},
                  {"\t<Voltages Test>", 0},
                  {" TestFixture Plus 5 (V) 0.336  \tTestFixture Plus 5 (V)={RO:0.336;LO:0.300;HI:0.310}", 0},
                  {"Failed \t DURATION={TIME(Sec):0}", 0}}));
    // The first bytes of the run: FPGA register 4 := 0 behind the bus switch, each echoed to 0x40.
    std::lock_guard<std::mutex> lock(board.mutex);
    ASSERT_GE(board.writes.size(), 6u);
    const std::vector<std::pair<uint8_t, std::vector<uint8_t>>> head(board.writes.begin(),
                                                                     board.writes.begin() + 6);
    EXPECT_EQ(head, (std::vector<std::pair<uint8_t, std::vector<uint8_t>>>{{0x40, {5}},
                                                                           {0x71, {5}},
                                                                           {0x40, {0x00, 0x84}},
                                                                           {0x24, {0x00, 0x84}},
                                                                           {0x40, {0xFF, 0xFF}},
                                                                           {0x24, {0xFF, 0xFF}}}));
}

} // namespace
