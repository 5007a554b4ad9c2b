// Step to wavelength and back on the Q9 spectrograph, with the grating equation and with a
// 500-entry linearisation table, each against a plain loop of the bare grating equation over the
// same steps: ratio_to_bare is the time of the conversion over the time of the bare equation.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <vector>

#include "q9.h"

namespace {

using qor::q9::Grating;
using qor::q9::LinTable;

constexpr int kSteps = 4096;

Grating MakeGrating(const LinTable* table) {
    Grating g;
    g.G = 1800;
    g.angle = 12.5;
    g.koeff = 1.04845e-05;
    g.offset = 364729;
    g.table = table;
    return g;
}

LinTable MakeTable() {
    LinTable t;
    for (int i = 0; i < qor::q9::kTableMax; ++i)
        t.entries.emplace_back(364729 + i * 400, 0.5 * i + 0.0001 * i * i);
    return t;
}

std::vector<double> Steps() {
    std::vector<double> s(kSteps);
    for (int i = 0; i < kSteps; ++i)
        s[i] = 364729 + (i * 7919) % 200000;
    return s;
}

// Seconds of the bare equation over the steps (best of a few rounds).
double BareSeconds(const std::vector<double>& steps) {
    const Grating g = MakeGrating(nullptr);
    double best = 1e9;
    for (int round = 0; round < 20; ++round) {
        const auto t0 = std::chrono::steady_clock::now();
        double sum = 0;
        const double f = 2.0 * std::cos(g.angle * 0.017453292519943278) * 1000000.0 / g.G;
        for (double s : steps)
            sum += f * std::sin((s - g.offset) * g.koeff);
        benchmark::DoNotOptimize(sum);
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    return best;
}

void Run(benchmark::State& state, bool toValue, bool withTable) {
    const LinTable table = MakeTable();
    const Grating g = MakeGrating(withTable ? &table : nullptr);
    const std::vector<double> steps = Steps();
    std::vector<double> values(steps.size());
    for (size_t i = 0; i < steps.size(); ++i)
        qor::q9::GratingStepToValue(g, steps[i], &values[i]);
    const double bare = BareSeconds(steps);
    double total = 0;
    std::int64_t rounds = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        double out = 0, sum = 0;
        for (size_t i = 0; i < steps.size(); ++i) {
            if (toValue)
                qor::q9::GratingStepToValue(g, steps[i], &out);
            else
                qor::q9::GratingValueToStep(g, values[i], &out);
            sum += out;
        }
        benchmark::DoNotOptimize(sum);
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        ++rounds;
    }
    state.SetItemsProcessed(rounds * kSteps);
    state.counters["ratio_to_bare"] = rounds ? total / rounds / bare : 0;
}

void BM_Q9StepToValueEquation(benchmark::State& s) {
    Run(s, true, false);
}
void BM_Q9ValueToStepEquation(benchmark::State& s) {
    Run(s, false, false);
}
void BM_Q9StepToValueTable500(benchmark::State& s) {
    Run(s, true, true);
}
void BM_Q9ValueToStepTable500(benchmark::State& s) {
    Run(s, false, true);
}

BENCHMARK(BM_Q9StepToValueEquation);
BENCHMARK(BM_Q9ValueToStepEquation);
BENCHMARK(BM_Q9StepToValueTable500);
BENCHMARK(BM_Q9ValueToStepTable500);

} // namespace
