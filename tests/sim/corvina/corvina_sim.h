// The microscope's motor electronics and its motorised nosepiece, for the link and controller
// tests. The electronics take 4-byte motor frames (step count high and low byte, direction,
// motor id) and answer each with a 3-byte reply (steps not done, high and low byte, and a
// status that is not 0 when a limit switch stopped the motor); the grating turret (id 0x02)
// answers one byte. The nosepiece speaks ASCII lines ended by CR LF and answers each with a
// line. Both run behind any transport of qor/sim/sim.h (PtyDevice, GpibDevice), which adds the
// faults and the record of received bytes.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "qor/sim/sim.h"

namespace qor::sim {

// Line settings of a pseudo-terminal's slave side as the host set them. Parity shows only as
// "checked": the pseudo-terminal driver keeps no parity bits of its own.
struct PtyLineSettings {
    int baud = 0;
    bool twoStopBits = false;
    bool hardwareHandshake = false;
    bool parityChecked = false;
};
// Reads the settings through the device's terminal (false when it has none).
bool ReadLineSettings(const PtyDevice& device, PtyLineSettings& out);

class CorvinaElectronics : public Instrument {
public:
    // Motor ids of the frames.
    static constexpr std::uint8_t kSlit = 0xFF, kHole = 0x0F, kSpectro = 0x00, kFilter = 0xF0, kTurret = 0x02;
    struct Motor {
        std::int32_t position = 0; // steps above the lower limit switch
        std::int32_t upper = 1 << 30;
    };
    CorvinaElectronics();

    std::string OnBytes(std::string_view in) override;

    // Only answers while the pseudo-terminal is set to these settings (mute otherwise).
    void ListenOnlyAt(const PtyDevice* device, PtyLineSettings wanted);

    void SetMotor(std::uint8_t id, std::int32_t position, std::int32_t upper = 1 << 30);
    std::int32_t Position(std::uint8_t id) const;
    // The status byte of limit replies (1 by default; 'O' as some electronics send).
    void SetLimitStatus(std::uint8_t status) { limitStatus_ = status; }
    // Replies whose remaining count is this much above the frame's (a faulty unit).
    void SetExcessRemaining(std::uint16_t extra) { excess_ = extra; }
    // Every complete frame received, in order.
    std::vector<std::array<std::uint8_t, 4>> Frames() const;
    void ClearFrames();

private:
    std::string OnFrame(const std::array<std::uint8_t, 4>& f);
    mutable std::mutex mutex_;
    std::map<std::uint8_t, Motor> motors_;
    std::string partial_;
    std::vector<std::array<std::uint8_t, 4>> frames_;
    std::uint8_t limitStatus_ = 1;
    std::uint16_t excess_ = 0;
    const PtyDevice* listenDevice_ = nullptr;
    PtyLineSettings listenSettings_;
};

// The nosepiece: "1LOG IN", "1OB <n>", "1LOG OUT" lines ended by CR LF; each answered by
// "OK\r\n" (an unknown line by "ERR\r\n"). Positions are 1-based as the device counts them.
class CorvinaNosepiece : public Instrument {
public:
    std::string OnBytes(std::string_view in) override;
    void ListenOnlyAt(const PtyDevice* device, PtyLineSettings wanted);
    int Objective() const;
    std::vector<std::string> Lines() const;

private:
    mutable std::mutex mutex_;
    std::string partial_;
    std::vector<std::string> lines_;
    int objective_ = 0;
    const PtyDevice* listenDevice_ = nullptr;
    PtyLineSettings listenSettings_;
};

} // namespace qor::sim
