// What the instrument plug-ins over the K7420 kit share beside the drivers, free of the kernel
// and of any UI: the checked conversion of a double to an integer, the speed adaptation of a
// short spectrograph move, the n-th present entry of a table, and the wait for a motor to come
// to rest (whose box the plug-in shows through a callback).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "qor/kinds.h"

namespace qor::k7420 {

// A double as a 32-bit integer, truncated; false (*out untouched) for NaN and values outside the
// range.
bool ToInt(double v, std::int32_t* out);

// The speed adaptation of a short spectrograph move on the Tarvic electronics: where a full
// acceleration ramp (acceleration x speed x `factor`) is longer than the distance, the move goes
// without a ramp (acceleration 0) at the speed divided by the square root of that ratio, halved
// above 2, at least 1 and at most 1500. Nothing changes for a zero distance; a negative one is
// taken by its magnitude or leaves the move as it is, as `negative` says.
enum class NegativeDistance { kMagnitude, kUnchanged };
void AdaptSpeed(double distance, double factor, NegativeDistance negative, std::int32_t* speed,
                std::int32_t* acceleration);

// The entry (0 to count - 1) of the index-th entry for which `present(entry)` holds; -1 when there
// is none (a negative index included).
template <class Present> int NthPresent(int count, std::int32_t index, Present&& present) {
    int seen = 0;
    for (int i = 0; i < count; ++i)
        if (present(i) && seen++ == index) return i;
    return -1;
}

// A section that must not run nested (a refresh that reads motors may pump messages and so come
// back into itself): the outer guard over `busy` sets it and clears it at the guard's end; a
// nested guard finds it set and is not entered.
class NestGuard {
public:
    explicit NestGuard(bool& busy) : busy_(busy), entered_(!busy) { busy_ = true; }
    ~NestGuard() {
        if (entered_) busy_ = false;
    }
    NestGuard(const NestGuard&) = delete;
    NestGuard& operator=(const NestGuard&) = delete;
    bool entered() const { return entered_; }

private:
    bool& busy_;
    bool entered_;
};

// The pace of the waits: a wait sleeps kPollPauseMs between two polls and serves up to
// kPumpPerPass of the calling thread's messages.
inline constexpr std::uint32_t kPollPauseMs = 10;
inline constexpr std::size_t kPumpPerPass = 50;
// Serves up to `max` of the calling thread's messages from inside a call into a controller (a
// wait for its board or its motor). Whoever made the call (the kernel's move path, a window, a
// trigger), the kernel counts it as a controller call of this thread while the messages are
// served, so a wait for moves that one of them asks for is refused with its reason: it could
// never end while the controller it needs is busy below it. The controllers' waits serve through
// here (the board's port through ServeCallerMessages, which does the same).
void ServeInsideControllerCall(std::size_t max = static_cast<std::size_t>(-1));
// The polls a wait of `timeoutMs` makes at most: bounded in passes as well as in time, so that a
// clock that stands still (or polls that take no time) cannot keep it going.
constexpr std::uint32_t PollPasses(std::uint64_t timeoutMs) {
    return static_cast<std::uint32_t>(timeoutMs / kPollPauseMs) + 1;
}

// The wait for a motor to come to rest, one per controller object.
class MotorWait {
public:
    // Polls `poll` (which sets *busy; a failure means the status could not be read) until it
    // answers idle: kOk. Gives up once `timeoutMs` passed on the current clock or after
    // PollPasses(timeoutMs) polls, and on a status that cannot be read (a motor whose state is
    // unknown is not taken for one at rest): `failed(timedOut)` hears which, still inside the
    // wait, and the answer is kFail. Between polls the calling thread's messages are served, so a
    // handler may call in again: a wait started while this one runs is refused (kFail, nothing
    // told).
    HResult Run(std::uint32_t timeoutMs, const std::function<HResult(bool* busy)>& poll,
                const std::function<void(bool timedOut)>& failed);
    bool Running() const { return running_; }

private:
    bool running_ = false;
};

// The text of a failed motor wait: "TimeOut For Motor : 3" or "No Status For Motor : 3", with
// " (name)" after it where a name is given.
std::string MotorWaitText(bool timedOut, std::int32_t channel, const std::string* name = nullptr);

} // namespace qor::k7420
