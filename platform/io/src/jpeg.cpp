// JPEG decoding over libjpeg with a longjmp error handler: libjpeg's errors never end the
// process, and a stream that stops early is an error rather than a half-grey picture.
#include "qor/io/jpeg.h"

#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>
// after jpeglib.h, which it needs
#include <jerror.h>

namespace qor::io::jpeg {
namespace {

struct ErrorManager {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
    bool warned = false;
    bool stopOnDamage = false;
};

// The decoder's own buffers (a progressive stream holds the whole picture's coefficients) are
// limited, so that a header cannot make it allocate more than the largest picture read needs;
// beyond that libjpeg stops with "no backing store".
constexpr long kDecoderMemory = 256L << 20;

void ErrorExit(j_common_ptr cinfo) {
    auto* e = reinterpret_cast<ErrorManager*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, e->message);
    std::longjmp(e->jump, 1);
}
// Warnings are noted; a stream cut short ends the decoding at once when cut streams are refused
// (libjpeg would otherwise go on filling every missing line).
void Emit(j_common_ptr cinfo, int level) {
    auto* e = reinterpret_cast<ErrorManager*>(cinfo->err);
    if (level >= 0) return;
    e->warned = true;
    if (e->stopOnDamage && (cinfo->err->msg_code == JWRN_JPEG_EOF || cinfo->err->msg_code == JWRN_HIT_MARKER))
        ErrorExit(cinfo);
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
    // Outside the jump of the error handler, which skips destructors.
    std::vector<std::uint8_t> row;
    cinfo.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = ErrorExit;
    err.mgr.emit_message = Emit;
    err.stopOnDamage = !acceptCut;
    if (setjmp(err.jump)) {
        if (error)
            *error = err.mgr.msg_code == JERR_NO_BACKING_STORE
                         ? std::string("JPEG picture too large to decode")
                         : std::string("JPEG: ") + err.message;
        jpeg_destroy_decompress(&cinfo);
        out = Image{};
        return false;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
    cinfo.mem->max_memory_to_use = kDecoderMemory;
    jpeg_read_header(&cinfo, TRUE);
    // The size the header declares is checked before the decoder sets anything up for it.
    if (cinfo.image_width == 0 || cinfo.image_height == 0 ||
        cinfo.image_width > maxPixels / cinfo.image_height) {
        jpeg_destroy_decompress(&cinfo);
        if (error) *error = "JPEG picture of no or too many pixels";
        return false;
    }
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
    // Lines are appended as they decode: memory follows the data the stream holds, not the size
    // its header declares.
    row.resize(w * 3);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW rows[1] = {row.data()};
        if (jpeg_read_scanlines(&cinfo, rows, 1) != 1) break;
        out.rgb.insert(out.rgb.end(), row.begin(), row.end());
    }
    if (out.rgb.size() != w * h * 3) out.rgb.resize(w * h * 3, 0);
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
