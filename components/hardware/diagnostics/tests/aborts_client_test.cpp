// An abort at each step of each test of every fixture, and the test after it: once the aborted test
// has completed, nothing of it comes any more (no status line of it, no second completion), and the
// next test passes. A board that runs its own test behind the fixture (the compact CCD board seated
// on its fixture) is where a line could run on: the fixture's abort waits for it.
//
// Each fixture's tests are read from one clean run of its suite, which also gives each test's own
// lines. Then, for each test, one client sweeps the abort over its status lines (a round per line:
// abort the test on that line, start the next one, wait for it), until the test ends before the
// line. A long test is asked on about kPoints of its lines, spread from the first to the last;
// QOR_DIAG_ABORT_EVERY_LINE=1 asks every line.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "diag_client_support.h"

namespace diag_aborts {

using diagclient::Clients;
using diagclient::Transcript;

// Every fixture of the client with each board it can carry (a healthy one).
const std::vector<std::vector<std::string>> kFixtures = diagclient::HealthyFixtures(true);

constexpr int kPoints = 12;

std::string Name(const std::vector<std::string>& args) {
    std::string n;
    for (const auto& a : args)
        n += a + " ";
    return n;
}

// What a status line says, as a shape to compare: the text without the running section's name
// (which a test takes over from the one before it) and with its numbers blanked (readings differ
// from run to run, the words do not); empty for a line that says nothing (a spacer).
std::string Shape(const std::string& line) {
    static const std::regex number("-?[0-9]+");
    std::string text = line.substr(std::min(line.size(), line.find('\t', 7) + 1));
    const auto tab = text.find('\t');
    if (tab != std::string::npos) text = text.substr(tab + 1);
    if (text.find_first_not_of(" \t") == std::string::npos) return {};
    return std::regex_replace(text, number, "#");
}

struct ListedTest {
    long board, test;
    int position; // in its board's list
};

std::string CompletionOf(long board, long test) {
    return "COMPLETE\t" + std::to_string(board) + "\t" + std::to_string(test) + "\t";
}

bool Starts(const std::string& line, const std::string& prefix) {
    return line.rfind(prefix, 0) == 0;
}

// The status lines of each test of a run in which the tests ran one after the other.
std::map<std::pair<long, long>, std::vector<std::string>> LinesOfEachTest(const Transcript& r) {
    std::map<std::pair<long, long>, std::vector<std::string>> of;
    std::vector<std::string> current;
    const std::regex complete("COMPLETE\t([0-9]+)\t([0-9]+)\t.*");
    for (const auto& l : r.lines) {
        std::smatch m;
        if (Starts(l, "START\t"))
            current.clear();
        else if (Starts(l, "STATUS\t"))
            current.push_back(l);
        else if (std::regex_match(l, m, complete))
            of[{std::stol(m[1]), std::stol(m[2])}] = current;
    }
    return of;
}

TEST(DiagAborts, AnAbortOnEachLineOfEachTestLeavesNothingOfItInTheNextTestWhichPasses) {
    const bool everyLine = std::getenv("QOR_DIAG_ABORT_EVERY_LINE") != nullptr;
    // One clean run of every board's tests per fixture.
    std::vector<std::vector<std::string>> suites;
    for (const auto& f : kFixtures) {
        suites.push_back(f);
        for (int b = 0; b < 4; ++b)
            suites.back().insert(suites.back().end(), {"--start", "#" + std::to_string(b) + ",*"});
        suites.back().insert(suites.back().end(), {"--wait-seconds", "120"});
    }
    const auto clean = Clients(suites);

    struct Sweep {
        size_t fixture;
        size_t boardPosition;
        ListedTest aborted, next;
    };
    std::vector<Sweep> sweeps;
    std::vector<std::vector<std::string>> args;
    std::vector<std::map<std::pair<long, long>, std::vector<std::string>>> own(kFixtures.size());
    for (size_t i = 0; i < kFixtures.size(); ++i) {
        SCOPED_TRACE(Name(kFixtures[i]));
        ASSERT_EQ(clean[i].exitCode, 0);
        own[i] = LinesOfEachTest(clean[i]);
        // The boards in the order listed, and each board's tests.
        std::vector<long> boards;
        std::map<long, std::vector<long>> tests;
        const std::regex listed("TEST\t([0-9]+)\t([0-9]+)\t.*");
        for (const auto& l : clean[i].lines) {
            std::smatch m;
            if (!std::regex_match(l, m, listed)) continue;
            const long b = std::stol(m[1]);
            if (tests[b].empty()) boards.push_back(b);
            tests[b].push_back(std::stol(m[2]));
        }
        ASSERT_FALSE(boards.empty());
        for (size_t bp = 0; bp < boards.size() && bp < 4; ++bp) {
            const auto& list = tests[boards[bp]];
            for (size_t t = 0; t < list.size(); ++t) {
                const size_t n = (t + 1) % list.size();
                const auto lines = own[i][{boards[bp], list[t]}].size();
                ASSERT_GT(lines, 0u) << "test " << list[t] << " did not run cleanly";
                const size_t stride = everyLine ? 1 : std::max<size_t>(1, (lines + kPoints - 1) / kPoints);
                const std::string b = "#" + std::to_string(bp);
                sweeps.push_back({i,
                                  bp,
                                  {boards[bp], list[t], static_cast<int>(t)},
                                  {boards[bp], list[n], static_cast<int>(n)}});
                args.push_back(kFixtures[i]);
                args.back().insert(args.back().end(), {"--abort", b + ",#" + std::to_string(t), "--start",
                                                       b + ",#" + std::to_string(n), "--abort-sweep",
                                                       std::to_string(stride), "--wait-seconds", "120"});
            }
        }
    }

    // Each next test also on its own, the first of its session: what a test says when nothing ran
    // before it (a board looked up again, say) is its own too.
    std::vector<std::vector<std::string>> firsts;
    for (const auto& sw : sweeps) {
        firsts.push_back(kFixtures[sw.fixture]);
        firsts.back().insert(
            firsts.back().end(),
            {"--start", "#" + std::to_string(sw.boardPosition) + ",#" + std::to_string(sw.next.position),
             "--wait-seconds", "120"});
    }
    const auto firstRuns = Clients(firsts);
    std::vector<std::map<std::pair<long, long>, std::vector<std::string>>> alone(kFixtures.size());
    for (size_t s = 0; s < sweeps.size(); ++s) {
        EXPECT_EQ(firstRuns[s].exitCode, 0);
        for (auto& [test, lines] : LinesOfEachTest(firstRuns[s]))
            alone[sweeps[s].fixture][test] = lines;
    }

    const auto results = Clients(args);
    for (size_t s = 0; s < sweeps.size(); ++s) {
        const auto& sw = sweeps[s];
        const auto& r = results[s];
        SCOPED_TRACE(Name(kFixtures[sw.fixture]) + "test " + std::to_string(sw.aborted.test) +
                     " aborted, then test " + std::to_string(sw.next.test));
        EXPECT_EQ(r.exitCode, 0);
        // The rounds of the sweep.
        std::vector<std::vector<std::string>> rounds;
        std::vector<std::string> at;
        for (const auto& l : r.lines) {
            if (Starts(l, "ROUND\t")) {
                rounds.emplace_back();
                at.push_back(l.substr(6));
            } else if (!rounds.empty()) {
                rounds.back().push_back(l);
            }
        }
        ASSERT_FALSE(rounds.empty());
        const std::string abortedEnds = CompletionOf(sw.aborted.board, sw.aborted.test);
        const std::string nextEnds = CompletionOf(sw.next.board, sw.next.test);
        // The aborted test's lines: those of its clean run and those it wrote before its
        // completion in every round, less those the next test writes itself.
        std::set<std::string> nextShapes, abortedShapes;
        for (const auto& l : own[sw.fixture][{sw.next.board, sw.next.test}])
            nextShapes.insert(Shape(l));
        for (const auto& l : alone[sw.fixture][{sw.next.board, sw.next.test}])
            nextShapes.insert(Shape(l));
        for (const auto& l : own[sw.fixture][{sw.aborted.board, sw.aborted.test}])
            abortedShapes.insert(Shape(l));
        for (const auto& round : rounds)
            for (const auto& l : round) {
                if (Starts(l, abortedEnds)) break;
                if (Starts(l, "STATUS\t")) abortedShapes.insert(Shape(l));
            }
        for (const auto& l : nextShapes)
            abortedShapes.erase(l);
        abortedShapes.erase(std::string());

        bool past = false;
        for (size_t k = 0; k < rounds.size(); ++k) {
            SCOPED_TRACE("abort on status line " + at[k]);
            const auto& round = rounds[k];
            int aborts = 0, abortedRuns = 0, nextRuns = 0;
            std::vector<std::string> wrong; // what this round shows after the aborted test ended
            bool ended = false;
            for (const auto& l : round) {
                if (Starts(l, "ABORT\t")) {
                    ++aborts;
                    if (l == "ABORT\tnone") past = true;
                }
                // The aborted test's completion (the next one's comes in the same form when the
                // board lists one test only).
                if (Starts(l, abortedEnds) && !ended) {
                    ++abortedRuns;
                    ended = true;
                    continue;
                }
                if (!ended) continue;
                if (Starts(l, nextEnds)) {
                    ++nextRuns;
                    if (l.find("\tPassed") == std::string::npos)
                        wrong.push_back("the next test failed: " + l);
                } else if (Starts(l, "COMPLETE\t")) {
                    wrong.push_back("a completion after the aborted test's: " + l);
                } else if (Starts(l, "STATUS\t") && abortedShapes.count(Shape(l))) {
                    wrong.push_back("a line of the aborted test after its completion: " + l);
                }
            }
            if (aborts != 1) wrong.push_back(std::to_string(aborts) + " abort lines");
            if (abortedRuns != 1) wrong.push_back("the aborted test did not complete");
            if (nextRuns != 1) wrong.push_back(std::to_string(nextRuns) + " completions of the next test");
            for (size_t w = 0; w < wrong.size() && w < 4; ++w)
                ADD_FAILURE() << wrong[w];
            if (!wrong.empty()) break; // one round of a sweep is enough to read
        }
        EXPECT_TRUE(past) << "the sweep ended before the aborted test ran out of lines";
    }
}

// The seated compact board stalls on one of its requests for longer than the fixture gives its
// test and then its abort: the user is told that the board's test could not be stopped, and the
// next test is refused (told as well) rather than started on a board whose test still runs, where
// it could not reach the board ("Couldn't Connect to a USB Device") and would take the old test's
// completion for its own.
TEST(DiagAborts, ABoardTestThatCannotBeStoppedIsToldAndTheNextTestIsRefused) {
    const auto r =
        diagclient::Client({"--fixture", "compact", "--board", "seated", "--fault", "stalled-board-request",
                            "--start", "#0,#0", "--start", "#0,#1", "--wait-seconds", "120"});
    EXPECT_EQ(r.exitCode, 0);
    const auto runs = diagclient::Split(r);
    ASSERT_EQ(runs.size(), 2u);
    auto holds = [](const diagclient::TestRun& run, const std::string& text) {
        for (const auto& s : run.status)
            if (s.find(text) != std::string::npos) return true;
        return false;
    };
    EXPECT_EQ(runs[0].verdict, "Failed");
    EXPECT_TRUE(holds(runs[0], "The Board's Test Could Not Be Stopped"));
    EXPECT_EQ(runs[1].verdict, "Failed");
    EXPECT_TRUE(holds(runs[1], "The Board's Previous Test Has Not Ended: Test Not Run"));
    EXPECT_FALSE(holds(runs[1], "USB Device")) << "the next test went to the board";
}

} // namespace diag_aborts
