// The data and results classes as the ZQCommonObjects server serves them: created by ProgID,
// with the server's axis objects and unit converter.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include <qor/com/com.h>
#include <qor/os/registry.h>
#include <zq/zqsystemlib.h>

namespace {
// Tests the data and results classes as a client of the ZQCommonObjects library meets them,
// created by ProgID after the library has been registered. The suite setup has to finish first: it
// picks a fresh data folder, drops cached registry state, then registers the library found under
// QOR_BIN. The tests build one-dimensional objects with a chosen offset and read their axes back
// as doubles. They check which axis objects are shared, which are copied, and how units reach the
// label and text.
class ServerData : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        char tmpl[] = "/tmp/zqdataXXXXXX";
        // mkdtemp writes the final name over the X characters, so the template must be a writable
        // array.
        std::string data = mkdtemp(tmpl);
        setenv("QOR_DATA", data.c_str(), 1);
        qor::os::reg::DropCache();
        const char* bin = std::getenv("QOR_BIN");
        // Checked before use because building a std::string from a null pointer is undefined.
        ASSERT_NE(bin, nullptr);
        qor::com::SetProgramFolder(bin);
        ASSERT_EQ(qor::com::RegisterServerLibrary(std::string(bin) + "/components/ZQCommonObjects.so"), S_OK);
    }
    static CComPtr<IZQDataProvider> spectrum(LONG n, LONG offset) {
        CComPtr<IZQDataProvider> d;
        EXPECT_EQ(d.CoCreateInstance("ZQCommonObjects.ZQDataInterface"), S_OK);
        // A failed creation returns a null pointer, which is why callers test the result before
        // using it.
        if (!d) return d;
        LONG dims[] = {n};
        EXPECT_EQ(d->Initialize(zqDFInt32, 1, dims, CComVariant::Missing(), CComVariant::Missing()), S_OK);
        d->SetOffset(1, offset);
        return d;
    }
    static std::vector<double> axisValues(IZQAxis* axis) {
        CComVariant v;
        EXPECT_EQ(axis->GetValuesByArray(&v), S_OK);
        std::vector<double> r;
        if (!(v.vt & VT_ARRAY)) return r;
        // These starting bounds describe an empty range, so the loop does nothing if the bounds
        // cannot be read.
        LONG lb = 0, ub = -1;
        SafeArrayGetLBound(v.parray, 1, &lb);
        SafeArrayGetUBound(v.parray, 1, &ub);
        for (LONG i = lb; i <= ub; ++i) {
            CComVariant e;
            VARTYPE vt = VARTYPE(v.vt & ~VT_ARRAY);
            e.vt = vt;
            // The members of the variant's union share one address, so &e.lVal also receives wider
            // elements such as doubles. The type set just before tells VariantChangeType what was
            // stored.
            SafeArrayGetElement(v.parray, &i, &e.lVal);
            VariantChangeType(&e, &e, 0, VT_R8);
            r.push_back(e.dblVal);
        }
        return r;
    }
};
} // namespace

TEST_F(ServerData, DefaultAxesAreAxisObjects) {
    auto d = spectrum(10, 100);
    ASSERT_TRUE(d);
    CComPtr<IZQAxis> axis, again;
    ASSERT_EQ(d->GetAxis(1, &axis), S_OK);
    ASSERT_TRUE(axis);
    CComBSTR label;
    axis->get_Label(&label.m_str);
    EXPECT_EQ(qor::com::BstrToUtf8(label.m_str), "Default Axis");
    auto v = axisValues(axis);
    ASSERT_EQ(v.size(), 10u);
    EXPECT_EQ(v.front(), 100);
    // Ten pixels from offset 100 end at 100 + 10 - 1 = 109.
    EXPECT_EQ(v.back(), 109);
    d->GetAxis(1, &again);
    EXPECT_EQ(axis.p, again.p);
    CComPtr<IZQAxis> none;
    // A dimension the object lacks is no error: the call succeeds and leaves the pointer null.
    EXPECT_EQ(d->GetAxis(2, &none), S_OK);
    EXPECT_FALSE(none);
    ASSERT_EQ(d->FlipX(), S_OK);
    // The axis fetched before the flip shows the reversed values, so FlipX changes the existing
    // axis object instead of replacing it.
    EXPECT_EQ(axisValues(axis).front(), 109);
}

TEST_F(ServerData, UnitsThroughTheAxisAndTheConverter) {
    auto d = spectrum(4, 0);
    ASSERT_TRUE(d);
    // Setting the units value also gives the axis its label and its units text, both read back
    // below.
    ASSERT_EQ(d->SetPropertyValue(zqDIPXAxisUnitsVal, CComVariant(LONG(9))), S_OK);
    CComVariant label, text;
    d->GetPropertyValue(zqDIPXAxisLabel, &label);
    EXPECT_EQ(qor::com::BstrToUtf8(label.bstrVal), "Relative cm-1");
    d->GetPropertyValue(zqDIPXAxisUnitsString, &text);
    ASSERT_EQ(text.vt, VT_BSTR);
    CComPtr<IZQConverter> converter;
    ASSERT_EQ(converter.CoCreateInstance("ZQCommonObjects.ZQConverterInterface"), S_OK);
    CComBSTR expected;
    // The expected text comes from the converter itself, so the test checks agreement between the
    // two and not a fixed wording.
    converter->GetStringFromUnits(zqUnits(9), &expected.m_str);
    EXPECT_EQ(qor::com::BstrToUtf8(text.bstrVal), qor::com::BstrToUtf8(expected.m_str));
}

TEST_F(ServerData, CopiesOwnTheirAxisObjects) {
    auto d = spectrum(3, 0);
    ASSERT_TRUE(d);
    CComPtr<IZQAxis> axis;
    d->GetAxis(1, &axis);
    CComPtr<IZQDataObject> copy;
    ASSERT_EQ(d->MakeCopy(&copy), S_OK);
    CComPtr<IZQDataProvider> provider;
    copy->QueryInterface(IZQDataProvider::uuid, reinterpret_cast<void**>(&provider));
    // Flips the copy alone; the source axis must still read 0, 1, 2 while the copy's reads 2, 1,
    // 0.
    ASSERT_EQ(provider->FlipX(), S_OK);
    EXPECT_EQ(axisValues(axis), (std::vector<double>{0, 1, 2}));
    CComPtr<IZQAxis> copied;
    copy->GetAxis(1, &copied);
    EXPECT_EQ(axisValues(copied), (std::vector<double>{2, 1, 0}));
}

TEST_F(ServerData, ResultsHandOutTheirDataObjects) {
    CComPtr<IZQResultsProvider> r;
    ASSERT_EQ(r.CoCreateInstance("ZQCommonObjects.ZQResultsInterface"), S_OK);
    LONG dims[] = {16};
    ASSERT_EQ(r->MakeFakeResult(zqDFFloat, 3, 1, dims), S_OK);
    CComPtr<IZQDataObject> first;
    ASSERT_EQ(r->GetFirstDataObject(&first), S_OK);
    ASSERT_TRUE(first);
    CComBSTR desc;
    LONG n = 0;
    first->GetDimension(1, &n);
    EXPECT_EQ(n, 16);
    // Lent without a reference, hence the raw pointer; first keeps its own.
    IZQDataObject* byIndex = nullptr;
    r->GetDataObjectByIndex(1, &byIndex);
    EXPECT_EQ(byIndex, first.p);
}
