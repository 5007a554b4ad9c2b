// Start/GetStatus/GetData of "Detector.Orvella" on the emulated 1024 x 256 chip read unbinned at
// zero exposure, against the direct loop of the component (DoAcquisition, the Update event and a
// frame copy), as bench/ccd runs it. The ratio of the two is the detector object's own cost.
#include <benchmark/benchmark.h>
#include <zq/zqsystemlib.h>

#include <cstring>
#include <vector>

#include "bench_support.h"
#include "qor/os/messages.h"

namespace {

using namespace qor;

constexpr long kWidth = 1024, kHeight = 256;

benchsupport::Folder& Program() {
    static benchsupport::Folder folder(std::string(QOR_BIN_DIR) + "/components/ZQCCD.so");
    return folder;
}

void BM_DetectorFrames(benchmark::State& state) {
    IQorDetector* d = Program().Detector();
    if (!d) {
        state.SkipWithError("Detector.Orvella could not be initialised");
        return;
    }
    const benchsupport::Area area{1, kWidth, 1, 1, kHeight, 1};
    long frames = 0;
    for (auto _ : state) {
        if (!benchsupport::Acquire(d, area, 0.0)) {
            state.SkipWithError("acquisition failed");
            break;
        }
        ++frames;
    }
    state.counters["frames_per_s"] =
        benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
    Program().kernel->DestroyObject(d);
}
BENCHMARK(BM_DetectorFrames)->Unit(benchmark::kMillisecond);

// The reference: the component driven directly, each frame copied out of its Update.
class CopySink : public IDispatch {
public:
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
        }
        return S_OK;
    }
    std::vector<int32_t> frame = std::vector<int32_t>(kWidth * kHeight);
};

void BM_DirectComponentFrames(benchmark::State& state) {
    Program();
    CComPtr<IZQCCDReqd> ccd;
    if (FAILED(ccd.CoCreateInstance(u"ZQCCD.ZQMCD"))) {
        state.SkipWithError("ZQCCD.ZQMCD cannot be created");
        return;
    }
    CopySink sink;
    DWORD cookie = 0;
    AtlAdvise(ccd, &sink, DIID__IZQDeviceReqdEvents, &cookie);
    ccd->put_Uniqueid(CComBSTR(u"BENCHCCD"));
    ccd->Initialize(CComVariant::Missing(), CComVariant(true));
    ccd->put_IntegrationTime(0.0);
    ccd->DefineAcquisitionFormat(ZQMCD_ACQ_FORMAT_IMAGE, 1);
    ccd->DefineArea(1, 1, 1, kWidth, kHeight, 1, 1);
    long frames = 0;
    for (auto _ : state) {
        ccd->DoAcquisition(VARIANT_TRUE);
        qor::os::PumpMessages();
        benchmark::DoNotOptimize(sink.frame.data());
        ++frames;
    }
    state.counters["frames_per_s"] =
        benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
    AtlUnadvise(ccd, DIID__IZQDeviceReqdEvents, cookie);
}
BENCHMARK(BM_DirectComponentFrames)->Unit(benchmark::kMillisecond);

} // namespace
