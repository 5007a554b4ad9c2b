// The main program's exit watchdog: once the shut-down has begun, a thread of its own ends the
// process when the shut-down has not finished within its limit of real time (steady clock, not
// the kernel's clock, which a test may have stopped). Before it ends the process it writes what the
// shut-down was doing to the standard error, and the exit code says the shut-down failed. A
// shut-down that finishes disarms it, so a program that goes on (a test binary) is not ended.
#pragma once

#include <chrono>
#include <string>

namespace qor::app {

class ExitWatchdog {
public:
    // The code the process ends with when the watchdog ends it.
    static constexpr int kExitCode = 70;
    static constexpr std::chrono::milliseconds kDefaultLimit{5000};

    // The one watchdog of the process.
    static ExitWatchdog& Instance();

    // Starts the watch (when not already armed): the process ends `limit` after this call unless
    // Disarm() comes first.
    void Arm(std::chrono::milliseconds limit = kDefaultLimit);
    // What the shut-down is doing now; named in the line written when the watchdog fires.
    void Step(const std::string& what);
    // The shut-down finished: the watch ends and its thread is joined.
    void Disarm();
    bool Armed() const;

    ~ExitWatchdog();

private:
    ExitWatchdog() = default;
    struct State;
    State* s_ = nullptr;
};

} // namespace qor::app
