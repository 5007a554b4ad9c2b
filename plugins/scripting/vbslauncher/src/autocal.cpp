/*
 * Finds a peak position and works out new calibration values in functions that share no state,
 * answering unusable input with -1 or an empty optional so that no NaN or infinity reaches the
 * caller.
 */
#include "autocal.h"

#include <algorithm>
#include <cmath>

namespace qor::vbs {

std::int32_t PeakIndexNear(const float* values, std::int32_t n, std::int32_t i) {
    if (!values || n <= 0) return -1;
    // The window is half open and clipped to the array: with n = 1024, i = 10 searches 0 to 59 and
    // i = 1000 searches 950 to 1023.
    const std::int32_t from = std::max(i - 50, 0);
    const std::int32_t to = std::min(i + 50, n);
    std::int32_t best = -1;
    for (std::int32_t j = from; j < to; ++j)
        if (best < 0 || values[j] > values[best]) best = j;
    return best;
}

namespace {
std::optional<double> Finite(double v) {
    if (!std::isfinite(v)) return std::nullopt;
    return v;
}
} // namespace

std::optional<double> ZeroOrderOffset(double offset, double zero, double koeff) {
    if (koeff == 0 || !std::isfinite(koeff)) return std::nullopt;
    return Finite(std::trunc(offset + zero / koeff));
}

std::optional<double> TestBandKoeff(double t, double d, double offset, double newOffset, double koeff) {
    if (koeff == 0 || !std::isfinite(koeff)) return std::nullopt;
    const double denominator = (offset - newOffset) + d / koeff;
    if (denominator == 0 || !std::isfinite(denominator)) return std::nullopt;
    return Finite(t / denominator);
}

std::optional<double> TestBandOffset(double stepsD, double stepsT, double offset) {
    return Finite(std::trunc(stepsD - stepsT + offset));
}

} // namespace qor::vbs
