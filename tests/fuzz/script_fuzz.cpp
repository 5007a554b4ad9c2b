// The script parser: a text read, split into tokens and parsed into the syntax tree (the
// interpreter's own entry point, compiled here with the parser's sources).
#include "ast.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        auto program = qor::script::vb::Parse(qor::fuzz::Text(data, size));
        (void)program;
    } catch (const qor::script::vb::VbError&) {
        // a compilation error: the expected answer to most inputs
    }
    return 0;
}
