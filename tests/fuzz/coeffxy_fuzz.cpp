// The sensitivity corrector's "coeffxy" file, read for a detector width given by bytes 0-1;
// every factor must come out finite.
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "fuzz_input.h"
#include "qor/acquisition/coeffxy.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const int width = data[0] | (data[1] & 0x0F) << 8;
    const std::string path = qor::fuzz::InputFile("coeffxy", data + 2, size - 2);
    std::FILE* f = std::fopen(path.c_str(), "r");
    for (float c : qor::acq::ReadSensitivityCoefficients(f, width))
        if (!std::isfinite(c)) std::abort();
    if (f) std::fclose(f);
    return 0;
}
