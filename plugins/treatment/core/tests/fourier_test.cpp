/*
 * Checks the in-place Fourier transform on split real and imaginary arrays, and the weights
 * applied to a spectrum before it is transformed back. FourierTables keeps its tables between
 * calls and takes only sizes that are powers of two, for which NextPowerOfTwo supplies the length.
 * Forward results are measured against the written-out sum and, where built in, FFTW; the inverse
 * must return the input. FourierWeight gives the factor for one place, and ApplyFourierWeights is
 * held to the same factors over a spectrum and its mirrored half.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <vector>

#include "qor/treatment/fourier.h"
#ifdef QOR_HAVE_FFTW
#include <fftw3.h>
#endif

using namespace qor::treatment;

TEST(Fourier, ImpulseGivesOnesAndComesBack) {
    FourierTables t;
    std::vector<float> re(8, 0.0f), im(8, 0.0f);
    re[0] = 1;
    ASSERT_TRUE(t.Transform(false, re.data(), im.data(), 8));
    for (int k = 0; k < 8; ++k) {
        EXPECT_FLOAT_EQ(re[k], 1.0f) << k;
        EXPECT_FLOAT_EQ(im[k], 0.0f) << k;
    }
    // The forward direction is not scaled and the inverse divides by n: eight ones add up to 8 at
    // place 0 and must come back as 1.
    ASSERT_TRUE(t.Transform(true, re.data(), im.data(), 8));
    for (int k = 0; k < 8; ++k) {
        EXPECT_NEAR(re[k], k == 0 ? 1.0f : 0.0f, 1e-7) << k;
        EXPECT_NEAR(im[k], 0.0f, 1e-7) << k;
    }
}

TEST(Fourier, MatchesTheDefinitionAndFftwAndComesBack) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> u(-1, 1);
    // One object serves the sizes in turn, so tables left from the size before must not leak into
    // the next.
    FourierTables t;
    for (std::int32_t n = 2; n <= 8192; n *= 2) {
        std::vector<float> x(static_cast<std::size_t>(n)), y(static_cast<std::size_t>(n));
        for (auto& v : x)
            v = u(rng);
        for (auto& v : y)
            v = u(rng);
        // The transform overwrites its arrays, so x and y stay aside as input for the references
        // and for the way back.
        std::vector<float> re = x, im = y;
        ASSERT_TRUE(t.Transform(false, re.data(), im.data(), n));
        // the reference: the definition in double for small sizes, fftwf for all
        std::vector<double> rr(static_cast<std::size_t>(n)), ri(static_cast<std::size_t>(n));
        double scale = 0;
        // The sum takes n * n steps, which is affordable only for small sizes.
        if (n <= 256) {
            for (std::int32_t k = 0; k < n; ++k) {
                double a = 0, b = 0;
                for (std::int32_t j = 0; j < n; ++j) {
                    const double w = -2 * std::numbers::pi * static_cast<double>(j) * k / n;
                    // Real and imaginary part of (x + iy)(cos w + i sin w); the minus sign in w
                    // makes this the forward direction.
                    a += x[j] * std::cos(w) - y[j] * std::sin(w);
                    b += x[j] * std::sin(w) + y[j] * std::cos(w);
                }
                rr[k] = a;
                ri[k] = b;
                // Rounding errors grow with the largest values of the spectrum, so the error at
                // one frequency is judged against the peak magnitude, not against its own value,
                // which may be near 0.
                scale = std::max(scale, std::hypot(a, b));
            }
            for (std::int32_t k = 0; k < n; ++k)
                ASSERT_LE(std::hypot(re[k] - rr[k], im[k] - ri[k]), 1e-5 * scale) << "n " << n << " k " << k;
        }
#ifdef QOR_HAVE_FFTW
        std::vector<fftwf_complex> in(static_cast<std::size_t>(n)), out(static_cast<std::size_t>(n));
        fftwf_plan plan = fftwf_plan_dft_1d(n, in.data(), out.data(), FFTW_FORWARD, FFTW_ESTIMATE);
        for (std::int32_t j = 0; j < n; ++j) {
            in[j][0] = x[j];
            in[j][1] = y[j];
        }
        fftwf_execute(plan);
        fftwf_destroy_plan(plan);
        // Taken anew from FFTW's output, since above 256 the written-out sum has set no scale.
        scale = 0;
        for (std::int32_t k = 0; k < n; ++k)
            scale = std::max(scale, std::hypot(double(out[k][0]), double(out[k][1])));
        double worst = 0;
        for (std::int32_t k = 0; k < n; ++k)
            worst = std::max(worst, std::hypot(re[k] - double(out[k][0]), im[k] - double(out[k][1])));
        EXPECT_LE(worst, 1e-5 * scale) << "n " << n;
#endif
        ASSERT_TRUE(t.Transform(true, re.data(), im.data(), n));
        for (std::int32_t j = 0; j < n; ++j) {
            ASSERT_NEAR(re[j], x[j], 1e-5) << "n " << n << " j " << j;
            ASSERT_NEAR(im[j], y[j], 1e-5) << "n " << n << " j " << j;
        }
    }
}

TEST(Fourier, TablesAreBuiltOncePerSize) {
    FourierTables t;
    std::vector<float> re(2048, 1.0f), im(2048, 0.0f);
    // Only the first 1024 places of the longer arrays take part.
    ASSERT_TRUE(t.Transform(false, re.data(), im.data(), 1024));
    EXPECT_EQ(t.builds(), 1);
    ASSERT_TRUE(t.Transform(false, re.data(), im.data(), 2048));
    EXPECT_EQ(t.size(), 2048);
    EXPECT_EQ(t.builds(), 2);
    ASSERT_TRUE(t.Transform(true, re.data(), im.data(), 2048));
    // Neither the direction nor a repeated size calls for new tables.
    EXPECT_EQ(t.builds(), 2);
    // no power of two: refused, the data unchanged
    std::vector<float> odd(12, 3.0f), oddIm(12, 0.0f);
    EXPECT_FALSE(t.Transform(false, odd.data(), oddIm.data(), 12));
    EXPECT_EQ(odd, std::vector<float>(12, 3.0f));
}

TEST(Fourier, NextPowerOfTwo) {
    EXPECT_EQ(NextPowerOfTwo(1000), 1024);
    EXPECT_EQ(NextPowerOfTwo(1024), 1024);
    EXPECT_EQ(NextPowerOfTwo(1025), 2048);
    EXPECT_EQ(NextPowerOfTwo(1), 1);
    // 2^31 is itself a power of two but one more than a std::int32_t can hold; 0 reports that.
    EXPECT_EQ(NextPowerOfTwo(std::int64_t{1} << 31), 0);
}

TEST(Fourier, WeightsTable) {
    // Traffic's formula at o = i / (m - 1), which runs from 0 to 1 over the kept places; with m =
    // 10, place 1 has o = 1/9.
    const double g = [](double o) { return std::exp(o) / (std::exp(-2 - 2 * o) + std::exp(2 * o)); }(1.0 / 9);
    struct Case {
        const char* what;
        std::int32_t apod, filter, i;
        double weight;
    };
    // With m = 10 kept places, Line is 1 - i/10 and Sqrt its square, so place 1 gives 0.9 and
    // 0.81. Cos is cos(pi * i / 20). A filter and an apodization multiply, and an unknown mode
    // weighs 1.
    const Case cases[] = {
        {"Line at 1", kApodLine, kFilterNone, 1, 0.9},
        {"Line at 9", kApodLine, kFilterNone, 9, 0.1},
        {"Line keeps place 0", kApodLine, kFilterNone, 0, 1.0},
        {"Sqrt at 1", kApodSqrt, kFilterNone, 1, 0.81},
        {"Sqrt at 9", kApodSqrt, kFilterNone, 9, 0.01},
        {"Cos at 1", kApodCos, kFilterNone, 1, std::cos(std::numbers::pi / 20)},
        {"Traffic at 0", kApodNone, kFilterTraffic, 0, 1 / (std::exp(-2.0) + 1)},
        {"Traffic at 1", kApodNone, kFilterTraffic, 1, g},
        {"Traffic at 9", kApodNone, kFilterTraffic, 9, std::exp(1.0) / (std::exp(-4.0) + std::exp(2.0))},
        {"Traffic and Cos at 1", kApodCos, kFilterTraffic, 1, g * std::cos(std::numbers::pi / 20)},
        {"unknown mode", 7, kFilterNone, 3, 1.0},
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(FourierWeight(c.i, 10, c.apod, c.filter), c.weight, 1e-12) << c.what;
        // the same weight applied to a spectrum of 64 frequencies, with its mirror place
        std::vector<float> re(64, 2.0f), im(64, 1.0f);
        ApplyFourierWeights(re.data(), im.data(), 10, 64, c.apod, c.filter);
        EXPECT_NEAR(re[c.i], 2 * c.weight, 1e-6) << c.what;
        EXPECT_NEAR(im[c.i], c.weight, 1e-6) << c.what;
        const bool weighting = c.filter == kFilterTraffic || (c.apod >= kApodLine && c.apod <= kApodCos);
        // Place 0 has no mirror, as 64 - 0 lies past the arrays. The mirror must become the
        // conjugate of place i: both start with imaginary part 1, yet the mirror ends at -weight,
        // so it is written from place i rather than scaled by itself.
        if (c.i > 0 && weighting) {
            EXPECT_NEAR(re[64 - c.i], 2 * c.weight, 1e-6) << c.what;
            EXPECT_NEAR(im[64 - c.i], -c.weight, 1e-6) << c.what;
        }
        EXPECT_FLOAT_EQ(re[10], 2.0f) << c.what << ": beyond the kept frequencies";
    }
    EXPECT_NEAR(TrafficWeight(0), 0.881, 1e-3);
    EXPECT_NEAR(TrafficWeight(1), 0.367, 1e-3);
}

TEST(Fourier, OnlyHalfTheSpectrumIsWeighted) {
    std::vector<float> re(16, 1.0f), im(16, 0.0f);
    // The 100 requested places are cut to half the length, 16 / 2 = 8.
    ApplyFourierWeights(re.data(), im.data(), 100, 16, kApodLine, kFilterNone);
    // m = 8: place i gets 1 - i/8, its mirror the same; place 8 (the middle) is not weighted
    for (int i = 1; i < 8; ++i) {
        EXPECT_NEAR(re[i], 1 - i / 8.0, 1e-6) << i;
        EXPECT_NEAR(re[16 - i], 1 - i / 8.0, 1e-6) << i;
    }
    EXPECT_FLOAT_EQ(re[0], 1.0f);
    EXPECT_FLOAT_EQ(re[8], 1.0f);
}

TEST(Fourier, TrafficWithOneFrequencyKeepsItsWeight) {
    std::vector<float> re(8, 3.0f), im(8, 0.5f);
    // With one kept place o would be 0 / 0; the weight must then be 1 instead of spreading NaN
    // through the data.
    ApplyFourierWeights(re.data(), im.data(), 1, 8, kApodNone, kFilterTraffic);
    EXPECT_FLOAT_EQ(re[0], 3.0f);
    EXPECT_FLOAT_EQ(im[0], 0.5f);
    EXPECT_FALSE(std::isnan(FourierWeight(0, 1, kApodCos, kFilterTraffic)));
}
