// The Jeti spectrometer's answer to its identity command "A", read apart from the link.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace zqhw::ccd {

struct JetiIdentity {
    std::string firmware; // the third line up to " for", " ver" or " VER"
    long pixels = 0;      // "Pixels: 1024" on the fifth line
    long integration = 0; // the integration time on the seventh line, 0 for a negative one
};

// The seven lines of the answer (line breaks cut). Nothing when a line is missing, the second is
// empty, the third names no firmware, a value after its ':' is no whole number, or the pixel
// count lies outside 1 ... maxPixels.
std::optional<JetiIdentity> ParseJetiIdentity(const std::vector<std::string>& lines, long maxPixels);

} // namespace zqhw::ccd
