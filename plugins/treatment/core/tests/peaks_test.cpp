/*
 * Checks the search for peak positions and the half width at one of them, each against small
 * hand-made curves. SearchPeaks works on indices alone, while HalfWidthAt also asks a function for
 * the axis value of an index.
 */
#include <gtest/gtest.h>

#include "qor/treatment/peaks.h"

using namespace qor::treatment;

TEST(PeakSearch, FindsTheVectorsOfTheTable) {
    struct Case {
        const char* what;
        std::vector<float> y;
        std::uint32_t size, level;
        std::vector<int> peaks;
    };
    // A plateau reports its middle, and a rise without a fall after it is no peak. The level is a
    // percentage of the maximum: at 50, a height of 1 beside 5 is below 2.5 and dropped.
    const Case cases[] = {
        {"single", {0, 5, 0, 0}, 2, 10, {1}},
        {"plateau", {0, 3, 3, 3, 0, 0, 0, 0}, 4, 10, {2}},
        {"maximum at the end", {0, 1, 2, 3}, 2, 10, {}},
        {"size 1", {0, 5, 0, 0}, 1, 10, {}},
        {"size 0", {0, 5, 0, 0}, 0, 10, {}},
        {"below the level", {0, 5, 0, 1, 0, 0}, 2, 50, {1}},
        {"two", {0, 5, 0, 0, 0, 4, 0, 0}, 2, 10, {1, 5}},
        {"flat", {2, 2, 2, 2, 2}, 2, 10, {}},
        {"empty", {}, 2, 10, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SearchPeaks(c.y.data(), static_cast<int>(c.y.size()), c.size, c.level), c.peaks) << c.what;
}

TEST(PeakSearch, HalfWidthIsTheNearestPointBelowHalfHeight) {
    auto axis = [](int i) { return 100.0 + 2.0 * i; };
    struct Case {
        const char* what;
        std::vector<float> y;
        int k;
        bool found;
        double half;
    };
    // Half of 10 is 5. In the first case the values 6 do not pass and the values 1 do, two points
    // away: 2 * 2.0 = 4.0.
    const Case cases[] = {
        {"both sides", {0, 1, 6, 10, 6, 1, 0}, 3, true, 4.0},
        {"right nearer", {0, 1, 6, 10, 4, 1, 0}, 3, true, 2.0},
        {"never below half", {7, 8, 10, 9, 8}, 2, false, 250.0},
    };
    for (const auto& c : cases) {
        double half = -1;
        EXPECT_EQ(HalfWidthAt(c.y.data(), static_cast<int>(c.y.size()), c.k, axis, &half), c.found) << c.what;
        // The output is written even when the function returns false.
        EXPECT_EQ(half, c.half) << c.what;
    }
}
