// Small pictures drawn in code: the module bitmaps the display modules build instead of
// shipping files.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "qor/os/records.h"

namespace qor::display {

// An n x n 24-bit BMP file whose pixel (x, y from the top) is colour(x, y) (a COLORREF).
template <class F> std::vector<unsigned char> MakeBmp(int n, F colour) {
    const int row = n * 3, size = 54 + row * n;
    std::vector<unsigned char> b(std::size_t(size), 0);
    auto put32 = [&](int at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            b[std::size_t(at + i)] = static_cast<unsigned char>(v >> (8 * i));
    };
    b[0] = 'B', b[1] = 'M';
    put32(2, std::uint32_t(size)), put32(10, 54), put32(14, 40), put32(18, std::uint32_t(n)),
        put32(22, std::uint32_t(n));
    b[26] = 1, b[28] = 24;
    put32(34, std::uint32_t(row * n));
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            const os::COLORREF c = colour(x, n - 1 - y);
            unsigned char* px = b.data() + 54 + y * row + x * 3;
            px[0] = std::uint8_t(c >> 16), px[1] = std::uint8_t(c >> 8), px[2] = std::uint8_t(c);
        }
    return b;
}

} // namespace qor::display
