// JPEG decoding over libjpeg with a longjmp error handler: libjpeg's errors never end the
// process, and a stream that stops early is an error rather than a half-grey picture.
#include "qor/io/jpeg.h"

#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

namespace qor::io::jpeg {
namespace {

struct ErrorManager {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
    bool warned = false;
};

void ErrorExit(j_common_ptr cinfo) {
    auto* e = reinterpret_cast<ErrorManager*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, e->message);
    std::longjmp(e->jump, 1);
}
// Warnings (a stream cut short among them) are only noted.
void Emit(j_common_ptr cinfo, int level) {
    if (level < 0) reinterpret_cast<ErrorManager*>(cinfo->err)->warned = true;
}

bool IsJpeg(const std::uint8_t* data, std::size_t size) {
    return data && size >= 4 && data[0] == 0xFF && data[1] == 0xD8;
}

} // namespace

bool Decode(const std::uint8_t* data, std::size_t size, Image& out, std::string* error, std::size_t maxPixels,
            bool acceptCut) {
    out = Image{};
    if (!IsJpeg(data, size)) {
        if (error) *error = "not a JPEG stream";
        return false;
    }
    jpeg_decompress_struct cinfo;
    ErrorManager err;
    cinfo.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = ErrorExit;
    err.mgr.emit_message = Emit;
    if (setjmp(err.jump)) {
        if (error) *error = std::string("JPEG: ") + err.message;
        jpeg_destroy_decompress(&cinfo);
        out = Image{};
        return false;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
    jpeg_read_header(&cinfo, TRUE);
    cinfo.out_color_space = JCS_RGB;
    jpeg_start_decompress(&cinfo);
    const std::size_t w = cinfo.output_width, h = cinfo.output_height;
    if (w == 0 || h == 0 || w > maxPixels / h || cinfo.output_components != 3) {
        jpeg_destroy_decompress(&cinfo);
        if (error) *error = "JPEG picture of no or too many pixels";
        return false;
    }
    out.width = static_cast<int>(w);
    out.height = static_cast<int>(h);
    out.rgb.assign(w * h * 3, 0);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW rows[1] = {out.rgb.data() + static_cast<std::size_t>(cinfo.output_scanline) * w * 3};
        if (jpeg_read_scanlines(&cinfo, rows, 1) != 1) break;
    }
    const bool cut = !acceptCut && err.warned;
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    if (cut) {
        out = Image{};
        if (error) *error = "JPEG stream cut short";
        return false;
    }
    return true;
}

bool ReadInfo(const std::uint8_t* data, std::size_t size, Info& info) {
    info = Info{};
    if (!IsJpeg(data, size)) return false;
    jpeg_decompress_struct cinfo;
    ErrorManager err;
    cinfo.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = ErrorExit;
    err.mgr.emit_message = Emit;
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
    jpeg_read_header(&cinfo, TRUE);
    info.width = static_cast<int>(cinfo.image_width);
    info.height = static_cast<int>(cinfo.image_height);
    info.densityUnit = cinfo.density_unit;
    info.xDensity = cinfo.X_density;
    info.yDensity = cinfo.Y_density;
    jpeg_destroy_decompress(&cinfo);
    return true;
}

} // namespace qor::io::jpeg
