// The axis and the event information object, in process.
#include "axis.h"
#include "event_info.h"

#include <gtest/gtest.h>

// Checks the axis and event information classes through their COM interfaces, with each object
// made directly in the test module instead of through registration. The axis tests take a fresh
// object from NewAxis and mostly read single points through At, so no axis state passes from one
// test to the next. The event information test attaches results objects that count their
// references and follows ownership by reading the counters after each call.
QOR_COM_MODULE_NO_EXPORTS([](qor::com::ComModule&) {})

namespace {
// Creation is checked with EXPECT because gtest's ASSERT macros return without a value and cannot
// be used in a function that returns one.
CComPtr<IZQAxis> NewAxis() {
    CComPtr<IZQAxis> a;
    EXPECT_EQ((qor::com::CreateComInstance<CZQAxisInterface, IZQAxis>(&a)), S_OK);
    return a;
}
// Yields -999 when the variant is not a VT_R8, so an equality check on the result also proves that
// GetValue hands out a double, even from an array of longs. Pass `hr` when the status matters.
double At(IZQAxis* a, LONG i, HRESULT* hr = nullptr) {
    CComVariant v;
    HRESULT h = a->GetValue(i, &v);
    if (hr) *hr = h;
    return v.vt == VT_R8 ? v.dblVal : -999;
}
} // namespace

TEST(Axis, NewAxisAndLimits) {
    auto a = NewAxis();
    CComBSTR label;
    a->get_Label(&label);
    EXPECT_EQ(label.utf8(), "UNKNOWN");
    zqUnits u;
    a->get_Units(&u);
    EXPECT_EQ(u, zquUndefined);
    // Both start at 1 so that the zeros expected below must have been written by GetLimits.
    LONG lo = 1, hi = 1;
    a->GetLimits(&lo, &hi);
    EXPECT_EQ(lo, 0);
    EXPECT_EQ(hi, 0);
    CComVariant all;
    EXPECT_EQ(a->GetValuesByArray(&all), S_OK);
    // Before any limits are set the variant is typed as an array of doubles but its pointer is
    // null, so a caller must test `parray` before using it.
    EXPECT_EQ(all.vt, VT_ARRAY | VT_R8);
    EXPECT_EQ(all.parray, nullptr);
    EXPECT_EQ(a->GetLimits(nullptr, &hi), E_POINTER);

    // The upper limit is exclusive and each point starts with its own coordinate: limits 0 and 5
    // give positions 0 to 4, position 4 holds 4.0, and position 5 is a bad index.
    EXPECT_EQ(a->SetLimits(0, 5), S_OK);
    EXPECT_EQ(At(a, 4), 4.0);
    HRESULT hr;
    At(a, 5, &hr);
    EXPECT_EQ(hr, DISP_E_BADINDEX);
    At(a, -1, &hr);
    EXPECT_EQ(hr, DISP_E_BADINDEX);
    EXPECT_EQ(a->SetValue(2, CComVariant(2.5)), S_OK);
    CComVariant v;
    EXPECT_EQ(a->GetValue(2, &v), S_OK);
    EXPECT_EQ(v.vt, VT_R8);
    EXPECT_EQ(v.dblVal, 2.5);
    EXPECT_EQ(a->SetValue(5, CComVariant(1.0)), DISP_E_BADINDEX);
    // Refused because "x" does not convert to a number; numeric text such as "2.5" is accepted, as
    // the server tests show.
    EXPECT_EQ(a->SetValue(1, CComVariant("x")), DISP_E_TYPEMISMATCH);

    // An offset axis (the default axis of an offset CCD area): the index is the array position.
    EXPECT_EQ(a->SetLimits(10, 15), S_OK);
    EXPECT_EQ(At(a, 0), 10.0);
    EXPECT_EQ(At(a, 4), 14.0);
    EXPECT_EQ(a->SetValue(3, CComVariant(99.0)), S_OK);
    EXPECT_EQ(At(a, 3), 99.0);
    // 12 lies between the limits 10 and 15 but is not a position; only 0 to 4 are.
    EXPECT_EQ(a->SetValue(12, CComVariant(1.0)), DISP_E_BADINDEX);
    EXPECT_EQ(a->SetLimits(5, 1), E_INVALIDARG);
    LONG nearest = -1;
    // The points are now 10, 11, 12, 99, 14. 12.2 is closest to 12 at position 2, and 1000 is
    // closest to 99 at position 3, so the search must not assume ascending values or settle for
    // the last point.
    EXPECT_EQ(a->GetIndexNearestValue(CComVariant(12.2), &nearest), S_OK);
    EXPECT_EQ(nearest, 2);
    EXPECT_EQ(a->GetIndexNearestValue(CComVariant(1000), &nearest), S_OK);
    EXPECT_EQ(nearest, 3);
}

TEST(Axis, ValuesByArray) {
    auto a = NewAxis();
    a->SetLimits(0, 5);
    CComVariant four;
    four.vt = VT_ARRAY | VT_I4;
    // Four elements against the five points set by the limits, so the length alone makes it
    // invalid.
    four.parray = SafeArrayCreateVector(VT_I4, 0, 4);
    EXPECT_EQ(a->SetValuesByArray(four), E_INVALIDARG);
    CComVariant five;
    five.vt = VT_ARRAY | VT_I4;
    five.parray = SafeArrayCreateVector(VT_I4, 1, 5);
    // SafeArrayPutElement takes the array's own index: with lower bound 1, index 3 is position 3 -
    // 1 = 2.
    LONG idx = 3, val = 42;
    SafeArrayPutElement(five.parray, &idx, &val);
    EXPECT_EQ(a->SetValuesByArray(five), S_OK);
    CComVariant back;
    EXPECT_EQ(a->GetValuesByArray(&back), S_OK);
    EXPECT_EQ(back.vt, VT_ARRAY | VT_I4);
    // A different pointer shows that a copy is made on the way, so caller and axis never free the
    // same array.
    EXPECT_NE(back.parray, five.parray);
    EXPECT_EQ(At(a, 2), 42.0); // position 2 of an array whose lower bound is 1
    EXPECT_EQ(a->SetValue(0, CComVariant(7.6)), S_OK);
    EXPECT_EQ(At(a, 0), 8.0); // stored in the array's own element type
    EXPECT_EQ(a->SetValuesByArray(CComVariant(2.0)), E_INVALIDARG);
    std::string trace;
    // The sink captures the local `trace` by reference, so the old sink must be back in place
    // before this test returns.
    auto old = qor::com::SetDebugTraceSink([&](const std::string& t) { trace += t; });
    CComBSTR name("dump.txt");
    EXPECT_EQ(a->DumpToFile(name), S_OK);
    // With a file name nothing reaches the trace; a null name sends the dump there instead.
    EXPECT_TRUE(trace.empty());
    EXPECT_EQ(a->DumpToFile(nullptr), S_OK);
    EXPECT_NE(trace.find("Axis Dump\n=========\nLabel: UNKNOWN\nMin[0] Max [5]\n"), std::string::npos);
    EXPECT_NE(trace.find("Data Point#[2] -->Axis Val:[42.0000]\n"), std::string::npos);
    qor::com::SetDebugTraceSink(old);
}

// An axis keeps the array a caller hands it: every element type is written and read through
// its own kind of element, and an array of more than one dimension is refused (an axis is a row).
TEST(Axis, CallerArraysOfEveryKind) {
    // `set` is the result expected from SetValuesByArray, and it also selects which checks run
    // afterwards.
    struct Case {
        const char* name;
        VARTYPE vt;
        bool twoDims;
        HRESULT set;
    };
    const Case cases[] = {
        {"doubles", VT_R8, false, S_OK},
        {"texts", VT_BSTR, false, S_OK},
        {"variants", VT_VARIANT, false, S_OK},
        {"rows of doubles", VT_R8, true, E_INVALIDARG},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto a = NewAxis();
        ASSERT_EQ(a->SetLimits(0, 5), S_OK);
        // Each bound is an element count followed by a lower bound. The first dimension has five
        // elements in every case, matching the limits; the second is used only for the
        // two-dimensional case.
        SAFEARRAYBOUND bounds[2] = {{5, 0}, {2, 0}};
        CComVariant arr;
        arr.vt = VARTYPE(VT_ARRAY | c.vt);
        arr.parray = SafeArrayCreate(c.vt, c.twoDims ? 2 : 1, bounds);
        ASSERT_NE(arr.parray, nullptr);
        for (LONG i = 0; i < 5; ++i) {
            CComVariant v(double(10 + i)), t;
            // A VARIANT element has no conversion target of its own, so it carries a double; the
            // other kinds are converted to the element type itself.
            ASSERT_EQ(VariantChangeType(&t, &v, 0, c.vt == VT_VARIANT ? VARTYPE(VT_R8) : c.vt), S_OK);
            LONG at[2] = {i, 0};
            // SafeArrayPutElement expects the BSTR itself for strings, the address of the VARIANT
            // for variants, and the address of the data for plain types. `llVal` shares its
            // storage with `dblVal`, so its address serves for the double.
            const void* value = c.vt == VT_BSTR      ? static_cast<const void*>(t.bstrVal)
                                : c.vt == VT_VARIANT ? static_cast<const void*>(&t)
                                                     : static_cast<const void*>(&t.llVal);
            ASSERT_EQ(SafeArrayPutElement(arr.parray, at, value), S_OK);
        }
        EXPECT_EQ(a->SetValuesByArray(arr), c.set);
        if (c.set == S_OK) {
            EXPECT_EQ(At(a, 3), 13.0);
            EXPECT_EQ(a->SetValue(1, CComVariant(7.5)), S_OK);
            // Position 1 must change while position 2 keeps 12.0; a write using the wrong element
            // size could spill into the neighbour.
            EXPECT_EQ(At(a, 1), 7.5);
            EXPECT_EQ(At(a, 2), 12.0);
        } else {
            EXPECT_EQ(At(a, 3), 3.0); // the values set before stay
            CComVariant back;
            EXPECT_EQ(a->GetValuesByArray(&back), S_OK);
            EXPECT_EQ(SafeArrayGetDim(back.parray), 1u);
        }
    }
}

namespace {
// A results object that counts its references (only IUnknown matters here).
struct Counted : IZQResultsObject {
    // Starts at 1 for the test's own reference. Release only counts and never deletes, because the
    // objects live on the stack.
    ULONG refs = 1;
    HRESULT QueryInterface(REFIID, void** p) override {
        *p = nullptr;
        // Every interface request fails, so the event object has to hold the pointer it is given
        // without querying it.
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++refs; }
    ULONG Release() override { return --refs; }
    HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
        return E_NOTIMPL;
    }
    HRESULT Save(BSTR) override { return E_NOTIMPL; }
    HRESULT Load(BSTR) override { return E_NOTIMPL; }
    HRESULT GetFirstDataObject(IZQDataObject**) override { return E_NOTIMPL; }
    HRESULT GetNextDataObject(IZQDataObject**) override { return E_NOTIMPL; }
    HRESULT get_FileType(zqSupportedFileType*) override { return E_NOTIMPL; }
    HRESULT put_FileType(zqSupportedFileType) override { return E_NOTIMPL; }
    HRESULT put_Description(BSTR) override { return E_NOTIMPL; }
    HRESULT get_Description(BSTR*) override { return E_NOTIMPL; }
    HRESULT DumpToFile(BSTR) override { return E_NOTIMPL; }
    HRESULT DoOperation(zqOperation, VARIANT, VARIANT) override { return E_NOTIMPL; }
    HRESULT get_DataObjectCount(LONG*) override { return E_NOTIMPL; }
    HRESULT InterpretAsImage(LONG, LONG, VARIANT*) override { return E_NOTIMPL; }
    HRESULT GetDataObjectByIndex(LONG, IZQDataObject**) override { return E_NOTIMPL; }
    HRESULT GetProperty(zqResultsProperty, VARIANT*) override { return E_NOTIMPL; }
    HRESULT get_CurrentCycle(LONG*) override { return E_NOTIMPL; }
    HRESULT MakeCopy(IZQResultsObject**) override { return E_NOTIMPL; }
};
} // namespace

TEST(EventInfo, HoldsAndHandsOut) {
    // Declared outside the block so that they outlive the event object, which releases `b` when it
    // is destroyed.
    Counted a, b;
    {
        CComPtr<IZQEventInfo> e;
        ASSERT_EQ((qor::com::CreateComInstance<CZQEventInfo, IZQEventInfo>(&e)), S_OK);
        // The address 1 is only a marker and is never dereferenced; it proves that the call writes
        // null when nothing is held.
        IZQResultsObject* r = reinterpret_cast<IZQResultsObject*>(1);
        EXPECT_EQ(e->GetResult(&r), S_OK);
        EXPECT_EQ(r, nullptr);
        IZQDeviceReqd* src = reinterpret_cast<IZQDeviceReqd*>(1);
        EXPECT_EQ(e->get_Source(&src), S_OK);
        EXPECT_EQ(src, nullptr);
        EXPECT_EQ(e->GetResult(nullptr), E_POINTER);

        e->AttachResults(&a);
        EXPECT_EQ(a.refs, 2u);
        // Replacing the held object gives back its reference: `a` drops from 2 to 1 while `b`
        // rises from 1 to 2.
        e->AttachResults(&b);
        EXPECT_EQ(a.refs, 1u);
        EXPECT_EQ(b.refs, 2u);
        EXPECT_EQ(e->GetResult(&r), S_OK);
        EXPECT_EQ(r, &b);
        EXPECT_EQ(b.refs, 3u);
        // GetResult added a reference for the caller, which has to be given back: 3 becomes 2, and
        // clearing the held result then leaves 1.
        r->Release();
        e->AttachResults(nullptr); // a null pointer clears what is held
        EXPECT_EQ(b.refs, 1u);
        // Attached again so that the event object still holds a reference when the block ends.
        e->AttachResults(&b);

        CComBSTR text("Reading Data...");
        e->put_Description(text);
        CComBSTR got;
        e->get_Description(&got);
        EXPECT_EQ(got.utf8(), "Reading Data...");
        EXPECT_NE(got.m_str, text.m_str);
        e->put_Description(nullptr);
        // Frees the earlier text before the variable is used as an output again.
        got.Empty();
        e->get_Description(&got);
        EXPECT_EQ(got.Length(), 0u);

        e->put_Val(CComVariant("value"));
        CComVariant v1, v2;
        e->get_Val(&v1);
        e->get_Val(&v2);
        EXPECT_NE(v1.bstrVal, v2.bstrVal);
        // Clearing one copy must disturb neither the other copy nor the value held by the event
        // object.
        v1.Clear();
        EXPECT_EQ(qor::com::BstrToUtf8(v2.bstrVal), "value");
        CComVariant v3;
        e->get_Val(&v3);
        EXPECT_EQ(qor::com::BstrToUtf8(v3.bstrVal), "value");
    }
    EXPECT_EQ(b.refs, 1u); // released when the event object goes
}
