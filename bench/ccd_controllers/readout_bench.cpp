// The read-out conversion of the second-generation CCD controller: a 2048 x 512 frame of 4-byte
// points, most significant byte first, converted row by row into the buffer of an area data
// object (the controller's own routine), against a plain byte-swap loop over the same buffer into
// a vector in the same run (the counter ratio_readout_to_plain_swap).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <vector>

#include "qor/com/com.h"
#include "qor/sim/com_sandbox.h"
#include "zqhw/ccd/readout.h"
#include "zqhw/zqhardware_typelib.h"

static void InitBenchModule(qor::com::ComModule& m) {
    m.SetName("ZQCcdControllersBench");
}
QOR_COM_MODULE_NO_EXPORTS(InitBenchModule)

namespace {

constexpr long kCols = 2048, kRows = 512;

qor::sim::ComSandbox& Sandbox() {
    setenv("QOR_BIN", QOR_BIN_DIR, 0);
    static qor::sim::ComSandbox sandbox({"ZQCommonObjects.so"});
    return sandbox;
}

void BM_Q57ReadoutIntoDataObjects(benchmark::State& state) {
    if (!Sandbox().Ok()) {
        state.SkipWithError(Sandbox().Error().c_str());
        return;
    }
    CComPtr<IZQDataProvider> area;
    if (FAILED(area.CoCreateInstance(u"ZQCommonObjects.ZQDataInterface"))) {
        state.SkipWithError("no data object class");
        return;
    }
    LONG dims[2] = {kCols, kRows};
    area->Initialize(zqDFInt32, 2, dims, CComVariant::Missing(), CComVariant::Missing());
    std::vector<uint8_t> raw(static_cast<size_t>(kCols * kRows * 4));
    for (size_t i = 0; i < raw.size(); ++i)
        raw[i] = static_cast<uint8_t>(i * 131 + 7);
    std::vector<uint32_t> plain(static_cast<size_t>(kCols * kRows));
    double readout = 0, swap = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        LONG* data = zqhw::ccd::DataPointer(area);
        zqhw::ccd::ConvertBigEndianRows(raw.data(), 4, kRows, kCols, 0, data);
        benchmark::DoNotOptimize(data);
        const auto t1 = std::chrono::steady_clock::now();
        const uint32_t* words = reinterpret_cast<const uint32_t*>(raw.data());
        for (size_t i = 0; i < plain.size(); ++i)
            plain[i] = __builtin_bswap32(words[i]);
        benchmark::DoNotOptimize(plain.data());
        benchmark::ClobberMemory();
        const auto t2 = std::chrono::steady_clock::now();
        readout += std::chrono::duration<double>(t1 - t0).count();
        swap += std::chrono::duration<double>(t2 - t1).count();
    }
    state.counters["frames_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["ratio_readout_to_plain_swap"] = swap > 0 ? readout / swap : 0;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(raw.size()));
}
BENCHMARK(BM_Q57ReadoutIntoDataObjects)->Unit(benchmark::kMillisecond);

} // namespace
