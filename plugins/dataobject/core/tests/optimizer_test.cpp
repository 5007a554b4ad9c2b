/*
 * Fits a synthetic curve of two overlapping bands plus a constant and checks the values found.
 * makeData supplies the points; one test compares the fit with the answer of a Python script run
 * by referenceFit, another takes single steps on noise-free data and expects the true values. The
 * order of calls is to compile the model, set up FormulaFit with the names to fit, set the data,
 * initialise the Optimizer with start values and limits, and then minimise or iterate.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <unistd.h>

#include "qor/data/optimizer.h"

using namespace qor::data;

namespace {

// The truth, start, limit and fixed arrays of the two-band model list their values in this order,
// so a change here means changing them too. x is left out because the data supply it.
const std::vector<std::string> kParams = {"p1", "w1", "a1", "p2", "w2", "a2", "c"};

struct Synthetic {
    std::vector<double> x, y;
};

// Two overlapping bands on a constant with Gaussian noise (fixed seed, own Box-Muller so the
// data is the same everywhere).
Synthetic makeData(double noise) {
    Formula f;
    EXPECT_TRUE(f.compile("Gauss(p1, w1, a1) + Loren(p2, w2, a2) + c"));
    const double truth[] = {80, 12, 100, 110, 8, 60, 5};
    std::vector<double> vars(f.variables().size());
    // The formula numbers its variables in its own order, so each true value is placed by name.
    for (std::size_t k = 0; k < kParams.size(); ++k)
        vars[static_cast<std::size_t>(f.indexOf(kParams[k]))] = truth[k];
    std::mt19937_64 rng(12345);
    Synthetic s;
    for (int i = 0; i <= 400; ++i) {
        const double x = i * 0.5;
        vars[static_cast<std::size_t>(f.indexOf("x"))] = x;
        // The shift leaves 53 random bits and the divisor is 2^53. The added 0.5 keeps u1 above
        // zero, where the logarithm would be infinite.
        const double u1 = (static_cast<double>(rng() >> 11) + 0.5) / 9007199254740992.0;
        const double u2 = (static_cast<double>(rng() >> 11) + 0.5) / 9007199254740992.0;
        const double z = std::sqrt(-2 * std::log(u1)) * std::cos(2 * M_PI * u2);
        s.x.push_back(x);
        s.y.push_back(f.evaluate(vars.data()) + noise * z);
    }
    return s;
}

// Writes the number of points, the x y pairs and one line each for start, lower and upper to a
// temporary file, and reads the fitted values from what the script prints. If the script cannot be
// started the result is empty, so the caller must check its size before indexing it.
std::vector<double> referenceFit(const Synthetic& s, const std::vector<double>& start,
                                 const std::vector<double>& lower, const std::vector<double>& upper) {
    const char* source = std::getenv("QOR_SOURCE"); // set by ctest; else the build folder is the cwd
    const std::string script =
        source ? std::string(source) + "/plugins/dataobject/core/tests/fit_reference.py"
               : (std::filesystem::path(__FILE__).parent_path() / "fit_reference.py").string();
    const std::string input =
        (std::filesystem::temp_directory_path() / ("qor-fit-" + std::to_string(::getpid()) + ".txt"))
            .string();
    {
        // The stream lives in its own block so that it is flushed and closed before the script
        // opens the file.
        std::ofstream out(input);
        // 17 significant digits are enough to read the same double back.
        out.precision(17);
        out << s.x.size() << "\n";
        for (std::size_t i = 0; i < s.x.size(); ++i)
            out << s.x[i] << " " << s.y[i] << "\n";
        for (const auto* v : {&start, &lower, &upper}) {
            for (double d : *v)
                out << d << " ";
            out << "\n";
        }
    }
    std::vector<double> result;
    // Error output is merged into the normal output, so a Python error message ends up in the
    // failure text.
    const std::string cmd = "/usr/bin/python3 " + script + " " + input + " 2>&1";
    if (FILE* p = ::popen(cmd.c_str(), "r")) {
        char buf[4096];
        std::string text;
        while (std::fgets(buf, sizeof buf, p))
            text += buf;
        ::pclose(p);
        std::istringstream in(text);
        double v;
        // Reading stops at the first word that is not a number, so an error message leaves fewer
        // than seven values.
        while (in >> v)
            result.push_back(v);
        if (result.size() != 7) ADD_FAILURE() << "reference fit said: " << text;
    }
    std::filesystem::remove(input);
    return result;
}

bool haveScipy() {
    return std::system("/usr/bin/python3 -c 'import scipy.optimize' >/dev/null 2>&1") == 0;
}

} // namespace

TEST(Optimizer, FitsBandsLikeTheReferenceLeastSquares) {
    if (!haveScipy()) {
        // scripts/setup.sh installs it: on the CI machine its absence is a fault of the set-up.
        if (const char* ci = std::getenv("CI"); ci && *ci) FAIL() << "python3-scipy is missing on CI";
        GTEST_SKIP() << "python3-scipy is not installed";
    }
    const Synthetic s = makeData(2.0);
    struct Case {
        const char* what;
        std::vector<double> lower, upper;
    };
    const Case cases[] = {
        {"free", {0, 1, 0, 0, 1, 0, -100}, {200, 50, 1000, 200, 50, 1000, 100}},
        // the constant is held above its best value: the fit ends on that limit
        {"bounded", {0, 1, 0, 0, 1, 0, 7}, {200, 50, 1000, 200, 50, 1000, 100}},
    };
    Formula model;
    ASSERT_TRUE(model.compile("Gauss(p1, w1, a1) + Loren(p2, w2, a2) + c"));
    for (const auto& c : cases) {
        // Set anew for each case, because minimise overwrites it with the result. The 7 for the
        // constant is the lower limit of the bounded case, so that fit begins on its limit.
        std::vector<double> start = {75, 15, 80, 115, 10, 50, 7};
        const std::vector<double> ref = referenceFit(s, start, c.lower, c.upper);
        ASSERT_EQ(ref.size(), 7u);
        FormulaFit fit;
        std::string error;
        ASSERT_TRUE(fit.setup(model, kParams, {}, &error)) << error;
        fit.setData(s.x.data(), s.y.data(), s.x.size());
        Optimizer opt;
        ASSERT_TRUE(opt.init(7, start.data(), nullptr, c.lower.data(), c.upper.data()));
        opt.minimise(fit, start.data(), 500, 1e-15);
        for (std::size_t k = 0; k < 7; ++k) {
            // The tolerance is relative above 1 and absolute below: a reference value of 100
            // allows 1e-4, one of 0.5 allows 1e-6.
            EXPECT_NEAR(start[k], ref[k], 1e-6 * std::max(1.0, std::fabs(ref[k])))
                << c.what << " " << kParams[k];
            EXPECT_GE(start[k], c.lower[k]);
            EXPECT_LE(start[k], c.upper[k]);
        }
    }
}

TEST(Optimizer, FixedValuesStayAndStepsNeverLeaveTheLimits) {
    const Synthetic s = makeData(0.0);
    Formula model;
    ASSERT_TRUE(model.compile("Gauss(p1, w1, a1) + Loren(p2, w2, a2) + c"));
    FormulaFit fit;
    ASSERT_TRUE(fit.setup(model, kParams, {}));
    fit.setData(s.x.data(), s.y.data(), s.x.size());
    // w1 starts at 20, above its limit of 13, so it must have been brought inside by the time the
    // first step is checked.
    std::vector<double> v = {70, 20, 50, 118, 4, 30, 5};
    // Only the constant is fixed. It is fixed at its true value of 5, so the other six can still
    // reach theirs.
    const std::uint8_t fixed[] = {0, 0, 0, 0, 0, 0, 1};
    const double lower[] = {0, 1, 0, 0, 1, 0, -10};
    const double upper[] = {200, 13, 1000, 200, 50, 1000, 10}; // w1 may not pass 13
    Optimizer opt;
    ASSERT_TRUE(opt.init(7, v.data(), fixed, lower, upper));
    double chi = 0;
    for (int i = 0; i < 200; ++i) {
        const auto step = opt.iterate(fit, v.data(), chi);
        for (std::size_t k = 0; k < 7; ++k) {
            ASSERT_GE(v[k], lower[k]);
            ASSERT_LE(v[k], upper[k]);
        }
        EXPECT_EQ(v[6], 5);
        if (step != Optimizer::Step::Improved) break;
    }
    // noise-free data and an inactive limit: the true values come back
    const double truth[] = {80, 12, 100, 110, 8, 60, 5};
    // A purely relative tolerance works here because no true value is zero.
    for (std::size_t k = 0; k < 7; ++k)
        EXPECT_NEAR(v[k], truth[k], 1e-6 * truth[k]) << kParams[k];
    EXPECT_LT(chi, 1e-12);
}

TEST(Optimizer, SetupRefusesUnknownAndMissingNames) {
    Formula model;
    ASSERT_TRUE(model.compile("a*x + b + k"));
    FormulaFit fit;
    std::string error;
    EXPECT_FALSE(fit.setup(model, {"a", "zz"}, {}, &error));
    EXPECT_NE(error.find("zz"), std::string::npos);
    // k is neither fitted nor given as a constant, so it must be named in the message. x is not
    // listed either, yet it is no error.
    EXPECT_FALSE(fit.setup(model, {"a", "b"}, {}, &error));
    EXPECT_NE(error.find("'k'"), std::string::npos);
    // The constant is given as "K" and still serves k, since names ignore case.
    EXPECT_TRUE(fit.setup(model, {"a", "b"}, {{"K", 1.0}}, &error)) << error;
}
