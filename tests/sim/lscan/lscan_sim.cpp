/*
 * Answers the vendor requests of a simulated fixture board from tables of registers, converter
 * counts and I2C device state, and records what was written to it. I2C reads depend on an earlier
 * write: index 0xC9 selects a converter input or prepares the slave's reply, and 0xC8 fetches it.
 * A separate wrapper replaces the line-scan board's vendor and bulk handlers, keeping the former
 * ones to call, so that serial blocks come back and an address counter can stand in for image
 * lines. The hooks capture `this`, so both objects must outlive the requests.
 */
#include "lscan_sim.h"

#include <algorithm>
#include <cmath>

namespace qor::sim::lscan {

LScanFixtureBoard::LScanFixtureBoard(UsbBus& bus, int n) {
    board = bus.AddBoard(n, 505, u"", [this](const io::usb::VendorRequestBlock& r, std::vector<uint8_t>& d) {
        return Vendor(r, d);
    });
    board->product = u"ZQ LINESCAN FIXTURE";
    // Supplies of a healthy board: every check in the middle of its limits.
    for (int input : {0, 1, 2, 4, 5, 6})
        SetVolts(0x49, input, 2.0);
    SetVolts(0x48, 0, 1.996);
    SetVolts(0x48, 1, 3.27);
    SetVolts(0x48, 2, 2.0);
    SetVolts(0x48, 3, 3.3);
}

void LScanFixtureBoard::SetHealthyImager() {
    // Vendor calls this with `mutex` held, so it reads `dacs` directly and must not lock again. A
    // DAC count of 2048 is 1.65 V, which the 5 V converter reads as 1352; a DAC not yet written
    // counts as 0.
    analog = [this](uint16_t adc, int input, uint16_t* count) {
        if (adc != 0x48 || (input != 5 && input != 6)) return false;
        const double volts = dacs[0x0C] * 3.3 / 4096;
        *count = static_cast<uint16_t>(volts / (5.0 / 4096) + 0.5);
        return true;
    };
}

void LScanFixtureBoard::SetI2CHamamatsuMainBoard() {
    SetVolts(0x49, 1, 0.02);
    SetVolts(0x48, 2, 1.42);
}

void LScanFixtureBoard::SetVolts(uint16_t adc, int input, double volts) {
    // The scale is the volts of one count, so 2.0 V becomes 1638 on 0x48 and 2482 on the others.
    // The count is not limited here: keep `volts` from 0 to below full scale.
    const double scale = adc == 0x48 ? 5.0 / 4096 : 3.3 / 4096;
    std::lock_guard<std::mutex> lock(mutex);
    counts[{adc, input}] = static_cast<uint16_t>(std::lround(volts / scale));
}

bool LScanFixtureBoard::Vendor(const io::usb::VendorRequestBlock& r, std::vector<uint8_t>& data) {
    std::lock_guard<std::mutex> lock(mutex);
    if (r.request != 0xB2) return false;
    switch (r.index) {
    case 9: {
        auto it = registers.find(static_cast<uint8_t>(r.value));
        if (it == registers.end() || data.empty()) return false;
        data.resize(1);
        data[0] = it->second;
        return true;
    }
    case 10:
        if (data.size() != 1) return false;
        registers[static_cast<uint8_t>(r.value)] = data[0];
        registerWrites.emplace_back(static_cast<uint8_t>(r.value), data[0]);
        return true;
    case 110:
        // A reply longer than the host asked for overruns the transfer (an error on the bus).
        if (static_cast<size_t>(identityBytes) > data.size()) return false;
        // The reply takes exactly `identityBytes` bytes, lowest first: 0x12345678 goes out as 78
        // 56 34 12. Bytes past the fourth stay 0, and stopping at four keeps the shift inside the
        // 32-bit value.
        data.assign(static_cast<size_t>(identityBytes), 0);
        for (int i = 0; i < identityBytes && i < 4; ++i)
            data[static_cast<size_t>(i)] = static_cast<uint8_t>(identity >> (8 * i));
        return true;
    case 0xC9: {
        const uint16_t address = r.value;
        // Recorded before the address is examined, so writes that then fail are in the list too.
        i2cWrites.emplace_back(address, data);
        if (address >= 0x48 && address <= 0x4B) {
            if (address == silentAdc || data.size() != 1) return false;
            // The three bits are kept as sent, without reordering them into a physical channel:
            // command 0xB4 selects input 3. The selection stays until the next write to this
            // converter.
            selected_[address] = (data[0] >> 4) & 7;
            return true;
        }
        if (address == 0x0C || address == 0x0D) {
            if (data.size() != 2) return false;
            const uint16_t count = static_cast<uint16_t>((data[0] & 0x0F) << 8 | data[1]);
            dacs[address] = count;
            // DAC and converter 0x49 share the 3.3 V / 4096 scale, so the count carries over
            // unchanged.
            counts[{0x49, address == 0x0C ? 3 : 7}] = count;
            return true;
        }
        if (address == 0x24) {
            if (!powerSwitchAnswers || data.size() != 2) return false;
            powerSwitch[0] = data[0];
            powerSwitch[1] = data[1];
            return true;
        }
        if (address == 0x10) {
            if (data.size() != 8) return false;
            // Command 0x02 stores bytes 2-5 and command 0x03 puts them back at the same positions,
            // so the reply to a write is ready before the read arrives. Other commands get their
            // code followed by zeros.
            if (data[0] == 0x02) slaveTime.assign(data.begin() + 2, data.begin() + 6);
            slaveReply.assign(8, 0);
            slaveReply[0] = data[0];
            if (data[0] == 0x03) std::copy(slaveTime.begin(), slaveTime.end(), slaveReply.begin() + 2);
            if (slaveCorrupt >= 2 && slaveCorrupt <= 5) --slaveReply[static_cast<size_t>(slaveCorrupt)];
            return true;
        }
        return false; // nobody there
    }
    case 0xC8: {
        const uint16_t address = r.value;
        if (address >= 0x48 && address <= 0x4B) {
            if (address == silentAdc || data.size() != 2) return false;
            const int input = selected_[address];
            uint16_t count = 0;
            // The model is asked first; an input it declines comes from the table, where one never
            // set reads 0.
            if (!analog || !analog(address, input, &count)) count = counts[{address, input}];
            data[0] = static_cast<uint8_t>(count >> 8);
            data[1] = static_cast<uint8_t>(count);
            return true;
        }
        if (address == 0x24) {
            if (!powerSwitchAnswers || data.size() != 2) return false;
            data[0] = powerSwitch[0];
            data[1] = powerSwitch[1];
            return true;
        }
        if (address == 0x10) {
            std::fill(data.begin(), data.end(), 0);
            std::copy_n(slaveReply.begin(), std::min(slaveReply.size(), data.size()), data.begin());
            return true;
        }
        return false;
    }
    case 210:
    case 212:
        clockBlocks.emplace_back(r.index, data);
        return data.size() == 6;
    case 215:
        if (data.size() != 1) return false;
        pins.emplace_back(r.value, data[0]);
        return true;
    default:
        return false;
    }
}

LineScanWiring::LineScanWiring(usbboards::LineScanBoard& b) : lineScan(b) {
    auto vendor = lineScan.board->vendorRequest;
    lineScan.board->vendorRequest = [this, vendor](const io::usb::VendorRequestBlock& r,
                                                   std::vector<uint8_t>& d) {
        // Any value of this request restarts the counter, so each pattern run begins at address 0.
        if (r.request == 0xB2 && r.index == 21) {
            std::lock_guard<std::mutex> lock(mutex);
            pattern = r.value == 1;
            nextAddress = 0;
        }
        const bool ok = vendor(r, d);
        if (ok && r.request == 0xB2 && r.index == 121) {
            std::lock_guard<std::mutex> lock(mutex);
            std::string back(d.begin(), d.end());
            // The comparison keeps the unsigned subtraction from wrapping when the loss exceeds
            // the block. With a loss of 1 and 2 extra, "ABCD" returns as "ABCCC"; if nothing is
            // left, the extra bytes are zeros.
            back.resize(back.size() > serialLoss ? back.size() - serialLoss : 0);
            back.append(serialExtra, back.empty() ? '\0' : back.back());
            lineScan.serialIn += back;
        }
        return ok;
    };
    auto bulk = lineScan.board->bulkRead;
    lineScan.board->bulkRead = [this, bulk](uint32_t pipe, size_t max, std::vector<uint8_t>& d) {
        {
            // The lock ends with this block, so the former handler below runs without it.
            std::lock_guard<std::mutex> lock(mutex);
            if (pattern && pipe == 4) {
                d.clear();
                for (size_t p = 0; p < lineScan.pixels && d.size() + 2 <= max; ++p) {
                    // The counter runs on from one read to the next and wraps at 16 bits. Address
                    // 5 with offset 1 and stuck bits 0x10 gives 0x0016, sent high byte first.
                    const auto v = static_cast<uint16_t>((nextAddress++ + patternOffset) | stuckBits);
                    d.push_back(static_cast<uint8_t>(v >> 8));
                    d.push_back(static_cast<uint8_t>(v));
                }
                return true;
            }
        }
        return bulk(pipe, max, d);
    };
}

} // namespace qor::sim::lscan
