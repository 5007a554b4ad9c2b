/*
 * Converts text between UTF-8, UTF-16 and ISO-8859-1, compares it without regard to ASCII case,
 * and formats and reads numbers the same way under any user locale. The conversions go through
 * single code points and do not fail: input that can't be decoded or represented becomes a
 * replacement character. Number reading is layered. The prefix parsers read as far as they can,
 * ParseDouble and ParseInt insist on the whole text, and the typed readers first allow nothing but
 * plain decimal notation. The layers share errno to tell a value that is out of range.
 */
#include "qor/os/text.h"
#include "qor/os/typed_number.h"

#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <locale.h>

#include "qor/os/number_parser.h"
#include <algorithm>
#include <vector>

namespace qor::os {

// ---- UTF-8 / UTF-16 ---------------------------------------------------------------------

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one code point at s[i]; advances i past it. Malformed input yields U+FFFD and
// advances by one byte (or by the bytes of a truncated sequence).
char32_t DecodeUtf8(std::string_view s, std::size_t& i) {
    // Needs i < s.size(); the callers' loops see to that.
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) {
        ++i;
        return b0;
    }
    int len;
    char32_t cp;
    // The smallest code point that needs this length. It exposes overlong forms: E0 80 80 decodes
    // to 0, below 0x800, and is refused.
    char32_t min;
    // C0 and C1 could only begin overlong forms, and 80 to BF are continuation bytes without a
    // lead, so they fall through to the last branch.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2;
        cp = b0 & 0x1F;
        min = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3;
        cp = b0 & 0x0F;
        min = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4;
        cp = b0 & 0x07;
        min = 0x10000;
    } else {
        ++i;
        return kReplacement;
    }
    std::size_t j = i + 1;
    // Each continuation byte adds six bits: E2 82 AC starts with 0x2, becomes 0x82 and then
    // 0x20AC, the euro sign.
    for (int k = 1; k < len; ++k, ++j) {
        if (j >= s.size() || (static_cast<unsigned char>(s[j]) & 0xC0) != 0x80) {
            // Stops on the byte that broke the sequence, so that it is decoded afresh: E2 41 gives
            // U+FFFD and then 'A'.
            i = j; // skip the truncated sequence
            return kReplacement;
        }
        cp = (cp << 6) | (static_cast<unsigned char>(s[j]) & 0x3F);
    }
    i = j;
    // i is already past the whole sequence, so an overlong form, a surrogate or a value above
    // U+10FFFF gives a single U+FFFD.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return kReplacement;
    return cp;
}

// Does not check cp; the callers pass no surrogates and nothing above U+10FFFF. Example: 0xE9
// becomes C3 (0xC0 | 3) and A9 (0x80 | 0x29).
void AppendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

} // namespace

std::u16string Utf8ToUtf16(std::string_view utf8) {
    std::u16string out;
    // Enough for any input: a sequence of one to three bytes makes one unit, one of four bytes
    // makes two.
    out.reserve(utf8.size());
    std::size_t i = 0;
    while (i < utf8.size()) {
        char32_t cp = DecodeUtf8(utf8, i);
        if (cp >= 0x10000) {
            // Splits the 20 bits above 0x10000 into two halves: U+1F600 leaves 0xF600, whose upper
            // part 0x3D gives D83D and lower part 0x200 gives DE00.
            cp -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (cp >> 10));
            out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
    }
    return out;
}

std::string Utf16ToUtf8(std::u16string_view utf16) {
    std::string out;
    out.reserve(utf16.size());
    for (std::size_t i = 0; i < utf16.size(); ++i) {
        char32_t c = utf16[i];
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 && utf16[i + 1] <= 0xDFFF) {
                // Joins the pair again; the extra step of i skips its second half.
                c = 0x10000 + ((c - 0xD800) << 10) + (utf16[i + 1] - 0xDC00);
                ++i;
            } else {
                // A lone surrogate has no valid UTF-8 form, so it is replaced and not encoded as
                // it stands.
                c = kReplacement;
            }
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            c = kReplacement;
        }
        AppendUtf8(out, c);
    }
    return out;
}

bool IsValidUtf8(std::string_view bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        const std::size_t start = i;
        const char32_t cp = DecodeUtf8(bytes, i);
        // DecodeUtf8 returns the same value for an error and for a real U+FFFD, so the length
        // decides: a sequence that starts with EF and breaks off early takes two bytes at most.
        if (cp == kReplacement) {
            // A literal U+FFFD is valid: it is three bytes EF BF BD.
            if (!(i - start == 3 && static_cast<unsigned char>(bytes[start]) == 0xEF)) return false;
        }
    }
    return true;
}

// ---- ISO-8859-1 -------------------------------------------------------------------------

std::u16string Latin1ToWide(std::string_view bytes) {
    std::u16string out(bytes.size(), u'\0');
    // The code points 0 to FF equal the byte values. Going through unsigned char keeps E9 from
    // being sign-extended to FFE9 where char is signed.
    for (std::size_t i = 0; i < bytes.size(); ++i)
        out[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[i]));
    return out;
}

// Works unit by unit, so a character outside the 16-bit range, a surrogate pair, gives two
// replacements; Utf8ToLatin1 gives one.
std::string WideToLatin1(std::u16string_view wide, char replacement) {
    std::string out(wide.size(), '\0');
    for (std::size_t i = 0; i < wide.size(); ++i)
        out[i] = wide[i] <= 0xFF ? static_cast<char>(static_cast<unsigned char>(wide[i])) : replacement;
    return out;
}

std::string Utf8ToLatin1(std::string_view utf8, char replacement) {
    std::string out;
    out.reserve(utf8.size());
    std::size_t i = 0;
    while (i < utf8.size()) {
        const char32_t cp = DecodeUtf8(utf8, i);
        // Malformed input comes back as U+FFFD, is above 0xFF and so turns into the replacement
        // too.
        out += cp <= 0xFF ? static_cast<char>(static_cast<unsigned char>(cp)) : replacement;
    }
    return out;
}

std::string Latin1ToUtf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (char c : bytes)
        AppendUtf8(out, static_cast<unsigned char>(c));
    return out;
}

// ---- ASCII case ---------------------------------------------------------------------------

std::string AsciiToLower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        c = AsciiLower(c);
    return out;
}

std::string AsciiToUpper(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        c = AsciiUpper(c);
    return out;
}

// Compares as unsigned bytes, so non-ASCII text sorts after ASCII whether or not char is signed.
// If one string begins the other, the shorter comes first: "ab" before "ABC".
int ICompare(std::string_view a, std::string_view b) {
    const std::size_t n = a.size() < b.size() ? a.size() : b.size();
    for (std::size_t i = 0; i < n; ++i) {
        const auto ca = static_cast<unsigned char>(AsciiLower(a[i]));
        const auto cb = static_cast<unsigned char>(AsciiLower(b[i]));
        if (ca != cb) return ca < cb ? -1 : 1;
    }
    if (a.size() == b.size()) return 0;
    return a.size() < b.size() ? -1 : 1;
}

bool IEquals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
    return true;
}

bool IStartsWith(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && IEquals(s.substr(0, prefix.size()), prefix);
}

bool IEndsWith(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && IEquals(s.substr(s.size() - suffix.size()), suffix);
}

// An empty needle matches at once at from, provided from is not past the end.
std::size_t IFind(std::string_view haystack, std::string_view needle, std::size_t from) {
    if (needle.size() > haystack.size()) return std::string_view::npos;
    for (std::size_t i = from; i + needle.size() <= haystack.size(); ++i)
        if (IEquals(haystack.substr(i, needle.size()), needle)) return i;
    return std::string_view::npos;
}

// Folds case as IEquals does, so strings that are equal there hash alike, which a hash table using
// the two together depends on.
std::size_t IHashOf(std::string_view s) {
    // FNV-1a over the folded bytes.
    std::uint64_t h = 1469598103934665603ull;
    for (char c : s) {
        h ^= static_cast<unsigned char>(AsciiLower(c));
        h *= 1099511628211ull;
    }
    return static_cast<std::size_t>(h);
}

// The result points into s and must not outlive its text. The list of blanks is fixed, so the
// locale plays no part; a text of blanks gives an empty view.
std::string_view TrimView(std::string_view s) {
    auto blank = [](char c) {
        return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
    };
    std::size_t b = 0, e = s.size();
    while (b < e && blank(s[b]))
        ++b;
    while (e > b && blank(s[e - 1]))
        --e;
    return s.substr(b, e - b);
}

std::string Trim(std::string_view s) {
    return std::string(TrimView(s));
}

// ---- numbers ------------------------------------------------------------------------------

namespace {

locale_t CLocale() {
    // Made on first use and kept until the program ends, since the number functions on any thread
    // go on using it.
    static const locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return loc;
}

// Switches the calling thread to the "C" locale for its lifetime.
class CLocaleScope {
public:
    // uselocale affects the calling thread alone and returns the previous setting, which the
    // destructor puts back on every way out.
    CLocaleScope() : old_(uselocale(CLocale())) {}
    ~CLocaleScope() { uselocale(old_); }
    // A copy would restore the old locale a second time, perhaps in the middle of another scope.
    CLocaleScope(const CLocaleScope&) = delete;
    CLocaleScope& operator=(const CLocaleScope&) = delete;

private:
    locale_t old_;
};

} // namespace

std::string FormatV(const char* format, std::va_list args) {
    CLocaleScope scope;
    char small[256];
    std::va_list copy;
    // The first vsnprintf uses up its argument list, so it gets the copy and args stays fresh for
    // a second pass.
    va_copy(copy, args);
    const int n = std::vsnprintf(small, sizeof small, format, copy);
    va_end(copy);
    if (n < 0) return {};
    // n does not count the terminator: 255 characters still fit into small, 256 take the longer
    // way below.
    if (static_cast<std::size_t>(n) < sizeof small) return std::string(small, static_cast<std::size_t>(n));
    // One more byte for the terminator that vsnprintf writes; the resize takes it off again.
    std::string out(static_cast<std::size_t>(n) + 1, '\0');
    std::vsnprintf(out.data(), out.size(), format, args);
    out.resize(static_cast<std::size_t>(n));
    return out;
}

std::string Format(const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    std::string s = FormatV(format, args);
    va_end(args);
    return s;
}

// precision counts significant digits here and places after the point in FormatFixed: 3.14159 with
// 3 gives "3.14" here and "3.142" there.
std::string FormatG(double value, int precision) {
    return Format("%.*g", precision, value);
}

std::string FormatFixed(double value, int decimals) {
    return Format("%.*f", decimals, value);
}

QOR_NUMBER_PARSER_BEGIN
double ParseDoublePrefix(std::string_view text, std::size_t* consumed) {
    const std::string s(text); // zero-terminated copy
    char* end = nullptr;
    // Follows strtod, so leading blanks are skipped and counted as consumed, and "inf", "nan" and
    // hexadecimal forms are read too.
    const double v = strtod_l(s.c_str(), &end, CLocale());
    const std::size_t used = static_cast<std::size_t>(end - s.c_str());
    if (consumed) *consumed = used;
    return used ? v : 0.0;
}
QOR_NUMBER_PARSER_END

QOR_NUMBER_PARSER_BEGIN
long long ParseIntPrefix(std::string_view text, std::size_t* consumed, int base) {
    const std::string s(text);
    char* end = nullptr;
    // Success does not clear errno, so an old ERANGE would look like an overflow of this number to
    // ParseInt.
    errno = 0;
    // A value out of range comes back as the nearest limit of long long, with ERANGE in errno.
    const long long v = strtoll_l(s.c_str(), &end, base, CLocale());
    const std::size_t used = static_cast<std::size_t>(end - s.c_str());
    if (consumed) *consumed = used;
    return used ? v : 0;
}
QOR_NUMBER_PARSER_END

std::optional<double> ParseDouble(std::string_view text) {
    std::size_t used = 0;
    const double v = ParseDoublePrefix(text, &used);
    // Blanks may follow the number, other text may not: "12 " is read, "12px" is refused.
    if (used == 0 || !TrimView(text.substr(used)).empty()) return std::nullopt;
    return v;
}

std::optional<long long> ParseInt(std::string_view text, int base) {
    std::size_t used = 0;
    errno = 0;
    const long long v = ParseIntPrefix(text, &used, base);
    // Without the ERANGE test a number that is too large would pass as the limit of long long.
    if (used == 0 || errno == ERANGE || !TrimView(text.substr(used)).empty()) return std::nullopt;
    return v;
}

namespace {
// Sign, digits, '.', digits, exponent: the plain decimal form and nothing else.
bool IsPlainDecimal(std::string_view t, bool integer) {
    std::size_t i = 0;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    std::size_t digits = 0;
    auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    while (i < t.size() && isDigit(t[i]))
        ++i, ++digits;
    if (!integer && i < t.size() && t[i] == '.') {
        ++i;
        while (i < t.size() && isDigit(t[i]))
            ++i, ++digits;
    }
    // Digits on one side of the point are enough: "5." and ".5" pass, "." and "-" do not.
    if (digits == 0) return false;
    if (!integer && i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        ++i;
        if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
        std::size_t exp = 0;
        while (i < t.size() && isDigit(t[i]))
            ++i, ++exp;
        if (exp == 0) return false;
    }
    // Whatever is left over refuses the text, which shuts out "0x10", "1 000" and a second point;
    // "inf" and "nan" already failed for lack of digits.
    return i == t.size();
}
} // namespace

std::optional<double> ReadTypedNumber(std::string_view text, char decimalMark) {
    std::string t(TrimView(text));
    if (decimalMark != '.' && t.find(decimalMark) != std::string::npos) {
        if (t.find('.') != std::string::npos) return std::nullopt; // both marks: a grouping
        // With ',' as the mark, "1,5" becomes "1.5". A repeated mark, as in "1,234,5", turns into
        // two points and fails the check below.
        std::replace(t.begin(), t.end(), decimalMark, '.');
    }
    if (!IsPlainDecimal(t, false)) return std::nullopt;
    std::size_t used = 0;
    // ParseDoublePrefix does not clear errno itself, so it has to be done here for the range test.
    errno = 0;
    const double v = ParseDoublePrefix(t, &used);
    // ERANGE: past the double range, or too small for it ("1e-400" is no 0).
    if (used != t.size() || !std::isfinite(v) || errno == ERANGE) return std::nullopt;
    return v;
}

std::optional<long long> ReadTypedInteger(std::string_view text) {
    const std::string_view t = TrimView(text);
    if (!IsPlainDecimal(t, true)) return std::nullopt;
    // Base 10 is given outright, so leading zeros do not mean octal: "010" is 10. A value out of
    // range gives nullopt.
    return ParseInt(t, 10);
}

double AtoF(std::string_view text) {
    // The lenient reader: takes the number at the start and ignores the rest, so "12px" gives 12
    // and "abc" gives 0.
    return ParseDoublePrefix(text);
}

int AtoI(std::string_view text) {
    return static_cast<int>(ParseIntPrefix(text));
}

} // namespace qor::os
