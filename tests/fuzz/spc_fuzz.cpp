// SPC files (".spc"): new and old headers, subfiles, X arrays and the log block.
#include <string>

#include "fuzz_input.h"
#include "qor/filters/formats.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    qor::filters::DataSet out;
    std::string error;
    qor::filters::ReadSpc(std::string(qor::fuzz::Text(data, size)), out, &error);
    return 0;
}
