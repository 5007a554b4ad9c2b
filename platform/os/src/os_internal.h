#pragma once
// Shared internals of the waiting primitives (events, message queues, timers).

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <vector>

namespace qor::os::detail {

// One lock guards every event and every message queue: waits on several events, and waits on events
// plus a queue, then need no lock ordering.
std::mutex& SyncMutex();

struct EventState;

// A thread blocked in a wait; registered with every event it waits on.
struct Waiter {
    std::condition_variable cv;
    int granted = -1; // set by Pulse(): the index of the pulsed event in `events`
    bool all = false;
    std::span<EventState* const> events;
};

struct EventState {
    bool manual = false;
    bool signaled = false;
    std::vector<Waiter*> waiters;
};

// With SyncMutex held.
void SetLocked(EventState& e);
void ResetLocked(EventState& e);
void PulseLocked(EventState& e);

// The core wait, with SyncMutex held through `lock`. Waits for any/all of `events`, or for
// `extraReady()` (checked whenever `extra` is set, or the waiter woken). Answers the event index,
// events.size() for the extra condition, or -1 on time-out. `deadline` is absolute clock ms.
int WaitCore(std::unique_lock<std::mutex>& lock, std::span<EventState* const> events, bool waitAll,
             uint64_t deadline, EventState* extra = nullptr, const std::function<bool()>& extraReady = {});

// True on the layer's own service threads (the timer thread): a manual clock neither counts their
// waits as waiters nor jumps time forward for them.
bool& InternalThread();

// Called by SetClock so the timer thread re-reads the clock.
void TimerClockChanged();
// Timer support in the message layer.
bool PostTimerMessage(void* target, uint32_t threadId, uintptr_t id);
void RemoveTimerMessages(void* target, uint32_t threadId, uintptr_t id);
void KillTimersOf(void* target);

} // namespace qor::os::detail
