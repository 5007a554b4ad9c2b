#include "values.h"

#include "dates.h"
#include <qor/com/safearray_check.h>

#include <qor/os/text.h>

#include "qor/os/number_parser.h"
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

namespace qor::script::vb {

// The texts are string literals, so the pointer stays valid for the whole run. A code that isn't
// listed gets the general text at the end, never a null pointer.
const char* ErrorText(int code) {
    switch (code) {
    case 5:
        return "Invalid procedure call or argument";
    case 6:
        return "Overflow";
    case 7:
        return "Out of memory";
    case 9:
        return "Subscript out of range";
    case 10:
        return "This array is fixed or temporarily locked";
    case 11:
        return "Division by zero";
    case 52:
        return "Bad file name or number";
    case 53:
        return "File not found";
    case 54:
        return "Bad file mode";
    case 58:
        return "File already exists";
    case 62:
        return "Input past end of file";
    case 70:
        return "Permission denied";
    case 75:
        return "Path/File access error";
    case 76:
        return "Path not found";
    case 91:
        return "Object variable not set";
    case 429:
        return "ActiveX component can't create object";
    case 432:
        return "File name or class name not found during Automation operation";
    case 457:
        return "This key is already associated with an element of this collection";
    case 1044:
        return "Cannot use parentheses when calling a Sub";
    case 32811:
        return "Element not found";
    case 13:
        return "Type mismatch";
    case 28:
        return "Out of stack space";
    case 35:
        return "Sub or Function not defined";
    case 94:
        return "Invalid use of Null";
    case 424:
        return "Object required";
    case 438:
        return "Object doesn't support this property or method";
    case 449:
        return "Argument not optional";
    case 450:
        return "Wrong number of arguments or invalid property assignment";
    case 451:
        return "Object not a collection";
    case 500:
        return "Variable is undefined";
    case 501:
        return "Illegal assignment";
    case 1002:
        return "Syntax error";
    default:
        return "Unknown runtime error";
    }
}

// Leaves by exception in every case. Callers count on that: several switch cases below call it
// with no break or return after it.
void Fail(int code) {
    throw VbError{code, ErrorText(code), {}};
}
void Fail(int code, const std::string& description) {
    throw VbError{code, description, {}};
}
// Puts the name at fault after the standard text: code 500 with the name x gives "Variable is
// undefined: 'x'".
void FailOn(int code, const std::string& name) {
    throw VbError{code, std::string(ErrorText(code)) + ": '" + name + "'", {}};
}

// Follows one level of reference and copies nothing, so the result lives only as long as v or the
// VARIANT it points to. A by-reference VARIANT with a null pointer comes back as it is, still
// marked VT_BYREF, and Plain turns that into error 13.
const VARIANT& Deref(const VARIANT& v) {
    if (v.vt == (VT_BYREF | VT_VARIANT) && v.pvarVal) return *v.pvarVal;
    return v;
}

// Gives an owned copy with no reference left in it. Deref handles a reference to a VARIANT;
// VariantCopyInd then reads through a typed one, such as VT_BYREF | VT_I4. The operators retry
// with this copy when they meet a typed reference, and since the copy has no VT_BYREF the retry
// can't repeat itself.
Var Plain(const VARIANT& v) {
    const VARIANT& d = Deref(v);
    Var out;
    if (d.vt & VT_BYREF) {
        if (!d.byref || FAILED(VariantCopyInd(&out, &d))) Fail(13);
        return out;
    }
    if (FAILED(VariantCopy(&out, &d))) Fail(7);
    return out;
}

namespace {
// The plain numeric types: integers, reals, Boolean, currency and date.
bool IsNumericType(VARTYPE t) {
    switch (t) {
    case VT_I2:
    case VT_I4:
    case VT_R4:
    case VT_R8:
    case VT_BOOL:
    case VT_UI1:
    case VT_I1:
    case VT_UI2:
    case VT_UI4:
    case VT_I8:
    case VT_UI8:
    case VT_INT:
    case VT_UINT:
    case VT_CY:
    case VT_DATE:
        return true;
    default:
        return false;
    }
}
} // namespace

HRESULT GiveResult(Var&& r, VARIANT* result) {
    if (result) {
        VariantInit(result); // an out parameter: whatever it holds is not ours to clear
        r.Detach(result);
    }
    return S_OK;
}

bool IsNumberLike(const VARIANT& v) {
    const VARTYPE t = Deref(v).vt;
    return t == VT_EMPTY || IsNumericType(t);
}
bool IsString(const VARIANT& v) {
    return Deref(v).vt == VT_BSTR;
}
bool IsNullVar(const VARIANT& v) {
    return Deref(v).vt == VT_NULL;
}
// Looks at the type tag only, so an object variable holding a null pointer (Nothing) is an object
// too.
bool IsObject(const VARIANT& v) {
    VARTYPE t = Deref(v).vt;
    return t == VT_DISPATCH || t == VT_UNKNOWN;
}
// VT_ARRAY is a flag joined to the element type, so it has to be tested as a bit and not by
// equality.
bool IsArray(const VARIANT& v) {
    return (Deref(v).vt & VT_ARRAY) != 0;
}

QOR_NUMBER_PARSER_BEGIN
bool ParseNumber(std::u16string_view s, double& out) {
    std::string a;
    for (char16_t c : s) {
        // Numbers are plain ASCII, so any other character ends the attempt; it also makes the
        // narrowing on the next line lossless.
        if (c > 0x7F) return false;
        a += char(c);
    }
    std::string_view t = qor::os::TrimView(a);
    if (t.empty()) return false;
    // Hex (&H) and octal (&O) texts, with an optional closing &. A bare "&H" is too short for this
    // branch and then fails as a decimal number.
    if (t.size() > 2 && t[0] == '&' && (t[1] == 'h' || t[1] == 'H' || t[1] == 'o' || t[1] == 'O')) {
        bool hex = t[1] == 'h' || t[1] == 'H';
        std::string_view digits = t.substr(2);
        if (!digits.empty() && digits.back() == '&') digits.remove_suffix(1);
        uint64_t v = 0;
        auto r = std::from_chars(digits.data(), digits.data() + digits.size(), v, hex ? 16 : 8);
        if (r.ec != std::errc() || r.ptr != digits.data() + digits.size() || v > 0xFFFFFFFFull) return false;
        // Up to four hex digits' worth of bits is read as a signed Integer, more as a signed Long:
        // "&HFFFF" is 65535 and becomes -1, "&H10000" stays 65536, and "&HFFFFFFFF" becomes -1
        // again. Anything wider than 32 bits was refused above.
        out = v <= 0xFFFF ? double(int16_t(uint16_t(v))) : double(int32_t(uint32_t(v)));
        return true;
    }
    bool neg = false;
    // from_chars takes no leading plus, so the sign is handled here. Spaces may follow it: "- 5"
    // is -5.
    if (t[0] == '+' || t[0] == '-') {
        neg = t[0] == '-';
        t.remove_prefix(1);
        t = qor::os::TrimView(t);
    }
    // from_chars would accept a minus of its own, so without this test "--5" would be read as 5.
    if (t.empty() || t[0] == '+' || t[0] == '-') return false;
    double d = 0;
    auto r = std::from_chars(t.data(), t.data() + t.size(), d, std::chars_format::general);
    // The whole text must be used up: "12abc" stops at the a and is refused. out is written only
    // on success.
    if (r.ec != std::errc() || r.ptr != t.data() + t.size()) return false;
    out = neg ? -d : d;
    return true;
}
QOR_NUMBER_PARSER_END

double ToDouble(const VARIANT& vin) {
    const VARIANT& v = Deref(vin);
    switch (v.vt) {
    case VT_EMPTY:
        return 0;
    case VT_NULL:
        Fail(94);
    case VT_I2:
        return v.iVal;
    case VT_I4:
    case VT_INT:
        return v.lVal;
    case VT_R4:
        return v.fltVal;
    case VT_R8:
    case VT_DATE:
        return v.dblVal;
    // True is -1, all bits set, which lets the same value work in arithmetic and in the bitwise
    // operators of Logic.
    case VT_BOOL:
        return v.boolVal ? -1 : 0;
    case VT_UI1:
        return v.bVal;
    case VT_I1:
        return v.cVal;
    case VT_UI2:
        return v.uiVal;
    case VT_UI4:
    case VT_UINT:
        return v.ulVal;
    case VT_I8:
        return double(v.llVal);
    case VT_UI8:
        return double(v.ullVal);
    // Currency is stored as a count of 1/10000, so a stored 15000 is 1.5.
    case VT_CY:
        return double(v.cyVal.int64) / 10000.0;
    case VT_BSTR: {
        double d;
        if (!ParseNumber(qor::com::BstrView(v.bstrVal), d)) Fail(13);
        return d;
    }
    default:
        // A typed reference is read through an owned copy and converted again; whatever is still
        // unknown after that is a type mismatch.
        if (v.vt & VT_BYREF) return ToDouble(Plain(v));
        Fail(13);
    }
}

// Halves go to the even neighbour: 2.5 gives 2 and 3.5 gives 4. The caller checks the range first,
// since casting a double that doesn't fit in int64_t is undefined.
static int64_t RoundEven(double d) {
    return int64_t(std::nearbyint(d)); // the default rounding mode: half to even
}

int32_t ToLong(const VARIANT& v) {
    double d = ToDouble(v);
    // Tested on the double, before the cast. The bounds sit half a unit outside the Long range so
    // that a value which rounds into it is accepted: 2147483647.4 gives 2147483647, while
    // 2147483647.5 is an overflow. Written as a negation so that NaN fails as well.
    if (!(d > -2147483648.5 && d < 2147483647.5)) Fail(6);
    int64_t r = RoundEven(d);
    if (r < INT32_MIN || r > INT32_MAX) Fail(6);
    return int32_t(r);
}

int16_t ToInteger(const VARIANT& v) {
    double d = ToDouble(v);
    // The same scheme as ToLong with the Integer's bounds: 32767.4 gives 32767 and 32767.5 raises
    // error 6.
    if (!(d > -32768.5 && d < 32767.5)) Fail(6);
    int64_t r = RoundEven(d);
    if (r < -32768 || r > 32767) Fail(6);
    return int16_t(r);
}

bool ToBool(const VARIANT& vin) {
    const VARIANT& v = Deref(vin);
    if (v.vt == VT_BOOL) return v.boolVal != 0;
    if (v.vt == VT_BSTR) {
        std::string s = qor::com::BstrToUtf8(v.bstrVal);
        std::string_view t = qor::os::TrimView(s);
        if (qor::os::IEquals(t, "true")) return true;
        if (qor::os::IEquals(t, "false")) return false;
    }
    return ToDouble(v) != 0;
}

// Widens byte by byte with no decoding, so it is only for ASCII text such as formatted numbers.
static std::u16string Ascii16(std::string_view s) {
    return std::u16string(s.begin(), s.end());
}

std::u16string ToStr(const VARIANT& vin) {
    const VARIANT& v = Deref(vin);
    switch (v.vt) {
    case VT_EMPTY:
        return {};
    case VT_NULL:
        Fail(94);
    case VT_BSTR:
        return std::u16string(qor::com::BstrView(v.bstrVal));
    case VT_BOOL:
        return v.boolVal ? u"True" : u"False";
    case VT_R4: {
        // A Single has 7 significant digits: CSng(1.1) is "1.1", not its double's 1.10000002384186.
        char buf[40];
        std::snprintf(buf, sizeof buf, "%.7G", double(v.fltVal));
        std::string t = buf;
        // A negative zero prints as "-0"; the script sees a plain 0.
        if (t == "-0") t = "0";
        return Ascii16(t);
    }
    case VT_R8:
        return Ascii16(qor::com::FormatDouble(v.dblVal));
    case VT_DATE:
        if (!dates::InRange(v.date)) Fail(5);
        return Ascii16(dates::GeneralText(v.date));
    case VT_CY:
        return Ascii16(CurrencyText(v.cyVal.int64));
    case VT_I8:
        return Ascii16(std::to_string(v.llVal));
    case VT_UI8:
        return Ascii16(std::to_string(v.ullVal));
    case VT_UI4:
    case VT_UINT:
        return Ascii16(std::to_string(v.ulVal));
    case VT_ERROR:
        return Ascii16("Error " + std::to_string(v.scode));
    default:
        // Only integer types of 32 bits or fewer get this far, the wider and unsigned 32-bit ones
        // having cases above, so the way through double loses nothing.
        if (IsNumberLike(v)) return Ascii16(std::to_string(int64_t(ToDouble(v))));
        if (v.vt & VT_BYREF) return ToStr(Plain(v));
        Fail(13);
    }
}

std::string ToUtf8(const VARIANT& v) {
    return qor::com::Utf16ToUtf8(ToStr(v));
}

Var MakeStr(std::u16string_view s) {
    Var v;
    v.vt = VT_BSTR;
    v.bstrVal = qor::com::AllocBstr(s);
    // A null BSTR is a valid empty text, so a null counts as out of memory only when there were
    // characters to store.
    if (!v.bstrVal && !s.empty()) {
        v.vt = VT_EMPTY;
        Fail(7);
    }
    return v;
}
Var MakeStr(const std::string& utf8) {
    // The view points into a temporary string, which lives until the inner call has returned.
    return MakeStr(std::u16string_view(qor::com::Utf8ToUtf16(utf8)));
}
Var MakeBool(bool b) {
    return Var(b);
}
Var MakeNull() {
    Var v;
    v.vt = VT_NULL;
    return v;
}
Var MakeDouble(double d) {
    // Every Double result passes here, so an infinity or NaN from arithmetic turns into Overflow
    // instead of reaching the script.
    if (!std::isfinite(d)) Fail(6);
    return Var(d);
}
// Picks the narrowest type that holds r, starting at Integer when allowInteger is set and at Long
// otherwise. Two Integers 300 * 200 give 60000, which is past 32767 and so a Long; 2147483647 + 1
// gives the Double 2147483648.
Var MakeInt(int64_t r, bool allowInteger) {
    if (allowInteger && r >= -32768 && r <= 32767) return Var(int16_t(r));
    if (r >= INT32_MIN && r <= INT32_MAX) return Var(int32_t(r));
    return Var(double(r));
}

Var MakeArray(const std::vector<Var>& items) {
    SAFEARRAY* psa = SafeArrayCreateVector(VT_VARIANT, 0, ULONG(items.size()));
    if (!psa) Fail(7);
    auto* data = static_cast<VARIANT*>(psa->pvData);
    for (size_t i = 0; i < items.size(); ++i) {
        // The new vector's elements start as Empty, so VariantCopy has nothing old to release. If
        // a copy fails, SafeArrayDestroy also clears the elements already copied; on success the
        // returned Var owns the array.
        if (FAILED(VariantCopy(&data[i], &items[i]))) {
            SafeArrayDestroy(psa);
            Fail(7);
        }
    }
    Var v;
    v.vt = VT_ARRAY | VT_VARIANT;
    v.parray = psa;
    return v;
}

namespace {
bool IsIntegerClass(VARTYPE t) { // Integer and narrower
    return t == VT_EMPTY || t == VT_I2 || t == VT_BOOL || t == VT_UI1 || t == VT_I1;
}
// VT_UI2 belongs here and not with the Integers, because it reaches 65535.
bool IsLongClass(VARTYPE t) {
    return IsIntegerClass(t) || t == VT_I4 || t == VT_INT || t == VT_UI2;
}

// The result types of +, -, * and / as the language orders them: the most precise operand's,
// where + and - rank Currency above Double and * ranks Double above Currency; a Single with a
// Long gives a Double.
enum class Kind { Integer, Long, Single, Double, Currency };
// Texts, dates and the wider integers have no kind of their own and work as Double, so "2" * 3 is
// the Double 6.
Kind KindOf(VARTYPE t) {
    if (IsIntegerClass(t)) return Kind::Integer;
    if (IsLongClass(t)) return Kind::Long;
    if (t == VT_R4) return Kind::Single;
    if (t == VT_CY) return Kind::Currency;
    return Kind::Double;
}
int Rank(Kind k, bool mul) {
    switch (k) {
    case Kind::Integer:
        return 0;
    case Kind::Long:
        return 1;
    case Kind::Single:
        return 2;
    case Kind::Double:
        return mul ? 4 : 3;
    case Kind::Currency:
        return mul ? 3 : 4;
    }
    return 3;
}
Kind ResultKind(Kind a, Kind b, bool mul) {
    // By rank alone the Single would win over the Long, so this pair has to be caught first.
    if ((a == Kind::Single && b == Kind::Long) || (a == Kind::Long && b == Kind::Single)) return Kind::Double;
    return Rank(a, mul) >= Rank(b, mul) ? a : b;
}

// A Single result (`single`, worked out in Single precision), or the Double `exact` when the
// result is past the Single's range; 6 only past the Double's.
Var SingleOrDouble(float single, double exact) {
    if (std::isfinite(single)) return Var(single);
    if (!std::isfinite(exact)) Fail(6);
    return Var(exact);
}

// A Currency is a count of 1/10000: values as scaled integers, rounded half to even.
int64_t ScaledCurrency(const VARIANT& v) {
    // A Currency is taken as stored, since a trip through double could lose its last digits.
    if (v.vt == VT_CY) return v.cyVal.int64;
    const double scaled = std::nearbyint(ToDouble(v) * 10000.0);
    // The bound is 2^63, so the cast below is always in range; the negated test also stops NaN.
    if (!(std::fabs(scaled) < 9.2233720368547758e18)) Fail(6);
    return int64_t(scaled);
}
// Takes 128 bits so that the sum or product of two 64-bit amounts is exact when its range is
// checked here.
Var MakeCurrencyValue(__int128 scaled) {
    if (scaled > std::numeric_limits<int64_t>::max() || scaled < std::numeric_limits<int64_t>::min()) Fail(6);
    Var v;
    v.vt = VT_CY;
    v.cyVal.int64 = int64_t(scaled);
    return v;
}
// p / 10000 rounded half to even.
__int128 DivideScale(__int128 p) {
    __int128 q = p / 10000, r = p % 10000;
    const __int128 twice = (r < 0 ? -r : r) * 2;
    // A tie moves only an odd quotient: 25000 gives q 2 and remainder 5000 and stays 2, 35000
    // gives 3 and goes to 4. The direction comes from p, not q, because q has no sign when it is
    // 0: -7000 gives q 0 and remainder -7000, and rounds to -1.
    if (twice > 10000 || (twice == 10000 && (q & 1) != 0)) q += p < 0 ? -1 : 1;
    return q;
}
} // namespace

std::string CurrencyText(int64_t scaled) {
    const bool neg = scaled < 0;
    // Negated in 128 bits, since the lowest int64_t has no positive counterpart in 64.
    unsigned __int128 m = neg ? (unsigned __int128)(-(__int128)scaled) : (unsigned __int128)scaled;
    const auto whole = uint64_t(m / 10000);
    auto frac = unsigned(m % 10000);
    std::string t = (neg ? "-" : "") + std::to_string(whole);
    if (frac) {
        char buf[8];
        // Padded to four digits before the trailing zeros go, or the leading ones would be lost:
        // 500 gives "0500", then "05", and the text is "0.05".
        std::snprintf(buf, sizeof buf, "%04u", frac);
        std::string f = buf;
        while (!f.empty() && f.back() == '0')
            f.pop_back();
        t += "." + f;
    }
    return t;
}

// The order of the tests matters: the quick path for Integer and Long, two texts joined by +,
// Null, types that can't be calculated with, dates, and only then the general rules by kind.
Var Arith(Op op, const VARIANT& ain, const VARIANT& bin) {
    const VARIANT& a = Deref(ain);
    const VARIANT& b = Deref(bin);
    // Integer and Long operands, the loops' counters and sums: no conversion on the way.
    if ((a.vt == VT_I2 || a.vt == VT_I4) && (b.vt == VT_I2 || b.vt == VT_I4)) {
        const int64_t x = a.vt == VT_I2 ? a.iVal : a.lVal, y = b.vt == VT_I2 ? b.iVal : b.lVal;
        const bool small = a.vt == VT_I2 && b.vt == VT_I2;
        switch (op) {
        case Op::Add:
            return MakeInt(x + y, small);
        case Op::Sub:
            return MakeInt(x - y, small);
        case Op::Mul:
            return MakeInt(x * y, small);
        case Op::IDiv:
        case Op::Mod:
            if (y == 0) Fail(11);
            return MakeInt(op == Op::IDiv ? x / y : x % y, small);
        // Division and power don't give whole numbers in general, so they go on to the code below.
        default:
            break;
        }
    }
    // Only two texts are joined: "1" + "2" is "12", but "1" + 2 is the Double 3.
    if (op == Op::Add && a.vt == VT_BSTR && b.vt == VT_BSTR) return Concat(a, b);
    if (a.vt == VT_NULL || b.vt == VT_NULL) return MakeNull();
    if (!(IsNumberLike(a) || a.vt == VT_BSTR) || !(IsNumberLike(b) || b.vt == VT_BSTR)) {
        if ((a.vt & VT_BYREF) || (b.vt & VT_BYREF)) return Arith(op, Plain(a), Plain(b));
        Fail(13);
    }
    bool ints = IsLongClass(a.vt) && IsLongClass(b.vt);
    bool small = IsIntegerClass(a.vt) && IsIntegerClass(b.vt);
    if ((op == Op::Add || op == Op::Sub) && (a.vt == VT_DATE || b.vt == VT_DATE)) {
        // A date plus or minus days is a date; the difference of two dates is days.
        double r = op == Op::Add ? ToDouble(a) + ToDouble(b) : ToDouble(a) - ToDouble(b);
        if (op == Op::Sub && a.vt == VT_DATE && b.vt == VT_DATE) return MakeDouble(r);
        // A sum outside the range of dates is an overflow, checked before the value is tagged as a
        // date.
        if (!dates::InRange(r)) Fail(6);
        return Var(r, VT_DATE);
    }
    switch (op) {
    case Op::Add:
    case Op::Sub:
    case Op::Mul: {
        if (ints) {
            int64_t x = int64_t(ToDouble(a)), y = int64_t(ToDouble(b));
            int64_t r = op == Op::Add ? x + y : op == Op::Sub ? x - y : x * y;
            return MakeInt(r, small);
        }
        const Kind k = ResultKind(KindOf(a.vt), KindOf(b.vt), op == Op::Mul);
        if (k == Kind::Currency) {
            const __int128 x = ScaledCurrency(a), y = ScaledCurrency(b);
            // Both sides count 1/10000, so sums need no scaling, but a product carries the scale
            // twice and is divided by it once: 1.5 * 2 is 15000 * 20000 = 300000000, then 30000,
            // which is 3.
            return MakeCurrencyValue(op == Op::Add ? x + y : op == Op::Sub ? x - y : DivideScale(x * y));
        }
        double x = ToDouble(a), y = ToDouble(b);
        const double r = op == Op::Add ? x + y : op == Op::Sub ? x - y : x * y;
        if (k == Kind::Single) {
            // Single arithmetic is done in Single precision, so its text stays short.
            const float fx = float(x), fy = float(y);
            return SingleOrDouble(op == Op::Add ? fx + fy : op == Op::Sub ? fx - fy : fx * fy, r);
        }
        return MakeDouble(r);
    }
    case Op::Div: {
        double x = ToDouble(a), y = ToDouble(b);
        if (y == 0) Fail(11);
        // A Single divided by a Single, an Integer or a Byte (or the reverse) is a Single.
        const Kind ka = KindOf(a.vt), kb = KindOf(b.vt);
        if ((ka == Kind::Single || kb == Kind::Single) && (ka == Kind::Single || ka == Kind::Integer) &&
            (kb == Kind::Single || kb == Kind::Integer))
            return SingleOrDouble(float(x) / float(y), x / y);
        return MakeDouble(x / y);
    }
    case Op::IDiv:
    case Op::Mod: {
        // Both sides become Long (rounded half to even) first.
        int64_t x = ToLong(a), y = ToLong(b);
        if (y == 0) Fail(11);
        int64_t r = op == Op::IDiv ? x / y : x % y;
        return MakeInt(r, small);
    }
    case Op::Pow: {
        double x = ToDouble(a), y = ToDouble(b);
        double r = std::pow(x, y);
        // NaN comes from a negative base with a fractional exponent, such as (-8) ^ 0.5, and is a
        // bad argument; an infinite result goes on to MakeDouble and is Overflow.
        if (std::isnan(r)) Fail(5);
        return MakeDouble(r);
    }
    default:
        Fail(13);
    }
}

// A single Null counts as an empty text; only two of them give Null. Other values are joined as
// ToStr writes them.
Var Concat(const VARIANT& a, const VARIANT& b) {
    if (IsNullVar(a) && IsNullVar(b)) return MakeNull();
    std::u16string s = IsNullVar(a) ? std::u16string() : ToStr(a);
    s += IsNullVar(b) ? std::u16string() : ToStr(b);
    return MakeStr(s);
}

// Works out c as -1, 0 or 1 for the left side against the right, and the switch at the end turns
// it into the answer for op. Only Is goes its own way, since it compares identity and not order.
Var Compare(Op op, const VARIANT& ain, const VARIANT& bin, bool aLiteral, bool bLiteral) {
    const VARIANT& a = Deref(ain);
    const VARIANT& b = Deref(bin);
    if (op == Op::Is) {
        if (!IsObject(a) || !IsObject(b)) Fail(424);
        IUnknown* x = a.punkVal;
        IUnknown* y = b.punkVal;
        IUnknown* ux = nullptr;
        IUnknown* uy = nullptr;
        // COM promises one IUnknown pointer per object, whatever interface was asked for first, so
        // both sides are brought to it before comparing. Two Nothings both stay null and are the
        // same. Each successful query added a reference, released below.
        if (x) x->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&ux));
        if (y) y->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&uy));
        bool same = ux == uy;
        if (ux) ux->Release();
        if (uy) uy->Release();
        return MakeBool(same);
    }
    if (a.vt == VT_NULL || b.vt == VT_NULL) return MakeNull();
    int c;
    if (a.vt == VT_BSTR && b.vt == VT_BSTR) {
        auto x = qor::com::BstrView(a.bstrVal);
        auto y = qor::com::BstrView(b.bstrVal);
        // Compares UTF-16 code units, so case counts: "B" is less than "a".
        c = x < y ? -1 : (x == y ? 0 : 1);
    } else if (a.vt == VT_BSTR || b.vt == VT_BSTR) {
        // A number against a text: a number written in the script (a literal) compares with the
        // text read as a number; a text literal compares with the number as text; between two
        // values that come from variables or expressions the number is always the smaller.
        // Empty against a text compares as "".
        const VARIANT& s = a.vt == VT_BSTR ? a : b;
        // From here c is the number n against the text s, whichever side they came from; it is
        // turned round at the end of the branch.
        const VARIANT& n = a.vt == VT_BSTR ? b : a;
        const bool numLiteral = a.vt == VT_BSTR ? bLiteral : aLiteral;
        const bool textLiteral = a.vt == VT_BSTR ? aLiteral : bLiteral;
        double dv;
        if (n.vt == VT_EMPTY) {
            c = qor::com::BstrView(s.bstrVal).empty() ? 0 : -1;
        } else if (!numLiteral && textLiteral && n.vt != VT_DATE) {
            // A variable holding 10 against the literal "9" compares "10" with "9" as text and is
            // smaller, while the literal 10 against a variable "9" compares as numbers and is
            // greater.
            std::u16string x = ToStr(n);
            auto y = qor::com::BstrView(s.bstrVal);
            c = x < y ? -1 : (x == y ? 0 : 1);
        } else if (!numLiteral && !textLiteral) {
            c = -1;
        } else if (ParseNumber(qor::com::BstrView(s.bstrVal), dv)) {
            double nv = ToDouble(n);
            c = nv < dv ? -1 : (nv == dv ? 0 : 1);
        } else {
            // A text that isn't a number is greater than any number and raises no error.
            c = -1;
        }
        // With the text on the left, the order found above is the wrong way round.
        if (a.vt == VT_BSTR) c = -c;
    } else {
        double x = ToDouble(a), y = ToDouble(b);
        c = x < y ? -1 : (x == y ? 0 : 1);
    }
    switch (op) {
    case Op::Eq:
        return MakeBool(c == 0);
    case Op::Ne:
        return MakeBool(c != 0);
    case Op::Lt:
        return MakeBool(c < 0);
    case Op::Gt:
        return MakeBool(c > 0);
    case Op::Le:
        return MakeBool(c <= 0);
    case Op::Ge:
        return MakeBool(c >= 0);
    default:
        Fail(13);
    }
}

Var Logic(Op op, const VARIANT& ain, const VARIANT& bin) {
    const VARIANT& a = Deref(ain);
    const VARIANT& b = Deref(bin);
    if (a.vt == VT_NULL || b.vt == VT_NULL) return MakeNull();
    bool boolean = (a.vt == VT_BOOL) && (b.vt == VT_BOOL);
    // Booleans enter as -1 or 0, so one set of bitwise operations serves both as logic and on
    // numbers: True And 3 is 3.
    int32_t x = a.vt == VT_BOOL ? (a.boolVal ? -1 : 0) : ToLong(a);
    int32_t y = b.vt == VT_BOOL ? (b.boolVal ? -1 : 0) : ToLong(b);
    int32_t r;
    switch (op) {
    case Op::And:
        r = x & y;
        break;
    case Op::Or:
        r = x | y;
        break;
    case Op::Xor:
        r = x ^ y;
        break;
    case Op::Eqv:
        // Eqv sets the bits that agree: 5 Eqv 3 has the differing bits 6, and ~6 is -7.
        r = ~(x ^ y);
        break;
    case Op::Imp:
        r = ~x | y;
        break;
    default:
        Fail(13);
    }
    // Two Booleans give a Boolean; mixed with a number, a Boolean ranks as an Integer.
    if (boolean) return MakeBool(r != 0);
    return MakeInt(r, IsIntegerClass(a.vt) && IsIntegerClass(b.vt));
}

Var Negate(const VARIANT& ain) {
    const VARIANT& a = Deref(ain);
    if (a.vt == VT_NULL) return MakeNull();
    // Negated in 64 bits, so the lowest value of a type grows into the next one: -(-32768) is the
    // Long 32768.
    if (IsLongClass(a.vt)) return MakeInt(-int64_t(ToDouble(a)), IsIntegerClass(a.vt));
    if (a.vt == VT_R4) return Var(-a.fltVal);
    // The lowest Currency has no positive counterpart and raises error 6 in MakeCurrencyValue.
    if (a.vt == VT_CY) return MakeCurrencyValue(-__int128(a.cyVal.int64));
    return MakeDouble(-ToDouble(a));
}

Var NotOp(const VARIANT& ain) {
    const VARIANT& a = Deref(ain);
    if (a.vt == VT_NULL) return MakeNull();
    if (a.vt == VT_BOOL) return MakeBool(!a.boolVal);
    // Flips every bit, so Not 5 is -6 and Not Empty is -1.
    return MakeInt(~int64_t(ToLong(a)), IsIntegerClass(a.vt));
}

// Maps one UTF-16 unit to one, for ASCII, Latin-1, Latin Extended-A, Greek and Cyrillic, by their
// fixed distances. The units left out of a range, such as the multiplication sign 0xD7, are not
// capitals and must stay as they are.
char16_t LowerChar(char16_t c) {
    if (c < 0x80) return c >= 'A' && c <= 'Z' ? char16_t(c + 32) : c;
    if ((c >= 0xC0 && c <= 0xDE && c != 0xD7) || (c >= 0x391 && c <= 0x3AB && c != 0x3A2) ||
        (c >= 0x410 && c <= 0x42F))
        return char16_t(c + 32);
    if (c >= 0x400 && c <= 0x40F) return char16_t(c + 80);
    if (c == 0x178) return 0xFF;
    // In these blocks capitals are even and the small letter follows, so 0x100 gives 0x101. In the
    // ranges on the next line the capitals are odd: 0x139 gives 0x13A.
    if ((c >= 0x100 && c <= 0x137 && c != 0x130) || (c >= 0x14A && c <= 0x177)) return char16_t(c | 1);
    if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) return (c & 1) ? char16_t(c + 1) : c;
    return c;
}

// The inverse of LowerChar for its letter pairs. 0x3C2, the final sigma, is left alone because 32
// below it lies no letter; so is 0xDF, whose capital form is two letters.
char16_t UpperChar(char16_t c) {
    if (c < 0x80) return c >= 'a' && c <= 'z' ? char16_t(c - 32) : c;
    if ((c >= 0xE0 && c <= 0xFE && c != 0xF7) || (c >= 0x3B1 && c <= 0x3CB && c != 0x3C2) ||
        (c >= 0x430 && c <= 0x44F))
        return char16_t(c - 32);
    if (c >= 0x450 && c <= 0x45F) return char16_t(c - 80);
    if (c == 0xFF) return 0x178;
    if ((c >= 0x100 && c <= 0x137 && c != 0x131) || (c >= 0x14A && c <= 0x177))
        return char16_t(c & ~char16_t(1));
    if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) return (c & 1) ? c : char16_t(c - 1);
    return c;
}

// One unit replaces one unit, so the length and every position in the text stay the same.
std::u16string LowerText(std::u16string s) {
    for (auto& c : s)
        c = LowerChar(c);
    return s;
}
std::u16string UpperText(std::u16string s) {
    for (auto& c : s)
        c = UpperChar(c);
    return s;
}

// Checks a descriptor from the outside in: its own fields, then bounds and element count, then the
// data block, and only then the elements, as each step reads what the one before has confirmed.
bool SafeArraySane(const SAFEARRAY* psa, size_t maxElements, int depth) {
    if (!psa || psa->cDims == 0 || psa->cDims > SAFEARRAY::kMaxDims) return false;
    VARTYPE t = psa->vt;
    switch (t) {
    case VT_VARIANT:
    case VT_BSTR:
    case VT_ERROR:
    case VT_DISPATCH:
    case VT_UNKNOWN:
        break;
    default:
        if (!IsNumericType(t)) return false;
    }
    UINT size = qor::com::ElementSize(t);
    // The element size must match the type, or stepping through the data would land between
    // elements.
    if (size == 0 || psa->cbElements != size) return false;
    size_t count = 1;
    for (USHORT d = 0; d < psa->cDims; ++d) {
        size_t n = psa->rgsabound[d].cElements;
        int64_t last = int64_t(psa->rgsabound[d].lLbound) + int64_t(n) - 1;
        if (last > INT32_MAX) return false;
        // Dividing instead of multiplying keeps the count from overflowing. With a limit of 1000,
        // bounds of 100 and 20 fail at the second one, as 100 is more than 1000 / 20 = 50.
        if (n != 0 && count > maxElements / n) return false;
        count *= n;
    }
    if (count > maxElements) return false;
    if (count > 0 && !psa->pvData) return false;
    if (!qor::com::SafeArrayHoldsItsData(psa)) return false; // the block holds what the descriptor claims
    if (t != VT_VARIANT) return true;
    // An element that is an array must be as sound as the array that holds it (nested at most
    // 60 deep), or reading it would copy a broken descriptor.
    if (depth >= 60) return false;
    const auto* items = static_cast<const VARIANT*>(psa->pvData);
    for (size_t i = 0; i < count; ++i) {
        const VARIANT& e = items[i];
        if (!(e.vt & VT_ARRAY)) continue;
        if (e.vt & VT_BYREF) return false;
        // A null array pointer has no descriptor to check and is accepted.
        if (!e.parray) continue;
        // The element's tag must name the type its array really holds, since readers may go by
        // either one.
        if (e.parray->vt != (e.vt & VT_TYPEMASK) || !SafeArraySane(e.parray, maxElements, depth + 1))
            return false;
    }
    return true;
}

std::string TypeNameOf(const VARIANT& vin) {
    const VARIANT& v = Deref(vin);
    // Tested first, because the array flag is joined to the element type and would match no case
    // below. The element type doesn't show in the name.
    if (v.vt & VT_ARRAY) return "Variant()";
    switch (v.vt) {
    case VT_EMPTY:
        return "Empty";
    case VT_NULL:
        return "Null";
    case VT_I2:
        return "Integer";
    case VT_I4:
    case VT_INT:
        return "Long";
    case VT_R4:
        return "Single";
    case VT_R8:
        return "Double";
    case VT_CY:
        return "Currency";
    case VT_DATE:
        return "Date";
    case VT_BSTR:
        return "String";
    case VT_BOOL:
        return "Boolean";
    case VT_UI1:
        return "Byte";
    case VT_ERROR:
        return "Error";
    case VT_DISPATCH:
        return v.pdispVal ? "Object" : "Nothing";
    case VT_UNKNOWN:
        return "Unknown";
    default:
        return "Variant";
    }
}

int VarTypeOf(const VARIANT& vin) {
    const VARIANT& v = Deref(vin);
    // Every array reports as an array of Variant, 8192 + 12 = 8204, whatever it holds, in step
    // with TypeNameOf.
    if (v.vt & VT_ARRAY) return VT_ARRAY | VT_VARIANT;
    return v.vt & ~VT_BYREF;
}

} // namespace qor::script::vb
