// The Fourier filter's transform of 1024 to 8192 points (forward and inverse, tables built
// once) against fftwf with a measured plan on the same data in the same run (counter "ratio").
// Aim: within 2x of fftwf (at most 5x).
#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <chrono>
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

// fftwf with a measured plan: forward, inverse and the same normalisation as ours.
struct Fftwf {
    int n;
    fftwf_complex* data;
    fftwf_plan forward, backward;
    explicit Fftwf(int size) : n(size) {
        data = static_cast<fftwf_complex*>(fftwf_malloc(sizeof(fftwf_complex) * static_cast<std::size_t>(n)));
        forward = fftwf_plan_dft_1d(n, data, data, FFTW_FORWARD, FFTW_MEASURE);
        backward = fftwf_plan_dft_1d(n, data, data, FFTW_BACKWARD, FFTW_MEASURE);
        const std::vector<float> re0 = Random(static_cast<std::size_t>(n), 1),
                                 im0 = Random(static_cast<std::size_t>(n), 2);
        for (int i = 0; i < n; ++i) {
            data[i][0] = re0[static_cast<std::size_t>(i)];
            data[i][1] = im0[static_cast<std::size_t>(i)];
        }
    }
    ~Fftwf() {
        fftwf_destroy_plan(forward);
        fftwf_destroy_plan(backward);
        fftwf_free(data);
    }
    void Run() {
        fftwf_execute(forward);
        fftwf_execute(backward);
        const float scale = 1.0f / static_cast<float>(n);
        for (int i = 0; i < n; ++i) {
            data[i][0] *= scale;
            data[i][1] *= scale;
        }
        benchmark::DoNotOptimize(data);
    }
};

// Ours and fftwf on the same data, each timed inside the same iteration: the counter "ratio" is
// our time over fftwf's.
void BM_FourierTransform(benchmark::State& state) {
    const auto n = static_cast<std::int32_t>(state.range(0));
    const std::vector<float> re0 = Random(static_cast<std::size_t>(n), 1),
                             im0 = Random(static_cast<std::size_t>(n), 2);
    std::vector<float> re = re0, im = im0;
    qor::treatment::FourierTables t;
    t.Prepare(n);
    Fftwf reference(n);
    double ours = 0, theirs = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        t.Transform(false, re.data(), im.data(), n);
        t.Transform(true, re.data(), im.data(), n);
        benchmark::DoNotOptimize(re.data());
        const auto t1 = std::chrono::steady_clock::now();
        reference.Run();
        const auto t2 = std::chrono::steady_clock::now();
        ours += std::chrono::duration<double>(t1 - t0).count();
        theirs += std::chrono::duration<double>(t2 - t1).count();
    }
    state.SetItemsProcessed(state.iterations() * 2);
    state.counters["ratio"] = theirs > 0 ? ours / theirs : 0;
}
BENCHMARK(BM_FourierTransform)->RangeMultiplier(2)->Range(1024, 8192)->Unit(benchmark::kMicrosecond);

} // namespace
