// The diagnostic worker a controller runs its board tests on: a queue of CZQDiagRequest records
// served by one thread. Its wake-up and done signals belong to the worker object (never
// system-wide names), and stopping is bounded.
#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "qor/os/sync.h"
#include "zqhw/diag_request.h"

class CZQDiagWorker {
public:
    explicit CZQDiagWorker(std::string name = "diagnostic worker");
    ~CZQDiagWorker();
    CZQDiagWorker(const CZQDiagWorker&) = delete;
    CZQDiagWorker& operator=(const CZQDiagWorker&) = delete;

    // Starts the thread (once; a running worker is kept).
    bool Start();
    // Queues a request (kind 0 runs a test, kind 1 stops the worker) and wakes the worker.
    void Queue(std::unique_ptr<CZQDiagRequest> request);
    // Queues a stop and waits up to `timeoutMs` for the worker to finish; true when it did.
    bool Stop(uint32_t timeoutMs = 10000);
    bool Running() const;
    size_t Pending() const;

private:
    void Loop(qor::os::Thread& self);
    std::string m_name;
    mutable std::mutex m_queueLock;
    std::deque<std::unique_ptr<CZQDiagRequest>> m_queue;
    qor::os::Event m_wake{false, false};
    qor::os::Event m_done{true, false};
    qor::os::Thread m_thread;
};
