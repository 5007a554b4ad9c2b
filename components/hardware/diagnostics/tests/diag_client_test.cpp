// End to end through a client program's own process: zqhw_diag_client loads the built
// ZQHardware.so in a registry sandbox and drives the emulated fixtures through the controller
// interface alone. "Power Up Test" on the TE fixture: the golden transcript's frame and "Passed";
// with the 25 V rail drooping, its failing row and "Failed". The line-scan fixture's head board
// comes from the client's own dialog hook (the hooks are the process's, not the server's copy), and
// so does the power-supply fixture's board: the TE board's "I2C Tests" pass, or fail at the lock
// search's limit when the board never locks.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "diag_client_support.h"

namespace {

using diagclient::Client;
using diagclient::Transcript;

TEST(DiagClient, PowerUpTestThroughTheBuiltServer) {
    struct Case {
        const char* plus25;
        int token;
        size_t rows;
        const char* verdict;
    } cases[] = {{"24.2", 1, 17, "Passed"}, {"23.19", 0, 3, "Failed"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.plus25);
        // Without noise, so that the failing row reads the rail as set.
        const Transcript r =
            Client({"--fixture", "te", "--start", "5,1", "--plus25", c.plus25, "--seed", "0"});
        ASSERT_EQ(r.exitCode, 0);
        ASSERT_GE(r.lines.size(), 9u);
        EXPECT_EQ(r.lines[0], "INIT\t0");
        EXPECT_EQ(r.lines[1], "BOARD\t5\tTE Cooler/Shutter Control Board (ZQ ASSY# 861301)");
        // The board's tests as it lists them, then the start.
        const std::vector<std::string> listed(r.lines.begin() + 2, r.lines.begin() + 8);
        EXPECT_EQ(listed, (std::vector<std::string>{"TEST\t5\t1\tPower Up Test", "TEST\t5\t2\tCooler 1",
                                                    "TEST\t5\t3\tCooler 2", "TEST\t5\t4\tFront Panel LED",
                                                    "TEST\t5\t5\tShutter", "TEST\t5\t6\tLM75"}));
        EXPECT_EQ(r.lines[8], "START\t0");
        const auto status = r.Status();
        ASSERT_GE(status.size(), 36u);
        EXPECT_EQ(status[0], "\t<FPGA I2C>");
        EXPECT_EQ(std::count_if(status.begin(), status.end(),
                                [](const std::string& t) { return t.rfind(" FPGA_OUTPUT_P2 Read", 0) == 0; }),
                  32);
        EXPECT_EQ(status[33], "\t<TEBoard I2C>");
        EXPECT_EQ(status[34], " COOLER1 IO Exp Read 0x5c Mask 0xf0 Expecting 0x50  \tCOOLER1 IO Exp="
                              "{ReadVal:0x5c;Mask:0xf0;ExpVal:0x50}");
        EXPECT_EQ(status[35], "\t<Voltages Test>");
        EXPECT_EQ(status.size() - 36, c.rows);
        if (!c.token) {
            EXPECT_EQ(status.back(), " TestFixture Plus 25 (V) 23.189  \tTestFixture Plus 25 (V)="
                                     "{RO:23.189;LO:23.200;HI:25.200}");
        }
        const auto complete = r.Starting("COMPLETE\t");
        ASSERT_EQ(complete.size(), 1u);
        EXPECT_TRUE(
            std::regex_match(complete[0], std::regex("COMPLETE\t5\t1\t" + std::to_string(c.token) + "\t" +
                                                     c.verdict + " \t DURATION=\\{TIME\\(Sec\\):[0-9]+\\}")))
            << complete[0];
    }
}

// The head board chosen by the client's hook builds the main board's tests in the server; no
// choice builds none, and the start is refused.
TEST(DiagClient, LineScanFixtureAsksTheClientsHeadBoardHook) {
    const Transcript chosen = Client({"--fixture", "lscan", "--start", "1,9", "--head-board", "1"});
    ASSERT_EQ(chosen.exitCode, 0);
    EXPECT_EQ(chosen.Starting("BOARD\t"), std::vector<std::string>{"BOARD\t1\tMain Processor Board"});
    const auto status = chosen.Status();
    ASSERT_FALSE(status.empty());
    EXPECT_EQ(status[0], "[Main Processor Board:SRAM Memory Test]\\n");
    EXPECT_NE(std::find(status.begin(), status.end(), "Found Line Scan Device ID"), status.end());
    const auto complete = chosen.Starting("COMPLETE\t");
    ASSERT_EQ(complete.size(), 1u);
    EXPECT_EQ(complete[0].rfind("COMPLETE\t1\t9\t1\tPassed \t DURATION={TIME(Sec):", 0), 0u) << complete[0];

    const Transcript none = Client({"--fixture", "lscan", "--start", "1,9", "--head-board", "0"});
    EXPECT_EQ(none.exitCode, 1);
    EXPECT_TRUE(none.Starting("BOARD\t").empty());
    EXPECT_EQ(none.Starting("START\t"),
              std::vector<std::string>{"START\t" + std::to_string(int32_t(0x80070057))});
}

TEST(DiagClient, PowerSupplyFixtureBoardFromTheClientsHook) {
    struct Case {
        bool neverLocks;
        int token;
        const char* line;
        const char* verdict;
    } cases[] = {{false, 1,
                  "I2C Test \tTest Fixture DAC Count: 0x205  DACTemperature Lock Bit Detection Count: 10",
                  "Passed"},
                 {true, 0, "I2C Test \tRead Temperature Lock Bit 1   +++ FAILED", "Failed"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.verdict);
        std::vector<std::string> args{"--fixture", "psfix", "--start", "5,46"};
        if (c.neverLocks) args.push_back("--never-locks");
        const Transcript r = Client(args);
        ASSERT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.Starting("BOARD\t"), (std::vector<std::string>{"BOARD\t0\tTest Fixture Diagnostics",
                                                                   "BOARD\t5\tTE Board Diagnostics"}));
        const auto status = r.Status();
        ASSERT_FALSE(status.empty());
        EXPECT_EQ(status[0], "[TE Board Diagnostics:I2C Tests]\\n");
        EXPECT_TRUE(std::any_of(status.begin(), status.end(),
                                [&](const std::string& l) { return l.rfind(c.line, 0) == 0; }));
        const auto complete = r.Starting("COMPLETE\t");
        ASSERT_EQ(complete.size(), 1u);
        EXPECT_EQ(complete[0].rfind("COMPLETE\t5\t46\t" + std::to_string(c.token) + "\t" + c.verdict +
                                        " \t DURATION={TIME(Sec):",
                                    0),
                  0u)
            << complete[0];
    }
}

} // namespace

namespace {

// The compact CCD fixture through the client: its bring-up (fixture identity, the board's program,
// the diagnostic loader for the memory tests) and test 1 both ways.
TEST(DiagClient, CompactFixtureMemoryFpgaEepromAndLedTests) {
    struct Case {
        const char* fault;
        int token;
        const char* line; // a line of the run
    } cases[] = {
        {"", 1, "FPGA WRAP Tests \tPass Count 256, Last Address Wrapped 0xff00"},
        {"stuck-ram-bit", 0,
         "ERROR! SRAM@0x4101, Set to 0xFF, Read 0xFE  \tSRAM_READ={ADDRESS:0x4101;ReadVal:0xfe;ExpVal:0xff}"},
    };
    std::vector<std::vector<std::string>> args;
    for (const auto& c : cases) {
        args.push_back({"--fixture", "compact", "--start", "8,1"});
        if (*c.fault) args.back().insert(args.back().end(), {"--fault", c.fault});
    }
    const auto results = diagclient::Clients(args);
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.fault);
        const auto& r = results[i];
        ASSERT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.Starting("BOARD\t"), std::vector<std::string>{"BOARD\t8\tCOMPACT CCD Board"});
        const auto status = r.Status();
        EXPECT_NE(std::find(status.begin(), status.end(), c.line), status.end()) << c.line;
        const auto runs = diagclient::Split(r);
        ASSERT_EQ(runs.size(), 1u);
        EXPECT_EQ(runs[0].token, c.token);
    }
}

} // namespace
