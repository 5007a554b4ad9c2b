#include "qor/treatment/spike.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace qor::treatment {

bool IsBadPixel(const SpikeSettings& s, std::int64_t i, const SpikeZone& zone) {
    const auto row = static_cast<std::uint32_t>(zone.offset + static_cast<std::uint32_t>(i) * zone.binning);
    for (int k = 0; k < kSpikeSlots; ++k)
        if (s.active[k] == 1 && s.badRow[k] == row) return true;
    return false;
}

namespace {

// Marks the smallest and the largest value of the window not yet marked (the first of equals).
void RejectExtremes(const double* window, std::size_t length, std::uint8_t* marks) {
    std::size_t f = 0;
    while (f < length && marks[f])
        ++f;
    if (f == length) return;
    std::size_t lo = f, hi = f;
    for (std::size_t t = f + 1; t < length; ++t) {
        if (marks[t]) continue;
        if (window[t] < window[lo])
            lo = t;
        else if (window[t] > window[hi])
            hi = t;
    }
    marks[lo] = 1;
    marks[hi] = 1;
}

} // namespace

double SmoothSpectrum(const double* values, double* smoothed, std::size_t n, std::uint32_t width,
                      std::vector<std::uint8_t>& marks) {
    if (!values || !smoothed || n < 8) return 0.0;
    const std::size_t h = 2 * static_cast<std::size_t>(width);
    marks.assign(2 * h + 1, 0);
    const auto peak = static_cast<std::int64_t>(8 * static_cast<std::uint64_t>(width) / 3);
    double rss = 0.0;
    std::size_t cnt = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t left = std::min(i, h);
        const std::size_t s = i - left;
        const std::size_t e = std::min(n - 1, i + h);
        const std::size_t lw = e - s + 1;
        std::fill(marks.begin(), marks.begin() + static_cast<std::ptrdiff_t>(lw), 0);
        const std::size_t rounds = std::min<std::size_t>(width, lw / 3);
        for (std::size_t r = 0; r < rounds; ++r)
            RejectExtremes(values + s, lw, marks.data());
        double sum = 0.0, sumW = 0.0;
        for (std::size_t t = 0; t < lw; ++t) {
            if (marks[t]) continue;
            const double w = static_cast<double>(
                peak - std::llabs(static_cast<std::int64_t>(t) - static_cast<std::int64_t>(left)));
            sumW += w;
            sum += w * values[s + t];
        }
        smoothed[i] = sumW > 0 ? sum / sumW : 0.0;
        if (!marks[left]) {
            const double d = values[i] - smoothed[i];
            rss += d * d;
            ++cnt;
        }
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
            const bool lValid = l >= 0 && l < n, rValid = r >= 0 && r < n;
            if (lValid && rValid) values[p] = (values[l] + values[r]) * 0.5;
            if (p == n - 1 && lValid) values[p] = values[l];
            if (p == 0 && rValid) values[0] = values[r];
        }
    }
    record.count = 0;
    if (!(options & kSpikeFilterSingle) || (options & kSpikeFilterMulti)) return status;
    const std::uint32_t width = std::min<std::uint64_t>(s.width, count / 4);
    if (width == 0) return status;
    scratch.resize(count);
    for (int pass = 0; pass < 3; ++pass) {
        const double sigma = SmoothSpectrum(values, scratch.data(), count, width, marks);
        const float threshold = static_cast<float>(static_cast<double>(s.height) * sigma);
        if (!(threshold > 0)) continue;
        for (std::size_t j = 0; j < count; ++j) {
            const double d = values[j] - scratch[j];
            if (d > threshold || d < -threshold) {
                if (pass == 0 && record.count < kSpikeSlots) {
                    record.x[record.count] = static_cast<std::uint32_t>(j);
                    record.y[record.count] = values[j];
                    ++record.count;
                }
                values[j] = scratch[j];
            }
        }
    }
    return status;
}

} // namespace qor::treatment
