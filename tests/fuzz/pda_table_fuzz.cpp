// The line-scan (PDA) table files: every command the text gives becomes a request of at most
// kPdaMaxRequestBytes; a read is handed a buffer of that size, which the sink checks.
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "zqhw/ccd/pda_table.h"

namespace {

struct CheckingSink : zqhw::ccd::PdaTableSink {
    void Request(uint8_t direction, uint8_t, uint16_t, uint16_t, void* data, uint32_t length) override {
        if (length > zqhw::ccd::kPdaMaxRequestBytes || (length && !data)) std::abort();
        // Touch every byte the request names, as the link would.
        auto* bytes = static_cast<volatile uint8_t*>(data);
        for (uint32_t i = 0; i < length; ++i)
            direction ? (void)(bytes[i] = 0) : (void)bytes[i];
    }
    void Status(const std::string&) override {}
    uint16_t Hex16(const char* text) override { return zqhw::ccd::ParsePdaHex16(text); }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    CheckingSink sink;
    zqhw::ccd::RunPdaTable(qor::fuzz::Text(data, size), sink);
    return 0;
}
