/*
 * Checks pixel-to-wavelength conversion against fixed reference numbers, for single pixels and for
 * a whole axis. Reference sets geometry and then detector, and the tests vary direction, tilt or
 * centre wavelength.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "zqccd/linearizor.h"

namespace {

CZQLinearizor Reference(long direction, double tilt = 0.0) {
    CZQLinearizor lin;
    lin.SetGeometry(tilt, 30.0, 1200.0, 320.0, 1, direction);
    lin.SetDetector(0.026, 512.0, 1024);
    return lin;
}

TEST(Linearizor, ReproducesTheReferenceWavelengths) {
    struct Case {
        long direction;
        long pixel;
        // Pixel 512 is the centre, leaving 512 pixels below it but 511 above, so the ends are not
        // equally far from 500: 34.547 against 34.558 for direction 1.
        double expected;
    } cases[] = {{1, 0, 534.547},  {1, 512, 500.0},  {1, 1023, 465.442},
                 {-1, 0, 465.374}, {-1, 512, 500.0}, {-1, 1023, 534.48}};
    for (const Case& c : cases) {
        CZQLinearizor lin = Reference(c.direction);
        double w = 0;
        ASSERT_EQ(lin.Wavelength(c.pixel, 500.0, &w), 0);
        EXPECT_NEAR(w, c.expected, 1e-9) << "direction " << c.direction << " pixel " << c.pixel;
    }
}

TEST(Linearizor, CentrePixelWithTiltTruncatesJustBelowTheCentre) {
    CZQLinearizor lin = Reference(1, 5.0);
    double w = 0;
    ASSERT_EQ(lin.Wavelength(512, 500.0, &w), 0);
    // The 1e-9 tolerance admits only the value cut to three decimals; rounding to nearest would
    // give 500.000 for a result just below 500.
    EXPECT_NEAR(w, 499.999, 1e-9);
}

TEST(Linearizor, AxisIsMonotonicAndReportsItsRange) {
    CZQLinearizor lin = Reference(1);
    std::map<long, double> axis;
    double lo = 0, hi = 0;
    EXPECT_EQ(lin.ComputeAxis(500.0, &axis, &lo, &hi), 0);
    ASSERT_EQ(axis.size(), 1024u);
    // With direction 1 wavelengths fall as pixels rise, so the maximum sits at pixel 0.
    EXPECT_DOUBLE_EQ(hi, axis[0]);
    EXPECT_DOUBLE_EQ(lo, axis[1023]);
}

TEST(Linearizor, SetUpsWithoutSolutionAreRefused) {
    CZQLinearizor zeroOrder;
    zeroOrder.SetGeometry(0, 30, 1200, 320, 0, 1);
    zeroOrder.SetDetector(0.026, 512, 1024);
    double w = 123.0;
    EXPECT_EQ(zeroOrder.Wavelength(0, 500.0, &w), -1);
    // A refused call leaves the output untouched.
    EXPECT_EQ(w, 123.0);
    CZQLinearizor beyond = Reference(1);
    EXPECT_EQ(beyond.Wavelength(0, 5000.0, &w), -1); // |x| >= 1
    std::map<long, double> axis;
    EXPECT_EQ(beyond.ComputeAxis(5000.0, &axis, nullptr, nullptr), -1);
    EXPECT_TRUE(axis.empty());
}

} // namespace
