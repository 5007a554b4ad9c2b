// The legacy CCD driver's files: its "ccdload.ini" (17 numbers, ';' comments) and its timing
// tables (hexadecimal lines ended by CR LF). Byte 0 picks the reader.
#include <string>
#include <vector>

#include "config.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view text = qor::fuzz::Text(data + 1, size - 1);
    if (data[0] & 1) {
        std::vector<uint32_t> values;
        detra32::ParseTableText(text, values);
    } else {
        detra32::LoadConfig config;
        detra32::ParseLoadText(text, config);
    }
    return 0;
}
