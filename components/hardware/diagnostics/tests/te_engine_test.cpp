// The TE board engine against a host that records every transfer and answers the FPGA's
// register reads from a script: the bytes of the bus and FPGA protocols, ADC averaging, DAC
// codes, the run sequence and its lines, table evaluation and transfer faults.
#include <gtest/gtest.h>

#include <qor/com/errorinfo.h>
#include <qor/os/clock.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <deque>
#include <fstream>
#include <mutex>
#include <thread>

#include "zqhw/diag/te_engine.h"

using namespace zqhw::te;

namespace {

using Bytes = std::vector<uint8_t>;

// One bus transfer as the host saw it. The defaulted comparison lets whole sequences be checked
// with one EXPECT_EQ, so a missing, extra or reordered transfer fails the test.
struct Transfer {
    bool write;
    uint8_t address;
    Bytes bytes;
    bool operator==(const Transfer&) const = default;
};

// Records what the engine puts on the bus and plays back scripted FPGA registers, one queue for
// each register number. Status lines and completions are kept in separate lists here. The bus and
// reporting calls take the lock because two runs on two threads share one host in the last test.
class Host : public TEBoardHost {
public:
    HRESULT BusWrite(uint8_t address, const uint8_t* data, uint8_t length) override {
        std::lock_guard<std::mutex> lock(mutex);
        // Thrown before the transfer is recorded. S_OK is 0, so the default means no error.
        if (throwOnWrite) throw qor::com::ComError(throwOnWrite);
        transfers.push_back({true, address, Bytes(data, data + length)});
        // A two-byte FPGA write whose first byte is 0xFF and whose second has 01 as its top bits
        // selects a register for reading: 0x49 selects register 9. The write form 0x8D and the
        // closing 0xFF have other top bits and leave the selection alone.
        if (address == kFpgaAddress && length == 2 && data[0] == 0xFF && (data[1] & 0xC0) == 0x40)
            lastRead = data[1] & 0x1F;
        return S_OK;
    }
    HRESULT BusRead(uint8_t address, uint8_t* buffer, uint8_t length) override {
        std::lock_guard<std::mutex> lock(mutex);
        // The bytes of a read are recorded as zeros, so a comparison checks the address and length
        // but not the answer.
        transfers.push_back({false, address, Bytes(length)});
        if (failReads) return 0x800705B4;
        if (address == kFpgaAddress && length == 1) {
            auto& q = registers[lastRead];
            // An exhausted queue answers 0, so a test has to script as many values as the engine
            // will read.
            buffer[0] = q.empty() ? 0 : q.front();
            if (!q.empty()) q.pop_front();
        }
        return S_OK;
    }
    bool PrepareEventInfo(long board, long test) override {
        prepared = {board, test};
        return prepare;
    }
    HRESULT SendStatus(const std::string& text, long token) override {
        std::lock_guard<std::mutex> lock(mutex);
        lines.push_back({text, token});
        return S_OK;
    }
    HRESULT SendCompletion(const std::string& text, long token) override {
        std::lock_guard<std::mutex> lock(mutex);
        completions.push_back({text, token});
        return S_OK;
    }
    // ADC samples as the FPGA's low/high register answers.
    void Samples(std::initializer_list<int16_t> samples) {
        for (int16_t s : samples) {
            registers[9].push_back(static_cast<uint8_t>(s & 0xFF));
            registers[10].push_back(static_cast<uint8_t>((static_cast<uint16_t>(s) >> 8) & 0xFF));
        }
    }

    std::mutex mutex;
    std::vector<Transfer> transfers;
    std::map<int, std::deque<uint8_t>> registers;
    int lastRead = -1;
    bool failReads = false;
    HRESULT throwOnWrite = S_OK;
    bool prepare = true;
    std::pair<long, long> prepared{-1, -1};
    std::vector<std::pair<std::string, long>> lines, completions;
};

// Writes as the device sees them: each write appears first at the echo address 0x40.
std::vector<Transfer> Echoed(std::initializer_list<std::pair<uint8_t, Bytes>> writes) {
    // Spares the tests from listing the echo by hand: one write in the argument becomes two
    // transfers, first to the echo address, then to the device, with equal bytes.
    std::vector<Transfer> out;
    for (const auto& [a, b] : writes) {
        out.push_back({true, kEchoAddress, b});
        out.push_back({true, a, b});
    }
    return out;
}

// Binds a bare suite without steps, so the bus and ADC methods can be called directly. The host is
// declared before the suite that points to it, and so outlives it.
class Engine : public ::testing::Test {
protected:
    void SetUp() override { suite.Bind(5, 1, &host); }
    qor::os::ManualClock clock;
    qor::os::ScopedClock scoped{clock};
    Host host;
    CZQTEBoardSuite suite{"PowerUp Test"};
};

TEST_F(Engine, FpgaRegisterProtocolBytes) {
    suite.WriteFpgaRegister(0x2D, 0x5A); // the register keeps bits 0x5F: 0x0D
    // The value byte goes first, then the register with its top bit set, 0x0D | 0x80 = 0x8D. The
    // closing pair of 0xFF follows each access, and a register write leaves the bus switch at 5.
    EXPECT_EQ(host.transfers,
              Echoed({{kBusSwitch, {5}}, {kFpgaAddress, {0x5A, 0x8D}}, {kFpgaAddress, {0xFF, 0xFF}}}));

    host.transfers.clear();
    host.registers[9] = {0x77};
    uint8_t value = 0;
    const uint64_t slept = clock.SleptMilliseconds();
    EXPECT_EQ(suite.ReadFpgaRegister(9, &value), 1);
    EXPECT_EQ(value, 0x77);
    // The read waits 30 ms in total. The waiting time is pinned as well as the bytes, so a
    // shortened delay fails here.
    EXPECT_EQ(clock.SleptMilliseconds() - slept, 30u);
    // The read command is 9 | 0x40 = 0x49. Unlike a register write, a read ends by setting the bus
    // switch to 0.
    auto expected = Echoed({{kBusSwitch, {5}}, {kFpgaAddress, {0xFF, 0x49}}});
    expected.push_back({false, kFpgaAddress, {0}});
    for (auto& t : Echoed({{kFpgaAddress, {0xFF, 0xFF}}, {kBusSwitch, {0}}}))
        expected.push_back(t);
    EXPECT_EQ(host.transfers, expected);
}

TEST_F(Engine, AdcAveragesFiveSignedSamplesTowardZero) {
    // The first row sums to -8, and -8 / 5 is cut to -1, not rounded to -2. The third sums to
    // 32771, more than 16 bits signed can hold, and gives 6554. The last shows that 14 / 5 becomes
    // 2.
    struct Case {
        std::initializer_list<int16_t> samples;
        int32_t raw;
    } cases[] = {{{-1, -1, -2, -2, -2}, -1},
                 {{-1, -1, -1, -1, -1}, -1},
                 {{0x7FFF, 1, 1, 1, 1}, 6554},
                 {{3, 3, 3, 3, 2}, 2}};
    for (const auto& c : cases) {
        host.registers.clear();
        host.Samples(c.samples);
        // Starts at a value no case expects, so a call that leaves the output alone is noticed.
        int32_t raw = 99;
        EXPECT_EQ(suite.AcquireAdc(1, 0x04, &raw, 10), 1);
        EXPECT_EQ(raw, c.raw);
    }
    int32_t raw = 5;
    // A source that is refused returns 0 and also clears the output, so no stale count is left
    // behind.
    EXPECT_EQ(suite.AcquireAdc(2, 0x04, &raw, 10), 0);
    EXPECT_EQ(raw, 0);
}

TEST_F(Engine, BoardSourceSelectsThroughTheCoolerExpander) {
    host.Samples({100, 100, 100, 100, 100});
    float value = 0;
    int32_t raw = 0;
    EXPECT_EQ(suite.ReadChannel({0, 0x3BFF, &raw, &value, 10}), 1);
    // Board channel 3: count x 0.031018559 - 273.15.
    EXPECT_FLOAT_EQ(value, static_cast<float>(100 * 0.031018559 - 273.15));
    // The code 0x3BFF goes to the expander low byte first, as FF 3B. The FPGA register is cleared
    // before the expander is switched, and the switch then goes back to branch 5 for sampling.
    const auto head = Echoed({{kBusSwitch, {5}},
                              {kFpgaAddress, {0x00, 0x8D}},
                              {kFpgaAddress, {0xFF, 0xFF}},
                              {kBusSwitch, {6}},
                              {kCoolerExpander, {0xFF, 0x3B}},
                              {kBusSwitch, {5}},
                              {kFpgaAddress, {0xFF, 0xFF}}});
    // Guards the iterator arithmetic below. The sampling transfers that follow are not compared.
    ASSERT_GE(host.transfers.size(), head.size());
    EXPECT_EQ(std::vector<Transfer>(host.transfers.begin(), host.transfers.begin() + head.size()), head);
}

TEST_F(Engine, TemperatureDacs) {
    EXPECT_EQ(suite.SetHeatSinkTemperatureDac(0, 25.0f), 1);
    // DAC codes go out high byte first, the reverse of the expander's order: 0x0B96 is sent as 0B
    // 96. The bus switch is set to 7 for the write and to 0 after it.
    EXPECT_EQ(host.transfers, Echoed({{kBusSwitch, {7}}, {0x0D, {0x0B, 0x96}}, {kBusSwitch, {0}}}));
    host.transfers.clear();
    EXPECT_EQ(suite.SetImagerTemperatureDac(1, -10.0f), 1); // 2483.16 - 90.908 -> 2392 = 0x958
    EXPECT_EQ(host.transfers, Echoed({{kBusSwitch, {7}}, {0x0E, {0x09, 0x58}}, {kBusSwitch, {0}}}));
    host.transfers.clear();
    // Coolers are numbered 0 and 1. Index 2 is refused before the bus switch is touched.
    EXPECT_EQ(suite.SetHeatSinkTemperatureDac(2, 25.0f), 0);
    EXPECT_TRUE(host.transfers.empty());
}

// Three bytes are requested for an array of two. The refusal has to come before any transfer, or
// the bus would already have moved.
TEST_F(Engine, ReadLengthPastTheBufferIsRefused) {
    uint8_t b[2];
    EXPECT_EQ(suite.ReadBus(0x48, b, 3), E_INVALIDARG);
    EXPECT_TRUE(host.transfers.empty());
}

// Runs the engine's table evaluation on rows that belong to the test, so their states and values
// can be checked after the run. The step keeps a plain pointer, and the rows must outlive it.
class TableStep : public CZQTEBoardStep {
public:
    TableStep(CZQTEBoardSuite* s, std::vector<TEChannelRecord>* rows)
        : CZQTEBoardStep(s, "Voltages Test"), rows_(rows) {}
    long Run() override { return EvaluateTable(*rows_); }
    std::vector<TEChannelRecord>* rows_;
};

// Stands in for a step that takes 3 s of simulated time and returns a chosen verdict; the counter
// shows how many steps were entered.
class Sleeper : public CZQTEBoardStep {
public:
    Sleeper(CZQTEBoardSuite* s, std::string name, long result, std::atomic<int>* ran)
        : CZQTEBoardStep(s, std::move(name)), result_(result), ran_(ran) {}
    long Run() override {
        ++*ran_;
        qor::os::Sleep(3000);
        return result_;
    }
    long result_;
    std::atomic<int>* ran_;
};

// The record starts zeroed and the copy stops one byte short of the field, so a long name is cut
// but stays terminated.
TEChannelRecord Row(const char* name, int32_t code, float low, float high) {
    TEChannelRecord r{};
    r.source = 1;
    r.code = code;
    r.low = low;
    r.high = high;
    std::strncpy(r.name, name, sizeof r.name - 1);
    return r;
}

TEST_F(Engine, EmptySuitePassesAtOnce) {
    EXPECT_EQ(suite.Run(), 1);
    EXPECT_TRUE(host.lines.empty());
    ASSERT_EQ(host.completions.size(), 1u);
    EXPECT_EQ(host.completions[0], (std::pair<std::string, long>("Passed \t DURATION={TIME(Sec):0}", 1)));
    // Even without steps the run asks the host for its board record, using the numbers given to
    // Bind.
    EXPECT_EQ(host.prepared, (std::pair<long, long>(5, 1)));
}

TEST_F(Engine, FirstFailingStepEndsTheRun) {
    std::atomic<int> ran{0};
    suite.AddStep(std::make_unique<Sleeper>(&suite, "One", 0, &ran));
    suite.AddStep(std::make_unique<Sleeper>(&suite, "Two", 1, &ran));
    EXPECT_EQ(suite.Run(), 0);
    // The second step would pass, but it must not be entered after the first one returned 0. The
    // duration of 3 s confirms this, as two steps would take 6.
    EXPECT_EQ(ran, 1);
    ASSERT_EQ(host.lines.size(), 1u);
    EXPECT_EQ(host.lines[0], (std::pair<std::string, long>("\t<One>", 0)));
    ASSERT_EQ(host.completions.size(), 1u);
    EXPECT_EQ(host.completions[0], (std::pair<std::string, long>("Failed \t DURATION={TIME(Sec):3}", 0)));
}

TEST_F(Engine, TableRowsAtTheirLimitsPassAndTheFirstFailureStops) {
    // Fixture channel 0x04: count x 305.1851e-6 V. 1000 counts = 0.3051851 V.
    std::vector<TEChannelRecord> rows = {Row("At Low", 0x04, 0.3051851f, 0.4f),
                                         Row("At High", 0x04, 0.2f, 0.3051851f),
                                         Row("Too High", 0x04, 0.0f, 0.3f), Row("Never", 0x04, 0.0f, 1.0f)};
    // A run has to reset the states first: 0 is not evaluated, 1 passed, 2 failed. Without the
    // reset this row would still look failed.
    rows[3].state = 2; // left from an earlier run
    // Four sets of samples are queued although three rows are read, so the last row would pass if
    // it were evaluated. Its state of 0 therefore shows that the table stopped.
    for (int i = 0; i < 4; ++i)
        host.Samples({1000, 1000, 1000, 1000, 1000});
    suite.AddStep(std::make_unique<TableStep>(&suite, &rows));
    EXPECT_EQ(suite.Run(), 0);
    // A reading equal to a limit passes on both the low and the high side.
    EXPECT_EQ(rows[0].state, 1);
    EXPECT_EQ(rows[1].state, 1);
    EXPECT_EQ(rows[2].state, 2);
    EXPECT_EQ(rows[3].state, 0);
    ASSERT_EQ(host.lines.size(), 4u);
    EXPECT_EQ(host.lines[0].first, "\t<Voltages Test>");
    EXPECT_EQ(host.lines[1].first, " At Low 0.305  \tAt Low={RO:0.305;LO:0.305;HI:0.400}");
    EXPECT_EQ(host.lines[3].first, " Too High 0.305  \tToo High={RO:0.305;LO:0.000;HI:0.300}");
    EXPECT_EQ(host.completions.at(0).second, 0);
}

TEST_F(Engine, FailedReadGivesNaNAndFailsTheRow) {
    // The limits are wide enough for any plausible reading, so the failure has to come from the
    // NaN. A check that asks whether the value is outside would pass it, since comparisons with
    // NaN are false.
    std::vector<TEChannelRecord> rows = {Row("Plus 5", 0x04, -100.0f, 100.0f)};
    host.failReads = true;
    suite.AddStep(std::make_unique<TableStep>(&suite, &rows));
    EXPECT_EQ(suite.Run(), 0);
    EXPECT_TRUE(std::isnan(rows[0].value));
    EXPECT_EQ(rows[0].state, 2);
    ASSERT_EQ(host.lines.size(), 2u);
    EXPECT_EQ(host.lines[1].first, " Plus 5 nan  \tPlus 5={RO:nan;LO:-100.000;HI:100.000}");
    EXPECT_EQ(host.completions.at(0).first.rfind("Failed", 0), 0u);
}

TEST_F(Engine, ARaisedTransferErrorFailsTheRunWithItsCode) {
    std::atomic<int> ran{0};
    suite.AddStep(std::make_unique<Sleeper>(&suite, "One", 1, &ran));
    // The setting stays on, so writes made while the run winds down raise as well, and the run
    // must still send its completion.
    host.throwOnWrite = 0x8007001F;
    EXPECT_EQ(suite.Run(), 0);
    EXPECT_EQ(suite.RunError(), HRESULT(0x8007001F));
    // The first write comes before the first step, so the error ends the run with no step entered.
    EXPECT_EQ(ran, 0);
    ASSERT_EQ(host.completions.size(), 1u);
    EXPECT_EQ(host.completions[0].second, 0);
    ASSERT_FALSE(host.lines.empty());
    EXPECT_EQ(host.lines.back().first, "\t<Bus transfer failed 0x8007001F>");
}

TEST_F(Engine, RunWithoutBoardRecordFails) {
    host.prepare = false;
    EXPECT_EQ(suite.Run(), 0);
    EXPECT_EQ(host.completions.at(0).second, 0);
    // The run stops before the bus is touched, yet the caller still gets a completion.
    EXPECT_TRUE(host.transfers.empty());
}

// Whether the thread `tid` of this process sleeps (a thread blocked on a lock does).
bool ThreadSleeps(pid_t tid) {
    // If the file cannot be opened, for instance because the thread has ended, the line stays
    // empty and the function returns false.
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string stat;
    std::getline(in, stat);
    // The second field of the line is the thread name in parentheses, which may itself contain a
    // closing one, so the last is searched for. The state letter follows after one space, as in
    // "812 (test) S 1".
    const auto close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'S';
}

// Two steps that look for each other: the first stays inside until the second run's thread has
// either come in too or gone to sleep waiting for its turn; neither may ever see the other inside.
struct Meeting {
    // Atomics, because both threads read and write these flags without holding a common lock.
    std::atomic<bool> aInside{false}, bInside{false}, bDone{false}, sawOther{false}, bAsleep{false};
    std::atomic<pid_t> bThread{0};
};

// Marks itself as inside, looks for the other step, then leaves. The first one lingers so that a
// second run which does not wait has time to come in and be seen.
class Marker : public CZQTEBoardStep {
public:
    Marker(CZQTEBoardSuite* s, Meeting* m, bool first) : CZQTEBoardStep(s, "Mark"), m_(m), first_(first) {}
    long Run() override {
        auto& mine = first_ ? m_->aInside : m_->bInside;
        auto& other = first_ ? m_->bInside : m_->aInside;
        mine = true;
        if (first_) {
            // A real bound that only a hang reaches.
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (std::chrono::steady_clock::now() < end && !m_->bInside && !m_->bDone) {
                const pid_t b = m_->bThread;
                // The id is 0 until the second thread has stored it, so the state is not looked up
                // before then.
                if (b != 0 && ThreadSleeps(b)) {
                    m_->bAsleep = true;
                    break;
                }
                std::this_thread::yield();
            }
        }
        // Read while this step is still marked as inside. Clearing the mark first could let an
        // overlap pass unnoticed.
        if (other) m_->sawOther = true;
        mine = false;
        return 1;
    }
    Meeting* m_;
    bool first_;
};

// Two separate suites share one host, so the exclusion must hold between suites and not just
// within one. No manual clock is installed, as real threads have to wait here.
TEST(EngineRuns, TwoRunsNeverInterleave) {
    Host host;
    Meeting meeting;
    CZQTEBoardSuite a("A"), b("B");
    a.Bind(5, 1, &host);
    b.Bind(5, 4, &host);
    a.AddStep(std::make_unique<Marker>(&a, &meeting, true));
    b.AddStep(std::make_unique<Marker>(&b, &meeting, false));
    std::thread ta([&] { a.Run(); });
    while (!meeting.aInside && host.completions.empty())
        std::this_thread::yield();
    // Started once the first run is inside its step; otherwise the second could take its turn
    // first and would never be seen waiting.
    std::thread tb([&] {
        // The directories under /proc/self/task are named by kernel thread ids, which std::thread
        // does not provide.
        meeting.bThread = static_cast<pid_t>(::syscall(SYS_gettid));
        b.Run();
        meeting.bDone = true;
    });
    ta.join();
    tb.join();
    EXPECT_FALSE(meeting.sawOther);
    // Without this check the test could pass simply because the second thread was slow to arrive.
    EXPECT_TRUE(meeting.bAsleep) << "the second run was not seen waiting for the first";
    EXPECT_EQ(host.completions.size(), 2u);
}

} // namespace
