// A Bivane frame through the simulated USB driver: the bulk transfers of 1440 x 1032 raw words
// into the raw buffer and the row rebuild with its overscan reference into the frame's data
// object, against a memcpy of the same bytes (the counter ratio_frame_to_memcpy).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "qor/com/com.h"
#include "qor/os/text.h"
#include "qor/sim/com_sandbox.h"
#include "relaycom/relaycom_typelib.h"
#include "usb_link.h"
#include "usbcam_sim.h"
#include "zqhw/ccd/bivane_ctrlr.h"
#include "zqhw/controller_comm.h"
#include "zqhw/zqhardware_typelib.h"

static void InitBenchModule(qor::com::ComModule& m) {
    m.SetName("ZQUsbcamBench");
}
QOR_COM_MODULE_NO_EXPORTS(InitBenchModule)

namespace {

// The Bivane with its frame area and second link set up as an initialisation leaves them.
class BenchBivane : public CZQBivaneCtrlr {
public:
    BenchBivane(const CZQControllerComm* comm, IICommunications* link) : CZQBivaneCtrlr(comm) {
        m_secondLink = link;
        MakeFrameArea(1392, 1032, 1, 1);
    }
    IZQDataProvider* Frame() { return m_frameArea->dataObject; }
};

void BM_BivaneFrameAndRebuild(benchmark::State& state) {
    qor::sim::UsbBus bus;
    qor::sim::usbcam::OemCamera camera(bus, 0, 6, true);
    camera.frameWords = 1440 * 1032;
    CComPtr<IICommunications> link = qor::bench::UsbLink(state, qor::bench::LinkSandbox(), 6);
    if (!link) return;
    CZQControllerComm comm;
    comm.Attach(link);
    BenchBivane bivane(&comm, link);
    if (!bivane.Frame()) {
        state.SkipWithError("no data object class");
        return;
    }
    const size_t bytes = 1440u * 1032u * 2u;
    std::vector<uint8_t> source(bytes, 7), copy(bytes);
    double frame = 0, plain = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        bivane.ReadImage();
        bivane.ReorderImageData(bivane.Frame());
        const auto t1 = std::chrono::steady_clock::now();
        std::memcpy(copy.data(), source.data(), bytes);
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
        const auto t2 = std::chrono::steady_clock::now();
        frame += std::chrono::duration<double>(t1 - t0).count();
        plain += std::chrono::duration<double>(t2 - t1).count();
    }
    state.counters["ratio_frame_to_memcpy"] = plain > 0 ? frame / plain : 0;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_BivaneFrameAndRebuild)->Unit(benchmark::kMillisecond);

} // namespace
