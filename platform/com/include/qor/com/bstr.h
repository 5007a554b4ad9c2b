// BSTR: length-prefixed UTF-16 text allocated by the runtime. A null BSTR is the empty text.
// The 4 bytes before the pointer hold the length in bytes; the text is followed by a zero.
#pragma once

#include <qor/com/base.h>

#include <string>
#include <string_view>

QOR_COM_API BSTR SysAllocString(const OLECHAR* text);
// The length here counts UTF-16 units, while the next function counts bytes.
QOR_COM_API BSTR SysAllocStringLen(const OLECHAR* text, UINT length); // text may be null: zero-filled
QOR_COM_API BSTR SysAllocStringByteLen(const char* bytes, UINT byteLength);
QOR_COM_API int SysReAllocString(BSTR* bstr, const OLECHAR* text);
QOR_COM_API int SysReAllocStringLen(BSTR* bstr, const OLECHAR* text, UINT length);
QOR_COM_API void SysFreeString(BSTR bstr);
// Counts UTF-16 units, half the byte count: three characters give 3 here and 6 from
// SysStringByteLen.
QOR_COM_API UINT SysStringLen(BSTR bstr);
QOR_COM_API UINT SysStringByteLen(BSTR bstr);

namespace qor::com {
// UTF-8 <-> UTF-16. Invalid sequences become U+FFFD.
QOR_COM_API std::u16string Utf8ToUtf16(std::string_view utf8);
QOR_COM_API std::string Utf16ToUtf8(std::u16string_view utf16);
// A BSTR from UTF-8 text (caller frees), and the UTF-8 text of a BSTR (null gives "").
QOR_COM_API BSTR AllocBstr(std::string_view utf8);
QOR_COM_API BSTR AllocBstr(std::u16string_view utf16);
QOR_COM_API std::string BstrToUtf8(BSTR b);
inline std::u16string_view BstrView(BSTR b) {
    // Uses the stored length, so embedded zeros are kept. The view borrows the buffer and must not
    // outlive b.
    return b ? std::u16string_view(b, SysStringLen(b)) : std::u16string_view();
}
// Compares ignoring ASCII case only (locale-independent).
QOR_COM_API bool EqualsNoCase(std::u16string_view a, std::u16string_view b);
QOR_COM_API bool EqualsNoCase(std::string_view a, std::string_view b);
} // namespace qor::com

// CComBSTR: an owning BSTR.
class CComBSTR {
public:
    CComBSTR() = default;
    // Needed because a plain nullptr would otherwise match both the UTF-16 and the UTF-8 pointer
    // constructors.
    CComBSTR(std::nullptr_t) {}
    // Stops at the first zero; text with embedded zeros needs the overload with a length.
    CComBSTR(const OLECHAR* text) : m_str(SysAllocString(text)) {}
    CComBSTR(const OLECHAR* text, UINT len) : m_str(SysAllocStringLen(text, len)) {}
    CComBSTR(std::u16string_view text) : m_str(qor::com::AllocBstr(text)) {}
    // UTF-8 text.
    CComBSTR(const char* utf8) : m_str(utf8 ? qor::com::AllocBstr(std::string_view(utf8)) : nullptr) {}
    CComBSTR(const std::string& utf8) : m_str(qor::com::AllocBstr(std::string_view(utf8))) {}
    CComBSTR(const CComBSTR& o) : m_str(o.Copy()) {}
    CComBSTR(CComBSTR&& o) noexcept : m_str(std::exchange(o.m_str, nullptr)) {}
    ~CComBSTR() { SysFreeString(m_str); }
    CComBSTR& operator=(const CComBSTR& o) {
        if (this != std::addressof(o)) {
            // Copied before the old buffer is freed, and by length, so embedded zeros survive.
            BSTR c = o.Copy();
            SysFreeString(m_str);
            m_str = c;
        }
        return *this;
    }
    CComBSTR& operator=(CComBSTR&& o) noexcept {
        // std::addressof is required, since operator& returns the inner BSTR*. A self-move would
        // otherwise free the text and lose it.
        if (this != std::addressof(o)) {
            SysFreeString(m_str);
            m_str = std::exchange(o.m_str, nullptr);
        }
        return *this;
    }
    CComBSTR& operator=(const OLECHAR* text) {
        // Allocating before freeing lets text point into this string's own buffer.
        BSTR c = SysAllocString(text);
        SysFreeString(m_str);
        m_str = c;
        return *this;
    }
    // The temporary converts the UTF-8 text, and the move assignment then takes over its buffer.
    CComBSTR& operator=(const char* utf8) { return *this = CComBSTR(utf8); }
    CComBSTR& operator=(const std::string& utf8) { return *this = CComBSTR(utf8); }

    operator BSTR() const { return m_str; }
    // Exposes the raw pointer without freeing it, so the string should be empty before it is used
    // as an out parameter.
    BSTR* operator&() { return &m_str; }
    UINT Length() const { return SysStringLen(m_str); }
    bool IsEmpty() const { return Length() == 0; }
    BSTR Copy() const { return m_str ? SysAllocStringLen(m_str, SysStringLen(m_str)) : nullptr; }
    HRESULT CopyTo(BSTR* out) const {
        if (!out) return E_POINTER;
        *out = Copy();
        // A null source copies as null and succeeds; only a null copy of a non-null string means
        // the allocation failed.
        return (m_str && !*out) ? E_OUTOFMEMORY : S_OK;
    }
    // Takes ownership, so b must come from the Sys allocation functions and must not be freed by
    // the caller.
    void Attach(BSTR b) {
        SysFreeString(m_str);
        m_str = b;
    }
    BSTR Detach() { return std::exchange(m_str, nullptr); }
    void Empty() {
        SysFreeString(m_str);
        m_str = nullptr;
    }
    CComBSTR& Append(std::u16string_view more) {
        // Works on a separate copy, so more may be a view of this same string: appending "ab" to
        // itself gives "abab".
        std::u16string s(view());
        s += more;
        return *this = CComBSTR(std::u16string_view(s));
    }
    CComBSTR& Append(const char* utf8) { return Append(qor::com::Utf8ToUtf16(utf8 ? utf8 : "")); }
    CComBSTR& operator+=(const CComBSTR& o) { return Append(o.view()); }
    std::u16string_view view() const { return qor::com::BstrView(m_str); }
    std::string utf8() const { return qor::com::BstrToUtf8(m_str); }
    // Case-sensitive, and a null string equals an allocated empty one because both give an empty
    // view.
    friend bool operator==(const CComBSTR& a, const CComBSTR& b) { return a.view() == b.view(); }

    BSTR m_str = nullptr;
};
