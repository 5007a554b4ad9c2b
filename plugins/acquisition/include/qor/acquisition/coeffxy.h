// The sensitivity corrector's "coeffxy" file: one coefficient a pixel, in percent, as numbers
// separated by blanks or line ends.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

namespace qor::acq {

// `width` factors (the detector's width, at most 2^20): each the file's next number / 100, or 1
// where the file has ended, holds no number there, or a percent that is not finite or beyond
// +-1e6.
std::vector<float> ReadSensitivityCoefficients(std::FILE* file, std::int32_t width);

} // namespace qor::acq
