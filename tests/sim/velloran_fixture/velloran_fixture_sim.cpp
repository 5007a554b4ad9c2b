/*
 * Answers the vendor requests of a simulated USB board out of state held in memory. The
 * constructor hooks Vendor and Anchor into the board; both take `mutex`, and Vendor hands the I2C
 * forms of request 0xB2 to I2C, which runs under the lock already held. I2C transfers depend on
 * earlier ones: a multiplexer write sets the route under which later DAC writes are filed, and a
 * converter read uses the command byte written before it. Downloads, 0xA3 transfers and the CPU
 * reset share two flags that decide which product the board becomes when the 8051 is released.
 */
#include "velloran_fixture_sim.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace qor::sim::vfixture {

// The callbacks capture `this`, so the fixture must stay alive and at the same address while the
// board can still call them.
VelloranFixture::VelloranFixture(UsbBus& bus, int n, uint16_t productId, std::u16string product) {
    board = bus.AddBoard(
        n, productId, u"",
        [this](const io::usb::VendorRequestBlock& r, std::vector<uint8_t>& d) { return Vendor(r, d); });
    board->product = std::move(product);
    board->anchorDownload = [this](uint16_t a, const uint8_t* d, size_t n) { return Anchor(a, d, n); };
    ram[0xE60A] = 4; // the chip revision
}

namespace {
std::string Hex4(unsigned v) {
    char b[8];
    std::snprintf(b, sizeof b, "%04X", v & 0xFFFF);
    return b;
}
} // namespace

// The sum is formed in size_t and cannot wrap at 16 bits: two bytes at 0xFFFF are refused, not
// written at 0. The flag set here makes the next release take a product from `reenumeration`.
bool VelloranFixture::Anchor(uint16_t address, const uint8_t* data, size_t size) {
    std::lock_guard<std::mutex> lock(mutex);
    if (address + size > ram.size()) return false;
    std::copy_n(data, size, ram.begin() + address);
    anchored_ = true;
    memoryLog.push_back("anchor " + Hex4(address) + "+" + std::to_string(size));
    return true;
}

// Needs `mutex` held by the caller. `data` is the payload of a write and the buffer of a read;
// false stands for a stalled transfer.
bool VelloranFixture::I2C(bool write, uint8_t address, std::vector<uint8_t>& data) {
    if (beforeI2C) beforeI2C(address);
    if (silent.count(address)) return false;
    int* m = address == 0x71   ? &mux.m71
             : address == 0x70 ? &mux.m70
             : address == 0x74 ? &mux.m74
             : address == 0x76 ? &mux.m76
                               : nullptr;
    // Logged before the length checks, so a write refused below is still on record, while one to a
    // silent address is not. A multiplexer's own write carries the route from before it takes
    // effect.
    if (write) writes.push_back({address, data, mux});
    if (m) {
        // Bit 2 enables and the low two bits choose: 0x05 opens channel 1, 0x01 closes the
        // multiplexer (-1).
        if (!write || data.size() != 1) return false;
        *m = data[0] & 0x04 ? data[0] & 0x03 : -1;
        return true;
    }
    if (address >= 0x48 && address <= 0x4B) { // ADS7828
        if (write) {
            if (data.size() != 1) return false;
            // One command byte serves the four converter addresses: a read uses the last one
            // written to any of them.
            adcCommand_ = data[0];
            adcCommands.push_back(data[0]);
            return true;
        }
        // The top select bit is the channel's lowest bit: command 0x90 gives code 1 and channel 2,
        // 0xD0 gives code 5 and channel 3.
        const int code = (adcCommand_ >> 4) & 7;
        const int channel = ((code & 4) ? 1 : 0) | ((code & 3) << 1);
        double counts = 0;
        if (!adcSequence.empty()) {
            counts = adcSequence.front();
            adcSequence.erase(adcSequence.begin());
        } else if (adc) {
            counts = adc(address, channel, mux);
        }
        // Clamping keeps the value in 12 bits, so its upper byte leaves the high nibble free for
        // `adcTopBits`. A model's -1 reads as 0 counts.
        const auto c = static_cast<uint16_t>(std::clamp(std::lround(counts), 0L, 4095L));
        if (data.size() >= 2) {
            data[0] = static_cast<uint8_t>((c >> 8) | adcTopBits);
            data[1] = static_cast<uint8_t>(c & 0xFF);
        }
        return true;
    }
    if (latches.count(address)) {
        if (write) {
            if (data.size() != 2) return false;
            // Latches take the low byte first (0x34, 0x12 is 0x1234), the DACs below the high byte
            // first.
            latches[address] = static_cast<uint16_t>(data[0] | data[1] << 8);
        } else if (data.size() >= 2) {
            data[0] = static_cast<uint8_t>(latches[address] & 0xFF);
            data[1] = static_cast<uint8_t>(latches[address] >> 8);
        }
        return true;
    }
    if (address <= 0x0F) { // DACs
        if (!write || data.size() != 2) return false;
        // An open 0x70 channel takes precedence over 0x74. Channel 1 gives key 0x701 or 0x741;
        // with neither multiplexer open the key is 0x73F.
        const int route = mux.m70 >= 0 ? 0x700 + mux.m70 : 0x740 + mux.m74;
        dacs[{address, route}] = static_cast<uint16_t>(data[0] << 8 | data[1]);
        return true;
    }
    return false;
}

bool VelloranFixture::Vendor(const io::usb::VendorRequestBlock& r, std::vector<uint8_t>& data) {
    std::lock_guard<std::mutex> lock(mutex);
    if (other) {
        const int handled = other(r, data);
        if (handled >= 0) return handled != 0;
    }
    switch (r.request) {
    case 0xB2:
        if (r.index == 0xC8 || r.index == 0xC9)
            return I2C(r.index == 0xC9, static_cast<uint8_t>(r.value), data);
        if (r.value == 0xCA || r.value == 0xCB) { // FPGA register at the index
            if (data.empty()) return false;
            if (r.value == 0xCB) {
                if (!fpgaStuck) fpga[r.index] = data[0];
            } else {
                // The count test keeps a read from creating an entry; a register not yet written
                // reads 0x3C.
                data[0] = fpga.count(r.index) ? fpga[r.index] : 0x3C;
                data.resize(1);
            }
            return true;
        }
        return false;
    case 0xB4:
        if (r.index == 4 && r.direction == 0 && data.size() == 4) {
            float v;
            std::memcpy(&v, data.data(), 4);
            parametersSet[r.value] = v;
            parameterLog.emplace_back(r.value, v);
            return true;
        }
        if (r.index == 3 && r.direction == 1) {
            float v = 0;
            if (parameter) {
                v = parameter(r.value);
            } else if (parametersSet.count(r.value)) {
                v = parametersSet[r.value];
            }
            std::fill(data.begin(), data.end(), 0);
            if (data.size() >= 4) std::memcpy(data.data(), &v, 4);
            // The reply can only shrink here: 8 bytes asked with `parameterReplyBytes` at 2 return
            // 2.
            data.resize(std::min(data.size(), parameterReplyBytes));
            return true;
        }
        return false;
    case 0xA0:
        if (r.value != 0xE600 || r.direction != 0 || data.size() != 1) return false;
        memoryLog.push_back(std::string("reset ") + (data[0] & 1 ? "1" : "0"));
        // Bit 0 low releases the 8051. Program blocks win over an anchor download, but only with
        // `programProduct` set; otherwise the next entry of `reenumeration` applies.
        if (!(data[0] & 1) && external_ && programProduct) {
            board->productId = programProduct;
            board->product = programText;
        } else if (!(data[0] & 1) && anchored_ && !reenumeration.empty()) {
            board->productId = reenumeration.front();
            if (reenumerationCycles) reenumeration.push_back(reenumeration.front());
            reenumeration.pop_front();
        }
        // Cleared on release even when no product changed, so the next release needs a new
        // download to change it.
        if (!(data[0] & 1)) external_ = anchored_ = false;
        return true;
    case 0xA3:
        if (r.value + data.size() > ram.size()) return false;
        // Bit 0 keeps its stored value while the others follow: 0x02 written over 0x01 leaves
        // 0x03. The early return skips the general write.
        if (r.direction == 0 && r.value == 0xE628 && e628Stuck && data.size() == 1) {
            ram[0xE628] = static_cast<uint8_t>((ram[0xE628] & 1) | (data[0] & ~1));
            return true;
        }
        if (r.direction == 0) {
            if (r.value >= 0x2000 && r.value < 0xE000) {
                // Program blocks, not the RAM test's bytes nor anything the diagnostic loader is
                // given (a memory test's pattern, read back or not).
                external_ = external_ || (data.size() > 1 && board->productId != memoryTestProduct);
                memoryLog.push_back("ext " + Hex4(r.value) + "+" + std::to_string(data.size()));
            }
            for (size_t i = 0; i < data.size(); ++i) {
                const auto a = static_cast<uint16_t>(r.value + i);
                // An address in both sets behaves as stuck at 0, since that set is tested first.
                ram[a] = stuckRamBits.count(a)       ? static_cast<uint8_t>(data[i] & ~1)
                         : stuckHighRamBits.count(a) ? static_cast<uint8_t>(data[i] | 1)
                                                     : data[i];
            }
        } else {
            std::copy_n(ram.begin() + r.value, data.size(), data.begin());
            // Writes read back were a memory test, not a program.
            if (r.value >= 0x2000 && r.value < 0xE000) external_ = false;
        }
        return true;
    case 0xA2:
        if (r.value + data.size() > eeprom.size()) return false;
        if (r.direction == 0)
            for (size_t i = 0; i < data.size(); ++i) {
                const auto a = static_cast<uint16_t>(r.value + i);
                eeprom[a] = stuckEepromBits.count(a) ? static_cast<uint8_t>(data[i] & ~1) : data[i];
            }
        else
            std::copy_n(eeprom.begin() + r.value, data.size(), data.begin());
        return true;
    case 0xA4: // the diagnostic loader's choice of the EEPROM that 0xA2 reaches
        return r.direction == 0 && data.empty();
    case 0xB5:
        tables.emplace_back(r.value, data);
        return true;
    case 0xB0:
        if (r.direction == 0) {
            commands.emplace_back(r.index, data);
        } else {
            commandsIn.push_back(r.index);
            std::fill(data.begin(), data.end(), 0);
            // A shorter stored answer is padded with zeros, a longer one cut to the requested
            // length.
            if (replies.count(r.index)) {
                const auto& a = replies[r.index];
                std::copy_n(a.begin(), std::min(a.size(), data.size()), data.begin());
            }
        }
        return true;
    default:
        return false;
    }
}

} // namespace qor::sim::vfixture
