/*
 * Translates between COM's VARIANT and SAFEARRAY and the data objects' Value and NdArray. Scalars
 * go through ToValue and FromValue, which carry numbers as a double beside a type tag and map the
 * types one by one. Arrays go through ToArray and FromArray, which move the element bytes as one
 * block and cast directly between VType and VARTYPE, so they rely on both enumerations using the
 * same numbers. ArrayDoubles and OptionalLong build on these for callers that want plain doubles
 * or one optional integer.
 */
#include "convert.h"

#include <cstring>

using qor::data::NdArray;
using qor::data::Value;
using qor::data::VType;

namespace zq::detail {

Value ToValue(const VARIANT& in) {
    VARIANT v;
    VariantInit(&v);
    // VariantCopyInd follows a VT_BYREF argument to its value, so the switch needs no by-reference
    // cases. A failed copy gives an Other value without a payload, which FromValue turns into an
    // empty VARIANT.
    if (FAILED(VariantCopyInd(&v, &in))) return Value{VType::Other, 0, {}};
    Value r;
    switch (v.vt) {
    case VT_EMPTY:
        r = Value{};
        break;
    case VT_NULL:
        r = Value{VType::Null, 0, {}};
        break;
    case VT_ERROR:
        r = Value::missing();
        break;
    case VT_I1:
        r = Value{VType::I1, double(v.cVal), {}};
        break;
    case VT_UI1:
        r = Value{VType::UI1, double(v.bVal), {}};
        break;
    case VT_I2:
        r = Value{VType::I2, double(v.iVal), {}};
        break;
    case VT_UI2:
        r = Value{VType::UI2, double(v.uiVal), {}};
        break;
    case VT_I4:
        r = Value{VType::I4, double(v.lVal), {}};
        break;
    case VT_UI4:
        r = Value{VType::UI4, double(v.ulVal), {}};
        break;
    case VT_INT:
        r = Value{VType::Int, double(v.intVal), {}};
        break;
    case VT_UINT:
        r = Value{VType::UInt, double(v.uintVal), {}};
        break;
    // Exact up to 2^53 = 9007199254740992, the range in which a double holds each whole number.
    case VT_I8:
        r = Value{VType::I8, double(v.llVal), {}};
        break;
    case VT_UI8:
        r = Value{VType::UI8, double(v.ullVal), {}};
        break;
    case VT_R4:
        r = Value{VType::R4, double(v.fltVal), {}};
        break;
    case VT_R8:
        r = Value{VType::R8, v.dblVal, {}};
        break;
    case VT_BOOL:
        r = Value::boolean(v.boolVal != 0);
        break;
    case VT_BSTR:
        r = Value::str(qor::com::BstrToUtf8(v.bstrVal));
        break;
    default: {
        // Kept whole: an item property may hold an array or an object.
        auto keep = std::make_shared<CComVariant>(v);
        // The aliasing constructor shares ownership with keep while pointing at the variant
        // itself, so the last Value holding it frees the array or releases the object. FromValue
        // casts this pointer back to CComVariant, so nothing else may be stored there.
        r = Value{VType::Other, 0, {}, std::shared_ptr<const void>(keep, keep.get())};
        break;
    }
    }
    // v is a private copy, and by now r holds its own string or its own CComVariant.
    VariantClear(&v);
    return r;
}

void FromValue(const Value& v, VARIANT* out) {
    // Initialises without freeing, so a caller whose VARIANT still holds something must clear it
    // first.
    VariantInit(out);
    switch (v.type) {
    case VType::Empty:
        break;
    case VType::Null:
        out->vt = VT_NULL;
        break;
    case VType::Error:
        out->vt = VT_ERROR;
        out->scode = DISP_E_PARAMNOTFOUND;
        break;
    case VType::I1:
        out->vt = VT_I1;
        out->cVal = CHAR(v.num);
        break;
    case VType::UI1:
        out->vt = VT_UI1;
        out->bVal = BYTE(v.num);
        break;
    case VType::I2:
        out->vt = VT_I2;
        out->iVal = SHORT(v.num);
        break;
    case VType::UI2:
        out->vt = VT_UI2;
        out->uiVal = USHORT(v.num);
        break;
    case VType::I4:
        out->vt = VT_I4;
        out->lVal = LONG(v.num);
        break;
    case VType::UI4:
        out->vt = VT_UI4;
        out->ulVal = ULONG(v.num);
        break;
    case VType::Int:
        out->vt = VT_INT;
        out->intVal = INT(v.num);
        break;
    case VType::UInt:
        out->vt = VT_UINT;
        out->uintVal = UINT(v.num);
        break;
    case VType::I8:
        out->vt = VT_I8;
        out->llVal = LONGLONG(v.num);
        break;
    case VType::UI8:
        out->vt = VT_UI8;
        out->ullVal = ULONGLONG(v.num);
        break;
    case VType::R4:
        out->vt = VT_R4;
        out->fltVal = FLOAT(v.num);
        break;
    case VType::R8:
        out->vt = VT_R8;
        out->dblVal = v.num;
        break;
    case VType::Bool:
        out->vt = VT_BOOL;
        // VARIANT_TRUE is -1, not 1, so the number cannot be copied across as it is.
        out->boolVal = v.num != 0 ? VARIANT_TRUE : VARIANT_FALSE;
        break;
    case VType::Bstr:
        out->vt = VT_BSTR;
        out->bstrVal = qor::com::AllocBstr(v.text);
        break;
    case VType::Other:
        if (v.opaque) VariantCopy(out, static_cast<const CComVariant*>(v.opaque.get()));
        break;
    default:
        break;
    }
}

HRESULT ToArray(const NdArray& a, VARIANT* out) {
    return ToArray(a.elemType, a.dims, a.bytes.data(), a.bytes.size(), out);
}

HRESULT ToArray(VType type, const std::vector<std::int32_t>& dims, const std::byte* bytes, std::size_t size,
                VARIANT* out) {
    if (!out) return E_POINTER;
    VariantInit(out);
    // From here on a failure leaves out as VT_EMPTY, because its type and pointer are set in the
    // last step.
    if (type == VType::Empty || dims.empty() || dims.size() > 8) return E_FAIL;
    std::vector<SAFEARRAYBOUND> bounds(dims.size());
    for (std::size_t i = 0; i < dims.size(); ++i)
        bounds[i] = SAFEARRAYBOUND{ULONG(dims[i]), 0};
    SAFEARRAY* psa = SafeArrayCreate(VARTYPE(type), UINT(bounds.size()), bounds.data());
    if (!psa) return E_OUTOFMEMORY;
    void* data = nullptr;
    if (FAILED(SafeArrayAccessData(psa, &data))) {
        SafeArrayDestroy(psa);
        return E_FAIL;
    }
    // The length comes from the caller, not from dims, and must fit the new array: 512 by 256
    // elements of VT_I2 take 512 * 256 * 2 = 262144 bytes.
    if (size) std::memcpy(data, bytes, size);
    SafeArrayUnaccessData(psa);
    out->vt = VARTYPE(VT_ARRAY | VARTYPE(type));
    out->parray = psa;
    return S_OK;
}

HRESULT FromArray(const VARIANT& in, NdArray& out) {
    const VARIANT* v = &in;
    if (v->vt == (VT_BYREF | VT_VARIANT) && v->pvarVal) v = v->pvarVal;
    SAFEARRAY* psa = nullptr;
    // Leaves the bare element type: VT_BYREF | VT_ARRAY | VT_I2 is 0x6002 and becomes 2.
    VARTYPE vt = VARTYPE(v->vt & ~(VT_ARRAY | VT_BYREF));
    if ((v->vt & VT_ARRAY) == 0) return E_INVALIDARG;
    psa = (v->vt & VT_BYREF) ? (v->pparray ? *v->pparray : nullptr) : v->parray;
    if (!psa) return E_INVALIDARG;
    UINT dims = SafeArrayGetDim(psa);
    out = NdArray{};
    out.elemType = VType(vt);
    std::size_t count = 1;
    for (UINT d = 1; d <= dims; ++d) {
        LONG lb = 0, ub = -1;
        SafeArrayGetLBound(psa, d, &lb);
        SafeArrayGetUBound(psa, d, &ub);
        // Both bounds are inclusive, so 1 to 10 gives 10. The lower bound itself is not kept.
        out.dims.push_back(std::int32_t(ub - lb + 1));
        count *= std::size_t(std::max<LONG>(0, ub - lb + 1));
    }
    std::size_t elem = qor::data::bytesForVType(out.elemType);
    // The size test also catches an array whose real element width disagrees with its VARIANT's
    // type.
    if (elem == 0 || SafeArrayGetElemsize(psa) != elem) {
        out.bytes.clear();
        return S_OK; // an array the data objects cannot read: the caller refuses the type
    }
    void* data = nullptr;
    HRESULT hr = SafeArrayAccessData(psa, &data);
    if (FAILED(hr)) return hr;
    out.bytes.resize(count * elem);
    if (count) std::memcpy(out.bytes.data(), data, count * elem);
    SafeArrayUnaccessData(psa);
    return S_OK;
}

// A failed conversion and an array without elements both give an empty vector.
std::vector<double> ArrayDoubles(const VARIANT& v) {
    NdArray a;
    if (FAILED(FromArray(v, a))) return {};
    std::vector<double> r(a.count());
    for (std::size_t i = 0; i < r.size(); ++i)
        r[i] = a.at(i);
    return r;
}

std::optional<std::int32_t> OptionalLong(const VARIANT& v) {
    // Missing and unconvertible both come back as nullopt; a caller that must tell them apart
    // tests IsMissing first.
    if (qor::com::IsMissing(v)) return std::nullopt;
    Value c;
    if (qor::data::failed(qor::data::changeType(ToValue(v), VType::I4, c))) return std::nullopt;
    return std::int32_t(c.num);
}

} // namespace zq::detail
