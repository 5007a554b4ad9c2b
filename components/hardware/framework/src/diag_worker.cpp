#include "zqhw/diag_worker.h"

#include <system_error>

CZQDiagWorker::CZQDiagWorker(std::string name, AbortMode mode, Hooks hooks)
    : m_name(std::move(name)), m_mode(mode), m_hooks(std::move(hooks)) {}

CZQDiagWorker::~CZQDiagWorker() {
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_silent = true;
    }
    // Without a limit the wait ends only when the thread has: its answer is always true.
    (void)Stop(qor::os::INFINITE, Queued::kDrop);
    std::shared_ptr<qor::os::Thread> thread;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        thread.swap(m_thread);
    }
    // The thread object joins without limit when it goes: nothing here outlives the loop.
    thread.reset();
}

bool CZQDiagWorker::Start() {
    std::lock_guard<std::mutex> start(m_startLock);
    std::shared_ptr<qor::os::Thread> ended;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_closed) return false;
        if (m_thread && !m_loopEnded) return true;
        ended = m_thread;
    }
    // A loop that has ended leaves its thread at once: the join is not timed.
    if (ended) ended->Join(qor::os::INFINITE);
    auto thread = std::make_shared<qor::os::Thread>();
    bool wake;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_thread = thread;
        m_stopping = false;
        m_loopEnded = false;
        m_ended.Reset();
        wake = !m_queue.empty();
    }
    bool started = false;
    try {
        started = thread->Start(m_name, [this](qor::os::Thread& self) { Loop(self); });
    } catch (const std::system_error&) {
    }
    if (!started) {
        std::lock_guard<std::mutex> lock(m_lock);
        m_thread.reset();
        m_loopEnded = true;
        m_ended.Set();
        return false;
    }
    if (wake) m_wake.Set();
    return true;
}

HRESULT CZQDiagWorker::Queue(std::unique_ptr<CZQDiagRequest> request) {
    if (!request) return E_POINTER;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_abort && m_mode == AbortMode::kStays) return E_ABORT;
        m_queue.push_back({++m_queuedCount, std::move(request)});
        m_idle.Reset();
    }
    m_wake.Set();
    return S_OK;
}

void CZQDiagWorker::Abort() {
    // A wait for the drain waits for the one after this abort.
    m_abortDrained.Reset();
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_abort = true;
        m_abortUpTo = m_queuedCount;
        ++m_abortCount;
    }
    m_wake.Set();
}

bool CZQDiagWorker::WaitAbortDrained(uint32_t timeoutMs) {
    return m_abortDrained.Wait(timeoutMs) == qor::os::WAIT_OBJECT_0;
}

bool CZQDiagWorker::Stop(uint32_t timeoutMs, Queued queued) {
    std::shared_ptr<qor::os::Thread> thread;
    {
        std::lock_guard<std::mutex> start(m_startLock);
        std::lock_guard<std::mutex> lock(m_lock);
        m_closed = true;
        thread = m_thread;
        if (queued == Queued::kDrop)
            m_stopping = true;
        else if (thread && !m_loopEnded)
            m_queue.push_back({++m_queuedCount, std::make_unique<CZQDiagRequest>(0, 0, nullptr, 1)});
    }
    if (!thread) return true;
    // The worker cannot wait for itself.
    if (thread->Id() == qor::os::GetCurrentThreadId()) return false;
    if (queued == Queued::kDrop) thread->RequestStop();
    m_wake.Set();
    if (m_ended.Wait(timeoutMs) != qor::os::WAIT_OBJECT_0) return false;
    thread->Join(qor::os::INFINITE); // the loop has ended: the thread returns at once
    return true;
}

bool CZQDiagWorker::WaitIdle(uint32_t timeoutMs) {
    if (!Running()) return Pending() == 0;
    return m_idle.Wait(timeoutMs) == qor::os::WAIT_OBJECT_0;
}

bool CZQDiagWorker::Running() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_thread && !m_loopEnded;
}

bool CZQDiagWorker::Busy() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_busy;
}

size_t CZQDiagWorker::Pending() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_queue.size();
}

bool CZQDiagWorker::AbortRequested() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_abort;
}

bool CZQDiagWorker::StopRequested() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_abort || m_stopping;
}

void CZQDiagWorker::Loop(qor::os::Thread& self) {
    uint64_t drainedAbort = 0; // the last abort whose drain has had its clean-up
    for (;;) {
        qor::os::WaitForMultipleObjects({&m_wake, &self.StopEvent()}, false, qor::os::INFINITE);
        bool took = false;
        for (;;) {
            std::unique_ptr<CZQDiagRequest> request;
            bool drop, silent;
            {
                std::lock_guard<std::mutex> lock(m_lock);
                if (m_queue.empty()) break;
                // A request that came after the abort waits until the abort is over (an abort
                // that stays drains everything).
                if (m_abort && m_mode != AbortMode::kStays && m_queue.front().number > m_abortUpTo) break;
                request = std::move(m_queue.front().request);
                m_queue.pop_front();
                m_busy = true;
                if (request->Kind() == 1) {
                    // A queued stop: whatever follows it is drained.
                    m_stopping = true;
                    continue;
                }
                drop = m_abort || m_stopping || self.StopRequested();
                silent = m_silent;
            }
            took = true;
            if (!drop)
                request->Run(); // outside the lock: the test may take minutes
            else if (!silent && m_hooks.dropped)
                m_hooks.dropped(*request);
        }
        bool aborted, fresh, silent;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            if (m_stopping || self.StopRequested()) break;
            aborted = m_abort;
            // An abort that stays is cleaned up once, not at every wake-up after it.
            fresh = aborted && m_abortCount != drainedAbort;
            drainedAbort = m_abortCount;
            silent = m_silent;
            m_busy = took || fresh;
        }
        // The clean-up sees the abort still in force.
        if ((took || fresh) && !silent && m_hooks.drained) m_hooks.drained(aborted);
        bool end = false, more = false;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            if (aborted && m_mode != AbortMode::kStays) m_abort = false;
            // What was queued after the abort runs now, on this thread: a Start that found the
            // worker running while it drained relies on that.
            more = !m_queue.empty() && !m_abort;
            if (aborted && m_mode == AbortMode::kEndsWorker && !more) {
                // Asked to stop until the next Start, as after a stop; no longer running for
                // whoever the drain's signal wakes.
                m_stopping = true;
                m_loopEnded = true;
                end = true;
            }
            m_busy = false;
            if (m_queue.empty()) m_idle.Set();
        }
        if (aborted) m_abortDrained.Set();
        if (end) break;
        if (more) m_wake.Set();
    }
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_busy = false;
        m_loopEnded = true;
        m_idle.Set(); // what is left waits for a start that may never come
    }
    m_ended.Set();
}
