// One tile of the video mosaic: a whole run of six tiles through the control's mosaic supporter
// (own kernel; the acquisition fixture's stage arrives at once) on camera frames of 3 x 576 x 768,
// per tile, against a plain strided sum that reduces one frame held in one array to the same
// 192 x 192 tile (mean of 4 x 3). Counters: "ms_per_tile" (aim: under 5) and "vs_strided" (time
// of a tile of the run over the strided sum's; a tile of the run also fades, adds and moves).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "qor/com/com.h"
#include "qor/dataobject/data_matrix.h"
#include "qor/kernel/host_kernel.h"
#include "qor/os/registry.h"
#include "qor/sim/plugin_tree.h"
#include "qor/sim/variant_args.h"
#include "qor/ui/app.h"

namespace {

namespace fs = std::filesystem;
using namespace qor;

// 576 / 192 = 3 and 768 / 192 = 4, so one tile pixel stands for 3 rows by 4 columns of the frame.
// The strided sum has these factors written out and must change with the sizes.
constexpr int kPlanes = 3, kRows = 576, kColumns = 768, kTile = 192;

// The mask keeps values within 0 to 127: plane 1, row 2, column 100 at x = 0 gives 100 + 14 + 50 =
// 164, stored as 36.
std::uint8_t Camera(int c, int row, int col, double x) {
    return static_cast<std::uint8_t>((col + 7 * row + 50 * c + static_cast<int>(x)) & 0x7F);
}

using sim::Long;

struct Setup {
    sim::PluginTree tree{"qor-bench-mosaic"};
    IDispatch* control = nullptr;
    HostKernel* k = nullptr;
    IQorSupporter* supporter = nullptr;
    std::int32_t* published = nullptr;

    Setup() {
        const std::string bin = QOR_BENCH_BIN_DIR, fixtures = QOR_BENCH_FIXTURES;
        tree.Copy(bin + "/PlugIns/Custom/QorActiveX.ocx", "PlugIns/Custom/QorActiveX.ocx");
        tree.AddModules(bin, "Basic", {"QorDataObject"});
        tree.AddModules(bin, "Hardware", {"QorVideo"});
        tree.Copy(fixtures + "/QorLauncherFixture.so", "PlugIns/Basic/QorLauncherFixture.so");
        tree.Copy(fixtures + "/../acq-test-plugins/QorAcqFixture.so", "PlugIns/Hardware/QorAcqFixture.so");
        std::error_code ec;
        fs::create_directory_symlink(bin + "/lib", tree.Path("lib"), ec);
        os::reg::DropCache();
        // The program folder and the registration have to be in place before CoCreateInstance
        // below can find the control by its name.
        com::SetProgramFolder(tree.Root());
        com::RegisterServerLibrary(tree.Path("PlugIns/Custom/QorActiveX.ocx"));
        CComPtr<IDispatch> d;
        d.CoCreateInstance(u"QORACTIVEX.QorActiveXCtrl.1");
        // Detach keeps the reference when the smart pointer goes out of scope, so the control
        // stays alive after the constructor.
        control = d.Detach();
        VARIANT r;
        VariantInit(&r);
        com::InvokeByName(control, "SetExtendedVideo", DISPATCH_METHOD,
                          {Long(3), Long(2), Long(640), Long(480), Long(10), Long(10)}, &r);
        // The kernel is taken from the list of live ones after the control exists; with several,
        // the last wins. With none, `supporter` and `published` stay null and Run returns false.
        for (HostKernel* kernel : HostKernel::LiveKernels())
            k = kernel;
        IQorObject* s = nullptr;
        if (k) k->FindObject("Supporter.ActiveXExtendedVideo", nullptr, &s, nullptr, nullptr);
        supporter = static_cast<IQorSupporter*>(s);
        void* p = nullptr;
        if (k && s) k->GetParam(s, "ExtendedVideoID", &p, PARAM_INT32, nullptr, nullptr, 0);
        // This points at the parameter's own storage and is no copy, which lets Run reset the id
        // and watch it change.
        published = static_cast<std::int32_t*>(p);
    }
    IQorObject* Frame(double x) {
        IQorObject* o = nullptr;
        k->CreateObject("DataMatrix", "Video", &o, nullptr, nullptr, nullptr, nullptr, nullptr);
        auto* m = static_cast<IQorDataMatrix*>(o);
        const std::int32_t sizes[3] = {kPlanes, kRows, kColumns};
        m->SetDimensions(3, sizes, ELEM_UINT8, -1);
        std::vector<std::uint8_t> row(kColumns);
        for (int c = 0; c < kPlanes; ++c)
            for (int r = 0; r < kRows; ++r) {
                for (int i = 0; i < kColumns; ++i)
                    row[static_cast<std::size_t>(i)] = Camera(c, r, i, x);
                // One block is one row, with the planes one after another: row 10 of plane 2 is
                // block 10 + 576 * 2 = 1162.
                m->SetBlock(r + kRows * c, row.data(), kColumns, 0, ELEM_UINT8);
            }
        return o;
    }
    // One mosaic run of six tiles; false when it did not end.
    bool Run(IQorObject* frame) {
        if (!supporter || !published) return false;
        *published = -1;
        // The id was set to -1 just before, so a positive id from an earlier run cannot pass for
        // the end of this one.
        supporter->Slot10(0, reinterpret_cast<Word>(frame));
        // Each turn offers the frame again and gives the kernel one idle call, until a positive id
        // appears. The limit of 200 turns keeps a run that never ends from hanging the benchmark;
        // Slot12 follows in both cases.
        for (int n = 0; n < 200 && *published <= 0; ++n) {
            supporter->Slot11(0, reinterpret_cast<Word>(frame));
            std::int32_t more = 0;
            k->OnIdle(&more, nullptr, 0, nullptr);
        }
        supporter->Slot12(0, 0);
        return *published > 0;
    }
};

template <class F> double Seconds(F&& f) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void OneTile(benchmark::State& st) {
    static Setup s;
    IQorObject* frame = s.Frame(0);
    std::vector<std::uint8_t> raw(static_cast<std::size_t>(kPlanes) * kRows * kColumns);
    // The same picture as Frame(0), but in one contiguous array, so the reference does no block
    // access.
    for (int c = 0; c < kPlanes; ++c)
        for (int r = 0; r < kRows; ++r)
            for (int i = 0; i < kColumns; ++i)
                raw[(static_cast<std::size_t>(c) * kRows + r) * kColumns + i] = Camera(c, r, i, 0);
    std::vector<std::uint8_t> tile(static_cast<std::size_t>(kPlanes) * kTile * kTile);
    auto strided = [&] {
        for (int c = 0; c < kPlanes; ++c)
            for (int a = 0; a < kTile; ++a)
                for (int i = 0; i < kTile; ++i) {
                    unsigned sum = 0;
                    // Starts at the top left of the 3 x 4 cell: tile row 10, column 5 of plane 0
                    // begins at 30 * 768 + 20 = 23060.
                    const std::uint8_t* p =
                        raw.data() + (static_cast<std::size_t>(c) * kRows + 3 * a) * kColumns + 4 * i;
                    for (int dy = 0; dy < 3; ++dy, p += kColumns)
                        sum += p[0] + p[1] + p[2] + p[3];
                    // The mean is cut to a whole number. Twelve values of at most 127 sum to 1524,
                    // so the quotient fits a byte.
                    tile[(static_cast<std::size_t>(c) * kTile + a) * kTile + i] =
                        static_cast<std::uint8_t>(sum / 12);
                }
        benchmark::DoNotOptimize(tile.data());
    };
    bool ended = true;
    double best = 1e300;
    for (auto _ : st) {
        // Run stands before `ended` so that it is still executed after an earlier run failed; the
        // other order would time an empty call.
        const double t = Seconds([&] { ended = s.Run(frame) && ended; });
        best = std::min(best, t);
    }
    double reference = 1e300;
    for (int i = 0; i < 20; ++i)
        reference = std::min(reference, Seconds(strided));
    // A run makes six tiles, so a best run of 0.024 s reads as 4 ms. Runs that did not end count
    // towards `best` too, so the figures mean something when "ended" is 1.
    st.counters["ms_per_tile"] = best / 6 * 1000;
    st.counters["vs_strided"] = best / 6 / reference;
    st.counters["ended"] = ended ? 1 : 0;
}

BENCHMARK(OneTile)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

int main(int argc, char** argv) {
    // The application object is created before the benchmarks run, which is why this program has
    // its own main.
    qor::ui::UiApp app(argc, argv, "QorMosaicBench");
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
