// "Source.Multi": single-window acquisitions through the accumulating source, and extended
// ranges of up to five spectral windows acquired at several spectrograph positions, kept
// apart or blended into one spectrum per window.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "objects.h"

namespace qor::acq {

namespace {

// The range in nm that the detector covers with the spectrograph at `centre` (nm).
bool Covered(IQorSpectrometer* s, IQorDetector* detector, const DetectorWindow& w, double centre, double* lo,
             double* hi) {
    // Only the outer two columns are calibrated. Which of them has the shorter wavelength is left
    // open, so the two values are sorted below.
    float v[2] = {0, 0};
    if (Failed(CalibrateColumns(s, v, 2, w.firstColumn, w.lastColumn, &centre, detector, 1))) return false;
    *lo = std::min(v[0], v[1]);
    *hi = std::max(v[0], v[1]);
    // A zero-width or non-finite range counts as a failure, so callers may step by hi - lo and add
    // it up without checking it again.
    return std::isfinite(*lo) && std::isfinite(*hi) && *hi > *lo;
}

// Converts in place. An empty unit means nm, and false means that no conversion was available.
bool ToNm(double* values, int count, const std::string& unit) {
    if (unit.empty() || IEquals(unit, "nm")) return true;
    return Succeeded(K()->ConvertUnit(values, unit.c_str(), 1, count, 0, 0, "nm"));
}

} // namespace

// Five rows of from, to, time and step, the layout MakeWindow reads: 300 to 380, 400 to 480 and so
// on up to 700 to 780, with time 100 and step 1. Unless bit 0x40000 is set, time is a percentage,
// so 100 keeps the caller's exposure.
MultiSource::MultiSource() {
    for (int i = 0; i < 5; ++i) {
        multiParams[4 * i] = 300 + 100 * i;
        multiParams[4 * i + 1] = 380 + 100 * i;
        multiParams[4 * i + 2] = 100;
        multiParams[4 * i + 3] = 1;
    }
}

// The parameters are registered by address, and Start reads the members directly when no recorder
// brings its own settings. The 20 doubles are five windows of four values.
HResult MultiSource::Init() {
    K()->RegisterParam(this, "MultiParams", multiParams, PARAM_DOUBLE, 20);
    K()->RegisterParam(this, "MultiMode", &multiMode, PARAM_UINT32, 1);
    K()->RegisterParam(this, "MultiSizes", multiSizes, PARAM_UINT32, 2);
    K()->RegisterParam(this, "MultiUnit", &multiUnit, PARAM_STRING, 1);
    return kOk;
}

// Turns windows_ into motor steps: each window is clipped to what can be measured, gets its own
// positions, and all of them are then strung together in plan_. Start must have set windows_,
// active_, minimumOverlap_ and subPixel_ before, and the windows are changed here for good.
HResult MultiSource::Plan(IQorDetector* detector, const DetectorWindow* detectorWindows,
                          std::int32_t accumulations) {
    auto* spectrometer = As<IQorSpectrometer>(FindObj("Spectrometer"));
    if (!spectrometer) return kFail;
    IQorObject* controller = nullptr;
    std::int32_t channel = 0;
    const char* motorUnitText = nullptr;
    double present = 0;
    HResult r = K()->GetMotorPosition("Spectro", &present, &motorUnitText, nullptr, MOVE_KIND_VALUE, nullptr,
                                      &controller, &channel, nullptr, 0, nullptr);
    if (Failed(r) || !controller) return Failed(r) ? r : kFail;
    const std::string motorUnit = motorUnitText ? motorUnitText : "nm";
    auto* c = As<IQorController>(controller);
    // The wide defaults mean no limit if GetInfo leaves a value untouched. The swap allows for a
    // motor whose limits come in reverse order.
    double lowerStep = -1e300, upperStep = 1e300;
    c->GetInfo(channel, nullptr, nullptr, &lowerStep, &upperStep, 0, 0);
    if (lowerStep > upperStep) std::swap(lowerStep, upperStep);
    std::uint32_t controllerFlags = 0;
    // Whether the spectrograph can move decides the plan: unread, there is none to make.
    if (const HResult read = c->GetStep(&channel, nullptr, nullptr, 1, nullptr, &controllerFlags);
        Failed(read))
        return read;
    movesPossible_ = !(controllerFlags & CTRL_FLAG_FIXED);
    // Both 0x4000 and sub-pixel sampling work by moving the spectrograph, so a fixed one drops
    // them before they enter the plan.
    if (!movesPossible_) {
        active_ &= ~0x4000u;
        subPixel_ = 0;
    }
    // Used only for a fixed spectrograph, where this is the one centre the detector can have.
    double presentNm = present;
    ToNm(&presentNm, 1, motorUnit);
    std::int32_t columns = 1;
    detector->GetDetectorInfo(&columns, nullptr, nullptr, nullptr);
    // Must be known before SecurityBand runs, because it selects which pair of security parameters
    // is read.
    singleChannel_ = columns == 1;
    const DetectorWindow& dw = detectorWindows[0];
    const double pixels = std::max<double>(1, dw.Columns());
    const int m = std::max(accumulations, 1);
    const bool responseOn = Module().responseCorrector && Module().responseCorrector->Enabled();
    plan_.clear();
    // The laser security band: nothing is acquired within it.
    double band[2] = {0, 0};
    // The result is kept rather than returned at once, so that a failure is reported with the
    // range of the window it stops.
    const HResult bandResult = SecurityBand(band);
    for (Window& w : windows_) {
        auto fail = [&]() {
            char range[64];
            std::snprintf(range, sizeof range, "%g :%g", w.from, w.to);
            K()->ReportError(this, 9, nullptr, range, nullptr, 0);
            return kFail;
        };
        if (Failed(bandResult)) return fail(); // a band is asked for but cannot be placed
        // The limits are sorted after conversion, since a unit such as 1/cm runs against nm and
        // would turn the range round.
        double range[2] = {w.from, w.to};
        if (!ToNm(range, 2, multiUnit)) return fail();
        double from = std::min(range[0], range[1]), to = std::max(range[0], range[1]);
        // The response correction ends at 1050 nm. A window of 800 to 1100 becomes 800 to 1050;
        // one that starts above gets no positions and is removed after the loop without an error.
        if (responseOn && !singleChannel_) {
            if (from > 1050) {
                w.positions.clear();
                continue;
            }
            to = std::min(to, 1050.0);
        }
        // Without movement, the window shrinks to its common part with the range now on the
        // detector; no common part is an error.
        if (!movesPossible_) {
            double lo = 0, hi = 0;
            if (!Covered(spectrometer, detector, dw, presentNm, &lo, &hi)) return fail();
            from = std::max(from, lo), to = std::min(to, hi);
            if (to <= from) return fail();
        }
        // An end inside the band is moved to the band's edge: with a band of 530 to 534, a window
        // of 532 to 600 becomes 534 to 600. A window lying wholly inside fails. One that spans the
        // band keeps its range, and the band is left out when its positions are chosen.
        if (bandActive_) {
            if (from >= band[0] && to <= band[1]) return fail();
            if (from >= band[0] && from <= band[1]) from = band[1];
            if (to >= band[0] && to <= band[1]) to = band[0];
            if (to <= from) return fail();
        }
        // Touching an edge counts as being in the band. A point scan cut at an edge therefore
        // leaves out the edge point itself.
        auto inBand = [&](double lo, double hi) { return bandActive_ && hi >= band[0] && lo <= band[1]; };
        // Goes from nm to the motor's unit and then to its step number, as ValueToStep expects a
        // value in the motor's own unit.
        auto toStep = [&](double nm, double* step) {
            double v = nm;
            if (!IEquals(motorUnit, "nm") &&
                Failed(K()->ConvertUnit(&v, "nm", 1, 1, 0, 0, motorUnit.c_str())))
                return false;
            return Succeeded(c->ValueToStep(channel, step, v));
        };
        // With one column there is no range to tile, so each point of the window is a position of
        // its own.
        if (singleChannel_) {
            const double stepNm = w.step != 0 ? std::fabs(w.step) : 1;
            // The step is rounded to fit a whole number of intervals, so both ends are hit: 400 to
            // 410 with step 3 gives u = 3 and points at 400, 403.33, 406.67 and 410. A window
            // narrower than half a step gives u = 0 and the single point at its start.
            const int u = static_cast<int>(std::lround((to - from) / stepNm));
            for (int i = 0; i <= u && i <= 1 << 20; ++i) {
                double s = 0;
                const double point = from + (to - from) * i / std::max(u, 1);
                if (inBand(point, point)) continue; // a window across the band leaves its points out
                if (!toStep(point, &s)) return fail();
                w.positions.push_back(s);
            }
            if (w.positions.empty()) return fail();
            // One column per point kept, which is how Blend places them by positionInWindow_.
            w.combinedColumns = static_cast<std::int32_t>(w.positions.size());
            continue;
        }
        // The clipped range is published under the window's number in the definitions, not its
        // place in windows_, which can differ when some windows are not selected.
        const int moduleIndex = std::clamp(w.index, 0, 4);
        Module().windowRange[moduleIndex][0] = from;
        Module().windowRange[moduleIndex][1] = to;
        // start is where the lower end of the next position should lie, and coveredUpper is how
        // far the positions so far reach, both in nm.
        double start = from, widthSum = 0, coveredUpper = from;
        int made = 0;
        // Overlap in columns. Under 0x4000, repeated exposure comes from overlapping positions:
        // with m = 3 and 1000 columns the overlap is 750, so each position advances by 250 columns
        // and a wavelength away from the window's ends is seen by four positions.
        const double overlap = (active_ & 0x4000)
                                   ? std::max(m * pixels / (m + 1), static_cast<double>(minimumOverlap_))
                                   : static_cast<double>(minimumOverlap_);
        // Runs until the upper end is covered and, under 0x4000, at least m positions exist. The
        // cap of 10000 ends a plan that makes no headway.
        while ((coveredUpper < to || ((active_ & 0x4000) && made < m)) && made < 10000) {
            double p = start, lo = 0, hi = 0;
            if (!movesPossible_) {
                p = presentNm;
            } else {
                // Steps down by the window's width until the detector's lower end is at or below
                // start, which gives the search below a point to climb from.
                for (int tries = 0; tries < 128; ++tries) {
                    if (!Covered(spectrometer, detector, dw, p, &lo, &hi)) return fail();
                    if (lo <= start) break;
                    p -= (to - from) > 0 ? (to - from) : 1;
                }
                // The loop may have ended just after changing p, so lo and hi are read again for
                // the p now held.
                if (!Covered(spectrometer, detector, dw, p, &lo, &hi)) return fail();
                // Climbs in strides of z, at first half the detector's range, and halves z after
                // each pass down to 0.005 nm. A stride is taken only while the lower end stays at
                // or below start, so p ends just short of start without needing a formula for the
                // calibration.
                double z = (hi - lo) / 2;
                double reached =
                    std::numeric_limits<double>::quiet_NaN(); // the first whose lower end reached the start
                for (int pass = 0; pass < 16 && z > 0.005; ++pass, z /= 2)
                    for (int steps = 0; steps < 128; ++steps) {
                        double l2 = 0, h2 = 0;
                        const bool covered = Covered(spectrometer, detector, dw, p + z, &l2, &h2);
                        // Keeps the lowest centre tried whose lower end is at or above start. The
                        // negated comparison is also true for NaN, so the first hit is stored as
                        // well.
                        if (covered && l2 >= start && !(reached <= p + z)) reached = p + z;
                        if (!covered || l2 > start) break;
                        p += z;
                    }
                // The search ends slightly below start. When start is the band's upper edge that
                // would put the band on the detector, so the centre just above is used instead.
                if (bandActive_ && Covered(spectrometer, detector, dw, p, &lo, &hi) && lo < start &&
                    std::isfinite(reached))
                    p = reached;
                if (bandActive_) {
                    // Clear of the band in steps of 0.01 nm towards the side the range lies on; a range
                    // further into the band goes straight to the nearest position clear of it.
                    if (!Covered(spectrometer, detector, dw, p, &lo, &hi)) return fail();
                    // A lower end above the band's lower edge moves the position up, any other
                    // moves it down.
                    const double direction = lo > band[0] ? 0.01 : -0.01;
                    for (int k = 0; k < 1024 && inBand(lo, hi); ++k) {
                        p += direction;
                        if (!Covered(spectrometer, detector, dw, p, &lo, &hi)) return fail();
                    }
                    // The fine steps reach about 10 nm. Beyond that, whole detector widths are
                    // strided until the band is cleared, since 100 times 0.01 times the width is
                    // one width.
                    if (inBand(lo, hi)) {
                        double inside = p, clear = p;
                        for (int k = 0; k < 64 && inBand(lo, hi); ++k) {
                            clear += direction * 100 * std::max(hi - lo, 0.01);
                            if (!Covered(spectrometer, detector, dw, clear, &lo, &hi)) return fail();
                        }
                        // Bisects between a centre in the band and one clear of it, down to 0.005
                        // nm. The clear end is the one taken, so the rounding error falls away
                        // from the band.
                        for (int k = 0; k < 48 && std::fabs(clear - inside) > 0.005; ++k) {
                            const double mid = (inside + clear) / 2;
                            if (!Covered(spectrometer, detector, dw, mid, &lo, &hi)) return fail();
                            (inBand(lo, hi) ? inside : clear) = mid;
                        }
                        p = clear;
                    }
                }
                // With a single accumulation, a window that fits on the detector is centred: for
                // 500 to 520 and a range of 40 nm, p becomes 510 and covers 490 to 530. The first
                // position then covers the whole window and the loop ends.
                if (m < 2 && made == 0 && !bandActive_) {
                    const double mid = (from + to) / 2;
                    double l2 = 0, h2 = 0;
                    if (Covered(spectrometer, detector, dw, mid, &l2, &h2) && l2 <= from && h2 >= to) p = mid;
                }
            }
            if (!Covered(spectrometer, detector, dw, p, &lo, &hi)) return fail();
            if (inBand(lo, hi)) return fail(); // never an exposure with the laser line on the detector
            double s = 0;
            // A position outside the motor's limits fails the whole plan instead of being moved to
            // the limit, which would leave a gap in the window.
            if (!toStep(p, &s) || s < lowerStep || s > upperStep) return fail();
            w.positions.push_back(s);
            // Extra positions one motor step apart follow each centre: subPixel_ = 2 gives s, s +
            // 1 and s + 2. They are full entries of the plan, but made counts only the centre.
            for (std::int32_t k = 1; k <= subPixel_; ++k)
                w.positions.push_back(s + k);
            widthSum += hi - lo;
            coveredUpper = hi;
            // A window cut at the band's lower edge is covered once a position ends there.
            if (bandActive_ && to <= band[0] && hi >= band[0] - 0.011) coveredUpper = std::max(hi, to);
            ++made;
            if (!movesPossible_) break;
            // The next position starts the overlap's share of the range below this upper end: 400
            // to 500 nm on 1000 columns with an overlap of 20 gives 498.
            double next = hi - overlap * (hi - lo) / pixels;
            // Forces at least 0.1 nm of progress, as an overlap as large as the detector would
            // otherwise repeat the same position.
            next = std::max(next, start + 0.1);
            // Below the band the positions end at its lower edge; the next one starts above it.
            if (bandActive_ && next <= band[1] && (next >= band[0] || hi >= band[0] - 0.011)) next = band[1];
            start = next;
        }
        w.widthSum = widthSum;
        // From here the window holds its clipped range in nm, whatever multiUnit is; Blend and the
        // axis of the combined spectrum use these values.
        w.from = from, w.to = to;
        const double perPosition = static_cast<double>(dw.lastColumn - dw.firstColumn) /
                                   std::max<std::uint32_t>(dw.columnBinning, 1);
        double d = w.positions.size() * perPosition * (subPixel_ + 1);
        if (w.positions.size() * perPosition < 2) d = subPixel_ + 1;
        // Chooses the columns so that the combined spectrum is sampled like the detector. Without
        // sub-pixel steps, three positions of 100 nm and 1000 columns each give 0.1 nm per column,
        // so a window of 250 nm gets 2500.
        w.combinedColumns = widthSum > 0 ? static_cast<std::int32_t>((to - from) / (widthSum / d)) : 1;
        w.combinedColumns = std::clamp(w.combinedColumns, 1, 1 << 20);
    }
    // Removes the windows left without positions, because Acquire takes each entry of windows_ to
    // have at least one.
    windows_.erase(
        std::remove_if(windows_.begin(), windows_.end(), [](const Window& w) { return w.positions.empty(); }),
        windows_.end());
    // The order must match the counters in Acquire: with windows of three and two positions, entry
    // 3 of plan_ is the first position of the second window.
    for (const Window& w : windows_)
        plan_.insert(plan_.end(), w.positions.begin(), w.positions.end());
    if (plan_.empty()) return kFail;
    return kOk;
}

// Gives the band in nm with its edges sorted, and sets bandActive_. Being switched off is kOk
// without a band; being switched on without usable limits is kFail, which makes Plan refuse to go
// on.
HResult MultiSource::SecurityBand(double* band) {
    bandActive_ = false;
    const char* activate = singleChannel_ ? "PMTActivateSecurity" : "ActivateSecurity";
    const char* limit = singleChannel_ ? "PMTSecurityLimit" : "SecurityLimit";
    const std::uint32_t* on = ParamOf<std::uint32_t>(nullptr, activate, PARAM_UINT32);
    if (!on || *on != 1) return kOk;
    const double* half = ParamOf<double>(nullptr, limit, PARAM_DOUBLE);
    if (!half || !std::isfinite(*half)) return kFail;
    double edges[2] = {-std::fabs(*half), std::fabs(*half)}; // 1/cm from the laser line
    if (Failed(K()->ConvertUnit(edges, "1/cm", 1, 2, 0, 0, "nm"))) {
        // Without the unit services: from the laser wavelength of the "Laser" motor.
        double laser = 0;
        const char* unit = nullptr;
        if (Failed(K()->GetMotorPosition("Laser", &laser, &unit, nullptr, MOVE_KIND_VALUE, nullptr, nullptr,
                                         nullptr, nullptr, 0, nullptr)) ||
            !ToNm(&laser, 1, unit ? unit : "nm") || !(laser > 0))
            return kFail;
        // The shift is taken from the laser's wavenumber, 1e7 over its wavelength in nm. For 532
        // nm and a limit of 100 the edges are about 529.18 and 534.85 nm, so the band is not
        // symmetric in nm.
        for (double& e : edges)
            e = 1e7 / (1e7 / laser - e);
    }
    // A limit as large as the laser's own wavenumber leads to an infinite or negative wavelength,
    // which cannot serve as an edge.
    if (!std::isfinite(edges[0]) || !std::isfinite(edges[1]) || edges[0] <= 0 || edges[1] <= 0) return kFail;
    band[0] = std::min(edges[0], edges[1]);
    band[1] = std::max(edges[0], edges[1]);
    bandActive_ = true;
    return kOk;
}

// index remembers the number in the definitions, since unselected windows leave no gap in
// windows_.
MultiSource::Window MultiSource::MakeWindow(const double* definition, int index) {
    Window w;
    w.from = definition[0], w.to = definition[1], w.time = definition[2], w.step = definition[3];
    w.index = index;
    return w;
}

// Resets the state of the last run, settles the settings, plans the positions if an extended range
// is wanted and then starts the accumulating source that takes the spectra. The pointer settings
// count only when a recorder is given; otherwise the registered parameters apply.
HResult MultiSource::Start(IQorObject* recorder, std::uint32_t mode, std::int32_t* multiWindowMode,
                           void* windowDefinitions, std::int32_t windowCount, double* minimumOverlap,
                           std::int32_t* subPixel, std::int32_t accumulations, IQorObject* detectorObject,
                           void* detectorWindows, IQorObject* triggers, std::int32_t elementType) {
    // The result is dropped; what counts below is whether Module().responseCorrector is set
    // afterwards.
    if (!Module().responseCorrector) FindObj("Corrector.Response");
    auto* detector = As<IQorDetector>(detectorObject);
    if (!detector || !detectorWindows) return kFail;
    // Only Plan can set this, so a single-window run must not inherit it from an earlier scan.
    singleChannel_ = false;
    std::uint32_t flags = 0;
    detector->GetDetectorInfo(nullptr, nullptr, nullptr, &flags);
    if (flags & 0x40) mode |= ACQ_SINGLE_WINDOW;
    // Bits 0 to 4 select the windows, 0x1000 asks for the extended range, 0x2000 combines the
    // positions of a window and 0x4000 accumulates by overlapping positions. 0x8000 and 0x10000
    // are options for blending, 0x20000 keeps the motor moving on after the last position, and
    // 0x40000 makes a window's time an absolute exposure.
    active_ = (recorder && multiWindowMode) ? static_cast<std::uint32_t>(*multiWindowMode) : multiMode;
    elementType_ = elementType;
    windows_.clear();
    combinedIds_.clear();
    if (recorder && windowDefinitions && windowCount > 0) {
        const auto* defs = static_cast<const double*>(windowDefinitions);
        for (std::int32_t i = 0; i < std::min(windowCount, 5); ++i)
            if (active_ & (1u << i)) windows_.push_back(MakeWindow(defs + 4 * i, i));
    } else {
        for (int i = 0; i < 5; ++i)
            if (active_ & (1u << i)) windows_.push_back(MakeWindow(multiParams + 4 * i, i));
    }
    // The registered value is unsigned and is capped before the cast, so a huge one cannot turn
    // negative.
    minimumOverlap_ = (recorder && minimumOverlap)
                          ? static_cast<std::int32_t>(*minimumOverlap)
                          : static_cast<std::int32_t>(std::min<std::uint32_t>(multiSizes[0], 100000));
    subPixel_ = (recorder && subPixel) ? *subPixel
                                       : static_cast<std::int32_t>(std::min<std::uint32_t>(multiSizes[1], 5));
    subPixel_ = std::clamp(subPixel_, 0, 5);
    // Clears the ranges of the last run, so windows that are not planned this time read 0 to 0.
    for (auto& r : Module().windowRange)
        r[0] = r[1] = 0;
    plan_.clear();
    const bool single = (mode & ACQ_SINGLE_WINDOW) || !(active_ & 0x1000);
    if (single) {
        ResponseCorrector* response = Module().responseCorrector;
        if (response && response->Enabled()) {
            double position = 0;
            const char* unit = nullptr;
            IQorObject* controller = nullptr;
            std::int32_t channel = 0;
            if (Succeeded(K()->GetMotorPosition("Spectro", &position, &unit, nullptr, MOVE_KIND_VALUE,
                                                nullptr, &controller, &channel, nullptr, 0, nullptr)) &&
                controller) {
                std::uint32_t cflags = 0;
                if (HResult read = As<IQorController>(controller)
                                       ->GetStep(&channel, nullptr, nullptr, 1, nullptr, &cflags);
                    Failed(read))
                    return read;
                ToNm(&position, 1, unit ? unit : "nm");
                // The response correction holds up to 1050 nm: no spectrum is taken elsewhere.
                if (position > 1050 && !(cflags & CTRL_FLAG_FIXED))
                    if (HResult moved = K()->MoveMotor("Spectro", 1050, "nm", 0x1001, 0); Failed(moved))
                        return moved;
            }
        }
    } else {
        // Under 0x4000 one accumulation fewer is passed, because an overlap of m/(m + 1) shows
        // each wavelength m + 1 times: four accumulations give m = 3.
        HResult r = Plan(detector, static_cast<const DetectorWindow*>(detectorWindows),
                         (active_ & 0x4000) ? accumulations - 1 : accumulations);
        if (Failed(r)) return r;
    }
    // Sets Acquire back to its beginning. firstCall_ makes it start the move to the first
    // position, and the counters must agree with plan_[0].
    pendingMove_ = 0;
    moveRefused_ = false;
    firstCall_ = true;
    windowCounter_ = positionInWindow_ = positionCounter_ = 0;
    const char* name = nullptr;
    std::string instance = "Main";
    if (auto* s = As<IQorSpectrometer>(FindObj("Spectrometer")))
        if (Succeeded(s->GetDetector(nullptr, nullptr, nullptr, 0, &name)) && name) instance = name;
    // The accumulating source is looked up by the current detector's name, or as "Main" when there
    // is none.
    accum_ = FindObj("Source.Accum", instance.c_str());
    if (!accum_) return kFail;
    // Passes on the settings as resolved above, not the caller's pointers, so both sources work
    // with the same values.
    std::int32_t activeMode = static_cast<std::int32_t>(active_);
    double overlap = minimumOverlap_;
    std::int32_t sub = subPixel_;
    return As<IQorSource>(accum_)->Start(recorder, mode, &activeMode, windowDefinitions, windowCount,
                                         &overlap, &sub, accumulations, detectorObject, detectorWindows,
                                         triggers, elementType);
}

// Combined spectra are found again by id, so one that has been deleted meanwhile is skipped. This
// must happen before the ids are cleared.
HResult MultiSource::Stop(Word w, IQorObject* triggers) {
    for (std::int32_t id : combinedIds_)
        if (IQorObject* o = LookupById(id)) FinishData(o);
    windows_.clear();
    plan_.clear();
    combinedIds_.clear();
    if (accum_) return As<IQorSource>(accum_)->Stop(w, triggers);
    return kOk;
}

// Merges the spectrum of one position into the window's combined one. b is the current
// accumulation and c their number. Weights are kept per combined column across the positions of a
// window; Acquire clears them for a new spectrum and when the window is complete.
HResult MultiSource::Blend(IQorObject* position, Window& w, IQorObject* combined, std::int32_t firstRow,
                           std::int32_t b, std::int32_t c) {
    auto* pd = Data(position);
    auto* cd = Data(combined);
    std::int32_t n = 0;
    const std::int32_t* dims = nullptr;
    if (Failed(pd->GetDimensions(&n, &dims, nullptr, 0, nullptr)) || n < 1) return kFail;
    // The last dimension is the spectral one; the product of the others is the number of rows,
    // each blended separately.
    const std::int32_t columns = dims[n - 1];
    std::int64_t rows = 1;
    for (std::int32_t i = 0; i + 1 < n; ++i)
        rows *= dims[i];
    const std::int32_t N = w.combinedColumns;
    if (w.weights.empty()) w.weights.assign(static_cast<std::size_t>(N), 0.f);
    // A point scan needs no blending: the value goes straight into the column of its position.
    if (columns == 1) {
        for (std::int64_t r = 0; r < rows; ++r) {
            float v = 0;
            pd->GetValue(r, &v, ELEM_FLOAT);
            cd->SetValue((firstRow + r) * N + std::min(positionInWindow_, N - 1), &v, ELEM_FLOAT);
        }
        return kOk;
    }
    // The axis is taken as one block where possible, else value by value.
    std::vector<float> x(static_cast<std::size_t>(columns));
    const void* axisValues = nullptr;
    std::int32_t axisCount = 0;
    if (Succeeded(pd->GetAxis(-1, &axisValues, &axisCount, nullptr, nullptr, nullptr, 0, ELEM_FLOAT)) &&
        axisValues && axisCount >= columns)
        std::copy_n(static_cast<const float*>(axisValues), columns, x.begin());
    else
        for (std::int32_t i = 0; i < columns; ++i)
            pd->GetAxisValue(-1, i, &x[static_cast<std::size_t>(i)], 0, ELEM_FLOAT);
    const std::size_t rowCount = static_cast<std::size_t>(rows);
    // With several accumulations the same position arrives repeatedly. The combined rows are saved
    // before the first and put back before each later one, so a new state replaces the previous
    // one instead of being added to it: for c = 3, b = 0 saves, and b = 1 and 2 restore.
    if (c >= 2) {
        if (b == 0) {
            w.saved.assign(rowCount * static_cast<std::size_t>(N), 0.f);
            for (std::size_t r = 0; r < rowCount; ++r) {
                const void* p = nullptr;
                std::int32_t cnt = 0;
                if (Succeeded(cd->GetBlock(firstRow + static_cast<std::int64_t>(r), &p, &cnt, ELEM_FLOAT)) &&
                    p)
                    std::copy_n(static_cast<const float*>(p), std::min(cnt, N),
                                w.saved.begin() + static_cast<std::ptrdiff_t>(r * N));
            }
        } else if (w.saved.size() == rowCount * static_cast<std::size_t>(N)) {
            for (std::size_t r = 0; r < rowCount; ++r)
                cd->SetBlock(firstRow + static_cast<std::int64_t>(r), w.saved.data() + r * N, N, 0,
                             ELEM_FLOAT);
        }
    }
    // Works on a copy, so that until the position's last accumulation w.weights still describes
    // the spectrum without this position, matching the saved rows.
    std::vector<float> weights = w.weights;
    // The second option is dropped while the response correction is on.
    const BlendSegmentOptions options{
        (active_ & 0x10000) != 0,
        (active_ & 0x8000) && !(Module().responseCorrector && Module().responseCorrector->Enabled())};
    std::vector<float> row(static_cast<std::size_t>(N));
    std::vector<float> y(static_cast<std::size_t>(columns));
    for (std::size_t r = 0; r < rowCount; ++r) {
        if (b == 0) offset_ = 0;
        const void* p = nullptr;
        std::int32_t cnt = 0;
        // A row that cannot be read is left as it is, and the others still go on.
        if (Failed(pd->GetBlock(static_cast<std::int64_t>(r), &p, &cnt, ELEM_FLOAT)) || !p) continue;
        std::copy_n(static_cast<const float*>(p), std::min(cnt, columns), y.begin());
        const void* q = nullptr;
        if (Failed(cd->GetBlock(firstRow + static_cast<std::int64_t>(r), &q, &cnt, ELEM_FLOAT)) || !q)
            continue;
        std::copy_n(static_cast<const float*>(q), std::min(cnt, N), row.begin());
        double d = offset_;
        BlendRow(row.data(), weights.data(), N, w.from, w.to, x.data(), y.data(), columns, options, &d);
        offset_ = d;
        cd->SetBlock(firstRow + static_cast<std::int64_t>(r), row.data(), N, 0, ELEM_FLOAT);
    }
    // Done once after the loop because the rows share the weights; inside it they would grow with
    // every row.
    AddWeights(weights.data(), N, w.from, w.to, x.data(), columns, options.triangle);
    // Needs a second pass, since normalising uses the weights that already include this position.
    for (std::size_t r = 0; r < rowCount; ++r) {
        const void* q = nullptr;
        std::int32_t cnt = 0;
        if (Failed(cd->GetBlock(firstRow + static_cast<std::int64_t>(r), &q, &cnt, ELEM_FLOAT)) || !q)
            continue;
        std::copy_n(static_cast<const float*>(q), std::min(cnt, N), row.begin());
        NormaliseRow(row.data(), weights.data(), N);
        cd->SetBlock(firstRow + static_cast<std::int64_t>(r), row.data(), N, 0, ELEM_FLOAT);
    }
    // Commits the weights with the last accumulation; earlier ones are thrown away along with
    // their rows.
    if (c < 2 || b == c - 1) w.weights = weights;
    return kOk;
}

// Called again and again, advancing a little each time: kOk with no data means that a move or
// exposure is still under way. Index 0 counts accumulations, 2 counts windows or plan positions, 3
// the positions within a window, and 4 upwards are outer loops. It either passes single windows
// through, delivers one spectrum per position, or blends one per window.
HResult MultiSource::Acquire(IQorObject* recorder, std::uint32_t mode, std::uint32_t option,
                             const std::int32_t* constIndices, const std::uint32_t* constFlags,
                             const std::int32_t* constSizes, std::int32_t count, IQorObject** data,
                             std::uint32_t* status, std::int32_t* progress, IQorObject* detectorObject,
                             void* detectorWindows, IQorObject* triggers, IQorObject* correctors,
                             double exposure, const char* name) {
    // The loop arrays are written as well as read: the caller sees the indices and sizes set here.
    auto* indices = const_cast<std::int32_t*>(constIndices);
    auto* sizes = const_cast<std::int32_t*>(constSizes);
    auto* flags = const_cast<std::uint32_t*>(constFlags);
    auto* detector = As<IQorDetector>(detectorObject);
    if (!accum_ || !detector || !indices || !sizes || !flags || count < 4 || !data || !status) return kFail;
    auto* accum = As<IQorSource>(accum_);
    std::uint32_t detectorFlags = 0;
    detector->GetDetectorInfo(nullptr, nullptr, nullptr, &detectorFlags);
    if (detectorFlags & 0x40) {
        sizes[0] = 1;
        indices[0] = 0;
        mode |= ACQ_SINGLE_WINDOW;
    }
    // A detector that accumulates by itself is told the number once, and the loop here shrinks to
    // one. The number must be read from sizes[0] before that is overwritten, and while firstCall_
    // is still set.
    if (detectorFlags & 0x200) {
        if (firstCall_) {
            std::int32_t accum = (mode & ACQ_DETECTOR_ACCUMULATES) ? sizes[0] : 1;
            detector->Configure("Accum", &accum, 3);
        }
        if (mode & ACQ_DETECTOR_ACCUMULATES) {
            sizes[0] = 1;
            indices[0] = 0;
        }
    }
    if (detectorFlags & 0x800) {
        // The shutter mode is held in bits 11 and 12 of mode, so 0x1800 gives 3.
        std::int32_t shutter = static_cast<std::int32_t>((mode >> 11) & 3);
        detector->Configure("ShutterMode", &shutter, 3);
    }
    flags[2] = 0x10;
    if ((mode & ACQ_SINGLE_WINDOW) || !(active_ & 0x1000) || plan_.empty()) {
        sizes[2] = 1;
        firstCall_ = false;
        return accum->Acquire(recorder, mode, option, indices, flags, sizes, count, data, status, progress,
                              detectorObject, detectorWindows, triggers, correctors, exposure, name);
    }
    const bool combine = active_ & 0x2000;
    // True when each loop from the given one upwards stands at its last index; a size of 0 counts
    // as finished.
    auto outerAtLast = [&](int from) {
        for (std::int32_t i = from; i < count; ++i)
            if (!(indices[i] + 1 >= sizes[i] || sizes[i] == 0)) return false;
        return true;
    };
    // Starts the move without waiting and leaves its id in pendingMove_ for later calls to poll. A
    // refusal is only noted here, because the spectrum just taken must still be delivered.
    auto moveTo = [&](double step) {
        if (!movesPossible_) return;
        if (Failed(K()->MoveMotor("Spectro", step, nullptr, MOVE_KIND_STEP | MOVE_START_NOW, 0)))
            moveRefused_ = true;
        else
            pendingMove_ = LastMoveId();
    };
    if (firstCall_) {
        // Loop 2 counts windows when they are combined, otherwise all the positions of the plan.
        sizes[2] =
            combine ? static_cast<std::int32_t>(windows_.size()) : static_cast<std::int32_t>(plan_.size());
        moveTo(plan_[0]);
        firstCall_ = false;
    }
    *data = nullptr;
    *status = 0;
    // Reports a refused move once, before an exposure could be taken at the wrong position.
    if (moveRefused_) {
        moveRefused_ = false;
        return kFail;
    }
    if (pendingMove_) {
        // No exposure starts while the spectrograph moves; the caller gets kOk without data and
        // asks again.
        const MoveState state = StateOfMove(pendingMove_);
        if (state == MoveState::kBusy) return kOk;
        pendingMove_ = 0;
        // The spectrograph did not reach the window: no spectrum of it is taken.
        if (state == MoveState::kFailed) return kFail;
    }
    Window& w = windows_[static_cast<std::size_t>(
        std::clamp<std::int32_t>(windowCounter_, 0, static_cast<std::int32_t>(windows_.size()) - 1))];
    sizes[3] = static_cast<std::int32_t>(w.positions.size());
    // With an exposure of 2 and a time of 50 the window gets 1 and a factor of 0.5. With 0x40000
    // and a time of 3 it gets 3 and a factor of 1.5. An exposure of 0 leaves the factor alone, as
    // it would be a divisor.
    double windowExposure = (active_ & 0x40000) ? w.time : exposure * w.time / 100;
    if (exposure != 0) Module().windowExposureFactor = (active_ & 0x40000) ? w.time / exposure : w.time / 100;
    // The overlapping positions stand in for the accumulations, so each takes one exposure, or two
    // when ACQ_SPIKE_MULTI_ADD is set without ACQ_SPIKE_SINGLE.
    if (active_ & 0x4000) sizes[0] = ((mode & ACQ_SPIKE_MULTI_ADD) && !(mode & ACQ_SPIKE_SINGLE)) ? 2 : 1;
    if (!combine) {
        std::uint32_t st = 0;
        HResult r =
            accum->Acquire(recorder, mode, option, indices, flags, sizes, count, data, &st, progress,
                           detectorObject, detectorWindows, triggers, correctors, windowExposure, name);
        if (Failed(r)) return r;
        *status = st;
        // Bit 2 says that this position is complete; until then the counters stay put and the
        // motor does not move.
        if (*data && (st & 2)) {
            if (++positionInWindow_ >= static_cast<std::int32_t>(w.positions.size())) {
                positionInWindow_ = 0;
                windowCounter_ =
                    windowCounter_ + 1 >= static_cast<std::int32_t>(windows_.size()) ? 0 : windowCounter_ + 1;
            }
            indices[3] = positionInWindow_;
            sizes[3] = static_cast<std::int32_t>(
                windows_[static_cast<std::size_t>(windowCounter_)].positions.size());
            indices[2] = indices[2] + 1 >= sizes[2] ? 0 : indices[2] + 1;
            // Starts the next move early, so that it runs while the caller handles this spectrum.
            // After the plan's last position it returns to plan_[0] if an outer loop goes on or
            // 0x20000 is set; otherwise the motor stays.
            if (!(indices[2] == 0 && !(active_ & 0x20000) && outerAtLast(4)))
                moveTo(plan_[static_cast<std::size_t>(indices[2])]);
            // A finished position is not a finished plan: bit 2 reaches the caller only once index
            // 2 has wrapped to 0.
            if (indices[2] != 0) *status &= ~2u;
        }
        return kOk;
    }
    // Combined: one spectrum per window, blended from its positions.
    const std::int32_t b = indices[0], c = std::max(sizes[0], 1);
    IQorObject* position = nullptr;
    std::uint32_t st = 0;
    // The position's spectrum is an intermediate result, so the source gets only the first three
    // loops and no name; the name goes to the combined spectrum.
    HResult r = accum->Acquire(recorder, mode | ACQ_WINDOW_POSITION, option | 4, indices, flags, sizes, 3,
                               &position, &st, progress, detectorObject, detectorWindows, triggers,
                               correctors, windowExposure, nullptr);
    if (Failed(r)) return r;
    if (!position) return kOk;
    // One slot per window holds an id, not a pointer, so a combined spectrum deleted between calls
    // is noticed and made anew.
    const std::size_t slot = static_cast<std::size_t>(windowCounter_);
    if (combinedIds_.size() <= slot) combinedIds_.resize(slot + 1, 0);
    IQorObject* combined = LookupById(combinedIds_[slot]);
    bool created = false;
    if (!combined) {
        if (recorder && !(mode & ACQ_WINDOW_POSITION)) {
            std::int32_t zero[4] = {0, 0, 0, 0};
            std::uint32_t zf[4] = {0, 0, 0, 0};
            As<IQorRecorder>(recorder)->Abort(&combined, zero, zero, zf, 0);
        }
        std::int32_t id = 0;
        if (!combined && (Failed(K()->CreateObject("DataMatrix", name, &combined, nullptr, &id, nullptr,
                                                   nullptr, nullptr)) ||
                          !combined))
            return kFail;
        // No id has been filled in when the object came through the recorder, so it is asked for
        // here.
        if (!id) id = ObjectId(combined);
        combinedIds_[slot] = id;
        created = true;
        std::int32_t pn = 0;
        const std::int32_t* pdims = nullptr;
        Data(position)->GetDimensions(&pn, &pdims, nullptr, 0, nullptr);
        // Dimensions of one are dropped and the spectral one is replaced: 1 x 4 x 1024 with 2500
        // combined columns becomes 4 x 2500.
        std::vector<std::int32_t> shape;
        for (std::int32_t i = 0; i + 1 < pn; ++i)
            if (pdims[i] > 1) shape.push_back(pdims[i]);
        shape.push_back(w.combinedColumns);
        Data(combined)->SetDimensions(static_cast<std::int32_t>(shape.size()), shape.data(), elementType_,
                                      -1);
        if (bandActive_) {
            // The combined spectrum starts where the first position's spectrum starts.
            double a = 0, b = 0;
            const char* axisUnit = nullptr;
            Data(position)->GetAxis(-1, nullptr, nullptr, nullptr, nullptr, &axisUnit, 0, ELEM_DOUBLE);
            double ends[2] = {0, 0};
            if (Succeeded(Data(position)->GetAxisRange(-1, &a, &b, 0, ELEM_DOUBLE))) {
                ends[0] = std::min(a, b), ends[1] = std::max(a, b);
                if (ToNm(ends, 2, axisUnit ? axisUnit : "nm")) {
                    const double low = std::min(ends[0], ends[1]);
                    // A start outside the window is ignored. Changing w.from itself keeps Blend
                    // and the axis range set below on the same start.
                    if (low >= w.from && low < w.to) w.from = low;
                }
            }
        }
        // Only this copy is converted to the unit of the view; w.from and w.to stay in nm for
        // Blend.
        double range[2] = {w.from, w.to};
        const char* viewUnit = nullptr;
        std::string unit = "nm";
        if (Succeeded(K()->GetViewUnit(&viewUnit, nullptr)) && viewUnit && !IEquals(viewUnit, "nm") &&
            Succeeded(K()->ConvertUnit(range, "nm", 1, 2, 0, 0, viewUnit)))
            unit = viewUnit;
        Data(combined)->SetAxis(-1, nullptr, 0, nullptr, "Spectr", unit.c_str(), 0, ELEM_DOUBLE);
        Data(combined)->SetAxisRange(-1, &range[0], &range[1], 0, ELEM_DOUBLE);
        Data(combined)->SetAxis(static_cast<std::int32_t>(shape.size()), nullptr, 0, nullptr, "Intens", "Cnt",
                                0, ELEM_DOUBLE);
        // A new object holds no contributions yet, so weights left from an earlier one would
        // falsify its first blend.
        w.weights.clear();
    }
    if (HResult br = Blend(position, w, combined, 0, b, c); Failed(br)) return br;
    *data = combined;
    if (created) *status |= 1;
    if (triggers && name)
        if (HResult t = As<IQorTrigger>(triggers)->Go(
                recorder, created ? QorI_TRIG_CREATE_DATA : QorI_TRIG_UPDATE_DATA, mode, indices, flags,
                sizes, count, &windowExposure, detectorObject, combined);
            Failed(t))
            return t;
    // The position's bit 4 is passed on only at the last position of the plan, with the
    // accumulation index back at 0.
    if ((mode & ACQ_CONTROLLED) && (st & 4) &&
        positionCounter_ + 1 == static_cast<std::int32_t>(plan_.size()) && indices[0] == 0)
        *status |= 4;
    // More accumulations of this position follow; the blended state so far has already been
    // delivered.
    if (!(st & 2)) return kOk;
    if (++positionInWindow_ >= static_cast<std::int32_t>(w.positions.size())) {
        positionInWindow_ = 0;
        // The window is complete; the next round over it starts with fresh weights.
        w.weights.clear();
        windowCounter_ =
            windowCounter_ + 1 >= static_cast<std::int32_t>(windows_.size()) ? 0 : windowCounter_ + 1;
    }
    indices[3] = positionInWindow_;
    sizes[3] = static_cast<std::int32_t>(windows_[static_cast<std::size_t>(windowCounter_)].positions.size());
    // Index 2 is the window here, so positionCounter_ is needed to follow the place in plan_.
    indices[2] = windowCounter_;
    positionCounter_ =
        positionCounter_ + 1 >= static_cast<std::int32_t>(plan_.size()) ? 0 : positionCounter_ + 1;
    // Like the move for separate spectra, but under ACQ_CONTROLLED the motor also returns to the
    // first position after the last.
    if (!(positionCounter_ == 0 && !(active_ & 0x20000) && !(mode & ACQ_CONTROLLED) && outerAtLast(4)))
        moveTo(plan_[static_cast<std::size_t>(positionCounter_)]);
    if (positionCounter_ == 0) *status |= 2 | 4;
    // The window still lacks positions, so the trigger for final data must wait.
    if (positionInWindow_ != 0) return kOk;
    if (triggers && name) {
        bool last = true;
        for (std::int32_t i = 3; i < count; ++i)
            if (!(indices[i] + 1 >= sizes[i] || (flags[i] & 0x10))) last = false;
        if (last)
            if (HResult t =
                    As<IQorTrigger>(triggers)->Go(recorder, QorI_TRIG_LAST_DATA, mode, indices, flags, sizes,
                                                  count, &windowExposure, detectorObject, combined);
                Failed(t))
                return t;
    }
    return kOk;
}

} // namespace qor::acq
