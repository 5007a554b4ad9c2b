// The kit's shared pieces: conversions, the speed adaptation, the motor wait.
#include "qor/k7420/kit.h"

#include <cmath>
#include <limits>

#include "qor/os/clock.h"
#include "qor/os/messages.h"
#include "qor/sdk/controller_call.h"

namespace qor::k7420 {

// Shared helpers for motor moves: truncating a double to 32 bits, slowing moves that are short for
// their ramp, and polling a motor until it rests. MotorWait::Run ties polling to message service:
// between polls it pumps a bounded number of messages inside a controller call scope, then sleeps.
// Handlers run there can call back into the same object, so its running flag refuses a second
// wait.
void ServeInsideControllerCall(std::size_t max) {
    const sdk::ControllerCallScope inCall;
    os::PumpMessages(max);
}

bool ToInt(double v, std::int32_t* out) {
    if (!std::isfinite(v)) return false;
    const double t = std::trunc(v);
    if (t < std::numeric_limits<std::int32_t>::min() || t > std::numeric_limits<std::int32_t>::max())
        return false;
    *out = static_cast<std::int32_t>(t);
    return true;
}

void AdaptSpeed(double distance, double factor, NegativeDistance negative, std::int32_t* speed,
                std::int32_t* acceleration) {
    const double d = negative == NegativeDistance::kMagnitude ? std::fabs(distance) : distance;
    // Not above zero (NaN included): the move keeps its speed and ramp.
    if (!(d > 0)) return;
    // Widening first keeps the product out of 32-bit arithmetic: 1000 * 3000000 would overflow
    // there.
    const double ratio = static_cast<double>(*acceleration) * *speed * factor / d;
    if (ratio <= 1) return;
    *acceleration = 0;
    std::int32_t s = 0;
    // With speed 60000, acceleration 1000, factor 0.001 and distance 10, the ratio is 6000, the
    // quotient truncates to 774, and halving gives 387.
    if (!ToInt(*speed / std::sqrt(ratio), &s) || s == 0) s = 1;
    if (s > 2) s /= 2;
    if (s > 1500) s = 1500;
    *speed = s;
}

HResult MotorWait::Run(std::uint32_t timeoutMs, const std::function<HResult(bool* busy)>& poll,
                       const std::function<void(bool timedOut)>& failed) {
    if (running_) return kFail;
    running_ = true;
    struct Guard {
        bool& flag;
        ~Guard() { flag = false; }
    } guard{running_};
    const std::uint64_t start = os::MonotonicMilliseconds();
    const std::uint32_t passes = PollPasses(timeoutMs);
    bool timedOut = true;
    for (std::uint32_t pass = 1;; ++pass) {
        bool busy = false;
        if (Failed(poll(&busy))) {
            timedOut = false;
            break;
        }
        if (!busy) return kOk;
        // Checked after a poll, so even a zero time-out reads the status once. The pass limit ends
        // the wait when the clock does not advance.
        if (os::MonotonicMilliseconds() - start >= timeoutMs || pass >= passes) break;
        ServeInsideControllerCall(kPumpPerPass);
        os::Sleep(kPollPauseMs);
    }
    // The guard is still alive here, so a wait started on this object from the callback is
    // refused.
    failed(timedOut);
    return kFail;
}

std::string MotorWaitText(bool timedOut, std::int32_t channel, const std::string* name) {
    std::string text =
        std::string(timedOut ? "TimeOut For Motor : " : "No Status For Motor : ") + std::to_string(channel);
    if (name) text += " (" + *name + ")";
    return text;
}

} // namespace qor::k7420
