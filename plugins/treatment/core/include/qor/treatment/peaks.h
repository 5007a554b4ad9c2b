// Peak search and width estimate over one spectrum.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace qor::treatment {

// The indices of the peaks of y[0..n-1]: points at or above ymin + (ymax - ymin) x level %
// that no point within `size` points exceeds; a plateau gives its middle. Size 0 and 1 find
// nothing, the last point is never a peak. The next candidate after a peak is size + 1 on.
std::vector<int> SearchPeaks(const float* y, int n, std::uint32_t size, std::uint32_t level);

// The distance from the peak at index k to the nearest point (on either side) below half its
// height, walking each side until a point falls below a quarter of the peak once a width was
// found. Returns false (half stays 250) when no point falls below half height.
bool HalfWidthAt(const float* y, int n, int k, const std::function<double(int)>& axis, double* half);

} // namespace qor::treatment
