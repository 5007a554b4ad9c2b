// Spike and bad-pixel correction of one 1024-point spectrum (width 2: a 9-point trimmed,
// weighted window, three passes), against a plain 9-point moving average of the same spectrum.
// Aim: below 0.5 ms per spectrum. Counter "ratio_to_moving_average": the correction's time over
// the average's, best of five turns of each in the same run.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "../common/best_of_ratio.h"
#include "qor/treatment/spike.h"
#include "spike_run.h"

namespace {

std::vector<double> Spectrum() {
    std::mt19937 rng(5);
    std::normal_distribution<double> noise(0, 3);
    std::vector<double> v(1024);
    for (std::size_t i = 0; i < v.size(); ++i)
        v[i] = 2000 + 500 * std::exp(-std::pow((static_cast<double>(i) - 400) / 30.0, 2)) + noise(rng);
    for (std::size_t i = 50; i < v.size(); i += 97)
        v[i] += 5000;
    return v;
}

// Reference: one plain 9-point moving average over the spectrum.
void MovingAverage9(const std::vector<double>& original, std::vector<double>& out) {
    const std::size_t n = original.size();
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t lo = i < 4 ? 0 : i - 4, hi = std::min(n - 1, i + 4);
        double sum = 0;
        for (std::size_t j = lo; j <= hi; ++j)
            sum += original[j];
        out[i] = sum / static_cast<double>(hi - lo + 1);
    }
    benchmark::DoNotOptimize(out.data());
}

void BM_Correct(benchmark::State& state) {
    const std::vector<double> original = Spectrum();
    qor::bench::SpikeRun run;
    run.settings.badRow[0] = 300;
    run.settings.active[0] = 1;
    auto correct = [&] { run(original, {0, 1023, 1, 1}); };
    for (auto _ : state)
        correct();
    state.counters["spikes"] = run.record.count;
    std::vector<double> out(original.size());
    state.counters["ratio_to_moving_average"] = qor::bench::BestOfRatio(
        correct, [&] { MovingAverage9(original, out); }, 20);
}
BENCHMARK(BM_Correct)->Unit(benchmark::kMicrosecond);

void BM_MovingAverage9(benchmark::State& state) {
    const std::vector<double> original = Spectrum();
    std::vector<double> out(original.size());
    for (auto _ : state)
        MovingAverage9(original, out);
}
BENCHMARK(BM_MovingAverage9)->Unit(benchmark::kMicrosecond);

} // namespace
