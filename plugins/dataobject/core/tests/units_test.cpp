/*
 * Checks spectral and intensity unit conversions against values worked out by formula. Units are
 * parsed from text or given as enum values, and a Raman shift is taken relative to a laser
 * wavelength in nm passed with each call. Arrays are converted in place, so later checks in a test
 * start from earlier results. A single value without a result becomes NaN, while an unusable laser
 * or exposure refuses the whole call and leaves the array as it was.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "qor/data/units.h"

using namespace qor::data;

TEST(Units, ConstantsAreTheSiValues) {
    // h c / e = 1239.841984... eV nm
    EXPECT_NEAR(PhysicalConstants::electronVoltNanometre, 1239.8419843320026, 1e-9);
}

TEST(Units, ConversionTable) {
    struct Case {
        const char* from;
        const char* to;
        double value;
        double laser;
        double want;
        double tol;
    };
    const double hc = 1239.8419843320026;
    // A wavenumber in 1/cm is 1e7 divided by the wavelength in nm. For 563.8 nm with a 532 nm
    // laser the shift is 18796.99 - 17736.79 = 1060.21 (rounded). A laser of 0 marks rows whose
    // units do not need one.
    const Case cases[] = {
        // Raman shift relative to the laser line
        {"nm", "1/cm", 532.0, 532.0, 0.0, 1e-9},
        {"nm", "1/cm", 563.8, 532.0, 1e7 / 532.0 - 1e7 / 563.8, 1e-9},
        {"1/cm", "nm", 1000.0, 532.0, 1e7 / (1e7 / 532.0 - 1000.0), 1e-9},
        {"1/cm", "nm", 1000.0, 632.817, 675.5681, 1e-4},
        {"nm", "1/cm", 488.0, 514.5, 1e7 / 514.5 - 1e7 / 488.0, 1e-9}, // anti-Stokes: negative shift
        // absolute wavenumber
        {"nm", "1/cm abs", 500.0, 0, 20000.0, 1e-9},
        {"1/cm abs", "nm", 12500.0, 0, 800.0, 1e-9},
        {"1/cm", "1/cm abs", 1000.0, 500.0, 19000.0, 1e-9},
        {"1/cm abs", "1/cm", 19000.0, 500.0, 1000.0, 1e-9},
        // photon energy
        {"nm", "eV", 500.0, 0, hc / 500.0, 1e-12},
        {"eV", "nm", 2.0, 0, hc / 2.0, 1e-9},
        {"eV", "1/cm abs", 1.0, 0, 1e7 / hc, 1e-6},
        {"1/cm", "eV", 0.0, 532.0, hc / 532.0, 1e-12},
        {"NM", "Nm", 123.0, 0, 123.0, 0},
    };
    for (const auto& c : cases) {
        SpectralUnit from, to;
        ASSERT_TRUE(parseSpectralUnit(c.from, from)) << c.from;
        ASSERT_TRUE(parseSpectralUnit(c.to, to)) << c.to;
        // NaN fails EXPECT_NEAR, so a conversion that returns true without storing a result is
        // caught.
        double out = NAN;
        ASSERT_TRUE(convertSpectral(from, to, c.value, c.laser, out)) << c.from << " -> " << c.to;
        EXPECT_NEAR(out, c.want, c.tol) << c.from << " -> " << c.to << " of " << c.value;
        // and back
        double back = NAN;
        ASSERT_TRUE(convertSpectral(to, from, out, c.laser, back));
        // The tolerance grows with the value: 1.25e-5 for 12500, but never below 1e-9, which
        // covers the shift of 0.
        EXPECT_NEAR(back, c.value, 1e-9 * std::max(1.0, std::fabs(c.value))) << c.to << " -> " << c.from;
    }
}

TEST(Units, ArraysInSinglePrecisionAndValuesWithoutResult) {
    float v[] = {500.f, 0.f, 1000.f};
    ASSERT_TRUE(convertSpectral(SpectralUnit::Nanometre, SpectralUnit::Wavenumber, v, 3, 0));
    EXPECT_FLOAT_EQ(v[0], 20000.f);
    EXPECT_TRUE(std::isnan(v[1])); // 0 nm has no wavenumber
    EXPECT_FLOAT_EQ(v[2], 10000.f);
    // 1e7 / 500 is 20000 1/cm, the laser's own wavenumber; the difference is 0, and no finite
    // wavelength belongs to that.
    double d[] = {1e7 / 500.0};
    ASSERT_TRUE(convertSpectral(SpectralUnit::RamanShift, SpectralUnit::Nanometre, d, 1, 500.0));
    EXPECT_TRUE(std::isnan(d[0])); // a shift equal to the laser wavenumber
    double keep[] = {600.0};
    EXPECT_FALSE(convertSpectral(SpectralUnit::Nanometre, SpectralUnit::RamanShift, keep, 1, 0.0));
    EXPECT_EQ(keep[0], 600.0);
    EXPECT_FALSE(convertSpectral(SpectralUnit::Nanometre, SpectralUnit::RamanShift, keep, 1, NAN));
    SpectralUnit u;
    EXPECT_FALSE(parseSpectralUnit("furlong", u));
}

TEST(Units, CountsAndCountsPerSecond) {
    float v[] = {100.f, 250.f};
    // Counts are divided by the exposure: 100 / 0.5 = 200. The way back multiplies by it.
    ASSERT_TRUE(convertIntensity(IntensityUnit::Counts, IntensityUnit::CountsPerSecond, v, 2, 0.5));
    EXPECT_FLOAT_EQ(v[0], 200.f);
    EXPECT_FLOAT_EQ(v[1], 500.f);
    ASSERT_TRUE(convertIntensity(IntensityUnit::CountsPerSecond, IntensityUnit::Counts, v, 2, 0.5));
    EXPECT_FLOAT_EQ(v[1], 250.f);
    EXPECT_FALSE(convertIntensity(IntensityUnit::Counts, IntensityUnit::CountsPerSecond, v, 2, 0.0));
    EXPECT_FLOAT_EQ(v[0], 100.f);
    IntensityUnit i;
    ASSERT_TRUE(parseIntensityUnit("cnt/SEC", i));
    EXPECT_EQ(i, IntensityUnit::CountsPerSecond);
}
