// Stub bases for the component interfaces: every member of an interface answers E_NOTIMPL
// until a test double overrides it. For an interface I the template I##Stub<Base> overrides
// I's own members on top of Base (which must derive from I):
//   using CcdStub = IZQCCDReqdStub<IZQDetectorReqdStub<IZQSystemReqdStub<IZQDeviceReqdStub<IZQCCDReqd>>>>;
#pragma once

#include "zq/zqsystemlib.h"

namespace qor::sim {

#define in_(T, n) T
#define opt_(T, n) T
#define out_(T, n) T*
#define optout_(T, n) T*
#define inout_(T, n) T*
#define retval_(T, n) T*
#define inptr_(T, n) T*
#define QOR_ENUM(E)
#define QOR_ENUM_VALUE(E, name, value)
#define QOR_ENUM_END(E)
#define QOR_INTERFACE(I, B, iid) template <class Base> struct I##Stub : Base {
#define QOR_INTERFACE_END(I)                                                                                 \
    }                                                                                                        \
    ;
#define QOR_DISPINTERFACE(I, iid) QOR_INTERFACE(I, IDispatch, iid)
#define QOR_DISPINTERFACE_END(I) QOR_INTERFACE_END(I)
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
#define QOR_EVENT(I, id, name, params)
#include "zq/zqsystemlib.def"
#include <qor/com/typelib_undef.h>

// IDispatch members of a double that is only called through its vtables.
template <class Base> struct NoDispatch : Base {
    HRESULT GetTypeInfoCount(UINT* count) override {
        if (count) *count = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
        return E_NOTIMPL;
    }
};

} // namespace qor::sim
