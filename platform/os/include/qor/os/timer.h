#pragma once
// Timers on the process-wide clock: window timers that post WM_TIMER to the owner thread's queue
// (SetTimer/KillTimer) and callback timers that run a function once or periodically.

#include <cstdint>
#include <functional>
#include <memory>

#include "qor/os/messages.h"

namespace qor::os {

// Starts (or restarts, for an existing id) timer `id` of `target`: every elapseMs a WM_TIMER with
// wParam = id is posted to the target's queue, never more than one pending per timer. With target
// nullptr the timer belongs to the calling thread: the id is chosen (the given one is ignored) and
// WM_TIMER arrives as a thread message. Answers the timer id, 0 for an unknown target. An elapse of
// 0 counts as 1 ms.
uintptr_t SetTimer(HWND target, uintptr_t id, uint32_t elapseMs);
// Stops a timer and drops its pending WM_TIMER. False when there was no such timer. Destroying a
// target kills its timers.
bool KillTimer(HWND target, uintptr_t id);

// A timer that calls a function on the timer thread of this layer (not on the owner's thread: use
// SetTimer for that). Stop() and the destructor wait for a call in progress (unless called from the
// callback itself), so the callback never runs after they return.
class CallbackTimer {
public:
    CallbackTimer();
    ~CallbackTimer();
    CallbackTimer(const CallbackTimer&) = delete;
    CallbackTimer& operator=(const CallbackTimer&) = delete;

    // Arms the timer: first call after `ms`, then every `ms` when periodic. Re-arming replaces the
    // previous schedule.
    void Start(uint32_t ms, bool periodic, std::function<void()> callback);
    void Stop();
    bool Active() const;
    // Number of calls made so far.
    uint64_t Calls() const;

    struct State; // internal to the timer thread

private:
    std::shared_ptr<State> s_;
};

} // namespace qor::os
