// The map analysis' numbers: the band value of one spectrum.
#pragma once

#include <cstdint>

namespace qor::treatment {

// The mean of values[first..last] (last cut to count - 1); with baseline, less the straight
// line between the band's end points ((values[first] + values[last]) / 2). A band that starts
// past the end, or an empty spectrum, gives 0. Values that are not finite are left out (the
// baseline's ends are the band's first and last finite values) and counted in *leftOut; a band
// without a finite value has no mean (NaN).
float BandMean(const float* values, std::int32_t count, std::int32_t first, std::int32_t last, bool baseline,
               std::int32_t* leftOut = nullptr);

} // namespace qor::treatment
