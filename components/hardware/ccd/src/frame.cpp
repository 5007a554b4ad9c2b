// The read-outs' handling of what a controller sends (reply values, frame bytes), kept free of
// the COM runtime so that the fuzz target can compile it on its own.
#include <cmath>
#include <cstring>

#include "zqhw/ccd/readout.h"

namespace zqhw::ccd {

bool ReplyLong(double value, long* out) {
    // 2^63: the first double beyond the range of a 64-bit long.
    if (!std::isfinite(value) || value <= -9223372036854775808.0 || value >= 9223372036854775808.0)
        return false;
    *out = static_cast<long>(value);
    return true;
}

bool ReplyCount(double value, size_t max, long* out) {
    if (!std::isfinite(value) || value < 0 || value > static_cast<double>(max)) return false;
    *out = static_cast<long>(value);
    return true;
}

void FlipRows(uint8_t* data, size_t bytes, size_t unit, const std::vector<size_t>& rowUnits, size_t blocks) {
    if (unit == 0) return;
    const size_t units = bytes / unit;
    size_t blockUnits = 0;
    for (size_t r : rowUnits) {
        if (r > units - blockUnits) return; // the rows of one block do not fit
        blockUnits += r;
    }
    if (blockUnits == 0 || blocks > units / blockUnits) return;
    std::vector<uint8_t> copy(blockUnits * unit);
    for (size_t j = 0; j < blocks; ++j) {
        uint8_t* block = data + j * blockUnits * unit;
        std::memcpy(copy.data(), block, copy.size());
        const uint8_t* src = copy.data();
        uint8_t* dst = block + blockUnits * unit;
        for (size_t r : rowUnits) {
            dst -= r * unit;
            std::memcpy(dst, src, r * unit);
            src += r * unit;
        }
    }
}

void ConvertBigEndianRows(const uint8_t* src, size_t pointBytes, long rows, long cols, long extra,
                          LONG* dst) {
    const size_t rowBytes = static_cast<size_t>(cols + extra) * pointBytes;
    for (long r = 0; r < rows; ++r) {
        const uint8_t* p = src + r * rowBytes + static_cast<size_t>(extra) * pointBytes;
        LONG* out = dst + static_cast<size_t>(r) * cols;
        if (pointBytes == 2) {
            for (long c = 0; c < cols; ++c, p += 2)
                out[c] = static_cast<LONG>((static_cast<uint32_t>(p[0]) << 8) | p[1]);
        } else {
            for (long c = 0; c < cols; ++c, p += 4)
                out[c] = static_cast<LONG>((static_cast<uint32_t>(p[0]) << 24) |
                                           (static_cast<uint32_t>(p[1]) << 16) |
                                           (static_cast<uint32_t>(p[2]) << 8) | p[3]);
        }
    }
}

} // namespace zqhw::ccd
