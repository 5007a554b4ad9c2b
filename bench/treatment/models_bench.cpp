// Factor-model scoring of 1024-point spectra with 3, 6 and 10 models (every non-negative
// subset), against the plain dot products of the same spectra with the models (the projections
// every scoring needs). nnls_bench.py times scipy.optimize.nnls on the same spectra.
// Aim: faster than scipy's nnls per spectrum.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "qor/treatment/models.h"

namespace {

constexpr int kLength = 1024, kSpectra = 64;

// Models: Gaussian bands at their own places; spectra: random non-negative mixtures with noise
// (nnls_bench.py builds the same ones).
void Make(int h, std::vector<float>& models, std::vector<float>& spectra) {
    models.assign(static_cast<std::size_t>(h) * kLength, 0.0f);
    for (int j = 0; j < h; ++j)
        for (int k = 0; k < kLength; ++k) {
            const double c = (j + 0.5) * kLength / h, w = 0.6 * kLength / h;
            models[static_cast<std::size_t>(j) * kLength + k] =
                static_cast<float>(std::exp(-std::pow((k - c) / w, 2)));
        }
    std::mt19937 rng(9);
    std::uniform_real_distribution<float> coef(-0.5f, 3.0f), noise(-0.05f, 0.05f);
    spectra.assign(static_cast<std::size_t>(kSpectra) * kLength, 0.0f);
    for (int s = 0; s < kSpectra; ++s)
        for (int j = 0; j < h; ++j) {
            const float c = std::max(0.0f, coef(rng));
            for (int k = 0; k < kLength; ++k)
                spectra[static_cast<std::size_t>(s) * kLength + k] +=
                    c * models[static_cast<std::size_t>(j) * kLength + k];
        }
    for (auto& v : spectra)
        v += noise(rng);
}

void BM_ScoreSpectrum(benchmark::State& state) {
    const int h = static_cast<int>(state.range(0));
    std::vector<float> models, spectra;
    Make(h, models, spectra);
    qor::treatment::ModelSet set;
    set.Prepare(models.data(), h, kLength, false);
    std::vector<double> scores(static_cast<std::size_t>(h));
    double r = 0;
    int s = 0;
    for (auto _ : state) {
        set.Score(spectra.data() + static_cast<std::size_t>(s) * kLength, false, scores.data(), &r);
        benchmark::DoNotOptimize(scores.data());
        s = (s + 1) % kSpectra;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ScoreSpectrum)->Arg(3)->Arg(6)->Arg(10)->Unit(benchmark::kMicrosecond);

// Reference: the H dot products of a spectrum with the models.
void BM_DotProducts(benchmark::State& state) {
    const int h = static_cast<int>(state.range(0));
    std::vector<float> models, spectra;
    Make(h, models, spectra);
    std::vector<double> p(static_cast<std::size_t>(h));
    int s = 0;
    for (auto _ : state) {
        const float* y = spectra.data() + static_cast<std::size_t>(s) * kLength;
        for (int j = 0; j < h; ++j) {
            const float* m = models.data() + static_cast<std::size_t>(j) * kLength;
            double sum = 0;
            for (int k = 0; k < kLength; ++k)
                sum += static_cast<double>(y[k]) * m[k];
            p[static_cast<std::size_t>(j)] = sum;
        }
        benchmark::DoNotOptimize(p.data());
        s = (s + 1) % kSpectra;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DotProducts)->Arg(3)->Arg(6)->Arg(10)->Unit(benchmark::kMicrosecond);

} // namespace
