// Object model for COM classes written in C++: the interface map, reference counting, the
// FinalConstruct/FinalRelease hooks, aggregation, class factories (ordinary and singleton) and
// the per-module lock count.
//
//   class CFoo : public qor::com::CComObjectRoot,
//                public IDispatchImpl<CFoo, IFoo>,
//                public ISupportErrorInfoImpl<CFoo> {
//   public:
//       static constexpr bool kAggregatable = true;          // default: true
//       BEGIN_COM_MAP(CFoo)
//           COM_INTERFACE_ENTRY(IFoo)                        // the first entry answers IUnknown
//           COM_INTERFACE_ENTRY(IDispatch)
//           COM_INTERFACE_ENTRY(ISupportErrorInfo)
//       END_COM_MAP()
//       static constexpr const IID* kErrorInfoIids[] = {&IFoo::uuid};
//       HRESULT FinalConstruct();                            // optional
//       void FinalRelease();                                 // optional
//       ... IFoo members ...
//   };
//   CComObject<CFoo>::CreateInstance(&p) or the class factory made by MakeClassEntry<CFoo>().
#pragma once

#include <qor/com/connection.h>

#include <mutex>
#include <new>

namespace qor::com {

class ComModule;
// The module (shared library or program) that the calling code belongs to. Each module that
// defines COM classes defines it once with QOR_COM_MODULE(...) (see module.h); it is private to
// the module (hidden), so every library keeps its own lock count.
__attribute__((visibility("hidden"))) ComModule& ThisModule();
// Lock count helpers used by objects (they call the module's Lock/Unlock).
__attribute__((visibility("hidden"))) void ModuleLock();
__attribute__((visibility("hidden"))) void ModuleUnlock();

// Base of every implementation class: the reference count, the outer unknown of an aggregated
// object and the object's lock. No method takes the lock by itself.
class CComObjectRoot {
public:
    HRESULT FinalConstruct() { return S_OK; }
    void FinalRelease() {}
    void Lock() { m_lock.lock(); }
    void Unlock() { m_lock.unlock(); }
    // The outer unknown when aggregated, else null.
    IUnknown* OuterUnknown() const { return m_pOuterUnknown; }

    std::atomic<ULONG> m_dwRef{0};
    IUnknown* m_pOuterUnknown = nullptr;
    std::recursive_mutex m_lock;
    // Set by the object wrapper: the identity IUnknown (the outer one when aggregated).
    IUnknown* m_pControllingUnknown = nullptr;
    IUnknown* GetControllingUnknown() const { return m_pControllingUnknown; }
};
using CComObjectRootEx = CComObjectRoot;

// ISupportErrorInfo answering S_OK for the IIDs in Derived::kErrorInfoIids.
template <class Derived> class ISupportErrorInfoImpl : public ISupportErrorInfo {
public:
    HRESULT InterfaceSupportsErrorInfo(REFIID riid) override {
        for (const IID* iid : Derived::kErrorInfoIids)
            if (*iid == riid) return S_OK;
        return S_FALSE;
    }
};

template <class T> constexpr bool IsAggregatable() {
    if constexpr (requires { T::kAggregatable; })
        return T::kAggregatable;
    else
        return true;
}

// A stand-alone object of class T (not aggregated).
template <class T> class CComObject final : public T {
public:
    CComObject() {
        this->m_pControllingUnknown = static_cast<IUnknown*>(this->_InternalQueryInterface(IID_IUnknown));
        ModuleLock();
    }
    ~CComObject() {
        this->m_dwRef = 1; // nothing done during destruction destroys the object again
        this->FinalRelease();
        ModuleUnlock();
    }
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        *ppv = this->_InternalQueryInterface(riid);
        if (!*ppv) return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return ++this->m_dwRef; }
    ULONG Release() override {
        ULONG r = --this->m_dwRef;
        if (r == 0) delete this;
        return r;
    }
    template <class Q> HRESULT QueryInterface(Q** pp) {
        return QueryInterface(Q::uuid, reinterpret_cast<void**>(pp));
    }

    // A new object with reference count 0 after a successful FinalConstruct (null on failure).
    static HRESULT CreateInstance(CComObject** out) {
        if (!out) return E_POINTER;
        *out = nullptr;
        auto* p = new (std::nothrow) CComObject();
        if (!p) return E_OUTOFMEMORY;
        p->m_dwRef = 1;
        HRESULT hr = p->FinalConstruct();
        p->m_dwRef = 0;
        if (FAILED(hr)) {
            delete p;
            return hr;
        }
        *out = p;
        return S_OK;
    }
};

// An aggregated object of class T: its interfaces delegate IUnknown to the outer object; the
// outer object holds the inner (non-delegating) unknown.
template <class T> class CComAggObject final : public T {
public:
    explicit CComAggObject(IUnknown* outer) : m_inner(this) {
        this->m_pOuterUnknown = outer;
        this->m_pControllingUnknown = outer;
        ModuleLock();
    }
    ~CComAggObject() {
        this->m_dwRef = 1;
        this->FinalRelease();
        ModuleUnlock();
    }
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        return this->m_pOuterUnknown->QueryInterface(riid, ppv);
    }
    ULONG AddRef() override { return this->m_pOuterUnknown->AddRef(); }
    ULONG Release() override { return this->m_pOuterUnknown->Release(); }
    IUnknown* InnerUnknown() { return &m_inner; }

private:
    struct Inner final : IUnknown {
        explicit Inner(CComAggObject* o) : self(o) {}
        HRESULT QueryInterface(REFIID riid, void** ppv) override {
            if (!ppv) return E_POINTER;
            if (riid == IID_IUnknown) {
                *ppv = static_cast<IUnknown*>(this);
                AddRef();
                return S_OK;
            }
            *ppv = self->_InternalQueryInterface(riid);
            if (!*ppv) return E_NOINTERFACE;
            static_cast<IUnknown*>(*ppv)->AddRef(); // goes to the outer object
            return S_OK;
        }
        ULONG AddRef() override { return ++self->m_dwRef; }
        ULONG Release() override {
            ULONG r = --self->m_dwRef;
            if (r == 0) delete self;
            return r;
        }
        CComAggObject* self;
    };
    Inner m_inner;
};

// Creates an object of T, aggregated when outer is given (then riid must be IID_IUnknown),
// runs FinalConstruct and queries riid; on any failure the object is destroyed.
template <class T> HRESULT CreateComInstance(IUnknown* outer, REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (outer) {
        if (!IsAggregatable<T>() || riid != IID_IUnknown) return CLASS_E_NOAGGREGATION;
        auto* p = new (std::nothrow) CComAggObject<T>(outer);
        if (!p) return E_OUTOFMEMORY;
        IUnknown* inner = p->InnerUnknown();
        inner->AddRef();
        HRESULT hr = p->FinalConstruct();
        if (SUCCEEDED(hr)) hr = inner->QueryInterface(riid, ppv);
        inner->Release(); // destroys p on failure
        return hr;
    }
    auto* p = new (std::nothrow) CComObject<T>();
    if (!p) return E_OUTOFMEMORY;
    p->AddRef();
    HRESULT hr = p->FinalConstruct();
    if (SUCCEEDED(hr)) hr = p->QueryInterface(riid, ppv);
    p->Release();
    return hr;
}

// Convenience for code inside a module: a new object of T asked for interface Q.
template <class T, class Q> HRESULT CreateComInstance(Q** out) {
    return CreateComInstance<T>(nullptr, Q::uuid, reinterpret_cast<void**>(out));
}

// ---------------------------------------------------------------------------------------------
// Class factories. They live in the module's class table for the life of the module;
// AddRef/Release do not destroy them. LockServer moves the module lock count.
class QOR_COM_API ClassFactoryBase : public IClassFactory {
public:
    HRESULT QueryInterface(REFIID riid, void** ppv) override;
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
    HRESULT LockServer(int lock) override;
    virtual ~ClassFactoryBase() = default;

protected:
    // The module's lock operations (set by the module when the factory is made).
    void (*lock_)() = nullptr;
    void (*unlock_)() = nullptr;
    friend class ComModule;
};

template <class T> class CComClassFactory final : public ClassFactoryBase {
public:
    CComClassFactory() {
        lock_ = &ModuleLock;
        unlock_ = &ModuleUnlock;
    }
    HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
        return CreateComInstance<T>(outer, riid, ppv);
    }
};

// The one object of T for the process, kept inside its class factory: built (and its
// FinalConstruct run) when the factory is made; every CreateInstance answers the same object,
// or the kept FinalConstruct failure. AddRef/Release on the object move only the module lock
// count; the object is destroyed with the factory, when the module ends.
template <class T> class CComClassFactorySingleton final : public ClassFactoryBase {
public:
    CComClassFactorySingleton() {
        lock_ = &ModuleLock;
        unlock_ = &ModuleUnlock;
        obj_ = new (std::nothrow) Object();
        hrConstruct_ = obj_ ? obj_->FinalConstruct() : E_OUTOFMEMORY;
    }
    ~CComClassFactorySingleton() override { delete obj_; }
    HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        if (outer) return CLASS_E_NOAGGREGATION;
        if (hrConstruct_ != S_OK) return hrConstruct_;
        return obj_->QueryInterface(riid, ppv);
    }
    HRESULT ConstructResult() const { return hrConstruct_; }

private:
    class Object final : public T {
    public:
        Object() {
            this->m_pControllingUnknown = static_cast<IUnknown*>(this->_InternalQueryInterface(IID_IUnknown));
        }
        ~Object() {
            this->m_dwRef = 1;
            this->FinalRelease();
        }
        HRESULT QueryInterface(REFIID riid, void** ppv) override {
            if (!ppv) return E_POINTER;
            *ppv = this->_InternalQueryInterface(riid);
            if (!*ppv) return E_NOINTERFACE;
            AddRef();
            return S_OK;
        }
        ULONG AddRef() override {
            ModuleLock();
            return 2;
        }
        ULONG Release() override {
            ModuleUnlock();
            return 1;
        }
    };
    Object* obj_ = nullptr;
    HRESULT hrConstruct_ = E_FAIL;
};

} // namespace qor::com

using qor::com::CComAggObject;
using qor::com::CComObject;
using qor::com::CComObjectRoot;
using qor::com::CComObjectRootEx;
using qor::com::ISupportErrorInfoImpl;

// The interface map: entries in QueryInterface order; the first one also answers IUnknown.
#define BEGIN_COM_MAP(cls)                                                                                   \
    void* _InternalQueryInterface(REFIID riid) {                                                             \
        const bool _qorUnk = (riid == IID_IUnknown);
#define COM_INTERFACE_ENTRY(I)                                                                               \
    if (_qorUnk || riid == I::uuid) return static_cast<I*>(this);
// Interface I reached through the base Via (for IDispatch with several dual interfaces).
#define COM_INTERFACE_ENTRY2(I, Via)                                                                         \
    if (_qorUnk || riid == I::uuid) return static_cast<I*>(static_cast<Via*>(this));
// Interface identifier iid answered by the pointer of member or base expression expr.
#define COM_INTERFACE_ENTRY_IID(iid, I)                                                                      \
    if (_qorUnk || riid == (iid)) return static_cast<I*>(this);
#define COM_INTERFACE_ENTRY_PTR(I, ptr)                                                                      \
    if (!_qorUnk && riid == I::uuid) return static_cast<I*>(ptr);
#define END_COM_MAP()                                                                                        \
    return nullptr;                                                                                          \
    }
