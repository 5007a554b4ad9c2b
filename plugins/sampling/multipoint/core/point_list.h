#pragma once
// The multi-point list (stage positions with a use flag and a comment, the wafer centre and the
// unload position), its archive record and the ".mpl" file that carries it with a description.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "qor/types.h"

namespace qor::os {
class Archive;
} // namespace qor::os

namespace qor::multipoint {

#pragma pack(push, 1)
struct MultiPointRecord {
    double x = 0, y = 0, z = 0;
    std::uint32_t flags = 0; // kExcluded: the point is not used by runs
    char comment[100] = {};  // NUL-terminated, NUL-padded; at most 99 characters
};
#pragma pack(pop)
static_assert(sizeof(MultiPointRecord) == 128, "the file record is 128 bytes");

inline constexpr std::uint32_t kExcluded = 0x8000;
inline constexpr std::uint32_t kListVersion = 0x00070401;
inline constexpr std::uint32_t kListVersionNoCoordinates = 0x00070400;
inline constexpr char kMplMagic[4] = {'M', 'P', 'L', '1'};

class PointList {
public:
    std::vector<MultiPointRecord> points;
    std::array<double, 2> centre{};
    std::array<double, 2> unload{};

    void Reset();
    std::int32_t Count() const { return static_cast<std::int32_t>(points.size()); }
    bool Valid(std::int32_t index) const { return index >= 0 && index < Count(); }
    // E_FAIL outside the list; E_FAIL for an excluded point too, with the outputs filled.
    HResult GetPoint(std::int32_t index, double* xyz, const char** comment) const;
    // mode < 0: 1 when used, 0 when excluded; mode > 0: use it (1); 0: exclude it (0).
    // Outside the list: 0, nothing changed.
    std::int32_t SetPointUse(std::int32_t index, std::int32_t mode);
    // Keeps the first 99 bytes.
    void SetComment(std::int32_t index, std::string_view text);
    // Inserts a zero record before `row` (appends when row is past the end); the new row.
    std::int32_t Insert(std::int32_t row);
    void Remove(std::int32_t row);

    // The object record: version, points, centre, unload.
    void Save(os::Archive& ar) const;
    // Reset first; another version: E_FAIL with the list empty. A short or inconsistent record:
    // E_FAIL and the list as it was before (counts are checked against the bytes left).
    HResult Load(os::Archive& ar);
};

// Writes "MPL1", the description and the list to `nativePath` (through a temporary file).
// E_FAIL when the file cannot be written.
HResult WriteMplFile(const std::string& nativePath, std::string_view description, const PointList& list);

enum class MplResult { Ok, CannotOpen, NotMpl, WrongVersion, Corrupt };
// Reads a ".mpl" file. Ok and WrongVersion (the list comes back empty) replace `description`
// and `list`; every other answer leaves both as they were.
MplResult ReadMplFile(const std::string& nativePath, std::string& description, PointList& list);

} // namespace qor::multipoint
