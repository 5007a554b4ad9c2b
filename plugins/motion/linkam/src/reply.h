#pragma once
// The stage's status frame ("T" reply), on its own so that the fuzz target reads frames through
// the function the controller uses.

#include <cstdint>

namespace qor::linkam {

inline constexpr int kStatusFrameBytes = 11;

struct StatusFrame {
    int status = 0;         // byte 0
    std::int32_t error = 0; // byte 1, low six bits
    double temperature = 0; // degrees
};

// Status, error, four bytes skipped, four hexadecimal digits (tenths of a degree, 16-bit two's
// complement), the end byte. False for a digit that is not hexadecimal.
bool DecodeStatusFrame(const unsigned char (&frame)[kStatusFrameBytes], StatusFrame* out);

} // namespace qor::linkam
