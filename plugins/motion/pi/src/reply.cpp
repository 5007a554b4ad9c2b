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

} // namespace qor::pi
