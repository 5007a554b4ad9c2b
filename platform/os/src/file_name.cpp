/*
 * Turns arbitrary text into a single path component by replacing or dropping separators and
 * dropping control characters.
 */
#include "qor/os/file_name.h"

namespace qor::os {

std::string SafeFileName(std::string_view text, char replacement) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '\\' || c == '/' || c == ':') {
            if (replacement != '\0') out += replacement;
        } else if (u >= 0x20 && u != 0x7F) {
            out += c;
        }
    }
    // Text of dots alone could name a directory: ".." becomes "__", while ".profile" stays as it
    // is.
    if (!out.empty() && out.find_first_not_of('.') == std::string::npos) out.assign(out.size(), '_');
    return out;
}

} // namespace qor::os
