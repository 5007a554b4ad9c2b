// The conversions of the channels between motor steps, values, indexes and names: the
// spectrograph's grating equation, the slit and hole scales, the turret, filter and laser tables,
// the commutation positions; and the speed profiles of spectro moves.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "qor/halcyon/core/state.h"
#include "qor/os/number_parser.h"

namespace qor::halcyon {

namespace {
// Radians per degree: the grating angles are kept in degrees, while the standard functions take
// radians.
constexpr double kDegree = 0.017453292519943295;
} // namespace

std::int32_t Truncated(double v) {
    if (!std::isfinite(v)) return 0;
    const double t = std::trunc(v);
    // The limits are tested as doubles before the cast, because casting a value outside the 32-bit
    // range is undefined. For example, -2.9 gives -2 and 1e12 gives 2147483647.
    if (t <= std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
    if (t >= std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(t);
}

HResult State::SpectroConvert(bool toStep, double input, double* output) {
    // The grating is checked before it indexes any table, and on this refusal the output is not
    // written.
    if (!ValidGrating() || !output || !std::isfinite(input)) return kFail;
    const int g = ActiveGrating;
    const double scale = KoefSpectro[g];
    // A signed offset: offsets below the zero order are legitimate.
    const double O = OffsetSpectro[g];
    const double E = EAngles[g];
    if (scale == 0) return kFail;
    // Without an angle the relation is linear. With a scale of 0.01 and an offset of 200, step
    // 1200 is 10, and 10 goes back to 10 / 0.01 + 200 = 1200.
    if (E == 0) {
        *output = toStep ? input / scale + O : input * scale - O * scale;
        return kOk;
    }
    // The angles are fetched on first need, so the linear case never asks for them. A grating
    // still without one is computed with angle 0, whose cosine is 1.
    if (SpectroAngles.empty()) LoadSpectroAngles();
    const double A = g < static_cast<int>(SpectroAngles.size()) ? SpectroAngles[g] : 0.0;
    const double cosA = std::cos(A * kDegree);
    const double G = Gratings[g];
    // Both directions divide by m, which would be infinite for a zero cosine and zero for an empty
    // grating place.
    if (cosA == 0 || G == 0) return kFail;
    // The factor 1e-6 brings nanometres and grooves per millimetre together, so m times a
    // wavelength is a plain sine. With 1200 grooves and angle 0, m is 0.0006 and 500 nm gives 0.3.
    const double m = G / (2 * cosA) * 1e-6;
    const double e = E * kDegree;
    if (toStep) {
        const double s = m * input;
        // A sine above 1 has no angle, which bounds the wavelength at 1 / m: about 1666 nm for m =
        // 0.0006.
        if (std::fabs(s) > 1) return kFail;
        *output = std::cos(std::asin(s)) * std::sin(e) / (scale * m) + input * std::cos(e) / scale + O;
    } else {
        // Undoes the forward form. There m times the scaled step is the sine of the grating's
        // angle plus e; here that sum is taken apart again, which returns the starting value while
        // the sum stays within 90 degrees either way.
        const double v = (input - O) * scale;
        const double s = m * v;
        if (std::fabs(s) > 1) return kFail;
        *output = v * std::cos(e) - std::cos(std::asin(s)) * std::sin(e) / m;
    }
    // The output has been written by now, so after this failure it can hold a value that is not
    // finite.
    return std::isfinite(*output) ? kOk : kFail;
}

QOR_NUMBER_PARSER_BEGIN
double State::FilterDensity(int i) const {
    // The density is the number after the first two characters, so "OD0.6" gives 0.6. A shorter
    // name, or one with no number there, gives 0.
    if (i < 0 || i >= kFilters || Filter[i].size() < 2) return 0;
    return std::atof(Filter[i].c_str() + 2);
}
QOR_NUMBER_PARSER_END

int State::PresentFilters() const {
    int n = 0;
    for (int v : FilterPresent)
        n += v != 0;
    return n;
}

HResult State::ToValue(std::int32_t channel, double step, double* value) {
    // A null output is accepted with nothing to do. Channels with no case below also answer kOk
    // and leave the value alone.
    if (!value) return kOk;
    std::int32_t i = 0;
    switch (channel) {
    // The offset is in steps and comes off before scaling: with offset 100 and coefficient 0.5,
    // step 300 is 100. ToStep reverses the order.
    case kSlit:
    case kHole:
        *value = (step - Offset[channel]) * Koef[channel];
        return kOk;
    case kSpectro:
        return SpectroConvert(false, step, value);
    case kTurret:
        // The step of the turret is the place number itself, empty places included. A step outside
        // the table leaves the value as it was.
        if (ToInt(step, &i) && i >= 0 && i < kGratings) *value = Gratings[i];
        return kOk;
    case kFilter:
        if (Koef[kFilter] == 0) return kFail;
        // The quotient is truncated, not rounded: with offset 100 and 400 steps per filter, step
        // 900 is filter 2 but 899 is filter 1. A place outside the wheel reads as density 0.
        if (ToInt((step - Offset[kFilter]) / Koef[kFilter], &i))
            *value = i >= 0 && i < kFilters ? FilterDensity(i) : 0;
        return kOk;
    case kLaserChannel:
        if (ToInt(step, &i) && i >= 0 && i < kLasers) *value = Laser[i];
        return kOk;
    case kWhiteLamp:
    // These two channels have no offset, in this direction or in ToStep.
    case kCameraPol:
        *value = step * Koef[channel];
        return kOk;
    default:
        return kOk;
    }
}

HResult State::ToStep(std::int32_t channel, double* step, double value) {
    // No number matches no table entry and has no scaled step: refused rather than step 0.
    if (!std::isfinite(value)) return kFail;
    if (!step) return kOk;
    switch (channel) {
    case kSlit:
    case kHole:
    case kWhiteLamp:
    case kCameraPol: {
        if (Koef[channel] == 0) return kFail;
        // Only the slit and the hole add their offset, as in ToValue: 100 / 0.5 + 100 = 300.
        const double s = value / Koef[channel];
        *step = channel == kSlit || channel == kHole ? s + Offset[channel] : s;
        return kOk;
    }
    case kSpectro:
        return SpectroConvert(true, value, step);
    // The turret, the filter wheel and the laser go only to an entry of their tables: a value
    // that names none is refused (it used to move the turret to its first grating, and to leave
    // the filter's and laser's step as the caller had it).
    case kTurret:
        // The search runs downwards and stops at the first match, so of two places with the same
        // grating the higher one is taken: 600 in {1800, 600, 600, 0} gives 2. The comparison is
        // exact, so the value has to be the table's own.
        for (int i = kGratings - 1; i >= 0; --i)
            if (Gratings[i] == value) {
                *step = i;
                return kOk;
            }
        return kFail;
    case kFilter:
        // Densities are compared, not names, and again the highest matching place wins. With
        // offset 100 and 400 steps per filter, place 2 gives step 900.
        for (int i = kFilters - 1; i >= 0; --i)
            if (FilterDensity(i) == value) {
                *step = i * Koef[kFilter] + Offset[kFilter];
                return kOk;
            }
        return kFail;
    case kLaserChannel:
        // Same downward search; the step of a laser is its place in the table.
        for (int i = kLasers - 1; i >= 0; --i)
            if (Laser[i] == value) {
                *step = i;
                return kOk;
            }
        return kFail;
    default:
        return kOk;
    }
}

namespace {
// The table entry of the index-th non-zero entry; -1 when there is none.
template <size_t N> int NthNonZero(const std::array<double, N>& table, std::int32_t index) {
    // In {1800, 0, 600, 0}, index 1 is place 2, because the empty place is not counted.
    return k7420::NthPresent(static_cast<int>(N), index, [&](int i) { return table[i] != 0; });
}
template <size_t N> int RankNonZero(const std::array<double, N>& table, int entry) {
    // The reverse of NthNonZero: it counts the filled places before the entry, so place 2 of
    // {1800, 0, 600, 0} has rank 1. A negative entry gives 0 and one past the table gives the
    // number of filled places.
    int rank = 0;
    for (int i = 0; i < entry && i < static_cast<int>(N); ++i)
        rank += table[i] != 0;
    return rank;
}
} // namespace

HResult State::StepToIndexOf(std::int32_t channel, double step, std::int32_t* index) const {
    if (!index) return kOk;
    std::int32_t s = 0;
    // The commutation is exempt because it compares the step as a double. For the other channels a
    // step that fits no 32-bit integer leaves the index untouched.
    if (!ToInt(step, &s) && channel != kComm) return kOk;
    switch (channel) {
    case kTurret:
        *index = RankNonZero(Gratings, s);
        return kOk;
    case kLaserChannel:
        *index = RankNonZero(Laser, s);
        return kOk;
    case kFilter: {
        // Step 0 with an offset set is the extra "-Init-" position, numbered just after the fitted
        // filters. IndexToTextOf and Describe count it the same way.
        if (s == 0 && Offset[kFilter] != 0) {
            *index = PresentFilters();
            return kOk;
        }
        if (Koef[kFilter] == 0) return kFail;
        std::int32_t i = 0;
        if (!ToInt((step - Offset[kFilter]) / Koef[kFilter], &i)) return kOk;
        // The place on the wheel becomes a rank among the fitted filters: with places 0 and 2
        // fitted and 1 empty, place 2 has index 1.
        int rank = 0;
        for (int j = 0; j < i && j < kFilters; ++j)
            rank += FilterPresent[j] != 0;
        *index = rank;
        return kOk;
    }
    case kComm: {
        // Only a step exactly at the middle is index 1. With a middle of 1500, 1499 gives 0 and
        // 1501 gives 2, so kBack and kFar fall on either side.
        const double middle = ValidComm(ActiveComm) ? CommPosition1[ActiveComm] : 0;
        *index = step < middle ? 0 : step == middle ? 1 : 2;
        return kOk;
    }
    default:
        return kNotImpl;
    }
}

HResult State::IndexToStepOf(std::int32_t channel, double* step, std::int32_t index) const {
    if (!step) return kOk;
    switch (channel) {
    case kTurret: {
        // For the turret a missing index is a failure and the step is set to 0, while the laser
        // below keeps the caller's step and answers kOk.
        const int e = NthNonZero(Gratings, index);
        *step = e < 0 ? 0 : e;
        return e < 0 ? kFail : kOk;
    }
    case kLaserChannel: {
        const int e = NthNonZero(Laser, index);
        if (e >= 0) *step = e;
        return kOk;
    }
    case kFilter: {
        // The count rises only on fitted filters. An index beyond them, "-Init-" included, keeps
        // -1000 and gives a step far outside the wheel: with offset 100 and 400 steps per filter,
        // -399900.
        int seen = 0, found = -1000;
        for (int i = 0; i < kFilters; ++i)
            if (FilterPresent[i] != 0 && seen++ == index) {
                found = i;
                break;
            }
        *step = found * Koef[kFilter] + Offset[kFilter];
        return kOk;
    }
    case kComm:
        // The middle comes from the active commutation, so the caller must have selected it first.
        // Any other index leaves the step unchanged.
        if (index == 0) *step = kBack;
        if (index == 1) *step = ValidComm(ActiveComm) ? CommPosition1[ActiveComm] : 0;
        if (index == 2) *step = kFar;
        return kOk;
    default:
        return kNotImpl;
    }
}

HResult State::IndexToValueOf(std::int32_t channel, std::int32_t index, double* value) const {
    if (!value) return kOk;
    if (channel == kTurret) {
        // Filled places are counted as in IndexToStepOf; an index beyond them leaves the value
        // unchanged and still answers kOk.
        const int e = NthNonZero(Gratings, index);
        if (e >= 0) *value = Gratings[e];
    } else if (channel == kLaserChannel) {
        const int e = NthNonZero(Laser, index);
        if (e >= 0) *value = Laser[e];
    } else if (channel == kFilter) {
        *value = index >= 0 && index < kFilters ? FilterDensity(index) : 0;
    }
    return kOk;
}

HResult State::IndexToTextOf(std::int32_t channel, std::int32_t index, const char** text) const {
    auto two = [&](const std::array<std::string, 2>& names) {
        // The text points into this object's own string and is good only until that string
        // changes. An index other than 0 or 1 leaves the caller's pointer as it was.
        if (text && index >= 0 && index < 2) *text = names[index].c_str();
        return kOk;
    };
    switch (channel) {
    case kTurret:
        // A grating without a name leaves the caller's text in place instead of returning an empty
        // one.
        if (text && index >= 0 && index < kGratings && !GratingsName[index].empty())
            *text = GratingsName[index].c_str();
        return kOk;
    case kFilter: {
        if (!text) return kOk;
        // The index just past the fitted filters is the extra position, so it is answered before
        // the search, which would find nothing for it.
        if (index == PresentFilters()) {
            *text = "-Init-";
            return kOk;
        }
        int seen = 0;
        for (int i = 0; i < kFilters; ++i)
            if (FilterPresent[i] != 0 && seen++ == index) *text = Filter[i].c_str();
        return kOk;
    }
    case kNotch:
        if (text && index >= 0 && index < kNotches) *text = Notch[index].c_str();
        return kOk;
    case kShutter1:
        return two(Shutter1);
    case kShutter2:
        return two(Shutter2);
    case kLinePoint:
        return two(LinePoint);
    case kComm:
        // The index picks one of the three position tables and the active commutation picks the
        // entry, so the same index gives other texts after a change of commutation.
        if (text && ValidComm(ActiveComm) && index >= 0 && index <= 2)
            *text = (index == 0 ? CommPos0 : index == 1 ? CommPos1 : CommPos2)[ActiveComm].c_str();
        return kOk;
    case kLaserChannel: {
        const int e = NthNonZero(Laser, index);
        if (text && e >= 0) *text = LaserName[e].c_str();
        return kOk;
    }
    default:
        return kFail;
    }
}

void State::TarvicSpectroProfile(std::int64_t distance, std::int32_t* speed, std::int32_t* acceleration) {
    k7420::AdaptSpeed(static_cast<double>(distance), 0.002, k7420::NegativeDistance::kUnchanged, speed,
                      acceleration);
}

void State::K7420SpectroProfile(const std::array<std::int32_t, 4>& p, std::int64_t d, std::int32_t* speed,
                                std::int32_t* acceleration) {
    // Held in 64 bits so that three times a long distance does not overflow before it is limited.
    const std::int64_t T = p[0], vmin = p[1], amax = p[2], vmax = p[3];
    // Moves up to the threshold, negative distances included, run at the lowest speed with
    // acceleration 0.
    if (d <= T) {
        *speed = static_cast<std::int32_t>(vmin);
        *acceleration = 0;
        return;
    }
    // With a threshold of 1000, speeds 200 to 4000 and a highest acceleration of 500, a move of
    // 1600 gets 1800 and 200, while one of 4000 would get 9000 and 1000 and is held to 4000 and
    // 500.
    std::int64_t s = 3 * (d - T);
    if (s < vmin) s = vmin;
    // The upper limit is applied last, so it wins if the two limits are ever crossed.
    if (s > vmax) s = vmax;
    std::int64_t a = (d - T) / 3;
    if (a > amax) a = amax;
    *speed = static_cast<std::int32_t>(s);
    *acceleration = static_cast<std::int32_t>(a);
}

HResult State::Describe(std::int32_t channel, const char** name, const char** unit, double* lower,
                        double* upper, std::int32_t* count) const {
    if (channel < 0 || channel >= kChannels) return kFail;
    static const char* const kNames[kChannels] = {"Slit",
                                                  "Spectro",
                                                  "Hole",
                                                  "Premono2",
                                                  "Grating",
                                                  "Filter",
                                                  "Notch",
                                                  "Shutter1",
                                                  "Shutter2",
                                                  "Line/Point",
                                                  "",
                                                  "PinHole",
                                                  "Laser",
                                                  "HalcyonConfig",
                                                  "HalcyonConfigStatus",
                                                  "UpdateKoefSpectro",
                                                  "UpdateOffsetSpectro",
                                                  "UpdateKoefSlit",
                                                  "UpdateOffsetSlit",
                                                  "UpdateKoefHole",
                                                  "UpdateOffsetHole",
                                                  "Detector Shutter",
                                                  "WhiteLampPolarization",
                                                  "CameraPolarization",
                                                  "SpectroConf",
                                                  "",
                                                  "VPatch",
                                                  "SetActiveComm"};
    static const char* const kUnits[kChannels] = {"µm", "nm", "µm",  "nm",  "", "OD", "", "", "", "",
                                                  "",   "",   "nm",  "",    "", "",   "", "", "", "",
                                                  "",   "",   "deg", "deg", "", "",   "", ""};
    const char* n = kNames[channel];
    // An empty name marks a device that is not fitted. The slit and the hole need exactly 1, while
    // the pin hole below also keeps its name when marked 2.
    if ((channel == kSlit || channel == kHole) && Present[channel] != 1) n = "";
    if (channel == kPinHole && Present[channel] < 1) n = "";
    // This name is not a constant: it points into the table entry of the active commutation and
    // changes with it.
    if (channel == kComm) n = ValidComm(ActiveComm) ? CommName[ActiveComm].c_str() : "";
    double lo = 0, hi = 0;
    // -1 means the channel has no positions to count, and the caller's count is then left
    // untouched.
    std::int32_t cnt = -1;
    switch (channel) {
    case kSlit:
    case kHole:
    case kComm:
        lo = kBack, hi = kFar;
        if (channel == kComm) cnt = 3;
        break;
    case kSpectro:
        lo = kBack, hi = SpectroLimit;
        break;
    case kMono:
        hi = 10000;
        break;
    case kTurret:
        hi = 3;
        // Only filled places count, so the indexes 0 to count - 1 are those IndexToStepOf can
        // resolve.
        cnt = 0;
        for (double g : Gratings)
            cnt += g != 0;
        break;
    case kFilter:
        lo = kBack, hi = 44;
        // An offset adds one position for "-Init-", whose index is the number of fitted filters.
        cnt = PresentFilters() + (Offset[kFilter] != 0 ? 1 : 0);
        break;
    case kNotch:
        hi = 3;
        break;
    case kShutter1:
    case kShutter2:
    case kLinePoint:
    case kPinHole:
        hi = 3;
        cnt = 2;
        break;
    case kLaserChannel:
        hi = 6;
        cnt = 0;
        for (double l : Laser)
            cnt += l != 0;
        break;
    case kDetectorShutter:
        hi = 1;
        cnt = 2;
        break;
    case kWhiteLamp:
    case kCameraPol:
        hi = 180;
        break;
    case kSpectroConf:
        hi = 3;
        break;
    case kStartUp:
        break;
    case kVPatch:
        hi = 2;
        break;
    case kSetActiveComm:
        hi = 26;
        break;
    default:
        // Taken by the two configuration channels and the six whose names start with "Update".
        hi = 100;
        break;
    }
    // Each output is optional; a null pointer skips that answer.
    if (name) *name = n;
    if (unit) *unit = kUnits[channel];
    if (lower) *lower = lo;
    if (upper) *upper = hi;
    if (count && cnt >= 0) *count = cnt;
    return kOk;
}

} // namespace qor::halcyon
