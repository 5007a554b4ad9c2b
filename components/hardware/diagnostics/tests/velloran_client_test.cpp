// The Velloran test set's pre-amp/20 kHz fixture through zqhw_diag_client, both ways: with no board
// on it the fixture offers its own diagnostics (board 2), and a healthy fixture passes all seven,
// run one after the other, every limit row inside its limits; each fault of the client's table
// fails the one test that should catch it, with its row, and only that test.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "diag_client_support.h"

namespace {

using diagclient::BoardCase;
using diagclient::CheckBoard;
using diagclient::Clients;
using diagclient::kHealthyBoard;
using diagclient::kStuckRamBit;
using diagclient::kStuckWrapLine;
using diagclient::Transcript;

const long kVelloranTests[] = {2, 3, 6, 11, 22, 24, 25};

std::vector<std::string> VelloranArgs(const std::string& fault = {}, const std::string& verdict = "pass") {
    std::vector<std::string> args{"--fixture", "velloran", "--verdict", verdict};
    for (long t : kVelloranTests)
        args.insert(args.end(), {"--start", "2," + std::to_string(t)});
    if (!fault.empty()) args.insert(args.end(), {"--fault", fault});
    return args;
}

TEST(VelloranFixtureClient, AHealthyFixturePassesItsOwnDiagnosticsWithEveryRowInsideItsLimits) {
    // Limit rows: none for the memories (2), the wrap (3) and the operator's square waves (22, 24,
    // 25); fifteen of the supplies and currents (6), 72 of the eight DACs (11).
    const size_t limitRows[] = {0, 0, 15, 72, 0, 0, 0};
    const auto results = Clients({VelloranArgs(), VelloranArgs({}, "fail")});
    const Transcript& r = results[0];
    ASSERT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.Starting("BOARD\t"),
              std::vector<std::string>{"BOARD\t2\tVelloran PreAmp 20KHz Fixture Diagnostics"});
    const auto runs = diagclient::Split(r);
    ASSERT_EQ(runs.size(), std::size(kVelloranTests));
    for (size_t i = 0; i < runs.size(); ++i) {
        const auto& run = runs[i];
        SCOPED_TRACE("test " + std::to_string(kVelloranTests[i]));
        EXPECT_EQ(run.test, kVelloranTests[i]);
        EXPECT_EQ(run.token, 1);
        for (const auto& s : run.status) {
            EXPECT_EQ(s.find("FAIL"), std::string::npos) << s;
            EXPECT_EQ(s.find("ERROR"), std::string::npos) << s;
        }
        EXPECT_EQ(diagclient::PassedLimitRows(run.status), limitRows[i]);
    }
    // The operator who sees no square wave fails exactly the three tests that ask.
    const auto judged = diagclient::Split(results[1]);
    ASSERT_EQ(judged.size(), std::size(kVelloranTests));
    for (const auto& run : judged)
        EXPECT_EQ(run.token, run.test == 22 || run.test == 24 || run.test == 25 ? 0 : 1) << run.test;
}

TEST(VelloranFixtureClient, EachFaultFailsOnlyTheTestThatShouldCatchIt) {
    const struct {
        const char* fault;
        long test;
        const char* row; // the first failing row
        const char* limits;
    } cases[] = {
        {"stuck-ram-bit", 2,
         "ERROR! SRAM@0x4100, Set to 0x00, Read 0x01  \tSRAM_READ={ADDRESS:0x4100;ReadVal:0x1;ExpVal:0x0}",
         nullptr},
        {"stuck-wrap-line", 3,
         "!! Wrap Error !! Result Index 8 Expected Address 0xffb0, Actual Address 0xffa8 \t", nullptr},
        {"drooping-24v-supply", 6,
         "Fixture Voltage Current Tests \tCounts Convert to a Voltage of 22.99909   +++ FAILED",
         "Fixture Voltage Current Tests \tExpected Voltage: 24.35000   Lower Limit: 24.00000  Upper Limit: "
         "24.70000"},
        {"short-aux-dac", 11, "Fixture DAC Tests \tMaximum Voltage 2.24853   +++ FAILED",
         "Fixture DAC Tests \tExpected Maximum: 2.49900   Lower Limit: 2.43750  Upper Limit: 2.54900"},
    };
    std::vector<std::vector<std::string>> args;
    for (const auto& c : cases)
        args.push_back(VelloranArgs(c.fault));
    const auto results = Clients(args);
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.fault);
        ASSERT_EQ(results[i].exitCode, 0);
        const auto runs = diagclient::Split(results[i]);
        ASSERT_EQ(runs.size(), std::size(kVelloranTests));
        for (const auto& run : runs) {
            SCOPED_TRACE("test " + std::to_string(run.test));
            EXPECT_EQ(run.token, run.test == c.test ? 0 : 1);
            if (run.test != c.test) continue;
            size_t k = 0;
            while (k < run.status.size() && run.status[k].find("FAILED") == std::string::npos &&
                   run.status[k].find("ERROR") == std::string::npos &&
                   run.status[k].find("Wrap Error") == std::string::npos)
                ++k;
            ASSERT_LT(k, run.status.size());
            EXPECT_EQ(run.status[k], c.row);
            if (c.limits) {
                ASSERT_LT(k + 1, run.status.size());
                EXPECT_EQ(run.status[k + 1], c.limits);
            }
        }
    }
}

// The USB Velloran CCD board on its own (board 3, "USB Velloran Test"): its memory (2), FPGA wrap
// (3, which erases the board's EEPROM and loads its program again), EEPROM (4) and LED (5, the
// operator's) tests pass one after the other, each bringing the diagnostic loader back after the
// test before reloaded the program; each fault fails its own test only.
TEST(VelloranFixtureClient, AUsbCcdBoardPassesItsTestsAndEachFaultFailsOnlyItsOwn) {
    CheckBoard(
        {"--fixture", "velloran", "--board", "ccd"}, 3, "BOARD\t3\tVelloran USB CCD Board", {2, 3, 4, 5},
        {0, 0, 0, 0},
        {
            kHealthyBoard,
            kStuckRamBit,
            kStuckWrapLine,
            {"stuck-eeprom-bit", "1", {4}, "ERROR! EEPROM 1 @0x1234, Set to 0xFF, Read 0xFE ", nullptr},
            {"", "1", {5}, "BICOLOR LED4 \tFailed", nullptr, "fail"},
        });
}

// What the detection finds wrong it lists as a warning board without tests: both boards on the
// pre-amp/20 kHz fixture at once (board 4), a power-supply board on the compact fixture whose +24 V
// test channel is live while the supply is off (board 6). A test started on it is refused.
TEST(VelloranFixtureClient, TheDetectionWarnsOfABoardSetUpWrongAndOffersNoTest) {
    const struct {
        std::vector<std::string> args;
        const char* board;
    } cases[] = {
        {{"--fixture", "velloran", "--board", "both", "--start", "4,2"},
         "BOARD\t4\tWARNING!!! Both Boards Cannot be Connected To the Fixture At the Same Time\\n Please "
         "Remove "
         "on Board"},
        {{"--fixture", "compact", "--board", "ps", "--fault", "live-24v-when-off", "--start", "6,18"},
         "BOARD\t6\tPlease Attach Power Supply Board and Check Connections"},
        // The same board with its input switch in order is the supply board with its tests.
        {{"--fixture", "compact", "--board", "ps", "--start", "6,18"}, "BOARD\t7\tCOMPACT CCD PS Board"},
    };
    std::vector<std::vector<std::string>> args;
    for (const auto& c : cases)
        args.push_back(c.args);
    const auto results = Clients(args);
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].board);
        EXPECT_EQ(results[i].exitCode, 1); // the start was refused
        EXPECT_EQ(results[i].Starting("BOARD\t"), std::vector<std::string>{cases[i].board});
        EXPECT_EQ(results[i].Starting("START\t"),
                  std::vector<std::string>{"START\t-2147024809"}); // E_INVALIDARG
        EXPECT_TRUE(results[i].Starting("COMPLETE\t").empty());
    }
}

// A pre-amplifier board on the fixture (board 1): its power-on (26), initial B.I.T. (40), gain
// (41, with the operator's jumper J3 and square wave) and offset DAC (42) tests pass on a healthy
// board, every row inside its limits; each pre-amp fault fails its own test only, at its row
// (the 2.5X stage's gain shows in the B.I.T. and in the gain test alike).
TEST(VelloranFixtureClient, APreAmpBoardPassesItsTestsAndEachFaultFailsOnlyItsOwn) {
    CheckBoard(
        {"--fixture", "velloran", "--board", "preamp"}, 1, "BOARD\t1\tVelloran Pre Amp Board",
        {26, 40, 41, 42}, {15, 26, 143, 71},
        {
            kHealthyBoard,
            {"", "0", {}, nullptr, nullptr},
            {"stuck-dac-reference",
             "1",
             {26},
             "Pre Amp RO +/-15V - DAC Reference Off \tCounts Convert to a Voltage of 8.55000   +++ FAILED",
             "Pre Amp RO +/-15V - DAC Reference Off \tExpected Voltage: 23.000   Lower Limit: 22.000  Upper "
             "Limit: 25.000"},
            {"high-spare1-offset",
             "1",
             {40},
             "Pre Amp Initial B.I.T. Test \tCounts Convert to a Voltage of -0.40000   +++ FAILED",
             "Pre Amp Initial B.I.T. Test \tExpected Voltage: -0.750   Lower Limit: -1.000  Upper Limit: "
             "-0.500"},
            {"high-25x-gain",
             "1",
             {40, 41},
             "Pre Amp Initial B.I.T. Test \tCounts Convert to a Voltage of 1.13625   +++ FAILED",
             "Pre Amp Initial B.I.T. Test \tExpected Voltage: 0.500   Lower Limit: 0.250  Upper Limit: "
             "1.000"},
            {"low-pga-mid-gain",
             "1",
             {41},
             "PGA Gain: 0.80000 \tMeasured Gain:  0.80000   +++ FAILED",
             "PGA Gain: 0.80000 \tExpected Gain: 0.85000   Lower Limit: 0.80750  Upper Limit: 0.89250"},
            {"noisy-preamp-adc",
             "1",
             {41},
             "2.5 X Gain: 2.52500 \tAcquisition Standard Deviation:  7.97910   +++ FAILED",
             "2.5 X Gain: 2.52500 \tExpected Standard Deviation: 5.750   Lower Limit: 4.250  Upper Limit: "
             "7.250"},
            {"dead-vss-generator",
             "1",
             {42},
             "Pre Amp RO Vss \tPre Amp RO Vss Voltage RO:  0.00000   +++ FAILED",
             "Pre Amp RO Vss \tExpected Voltage: -2.00000   Lower Limit: -2.20000  Upper Limit: -1.80000"},
        });
}

// A 20 kHz board on the fixture (board 0): all eight of its tests pass one after the other on a
// healthy board (with its reading and frame noise, and without), every limit row inside its
// limits (the power-on step's ten in each, then the test's own); each fault of the board fails its
// own test only, at its row.
TEST(VelloranFixtureClient, A20KHzBoardPassesItsTestsAndEachFaultFailsOnlyItsOwn) {
    CheckBoard(
        {"--fixture", "velloran", "--board", "20khz"}, 0, "BOARD\t0\tVelloran 20 KHz DCS Board",
        {27, 29, 31, 33, 35, 36, 37, 38}, {19, 21, 61, 23, 28, 55, 22, 16},
        {
            kHealthyBoard,
            {"", "0", {}, nullptr, nullptr},
            {"high-2v5-reference",
             "1",
             {27},
             "RO_2_5VR \tCounts Convert to a Voltage of 2.60000   +++ FAILED",
             "RO_2_5VR \tExpected Voltage: 2.50000   Lower Limit: 2.43750  Upper Limit: 2.56250"},
            {"drooping-extender-3v3",
             "1",
             {29},
             "20KHz External I2C Test \tCounts Convert to a Voltage of 3.19995   +++ FAILED",
             "20KHz External I2C Test \tExpected Voltage: 3.300   Lower Limit: 3.250  Upper Limit: 3.350"},
            {"weak-integrator-input",
             "1",
             {31},
             "Integrator DCGainTests \tRO_INTEGRATOR_IN_INV   Read a Voltage of  -1.82236   +++ FAILED",
             "Integrator DCGainTests \tExpected Voltage: -1.99727   Lower Limit: -2.04727  Upper Limit: "
             "-1.94727"},
            {"stuck-adc-lsb",
             "1",
             {33},
             "20KHz ADCTLC1604 Bit Integrity Test \tBit 0 is Always ON   +++ FAILED",
             nullptr},
            {"bowed-video-input",
             "1",
             {35},
             "20KHz Acquisition Test \tAverage Count:  17976   +++ FAILED",
             "20KHz Acquisition Test \tExpected Count: : 17819   Lower Limit: 17694  Upper Limit: 17944"},
            {"stuck-pot1",
             "1",
             {36},
             "R0_COND_AUXIN \tCounts Convert to a Voltage of 0.00020   +++ FAILED",
             "R0_COND_AUXIN \tExpected Voltage: -0.05000   Lower Limit: -0.05500  Upper Limit: -0.04500"},
            {"stuck-fan-dac",
             "1",
             {37},
             "20KHZ Board Fan Control Test \tCounts Convert to a Voltage of 10.69012   +++ FAILED",
             "20KHZ Board Fan Control Test \tExpected Voltage: 9.15000   Lower Limit: 8.69250  Upper Limit: "
             "9.60750"},
            {"dead-hs-temp-fault",
             "1",
             {38},
             "20KHZ Board RTD Test \tHS_TEMP_FAULT  Fault Bit State:  0   +++ FAILED",
             "20KHZ Board RTD Test \tExpected State: 1   Lower Limit: 1  Upper Limit: 1"},
        });
}

} // namespace
