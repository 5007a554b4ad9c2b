/*
 * Averages the finite values of an index range, optionally less the level of its two ends.
 */
#include "qor/treatment/mapping.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace qor::treatment {

float BandMean(const float* values, std::int32_t count, std::int32_t first, std::int32_t last, bool baseline,
               std::int32_t* leftOut) {
    if (leftOut) *leftOut = 0;
    if (first > last) std::swap(first, last);
    first = std::max(first, 0);
    last = std::min(last, count - 1);
    if (!values || count < 1 || first > last) return 0.0f;
    double sum = 0;
    std::int32_t used = 0, lo = -1, hi = -1;
    for (std::int32_t i = first; i <= last; ++i) {
        if (!std::isfinite(values[i])) continue;
        sum += values[i];
        ++used;
        if (lo < 0) lo = i;
        hi = i;
    }
    // Counts skipped values inside the clamped range; indices beyond the spectrum are not
    // included.
    if (leftOut) *leftOut = last - first + 1 - used;
    if (used == 0) return std::numeric_limits<float>::quiet_NaN();
    double v = sum / used;
    // The level is the mean of the outermost finite values: 2, 8, 4 gives 14/3 - 3 = 1.67.
    if (baseline) v -= (static_cast<double>(values[lo]) + values[hi]) / 2;
    return static_cast<float>(v);
}

} // namespace qor::treatment
