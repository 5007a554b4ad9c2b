// Native format: writing and reading a 100 x 100 x 1024 float map (41 MB of elements) in
// memory (argument 0: a periodic map; 1: Raman bands with shot noise), beside zlib deflate level 6
// of the same quantised bytes as a yardstick ("vs_zlib"). Counters:
// "vs_encode" / "vs_decode" = time of the write / read over the LZH encode / decode of the
// same quantised bytes alone, timed in turns; "peak_vs_bound" = the most memory a write holds
// at once over twice the packed block plus the quantised elements.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <zlib.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <new>
#include <random>

#include "qor/filters/formats.h"
#include "qor/filters/lzh.h"
#include "timing.h"

namespace {
std::atomic<std::size_t> gHeld{0}, gPeak{0};
} // namespace

// a counting allocator over malloc: the replaced new and delete pair up by construction
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t n) {
    void* p = std::malloc(n ? n : 1);
    if (!p) throw std::bad_alloc();
    const std::size_t now = gHeld += malloc_usable_size(p);
    std::size_t peak = gPeak;
    while (now > peak && !gPeak.compare_exchange_weak(peak, now)) {
    }
    return p;
}
void* operator new[](std::size_t n) {
    return operator new(n);
}
void operator delete(void* p) noexcept {
    if (!p) return;
    gHeld -= malloc_usable_size(p);
    std::free(p);
}
void operator delete[](void* p) noexcept {
    operator delete(p);
}
void operator delete(void* p, std::size_t) noexcept {
    operator delete(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    operator delete(p);
}
#pragma GCC diagnostic pop

namespace {

qor::filters::DataSet EmptyMap() {
    qor::filters::DataSet m;
    m.instance = "SpIm";
    m.sizes = {100, 100, 1024};
    m.axes.resize(4);
    m.axes[0] = {"", "Y", "\xC2\xB5m", true, 0, 99, {}};
    m.axes[1] = {"", "X", "\xC2\xB5m", true, 0, 99, {}};
    m.axes[2] = {"", "Spectr", "1/cm", true, 100, 3000, {}};
    m.axes[3] = {"", "Intens", "Cnt", false, 0, 0, {}};
    m.values.resize(m.Count());
    return m;
}

// Map 0: one band over a sloped background with a short periodic ripple (repeats that a
// dictionary coder finds); map 1: three Raman bands whose heights change over the map, with the
// shot noise of a real detector (Poisson counts, drawn with a fixed seed), which repeats little.
const qor::filters::DataSet& Map(int kind = 0) {
    static const qor::filters::DataSet periodic = [] {
        qor::filters::DataSet m = EmptyMap();
        for (std::size_t s = 0; s < 10000; ++s)
            for (std::size_t i = 0; i < 1024; ++i)
                m.values[s * 1024 + i] = static_cast<float>(
                    500 + 0.2 * i + (1000 + s % 97 * 10) * std::exp(-std::pow((i - 400.0) / 12.0, 2)) +
                    (s * 7 + i * 13) % 5);
        return m;
    }();
    static const qor::filters::DataSet noisy = [] {
        qor::filters::DataSet m = EmptyMap();
        std::mt19937 rng(72);
        for (std::size_t s = 0; s < 10000; ++s) {
            const double x = static_cast<double>(s % 100) / 100, y = static_cast<double>(s / 100) / 100;
            const double heights[3] = {2000 * x, 1500 * y, 800 * (1 - x * y)};
            for (std::size_t i = 0; i < 1024; ++i) {
                double mean = 300 + 0.1 * i;
                const double centres[3] = {240, 512, 780}, widths[3] = {8, 14, 10};
                for (int b = 0; b < 3; ++b)
                    mean += heights[b] / (1 + std::pow((i - centres[b]) / widths[b], 2));
                m.values[s * 1024 + i] = static_cast<float>(std::poisson_distribution<int>(mean)(rng));
            }
        }
        return m;
    }();
    return kind == 0 ? periodic : noisy;
}

// the map's elements quantised as the writer does it
std::vector<std::uint8_t> Quantised(int kind) {
    const auto& m = Map(kind);
    double mn = 0, mx = 0;
    m.ValueRange(mn, mx);
    const double s = qor::filters::LzhEncodeScale(mn, mx);
    std::vector<std::uint8_t> raw(m.Count() * 2);
    for (std::size_t i = 0; i < m.Count(); ++i) {
        const auto q = static_cast<std::uint16_t>(std::trunc((m.values[i] - mn) * s + 0.49));
        raw[2 * i] = static_cast<std::uint8_t>(q);
        raw[2 * i + 1] = static_cast<std::uint8_t>(q >> 8);
    }
    return raw;
}

void NativeWrite(benchmark::State& st) {
    const int kind = static_cast<int>(st.range(0));
    const auto& m = Map(kind);
    std::size_t size = 0;
    for (auto _ : st) {
        std::string file;
        if (qor::filters::AppendTaggedIfd(file, m, nullptr) != 0) st.SkipWithError("write failed");
        size = file.size();
        benchmark::DoNotOptimize(file.data());
    }
    st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations() * m.Count() * 2));
    st.counters["file MB"] = size / 1e6;
    const auto raw = Quantised(kind);
    std::size_t packed = 0;
    st.counters["vs_encode"] =
        1 / bench_data::SpeedRatio(
                [&] {
                    std::string file;
                    qor::filters::AppendTaggedIfd(file, m, nullptr);
                    benchmark::DoNotOptimize(file.data());
                },
                [&] { packed = qor::filters::LzhEncode(raw.data(), raw.size()).size(); }, 2);
    const std::size_t before = gHeld;
    gPeak = before;
    {
        std::string file;
        qor::filters::AppendTaggedIfd(file, m, nullptr);
    }
    st.counters["peak_vs_bound"] = static_cast<double>(gPeak - before) / (2.0 * packed + raw.size());
}

void NativeRead(benchmark::State& st) {
    const int kind = static_cast<int>(st.range(0));
    const auto& m = Map(kind);
    std::string file;
    qor::filters::AppendTaggedIfd(file, m, nullptr);
    for (auto _ : st) {
        auto res = qor::filters::ReadTagged(file);
        if (res.sets.size() != 1) st.SkipWithError("read failed");
        benchmark::DoNotOptimize(res.sets.data());
    }
    st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations() * m.Count() * 2));
    const auto raw = Quantised(kind);
    const auto packed = qor::filters::LzhEncode(raw.data(), raw.size());
    std::vector<std::uint8_t> back(raw.size());
    st.counters["vs_decode"] =
        1 / bench_data::SpeedRatio(
                [&] {
                    auto res = qor::filters::ReadTagged(file);
                    benchmark::DoNotOptimize(res.sets.data());
                },
                [&] { qor::filters::LzhDecode(packed.data(), packed.size(), back.data(), back.size()); }, 2);
}

// zlib deflate level 6 of the same quantised bytes the writer packs; "vs_zlib" = the native
// write's time over deflate's, timed in turns, and the two packed sizes.
void ZlibDeflate6OfTheMap(benchmark::State& st) {
    const int kind = static_cast<int>(st.range(0));
    const auto& m = Map(kind);
    const auto raw = Quantised(kind);
    std::vector<Bytef> out(compressBound(raw.size()));
    uLongf size = out.size();
    for (auto _ : st) {
        size = out.size();
        compress2(out.data(), &size, raw.data(), raw.size(), 6);
        benchmark::DoNotOptimize(out.data());
    }
    st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations() * raw.size()));
    std::size_t packed = 0;
    st.counters["vs_zlib"] = 1 / bench_data::SpeedRatio(
                                     [&] {
                                         std::string file;
                                         qor::filters::AppendTaggedIfd(file, m, nullptr);
                                         benchmark::DoNotOptimize(file.data());
                                     },
                                     [&] {
                                         uLongf n = out.size();
                                         compress2(out.data(), &n, raw.data(), raw.size(), 6);
                                     },
                                     2);
    packed = qor::filters::LzhEncode(raw.data(), raw.size()).size();
    st.counters["lzh MB"] = packed / 1e6;
    st.counters["zlib MB"] = size / 1e6;
}

} // namespace

BENCHMARK(NativeWrite)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(NativeRead)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(ZlibDeflate6OfTheMap)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(2);
