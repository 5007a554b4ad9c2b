/*
 * Turns descriptions of boards in volts and amps into the converter counts, parameter values and
 * frame levels that the simulated fixture hands back. Each Install copies its model into callbacks
 * that keep a pointer to the fixture, so the fixture must outlive them and plain fields changed
 * afterwards have no effect. At every call the callbacks look up what the software under test last
 * wrote: DAC codes, latches and parameters. A count of -1 from a model means the channel is not
 * its own, which lets another model answer instead.
 */
#include "velloran_boards.h"

#include <algorithm>
#include <cmath>

namespace qor::sim::vfixture {

// Rounds to whole counts and limits to 12 bits. A negative voltage needs a negative scale,
// otherwise it ends at 0.
double CountsOf(double value, double scale) {
    return std::clamp(std::round(value / scale), 0.0, 4095.0);
}

namespace {

bool On(uint16_t expander, int bit) {
    return (expander & (1u << bit)) == 0;
}

} // namespace

// Only the first six rows are filled; the remaining voltage rows and the current errors keep the
// model's defaults.
SupplyModel SupplyModel::Board(const double (&volts)[6], const double (&amps)[6], double amps20KHz5V) {
    SupplyModel m;
    std::copy(volts, volts + 6, m.volts);
    std::copy(amps, amps + 6, m.amps);
    m.amps20KHz5V = amps20KHz5V;
    return m;
}

SupplyModel SupplyModel::TwentyKHzBoard() {
    return Board({24.5, 14.55, -14.65, 5.0, 4.75, 3.3}, {0.035, 0.085, 0.075, 0.005, 0, 0.035}, 0.035);
}

SupplyModel SupplyModel::PreAmpBoard() {
    return Board({24.5, 14.5, -14.65, 4.7, 0, 3.3}, {0.04, 0.1, 0.0775, 0.005, 0.035, 0.035}, 0);
}

// `x` is the expander word that switches the supplies. Converter 0x49 gives voltages and 0x48
// currents; other addresses and channels return -1.
double SupplyModel::Counts(uint8_t address, int channel, uint16_t x) const {
    if (channel < 0 || channel > 7) return -1;
    if (address == 0x49) {
        // Voltage rows by the lines that feed them.
        static constexpr int kLine[8] = {1, 3, 4, 5, 0, 2, -1, -1};
        // Rows marked -1 have no switch and read their voltage whatever `x` holds.
        const bool on = kLine[channel] < 0 || On(x, kLine[channel]);
        return on ? CountsOf(volts[channel], kVoltScale[channel]) : 0;
    }
    if (address == 0x48) {
        double a = 0;
        switch (channel) {
        case 0:
            a = On(x, 1) ? amps[0] : 0;
            break;
        case 1:
            a = On(x, 3) ? amps[1] : 0;
            break;
        case 2:
            a = On(x, 4) ? amps[2] : 0;
            break;
        case 3:
            a = amps[3];
            break;
        case 4:
            a = (On(x, 5) ? amps[4] : 0) + (On(x, 0) ? amps20KHz5V : 0);
            break;
        case 5:
            a = On(x, 2) ? amps[5] : 0;
            break;
        default:
            return -1; // channels 6 and 7: the 20 kHz board's fan drive, not a supply
        }
        // The error comes off before scaling, so an unloaded row with a positive error is held at
        // 0 counts.
        return CountsOf(a - currentError[channel], kAmpScale[channel]);
    }
    return -1;
}

void SupplyModel::Install(VelloranFixture& fixture,
                          std::function<double(uint8_t, int, const MuxState&)> other) const {
    SupplyModel model = *this;
    VelloranFixture* f = &fixture;
    fixture.adc = [model, f, other](uint8_t address, int channel, const MuxState& route) {
        // Runs under the fixture's lock: the latch is read as it stands.
        if ((address == 0x48 || address == 0x49) && route.m74 == 1) {
            const double c = model.Counts(address, channel, f->latches[0x21]);
            // A negative count falls through to `other`, which is how channels 6 and 7 of
            // converter 0x48 reach the fan model.
            if (c >= 0) return c;
        }
        return other ? other(address, channel, route) : 0.0;
    };
}

namespace {

struct DacRow {
    uint8_t dac;
    int route; // the sim's DAC key: 0x740 + channel of 0x74, 0x700 + channel of 0x70
    double low, high, fullScale, voltsPerCount;
};

// Rows 0-7 are read behind 0x74 channel 1 and rows 8-10 behind 0x70 channel 1. Several rows share
// a DAC and differ only in span, so one write can move two readings.
constexpr DacRow kDacRows[11] = {
    {0x0C, 0x740, 0, 5.0, 4096, 0.001221},     {0x0D, 0x740, 0, 2.499, 4096, 0.00061035},
    {0x0C, 0x740, 0, 12.5, 4096, 0.003062},    {0x0E, 0x740, 0, 5.0, 4096, 0.001221},
    {0x0F, 0x740, 0, 5.0, 4096, 0.001221},     {0x0E, 0x740, 0, 10.0, 4096, 0.002981},
    {0x0F, 0x741, 0, 2.499, 4096, 0.00061035}, {0x0F, 0x741, -1.25, 1.25, 4096, 0.00061035},
    {0x0C, 0x701, 0, 5.0, 4095, 0.001221},     {0x0D, 0x700, 0, 0.625, 4095, 0.000153},
    {0x0C, 0x701, 0, 12.542, 4095, 0.003062},
};

} // namespace

// A DAC never written counts as code 0, the low end of its row. For row 7 with a gain of 1, code
// 3072 is 0.625 V, read as 0.3125 + 1.25 = 1.5625 V or 2560 counts.
double DacReadbackModel::Counts(const VelloranFixture& f, int row) const {
    if (row < 0 || row > 10) return -1;
    const DacRow& r = kDacRows[row];
    const auto it = f.dacs.find({r.dac, r.route});
    const double code = it == f.dacs.end() ? 0 : it->second;
    const double volts = (r.low + code / r.fullScale * (r.high - r.low)) * gain[row];
    // The AUX test signal is read as half its value around 1.25 V.
    if (row == 7) return CountsOf(volts / 2 + 1.25, r.voltsPerCount);
    return CountsOf(volts, r.voltsPerCount);
}

// Replaces the converter callback outright without chaining to an earlier one; anything but
// converter 0x4A on these two routes reads 0.
void DacReadbackModel::Install(VelloranFixture& fixture) const {
    DacReadbackModel model = *this;
    VelloranFixture* f = &fixture;
    fixture.adc = [model, f](uint8_t address, int channel, const MuxState& route) {
        if (address != 0x4A) return 0.0;
        if (route.m70 == 1 && channel <= 2) return model.Counts(*f, 8 + channel);
        if (route.m70 < 0 && route.m74 == 1) return model.Counts(*f, channel);
        return 0.0;
    };
}

namespace {

double ParameterSet(const VelloranFixture& f, uint16_t id) {
    const auto it = f.parametersSet.find(id);
    return it == f.parametersSet.end() ? 0.0 : static_cast<double>(it->second);
}

double DacCode(const VelloranFixture& f, uint8_t address, int route) {
    const auto it = f.dacs.find({address, route});
    return it == f.dacs.end() ? 0.0 : it->second;
}

// The PGA's gain by its selector (1-3; anything else is 1).
double PgaGain(const PreAmpBoardModel& m, const VelloranFixture& f) {
    const double k = ParameterSet(f, 178);
    return k == 2 ? m.pgaGains[1] : k == 3 ? m.pgaGains[2] : m.pgaGains[0];
}

} // namespace

// Follows the signal from the input through the diff amp, the PGA and the x2 stage. Each stage is
// limited to +-12 V before it feeds the next, so a saturated diff amp shows in all the later
// readings. Parameters never set count as 0.
float PreAmpBoardModel::Read(const VelloranFixture& f, uint16_t id) const {
    auto set = [&f](uint16_t p) { return ParameterSet(f, p); };
    // The dead flags start at parameter 153, so `p` must not be lower.
    auto generator = [&](uint16_t p) { return deadGenerator[p - 153] ? 0.0 : set(p); };
    auto rail = [](double v) { return std::clamp(v, -12.0, 12.0); };
    // The jumper is looked up at each read, so it can be moved while the model is installed. When
    // set, it grounds the input and removes the reference error as well.
    const double input = jumperJ3->load() ? 0.0 : DacCode(f, 0x0C, 0x740) * 12.5 / 4096 + inputReference;
    const double diff = rail(diffGain * (set(204) - input));
    const double pga = rail(-diff * PgaGain(*this, f));
    const double x2 = rail(gain2x * pga + offset2xGain * set(152));
    double v = 0;
    switch (id) {
    case 161:
        v = 0;
        break;
    case 162:
        v = reference;
        break;
    case 171:
        v = set(177) == 1.0 ? pm15 : pm15RefOff;
        break;
    case 163:
        v = x2;
        break;
    case 164:
        v = pga;
        break;
    case 165:
        v = rail(gain25 * x2);
        break;
    case 166:
        v = diff;
        break;
    case 167:
        v = set(204);
        break;
    case 168:
        // Nothing shows until the setting passes the threshold; beyond it the reading follows,
        // less the threshold.
        v = std::max(0.0, set(151) - currentBiasThreshold);
        break;
    case 172:
        v = generator(153);
        break;
    case 169:
        v = generator(154);
        break;
    case 170:
        v = generator(155);
        break;
    case 175:
        v = deadGenerator[4] ? 0.0 : set(157) + spare1Offset;
        break;
    case 173:
        // A negative generator follows its setting down only as far as the floor.
        v = std::max(generator(158), negativeFloor);
        break;
    case 174:
        v = std::max(generator(159), negativeFloor);
        break;
    case 176:
        v = std::max(generator(160), negativeFloor);
        break;
    default:
        v = set(id);
        break;
    }
    return static_cast<float>(v);
}

// Uses the same gains as Read, but applies neither the +-12 V limits nor a limit on the counts.
// The two minus signs cancel, so with positive gains more video raises the mean. With the jumper
// set only the base and the red offset remain.
double PreAmpBoardModel::FrameMean(const VelloranFixture& f) const {
    const double base = frameBase + countsPerRedOffset * ParameterSet(f, 202);
    if (jumperJ3->load()) return base;
    const double video = DacCode(f, 0x0D, 0x740) * 2.499 / 4096 + videoOffset;
    const double chain = -diffGain * PgaGain(*this, f) * -gain2x;
    return base + 16383.75 * adcGain * chain * video;
}

// Independent noise sources add as the root of the sum of squares: a floor of 3 and a chain part
// of 4 give 5.
double PreAmpBoardModel::FrameNoise(const VelloranFixture& f) const {
    if (jumperJ3->load()) return noiseFloor;
    return std::hypot(noiseFloor, chainNoise * -diffGain * PgaGain(*this, f) * -gain2x);
}

void PreAmpBoardModel::Install(VelloranFixture& fixture) const {
    PreAmpBoardModel model = *this;
    VelloranFixture* f = &fixture;
    fixture.parameter = [model, f](uint16_t id) { return model.Read(*f, id); };
}

namespace {

// The extender monitors' volts per count, by row (0x49 behind 0x76 channel 2, 0x4A behind channel 3).
constexpr double kMonitorAScale[8] = {0.0073555, 0.005513,   0.001221,   0.001528,
                                      -0.005513, 0.00061035, 0.00061035, 0.00061035};
constexpr double kMonitorBScale[8] = {0.005513,   0.001221,   0.001528,   0.00061035,
                                      0.00061035, 0.00061035, 0.00061035, 0.00061035};

// The RTD test switches of latch 0x21: bit 0 SW2 (second byte bit 1), bit 1 SW1 (bit 2).
int RtdPattern(const VelloranFixture& f) {
    const auto it = f.latches.find(0x21);
    const uint16_t latch = it == f.latches.end() ? 0xFFFF : it->second;
    // A latch never written gives pattern 3; 0xFDFF, with bit 9 low, gives 2.
    return (latch >> 9) & 3;
}

} // namespace

namespace {

// A latch never written reads all ones, which leaves its active-low switches off.
uint16_t LatchOf(const VelloranFixture& f, uint8_t address) {
    const auto it = f.latches.find(address);
    return it == f.latches.end() ? 0xFFFF : it->second;
}

// Dividing by 4096 puts code 2048 exactly mid-span, 0 V for -1.25 to 1.25, and code 4095 one step
// short of `high`.
double DacVolts(const VelloranFixture& f, uint8_t address, int route, double low, double high) {
    return low + DacCode(f, address, route) / 4096 * (high - low);
}

} // namespace

// Builds the integrator, converter input and conditioning chains afresh from the fixture's state,
// then picks the one asked for. `ground` is added to the measured values last, so the limits apply
// to the signal itself; parameters outside the list come back as they were set, without it.
float TwentyKHzBoardModel::Read(const VelloranFixture& f, uint16_t id) const {
    const double t = DacVolts(f, 0x0E, 0x740, 0, 10);
    const double in = integratorGain * t + integratorOffset;
    // The table loaded last decides the integrator's sign; with none loaded it is negative.
    const bool positive = !f.tables.empty() && !f.tables.back().second.empty() &&
                          f.tables.back().second[0] == kPositiveIntegratorTables;
    const double out = (positive ? 1 : -1) * outputGain * in;
    const double coarse = std::max(0.0, coarseGain * ParameterSet(f, 108) + coarseOffset);
    const uint16_t latch26 = LatchOf(f, 0x26);
    const bool dcGain = (latch26 & 0x0100) == 0;
    const double video = DacVolts(f, 0x0F, 0x740, 0, 5);
    const double above = std::max(0.0, video - videoThreshold);
    const double span = 5.0 - videoThreshold;
    // The bow is half a sine wave: nothing at the threshold and at 5 V, and the full `videoBow`
    // halfway between. The threshold must stay below 5 V for the span to divide by.
    const double videoIn = videoGain * above + videoBow * std::sin(3.14159265358979 * above / span);
    const double adcIn =
        (dcGain ? -out / 2 : 0.0) + videoIn - coarse - (ParameterSet(f, 109) - fineCentre) * fineGain;
    // Presence is tested because a pot set to 0 differs from one never set, which rests at its
    // centre of 64. Setting 127 adds 63/127 of the span.
    const auto pot = f.parametersSet.count(113) && !pot1Stuck ? ParameterSet(f, 113) : 64.0;
    // Bit 3 of latch 0x26 high selects the test voltage, also the case before the latch is
    // written; low selects the negated DAC.
    const double source =
        (latch26 & 0x08) ? testVoltageGain * ParameterSet(f, 111) : -DacVolts(f, 0x0F, 0x741, -1.25, 1.25);
    const double cond = source + (pot - 64) * pot1Span / 127 + auxOffset;
    const double selector = ParameterSet(f, 112);
    const int gain = selector >= 1 && selector <= 3 ? static_cast<int>(selector) : 0;
    const double amp = std::clamp(pgaGains[gain] * cond, -pgaLimit, pgaLimit);
    switch (id) {
    case 100:
        return static_cast<float>(in + ground);
    case 101:
        return static_cast<float>(out + ground);
    case 102:
        return static_cast<float>(coarse + ground);
    case 103:
        return static_cast<float>(std::clamp(adcIn, -2.7, 2.7) + ground);
    case 104:
        return static_cast<float>(ground);
    case 105:
        return static_cast<float>(amp + ground);
    case 106:
        return static_cast<float>(reference + ground);
    case 107:
        return static_cast<float>(cond + ground);
    case 116:
        return 1.0f; // the board takes state tables
    default:
        return static_cast<float>(ParameterSet(f, id));
    }
}

// Takes the ground back off because Read adds it. An input of 0 V lands at mid-scale, 32767.5; the
// result is neither rounded nor limited to 16 bits.
double TwentyKHzBoardModel::FrameMean(const VelloranFixture& f) const {
    // The converter spans +/- its reference.
    const double adcIn = Read(f, 103) - ground;
    return (adcIn + reference) / (2 * reference) * 65535;
}

// Answers for the fan drive behind 0x74 channel 1 and for the two extender monitors; whatever else
// is asked returns -1.
double TwentyKHzBoardModel::Counts(const VelloranFixture& f, uint8_t address, int channel,
                                   const MuxState& route) const {
    if (channel < 0 || channel > 7) return -1;
    double counts = -1;
    if (address == 0x48 && route.m74 == 1 && (channel == 6 || channel == 7)) {
        const bool control = ParameterSet(f, 117) == 1.0, dcdc = ParameterSet(f, 118) == 1.0;
        const auto it = f.dacs.find({0x0C, 0x743});
        // Only the upper eight bits of the 12-bit code count: 0x800 becomes 128 and takes 128/255
        // of the span off the fan voltage. A higher code therefore means a lower drive, and an
        // unwritten DAC the maximum.
        const double dac = it == f.dacs.end() ? 0.0 : (it->second >> 4) & 0xFF;
        // The DAC matters only with parameters 117 and 118 both at 1; 117 without 118 is the same
        // as off.
        const double plus = control && dcdc ? fanMax - fanSpan * dac / 255 : dcdc ? fanDcdcOnly : fanOff;
        const double minus = control && dcdc ? fanMinus : dcdc ? fanMinusDcdcOnly : fanMinusOff;
        counts = channel == 6 ? plus / 0.003062 : minus / 0.00061035;
    } else if (route.m74 != 1 && route.m70 < 0 && address == 0x49 && route.m76 == 2) {
        counts = monitorA[channel] / kMonitorAScale[channel];
    } else if (route.m74 != 1 && route.m70 < 0 && address == 0x4A && route.m76 == 3) {
        // Monitor B's channel 3 follows the RTD test switches instead of a fixed voltage.
        const double v = channel == 3 ? hotSide[RtdPattern(f)] : monitorB[channel];
        counts = v / kMonitorBScale[channel];
    }
    // Has to leave before the noise and the clamp, which would turn -1 into a valid 0 and hide
    // from the caller that the channel is not this board's.
    if (counts < 0) return counts;
    if (noise && noiseCounts > 0)
        counts += std::uniform_real_distribution<double>(-1, 1)(*noise) * noiseCounts;
    return std::clamp(std::round(counts), 0.0, 4095.0);
}

// Sets the parameter callback and wraps the request callback. The converter callback is untouched,
// so Counts has to be hooked in separately, for instance as the `other` of SupplyModel::Install.
void TwentyKHzBoardModel::Install(VelloranFixture& fixture) const {
    TwentyKHzBoardModel model = *this;
    VelloranFixture* f = &fixture;
    fixture.parameter = [model, f](uint16_t id) { return model.Read(*f, id); };
    // HS_TEMP_FAULT: bit 0 of FPGA register 0x8026, read from the board's memory.
    auto inner = fixture.other;
    fixture.other = [model, f, inner](const io::usb::VendorRequestBlock& r, std::vector<uint8_t>& d) {
        if (r.request == 0xA3 && r.direction == 1 && r.value == 0x8026 && !d.empty()) {
            // The reply is cut to one byte whatever length was asked for, and is 1 only while the
            // RTD switches stand at the fault pattern.
            d.assign(1, RtdPattern(*f) == model.faultPattern ? 1 : 0);
            return 1;
        }
        return inner ? inner(r, d) : -1;
    };
}

} // namespace qor::sim::vfixture
