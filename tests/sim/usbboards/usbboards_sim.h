// Simulated USB instrument boards on the simulated USB driver (qor::sim::UsbBus): the line-scan
// board. Faults come from the driver's per-board faults (SimBoard::fault); the transfer record
// is the driver's.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "qor/sim/sim.h"

namespace qor::sim::usbboards {

// The line-scan board (product 5): device information block, status (busy for `busyPolls`
// polls after a start), the line of 16-bit big-endian samples on the bulk pipe of endpoint
// 0x86, gain, fit coefficient texts, external RAM, EEPROM, the FPGA register 0x803D, I2C
// writes (the DACs) and the board's serial port.
class LineScanBoard {
public:
    LineScanBoard(UsbBus& bus, int n, std::u16string product = u"ZQ LINESCAN VER1.12");
    std::shared_ptr<io::usb::SimBoard> board;

    // Sample p of line l (l counts the starts from 1).
    static uint16_t Sample(int line, size_t p) {
        return static_cast<uint16_t>(line * 977 + p * 31 + (p >> 5) + 100);
    }
    int Lines() const;
    uint8_t Gain() const;
    std::vector<uint8_t> Ram(uint32_t address, size_t length) const;
    std::vector<uint8_t> Eeprom(uint32_t address, size_t length) const;

    // What the board answers.
    uint16_t pixels = 1024;
    uint16_t integrationTime = 30;
    std::string fit[5] = {"1.50000e+00", "-2.25000e-01", "3.00000e+02", "1.25000e-03", "4.20000e+01"};
    uint16_t accumulations = 4;      // request 0xB2 index 25, big-endian
    uint16_t spacing = 1400;         // request 0xB2 index 32, little-endian hundredths
    int busyPolls = 0;               // status polls that answer busy after each start
    long reportedBytes = -1;         // the byte count of a reading (-1: twice the pixels)
    uint8_t fpgaRegister = 0x5A;     // the FPGA register 0x803D
    bool fpgaStuck = false;          // writes to the FPGA register are lost
    std::vector<uint32_t> badRam;    // RAM addresses whose bit 0 reads inverted
    std::vector<uint32_t> badEeprom; // EEPROM addresses whose bit 0 reads inverted
    std::string serialIn;            // what the board's serial port has received from outside
    // Received.
    std::vector<std::pair<uint16_t, std::vector<uint8_t>>> i2cWrites; // address, bytes
    std::string serialOut;
    std::vector<uint16_t> startIndexes; // index of each start request
    std::vector<uint16_t> startTimes;   // its value (the integration time)

private:
    bool Vendor(const io::usb::VendorRequestBlock& r, std::vector<uint8_t>& data);
    bool Bulk(uint32_t pipe, size_t max, std::vector<uint8_t>& data);

    mutable std::mutex mutex_;
    std::vector<uint8_t> ram_ = std::vector<uint8_t>(0x10000, 0);
    std::vector<uint8_t> eeprom_ = std::vector<uint8_t>(0x10000, 0xFF);
    int lines_ = 0;
    int busy_ = 0;
    uint8_t gain_ = 0;
    bool reset_ = false;
    uint8_t marker_ = 0;
};

// The compact spectrometer board (Pellum, product 0x100) and the motor controller board
// (Garrow, product 0x101): vendor requests 0xB3 (commands in the index), 0xB2 (registers and
// parameters) and the loader's memory requests. Moves keep the board busy for `busyPolls` polls;
// the initialise request keeps the initialisation status non-zero for `initPolls` reads.
class MotorBoard {
public:
    MotorBoard(UsbBus& bus, int n, bool garrow = false);
    std::shared_ptr<io::usb::SimBoard> board;

    // State (read and set by tests; the board's handler locks `mutex`).
    mutable std::mutex mutex;
    int initStatus = 0;  // answer of command 1 while no initialisation runs
    int initPolls = 2;   // reads of command 1 that answer 1 after an initialise request
    int busyPolls = 1;   // busy answers after a move
    int replyBytes = -1; // forced size of every 1/2/4-byte reply (-1: natural)
    float position = 0;  // grating drive, base-grating units
    int32_t steps[4] = {1000, 1000, 1000, 1000}; // step counter per device number
    int32_t calibrateSteps = 120;                // what a calibration moves the step counter by
    int turret = 0;
    int filterWheel[4] = {};
    std::map<int, std::vector<uint8_t>> parameters = {{0, {1}}, {1, {0}}, {2, {0}}, {7, {0, 0, 0, 0}}};
    std::vector<std::pair<uint8_t, uint8_t>> registers; // register writes {register, value}
    int initialiseRequests = 0;
    std::vector<float> moves;
    std::vector<int> turretMoves;
    // Status block (command 0xFFFF, value 0).
    uint32_t motorCounter = 576000;
    uint16_t filterCounter = 1440;
    std::vector<uint8_t> history; // bytes 16-39 (scanned downwards), marker at 47
    uint8_t marker = 0x33;
    // Rotation increments (0xFFF0 grating, 0xFFF4 filter): expected counts answered big-endian.
    uint32_t expectedGrating = 576000, expectedFilter = 1440;
    // Garrow.
    uint16_t slitSteps[4] = {};
    std::vector<std::pair<int, int32_t>> slitMoves; // slit, data
    int mirror[2] = {};
    std::vector<std::pair<int, int32_t>> mirrorMoves;
    int shutterOpens = 0, shutterCloses = 0;
    bool accessoryBusy = false;
    std::vector<uint8_t> initErrors;             // pairs {code, device} of value 16
    uint8_t motorStatus[4] = {0, 0, 0x30, 0x06}; // bytes 0-3 of the motor status
    uint8_t turretId = 1;                        // high nibble of register 2 after command 129
    uint8_t deviceRegister[8] = {0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0xD0, 0xD0};
    uint16_t deviceCounter[8] = {1440, 11523, 0, 0, 0, 0, 0, 0};
    std::vector<uint8_t> Eeprom(uint32_t address, size_t length) const;
    std::vector<uint8_t> ram = std::vector<uint8_t>(0x10000, 0);     // external RAM (code space)
    std::vector<uint8_t> dataRam = std::vector<uint8_t>(0x10000, 0); // data space

private:
    bool Vendor(const io::usb::VendorRequestBlock& r, std::vector<uint8_t>& data);
    bool garrow_;
    int initBusy_ = 0, driveBusy_ = 0, turretBusy_ = 0, wheelBusy_ = 0;
    bool reset_ = false;
    uint8_t image_ = 0;
    std::vector<uint8_t> eeprom_ = std::vector<uint8_t>(0x10000, 0xFF);
};

} // namespace qor::sim::usbboards
