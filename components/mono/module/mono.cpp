// CMonochromator: the COM object "ZQMono.Monochromator". The device kit (zqdev/device_com.h)
// carries the COM shell (event window "Mono Event Monitor", connection point, error builder, the
// members of IZQDeviceReqd, IZQSystemReqd and IZQExperimentRequired); this file holds the
// monochromator's own members and the emulating Initialize, which replaces the driver by the
// emulated monochromator.
#include <zq/zqsystemlib.h>

#include <memory>

#include "zqdev/device_com.h"
#include "zqmono/mono_ids.h"
#include "zqmono/mono_work.h"

namespace {

using zqmono::CMonoWork;
using zqmono::CMonoWorkEmulate;

// Works as a thin front. A member checks what it must before touching the core, then calls core_
// inside Trap with its own COM name. Argument errors found here are answered through Report. Most
// results pass through Ok, which folds success codes into S_OK. The members that return the core's
// answer directly let codes such as S_FALSE reach the caller, so adding or removing Ok changes
// what clients see.
class CMonochromator : public zqdev::DeviceComObject<CMonochromator, IZQMonoReqd, CMonoWork>,
                       public IProvideClassInfo2Impl<CLSID_Monochromator, DIID__IZQDeviceReqdEvents> {
public:
    static constexpr const char* kClassName = "CMonochromator";
    static constexpr const char* kComponentName = "A Mono.  Can be named with Config, Load, or put_Name";
    static constexpr const char* kEventWindowName = "Mono Event Monitor";
    static const CLSID& Clsid() { return CLSID_Monochromator; }
    // The caller owns the new core. The window goes to the core's constructor because the core
    // posts its events there, as the emulated Initialize does.
    std::unique_ptr<CMonoWork> CreateCore(qor::os::HWND window) {
        return std::make_unique<CMonoWork>(window);
    }

    // The ENTRY2 lines name the base through which a pointer is taken: IDispatch, IZQDeviceReqd
    // and IZQSystemReqd are all reached through IZQMonoReqd, so they share its vtable. An
    // interface without a line here is refused by QueryInterface, even when the class inherits it.
    BEGIN_COM_MAP(CMonochromator)
    COM_INTERFACE_ENTRY(ISupportErrorInfo)
    COM_INTERFACE_ENTRY(IZQMonoReqd)
    COM_INTERFACE_ENTRY2(IDispatch, IZQMonoReqd)
    COM_INTERFACE_ENTRY2(IZQDeviceReqd, IZQMonoReqd)
    COM_INTERFACE_ENTRY2(IZQSystemReqd, IZQMonoReqd)
    COM_INTERFACE_ENTRY(IConnectionPointContainer)
    COM_INTERFACE_ENTRY(IZQExperimentRequired)
    COM_INTERFACE_ENTRY(IProvideClassInfo)
    COM_INTERFACE_ENTRY(IProvideClassInfo2)
    END_COM_MAP()

    HRESULT FinalConstruct() {
        // The base result is kept and returned as it is. The flag on the next line is set after
        // the base has been constructed, and whatever that result was.
        const HRESULT hr = DeviceComObject::FinalConstruct();
        SetDropQueuedStatus(true);
        return hr;
    }

    // ---- IZQDeviceReqd: the members the monochromator answers differently ----
    HRESULT OpenCommunicationsEx(zqCommType type, int port, VARIANT name, VARIANT baud, VARIANT data,
                                 VARIANT parity, VARIANT stop) override {
        // Refused before the base sees the request, so a call with no_comm changes no
        // communication settings. The other types go to the base with their arguments untouched.
        if (type == no_comm) return Report("OpenCommunicationsEx", E_INVALIDARG, "no_comm == commType");
        return DeviceComObject::OpenCommunicationsEx(type, port, name, baud, data, parity, stop);
    }
    // The work is in two stages. The outer lambda gets the old core and reads its wavelength
    // units; the lambda it returns gets the emulated core and writes them there. The units are
    // captured by value, so the second stage does not depend on the old core still existing.
    HRESULT Initialize(VARIANT forceInit, VARIANT emulate) override {
        // The emulated monochromator keeps the default wavelength units.
        return InitializeEmulating<CMonoWorkEmulate>(forceInit, emulate, [](CMonoWork& old) {
            // Starts as nanometres so that a defined value is handed on even if GetDefaultUnits
            // leaves it alone.
            zqUnits units = zquNanometers;
            CComVariant unitsName;
            old.GetDefaultUnits(zqutWavelength, &units, &unitsName);
            return [units](CMonoWorkEmulate& emu) { emu.SetDefaultUnits(zqutWavelength, units); };
        });
    }

    // ---- IZQMonoReqd ----
    HRESULT MovetoGrating(double density) override {
        // The core takes the density itself, not a turret index; MovetoTurret is the way to select
        // by index.
        return Trap("MovetoGrating", [&] { return Ok(core_->MovetoGratingDensity(density)); });
    }
    HRESULT GetCurrentGrating(double* density, VARIANT* gratings) override {
        return Trap("GetCurrentGrating", [&] { return Ok(core_->ReadGratingDensity(density, gratings)); });
    }
    // The core's answer is returned without Ok, so a success code other than S_OK is visible to
    // the caller. MovetoSlitWidth does the same.
    HRESULT MovetoWavelength(double wavelength) override {
        return Trap("MovetoWavelength", [&] { return core_->MonoMoveAbsPosition(wavelength); });
    }
    HRESULT GetCurrentWavelength(double* wavelength) override {
        return Trap("GetCurrentWavelength", [&] { return Ok(core_->MonoReadPosition(wavelength)); });
    }
    // Tells the core which wavelength the drive really stands at. The emulated core makes that its
    // position and ignores the second argument, passed here as 0.
    HRESULT Calibrate(double actual) override {
        return Trap("Calibrate", [&] { return Ok(core_->MonoCalibrate(actual, 0)); });
    }
    HRESULT MovetoSlitWidth(SlitLocation slit, double width) override {
        return Trap("MovetoSlitWidth", [&] { return core_->SlitMovetoPosition(slit, width); });
    }
    HRESULT GetCurrentSlitWidth(SlitLocation slit, double* width) override {
        return Trap("GetCurrentSlitWidth", [&] { return Ok(core_->SlitReadPosition(slit, width)); });
    }
    // Takes no width: the slit's present place becomes zero. In the emulated core the next read
    // then gives the equivalent of 0 mm.
    HRESULT CalibrateSlitWidth(SlitLocation slit) override {
        return Trap("CalibrateSlitWidth", [&] { return Ok(core_->SlitCalibrateToZero(slit)); });
    }
    // Returned without Ok, unlike IsReady, so the core's exact success code is kept.
    HRESULT IsBusy(VARIANT_BOOL* busy) override {
        return Trap("IsBusy", [&] { return core_->IsBusy(busy); });
    }
    HRESULT MovetoMirrorPosition(MirrorLocation mirror, MirrorLocation position) override {
        return Trap("MovetoMirrorPosition",
                    [&] { return Ok(core_->MovetoMirrorPosition(mirror, position)); });
    }
    HRESULT GetCurrentMirrorPosition(MirrorLocation mirror, MirrorLocation* position) override {
        // Tested here because the value is stored through the pointer by this method, not by the
        // core.
        if (!position) return Report("GetCurrentMirrorPosition", E_POINTER, "Pointer position == NULL");
        return Trap("GetCurrentMirrorPosition", [&] {
            // The core writes a long, while the caller's variable is an enum. The local avoids
            // passing a pointer of the wrong type and is converted afterwards.
            long p = 0;
            core_->ReadMirrorPosition(mirror, &p);
            *position = static_cast<MirrorLocation>(p);
            return S_OK;
        });
    }
    HRESULT OpenShutter() override {
        return Trap("OpenShutter", [&] { return Ok(core_->ShutterOpen()); });
    }
    HRESULT CloseShutter() override {
        return Trap("CloseShutter", [&] { return Ok(core_->ShutterClose()); });
    }
    HRESULT GetCurrentShutterPosition(OpenOrClose* state) override {
        if (!state) return Report("GetCurrentShutterPosition", E_POINTER, "Pointer state == NULL");
        return Trap("GetCurrentShutterPosition", [&] {
            // The state comes back as the return value, not through a pointer, so there is no
            // HRESULT to test. The range check below takes that role.
            const long s = core_->ShutterState();
            // Just 0 and 1 have an OpenOrClose meaning; the emulated core sets 0 on closing and 1
            // on opening. Another value, say -1, is answered with E_INVALIDARG and the caller's
            // variable stays as it was.
            if (s != 0 && s != 1) return Report("GetCurrentShutterPosition", E_INVALIDARG, "");
            *state = static_cast<OpenOrClose>(s);
            return S_OK;
        });
    }
    HRESULT Stop() override {
        return Trap("Stop", [&] { return Ok(core_->Stop()); });
    }
    HRESULT get_SlitMotorSpeed(SlitLocation slit, double* speed) override {
        return Trap("get_SlitMotorSpeed", [&] { return Ok(core_->SlitReadSpeed(slit, speed)); });
    }
    HRESULT put_SlitMotorSpeed(SlitLocation slit, double speed) override {
        return Trap("put_SlitMotorSpeed", [&] { return Ok(core_->SlitSetSpeed(slit, speed)); });
    }
    HRESULT GetGratingMotorSpeeds(double* minimum, double* maximum, double* ramp) override {
        return Trap("GetGratingMotorSpeeds",
                    [&] { return Ok(core_->MonoReadSpeed(minimum, maximum, ramp)); });
    }
    // The order is minimum, maximum, ramp, the same as in GetGratingMotorSpeeds. All three are
    // doubles, so the compiler will not notice a swap.
    HRESULT SetGratingMotorSpeeds(double minimum, double maximum, double ramp) override {
        return Trap("SetGratingMotorSpeeds", [&] { return Ok(core_->MonoSetSpeed(minimum, maximum, ramp)); });
    }
    HRESULT IsReady(VARIANT_BOOL* ready) override {
        return Trap("IsReady", [&] { return Ok(core_->IsReady(ready)); });
    }
    HRESULT SetZQLoggerProperties(logLevel level, BSTR name, BSTR path, int backups, int size) override {
        return Trap("SetZQLoggerProperties",
                    [&] { return Ok(core_->SetZQLoggerProperties(level, name, path, backups, size)); });
    }
    HRESULT IsSubItemInstalled(MonoSubItemType item, VARIANT_BOOL* installed) override {
        return Trap("IsSubItemInstalled", [&] { return core_->IsSubItemInstalled(item, installed); });
    }
    // Uses the four-argument overload of ReadGratingDensity; GetCurrentGrating uses the
    // two-argument one, which the emulated core overrides.
    HRESULT GetCurrentGratingWithDetails(double* density, VARIANT* gratings, VARIANT* blazes,
                                         VARIANT* descriptions) override {
        return Trap("GetCurrentGratingWithDetails",
                    [&] { return Ok(core_->ReadGratingDensity(density, gratings, blazes, descriptions)); });
    }
    // The index is zero-based in the emulated core, which refuses one below 0 or not below its
    // grating count.
    HRESULT MovetoTurret(int index) override {
        return Trap("MovetoTurret", [&] { return Ok(core_->MovetoTurretPosition(index)); });
    }
    HRESULT GetCurrentTurret(int* index) override {
        if (!index) return Report("GetCurrentTurret", E_POINTER, "Pointer index == NULL");
        return Trap("GetCurrentTurret", [&] {
            long i = 0;
            const HRESULT hr = core_->ReadTurretPosition(&i);
            // The caller's index is written just on success, so a failed read leaves it unchanged.
            // The HRESULT is returned without Ok.
            if (SUCCEEDED(hr)) *index = static_cast<int>(i);
            return hr;
        });
    }
    // The core fills the verdict and both limits itself, so the pointers go through unchecked here
    // and the answer comes back unchanged.
    HRESULT IsTargetWithinLimits(zqMonoMoveType what, double where, VARIANT* within, double* minimum,
                                 double* maximum, VARIANT whichSlit) override {
        return Trap("IsTargetWithinLimits", [&] {
            return core_->IsTargetWithinLimits(what, where, within, minimum, maximum, whichSlit);
        });
    }

private:
    // A driver's answer other than a failure is S_OK; a failure is answered as it is.
    static HRESULT Ok(HRESULT hr) { return FAILED(hr) ? hr : S_OK; }
};

// Describes the module to the COM runtime: its name, its type library with version 1.0, and the
// one creatable class. The class is given both a versioned and a version-independent ProgID, so
// clients can bind to either. "Both" is the COM threading model that lets the object be created
// directly in a single-threaded or a multithreaded apartment, which means its code must tolerate
// calls from either.
void InitModule(qor::com::ComModule& m) {
    m.SetName("ZQMono");
    m.SetTypeLib({LIBID_ZQMONOLib, 1, 0, "ZQMono 1.0 Type Library"});
    m.AddClass(qor::com::MakeClassEntry<CMonochromator>(CLSID_Monochromator, "ZQMono.Monochromator.1",
                                                        "ZQMono.Monochromator", "Monochromator Class", "Both",
                                                        LIBID_ZQMONOLib));
}

} // namespace

// Stands outside the unnamed namespace, whose InitModule is still visible here because it is the
// same source file.
QOR_COM_MODULE(InitModule)
