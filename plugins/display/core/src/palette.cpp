/*
 * Builds a 256-entry colour table from colour settings, allocates a cleared 24-bit pixel buffer
 * and copies finished pixels to a device context. PreparePicture fills the table before it checks
 * the size, so the table is valid even when it returns false. BlitPicture draws nothing while the
 * buffer is empty.
 */
#include <algorithm>
#include <cstring>

#include "qor/display/display.h"

namespace qor::display {

void BuildPalette(const std::uint32_t* fc, PaintBitmap& pic) {
    pic.header = ui::BITMAPINFOHEADER{};
    pic.header.biBitCount = 24;
    const std::uint32_t type = fc[1];
    pic.paletteType = static_cast<std::int32_t>(type);
    for (int i = 0; i < 256; ++i) {
        // These wrapping ramps remain for types above 11.
        int r = (i - 128) & 0xFF, g = (64 * i) & 0xFF, b = i;
        if (type <= 1) {
            r = g = b = i;
        } else if (type == 2) {
            // Blends between eight corner colours whose bits 0, 1 and 2 are blue, green and red.
            // For i = 100, s = 2 and t = 3 with a = 72 and bb = 109, so blue is 255 * 28 / 37 =
            // 192 and green stays 255.
            const int s = 7 * i / 255, t = std::min(s + 1, 7);
            int a = 255 * s / 7;
            const int bb = 255 * t / 7;
            // At i = 255 both ends coincide, and the shift avoids a division by zero.
            if (bb == a) a = a + 1;
            auto ch = [&](int bit) {
                const int st = (s >> bit & 1) ? 255 : 0, en = (t >> bit & 1) ? 255 : 0;
                return (st + (en - st) * (i - a) / (bb - a)) & 0xFF;
            };
            b = ch(0), g = ch(1), r = ch(2);
        } else if (type <= 11) {
            int R, G, B, k;
            if (type <= 8) {
                R = i, G = std::min(2 * i, 255), B = std::max(0, 2 * i - 256), k = int(type) - 3;
            } else {
                R = 0, G = i, B = 255 - i, k = int(type) - 9;
            }
            static constexpr int kPerm[6][3] = {{0, 1, 2}, {1, 2, 0}, {2, 0, 1},
                                                {0, 2, 1}, {2, 1, 0}, {1, 0, 2}};
            // Types 3 to 8 are the six channel orders of one ramp, 9 to 11 the first three orders
            // of another.
            const int old[3] = {R, G, B};
            r = old[kPerm[k][0]], g = old[kPerm[k][1]], b = old[kPerm[k][2]];
        }
        int ch[3] = {b, g, r};
        // At 50 and 50 the formula returns v itself. Contrast 75 turns 100 into 511 * 100 / 255 =
        // 200.
        if (fc[2] != 50 || fc[3] != 50) {
            const int bri = int(fc[2]) * 256 / 50, con = int(fc[3]) * 256 / 50;
            for (int& v : ch)
                v = std::clamp(bri - 256 + (2 * con - 257) * v / 255, 0, 255);
        }
        // mask bits: 0x1 red, 0x2 green, 0x4 blue; 0x8 negative
        if (!(fc[0] & 0x4)) ch[0] = 0;
        if (!(fc[0] & 0x2)) ch[1] = 0;
        if (!(fc[0] & 0x1)) ch[2] = 0;
        // The negative comes after the mask, so a masked channel ends at 255.
        if (fc[0] & 0x8)
            for (int& v : ch)
                v = 255 - v;
        pic.colors[i][0] = std::uint8_t(ch[0]);
        pic.colors[i][1] = std::uint8_t(ch[1]);
        pic.colors[i][2] = std::uint8_t(ch[2]);
        pic.colors[i][3] = 0;
    }
}

bool PreparePicture(PaintBitmap& pic, const RECT& rect, const std::uint32_t* flagColor) {
    BuildPalette(flagColor, pic);
    // A width divisible by 4 keeps rows of three-byte pixels on four-byte boundaries without
    // padding: 103 becomes 100.
    const int w = std::abs(int(rect.right - rect.left)) / 4 * 4, h = std::abs(int(rect.bottom - rect.top));
    pic.pixels.clear();
    pic.width = w;
    pic.height = h;
    pic.drawn = 0;
    pic.overlay = 0;
    pic.header.biWidth = w;
    pic.header.biHeight = h;
    if (w <= 0 || h <= 0) return false;
    try {
        pic.pixels.assign(std::size_t(w) * h * 3, 0);
    } catch (const std::bad_alloc&) {
        pic.width = pic.height = 0;
        return false;
    }
    return true;
}

void BlitPicture(ui::DC& dc, const PaintBitmap& pic, const RECT& r, std::uint32_t paintFlags) {
    if (pic.pixels.empty()) return;
    ui::BITMAPINFOHEADER h = pic.header;
    h.biWidth = pic.width;
    h.biHeight = pic.height;
    h.biBitCount = 24;
    const int w = r.right - r.left, hh = r.bottom - r.top;
    // The rounded width also makes a 103-pixel target take the stretching path.
    if (paintFlags == AREA_PAINT_SCREEN && w == pic.width && hh == pic.height)
        dc.SetDIBitsToDevice(r.left, r.top, pic.width, pic.height, 0, 0, pic.pixels.data(), &h);
    else
        dc.StretchDIBits(r.left, r.top, w, hh, 0, 0, pic.width, pic.height, pic.pixels.data(), &h);
}

} // namespace qor::display
