// The power-supply fixture through zqhw_diag_client, both ways: for every choice of dialog 205 a
// healthy fixture and board pass every test the choice offers, one after the other on one board as
// a production line runs them, with every limit row inside its limits; each fault of the client's
// table, on an otherwise healthy board, fails the one test that should catch it with its rows and
// limits, and only that test.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "diag_client_support.h"

namespace {

using diagclient::Clients;
using diagclient::Split;
using diagclient::TestRun;
using diagclient::Transcript;

// Every option goes in as a flag and its value, so the argument count is always even: three fixed
// pairs, one --start pair for each test, and one more pair when a fault is given. The fault test
// below works the number of tests back out of this size, so a new fixed option here changes that
// sum too.
std::vector<std::string> PsfixArgs(int choice, const std::vector<std::pair<int, int>>& tests,
                                   const std::string& fault = {}) {
    // The access code is given for every choice, though only choices 221 and 223 in the healthy
    // test start test 45, which it unlocks.
    std::vector<std::string> args{"--fixture",     "psfix", "--choice", std::to_string(choice),
                                  "--access-code", "vzk"};
    for (const auto& [board, test] : tests)
        args.insert(args.end(), {"--start", std::to_string(board) + "," + std::to_string(test)});
    if (!fault.empty()) args.insert(args.end(), {"--fault", fault});
    return args;
}

// The text after the tab of a status line (its name comes first).
std::string Text(const std::string& status) {
    // A status without a tab is returned whole, so callers can compare any line without checking
    // its form first.
    const auto tab = status.find('\t');
    return tab == std::string::npos ? status : status.substr(tab + 1);
}

// Compares the whole text, not a part of it, so the spacing and the verdict at the end of an
// expected row count as well.
bool Contains(const TestRun& run, const std::string& text) {
    return std::any_of(run.status.begin(), run.status.end(),
                       [&](const std::string& s) { return Text(s) == text; });
}

// Every limit row: the reading line and its limits line.
struct LimitRow {
    double value, low, high;
    bool passed;
};

// A reading or limit as written: decimal, or hexadecimal with its 0x.
double Number(const std::string& text) {
    // The prefix decides the base: "0xa454" becomes 42068, "-37.585" goes through stod.
    return text.rfind("0x", 0) == 0 ? double(std::stoul(text, nullptr, 16)) : std::stod(text);
}

// Finds each limits line and takes its reading from the line just before it. Rows without a limits
// line are left out, so the size of the result says how many limits the test really printed.
std::vector<LimitRow> LimitRows(const TestRun& run) {
    std::vector<LimitRow> rows;
    // The match covers the whole text: "Expected Count: 190   Lower Limit: 165  Upper Limit: 224"
    // gives 165 and 224, while lines worded "Minimum: ... Maximum: ..." or "Greater Than: 33.0"
    // are not limit rows here.
    const std::regex limits(
        ".*Lower Limit: *(-?0x[0-9a-f]+|-?[0-9.]+) +Upper Limit: *(-?0x[0-9a-f]+|-?[0-9.]+)");
    // The number must be the last thing before the verdict, so "Counts Convert to a Voltage of
    // 23.00059   +++ FAILED" yields 23.00059 whatever numbers come earlier in the line.
    const std::regex reading(".*? (-?0x[0-9a-f]+|-?[0-9]+\\.?[0-9]*) +(- PASSED|\\+\\+\\+ FAILED)");
    // Starts at the second line because each step looks back one; a run with no line or a single
    // one gives no rows.
    for (size_t i = 1; i < run.status.size(); ++i) {
        // The match results point into the strings they were matched on, so both texts are named
        // locals that live until the row is stored.
        std::smatch l, v;
        const std::string line = Text(run.status[i]), before = Text(run.status[i - 1]);
        if (!std::regex_match(line, l, limits)) continue;
        EXPECT_TRUE(std::regex_match(before, v, reading)) << before;
        // A reading that did not match has already been reported as a failure; going on would hand
        // an empty string to stod, which throws.
        if (v.empty()) continue;
        // Keeps the client's own verdict next to the numbers, so the caller can check one against
        // the other.
        rows.push_back({Number(v[1]), Number(l[1]), Number(l[2]), v[2] == "- PASSED"});
    }
    return rows;
}

// The tests choice 224 offers, in the order the healthy run uses: 0 and 6 belong to board 0, the
// others to board 5.
const std::vector<std::pair<int, int>> kTE224{{0, 0}, {0, 6}, {5, 46}, {5, 47}, {5, 52}, {5, 53}, {5, 54}};

TEST(PowerSupplyFixtureClient, AHealthyBoardPassesEveryTestOfEveryChoice) {
    struct Test {
        int board, test;
        // An exact count, since the checks on each row would also hold if no row were printed or
        // recognised at all.
        size_t limitRows;
        const char* row; // a report row of the test
    };
    struct Choice {
        int id;
        std::vector<Test> tests;
    };
    // The tests that several choices share. Where a choice lists the same test under another
    // board, or with other limits, the table below spells it out and reuses only the row text.
    const Test self{0, 0, 13, "Fan 2 count 128    - PASSED"};
    const Test fan{5, 7, 2, "Fan 1 Count 190    - PASSED"};
    const Test shutter{5, 8, 10, "Shutter Test Visual Inspection   - PASSED"};
    const Test repetitive{5, 45, 0, "Disable the Shutter Load Resistance"};
    const Test i2c{5, 46, 15, "Temperature Lock Bit is High - PASSED"};
    const Test dacs{5, 47, 10, "TE Imager Temperature Set Point Voltage RO 0.76630"};
    const Test gain{5, 52, 3, "Performing Test ...."};
    // The lock range depends on the choice: 222 expects -39.422 to -26.542 for the same test.
    const Test controller{5, 53, 7, "Lock Minimum Temperature: -37.585   Lock Maximum Temperature: -27.233"};
    // The literals are split after the degree sign because C and F are hexadecimal digits and
    // would otherwise be read as part of the \xB0 escape.
    const Test faults{5, 54, 4,
                      "Temperature: 20.50\xC2\xB0"
                      "C 68.90\xC2\xB0"
                      "F  - PASSED"};
    const Choice choices[] = {
        {220, {{5, 0, 13, self.row}, {5, 6, 16, "Passed Ripple Test"}, fan}},
        {221, {{5, 0, 13, self.row}, {5, 6, 16, "Passed Ripple Test"}, fan, shutter, repetitive}},
        {222,
         {self,
          {1, 6, 15, "LM80 register 0x4 contained data 0xf3   PASSED"},
          i2c,
          dacs,
          gain,
          {5, 53, 7, "Lock Minimum Temperature: -39.422   Lock Maximum Temperature: -26.542"},
          faults}},
        {223,
         {self,
          {1, 6, 15, "LM80 register 0x4 contained data 0xf3   PASSED"},
          {1, 8, 10, shutter.row},
          {5, 45, 0, repetitive.row}}},
        {224, {self, {0, 6, 16, "Passed Ripple Test"}, i2c, dacs, gain, controller, faults}},
    };
    // One argument list, and so one client run, for each choice; results are matched to choices by
    // index, so the order must stay the same.
    std::vector<std::vector<std::string>> args;
    for (const auto& c : choices) {
        std::vector<std::pair<int, int>> tests;
        for (const auto& t : c.tests)
            tests.emplace_back(t.board, t.test);
        args.push_back(PsfixArgs(c.id, tests));
    }
    const auto results = Clients(args);
    for (size_t i = 0; i < std::size(choices); ++i) {
        const auto& c = choices[i];
        SCOPED_TRACE("choice " + std::to_string(c.id));
        ASSERT_EQ(results[i].exitCode, 0);
        const auto runs = Split(results[i]);
        // Has to hold before the loop, which uses the index of a run to pick its expected test.
        ASSERT_EQ(runs.size(), c.tests.size());
        for (size_t t = 0; t < runs.size(); ++t) {
            const auto& expected = c.tests[t];
            const auto& run = runs[t];
            SCOPED_TRACE("test " + std::to_string(expected.test));
            EXPECT_EQ(run.board, expected.board);
            EXPECT_EQ(run.test, expected.test);
            EXPECT_EQ(run.token, 1);
            EXPECT_EQ(run.verdict, "Passed");
            EXPECT_TRUE(Contains(run, expected.row)) << expected.row;
            const auto rows = LimitRows(run);
            EXPECT_EQ(rows.size(), expected.limitRows);
            for (const auto& row : rows) {
                EXPECT_TRUE(row.passed);
                EXPECT_GE(row.value, row.low);
                EXPECT_LE(row.value, row.high);
            }
            // Also covers rows without limits, which LimitRows does not return.
            for (const auto& s : run.status)
                EXPECT_EQ(s.find("FAIL"), std::string::npos) << s;
        }
    }
}

TEST(PowerSupplyFixtureClient, EachFaultFailsOnlyTheTestThatShouldCatchIt) {
    struct Case {
        const char* fault;
        int choice;
        int test;
        // Compared in full, reading included, so the simulated fault must give exactly this value.
        const char* row;    // the failing row (its text)
        const char* limits; // the line after it ("" when the row has no limits line)
    } cases[] = {
        {"dead-self-monitor", 224, 0, "Counts Convert to a Voltage of 0.00000   +++ FAILED",
         "Expected Voltage: 24.000   Lower Limit: 22.500  Upper Limit: 26.000"},
        {"stuck-ram-bit", 224, 0, "SRAM_READ={ADDRESS:0x3000;ReadVal:0xfe;ExpVal:0xff}", ""},
        // The loader never comes up: the memory test fails, the fixture's own program runs the rest.
        {"dead-loader", 224, 0, "Diagnostic Loader Not Running  +++ FAILED", ""},
        {"drooping-24v-output", 224, 6, "Counts Convert to a Voltage of 23.00059   +++ FAILED",
         "Expected Voltage: 25.3198   Lower Limit: 24.5883  Upper Limit: 26.0590"},
        {"stuck-uut-lm80-bit", 224, 6, "LM80 register 0x4 contained data 0xf2   +++ FAILED", ""},
        {"drooping-15v-monitor", 224, 46, "Counts Convert to a Voltage of 1.10012   +++ FAILED",
         "Expected Voltage: 1.27500   Lower Limit: 1.17000  Upper Limit: 1.38000"},
        {"stuck-expander-bit", 224, 46,
         "Read 0xa455 from the TE Board IO Expander.  Expected 0xa454     +++ FAILED", ""},
        {"steep-set-point-readout", 224, 47,
         "TE ADS7828 Count Converts to a TE Temperature(celsius) of  -63.07214   +++ FAILED",
         "Expected Temperature: -60.000   Lower Limit: -62.000  Upper Limit: -58.000"},
        {"imager-amp-offset", 224, 52, "Offset Adjust Failed", ""},
        {"slow-integrator", 224, 53, "Elapsed Time to Integrate from 5V to 4V: 0.000   +++ FAILED",
         "Expected Elapsed Time: 8.000   Lower Limit: 6.500  Upper Limit: 9.500"},
        {"late-hot-fault", 224, 54, "No Fault Generated by Out of limit Temperature +++ FAILED",
         "Expected Fault Temp: 60   Minimum: 55.00   Maximum: 63.0"},
        {"hot-lm75", 224, 54,
         "Temperature: 42.50\xC2\xB0"
         "C 108.50\xC2\xB0"
         "F  - +++FAILED",
         ""},
        {"dead-tach-input", 220, 7, "Fan 1 Count 255   +++ FAILED",
         "Expected Count: 190   Lower Limit: 165  Upper Limit: 224"},
        {"weak-shutter-drive", 221, 8, "Counts Convert to a Voltage of 30.80028 - +++ FAILED",
         "Expected Voltage Greater Than: 33.0"},
    };
    // The power-supply lists run the tests before the faulty one as well, so a fault that spills
    // over into them is noticed.
    const std::vector<std::pair<int, int>> t220{{5, 0}, {5, 6}, {5, 7}}, t221{{5, 0}, {5, 6}, {5, 7}, {5, 8}};
    std::vector<std::vector<std::string>> args;
    for (const auto& c : cases)
        args.push_back(PsfixArgs(c.choice,
                                 c.choice == 220   ? t220
                                 : c.choice == 221 ? t221
                                                   : kTE224,
                                 c.fault));
    const auto results = Clients(args);
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.fault);
        // With a fault there are four pairs besides the tests. For choice 224 that is 22
        // arguments, 11 pairs, less 4: 7 tests.
        const auto run = OnlyTestFailed(results[i], args[i].size() / 2 - 4, c.test); // the --start pairs
        // Without a run there are no rows to look at, but the remaining faults are still checked.
        if (!run) continue;
        EXPECT_EQ(run->verdict, "Failed");
        std::vector<std::string> texts;
        for (const auto& s : run->status)
            texts.push_back(Text(s));
        const auto at = std::find(texts.begin(), texts.end(), c.row);
        ASSERT_NE(at, texts.end()) << c.row;
        // An empty string means that no limits line is expected; otherwise it must follow the
        // failing row directly.
        if (*c.limits) {
            ASSERT_NE(at + 1, texts.end());
            EXPECT_EQ(at[1], c.limits);
        }
    }
}

// A name the client does not know is refused before anything runs.
TEST(PowerSupplyFixtureClient, AnUnknownFaultIsRefused) {
    // The choice and the test are ones the client accepts elsewhere, which leaves the fault name
    // as the only reason to refuse.
    const Transcript r = diagclient::Client(PsfixArgs(224, {{0, 0}}, "no-such-fault"));
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_TRUE(r.lines.empty());
}

} // namespace
