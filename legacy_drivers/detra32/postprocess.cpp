/*
 * Turns raw acquisition words into contiguous region data, in place.
 */
#include "postprocess.h"

#include <algorithm>
#include <cstring>

namespace detra32 {

void CorrectAndCompact(uint16_t* buf, int64_t size, int64_t n, bool offset, int64_t rows,
                       const std::vector<int64_t>& widths, int64_t extra) {
    n = std::clamp<int64_t>(n, 0, size);
    if (offset)
        for (int64_t i = 0; i < n; ++i)
            buf[i] = static_cast<uint16_t>(buf[i] + 0x8000u);
    if (extra == 0 || widths.empty()) return;
    int64_t dst = 0, src = extra;
    for (int64_t row = 0; row < rows; ++row) {
        for (const int64_t w : widths) {
            if (row > 0) {
                if (w < 0 || src + w > size || dst + w > size) return;
                std::memmove(buf + dst, buf + src, static_cast<size_t>(w) * 2);
                dst += w;
            } else {
                // Row 0 is only stepped over. With extra 2 and widths 40 and 10, dst ends at 54
                // and src at 56, so row 1 lands right behind row 0.
                dst += w + extra;
            }
            src += w + extra;
        }
    }
}

} // namespace detra32
