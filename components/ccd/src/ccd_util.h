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

inline std::u16string BstrText(BSTR b) {
    return b ? std::u16string(b, SysStringLen(b)) : std::u16string();
}

} // namespace zqccd::detail

namespace qor::com {
inline std::u16string BstrToUtf16(BSTR b) {
    return zqccd::detail::BstrText(b);
}
} // namespace qor::com
