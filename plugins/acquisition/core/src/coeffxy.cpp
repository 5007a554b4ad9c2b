// The sensitivity corrector's "coeffxy" file (coeffxy.h).
#include "qor/acquisition/coeffxy.h"

#include <algorithm>
#include <cmath>

namespace qor::acq {

std::vector<float> ReadSensitivityCoefficients(std::FILE* f, std::int32_t width) {
    width = std::clamp(width, 0, 1 << 20);
    std::vector<float> coefficients(static_cast<std::size_t>(width), 1.f);
    for (float& c : coefficients) {
        double v = 100;
        if (!f || std::fscanf(f, "%lf", &v) != 1) v = 100;
        // A percent that is no finite number (nan, inf, 1e300) leaves its pixel as it is.
        if (!std::isfinite(v) || std::fabs(v) > 1e6) v = 100;
        c = static_cast<float>(v * 0.01);
    }
    return coefficients;
}

} // namespace qor::acq
