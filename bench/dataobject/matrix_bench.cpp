// A 100 x 100 x 1024 float map: allocation, fill and bulk read, against memcpy of the same
// 40 MB.
#include <benchmark/benchmark.h>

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
    for (auto _ : state) {
        for (std::size_t v = 0; v < 100u * 100u; ++v)
            m.setVector(v, spectrum.data(), 1024, 0, ElementType::Float);
        benchmark::ClobberMemory();
    }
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
    for (auto _ : state) {
        Matrix m;
        m.setSize(kSizes, ElementType::Float);
        for (std::size_t v = 0; v < 100u * 100u; ++v)
            m.setVector(v, spectrum.data(), 1024, 0, ElementType::Float);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBytes));
}

// Reading every spectrum through GetVector (own storage, no copy) into a caller's buffer.
void BM_MapBulkRead(benchmark::State& state) {
    Matrix m;
    m.setSize(kSizes, ElementType::Float);
    std::memset(m.data(), 1, kBytes);
    std::vector<float> dst(kElements);
    for (auto _ : state) {
        for (std::size_t v = 0; v < 100u * 100u; ++v) {
            const void* p = nullptr;
            std::size_t n = 0;
            m.vector(v, ElementType::Float, p, n);
            std::memcpy(dst.data() + v * 1024, p, n * sizeof(float));
        }
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBytes));
}

// Reading every spectrum converted to doubles (what treatments asking for type 9 get).
void BM_MapReadAsDouble(benchmark::State& state) {
    Matrix m;
    m.setSize(kSizes, ElementType::Float);
    double sink = 0;
    for (auto _ : state) {
        for (std::size_t v = 0; v < 100u * 100u; ++v) {
            const void* p = nullptr;
            std::size_t n = 0;
            m.vector(v, ElementType::Double, p, n);
            sink += static_cast<const double*>(p)[n - 1];
        }
        benchmark::DoNotOptimize(sink);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBytes));
}

// One image plane along the map axes (a vector along the first dimension per pixel column).
void BM_MapReadAlongFirstAxis(benchmark::State& state) {
    Matrix m;
    m.setSize(kSizes, ElementType::Float);
    double sink = 0;
    for (auto _ : state) {
        for (std::size_t v = 0; v < 100u * 1024u; ++v) {
            const void* p = nullptr;
            std::size_t n = 0;
            m.vector(v, ElementType::Float, p, n, 0);
            sink += static_cast<const float*>(p)[0];
        }
        benchmark::DoNotOptimize(sink);
    }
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
