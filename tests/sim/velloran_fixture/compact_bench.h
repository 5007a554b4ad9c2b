// The compact CCD fixture (product 7) and a compact CCD board (product 8) on the simulated USB
// driver, built from one description of a healthy board: the board's read-backs of its rails,
// clocks and bias generators, the pre-amplifier chain (diff amp, scaling amplifiers, input offset
// DAC) fed by the fixture's test signal or the operator's battery, the colour channels' frames
// (offset, gain, noise), the laser DAC, the lamp control lines, the serial loop-back and the
// external I2C DAC. A fault is a change of the description before the bench is built.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <utility>

#include "velloran_boards.h"
#include "velloran_fixture_sim.h"

namespace qor::sim::vfixture {

struct CompactBoardDescription {
    // Clock read-backs (parameters 117-123) with firmware test table 2 loaded, and otherwise.
    double clockHigh = 2.0, clockLow = -12.05;
    // The board's rails as it reads them back: +5 V digital with the DAC reference on and off,
    // +3.3 V, +1.5 V, +/-13 V, +2.5 V reference, +21 V, +/-5 V.
    double plus5 = 4.41, plus5RefOff = 24.8, plus3v3 = 3.305, plus1v5 = 1.497, pm13 = 0.608, ref2v5 = 2.502,
           plus21 = 21.15, pm5 = 4.09;
    // The octal bias DACs (parameters 100-107): read-back = gain x set + offset; with the DAC
    // counts zeroed over I2C the outputs sit at `zeroed` (Vog and Spare 1 are inverted: 9.85 V).
    double biasGain[8] = {0.998, 1.001, 0.999, 1.0, 1.002, 0.999, 1.001, 0.998};
    double biasOffset[8] = {0.01, -0.01, 0.005, 0.0, -0.005, 0.01, -0.01, 0.005};
    double zeroed[8] = {0, 0, 0, 0, 9.86, 0, 0, 9.84};
    bool biasDead[8] = {}; // a generator whose output stays at 0 V
    // The current-bias and laser DACs of the quad DAC (parameters 110, 111).
    double currentBiasGain = 1.0, laserGain = 0.98, laserOffset = 0.005;
    // The fixture's own measurement of the laser level, on top of the board's.
    double fixtureLaserError = 0.0;
    // The pre-amplifier: diff amp = gain x (input - input offset DAC), the scaling amplifiers
    // follow the diff amp; outputs limited to +-12 V.
    double diffAmpGain = 7.65, scaleBGain = 1.75, scaleGGain = 3.5;
    double battery = 3.0; // the operator's battery on the readout input during the noise tests
    // Frames of the colour channels (ADC index 0 red, 2 blue, 4 green): counts = base + per offset
    // x the channel's ADC offset parameter + video level x 16383.75 x the channel's gain; noise:
    // the channel's floor (alone with the battery) and the test signal's noise on top of it.
    double frameBase = 1000, countsPerOffset = 3.3;
    double noiseFloor[3] = {3.75, 4.5, 5.5};      // red, blue, green
    double signalNoise[3] = {9.81, 13.78, 27.45}; // so that both together give 10.5, 14.5 and 28
    // The serial port's loop-back jumper, the lamp control lines.
    bool serialLoopback = true;
    double readNoise = 0.0005; // volts, each parameter reading
};

class CompactBench {
public:
    CompactBench(UsbBus& bus, const CompactBoardDescription& board, uint32_t seed);
    VelloranFixture& Fixture() { return *fixture_; }
    VelloranFixture& Board() { return *board_; }
    // The operator puts the battery on the readout input (the noise set-up's instructions).
    void ConnectBattery();
    // The noise set-up watches the diff amp for the battery: its next reads wait (in real time,
    // at most half a minute) until the operator has put it on, so that a set-up on virtual time
    // does not run out its wait while the operator's thread waits for a processor. Ended by the
    // battery or by the set-up's end.
    void AwaitBattery();
    bool AwaitingBattery() const;
    // Seats the board on the fixture, where the fixture itself finds it, powers it and runs its
    // tests (board code 0x2080): the board-ID line low (latch 0x21 bit 14), the translator socket's
    // loop-back on the extender's expander 0x20, the fixture's ground read-back (parameter 104)
    // below 0 while the fixture-ID line (that expander's bit 0) is low, and the board's supplies on
    // the fixture's monitors while their switch (latch 0x39 bit 0) is on.
    void SeatOnFixture(const SupplyModel& supplies);
    // Reads of the diff amp (parameter 144) so far.
    uint64_t DiffAmpReads() const { return diffAmpReads_; }

private:
    float Parameter(uint16_t id);
    double Inputs(double* diffAmp) const; // the diff amp; returns the input offset DAC
    double Adc(uint8_t address, int channel, const MuxState& route);
    bool Frame(size_t max, std::vector<uint8_t>& data);
    int FixtureRequest(const io::usb::VendorRequestBlock& r, std::vector<uint8_t>& data);
    int BoardRequest(const io::usb::VendorRequestBlock& r, std::vector<uint8_t>& data);
    double Set(uint16_t id) const;

    CompactBoardDescription d_;
    std::unique_ptr<VelloranFixture> fixture_, board_;
    mutable std::mutex mutex_; // the model's state; never held while a fixture's lock is taken
    std::map<uint16_t, std::pair<float, uint64_t>> set_; // parameter: value, sequence
    uint64_t sequence_ = 0;
    uint64_t zeroedAt_[8] = {};                       // each octal DAC count zeroed over I2C
    std::map<std::pair<uint8_t, int>, uint16_t> dac_; // fixture DACs by address and route
    uint16_t boardDac_ = 0;                           // the board's external I2C DAC
    uint16_t latch20_ = 0xFFFF;
    uint8_t portA0_ = 0;
    int table_ = 0; // the firmware test table loaded last
    int adc_ = 0;   // the ADC the board acquires with
    bool wrap_ = true;
    uint16_t wrapWord_ = 0xFFA0; // the FPGA's wrap pattern runs on across 0xFFFF
    bool battery_ = false;
    bool awaitBattery_ = false;
    std::condition_variable batteryCame_;
    std::vector<uint8_t> serial_;
    std::atomic<uint64_t> diffAmpReads_{0};
    std::mt19937 noise_;
    bool seated_ = false;
    SupplyModel supplies_;
    uint16_t extender20_ = 0xFFFF; // the extender's expander 0x20 as written (seated board)
};

} // namespace qor::sim::vfixture
