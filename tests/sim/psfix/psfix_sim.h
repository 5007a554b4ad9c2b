// The simulated power-supply test fixture (USB product 506): the fixture program's port
// registers (request 0xB2, index 9 read, 10 write), its tachometer simulator (0xD2 on, 0xD4 off)
// and the I2C devices behind its multiplexer 0x73 (request 0xB2, index 0xC9 write, 0xC8 read):
// channel 0 the fixture's LM80s 0x2B and 0x2A, its ADS7828 0x4A and force DAC 0x0C; channel 1
// the board under test's LM80 (0x28 or 0x29) and the TE board (ADS7828 0x48, set-point DAC
// 0x0F, I/O expander 0x20, LM75 0x49). The TE board is a linear model: the imager read-out
// follows the force DAC, the set-point read-out the set-point DAC, and the board reports lock
// when its controller is enabled and both read-outs agree.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "qor/sim/sim.h"
#include "usbcam_sim.h"

namespace qor::sim::psfix {

// One I2C transfer the fixture saw (after the multiplexer): address, data, write or read, and
// the multiplexer channel it went to (-1 for none).
struct I2cTransfer {
    uint8_t address;
    std::vector<uint8_t> data;
    bool write;
    int channel;
};

class PSFixture {
public:
    explicit PSFixture(UsbBus& bus, int n = 0);
    // The camera requests of the fixture program (everything but the port, tachometer and I2C
    // requests) are answered by a Velloran camera model.
    std::unique_ptr<usbcam::VelloranCamera> camera;

    // ---- what the fixture answers (set before or between tests; guarded by Lock()) ----
    std::array<uint8_t, 256> ports{};
    // LM80 register files by address; the UUT monitor's register 0x04 reads back XORed with
    // `echoXor` (a board whose bus corrupts a bit).
    std::map<uint8_t, std::array<uint8_t, 256>> lm80;
    uint8_t echoXor = 0;
    // Fan count register 0x28 of the board under test while the tachometer simulator runs.
    uint8_t fanWithTach = 190;
    // Counts of the fixture ADS7828 0x4A by physical channel, with the power-supply loads off
    // and on (port 0x90 bits 0-3).
    std::array<uint16_t, 8> fixtureAdc{}, fixtureAdcLoaded{};
    // TE board ADS7828 0x48 channels 1-3 and 5-7 (0 and 4 come from the model below).
    std::array<uint16_t, 8> teAdc{};
    // The model: imager read-out = imagerBase + imagerSlope x force count; set-point read-out =
    // setBase + setSlope x set-point count; lock within lockWindow counts; the imager fault trips
    // above faultForce force counts.
    double imagerBase = 382, imagerSlope = 0.8, setBase = 14, setSlope = 0.9, lockWindow = 1.0;
    // The imager read-out's floor (counts): an amplifier whose input offset drives it below its
    // output floor reads the floor.
    double imagerFloor = 0;
    uint16_t faultForce = 2500;
    bool neverLocks = false;
    // When set, the lock bit of each expander read in turn (0 locked), in place of the model's.
    std::function<int()> lockScript;
    // The imager read-out stuck at this count (-1: it follows the force DAC).
    int stuckImager = -1;
    // Expander input levels of the high byte (bits 7-6 board ID, bit 3 thermal fault, bit 1
    // imager fault (0 active), bit 0 lock (0 locked) come from the model), and a bit stuck at 1
    // in the low byte read back.
    uint8_t expanderStuckLow = 0;
    std::array<uint8_t, 2> lm75{0x14, 0x80};
    // Every I2C transfer fails (a dead bus).
    bool deadBus = false;

    // ---- the healthy board (SetHealthy) ----
    // Fixture ADS7828 channel 3 reads the force DAC back (counts per force count; 0: the table).
    double forceReadback = 0;
    // The TE board's imager fault comparators in degrees C of the imager (hot trip and reset,
    // cold trip and reset; the cold comparator is inhibited below `coldFloor`, where the sensor
    // counts as open); off (the faultForce rule) until SetHealthy.
    struct Faults {
        bool on = false;
        double hotTrip = 60, hotReset = 55, coldTrip = -94, coldReset = -91, coldFloor = -125;
    } faults;
    // The TE controller with the Peltier load on (port 0xB0 bit 0x02) and the controller enabled:
    // a PI loop on the imager error (degrees C above the set point), its integrator clamped to
    // 0..iMax and its drive (TE plus) to 0..plusMax volts; lock while the error is inside
    // `lockDegrees` and the drive between `lockDrive` and its top. A drive at its floor discharges the
    // integrator. Off (TE plus and minus from teAdc) until SetHealthy.
    struct Controller {
        bool on = false;
        double kp = 1.0, ki = 0.0139, iMax = 24, plusMax = 8.575, minus = 0.1, lockDegrees = 3.5,
               lockDrive = 0;
        double integrator = 0;
        uint64_t last = 0;
        bool running = false;
    } controller;
    // Counts of the imager read-out per degree C (the sensor's 0.4 mV per degree at gain 10.06).
    // The shutter driver seen by the fixture LM80 0x2A while the shutter is on (port 0xB1 bit 0x01)
    // and its peak detector out of reset (port 0xB0 bit 0x10 clear): the peak (IN3, 0.22 V per
    // count) and the drive supply (IN4, 0.267 V per count); off (the register file) until SetHealthy.
    struct Shutter {
        bool on = false;
        uint8_t peak = 205, supply = 19; // 45.1 V and 5.07 V
    } shutter;
    // Process-clock milliseconds each I2C transfer takes (a USB request and the bus; 0: none).
    uint32_t transferMilliseconds = 0;
    static constexpr double kImagerCountsPerDegree = 0.0004 * 10.06 * 2.0 / 3.0 * 4096 / 2.5;
    // A healthy fixture and board for a choice of dialog 205 (220-224): every reading inside the
    // limits of that choice, the TE board's read-outs, comparators and controller consistent with
    // its DACs (see docs/board-diagnostics.md).
    void SetHealthy(int choice);

    // ---- what the fixture received ----
    std::vector<std::pair<uint8_t, uint8_t>> portWrites; // register, value
    std::vector<I2cTransfer> i2c;
    struct Tach {
        bool on = false;
        uint16_t reload = 0;
        std::vector<uint8_t> block;
    } tach;
    std::array<uint16_t, 2> dacRaw{}; // last 16-bit words written to 0x0C, 0x0F
    uint16_t forceDac = 0, setPointDac = 0;
    uint16_t expanderLatch = 0xFFFF;
    int channel = -1;

    std::unique_lock<std::mutex> Lock() { return std::unique_lock<std::mutex>(mutex_); }
    // The expander word the board answers now.
    uint16_t ExpanderRead() const;
    uint16_t ImagerCount() const;
    uint16_t SetPointCount() const;
    // A board that passes the I2C and voltage tests: registers and channels at their nominal values.
    void SetNominal();

private:
    bool Vendor(const io::usb::VendorRequestBlock& r, std::vector<uint8_t>& data);
    bool I2c(const io::usb::VendorRequestBlock& r, std::vector<uint8_t>& data);
    bool OnChannel(uint8_t address) const;
    // The imager temperature the force DAC simulates (degrees C, 0.1 V at 0 and 0.4 mV per degree).
    double ForceDegrees() const;
    // Moves the controller on to the process clock's now.
    void Advance();
    double Drive() const;
    bool hotFault_ = false, coldFault_ = false;

    std::mutex mutex_;
    std::map<uint8_t, uint8_t> pointer_; // LM80 and LM75 register pointers, ADS7828 commands
    std::function<bool(const io::usb::VendorRequestBlock&, std::vector<uint8_t>&)> cameraVendor_;
};

} // namespace qor::sim::psfix
