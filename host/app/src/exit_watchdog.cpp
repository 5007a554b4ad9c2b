/*
 * Ends the process with a diagnostic line when its shut-down hangs. Arm starts one thread that
 * sleeps on the condition variable until the deadline passes or Disarm clears the armed flag; Step
 * only replaces the text that thread would print. Caller and thread share State under one mutex,
 * and the first Arm creates it, so the other methods do nothing before that.
 */
#include "exit_watchdog.h"

#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

namespace qor::app {

struct ExitWatchdog::State {
    std::mutex m;
    std::condition_variable cv;
    std::thread thread;
    bool armed = false;
    std::chrono::milliseconds limit{0};
    std::string step;
};

ExitWatchdog& ExitWatchdog::Instance() {
    static ExitWatchdog watchdog;
    return watchdog;
}

ExitWatchdog::~ExitWatchdog() {
    Disarm();
    delete s_;
}

void ExitWatchdog::Arm(std::chrono::milliseconds limit) {
    if (!s_) s_ = new State;
    State& s = *s_;
    std::lock_guard<std::mutex> g(s.m);
    if (s.armed) return;
    if (s.thread.joinable()) s.thread.join(); // a watch that ended before (it was disarmed)
    s.armed = true;
    s.limit = limit;
    s.step = "the start of the shut-down";
    const auto deadline = std::chrono::steady_clock::now() + limit;
    s.thread = std::thread([&s, deadline] {
        std::unique_lock<std::mutex> lock(s.m);
        // wait_until returns the predicate's value: a spurious wake-up goes on waiting, and false
        // means that the deadline passed while still armed.
        if (s.cv.wait_until(lock, deadline, [&s] { return !s.armed; })) return;
        // write(2), not stdio: the hung thread may hold the stream's lock.
        const std::string line = "QorVeltrix: the shut-down did not finish within " +
                                 std::to_string(s.limit.count()) + " ms; it was waiting for: " + s.step +
                                 ". The exit watchdog ends the program (exit code " +
                                 std::to_string(kExitCode) + ").\n";
        [[maybe_unused]] const auto n = ::write(STDERR_FILENO, line.data(), line.size());
        ::_exit(kExitCode);
    });
}

void ExitWatchdog::Step(const std::string& what) {
    if (!s_) return;
    std::lock_guard<std::mutex> g(s_->m);
    if (s_->armed) s_->step = what;
}

void ExitWatchdog::Disarm() {
    if (!s_) return;
    std::thread thread;
    {
        std::lock_guard<std::mutex> g(s_->m);
        s_->armed = false;
        // The thread is taken out under the lock but joined after its release: the woken thread
        // needs the same mutex to leave its wait, so a join inside would deadlock.
        thread.swap(s_->thread);
    }
    s_->cv.notify_all();
    if (thread.joinable()) thread.join();
}

bool ExitWatchdog::Armed() const {
    if (!s_) return false;
    std::lock_guard<std::mutex> g(s_->m);
    return s_->armed;
}

} // namespace qor::app
