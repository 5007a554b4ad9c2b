#include "qor/os/clock.h"

#include <atomic>
#include <chrono>
#include <limits>
#include <mutex>
#include <thread>

#include "os_internal.h"

namespace qor::os {

namespace {
constexpr uint64_t kNoDeadline = std::numeric_limits<uint64_t>::max();

SystemClock& TheSystemClock() {
    static SystemClock* clock = new SystemClock; // never destroyed: threads may wait during exit
    return *clock;
}
std::atomic<Clock*> g_clock{nullptr};
} // namespace

namespace detail {
bool& InternalThread() {
    static thread_local bool internal = false;
    return internal;
}
} // namespace detail

uint64_t SystemClock::Milliseconds() {
    using namespace std::chrono;
    return uint64_t(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

uint64_t SystemClock::Microseconds() {
    using namespace std::chrono;
    return uint64_t(duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count());
}

void SystemClock::Sleep(uint32_t ms) {
    if (ms == 0) {
        std::this_thread::yield();
        return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

bool SystemClock::WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                            uint64_t deadlineMs, const std::function<bool()>& ready) {
    if (deadlineMs == kNoDeadline) {
        cv.wait(lock, ready);
        return true;
    }
    using namespace std::chrono;
    const auto at = steady_clock::time_point(milliseconds(deadlineMs));
    return cv.wait_until(lock, at, ready);
}

struct ManualClock::State {
    std::atomic<uint64_t> now{0};
    std::atomic<bool> autoSleeps{true};
    std::atomic<bool> autoWaits{false};
    std::atomic<bool> yieldOnSleep{true};
    std::atomic<size_t> waiters{0};
    std::atomic<size_t> internalWaiters{0};
    std::atomic<uint64_t> slept{0};
    std::atomic<uint64_t> sleepCalls{0};
    // Set when the clock went while threads still waited on it: the last of them frees the state.
    bool orphaned = false;
};

namespace {
// Guards the hand-over of a clock's state to the threads still waiting on it.
std::mutex g_orphans;

// Counts a thread in as a waiter of the state; its destructor counts it out and frees an
// orphaned state after the last one.
template <class State> class WaiterOf {
public:
    WaiterOf(State* s, std::atomic<size_t>& count) : s_(s), count_(count) {
        std::lock_guard<std::mutex> l(g_orphans);
        count_.fetch_add(1);
    }
    ~WaiterOf() {
        bool last = false;
        {
            std::lock_guard<std::mutex> l(g_orphans);
            count_.fetch_sub(1);
            last = s_->orphaned && s_->waiters.load() == 0 && s_->internalWaiters.load() == 0;
        }
        if (last) delete s_;
    }
    bool orphaned() const {
        std::lock_guard<std::mutex> l(g_orphans);
        return s_->orphaned;
    }

private:
    State* s_;
    std::atomic<size_t>& count_;
};
} // namespace

ManualClock::ManualClock(uint64_t startMs) : s_(new State) {
    s_->now = startMs;
}
ManualClock::~ManualClock() {
    // A thread (the timer thread after a clock change) may still be on its way out of a wait.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while ((s_->waiters.load() > 0 || s_->internalWaiters.load() > 0) &&
           std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    // A thread that waits on for good (a worker that outlives the test's clock) keeps the state:
    // its timed waits end, its untimed ones go on until what they wait for comes, and the last
    // one out frees it.
    {
        std::lock_guard<std::mutex> l(g_orphans);
        if (s_->waiters.load() > 0 || s_->internalWaiters.load() > 0) {
            s_->orphaned = true;
            return;
        }
    }
    delete s_;
}

uint64_t ManualClock::Milliseconds() {
    return s_->now.load();
}
uint64_t ManualClock::Microseconds() {
    return s_->now.load() * 1000;
}

void ManualClock::Advance(uint64_t ms) {
    s_->now.fetch_add(ms);
}

void ManualClock::SetMilliseconds(uint64_t ms) {
    uint64_t cur = s_->now.load();
    while (ms > cur && !s_->now.compare_exchange_weak(cur, ms)) {
    }
}

void ManualClock::SetAutoAdvanceSleeps(bool on) {
    s_->autoSleeps = on;
}
void ManualClock::SetAutoAdvanceWaits(bool on) {
    s_->autoWaits = on;
}
void ManualClock::SetYieldOnSleep(bool on) {
    s_->yieldOnSleep = on;
}
size_t ManualClock::Waiters() const {
    return s_->waiters.load();
}
uint64_t ManualClock::SleptMilliseconds() const {
    return s_->slept.load();
}
uint64_t ManualClock::SleepCalls() const {
    return s_->sleepCalls.load();
}

bool ManualClock::WaitForWaiters(size_t n, uint32_t realTimeoutMs) const {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(realTimeoutMs);
    while (s_->waiters.load() < n) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

void ManualClock::Sleep(uint32_t ms) {
    s_->sleepCalls.fetch_add(1);
    s_->slept.fetch_add(ms);
    if (s_->autoSleeps) {
        s_->now.fetch_add(ms);
        if (s_->yieldOnSleep) std::this_thread::yield();
        return;
    }
    // Someone else moves the time: wait (polling in real time) until it has moved far enough.
    State* const st = s_;
    const uint64_t until = st->now.load() + ms;
    const WaiterOf waiter(st, st->waiters);
    while (st->now.load() < until && !waiter.orphaned())
        std::this_thread::sleep_for(std::chrono::microseconds(200));
}

bool ManualClock::WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                            uint64_t deadlineMs, const std::function<bool()>& ready) {
    if (ready()) return true;
    const bool internal = detail::InternalThread();
    // Only the state is used from here on: it stays while this thread waits, even when the
    // clock itself goes meanwhile.
    State* const st = s_;
    const WaiterOf waiter(st, internal ? st->internalWaiters : st->waiters);
    for (;;) {
        if (ready()) return true;
        if (deadlineMs != kNoDeadline && st->now.load() >= deadlineMs) return false;
        if (deadlineMs != kNoDeadline && waiter.orphaned()) return false; // its time is over
        if (deadlineMs != kNoDeadline && st->autoWaits && !internal) {
            uint64_t cur = st->now.load();
            while (deadlineMs > cur && !st->now.compare_exchange_weak(cur, deadlineMs)) {
            }
            continue;
        }
        // Virtual time moves without notifying waiters, so look again after a short real pause.
        cv.wait_for(lock, std::chrono::milliseconds(1));
    }
}

bool UsingSystemClock() {
    Clock* c = g_clock.load(std::memory_order_acquire);
    return c == nullptr || c == &TheSystemClock();
}

Clock& CurrentClock() {
    Clock* c = g_clock.load(std::memory_order_acquire);
    return c ? *c : TheSystemClock();
}

void SetClock(Clock* clock) {
    g_clock.store(clock, std::memory_order_release);
    detail::TimerClockChanged();
}

ScopedClock::ScopedClock(Clock& clock) : previous_(g_clock.load()) {
    SetClock(&clock);
}
ScopedClock::~ScopedClock() {
    SetClock(previous_);
}

Tick GetTickCount() {
    return static_cast<Tick>(CurrentClock().Milliseconds());
}
uint64_t MonotonicMilliseconds() {
    return CurrentClock().Milliseconds();
}
std::tm LocalTimeNow() {
    using namespace std::chrono;
    const int64_t wall = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    const int64_t real = static_cast<int64_t>(TheSystemClock().Milliseconds());
    const int64_t ms = wall + (static_cast<int64_t>(MonotonicMilliseconds()) - real);
    const std::time_t seconds = static_cast<std::time_t>(ms >= 0 ? ms / 1000 : (ms - 999) / 1000);
    std::tm when{};
    localtime_r(&seconds, &when);
    return when;
}
int64_t WallClockAnchorMilliseconds() {
    using namespace std::chrono;
    static const int64_t anchor =
        duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count() -
        static_cast<int64_t>(TheSystemClock().Milliseconds());
    return anchor;
}
int64_t UtcMillisecondsNow() {
    return WallClockAnchorMilliseconds() + static_cast<int64_t>(MonotonicMilliseconds());
}
uint64_t MonotonicMicroseconds() {
    return CurrentClock().Microseconds();
}
void Sleep(uint32_t ms) {
    CurrentClock().Sleep(ms);
}

uint64_t DeadlineAfter(uint32_t timeoutMs) {
    if (timeoutMs == INFINITE) return kNoDeadline;
    return CurrentClock().Milliseconds() + timeoutMs;
}

Deadline::Deadline(uint32_t ms) : at_(DeadlineAfter(ms)) {}

bool Deadline::Expired() const {
    return at_ != kNoDeadline && CurrentClock().Milliseconds() >= at_;
}

uint32_t Deadline::Remaining() const {
    if (at_ == kNoDeadline) return INFINITE;
    const uint64_t now = CurrentClock().Milliseconds();
    if (now >= at_) return 0;
    const uint64_t left = at_ - now;
    return left >= INFINITE ? INFINITE - 1 : static_cast<uint32_t>(left);
}

} // namespace qor::os
