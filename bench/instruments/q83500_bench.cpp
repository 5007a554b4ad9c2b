// The triple spectrometer's laser check in its worst case: a 2048-pixel detector whose first
// guess lies half a window inside the danger zone, so that the refinement runs its full 1000
// quarter-pixel passes without leaving it (1003 axis evaluations in all). The reference is the
// same number of axis evaluations of the same spectrometer in a plain loop: ratio_to_axes near
// 1 means the check costs little beyond its axes; the time per check should stay below 100 ms.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "q83500.h"
#include "qor/io/serial.h"
#include "qor/kernel/host_kernel.h"
#include "qor/kernel/kernel_ui.h"
#include "qor/services/spectrometer.h"
#include "qor/sim/plugin_tree.h"
#include "qor/ui/message.h"

namespace {

constexpr int kAxes = 1003;

class Ui : public qor::IKernelUi {
public:
    int MessageBox(const char*, const char*, int, bool) override { return 1; }
    void SetMessageText(const char*) override {}
};

struct Instrument {
    Ui ui;
    qor::sim::PluginTree tree{"qor-q83500-bench"};
    std::unique_ptr<qor::HostKernel> kernel;
    qor::q83500::CQ83500Controller* controller = nullptr;
    qor::IQorSpectrometer* spectrometer = nullptr;
    qor::IQorObject* detector = nullptr;

    Instrument() {
        // The module finds the serial layer it links in this process (the copied tree has no
        // library folder of its own).
        benchmark::DoNotOptimize(qor::io::SerialPortMapped(1));
        tree.AddModules(QOR_BENCH_BIN_DIR, "Hardware", {"QorQ83500"});
        tree.AddModules(QOR_BENCH_BIN_DIR, "Basic", {"QorDataObject", "QorDataManager"});
        tree.Copy(std::string(QOR_ACQ_TEST_PLUGINS) + "/QorAcqFixture.so", "PlugIns/Basic/QorAcqFixture.so");
        tree.Copy(QOR_SIM_Q83500_POOL, "PlugIns/Basic/QorQ83500Pool.so");
        qor::ui::PromptService::setHeadless(true);
        qor::ui::PromptService::setResponder([](qor::ui::Prompt&) { return qor::ui::IDOK; });
        kernel = std::make_unique<qor::HostKernel>();
        kernel->SetUi(&ui);
        kernel->InitApplication(tree.PlugIns().c_str(), "QorVeltrix", nullptr, nullptr, 2000);
        void* p = nullptr;
        kernel->FindObject("Detector.Fixture", nullptr, &detector, nullptr, nullptr);
        if (detector &&
            qor::Succeeded(kernel->GetParam(detector, "Columns", &p, qor::PARAM_INT32, nullptr, nullptr, 0)))
            *static_cast<std::int32_t*>(p) = 2048;
        qor::IQorObject* o = nullptr;
        kernel->FindObject("Controller.FixtureLaser", nullptr, &o, nullptr, nullptr);
        if (qor::Succeeded(kernel->LookupObject("Controller.Q83500", nullptr, nullptr, &o, nullptr, nullptr)))
            controller = static_cast<qor::q83500::CQ83500Controller*>(static_cast<qor::IQorController*>(o));
        if (qor::Succeeded(kernel->FindObject("Spectrometer", nullptr, &o, nullptr, nullptr)))
            spectrometer = static_cast<qor::IQorSpectrometer*>(o);
    }
    ~Instrument() {
        kernel.reset();
        qor::ui::PromptService::setResponder(nullptr);
    }
};

Instrument& Shared() {
    static Instrument instrument;
    return instrument;
}

void BM_CheckSecurityWorstCase(benchmark::State& state) {
    Instrument& in = Shared();
    if (!in.controller || !in.spectrometer || !in.detector) {
        state.SkipWithError("no instrument");
        return;
    }
    double out = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(in.controller->CheckSecurity(420, 532, &out));
    }
    if (out != 420) state.SkipWithError("not the worst case: a proposal came back");
}

void BM_SameAxesInAPlainLoop(benchmark::State& state) {
    Instrument& in = Shared();
    if (!in.spectrometer || !in.detector) {
        state.SkipWithError("no instrument");
        return;
    }
    std::vector<float> axis(2048);
    for (auto _ : state) {
        double centre = 532;
        for (int i = 0; i < kAxes; ++i) {
            centre += 0.0125;
            in.spectrometer->Calibrate(axis.data(), 2048, 0, 2047, &centre, in.detector, 0, nullptr, 0);
            benchmark::DoNotOptimize(axis.data());
        }
    }
}

BENCHMARK(BM_CheckSecurityWorstCase)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SameAxesInAPlainLoop)->Unit(benchmark::kMillisecond);

} // namespace
