// Start/GetStatus/GetData of "Detector.Orvella" on the emulated 1024 x 256 chip read unbinned at
// zero exposure, against the direct loop of the component (DoAcquisition, the Update event and a
// frame copy), as bench/ccd runs it. The ratio of the two is the detector object's own cost.
#include <benchmark/benchmark.h>
#include <cstdlib>
#include <zq/zqsystemlib.h>

#include "bench_support.h"
#include "ccd/ccd_frames.h"
#include "qor/os/messages.h"

namespace {

using namespace qor;

constexpr long kWidth = 1024, kHeight = 256;

// At exit only the folder goes: the kernel is left to the end of the process, as the objects it
// still holds would be released over module data that the exit has already freed.
benchsupport::Folder& Program() {
    static benchsupport::Folder* folder = [] {
        auto* f = new benchsupport::Folder(std::string(QOR_BIN_DIR) + "/components/ZQCCD.so");
        std::atexit([] {
            [[maybe_unused]] HostKernel* kept = folder->kernel.release();
            delete folder;
        });
        return f;
    }();
    return *folder;
}

void BM_DetectorFrames(benchmark::State& state) {
    IQorDetector* d = Program().Detector();
    if (!d) {
        state.SkipWithError("Detector.Orvella could not be initialised");
        return;
    }
    const benchsupport::Area area{1, kWidth, 1, 1, kHeight, 1};
    long frames = 0;
    for (auto _ : state) {
        if (!benchsupport::Acquire(d, area, 0.0)) {
            state.SkipWithError("acquisition failed");
            break;
        }
        ++frames;
    }
    state.counters["frames_per_s"] =
        benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
    Program().kernel->DestroyObject(d);
}
BENCHMARK(BM_DetectorFrames)->Unit(benchmark::kMillisecond);

// The reference: the component driven directly, each frame copied out of its Update.
void BM_DirectComponentFrames(benchmark::State& state) {
    Program();
    qor::benchccd::CopySink sink(kWidth * kHeight);
    DWORD cookie = 0;
    CComPtr<IZQCCDReqd> ccd = qor::benchccd::OpenEmulatedCcd(sink, cookie, kWidth, kHeight);
    if (!ccd) {
        state.SkipWithError("ZQCCD.ZQMCD cannot be created");
        return;
    }
    long frames = 0;
    for (auto _ : state) {
        ccd->DoAcquisition(VARIANT_TRUE);
        qor::os::PumpMessages();
        benchmark::DoNotOptimize(sink.frame.data());
        ++frames;
    }
    state.counters["frames_per_s"] =
        benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
    AtlUnadvise(ccd, DIID__IZQDeviceReqdEvents, cookie);
}
BENCHMARK(BM_DirectComponentFrames)->Unit(benchmark::kMillisecond);

} // namespace
