// The built-in functions and constants of the language.
#include "interp.h"

#include <qor/os/clock.h>
#include <qor/os/text.h>

#include <algorithm>
#include <cmath>
#include <ctime>

namespace qor::script::vb {
namespace {

using Args = std::vector<Var>;

// An argument left out between commas, as in Replace(s, f, w, , 2), still takes a slot but holds a
// missing marker. It counts as absent here, so the caller falls back to its default.
bool Has(const Args& a, size_t i) {
    return a.size() > i && !qor::com::IsMissing(a[i]);
}

std::u16string Str(const Var& v) {
    return ToStr(v);
}

// Run before a string is built from a script's count: a negative count ends in error 5 and one
// above the engine's limit in error 7. After it the count can be cast to size_t without wrapping.
void CheckLength(Interpreter& in, double n) {
    if (n < 0) Fail(5);
    if (n > double(in.limits().maxStringLength)) Fail(7);
}

std::u16string Lower(std::u16string s) {
    return LowerText(std::move(s));
}
std::u16string Upper(std::u16string s) {
    return UpperText(std::move(s));
}
// 1-based position of needle in hay from 1-based start; 0 when absent.
size_t Find(const std::u16string& hay, const std::u16string& needle, size_t start, bool text) {
    // A start one past the end is still valid: in "abc" from 4 an empty needle is found at 4,
    // while 5 gives 0. Callers must pass at least 1, since start - 1 is unsigned.
    if (start > hay.size() + 1) return 0;
    // Text comparison lowers both sides and searches again in binary mode. The position is then
    // used for the unlowered text, so it relies on lowering keeping the number of code units.
    if (text) return Find(Lower(hay), Lower(needle), start, false);
    size_t p = hay.find(needle, start - 1);
    return p == std::u16string::npos ? 0 : p + 1;
}

// Null in gives Null out, as in many of the string functions here. The length counts UTF-16 code
// units, so a character stored as a surrogate pair counts as 2.
Var Len(Interpreter&, Args& a) {
    if (IsNullVar(a[0])) return MakeNull();
    return Var(int32_t(Str(a[0]).size()));
}
Var Left(Interpreter&, Args& a) {
    if (IsNullVar(a[0])) return MakeNull();
    int32_t n = ToLong(a[1]);
    // Tested before the cast: as a size_t a negative count would be huge and return the whole
    // string. A count beyond the length needs no test because substr stops at the end.
    if (n < 0) Fail(5);
    std::u16string s = Str(a[0]);
    return MakeStr(std::u16string_view(s).substr(0, size_t(n)));
}
Var Right(Interpreter&, Args& a) {
    if (IsNullVar(a[0])) return MakeNull();
    int32_t n = ToLong(a[1]);
    if (n < 0) Fail(5);
    std::u16string s = Str(a[0]);
    // Without the cap s.size() - k would wrap below zero. Right("abc", 5) gets k = 3 and returns
    // the whole text.
    size_t k = std::min(s.size(), size_t(n));
    return MakeStr(std::u16string_view(s).substr(s.size() - k));
}
Var Mid(Interpreter&, Args& a) {
    if (IsNullVar(a[0])) return MakeNull();
    int32_t start = ToLong(a[1]);
    if (start < 1) Fail(5);
    std::u16string s = Str(a[0]);
    // Keeps the position passed to substr within the string, which would otherwise throw. A start
    // past the end gives an empty string, not an error: Mid("abc", 4) is "".
    if (size_t(start) > s.size()) return MakeStr(u"");
    size_t len = std::u16string::npos;
    if (Has(a, 2)) {
        int32_t n = ToLong(a[2]);
        if (n < 0) Fail(5);
        len = size_t(n);
    }
    return MakeStr(std::u16string_view(s).substr(size_t(start) - 1, len));
}
Var InStr(Interpreter&, Args& a) {
    // InStr([start,] hay, needle [, compare])
    size_t start = 1;
    size_t k = 0;
    // The argument count alone selects the form: from three on, the first is the start and k
    // shifts the rest by one. A compare mode therefore needs all four arguments.
    if (a.size() >= 3) {
        int32_t s = ToLong(a[0]);
        if (s < 1) Fail(5);
        start = size_t(s);
        k = 1;
    }
    if (a.size() < k + 2) Fail(450);
    if (IsNullVar(a[k]) || IsNullVar(a[k + 1])) return MakeNull();
    bool text = Has(a, k + 2) && ToLong(a[k + 2]) == 1;
    return Var(int32_t(Find(Str(a[k]), Str(a[k + 1]), start, text)));
}
Var InStrRev(Interpreter&, Args& a) {
    std::u16string hay = Str(a[0]), needle = Str(a[1]);
    int32_t start = Has(a, 2) ? ToLong(a[2]) : -1;
    // -1 is the default and means the end of the text; 0 and anything lower than -1 is error 5.
    if (start == 0 || start < -1) Fail(5);
    bool text = Has(a, 3) && ToLong(a[3]) == 1;
    if (text) {
        hay = Lower(hay);
        needle = Lower(needle);
    }
    // A match must lie wholly within the first `from` characters, while rfind takes the highest
    // index where a match may begin, hence the subtraction below. InStrRev("abcabc", "bc", 5)
    // searches from index 3, skips the match at 4 and returns 2. The size test in between keeps
    // that subtraction from wrapping.
    size_t from = start == -1 ? hay.size() : std::min(hay.size(), size_t(start));
    if (needle.size() > from) return Var(int32_t(0));
    size_t p = hay.rfind(needle, from - needle.size());
    return Var(int32_t(p == std::u16string::npos ? 0 : p + 1));
}
Var Replace(Interpreter& in, Args& a) {
    std::u16string s = Str(a[0]), find = Str(a[1]), with = Str(a[2]);
    // A start below 1 is raised to 1 here, where InStr and Mid fail with error 5.
    size_t start = Has(a, 3) ? size_t(std::max(1, ToLong(a[3]))) : 1;
    int32_t count = Has(a, 4) ? ToLong(a[4]) : -1;
    bool text = Has(a, 5) && ToLong(a[5]) == 1;
    if (start > s.size() + 1) return MakeStr(u"");
    // The result begins at the start position, and the text before it is dropped:
    // Replace("banana", "a", "o", 3) works on "nana" and returns "nono".
    std::u16string src = s.substr(start - 1);
    // An empty search text has to leave here: in the loop it would match without moving pos
    // forward.
    if (find.empty() || count == 0) return MakeStr(src);
    // The search runs on the lowered copy but the pieces are copied from src, so text outside the
    // matches keeps its case. Both strings must share the same offsets.
    std::u16string hay = text ? Lower(src) : src;
    std::u16string key = text ? Lower(find) : find;
    std::u16string out;
    size_t pos = 0;
    int32_t done = 0;
    // A negative count means no limit.
    while (count < 0 || done < count) {
        size_t f = hay.find(key, pos);
        if (f == std::u16string::npos) break;
        out.append(src, pos, f - pos);
        out += with;
        // Tested on every turn so that a short text with a long replacement stops soon after
        // passing the limit instead of growing to its full size first.
        if (out.size() > in.limits().maxStringLength) Fail(7);
        // Continues behind the match in the source, so inserted text is not searched again even
        // when it contains the key.
        pos = f + key.size();
        ++done;
    }
    out.append(src, pos, std::u16string::npos);
    return MakeStr(out);
}
Var UCase(Interpreter&, Args& a) {
    if (IsNullVar(a[0])) return MakeNull();
    return MakeStr(Upper(Str(a[0])));
}
Var LCase(Interpreter&, Args& a) {
    if (IsNullVar(a[0])) return MakeNull();
    return MakeStr(Lower(Str(a[0])));
}
// Strips U+0020 alone; tabs and line breaks stay. The right-hand loop stops at b, so for a text of
// spaces both ends meet and the result is empty.
Var TrimImpl(Args& a, bool left, bool right) {
    if (IsNullVar(a[0])) return MakeNull();
    std::u16string s = Str(a[0]);
    size_t b = 0, e = s.size();
    if (left)
        while (b < e && s[b] == u' ')
            ++b;
    if (right)
        while (e > b && s[e - 1] == u' ')
            --e;
    return MakeStr(std::u16string_view(s).substr(b, e - b));
}
Var Trim(Interpreter&, Args& a) {
    return TrimImpl(a, true, true);
}
Var LTrim(Interpreter&, Args& a) {
    return TrimImpl(a, true, false);
}
Var RTrim(Interpreter&, Args& a) {
    return TrimImpl(a, false, true);
}
Var Space(Interpreter& in, Args& a) {
    int32_t n = ToLong(a[0]);
    CheckLength(in, n);
    return MakeStr(std::u16string(size_t(n), u' '));
}
Var StringFn(Interpreter& in, Args& a) {
    int32_t n = ToLong(a[0]);
    CheckLength(in, n);
    char16_t c;
    // A string gives its first character, anything else is taken as a character code cut to its
    // low byte: 321 And 255 is 65, so String(3, 321) is "AAA".
    if (IsString(a[1])) {
        std::u16string s = Str(a[1]);
        if (s.empty()) Fail(5);
        c = s[0];
    } else {
        c = char16_t(ToLong(a[1]) & 0xFF);
    }
    return MakeStr(std::u16string(size_t(n), c));
}
Var StrComp(Interpreter&, Args& a) {
    if (IsNullVar(a[0]) || IsNullVar(a[1])) return MakeNull();
    std::u16string x = Str(a[0]), y = Str(a[1]);
    if (Has(a, 2) && ToLong(a[2]) == 1) {
        x = Lower(x);
        y = Lower(y);
    }
    // Ordered by UTF-16 code unit, not by a locale: in binary mode "Z" (90) sorts before "a" (97).
    // Text mode has lowered both sides by now.
    return Var(int16_t(x < y ? -1 : (x == y ? 0 : 1)));
}
Var Asc(Interpreter&, Args& a) {
    std::u16string s = Str(a[0]);
    if (s.empty()) Fail(5);
    // A code of 256 or more does not fit the single-byte range that Chr accepts and is reported as
    // "?" (63).
    return Var(int16_t(s[0] < 0x100 ? s[0] : '?'));
}
Var AscW(Interpreter&, Args& a) {
    std::u16string s = Str(a[0]);
    if (s.empty()) Fail(5);
    // The code is returned as a signed 16-bit Integer, so U+FFFD comes out as -3. ChrW accepts
    // negative values for this reason and masks -3 back to U+FFFD.
    return Var(int16_t(s[0]));
}
Var Chr(Interpreter&, Args& a) {
    int32_t c = ToLong(a[0]);
    if (c < 0 || c > 255) Fail(5);
    return MakeStr(std::u16string(1, char16_t(c)));
}
Var ChrW(Interpreter&, Args& a) {
    int32_t c = ToLong(a[0]);
    if (c < -32768 || c > 65535) Fail(5);
    return MakeStr(std::u16string(1, char16_t(c & 0xFFFF)));
}
Var CStr(Interpreter&, Args& a) {
    return MakeStr(Str(a[0]));
}
Var CInt(Interpreter&, Args& a) {
    return Var(ToInteger(a[0]));
}
Var CLng(Interpreter&, Args& a) {
    return Var(ToLong(a[0]));
}
Var CDbl(Interpreter&, Args& a) {
    return MakeDouble(ToDouble(a[0]));
}
Var CSng(Interpreter&, Args& a) {
    double d = ToDouble(a[0]);
    // Tested before the cast, because converting a double beyond the range of float is undefined
    // in C++. The script gets error 6 (overflow).
    if (std::fabs(d) > 3.402823466e38) Fail(6);
    return Var(float(d));
}
Var CBool(Interpreter&, Args& a) {
    return MakeBool(ToBool(a[0]));
}
Var CByte(Interpreter&, Args& a) {
    int32_t v = ToLong(a[0]);
    if (v < 0 || v > 255) Fail(6);
    return Var(uint8_t(v));
}
// A Currency of `scaled` 1/10000 (6 past its range).
Var MakeCurrency(__int128 scaled) {
    // The argument is 128 bits wide so that a negated or rounded value just past the 64-bit range
    // arrives intact and can be refused here.
    if (scaled > INT64_MAX || scaled < INT64_MIN) Fail(6);
    Var v;
    v.vt = VT_CY;
    v.cyVal.int64 = int64_t(scaled);
    return v;
}
// `scaled` rounded to a multiple of `unit`: down, toward zero, or half to even.
enum class Rounding { Down, TowardZero, HalfEven };
__int128 RoundScaled(__int128 scaled, __int128 unit, Rounding how) {
    // For -1.5, held as -15000 with unit 10000, q is -1 and r is -5000. Down gives -20000,
    // TowardZero gives -10000, and HalfEven sees an exact tie with an odd q and goes to -20000.
    __int128 q = scaled / unit, r = scaled % unit; // q toward zero
    if (how == Rounding::Down && r < 0) --q;
    if (how == Rounding::HalfEven) {
        const __int128 twice = (r < 0 ? -r : r) * 2;
        // The direction comes from the sign of `scaled`, as q may already be 0: -7000 has q = 0
        // and must still round to -10000.
        if (twice > unit || (twice == unit && (q & 1) != 0)) q += scaled < 0 ? -1 : 1;
    }
    return q * unit;
}

// Int, Fix, Abs and Round keep a Single a Single and a Currency a Currency.
Var IntImpl(Args& a, bool fix) {
    if (IsNullVar(a[0])) return MakeNull();
    const VARIANT& d = Deref(a[0]);
    // Whole-number types are returned as they are, which keeps their type and avoids the trip
    // through Double.
    if (d.vt == VT_I2 || d.vt == VT_I4 || d.vt == VT_UI1) return a[0];
    if (d.vt == VT_CY)
        return MakeCurrency(RoundScaled(d.cyVal.int64, 10000, fix ? Rounding::TowardZero : Rounding::Down));
    double v = ToDouble(a[0]);
    // The two differ for negative values: Int(-2.5) is -3, Fix(-2.5) is -2.
    double r = fix ? std::trunc(v) : std::floor(v);
    // Boolean and Empty have no fraction to drop and become an Integer, so Int(True) is -1.
    if (d.vt == VT_BOOL || d.vt == VT_EMPTY) return Var(int16_t(r));
    if (d.vt == VT_R4) return Var(float(r));
    return MakeDouble(r);
}
Var Int(Interpreter&, Args& a) {
    return IntImpl(a, false);
}
Var Fix(Interpreter&, Args& a) {
    return IntImpl(a, true);
}
Var Abs(Interpreter&, Args& a) {
    if (IsNullVar(a[0])) return MakeNull();
    const VARIANT& d = Deref(a[0]);
    // Widened to 64 bits first, since the absolute value of -2147483648 does not fit a Long. The
    // flag tells MakeInt that the operand was an Integer.
    if (d.vt == VT_I2 || d.vt == VT_I4) return MakeInt(std::llabs(int64_t(ToDouble(d))), d.vt == VT_I2);
    if (d.vt == VT_R4) return Var(std::fabs(d.fltVal));
    // Negated in 128 bits: the lowest Currency has no positive counterpart in 64 bits, and
    // MakeCurrency turns it into error 6.
    if (d.vt == VT_CY) return MakeCurrency(d.cyVal.int64 < 0 ? -__int128(d.cyVal.int64) : d.cyVal.int64);
    return MakeDouble(std::fabs(ToDouble(a[0])));
}
Var Sgn(Interpreter&, Args& a) {
    double v = ToDouble(a[0]);
    return Var(int16_t(v > 0 ? 1 : (v < 0 ? -1 : 0)));
}
Var Sqr(Interpreter&, Args& a) {
    double v = ToDouble(a[0]);
    if (v < 0) Fail(5);
    return MakeDouble(std::sqrt(v));
}
Var Exp(Interpreter&, Args& a) {
    return MakeDouble(std::exp(ToDouble(a[0])));
}
Var Log(Interpreter&, Args& a) {
    double v = ToDouble(a[0]);
    if (v <= 0) Fail(5);
    return MakeDouble(std::log(v));
}
Var Sin(Interpreter&, Args& a) {
    return MakeDouble(std::sin(ToDouble(a[0])));
}
Var Cos(Interpreter&, Args& a) {
    return MakeDouble(std::cos(ToDouble(a[0])));
}
Var Tan(Interpreter&, Args& a) {
    return MakeDouble(std::tan(ToDouble(a[0])));
}
Var Atn(Interpreter&, Args& a) {
    return MakeDouble(std::atan(ToDouble(a[0])));
}
Var Round(Interpreter&, Args& a) {
    double v = ToDouble(a[0]);
    int32_t digits = Has(a, 1) ? ToLong(a[1]) : 0;
    if (digits < 0 || digits > 15) Fail(5);
    double scale = std::pow(10.0, digits);
    // In the default floating-point mode nearbyint takes ties to the even neighbour: Round(2.5) is
    // 2, Round(3.5) is 4, and Round(0.125, 2) goes through 12.5 to 0.12.
    double r = std::nearbyint(v * scale) / scale;
    const VARIANT& d = Deref(a[0]);
    // Placed after the check of digits, so a bad digit count fails for whole numbers too.
    if (d.vt == VT_I2 || d.vt == VT_I4) return a[0];
    if (d.vt == VT_R4) return Var(float(r));
    if (d.vt == VT_CY) {
        // A Currency has four decimals, so four or more digits leave nothing to round. Below that
        // unit is 10^(4 - digits): with 2 digits it is 100, and 1.2350 (12350) is a tie with odd q
        // = 123, giving 1.24.
        if (digits >= 4) return a[0];
        __int128 unit = 1;
        for (int32_t i = digits; i < 4; ++i)
            unit *= 10;
        return MakeCurrency(RoundScaled(d.cyVal.int64, unit, Rounding::HalfEven));
    }
    return MakeDouble(r);
}
Var Rnd(Interpreter& in, Args& a) {
    // Rnd without an argument behaves as Rnd(1). The generator's state belongs to the interpreter,
    // not to this function.
    return Var(float(in.NextRandom(Has(a, 0) ? ToDouble(a[0]) : 1.0)));
}
Var HexOct(Args& a, bool hex) {
    if (IsNullVar(a[0])) return MakeNull();
    int32_t v = ToLong(a[0]);
    // A negative Integer is shown in its own 16 bits and a negative Long in 32: Hex(-1) is FFFF
    // for an Integer and FFFFFFFF for a Long. The longest output, 11 octal digits, fits buf.
    uint32_t u = (Deref(a[0]).vt == VT_I2 && v < 0) ? uint32_t(uint16_t(v)) : uint32_t(v);
    char buf[16];
    std::snprintf(buf, sizeof buf, hex ? "%X" : "%o", u);
    return MakeStr(std::string(buf));
}
Var Hex(Interpreter&, Args& a) {
    return HexOct(a, true);
}
Var Oct(Interpreter&, Args& a) {
    return HexOct(a, false);
}
Var IsNumeric(Interpreter&, Args& a) {
    const VARIANT& d = Deref(a[0]);
    if (d.vt == VT_BSTR) {
        double x;
        return MakeBool(ParseNumber(qor::com::BstrView(d.bstrVal), x));
    }
    // A Date is refused by its type, whatever IsNumberLike says of it.
    return MakeBool(IsNumberLike(d) && d.vt != VT_DATE);
}
Var IsEmptyFn(Interpreter&, Args& a) {
    return MakeBool(Deref(a[0]).vt == VT_EMPTY);
}
Var IsNullFn(Interpreter&, Args& a) {
    return MakeBool(IsNullVar(a[0]));
}
Var IsArrayFn(Interpreter&, Args& a) {
    return MakeBool(IsArray(a[0]));
}
Var IsObjectFn(Interpreter&, Args& a) {
    return MakeBool(IsObject(a[0]));
}
Var TypeName(Interpreter&, Args& a) {
    const VARIANT& d = Deref(a[0]);
    // An object implemented by the interpreter supplies its own name; other objects, and an object
    // variable holding Nothing, go on to TypeNameOf.
    if (d.vt == VT_DISPATCH && d.pdispVal) {
        if (NativeObject* n = NativeObject::From(d.pdispVal)) return MakeStr(std::string(n->TypeName()));
    }
    return MakeStr(TypeNameOf(a[0]));
}
Var VarType(Interpreter&, Args& a) {
    return Var(int16_t(VarTypeOf(a[0])));
}
// CheckArray has to come first, because the union is then read with just the by-reference flag
// tested. The array still belongs to the variant: callers read it while v lives and must not
// destroy it.
SAFEARRAY* ArrayOf(Interpreter& in, const Var& v) {
    in.CheckArray(v);
    const VARIANT& d = Deref(v);
    return (d.vt & VT_BYREF) ? *d.pparray : d.parray;
}
Var Bound(Interpreter& in, Args& a, bool upper) {
    SAFEARRAY* psa = ArrayOf(in, a[0]);
    int32_t dim = Has(a, 1) ? ToLong(a[1]) : 1;
    LONG b = 0;
    // Dimensions count from 1. Values below 1 are stopped before the cast to unsigned, and a
    // dimension the array lacks makes the SafeArray call fail; both end in error 9.
    if (dim < 1 ||
        FAILED(upper ? SafeArrayGetUBound(psa, UINT(dim), &b) : SafeArrayGetLBound(psa, UINT(dim), &b)))
        Fail(9);
    return Var(int32_t(b));
}
Var UBound(Interpreter& in, Args& a) {
    return Bound(in, a, true);
}
Var LBound(Interpreter& in, Args& a) {
    return Bound(in, a, false);
}
Var ArrayFn(Interpreter&, Args& a) {
    return MakeArray(a);
}
Var Split(Interpreter& in, Args& a) {
    std::u16string s = Str(a[0]);
    std::u16string sep = Has(a, 1) ? Str(a[1]) : u" ";
    int32_t limit = Has(a, 2) ? ToLong(a[2]) : -1;
    bool text = Has(a, 3) && ToLong(a[3]) == 1;
    std::vector<Var> parts;
    // An empty text gives an array without elements, whereas an empty separator below gives one
    // element holding the whole text.
    if (s.empty()) return MakeArray(parts);
    if (sep.empty()) {
        parts.push_back(MakeStr(s));
        return MakeArray(parts);
    }
    std::u16string hay = text ? Lower(s) : s;
    std::u16string key = text ? Lower(sep) : sep;
    size_t pos = 0;
    for (;;) {
        // Stops one part short of the limit so that the last part takes the rest uncut:
        // Split("a,b,c", ",", 2) gives "a" and "b,c". A negative limit cuts at every separator.
        if (limit >= 0 && int32_t(parts.size()) == limit - 1) break;
        size_t f = hay.find(key, pos);
        if (f == std::u16string::npos) break;
        parts.push_back(MakeStr(std::u16string_view(s).substr(pos, f - pos)));
        if (parts.size() > in.limits().maxArrayElements) Fail(7);
        pos = f + key.size();
    }
    // Also runs when the text ends in a separator, so "a," gives "a" and an empty string.
    parts.push_back(MakeStr(std::u16string_view(s).substr(pos)));
    return MakeArray(parts);
}
Var Join(Interpreter& in, Args& a) {
    SAFEARRAY* psa = ArrayOf(in, a[0]);
    // The loop below walks the storage as one flat run of elements, which matches the script's
    // order for a single dimension.
    if (psa->cDims != 1) Fail(5);
    std::u16string sep = Has(a, 1) ? Str(a[1]) : u" ";
    std::u16string out;
    size_t n = qor::com::ElementCount(psa);
    for (size_t i = 0; i < n; ++i) {
        if (i) out += sep;
        VARIANT ref;
        VariantInit(&ref);
        void* p = static_cast<BYTE*>(psa->pvData) + i * psa->cbElements;
        if (psa->vt == VT_VARIANT) {
            out += Str(Var(*static_cast<VARIANT*>(p)));
        } else {
            // An element of a typed array has no variant of its own, so ref points at it in place
            // and Plain reads the value through it. ref owns nothing and needs no clearing.
            ref.vt = VARTYPE(VT_BYREF | psa->vt);
            ref.byref = p;
            out += Str(Plain(ref));
        }
        if (out.size() > in.limits().maxStringLength) Fail(7);
    }
    return MakeStr(out);
}
Var Timer(Interpreter&, Args&) {
    std::tm t = qor::os::LocalTimeNow();
    // Despite its name this is a fraction of a second. At 01:02:03.250 local time the result is
    // 3723 + 0.25 = 3723.25.
    double ms = double(qor::os::UtcMillisecondsNow() % 1000) / 1000.0;
    return Var(float(t.tm_hour * 3600 + t.tm_min * 60 + t.tm_sec + ms));
}

struct Entry {
    const char* name;
    BuiltinInfo info;
};
// The numbers are the least and greatest argument counts. The functions read the required
// arguments without testing a.size(), so lowering a minimum here also needs a Has() test in the
// function. Names must be lower case, as the look-up compares them exactly.
const Entry kBuiltins[] = {
    {"len", {Len, 1, 1}},           {"left", {Left, 2, 2}},
    {"right", {Right, 2, 2}},       {"mid", {Mid, 2, 3}},
    {"instr", {InStr, 2, 4}},       {"instrrev", {InStrRev, 2, 4}},
    {"replace", {Replace, 3, 6}},   {"ucase", {UCase, 1, 1}},
    {"lcase", {LCase, 1, 1}},       {"trim", {Trim, 1, 1}},
    {"ltrim", {LTrim, 1, 1}},       {"rtrim", {RTrim, 1, 1}},
    {"space", {Space, 1, 1}},       {"string", {StringFn, 2, 2}},
    {"strcomp", {StrComp, 2, 3}},   {"asc", {Asc, 1, 1}},
    {"ascw", {AscW, 1, 1}},         {"chr", {Chr, 1, 1}},
    {"chrw", {ChrW, 1, 1}},         {"cstr", {CStr, 1, 1}},
    {"cint", {CInt, 1, 1}},         {"clng", {CLng, 1, 1}},
    {"cdbl", {CDbl, 1, 1}},         {"csng", {CSng, 1, 1}},
    {"cbool", {CBool, 1, 1}},       {"cbyte", {CByte, 1, 1}},
    {"int", {Int, 1, 1}},           {"fix", {Fix, 1, 1}},
    {"abs", {Abs, 1, 1}},           {"sgn", {Sgn, 1, 1}},
    {"sqr", {Sqr, 1, 1}},           {"exp", {Exp, 1, 1}},
    {"log", {Log, 1, 1}},           {"sin", {Sin, 1, 1}},
    {"cos", {Cos, 1, 1}},           {"tan", {Tan, 1, 1}},
    {"atn", {Atn, 1, 1}},           {"round", {Round, 1, 2}},
    {"rnd", {Rnd, 0, 1}},           {"hex", {Hex, 1, 1}},
    {"oct", {Oct, 1, 1}},           {"isnumeric", {IsNumeric, 1, 1}},
    {"isempty", {IsEmptyFn, 1, 1}}, {"isnull", {IsNullFn, 1, 1}},
    {"isarray", {IsArrayFn, 1, 1}}, {"isobject", {IsObjectFn, 1, 1}},
    {"typename", {TypeName, 1, 1}}, {"vartype", {VarType, 1, 1}},
    {"ubound", {UBound, 1, 2}},     {"lbound", {LBound, 1, 2}},
    {"array", {ArrayFn, 0, 4096}},  {"split", {Split, 1, 4}},
    {"join", {Join, 1, 2}},         {"timer", {Timer, 0, 0}},
};

} // namespace

// A linear search in which this table takes precedence over FindMoreBuiltin. The entries are
// static, so a pointer into this table stays valid.
const BuiltinInfo* FindBuiltin(const std::string& name) {
    for (const Entry& e : kBuiltins)
        if (name == e.name) return &e.info;
    return FindMoreBuiltin(name);
}

// Expects the name in lower case. When it returns false, `out` has not been touched.
bool FindConstant(const std::string& name, Var& out) {
    // Turns away most ordinary identifiers before the tables are searched; the size test also
    // makes the two index reads valid.
    if (name.size() < 3 || name[0] != 'v' || name[1] != 'b') return false;
    struct C {
        const char* n;
        int32_t v;
    };
    static const C ints[] = {
        {"vbtrue", -1},
        {"vbfalse", 0},
        {"vbokonly", 0},
        {"vbokcancel", 1},
        {"vbabortretryignore", 2},
        {"vbyesnocancel", 3},
        {"vbyesno", 4},
        {"vbretrycancel", 5},
        {"vbcritical", 16},
        {"vbquestion", 32},
        {"vbexclamation", 48},
        {"vbinformation", 64},
        {"vbdefaultbutton1", 0},
        {"vbdefaultbutton2", 256},
        {"vbdefaultbutton3", 512},
        {"vbok", 1},
        {"vbcancel", 2},
        {"vbabort", 3},
        {"vbretry", 4},
        {"vbignore", 5},
        {"vbyes", 6},
        {"vbno", 7},
        {"vbempty", 0},
        {"vbnull", 1},
        {"vbinteger", 2},
        {"vblong", 3},
        {"vbsingle", 4},
        {"vbdouble", 5},
        {"vbcurrency", 6},
        {"vbdate", 7},
        {"vbstring", 8},
        {"vbobject", 9},
        {"vberror", 10},
        {"vbboolean", 11},
        {"vbvariant", 12},
        {"vbbyte", 17},
        {"vbarray", 8192},
        {"vbbinarycompare", 0},
        {"vbtextcompare", 1},
        {"vbobjecterror", int32_t(0x80040000u)},
        {"vbdefaultbutton4", 768},
        {"vbapplicationmodal", 0},
        {"vbsystemmodal", 4096},
        {"vbmsgboxhelpbutton", 16384},
        {"vbmsgboxsetforeground", 65536},
        {"vbmsgboxright", 524288},
        {"vbmsgboxrtlreading", 1048576},
        {"vbdataobject", 13},
        {"vbdecimal", 14},
        {"vbusesystemdayofweek", 0},
        {"vbsunday", 1},
        {"vbmonday", 2},
        {"vbtuesday", 3},
        {"vbwednesday", 4},
        {"vbthursday", 5},
        {"vbfriday", 6},
        {"vbsaturday", 7},
        {"vbusesystem", 0},
        {"vbfirstjan1", 1},
        {"vbfirstfourdays", 2},
        {"vbfirstfullweek", 3},
        {"vbgeneraldate", 0},
        {"vblongdate", 1},
        {"vbshortdate", 2},
        {"vblongtime", 3},
        {"vbshorttime", 4},
        {"vbusedefault", -2},
        {"vbblack", 0},
        {"vbred", 255},
        {"vbgreen", 65280},
        {"vbyellow", 65535},
        {"vbblue", 16711680},
        {"vbmagenta", 16711935},
        {"vbcyan", 16776960},
        {"vbwhite", 16777215},
    };
    for (const C& c : ints) {
        if (name == c.n) {
            // Values that fit 16 bits become an Integer and larger ones a Long, which VarType and
            // Hex make visible to a script: vbGreen (65280) is a Long, vbRed (255) an Integer.
            out = (c.v >= -32768 && c.v <= 32767 && name != "vbobjecterror") ? Var(int16_t(c.v)) : Var(c.v);
            if (name == "vbtrue" || name == "vbfalse") out = Var(int16_t(c.v));
            return true;
        }
    }
    struct S {
        const char* n;
        const char16_t* v;
    };
    static const S strs[] = {{"vbcrlf", u"\r\n"},   {"vbnewline", u"\r\n"},  {"vbcr", u"\r"},
                             {"vblf", u"\n"},       {"vbtab", u"\t"},        {"vbnullstring", u""},
                             {"vbformfeed", u"\f"}, {"vbverticaltab", u"\v"}};
    for (const S& s : strs) {
        if (name == s.n) {
            out = MakeStr(std::u16string_view(s.v));
            return true;
        }
    }
    // Kept out of the table because its strings end at the first zero character, so this one would
    // come out empty.
    if (name == "vbnullchar") {
        out = MakeStr(std::u16string(1, u'\0'));
        return true;
    }
    return false;
}

} // namespace qor::script::vb
