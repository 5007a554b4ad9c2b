/*
 * Carries events from a device event window through a connection point to a test sink, and pumps
 * the calling thread's messages until a condition holds.
 */
#include "support.h"

#include <chrono>
#include <thread>

namespace devtest {

// ---- sink and owner ----

Owner::Owner() {
    DWORD cookie = 0;
    point.Advise(&sink, &cookie);
    window = std::make_unique<CZQDeviceEventWindow>(
        "Test Event Monitor", [this](DISPID id, LONG status, IZQEventInfo* info) {
            point.Fire(id, {CComVariant(int32_t(status)), CComVariant(static_cast<IDispatch*>(info))});
        });
}

Owner::~Owner() {
    // The window goes first because its callback fires through point.
    window.reset();
    point.UnadviseAll();
}

bool Owner::PumpUntil(const std::function<bool()>& pred) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        qor::os::PumpMessages();
        // Tested after pumping, so messages already queued can satisfy it.
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

} // namespace devtest
