// The emulated photomultiplier "Detector.PMT", the time controller "Controller.Time" and the
// time modificator "Modificator.Time".

#include <cmath>

#include "objects.h"
#include "qor/os/clock.h"

namespace qor::acq {

// ---- photomultiplier emulation ---------------------------------------------------------------------

HResult PmtDetector::GetDetectorInfo(std::int32_t* columns, std::int32_t* rows, double* pixelWidth,
                                     std::uint32_t* flags) {
    // Reports a single point, one column by one row. Each output is optional.
    if (columns) *columns = 1;
    if (rows) *rows = 1;
    if (pixelWidth) *pixelWidth = 1.0;
    if (flags) *flags = 0;
    return kOk;
}

HResult PmtDetector::Start(const void*, std::int32_t, std::int32_t, double exposure) {
    // An exposure that is no number is refused; the point has no window to check.
    if (!std::isfinite(exposure)) return kFail;
    // Seconds become milliseconds, so 0.5 gives 500. The cap stays below 2^32, beyond which the
    // conversion to 32 bits would be undefined. Zero and negative exposures end at once.
    const double ms = exposure > 0 ? std::min(exposure * 1000, 4.0e9) : 0;
    // The sum may wrap around with the 32-bit tick counter, which is why GetStatus compares
    // through TickBefore and not with a plain "<".
    end_ = os::GetTickCount() + static_cast<std::uint32_t>(ms);
    started_ = true;
    return kOk;
}

HResult PmtDetector::GetData(const void*, std::int32_t, std::int32_t* sizes, std::int32_t* type, void** data,
                             std::int32_t* firstColumn, std::int32_t* lastColumn, Word, double* offset,
                             std::uint32_t* state) {
    // No acquisition, no reading.
    if (!started_) return kFail;
    // The reading is just a count that grows by one with every successful call. The end of the
    // exposure is not checked here; callers learn about it from GetStatus.
    ++counter_;
    if (sizes) sizes[0] = 1, sizes[1] = 1;
    if (type) *type = ELEM_INT32;
    // Hands out the address of the member, not a copy. The detector keeps ownership, and the next
    // GetData changes the value behind the pointer.
    if (data) *data = &counter_;
    if (firstColumn) firstColumn[0] = 0;
    if (lastColumn) lastColumn[0] = 1;
    if (offset) *offset = 0.0;
    if (state) *state = 1;
    return kOk;
}

HResult PmtDetector::GetStatus(std::uint32_t* busy) {
    if (busy) *busy = os::TickBefore(os::GetTickCount(), end_) ? 1 : 0;
    return kOk;
}

HResult PmtDetector::Stop() {
    // Moving the end to now makes GetStatus report idle at once, and GetData refuses until the
    // next Start.
    end_ = os::GetTickCount();
    started_ = false;
    return kOk;
}

HResult PmtDetector::GetUnits(Word kind, Word, Word, Word, Word, Word name, Word unit) {
    if (kind != 2) return kFail;
    // The Word arguments carry addresses of text pointers. The texts are literals, so the caller
    // has nothing to free.
    if (name) *reinterpret_cast<const char**>(name) = "Intens";
    if (unit) *reinterpret_cast<const char**>(unit) = "Volts";
    return kOk;
}

// ---- time controller ---------------------------------------------------------------------------------

namespace {
struct TimeMotor {
    const char* name;
    const char* unit;
};
// The position in this table is the channel number. It must keep the same order as the cases in
// Read and Go and the limits in GetInfo.
const TimeMotor kMotors[] = {
    {"Time", "sec"}, {"Exposure time", "sec"}, {"Accumulation", "numb"}, {"Gain", "a.u."}};
} // namespace

// target_ is initialised from created_, so created_ has to be declared first in the class.
// Starting with the two equal makes the time channel idle from the beginning.
TimeController::TimeController() : created_(os::MonotonicMilliseconds()), target_(created_) {}

// Exposure and accumulations live in the module's shared state, so a change made elsewhere shows
// up here. Just the gain belongs to the controller itself.
double TimeController::Read(std::int32_t channel) const {
    switch (channel) {
    case 0:
        return os::MonotonicMilliseconds() * 0.001;
    case 1:
        return Module().currentExposure;
    case 2:
        return Module().mapAccumulations;
    case 3:
        return gain_;
    default:
        return 0;
    }
}

HResult TimeController::GetInfo(std::int32_t channel, const char** name, const char** unit, double* lower,
                                double* upper, Word, Word) {
    if (channel < 0 || channel > 3) return kFail;
    static const double lows[] = {0, 0, 1, 0}, highs[] = {0, 100000000, 65535, 255};
    if (name) *name = kMotors[channel].name;
    if (unit) *unit = kMotors[channel].unit;
    // The time channel runs on the monotonic clock, so its range starts at the whole second in
    // which the controller was created; 12345 ms gives 12. The upper limit lies 2592000 s, or 30
    // days, later.
    const double base = std::floor(created_ * 0.001);
    if (lower) *lower = channel == 0 ? base : lows[channel];
    if (upper) *upper = channel == 0 ? base + 2592000 : highs[channel];
    return kOk;
}

HResult TimeController::GetStep(const std::int32_t* channels, double* steps, std::uint32_t* statuses,
                                std::int32_t count, double*, std::uint32_t* flags) {
    if (!channels) return kFail;
    for (std::int32_t i = 0; i < count; ++i) {
        const std::int32_t ch = channels[i];
        if (ch < 0 || ch > 3) return kFail;
        if (steps) steps[i] = Read(ch);
        // Channel 0 counts as moving until the clock reaches the target set by Go. The other
        // channels take effect at once and are never busy.
        if (statuses) statuses[i] = (ch == 0 && os::MonotonicMilliseconds() < target_) ? 1u : 0u;
    }
    if (flags) *flags = 0;
    return kOk;
}

HResult TimeController::Go(const std::int32_t* channels, const double* targets, std::int32_t count) {
    if (!channels || !targets) return kFail;
    // Every entry is checked before any is applied: a list refused for its last entry changes
    // nothing (an exposure set before a refused gain would stay).
    for (std::int32_t i = 0; i < count; ++i) {
        const double v = targets[i];
        if (!std::isfinite(v) || channels[i] < 0 || channels[i] > 3) return kFail;
        if (channels[i] == 0 && v * 1000 >= 18446744073709551616.0) return kFail; // no time a clock counts to
    }
    for (std::int32_t i = 0; i < count; ++i) {
        const double v = targets[i];
        switch (channels[i]) {
        case 0:
            // The target is a point on the monotonic clock, not a delay, and Go doesn't wait for
            // it. A value of 1.5 becomes 1500 ms; negative values become 0, since converting them
            // to an unsigned type would be undefined.
            target_ = v > 0 ? static_cast<std::uint64_t>(v * 1000) : 0;
            break;
        case 1:
            Module().currentExposure = std::max(0.0, v);
            break;
        case 2:
            // Clamping comes before the cast, so the value is known to fit the integer. The
            // fraction is dropped, and 2.9 becomes 2.
            Module().mapAccumulations = static_cast<std::int32_t>(std::clamp(v, 1.0, 65535.0));
            break;
        case 3:
            gain_ = static_cast<std::int32_t>(std::clamp(v, 0.0, 255.0));
            // The gain is kept even without a map detector; if there is one, it is told
            // immediately.
            if (IQorObject* d = Module().mapDetector) As<IQorDetector>(d)->Configure("Gain", &gain_, 3);
            break;
        default:
            return kFail;
        }
    }
    return kOk;
}

// Steps and values are the same number for these channels, so the conversions pass them through.
HResult TimeController::StepToValue(std::int32_t, double step, double* value) {
    if (value) *value = step;
    return kOk;
}
HResult TimeController::ValueToStep(std::int32_t, double* step, double value) {
    if (!std::isfinite(value)) return kFail;
    if (step) *step = value;
    return kOk;
}
HResult TimeController::StepToIndex(std::int32_t, double step, std::int32_t* position) {
    // The cast cuts towards zero, so -2147483648.5 still fits as -2147483648. The limits are
    // therefore the first whole numbers that no longer fit, both excluded.
    if (!std::isfinite(step) || step <= -2147483649.0 || step >= 2147483648.0) return kFail;
    if (position) *position = static_cast<std::int32_t>(step);
    return kOk;
}
HResult TimeController::IndexToStep(std::int32_t, double* step, std::int32_t position) {
    if (step) *step = position;
    return kOk;
}

// ---- time modificator -----------------------------------------------------------------------------------

HResult TimeModificator::ClaimAxes(std::uint32_t*, const char** names, std::int32_t*, std::int32_t*,
                                   std::uint32_t* useFlags, double*, double*, double*, std::int32_t count) {
    if (!names || !useFlags) return kOk;
    for (std::int32_t i = 0; i < count; ++i)
        if (names[i] && IEquals(names[i], "Time")) useFlags[i] |= 0x18000;
    return kOk;
}

HResult TimeModificator::Start(Word, Word, Word, Word, Word, Word, Word, Word, Word, Word) {
    // Tells AdjustPoint to take the start time again at the first point, so that time spent
    // between Start and that point does not count.
    pending_ = true;
    K()->GetMotorPosition("Time", &start_, nullptr, nullptr, MOVE_KIND_VALUE, nullptr, nullptr, nullptr,
                          nullptr, 0, nullptr);
    return kOk;
}

HResult TimeModificator::AdjustPoint(Word, Word namesWord, Word countersWord, Word, Word computedWord,
                                     Word targetsWord, Word countWord) {
    auto** names = reinterpret_cast<const char**>(namesWord);
    auto* counters = reinterpret_cast<const std::int32_t*>(countersWord);
    auto* computed = reinterpret_cast<double*>(computedWord);
    auto* targets = reinterpret_cast<double*>(targetsWord);
    const auto count = static_cast<std::int32_t>(countWord);
    if (!names || !counters || !computed || !targets) return kOk;
    for (std::int32_t i = 0; i < count; ++i) {
        if (!names[i] || !IEquals(names[i], "Time")) continue;
        // A zero counter alone is not enough, since the axis may pass through 0 again later in the
        // run. pending_ limits the new start time to the first point.
        if (counters[i] == 0 && pending_)
            K()->GetMotorPosition("Time", &start_, nullptr, nullptr, MOVE_KIND_VALUE, nullptr, nullptr,
                                  nullptr, nullptr, 0, nullptr);
        pending_ = false;
        const double now = os::MonotonicMilliseconds() * 0.001;
        // A point whose time has already passed is moved to the present. With start_ = 100 and
        // computed = 5, now = 103 gives target 105, while now = 107 changes computed to 7 and the
        // target to 107. The axis then shows the time really reached.
        if (now > start_ + computed[i]) computed[i] = now - start_;
        targets[i] = start_ + computed[i];
        // One time axis is handled per point; a second one with the same name is left as it is.
        break;
    }
    return kOk;
}

} // namespace qor::acq
