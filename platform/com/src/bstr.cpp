// BSTR allocation, UTF-8/UTF-16 conversion and GUID text.
#include <qor/com/bstr.h>
#include <qor/os/text.h>

#include <cstdio>
#include <cstdlib>
#include <limits>

namespace {
// Layout: [uint32 byte length][text][zero char16]. The pointer handed out is the text.
constexpr size_t kPrefix = sizeof(uint32_t);

// Null bytes ask for byteLen zero bytes instead of a copy. The result is null on failure;
// otherwise the caller owns it and must release it with SysFreeString, because the block starts
// before the returned pointer.
BSTR allocBytes(const void* bytes, size_t byteLen) {
    // The margin keeps the length within its 32-bit prefix and the sum below from wrapping where
    // size_t has 32 bits.
    if (byteLen > std::numeric_limits<uint32_t>::max() - 16) return nullptr;
    // Room for a whole trailing char16 zero even for odd byte lengths.
    auto* raw = static_cast<uint8_t*>(std::malloc(kPrefix + byteLen + 2 * sizeof(char16_t)));
    if (!raw) return nullptr;
    // The prefix counts the text without its terminator: "ab" stores 4 in a block of 4 + 4 + 4
    // bytes.
    uint32_t len = uint32_t(byteLen);
    std::memcpy(raw, &len, kPrefix);
    if (bytes)
        std::memcpy(raw + kPrefix, bytes, byteLen);
    else
        std::memset(raw + kPrefix, 0, byteLen);
    // With 3 text bytes, zeros fill offsets 3 to 6, so the char16 at offset 4 is a whole zero.
    std::memset(raw + kPrefix + byteLen, 0, 2 * sizeof(char16_t));
    return reinterpret_cast<BSTR>(raw + kPrefix);
}

// The text must be non-null and end in a zero; SysAllocString checks for null before calling.
size_t len16(const OLECHAR* s) {
    size_t n = 0;
    while (s[n])
        ++n;
    return n;
}
} // namespace

// Null gives null, while "" gives a real string of length 0. Text after an embedded zero is lost;
// SysAllocStringLen keeps it.
BSTR SysAllocString(const OLECHAR* text) {
    if (!text) return nullptr;
    return allocBytes(text, len16(text) * sizeof(OLECHAR));
}

// No terminator is looked for, so text must hold at least length characters. Null text gives a
// zero-filled string of that length.
BSTR SysAllocStringLen(const OLECHAR* text, UINT length) {
    return allocBytes(text, size_t(length) * sizeof(OLECHAR));
}

// An odd length is kept in the prefix, but SysStringLen rounds it down: 3 bytes count as 1
// character.
BSTR SysAllocStringByteLen(const char* bytes, UINT byteLength) {
    return allocBytes(bytes, byteLength);
}

int SysReAllocString(BSTR* bstr, const OLECHAR* text) {
    if (!bstr) return 0;
    BSTR n = SysAllocString(text);
    // Null text is no failure: the old string is freed, *bstr becomes null and the result is 1.
    if (text && !n) return 0;
    // The old string goes after the copy is made, so text may point into it, and a failed
    // allocation leaves it in place.
    SysFreeString(*bstr);
    *bstr = n;
    return 1;
}

int SysReAllocStringLen(BSTR* bstr, const OLECHAR* text, UINT length) {
    if (!bstr) return 0;
    BSTR n = SysAllocStringLen(text, length);
    // Here null always means failure, since null text also yields an allocated string.
    if (!n) return 0;
    SysFreeString(*bstr);
    *bstr = n;
    return 1;
}

void SysFreeString(BSTR bstr) {
    if (bstr) std::free(reinterpret_cast<uint8_t*>(bstr) - kPrefix);
}

UINT SysStringByteLen(BSTR bstr) {
    if (!bstr) return 0;
    uint32_t len;
    // The length comes from the prefix, so embedded zeros are counted.
    std::memcpy(&len, reinterpret_cast<uint8_t*>(bstr) - kPrefix, kPrefix);
    return len;
}

UINT SysStringLen(BSTR bstr) {
    return SysStringByteLen(bstr) / sizeof(OLECHAR);
}

namespace qor::com {

std::u16string Utf8ToUtf16(std::string_view s) {
    std::u16string out;
    // Enough for the whole result: no sequence yields more UTF-16 units than it has bytes.
    out.reserve(s.size());
    size_t i = 0;
    while (i < s.size()) {
        uint8_t c = uint8_t(s[i]);
        // These defaults serve a byte that cannot start a sequence: it becomes one U+FFFD and
        // decoding resumes at the next byte.
        uint32_t cp = 0xFFFD;
        size_t n = 1;
        if (c < 0x80) {
            cp = c;
        } else if ((c & 0xE0) == 0xC0) {
            n = 2;
        } else if ((c & 0xF0) == 0xE0) {
            n = 3;
        } else if ((c & 0xF8) == 0xF0) {
            n = 4;
        }
        if (n > 1) {
            // A sequence cut off by the end gives one U+FFFD per byte: E2 82 gives two.
            if (i + n > s.size()) {
                n = 1;
            } else {
                // The mask keeps the lead byte's payload: 0x1F, 0x0F or 0x07 for 2, 3 or 4 bytes.
                // E2 82 AC goes 0x2, 0x82, 0x20AC.
                uint32_t v = c & (0xFF >> (n + 1));
                bool ok = true;
                for (size_t k = 1; k < n; ++k) {
                    uint8_t d = uint8_t(s[i + k]);
                    if ((d & 0xC0) != 0x80) {
                        ok = false;
                        break;
                    }
                    v = (v << 6) | (d & 0x3F);
                }
                // The smallest value for each length rejects overlong forms: C0 80 decodes to 0,
                // below 0x80. A well-formed sequence with a forbidden value is skipped whole as
                // one U+FFFD, whereas a bad continuation byte skips just the lead, so that byte is
                // decoded afresh.
                static const uint32_t minFor[] = {0, 0, 0x80, 0x800, 0x10000};
                if (ok && v >= minFor[n] && v <= 0x10FFFF && !(v >= 0xD800 && v <= 0xDFFF))
                    cp = v;
                else
                    n = ok ? n : 1;
            }
        }
        // 0x1F600 less 0x10000 is 0xF600, which splits into D83D and DE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(char16_t(0xD800 + (cp >> 10)));
            out.push_back(char16_t(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(char16_t(cp));
        }
        i += n;
    }
    return out;
}

std::string Utf16ToUtf8(std::u16string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        uint32_t cp = s[i];
        // A high surrogate counts only with a low one right after it; an unpaired half becomes
        // U+FFFD, so such text does not survive a round trip.
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00);
            // The low half is already used and must not be read again as unpaired.
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = 0xFFFD;
        }
        if (cp < 0x80) {
            out.push_back(char(cp));
        } else if (cp < 0x800) {
            out.push_back(char(0xC0 | (cp >> 6)));
            out.push_back(char(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(char(0xE0 | (cp >> 12)));
            out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(char(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(char(0xF0 | (cp >> 18)));
            out.push_back(char(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(char(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

BSTR AllocBstr(std::string_view utf8) {
    return AllocBstr(std::u16string_view(Utf8ToUtf16(utf8)));
}

// An empty view may have null data, which allocBytes accepts, so null is returned only when the
// allocation fails.
BSTR AllocBstr(std::u16string_view utf16) {
    // Always a real BSTR (never null), even for "".
    return SysAllocStringLen(utf16.data(), UINT(utf16.size()));
}

std::string BstrToUtf8(BSTR b) {
    return Utf16ToUtf8(BstrView(b));
}

namespace {
// ASCII only, as qor::os::IEquals for 8-bit text.
char16_t lower(char16_t c) {
    return (c >= u'A' && c <= u'Z') ? char16_t(c - u'A' + u'a') : c;
}
} // namespace

// Letters outside A to Z must match exactly.
bool EqualsNoCase(std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
    return qor::os::IEquals(a, b);
}

std::string GuidToString(REFGUID g) {
    // The text takes 38 characters plus the closing zero.
    char buf[40];
    std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1, g.Data2,
                  g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6],
                  g.Data4[7]);
    return buf;
}

// Accepts 36 characters, or 38 with braces, in either letter case. *out is written only after
// everything has parsed, and a null out merely tests the text.
bool GuidFromString(const std::string& text, GUID* out) {
    std::string_view s(text);
    if (s.size() == 38) {
        if (s.front() != '{' || s.back() != '}') return false;
        s = s.substr(1, 36);
    }
    if (s.size() != 36) return false;
    // No bounds check is needed inside: the length is 36 by now and the last read ends at index
    // 35.
    auto hex = [&](size_t pos, size_t n, uint32_t* v) {
        *v = 0;
        for (size_t i = 0; i < n; ++i) {
            char c = s[pos + i];
            uint32_t d;
            if (c >= '0' && c <= '9')
                d = uint32_t(c - '0');
            else if (c >= 'a' && c <= 'f')
                d = uint32_t(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                d = uint32_t(c - 'A' + 10);
            else
                return false;
            *v = (*v << 4) | d;
        }
        return true;
    };
    if (s[8] != '-' || s[13] != '-' || s[18] != '-' || s[23] != '-') return false;
    GUID g{};
    uint32_t v;
    if (!hex(0, 8, &v)) return false;
    g.Data1 = v;
    if (!hex(9, 4, &v)) return false;
    g.Data2 = uint16_t(v);
    if (!hex(14, 4, &v)) return false;
    g.Data3 = uint16_t(v);
    // The hyphen at 23 splits Data4: two bytes start at 19 and 21, the other six at 24 to 34.
    for (int i = 0; i < 2; ++i) {
        if (!hex(19 + 2 * size_t(i), 2, &v)) return false;
        g.Data4[i] = uint8_t(v);
    }
    for (int i = 0; i < 6; ++i) {
        if (!hex(24 + 2 * size_t(i), 2, &v)) return false;
        g.Data4[2 + i] = uint8_t(v);
    }
    if (out) *out = g;
    return true;
}

} // namespace qor::com

// One object may hand out different pointers for different interfaces, but COM requires its
// IUnknown to be the same each time, so those are compared.
bool IsEqualObject(IUnknown* a, IUnknown* b) {
    if (a == b) return true;
    if (!a || !b) return false;
    IUnknown* ua = nullptr;
    IUnknown* ub = nullptr;
    a->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&ua));
    b->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&ub));
    // Testing ua keeps two failed queries, both null, from passing as the same object.
    bool same = ua && ua == ub;
    if (ua) ua->Release();
    if (ub) ub->Release();
    return same;
}
