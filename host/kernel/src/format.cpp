// The kernel's message formatter. Formats may come from string tables, language files or
// callers; they are never handed to printf as they are. Each placeholder is parsed here and
// converted with the type of its argument.

#include <cstdio>
#include <cstring>
#include <string>

#include "kernel_state.h"

namespace qor {

namespace {

// One parsed placeholder. The value -1 means "not given", which must stay distinct from 0: "%.f"
// asks for precision 0, while "%f" leaves the precision to printf's default.
struct Spec {
    std::string flags;
    int width = -1;
    int precision = -1;
    char conversion = 0;
};

// Parses one placeholder after '%'; returns the position after it.
std::size_t ParseSpec(const char* f, std::size_t i, Spec* spec) {
    // The test of f[i] must come first: strchr also finds the terminating zero, so without it the
    // loop would run past the end of the format.
    while (f[i] && std::strchr("-+ #0", f[i]))
        spec->flags += f[i++];
    if (f[i] >= '0' && f[i] <= '9') {
        spec->width = 0;
        while (f[i] >= '0' && f[i] <= '9')
            spec->width = std::min(spec->width * 10 + (f[i++] - '0'), 256);
    }
    if (f[i] == '.') {
        ++i;
        spec->precision = 0;
        while (f[i] >= '0' && f[i] <= '9')
            spec->precision = std::min(spec->precision * 10 + (f[i++] - '0'), 256);
    }
    // Length letters are dropped, because the type of the argument and not the format decides the
    // size; Printf puts "ll" back where it is due.
    while (f[i] && std::strchr("hlLqjzt", f[i]))
        ++i;
    spec->conversion = f[i];
    // At the end of the text the position stays on the terminator and the conversion is 0, which
    // tells both callers to stop.
    return f[i] ? i + 1 : i;
}

// Rebuilds a format from the checked parts, so the conversion letter must suit the type of
// `value`; the callers cast to match. Only the long long types get a length prefix.
std::string Printf(const Spec& s, char conversion, auto value) {
    std::string fmt = "%" + s.flags;
    if (s.width >= 0) fmt += std::to_string(s.width);
    if (s.precision >= 0) fmt += "." + std::to_string(s.precision);
    if constexpr (std::is_same_v<decltype(value), long long>)
        fmt += "ll";
    else if constexpr (std::is_same_v<decltype(value), unsigned long long>)
        fmt += "ll";
    fmt += conversion;
    // The widest number fits: a sign, 309 digits, the point and 256 decimals make 567 characters.
    // A longer text is cut to 599.
    char buffer[600];
    int n = std::snprintf(buffer, sizeof buffer, fmt.c_str(), value);
    if (n < 0) return {};
    // snprintf returns the length it wanted, not the length written, so it is capped before the
    // buffer is read.
    return std::string(buffer, static_cast<std::size_t>(std::min<int>(n, sizeof buffer - 1)));
}

long long AsInteger(const ReportArg& a) {
    switch (a.kind) {
    case ReportArg::Kind::Int:
    case ReportArg::Kind::UInt:
        return a.i;
    case ReportArg::Kind::Double:
        return static_cast<long long>(a.d);
    default:
        return 0;
    }
}

double AsDouble(const ReportArg& a) {
    switch (a.kind) {
    case ReportArg::Kind::Int:
        return static_cast<double>(a.i);
    case ReportArg::Kind::UInt:
        return static_cast<double>(static_cast<unsigned long long>(a.i));
    case ReportArg::Kind::Double:
        return a.d;
    default:
        return 0;
    }
}

} // namespace

std::string FormatReport(const char* format, std::initializer_list<ReportArg> args) {
    std::string out;
    if (!format) return out;
    const ReportArg* next = args.begin();
    for (std::size_t i = 0; format[i];) {
        if (format[i] != '%') {
            out += format[i++];
            continue;
        }
        // Looking one ahead stays inside the text, since a final '%' is followed by the
        // terminator.
        if (format[i + 1] == '%') {
            out += '%';
            i += 2;
            continue;
        }
        Spec spec;
        i = ParseSpec(format, i + 1, &spec);
        const char c = spec.conversion;
        if (!c) break;
        if (c == 'n') continue; // never writes anything
        const ReportArg none;
        // When the arguments run out, the placeholder gets the empty `none` and prints nothing;
        // the text around it is still copied.
        const ReportArg& a = next != args.end() ? *next++ : none;
        if (!a.given()) continue;
        switch (c) {
        case 'd':
        case 'i':
            // A text argument under a numeric conversion is printed as it is, without width or
            // precision, and is not read as a number.
            out += a.kind == ReportArg::Kind::Text ? std::string(a.s) : Printf(spec, 'd', AsInteger(a));
            break;
        case 'u':
        case 'x':
        case 'X':
        case 'o':
            out += a.kind == ReportArg::Kind::Text
                       ? std::string(a.s)
                       : Printf(spec, c, static_cast<unsigned long long>(AsInteger(a)));
            break;
        case 'c':
            out += a.kind == ReportArg::Kind::Text
                       ? std::string(a.s, std::min<std::size_t>(1, std::strlen(a.s)))
                       : std::string(1, static_cast<char>(AsInteger(a)));
            break;
        case 's':
            if (a.kind == ReportArg::Kind::Text)
                out += Printf(spec, 's', a.s);
            else if (a.kind == ReportArg::Kind::Double)
                out += Printf(Spec{}, 'g', a.d);
            else
                out += std::to_string(a.i);
            break;
        case 'g':
        case 'G':
        case 'f':
        case 'F':
        case 'e':
        case 'E':
            out += a.kind == ReportArg::Kind::Text ? std::string(a.s) : Printf(spec, c, AsDouble(a));
            break;
        default:
            break; // unknown conversion: the argument is used up, nothing printed
        }
    }
    return out;
}

// Lists the conversion letters in order, using the same parser as FormatReport: "%d of %5.2f%%"
// gives "df". Widths, flags and literal text leave no trace.
std::string FormatSignature(const char* format) {
    std::string sig;
    if (!format) return sig;
    for (std::size_t i = 0; format[i];) {
        if (format[i] != '%') {
            ++i;
            continue;
        }
        if (format[i + 1] == '%') {
            i += 2;
            continue;
        }
        Spec spec;
        i = ParseSpec(format, i + 1, &spec);
        if (!spec.conversion) break;
        sig += spec.conversion;
    }
    return sig;
}

} // namespace qor
