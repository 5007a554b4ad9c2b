/*
 * Pulls numbers out of a line of text by scanning forward from one possible number start to the
 * next, so units, separators and stray signs between them do no harm.
 */
#include "reply.h"

#include <algorithm>
#include <cmath>

#include "qor/os/text.h"

namespace qor::motion {

bool ParseNumbers(std::string_view line, double* out, int count) {
    static constexpr std::string_view kStart = "-.0123456789", kTail = ".0123456789";
    std::size_t i = 0;
    for (int v = 0; v < std::max(count, 1); ++v) {
        while (i < line.size() && kStart.find(line[i]) == std::string_view::npos)
            ++i;
        if (i >= line.size()) return v > 0;
        std::size_t used = 0;
        const double d = os::ParseDoublePrefix(line.substr(i), &used);
        if (used == 0) {
            ++i; // a lone '-' or '.'
            --v;
            continue;
        }
        // An infinite or NaN value uses up its place in `out` but leaves the old content there, so
        // later numbers keep their positions.
        if (std::isfinite(d)) out[v] = d;
        i += used;
        while (i < line.size() && kTail.find(line[i]) != std::string_view::npos)
            ++i;
    }
    return true;
}

} // namespace qor::motion
