/*
 * Runs the "Controller.PI" object in a kernel against a simulated controller on a serial port, and
 * checks the exact texts that arrive, the positions read back and the results returned. A test
 * first sets up the simulator with Sim, then creates the object with Stage; the first move or read
 * makes the connection, so parameters have to be written before it. Texts sent at connection are
 * cleared before a test compares a complete list of lines. Tests that go through several cases
 * stop the kernel before each new simulator.
 */
#include <gtest/gtest.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include "line_and_dialog.h"
#include "pi_sim.h"
#include "qor/io/serial.h"
#include "qor/kernel/host_kernel.h"
#include "qor/os/clock.h"
#include "qor/sim/plugin_kernel.h"
#include "qor/sim/plugin_tree.h"
#include "qor/ui/message.h"

namespace qor::test {
namespace {

using Family = sim::PiController::Family;

// Keeps one simulated controller at a time next to the kernel of the base class.
class Pi : public sim::PluginKernelTest {
public:
    // Used both for the serial device path and for the "ComPort" parameter; the two must agree, or
    // the object opens another port than the simulator's.
    static constexpr int kPort = 3;
    Pi() : sim::PluginKernelTest("qor-pi", QOR_TEST_BIN_DIR) {
        Tree().AddModules(QOR_TEST_BIN_DIR, "Hardware", {"QorCorvina", "QorPI"});
        ui::PromptService::clearLog();
    }
    // The kernel stops while the simulated device still exists, so the object never outlives the
    // line it talks over. The port path and the prompt log are not members of the fixture and
    // would otherwise carry over into the next test.
    ~Pi() override {
        StopKernel();
        rig_.reset();
        io::SetSerialDevicePath(kPort, "");
        ui::PromptService::clearLog();
    }
    // Replaces the previous rig, so a reference from an earlier call is no longer valid. Call it
    // before the object connects, because the new device has its own path.
    sim::PiController& Sim(Family family, int baud = 9600) {
        rig_ = std::make_unique<sim::PiRig>(family, baud);
        io::SetSerialDevicePath(kPort, rig_->device->Path());
        return *rig_->pi;
    }
    sim::PiController& S() { return *rig_->pi; }
    // Gives a pointer to the object's parameter, through which tests also write it. The cast is
    // unchecked: T has to match the type constant. A failed lookup is only recorded as a test
    // failure and gives null.
    template <class T> T* Param(IQorObject* o, const char* name, std::uint32_t type) {
        void* p = nullptr;
        EXPECT_EQ(K().GetParam(o, name, &p, type, nullptr, nullptr, 0), kOk) << name;
        return static_cast<T*>(p);
    }
    // The callback runs after Type and ComPort are set and before anything is moved or read, so it
    // can set further parameters in time for the connection.
    IQorController* Stage(std::uint32_t type, const std::function<void(IQorObject*)>& more = {}) {
        IQorObject* o = nullptr;
        EXPECT_EQ(K().CreateObject("Controller.PI", nullptr, &o, nullptr, nullptr, nullptr, nullptr, nullptr),
                  kOk);
        *Param<std::uint32_t>(o, "Type", PARAM_UINT32) = type;
        *Param<std::uint32_t>(o, "ComPort", PARAM_UINT32) = kPort;
        if (more) more(o);
        return static_cast<IQorController*>(o);
    }
    std::string LinkParam() {
        IQorObject* link = nullptr;
        K().FindObject("Communication.CorvinaRS232", "PI", &link, nullptr, nullptr);
        auto* p = link ? Param<std::string>(link, "Param", PARAM_STRING) : nullptr;
        return p ? *p : "<none>";
    }
    void Settle() { SettleLine(*rig_->device, S()); }
    // Settles first, so that texts still on their way are cleared too and do not turn up in the
    // next comparison.
    void Clear() {
        Settle();
        S().ClearLines();
    }
    std::vector<std::string> Lines() {
        Settle();
        return S().Lines();
    }
    // The run has to appear in order and without gaps; other lines may come before or after it.
    static bool Has(const std::vector<std::string>& lines, const std::vector<std::string>& run) {
        return std::search(lines.begin(), lines.end(), run.begin(), run.end()) != lines.end();
    }
    // Channel 0 is the motor "x", whose value counts from the middle of the travel: with the
    // default range of 100, a value of 10 is stage position 60.
    HResult GoX(IQorController* c, double v) {
        const std::int32_t a = 0;
        return c->Go(&a, &v, 1);
    }
    HResult ReadX(IQorController* c, double* v) {
        const std::int32_t a = 0;
        return c->GetStep(&a, v, nullptr, 1, nullptr, nullptr);
    }
    std::unique_ptr<sim::PiRig> rig_;
};

// The two moves check the conversion and the limit: 10 becomes 50 + 10 = 60, while 80 would be 130
// and is held at the end of the travel, 100. At connection the axes go to their middles, 50, 50
// and 10, since the third has a range of 20.
TEST_F(Pi, EachFamilyConnectsAndMovesWithItsOwnTexts) {
    struct Case {
        Family family;
        std::uint32_t type, axes;
        std::vector<std::string> connection; // a run of lines sent at connection
        std::vector<std::string> toTen, toEighty;
        std::string param;
    };
    // In the last case Axes is 1, whose low bit leaves two axes, so no third channel is selected.
    const Case cases[] = {
        {Family::kLettered,
         0,
         0,
         {"WGO A0 B0 C0", "WGC A1 B1 C1", "SVO A1", "SVO B1", "SVO C1", "VCO A0", "VCO B0", "VCO C0",
          "MOV A50.000", "MOV B50.000", "MOV C10.000"},
         {"MOV A60.000"},
         {"MOV A100.000"},
         "9600,n,8,1,p"},
        // "Y-X-Z": the motor "x" is the controller's axis B.
        {Family::kLettered,
         0,
         2,
         {"SVO B1", "SVO A1", "SVO C1"},
         {"MOV B60.000"},
         {"MOV B100.000"},
         "9600,n,8,1,p"},
        // The numbered family raises the line to 115200 baud first. (The speed 0 went out with the
        // first case: the last speed sent is one for the whole module.)
        {Family::kNumbered,
         1,
         0,
         {"BR115200", "BR", "BR", "0RT", "1DP0,4DR", "2DP0,4DR", "1TV", "1SL1", "2SL1", "3SL1", "1MA50.000",
          "2MA50.000", "3MA10.000"},
         {"1MA60.000"},
         {"1MA100.000"},
         "115200,n,8,1,p"},
        {Family::kChannels,
         2,
         1,
         {"DEV:SERV?", "DEV:CONT REM", "INST:SEL Ch1", "DEV:SERV ON", "INST:SEL Ch2", "DEV:SERV ON"},
         {"INST:SEL Ch1", "SOUR:POS 60.000"},
         {"INST:SEL Ch1", "SOUR:POS 100.000"},
         "9600,n,8,1,p"},
    };
    for (const auto& c : cases) {
        // A trace of 21 means type 2 with axes 1.
        SCOPED_TRACE(c.type * 10 + c.axes);
        StopKernel();
        Sim(c.family);
        IQorController* pi =
            Stage(c.type, [&](IQorObject* o) { *Param<std::uint32_t>(o, "Axes", PARAM_UINT32) = c.axes; });
        ASSERT_EQ(GoX(pi, 10), kOk);
        auto lines = Lines();
        EXPECT_TRUE(Has(lines, c.connection)) << ::testing::PrintToString(lines) << rig_->device->Received();
        EXPECT_TRUE(Has(lines, c.toTen));
        EXPECT_EQ(LinkParam(), c.param);
        Clear();
        ASSERT_EQ(GoX(pi, 80), kOk);
        const auto after = Lines();
        EXPECT_TRUE(Has(after, c.toEighty)) << ::testing::PrintToString(after) << rig_->device->Received();
    }
}

TEST_F(Pi, PositionRepliesAreScannedFromTheirFirstNumber) {
    Sim(Family::kLettered);
    std::string reply = "A=60.0123\n";
    // The reply is captured by reference, so each case changes what the next position query gets.
    // An empty optional leaves other lines to the simulator.
    S().onLine = [&](const std::string& l) -> std::optional<std::string> {
        if (l == "POS? A") return reply;
        return std::nullopt;
    };
    IQorController* pi = Stage(0);
    struct Case {
        std::string reply;
        HResult result;
        double x;
    };
    // A reply without a number (a garbled one) is a failed read: the last position stays, and
    // the read says so.
    const Case cases[] = {{"A=60.0123\n", kOk, 10.0123},
                          {"A=+45.5\n", kOk, -4.5},
                          {"no number\n", kFail, -4.5},
                          {"A=-\n", kFail, -4.5},
                          {"A=-.5\n", kOk, -50.5}};
    // The order of the cases matters: the two failing ones expect -4.5, the position left by the
    // second. Values are the reply minus 50, so "-.5" reads as -50.5, and a reading outside the
    // travel is not clipped.
    for (const auto& c : cases) {
        reply = c.reply;
        double x = 0;
        EXPECT_EQ(ReadX(pi, &x), c.result) << c.reply;
        EXPECT_NEAR(x, c.x, 1e-9) << c.reply;
    }
}

TEST_F(Pi, AnUnknownTypeIsStoredAsZeroAndAFixedRateUsesHandshake) {
    Sim(Family::kLettered);
    IQorController* pi = Stage(5);
    double x = 0;
    ASSERT_EQ(ReadX(pi, &x), kOk);
    EXPECT_EQ(*Param<std::uint32_t>(pi, "Type", PARAM_UINT32), 0u);
    EXPECT_TRUE(Has(Lines(), {"SVO A1"}));

    StopKernel();
    Sim(Family::kNumbered, 19200);
    IQorController* fixed =
        Stage(1, [&](IQorObject* o) { *Param<std::uint32_t>(o, "FixBaudrate", PARAM_UINT32) = 19200; });
    ASSERT_EQ(ReadX(fixed, &x), kOk);
    EXPECT_EQ(LinkParam(), "19200,n,8,1,p");
    const auto lines = Lines();
    EXPECT_EQ(lines.front(), "GI");
    // With a fixed rate the numbered family must not send the texts that otherwise raise the line
    // to 115200 baud.
    EXPECT_EQ(
        std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("BR", 0) == 0; }),
        0);
}

TEST_F(Pi, AFailedReadKeepsTheLastPositionAndAnUnsentMoveFails) {
    Sim(Family::kLettered);
    bool silent = false;
    S().onLine = [&](const std::string& l) -> std::optional<std::string> {
        // An empty answer stands for silence, so the position query gets no reply.
        if (silent && l.rfind("POS?", 0) == 0) return std::string();
        return std::nullopt;
    };
    IQorController* pi = Stage(0);
    ASSERT_EQ(GoX(pi, 7), kOk);
    double x = 0;
    ASSERT_EQ(ReadX(pi, &x), kOk);
    EXPECT_NEAR(x, 7, 1e-9);
    silent = true;
    // A value that no read here gives, so the check below shows that a failed read still writes
    // the last position.
    x = 123;
    EXPECT_EQ(ReadX(pi, &x), kFail);
    EXPECT_NEAR(x, 7, 1e-9); // not -1 - 50
    // A move under way whose position cannot be read has no state to report: the status is left
    // as the caller gave it (a "not moving" would read as arrived).
    ASSERT_EQ(GoX(pi, 9), kOk);
    const std::int32_t channel = 0;
    std::uint32_t status = 0xFFFFFFFFu;
    EXPECT_EQ(pi->GetStep(&channel, &x, &status, 1, nullptr, nullptr), kFail);
    EXPECT_EQ(status, 0xFFFFFFFFu);
    rig_->device->SetFault(sim::Fault::kDrop);
    rig_->device->Reopen(); // the old terminal is gone: the port cannot be written
    EXPECT_EQ(GoX(pi, 8), kFail);
}

// An answer that comes after its question's time-out is dropped before the next question: it is
// not taken for the next position read, which reads where the stage is.
TEST_F(Pi, AnAnswerThatCameLateIsNotTheNextQuestionsAnswer) {
    Sim(Family::kLettered);
    IQorController* pi = Stage(0);
    ASSERT_EQ(GoX(pi, 7), kOk);
    double x = 0;
    ASSERT_EQ(ReadX(pi, &x), kOk);
    EXPECT_NEAR(x, 7, 1e-9);
    rig_->device->SetFault(sim::Fault::kLate, 5000);
    EXPECT_EQ(ReadX(pi, &x), kFail);
    rig_->device->SetFault(sim::Fault::kNone);
    clock.Advance(10000); // the late answer ("7") comes now
    // This is a real sleep: advancing the test clock alone gives the late bytes no real time to
    // reach the port. They should be waiting there before the next question, or the test would not
    // show that they are dropped.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Moving to 9 makes the stale answer of 7 distinguishable from the right one.
    ASSERT_EQ(GoX(pi, 9), kOk);
    ASSERT_EQ(ReadX(pi, &x), kOk);
    EXPECT_NEAR(x, 9, 1e-9);
}

TEST_F(Pi, LetteredFleetmapLineRunsTheWaveGeneratorAndAbsorbsTheMoves) {
    Sim(Family::kLettered);
    IQorController* pi =
        Stage(0, [&](IQorObject* o) { *Param<std::uint32_t>(o, "Fleetmap", PARAM_UINT32) = 1; });
    ASSERT_EQ(GoX(pi, 0), kOk);
    Clear();
    // Five points over a length of 20 make four steps of 5, starting at stage position 50, where
    // the move to 0 left the axis.
    double line[5] = {5, 20, 0.01, 0, 0};
    const std::int32_t a = 0;
    ASSERT_EQ(pi->SyncMove(a, 4, nullptr, line), kOk);
    EXPECT_EQ(Lines(), (std::vector<std::string>{"WGO A0 B0 C0", "WAV A POL 0 2 0 49.9 0.1",
                                                 "WAV A POL 2 4 0 50 5", "WAV A CFG 6 1 0 193 0", "WGO A9"}));
    Clear();
    for (int i = 1; i <= 4; ++i) {
        ASSERT_EQ(GoX(pi, i * 5.0), kOk);
        double x = 0;
        ASSERT_EQ(ReadX(pi, &x), kOk);
    }
    // Each step also read the position, so an empty list shows that neither moves nor reads send a
    // text while the line is being absorbed. Five points absorb four moves; the fifth goes out.
    EXPECT_TRUE(Lines().empty());
    ASSERT_EQ(GoX(pi, 20), kOk);
    EXPECT_EQ(Lines(), std::vector<std::string>{"MOV A70.000"});
    // Refused lines leave nothing to absorb.
    const double refused[][5] = {{std::nan(""), 20, 0.01, 0, 0}, {1e12, 20, 0.01, 0, 0}, {5, 20, -1, 0, 0}};
    for (const auto& r : refused) {
        // SyncMove takes a pointer to non-const, so the constant table row is copied first.
        double copy[5];
        std::copy(r, r + 5, copy);
        EXPECT_EQ(pi->SyncMove(a, 4, nullptr, copy), kFail);
        Clear();
        // The same target is asked for in each round and has to be sent each time; a line wrongly
        // left active would swallow it.
        ASSERT_EQ(GoX(pi, 1), kOk);
        EXPECT_EQ(Lines(), std::vector<std::string>{"MOV A51.000"});
    }
}

TEST_F(Pi, NumberedFleetmapLineIsChunkedAndAnUnchangedLineOnlyRestarts) {
    Sim(Family::kNumbered);
    IQorController* pi =
        Stage(1, [&](IQorObject* o) { *Param<std::uint32_t>(o, "Fleetmap", PARAM_UINT32) = 1; });
    ASSERT_EQ(GoX(pi, -50), kOk);
    Clear();
    // 100 points over 99 give steps of 1, from stage position 0 (value -50) to 99.
    double line[5] = {100, 99, 0.1, 0, 0};
    ASSERT_EQ(pi->SyncMove(0, 4, nullptr, line), kOk);
    auto lines = Lines();
    EXPECT_TRUE(Has(lines, {"0CL1", "0PT0", "1PT6502", "1CP6004", "1PS4", "1PA0", "1FO0", "1GL13", "0PT0",
                            "1PT6502", "1SF1", "1KT2", "0FT0", "2FT1", "502FT1"}))
        << ::testing::PrintToString(lines);
    // Only the beginning and the end of the program are compared; the chunks between them are not
    // checked.
    EXPECT_TRUE(Has(lines, {"6002FT1", "1CF1", "RN8", "1MC546"}));
    // 99 point moves are absorbed, the 100th is carried out.
    Clear();
    for (int i = 1; i < 100; ++i)
        ASSERT_EQ(GoX(pi, -50 + i), kOk);
    EXPECT_TRUE(Lines().empty());
    ASSERT_EQ(GoX(pi, 49), kOk);
    // Returns the stage to where the first line started before the same line is asked for again.
    ASSERT_EQ(GoX(pi, -50), kOk);
    EXPECT_EQ(Lines(), (std::vector<std::string>{"1MA99.000", "1MA0.000"}));
    // The same line again: the stored program is only started.
    Clear();
    double again[5] = {100, 99, 0.1, 0, 0};
    ASSERT_EQ(pi->SyncMove(0, 4, nullptr, again), kOk);
    EXPECT_EQ(Lines(), (std::vector<std::string>{"RN8", "1MC546"}));
}

TEST_F(Pi, ChannelFamilyRefusesLinesSoNoMoveIsSwallowed) {
    Sim(Family::kChannels);
    IQorController* pi =
        Stage(2, [&](IQorObject* o) { *Param<std::uint32_t>(o, "Fleetmap", PARAM_UINT32) = 1; });
    ASSERT_EQ(GoX(pi, 0), kOk);
    double line[5] = {5, 20, 0.01, 0, 0};
    // The refusal has to come back as a failure even though Fleetmap is on, and the move after it
    // must reach the controller at once.
    EXPECT_EQ(pi->SyncMove(0, 4, nullptr, line), kFail);
    Clear();
    ASSERT_EQ(GoX(pi, 5), kOk);
    EXPECT_EQ(Lines(), (std::vector<std::string>{"INST:SEL Ch1", "SOUR:POS 55.000"}));
}

// A travel setting edited by hand to no positive finite number gives the axis no travel: it is
// held at 0 and reports a range of nothing, whatever move is asked.
TEST_F(Pi, AStoredRangeThatIsNoPositiveNumberHoldsTheAxisAtZero) {
    for (const double range : {-5.0, 0.0, std::nan(""), HUGE_VAL}) {
        SCOPED_TRACE(range);
        StopKernel();
        Sim(Family::kLettered);
        // The parameter is an array with one range per axis; index 0 is x.
        IQorController* pi =
            Stage(0, [&](IQorObject* o) { Param<double>(o, "Range", PARAM_DOUBLE)[0] = range; });
        ASSERT_EQ(GoX(pi, 10), kOk);
        Clear();
        ASSERT_EQ(GoX(pi, 80), kOk);
        const auto lines = Lines();
        // Exactly one text: the move is still sent, but to 0, and not silently dropped.
        EXPECT_EQ(std::count(lines.begin(), lines.end(), "MOV A0.000"), 1) << ::testing::PrintToString(lines);
        for (const auto& l : lines)
            EXPECT_TRUE(l.rfind("MOV A", 0) != 0 || l == "MOV A0.000") << l;
        // Both start at 1, so the zeros below must have been written by GetInfo.
        double lower = 1, upper = 1;
        ASSERT_EQ(pi->GetInfo(0, nullptr, nullptr, &lower, &upper, 0, 0), kOk);
        EXPECT_EQ(lower, 0);
        EXPECT_EQ(upper, 0);
    }
}

TEST_F(Pi, ZeroCalibrationWaitIsBounded) {
    struct Case {
        int polls;
        HResult result;
        std::size_t boxes;
    };
    // With 3 polls the calibration ends and the read succeeds without a prompt; with -1 it does
    // not end, and the read fails with one message box.
    const Case cases[] = {{3, kOk, 0}, {-1, kFail, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.polls);
        StopKernel();
        ui::PromptService::clearLog();
        Sim(Family::kNumbered, 115200).SetCalibrationPolls(c.polls);
        // The link starts at the controller's rate: no probe at other rates whose bytes could
        // reach the simulator after the port was set anew.
        IQorObject* link = nullptr;
        // Created in advance under the name "PI", the name of the link the stage uses, so that its
        // rate can be set before the stage connects.
        ASSERT_EQ(K().CreateObject("Communication.CorvinaRS232", "PI", &link, nullptr, nullptr, nullptr,
                                   nullptr, nullptr),
                  kOk);
        *Param<std::string>(link, "Param", PARAM_STRING) = "115200,n,8,1,p";
        IQorController* pi =
            Stage(1, [&](IQorObject* o) { *Param<std::uint32_t>(o, "Calibr", PARAM_UINT32) = 1; });
        const std::uint64_t start = clock.Milliseconds();
        double x = 0;
        EXPECT_EQ(ReadX(pi, &x), c.result);
        EXPECT_EQ(ui::PromptService::log().size(), c.boxes);
        const auto lines = Lines();
        EXPECT_TRUE(Has(lines, {"0AZ", "1GI8"}));
        if (c.result == kFail) {
            // The wait is measured on the test clock: giving up must take at least 60000 ms, so a
            // slow calibration is not cut short.
            EXPECT_GE(clock.Milliseconds() - start, 60000u);
        }
    }
}

} // namespace
} // namespace qor::test
