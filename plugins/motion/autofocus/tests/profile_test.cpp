/*
 * Checks how a focus scan is planned and evaluated: ScanPoints turns a travel and a step into a
 * number of readings, and EvaluateProfile turns positions and signals into a focus, two bounds and
 * a maximum. Tables with fixed answers cover the edge cases, and a numpy script works out bounds
 * and maxima of random profiles for comparison. That last test needs python3 with numpy and a
 * writable temporary folder.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <sstream>
#include <string>

#include "profile.h"

namespace qor::autofocus {
namespace {

std::vector<double> Range(std::size_t n, double start = 0, double step = 1) {
    std::vector<double> v;
    for (std::size_t i = 0; i < n; ++i)
        v.push_back(start + step * static_cast<double>(i));
    return v;
}

TEST(AutofocusProfile, PeaksOfTheProfilesAsTheSearchSeesThem) {
    struct Case {
        const char* what;
        std::vector<double> pos, sig;
        bool continuous, smooth;
        double focus, lower, upper, maximum;
    };
    // Each bound lies one reading beyond the first one below the half level, (maximum + minimum) /
    // 2, or at the end of the profile. In the first row the half level is 5: going out from index
    // 4, indexes 2 and 6 are the first below it, so the bounds are 1 and 7.
    const Case cases[] = {
        {"equal rises", Range(9), {1, 1, 2, 5, 9, 5, 2, 1, 1}, false, false, 4, 1, 7, 9},
        {"steeper left rise", Range(5), {1, 5, 9, 8, 1}, false, false, 2.3, 0, 4, 9},
        {"two equal maxima", Range(6), {1, 9, 3, 3, 9, 1}, false, false, 2.5, 0, 3, 9},
        {"flat", Range(4), {5, 5, 5, 5}, false, false, 1.5, 0, 3, 5},
        {"maximum first", Range(4), {9, 5, 3, 1}, false, false, 0, 0, 3, 9},
        {"maximum last", Range(4), {1, 3, 5, 9}, false, false, 3, 0, 3, 9},
        // Continuous: the signal lies between two readings, so the midpoints count.
        {"midpoints", Range(5, 0, 2), {1, 5, 9, 5}, true, false, 5, 1, 7, 9},
        // A fine step keeps finer results (0.05 µm step: hundredths).
        {"fine step", Range(5, 0, 0.05), {1, 5, 9, 8, 1}, false, false, 0.11, 0, 0.2, 9},
        {"two points", {3, 5}, {1, 2}, false, false, 4, 3, 5, 1.5},
        {"nothing", {}, {}, false, false, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ProfileResult r = EvaluateProfile(c.pos, c.sig, c.continuous, c.smooth);
        EXPECT_NEAR(r.focus, c.focus, 1e-9);
        EXPECT_NEAR(r.lower, c.lower, 1e-9);
        EXPECT_NEAR(r.upper, c.upper, 1e-9);
        EXPECT_NEAR(r.maximum, c.maximum, 1e-9);
    }
}

TEST(AutofocusProfile, PointCountsStayWithinThreeAndAThousand) {
    struct Case {
        double start, end, step;
        int points;
    };
    // A travel of 90 in steps of 5 gives 90 / 5 + 1 = 19 points in either direction. A step of
    // 0.01 would give 9001 and the last case 1001, so both stop at 1000.
    const Case cases[] = {
        {-45, 45, 5, 19}, {-45, 45, 100, 3}, {-45, 45, 0.01, 1000}, {45, -45, 5, 19}, {0, 10000, 10, 1000}};
    for (const Case& c : cases)
        EXPECT_EQ(ScanPoints(c.start, c.end, c.step), c.points) << c.start << " " << c.end << " " << c.step;
}

// The smoothing, the maximum and the half-level bounds of random profiles, computed by numpy.
TEST(AutofocusProfile, SmoothingAndBoundsAgreeWithNumpy) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> u(0, 1000);
    std::ostringstream script;
    // 17 significant digits let Python read back the very same doubles.
    script.precision(17);
    script << "import numpy as np\ncases=[";
    std::vector<std::vector<double>> profiles;
    for (int k = 0; k < 12; ++k) {
        std::vector<double> s(static_cast<std::size_t>(5 + k * 3));
        for (double& v : s)
            v = u(rng);
        profiles.push_back(s);
        script << "[";
        for (double v : s)
            script << v << ",";
        script << "],";
    }
    // np.convolve takes readings beyond the ends as zero, so both end values are set again as if
    // the end reading were repeated: (s + 2s + neighbour) / 4.
    script << "]\n"
              "for s in cases:\n"
              "    s=np.array(s); q=np.convolve(s,[1,2,1],'same')/4\n"
              "    q[0]=(3*s[0]+s[1])/4; q[-1]=(3*s[-1]+s[-2])/4\n"
              "    i1=int(np.argmax(q)); half=(q.max()+q.min())/2; last=len(q)-1\n"
              "    below=[j for j in range(i1-1,0,-1) if q[j]<half]\n"
              "    j=below[0] if below else min(i1-1,0)\n"
              "    above=[k for k in range(i1+1,last) if q[k]<half]\n"
              "    k=above[0] if above else max(i1+1,last)\n"
              "    print(max(j-1,0), min(k+1,last), repr(float(s.max())))\n";
    const std::string path = testing::TempDir() + "af_numpy.py";
    FILE* f = std::fopen(path.c_str(), "w");
    ASSERT_TRUE(f);
    std::fputs(script.str().c_str(), f);
    std::fclose(f);
    FILE* p = popen(("/usr/bin/python3 " + path).c_str(), "r");
    ASSERT_TRUE(p);
    for (const auto& s : profiles) {
        int lo = -1, hi = -1;
        double mx = 0;
        ASSERT_EQ(std::fscanf(p, "%d %d %lf", &lo, &hi, &mx), 3);
        // The positions equal the indexes, so the bounds compare directly with the indexes numpy
        // prints.
        const ProfileResult r = EvaluateProfile(Range(s.size()), s, false, true);
        EXPECT_EQ(r.lower, lo);
        EXPECT_EQ(r.upper, hi);
        EXPECT_DOUBLE_EQ(r.maximum, mx);
    }
    pclose(p);
    std::remove(path.c_str());
}

} // namespace
} // namespace qor::autofocus
