// Pictures: JPEG decoded by platform/io and written through libjpeg (6b interface), BMP read here, and the
// conversions between pictures and byte images.
#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>

#include "qor/filters/formats.h"
#include "qor/io/jpeg.h"

namespace qor::filters {
namespace {

// Error manager handed to libjpeg with a place to jump back to. mgr has to stay the first member:
// ErrorExit receives a pointer to it and casts that to the whole struct.
struct JpegError {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

// libjpeg requires that error_exit does not return, and its default handler ends the process. This
// one formats the message while cinfo is still valid, then jumps back to the setjmp in WriteJpeg,
// which reports it.
void ErrorExit(j_common_ptr cinfo) {
    auto* e = reinterpret_cast<JpegError*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, e->message);
    std::longjmp(e->jump, 1);
}
// Replaces libjpeg's handler for warnings and trace output, so nothing is printed to stderr.
void Silent(j_common_ptr, int) {}

// Turns a JFIF density into the number PictureToDataSet divides by; 0 means no usable scale and
// leaves the axes without a range. Unit 2 passes unchanged, unit 1 is divided by 2.54 and
// truncated, so 300 becomes 118.
int DensityPerMm(int unit, int density) {
    if (density <= 0) return 0;
    if (unit == 2) return density;
    if (unit == 1) return static_cast<int>(density * 100.0 / 254.0); // dots per inch
    return 0;
}

// Reads four bytes, lowest first, independent of the host's byte order. The caller must have
// checked that at + 3 lies inside the string. The top byte is widened to unsigned before its
// shift, since moving it into bit 31 of a signed int could overflow.
std::uint32_t Le32(const std::string& s, std::size_t at) {
    return static_cast<std::uint8_t>(s[at]) | (static_cast<std::uint8_t>(s[at + 1]) << 8) |
           (static_cast<std::uint8_t>(s[at + 2]) << 16) |
           (static_cast<std::uint32_t>(static_cast<std::uint8_t>(s[at + 3])) << 24);
}
std::uint16_t Le16(const std::string& s, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<std::uint8_t>(s[at]) |
                                      (static_cast<std::uint8_t>(s[at + 1]) << 8));
}

// Checks the headers, palette and pixel extent before touching out, so a refused file leaves the
// caller's picture as it was. The result is stored as three planes in the order blue, green, red,
// with the top row first.
bool DecodeBmp(const std::string& f, Picture& out, std::string* error) {
    auto fail = [&](const char* m) {
        if (error) *error = m;
        return false;
    };
    // 54 bytes are the 14-byte file header plus the 40-byte info header, which covers the fixed
    // offsets read below.
    if (f.size() < 54 || f[0] != 'B' || f[1] != 'M') return fail("not a BMP file");
    const std::uint32_t offBits = Le32(f, 10);
    const std::uint32_t hdr = Le32(f, 14);
    // The sum is made in 64 bits so that a huge header size cannot wrap round and pass the test.
    if (hdr < 40 || 14ull + hdr > f.size()) return fail("BMP header cut");
    const std::int32_t w = static_cast<std::int32_t>(Le32(f, 18));
    const std::int32_t hRaw = static_cast<std::int32_t>(Le32(f, 22));
    const int bits = Le16(f, 28);
    const std::uint32_t comp = Le32(f, 30);
    std::uint32_t colours = Le32(f, 46);
    // A negative height is legal and marks rows stored top down. INT32_MIN is refused because its
    // positive counterpart does not fit an int.
    if (w <= 0 || hRaw == 0 || hRaw == INT32_MIN) return fail("zero-sized BMP picture");
    const bool topDown = hRaw < 0;
    const std::int64_t h = topDown ? -static_cast<std::int64_t>(hRaw) : hRaw;
    // Limits the picture to 2^28 pixels before the output buffer is sized from the header's
    // numbers.
    if (static_cast<std::int64_t>(w) * h > (1ll << 28)) return fail("BMP picture too large");
    // A 16-bit picture with comp 3 gets past this test but is refused by the depth test that
    // follows.
    if (comp != 0 && !(comp == 3 && (bits == 32 || bits == 16)))
        return fail("compressed BMP pictures are not supported");
    if (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32)
        return fail("unsupported BMP bit depth");
    // Rows are padded to whole 4-byte units. Five pixels of 24 bits are 120 bits, (120 + 31) / 32
    // = 4 units, so 16 bytes.
    const std::uint64_t stride = ((static_cast<std::uint64_t>(w) * bits + 31) / 32) * 4;
    // offBits is compared first, which keeps the subtraction from going below zero.
    if (offBits > f.size() || stride * h > f.size() - offBits)
        return fail("BMP pixel data past the end of the file");
    std::vector<std::uint8_t> palette;
    if (bits <= 8) {
        // A count of 0 stands for the full table, 2 to the power of bits. Larger counts are cut to
        // that size, as a pixel cannot address more entries.
        if (colours == 0 || colours > (1u << bits)) colours = 1u << bits;
        const std::size_t pal = 14 + hdr;
        // The palette has to end before the pixel data. Since offBits was already held within the
        // file, this also keeps the copy below in bounds.
        if (pal + 4ull * colours > offBits) return fail("BMP palette cut");
        palette.assign(f.begin() + static_cast<std::ptrdiff_t>(pal),
                       f.begin() + static_cast<std::ptrdiff_t>(pal + 4 * colours));
    }
    out.width = w;
    out.height = static_cast<int>(h);
    out.planes = 3;
    const std::size_t plane = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
    out.pixels.assign(plane * 3, 0);
    for (std::int64_t r = 0; r < h; ++r) {
        // Bottom-up files store the last row first: with h = 3, output row 0 is taken from file
        // row 2.
        const std::size_t src = offBits + static_cast<std::size_t>((topDown ? r : h - 1 - r) * stride);
        const auto* row = reinterpret_cast<const std::uint8_t*>(f.data()) + src;
        for (std::int32_t x = 0; x < w; ++x) {
            std::uint8_t b, g, rr;
            if (bits >= 24) {
                // Pixels of 24 and 32 bits both start with blue, green, red; the step of bits / 8
                // passes over the fourth byte of the 32-bit form.
                const std::uint8_t* p = row + static_cast<std::size_t>(x) * (bits / 8);
                b = p[0];
                g = p[1];
                rr = p[2];
            } else {
                const std::size_t bit = static_cast<std::size_t>(x) * bits;
                const unsigned byte = row[bit / 8];
                // The leftmost pixel sits in the highest bits of a byte. With 4 bits and x = 3,
                // bit is 12, so byte 1 is shifted by 8 - 4 - 4 = 0 and its low half is the index.
                const unsigned idx = (byte >> (8 - bits - (bit % 8))) & ((1u << bits) - 1);
                // The palette may be shorter than the index range, so an index beyond it gives
                // black instead of a read past the vector.
                if (idx >= colours) {
                    b = g = rr = 0;
                } else {
                    b = palette[4 * idx];
                    g = palette[4 * idx + 1];
                    rr = palette[4 * idx + 2];
                }
            }
            const std::size_t at = static_cast<std::size_t>(r) * w + x;
            out.pixels[at] = b;
            out.pixels[plane + at] = g;
            out.pixels[2 * plane + at] = rr;
        }
    }
    return true;
}

// Splits the decoder's interleaved red, green, blue bytes into the same blue, green, red planes
// that DecodeBmp fills, so later code need not know the source format. out is written only after
// decoding succeeded.
bool DecodeJpeg(const std::string& f, Picture& out, std::string* error) {
    io::jpeg::Image image;
    // A cut file is refused, not read with its missing part grey.
    if (!io::jpeg::Decode(reinterpret_cast<const std::uint8_t*>(f.data()), f.size(), image, error,
                          io::jpeg::kMaxPixels, false))
        return false;
    const std::size_t w = static_cast<std::size_t>(image.width), h = static_cast<std::size_t>(image.height);
    out.width = image.width;
    out.height = image.height;
    out.planes = 3;
    out.pixels.assign(w * h * 3, 0);
    for (std::size_t i = 0; i < w * h; ++i) {
        out.pixels[i] = image.rgb[3 * i + 2];         // blue
        out.pixels[w * h + i] = image.rgb[3 * i + 1]; // green
        out.pixels[2 * w * h + i] = image.rgb[3 * i]; // red
    }
    return true;
}

} // namespace

// Reads size and density without decoding the pixels. info is reset first, so after a failure it
// holds defaults and not the values of an earlier picture.
bool ReadJpegInfo(const std::string& f, JpegInfo& info) {
    info = JpegInfo{};
    io::jpeg::Info header;
    if (!io::jpeg::ReadInfo(reinterpret_cast<const std::uint8_t*>(f.data()), f.size(), header)) return false;
    info.width = header.width;
    info.height = header.height;
    info.xDensity = DensityPerMm(header.densityUnit, header.xDensity);
    info.yDensity = DensityPerMm(header.densityUnit, header.yDensity);
    return true;
}

// Chooses the decoder by the leading bytes, not by a file name.
bool DecodePicture(const std::string& f, Picture& out, std::string* error) {
    if (f.size() >= 2 && f[0] == 'B' && f[1] == 'M') return DecodeBmp(f, out, error);
    // The casts matter where char is signed: 0xFF would otherwise compare as -1 and not match.
    if (f.size() >= 2 && static_cast<std::uint8_t>(f[0]) == 0xFF && static_cast<std::uint8_t>(f[1]) == 0xD8)
        return DecodeJpeg(f, out, error);
    if (error) *error = "not a BMP or JPEG picture";
    return false;
}

// Compresses to memory and copies the result to out. rgb holds three interleaved bytes per pixel
// even when colour is false; the grey value is then computed here, row by row.
bool WriteJpeg(const std::vector<std::uint8_t>& rgb, int width, int height, bool colour, int quality,
               int xDensity, int yDensity, std::string& out, std::string* error) {
    if (width <= 0 || height <= 0 || rgb.size() < static_cast<std::size_t>(width) * height * 3) {
        if (error) *error = "no pixels to write";
        return false;
    }
    jpeg_compress_struct cinfo;
    JpegError err;
    unsigned char* mem = nullptr;
    unsigned long memSize = 0;
    // Declared before setjmp so that a jump out of libjpeg does not skip its destructor.
    std::vector<std::uint8_t> grey;
    cinfo.err = jpeg_std_error(&err.mgr);
    // The handlers are installed before jpeg_create_compress, so errors raised there already come
    // back here.
    err.mgr.error_exit = ErrorExit;
    err.mgr.emit_message = Silent;
    // setjmp returns 0 on the direct call and 1 when ErrorExit jumps back, which makes this block
    // the error path for the libjpeg calls below.
    if (setjmp(err.jump)) {
        if (error) *error = err.message;
        jpeg_destroy_compress(&cinfo);
        std::free(mem);
        return false;
    }
    jpeg_create_compress(&cinfo);
    jpeg_mem_dest(&cinfo, &mem, &memSize);
    cinfo.image_width = static_cast<JDIMENSION>(width);
    cinfo.image_height = static_cast<JDIMENSION>(height);
    cinfo.input_components = colour ? 3 : 1;
    cinfo.in_color_space = colour ? JCS_RGB : JCS_GRAYSCALE;
    // The defaults depend on in_color_space, so that is set above. They also reset quality and
    // density, so those settings have to follow this call.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    cinfo.write_JFIF_header = TRUE;
    cinfo.density_unit = 2;
    // The JFIF density fields are 16 bits wide; clamping prevents a large value from wrapping.
    cinfo.X_density = static_cast<UINT16>(std::clamp(xDensity, 0, 65535));
    cinfo.Y_density = static_cast<UINT16>(std::clamp(yDensity, 0, 65535));
    jpeg_start_compress(&cinfo, TRUE);
    if (!colour) grey.resize(static_cast<std::size_t>(width));
    // jpeg_write_scanlines advances next_scanline, which ends the loop.
    while (cinfo.next_scanline < cinfo.image_height) {
        const std::uint8_t* src = rgb.data() + static_cast<std::size_t>(cinfo.next_scanline) * width * 3;
        JSAMPROW rows[1];
        if (colour) {
            // The libjpeg interface takes a non-const row pointer, though it only reads the
            // samples when compressing.
            rows[0] = const_cast<JSAMPLE*>(src);
        } else {
            // Weighted luma, truncated: pure green 255 gives 149.685 and is stored as 149.
            for (int x = 0; x < width; ++x)
                grey[static_cast<std::size_t>(x)] = static_cast<std::uint8_t>(
                    0.587 * src[3 * x + 1] + 0.299 * src[3 * x] + 0.114 * src[3 * x + 2]);
            rows[0] = grey.data();
        }
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    // Must come after jpeg_finish_compress, which flushes the last bytes and sets mem and memSize
    // to their final values.
    out.assign(reinterpret_cast<const char*>(mem), memSize);
    jpeg_destroy_compress(&cinfo);
    std::free(mem);
    return true;
}

// Builds a byte image with dimensions in the order planes, rows, columns, or rows, columns for a
// single plane. Planes beyond the third are dropped.
DataSet PictureToDataSet(const Picture& p, const JpegInfo& info) {
    DataSet d;
    d.instance = p.width > 100 ? "Video" : "Image";
    d.type = 1;
    d.colour = 0xFFFFFF;
    const bool colour = p.planes > 1;
    if (colour) {
        d.sizes = {std::min(p.planes, 3), p.height, p.width};
    } else {
        d.sizes = {p.height, p.width};
    }
    // Count() follows from sizes, so sizes has to be set first; p.pixels must hold at least that
    // many bytes.
    d.bytes.assign(p.pixels.begin(), p.pixels.begin() + static_cast<std::ptrdiff_t>(d.Count()));
    // There is one axis more than dimensions: the last one describes the values themselves.
    d.axes.resize(d.sizes.size() + 1);
    const std::size_t ya = colour ? 1 : 0, xa = ya + 1;
    d.axes[ya].name = "Y";
    d.axes[xa].name = "X";
    // Both densities are needed for a scale. The range is centred on zero: 200 columns at density
    // 100 give g = 2000, so X runs from -1000 to 1000.
    if (info.xDensity > 0 && info.yDensity > 0) {
        const double f = p.height * 1000.0 / info.yDensity, g = p.width * 1000.0 / info.xDensity;
        d.axes[ya].title = "Y (\xC2\xB5m)";
        d.axes[ya].unit = "\xC2\xB5m";
        d.axes[ya].hasRange = true;
        d.axes[ya].first = -f / 2;
        d.axes[ya].last = f / 2;
        d.axes[xa].title = "X (\xC2\xB5m)";
        d.axes[xa].unit = "\xC2\xB5m";
        d.axes[xa].hasRange = true;
        d.axes[xa].first = -g / 2;
        d.axes[xa].last = g / 2;
    }
    if (colour) {
        d.axes[0].title = "Color";
        d.axes[0].name = "Color";
        d.axes[0].unit = "rgb";
    }
    Axis& v = d.axes.back();
    v.title = "Intensity";
    v.name = "Intens";
    v.unit = "au";
    return d;
}

// Returns an empty string when the shape can be stored as a picture, otherwise the reason.
// ImageToRgb relies on it to bound the dimension count before it indexes sizes.
std::string PictureShapeError(const std::vector<std::int32_t>& sizes) {
    const std::size_t n = sizes.size();
    if (n < 2 || n > 3)
        return "a picture holds data of two or three dimensions (planes, rows, columns), not of " +
               std::to_string(n);
    if (n == 3 && (sizes[0] < 1 || sizes[0] > 3))
        return "a picture holds at most three colour planes, not " + std::to_string(sizes[0]) +
               " (spectra or a stack of " + std::to_string(sizes[0]) + " planes)";
    return {};
}

// Produces the interleaved bytes and densities that WriteJpeg takes. Byte data is copied as it is;
// other data is stretched from its minimum and maximum to 0..255.
bool ImageToRgb(const DataSet& d, std::vector<std::uint8_t>& rgb, int& width, int& height, bool& colour,
                int& xDensity, int& yDensity, std::string* error) {
    const int n = d.Dims();
    if (std::string why = PictureShapeError(d.sizes); !why.empty()) {
        if (error) *error = why;
        return false;
    }
    if (d.Count() == 0 || (d.type == 1 ? d.bytes.size() : d.values.size()) < d.Count()) {
        if (error) *error = "the image has no elements";
        return false;
    }
    double vmin, vmax, x0, x1, y0, y1;
    d.ValueRange(vmin, vmax);
    d.AxisRange(n - 1, x0, x1);
    d.AxisRange(n - 2, y0, y1);
    double vr = vmax - vmin, xr = std::fabs(x1 - x0), yr = std::fabs(y1 - y0);
    // A flat image would divide by zero; with a range of 1 its elements become 0, so it comes out
    // black.
    if (vr == 0) vr = 1;
    // Keeps the density division at the end finite when an axis has no extent or an infinite one.
    if (xr == 0 || !std::isfinite(xr)) xr = 1;
    if (yr == 0 || !std::isfinite(yr)) yr = 1;
    width = d.sizes[static_cast<std::size_t>(n - 1)];
    height = d.sizes[static_cast<std::size_t>(n - 2)];
    const std::size_t planes = d.Count() / (static_cast<std::size_t>(width) * height);
    rgb.assign(static_cast<std::size_t>(width) * height * 3, 0);
    for (int r = 0; r < height; ++r) {
        for (int q = 0; q < 3; ++q) {
            // Planes are stored blue first while the output wants red first, so channel 0 reads
            // plane 2. A two-dimensional image feeds plane 0 to the three channels and comes out
            // grey.
            const std::size_t plane = n == 2 ? 0 : static_cast<std::size_t>(2 - q);
            // Channels without a plane keep the 0 set above: with two planes, red stays 0.
            if (plane >= planes) continue;
            const std::size_t base = (plane * height + r) * static_cast<std::size_t>(width);
            for (int i = 0; i < width; ++i) {
                std::uint8_t v;
                if (d.type == 1) {
                    v = d.bytes[base + i];
                } else {
                    // With values from 0 to 4, a value of 1 gives 63.75, truncated to 63.
                    double t = std::trunc((d.values[base + i] - vmin) * 255 / vr);
                    // Written as a negation so that NaN, which fails comparisons, also becomes 0;
                    // converting NaN to an integer is undefined.
                    if (!(t >= 0)) t = 0;
                    if (t > 255) t = 255;
                    v = static_cast<std::uint8_t>(t);
                }
                rgb[(static_cast<std::size_t>(r) * width + i) * 3 + q] = v;
            }
        }
    }
    colour = n > 2;
    // Inverse of the scale in PictureToDataSet: 200 columns over a range of 2000 give 100. The cap
    // is the largest value of the 16-bit JPEG field.
    xDensity = static_cast<int>(std::min(65535.0, std::trunc(width * 1000.0 / xr)));
    yDensity = static_cast<int>(std::min(65535.0, std::trunc(height * 1000.0 / yr)));
    return true;
}

} // namespace qor::filters
