// "Detector.Andor" on the driver library stand-in: the read-out of a 2048 x 2048 image and the
// per-frame cost of a Blast series (full vertical binning, 1024 values, zero exposure) as the engine
// runs them (Start, GetStatus, GetData), each against a plain copy of the same frame. Counter
// "ratio_to_copy": a read-out's time over the copy's, best of five turns of each in the same run.
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include "../common/best_of_ratio.h"
#include "qor/kernel/host_kernel.h"
#include "qor/os/paths.h"
#include "qor/sim/plugin_tree.h"
#include "sim_andor.h"

namespace {

using namespace qor;

// Passed by address to Start and GetData, so the order and width of the six fields are part of the
// call and must not change.
struct Area {
    std::int32_t c1, c2, cb, r1, r2, rb;
};

// Owns everything a run needs: the folder, the driver library with one configured camera, and the
// kernel. The kernel is created last, when the modules and the camera are already in place.
struct Program {
    sim::PluginTree tree{"bench-andor"};
    std::unique_ptr<HostKernel> kernel;
    void* library = nullptr;
    explicit Program(int width, int height) {
        tree.AddModules(QOR_BIN_DIR, "Hardware", {"QorAndor"});
        std::error_code ec;
        // The error_code overload keeps a failed link from throwing out of the constructor.
        std::filesystem::create_directory_symlink(std::string(QOR_BIN_DIR) + "/lib", tree.Path("lib"), ec);
        const std::string file = os::JoinPath(os::NativePath("C:\\Andor"), "atmcd32d.so");
        // Copy takes a target relative to the tree, so the root and the separator after it are cut
        // off; this relies on the native path of C:\Andor lying below the root.
        tree.Copy(QOR_SIM_ANDOR_LIBRARY, file.substr(tree.Root().size() + 1));
        // Loading the same file again in one process yields the same instance, so a camera set up
        // through this handle is also there for other code that opens this path.
        library = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
        QorSimAndorCamera c{};
        std::snprintf(c.head, sizeof c.head, "DU401");
        c.width = width, c.height = height, c.adChannels = 1, c.hsCount = 1, c.hs[0] = 1, c.gainCount = 1;
        c.gains[0] = 1, c.vsCount = 1, c.vs[0] = 4, c.pixel = 13.5f;
        // The casts must match the exported signatures, as dlsym checks nothing. The reset comes
        // first so that the camera added next is the one that remains.
        reinterpret_cast<void (*)()>(dlsym(library, "qor_simandor_reset"))();
        reinterpret_cast<void (*)(const QorSimAndorCamera*)>(dlsym(library, "qor_simandor_add_camera"))(&c);
        reinterpret_cast<void (*)(int)>(dlsym(library, "qor_simandor_set_busy_polls"))(0);
        kernel = std::make_unique<HostKernel>();
        kernel->InitApplication(tree.PlugIns().c_str(), "QorVeltrix", nullptr, nullptr, 2000);
    }
    // The kernel goes first, while the driver library is still loaded; the folder goes last, as a
    // member destroyed after this body has run.
    ~Program() {
        kernel.reset();
        if (library) dlclose(library);
    }
    IQorDetector* Detector() {
        IQorObject* o = nullptr;
        if (Failed(kernel->CreateObject("Detector.Andor", nullptr, &o, nullptr, nullptr, nullptr, nullptr,
                                        nullptr)) ||
            !o)
            return nullptr;
        auto* d = static_cast<IQorDetector*>(o);
        void* p = nullptr;
        // GetParam hands back the address of a std::string, which is overwritten in place. The
        // folder has to be the one the constructor copied the library to.
        kernel->GetParam(d, "Path", &p, PARAM_STRING, nullptr, nullptr, 0);
        if (p) *static_cast<std::string*>(p) = "C:\\Andor";
        return d;
    }
};

// One read-out from start to data; false as soon as a call fails or no data pointer comes back.
bool Acquire(IQorDetector* d, const Area& area) {
    if (Failed(d->Start(&area, 1, 0, 0.0))) return false;
    // Polls without sleeping, so no wait is added to the measured time. The limit of 1000 bounds
    // the loop; after it GetData is tried whatever the last status was.
    for (int i = 0; i < 1000; ++i) {
        std::uint32_t busy = 0;
        if (Failed(d->GetStatus(&busy))) return false;
        if (!busy) break;
    }
    std::int32_t sizes[2] = {0, 0}, type = 0, origin = 0, columns = 0;
    void* data = nullptr;
    double offset = 0;
    std::uint32_t done = 0;
    if (Failed(d->GetData(&area, 0, sizes, &type, &data, &origin, &columns, 0, &offset, &done)) || !data)
        return false;
    benchmark::DoNotOptimize(data);
    return true;
}

// The length comes from frame, so source must hold at least as many values. The clobber makes the
// compiler treat the copied memory as read, which keeps the memcpy from being dropped.
void PlainCopy(const std::vector<std::int32_t>& source, std::vector<std::int32_t>& frame) {
    std::memcpy(frame.data(), source.data(), frame.size() * sizeof(std::int32_t));
    benchmark::DoNotOptimize(frame.data());
    benchmark::ClobberMemory();
}

// A read-out that fails in the turns leaves the counter out rather than print a wrong ratio.
void SetRatioToCopy(benchmark::State& state, IQorDetector* d, const Area& area, std::size_t values,
                    int repeats) {
    std::vector<std::int32_t> source(values, 7), frame(values);
    bool ok = true;
    // Acquire stands before ok in the condition on purpose: after a failure the later turns still
    // do a real read-out, and ok stays false. The other way round, short-circuiting would time
    // empty turns.
    const double ratio = qor::bench::BestOfRatio([&] { ok = Acquire(d, area) && ok; },
                                                 [&] { PlainCopy(source, frame); }, repeats);
    if (ok) state.counters["ratio_to_copy"] = ratio;
}

void BM_AndorImage2048(benchmark::State& state) {
    Program program(2048, 2048);
    IQorDetector* d = program.Detector();
    const Area area{1, 2048, 1, 1, 2048, 1};
    if (!d || !Acquire(d, area)) { // the first start waits out the time after initialisation
        state.SkipWithError("no camera");
        return;
    }
    bool ok = true;
    for (auto _ : state)
        if (!Acquire(d, area)) {
            state.SkipWithError("read-out failed");
            ok = false;
            break;
        }
    // One read-out per turn is enough here, as a frame is 4,194,304 values or 16 MiB.
    if (ok) SetRatioToCopy(state, d, area, 2048 * 2048, 1);
}
BENCHMARK(BM_AndorImage2048)->Unit(benchmark::kMillisecond);

// Gives the copy's absolute time for comparison; ratio_to_copy does not use it, since
// SetRatioToCopy times its own copies.
void BM_PlainCopy2048(benchmark::State& state) {
    std::vector<std::int32_t> source(2048 * 2048, 7), frame(2048 * 2048);
    for (auto _ : state)
        PlainCopy(source, frame);
}
BENCHMARK(BM_PlainCopy2048)->Unit(benchmark::kMillisecond);

void BM_AndorBlastFrame(benchmark::State& state) {
    Program program(1024, 256);
    IQorDetector* d = program.Detector();
    // Rows 1 to 256 binned by 256 leave one row, hence the 1024 values handed to SetRatioToCopy.
    const Area area{1, 1024, 1, 1, 256, 256};
    if (!d || !Acquire(d, area)) {
        state.SkipWithError("no camera");
        return;
    }
    // The series length comes from Arg(100) and is passed by address. It is set after the first
    // acquisition, so that one still runs with the setting the detector started with.
    std::int32_t blast = static_cast<std::int32_t>(state.range(0));
    d->Configure("Blast", &blast, 3);
    bool ok = true;
    for (auto _ : state)
        if (!Acquire(d, area)) {
            state.SkipWithError("frame failed");
            ok = false;
            break;
        }
    // Ten repeats per turn, because one copy of 4096 bytes is too short to time well on its own.
    if (ok) SetRatioToCopy(state, d, area, 1024, 10);
}
BENCHMARK(BM_AndorBlastFrame)->Arg(100)->Unit(benchmark::kMicrosecond);

void BM_PlainFrameCopy1024(benchmark::State& state) {
    std::vector<std::int32_t> source(1024, 7), frame(1024);
    for (auto _ : state)
        PlainCopy(source, frame);
}
BENCHMARK(BM_PlainFrameCopy1024)->Unit(benchmark::kMicrosecond);

} // namespace
