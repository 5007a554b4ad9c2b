// The band work of one map analysis pass (three band means, one with its baseline, and their
// ratio) over a 100 x 100 x 1024 spectral image, against a plain loop summing the same bands over
// the same memory. Aim: below 100 ms per pass.
#include <benchmark/benchmark.h>

#include <vector>

#include "qor/treatment/mapping.h"

namespace {

constexpr int kSide = 100, kLength = 1024;

std::vector<float>& Image() {
    static std::vector<float> v = [] {
        std::vector<float> x(static_cast<std::size_t>(kSide) * kSide * kLength);
        for (std::size_t i = 0; i < x.size(); ++i)
            x[i] = static_cast<float>((i * 2654435761u) % 1000) * 0.01f;
        return x;
    }();
    return v;
}

// The mapper's per-spectrum work: three band means and the ratio into four maps.
void BM_MapPass(benchmark::State& state) {
    const std::vector<float>& image = Image();
    std::vector<float> red(kSide * kSide), green(kSide * kSide), blue(kSide * kSide), ratio(kSide * kSide);
    for (auto _ : state) {
        for (int s = 0; s < kSide * kSide; ++s) {
            const float* v = image.data() + static_cast<std::size_t>(s) * kLength;
            red[s] = qor::treatment::BandMean(v, kLength, 100, 200, false);
            green[s] = qor::treatment::BandMean(v, kLength, 400, 500, true);
            blue[s] = qor::treatment::BandMean(v, kLength, 700, 800, false);
            ratio[s] = blue[s] != 0 ? green[s] / blue[s] : 0.0f;
        }
        benchmark::DoNotOptimize(ratio.data());
    }
}
BENCHMARK(BM_MapPass)->Unit(benchmark::kMillisecond);

// Reference: a plain loop summing the same bands over the same memory.
void BM_PlainBandSums(benchmark::State& state) {
    const std::vector<float>& image = Image();
    std::vector<float> out(3 * kSide * kSide);
    for (auto _ : state) {
        for (int s = 0; s < kSide * kSide; ++s) {
            const float* v = image.data() + static_cast<std::size_t>(s) * kLength;
            float a = 0, b = 0, c = 0;
            for (int k = 100; k <= 200; ++k)
                a += v[k];
            for (int k = 400; k <= 500; ++k)
                b += v[k];
            for (int k = 700; k <= 800; ++k)
                c += v[k];
            out[3 * s] = a;
            out[3 * s + 1] = b;
            out[3 * s + 2] = c;
        }
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_PlainBandSums)->Unit(benchmark::kMillisecond);

} // namespace
