/*
 * Reduces PL spectra to a few numbers and shapes those numbers for a histogram and for text
 * tables. ProjectSpectrum smooths one spectrum into a scratch buffer and works on that copy, with
 * an area window that ComputeAreaWindow derives beforehand from the axis alone. BuildHistogram
 * takes a list of such numbers and writes the step and limits it settles on into the caller's
 * settings, so a second call starts from them. FindPeak and PeakTableLine are a separate route to
 * a CSV line, which ParseCsv can split again. The functions share no state.
 */
#include "projection.h"

#include <algorithm>
#include <cmath>

#include "colour.h"
#include "qor/os/text.h"

namespace qor::pl {

// The first two samples tell whether the axis rises or falls. On 500, 501 ... 510 with limits 503
// and 506 the window is indexes 3 to 6, both limits included. The spacing divides the width by the
// number of samples, 3 / 4 = 0.75, so a flat band sums to height times width. Limits wholly beyond
// one end leave a single end sample with spacing 0.
AreaWindow ComputeAreaWindow(const float* s, std::int32_t n, double limit1, double limit2) {
    AreaWindow a;
    if (!s || n < 2) return a;
    const double lo = std::min(limit1, limit2), hi = std::max(limit1, limit2);
    std::int32_t j = 1, i = n - 2;
    if (s[0] >= s[1]) {
        while (j < n && s[j] >= hi)
            ++j;
        while (i >= 0 && s[i] <= lo)
            --i;
    } else {
        while (j < n && s[j] <= lo)
            ++j;
        while (i >= 0 && s[i] >= hi)
            --i;
    }
    a.first = j - 1;
    a.last = i + 1;
    a.spacing = std::fabs(static_cast<double>(s[a.last]) - s[a.first]) / (std::abs(a.last - a.first) + 1);
    return a;
}

// The weights of a kernel add up to its divisor, so a flat spectrum keeps its height; near the
// ends shorter kernels take over. v and w must not overlap, because v is still read after w has
// been written.
void Smooth(std::uint32_t k, const float* v, std::int32_t n, float* w) {
    std::copy(v, v + n, w);
    if (k < 1 || k > 3 || 2 * static_cast<std::int32_t>(k) + 1 >= n) return;
    const float third = 0.33333334f, ninth = 0.11111111f;
    w[0] = (2 * v[0] + v[1]) * third;
    w[n - 1] = (2 * v[n - 1] + v[n - 2]) * third;
    if (k == 1) {
        for (std::int32_t i = 1; i <= n - 2; ++i)
            w[i] = (v[i - 1] + 2 * v[i] + v[i + 1]) / 4;
        return;
    }
    w[1] = (v[0] + 2 * v[1] + v[2]) / 4;
    w[n - 2] = (v[n - 3] + 2 * v[n - 2] + v[n - 1]) / 4;
    if (k == 2) {
        for (std::int32_t i = 2; i <= n - 3; ++i)
            w[i] = (v[i - 2] + 2 * v[i - 1] + 2 * v[i] + 2 * v[i + 1] + v[i + 2]) / 8;
        return;
    }
    w[2] = (v[0] + 2 * v[1] + 3 * v[2] + 2 * v[3] + v[4]) * ninth;
    w[n - 3] = (v[n - 1] + 2 * v[n - 2] + 3 * v[n - 3] + 2 * v[n - 4] + v[n - 5]) * ninth;
    for (std::int32_t i = 3; i <= n - 4; ++i)
        w[i] =
            (v[i - 3] + 2 * v[i - 2] + 3 * v[i - 1] + 4 * v[i] + 3 * v[i + 1] + 2 * v[i + 2] + v[i + 3]) / 16;
}

// Peak, width and area come from the smoothed copy. The first of several equal maxima is the peak.
bool ProjectSpectrum(const float* v, std::int32_t n, const float* s, const float* nm, const AreaWindow& area,
                     const ProjectionSettings& settings, float* results) {
    if (!v || !s || !results || n <= 2) return false;
    std::vector<float> w(static_cast<std::size_t>(n));
    Smooth(settings.preFilter, v, n, w.data());
    std::int32_t peak = 0;
    for (std::int32_t i = 1; i < n; ++i)
        if (w[static_cast<std::size_t>(i)] > w[static_cast<std::size_t>(peak)]) peak = i;
    const float max = w[static_cast<std::size_t>(peak)];
    std::fill(results, results + kProjections, 0.0f);
    // Written as a negated test so that a maximum that is NaN also ends in six zeros.
    if (!((settings.useThreshold == 0 || max >= settings.threshold) && max > 0)) return true;
    const float half = max * 0.5f;
    std::int32_t right = peak + 1;
    // The walks stop at the first sample below half height, without interpolation: 0, 4, 10, 6, 3
    // at 500 to 504 gives 504 - 501 = 3.
    while (right < n && !(w[static_cast<std::size_t>(right)] < half))
        ++right;
    std::int32_t left = peak - 1;
    while (left >= 0 && !(w[static_cast<std::size_t>(left)] < half))
        --left;
    results[0] = max;
    results[1] = s[peak];
    // A walk that finds no such sample ends outside the array, and the end sample stands in.
    results[2] = std::fabs(s[std::min(right, n - 1)] - s[std::max(left, 0)]);
    double sum = 0;
    const std::int32_t first = std::clamp(area.first, 0, n - 1), last = std::clamp(area.last, 0, n - 1);
    for (std::int32_t i = first; i <= last; ++i)
        sum += w[static_cast<std::size_t>(i)];
    results[3] = static_cast<float>(sum * area.spacing);
    double dominant = 0, purity = 0;
    ComputeDominantWavelength(w.data(), nm ? nm : s, n, &dominant, &purity);
    results[4] = static_cast<float>(dominant);
    results[5] = static_cast<float>(purity);
    return true;
}

// Range 37 gives h = 3.7, unit 1 and step 3; range 0.25 gives 0.02. A range that is zero, negative
// or not finite gives 1.
double AutoStep(double range) {
    const double h = range * 0.1;
    if (!(h > 0) || !std::isfinite(h)) return 1;
    const double unit = std::pow(10.0, std::floor(std::log10(h)));
    const double j = std::trunc(h / unit);
    return j * unit > 0 ? j * unit : unit;
}

// Values 3 and 17 with step 2 and automatic range settle on the limits 4 and 18. One step more at
// either end makes the histogram run from 2 to 20 in 10 bins, where 3 falls into bin 1 and 17 into
// bin 8.
Histogram BuildHistogram(const std::vector<float>& values, HistogramSettings& s) {
    double min = s.lims[0], max = s.lims[1];
    if (s.autoRange == 1) {
        bool any = false;
        for (float v : values) {
            // Zero is what ProjectSpectrum writes for a spectrum below the threshold, so it must
            // not stretch the range.
            if (v == 0 || !std::isfinite(v)) continue;
            if (!any) min = max = v, any = true;
            min = std::min<double>(min, v);
            max = std::max<double>(max, v);
        }
        if (!any) min = max = 0;
    }
    if (max < min) std::swap(min, max);
    if (max == min) max = min + 1;
    double step = s.step;
    if (!(step > 0)) {
        step = AutoStep(max - min);
        s.step = static_cast<float>(step);
    }
    if (s.autoRange == 1) {
        min = std::floor(min / step + 0.5) * step;
        s.lims[0] = static_cast<float>(min);
    }
    max = (std::ceil((max - min + 0.99 * step) / step) - 1) * step + min;
    s.lims[1] = static_cast<float>(max);
    if (!(step > 0)) step = (max - min) * 0.05 > 0 ? (max - min) * 0.05 : 1;
    min -= step;
    max += step;
    double bins = std::trunc((max - min) / step + 1);
    // The negated test also catches a bin count that is NaN. The wider step goes into the result
    // alone; s.step keeps its value.
    if (!(bins <= 256)) {
        bins = 256;
        step = (max - min) / 256 > 0 ? (max - min) / 256 : 1;
    }
    Histogram h;
    h.min = min;
    h.max = max;
    h.step = step;
    const auto count = static_cast<std::size_t>(std::max(bins, 1.0));
    std::vector<double> counts(count, 0);
    for (float v : values) {
        const double b = std::trunc((v - min) / step + 0.5);
        // Values that land in bin 0 or below, and NaN, are not counted; those past the end go to
        // the last bin. The percentages refer to the counted values.
        if (!(b > 0)) continue;
        counts[b >= static_cast<double>(count) ? count - 1 : static_cast<std::size_t>(b)] += 1;
    }
    double total = 0;
    for (double c : counts)
        total += c;
    h.percent.resize(count);
    for (std::size_t i = 0; i < count; ++i)
        h.percent[i] = static_cast<float>(total > 0 ? counts[i] * 100 / total : counts[i]);
    return h;
}

// Of two equally near values the lower index wins. The axis need not be sorted.
std::int32_t NearestIndex(const double* axis, std::int32_t n, double x) {
    std::int32_t best = 0;
    for (std::int32_t i = 1; i < n; ++i)
        if (std::fabs(axis[i] - x) < std::fabs(axis[best] - x)) best = i;
    return best;
}

// The window limits the search for the maximum only; the half-height walks may leave it.
PeakLine FindPeak(const float* v, const double* axis, std::int32_t n, std::int32_t from, std::int32_t to) {
    PeakLine p;
    if (!v || !axis || n < 1) return p;
    if (from < 0) from = 0;
    if (to > n) to = n;
    if (to <= from) from = 0, to = n;
    std::int32_t peak = from;
    for (std::int32_t i = from + 1; i < to; ++i)
        if (v[i] > v[peak]) peak = i;
    const float half = v[peak] * 0.5f;
    std::int32_t right = peak + 1;
    while (right < n && !(v[right] < half))
        ++right;
    if (right >= n) right = n - 1;
    std::int32_t left = peak > 0 ? peak - 1 : 0;
    while (left > 0 && !(v[left] < half))
        --left;
    p.peak = peak;
    p.left = left;
    p.right = right;
    p.position = axis[peak];
    p.intensity = v[peak];
    // Between 500 and 510 nm the width is 10 nm, or about 48.6 meV.
    p.fwhm = std::fabs(axis[right] - axis[left]);
    // Energies in meV from wavelengths in nm; an axis value of 0 has no energy.
    p.fwhmMeV = axis[right] != 0 && axis[left] != 0
                    ? std::fabs(1.239 / axis[right] - 1.239 / axis[left]) * 1000000
                    : 0;
    return p;
}

// The cast keeps bytes above 127, as in UTF-8 text, from comparing as negative and being blanked.
std::string CsvField(const std::string& text) {
    std::string out = text;
    for (char& c : out) {
        if (c == ',')
            c = '.';
        else if (static_cast<unsigned char>(c) < 32 || c == 127)
            c = ' ';
    }
    return out;
}

std::string PeakTableLine(const std::string& date, double rangeFrom, double rangeTo,
                          const std::string& sample, const PeakLine& p, const std::string& x,
                          const std::string& y) {
    // The order of the cells must match kPeakTableHeader; the range is one cell, "from~to".
    return os::Format("%s,%g~%g,%s,%g,%g,%g,%g,%s,%s\n", CsvField(date).c_str(), rangeFrom, rangeTo,
                      CsvField(sample).c_str(), p.position, p.intensity, p.fwhm, p.fwhmMeV,
                      CsvField(x).c_str(), CsvField(y).c_str());
}

std::string BaseName(const std::string& title) {
    const std::size_t cut = title.find_last_of('_');
    std::string base = cut == std::string::npos ? title : title.substr(0, cut);
    return base.empty() ? "PL" : base;
}

// Quotes have no special meaning. An empty line gives a row with one empty cell, "a," gives two
// cells, and a final line break adds no row.
std::vector<std::vector<std::string>> ParseCsv(const std::string& text) {
    std::vector<std::vector<std::string>> rows;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
            line.pop_back();
        std::vector<std::string> cells;
        std::size_t start = 0;
        for (;;) {
            const std::size_t comma = line.find(',', start);
            cells.push_back(
                line.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
            if (comma == std::string::npos) break;
            start = comma + 1;
        }
        rows.push_back(std::move(cells));
    }
    return rows;
}

} // namespace qor::pl
