// The cooler and shutter suites against the TE board model of tests/sim: whole runs of "Cooler 1
// Test" and "Cooler 2 Test" (their steps, trips, hysteresis, heater delays, parking), the 4-stage
// window, the LN constants by board revision, searches and waits that never see their condition,
// silent devices; "Shutter Test" with and without the shutter supply rows.
#include <gtest/gtest.h>

#include <qor/os/clock.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>

#include <qor/os/text.h>

#include "te_board_sim.h"
#include "zqhw/diag/te_suites.h"

using namespace zqhw::te;

namespace {

// Connects a suite to one board model: bus calls go to the simulator, variables come from a map,
// and texts are recorded. Status and completion share one vector in sending order, so the
// completion of a finished run is its last entry and the entry before it is the last thing the run
// reported.
class SimHost : public TEBoardHost {
public:
    // The defaults let an untuned model pass a whole run. A test overwrites single entries before
    // the run starts; the model is held by reference and must outlive the host.
    explicit SimHost(qor::sim::TEBoardSim& sim) : sim(sim) {
        variables[Variable::kR5] = Real(2.2f);
        variables[Variable::kR6] = Real(2.2f);
        variables[Variable::kBoardRevision] = Long(3);
        variables[Variable::kSkipShutterSupplyTests] = Bool(true);
    }
    static CComVariant Real(float v) {
        CComVariant x;
        x.vt = VT_R4;
        x.fltVal = v;
        return x;
    }
    static CComVariant Long(long v) {
        CComVariant x;
        x.vt = VT_I4;
        x.lVal = v;
        return x;
    }
    // VARIANT_TRUE is -1, not 1, so the bool has to be mapped and cannot simply be stored.
    static CComVariant Bool(bool v) {
        CComVariant x;
        x.vt = VT_BOOL;
        x.boolVal = v ? VARIANT_TRUE : VARIANT_FALSE;
        return x;
    }
    // A false from the model becomes E_FAIL, which is how a dead device reaches the engine as a
    // failed transfer.
    HRESULT BusWrite(uint8_t address, const uint8_t* data, uint8_t length) override {
        return sim.Write(address, data, length) ? S_OK : E_FAIL;
    }
    HRESULT BusRead(uint8_t address, uint8_t* buffer, uint8_t length) override {
        return sim.Read(address, buffer, length) ? S_OK : E_FAIL;
    }
    // Accepting every board keeps these runs from ending early; the refusal is covered by the
    // engine tests.
    bool PrepareEventInfo(long, long) override { return true; }
    HRESULT SendStatus(const std::string& text, long token) override {
        lines.emplace_back(text, token);
        return S_OK;
    }
    HRESULT SendCompletion(const std::string& text, long token) override {
        lines.emplace_back(text, token);
        return S_OK;
    }
    // A key that was not set is inserted as a default-constructed variant, so a forgotten variable
    // shows up as a value without a type and not as a lookup error.
    CComVariant ReadVariable(Variable v) override { return variables[v]; }

    qor::sim::TEBoardSim& sim;
    std::map<Variable, CComVariant> variables;
    std::vector<std::pair<std::string, long>> lines;
};

// Runs whole suites on simulated time. Tests that loop over several cases build a fresh model and
// host for each one, so that settings and register history cannot leak between cases, and use just
// the clock of this fixture.
class Coolers : public ::testing::Test {
protected:
    // The suite is owned by the parameter and does not outlive the call, so whatever a test checks
    // afterwards has to be found in the host or the model. The result is 1 for a pass and 0 for a
    // failure.
    long Run(std::unique_ptr<CZQTEBoardSuite> suite, long test) {
        suite->Bind(5, test, &host);
        return suite->Run();
    }
    // A step announces itself as a tab and its name in angle brackets. Skipping two characters and
    // shortening the length by three strips the frame: the 8 characters of the start line for
    // Basic give the 5 of its name.
    std::vector<std::string> Steps() const {
        std::vector<std::string> steps;
        for (const auto& l : host.lines)
            if (l.first.rfind("\t<", 0) == 0) steps.push_back(l.first.substr(2, l.first.size() - 3));
        return steps;
    }
    // The lines of one step (after its start line, up to the next start or the completion).
    std::vector<std::string> StepLines(const std::string& step) const {
        std::vector<std::string> out;
        // Set while the scan is between the wanted start line and the next one. If a name started
        // twice, the lines of both passes would be joined.
        bool in = false;
        for (const auto& l : host.lines) {
            if (l.first.rfind("\t<", 0) == 0) {
                in = l.first == "\t<" + step + ">";
                continue;
            }
            // The completion has no start line before it, so without this filter it would count as
            // a line of the last step.
            if (in && l.first.rfind("Passed", 0) != 0 && l.first.rfind("Failed", 0) != 0)
                out.push_back(l.first);
        }
        return out;
    }
    // The value of "token={...RO:x...}" or "{ReadVal:x}" / "{SET_VAL:x}" of a line.
    static double ValueOf(const std::string& line, const char* key = "RO:") {
        // The first match wins and stod stops at the semicolon or brace after the number, so
        // RO:-2.800;LO:-11.000 gives -2.8. A missing key gives NaN, which no EXPECT_NEAR accepts,
        // so a changed line format fails the test.
        const size_t p = line.find(key);
        return p == std::string::npos ? NAN : std::stod(line.substr(p + std::strlen(key)));
    }
    // Valid after a run has sent its completion; on an empty list back() would be undefined.
    const std::pair<std::string, long>& Completion() const { return host.lines.back(); }

    // The order of these members matters. The scoped clock refers to the manual one, and the host
    // refers to the model, so each must be built after and destroyed before what it uses.
    qor::os::ManualClock clock;
    qor::os::ScopedClock scoped{clock};
    qor::sim::TEBoardSim sim;
    SimHost host{sim};
};

// The ten steps that both coolers run in this order directly after Basic. Cooler 1 continues with
// its 4-stage steps, cooler 2 goes straight on to the imager steps.
const std::vector<std::string> kTwoStage = {"Peltier:2 Stage:TE/ID/LOAD/Relay",
                                            "Peltier:2 Stage:Too-Cold Fault",
                                            "Peltier:2 Stage:Nominal Temperature",
                                            "Peltier:2 Stage:TE Voltages/Drops",
                                            "Peltier:2 Stage:Fault Detection:Too Cold",
                                            "Peltier:2 Stage:Fault Detection:From Too Cold to OK",
                                            "Peltier:2 Stage:Fault Detection:From OK to Too Cold",
                                            "Peltier:2 Stage:Fault Detection:From OK to Too Hot",
                                            "Peltier:2 Stage:Fault Detection:From Too Hot to OK",
                                            "Peltier:2 Stage:Fault Detection:Over-Current Shutdown"};

TEST_F(Coolers, Cooler1RunsItsThirtyTwoStepsAndParksTheBoard) {
    EXPECT_EQ(Run(MakeCooler1Suite(), 2), 1) << host.lines.back().first;
    // The list adds up to 1 for Basic, 10 shared steps and 21 of cooler 1's own. Comparing whole
    // vectors pins the order as well as the names.
    std::vector<std::string> expected = {"Basic"};
    expected.insert(expected.end(), kTwoStage.begin(), kTwoStage.end());
    for (const char* s : {"Peltier:4 Stage:TE/ID/LOAD/Relay",
                          "Peltier:4 Stage:Power-Up At Nominal Temperature",
                          "Peltier:4 Stage:Check TE Voltages/Drops",
                          "Peltier:4 Stage:Fault Detection:From OK to Too Hot",
                          "Peltier:4 Stage:Fault Detection:From Too Hot to OK",
                          "Peltier:4 Stage:Fault Detection:Over-Current Shutdown",
                          "Imager:Temperature Fault:Heater Off Voltage",
                          "Imager:Temperature Fault:Heater Resistor Full On",
                          "Imager:2 Stage:Thresholds:Cold Fault",
                          "Imager:2 Stage:Thresholds:Cold Fault to OK",
                          "Imager:2 Stage:Thresholds:OK to Cold Fault",
                          "Imager:2 Stage:Thresholds:OK to Hot Fault",
                          "Imager:2 Stage:Thresholds:Hot Fault to OK",
                          "Imager:4 Stage:Thresholds:Cold Fault",
                          "Imager:4 Stage:Thresholds:Cold Fault to OK",
                          "Imager:4 Stage:Thresholds:OK to Cold Fault",
                          "LN:Thresholds:Cold Fault",
                          "LN:Thresholds:Cold Fault to OK",
                          "LN:Thresholds:OK to Cold Fault",
                          "Imager:Temperature Loop Delay:Resistor Full On to Off",
                          "Imager:Temperature Loop Delay:Resistor Full Off to On"})
        expected.push_back(s);
    EXPECT_EQ(Steps(), expected);
    EXPECT_EQ(expected.size(), 32u);
    // The duration is compared with the absolute reading of the clock. This holds because the run
    // is the first thing to use the clock and the text carries whole seconds, cut off by the
    // division.
    EXPECT_EQ(Completion(),
              (std::pair<std::string, long>(
                  "Passed \t DURATION={TIME(Sec):" + std::to_string(clock.Milliseconds() / 1000) + "}", 1)));

    // Read-back: the first row forced at 25 C and read back within 20-30.
    const auto basic = StepLines("Basic");
    // Asserted before indexing, since a short list would make the accesses below undefined.
    ASSERT_EQ(basic.size(), 6u);
    // Just the prefix is compared, because the measured value follows it; the limits that the row
    // applied decide whether that value was good.
    EXPECT_EQ(basic[0].substr(0, 14), " Imager@25.0: ");
    EXPECT_EQ(basic[0].substr(basic[0].find('\t')).substr(0, 28), "\tImager={Target Temp:25.0;RO");
    EXPECT_EQ(basic[5].substr(0, 16), " HeatSink@60.0: ");
    EXPECT_NEAR(ValueOf(basic[5]), 60, 0.2);

    // The comparator trips of the model (cold release -3, trip -10; hot 50, release 44).
    const auto coldToOk = StepLines("Peltier:2 Stage:Fault Detection:From Too Cold to OK");
    ASSERT_EQ(coldToOk.size(), 2u);
    // The search reports the temperature at which it saw the comparator release, which lies a
    // little past the threshold: the model releases at -3 and the report says -2.8.
    EXPECT_NEAR(ValueOf(coldToOk[0]), -2.8, 0.01);
    EXPECT_EQ(coldToOk[0].substr(coldToOk[0].find('\t')),
              "\tC1_2S_T_HS_COLD_To_OK (C)={RO:-2.800;LO:-11.000;HI:18.000}");
    const auto okToHot = StepLines("Peltier:2 Stage:Fault Detection:From OK to Too Hot");
    // The same overshoot in the other direction: a trip at 50 is reported as 50.2.
    EXPECT_NEAR(ValueOf(okToHot.back()), 50.2, 0.05);
    const auto hotToOk = StepLines("Peltier:2 Stage:Fault Detection:From Too Hot to OK");
    ASSERT_EQ(hotToOk.size(), 3u);
    // The second line is the hysteresis, the trip temperature of the previous step minus the
    // release temperature read in this one, here roughly 50.2 - 44. It ties the two steps
    // together: the release step depends on a value the trip step left behind, so they cannot be
    // swapped.
    EXPECT_NEAR(ValueOf(hotToOk[1]), ValueOf(okToHot.back()) - ValueOf(hotToOk[0], "ReadVal:"), 0.001);

    // The 4-stage window for R5 = R6 = 2.2 ohm, and the model's 8.4396 V inside it.
    const auto nominal4 = StepLines("Peltier:4 Stage:Power-Up At Nominal Temperature");
    ASSERT_EQ(nominal4.size(), 6u);
    EXPECT_EQ(nominal4[0], " R5 (Ohm) Read 2.200   \tR5 (Ohm)={ReadVal:2.200}");
    // Each line carries its value twice, as decimal text for the operator before the tab and as a
    // token after it. 65306 and 0xff1a are the same number.
    EXPECT_EQ(nominal4[3], "COOLER1 IO Exp: 65306  \tCOOLER1 IO Exp={SET_VAL:0xff1a}");
    EXPECT_EQ(
        nominal4[4],
        " vpelt_te_Cooler1_4Stage (V) 8.439  \tvpelt_te_Cooler1_4Stage (V)={RO:8.439;LO:7.640;HI:9.340}");
    // The trip temperature is reported, not the value forced 6 degrees below it afterwards.
    const auto hot4 = StepLines("Peltier:4 Stage:Fault Detection:From Too Hot to OK");
    ASSERT_GE(hot4.size(), 3u);
    EXPECT_NEAR(ValueOf(hot4[1], "SET_VAL:"), 54.0, 0.2);

    // Heater delays of the model: 8 s on, 25 s off (whole seconds, so one more is possible).
    const auto fullOn = StepLines("Imager:Temperature Fault:Heater Resistor Full On");
    ASSERT_GE(fullOn.size(), 4u);
    // The delay is the second line from the end because the heater voltage check follows it.
    const double onDelay = ValueOf(fullOn[fullOn.size() - 2]);
    EXPECT_TRUE(onDelay == 8 || onDelay == 9) << onDelay;
    const auto offDelay = StepLines("Imager:Temperature Loop Delay:Resistor Full On to Off");
    const double off = ValueOf(offDelay.back());
    EXPECT_TRUE(off == 25 || off == 26) << off;
    // The on-delay comes up again in the last step and must equal the earlier figure exactly, so
    // the expected text is built from the measured value and not from a constant. Both 8 and 9 fit
    // the window of 3.5 to 14.
    EXPECT_EQ(StepLines("Imager:Temperature Loop Delay:Resistor Full Off to On").back(),
              " c1_heater_on_delay (Sec) " + qor::os::Format("%.3f", onDelay) +
                  "  \tc1_heater_on_delay (Sec)={RO:" + qor::os::Format("%.3f", onDelay) +
                  ";LO:3.500;HI:14.000}");
    // LN (revision 3): forced at -177.
    EXPECT_EQ(
        StepLines("LN:Thresholds:Cold Fault")[1],
        "Force DAC Imager Temperature (C): -177.000  \tForce DAC Imager Temperature (C)={SET_VAL:-177.000}");

    // Parked: output register and register 4 at 0, expander released, DACs at -273 / -250.
    EXPECT_EQ(sim.Register(2), 0);
    EXPECT_EQ(sim.Register(4), 0);
    // Index 1 skips the first recorded write to register 4. The value held for a cooler 1 run is
    // 18, for cooler 2 it is 20; the final 0 checked above would not reveal a mix-up.
    EXPECT_EQ(sim.Register4History()[1], 18);
    EXPECT_EQ(sim.ExpanderWord(0), 0xFFFF);
    // The parking checks are one-sided because a DAC code is a whole number, so the model lands
    // near the requested temperature and not exactly on it.
    EXPECT_LT(sim.Imager(0), -272);
    EXPECT_LT(sim.HeatSink(0), -249);
    EXPECT_LT(sim.SetPoint(), -272);
}

// The total is Basic, the ten shared steps, two heater steps, five imager thresholds, three LN
// thresholds and two loop delays, which is 1 + 10 + 2 + 5 + 3 + 2 = 23.
TEST_F(Coolers, Cooler2RunsItsTwentyThreeSteps) {
    EXPECT_EQ(Run(MakeCooler2Suite(), 3), 1) << host.lines.back().first;
    const auto steps = Steps();
    // This must stay an assertion: std::equal below is given no end for the second range and would
    // read past a list that is too short.
    ASSERT_EQ(steps.size(), 23u);
    EXPECT_EQ(steps[0], "Basic");
    EXPECT_TRUE(std::equal(kTwoStage.begin(), kTwoStage.end(), steps.begin() + 1));
    EXPECT_EQ(steps[11], "Imager:Temperature Fault:Heater Off Voltage");
    EXPECT_EQ(steps[17], "Imager:2 Stage:Thresholds:Hot Fault to OK");
    EXPECT_EQ(steps[18], "LN:Thresholds:Cold Fault");
    EXPECT_EQ(steps[22], "Imager:Temperature Loop Delay:Resistor Full Off to On");
    // Cooler 2 has no 4-stage part, so a step taken over from cooler 1 by mistake shows up here.
    EXPECT_EQ(std::count_if(steps.begin(), steps.end(),
                            [](const std::string& s) { return s.find("4 Stage") != s.npos; }),
              0);
    // Cooler 2's own texts and resources.
    EXPECT_EQ(StepLines("Peltier:2 Stage:TE/ID/LOAD/Relay")[0],
              "FPGA OUTPUT Port 1: 3  \tFPGA OUTPUT Port 1={SET_VAL:0x3}");
    // The check looks at the masked bits alone: 0xf8 & 0x3 is 0, as expected, whatever the upper
    // bits hold. In the loop step further down 0xfe & 0x3 gives the expected 2.
    EXPECT_EQ(StepLines("Peltier:2 Stage:TE/ID/LOAD/Relay")[1],
              " COOLER2 IO Exp Read 0xf8 Mask 0x3 Expecting 0x0  \tCOOLER2 IO "
              "Exp={ReadVal:0xf8;Mask:0x3;ExpVal:0x0}");
    const auto heaterOff = StepLines("Imager:Temperature Fault:Heater Off Voltage");
    EXPECT_EQ(heaterOff[0], "FPGA OUTPUT Port 2: 13  \tFPGA OUTPUT Port 2={SET_VAL:0xd}");
    EXPECT_EQ(heaterOff[1], "COOLER2 IO Exp: 65529  \tCOOLER2 IO Exp={SET_VAL:0xfff9}");
    const auto loop = StepLines("Imager:Temperature Loop Delay:Resistor Full Off to On");
    ASSERT_EQ(loop.size(), 3u);
    EXPECT_EQ(loop[1], "FPGA OUTPUT Port 1: 4  \tFPGA OUTPUT Port 1={SET_VAL:0x4}");
    EXPECT_EQ(loop[2], " COOLER2 IO Exp Read 0xfe Mask 0x3 Expecting 0x2  \tCOOLER2 IO "
                       "Exp={ReadVal:0xfe;Mask:0x3;ExpVal:0x2}");
    // Both expanders released, cooler 2's port and register 4 at 0, register 4 was 20 for the run.
    EXPECT_EQ(sim.ExpanderWord(0), 0xFFFF);
    EXPECT_EQ(sim.ExpanderWord(1), 0xFFFF);
    EXPECT_EQ(sim.Register(3), 0);
    EXPECT_EQ(sim.Register(4), 0);
    EXPECT_EQ(sim.Register4History()[1], 20);
    EXPECT_LT(sim.Imager(1), -272);
    EXPECT_LT(sim.HeatSink(1), -249);
}

// The window keeps a width of 1.7 V while its centre falls as the resistance rises: about 23.80 V
// at 0 ohm and 8.49 V at 4.4 ohm in total.
TEST(FourStage, NominalWindowFromTheSeriesResistors) {
    // The refused rows cover different reasons. -0.5 and 1.0 have a positive sum, so each resistor
    // has to be checked by itself, and NaN fails every ordered comparison, so a plain test for
    // less than zero would let it through. Zero is still accepted.
    struct Case {
        float r5, r6;
        bool ok;
        float low, high;
    } cases[] = {{2.2f, 2.2f, true, 7.6396f, 9.3396f},
                 {0, 0, true, 22.953f, 24.653f},
                 {-1.2125f, -1.2125f, false, 0, 0}, // R5 + R6 = -2.425: no divisor
                 {-0.5f, 1.0f, false, 0, 0},
                 {NAN, 2.2f, false, 0, 0}};
    for (const auto& c : cases) {
        float low = 0, high = 0;
        EXPECT_EQ(FourStageNominalWindow(c.r5, c.r6, low, high), c.ok) << c.r5 << " " << c.r6;
        // Limits are compared for accepted inputs alone; what a refused call leaves in the two
        // outputs is not pinned here.
        if (c.ok) {
            EXPECT_NEAR(low, c.low, 0.0005) << c.r5;
            EXPECT_NEAR(high, c.high, 0.0005) << c.r5;
        }
    }
}

// Uses the pair whose sum leaves the window formula without a divisor, this time in a whole run.
// The step has to stop on the values it read and must not go on to compute limits.
TEST_F(Coolers, NegativeResistancesAreRefusedBeforeMeasuring) {
    host.variables[TEBoardHost::Variable::kR5] = SimHost::Real(-1.2125f);
    host.variables[TEBoardHost::Variable::kR6] = SimHost::Real(-1.2125f);
    EXPECT_EQ(Run(MakeCooler1Suite(), 2), 0);
    EXPECT_EQ(Steps().back(), "Peltier:4 Stage:Power-Up At Nominal Temperature");
    const auto lines = StepLines("Peltier:4 Stage:Power-Up At Nominal Temperature");
    // A good run has the expander line at index 3 of this step. Ending at three lines shows that
    // the refusal came before the expander was set.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[2], " R5 (Ohm) and R6 (Ohm) must be numbers of 0 or more");
    EXPECT_EQ(Completion().second, 0);
    // The refusal still goes through parking, which puts register 4 back to 0.
    EXPECT_EQ(sim.Register(4), 0);
}

TEST_F(Coolers, BoardRevisionSelectsTheLnConstants) {
    // The two windows do not accept each other's release point: -152 lies outside -168 to -156.5,
    // and -162 lies outside -158 to -147. Constants picked for the wrong revision therefore fail
    // the run.
    struct Case {
        long revision;
        const char* forced;
        const char* window;
    } cases[] = {{2, "-166.000", "LO:-158.000;HI:-147.000}"}, {3, "-177.000", "LO:-168.000;HI:-156.500}"}};
    for (const auto& c : cases) {
        qor::sim::TEBoardSim board;
        // The model's LN comparator where each revision's window expects it.
        board.Tune().imColdTrip[2] = c.revision < 3 ? -155.0f : -165.0f;
        // The release must be warmer than the trip and inside the revision's window. For revision
        // 2 that is -152 within -158 to -147, for revision 3 it is -162 within -168 to -156.5.
        board.Tune().imColdRelease[2] = c.revision < 3 ? -152.0f : -162.0f;
        SimHost h(board);
        h.variables[TEBoardHost::Variable::kBoardRevision] = SimHost::Long(c.revision);
        auto suite = MakeCooler2Suite();
        suite->Bind(5, 3, &h);
        EXPECT_EQ(suite->Run(), 1) << c.revision << h.lines.back().first;
        // Both flags gather over the whole run, so the test does not depend on where in the LN
        // steps the lines appear.
        bool forced = false, window = false;
        for (const auto& l : h.lines) {
            forced |= l.first == std::string("Force DAC Imager Temperature (C): ") + c.forced +
                                     "  \tForce DAC Imager Temperature (C)={SET_VAL:" + c.forced + "}";
            window |= l.first.find("Cool2_LN_T_IM_Cold_To_OK (C)={") != std::string::npos &&
                      l.first.find(c.window) != std::string::npos;
        }
        EXPECT_TRUE(forced) << c.revision;
        EXPECT_TRUE(window) << c.revision;
    }
}

TEST_F(Coolers, AHeaterThatNeverTurnsOnFailsAfter120Seconds) {
    // 1000000 ms is 1000 s of simulated time, far beyond the 120 s the step is willing to wait, so
    // the wait has to end by its own limit.
    sim.Tune().heaterOnDelayMs = 1000000;
    EXPECT_EQ(Run(MakeCooler1Suite(), 2), 0);
    EXPECT_EQ(Steps().back(), "Imager:Temperature Fault:Heater Resistor Full On");
    const auto lines = StepLines("Imager:Temperature Fault:Heater Resistor Full On");
    ASSERT_EQ(lines.size(), 5u);
    // The delay stands exactly at its upper limit, and limits are inclusive, so this line alone
    // does not fail the step. The verdict comes from the next line, where 24 V is measured against
    // a maximum of 1.5 V.
    EXPECT_EQ(lines[3],
              " c1_heater_on_delay (Sec) 120.000  \tc1_heater_on_delay (Sec)={RO:120.000;HI:120.000}");
    EXPECT_EQ(lines[4].substr(lines[4].find('\t')), "\tHEATER_VOLTAGE_HEATER1_RO (V)={RO:24.000;HI:1.500}");
    // Calling rfind with position 0 matches at the start of the text or not at all, so this is a
    // prefix test.
    EXPECT_EQ(Completion().first.rfind("Failed", 0), 0u);
    EXPECT_EQ(Completion().second, 0);
}

TEST_F(Coolers, SearchesThatNeverSeeTheirConditionEndFailed) {
    // Each row disables one comparator edge by moving its threshold out of the search's reach. The
    // search must then stop by itself and report the value it stopped at, which its limits reject:
    // 66 against a maximum of 61, for example, or 0.5 against a minimum of 22.5.
    struct Case {
        const char* what;
        std::function<void(qor::sim::TEBoardSim::Tuning&)> tune;
        const char* step;
        const char* window; // the failing check's limits
        double value;       // its value (within one search step)
    } cases[] = {
        // Rising heat-sink search: a comparator that never trips ends at the search end.
        {"hot comparator stuck", [](auto& t) { t.hsHotTrip2Stage = 999; },
         "Peltier:2 Stage:Fault Detection:From OK to Too Hot", "LO:39.000;HI:61.000}", 66.0},
        // Falling imager search (no end of its own): stops once the hysteresis reached 9.5.
        {"imager hot fault never clears", [](auto& t) { t.imHotRelease = -200; },
         "Imager:2 Stage:Thresholds:Hot Fault to OK", "LO:2.000;HI:9.500}", 9.5},
        {"imager cold fault never comes", [](auto& t) { t.imColdTrip[0] = -200; },
         "Imager:2 Stage:Thresholds:Cold Fault", "LO:22.500}", 0.5},
    };
    for (const auto& c : cases) {
        qor::sim::TEBoardSim board;
        // Tuning comes before the run, so the altered threshold is in force from the first step.
        c.tune(board.Tune());
        SimHost h(board);
        auto suite = MakeCooler1Suite();
        suite->Bind(5, 2, &h);
        EXPECT_EQ(suite->Run(), 0) << c.what;
        // The second line from the end is read below, so the list must hold at least a start line,
        // a check and the completion.
        ASSERT_GE(h.lines.size(), 3u);
        EXPECT_EQ(h.lines.back().second, 0) << c.what;
        std::string last;
        for (const auto& l : h.lines)
            if (l.first.rfind("\t<", 0) == 0) last = l.first;
        EXPECT_EQ(last, std::string("\t<") + c.step + ">") << c.what;
        // The completion is the last line, so the one before it is the check that ended the run.
        // This relies on parking adding no line of its own.
        const std::string failing = h.lines[h.lines.size() - 2].first;
        EXPECT_NE(failing.find(c.window), std::string::npos) << c.what << ": " << failing;
        EXPECT_NEAR(ValueOf(failing), c.value, 0.25) << c.what;
        // A search that gives up leaves the DACs at its end value, so it matters that the failed
        // run is parked as well.
        EXPECT_EQ(board.Register(4), 0) << c.what;
    }
}

TEST_F(Coolers, ASilentOrGarbledExpanderFailsItsCheck) {
    // The silent case is the subtle one: a failed read shows 0x0, and 0x0 & 0x3 equals the
    // expected 0x0. The step must therefore fail because of the transfer and not because of the
    // value.
    struct Case {
        bool silent;
        long expectedRead;
    } cases[] = {{true, 0}, {false, -1}};
    for (const auto& c : cases) {
        qor::sim::TEBoardSim board;
        if (c.silent)
            board.SetSilent(0x23, true);
        else
            board.SetGarbage(0x23, true);
        SimHost h(board);
        auto suite = MakeCooler2Suite();
        suite->Bind(5, 3, &h);
        EXPECT_EQ(suite->Run(), 0);
        // Basic passes (no expander), the relay step's expander check fails.
        ASSERT_GE(h.lines.size(), 4u);
        // A reference into the host's list, valid because nothing is added after the run.
        const std::string& check = h.lines[h.lines.size() - 2].first;
        EXPECT_EQ(check.rfind(" COOLER2 IO Exp Read 0x", 0), 0u) << check;
        // The exact text is known for the silent device alone; for garbage the prefix above has to
        // do, since the value read is not fixed.
        if (c.silent) {
            EXPECT_EQ(check, " COOLER2 IO Exp Read 0x0 Mask 0x3 Expecting 0x0  \tCOOLER2 IO "
                             "Exp={ReadVal:0x0;Mask:0x3;ExpVal:0x0}");
        }
        EXPECT_EQ(h.lines.back().first.rfind("Failed", 0), 0u);
    }
}

// The start line and one failing check are all this step sends, so the write searched for at the
// end shows that leaving early does not skip the expander.
TEST_F(Coolers, Cooler2TooColdStepReleasesItsExpanderEvenWhenItsFirstCheckFails) {
    sim.SetVolts(0, 0x6BFF, 1.0); // the TE output stays on although the heat sink is too cold
    EXPECT_EQ(Run(MakeCooler2Suite(), 3), 0);
    EXPECT_EQ(Steps().back(), "Peltier:2 Stage:Too-Cold Fault");
    const auto lines = StepLines("Peltier:2 Stage:Too-Cold Fault");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1], " TE_COOL_COOLER2_RO (V) 1.000  \tCOOLER2 TE Output Voltage (V)={RO:1.000;HI:0.300}");
    // Parking writes the expander too, so its final word would not tell what the step did; the log
    // of transfers does. The local copy also gives begin and end the same sequence.
    const auto transfers = sim.Transfers();
    EXPECT_TRUE(std::any_of(transfers.begin(), transfers.end(), [](const auto& t) {
        return t.write && t.branch == 6 && t.address == 0x23 && t.bytes == std::vector<uint8_t>{0xFF, 0xFE};
    }));
}

TEST_F(Coolers, ABasicRowOutsideItsLimitsStopsTheSuiteAfterItsReport) {
    // The first row, at 25 C, still passes with this sensor. The second asks for -100 C with 5
    // degrees either way, reads 25 and ends the run, which is why Basic has two lines.
    sim.SetVolts(0, 0x8BFF, 25.0); // cooler 2's imager sensor stuck at 25 C
    EXPECT_EQ(Run(MakeCooler2Suite(), 3), 0);
    EXPECT_EQ(Steps(), std::vector<std::string>{"Basic"});
    const auto lines = StepLines("Basic");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1],
              " Imager@-100.0: 25.000  \tImager={Target Temp:-100.0;RO:25.000;LO:-105.000;HI:-95.000}");
    EXPECT_EQ(Completion().second, 0);
    EXPECT_LT(sim.HeatSink(1), -249); // parked all the same
}

TEST_F(Coolers, ShutterSuiteWithAndWithoutTheSupplyRows) {
    // The count covers lines with an RO token. The signal bit line carries ReadVal and is left
    // out, so the short run has two rows in each of its first two steps, and the supply rows add
    // six.
    struct Case {
        bool skip;
        size_t rows; // measurement rows in the run
    } cases[] = {{true, 4}, {false, 10}};
    for (const auto& c : cases) {
        qor::sim::TEBoardSim board;
        SimHost h(board);
        h.variables[TEBoardHost::Variable::kSkipShutterSupplyTests] = SimHost::Bool(c.skip);
        auto suite = MakeShutterSuite();
        suite->Bind(5, 5, &h);
        EXPECT_EQ(suite->Run(), 1) << h.lines.back().first;
        EXPECT_EQ(std::count_if(h.lines.begin(), h.lines.end(),
                                [](const auto& l) { return l.first.find("={RO:") != std::string::npos; }),
                  static_cast<long>(c.rows));
        std::vector<std::string> texts;
        for (const auto& l : h.lines)
            texts.push_back(l.first);
        // The short run is compared line by line. Its duration is taken from the absolute clock
        // reading, which works because this case runs first; after another run the clock would
        // already be ahead.
        if (c.skip) {
            const std::vector<std::string> expected = {
                "\t<Single Shutter:No Voltage>",
                " V_SHUTTER_PEAK_RO 0.201  \tV_SHUTTER_PEAK_RO={RO:0.201;LO:-0.500;HI:1.000}",
                " V_SHUTTER_RO 0.101  \tV_SHUTTER_RO={RO:0.101;LO:-0.500;HI:0.700}",
                " Shutter Signal Bit Read 0x80 Mask 0x80 Expecting 0x80  \tShutter Signal "
                "Bit={ReadVal:0x80;Mask:0x80;ExpVal:0x80}",
                "\t<Single Shutter:Voltage On>",
                "FPGA OUTPUT Port 1: 128  \tFPGA OUTPUT Port 1={SET_VAL:0x80}",
                " V_SHUTTER_PEAK_RO 45.000  \tV_SHUTTER_PEAK_RO={RO:45.000;LO:34.500;HI:53.000}",
                " V_SHUTTER_RO 4.901  \tV_SHUTTER_RO={RO:4.901;LO:4.400;HI:5.400}",
                "\t<Multiple Shutter:Peak Voltage Reset Enabled>",
                "FPGA OUTPUT Port 2: 9  \tFPGA OUTPUT Port 2={SET_VAL:0x9}",
                "FPGA OUTPUT Port 0: 16  \tFPGA OUTPUT Port 0={SET_VAL:0x10}",
                "FPGA_SHUTTER_CFG: 128  \tFPGA_SHUTTER_CFG={SET_VAL:0x80}",
                "FPGA OUTPUT Port 1: 192  \tFPGA OUTPUT Port 1={SET_VAL:0xc0}",
                "Passed \t DURATION={TIME(Sec):" + std::to_string(clock.Milliseconds() / 1000) + "}"};
            EXPECT_EQ(texts, expected);
        } else {
            EXPECT_NE(std::find(texts.begin(), texts.end(),
                                " SHUT_CHRG_RO 48.000  \tSHUT_CHRG_RO={RO:48.000;LO:42.000;HI:52.500}"),
                      texts.end());
        }
        // Every register in this list has to be 0 after the run, with the supply rows as well as
        // without them.
        for (int reg : {2, 3, 4, 19})
            EXPECT_EQ(board.Register(reg), 0) << reg;
        EXPECT_EQ(board.ExpanderWord(0), 0xFFFF);
    }
}

TEST_F(Coolers, AFailingShutterRowSendsNoSignalBitLine) {
    // 2.0 V lies above the 1.0 V maximum of the first row, so the step ends there.
    sim.SetVolts(1, 0x6F, 2.0); // the peak detector holds a charge with no shutter voltage
    EXPECT_EQ(Run(MakeShutterSuite(), 5), 0);
    // The three lines are the start line, the failing row and the completion. Neither the second
    // voltage row nor the signal bit was sent.
    ASSERT_EQ(host.lines.size(), 3u);
    EXPECT_EQ(host.lines[0].first, "\t<Single Shutter:No Voltage>");
    EXPECT_EQ(host.lines[1].first,
              " V_SHUTTER_PEAK_RO 2.001  \tV_SHUTTER_PEAK_RO={RO:2.001;LO:-0.500;HI:1.000}");
    EXPECT_EQ(host.lines[2].second, 0);
    EXPECT_EQ(sim.Register(4), 0);
}

} // namespace
