#include "usbcam_sim.h"

#include <algorithm>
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

} // namespace qor::sim::usbcam
