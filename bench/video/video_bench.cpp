// One 1280 x 1024 BGR frame taken by the video process into the "DataMatrix" "Video" (crop,
// de-interleave into three planes, one block write per line), against a plain de-interleave
// loop over the same memory; and the polygon mask of a 2000 x 2000 grid against one pass that
// only writes the grid's bits.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "qor/dataobject/data_matrix.h"
#include "qor/dataobject/data_services.h"
#include "qor/kernel/host_kernel.h"
#include "qor/sdk/polygon_mask.h"

namespace fs = std::filesystem;
using namespace qor;

namespace qor::wdm {
// Declared by hand, so the signature has to stay identical to the definition this program links
// with. The count w is in pixels: the benchmark below passes 1280 for rows of 3840 bytes.
void ApplyWhiteBalance(const std::uint8_t* in, std::uint8_t* out, std::size_t w, std::int32_t red,
                       std::int32_t green, std::int32_t blue);
} // namespace qor::wdm

namespace {

// The VideoLimits text written in Setup spells out 1280 and 1024 again, so a new frame size has to
// be changed in both places.
constexpr int kW = 1280, kH = 1024;

// Builds a throwaway program folder, starts a kernel on it and leaves the video process started,
// so that the benchmark only has to call Step. The files and the environment must be in place
// before InitApplication, and the frame size before Start.
struct Setup {
    Setup() {
        std::string pattern = (fs::temp_directory_path() / "qor-video-bench-XXXXXX").string();
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back(0);
        // mkdtemp replaces the X characters in place, hence the writable, zero-terminated copy of
        // the pattern.
        root = mkdtemp(buffer.data());
        fs::create_directories(root + "/data");
        fs::create_directories(root + "/PlugIns/Basic");
        fs::create_directories(root + "/PlugIns/Hardware");
        setenv("QOR_DATA", (root + "/data").c_str(), 1);
        const std::string bin = QOR_BENCH_BIN_DIR;
        for (const char* m : {"QorDataObject", "QorDataManager", "QorInstrument"})
            fs::copy_file(bin + "/PlugIns/Basic/" + m + ".so", root + "/PlugIns/Basic/" + m + ".so");
        fs::copy_file(bin + "/PlugIns/Hardware/QorVideo.so", root + "/PlugIns/Hardware/QorVideo.so");
        fs::copy_file(QOR_VIDEO_FIXTURE, root + "/PlugIns/Basic/QorVideoFixture.so");
        std::error_code ec;
        // Gives the copied modules a lib folder beside PlugIns, as in the build tree. With the
        // error code a failed link does not throw.
        fs::create_directory_symlink(bin + "/lib", root + "/lib", ec);
        // The stream is a temporary: it is closed at the end of this statement, so the text is on
        // file before the kernel starts.
        std::ofstream(root + "/PlugIns/QorConfig.ini")
            << "[Spectrometer(0)]\nDevicesArraySize=2\nDevices[0]=Video\nDevices[1]=Video.Test\n"
            << "VideoLimitsArraySize=4\nVideoLimits[0]=0\nVideoLimits[1]=0\nVideoLimits[2]=1280\nVideoLimits["
               "3]=1024\n";
        kernel = std::make_unique<HostKernel>();
        services = std::make_unique<DataServices>(*kernel);
        kernel->SetDataServices(services.get());
        kernel->InitApplication((root + "/PlugIns").c_str(), "QorVeltrix", nullptr, nullptr, 2000);
        source = Find("Video.Test");
        Int(source, "Width") = kW;
        Int(source, "Height") = kH;
        Int(source, "Bpp") = 3;
        process = static_cast<IQorProcess*>(Find("Process.Video"));
        process->Start(0, 0, nullptr, 0, 0, 0);
    }
    // The order matters: the process is stopped while its kernel still exists, and the kernel goes
    // before the services it was given a plain pointer to. Left to themselves, the members would
    // be destroyed in reverse order, services first.
    ~Setup() {
        process->Stop();
        kernel.reset();
        services.reset();
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    IQorObject* Find(const char* name) {
        IQorObject* o = nullptr;
        kernel->FindObject(name, nullptr, &o, nullptr, nullptr);
        return o;
    }
    // Returns a reference into the parameter's own storage, so an assignment or ++ on the result
    // changes the parameter itself. The name must be an existing 32-bit integer parameter, because
    // the pointer is dereferenced unconditionally.
    std::int32_t& Int(IQorObject* o, const char* name) {
        void* p = nullptr;
        kernel->GetParam(o, name, &p, PARAM_INT32, nullptr, nullptr, 0);
        return *static_cast<std::int32_t*>(p);
    }
    std::string root;
    std::unique_ptr<HostKernel> kernel;
    std::unique_ptr<DataServices> services;
    IQorObject* source = nullptr;
    IQorProcess* process = nullptr;
};

// Built on the first call, ahead of the timed loop, and shared by later runs of the benchmark; the
// folder is removed at program exit.
Setup& S() {
    static Setup s;
    return s;
}

void BM_FrameIntoDataObject(benchmark::State& state) {
    Setup& s = S();
    std::int32_t progress = 0, repeat = 0, wait = 0;
    for (auto _ : state) {
        // Counter differs at each Step. The parameter lookup behind this increment is part of the
        // measured time.
        ++s.Int(s.source, "Counter");
        benchmark::DoNotOptimize(s.process->Step(0, &progress, &repeat, 0, &wait));
    }
}
BENCHMARK(BM_FrameIntoDataObject)->Unit(benchmark::kMillisecond);

// The reference: the same de-interleave as plain loops over one buffer.
void BM_PlainDeinterleave(benchmark::State& state) {
    std::vector<std::uint8_t> frame(static_cast<std::size_t>(kW) * kH * 3), planes(frame.size());
    for (std::size_t i = 0; i < frame.size(); ++i)
        frame[i] = static_cast<std::uint8_t>(i * 7);
    for (auto _ : state) {
        for (int c = 0; c < 3; ++c)
            for (int y = 0; y < kH; ++y) {
                const std::uint8_t* s = frame.data() + static_cast<std::size_t>(y) * kW * 3 + c;
                std::uint8_t* d = planes.data() + (static_cast<std::size_t>(c) * kH + y) * kW;
                for (int x = 0; x < kW; ++x)
                    d[x] = s[3 * x];
            }
        benchmark::DoNotOptimize(planes.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_PlainDeinterleave)->Unit(benchmark::kMillisecond);

// Returns x, y pairs around the origin, with radius 100 at even corners and 40 at odd ones. An
// even count gives a star; 3 gives a triangle with radii 100, 40, 100.
std::vector<double> Star(int points) {
    std::vector<double> xy;
    for (int k = 0; k < points; ++k) {
        const double a = 6.283185307179586 * k / points, r = (k % 2) ? 40.0 : 100.0;
        xy.push_back(r * std::cos(a));
        xy.push_back(r * std::sin(a));
    }
    return xy;
}

void BM_PolygonMask2000(benchmark::State& state) {
    const std::vector<double> xy = Star(static_cast<int>(state.range(0)));
    sdk::PolygonMask mask;
    for (auto _ : state)
        benchmark::DoNotOptimize(mask.Build(xy.data(), xy.size() / 2, 2000, 2000));
}
BENCHMARK(BM_PolygonMask2000)->Arg(3)->Arg(50)->Unit(benchmark::kMillisecond);

// The reference: one pass that sets every bit of the same grid.
void BM_GridBitsReference(benchmark::State& state) {
    // Rounded up to whole words: 4000000 bits take 62500.
    std::vector<std::uint64_t> bits((2000ull * 2000 + 63) / 64);
    for (auto _ : state) {
        // Bit 130 is bit 2 of word 2. The bits stay set after the first pass, but each pass still
        // does every read and write.
        for (std::uint64_t b = 0; b < 2000ull * 2000; ++b)
            bits[b / 64] |= std::uint64_t{1} << (b % 64);
        benchmark::DoNotOptimize(bits.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_GridBitsReference)->Unit(benchmark::kMillisecond);

// The software white balance of a 1280-pixel row (23-bit fixed point, limited to 255) against a
// plain float scaling of the same bytes.
void BM_WhiteBalanceRow(benchmark::State& state) {
    std::vector<std::uint8_t> in(kW * 3), out(kW * 3);
    for (std::size_t i = 0; i < in.size(); ++i)
        in[i] = static_cast<std::uint8_t>(i * 13);
    for (auto _ : state) {
        wdm::ApplyWhiteBalance(in.data(), out.data(), kW, 150, 100, 180);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * kW);
}
BENCHMARK(BM_WhiteBalanceRow);

void BM_PlainScaleRow(benchmark::State& state) {
    std::vector<std::uint8_t> in(kW * 3), out(kW * 3);
    for (std::size_t i = 0; i < in.size(); ++i)
        in[i] = static_cast<std::uint8_t>(i * 13);
    // Indexed by byte position in the pixel: the same figures as 180, 100 and 150 above taken as
    // percentages, in blue, green, red order.
    const float gain[3] = {1.8f, 1.0f, 1.5f};
    for (auto _ : state) {
        // The limit comes before the cast, since a float above 255 does not fit the byte: 200 *
        // 1.5 = 300 becomes 255, while 101 * 1.5 = 151.5 is cut to 151.
        for (int x = 0; x < kW; ++x)
            for (int c = 0; c < 3; ++c)
                out[3 * x + c] = static_cast<std::uint8_t>(std::min(255.0f, in[3 * x + c] * gain[c]));
        benchmark::DoNotOptimize(out.data());
    }
    // Items are pixels, as in the white balance benchmark, so the two rates compare directly.
    state.SetItemsProcessed(state.iterations() * kW);
}
BENCHMARK(BM_PlainScaleRow);

} // namespace
