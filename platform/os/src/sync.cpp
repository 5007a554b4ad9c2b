/*
 * Builds events, waits, a recursive critical section and threads on standard mutexes and condition
 * variables. Events share one process-wide mutex, so a wait can test and consume several of them
 * in one step. A waiting thread puts a Waiter on the list of each event; setting an event wakes
 * those waiters, which test again for themselves, while a pulse stores the outcome in the waiter.
 * The critical section has a mutex of its own and serves threads by ticket. Thread uses two
 * manual-reset events, one to ask for a stop and one to tell that the body has ended.
 */
#include "qor/os/sync.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <stdexcept>

#include "os_internal.h"
#include "qor/os/text.h"

namespace qor::os {

namespace detail {

std::mutex& SyncMutex() {
    static std::mutex* m = new std::mutex; // never destroyed: threads may still wait during exit
    return *m;
}

// The caller holds SyncMutex. Even for an auto-reset event this wakes the whole list: the first
// thread to run its check takes the signal, and the others find it gone and sleep on.
void SetLocked(EventState& e) {
    e.signaled = true;
    for (Waiter* w : e.waiters)
        w->cv.notify_one();
}

void ResetLocked(EventState& e) {
    e.signaled = false;
}

namespace {
// Gives -1 for a waiter that is on the event's list only through the extra event of WaitCore,
// which is not part of w.events.
int IndexIn(const Waiter& w, const EventState* e) {
    for (size_t i = 0; i < w.events.size(); ++i)
        if (w.events[i] == e) return int(i);
    return -1;
}
} // namespace

void PulseLocked(EventState& e) {
    // Releases the threads waiting now (one for an auto-reset event) and leaves the event reset.
    for (Waiter* w : e.waiters) {
        // This waiter got an earlier pulse and has not run yet. Skipping it lets an auto-reset
        // pulse go to a thread that still needs one.
        if (w->granted >= 0) continue;
        const int index = IndexIn(*w, &e);
        if (index < 0) continue;
        if (w->all) {
            // The pulsed event counts as signaled; a wait-all is released only if its other events
            // are signaled at this moment.
            bool others = true;
            for (EventState* o : w->events)
                if (o != &e && !o->signaled) others = false;
            if (!others) continue;
            // A granted waiter does not run its own check any more, so the other auto-reset
            // signals are consumed here for it.
            for (EventState* o : w->events)
                if (o != &e && !o->manual) o->signaled = false;
            // The same result that a completed wait-all gets from check() in WaitCore.
            w->granted = 0;
        } else {
            w->granted = index;
        }
        w->cv.notify_one();
        // Waiters are listed in order of arrival, so an auto-reset pulse goes to the longest
        // waiting thread that can use it.
        if (!e.manual) break;
    }
    // The signal is cleared before the woken threads get the mutex, which is why the outcome had
    // to be stored in granted. A pulse with nobody waiting is lost.
    e.signaled = false;
}

// Returns the index of the signaled event, 0 for a completed wait-all, the number of events if
// extraReady said yes, or -1 on time-out. The lock must hold SyncMutex. The extra event merely
// wakes the thread; its signaled flag is not looked at, extraReady decides.
int WaitCore(std::unique_lock<std::mutex>& lock, std::span<EventState* const> events, bool waitAll,
             uint64_t deadline, EventState* extra, const std::function<bool()>& extraReady) {
    const int n = int(events.size());
    // Success consumes auto-reset signals, so a result of 0 or more must be passed on to the
    // caller and not dropped.
    auto check = [&]() -> int {
        if (waitAll && n > 0) {
            // Tests the whole set before clearing anything, so an incomplete wait-all takes no
            // signal away from other threads.
            bool all = true;
            for (EventState* e : events)
                if (!e->signaled) all = false;
            if (all) {
                for (EventState* e : events)
                    if (!e->manual) e->signaled = false;
                return 0;
            }
        } else {
            // The lowest index wins: with events 0 and 2 both signaled the result is 0, and event
            // 2 keeps its signal for a later wait.
            for (int i = 0; i < n; ++i) {
                if (events[i]->signaled) {
                    if (!events[i]->manual) events[i]->signaled = false;
                    return i;
                }
            }
        }
        if (extraReady && extraReady()) return n;
        return -1;
    };
    // Testing before looking at the deadline lets a wait with no time left still take an event
    // that is already signaled.
    int result = check();
    if (result >= 0) return result;
    Clock& clock = CurrentClock();
    if (deadline != std::numeric_limits<uint64_t>::max() && clock.Milliseconds() >= deadline) return -1;

    // Lives on this stack while the events hold its address, so it must be off their lists before
    // the function returns.
    Waiter w;
    w.all = waitAll;
    w.events = events;
    for (EventState* e : events)
        e->waiters.push_back(&w);
    if (extra) extra->waiters.push_back(&w);
    const bool ok = clock.WaitUntil(lock, w.cv, deadline, [&] {
        // The pulse has already consumed what this wait needs; running check() as well could take
        // a second signal.
        if (w.granted >= 0) {
            result = w.granted;
            return true;
        }
        result = check();
        return result >= 0;
    });
    auto unregister = [&](EventState* e) {
        // Removes one entry per call. An event listed twice was added twice and is unregistered
        // twice.
        auto it = std::find(e->waiters.begin(), e->waiters.end(), &w);
        if (it != e->waiters.end()) e->waiters.erase(it);
    };
    for (EventState* e : events)
        unregister(e);
    if (extra) unregister(extra);
    if (!ok && w.granted >= 0) return w.granted; // a pulse raced the time-out: it counts
    return ok ? result : -1;
}

} // namespace detail

// ---- thread ids ---------------------------------------------------------------------------------

uint32_t GetCurrentThreadId() {
    // Cached per thread, so the system call is made once and the owner tests of the critical
    // section stay cheap.
    static thread_local uint32_t id = static_cast<uint32_t>(::syscall(SYS_gettid));
    return id;
}

void SetCurrentThreadName(std::string_view name) {
    // Linux allows 16 bytes with the terminator and refuses longer names, so the name is cut to 15
    // bytes.
    std::string n(name.substr(0, 15));
    pthread_setname_np(pthread_self(), n.c_str());
}

// ---- critical section ---------------------------------------------------------------------------

struct CriticalSection::State {
    // Guards the fields below and is held briefly, not for as long as the section is owned.
    mutable std::mutex m;
    std::condition_variable cv;
    // 0 means free; no thread has that id.
    uint32_t owner = 0;
    uint32_t count = 0;
    // Taking the free section draws a ticket, and giving it up moves serving on by one. With no
    // owner and no one queued, the two numbers are equal.
    uint64_t nextTicket = 0;
    uint64_t serving = 0;
};

CriticalSection::CriticalSection() : s_(std::make_unique<State>()) {}
CriticalSection::~CriticalSection() = default;

void CriticalSection::Enter() {
    const uint32_t me = GetCurrentThreadId();
    std::unique_lock lk(s_->m);
    if (s_->owner == me) {
        ++s_->count;
        return;
    }
    // Threads enter in order of arrival. If the owner holds ticket 5, the next two draw 6 and 7;
    // when the owner leaves, serving becomes 6 and the thread with 7 keeps waiting.
    const uint64_t ticket = s_->nextTicket++;
    s_->cv.wait(lk, [&] { return s_->owner == 0 && s_->serving == ticket; });
    s_->owner = me;
    s_->count = 1;
}

bool CriticalSection::TryEnter() {
    const uint32_t me = GetCurrentThreadId();
    std::lock_guard lk(s_->m);
    if (s_->owner == me) {
        ++s_->count;
        return true;
    }
    // A free section may still be promised to a queued thread that has not woken yet; TryEnter
    // does not jump ahead of it.
    if (s_->owner != 0 || s_->serving != s_->nextTicket) return false;
    // Uses up a ticket like Enter does, so that the step of serving in Leave comes out even.
    ++s_->nextTicket;
    s_->owner = me;
    s_->count = 1;
    return true;
}

void CriticalSection::Leave() {
    std::lock_guard lk(s_->m);
    if (s_->owner != GetCurrentThreadId())
        throw std::logic_error("critical section left by a thread that does not own it");
    if (--s_->count == 0) {
        s_->owner = 0;
        ++s_->serving;
        // The waiters share one condition variable and just one holds the right ticket; notify_one
        // might wake another, and the section would stand still.
        s_->cv.notify_all();
    }
}

bool CriticalSection::IsOwnedByCurrentThread() const {
    std::lock_guard lk(s_->m);
    return s_->owner == GetCurrentThreadId();
}

uint32_t CriticalSection::OwnerThreadId() const {
    std::lock_guard lk(s_->m);
    return s_->owner;
}

uint32_t CriticalSection::RecursionCount() const {
    std::lock_guard lk(s_->m);
    return s_->count;
}

uint32_t CriticalSection::WaiterCount() const {
    std::lock_guard lk(s_->m);
    // Tickets drawn and not yet finished, less the one of the owner: nextTicket 8, serving 5 and
    // an owner make 8 - 5 - 1 = 2 waiting.
    return uint32_t(s_->nextTicket - s_->serving - (s_->owner != 0 ? 1 : 0));
}

// Gives up the section at any depth and returns that depth for Restore, or 0 if the caller does
// not own it.
uint32_t CriticalSection::ReleaseAll() {
    std::lock_guard lk(s_->m);
    if (s_->owner != GetCurrentThreadId()) return 0;
    const uint32_t n = s_->count;
    s_->count = 0;
    s_->owner = 0;
    ++s_->serving;
    s_->cv.notify_all();
    return n;
}

// Queues up again like any other thread, so it may block. Enter sets the count to 1 and the rest
// is added: for a depth of 3, 1 + 2.
void CriticalSection::Restore(uint32_t count) {
    if (count == 0) return;
    Enter();
    std::lock_guard lk(s_->m);
    s_->count += count - 1;
}

// Leaves the section for the life of this object and takes it back at the old depth. If the thread
// did not own it, count_ is 0 and both ends do nothing.
CriticalSectionUnlock::CriticalSectionUnlock(CriticalSection& cs) : cs_(cs), count_(cs.ReleaseAll()) {}
CriticalSectionUnlock::~CriticalSectionUnlock() {
    cs_.Restore(count_);
}

// ---- events -------------------------------------------------------------------------------------

Event::Event(bool manualReset, bool initialState) : s_(std::make_unique<detail::EventState>()) {
    s_->manual = manualReset;
    s_->signaled = initialState;
}

// The event must outlive the waits on it, as WaitCore goes back to its waiter list to unregister.
Event::~Event() = default;

void Event::Set() {
    std::lock_guard lk(detail::SyncMutex());
    detail::SetLocked(*s_);
}

void Event::Reset() {
    std::lock_guard lk(detail::SyncMutex());
    detail::ResetLocked(*s_);
}

void Event::Pulse() {
    std::lock_guard lk(detail::SyncMutex());
    detail::PulseLocked(*s_);
}

bool Event::IsSignaled() const {
    std::lock_guard lk(detail::SyncMutex());
    return s_->signaled;
}

bool Event::IsManualReset() const {
    return s_->manual;
}

uint32_t Event::Wait(uint32_t timeoutMs) {
    return WaitForSingleObject(*this, timeoutMs);
}

uint32_t WaitForSingleObject(Event& event, uint32_t timeoutMs) {
    Event* list[] = {&event};
    return WaitForMultipleObjects(std::span<Event* const>(list), false, timeoutMs);
}

uint32_t WaitForMultipleObjects(std::span<Event* const> events, bool waitAll, uint32_t timeoutMs) {
    // Bad arguments fail at once, before any signal is consumed. The size limit also keeps the
    // states array below within bounds.
    if (events.empty() || events.size() > MAXIMUM_WAIT_OBJECTS) return WAIT_FAILED;
    detail::EventState* states[MAXIMUM_WAIT_OBJECTS];
    for (size_t i = 0; i < events.size(); ++i) {
        if (!events[i]) return WAIT_FAILED;
        states[i] = events[i]->State();
        for (size_t j = 0; j < i; ++j)
            if (waitAll && states[j] == states[i]) return WAIT_FAILED; // one event twice in a wait-all
    }
    // Fixed before the mutex is taken, so time spent getting the mutex counts towards the
    // time-out.
    const uint64_t deadline = DeadlineAfter(timeoutMs);
    std::unique_lock lk(detail::SyncMutex());
    const int r =
        detail::WaitCore(lk, std::span<detail::EventState* const>(states, events.size()), waitAll, deadline);
    return r < 0 ? WAIT_TIMEOUT : WAIT_OBJECT_0 + uint32_t(r);
}

uint32_t WaitForMultipleObjects(std::initializer_list<Event*> events, bool waitAll, uint32_t timeoutMs) {
    return WaitForMultipleObjects(std::span<Event* const>(events.begin(), events.size()), waitAll, timeoutMs);
}

// ---- named events -------------------------------------------------------------------------------

struct NamedEvents::State {
    mutable std::mutex m;
    std::map<std::string, std::unique_ptr<Event>> events;
};

NamedEvents::NamedEvents() : s_(std::make_unique<State>()) {}
NamedEvents::~NamedEvents() = default;

Event& NamedEvents::Get(std::string_view name, bool manualReset, bool initialState) {
    std::lock_guard lk(s_->m);
    // A name seen before, in any case, returns the existing event, and the two flags are then
    // ignored. The reference stays good as long as this object lives.
    auto& slot = s_->events[AsciiToLower(name)];
    if (!slot) slot = std::make_unique<Event>(manualReset, initialState);
    return *slot;
}

Event* NamedEvents::Find(std::string_view name) const {
    std::lock_guard lk(s_->m);
    auto it = s_->events.find(AsciiToLower(name));
    return it == s_->events.end() ? nullptr : it->second.get();
}

size_t NamedEvents::Count() const {
    std::lock_guard lk(s_->m);
    return s_->events.size();
}

// ---- threads ------------------------------------------------------------------------------------

struct Thread::State {
    std::string name;
    Body body;
    std::thread thread;
    // Both events are manual-reset, so they stay signaled and any number of threads can see them,
    // however late they look.
    Event stop{true, false};
    Event finished{true, false};
    std::atomic<bool> started{false};
    std::atomic<bool> stopRequested{false};
    std::atomic<uint32_t> id{0};
    std::mutex joinMutex;
};

Thread::Thread() : s_(std::make_unique<State>()) {}

Thread::~Thread() {
    RequestStop();
    if (s_->started && s_->id == GetCurrentThreadId()) {
        if (s_->thread.joinable()) s_->thread.detach();
        return;
    }
    // Waits without limit: a body that ignores the stop request holds up the destructor.
    Join(INFINITE);
}

bool Thread::Start(std::string name, Body body) {
    // Works once per object; a second call returns false even after the body has ended.
    if (s_->started.exchange(true)) return false;
    s_->name = std::move(name);
    s_->body = std::move(body);
    // The new thread uses this local by reference, so Start may not return before it is set. By
    // then the id is stored too, and Id() is valid for the caller.
    Event ready(true, false);
    s_->thread = std::thread([this, &ready] {
        SetCurrentThreadName(s_->name);
        s_->id = GetCurrentThreadId();
        ready.Set();
        // An exception that leaves the body ends the process through std::terminate.
        s_->body(*this);
        s_->finished.Set();
    });
    // Waits without the clock: starting a thread is no timed wait.
    std::unique_lock lk(detail::SyncMutex());
    detail::EventState* st[] = {ready.State()};
    detail::WaitCore(lk, st, false, std::numeric_limits<uint64_t>::max());
    return true;
}

void Thread::RequestStop() {
    // The flag goes first, so a thread woken by the stop event already sees StopRequested() as
    // true.
    s_->stopRequested = true;
    s_->stop.Set();
}

bool Thread::StopRequested() const {
    return s_->stopRequested.load();
}
Event& Thread::StopEvent() {
    return s_->stop;
}

bool Thread::Join(uint32_t timeoutMs) {
    if (!s_->started) return true;
    // A thread that waited for its own end would never wake.
    if (s_->id == GetCurrentThreadId()) return false;
    // std::thread::join has no time limit, so the limit is applied to the finished event; the join
    // after it has little left to wait for.
    if (s_->finished.Wait(timeoutMs) != WAIT_OBJECT_0) return false;
    // Several threads may join at once: one does the real join, the others then find the thread no
    // longer joinable.
    std::lock_guard lk(s_->joinMutex);
    if (s_->thread.joinable()) s_->thread.join();
    return true;
}

bool Thread::Running() const {
    return s_->started && !s_->finished.IsSignaled();
}
uint32_t Thread::Id() const {
    return s_->id.load();
}
const std::string& Thread::Name() const {
    return s_->name;
}

} // namespace qor::os
