// Detra32's data post-processing, on the words of the acquisition buffer: the offset correction
// of the first ADC (0x8000 added to each word) and the removal of the extra pixels that the
// controller sends in front of every region row.
#pragma once

#include <cstdint>
#include <vector>

namespace detra32 {

// Adds 0x8000 (modulo 2^16) to the first `n` words when `offset`; then, when `extra` is not 0,
// compacts `rows` rows of the regions of the given binned widths: the first row stays where it
// is (after the first extra pixels), every later row is moved up to follow the previous one.
// Nothing outside the `size` words of `buf` is touched.
void CorrectAndCompact(uint16_t* buf, int64_t size, int64_t n, bool offset, int64_t rows,
                       const std::vector<int64_t>& widths, int64_t extra);

} // namespace detra32
