// Detra32's post-processing of a multi-accumulation run (2048 x 512 words, 100 accumulations:
// offset correction of every word, then 4 extra pixels removed in front of each row of two
// regions), against a plain loop that adds the offset to the same words in the same run (the
// counter ratio_driver_to_plain_loop).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <vector>

#include "postprocess.h"

namespace {

constexpr int64_t kWords = 2048LL * 512 * 100;
constexpr int64_t kExtra = 4;

std::vector<uint16_t>& Buffer() {
    static std::vector<uint16_t> b = [] {
        std::vector<uint16_t> v(static_cast<size_t>(kWords));
        for (int64_t i = 0; i < kWords; ++i)
            v[static_cast<size_t>(i)] = static_cast<uint16_t>(i * 31);
        return v;
    }();
    return b;
}

double PlainLoop(std::vector<uint16_t>& b) {
    const auto t0 = std::chrono::steady_clock::now();
    for (auto& w : b)
        w = static_cast<uint16_t>(w + 0x8000u);
    benchmark::DoNotOptimize(b.data());
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_Detra32PostProcess(benchmark::State& state) {
    auto& b = Buffer();
    // Rows of two regions (1020 + 1020 binned pixels, each behind 4 extra pixels): 2048 words per row.
    const std::vector<int64_t> widths = {1020, 1020};
    const int64_t rows = kWords / 2048;
    double driver = 0, plain = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        detra32::CorrectAndCompact(b.data(), kWords, kWords, true, rows, widths, kExtra);
        benchmark::DoNotOptimize(b.data());
        const double d = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        state.SetIterationTime(d);
        driver += d;
        plain += PlainLoop(b);
    }
    state.counters["ratio_driver_to_plain_loop"] = plain > 0 ? driver / plain : 0;
    state.SetBytesProcessed(state.iterations() * kWords * 2);
}

} // namespace

BENCHMARK(BM_Detra32PostProcess)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
