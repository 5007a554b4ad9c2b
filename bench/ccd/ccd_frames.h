// The emulated CCD driven directly through "ZQCCD.ZQMCD": a sink that copies the frame of every
// Update into its own buffer, as the detector plug-in does, and the set-up of a full-chip image
// read at zero exposure. Shared by the CCD and the detector benchmarks.
#pragma once

#include <zq/zqsystemlib.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "qor/com/com.h"

namespace qor::benchccd {

class CopySink : public IDispatch {
public:
    explicit CopySink(std::size_t values) : frame(values) {}
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (riid == IID_IUnknown || riid == IID_IDispatch || riid == DIID__IZQDeviceReqdEvents) {
            *ppv = static_cast<IDispatch*>(this);
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
    HRESULT GetTypeInfoCount(UINT* n) override {
        *n = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) override {
        if (id != 3 || !params || params->cArgs != 2 || !params->rgvarg[0].pdispVal) return S_OK;
        CComPtr<IZQEventInfo> info;
        params->rgvarg[0].pdispVal->QueryInterface(IZQEventInfo::uuid, reinterpret_cast<void**>(&info));
        CComPtr<IZQResultsObject> result;
        if (info) info->GetResult(&result);
        CComPtr<IZQDataObject> data;
        if (result) result->GetFirstDataObject(&data);
        if (!data) return S_OK;
        CComVariant values;
        data->GetDataAsArray(&values, CComVariant::Missing(), CComVariant::Missing());
        if ((values.vt & VT_ARRAY) && values.parray) {
            void* p = nullptr;
            SafeArrayAccessData(values.parray, &p);
            std::memcpy(frame.data(), p, frame.size() * sizeof(int32_t));
            SafeArrayUnaccessData(values.parray);
            ++frames;
        }
        return S_OK;
    }
    std::vector<int32_t> frame;
    long frames = 0;
};

// Creates the component, advises `sink` (cookie in `cookie`) and sets it up for unbinned images
// of `width` x `height` at zero exposure. Null when the component cannot be created.
inline CComPtr<IZQCCDReqd> OpenEmulatedCcd(CopySink& sink, DWORD& cookie, long width, long height) {
    CComPtr<IZQCCDReqd> ccd;
    if (FAILED(ccd.CoCreateInstance(u"ZQCCD.ZQMCD"))) return nullptr;
    AtlAdvise(ccd, &sink, DIID__IZQDeviceReqdEvents, &cookie);
    ccd->put_Uniqueid(CComBSTR(u"BENCHCCD"));
    ccd->Initialize(CComVariant::Missing(), CComVariant(true));
    ccd->put_IntegrationTime(0.0);
    ccd->DefineAcquisitionFormat(ZQMCD_ACQ_FORMAT_IMAGE, 1);
    ccd->DefineArea(1, 1, 1, width, height, 1, 1);
    return ccd;
}

// The emulator's own work for one unbinned frame: a new data object of `width` x `height` 32-bit
// values filled with its fake data. Null when the data object cannot be created.
inline CComPtr<IZQDataProvider> MakeFakeFrame(long width, long height) {
    CComPtr<IZQDataProvider> data;
    if (FAILED(data.CoCreateInstance(u"ZQCommonObjects.ZQDataInterface"))) return nullptr;
    LONG dims[2] = {static_cast<LONG>(width), static_cast<LONG>(height)};
    if (FAILED(data->Initialize(zqDFInt32, height > 1 ? 2 : 1, dims, CComVariant::Missing(),
                                CComVariant::Missing())))
        return nullptr;
    data->MakeFakeData(CComVariant::Missing());
    return data;
}

} // namespace qor::benchccd
