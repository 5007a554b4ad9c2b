// A K7420 motor board behind any transport of qor/sim/sim.h (normally a PtyDevice): binary
// frames of an identifier, a code and the code's fixed number of data bytes (the code table
// is a constructor argument, so instrument lines with other frame lengths bring theirs).
// Steppers move in simulated time on the injectable clock between two limit switches, DC
// motors swap between their two positions, a restart sets every step counter to 8388607.
// Besides the transport's faults (silent, garbage, late, drop) the board can cut its replies,
// answer unknown codes or wrong identifiers and send acknowledgements whose first data byte
// is 0 (refusing the command); every frame it receives is recorded.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "qor/sim/sim.h"

namespace qor::sim {

class K7420Board : public Instrument {
public:
    using CodeTable = std::array<std::int8_t, 256>; // data bytes per code, -1 unknown
    // The code table of the new-generation instrument (0x90 with 10 data bytes).
    static CodeTable HalcyonCodes();
    // Cuts the whole frames (an id byte, a code byte and the code's data bytes) off the front of
    // `pending`, in order; a code the table does not know drops all that came.
    static std::vector<std::vector<std::uint8_t>> TakeFrames(std::string& pending, const CodeTable& codes);

    enum class ReplyFault { kNone, kCut, kUnknownCode, kWrongId, kZeroAck };
    struct Stepper {
        std::int64_t low = 0, high = 1000000; // physical positions of limit switches 1 and 2
        std::int64_t physical = 500000;       // where the motor is
        std::int64_t zero = 0;                // physical position of counter 0
        // Move in progress: from `from` at `startMs` towards `target` at `stepsPerSecond`.
        bool moving = false;
        std::int64_t from = 0, target = 0;
        std::uint64_t startMs = 0;
        std::uint32_t stepsPerSecond = 1000;
    };

    // `number` is what the board reports as its board number (0 or 1 first, 2 second).
    explicit K7420Board(int number = 0, CodeTable codes = HalcyonCodes());

    std::string OnBytes(std::string_view in) override;

    // ---- the test's side (under the board's lock) ----
    // A stepper `motor` with its switches and its counter at `counter` steps.
    void AddStepper(int motor, std::int64_t counter, std::int64_t low = 0, std::int64_t high = 1000000);
    void AddDcMotor(int motor, int position);
    // The drives every Halcyon has: spectrograph (stepper 2 at 20000 of 600000), slit (0) and hole
    // (1) at 600, filter wheel (3) at 50 with its high switch at `filterHigh`, shutters 2 and 1 (DC
    // motors 1 and 3, closed).
    void AddHalcyonDrives(std::int64_t filterHigh = 1000000);
    // The stepper's counter as the board reads it (unsigned 32-bit) and its switch byte.
    std::uint32_t Counter(int motor) const;
    bool Moving(int motor) const;
    int DcPosition(int motor) const;
    // Puts the stepper physically on a switch (1 or 2) at rest.
    void PutOnSwitch(int motor, int which);
    // The board restarted: every counter reads 8388607.
    void Restart();
    // The next `count` replies carry this fault (count < 0: every reply).
    void SetReplyFault(ReplyFault fault, int count = -1);
    // Frames received (complete ones), in order.
    std::vector<std::vector<std::uint8_t>> Frames() const;
    void ClearFrames();
    // Milliseconds a DC motor takes to change position.
    std::uint32_t dcMoveMs = 500;

private:
    struct Dc {
        int position = 0, target = 0;
        std::uint64_t untilMs = 0;
    };
    std::string OnFrame(const std::vector<std::uint8_t>& f);
    std::string Reply(std::uint8_t id, std::uint8_t code, std::vector<std::uint8_t> data);
    void Advance(Stepper& s) const;
    Stepper* FindStepper(int motor);

    mutable std::mutex mutex_;
    int number_;
    CodeTable codes_;
    std::map<int, Stepper> steppers_;
    std::map<int, Dc> dcs_;
    std::string partial_;
    std::vector<std::vector<std::uint8_t>> frames_;
    ReplyFault fault_ = ReplyFault::kNone;
    int faultCount_ = 0;
};

} // namespace qor::sim
