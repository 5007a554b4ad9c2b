// The area commander's idle refresh of its panes for an unchanged area (20 painters, 30
// curves) against one kernel idle pass without the panes, in the same run. Counter
// "ratio_to_idle_pass": the refresh's best of five turns over the idle pass's best of five, the
// latter taken before the panes exist (so only when both run, in this order).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <QApplication>
#include <QWidget>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "../common/best_of_ratio.h"
#include "../common/display_kernel.h"
#include "qor/dataobject/data_matrix.h"
#include "qor/kernel/host_kernel.h"
#include "qor/ui/window.h"

namespace fs = std::filesystem;
using namespace qor;

namespace {

struct Setup : bench::DisplayKernel<QApplication> {
    Setup() : DisplayKernel("bench_display_commander", "qor-commander-bench") {
        IQorObject* o = nullptr;
        const HResult hr = kernel->CreateObject("Area(Type=Spectrum)", nullptr, &o, nullptr, nullptr, nullptr,
                                                nullptr, nullptr);
        area = static_cast<IQorArea*>(o);
        if (Failed(hr) || !area) {
            std::fprintf(stderr, "no area (%x)\n", unsigned(hr));
            std::abort();
        }
        std::vector<float> v(512);
        for (int d = 0; d < 30; ++d) {
            IQorObject* data = nullptr;
            kernel->CreateObject("DataMatrix", nullptr, &data, nullptr, nullptr, nullptr, nullptr, nullptr);
            auto* m = static_cast<IQorDataMatrix*>(data);
            const std::int32_t n = 512;
            m->SetDimensions(1, &n, 8, -1);
            for (int i = 0; i < n; ++i)
                v[std::size_t(i)] = float((i * (d + 3)) % 97);
            m->SetBlock(0, v.data(), n, 0, 8);
            area->AddData(data, "DataMatrix");
        }
        std::vector<IQorObject*>* children = nullptr;
        kernel->GetParam(area, "Children", &children, PARAM_OBJECT_LIST | PARAM_ARRAY, nullptr, nullptr, 0);
        while (children && children->size() < 20) {
            IQorObject* p = nullptr;
            kernel->CreateObject("Painter.Pointer", nullptr, &p, area, nullptr, nullptr, nullptr, nullptr);
            children->push_back(p);
        }
        kernel->SetActiveArea(area);
        IQorObject* c = nullptr;
        kernel->FindObject("Commander.Area", nullptr, &c, nullptr, nullptr);
        commander = static_cast<IQorCommander*>(c);
        bars = std::make_unique<QWidget>();
    }
    ~Setup() { Teardown(); }
    // The windows go while the UI library's tables still live (before the statics at exit).
    void Teardown() {
        bars.reset();
        DisplayKernel::Teardown();
    }
    void ShowPanes() {
        WindowHandle w = nullptr;
        if (!ui::IsWindow(ui::toHandle(bars.get()))) std::abort(); // (the modules need the UI library loaded)
        commander->CreateWidget(0, "ToolPaneBar", ui::toHandle(bars.get()), &w);
        commander->CreateWidget(0, "DataPaneBar", ui::toHandle(bars.get()), &w);
        commander->CreateWidget(1, "DataPaneBar", ui::toHandle(bars.get()), &w);
        commander->OnUpdateCommand(-1, nullptr, nullptr); // the first refresh builds the buttons
    }
    std::unique_ptr<QWidget> bars;
    IQorArea* area = nullptr;
    IQorCommander* commander = nullptr;
};

Setup& S() {
    static Setup s;
    return s;
}

constexpr int kRepeats = 100;
bool panesShown = false;
double idlePassBest = 0; // seconds for kRepeats passes, before the panes exist

// Reference: one idle pass of the kernel before the panes exist.
void BM_KernelIdlePass(benchmark::State& state) {
    Setup& s = S();
    auto pass = [&] {
        std::int32_t more = 0, progress = 0, wait = 0;
        s.kernel->OnIdle(&more, &progress, 0, &wait);
        benchmark::DoNotOptimize(more);
    };
    for (auto _ : state)
        pass();
    if (!panesShown) idlePassBest = qor::bench::BestOf(pass, kRepeats);
}
BENCHMARK(BM_KernelIdlePass);

// The commander's refresh of its three panes while nothing changed.
void BM_CommanderRefreshUnchanged(benchmark::State& state) {
    Setup& s = S();
    if (!panesShown) s.ShowPanes(), panesShown = true;
    auto refresh = [&] { benchmark::DoNotOptimize(s.commander->OnUpdateCommand(-1, nullptr, nullptr)); };
    for (auto _ : state)
        refresh();
    if (idlePassBest > 0)
        state.counters["ratio_to_idle_pass"] = qor::bench::BestOf(refresh, kRepeats) / idlePassBest;
}
BENCHMARK(BM_CommanderRefreshUnchanged);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    S().Teardown();
    benchmark::Shutdown();
    return 0;
}
