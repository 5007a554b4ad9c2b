// The legacy text spectra (".ms0", ".ss0").
#include <string>

#include "fuzz_input.h"
#include "qor/filters/formats.h"

// Passes the whole input to ReadPrandel as text; the data set, the format flag and the error are
// ignored.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    qor::filters::DataSet out;
    bool wrongFormat = false;
    std::string error;
    qor::filters::ReadPrandel(std::string(qor::fuzz::Text(data, size)), out, &wrongFormat, &error);
    return 0;
}
