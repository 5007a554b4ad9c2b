/*
 * Finds peak positions in a spectrum and estimates the half width of a peak. SearchPeaks yields
 * indices, and HalfWidthAt takes such an index with a function that maps indices to axis
 * positions.
 */
#include "qor/treatment/peaks.h"

#include <algorithm>
#include <cmath>

namespace qor::treatment {

std::vector<int> SearchPeaks(const float* y, int n, std::uint32_t size, std::uint32_t level) {
    std::vector<int> found;
    if (!y || n <= 0) return found;
    const auto s = static_cast<std::int64_t>(size);
    // Values that are not numbers (NaN, infinities) are neither peaks nor part of the level.
    bool any = false;
    float ymax = 0, ymin = 0;
    for (int i = 0; i < n; ++i) {
        if (!std::isfinite(y[i])) continue;
        ymax = any ? std::max(ymax, y[i]) : y[i];
        ymin = any ? std::min(ymin, y[i]) : y[i];
        any = true;
    }
    if (!any) return found;
    // level is a percentage of the range: values from 10 to 110 at level 50 give 60.
    const float threshold = ymin + (ymax - ymin) * static_cast<float>(level) * 0.01f;
    for (std::int64_t i = 0; i < n; ++i) {
        if (!std::isfinite(y[i]) || y[i] < threshold) continue;
        // The window is half open, i - s up to but without i + s. A value equal to the candidate
        // on its last place rejects it, since the plateau may go on beyond.
        const std::int64_t lo = std::max<std::int64_t>(0, i - s), hi = std::min<std::int64_t>(i + s, n);
        bool rejected = false;
        std::int64_t tieSum = 0, ties = 0;
        for (std::int64_t j = lo; j < hi && !rejected; ++j) {
            if (!std::isfinite(y[j])) continue;
            if (y[j] > y[i] || (y[j] == y[i] && j == hi - 1)) {
                rejected = true;
            } else if (y[j] == y[i]) {
                tieSum += j;
                ++ties;
            }
        }
        if (rejected || ties == 0 || ties == hi - lo) continue;
        // A plateau is reported at its middle, rounded down: ties at 4, 5 and 6 give 15 / 3 = 5.
        found.push_back(static_cast<int>(tieSum / ties));
        // With the loop's own increment the search resumes at i + s + 1.
        i += s;
    }
    return found;
}

bool HalfWidthAt(const float* y, int n, int k, const std::function<double(int)>& axis, double* half) {
    // Reported when nothing is found, and the upper bound of any width.
    double h = 250.0;
    bool found = false;
    if (y && k >= 0 && k < n) {
        const double x0 = axis(k);
        for (int side : {1, -1}) {
            for (int j = 1; j < n; ++j) {
                const int idx = k + side * j;
                if (idx < 0 || idx >= n) break;
                if (y[idx] >= y[k]) continue;
                if (y[idx] < 0.25f * y[k] && found) break;
                // A sample counts once it is below half the peak: for a peak of 10, 4 counts and 6
                // does not.
                if (y[idx] != 0 && y[k] / y[idx] > 2.0f) {
                    h = std::min(h, std::fabs(x0 - axis(idx)));
                    found = true;
                }
            }
        }
    }
    if (half) *half = h;
    return found;
}

} // namespace qor::treatment
