// The TE cooler/shutter board through zqhw_diag_client, both ways: a healthy board (with its
// reading noise) passes each of the six tests and writes every step and row, each row inside its
// limits; each fault of the client's table, on an otherwise healthy board, fails the one test
// that should catch it with the failing row's text and limits, and only that test.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "diag_client_support.h"

namespace {

using diagclient::Clients;
using diagclient::Transcript;

std::vector<std::string> TEArgs(int test, const std::string& fault = {}) {
    std::vector<std::string> args{"--fixture", "te", "--start", "5," + std::to_string(test)};
    if (!fault.empty()) args.insert(args.end(), {"--fault", fault});
    return args;
}

// The completion token of a transcript (-1 without a completion line).
int Token(const Transcript& r) {
    const auto complete = r.Starting("COMPLETE\t5\t");
    if (complete.size() != 1) return -1;
    std::smatch m;
    if (!std::regex_match(complete[0], m, std::regex("COMPLETE\t5\t[0-9]+\t([01])\t(Passed|Failed) .*")))
        return -1;
    return std::stoi(m[1]);
}

std::vector<std::string> StepNames(const Transcript& r) {
    std::vector<std::string> steps;
    for (const auto& s : r.Status())
        if (s.size() > 2 && s.rfind("\t<", 0) == 0 && s.back() == '>')
            steps.push_back(s.substr(2, s.size() - 3));
    return steps;
}

TEST(TEBoardClient, AHealthyBoardPassesEveryTestWithEveryRowInsideItsLimits) {
    struct Case {
        int test;
        size_t steps;
        const char* first;
        const char* last;
        size_t limitRows; // rows reported with a reading and its limits
    } cases[] = {
        {1, 3, "FPGA I2C", "Voltages Test", 17},
        {2, 32, "Basic", "Imager:Temperature Loop Delay:Resistor Full Off to On", 47},
        {3, 23, "Basic", "Imager:Temperature Loop Delay:Resistor Full Off to On", 36},
        {4, 5, "Coolers Disabled", "LEDs Disabled", 24},
        {5, 3, "Single Shutter:No Voltage", "Multiple Shutter:Peak Voltage Reset Enabled", 4},
        {6, 1, "Temperature RO", "Temperature RO", 1},
    };
    std::vector<std::vector<std::string>> runs;
    for (const auto& c : cases)
        runs.push_back(TEArgs(c.test));
    const auto results = Clients(runs);
    const std::regex row("\\{(?:[^}]*;)?RO:(-?[0-9.]+)(?:;LO:(-?[0-9.]+))?(?:;HI:(-?[0-9.]+))?\\}$");
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        const Transcript& r = results[i];
        SCOPED_TRACE("test " + std::to_string(c.test));
        ASSERT_EQ(r.exitCode, 0);
        EXPECT_EQ(Token(r), 1) << (r.lines.empty() ? "" : r.lines.back());
        const auto steps = StepNames(r);
        ASSERT_EQ(steps.size(), c.steps);
        EXPECT_EQ(steps.front(), c.first);
        EXPECT_EQ(steps.back(), c.last);
        size_t limitRows = 0;
        for (const auto& s : r.Status()) {
            std::smatch m;
            if (!std::regex_search(s, m, row)) continue;
            ++limitRows;
            const double v = std::stod(m[1]);
            if (m[2].matched) {
                EXPECT_GE(v, std::stod(m[2])) << s;
            }
            if (m[3].matched) {
                EXPECT_LE(v, std::stod(m[3])) << s;
            }
        }
        EXPECT_EQ(limitRows, c.limitRows);
    }
    // Test 6 reads the sensor five times before its average.
    const auto lm75 = results[5].Status();
    EXPECT_EQ(std::count(lm75.begin(), lm75.end(),
                         " Temperature RO (C) Read 25.500   \tTemperature RO (C)={ReadVal:25.500}"),
              5);
}

TEST(TEBoardClient, EachFaultFailsOnlyTheTestThatShouldCatchIt) {
    struct Case {
        const char* fault;
        int test;
        const char* line; // the last line of the failing test
    } cases[] = {
        {"drooping-25v", 1,
         " TestFixture Plus 25 (V) 22.497  \tTestFixture Plus 25 (V)={RO:22.497;LO:23.200;HI:25.200}"},
        {"dead-15v-monitor", 1,
         " TE Board 15 Volt Power Supply Monitor (V) 0.001  \tTE Board 15 Volt Power Supply Monitor (V)="
         "{RO:0.001;LO:0.572;HI:1.124}"},
        {"drooping-cooler1-relay", 2,
         " Relay Output Voltage (V) 4.501  \tRelay Output Voltage (V)={RO:4.501;LO:4.800;HI:5.400}"},
        {"stuck-cooler1-heatsink-sensor", 2,
         " HeatSink@30.0: 24.999  \tHeatSink={Target Temp:30.0;RO:24.999;LO:26.500;HI:36.000}"},
        {"stuck-cooler2-imager-sensor", 3,
         " Imager@-100.0: 25.000  \tImager={Target Temp:-100.0;RO:25.000;LO:-105.000;HI:-95.000}"},
        {"drooping-cooler2-relay", 3,
         " V_IN_COOLER2 (V) 4.500  \tV_IN_COOLER2 (V)={RO:4.500;LO:4.800;HI:5.400}"},
        {"open-green-led-cooler1", 4,
         " TE_GREEN_LED_COOLER1_NOT 4.851  \tTE_GREEN_LED_COOLER1_NOT={RO:4.851;LO:0.000;HI:0.850}"},
        {"dead-shutter-drive", 5,
         " V_SHUTTER_PEAK_RO 0.195  \tV_SHUTTER_PEAK_RO={RO:0.195;LO:34.500;HI:53.000}"},
        {"stuck-lm75-line", 6, "\t<Bus transfer failed 0x8007001F>"},
        {"hot-lm75", 6,
         " Average Temperature (C) 42.500  \tAverage Temperature (C)={RO:42.500;LO:18.000;HI:33.000}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        std::vector<std::vector<std::string>> runs;
        for (int test = 1; test <= 6; ++test)
            runs.push_back(TEArgs(test, c.fault));
        const auto results = Clients(runs);
        for (int test = 1; test <= 6; ++test) {
            const Transcript& r = results[test - 1];
            SCOPED_TRACE("test " + std::to_string(test));
            ASSERT_EQ(r.exitCode, 0);
            EXPECT_EQ(Token(r), test == c.test ? 0 : 1);
            if (test == c.test) {
                const auto status = r.Status();
                ASSERT_FALSE(status.empty());
                EXPECT_EQ(status.back(), c.line);
            }
        }
    }
}

// A name the client does not know is refused before anything runs.
TEST(TEBoardClient, AnUnknownFaultIsRefused) {
    const Transcript r = diagclient::Client(TEArgs(1, "no-such-fault"));
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_TRUE(r.lines.empty());
}

// With "Skip Shutter Supply Tests" false the power-up test measures the full supply table: the
// board's 52 V shutter supply is its eleventh row. Healthy, the 18 rows pass; a drooping supply
// fails the test there (and only there: with the variable at its initial true it goes unseen).
TEST(TEBoardClient, TheShutterSupplyRowIsMeasuredOnlyWhenNotSkipped) {
    const struct {
        const char* skip;
        const char* fault;
        int token;
        size_t rows;      // supply rows measured
        const char* last; // the last line of the test
    } cases[] = {
        {"no", "", 1, 18,
         " TestFixture COOLER2 Temp. Sense Supply (V) 15.001  \tTestFixture COOLER2 Temp. Sense Supply (V)="
         "{RO:15.001;LO:14.500;HI:15.500}"},
        {"no", "drooping-52v-supply", 0, 11,
         " TE Board 52 Volt Supply Output (V) 45.000  \tTE Board 52 Volt Supply Output (V)="
         "{RO:45.000;LO:47.000;HI:53.000}"},
        {"yes", "drooping-52v-supply", 1, 17,
         " TestFixture COOLER2 Temp. Sense Supply (V) 15.001  \tTestFixture COOLER2 Temp. Sense Supply (V)="
         "{RO:15.001;LO:14.500;HI:15.500}"},
    };
    std::vector<std::vector<std::string>> runs;
    for (const auto& c : cases) {
        runs.push_back(TEArgs(1, c.fault));
        runs.back().insert(runs.back().end(), {"--skip-shutter-supplies", c.skip, "--seed", "0"});
    }
    // The shutter test, which the variable reaches as well, still passes on a healthy board.
    runs.push_back({"--fixture", "te", "--start", "5,5", "--skip-shutter-supplies", "no"});
    const auto results = Clients(runs);
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(std::string(c.skip) + " " + c.fault);
        const Transcript& r = results[i];
        ASSERT_EQ(r.exitCode, 0);
        EXPECT_EQ(Token(r), c.token);
        const auto status = r.Status();
        const auto voltages = std::find(status.begin(), status.end(), "\t<Voltages Test>");
        ASSERT_NE(voltages, status.end());
        EXPECT_EQ(static_cast<size_t>(status.end() - voltages - 1), c.rows);
        EXPECT_EQ(status.back(), c.last);
        const bool measured = std::any_of(voltages, status.end(), [](const std::string& s) {
            return s.rfind(" TE Board 52 Volt Supply Output (V) ", 0) == 0;
        });
        EXPECT_EQ(measured, std::string(c.skip) == "no");
    }
    EXPECT_EQ(Token(results.back()), 1);
}

} // namespace
