// The interpolating subtraction against SciPy's natural cubic spline.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

#include "fixture.h"

using namespace qor::data;
using namespace qor::data::testing;

namespace {
// Gives a path in the test output folder, or in the system's temporary folder when no output
// folder is set, and creates the folder first. The temporary path behind c_str() lives until the
// end of the full expression, so the two must stay in one statement.
std::filesystem::path scratch(const char* name) {
    const char* out = std::getenv("QOR_TEST_OUTPUT");
    auto dir =
        std::filesystem::path(out ? out : std::filesystem::temp_directory_path().c_str()) / "common_objects";
    std::filesystem::create_directories(dir);
    return dir / name;
}
} // namespace

TEST(NaturalSpline, MatchesScipyCubicSplineNatural) {
    // scripts/setup.sh installs python3, numpy and scipy: on the CI machine a missing one is a
    // fault of the set-up, elsewhere the comparison is skipped.
    const char* ci = std::getenv("CI");
    // An empty CI variable counts as not set.
    const bool required = ci && *ci;
    if (!std::filesystem::exists("/usr/bin/python3")) {
        if (required) FAIL() << "/usr/bin/python3 is missing on CI";
        GTEST_SKIP() << "/usr/bin/python3 is not installed";
    }
    // A 2048-point reference on unevenly spaced X and a 1024-point spectrum inside its range.
    std::mt19937 rng(7);
    // Each step is at least 0.2, so the X values rise strictly, as build() requires. The fixed
    // seed repeats the same data from run to run.
    std::uniform_real_distribution<double> step(0.2, 1.8), noise(-5, 5);
    const int n = 2048, m = 1024;
    std::vector<double> rx(n), ry(n), x(m);
    double xv = 100;
    for (int i = 0; i < n; ++i) {
        rx[i] = xv;
        // Values stay between 695 and 1305, far from zero, so the relative errors computed below
        // are meaningful.
        ry[i] = 1000 + 300 * std::sin(xv / 40) + noise(rng);
        xv += step(rng);
    }
    // The offset of 0.37 keeps every point strictly between the first and last reference X, so
    // nothing is extrapolated.
    for (int i = 0; i < m; ++i)
        x[i] = rx[0] + (rx[n - 1] - rx[0]) * (i + 0.37) / m;

    auto input = scratch("spline_in.txt"), output = scratch("spline_out.txt");
    {
        std::ofstream f(input);
        // Seventeen significant digits bring a double back unchanged, so both sides work on
        // identical input.
        f.precision(17);
        f << n << " " << m << "\n";
        for (int i = 0; i < n; ++i)
            f << rx[i] << " " << ry[i] << "\n";
        for (int i = 0; i < m; ++i)
            f << x[i] << "\n";
    }
    // The order of reading matches the file written above: the two counts, n pairs of X and Y,
    // then m points. The natural condition sets the second derivative to zero at both ends.
    std::string script =
        "import sys, numpy as np\n"
        "from scipy.interpolate import CubicSpline\n"
        "v = open(sys.argv[1]).read().split()\n"
        "n, m = int(v[0]), int(v[1])\n"
        "a = np.array(v[2:2 + 2 * n], dtype=float).reshape(n, 2)\n"
        "x = np.array(v[2 + 2 * n:], dtype=float)\n"
        "np.savetxt(sys.argv[2], CubicSpline(a[:, 0], a[:, 1], bc_type='natural')(x), fmt='%.17g')\n";
    auto scriptPath = scratch("spline.py");
    std::ofstream(scriptPath) << script;
    std::string cmd =
        "/usr/bin/python3 " + scriptPath.string() + " " + input.string() + " " + output.string();
    int rc = std::system(cmd.c_str());
    if (rc != 0) {
        if (required) FAIL() << "python3 with numpy and scipy is missing on CI (" << cmd << ")";
        GTEST_SKIP() << "python3 with numpy and scipy is not available (" << cmd << ")";
    }
    std::ifstream in(output);
    std::vector<double> want(m);
    for (auto& w : want)
        ASSERT_TRUE(in >> w);

    // Through the data object: 0 minus the interpolated reference.
    auto spectrum = make(DataFormat::Double, std::vector<double>(m, 0.0));
    ASSERT_TRUE(spectrum->getAxis(1)->setValues(x));
    auto reference = make(DataFormat::Double, ry);
    ASSERT_TRUE(reference->getAxis(1)->setValues(rx));
    ASSERT_EQ(spectrum->doOperation(Operation::Subtract, reference.get()), kOk);
    NaturalSpline s;
    ASSERT_TRUE(s.build(rx, ry));
    double worst = 0;
    for (int i = 0; i < m; ++i) {
        // One worst error covers both ways to the spline, the data object's operation and the
        // direct call, so a fault in either breaks the bound.
        worst = std::max(worst, std::fabs(-spectrum->valueAt(i) - want[i]) / std::fabs(want[i]));
        worst = std::max(worst, std::fabs(s(x[i]) - want[i]) / std::fabs(want[i]));
    }
    EXPECT_LE(worst, 1e-9);
}

// Refused in turn: a single point, arrays of different lengths, a repeated X, X values that change
// direction, and a NaN.
TEST(NaturalSpline, RefusesBadReferences) {
    NaturalSpline s;
    EXPECT_FALSE(s.build({1}, {1}));
    EXPECT_FALSE(s.build({1, 2}, {1}));
    EXPECT_FALSE(s.build({1, 2, 2, 3}, {1, 2, 3, 4}));
    EXPECT_FALSE(s.build({1, 3, 2}, {1, 2, 3}));
    EXPECT_FALSE(s.build({1, NAN}, {1, 2}));
    // Falling X values are accepted, and the object builds well after the refusals. The value at X
    // = 2 is the given point itself, 4.
    EXPECT_TRUE(s.build({3, 2, 1}, {9, 4, 1}));
    EXPECT_DOUBLE_EQ(s(2), 4);
}
