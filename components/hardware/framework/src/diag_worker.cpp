#include "zqhw/diag_worker.h"

CZQDiagWorker::CZQDiagWorker(std::string name) : m_name(std::move(name)) {}

CZQDiagWorker::~CZQDiagWorker() {
    if (m_thread.Running() && !Stop()) {
        m_thread.RequestStop();
        m_thread.Join(10000);
    }
}

bool CZQDiagWorker::Start() {
    if (m_thread.Running()) return true;
    m_done.Reset();
    return m_thread.Start(m_name, [this](qor::os::Thread& self) { Loop(self); });
}

void CZQDiagWorker::Queue(std::unique_ptr<CZQDiagRequest> request) {
    {
        std::lock_guard<std::mutex> lock(m_queueLock);
        m_queue.push_back(std::move(request));
    }
    m_wake.Set();
}

bool CZQDiagWorker::Stop(uint32_t timeoutMs) {
    if (!m_thread.Running()) return true;
    Queue(std::make_unique<CZQDiagRequest>(0, 0, nullptr, 1));
    bool done = m_done.Wait(timeoutMs) == qor::os::WAIT_OBJECT_0;
    if (done) m_thread.Join(timeoutMs);
    return done;
}

bool CZQDiagWorker::Running() const {
    return const_cast<qor::os::Thread&>(m_thread).Running();
}

size_t CZQDiagWorker::Pending() const {
    std::lock_guard<std::mutex> lock(m_queueLock);
    return m_queue.size();
}

void CZQDiagWorker::Loop(qor::os::Thread& self) {
    for (;;) {
        if (self.StopRequested()) break;
        qor::os::WaitForMultipleObjects({&m_wake, &self.StopEvent()}, false, 500);
        for (;;) {
            std::unique_ptr<CZQDiagRequest> request;
            {
                std::lock_guard<std::mutex> lock(m_queueLock);
                if (m_queue.empty()) break;
                request = std::move(m_queue.front());
                m_queue.pop_front();
            }
            if (request->Kind() == 1) {
                std::lock_guard<std::mutex> lock(m_queueLock);
                m_queue.clear();
                m_done.Set();
                return;
            }
            request->Run(); // outside the queue lock
        }
    }
    m_done.Set();
}
