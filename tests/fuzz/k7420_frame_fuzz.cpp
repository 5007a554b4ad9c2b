// The frames of the K7420 boards (the K7420 motor driver, the Q9 and the Q83500 instruments all
// read them through the board port's ReadTrame): frame after frame from the input, as the port
// delivers it, through the port's own frame reader. Byte 0 picks the code table: the standard
// one, or one whose lengths run past the longest frame.
#include <algorithm>

#include "fuzz_input.h"
#include "qor/k7420/k7420.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    static const qor::k7420::CodeTable wide = [] {
        qor::k7420::CodeTable t;
        for (std::size_t i = 0; i < t.size(); ++i)
            t[i] = static_cast<std::int8_t>(static_cast<int>(i % 16) - 1);
        return t;
    }();
    const qor::k7420::CodeTable& codes = (data[0] & 1) ? wide : qor::k7420::StandardCodes();
    std::size_t at = 1;
    auto read = [&](std::uint8_t* p, std::size_t n) {
        const std::size_t got = std::min(n, size - at);
        std::copy_n(data + at, got, p);
        at += got;
        return got;
    };
    while (at < size) {
        std::uint8_t frame[qor::k7420::kMaxFrame];
        qor::k7420::ReadFrame(codes, read, frame);
    }
    return 0;
}
