// Runs zqhw_diag_client in processes of its own and reads back their transcripts.
#pragma once

#include <gtest/gtest.h>
#include <qor/os/paths.h>

#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <spawn.h>
#include <string>
#include <vector>

extern char** environ;

namespace diagclient {

struct Transcript {
    int exitCode = -1;
    std::vector<std::string> lines;
    // The texts of the STATUS lines.
    std::vector<std::string> Status() const {
        std::vector<std::string> s;
        for (const auto& l : lines)
            if (l.rfind("STATUS\t", 0) == 0) s.push_back(l.substr(l.find('\t', 7) + 1));
        return s;
    }
    std::vector<std::string> Starting(const std::string& prefix) const {
        std::vector<std::string> s;
        for (const auto& l : lines)
            if (l.rfind(prefix, 0) == 0) s.push_back(l);
        return s;
    }
};

// One client per argument list, at most three at a time; the transcripts in the same order.
inline std::vector<Transcript> Clients(const std::vector<std::vector<std::string>>& runs) {
    std::vector<Transcript> results(runs.size());
    const auto folder = std::filesystem::path(qor::os::TempFolder());
    for (size_t first = 0; first < runs.size(); first += 3) {
        const size_t end = std::min(runs.size(), first + 3);
        std::vector<pid_t> pids(end - first, -1);
        for (size_t i = first; i < end; ++i) {
            std::vector<std::string> all{ZQHW_DIAG_CLIENT};
            all.insert(all.end(), runs[i].begin(), runs[i].end());
            all.push_back("--out");
            all.push_back((folder / ("diag_client_" + std::to_string(i) + ".txt")).string());
            std::vector<char*> argv;
            for (auto& a : all)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            if (posix_spawn(&pids[i - first], argv[0], nullptr, nullptr, argv.data(), environ) != 0)
                pids[i - first] = -1;
        }
        for (size_t i = first; i < end; ++i) {
            Transcript& r = results[i];
            if (pids[i - first] < 0) continue;
            int status = 0;
            waitpid(pids[i - first], &status, 0);
            r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            const auto out = folder / ("diag_client_" + std::to_string(i) + ".txt");
            {
                std::ifstream in(out, std::ios::binary);
                for (std::string line; std::getline(in, line);)
                    r.lines.push_back(line);
            }
            std::error_code ec;
            std::filesystem::remove(out, ec);
        }
    }
    return results;
}

// One test of a transcript: its completion and the status texts from its start to its end.
struct TestRun {
    long board = -1, test = -1, token = -1;
    std::string verdict;
    std::vector<std::string> status;
};

inline std::vector<TestRun> Split(const Transcript& r) {
    std::vector<TestRun> runs;
    TestRun current;
    bool open = false;
    for (const auto& l : r.lines) {
        if (l.rfind("START\t", 0) == 0) {
            current = TestRun();
            open = true;
        } else if (open && l.rfind("STATUS\t", 0) == 0) {
            current.status.push_back(l.substr(l.find('\t', 7) + 1));
        } else if (open && l.rfind("COMPLETE\t", 0) == 0) {
            std::smatch m;
            if (std::regex_match(l, m,
                                 std::regex("COMPLETE\t([0-9]+)\t([0-9]+)\t([0-9]+)\t(Passed|Failed) .*"))) {
                current.board = std::stol(m[1]);
                current.test = std::stol(m[2]);
                current.token = std::stol(m[3]);
                current.verdict = m[4];
            }
            runs.push_back(current);
            open = false;
        }
    }
    return runs;
}

// A run with one fault injected: the client ended normally after `count` tests, and only `test`
// failed (token 0, the others 1). Returns the failing run; nullopt, with the mismatches reported,
// when there is none.
inline std::optional<TestRun> OnlyTestFailed(const Transcript& r, size_t count, long test) {
    EXPECT_EQ(r.exitCode, 0);
    const auto runs = Split(r);
    EXPECT_EQ(runs.size(), count);
    std::optional<TestRun> failing;
    for (const auto& run : runs) {
        EXPECT_EQ(run.token, run.test == test ? 0 : 1) << "test " << run.test;
        if (run.test == test) failing = run;
    }
    EXPECT_TRUE(failing.has_value()) << "no run of test " << test;
    return failing;
}

// The rows of a run that show a reading and then its limits ("... 1.23456    - PASSED", then
// "... Lower Limit: 1.2  Upper Limit: 1.3"): each reading is checked inside its limits; the count.
inline size_t PassedLimitRows(const std::vector<std::string>& status) {
    const std::regex value("(-?[0-9.]+) +- PASSED$");
    const std::regex limits("Lower Limit: (-?[0-9.]+) +Upper Limit: (-?[0-9.]+)$");
    size_t rows = 0;
    for (size_t k = 0; k < status.size(); ++k) {
        std::smatch l, v;
        if (!std::regex_search(status[k], l, limits)) continue;
        ++rows;
        if (k == 0 || !std::regex_search(status[k - 1], v, value)) {
            ADD_FAILURE() << "no reading before " << status[k];
            continue;
        }
        EXPECT_GE(std::stod(v[1]), std::stod(l[1])) << status[k - 1];
        EXPECT_LE(std::stod(v[1]), std::stod(l[2])) << status[k - 1];
    }
    return rows;
}

// A failing row: a limit check's "+++ FAILED", an operator's " +++ Failed", a bare "Failed"
// verdict line, a memory test's "ERROR!" or a wrap test's "Wrap Error".
inline bool IsFailingRow(const std::string& s) {
    const std::string bare = "\tFailed";
    return s.find("FAILED") != std::string::npos || s.find("+++ Failed") != std::string::npos ||
           (s.size() >= bare.size() && s.compare(s.size() - bare.size(), bare.size(), bare) == 0) ||
           s.rfind("ERROR!", 0) == 0 || s.find("!! Wrap Error !!") != std::string::npos;
}

// A board on a fixture, both ways: one client run per case, the board's tests one after the
// other. A test the case's fault (or the operator's verdict) should fail ends token 0 and the first
// of them shows its first failing row and the line after it (its limits); every other test passes
// with no failing row and `limitRows` limit rows, each reading inside its limits.
struct BoardCase {
    const char* fault; // "" for a healthy board
    const char* seed;
    std::vector<long> failing; // the tests the fault fails; the first one's row below
    const char* row;
    const char* limits;           // null: nothing to compare after the row
    const char* verdict = "pass"; // the operator's answer to every question
};

// The healthy board (seed 1), and the faults of the memory (2) and wrap (3) tests that the Velloran
// board and the compact fixture share, as their first failing rows show them.
inline const BoardCase kHealthyBoard{"", "1", {}, nullptr, nullptr};
inline const BoardCase kStuckRamBit{"stuck-ram-bit",
                                    "1",
                                    {2},
                                    "ERROR! SRAM@0x4100, Set to 0x00, Read 0x01  "
                                    "\tSRAM_READ={ADDRESS:0x4100;ReadVal:0x1;ExpVal:0x0}",
                                    nullptr};
inline const BoardCase kStuckWrapLine{
    "stuck-wrap-line",
    "1",
    {3},
    "!! Wrap Error !! Result Index 8 Expected Address 0xffb0, Actual Address 0xffa8 \t",
    nullptr};

// `fixture`: the client's arguments that choose the fixture and the board on it; `passTokens`: the
// completion token of each test that passes (empty: 1 for every test).
inline void CheckBoard(const std::vector<std::string>& fixture, long token, const char* boardLine,
                       const std::vector<long>& tests, const std::vector<size_t>& limitRows,
                       const std::vector<BoardCase>& cases, const std::vector<long>& passTokens = {}) {
    std::vector<std::vector<std::string>> args;
    for (const auto& c : cases) {
        args.push_back(fixture);
        args.back().insert(args.back().end(), {"--seed", c.seed, "--verdict", c.verdict});
        for (long t : tests)
            args.back().insert(args.back().end(),
                               {"--start", std::to_string(token) + "," + std::to_string(t)});
        if (*c.fault) args.back().insert(args.back().end(), {"--fault", c.fault});
    }
    const auto results = Clients(args);
    for (size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(std::string(*c.fault ? c.fault : "healthy") + ", seed " + c.seed + ", verdict " +
                     c.verdict);
        ASSERT_EQ(results[i].exitCode, 0);
        EXPECT_EQ(results[i].Starting("BOARD\t"), std::vector<std::string>{boardLine});
        const auto runs = Split(results[i]);
        ASSERT_EQ(runs.size(), tests.size());
        for (size_t t = 0; t < runs.size(); ++t) {
            const auto& run = runs[t];
            SCOPED_TRACE("test " + std::to_string(tests[t]));
            EXPECT_EQ(run.test, tests[t]);
            const bool fails = std::count(c.failing.begin(), c.failing.end(), run.test) > 0;
            EXPECT_EQ(run.token, fails ? 0 : passTokens.empty() ? 1 : passTokens[t]);
            if (fails) {
                if (run.test != c.failing.front()) continue;
                const auto failed = std::find_if(run.status.begin(), run.status.end(), IsFailingRow);
                ASSERT_NE(failed, run.status.end());
                EXPECT_EQ(*failed, c.row);
                if (c.limits) {
                    ASSERT_NE(failed + 1, run.status.end());
                    EXPECT_EQ(failed[1], c.limits);
                }
                continue;
            }
            for (const auto& s : run.status)
                EXPECT_FALSE(IsFailingRow(s)) << s;
            EXPECT_EQ(PassedLimitRows(run.status), limitRows[t]);
        }
    }
}

inline Transcript Client(const std::vector<std::string>& args) {
    return Clients({args})[0];
}

// The fixtures of the client, each with a healthy board (or none) on it; with `seated`, the
// compact fixture also with the compact CCD board seated on it.
inline std::vector<std::vector<std::string>> HealthyFixtures(bool seated) {
    std::vector<std::vector<std::string>> f = {
        {"--fixture", "te"},
        {"--fixture", "lscan"},
        {"--fixture", "psfix"},
        {"--fixture", "compact"},
        {"--fixture", "compact", "--board", "translator"},
        {"--fixture", "compact", "--board", "ps"},
        {"--fixture", "velloran"},
        {"--fixture", "velloran", "--board", "ccd"},
        {"--fixture", "velloran", "--board", "preamp"},
        {"--fixture", "velloran", "--board", "20khz"},
    };
    if (seated) f.insert(f.begin() + 6, {"--fixture", "compact", "--board", "seated"});
    return f;
}

} // namespace diagclient
