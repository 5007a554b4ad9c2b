// Member tables, late-bound calls, objects, factories, aggregation, error info and events.
#include "test_objects.h"

#include <gtest/gtest.h>

#include <thread>

// Runs a test object through its interface tables, IDispatch, its event connection point and its
// class factory, checking results, error codes and reference counts. NewObject supplies the object
// under test, which late-bound tests call by name or through a hand-built DISPPARAMS. Sink plays
// the other party: it records events, and it also serves as the outer object in the aggregation
// checks. The error object belongs to the thread and the lock count to the module, so the order of
// calls matters and lock counts are compared with an earlier reading.
QOR_COM_MODULE_NO_EXPORTS(InitTstModule)

using qor::com::BstrToUtf8;
using qor::com::DispTableOf;
using qor::com::InvokeByName;

namespace {

// EXPECT is used because gtest's ASSERT macros need a function returning void, so a failed
// creation is recorded but the caller still goes on. The extra parentheses keep the comma in the
// template arguments from splitting the macro argument.
CComPtr<ITstDerived> NewObject() {
    CComPtr<ITstDerived> p;
    EXPECT_EQ((qor::com::CreateComInstance<CTstObject, ITstDerived>(&p)), S_OK);
    return p;
}

// An event sink that records the calls it receives.
class Sink : public IDispatch {
public:
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        // The event interface is a dispinterface, whose calls arrive through Invoke, so the plain
        // IDispatch pointer can answer for it.
        if (riid == IID_IUnknown || riid == IID_IDispatch || riid == _ITstEvents::uuid) {
            *ppv = static_cast<IDispatch*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++ref; }
    // Reaching zero deletes nothing because the tests keep sinks on the stack. The count starts at
    // 1 for the test itself, so reading 1 afterwards shows that every other holder has let go.
    ULONG Release() override { return --ref; }
    HRESULT GetTypeInfoCount(UINT* c) override {
        *c = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR* names, UINT n, LCID, DISPID* ids) override {
        return qor::com::DispGetIDsOfNames(DispTableOf<_ITstEvents>(), names, n, ids);
    }
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* p, VARIANT*, EXCEPINFO*, UINT*) override {
        // DispArgs counts in declaration order although DISPPARAMS stores arguments reversed:
        // index 0 is the status and index 1 the source object. The local pointer drops its
        // reference on return, so the sink does not keep the source alive.
        qor::com::DispArgs args(p);
        lastId = id;
        lastFlags = flags;
        args.GetLong(0, &status);
        CComPtr<ITstBase> src;
        args.GetInterface(1, &src.p);
        gotSource = src != nullptr;
        ++calls;
        return S_OK;
    }
    std::atomic<ULONG> ref{1};
    DISPID lastId = 0;
    WORD lastFlags = 0;
    LONG status = 0;
    bool gotSource = false;
    int calls = 0;
};

} // namespace

TEST(Tables, OrderDispIdsAndSlots) {
    const auto& base = DispTableOf<ITstBase>();
    const auto& derived = DispTableOf<ITstDerived>();
    // Comparing addresses requires DispTableOf to return the same table for an interface on each
    // call.
    EXPECT_EQ(derived.base, &base);
    auto all = derived.AllMembers();
    // Base members come first: indexes 0 to 4 belong to ITstBase and 5 to 11 to ITstDerived.
    ASSERT_EQ(all.size(), 5u + 7u);
    // A put listed first keeps the earlier slot; get and put share one DispID.
    EXPECT_EQ(all[1]->kind, qor::com::MemberKind::PropPut);
    EXPECT_EQ(all[2]->kind, qor::com::MemberKind::PropGet);
    EXPECT_EQ(all[1]->dispid, 2);
    EXPECT_EQ(all[2]->dispid, 2);
    // Slots count from the start of the vtable, where IUnknown takes three and IDispatch four. The
    // first member is therefore at 3 + 4 = 7, and the first derived one at 7 + 5 = 12.
    EXPECT_EQ(derived.SlotOf(all[0]), 7);
    EXPECT_EQ(derived.SlotOf(all[5]), 12);
    // Lookup ignores case and also searches the base table, since Add is declared by ITstBase.
    EXPECT_EQ(derived.IdOfName("add"), 1);
    EXPECT_EQ(derived.IdOfName("OPTIONAL"), 100);
    EXPECT_EQ(derived.IdOfName("nothing"), DISPID_UNKNOWN);
    // Parameter types come from the declaration (VARIANT_BOOL is not SHORT).
    const auto* flag = derived.Find(102, qor::com::MemberKind::PropGet);
    ASSERT_NE(flag, nullptr);
    EXPECT_EQ(flag->params[0].vt, VT_BOOL);
    EXPECT_EQ(flag->params[0].flags, qor::com::PF_OUT | qor::com::PF_RETVAL);
    const auto& events = DispTableOf<_ITstEvents>();
    EXPECT_TRUE(events.dispinterfaceOnly);
    // Members of a dispinterface have no vtable method to call, so the table holds no invoker for
    // them.
    EXPECT_EQ(events.members[0].invoke, nullptr);
    EXPECT_EQ(events.members[0].params[1].vt, VT_DISPATCH);
    const auto& lib = TSTLib_Tables();
    EXPECT_EQ(lib.interfaceCount, 3u);
    // Starting from 0 makes the expected -1 proof that the lookup wrote the value.
    int32_t v = 0;
    EXPECT_TRUE(lib.FindConstant("TSTRED", &v));
    EXPECT_EQ(v, -1);
    EXPECT_EQ(lib.FindEnum("tstColor")->count, 3u);
    EXPECT_EQ(lib.FindInterface(ITstDerived::uuid), &derived);
}

TEST(LateBound, CallsByNameWithConversions) {
    auto obj = NewObject();
    CComPtr<IDispatch> d(obj);
    ASSERT_TRUE(d);
    CComVariant r;
    // Arguments arrive in COM's reverse order; "2" converts to LONG and 0.5 stays double.
    EXPECT_EQ(InvokeByName(d, "Add", DISPATCH_METHOD, {CComVariant("2"), CComVariant(0.5)}, &r), S_OK);
    EXPECT_EQ(r.vt, VT_R8);
    EXPECT_EQ(r.dblVal, 2.5);
    // "x" has no numeric reading, so the conversion to LONG fails.
    EXPECT_EQ(InvokeByName(d, "Add", DISPATCH_METHOD, {CComVariant("x"), CComVariant(0.5)}, &r),
              DISP_E_TYPEMISMATCH);
    EXPECT_EQ(InvokeByName(d, "Add", DISPATCH_METHOD, {CComVariant(1)}, &r), DISP_E_BADPARAMCOUNT);
    // Three arguments are one too many even though Add has three C++ parameters: the last is the
    // return value, which comes back through the result VARIANT.
    EXPECT_EQ(InvokeByName(d, "Add", DISPATCH_METHOD, {CComVariant(1), CComVariant(1), CComVariant(1)}, &r),
              DISP_E_BADPARAMCOUNT);
    // Properties.
    EXPECT_EQ(InvokeByName(d, "Name", DISPATCH_PROPERTYPUT, {CComVariant("renamed")}, nullptr), S_OK);
    // Callers whose syntax cannot tell a property read from a method call set both flags, so the
    // combination has to find the getter.
    EXPECT_EQ(InvokeByName(d, "name", DISPATCH_PROPERTYGET | DISPATCH_METHOD, {}, &r), S_OK);
    EXPECT_EQ(BstrToUtf8(r.bstrVal), "renamed");
    EXPECT_EQ(InvokeByName(d, "Flag", DISPATCH_PROPERTYGET, {}, &r), S_OK);
    EXPECT_EQ(r.vt, VT_BOOL);
    EXPECT_EQ(r.boolVal, VARIANT_TRUE);
    // Indexed put: the value is the named DISPID_PROPERTYPUT argument, the index comes first.
    EXPECT_EQ(InvokeByName(d, "Item", DISPATCH_PROPERTYPUT, {CComVariant(2), CComVariant(7.25)}, nullptr),
              S_OK);
    EXPECT_EQ(InvokeByName(d, "Item", DISPATCH_PROPERTYGET, {CComVariant(2)}, &r), S_OK);
    EXPECT_EQ(r.dblVal, 7.25);
    // Optional arguments left out or passed as missing.
    EXPECT_EQ(InvokeByName(d, "Optional", DISPATCH_METHOD, {CComVariant(3)}, &r), S_OK);
    EXPECT_EQ(r.lVal, 300);
    EXPECT_EQ(InvokeByName(d, "Optional", DISPATCH_METHOD,
                           {CComVariant(3), CComVariant::Missing(), CComVariant(1)}, &r),
              S_OK);
    EXPECT_EQ(r.lVal, 301);
    EXPECT_EQ(InvokeByName(d, "Optional", DISPATCH_METHOD, {CComVariant(3), CComVariant(1)}, &r), S_OK);
    EXPECT_EQ(r.lVal, 310);
    // By-reference in-out and out arguments.
    LONG x = 5;
    BSTR text = nullptr;
    VARIANT rx, rt;
    VariantInit(&rx);
    VariantInit(&rt);
    // VT_BYREF makes the VARIANT carry the address of x, so the method's change shows up in the
    // local variable.
    rx.vt = VT_BYREF | VT_I4;
    rx.plVal = &x;
    rt.vt = VT_BYREF | VT_BSTR;
    rt.pbstrVal = &text;
    EXPECT_EQ(InvokeByName(d, "Swap", DISPATCH_METHOD, {rx, rt}, nullptr), S_OK);
    EXPECT_EQ(x, -5);
    EXPECT_EQ(BstrToUtf8(text), "swapped");
    // A by-reference VARIANT does not own what it points to, so the returned string has to be
    // freed here.
    SysFreeString(text);
    // Interface results come back as VT_DISPATCH.
    VARIANT out;
    VariantInit(&out);
    VARIANT rout;
    VariantInit(&rout);
    rout.vt = VT_BYREF | VT_VARIANT;
    rout.pvarVal = &out;
    EXPECT_EQ(InvokeByName(d, "Self", DISPATCH_METHOD, {rout}, nullptr), S_OK);
    EXPECT_EQ(out.vt, VT_DISPATCH);
    // Interface pointers of one object may differ in address, so identity is compared instead of
    // raw pointers.
    EXPECT_TRUE(IsEqualObject(out.pdispVal, obj));
    // The VARIANT owns a reference to the returned object, which clearing releases.
    VariantClear(&out);
    // Unknown names and members.
    DISPID id;
    // LPOLESTR points to writable characters, so the name lives in a local string instead of a
    // literal.
    std::u16string bad = u"Nope";
    LPOLESTR names[] = {bad.data()};
    EXPECT_EQ(d->GetIDsOfNames(IID_NULL, names, 1, 0, &id), DISP_E_UNKNOWNNAME);
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    // Invoke is called directly because InvokeByName needs a name, and this checks an id that no
    // member has.
    EXPECT_EQ(d->Invoke(999, IID_NULL, 0, DISPATCH_METHOD, &none, nullptr, nullptr, nullptr),
              DISP_E_MEMBERNOTFOUND);
}

TEST(LateBound, FailureCarriesErrorInfo) {
    auto obj = NewObject();
    CComPtr<IDispatch> d(obj);
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    EXCEPINFO ex{};
    DISPID id = DispTableOf<ITstDerived>().IdOfName("Fail");
    // Invoke reports that the method failed, while the method's own HRESULT travels in scode.
    EXPECT_EQ(d->Invoke(id, IID_NULL, 0, DISPATCH_METHOD, &none, nullptr, &ex, nullptr), DISP_E_EXCEPTION);
    EXPECT_EQ(ex.scode, E_INVALIDARG);
    EXPECT_EQ(BstrToUtf8(ex.bstrDescription), "it failed on purpose");
    // The caller owns the strings in EXCEPINFO. SysFreeString accepts null, so unset ones need no
    // check.
    SysFreeString(ex.bstrDescription);
    SysFreeString(ex.bstrSource);
    SysFreeString(ex.bstrHelpFile);
    // Early-bound, the same failure leaves the error object for the thread.
    EXPECT_EQ(obj->Fail(), E_INVALIDARG);
    try {
        // Check picks up the error object left by Fail, so no other COM call may come between
        // them. FAIL is reached only if Check returns instead of throwing.
        qor::com::Check(E_INVALIDARG);
        FAIL();
    } catch (const ComError& e) {
        EXPECT_EQ(e.Error(), E_INVALIDARG);
        EXPECT_EQ(e.Description(), "it failed on purpose");
        EXPECT_EQ(e.Source(), "Tst.Object");
        EXPECT_EQ(e.Guid(), ITstDerived::uuid);
        EXPECT_EQ(e.ErrorMessage(), "The parameter is incorrect.");
    }
    CComPtr<ISupportErrorInfo> sei(obj);
    EXPECT_EQ(sei->InterfaceSupportsErrorInfo(ITstDerived::uuid), S_OK);
    // Support is reported for the exact interface, not for the one it extends. S_FALSE is a
    // success code, so SUCCEEDED would not tell the two answers apart.
    EXPECT_EQ(sei->InterfaceSupportsErrorInfo(ITstBase::uuid), S_FALSE);
}

TEST(ErrorInfo, PerThreadAndMessages) {
    qor::com::ReportError(std::string_view("main"), "on main", IID_NULL, E_FAIL);
    std::thread([] {
        IErrorInfo* e = nullptr;
        // A new thread starts without an error object. Asking here must not take the one on the
        // main thread, which is read after the join.
        EXPECT_EQ(GetErrorInfo(0, &e), S_FALSE);
        EXPECT_EQ(e, nullptr);
    }).join();
    IErrorInfo* e = nullptr;
    EXPECT_EQ(GetErrorInfo(0, &e), S_OK);
    ASSERT_NE(e, nullptr);
    e->Release();
    EXPECT_EQ(GetErrorInfo(0, &e), S_FALSE); // taken
    // Codes from 0x80040200 up in the interface facility are numbered from that base: 0x80040201
    // gives #1, and 0x1234 - 0x200 = 0x1034 gives #4148. A code with no known text is printed in
    // hex.
    struct Case {
        HRESULT hr;
        const char* text;
    } cases[] = {
        {E_FAIL, "Unspecified error"},
        {HRESULT(0x80040201), "IDispatch error #1"},
        {CONNECT_E_NOCONNECTION, "IDispatch error #0"},
        {HRESULT(0x80041234), "IDispatch error #4148"},
        {HRESULT(0xA0001234), "Unknown error 0xA0001234"},
        {DISP_E_BADINDEX, "Invalid index."},
        // Win32 codes carried in an HRESULT read as their Win32 texts, not as errno texts.
        {HRESULT(0x8007001F), "A device attached to the system is not functioning."},
        {HRESULT(0x800705B4), "This operation returned because the timeout period expired."},
        {HRESULT(0x800703F1), "The configuration registry database is corrupt."},
        {HRESULT(0x80072746), "An existing connection was closed by the remote host."},
        {HRESULT(0x8007000D), "The data is invalid."},
        {HRESULT(0x80070B00), "Unknown error 0x80070B00"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ComError(c.hr).ErrorMessage(), c.text) << std::hex << c.hr;
}

TEST(Objects, EventsReachAdvisedSinks) {
    auto obj = NewObject();
    Sink sink;
    DWORD cookie = 0;
    EXPECT_EQ(AtlAdvise(obj, &sink, _ITstEvents::uuid, &cookie), S_OK);
    EXPECT_NE(cookie, 0u);
    EXPECT_EQ(obj->put_Mode(tstBlue), S_OK);
    // The sink is read straight after put_Mode with no waiting, so the event must be delivered
    // before the setter returns.
    EXPECT_EQ(sink.calls, 1);
    EXPECT_EQ(sink.lastId, 1);
    EXPECT_EQ(sink.lastFlags, DISPATCH_METHOD);
    EXPECT_EQ(sink.status, 5);
    EXPECT_TRUE(sink.gotSource);
    EXPECT_EQ(AtlUnadvise(obj, _ITstEvents::uuid, cookie), S_OK);
    // A cookie is good for one disconnect, so the second attempt finds no connection.
    EXPECT_EQ(AtlUnadvise(obj, _ITstEvents::uuid, cookie), CONNECT_E_NOCONNECTION);
    obj->put_Mode(tstRed);
    EXPECT_EQ(sink.calls, 1);
    // Back to the test's own reference: the connection has released the sink.
    EXPECT_EQ(sink.ref.load(), 1u);
    CComPtr<IProvideClassInfo2> pci(obj);
    ASSERT_TRUE(pci);
    GUID src{};
    EXPECT_EQ(pci->GetGUID(GUIDKIND_DEFAULT_SOURCE_DISP_IID, &src), S_OK);
    EXPECT_EQ(src, _ITstEvents::uuid);
    CComPtr<ITypeInfo> cls;
    EXPECT_EQ(pci->GetClassInfo(&cls), S_OK);
    GUID clsid{};
    cls->GetGuid(&clsid);
    EXPECT_EQ(clsid, CLSID_TstObject);
    CComPtr<IConnectionPointContainer> cpc(obj);
    CComPtr<IConnectionPoint> cp;
    // ITstBase is an interface the object implements, not one it calls out on, so it has no
    // connection point.
    EXPECT_EQ(cpc->FindConnectionPoint(ITstBase::uuid, &cp), CONNECT_E_NOCONNECTION);
    CComPtr<IEnumConnectionPoints> en;
    EXPECT_EQ(cpc->EnumConnectionPoints(&en), S_OK);
    IConnectionPoint* pts[2] = {};
    ULONG got = 0;
    // Two are requested but one exists, so the call returns S_FALSE with a partial result, whose
    // pointer the caller must release.
    EXPECT_EQ(en->Next(2, pts, &got), S_FALSE);
    EXPECT_EQ(got, 1u);
    pts[0]->Release();
    // The count fetched is set on every return, failures included.
    en->Reset();
    got = 99;
    EXPECT_EQ(en->Next(1, nullptr, &got), E_POINTER);
    EXPECT_EQ(got, 0u);
    // The count pointer may be null only when a single element is requested.
    EXPECT_EQ(en->Next(2, pts, nullptr), E_POINTER);
    got = 99;
    // Skipping the sole element leaves the enumerator at its end. The 99 shows that a count of
    // zero is really written.
    en->Skip(1);
    EXPECT_EQ(en->Next(1, pts, &got), S_FALSE);
    EXPECT_EQ(got, 0u);
}

TEST(Objects, OnlySinksOfTheEventInterfaceConnect) {
    // A plain IDispatch that does not answer the event interface cannot take its calls.
    class PlainDispatch final : public Sink {
    public:
        HRESULT QueryInterface(REFIID riid, void** ppv) override {
            // Other interfaces still go to Sink, so the refusal can come only from the missing
            // event interface.
            if (riid == _ITstEvents::uuid) {
                *ppv = nullptr;
                return E_NOINTERFACE;
            }
            return Sink::QueryInterface(riid, ppv);
        }
    };
    auto obj = NewObject();
    PlainDispatch plain;
    // A nonzero start shows that a failed advise resets the cookie.
    DWORD cookie = 77;
    EXPECT_EQ(AtlAdvise(obj, &plain, _ITstEvents::uuid, &cookie), CONNECT_E_CANNOTCONNECT);
    EXPECT_EQ(cookie, 0u);
    EXPECT_EQ(plain.ref.load(), 1u);
    obj->put_Mode(tstBlue);
    EXPECT_EQ(plain.calls, 0);
}

TEST(Objects, FactoriesAggregationAndModuleLock) {
    auto& mod = qor::com::ThisModule();
    // The lock count is shared by the whole module, so later checks are relative to this value.
    LONG before = mod.LockCount();
    {
        auto a = NewObject();
        auto b = NewObject();
        EXPECT_FALSE(IsEqualObject(a, b));
        EXPECT_EQ(mod.LockCount(), before + 2);
        EXPECT_EQ(mod.CanUnloadNow(), S_FALSE);
    }
    EXPECT_EQ(mod.LockCount(), before);

    CComPtr<IClassFactory> f;
    EXPECT_EQ(mod.GetClassObject(CLSID_TstObject, IID_IClassFactory, reinterpret_cast<void**>(&f)), S_OK);
    void* unknownClass = nullptr;
    EXPECT_EQ(mod.GetClassObject(GUID_NULL, IID_IClassFactory, &unknownClass), CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(f->CreateInstance(nullptr, IID_IUnknown, nullptr), E_POINTER);

    // Aggregation: only with IID_IUnknown; the inner object delegates to the outer one.
    Sink outer;
    void* pv = nullptr;
    // An outer object needs the inner object's own IUnknown to control its lifetime, so any other
    // interface is refused at creation.
    EXPECT_EQ(f->CreateInstance(&outer, ITstDerived::uuid, &pv), CLASS_E_NOAGGREGATION);
    IUnknown* inner = nullptr;
    EXPECT_EQ(f->CreateInstance(&outer, IID_IUnknown, reinterpret_cast<void**>(&inner)), S_OK);
    ITstDerived* itf = nullptr;
    EXPECT_EQ(inner->QueryInterface(ITstDerived::uuid, reinterpret_cast<void**>(&itf)), S_OK);
    // Read after QueryInterface, whose reference is already counted, so that the next AddRef
    // accounts for exactly one more.
    ULONG outerRefs = outer.ref;
    itf->AddRef();
    EXPECT_EQ(outer.ref, outerRefs + 1);
    IUnknown* viaItf = nullptr;
    itf->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&viaItf));
    // The casts go through IDispatch because that is the pointer Sink hands out for IUnknown.
    EXPECT_EQ(viaItf, static_cast<IUnknown*>(static_cast<IDispatch*>(&outer)));
    viaItf->Release();
    // Two releases match the QueryInterface and the AddRef. Both must come before inner is
    // released, since itf points into the object that this destroys.
    itf->Release();
    itf->Release();
    EXPECT_EQ(inner->Release(), 0u);

    // The singleton: one object, no aggregation, releases do not destroy it.
    CComPtr<IClassFactory> sf;
    EXPECT_EQ(mod.GetClassObject(CLSID_TstSingleton, IID_IClassFactory, reinterpret_cast<void**>(&sf)), S_OK);
    CComPtr<ITstBase> s1, s2;
    EXPECT_EQ(sf->CreateInstance(nullptr, ITstBase::uuid, reinterpret_cast<void**>(&s1)), S_OK);
    EXPECT_EQ(sf->CreateInstance(nullptr, ITstBase::uuid, reinterpret_cast<void**>(&s2)), S_OK);
    EXPECT_EQ(s1.p, s2.p);
    EXPECT_EQ(sf->CreateInstance(&outer, IID_IUnknown, &pv), CLASS_E_NOAGGREGATION);
    LONG held = mod.LockCount();
    s1 = nullptr;
    // A reference to the singleton counts as a module lock, so dropping s1 lowers the count while
    // s2 keeps working.
    EXPECT_EQ(mod.LockCount(), held - 1);
    tstColor c;
    EXPECT_EQ(s2->get_Mode(&c), S_OK);
    EXPECT_EQ(c, tstBlue);
    EXPECT_EQ(f->LockServer(1), S_OK);
    EXPECT_EQ(mod.LockCount(), held);
    // Balances LockServer(1), so the module is not left locked for later tests.
    f->LockServer(0);
}
