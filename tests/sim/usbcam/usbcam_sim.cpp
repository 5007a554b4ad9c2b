/*
 * Answers vendor requests, anchor downloads and bulk reads for three simulated USB devices, so
 * that host code can run without hardware. Each constructor adds a board to the bus and hooks the
 * object's private handlers into it as callbacks. Control requests change the object's state under
 * its mutex; for the two cameras, a start request also wakes a bulk read that is waiting for image
 * data. Bulk reads then hand out computed 16-bit words, low byte first, continuing from a stored
 * byte position. The public accessors take the same mutex and return copies, so a test can look at
 * the state while requests run.
 */
#include "usbcam_sim.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace qor::sim::usbcam {

// The callbacks capture this, so the object has to stay alive for as long as the board can still
// call them. The cameras below depend on the same rule.
Fx2Board::Fx2Board(UsbBus& bus, int n, uint16_t productId) {
    board = bus.AddBoard(
        n, productId, u"",
        [this](const io::usb::VendorRequestBlock& r, std::vector<uint8_t>& d) { return Vendor(r, d); });
    board->product = u"EZ-USB FX2";
    board->anchorDownload = [this](uint16_t a, const uint8_t* d, size_t s) { return Anchor(a, d, s); };
}

// Direction 0 carries data to the device and 1 asks for data back; a read fills the buffer at the
// size it came in with. Returning false refuses the request.
bool Fx2Board::Vendor(const io::usb::VendorRequestBlock& r, std::vector<uint8_t>& data) {
    std::lock_guard<std::mutex> lock(mutex_);
    switch (r.request) {
    case 0xA0: // internal RAM and the CPU control register
        if (r.value == 0xE600) {
            if (r.direction != 0 || data.size() != 1) return false;
            // Only a change of bit 0 from 1 to 0 counts as starting an image. Writing 1 and then 0
            // sets ran_; writing 0 to a fresh board does not, because reset_ is already false.
            const bool wasReset = reset_;
            reset_ = (data[0] & 1) != 0;
            if (wasReset && !reset_) ran_ = true;
            return true;
        }
        return false;
    case 0xA3: // external RAM, served by a running image
        // The sum is computed as size_t, so it cannot wrap at 16 bits: one byte at 0xFFFF gives
        // 0x10000 and is accepted, two bytes give 0x10001 and are refused.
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

// Stores into the same memory_ that request 0xA3 reads and writes, but only below 0x2000. A
// download outside reset is still stored and just raises the counter. A null pointer is accepted
// with size 0, and the copy is then skipped.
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
    // The start is checked first so that the subtraction below cannot wrap. A range running past
    // the end is shortened: 8 bytes from 0xFFFE return 2.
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

// Called with mutex_ held. Resetting position_ makes the next bulk read begin at word 0 of the new
// frame, even if the previous frame was not read to its end.
void OemCamera::Start() {
    ++frame_;
    position_ = 0;
    started_.notify_all();
}

bool OemCamera::Vendor(const io::usb::VendorRequestBlock& r, std::vector<uint8_t>& data) {
    std::lock_guard<std::mutex> lock(mutex_);
    // A buffer shorter than two bytes is left as it is and the request still succeeds.
    auto word16 = [&](uint16_t v) {
        if (data.size() >= 2) {
            data[0] = static_cast<uint8_t>(v);
            data[1] = static_cast<uint8_t>(v >> 8);
        }
        return true;
    };
    // Both register paths, 0xB5 and 0xB2 index 203, come through here, so a write to 0x4017 by
    // either one is logged and starts a frame. Writing 1 there is logged as "4017=01".
    auto reg = [&](uint16_t address, uint8_t value) {
        char t[16];
        std::snprintf(t, sizeof t, "%04X=%02X", address, value);
        writes_.push_back(t);
        if (address == 0x4017) Start();
    };
    switch (r.request) {
    case 0xB5:
        reg(r.index, static_cast<uint8_t>(r.value));
        return true;
    case 0xB6:
        if (data.empty()) return false;
        data[0] = r.value == 0x7F9B ? (tc241_ ? 0x04 : 0x00) : 0;
        return true;
    case 0xB3:
        if (r.index == 1) {
            // The first byte sets the EEPROM address and the rest is stored from there, wrapping
            // at 256: {0xFE, 1, 2, 3} fills 0xFE, 0xFF and 0x00. A block of one byte therefore
            // only moves the address for a following read with index 2, which does not advance it.
            i2c_.push_back(data);
            if (!data.empty()) {
                eepromAt_ = data[0];
                for (size_t i = 1; i < data.size(); ++i)
                    eeprom[(eepromAt_ + i - 1) & 0xFF] = data[i];
            }
        } else if (r.index == 2) {
            for (size_t i = 0; i < data.size(); ++i)
                data[i] = eeprom[(eepromAt_ + i) & 0xFF];
        }
        return true;
    case 0xB1:
        // Makes the next bulk read wait for a frame not yet streamed. Without this request, Bulk
        // answers at once from the current frame.
        waitForStart_ = true;
        return true;
    case 0xB2:
        switch (r.index) {
        case 27:
            std::memcpy(data.data(), chipInfo, std::min<size_t>(44, data.size()));
            return true;
        case 203:
            if (data.empty()) return false;
            reg(r.value, data[0]);
            return true;
        case 202:
            if (!data.empty()) data[0] = 0;
            return true;
        case 28:
            return true;
        default:
            return false;
        }
    case 0xB0:
        switch (r.index) {
        case 21:
            exposureMs = r.value;
            return true;
        case 22:
            return word16(exposureMs);
        case 37:
            gain = r.value;
            return true;
        case 38:
            return word16(gain);
        case 29:
            return word16(static_cast<uint16_t>(temperature));
        case 25:
            setPoint = static_cast<int16_t>(r.value);
            return true;
        case 26:
            return word16(static_cast<uint16_t>(temperature));
        case 39:
            biasWord = r.value;
            return true;
        case 40:
            return word16(biasWord);
        case 9:
        case 46:
            return true;
        case 41:
            // Copied only when the terminating zero fits too: the default text has 12 characters
            // and needs 13 bytes. A smaller buffer stays unchanged.
            if (data.size() > firmware.size())
                std::memcpy(data.data(), firmware.c_str(), firmware.size() + 1);
            return true;
        case 45:
            return word16(pointsPerPixel);
        case 4:
            return word16(0);
        case 44:
            return word16(1);
        case 82:
            Start();
            return true;
        default:
            return false;
        }
    default:
        return false;
    }
}

// The wait compares frame counters instead of relying on the wake-up alone, so a start that came
// before this read also satisfies it. Waiting releases mutex_, which lets Vendor take the start
// request. After 5 s the read fails and waitForStart_ stays set, so the next read waits again.
bool OemCamera::Bulk(uint32_t, size_t max, std::vector<uint8_t>& data) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (waitForStart_) {
        if (!started_.wait_for(lock, std::chrono::seconds(5), [&] { return frame_ > streamed_; }))
            return false;
        streamed_ = frame_;
        waitForStart_ = false;
    }
    data.resize(max);
    for (size_t i = 0; i < max; i += 2) {
        const size_t w = (position_ + i) / 2;
        // Words beyond frameWords read as zero, so a read longer than the frame is still filled
        // completely. The word callback runs with mutex_ held and must not call the locking
        // accessors of this camera.
        const uint16_t v = w < frameWords ? (word ? word(frame_, w) : RawWord(frame_, w)) : 0;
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

VelloranCamera::VelloranCamera(UsbBus& bus, int n, uint16_t productId) {
    board = bus.AddBoard(
        n, productId, u"",
        [this](const io::usb::VendorRequestBlock& r, std::vector<uint8_t>& d) { return Vendor(r, d); });
    board->product = u"Velloran";
    board->bulkRead = [this](uint32_t pipe, size_t max, std::vector<uint8_t>& d) {
        return Bulk(pipe, max, d);
    };
    // A 1024 x 256 chip read out at location 0.
    const uint16_t info16[] = {0x285, 1024, 256, 0, 0, 0, 0, 0};
    // The block is stored low byte first: 1024 (0x0400) puts 0x00 in byte 2 and 0x04 in byte 3.
    // The four 32-bit limits follow at byte 16 and the last six words at byte 32, which fills all
    // 44 bytes.
    for (int i = 0; i < 8; ++i) {
        chipInfo[2 * i] = static_cast<uint8_t>(info16[i]);
        chipInfo[2 * i + 1] = static_cast<uint8_t>(info16[i] >> 8);
    }
    const int32_t limits[] = {-9000, 3000, 1, 65535};
    std::memcpy(chipInfo + 16, limits, sizeof limits);
    const uint16_t tail[] = {0, 3, 26, 26, 256, 1024};
    for (int i = 0; i < 6; ++i) {
        chipInfo[32 + 2 * i] = static_cast<uint8_t>(tail[i]);
        chipInfo[33 + 2 * i] = static_cast<uint8_t>(tail[i] >> 8);
    }
    areas_.push_back({1, 1, 1024, 1, 1, 1});
}

// Takes no lock, because Stream, Vendor and Bulk call it while holding mutex_, which is not
// recursive. Both divisions drop the remainder. An area 1024 wide and 256 high with ybin 4 and 8
// extra words gives 64 * (8 + 1024) = 66048 words; a nonzero reportedPoints overrides the sum.
size_t VelloranCamera::DataPoints() const {
    if (reportedPoints) return reportedPoints;
    size_t n = 0;
    for (const Area& a : areas_)
        n += static_cast<size_t>(a.height / a.ybin) * (extraWords + a.width / a.xbin);
    return n;
}

// Uses the areas and count as they are now, so call it before changing the set-up if the result is
// to be compared with data already read.
std::vector<uint16_t> VelloranCamera::Stream(int start) const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<uint16_t> v(DataPoints() * count + 1);
    for (size_t k = 0; k < v.size(); ++k)
        v[k] = StreamWord(start, k);
    return v;
}

int VelloranCamera::Starts() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return starts_;
}

std::vector<VelloranCamera::Area> VelloranCamera::Areas() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return areas_;
}

bool VelloranCamera::Vendor(const io::usb::VendorRequestBlock& r, std::vector<uint8_t>& data) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto put = [&](const void* p, size_t n) {
        std::memcpy(data.data(), p, std::min(n, data.size()));
        return true;
    };
    auto u16 = [&](uint16_t v) { return put(&v, 2); };
    auto text = [&](size_t at, const std::string& t) {
        if (at + t.size() < data.size()) std::memcpy(data.data() + at, t.c_str(), t.size() + 1);
        return true;
    };
    if (r.request == 0xB1) return true; // a frame read is coming
    if (r.request == 0xB2 && (r.index == 0xC8 || r.index == 0xC9)) {
        if (r.index == 0xC9) {
            i2cWritten.emplace_back(static_cast<uint8_t>(r.value), data);
            // The write is logged before the callback runs. As mutex_ is held, the callback may
            // change i2cDevices directly but must not call Starts, Areas or Stream.
            if (i2cOnWrite) i2cOnWrite(static_cast<uint8_t>(r.value), data);
            return true;
        }
        const auto device = i2cDevices.find(static_cast<uint8_t>(r.value));
        if (device == i2cDevices.end()) return false;
        return put(device->second.data(), device->second.size());
    }
    if (r.request == 0xB5) {
        stateBlocks.emplace_back(r.value, data);
        return true;
    }
    if (r.request == 0xB4) {
        if (r.index == 3) {
            const float v[2] = {r.value == 116 ? parameter116 : r.value == 214 ? parameter214 : 0.f, 0.f};
            return put(v, 8);
        }
        if (r.index == 4) {
            float v = 0;
            if (data.size() >= 4) std::memcpy(&v, data.data(), 4);
            if (r.value == 116) parameter116 = v;
            if (r.value == 214) parameter214 = v;
            return true;
        }
        if (r.index == 1 || r.index == 2) return u16(0xFFFF);
        return false;
    }
    if (r.request != 0xB0) return false;
    switch (r.index) {
    case 1:
        return true; // camera initialisation
    case 41:
        return text(0, firmware); // firmware text
    case 4:
        return u16(0); // last error / set-up error
    case 45: {         // data size
        const uint32_t points = static_cast<uint32_t>(DataPoints() + 1);
        // The byte count keeps only its low 16 bits, while the 32-bit point count behind it stays
        // exact. 1024 points give 1025 and 2050 bytes; 39999 points give 40000 and 80000 - 65536 =
        // 14464.
        const uint16_t bufSize = static_cast<uint16_t>(points * 2);
        put(&bufSize, 2);
        if (data.size() >= 6) std::memcpy(data.data() + 2, &points, 4);
        return true;
    }
    case 27:
        return put(chipInfo, 44);
    case 28:
        chipInfoWritten.push_back(data);
        return true;
    case 42:
        areas_.clear();
        return true;
    case 43: {
        if (data.size() < 12) return false;
        int16_t v[6];
        std::memcpy(v, data.data(), 12);
        // Positions arrive counted from 0 and are kept counted from 1. Bins below 1 are refused,
        // since DataPoints divides by them.
        Area a{v[0] + 1, v[1] + 1, v[2], v[3], v[4], v[5]};
        if (a.xbin < 1 || a.ybin < 1) return false;
        // Areas may arrive in any order; a gap is filled with default areas of one point, which
        // DataPoints counts until they are overwritten. Index 42 empties the list first, so areas
        // of an earlier set-up do not add to the size.
        if (areas_.size() <= r.value) areas_.resize(r.value + 1);
        areas_[r.value] = a;
        return true;
    }
    case 44:
        return u16(1); // ready
    case 13:           // start
        // position_ is left alone here: a stream already being read runs to its end, and the read
        // after that picks up the new start.
        ++starts_;
        started_.notify_all();
        return true;
    case 2:
        return u16(busyAfterStart ? 1 : 0); // status
    case 14:
    case 8:
    case 25:
    case 91:
    case 101:
        return true;
    case 15:
        count = r.value ? r.value : 1;
        return true;
    case 16:
        return u16(count);
    case 21:
        exposureMs = r.value;
        return true;
    case 51:
        data[0] = hwAveraging;
        return true;
    case 109:
        return put(scdReading, 6);
    case 47:
    case 49:
    case 118:
    case 123:
    case 126:
    case 127:
        return true;
    case 145:
        data[0] = divisor;
        return true;
    case 146:
        return r.value < 5 ? put(&fit[r.value], 4) : false;
    case 147: {
        float f = 0;
        if (data.size() != 4) return false;
        std::memcpy(&f, data.data(), 4);
        fitWritten.emplace_back(r.value, f);
        return true;
    }
    case 136:
        laser = r.value;
        return true;
    case 137:
        return u16(laser);
    case 79:
        gain = r.value;
        return true;
    case 80:
        return u16(gain);
    case 22: {
        const uint32_t e = exposureMs;
        return put(&e, 4);
    }
    case 73:
        return u16(extraWords);
    case 71:
    case 77:
        data[0] = 0;
        // Index 71 places the text at byte 2 when the buffer has more than two bytes, otherwise it
        // goes to byte 1. With its terminator the text takes 7 bytes, so at byte 2 it needs a
        // buffer of at least 9.
        return text(data.size() > 2 && r.index == 71 ? 2 : 1, "16 Bit");
    case 72:
    case 78:
    case 81:
    case 83:
    case 92:
    case 93:
        data[0] = 0xFF;
        return true;
    case 74:
        return u16(0);
    case 122:
        return u16(0);
    case 124:
        // Rewinds the list and falls through to return its first pair; 125 returns the following
        // ones. Past the end the answer stays (0, 0), which tells the reader to stop.
        correctionAt_ = 0;
        [[fallthrough]];
    case 125: {
        int16_t xy[2] = {0, 0};
        if (correctionAt_ < correction.size()) {
            xy[0] = correction[correctionAt_].first;
            xy[1] = correction[correctionAt_].second;
            ++correctionAt_;
        }
        return put(xy, 4);
    }
    default:
        return false;
    }
}

bool VelloranCamera::Bulk(uint32_t, size_t max, std::vector<uint8_t>& data) {
    std::unique_lock<std::mutex> lock(mutex_);
    // Between streams a read waits for a start newer than the last one streamed. If several starts
    // came meanwhile, only the latest is streamed. A timeout changes nothing, so the read can be
    // repeated.
    if (!streaming_) {
        if (!started_.wait_for(lock, std::chrono::seconds(5), [&] { return starts_ > streamed_; }))
            return false;
        streamed_ = starts_;
        streaming_ = true;
        position_ = 0;
    }
    data.assign(max, 0);
    const size_t words = DataPoints() * count + 1;
    for (size_t i = 0; i + 1 < max; i += 2) {
        const size_t k = (position_ + i) / 2;
        const uint16_t v = k < words ? StreamWord(streamed_, k) : 0;
        data[i] = static_cast<uint8_t>(v);
        data[i + 1] = static_cast<uint8_t>(v >> 8);
    }
    position_ += max;
    // The stream ends once the spare word has been handed out, and the next read waits for a new
    // start. With 1025 words (2050 bytes) and reads of 512 bytes, four reads reach 2048 and the
    // fifth, padded with zeros, ends it.
    if (position_ >= words * 2) streaming_ = false;
    return true;
}

} // namespace qor::sim::usbcam
