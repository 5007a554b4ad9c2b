// The CCD controllers' own text files: "CCDLOAD.INI", the Z-command controllers' table files
// (strict and lenient) and the Velloran state files as the controller and as the diagnostics
// fixture read them. Byte 0 picks the reader.
#include <sstream>
#include <string>

#include "fuzz_input.h"
#include "zqhw/ccd/table_files.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    std::istringstream in(std::string(qor::fuzz::Text(data + 1, size - 1)));
    switch (data[0] % 5) {
    case 0: {
        zqhw::ccd::CcdLoadFile file;
        zqhw::ccd::ReadCcdLoadFile(in, file);
        break;
    }
    case 1:
    case 2: {
        std::vector<uint32_t> values;
        zqhw::ccd::ReadTableLines(in, values, data[0] % 5 == 1);
        break;
    }
    case 3: {
        long block = 0;
        std::vector<uint8_t> bytes;
        zqhw::ccd::ReadStateFile(in, 128, &block, &bytes);
        break;
    }
    default: {
        uint16_t block = 0;
        std::vector<uint32_t> words;
        zqhw::ccd::ReadStateTableLines(in, 128, &block, &words);
        break;
    }
    }
    return 0;
}
