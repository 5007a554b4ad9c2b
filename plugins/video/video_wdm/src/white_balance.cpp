// Software white balance of one row (no module state: the benchmark compiles it too).
#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace qor::wdm {

void ApplyWhiteBalance(const std::uint8_t* in, std::uint8_t* out, std::size_t w, std::int32_t red,
                       std::int32_t green, std::int32_t blue) {
    // Gains as fixed-point factors with 23 fraction bits.
    const std::uint64_t f[3] = {(static_cast<std::uint64_t>(blue) << 23) / 100,
                                (static_cast<std::uint64_t>(green) << 23) / 100,
                                (static_cast<std::uint64_t>(red) << 23) / 100};
    for (std::size_t x = 0; x < w; ++x)
        for (int c = 0; c < 3; ++c)
            out[3 * x + c] =
                static_cast<std::uint8_t>(std::min<std::uint64_t>(255, (in[3 * x + c] * f[c]) >> 23));
}

} // namespace qor::wdm
