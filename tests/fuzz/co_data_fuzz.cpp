// The common objects' data files read by CZQDataIO: byte 0 picks the format (even: the tab
// text table, odd: SPC), then the header items and the data are read.
#include <string>

#include "fuzz_input.h"
#include "qor/data/data_io.h"
#include "qor/data/spc.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const bool tab = (data[0] & 1) == 0;
    const std::string file = qor::fuzz::InputFile(tab ? "fuzz.txt" : "fuzz.spc", data + 1, size - 1);
    qor::data::CZQDataIO io;
    try {
        io.SetDataFormat(tab ? 1 : 2);
        io.SetDataFileName(file);
        if (!tab)
            for (std::int32_t id = 0; id <= 4; ++id)
                io.GetFromHeader(id);
        io.GetData();
        io.GetXData();
    } catch (const std::exception&) {
        // a refused file: the reader's own error
    }
    return 0;
}
