// A two-wire write of the TE fixture through the fixture controller (vendor request 0xB3), the
// link server and the simulated USB driver into the TE board model, against the same request
// handed straight to the board's handler (the counter ratio_relaycom_to_handler).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <vector>

#include "qor/com/com.h"
#include "qor/os/text.h"
#include "qor/sim/com_sandbox.h"
#include "qor/sim/sim.h"
#include "relaycom/relaycom_typelib.h"
#include "te_board_sim.h"
#include "usb_link.h"
#include "zqhw/controller_comm.h"
#include "zqhw/diag/te_fixture.h"
#include "zqhw/zqhardware_typelib.h"

static void InitBenchModule(qor::com::ComModule& m) {
    m.SetName("ZQTEBoardBench");
}
QOR_COM_MODULE_NO_EXPORTS(InitBenchModule)

namespace {

constexpr uint16_t kFixtureProduct = 0x7E05;

qor::sim::ComSandbox& Sandbox() {
    setenv("QOR_BIN", QOR_BIN_DIR, 0);
    static qor::sim::ComSandbox sandbox({"Relaycom.so"});
    return sandbox;
}

// The fixture's USB program: 0xB3 requests are two-wire transfers (index 1 write, 2 read).
bool Handle(qor::sim::TEBoardSim& board, const qor::io::usb::VendorRequestBlock& r, std::vector<uint8_t>& d) {
    if (r.request != 0xB3) return true;
    const auto address = static_cast<uint8_t>(r.value);
    if (r.index == 1) return board.Write(address, d.data(), d.size());
    if (r.index == 2) return board.Read(address, d.data(), d.size());
    return false;
}

void BM_FpgaRegisterWrite(benchmark::State& state) {
    qor::sim::TEBoardSim board;
    board.SetRecording(false);
    qor::sim::UsbBus bus;
    bus.AddBoard(0, kFixtureProduct, u"", [&board](const auto& r, auto& d) { return Handle(board, r, d); });
    CComPtr<IICommunications> link = qor::bench::UsbLink(state, Sandbox(), 32261);
    if (!link) return;
    CZQControllerComm comm;
    comm.Attach(link);
    CZQTEShutterBoardFixture fixture(&comm);
    const uint8_t branch = 5; // the FPGA's branch of the bus switch
    fixture.BusWrite(0x71, &branch, 1);
    const uint8_t bytes[2] = {0x16, 0x84}; // FPGA register 4 := 22
    qor::io::usb::VendorRequestBlock request{0, 2, 0, 0, 0xB3, 0, 0x24, 1};
    std::vector<uint8_t> data(bytes, bytes + 2);
    double through = 0, bare = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        const HRESULT hr = fixture.BusWrite(0x24, bytes, 2);
        const auto t1 = std::chrono::steady_clock::now();
        const bool ok = Handle(board, request, data);
        const auto t2 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(hr);
        benchmark::DoNotOptimize(ok);
        through += std::chrono::duration<double>(t1 - t0).count();
        bare += std::chrono::duration<double>(t2 - t1).count();
    }
    if (board.Register(4) != 0x16) state.SkipWithError("the write did not reach the board");
    state.counters["ratio_relaycom_to_handler"] = bare > 0 ? through / bare : 0;
}
BENCHMARK(BM_FpgaRegisterWrite);

} // namespace
