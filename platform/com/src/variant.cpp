// VARIANT life cycle and conversions (OLE Automation rules, locale-independent).
#include <qor/com/dispatch.h>

#include "release_list.h"

#include "qor/os/number_parser.h"
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

// Manages VARIANT values from initialisation to release and converts them between types, on top of
// a small zero-filling allocator. Copies and conversions build the new value in a local VARIANT,
// move it into the destination bitwise, and only then clear the old one, so a failure leaves the
// destination as it was. A conversion first follows references to a borrowed by-value VARIANT,
// sorts that into a Scalar, and hands the Scalar to the writer for the target group: integer,
// real, Boolean or text. Objects are asked for their value property, and the result goes through
// the same path again with a depth count.
void* CoTaskMemAlloc(size_t bytes) {
    return std::calloc(1, bytes ? bytes : 1);
}
// Unlike CoTaskMemAlloc, the bytes gained by growing are not zeroed. A size of 0 keeps a one-byte
// block, because realloc with 0 may free the block and return null, which callers would take for a
// failure. On failure the old block is still valid and still the caller's.
void* CoTaskMemRealloc(void* p, size_t bytes) {
    return std::realloc(p, bytes ? bytes : 1);
}
void CoTaskMemFree(void* p) {
    std::free(p);
}

// Overwrites without releasing, so it is meant for raw storage or for a value whose contents have
// already been moved elsewhere; use VariantClear on a variable that owns something. Zeroing the
// whole structure also leaves every pointer member null.
void VariantInit(VARIANT* v) {
    if (!v) return;
    std::memset(v, 0, sizeof(VARIANT));
    v->vt = VT_EMPTY;
}

// A release runs code of its own (an object's last Release, the elements of an array): the
// variable is emptied first and the value let go afterwards, so that code may read, assign or
// clear the same variable without meeting a value that is half gone.
HRESULT VariantClear(VARIANT* v) {
    if (!v) return E_INVALIDARG;
    // A bitwise move: from the VariantInit below on, `old` is the owner of the string, object or
    // array.
    VARIANT old = *v;
    if (!(old.vt & VT_BYREF) && (old.vt & VT_ARRAY) && old.parray) {
        if (old.parray->cLocks) return DISP_E_ARRAYISLOCKED; // the variable keeps it
        VariantInit(v);
        HRESULT hr = SafeArrayDestroy(old.parray);
        if (FAILED(hr)) {
            // Not ours: nothing was run or freed, the variable keeps it unless it was given
            // another value meanwhile.
            if (v->vt == VT_EMPTY) *v = old;
            return hr;
        }
        return S_OK;
    }
    VariantInit(v);
    // A by-reference VARIANT does not own what it points at, so it is emptied and nothing is
    // freed.
    if (!(old.vt & VT_BYREF)) {
        switch (old.vt) {
        case VT_BSTR:
            SysFreeString(old.bstrVal);
            break;
        case VT_DISPATCH:
        case VT_UNKNOWN:
            // Goes through the thread's release list instead of calling Release directly, so a
            // long chain of objects holding one another does not use up the stack.
            qor::com::detail::ReleaseObject(old.punkVal);
            break;
        default:
            break;
        }
    }
    return S_OK;
}

// `dest` must hold a valid VARIANT, since its old value is cleared; raw storage needs VariantInit
// first. By-reference sources are copied as references, with the pointer shared and nothing
// duplicated; VariantCopyInd is the variant that follows them.
HRESULT VariantCopy(VARIANT* dest, const VARIANT* src) {
    if (!dest || !src) return E_INVALIDARG;
    if (dest == src) return S_OK;
    // The bitwise copy is already complete for numbers and references; the branches below replace
    // or count only the parts that are owned.
    VARIANT tmp = *src;
    if (!(src->vt & VT_BYREF)) {
        if (src->vt & VT_ARRAY) {
            tmp.parray = nullptr;
            if (src->parray) {
                // An unlocked array yields a new descriptor on the same data block, so this is
                // cheap whatever the size; a locked one is copied in full. Returning on failure
                // here leaves `dest` untouched.
                HRESULT hr = SafeArrayCopy(src->parray, &tmp.parray);
                if (FAILED(hr)) return hr;
            }
        } else if (src->vt == VT_BSTR) {
            // byte for byte: a text of an odd number of bytes keeps its last byte
            tmp.bstrVal = src->bstrVal ? SysAllocStringByteLen(reinterpret_cast<const char*>(src->bstrVal),
                                                               SysStringByteLen(src->bstrVal))
                                       : nullptr;
            if (src->bstrVal && !tmp.bstrVal) return E_OUTOFMEMORY;
        } else if (src->vt == VT_DISPATCH || src->vt == VT_UNKNOWN) {
            // The reference is taken before the old value of `dest` is released: if both hold the
            // same object, its count cannot reach zero in between.
            if (tmp.punkVal) tmp.punkVal->AddRef();
        }
    }
    // The new value is in place before the old one goes (VariantClear).
    VARIANT old = *dest;
    *dest = tmp;
    VariantClear(&old);
    return S_OK;
}

namespace {

// The value a by-reference VARIANT points at, as a by-value VARIANT (no copy of owned data).
bool deref(const VARIANT* src, VARIANT* out) {
    // On success `out` borrows its string, object or array from the source. It must not be
    // cleared, and it is valid only while the source keeps its value.
    if (!(src->vt & VT_BYREF)) {
        *out = *src;
        return true;
    }
    VARTYPE base = VARTYPE(src->vt & ~VT_BYREF);
    VariantInit(out);
    if (!src->byref) return false;
    if (base == VT_VARIANT) {
        // A reference to a VARIANT that refers on: followed a few levels, never around a cycle.
        const VARIANT* v = src->pvarVal;
        // Up to eight further hops are followed. A VARIANT that refers to itself is still a
        // reference at level 8 and is refused there, so the loop ends.
        for (int level = 0; v->vt == (VT_BYREF | VT_VARIANT); ++level) {
            if (level == 8 || !v->pvarVal) return false;
            v = v->pvarVal;
        }
        *out = *v;
        // What is left may still be a reference to a plain type, such as VT_BYREF|VT_I4. The
        // second call cannot come back to this branch, because the loop has removed references to
        // VARIANTs.
        return !(out->vt & VT_BYREF) || deref(v, out); // one level: no VARIANT reference left
    }
    out->vt = base;
    // Only the array pointer is fetched, and it may be null; elements that are references
    // themselves are not followed.
    if (base & VT_ARRAY) {
        out->parray = *src->pparray;
        return true;
    }
    // Types are grouped by storage size: the value members overlap in one union, so reading a
    // VT_UI2 or VT_BOOL through the signed 16-bit member carries the same bits.
    switch (base) {
    case VT_I1:
    case VT_UI1:
        out->bVal = *src->pbVal;
        break;
    case VT_I2:
    case VT_UI2:
    case VT_BOOL:
        out->iVal = *src->piVal;
        break;
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
    case VT_ERROR:
        out->lVal = *src->plVal;
        break;
    case VT_R4:
        out->fltVal = *src->pfltVal;
        break;
    case VT_R8:
    case VT_DATE:
        out->dblVal = *src->pdblVal;
        break;
    case VT_I8:
    case VT_UI8:
    case VT_CY:
        out->llVal = *src->pllVal;
        break;
    case VT_BSTR:
        out->bstrVal = *src->pbstrVal;
        break;
    case VT_DISPATCH:
    case VT_UNKNOWN:
        out->punkVal = *src->ppunkVal;
        break;
    // A reference to a type without a case here, VT_EMPTY for instance, fails, and the callers
    // report DISP_E_BADVARTYPE.
    default:
        return false;
    }
    return true;
}

} // namespace

HRESULT VariantCopyInd(VARIANT* dest, const VARIANT* src) {
    if (!dest || !src) return E_INVALIDARG;
    VARIANT v;
    if (!deref(src, &v)) return DISP_E_BADVARTYPE;
    // In-place use turns a reference into the value it refers to. The copy owns its data before
    // `old` is cleared, and clearing `old` frees nothing when it was a reference.
    if (dest == src) {
        VARIANT copy;
        VariantInit(&copy);
        HRESULT hr = VariantCopy(&copy, &v);
        if (FAILED(hr)) return hr;
        VARIANT old = *dest;
        *dest = copy;
        VariantClear(&old);
        return S_OK;
    }
    // `v` only borrows, so it is copied from and never cleared.
    return VariantCopy(dest, &v);
}

namespace qor::com {

// A number in "%G" form with `digits` significant digits, '.' as the decimal mark, "-0" as "0".
static std::string formatG(double d, int digits) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.*G", digits, d); // snprintf of the C library honours LC_NUMERIC...
    for (char* p = buf; *p; ++p)                       // ...so force the '.' whatever the locale says
        if (*p == ',') *p = '.';
    // A negative zero prints as "-0" and would otherwise reach the text of a VARIANT.
    if (std::strcmp(buf, "-0") == 0) return "0";
    return buf;
}

// Fifteen significant digits hide binary rounding noise: 0.1 + 0.2 gives "0.3". The exponent form
// starts when the exponent reaches the precision, so 1e14 is written out in full and 1e15 becomes
// "1E+15".
std::string FormatDouble(double d) {
    if (std::isnan(d)) return "NaN";
    if (std::isinf(d)) return d > 0 ? "INF" : "-INF";
    return formatG(d, 15);
}

// Seven digits are what a float can carry. 0.1f widened to double would show as 0.100000001490116
// with fifteen digits; with seven it is "0.1".
static std::string formatFloat(float f) {
    return formatG(double(f), 7);
}

std::string VarTypeName(VARTYPE vt) {
    // Indexed directly by the base type number, so the order is fixed and the gap at 15 needs its
    // placeholder. Numbers past the end are written as digits: 24 becomes "VT_24".
    static const char* names[] = {"VT_EMPTY", "VT_NULL", "VT_I2",      "VT_I4",      "VT_R4",
                                  "VT_R8",    "VT_CY",   "VT_DATE",    "VT_BSTR",    "VT_DISPATCH",
                                  "VT_ERROR", "VT_BOOL", "VT_VARIANT", "VT_UNKNOWN", "VT_DECIMAL",
                                  "VT_15",    "VT_I1",   "VT_UI1",     "VT_UI2",     "VT_UI4",
                                  "VT_I8",    "VT_UI8",  "VT_INT",     "VT_UINT"};
    std::string s;
    if (vt & VT_ARRAY) s += "VT_ARRAY|";
    if (vt & VT_BYREF) s += "VT_BYREF|";
    VARTYPE b = VARTYPE(vt & VT_TYPEMASK);
    if (b < sizeof(names) / sizeof(names[0]))
        s += names[b];
    else
        s += "VT_" + std::to_string(b);
    return s;
}

} // namespace qor::com

namespace {

using i128 = __int128;

// The source groups that conversions tell apart. Other covers types that cannot be converted, and
// arrays as well, since their type carries a flag that matches no case in classify.
enum class Kind { Empty, Null, Int, Real, Bool, Text, Object, Error, Other };

// A source value reduced to one member per group, so that each target needs a handful of cases
// instead of one per source type. `text` and `obj` are borrowed from the VARIANT and no reference
// is taken.
struct Scalar {
    Kind kind = Kind::Other;
    // 128 bits hold the negative range of VT_I8 and the upper half of VT_UI8 alike, so one signed
    // comparison serves for range checks on all integer types.
    i128 i = 0;   // Int, Bool (-1/0)
    double d = 0; // Real
    std::u16string_view text;
    IUnknown* obj = nullptr;
    bool isDispatch = false;
    SCODE scode = 0;
};

// Expects a VARIANT that deref has already resolved; one with VT_BYREF still set ends up as Other.
Scalar classify(const VARIANT& v) {
    Scalar s;
    switch (v.vt) {
    case VT_EMPTY:
        s.kind = Kind::Empty;
        break;
    case VT_NULL:
        s.kind = Kind::Null;
        break;
    case VT_I1:
        s.kind = Kind::Int, s.i = v.cVal;
        break;
    case VT_UI1:
        s.kind = Kind::Int, s.i = v.bVal;
        break;
    case VT_I2:
        s.kind = Kind::Int, s.i = v.iVal;
        break;
    case VT_UI2:
        s.kind = Kind::Int, s.i = v.uiVal;
        break;
    case VT_I4:
    case VT_INT:
        s.kind = Kind::Int, s.i = v.lVal;
        break;
    case VT_UI4:
    case VT_UINT:
        s.kind = Kind::Int, s.i = v.ulVal;
        break;
    case VT_I8:
        s.kind = Kind::Int, s.i = v.llVal;
        break;
    case VT_UI8:
        s.kind = Kind::Int, s.i = v.ullVal;
        break;
    case VT_R4:
        s.kind = Kind::Real, s.d = v.fltVal;
        break;
    case VT_R8:
    case VT_DATE:
        s.kind = Kind::Real, s.d = v.dblVal;
        break;
    case VT_CY:
        // Currency is an integer count of ten-thousandths: 15000 stands for 1.5.
        s.kind = Kind::Real, s.d = double(v.cyVal.int64) / 10000.0;
        break;
    case VT_BOOL:
        // Any nonzero stored value counts as true and is normalised to -1.
        s.kind = Kind::Bool, s.i = v.boolVal ? -1 : 0;
        break;
    case VT_BSTR:
        s.kind = Kind::Text, s.text = qor::com::BstrView(v.bstrVal);
        break;
    case VT_DISPATCH:
        s.kind = Kind::Object, s.obj = v.punkVal, s.isDispatch = true;
        break;
    case VT_UNKNOWN:
        s.kind = Kind::Object, s.obj = v.punkVal;
        break;
    case VT_ERROR:
        s.kind = Kind::Error, s.scode = v.scode;
        break;
    default:
        s.kind = Kind::Other;
        break;
    }
    return s;
}

// Half to even, as OLE rounds.
double roundHalfEven(double x) {
    double r = std::floor(x);
    // The fraction is measured from the floor, so it lies in [0, 1) for negative numbers too. 2.5
    // has the even floor 2 and stays 2; 3.5 goes from 3 to 4; -2.5 has the odd floor -3 and
    // becomes -2.
    double diff = x - r;
    if (diff > 0.5)
        r += 1.0;
    else if (diff == 0.5 && std::fmod(r, 2.0) != 0.0)
        r += 1.0;
    return r;
}

bool isSpace(char16_t c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// The text without the blanks around it.
std::u16string_view trimBlanks(std::u16string_view t) {
    size_t a = 0, b = t.size();
    while (a < b && isSpace(t[a]))
        ++a;
    while (b > a && isSpace(t[b - 1]))
        --b;
    return t.substr(a, b - a);
}

// Parses a number the way OLE reads one from text, with '.' as the decimal mark: optional
// blanks and sign, digits, fraction, exponent; "&H" hexadecimal and "&O" octal integers.
// isInt tells whether the text was an integer (kept exact in i).
QOR_NUMBER_PARSER_BEGIN
HRESULT parseNumber(std::u16string_view t, double* d, i128* i, bool* isInt) {
    const std::u16string_view w = trimBlanks(t);
    // Blank text is a type mismatch, not zero; only VT_EMPTY converts to 0.
    if (w.empty()) return DISP_E_TYPEMISMATCH;
    std::string s;
    for (char16_t c : w) {
        // Digits of other scripts and non-breaking spaces are refused here, which also makes the
        // narrowing to char lossless for from_chars.
        if (c > 0x7F) return DISP_E_TYPEMISMATCH;
        s.push_back(char(c));
    }
    if (s.size() > 2 && s[0] == '&' && (s[1] == 'H' || s[1] == 'h' || s[1] == 'O' || s[1] == 'o')) {
        int base = (s[1] == 'H' || s[1] == 'h') ? 16 : 8;
        uint64_t u = 0;
        auto r = std::from_chars(s.data() + 2, s.data() + s.size(), u, base);
        if (r.ec == std::errc::result_out_of_range) return DISP_E_OVERFLOW;
        // The whole text has to be consumed: "&H1G" stops at G and is a mismatch.
        if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return DISP_E_TYPEMISMATCH;
        // OLE reads hex as a 16- or 32-bit pattern: &HFFFF is -1 for 16 bits; keep the value.
        *i = u;
        *d = double(u);
        *isInt = true;
        return S_OK;
    }
    bool neg = false;
    size_t p = 0;
    // The sign is taken off by hand because from_chars accepts no '+', and no '-' for an unsigned
    // type.
    if (s[p] == '+' || s[p] == '-') {
        neg = s[p] == '-';
        ++p;
    }
    if (p >= s.size()) return DISP_E_TYPEMISMATCH;
    const char* first = s.data() + p;
    const char* last = s.data() + s.size();
    // Integer first (exact for 64-bit values).
    uint64_t u = 0;
    auto ri = std::from_chars(first, last, u, 10);
    // Text that is no pure integer, such as "12.5" or "1e3", and integers above 64 bits fall
    // through to the floating-point parse. "18446744073709551616" is therefore read as a double,
    // with isInt false.
    if (ri.ec == std::errc() && ri.ptr == last) {
        *i = neg ? -i128(u) : i128(u);
        *d = neg ? -double(u) : double(u);
        *isInt = true;
        return S_OK;
    }
    // from_chars would also accept "inf", "nan" and a second minus sign; requiring a digit or a
    // point first keeps out all three.
    if (*first != '.' && (*first < '0' || *first > '9')) return DISP_E_TYPEMISMATCH;
    double v = 0;
    auto rd = std::from_chars(first, last, v, std::chars_format::general);
    // from_chars reports both directions with the same code, so the sign of the exponent decides:
    // "1e-400" gives 0, "1e400" gives DISP_E_OVERFLOW.
    if (rd.ec == std::errc::result_out_of_range) {
        // Too small (a negative exponent) rounds to zero; too large overflows.
        size_t e = s.find_first_of("eE", p);
        if (e != std::string::npos && e + 1 < s.size() && s[e + 1] == '-')
            v = 0;
        else
            return DISP_E_OVERFLOW;
        rd.ptr = last;
    } else if (rd.ec != std::errc() || rd.ptr != last) {
        return DISP_E_TYPEMISMATCH;
    }
    *d = neg ? -v : v;
    *isInt = false;
    return S_OK;
}
QOR_NUMBER_PARSER_END

HRESULT parseBool(std::u16string_view t, bool* out) {
    const std::u16string_view w = trimBlanks(t);
    if (qor::com::EqualsNoCase(w, u"true") || qor::com::EqualsNoCase(w, u"#TRUE#")) {
        *out = true;
        return S_OK;
    }
    if (qor::com::EqualsNoCase(w, u"false") || qor::com::EqualsNoCase(w, u"#FALSE#")) {
        *out = false;
        return S_OK;
    }
    double d;
    i128 i;
    bool isInt;
    HRESULT hr = parseNumber(w, &d, &i, &isInt);
    if (FAILED(hr)) return hr;
    *out = isInt ? i != 0 : d != 0.0;
    return S_OK;
}

// Inclusive limits of each integer target. For other types it returns false and leaves `lo` and
// `hi` alone.
bool intRange(VARTYPE vt, i128* lo, i128* hi) {
    switch (vt) {
    case VT_I1:
        *lo = INT8_MIN, *hi = INT8_MAX;
        return true;
    case VT_UI1:
        *lo = 0, *hi = UINT8_MAX;
        return true;
    case VT_I2:
        *lo = INT16_MIN, *hi = INT16_MAX;
        return true;
    case VT_UI2:
        *lo = 0, *hi = UINT16_MAX;
        return true;
    case VT_I4:
    case VT_INT:
    case VT_ERROR:
        *lo = INT32_MIN, *hi = INT32_MAX;
        return true;
    case VT_UI4:
    case VT_UINT:
        *lo = 0, *hi = UINT32_MAX;
        return true;
    case VT_I8:
        *lo = INT64_MIN, *hi = INT64_MAX;
        return true;
    case VT_UI8:
        *lo = 0, *hi = UINT64_MAX;
        return true;
    default:
        return false;
    }
}

// Narrows without checking; toInteger has already compared `v` with the limits of `vt`.
void storeInt(VARIANT* out, VARTYPE vt, i128 v) {
    VariantInit(out);
    out->vt = vt;
    switch (vt) {
    case VT_I1:
        out->cVal = CHAR(int8_t(v));
        break;
    case VT_UI1:
        out->bVal = BYTE(v);
        break;
    case VT_I2:
        out->iVal = SHORT(v);
        break;
    case VT_UI2:
        out->uiVal = USHORT(v);
        break;
    case VT_I4:
    case VT_INT:
    case VT_ERROR:
        out->lVal = LONG(v);
        break;
    case VT_UI4:
    case VT_UINT:
        out->ulVal = ULONG(v);
        break;
    case VT_I8:
        out->llVal = LONGLONG(v);
        break;
    case VT_UI8:
        out->ullVal = ULONGLONG(v);
        break;
    default:
        break;
    }
}

// A real number rounded half to even as an integer; false beyond what 64 bits hold.
bool roundToInt(double d, i128* v) {
    const double r = roundHalfEven(d);
    // A coarse guard that keeps the cast to i128 defined. The limits lie a little outside the
    // signed and unsigned 64-bit ranges where it matters, so passing here does not mean the value
    // fits; toInteger makes the exact check.
    if (r < -1.8e19 || r > 1.9e19) return false;
    *v = i128(r);
    return true;
}

HRESULT toInteger(const Scalar& s, VARTYPE vt, VARIANT* out) {
    i128 lo = 0, hi = 0, v = 0;
    // The result is not tested, because convert passes only types that have a range.
    intRange(vt, &lo, &hi);
    switch (s.kind) {
    case Kind::Empty:
        v = 0;
        break;
    case Kind::Int:
        v = s.i;
        break;
    case Kind::Bool:
        // True is all bits set in the target width.
        v = s.i;
        // A lower limit of 0 marks an unsigned target: True becomes 255 for VT_UI1 and 65535 for
        // VT_UI2, while signed targets keep -1.
        if (v < 0 && lo == 0) v = hi;
        break;
    case Kind::Real: {
        // NaN compares false with both limits in roundToInt and would reach the cast, so it is
        // stopped here.
        if (!std::isfinite(s.d)) return DISP_E_OVERFLOW;
        if (!roundToInt(s.d, &v)) return DISP_E_OVERFLOW;
        break;
    }
    case Kind::Text: {
        double d;
        i128 i;
        bool isInt;
        // Integer text stays exact over 64 bits; only text with a fraction or exponent is rounded,
        // so "2.5" becomes 2 and "3.5" becomes 4.
        HRESULT hr = parseNumber(s.text, &d, &i, &isInt);
        if (FAILED(hr)) return hr;
        if (isInt)
            v = i;
        else if (!roundToInt(d, &v))
            return DISP_E_OVERFLOW;
        break;
    }
    default:
        return DISP_E_TYPEMISMATCH;
    }
    // The one range check for every kind of source: 300 or "300" for VT_UI1 exceeds 255 and
    // overflows instead of wrapping.
    if (v < lo || v > hi) return DISP_E_OVERFLOW;
    storeInt(out, vt, v);
    return S_OK;
}

HRESULT toReal(const Scalar& s, VARTYPE vt, VARIANT* out) {
    double v = 0;
    switch (s.kind) {
    case Kind::Empty:
        v = 0;
        break;
    case Kind::Int:
    case Kind::Bool:
        // A true Boolean arrives as -1 and becomes -1.0, not 1.0.
        v = double(s.i);
        break;
    case Kind::Real:
        v = s.d;
        break;
    case Kind::Text: {
        i128 i;
        bool isInt;
        HRESULT hr = parseNumber(s.text, &v, &i, &isInt);
        if (FAILED(hr)) return hr;
        break;
    }
    default:
        return DISP_E_TYPEMISMATCH;
    }
    VariantInit(out);
    out->vt = vt;
    if (vt == VT_R4) {
        // Only finite values can overflow; an infinity or NaN passes through as the float
        // equivalent.
        if (std::isfinite(v) && std::fabs(v) > double(std::numeric_limits<float>::max()))
            return DISP_E_OVERFLOW;
        out->fltVal = float(v);
    } else if (vt == VT_CY) {
        // Rounded to four decimals, half to even, before storing: 1.5 is stored as 15000. The
        // limit of 9.2e18 stays just below the largest int64, so the cast below is defined; the
        // finite test also catches NaN.
        double scaled = roundHalfEven(v * 10000.0);
        if (!std::isfinite(scaled) || std::fabs(scaled) > 9.2e18) return DISP_E_OVERFLOW;
        out->cyVal.int64 = int64_t(scaled);
    } else {
        out->dblVal = v;
    }
    return S_OK;
}

HRESULT toBool(const Scalar& s, VARIANT* out) {
    bool b = false;
    switch (s.kind) {
    case Kind::Empty:
        b = false;
        break;
    case Kind::Int:
    case Kind::Bool:
        b = s.i != 0;
        break;
    case Kind::Real:
        b = s.d != 0.0;
        break;
    case Kind::Text: {
        HRESULT hr = parseBool(s.text, &b);
        if (FAILED(hr)) return hr;
        break;
    }
    default:
        return DISP_E_TYPEMISMATCH;
    }
    VariantInit(out);
    out->vt = VT_BOOL;
    out->boolVal = b ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

// Takes ownership of `text`. Null is taken as a failed allocation, and `out` is then still a valid
// VARIANT that can be cleared.
HRESULT putBstr(VARIANT* out, BSTR text) {
    VariantInit(out);
    out->vt = VT_BSTR;
    out->bstrVal = text;
    return text ? S_OK : E_OUTOFMEMORY;
}

HRESULT toText(const Scalar& s, const VARIANT& src, USHORT flags, VARIANT* out) {
    std::string t;
    switch (s.kind) {
    case Kind::Empty:
        break;
    case Kind::Int: {
        char buf[48];
        i128 v = s.i;
        // printf has no format for 128 bits, so the sign picks the 64-bit type: the unsigned one
        // covers VT_UI8 up to 18446744073709551615, the signed one the negative values.
        if (v >= 0)
            std::snprintf(buf, sizeof buf, "%llu", (unsigned long long)v);
        else
            std::snprintf(buf, sizeof buf, "%lld", (long long)v);
        t = buf;
        break;
    }
    case Kind::Bool:
        if (flags & (VARIANT_ALPHABOOL | VARIANT_LOCALBOOL))
            t = s.i ? "True" : "False";
        else
            t = s.i ? "-1" : "0";
        break;
    case Kind::Real:
        // A VT_R4 source is formatted from the original float, since the widened value in `s.d`
        // would show digits the float never had.
        t = src.vt == VT_R4 ? qor::com::formatFloat(src.fltVal) : qor::com::FormatDouble(s.d);
        break;
    case Kind::Text:
        return putBstr(out, SysAllocStringLen(s.text.data(), UINT(s.text.size())));
    default:
        return DISP_E_TYPEMISMATCH;
    }
    return putBstr(out, qor::com::AllocBstr(std::string_view(t)));
}

HRESULT convert(VARIANT* out, const VARIANT& src, USHORT flags, VARTYPE vt, int depth);

HRESULT fromObjectValue(VARIANT* out, const Scalar& s, USHORT flags, VARTYPE vt, int depth) {
    // An object converts through its value property (DISPID_VALUE).
    if (!s.obj || (flags & VARIANT_NOVALUEPROP) || depth > 4) return DISP_E_TYPEMISMATCH;
    IDispatch* disp = nullptr;
    if (FAILED(s.obj->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&disp))) || !disp)
        return DISP_E_TYPEMISMATCH;
    VARIANT value;
    VariantInit(&value);
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    HRESULT hr = disp->Invoke(DISPID_VALUE, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &none,
                              &value, nullptr, nullptr);
    // The value holds references of its own, so the dispatch pointer is no longer needed during
    // the conversion.
    disp->Release();
    if (FAILED(hr)) {
        // A failing Invoke may already have stored something in the value.
        VariantClear(&value);
        return DISP_E_TYPEMISMATCH;
    }
    hr = convert(out, value, flags, vt, depth + 1);
    // convert has copied, or taken its own reference to, whatever it put into `out`, so the
    // intermediate value goes on success and failure alike.
    VariantClear(&value);
    return hr;
}

// `out` must own nothing, because it is initialised without a release. The order of the tests
// matters: each one removes a kind of source or target that the later ones need not handle.
HRESULT convert(VARIANT* out, const VARIANT& srcIn, USHORT flags, VARTYPE vt, int depth) {
    VARIANT src;
    if (!deref(&srcIn, &src)) return DISP_E_BADVARTYPE;
    if (vt & VT_BYREF) return DISP_E_BADVARTYPE;
    // VT_VARIANT as a target means a copy of the value with its references followed, whatever its
    // type. This is also the only way an array gets through; the next test refuses arrays for
    // every other target.
    if (vt == VT_VARIANT || vt == src.vt) {
        VariantInit(out);
        return VariantCopy(out, &src);
    }
    if ((vt & VT_ARRAY) || (src.vt & VT_ARRAY)) return DISP_E_TYPEMISMATCH;
    Scalar s = classify(src);
    if (s.kind == Kind::Other) return DISP_E_BADVARTYPE;
    if (s.kind == Kind::Null)
        return vt == VT_NULL ? (VariantInit(out), out->vt = VT_NULL, S_OK) : DISP_E_TYPEMISMATCH;
    // Objects and error codes convert to Empty as well, since this comes before their own tests.
    if (vt == VT_EMPTY) {
        VariantInit(out);
        return S_OK;
    }
    if (vt == VT_NULL) return DISP_E_TYPEMISMATCH;
    if (vt == VT_DISPATCH || vt == VT_UNKNOWN) {
        if (s.kind != Kind::Object) return DISP_E_TYPEMISMATCH;
        VariantInit(out);
        out->vt = vt;
        // A null object pointer converts to a null pointer of the requested interface type and
        // counts as success.
        if (!s.obj) return S_OK;
        if (vt == VT_UNKNOWN) {
            out->punkVal = s.obj;
            s.obj->AddRef();
            return S_OK;
        }
        // An IUnknown pointer cannot simply be relabelled as IDispatch, so the object is asked for
        // it. The reference that QueryInterface returns passes to `out`.
        IDispatch* d = nullptr;
        if (FAILED(s.obj->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&d)))) {
            VariantInit(out);
            return DISP_E_TYPEMISMATCH;
        }
        out->pdispVal = d;
        return S_OK;
    }
    // Interface targets are done by now, so an object left here has to supply a plain value.
    if (s.kind == Kind::Object) return fromObjectValue(out, s, flags, vt, depth);
    if (vt == VT_ERROR) {
        // Only integers become error codes; Booleans, reals and text are refused even when they
        // hold a whole number.
        if (s.kind != Kind::Int) return DISP_E_TYPEMISMATCH;
        return toInteger(s, vt, out);
    }
    // In the other direction an error code becomes no number, Boolean or text, so it cannot slip
    // into a calculation as a value.
    if (s.kind == Kind::Error) return DISP_E_TYPEMISMATCH;
    switch (vt) {
    case VT_I1:
    case VT_UI1:
    case VT_I2:
    case VT_UI2:
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
    case VT_I8:
    case VT_UI8:
        return toInteger(s, vt, out);
    case VT_R4:
    case VT_R8:
    case VT_DATE:
    case VT_CY:
        return toReal(s, vt, out);
    case VT_BOOL:
        return toBool(s, out);
    case VT_BSTR:
        return toText(s, src, flags, out);
    default:
        return DISP_E_BADVARTYPE;
    }
}

} // namespace

// `dest` and `src` may be the same variable: the conversion is finished in `tmp` before `dest` is
// overwritten. `dest` must hold a valid VARIANT, since its old value is cleared.
HRESULT VariantChangeType(VARIANT* dest, const VARIANT* src, USHORT flags, VARTYPE vt) {
    if (!dest || !src) return E_INVALIDARG;
    VARIANT tmp;
    VariantInit(&tmp);
    HRESULT hr = convert(&tmp, *src, flags, vt, 0);
    if (FAILED(hr)) {
        VariantClear(&tmp);
        return hr; // dest stays as it was
    }
    VARIANT old = *dest;
    *dest = tmp;
    VariantClear(&old);
    return S_OK;
}

// The locale argument is ignored: numbers use '.' and Booleans the English words under any locale.
HRESULT VariantChangeTypeEx(VARIANT* dest, const VARIANT* src, LCID, USHORT flags, VARTYPE vt) {
    return VariantChangeType(dest, src, flags, vt);
}
