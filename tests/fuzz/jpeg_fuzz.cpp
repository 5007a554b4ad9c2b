// JPEG pictures: the header with its densities, then the pixels and the data set of a read.
#include <string>

#include "fuzz_input.h"
#include "qor/filters/formats.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string file(qor::fuzz::Text(data, size));
    qor::filters::JpegInfo info;
    qor::filters::ReadJpegInfo(file, info);
    qor::filters::Picture picture;
    std::string error;
    if (qor::filters::DecodePicture(file, picture, &error)) qor::filters::PictureToDataSet(picture, info);
    return 0;
}
