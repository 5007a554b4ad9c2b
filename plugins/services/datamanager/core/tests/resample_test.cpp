/*
 * Checks the numeric helpers against values worked out by hand. The block mapping, the solver, the
 * polynomial fit and the binning are each called directly on small arrays, without a data object.
 * Singular systems, windows with too few or coinciding points, and bins running past the end of
 * the input are covered too.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "qor/services/resample.h"

using namespace qor::services;

TEST(Extract, WorkedBlockExample) {
    // source (4, 5, 100), first indexes (1, 2, 10), target (2, 3, 50)
    const std::uint32_t target[] = {2, 3, 50}, first[] = {1, 2, 10}, source[] = {4, 5, 100};
    // Block 4 is index (1, 1) in the target: 4 % 3 = 1 gives source column 2 + 1 = 3, and 4 / 3 =
    // 1 gives source row 1 + 1 = 2, so 2 * 5 + 3 = 13.
    const std::uint64_t b = extractSourceBlock(target, first, source, 4);
    EXPECT_EQ(b, 13u);
    EXPECT_EQ(b * 100 * 4, 5200u); // byte offset in the temporary file of 32-bit floats
    EXPECT_EQ(extractSourceBlock(target, first, source, 0), 1u * 5 + 2);
    EXPECT_EQ(extractSourceBlock(target, first, source, 5), 2u * 5 + 4);
}

TEST(Resample, SolveLinearSystem) {
    double M[] = {0, 2, 1, 1, 1, 1, 2, 1, 3}; // zero first pivot: rows exchange
    double g[] = {7, 6, 13};
    double a[3];
    solveLinearSystem(M, g, a, 3);
    EXPECT_NEAR(a[0], 1, 1e-12);
    EXPECT_NEAR(a[1], 2, 1e-12);
    EXPECT_NEAR(a[2], 3, 1e-12);
    double S[] = {1, 1, 1, 1}; // singular: no NaN or inf reaches the result
    double h[] = {2, 2};
    solveLinearSystem(S, h, a, 2);
    EXPECT_TRUE(std::isfinite(a[0]) && std::isfinite(a[1]));
    // Elimination turns the second row into zeros, so a[1] stays 0 and the first row alone gives
    // a[0] = 2.
    EXPECT_EQ(a[1], 0.0);
    EXPECT_EQ(a[0], 2.0);
}

TEST(Resample, PolynomialWindows) {
    std::vector<double> x = {10, 11, 12, 13, 14, 15, 16};
    std::vector<double> y;
    for (double v : x)
        y.push_back(2 - 0.5 * v + 0.25 * v * v);
    PolynomialFit f;
    f.fit(x.data(), y.data(), x.size(), 3);
    for (double v : {10.0, 12.5, 16.0})
        EXPECT_NEAR(f(v), 2 - 0.5 * v + 0.25 * v * v, 1e-9);
    // more coefficients than points: as many as points
    f.fit(x.data(), y.data(), 2, 5);
    // Two points carry only a line, whose value halfway is the mean of both.
    EXPECT_NEAR(f(10.5), (y[0] + y[1]) / 2, 1e-9);
    // equal end positions: x1 = x0 + 1
    std::vector<double> same = {3, 3, 3};
    std::vector<double> vals = {1, 2, 3};
    f.fit(same.data(), vals.data(), 3, 2);
    EXPECT_EQ(f.x1(), 4.0);
    EXPECT_TRUE(std::isfinite(f(3.0)));
}

TEST(Resample, BinsSumValuesAndAverageTheAxis) {
    std::vector<float> src(1024);
    std::vector<double> axis(1024);
    for (int i = 0; i < 1024; ++i) {
        src[static_cast<std::size_t>(i)] = static_cast<float>(i);
        axis[static_cast<std::size_t>(i)] = 100.0 + i;
    }
    std::vector<float> out(512);
    binSums(src.data(), src.size(), 2, out.data(), out.size());
    EXPECT_EQ(out[0], 1.f);
    EXPECT_EQ(out[511], 1022.f + 1023.f);
    const auto means = binMeans(axis, 2, 512);
    EXPECT_EQ(means[0], 100.5);
    // The last bin averages 1122 and 1123.
    EXPECT_EQ(means[511], 100.0 + 1022.5);
    std::vector<float> tail(3);
    binSums(src.data(), 5, 2, tail.data(), 3);
    // Five values in bins of two leave only the value 4 for the third bin.
    EXPECT_EQ(tail[2], 4.f);
    binSums(src.data(), 4, 2, tail.data(), 3);
    EXPECT_EQ(tail[2], 0.f);
}
