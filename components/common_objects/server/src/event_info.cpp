#include "event_info.h"

namespace {
// Holds p (a null p clears the held reference).
template <class T> void hold(T*& slot, T* p) {
    if (p) p->AddRef();
    if (T* old = std::exchange(slot, p)) old->Release();
}
template <class T> HRESULT handOut(T* held, T** out) {
    if (!out) return E_POINTER;
    *out = held;
    if (held) held->AddRef();
    return S_OK;
}
} // namespace

HRESULT CZQEventInfo::FinalConstruct() {
    source_ = nullptr;
    data_ = nullptr;
    results_ = nullptr;
    return S_OK;
}

void CZQEventInfo::FinalRelease() {
    hold<IZQResultsObject>(results_, nullptr);
    hold<IZQDataObject>(data_, nullptr);
    hold<IZQDeviceReqd>(source_, nullptr);
    VariantClear(&value_);
    description_.Empty();
}

HRESULT CZQEventInfo::get_Source(IZQDeviceReqd** pVal) {
    return handOut(source_, pVal);
}
HRESULT CZQEventInfo::put_Source(IZQDeviceReqd* newVal) {
    hold(source_, newVal);
    return S_OK;
}
HRESULT CZQEventInfo::get_Description(BSTR* pVal) {
    if (!pVal) return E_POINTER;
    *pVal = qor::com::AllocBstr(description_.view());
    return S_OK;
}
HRESULT CZQEventInfo::put_Description(BSTR newVal) {
    description_ = CComBSTR(qor::com::BstrView(newVal));
    return S_OK;
}
HRESULT CZQEventInfo::get_Val(VARIANT* pVal) {
    if (!pVal) return E_POINTER;
    VariantInit(pVal); // an out value: whatever the caller held is not ours to free
    VariantCopy(pVal, &value_);
    return S_OK;
}
HRESULT CZQEventInfo::put_Val(VARIANT newVal) {
    VariantClear(&value_);
    VariantCopy(&value_, &newVal);
    return S_OK;
}
HRESULT CZQEventInfo::AttachData(IZQDataObject* dataObj) {
    hold(data_, dataObj);
    return S_OK;
}
HRESULT CZQEventInfo::AttachResults(IZQResultsObject* resultsObj) {
    hold(results_, resultsObj);
    return S_OK;
}
HRESULT CZQEventInfo::GetResult(IZQResultsObject** pVal) {
    return handOut(results_, pVal);
}
