// The diagnostic worker every controller runs its board tests on: a queue of CZQDiagRequest
// records served by one thread, an abort that reaches the running test and drains what is
// queued, and a bounded stop. Its wake-up and done signals belong to the worker object (never
// system-wide names).
//
// What differs between controllers is configuration, not a loop of their own:
// - the abort mode: whether an abort is over once the queue is drained, stays for the object's
//   lifetime (later requests are refused), or also ends the worker until the next Start;
// - `dropped`: how a request drained by an abort or a stop is answered (nothing by default);
// - `drained`: what runs on the worker thread each time the queue has run empty, told whether an
//   abort was drained (the board back to rest, the abort's clean-up), before the abort ends.
// The hooks run on the worker thread without the worker's lock held. The owner stops the worker
// (Stop) in its own destructor, before any of its members go: requests and hooks call into it.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "qor/os/sync.h"
#include "zqhw/diag_request.h"

class CZQDiagWorker {
public:
    enum class AbortMode {
        kEndsWhenDrained, // the abort is over once the queue is drained; later requests run
        kStays,           // the abort stays for the worker's lifetime; Queue refuses requests
        kEndsWorker,      // the abort is over once drained and the worker ends; Start runs it again
    };
    // What Stop does with requests still queued.
    enum class Queued {
        kRun,  // they run first, then the worker ends
        kDrop, // the running test is asked to stop; the queued ones are drained (`dropped`)
    };
    struct Hooks {
        std::function<void(CZQDiagRequest& request)> dropped;
        std::function<void(bool aborted)> drained;
    };

    explicit CZQDiagWorker(std::string name = "diagnostic worker",
                           AbortMode mode = AbortMode::kEndsWhenDrained, Hooks hooks = {});
    // Stops the worker (queued requests are dropped without their hooks) and joins it without
    // limit: the thread never outlives the queue and signals it uses.
    ~CZQDiagWorker();
    CZQDiagWorker(const CZQDiagWorker&) = delete;
    CZQDiagWorker& operator=(const CZQDiagWorker&) = delete;

    // Starts the thread; a running worker is kept, one that ended after an abort is started again.
    // False after Stop (the worker's owner is ending) or when no thread can be started.
    bool Start();
    // Queues a request and wakes the worker: S_OK, E_ABORT while an abort that stays is in force,
    // E_POINTER for no request. A request queued before Start waits for it.
    HRESULT Queue(std::unique_ptr<CZQDiagRequest> request);
    // Asks the running test to end (AbortRequested/StopRequested answer true) and drains what is
    // queued so far on the worker thread, each request through `dropped`. Returns at once. A
    // request queued after the abort is not drained: it runs once the abort is over (the drain's
    // clean-up done, the abort no longer in force), and a worker that ends after an abort keeps
    // running for it.
    void Abort();
    // Waits until the worker has drained the queue after an abort; true when it did in time.
    [[nodiscard]] bool WaitAbortDrained(uint32_t timeoutMs);
    // Ends the worker for good (Start refuses afterwards) and waits up to `timeoutMs` for it; true
    // when it ended in time.
    [[nodiscard]] bool Stop(uint32_t timeoutMs = 10000, Queued queued = Queued::kRun);

    bool Running() const;
    // A request is taken, running or being drained, or the queue's clean-up runs.
    bool Busy() const;
    size_t Pending() const;
    bool AbortRequested() const;
    // An abort or a dropping stop is in force: what long test loops look at.
    bool StopRequested() const;
    // Waits until nothing is queued or running (a worker that does not run waits for nothing);
    // true when that came in time.
    [[nodiscard]] bool WaitIdle(uint32_t timeoutMs = qor::os::INFINITE);
    // Signalled (auto-reset) each time the worker has drained the queue after an abort.
    qor::os::Event& AbortDrainedEvent() { return m_abortDrained; }
    // Signalled (manual-reset) when the worker's loop has ended; reset by Start.
    qor::os::Event& EndedEvent() { return m_ended; }

private:
    void Loop(qor::os::Thread& self);
    std::string m_name;
    const AbortMode m_mode;
    Hooks m_hooks;
    std::mutex m_startLock;    // one Start or Stop at a time
    mutable std::mutex m_lock; // the queue, the flags and the thread pointer
    struct Entry {
        uint64_t number; // in the order of Queue
        std::unique_ptr<CZQDiagRequest> request;
    };
    std::deque<Entry> m_queue;
    uint64_t m_queuedCount = 0; // requests queued so far
    uint64_t m_abortUpTo = 0;   // the abort in force drains the requests numbered up to this
    bool m_abort = false;
    uint64_t m_abortCount = 0; // aborts asked so far
    bool m_stopping = false;   // a dropping stop (or the end after an abort) is in force
    bool m_closed = false;     // Stop was called: no new start
    bool m_silent = false;     // the destructor runs: no hooks any more
    bool m_busy = false;
    bool m_loopEnded = false;
    qor::os::Event m_wake{false, false};
    qor::os::Event m_abortDrained{false, false};
    qor::os::Event m_ended{true, false};
    qor::os::Event m_idle{true, true}; // nothing queued, nothing running
    std::shared_ptr<qor::os::Thread> m_thread;
};
