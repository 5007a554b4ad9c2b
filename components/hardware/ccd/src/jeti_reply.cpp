/*
 * Turns the text lines of a Jeti device's answer into a firmware name, a pixel count and an
 * integration time, or into nothing if a line is missing or cannot be used.
 */
#include "zqhw/ccd/jeti_reply.h"

#include <algorithm>
#include <climits>

#include "qor/os/text.h"

namespace zqhw::ccd {

namespace {
// The whole decimal number after the line's first ':' ("Pixels: 1024").
std::optional<long> ValueAfterColon(const std::string& line) {
    const size_t colon = line.find(':');
    if (colon == std::string::npos) return std::nullopt;
    const auto v = qor::os::ParseInt(qor::os::Trim(line.substr(colon + 1)));
    if (!v || *v < LONG_MIN || *v > LONG_MAX) return std::nullopt;
    return static_cast<long>(*v);
}
} // namespace

std::optional<JetiIdentity> ParseJetiIdentity(const std::vector<std::string>& lines, long maxPixels) {
    if (lines.size() < 7 || lines[1].empty()) return std::nullopt;
    const std::string& id = lines[2];
    // The name is what stands before the first marker found, tried in this order: "X1 for Y ver 2"
    // is cut at " for" and gives "X1".
    size_t cut = id.find(" for");
    if (cut == std::string::npos) cut = id.find(" ver");
    if (cut == std::string::npos) cut = id.find(" VER");
    if (cut == std::string::npos) return std::nullopt;
    const auto pixels = ValueAfterColon(lines[4]);
    const auto integration = ValueAfterColon(lines[6]);
    if (!pixels || !integration || *pixels < 1 || *pixels > maxPixels) return std::nullopt;
    // A negative integration time is raised to 0, while a bad pixel count has already refused the
    // whole answer.
    return JetiIdentity{id.substr(0, cut), *pixels, std::max(0L, *integration)};
}

} // namespace zqhw::ccd
