// Connection points: a source object keeps a list of sinks per outgoing interface, and fires
// events by calling each sink's IDispatch::Invoke with positional arguments.
#pragma once

#include <qor/com/errorinfo.h>

#include <initializer_list>
#include <mutex>
#include <new>
#include <vector>

struct IConnectionPointContainer;
struct IConnectionPoint;

struct CONNECTDATA {
    IUnknown* pUnk;
    DWORD dwCookie;
};

struct IEnumConnections : IUnknown {
    static constexpr IID uuid = QOR_GUID("B196B287-BAB4-101A-B69C-00AA00341D07");
    virtual HRESULT Next(ULONG count, CONNECTDATA* out, ULONG* fetched) = 0;
    virtual HRESULT Skip(ULONG count) = 0;
    virtual HRESULT Reset() = 0;
    virtual HRESULT Clone(IEnumConnections** out) = 0;
};

struct IEnumConnectionPoints : IUnknown {
    static constexpr IID uuid = QOR_GUID("B196B285-BAB4-101A-B69C-00AA00341D07");
    virtual HRESULT Next(ULONG count, IConnectionPoint** out, ULONG* fetched) = 0;
    virtual HRESULT Skip(ULONG count) = 0;
    virtual HRESULT Reset() = 0;
    virtual HRESULT Clone(IEnumConnectionPoints** out) = 0;
};

struct IConnectionPoint : IUnknown {
    static constexpr IID uuid = QOR_GUID("B196B286-BAB4-101A-B69C-00AA00341D07");
    virtual HRESULT GetConnectionInterface(IID* iid) = 0;
    virtual HRESULT GetConnectionPointContainer(IConnectionPointContainer** out) = 0;
    virtual HRESULT Advise(IUnknown* sink, DWORD* cookie) = 0;
    virtual HRESULT Unadvise(DWORD cookie) = 0;
    virtual HRESULT EnumConnections(IEnumConnections** out) = 0;
};

struct IConnectionPointContainer : IUnknown {
    static constexpr IID uuid = QOR_GUID("B196B284-BAB4-101A-B69C-00AA00341D07");
    virtual HRESULT EnumConnectionPoints(IEnumConnectionPoints** out) = 0;
    // CONNECT_E_NOCONNECTION when the object has no point for iid.
    virtual HRESULT FindConnectionPoint(REFIID iid, IConnectionPoint** out) = 0;
};

struct IProvideClassInfo : IUnknown {
    static constexpr IID uuid = QOR_GUID("B196B283-BAB4-101A-B69C-00AA00341D07");
    virtual HRESULT GetClassInfo(ITypeInfo** out) = 0;
};
inline constexpr DWORD GUIDKIND_DEFAULT_SOURCE_DISP_IID = 1;
struct IProvideClassInfo2 : IProvideClassInfo {
    static constexpr IID uuid = QOR_GUID("A6BC3AC0-DBAA-11CE-9DE3-00AA004BB851");
    virtual HRESULT GetGUID(DWORD kind, GUID* out) = 0;
};

inline constexpr const IID& IID_IConnectionPoint = IConnectionPoint::uuid;
inline constexpr const IID& IID_IConnectionPointContainer = IConnectionPointContainer::uuid;

namespace qor::com {

// One outgoing interface's sink list. Thread-safe. Owned by a source object (usually through
// ConnectionPointContainer below); its container pointer is not reference counted.
class QOR_COM_API ConnectionPoint final : public IConnectionPoint {
public:
    ConnectionPoint(IConnectionPointContainer* container, REFIID iid);
    ~ConnectionPoint();

    HRESULT QueryInterface(REFIID riid, void** ppv) override;
    ULONG AddRef() override;
    ULONG Release() override;
    HRESULT GetConnectionInterface(IID* iid) override;
    HRESULT GetConnectionPointContainer(IConnectionPointContainer** out) override;
    HRESULT Advise(IUnknown* sink, DWORD* cookie) override;
    HRESULT Unadvise(DWORD cookie) override;
    HRESULT EnumConnections(IEnumConnections** out) override;

    // The number of sink slots (including empty ones left by Unadvise), read once before firing.
    int SinkCount() const;
    // The sink in slot i, AddRef'd (null for an empty slot).
    IUnknown* SinkAt(int i) const;
    // Fires an event to every sink: for each slot the sink is fetched (AddRef) under the lock,
    // the lock is released, and IDispatch::Invoke(dispid, IID_NULL, LOCALE_USER_DEFAULT,
    // DISPATCH_METHOD) is called with args in natural order (reversed on the wire).
    // Returns the last failure of a sink, or S_OK.
    HRESULT Fire(DISPID dispid, std::initializer_list<VARIANT> args);
    void UnadviseAll();

    const IID& Iid() const { return iid_; }

private:
    IConnectionPointContainer* container_;
    IID iid_;
    mutable std::mutex lock_;
    std::vector<IUnknown*> sinks_; // cookie = index + 1
    std::atomic<ULONG> ref_{1};
};

// A container of connection points, one per outgoing interface, for embedding in a source
// object: the object answers IID_IConnectionPointContainer with a pointer to this member, whose
// reference counting is forwarded to the object (outer).
class QOR_COM_API ConnectionPointContainer final : public IConnectionPointContainer {
public:
    ConnectionPointContainer(IUnknown* outer, std::initializer_list<IID> outgoing);
    ~ConnectionPointContainer();

    HRESULT QueryInterface(REFIID riid, void** ppv) override { return outer_->QueryInterface(riid, ppv); }
    ULONG AddRef() override { return outer_->AddRef(); }
    ULONG Release() override { return outer_->Release(); }
    HRESULT EnumConnectionPoints(IEnumConnectionPoints** out) override;
    HRESULT FindConnectionPoint(REFIID iid, IConnectionPoint** out) override;

    ConnectionPoint* Point(REFIID iid) const; // not AddRef'd; null when absent
    ConnectionPoint* Point(size_t i) const { return i < points_.size() ? points_[i] : nullptr; }

private:
    IUnknown* outer_;
    std::vector<ConnectionPoint*> points_;
};

// IConnectionPointContainer for a source object that holds its container of points: the object
// derives from this, answers IID_IConnectionPointContainer with it (COM_INTERFACE_ENTRY), calls
// CreatePoints in FinalConstruct and DropPoints in FinalRelease.
class ConnectionPointHolder : public IConnectionPointContainer {
public:
    HRESULT EnumConnectionPoints(IEnumConnectionPoints** out) override {
        return points_->EnumConnectionPoints(out);
    }
    HRESULT FindConnectionPoint(REFIID iid, IConnectionPoint** out) override {
        return points_->FindConnectionPoint(iid, out);
    }

protected:
    // One point per outgoing interface; false when out of memory.
    bool CreatePoints(IUnknown* outer, std::initializer_list<IID> outgoing) {
        points_ = new (std::nothrow) ConnectionPointContainer(outer, outgoing);
        return points_ != nullptr;
    }
    void DropPoints() {
        delete points_;
        points_ = nullptr;
    }

    ConnectionPointContainer* points_ = nullptr;
};

// Type information of a class (coclass): its CLSID and name; GetDispInterface() is null.
QOR_COM_API ITypeInfo* ClassTypeInfo(REFCLSID clsid, const char* name);

// IProvideClassInfo2 for a class: the class description and its default source interface.
template <const CLSID& Clsid, const IID& DefaultSource>
class IProvideClassInfo2Impl : public IProvideClassInfo2 {
public:
    HRESULT GetClassInfo(ITypeInfo** out) override {
        if (!out) return E_POINTER;
        *out = ClassTypeInfo(Clsid, "");
        (*out)->AddRef();
        return S_OK;
    }
    HRESULT GetGUID(DWORD kind, GUID* out) override {
        if (!out) return E_POINTER;
        if (kind != GUIDKIND_DEFAULT_SOURCE_DISP_IID) {
            *out = GUID_NULL;
            return E_INVALIDARG;
        }
        *out = DefaultSource;
        return S_OK;
    }
};

// Client side: connects sink to the point iid of source; cookie receives the connection id.
QOR_COM_API HRESULT AtlAdvise(IUnknown* source, IUnknown* sink, REFIID iid, DWORD* cookie);
QOR_COM_API HRESULT AtlUnadvise(IUnknown* source, REFIID iid, DWORD cookie);

} // namespace qor::com

using qor::com::AtlAdvise;
using qor::com::AtlUnadvise;
using qor::com::IProvideClassInfo2Impl;
