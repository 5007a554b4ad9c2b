// Status exchanges of the K7420 link (request of 3 bytes, reply of 9) with the board simulator on
// a pseudo-terminal, and the same exchange count at the line rate of the real board (115200
// baud, 10 bits a byte): ratio_to_line_rate above 1 means the link code keeps up with the line.
#include <benchmark/benchmark.h>

#include <memory>

#include "k7420_sim.h"
#include "qor/io/serial.h"
#include "qor/k7420/k7420.h"

namespace {

constexpr double kLineBytesPerSecond = 115200.0 / 10.0;
constexpr double kBytesPerExchange = 3 + 9;

void BM_K7420StatusExchange(benchmark::State& state) {
    auto board = std::make_shared<qor::sim::K7420Board>(0);
    board->AddStepper(5, 1000);
    qor::sim::PtyDevice pty(board);
    qor::io::SetSerialDevicePath(3, pty.Path());
    qor::k7420::CK7420MotorDriver driver;
    double position = 0;
    if (driver.GetMotorStatus(5, "Step", "", &position, nullptr, nullptr) != qor::kOk) {
        state.SkipWithError("no board");
        return;
    }
    std::int64_t exchanges = 0;
    for (auto _ : state) {
        std::uint8_t request[12] = {0, 0x10, 5};
        std::uint8_t reply[12] = {};
        benchmark::DoNotOptimize(driver.EnvoiTrameSta(request, reply, 3));
        ++exchanges;
    }
    state.counters["exchanges_per_s"] =
        benchmark::Counter(static_cast<double>(exchanges), benchmark::Counter::kIsRate);
    const double lineRate = kLineBytesPerSecond / kBytesPerExchange;
    state.counters["ratio_to_line_rate"] =
        benchmark::Counter(static_cast<double>(exchanges) / lineRate, benchmark::Counter::kIsRate);
    qor::io::SetSerialDevicePath(3, "");
}
BENCHMARK(BM_K7420StatusExchange)->UseRealTime();

} // namespace
