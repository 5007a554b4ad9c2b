// Connection points and their enumerators.
#include <qor/com/connection.h>

#include <algorithm>

namespace qor::com {

namespace {

// Serves both kinds of enumerator from a fixed list of items. The object owns one reference for
// each item, which its destructor drops through Traits, and starts with a count of 1 that belongs
// to its creator.
template <class Itf, class Item, class Traits> class Enumerator final : public Itf {
public:
    explicit Enumerator(std::vector<Item> items) : items_(std::move(items)) {}
    ~Enumerator() {
        for (auto& i : items_)
            Traits::release(i);
    }
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (riid == IID_IUnknown || riid == Itf::uuid) {
            *ppv = static_cast<Itf*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++ref_; }
    ULONG Release() override {
        ULONG r = --ref_;
        if (r == 0) delete this;
        return r;
    }
    HRESULT Next(ULONG count, Item* out, ULONG* fetched) override {
        if (fetched) *fetched = 0;
        // Without fetched a caller cannot learn of a short read, so that is accepted only for a
        // count of 1. With 3 items and pos_ at 2, Next(2) stores one item, sets fetched to 1 and
        // returns S_FALSE.
        if (!out || (!fetched && count != 1)) return E_POINTER;
        ULONG n = 0;
        while (n < count && pos_ < items_.size()) {
            out[n] = items_[pos_++];
            // The caller gets its own reference; the one in items_ stays for later calls and the
            // destructor.
            Traits::addRef(out[n]);
            ++n;
        }
        if (fetched) *fetched = n;
        return n == count ? S_OK : S_FALSE;
    }
    HRESULT Skip(ULONG count) override {
        pos_ = std::min(items_.size(), pos_ + count);
        return pos_ < items_.size() ? S_OK : S_FALSE;
    }
    HRESULT Reset() override {
        pos_ = 0;
        return S_OK;
    }
    HRESULT Clone(Itf** out) override {
        if (!out) return E_POINTER;
        // The clone's destructor will release each item once more, so the items gain a reference
        // before the list is copied. The clone goes on from the current position.
        for (auto& i : items_)
            Traits::addRef(i);
        auto* e = new (std::nothrow) Enumerator(items_);
        if (!e) return E_OUTOFMEMORY;
        e->pos_ = pos_;
        *out = e;
        return S_OK;
    }

private:
    std::vector<Item> items_;
    size_t pos_ = 0;
    std::atomic<ULONG> ref_{1};
};

struct ConnTraits {
    static void addRef(CONNECTDATA& c) {
        if (c.pUnk) c.pUnk->AddRef();
    }
    static void release(CONNECTDATA& c) {
        if (c.pUnk) c.pUnk->Release();
    }
};
struct PointTraits {
    static void addRef(IConnectionPoint* p) {
        if (p) p->AddRef();
    }
    static void release(IConnectionPoint* p) {
        if (p) p->Release();
    }
};

} // namespace

ConnectionPoint::ConnectionPoint(IConnectionPointContainer* container, REFIID iid)
    : container_(container), iid_(iid) {}

ConnectionPoint::~ConnectionPoint() {
    UnadviseAll();
}

HRESULT ConnectionPoint::QueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IConnectionPoint::uuid) {
        *ppv = static_cast<IConnectionPoint*>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

// A point lives as long as its container; its count keeps the container alive while clients hold it.
ULONG ConnectionPoint::AddRef() {
    if (container_) container_->AddRef();
    return ++ref_;
}
ULONG ConnectionPoint::Release() {
    // The result is kept in a local because releasing the container may delete it and this point
    // with it. No member may be touched after that.
    ULONG r = --ref_;
    if (container_) container_->Release();
    return r;
}

HRESULT ConnectionPoint::GetConnectionInterface(IID* iid) {
    if (!iid) return E_POINTER;
    *iid = iid_;
    return S_OK;
}

HRESULT ConnectionPoint::GetConnectionPointContainer(IConnectionPointContainer** out) {
    if (!out) return E_POINTER;
    *out = container_;
    if (container_) container_->AddRef();
    return container_ ? S_OK : E_FAIL;
}

// A cookie is the slot index plus one, so 0 never names a connection. Vacated slots are filled
// first: with A, empty, C the new sink gets cookie 2; with A, B, C it is appended and gets 4.
HRESULT ConnectionPoint::Advise(IUnknown* sink, DWORD* cookie) {
    if (!cookie) return E_POINTER;
    *cookie = 0;
    if (!sink) return E_POINTER;
    // The sink must answer the outgoing interface itself; an IDispatch that does not know the
    // event interface cannot take its calls.
    IUnknown* s = nullptr;
    // The reference that QueryInterface returns is the one the slot keeps until Unadvise or
    // UnadviseAll. The query runs before the lock is taken, since it calls the sink's code.
    if (FAILED(sink->QueryInterface(iid_, reinterpret_cast<void**>(&s))) || !s)
        return CONNECT_E_CANNOTCONNECT;
    std::lock_guard<std::mutex> l(lock_);
    for (size_t i = 0; i < sinks_.size(); ++i)
        if (!sinks_[i]) {
            sinks_[i] = s;
            *cookie = DWORD(i + 1);
            return S_OK;
        }
    sinks_.push_back(s);
    *cookie = DWORD(sinks_.size());
    return S_OK;
}

HRESULT ConnectionPoint::Unadvise(DWORD cookie) {
    IUnknown* s = nullptr;
    {
        std::lock_guard<std::mutex> l(lock_);
        if (cookie == 0 || cookie > sinks_.size() || !sinks_[cookie - 1]) return CONNECT_E_NOCONNECTION;
        // The slot is emptied, not erased: erasing would shift the later sinks and make their
        // cookies wrong.
        s = std::exchange(sinks_[cookie - 1], nullptr);
    }
    // Released outside the lock: the sink's last release may run code that calls back into this
    // point, and lock_ is not recursive.
    s->Release();
    return S_OK;
}

HRESULT ConnectionPoint::EnumConnections(IEnumConnections** out) {
    if (!out) return E_POINTER;
    std::vector<CONNECTDATA> items;
    {
        std::lock_guard<std::mutex> l(lock_);
        for (size_t i = 0; i < sinks_.size(); ++i)
            if (sinks_[i]) {
                // This reference passes to the enumerator, so the listed sinks stay alive even if
                // they are unadvised meanwhile.
                sinks_[i]->AddRef();
                items.push_back({sinks_[i], DWORD(i + 1)});
            }
    }
    *out = new (std::nothrow) Enumerator<IEnumConnections, CONNECTDATA, ConnTraits>(std::move(items));
    return *out ? S_OK : E_OUTOFMEMORY;
}

// Counts the slots, vacated ones included. It is the upper bound for SinkAt, not the number of
// live connections.
int ConnectionPoint::SinkCount() const {
    std::lock_guard<std::mutex> l(lock_);
    return int(sinks_.size());
}

IUnknown* ConnectionPoint::SinkAt(int i) const {
    std::lock_guard<std::mutex> l(lock_);
    if (i < 0 || size_t(i) >= sinks_.size() || !sinks_[size_t(i)]) return nullptr;
    // Counted under the lock, so an Unadvise on another thread cannot free the sink first. The
    // caller must release it.
    sinks_[size_t(i)]->AddRef();
    return sinks_[size_t(i)];
}

// Calls the sinks in slot order and skips those that do not answer IDispatch. A failing sink does
// not stop the rest; the last failure is returned, or S_OK if there was none. The VARIANTs are
// copied bitwise, so the caller still owns what they hold.
HRESULT ConnectionPoint::Fire(DISPID dispid, std::initializer_list<VARIANT> args) {
    std::vector<VARIANT> rev(args.begin(), args.end());
    // DISPPARAMS lists arguments last first: {a, b} is sent as {b, a}.
    std::reverse(rev.begin(), rev.end());
    HRESULT last = S_OK;
    // The lock is held only inside SinkCount and SinkAt, so a handler may call Advise or Unadvise.
    // Slots appended during the loop are not visited.
    int n = SinkCount();
    for (int i = 0; i < n; ++i) {
        IUnknown* u = SinkAt(i);
        if (!u) continue;
        IDispatch* d = nullptr;
        if (SUCCEEDED(u->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&d))) && d) {
            DISPPARAMS p{rev.empty() ? nullptr : rev.data(), nullptr, UINT(rev.size()), 0};
            VARIANT result;
            VariantInit(&result);
            HRESULT hr = d->Invoke(dispid, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &p, &result,
                                   nullptr, nullptr);
            VariantClear(&result);
            if (FAILED(hr)) last = hr;
            d->Release();
        }
        u->Release();
    }
    return last;
}

void ConnectionPoint::UnadviseAll() {
    std::vector<IUnknown*> old;
    {
        std::lock_guard<std::mutex> l(lock_);
        // Taking the whole list at once lets the sinks be released without the lock. Later
        // connections are numbered from cookie 1 again.
        old.swap(sinks_);
    }
    for (IUnknown* s : old)
        if (s) s->Release();
}

ConnectionPointContainer::ConnectionPointContainer(IUnknown* outer, std::initializer_list<IID> outgoing)
    : outer_(outer) {
    for (const IID& iid : outgoing)
        points_.push_back(new ConnectionPoint(this, iid));
}

ConnectionPointContainer::~ConnectionPointContainer() {
    // The container owns its points outright: they are deleted whatever their own count says, and
    // each drops its sinks as it goes.
    for (ConnectionPoint* p : points_)
        delete p;
}

HRESULT ConnectionPointContainer::EnumConnectionPoints(IEnumConnectionPoints** out) {
    if (!out) return E_POINTER;
    std::vector<IConnectionPoint*> items;
    for (ConnectionPoint* p : points_) {
        p->AddRef();
        items.push_back(p);
    }
    *out = new (std::nothrow)
        Enumerator<IEnumConnectionPoints, IConnectionPoint*, PointTraits>(std::move(items));
    return *out ? S_OK : E_OUTOFMEMORY;
}

HRESULT ConnectionPointContainer::FindConnectionPoint(REFIID iid, IConnectionPoint** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    for (ConnectionPoint* p : points_)
        if (p->Iid() == iid) {
            p->AddRef();
            *out = p;
            return S_OK;
        }
    return CONNECT_E_NOCONNECTION;
}

// Unlike FindConnectionPoint this adds no reference, so the pointer is valid only while the
// container lives.
ConnectionPoint* ConnectionPointContainer::Point(REFIID iid) const {
    for (ConnectionPoint* p : points_)
        if (p->Iid() == iid) return p;
    return nullptr;
}

namespace {
// The source's connection point for iid, AddRef'd.
HRESULT FindPointOf(IUnknown* source, REFIID iid, IConnectionPoint** point) {
    IConnectionPointContainer* c = nullptr;
    HRESULT hr = source->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&c));
    if (FAILED(hr)) return hr;
    hr = c->FindConnectionPoint(iid, point);
    c->Release();
    return hr;
}
} // namespace

HRESULT AtlAdvise(IUnknown* source, IUnknown* sink, REFIID iid, DWORD* cookie) {
    if (!source || !cookie) return E_INVALIDARG;
    IConnectionPoint* p = nullptr;
    HRESULT hr = FindPointOf(source, iid, &p);
    if (FAILED(hr)) return hr;
    hr = p->Advise(sink, cookie);
    p->Release();
    return hr;
}

HRESULT AtlUnadvise(IUnknown* source, REFIID iid, DWORD cookie) {
    if (!source) return E_INVALIDARG;
    IConnectionPoint* p = nullptr;
    HRESULT hr = FindPointOf(source, iid, &p);
    if (FAILED(hr)) return hr;
    hr = p->Unadvise(cookie);
    p->Release();
    return hr;
}

} // namespace qor::com
