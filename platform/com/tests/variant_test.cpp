// BSTR, VARIANT conversions and SAFEARRAY.
#include <qor/com/com.h>
#include <qor/com/safearray_check.h>

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <functional>
#include <vector>

using qor::com::BstrToUtf8;

TEST(Bstr, LengthPrefixAndNullIsEmpty) {
    BSTR b = SysAllocString(u"abc");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(SysStringLen(b), 3u);
    EXPECT_EQ(SysStringByteLen(b), 6u);
    uint32_t prefix;
    // The 32-bit count directly before the first character is in bytes, not characters: 3 units of
    // 2 bytes give 6, and the terminator is not counted.
    std::memcpy(&prefix, reinterpret_cast<char*>(b) - 4, 4);
    EXPECT_EQ(prefix, 6u);
    EXPECT_EQ(b[3], u'\0');
    SysFreeString(b);
    // A null BSTR stands for the empty string: its length is 0, it converts to "", and freeing it
    // does nothing.
    EXPECT_EQ(SysStringLen(nullptr), 0u);
    EXPECT_EQ(BstrToUtf8(nullptr), "");
    SysFreeString(nullptr);
    // Without a source text the string still gets the requested length, and its first unit reads
    // as zero.
    BSTR z = SysAllocStringLen(nullptr, 2);
    EXPECT_EQ(SysStringLen(z), 2u);
    EXPECT_EQ(z[0], 0);
    SysFreeString(z);
    // Embedded zeros are kept.
    BSTR e = SysAllocStringLen(u"a\0b", 3);
    // The length comes from the prefix; counting up to the first zero would give 1.
    EXPECT_EQ(SysStringLen(e), 3u);
    SysFreeString(e);
}

TEST(Bstr, Utf8RoundTrip) {
    // The samples cover UTF-8 sequences of one, two, three and four bytes as well as the empty
    // text.
    const std::string texts[] = {"",        "plain", "caf\xC3\xA9", "\xE2\x82\xAC 5", "\xF0\x9F\x98\x80",
                                 "\xC2\xA4"};
    for (const auto& t : texts) {
        CComBSTR b(t);
        EXPECT_EQ(b.utf8(), t);
    }
    EXPECT_EQ(qor::com::Utf8ToUtf16("\xF0\x9F\x98\x80").size(), 2u); // surrogate pair
    // The literals are split because a hex escape takes in every hex digit that follows, and "b"
    // is one.
    EXPECT_EQ(qor::com::Utf8ToUtf16("a\xFF"
                                    "b"),
              std::u16string(u"a\xFFFD"
                             "b")); // invalid byte
    EXPECT_TRUE(qor::com::EqualsNoCase(std::u16string_view(u"ZQCommon"), std::u16string_view(u"zqcommon")));
}

namespace {
CComVariant Str(const char* s) {
    return CComVariant(s);
}

// One row of the conversion table. When `hr` is an error, `expect` is not looked at, since there
// is no result to compare.
struct ConvCase {
    CComVariant in;
    VARTYPE to;
    HRESULT hr;
    std::string expect; // the result as text (VT_BSTR conversion of the result), when hr is S_OK
};

// Doubles are formatted directly, without going through VariantChangeType. A value that has no
// text form gives "?", so it can still be used in a trace label.
std::string asText(const VARIANT& v) {
    CComVariant t;
    if (v.vt == VT_R8) return qor::com::FormatDouble(v.dblVal);
    if (FAILED(VariantChangeType(&t, &v, 0, VT_BSTR))) return "?";
    return BstrToUtf8(t.bstrVal);
}
} // namespace

TEST(Variant, ChangeTypeTable) {
    // Some rows need arithmetic: "&H1F" is 1 * 16 + 15 = 31; a true VT_BOOL is -1, all bits set,
    // so as VT_UI1 it is 255; and 1/3 is written with 15 significant digits.
    const ConvCase cases[] = {
        // double -> integer rounds half to even
        {CComVariant(2.5), VT_I4, S_OK, "2"},
        {CComVariant(3.5), VT_I4, S_OK, "4"},
        {CComVariant(2.7), VT_I4, S_OK, "3"},
        {CComVariant(-40.5), VT_I4, S_OK, "-40"},
        {CComVariant(-41.5), VT_I4, S_OK, "-42"},
        {CComVariant(0.1), VT_I4, S_OK, "0"},
        {CComVariant(2.5), VT_INT, S_OK, "2"},
        {CComVariant(1e10), VT_I4, DISP_E_OVERFLOW, ""},
        {CComVariant(300), VT_UI1, DISP_E_OVERFLOW, ""},
        {CComVariant(-1), VT_UI2, DISP_E_OVERFLOW, ""},
        {CComVariant(65535), VT_UI2, S_OK, "65535"},
        {CComVariant(std::nan("")), VT_I4, DISP_E_OVERFLOW, ""},
        // numbers -> text, '.' and the shortest form
        {CComVariant(-150.0), VT_BSTR, S_OK, "-150"},
        {CComVariant(12.5), VT_BSTR, S_OK, "12.5"},
        {CComVariant(1200.0), VT_BSTR, S_OK, "1200"},
        {CComVariant(1200.5), VT_BSTR, S_OK, "1200.5"},
        {CComVariant(0.1), VT_BSTR, S_OK, "0.1"},
        {CComVariant(1.0 / 3.0), VT_BSTR, S_OK, "0.333333333333333"},
        {CComVariant(1e20), VT_BSTR, S_OK, "1E+20"},
        {CComVariant(0.00001), VT_BSTR, S_OK, "1E-05"},
        {CComVariant(2.5f), VT_BSTR, S_OK, "2.5"},
        {CComVariant(12345), VT_BSTR, S_OK, "12345"},
        {CComVariant(true), VT_BSTR, S_OK, "-1"},
        {CComVariant(), VT_BSTR, S_OK, ""},
        // text -> numbers
        {Str("7"), VT_I4, S_OK, "7"},
        {Str(" 9600 "), VT_I4, S_OK, "9600"},
        {Str("2.5"), VT_I4, S_OK, "2"},
        {Str("-3.25"), VT_R8, S_OK, "-3.25"},
        {Str("1e3"), VT_R8, S_OK, "1000"},
        {Str("&H1F"), VT_I4, S_OK, "31"},
        {Str("2,5"), VT_R8, DISP_E_TYPEMISMATCH, ""},
        {Str("abc"), VT_I4, DISP_E_TYPEMISMATCH, ""},
        {Str(""), VT_I4, DISP_E_TYPEMISMATCH, ""},
        {Str("1e400"), VT_R8, DISP_E_OVERFLOW, ""},
        {Str("99999999999"), VT_I4, DISP_E_OVERFLOW, ""},
        // booleans
        {CComVariant(int16_t(5)), VT_BOOL, S_OK, "-1"},
        {CComVariant(0), VT_BOOL, S_OK, "0"},
        {Str("True"), VT_BOOL, S_OK, "-1"},
        {Str("false"), VT_BOOL, S_OK, "0"},
        {CComVariant(true), VT_I4, S_OK, "-1"},
        {CComVariant(true), VT_UI1, S_OK, "255"},
        // empty, null, error
        {CComVariant(), VT_I4, S_OK, "0"},
        {CComVariant(), VT_R8, S_OK, "0"},
        {CComVariant::Missing(), VT_I4, DISP_E_TYPEMISMATCH, ""},
    };
    for (const auto& c : cases) {
        // All rows share the same checks, so the label with both types and the input is what
        // identifies the failing one.
        SCOPED_TRACE(qor::com::VarTypeName(c.in.vt) + " -> " + qor::com::VarTypeName(c.to) + " " +
                     asText(c.in));
        // A fresh result for each row, so nothing left by the row before can satisfy a check.
        CComVariant out;
        HRESULT hr = VariantChangeType(&out, &c.in, 0, c.to);
        EXPECT_EQ(hr, c.hr);
        if (hr == S_OK) {
            EXPECT_EQ(out.vt, c.to);
            EXPECT_EQ(asText(out), c.expect);
        }
    }
    // Null is not the same as empty: the table converts an empty value to 0, while a null one is
    // refused.
    VARIANT n;
    VariantInit(&n);
    n.vt = VT_NULL;
    CComVariant out;
    EXPECT_EQ(VariantChangeType(&out, &n, 0, VT_I4), DISP_E_TYPEMISMATCH);
}

TEST(Variant, FailedConversionLeavesValue) {
    CComVariant v("not a number");
    // Source and destination are the same variant, so the old text may be let go only once the
    // conversion has succeeded.
    EXPECT_EQ(VariantChangeType(&v, &v, 0, VT_I4), DISP_E_TYPEMISMATCH);
    ASSERT_EQ(v.vt, VT_BSTR);
    EXPECT_EQ(BstrToUtf8(v.bstrVal), "not a number");
    CComVariant dest(42);
    // 1e12 is far above 2147483647, the largest VT_I4, so the conversion overflows and the 42 in
    // `dest` has to survive.
    CComVariant src(1e12);
    EXPECT_EQ(VariantChangeType(&dest, &src, 0, VT_I4), DISP_E_OVERFLOW);
    EXPECT_EQ(dest.vt, VT_I4);
    EXPECT_EQ(dest.lVal, 42);
    // In place success.
    CComVariant w("12.5");
    EXPECT_EQ(VariantChangeType(&w, &w, 0, VT_R8), S_OK);
    EXPECT_EQ(w.dblVal, 12.5);
}

// Under a comma locale the C library prints 2.5 as "2,5" and stops reading "2.5" at the point, so
// a conversion that relied on it would fail both checks.
TEST(Variant, DecimalPointWhateverTheLocale) {
    const char* old = std::setlocale(LC_NUMERIC, nullptr);
    // The text is copied because a later setlocale call may overwrite the string that `old` points
    // to.
    std::string saved = old ? old : "C";
    bool have = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") || std::setlocale(LC_NUMERIC, "fr_FR.UTF-8");
    CComVariant d(2.5), t;
    EXPECT_EQ(VariantChangeType(&t, &d, 0, VT_BSTR), S_OK);
    EXPECT_EQ(BstrToUtf8(t.bstrVal), "2.5");
    CComVariant s("2.5"), r;
    EXPECT_EQ(VariantChangeType(&r, &s, 0, VT_R8), S_OK);
    EXPECT_EQ(r.dblVal, 2.5);
    // The locale belongs to the whole process, so it is restored before the test can end as
    // skipped; later tests would otherwise run with a comma.
    std::setlocale(LC_NUMERIC, saved.c_str());
    if (!have) GTEST_SKIP() << "no comma locale installed; checked in the C locale only";
}

TEST(Variant, CopyIsDeepAndByrefResolves) {
    CComVariant a("text");
    CComVariant b(a);
    // Each variant frees its own string, so a shared pointer would be freed twice.
    EXPECT_NE(a.bstrVal, b.bstrVal);
    EXPECT_EQ(BstrToUtf8(b.bstrVal), "text");
    LONG x = 17;
    VARIANT r;
    VariantInit(&r);
    // The variant only points at `x` and owns nothing, so it needs no clearing. The copy below
    // holds the plain value without the VT_BYREF flag.
    r.vt = VT_BYREF | VT_I4;
    r.plVal = &x;
    CComVariant c;
    EXPECT_EQ(VariantCopyInd(&c, &r), S_OK);
    EXPECT_EQ(c.vt, VT_I4);
    EXPECT_EQ(c.lVal, 17);
    CComVariant d;
    // A type change follows the reference as well, without a separate VariantCopyInd.
    EXPECT_EQ(VariantChangeType(&d, &r, 0, VT_R8), S_OK);
    EXPECT_EQ(d.dblVal, 17.0);
}

TEST(SafeArray, BoundsAndLayout) {
    // 1-D with lower bound 1 (fit parameters).
    SAFEARRAY* v = SafeArrayCreateVector(VT_R4, 1, 5);
    ASSERT_NE(v, nullptr);
    LONG lb = 0, ub = 0;
    EXPECT_EQ(SafeArrayGetLBound(v, 1, &lb), S_OK);
    EXPECT_EQ(SafeArrayGetUBound(v, 1, &ub), S_OK);
    EXPECT_EQ(lb, 1);
    EXPECT_EQ(ub, 5);
    float f = 2.5f;
    // 0 and 6 lie just outside the bounds, 1 and 5 just inside.
    LONG i0 = 0, i1 = 1, i5 = 5, i6 = 6;
    EXPECT_EQ(SafeArrayPutElement(v, &i0, &f), DISP_E_BADINDEX);
    EXPECT_EQ(SafeArrayPutElement(v, &i6, &f), DISP_E_BADINDEX);
    EXPECT_EQ(SafeArrayPutElement(v, &i5, &f), S_OK);
    float* data = nullptr;
    EXPECT_EQ(SafeArrayAccessData(v, reinterpret_cast<void**>(&data)), S_OK);
    // Index 5 with lower bound 1 is at offset 5 - 1 = 4 in the data.
    EXPECT_EQ(data[4], 2.5f);
    // While the data is accessed the array is locked, so it cannot be destroyed and stays usable.
    // The same call succeeds at the end, after the unlock.
    EXPECT_EQ(SafeArrayDestroy(v), DISP_E_ARRAYISLOCKED);
    EXPECT_EQ(SafeArrayUnaccessData(v), S_OK);
    float g = 0;
    EXPECT_EQ(SafeArrayGetElement(v, &i1, &g), S_OK);
    // Element 1 was never written, so this shows that new data starts out as zero.
    EXPECT_EQ(g, 0.0f);
    EXPECT_EQ(SafeArrayGetDim(v), 1u);
    EXPECT_EQ(SafeArrayGetElemsize(v), 4u);
    // Dimensions are counted from 1, and this array has just one.
    EXPECT_EQ(SafeArrayGetLBound(v, 2, &lb), DISP_E_BADINDEX);
    EXPECT_EQ(SafeArrayDestroy(v), S_OK);

    // 2-D: dimension 1 varies fastest; bounds of each dimension kept apart.
    SAFEARRAYBOUND b[2] = {{3, -1}, {2, 10}};
    SAFEARRAY* m = SafeArrayCreate(VT_I4, 2, b);
    ASSERT_NE(m, nullptr);
    for (LONG y = 10; y <= 11; ++y)
        for (LONG x = -1; x <= 1; ++x) {
            LONG idx[2] = {x, y};
            // The value encodes its position, row times ten plus column: x = 0, y = 11 gives 1 *
            // 10 + 1 = 11.
            LONG val = (y - 10) * 10 + (x + 1);
            EXPECT_EQ(SafeArrayPutElement(m, idx, &val), S_OK);
        }
    LONG* p = nullptr;
    SafeArrayAccessData(m, reinterpret_cast<void**>(&p));
    // The offset is (x + 1) + (y - 10) * 3, so x = 0, y = 11 is at offset 4, where the 11 stands.
    EXPECT_EQ((std::vector<LONG>(p, p + 6)), (std::vector<LONG>{0, 1, 2, 10, 11, 12}));
    SafeArrayUnaccessData(m);
    EXPECT_EQ(SafeArrayGetLBound(m, 1, &lb), S_OK);
    EXPECT_EQ(lb, -1);
    EXPECT_EQ(SafeArrayGetUBound(m, 2, &ub), S_OK);
    EXPECT_EQ(ub, 11);
    // The first index is one past its upper bound of 1 while the second is valid; a single bad
    // index is enough for a refusal.
    LONG bad[2] = {2, 10};
    LONG val;
    EXPECT_EQ(SafeArrayGetElement(m, bad, &val), DISP_E_BADINDEX);
    SafeArrayDestroy(m);
}

TEST(SafeArray, OwnedElementsCopyDeep) {
    SAFEARRAY* s = SafeArrayCreateVector(VT_BSTR, 0, 2);
    CComBSTR one("one");
    LONG i = 0;
    // The array stores a copy of the string, so `one` still owns and frees its own.
    EXPECT_EQ(SafeArrayPutElement(s, &i, one.m_str), S_OK);
    SAFEARRAY* c = nullptr;
    EXPECT_EQ(SafeArrayCopy(s, &c), S_OK);
    BSTR got = nullptr;
    // Reading an element hands out another copy, which the caller frees.
    EXPECT_EQ(SafeArrayGetElement(c, &i, &got), S_OK);
    EXPECT_EQ(BstrToUtf8(got), "one");
    SysFreeString(got);
    SafeArrayDestroy(s);
    SafeArrayDestroy(c);

    // Arrays of VARIANT inside a VARIANT.
    SAFEARRAY* va = SafeArrayCreateVector(VT_VARIANT, 0, 3);
    CComVariant e("x");
    EXPECT_EQ(SafeArrayPutElement(va, &i, &e), S_OK);
    CComVariant holder;
    holder.vt = VT_ARRAY | VT_VARIANT;
    // The holder takes over the array and destroys it at the end of the test, so `va` is not
    // destroyed separately.
    holder.parray = va;
    CComVariant copy(holder);
    EXPECT_NE(copy.parray, holder.parray);
    VARIANT el;
    EXPECT_EQ(SafeArrayGetElement(copy.parray, &i, &el), S_OK);
    EXPECT_EQ(BstrToUtf8(el.bstrVal), "x");
    // The element that was read is a copy with a string of its own, so it is cleared here.
    VariantClear(&el);

    SAFEARRAYBOUND nb{5, 0};
    // The array grows from 3 to 5 elements, and its upper bound becomes 0 + 5 - 1 = 4.
    EXPECT_EQ(SafeArrayRedim(copy.parray, &nb), S_OK);
    LONG ub;
    SafeArrayGetUBound(copy.parray, 1, &ub);
    EXPECT_EQ(ub, 4);
}

// A copy shares the original's data until one of them changes; whatever changes the original
// afterwards never shows in the copy. A locked array (its data's address handed out) is copied
// at once, because its holder may still write through that address.
TEST(SafeArray, ACopyNeverSeesAChangeOfTheOriginal) {
    // Each row is one way to change the original after it was copied. Whatever it does, the copy
    // has to read 1, 2, 3 afterwards.
    const struct {
        const char* what;
        std::function<void(SAFEARRAY*)> change;
    } changes[] = {
        {"PutElement",
         [](SAFEARRAY* a) {
             LONG i = 1, v = 9;
             EXPECT_EQ(SafeArrayPutElement(a, &i, &v), S_OK);
         }},
        {"AccessData",
         [](SAFEARRAY* a) {
             LONG* p = nullptr;
             ASSERT_EQ(SafeArrayAccessData(a, reinterpret_cast<void**>(&p)), S_OK);
             p[0] = 9;
             SafeArrayUnaccessData(a);
         }},
        {"PtrOfIndex",
         [](SAFEARRAY* a) {
             LONG i = 2;
             void* p = nullptr;
             // The write goes through a bare address that the array cannot watch, so the sharing
             // has to end when the address is handed out.
             ASSERT_EQ(SafeArrayPtrOfIndex(a, &i, &p), S_OK);
             *static_cast<LONG*>(p) = 9;
         }},
        {"Redim shrinking",
         [](SAFEARRAY* a) {
             // Only one element is left in the original, while the copy keeps all three.
             SAFEARRAYBOUND b{1, 0};
             EXPECT_EQ(SafeArrayRedim(a, &b), S_OK);
         }},
        {"Redim growing",
         [](SAFEARRAY* a) {
             SAFEARRAYBOUND b{100, 0};
             EXPECT_EQ(SafeArrayRedim(a, &b), S_OK);
         }},
        {"DestroyData", [](SAFEARRAY* a) { EXPECT_EQ(SafeArrayDestroyData(a), S_OK); }},
        {"CopyData into it",
         [](SAFEARRAY* a) {
             SAFEARRAY* other = SafeArrayCreateVector(VT_I4, 0, 3);
             // The original is the target here: the zeros of `other` replace its 1, 2, 3.
             EXPECT_EQ(SafeArrayCopyData(other, a), S_OK);
             SafeArrayDestroy(other);
         }},
        {"a write through the address of a locked array copied meanwhile",
         [](SAFEARRAY*) {}}, // the copy below is made while the data is accessed
    };
    for (const auto& c : changes) {
        SCOPED_TRACE(c.what);
        SAFEARRAY* original = SafeArrayCreateVector(VT_I4, 0, 3);
        LONG* data = nullptr;
        ASSERT_EQ(SafeArrayAccessData(original, reinterpret_cast<void**>(&data)), S_OK);
        for (LONG i = 0; i < 3; ++i)
            data[i] = i + 1;
        // The first letter of the name selects the locked case. Only the last row starts with a
        // small "a", and a new row whose name does so would take this path too.
        const bool whileLocked = c.what[0] == 'a';
        if (!whileLocked) SafeArrayUnaccessData(original);
        SAFEARRAY* copy = nullptr;
        ASSERT_EQ(SafeArrayCopy(original, &copy), S_OK);
        if (whileLocked) {
            // The copy already exists and the address is still held. If the two shared data, the 9
            // would show up as the copy's first element.
            data[0] = 9;
            SafeArrayUnaccessData(original);
        }
        c.change(original);
        std::vector<LONG> got;
        for (LONG i = 0; i < 3; ++i) {
            LONG v = 0;
            EXPECT_EQ(SafeArrayGetElement(copy, &i, &v), S_OK);
            got.push_back(v);
        }
        EXPECT_EQ(got, (std::vector<LONG>{1, 2, 3}));
        // This also holds after the DestroyData row: the descriptor outlives its data and is still
        // destroyed normally.
        EXPECT_EQ(SafeArrayDestroy(original), S_OK);
        EXPECT_EQ(SafeArrayDestroy(copy), S_OK);
    }
}

// An object may hand in a descriptor that claims more elements than its data block holds, or a
// descriptor that is not one of ours: nothing reads, copies or frees its elements.
TEST(SafeArray, DescriptorClaimingMoreThanItsDataIsRefusedBeforeAnyCopy) {
    SAFEARRAY* good = SafeArrayCreateVector(VT_R8, 0, 4);
    ASSERT_NE(good, nullptr);
    EXPECT_TRUE(qor::com::SafeArrayHoldsItsData(good));
    SAFEARRAY* c = nullptr;
    EXPECT_EQ(SafeArrayCopy(good, &c), S_OK);
    SafeArrayDestroy(c);

    // The true count is kept so that the descriptor can be repaired before its owner frees it.
    const ULONG honest = good->rgsabound[0].cElements;
    good->rgsabound[0].cElements = 100000; // 800 kB claimed over a 32-byte block
    EXPECT_FALSE(qor::com::SafeArrayHoldsItsData(good));
    // A non-null value is planted so that the null check proves that a refused copy resets its
    // result.
    c = reinterpret_cast<SAFEARRAY*>(1);
    EXPECT_EQ(SafeArrayCopy(good, &c), E_INVALIDARG);
    EXPECT_EQ(c, nullptr);
    void* data = nullptr;
    EXPECT_EQ(SafeArrayAccessData(good, &data), E_INVALIDARG);
    // This index is within the claimed 100000 elements, so a bounds check alone would accept it;
    // only the size of the data block rules it out.
    LONG far = 99999;
    EXPECT_EQ(SafeArrayPtrOfIndex(good, &far, &data), E_INVALIDARG);
    CComVariant holder;
    holder.vt = VT_ARRAY | VT_R8;
    // From here on the holder owns the array and frees it at the end, by which time the count is
    // true again.
    holder.parray = good;
    VARIANT copy;
    VariantInit(&copy);
    EXPECT_NE(VariantCopy(&copy, &holder), S_OK);
    good->rgsabound[0].cElements = honest; // the same descriptor, told the truth again
    EXPECT_EQ(VariantCopy(&copy, &holder), S_OK);
    VariantClear(&copy);

    // A descriptor of the object's own making: refused, and never freed.
    static double one[1];
    // The fields agree with each other, one element of 8 bytes over one double, so the refusal
    // cannot rest on a wrong size. The descriptor is on the stack and its data is static, and
    // neither could be freed.
    SAFEARRAY foreign{};
    foreign.cDims = 1;
    foreign.vt = VT_R8;
    foreign.cbElements = 8;
    foreign.pvData = one;
    foreign.rgsabound[0] = {1, 0};
    EXPECT_FALSE(qor::com::SafeArrayHoldsItsData(&foreign));
    EXPECT_EQ(SafeArrayCopy(&foreign, &c), E_INVALIDARG);
    EXPECT_EQ(SafeArrayDestroy(&foreign), E_INVALIDARG);
}
