/*
 * Puts USB board access behind one process-wide Driver, built on first use or replaced through
 * SetDriver, and supplies a simulated driver that answers the same control codes from memory.
 * SimDriver keeps boards by name; opening one gives a SimDevice that shares the board and holds a
 * plain pointer back to its driver, so the driver must outlive its devices. Vendor requests and
 * bulk reads pass through a fixed sequence: check the arguments, draw the fault, call the board's
 * handler, alter the answer, log the transfer. The driver's mutex guards the call count, the log
 * and the fault countdown.
 */
#include "qor/io/usb.h"

#include <algorithm>
#include <cstring>

#include "qor/os/clock.h"

namespace qor::io::usb {

std::unique_ptr<Driver> MakeLibusbDriver(); // usb_libusb.cpp

// Both Ioctl switches, the simulated one and the libusb one, handle exactly these codes. A code
// added here needs a case in each, or the call ends in their default branch and returns false.
bool IsDriverCode(uint32_t code) {
    switch (code) {
    case kIoctlGetPipeInfo:
    case kIoctlGetDeviceDescriptor:
    case kIoctlGetConfigurationDescriptor:
    case kIoctlGetStringDescriptor:
    case kIoctlBulkRead:
    case kIoctlGetCurrentFrameNumber:
    case kIoctlVendorOrClassRequest:
    case kIoctlAnchorDownload:
    case kIoctlGetDriverVersion:
        return true;
    default:
        return false;
    }
}

namespace {
std::mutex g_usbDriverMutex;
std::shared_ptr<Driver> g_usbDriver;
} // namespace

// Creation happens under the lock, so two first callers cannot build two drivers. The returned
// reference does not own the driver: it must stay installed, or be held elsewhere, while the
// reference is used.
Driver& CurrentDriver() {
    std::lock_guard<std::mutex> lock(g_usbDriverMutex);
    if (!g_usbDriver) g_usbDriver = std::shared_ptr<Driver>(MakeLibusbDriver());
    return *g_usbDriver;
}

// Passing null drops the present driver, and the next CurrentDriver call builds the libusb one
// again.
void SetDriver(std::shared_ptr<Driver> driver) {
    std::lock_guard<std::mutex> lock(g_usbDriverMutex);
    g_usbDriver = std::move(driver);
}

// Byte 0 holds the descriptor's length and the text starts at byte 2 as little-endian UTF-16. {6,
// 3, 0x41, 0, 0x42, 0} gives "AB"; with size 5 the last half character is dropped and the result
// is "A". Null or fewer than two bytes give an empty string.
std::u16string StringFromDescriptor(const uint8_t* data, size_t size) {
    std::u16string s;
    if (!data || size < 2) return s;
    // The length byte may claim more than was received, so the smaller of the two bounds the loop.
    size_t len = std::min<size_t>(data[0], size);
    for (size_t i = 2; i + 1 < len; i += 2) {
        char16_t c = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
        if (c == 0) break;
        s.push_back(c);
    }
    return s;
}

// ---- Simulated driver -------------------------------------------------------------------

class SimDevice : public Device {
public:
    // Sharing ownership of the board lets an open device go on working with it after
    // SimDriver::Remove or a replacing Add.
    SimDevice(SimDriver* driver, std::string name, std::shared_ptr<SimBoard> board)
        : driver_(driver), name_(std::move(name)), board_(std::move(board)) {}

    bool Ioctl(uint32_t code, const void* in, uint32_t inSize, void* out, uint32_t outSize,
               uint32_t* returned) override {
        {
            // The count covers every call, including unknown codes and calls to an unplugged
            // board. The inner scope must end here because StrikingFault and Record lock the same
            // non-recursive mutex later in this call.
            std::lock_guard<std::mutex> lock(driver_->mutex_);
            ++driver_->calls_;
        }
        uint32_t dummy = 0;
        // Pointing at a local lets the cases below write the count without testing for null.
        if (!returned) returned = &dummy;
        *returned = 0;
        SimBoard& b = *board_;
        // An unplugged board fails here, before any case runs, so such calls are counted but leave
        // no entry in the transfer log.
        if (b.unplugged) return false;
        auto* o = static_cast<uint8_t*>(out);
        // Copies as much of the answer as fits and reports that size; a truncated answer still
        // succeeds. A null buffer fails unless the answer is empty, even when outSize is 0.
        auto put = [&](const std::vector<uint8_t>& v) {
            if (!o && !v.empty()) return false;
            uint32_t n = static_cast<uint32_t>(std::min<size_t>(v.size(), outSize));
            if (n) std::memcpy(o, v.data(), n);
            *returned = n;
            return true;
        };
        switch (code) {
        case kIoctlGetDeviceDescriptor: {
            // Two-byte values go low byte first: vendor id 0x0547 becomes 0x47, 0x05. The string
            // indexes 1, 2 and 3 must agree with those the string descriptor case looks up.
            std::vector<uint8_t> d = {18,
                                      1,
                                      0x00,
                                      0x02,
                                      0xFF,
                                      0xFF,
                                      0xFF,
                                      64,
                                      uint8_t(b.vendorId),
                                      uint8_t(b.vendorId >> 8),
                                      uint8_t(b.productId),
                                      uint8_t(b.productId >> 8),
                                      0x01,
                                      0x00,
                                      1,
                                      2,
                                      uint8_t(b.serialNumber.empty() ? 0 : 3),
                                      1};
            return put(d);
        }
        case kIoctlGetStringDescriptor: {
            if (!in || inSize < 1) return false;
            uint8_t index = static_cast<const uint8_t*>(in)[0];
            const std::u16string* s = index == 1   ? &b.manufacturer
                                      : index == 2 ? &b.product
                                      : index == 3 ? &b.serialNumber
                                                   : nullptr;
            std::vector<uint8_t> d;
            // Index 0 asks for the list of languages instead of a text, so it is answered before
            // the check that refuses unknown indexes.
            if (index == 0) {
                d = {4, 3, 0x09, 0x04};
            } else {
                if (!s || (index == 3 && s->empty())) return false;
                // The length counts the two header bytes and two bytes per character: "AB" gives
                // 6. One byte can express at most 126 characters.
                d = {uint8_t(2 + 2 * s->size()), 3};
                for (char16_t c : *s) {
                    d.push_back(uint8_t(c));
                    d.push_back(uint8_t(c >> 8));
                }
            }
            return put(d);
        }
        case kIoctlGetDriverVersion: {
            std::vector<uint8_t> v;
            for (uint16_t part : b.driverVersion) {
                v.push_back(static_cast<uint8_t>(part));
                v.push_back(static_cast<uint8_t>(part >> 8));
            }
            return put(v);
        }
        case kIoctlGetCurrentFrameNumber:
            return put({0, 0, 0, 0});
        case kIoctlGetConfigurationDescriptor:
            // A fixed answer that does not follow the board: pipeEndpoints changes only what
            // kIoctlGetPipeInfo reports.
            return put({9, 2, 32, 0, 1,    1, 0, 0x80, 50, 9, 4, 0,    0, 2, 0xFF, 0,
                        0, 0, 7,  5, 0x01, 2, 0, 2,    0,  7, 5, 0x81, 2, 0, 2,    0});
        case kIoctlGetPipeInfo: {
            // The answer is a 16-byte header with the pipe count at byte 12, then 20 bytes per
            // pipe with the endpoint address at offset 2. With two pipes it is 56 bytes long and
            // the second address is at byte 38. The libusb driver uses the same layout and the
            // same limit of 14.
            const size_t pipes = std::min<size_t>(b.pipeEndpoints.size(), 14);
            std::vector<uint8_t> d(16 + pipes * 20, 0);
            d[12] = static_cast<uint8_t>(pipes);
            for (size_t i = 0; i < pipes; ++i)
                d[16 + 20 * i + 2] = b.pipeEndpoints[i];
            return put(d);
        }
        case kIoctlVendorOrClassRequest: {
            SimTransfer t;
            t.kind = SimTransfer::Kind::kVendor;
            t.length = outSize;
            // A request refused here is still logged as failed, but it does not use up a step of
            // the fault countdown.
            if (!in || inSize < sizeof(VendorRequestBlock) || !b.vendorRequest)
                return Record(std::move(t), false);
            std::memcpy(&t.block, in, sizeof t.block);
            std::vector<uint8_t> data;
            // Outgoing data is copied before the fault is drawn, so the log shows what was sent
            // even when the transfer fails.
            if (t.block.direction != 1 && o && outSize) t.data.assign(o, o + outSize);
            const SimBoard::Fault f = StrikingFault();
            if (!Before(f)) return Record(std::move(t), false);
            if (t.block.direction == 1) {
                // The handler of a read receives a zeroed buffer of the requested size, so bytes
                // it leaves alone reach the caller as zeros.
                data.assign(outSize, 0);
                if (!b.vendorRequest(t.block, data)) return Record(std::move(t), false);
                // Spoil runs before the unplug check because it is what marks the board unplugged.
                // Unlike a bulk read, a vendor read that is cut off this way hands no partial data
                // to the caller.
                Spoil(f, data);
                if (f == SimBoard::Fault::kUnplug) return Record(std::move(t), false);
                return Record(std::move(t), put(data));
            }
            data = t.data;
            if (f == SimBoard::Fault::kUnplug || !b.vendorRequest(t.block, data))
                return Record(std::move(t), false);
            *returned = outSize;
            return Record(std::move(t), true);
        }
        case kIoctlBulkRead: {
            SimTransfer t;
            t.kind = SimTransfer::Kind::kBulkRead;
            t.length = outSize;
            if (!in || inSize < 4 || !b.bulkRead) return Record(std::move(t), false);
            // The pipe number is copied out because the caller's buffer need not be aligned for a
            // 32-bit read.
            std::memcpy(&t.pipe, in, 4);
            const SimBoard::Fault f = StrikingFault();
            if (!Before(f)) return Record(std::move(t), false);
            std::vector<uint8_t> data;
            if (!b.bulkRead(t.pipe, outSize, data)) return Record(std::move(t), false);
            Spoil(f, data);
            if (f == SimBoard::Fault::kUnplug) {
                // What arrived before the board went away is in the buffer; the call fails.
                put(data);
                *returned = 0;
                return Record(std::move(t), false);
            }
            return Record(std::move(t), put(data));
        }
        // Downloads draw no fault, so they neither fail through one nor count towards faultAfter.
        case kIoctlAnchorDownload: {
            SimTransfer t;
            t.kind = SimTransfer::Kind::kAnchorDownload;
            t.length = outSize;
            if (!in || inSize < 2 || !b.anchorDownload) return Record(std::move(t), false);
            // The address arrives low byte first: bytes 0x00, 0xE6 mean 0xE600.
            t.address = static_cast<uint16_t>(static_cast<const uint8_t*>(in)[0] |
                                              (static_cast<const uint8_t*>(in)[1] << 8));
            if (o && outSize) t.data.assign(o, o + outSize);
            if (!b.anchorDownload(t.address, o, outSize)) return Record(std::move(t), false);
            *returned = outSize;
            return Record(std::move(t), true);
        }
        default:
            return false;
        }
    }

private:
    // Hands ok back unchanged so that a case can log and return in one statement. For reads the
    // log keeps the requested length but not the answer, since t.data is filled only for outgoing
    // data.
    bool Record(SimTransfer t, bool ok) {
        t.device = name_;
        t.ok = ok;
        std::lock_guard<std::mutex> lock(driver_->mutex_);
        driver_->transfers_.push_back(std::move(t));
        return ok;
    }

    // The board's fault when it strikes at this transfer.
    SimBoard::Fault StrikingFault() {
        std::lock_guard<std::mutex> lock(driver_->mutex_);
        SimBoard& b = *board_;
        if (b.fault == SimBoard::Fault::kNone) return b.fault;
        // With faultAfter at 2, two transfers pass and the third is struck, as is each one after
        // it while the fault stays set. The countdown belongs to the board, so all devices open on
        // it share it.
        if (b.faultAfter > 0) {
            --b.faultAfter;
            return SimBoard::Fault::kNone;
        }
        return b.fault;
    }

    // Faults that strike before the board answers; false when the transfer fails there.
    bool Before(SimBoard::Fault f) {
        SimBoard& b = *board_;
        switch (f) {
        case SimBoard::Fault::kStall:
            return false;
        case SimBoard::Fault::kLate:
            // An answer later than the time-out costs the caller only the time-out: lateMs 300
            // with timeoutMs 200 sleeps 200 ms and fails. Equal values still succeed.
            if (b.lateMs > b.timeoutMs) {
                qor::os::Sleep(b.timeoutMs);
                return false;
            }
            qor::os::Sleep(b.lateMs);
            return true;
        default:
            return true;
        }
    }

    // Faults that change what the board answers.
    void Spoil(SimBoard::Fault f, std::vector<uint8_t>& data) {
        SimBoard& b = *board_;
        switch (f) {
        case SimBoard::Fault::kShort:
            // Zero shortBytes means half the answer, and the minimum keeps resize from lengthening
            // it: 64 bytes become 10 for shortBytes 10, stay 64 for 100 and become 32 for 0.
            data.resize(b.shortBytes ? std::min(b.shortBytes, data.size()) : data.size() / 2);
            break;
        case SimBoard::Fault::kGarbage: {
            // The generator restarts from the same seed each time, so the garbage is repeatable.
            // The length of the answer does not change.
            uint32_t x = 0x2545F491u;
            for (uint8_t& v : data) {
                x ^= x << 13;
                x ^= x >> 17;
                x ^= x << 5;
                v = static_cast<uint8_t>(x >> 24);
            }
            break;
        }
        case SimBoard::Fault::kUnplug:
            data.resize(data.size() / 2);
            // From here on Ioctl fails at its first check for every device on this board, and
            // SimDriver::Open refuses it.
            b.unplugged = true;
            break;
        default:
            break;
        }
    }

    SimDriver* driver_;
    std::string name_;
    std::shared_ptr<SimBoard> board_;
};

// The caller gets the live board, not a copy, so changes made through the pointer affect devices
// already open on it. Adding a known name replaces its board for later opens only.
std::shared_ptr<SimBoard> SimDriver::Add(const std::string& name, SimBoard board) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto p = std::make_shared<SimBoard>(std::move(board));
    for (auto& e : boards_)
        if (e.first == name) {
            e.second = p;
            return p;
        }
    boards_.emplace_back(name, p);
    return p;
}

void SimDriver::Remove(const std::string& name) {
    std::lock_guard<std::mutex> lock(mutex_);
    boards_.erase(std::remove_if(boards_.begin(), boards_.end(), [&](auto& e) { return e.first == name; }),
                  boards_.end());
}

// An unplugged board gives null just as an unknown name does.
std::unique_ptr<Device> SimDriver::Open(const std::string& name) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& e : boards_)
        if (e.first == name && !e.second->unplugged)
            return std::make_unique<SimDevice>(this, e.first, e.second);
    return nullptr;
}

size_t SimDriver::CallCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
}

// Returns a copy, so the caller can inspect it while other threads go on logging.
std::vector<SimTransfer> SimDriver::Transfers() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return transfers_;
}

// Empties the log only; the number CallCount reports keeps growing.
void SimDriver::ClearTransfers() {
    std::lock_guard<std::mutex> lock(mutex_);
    transfers_.clear();
}

} // namespace qor::io::usb
