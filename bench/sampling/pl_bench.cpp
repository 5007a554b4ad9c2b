// The PL reduction of a 100 x 100 map of 1024-point spectra with the 7-point smoothing, against
// a plain 7-point convolution and argmax of the same spectra (the aim: the whole map well under
// 50 ms); 10 000 dominant-wavelength calls against their binning loop alone. Counters
// "ratio_to_convolution" and "ratio_to_binning": ours over the reference, best of five turns of
// each in the same run.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "../common/best_of_ratio.h"
#include "colour.h"
#include "projection.h"

namespace {

constexpr int kPoints = 1024, kSpectra = 100 * 100;

const std::vector<float>& Axis() {
    static const std::vector<float> axis = [] {
        std::vector<float> a(kPoints);
        for (int i = 0; i < kPoints; ++i)
            a[static_cast<std::size_t>(i)] = 400.0f + 0.3f * static_cast<float>(i);
        return a;
    }();
    return axis;
}

// A few distinct spectra the map cycles through (the cost does not depend on the values).
const std::vector<std::vector<float>>& Spectra() {
    static const std::vector<std::vector<float>> s = [] {
        std::vector<std::vector<float>> out(16, std::vector<float>(kPoints));
        for (int k = 0; k < 16; ++k)
            for (int i = 0; i < kPoints; ++i) {
                const float d = (static_cast<float>(i) - 300.0f - 20.0f * static_cast<float>(k)) / 25.0f;
                out[static_cast<std::size_t>(k)][static_cast<std::size_t>(i)] =
                    5000.0f * std::exp(-d * d) + 50.0f;
            }
        return out;
    }();
    return s;
}

// The reference of the map: a plain 7-point convolution and argmax of every spectrum.
void ConvolveArgmax(std::vector<float>& w) {
    const auto& spectra = Spectra();
    for (int t = 0; t < kSpectra; ++t) {
        const float* v = spectra[static_cast<std::size_t>(t % 16)].data();
        for (int i = 3; i < kPoints - 3; ++i)
            w[static_cast<std::size_t>(i)] =
                (v[i - 3] + 2 * v[i - 2] + 3 * v[i - 1] + 4 * v[i] + 3 * v[i + 1] + 2 * v[i + 2] + v[i + 3]) /
                16;
        int best = 3;
        for (int i = 4; i < kPoints - 3; ++i)
            if (w[static_cast<std::size_t>(i)] > w[static_cast<std::size_t>(best)]) best = i;
        benchmark::DoNotOptimize(best);
    }
}

void BM_ProjectMap(benchmark::State& state) {
    const auto& axis = Axis();
    const auto& spectra = Spectra();
    qor::pl::ProjectionSettings settings;
    settings.preFilter = 3;
    const qor::pl::AreaWindow area = qor::pl::ComputeAreaWindow(axis.data(), kPoints, 450, 600);
    auto map = [&] {
        float results[6];
        for (int t = 0; t < kSpectra; ++t) {
            qor::pl::ProjectSpectrum(spectra[static_cast<std::size_t>(t % 16)].data(), kPoints, axis.data(),
                                     axis.data(), area, settings, results);
            benchmark::DoNotOptimize(results);
        }
    };
    for (auto _ : state)
        map();
    std::vector<float> w(kPoints);
    state.counters["ratio_to_convolution"] = qor::bench::BestOfRatio(map, [&] { ConvolveArgmax(w); });
}
BENCHMARK(BM_ProjectMap)->Unit(benchmark::kMillisecond);

void BM_ConvolveArgmaxReference(benchmark::State& state) {
    std::vector<float> w(kPoints);
    for (auto _ : state)
        ConvolveArgmax(w);
}
BENCHMARK(BM_ConvolveArgmaxReference)->Unit(benchmark::kMillisecond);

// The reference of the dominant wavelength: its binning loop alone, over as many spectra.
void Binning() {
    const auto& axis = Axis();
    const auto& spectra = Spectra();
    for (int t = 0; t < 10000; ++t) {
        const float* v = spectra[static_cast<std::size_t>(t % 16)].data();
        double bins[80] = {};
        int counts[80] = {};
        for (int i = 0; i < kPoints; ++i) {
            const double m = (axis[static_cast<std::size_t>(i)] - 380.0) * 0.2;
            const int b = static_cast<int>(m);
            if (m < 0 || b >= 79) continue;
            bins[b] += (1 - (m - b)) * v[i];
            bins[b + 1] += (m - b) * v[i];
            ++counts[b];
            ++counts[b + 1];
        }
        benchmark::DoNotOptimize(bins);
        benchmark::DoNotOptimize(counts);
    }
}

void BM_DominantWavelength(benchmark::State& state) {
    const auto& axis = Axis();
    const auto& spectra = Spectra();
    auto calls = [&] {
        for (int t = 0; t < 10000; ++t) {
            double d = 0, p = 0;
            qor::pl::ComputeDominantWavelength(spectra[static_cast<std::size_t>(t % 16)].data(), axis.data(),
                                               kPoints, &d, &p);
            benchmark::DoNotOptimize(d);
        }
    };
    for (auto _ : state)
        calls();
    state.counters["ratio_to_binning"] = qor::bench::BestOfRatio(calls, Binning);
}
BENCHMARK(BM_DominantWavelength)->Unit(benchmark::kMillisecond);

void BM_BinningReference(benchmark::State& state) {
    for (auto _ : state)
        Binning();
}
BENCHMARK(BM_BinningReference)->Unit(benchmark::kMillisecond);

} // namespace
