#pragma once
// Text and numbers.
//
// 8-bit texts are UTF-8; wide texts are UTF-16 (char16_t). Device bytes travel as
// ISO-8859-1, byte for byte. Case-insensitive comparison is ASCII-only and never depends on
// the process locale. Numbers are formatted and parsed with '.' as the decimal mark whatever
// the process locale is.

#include <cstdarg>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace qor::os {

// ---- UTF-8 <-> UTF-16 -------------------------------------------------------------------
// Malformed input (bad UTF-8 sequences, lone surrogates) becomes U+FFFD; nothing is dropped
// silently and nothing reads past the input.
std::u16string Utf8ToUtf16(std::string_view utf8);
std::string Utf16ToUtf8(std::u16string_view utf16);
// True when the bytes are well-formed UTF-8.
bool IsValidUtf8(std::string_view bytes);

// ---- ISO-8859-1 (device bytes) ----------------------------------------------------------
// Each byte becomes the code unit of the same value (0xF7 -> U+00F7) and back.
std::u16string Latin1ToWide(std::string_view bytes);
// Code units above 0xFF have no byte: they become `replacement`.
std::string WideToLatin1(std::u16string_view wide, char replacement = '?');
// UTF-8 text to device bytes and back (through the same byte-for-byte mapping).
std::string Utf8ToLatin1(std::string_view utf8, char replacement = '?');
std::string Latin1ToUtf8(std::string_view bytes);

// ---- ASCII case-insensitive comparison ---------------------------------------------------
constexpr char AsciiLower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}
constexpr char AsciiUpper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}
std::string AsciiToLower(std::string_view s);
std::string AsciiToUpper(std::string_view s);
// <0, 0 or >0 like stricmp (bytes compared as unsigned after folding A-Z to a-z).
int ICompare(std::string_view a, std::string_view b);
bool IEquals(std::string_view a, std::string_view b);
bool IStartsWith(std::string_view s, std::string_view prefix);
bool IEndsWith(std::string_view s, std::string_view suffix);
// Case-insensitive find; npos when absent.
std::size_t IFind(std::string_view haystack, std::string_view needle, std::size_t from = 0);
std::size_t IHashOf(std::string_view s);

// Functors for ordered and unordered containers keyed case-insensitively.
struct ILess {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const { return ICompare(a, b) < 0; }
};
struct IEqual {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const { return IEquals(a, b); }
};
struct IHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return IHashOf(s); }
};

// Leading and trailing blanks (space, tab, CR, LF, VT, FF) removed.
std::string_view TrimView(std::string_view s);
std::string Trim(std::string_view s);

// ---- numbers ----------------------------------------------------------------------------
// printf-style formatting in the "C" numeric locale, whatever the process or thread locale:
// Format("%.*g", 15, v), Format("%g", v), Format("%.2f", v), Format("%d", n), Format("%i:%02i", m, s)...
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string FormatV(const char* format, std::va_list args);
// Shortest forms used everywhere: "%.*g" with the given precision (15 for integers and
// doubles, 6 for floats), and "%.*f".
std::string FormatG(double value, int precision = 6);
std::string FormatFixed(double value, int decimals);

// Parsing in the "C" numeric locale, like strtod/strtol: leading blanks, an optional sign,
// then as many characters as form a number. `consumed` (if given) receives the count of
// characters used, 0 when no number was found. The optional forms fail when nothing or not
// everything (but trailing blanks) was a number.
double ParseDoublePrefix(std::string_view text, std::size_t* consumed = nullptr);
long long ParseIntPrefix(std::string_view text, std::size_t* consumed = nullptr, int base = 10);
std::optional<double> ParseDouble(std::string_view text);
std::optional<long long> ParseInt(std::string_view text, int base = 10);
// The C run time's atof/atoi, locale-independent (0 when no number).
double AtoF(std::string_view text);
int AtoI(std::string_view text);

} // namespace qor::os
