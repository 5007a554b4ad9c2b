// The compact CCD fixture (product 7) with one of the two boards it tests on its own: the
// translator board or the compact CCD power-supply board, each built from one description of a
// healthy board. The fixture's board-ID latch (0x21 behind 0x74 channel 1) reads the board's ID
// line (bit 14 low, whatever is written); each board answers the detection's probe on its
// expander 0x20 and what its tests measure. A fault is a change of the description before the
// bench is built.
#pragma once

#include <cstdint>
#include <memory>
#include <random>

#include "velloran_fixture_sim.h"

namespace qor::sim::vfixture {

// The translator board.
struct TranslatorBoardDescription {
    // Its test-signal DACs as the fixture's converter 0x4A reads them back (behind 0x70 channel 1):
    // the reset level (DAC 0x0C, 5 V full scale, channel 0), the video level (DAC 0x0D behind 0x70
    // channel 0, 0.625 V, channel 1) and the reset level amplified to the pre-amp's test signal
    // (12.542 V, channel 2): volts = code / 4095 x full scale x gain + offset.
    double dacGain[3] = {0.998, 1.004, 0.997};
    double dacOffset[3] = {0.002, 0.0003, 0.004};
    // Its 5 V regulator, read through a divider of a third (TF_5V_TEST, channel 6).
    double regulator = 4.98, regulatorDivider = 1.0 / 3;
    // The fixture's ground read-back (board parameter 104) while the fixture-ID line (extender
    // latch 0x20 bit 0) is low: not below 0 on a translator (a compact CCD board reads negative).
    double identityLevel = 0.0004;
    // The loop-back of its expander 0x20: bits 4 and 5 of the second byte drive bits 6 and 7.
    bool loopback = true;
    double noiseCounts = 0.6; // each conversion, drawn per seed
};

// The compact CCD power-supply board: switched on through its expander 0x20 on the fixture's main
// route (first byte, active low: bit 0 the supply, bits 1-3 the maximum loads of +5 V, +13 V and
// -13 V, bits 5-7 the minimum-load selects; the second byte's bits 5 and 6 are its ID, read low),
// measured by the fixture monitors (converter 0x48 on the main route).
struct SupplyBoardDescription {
    // Outputs against the load ground at the minimum loads, and their fall under their own maximum
    // load. The fixture subtracts the load ground's counts scaled as the rail's own (2.5 and 9.03
    // times the ground for +5 V and +-13 V), so at the idle ground of 23 mV they read 4.991, 13.127
    // and -13.151 V.
    double plus5 = 5.026, plus13 = 13.313, minus13 = -12.965;
    double plus5Droop = 0.006, plus13Droop = 0.015, minus13Droop = 0.015;
    // Input current: `idleCurrent` at the minimum loads; each maximum load adds its share s
    // (`maxLoadCurrent`: +5 V, +13 V, -13 V) and the converter's losses `lossFactor` x s^2 on top.
    double idleCurrent = 0.21;
    double maxLoadCurrent[3] = {0.221, 0.176, 0.176};
    double lossFactor = 0.175;
    // The fixture's 24 V behind its source resistance (P24V_TEST, 0 while the supply is off).
    double source = 24.867, sourceResistance = 2.222;
    // The load ground rises with the input current (A_GND); the analog ground reference (A_PWR).
    double groundBase = 0.01, groundResistance = 0.0625;
    double analogPower = 0.004;
    // The +24 V test channel while the supply is off (a board whose input switch is shorted reads
    // the fixture's 24 V there).
    double p24WhenOff = 0;
    double noiseCounts = 0.6; // each conversion, drawn per seed
    // The input current with the maximum loads of `mask` (bits 1-3 as on the expander) on.
    double InputCurrent(uint8_t mask) const;
};

class CompactFixtureBench {
public:
    // The fixture with the translator board on it.
    CompactFixtureBench(UsbBus& bus, const TranslatorBoardDescription& board, uint32_t seed);
    // The fixture with the power-supply board on it.
    CompactFixtureBench(UsbBus& bus, const SupplyBoardDescription& board, uint32_t seed);
    VelloranFixture& Fixture() { return *fixture_; }

private:
    explicit CompactFixtureBench(UsbBus& bus, uint32_t seed);
    // The callbacks run under the fixture's lock, which guards the state below too.
    int Request(const io::usb::VendorRequestBlock& r, std::vector<uint8_t>& data);
    double Adc(uint8_t address, int channel, const MuxState& route);
    double Noise(double counts, double spread);
    double TranslatorCounts(int channel);
    double SupplyCounts(int channel);

    std::unique_ptr<TranslatorBoardDescription> translator_;
    std::unique_ptr<SupplyBoardDescription> supply_;
    std::unique_ptr<VelloranFixture> fixture_;
    uint16_t extender20_ = 0xFFFF; // the extender's expander 0x20 as written
    uint16_t main20_ = 0xFFFF;     // the main route's expander 0x20 as written
    std::minstd_rand noise_;
    bool noisy_;
};

} // namespace qor::sim::vfixture
