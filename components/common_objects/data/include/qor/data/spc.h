// SPC spectrum files (the published "new" little-endian layout, version 0x4B): a 512-byte
// file header, an optional shared X array, then subfiles of a 32-byte header and the Y values.
// Written with single-precision Y values; read with single-precision or scaled integer Y.
#pragma once
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace qor::data {

class SpcError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct SpcSubfile {
    std::vector<float> y;
    float zStart = 0, zEnd = 0;
};

struct SpcFile {
    // Layout: 0 Y values only with evenly spaced X from firstX to lastX; 1 one X array shared
    // by every subfile; 2 each subfile with its own X values (read only, refused).
    int layout = 0;
    std::uint8_t technique = 0; // experiment technique code (file header "fexper")
    std::uint8_t xType = 0, yType = 0, zType = 0;
    double firstX = 0, lastX = 0;
    std::vector<float> x; // layout 1
    std::vector<SpcSubfile> subfiles;
    std::string comment;    // at most 129 characters are kept
    std::uint32_t date = 0; // packed: minute | hour << 6 | day << 11 | month << 16 | year << 20

    static std::uint32_t packDate(unsigned year, unsigned month, unsigned day, unsigned hour,
                                  unsigned minute);
    std::string dateText() const; // "month/day/year hour:minute"
    std::uint32_t points() const;

    // Throws SpcError when the subfiles differ in length or the layout cannot be written.
    std::vector<std::uint8_t> encode() const;
    // Throws SpcError with a description of what is wrong with the bytes.
    static SpcFile decode(std::span<const std::uint8_t> bytes);
};

} // namespace qor::data
