// The Q9 instrument's boards: a K7420 board in the Q9 form (steppers and DC motors of the
// K7420 board simulator, plus the spectrograph with its black area and its approach and fine
// switches, the 8-bit output port, the lamp, the relays and the two temperatures) behind any
// transport of qor/sim/sim.h, and the USB motor board of the spectrograph on the simulated USB
// bus. Both record what they receive; the transports and SimBoard carry the faults.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "k7420_sim.h"
#include "qor/sim/sim.h"

namespace qor::sim::q9 {

// The Q9 frame table (the K7420 table with 0x14, 0x16, 0x94 and 0x96).
K7420Board::CodeTable Codes();

class Q9Board : public Instrument {
public:
    // `number`: the board number it reports (0 or 1 first board, 2 second).
    explicit Q9Board(int number = 0);
    std::string OnBytes(std::string_view in) override;

    // Steppers and DC motors (the K7420 board simulator's).
    K7420Board& Motors() { return *motors_; }

    // The spectrograph at `address`: the approach switch is on below `approachEdge` (outside
    // the black area), the fine switch within 20 steps of `fineEdge`; the counter starts at
    // `counter` with the motor at `physical`.
    void AddSpectro(int address, std::int64_t physical, std::int64_t counter = 0,
                    std::int64_t approachEdge = 300000, std::int64_t fineEdge = 280000);
    std::int32_t SpectroCounter(int address) const;
    std::int64_t SpectroPhysical(int address) const;
    bool SpectroMoving(int address) const;
    void PutSpectro(int address, std::int64_t physical);
    // Every counter (steppers and spectrograph) reads 8388607.
    void Restart();

    std::uint8_t port = 0;
    std::uint8_t lamp = 0;
    std::uint8_t temperature[4] = {25, 4, 30, 0}; // t1 whole and eighths, t2 whole and eighths
    std::map<int, std::uint16_t> relayValue;      // what a relay status answers, by address
    std::map<int, int> relaySet;                  // last relay set, by address
    std::map<int, int> relayGain;                 // last relay byte of a status request, by address

    std::vector<std::vector<std::uint8_t>> Frames() const;
    void ClearFrames();
    // Frames of one code.
    std::vector<std::vector<std::uint8_t>> Frames(std::uint8_t code) const;

private:
    struct Spectro {
        std::int64_t physical = 0, zero = 0, approachEdge = 0, fineEdge = 0;
        bool moving = false;
        std::int64_t from = 0, target = 0;
        std::uint64_t startMs = 0;
        std::uint32_t speed = 1000;
    };
    void Advance(Spectro& s) const;
    void MoveTo(Spectro& s, std::int64_t target, std::uint32_t speed);
    std::string Reply(std::uint8_t id, std::uint8_t code, std::vector<std::uint8_t> data) const;
    std::string OnFrame(const std::vector<std::uint8_t>& f);

    mutable std::mutex mutex_;
    K7420Board::CodeTable codes_;
    std::shared_ptr<K7420Board> motors_;
    std::map<int, Spectro> spectros_;
    std::string partial_;
    std::vector<std::vector<std::uint8_t>> frames_;
};

// The USB motor board of the spectrograph (product 256 or 257) on a UsbBus: vendor request 0xB3
// with the command in wIndex. Moves and the initialisation run on the process clock.
class Q9UsbBoard {
public:
    Q9UsbBoard(UsbBus& bus, int n, std::uint16_t product = 256,
               std::u16string productText = u"Q9 MOTOR VER2.1");
    std::shared_ptr<io::usb::SimBoard> board;

    // Bytes of the answer to the IN commands 1, 5 and 7 (1, 2 or 4; another count is a fault).
    std::map<int, std::size_t> inBytes{{1, 1}, {5, 2}, {7, 4}};
    std::uint32_t initMs = 2000;
    std::int32_t Position() const;
    bool Moving() const;
    std::int32_t maxSpeed = 0, minSpeed = 0, setup = -1;

private:
    bool Vendor(const io::usb::VendorRequestBlock& r, std::vector<std::uint8_t>& data);
    void Advance() const;

    mutable std::mutex mutex_;
    mutable std::int64_t position_ = 0;
    mutable bool moving_ = false;
    std::int64_t from_ = 0, target_ = 0;
    std::uint64_t startMs_ = 0, initUntil_ = 0;
};

} // namespace qor::sim::q9
