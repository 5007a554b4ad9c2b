// The frame reader's targets have no windows: a wait serves the thread's messages only.
#include "qor/os/messages.h"

namespace qor::k7420 {

void ServeCallerMessages() {
    os::PumpMessages();
}

} // namespace qor::k7420
