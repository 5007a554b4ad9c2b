// A 100 x 100 x 1024 float map: allocation, fill and bulk read, against memcpy of the same
// 40 MB (counters "ratio_to_memcpy", "ratio_to_calloc_memcpy", measured in the same run).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "qor/data/matrix.h"

using qor::data::ElementType;
using qor::data::Matrix;

namespace {

constexpr std::uint32_t kSizes[] = {100, 100, 1024};
constexpr std::size_t kElements = 100u * 100u * 1024u;
constexpr std::size_t kBytes = kElements * sizeof(float);

// The references, timed in the same run (best of three): memcpy of the map's bytes, and calloc
// of fresh memory written with memcpy.
double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}
double ReferenceSeconds(bool fresh) {
    std::vector<float> src(kElements, 1.f), dst(kElements);
    double best = 1e300;
    for (int i = 0; i < 3; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        if (fresh) {
            void* p = std::calloc(kElements, sizeof(float));
            std::memcpy(p, src.data(), kBytes);
            benchmark::DoNotOptimize(p);
            std::free(p);
        } else {
            std::memcpy(dst.data(), src.data(), kBytes);
            benchmark::ClobberMemory();
        }
        best = std::min(best, Seconds(t0));
    }
    return best;
}
// Sets "ratio_to_memcpy" (or "ratio_to_calloc_memcpy"): the time of one iteration over the reference's.
void Ratio(benchmark::State& state, std::chrono::steady_clock::time_point start, bool fresh) {
    const double each =
        Seconds(start) / static_cast<double>(std::max<benchmark::IterationCount>(1, state.iterations()));
    const double reference = ReferenceSeconds(fresh);
    state.counters[fresh ? "ratio_to_calloc_memcpy" : "ratio_to_memcpy"] =
        reference > 0 ? each / reference : 0;
}

void BM_Memcpy(benchmark::State& state) {
    std::vector<float> src(kElements, 1.f), dst(kElements);
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), kBytes);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBytes));
}

// Reference for the fill: fresh zeroed memory of the same size, written with memcpy.
void BM_CallocAndMemcpy(benchmark::State& state) {
    std::vector<float> src(kElements, 1.f);
    for (auto _ : state) {
        void* p = std::calloc(kElements, sizeof(float));
        std::memcpy(p, src.data(), kBytes);
        benchmark::DoNotOptimize(p);
        std::free(p);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBytes));
}

// Writing every spectrum of an existing map (the steady state of a running acquisition).
void BM_MapOverwrite(benchmark::State& state) {
    std::vector<float> spectrum(1024, 2.f);
    Matrix m;
    m.setSize(kSizes, ElementType::Float);
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        for (std::size_t v = 0; v < 100u * 100u; ++v)
            m.setVector(v, spectrum.data(), 1024, 0, ElementType::Float);
        benchmark::ClobberMemory();
    }
    Ratio(state, start, false);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBytes));
}

void BM_MapAllocate(benchmark::State& state) {
    for (auto _ : state) {
        Matrix m;
        m.setSize(kSizes, ElementType::Float);
        benchmark::DoNotOptimize(m.data());
    }
}

// Allocation plus writing every spectrum with SetVector (what an acquisition does).
void BM_MapFill(benchmark::State& state) {
    std::vector<float> spectrum(1024);
    for (std::size_t i = 0; i < spectrum.size(); ++i)
        spectrum[i] = static_cast<float>(i);
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        Matrix m;
        m.setSize(kSizes, ElementType::Float);
        for (std::size_t v = 0; v < 100u * 100u; ++v)
            m.setVector(v, spectrum.data(), 1024, 0, ElementType::Float);
        benchmark::ClobberMemory();
    }
    Ratio(state, start, true);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBytes));
}

// Reading every spectrum through GetVector (own storage, no copy) into a caller's buffer.
void BM_MapBulkRead(benchmark::State& state) {
    Matrix m;
    m.setSize(kSizes, ElementType::Float);
    std::memset(m.data(), 1, kBytes);
    std::vector<float> dst(kElements);
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        for (std::size_t v = 0; v < 100u * 100u; ++v) {
            const void* p = nullptr;
            std::size_t n = 0;
            m.vector(v, ElementType::Float, p, n);
            std::memcpy(dst.data() + v * 1024, p, n * sizeof(float));
        }
        benchmark::ClobberMemory();
    }
    Ratio(state, start, false);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBytes));
}

// Reading every spectrum converted to doubles (what treatments asking for type 9 get).
void BM_MapReadAsDouble(benchmark::State& state) {
    Matrix m;
    m.setSize(kSizes, ElementType::Float);
    double sink = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        for (std::size_t v = 0; v < 100u * 100u; ++v) {
            const void* p = nullptr;
            std::size_t n = 0;
            m.vector(v, ElementType::Double, p, n);
            sink += static_cast<const double*>(p)[n - 1];
        }
        benchmark::DoNotOptimize(sink);
    }
    Ratio(state, start, false);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBytes));
}

// One image plane along the map axes (a vector along the first dimension per pixel column).
void BM_MapReadAlongFirstAxis(benchmark::State& state) {
    Matrix m;
    m.setSize(kSizes, ElementType::Float);
    double sink = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        for (std::size_t v = 0; v < 100u * 1024u; ++v) {
            const void* p = nullptr;
            std::size_t n = 0;
            m.vector(v, ElementType::Float, p, n, 0);
            sink += static_cast<const float*>(p)[0];
        }
        benchmark::DoNotOptimize(sink);
    }
    Ratio(state, start, false);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBytes));
}

} // namespace

BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CallocAndMemcpy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MapOverwrite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MapAllocate)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MapFill)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MapBulkRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MapReadAsDouble)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MapReadAlongFirstAxis)->Unit(benchmark::kMillisecond);
