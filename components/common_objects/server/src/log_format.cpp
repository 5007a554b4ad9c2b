/*
 * Turns printf-style formats and VARIANT arguments into text. FormatMessage cuts the format into
 * pieces that each begin with a conversion, gives the function name to the first and the arguments
 * in order to the rest. FormatOne then parses the conversion, converts the argument to the type it
 * needs and prints it with a spec rebuilt from the parsed parts.
 */
#include "log_format.h"

#include <cstdio>
#include <cstring>

namespace zq::log {

namespace {

struct Spec {
    std::string flags;
    int width = -1;
    int precision = -1;
    char conv = 0;
    size_t length = 0; // characters of the whole conversion, from '%'
    bool valid = false;
};

// Parses "%[flags][width][.precision][length]conv" at the start of s (s[0] == '%').
Spec parseSpec(std::string_view s) {
    Spec sp;
    size_t i = 1;
    while (i < s.size() && std::strchr("-+ #0", s[i]))
        sp.flags.push_back(s[i++]);
    auto number = [&](int* out) {
        int v = 0;
        bool any = false;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
            // Clamping at each digit also keeps the int from overflowing: "9999" runs through 9,
            // 99, 512 and 512.
            v = std::min(v * 10 + (s[i] - '0'), 512); // bounded width and precision
            ++i;
            any = true;
        }
        // Without digits the field keeps its -1, which specPrefix reads as "not given".
        if (any) *out = v;
        return any;
    };
    number(&sp.width);
    if (i < s.size() && s[i] == '.') {
        ++i;
        // A lone dot means precision 0, as in printf: "%.f" prints no decimals.
        if (!number(&sp.precision)) sp.precision = 0;
    }
    // Length modifiers are accepted and ignored: the argument's type decides.
    while (i < s.size() && std::strchr("hlLqjztI", s[i])) {
        // "I64" is three characters long: two are skipped here and the third by the common step
        // below.
        if (s[i] == 'I' && i + 2 < s.size() && s.substr(i + 1, 2) == "64") i += 2;
        ++i;
    }
    if (i < s.size() && std::strchr("diuxXoceEfgGs", s[i])) {
        sp.conv = s[i];
        sp.length = i + 1;
        sp.valid = true;
    }
    return sp;
}

// Leaves out the length modifier, so that the caller can add the one that fits the converted
// value: "%-8hd" becomes "%-8" and then "%-8lld".
std::string specPrefix(const Spec& sp) {
    std::string f = "%" + sp.flags;
    if (sp.width >= 0) f += std::to_string(sp.width);
    if (sp.precision >= 0) f += "." + std::to_string(sp.precision);
    return f;
}

std::string bounded(const char* fmt, auto value) {
    char buf[kPieceLimit + 1];
    int n = std::snprintf(buf, sizeof buf, fmt, value);
    if (n < 0) return {};
    // snprintf returns the length the full text would have had, so a 1500-character result must be
    // cut to the 1023 that are in the buffer.
    return std::string(buf, std::min<size_t>(size_t(n), kPieceLimit));
}

// The argument as text (for %s and for arguments that fit no other conversion).
bool asText(const VARIANT& a, std::string* out) {
    const VARIANT* v = &a;
    if (v->vt == (VT_BYREF | VT_VARIANT) && v->pvarVal) v = v->pvarVal;
    if (v->vt == VT_BOOL) {
        *out = v->boolVal ? "true" : "false";
        return true;
    }
    if (v->vt == VT_EMPTY) {
        *out = "";
        return true;
    }
    CComVariant t;
    if (FAILED(VariantChangeType(&t, v, 0, VT_BSTR))) return false;
    *out = qor::com::BstrToUtf8(t.bstrVal);
    return true;
}

} // namespace

std::string FormatOne(std::string_view specText, const VARIANT& arg) {
    Spec sp = parseSpec(specText);
    if (!sp.valid) return {};
    const VARIANT* v = &arg;
    if (v->vt == (VT_BYREF | VT_VARIANT) && v->pvarVal) v = v->pvarVal;
    std::string prefix = specPrefix(sp);
    // Booleans are written as "true" / "false" whatever the conversion.
    if (v->vt == VT_BOOL || v->vt == VT_BSTR || sp.conv == 's') {
        std::string text;
        if (!asText(*v, &text)) return {};
        if (sp.conv != 's' && v->vt == VT_BSTR) {
            // A number given as text still prints as a number.
            CComVariant n;
            VARTYPE want = std::strchr("eEfgG", sp.conv) ? VT_R8 : VT_I8;
            // The text "42" under %d comes back here as a VT_I8, so the recursion ends after one
            // step. Text that is no number, such as "n/a", falls through and prints as text.
            if (SUCCEEDED(VariantChangeType(&n, v, 0, want))) return FormatOne(specText, n);
        }
        std::string f = "%" + sp.flags;
        if (sp.width >= 0) f += std::to_string(sp.width);
        // Precision would cut a text short: "%.3f" with "offline" would print "off". It is
        // therefore kept for %s alone.
        if (sp.precision >= 0 && sp.conv == 's') f += "." + std::to_string(sp.precision);
        return bounded((f + "s").c_str(), text.c_str());
    }
    if (std::strchr("eEfgG", sp.conv)) {
        CComVariant d;
        if (FAILED(VariantChangeType(&d, v, 0, VT_R8))) {
            std::string text;
            return asText(*v, &text) ? text : std::string();
        }
        std::string s = bounded((prefix + sp.conv).c_str(), d.dblVal);
        for (char& c : s)
            if (c == ',') c = '.'; // the decimal mark is '.' whatever the locale
        return s;
    }
    CComVariant n;
    if (FAILED(VariantChangeType(&n, v, 0, VT_I8))) {
        std::string text;
        return asText(*v, &text) ? text : std::string();
    }
    if (sp.conv == 'c') return bounded((prefix + "c").c_str(), int(n.llVal & 0xFF));
    if (sp.conv == 'd' || sp.conv == 'i') return bounded((prefix + "lld").c_str(), (long long)n.llVal);
    // Unsigned conversions see the 32-bit pattern of a 32-bit value, as printf would.
    unsigned long long u = (v->vt == VT_I8 || v->vt == VT_UI8) ? (unsigned long long)n.llVal
                                                               : (unsigned long long)uint32_t(n.llVal);
    // A VT_I4 of -1 prints under %x as eight f, a VT_I8 of -1 as sixteen.
    return bounded((prefix + "ll" + sp.conv).c_str(), u);
}

HRESULT FormatMessage(std::string& line, std::string_view format, std::string_view functionName,
                      const std::vector<const VARIANT*>& args) {
    // Cut at every '%' that starts a conversion; "%%" is a literal '%' inside a piece.
    std::vector<std::string> pieces(1);
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] == '%' && i + 1 < format.size() && format[i + 1] == '%') {
            pieces.back().push_back('%');
            ++i;
        } else if (format[i] == '%') {
            // Plain text after a conversion stays in its piece: "%s: x=%d mm" gives "", "%s: x="
            // and "%d mm".
            pieces.emplace_back("%");
        } else {
            pieces.back().push_back(format[i]);
        }
    }
    // The line is left as it was; the caller learns from the status that nothing was appended.
    if (pieces.size() == 1) return kNoConversion;
    line += pieces[0];
    CComVariant name{std::string(functionName)};
    size_t next = 0;
    for (size_t p = 1; p < pieces.size(); ++p) {
        const VARIANT* arg;
        if (p == 1) {
            arg = &name;
        } else {
            // What was appended before this point stays in the line. Surplus arguments, on the
            // other hand, are ignored.
            if (next >= args.size()) return kMissingArgument;
            arg = args[next++];
        }
        const std::string& piece = pieces[p];
        Spec sp = parseSpec(piece);
        std::string out;
        if (sp.valid) {
            out = FormatOne(std::string_view(piece).substr(0, sp.length), *arg);
            out += piece.substr(sp.length);
        } else {
            out = piece; // not a conversion we format: the text as written
        }
        // The limit covers the conversion together with the text behind it; the text before the
        // first conversion is not cut.
        if (out.size() > kPieceLimit) out.resize(kPieceLimit);
        line += out;
    }
    return S_OK;
}

} // namespace zq::log
