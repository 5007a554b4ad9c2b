#include "velloran_boards.h"

#include <algorithm>
#include <cmath>

namespace qor::sim::vfixture {

double CountsOf(double value, double scale) {
    return std::clamp(std::round(value / scale), 0.0, 4095.0);
}

namespace {

bool On(uint16_t expander, int bit) {
    return (expander & (1u << bit)) == 0;
}

} // namespace

double SupplyModel::Counts(uint8_t address, int channel, uint16_t x) const {
    if (channel < 0 || channel > 7) return -1;
    if (address == 0x49) {
        // Voltage rows by the lines that feed them.
        static constexpr int kLine[8] = {1, 3, 4, 5, 0, 2, -1, -1};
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
            a = amps[channel];
            break;
        }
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
            if (c >= 0) return c;
        }
        return other ? other(address, channel, route) : 0.0;
    };
}

} // namespace qor::sim::vfixture
