// The diagnostics' FPGA version file: read through its bound, then parsed.
#include <sstream>
#include <string>

#include "fuzz_input.h"
#include "zqspectro/fpga_version.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::istringstream in(std::string(qor::fuzz::Text(data, size)));
    const std::string text = zqspectro::ReadFpgaVersionText(in);
    zqspectro::ParseFpgaVersion(text, true);
    return 0;
}
