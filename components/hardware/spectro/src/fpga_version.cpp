// The diagnostics' FPGA version file (fpga_version.h).
#include "zqspectro/fpga_version.h"

namespace zqspectro {

// Takes at most three digits straight after the first colon: ":1234" gives 123, ": 12" gives 0.
// Without a file or colon the answer is 2.
long ParseFpgaVersion(std::string_view text, bool haveFile) {
    const size_t colon = text.find(':');
    if (!haveFile || colon == std::string_view::npos) return 2;
    long v = 0;
    for (size_t i = colon + 1; i < text.size() && i <= colon + 3; ++i) {
        if (text[i] < '0' || text[i] > '9') break;
        v = v * 10 + (text[i] - '0');
    }
    return v;
}

std::string ReadFpgaVersionText(std::istream& in) {
    std::string text(kMaxFpgaVersionBytes, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    // A file below the limit ends the read early; cutting to gcount drops the unused zero bytes.
    text.resize(static_cast<size_t>(in.gcount() > 0 ? in.gcount() : 0));
    return text;
}

} // namespace zqspectro
