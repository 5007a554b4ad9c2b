// Reading the optional VARIANT arguments of the USB controllers' methods, and the values they
// answer with.
#pragma once

#include "qor/com/variant.h"

namespace zqhw::spectro {

// An argument the caller passed (an omitted optional one is empty or VT_ERROR).
inline bool Given(const VARIANT& v) {
    return v.vt != VT_EMPTY && v.vt != VT_ERROR;
}

inline double AsDouble(const VARIANT& v) {
    CComVariant d;
    return SUCCEEDED(VariantChangeType(&d, &v, 0, VT_R8)) ? d.dblVal : 0.0;
}

inline long AsLong(const VARIANT& v) {
    CComVariant d;
    return SUCCEEDED(VariantChangeType(&d, &v, 0, VT_I4)) ? d.lVal : 0;
}

inline bool AsBool(const VARIANT& v) {
    CComVariant d;
    return SUCCEEDED(VariantChangeType(&d, &v, 0, VT_BOOL)) && d.boolVal != VARIANT_FALSE;
}

inline CComVariant I4(long v) {
    CComVariant r;
    r.vt = VT_I4;
    r.lVal = v;
    return r;
}

inline CComVariant R8(double d) {
    CComVariant r;
    r.vt = VT_R8;
    r.dblVal = d;
    return r;
}

// A long in a VARIANT of the given integer type (VT_I4, VT_I2, VT_UI1...).
inline CComVariant Typed(long value, VARTYPE vt) {
    CComVariant r;
    r.vt = vt;
    r.lVal = value;
    return r;
}

inline CComVariant Bool(bool b) {
    CComVariant r;
    r.vt = VT_BOOL;
    r.boolVal = b ? VARIANT_TRUE : VARIANT_FALSE;
    return r;
}

} // namespace zqhw::spectro
