#pragma once
// A call into a motor controller that the kernel did not make (a window's, a trigger's), counted by
// the kernel as one of its own while it runs. The kernel's rule for waits holds per thread: a wait
// for moves asked on a thread with a controller call on its stack (an event the controller's link
// serves while it waits for its board) is refused with its reason, since the moves it waits for
// need that controller, busy until the call returns.
//
//   kernel->SetStatus(STATUS_CONTROLLER_CALL, 1, 0, 0);   entering (this thread)
//   kernel->SetStatus(STATUS_CONTROLLER_CALL, 0, 0, 0);   leaving
//
// Plug-ins use qor::sdk::ControllerCallScope (qor/sdk/controller_call.h), not the slot itself.
#include <cstdint>

namespace qor {

// A StatusType of SetStatus beside those of qor/kernel.h.
inline constexpr std::int32_t STATUS_CONTROLLER_CALL = 40;

} // namespace qor
