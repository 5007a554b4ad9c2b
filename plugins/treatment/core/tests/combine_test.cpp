/*
 * Checks the joining of overlapping spectral windows, the titles made for them and the mean over a
 * band of points. JoinAxes first gives the common axis, then MergeWindows fills one value per axis
 * point, and the result is compared with a numpy script or with levels worked out by hand. The
 * script gets its cases as one text and answers with one flat list of numbers, so both sides must
 * agree on the order of the cases and on the length of each joined axis.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <vector>

#include "python_reference.h"
#include "qor/treatment/combine.h"
#include "qor/treatment/mapping.h"

using namespace qor::treatment;
using qor::treatment::test::HavePython;
using qor::treatment::test::RunReference;

namespace {

// Both ends are included, so n points make n - 1 steps: 500 to 600 with 101 points steps by 1, 700
// to 580 with 61 points by -2. n must be at least 2, since n = 1 divides by zero.
std::vector<float> CombineAxis(double first, double last, int n) {
    std::vector<float> a(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i)
        a[i] = static_cast<float>(first + (last - first) * i / (n - 1));
    return a;
}

struct Window {
    std::vector<float> axis, values;
};

} // namespace

TEST(Combine, JoinedAxisAndBlendAgainstANumpyModel) {
    if (!HavePython("numpy")) GTEST_SKIP() << "no numpy";
    struct Case {
        const char* what;
        std::vector<Window> windows;
        bool adjust;
    };
    // Samples one Gaussian at 600, 50 high and down to 1/e at a distance of 30, above the given
    // level. Windows of equal level thus lie on one curve and differ only in sampling; levels 20
    // and 10 put a step of 10 between them.
    auto values = [](const std::vector<float>& axis, double level) {
        std::vector<float> v;
        for (float x : axis)
            v.push_back(static_cast<float>(level + 50 * std::exp(-std::pow((x - 600) / 30.0, 2))));
        return v;
    };
    const auto a = CombineAxis(500, 600, 101), b = CombineAxis(580, 700, 61), d = CombineAxis(700, 580, 61),
               c = CombineAxis(590, 640, 26);
    const Case cases[] = {
        {"500-600 and 580-700", {{a, values(a, 10)}, {b, values(b, 10)}}, false},
        {"a descending window", {{a, values(a, 10)}, {d, values(d, 10)}}, false},
        {"the second listed first", {{b, values(b, 10)}, {a, values(a, 10)}}, false},
        {"a third inside", {{a, values(a, 10)}, {b, values(b, 10)}, {c, values(c, 20)}}, false},
        {"adjusted levels", {{a, values(a, 20)}, {b, values(b, 10)}}, true},
    };
    std::ostringstream in;
    // Nine significant digits carry a float through text without loss.
    in.precision(9);
    std::vector<std::vector<float>> joinedAll, outAll;
    for (const Case& k : cases) {
        in << "case\n";
        std::vector<std::vector<float>> axes;
        for (const auto& w : k.windows) {
            axes.push_back(w.axis);
            in << "axis:";
            for (float x : w.axis)
                in << ' ' << x;
            in << "\nvalues:";
            for (float v : w.values)
                in << ' ' << v;
            in << '\n';
        }
        in << "adjust: " << (k.adjust ? 1 : 0) << '\n';
        const std::vector<float> joined = JoinAxes(axes);
        std::vector<MergeWindow> merge;
        for (const auto& w : k.windows)
            merge.push_back({w.axis.data(), static_cast<std::int32_t>(w.axis.size()), w.values.data(),
                             static_cast<std::int32_t>(w.values.size())});
        std::vector<float> out(joined.size());
        MergeWindows(joined.data(), static_cast<std::int32_t>(joined.size()), merge, k.adjust, out.data());
        joinedAll.push_back(joined);
        outAll.push_back(out);
    }
    const std::vector<double> ref = RunReference("combine", in.str());
    std::size_t at = 0;
    for (std::size_t c = 0; c < std::size(cases); ++c) {
        const std::vector<float>& joined = joinedAll[c];
        // The script answers a case with the joined axis followed by the values, twice the axis
        // length. The check keeps the reads below inside ref when the script printed too little.
        ASSERT_LE(at + 2 * joined.size(), ref.size()) << cases[c].what;
        for (std::size_t i = 0; i < joined.size(); ++i) {
            // A wrong axis point ends the test, because values at different places say nothing
            // about the blend.
            ASSERT_NEAR(joined[i], ref[at + i], 1e-3) << cases[c].what << " axis " << i;
            EXPECT_NEAR(outAll[c][i], ref[at + joined.size() + i], 1e-3) << cases[c].what << " value " << i;
        }
        at += 2 * joined.size();
    }
    // Numbers left over would mean that the script's joined axes are longer than those of
    // JoinAxes.
    EXPECT_EQ(at, ref.size());
}

TEST(Combine, AdjustRaisesALowWindowButNeverTheFirst) {
    const auto a = CombineAxis(500, 600, 101), b = CombineAxis(580, 700, 121);
    std::vector<float> va(a.size(), 30.0f), vb(b.size(), 20.0f);
    const std::vector<float> joined = JoinAxes({a, b});
    // Both axes step by 1 and share the 21 points from 580 to 600, which must appear once: 101 +
    // 121 - 21 = 201.
    ASSERT_EQ(joined.size(), 201u);
    EXPECT_FLOAT_EQ(joined.front(), 500.0f);
    EXPECT_FLOAT_EQ(joined.back(), 700.0f);
    std::vector<float> out(joined.size());
    for (bool adjust : {false, true}) {
        MergeWindows(joined.data(), 201, {{a.data(), 101, va.data(), 101}, {b.data(), 121, vb.data(), 121}},
                     adjust, out.data());
        EXPECT_FLOAT_EQ(out[0], 30.0f); // the first window as it is
        EXPECT_NEAR(out[200], adjust ? 30.0f : 20.0f, 1e-4) << adjust;
        // The second window is 10 too low in the overlap; raised from 20 to 30 it leaves a flat
        // line, with no trace of the seam.
        if (adjust) {
            for (float v : out)
                EXPECT_NEAR(v, 30.0f, 1e-4);
        }
    }
}

TEST(Combine, Titles) {
    // The shared beginning is compared without regard to case and spelled as in the first title.
    // With nothing shared the first title that is not empty is used whole.
    EXPECT_EQ(CombinedTitle({"Sample1_a", "sample1_b"}), "Sample1__M");
    EXPECT_EQ(CombinedTitle({"abc", "xyz"}), "abc_M");
    EXPECT_EQ(CombinedTitle({"", "xyz"}), "xyz_M");
}

// Values that are not finite are left out of a band's mean and its baseline's ends, and counted.
TEST(Mapping, BandMeans) {
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* what;
        std::vector<float> v;
        std::int32_t first, last;
        bool baseline;
        float mean;
        std::int32_t leftOut;
    };
    // Both ends of a band count and may come in either order. A band past the data is cut: 3 to 9
    // gives (4 + 10) / 2 = 7. The baseline is the mean of the two end values, here (1 + 10) / 2 =
    // 5.5, taken off the mean 20 / 5 = 4.
    const Case cases[] = {
        {"inside", {1, 2, 3, 4, 10}, 1, 3, false, 3.0f, 0},
        {"reversed", {1, 2, 3, 4, 10}, 3, 1, false, 3.0f, 0},
        {"cut at the end", {1, 2, 3, 4, 10}, 3, 9, false, 7.0f, 0},
        {"baseline", {1, 2, 3, 4, 10}, 0, 4, true, 4.0f - 5.5f, 0},
        {"starts past the end", {1, 2, 3, 4, 10}, 5, 9, false, 0.0f, 0},
        {"one point", {1, 2, 3, 4, 10}, 2, 2, false, 3.0f, 0},
        {"not numbers left out", {1, nan, 3, inf, 10}, 0, 4, false, 14.0f / 3, 2},
        {"baseline from the finite ends", {-inf, 2, 3, 4, nan}, 0, 4, true, 3.0f - 3.0f, 2},
    };
    for (const Case& c : cases) {
        // Starting at -1 shows that the count is written even when it is 0.
        std::int32_t leftOut = -1;
        EXPECT_FLOAT_EQ(BandMean(c.v.data(), 5, c.first, c.last, c.baseline, &leftOut), c.mean) << c.what;
        EXPECT_EQ(leftOut, c.leftOut) << c.what;
    }
    std::int32_t leftOut = 0;
    const std::vector<float> none = {nan, inf, -inf};
    // A band that has points but no finite one gives NaN, unlike a band outside the data, which
    // gives 0.
    EXPECT_TRUE(std::isnan(BandMean(none.data(), 3, 0, 2, true, &leftOut))) << "a band without a number";
    EXPECT_EQ(leftOut, 3);
}
