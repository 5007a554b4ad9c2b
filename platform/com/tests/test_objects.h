// Test classes shared by the in-process tests and the test server library.
#pragma once
#include "test_typelib.h"

#include <string>

// Declared inline so that the header can be included in several source files of one program and
// still give a single definition.
inline constexpr CLSID CLSID_TstObject = QOR_GUID("{AAAAAAAA-0000-0000-0000-000000000001}");
inline constexpr CLSID CLSID_TstSingleton = QOR_GUID("{AAAAAAAA-0000-0000-0000-000000000002}");

// An object with state, events and error information. The event points exist from FinalConstruct
// to FinalRelease; put_Mode fires through them, and Fail reports under the interface listed in
// kErrorInfoIids.
class CTstObject : public CComObjectRoot,
                   public IDispatchImpl<CTstObject, ITstDerived>,
                   public ISupportErrorInfoImpl<CTstObject>,
                   public qor::com::ConnectionPointHolder,
                   public IProvideClassInfo2Impl<CLSID_TstObject, _ITstEvents::uuid> {
public:
    // Inheriting an interface is not enough for QueryInterface to find it; it also needs an entry
    // in this map.
    BEGIN_COM_MAP(CTstObject)
    COM_INTERFACE_ENTRY(ITstDerived)
    COM_INTERFACE_ENTRY(ITstBase)
    COM_INTERFACE_ENTRY(IDispatch)
    COM_INTERFACE_ENTRY(ISupportErrorInfo)
    COM_INTERFACE_ENTRY(IConnectionPointContainer)
    COM_INTERFACE_ENTRY(IProvideClassInfo)
    COM_INTERFACE_ENTRY(IProvideClassInfo2)
    END_COM_MAP()
    static constexpr const IID* kErrorInfoIids[] = {&ITstDerived::uuid};

    // The points are tied to the controlling unknown, which is the outer object when this one is
    // aggregated. They have to exist before put_Mode runs, since it uses the point it looks up
    // directly.
    HRESULT FinalConstruct() {
        return CreatePoints(GetControllingUnknown(), {_ITstEvents::uuid}) ? S_OK : E_OUTOFMEMORY;
    }
    void FinalRelease() { DropPoints(); }

    HRESULT Add(LONG a, double b, double* pVal) override {
        if (!pVal) return E_POINTER;
        *pVal = a + b;
        return S_OK;
    }
    HRESULT put_Mode(tstColor v) override {
        // The mode is stored before the event is fired, so a sink that calls get_Mode from its
        // handler reads the new value.
        mode_ = v;
        points_->Point(_ITstEvents::uuid)
            ->Fire(1, {CComVariant(int32_t(v)), CComVariant(static_cast<IDispatch*>(this))});
        return S_OK;
    }
    HRESULT get_Mode(tstColor* p) override {
        if (!p) return E_POINTER;
        *p = mode_;
        return S_OK;
    }
    // The caller receives a copy of its own and frees it.
    HRESULT get_Name(BSTR* p) override { return name_.CopyTo(p); }
    HRESULT put_Name(BSTR v) override {
        // The text is copied, so the caller keeps ownership of the string it passed.
        name_ = CComBSTR(qor::com::BstrView(v));
        return S_OK;
    }
    // The result encodes which arguments arrived: with `a` = 3, `b` given and `c` missing it is
    // 300 + 10 + 0 = 310.
    HRESULT Optional(LONG a, VARIANT b, VARIANT c, LONG* count) override {
        if (!count) return E_POINTER;
        *count = a * 100 + (qor::com::IsMissing(b) ? 0 : 10) + (qor::com::IsMissing(c) ? 0 : 1);
        return S_OK;
    }
    HRESULT Swap(LONG* x, BSTR* text) override {
        // Both pointers are checked before either is written, so a refused call changes nothing.
        if (!x || !text) return E_POINTER;
        *x = -*x;
        *text = qor::com::AllocBstr(std::string_view("swapped"));
        return S_OK;
    }
    HRESULT get_Flag(VARIANT_BOOL* p) override {
        *p = VARIANT_TRUE;
        return S_OK;
    }
    HRESULT get_Item(LONG index, double* p) override {
        // Valid indexes are 0 to 3, the size of items_. The index is signed, so negative values
        // need their own test.
        if (index < 0 || index >= 4) return DISP_E_BADINDEX;
        *p = items_[index];
        return S_OK;
    }
    HRESULT put_Item(LONG index, double v) override {
        if (index < 0 || index >= 4) return DISP_E_BADINDEX;
        items_[index] = v;
        return S_OK;
    }
    HRESULT Self(ITstBase** out) override {
        if (!out) return E_POINTER;
        *out = this;
        // The returned pointer carries a reference that the caller releases. It is counted on the
        // controlling unknown, which holds the count for an aggregated object.
        GetControllingUnknown()->AddRef();
        return S_OK;
    }
    HRESULT Fail() override {
        return qor::com::ReportError(std::string_view("Tst.Object"), "it failed on purpose",
                                     ITstDerived::uuid, E_INVALIDARG);
    }

private:
    tstColor mode_ = tstGreen;
    CComBSTR name_{"start"};
    double items_[4] = {0, 0, 0, 0};
};

// A class without state: the setters accept and ignore their value, and the getters return
// constants. Add multiplies, so a test can tell its answer from that of CTstObject.
class CTstSingleton : public CComObjectRoot, public IDispatchImpl<CTstSingleton, ITstBase> {
public:
    // One instance shared by all callers cannot belong to several outer objects, so aggregation is
    // turned off.
    static constexpr bool kAggregatable = false;
    BEGIN_COM_MAP(CTstSingleton)
    COM_INTERFACE_ENTRY(ITstBase)
    COM_INTERFACE_ENTRY(IDispatch)
    END_COM_MAP()
    HRESULT Add(LONG a, double b, double* p) override {
        *p = a * b;
        return S_OK;
    }
    HRESULT put_Mode(tstColor) override { return S_OK; }
    HRESULT get_Mode(tstColor* p) override {
        *p = tstBlue;
        return S_OK;
    }
    HRESULT get_Name(BSTR* p) override {
        *p = qor::com::AllocBstr(std::string_view("single"));
        return S_OK;
    }
    HRESULT put_Name(BSTR) override { return S_OK; }
};

inline void InitTstModule(qor::com::ComModule& m) {
    m.SetName("QorComTestServer");
    m.SetTypeLib({QOR_GUID("AAAAAAAA-0000-0000-0000-0000000000FF"), 1, 0, "Test 1.0 Type Library"});
    m.AddClass(
        qor::com::MakeClassEntry<CTstObject>(CLSID_TstObject, "Tst.Object.1", "Tst.Object", "Object Class"));
    // The `true` registers the class as a singleton, so repeated creations return the same object.
    m.AddClass(qor::com::MakeClassEntry<CTstSingleton, true>(CLSID_TstSingleton, "Tst.Singleton.1",
                                                             "Tst.Singleton", "Singleton Class"));
}
