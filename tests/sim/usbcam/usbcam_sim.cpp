#include "usbcam_sim.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace qor::sim::usbcam {

Fx2Board::Fx2Board(UsbBus& bus, int n, uint16_t productId) {
    board = bus.AddBoard(
        n, productId, u"",
        [this](const io::usb::VendorRequestBlock& r, std::vector<uint8_t>& d) { return Vendor(r, d); });
    board->product = u"EZ-USB FX2";
    board->anchorDownload = [this](uint16_t a, const uint8_t* d, size_t s) { return Anchor(a, d, s); };
}

bool Fx2Board::Vendor(const io::usb::VendorRequestBlock& r, std::vector<uint8_t>& data) {
    std::lock_guard<std::mutex> lock(mutex_);
    switch (r.request) {
    case 0xA0: // internal RAM and the CPU control register
        if (r.value == 0xE600) {
            if (r.direction != 0 || data.size() != 1) return false;
            const bool wasReset = reset_;
            reset_ = (data[0] & 1) != 0;
            if (wasReset && !reset_) ran_ = true;
            return true;
        }
        return false;
    case 0xA3: // external RAM, served by a running image
        if (!ran_ || reset_ || r.value + data.size() > memory_.size()) return false;
        if (r.direction == 0)
            std::copy(data.begin(), data.end(), memory_.begin() + r.value);
        else
            std::copy_n(memory_.begin() + r.value, data.size(), data.begin());
        return true;
    case 0xA2: // boot EEPROM
        if (!ran_ || r.value + data.size() > eeprom_.size()) return false;
        if (r.direction == 0)
            std::copy(data.begin(), data.end(), eeprom_.begin() + r.value);
        else
            std::copy_n(eeprom_.begin() + r.value, data.size(), data.begin());
        return true;
    case 0xBD: // restart request of a running image
        if (r.direction != 1) return false;
        if (data.size() >= 2) data[0] = data[1] = 0;
        return true;
    default:
        return false;
    }
}

bool Fx2Board::Anchor(uint16_t address, const uint8_t* data, size_t size) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (address + size > 0x2000 || (!data && size)) return false;
    if (!reset_) ++whileRunning_;
    if (size) std::memcpy(memory_.data() + address, data, size);
    return true;
}

bool Fx2Board::InReset() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return reset_;
}

std::vector<uint8_t> Fx2Board::Memory(uint32_t address, size_t length) const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (address >= memory_.size()) return {};
    length = std::min(length, memory_.size() - address);
    return {memory_.begin() + address, memory_.begin() + address + length};
}

std::vector<uint8_t> Fx2Board::Eeprom(uint32_t address, size_t length) const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (address >= eeprom_.size()) return {};
    length = std::min(length, eeprom_.size() - address);
    return {eeprom_.begin() + address, eeprom_.begin() + address + length};
}

int Fx2Board::DownloadsWhileRunning() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return whileRunning_;
}

OemCamera::OemCamera(UsbBus& bus, int n, uint16_t productId, bool tc241) : tc241_(tc241) {
    board = bus.AddBoard(
        n, productId, u"",
        [this](const io::usb::VendorRequestBlock& r, std::vector<uint8_t>& d) { return Vendor(r, d); });
    board->product = u"OEM CCD";
    board->bulkRead = [this](uint32_t pipe, size_t max, std::vector<uint8_t>& d) {
        return Bulk(pipe, max, d);
    };
}

bool OemCamera::Vendor(const io::usb::VendorRequestBlock& r, std::vector<uint8_t>& data) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto word = [&](uint16_t v) {
        if (data.size() >= 2) {
            data[0] = static_cast<uint8_t>(v);
            data[1] = static_cast<uint8_t>(v >> 8);
        }
    };
    switch (r.request) {
    case 0xB5: {
        char t[16];
        std::snprintf(t, sizeof t, "%04X=%02X", r.index, r.value & 0xFF);
        writes_.push_back(t);
        if (r.index == 0x4017) {
            ++frame_;
            position_ = 0;
        }
        return true;
    }
    case 0xB6:
        if (data.empty()) return false;
        data[0] = r.value == 0x7F9B ? (tc241_ ? 0x04 : 0x00) : 0;
        return true;
    case 0xB3:
        if (r.index == 1) i2c_.push_back(data);
        return true;
    case 0xB0:
        switch (r.index) {
        case 21:
            exposureMs = r.value;
            return true;
        case 22:
            word(exposureMs);
            return true;
        case 37:
            gain = r.value;
            return true;
        case 38:
            word(gain);
            return true;
        case 29:
            word(static_cast<uint16_t>(temperature));
            return true;
        case 25:
            return true;
        case 26:
            word(static_cast<uint16_t>(temperature));
            return true;
        case 9:
            return true;
        default:
            return false;
        }
    default:
        return false;
    }
}

bool OemCamera::Bulk(uint32_t, size_t max, std::vector<uint8_t>& data) {
    std::lock_guard<std::mutex> lock(mutex_);
    data.resize(max);
    for (size_t i = 0; i < max; i += 2) {
        const size_t w = (position_ + i) / 2;
        const uint16_t v = w < frameWords ? RawWord(frame_, w) : 0;
        data[i] = static_cast<uint8_t>(v);
        if (i + 1 < max) data[i + 1] = static_cast<uint8_t>(v >> 8);
    }
    position_ += max;
    return true;
}

int OemCamera::Frames() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return frame_;
}

std::vector<std::string> OemCamera::RegisterWrites() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return writes_;
}

std::vector<std::vector<uint8_t>> OemCamera::I2cBlocks() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return i2c_;
}

} // namespace qor::sim::usbcam
