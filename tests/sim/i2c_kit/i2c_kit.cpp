/*
 * Plays a two-wire bus and the chips on it in memory. Write and Read both go through Carry, which
 * applies the fault set for the address, answers for the bus switch itself, and otherwise passes
 * the bytes to the device Find picks. The devices keep state between transfers: a command, pointer
 * or address written first decides what a later read answers. They have no lock of their own; the
 * bus's mutex covers the calls it makes to them.
 */
#include "i2c_kit.h"

#include <qor/os/clock.h>

#include <algorithm>
#include <cmath>

namespace qor::sim::i2c {

// ---- bus -------------------------------------------------------------------------------------

void Bus::AddSwitch(uint8_t address, SwitchKind kind) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_hasSwitch = true;
    m_switchAddress = address;
    m_switchKind = kind;
}

void Bus::Attach(uint8_t address, std::shared_ptr<Device> device, int branch) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_devices[{branch, address}] = std::move(device);
}

void Bus::SetFault(uint8_t address, Fault fault, uint32_t lateMs) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (fault == Fault::kNone)
        m_faults.erase(address);
    else
        m_faults[address] = {fault, lateMs};
}

int Bus::Branch() const {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_branch;
}

void Bus::SetRecording(bool on) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_recording = on;
}

std::vector<Transfer> Bus::Transfers() const {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_transfers;
}

void Bus::ClearTransfers() {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_transfers.clear();
}

Device* Bus::Find(uint8_t address) const {
    auto it = m_devices.find({kRoot, address});
    // The root is searched first, so a root device hides one at the same address on the selected
    // branch. The pointer stays owned by m_devices, and callers hold the lock.
    if (it == m_devices.end() && m_branch != kRoot) it = m_devices.find({m_branch, address});
    return it == m_devices.end() ? nullptr : it->second.get();
}

bool Bus::Write(uint8_t address, const uint8_t* data, size_t length) {
    return Carry(true, address, const_cast<uint8_t*>(data), length);
}

bool Bus::Read(uint8_t address, uint8_t* data, size_t length) {
    return Carry(false, address, data, length);
}

bool Bus::Carry(bool write, uint8_t address, uint8_t* data, size_t length) {
    // The lock stays held through the wait and the device call, which keeps transfers whole; being
    // recursive, it lets a device's callback use the bus again on the same thread.
    std::unique_lock<std::recursive_mutex> lock(m_mutex);
    Transfer t;
    t.write = write;
    // Taken before a switch write changes it: the write that selects branch 5 is itself logged
    // with the branch in force until then.
    t.branch = m_branch;
    t.address = address;
    // Closes the transfer on every path and passes its result through. It moves t away, so it can
    // run only once per call.
    auto record = [&](bool answered, size_t delivered) {
        t.answered = answered;
        if (data) t.bytes.assign(data, data + std::min(delivered, length));
        if (m_recording) m_transfers.push_back(std::move(t));
        return answered;
    };
    const auto fault =
        m_faults.count(address) ? m_faults[address] : std::pair<Fault, uint32_t>{Fault::kNone, 0};
    if (fault.first == Fault::kSilent) return record(false, write ? length : 0);
    if (fault.first == Fault::kLate) {
        // The device answers after its delay; the bus is held meanwhile, as a stretched clock holds it.
        qor::os::Sleep(fault.second);
    }
    if (m_hasSwitch && address == m_switchAddress) {
        if (!write) {
            if (length && data) data[0] = static_cast<uint8_t>(m_branch < 0 ? 0 : m_branch);
            return record(length == 1, length);
        }
        if (length != 1 || !data) return record(false, length);
        // With kNumber, 5 selects branch 5. In the other form 0x05 has bit 2 set and selects
        // branch 1, while 0x01 lacks it and deselects all branches.
        if (m_switchKind == SwitchKind::kNumber)
            m_branch = data[0];
        else
            m_branch = (data[0] & 0x04) ? (data[0] & 0x03) : kRoot;
        return record(true, length);
    }
    Device* d = Find(address);
    if (!d) return record(false, write ? length : 0);
    if (fault.first == Fault::kGarbage) {
        if (!write)
            for (size_t i = 0; i < length; ++i) {
                // The state starts from a fixed seed and carries on from read to read, so the same
                // reads give the same noise in each run. The low bits of such a generator repeat
                // soon, hence the top byte.
                m_noise = m_noise * 1664525u + 1013904223u;
                data[i] = static_cast<uint8_t>(m_noise >> 24);
            }
        return record(true, length);
    }
    if (fault.first == Fault::kDropped) {
        // Only the first byte goes through; the transfer fails.
        if (write) {
            if (length) d->Write(data, 1);
        } else if (length) {
            // The device is asked for the full length because some parts refuse any other, such as
            // the two-byte ADS7828 read; its side effects happen, but only byte 0 reaches the
            // caller.
            std::vector<uint8_t> whole(length, 0);
            d->Read(whole.data(), length);
            data[0] = whole[0];
        }
        return record(false, length ? 1 : 0);
    }
    const bool ok = write ? d->Write(data, length) : d->Read(data, length);
    return record(ok, length);
}

// ---- ADS7828 -----------------------------------------------------------------------------------

int Ads7828::Channel(uint8_t command, Convention convention) {
    const int bits = (command >> 4) & 7;
    if (convention == Convention::kLinear) return bits;
    // Rotates the three-bit code left by one: code 1 gives channel 2, code 4 (binary 100) gives 1
    // and code 6 (110) gives 5.
    return ((bits & 3) << 1) | (bits >> 2);
}

bool Ads7828::Write(const uint8_t* data, size_t length) {
    if (length != 1) return false;
    m_channel = Channel(data[0], m_convention);
    return true;
}

bool Ads7828::Read(uint8_t* data, size_t length) {
    if (length != 2) return false;
    conversions.push_back(m_channel);
    const uint16_t c = static_cast<uint16_t>((source ? source(m_channel) : counts[m_channel]) & 0x0FFF);
    data[0] = static_cast<uint8_t>(c >> 8);
    data[1] = static_cast<uint8_t>(c & 0xFF);
    return true;
}

// ---- DAC, expander -----------------------------------------------------------------------------

bool Dac12::Write(const uint8_t* data, size_t length) {
    if (length != 2) return false;
    code = static_cast<uint16_t>((data[0] & 0x0F) << 8 | data[1]);
    history.push_back(code);
    return true;
}

bool Dac12::Read(uint8_t*, size_t) {
    return false; // write-only
}

bool Expander16::Write(const uint8_t* data, size_t length) {
    if (length == 0 || length > 2) return false;
    latch = length == 2 ? static_cast<uint16_t>(data[0] | data[1] << 8)
                        : static_cast<uint16_t>((latch & 0xFF00) | data[0]);
    return true;
}

bool Expander16::Read(uint8_t* data, size_t length) {
    if (length == 0 || length > 2) return false;
    // Without a reader a pin reads 1 only where latch and input are both 1: latch 0x00FF with
    // inputs 0x0F0F answers 0x000F.
    const uint16_t v = reader ? reader(latch) : static_cast<uint16_t>(inputs & latch);
    data[0] = static_cast<uint8_t>(v & 0xFF);
    if (length == 2) data[1] = static_cast<uint8_t>(v >> 8);
    return true;
}

// ---- LM75, LM80 --------------------------------------------------------------------------------

void Lm75::SetCelsius(double celsius) {
    // Counts half degrees and puts them in the top nine bits: 25.5 becomes 51, shifted 0x1980;
    // -0.5 becomes -1, shifted 0xFF80.
    const auto halves = static_cast<int16_t>(std::lround(celsius * 2));
    const auto word = static_cast<uint16_t>(halves << 7);
    temperature = {static_cast<uint8_t>(word >> 8), static_cast<uint8_t>(word & 0x80)};
}

bool Lm75::Write(const uint8_t* data, size_t length) {
    if (length < 1) return false;
    m_pointer = data[0] & 0x03;
    return true;
}

bool Lm75::Read(uint8_t* data, size_t length) {
    if (length != 2 || m_pointer != 0) return false;
    std::array<uint8_t, 2> t = temperature;
    if (!script.empty()) {
        t = script.front();
        script.erase(script.begin());
    }
    data[0] = t[0];
    data[1] = t[1];
    return true;
}

bool Lm80::Write(const uint8_t* data, size_t length) {
    if (length < 1) return false;
    m_pointer = data[0];
    // m_pointer stays at the first register; the cast wraps the index at 256, so two values from
    // 0xFF land in 0xFF and 0x00.
    for (size_t i = 1; i < length; ++i)
        registers[static_cast<uint8_t>(m_pointer + i - 1)] = data[i];
    return true;
}

bool Lm80::Read(uint8_t* data, size_t length) {
    for (size_t i = 0; i < length; ++i) {
        const auto reg = static_cast<uint8_t>(m_pointer + i);
        data[i] = measure && reg >= 0x20 && reg <= 0x28 ? measure(reg) : registers[reg];
    }
    return length > 0;
}

// ---- parameter store ---------------------------------------------------------------------------

bool ParameterStore::Write(const uint8_t* data, size_t length) {
    // An empty store refuses, as the modulo below would divide by zero. Two bytes alone just set
    // the address for a following read.
    if (length < 2 || bytes.empty()) return false;
    m_address = (static_cast<size_t>(data[0]) << 8 | data[1]) % bytes.size();
    for (size_t i = 2; i < length; ++i)
        bytes[(m_address + i - 2) % bytes.size()] = data[i];
    return true;
}

bool ParameterStore::Read(uint8_t* data, size_t length) {
    if (bytes.empty()) return false;
    for (size_t i = 0; i < length; ++i) {
        // Unlike a write, which leaves m_address at its first byte, a read moves it on, so the
        // next read continues there.
        data[i] = bytes[m_address];
        m_address = (m_address + 1) % bytes.size();
    }
    return length > 0;
}

} // namespace qor::sim::i2c
