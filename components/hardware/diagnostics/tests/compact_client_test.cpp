// The compact CCD fixture through zqhw_diag_client, both ways: a healthy compact CCD board passes
// all ten tests of its list, run one after the other as a production line runs them, every limit
// row inside its limits; each fault of the client's table, on an otherwise healthy board, fails
// the one test that should catch it with its row and limits, and only that test. Likewise the two
// boards the fixture tests on their own, the translator and the power-supply board.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "diag_client_support.h"

namespace {

using diagclient::CheckBoard;
using diagclient::Clients;
using diagclient::kHealthyBoard;
using diagclient::kStuckRamBit;
using diagclient::kStuckWrapLine;
using diagclient::Transcript;

const long kTests[] = {1, 28, 12, 13, 11, 14, 48, 49, 50, 51};

std::vector<std::string> CompactArgs(const std::string& seed, const std::string& fault = {}) {
    std::vector<std::string> args{"--fixture", "compact", "--seed", seed};
    for (long t : kTests)
        args.insert(args.end(), {"--start", "8," + std::to_string(t)});
    if (!fault.empty()) args.insert(args.end(), {"--fault", fault});
    return args;
}

TEST(CompactBoardClient, AHealthyBoardPassesEveryTestWithEveryRowInsideItsLimits) {
    // Limit rows per test: none for the memories (1), the clocks (14) and the trigger (49), whose
    // judges are the patterns and the operator; 67 of the built-in test (both tables), the three
    // gains, 153 of the acquisitions (levels to 60000 counts on each channel), 78 of the bias
    // generators, five I2C DAC steps, eleven of the laser DAC, ten of the noise tests.
    const struct {
        long test, token;
        size_t limitRows;
    } cases[] = {{1, 1, 0},  {28, 1, 67}, {12, 1, 3}, {13, 1, 153}, {11, 1, 78},
                 {14, 1, 0}, {48, 1, 5},  {49, 1, 0}, {50, 1, 11},  {51, 1004, 10}};
    const auto results = Clients({CompactArgs("1"), CompactArgs("2")});
    for (size_t seed = 0; seed < results.size(); ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed + 1));
        const Transcript& r = results[seed];
        ASSERT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.Starting("BOARD\t"), std::vector<std::string>{"BOARD\t8\tCOMPACT CCD Board"});
        const auto runs = diagclient::Split(r);
        ASSERT_EQ(runs.size(), std::size(cases));
        for (size_t i = 0; i < runs.size(); ++i) {
            const auto& c = cases[i];
            const auto& run = runs[i];
            SCOPED_TRACE("test " + std::to_string(c.test));
            EXPECT_EQ(run.test, c.test);
            EXPECT_EQ(run.token, c.token);
            EXPECT_EQ(run.verdict, "Passed");
            for (const auto& s : run.status)
                EXPECT_EQ(s.find("+++"), std::string::npos) << s;
            EXPECT_EQ(diagclient::PassedLimitRows(run.status), c.limitRows);
        }
    }
}

TEST(CompactBoardClient, EachFaultFailsOnlyTheTestThatShouldCatchIt) {
    const struct {
        const char* fault;
        long test;
        const char* row;    // the failing row up to its reading
        const char* limits; // the row after it, or null
    } cases[] = {
        {"stuck-ram-bit", 1,
         "ERROR! SRAM@0x4101, Set to 0xFF, Read 0xFE  \tSRAM_READ={ADDRESS:0x4101;ReadVal:0xfe;ExpVal:0xff}",
         nullptr},
        {"drooping-3v3", 28, "RO +3.3V \tCounts Convert to a Voltage of 3.20000   +++ FAILED",
         "RO +3.3V \tExpected Voltage: 3.30900   Lower Limit: 3.23500  Upper Limit: 3.38500"},
        {"weak-scale-b-gain", 12, "RO Scaling Amp B \tMeasured Scale B Gain:  1.68000   +++ FAILED",
         "RO Scaling Amp B \tExpected Gain: 1.75000   Lower Limit: 1.70000  Upper Limit: 1.80000"},
        {"noisy-green-signal", 13, "Green Channel Acquisition Test \tAcquisition Standard Deviation:  5",
         "Green Channel Acquisition Test \tExpected Standard Deviation: 28.000   Lower Limit: 24.000  Upper "
         "Limit: 32.000"},
        {"dead-vss-generator", 11, "Voltage Bias Tests \tRO Vss Minimum Voltage RO:  0.00000   +++ FAILED",
         "Voltage Bias Tests \tExpected Voltage: -12.00000   Lower Limit: -12.50000  Upper Limit: -10.00000"},
        {"open-serial-loopback", 48,
         "ERROR! SerailPort 0, Sent 48 bytes, Read 0 bytes  "
         "\tSERIAL_PORT_LOOPBACK={PORT:0x0;TxBYTES:48;RxBYTES:0}"
         "  +++ Failed",
         nullptr},
        {"laser-readout-offset", 50,
         "Laser / Lamp Control Tests \tFound an Absolute Read Out Difference of:  0.0",
         "Laser / Lamp Control Tests \tExpected Difference: : 0.00000   Lower Limit: 0.00000  Upper Limit: "
         "0.05000"},
        {"noisy-red-floor", 51, "Noise Tests \tRed Channel Acquisition Standard Deviation:  5.",
         "Noise Tests \tExpected Standard Deviation: 3.750   Lower Limit: 3.000  Upper Limit: 4.500"},
    };
    std::vector<std::vector<std::string>> args;
    for (const auto& c : cases)
        args.push_back(CompactArgs("0", c.fault));
    const auto results = Clients(args);
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.fault);
        const Transcript& r = results[i];
        ASSERT_EQ(r.exitCode, 0);
        const auto runs = diagclient::Split(r);
        ASSERT_EQ(runs.size(), std::size(kTests));
        for (const auto& run : runs) {
            SCOPED_TRACE("test " + std::to_string(run.test));
            EXPECT_EQ(run.verdict, run.test == c.test ? "Failed" : "Passed");
            if (run.test != c.test) continue;
            // The first failing row: its text up to the reading, and the limits after it.
            size_t k = 0;
            while (k < run.status.size() && run.status[k].find("+++") == std::string::npos &&
                   run.status[k].rfind("ERROR!", 0) != 0)
                ++k;
            ASSERT_LT(k, run.status.size());
            EXPECT_EQ(run.status[k].rfind(c.row, 0), 0u) << run.status[k];
            if (c.limits) {
                EXPECT_TRUE(std::regex_search(run.status[k], std::regex("[0-9] +\\+\\+\\+ FAILED$")))
                    << run.status[k];
            }
            if (c.limits) {
                ASSERT_LT(k + 1, run.status.size());
                EXPECT_EQ(run.status[k + 1], c.limits);
            }
        }
    }
}

// The compact CCD board seated on the compact fixture (code 0x2080): the fixture switches the
// board's supplies on and checks them (eight power-on rows before each test), finds the board as
// product 8 and runs the test on a controller of its own, whose rows it passes on. All ten tests
// pass one after the other (the noise test with its token 1004); each fault fails its own test only.
TEST(CompactBoardClient, TheBoardSeatedOnTheFixturePassesThroughTheFixtureAndEachFaultFailsOnlyItsOwn) {
    CheckBoard(
        {"--fixture", "compact", "--board", "seated"}, 8, "BOARD\t8\tCOMPACT CCD Board",
        {std::begin(kTests), std::end(kTests)}, {8, 75, 11, 161, 86, 8, 13, 8, 19, 18},
        {
            kHealthyBoard,
            {"", "2", {}, nullptr, nullptr},
            {"drooping-3v3",
             "0",
             {28},
             "RO +3.3V \tCounts Convert to a Voltage of 3.20000   +++ FAILED",
             "RO +3.3V \tExpected Voltage: 3.30900   Lower Limit: 3.23500  Upper Limit: 3.38500"},
            {"noisy-green-signal",
             "0",
             {13},
             "Green Channel Acquisition Test \tAcquisition Standard Deviation:  55.81131   +++ FAILED",
             "Green Channel Acquisition Test \tExpected Standard Deviation: 28.000   Lower Limit: 24.000  "
             "Upper Limit: 32.000"},
            {"dead-vss-generator",
             "0",
             {11},
             "Voltage Bias Tests \tRO Vss Minimum Voltage RO:  0.00000   +++ FAILED",
             "Voltage Bias Tests \tExpected Voltage: -12.00000   Lower Limit: -12.50000  Upper Limit: "
             "-10.00000"},
        },
        {1, 1, 1, 1, 1, 1, 1, 1, 1, 1004});
}

// The translator board on the compact fixture (board 5, found by its expander's loop-back and the
// fixture-ID reading): its DAC ranges (15: three DACs, the offset, minimum and maximum and five
// linearity points each), its 5 V regulator (17) and the square wave the operator judges (23)
// pass on a healthy board, with its reading noise and without; each fault fails its own test only.
// Test 17 names no test of its own: its rows carry the name of the test before it.
TEST(CompactFixtureClient, ATranslatorBoardPassesItsTestsAndEachFaultFailsOnlyItsOwn) {
    CheckBoard(
        {"--fixture", "compact", "--board", "translator"}, 5, "BOARD\t5\tTRANSLATOR Board", {15, 17, 23},
        {24, 1, 0},
        {
            kHealthyBoard,
            {"", "0", {}, nullptr, nullptr},
            {"short-reset-dac",
             "1",
             {15},
             "Translator DAC Tests \tMaximum Voltage 4.50207   +++ FAILED",
             "Translator DAC Tests \tExpected Maximum: 5.00000   Lower Limit: 4.87500  Upper Limit: 5.12500"},
            {"drooping-translator-regulator",
             "1",
             {17},
             "Translator DAC Tests \tCounts Convert to a Voltage of 1.53327   +++ FAILED",
             "Translator DAC Tests \tExpected Voltage: 1.666   Lower Limit: 1.550  Upper Limit: 1.750"},
            {"", "1", {23}, "Tranlator Board Square Wave Generator Test \tFailed", nullptr, "fail"},
        });
}

// The compact CCD power-supply board on the compact fixture (board 7, found by its expander's ID
// bits with its +24 V off): the maximum-load test (18: the power-on rows, then seven load
// configurations of six rows each), the ripple (19) and synchronisation (21) tests, whose
// power-on rows are checked and whose waveforms the operator judges, pass on a healthy board; each
// fault fails the tests it should catch only: a load fault the maximum-load test at its
// configuration (the configurations after it are not run), a power-on fault every test.
TEST(CompactFixtureClient, APowerSupplyBoardPassesItsTestsAndEachFaultFailsOnlyItsOwn) {
    CheckBoard(
        {"--fixture", "compact", "--board", "ps"}, 7, "BOARD\t7\tCOMPACT CCD PS Board", {18, 19, 21},
        {49, 7, 7},
        {
            kHealthyBoard,
            {"", "0", {}, nullptr, nullptr},
            {"sagging-5v-under-load",
             "1",
             {18},
             "+5V Max Load Enabled \tCounts Convert to a Voltage of 4.76947   +++ FAILED",
             "+5V Max Load Enabled \tExpected Voltage: 4.99100   Lower Limit: 4.82000  Upper Limit: 5.16700"},
            {"lossy-converter",
             "1",
             {18},
             "+5V and +13V Max Loads Enabled \tCounts Convert to a Current of 0.66214   +++ FAILED",
             "+5V and +13V Max Loads Enabled \tExpected Current: 0.63500   Lower Limit: 0.61500  Upper "
             "Limit: "
             "0.65500"},
            {"high-analog-power-reference",
             "1",
             {18, 19, 21},
             "Compact CCD Power Supply - Power On \tCounts Convert to a Voltage of 0.01984   +++ FAILED",
             "Compact CCD Power Supply - Power On \tExpected Voltage: 0.00500   Lower Limit: 0.00000  Upper "
             "Limit: "
             "0.01000"},
            {"",
             "1",
             {19, 21},
             "Ripple Test \tEnsure that Ripple Voltatge is Less than 10mV  -  +++ Failed",
             nullptr,
             "fail"},
        });
}

// After the power-supply board's last queued test the supply is switched off: each test the client
// starts alone ends with that step, whether it passed or failed.
TEST(CompactFixtureClient, ThePowerSupplyBoardIsSwitchedOffAfterItsLastTest) {
    for (const char* fault : {"", "sagging-5v-under-load"}) {
        SCOPED_TRACE(*fault ? fault : "healthy");
        std::vector<std::string> args = {"--fixture", "compact", "--board", "ps",      "--seed",
                                         "1",         "--start", "7,18",    "--start", "7,21"};
        if (*fault) args.insert(args.end(), {"--fault", fault});
        const auto runs = diagclient::Split(diagclient::Client(args));
        ASSERT_EQ(runs.size(), 2u);
        for (const auto& run : runs) {
            SCOPED_TRACE(run.test);
            ASSERT_GE(run.status.size(), 2u);
            EXPECT_EQ(run.status[run.status.size() - 2],
                      "Compact CCD Power Supply - Power On \tTurn Off the Power Supply");
        }
    }
}

// The compact fixture with no board on it (board 9) offers its own diagnostics: the memory (2),
// wrap (3) and supply (6) tests, which it shares with the Velloran fixture; each fault fails its
// own test only.
TEST(CompactFixtureClient, TheFixtureWithNoBoardPassesItsOwnDiagnosticsAndEachFaultFailsOnlyItsOwn) {
    CheckBoard({"--fixture", "compact", "--board", "none"}, 9,
               "BOARD\t9\tUSB Compact CCD Main Board Fixture Diagnostics", {2, 3, 6}, {0, 0, 15},
               {
                   kHealthyBoard,
                   kStuckRamBit,
                   kStuckWrapLine,
                   {"drooping-24v-supply",
                    "1",
                    {6},
                    "Fixture Voltage Current Tests \tCounts Convert to a Voltage of 22.99909   +++ FAILED",
                    "Fixture Voltage Current Tests \tExpected Voltage: 24.35000   Lower Limit: 24.00000  "
                    "Upper Limit: "
                    "24.70000"},
               });
}

// A fault name the client does not know is refused before anything runs.
TEST(CompactBoardClient, AnUnknownFaultIsRefused) {
    const Transcript r =
        diagclient::Client({"--fixture", "compact", "--start", "8,1", "--fault", "no-such-fault"});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_TRUE(r.lines.empty());
}

} // namespace
