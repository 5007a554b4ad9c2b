/*
 * Tests the baseline code at two levels. The BaselineFit tests check the polynomial against numpy
 * and hand-worked lines, and the polyline at, between and beyond its points. The AutoBaseline
 * tests call the pass function with one state object until it reports Converged, then look at the
 * points left, the fitted curve or the corrected spectrum. Points are stored as x, y pairs in one
 * float array, so point j has its x at 2 j and its y at 2 j + 1.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>

#include "python_reference.h"
#include "qor/treatment/baseline_fit.h"

using namespace qor::treatment;

namespace {
// The returned function holds a reference to p, so the vector must outlive it.
PointValue StoredY(const std::vector<float>& p) {
    return [&p](int j) { return static_cast<double>(p[2 * static_cast<std::size_t>(j) + 1]); };
}
} // namespace

TEST(BaselineFit, PolynomialMatchesNumpyPolyfitOnTheNormalisedAxis) {
    if (!test::HavePython("numpy")) GTEST_SKIP() << "python3-numpy is not installed";
    const double first = 150.0, last = 3150.0;
    std::vector<float> points;
    for (int j = 0; j < 40; ++j) {
        // The exponent spaces the points unevenly, closer together near the start of the range.
        const double x = first + 3000.0 * std::pow(j / 39.0, 1.3);
        const double u = (x - first) / (last - first);
        points.push_back(static_cast<float>(x));
        points.push_back(
            static_cast<float>(200 + 50 * u - 80 * u * u + 30 * std::sin(9 * u) + 3 * std::cos(31.0 * j)));
    }
    for (int degree = 0; degree <= 8; ++degree) {
        std::ostringstream in;
        // 17 digits carry each value to the reference without loss, so both fits see the same
        // input.
        in.precision(17);
        in << first << "\n" << last << "\n";
        for (std::size_t i = 0; i < points.size(); ++i)
            in << points[i] << (i % 2 ? "\n" : " ");
        const std::vector<double> ref = test::RunReference("polyfit " + std::to_string(degree), in.str());
        ASSERT_EQ(ref.size(), static_cast<std::size_t>(degree + 1));
        BaselineFit fit;
        // The range must match the one written to the reference, since both fits work on u, which
        // runs from 0 to 1 over it.
        fit.SetRange(first, last);
        // The third argument is a number of coefficients, one more than the degree.
        fit.FitPolynomial(points.data(), 40, degree + 1, StoredY(points));
        EXPECT_EQ(fit.ncoef, degree + 1);
        for (int j = 0; j < 40; ++j) {
            const double u = (points[2 * static_cast<std::size_t>(j)] - first) / (last - first);
            double want = 0, p = 1;
            // The reference lists its coefficients from the constant term upwards, so p runs
            // through 1, u, u squared and so on.
            for (double c : ref) {
                want += c * p;
                p *= u;
            }
            EXPECT_NEAR(fit.EvaluatePolynomial(points[2 * static_cast<std::size_t>(j)]), want, 1e-7 * 300)
                << "degree " << degree << " point " << j;
        }
    }
}

// The three points lie on y = x + 1. A request for 25 coefficients is cut to the maximum, far more
// than three points determine, and the curve must still give 2 at x = 1. The second fit has no
// points: it takes over the new count, but the old line still gives 3 at x = 2.
TEST(BaselineFit, CoefficientCountIsClampedAndNoPointsKeepTheCoefficients) {
    std::vector<float> points = {0, 1, 1, 2, 2, 3};
    BaselineFit fit;
    fit.SetRange(0, 2);
    fit.FitPolynomial(points.data(), 3, 25, StoredY(points)); // a damaged Degree from an ini file
    EXPECT_EQ(fit.ncoef, BaselineFit::kMaxCoefficients);
    EXPECT_NEAR(fit.EvaluatePolynomial(1.0), 2.0, 1e-9);
    fit.FitPolynomial(points.data(), 0, 3, StoredY(points));
    EXPECT_EQ(fit.ncoef, 3);
    EXPECT_NEAR(fit.EvaluatePolynomial(2.0), 3.0, 1e-9);
    BaselineFit same;
    // Equal ends would make the range zero wide, and positions are divided by that width when they
    // are normalised.
    same.SetRange(5, 5); // equal ends: last = first + 1
    EXPECT_EQ(same.last, 6.0);
}

TEST(BaselineFit, PointsThatAreNotFiniteAreLeftOutOfThePolynomial) {
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* what;
        std::vector<float> points;
        int leftOut;
        double at5; // the fitted line at x = 5 (y = 1 + x / 2 through the finite points)
    };
    // Each number pair is one point, so the first case has (0, 1), (2, NaN), (4, 3) and (8, 5).
    // The finite points lie on y = 1 + x / 2, which gives 3.5 at x = 5. With nothing finite the
    // new fit stays at zero.
    const Case cases[] = {
        {"a NaN value", {0, 1, 2, nan, 4, 3, 8, 5}, 1, 3.5},
        {"infinite positions and values", {0, 1, inf, 2, 4, 3, 6, -inf, 8, 5}, 2, 3.5},
        {"nothing finite", {0, nan, 4, inf}, 2, 0.0},
    };
    for (const auto& c : cases) {
        BaselineFit fit;
        fit.SetRange(0, 8);
        fit.FitPolynomial(c.points.data(), static_cast<int>(c.points.size() / 2), 2, StoredY(c.points));
        EXPECT_EQ(fit.leftOut, c.leftOut) << c.what;
        EXPECT_NEAR(fit.EvaluatePolynomial(5.0), c.at5, 1e-9) << c.what;
    }
}

TEST(BaselineFit, PolylineInterpolatesAndExtrapolates) {
    // The points are (10, 1), (20, 3), (20, 5) and (40, 5). The first segment rises by 0.2 per
    // unit, so x = 15 gives 2 and x = 0 gives -1.
    std::vector<float> points = {10, 1, 20, 3, 20, 5, 40, 5};
    BaselineFit fit;
    struct Case {
        double x, y;
    };
    const Case cases[] = {
        {15, 2}, // inside the first segment
        {0, -1}, // below the first point: the first segment extended
        {30, 5}, // between the equal-x point and the last
        {50, 5}, // beyond the last: the last segment extended
    };
    for (const auto& c : cases) {
        // Cleared before each x, so that a case does not depend on the one before it.
        fit.ClearCache();
        EXPECT_DOUBLE_EQ(fit.EvaluateLines(points.data(), 4, c.x, StoredY(points)), c.y) << c.x;
    }
    fit.ClearCache();
    // two points with equal x: dx = 1
    std::vector<float> equal = {10, 1, 10, 3};
    // With dx taken as 1 the slope is 2, so half a unit past x = 10 gives 1 + 1 = 2.
    EXPECT_DOUBLE_EQ(fit.EvaluateLines(equal.data(), 2, 10.5, StoredY(equal)), 2.0);
    std::vector<float> one = {10, 7};
    // A single point gives a constant line, and no points give 0.
    EXPECT_DOUBLE_EQ(fit.EvaluateLines(one.data(), 1, 99, StoredY(one)), 7.0);
    EXPECT_DOUBLE_EQ(fit.EvaluateLines(nullptr, 0, 99, StoredY(one)), 0.0);
}

namespace {
std::vector<double> Axis(std::size_t n, double first, double step) {
    std::vector<double> a(n);
    for (std::size_t i = 0; i < n; ++i)
        a[i] = first + step * static_cast<double>(i);
    return a;
}
} // namespace

// One coefficient means a constant curve. Over all 50 values it is (47 * 10 + 1350) / 50 = 36.4,
// so the three high neighbours lie above it and must go in one pass, which leaves 47 points. The
// second pass finds a flat 10 and converges.
TEST(AutoBaseline, NeighboursAboveTheCurveGoInTheSamePass) {
    std::vector<float> v(50, 10.0f);
    v[20] = 500;
    v[21] = 400;
    v[22] = 450;
    const std::vector<double> axis = Axis(v.size(), 0, 1);
    AutoBaselineState st;
    EXPECT_EQ(AutoBaseline(st, v.data(), v.size(), axis.data(), 0, 49, 1, false), AutoBaselineStep::Again);
    ASSERT_EQ(st.points.size(), 2u * 47);
    for (std::size_t i = 0; i < st.points.size(); i += 2)
        EXPECT_EQ(st.points[i + 1], 10.0f) << st.points[i];
    // Point 20 now has the position 23, because the three removed points closed up.
    EXPECT_EQ(st.points[2 * 20], 23.0f); // the points after them in order
    EXPECT_EQ(AutoBaseline(st, v.data(), v.size(), axis.data(), 0, 49, 1, false),
              AutoBaselineStep::Converged);
    EXPECT_NEAR(st.fit.EvaluatePolynomial(3), 10.0, 1e-9);
    EXPECT_TRUE(st.restart);
}

// The first constant is (28 * 100 - 5000 + 1000) / 30 = -40, so even the ordinary values of 100
// lie above it. The point at -5000 pulls the curve down but is below it, and has to survive the
// passes.
TEST(AutoBaseline, PointsBelowTheCurveAreKept) {
    std::vector<float> v(30, 100.0f);
    v[5] = -5000;
    v[6] = 1000;
    const std::vector<double> axis = Axis(v.size(), 0, 1);
    AutoBaselineState st;
    int passes = 0;
    // The limit on passes makes a fit that does not converge fail instead of hanging; the loops
    // further down do the same.
    while (AutoBaseline(st, v.data(), v.size(), axis.data(), 0, 29, 1, false) == AutoBaselineStep::Again)
        ASSERT_LT(++passes, 100);
    bool deepKept = false;
    for (std::size_t i = 0; i < st.points.size(); i += 2)
        deepKept |= st.points[i + 1] == -5000.0f;
    EXPECT_TRUE(deepKept);
}

TEST(AutoBaseline, FlatSpectrumStopsAndThousandPointsAreThinnedTo64) {
    std::vector<float> v(1000, 42.0f);
    const std::vector<double> axis = Axis(v.size(), 500, 0.5);
    AutoBaselineState st;
    EXPECT_EQ(AutoBaseline(st, v.data(), v.size(), axis.data(), 500, axis.back(), 1, true),
              AutoBaselineStep::Converged);
    // 64 points with two floats each.
    ASSERT_EQ(st.points.size(), 128u);
    // Point k comes from index k * 999 / 63 in whole numbers: 15 for k = 1, 31 for k = 2 and 999
    // for k = 63, so both ends are among them.
    for (int k = 0; k < 64; ++k)
        EXPECT_EQ(st.points[2 * static_cast<std::size_t>(k)],
                  static_cast<float>(axis[static_cast<std::size_t>(k * 999 / 63)]))
            << k;
    EXPECT_EQ(st.points[2], static_cast<float>(axis[15]));
    EXPECT_EQ(st.points[4], static_cast<float>(axis[31]));
    EXPECT_EQ(st.points[126], static_cast<float>(axis[999]));
    // The last argument is true, so the fitted constant of 42 is subtracted from the spectrum
    // itself.
    for (float f : v)
        EXPECT_NEAR(f, 0.0f, 1e-4);
}

// A NaN or an infinity (a value or a position) is left out of the fit and kept as it was; the
// other points lose their baseline as they would without it.
TEST(AutoBaseline, NonFinitePointsAreLeftOutAndKept) {
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    std::vector<float> v(60);
    std::vector<double> axis = Axis(v.size(), 0, 1);
    // A straight line, which two coefficients fit exactly, so the finite points should end at 0.
    for (std::size_t i = 0; i < v.size(); ++i)
        v[i] = static_cast<float>(20 + 0.25 * static_cast<double>(i));
    v[10] = nan, v[20] = inf, v[30] = -inf;
    axis[40] = std::numeric_limits<double>::quiet_NaN();
    // Saved before the passes: the value at index 40 is a finite 30, but its position is NaN, so
    // it must not be corrected.
    const float at40 = v[40];
    AutoBaselineState st;
    int passes = 0;
    while (AutoBaseline(st, v.data(), v.size(), axis.data(), 0, 59, 2, true) == AutoBaselineStep::Again)
        ASSERT_LT(++passes, 100);
    EXPECT_TRUE(std::isnan(v[10]));
    EXPECT_EQ(v[20], inf);
    EXPECT_EQ(v[30], -inf);
    EXPECT_EQ(v[40], at40);
    for (std::size_t i : {0u, 5u, 25u, 59u})
        EXPECT_NEAR(v[i], 0.0f, 1e-3) << i;
    for (std::size_t i = 0; i < st.points.size(); ++i)
        EXPECT_TRUE(std::isfinite(st.points[i])) << i;
}

TEST(AutoBaseline, CoefficientCountsAndEmptySpectra) {
    // a line with a band on top
    std::vector<float> base(200);
    const std::vector<double> axis = Axis(base.size(), 0, 1);
    for (std::size_t i = 0; i < base.size(); ++i)
        base[i] = static_cast<float>(50 + 0.5 * static_cast<double>(i) +
                                     300 * std::exp(-std::pow((static_cast<double>(i) - 100) / 5.0, 2)));
    struct Case {
        int ncoef;
        double atEnds; // value left at both ends after subtraction
    };
    for (const Case& c : {Case{0, -1}, Case{2, 0}}) {
        std::vector<float> v = base;
        AutoBaselineState st;
        int passes = 0;
        while (AutoBaseline(st, v.data(), v.size(), axis.data(), 0, 199, c.ncoef, true) ==
               AutoBaselineStep::Again)
            ASSERT_LT(++passes, 500);
        if (c.ncoef == 0) {
            EXPECT_EQ(v, base); // Degree 0: the zero baseline
        } else {
            EXPECT_NEAR(v[0], 0, 0.05);
            EXPECT_NEAR(v[199], 0, 0.05);
            EXPECT_NEAR(v[100], 300, 0.5);
        }
    }
    AutoBaselineState st;
    // An empty spectrum with null pointers converges at once. The fit then has no coefficients,
    // although 3 were asked for, and evaluates to 0.
    EXPECT_EQ(AutoBaseline(st, nullptr, 0, nullptr, 0, 1, 3, true), AutoBaselineStep::Converged);
    EXPECT_EQ(st.fit.ncoef, 0);
    EXPECT_EQ(st.fit.EvaluatePolynomial(1), 0.0);
}
