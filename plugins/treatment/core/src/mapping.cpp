#include "qor/treatment/mapping.h"

#include <algorithm>

namespace qor::treatment {

float BandMean(const float* values, std::int32_t count, std::int32_t first, std::int32_t last,
               bool baseline) {
    if (first > last) std::swap(first, last);
    first = std::max(first, 0);
    last = std::min(last, count - 1);
    if (!values || count < 1 || first > last) return 0.0f;
    double sum = 0;
    for (std::int32_t i = first; i <= last; ++i)
        sum += values[i];
    double v = sum / (last - first + 1);
    if (baseline) v -= (static_cast<double>(values[first]) + values[last]) / 2;
    return static_cast<float>(v);
}

} // namespace qor::treatment
