// Linear models of what the Velloran fixture measures: its test supplies (switched by the supply
// expander 0x21, read by the converters 0x49 (volts) and 0x48 (amperes) behind 0x74 channel 1)
// and the DAC read-backs of its test signals (converter 0x4A). A model answers the fixture's
// `adc` callback; anything it does not model reads `other`.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <random>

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
// -9.9 V), the current bias (151) 0.6 V below its setting (never below 0), the input offset DAC
// (204) read back as set, and the chain: the input is the fixture's reset level (PAMP_TEST_SIG,
// DAC 0x0C behind 0x74 channel 0, 12.5 V full scale) plus 0.075 V, or 0 while the jumper J3
// shorts it; difference amplifier -5 x (input offset - input), PGA 0.18, 0.85 or 1.27 by its
// selector (178), 2X stage -2 x the PGA output plus the 2X offset DAC (152), 2.5X stage -2.525 x
// the 2X output; every stage limited to +/-12 V.
// Its A/D samples the video level (the fixture's DAC2_PAMP_OUT, 0x0D behind 0x74 channel 0, 2.499 V
// full scale, 0.2 mV short of it) against the reset level: frames of 1000 + 3.3 x the red offset
// (202) + 16383.75 x 0.985 x the chain's gain (5 x PGA x 2) x the video level counts (none while
// J3 is in), with a noise floor of `noiseFloor` counts and `chainNoise` per unit of chain gain on
// top of it while J3 is out.
struct PreAmpBoardModel {
    double reference = 2.5, pm15 = 8.55, pm15RefOff = 23.0, spare1Offset = 0.25, negativeFloor = -9.9;
    double inputReference = 0.075, diffGain = -5, gain2x = -2, gain25 = -2.525, offset2xGain = 1.0;
    double pgaGains[3] = {0.18, 0.85, 1.27};
    double currentBiasThreshold = 0.6;
    double frameBase = 1000, countsPerRedOffset = 3.3, adcGain = 0.985, videoOffset = -0.0002;
    double noiseFloor = 5.6, chainNoise = 4.06;
    bool deadGenerator[8] = {}; // parameters 153-160 whose outputs stay at 0 V
    // The jumper J3 (the operator puts it in and takes it out when the low-noise test asks).
    std::shared_ptr<std::atomic<bool>> jumperJ3 = std::make_shared<std::atomic<bool>>(false);
    float Read(const VelloranFixture& fixture, uint16_t id) const; // under the fixture's lock
    // The mean counts and the noise of a frame of the A/D (under the fixture's lock).
    double FrameMean(const VelloranFixture& fixture) const;
    double FrameNoise(const VelloranFixture& fixture) const;
    void Install(VelloranFixture& fixture) const;
};

// A healthy 20 kHz board as the fixture sees it.
// - Its built-in read-backs (board parameters 100-107): the integrator's inverting input follows
//   the fixture's 20 kHz test signal T (DAC 0x0E behind 0x74 channel 0, 10 V full scale) as
//   -T - 0.025 V; its output is 1.003 times that input, inverted while the state tables of the
//   Negative Integrator set are loaded (and the default ones); the coarse offset DAC (108) reads back
//   1.002 x its setting less 4 mV (never below 0); the A/D input is minus half the integrator
//   output (while DC_GAIN_EN, latch 0x26 second byte bit 0, is low) plus the fixture's video level
//   (DAC 0x0F behind 0x74 channel 0, 5 V full scale, above 0.1 V, slightly bowed) less the coarse
//   read-back and 7.8 mV per volt of the fine DAC (109) from its centre 1.275 V; ground 0.4 mV;
//   2.5 V reference 2.4995 V. With their nominal inputs they read the B.I.T. nominals.
// - The auxiliary input: the conditioned input (107) is the fixture's AUX_TEST_SIG inverted (DAC
//   0x0F behind 0x74 channel 1, -1.25 to 1.25 V), or with AUX_TEST_SIG_EN (latch 0x26 first byte
//   bit 3) the board's own test voltage (111) times -0.951, plus POT1's 0.1 V over its 127 steps
//   about mid-scale (where it powers up); the PGA output (105) is the conditioned input times 1,
//   10, 100 or 1000 (112), limited to +/-9.85 V.
// - Frames of its A/D (16 bits over +/- the 2.5 V reference) with `frameNoise` counts of noise.
// - The extender monitors (ADS7828 0x49 behind 0x76 channel 2: +24, +15, +3.3, +5, -15 V and
//   grounds; 0x4A behind 0x76 channel 3: +15, +3.3, +5 V, the hot-side temperature, grounds); the
//   hot-side level and its fault bit (FPGA register 0x8026 bit 0) by the RTD test switches (latch
//   0x21, second byte bit 1 SW2 and bit 2 SW1; both set is the latch's rest); the fan drive
//   monitors (0x48 channels 6 and 7 behind 0x74 channel 1) by FAN_CONTROL_EN (117),
//   FAN_DCDC_ENABLE_ID (118) and the 8-bit fan DAC (0x0C behind 0x74 channel 3), falling from
//   `fanMax` at DAC 0 by `fanSpan` to DAC 255. Each monitor conversion is spread by `noiseCounts`
//   (drawn from `noise`, a deterministic sequence per seed).
struct TwentyKHzBoardModel {
    double ground = 0.0004, reference = 2.4995;
    double integratorGain = -1.0, integratorOffset = -0.025, outputGain = 1.003;
    double coarseGain = 1.002, coarseOffset = -0.004, fineGain = 0.0078, fineCentre = 1.275;
    double videoGain = 0.9576, videoThreshold = 0.1, videoBow = 0.003;
    double auxOffset = 0.0002, pot1Span = 0.1, testVoltageGain = -0.951, pgaLimit = 9.85;
    double pgaGains[4] = {1, 10, 100, 1000};
    bool pot1Stuck = false; // POT1 stays at mid-scale whatever is set
    double frameNoise = 0.95;
    bool stuckAdcBit[16] = {}; // A/D output bits stuck high
    double monitorA[8] = {24.46, 14.57, 3.305, 4.755, -14.54, 0.001, 0, 0};
    double monitorB[8] = {14.51, 3.31, 4.69, 0, 0.001, 0.002, 0, 0};
    // Hot-side volts by the switch pattern (bit 0 SW2, bit 1 SW1) and the pattern that trips
    // HS_TEMP_FAULT.
    double hotSide[4] = {0.9, 1.1, 0.7, 1.4};
    int faultPattern = 1;
    // Fan drive (+) and (-) with both control bits, with the DC/DC enable alone, with neither.
    double fanMax = 10.69, fanSpan = 6.19, fanDcdcOnly = 4.41, fanOff = 0.0095;
    double fanMinus = 0.0335, fanMinusDcdcOnly = 0.0096, fanMinusOff = 0.0;
    double noiseCounts = 0.6;
    std::shared_ptr<std::minstd_rand> noise; // none: every conversion exact
    // The table word that marks the Positive Integrator state tables (the first word of each file).
    static constexpr uint8_t kPositiveIntegratorTables = 2;
    // A read-back (board parameter `id`) under the fixture's lock.
    float Read(const VelloranFixture& fixture, uint16_t id) const;
    // The mean counts of a frame of the A/D.
    double FrameMean(const VelloranFixture& fixture) const;
    // Counts of a converter this board drives under `route`, -1 for the rest (under the fixture's lock).
    double Counts(const VelloranFixture& fixture, uint8_t address, int channel, const MuxState& route) const;
    // Installs the read-backs and the fault bit; the converters go through `Counts`.
    void Install(VelloranFixture& fixture) const;
};

// Counts of a value on a converter of `scale` per count, rounded and limited to 0..4095.
double CountsOf(double value, double scale);

} // namespace qor::sim::vfixture
