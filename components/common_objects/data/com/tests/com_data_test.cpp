// The data and results COM classes: interfaces, arrays, operands and lent pointers.
#include <gtest/gtest.h>

#include <qor/com/com.h>
#include <zq/zqcommonobjects_ids.h>
#include <zq/zqsystemlib.h>

#include "../../tests/address_limit.h"
#include "qor/data/data_object.h"
#include "zq/data_objects_classes.h"

namespace {
// Exercises the data and results COM classes inside the test program: both classes are registered
// with the module, and objects come from the module's own class factories rather than by ProgID. A
// typical test builds an object, fills its core by flat element index, calls the interface methods
// and compares the HRESULT, the returned variant and the core's elements. Much of it settles who
// owns what is returned: some calls lend a pointer or array that the object keeps, others hand
// over a reference or a copy. Late-bound calls by name are checked beside the direct ones because
// their ownership differs.
void Init(qor::com::ComModule& m) {
    m.SetName("ZQDataObjectsTest");
    ZQRegisterDataInterfaceClass(m);
    ZQRegisterResultsInterfaceClass(m);
}
} // namespace
QOR_COM_MODULE_NO_EXPORTS(Init)

namespace {
// The EXPECT macros are used because ASSERT cannot return from a function with a result. The
// factory reference is dropped on return, so the caller holds the object through p alone.
template <class I> CComPtr<I> create(REFCLSID clsid) {
    CComPtr<IClassFactory> cf;
    EXPECT_EQ(qor::com::ThisModule().GetClassObject(clsid, IID_IClassFactory, reinterpret_cast<void**>(&cf)),
              S_OK);
    CComPtr<I> p;
    EXPECT_EQ(cf->CreateInstance(nullptr, I::uuid, reinterpret_cast<void**>(&p)), S_OK);
    return p;
}

// Values are stored by flat index with the first dimension running fastest: dims {4, 2} and values
// 1 to 8 put 1 to 4 in the first row and 5 to 8 in the second. With no values the elements stay as
// Initialize left them.
CComPtr<IZQDataProvider> dataObject(zqDataObjectDataFormat f, std::vector<LONG> dims,
                                    std::vector<double> values = {}) {
    auto d = create<IZQDataProvider>(CLSID_ZQDataInterface);
    EXPECT_EQ(
        d->Initialize(f, LONG(dims.size()), dims.data(), CComVariant::Missing(), CComVariant::Missing()),
        S_OK);
    for (std::size_t i = 0; i < values.size(); ++i)
        ZQDataObjectCore(d)->storeAt(i, values[i]);
    return d;
}

// Builds a zero-based array of vt from doubles. Types other than VT_UI2 and VT_I4 are read from
// dblVal, so beyond those two only VT_R8 fits.
CComVariant array(VARTYPE vt, std::vector<double> v) {
    CComVariant r;
    SAFEARRAY* psa = SafeArrayCreateVector(vt, 0, ULONG(v.size()));
    for (LONG i = 0; i < LONG(v.size()); ++i) {
        CComVariant e(v[std::size_t(i)]);
        // SafeArrayPutElement copies raw bytes of the array's element type, so the double must
        // first become vt and the pointer must then name the matching union member.
        VariantChangeType(&e, &e, 0, vt);
        SafeArrayPutElement(psa, &i,
                            vt == VT_UI2  ? static_cast<const void*>(&e.uiVal)
                            : vt == VT_I4 ? static_cast<const void*>(&e.lVal)
                                          : static_cast<const void*>(&e.dblVal));
    }
    // Setting the type and pointer by hand gives r the array without a copy; from here the variant
    // destroys it.
    r.vt = VARTYPE(VT_ARRAY | vt);
    r.parray = psa;
    return r;
}

// Reads through the core as doubles whatever the format, so one vector type serves every
// comparison.
std::vector<double> values(IZQDataObject* d) {
    auto* core = ZQDataObjectCore(d);
    std::vector<double> v(core->elementCount());
    for (std::size_t i = 0; i < v.size(); ++i)
        v[i] = core->valueAt(i);
    return v;
}

// Release returns the count left after it, so the pair reports the present count and changes
// nothing: with one holder AddRef makes 2 and Release returns 1.
ULONG refs(IUnknown* p) {
    p->AddRef();
    return p->Release();
}
} // namespace

TEST(ComDataObject, InterfacesShareOnePointer) {
    auto d = create<IZQDataProvider>(CLSID_ZQDataInterface);
    CComPtr<IZQDataObject> obj;
    ASSERT_EQ(d->QueryInterface(IZQDataObject::uuid, reinterpret_cast<void**>(&obj)), S_OK);
    // The provider interface derives from the object interface, so a single pointer can answer for
    // both.
    EXPECT_EQ(static_cast<void*>(obj.p), static_cast<void*>(d.p));
    CComPtr<ISupportErrorInfo> sei;
    ASSERT_EQ(d->QueryInterface(ISupportErrorInfo::uuid, reinterpret_cast<void**>(&sei)), S_OK);
    EXPECT_EQ(sei->InterfaceSupportsErrorInfo(IZQDataObject::uuid), S_OK);
    EXPECT_EQ(sei->InterfaceSupportsErrorInfo(IZQDataProvider::uuid), S_FALSE);
    // Starts at a value the call cannot leave by accident; the 0 below must have been written by
    // the object, which was never initialized.
    LONG n = -1;
    EXPECT_EQ(d->get_NumberOfDimensions(&n), S_OK);
    EXPECT_EQ(n, 0);
    CComBSTR text;
    d->get_Description(&text.m_str);
    EXPECT_EQ(qor::com::BstrToUtf8(text.m_str), "No Description Available");
    zqDataLayout layout;
    EXPECT_EQ(d->get_DataLayout(&layout), E_NOTIMPL);
    EXPECT_EQ(d->GetDimension(1, nullptr), E_POINTER);
    EXPECT_EQ(d->GetDataAsArray(nullptr, CComVariant::Missing(), CComVariant::Missing()), E_INVALIDARG);
}

TEST(ComDataObject, RawDataArraysAndTheLentCache) {
    auto d = dataObject(zqDFInt16, {3});
    EXPECT_EQ(d->SetRawData(array(VT_UI2, {1, 2, 40000})), S_OK);
    // The count of 3 matches, so the element type alone causes the refusal, and the next check
    // shows that the stored data survived it. The value 40000 is above 32767, which proves that
    // the elements are held unsigned.
    EXPECT_EQ(d->SetRawData(array(VT_R8, {1, 2, 3})), E_INVALIDARG); // not raw bytes of another type
    EXPECT_EQ(values(d), (std::vector<double>{1, 2, 40000}));
    // Plain VARIANTs, because the arrays they receive still belong to the data object; a
    // CComVariant would destroy them at the end of the test.
    VARIANT a, b;
    VariantInit(&a);
    VariantInit(&b);
    // False as the second argument asks for the object's own cached array; leaving the argument
    // out, as further down, yields a copy.
    ASSERT_EQ(d->GetDataAsArray(&a, CComVariant(false), CComVariant::Missing()), S_OK);
    ASSERT_EQ(d->GetDataAsArray(&b, CComVariant(false), CComVariant::Missing()), S_OK);
    EXPECT_EQ(a.vt, VT_ARRAY | VT_UI2);
    EXPECT_EQ(a.parray, b.parray); // the same cached array while the data stay
    // Element coordinates count from 1 while the safe array counts from 0, so coordinate 2 here is
    // index 1 in the read below.
    LONG c[] = {2};
    ASSERT_EQ(d->SetElement(1, c, CComVariant(LONG(7))), S_OK);
    ASSERT_EQ(d->GetDataAsArray(&b, CComVariant(false), CComVariant::Missing()), S_OK);
    LONG i = 1;
    USHORT v = 0;
    SafeArrayGetElement(b.parray, &i, &v);
    EXPECT_EQ(v, 7);
    CComVariant copy;
    ASSERT_EQ(d->GetDataAsArray(&copy, CComVariant::Missing(), CComVariant::Missing()), S_OK);
    EXPECT_NE(copy.parray, b.parray); // a copy the caller owns
    CComVariant raw;
    ASSERT_EQ(d->GetRawData(&raw), S_OK);
    EXPECT_EQ(raw.vt, VT_ARRAY | VT_UI2);
    CComVariant element;
    LONG third[] = {3};
    ASSERT_EQ(d->GetElement(1, third, &element), S_OK);
    // An unsigned 16-bit element comes back widened to VT_I4, which keeps 40000 positive; as a
    // signed 16-bit number it would read -25536.
    EXPECT_EQ(element.vt, VT_I4);
    EXPECT_EQ(element.lVal, 40000);
}

// The count of coordinates is the caller's: a count that is not the object's number of
// dimensions is refused before any coordinate is read (a huge one must neither be allocated for
// nor read past the caller's two coordinates).
TEST(ComDataObject, ElementCoordinateCountIsChecked) {
    auto d = dataObject(zqDFInt32, {3, 2}, {1, 2, 3, 4, 5, 6});
    LONG coords[] = {2, 2};
    struct Case {
        LONG count;
        HRESULT hr;
    };
    // Only the count of 2 fits the two dimensions. The last case claims 268435456 coordinates, 1
    // GiB of LONGs, though the array behind the pointer holds two.
    const Case cases[] = {{2, S_OK},         {1, E_INVALIDARG},  {3, E_INVALIDARG},
                          {0, E_INVALIDARG}, {-1, E_INVALIDARG}, {LONG(1) << 28, E_INVALIDARG}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        // The huge count is tried only where the address limit can be used; the small counts run
        // everywhere.
        if (c.count > 8 && !qor::data::testing::kAddressLimitUsable) continue;
        qor::data::testing::AddressSpaceLimit limit;
        // S_FALSE matches no expected result, so a call cut short by an exception also fails the
        // comparisons below.
        HRESULT get = S_FALSE, set = S_FALSE;
        CComVariant element;
        bool threw = false;
        try {
            get = d->GetElement(c.count, coords, &element);
            set = d->SetElement(c.count, coords, CComVariant(LONG(50)));
        } catch (...) {
            threw = true;
        }
        EXPECT_FALSE(threw);
        EXPECT_EQ(get, c.hr);
        EXPECT_EQ(set, c.hr);
        if (c.hr == S_OK) {
            // Coordinates {2, 2} in a 3 by 2 object give flat index (2 - 1) + (2 - 1) * 3 = 4,
            // which holds 5. SetElement then puts 50 in the same place, and the final check shows
            // that no refused count changed anything.
            EXPECT_EQ(element.lVal, 5);
        }
    }
    EXPECT_EQ(values(d), (std::vector<double>{1, 2, 3, 4, 50, 6}));
}

TEST(ComDataObject, DataPointerWritesInPlace) {
    auto d = dataObject(zqDFInt32, {2});
    CComVariant p;
    ASSERT_EQ(d->GetDataPtr(&p), S_OK);
    ASSERT_EQ(p.vt, VT_BYREF | VT_I4);
    // The pointer leads into the object's own storage and is indexed from 0, so this write shows
    // up in the core without any call to store it.
    p.plVal[1] = 42;
    // Makes the variant forget the borrowed pointer before it is destroyed.
    p.vt = VT_EMPTY;
    EXPECT_EQ(values(d), (std::vector<double>{0, 42}));
    auto u = dataObject(zqDFUInt, {2});
    CComVariant q;
    // Not every format can be lent this way: zqDFUInt is refused with E_FAIL.
    EXPECT_EQ(u->GetDataPtr(&q), E_FAIL);
}

TEST(ComDataObject, OperandsAreObjectsOrConstants) {
    auto d = dataObject(zqDFUInt16, {3}, {10, 20, 30});
    auto dark = dataObject(zqDFUInt16, {3}, {1, 2, 40});
    CComVariant op;
    op.vt = VT_DISPATCH;
    op.pdispVal = static_cast<IDispatch*>(dark.p);
    // The variant releases its dispatch pointer when it is destroyed, and assigning pdispVal by
    // hand took no reference, so one is added here.
    dark.p->AddRef();
    ASSERT_EQ(d->DoOperation(zqSubtract, op, CComVariant::Missing()), S_OK);
    // 10 - 1 = 9 and 20 - 2 = 18, but 30 - 40 stops at 0 instead of wrapping round to 65526.
    EXPECT_EQ(values(d), (std::vector<double>{9, 18, 0}));
    ASSERT_EQ(d->DoOperation(zqMultiply, CComVariant(LONG(2)), CComVariant::Missing()), S_OK);
    EXPECT_EQ(values(d), (std::vector<double>{18, 36, 0}));
    // Division by a constant zero is refused and leaves the elements alone: the sum below is still
    // 18 + 36 + 0 = 54.
    EXPECT_EQ(d->DoOperation(zqDivide, CComVariant(LONG(0)), CComVariant::Missing()), E_FAIL);
    CComVariant stat;
    ASSERT_EQ(d->PerformAnalysis(zqAnalysisSum, &stat), S_OK);
    EXPECT_EQ(stat.dblVal, 54);
    // Late bound, by name.
    CComVariant result;
    // The arguments stand in the order of the direct call, with the operation passed as a LONG.
    ASSERT_EQ(qor::com::InvokeByName(d, "DoOperation", DISPATCH_METHOD,
                                     {CComVariant(LONG(zqAdd)), CComVariant(LONG(1)), CComVariant::Missing()},
                                     &result),
              S_OK);
    EXPECT_EQ(values(d), (std::vector<double>{19, 37, 1}));
}

TEST(ComDataObject, LateBoundDimensionsOfImagesComeAsAnArray) {
    auto d = dataObject(zqDFFloat, {4, 3});
    CComVariant r;
    ASSERT_EQ(qor::com::InvokeByName(d, "Dimensions", DISPATCH_PROPERTYGET, {}, &r), S_OK);
    // Two dimensions arrive as an array of LONGs, where index 1 holds the second size, 3. A single
    // dimension arrives as a plain number, so a late-bound caller must look at the variant type
    // first.
    ASSERT_EQ(r.vt, VT_ARRAY | VT_I4);
    LONG i = 1, v = 0;
    SafeArrayGetElement(r.parray, &i, &v);
    EXPECT_EQ(v, 3);
    auto s = dataObject(zqDFFloat, {5});
    CComVariant one;
    ASSERT_EQ(qor::com::InvokeByName(s, "Dimensions", DISPATCH_PROPERTYGET, {}, &one), S_OK);
    EXPECT_EQ(one.lVal, 5);
}

TEST(ComDataObject, CopiesAndRegionsAreNewObjects) {
    auto d = dataObject(zqDFInt32, {4, 2}, {1, 2, 3, 4, 5, 6, 7, 8});
    CComBSTR desc(u"area");
    d->put_Description(desc.m_str);
    CComPtr<IZQDataObject> copy, region;
    ASSERT_EQ(d->MakeCopy(&copy), S_OK);
    EXPECT_EQ(values(copy), values(d));
    ASSERT_EQ(d->GetSubRegionAsDataObject(2, 2, 1, 2, 1, 2, &region), S_OK);
    // The rows are 1 2 3 4 and 5 6 7 8. The region takes columns 2 and 3 and adds the two rows
    // together, giving two elements, 8 and 10.
    EXPECT_EQ(values(region), (std::vector<double>{2 + 6, 3 + 7}));
    LONG off = 0;
    region->GetOffset(1, &off);
    // The region remembers where it was cut from: its first column was column 2 of the source.
    EXPECT_EQ(off, 2);
    CComBSTR rd;
    region->get_Description(&rd.m_str);
    EXPECT_EQ(qor::com::BstrToUtf8(rd.m_str), "area");
}

TEST(ComDataObject, FileFailuresCarryErrorInformation) {
    auto d = dataObject(zqDFInt32, {2}, {1, 2});
    CComBSTR name(u"/nonexistent-folder/x.spc");
    EXPECT_EQ(d->Load(name.m_str), E_FAIL);
    CComPtr<IErrorInfo> info;
    // GetErrorInfo hands over the thread's error object and clears it, so it has to be read after
    // each failure, before another call can replace it.
    ASSERT_EQ(GetErrorInfo(0, &info), S_OK);
    CComBSTR text;
    info->GetDescription(&text.m_str);
    // laid out by the error-information builder: the message, then the failing function
    EXPECT_EQ(qor::com::BstrToUtf8(text.m_str),
              "\nErrorMessage: Can't open data file.,\nSystem: ,\nComponent: ,"
              "\nController: ,\nFunctions: \n\tCZQDataIO::GetData,\nSuggestion: ,");
    EXPECT_EQ(values(d), (std::vector<double>{1, 2}));
    // a refused save names the data object's own function; results pass the failure on
    auto empty = create<IZQDataProvider>(CLSID_ZQDataInterface);
    CComBSTR file(u"/nonexistent-folder/y.txt");
    EXPECT_EQ(empty->Save(file.m_str), E_FAIL);
    // The smart pointer must be empty before its address is passed again, or the earlier reference
    // would be lost; text is emptied below for the same reason.
    info.Release();
    ASSERT_EQ(GetErrorInfo(0, &info), S_OK);
    text.Empty();
    info->GetDescription(&text.m_str);
    EXPECT_NE(qor::com::BstrToUtf8(text.m_str).find("ErrorMessage: The data object holds no data.,"),
              std::string::npos);
    EXPECT_NE(qor::com::BstrToUtf8(text.m_str).find("Functions: \n\tCZQDataObject::Save,"),
              std::string::npos);
    auto r = create<IZQResultsProvider>(CLSID_ZQResultsInterface);
    // This object does hold data, so the save gets as far as the file writer, and the error names
    // the writer's function instead of the data object's.
    ASSERT_EQ(r->AppendDataObject(d, CComVariant("S")), S_OK);
    EXPECT_EQ(r->Save(file.m_str), E_FAIL);
    info.Release();
    ASSERT_EQ(GetErrorInfo(0, &info), S_OK);
    text.Empty();
    info->GetDescription(&text.m_str);
    EXPECT_NE(qor::com::BstrToUtf8(text.m_str).find("ErrorMessage: Can't open data file.,"),
              std::string::npos);
    EXPECT_NE(qor::com::BstrToUtf8(text.m_str).find("Functions: \n\tCZQDataIO::WriteToFile,"),
              std::string::npos);
}

TEST(ComResults, CurrentCycleReadsAndWritesByName) {
    auto r = create<IZQResultsProvider>(CLSID_ZQResultsInterface);
    ASSERT_EQ(
        qor::com::InvokeByName(r, "CurrentCycle", DISPATCH_PROPERTYPUT, {CComVariant(LONG(3))}, nullptr),
        S_OK);
    CComVariant got;
    ASSERT_EQ(qor::com::InvokeByName(r, "CurrentCycle", DISPATCH_PROPERTYGET, {}, &got), S_OK);
    ASSERT_EQ(got.vt, VT_I4);
    EXPECT_EQ(got.lVal, 3);
    // Emptied so that the 3 checked below can only come from the second read.
    got.Clear();
    // a script's read asks for a method or a property at once
    ASSERT_EQ(qor::com::InvokeByName(r, "CurrentCycle", DISPATCH_PROPERTYGET | DISPATCH_METHOD, {}, &got),
              S_OK);
    EXPECT_EQ(got.lVal, 3);
}

TEST(ComResults, IdsCyclesAndLentPointers) {
    auto r = create<IZQResultsProvider>(CLSID_ZQResultsInterface);
    auto a = dataObject(zqDFInt32, {2}, {1, 2});
    auto b = dataObject(zqDFInt32, {2}, {3, 4});
    ASSERT_EQ(r->AppendDataObject(a, CComVariant("S")), S_OK);
    ASSERT_EQ(r->AppendDataObject(b, CComVariant("S")), S_OK); // same id and cycle: replaces A
    LONG n = 0;
    r->get_DataObjectCount(&n);
    EXPECT_EQ(n, 1);
    ULONG before = refs(b);
    // A raw pointer on purpose: the direct call adds no reference, and a smart pointer would
    // release one it never received.
    IZQDataObject* lent = nullptr;
    ASSERT_EQ(r->GetDataObjectByIndex(1, &lent), S_OK);
    EXPECT_EQ(static_cast<IUnknown*>(lent), static_cast<IUnknown*>(static_cast<IZQDataObject*>(b.p)));
    EXPECT_EQ(refs(b), before); // lent through the vtable
    CComVariant got;
    ASSERT_EQ(
        qor::com::InvokeByName(r, "GetDataObjectByIndex", DISPATCH_METHOD, {CComVariant(LONG(1))}, &got),
        S_OK);
    EXPECT_EQ(refs(b), before + 1); // late-bound callers own what they receive
    got.Clear();
    EXPECT_EQ(refs(b), before);
    CComPtr<IZQDataObject> first;
    // Unlike the call by index, this one adds a reference, so the result belongs in a smart
    // pointer.
    ASSERT_EQ(r->GetFirstDataObject(&first), S_OK);
    EXPECT_EQ(refs(b), before + 1);
    IZQDataObject* byId = nullptr;
    CComBSTR bdesc(u"S");
    b->put_Description(bdesc.m_str);
    ASSERT_EQ(r->GetDataObjectById(CComVariant("S"), &byId, CComVariant::Missing()), S_OK);
    EXPECT_EQ(static_cast<IUnknown*>(byId), static_cast<IUnknown*>(static_cast<IZQDataObject*>(b.p)));
    // No object was stored for cycle 2. The call still succeeds and sets the pointer to null, so
    // callers must test the pointer as well as the HRESULT.
    ASSERT_EQ(r->GetDataObjectById(CComVariant("S"), &byId, CComVariant(LONG(2))), S_OK);
    EXPECT_EQ(byId, nullptr);
}

TEST(ComResults, ArithmeticAndImage) {
    auto r = create<IZQResultsProvider>(CLSID_ZQResultsInterface);
    LONG dims[] = {4, 2};
    ASSERT_EQ(r->MakeFakeResult(zqDFUInt16, 2, 2, dims), S_OK);
    LONG n = 0;
    r->get_DataObjectCount(&n);
    ASSERT_EQ(n, 2);
    IZQDataObject* first = nullptr;
    r->GetDataObjectByIndex(1, &first);
    ASSERT_TRUE(first);
    CComPtr<IZQDataProvider> area;
    first->QueryInterface(IZQDataProvider::uuid, reinterpret_cast<void**>(&area));
    area->SetOffset(1, 3);
    area->SetOffset(2, 2);
    // Multiplying by 0 and adding 5 makes every element 5, whatever the generated data were.
    ASSERT_EQ(r->DoOperation(zqMultiply, CComVariant(LONG(0)), CComVariant::Missing()), S_OK);
    ASSERT_EQ(r->DoOperation(zqAdd, CComVariant(LONG(5)), CComVariant::Missing()), S_OK);
    CComVariant image;
    ASSERT_EQ(r->InterpretAsImage(6, 3, &image), S_OK);
    ASSERT_EQ(image.vt, VT_ARRAY | VT_UI2);
    // Offsets count from 1, so the 4 by 2 area at (3, 2) covers zero-based columns 2 to 5 and rows
    // 1 to 2 of the 6 by 3 image. Index {2, 1} is its first corner; {5, 0} below lies outside both
    // areas and stays 0.
    LONG idx[] = {2, 1};
    USHORT v = 0;
    SafeArrayGetElement(image.parray, idx, &v);
    EXPECT_EQ(v, 5);
    LONG corner[] = {5, 0}; // the second area sits at offsets 0: clipped into row 0, columns 0..2
    SafeArrayGetElement(image.parray, corner, &v);
    EXPECT_EQ(v, 0);
    CComPtr<IZQResultsObject> copy;
    ASSERT_EQ(r->MakeCopy(&copy), S_OK);
    copy->get_DataObjectCount(&n);
    EXPECT_EQ(n, 2);
    EXPECT_EQ(r->DoOperation(zqBoxcarAverage, CComVariant(LONG(1)), CComVariant::Missing()), E_FAIL);
    EXPECT_EQ(r->Load(nullptr), E_NOTIMPL);
}

TEST(ComDataObject, LateBoundCallersGetTheirOwnArray) {
    auto d = dataObject(zqDFInt32, {3}, {1, 2, 3});
    VARIANT lent;
    VariantInit(&lent);
    ASSERT_EQ(d->GetDataAsArray(&lent, CComVariant(false), CComVariant::Missing()), S_OK);
    CComVariant out;
    VARIANT ref;
    VariantInit(&ref);
    // A by-reference variant is how a late-bound caller passes an output argument. The array lands
    // in out, which owns it, while ref merely points there.
    ref.vt = VT_BYREF | VT_VARIANT;
    ref.pvarVal = &out;
    CComVariant r;
    ASSERT_EQ(qor::com::InvokeByName(d, "GetDataAsArray", DISPATCH_METHOD,
                                     {ref, CComVariant(false), CComVariant::Missing()}, &r),
              S_OK);
    ASSERT_EQ(out.vt, VT_ARRAY | VT_I4);
    EXPECT_NE(out.parray, lent.parray);
    out.Clear(); // the script frees its array; the lent one stays valid
    LONG i = 2, v = 0;
    ASSERT_EQ(SafeArrayGetElement(lent.parray, &i, &v), S_OK);
    EXPECT_EQ(v, 3);
}

TEST(ComDataObject, PropertiesKeepAnyValue) {
    auto d = dataObject(zqDFFloat, {3});
    CComVariant wavelengths = array(VT_R8, {532.0, 633.0});
    ASSERT_EQ(d->SetPropertyValue(zqDIPSourceName, wavelengths), S_OK);
    CComPtr<IZQDataObject> copy;
    ASSERT_EQ(d->MakeCopy(&copy), S_OK);
    CComVariant back;
    // Reading from the copy checks two things at once: the property kept an array of doubles with
    // its type, and MakeCopy carried it along.
    ASSERT_EQ(copy->GetPropertyValue(zqDIPSourceName, &back), S_OK);
    ASSERT_EQ(back.vt, VT_ARRAY | VT_R8);
    LONG i = 1;
    double v = 0;
    SafeArrayGetElement(back.parray, &i, &v);
    EXPECT_EQ(v, 633.0);
}
