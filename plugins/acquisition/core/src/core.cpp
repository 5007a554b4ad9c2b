/*
 * Computes the acquisition engine's numbers and texts from values and buffers that the caller
 * passes in. Apart from the overexposure indicator, which remembers its largest value, results are
 * not kept between calls: the accumulated row, column weights and intensity offset belong to the
 * caller. Blending needs a fixed order for each position: BlendRow for each row, AddWeights once,
 * then NormaliseRow for each row, because BlendRow undoes the previous normalisation with the old
 * weights.
 */
#include "qor/acquisition/core.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace qor::acq {

// ---- mode word ---------------------------------------------------------------------------------

namespace {
// A bit that ApplyOptions can set must be in this mask too, or choosing the first entry would not
// clear it.
constexpr std::uint32_t kOwnedBits = 0x1 | 0x2 | 0x100 | 0x200 | 0x400 | 0x800 | 0x1000 | 0x40000 | 0x800000 |
                                     0x40000000 | 0x2000000 | 0x4000000;
}

// Rebuilds the owned bits from zero and passes the others through: mode 0x11 with default options
// becomes 0x10, so the sum bit goes and the image bit stays.
std::uint32_t ApplyOptions(std::uint32_t mode, const AcqOptions& o) {
    mode &= ~kOwnedBits;
    if (o.accumulationMode == 1)
        mode |= ACQ_SUM;
    else if (o.accumulationMode == 2)
        mode |= ACQ_DETECTOR_ACCUMULATES;
    static const std::uint32_t spike[] = {0, ACQ_SPIKE_MULTI_ADD, ACQ_SPIKE_MULTI_ADD | ACQ_SPIKE_SINGLE,
                                          ACQ_SPIKE_SINGLE};
    if (o.spikeFilter > 0 && o.spikeFilter < 4) mode |= spike[o.spikeFilter];
    static const std::uint32_t focus[] = {0, ACQ_AUTOFOCUS_BEFORE, ACQ_AUTOFOCUS_EACH,
                                          ACQ_AUTOFOCUS_BEFORE | ACQ_AUTOFOCUS_EACH};
    if (o.autofocus > 0 && o.autofocus < 4) mode |= focus[o.autofocus];
    if (o.autoExposure == 1) mode |= ACQ_AUTO_EXPOSURE;
    if (o.shutterMode == 1)
        mode |= ACQ_SHUTTER_OPEN;
    else if (o.shutterMode == 2)
        mode |= ACQ_SHUTTER_CLOSE;
    if (o.scanningDevice == 1) mode |= ACQ_SCANNER;
    if (o.signalModesOffered) {
        static const std::uint32_t signal[] = {0, ACQ_DARK, ACQ_SIGNAL_DARK, ACQ_DARK | ACQ_SIGNAL_DARK};
        if (o.signalMode > 0 && o.signalMode < 4) mode |= signal[o.signalMode];
    }
    return mode;
}

// Reverses ApplyOptions. A word may hold both bits of an exclusive pair; then detector
// accumulation wins over sum, and an open shutter over a closed one.
AcqOptions OptionsFromMode(std::uint32_t mode, bool signalModesOffered) {
    AcqOptions o;
    o.signalModesOffered = signalModesOffered;
    o.accumulationMode = (mode & ACQ_DETECTOR_ACCUMULATES) ? 2 : (mode & ACQ_SUM) ? 1 : 0;
    const std::uint32_t spike = mode & (ACQ_SPIKE_MULTI_ADD | ACQ_SPIKE_SINGLE);
    o.spikeFilter = spike == (ACQ_SPIKE_MULTI_ADD | ACQ_SPIKE_SINGLE) ? 2
                    : spike == ACQ_SPIKE_SINGLE                       ? 3
                    : spike == ACQ_SPIKE_MULTI_ADD                    ? 1
                                                                      : 0;
    o.autofocus = static_cast<int>((mode >> 8) & 3);
    o.autoExposure = (mode & ACQ_AUTO_EXPOSURE) ? 1 : 0;
    o.shutterMode = static_cast<int>((mode >> 11) & 3);
    if (o.shutterMode == 3) o.shutterMode = 1;
    o.scanningDevice = (mode & ACQ_SCANNER) ? 1 : 0;
    o.signalMode = signalModesOffered ? static_cast<int>((mode >> 25) & 3) : 0;
    return o;
}

// The order check comes first because the words are unsigned and an inverted window would wrap to
// a huge count. Division drops an incomplete last bin: columns 1 to 10 binned by 3 give 3. A
// binning of 0 counts as 1.
std::uint32_t DetectorWindow::Columns() const {
    if (lastColumn < firstColumn) return 0;
    return (lastColumn - firstColumn + 1) / std::max<std::uint32_t>(columnBinning, 1);
}
std::uint32_t DetectorWindow::Rows() const {
    if (lastRow < firstRow) return 0;
    return (lastRow - firstRow + 1) / std::max<std::uint32_t>(rowBinning, 1);
}

// ---- accumulation -------------------------------------------------------------------------------

void SpikeFilter(const float* previous, const float* current, int first, int count, float* out) {
    if (first < 0) first = 0;
    if (count <= first) return;
    double mp = 0, mc = 0;
    for (int i = first; i < count; ++i) {
        mp += previous[i];
        mc += current[i];
    }
    const double n = count - first;
    mp /= n;
    mc /= n;
    for (int i = first; i < count; ++i) {
        // Keeps the lower of the two values after each row's own mean is taken off, so a change of
        // overall level is no spike. Previous {1, 1, 1} and current {2, 2, 11} have means 1 and 5:
        // the last pixel becomes 5 + 0 = 5 and the 2s stay.
        if (current[i] - mc < previous[i] - mp)
            out[i] = current[i];
        else
            out[i] = static_cast<float>(mc + (previous[i] - mp));
    }
}

// Updates the running row in place. Without the filter, an average at k = 1 with stored 10 and
// current 20 gives (10 * 1 + 20) / 2 = 15. A call with k = 0 does nothing, so the caller must
// store the first accumulation itself.
void AccumulateRow(float* stored, const float* current, const float* previous, int previousCount, int count,
                   int k, bool sum, bool spikeFilter) {
    if (count <= 0 || k < 1) return;
    // With the filter, step k = 1 replaces the stored row instead of adding to it, so at k = 2 the
    // row counts as one accumulation, not two.
    const int v = spikeFilter ? k - 1 : k;
    const bool average = v > 0 && !sum;
    std::vector<float> againstStored, againstPrevious;
    // The filter needs means over the whole row, so it must run before the loop below overwrites
    // stored.
    if (spikeFilter) {
        againstStored.resize(static_cast<std::size_t>(count));
        SpikeFilter(stored, current, 0, count, againstStored.data());
        if (previous && previousCount >= count && k > 1) {
            againstPrevious.resize(static_cast<std::size_t>(count));
            SpikeFilter(previous, current, 0, count, againstPrevious.data());
        }
    }
    for (int i = 0; i < count; ++i) {
        double s = stored[i];
        if (average) s *= v;
        if (spikeFilter) {
            if (k == 1 || againstPrevious.empty())
                s = againstStored[static_cast<std::size_t>(i)];
            else
                s += againstPrevious[static_cast<std::size_t>(i)];
        } else {
            s += current[i];
        }
        if (average) s /= v + 1;
        stored[i] = static_cast<float>(s);
    }
}

// ---- exposure control ---------------------------------------------------------------------------

std::size_t DetectorElementSize(int kind) {
    if (kind == 10) return 64;
    if (kind == 9) return 8;
    if (kind == 8) return 4;
    if (kind < 0 || kind > 9) return 0;
    return std::size_t{1} << (kind / 2);
}

double RawValue(const void* data, int kind, std::size_t i) {
    switch (kind) {
    case 0:
        return static_cast<const std::int8_t*>(data)[i];
    case 1:
        return static_cast<const std::uint8_t*>(data)[i];
    case 2:
        return static_cast<const std::int16_t*>(data)[i];
    case 3:
        return static_cast<const std::uint16_t*>(data)[i];
    case 4:
        return static_cast<const std::int32_t*>(data)[i];
    case 5:
        return static_cast<const std::uint32_t*>(data)[i];
    case 8:
        return static_cast<const float*>(data)[i];
    case 9:
        return static_cast<const double*>(data)[i];
    default:
        return 0;
    }
}

bool IsSaturated(const void* data, int kind, std::size_t count) {
    if (!data) return false;
    if (kind == 3) {
        const auto* p = static_cast<const std::uint16_t*>(data);
        return std::find(p, p + count, std::uint16_t{0xFFFF}) != p + count;
    }
    if (kind == 5) {
        const auto* p = static_cast<const std::uint32_t*>(data);
        return std::find(p, p + count, 0xFFFFFFFFu) != p + count;
    }
    return false;
}

// Each pixel is compared with both neighbours, so first must be at least 1 and the caller's buffer
// must also hold an element at last + 1.
double TestExposureLevel(const void* data, int kind, int first, int last, bool darkPhase, double darkLevel) {
    if (!data || last < first || first < 1) return 0;
    if (kind != 2 && kind != 3 && kind != 4 && kind != 5 && kind != 8) return 0;
    double sum = 0, steps = 0, peak = 0;
    bool havePeak = false;
    for (int i = first; i <= last; ++i) {
        const double v = RawValue(data, kind, static_cast<std::size_t>(i));
        const double before = RawValue(data, kind, static_cast<std::size_t>(i - 1));
        const double after = RawValue(data, kind, static_cast<std::size_t>(i + 1));
        sum += v;
        steps += std::fabs(v - before);
        // For 10, 12, 50, 12, 10 with first 1 and last 3, the 50 is passed over and the peak is
        // 12; the steps 2, 38 and 38 average 26, which gives 38 less the dark level. Two equal
        // high pixels side by side are no spike, as both comparisons are strict.
        const bool spike = v > before && v > after;
        if (!spike && (!havePeak || v > peak)) {
            peak = v;
            havePeak = true;
        }
    }
    const double n = last - first + 1;
    if (darkPhase) return sum / n;
    return peak + steps / n - darkLevel;
}

// Scales the test time linearly: desired 1000, c 0, dark level 100, test time 0.5 and level 90
// give 900 * 0.5 / 90 = 5. The upper limit is applied last, so it wins if the limits cross.
double AutoExposureTime(double desired, double c, double darkLevel, double testExposure, double level,
                        double lowest, double highest) {
    const double f = level > 1 ? level : 1;
    double e = (desired + c - darkLevel) * testExposure / f;
    if (e < lowest) e = lowest;
    if (e > highest) e = highest;
    return e;
}

// The caller must use the updated kind afterwards, because unsigned samples come back under the
// signed kind of the same width. An unsupported kind also returns false and leaves the frame as it
// is.
bool SubtractDark(void* data, int* kind, std::size_t count, const std::vector<std::uint8_t>& dark) {
    const std::size_t size = DetectorElementSize(*kind) * count;
    if (!data || size == 0 || dark.size() != size) return false;
    switch (*kind) {
    case 2:
    case 3: {
        auto* p = static_cast<std::uint16_t*>(data);
        const auto* d = reinterpret_cast<const std::uint16_t*>(dark.data());
        // The difference wraps modulo 65536 and is then read as signed: 100 - 105 stores 65531,
        // which kind 2 reads as -5.
        for (std::size_t i = 0; i < count; ++i)
            p[i] = static_cast<std::uint16_t>(p[i] - d[i]);
        *kind = 2;
        return true;
    }
    case 4:
    case 5: {
        auto* p = static_cast<std::uint32_t*>(data);
        const auto* d = reinterpret_cast<const std::uint32_t*>(dark.data());
        for (std::size_t i = 0; i < count; ++i)
            p[i] = p[i] - d[i];
        *kind = 4;
        return true;
    }
    case 8: {
        auto* p = static_cast<float*>(data);
        const auto* d = reinterpret_cast<const float*>(dark.data());
        for (std::size_t i = 0; i < count; ++i)
            p[i] -= d[i];
        return true;
    }
    case 9: {
        auto* p = static_cast<double*>(data);
        const auto* d = reinterpret_cast<const double*>(dark.data());
        for (std::size_t i = 0; i < count; ++i)
            p[i] -= d[i];
        return true;
    }
    default:
        return false;
    }
}

// ---- overexposure -------------------------------------------------------------------------------

void OverexposureIndicator::Reset() {
    largest_ = 0;
    text_.clear();
    colour_ = 0;
}

bool OverexposureIndicator::Report(double value) {
    // The negated comparison also turns NaN away; once stored, it would make each later comparison
    // fail.
    if (!(value > largest_)) return false;
    largest_ = value;
    // 64000 counts as 100 percent. 32000 gives the first text, 48000 is 75 percent and still has
    // the darker colour, and 48640 is 76 and gets the brighter one. Smaller values still raise
    // largest_.
    const int percent = static_cast<int>(value / 640);
    if (percent < 50) return false;
    colour_ = percent <= 75 ? (150u | (50u << 8)) : (255u | (50u << 8));
    if (percent >= 100)
        text_ = "/!\\Overexpo";
    else
        text_ = std::to_string(percent) + "% of range";
    return true;
}

// ---- progress -----------------------------------------------------------------------------------

std::string ProgressText(const ProgressState& s) {
    char buf[160];
    const int left = std::max(s.remainingSeconds, 0);
    const int h = left / 3600, m = (left / 60) % 60, sec = left % 60;
    // Accumulation progress is shown only while no outer size exceeds 1; otherwise the data number
    // or the plain text is used.
    if (s.accumulationCount >= 2 && s.outerMax <= 1) {
        std::snprintf(buf, sizeof buf,
                      "Accumulation %i from %i. Ready %i%%. Estimated left time %i:%02i:%02i.",
                      s.accumulationIndex + 1, s.accumulationCount, s.percent, h, m, sec);
    } else if (s.outerSize >= 2) {
        std::snprintf(buf, sizeof buf, "Data #%i ready %i%%. Estimated left time %i:%02i:%02i.",
                      s.outerIndex + 1, s.percent, h, m, sec);
    } else if (left < 301) {
        if (s.percent)
            std::snprintf(buf, sizeof buf, "Ready %i%%. Estimated left time %i:%02i:%02i sec.", s.percent, h,
                          m, sec);
        else
            std::snprintf(buf, sizeof buf, "Estimated left time %i:%02i:%02i sec.", h, m, sec);
    } else {
        if (s.percent)
            std::snprintf(buf, sizeof buf, "Ready %i%%. Estimated left time %i:%02i mn.", s.percent, h, m);
        else
            std::snprintf(buf, sizeof buf, "Estimated left time %i:%02i mn.", h, m);
    }
    return buf;
}

// ---- blending -----------------------------------------------------------------------------------

namespace {
// One stretch between samples j and j + 1: it covers columns u up to but not including v, yu and
// yv are the line's values at columns u and v, and t is its weight.
struct Segment {
    int j, u, v;
    double yu, yv, t;
};

// The segments of a position over the combined columns; y may be null (weights only).
template <class F>
void ForSegments(int n, double from, double to, const float* x, const float* y, int c, bool triangle, F f) {
    if (n <= 0 || c < 2 || to == from) return;
    // Column k stands for the position from + k / scale. The samples in x may rise or fall, but
    // from is expected to lie below to.
    const double scale = n / (to - from);
    for (int j = 0; j + 1 < c; ++j) {
        const double x0 = x[j], x1 = x[j + 1];
        if (x0 == x1) continue;
        double lo = std::min(x0, x1), hi = std::max(x0, x1);
        if (hi < from || lo > to) continue;
        lo = std::max(lo, from);
        hi = std::min(hi, to);
        // Rounding both ends up gives a column on a shared edge to one segment only: with 10
        // columns over 0 to 100, samples at 12 and 37 cover columns 2 and 3, and a following
        // segment starts at column 4.
        const int u = std::max(0, static_cast<int>(std::ceil((lo - from) * scale)));
        const int v = std::min(n, static_cast<int>(std::ceil((hi - from) * scale)));
        if (v <= u) continue;
        double yu = 0, yv = 0;
        if (y) {
            const double pu = from + u / scale, pv = from + v / scale;
            yu = y[j] + (pu - x0) * (y[j + 1] - y[j]) / (x1 - x0);
            yv = y[j] + (pv - x0) * (y[j + 1] - y[j]) / (x1 - x0);
        }
        const double half = c / 2.0;
        // The triangle stays above zero at its ends, which matters because a weight of 0 marks an
        // empty column. For c = 4, segments 0, 1 and 2 weigh 1/3, 2/3 and 1.
        const double t = triangle ? 1 - std::fabs(j - half) / (half + 1) : 1.0;
        f(Segment{j, u, v, yu, yv, t});
    }
}
} // namespace

// Expects combined to be normalised by weights. A column at 10 with weight 1 that receives 20 with
// weight 1 leaves here as 30; AddWeights raises the weight to 2 and NormaliseRow yields 15.
void BlendRow(float* combined, const float* weights, int n, double from, double to, const float* x,
              const float* y, int c, const BlendSegmentOptions& options, double* offset) {
    double d = offset ? *offset : 0;
    // The offset is the mean gap between the old row and the new samples over columns that already
    // hold data; adding it brings the new samples to the old level. Without overlap the offset
    // passed in is kept. This must come before the row is multiplied by its weights.
    if (options.adjustIntensity && c > 1) {
        int count = 0;
        double s1 = 0, s2 = 0;
        ForSegments(n, from, to, x, y, c, options.triangle, [&](const Segment& s) {
            for (int k = s.u; k < s.v; ++k)
                if (combined[k] != 0 && weights[k] != 0) {
                    ++count;
                    s1 += combined[k];
                    s2 += y[s.j];
                }
        });
        if (count > 0) d = (s1 - s2) / count;
    }
    for (int k = 0; k < n; ++k)
        if (weights[k] != 0) combined[k] *= weights[k];
    ForSegments(n, from, to, x, y, c, options.triangle, [&](const Segment& s) {
        for (int k = s.u; k < s.v; ++k)
            if (weights[k] == 0) combined[k] = 0;
    });
    ForSegments(n, from, to, x, y, c, options.triangle, [&](const Segment& s) {
        const double span = s.v - s.u;
        for (int k = s.u; k < s.v; ++k)
            combined[k] += static_cast<float>((s.yu + (k - s.u) * (s.yv - s.yu) / span + d) * s.t);
    });
    if (offset) *offset = d;
}

// Must get the same range, x, c and triangle as BlendRow, so that the weights match what was
// added. Advancing them between the rows of one position would make later rows multiply by weights
// they were not normalised with.
void AddWeights(float* weights, int n, double from, double to, const float* x, int c, bool triangle) {
    ForSegments(n, from, to, x, nullptr, c, triangle, [&](const Segment& s) {
        for (int k = s.u; k < s.v; ++k)
            weights[k] += static_cast<float>(s.t);
    });
}

// Columns with weight 0 are skipped, which avoids a division by zero.
void NormaliseRow(float* combined, const float* weights, int n) {
    for (int k = 0; k < n; ++k)
        if (weights[k] != 0) combined[k] /= weights[k];
}

// ---- files --------------------------------------------------------------------------------------

std::string SafeFileComponent(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        // In a signed char, bytes from 0x80 up would be negative and pass for control characters;
        // the cast keeps UTF-8 text intact.
        const auto u = static_cast<unsigned char>(ch);
        if (ch == '/' || ch == '\\' || ch == ':' || u < 0x20 || u == 0x7F)
            out += '_';
        else
            out += ch;
    }
    if (out.empty() || out == "." || out == "..") return "_";
    return out;
}

// Date parts extend the folder text, time parts and the counter the file name. Stem "run" with
// options 0x50, hour 14 and counter 7 gives "run_14_7". The stem is appended as given.
AutoSaveName BuildAutoSaveName(std::string folder, const std::string& stem, std::uint32_t options,
                               std::uint32_t counter, const std::tm& when) {
    AutoSaveName r;
    if (folder.empty()) folder = "c:\\";
    auto part = [&](const char* format) {
        char buf[41];
        const std::size_t n = std::strftime(buf, sizeof buf, format, &when);
        return std::string(buf, n);
    };
    if (options & 0x2) folder += part("_%Y");
    if (options & 0x4) folder += part("_%m");
    if (options & 0x8) folder += part("_%d");
    if (folder.back() != '\\' && folder.back() != '/') folder += '\\';
    r.folder = folder;
    r.path = folder + stem;
    if (options & 0x10) r.path += part("_%H");
    if (options & 0x20) r.path += part("_%M");
    if (options & 0x40) {
        r.path += "_" + std::to_string(counter);
        r.counterUsed = true;
    }
    return r;
}

// ---- map helpers --------------------------------------------------------------------------------

std::string FormatIntegrationTime(long long seconds) {
    char buf[64];
    if (seconds < 0) seconds = 0;
    // Both limits belong to the smaller unit: 60 gives "60 sec", 61 "1 m 01 sec", 3600 "60 m 00
    // sec" and 3661 "1 h 01 m".
    if (seconds >= 3601)
        std::snprintf(buf, sizeof buf, "%i h %02i m", static_cast<int>(seconds / 3600),
                      static_cast<int>((seconds / 60) % 60));
    else if (seconds <= 60)
        std::snprintf(buf, sizeof buf, "%i sec", static_cast<int>(seconds));
    else
        std::snprintf(buf, sizeof buf, "%i m %02i sec", static_cast<int>(seconds / 60),
                      static_cast<int>(seconds % 60));
    return buf;
}

std::uint32_t AxisSizeFromStep(double from, double to, double step) {
    if (step == 0 || !std::isfinite(step)) return 0;
    // Counts both ends and drops a partial step: 0 to 10 by 3 gives 4.33, so 4.
    const double n = std::fabs(from - to) / std::fabs(step) + 1;
    // The negated test also catches NaN and infinity before the cast, which is undefined for them.
    if (!(n < 16536)) return 16536;
    return std::max<std::uint32_t>(1, static_cast<std::uint32_t>(n));
}

} // namespace qor::acq

// ---- focus map ----------------------------------------------------------------------------------

namespace qor::acq {

FocusTarget FocusMapTarget(int i, int* n, std::uint32_t shape, double xMin, double xMax, double yMin,
                           double yMax, double x0, double y0) {
    FocusTarget t;
    if (i == *n) {
        t.x = x0, t.y = y0;
        return t;
    }
    t.due = true;
    const double dx = xMax - xMin, dy = yMax - yMin;
    if (shape == 2) {
        // Swapping 2 and 3 walks around the rectangle instead of across it: i = 1, 2, 3 gives (x0
        // + dx, y0), (x0 + dx, y0 + dy), (x0, y0 + dy). FocusMapInterpolate depends on such an
        // order, as it takes adjacent array entries for adjacent corners.
        const int e = (i == 2 || i == 3) ? 5 - i : i;
        t.x = x0 + dx * (e % 2);
        t.y = y0 + dy * (e / 2);
    } else if (shape == 4) {
        const double ym = (yMin + yMax) * 0.5;
        if (i == 1)
            t.x = xMin, t.y = ym;
        else if (i == 2)
            t.x = x0, t.y = yMax;
        else
            t.x = xMax, t.y = ym;
    } else {
        *n = 2;
        t.x = x0 + dx, t.y = y0 + dy;
    }
    return t;
}

void FocusMapInterpolate(const FocusPoint* pts, int n, std::uint32_t shape, double x, double y, double* z,
                         double* p) {
    double zr = n > 0 ? pts[0].z : 0, pr = 0;
    if (n <= 0) {
        if (z) *z = zr;
        if (p) *p = pr;
        return;
    }
    if (shape == 2 || shape == 4) {
        double sz = 0, sp = 0, sw = 0;
        for (int k = 0; k < n; ++k) {
            const FocusPoint& a = pts[k];
            const FocusPoint& nx = pts[(k + 1) % n];
            const FocusPoint& pv = pts[(k - 1 + n) % n];
            // Each point contributes a plane through itself and its two polygon neighbours; ca and
            // cb below are the coordinates of (x, y) along those two edges.
            const double ux = nx.x - a.x, uy = nx.y - a.y, vx = pv.x - a.x, vy = pv.y - a.y;
            double det = ux * vy - uy * vx;
            // With one or two points both neighbours are the same point and det is 0; dividing by
            // 1 then lets the slope terms cancel, so lz is a.z.
            if (det == 0) det = 1;
            const double rx = x - a.x, ry = y - a.y;
            const double ca = (rx * vy - ry * vx) / det;
            const double cb = (ux * ry - uy * rx) / det;
            const double lz = a.z + ca * (nx.z - a.z) + cb * (pv.z - a.z);
            const double lp = a.p + ca * (nx.p - a.p) + cb * (pv.p - a.p);
            // Weight: the product of the distances to the other points (a point hit exactly wins).
            double w = 1;
            for (int j = 0; j < n && w != 0; ++j)
                if (j != k) w *= std::hypot(x - pts[j].x, y - pts[j].y);
            sz += w * lz, sp += w * lp, sw += w;
        }
        if (sw != 0) zr = sz / sw, pr = sp / sw;
    } else if (n >= 2) {
        double l = std::hypot(pts[1].x - pts[0].x, pts[1].y - pts[0].y);
        if (l == 0) l = 1;
        // With z 10 at (0, 0) and 20 at (10, 0), the position (5, 0) gives 10 + 5 * 10 / 10 = 15.
        // A single point skips this branch and its own z stands.
        const double d = std::hypot(x - pts[0].x, y - pts[0].y);
        zr = pts[0].z + d * (pts[1].z - pts[0].z) / l;
        pr = pts[0].p + d * (pts[1].p - pts[0].p) / l;
    }
    if (z) *z = zr;
    if (p) *p = pr;
}

} // namespace qor::acq
