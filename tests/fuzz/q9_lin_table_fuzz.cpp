// The Q9's linearisation tables ("step<TAB>value" lines), read with and without the zero rows;
// byte 0 picks which.
#include <string>

#include "fuzz_input.h"
#include "q9_model.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string file = qor::fuzz::InputFile("fuzz.lin", data + 1, size - 1);
    std::string note;
    qor::q9::ReadLinTable(file, (data[0] & 1) != 0, &note);
    return 0;
}
