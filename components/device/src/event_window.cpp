// The owner's hidden event window (see event_window.h). Owner's thread, apart from PostEvent.
#include "zqdev/event_window.h"

#include "qor/com/msgbox.h"

CZQDeviceEventWindow::CZQDeviceEventWindow(std::string name, FireFn fire)
    : fire_(std::move(fire)), target_([this](qor::os::MSG& m) { return Handle(m); }, name) {}

CZQDeviceEventWindow::~CZQDeviceEventWindow() {
    target_.Reset();
}

bool CZQDeviceEventWindow::PostEvent(qor::os::HWND window, uint32_t message, LONG status,
                                     IZQEventInfo* info) {
    auto payload = qor::os::PayloadReleasing([info] {
        if (info) info->Release();
    });
    return qor::os::PostMessage(window, message, static_cast<qor::os::WPARAM>(status),
                                reinterpret_cast<qor::os::LPARAM>(info), std::move(payload));
}

qor::os::LRESULT CZQDeviceEventWindow::Handle(qor::os::MSG& msg) {
    DISPID dispid = 0;
    switch (msg.message) {
    case zqdev::kMsgInitialized:
        dispid = 1;
        break;
    case zqdev::kMsgStatus:
        dispid = 2;
        break;
    case zqdev::kMsgUpdate:
        dispid = 3;
        break;
    case zqdev::kMsgCriticalError:
        dispid = 4;
        break;
    default:
        return 0;
    }
    auto* info = reinterpret_cast<IZQEventInfo*>(msg.lParam);
    // A posted message releases its reference through its payload; a sent one here.
    const bool ownsReference = !msg.payload;
    if (msg.message == zqdev::kMsgStatus && dropQueuedStatus_)
        qor::os::RemovePostedMessages(Handle(), zqdev::kMsgStatus);
    LONG status = static_cast<LONG>(msg.wParam);
    try {
        if (device_) {
            BOOL handled = 1;
            switch (msg.message) {
            case zqdev::kMsgInitialized:
                device_->OnInitialized(msg.message, msg.wParam, msg.lParam, handled);
                break;
            case zqdev::kMsgStatus:
                device_->OnStatus(msg.message, msg.wParam, msg.lParam, handled);
                break;
            case zqdev::kMsgUpdate:
                device_->OnUpdate(msg.message, msg.wParam, msg.lParam, handled);
                break;
            default:
                device_->OnCriticalError(msg.message, msg.wParam, msg.lParam, handled);
                break;
            }
        }
    } catch (const ComError& e) {
        // A controller failure while the device builds its tables: the tables keep what was
        // built, the error information stays on this thread, and the event still fires. An
        // initialisation that ends so has failed: its event carries the failure.
        if (msg.message == zqdev::kMsgInitialized && SUCCEEDED(status))
            status = FAILED(e.Error()) ? e.Error() : E_FAIL;
    } catch (const std::bad_alloc&) {
        if (msg.message == zqdev::kMsgInitialized && SUCCEEDED(status)) status = E_OUTOFMEMORY;
    } catch (const std::exception&) {
        if (msg.message == zqdev::kMsgInitialized && SUCCEEDED(status)) status = E_FAIL;
    }
    if (info && source_ && FAILED(info->put_Source(source_)))
        qor::com::ComponentMessageBox("Failed to get source handle", "", 0);
    try {
        if (fire_) fire_(dispid, status, info);
    } catch (const std::exception&) {
    }
    if (info && ownsReference) info->Release();
    return 0;
}
