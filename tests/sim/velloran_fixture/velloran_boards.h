// Linear models of what the Velloran fixture measures: its test supplies (switched by the supply
// expander 0x21, read by the converters 0x49 (volts) and 0x48 (amperes) behind 0x74 channel 1)
// and the DAC read-backs of its test signals (converter 0x4A). A model answers the fixture's
// `adc` callback; anything it does not model reads `other`.
#pragma once

#include <cstdint>
#include <functional>
#include <map>

#include "velloran_fixture_sim.h"

namespace qor::sim::vfixture {

struct SupplyModel {
    // While on: the voltage monitors by channel (rows 6 and 7 are always on) and the currents.
    double volts[8] = {24.35, 14.35, -14.6, 4.55, 4.7, 3.25, 4.8, 1.666};
    double amps[8] = {0.1275, 0.153, 0.1525, 0.005, 0.235, 0.335, 0, 0};
    double amps20KHz5V = 0.03; // the +5 V current of the 20 kHz board's own line
    // The fixture's current read-out error (the code's offset table takes it off again).
    double currentError[8] = {};
    // Converter scales the model reads through (volts or amperes per count).
    static constexpr double kVoltScale[8] = {0.007355, 0.005513, -0.005513, 0.001528,
                                             0.001528, 0.001221, 0.001528,  0.00061035};
    static constexpr double kAmpScale[8] = {0.00076294, 0.00076294, 0.00076294, 0.00061035,
                                            0.00076294, 0.00076294, 0.003062,   0.00061035};
    // A board with these monitor voltages and currents on channels 0-5.
    static SupplyModel Board(const double (&volts)[6], const double (&amps)[6], double amps20KHz5V);
    // A 20 kHz board drawing its nominal currents (its power-on step passes).
    static SupplyModel TwentyKHzBoard();
    // A pre-amp board drawing its nominal currents, its read-outs at their nominal values.
    static SupplyModel PreAmpBoard();
    // Counts of 0x48/0x49 under the latch word of 0x21; -1 when not a supply monitor.
    double Counts(uint8_t address, int channel, uint16_t expander) const;
    // Installs the model as the fixture's converters; `other` answers the rest (may be empty).
    void Install(VelloranFixture& fixture,
                 std::function<double(uint8_t, int, const MuxState&)> other = nullptr) const;
};

// The test-signal DACs read back through 0x4A: on 0x74 channel 1 the fixture's rows 0-7 (the
// channel is the row), on 0x70 channel 1 the translator's rows 8-10 (channels 0-2). Each
// read-back follows its DAC's last code linearly over the row's range, times `gain`.
struct DacReadbackModel {
    double gain[11] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
    // Counts of the read-back of `row`, -1 when the route does not reach it.
    double Counts(const VelloranFixture& fixture, int row) const;
    void Install(VelloranFixture& fixture) const;
};

// A healthy pre-amplifier board's read-backs (board parameters): its rails (+/-15 V monitor 8.55 V,
// 23 V with the DAC reference (177) off; 2.5 V reference), the bias generators following their
// parameters (Spare 1, 157, reads 0.25 V above its setting; the negative generators 158-160 end at
// -9.9 V), the current bias (151) and the input offset DAC (204) read back as set, and the chain:
// difference amplifier -5 x (input offset - 0.075 V), PGA 0.18, 2X stage -2, 2.5X stage -2.525.
struct PreAmpBoardModel {
    double reference = 2.5, pm15 = 8.55, pm15RefOff = 23.0, spare1Offset = 0.25, negativeFloor = -9.9;
    double inputReference = 0.075, diffGain = -5, pgaGain = 0.18, gain2x = -2, gain25 = -2.525;
    bool deadGenerator[8] = {}; // parameters 153-160 whose outputs stay at 0 V
    float Read(const VelloranFixture& fixture, uint16_t id) const; // under the fixture's lock
    void Install(VelloranFixture& fixture) const;
};

// A healthy 20 kHz board's built-in read-backs (board parameters 100-107 at their nominal values:
// integrator input -0.025 V and output 0.025 V, 2.5 V reference, the rest at ground).
struct TwentyKHzBoardModel {
    double readouts[8] = {-0.025, 0.025, 0, 0, 0, 0, 2.5, 0};
    void Install(VelloranFixture& fixture) const;
};

// Counts of a value on a converter of `scale` per count, rounded and limited to 0..4095.
double CountsOf(double value, double scale);

} // namespace qor::sim::vfixture
