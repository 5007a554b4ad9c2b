/*
 * Watches the settings sent to the line-scan board and computes its image lines from them. Vendor
 * requests go to the earlier handler first, then the red offset and DAC counts are noted; a read
 * of pipe 4 combines these with the fixture's DACs in Level and writes one line around the result.
 * The fixture calls `analog` with its own mutex held, and that takes `mutex_`, so Level must
 * release the fixture's mutex before it asks for the board's values, or the two could deadlock.
 */
#include "signal_chain.h"

#include <algorithm>
#include <cmath>

namespace qor::sim::lscan {

SignalChain::SignalChain(LScanFixtureBoard& fixture, usbboards::LineScanBoard& board, LineScanWiring* wiring)
    : fixture_(fixture), board_(board), wiring_(wiring) {
    auto vendor = board_.board->vendorRequest;
    board_.board->vendorRequest = [this, vendor](const io::usb::VendorRequestBlock& r,
                                                 std::vector<uint8_t>& d) {
        const bool ok = vendor(r, d);
        std::lock_guard<std::mutex> lock(mutex_);
        // Bit 8 is the sign and the low byte the magnitude: 0x105 is -5, not a two's complement
        // value.
        if (r.request == 0xB2 && r.index == 16)
            red_ = (r.value & 0x100) ? -(r.value & 0xFF) : (r.value & 0xFF);
        if (r.request == 0xB2 && r.index == 201 && d.size() == 2 && (r.value == 12 || r.value == 14))
            (r.value == 12 ? dac12_ : dac14_) = (d[0] & 0x0F) << 8 | d[1];
        return ok;
    };
    auto bulk = board_.board->bulkRead;
    board_.board->bulkRead = [this, bulk](uint32_t pipe, size_t max, std::vector<uint8_t>& d) {
        if (pipe != 4) return bulk(pipe, max, d);
        if (wiring_) {
            bool pattern;
            {
                std::lock_guard<std::mutex> lock(wiring_->mutex);
                pattern = wiring_->pattern;
            }
            if (pattern) return bulk(pipe, max, d); // the wiring's own read takes its lock again
        }
        const double mean = Level();
        d.clear();
        for (size_t p = 0; p < board_.pixels && d.size() + 2 <= max; ++p) {
            // Each sample is limited by itself, so close to an end the average shifts: a mean of 4
            // with spread 10 gives 0 and 14.
            const double v = std::clamp(std::round(mean + (p % 2 ? spread : -spread)), 0.0, 65535.0);
            const auto s = static_cast<uint16_t>(v);
            d.push_back(static_cast<uint8_t>(s >> 8));
            d.push_back(static_cast<uint8_t>(s));
        }
        std::lock_guard<std::mutex> lock(mutex_);
        ++lines_;
        return true;
    };
    // `analog` holds a single model, so this assignment replaces one set earlier.
    fixture_.analog = [this](uint16_t adc, int input, uint16_t* count) {
        if (adc != 0x48 || (input != 4 && input != 7)) return false;
        const int dac = input == 4 ? 12 : 14;
        const int c = DacCount(dac);
        const double counts = boardReadback ? boardReadback(dac, c) : c * (3.3 / 4096) / (5.0 / 4096);
        *count = static_cast<uint16_t>(std::clamp(std::round(counts), 0.0, 4095.0));
        return true;
    };
}

int SignalChain::RedOffset() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return red_;
}

int SignalChain::DacCount(int dac) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return dac == 12 ? dac12_ : dac14_;
}

int SignalChain::Lines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
}

double SignalChain::Level() const {
    // The fixture's DACs are read under its lock (the fixture answers on the same worker).
    double ro1, ro2;
    {
        std::lock_guard<std::mutex> lock(fixture_.mutex);
        ro1 = fixture_.dacs.count(0x0C) ? fixture_.dacs.at(0x0C) * (3.3 / 4096) : 0.0;
        ro2 = fixture_.dacs.count(0x0D) ? fixture_.dacs.at(0x0D) * (3.3 / 4096) : 0.0;
    }
    const double board = DacCount(12) * (3.3 / 4096);
    const int red = RedOffset();
    if (level) return level(ro1, ro2, board, red);
    // With 0.102 V between the DACs and a red offset of 10, the defaults give 900 + 50 + 6553.5 =
    // 7503.5.
    return base + redStep * red + countsPerVolt * gain * std::max(0.0, ro2 - ro1 - deadZone);
}

} // namespace qor::sim::lscan
