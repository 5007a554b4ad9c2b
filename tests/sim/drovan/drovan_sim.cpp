/*
 * Plays a motor and counter controller behind a simulated SCSI driver. The constructor adds a
 * target whose callback passes each command to Command, which picks the action from the first two
 * command bytes, the direction and the data length, and returns false for what it does not accept.
 * Writes change the stored state and reads build little-endian blocks from it. One mutex covers
 * commands and accessors alike.
 */
#include "drovan_sim.h"

#include <cstring>

namespace qor::sim {

namespace {
void PutW(std::vector<uint8_t>& b, size_t at, int32_t v) {
    b[at] = static_cast<uint8_t>(v & 0xFF);
    b[at + 1] = static_cast<uint8_t>((v >> 8) & 0xFF);
}
void PutL(std::vector<uint8_t>& b, size_t at, int32_t v) {
    // Shifting as unsigned keeps negative values well defined: -2 is stored as FE FF FF FF.
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<uint8_t>((static_cast<uint32_t>(v) >> (8 * i)) & 0xFF);
}
int32_t W(const std::vector<uint8_t>& b, size_t at) {
    // The cast extends the sign, so FF FF reads as -1 and a negative motor or channel number can
    // be rejected.
    return static_cast<int16_t>(b[at] | (b[at + 1] << 8));
}
int32_t L(const std::vector<uint8_t>& b, size_t at) {
    // The top byte is made unsigned first, since shifting it as an int could run into the sign
    // bit.
    return static_cast<int32_t>(b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) |
                                (static_cast<uint32_t>(b[at + 3]) << 24));
}
} // namespace

DrovanController::DrovanController(io::scsi::SimDriver& driver, int adapter, int target, std::string vendor,
                                   std::string product) {
    io::scsi::SimTarget t;
    t.vendor = std::move(vendor);
    t.product = std::move(product);
    // The callback holds this, so the controller must stay at its address for as long as the
    // driver can call it.
    t.command = [this](const std::vector<uint8_t>& cdb, io::scsi::Direction dir, std::vector<uint8_t>& data) {
        return Command(cdb, dir, data);
    };
    target_ = driver.Add(adapter, target, std::move(t));
}

std::array<int32_t, 4> DrovanController::positions() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return pos_;
}

void DrovanController::SetPosition(int motor, int32_t position) {
    std::lock_guard<std::mutex> lock(mutex_);
    // at() throws for a motor outside the array; a negative number becomes a huge index and throws
    // too.
    pos_.at(static_cast<size_t>(motor)) = position;
}

uint16_t DrovanController::pioOut() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return pioOut_;
}

std::vector<uint8_t> DrovanController::systemData() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return system_;
}

bool DrovanController::Command(const std::vector<uint8_t>& cdb, io::scsi::Direction dir,
                               std::vector<uint8_t>& d) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Checked first because the next line indexes the block.
    if (cdb.size() != 12) return false;
    const int group = cdb[0], sub = cdb[1];
    const bool in = dir == io::scsi::Direction::kIn;
    // Zero-fills the whole reply, so fields that are not written below read as 0.
    auto reply = [&](size_t n) {
        d.assign(n, 0);
        return true;
    };
    auto finish = [&]() {
        // Simulates a short transfer by cutting the end: 20 bytes with shortBlock 4 leave 16, and
        // a cut larger than the block leaves none.
        if (in && shortBlock > 0) d.resize(d.size() > shortBlock ? d.size() - shortBlock : 0);
        return true;
    };
    if (group == 0xC0 && sub == 1 && !in && d.size() == 512) {
        system_ = d;
        return true;
    }
    if (group == 0xC0 && sub == 2 && in) {
        reply(1032);
        // Copies a fixed 512 bytes, so system_ must be that long even before the first write.
        // Bytes 520 to 1031 stay 0.
        std::memcpy(d.data() + 8, system_.data(), 512);
        return finish();
    }
    if (group == 0xC0 && sub == 4 && in) {
        reply(20);
        // Motor units land at 8, 10 and 12, I/O units at 14, 16 and 18, which fills the 20 bytes.
        for (size_t i = 0; i < 3; ++i) {
            PutW(d, 8 + 2 * i, motorUnits[i]);
            PutW(d, 14 + 2 * i, ioUnits[i]);
        }
        return finish();
    }
    if (group == 0xC8 && sub == 1 && !in && d.size() == 2) {
        pioOut_ = static_cast<uint16_t>(d[0] | (d[1] << 8));
        return true;
    }
    if (group == 0xC8 && sub == 2 && in) {
        reply(10);
        PutW(d, 8, pioIn);
        return finish();
    }
    if (group == 0xE8) {
        // Data too short to hold a motor number gives -1, which fails motorOk.
        const int motor = d.size() >= 4 ? W(d, 2) : -1;
        const bool motorOk = motor >= 0 && motor < 4;
        switch (sub) {
        case 1:
            if (in || d.size() != 8 || !motorOk) return false;
            pos_[static_cast<size_t>(motor)] = L(d, 4);
            return true;
        case 2:
            if (!in) return false;
            reply(24);
            for (size_t i = 0; i < 4; ++i)
                PutL(d, 8 + 4 * i, pos_[i]);
            return finish();
        case 3:
            if (in || d.size() != 24 || !motorOk) return false;
            // A 1 here runs the motor to a limit and remembers the direction; otherwise it goes to
            // the position at offset 10 and the limit state is cleared. Moves finish at once.
            if (W(d, 4) == 1) {
                const int dir2 = W(d, 6);
                pos_[static_cast<size_t>(motor)] = dir2 == 1 ? limits[0] : limits[1];
                limitState_[static_cast<size_t>(motor)] = dir2;
            } else {
                pos_[static_cast<size_t>(motor)] = L(d, 10);
                limitState_[static_cast<size_t>(motor)] = 0;
            }
            return true;
        case 4:
            // Checked and accepted, but no state changes.
            return !in && d.size() == 4 && motorOk;
        case 5:
        case 6:
            return !in && d.size() == 10;
        case 7:
            if (!in) return false;
            reply(176);
            for (size_t i = 0; i < 4; ++i) {
                // Motor 1 starts at 32 with its position at 42. The four records end at 104, where
                // the eight 6-byte DC entries begin.
                const size_t o = 8 + 24 * i;
                PutW(d, o, 0);
                PutW(d, o + 4, limitState_[i]);
                PutL(d, o + 10, pos_[i]);
                PutW(d, o + 18, 18);
                PutW(d, o + 20, 20);
            }
            for (size_t i = 0; i < 8; ++i)
                PutW(d, 104 + 6 * i + 4, dcStates[i]);
            return finish();
        default:
            return false;
        }
    }
    if (group == 0xE9) {
        switch (sub) {
        case 1: {
            if (in || d.size() != 6) return false;
            const int ch = W(d, 0);
            if (ch < 0 || ch > 2) return false;
            // Kept unsigned, so a setting of FF FF, read as -1, is stored as 65535.
            first_[static_cast<size_t>(ch)] = static_cast<uint16_t>(W(d, 2));
            second_[static_cast<size_t>(ch)] = static_cast<uint16_t>(W(d, 4));
            return true;
        }
        case 2:
            if (in || d.size() != 6) return false;
            for (size_t i = 0; i < 3; ++i)
                enabled_[i] = W(d, 2 * i);
            return true;
        case 3:
            if (!in) return false;
            reply(26);
            PutW(d, 0, first_[0]);
            PutW(d, 4, second_[0]);
            for (size_t i = 0; i < 3; ++i) {
                // A disabled counter reports 0 here, while sub-command 5 gives its count
                // regardless.
                PutL(d, 8 + 6 * i, enabled_[i] ? counts[i] : 0);
                PutW(d, 12 + 6 * i, static_cast<int32_t>(i + 1));
            }
            return finish();
        case 4:
            if (!in) return false;
            // This read also has an effect: it disables all three counters.
            enabled_ = {0, 0, 0};
            reply(8);
            return finish();
        case 5:
            if (!in) return false;
            reply(38);
            for (size_t i = 0; i < 3; ++i) {
                const size_t o = 8 + 10 * i;
                PutW(d, o, enabled_[i]);
                PutL(d, o + 2, counts[i]);
                PutW(d, o + 6, 6);
                PutW(d, o + 8, 8);
            }
            return finish();
        default:
            return false;
        }
    }
    return false;
}

} // namespace qor::sim
