// The line-scan board fixture through zqhw_diag_client: healthy imager boards (Toshiba, Hamamatsu
// and its I2C variant) pass every test the fixture offers for them; each fault of the client's
// table fails only the test that catches it, with its row and limits. On the main board fixture
// the I2C Hamamatsu board passes its supply rows, and a supply out of its limits stops the checks
// and ends the test not completed (token 3): no unit under test was opened.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "diag_client_support.h"

namespace {

using diagclient::Clients;
using diagclient::Split;
using diagclient::Transcript;

struct Board {
    int identity, board;
    std::vector<int> tests;
};
const Board kToshiba{5, 9, {17, 18, 19, 20}}, kHamamatsu{6, 8, {17, 18, 20, 21}},
    kI2CHamamatsu{4, 8, {17, 18, 20, 21}};

std::vector<std::string> Args(const Board& b, const std::string& fault = {}) {
    std::vector<std::string> args{"--fixture", "lscan", "--identity", std::to_string(b.identity)};
    for (int t : b.tests)
        args.insert(args.end(), {"--start", std::to_string(b.board) + "," + std::to_string(t)});
    if (!fault.empty()) args.insert(args.end(), {"--fault", fault});
    return args;
}

bool Has(const diagclient::TestRun& run, const std::string& prefix) {
    return std::any_of(run.status.begin(), run.status.end(),
                       [&](const std::string& s) { return s.rfind(prefix, 0) == 0; });
}

TEST(LineScanFixtureClient, HealthyImagerBoardsPassEveryTest) {
    const Board boards[] = {kToshiba, kHamamatsu, kI2CHamamatsu};
    const auto results = Clients({Args(kToshiba), Args(kHamamatsu), Args(kI2CHamamatsu)});
    for (size_t i = 0; i < std::size(boards); ++i) {
        SCOPED_TRACE("identity " + std::to_string(boards[i].identity));
        ASSERT_EQ(results[i].exitCode, 0);
        const auto runs = Split(results[i]);
        ASSERT_EQ(runs.size(), boards[i].tests.size());
        for (size_t t = 0; t < runs.size(); ++t) {
            SCOPED_TRACE("test " + std::to_string(boards[i].tests[t]));
            EXPECT_EQ(runs[t].test, boards[i].tests[t]);
            EXPECT_EQ(runs[t].token, 1);
            // Every test powers the board first and proves its five supplies.
            EXPECT_TRUE(
                Has(runs[t], " IB_PWR_FILT (V) 2.000 \tIB_PWR_FILT (V)={RO:2.000;LO:1.865;HI:2.145}"));
            for (const auto& s : runs[t].status)
                EXPECT_EQ(s.find("FAIL"), std::string::npos) << s;
        }
        // The dynamic test's last step: the CCD output follows the fixture DAC at 3.0 V.
        const auto dynamic =
            std::find_if(runs.begin(), runs.end(), [](const diagclient::TestRun& r) { return r.test == 20; });
        ASSERT_NE(dynamic, runs.end());
        EXPECT_TRUE(Has(
            *dynamic, " IB_AD_CCD_IN 2.999 \t      Imager Board CCD Output  ={RO:2.999;LO:2.850;HI:3.149}"));
    }
}

TEST(LineScanFixtureClient, EachImagerFaultFailsOnlyTheTestThatShouldCatchIt) {
    struct Case {
        const char* fault;
        const Board& board;
        int test;
        const char* row; // the first failing row
    } cases[] = {
        {"stuck-ccd-output", kToshiba, 20,
         " IB_AD_CCD_IN 0.500 \t      Imager Board CCD Output  ={RO:0.500;LO:0.950;HI:1.050;++:FAILED}"},
        {"stuck-port-e-bit", kToshiba, 18,
         " PE Read 0x41 Mask 0x1 Expecting 0x0 \tPort E={ReadVal:0x41;Mask:0x1;ExpVal:0x0;++:FAILED}"},
        {"high-ccd-supply", kToshiba, 19,
         " IB_VDD/VAD 3.600 \tToshiba CCD Power(Socket)={RO:3.600;LO:3.100;HI:3.500;++:FAILED}"},
    };
    std::vector<std::vector<std::string>> args;
    for (const auto& c : cases)
        args.push_back(Args(c.board, c.fault));
    const auto results = Clients(args);
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.fault);
        const auto run = OnlyTestFailed(results[i], c.board.tests.size(), c.test);
        if (!run) continue;
        const auto failed = std::find_if(run->status.begin(), run->status.end(), [](const std::string& s) {
            return s.find("FAILED") != std::string::npos;
        });
        ASSERT_NE(failed, run->status.end());
        EXPECT_EQ(*failed, c.row);
    }
}

TEST(LineScanFixtureClient, MainBoardSupplyChecks) {
    struct Case {
        std::vector<std::string> args;
        const char* row; // the last supply row
        const char* verdict;
        long token;
    } cases[] = {
        // The I2C Hamamatsu board is powered through the switch: its MAIN POWER_IN reads near 0.
        {{"--head-board", "3"},
         " MN_PWER_FILT (V) 1.420 \tMN_PWER_FILT (V)={RO:1.420;LO:1.400;HI:1.450}",
         "Main Board Voltage Checks Passed",
         -1},
        // The fixture's +5 V too high: the checks stop at its row, nothing is opened.
        {{"--head-board", "1", "--fault", "high-fixture-5v"},
         " TestFixture Plus 5 (V) 2.200 \tTestFixture Plus 5 (V)={RO:2.200;LO:1.950;HI:2.100;++:FAILED}",
         "Main Board Voltage Checks Failed",
         3},
    };
    std::vector<std::vector<std::string>> args;
    for (const auto& c : cases) {
        args.push_back({"--fixture", "lscan", "--start", "1,9"});
        args.back().insert(args.back().end(), c.args.begin(), c.args.end());
    }
    const auto results = Clients(args);
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.verdict);
        const auto runs = Split(results[i]);
        ASSERT_EQ(runs.size(), 1u);
        const auto& status = runs[0].status;
        const auto verdict =
            std::find(status.begin(), status.end(), std::string("Main Board Voltage Check \t") + c.verdict);
        ASSERT_NE(verdict, status.end());
        ASSERT_NE(verdict, status.begin());
        EXPECT_EQ(verdict[-1], c.row);
        if (c.token >= 0) {
            EXPECT_EQ(runs[0].token, c.token);
            EXPECT_EQ(runs[0].verdict, "Failed");
            EXPECT_EQ(verdict + 1, status.end()); // nothing after the failed checks
        }
    }
}

// The main board's own tests past the supply checks, on the Toshiba (head board 1) and Hamamatsu
// (2) main boards: the RAM and EEPROM patterns, the FPGA wrap over the board's test pattern, the
// main and shadow DAC offsets, the clocks (the operator's), the signal processor (offset-DAC
// balance and gain/linearity, or slope, sweep and group test), the serial loop-back, the shutter
// (the operator's); the Hamamatsu DAC offset on head board 2. The I2C Hamamatsu main board (head
// board 3) runs its program from a file and offers the slave I2C with the serial loop-back and the
// programming of its EEPROM instead of the shutter. An operator who sees no clock and no
// shutter signal fails those two tests only.
TEST(LineScanFixtureClient, HealthyMainBoardsPassTheirOwnTests) {
    const struct {
        const char* headBoard;
        std::vector<int> tests;
        std::vector<size_t> limitRows; // rows with a reading and its limits, per test
        const char* signal;            // a line of the signal processor test
    } cases[] = {
        {"1",
         {9, 11, 24, 22, 17, 26, 27, 33},
         {6, 6, 6, 20, 6, 45, 6, 6},
         "Gain/Linearity \tAverage Board Gain: 1.600"},
        {"2",
         {9, 11, 24, 22, 23, 17, 26, 27, 33},
         {6, 6, 6, 20, 12, 6, 25, 6, 6},
         "Gain/Linearity \tGroup Test - PASSED"},
        {"3",
         {9, 11, 24, 22, 17, 26, 27, 16},
         {6, 6, 6, 20, 6, 25, 6, 6},
         "Gain/Linearity \tGroup Test - PASSED"},
    };
    std::vector<std::vector<std::string>> args;
    for (const auto& c : cases) {
        args.push_back({"--fixture", "lscan", "--head-board", c.headBoard});
        for (int t : c.tests)
            args.back().insert(args.back().end(), {"--start", "1," + std::to_string(t)});
    }
    args.push_back({"--fixture", "lscan", "--head-board", "1", "--verdict", "fail"});
    for (int t : {17, 33, 27})
        args.back().insert(args.back().end(), {"--start", "1," + std::to_string(t)});
    const auto results = Clients(args);
    const auto judged = Split(results.back());
    ASSERT_EQ(judged.size(), 3u);
    for (const auto& run : judged)
        EXPECT_EQ(run.token, run.test == 27 ? 1 : 0) << run.test;
    const std::regex record("\\{RO:(-?[0-9.]+);LO:(-?[0-9.]+);HI:(-?[0-9.]+)\\}$");
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(std::string("head board ") + c.headBoard);
        ASSERT_EQ(results[i].exitCode, 0);
        const auto runs = Split(results[i]);
        ASSERT_EQ(runs.size(), c.tests.size());
        for (size_t t = 0; t < runs.size(); ++t) {
            SCOPED_TRACE("test " + std::to_string(c.tests[t]));
            EXPECT_EQ(runs[t].test, c.tests[t]);
            EXPECT_EQ(runs[t].token, 1);
            size_t rows = 0;
            for (const auto& s : runs[t].status) {
                EXPECT_EQ(s.find("FAIL"), std::string::npos) << s;
                EXPECT_EQ(s.find("Error"), std::string::npos) << s;
                EXPECT_EQ(s.find("ERROR"), std::string::npos) << s;
                std::smatch m;
                if (std::regex_search(s, m, record)) {
                    EXPECT_GE(std::stod(m[1]), std::stod(m[2])) << s;
                    EXPECT_LE(std::stod(m[1]), std::stod(m[3])) << s;
                }
                rows += std::regex_search(s, m, record) || s.find("Lower Limit:") != std::string::npos;
            }
            EXPECT_EQ(rows, c.limitRows[t]);
        }
        const auto wrap = std::find_if(runs.begin(), runs.end(), [](const auto& r) { return r.test == 24; });
        ASSERT_NE(wrap, runs.end());
        EXPECT_TRUE(Has(*wrap, "FPGA Wrap Test \tLast Address Wrapped 33792"));
        const auto signal =
            std::find_if(runs.begin(), runs.end(), [](const auto& r) { return r.test == 26; });
        ASSERT_NE(signal, runs.end());
        EXPECT_TRUE(Has(*signal, c.signal));
    }
}

TEST(LineScanFixtureClient, EachMainBoardFaultFailsOnlyTheTestThatShouldCatchIt) {
    const std::vector<int> tests{9, 11, 24, 22, 26, 27};
    const struct {
        const char* fault;
        int test;
        const char* row; // the first failing row
    } cases[] = {
        {"bad-ram-bit", 9,
         "ERROR! SRAM@0x3000, Set to 0x00, Read 0x01  \tSRAM_READ={ADDRESS:0x3000;ReadVal:0x1;ExpVal:0x0}"},
        {"bad-eeprom-bit", 11,
         "ERROR! EEPROM@0x9000, Set to 0x00, Read 0x01  "
         "\tEEPROM_READ={ADDRESS:0x9000;ReadVal:0x1;ExpVal:0x0}"},
        {"stuck-pattern-line", 24, "FPGA Wrap Test \t!! Wrap Error !! Expected Address 0, Actual Address 4"},
        {"shadow-dac-offset", 22,
         " TEST_I2C -0.200 \t       Shadow DAC Offset       ={RO:-0.200;LO:-0.100;HI:0.100;++:FAILED}"},
        {"weak-offset-dac-gain", 26, "Gain Verification \tGain: 2.19913"},
        {"lossy-serial-port", 27,
         "ERROR! SerailPort 0, Sent 48 bytes, Read 47 bytes  "
         "\tSERIAL_PORT_LOOPBACK={PORT:0x0;TxBYTES:48;RxBYTES:47}"},
    };
    std::vector<std::vector<std::string>> args;
    for (const auto& c : cases) {
        args.push_back({"--fixture", "lscan", "--head-board", "1", "--fault", c.fault});
        for (int t : tests)
            args.back().insert(args.back().end(), {"--start", "1," + std::to_string(t)});
    }
    const auto results = Clients(args);
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.fault);
        const auto run = OnlyTestFailed(results[i], tests.size(), c.test);
        if (!run) continue;
        // The first row that fails (the gain's own row comes before its verdict line).
        const auto failed = std::find_if(run->status.begin(), run->status.end(), [](const std::string& s) {
            return s.find("FAILED") != std::string::npos || s.find("Error") != std::string::npos ||
                   s.find("ERROR") != std::string::npos || s.rfind("Gain Verification \tGain: ", 0) == 0;
        });
        ASSERT_NE(failed, run->status.end());
        EXPECT_EQ(*failed, c.row);
    }
}

} // namespace
