// The Velloran test fixture and the board on it, on the simulated USB driver: the fixture's I2C
// tree (multiplexers 0x71, 0x70, 0x74, 0x76; latches; 12- and 8-bit DACs; ADS7828 converters
// that decode their command byte), the board's parameters (request 0xB4, 32-bit floats), its
// external RAM (0xA3), EEPROM (0xA2), FPGA registers (0xB2 0xCA/0xCB), state tables (0xB5) and
// command requests (0xB0). Analog values come from `adc`, parameter read-backs from `parameter`.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "qor/sim/sim.h"

namespace qor::sim::vfixture {

// The channel each multiplexer has open (-1: none).
struct MuxState {
    int m71 = -1, m70 = -1, m74 = -1, m76 = -1;
};

struct I2CWrite {
    uint8_t address;
    std::vector<uint8_t> data;
    MuxState route; // the tree when it was written
};

class VelloranFixture {
public:
    VelloranFixture(UsbBus& bus, int n, uint16_t productId = 7,
                    std::u16string product = u"USB Velloran Test");
    std::shared_ptr<io::usb::SimBoard> board;

    mutable std::mutex mutex; // held while a request is served (the callbacks run under it)

    // ---- I2C ----
    MuxState mux;
    std::vector<I2CWrite> writes;     // every I2C write, in order
    std::vector<uint8_t> adcCommands; // every ADS7828 command byte
    std::map<uint8_t, uint16_t> latches = {{0x20, 0xFFFF}, {0x21, 0xFFFF}, {0x22, 0xFFFF}, {0x39, 0x0000}};
    std::set<uint8_t> silent; // addresses that do not answer (the transfer stalls)
    // Called (under `mutex`) before each I2C transfer: a test may hold a transfer here.
    std::function<void(uint8_t address)> beforeI2C;
    // Counts of converter `address`, physical channel 0-7, under the current route.
    std::function<double(uint8_t address, int channel, const MuxState& route)> adc;
    uint8_t adcTopBits = 0;          // or-ed into the first reply byte (a converter fault)
    std::vector<double> adcSequence; // when not empty, the counts of the next conversions in turn
    // Each DAC (address and route) and its last 16-bit value as written.
    std::map<std::pair<uint8_t, int>, uint16_t> dacs;

    // ---- board parameters ----
    std::map<uint16_t, float> parametersSet; // the last value set of each id
    std::vector<std::pair<uint16_t, float>> parameterLog;
    // What a read of `id` answers (default: the value last set, 0 when none).
    std::function<float(uint16_t id)> parameter;
    size_t parameterReplyBytes = 8; // fewer: a short reply

    // ---- memory ----
    std::vector<uint8_t> ram = std::vector<uint8_t>(0x10000, 0);
    std::vector<uint8_t> eeprom = std::vector<uint8_t>(0x10000, 0xFF);
    std::set<uint16_t> stuckRamBits;    // addresses whose bit 0 is stuck at 0
    std::set<uint16_t> stuckEepromBits; // EEPROM addresses whose bit 0 is stuck at 0
    std::map<uint16_t, uint8_t> fpga;   // FPGA registers by address
    bool fpgaStuck = false;             // writes to the FPGA registers are lost
    std::vector<std::pair<uint16_t, std::vector<uint8_t>>> tables;   // 0xB5: value, data
    std::vector<std::pair<uint16_t, std::vector<uint8_t>>> commands; // 0xB0 out: sub-code, data
    std::vector<uint16_t> commandsIn;                                // 0xB0 in: sub-code
    std::map<uint16_t, std::vector<uint8_t>> replies;                // 0xB0 in: answer by sub-code

    // ---- the FX2 processor ----
    // "ext AAAA+N" (request 0xA3 write), "anchor AAAA+N", "reset 1" / "reset 0" (CPU control), in order.
    std::vector<std::string> memoryLog;
    // When set, the board re-enumerates under this product (and product text) once the 8051 is
    // released after program blocks (writes of more than one byte) went above 0x1FFF.
    uint16_t programProduct = 0;
    std::u16string programText = u"USB Velloran Test";
    // While the board enumerates as this product (its diagnostic loader) its external RAM takes
    // memory tests only: what it is given there is never a program (0: no such product).
    uint16_t memoryTestProduct = 0;
    bool e628Stuck = false; // bit 0 of register 0xE628 does not follow writes
    // The products the board comes back as, in turn, each time the 8051 is released after an
    // image without program blocks was downloaded (the built-in loader images).
    std::deque<uint16_t> reenumeration;
    // The products above come round again, as a board does each time a test runs its loader.
    bool reenumerationCycles = false;
    std::set<uint16_t> stuckHighRamBits; // addresses whose bit 0 is stuck at 1
    // Requests of the board's own program that a test serves (serial port, FX2 ports, LEDs):
    // called first, under `mutex`; -1 leaves the request to the fixture, else its success (0 or 1).
    std::function<int(const io::usb::VendorRequestBlock& r, std::vector<uint8_t>& data)> other;

private:
    bool Vendor(const io::usb::VendorRequestBlock& r, std::vector<uint8_t>& data);
    bool I2C(bool write, uint8_t address, std::vector<uint8_t>& data);
    bool Anchor(uint16_t address, const uint8_t* data, size_t size);
    uint8_t adcCommand_ = 0;
    bool external_ = false; // program blocks written above 0x1FFF since the last release
    bool anchored_ = false; // anchor downloads since the last release
};

} // namespace qor::sim::vfixture
