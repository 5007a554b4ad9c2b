// A signal chain of the line-scan board held in the fixture: while the board's test pattern is
// off, every line it reads has the average
//   base + redStep x (AD9826 red offset) + countsPerVolt x gain x max(0, RO_DAC2 - RO_DAC1 - deadZone)
// (or what `level` answers), limited to 0..65535, its samples alternating +/- `spread` around it
// (the population deviation). RO_DAC1 and RO_DAC2 are the fixture's DACs 0x0C and 0x0D
// (3.3 V / 4096 a count); the red offset is the last code of request 0xB2 index 16 (9-bit sign
// and magnitude). The board's offset DAC (12) and shadow DAC (14), written over its I2C, are read
// back on the fixture's converter 0x48 inputs 4 and 7 through `boardReadback` (counts of the 5 V
// converter from the DAC count; by default the DAC's volts).
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>

#include "lscan_sim.h"

namespace qor::sim::lscan {

// The chain hooks the boards' handlers: it must outlive every request to them (end the
// controller first).
class SignalChain {
public:
    SignalChain(LScanFixtureBoard& fixture, usbboards::LineScanBoard& board,
                LineScanWiring* wiring = nullptr);

    double base = 900, redStep = 5, countsPerVolt = 16383.75, gain = 4.0, deadZone = 0.002, spread = 10;
    // When set, the average from (RO_DAC1 volts, RO_DAC2 volts, board DAC volts, red offset).
    std::function<double(double ro1, double ro2, double board, int red)> level;
    // Counts of 0x48 input 4 (dac 12) or 7 (dac 14) from the DAC's count.
    std::function<double(int dac, int count)> boardReadback;

    int RedOffset() const;
    int DacCount(int dac) const; // the board's DAC 12 or 14, last count written
    int Lines() const;           // lines read since the chain was wired

private:
    double Level() const;
    LScanFixtureBoard& fixture_;
    usbboards::LineScanBoard& board_;
    LineScanWiring* wiring_;
    mutable std::mutex mutex_;
    int red_ = 0;
    int dac12_ = 0, dac14_ = 0;
    int lines_ = 0;
};

} // namespace qor::sim::lscan
