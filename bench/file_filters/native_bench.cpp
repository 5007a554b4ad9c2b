// Native format: writing and reading a 100 x 100 x 1024 float map (41 MB of elements) in
// memory, beside zlib deflate level 6 of the same quantised bytes as a yardstick.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cmath>

#include "qor/filters/formats.h"

namespace {

const qor::filters::DataSet& Map() {
    static const qor::filters::DataSet d = [] {
        qor::filters::DataSet m;
        m.instance = "SpIm";
        m.sizes = {100, 100, 1024};
        m.axes.resize(4);
        m.axes[0] = {"", "Y", "\xC2\xB5m", true, 0, 99, {}};
        m.axes[1] = {"", "X", "\xC2\xB5m", true, 0, 99, {}};
        m.axes[2] = {"", "Spectr", "1/cm", true, 100, 3000, {}};
        m.axes[3] = {"", "Intens", "Cnt", false, 0, 0, {}};
        m.values.resize(m.Count());
        for (std::size_t s = 0; s < 10000; ++s)
            for (std::size_t i = 0; i < 1024; ++i)
                m.values[s * 1024 + i] = static_cast<float>(
                    500 + 0.2 * i + (1000 + s % 97 * 10) * std::exp(-std::pow((i - 400.0) / 12.0, 2)) +
                    (s * 7 + i * 13) % 5);
        return m;
    }();
    return d;
}

void NativeWrite(benchmark::State& st) {
    const auto& m = Map();
    std::size_t size = 0;
    for (auto _ : st) {
        std::string file;
        if (qor::filters::AppendTaggedIfd(file, m, nullptr) != 0) st.SkipWithError("write failed");
        size = file.size();
        benchmark::DoNotOptimize(file.data());
    }
    st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations() * m.Count() * 2));
    st.counters["file MB"] = size / 1e6;
}

void NativeRead(benchmark::State& st) {
    const auto& m = Map();
    std::string file;
    qor::filters::AppendTaggedIfd(file, m, nullptr);
    for (auto _ : st) {
        auto res = qor::filters::ReadTagged(file);
        if (res.sets.size() != 1) st.SkipWithError("read failed");
        benchmark::DoNotOptimize(res.sets.data());
    }
    st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations() * m.Count() * 2));
}

void ZlibDeflate6OfTheMap(benchmark::State& st) {
    const auto& m = Map();
    std::vector<std::uint8_t> raw(m.Count() * 2);
    for (std::size_t i = 0; i < m.Count(); ++i) {
        const auto q = static_cast<std::uint16_t>(m.values[i] * 4);
        raw[2 * i] = static_cast<std::uint8_t>(q);
        raw[2 * i + 1] = static_cast<std::uint8_t>(q >> 8);
    }
    std::vector<Bytef> out(compressBound(raw.size()));
    for (auto _ : st) {
        uLongf size = out.size();
        compress2(out.data(), &size, raw.data(), raw.size(), 6);
        benchmark::DoNotOptimize(out.data());
    }
    st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations() * raw.size()));
}

} // namespace

BENCHMARK(NativeWrite)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(NativeRead)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(ZlibDeflate6OfTheMap)->Unit(benchmark::kMillisecond)->Iterations(2);
