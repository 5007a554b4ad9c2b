// Every fixture of the client through whole sessions, the boards and tests read from the fixture's
// own lists: each test it lists has a name; its suite run twice in one session passes twice on a
// healthy board; an abort followed at once by the next test (no wait for the abort to drain),
// twenty times over, runs that next test each time and reports it under its own numbers.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "diag_client_support.h"

namespace {

using diagclient::Clients;
using diagclient::Transcript;

// The fixtures of the client, each with a healthy board (or none) on it.
const std::vector<std::vector<std::string>> kFixtures = diagclient::HealthyFixtures(false);

std::string Name(const std::vector<std::string>& fixture) {
    std::string n;
    for (const auto& a : fixture)
        n += a + " ";
    return n;
}

struct Listed {
    long board, test;
    std::string name;
};

std::vector<Listed> Tests(const Transcript& r) {
    std::vector<Listed> v;
    const std::regex line("TEST\t([0-9]+)\t([0-9]+)\t(.*)");
    for (const auto& l : r.Starting("TEST\t")) {
        std::smatch m;
        if (std::regex_match(l, m, line)) v.push_back({std::stol(m[1]), std::stol(m[2]), m[3]});
    }
    return v;
}

struct Completion {
    long board, test, token;
    std::string verdict;
};

std::vector<Completion> Completions(const Transcript& r) {
    std::vector<Completion> v;
    const std::regex line("COMPLETE\t([0-9]+)\t([0-9]+)\t([0-9]+)\t(Passed|Failed) .*");
    for (const auto& l : r.Starting("COMPLETE\t")) {
        std::smatch m;
        if (std::regex_match(l, m, line))
            v.push_back({std::stol(m[1]), std::stol(m[2]), std::stol(m[3]), m[4]});
        else
            v.push_back({-1, -1, -1, l});
    }
    return v;
}

// How many times test `t` completed in a transcript; each completion must be a pass.
int PassedRuns(const Transcript& r, const Listed& t) {
    int ran = 0;
    for (const auto& c : Completions(r))
        if (c.board == t.board && c.test == t.test) {
            ++ran;
            EXPECT_EQ(c.verdict, "Passed");
        }
    return ran;
}

TEST(DiagSessions, EachListedTestHasANameAndASuiteRunTwicePassesTwice) {
    std::vector<std::vector<std::string>> args;
    for (const auto& f : kFixtures) {
        args.push_back(f);
        args.back().insert(args.back().end(),
                           {"--start", "#0,*", "--start", "#1,*", "--repeat", "2", "--wait-seconds", "60"});
    }
    const auto results = Clients(args);
    for (size_t i = 0; i < kFixtures.size(); ++i) {
        SCOPED_TRACE(Name(kFixtures[i]));
        const auto& r = results[i];
        const auto listed = Tests(r);
        ASSERT_FALSE(listed.empty());
        for (const auto& t : listed)
            EXPECT_NE(t.name.find_first_not_of(' '), std::string::npos)
                << "board " << t.board << " test " << t.test << " has no name";
        // The two first boards' tests, once and then again, each passing.
        std::vector<std::pair<long, long>> expected;
        std::vector<long> order;
        for (const auto& t : listed)
            if (order.empty() || order.back() != t.board) order.push_back(t.board);
        if (order.size() > 2) order.resize(2);
        for (int round = 0; round < 2; ++round)
            for (const auto& t : listed)
                if (std::find(order.begin(), order.end(), t.board) != order.end())
                    expected.emplace_back(t.board, t.test);
        EXPECT_EQ(r.exitCode, 0);
        const auto done = Completions(r);
        ASSERT_EQ(done.size(), expected.size());
        for (size_t k = 0; k < done.size(); ++k) {
            SCOPED_TRACE("run " + std::to_string(k));
            EXPECT_EQ(done[k].board, expected[k].first);
            EXPECT_EQ(done[k].test, expected[k].second);
            EXPECT_EQ(done[k].verdict, "Passed");
        }
    }
}

TEST(DiagSessions, AnAbortFollowedAtOnceByTheNextTestRunsItUnderItsOwnNumbers) {
    constexpr int kRounds = 20;
    std::vector<std::vector<std::string>> args;
    for (const auto& f : kFixtures) {
        args.push_back(f);
        args.back().insert(args.back().end(), {"--abort", "#0,#0", "--start", "#0,#1", "--repeat",
                                               std::to_string(kRounds), "--wait-seconds", "60"});
    }
    const auto results = Clients(args);
    for (size_t i = 0; i < kFixtures.size(); ++i) {
        SCOPED_TRACE(Name(kFixtures[i]));
        const auto& r = results[i];
        const auto listed = Tests(r);
        ASSERT_GE(listed.size(), 2u);
        const long board = listed[0].board, aborted = listed[0].test;
        ASSERT_EQ(listed[1].board, board);
        const long next = listed[1].test;
        EXPECT_EQ(r.exitCode, 0);
        // Every start and abort was taken.
        for (const auto& l : r.lines) {
            if (l.rfind("START\t", 0) == 0) EXPECT_EQ(l, "START\t0");
        }
        int ran = 0, answered = 0;
        for (const auto& c : Completions(r)) {
            if (c.board == board && c.test == next) {
                ++ran;
                EXPECT_EQ(c.verdict, "Passed");
            } else if (c.board == board && c.test == aborted) {
                ++answered;
            } else {
                ADD_FAILURE() << "a completion under numbers never started: " << c.board << " " << c.test
                              << " " << c.verdict;
            }
        }
        EXPECT_EQ(ran, kRounds);
        EXPECT_LE(answered, kRounds);
    }
}

// Aborts test `aborted` on its n-th status line (the line's event aborts, on the thread that runs
// the test), for n = 1, 1 + stride, 1 + 2 stride ... until the test ends before the abort lands,
// and starts test `next` once the abort has returned; `check` looks at each transcript (three
// clients at a time).
void AbortOnEachLine(const std::vector<std::string>& fixture, const char* aborted, const char* next,
                     int stride,
                     const std::function<void(const Transcript&, const std::vector<Listed>&)>& check) {
    bool past = false;
    for (int first = 1; first < 2000 && !past; first += 3 * stride) {
        std::vector<std::vector<std::string>> args;
        for (int n = first; n < first + 3 * stride; n += stride) {
            args.push_back(fixture);
            args.back().insert(args.back().end(), {"--abort", aborted, "--abort-at-status", std::to_string(n),
                                                   "--start", next, "--wait-seconds", "120"});
        }
        const auto results = Clients(args);
        for (size_t k = 0; k < results.size(); ++k) {
            SCOPED_TRACE("abort on status line " + std::to_string(first + stride * static_cast<int>(k)));
            const auto& r = results[k];
            EXPECT_EQ(r.exitCode, 0);
            const auto aborts = r.Starting("ABORT\t");
            ASSERT_EQ(aborts.size(), 1u);
            if (aborts[0] == "ABORT\tnone") past = true;
            check(r, Tests(r));
        }
    }
    EXPECT_TRUE(past) << "the aborted test never ended before its abort";
}

// The abort of the first test lands on each of its status lines in turn, and the next test, started
// once the abort has returned, passes wherever the abort landed: nothing the abort leaves half done
// reaches it.
TEST(DiagSessions, AnAbortOnEachLineOfTheFirstTestLeavesTheNextOnePassing) {
    const std::vector<std::vector<std::string>> fixtures = {
        {"--fixture", "compact"},
        {"--fixture", "velloran"},
        {"--fixture", "velloran", "--board", "ccd"},
    };
    for (const auto& f : fixtures) {
        SCOPED_TRACE(Name(f));
        AbortOnEachLine(f, "#0,#0", "#0,#1", 1, [](const Transcript& r, const std::vector<Listed>& listed) {
            ASSERT_GE(listed.size(), 2u);
            EXPECT_EQ(PassedRuns(r, listed[1]), 1);
        });
    }
}

// The compact CCD board seated on its fixture runs each test on a controller of its own, behind the
// fixture's. An abort landing on a status line of a test stops the board's own test as well and
// waits for it to end before the next test starts: the board's "Test Aborted" comes before the
// aborted test's completion, never in the next test's transcript, and the next test passes. Every
// third line of the test is asked (the board's part starts some forty lines in).
TEST(DiagSessions, AnAbortOfTheSeatedBoardEndsItsOwnTestBeforeTheNextOne) {
    AbortOnEachLine({"--fixture", "compact", "--board", "seated"}, "#0,#1", "#0,#2", 3,
                    [](const Transcript& r, const std::vector<Listed>& listed) {
                        ASSERT_GE(listed.size(), 3u);
                        const std::string ended = "COMPLETE\t" + std::to_string(listed[1].board) + "\t" +
                                                  std::to_string(listed[1].test) + "\t";
                        bool after = false;
                        for (const auto& l : r.lines) {
                            if (l.rfind(ended, 0) == 0) after = true;
                            if (after && l.rfind("STATUS\t", 0) == 0)
                                EXPECT_EQ(l.find("\tTest Aborted"), std::string::npos)
                                    << "after its completion: " << l;
                        }
                        EXPECT_TRUE(after) << "the aborted test did not complete";
                        EXPECT_EQ(PassedRuns(r, listed[2]), 1);
                    });
}

} // namespace
