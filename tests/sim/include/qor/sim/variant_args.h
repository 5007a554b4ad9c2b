// Arguments of calls through IDispatch, as the automation control's users pass them: each a new
// VARIANT that the caller clears (a string owns its BSTR).
#pragma once

#include <cstdint>
#include <string>

#include "qor/com/com.h"

namespace qor::sim {

inline VARIANT Long(std::int32_t value) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_I4, v.lVal = value;
    return v;
}
inline VARIANT Dbl(double value) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_R8, v.dblVal = value;
    return v;
}
inline VARIANT Str(const std::string& text) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR, v.bstrVal = com::AllocBstr(text);
    return v;
}
// VT_BYREF | VT_VARIANT: an argument the call writes its answer into.
inline VARIANT Ref(VARIANT* target) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BYREF | VT_VARIANT, v.pvarVal = target;
    return v;
}

} // namespace qor::sim
