/*
 * Keeps the source, description, value, data and results of one event and hands them to COM
 * clients. Interface pointers enter through hold and leave through handOut, which do the reference
 * counting between them, while the text and the VARIANT are copied. FinalRelease gives up whatever
 * is still held.
 */
#include "event_info.h"

#include <qor/com/errorinfo.h>

namespace {
// Holds p (a null p clears the held reference).
template <class T> void hold(T*& slot, T* p) {
    // The new reference is taken before the old one is released: if p is already in the slot and
    // this is its last reference, the other order would destroy the object. The slot is also
    // switched before Release, so code run by that Release finds the new pointer.
    if (p) p->AddRef();
    if (T* old = std::exchange(slot, p)) old->Release();
}
template <class T> HRESULT handOut(T* held, T** out) {
    if (!out) return E_POINTER;
    *out = held;
    // This reference belongs to the caller, who must release it. With nothing held the result is
    // S_OK and a null pointer, so callers have to test the pointer too.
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
    // T is written out because it cannot be deduced from nullptr.
    hold<IZQResultsObject>(results_, nullptr);
    hold<IZQDataObject>(data_, nullptr);
    hold<IZQDeviceReqd>(source_, nullptr);
    VariantClear(&value_);
    description_.Empty();
}

HRESULT CZQEventInfo::get_Source(IZQDeviceReqd** pVal) {
    return qor::com::GuardedCall("CZQEventInfo::get_Source", IID_IZQEventInfo,
                                 [&]() -> HRESULT { return handOut(source_, pVal); });
}
HRESULT CZQEventInfo::put_Source(IZQDeviceReqd* newVal) {
    return qor::com::GuardedCall("CZQEventInfo::put_Source", IID_IZQEventInfo, [&]() -> HRESULT {
        hold(source_, newVal);
        return S_OK;
    });
}
HRESULT CZQEventInfo::get_Description(BSTR* pVal) {
    return qor::com::GuardedCall("CZQEventInfo::get_Description", IID_IZQEventInfo, [&]() -> HRESULT {
        if (!pVal) return E_POINTER;
        *pVal = qor::com::AllocBstr(description_.view());
        return S_OK;
    });
}
HRESULT CZQEventInfo::put_Description(BSTR newVal) {
    return qor::com::GuardedCall("CZQEventInfo::put_Description", IID_IZQEventInfo, [&]() -> HRESULT {
        description_ = CComBSTR(qor::com::BstrView(newVal));
        return S_OK;
    });
}
HRESULT CZQEventInfo::get_Val(VARIANT* pVal) {
    return qor::com::GuardedCall("CZQEventInfo::get_Val", IID_IZQEventInfo, [&]() -> HRESULT {
        if (!pVal) return E_POINTER;
        VariantInit(pVal); // an out value: whatever the caller held is not ours to free
        // The caller gets a copy of its own and clears it with VariantClear.
        VariantCopy(pVal, &value_);
        return S_OK;
    });
}
HRESULT CZQEventInfo::put_Val(VARIANT newVal) {
    return qor::com::GuardedCall("CZQEventInfo::put_Val", IID_IZQEventInfo, [&]() -> HRESULT {
        VariantClear(&value_);
        VariantCopy(&value_, &newVal);
        return S_OK;
    });
}
HRESULT CZQEventInfo::AttachData(IZQDataObject* dataObj) {
    return qor::com::GuardedCall("CZQEventInfo::AttachData", IID_IZQEventInfo, [&]() -> HRESULT {
        hold(data_, dataObj);
        return S_OK;
    });
}
HRESULT CZQEventInfo::AttachResults(IZQResultsObject* resultsObj) {
    return qor::com::GuardedCall("CZQEventInfo::AttachResults", IID_IZQEventInfo, [&]() -> HRESULT {
        hold(results_, resultsObj);
        return S_OK;
    });
}
HRESULT CZQEventInfo::GetResult(IZQResultsObject** pVal) {
    return qor::com::GuardedCall("CZQEventInfo::GetResult", IID_IZQEventInfo,
                                 [&]() -> HRESULT { return handOut(results_, pVal); });
}
