// The CCD's area list files (".zqa").
#include <vector>

#include "fuzz_input.h"
#include "zqccd/ccd_files.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    long count = 0;
    std::vector<CZQCCDArea> areas;
    // The result and the parsed areas go unchecked: the target looks only for crashes while
    // parsing.
    zqccd::ParseAreaFile(qor::fuzz::InputFile("areas.zqa", data, size), &count, &areas);
    return 0;
}
