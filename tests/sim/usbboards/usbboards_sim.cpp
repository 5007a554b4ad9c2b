#include "usbboards_sim.h"

#include <algorithm>
#include <cstring>

namespace qor::sim::usbboards {

LineScanBoard::LineScanBoard(UsbBus& bus, int n, std::u16string product) {
    board = bus.AddBoard(n, 5, u"", [this](const io::usb::VendorRequestBlock& r, std::vector<uint8_t>& d) {
        return Vendor(r, d);
    });
    board->product = std::move(product);
    board->pipeEndpoints = {0x01, 0x81, 0x82, 0x02, 0x86};
    board->bulkRead = [this](uint32_t pipe, size_t max, std::vector<uint8_t>& d) {
        return Bulk(pipe, max, d);
    };
    // The image downloaded decides the product the board answers as once its 8051 runs: the
    // line-scan firmware carries the marker 0x05 at 0x1FF0, any other image is the loader's.
    board->anchorDownload = [this](uint16_t address, const uint8_t* d, size_t size) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (address + size > 0x2000) return false;
        if (address <= 0x1FF0 && address + size > 0x1FF0 && d) marker_ = d[0x1FF0 - address];
        return true;
    };
}

int LineScanBoard::Lines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
}

uint8_t LineScanBoard::Gain() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return gain_;
}

std::vector<uint8_t> LineScanBoard::Ram(uint32_t address, size_t length) const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (address >= ram_.size()) return {};
    length = std::min(length, ram_.size() - address);
    return {ram_.begin() + address, ram_.begin() + address + length};
}

std::vector<uint8_t> LineScanBoard::Eeprom(uint32_t address, size_t length) const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (address >= eeprom_.size()) return {};
    length = std::min(length, eeprom_.size() - address);
    return {eeprom_.begin() + address, eeprom_.begin() + address + length};
}

bool LineScanBoard::Vendor(const io::usb::VendorRequestBlock& r, std::vector<uint8_t>& data) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto be16 = [&](size_t at, uint16_t v) {
        if (data.size() >= at + 2) {
            data[at] = static_cast<uint8_t>(v >> 8);
            data[at + 1] = static_cast<uint8_t>(v);
        }
    };
    switch (r.request) {
    case 0xA0:
        if (r.value == 0xE600 && data.size() == 1) {
            const bool wasReset = reset_;
            reset_ = (data[0] & 1) != 0;
            if (reset_) marker_ = 0;
            if (wasReset && !reset_) board->productId = marker_ == 0x05 ? 5 : 0x8613;
        }
        return true;
    case 0xA3: // external RAM
        if (r.value + data.size() > ram_.size()) return false;
        if (r.direction == 0) {
            std::copy(data.begin(), data.end(), ram_.begin() + r.value);
        } else {
            std::copy_n(ram_.begin() + r.value, data.size(), data.begin());
            for (uint32_t bad : badRam)
                if (bad >= r.value && bad < r.value + data.size()) data[bad - r.value] ^= 1;
        }
        return true;
    case 0xA2: // EEPROM
        if (r.value + data.size() > eeprom_.size()) return false;
        if (r.direction == 0)
            std::copy(data.begin(), data.end(), eeprom_.begin() + r.value);
        else
            std::copy_n(eeprom_.begin() + r.value, data.size(), data.begin());
        return true;
    case 0xBD:
        return true;
    case 0xB0:
        switch (r.index) {
        case 1: // device information block
            std::fill(data.begin(), data.end(), 0);
            be16(3, pixels);
            be16(7, integrationTime);
            for (int i = 0; i < 5; ++i)
                if (data.size() >= 9 + 13 * (i + 1u))
                    std::memcpy(data.data() + 9 + 13 * i, fit[i].data(), std::min<size_t>(fit[i].size(), 13));
            return true;
        case 2:
            if (!data.empty()) data[0] = busy_ > 0 ? 1 : 0;
            if (busy_ > 0) --busy_;
            return true;
        case 82:
        case 84:
            ++lines_;
            busy_ = busyPolls;
            startIndexes.push_back(r.index);
            startTimes.push_back(r.value);
            return true;
        case 70:
        case 75:
        case 86:
        case 88:
            return true;
        default:
            return false;
        }
    case 0xB1:
        be16(0, static_cast<uint16_t>(reportedBytes >= 0 ? reportedBytes : 2 * pixels));
        return true;
    case 0xB2:
        switch (r.index) {
        case 25:
            be16(0, accumulations);
            return true;
        case 32:
            if (data.size() >= 2) {
                data[0] = static_cast<uint8_t>(spacing);
                data[1] = static_cast<uint8_t>(spacing >> 8);
            }
            return true;
        case 100:
            gain_ = static_cast<uint8_t>(r.value);
            return true;
        case 101:
            if (!data.empty()) data[0] = gain_;
            return true;
        case 120:
            return true;
        case 121:
            serialOut.append(data.begin(), data.end());
            return true;
        case 122: {
            const size_t n = std::min(data.size(), serialIn.size());
            std::copy_n(serialIn.begin(), n, data.begin());
            serialIn.erase(0, n);
            data.resize(n);
            return true;
        }
        case 201: // I2C write
            i2cWrites.emplace_back(r.value, data);
            return true;
        case 202: // FPGA register read
            if (r.value != 0x803D || data.empty()) return false;
            data[0] = fpgaRegister;
            return true;
        case 203:
            if (r.value != 0x803D || data.empty()) return false;
            if (!fpgaStuck) fpgaRegister = data[0];
            return true;
        default: // table-file sub-commands and parameters: taken
            return true;
        }
    default:
        return false;
    }
}

bool LineScanBoard::Bulk(uint32_t pipe, size_t max, std::vector<uint8_t>& data) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (pipe != 4) return false;
    data.clear();
    for (size_t p = 0; p < pixels && data.size() + 2 <= max; ++p) {
        const uint16_t v = Sample(lines_, p);
        data.push_back(static_cast<uint8_t>(v >> 8));
        data.push_back(static_cast<uint8_t>(v));
    }
    return true;
}

} // namespace qor::sim::usbboards
