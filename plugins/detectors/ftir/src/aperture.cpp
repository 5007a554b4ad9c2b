// "Controller.MyInstrument", the aperture motor in µm, and "Commander.MyInstrument", the
// bottom-bar widget, the background command and the aperture shown in the control window.

#include <algorithm>
#include <cmath>

#include "ftir.h"

namespace qor::ftir {

namespace {
IHostKernel* K() {
    return sdk::Kernel();
}
constexpr std::uint32_t kUndefined = 0xFFFFFFFFu;
} // namespace

// ---- aperture controller --------------------------------------------------------------------------

FtirApertureController::FtirApertureController() {
    Module().controller = this;
    if (!K()) return;
    K()->RegisterParam(this, "Kfd", kfd, PARAM_DOUBLE | PARAM_CONFIG_INI, 3);
    K()->RegisterParam(this, "Step", &step, PARAM_UINT32 | PARAM_STATUS_INI, 1);
}

FtirApertureController::~FtirApertureController() {
    if (Module().controller == this) Module().controller = nullptr;
}

HResult FtirApertureController::GetInfo(std::int32_t channel, const char** name, const char** unit,
                                        double* lower, double* upper, Word, Word) {
    // Without the instrument's detector (a configuration without the FTIR) there is no aperture.
    FtirDetector* d = Module().detector;
    if (channel != 0 || !d || !d->AperturePresent()) return kFail;
    if (name) *name = "Aperture";
    if (unit) *unit = "µm";
    // The kernel takes the limits in motor steps: 0 µm and 2000 µm through the calibration.
    if (lower) ValueToStep(0, lower, 0.0);
    if (upper) ValueToStep(0, upper, 2000.0);
    return kOk;
}

HResult FtirApertureController::GetStep(const std::int32_t* channels, double* steps, std::uint32_t* statuses,
                                        std::int32_t count, double* backlash, std::uint32_t*) {
    // The one motor, 0: a list naming another reads nothing.
    for (std::int32_t i = 0; channels && i < count; ++i)
        if (channels[i] != 0) return kFail;
    for (std::int32_t i = 0; i < count; ++i) {
        if (statuses) statuses[i] = 0;
        if (channels) {
            if (steps) steps[i] = static_cast<double>(step);
            if (statuses && step == kUndefined) statuses[i] |= CTRL_STATUS_NEEDS_REFERENCE;
        }
    }
    if (backlash) *backlash = 0.0;
    return kOk;
}

void FtirApertureController::Home() {
    step = kUndefined;
    FtirDetector* d = Module().detector;
    const std::int32_t motor = 0, wait = 1;
    if (d) d->CallMethodWithLongs("I2_HOMEMOTOR", &motor, &wait);
    if (d && d->HasControl()) step = 0;
}

HResult FtirApertureController::Go(const std::int32_t* channels, const double* targets, std::int32_t count) {
    if (!channels || !targets || count < 1) return kFail;
    // The one motor, to a step from 0 to the top of its range (2000 µm): anything else is refused
    // before the bench is told (a step past it would run the motor for billions of steps).
    double top = 0;
    ValueToStep(0, &top, 2000.0);
    for (std::int32_t i = 0; i < count; ++i)
        if (channels[i] != 0 || !(targets[i] >= 0 && targets[i] <= std::max(top, 0.0))) return kFail;
    for (std::int32_t i = 0; i < count; ++i) {
        if (channels[i] != 0) continue;
        // The file says "undefined" from the start of the move until the parameters are saved.
        std::uint32_t undefined = kUndefined;
        if (K())
            K()->WriteIni(this, "Step", &undefined, PARAM_UINT32 | PARAM_STATUS_INI, 1, nullptr, nullptr);
        if (step == kUndefined) Home();
        if (!std::isfinite(targets[i])) continue;
        const auto target = static_cast<std::int32_t>(std::clamp(targets[i], -2147483648.0, 2147483647.0));
        std::int32_t steps = static_cast<std::int32_t>(static_cast<std::uint32_t>(target) - step);
        std::int32_t direction = 1;
        if (steps < 0) {
            direction = 0;
            steps = static_cast<std::int32_t>(0u - static_cast<std::uint32_t>(steps));
        }
        const std::int32_t motor = 0, wait = 1;
        FtirDetector* d = Module().detector;
        if (d) d->CallMethodWithLongs("I2_RUNMOTOR", &direction, &motor, &steps, &wait);
        if (d && d->HasControl()) step = static_cast<std::uint32_t>(target);
    }
    return kOk;
}

HResult FtirApertureController::Calibrate(std::int32_t channel, Word, Word) {
    // The aperture is its only channel (-1 names no list, the whole controller).
    if (channel != 0 && channel != -1) return kFail;
    Home();
    return kOk;
}

HResult FtirApertureController::StepToValue(std::int32_t, double s, double* value) {
    if (!value) return kFail;
    const double a = kfd[0], b = kfd[1], c = kfd[2];
    const double d = b * b - 4 * a * (c - s);
    if (a != 0 && d >= 0) *value = (std::sqrt(d) - b) / (2 * a);
    if (!(*value > 0)) *value = 0;
    return kOk;
}

HResult FtirApertureController::ValueToStep(std::int32_t, double* s, double value) {
    if (!std::isfinite(value)) return kFail;
    if (!s) return kFail;
    // A value whose step the polynomial cannot give as a number a drive counts (it overflows,
    // or lies past the 32 bits of a step) has no step.
    const double step = kfd[0] * value * value + kfd[1] * value + kfd[2];
    if (!std::isfinite(step) || step < -2147483648.0 || step > 2147483647.0) return kFail;
    *s = step;
    return kOk;
}

HResult FtirApertureController::StepToIndex(std::int32_t, double s, std::int32_t* position) {
    if (!position) return kFail;
    if (!std::isfinite(s) || s <= -2147483649.0 || s >= 2147483648.0) return kFail;
    *position = static_cast<std::int32_t>(s);
    return kOk;
}

HResult FtirApertureController::IndexToStep(std::int32_t, double* s, std::int32_t position) {
    if (!s) return kFail;
    *s = position;
    return kOk;
}

// ---- commander ----------------------------------------------------------------------------------------

HResult FtirCommander::CreateWidget(std::int32_t index, const char*, WindowHandle parent,
                                    WindowHandle* window) {
    if (index != 0 || !K()) return kFail;
    IQorObject* o = nullptr;
    if (HResult r = K()->LookupObject("Detector.MyInstrument", nullptr, nullptr, &o, nullptr, nullptr);
        Failed(r))
        return r;
    if (!o) return kFail;
    void* w = nullptr;
    o->Properties(parent, 256, &w);
    if (window) *window = w;
    return kOk;
}

HResult FtirCommander::OnCommand(std::int32_t index, const char**) {
    if (!K()) return kOk;
    IQorObject* o = nullptr;
    if (Failed(K()->LookupObject("Commander.Acquisition", nullptr, nullptr, &o, nullptr, nullptr)) || !o)
        return kOk;
    Module().scanMode = index + 1;
    static_cast<IQorCommander*>(o)->OnCommand(index == 1 ? 0 : 2, nullptr);
    return kOk;
}

HResult FtirCommander::OnUpdateCommand(std::int32_t, ICmdUi* ui, std::int32_t* state) {
    if (!K()) return kOk;
    if (ui) {
        std::int32_t busy = 0;
        K()->GetStatus(STATUS_BUSY, &busy, nullptr, nullptr);
        ui->Enable(!(busy & 0x8));
        if (state) *state = 4;
        return kOk;
    }
    double value = lastValue_ + 1.0;
    std::uint32_t status = 0;
    if (Failed(K()->GetMotorPosition("Aperture", &value, nullptr, nullptr, 1, nullptr, nullptr, nullptr,
                                     &status, 0, nullptr)))
        return kOk;
    if (value != lastValue_ && Module().window) {
        const double shown = std::max(0.0, std::trunc(value + 0.499999));
        ShowAperture(Module().window, shown, status);
        lastValue_ = value;
    }
    return kOk;
}

} // namespace qor::ftir
