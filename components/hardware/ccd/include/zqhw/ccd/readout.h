// Pieces of the CCD read-outs shared by the controllers and measured by the benchmark.
#pragma once

#include <qor/com/com.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct IZQDataProvider;
struct IZQResultsObject;
struct IZQResultsProvider;

namespace zqhw::ccd {

// The largest frame a read-out takes from a controller.
inline constexpr size_t kMaxTransferBytes = 64u << 20;
// The longest multi-acquisition series a controller is asked for or taken at its word for: each
// acquisition of a series holds a data object per area.
inline constexpr long kMaxAcquisitionCount = 0xFFFF;

// A table file: a count line and that many values, each 8 hexadecimal digits at the start of
// its line. strict: a value line that does not parse fails the file (else it reads as -1).
// False when the file is missing, the count line is not 8 hexadecimal digits, the count is over
// the cap, or the file ends early.
bool ReadTableFile(const std::string& path, std::vector<uint32_t>& values, bool strict);

// A value of a controller's reply as a whole number: false for NaN, an infinity or a value
// outside the range of long (the fraction is dropped).
bool ReplyLong(double value, long* out);
// The same for a count or size in 0..max.
bool ReplyCount(double value, size_t max, long* out);

// Puts the rows of each of `blocks` blocks back in reverse order. rowUnits: the length of each
// row in units of `unit` bytes, in the order they arrive. Nothing happens when the blocks do not
// fit in `bytes`.
void FlipRows(uint8_t* data, size_t bytes, size_t unit, const std::vector<size_t>& rowUnits, size_t blocks);

// The 32-bit element buffer of a data object (nullptr when it has none).
LONG* DataPointer(IZQDataProvider* d);

// Appends every data object of `from` to `to`, each with its own description as identifier.
void AppendAllDataObjects(IZQResultsObject* from, IZQResultsProvider* to);

// Converts `rows` rows of `cols` big-endian points of `pointBytes` (2 or 4) bytes each, that
// start `extra` points into rows of `cols + extra` points, into 32-bit elements.
void ConvertBigEndianRows(const uint8_t* src, size_t pointBytes, long rows, long cols, long extra, LONG* dst);

} // namespace zqhw::ccd
