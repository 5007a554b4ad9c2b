// Small pieces the component tests share: the HRESULT of an operation that reports by raising,
// the calling thread's error text, and a base for the COM objects a test implements by hand
// (reference count on a member, the IDispatch members it does not serve).
#pragma once

#include <atomic>
#include <functional>
#include <string>

#include "qor/com/com.h"

namespace qor::sim {

// Runs an operation that reports by raising; gives its HRESULT.
inline HRESULT HrOf(const std::function<HRESULT()>& op) {
    try {
        return op();
    } catch (const ComError& e) {
        return e.Error();
    }
}

// The description of the calling thread's error information ("" without one).
inline std::string ErrorText() {
    IErrorInfo* info = nullptr;
    if (GetErrorInfo(0, &info) != S_OK || !info) return "";
    BSTR d = nullptr;
    info->GetDescription(&d);
    std::string s = qor::com::BstrToUtf8(d);
    SysFreeString(d);
    info->Release();
    return s;
}

// A hand-made test object on interface Itf (an IDispatch): counts references in `refs` (the
// test owns the object) and answers no type information and no late-bound calls. With
// kTypeInfoCount false GetTypeInfoCount answers E_NOTIMPL, otherwise a count of none.
template <class Itf, bool kTypeInfoCount = true> class TestObject : public Itf {
public:
    ULONG AddRef() override { return ++refs; }
    ULONG Release() override { return --refs; }
    HRESULT GetTypeInfoCount(UINT* n) override {
        if (!kTypeInfoCount) return E_NOTIMPL;
        *n = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
        return E_NOTIMPL;
    }
    std::atomic<ULONG> refs{1};

protected:
    // QueryInterface answering IUnknown, IDispatch and `iid` with this object as Itf.
    HRESULT QueryAs(REFIID riid, const IID& iid, void** ppv) {
        if (riid == IID_IUnknown || riid == IID_IDispatch || riid == iid) {
            *ppv = static_cast<Itf*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
};

} // namespace qor::sim
