#pragma once
// Locale-independent number texts of the file formats ('.' as decimal mark whatever the
// process locale): the printf forms "%g", "%.8g", "%.2f", "%8.2f" and a strtod-like parser.
#include <charconv>
#include <cmath>
#include <string>
#include <string_view>

#include "qor/os/number_parser.h"

namespace qor::filters::detail {

inline std::string FmtG(double v, int precision = 6) {
    if (std::isnan(v)) return "nan";
    if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
    char b[64];
    auto r = std::to_chars(b, b + sizeof b, v, std::chars_format::general, precision);
    return std::string(b, r.ptr);
}

inline std::string FmtF(double v, int decimals, int width = 0) {
    std::string s;
    if (std::isnan(v)) {
        s = "nan";
    } else if (std::isinf(v)) {
        s = v < 0 ? "-inf" : "inf";
    } else {
        char b[400];
        auto r = std::to_chars(b, b + sizeof b, v, std::chars_format::fixed, decimals);
        s.assign(b, r.ptr);
    }
    if (static_cast<int>(s.size()) < width) s.insert(0, static_cast<std::size_t>(width) - s.size(), ' ');
    return s;
}

// Parses a number at the start of `s` (after blanks) like strtod in the C locale; returns
// the characters used (0 when there is no number).
inline std::size_t ParseNumber(std::string_view s, double& v) {
    std::size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t'))
        ++i;
    std::size_t start = i;
    if (i < s.size() && s[i] == '+') ++start, ++i;
    QOR_NUMBER_PARSER_BEGIN
    auto r = std::from_chars(s.data() + start, s.data() + s.size(), v);
    QOR_NUMBER_PARSER_END
    if (r.ec != std::errc() && r.ec != std::errc::result_out_of_range) return 0;
    return static_cast<std::size_t>(r.ptr - s.data());
}

inline double AtoF(std::string_view s) {
    double v = 0;
    return ParseNumber(s, v) ? v : 0.0;
}

inline long long AtoI(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t'))
        ++i;
    bool neg = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
    long long v = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9' && v < 1000000000000LL)
        v = v * 10 + (s[i++] - '0');
    return neg ? -v : v;
}

} // namespace qor::filters::detail
