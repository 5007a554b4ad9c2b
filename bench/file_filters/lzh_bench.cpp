// LZH encode and decode in MB of coded (uncompressed) bytes per second, beside zlib deflate
// level 6 on the same data in the same run. Counters: "ratio" = packed size / raw size;
// "vs_deflate6" / "vs_inflate" = LZH speed over zlib's on the same bytes, timed in turns.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include "data.h"
#include "timing.h"

namespace {

// Four benchmarks take their input from here, choosing it by their range argument. The first call
// builds the three buffers as function statics, so later runs share the same bytes and generation
// stays outside the timed loops. Each buffer holds 1048576 bytes, for instance 512 spectra x 1024
// points x 2 bytes. The main loops give throughput; the LZH benchmarks then time both codecs
// afresh through SpeedRatio, so their speed counters do not depend on the separate zlib
// benchmarks.
const std::vector<std::uint8_t>& Data(int kind) {
    static const std::vector<std::uint8_t> smooth = bench_data::SmoothSpectra(512); // 1 MB
    static const std::vector<std::uint8_t> noise = bench_data::Noise(1 << 20);
    static const std::vector<std::uint8_t> image = bench_data::ByteImage(1024, 1024);
    return kind == 0 ? smooth : kind == 1 ? noise : image;
}
const char* Name(int kind) {
    return kind == 0 ? "smooth spectra" : kind == 1 ? "noise" : "byte image";
}

void LzhEncode(benchmark::State& st) {
    const auto& d = Data(static_cast<int>(st.range(0)));
    std::size_t packed = 0;
    for (auto _ : st) {
        auto out = qor::filters::LzhEncode(d.data(), d.size());
        // Kept outside the loop because the ratio is computed after the encoded vector has gone.
        packed = out.size();
        benchmark::DoNotOptimize(out.data());
    }
    st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations() * d.size()));
    st.counters["ratio"] = static_cast<double>(packed) / d.size();
    // compressBound covers deflate's worst case, so even the noise, which hardly shrinks, fits.
    std::vector<Bytef> z(compressBound(d.size()));
    // SpeedRatio divides the second callable's best time by the first's: 20 ms for LZH against 40
    // ms for deflate gives 2.
    st.counters["vs_deflate6"] = bench_data::SpeedRatio(
        [&] { benchmark::DoNotOptimize(qor::filters::LzhEncode(d.data(), d.size()).data()); },
        [&] {
            // compress2 reads this as the capacity and overwrites it with the packed length, so it
            // must be set again for each round.
            uLongf size = z.size();
            compress2(z.data(), &size, d.data(), d.size(), 6);
            benchmark::DoNotOptimize(z.data());
        },
        5);
    st.SetLabel(Name(static_cast<int>(st.range(0))));
}

void LzhDecode(benchmark::State& st) {
    const auto& d = Data(static_cast<int>(st.range(0)));
    // Packed once before the loop, so that only decoding is timed.
    const auto packed = qor::filters::LzhEncode(d.data(), d.size());
    std::vector<std::uint8_t> out(d.size());
    for (auto _ : st) {
        if (!qor::filters::LzhDecode(packed.data(), packed.size(), out.data(), out.size()))
            st.SkipWithError("decode failed");
        benchmark::DoNotOptimize(out.data());
    }
    st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations() * d.size()));
    st.counters["ratio"] = static_cast<double>(packed.size()) / d.size();
    std::vector<Bytef> z(compressBound(d.size()));
    // Capacity before compress2 and packed length after it; the inflate callable needs that length
    // as its source size.
    uLongf zsize = z.size();
    compress2(z.data(), &zsize, d.data(), d.size(), 6);
    st.counters["vs_inflate"] = bench_data::SpeedRatio(
        [&] { qor::filters::LzhDecode(packed.data(), packed.size(), out.data(), out.size()); },
        [&] {
            uLongf n = out.size();
            uncompress(out.data(), &n, z.data(), zsize);
        },
        5);
    st.SetLabel(Name(static_cast<int>(st.range(0))));
}

void ZlibDeflate6(benchmark::State& st) {
    const auto& d = Data(static_cast<int>(st.range(0)));
    std::vector<Bytef> out(compressBound(d.size()));
    uLongf size = 0;
    for (auto _ : st) {
        // Restores the full capacity, which the previous pass replaced with its packed length. The
        // last length survives the loop for the ratio.
        size = out.size();
        compress2(out.data(), &size, d.data(), d.size(), 6);
        benchmark::DoNotOptimize(out.data());
    }
    st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations() * d.size()));
    st.counters["ratio"] = static_cast<double>(size) / d.size();
    st.SetLabel(Name(static_cast<int>(st.range(0))));
}

void ZlibInflate(benchmark::State& st) {
    const auto& d = Data(static_cast<int>(st.range(0)));
    std::vector<Bytef> packed(compressBound(d.size()));
    uLongf size = packed.size();
    compress2(packed.data(), &size, d.data(), d.size(), 6);
    std::vector<Bytef> out(d.size());
    for (auto _ : st) {
        // uncompress also overwrites its length argument, hence a fresh capacity on each pass.
        uLongf n = out.size();
        uncompress(out.data(), &n, packed.data(), size);
        benchmark::DoNotOptimize(out.data());
    }
    st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations() * d.size()));
    st.SetLabel(Name(static_cast<int>(st.range(0))));
}

} // namespace

// DenseRange(0, 2) runs kinds 0, 1 and 2, matching the choices in Data and Name; a new kind needs
// all three places changed.
BENCHMARK(LzhEncode)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(ZlibDeflate6)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(LzhDecode)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(ZlibInflate)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
