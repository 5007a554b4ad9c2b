// The CCD controller's load file "CCDLOAD.INI".
#include <vector>

#include "fuzz_input.h"
#include "zqccd/ccd_files.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<long> entries;
    zqccd::ParseCCDLoadIni(qor::fuzz::InputFile("CCDLOAD.INI", data, size), &entries);
    return 0;
}
