// A Linkam heating and cooling stage for a PtyDevice: "L1<t>" (limit, tenths of °C), "R1<r>"
// (rate, hundredths of °C/min), "S" (start the ramp), "E" (free), "O" (hold), each ended by CR
// and answered by a CR; "T" answers the 11-byte status frame (status byte, error byte, four
// bytes, the temperature as four hexadecimal digits in tenths, CR). The temperature ramps on the
// process clock; a test may stop a ramp at a temperature on its way (it stays there, heating or
// cooling, until released), so that what the program reads there does not hang on how the
// clock moved between two of its reads. Faults of its own: rates above a bound rejected (error code 1), a cut
// frame, digits that are no hexadecimal.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "qor/sim/sim.h"

namespace qor::sim {

class LinkamStage : public Instrument {
public:
    static constexpr int kFree = 0x01, kHeating = 0x10, kCooling = 0x20, kHolding = 0x30;

    explicit LinkamStage(double temperature = 20.0) : temperature_(temperature) {}
    std::string OnBytes(std::string_view in) override;

    // Every command received, without its CR, in order.
    std::vector<std::string> Commands() const;
    void ClearCommands();
    double Temperature() const;
    int Status() const;
    // A ramp that reaches `tenths` (tenths of °C) on its way to its limit stops there until
    // ReleaseRamp(); RampStopped() answers whether one stands there now.
    void StopRampAt(int tenths);
    void ReleaseRamp();
    bool RampStopped() const;

    int rejectRatesAbove = 1 << 30; // rates (hundredths) above this answer error code 1
    bool cutFrame = false;          // the status frame stops after six bytes
    bool badDigits = false;         // the temperature digits are no hexadecimal

private:
    void Advance();
    std::string Frame();
    mutable std::mutex mutex_;
    std::string line_;
    std::vector<std::string> commands_;
    double temperature_;
    int limit_ = 0, rate_ = 0, error_ = 0, status_ = kFree;
    std::uint64_t lastMs_ = 0;
    bool started_ = false;
    bool stopArmed_ = false, stopped_ = false;
    int stopAt_ = 0;
};

} // namespace qor::sim
