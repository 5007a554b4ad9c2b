// The spike removal and the automatic baseline on one spectrum of 1 M and 10 M points, each
// beside its reference in the same run: scale_ref.py times scipy's median filter (9 points,
// three passes) and the baseline's loop written with numpy's polynomial fit on a spectrum of
// the same shape. Counters: "seconds" (ours, best of the turns), "reference_seconds" and
// "ratio_to_reference". Aim: both grow linearly with the points (10 M about ten times 1 M).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "../common/best_of_ratio.h"
#include "qor/treatment/baseline_fit.h"
#include "qor/treatment/spike.h"
#include "spike_run.h"

#ifndef QOR_BENCH_SOURCE_DIR
#define QOR_BENCH_SOURCE_DIR "."
#endif

namespace {

constexpr int kTurns = 2;

std::vector<double> Spectrum(std::size_t n) {
    std::mt19937 rng(5);
    std::normal_distribution<double> noise(0, 3);
    std::vector<double> v(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double u = static_cast<double>(i) / static_cast<double>(n - 1);
        v[i] = 2000 + 800 * u - 600 * u * u + noise(rng);
        for (int k = 0; k < 9; ++k) {
            const double t = (u - (0.1 + 0.1 * k)) * static_cast<double>(n) / 30.0;
            if (std::fabs(t) < 6) v[i] += 500 * std::exp(-t * t);
        }
    }
    for (std::size_t i = 50; i < n; i += 97)
        v[i] += 5000;
    return v;
}

// The reference's seconds for `what` ("spike" or "baseline") at n points; 0 without python.
double ReferenceSeconds(const char* what, std::size_t n) {
    const std::string command = std::string("/usr/bin/python3 ") + QOR_BENCH_SOURCE_DIR + "/scale_ref.py " +
                                what + " " + std::to_string(n) + " " + std::to_string(kTurns) +
                                " 2>/dev/null";
    FILE* p = ::popen(command.c_str(), "r");
    if (!p) return 0;
    char name[32];
    double seconds = 0, found = 0;
    for (int line = 0; line < 4 && std::fscanf(p, "%31s %lf", name, &seconds) == 2; ++line)
        if (std::string(name) == what) found = seconds;
    ::pclose(p);
    return found;
}

void Report(benchmark::State& state, double ours, const char* what, std::size_t n) {
    state.counters["seconds"] = ours;
    const double ref = ReferenceSeconds(what, n);
    state.counters["reference_seconds"] = ref;
    state.counters["ratio_to_reference"] = ref > 0 ? ours / ref : 0;
}

void BM_SpikeRemoval(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    const std::vector<double> original = Spectrum(n);
    qor::bench::SpikeRun run;
    auto correct = [&] { run(original, {0, static_cast<std::uint32_t>(n - 1), 1, 0}); };
    for (auto _ : state)
        correct();
    Report(state, qor::bench::BestOf(correct, 1, kTurns), "spike", n);
}

void BM_AutoBaseline(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    const std::vector<double> original = Spectrum(n);
    std::vector<double> axis(n);
    for (std::size_t i = 0; i < n; ++i)
        axis[i] = static_cast<double>(i);
    std::vector<float> v;
    int passes = 0;
    auto run = [&] {
        v.assign(original.begin(), original.end());
        qor::treatment::AutoBaselineState st;
        passes = 0;
        while (qor::treatment::AutoBaseline(st, v.data(), n, axis.data(), 0, static_cast<double>(n - 1), 3,
                                            true) == qor::treatment::AutoBaselineStep::Again &&
               ++passes < 10000) {
        }
        benchmark::DoNotOptimize(v.data());
    };
    for (auto _ : state)
        run();
    state.counters["passes"] = passes;
    Report(state, qor::bench::BestOf(run, 1, kTurns), "baseline", n);
}

} // namespace

BENCHMARK(BM_SpikeRemoval)->Arg(1'000'000)->Arg(10'000'000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AutoBaseline)->Arg(1'000'000)->Arg(10'000'000)->Iterations(1)->Unit(benchmark::kMillisecond);
