// A device component for the tests: answers IZQSystemReqd (and IZQMonoReqd when it is a
// monochromator) with a unique id; every other member answers E_NOTIMPL (FakeDeviceBase).
#pragma once

#include "fake_device_base.h"
#include "support.h"

namespace zqtest {

class FakeDevice : public FakeDeviceBase {
public:
    FakeDevice(std::u16string id, bool mono) : id_(std::move(id)), mono_(mono) {}
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (riid == IID_IUnknown || riid == IID_IDispatch || riid == IZQDeviceReqd::uuid ||
            riid == IZQSystemReqd::uuid || (mono_ && riid == IZQMonoReqd::uuid)) {
            *ppv = static_cast<IZQMonoReqd*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    HRESULT get_Uniqueid(BSTR* p) override { return zqtest::AnswerText(p, id_); }

private:
    std::u16string id_;
    bool mono_;
};

} // namespace zqtest
