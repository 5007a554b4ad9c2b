// A device component for the tests: answers IZQSystemReqd (and IZQMonoReqd when it is a
// monochromator) with a unique id; every other member answers E_NOTIMPL.
#pragma once

#include "support.h"

namespace zqtest {

class FakeDeviceBase : public qor::sim::TestObject<IZQMonoReqd, false> {
public:
#define in_(T, n) T n
#define opt_(T, n) T n
#define out_(T, n) T* n
#define optout_(T, n) T* n
#define inout_(T, n) T* n
#define retval_(T, n) T* n
#define inptr_(T, n) T* n
#define QOR_INTERFACE(I, B, iid)
#define QOR_INTERFACE_END(I)
#define QOR_METHOD(I, id, name, params)                                                                      \
    HRESULT name params override {                                                                           \
        return E_NOTIMPL;                                                                                    \
    }
#define QOR_PROPGET(I, id, name, params)                                                                     \
    HRESULT get_##name params override {                                                                     \
        return E_NOTIMPL;                                                                                    \
    }
#define QOR_PROPPUT(I, id, name, params)                                                                     \
    HRESULT put_##name params override {                                                                     \
        return E_NOTIMPL;                                                                                    \
    }
#define QOR_PROPPUTREF(I, id, name, params)                                                                  \
    HRESULT putref_##name params override {                                                                  \
        return E_NOTIMPL;                                                                                    \
    }
#include "device_members.inc"
#undef in_
#undef opt_
#undef out_
#undef optout_
#undef inout_
#undef retval_
#undef inptr_
#undef QOR_INTERFACE
#undef QOR_INTERFACE_END
#undef QOR_METHOD
#undef QOR_PROPGET
#undef QOR_PROPPUT
#undef QOR_PROPPUTREF
};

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
    HRESULT get_Uniqueid(BSTR* p) override {
        *p = qor::com::AllocBstr(std::u16string_view(id_));
        return S_OK;
    }

private:
    std::u16string id_;
    bool mono_;
};

} // namespace zqtest
