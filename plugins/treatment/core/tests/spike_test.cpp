/*
 * Checks the removal of spikes and bad pixels from a spectrum and the robust smoothing used to
 * tell a spike from noise. SmoothSpectrum is compared exactly with a slow, literal version and
 * closely with a numpy script. CorrectSpectrum works in place through the helper Correct: it
 * replaces the values of listed bad pixels and, if the options ask for it, spikes, and records
 * places and old values. Most spectra are a slow wave with noise of deviation 1, against which
 * spikes of thousands stand out.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <sstream>

#include "python_reference.h"
#include "qor/treatment/spike.h"

using namespace qor::treatment;

namespace {

// A smooth spectrum with a little noise (fixed seed).
std::vector<double> Spectrum(std::size_t n) {
    // Seeded anew at each call, so equal lengths give equal spectra.
    std::mt19937 rng(7);
    std::normal_distribution<double> noise(0.0, 1.0);
    std::vector<double> v(n);
    for (std::size_t i = 0; i < n; ++i)
        v[i] = 500 + 80 * std::sin(static_cast<double>(i) / 25.0) + noise(rng);
    return v;
}

struct Corrected {
    std::vector<double> values;
    SpikeRecord record;
    SpikeStatus status;
};

// The spectrum is taken by value, so the caller's copy survives for comparison. The default zone
// has binning 1, since 0 is reported as an error.
Corrected Correct(const SpikeSettings& s, std::uint32_t options, std::vector<double> values,
                  SpikeZone zone = {0, 0, 1, 0}) {
    Corrected r;
    std::vector<double> scratch;
    std::vector<std::uint8_t> marks;
    // The correction changes values in place; they may be moved into the result only after this
    // call.
    r.status = CorrectSpectrum(s, options, values.data(), values.size(), zone, r.record, scratch, marks);
    r.values = std::move(values);
    return r;
}

// The smoothing as written out point by point: each window sorted afresh, `rounds` times the
// smallest and the largest value not yet dropped (the first of equals).
double LiteralSmooth(const std::vector<double>& v, std::vector<double>& out, std::uint32_t width) {
    // The window reaches 2 * width points to each side, so width 2 spans 9 points.
    const std::size_t n = v.size(), h = 2 * static_cast<std::size_t>(width);
    // Integer division: width 1 gives 2, width 2 gives 5. Weights fall by 1 per point from here
    // and reach at least 0 at the window's end, as for width 1, where 2 - 2 = 0.
    const auto peak = static_cast<std::int64_t>(8 * width / 3);
    double rss = 0;
    std::size_t cnt = 0;
    out.assign(n, 0);
    for (std::size_t i = 0; i < n; ++i) {
        // Near the ends the window is cut, not shifted; left is the place of point i inside it and
        // no longer the middle.
        const std::size_t left = std::min(i, h), s = i - left, e = std::min(n - 1, i + h), lw = e - s + 1;
        std::vector<bool> mark(lw, false);
        // A round drops at most two values, so the limit lw / 3 leaves at least a third of a cut
        // window. Eight values with width 64 get 2 rounds, not 64.
        for (std::size_t r = 0; r < std::min<std::size_t>(width, lw / 3); ++r) {
            std::size_t f = 0;
            while (f < lw && mark[f])
                ++f;
            if (f == lw) break;
            std::size_t lo = f, hi = f;
            for (std::size_t t = f + 1; t < lw; ++t) {
                if (mark[t]) continue;
                // Strict comparisons keep the first of equal values. Which one is dropped matters,
                // because equal values at different distances carry different weights.
                if (v[s + t] < v[s + lo])
                    lo = t;
                else if (v[s + t] > v[s + hi])
                    hi = t;
            }
            // If all remaining values are equal, lo and hi are the same place and the round drops
            // one value instead of two.
            mark[lo] = mark[hi] = true;
        }
        double sum = 0, sumW = 0;
        for (std::size_t t = 0; t < lw; ++t)
            if (!mark[t]) {
                const double w = static_cast<double>(
                    peak - std::llabs(static_cast<std::int64_t>(t) - static_cast<std::int64_t>(left)));
                sumW += w;
                sum += w * v[s + t];
            }
        // With width 1 the surviving values can all have weight 0; the result is then 0 instead of
        // a division by zero.
        out[i] = sumW > 0 ? sum / sumW : 0.0;
        // A point that its own window rejected is left out of the deviation, so spikes do not
        // inflate it.
        if (!mark[left]) {
            rss += (v[i] - out[i]) * (v[i] - out[i]);
            ++cnt;
        }
    }
    if (cnt > 0) return std::sqrt(rss / static_cast<double>(cnt));
    // If every point was rejected in its own window, the deviation is taken over all of them.
    double all = 0;
    for (std::size_t j = 0; j < n; ++j)
        all += (v[j] - out[j]) * (v[j] - out[j]);
    return std::sqrt(all / static_cast<double>(n));
}

} // namespace

TEST(Spike, SmoothSpectrumEqualsTheLiteralAlgorithmWithTiesAndAnyWidth) {
    std::mt19937 rng(11);
    std::uniform_int_distribution<int> counts(0, 3); // few distinct values: many ties
    std::vector<double> ties(300);
    for (double& d : ties)
        d = counts(rng);
    std::vector<double> plateau = Spectrum(300);
    for (std::size_t i = 100; i < 160; ++i)
        plateau[i] = 65535; // a saturated stretch
    struct Case {
        const char* what;
        std::vector<double> values;
    };
    const Case cases[] = {
        {"noise", Spectrum(300)},      {"ties", ties},
        {"plateau", plateau},          {"constant", std::vector<double>(40, 7.0)},
        {"eight values", Spectrum(8)}, {"nine values", Spectrum(9)},
    };
    for (const auto& c : cases)
        for (std::uint32_t width : {1u, 2u, 3u, 5u, 16u, 64u}) {
            std::vector<double> want, got(c.values.size());
            const double wantSigma = LiteralSmooth(c.values, want, width);
            std::vector<std::uint8_t> marks;
            const double sigma = SmoothSpectrum(c.values.data(), got.data(), got.size(), width, marks);
            // Compared without tolerance: even a change in the order of the additions can fail
            // here.
            EXPECT_EQ(got, want) << c.what << ", width " << width;
            EXPECT_EQ(sigma, wantSigma) << c.what << ", width " << width;
        }
}

TEST(Spike, ValuesThatAreNotFiniteAreLeftOutAndKept) {
    std::vector<double> v = Spectrum(200);
    const std::vector<double> clean = v;
    v[40] += 3000;
    v[20] = std::nan("");
    v[90] = HUGE_VAL;
    v[150] = -HUGE_VAL;
    SpikeSettings s;
    const Corrected r = Correct(s, kSpikeFilterSingle, v);
    EXPECT_EQ(r.record.nonFinite, 3u);
    ASSERT_EQ(r.record.count, 1u);
    // With the NaN at 20 left out, the spike would be number 39 among the finite values; the
    // record must name its original place.
    EXPECT_EQ(r.record.x[0], 40u); // its place in the whole spectrum
    EXPECT_NEAR(r.values[40], clean[40], 10);
    // NaN is not equal to itself, so it needs its own check.
    EXPECT_TRUE(std::isnan(r.values[20]));
    EXPECT_EQ(r.values[90], HUGE_VAL);
    EXPECT_EQ(r.values[150], -HUGE_VAL);
    for (std::size_t i = 0; i < v.size(); ++i)
        if (i != 20 && i != 90 && i != 150) EXPECT_TRUE(std::isfinite(r.values[i])) << i;
}

TEST(Spike, SpikesAreReplacedOnlyWhereTheSettingsAskForIt) {
    const std::vector<double> clean = Spectrum(200);
    std::vector<double> spiky = clean;
    spiky[40] += 3000;
    spiky[120] -= 2500;
    struct Case {
        const char* what;
        std::uint32_t options, height, width;
        std::size_t n;
        bool removes;
    };
    // Replacement needs the Single option without Multi, a height and a width above 0 and at least
    // 8 values. The other rows each break one of these and must give the input back unchanged.
    const Case cases[] = {
        {"Single", kSpikeFilterSingle, 10, 2, 200, true},
        {"None", 0, 10, 2, 200, false},
        {"Multi", kSpikeFilterSingle | kSpikeFilterMulti, 10, 2, 200, false},
        {"Multi (auto add)", kSpikeFilterMulti, 10, 2, 200, false},
        {"height 0", kSpikeFilterSingle, 0, 2, 200, false},
        {"width 0 removes nothing", kSpikeFilterSingle, 10, 0, 200, false},
        {"7 values", kSpikeFilterSingle, 10, 2, 7, false},
    };
    for (const auto& c : cases) {
        SpikeSettings s;
        s.height = c.height;
        s.width = c.width;
        std::vector<double> in(spiky.begin(), spiky.begin() + static_cast<std::ptrdiff_t>(c.n));
        // The first 7 values hold neither spike, so one is added; otherwise nothing would be there
        // to leave alone.
        if (c.n < 8) in[3] += 3000;
        const Corrected r = Correct(s, c.options, in);
        if (c.removes) {
            ASSERT_EQ(r.record.count, 2u) << c.what;
            EXPECT_EQ(r.record.x[0], 40u);
            EXPECT_EQ(r.record.x[1], 120u);
            // The record keeps the value from before the replacement.
            EXPECT_EQ(r.record.y[0], spiky[40]);
            EXPECT_EQ(r.record.y[1], spiky[120]);
            EXPECT_NEAR(r.values[40], clean[40], 10);
            EXPECT_NEAR(r.values[120], clean[120], 10);
        } else {
            EXPECT_EQ(r.record.count, 0u) << c.what;
            EXPECT_EQ(r.values, in) << c.what;
        }
    }
}

TEST(Spike, TwelveSpikesAreAllReplacedAndTheFirstTenRecorded) {
    std::vector<double> v = Spectrum(400);
    const std::vector<double> clean = v;
    // Spikes stand at 15, 45 and so on up to 345, each 100 higher than the one before. The record
    // is filled by place, not by height, so the two highest are replaced but not recorded.
    for (int k = 0; k < 12; ++k)
        v[static_cast<std::size_t>(15 + 30 * k)] += 2000 + 100 * k;
    SpikeSettings s;
    const Corrected r = Correct(s, kSpikeFilterSingle, v);
    ASSERT_EQ(r.record.count, 10u);
    for (int k = 0; k < 10; ++k) {
        EXPECT_EQ(r.record.x[static_cast<std::size_t>(k)], static_cast<std::uint32_t>(15 + 30 * k));
        EXPECT_EQ(r.record.y[static_cast<std::size_t>(k)], v[static_cast<std::size_t>(15 + 30 * k)]);
    }
    for (int k = 0; k < 12; ++k)
        EXPECT_NEAR(r.values[static_cast<std::size_t>(15 + 30 * k)],
                    clean[static_cast<std::size_t>(15 + 30 * k)], 10)
            << k;
}

TEST(Spike, BadPixelsTakeTheirGoodNeighbours) {
    // A straight line makes the results easy to tell: value i is 10 * i + 1.
    std::vector<double> v(20);
    for (std::size_t i = 0; i < v.size(); ++i)
        v[i] = 10.0 * static_cast<double>(i) + 1;
    struct Case {
        const char* what;
        std::vector<std::uint32_t> rows;
        SpikeZone zone;
        std::vector<std::pair<std::size_t, double>> expect; // index, value after
    };
    // A row becomes an index by (row - first) / binning: (110 - 100) / 2 = 5, and 111 rounds down
    // to the same 5. Two bad pixels side by side both take the mean of the good values around the
    // pair, (61 + 91) / 2 = 76, and one at an end copies its only neighbour. Rows outside the zone
    // change nothing.
    const Case cases[] = {
        {"middle", {5}, {0, 19, 1, 0}, {{5, (41.0 + 61.0) / 2}}},
        {"index 0", {0}, {0, 19, 1, 0}, {{0, 11.0}}},
        {"last index", {19}, {0, 19, 1, 0}, {{19, 181.0}}},
        {"side by side", {7, 8}, {0, 19, 1, 0}, {{7, (61.0 + 91.0) / 2}, {8, (61.0 + 91.0) / 2}}},
        {"offset", {105}, {100, 119, 1, 0}, {{5, (41.0 + 61.0) / 2}}},
        {"below the offset", {99}, {100, 119, 1, 0}, {}},
        {"past the end", {120}, {100, 119, 1, 0}, {}},
        {"binning 2", {110}, {100, 139, 2, 0}, {{5, (41.0 + 61.0) / 2}}},
        {"binning 2, odd row", {111}, {100, 139, 2, 0}, {{5, (41.0 + 61.0) / 2}}},
    };
    for (const auto& c : cases) {
        SpikeSettings s;
        for (std::size_t k = 0; k < c.rows.size(); ++k) {
            s.badRow[k] = c.rows[k];
            s.active[k] = 1;
        }
        // Only 1 means active. For rows 7 and 8 this slot names row 9; if it counted, the right
        // neighbour would be 101 instead of 91.
        s.badRow[9] = c.rows[0] + 2; // an inactive slot plays no part
        s.active[9] = 2;
        // With options 0 the spike filter is off, so any change comes from the bad pixels.
        const Corrected r = Correct(s, 0, v, c.zone);
        EXPECT_EQ(r.status, SpikeStatus::Ok);
        std::vector<double> want = v;
        for (const auto& [i, value] : c.expect)
            want[i] = value;
        EXPECT_EQ(r.values, want) << c.what;
        // Old values are recorded in the order of the slots.
        for (std::size_t k = 0; k < c.expect.size(); ++k)
            EXPECT_EQ(r.record.badIntensity[k], v[c.expect[k].first]) << c.what;
    }
}

TEST(Spike, ZeroBinningSkipsTheBadPixelsAndSaysSo) {
    std::vector<double> v = Spectrum(50);
    SpikeSettings s;
    s.badRow[0] = 3;
    s.active[0] = 1;
    // Binning 0 would divide by zero when the row is turned into an index.
    const Corrected r = Correct(s, 0, v, {0, 49, 0, 0});
    EXPECT_EQ(r.status, SpikeStatus::ZeroBinning);
    EXPECT_EQ(r.values, v);
}

TEST(Spike, HugeWidthIsClampedToAQuarterOfTheSpectrum) {
    std::vector<double> v = Spectrum(64);
    v[30] += 5000;
    SpikeSettings s;
    s.width = 1u << 30; // from a damaged ini file: no giant window
    const Corrected r = Correct(s, kSpikeFilterSingle, v);
    // The spike must still be found although a window for this width would reach far beyond the 64
    // values. Other points may be replaced too, but none before it.
    ASSERT_GE(r.record.count, 1u);
    EXPECT_EQ(r.record.x[0], 30u);
}

TEST(Spike, SmoothSpectrumEqualsTheNumpyModel) {
    if (!test::HavePython("numpy")) GTEST_SKIP() << "python3-numpy is not installed";
    std::vector<double> v = Spectrum(120);
    v[17] += 900; // extremes to reject
    v[60] -= 700;
    for (std::uint32_t width : {1u, 2u, 3u}) {
        std::ostringstream in;
        // Seventeen significant digits carry a double through text without loss.
        in.precision(17);
        for (double d : v)
            in << d << "\n";
        const std::vector<double> ref = test::RunReference("smooth " + std::to_string(width), in.str());
        // The script prints one smoothed value per point and the deviation last.
        ASSERT_EQ(ref.size(), v.size() + 1);
        std::vector<double> smoothed(v.size());
        std::vector<std::uint8_t> marks;
        const double sigma = SmoothSpectrum(v.data(), smoothed.data(), v.size(), width, marks);
        for (std::size_t i = 0; i < v.size(); ++i)
            ASSERT_NEAR(smoothed[i], ref[i], 1e-12 * std::fabs(ref[i]))
                << "width " << width << " point " << i;
        EXPECT_NEAR(sigma, ref.back(), 1e-12 * ref.back()) << width;
    }
}

TEST(Spike, SmoothSpectrumOfFewerThanEightValuesIsZero) {
    std::vector<double> v = {1, 2, 3, 4, 5, 6, 7};
    std::vector<double> out(7, -1.0);
    std::vector<std::uint8_t> marks;
    EXPECT_EQ(SmoothSpectrum(v.data(), out.data(), 7, 2, marks), 0.0);
    // Below 8 values the output is left as it was, so a caller must not read it as a smoothed
    // spectrum.
    EXPECT_EQ(out, std::vector<double>(7, -1.0));
}
