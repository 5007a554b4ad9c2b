/*
 * Simulates the stage by collecting bytes up to a CR, bringing the temperature up to the present
 * and then carrying out the command. Nothing ramps between commands: Advance moves the temperature
 * by the time since its last call. The mutex is taken in the public methods, and Advance and Frame
 * run under it.
 */
#include "linkam_sim.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "qor/os/clock.h"

namespace qor::sim {

void LinkamStage::Advance() {
    const std::uint64_t now = os::CurrentClock().Milliseconds();
    if (!started_) {
        lastMs_ = now;
        started_ = true;
    }
    const double dt = static_cast<double>(now - lastMs_);
    // Set before the returns below, so time spent idle or stopped is not added to a later ramp.
    lastMs_ = now;
    if (status_ != kHeating && status_ != kCooling) return;
    if (stopped_) return;
    // Rate 1000 is 10 °C/min, so 30000 ms give a step of 5 °C.
    const double target = limit_ / 10.0, step = rate_ / 100.0 * dt / 60000.0;
    // A stop armed between here and the limit is where this ramp stands until it is released.
    const double stop = stopAt_ / 10.0;
    // The product is positive when the stop lies strictly between here and the limit: from 20 to
    // 50 with a stop at 30, 10 * 20 > 0. Tested before the limit, or one long step would jump over
    // the stop.
    if (stopArmed_ && (stop - temperature_) * (target - stop) > 0 && std::fabs(stop - temperature_) <= step) {
        temperature_ = stop;
        stopped_ = true;
        return;
    }
    if (std::fabs(target - temperature_) <= step) {
        temperature_ = target;
        status_ = kHolding;
    } else {
        temperature_ += target > temperature_ ? step : -step;
    }
}

std::string LinkamStage::Frame() {
    char digits[8];
    const auto tenths = static_cast<std::int16_t>(std::lround(temperature_ * 10));
    // Two's complement in 16 bits: 20.0 gives 00C8 and -5.0 gives FFCE. The unsigned cast keeps a
    // negative value at four digits.
    std::snprintf(digits, sizeof digits, "%04X", static_cast<unsigned>(static_cast<std::uint16_t>(tenths)));
    std::string f;
    f.push_back(static_cast<char>(status_));
    f.push_back(static_cast<char>(0x80 | error_));
    f += "\x80\x80\x80\x80";
    f += badDigits ? std::string("0G1Z") : std::string(digits, 4);
    f.push_back('\r');
    if (cutFrame) f.resize(6);
    return f;
}

std::string LinkamStage::OnBytes(std::string_view in) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::string out;
    for (char ch : in) {
        if (ch != '\r') {
            line_.push_back(ch);
            continue;
        }
        const std::string c = line_;
        line_.clear();
        commands_.push_back(c);
        // Time already passed must count at the old rate and limit, before the command changes
        // them.
        Advance();
        if (c == "T") {
            out += Frame();
            continue;
        }
        if (c.rfind("L1", 0) == 0) {
            limit_ = std::atoi(c.c_str() + 2);
        } else if (c.rfind("R1", 0) == 0) {
            rate_ = std::atoi(c.c_str() + 2);
            // An error keeps "S" from starting a ramp until an accepted rate or "E" clears it.
            error_ = rate_ > rejectRatesAbove ? 1 : 0;
        } else if (c == "S") {
            if (error_ == 0) status_ = limit_ / 10.0 > temperature_ ? kHeating : kCooling;
        } else if (c == "E") {
            stopped_ = false;
            status_ = kFree;
            error_ = 0;
        } else if (c == "O") {
            limit_ = static_cast<int>(std::lround(temperature_ * 10));
            stopped_ = false;
            status_ = kHolding;
        }
        out += "\r";
    }
    return out;
}

std::vector<std::string> LinkamStage::Commands() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return commands_;
}
void LinkamStage::ClearCommands() {
    std::lock_guard<std::mutex> lock(mutex_);
    commands_.clear();
}
// The value as of the last command; reading it does not advance the ramp.
double LinkamStage::Temperature() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return temperature_;
}
int LinkamStage::Status() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return status_;
}

void LinkamStage::StopRampAt(int tenths) {
    std::lock_guard<std::mutex> lock(mutex_);
    stopAt_ = tenths;
    stopArmed_ = true;
    stopped_ = false;
}
void LinkamStage::ReleaseRamp() {
    std::lock_guard<std::mutex> lock(mutex_);
    stopArmed_ = false;
    stopped_ = false;
}
bool LinkamStage::RampStopped() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return stopped_;
}

} // namespace qor::sim
