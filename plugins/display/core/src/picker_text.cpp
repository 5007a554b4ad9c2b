/*
 * Turns drawing-tool records into hexadecimal text and back, and brushes into fill indices and
 * back. FormatValueText and ParseValueText share one layout: the record's bytes, then four extra
 * bytes, low digit first. The index functions share another: 0 is solid, 15 hollow, and a hatch
 * its number plus 1.
 */
#include <cstring>

#include "qor/display/display.h"

namespace qor::display {

std::string FormatValueText(const void* record, std::size_t size, const std::uint32_t* extra) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    auto put = [&](const std::uint8_t* p, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) {
            // Low digit first: the byte 0x1F is written as F1.
            out += kHex[p[i] & 0xF];
            out += kHex[p[i] >> 4];
        }
    };
    if (record) put(static_cast<const std::uint8_t*>(record), size);
    if (extra) put(reinterpret_cast<const std::uint8_t*>(extra), 4);
    return out;
}

static int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

void ParseValueText(const char* text, void* record, std::size_t size, std::uint32_t* extra) {
    // Clearing comes before the null test, so a null text yields zeros rather than old contents.
    if (record) std::memset(record, 0, size);
    if (extra) *extra = 0;
    if (!text) return;
    const std::size_t len = std::strlen(text);
    std::uint8_t bytes[64 + 4] = {};
    const std::size_t total = size + (extra ? 4 : 0);
    std::size_t n = 0;
    // 2 * n + 1 < len asks for a whole pair, so an odd last digit is dropped; bytes not reached
    // stay zero.
    for (; n < total && n < sizeof bytes && 2 * n + 1 < len; ++n) {
        const int lo = HexDigit(text[2 * n]), hi = HexDigit(text[2 * n + 1]);
        if (lo < 0 || hi < 0) break; // an unreadable pair ends the text
        bytes[n] = std::uint8_t(lo | hi << 4);
    }
    if (record) std::memcpy(record, bytes, size);
    if (extra) std::memcpy(extra, bytes + size, 4);
}

std::size_t PickerRecordSize(int kind) {
    switch (kind) {
    case 0:
        return sizeof(LOGPEN);
    case 1:
        return sizeof(LOGFONT);
    case 2:
        return sizeof(LOGBRUSH);
    case 3:
        return sizeof(COLORREF);
    default:
        return 0;
    }
}

int FillIndexFromBrush(const LOGBRUSH& b) {
    if (b.lbStyle == 1) return 15; // BS_HOLLOW
    if (b.lbStyle == 0) return 0;  // BS_SOLID
    return int(b.lbHatch) + 1;
}

// Index 16 is solid too, so FillIndexFromBrush gives it back as 0.
LOGBRUSH BrushFromFillIndex(int fill, COLORREF colour) {
    LOGBRUSH b;
    b.lbColor = colour;
    if (fill == 15)
        b.lbStyle = 1;
    else if (fill == 0 || fill == 16)
        b.lbStyle = 0;
    else
        b.lbStyle = 2, b.lbHatch = os::DWORD(fill - 1);
    return b;
}

} // namespace qor::display
