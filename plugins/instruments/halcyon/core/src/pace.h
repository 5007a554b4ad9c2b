// The pace of the waits: polls, the messages served between them, and their bound in passes.
#pragma once

#include <cstdint>

namespace qor::halcyon {

inline constexpr std::uint32_t kPumpPerPoll = 500;
// A wait sleeps this long between two polls of the motor.
inline constexpr std::uint32_t kPollPauseMs = 10;
// The polls a wait of `timeoutMs` makes at most: bounded in passes as well as in time, so that a
// clock that stands still (or polls that take no time) cannot keep it going.
constexpr std::uint32_t PollPasses(std::uint64_t timeoutMs) {
    return static_cast<std::uint32_t>(timeoutMs / kPollPauseMs) + 1;
}

} // namespace qor::halcyon
