/*
 * Gives each thread that uses it a queue of posted and sent messages, and routes both by target
 * handle to the thread that created the target. Posting appends and returns. Sending to another
 * thread leaves a record in its queue and waits, meanwhile serving sends addressed to the waiting
 * thread, so two threads sending to each other do not deadlock. The retrieving calls run waiting
 * sends before they look at posted messages. SyncMutex guards the registry and the queues;
 * handlers run with it released, and a change to a list is followed by UpdateInput before the lock
 * is let go.
 */
#include "qor/os/messages.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <deque>
#include <limits>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "os_internal.h"

namespace qor::os {

namespace {

// A message as it is queued or handed to a window: stamped with the current time.
MSG Stamped(HWND target, uint32_t message, WPARAM wParam, LPARAM lParam,
            std::unique_ptr<MessagePayload> payload) {
    MSG msg;
    msg.hwnd = target;
    msg.message = message;
    msg.wParam = wParam;
    msg.lParam = lParam;
    msg.time = GetTickCount();
    msg.payload = std::move(payload);
    return msg;
}

using detail::EventState;
using detail::SyncMutex;

// One send between threads, shared by the waiting sender and the receiving side, so it outlives a
// sender that gives up while the handler still runs.
struct SendRecord {
    HWND target = nullptr;
    uint32_t message = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
    EventState done{true, false, {}};
    // Written before done is set, under the lock; stays 0 when the handler throws or the target or
    // its thread goes away.
    LRESULT result = 0;
    // Set under the lock when the receiver takes the record; from then on a timed-out sender no
    // longer withdraws it.
    bool started = false;
};

// Held by shared_ptr from the registry and from the owning thread, so a sender that looked it up
// can keep using it after the thread has ended.
struct ThreadQueue {
    uint32_t threadId = 0;
    std::deque<MSG> posted;
    std::deque<std::shared_ptr<SendRecord>> sent;
    EventState input{true, false, {}};     // posted or sent messages wait
    EventState sendInput{true, false, {}}; // sent messages wait
    uint64_t version = 0;                  // counts arrivals
    // Stays -1 until MessageQueueFd is first called; the queue owns it and closes it at shutdown.
    int fd = -1;
    // Whether the eventfd counter currently holds a count; UpdateInput relies on this instead of
    // asking the kernel.
    bool fdSignaled = false;
    bool alive = true;
    // Nesting depth of handlers serving sends from other threads. The owning thread alone touches
    // it, which is why it changes without the lock.
    int inSend = 0;
};

// The handler is set before the record enters the registry and is not changed afterwards, so it
// can be called through a shared_ptr without the lock.
struct TargetRecord {
    uintptr_t id = 0;
    uint32_t threadId = 0;
    MessageHandler handler;
    std::string name;
};

struct Registry {
    std::unordered_map<uint32_t, std::shared_ptr<ThreadQueue>> queues;
    std::unordered_map<uintptr_t, std::shared_ptr<TargetRecord>> targets;
    // Counts up and is not wound back, so a stale handle does not come to mean a newer target.
    // Handles are these numbers cast to HWND and must not be dereferenced.
    uintptr_t nextTarget = 0x10000;
};

Registry& Reg() {
    static Registry* r = new Registry; // never destroyed: threads may still post during exit
    return *r;
}

uintptr_t Key(HWND h) {
    return reinterpret_cast<uintptr_t>(h);
}

// With SyncMutex held: brings the input events and the descriptor in line with the lists.
void UpdateInput(ThreadQueue& q, bool arrived) {
    // Safe to call when nothing changed: the states are recomputed from the lists, not toggled.
    const bool has = !q.posted.empty() || !q.sent.empty();
    if (arrived) ++q.version;
    if (has)
        detail::SetLocked(q.input);
    else
        detail::ResetLocked(q.input);
    if (!q.sent.empty())
        detail::SetLocked(q.sendInput);
    else
        detail::ResetLocked(q.sendInput);
    // The descriptor is touched only when the queue turns from empty to non-empty or back. Three
    // posts into an empty queue write once, so the counter is 1 and a single read clears it.
    if (q.fd >= 0 && has != q.fdSignaled) {
        if (has) {
            uint64_t one = 1;
            [[maybe_unused]] auto n = ::write(q.fd, &one, sizeof one);
        } else {
            uint64_t v;
            [[maybe_unused]] auto n = ::read(q.fd, &v, sizeof v);
        }
        q.fdSignaled = has;
    }
}

void ShutdownQueue(const std::shared_ptr<ThreadQueue>& q);

struct QueueHolder {
    std::shared_ptr<ThreadQueue> q;
    ~QueueHolder() {
        if (q) ShutdownQueue(q);
    }
};

// Its destructor runs at thread exit and shuts the queue down, which also removes the targets the
// thread created.
thread_local QueueHolder t_queue;

// The calling thread's queue, made on first use. SyncMutex must NOT be held.
ThreadQueue& MyQueue() {
    if (!t_queue.q) {
        auto q = std::make_shared<ThreadQueue>();
        q->threadId = GetCurrentThreadId();
        // SyncMutex is a plain std::mutex, so a caller already holding it would lock it twice
        // here. Callers therefore fetch their queue first and lock afterwards.
        std::lock_guard lk(SyncMutex());
        Reg().queues[q->threadId] = q;
        t_queue.q = q;
    }
    return *t_queue.q;
}

void ShutdownQueue(const std::shared_ptr<ThreadQueue>& q) {
    std::deque<MSG> dropped;
    std::vector<uintptr_t> ownTargets;
    {
        std::lock_guard lk(SyncMutex());
        // Whoever still holds a pointer to this queue sees the flag under the lock and stops
        // posting or sending to it.
        q->alive = false;
        auto& reg = Reg();
        reg.queues.erase(q->threadId);
        for (auto it = reg.targets.begin(); it != reg.targets.end();) {
            if (it->second->threadId == q->threadId) {
                ownTargets.push_back(it->first);
                it = reg.targets.erase(it);
            } else {
                ++it;
            }
        }
        dropped.swap(q->posted);
        // Senders still waiting are released with result 0; otherwise a send without a time-out
        // would wait forever on a thread that is gone.
        for (auto& rec : q->sent) {
            rec->result = 0;
            detail::SetLocked(rec->done);
        }
        q->sent.clear();
        // Runs after both lists are emptied and before the descriptor is closed, so the events and
        // the descriptor end up unsignaled.
        UpdateInput(*q, false);
        if (q->fd >= 0) {
            ::close(q->fd);
            q->fd = -1;
        }
    }
    for (uintptr_t t : ownTargets)
        detail::KillTimersOf(reinterpret_cast<void*>(t));
    dropped.clear(); // payloads released without the lock
}

std::shared_ptr<TargetRecord> FindTargetLocked(HWND h) {
    auto& reg = Reg();
    auto it = reg.targets.find(Key(h));
    return it == reg.targets.end() ? nullptr : it->second;
}

std::shared_ptr<ThreadQueue> QueueOfLocked(uint32_t threadId) {
    auto& reg = Reg();
    auto it = reg.queues.find(threadId);
    return it == reg.queues.end() ? nullptr : it->second;
}

LRESULT CallHandler(HWND target, MSG& msg) {
    // This reference keeps the handler alive during the call, even if the handler destroys its own
    // target.
    std::shared_ptr<TargetRecord> rec;
    {
        std::lock_guard lk(SyncMutex());
        rec = FindTargetLocked(target);
    }
    // A target destroyed between posting and dispatch is no error: the result is 0.
    if (!rec || !rec->handler) return 0;
    return rec->handler(msg);
}

// Serves one message sent to the calling thread. Lock held on entry and on return.
bool ServeOneSend(std::unique_lock<std::mutex>& lk, ThreadQueue& q) {
    if (q.sent.empty()) return false;
    auto rec = q.sent.front();
    // Taken off the list before the handler runs, because the handler may itself send and so come
    // back here; the same record must not be served twice.
    q.sent.pop_front();
    rec->started = true;
    UpdateInput(q, false);
    lk.unlock();
    // The time is that of serving, not of sending.
    MSG msg = Stamped(rec->target, rec->message, rec->wParam, rec->lParam, nullptr);
    ++q.inSend;
    LRESULT r = 0;
    try {
        r = CallHandler(rec->target, msg);
    } catch (...) {
        // The sender must be woken on this path too. It sees a successful send with result 0,
        // while the exception travels on through the receiving thread with the lock held again, as
        // the caller's unique_lock expects.
        --q.inSend;
        lk.lock();
        detail::SetLocked(rec->done);
        throw;
    }
    --q.inSend;
    lk.lock();
    rec->result = r;
    detail::SetLocked(rec->done);
    return true;
}

void ServeSends(ThreadQueue& q) {
    std::unique_lock lk(SyncMutex());
    while (ServeOneSend(lk, q)) {
    }
}

// A null filter accepts every window and thread message. The range 0 to 0 means no range;
// otherwise both ends are included, so 5 to 7 accepts 5, 6 and 7.
bool Matches(const MSG& m, HWND filter, uint32_t lo, uint32_t hi) {
    if (filter && m.hwnd != filter) return false;
    if (lo == 0 && hi == 0) return true;
    return m.message >= lo && m.message <= hi;
}

// Lock held. On false msg has not been moved from, so its payload is still the caller's to release
// once the lock is gone.
bool PostTo(ThreadQueue& q, MSG&& msg) {
    if (!q.alive) return false;
    q.posted.push_back(std::move(msg));
    UpdateInput(q, true);
    return true;
}

// Sends with a deadline; false on time-out or an unknown target.
bool SendCore(HWND target, uint32_t message, WPARAM w, LPARAM l, uint64_t deadline, LRESULT* out) {
    ThreadQueue& mine = MyQueue();
    std::unique_lock lk(SyncMutex());
    auto rec = FindTargetLocked(target);
    if (!rec) return false;
    // A send within one thread calls the handler directly, ahead of anything queued. Queueing it
    // would make the thread wait for itself. inSend is not raised on this path.
    if (rec->threadId == mine.threadId) {
        lk.unlock();
        MSG msg = Stamped(target, message, w, l, nullptr);
        const LRESULT r = rec->handler ? rec->handler(msg) : 0;
        if (out) *out = r;
        return true;
    }
    auto owner = QueueOfLocked(rec->threadId);
    if (!owner || !owner->alive) return false;
    auto send = std::make_shared<SendRecord>();
    send->target = target;
    send->message = message;
    send->wParam = w;
    send->lParam = l;
    owner->sent.push_back(send);
    UpdateInput(*owner, true);
    // WaitCore reports 0 for done and 1, one past the single event, when the condition holds. It
    // watches mine.sendInput rather than input, so posted messages do not wake a sending thread.
    for (;;) {
        EventState* events[] = {&send->done};
        const int r = detail::WaitCore(lk, events, false, deadline, &mine.sendInput,
                                       [&] { return !mine.sent.empty(); });
        if (r == 0) {
            if (out) *out = send->result;
            return true;
        }
        if (r == 1) {
            ServeOneSend(lk, mine); // a send to us while we wait: serve it, then wait on
            continue;
        }
        // Time-out: withdraw the message unless its handler already runs.
        if (!send->started) {
            for (auto it = owner->sent.begin(); it != owner->sent.end(); ++it) {
                if (*it == send) {
                    owner->sent.erase(it);
                    UpdateInput(*owner, false);
                    break;
                }
            }
        }
        return false;
    }
}

// Removes the first posted message that matches; lock held.
bool TakeLocked(ThreadQueue& q, MSG& out, HWND filter, uint32_t lo, uint32_t hi, bool remove, bool skipQuit) {
    for (auto it = q.posted.begin(); it != q.posted.end(); ++it) {
        // Leaves WM_QUIT in place and looks past it, so a pump can drain the other messages while
        // the quit stays for a later GetMessage or PeekMessage.
        if (skipQuit && it->message == WM_QUIT) continue;
        if (!Matches(*it, filter, lo, hi)) continue;
        if (remove) {
            out = std::move(*it);
            q.posted.erase(it);
            UpdateInput(q, false);
        } else {
            // A payload has a single owner, so a peek without removal copies the plain fields and
            // leaves the payload in the queue; the caller sees none.
            out.hwnd = it->hwnd;
            out.message = it->message;
            out.wParam = it->wParam;
            out.lParam = it->lParam;
            out.time = it->time;
            out.payload.reset();
        }
        return true;
    }
    return false;
}

} // namespace

// ---- targets ------------------------------------------------------------------------------------

HWND CreateMessageTarget(MessageHandler handler, std::string_view name) {
    // The target belongs to the calling thread from here on: its messages go to this queue and it
    // disappears when the thread ends.
    ThreadQueue& q = MyQueue();
    auto rec = std::make_shared<TargetRecord>();
    rec->threadId = q.threadId;
    rec->handler = std::move(handler);
    rec->name = std::string(name);
    std::lock_guard lk(SyncMutex());
    rec->id = Reg().nextTarget++;
    Reg().targets[rec->id] = rec;
    return reinterpret_cast<HWND>(rec->id);
}

// May be called from any thread. It does not wait for a handler that is already running. Messages
// still queued for the target are dropped, and their senders get 0.
bool DestroyMessageTarget(HWND target) {
    std::vector<MSG> dropped;
    std::shared_ptr<TargetRecord> rec;
    {
        std::lock_guard lk(SyncMutex());
        auto& reg = Reg();
        auto it = reg.targets.find(Key(target));
        if (it == reg.targets.end()) return false;
        // Declared outside the locked block, so if this is the last reference, the handler and
        // what it captured are destroyed after the lock is released.
        rec = it->second;
        reg.targets.erase(it);
        if (auto q = QueueOfLocked(rec->threadId)) {
            for (auto m = q->posted.begin(); m != q->posted.end();) {
                if (m->hwnd == target) {
                    dropped.push_back(std::move(*m));
                    m = q->posted.erase(m);
                } else {
                    ++m;
                }
            }
            for (auto s = q->sent.begin(); s != q->sent.end();) {
                if ((*s)->target == target) {
                    (*s)->result = 0;
                    detail::SetLocked((*s)->done);
                    s = q->sent.erase(s);
                } else {
                    ++s;
                }
            }
            UpdateInput(*q, false);
        }
    }
    detail::KillTimersOf(target);
    dropped.clear();
    return true;
}

bool IsMessageTarget(HWND target) {
    std::lock_guard lk(SyncMutex());
    return FindTargetLocked(target) != nullptr;
}

uint32_t GetTargetThreadId(HWND target) {
    std::lock_guard lk(SyncMutex());
    auto rec = FindTargetLocked(target);
    return rec ? rec->threadId : 0;
}

// ---- posting and sending ------------------------------------------------------------------------

bool PostMessage(HWND target, uint32_t message, WPARAM wParam, LPARAM lParam,
                 std::unique_ptr<MessagePayload> payload) {
    MSG msg = Stamped(target, message, wParam, lParam, std::move(payload));
    {
        std::lock_guard lk(SyncMutex());
        // A null target is not found, as handles start at 0x10000, so thread messages have to go
        // through PostThreadMessage.
        auto rec = FindTargetLocked(target);
        if (rec) {
            auto q = QueueOfLocked(rec->threadId);
            if (q && PostTo(*q, std::move(msg))) return true;
        }
    }
    return false; // msg (and its payload) goes away here, without the lock
}

bool PostThreadMessage(uint32_t threadId, uint32_t message, WPARAM wParam, LPARAM lParam,
                       std::unique_ptr<MessagePayload> payload) {
    // A thread posting to itself gets its queue made here. Another thread must already have one,
    // or the post fails.
    if (threadId == GetCurrentThreadId()) MyQueue();
    MSG msg = Stamped(nullptr, message, wParam, lParam, std::move(payload));
    {
        std::lock_guard lk(SyncMutex());
        auto q = QueueOfLocked(threadId);
        if (q && PostTo(*q, std::move(msg))) return true;
    }
    return false;
}

void PostQuitMessage(int exitCode) {
    // The exit code travels in wParam, and the message lines up behind those already posted, so
    // GetMessage returns them first when no filter is set.
    PostThreadMessage(GetCurrentThreadId(), WM_QUIT, WPARAM(exitCode), 0);
}

LRESULT SendMessage(HWND target, uint32_t message, WPARAM wParam, LPARAM lParam) {
    LRESULT r = 0;
    // The outcome is ignored: 0 can mean an unknown target as well as a handler that returned 0.
    // SendMessageTimeout tells them apart.
    SendCore(target, message, wParam, lParam, std::numeric_limits<uint64_t>::max(), &r);
    return r;
}

bool SendMessageTimeout(HWND target, uint32_t message, WPARAM wParam, LPARAM lParam, uint32_t timeoutMs,
                        LRESULT* result) {
    LRESULT r = 0;
    const bool ok = SendCore(target, message, wParam, lParam, DeadlineAfter(timeoutMs), &r);
    if (result) *result = ok ? r : 0;
    return ok;
}

bool InSendMessage() {
    // Reads t_queue directly, so that asking does not create a queue.
    return t_queue.q && t_queue.q->inSend > 0;
}

size_t RemovePostedMessages(HWND target, uint32_t message) {
    std::vector<MSG> dropped;
    {
        std::lock_guard lk(SyncMutex());
        auto rec = FindTargetLocked(target);
        if (!rec) return 0;
        auto q = QueueOfLocked(rec->threadId);
        if (!q) return 0;
        for (auto m = q->posted.begin(); m != q->posted.end();) {
            if (m->hwnd == target && m->message == message) {
                dropped.push_back(std::move(*m));
                m = q->posted.erase(m);
            } else {
                ++m;
            }
        }
        UpdateInput(*q, false);
    }
    // The count is taken before dropped is destroyed, and the lock has ended with the block above.
    return dropped.size(); // payloads released here, without the lock
}

// ---- retrieving and dispatching -----------------------------------------------------------------

bool PeekMessage(MSG& msg, HWND filter, uint32_t msgMin, uint32_t msgMax, uint32_t removeFlags) {
    ThreadQueue& q = MyQueue();
    ServeSends(q);
    std::lock_guard lk(SyncMutex());
    return TakeLocked(q, msg, filter, msgMin, msgMax, (removeFlags & PM_REMOVE) != 0, false);
}

int GetMessage(MSG& msg, HWND filter, uint32_t msgMin, uint32_t msgMax) {
    ThreadQueue& q = MyQueue();
    std::unique_lock lk(SyncMutex());
    for (;;) {
        while (ServeOneSend(lk, q)) {
        }
        // The message is removed and handed over even when it is WM_QUIT; the 0 only tells the
        // caller's loop to end.
        if (TakeLocked(q, msg, filter, msgMin, msgMax, true, false)) return msg.message == WM_QUIT ? 0 : 1;
        // Waiting for a new arrival, not for a non-empty queue, matters with a filter: a queued
        // message that does not match would end the wait at once and make this loop spin. The
        // count is read under the same lock as the scan, so an arrival in between is not missed.
        const uint64_t seen = q.version;
        detail::WaitCore(lk, {}, false, std::numeric_limits<uint64_t>::max(), &q.input,
                         [&] { return q.version != seen; });
    }
}

LRESULT DispatchMessage(MSG& msg) {
    LRESULT r = 0;
    if (msg.hwnd) r = CallHandler(msg.hwnd, msg);
    // Released after the handler returns, unless the handler moved it out. A message without a
    // window calls nothing but still loses its payload here.
    msg.payload.reset();
    return r;
}

// Served sends count towards the limit as well as posted messages, and sends go first on every
// round. With a limit of 3 and two sends waiting, one posted message is dispatched.
size_t PumpMessages(size_t maxMessages) {
    ThreadQueue& q = MyQueue();
    size_t handled = 0;
    std::unique_lock lk(SyncMutex());
    while (handled < maxMessages) {
        if (ServeOneSend(lk, q)) {
            ++handled;
            continue;
        }
        MSG msg;
        if (!TakeLocked(q, msg, nullptr, 0, 0, true, true)) break;
        // The handler may post, send or destroy targets, all of which take SyncMutex.
        lk.unlock();
        DispatchMessage(msg);
        ++handled;
        lk.lock();
    }
    return handled;
}

bool HasPendingMessages() {
    ThreadQueue& q = MyQueue();
    std::lock_guard lk(SyncMutex());
    return !q.posted.empty() || !q.sent.empty();
}

bool WaitMessage(uint32_t timeoutMs) {
    ThreadQueue& q = MyQueue();
    const uint64_t deadline = DeadlineAfter(timeoutMs);
    std::unique_lock lk(SyncMutex());
    // With no events in the list, the message condition itself has index 0. Messages already
    // queued satisfy it, so the call then returns true at once.
    return detail::WaitCore(lk, {}, false, deadline, &q.input,
                            [&] { return !q.posted.empty() || !q.sent.empty(); }) == 0;
}

namespace {
// The wait states of `events` into `states` (room for MAXIMUM_WAIT_OBJECTS); false when there
// are more events than that or one is missing.
bool WaitStatesOf(std::span<Event* const> events, EventState** states) {
    if (events.size() > MAXIMUM_WAIT_OBJECTS) return false;
    for (size_t i = 0; i < events.size(); ++i) {
        if (!events[i]) return false;
        // Only the first events.size() entries are filled, so callers must limit their span to
        // that length.
        states[i] = events[i]->State();
    }
    return true;
}
} // namespace

uint32_t MsgWaitForMultipleObjects(std::span<Event* const> events, bool waitAll, uint32_t timeoutMs,
                                   uint32_t) {
    EventState* states[MAXIMUM_WAIT_OBJECTS];
    if (!WaitStatesOf(events, states)) return WAIT_FAILED;
    ThreadQueue& q = MyQueue();
    const uint64_t deadline = DeadlineAfter(timeoutMs);
    std::unique_lock lk(SyncMutex());
    const int r = detail::WaitCore(lk, std::span<EventState* const>(states, events.size()), waitAll, deadline,
                                   &q.input, [&] { return !q.posted.empty() || !q.sent.empty(); });
    // Waiting messages are reported as the index after the last event: with two events,
    // WAIT_OBJECT_0 + 2 means that the queue has something. Nothing is taken from the queue here.
    return r < 0 ? WAIT_TIMEOUT : WAIT_OBJECT_0 + uint32_t(r);
}

uint32_t WaitPumping(std::span<Event* const> events, uint32_t timeoutMs) {
    EventState* states[MAXIMUM_WAIT_OBJECTS];
    if (!WaitStatesOf(events, states)) return WAIT_FAILED;
    ThreadQueue& q = MyQueue();
    // Fixed once before the loop, so time spent in handlers counts against the time-out and new
    // messages do not extend it.
    const uint64_t deadline = DeadlineAfter(timeoutMs);
    const std::span<EventState* const> list(states, events.size());
    for (;;) {
        PumpMessages();
        std::unique_lock lk(SyncMutex());
        const uint64_t seen = q.version;
        const int r =
            detail::WaitCore(lk, list, false, deadline, &q.input, [&] { return q.version != seen; });
        if (r < 0) return WAIT_TIMEOUT;
        // An index below the event count is a signaled event and ends the wait; the index equal to
        // the count stands for messages and goes round the loop again.
        if (r < int(events.size())) return WAIT_OBJECT_0 + uint32_t(r);
        // New messages: pump them and wait on.
    }
}

uint32_t WaitPumping(std::initializer_list<Event*> events, uint32_t timeoutMs) {
    return WaitPumping(std::span<Event* const>(events.begin(), events.size()), timeoutMs);
}

// Lets an outside poll loop watch the queue. The caller must neither read nor close the
// descriptor: a read would clear the counter while fdSignaled still says it is set. The value is
// -1 if eventfd fails.
int MessageQueueFd() {
    ThreadQueue& q = MyQueue();
    std::lock_guard lk(SyncMutex());
    if (q.fd < 0) {
        q.fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        q.fdSignaled = false;
        // Messages may have been queued before the descriptor existed; this signals it for them at
        // once.
        UpdateInput(q, false);
    }
    return q.fd;
}

// ---- timer support ------------------------------------------------------------------------------

namespace detail {

// A window timer follows its target to the thread owning it, and threadId counts only when target
// is null. False means there is no target or queue left to deliver to.
bool PostTimerMessage(void* target, uint32_t threadId, uintptr_t id) {
    std::lock_guard lk(SyncMutex());
    std::shared_ptr<ThreadQueue> q;
    HWND h = static_cast<HWND>(target);
    if (h) {
        auto rec = FindTargetLocked(h);
        if (!rec) return false;
        q = QueueOfLocked(rec->threadId);
    } else {
        q = QueueOfLocked(threadId);
    }
    if (!q || !q->alive) return false;
    // Ticks do not pile up behind a slow thread: three ticks of timer 7 before the first is
    // retrieved leave one WM_TIMER. The window is compared too, so equal ids on different targets
    // stay apart.
    for (const MSG& m : q->posted)
        if (m.message == WM_TIMER && m.hwnd == h && m.wParam == id) return true; // one pending is enough
    return PostTo(*q, Stamped(h, WM_TIMER, id, 0, nullptr));
}

void RemoveTimerMessages(void* target, uint32_t threadId, uintptr_t id) {
    std::lock_guard lk(SyncMutex());
    HWND h = static_cast<HWND>(target);
    std::shared_ptr<ThreadQueue> q;
    if (h) {
        auto rec = FindTargetLocked(h);
        // Nothing is left to remove for a destroyed target, since its queued messages went with
        // it.
        if (!rec) return;
        q = QueueOfLocked(rec->threadId);
    } else {
        q = QueueOfLocked(threadId);
    }
    if (!q) return;
    for (auto m = q->posted.begin(); m != q->posted.end();) {
        if (m->message == WM_TIMER && m->hwnd == h && m->wParam == id)
            m = q->posted.erase(m);
        else
            ++m;
    }
    UpdateInput(*q, false);
}

} // namespace detail

} // namespace qor::os
