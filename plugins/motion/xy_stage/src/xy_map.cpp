/*
 * Turns an area kept in shared video parameters into the x and y axes of a map and then steers the
 * stage through it. ClaimAxes writes sizes, ranges and flags into the caller's axis arrays, and
 * PrepareAxes takes the edited ranges and counts back into the parameters. Start records the stage
 * position and, for a line scanner, fits the pixel region and the scanner to the area. AdjustPoint
 * builds each stage position on the values Start left behind, so Start has to come first. Finish
 * releases the joystick, rests the scanner and clears the point number.
 */
#include "xy_map.h"

#include <algorithm>
#include <cmath>

#include "qor/os/text.h"
#include "qor/services/spectrometer.h"

namespace qor::xystage {
namespace {

// 0 for "x", 1 for "y", -1 for any other axis.
int AxisOf(const char* name) {
    if (!name) return -1;
    if (os::IEquals(name, "x")) return 0;
    if (os::IEquals(name, "y")) return 1;
    return -1;
}

// A null return comes with a failed result: a lookup that succeeds without an object is turned
// into kFail. Callers can therefore return the result as it is.
IQorSpectrometer* Spectrometer(HResult* result) {
    IQorObject* o = nullptr;
    *result = sdk::Kernel()->FindObject("Spectrometer", nullptr, &o, nullptr, nullptr);
    if (Failed(*result) || !o) {
        if (!Failed(*result)) *result = kFail;
        return nullptr;
    }
    return static_cast<IQorSpectrometer*>(o);
}

// The answer is 0 for x or 1 for y and nothing else, because callers use it as an index into the
// calibration and the rectangle.
int ScannerAxis(IQorSpectrometer* s) {
    std::int32_t flag = 0;
    s->GetScannerAxis(nullptr, 0, 0, 0, 0, 0, 0, nullptr, &flag);
    return flag == 1 ? 1 : 0;
}

// The map calls pass pointers as plain words. Nothing is checked here, so each caller tests the
// pointers it needs for null.
template <class T> T* As(Word w) {
    return reinterpret_cast<T*>(w);
}

} // namespace

// The parameters are bound to the members by address, and being shared they can change from
// outside. That is why the sizes and the point list go through Size and Pairs, which bring them
// into range before use.
XyMapModificator::XyMapModificator() {
    IHostKernel* k = sdk::Kernel();
    k->RegisterParam(this, "VideoMode", &videoMode_, PARAM_UINT32 | PARAM_SHARED, 1);
    k->RegisterParam(this, "VideoPoints", &videoPoints_, PARAM_DOUBLE | PARAM_ARRAY | PARAM_SHARED, 1);
    k->RegisterParam(this, "VideoRect", videoRect_, PARAM_DOUBLE | PARAM_SHARED, 6);
    k->RegisterParam(this, "VideoSizes", videoSizes_, PARAM_UINT32 | PARAM_SHARED, 3);
}

// The pairs of "VideoPoints" (an odd last value is no pair), within the grid limit.
std::int32_t XyMapModificator::Pairs() const {
    return static_cast<std::int32_t>(std::min<std::size_t>(videoPoints_.size() / 2, kMaxPoints));
}

// "VideoSizes" of an axis as a grid size.
std::int32_t XyMapModificator::Size(int k) const {
    // A stored 0 becomes 1, so a grid has at least one point and the sizes can be used without a
    // test for zero.
    return static_cast<std::int32_t>(std::clamp<std::uint32_t>(videoSizes_[k], 1, kMaxPoints));
}

// Fills the entries of the x and y axes and leaves those of other axes alone. Missing arrays or a
// count below 1 are a success with nothing done. The mode word is collected in a local copy and
// stored at the end, so a failed spectrometer lookup leaves *mode unchanged, although axis entries
// may already be written.
HResult XyMapModificator::ClaimAxes(std::uint32_t* mode, const char** names, std::int32_t* sizes,
                                    std::int32_t* indexes, std::uint32_t* use, double* from, double* to,
                                    double*, std::int32_t count) {
    try {
        if (!names || !sizes || !use || !from || !to || count <= 0) return kOk;
        IQorObject* video = nullptr;
        sdk::Kernel()->LookupObject("DataMatrix", "Video", nullptr, &video, nullptr, nullptr);
        // Counts the XY axes whose use bit 0 is clear. AdjustPoint reads it later and skips its
        // shape test while it is above zero, so each claim starts the count afresh.
        claimedUnset_ = 0;
        std::uint32_t state = mode ? *mode : 0;
        int previous = -1;
        for (std::int32_t i = 0; i < count; ++i) {
            const int k = AxisOf(names[i]);
            if (k < 0) continue;
            if (!(use[i] & 1)) ++claimedUnset_;
            use[i] |= 0x12000;
            // Without a video image the axes are offered only when the map asks for them: the
            // line scanner, or "Always show XY" (the axis flag 0x40000).
            if (!video && !(state & 0x40000) && !(use[i] & 0x40000)) {
                use[i] |= 0x2;
                use[i] &= ~0x100000u;
            } else {
                use[i] &= ~0x2u;
                if (video)
                    use[i] |= 0x100000;
                else
                    use[i] &= ~0x100000u;
            }
            // Mode 0 is a free list of points, so both axes get the same size, the number of
            // pairs. An empty list still gives a size of 1.
            if (videoMode_ == 0) {
                sizes[i] = std::max(Pairs(), 1);
                use[i] |= 0x5C00;
            } else {
                // Mode 3 has one count for both axes, held in videoSizes_[0], while the other grid
                // modes have one per axis. Below, mode 1 cuts y and mode 5 cuts x to a single
                // point.
                sizes[i] = Size(videoMode_ == 3 ? 0 : k);
                use[i] &= ~0x5C00u;
                if (videoMode_ == 3 && k == 0) use[i] |= 0x400;
                if ((videoMode_ == 1 && k == 1) || (videoMode_ == 5 && k == 0)) {
                    sizes[i] = 1;
                    use[i] |= 0x5400;
                }
            }
            // videoRect_ holds the x and y start, the x and y end and then the two steps, hence
            // the indexes k, k + 2 and 4 + k.
            from[i] = videoRect_[k];
            to[i] = videoRect_[k + 2];
            // In modes 0 and 3 the two axes advance together, so the later one is given the list
            // position of the earlier. With the names "x", "y", indexes[1] becomes 0 and
            // indexes[0] stays as it was.
            if (videoMode_ == 0 || videoMode_ == 3) {
                if (previous >= 0 && indexes) indexes[i] = previous;
                previous = i;
            }
            HResult r = kOk;
            // Looked up inside the loop, so a map with neither x nor y needs no spectrometer.
            IQorSpectrometer* s = Spectrometer(&r);
            if (!s) return r;
            const int scanner = ScannerAxis(s);
            // The line scanner fits a mode that extends along its axis: mode 2 with either axis,
            // mode 1 with scanner axis 0 and mode 5 with scanner axis 1.
            const bool lineScanner = video && (videoMode_ == 2 || (videoMode_ == 1 && scanner == 0) ||
                                               (videoMode_ == 5 && scanner == 1));
            // Start and AdjustPoint recognise a line scanner map by 0x40000 set and 0x80000 clear.
            // The bit is rewritten for each XY axis, so the last one listed decides.
            if (lineScanner && (use[i] & 1))
                state &= ~0x80000u;
            else
                state |= 0x80000;
        }
        if (mode) *mode = state;
        return kOk;
    } catch (...) {
        return kFail;
    }
}

// The way back from ClaimAxes: the ranges, steps and counts of the x and y axes are stored in the
// shared rectangle and sizes. In mode 0 the sizes are left alone, since the length of the point
// list gives the count.
HResult XyMapModificator::PrepareAxes(std::uint32_t*, const char** names, std::int32_t* sizes, std::int32_t*,
                                      std::uint32_t* use, double* from, double* to, double* step,
                                      std::int32_t count) {
    try {
        if (!names || !sizes || !use || !from || !to || count <= 0) return kOk;
        bool firstXy = true;
        for (std::int32_t i = 0; i < count; ++i) {
            const int k = AxisOf(names[i]);
            if (k < 0) continue;
            videoRect_[k] = from[i];
            videoRect_[k + 2] = to[i];
            const double s = step ? step[i] : 0;
            // A zero, infinite or NaN step counts as no step, since the count below divides by it.
            const bool stepped = (use[i] & 0x100) && s != 0 && std::isfinite(s);
            const auto points = [&] {
                // Both ends count as points: from 0 to 10 with step 3 gives floor(3.33) + 1 = 4.
                // The sign of the step does not matter. The cap comes before the conversion to an
                // integer, and a quotient that overflows gives 1 point.
                const double n = std::floor(std::fabs((from[i] - to[i]) / s)) + 1;
                return std::isfinite(n) ? std::min(n, static_cast<double>(kMaxPoints)) : 1.0;
            };
            if (videoMode_ == 3) {
                // The shared count of mode 3 starts from 0 at the first XY axis, and stepped axes
                // then raise it to the larger need. If x asks for 6 points and y for 3, it stays
                // 6.
                if (firstXy) videoSizes_[0] = 0;
                if (stepped) {
                    videoSizes_[0] = std::max(videoSizes_[0], static_cast<std::uint32_t>(points()));
                    videoRect_[4 + k] = s;
                } else {
                    videoRect_[4 + k] = 0;
                    if (k == 1) videoSizes_[0] = static_cast<std::uint32_t>(std::max(sizes[i], 0));
                }
                videoSizes_[0] = std::clamp<std::uint32_t>(videoSizes_[0], 1, kMaxPoints);
            } else if (videoMode_ != 0) {
                if (stepped) {
                    videoSizes_[k] = static_cast<std::uint32_t>(points());
                    videoRect_[4 + k] = s;
                } else {
                    // A negative size is lifted to 0 first. Converted directly it would wrap to a
                    // huge unsigned number and be clamped to kMaxPoints instead of 1.
                    videoSizes_[k] = static_cast<std::uint32_t>(std::max(sizes[i], 0));
                    videoRect_[4 + k] = 0;
                }
                videoSizes_[k] = std::clamp<std::uint32_t>(videoSizes_[k], 1, kMaxPoints);
            }
            firstXy = false;
        }
        // Announced once after the loop, so a listener is told of the new values of both axes
        // together.
        sdk::Kernel()->NotifyParamsChanged(this, 0, 0);
        return kOk;
    } catch (...) {
        return kFail;
    }
}

// Prepares mode 6: the rectangle becomes the bounding box of the drawn points, and the points
// become a polygon mask on the grid. The old mask is dropped first, so too few points leave none
// behind. The work is done on a copy, because the path below reorders the vertices and
// "VideoPoints" has to keep its order.
void XyMapModificator::BuildMask() {
    mask_.Clear();
    const std::int32_t n = Pairs();
    if (n <= 0) return;
    std::vector<double> p(videoPoints_.begin(), videoPoints_.begin() + 2 * n);
    double x0 = p[0], y0 = p[1], x1 = p[0], y1 = p[1];
    for (std::int32_t j = 0; j < n; ++j) {
        x0 = std::min(x0, p[2 * j]), x1 = std::max(x1, p[2 * j]);
        y0 = std::min(y0, p[2 * j + 1]), y1 = std::max(y1, p[2 * j + 1]);
    }
    videoRect_[0] = x0, videoRect_[1] = y0, videoRect_[2] = x1, videoRect_[3] = y1;
    if (n < 3) return; // no mask: every point is kept
    // A nearest-neighbour path through the vertices.
    for (std::int32_t j = 1; j < n; ++j) {
        // Starting at j leaves the vertex in place when no distance compares smaller, as with NaN.
        // For example (0,0), (10,0), (0,1), (10,1) becomes (0,0), (0,1), (10,1), (10,0), a
        // rectangle instead of a crossing figure.
        std::int32_t best = j;
        double bestD = INFINITY;
        for (std::int32_t m = j; m < n; ++m) {
            const double dx = p[2 * m] - p[2 * (j - 1)], dy = p[2 * m + 1] - p[2 * (j - 1) + 1];
            const double d = dx * dx + dy * dy;
            if (d < bestD) bestD = d, best = m;
        }
        std::swap(p[2 * j], p[2 * best]);
        std::swap(p[2 * j + 1], p[2 * best + 1]);
    }
    // The mask is built on the same grid sizes that ClaimAxes hands out, since AdjustPoint asks it
    // by grid index.
    mask_.Build(p.data(), static_cast<std::size_t>(n), Size(0), Size(1));
}

HResult XyMapModificator::Start(Word stateWord, Word namesWord, Word, Word countsWord, Word, Word,
                                Word countWord, Word, Word regionWord, Word) {
    try {
        IHostKernel* k = sdk::Kernel();
        auto* state = As<std::uint32_t>(stateWord);
        const auto** names = As<const char*>(namesWord);
        auto* counts = As<std::int32_t>(countsWord);
        auto* region = As<std::int32_t>(regionWord); // first pixel, last pixel, binning
        const auto count = static_cast<std::int32_t>(countWord);
        // Has to run before the scanner part, which takes its width and centre from the rectangle
        // that BuildMask rewrites.
        if (videoMode_ == 6) BuildMask();
        HResult r = kOk;
        IQorSpectrometer* s = Spectrometer(&r);
        if (!s) return r;
        const bool lineScanner = state && (*state & 0x40000) && !(*state & 0x80000);
        if (lineScanner && region) {
            scannerAxis_ = ScannerAxis(s);
            const int a = scannerAxis_;
            double L[4] = {0, 0, 0, 0}, laser[2] = {0, 0}, centre[2] = {0, 0}, S[2] = {0, 0};
            s->GetVideoCalibration(L, laser, centre, S, nullptr, nullptr);
            // A and B are the two parts of the scanner's reach: their sum is the full width and
            // their difference shifts the centre. With A = 40 and B = 60, span is 100 and D is 20,
            // and a rectangle from 10 to 60 gives a ratio of 0.5. A zero span counts as ratio 1.
            const double A = std::fabs(S[1] * L[a + 2]), B = std::fabs(S[0] * L[a]);
            const double span = A + B, D = B - A;
            const double ratio = span != 0 ? std::fabs((videoRect_[a + 2] - videoRect_[a]) / span) : 1.0;
            // The rectangle is a shared, saved setting: one that is no number gives no pixel count,
            // no scanner calibration and no centre.
            if (!std::isfinite(videoRect_[a]) || !std::isfinite(videoRect_[a + 2]) || std::isnan(ratio))
                return kFail;
            std::int32_t f = region[0], l = region[1];
            const std::int32_t w = std::max(l - f + 1, 1), m = (f + l) / 2;
            const double pixel = span / w;
            // Clamped before the conversion, because the ratio can be huge or infinite when span
            // is tiny. The region keeps at least one pixel and does not grow beyond w.
            const auto n =
                static_cast<std::int32_t>(std::clamp(std::trunc(w * ratio), 1.0, static_cast<double>(w)));
            // The call without outputs only asks whether a "Scanner" motor answers; if none does,
            // the map goes on without this move.
            if (Succeeded(k->GetMotorPosition("Scanner", nullptr, nullptr, nullptr, 0, nullptr, nullptr,
                                              nullptr, nullptr, 0, nullptr)))
                // The map's lines are as wide as the scanner's ratio: refused, there is no map.
                if (const HResult r =
                        k->MoveMotor("Scanner", ratio, nullptr, MOVE_KIND_VALUE | MOVE_HISTORY, 0);
                    Failed(r))
                    return r;
            // The narrower region is centred in the old one: pixels 0 to 99 with n = 50 become 25
            // to 74.
            if (n < w) {
                f += (w - n) / 2;
                l = f + n - 1;
                if (f < 0) f = 0;
                if (l > f + w - 1) l = f + w - 1;
            }
            const double mid = (f + l) / 2.0;
            // The half pixel lost in the integer m comes back through mid - m. In the example this
            // is 35 + 20 + 0.5 * 100 / 100 = 55.5.
            scannerCentre_ = (videoRect_[a] + videoRect_[a + 2]) / 2 + D + (mid - m) * span / w;
            // Offset and slope from pixel to position, chosen so that mid falls on the rectangle's
            // centre. In the example 35 - 49.5 = -14.5 with slope 1, so pixel 25 lies at 10.5 and
            // pixel 74 at 59.5.
            const double coefficients[2] = {(videoRect_[a] + videoRect_[a + 2]) / 2 - mid * pixel, pixel};
            s->SetScannerCalibration(coefficients, 2);
            region[0] = f;
            region[1] = l;
            for (std::int32_t i = 0; names && counts && i < count; ++i)
                if (AxisOf(names[i]) == a) {
                    // The scanner's pixels supply the points along this axis, so the stage needs
                    // one stop there. The binning has to be taken from the old count before it is
                    // set to 1: 50 pixels for 10 points give 5.
                    region[2] = std::max((l - f + 1) / std::max(counts[i], 1), 1);
                    counts[i] = 1;
                }
        }
        // The stage at map start; its joystick stays off during the map.
        IQorObject* controller = nullptr;
        std::int32_t motor = 0;
        // Without an x motor and its controller both stay 0, and AdjustPoint then counts from
        // zero.
        start_[0] = start_[1] = 0;
        if (Succeeded(k->GetMotorPosition("x", &start_[0], nullptr, nullptr, MOVE_KIND_VALUE, nullptr,
                                          &controller, &motor, nullptr, 0, nullptr)) &&
            controller) {
            k->GetMotorPosition("y", &start_[1], nullptr, nullptr, MOVE_KIND_VALUE, nullptr, nullptr, nullptr,
                                nullptr, 0, nullptr);
            auto* c = static_cast<IQorController*>(controller);
            std::uint32_t flags = 0;
            // Whether the map is laid from the stage's origin decides every point: unread, no map.
            if (const HResult read = c->GetStep(&motor, nullptr, nullptr, 1, nullptr, &flags); Failed(read))
                return read;
            if (flags & 0x40000000) start_[0] = start_[1] = 0;
            // Code 13 here has its counterpart in code 12, which Finish sends.
            Unheeded(k, c->Calibrate(motor, 1, 13),
                     "the joystick's lock; each point's move answers for itself");
        }
        return kOk;
    } catch (...) {
        return kFail;
    }
}

// Turns the indexes of one map point into stage positions, as start minus laser spot plus nominal:
// 100 - 5 + 20 = 115. The kFail at the end marks a point outside the ellipse or the mask. The
// positions are already written by then.
HResult XyMapModificator::AdjustPoint(Word stateWord, Word namesWord, Word indexesWord, Word,
                                      Word nominalWord, Word positionsWord, Word countWord) {
    try {
        const auto* state = As<std::uint32_t>(stateWord);
        const auto** names = As<const char*>(namesWord);
        const auto* indexes = As<std::int32_t>(indexesWord);
        auto* nominal = As<double>(nominalWord);
        auto* positions = As<double>(positionsWord);
        const auto count = static_cast<std::int32_t>(countWord);
        if (!names || !indexes || !nominal || !positions || count <= 0) return kOk;
        HResult r = kOk;
        IQorSpectrometer* s = Spectrometer(&r);
        if (!s) return r;
        double laser[2] = {0, 0};
        s->GetVideoCalibration(nullptr, laser, nullptr, nullptr, nullptr, nullptr);
        const bool lineScanner = state && (*state & 0x40000) && !(*state & 0x80000);
        std::int64_t point = 0;
        std::int32_t at[2] = {0, 0};
        for (std::int32_t a = 0; a < count; ++a) {
            const int k = AxisOf(names[a]);
            if (k < 0) continue;
            const std::int32_t i = std::max(indexes[a], 0);
            at[k] = i;
            // The running number of the point, row by row: with 10 points along x, indexes 3 and 2
            // give 23. It is kept in 64 bits, as the product can exceed 32.
            point += k == 0 ? i : static_cast<std::int64_t>(videoSizes_[0]) * i;
            if (videoMode_ == 0) {
                point = i;
                // The list is shared and may be shorter than the index; then the caller's nominal
                // value stands.
                if (2 * static_cast<std::size_t>(i) + k < videoPoints_.size())
                    nominal[a] = videoPoints_[2 * i + k];
            }
            // The scanner covers this axis, so the stage stays at the centre Start worked out.
            if (lineScanner && k == scannerAxis_) nominal[a] = scannerCentre_;
            positions[a] = start_[k] - laser[k] + nominal[a];
        }
        videoSizes_[2] = static_cast<std::uint32_t>(std::clamp<std::int64_t>(point, 0, 0xFFFFFFFF));
        if (claimedUnset_ > 0) return kOk;
        if (videoMode_ == 4) {
            // Mode 4 keeps an ellipse inside the rectangle. The indexes are mapped to offsets from
            // its centre: with a half width of 10 and 11 points, index 0 gives -10 and index 5
            // gives 0. The limit of 1.1 keeps points just beyond the edge, while a corner, at 2,
            // is refused. For a single point the divisor is held at 1.
            const double ha = std::fabs(videoRect_[2] - videoRect_[0]) / 2;
            const double hb = std::fabs(videoRect_[3] - videoRect_[1]) / 2;
            const double u = 2 * ha * at[0] / std::max(1, Size(0) - 1) - ha;
            const double t = 2 * hb * at[1] / std::max(1, Size(1) - 1) - hb;
            if (ha != 0 && hb != 0 && (u / ha) * (u / ha) + (t / hb) * (t / hb) > 1.1) return kFail;
        } else if (videoMode_ == 6) {
            if (!mask_.Inside(at[0], at[1])) return kFail;
        }
        return kOk;
    } catch (...) {
        return kFail;
    }
}

// Undoes what Start set up. Refusals go to Unheeded and do not end the method, so a joystick that
// cannot be released does not keep the scanner from its rest.
HResult XyMapModificator::Finish(Word, Word, Word, Word, Word) {
    try {
        IHostKernel* k = sdk::Kernel();
        IQorObject* controller = nullptr;
        std::int32_t motor = 0;
        if (Succeeded(k->GetMotorPosition("x", nullptr, nullptr, nullptr, MOVE_KIND_VALUE, nullptr,
                                          &controller, &motor, nullptr, 0, nullptr)) &&
            controller)
            Unheeded(k, static_cast<IQorController*>(controller)->Calibrate(motor, 1, 12),
                     "the joystick's release at the map's end");
        if (Succeeded(k->GetMotorPosition("Scanner", nullptr, nullptr, nullptr, 0, nullptr, nullptr, nullptr,
                                          nullptr, 0, nullptr)))
            Unheeded(k, k->MoveMotor("Scanner", 0, nullptr, MOVE_KIND_VALUE | MOVE_HISTORY, 0),
                     "the scanner's rest at the map's end, told by the kernel");
        // AdjustPoint leaves the point number here. It is cleared and announced only if it is not
        // already zero.
        if (videoSizes_[2] != 0) {
            videoSizes_[2] = 0;
            k->NotifyParamsChanged(this, 0, 0);
        }
        return kOk;
    } catch (...) {
        return kFail;
    }
}

} // namespace qor::xystage
