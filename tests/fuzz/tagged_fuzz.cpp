// The native tagged format (".tsf", ".tvf") and plain TIFF: a whole file, then one IFD appended
// to it (the append path reads the file's header and IFD chain too).
#include <string>

#include "fuzz_input.h"
#include "qor/filters/formats.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string file(qor::fuzz::Text(data, size));
    qor::filters::ReadTagged(file);
    qor::filters::DataSet spectrum;
    spectrum.sizes = {4};
    spectrum.values = {1, 2, 3, 4};
    spectrum.axes.resize(2);
    std::string error;
    qor::filters::AppendTaggedIfd(file, spectrum, &error);
    return 0;
}
