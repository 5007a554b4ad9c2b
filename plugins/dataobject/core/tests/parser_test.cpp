/*
 * Tests the formula language from compiling to values, derivatives and error positions. A Formula
 * is compiled from text and then evaluated with one number per entry of its variables(), in that
 * order. Derivatives are compared with finite differences, evaluateMany with single evaluations,
 * and random formulas with values worked out here without the parser. Texts that are broken, too
 * long or too deeply nested must be refused with a message and a position inside the text or at
 * its end.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <random>
#include <string>

#include "qor/data/parser.h"

using namespace qor::data;

namespace {

// Values for every variable of a formula by name (missing names get 0.7).
std::vector<double> bindVars(const Formula& f, const std::map<std::string, double>& values) {
    std::vector<double> v;
    for (const auto& name : f.variables()) {
        // This lookup is case-sensitive, while the formula lists a name as it was first written:
        // "X + x" needs its value under "X".
        auto it = values.find(name);
        v.push_back(it == values.end() ? 0.7 : it->second);
    }
    return v;
}

} // namespace

TEST(Parser, EvaluatesTheLanguage) {
    struct Case {
        const char* text;
        std::map<std::string, double> vars;
        double want;
    };
    // In the band cases a is the height at p and w the full width at half height, so GaussLoren
    // with a = 4 gives 2 at one half width from p, whatever the mix m. Polyl8 with all
    // coefficients 1 at x = 2 is 1 + 2 + 4 + ... + 256 = 511.
    const Case cases[] = {
        {"1 + 2 * 3", {}, 7},
        {"(1 + 2) * 3", {}, 9},
        {"2 ^ 3 ^ 2", {}, 512}, // right associative
        {"-2 ^ 2", {}, -4},     // power binds tighter than the sign
        {"2 ** -1", {}, 0.5},
        {"7 % 4", {}, 3},
        {"x*y - a/b", {{"x", 3}, {"y", 4}, {"a", 1}, {"b", 4}}, 11.75},
        {"X + x", {{"X", 2}}, 4}, // names ignore case
        {"1.5e2 + .5 + 2E-1", {}, 150.7},
        {"3 < 4", {}, 1},
        {"3 >= 4", {}, 0},
        {"2 == 2", {}, 1},
        {"2 <> 2", {}, 0},
        {"1 != 2", {}, 1},
        {"1 && 0 || 1", {}, 1},
        {"!0", {}, 1},
        {"x > 0 ? sqrt(x) : -1", {{"x", 16}}, 4},
        {"if(x < 0, -x, x)", {{"x", -3}}, 3},
        {"sin(pi/2) + cos(0) + tan(0) + exp(0) + ln(1) + log(1) + log10(100)", {}, 5},
        {"abs(-2) + sign(-5) + floor(1.7) + ceil(1.2) + round(2.5) + sqr(3)", {}, 2 - 1 + 1 + 2 + 3 + 9},
        {"atan2(1, 1) * 4 / pi + min(2, 3) + max(2, 3) + pow(2, 10) + mod(10, 4) + hypot(3, 4)",
         {},
         1 + 2 + 3 + 1024 + 2 + 5},
        {"asin(1) + acos(1) + atan(0) + sinh(0) + cosh(0) + tanh(0)", {}, M_PI / 2 + 1},
        {"Gauss()", {{"x", 10}, {"p", 10}, {"w", 2}, {"a", 5}}, 5},
        {"Gauss()", {{"x", 11}, {"p", 10}, {"w", 2}, {"a", 5}}, 2.5}, // half height at half width
        {"Loren()", {{"x", 9}, {"p", 10}, {"w", 2}, {"a", 6}}, 3},
        {"GaussLoren()", {{"x", 11}, {"p", 10}, {"w", 2}, {"a", 4}, {"m", 0.25}}, 2},
        {"gauss(0, 1, 3) + loren(0, 1, 2)", {{"x", 0}}, 5},
        {"Polyl2()", {{"x", 3}, {"c0", 1}, {"c1", 2}, {"c2", 3}}, 1 + 6 + 27},
        // the baseline's polynomials take Degree + 1 coefficients beyond the cubic
        {"Polyl8()",
         {{"x", 2},
          {"c0", 1},
          {"c1", 1},
          {"c2", 1},
          {"c3", 1},
          {"c4", 1},
          {"c5", 1},
          {"c6", 1},
          {"c7", 1},
          {"c8", 1}},
         511},
    };
    for (const auto& c : cases) {
        Formula f;
        std::string error;
        ASSERT_TRUE(f.compile(c.text, &error)) << c.text << ": " << error;
        const auto v = bindVars(f, c.vars);
        // The tolerance is relative above 1 and absolute below, so that an expected 0 still leaves
        // room for rounding.
        EXPECT_NEAR(f.evaluate(v.data()), c.want, 1e-12 * std::max(1.0, std::fabs(c.want))) << c.text;
    }
}

TEST(Parser, ListsVariablesInOrderAndBandsNameTheirParameters) {
    struct Case {
        const char* text;
        std::vector<std::string> names;
    };
    // A band without arguments lists its own parameters before x, and a second band adds only
    // names not yet listed. In "b*x + A + a" the last a is the same variable as A, which keeps its
    // first spelling. pi is a constant and does not appear.
    const Case cases[] = {
        {"Gauss()", {"p", "w", "a", "x"}},
        {"Loren()", {"p", "w", "a", "x"}},
        {"GaussLoren()", {"p", "w", "a", "m", "x"}},
        {"Polyl0()", {"c0", "x"}},
        {"Polyl3()", {"c0", "c1", "c2", "c3", "x"}},
        {"b*x + A + a", {"b", "x", "A"}},
        {"Gauss() + Gauss(p2, w2, a2)", {"p", "w", "a", "x", "p2", "w2", "a2"}},
        {"2 * pi", {}},
    };
    for (const auto& c : cases) {
        Formula f;
        ASSERT_TRUE(f.compile(c.text)) << c.text;
        EXPECT_EQ(f.variables(), c.names) << c.text;
    }
    Formula f;
    ASSERT_TRUE(f.compile("Y*2"));
    EXPECT_TRUE(f.uses("y"));
    EXPECT_FALSE(f.uses("x"));
}

TEST(Parser, PolylNormalisesTheAbscissa) {
    Formula f;
    ASSERT_TRUE(f.compile("Polyl1()"));
    // With this range x = 250 becomes (250 - 100) / (300 - 100) = 0.75, which is also the
    // derivative by c1. Without a range x is used as it is, as the Polyl cases of the language
    // test show.
    f.setAbscissaRange(100, 300);
    const double v[] = {2, 3, 250}; // c0, c1, x
    EXPECT_DOUBLE_EQ(f.evaluate(v), 2 + 3 * 0.75);
    EXPECT_DOUBLE_EQ(f.derivative(1, v), 0.75);
}

TEST(Parser, ReportsSyntaxErrorsWithAPosition) {
    struct Case {
        const char* text;
        int pos;
        const char* contains;
    };
    // Positions count from 0. A text that ends too early is reported at its length, as with 3 for
    // "1 +", while an unknown function or a wrong number of arguments is reported at the start of
    // the function name.
    const Case cases[] = {
        {"", 0, "empty"},
        {"1 +", 3, "unexpected end"},
        {"(1 + 2", 6, "')' expected"},
        {"1 + 2)", 5, "unexpected ')'"},
        {"foo(1)", 0, "unknown function 'foo'"},
        {"sin(1, 2)", 0, "1 argument expected"},
        {"Gauss(1, 2)", 0, "3 arguments or none"},
        {"Polyl20()", 0, "unknown function"},
        {"Polyl07()", 0, "unknown function"},
        {"2 $ 3", 2, "unexpected '$'"},
        {"x ? 1", 5, "':' expected"},
    };
    for (const auto& c : cases) {
        Formula f;
        std::string error;
        // -2 is neither a position nor the -1 that a successful compile gives, so a compile that
        // leaves pos unset is noticed.
        int pos = -2;
        EXPECT_FALSE(f.compile(c.text, &error, &pos)) << c.text;
        EXPECT_NE(error.find(c.contains), std::string::npos) << c.text << " -> " << error;
        EXPECT_EQ(pos, c.pos) << c.text;
        EXPECT_FALSE(f.valid());
    }
}

TEST(Parser, DerivativesMatchFiniteDifferences) {
    const char* formulas[] = {
        "Gauss()",
        "Loren()",
        "GaussLoren()",
        "Polyl3()",
        "a*exp(-(x-p)^2/(2*w^2)) + b*x + c",
        "sin(a*x) * cos(b) / (1 + x^2)",
        "sqrt(a^2 + b^2) + atan2(a, b) + hypot(a, x)",
        "a^b + log(a) * log10(b) + tanh(a*b)",
        "asin(a/3) + acos(b/3) + atan(a*b) + sinh(a) - cosh(b)",
        "min(a, b) + max(a*x, b) + abs(a - b)",
        "x > a ? a*x*x : b/x",
        "Gauss(p1, w1, a1) + Loren(p2, w2, a2)",
        "a / (b - x) - (a*b)^-1.5",
    };
    for (const char* text : formulas) {
        Formula f;
        std::string error;
        ASSERT_TRUE(f.compile(text, &error)) << text << ": " << error;
        // Only Polyl3 depends on this range; its inner derivative by x has to include the factor
        // 1/3.
        f.setAbscissaRange(-1, 2);
        std::vector<double> v(f.variables().size());
        // The values 0.9, 1.27, 1.64 and so on are all different and positive. This keeps min,
        // max, abs and the condition away from the points where they switch, and the logarithms,
        // roots and inverse functions within their domains.
        for (std::size_t i = 0; i < v.size(); ++i)
            v[i] = 0.9 + 0.37 * static_cast<double>(i);
        std::vector<double> grad(v.size());
        const double value = f.evaluateWithGradient(v.data(), grad.data());
        EXPECT_DOUBLE_EQ(value, f.evaluate(v.data())) << text;
        for (std::size_t i = 0; i < v.size(); ++i) {
            // The step grows with the value, so that it is not lost in rounding for larger ones.
            // The difference is taken to both sides, which cancels the error of first order in h.
            const double h = 1e-6 * std::max(1.0, std::fabs(v[i]));
            auto up = v, down = v;
            up[i] += h;
            down[i] -= h;
            const double numeric = (f.evaluate(up.data()) - f.evaluate(down.data())) / (2 * h);
            const double analytic = f.derivative(static_cast<int>(i), v.data());
            EXPECT_NEAR(analytic, numeric, 1e-6 * std::max(1.0, std::fabs(numeric)))
                << text << " by " << f.variables()[i] << ": " << f.derivativeText(static_cast<int>(i));
            // The gradient and the single derivative are two ways to the same number and must
            // agree to within rounding, much closer than the finite difference can show.
            EXPECT_DOUBLE_EQ(grad[i], analytic) << text << " by " << f.variables()[i];
        }
    }
}

TEST(Parser, SimplifiesAndSharesSubexpressions) {
    Formula f;
    ASSERT_TRUE(f.compile("(x - p)*(x - p) + (x - p)*(x - p)"));
    EXPECT_LE(f.valueInstructions(), 3u); // sub, sq, add
    ASSERT_TRUE(f.compile("2*3 + 4"));
    // Constant parts are computed while compiling, so nothing is left to run.
    EXPECT_EQ(f.valueInstructions(), 0u);
    ASSERT_TRUE(f.compile("a*x + 0*b"));
    EXPECT_EQ(f.derivativeText(f.indexOf("a")), "x");
    EXPECT_EQ(f.derivativeText(f.indexOf("b")), "0");
}

TEST(Parser, BandsAreNegligibleBeyondElevenAndAHalfWidths) {
    for (const char* text : {"Gauss()", "Loren()", "GaussLoren()"}) {
        Formula f;
        ASSERT_TRUE(f.compile(text));
        // The Lorentz shape falls off slowest and sets the bound: 1 / (1 + 4 * 11.5^2) = 1/530,
        // about 0.0019.
        std::vector<double> v = bindVars(f, {{"p", 0}, {"w", 1}, {"a", 1}, {"m", 0.5}, {"x", 11.5}});
        EXPECT_LT(f.evaluate(v.data()), 2e-3) << text;
    }
}

TEST(Parser, EvaluateManyMatchesPointByPoint) {
    for (const char* text : {"Gauss() + b*x + c", "x > p ? sqrt(x) : atan2(x, w) + x % 3", "Polyl3()"}) {
        Formula f;
        ASSERT_TRUE(f.compile(text)) << text;
        f.setAbscissaRange(-2, 5);
        // The 1.25 also stands at the place of x, where it must have no effect because
        // evaluateMany takes x from xs.
        std::vector<double> vars(f.variables().size(), 1.25);
        const int xi = f.indexOf("x");
        std::vector<double> xs(150), out(150);
        // The points run from -3 to 7.43 and so leave the range of -2 to 5 on both sides.
        for (std::size_t i = 0; i < xs.size(); ++i)
            xs[i] = -3.0 + 0.07 * static_cast<double>(i);
        f.evaluateMany(vars.data(), xi, xs.data(), xs.size(), out.data());
        for (std::size_t i = 0; i < xs.size(); ++i) {
            vars[static_cast<std::size_t>(xi)] = xs[i];
            const double want = f.evaluate(vars.data());
            // NaN is unequal to itself, so it needs a check of its own.
            if (std::isnan(want))
                EXPECT_TRUE(std::isnan(out[i]));
            else
                EXPECT_DOUBLE_EQ(out[i], want) << text << " at " << xs[i];
        }
    }
}

TEST(Parser, RefusesFormulasTooLongOrTooDeep) {
    auto repeat = [](const std::string& part, std::size_t n) {
        std::string r;
        for (std::size_t i = 0; i < n; ++i)
            r += part;
        return r;
    };
    struct Case {
        std::string text;
        const char* contains; // nullptr: compiles
    };
    // The cases show three separate limits. 100001 characters are too long while 15001 are not; 98
    // nested brackets or signs pass while 101 brackets are refused; 3000 chained terms are too
    // complex although the text has no brackets, while 400 of "x*a+" pass.
    const Case cases[] = {
        {repeat("(", 100000) + "x" + repeat(")", 100000), "too long"},
        {repeat("x+", 50000) + "1", "too long"},
        {repeat("(", 5000) + "x" + repeat(")", 5000), "nested too deeply"},
        {repeat("-", 5000) + "x", "nested too deeply"},
        {repeat("x^", 3000) + "2", "nested too deeply"},
        {repeat("sin(", 3000) + "x" + repeat(")", 3000), "nested too deeply"},
        {repeat("x ? ", 1500) + "1" + repeat(" : 2", 1500), "nested too deeply"},
        {repeat("x+", 3000) + "1", "too complex"},
        {repeat("a*", 3000) + "b", "too complex"},
        {repeat("(", 98) + "x" + repeat(")", 98), nullptr},
        {repeat("(", 101) + "x" + repeat(")", 101), "nested too deeply"},
        {repeat("-", 98) + "x", nullptr},
        {repeat("x*a+", 400) + "1", nullptr},
    };
    for (const auto& c : cases) {
        Formula f;
        std::string error;
        int pos = -2;
        const bool ok = f.compile(c.text, &error, &pos);
        if (!c.contains) {
            EXPECT_TRUE(ok) << c.text.substr(0, 40) << ": " << error;
            continue;
        }
        // Only the first 40 characters are printed, since the texts run up to 200001.
        EXPECT_FALSE(ok) << c.text.substr(0, 40);
        EXPECT_NE(error.find(c.contains), std::string::npos) << c.text.substr(0, 40) << " -> " << error;
        EXPECT_GE(pos, 0);
        // The position may equal the length, which stands for the end of the text.
        EXPECT_LE(pos, static_cast<int>(c.text.size()));
        EXPECT_FALSE(f.valid());
    }
    // what is accepted still computes right
    Formula f;
    ASSERT_TRUE(f.compile(repeat("x*a+", 400) + "1"));
    const double v[] = {0.5, 2.0}; // x, a
    // 400 terms of 0.5 * 2 plus 1 make 401; the derivative by a is 400 * 0.5 = 200.
    EXPECT_DOUBLE_EQ(f.evaluate(v), 401.0);
    EXPECT_DOUBLE_EQ(f.derivative(1, v), 200.0);
}

namespace {

// A random well-formed formula over a = 1.5, b = -0.75 and x = 2.25 with its value, computed
// here independently of the parser.
struct Generated {
    std::string text;
    double value;
    double scale; // the largest magnitude met on the way, for the rounding tolerance
};

// Builds text and value side by side from smaller formulas. The depth falls by one with each call
// and a leaf is returned at 0, or earlier one time in four, so the recursion always ends.
Generated generate(std::mt19937& rng, int depth) {
    // The plain remainder is used because the standard fixes the numbers of mt19937 but not those
    // of its distributions; the same seed thus gives the same formulas everywhere.
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    if (depth == 0 || pick(4) == 0) {
        switch (pick(4)) {
        case 0:
            return {"a", 1.5, 1.5};
        case 1:
            // Written in upper case, so the test must look for "B" when it fills in the values.
            return {"B", -0.75, 0.75};
        case 2:
            return {"x", 2.25, 2.25};
        default: {
            // k runs from -20 to 20, which gives numbers from -2.0 to 2.0. One decimal writes them
            // exactly, so text and value agree.
            const int k = pick(41) - 20;
            char text[16];
            std::snprintf(text, sizeof text, "%.1f", k / 10.0);
            return {text, k / 10.0, std::fabs(k / 10.0)};
        }
        }
    }
    // All three operands are drawn each time, though only the conditional uses them all. The scale
    // counts the unused ones too, which can only widen the tolerance.
    const Generated l = generate(rng, depth - 1);
    const Generated r = generate(rng, depth - 1);
    const Generated c = generate(rng, depth - 1);
    auto made = [&](std::string text, double value) {
        const double scale = std::max({l.scale, r.scale, c.scale, std::fabs(value)});
        return Generated{std::move(text), value, scale};
    };
    switch (pick(9)) {
    case 0:
        return made("(" + l.text + " + " + r.text + ")", l.value + r.value);
    case 1:
        return made("(" + l.text + "-" + r.text + ")", l.value - r.value);
    case 2:
        // No brackets are needed: sums, differences and conditionals bring their own. If r is a
        // quotient p/q the text is read as (l*p)/q while the value here is l*(p/q), which differs
        // only by rounding.
        return made(l.text + "*" + r.text, l.value * r.value);
    case 3:
        return made("-" + l.text, -l.value);
    case 4:
        return made("abs(" + l.text + ")", std::fabs(l.value));
    case 5:
        return made("max(" + l.text + ", " + r.text + ")", std::max(l.value, r.value));
    case 6:
        return made("(" + c.text + " > 0 ? " + l.text + " : " + r.text + ")",
                    c.value > 0 ? l.value : r.value);
    case 7:
        return made("sqr(" + l.text + ")", l.value * l.value);
    default:
        // The divisor is at least 1, so no division by zero can occur.
        return made("(" + l.text + ")/(1 + sqr(" + r.text + "))", l.value / (1 + r.value * r.value));
    }
}

} // namespace

TEST(Parser, RandomFormulasCompileRightOrFailCleanly) {
    std::mt19937 rng(20261214);
    for (int i = 0; i < 1500; ++i) {
        const Generated g = generate(rng, 6);
        Formula f;
        std::string error;
        ASSERT_TRUE(f.compile(g.text, &error)) << g.text << ": " << error;
        std::vector<double> v;
        // The generator writes only a, B and x, so whatever is not one of the first two is x.
        for (const auto& name : f.variables())
            v.push_back(name == "a" ? 1.5 : name == "B" ? -0.75 : 2.25);
        // Large terms may cancel and leave their rounding error in a small result, so the
        // tolerance follows the largest magnitude met: a scale of 1e6 allows about 1e-3.
        const double tolerance = 1e-9 * (1 + g.scale);
        EXPECT_NEAR(f.evaluate(v.data()), g.value, tolerance) << g.text;
        std::vector<double> grad(v.size());
        EXPECT_NEAR(f.evaluateWithGradient(v.data(), grad.data()), g.value, tolerance) << g.text;
    }
    // cut and spliced texts: a clean answer, never a crash
    const std::string alphabet = "()+-*/^%?:,!<>=&|. 019eExabpw$";
    const char* words[] = {"sin(", "Gauss(", "Polyl2()", "if(", "pi", "**", "<>", "&&", "1e308", "sqr("};
    for (int i = 0; i < 3000; ++i) {
        std::string text;
        const int length = 1 + static_cast<int>(rng() % 60);
        for (int k = 0; k < length; ++k) {
            // About one piece in five is a whole word, since single letters would hardly ever form
            // a function call.
            if (rng() % 5 == 0)
                text += words[rng() % std::size(words)];
            else
                text += alphabet[rng() % alphabet.size()];
        }
        Formula f;
        std::string error;
        int pos = -2;
        if (f.compile(text, &error, &pos)) {
            EXPECT_TRUE(f.valid());
            EXPECT_EQ(pos, -1);
            std::vector<double> v(f.variables().size(), 0.5);
            std::vector<double> grad(v.size());
            const double value = f.evaluateWithGradient(v.data(), grad.data());
            // Random texts can give NaN, for example from 0/0, which no comparison would accept.
            // Any other value must be exactly the same with and without the gradient.
            if (!std::isnan(value)) {
                EXPECT_EQ(value, f.evaluate(v.data())) << text;
            }
        } else {
            EXPECT_FALSE(error.empty()) << text;
            EXPECT_GE(pos, 0) << text;
            EXPECT_LE(pos, static_cast<int>(text.size())) << text;
        }
    }
}
