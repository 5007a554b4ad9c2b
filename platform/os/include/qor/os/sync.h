#pragma once
// Locks, events and threads. Every timed wait goes through the process-wide clock (clock.h).

#include <atomic>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <thread>

#include "qor/os/clock.h"

namespace qor::os {

// Results of the waits (as WaitForSingleObject/WaitForMultipleObjects answer).
inline constexpr uint32_t WAIT_OBJECT_0 = 0;
inline constexpr uint32_t WAIT_ABANDONED_0 = 0x80;
inline constexpr uint32_t WAIT_TIMEOUT = 258;
inline constexpr uint32_t WAIT_FAILED = 0xFFFFFFFFu;
inline constexpr size_t MAXIMUM_WAIT_OBJECTS = 64;

// The calling thread's system-wide id (gettid), never 0.
uint32_t GetCurrentThreadId();
// Names the calling thread (shown by debuggers; cut to 15 bytes).
void SetCurrentThreadName(std::string_view name);

// A recursive lock owned by one thread at a time (CRITICAL_SECTION). Waiting threads get the lock in
// arrival order: a thread that leaves and re-enters at once does not starve a waiter. Only the owner
// may leave (Leave() by another thread throws std::logic_error). Usable with std::lock_guard.
class CriticalSection {
public:
    CriticalSection();
    ~CriticalSection();
    CriticalSection(const CriticalSection&) = delete;
    CriticalSection& operator=(const CriticalSection&) = delete;

    void Enter();
    bool TryEnter();
    void Leave();

    bool IsOwnedByCurrentThread() const;
    uint32_t OwnerThreadId() const;  // 0 when free
    uint32_t RecursionCount() const; // of the owner; 0 when free
    uint32_t WaiterCount() const;    // threads blocked in Enter()

    // Leaves every level held by the calling thread and answers how many; Restore() takes them back.
    uint32_t ReleaseAll();
    void Restore(uint32_t count);

    // Lockable names.
    void lock() { Enter(); }
    bool try_lock() { return TryEnter(); }
    void unlock() { Leave(); }

private:
    struct State;
    std::unique_ptr<State> s_;
};

// Holds a critical section for a scope.
class CriticalSectionLock {
public:
    explicit CriticalSectionLock(CriticalSection& cs) : cs_(cs) { cs_.Enter(); }
    ~CriticalSectionLock() { cs_.Leave(); }
    CriticalSectionLock(const CriticalSectionLock&) = delete;
    CriticalSectionLock& operator=(const CriticalSectionLock&) = delete;

private:
    CriticalSection& cs_;
};

// Leaves a critical section completely for a scope (for instance around a blocking send) and takes
// back all its levels at the end. Does nothing when the caller does not own it.
class CriticalSectionUnlock {
public:
    explicit CriticalSectionUnlock(CriticalSection& cs);
    ~CriticalSectionUnlock();
    CriticalSectionUnlock(const CriticalSectionUnlock&) = delete;
    CriticalSectionUnlock& operator=(const CriticalSectionUnlock&) = delete;

private:
    CriticalSection& cs_;
    uint32_t count_;
};

namespace detail {
struct EventState;
}

// An event. Auto-reset: Set() releases one waiter (or stays signalled until one comes), a successful
// wait resets it. Manual-reset: stays signalled until Reset(). Pulse() releases the threads waiting
// right now (manual) or one of them (auto) and leaves the event reset. An event must outlive every
// wait on it.
class Event {
public:
    explicit Event(bool manualReset = false, bool initialState = false);
    ~Event();
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    void Set();
    void Reset();
    void Pulse();
    bool IsSignaled() const;
    bool IsManualReset() const;
    // WAIT_OBJECT_0 or WAIT_TIMEOUT.
    uint32_t Wait(uint32_t timeoutMs = INFINITE);

    detail::EventState* State() const { return s_.get(); }

private:
    std::unique_ptr<detail::EventState> s_;
};

// Waits for one event: WAIT_OBJECT_0 or WAIT_TIMEOUT.
uint32_t WaitForSingleObject(Event& event, uint32_t timeoutMs);
// Waits for any (waitAll false: answers WAIT_OBJECT_0 + index of the first signalled one in list
// order) or all (answers WAIT_OBJECT_0) of up to MAXIMUM_WAIT_OBJECTS events; WAIT_TIMEOUT, or
// WAIT_FAILED for an empty or too long list or a null entry. Auto-reset events are consumed only by
// the wait that succeeds (a wait-all takes all of them at once or none).
uint32_t WaitForMultipleObjects(std::span<Event* const> events, bool waitAll, uint32_t timeoutMs);
uint32_t WaitForMultipleObjects(std::initializer_list<Event*> events, bool waitAll, uint32_t timeoutMs);

// Events by name for one owner object: the names that once meant system-wide events ("TERMINATE",
// "ABORT", "WAKEUP", "ACK") give per-object events here. Names compare without regard to case. The
// first Get() of a name decides its kind and initial state.
class NamedEvents {
public:
    NamedEvents();
    ~NamedEvents();
    Event& Get(std::string_view name, bool manualReset = false, bool initialState = false);
    Event* Find(std::string_view name) const;
    size_t Count() const;

private:
    struct State;
    std::unique_ptr<State> s_;
};

// A thread with a name, a cooperative stop flag and a bounded join.
//   Thread worker;
//   worker.Start("Q57 worker", [](Thread& self) {
//       while (!self.StopRequested()) { WaitForMultipleObjects({&wake, &self.StopEvent()}, false, 500); ... }
//   });
//   worker.RequestStop(); worker.Join(5000);
// The destructor requests a stop and joins without limit: a body must honour the stop flag.
class Thread {
public:
    using Body = std::function<void(Thread& self)>;

    Thread();
    ~Thread();
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // Starts the body on a new thread; false when this thread object already runs one.
    bool Start(std::string name, Body body);
    void RequestStop();
    bool StopRequested() const;
    // Manual-reset event set by RequestStop(), for waits that must end on a stop request.
    Event& StopEvent();
    // Waits (on the current clock) until the body has returned; true when it has (or never started).
    bool Join(uint32_t timeoutMs = INFINITE);
    bool Running() const;
    uint32_t Id() const; // the thread's id once started, 0 before
    const std::string& Name() const;

private:
    struct State;
    std::unique_ptr<State> s_;
};

} // namespace qor::os
