// The link layer's view of the process clock of platform/os.
#pragma once

#include <cstdint>

namespace qor::io::detail {

uint64_t ClockNowMs();
void ClockSleepMs(uint32_t ms);
// True when a test clock replaces the real one.
bool ClockIsInjected();

} // namespace qor::io::detail
