/*
 * Answers the fixture's converter reads, expander transfers and parameter reads as if one small
 * board sat on it. The constructor hangs three callbacks on the fixture, and they choose their
 * answer by which board description is present and by the multiplexer route in force. Expander
 * writes are kept in two words from which later readings are worked out, so a supply or load has
 * to be switched before it is measured. Voltages are divided by the channel's volts per count and
 * limited to 12 bits.
 */
#include "compact_fixture_boards.h"

#include <algorithm>
#include <cmath>

namespace qor::sim::vfixture {

namespace {
// The translator's read-backs: DAC, its key in the fixture's DAC map, full scale, volts per count.
struct TranslatorDac {
    uint8_t dac;
    int route;
    double fullScale, voltsPerCount;
};
// Indexed by converter channel. Channels 0 and 2 share one DAC, so a single write moves both
// readings.
constexpr TranslatorDac kTranslatorDacs[3] = {
    {0x0C, 0x701, 5.0, 0.001221}, {0x0D, 0x700, 0.625, 0.000153}, {0x0C, 0x701, 12.542, 0.003062}};
constexpr double kRegulatorVolts = 0.00061;
// The fixture monitors' scales (converter 0x48 on the main route).
constexpr double kMonitorScale[8] = {0.001528, 0.005513,   -0.005513,  0.00061035,
                                     0.007355, 0.00076294, 0.00061035, 0.00061035};
constexpr uint16_t kBoardIdLine = 0x4000; // latch 0x21: bit 14 low while a board is seated
constexpr uint8_t kSupplyIdMask = 0x9F;   // the supply board's expander: second byte bits 5 and 6 low
} // namespace

// Losses grow with the square of the summed shares, so loads switched together draw more than
// their separate increases add up to. Mask 0x06 with the default figures gives s = 0.221 + 0.176 =
// 0.397 and 0.21 + 0.397 + 0.175 x 0.1576 = 0.635 A.
double SupplyBoardDescription::InputCurrent(uint8_t mask) const {
    double s = 0;
    for (int i = 0; i < 3; ++i)
        if (mask & (2 << i)) s += maxLoadCurrent[i];
    return idleCurrent + s + lossFactor * s * s;
}

// Seed 0 turns the noise off. The callbacks hold `this`, so the bench must stay where it was
// built; they test the board pointers at each call because the delegating constructors fill them
// in afterwards.
CompactFixtureBench::CompactFixtureBench(UsbBus& bus, uint32_t seed)
    : noise_(seed ? seed : 1), noisy_(seed != 0) {
    fixture_ = std::make_unique<VelloranFixture>(bus, 0, 7, u"USB Compact Fixture");
    fixture_->latches[0x22] = 0xFF00; // fixture 1 on its jumpers
    fixture_->adc = [this](uint8_t address, int channel, const MuxState& route) {
        return Adc(address, channel, route);
    };
    fixture_->other = [this](const io::usb::VendorRequestBlock& r, std::vector<uint8_t>& data) {
        return Request(r, data);
    };
    fixture_->parameter = [this](uint16_t id) {
        if (id == 104 && translator_ && !(extender20_ & 1))
            return static_cast<float>(translator_->identityLevel);
        const auto s = fixture_->parametersSet.find(id);
        return s == fixture_->parametersSet.end() ? 0.0f : s->second;
    };
}

CompactFixtureBench::CompactFixtureBench(UsbBus& bus, const TranslatorBoardDescription& board, uint32_t seed)
    : CompactFixtureBench(bus, seed) {
    translator_ = std::make_unique<TranslatorBoardDescription>(board);
}

CompactFixtureBench::CompactFixtureBench(UsbBus& bus, const SupplyBoardDescription& board, uint32_t seed)
    : CompactFixtureBench(bus, seed) {
    supply_ = std::make_unique<SupplyBoardDescription>(board);
}

double CompactFixtureBench::Noise(double counts, double spread) {
    if (noisy_ && spread > 0) counts += std::uniform_real_distribution<double>(-1, 1)(noise_) * spread;
    return std::clamp(counts, 0.0, 4095.0);
}

// Returns 1 for a transfer done, 0 for a wrong length and -1 for a request this model does not
// answer. Words travel low byte first.
int CompactFixtureBench::Request(const io::usb::VendorRequestBlock& r, std::vector<uint8_t>& data) {
    if (r.request != 0xB2 || (r.index != 0xC8 && r.index != 0xC9)) return -1;
    const bool write = r.index == 0xC9;
    const auto address = static_cast<uint8_t>(r.value);
    const MuxState& m = fixture_->mux;
    if (address == 0x21 && m.m74 == 1 && !write && data.size() >= 2) {
        const auto latch = static_cast<uint16_t>(fixture_->latches[0x21] & ~kBoardIdLine);
        data[0] = static_cast<uint8_t>(latch);
        data[1] = static_cast<uint8_t>(latch >> 8);
        return 1;
    }
    if (address != 0x20) return -1;
    const bool extender = m.m70 == 1;
    const bool main = m.m70 < 0 && m.m74 < 0;
    if (!extender && !(main && supply_)) return -1;
    uint16_t& latch = extender ? extender20_ : main20_;
    if (write) {
        if (data.size() != 2) return 0;
        latch = static_cast<uint16_t>(data[0] | data[1] << 8);
        return 1;
    }
    if (data.size() < 2) return 0;
    auto second = static_cast<uint8_t>(latch >> 8);
    // Bits 6 and 7 read high only if they were written high and their driving bit is high too: a
    // second byte written as 0xEF (bit 4 low) reads back as 0xAF.
    if (extender && translator_ && translator_->loopback)
        second = static_cast<uint8_t>((second & 0x3F) | (second & 0xC0 & (second & 0x30) << 2));
    if (main) second &= kSupplyIdMask;
    data[0] = static_cast<uint8_t>(latch);
    data[1] = second;
    return 1;
}

double CompactFixtureBench::TranslatorCounts(int channel) {
    const TranslatorBoardDescription& t = *translator_;
    if (channel >= 0 && channel <= 2) {
        const TranslatorDac& d = kTranslatorDacs[channel];
        const auto it = fixture_->dacs.find({d.dac, d.route});
        const double code = it == fixture_->dacs.end() ? 0 : it->second;
        // A DAC never written counts as code 0 and shows its offset alone. Channel 0 at code 4095
        // gives 5 x 0.998 + 0.002 = 4.992 V, about 4088 counts.
        const double volts = code / 4095 * d.fullScale * t.dacGain[channel] + t.dacOffset[channel];
        return Noise(volts / d.voltsPerCount, t.noiseCounts);
    }
    if (channel == 6) return Noise(t.regulator * t.regulatorDivider / kRegulatorVolts, t.noiseCounts);
    return 0;
}

double CompactFixtureBench::SupplyCounts(int channel) {
    const SupplyBoardDescription& s = *supply_;
    const auto first = static_cast<uint8_t>(main20_);
    const bool on = !(first & 0x01);
    double volts = 0;
    if (channel == 7) {
        volts = s.analogPower;
    } else if (!on && channel == 4) {
        volts = s.p24WhenOff;
    } else if (on) {
        // The loads are active low, so the inverted byte gives InputCurrent its mask. With no
        // maximum load on, 0.21 A lifts the ground to 0.01 + 0.0625 x 0.21 = 0.023 V.
        const auto mask = static_cast<uint8_t>(~first & 0x0E);
        const double amps = s.InputCurrent(mask);
        // The outputs are read against the fixture's ground: the load ground's rise is on them.
        const double ground = s.groundBase + s.groundResistance * amps;
        switch (channel) {
        case 0:
            volts = s.plus5 - (mask & 0x02 ? s.plus5Droop : 0) + ground;
            break;
        case 1:
            volts = s.plus13 - (mask & 0x04 ? s.plus13Droop : 0) + ground;
            break;
        case 2:
            // The droop is added here because the rail is negative and sags towards 0; the
            // channel's negative scale then makes the counts positive.
            volts = s.minus13 + (mask & 0x08 ? s.minus13Droop : 0) + ground;
            break;
        case 3:
            volts = ground;
            break;
        case 4:
            volts = s.source - s.sourceResistance * amps;
            break;
        case 5:
            volts = amps;
            break;
        default:
            return 0;
        }
    }
    // With the supply off no switch has filtered the channel, so this keeps the scale table's
    // index in range.
    if (channel < 0 || channel > 7) return 0;
    return Noise(volts / kMonitorScale[channel], s.noiseCounts);
}

double CompactFixtureBench::Adc(uint8_t address, int channel, const MuxState& route) {
    if (translator_ && address == 0x4A && route.m70 == 1) return TranslatorCounts(channel);
    if (supply_ && address == 0x48 && route.m70 < 0 && route.m74 < 0) return SupplyCounts(channel);
    return 0;
}

} // namespace qor::sim::vfixture
