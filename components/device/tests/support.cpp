#include "support.h"

#include <chrono>
#include <thread>

namespace devtest {

// ---- sink and owner ----

HRESULT EventSink::Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) {
    qor::com::DispArgs args(params);
    Event e{id, 0, "", qor::os::GetCurrentThreadId()};
    args.GetLong(0, &e.status);
    CComPtr<IZQEventInfo> info;
    if (SUCCEEDED(args.GetInterface(1, &info.p)) && info) {
        BSTR d = nullptr;
        info->get_Description(&d);
        e.description = qor::com::BstrToUtf8(d);
        SysFreeString(d);
    }
    std::lock_guard<std::mutex> lock(mutex);
    events.push_back(e);
    return S_OK;
}

Owner::Owner() {
    DWORD cookie = 0;
    point.Advise(&sink, &cookie);
    window = std::make_unique<CZQDeviceEventWindow>(
        "Test Event Monitor", [this](DISPID id, LONG status, IZQEventInfo* info) {
            point.Fire(id, {CComVariant(int32_t(status)), CComVariant(static_cast<IDispatch*>(info))});
        });
}

Owner::~Owner() {
    window.reset();
    point.UnadviseAll();
}

bool Owner::PumpUntil(const std::function<bool()>& pred) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        qor::os::PumpMessages();
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

HRESULT ExpParams::GetParameterByType(zqExpOpParamType type, VARIANT* out) {
    for (auto& [t, v] : items)
        if (t == type) return VariantCopy(out, &v);
    return E_INVALIDARG;
}

} // namespace devtest
