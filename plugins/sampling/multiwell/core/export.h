#pragma once
// The settings and file names of the export output "MWOutput.Export", the plate parameter
// file ".mwp" layout and the two text formats (list of points, list of names).

#include <array>
#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "qor/mapping.h"
#include "qor/types.h"

namespace qor::os {
class Archive;
class ArchiveStream;
} // namespace qor::os

namespace qor::multiwell {

class Plate;
class MapList;

inline constexpr std::uint32_t kOutputVersion = 0x60300;
inline constexpr int kNameParts = 10;
inline constexpr int kOutputKinds = 3;

// Name-part codes.
enum NamePart : std::uint32_t {
    kPartNone = 0,
    kPartYear,
    kPartMonth,
    kPartDay,
    kPartHour,
    kPartMinute,
    kPartSecond,
    kPartPlateId,
    kPartWellName,
    kPartRow,
    kPartColumn,
    kPartNInWell,
    kPartGlobalN,
    kPartAxis1,
    kPartAxis2,
    kPartAxis3,
    kPartAxis4,
    kPartCount
};
extern const char* const kNamePartItems[kPartCount];

struct ExportSettings {
    std::array<std::string, kOutputKinds> folder{"c:\\", "c:\\", "c:\\"};
    std::array<std::string, kOutputKinds> format{};
    std::array<std::array<std::string, kNameParts>, kOutputKinds> separator{};
    std::array<std::array<std::uint32_t, kNameParts>, kOutputKinds> argument{};

    ExportSettings();
    HResult Save(os::Archive& ar) const;
    // Another version or a short record: E_FAIL, settings unchanged.
    HResult Load(os::Archive& ar);
};

struct ExportPoint {
    std::string plateId, wellName;
    std::int32_t column = 0, row = 0, repeat = 0, counter = 0;
    const MapPointList* points = nullptr;
};

// A name part that came from data (plate ID, well names): separators, drive colons, ".." and
// control characters cannot move the file out of the export folder.
std::string SafeNamePart(const std::string& text);
// The file name (without extension) of kind index k: Folder[k], then each part's separator and
// text. Date parts read `now`.
std::string BuildExportName(const ExportSettings& s, int k, const ExportPoint& p, const std::tm& now);
// Creates every folder level of the name's folder part ("\" and "/" separate); false when a
// level cannot be created.
bool MakeDirectoryPath(const std::string& name);
// The file name with the extension appended when it has none ("ext" without a dot).
std::string AppendDefaultExtension(const std::string& name, const std::string& ext);

// ---- plate parameter files ----
enum ParamFileFlags : std::uint32_t {
    kParamPlate = 1,
    kParamMapping = 2,
    kParamAcq = 4,
    kParamOutput = 8,
    kParamList = 16
};
inline constexpr std::uint32_t kMappingBlockVersion = 0x60402;
inline constexpr std::uint32_t kOutputBlockVersion = 0x60302;

struct ParamDirectoryEntry {
    std::int32_t flag = 0;
    std::int32_t offset = 0;
};
// Reads "MWP1", the count (1..8) and the directory; E_FAIL for anything else.
HResult ReadParamDirectory(os::Archive& ar, std::vector<ParamDirectoryEntry>& dir);
void WriteParamDirectory(os::Archive& ar, const std::vector<ParamDirectoryEntry>& dir);

// The main dialog's settings that a mapping block carries.
struct MappingBlock {
    std::int32_t selectMode = 0, customAcq = 0, customMap = 0, videoDisplay = 0, videoCapture = 0;
    std::string mapperName;
};
void WriteMappingBlockHead(os::Archive& ar, const MappingBlock& m);
HResult ReadMappingBlockHead(os::Archive& ar, MappingBlock& m);

struct OutputBlock {
    std::array<std::uint32_t, 3> mode{};
    std::array<std::string, 3> name{};
};
void WriteOutputBlockHead(os::Archive& ar, const OutputBlock& o);
// A count above 10 is refused; pairs beyond the third are read and dropped.
HResult ReadOutputBlockHead(os::Archive& ar, OutputBlock& o);

// ---- text files ----
// "%g, %g, %g\r\n" per included entry; nothing (false) when the list is empty.
std::string PointsFileText(const MapList& list);
// One point (x, y, z) per line (LF, CR or CR LF; a last line without a break too); missing
// values 0.
std::vector<std::array<double, 3>> ParsePointsFile(const std::string& text);
// Cells separated by ",", ";", TAB; rows by LF, CR or CR LF: (column, row, text).
struct NameCell {
    std::int32_t column, row;
    std::string text;
};
std::vector<NameCell> ParseNamesFile(const std::string& text);
// Reads a whole file; false when it cannot be read or is larger than `limit` bytes.
bool ReadWholeFile(const std::string& nativePath, std::string& out, std::size_t limit = 64u << 20);

} // namespace qor::multiwell

namespace qor::multiwell {

// Writes a ".mwp" file: the header, then each block (a writer that answers false wrote nothing
// and leaves the directory); the header is written again at offset 0 with the final directory.
struct ParamBlockWriter {
    std::int32_t flag;
    std::function<bool(os::Archive&)> write;
};
HResult WriteParamFile(os::ArchiveStream& stream, const std::vector<ParamBlockWriter>& blocks);
// Reads the directory and calls `read`(flag, archive) for each entry whose flag is in `request`,
// in directory order, positioned at its block (an unreachable offset is skipped). `available`
// receives the OR of the known flags. A bad header: E_FAIL.
HResult ReadParamFile(os::ArchiveStream& stream, std::uint32_t request, std::uint32_t* available,
                      const std::function<void(std::int32_t, os::Archive&)>& read);

} // namespace qor::multiwell
