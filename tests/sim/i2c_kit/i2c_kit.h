// A kit of simulated two-wire (I2C) parts for fixture simulators: a bus with bus switches
// (multiplexers), and the devices the test fixtures carry: the ADS7828 converter (in both command
// conventions the fixture programs use), 12-bit DACs, 16-bit I/O expanders, the LM75 and LM80
// monitors and a parameter store (a serial EEPROM).
//
// A simulator builds its bus from these parts and puts its own devices (a board's FPGA, say) on
// it through `Device`. The bus records every transfer (branch, address, bytes, answered or not),
// and any address can be made to misbehave: silent (no acknowledge), garbage (reads answer
// noise, writes are ignored), late (the answer comes after a wait on the process clock, which a
// test replaces by a ManualClock) or dropped (a read delivers only its first byte and fails; a
// write is cut after its first byte and fails).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace qor::sim::i2c {

// A device on the bus. Write/Read answer false when the device does not acknowledge.
class Device {
public:
    virtual ~Device() = default;
    virtual bool Write(const uint8_t* data, size_t length) = 0;
    virtual bool Read(uint8_t* data, size_t length) = 0;
};

enum class Fault { kNone, kSilent, kGarbage, kLate, kDropped };

// The branch of devices wired before any bus switch.
inline constexpr int kRoot = -1;

struct Transfer {
    bool write = false;
    int branch = kRoot; // the switch's branch when the transfer went through one
    uint8_t address = 0;
    std::vector<uint8_t> bytes; // written, or read back (as delivered)
    bool answered = false;
};

class Bus {
public:
    // How a bus switch reads the byte written to it: the branch number itself, or the PCA9544
    // form (bit 2 enables, bits 0-1 the branch; without bit 2 no branch).
    enum class SwitchKind { kNumber, kPca9544 };

    // A bus switch at `address` (one per bus). Before anything is written to it no branch is
    // selected: only root devices answer.
    void AddSwitch(uint8_t address, SwitchKind kind);
    // A device at `address` on `branch` (kRoot: before the switch). The bus keeps it alive.
    void Attach(uint8_t address, std::shared_ptr<Device> device, int branch = kRoot);
    template <class D, class... Args> std::shared_ptr<D> Add(uint8_t address, int branch, Args&&... args) {
        auto d = std::make_shared<D>(std::forward<Args>(args)...);
        Attach(address, d, branch);
        return d;
    }

    // One transfer; false when nobody acknowledged or the transfer was cut.
    bool Write(uint8_t address, const uint8_t* data, size_t length);
    bool Read(uint8_t address, uint8_t* data, size_t length);

    // A fault for an address (on every branch); kNone clears it. `lateMs` for kLate.
    void SetFault(uint8_t address, Fault fault, uint32_t lateMs = 0);
    int Branch() const;
    void SetRecording(bool on);
    std::vector<Transfer> Transfers() const;
    void ClearTransfers();

private:
    Device* Find(uint8_t address) const;
    bool Carry(bool write, uint8_t address, uint8_t* data, size_t length);

    mutable std::recursive_mutex m_mutex;
    bool m_hasSwitch = false;
    uint8_t m_switchAddress = 0;
    SwitchKind m_switchKind = SwitchKind::kNumber;
    int m_branch = kRoot;
    std::map<std::pair<int, uint8_t>, std::shared_ptr<Device>> m_devices;
    std::map<uint8_t, std::pair<Fault, uint32_t>> m_faults;
    bool m_recording = true;
    std::vector<Transfer> m_transfers;
    uint32_t m_noise = 0x2545F491u;
};

// ADS7828: 8-channel 12-bit converter. A one-byte command selects the channel; a two-byte read
// answers the channel's counts, high nibble first. Single-ended channel select:
//  kLinear    channel = command bits 6-4 (the TE reporter's 0x81 | channel << 4);
//  kDatasheet channel from the C2 C1 C0 code of the data sheet's table (0x8C | code << 4):
//             codes 0-7 select channels 0, 2, 4, 6, 1, 3, 5, 7.
class Ads7828 : public Device {
public:
    enum class Convention { kLinear, kDatasheet };
    explicit Ads7828(Convention convention) : m_convention(convention) {}
    static int Channel(uint8_t command, Convention convention);

    bool Write(const uint8_t* data, size_t length) override;
    bool Read(uint8_t* data, size_t length) override;
    // Counts per channel, or a source asked at each conversion (takes precedence).
    std::array<uint16_t, 8> counts{};
    std::function<uint16_t(int channel)> source;
    // Channels converted, in order.
    std::vector<int> conversions;

private:
    Convention m_convention;
    int m_channel = 0;
};

// A 12-bit DAC written as two bytes, the high nibble first; every code written is kept.
class Dac12 : public Device {
public:
    bool Write(const uint8_t* data, size_t length) override;
    bool Read(uint8_t* data, size_t length) override;
    uint16_t code = 0;
    std::vector<uint16_t> history;
};

// A 16-bit I/O expander: a write of one or two bytes sets the output latch (low byte first); a
// read answers the input pins, low byte first: `inputs` where the latch is 0, else 1 (open drain),
// or what `reader` answers when set.
class Expander16 : public Device {
public:
    bool Write(const uint8_t* data, size_t length) override;
    bool Read(uint8_t* data, size_t length) override;
    uint16_t latch = 0xFFFF;
    uint16_t inputs = 0xFFFF;
    std::function<uint16_t(uint16_t latch)> reader;
};

// LM75 temperature sensor: a one-byte write sets the register pointer; a read of the
// temperature register answers its two bytes (0.5 degree C steps, two's complement).
class Lm75 : public Device {
public:
    void SetCelsius(double celsius);
    bool Write(const uint8_t* data, size_t length) override;
    bool Read(uint8_t* data, size_t length) override;
    std::array<uint8_t, 2> temperature{0x19, 0x00}; // 25.0 degrees C
    // Replies in turn, taken before `temperature` (a sensor whose readings change).
    std::vector<std::array<uint8_t, 2>> script;

private:
    uint8_t m_pointer = 0;
};

// LM80 hardware monitor: 256 registers behind a pointer. A write of [pointer, values...] stores
// the values from the pointer on; a read answers registers from the pointer on. Reads of the
// value registers 0x20-0x28 are what a board measures: set them in `registers`.
class Lm80 : public Device {
public:
    bool Write(const uint8_t* data, size_t length) override;
    bool Read(uint8_t* data, size_t length) override;
    std::array<uint8_t, 256> registers{};
    // Set when a value register is read: what the monitor measured (register, value).
    std::function<uint8_t(uint8_t reg)> measure;

private:
    uint8_t m_pointer = 0;
};

// A parameter store (a serial EEPROM of `size` bytes, 16-bit addresses): a write of [address
// high, address low, bytes...] sets the address and stores the bytes (wrapping inside the
// store); a read answers bytes from the address on.
class ParameterStore : public Device {
public:
    explicit ParameterStore(size_t size = 256) : bytes(size, 0xFF) {}
    bool Write(const uint8_t* data, size_t length) override;
    bool Read(uint8_t* data, size_t length) override;
    std::vector<uint8_t> bytes;

private:
    size_t m_address = 0;
};

} // namespace qor::sim::i2c
