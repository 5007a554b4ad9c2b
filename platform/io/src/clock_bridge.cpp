/*
 * Forwards time reads and sleeps to whichever process clock is current; a failed cast to
 * SystemClock marks it as injected.
 */
#include "clock_bridge.h"

#include "qor/os/clock.h"

namespace qor::io::detail {

uint64_t ClockNowMs() {
    return qor::os::CurrentClock().Milliseconds();
}

void ClockSleepMs(uint32_t ms) {
    qor::os::CurrentClock().Sleep(ms);
}

bool ClockIsInjected() {
    return dynamic_cast<qor::os::SystemClock*>(&qor::os::CurrentClock()) == nullptr;
}

} // namespace qor::io::detail
