/*
 * Finds a number in a controller's reply by skipping to the first sign, point or digit; without a
 * usable one, one function gives 0 and the other false.
 */
#include "reply.h"

#include <cmath>

#include "qor/os/text.h"

namespace qor::pi {

double ReplyNumber(std::string_view reply) {
    const auto at = reply.find_first_of("+-.0123456789");
    if (at == std::string_view::npos) return 0.0;
    const double v = os::ParseDoublePrefix(reply.substr(at));
    return std::isfinite(v) ? v : 0.0;
}

bool ReplyHasNumber(std::string_view reply) {
    const auto at = reply.find_first_of("+-.0123456789");
    if (at == std::string_view::npos) return false;
    const std::string_view rest = reply.substr(at);
    // "A=-.5" leaves "-.5", digit at index 2, the furthest accepted.
    const auto digit = rest.find_first_of("0123456789");
    // The digits must follow the sign or point that starts the number.
    return digit != std::string_view::npos && digit <= 2 && std::isfinite(os::ParseDoublePrefix(rest));
}

} // namespace qor::pi
