// Detector, exposure and trigger settings through the control: SetDetectorZone,
// GetDetectorZone, SetAutoExposure, SetAutoExposureEx, AutoFocus and GetTriggerMode.

#include <cstdint>
#include <string>

#include "control.h"
#include "objects.h"
#include "qor/os/text.h"
#include "qor/services/spectrometer.h"

namespace qor::automation {

using os::IEquals;

namespace {

// The active detector's size in pixels; false when "Spectrometer" or its detector is missing.
bool DetectorSize(CQorActiveXCtrl& c, std::int32_t* width, std::int32_t* height) {
    // A missing spectrometer, a failed call and a null detector all end in false. The sizes go
    // through local variables, so width and height keep the caller's values unless the whole chain
    // succeeds.
    auto* spectrometer = static_cast<IQorSpectrometer*>(c.Find("Spectrometer"));
    IQorObject* detector = nullptr;
    if (!spectrometer || Failed(spectrometer->GetDetector(&detector, nullptr, nullptr, 0, nullptr)) ||
        !detector)
        return false;
    std::int32_t w = 0, h = 0;
    if (Failed(static_cast<IQorDetector*>(detector)->GetDetectorInfo(&w, &h, nullptr, nullptr))) return false;
    *width = w, *height = h;
    return true;
}

ActiveXRecorder* Recorder(CQorActiveXCtrl& c) {
    // InstallCreator has to come before the lookup. A recorder that is still not found throws, so
    // callers use the returned pointer without a null test.
    c.InstallCreator();
    IQorObject* o = c.Find("Recorder.ActiveX");
    if (!o) throw MethodError{"Recorder.ActiveX", -1};
    return static_cast<ActiveXRecorder*>(static_cast<IQorRecorder*>(o));
}

void PutI4(VARIANT* v, std::int32_t value) {
    // A null target is an argument the script left out and is skipped. VariantClear comes before
    // the new type is set, because overwriting a held string or object directly would leak it.
    if (!v) return;
    VariantClear(v);
    v->vt = VT_I4, v->lVal = value;
}

void PutR8(VARIANT* v, double value) {
    if (!v) return;
    VariantClear(v);
    v->vt = VT_R8, v->dblVal = value;
}

} // namespace

HRESULT CQorActiveXCtrl::SetDetectorZone(LONG FromX, LONG ToX, LONG BinningX, LONG FromY, LONG ToY,
                                         LONG BinningY, LONG* pResult) {
    *pResult = Framed("SetDetectorZone", -1, [&](LONG& r) {
        // The answer starts at -1 and becomes 0 only after the zone is stored. All six numbers are
        // checked before the first is written, so a refused zone leaves the recorder's earlier one
        // whole.
        std::int32_t width = 0, height = 0;
        if (!DetectorSize(*this, &width, &height)) return;
        // Compared as unsigned numbers: a negative value is out of range.
        auto inside = [](LONG v, std::int32_t size) {
            // Both ends count: with a width of 1024, 1 and 1024 pass while 0 and 1025 do not. A
            // size of zero or less lets nothing pass.
            return v >= 1 && size > 0 && static_cast<std::uint32_t>(v) <= static_cast<std::uint32_t>(size);
        };
        if (!inside(FromX, width) || !inside(ToX, width) || !inside(BinningX, width) ||
            !inside(FromY, height) || !inside(ToY, height) || !inside(BinningY, height))
            return;
        ActiveXRecorder* rec = Recorder(*this);
        // This order is the layout of the recorder's zone array: the three X numbers at 0 to 2,
        // the three Y numbers at 3 to 5.
        const LONG zone[6] = {FromX, ToX, BinningX, FromY, ToY, BinningY};
        for (int i = 0; i < 6; ++i)
            rec->zone[i] = static_cast<std::uint32_t>(zone[i]);
        r = 0;
    });
    return S_OK;
}

HRESULT CQorActiveXCtrl::GetDetectorZone(VARIANT* FromX, VARIANT* ToX, VARIANT* BinningX, VARIANT* FromY,
                                         VARIANT* ToY, VARIANT* BinningY, LONG* pResult) {
    *pResult = Framed("GetDetectorZone", 0, [&](LONG&) {
        // Size and binning are looked up separately, so one can be answered when the other is
        // missing. Arguments without an answer stay as the script passed them, and the result is 0
        // either way.
        std::int32_t width = 0, height = 0;
        const bool sized = DetectorSize(*this, &width, &height);
        auto* binning = Param<std::int32_t>(Find("Commander.Acquisition"), "AccBinning", PARAM_INT32);
        if (binning) {
            // The parameter counts binning from zero and the script from one: stored values 0 and
            // 3 are answered as 1 and 4.
            PutI4(BinningX, binning[0] + 1);
            PutI4(BinningY, binning[1] + 1);
        }
        if (sized) {
            // The zone answered is the whole detector, from pixel 1 to its width and height.
            PutI4(FromX, 1), PutI4(ToX, width);
            PutI4(FromY, 1), PutI4(ToY, height);
        }
    });
    return S_OK;
}

HRESULT CQorActiveXCtrl::SetAutoExposure(double TestTime, double MinTime, double MaxTime,
                                         double DesiredIntensity, LONG* pResult) {
    *pResult = Framed("SetAutoExposure", 0, [&](LONG&) {
        ActiveXRecorder* rec = Recorder(*this);
        const double values[4] = {TestTime, MinTime, MaxTime, DesiredIntensity};
        for (int i = 0; i < 4; ++i)
            rec->scriptAutoExpo[i] = values[i];
        // The flag is raised after all four values are in place.
        rec->autoExpoChanged = 1;
    });
    return S_OK;
}

HRESULT CQorActiveXCtrl::SetAutoExposureEx(LONG Mode, VARIANT* TestTime, VARIANT* MinTime, VARIANT* MaxTime,
                                           VARIANT* DesiredIntensity, LONG* pResult) {
    // The order matches the elements of both target arrays, scriptAutoExpo and AutoExpo, so one
    // index serves argument and element.
    VARIANT* args[4] = {TestTime, MinTime, MaxTime, DesiredIntensity};
    *pResult = Framed("SetAutoExposureEx", 0, [&](LONG&) {
        // Each argument that holds a number replaces its element; any other leaves it.
        auto take = [&](double* target) {
            for (int i = 0; i < 4; ++i) {
                double d = 0;
                if (Number(args[i], &d)) target[i] = d;
            }
        };
        // Mode 0 changes the recorder's script values, mode 1 changes the AutoExpo parameter, and
        // mode 2 reads that parameter back into the arguments. Other modes do nothing and answer
        // 0.
        if (Mode == 0) {
            ActiveXRecorder* rec = Recorder(*this);
            take(rec->scriptAutoExpo);
            rec->autoExpoChanged = 1;
        } else if (Mode == 1 || Mode == 2) {
            auto* expo = Param<double>(Find("Commander.Acquisition"), "AutoExpo", PARAM_DOUBLE);
            if (!expo) return;
            if (Mode == 1)
                take(expo);
            else
                for (int i = 0; i < 4; ++i) {
                    VARIANT* v = args[i];
                    // A script variable arrives as a reference to its VARIANT. Without this step
                    // PutR8 would overwrite the wrapper and the script's variable would never see
                    // the number.
                    if (v && v->vt == (VT_BYREF | VT_VARIANT) && v->pvarVal) v = v->pvarVal;
                    PutR8(v, expo[i]);
                }
        }
    });
    return S_OK;
}

HRESULT CQorActiveXCtrl::AutoFocus(LONG Mode, LONG* pResult) {
    *pResult = Framed("AutoFocus", 0, [&](LONG& r) {
        IHostKernel* k = K();
        r = 0;
        switch (Mode) {
        case 0: {
            auto* spectrometer = static_cast<IQorSpectrometer*>(Find("Spectrometer"));
            IQorObject* detector = nullptr;
            // The trigger is started only with a detector to hand it, but the motor call below
            // runs in either case and alone decides the answer.
            if (spectrometer &&
                Succeeded(spectrometer->GetDetector(&detector, nullptr, nullptr, 0, nullptr)) && detector)
                if (auto* trigger = static_cast<IQorTrigger*>(Find("trigger.autofocus")))
                    trigger->Start(nullptr, 0x100, nullptr, nullptr, 0, nullptr, nullptr, 0, detector,
                                   nullptr);
            // The focus moves the trigger queued: a refusal is the script's answer.
            r = k->MoveMotor(nullptr, 0, nullptr, 0x40, 0);
            return;
        }
        case 1: {
            // Stays 0 when there is no autofocus trigger, so the script then reads 0.
            std::int32_t status = 0;
            if (auto* trigger = static_cast<IQorTrigger*>(Find("trigger.autofocus")))
                trigger->GetStatus(nullptr, &status, nullptr);
            r = status;
            return;
        }
        case 2:
            r = k->MoveMotor("Autofocus", 10000.0, nullptr, 0x40, 0);
            return;
        case 3:
            if (auto* shift = Param<double>(Find("Commander.Acquisition"), "AutoShift", PARAM_DOUBLE)) {
                // A shift of 0.0125 gives 12.5 and answers 12; -0.0015 gives -1.5 and answers -1.
                const double ms = *shift * 1000.0;
                // Truncated toward zero; out-of-range values are clamped, never converted blindly.
                r = ms >= 2147483647.0 ? 2147483647 : ms <= -2147483648.0 ? INT32_MIN : static_cast<LONG>(ms);
            }
            return;
        case 4: {
            auto* mode = Param<std::uint32_t>(Find("Commander.Acquisition"), "AcqMode", PARAM_UINT32);
            // AcqMode is read at element 1, or at element 2 when the active detector is called
            // SECOND. A failed or empty name query keeps element 1.
            std::size_t element = 1;
            if (auto* spectrometer = static_cast<IQorSpectrometer*>(Find("Spectrometer"))) {
                const char* name = nullptr;
                if (Succeeded(spectrometer->GetDetector(nullptr, nullptr, nullptr, 0, &name)) && name &&
                    IEquals(name, "SECOND"))
                    element = 2;
            }
            // Either of the two bits in 0x300 is enough for 1.
            if (mode) r = (mode[element] & 0x300u) ? 1 : 0;
            return;
        }
        default:
            // The mode carries the value here: 11 stores 1 and 15 stores 5. Modes 5 to 10 and
            // negative ones change nothing and answer 0.
            if (Mode >= 11)
                if (auto* paramD = Param<std::uint32_t>(Find("Controller.OldDepth"), "ParamD", PARAM_UINT32))
                    paramD[5] = static_cast<std::uint32_t>(Mode - 10);
            return;
        }
    });
    return S_OK;
}

HRESULT CQorActiveXCtrl::GetTriggerMode(BSTR Mode, LONG* pResult) {
    const std::string mode = Text(Mode);
    *pResult = Framed("GetTriggerMode", 0, [&](LONG& r) {
        r = 0;
        if (IEquals(mode, "ScheduledCalibration")) {
            if (auto* due = Param<std::uint32_t>(Find("Recoder.VBSAutoLinearity"), "ScheduledTrigger",
                                                 PARAM_UINT32)) {
                // Reading consumes the request: the value is answered once and then zeroed, so a
                // second call gives 0 until it is set again.
                r = static_cast<LONG>(*due);
                *due = 0;
            }
            return;
        }
        IQorObject* launcher = Find("Commander.VBSLauncher");
        auto* triggerMode = Param<std::uint32_t>(launcher, "TriggerMode", PARAM_UINT32);
        auto* func = Param<std::uint32_t>(launcher, "TriggerFunc", PARAM_UINT32);
        // Dark is answered from a bit of TriggerMode; the other words are compared with
        // TriggerFunc.
        if (IEquals(mode, "Dark"))
            r = triggerMode && (*triggerMode & 0x4000u) ? 1 : 0;
        else if (func) {
            struct Phase {
                const char* word;
                std::uint32_t func;
            };
            // With TriggerFunc at 5, AfterDark answers 1 and the other words 0. A word that is not
            // in the table also answers 0.
            static const Phase kPhases[] = {
                {"BeforeAcq", 0}, {"AfterDark", 5}, {"AfterAcq", 1}, {"BeforeAll", 10}, {"AfterAll", 20}};
            for (const Phase& p : kPhases)
                if (IEquals(mode, p.word)) r = *func == p.func ? 1 : 0;
        }
    });
    return S_OK;
}

} // namespace qor::automation
