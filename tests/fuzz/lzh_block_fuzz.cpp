// One packed LZH block. The first byte chooses the alphabet (lookahead 60 of code 4101 or 14 of
// 4102) and the element class (bytes or quantised floats), the next two the element count; the
// rest is the block (4-byte length and the stream).
#include <string>
#include <vector>

#include "qor/filters/lzh.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3) return 0;
    const int code = (data[0] & 1) ? qor::filters::kLzhCode14 : qor::filters::kLzhCode60;
    const int classCode = (data[0] & 2) ? 1 : 3;
    const std::size_t count = data[1] | (std::size_t{data[2]} << 8);
    std::vector<std::uint8_t> bytes;
    std::vector<float> floats;
    std::string error;
    qor::filters::LzhDecodeBlock(classCode, count, code, -10.0, 1000.0, data + 3, size - 3, &bytes, &floats,
                                 &error);
    return 0;
}
