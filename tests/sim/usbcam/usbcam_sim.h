// Simulated USB camera boards on the simulated USB driver (qor::sim::UsbBus).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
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
    int16_t setPoint = 0;      // last set point received (index 25)
    uint16_t biasWord = 0;     // answer of index 40
    size_t frameWords = 776 * 244 + 512;
    // Word w of frame f, when set (else RawWord).
    std::function<uint16_t(int frame, size_t word)> word;
    // The Bivane's requests: chip information (0xB2 index 27), registers through 0xB2 (203 write,
    // 202 read), the firmware text (index 41), points per pixel (45); its frame read (0xB1 first)
    // waits for the start (index 82) as the camera streams only after it.
    uint8_t chipInfo[44] = {};
    std::string firmware = "BIVANE V0.99";
    uint16_t pointsPerPixel = 1;
    std::vector<uint8_t> eeprom = std::vector<uint8_t>(256, 0);

private:
    bool Vendor(const io::usb::VendorRequestBlock& r, std::vector<uint8_t>& data);
    bool Bulk(uint32_t pipe, size_t max, std::vector<uint8_t>& data);
    void Start();

    mutable std::mutex mutex_;
    std::condition_variable started_;
    bool tc241_;
    int frame_ = 0;
    int streamed_ = 0;
    bool waitForStart_ = false;
    size_t position_ = 0;
    uint8_t eepromAt_ = 0;
    std::vector<std::string> writes_;
    std::vector<std::vector<uint8_t>> i2c_;
};

// The Velloran camera: its vendor requests (0xB0 commands, 0xB4 controller-specific parameters,
// 0xB5 state tables) and its frames. Areas and binning come from the acquisition format and
// area requests; each start (index 13) makes `count` new data sets, streamed on the image pipe
// as areas of rows of (extra + width) words, then one spare word. Word k of a start's stream
// is StreamWord(start, k). A bulk read posted before the start waits for it (5 s real time).
class VelloranCamera {
public:
    VelloranCamera(UsbBus& bus, int n, uint16_t productId = 7);
    std::shared_ptr<io::usb::SimBoard> board;

    static uint16_t StreamWord(int start, size_t k) {
        return static_cast<uint16_t>(start * 4099 + k * 7 + (k >> 11));
    }
    struct Area {
        int x = 0, y = 0, width = 1, height = 1, xbin = 1, ybin = 1;
    };
    // The words of a start's stream (its count of data sets).
    std::vector<uint16_t> Stream(int start) const;
    size_t DataPoints() const; // words of one data set (without the spare word)
    int Starts() const;
    std::vector<Area> Areas() const;

    // What the camera answers.
    std::string firmware = "VELLORAN V1.02";
    uint8_t chipInfo[44] = {};
    uint16_t extraWords = 0;
    uint16_t count = 1;
    float parameter116 = 1, parameter214 = 0;
    bool busyAfterStart = false;
    size_t reportedPoints = 0; // data points of one set the camera reports (0: from the areas)
    // The compact detector's extras: averaging divisor (index 145), fit parameters (146 read,
    // 147 written), laser and lamp (136 to 144: the last value set is answered).
    uint8_t divisor = 1;
    float fit[5] = {1.5f, -2.25f, 3.0f, 0.125f, 42.0f};
    std::vector<std::pair<uint16_t, float>> fitWritten;
    uint16_t laser = 0;
    // Newer firmware: hardware averaging capability (index 51), the single-channel reading
    // (index 109: float, over-range byte, status byte).
    uint8_t hwAveraging = 0;
    uint8_t scdReading[6] = {};
    std::vector<std::pair<int16_t, int16_t>> correction; // index 124/125 list, ended by (0, 0)
    // Received.
    uint16_t exposureMs = 0;
    uint16_t gain = 0;
    std::vector<std::pair<uint16_t, std::vector<uint8_t>>> stateBlocks; // value, data of 0xB5
    std::vector<std::vector<uint8_t>> chipInfoWritten;
    // The fixture's I2C bus (0xB2, index 0xC8 read, 0xC9 write): the two bytes a device at a
    // 7-bit address answers (a read of another address fails), and every write in order.
    std::map<uint8_t, std::vector<uint8_t>> i2cDevices;
    std::vector<std::pair<uint8_t, std::vector<uint8_t>>> i2cWritten;
    // Called (under the camera's lock) after each I2C write: a device that answers what was
    // written to it changes i2cDevices here.
    std::function<void(uint8_t address, const std::vector<uint8_t>& data)> i2cOnWrite;

private:
    bool Vendor(const io::usb::VendorRequestBlock& r, std::vector<uint8_t>& data);
    bool Bulk(uint32_t pipe, size_t max, std::vector<uint8_t>& data);

    mutable std::mutex mutex_;
    std::vector<Area> areas_;
    std::condition_variable started_;
    int starts_ = 0;
    int streamed_ = 0; // the start whose stream the bulk reads hand out
    bool streaming_ = false;
    size_t position_ = 0;
    size_t correctionAt_ = 0;
};

} // namespace qor::sim::usbcam
