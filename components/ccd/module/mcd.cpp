// CZQMCD: the COM object "ZQCCD.ZQMCD". The device kit (zqdev/device_com.h) carries the COM shell
// every device server shares: the event window "CCD Event Monitor", the connection point, the
// error builder in return-code mode and the members of IZQDeviceReqd, IZQSystemReqd and
// IZQExperimentRequired. This file holds what is the CCD's own: the detector and CCD members and
// the emulating Initialize, which replaces the core by the emulated CCD.
#include <zq/zqsystemlib.h>

#include <cmath>
#include <memory>

#include "zqccd/ccd_base.h"
#include "zqccd/ccd_ids.h"
#include "zqccd/emulator.h"
#include "zqdev/device_com.h"

namespace {

// Gives COM clients the CCD core held in core_: a CZQCCDBase from CreateCore, or a CZQCCDEmulator
// once Initialize has been asked to emulate. A call comes in through IZQCCDReqd, has its pointer
// or number checked here in some members, and goes on to the core inside one of the wrappers Trap,
// Plain, Ready or ReadyPlain. Acquisition has two paths. StartAcquisition is followed by polling
// AcquisitionBusy until it reads zero and then by GetData; DoAcquisition runs on the core's own
// thread, which reports through the event window.
class CZQMCD : public zqdev::DeviceComObject<CZQMCD, IZQCCDReqd, CZQCCDBase>,
               public IProvideClassInfo2Impl<CLSID_ZQMCD, DIID__IZQDeviceReqdEvents> {
public:
    static constexpr const char* kClassName = "CZQMCD";
    static constexpr const char* kComponentName = "CCD TO BE NAMED";
    static constexpr const char* kEventWindowName = "CCD Event Monitor";
    static const CLSID& Clsid() { return CLSID_ZQMCD; }
    // The window becomes the core's event window, where its acquisition thread later sends the
    // Update and error messages. The unique_ptr makes the caller the owner of the core.
    std::unique_ptr<CZQCCDBase> CreateCore(qor::os::HWND window) {
        return std::make_unique<CZQCCDBase>(window);
    }

    // IDispatch, IZQDetectorReqd, IZQDeviceReqd and IZQSystemReqd are answered with the IZQCCDReqd
    // pointer, the second name in COM_INTERFACE_ENTRY2. That works because IZQCCDReqd derives from
    // them, so a change to it must keep that chain and its vtable order, or clients compiled
    // against the base interfaces call the wrong slot.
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

    // ---- IZQDeviceReqd: the emulating Initialize ----
    HRESULT Initialize(VARIANT forceInit, VARIANT emulate) override {
        // The emulated CCD keeps the monochromator it was given.
        return InitializeEmulating<CZQCCDEmulator>(forceInit, emulate, [](CZQCCDBase& old) {
            // Runs against the core that is being replaced. The CComPtr takes a reference of its
            // own and the returned lambda captures it by value, so the monochromator outlives the
            // old core, whose destructor releases m_mono.
            CComPtr<IZQSystemReqd> mono;
            old.GetMono(&mono);
            return [mono](CZQCCDEmulator& emu) {
                if (mono) emu.SetMono(mono);
            };
        });
    }

    // ---- IZQDetectorReqd ----
    bool Initialised() {
        // done starts as false, and three things must hold: a core exists, the query succeeds and
        // the flag is nonzero. A core that leaves the flag unwritten therefore counts as not
        // initialised, and the short-circuit keeps a null core_ from being dereferenced.
        VARIANT_BOOL done = VARIANT_FALSE;
        return core_ && SUCCEEDED(core_->GetInitializeComplete(&done)) && done;
    }
    // The pointer is checked first, so a null pointer gives E_POINTER even while the device is
    // uninitialised. An uninitialised device gives E_FAIL and *p stays unwritten.
    HRESULT AcquisitionBusy(VARIANT_BOOL* p) override {
        if (!p) return Report("AcquisitionBusy", E_POINTER, "Pointer busy == NULL");
        if (!Initialised()) return Report("AcquisitionBusy", E_FAIL, "The device is not initialized.");
        // The core's busy value is cut to the 16 bits of a VARIANT_BOOL and not normalised: -1
        // stays -1 (VARIANT_TRUE), but 1 stays 1. Callers must test for nonzero and not compare
        // with VARIANT_TRUE.
        return Trap("AcquisitionBusy", [&] {
            *p = static_cast<VARIANT_BOOL>(core_->IsBusy() & 0xFFFF);
            return S_OK;
        });
    }
    HRESULT StartAcquisition(VARIANT_BOOL open) override {
        return Trap("StartAcquisition", [&] { return core_->StartAcquisition(open); });
    }
    HRESULT GetData(VARIANT* p) override {
        // A detector never initialised has taken no data.
        if (!Initialised()) return Report("GetData", E_FAIL, "The device is not initialized.");
        return Trap("GetData", [&] { return core_->GetData(p); });
    }
    HRESULT get_DataSize(LONG* p) override {
        // The core writes a long while the interface has a LONG, and the two differ in size on
        // platforms where long has 64 bits. WithLong gives the core a long to write to, so an
        // eight-byte store cannot overrun the client's four-byte variable.
        return Trap("get_DataSize",
                    [&] { return WithLong(p, [&](long* q) { return core_->GetDataSize(q); }); });
    }
    HRESULT get_IntegrationTime(double* p) override {
        return Trap("get_IntegrationTime", [&] { return core_->GetIntegrationTime(p); });
    }
    HRESULT put_IntegrationTime(double v) override {
        // Times and temperatures that are no numbers are refused before the device keeps them.
        if (!std::isfinite(v))
            return Report("put_IntegrationTime", E_INVALIDARG, "The time is not a number.");
        // Finite values pass whatever their sign. The core then refuses the call if the device is
        // not initialised, so a time cannot be set ahead of Initialize.
        return Trap("put_IntegrationTime", [&] { return core_->SetIntegrationTime(v); });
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
        return ReadyPlain("get_ReadyForAcquisition", [&] { return core_->GetReadyForAcquisition(p); });
    }
    HRESULT StopAcquisition() override {
        // Can block while the acquisition thread takes the abort, and dispatches this thread's
        // messages during that wait. Client event handlers can therefore run before this call
        // returns.
        return Plain([&] { return core_->StopAcquisition(); });
    }

    // ---- IZQCCDReqd ----
    HRESULT DefineAcquisitionFormat(zqCCDDataType format, LONG n) override {
        // Throws away the areas defined so far, so this call comes first and the DefineArea calls
        // follow. n is the number of areas to come.
        return Trap("DefineAcquisitionFormat", [&] { return core_->DefineAcqFormat(format, n); });
    }
    HRESULT DefineArea(int area, int xo, int yo, int xs, int ys, int xb, int yb) override {
        // The arguments are origin, size and binning, each as x then y. Binning below 1 is refused
        // by the core before a command is sent, and an unchanged area that the controller already
        // accepted returns S_OK without a command.
        return Trap("DefineArea", [&] { return core_->DefineArea(area, xo, yo, xs, ys, xb, yb); });
    }
    HRESULT SelectADC(zqADCType adc) override {
        return Trap("SelectADC", [&] { return core_->SetADC(adc); });
    }
    HRESULT OpenShutter() override {
        return Trap("OpenShutter", [&] { return core_->OpenShutter(); });
    }
    HRESULT CloseShutter() override {
        return Trap("CloseShutter", [&] { return core_->CloseShutter(); });
    }
    HRESULT get_FlushCount(LONG* p) override {
        return Trap("get_FlushCount",
                    [&] { return WithLong(p, [&](long* q) { return core_->GetFlushCount(q); }); });
    }
    HRESULT put_FlushCount(LONG v) override {
        return Trap("put_FlushCount", [&] { return core_->SetFlushCount(v); });
    }
    HRESULT get_Gain(LONG* p) override {
        return Trap("get_Gain", [&] { return WithLong(p, [&](long* q) { return core_->GetGain(q); }); });
    }
    HRESULT put_Gain(LONG v) override {
        return Trap("put_Gain", [&] { return core_->SetGain(v); });
    }
    HRESULT get_CurrentTemperature(double* p) override {
        if (!p) return Report("get_CurrentTemperature", E_POINTER, "tempPtr == NULL");
        return Ready("get_CurrentTemperature", [&] { return core_->ReadTemperature(p); });
    }
    HRESULT get_TemperatureSetPoint(double* p) override {
        return Trap("get_TemperatureSetPoint", [&] { return core_->GetTemperatureSetPoint(p); });
    }
    HRESULT put_TemperatureSetPoint(double v) override {
        if (!std::isfinite(v))
            return Report("put_TemperatureSetPoint", E_INVALIDARG, "The temperature is not a number.");
        return Trap("put_TemperatureSetPoint", [&] { return core_->SetTemperatureSetPoint(v); });
    }
    HRESULT TriggerEnable(VARIANT_BOOL e, LONG flags) override {
        return Ready("TriggerEnable", [&] { return core_->TriggerEnable(e, flags); });
    }
    HRESULT GetChipSize(int* x, int* y) override {
        return Ready("GetChipSize", [&] {
            // The interface has int outputs and the core long ones, hence the two locals. They
            // start at 0 so that a core call that returns without writing them does not pass on
            // indeterminate values. Either output pointer may be null.
            long a = 0, b = 0;
            HRESULT hr = core_->GetChipSize(&a, &b);
            if (x) *x = static_cast<int>(a);
            if (y) *y = static_cast<int>(b);
            return hr;
        });
    }
    HRESULT GetPixelSpacing(int* h, int* v) override {
        // The pixel pitch is the detector's configuration (its load file), asked before any
        // initialisation to build a spectrum's axis: answered from the configuration then.
        return Trap("GetPixelSpacing", [&] {
            long a = 0, b = 0;
            HRESULT hr = core_->GetPixelSpacing(&a, &b);
            if (h) *h = static_cast<int>(a);
            if (v) *v = static_cast<int>(b);
            return hr;
        });
    }
    HRESULT DoAcquisition(VARIANT_BOOL open) override {
        // Returns once the acquisition thread has been signalled. The result arrives later as an
        // Update message at the event window, so the thread that owns the window must keep
        // dispatching messages to receive it.
        return Trap("DoAcquisition", [&] { return core_->DoAcquisition(open); });
    }
    HRESULT GetResult(IZQResultsObject** out) override {
        // The check is needed because the next line writes through the pointer. Setting *out to
        // null before the core is entered means that a failed call leaves a null pointer and not a
        // stale one, as COM expects of interface outputs.
        if (!out) return Report("GetResultObject", E_POINTER, "Null Pointer");
        *out = nullptr;
        return Trap("GetResultObject", [&] { return core_->GetResult(out); });
    }
    HRESULT GetFirstADC(BSTR* d, LONG* t) override {
        // The position in the list is kept in the core, not by the caller. GetFirstADC must come
        // before GetNextADC, and two clients enumerating through the same object move each other's
        // position.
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
        return Trap("GetAcquisitionCount",
                    [&] { return WithLong(p, [&](long* q) { return core_->GetAcquisitionCount(q); }); });
    }
    HRESULT put_AcquisitionCount(LONG v) override {
        // S_OK does not prove that the count was taken over: the core stores the new count only
        // when the controller sends the same number back.
        return Trap("SetAcquisitionCount", [&] { return core_->SetAcquisitionCount(v); });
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
        return Trap("get_ChipDescription", [&] {
            // The text is fetched into a local first and a BSTR is allocated only if there is
            // somewhere to put it, so a null p leaks nothing. The caller owns the BSTR and frees
            // it with SysFreeString.
            std::u16string s;
            core_->GetChipDescription(&s);
            if (p) *p = qor::com::AllocBstr(std::u16string_view(s));
            return S_OK;
        });
    }
    HRESULT put_ChipDescription(BSTR v) override {
        return Trap("put_ChipDescription", [&] { return core_->SetChipDescription(Text(v)); });
    }
    HRESULT get_DarkSubtract(VARIANT_BOOL* p) override {
        return Plain([&] { return core_->GetDarkSubtract(p); });
    }
    HRESULT put_DarkSubtract(VARIANT_BOOL v) override {
        // The acquisition thread reads this flag once at the start of a run, so a change made
        // during a run takes effect with the next one.
        return Plain([&] { return core_->SetDarkSubtract(v); });
    }
    HRESULT GetWavelengthCoverage(double pos, zqUnits u, double* s, double* e) override {
        return Plain([&] { return core_->GetWavelengthCoverage(pos, u, s, e); });
    }
    HRESULT ReadReferenceValue(double* p) override {
        return ReadyPlain("ReadReferenceValue", [&] { return core_->ReadReferenceValue(p); });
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
        // GetResult looks at this flag when the result is read, so the setting in force at that
        // moment decides, not the one at the start of the acquisition.
        return Plain([&] { return core_->SetAutoNormalize(v); });
    }
    HRESULT get_LedsOn(VARIANT_BOOL* p) override {
        return ReadyPlain("get_LedsOn", [&] { return core_->GetLedsOn(p); });
    }
    HRESULT put_LedsOn(VARIANT_BOOL v) override {
        return ReadyPlain("put_LedsOn", [&] { return core_->SetLedsOn(v); });
    }
    HRESULT GetFirstCalibrationCoefficient(float* c) override {
        // Starts the walk over five coefficients. GetNextCalibrationCoefficient gives the other
        // four and then answers E_FAIL with -10000000 in *c.
        return Plain([&] { return core_->GetFirstCalibrationCoefficient(c); });
    }
    HRESULT GetNextCalibrationCoefficient(float* c) override {
        return Plain([&] { return core_->GetNextCalibrationCoefficient(c); });
    }

    // ---- detector base settings ----
    HRESULT get_AccumulationMode(zqDetectorAccumulationMode* p) override {
        return ReadyPlain("get_AccumulationMode", [&] { return core_->GetAccumulationMode(p); });
    }
    HRESULT put_AccumulationMode(zqDetectorAccumulationMode v) override {
        return ReadyPlain("put_AccumulationMode", [&] { return core_->SetAccumulationMode(v); });
    }
    HRESULT get_TimeInterval(double* p) override {
        return Plain([&] { return core_->GetTimeInterval(p); });
    }
    HRESULT put_TimeInterval(double v) override {
        if (!std::isfinite(v)) return Report("put_TimeInterval", E_INVALIDARG, "The time is not a number.");
        return Plain([&] { return core_->SetTimeInterval(v); });
    }
    HRESULT get_MultiAcqShutterMode(zqMultiAcqState* p) override {
        return ReadyPlain("get_MultiAcqShutterMode", [&] { return core_->GetMultiAcqShutterMode(p); });
    }
    HRESULT put_MultiAcqShutterMode(zqMultiAcqState v) override {
        return ReadyPlain("put_MultiAcqShutterMode", [&] { return core_->SetMultiAcqShutterMode(v); });
    }
    HRESULT SetMultiAcqDelay(zqMultiAcqState s, double d) override {
        return ReadyPlain("SetMultiAcqDelay", [&] { return core_->SetMultiAcqDelay(s, d); });
    }
    HRESULT GetMultiAcqDelay(zqMultiAcqState s, double* d) override {
        return ReadyPlain("GetMultiAcqDelay", [&] { return core_->GetMultiAcqDelay(s, d); });
    }
    HRESULT SetMultiAcqCleanCount(zqMultiAcqState s, LONG n) override {
        return ReadyPlain("SetMultiAcqCleanCount", [&] { return core_->SetMultiAcqCleanCount(s, n); });
    }
    HRESULT GetMultiAcqCleanCount(zqMultiAcqState s, LONG* n) override {
        return ReadyPlain("GetMultiAcqCleanCount", [&] {
            return WithLong(n, [&](long* q) { return core_->GetMultiAcqCleanCount(s, q); });
        });
    }
    HRESULT get_MultiAcqHardwareMode(VARIANT_BOOL* p) override {
        return Plain([&] { return core_->GetMultiAcqHardwareMode(p); });
    }
    HRESULT put_MultiAcqHardwareMode(VARIANT_BOOL v) override {
        return Plain([&] { return core_->SetMultiAcqHardwareMode(v); });
    }
    HRESULT get_MultiAcqTotalTime(double* p) override {
        return ReadyPlain("get_MultiAcqTotalTime", [&] { return core_->GetMultiAcqTotalTime(p); });
    }
    HRESULT put_MultiAcqTotalTime(double v) override {
        return ReadyPlain("put_MultiAcqTotalTime", [&] { return core_->SetMultiAcqTotalTime(v); });
    }
    HRESULT get_HasLaserControl(VARIANT_BOOL* p) override {
        // Needs no initialised device, unlike the enable and property members: without a
        // controller the core answers VARIANT_FALSE with S_OK.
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
};

void InitModule(qor::com::ComModule& m) {
    m.SetName("ZQCCD");
    m.SetTypeLib({LIBID_ZQCCDLib, 1, 0, "ZQCCD 1.0 Type Library"});
    // The versioned ProgID is the one the CZQCCDBase constructor stores in m_progId, so the two
    // have to change together. "Both" is the threading model that lets the object be created
    // directly in a single-threaded or a multithreaded apartment.
    m.AddClass(qor::com::MakeClassEntry<CZQMCD>(CLSID_ZQMCD, "ZQCCD.ZQMCD.1", "ZQCCD.ZQMCD", "ZQMCD Class",
                                                "Both", LIBID_ZQCCDLib));
}

} // namespace

QOR_COM_MODULE(InitModule)
