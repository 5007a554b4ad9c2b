// The acquisition engine's own cost, measured as ratios against plain loops in the same run:
//  - per frame: a real-time spectrum display of the fixture detector at zero exposure (the
//    whole engine: process, sources, triggers, correctors, data object) against a loop that
//    asks the same detector for the same frames and copies them into a float row;
//  - per map point: a 100 x 100 map over the fixture stage against the same loop for as many
//    frames; the difference per point is the map's overhead (moves, axis values, odometer).

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "qor/kernel/host_kernel.h"
#include "qor/services/spectrometer.h"

namespace fs = std::filesystem;
using namespace qor;

namespace {

class Bench {
public:
    Bench() {
        std::string pattern = (fs::temp_directory_path() / "qor-acq-bench-XXXXXX").string();
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back(0);
        root_ = mkdtemp(buffer.data());
        fs::create_directories(root_ + "/data");
        setenv("QOR_DATA", (root_ + "/data").c_str(), 1);
        const std::string bin = QOR_BIN_DIR;
        Copy(bin + "/PlugIns/Acquisition/QorAcquisition.so", "PlugIns/Acquisition/QorAcquisition.so");
        Copy(bin + "/PlugIns/Basic/QorDataObject.so", "PlugIns/Basic/QorDataObject.so");
        Copy(std::string(QOR_ACQ_TEST_PLUGINS) + "/QorAcqFixture.so", "PlugIns/Basic/QorAcqFixture.so");
        // The modules find the program's shared libraries (the window layer) beside the plug-in root.
        std::error_code linked;
        fs::create_directory_symlink(bin + "/lib", root_ + "/lib", linked);
        kernel_ = std::make_unique<HostKernel>();
        kernel_->InitApplication((root_ + "/PlugIns").c_str(), "QorVeltrix", nullptr, nullptr, 2000);
        commander_ = Find("Commander.Acquisition");
        detector_ = Find("Detector.Fixture");
        Param<double>(commander_, "AccExpo", PARAM_DOUBLE)[1] = 0;
        Param<double>(commander_, "RTDExpo", PARAM_DOUBLE)[1] = 0;
        Param<std::uint32_t>(commander_, "AccNumber", PARAM_UINT32)[1] = 1;
    }
    ~Bench() {
        kernel_.reset();
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    void Copy(const std::string& from, const std::string& to) {
        fs::create_directories(fs::path(root_ + "/" + to).parent_path());
        fs::copy_file(from, root_ + "/" + to, fs::copy_options::overwrite_existing);
    }
    IQorObject* Find(const char* name) {
        IQorObject* o = nullptr;
        kernel_->FindObject(name, nullptr, &o, nullptr, nullptr);
        return o;
    }
    template <class T> T* Param(IQorObject* owner, const char* name, std::uint32_t type) {
        T* p = nullptr;
        kernel_->GetParam(owner, name, &p, type, nullptr, nullptr, 0);
        return p;
    }
    std::uint32_t Frames() { return *Param<std::uint32_t>(detector_, "Frames", PARAM_UINT32); }
    bool Acquiring() {
        std::int32_t busy = 0;
        kernel_->GetStatus(STATUS_BUSY, &busy, nullptr, nullptr);
        return busy & 0x8;
    }
    void Idle() {
        std::int32_t more = 0;
        kernel_->OnIdle(&more, nullptr, 0, nullptr);
    }
    void Command(int c) { static_cast<IQorCommander*>(commander_)->OnCommand(c, nullptr); }
    void Stop() {
        kernel_->ControlProcess(nullptr, 0);
        Idle(), Idle();
    }
    // The plain loop: the same detector, window and frames, copied into a float row.
    void PlainFrames(int n) {
        const std::uint32_t window[6] = {1, 1024, 1, 1, 4, 4};
        auto* d = static_cast<IQorDetector*>(detector_);
        row_.resize(1024);
        for (int i = 0; i < n; ++i) {
            d->Start(window, 1, 0, 0);
            std::int32_t sizes[2] = {0, 0}, type = 0;
            void* data = nullptr;
            std::uint32_t state = 0;
            d->GetData(window, 0, sizes, &type, &data, nullptr, nullptr, 0, nullptr, &state);
            const auto* p = static_cast<const std::uint16_t*>(data);
            for (std::int32_t c = 0; c < sizes[0]; ++c)
                row_[static_cast<std::size_t>(c)] = p[c];
            benchmark::DoNotOptimize(row_.data());
        }
    }
    void MapAxes(std::uint32_t nx, std::uint32_t ny) {
        *Param<std::vector<std::string>>(commander_, "Axis", PARAM_STRING | PARAM_ARRAY) = {"X", "Y"};
        *Param<std::vector<std::string>>(commander_, "AxisName", PARAM_STRING | PARAM_ARRAY) = {"X", "Y"};
        *Param<std::vector<std::string>>(commander_, "Formule", PARAM_STRING | PARAM_ARRAY) = {"x", "x"};
        *Param<std::vector<std::string>>(commander_, "Unit", PARAM_STRING | PARAM_ARRAY) = {"um", "um"};
        *Param<std::vector<double>>(commander_, "From", PARAM_DOUBLE | PARAM_ARRAY) = {0, 0};
        *Param<std::vector<double>>(commander_, "To", PARAM_DOUBLE | PARAM_ARRAY) = {99, 99};
        *Param<std::vector<double>>(commander_, "Step", PARAM_DOUBLE | PARAM_ARRAY) = {1, 1};
        *Param<std::vector<std::uint32_t>>(commander_, "Size", PARAM_UINT32 | PARAM_ARRAY) = {nx, ny};
        *Param<std::vector<std::uint32_t>>(commander_, "Use", PARAM_UINT32 | PARAM_ARRAY | 0x100) = {1, 1};
        *Param<std::vector<std::uint32_t>>(commander_, "Index", PARAM_UINT32 | PARAM_ARRAY) = {0, 1};
    }

private:
    std::string root_;
    std::unique_ptr<HostKernel> kernel_;
    IQorObject* commander_ = nullptr;
    IQorObject* detector_ = nullptr;
    std::vector<float> row_;
};

Bench& Shared() {
    static Bench bench;
    return bench;
}

double Seconds(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

// Frames of a running real-time display against the plain loop, as a ratio.
void BM_EngineCostPerFrame(benchmark::State& state) {
    Bench& b = Shared();
    b.Command(0); // spectrum real-time display
    b.Idle();
    double engine = 0, plain = 0;
    std::uint64_t frames = 0;
    for (auto _ : state) {
        const std::uint32_t before = b.Frames();
        auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < 3; ++i)
            b.Idle(); // each pass steps the process for up to one 400 ms slice
        auto t1 = std::chrono::steady_clock::now();
        const std::uint32_t n = b.Frames() - before;
        b.PlainFrames(static_cast<int>(n));
        auto t2 = std::chrono::steady_clock::now();
        engine += Seconds(t0, t1);
        plain += Seconds(t1, t2);
        frames += n;
    }
    b.Stop();
    state.counters["frames"] = static_cast<double>(frames);
    state.counters["engine_us_per_frame"] = frames ? engine * 1e6 / frames : 0;
    state.counters["plain_us_per_frame"] = frames ? plain * 1e6 / frames : 0;
    state.counters["ratio_engine_to_plain"] = plain > 0 ? engine / plain : 0;
}
BENCHMARK(BM_EngineCostPerFrame)->Unit(benchmark::kMillisecond)->Iterations(3);

// A whole 100 x 100 map at zero exposure; the overhead per point beyond the plain frames.
void BM_Map100x100OverheadPerPoint(benchmark::State& state) {
    Bench& b = Shared();
    b.MapAxes(100, 100);
    double overhead = 0, ratio = 0, total = 0;
    for (auto _ : state) {
        const std::uint32_t before = b.Frames();
        auto t0 = std::chrono::steady_clock::now();
        b.Command(3);
        for (int guard = 0; b.Acquiring() && guard < 10000000; ++guard)
            b.Idle();
        auto t1 = std::chrono::steady_clock::now();
        const std::uint32_t points = b.Frames() - before;
        b.PlainFrames(static_cast<int>(points));
        auto t2 = std::chrono::steady_clock::now();
        total = Seconds(t0, t1);
        overhead = points ? (Seconds(t0, t1) - Seconds(t1, t2)) * 1e6 / points : 0;
        ratio = Seconds(t1, t2) > 0 ? Seconds(t0, t1) / Seconds(t1, t2) : 0;
        state.counters["points"] = points;
    }
    state.counters["map_seconds"] = total;
    state.counters["overhead_us_per_point"] = overhead;
    state.counters["ratio_map_to_plain"] = ratio;
}
BENCHMARK(BM_Map100x100OverheadPerPoint)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
