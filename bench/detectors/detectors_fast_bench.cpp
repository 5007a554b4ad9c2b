// The detector object's own cost per frame of a fast series: "Blast" frames of one spectrum
// (1024 values, full vertical binning) run as the engine runs them (Start, GetStatus, GetData)
// over the recording CCD, whose frames are ready at once. The reference is a plain copy of one
// frame. The aim is below 0.5 ms per frame. Counter "ratio_to_copy": a frame's time over the
// copy's, best of five turns of each in the same run.
#include <benchmark/benchmark.h>
#include <cstdlib>

#include <cstring>
#include <vector>

#include "../common/best_of_ratio.h"
#include "bench_support.h"
#include "qor/sim/recording_ccd.h"

namespace {

using namespace qor;

// At exit only the folder goes: the kernel is left to the end of the process, as the objects it
// still holds would be released over module data that the exit has already freed.
benchsupport::Folder& Program() {
    static benchsupport::Folder* folder = [] {
        auto* f = new benchsupport::Folder(QOR_SIM_RECORDING_CCD);
        std::atexit([] {
            [[maybe_unused]] HostKernel* kept = folder->kernel.release();
            delete folder;
        });
        return f;
    }();
    return *folder;
}

void PlainFrameCopy(const std::vector<int32_t>& source, std::vector<int32_t>& frame) {
    std::memcpy(frame.data(), source.data(), frame.size() * sizeof(int32_t));
    benchmark::DoNotOptimize(frame.data());
    benchmark::ClobberMemory();
}

void BM_FastSeriesFrame(benchmark::State& state) {
    IQorDetector* d = Program().Detector();
    if (!d) {
        state.SkipWithError("Detector.Orvella could not be initialised");
        return;
    }
    const std::int32_t series = static_cast<std::int32_t>(state.range(0));
    std::int32_t blast = series;
    d->Configure("Blast", &blast, 3);
    const benchsupport::Area area{1, 1024, 1, 1, 256, 256};
    long frames = 0;
    bool ok = true;
    for (auto _ : state) {
        if (!benchsupport::Acquire(d, area, 0.0)) {
            state.SkipWithError("frame failed");
            ok = false;
            break;
        }
        ++frames;
    }
    state.counters["frames_per_s"] =
        benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
    std::vector<int32_t> source(1024, 7), frame(1024);
    if (ok) {
        // A frame that fails in the turns leaves the counter out rather than print a wrong ratio.
        const double ratio = qor::bench::BestOfRatio([&] { ok = benchsupport::Acquire(d, area, 0.0) && ok; },
                                                     [&] { PlainFrameCopy(source, frame); }, 10);
        if (ok) state.counters["ratio_to_copy"] = ratio;
    }
    std::int32_t one = 1;
    d->Configure("Blast", &one, 3);
    Program().kernel->DestroyObject(d);
}
BENCHMARK(BM_FastSeriesFrame)->Arg(100)->Unit(benchmark::kMicrosecond);

void BM_PlainFrameCopy(benchmark::State& state) {
    std::vector<int32_t> source(1024, 7), frame(1024);
    for (auto _ : state)
        PlainFrameCopy(source, frame);
}
BENCHMARK(BM_PlainFrameCopy)->Unit(benchmark::kMicrosecond);

} // namespace
