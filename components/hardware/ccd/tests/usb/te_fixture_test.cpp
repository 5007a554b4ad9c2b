// The TE cooler/shutter board fixture on a simulated fixture board: its board and tests, its
// variables, refused starts, and a run whose bytes reach the board through the I2C requests.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>

#include "q57_support.h"
#include "support.h"
#include "te_board_sim.h"
#include "usb_support.h"
#include "zqhw/diag/te_fixture.h"
#include "zqhw/diag/te_suites.h"

using namespace zqhw::te;

namespace {

// The simulated board and the controller under test are both given this id, so the two uses have
// to agree.
constexpr uint16_t kFixtureProduct = 0x7E05;

// The fixture board's two-wire bus as the host's requests reach it (0xB3: index 1 writes,
// index 2 reads): the bus switch, the FPGA's registers (read back as written; a conversion puts
// the selected rail's counts in registers 9/10), the cooler 1 I/O expander.
struct FixtureBoard {
    // Puts each listed rail in the middle of its window, so a power-up run passes unless a test
    // moves a rail. Where both tables list the same source and code, the table loaded second sets
    // the voltage.
    FixtureBoard() {
        for (bool shortTable : {false, true})
            for (const auto& r : PowerUpSupplyTable(shortTable))
                volts[{r.source, r.code}] = (r.low + r.high) / 2;
    }
    // handle() holds this for the whole request, and Convert() relies on that lock rather than
    // taking its own. Tests take it before they read writes or regs.
    std::mutex mutex;
    std::vector<std::pair<uint8_t, std::vector<uint8_t>>> writes;
    std::deque<uint8_t> adc; // scripted low, high, low, high... (taken before the rail model)
    // The last byte sent to the bus switch. The FPGA and the expander answer only while their own
    // branch is selected, so a host that forgets to switch reads zeros.
    uint8_t branch = 0;
    uint8_t regs[32] = {};
    int selected = 0;
    int expanderWord = 0;
    std::map<std::pair<int, int>, double> volts;
    // Requests and addresses outside the model still return true, so the host sees them succeed
    // without an effect on the registers.
    bool handle(const qor::io::usb::VendorRequestBlock& r, std::vector<uint8_t>& data) {
        if (r.request != 0xB3) return true;
        std::lock_guard<std::mutex> lock(mutex);
        const uint8_t address = static_cast<uint8_t>(r.value);
        if (r.index == 1) {
            writes.emplace_back(address, data);
            if (address == kBusSwitch && data.size() == 1) branch = data[0];
            if (address == kFpgaAddress && branch == kFpgaBranch && data.size() == 2) {
                // The second byte holds the command in its top two bits and the register in its
                // low five; the first byte is the value. {0x00, 0x84} thus writes 0 to register 4,
                // and 0x40 plus a number picks the register for the next read. {0xFF, 0xFF}
                // matches neither command. The 0x1F mask keeps the index inside regs.
                if ((data[1] & 0xC0) == 0x80) {
                    regs[data[1] & 0x1F] = data[0];
                    // Writing register 14 converts at once, so the source in register 13 and the
                    // channel, in register 5 or the expander word, must be set before it.
                    // Registers 9 and 10 hold the result by the time the host reads them.
                    if ((data[1] & 0x1F) == 14) Convert();
                } else if ((data[1] & 0xC0) == 0x40) {
                    selected = data[1] & 0x1F;
                }
            }
            if (address == kCoolerExpander && branch == kExpanderBranch && data.size() == 2)
                expanderWord = data[0] | data[1] << 8;
        } else if (r.index == 2) {
            // Clearing first makes the bytes after the first, and reads from other addresses, come
            // back as 0.
            std::fill(data.begin(), data.end(), 0);
            if (data.empty()) return true;
            if (address == kFpgaAddress && branch == kFpgaBranch) data[0] = regs[selected];
            // Under the power-up test's mask 0xF0 this leaves 0x50, the value that test expects.
            if (address == kCoolerExpander && branch == kExpanderBranch) data[0] = 0x5F;
        }
        return true;
    }
    void Convert() {
        // Scripted bytes are used up in pairs, low then high, before the rail model gets a turn. A
        // single leftover byte is not enough for a reading and stays queued.
        if (adc.size() >= 2) {
            regs[9] = adc.front();
            adc.pop_front();
            regs[10] = adc.front();
            adc.pop_front();
            return;
        }
        const int source = regs[13];
        // Source 1 takes its channel from FPGA register 5; other sources take it from the last
        // word written to the expander.
        const int code = source == 1 ? regs[5] : expanderWord;
        auto it = volts.find({source, code});
        // Turns volts back into the counts a converter would give, and a rail missing from the map
        // reads as 0 V. For example 23.19 V on source 1, code 0xBF, is 23.19 / 0.00336029 =
        // 6901.2, rounded to 6901.
        const auto counts =
            static_cast<int16_t>(std::lround((it == volts.end() ? 0 : it->second) / Factor(source, code)));
        regs[9] = static_cast<uint8_t>(counts & 0xFF);
        // Going through uint16_t keeps the two's complement bits of a negative reading, so the
        // host can rebuild the sign from both bytes.
        regs[10] = static_cast<uint8_t>((static_cast<uint16_t>(counts) >> 8) & 0xFF);
    }
    // Volts per count. Source 1 looks up the whole code; other sources use only the top four bits
    // of the 16-bit expander word. Unlisted words scale by 1, so the division in Convert() never
    // meets a zero.
    static double Factor(int source, int code) {
        if (source == 1) {
            switch (code) {
            case 0xBF:
                return 3.36029085e-3;
            case 0x06:
            case 0x07:
            case 0x1F:
            case 0x2F:
            case 0xCF:
            case 0xDF:
                return 1.5283252e-3;
            case 0x4F:
                return 915.527e-6;
            default:
                return 305.1851e-6;
            }
        }
        switch ((code >> 12) & 0xF) {
        case 13:
            return 305.1851e-6;
        case 14:
            return 0.003823779;
        case 12:
            return 0.000313768;
        case 15:
            return 0.001006729;
        case 10:
            return 0.004206023;
        default:
            return 1;
        }
    }
};

struct Line {
    std::string text;
    long token;
    bool complete;
};

// Stores each report and then hands it to the base class, so recording leaves the normal reporting
// path in place.
class RecordingFixture : public CZQTEShutterBoardFixture {
public:
    using CZQTEShutterBoardFixture::CZQTEShutterBoardFixture;
    // Waits here, while the overrides, the mutex and the lines still exist. A run that outlived
    // this body would report into members already destroyed.
    ~RecordingFixture() override { WaitForRuns(); }
    HRESULT ReportTestStatus(const char* text, long token) override {
        {
            // The inner block ends the lock before the base method is called, so the base never
            // runs under this mutex.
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

// A step with a single supply row, which keeps the run short enough to check its whole transcript.
class VoltageStep : public CZQTEBoardStep {
public:
    explicit VoltageStep(CZQTEBoardSuite* s) : CZQTEBoardStep(s, "Voltages Test") {
        // Clears the fields not set below, so the evaluation never reads indeterminate values.
        std::memset(&row, 0, sizeof row);
        row.source = 1;
        row.code = 0x04;
        row.low = 0.3f;
        row.high = 0.31f;
        std::strcpy(row.name, "TestFixture Plus 5 (V)");
    }
    // Passes a one-row table that points at the member, so the row lives as long as the step.
    long Run() override { return EvaluateTable({&row, 1}); }
    TEChannelRecord row;
};

class TEFixture : public ::testing::Test {
protected:
    void SetUp() override {
        bus.AddBoard(0, kFixtureProduct, u"", [this](const auto& r, auto& d) { return board.handle(r, d); });
        // The factory makes the controller a RecordingFixture, which is what lets the cast in
        // Fixture() succeed.
        ctl = std::make_unique<usbcam::UsbController>(
            kFixtureProduct, [](const CZQControllerComm* c) { return new RecordingFixture(c); });
        ASSERT_EQ(ctl->connectResult, S_OK);
    }
    void TearDown() override {
        // The controller goes first, while the board and bus it talks to still exist. Suite makers
        // are set on the class rather than on one controller, so a maker left for test 5 would
        // carry over into later tests.
        ctl.reset();
        CZQTEShutterBoardFixture::SetSuiteMaker(5, nullptr);
    }
    RecordingFixture* Fixture() { return dynamic_cast<RecordingFixture*>(ctl->Controller()); }

    // Members are destroyed in reverse order, so the controller goes before the board, and the
    // board before the bus whose handler refers to it.
    qor::sim::UsbBus bus;
    FixtureBoard board;
    std::unique_ptr<usbcam::UsbController> ctl;
};

// Initialising twice must not list the board or its tests a second time.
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
    // The end of the board list is marked by the number -1; the call's own result is not checked.
    EXPECT_EQ(board, -1);
    SysFreeString(text);
    std::vector<std::pair<long, std::string>> tests;
    LONG test = -1;
    text = nullptr;
    // The enumeration ends on a failure or a negative test number. The limit of 10 stops an
    // enumerator that never ends, and the comparison below then fails instead of the test hanging.
    for (HRESULT hr = f->GetFirstTest(5, &test, &text); SUCCEEDED(hr) && test >= 0 && tests.size() < 10;
         hr = f->GetNextTest(5, &test, &text)) {
        tests.emplace_back(test, qor::com::BstrToUtf8(text));
        SysFreeString(text);
        text = nullptr;
    }
    // Frees the text that the ending call may have set; SysFreeString accepts null.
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
        // Only variables whose token carries this bit are compared, so others may appear in the
        // enumeration without failing the test.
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
        // The same VARIANT receives the next value, so what it holds is released first.
        VariantClear(&value);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"R5 (Ohm)", "R6 (Ohm)", "Board Revison",
                                               "Skip Shutter Supply Tests"}));
}

TEST_F(TEFixture, StartsOutsideTheTableAreRefused) {
    auto* f = Fixture();
    f->InitializeDiagnostics(nullptr);
    // Tests run from 1 to 6 on board 5, so 7 and 0 lie just outside the range, and board 4 is
    // refused even with a valid test number.
    EXPECT_EQ(f->StartTest(5, 7), E_INVALIDARG);
    EXPECT_EQ(f->StartTest(4, 1), E_INVALIDARG);
    EXPECT_EQ(f->StartTest(5, 0), E_INVALIDARG);
    // A test that is listed but has no maker must give E_NOTIMPL, which tells it apart from an
    // unknown number.
    CZQTEShutterBoardFixture::SetSuiteMaker(3, nullptr);
    EXPECT_EQ(f->StartTest(5, 3), E_NOTIMPL); // no suite for it
    // Puts a working maker back, because the setting outlasts this test's controller.
    CZQTEShutterBoardFixture::SetSuiteMaker(3, [](CZQTEShutterBoardFixture*) { return MakeCooler2Suite(); });
    // Had a refused start launched a run after all, its lines would be in by now, and reading them
    // needs no lock.
    f->WaitForRuns();
    EXPECT_TRUE(f->lines.empty());
}

TEST_F(TEFixture, ARunReachesTheBoardAndTheClient) {
    // Time comes from this clock rather than the wall clock, which makes the durations in the
    // transcript exact.
    qor::os::ManualClock clock;
    qor::os::ScopedClock scoped(clock);
    CZQTEShutterBoardFixture::SetSuiteMaker(5, [](CZQTEShutterBoardFixture*) {
        auto s = std::make_unique<CZQTEBoardSuite>("PowerUp Test");
        // The step keeps a plain pointer to its suite. Returning the unique_ptr moves ownership
        // but not the suite itself, so that pointer stays valid.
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
    EXPECT_EQ(f->StartTest(5, 5), S_OK);
    // Started without waiting for the first run. Both starts are accepted, and the transcript must
    // show the runs one after the other, not interleaved.
    EXPECT_EQ(f->StartTest(5, 5), S_OK);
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
    // Has to stop the test when it fails, since the range below reaches six entries past the
    // beginning.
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

// The fixture controller a controller interface connected to (null when it did not connect).
CZQTEShutterBoardFixture* ConnectedFixture(const usbcam::UsbController& ctl) {
    // An ASSERT would not compile here: it returns without a value, and this function returns a
    // pointer.
    EXPECT_EQ(ctl.connectResult, S_OK);
    return dynamic_cast<CZQTEShutterBoardFixture*>(ctl.Controller());
}

// "Power Up Test" through the class table's controller type 5 on the simulated fixture: the
// built-in suite, its transcript's frame, "Passed"; with the 25 V rail drooping, its row and "Failed".
TEST(TEFixtureEndToEnd, PowerUpTestOnTheEmulatedFixture) {
    qor::os::ManualClock clock;
    qor::os::ScopedClock scoped(clock);
    struct Case {
        double plus25;
        long token;
        const char* last;
    } cases[] = {{24.2, 1, "Passed"}, {23.19, 0, "Failed"}};
    for (const auto& c : cases) {
        qor::sim::UsbBus bus;
        FixtureBoard board;
        // Replaces the midpoint the constructor chose. 24.2 V lies inside 23.200 to 25.200; 23.19
        // V becomes 6901 counts, which read back as 23.189 and fall below the low limit.
        board.volts[{1, 0xBF}] = c.plus25;
        bus.AddBoard(0, kFixtureProduct, u"",
                     [&board](const auto& r, auto& d) { return board.handle(r, d); });
        // Choosing by controller type gives the class the table holds, not the recording one, so
        // the reports are collected through the session's sink.
        usbcam::UsbController ctl(kFixtureProduct, CZQTEShutterBoardFixture::kControllerType);
        auto* f = ConnectedFixture(ctl);
        ccdctl::DiagSession session(ctl.itf);
        ASSERT_TRUE(f && session.Ok());
        EXPECT_EQ(session.Initialize(), S_OK);
        const uint64_t before = clock.Milliseconds();
        EXPECT_EQ(session.diag->StartTest(5, 1), S_OK);
        // The run must finish before the sink is disconnected, or its last reports would be lost.
        f->WaitForRuns();
        session.Unadvise();

        std::vector<std::string> status = session.sink.StatusTexts();
        const auto completed = session.sink.Completed();
        ASSERT_EQ(completed.size(), 1u);
        EXPECT_EQ(completed[0].status, c.token);
        EXPECT_EQ(completed[0].board, 5);
        EXPECT_EQ(completed[0].test, 1);
        // The expected duration is measured on the same manual clock and cut to whole seconds by
        // the integer division.
        EXPECT_EQ(completed[0].text, std::string(c.last) + " \t DURATION={TIME(Sec):" +
                                         std::to_string((clock.Milliseconds() - before) / 1000) + "}");
        // Guards the fixed indexes below and the subtraction of 36, which would wrap around on a
        // shorter list.
        ASSERT_GE(status.size(), 36u);
        EXPECT_EQ(status[0], "\t<FPGA I2C>");
        EXPECT_EQ(std::count_if(status.begin(), status.end(),
                                [](const std::string& t) { return t.rfind(" FPGA_OUTPUT_P2 Read", 0) == 0; }),
                  32);
        EXPECT_EQ(status[34], " COOLER1 IO Exp Read 0x5f Mask 0xf0 Expecting 0x50  \tCOOLER1 IO Exp="
                              "{ReadVal:0x5f;Mask:0xf0;ExpVal:0x50}");
        EXPECT_EQ(status[35], "\t<Voltages Test>");
        const size_t rows = status.size() - 36;
        // The table stops at its first row out of limits: all 17 rows appear on a pass, but with
        // the 25 V rail low the third row is the last.
        EXPECT_EQ(rows, c.token ? 17u : 3u);
        if (!c.token) {
            EXPECT_EQ(status.back(), " TestFixture Plus 25 (V) 23.189  \tTestFixture Plus 25 (V)="
                                     "{RO:23.189;LO:23.200;HI:25.200}");
        }
        std::lock_guard<std::mutex> lock(board.mutex);
        EXPECT_EQ(board.regs[4], 0) << "register 4 ends at 0";
    }
}

// "Cooler 1" through controller type 5 with the TE board model behind the fixture's USB program:
// the client's variables reach the steps (R5 and R6 set the 4-stage window, "Board Revison" 2 the
// LN constants), all 32 steps run, "Passed" with token 1.
TEST(TEFixtureEndToEnd, Cooler1WithTheClientsVariables) {
    qor::os::ManualClock clock;
    qor::os::ScopedClock scoped(clock);
    qor::sim::TEBoardSim board;
    board.SetRecording(false);
    // The model's resistors have to agree with the zeros the client sets for R5 and R6 below.
    board.Tune().r5 = board.Tune().r6 = 0;
    board.Tune().imColdTrip[2] = -155; // where revision 2's LN window expects the comparator
    board.Tune().imColdRelease[2] = -152;
    qor::sim::UsbBus bus;
    bus.AddBoard(0, kFixtureProduct, u"",
                 [&board](const qor::io::usb::VendorRequestBlock& r, std::vector<uint8_t>& d) {
                     if (r.request != 0xB3) return true;
                     const auto address = static_cast<uint8_t>(r.value);
                     // Index 1 is a write and any other index is treated as a read; the model's
                     // own result becomes the result of the request.
                     return r.index == 1 ? board.Write(address, d.data(), d.size())
                                         : board.Read(address, d.data(), d.size());
                 });
    usbcam::UsbController ctl(kFixtureProduct, CZQTEShutterBoardFixture::kControllerType);
    auto* f = ConnectedFixture(ctl);
    ccdctl::DiagSession session(ctl.itf);
    ASSERT_TRUE(f && session.Ok());
    EXPECT_EQ(session.Initialize(), S_OK);
    CComVariant zero;
    zero.vt = VT_R4;
    zero.fltVal = 0;
    CComVariant revision;
    revision.vt = VT_I4;
    revision.lVal = 2;
    // The variables are set before StartTest, so the run begins with the client's values.
    EXPECT_EQ(session.diag->SetVariable(f->R5Token(), zero), S_OK);
    EXPECT_EQ(session.diag->SetVariable(f->R6Token(), zero), S_OK);
    EXPECT_EQ(session.diag->SetVariable(f->BoardRevisionToken(), revision), S_OK);
    EXPECT_EQ(session.diag->StartTest(5, 2), S_OK);
    f->WaitForRuns();
    session.Unadvise();

    std::vector<std::string> status = session.sink.StatusTexts();
    const auto completed = session.sink.Completed();
    ASSERT_EQ(completed.size(), 1u);
    // On a failure the message shows the last status line, which points to where the run stopped.
    EXPECT_EQ(completed[0].status, 1) << (status.empty() ? "" : status.back());
    EXPECT_EQ(completed[0].test, 2);
    EXPECT_EQ(completed[0].text.rfind("Passed \t DURATION={TIME(Sec):", 0), 0u);
    auto has = [&](const std::string& line) {
        return std::find(status.begin(), status.end(), line) != status.end();
    };
    // Each step opens with a heading that starts with a tab and "<", so counting the headings
    // counts the steps that ran.
    EXPECT_EQ(std::count_if(status.begin(), status.end(),
                            [](const std::string& t) { return t.rfind("\t<", 0) == 0; }),
              32);
    EXPECT_TRUE(has(" R5 (Ohm) Read 0.000   \tR5 (Ohm)={ReadVal:0.000}"));
    // Matches in parts: the reading is fixed only as far as 23.75, while the limits worked out
    // from R5 and R6 must match to the last digit.
    EXPECT_TRUE(std::any_of(status.begin(), status.end(), [](const std::string& t) {
        return t.find("vpelt_te_Cooler1_4Stage (V)={RO:23.75") != std::string::npos &&
               t.find("LO:22.953;HI:24.653}") != std::string::npos;
    }));
    EXPECT_TRUE(has(
        "Force DAC Imager Temperature (C): -166.000  \tForce DAC Imager Temperature (C)={SET_VAL:-166.000}"));
    // The run has to leave both registers at 0, not only report a pass.
    EXPECT_EQ(board.Register(4), 0);
    EXPECT_EQ(board.Register(2), 0);
}

} // namespace
