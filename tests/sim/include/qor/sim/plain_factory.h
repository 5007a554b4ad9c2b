// The class object of a COM test double that counts its own references (a plain object, not one
// of the CComObject family): each CreateInstance makes a new T and hands out the interface asked
// for. It lives as long as the module; AddRef and Release do not end it.
#pragma once

#include "qor/com/com.h"

namespace qor::sim {

template <class T> class PlainClassFactory final : public IClassFactory {
public:
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        if (riid != IUnknown::uuid && riid != IClassFactory::uuid) return E_NOINTERFACE;
        *ppv = static_cast<IClassFactory*>(this);
        return S_OK;
    }
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
    HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        if (outer) return CLASS_E_NOAGGREGATION;
        T* object = new T();
        object->AddRef();
        const HRESULT hr = object->QueryInterface(riid, ppv);
        object->Release();
        return hr;
    }
    HRESULT LockServer(int) override { return S_OK; }
};

// Class T in the class table of a module, made by its PlainClassFactory.
template <class T>
void AddPlainClass(com::ComModule& m, REFCLSID clsid, const char* progId,
                   const char* versionIndependentProgId, const char* description) {
    com::ClassEntry e;
    e.clsid = clsid;
    e.progId = progId;
    e.versionIndependentProgId = versionIndependentProgId;
    e.description = description;
    e.factory = []() -> IClassFactory* {
        static PlainClassFactory<T> factory;
        return &factory;
    };
    m.AddClass(e);
}

} // namespace qor::sim
