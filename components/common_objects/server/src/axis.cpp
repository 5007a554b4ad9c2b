/*
 * Keeps the values of one axis in a SAFEARRAY and offers them to COM clients. SetLimits builds the
 * array and fixes the number of points; later calls change single values or replace the whole
 * array with one of the same length. Reading goes through GetValue, which gives doubles whatever
 * the element type, and both the nearest-value search and the text dump rely on it. The COM class
 * at the end owns one axis object from FinalConstruct to FinalRelease and forwards each call to it
 * through GuardedCall.
 */
#include "axis.h"

#include <cmath>
#include <cstdio>
#include <new>
#include <qor/com/errorinfo.h>

namespace {
// At 8 bytes a value this allows an array of at most 128 MB.
constexpr int64_t kMaxAxisPoints = int64_t{1} << 24;
} // namespace

CZQAxisObject::CZQAxisObject() = default;

CZQAxisObject::~CZQAxisObject() {
    // The object owns its array. Destroying a null array is allowed, so an axis that never got
    // limits needs no check.
    SafeArrayDestroy(values_);
}

// The upper limit is exclusive: limits 0 and 1024 give 1024 points with the values 0 to 1023.
// Equal limits give an empty axis. Values set earlier are lost.
HRESULT CZQAxisObject::SetLimits(LONG min, LONG max) {
    // The limits are compared and subtracted in 64 bits, because the difference of two LONGs can
    // overflow, as with -1 and 2147483647. After both checks it is at most 2^24, so the 32-bit
    // subtractions below are in range.
    if (int64_t(max) < int64_t(min)) return E_INVALIDARG;
    // An axis holds one value per detector point: a range past any detector would only ask
    // for gigabytes.
    if (int64_t(max) - int64_t(min) > kMaxAxisPoints) return E_INVALIDARG;
    SAFEARRAY* a = SafeArrayCreateVector(VT_R8, 0, ULONG(max - min));
    if (!a) return E_OUTOFMEMORY;
    double* d = nullptr;
    SafeArrayAccessData(a, reinterpret_cast<void**>(&d));
    for (LONG i = 0; i < max - min; ++i)
        d[i] = double(min) + i;
    // The lock has to be released before the array is kept, since SafeArrayDestroy refuses a
    // locked array.
    SafeArrayUnaccessData(a);
    // The old array goes only once the new one is filled, so a refused range or a failed
    // allocation leaves the axis as it was.
    SafeArrayDestroy(values_);
    values_ = a;
    min_ = min;
    max_ = max;
    count_ = max - min;
    return S_OK;
}

HRESULT CZQAxisObject::GetLimits(LONG* min, LONG* max) const {
    if (!min || !max) return E_POINTER;
    *min = min_;
    *max = max_;
    return S_OK;
}

// The index addresses the values array: 0 to its element count - 1.
HRESULT CZQAxisObject::SetValue(LONG index, const VARIANT& value) {
    if (!values_) return E_INVALIDARG;
    // An array taken over by SetValuesByArray may start at a bound other than 0. The caller's
    // index still counts from 0 and is shifted: with a lower bound of 1, index 0 addresses element
    // 1.
    LONG lb = 0, ub = -1;
    SafeArrayGetLBound(values_, 1, &lb);
    SafeArrayGetUBound(values_, 1, &ub);
    // For an empty array the upper bound lies one below the lower, so the difference is -1 and
    // every index is refused.
    if (index < 0 || int64_t(index) > int64_t(ub) - lb) return DISP_E_BADINDEX;
    CComVariant v;
    VARTYPE et = VT_R8;
    SafeArrayGetVartype(values_, &et);
    // The value takes the element type of the array, not the other way round, so a double put into
    // an array of integers is rounded. Elements that are themselves variants receive a double.
    HRESULT hr = VariantChangeType(&v, &value, 0, et == VT_VARIANT ? VARTYPE(VT_R8) : et);
    if (FAILED(hr)) return hr;
    LONG at = lb + index;
    if (et == VT_VARIANT) return SafeArrayPutElement(values_, &at, &v);
    // Texts and interfaces go in as themselves, every other type by the address of its value.
    if (et == VT_BSTR) return SafeArrayPutElement(values_, &at, v.bstrVal);
    if (et == VT_UNKNOWN || et == VT_DISPATCH) return SafeArrayPutElement(values_, &at, v.punkVal);
    // The numeric members of a VARIANT share one place in its union, so the address of llVal
    // serves for a double or a short as well. SafeArrayPutElement copies the element, and v frees
    // its own content afterwards.
    return SafeArrayPutElement(values_, &at, &v.llVal);
}

// Reads one element and converts it to a double, so callers need not know the element type. Text
// that is not a number makes the call fail.
HRESULT CZQAxisObject::GetValue(LONG index, VARIANT* value) const {
    if (!value) return E_POINTER;
    if (!values_) return E_INVALIDARG;
    LONG lb = 0, ub = -1;
    SafeArrayGetLBound(values_, 1, &lb);
    SafeArrayGetUBound(values_, 1, &ub);
    if (index < 0 || int64_t(index) > int64_t(ub) - lb) return DISP_E_BADINDEX;
    VARTYPE et = VT_R8;
    SafeArrayGetVartype(values_, &et);
    LONG at = lb + index;
    CComVariant raw;
    HRESULT hr;
    if (et == VT_VARIANT) {
        hr = SafeArrayGetElement(values_, &at, &raw);
    } else {
        // The type is set before the read so that raw frees a string or releases an interface that
        // SafeArrayGetElement hands over.
        raw.vt = et;
        hr = SafeArrayGetElement(values_, &at, &raw.llVal);
    }
    if (FAILED(hr)) return hr;
    // The result is built in a local, so the caller's variant is written only on success. Its
    // former content is not cleared.
    VARIANT out;
    VariantInit(&out);
    hr = VariantChangeType(&out, &raw, 0, VT_R8);
    if (FAILED(hr)) return hr;
    *value = out;
    return S_OK;
}

// Replaces all values with a copy of the caller's array, including its element type and lower
// bound. The length must equal the count fixed by SetLimits, which keeps count_ and the array in
// step.
HRESULT CZQAxisObject::SetValuesByArray(const VARIANT& in) {
    const VARIANT* v = &in;
    // Automation clients may pass a variable by reference, so one such level is followed to the
    // variant that holds the array.
    if (v->vt == (VT_BYREF | VT_VARIANT) && v->pvarVal) v = v->pvarVal;
    if (!(v->vt & VT_ARRAY)) return E_INVALIDARG;
    SAFEARRAY* src = (v->vt & VT_BYREF) ? (v->pparray ? *v->pparray : nullptr) : v->parray;
    // An axis is one row of values: its index addresses a one-dimensional array.
    if (!src || SafeArrayGetDim(src) != 1) return E_INVALIDARG;
    LONG lb = 0, ub = -1;
    SafeArrayGetLBound(src, 1, &lb);
    SafeArrayGetUBound(src, 1, &ub);
    if (int64_t(ub) - lb + 1 != count_) return E_INVALIDARG;
    SAFEARRAY* copy = nullptr;
    // The copy is made before the old array is destroyed, so a failed copy changes nothing, and
    // the caller keeps its own array.
    HRESULT hr = SafeArrayCopy(src, &copy);
    if (FAILED(hr)) return hr;
    SafeArrayDestroy(values_);
    values_ = copy;
    return S_OK;
}

// Hands out a copy that the caller frees, with the element type it is stored in. An axis without
// values gives success and a null array marked as doubles.
HRESULT CZQAxisObject::GetValuesByArray(VARIANT* value) const {
    if (!value) return E_POINTER;
    SAFEARRAY* copy = nullptr;
    if (values_) {
        HRESULT hr = SafeArrayCopy(values_, &copy);
        if (FAILED(hr)) return hr;
    }
    VARTYPE et = VT_R8;
    if (copy && FAILED(SafeArrayGetVartype(copy, &et))) et = VT_R8;
    VariantInit(value);
    value->vt = VARTYPE(VT_ARRAY | et);
    value->parray = copy;
    return S_OK;
}

// Looks at every point, so the values need not be sorted. Elements that do not convert to a number
// are passed over, and the call fails if none is left.
HRESULT CZQAxisObject::GetIndexNearestValue(const VARIANT& value, LONG* index) const {
    if (!index) return E_POINTER;
    CComVariant target;
    HRESULT hr = VariantChangeType(&target, &value, 0, VT_R8);
    if (FAILED(hr)) return hr;
    if (!values_ || count_ <= 0) return E_FAIL;
    LONG best = -1;
    double bestDist = 0;
    for (LONG i = 0; i < count_; ++i) {
        CComVariant v;
        if (FAILED(GetValue(i, &v))) continue;
        double d = std::fabs(v.dblVal - target.dblVal);
        // Only a strictly smaller distance replaces the best one, so the lowest index wins a tie:
        // for values 1 and 2 and a target of 1.5 the answer is 0.
        if (best < 0 || d < bestDist) {
            best = i;
            bestDist = d;
        }
    }
    if (best < 0) return E_FAIL;
    *index = best;
    return S_OK;
}

HRESULT CZQAxisObject::PutLabel(BSTR label) {
    label_ = CComBSTR(qor::com::BstrView(label));
    return S_OK;
}

// The caller receives a newly allocated string and has to free it.
HRESULT CZQAxisObject::GetLabel(BSTR* label) const {
    if (!label) return E_POINTER;
    *label = qor::com::AllocBstr(label_.view());
    return S_OK;
}

// With a null or empty name the label, limits and values go to the debug trace as text.
// SysStringLen gives 0 for a null string.
HRESULT CZQAxisObject::DumpToFile(BSTR fileName) const {
    if (SysStringLen(fileName) > 0) return S_OK; // no file is written
    std::string text = "Axis Dump\n=========\n";
    char line[128];
    text += "Label: " + label_.utf8() + "\n";
    std::snprintf(line, sizeof line, "Min[%i] Max [%i]\n", min_, max_);
    text += line;
    for (LONG i = 0; i < count_; ++i) {
        CComVariant v;
        GetValue(i, &v);
        // A value that could not be read leaves v empty and is printed as 0.0000, so the dump
        // keeps one line for every point.
        std::snprintf(line, sizeof line, "Data Point#[%i] -->Axis Val:[%.4f]\n", i,
                      v.vt == VT_R8 ? v.dblVal : 0.0);
        text += line;
    }
    qor::com::DebugTrace(text);
    return S_OK;
}

// ---- COM class ----------------------------------------------------------------------------
HRESULT CZQAxisInterface::FinalConstruct() {
    // The nothrow form turns a failed allocation into a null pointer, which is reported as
    // E_OUTOFMEMORY. ATL calls this before clients can use the object, so the methods below use
    // axis_ without a check.
    axis_ = new (std::nothrow) CZQAxisObject();
    return axis_ ? S_OK : E_OUTOFMEMORY;
}
// ATL calls this when the last reference is released.
void CZQAxisInterface::FinalRelease() {
    delete axis_;
    axis_ = nullptr;
}
HRESULT CZQAxisInterface::SetLimits(LONG min, LONG max) {
    // The axis object's HRESULT is passed on as the result of the lambda. The method name and
    // interface id go along to GuardedCall, so a new method has to pass its own name.
    return qor::com::GuardedCall("CZQAxisInterface::SetLimits", IID_IZQAxis,
                                 [&]() -> HRESULT { return axis_->SetLimits(min, max); });
}
HRESULT CZQAxisInterface::GetLimits(LONG* min, LONG* max) {
    return qor::com::GuardedCall("CZQAxisInterface::GetLimits", IID_IZQAxis,
                                 [&]() -> HRESULT { return axis_->GetLimits(min, max); });
}
HRESULT CZQAxisInterface::SetValue(LONG index, VARIANT value) {
    return qor::com::GuardedCall("CZQAxisInterface::SetValue", IID_IZQAxis,
                                 [&]() -> HRESULT { return axis_->SetValue(index, value); });
}
HRESULT CZQAxisInterface::GetValue(LONG index, VARIANT* value) {
    return qor::com::GuardedCall("CZQAxisInterface::GetValue", IID_IZQAxis,
                                 [&]() -> HRESULT { return axis_->GetValue(index, value); });
}
HRESULT CZQAxisInterface::SetValuesByArray(VARIANT value) {
    return qor::com::GuardedCall("CZQAxisInterface::SetValuesByArray", IID_IZQAxis,
                                 [&]() -> HRESULT { return axis_->SetValuesByArray(value); });
}
HRESULT CZQAxisInterface::GetValuesByArray(VARIANT* value) {
    return qor::com::GuardedCall("CZQAxisInterface::GetValuesByArray", IID_IZQAxis,
                                 [&]() -> HRESULT { return axis_->GetValuesByArray(value); });
}
HRESULT CZQAxisInterface::GetIndexNearestValue(VARIANT value, LONG* index) {
    return qor::com::GuardedCall("CZQAxisInterface::GetIndexNearestValue", IID_IZQAxis,
                                 [&]() -> HRESULT { return axis_->GetIndexNearestValue(value, index); });
}
HRESULT CZQAxisInterface::put_Label(BSTR newVal) {
    return qor::com::GuardedCall("CZQAxisInterface::put_Label", IID_IZQAxis,
                                 [&]() -> HRESULT { return axis_->PutLabel(newVal); });
}
HRESULT CZQAxisInterface::get_Label(BSTR* pVal) {
    return qor::com::GuardedCall("CZQAxisInterface::get_Label", IID_IZQAxis,
                                 [&]() -> HRESULT { return axis_->GetLabel(pVal); });
}
HRESULT CZQAxisInterface::put_Units(zqUnits newVal) {
    return qor::com::GuardedCall("CZQAxisInterface::put_Units", IID_IZQAxis, [&]() -> HRESULT {
        // PutUnits returns no result, so the lambda supplies the success code itself.
        axis_->PutUnits(newVal);
        return S_OK;
    });
}
HRESULT CZQAxisInterface::get_Units(zqUnits* pVal) {
    return qor::com::GuardedCall("CZQAxisInterface::get_Units", IID_IZQAxis, [&]() -> HRESULT {
        // GetUnits returns its value directly, so the pointer is checked here; the other getters
        // leave that check to the axis object.
        if (!pVal) return E_POINTER;
        *pVal = axis_->GetUnits();
        return S_OK;
    });
}
HRESULT CZQAxisInterface::DumpToFile(BSTR FileName) {
    return qor::com::GuardedCall("CZQAxisInterface::DumpToFile", IID_IZQAxis,
                                 [&]() -> HRESULT { return axis_->DumpToFile(FileName); });
}
