#pragma once
// Per-thread message queues with window-procedure-like targets.
//
// Every thread gets a queue on first use. A "target" (the stand-in for a window, such as the hidden
// event window of a component) belongs to the thread that created it and has a handler that runs on
// that thread. PostMessage queues a message; SendMessage runs the handler on the owner thread and
// waits for its result, and while it waits it serves the sends made to its own thread, so two threads
// that send to each other do not deadlock. Plain event waits do NOT serve sends; the pumping waits
// (WaitPumping, MsgWaitForMultipleObjects + PumpMessages) do.
//
// A Qt loop watches MessageQueueFd() with a QSocketNotifier and calls PumpMessages() when it fires.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "qor/os/clock.h"
#include "qor/os/sync.h"

namespace qor::os {

using WPARAM = uintptr_t;
using LPARAM = intptr_t;
using LRESULT = intptr_t;

// A target handle. Never dereferenced: it is an id that stays invalid once the target is destroyed
// (ids are not reused). nullptr = no target (a thread message).
struct MessageTargetTag;
using HWND = MessageTargetTag*;

// Message numbers the system relies on.
inline constexpr uint32_t WM_NULL = 0x0000;
inline constexpr uint32_t WM_DESTROY = 0x0002;
inline constexpr uint32_t WM_CLOSE = 0x0010;
inline constexpr uint32_t WM_QUIT = 0x0012;
inline constexpr uint32_t WM_COMMAND = 0x0111;
inline constexpr uint32_t WM_TIMER = 0x0113;
inline constexpr uint32_t WM_USER = 0x0400;
inline constexpr uint32_t WM_APP = 0x8000;

// PeekMessage flags.
inline constexpr uint32_t PM_NOREMOVE = 0x0000;
inline constexpr uint32_t PM_REMOVE = 0x0001;
// MsgWaitForMultipleObjects wake mask (any input; the mask is accepted for porting and not refined).
inline constexpr uint32_t QS_ALLINPUT = 0x04FF;

// Something a posted message owns (for instance a reference on an event-information object). It is
// destroyed when the message is destroyed: after dispatch unless the handler took it, when the
// message is removed unhandled, or when the queue or the target goes away.
class MessagePayload {
public:
    virtual ~MessagePayload() = default;
};

namespace detail {
template <class T> class ValuePayload final : public MessagePayload {
public:
    explicit ValuePayload(T v) : value(std::move(v)) {}
    T value;
};
class CallbackPayload final : public MessagePayload {
public:
    explicit CallbackPayload(std::function<void()> f) : release(std::move(f)) {}
    ~CallbackPayload() override {
        if (release) release();
    }
    std::function<void()> release;
};
} // namespace detail

// A payload that holds a value (std::unique_ptr, std::string, a COM smart pointer, ...).
template <class T> std::unique_ptr<MessagePayload> MakePayload(T value) {
    return std::make_unique<detail::ValuePayload<T>>(std::move(value));
}
// A payload that calls `release` when dropped, e.g. [info] { info->Release(); }.
inline std::unique_ptr<MessagePayload> PayloadReleasing(std::function<void()> release) {
    return std::make_unique<detail::CallbackPayload>(std::move(release));
}

// A message record (MSG). Move-only because of its payload.
struct MSG {
    HWND hwnd = nullptr;
    uint32_t message = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
    Tick time = 0;
    std::unique_ptr<MessagePayload> payload;

    // The payload's value when it was made with MakePayload<T>, else nullptr.
    template <class T> T* PayloadAs() const {
        auto* p = dynamic_cast<detail::ValuePayload<T>*>(payload.get());
        return p ? &p->value : nullptr;
    }
};

// The window procedure of a target. Runs on the owner thread. May take msg.payload.
using MessageHandler = std::function<LRESULT(MSG& msg)>;

// Creates a target owned by the calling thread. `name` is for diagnostics ("CCD Event Monitor").
HWND CreateMessageTarget(MessageHandler handler, std::string_view name = {});
// Destroys a target (from any thread): its posted messages are dropped (payloads released), sends
// still waiting for it answer 0. False for an unknown handle.
bool DestroyMessageTarget(HWND target);
bool IsMessageTarget(HWND target);
// Owner thread of a target, 0 for an unknown handle.
uint32_t GetTargetThreadId(HWND target);

// Owns a target for a scope (member of a component: its hidden event window).
class MessageTarget {
public:
    MessageTarget() = default;
    MessageTarget(MessageHandler handler, std::string_view name = {})
        : hwnd_(CreateMessageTarget(std::move(handler), name)) {}
    ~MessageTarget() { Reset(); }
    MessageTarget(MessageTarget&& o) noexcept : hwnd_(std::exchange(o.hwnd_, nullptr)) {}
    MessageTarget& operator=(MessageTarget&& o) noexcept {
        if (this != &o) {
            Reset();
            hwnd_ = std::exchange(o.hwnd_, nullptr);
        }
        return *this;
    }
    void Reset() {
        if (hwnd_) DestroyMessageTarget(std::exchange(hwnd_, nullptr));
    }
    HWND Handle() const { return hwnd_; }

private:
    HWND hwnd_ = nullptr;
};

// Queues a message for the target's owner thread. False for an unknown target (the payload is then
// released at once).
bool PostMessage(HWND target, uint32_t message, WPARAM wParam, LPARAM lParam,
                 std::unique_ptr<MessagePayload> payload = {});
// Queues a thread message (hwnd nullptr) for a thread; false when that thread has no queue.
bool PostThreadMessage(uint32_t threadId, uint32_t message, WPARAM wParam, LPARAM lParam,
                       std::unique_ptr<MessagePayload> payload = {});
// Posts WM_QUIT (wParam = exitCode) to the calling thread; GetMessage then answers 0.
void PostQuitMessage(int exitCode);

// Runs the target's handler on its owner thread and answers its result. On the owner thread this is
// a direct call. From another thread it blocks until handled, serving sends made to the calling
// thread meanwhile. Answers 0 for an unknown target or when the target or its thread goes away.
LRESULT SendMessage(HWND target, uint32_t message, WPARAM wParam, LPARAM lParam);
// As SendMessage, but gives up after timeoutMs (on the current clock): false on a time-out or an
// unknown target. A message not yet handled when the time runs out is withdrawn.
bool SendMessageTimeout(HWND target, uint32_t message, WPARAM wParam, LPARAM lParam, uint32_t timeoutMs,
                        LRESULT* result = nullptr);
// True while the calling thread runs a handler for a message sent from another thread.
bool InSendMessage();

// Removes the posted messages of one number for one target from its owner's queue (any thread may
// call it), releasing their payloads; answers how many were removed.
size_t RemovePostedMessages(HWND target, uint32_t message);

// Serves pending sends to the calling thread, then looks for a posted message for `filter` (nullptr:
// any target and thread messages) with a number in [msgMin, msgMax] (both 0: any). PM_REMOVE takes
// it out of the queue. Timers (timer.h) post WM_TIMER like any message, at most one pending per timer.
bool PeekMessage(MSG& msg, HWND filter, uint32_t msgMin, uint32_t msgMax, uint32_t removeFlags);
// Blocks until a message arrives (serving sends meanwhile): answers 1, or 0 for WM_QUIT.
int GetMessage(MSG& msg, HWND filter, uint32_t msgMin, uint32_t msgMax);
// Calls the target's handler (on the calling thread; it must be the owner). Answers the handler's
// result, 0 for a thread message or an unknown target. The payload is released afterwards unless the
// handler took it.
LRESULT DispatchMessage(MSG& msg);

// Serves sends and dispatches up to `maxMessages` posted messages of the calling thread; answers the
// number handled. WM_QUIT is left in the queue (a pump does not swallow it).
size_t PumpMessages(size_t maxMessages = SIZE_MAX);
// True when the calling thread's queue has posted or sent messages.
bool HasPendingMessages();
// Waits until the calling thread's queue has input or the time-out passes (does not dispatch).
bool WaitMessage(uint32_t timeoutMs = INFINITE);

// Waits for the events (any or all) or for input in the calling thread's queue. Answers
// WAIT_OBJECT_0 + i for event i, WAIT_OBJECT_0 + events.size() when messages wait (the caller then
// pumps), WAIT_TIMEOUT, or WAIT_FAILED.
uint32_t MsgWaitForMultipleObjects(std::span<Event* const> events, bool waitAll, uint32_t timeoutMs,
                                   uint32_t wakeMask = QS_ALLINPUT);
// A wait that pumps: dispatches the calling thread's messages (and serves sends) while waiting for any
// of the events or the time-out. Answers WAIT_OBJECT_0 + i or WAIT_TIMEOUT (WAIT_FAILED for a bad
// list). With no events it pumps until the time-out.
uint32_t WaitPumping(std::span<Event* const> events, uint32_t timeoutMs);
uint32_t WaitPumping(std::initializer_list<Event*> events, uint32_t timeoutMs);

// A file descriptor (eventfd) that is readable while the calling thread's queue has input. Owned by
// the queue; do not read or close it. Valid for the thread's lifetime. A pending WM_QUIT keeps it
// readable (PumpMessages leaves it): the loop that watches it takes WM_QUIT with PeekMessage and ends.
int MessageQueueFd();

} // namespace qor::os
