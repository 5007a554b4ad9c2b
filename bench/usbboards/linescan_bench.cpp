// A line of the USB line-scan board through the simulated USB driver: the byte-count request,
// the bulk read of 4096 big-endian samples, their conversion into the full-array data object and
// the division by the accumulation count, against a plain loop that converts and divides the
// same bytes (the counter ratio_line_to_loop).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <vector>

#include "qor/com/com.h"
#include "qor/os/text.h"
#include "qor/sim/com_sandbox.h"
#include "relaycom/relaycom_typelib.h"
#include "usb_link.h"
#include "usbboards_sim.h"
#include "zqhw/ccd/pda_ctrlr.h"
#include "zqhw/controller_comm.h"
#include "zqhw/zqhardware_typelib.h"

static void InitBenchModule(qor::com::ComModule& m) {
    m.SetName("ZQUsbBoardsBench");
}
QOR_COM_MODULE_NO_EXPORTS(InitBenchModule)

namespace {

void BM_LineScanReading(benchmark::State& state) {
    qor::sim::UsbBus bus;
    qor::sim::usbboards::LineScanBoard board(bus, 0);
    board.pixels = 4096;
    board.accumulations = 3;
    CComPtr<IICommunications> link = qor::bench::UsbLink(state, qor::bench::LinkSandbox(), 5);
    if (!link) return;
    CZQControllerComm comm;
    comm.Attach(link);
    CZQUSBPDACtrlr pda(&comm);
    if (!pda.IsHardwarePresent()) {
        state.SkipWithError("line-scan board not identified");
        return;
    }
    std::vector<uint8_t> bytes(2 * 4096);
    for (size_t p = 0; p < 4096; ++p) {
        const uint16_t v = qor::sim::usbboards::LineScanBoard::Sample(1, p);
        bytes[2 * p] = static_cast<uint8_t>(v >> 8);
        bytes[2 * p + 1] = static_cast<uint8_t>(v);
    }
    std::vector<int32_t> plainOut(4096);
    double line = 0, plain = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        pda.SendCommandEx(zq_std_detector_get_result, nullptr);
        pda.PostCommandEx(zq_std_detector_get_result, nullptr, nullptr);
        const auto t1 = std::chrono::steady_clock::now();
        for (size_t p = 0; p < 4096; ++p)
            plainOut[p] = (bytes[2 * p] << 8 | bytes[2 * p + 1]) / 3;
        benchmark::DoNotOptimize(plainOut.data());
        benchmark::ClobberMemory();
        const auto t2 = std::chrono::steady_clock::now();
        line += std::chrono::duration<double>(t1 - t0).count();
        plain += std::chrono::duration<double>(t2 - t1).count();
    }
    state.counters["ratio_line_to_loop"] = plain > 0 ? line / plain : 0;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_LineScanReading)->Unit(benchmark::kMicrosecond);

} // namespace
