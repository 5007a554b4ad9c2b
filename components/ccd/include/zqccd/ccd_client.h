// Client helpers for "ZQCCD.ZQMCD": the type library declares the out parameter of GetResult and
// GetAxisAs with one indirection too few, so the address of the caller's pointer is passed in it.
#pragma once

#include <zq/zqsystemlib.h>

inline HRESULT CcdGetResult(IZQCCDReqd* ccd, IZQResultsObject** result) {
    return ccd->GetResult(reinterpret_cast<IZQResultsObject*>(result));
}

inline HRESULT CcdGetAxisAs(IZQCCDReqd* ccd, IZQDataObject* data, LONG which, zqDataAxisType type,
                            IZQAxis** axis) {
    return ccd->GetAxisAs(data, which, type, reinterpret_cast<IZQAxis*>(axis));
}
