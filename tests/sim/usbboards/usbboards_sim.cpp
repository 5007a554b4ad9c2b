/*
 * Plays two USB instrument boards from plain member state, so a test can set what a board answers
 * and read what it received. The constructors hook callbacks into a simulated bus board. Vendor
 * requests are dispatched on the request code and then mostly on the index, and a false return
 * refuses the request. A firmware download leaves one image byte behind, and releasing the
 * processor from reset turns that byte into the product id. Busy states are counters that a start
 * or move loads and status polls run down, so no clock is involved. The handlers hold the board's
 * mutex throughout, because tests may look at the state from another thread.
 */
#include "usbboards_sim.h"

#include <algorithm>
#include <cstring>

namespace qor::sim::usbboards {

LineScanBoard::LineScanBoard(UsbBus& bus, int n, std::u16string product) {
    // The callbacks capture this, and the shared board pointer does not keep this object alive, so
    // it must outlive any use of the board through the bus.
    board = bus.AddBoard(n, 5, u"", [this](const io::usb::VendorRequestBlock& r, std::vector<uint8_t>& d) {
        return Vendor(r, d);
    });
    board->product = std::move(product);
    // The order matters: Bulk is given an index into this list, and index 4 is endpoint 0x86.
    board->pipeEndpoints = {0x01, 0x81, 0x82, 0x02, 0x86};
    board->bulkRead = [this](uint32_t pipe, size_t max, std::vector<uint8_t>& d) {
        return Bulk(pipe, max, d);
    };
    // The image downloaded decides the product the board answers as once its 8051 runs: the
    // line-scan firmware carries the marker 0x05 at 0x1FF0, any other image is the loader's.
    board->anchorDownload = [this](uint16_t address, const uint8_t* d, size_t size) {
        std::lock_guard<std::mutex> lock(mutex_);
        // A chunk may end exactly at 0x2000: 16 bytes at 0x1FF0 are taken, 17 are refused.
        if (address + size > 0x2000) return false;
        // The image arrives in chunks, so only the one covering 0x1FF0 sets the marker. A 32-byte
        // chunk at 0x1FE0 covers it and gives d[16].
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
    // Reads past the end are clipped, not refused: 8 bytes asked at 0xFFFE give 2, and a start
    // beyond the memory gives an empty vector.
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

// On a write (direction 0) data holds the bytes sent. On a read its size is the length asked for,
// and a case may shrink it to give a short reply.
bool LineScanBoard::Vendor(const io::usb::VendorRequestBlock& r, std::vector<uint8_t>& data) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto be16 = [&](size_t at, uint16_t v) {
        // A field that does not fit whole in the reply is left out, so a short request still
        // succeeds.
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
            // Every write that holds reset forgets the marker, so an image counts only if it is
            // downloaded after reset is set and before it is released.
            if (reset_) marker_ = 0;
            // The product id changes only on the step from reset to running. Released without a
            // line-scan image, the board comes back as 0x8613.
            if (wasReset && !reset_) board->productId = marker_ == 0x05 ? 5 : 0x8613;
        }
        return true;
    case 0xA3: // external RAM
        // A transfer is all or nothing: 2 bytes at 0xFFFF would end at 0x10001, so nothing is
        // copied.
        if (r.value + data.size() > ram_.size()) return false;
        if (r.direction == 0) {
            std::copy(data.begin(), data.end(), ram_.begin() + r.value);
        } else {
            std::copy_n(ram_.begin() + r.value, data.size(), data.begin());
            // The fault is applied to the reply only; the stored byte stays as written, and Ram()
            // still shows it. With 0x105 bad, a 16-byte read at 0x100 has bit 0 of data[5]
            // flipped.
            for (uint32_t bad : badRam)
                if (bad >= r.value && bad < r.value + data.size()) data[bad - r.value] ^= 1;
        }
        return true;
    case 0xA2: // EEPROM
        if (r.value + data.size() > eeprom_.size()) return false;
        if (r.direction == 0) {
            std::copy(data.begin(), data.end(), eeprom_.begin() + r.value);
        } else {
            std::copy_n(eeprom_.begin() + r.value, data.size(), data.begin());
            for (uint32_t bad : badEeprom)
                if (bad >= r.value && bad < r.value + data.size()) data[bad - r.value] ^= 1;
        }
        return true;
    case 0xBD:
        return true;
    case 0xB0:
        switch (r.index) {
        case 1: // device information block
            std::fill(data.begin(), data.end(), 0);
            be16(3, pixels);
            be16(7, integrationTime);
            // Each text has a 13-byte slot from offset 9, so all five need 74 bytes. The fill
            // above leaves zeros after a shorter text; one of 13 characters or more fills its slot
            // with no terminator.
            for (int i = 0; i < 5; ++i)
                if (data.size() >= 9 + 13 * (i + 1u))
                    std::memcpy(data.data() + 9 + 13 * i, fit[i].data(), std::min<size_t>(fit[i].size(), 13));
            return true;
        case 2:
            // The answer is given before the count goes down, so busyPolls = 2 reads as 1, 1, 0.
            if (!data.empty()) data[0] = busy_ > 0 ? 1 : 0;
            if (busy_ > 0) --busy_;
            return true;
        case 82:
        case 84:
            // The count also picks the line Bulk returns, so each start gives different samples.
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
                // Low byte first, unlike the be16 fields: 1400 (0x0578) goes out as 78 05.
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
            // Reading consumes the queue and cuts the reply to what was waiting: 3 queued
            // characters answer a 64-byte request with 3 bytes, and an empty queue succeeds with
            // none.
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
            // A stuck register still accepts the write, so the loss shows only when the register
            // is read back.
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

// The flag fixes the command set for the object's life. A later firmware download changes the
// product id but not garrow_.
MotorBoard::MotorBoard(UsbBus& bus, int n, bool garrow) : garrow_(garrow) {
    board = bus.AddBoard(
        n, garrow ? 0x101 : 0x100, u"",
        [this](const io::usb::VendorRequestBlock& r, std::vector<uint8_t>& d) { return Vendor(r, d); });
    board->product = garrow ? u"GARROW MOTOR CONTROLLER V3.10" : u"PELLUM SPECTROMETER V2.05";
    board->anchorDownload = [this](uint16_t address, const uint8_t* d, size_t size) {
        std::lock_guard<std::mutex> lock(mutex);
        if (address + size > 0x2000) return false;
        if (address <= 0x1FF0 && address + size > 0x1FF0 && d) image_ = d[0x1FF0 - address];
        return true;
    };
}

std::vector<uint8_t> MotorBoard::Eeprom(uint32_t address, size_t length) const {
    std::lock_guard<std::mutex> lock(mutex);
    if (address >= eeprom_.size()) return {};
    length = std::min(length, eeprom_.size() - address);
    return {eeprom_.begin() + address, eeprom_.begin() + address + length};
}

bool MotorBoard::Vendor(const io::usb::VendorRequestBlock& r, std::vector<uint8_t>& data) {
    std::lock_guard<std::mutex> lock(mutex);
    auto le = [&](uint32_t v, size_t natural) {
        // A reply is never longer than the buffer asked for. A step count of 1000 goes out as E8
        // 03 00 00, or as E8 03 with replyBytes = 2.
        const size_t n = replyBytes >= 0 ? static_cast<size_t>(replyBytes) : natural;
        data.resize(std::min(data.size(), n));
        for (size_t i = 0; i < data.size(); ++i)
            data[i] = static_cast<uint8_t>(v >> (8 * i));
        return true;
    };
    auto in32 = [&]() {
        int32_t v = 0;
        // Bytes not sent stay zero, with no sign extension: a single FF reads as 255, not -1.
        std::memcpy(&v, data.data(), std::min<size_t>(4, data.size()));
        return v;
    };
    switch (r.request) {
    case 0xA0:
        if (r.value == 0xE600 && data.size() == 1) {
            const bool was = reset_;
            reset_ = (data[0] & 1) != 0;
            if (reset_) image_ = 0;
            // Image byte 1 gives the compact spectrometer and 2 the motor controller; anything
            // else, including no download since reset, gives the loader's id.
            if (was && !reset_) board->productId = image_ == 1 ? 0x100 : image_ == 2 ? 0x101 : 0x8613;
        }
        return true;
    case 0xA3:
        if (r.value + data.size() > ram.size()) return false;
        if (r.direction == 0)
            std::copy(data.begin(), data.end(), ram.begin() + r.value);
        else
            std::copy_n(ram.begin() + r.value, data.size(), data.begin());
        return true;
    case 0xA2:
        if (r.value + data.size() > eeprom_.size()) return false;
        if (r.direction == 0)
            std::copy(data.begin(), data.end(), eeprom_.begin() + r.value);
        else
            std::copy_n(eeprom_.begin() + r.value, data.size(), data.begin());
        return true;
    case 0xBE: // the 8051's data space
        if (r.value + data.size() > dataRam.size()) return false;
        if (r.direction == 0)
            std::copy(data.begin(), data.end(), dataRam.begin() + r.value);
        else
            std::copy_n(dataRam.begin() + r.value, data.size(), data.begin());
        return true;
    case 0xBD:
        return true;
    case 0xB2:
        if (r.index == 100) {
            if (data.size() >= 2) registers.emplace_back(data[0], data[1]);
            return true;
        }
        if (r.index == 111 || r.index == 113) {
            auto it = parameters.find(r.value);
            // Only parameters already in the map exist, for writing as well as reading. A write
            // also replaces the stored length, which the next read returns.
            if (it == parameters.end()) return false;
            if (r.direction == 0) {
                it->second.assign(data.begin(), data.end());
                return true;
            }
            data.assign(it->second.begin(), it->second.end());
            return true;
        }
        return false;
    case 0xB3:
        break;
    default:
        return false;
    }
    // The mask keeps the index inside the four-element arrays, so value 5 addresses device 1.
    const int dev = r.value & 3;
    switch (r.index) {
    case 0:
        ++initialiseRequests;
        initBusy_ = initPolls;
        return true;
    case 1:
        // With initPolls = 2 the reads after an initialise request give 1, 1 and then initStatus,
        // which repeats until something changes it.
        if (initBusy_ > 0) {
            --initBusy_;
            return le(1, 1);
        }
        return le(static_cast<uint32_t>(initStatus), 1);
    case 2: {
        // The float travels as its raw bit pattern, so it is copied into an integer and not
        // converted.
        uint32_t bits = 0;
        std::memcpy(&bits, &position, 4);
        return le(bits, 4);
    }
    case 3: {
        // A calibration shifts the step counter, 1000 to 1120 by default, and takes the position
        // sent. It is not logged as a move and does not make the drive busy.
        steps[dev] += calibrateSteps;
        float f = 0;
        std::memcpy(&f, data.data(), std::min<size_t>(4, data.size()));
        position = f;
        return true;
    }
    case 4: {
        float f = 0;
        std::memcpy(&f, data.data(), std::min<size_t>(4, data.size()));
        // The position changes at once and only the busy answers stand for travel time, so command
        // 2 gives the target even while command 5 still says busy.
        position = f;
        moves.push_back(f);
        driveBusy_ = busyPolls;
        return true;
    }
    case 5:
        if (driveBusy_ > 0) {
            --driveBusy_;
            return le(1, 1);
        }
        return le(0, 1);
    case 6:
        driveBusy_ = 0;
        return true;
    case 7:
        return le(static_cast<uint32_t>(steps[dev]), 4);
    case 8:
        steps[dev] = in32();
        return true;
    case 16:
        return le(static_cast<uint32_t>(turret), 1);
    case 17:
        turret = in32();
        turretMoves.push_back(turret);
        turretId = static_cast<uint8_t>(turret + 1);
        turretBusy_ = busyPolls;
        return true;
    case 18:
        if (turretBusy_ > 0) {
            --turretBusy_;
            return le(1, 1);
        }
        return le(0, 1);
    case 19:
        return le(static_cast<uint32_t>(filterWheel[dev]), 1);
    case 20:
        filterWheel[dev] = in32();
        // One busy counter serves all four wheels, so a poll for any device sees the last wheel
        // move.
        wheelBusy_ = busyPolls;
        return true;
    case 21:
        if (wheelBusy_ > 0) {
            --wheelBusy_;
            return le(1, 1);
        }
        return le(0, 1);
    case 0xFFF0:
    case 0xFFF4: {
        const uint32_t v = r.index == 0xFFF0 ? expectedGrating : expectedFilter;
        initBusy_ = initPolls;
        // The bytes are swapped first because le sends the low byte first. 576000 (0x0008CA00)
        // becomes 0x00CA0800 and goes out as 00 08 CA 00.
        return le((v >> 24) | ((v >> 8) & 0xFF00) | ((v << 8) & 0xFF0000) | (v << 24), 4);
    }
    case 0xFFFF:
        if (r.value == 0) {
            std::fill(data.begin(), data.end(), 0);
            // A request too short for the whole block succeeds but gets only zeros, without even
            // the marker.
            if (data.size() < 48) return true;
            data[10] = static_cast<uint8_t>(motorCounter >> 24);
            data[11] = static_cast<uint8_t>(motorCounter >> 16);
            data[12] = static_cast<uint8_t>(motorCounter >> 8);
            data[13] = static_cast<uint8_t>(motorCounter);
            data[14] = static_cast<uint8_t>(filterCounter >> 8);
            data[15] = static_cast<uint8_t>(filterCounter);
            for (size_t i = 0; i < history.size() && i < 24; ++i)
                data[16 + i] = history[i];
            data[47] = marker;
            return true;
        }
        if (!garrow_) return false;
        std::fill(data.begin(), data.end(), 0);
        if (r.value == 16) { // the list holds only the pairs
            // The reply shrinks to the list, so its length tells how many errors there are; an
            // empty list gives an empty reply.
            data.assign(initErrors.begin(), initErrors.begin() + std::min(initErrors.size(), data.size()));
            return true;
        }
        if (r.value == 0xFD00 && data.size() >= 4) {
            std::copy_n(motorStatus, 4, data.begin());
            return true;
        }
        if (r.value >= 0xFE00 && r.value < 0xFE08 && data.size() >= 4) {
            const int d = r.value - 0xFE00;
            // Value 0xFE01 answers 00 40 2D 03 by default: register 0x40, then counter 11523 high
            // byte first.
            data[1] = deviceRegister[d];
            data[2] = static_cast<uint8_t>(deviceCounter[d] >> 8);
            data[3] = static_cast<uint8_t>(deviceCounter[d]);
            return true;
        }
        return false;
    default:
        break;
    }
    // Commands from here on exist only on the motor controller board; the compact one refuses
    // them.
    if (!garrow_) return false;
    switch (r.index) {
    case 32:
        return le(slitSteps[dev], 4);
    case 33:
        slitMoves.emplace_back(dev, in32());
        // The log keeps the full 32-bit value while the counter keeps its low 16 bits.
        slitSteps[dev] = static_cast<uint16_t>(in32());
        return true;
    case 40:
        return le(static_cast<uint32_t>(mirror[r.value & 1]), 1);
    case 41:
        mirrorMoves.emplace_back(r.value, in32());
        mirror[r.value & 1] = in32();
        return true;
    case 48:
        ++shutterOpens;
        return true;
    case 49:
        ++shutterCloses;
        return true;
    case 128:
        return true;
    case 129:
        // A turret move reaches the status only through this command. The low nibble is kept: 0x06
        // becomes 0x36 after a move to turret 2, whose id is 3.
        motorStatus[3] = static_cast<uint8_t>((motorStatus[3] & 0x0F) | (turretId << 4));
        return true;
    case 130:
    case 131:
    case 132:
        return true;
    case 144:
        // Unlike the other busy answers this one does not count down; it holds until the flag is
        // cleared.
        return le(accessoryBusy ? 1 : 0, 1);
    default:
        return false;
    }
}

} // namespace qor::sim::usbboards
