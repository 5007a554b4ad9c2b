// JPEG decoding through libjpeg (6b interface): still pictures and the frames of motion-JPEG
// cameras. Every call is self-contained and safe on any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qor::io::jpeg {

// A decoded picture: rows top first, three bytes per pixel in the order red, green, blue.
struct Image {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb;
};

// The header of a JPEG stream. Density unit as stored: 0 none, 1 dots per inch, 2 per cm.
struct Info {
    int width = 0;
    int height = 0;
    int densityUnit = 0;
    int xDensity = 0;
    int yDensity = 0;
};

// Default limit of Decode: pictures of more pixels are refused (a broken header cannot make the
// decoder allocate without bound).
inline constexpr std::size_t kMaxPixels = std::size_t{1} << 26;

// Decodes a whole JPEG stream. False with a message in *error for anything that is not a
// decodable picture of 1 to maxPixels pixels; `out` is then left empty. A stream that ends
// early or carries corrupt data is refused unless acceptCut is set (then the missing part
// stays as libjpeg fills it, as picture files have always been read).
bool Decode(const std::uint8_t* data, std::size_t size, Image& out, std::string* error = nullptr,
            std::size_t maxPixels = kMaxPixels, bool acceptCut = false);
// Reads the header only; false when the bytes do not start a JPEG stream.
bool ReadInfo(const std::uint8_t* data, std::size_t size, Info& info);

} // namespace qor::io::jpeg
