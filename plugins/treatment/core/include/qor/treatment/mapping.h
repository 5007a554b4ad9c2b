// The map analysis' numbers: the band value of one spectrum.
#pragma once

#include <cstdint>

namespace qor::treatment {

// The mean of values[first..last] (last cut to count - 1); with baseline, less the straight
// line between the band's end points ((values[first] + values[last]) / 2). A band that starts
// past the end, or an empty spectrum, gives 0.
float BandMean(const float* values, std::int32_t count, std::int32_t first, std::int32_t last, bool baseline);

} // namespace qor::treatment
