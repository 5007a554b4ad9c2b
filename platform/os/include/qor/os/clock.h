#pragma once
// Time for the whole system: a 32-bit millisecond tick that wraps after 49.7 days, wrap-safe
// comparisons, and one process-wide clock that tests replace by a manual clock. Every sleep and
// every timed wait of this layer (events, message waits, timers, thread joins) goes through the
// current clock, so a test of a 10 s handshake runs in milliseconds.

#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <functional>
#include <mutex>

namespace qor::os {

// A millisecond tick as GetTickCount() gives it: 32 bits, wraps around.
using Tick = uint32_t;

// Wait forever (a timeout value).
inline constexpr uint32_t INFINITE = 0xFFFFFFFFu;

// Signed distance a - b in milliseconds, correct across the wrap as long as the two ticks lie
// less than 24.8 days apart.
constexpr int32_t TickDiff(Tick a, Tick b) {
    return static_cast<int32_t>(a - b);
}
// True when tick a lies before tick b.
constexpr bool TickBefore(Tick a, Tick b) {
    return TickDiff(a, b) < 0;
}
// True when `now` has reached or passed `deadline`.
constexpr bool TickReached(Tick now, Tick deadline) {
    return TickDiff(now, deadline) >= 0;
}
// Milliseconds from `since` to `now` (unsigned, wrap-safe).
constexpr uint32_t TickElapsed(Tick since, Tick now) {
    return now - since;
}

// The clock interface. Milliseconds() is monotonic and never wraps; GetTickCount() is its low
// 32 bits. WaitUntil() blocks on `cv` (with `lock` held) until `ready()` is true or the clock
// reaches `deadlineMs` (UINT64_MAX = no deadline); it answers ready().
class Clock {
public:
    virtual ~Clock() = default;
    virtual uint64_t Milliseconds() = 0;
    virtual uint64_t Microseconds() = 0;
    virtual void Sleep(uint32_t ms) = 0;
    virtual bool WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                           uint64_t deadlineMs, const std::function<bool()>& ready) = 0;
};

// The real monotonic clock (steady_clock).
class SystemClock final : public Clock {
public:
    uint64_t Milliseconds() override;
    uint64_t Microseconds() override;
    void Sleep(uint32_t ms) override;
    bool WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, uint64_t deadlineMs,
                   const std::function<bool()>& ready) override;
};

// A clock for tests. Time stands still until Advance()/SetMilliseconds() moves it, or a Sleep()
// moves it (by default a sleep advances the virtual time by its length and returns at once).
// Timed waits end when their condition becomes true or when virtual time reaches their deadline.
// With SetAutoAdvanceWaits(true) a timed wait whose condition is false jumps the virtual time to its
// deadline at once: handy for single-threaded tests of time-outs, wrong when another thread is
// expected to satisfy the wait. A sleep that moves the time by itself yields the processor once, so
// that other threads get a turn; a test whose sleeps wait on no other thread turns that off with
// SetYieldOnSleep(false): on a loaded machine each yield costs a whole time slice, and a test with
// tens of thousands of settling pauses then takes minutes instead of a second.
class ManualClock final : public Clock {
public:
    explicit ManualClock(uint64_t startMs = 0);
    ~ManualClock() override;

    uint64_t Milliseconds() override;
    uint64_t Microseconds() override;
    void Sleep(uint32_t ms) override;
    bool WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, uint64_t deadlineMs,
                   const std::function<bool()>& ready) override;

    void Advance(uint64_t ms);
    void SetMilliseconds(uint64_t ms); // never moves backwards
    void SetAutoAdvanceSleeps(bool on);
    void SetAutoAdvanceWaits(bool on);
    void SetYieldOnSleep(bool on);

    // Number of threads blocked in a timed wait on this clock right now.
    size_t Waiters() const;
    // Blocks (in real time, at most realTimeoutMs) until at least n threads wait on this clock.
    bool WaitForWaiters(size_t n, uint32_t realTimeoutMs = 10000) const;
    // Total virtual milliseconds slept through Sleep(), and the number of Sleep() calls.
    uint64_t SleptMilliseconds() const;
    uint64_t SleepCalls() const;

private:
    struct State;
    State* s_;
};

// The current process-wide clock (the system clock unless a test installed another).
Clock& CurrentClock();
// True while the current clock is the system clock (no test clock installed).
bool UsingSystemClock();
// Installs `clock` as the process-wide clock (nullptr = back to the system clock). Install before
// starting threads that wait; the clock must outlive every wait on it.
void SetClock(Clock* clock);

// Installs a clock for one scope and restores the previous one.
class ScopedClock {
public:
    explicit ScopedClock(Clock& clock);
    ~ScopedClock();
    ScopedClock(const ScopedClock&) = delete;
    ScopedClock& operator=(const ScopedClock&) = delete;

private:
    Clock* previous_;
};

// GetTickCount(): the low 32 bits of CurrentClock().Milliseconds().
Tick GetTickCount();
// Monotonic milliseconds and microseconds of the current clock (QueryPerformanceCounter stand-in).
uint64_t MonotonicMilliseconds();
uint64_t MonotonicMicroseconds();
// Sleep(ms) through the current clock. Sleep(0) yields.
void Sleep(uint32_t ms);
// The local calendar time of the current clock: the system's date and time moved by as much as the
// installed clock stands apart from the real monotonic clock, so a test clock also sets the date
// that dated names and time stamps read (the system clock gives the system's own local time).
std::tm LocalTimeNow();
// UTC milliseconds since 1970 of the current clock: WallClockAnchorMilliseconds() (the system's
// UTC time less the real monotonic milliseconds, taken once per process) plus the current clock's
// milliseconds. A test clock set to (wanted UTC - anchor) gives that UTC time exactly.
int64_t UtcMillisecondsNow();
int64_t WallClockAnchorMilliseconds();

// A deadline `ms` from now on the current clock (INFINITE = never).
class Deadline {
public:
    explicit Deadline(uint32_t ms);
    bool Expired() const;
    // Milliseconds left (0 when expired, INFINITE for no deadline).
    uint32_t Remaining() const;
    // Absolute clock milliseconds (UINT64_MAX for no deadline).
    uint64_t At() const { return at_; }

private:
    uint64_t at_;
};

// Absolute clock milliseconds for a relative timeout (UINT64_MAX for INFINITE).
uint64_t DeadlineAfter(uint32_t timeoutMs);

} // namespace qor::os
