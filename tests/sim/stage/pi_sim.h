// A piezo stage controller of the three PI families for the piezo tests: lettered axes
// ("E5,6,8**": "MOV A60.000", "POS? A"), numbered axes ("E7**": "1MA60.000", "1TS", baud change
// with "BR<baud>", zero calibration, motion programs) and channel selection ("E515":
// "INST:SEL Ch1", "SOUR:POS", "MEAS:POS?"). Commands end with LF, several may come in one text;
// replies are one line ended by LF. It answers only at its baud rate (mute otherwise), keeps the
// axis positions (a move arrives at once) and records every line, so the wave-generator and
// motion-program texts can be checked; `Lines()` are the commands in order.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvina_sim.h"
#include "qor/sim/sim.h"

namespace qor::sim {

class PiController : public Instrument {
public:
    enum Family { kLettered, kNumbered, kChannels };
    explicit PiController(Family family, int baud = 9600);
    std::string OnBytes(std::string_view in) override;

    // Answers only while the device's line runs at the controller's baud rate.
    void Attach(const PtyDevice* device) {
        std::lock_guard<std::mutex> lock(mutex_);
        device_ = device;
    }
    int Baud() const;
    // A hook that sees every line first; a value it returns is the reply.
    std::function<std::optional<std::string>(const std::string& line)> onLine;

    double Position(int axis) const; // axis 0..2 (A/1/Ch1 ...)
    void SetPosition(int axis, double p);
    // E7**: the value of "1GI8" keeps bit 0x2000 for this many queries after "0AZ" (-1: forever).
    void SetCalibrationPolls(int polls);
    void SetTopSpeed(double v);
    std::vector<std::string> Lines() const;
    void ClearLines();
    std::size_t BytesHandled() const { return handled_.load(); }

private:
    std::string OnLine(const std::string& line);
    int AxisOf(std::string_view id) const;
    mutable std::mutex mutex_;
    Family family_;
    int baud_;
    const PtyDevice* device_ = nullptr;
    std::array<double, 3> pos_{};
    int channel_ = 0;
    int calibrationPolls_ = 0;
    bool calibrating_ = false;
    double topSpeed_ = 4;
    std::uint32_t dataPointer_ = 0;
    std::string partial_;
    std::vector<std::string> lines_;
    std::atomic<std::size_t> handled_{0};
};

struct PiRig {
    explicit PiRig(PiController::Family family, int baud = 9600)
        : pi(std::make_shared<PiController>(family, baud)), device(std::make_unique<PtyDevice>(pi)) {
        pi->Attach(device.get());
    }
    std::shared_ptr<PiController> pi;
    std::unique_ptr<PtyDevice> device;
};

} // namespace qor::sim
