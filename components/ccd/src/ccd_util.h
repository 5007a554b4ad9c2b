// Small helpers of the CCD component (text, object creation, the two text file readers).
#pragma once

#include <string>
#include <vector>

#include "zqccd/ccd_base.h"
#include "zqccd/ccd_files.h"

namespace zqccd::detail {

using qor::com::Check;
using qor::os::WAIT_OBJECT_0;
using qor::os::WAIT_TIMEOUT;

inline void CopyOut(VARIANT* dst, const CComVariant& src) {
    if (dst) VariantCopy(dst, &src);
}

inline std::string Utf8(const std::u16string& s) {
    return qor::com::Utf16ToUtf8(s);
}
inline std::u16string Utf16(const std::string& s) {
    return qor::com::Utf8ToUtf16(s);
}

template <class T> void NeedPtr(T* p) {
    if (!p) throw ComError(E_POINTER);
}

using zq::CreateByProgId;

inline CComVariant VariantI2(VARIANT_BOOL b) {
    CComVariant v;
    v.vt = VT_I2;
    v.iVal = b;
    return v;
}

// Hands a value out through the caller's pointer; E_POINTER where there is none.
template <class T, class U> HRESULT PutOut(T* out, const U& value) {
    if (!out) return E_POINTER;
    *out = value;
    return S_OK;
}

// One entry of a first/next enumeration: its text and token at `pos`, or no text and token -1
// past the end. `entry` gives the text and the token of an element.
template <class List, class Entry>
HRESULT EnumEntryAt(const List& list, size_t pos, BSTR* description, long* token, Entry entry) {
    if (pos >= list.size()) {
        if (description) *description = nullptr;
        if (token) *token = -1;
        return S_OK;
    }
    const auto [text, value] = entry(list[pos]);
    if (description) *description = qor::com::AllocBstr(std::u16string_view(text));
    if (token) *token = value;
    return S_OK;
}

inline std::u16string BstrText(BSTR b) {
    return b ? std::u16string(b, SysStringLen(b)) : std::u16string();
}

} // namespace zqccd::detail

namespace qor::com {
inline std::u16string BstrToUtf16(BSTR b) {
    return zqccd::detail::BstrText(b);
}
} // namespace qor::com
