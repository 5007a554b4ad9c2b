/*
 * Repairs detector spectra in two stages: known bad pixels are replaced from their neighbours,
 * then isolated spikes are replaced by a smoothed value. CorrectSpectrum drives both and fills the
 * record. Its second stage closes up the finite values, calls SmoothSpectrum for a trimmed,
 * weighted average and a noise estimate, and replaces what deviates too far, three times over.
 * SpikeWidthFor keeps the window in proportion to the number of values. The scratch and marks
 * buffers belong to the caller and are resized here.
 */
#include "qor/treatment/spike.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace qor::treatment {

// Maps a spectrum index to a detector row and looks it up in the active slots: offset 100 and
// binning 2 put index 3 on row 106. The index may lie outside the spectrum, as the neighbour walks
// in CorrectSpectrum step past both ends before they check.
bool IsBadPixel(const SpikeSettings& s, std::int64_t i, const SpikeZone& zone) {
    const auto row = static_cast<std::uint32_t>(zone.offset + static_cast<std::uint32_t>(i) * zone.binning);
    for (int k = 0; k < kSpikeSlots; ++k)
        if (s.active[k] == 1 && s.badRow[k] == row) return true;
    return false;
}

namespace {

// A value of the sliding window and its index in the spectrum.
struct Ranked {
    double value;
    std::size_t index;
};

// The window's values in two orders: rising value, and falling value; equal values by rising
// index in both, so that the first of equals comes first.
struct SortedWindow {
    std::vector<Ranked> rising, falling;

    static bool Rising(const Ranked& a, const Ranked& b) {
        return a.value < b.value || (a.value == b.value && a.index < b.index);
    }
    static bool Falling(const Ranked& a, const Ranked& b) {
        return a.value > b.value || (a.value == b.value && a.index < b.index);
    }
    void Add(const Ranked& r) {
        rising.insert(std::upper_bound(rising.begin(), rising.end(), r, Rising), r);
        falling.insert(std::upper_bound(falling.begin(), falling.end(), r, Falling), r);
    }
    // The index makes each entry distinct, so lower_bound lands on exactly this one. That needs
    // the same value as at Add, so the spectrum must not change while the window slides.
    void Remove(const Ranked& r) {
        rising.erase(std::lower_bound(rising.begin(), rising.end(), r, Rising));
        falling.erase(std::lower_bound(falling.begin(), falling.end(), r, Falling));
    }
};

} // namespace

// Writes the smoothed spectrum and returns the root mean square deviation from it. smoothed must
// not overlap values, which later windows still read. Fewer than 8 values or one that is not
// finite returns 0 and leaves smoothed untouched.
double SmoothSpectrum(const double* values, double* smoothed, std::size_t n, std::uint32_t width,
                      std::vector<std::uint8_t>& marks) {
    if (!values || !smoothed || n < 8) return 0.0;
    for (std::size_t j = 0; j < n; ++j)
        if (!std::isfinite(values[j])) return 0.0; // no order among such values
    const std::size_t h = 2 * static_cast<std::size_t>(width);
    marks.assign(2 * h + 1, 0);
    // Weight of the centre, falling by 1 per step: width 3 gives 8 in the middle and 2 at the
    // edge, six steps away.
    const auto peak = static_cast<std::int64_t>(8 * static_cast<std::uint64_t>(width) / 3);
    // Each window drops its `rounds` smallest and largest values: round after round the smallest
    // and the largest not yet dropped (the first of equals; one value when all left are equal).
    // Both orders of the window are kept as it slides, so a round costs a step along each.
    SortedWindow sorted;
    sorted.rising.reserve(2 * h + 1);
    sorted.falling.reserve(2 * h + 1);
    std::size_t inFrom = 0, inTo = 0; // the values [inFrom, inTo) are in `sorted`
    double rss = 0.0;
    std::size_t cnt = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t left = std::min(i, h);
        const std::size_t s = i - left;
        const std::size_t e = std::min(n - 1, i + h);
        const std::size_t lw = e - s + 1;
        // Removing before adding keeps the window within the 2 h + 1 entries reserved.
        for (; inFrom < s; ++inFrom)
            sorted.Remove({values[inFrom], inFrom});
        for (; inTo <= e; ++inTo)
            sorted.Add({values[inTo], inTo});
        // Width 3 has a full window of 13 and drops 3 from each end; at the first index just 7
        // values are there, and 7 / 3 allows 2.
        const std::size_t rounds = std::min<std::size_t>(width, lw / 3);
        std::size_t a = 0, d = 0;
        for (std::size_t r = 0; r < rounds; ++r) {
            while (a < lw && marks[sorted.rising[a].index - s])
                ++a;
            while (d < lw && marks[sorted.falling[d].index - s])
                ++d;
            if (a == lw || d == lw) break;
            marks[sorted.rising[a].index - s] = 1;
            marks[sorted.falling[d].index - s] = 1;
        }
        double sum = 0.0, sumW = 0.0;
        for (std::size_t t = 0; t < lw; ++t) {
            if (marks[t]) continue;
            const double w = static_cast<double>(
                peak - std::llabs(static_cast<std::int64_t>(t) - static_cast<std::int64_t>(left)));
            sumW += w;
            sum += w * values[s + t];
        }
        smoothed[i] = sumW > 0 ? sum / sumW : 0.0;
        // A centre that was itself trimmed stays out of the noise estimate, so that spikes do not
        // raise the threshold meant to find them. If all centres were trimmed, the estimate below
        // uses every point.
        if (!marks[left]) {
            const double d2 = values[i] - smoothed[i];
            rss += d2 * d2;
            ++cnt;
        }
        // marks holds positions relative to s, so they mean nothing for the next window and must
        // be cleared.
        std::fill(marks.begin(), marks.begin() + static_cast<std::ptrdiff_t>(lw), 0);
    }
    if (cnt > 0) return std::sqrt(rss / static_cast<double>(cnt));
    double all = 0.0;
    for (std::size_t j = 0; j < n; ++j)
        all += (values[j] - smoothed[j]) * (values[j] - smoothed[j]);
    return std::sqrt(all / static_cast<double>(n));
}

SpikeStatus CorrectSpectrum(const SpikeSettings& s, std::uint32_t options, double* values, std::size_t count,
                            const SpikeZone& zone, SpikeRecord& record, std::vector<double>& scratch,
                            std::vector<std::uint8_t>& marks) {
    SpikeStatus status = SpikeStatus::Ok;
    const auto n = static_cast<std::int64_t>(count);
    // A binning of 0 would divide by zero below and put all indices on one row, where a neighbour
    // walk would not end.
    if (zone.binning == 0) {
        status = SpikeStatus::ZeroBinning;
    } else {
        for (int k = 0; k < kSpikeSlots; ++k) {
            if (s.active[k] != 1) continue;
            const std::uint32_t p32 = (s.badRow[k] - zone.offset) / zone.binning;
            if (static_cast<std::int64_t>(p32) >= n) continue; // below the offset or past the end
            const std::int64_t p = p32;
            std::int64_t l = p - 1;
            while (IsBadPixel(s, l, zone))
                --l;
            // No good pixel on the left: the nearest on the right serves as both neighbours, and
            // the average becomes its value. With pixels 0 and 1 bad, both take the value of pixel
            // 2. The right side mirrors this.
            if (l < 0) {
                l = p + 1;
                while (IsBadPixel(s, l, zone))
                    ++l;
            }
            std::int64_t r = p + 1;
            while (IsBadPixel(s, r, zone))
                ++r;
            if (r >= n) {
                r = p - 1;
                while (IsBadPixel(s, r, zone))
                    --r;
            }
            record.badIntensity[k] = values[p];
            // A walk can leave the spectrum on the second side as well; the pixel then keeps its
            // value.
            const bool lValid = l >= 0 && l < n, rValid = r >= 0 && r < n;
            if (lValid && rValid) values[p] = (values[l] + values[r]) * 0.5;
            if (p == n - 1 && lValid) values[p] = values[l];
            if (p == 0 && rValid) values[0] = values[r];
        }
    }
    record.count = 0;
    record.nonFinite = 0;
    if (!(options & kSpikeFilterSingle) || (options & kSpikeFilterMulti)) return status;
    const std::uint32_t width = SpikeWidthFor(s.width, count);
    if (width == 0) return status;
    // Values that are not finite take no part: the passes run over the others, closed up, and
    // such a value stays as it is.
    std::vector<std::size_t> at;
    for (std::size_t j = 0; j < count; ++j)
        if (!std::isfinite(values[j])) ++record.nonFinite;
    double* work = values;
    std::size_t m = count;
    std::vector<double> finite;
    if (record.nonFinite > 0) {
        finite.reserve(count - record.nonFinite);
        at.reserve(count - record.nonFinite);
        for (std::size_t j = 0; j < count; ++j)
            if (std::isfinite(values[j])) {
                finite.push_back(values[j]);
                at.push_back(j);
            }
        // The pointer stays valid because finite does not grow after this.
        work = finite.data();
        m = finite.size();
    }
    // The width is limited again, since fewer values may be left than the spectrum had.
    const std::uint32_t w = SpikeWidthFor(width, m);
    if (w > 0) {
        scratch.resize(m);
        for (int pass = 0; pass < 3; ++pass) {
            const double sigma = SmoothSpectrum(work, scratch.data(), m, w, marks);
            const float threshold = static_cast<float>(static_cast<double>(s.height) * sigma);
            // A threshold of 0 also covers the early return of SmoothSpectrum, after which scratch
            // holds no smoothed spectrum.
            if (!(threshold > 0)) continue;
            for (std::size_t j = 0; j < m; ++j) {
                const double d = work[j] - scratch[j];
                if (d > threshold || d < -threshold) {
                    // The first pass alone records, so that y is the value before any spike
                    // replacement. Spikes beyond the last slot are still replaced, just not
                    // listed.
                    if (pass == 0 && record.count < kSpikeSlots) {
                        // Positions in the closed-up values are turned back into spectrum indices.
                        record.x[record.count] = static_cast<std::uint32_t>(at.empty() ? j : at[j]);
                        record.y[record.count] = work[j];
                        ++record.count;
                    }
                    work[j] = scratch[j];
                }
            }
        }
    }
    for (std::size_t k = 0; k < at.size(); ++k)
        values[at[k]] = finite[k];
    return status;
}

// At most a quarter of the count: 10 values allow a width of 2, and fewer than 4 give 0, which
// turns the spike filter off.
std::uint32_t SpikeWidthFor(std::uint32_t width, std::size_t count) {
    return static_cast<std::uint32_t>(
        std::min<std::uint64_t>({width, kMaxSpikeWidth, static_cast<std::uint64_t>(count / 4)}));
}

} // namespace qor::treatment
