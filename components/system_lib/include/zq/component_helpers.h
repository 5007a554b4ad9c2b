// Small helpers every component shares: VARIANT to a number or a text with one parsing rule,
// creation of an object by ProgID, and a registry key that closes itself. Header only; a component
// reaches it through the ZQSystemLib include folder (target ZQComponentHelpers).
//
// Threads: every function is safe on any thread; a KeyCloser belongs to the scope that holds it.
#pragma once

#include <qor/com/com.h>

#include <string>

#include "qor/os/registry.h"
#include "qor/os/text.h"

namespace zq {

// Text to a number, the one rule of the components: leading blanks are skipped, an optional sign
// and the decimal digits that follow are taken, the rest is ignored; a text without digits is 0.
inline long TextToLong(const std::string& text) {
    std::size_t used = 0;
    const long long n = qor::os::ParseIntPrefix(text, &used, 10);
    return used ? static_cast<long>(n) : 0;
}

// VARIANT to an integer as link settings and command parameters take it: integers as they
// are, floating-point values truncated toward zero, texts by TextToLong. Any other type answers
// false and leaves *out unchanged.
inline bool VariantToLong(const VARIANT& v, long* out) {
    if (!out) return false;
    switch (v.vt) {
    case VT_I1:
        *out = v.cVal;
        return true;
    case VT_I2:
        *out = v.iVal;
        return true;
    case VT_I4:
        *out = v.lVal;
        return true;
    case VT_INT:
        *out = v.intVal;
        return true;
    case VT_UI1:
        *out = v.bVal;
        return true;
    case VT_UI2:
        *out = v.uiVal;
        return true;
    case VT_UI4:
        *out = static_cast<long>(v.ulVal);
        return true;
    case VT_UINT:
        *out = static_cast<long>(v.uintVal);
        return true;
    case VT_R4:
        *out = static_cast<long>(v.fltVal);
        return true;
    case VT_R8:
        *out = static_cast<long>(v.dblVal);
        return true;
    case VT_BSTR:
        *out = TextToLong(qor::com::BstrToUtf8(v.bstrVal));
        return true;
    default:
        return false;
    }
}

// VARIANT to a double through the platform's conversion ('.' as the decimal mark whatever the
// locale); false (out unchanged) when it does not convert.
inline bool VariantToDouble(const VARIANT& v, double* out) {
    if (!out) return false;
    CComVariant d;
    if (FAILED(VariantChangeType(&d, &v, 0, VT_R8)) || d.vt != VT_R8) return false;
    *out = d.dblVal;
    return true;
}

// VARIANT to a wide text through the platform's conversion; false (out unchanged) when it does
// not convert.
inline bool VariantToText(const VARIANT& v, std::u16string* out) {
    if (!out) return false;
    CComVariant t;
    if (FAILED(VariantChangeType(&t, &v, 0, VT_BSTR)) || t.vt != VT_BSTR) return false;
    *out = t.bstrVal ? std::u16string(t.bstrVal, SysStringLen(t.bstrVal)) : std::u16string();
    return true;
}

// Creates an object by ProgID; null when the ProgID does not resolve or the creation fails.
template <class T> CComPtr<T> TryCreateByProgId(const char16_t* progId) {
    CComPtr<T> p;
    if (FAILED(p.CoCreateInstance(progId))) p.Release();
    return p;
}

// Creates an object by ProgID; raises ComError with the creation's failure (E_POINTER when it
// answered success without an object).
template <class T> CComPtr<T> CreateByProgId(const char16_t* progId) {
    CComPtr<T> p;
    const HRESULT hr = p.CoCreateInstance(progId);
    if (FAILED(hr) || !p) throw ComError(FAILED(hr) ? hr : E_POINTER);
    return p;
}

// A registry key closed when the scope ends.
struct KeyCloser {
    qor::os::HKEY key = nullptr;
    KeyCloser() = default;
    KeyCloser(const KeyCloser&) = delete;
    KeyCloser& operator=(const KeyCloser&) = delete;
    ~KeyCloser() {
        if (key) qor::os::RegCloseKey(key);
    }
};

} // namespace zq
