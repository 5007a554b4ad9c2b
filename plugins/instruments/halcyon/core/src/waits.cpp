// The waits for a motor or a commutation to come to rest: polls bounded in time and in passes,
// the owner's messages served between them; the status of a motor and the list of motors to stop.
#include "pace.h"
#include "qor/halcyon/core/motion.h"
#include "qor/os/clock.h"
#include "qor/os/messages.h"

namespace qor::halcyon {

std::vector<std::uint32_t> Motion::StopList() const {
    std::vector<std::uint32_t> list;
    for (int c = 0; c < kChannels; ++c)
        if (Present[c] == 1 && Address[c] >= 0) list.push_back(static_cast<std::uint32_t>(Address[c]));
    for (int i = 0; i < kComms; ++i)
        if (CommPresent[i] == 1 && CommAddress[i] >= 0)
            list.push_back(static_cast<std::uint32_t>(CommAddress[i]));
    return list;
}

HResult Motion::ChannelBusy(std::int32_t channel, bool* busy) {
    std::uint32_t b = 0;
    const HResult r = StepOne(channel, nullptr, &b, nullptr, nullptr);
    *busy = b != 0;
    return r;
}

HResult Motion::ReadMotor(std::int32_t address, const char* kind, const std::string& name, double* position,
                          std::int32_t* busy, std::int32_t* limit) {
    IQorLegacyMotorController* d = Driver();
    if (!d) return kFail;
    return d->GetMotorStatus(address, kind, name.c_str(), position, busy, limit);
}

// Polls `channel` until it is idle (kOk) or `timeoutMs` passed (in time or in passes), the
// owner's messages pumped between polls. A status that cannot be read ends the wait with kFail:
// a motor whose state is unknown is not taken for one at rest. A wait that fails closes the
// wait-message box and tells `failed` (true: timed out, false: no status), still inside the
// wait. A second wait started from a handler while one runs is refused.
HResult Motion::WaitIdle(std::int32_t channel, std::uint32_t timeoutMs,
                         const std::function<void(bool timedOut)>& failed) {
    return wait_.Run(
        timeoutMs, [&](bool* busy) { return ChannelBusy(channel, busy); },
        [&](bool timedOut) {
            CloseWaitingMessage();
            failed(timedOut);
        });
}

HResult Motion::WaitForMotor(std::int32_t channel, std::uint32_t timeoutMs) {
    try {
        const Traced traced(this, "WaitForMotor");
        if (channel < 0 || channel >= kChannels) return kFail;
        return WaitIdle(channel, timeoutMs, [&](bool timedOut) {
            Tell(k7420::MotorWaitText(timedOut, channel, &Name[channel]), "Motor Error");
        });
    } catch (...) {
        return Fault("WaitForMotor");
    }
}

HResult Motion::WaitForCommutation() {
    try {
        const Traced traced(this, "WaitForCommutation");
        return WaitIdle(kComm, kCommutationWaitMs, [&](bool timedOut) {
            if (WarnOnCommutationError == 0)
                Tell(std::string(timedOut ? "TimeOut For Commutation : " : "No Status For Commutation : ") +
                         (ValidComm(ActiveComm) ? CommName[ActiveComm] : std::string()),
                     "Commutation Error");
        });
    } catch (...) {
        return Fault("WaitForCommutation");
    }
}

// Polls a channel, pumping messages, while it is busy and the clock is below `until`.
void Motion::PollUntil(std::int32_t channel, std::uint64_t until) {
    const std::uint64_t now = os::MonotonicMilliseconds();
    const std::uint32_t passes = PollPasses(until > now ? until - now : 0);
    for (std::uint32_t pass = 1;; ++pass) {
        bool busy = false;
        if (Failed(ChannelBusy(channel, &busy)) || !busy || os::MonotonicMilliseconds() >= until ||
            pass >= passes)
            return;
        k7420::ServeInsideControllerCall(kPumpPerPoll);
        os::Sleep(kPollPauseMs);
    }
}

} // namespace qor::halcyon
