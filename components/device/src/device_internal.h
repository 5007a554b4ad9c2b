// Helpers shared by the device sources.
#pragma once

#include <zq/component_helpers.h>
#include <zq/zqsystemlib.h>

#include <string>

#include "zqdev/triggers.h"

#include "zqdev/device.h"

namespace zqdev::detail {

using zq::KeyCloser;
using zq::TryCreateByProgId;

// A text for the error builder, whose message texts expand "%n" and "%%": every '%' is doubled
// so that the text comes out as written.
inline std::string Literal(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        out += c;
        if (c == '%') out += '%';
    }
    return out;
}

inline CComVariant Utf16Var(const std::u16string& s) {
    return CComVariant(s.c_str());
}
inline std::string Narrow(const std::u16string& s) {
    return qor::com::Utf16ToUtf8(s);
}

// Experiment parameters: read by type and converted (a parameter the list lacks counts as 0).
CComVariant ExpParam(IZQExpParamList* params, long type, VARTYPE vt);
long ExpLong(IZQExpParamList* params, long type);
double ExpDouble(IZQExpParamList* params, long type);

// The byte size of the array a VARIANT holds (one dimension); -1 when it holds no array.
inline long ArrayBytes(const VARIANT& v) {
    if (!(v.vt & VT_ARRAY) || (v.vt & VT_BYREF) || !v.parray || SafeArrayGetDim(v.parray) != 1) return -1;
    LONG lb = 0, ub = -1;
    SafeArrayGetLBound(v.parray, 1, &lb);
    SafeArrayGetUBound(v.parray, 1, &ub);
    return (ub - lb + 1) * static_cast<long>(SafeArrayGetElemsize(v.parray));
}

inline long VarLong(const CComVariant& v, long fallback = 0) {
    return v.vt == VT_I4 ? v.lVal : fallback;
}
inline std::u16string VarText(const CComVariant& v) {
    return v.vt == VT_BSTR && v.bstrVal ? std::u16string(v.bstrVal, SysStringLen(v.bstrVal))
                                        : std::u16string();
}

} // namespace zqdev::detail

// The enumeration state of one trigger table.
struct CZQDevice::TriggerTable {
    std::map<long, std::unique_ptr<zqdev::CZQSupportedTriggerInfo>>* entries = nullptr;
    std::map<long, std::unique_ptr<zqdev::CZQSupportedTriggerInfo>>::iterator cursor;
    bool cursorSet = false;
    zqdev::CZQSupportedTriggerInfo* current = nullptr;
    zqdev::CZQTriggerEvent* currentEvent = nullptr;
    bool input = true;
    const char16_t* NoAddresses() const { return input ? u"No Input Triggers" : u"No output Triggers"; }
    const char16_t* NoEvents() const { return input ? u"No Input Events" : u"No output Events"; }
};
