// One position query and its reply ("?pos x" / "0.000") per iteration, over the pseudo-terminal
// at 57600 and 115200 baud. The counter "vs_byte_time" is the time of one transaction over the
// time the same 13 bytes take on a real line at that rate (10 bits a byte): below 1 the link
// and the simulator add less than the line itself would.
#include <benchmark/benchmark.h>

#include <string>

#include "qor/io/serial.h"
#include "stage_sim.h"

namespace {

void Transactions(benchmark::State& state) {
    const int baud = static_cast<int>(state.range(0));
    qor::sim::StageRig rig(qor::sim::StageModel::kTango);
    rig.stage->ListenOnlyAt(rig.device.get(), qor::sim::PtyLineSettings{baud, true, false, false});
    qor::io::SerialPort port;
    port.Open(rig.device->Path());
    qor::io::SerialConfig config;
    config.baud = baud;
    config.stopBits = 2;
    port.Configure(config);
    port.SetTimeouts(qor::io::CommTimeouts{0, 0, 1000, 0, 1000});
    const std::string query = "?pos x\r";
    std::size_t bytes = 0;
    for (auto _ : state) {
        port.Write(query.data(), query.size());
        std::string reply;
        char b = 0;
        while (port.Read(&b, 1) == 1) {
            reply.push_back(b);
            if (b == '\r') break;
        }
        bytes = query.size() + reply.size();
        benchmark::DoNotOptimize(reply);
    }
    const double byteTime = static_cast<double>(bytes) * 10.0 / baud; // seconds on a real line
    state.counters["transactions_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["vs_byte_time"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * byteTime,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(Transactions)->Arg(57600)->Arg(115200)->UseRealTime();

} // namespace
