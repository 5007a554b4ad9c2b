// "Recoder.VBSAutoLinearity": the store of the auto-calibration and validation settings and the
// recorder that drives one calibration run of the spectrometer (zero order, test band, fit,
// new offset and factor). The results are only published; the automation control applies them.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "autocal.h"
#include "launcher.h"
#include "qor/dataobject/data_matrix.h"
#include "qor/os/clock.h"
#include "qor/os/text.h"
#include "qor/ui/message.h"

namespace qor::vbs {

namespace {

constexpr const char* kRecorderCaption = "AutoLinearityRecorder Error";
constexpr const char* kLowPeak = "Could not find peak or intensity too low. Please check your sample.";

// Formats one or two doubles for the status texts. A format with a single %g leaves b unused,
// which C allows, so "Offset : %g" needs no second argument. The formats may contain double
// conversions only, and snprintf cuts the text at 255 characters.
std::string Printf(const char* format, double a, double b = 0) {
    char text[256];
    std::snprintf(text, sizeof text, format, a, b);
    return text;
}

// The axis of a spectrum as the recorder uses it.
struct Spectrum {
    IQorDataMatrix* data = nullptr;
    // Points into the block that the matrix hands out; nothing is copied and nothing is released
    // here, so a Spectrum must not outlive the matrix it was read from.
    const float* values = nullptr;
    std::int32_t n = 0;
    double a0 = 0, a1 = 0;
    bool nm = false;
    // Fills the view and returns false when there is no object, no float block, no sample or no
    // axis range. The callers stop on false, so values[0] and values[n - 1] can be read after a
    // true result.
    bool Read(IQorObject* object) {
        data = static_cast<IQorDataMatrix*>(object);
        if (!data) return false;
        const void* p = nullptr;
        if (Failed(data->GetBlock(0, &p, &n, ELEM_FLOAT)) || !p || n <= 0) return false;
        values = static_cast<const float*>(p);
        float f0 = 0, f1 = 0;
        if (Failed(data->GetAxisRange(-1, &f0, &f1, 0, ELEM_FLOAT))) return false;
        a0 = f0;
        a1 = f1;
        const char* unit = nullptr;
        data->GetAxis(-1, nullptr, nullptr, nullptr, nullptr, &unit, 0, ELEM_FLOAT);
        // An axis that reports no unit leaves nm false, and the code below then handles it as an
        // axis in 1/cm.
        nm = unit && os::IEquals(unit, "nm");
        return true;
    }
    // Gives the sample index for an axis position in the axis's own unit. The result of the call
    // is not checked: if the matrix writes nothing, index 0 comes back. A caller that uses it as
    // an array index has to bound it first.
    std::int32_t IndexOf(double x) const {
        std::int32_t i = 0;
        data->FindAxisIndex(-1, &i, &x, nullptr, nullptr, 0, ELEM_DOUBLE);
        return i;
    }
    double At(std::int32_t i) const {
        double x = 0;
        data->GetAxisValue(-1, i, &x, 0, ELEM_DOUBLE);
        return x;
    }
};

// Converts v in place, so a caller that still needs the old value must keep a copy. 1/cm here is
// relative to the laser, which is why it takes the kernel and not a plain reciprocal.
bool Convert(double& v, const char* from, const char* to) {
    return Succeeded(K()->ConvertUnit(&v, from, 1, 1, 0, 0, to));
}

// Gives the spectrometer position, or 0 if the kernel writes none. The callers compare it with 10
// or 100 to tell zero order from the test band, so an unread position counts as zero order.
double SpectroValue() {
    double v = 0;
    K()->GetMotorPosition("Spectro", &v, nullptr, nullptr, MOVE_KIND_VALUE, nullptr, nullptr, nullptr,
                          nullptr, 0, nullptr);
    return v;
}

// Uses the position query just to get the controller behind "Spectro" and the motor number on it;
// the unwanted outputs are passed as null. The number must go along with later calls such as GetKf
// and ValueToStep. Returns null on failure, so callers test the pointer.
IQorController* SpectroController(std::int32_t* motor) {
    IQorObject* c = nullptr;
    if (Failed(K()->GetMotorPosition("Spectro", nullptr, nullptr, nullptr, 0, nullptr, &c, motor, nullptr, 0,
                                     nullptr)))
        return nullptr;
    return static_cast<IQorController*>(c);
}

} // namespace

AutoLinearityRecorder::AutoLinearityRecorder() {
    // Fills the array with alternating defaults: index 0 gets 70, index 1 gets 30, index 2 gets 70
    // again. The bound must match the count of 30 given when "Confocality" is registered.
    for (int i = 0; i < 30; ++i)
        confocality[i] = i % 2 == 0 ? 70 : 30;
    IHostKernel* k = K();
    if (!k) return;
    // Values that belong to one run, such as "StatusNum" or "TestBand", are registered with no;
    // lasting settings such as "MinIntensity" carry cfg. The members are handed over by address,
    // and the last argument is the element count, so it has to follow any change of an array's
    // size.
    const std::uint32_t cfg = PARAM_CONFIG_INI, no = PARAM_NO_INI;
    k->RegisterParam(this, "ValidationSiTolerance", &validationSiTolerance, PARAM_UINT32, 1);
    k->RegisterParam(this, "ValidationSiIntensity", validationSiIntensity, PARAM_UINT32, 70);
    k->RegisterParam(this, "ValidationTolerance", &validationTolerance, PARAM_UINT32, 1);
    k->RegisterParam(this, "ValidationHole", validationHole, PARAM_INT32, 3);
    k->RegisterParam(this, "Confocality", confocality, PARAM_DOUBLE, 30);
    k->RegisterParam(this, "OptimValues", optimValues, PARAM_DOUBLE | no, 2);
    k->RegisterParam(this, "CalibrationTable", calibrationTable, PARAM_STRING | cfg, 100);
    k->RegisterParam(this, "ValidationTable", validationTable, PARAM_STRING | cfg, 100);
    k->RegisterParam(this, "CurrentTest", &currentTest, PARAM_UINT32 | no, 1);
    k->RegisterParam(this, "ReturnToSwitch", &returnToSwitch, PARAM_UINT32 | no, 1);
    k->RegisterParam(this, "SpikeFilter", &spikeFilter, PARAM_UINT32 | no, 1);
    k->RegisterParam(this, "Optimized", &optimized, PARAM_UINT32 | no, 1);
    k->RegisterParam(this, "StatusNum", &statusNum, PARAM_INT32 | no, 1);
    k->RegisterParam(this, "StatusString", &statusString, PARAM_STRING | no, 1);
    k->RegisterParam(this, "MinIntensity", &minIntensity, PARAM_UINT32 | cfg, 1);
    k->RegisterParam(this, "Tolerance", &tolerance, PARAM_UINT32 | cfg, 1);
    k->RegisterParam(this, "ZeroBand", &zeroBand, PARAM_DOUBLE | no, 1);
    k->RegisterParam(this, "TestBand", &testBand, PARAM_DOUBLE | no, 1);
    k->RegisterParam(this, "ExpoTime", &expoTime, PARAM_DOUBLE | no, 1);
    k->RegisterParam(this, "BandExpoTime", &bandExpoTime, PARAM_DOUBLE | no, 1);
    k->RegisterParam(this, "DensityFilter", &densityFilter, PARAM_DOUBLE | no, 1);
    k->RegisterParam(this, "Scheduler", &scheduler, PARAM_UINT32 | cfg, 1);
    k->RegisterParam(this, "Day", &day, PARAM_UINT32 | cfg, 1);
    k->RegisterParam(this, "Time", &time, PARAM_STRING | cfg, 1);
    k->RegisterParam(this, "AutoCalibrationMode", &autoCalibrationMode, PARAM_UINT32 | cfg, 1);
    k->RegisterParam(this, "AutoValidationMode", &autoValidationMode, PARAM_UINT32 | cfg, 1);
    k->RegisterParam(this, "RefLaser", &refLaser, PARAM_UINT32 | cfg, 1);
    k->RegisterParam(this, "RefGratings", refGratings, PARAM_UINT32 | cfg, 10);
    k->RegisterParam(this, "AutofocusOffset", autofocusOffset, PARAM_DOUBLE | cfg, 10);
    k->RegisterParam(this, "Objective", &objective, PARAM_UINT32 | cfg, 1);
    k->RegisterParam(this, "LaserTolerance", &laserTolerance, PARAM_DOUBLE | cfg, 1);
    k->RegisterParam(this, "WarningDelay", &warningDelay, PARAM_UINT32 | cfg, 1);
    k->RegisterParam(this, "CancelAutoCalibration", &cancelAutoCalibration, PARAM_UINT32 | no, 1);
    k->RegisterParam(this, "ScheduledTrigger", &scheduledTrigger, PARAM_UINT32 | no, 1);
    lastEvaluation_ = os::GetTickCount();
}

// Adjusts the caller's acquisition mode and picks the exposure by position: below 10 the
// zero-order time expoTime applies, otherwise bandExpoTime. Outputs passed as null are skipped.
HResult AutoLinearityRecorder::GetAcqParam(std::uint32_t* mode, std::int32_t* sizes, double* exposure,
                                           std::int32_t*) {
    const double e = SpectroValue() < 10 ? expoTime : bandExpoTime;
    if (mode) {
        std::uint32_t m = *mode | 0x400000 | 0x200000 | 0x20;
        // The two bits of 0x2400 move together: cleared when an exposure time above 0 is set, and
        // set when it is 0 or negative.
        if (e > 0)
            m &= ~0x2400u;
        else
            m |= 0x2400u;
        // The spike filter setting maps to two mode bits, 0x2 and 0x800000: 1 clears both, 2 sets
        // just the high one, 3 sets both, 4 sets just the low one. Any other value, 0 included,
        // keeps what the caller passed in.
        switch (spikeFilter) {
        case 1:
            m &= ~(0x2u | 0x800000u);
            break;
        case 2:
            m = (m & ~0x2u) | 0x800000u;
            break;
        case 3:
            m |= 0x2u | 0x800000u;
            break;
        case 4:
            m = (m | 0x2u) & ~0x800000u;
            break;
        default:
            break;
        }
        if (measureMode_ == 1) m |= 0x10;
        *mode = m;
    }
    if (sizes) sizes[0] = 1;
    if (exposure) *exposure = e;
    return kOk;
}

// Acts in measure mode 1 alone, where it sets the window to the full detector with binning 1. For
// a detector of 1024 by 256 it writes columns 1 to 1024 and rows 1 to 256. In other modes the
// caller's windows stay as they are.
HResult AutoLinearityRecorder::GetAcqOptions(IQorObject* detector, void* windows, std::int32_t*,
                                             std::int32_t*) {
    if (measureMode_ != 1 || !detector || !windows) return kOk;
    std::int32_t width = 0, height = 0;
    static_cast<IQorDetector*>(detector)->GetDetectorInfo(&width, &height, nullptr, nullptr);
    // The first detector area: columns first, last, binning; rows first, last, binning.
    auto* w = static_cast<std::uint32_t*>(windows);
    w[0] = 1;
    // The size is bounded at 0 before the cast, because a negative int would turn into a huge
    // unsigned column number.
    w[1] = static_cast<std::uint32_t>(std::max(width, 0));
    w[3] = 1;
    w[4] = static_cast<std::uint32_t>(std::max(height, 0));
    w[5] = 1;
    return kOk;
}

// Resets everything a former run left behind and chooses the first target: the test band if
// returnToSwitch is 0, otherwise zero order. No motor moves here; the moves are made by later
// GetStatus calls, the first of which does its work 500 ms after this at the earliest.
HResult AutoLinearityRecorder::Start() {
    target_ = returnToSwitch == 0 ? testBand : 0;
    runState_ = kFilterMove;
    dataIds_[0] = dataIds_[1] = 0;
    measureMode_ = 0;
    fittingId_ = 0;
    fittedId_ = 0;
    statusNum = -5;
    optimized = 0;
    statusString = "Starting AutoCalibration";
    // A cancel request left from an earlier run would otherwise send the new run to kFailed at its
    // first evaluated poll.
    cancelAutoCalibration = 0;
    lastEvaluation_ = os::GetTickCount();
    return kOk;
}

// The low bit of a code below 100 selects the measure mode, so 2 gives mode 0 and 3 gives mode 1.
// Codes from 100 on leave the mode unchanged. The mode is also the index into dataIds_, so it has
// to stay 0 or 1.
HResult AutoLinearityRecorder::Prepare(std::int32_t code, void*, IQorObject*, Word) {
    if (code < 100) measureMode_ = code & 1;
    return kOk;
}

// Returns the spectrum of the current measure mode, looked up by id because the object may have
// been deleted meanwhile. An id that no longer resolves is cleared, and the caller then gets null
// together with kOk.
HResult AutoLinearityRecorder::Abort(IQorObject** data, const std::int32_t*, const std::int32_t*,
                                     const std::uint32_t*, std::int32_t) {
    std::int32_t& id = dataIds_[measureMode_ & 1];
    IQorObject* o = nullptr;
    if (id != 0 && Failed(K()->LookupObject(nullptr, nullptr, &id, &o, nullptr, nullptr))) {
        id = 0;
        o = nullptr;
    }
    if (data) *data = o;
    return kOk;
}

// Records just the state and the text. The next evaluated GetStatus enters the kFailed case, sets
// statusNum and reports 2.
void AutoLinearityRecorder::Fail(const std::string& text) {
    runState_ = kFailed;
    statusString = text;
}

// The state machine of the run, advanced by polling: filter move, filter wait, spectrometer move,
// spectrometer wait, then, after UpdateData has started the fit, the fitting state. It reports 1
// while a step is under way, 0 when the spectrometer has arrived and a spectrum can be taken, and
// 2 when the run has ended or failed.
HResult AutoLinearityRecorder::GetStatus(std::uint32_t* status, Word*, Word, const char**) {
    const os::Tick now = os::GetTickCount();
    // Polls that come within 500 ms of the last evaluation just answer 1 and change nothing. The
    // time is renewed at the end of each evaluation, so every state lasts at least that long,
    // which also gives a motor time to show up as busy.
    if (os::TickElapsed(lastEvaluation_, now) < 500) {
        if (status) *status = 1;
        return kOk;
    }
    auto set = [&](std::uint32_t s) {
        if (status) *status = s;
    };
    try {
        // Tested before the switch, so the same poll goes on into the kFailed case and reports 2.
        // The status number 3 is kept there and tells a cancel apart from a failure, which gets 1.
        if (cancelAutoCalibration == 1) {
            runState_ = kFailed;
            statusString = "AutoCalibration canceled";
            statusNum = 3;
        }
        IHostKernel* k = K();
        switch (runState_) {
        case kFilterMove:
            optimized = 0;
            // The next state is set before the move, because Fail overwrites it with kFailed.
            // Setting it afterwards would hide a refused move. A negative densityFilter means no
            // move at all, and the wait then passes as soon as the busy bit is clear.
            runState_ = kFilterWait;
            // A refused move ends the calibration: no spectrum through the wrong filter.
            if (densityFilter >= 0 &&
                Failed(k->MoveMotor("Filter", densityFilter, nullptr, MOVE_KIND_VALUE, 0)))
                Fail("AutoCalibration failed: the density filter was not moved");
            set(1);
            break;
        case kFilterWait: {
            std::int32_t busy = 0;
            if (Succeeded(k->GetStatus(STATUS_BUSY, &busy, nullptr, nullptr))) {
                if (!(busy & 2)) runState_ = kSpectroMove;
                set(1);
            }
            break;
        }
        case kSpectroMove:
            optimized = 0;
            if (target_ == 0) {
                std::int32_t motor = 0;
                statusString = "Moving Spectrometer to Zero order";
                statusNum = -4;
                // As with the filter, the wait state comes first so that Fail can replace it. Zero
                // order is reached through the controller's Calibrate, not through a move to
                // position 0.
                runState_ = kSpectroWait;
                if (IQorController* c = SpectroController(&motor); c && Failed(c->Calibrate(motor, 1, 1)))
                    Fail("AutoCalibration failed: the spectrometer was not moved to zero order");
            } else {
                double v = target_;
                // The target is held in 1/cm but the motor is driven in nm, so a copy is converted
                // and target_ keeps its value for the later comparisons with testBand.
                Convert(v, "1/cm", "nm");
                statusString = Printf("Optimized Offset : %g - Moving Spectrometer to %g cm-1",
                                      optimValues[1], testBand);
                statusNum = -2;
                runState_ = kSpectroWait;
                // The kernel has told the user why; the calibration does not go on elsewhere.
                if (Failed(k->MoveMotor("Spectro", v, nullptr, MOVE_KIND_VALUE, 0)))
                    Fail("AutoCalibration failed: the spectrometer was not moved");
            }
            set(1);
            break;
        case kSpectroWait: {
            std::uint32_t motorStatus = 0;
            k->GetMotorPosition("Spectro", nullptr, nullptr, nullptr, 0, nullptr, nullptr, nullptr,
                                &motorStatus, 0, nullptr);
            std::int32_t busy = 0;
            const bool busyRead = Succeeded(k->GetStatus(STATUS_BUSY, &busy, nullptr, nullptr));
            // With neither a readable busy state nor a moving motor, nothing is known about the
            // arrival: the caller's status is left untouched and the state stays for the next
            // poll.
            if (!busyRead && motorStatus != 1) break;
            if ((busyRead && (busy & 2)) || motorStatus == 1) {
                set(1);
            } else if (target_ == 0 && currentTest == 2) {
                // With currentTest 2 zero order is merely a stop on the way: no spectrum is taken
                // there, and the spectrometer goes straight on to the test band. The other tests
                // report 0 here and wait for the measurement.
                target_ = testBand;
                runState_ = kSpectroMove;
                set(1);
            } else {
                set(0);
            }
            break;
        }
        case kFitting: {
            set(1);
            // An id of 0 means that UpdateData started no fit, for instance because no peak was
            // found for the start values, so there is nothing to wait for.
            if (fittingId_ == 0) {
                runState_ = kFailed;
                break;
            }
            IQorObject* p = nullptr;
            // The fit counts as running as long as its object can still be looked up. Once the
            // lookup fails, the peak table holds the result and Optimise can read it.
            if (Succeeded(k->LookupObject(nullptr, nullptr, &fittingId_, &p, nullptr, nullptr)) && p) {
                statusString = "Fitting in progress";
                if (target_ == 0)
                    statusNum = -3;
                else if (target_ == testBand)
                    statusNum = -1;
                break;
            }
            fittingId_ = 0;
            Optimise();
            // Optimise reports trouble through runState_; leaving here keeps the code below from
            // overwriting kFailed and its text.
            if (runState_ == kFailed) break;
            // The full calibration fits twice. After the zero-order fit the target becomes
            // testBand and the cycle of move, measurement and fit repeats; after the test band fit
            // the run is done. Any other currentTest ends after a single fit.
            if (currentTest == 0) {
                runState_ = kSpectroMove;
                if (target_ == testBand) {
                    set(2);
                    target_ = 0;
                    optimized = 1;
                    statusString =
                        Printf("AutoCalibration done. Optimized Offset : %g - Optimized Koeff : %g",
                               optimValues[1], optimValues[0]);
                    statusNum = 0;
                } else {
                    statusString = Printf("Peakfitting done. Optimized Offset : %g", optimValues[1]);
                    statusNum = -2;
                    target_ = testBand;
                }
            } else {
                set(2);
                optimized = 1;
                statusString = Printf("AutoCalibration done. Optimized Offset : %g", optimValues[1]);
            }
            break;
        }
        case kFailed:
            if (statusNum != 3) statusNum = 1;
            set(2);
            break;
        default:
            break;
        }
    } catch (...) {
        Box("GetStatus", kRecorderCaption, ui::MB_ICONERROR);
    }
    lastEvaluation_ = os::GetTickCount();
    return kOk;
}

// Takes the spectrum at each stage of the measurement: phase 0 names and shows it, phase 1
// refreshes it, phase 3 starts the peak fit and hands over to the kFitting state of GetStatus. The
// id is stored per measure mode so that Abort can find the object again.
HResult AutoLinearityRecorder::UpdateData(std::int32_t phase, IQorObject* data, const std::int32_t*,
                                          const std::int32_t*, std::int32_t, std::uint32_t*) {
    IHostKernel* k = K();
    std::int32_t id = 0;
    if (data) {
        k->GetObjectInfo(data, &id, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
        dataIds_[measureMode_ & 1] = id;
    }
    if (phase == 0 && data) {
        k->SetObjectInfo(data, nullptr, nullptr, nullptr, "AutoCalibration Test", nullptr, nullptr);
        k->ShowObject(data);
    } else if (phase == 1 && data) {
        k->UpdateObject(data, 1, nullptr);
    } else if (phase == 3) {
        // Cleared first, so that a spectrum without a usable peak leaves 0 and GetStatus ends the
        // run. The axis must be in nm before the table is prepared, because the start position is
        // searched on that axis.
        fittingId_ = 0;
        if (data && SpectroValue() < 100) ZeroOrderAxisInNm(data);
        if (data && Succeeded(PreparePeakTable(data)))
            k->ExecTreatment("Peak.Fit", data, nullptr, 0, &fittingId_, 0, 0);
        runState_ = kFitting;
        fittedId_ = id;
    }
    return kOk;
}

// A zero-order spectrum in another unit (the acquisition gives the program's view unit, 1/cm
// relative to the laser): its axis goes to nm, where the line is searched, fitted and measured;
// zero order has no finite position in a relative unit.
void AutoLinearityRecorder::ZeroOrderAxisInNm(IQorObject* object) {
    auto* data = static_cast<IQorDataMatrix*>(object);
    const char* unit = nullptr;
    data->GetAxis(-1, nullptr, nullptr, nullptr, nullptr, &unit, 0, ELEM_FLOAT);
    if (!unit || os::IEquals(unit, "nm")) return;
    const std::string from = unit;
    const void* p = nullptr;
    std::int32_t n = 0;
    if (Failed(data->GetBlock(0, &p, &n, ELEM_FLOAT)) || !p || n <= 0) return;
    // The new axis is built in a separate array and set in one go at the end. If any value or the
    // conversion fails, the spectrum keeps its old axis and unit rather than a mixture.
    std::vector<double> axis(static_cast<std::size_t>(n));
    for (std::int32_t i = 0; i < n; ++i)
        if (Failed(data->GetAxisValue(-1, i, &axis[static_cast<std::size_t>(i)], 0, ELEM_DOUBLE))) return;
    if (Failed(K()->ConvertUnit(axis.data(), from.c_str(), 1, n, 0, 0, "nm"))) return;
    data->SetAxis(-1, axis.data(), n, nullptr, nullptr, "nm", 0, ELEM_DOUBLE);
}

// Writes the start values of the fit into one row of the spectrum's peak table: position, width,
// height and shape. A failure result keeps UpdateData from starting the fit.
HResult AutoLinearityRecorder::PreparePeakTable(IQorObject* data) {
    try {
        IQorObject* t = nullptr;
        HResult r = K()->FindObject("Table", "Peak", &t, data, nullptr);
        if (Failed(r) || !t) return Failed(r) ? r : kFail;
        auto* table = static_cast<IQorTable*>(t);
        // Rows of an earlier fit are removed, since Optimise later reads row 0 and must find this
        // peak there.
        TableDeleteRows(table, nullptr);
        Spectrum s;
        if (!s.Read(data)) return kFail; // no values: nothing to fit
        std::int32_t row = 0;
        const char* formula = "GaussLoren()";
        table->SetCell(nullptr, &row, "Formule", nullptr, &formula, CELL_FORMULA);
        const bool zero = SpectroValue() < 100;
        double p = zero ? 0 : testBand;
        double a0 = s.a0, a1 = s.a1;
        if (zero && !s.nm) {
            Convert(a0, "1/cm", "nm");
            Convert(a1, "1/cm", "nm");
        } else if (!zero && s.nm) {
            Convert(p, "1/cm", "nm");
        }
        // The expected line has to lie on the measured axis, otherwise the search would settle on
        // an unrelated edge sample. min and max are used because the axis may run downwards.
        if (p < std::min(a0, a1) || p > std::max(a0, a1)) return kFail;
        const std::int32_t i = s.IndexOf(p);
        const std::int32_t best = PeakIndexNear(s.values, s.n, i);
        if (best < 0) return kFail;
        p = s.At(best);
        float pf = static_cast<float>(p);
        table->SetCell(nullptr, &row, "p", nullptr, &pf, CELL_FLOAT);
        const std::int32_t kIdx = std::clamp(s.IndexOf(p), 0, s.n - 1);
        const float a = s.values[kIdx];
        // The start width is half the axis range at most. From the peak each side is walked
        // outwards to the first sample below half height, and the smaller distance wins. The tilt
        // between first and last sample is subtracted first. Example: positions 0 to 6 with values
        // 0, 2, 8, 10, 8, 7, 6 have slope 1 and half height 5; on the left 8 - 2 = 6 is still
        // above, 2 - 1 = 1 gives distance 2; on the right 8 - 4 = 4 gives distance 1, so w is 1.
        double w = std::fabs(s.a1 - s.a0) / 2;
        if (s.a1 != s.a0) {
            const double slope = (s.values[s.n - 1] - s.values[0]) / (s.a1 - s.a0);
            for (int side = -1; side <= 1; side += 2) {
                for (std::int32_t step = 1; step < s.n; ++step) {
                    const std::int32_t j = kIdx + side * step;
                    if (j < 0 || j >= s.n) break;
                    const double x = s.At(j);
                    const double corrected = s.values[j] - slope * (x - s.a0);
                    if (a / 2.0 > corrected) {
                        w = std::min(w, std::fabs(x - p));
                        break;
                    }
                }
            }
        }
        float wf = static_cast<float>(w), g = 0.5f, af = a;
        table->SetCell(nullptr, &row, "w", nullptr, &wf, CELL_FLOAT);
        table->SetCell(nullptr, &row, "a", nullptr, &af, CELL_FLOAT);
        table->SetCell(nullptr, &row, "g", nullptr, &g, CELL_FLOAT);
        return kOk;
    } catch (...) {
        Box("Prepare", kRecorderCaption, ui::MB_ICONERROR);
        return kOk;
    }
}

// Turns the fitted peak into new calibration values in optimValues, where index 0 is the factor
// and index 1 the offset. It is called by GetStatus once the fit has ended, and reports failure
// through Fail instead of a return value.
void AutoLinearityRecorder::Optimise() {
    try {
        IHostKernel* k = K();
        IQorObject* data = nullptr;
        std::int32_t id = fittedId_;
        if (id == 0 || Failed(k->LookupObject(nullptr, nullptr, &id, &data, nullptr, nullptr)) || !data) {
            Fail("AutoCalibration failed: the measured spectrum is gone.");
            return;
        }
        IQorObject* t = nullptr;
        if (Failed(k->LookupObject("Table", "Peak", nullptr, &t, data, nullptr)) || !t) return;
        auto* table = static_cast<IQorTable*>(t);
        Spectrum s;
        if (!s.Read(data)) {
            Fail("AutoCalibration failed: the measured spectrum is empty.");
            return;
        }
        const bool zero = SpectroValue() < 100;
        double p = zero ? 0 : testBand;
        double a0 = s.a0, a1 = s.a1;
        if (zero && !s.nm) {
            Convert(a0, "1/cm", "nm");
            Convert(a1, "1/cm", "nm");
        } else if (!zero && s.nm) {
            Convert(a0, "nm", "1/cm");
            Convert(a1, "nm", "1/cm");
        }
        // Stays 0 if the expected line is off the axis. The intensity check below then fails for
        // every minIntensity, 0 included, so no calibration is computed from a line that was not
        // measured.
        float amplitude = 0;
        double d = 0, tBand = 0;
        if (p >= std::min(a0, a1) && p <= std::max(a0, a1)) {
            std::int32_t row = 0;
            float fp = 0;
            table->GetCell(nullptr, &row, "p", nullptr, &fp, CELL_FLOAT);
            table->GetCell(nullptr, &row, "a", nullptr, &amplitude, CELL_FLOAT);
            p = fp;
            if (!zero) {
                const char* unit = nullptr;
                s.data->GetAxis(-1, nullptr, nullptr, nullptr, nullptr, &unit, 0, ELEM_FLOAT);
                const char* axisUnit = unit ? unit : "1/cm";
                // Either way d, the fitted line, and tBand, the expected one, end up in nm, so
                // that the formulas below compare like with like.
                if (s.nm) {
                    d = p;
                    tBand = testBand;
                    Convert(tBand, "1/cm", "nm");
                } else {
                    d = p;
                    Convert(d, axisUnit, "nm");
                    tBand = testBand;
                    Convert(tBand, axisUnit, "nm");
                    p = d - tBand;
                }
            }
        } else {
            p = 0;
        }
        if (zero) {
            measuredZero_ = p;
            measuredBand_ = 0;
        } else {
            measuredBand_ = p;
            measuredZero_ = 0;
        }
        // The grating's current calibration: factor, then offset.
        std::int32_t grating = 0;
        k->GetMotorPosition("Grating", nullptr, nullptr, &grating, MOVE_KIND_INDEX, nullptr, nullptr, nullptr,
                            nullptr, 0, nullptr);
        std::int32_t motor = 0;
        IQorController* c = SpectroController(&motor);
        // GetKf takes its pointers as words and sets kf to the controller's values. At least two
        // are required, because the factor kf[0] and the offset kf[1] are both read.
        double* kf = nullptr;
        std::int32_t count = 0;
        if (!c ||
            Failed(c->GetKf(static_cast<Word>(motor), reinterpret_cast<Word>(&kf),
                            reinterpret_cast<Word>(&count), reinterpret_cast<Word>(&grating))) ||
            !kf || count < 2) {
            Fail("AutoCalibration failed: the spectrometer gives no calibration.");
            return;
        }
        const double koeff = kf[0], offset = kf[1];
        // The published values start from the current calibration. At the test band just the
        // factor is reset: optimValues[1] still holds the offset found at zero order, and
        // TestBandKoeff needs it.
        if (zero) {
            optimValues[1] = offset;
            optimValues[0] = koeff;
        } else {
            optimValues[0] = koeff;
        }
        // The amplitude must exceed the limit: with minIntensity 100 a peak of exactly 100 is
        // refused and 100.5 is accepted.
        if (static_cast<double>(minIntensity) >= amplitude) {
            Fail(kLowPeak);
            return;
        }
        // Stays empty if a formula finds no valid value. optimValues then keeps what it had, and
        // the run fails below.
        std::optional<double> result;
        if (zero) {
            result = ZeroOrderOffset(offset, measuredZero_, koeff);
            if (result) optimValues[1] = *result;
        } else if (currentTest != 2) {
            result = TestBandKoeff(tBand, d, offset, optimValues[1], koeff);
            if (result) optimValues[0] = *result;
        } else {
            // For currentTest 2 the offset comes from the test band alone, worked out in motor
            // steps. If either position cannot be turned into steps, result stays empty and the
            // run fails.
            double stepsD = 0, stepsT = 0;
            if (Succeeded(c->ValueToStep(motor, &stepsD, d)) &&
                Succeeded(c->ValueToStep(motor, &stepsT, tBand)))
                result = TestBandOffset(stepsD, stepsT, offset);
            if (result) optimValues[1] = *result;
        }
        if (!result) Fail("AutoCalibration failed: the measured lines give no valid calibration.");
    } catch (...) {
        Box("Optim", kRecorderCaption, ui::MB_ICONERROR);
    }
}

} // namespace qor::vbs
