#pragma once
// Helpers of the runtime tests: a manual clock installed for one test, and a bounded real-time wait
// for things another thread does.

#include <chrono>
#include <functional>
#include <thread>

#include "qor/os/clock.h"

namespace qor::os::testing {

// Installs a manual clock for the lifetime of the fixture object.
struct ManualTime {
    explicit ManualTime(uint64_t startMs = 1000) : clock(startMs), scope(clock) {}
    ManualClock clock;
    ScopedClock scope;
};

// Waits in real time (at most a few seconds, never the test's pass condition) until `done` holds.
inline bool Eventually(const std::function<bool()>& done, int limitMs = 5000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

} // namespace qor::os::testing
