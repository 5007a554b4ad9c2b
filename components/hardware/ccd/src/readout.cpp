/*
 * Gives direct access to a provider's LONG buffer and passes the data objects of one results
 * object on to another under their descriptions.
 */
#include "zqhw/ccd/readout.h"

#include "zqhw/zqhardware_typelib.h"

namespace zqhw::ccd {

LONG* DataPointer(IZQDataProvider* d) {
    if (!d) return nullptr;
    VARIANT p;
    VariantInit(&p);
    if (FAILED(d->GetDataPtr(&p)) || p.vt != (VT_BYREF | VT_I4)) return nullptr;
    return p.plVal; // borrowed: the data object owns the buffer
}

void AppendAllDataObjects(IZQResultsObject* from, IZQResultsProvider* to) {
    if (!from || !to) return;
    IZQDataObject* d = nullptr;
    // Bounds the walk in case the enumeration never reports its end.
    long guard = 0;
    for (HRESULT hr = from->GetFirstDataObject(&d); SUCCEEDED(hr) && d && guard < 1000000;
         hr = from->GetNextDataObject(&d), ++guard) {
        BSTR description = nullptr;
        d->get_Description(&description);
        CComVariant id;
        // Setting the fields directly hands the string over without a copy; the destructor of id
        // frees it.
        id.vt = VT_BSTR;
        id.bstrVal = description;
        to->AppendDataObject(d, id);
        d->Release();
        d = nullptr;
    }
}

} // namespace zqhw::ccd
