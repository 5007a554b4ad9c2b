// The Fourier filter's transform of 1024 to 8192 points (forward and inverse, tables built
// once) against fftwf with a measured plan on the same data in the same run.
// Aim: within 2x of fftwf (at most 5x).
#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <random>
#include <vector>

#include "qor/treatment/fourier.h"

namespace {

std::vector<float> Random(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-1, 1);
    std::vector<float> v(n);
    for (auto& x : v)
        x = u(rng);
    return v;
}

void BM_FourierTransform(benchmark::State& state) {
    const auto n = static_cast<std::int32_t>(state.range(0));
    const std::vector<float> re0 = Random(static_cast<std::size_t>(n), 1),
                             im0 = Random(static_cast<std::size_t>(n), 2);
    std::vector<float> re = re0, im = im0;
    qor::treatment::FourierTables t;
    t.Prepare(n);
    for (auto _ : state) {
        t.Transform(false, re.data(), im.data(), n);
        t.Transform(true, re.data(), im.data(), n);
        benchmark::DoNotOptimize(re.data());
    }
    state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(BM_FourierTransform)->RangeMultiplier(2)->Range(1024, 8192)->Unit(benchmark::kMicrosecond);

void BM_Fftwf(benchmark::State& state) {
    const auto n = static_cast<int>(state.range(0));
    auto* data =
        static_cast<fftwf_complex*>(fftwf_malloc(sizeof(fftwf_complex) * static_cast<std::size_t>(n)));
    fftwf_plan forward = fftwf_plan_dft_1d(n, data, data, FFTW_FORWARD, FFTW_MEASURE);
    fftwf_plan backward = fftwf_plan_dft_1d(n, data, data, FFTW_BACKWARD, FFTW_MEASURE);
    const std::vector<float> re0 = Random(static_cast<std::size_t>(n), 1),
                             im0 = Random(static_cast<std::size_t>(n), 2);
    for (int i = 0; i < n; ++i) {
        data[i][0] = re0[static_cast<std::size_t>(i)];
        data[i][1] = im0[static_cast<std::size_t>(i)];
    }
    const float scale = 1.0f / static_cast<float>(n);
    for (auto _ : state) {
        fftwf_execute(forward);
        fftwf_execute(backward);
        for (int i = 0; i < n; ++i) { // the same normalisation as the inverse above
            data[i][0] *= scale;
            data[i][1] *= scale;
        }
        benchmark::DoNotOptimize(data);
    }
    state.SetItemsProcessed(state.iterations() * 2);
    fftwf_destroy_plan(forward);
    fftwf_destroy_plan(backward);
    fftwf_free(data);
}
BENCHMARK(BM_Fftwf)->RangeMultiplier(2)->Range(1024, 8192)->Unit(benchmark::kMicrosecond);

} // namespace
