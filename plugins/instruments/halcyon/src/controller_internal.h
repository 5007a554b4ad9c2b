// What the files of "Controller.Halcyon" share: the kernel, the error box and the pace of the
// waits (polls, message pumping, the bound in passes).
#pragma once

#include <cstdint>
#include <string>

#include "halcyon.h"
#include "qor/sdk/object_base.h"
#include "qor/ui/message.h"

namespace qor::halcyon {

inline constexpr std::uint32_t kPumpPerPoll = 500;
// A wait sleeps this long between two polls of the motor.
inline constexpr std::uint32_t kPollPauseMs = 10;
// The polls a wait of `timeoutMs` makes at most: bounded in passes as well as in time, so that a
// clock that stands still (or polls that take no time) cannot keep it going.
constexpr std::uint32_t PollPasses(std::uint64_t timeoutMs) {
    return static_cast<std::uint32_t>(timeoutMs / kPollPauseMs) + 1;
}

inline IHostKernel* K() {
    return sdk::Kernel();
}

inline int ShowBox(const std::string& text, const char* caption,
                   unsigned type = ui::MB_OK | ui::MB_ICONERROR) {
    return ui::PromptService::messageBox(nullptr, text, caption, type);
}

} // namespace qor::halcyon
