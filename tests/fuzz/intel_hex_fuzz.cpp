// The USB firmware loader's Intel-hex files (the boards' 8051 code): records parsed into the
// 64 KB image and its segments; byte 0 says whether the records are written with blanks.
#include <cstdio>
#include <vector>

#include "fuzz_input.h"
#include "zqhw/usb_firmware_loader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string file = qor::fuzz::InputFile("fuzz.hex", data + 1, size - 1);
    std::FILE* f = std::fopen(file.c_str(), "rb");
    std::vector<std::uint8_t> image;
    std::vector<HexSegment> segments;
    CZQUSBFirmwareLoader::ParseHexFile(f, image, segments, (data[0] & 1) != 0);
    if (f) std::fclose(f);
    return 0;
}
