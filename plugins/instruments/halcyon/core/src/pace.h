// The pace of the waits: polls, the messages served between them, and their bound in passes.
#pragma once

#include <cstdint>

#include "qor/k7420/kit.h"

namespace qor::halcyon {

inline constexpr std::uint32_t kPumpPerPoll = 500;
// A wait sleeps this long between two polls of the motor, and makes at most PollPasses of them:
// the kit's pace.
using k7420::kPollPauseMs;
using k7420::PollPasses;

} // namespace qor::halcyon
