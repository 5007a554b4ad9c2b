// Formula evaluations per second, against the same formula written as a C++ lambda.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <vector>

#include "qor/data/parser.h"

namespace {

// Shared by the abscissa, the reference and the item count, so it is also the divisor that turns
// the time of a pass into time per evaluation.
constexpr int kPoints = 4096;

// Runs from 400.0 to 400 + 0.05 * 4095 = 604.75, which keeps the band at 500 well inside the
// range.
std::vector<double> abscissa() {
    std::vector<double> x(kPoints);
    for (int i = 0; i < kPoints; ++i)
        x[static_cast<std::size_t>(i)] = 400.0 + 0.05 * i;
    return x;
}

// Reference: a Gaussian band on a linear baseline, hand-written.
double referenceSum(const std::vector<double>& xs) {
    // These must equal the values BM_ParserEvaluate sets by name, or the two sides evaluate
    // different curves.
    const double p = 500, w = 12, a = 100, b = 0.01, c = 3;
    auto f = [&](double x) {
        const double t = (x - p) / w;
        // The constant is 4*ln(2), which makes w the full width at half height: at x = 506, t is
        // 0.5, the exponential 0.5 and the result 50 + 5.06 + 3 = 58.06.
        return a * std::exp(-2.772588722239781 * t * t) + b * x + c;
    };
    double s = 0;
    for (double x : xs)
        s += f(x);
    return s;
}

double secondsPerEvalReference(const std::vector<double>& xs) {
    double sink = 0;
    const auto t0 = std::chrono::steady_clock::now();
    int reps = 0;
    // Whole passes repeat until 200 ms have gone by; the test comes last, so reps is at least 1
    // and the division below is defined.
    do {
        sink += referenceSum(xs);
        benchmark::DoNotOptimize(sink);
        ++reps;
    } while (std::chrono::steady_clock::now() - t0 < std::chrono::milliseconds(200));
    const double sec = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    return sec / (static_cast<double>(reps) * kPoints);
}

void BM_ParserEvaluate(benchmark::State& state, const char* text, bool batch) {
    qor::data::Formula f;
    if (!f.compile(text)) {
        state.SkipWithError("does not compile");
        return;
    }
    const auto xs = abscissa();
    std::vector<double> vars(f.variables().size());
    // Names the compiled formula does not use have a negative index and are skipped, so one list
    // of values serves differently written formulas.
    auto set = [&](const char* n, double v) {
        if (f.indexOf(n) >= 0) vars[static_cast<std::size_t>(f.indexOf(n))] = v;
    };
    set("p", 500);
    set("w", 12);
    set("a", 100);
    set("b", 0.01);
    set("c", 3);
    // The formula text has to use x, because xi serves as an index into vars without a further
    // check.
    const int xi = f.indexOf("x");
    // Measured before t0 is taken, so its 200 ms stay out of the parser's time.
    const double ref = secondsPerEvalReference(xs);
    std::vector<double> out(xs.size());
    const auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
        double s = 0;
        if (batch) {
            // One call fills out for the whole abscissa. Only the last value is kept, so unlike
            // the other branch this one times no summation.
            f.evaluateMany(vars.data(), xi, xs.data(), xs.size(), out.data());
            s = out.back();
        } else {
            for (double x : xs) {
                vars[static_cast<std::size_t>(xi)] = x;
                s += f.evaluate(vars.data());
            }
        }
        benchmark::DoNotOptimize(s);
    }
    const double sec = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    state.SetItemsProcessed(state.iterations() * kPoints);
    state.counters["lambda_ns"] = ref * 1e9;
    // For example, 1000 iterations in 0.2 s are 4,096,000 evaluations, or about 48.8 ns each.
    state.counters["parser_ns"] = sec / (static_cast<double>(state.iterations()) * kPoints) * 1e9;
    // time per evaluation of the parser over the lambda's, in the same run
    state.counters["ratio_vs_lambda"] = state.counters["parser_ns"] / state.counters["lambda_ns"];
}

void BM_ParserGradient(benchmark::State& state) {
    qor::data::Formula f;
    f.compile("Gauss() + b*x + c");
    const auto xs = abscissa();
    // Everything starts at 1.0, so a, b and c keep that value; grad gets as many slots as there
    // are variables, x included.
    std::vector<double> vars(f.variables().size(), 1.0), grad(vars.size());
    vars[static_cast<std::size_t>(f.indexOf("p"))] = 500;
    vars[static_cast<std::size_t>(f.indexOf("w"))] = 12;
    const int xi = f.indexOf("x");
    for (auto _ : state) {
        double s = 0;
        for (double x : xs) {
            vars[static_cast<std::size_t>(xi)] = x;
            s += f.evaluateWithGradient(vars.data(), grad.data());
        }
        benchmark::DoNotOptimize(s);
    }
    state.SetItemsProcessed(state.iterations() * kPoints);
}

} // namespace

BENCHMARK_CAPTURE(BM_ParserEvaluate, gauss_point_by_point, "Gauss() + b*x + c", false);
BENCHMARK_CAPTURE(BM_ParserEvaluate, gauss_written_point_by_point, "a*exp(-4*ln(2)*((x-p)/w)^2) + b*x + c",
                  false);
BENCHMARK_CAPTURE(BM_ParserEvaluate, gauss_whole_spectrum, "Gauss() + b*x + c", true);
BENCHMARK(BM_ParserGradient);
