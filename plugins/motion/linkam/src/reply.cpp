/*
 * Turns the raw bytes of a status frame into numbers, checking the four digits before the result
 * is touched.
 */
#include "reply.h"

namespace qor::linkam {

namespace {
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}
} // namespace

bool DecodeStatusFrame(const unsigned char (&frame)[kStatusFrameBytes], StatusFrame* out) {
    int value = 0;
    for (int i = 6; i < 10; ++i) {
        const int d = HexDigit(static_cast<char>(frame[i]));
        if (d < 0) return false;
        value = value * 16 + d;
    }
    out->status = frame[0];
    out->error = frame[1] & 0x3F;
    // The 16-bit cast restores the sign: "FF38" reads as 65336, becomes -200 and gives -20.0
    // degrees.
    out->temperature = static_cast<std::int16_t>(static_cast<std::uint16_t>(value)) * 0.1 + 1e-7;
    return true;
}

} // namespace qor::linkam
