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
    long guard = 0;
    for (HRESULT hr = from->GetFirstDataObject(&d); SUCCEEDED(hr) && d && guard < 1000000;
         hr = from->GetNextDataObject(&d), ++guard) {
        BSTR description = nullptr;
        d->get_Description(&description);
        CComVariant id;
        id.vt = VT_BSTR;
        id.bstrVal = description;
        to->AppendDataObject(d, id);
        d->Release();
        d = nullptr;
    }
}

void ConvertBigEndianRows(const uint8_t* src, size_t pointBytes, long rows, long cols, long extra,
                          LONG* dst) {
    const size_t rowBytes = static_cast<size_t>(cols + extra) * pointBytes;
    for (long r = 0; r < rows; ++r) {
        const uint8_t* p = src + r * rowBytes + static_cast<size_t>(extra) * pointBytes;
        LONG* out = dst + static_cast<size_t>(r) * cols;
        if (pointBytes == 2) {
            for (long c = 0; c < cols; ++c, p += 2)
                out[c] = static_cast<LONG>((static_cast<uint32_t>(p[0]) << 8) | p[1]);
        } else {
            for (long c = 0; c < cols; ++c, p += 4)
                out[c] = static_cast<LONG>((static_cast<uint32_t>(p[0]) << 24) |
                                           (static_cast<uint32_t>(p[1]) << 16) |
                                           (static_cast<uint32_t>(p[2]) << 8) | p[3]);
        }
    }
}

} // namespace zqhw::ccd
