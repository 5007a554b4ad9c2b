// The PL dialogs' CSV tables (a spectrum's peak table, shown as a table of cells).
#include <string>

#include "fuzz_input.h"
#include "projection.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    qor::pl::ParseCsv(std::string(qor::fuzz::Text(data, size)));
    return 0;
}
