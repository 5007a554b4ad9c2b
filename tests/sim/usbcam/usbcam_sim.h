// Simulated USB camera boards on the simulated USB driver (qor::sim::UsbBus).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "qor/sim/sim.h"

namespace qor::sim::usbcam {

// An EZ-USB board whose 8051 runs no firmware yet (product 0x8613 by default): internal RAM
// written by anchor downloads, the CPU control register 0xE600 (request 0xA0), external RAM
// (request 0xA3, answered only while a downloaded image runs), the boot EEPROM (request 0xA2)
// and the firmware's restart request 0xBD.
class Fx2Board {
public:
    Fx2Board(UsbBus& bus, int n, uint16_t productId = 0x8613);
    std::shared_ptr<io::usb::SimBoard> board;

    bool InReset() const;
    // Bytes of internal (below 0x2000) or external memory.
    std::vector<uint8_t> Memory(uint32_t address, size_t length) const;
    std::vector<uint8_t> Eeprom(uint32_t address, size_t length) const;
    // Anchor downloads made while the 8051 ran (not held in reset).
    int DownloadsWhileRunning() const;

private:
    bool Vendor(const io::usb::VendorRequestBlock& r, std::vector<uint8_t>& data);
    bool Anchor(uint16_t address, const uint8_t* data, size_t size);

    mutable std::mutex mutex_;
    std::vector<uint8_t> memory_ = std::vector<uint8_t>(0x10000, 0);
    std::vector<uint8_t> eeprom_ = std::vector<uint8_t>(0x10000, 0xFF);
    bool reset_ = false;
    bool ran_ = false; // an image was downloaded and started
    int whileRunning_ = 0;
};

// The OEM CCD camera head behind a board: registers (0xB5 writes, 0xB6 reads; port C at 0x7F9B
// tells the chip), I2C block writes (0xB3), camera commands (0xB0) and the frame on the image
// pipe. Each exposure start (register 0x4017 written) makes a new frame of `frameWords` raw
// 16-bit words; bulk reads hand it out in order. Word w of frame f is RawWord(f, w).
class OemCamera {
public:
    OemCamera(UsbBus& bus, int n, uint16_t productId, bool tc241);
    std::shared_ptr<io::usb::SimBoard> board;

    static uint16_t RawWord(int frame, size_t word) {
        return static_cast<uint16_t>(frame * 7919 + word * 13 + (word >> 9));
    }
    int Frames() const;
    // "aaaa=bb" for every register write, in order.
    std::vector<std::string> RegisterWrites() const;
    std::vector<std::vector<uint8_t>> I2cBlocks() const;
    uint16_t exposureMs = 0;
    uint16_t gain = 0;
    int16_t temperature = 250; // in the camera's units
    size_t frameWords = 776 * 244 + 512;

private:
    bool Vendor(const io::usb::VendorRequestBlock& r, std::vector<uint8_t>& data);
    bool Bulk(uint32_t pipe, size_t max, std::vector<uint8_t>& data);

    mutable std::mutex mutex_;
    bool tc241_;
    int frame_ = 0;
    size_t position_ = 0;
    std::vector<std::string> writes_;
    std::vector<std::vector<uint8_t>> i2c_;
};

} // namespace qor::sim::usbcam
