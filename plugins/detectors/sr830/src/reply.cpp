/*
 * Takes the number a reply begins with, and leaves `value` as it was when there is none.
 */
#include "reply.h"

#include <cmath>

#include "qor/os/text.h"

namespace qor::detectors {

bool ParseReal(const std::string& text, double& value) {
    std::size_t used = 0;
    const double v = os::ParseDoublePrefix(text, &used);
    if (used == 0 || !std::isfinite(v)) return false;
    value = v;
    return true;
}

} // namespace qor::detectors
