// The line-scan board test fixture (USB product 505) on the simulated USB driver, and the
// loop-back and address-pattern wiring of a line-scan board mounted in it.
//
// The fixture answers vendor request 0xB2 by index: 9/10 its byte registers (port A 0x80, port C
// 0xA0, port E 0xB1), 110 its identity, 0xC8/0xC9 its I2C bus, 210/212 the clock generator, 215
// an expander pin. On the bus: two ADS7828 converters (0x48: 5 V, 0x49: 3.3 V full scale; the
// command byte's bits 4-6 select the input as sent), the readout DACs 0x0C and 0x0D (read back on
// 0x49 inputs 3 and 7), the switch device 0x24 and the slave-I2C port of the board (0x10).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "qor/sim/sim.h"
#include "usbboards_sim.h"

namespace qor::sim::lscan {

class LScanFixtureBoard {
public:
    LScanFixtureBoard(UsbBus& bus, int n);
    std::shared_ptr<io::usb::SimBoard> board;

    // Sets what a converter input reads (volts, turned into counts of its full scale).
    void SetVolts(uint16_t adc, int input, double volts);
    // A healthy imager board in the fixture: its CCD output (0x48 input 5) and the Hamamatsu
    // board's main power (input 6) follow the fixture DAC 0x0C.
    void SetHealthyImager();
    // The main board of the I2C Hamamatsu head board: powered through the switch device 0x24, so
    // its MAIN POWER_IN reads 0.02 V, and its filtered supply 1.42 V.
    void SetI2CHamamatsuMainBoard();
    // Everything below is guarded by `mutex` (the handler locks it).
    mutable std::mutex mutex;
    uint32_t identity = 0;
    int identityBytes = 4; // length of the identity reply (longer than asked: the transfer fails)
    std::map<uint8_t, uint8_t> registers = {{0x80, 0x01}, {0xA0, 0xE7}, {0xB1, 0x00}};
    std::map<std::pair<uint16_t, int>, uint16_t> counts; // (converter, input) -> count
    // Optional model of an input: when set and it answers true, its count replaces the table's.
    std::function<bool(uint16_t adc, int input, uint16_t* count)> analog;
    uint16_t silentAdc = 0;                        // a converter (0x48-0x4B) that never answers
    std::map<uint16_t, uint16_t> dacs;             // fixture DAC counts
    uint8_t powerSwitch[2] = {0xFF, 0xFF};         // device 0x24
    bool powerSwitchAnswers = true;                // device 0x24 acknowledges
    std::vector<uint8_t> slaveTime = {0, 0, 0, 0}; // integration time of the slave port
    std::vector<uint8_t> slaveReply;               // the next 8-byte read of 0x10
    int slaveCorrupt = -1;                         // a reply byte (2-5) answered one too low
    // Received.
    std::vector<std::pair<uint16_t, uint8_t>> pins;                     // (value, level) of index 215
    std::vector<std::pair<uint16_t, std::vector<uint8_t>>> clockBlocks; // (index, block)
    std::vector<std::pair<uint8_t, uint8_t>> registerWrites;            // (register, value)
    std::vector<std::pair<uint16_t, std::vector<uint8_t>>> i2cWrites;   // (address, bytes)

private:
    bool Vendor(const io::usb::VendorRequestBlock& r, std::vector<uint8_t>& data);
    std::map<uint16_t, int> selected_; // converter -> input selected by the last command
};

// Wires a line-scan board as the fixture holds it: its serial port looped back (`serialLoss`
// bytes of each block lost, `serialExtra` bytes added), and, while its test pattern is on
// (0xB2 index 21, value 1), lines carrying an address counter (plus `patternOffset`, with
// `stuckBits` forced on).
struct LineScanWiring {
    explicit LineScanWiring(usbboards::LineScanBoard& b);
    usbboards::LineScanBoard& lineScan;
    std::mutex mutex;
    size_t serialLoss = 0, serialExtra = 0;
    bool pattern = false;
    uint32_t nextAddress = 0;
    int32_t patternOffset = 0;
    uint16_t stuckBits = 0;
};

} // namespace qor::sim::lscan
