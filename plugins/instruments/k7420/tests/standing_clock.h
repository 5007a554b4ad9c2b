// A test clock whose time stands still while its sleeps return at once (a machine whose counter
// stopped): only a bound in passes can end a wait on it. After Release() each reading is a second
// later, so that a wait that kept going ends and the test can report it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

#include "qor/os/clock.h"

namespace qor::test {

class StandingClock final : public os::Clock {
public:
    explicit StandingClock(std::uint64_t now) : now_(now) {}
    std::uint64_t Milliseconds() override { return released_ ? (now_ += 1000) : now_.load(); }
    std::uint64_t Microseconds() override { return Milliseconds() * 1000; }
    void Sleep(std::uint32_t) override { std::this_thread::yield(); }
    bool WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, std::uint64_t,
                   const std::function<bool()>& ready) override {
        if (ready()) return true;
        cv.wait_for(lock, std::chrono::milliseconds(1));
        return ready();
    }
    void Release() { released_ = true; }

private:
    std::atomic<bool> released_{false};
    std::atomic<std::uint64_t> now_;
};

} // namespace qor::test
