// CZQDeviceEventWindow: the owning COM object's hidden event window. It is a message target of
// the platform/os message queues, owned by the thread that creates it (the owner's thread: the
// thread that created the COM object and pumps its messages). Device threads send (or post) the
// messages 2025-2028 to it; on the owner's thread it lets the device react first (OnInitialized,
// OnCriticalError, OnStatus, OnUpdate), sets the event object's Source to the owner's
// IZQDeviceReqd, fires the matching event of _IZQDeviceReqdEvents through the owner's callback
// and releases the event object. No exception leaves the handler.
#pragma once

#include <functional>
#include <string>

#include "zqdev/device.h"

class CZQDeviceEventWindow {
public:
    // Fires one event of _IZQDeviceReqdEvents (dispid 1 Initialize, 2 OperationStatus, 3 Update,
    // 4 CriticalError) with (status, event object); the owner's connection point does it.
    using FireFn = std::function<void(DISPID dispid, LONG status, IZQEventInfo* info)>;

    // Owner's thread. `name`: "CCD Event Monitor", "Mono Event Monitor".
    CZQDeviceEventWindow(std::string name, FireFn fire);
    ~CZQDeviceEventWindow();
    CZQDeviceEventWindow(const CZQDeviceEventWindow&) = delete;
    CZQDeviceEventWindow& operator=(const CZQDeviceEventWindow&) = delete;

    qor::os::HWND Handle() const { return target_.Handle(); }
    // Owner's thread. The device whose handlers run first (not owned; null: none).
    void SetDevice(CZQDevice* device) { device_ = device; }
    // Owner's thread. The event objects' Source (not owned; the owner itself).
    void SetSource(IZQDeviceReqd* source) { source_ = source; }
    // Owner's thread. When set, every further 2027 still posted is removed (its event object
    // released, no event fired) before a 2027 is handled: the newest status wins.
    void SetDropQueuedStatus(bool on) { dropQueuedStatus_ = on; }

    // Any thread: queues a message with an event object whose reference passes to the window;
    // the reference is released when the message is handled, removed or dropped.
    static bool PostEvent(qor::os::HWND window, uint32_t message, LONG status, IZQEventInfo* info);

private:
    qor::os::LRESULT Handle(qor::os::MSG& msg);

    FireFn fire_;
    CZQDevice* device_ = nullptr;
    IZQDeviceReqd* source_ = nullptr;
    bool dropQueuedStatus_ = false;
    qor::os::MessageTarget target_;
};
