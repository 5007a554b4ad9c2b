// Values by object and id, and the typed data access: what a script reads and writes of a data
// object whose values differ point by point.

#include <cmath>

#include "control_fixture.h"

namespace qor::automation::test {
namespace {

// GoogleTest builds a new fixture object for each test, so Host() runs again before each body and
// the tests can run in any order.
class ValuesTest : public ControlTest {
protected:
    ValuesTest() { Host(); }
};

TEST_F(ValuesTest, DataOfASpectrumAndOfAnImage) {
    // The checks below rely on the pattern MakeData writes: point i holds 100 + 0.5 i, so the last
    // of these 1024 points is 611.5.
    const std::int32_t spectrum = MakeData({1024});
    Var v;
    // For a spectrum the call returns -1 although the array is filled, so -1 alone does not mean
    // failure here. The image below returns 0. The name is matched without regard to case.
    EXPECT_EQ(-1, CallLong("GetValue", {Long(spectrum), Str("data"), Ref(&v)}));
    std::vector<VARIANT> e = Elements(v.v);
    ASSERT_EQ(1024u, e.size());
    for (std::size_t i = 0; i < e.size(); ++i) {
        ASSERT_EQ(VT_R8, e[i].vt) << i;
        ASSERT_EQ(100 + 0.5 * static_cast<double>(i), e[i].dblVal) << i;
    }
    const std::int32_t image = MakeData({20, 64});
    Var w;
    EXPECT_EQ(0, CallLong("GetValue", {Long(image), Str("Data"), Ref(&w)}));
    e = Elements(w.v);
    ASSERT_EQ(20u * 64u, e.size());
    for (std::size_t i = 0; i < e.size(); ++i) {
        // An image hands out VT_R4 elements where the spectrum gave VT_R8, so a reader must look
        // at the type before it picks the union member.
        ASSERT_EQ(VT_R4, e[i].vt) << i;
        ASSERT_EQ(100 + 0.5f * static_cast<float>(i), e[i].fltVal) << i; // row order
    }
    // No data object: "invalid ID".
    Var none;
    EXPECT_EQ(-1, CallLong("GetValue", {Long(0), Str("Data"), Ref(&none)}));
    EXPECT_EQ("invalid ID", LastError());
}

TEST_F(ValuesTest, PutValueDataNeedsExactlyTheCount) {
    const std::int32_t id = MakeData({8});
    const std::vector<float> before = Values(id);
    // Builds an array of n variants counting down from 7. The falling order differs from the
    // rising values MakeData wrote, so both a write that did not happen and a reversed one show
    // up.
    auto array = [](std::size_t n) {
        Var* a = new Var;
        std::vector<VARIANT> items;
        SAFEARRAY* sa = SafeArrayCreateVector(VT_VARIANT, 0, static_cast<ULONG>(n));
        VARIANT* d = nullptr;
        SafeArrayAccessData(sa, reinterpret_cast<void**>(&d));
        for (std::size_t i = 0; i < n; ++i)
            d[i] = Dbl(7 - static_cast<double>(i));
        // Releases the lock taken by SafeArrayAccessData; an array that is still locked cannot be
        // destroyed.
        SafeArrayUnaccessData(sa);
        a->v.vt = VT_ARRAY | VT_VARIANT;
        a->v.parray = sa;
        return std::unique_ptr<Var>(a);
    };
    // Seven values for eight points: the call answers -2 and not even the first seven points are
    // written.
    auto shortArray = array(7);
    EXPECT_EQ(-2, CallLong("PutValue", {Long(id), Str("Data"), Ref(&shortArray->v)}));
    EXPECT_EQ(before, Values(id));
    auto full = array(8);
    EXPECT_EQ(0, CallLong("PutValue", {Long(id), Str("Data"), Ref(&full->v)}));
    EXPECT_EQ((std::vector<float>{7, 6, 5, 4, 3, 2, 1, 0}), Values(id));
    // PutValueEx takes the values as an array, its size checked.
    auto again = array(8);
    VARIANT copy;
    VariantInit(&copy);
    // VariantCopy duplicates the array, so the call receives storage of its own and the source can
    // be copied again below.
    VariantCopy(&copy, &again->v);
    EXPECT_EQ(-2, CallLong("PutValueEx", {Long(id), Str("Data"), copy, Long(9)}));
    // VariantCopy clears its destination first. Resetting the type to empty beforehand keeps it
    // from destroying the array that was handed to the previous call.
    VariantInit(&copy);
    VariantCopy(&copy, &again->v);
    EXPECT_EQ(-2, CallLong("PutValueEx", {Long(id), Str("Data"), copy, Long(-1)}));
    EXPECT_EQ(-2, CallLong("PutValueEx", {Long(id), Str("Data"), Long(5), Long(0)})); // not an array
    EXPECT_EQ((std::vector<float>{7, 6, 5, 4, 3, 2, 1, 0}), Values(id));
    // No data object: "invalid ID", E_FAIL.
    auto other = array(8);
    // An unknown id answers E_FAIL here, where a wrong count answers -2 and GetValue with a bad id
    // answers -1.
    EXPECT_EQ(static_cast<std::int32_t>(E_FAIL),
              CallLong("PutValue", {Long(9999), Str("Data"), Ref(&other->v)}));
    EXPECT_EQ("invalid ID", LastError());
}

TEST_F(ValuesTest, ScriptDataNeverBecomesTheKernel) {
    Var v;
    // A plain integer offered under the kernel's name must be refused. Were it taken as a pointer,
    // the CreateDataObject call below would go through address 0x1234.
    v->vt = VT_I4, v->lVal = 0x1234;
    EXPECT_EQ(-1, CallLong("PutValue", {Long(0), Str("pMainRoot"), Ref(&v)}));
    // The control still works on its kernel.
    EXPECT_GT(CallLong("CreateDataObject", {Str("Spectrum"), Long(4), Long(0), Long(0)}), 0);
}

TEST_F(ValuesTest, SlitOffsetsOnlyAtTheirNineIndexes) {
    IQorObject* q9 = Find("Controller.Q9");
    // Points at the controller's own nine values, which start as 1 to 9, so each PutValue below
    // can be checked through it without fetching it again.
    auto* offsets = Param<std::int32_t>(q9, "SlitHoleOffset", PARAM_INT32);
    ASSERT_NE(nullptr, offsets);
    Var system;
    // Id 0 is no data object and "Data" refuses it, but this name does not depend on one and still
    // answers 0.
    EXPECT_EQ(0, CallLong("GetValue", {Long(0), Str("SystemName"), Ref(&system.v)}));
    EXPECT_EQ("Quillon", ToText(system.v));
    struct Case {
        std::int32_t index;
        double value;
        std::int32_t result;
        // The offsets expected after the case. The cases build on each other, so their order
        // matters: a put adds to the stored offset. Index 3 goes from 4 to 4 + 12 = 16, and index
        // 8 from 9 to 9 - 2 = 7, where rounding down would give 6.
        std::vector<std::int32_t> after;
    } cases[] = {
        {3, 12.7, 0, {1, 2, 3, 16, 5, 6, 7, 8, 9}}, // truncated: +12
        {8, -2.9, 0, {1, 2, 3, 16, 5, 6, 7, 8, 7}}, // -2
        {9, 100, -1, {1, 2, 3, 16, 5, 6, 7, 8, 7}}, // no tenth offset: nothing written
        {-1, 100, -1, {1, 2, 3, 16, 5, 6, 7, 8, 7}},
    };
    for (const Case& c : cases) {
        Var v;
        v->vt = VT_R4, v->fltVal = static_cast<float>(c.value);
        // For this name the first argument is the index of the offset, not the id of a data
        // object.
        EXPECT_EQ(c.result, CallLong("PutValue", {Long(c.index), Str("SlitHoleOffset"), Ref(&v.v)}))
            << c.index;
        EXPECT_EQ(c.after, std::vector<std::int32_t>(offsets, offsets + 9)) << c.index;
        if (c.result == 0) {
            // An accepted put also rewrites the caller's variable through the reference: it went
            // in as VT_R4 and comes back as VT_R8.
            EXPECT_EQ(VT_R8, v->vt) << c.index;
        }
    }
    Var none;
    // The reset sets all nine offsets to 0; it does not bring back the starting values 1 to 9.
    EXPECT_EQ(0, CallLong("PutValue", {Long(0), Str("ResetSlitHoleOffset"), Ref(&none.v)}));
    EXPECT_EQ(std::vector<std::int32_t>(9, 0), std::vector<std::int32_t>(offsets, offsets + 9));
}

TEST_F(ValuesTest, AxesAndInfoTables) {
    const std::int32_t id = MakeData({16});
    // The axis set as -1 comes first in the answers below, with index 0. No values are passed, so
    // the limits stay those of MakeData: 400 to 400 + 0.25 * 15 = 403.75, and 100 to 100 + 0.5 *
    // 15 = 107.5 for the intensity.
    Data(id)->SetAxis(-1, nullptr, 0, "Wavelength", nullptr, "nm", 0, ELEM_FLOAT);
    Data(id)->SetAxis(1, nullptr, 0, "Intensity", nullptr, "Cnt", 0, ELEM_FLOAT);
    struct Case {
        const char* name;
        std::vector<std::string> texts;
        std::vector<double> numbers;
    } cases[] = {
        {"AxisLabels", {"Wavelength", "Intensity"}, {}},
        {"AxisUnits", {"nm", "Cnt"}, {}},
        {"AxisIndex", {}, {0, 1}},
        {"AxisSize", {}, {16, 0}},
        {"AxisLimits", {}, {400, 403.75, 100, 107.5}},
    };
    for (const Case& c : cases) {
        Var v;
        EXPECT_EQ(0, CallLong("GetValue", {Long(id), Str(c.name), Ref(&v)})) << c.name;
        const std::vector<VARIANT> e = Elements(v.v);
        ASSERT_EQ(std::max(c.texts.size(), c.numbers.size()), e.size()) << c.name;
        for (std::size_t i = 0; i < c.texts.size(); ++i)
            EXPECT_EQ(c.texts[i], ToText(e[i])) << c.name << i;
        for (std::size_t i = 0; i < c.numbers.size(); ++i) {
            // Numbers may arrive as VT_I4 or as doubles, so the type decides which union member is
            // read.
            double d = e[i].vt == VT_I4 ? e[i].lVal : e[i].dblVal;
            EXPECT_NEAR(c.numbers[i], d, 1e-4) << c.name << i;
        }
    }
    // An info table the data object has not: a 3 x 0 answer, and the table exists afterwards.
    Var acq;
    EXPECT_EQ(0, CallLong("GetValue", {Long(id), Str("AcqInfo"), Ref(&acq)}));
    ASSERT_TRUE(acq->vt & VT_ARRAY);
    EXPECT_EQ(2u, SafeArrayGetDim(acq->parray));
    LONG hi = 0;
    SafeArrayGetUBound(acq->parray, 2, &hi);
    // With a lower bound of 0, an upper bound of -1 means no columns. Since hi starts at 0, a
    // failed bound query cannot pass for an empty table.
    EXPECT_EQ(-1, hi);
}

TEST_F(ValuesTest, GetValueSimplePartWindows) {
    const std::int32_t id = MakeData({1024});
    struct Case {
        // A window past the end is cut: 1000 + 100 leaves 1024 - 1000 = 24 points. Size -1 reads
        // to the end, 1024 - 10 = 1014. A start equal to the length gives an empty array; one
        // beyond it, or a negative one, fails.
        std::int32_t start, size;
        std::size_t count; // -1: the call fails
        bool fails;
    } cases[] = {{1000, 100, 24, false}, {1024, 10, 0, false}, {10, -1, 1014, false},
                 {0, 0, 0, false},       {1025, 1, 0, true},   {-5, 3, 0, true}};
    for (const Case& c : cases) {
        Var r;
        LastError();
        ASSERT_EQ(S_OK, Call("GetValueSimplePart",
                             {Long(id), Str("Data"), Dbl(0), Long(5), Long(c.start), Long(c.size)}, &r));
        // A bad window still returns S_OK from the call itself; the empty result and the error
        // text are what tell the script.
        if (c.fails) {
            EXPECT_EQ(VT_EMPTY, r->vt) << c.start;
            EXPECT_EQ("GetValueSimple\nCheck your parameters", LastError()) << c.start;
            continue;
        }
        ASSERT_EQ(VT_ARRAY | VT_R8, r->vt) << c.start;
        // Neither start value can match an expected bound, so a bound query that fails is noticed.
        LONG lo = 1, hi = -2;
        SafeArrayGetLBound(r->parray, 1, &lo), SafeArrayGetUBound(r->parray, 1, &hi);
        EXPECT_EQ(0, lo);
        // The cast comes before the subtraction: for a count of 0 the result must be -1, while an
        // unsigned 0 - 1 would wrap around.
        ASSERT_EQ(static_cast<LONG>(c.count) - 1, hi) << c.start;
        double* d = nullptr;
        SafeArrayAccessData(r->parray, reinterpret_cast<void**>(&d));
        for (std::size_t i = 0; i < c.count; ++i)
            ASSERT_EQ(100 + 0.5 * static_cast<double>(c.start + static_cast<std::int32_t>(i)), d[i])
                << c.start;
        SafeArrayUnaccessData(r->parray);
        EXPECT_EQ("", LastError());
    }
}

TEST_F(ValuesTest, ElementTypesOfTheAnswer) {
    const std::int32_t id = MakeData({16});
    // The requested numbers are the VARTYPE codes themselves, such as 5 for VT_R8 and 17 for
    // VT_UI1; 0 asks for no type and gets VT_R4.
    struct Case {
        std::int32_t vtype;
        VARTYPE answer;
    } cases[] = {{0, VT_R4}, {3, VT_I4}, {5, VT_R8}, {17, VT_UI1}, {4, VT_R4}};
    for (const Case& c : cases) {
        Var r;
        ASSERT_EQ(S_OK, Call("GetValueSimple", {Long(id), Str("Data"), Dbl(0), Long(c.vtype)}, &r));
        ASSERT_EQ(VT_ARRAY | c.answer, r->vt) << c.vtype;
        LONG hi = 0;
        SafeArrayGetUBound(r->parray, 1, &hi);
        EXPECT_EQ(15, hi);
        Var last;
        LONG index = 15;
        last->vt = c.answer;
        // SafeArrayGetElement copies only the raw element, so the type is set by hand first. The
        // union members share one address, and the eight bytes of dblVal have room for each of the
        // types tested.
        SafeArrayGetElement(r->parray, &index, &last->dblVal);
        double value = c.answer == VT_R4   ? last->fltVal
                       : c.answer == VT_R8 ? last->dblVal
                       : c.answer == VT_I4 ? last->lVal
                                           : last->bVal;
        // The last point is 100 + 0.5 * 15 = 107.5. The tolerance of 0.51 accepts both 107 and 108
        // from the integer types.
        EXPECT_NEAR(107.5, value, 0.51) << c.vtype;
    }
}

TEST_F(ValuesTest, SeveralBlocksInBlockOrderAndPairs) {
    const std::int32_t map = MakeData({20, 1024});
    Var r;
    // Type 5 asks for VT_R8, but with several blocks the elements arrive as VT_R4, as the loop
    // checks.
    ASSERT_EQ(S_OK, Call("GetValueSimple", {Long(map), Str("Data"), Dbl(0), Long(5)}, &r));
    const std::vector<VARIANT> e = Elements(r.v);
    ASSERT_EQ(20480u, e.size());
    // Samples the 20480 values; 97 shares no factor with the block length of 1024, so the samples
    // fall at shifting places within the blocks.
    for (std::size_t i = 0; i < e.size(); i += 97) {
        ASSERT_EQ(VT_R4, e[i].vt);
        ASSERT_EQ(100 + 0.5f * static_cast<float>(i), e[i].fltVal) << i;
    }
    // "XYData" with a window: (0, k) the axis value, (1, k) the intensity; first index fastest.
    const std::int32_t spectrum = MakeData({64}, 10);
    Var xy;
    ASSERT_EQ(S_OK, Call("GetValueSimplePart",
                         {Long(spectrum), Str("XYData"), Dbl(0), Long(5), Long(10), Long(5)}, &xy));
    ASSERT_EQ(VT_ARRAY | VT_VARIANT, xy->vt);
    ASSERT_EQ(2u, SafeArrayGetDim(xy->parray));
    for (LONG k = 0; k < 5; ++k) {
        LONG ix[2] = {0, k}, iy[2] = {1, k};
        Var x, y;
        SafeArrayGetElement(xy->parray, ix, &x.v);
        SafeArrayGetElement(xy->parray, iy, &y.v);
        EXPECT_EQ(VT_R8, x->vt);
        EXPECT_NEAR(400 + 0.25 * (10 + k), x->dblVal, 1e-4);
        EXPECT_EQ(10 + 0.5 * (10 + k), y->dblVal);
    }
}

// GetValueEx of a data object of several blocks: "Data" holds every block in block order (as
// VT_R4 when asked so), "XYData" the pairs of axis value and intensity, point after point.
TEST_F(ValuesTest, GetValueExReadsEveryBlock) {
    const std::int32_t map = MakeData({3, 8});
    // Returns an empty vector when the answer is not an array of VT_R4 or cannot be accessed. It
    // copies n elements without comparing n with the array's size, so n must not exceed it.
    auto floats = [](const Var& answer, std::size_t n) {
        std::vector<float> out;
        float* p = nullptr;
        if (answer.v.vt != (VT_ARRAY | VT_R4) ||
            FAILED(SafeArrayAccessData(answer.v.parray, reinterpret_cast<void**>(&p))))
            return out;
        out.assign(p, p + n);
        SafeArrayUnaccessData(answer.v.parray);
        return out;
    };
    Var value, data;
    ASSERT_EQ(S_OK, Call("GetValueEx", {Long(map), Str("Data"), Ref(&value.v), Long(VT_R4)}, &data.v));
    LONG hi = -1;
    ASSERT_EQ(VT_ARRAY | VT_R4, data->vt);
    SafeArrayGetUBound(data->parray, 1, &hi);
    ASSERT_EQ(23, hi);
    const std::vector<float> d = floats(data, 24);
    for (std::size_t i = 0; i < d.size(); ++i)
        EXPECT_EQ(100 + 0.5f * static_cast<float>(i), d[i]) << i;
    Var xyValue, xy;
    ASSERT_EQ(S_OK, Call("GetValueEx", {Long(map), Str("XYData"), Ref(&xyValue.v), Long(VT_R4)}, &xy.v));
    const std::vector<float> pairs = floats(xy, 48);
    ASSERT_EQ(48u, pairs.size());
    // Intensities sit at the odd places and run on across the blocks: point 9, the second of the
    // second block, is pairs[19] = 104.5.
    for (std::size_t i = 0; i < 24; ++i)
        EXPECT_EQ(100 + 0.5f * static_cast<float>(i), pairs[2 * i + 1]) << i;
    for (std::size_t i = 0; i < 8; ++i) // the spectral axis: 400 + 0.25 i
        EXPECT_EQ(400 + 0.25f * static_cast<float>(i), pairs[2 * i]) << i;
}

// Type names ignore case, and an unknown type or a size that is zero, negative or too large gives
// -1. The error text is checked for the refused sizes but not for the unknown type.
TEST_F(ValuesTest, CreateDataObjectSizesAreCheckedFirst) {
    struct Case {
        const char* type;
        std::int32_t size, size2;
        bool made;
    } cases[] = {{"Spectrum", 1024, 0, true}, {"image", 10, 20, true},   {"FloatImage", 3, 4, true},
                 {"Matrix", 5, 5, false},     {"Spectrum", 0, 0, false}, {"Image", 100000, 100000, false},
                 {"Image", 10, -1, false},    {"Spectrum", -5, 0, false}};
    for (const Case& c : cases) {
        LastError();
        const std::int32_t id =
            CallLong("CreateDataObject", {Str(c.type), Long(c.size), Long(c.size2), Long(0)});
        if (!c.made) {
            EXPECT_EQ(-1, id) << c.type << c.size;
            if (std::string(c.type) != "Matrix") {
                EXPECT_EQ("CreateDataObject", LastError()) << c.type << c.size;
            }
            continue;
        }
        ASSERT_GT(id, 0) << c.type;
        const std::vector<float> v = Values(id);
        // A second size of 0 means one dimension and counts as 1: 1024 points for the spectrum, 10
        // * 20 = 200 for the image.
        EXPECT_EQ(static_cast<std::size_t>(c.size) * static_cast<std::size_t>(c.size2 ? c.size2 : 1),
                  v.size());
        for (float f : v)
            ASSERT_EQ(0.0f, f);
    }
}

} // namespace
} // namespace qor::automation::test
