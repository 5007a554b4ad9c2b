// What a K7420 port serves while it waits for a board: the calling thread's messages, and the
// windows' too when it is the user interface's thread, so a dead board never freezes a window.
#include "qor/os/messages.h"
#include "qor/sdk/controller_call.h"
#include "qor/ui/app.h"

namespace qor::k7420 {

void ServeCallerMessages() {
    // Served inside the call into the port's controller, whoever made it (qor/k7420/kit.h).
    const sdk::ControllerCallScope inCall;
    if (ui::UiApp::instance() && ui::UiApp::isGuiThread()) ui::UiApp::pumpMessages();
    os::PumpMessages();
}

} // namespace qor::k7420
