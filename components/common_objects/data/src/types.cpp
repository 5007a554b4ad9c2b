/*
 * Turns tagged values into other variant types and supplies the small lookups the data object
 * needs for format names, default axes and unit labels. A conversion first reduces its input to
 * one double, parsing text where necessary, and then lets the target type decide on rounding,
 * range check and result code. Text to text and the words for true and false leave before that
 * step. The output value is written just before a success return, so a refused conversion leaves
 * the caller's value as it was.
 */
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

#include "qor/data/axis.h"
#include "qor/data/types.h"
#include "qor/os/number_parser.h"

namespace qor::data {

const char* formatName(DataFormat f) {
    switch (f) {
    case DataFormat::Int8:
        return "Int8";
    case DataFormat::UInt:
        return "UInt";
    case DataFormat::Int16:
        return "Int16";
    case DataFormat::UInt16:
        return "UInt16";
    case DataFormat::Int32:
        return "Int32";
    case DataFormat::UInt32:
        return "UInt32";
    case DataFormat::Float:
        return "Float";
    case DataFormat::Double:
        return "Double";
    case DataFormat::LongDouble:
        return "LongDouble";
    default:
        return "Undefined";
    }
}

bool isValidFormat(std::int32_t f) {
    return f >= 1 && f <= 9;
}

namespace {

QOR_NUMBER_PARSER_BEGIN
bool parseNumber(const std::string& s, double& out) {
    // std::from_chars takes neither leading blanks nor a plus sign, so both are stripped here; it
    // also ignores the locale, so the decimal separator is a point.
    std::size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t'))
        ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t'))
        --e;
    if (b == e) return false;
    if (s[b] == '+') ++b;
    auto r = std::from_chars(s.data() + b, s.data() + e, out);
    // Parsing must stop exactly at the trimmed end: "12 " gives 12, while "12abc" stops at the a
    // and is refused.
    return r.ec == std::errc() && r.ptr == s.data() + e;
}
QOR_NUMBER_PARSER_END

bool intRange(VType t, double& lo, double& hi) {
    switch (t) {
    case VType::I1:
        lo = -128;
        hi = 127;
        return true;
    case VType::UI1:
        lo = 0;
        hi = 255;
        return true;
    case VType::I2:
        lo = -32768;
        hi = 32767;
        return true;
    case VType::UI2:
        lo = 0;
        hi = 65535;
        return true;
    case VType::I4:
    case VType::Int:
        lo = -2147483648.0;
        hi = 2147483647.0;
        return true;
    case VType::UI4:
    case VType::UInt:
        lo = 0;
        hi = 4294967295.0;
        return true;
    case VType::I8:
        lo = -9223372036854775808.0;
        hi = 9223372036854775807.0;
        return true;
    case VType::UI8:
        lo = 0;
        hi = 18446744073709551615.0;
        return true;
    default:
        return false;
    }
}

bool isNumeric(VType t) {
    double lo, hi;
    return intRange(t, lo, hi) || t == VType::R4 || t == VType::R8 || t == VType::Bool;
}

} // namespace

HResult changeType(const Value& in, VType target, Value& out) {
    double v = 0;
    switch (in.type) {
    case VType::Empty:
        v = 0;
        break;
    case VType::Bstr:
        if (target == VType::Bstr) {
            out = in;
            return kOk;
        }
        // Just these four spellings count as words. Other text goes through the number parser, so
        // "1" becomes true and "TRUE" is a type mismatch.
        if (target == VType::Bool &&
            (in.text == "True" || in.text == "False" || in.text == "true" || in.text == "false")) {
            out = Value::boolean(in.text[0] == 'T' || in.text[0] == 't');
            return kOk;
        }
        if (!parseNumber(in.text, v)) return kTypeMismatch;
        break;
    default:
        if (!isNumeric(in.type)) return kTypeMismatch;
        v = in.num;
    }
    if (target == VType::Bstr) {
        char buf[64];
        if (in.type == VType::Bool) {
            out = Value::str(v != 0 ? "True" : "False");
            return kOk;
        }
        // Writes the shortest text that reads back as the same double, which fits easily in 64
        // characters: 0.1 gives "0.1".
        auto r = std::to_chars(buf, buf + sizeof buf, v);
        out = Value::str(std::string(buf, r.ptr));
        return kOk;
    }
    if (target == VType::Bool) {
        out = Value::boolean(v != 0);
        return kOk;
    }
    if (target == VType::R8) {
        out = Value{VType::R8, v, {}};
        return kOk;
    }
    if (target == VType::R4) {
        // Checked before the cast, because converting a finite double beyond float's range is
        // undefined. Infinities and NaN pass through.
        if (std::isfinite(v) && std::fabs(v) > std::numeric_limits<float>::max()) return kOverflow;
        out = Value{VType::R4, double(float(v)), {}};
        return kOk;
    }
    double lo, hi;
    if (!intRange(target, lo, hi)) return kTypeMismatch;
    // NaN compares false with both bounds and would slip past the range check below.
    if (!std::isfinite(v)) return kOverflow;
    double r = std::nearbyint(v); // half to even in the default rounding mode
    // The rounded value is what gets checked: for UI1, 255.4 becomes 255 and fits, 255.5 becomes
    // 256 and overflows.
    if (r < lo || r > hi) return kOverflow;
    out = Value{target, r, {}};
    return kOk;
}

std::shared_ptr<Axis> makeDefaultAxis(std::int32_t first, std::int32_t count) {
    std::vector<double> v(count > 0 ? std::size_t(count) : 0);
    // The sum is formed in double, so a start near the 32-bit limit cannot overflow; a count of
    // zero or less gives an empty axis.
    for (std::size_t i = 0; i < v.size(); ++i)
        v[i] = double(first) + double(i);
    return std::make_shared<PlainAxis>(std::move(v), "Default Axis");
}

const char* labelForUnits(std::int32_t u) {
    if (u == 1 || u == 2 || u == 28) return "Spatial";
    if (u == 8 || u == 10) return "Energy";
    if (u == 9) return "Relative cm-1";
    if (u >= 11 && u <= 16) return "Time";
    return "Wavelength";
}

} // namespace qor::data
