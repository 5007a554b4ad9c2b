// The numbers of the auto-calibration run, kept apart from the kernel so that they can be
// checked on their own: the peak search window and the new spectrometer offset and factor.
#pragma once

#include <cstdint>
#include <optional>

namespace qor::vbs {

// The index of the highest value in [max(i - 50, 0), min(i + 50, n)): the first index whose value
// is greater than every earlier one; -1 when the window is empty.
std::int32_t PeakIndexNear(const float* values, std::int32_t n, std::int32_t i);

// The new offset from the zero-order line: trunc(offset + zero / koeff). Empty when the factor
// is 0 or the result is not a finite number.
std::optional<double> ZeroOrderOffset(double offset, double zero, double koeff);

// The new factor from the test band: t / ((offset - newOffset) + d / koeff). Empty when the
// factor or the denominator is 0 or the result is not a finite number.
std::optional<double> TestBandKoeff(double t, double d, double offset, double newOffset, double koeff);

// The new offset from the test band alone: trunc(stepsD - stepsT + offset); empty when not finite.
std::optional<double> TestBandOffset(double stepsD, double stepsT, double offset);

} // namespace qor::vbs
