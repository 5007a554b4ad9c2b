// CZQMCD: the COM object "ZQCCD.ZQMCD". It owns the CCD core (or the emulated core after an
// emulating Initialize), an error-information builder in return-code mode and the hidden event
// window "CCD Event Monitor" through which every device event reaches the clients, on the thread
// that created the object.
#include <zq/zqsystemlib.h>

#include <memory>

#include "zqccd/ccd_base.h"
#include "zqccd/ccd_ids.h"
#include "zqccd/emulator.h"
#include "zqdev/event_window.h"

namespace {

class CZQMCD;

// Every member of the CCD's interface chain answers E_NOTIMPL unless CZQMCD implements it.
class CZQMCDDefaults : public IDispatchImpl<CZQMCD, IZQCCDReqd> {
public:
#define in_(T, n) T
#define opt_(T, n) T
#define out_(T, n) T*
#define optout_(T, n) T*
#define inout_(T, n) T*
#define retval_(T, n) T*
#define inptr_(T, n) T*
#define QOR_INTERFACE(I, B, iid)
#define QOR_INTERFACE_END(I)
#define QOR_METHOD(I, id, name, params)                                                                      \
    HRESULT name params override {                                                                           \
        return E_NOTIMPL;                                                                                    \
    }
#define QOR_PROPGET(I, id, name, params)                                                                     \
    HRESULT get_##name params override {                                                                     \
        return E_NOTIMPL;                                                                                    \
    }
#define QOR_PROPPUT(I, id, name, params)                                                                     \
    HRESULT put_##name params override {                                                                     \
        return E_NOTIMPL;                                                                                    \
    }
#define QOR_PROPPUTREF(I, id, name, params)                                                                  \
    HRESULT putref_##name params override {                                                                  \
        return E_NOTIMPL;                                                                                    \
    }
#include "ccd_members.inc"
#undef in_
#undef opt_
#undef out_
#undef optout_
#undef inout_
#undef retval_
#undef inptr_
#undef QOR_INTERFACE
#undef QOR_INTERFACE_END
#undef QOR_METHOD
#undef QOR_PROPGET
#undef QOR_PROPPUT
#undef QOR_PROPPUTREF
};

template <class F> HRESULT WithLong(LONG* out, F f) {
    long v = out ? *out : 0;
    HRESULT hr = f(out ? &v : nullptr);
    if (out) *out = static_cast<LONG>(v);
    return hr;
}

std::u16string Text(BSTR b) {
    return b ? std::u16string(b, SysStringLen(b)) : std::u16string();
}

class CZQMCD : public CComObjectRoot,
               public CZQMCDDefaults,
               public IDispatchImpl<CZQMCD, IZQExperimentRequired>,
               public ISupportErrorInfo,
               public IProvideClassInfo2Impl<CLSID_ZQMCD, DIID__IZQDeviceReqdEvents>,
               public IConnectionPointContainer {
public:
    static constexpr bool kAggregatable = false;
    BEGIN_COM_MAP(CZQMCD)
    COM_INTERFACE_ENTRY(ISupportErrorInfo)
    COM_INTERFACE_ENTRY(IZQCCDReqd)
    COM_INTERFACE_ENTRY(IProvideClassInfo)
    COM_INTERFACE_ENTRY(IProvideClassInfo2)
    COM_INTERFACE_ENTRY2(IDispatch, IZQCCDReqd)
    COM_INTERFACE_ENTRY(IConnectionPointContainer)
    COM_INTERFACE_ENTRY2(IZQDetectorReqd, IZQCCDReqd)
    COM_INTERFACE_ENTRY2(IZQDeviceReqd, IZQCCDReqd)
    COM_INTERFACE_ENTRY2(IZQSystemReqd, IZQCCDReqd)
    COM_INTERFACE_ENTRY(IZQExperimentRequired)
    END_COM_MAP()

    CZQMCD() {
        err_ = std::make_unique<CZQErrHandler>(1, nullptr);
        err_->SetComponent("CCD TO BE NAMED");
        err_->SetSourceFromCLSID(CLSID_ZQMCD);
        err_->SetDisplayMode(zqDefaultMode);
    }

    HRESULT FinalConstruct() {
        points_ = new (std::nothrow)
            qor::com::ConnectionPointContainer(GetControllingUnknown(), {DIID__IZQDeviceReqdEvents});
        if (!points_) return E_OUTOFMEMORY;
        try {
            window_ = std::make_unique<CZQDeviceEventWindow>(
                "CCD Event Monitor",
                [this](DISPID id, LONG status, IZQEventInfo* info) { Fire(id, status, info); });
            window_->SetSource(static_cast<IZQDeviceReqd*>(static_cast<IZQCCDReqd*>(this)));
            core_ = std::make_unique<CZQCCDBase>(window_->Handle());
            window_->SetDevice(core_.get());
            core_->SetDeviceInterface(GetControllingUnknown());
        } catch (const std::exception&) {
            return E_FAIL;
        }
        return S_OK;
    }

    void FinalRelease() {
        if (core_) {
            try {
                core_->CloseCommunications();
            } catch (...) {
            }
            try {
                core_->Uninitialize();
            } catch (...) {
            }
            if (window_) window_->SetDevice(nullptr);
            core_.reset();
        }
        window_.reset();
        delete points_;
        points_ = nullptr;
    }

    // ---- IConnectionPointContainer, ISupportErrorInfo ----
    HRESULT EnumConnectionPoints(IEnumConnectionPoints** out) override {
        return points_->EnumConnectionPoints(out);
    }
    HRESULT FindConnectionPoint(REFIID iid, IConnectionPoint** out) override {
        return points_->FindConnectionPoint(iid, out);
    }
    HRESULT InterfaceSupportsErrorInfo(REFIID iid) override {
        return iid == IZQCCDReqd::uuid ? S_OK : S_FALSE;
    }

    // ---- IZQDeviceReqd ----
    HRESULT Load() override {
        HRESULT hr = Trap("CZQMCD::Load", [&] { return core_->Load(); });
        RefreshComponent();
        return hr;
    }
    HRESULT Save() override {
        return Trap("CZQMCD::Save", [&] { return core_->Save(); });
    }
    HRESULT OpenCommunicationsEx(zqCommType type, int port, VARIANT name, VARIANT baud, VARIANT data,
                                 VARIANT parity, VARIANT stop) override {
        return Trap("CZQMCD::OpenCommunicationsEx", [&] {
            core_->SetDeviceInterface(GetControllingUnknown());
            return core_->OpenCommunicationsEx(type, port, name, baud, data, parity, stop);
        });
    }
    HRESULT OpenCommunications() override {
        return Trap("CZQMCD::OpenCommunications", [&] {
            core_->SetDeviceInterface(GetControllingUnknown());
            return core_->OpenCommunications();
        });
    }
    HRESULT SendString(BSTR text, VARIANT count) override {
        return Trap("CZQMCD::SendString", [&] { return core_->SendString(text, count); });
    }
    HRESULT ReadString(LONG* count, BSTR* text) override {
        return Trap("CZQMCD::ReadString", [&] {
            long n = count ? *count : 0;
            std::u16string s;
            HRESULT hr = core_->ReadString(&n, &s);
            if (text) *text = qor::com::AllocBstr(std::u16string_view(s));
            return hr;
        });
    }
    HRESULT get_PassThruSendTerminationCharacter(BSTR* p) override {
        return Trap("CZQMCD::get_PassThruSendTerminationCharacter",
                    [&] { return core_->GetPassThruTerminatingSendCharacter(p); });
    }
    HRESULT put_PassThruSendTerminationCharacter(BSTR v) override {
        return Trap("CZQMCD::put_PassThruSendTerminationCharacter",
                    [&] { return core_->SetPassThruTerminatingSendCharacter(v); });
    }
    HRESULT get_FirmwareVersion(BSTR* p) override {
        return Trap("CZQMCD::get_FirmwareVersion", [&] { return core_->GetFirmwareVersion(p); });
    }
    HRESULT get_Emulating(VARIANT_BOOL* p) override {
        return Trap("CZQMCD::get_Emulating", [&] {
            if (!p) return E_POINTER;
            *p = static_cast<VARIANT_BOOL>(core_->IsEmulating() & 0xFFFF);
            return S_OK;
        });
    }
    HRESULT get_Name(BSTR* p) override {
        return Trap("CZQMCD::get_Name", [&] {
            std::u16string s;
            core_->GetName(&s);
            if (p) *p = qor::com::AllocBstr(std::u16string_view(s));
            return S_OK;
        });
    }
    HRESULT put_Name(BSTR v) override {
        return Trap("CZQMCD::put_Name", [&] { return core_->SetName(Text(v)); });
    }
    HRESULT CloseCommunications() override {
        if (!core_) return S_OK;
        return Trap("CZQMCD::CloseCommunications", [&] { return core_->CloseCommunications(); });
    }
    HRESULT Initialize(VARIANT forceInit, VARIANT emulate) override {
        return Trap("CZQMCD::Initialize", [&] {
            if (emulate.vt == VT_BOOL && emulate.boolVal) SwapToEmulator();
            return core_->Initialize(forceInit, emulate);
        });
    }
    HRESULT get_LastError(HRESULT* p) override {
        if (!p) return E_POINTER;
        *p = S_OK;
        if (!core_) return S_OK;
        return Trap("CZQMCD::get_LastError", [&] { return core_->GetLastError(p); });
    }
    HRESULT Uninitialize() override {
        if (!core_) return S_OK;
        HRESULT hr = Trap("CZQMCD::Uninitialize", [&] { return core_->Uninitialize(); });
        window_->SetDevice(nullptr);
        core_.reset();
        return hr;
    }
    HRESULT put_ErrDisplayMode(zqErrDisplayMode mode) override {
        err_->SetDisplayMode((mode >= 1 && mode <= 3) ? mode : zqDefaultMode);
        return S_OK;
    }
    HRESULT get_ErrDisplayMode(zqErrDisplayMode* p) override {
        if (!p) return E_POINTER;
        const zqErrDisplayMode m = err_->GetDisplayMode();
        *p = (m >= 1 && m <= 3) ? m : zqDefaultMode;
        return S_OK;
    }
    HRESULT get_SupportFilesPath(BSTR* p) override {
        return Trap("CZQMCD::get_SupportFilesPath", [&] {
            std::string s;
            HRESULT hr = core_->GetConfigFilesPath(&s);
            if (p) *p = qor::com::AllocBstr(s.c_str());
            return hr;
        });
    }
    HRESULT put_SupportFilesPath(BSTR v) override {
        return Trap("CZQMCD::put_SupportFilesPath",
                    [&] { return core_->SetConfigFilesPath(qor::com::Utf16ToUtf8(Text(v))); });
    }
    HRESULT get_InitializeComplete(VARIANT_BOOL* p) override {
        return core_ ? core_->GetInitializeComplete(p) : E_FAIL;
    }

    // ---- IZQSystemReqd ----
    HRESULT get_Uniqueid(BSTR* p) override {
        return Trap("CZQMCD::get_Uniqueid", [&] {
            std::u16string s;
            core_->GetUniqueId(&s);
            if (p) *p = qor::com::AllocBstr(std::u16string_view(s));
            return S_OK;
        });
    }
    HRESULT put_Uniqueid(BSTR v) override {
        if (!core_) {
            core_ = std::make_unique<CZQCCDBase>(window_->Handle());
            window_->SetDevice(core_.get());
            core_->SetDeviceInterface(GetControllingUnknown());
        }
        return Trap("CZQMCD::put_Uniqueid", [&] { return core_->SetUniqueId(Text(v)); });
    }
    HRESULT get_DeviceClass(zqDeviceClass* p) override {
        return Trap("CZQMCD::get_DeviceClass", [&] { return core_->GetDeviceClass(p); });
    }
    HRESULT get_DeviceType(zqDeviceType* p) override {
        return Trap("CZQMCD::get_DeviceType", [&] { return core_->GetDeviceType(p); });
    }
    HRESULT GetDefaultUnits(zqUnitsType type, zqUnits* u, VARIANT* name) override {
        return Trap("CZQMCD::GetDefaultUnits", [&] { return core_->GetDefaultUnits(type, u, name); });
    }
    HRESULT SetDefaultUnits(zqUnitsType type, zqUnits u) override {
        return Trap("CZQMCD::SetDefaultUnits", [&] { return core_->SetDefaultUnits(type, u); });
    }
    HRESULT get_Description(BSTR* p) override {
        return Trap("CZQMCD::get_Description", [&] {
            std::u16string s;
            core_->GetDescription(&s);
            if (p) *p = qor::com::AllocBstr(std::u16string_view(s));
            return S_OK;
        });
    }
    HRESULT put_Description(BSTR v) override {
        return Trap("CZQMCD::put_Description", [&] { return core_->SetDescription(Text(v)); });
    }
    HRESULT GetDeviceConfigProperty(zqDeviceConfigProperty prop, VARIANT* p) override {
        return Trap("CZQMCD::GetDeviceConfigProperty",
                    [&] { return core_->GetDeviceConfigProperty(prop, p); });
    }
    HRESULT SetDeviceConfigProperty(zqDeviceConfigProperty prop, VARIANT a, VARIANT b, VARIANT c,
                                    VARIANT d) override {
        return Trap("CZQMCD::SetDeviceConfigProperty",
                    [&] { return core_->SetDeviceConfigProperty(prop, a, b, c, d); });
    }
    HRESULT GetOperatingModeValue(zqDeviceOperatingMode mode, VARIANT* p) override {
        return Plain([&] { return core_->GetOperatingModeValue(mode, p); });
    }
    HRESULT SetOperatingModeValue(zqDeviceOperatingMode mode, VARIANT v) override {
        return Plain([&] { return core_->SetOperatingModeValue(mode, v); });
    }
    HRESULT Shutdown(LONG ms) override {
        return Plain([&] { return core_->Shutdown(ms); });
    }

    // ---- IZQDetectorReqd ----
    HRESULT AcquisitionBusy(VARIANT_BOOL* p) override {
        if (!p) return ReportPointer("CZQMCD::AcquisitionBusy", "Pointer busy == NULL");
        return Trap("CZQMCD::AcquisitionBusy", [&] {
            *p = static_cast<VARIANT_BOOL>(core_->IsBusy() & 0xFFFF);
            return S_OK;
        });
    }
    HRESULT StartAcquisition(VARIANT_BOOL open) override {
        return Trap("CZQMCD::StartAcquisition", [&] { return core_->StartAcquisition(open); });
    }
    HRESULT GetData(VARIANT* p) override {
        return Trap("CZQMCD::GetData", [&] { return core_->GetData(p); });
    }
    HRESULT get_DataSize(LONG* p) override {
        return Trap("CZQMCD::get_DataSize",
                    [&] { return WithLong(p, [&](long* q) { return core_->GetDataSize(q); }); });
    }
    HRESULT get_IntegrationTime(double* p) override {
        return Trap("CZQMCD::get_IntegrationTime", [&] { return core_->GetIntegrationTime(p); });
    }
    HRESULT put_IntegrationTime(double v) override {
        return Trap("CZQMCD::put_IntegrationTime", [&] { return core_->SetIntegrationTime(v); });
    }
    HRESULT GetFirstGain(BSTR* d, LONG* t) override {
        return Plain([&] { return WithLong(t, [&](long* q) { return core_->GetFirstGain(d, q); }); });
    }
    HRESULT GetNextGain(BSTR* d, LONG* t) override {
        return Plain([&] { return WithLong(t, [&](long* q) { return core_->GetNextGain(d, q); }); });
    }
    HRESULT get_NumberOfAccumulations(LONG* p) override {
        return Plain(
            [&] { return WithLong(p, [&](long* q) { return core_->GetNumberOfAccumulations(q); }); });
    }
    HRESULT put_NumberOfAccumulations(LONG v) override {
        return Plain([&] { return core_->SetNumberOfAccumulations(v); });
    }
    HRESULT get_ReadyForAcquisition(VARIANT_BOOL* p) override {
        return Plain([&] { return core_->GetReadyForAcquisition(p); });
    }
    HRESULT StopAcquisition() override {
        return Plain([&] { return core_->StopAcquisition(); });
    }

    // ---- IZQCCDReqd ----
    HRESULT DefineAcquisitionFormat(zqCCDDataType format, LONG n) override {
        return Trap("CZQMCD::DefineAcquisitionFormat", [&] { return core_->DefineAcqFormat(format, n); });
    }
    HRESULT DefineArea(int area, int xo, int yo, int xs, int ys, int xb, int yb) override {
        return Trap("CZQMCD::DefineArea", [&] { return core_->DefineArea(area, xo, yo, xs, ys, xb, yb); });
    }
    HRESULT SelectADC(zqADCType adc) override {
        return Trap("CZQMCD::SelectADC", [&] { return core_->SetADC(adc); });
    }
    HRESULT OpenShutter() override {
        return Trap("CZQMCD::OpenShutter", [&] { return core_->OpenShutter(); });
    }
    HRESULT CloseShutter() override {
        return Trap("CZQMCD::CloseShutter", [&] { return core_->CloseShutter(); });
    }
    HRESULT get_FlushCount(LONG* p) override {
        return Trap("CZQMCD::get_FlushCount",
                    [&] { return WithLong(p, [&](long* q) { return core_->GetFlushCount(q); }); });
    }
    HRESULT put_FlushCount(LONG v) override {
        return Trap("CZQMCD::put_FlushCount", [&] { return core_->SetFlushCount(v); });
    }
    HRESULT get_Gain(LONG* p) override {
        return Trap("CZQMCD::get_Gain",
                    [&] { return WithLong(p, [&](long* q) { return core_->GetGain(q); }); });
    }
    HRESULT put_Gain(LONG v) override {
        return Trap("CZQMCD::put_Gain", [&] { return core_->SetGain(v); });
    }
    HRESULT get_CurrentTemperature(double* p) override {
        if (!p) return ReportPointer("CZQMCD::get_CurrentTemperature", "tempPtr == NULL");
        return Trap("CZQMCD::get_CurrentTemperature", [&] { return core_->ReadTemperature(p); });
    }
    HRESULT get_TemperatureSetPoint(double* p) override {
        return Trap("CZQMCD::get_TemperatureSetPoint", [&] { return core_->GetTemperatureSetPoint(p); });
    }
    HRESULT put_TemperatureSetPoint(double v) override {
        return Trap("CZQMCD::put_TemperatureSetPoint", [&] { return core_->SetTemperatureSetPoint(v); });
    }
    HRESULT TriggerEnable(VARIANT_BOOL e, LONG flags) override {
        return Trap("CZQMCD::TriggerEnable", [&] { return core_->TriggerEnable(e, flags); });
    }
    HRESULT GetChipSize(int* x, int* y) override {
        return Trap("CZQMCD::GetChipSize", [&] {
            long a = 0, b = 0;
            HRESULT hr = core_->GetChipSize(&a, &b);
            if (x) *x = static_cast<int>(a);
            if (y) *y = static_cast<int>(b);
            return hr;
        });
    }
    HRESULT GetPixelSpacing(int* h, int* v) override {
        return Trap("CZQMCD::GetPixelSpacing", [&] {
            long a = 0, b = 0;
            HRESULT hr = core_->GetPixelSpacing(&a, &b);
            if (h) *h = static_cast<int>(a);
            if (v) *v = static_cast<int>(b);
            return hr;
        });
    }
    HRESULT DoAcquisition(VARIANT_BOOL open) override {
        return Trap("CZQMCD::DoAcquisition", [&] { return core_->DoAcquisition(open); });
    }
    HRESULT GetResult(IZQResultsObject** out) override {
        if (!out) return ReportPointer("CZQMCD::GetResultObject", "Null Pointer");
        *out = nullptr;
        return Trap("CZQMCD::GetResultObject", [&] { return core_->GetResult(out); });
    }
    HRESULT GetFirstADC(BSTR* d, LONG* t) override {
        return Plain([&] { return WithLong(t, [&](long* q) { return core_->GetFirstADC(d, q); }); });
    }
    HRESULT GetNextADC(BSTR* d, LONG* t) override {
        return Plain([&] { return WithLong(t, [&](long* q) { return core_->GetNextADC(d, q); }); });
    }
    HRESULT get_CurrentADC(LONG* p) override {
        return Plain([&] { return WithLong(p, [&](long* q) { return core_->GetCurrentADC(q); }); });
    }
    HRESULT put_CurrentADC(LONG v) override {
        return Plain([&] { return core_->SetADC(v); });
    }
    HRESULT get_AcquisitionCount(LONG* p) override {
        return Trap("CZQMCD::GetAcquisitionCount",
                    [&] { return WithLong(p, [&](long* q) { return core_->GetAcquisitionCount(q); }); });
    }
    HRESULT put_AcquisitionCount(LONG v) override {
        return Trap("CZQMCD::SetAcquisitionCount", [&] { return core_->SetAcquisitionCount(v); });
    }
    HRESULT SetMono(IZQSystemReqd* mono) override {
        return Plain([&] { return core_->SetMono(mono); });
    }
    HRESULT GetMono(IZQSystemReqd** mono) override {
        return Plain([&] { return core_->GetMono(mono); });
    }
    HRESULT SetMonoProperty(zqHardwareProperty p, VARIANT v) override {
        return Plain([&] { return core_->SetMonoProperty(p, v); });
    }
    HRESULT GetAxisAs(IZQDataObject* data, LONG which, zqDataAxisType type, IZQAxis** pVal) override {
        return Plain([&] { return core_->GetAxisAs(data, which, type, pVal); });
    }
    HRESULT SetAreaSubtimer(LONG area, double t) override {
        return Plain([&] { return core_->SetAreaSubtimer(area, t); });
    }
    HRESULT GetAreaSubtimer(LONG area, double* t) override {
        return Plain([&] { return core_->GetAreaSubtimer(area, t); });
    }
    HRESULT get_ChipDescription(BSTR* p) override {
        return Trap("CZQMCD::get_ChipDescription", [&] {
            std::u16string s;
            core_->GetChipDescription(&s);
            if (p) *p = qor::com::AllocBstr(std::u16string_view(s));
            return S_OK;
        });
    }
    HRESULT put_ChipDescription(BSTR v) override {
        return Trap("CZQMCD::put_ChipDescription", [&] { return core_->SetChipDescription(Text(v)); });
    }
    HRESULT get_DarkSubtract(VARIANT_BOOL* p) override {
        return Plain([&] { return core_->GetDarkSubtract(p); });
    }
    HRESULT put_DarkSubtract(VARIANT_BOOL v) override {
        return Plain([&] { return core_->SetDarkSubtract(v); });
    }
    HRESULT GetWavelengthCoverage(double pos, zqUnits u, double* s, double* e) override {
        return Plain([&] { return core_->GetWavelengthCoverage(pos, u, s, e); });
    }
    HRESULT ReadReferenceValue(double* p) override {
        return Plain([&] { return core_->ReadReferenceValue(p); });
    }
    HRESULT SetReferenceGain(LONG t) override {
        return Plain([&] { return core_->SetReferenceGain(t); });
    }
    HRESULT GetReferenceGain(LONG* t) override {
        return Plain([&] { return WithLong(t, [&](long* q) { return core_->GetReferenceGain(q); }); });
    }
    HRESULT GetFirstReferenceGain(BSTR* d, LONG* t) override {
        return Plain(
            [&] { return WithLong(t, [&](long* q) { return core_->GetFirstReferenceGain(d, q); }); });
    }
    HRESULT GetNextReferenceGain(BSTR* d, LONG* t) override {
        return Plain([&] { return WithLong(t, [&](long* q) { return core_->GetNextReferenceGain(d, q); }); });
    }
    HRESULT get_ReferenceMode(LONG* p) override {
        return Plain([&] { return WithLong(p, [&](long* q) { return core_->GetReferenceMode(q); }); });
    }
    HRESULT put_ReferenceMode(LONG v) override {
        return Plain([&] { return core_->SetReferenceMode(v); });
    }
    HRESULT get_AutoNormalize(VARIANT_BOOL* p) override {
        return Plain([&] { return core_->GetAutoNormalize(p); });
    }
    HRESULT put_AutoNormalize(VARIANT_BOOL v) override {
        return Plain([&] { return core_->SetAutoNormalize(v); });
    }
    HRESULT get_LedsOn(VARIANT_BOOL* p) override {
        return Plain([&] { return core_->GetLedsOn(p); });
    }
    HRESULT put_LedsOn(VARIANT_BOOL v) override {
        return Plain([&] { return core_->SetLedsOn(v); });
    }
    HRESULT GetFirstCalibrationCoefficient(float* c) override {
        return Plain([&] { return core_->GetFirstCalibrationCoefficient(c); });
    }
    HRESULT GetNextCalibrationCoefficient(float* c) override {
        return Plain([&] { return core_->GetNextCalibrationCoefficient(c); });
    }

    // ---- forwarded unchanged to the device and detector bases ----
    HRESULT ReadCommSetting(zqCommParamType t, VARIANT* v) override {
        return Trap("CZQMCD::ReadCommSetting", [&] { return core_->ReadCommSetting(t, v); });
    }
    HRESULT UpdateCommSetting(zqCommParamType t, VARIANT v) override {
        return Trap("CZQMCD::UpdateCommSetting", [&] { return core_->UpdateCommSetting(t, v); });
    }
    HRESULT CheckLightPath(LONG in, LONG out, VARIANT_BOOL* ok) override {
        return Plain([&] { return core_->CheckLightPath(in, out, ok); });
    }
    HRESULT WriteI2C(LONG a, LONG n, VARIANT d) override {
        return Trap("CZQMCD::WriteI2C", [&] { return core_->WriteI2C(a, n, d); });
    }
    HRESULT ReadI2C(LONG a, LONG n, VARIANT* d) override {
        return Trap("CZQMCD::ReadI2C", [&] { return core_->ReadI2C(a, n, d); });
    }
    HRESULT get_SerialNumber(BSTR* p) override {
        return Plain([&] { return core_->GetSerialNumber(p); });
    }
    HRESULT GetFirstSupportedUnits(zqUnitsType t, zqUnits* u, VARIANT* n) override {
        return Trap("CZQMCD::GetFirstSupportedUnits", [&] { return core_->GetFirstSupportedUnits(t, u, n); });
    }
    HRESULT GetNextSupportedUnits(zqUnitsType t, zqUnits* u, VARIANT* n) override {
        return Trap("CZQMCD::GetNextSupportedUnits", [&] { return core_->GetNextSupportedUnits(t, u, n); });
    }
    HRESULT GetConverterReference(IZQConverter** c) override {
        return Trap("CZQMCD::GetConverterReference", [&] { return core_->GetConverterReference(c); });
    }
    HRESULT get_ControllerChannelIndex(VARIANT* p) override {
        return Trap("CZQMCD::get_ControllerChannelIndex",
                    [&] { return core_->GetControllerChannelIndex(p); });
    }
    HRESULT put_ControllerChannelIndex(VARIANT v) override {
        return Trap("CZQMCD::put_ControllerChannelIndex",
                    [&] { return core_->SetControllerChannelIndex(v); });
    }
    HRESULT GetFirstControllerOperation(zqKnownControllerSpecificOperations* t, BSTR* d, double* v) override {
        return Trap("CZQMCD::GetFirstControllerOperation",
                    [&] { return core_->GetFirstControllerOperation(t, d, v); });
    }
    HRESULT GetNextControllerOperation(zqKnownControllerSpecificOperations* t, BSTR* d, double* v) override {
        return Trap("CZQMCD::GetNextControllerOperation",
                    [&] { return core_->GetNextControllerOperation(t, d, v); });
    }
    HRESULT SetControllerOperationValue(zqKnownControllerSpecificOperations t, double v) override {
        return Trap("CZQMCD::SetControllerOperationValue",
                    [&] { return core_->SetControllerOperationValue(t, v); });
    }
    HRESULT GetControllerOperationValue(zqKnownControllerSpecificOperations t, double* l,
                                        double* v) override {
        return Trap("CZQMCD::GetControllerOperationValue",
                    [&] { return core_->GetControllerOperationValue(t, l, v); });
    }
    HRESULT IsControllerOperationSupported(zqKnownControllerSpecificOperations t, VARIANT_BOOL* p) override {
        return Plain([&] { return core_->IsControllerOperationSupported(t, p); });
    }
    HRESULT GetFirstOperatingMode(BSTR* n, LONG* t) override {
        return Plain(
            [&] { return WithLong(t, [&](long* q) { return core_->GetFirstOperatingMode(n, q); }); });
    }
    HRESULT GetNextOperatingMode(BSTR* n, LONG* t) override {
        return Plain([&] { return WithLong(t, [&](long* q) { return core_->GetNextOperatingMode(n, q); }); });
    }
    HRESULT IsOperatingModeSupported(zqDeviceOperatingMode m, VARIANT_BOOL* p) override {
        return Plain([&] { return core_->IsOperatingModeSupported(m, p); });
    }
#define CCD_TRIGGER_ADDR(Name)                                                                               \
    HRESULT Name(LONG* a, BSTR* t) override {                                                                \
        return Plain([&] { return WithLong(a, [&](long* q) { return core_->Name(q, t); }); });               \
    }
    CCD_TRIGGER_ADDR(GetFirstSupportedInputTriggerAddress)
    CCD_TRIGGER_ADDR(GetNextSupportedInputTriggerAddress)
    CCD_TRIGGER_ADDR(GetFirstSupportedOutputTriggerAddress)
    CCD_TRIGGER_ADDR(GetNextSupportedOutputTriggerAddress)
#undef CCD_TRIGGER_ADDR
#define CCD_TRIGGER_EVENT(Name)                                                                              \
    HRESULT Name(LONG a, zqTriggerEvent* e, BSTR* t) override {                                              \
        return Plain([&] { return core_->Name(a, e, t); });                                                  \
    }
    CCD_TRIGGER_EVENT(GetFirstSupportedInputTriggerEvent)
    CCD_TRIGGER_EVENT(GetNextSupportedInputTriggerEvent)
    CCD_TRIGGER_EVENT(GetFirstSupportedOutputTriggerEvent)
    CCD_TRIGGER_EVENT(GetNextSupportedOutputTriggerEvent)
#undef CCD_TRIGGER_EVENT
#define CCD_TRIGGER_SIGNAL(Name)                                                                             \
    HRESULT Name(LONG a, zqTriggerEvent e, zqTriggerSignalType* s, BSTR* t) override {                       \
        return Plain([&] { return core_->Name(a, e, s, t); });                                               \
    }
    CCD_TRIGGER_SIGNAL(GetFirstSupportedInputTriggerSignalType)
    CCD_TRIGGER_SIGNAL(GetNextSupportedInputTriggerSignalType)
    CCD_TRIGGER_SIGNAL(GetFirstSupportedOutputTriggerSignalType)
    CCD_TRIGGER_SIGNAL(GetNextSupportedOutputTriggerSignalType)
#undef CCD_TRIGGER_SIGNAL
#define CCD_TRIGGER_CHANGE(Name)                                                                             \
    HRESULT Name(LONG a, zqTriggerEvent e, zqTriggerSignalType s) override {                                 \
        return Plain([&] { return core_->Name(a, e, s); });                                                  \
    }
    CCD_TRIGGER_CHANGE(EnableInputTrigger)
    CCD_TRIGGER_CHANGE(DisableInputTrigger)
    CCD_TRIGGER_CHANGE(EnableOutputTrigger)
    CCD_TRIGGER_CHANGE(DisableOutputTrigger)
#undef CCD_TRIGGER_CHANGE
#define CCD_TRIGGER_ASK(Name)                                                                                \
    HRESULT Name(LONG a, zqTriggerEvent e, zqTriggerSignalType s, VARIANT_BOOL* p) override {                \
        return Plain([&] { return core_->Name(a, e, s, p); });                                               \
    }
    CCD_TRIGGER_ASK(IsInputTriggerSupported)
    CCD_TRIGGER_ASK(IsOutputTriggerSupported)
    CCD_TRIGGER_ASK(IsInputTriggerEnabled)
    CCD_TRIGGER_ASK(IsOutputTriggerEnabled)
#undef CCD_TRIGGER_ASK
    HRESULT DisableAllInputTriggers() override {
        return Plain([&] { return core_->DisableAllInputTriggers(); });
    }
    HRESULT DisableAllOutputTriggers() override {
        return Plain([&] { return core_->DisableAllOutputTriggers(); });
    }
    HRESULT SetDeviceAddress(VARIANT a) override {
        return Plain([&] { return core_->SetDeviceAddress(a); });
    }
    HRESULT GetDeviceAddress(VARIANT* a) override {
        return Plain([&] { return core_->GetDeviceAddress(a); });
    }
    HRESULT RebootDevice() override {
        return Plain([&] { return core_->RebootDevice(); });
    }
    HRESULT CanDeviceChangeAddress(VARIANT_BOOL* p) override {
        return Plain([&] { return core_->CanDeviceChangeAddress(p); });
    }
    HRESULT TalkUSB(LONG r, LONG i, LONG v, LONG n, LONG d, VARIANT* data) override {
        return Plain([&] { return core_->TalkUSB(r, i, v, n, d, data); });
    }
    HRESULT get_AccumulationMode(zqDetectorAccumulationMode* p) override {
        return Plain([&] { return core_->GetAccumulationMode(p); });
    }
    HRESULT put_AccumulationMode(zqDetectorAccumulationMode v) override {
        return Plain([&] { return core_->SetAccumulationMode(v); });
    }
    HRESULT get_TimeInterval(double* p) override {
        return Plain([&] { return core_->GetTimeInterval(p); });
    }
    HRESULT put_TimeInterval(double v) override {
        return Plain([&] { return core_->SetTimeInterval(v); });
    }
    HRESULT get_MultiAcqShutterMode(zqMultiAcqState* p) override {
        return Plain([&] { return core_->GetMultiAcqShutterMode(p); });
    }
    HRESULT put_MultiAcqShutterMode(zqMultiAcqState v) override {
        return Plain([&] { return core_->SetMultiAcqShutterMode(v); });
    }
    HRESULT SetMultiAcqDelay(zqMultiAcqState s, double d) override {
        return Plain([&] { return core_->SetMultiAcqDelay(s, d); });
    }
    HRESULT GetMultiAcqDelay(zqMultiAcqState s, double* d) override {
        return Plain([&] { return core_->GetMultiAcqDelay(s, d); });
    }
    HRESULT SetMultiAcqCleanCount(zqMultiAcqState s, LONG n) override {
        return Plain([&] { return core_->SetMultiAcqCleanCount(s, n); });
    }
    HRESULT GetMultiAcqCleanCount(zqMultiAcqState s, LONG* n) override {
        return Plain(
            [&] { return WithLong(n, [&](long* q) { return core_->GetMultiAcqCleanCount(s, q); }); });
    }
    HRESULT get_MultiAcqHardwareMode(VARIANT_BOOL* p) override {
        return Plain([&] { return core_->GetMultiAcqHardwareMode(p); });
    }
    HRESULT put_MultiAcqHardwareMode(VARIANT_BOOL v) override {
        return Plain([&] { return core_->SetMultiAcqHardwareMode(v); });
    }
    HRESULT get_MultiAcqTotalTime(double* p) override {
        return Plain([&] { return core_->GetMultiAcqTotalTime(p); });
    }
    HRESULT put_MultiAcqTotalTime(double v) override {
        return Plain([&] { return core_->SetMultiAcqTotalTime(v); });
    }
    HRESULT get_HasLaserControl(VARIANT_BOOL* p) override {
        return Plain([&] { return core_->HasLaserControl(p); });
    }
    HRESULT put_LaserEnabled(VARIANT_BOOL v) override {
        return Plain([&] { return core_->SetLaserEnabled(v); });
    }
    HRESULT get_LaserEnabled(VARIANT_BOOL* p) override {
        return Plain([&] { return core_->GetLaserEnabled(p); });
    }
    HRESULT SetLaserProperty(zqLightSourceProperties p, VARIANT v) override {
        return Plain([&] { return core_->SetLaserProperty(p, v); });
    }
    HRESULT GetLaserProperty(zqLightSourceProperties p, VARIANT* v) override {
        return Plain([&] { return core_->GetLaserProperty(p, v); });
    }
    HRESULT get_HasLampControl(VARIANT_BOOL* p) override {
        return Plain([&] { return core_->HasLampControl(p); });
    }
    HRESULT put_LampEnabled(VARIANT_BOOL v) override {
        return Plain([&] { return core_->SetLampEnabled(v); });
    }
    HRESULT get_LampEnabled(VARIANT_BOOL* p) override {
        return Plain([&] { return core_->GetLampEnabled(p); });
    }
    HRESULT SetLampProperty(zqLightSourceProperties p, VARIANT v) override {
        return Plain([&] { return core_->SetLampProperty(p, v); });
    }
    HRESULT GetLampProperty(zqLightSourceProperties p, VARIANT* v) override {
        return Plain([&] { return core_->GetLampProperty(p, v); });
    }
    HRESULT LampFire() override {
        return Plain([&] { return core_->LampFire(); });
    }

    // ---- IZQExperimentRequired ----
    HRESULT ActionSet(zqExpCommand c, IZQExpParamList* p) override {
        return Plain([&] { return core_->ActionSet(c, p); });
    }
    HRESULT ActionGet(zqExpCommand c, IZQExpParamList* p) override {
        return Plain([&] { return core_->ActionGet(c, p); });
    }
    HRESULT ValidateSet(zqExpCommand c, IZQExpParamList* p) override {
        return Plain([&] { return core_->ValidateSet(c, p); });
    }
    HRESULT ValidateGet(zqExpCommand c, IZQExpParamList* p) override {
        return Plain([&] { return core_->ValidateGet(c, p); });
    }

    // IDispatch is answered by the IZQCCDReqd implementation.
    using CZQMCDDefaults::GetIDsOfNames;
    using CZQMCDDefaults::GetTypeInfo;
    using CZQMCDDefaults::GetTypeInfoCount;
    using CZQMCDDefaults::Invoke;

private:
    // The trapped pattern: a COM error raised by the core is reported through the builder and its
    // HRESULT returned; a missing core (after Uninitialize) answers E_FAIL without touching it.
    template <class F> HRESULT Trap(const char* name, F f) {
        if (!core_) return Report(name, E_FAIL, "The device is not initialized.");
        try {
            return f();
        } catch (const ComError& e) {
            err_->ClearError();
            err_->SetComError(e);
            err_->AddFunction(name);
            err_->DisplayError();
            err_->ReportErrorInfo();
            return e.Error();
        } catch (const std::exception&) {
            return Report(name, E_FAIL, "Unexpected failure.");
        }
    }
    // The plain pattern; no exception leaves the object even here.
    template <class F> HRESULT Plain(F f) {
        if (!core_) return E_FAIL;
        try {
            return f();
        } catch (const ComError& e) {
            return e.Error();
        } catch (const std::exception&) {
            return E_FAIL;
        }
    }
    HRESULT Report(const char* name, HRESULT hr, const char* text) {
        err_->ClearError();
        err_->SetError(hr, text);
        err_->AddFunction(name);
        err_->DisplayError();
        err_->ReportErrorInfo();
        return hr;
    }
    HRESULT ReportPointer(const char* name, const char* text) {
        return Report(name, E_POINTER, text);
    }

    void RefreshComponent() {
        if (!core_) return;
        std::u16string name;
        core_->GetName(&name);
        err_->SetComponent(qor::com::Utf16ToUtf8(name).c_str());
    }

    void SwapToEmulator() {
        std::u16string id;
        core_->GetUniqueId(&id);
        zqDeviceClass cls{};
        core_->GetDeviceClass(&cls);
        CComPtr<IZQSystemReqd> mono;
        core_->GetMono(&mono);
        window_->SetDevice(nullptr);
        core_.reset();
        auto emu = std::make_unique<CZQCCDEmulator>(window_->Handle());
        emu->SetUniqueId(id);
        std::exception_ptr loadFailure;
        try {
            emu->Load();
        } catch (const ComError&) {
            // Only an emulated CCD without a stored configuration runs with its defaults; any
            // other failure of the load is the caller's answer (the emulated core stays).
            if (id == u"Unknown" || emu->HasStoredConfiguration()) loadFailure = std::current_exception();
        }
        emu->SetDeviceClass(cls);
        if (mono) emu->SetMono(mono);
        emu->SetEmulating(1);
        emu->SetDeviceInterface(GetControllingUnknown());
        core_ = std::move(emu);
        window_->SetDevice(core_.get());
        if (loadFailure) std::rethrow_exception(loadFailure);
    }

    void Fire(DISPID id, LONG status, IZQEventInfo* info) {
        if (!points_) return;
        if (auto* point = points_->Point(DIID__IZQDeviceReqdEvents)) {
            CComVariant s(status);
            CComVariant i(static_cast<IDispatch*>(info));
            point->Fire(id, {s, i});
        }
    }

    std::unique_ptr<CZQErrHandler> err_;
    std::unique_ptr<CZQDeviceEventWindow> window_;
    std::unique_ptr<CZQCCDBase> core_;
    qor::com::ConnectionPointContainer* points_ = nullptr;
};

void InitModule(qor::com::ComModule& m) {
    m.SetName("ZQCCD");
    m.SetTypeLib({LIBID_ZQCCDLib, 1, 0, "ZQCCD 1.0 Type Library"});
    m.AddClass(qor::com::MakeClassEntry<CZQMCD>(CLSID_ZQMCD, "ZQCCD.ZQMCD.1", "ZQCCD.ZQMCD", "ZQMCD Class",
                                                "Both", LIBID_ZQCCDLib));
}

} // namespace

QOR_COM_MODULE(InitModule)
