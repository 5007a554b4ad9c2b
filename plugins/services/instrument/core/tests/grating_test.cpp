/*
 * Checks the grating functions against numbers worked out for the default geometry, mostly with
 * the grating at 500 nm. One full calibration of a value per pixel serves as the reference for the
 * coarser and finer ones. The failing calls matter as much as the successful ones, since callers
 * rely on what is left in the destination.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "qor/services/grating.h"

using namespace qor::services;

TEST(Grating, PixelsOfTheDefaultSpectrograph) {
    SpectrographGeometry g; // 1800 g/mm, 800 mm, 5 degrees, no tilt, centre 512, 1024 x 20 um
    struct Case {
        bool inverted;
        std::uint32_t pixel;
        double nm;
        double tol;
    };
    // Pixel 511 is on the axis, so only rounding separates it from 500. The ends are not
    // symmetric: pixel 0 is 511 pixels away and pixel 1023 is 512, hence 493.948 in one order and
    // 493.936 in the other.
    const Case cases[] = {
        {false, 511, 500.0, 1e-9}, {false, 0, 506.004, 1e-3},   {false, 1023, 493.936, 1e-3},
        {true, 0, 493.948, 1e-3},  {true, 1023, 506.016, 1e-3},
    };
    for (const auto& c : cases) {
        g.inverted = c.inverted;
        double nm = 0;
        ASSERT_TRUE(pixelWavelength(g, 500.0, c.pixel, nm));
        EXPECT_NEAR(nm, c.nm, c.tol) << "pixel " << c.pixel << (c.inverted ? " inverted" : "");
    }
}

TEST(Grating, CalibrateEveryPixelAndTheEnds) {
    SpectrographGeometry g;
    std::vector<float> v(1024);
    ASSERT_TRUE(calibrate(g, 500.0, v.data(), 1024, 0, 1023, 0));
    EXPECT_NEAR(v[511], 500.0, 1e-4);
    EXPECT_NEAR(v[0], 506.004, 1e-3);
    EXPECT_NEAR(v[1023], 493.936, 1e-3);
    for (bool inverted : {false, true}) {
        g.inverted = inverted;
        float ends[2];
        // Mode 0 is passed, but a count of 2 switches to the end pixels; averaging would return
        // the mean of each half instead.
        ASSERT_TRUE(calibrate(g, 500.0, ends, 2, 0, 1023, 0));
        EXPECT_LT(ends[0], ends[1]); // ascending whatever the orientation
        EXPECT_NEAR(ends[0], inverted ? 493.948 : 493.936, 1e-3);
    }
}

TEST(Grating, CalibrateIntoFewerAndMoreValues) {
    SpectrographGeometry g;
    std::vector<float> fewer(1000), per(1024), more(2048);
    ASSERT_TRUE(calibrate(g, 500.0, per.data(), 1024, 0, 1023, 0));
    // 1024 / 1000 rounds down to a step of 1, so each value is exactly one pixel.
    ASSERT_TRUE(calibrate(g, 500.0, fewer.data(), 1000, 0, 1023, 0));
    EXPECT_FLOAT_EQ(fewer[999], per[999]); // pixels beyond bin 999 dropped
    ASSERT_TRUE(calibrate(g, 500.0, more.data(), 2048, 0, 1023, 0));
    // Twice as many values as pixels puts pixel j in value 2j.
    EXPECT_FLOAT_EQ(more[200], per[100]);
    EXPECT_NEAR(more[201], (per[100] + per[101]) / 2, 1e-4); // interpolated between pixels
    EXPECT_LT(more[2047], more[2046]);                       // continues, never 0
}

TEST(Grating, UnreachableCentreFailsAndKeepsThePixelNumbers) {
    SpectrographGeometry g;
    std::vector<float> v(3);
    // 1200 nm needs a sine of 1.084, while 1100 nm needs 0.994 and is just reachable.
    EXPECT_FALSE(calibrate(g, 1200.0, v.data(), 3, 10, 30, 0));
    EXPECT_EQ(v, std::vector<float>({10, 20, 30}));
    EXPECT_TRUE(calibrate(g, 1100.0, v.data(), 3, 10, 30, 0));
    float one;
    // The same unreachable centre succeeds for one value, which never needs the grating angle.
    ASSERT_TRUE(calibrate(g, 1200.0, &one, 1, 0, 1023, 0));
    EXPECT_EQ(one, 1200.f);
}

TEST(Grating, Bandpass) {
    double nm = 0, wn = 0;
    ASSERT_TRUE(bandpass(1800, 800, 800, 5, 500, 100, true, nm));
    ASSERT_TRUE(bandpass(1800, 800, 800, 5, 500, 100, false, wn));
    // linear dispersion cos(beta) / (g F) times the slit: 100 um give about 0.059 nm, and the
    // same width in wavenumbers (d nu = d lambda 1e7 / lambda^2)
    const double phi = 5 * M_PI / 180, x = 5000 * 1800 * 1e-7 / (2 * std::cos(phi));
    EXPECT_NEAR(nm, std::cos(std::asin(x) + phi) / (1800.0 * 800.0) * 100 * 1e-3 * 1e6, 1e-12);
    EXPECT_NEAR(nm, 0.059, 1e-3);
    EXPECT_NEAR(wn, nm * 1e7 / (500.0 * 500.0), 1e-9);
    // One cause of failure per call: a negative slit, a configured focal length of 0, and a centre
    // out of reach.
    EXPECT_FALSE(bandpass(1800, 800, 800, 5, 500, -1, true, nm));
    EXPECT_FALSE(bandpass(1800, 800, 0, 5, 500, 100, true, nm));
    EXPECT_FALSE(bandpass(1800, 800, 800, 5, 1200, 100, true, nm));
}

TEST(Grating, OlderCalibrationTablesGrowToThirtyValues) {
    // Three groups of five rows; rows 5 to 9 of each new group alternate between its old rows 0
    // and 1.
    std::vector<double> p = {800, 801, 802, 803, 804, 5, 6, 7, 8, 9, 1800, 600, 2400, 300, 150};
    migrateGratingTable(p);
    ASSERT_EQ(p.size(), 30u);
    EXPECT_EQ(std::vector<double>(p.begin(), p.begin() + 10),
              std::vector<double>({800, 801, 802, 803, 804, 801, 800, 801, 800, 801}));
    // Index 15 is row 5 of the angles, an odd row, so it copies old row 1; index 16 copies old row
    // 0.
    EXPECT_EQ(p[15], 6);
    EXPECT_EQ(p[16], 5);
    EXPECT_EQ(p[24], 150);
    EXPECT_EQ(p[25], 600);
    // A table that already has 30 values must come back unchanged.
    std::vector<double> full(30, 1.0);
    migrateGratingTable(full);
    EXPECT_EQ(full, std::vector<double>(30, 1.0));
}
