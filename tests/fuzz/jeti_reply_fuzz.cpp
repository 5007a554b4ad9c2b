// The Jeti spectrometer's identity answer: the input's lines (at most the seven it reads).
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "zqhw/ccd/jeti_reply.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(qor::fuzz::Text(data, size));
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (lines.size() < 7 && at <= text.size()) {
        const std::size_t end = text.find('\n', at);
        lines.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
        if (end == std::string::npos) break;
        at = end + 1;
    }
    zqhw::ccd::ParseJetiIdentity(lines, 65536);
    return 0;
}
