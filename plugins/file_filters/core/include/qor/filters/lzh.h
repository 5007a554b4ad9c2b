#pragma once
// LZHUF: LZSS over a 4096-byte ring with an adaptive Huffman coder for literals and match
// lengths and a static prefix code for the upper 6 bits of match positions. The native
// tagged format packs its element data with it (compression codes 4101 and 4102).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace qor::filters {

inline constexpr std::uint16_t kLzhCode60 = 4101; // lookahead 60 (written)
inline constexpr std::uint16_t kLzhCode14 = 4102; // lookahead 14 (read)

// Lookahead for a compression code: 60 for 4101, 14 for 4102, 0 for any other code.
int LzhLookahead(int compressionCode);

struct LzhParams {
    int lookahead = 60;        // F: 3..60 bytes
    std::uint8_t ringFill = 0; // initial ring byte (0 in the native format)
};

// Codes `size` bytes into an LZHUF bit stream (most significant bit of each byte first).
std::vector<std::uint8_t> LzhEncode(const std::uint8_t* data, std::size_t size, const LzhParams& params = {});

// Decodes exactly `outSize` bytes. False when the stream ends before they are complete
// (the bytes decoded so far are in `out`) or the parameters are invalid.
bool LzhDecode(const std::uint8_t* stream, std::size_t streamSize, std::uint8_t* out, std::size_t outSize,
               const LzhParams& params = {});

// ---- The element front end of the native format's packed block -------------------------
// Byte class (class code 1 or 5): one byte per element, differences modulo 256.
// Quantised class (any other code): 16-bit integers with a power-of-two scale from min/max.
inline bool LzhIsByteClass(int classCode) {
    return classCode == 1 || classCode == 5;
}

// The scale s of the quantised class: the largest power of two not above 65534 / range.
double LzhEncodeScale(double min, double max);
double LzhDecodeScale(double min, double max);

// Builds the packed block: 4-byte little-endian length L, then L bytes of stream.
// `getByte(i)` / `getFloat(i)` give element i for the byte / quantised class.
std::vector<std::uint8_t> LzhEncodeBlock(int classCode, std::size_t count, int compressionCode, double min,
                                         double max, const std::function<std::uint8_t(std::size_t)>& getByte,
                                         const std::function<float(std::size_t)>& getFloat);

// Appends the packed block of `count` elements to `out`: `bytes` for the byte class, `floats`
// for the quantised class. It streams over the elements and holds little more than the coded
// stream; `spare` more bytes are reserved for what the caller appends next.
void LzhAppendBlock(std::string& out, int classCode, std::size_t count, int compressionCode, double min,
                    double max, const std::uint8_t* bytes, const float* floats, std::size_t spare = 0);

// Decodes a packed block that starts at data[0] (size bytes available). Elements go to
// `bytesOut` (byte class, count bytes) or `floatsOut` (quantised class, count floats).
// Returns false with a message when the block is cut, its length runs past the data,
// or the compression code is unknown; the elements decoded before are kept.
bool LzhDecodeBlock(int classCode, std::size_t count, int compressionCode, double min, double max,
                    const std::uint8_t* data, std::size_t size, std::vector<std::uint8_t>* bytesOut,
                    std::vector<float>* floatsOut, std::string* error, std::size_t* blockSize = nullptr);

} // namespace qor::filters
