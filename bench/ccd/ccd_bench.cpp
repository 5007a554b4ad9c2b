// Frames per second of the emulated CCD through "ZQCCD.ZQMCD" (DoAcquisition, the Update event
// and a copy of the frame out of the result) with a 1024 x 256 chip read unbinned and zero
// exposure, against copying frames of the same size in a plain loop in the same run. The
// emulation's own work, making the fake frame in a new data object (a sine per pixel), is measured
// in the same run on its own and kept out of the component's figure: ratio_component_to_plain_copy
// is (acquisition - emulation) / plain copy, ratio_emulation_to_plain_copy the emulation's share
// on the same scale. The emulator's fixed 10 ms pause per frame waits on the injected clock, a
// manual clock here, and costs no real time.
#include <benchmark/benchmark.h>
#include <zq/zqsystemlib.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "ccd_frames.h"
#include "qor/com/com.h"
#include "qor/os/clock.h"
#include "qor/sim/com_sandbox.h"

static void InitBenchModule(qor::com::ComModule& m) {
    m.SetName("ZQCCDBench");
}
QOR_COM_MODULE_NO_EXPORTS(InitBenchModule)

namespace {

constexpr long kWidth = 1024, kHeight = 256;

using qor::benchccd::CopySink;

qor::sim::ComSandbox& Sandbox() {
    setenv("QOR_BIN", QOR_BIN_DIR, 0);
    static qor::sim::ComSandbox sandbox({"ZQHardware.so", "ZQCommonObjects.so", "ZQCCD.so"});
    return sandbox;
}

void BM_EmulatedCcdFrames(benchmark::State& state) {
    if (!Sandbox().Ok()) {
        state.SkipWithError(Sandbox().Error().c_str());
        return;
    }
    qor::os::ManualClock clock;
    qor::os::ScopedClock scoped(clock);
    CopySink sink(kWidth * kHeight);
    DWORD cookie = 0;
    CComPtr<IZQCCDReqd> ccd = qor::benchccd::OpenEmulatedCcd(sink, cookie, kWidth, kHeight);
    if (!ccd) {
        state.SkipWithError("ZQCCD.ZQMCD cannot be created");
        return;
    }
    // Each iteration acquires kBatch frames through the component, makes kBatch fake frames as the
    // emulator does and copies kBatch frames of the same size in a plain loop.
    constexpr int kBatch = 10;
    std::vector<int32_t> source(kWidth * kHeight, 7), copy(kWidth * kHeight);
    double acquisition = 0, emulation = 0, plain = 0;
    const uint64_t sleptBefore = clock.SleptMilliseconds();
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < kBatch; ++i) {
            ccd->DoAcquisition(VARIANT_TRUE);
            benchmark::DoNotOptimize(sink.frame.data());
        }
        auto t1 = std::chrono::steady_clock::now();
        for (int i = 0; i < kBatch; ++i) {
            CComPtr<IZQDataProvider> fake = qor::benchccd::MakeFakeFrame(kWidth, kHeight);
            benchmark::DoNotOptimize(fake.p);
        }
        auto t2 = std::chrono::steady_clock::now();
        for (int i = 0; i < kBatch; ++i) {
            source[i] = i;
            std::memcpy(copy.data(), source.data(), copy.size() * sizeof(int32_t));
            benchmark::DoNotOptimize(copy.data());
            benchmark::ClobberMemory();
        }
        auto t3 = std::chrono::steady_clock::now();
        acquisition += std::chrono::duration<double>(t1 - t0).count();
        emulation += std::chrono::duration<double>(t2 - t1).count();
        plain += std::chrono::duration<double>(t3 - t2).count();
    }
    state.counters["frames_per_s"] =
        benchmark::Counter(static_cast<double>(sink.frames), benchmark::Counter::kIsRate);
    // The component's own cost: what the acquisition takes beyond making the fake frame (never
    // below zero, where timing noise would put it).
    state.counters["ratio_component_to_plain_copy"] =
        plain > 0 ? std::max(0.0, acquisition - emulation) / plain : 0;
    state.counters["ratio_emulation_to_plain_copy"] = plain > 0 ? emulation / plain : 0;
    // The emulator's pause per frame runs on the manual clock: virtual milliseconds, no real time.
    state.counters["virtual_ms_per_frame"] =
        sink.frames ? static_cast<double>(clock.SleptMilliseconds() - sleptBefore) / sink.frames : 0;
    AtlUnadvise(ccd, DIID__IZQDeviceReqdEvents, cookie);
}
BENCHMARK(BM_EmulatedCcdFrames)->Unit(benchmark::kMillisecond);

// The reference: the same frame copied in a plain loop.
void BM_PlainFrameCopy(benchmark::State& state) {
    std::vector<int32_t> source(kWidth * kHeight, 7), frame(kWidth * kHeight);
    long frames = 0;
    for (auto _ : state) {
        std::memcpy(frame.data(), source.data(), frame.size() * sizeof(int32_t));
        benchmark::DoNotOptimize(frame.data());
        benchmark::ClobberMemory();
        ++frames;
    }
    state.counters["frames_per_s"] =
        benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PlainFrameCopy)->Unit(benchmark::kMillisecond);

} // namespace
