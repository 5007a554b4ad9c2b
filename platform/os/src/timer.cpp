#include "qor/os/timer.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <limits>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "os_internal.h"

namespace qor::os {

struct CallbackTimer::State {
    std::function<void()> callback;
    uint32_t interval = 0;
    bool periodic = false;
    bool active = false;
    uint64_t due = 0;
    uint64_t generation = 0;
    std::atomic<uint64_t> calls{0};
};

namespace {

constexpr uint64_t kNever = std::numeric_limits<uint64_t>::max();

struct WindowTimer {
    void* target = nullptr;
    uint32_t threadId = 0;
    uintptr_t id = 0;
    uint32_t interval = 1;
    uint64_t due = 0;
};

using TimerKey = std::pair<uintptr_t, uintptr_t>; // (target or thread id, timer id)

// One thread serves every timer of the process. Its data is never destroyed, so timers may still be
// touched while the process exits.
struct TimerService {
    std::mutex postMutex; // held while WM_TIMER messages are posted or killed: a killed timer posts no more
    std::mutex m;         // the tables
    std::condition_variable cv;
    std::map<TimerKey, WindowTimer> windowTimers;
    std::vector<std::shared_ptr<CallbackTimer::State>> callbacks;
    CallbackTimer::State* running = nullptr; // callback being called now
    std::condition_variable callbackDone;
    uint64_t changes = 0;
    uintptr_t nextThreadTimerId = 0x7F00;
    std::thread::id serviceThread;
    bool started = false;

    static TimerKey KeyOf(void* target, uint32_t threadId, uintptr_t id) {
        return {target ? reinterpret_cast<uintptr_t>(target) : uintptr_t(threadId) | (uintptr_t(1) << 63),
                id};
    }

    void EnsureStarted() { // m held
        if (started) return;
        started = true;
        std::thread t([this] { Run(); });
        serviceThread = t.get_id();
        t.detach();
    }

    void Changed() { // m held
        ++changes;
        cv.notify_all();
    }

    void Run() {
        SetCurrentThreadName("qor timers");
        detail::InternalThread() = true;
        std::unique_lock lk(m);
        for (;;) {
            Clock& clock = CurrentClock();
            uint64_t next = kNever;
            for (auto& [k, t] : windowTimers)
                next = std::min(next, t.due);
            for (auto& c : callbacks)
                next = std::min(next, c->due);
            const uint64_t seen = changes;
            clock.WaitUntil(lk, cv, next, [&] { return changes != seen; });
            const uint64_t now = CurrentClock().Milliseconds();

            std::vector<WindowTimer> posts;
            for (auto& [k, t] : windowTimers) {
                if (t.due <= now) {
                    posts.push_back(t);
                    t.due = now + t.interval;
                }
            }
            std::vector<std::pair<std::shared_ptr<CallbackTimer::State>, uint64_t>> calls;
            for (auto it = callbacks.begin(); it != callbacks.end();) {
                auto& c = *it;
                if (c->due <= now) {
                    calls.emplace_back(c, c->generation);
                    if (c->periodic) {
                        c->due = now + c->interval;
                    } else {
                        c->active = false;
                        it = callbacks.erase(it);
                        continue;
                    }
                }
                ++it;
            }
            if (posts.empty() && calls.empty()) continue;
            lk.unlock();
            if (!posts.empty()) {
                std::lock_guard pl(postMutex);
                for (auto& t : posts) {
                    bool still;
                    {
                        std::lock_guard l2(m);
                        still = windowTimers.count(KeyOf(t.target, t.threadId, t.id)) != 0;
                    }
                    if (still && !detail::PostTimerMessage(t.target, t.threadId, t.id)) {
                        std::lock_guard l2(m);
                        windowTimers.erase(KeyOf(t.target, t.threadId, t.id)); // owner gone
                    }
                }
            }
            for (auto& [c, gen] : calls) {
                {
                    std::lock_guard l2(m);
                    if (c->generation != gen) continue; // stopped or re-armed meanwhile
                    running = c.get();
                }
                c->calls.fetch_add(1);
                try {
                    c->callback();
                } catch (...) {
                }
                std::lock_guard l2(m);
                running = nullptr;
                callbackDone.notify_all();
            }
            lk.lock();
        }
    }
};

TimerService& Service() {
    static TimerService* s = new TimerService;
    return *s;
}

} // namespace

namespace detail {

void TimerClockChanged() {
    auto& s = Service();
    std::lock_guard lk(s.m);
    if (!s.started) return;
    // The old due times belong to the old clock: count the intervals afresh.
    const uint64_t now = CurrentClock().Milliseconds();
    for (auto& [k, t] : s.windowTimers)
        t.due = now + t.interval;
    for (auto& c : s.callbacks)
        c->due = now + c->interval;
    s.Changed();
}

void KillTimersOf(void* target) {
    auto& s = Service();
    std::lock_guard pl(s.postMutex);
    std::lock_guard lk(s.m);
    for (auto it = s.windowTimers.begin(); it != s.windowTimers.end();) {
        if (it->second.target == target && target)
            it = s.windowTimers.erase(it);
        else
            ++it;
    }
    s.Changed();
}

} // namespace detail

uintptr_t SetTimer(HWND target, uintptr_t id, uint32_t elapseMs) {
    auto& s = Service();
    uint32_t threadId = 0;
    if (target) {
        if (!IsMessageTarget(target)) return 0;
    } else {
        threadId = GetCurrentThreadId();
        HasPendingMessages(); // makes sure the thread has a queue
    }
    std::lock_guard lk(s.m);
    if (!target) id = s.nextThreadTimerId++;
    WindowTimer t;
    t.target = target;
    t.threadId = threadId;
    t.id = id;
    t.interval = std::max<uint32_t>(elapseMs, 1);
    t.due = CurrentClock().Milliseconds() + t.interval;
    s.windowTimers[TimerService::KeyOf(target, threadId, id)] = t;
    s.EnsureStarted();
    s.Changed();
    return id;
}

bool KillTimer(HWND target, uintptr_t id) {
    auto& s = Service();
    bool found = false;
    uint32_t threadId = 0;
    std::lock_guard pl(s.postMutex);
    {
        std::lock_guard lk(s.m);
        auto it = s.windowTimers.find(TimerService::KeyOf(target, target ? 0 : GetCurrentThreadId(), id));
        if (it != s.windowTimers.end()) {
            threadId = it->second.threadId;
            s.windowTimers.erase(it);
            found = true;
            s.Changed();
        }
    }
    if (found) detail::RemoveTimerMessages(target, threadId, id);
    return found;
}

// ---- callback timers ----------------------------------------------------------------------------

CallbackTimer::CallbackTimer() : s_(std::make_shared<State>()) {}

CallbackTimer::~CallbackTimer() {
    Stop();
}

void CallbackTimer::Start(uint32_t ms, bool periodic, std::function<void()> callback) {
    Stop();
    auto& svc = Service();
    std::lock_guard lk(svc.m);
    s_->callback = std::move(callback);
    s_->interval = std::max<uint32_t>(ms, 1);
    s_->periodic = periodic;
    s_->active = true;
    s_->due = CurrentClock().Milliseconds() + s_->interval;
    ++s_->generation;
    svc.callbacks.push_back(s_);
    svc.EnsureStarted();
    svc.Changed();
}

void CallbackTimer::Stop() {
    auto& svc = Service();
    std::unique_lock lk(svc.m);
    ++s_->generation;
    s_->active = false;
    svc.callbacks.erase(std::remove(svc.callbacks.begin(), svc.callbacks.end(), s_), svc.callbacks.end());
    if (std::this_thread::get_id() != svc.serviceThread)
        svc.callbackDone.wait(lk, [&] { return svc.running != s_.get(); });
    svc.Changed();
}

bool CallbackTimer::Active() const {
    auto& svc = Service();
    std::lock_guard lk(svc.m);
    return s_->active;
}

uint64_t CallbackTimer::Calls() const {
    return s_->calls.load();
}

} // namespace qor::os
