/*
 * Turns export settings and measuring-point data into output file names, and reads and writes
 * plate parameter files and two plain text formats. A name is built from the folder and up to ten
 * separator-and-part pairs, after which its folders can be created and an extension added. A
 * parameter file is a small directory of flags and offsets followed by independent blocks; the
 * block head functions are meant to run inside the callbacks given to the file writer and reader,
 * which catch the archive errors those functions let through. The text parsers share one line
 * splitter and fill gaps with defaults instead of failing.
 */
#include "export.h"

#include <cstdio>
#include <cstring>
#include <fstream>

#include "map_list.h"
#include "qor/os/archive.h"
#include "qor/os/file_name.h"
#include "qor/os/paths.h"
#include "qor/os/text.h"

namespace qor::multiwell {

// Indexed by the NamePart codes, so the order here must match the enum. Save stores these codes as
// numbers, so a new part inserted in the middle would change the meaning of settings already
// saved.
const char* const kNamePartItems[kPartCount] = {
    "",         "Year",      "Month",     "Day",       "Hour",      "Minute",
    "Second",   "Plate Id",  "Well Name", "MW Row",    "MW Column", "N in well",
    "Global N", "1-st Axis", "2-nd Axis", "3-rd Axis", "4-th Axis"};

// With these defaults a plate "P1" and a well "A1" give "c:\P1-A1" for each output kind; the
// remaining eight parts stay kPartNone with empty separators and add nothing.
ExportSettings::ExportSettings() {
    for (int k = 0; k < kOutputKinds; ++k) {
        argument[static_cast<std::size_t>(k)][0] = kPartPlateId;
        separator[static_cast<std::size_t>(k)][1].assign(1, '-');
        // Spectra too are named by the well, so that exports of different wells differ.
        argument[static_cast<std::size_t>(k)][1] = kPartWellName;
    }
}

// The order of the fields is the format: Load reads them back in the same sequence with no names
// or lengths per field, so a change here needs the same change there and a new kOutputVersion.
HResult ExportSettings::Save(os::Archive& ar) const {
    try {
        ar << kOutputVersion;
        for (int k = 0; k < kOutputKinds; ++k) {
            const auto kk = static_cast<std::size_t>(k);
            ar.WriteString(folder[kk]);
            ar.WriteString(format[kk]);
            for (int i = 0; i < kNameParts; ++i) {
                ar.WriteString(separator[kk][static_cast<std::size_t>(i)]);
                ar << static_cast<std::int32_t>(argument[kk][static_cast<std::size_t>(i)]);
            }
        }
    } catch (const os::ArchiveError&) {
        return kFail;
    }
    return kOk;
}

HResult ExportSettings::Load(os::Archive& ar) {
    try {
        std::uint32_t v = 0;
        ar >> v;
        if (v != kOutputVersion) return kFail;
        // Filled aside and assigned only after the last field was read, so a record that ends
        // halfway cannot leave a mix of old and new values.
        ExportSettings s;
        for (int k = 0; k < kOutputKinds; ++k) {
            const auto kk = static_cast<std::size_t>(k);
            s.folder[kk] = ar.ReadString();
            s.format[kk] = ar.ReadString();
            for (int i = 0; i < kNameParts; ++i) {
                s.separator[kk][static_cast<std::size_t>(i)] = ar.ReadString();
                std::int32_t a = 0;
                ar >> a;
                // The code is not range checked here; BuildExportName lets an unknown one fall to
                // its default case, where it adds no text.
                s.argument[kk][static_cast<std::size_t>(i)] = static_cast<std::uint32_t>(a);
            }
        }
        *this = s;
    } catch (const os::ArchiveError&) {
        return kFail;
    }
    return kOk;
}

std::string SafeNamePart(const std::string& text) {
    return os::SafeFileName(text, '_');
}

// Only the plate ID and the well name pass through SafeNamePart. The folder and the separators are
// joined as they stand, so the folder needs its own trailing "\" and a separator may itself
// contain one to open a subfolder.
std::string BuildExportName(const ExportSettings& s, int k, const ExportPoint& p, const std::tm& now) {
    const auto kk = static_cast<std::size_t>(k);
    std::string name = s.folder[kk];
    for (int i = 0; i < kNameParts; ++i) {
        const auto ii = static_cast<std::size_t>(i);
        // Added even when the part after it yields no text, so a separator paired with kPartNone
        // works as fixed text in the name.
        if (!s.separator[kk][ii].empty()) name += s.separator[kk][ii];
        const std::uint32_t code = s.argument[kk][ii];
        switch (code) {
        case kPartYear:
            // tm_year counts from 1900, so 2024 is stored as 124 and gives "24".
            name += os::Format("%02i", now.tm_year + 1900 - 2000);
            break;
        case kPartMonth:
            name += os::Format("%02i", now.tm_mon + 1);
            break;
        case kPartDay:
            name += os::Format("%02i", now.tm_mday);
            break;
        case kPartHour:
            name += os::Format("%02i", now.tm_hour);
            break;
        case kPartMinute:
            name += os::Format("%02i", now.tm_min);
            break;
        case kPartSecond:
            name += os::Format("%02i", now.tm_sec);
            break;
        case kPartPlateId:
            name += SafeNamePart(p.plateId);
            break;
        case kPartWellName:
            name += SafeNamePart(p.wellName);
            break;
        case kPartRow:
            name += os::Format("%i", p.row);
            break;
        case kPartColumn:
            name += os::Format("%i", p.column);
            break;
        case kPartNInWell:
            name += os::Format("%i", p.repeat);
            break;
        case kPartGlobalN:
            name += os::Format("%i", p.counter);
            break;
        case kPartAxis1:
        case kPartAxis2:
        case kPartAxis3:
        case kPartAxis4: {
            // The four axis codes are consecutive, so the difference is a zero-based index:
            // kPartAxis3 gives 2. Without a point list, or with fewer axes than that, the part
            // stays empty.
            const std::size_t axis = code - kPartAxis1;
            if (p.points && axis < p.points->axes.size())
                name += os::Format("%i", p.points->axes[axis].position);
            break;
        }
        default:
            break;
        }
    }
    return name;
}

// Everything after the last separator is taken as the file name: "c:\out\P1-A1" creates "c:\out".
// A name with no separator, or with its only one at the start, has no folder to create and counts
// as success.
bool MakeDirectoryPath(const std::string& name) {
    if (name.size() < 2) return true;
    const std::size_t cut = name.find_last_of("\\/");
    if (cut == std::string::npos || cut == 0) return true;
    const std::string folder = os::NativePath(name.substr(0, cut));
    return os::CreateFolders(folder);
}

std::string AppendDefaultExtension(const std::string& name, const std::string& ext) {
    const std::size_t slash = name.find_last_of("\\/");
    const std::size_t dot = name.find_last_of('.');
    // The dot must come after the last separator, because one in a folder name is no extension:
    // "c:\v1.2\run" with "txt" or ".txt" becomes "c:\v1.2\run.txt".
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) return name;
    const std::string bare = !ext.empty() && ext[0] == '.' ? ext.substr(1) : ext;
    if (bare.empty()) return name;
    return name + "." + bare;
}

HResult ReadParamDirectory(os::Archive& ar, std::vector<ParamDirectoryEntry>& dir) {
    dir.clear();
    try {
        char magic[4];
        ar.Read(magic, 4);
        if (std::memcmp(magic, "MWP1", 4) != 0) return kFail;
        std::int32_t n = 0;
        ar >> n;
        if (n < 1 || n > 8) return kFail;
        // Each entry is two 32-bit values, 8 bytes, so a count of 5 needs 40 more bytes; a
        // truncated directory is refused before any entry is read.
        if (ar.Remaining() < static_cast<std::uint64_t>(n) * 8) return kFail;
        for (std::int32_t i = 0; i < n; ++i) {
            ParamDirectoryEntry e;
            ar >> e.flag >> e.offset;
            dir.push_back(e);
        }
    } catch (const os::ArchiveError&) {
        // Drops entries read before the error, so a failed call leaves the list empty.
        dir.clear();
        return kFail;
    }
    return kOk;
}

void WriteParamDirectory(os::Archive& ar, const std::vector<ParamDirectoryEntry>& dir) {
    ar.Write("MWP1", 4);
    ar << static_cast<std::int32_t>(dir.size());
    for (const ParamDirectoryEntry& e : dir)
        ar << e.flag << e.offset;
}

void WriteMappingBlockHead(os::Archive& ar, const MappingBlock& m) {
    ar << static_cast<std::int32_t>(kMappingBlockVersion) << m.selectMode << m.customAcq << m.customMap
       << m.videoDisplay << m.videoCapture;
    ar.WriteString(m.mapperName);
}

// Throws ArchiveError on a short block instead of returning kFail, so a caller outside
// ReadParamFile must catch it. The target is assigned last and keeps its old values on either kind
// of failure.
HResult ReadMappingBlockHead(os::Archive& ar, MappingBlock& m) {
    std::int32_t v = 0;
    ar >> v;
    if (static_cast<std::uint32_t>(v) != kMappingBlockVersion) return kFail;
    MappingBlock b;
    ar >> b.selectMode >> b.customAcq >> b.customMap >> b.videoDisplay >> b.videoCapture;
    b.mapperName = ar.ReadString();
    m = b;
    return kOk;
}

void WriteOutputBlockHead(os::Archive& ar, const OutputBlock& o) {
    ar << static_cast<std::int32_t>(kOutputBlockVersion) << static_cast<std::int32_t>(3);
    for (std::size_t i = 0; i < 3; ++i) {
        ar << static_cast<std::int32_t>(o.mode[i]);
        ar.WriteString(o.name[i]);
    }
}

HResult ReadOutputBlockHead(os::Archive& ar, OutputBlock& o) {
    std::int32_t v = 0, n = 0;
    ar >> v;
    if (static_cast<std::uint32_t>(v) != kOutputBlockVersion) return kFail;
    ar >> n;
    if (n < 0 || n > 10) return kFail;
    OutputBlock b;
    for (std::int32_t i = 0; i < n; ++i) {
        std::int32_t mode = 0;
        ar >> mode;
        // The name is read for dropped pairs too, since the archive must move past it to reach the
        // next mode or whatever follows this head. With fewer than three pairs the missing ones
        // keep mode 0 and an empty name.
        std::string name = ar.ReadString();
        if (i < 3) {
            b.mode[static_cast<std::size_t>(i)] = static_cast<std::uint32_t>(mode);
            b.name[static_cast<std::size_t>(i)] = std::move(name);
        }
    }
    o = b;
    return kOk;
}

// Entries for which GetPoint fails are left out, so a line number in the text need not equal the
// list index. "%g" keeps six significant digits: 1234.5678 is written as 1234.57.
std::string PointsFileText(const MapList& list) {
    std::string out;
    for (std::int32_t i = 0; i < list.Size(); ++i) {
        double xyz[3];
        if (Failed(list.GetPoint(i, nullptr, nullptr, xyz, nullptr, nullptr))) continue;
        out += os::Format("%g, %g, %g\r\n", xyz[0], xyz[1], xyz[2]);
    }
    return out;
}

namespace {

// Splits at LF or CR; an LF or CR right after belongs to the same break; a last line without a
// break counts.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::string line;
    bool pending = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char ch = text[i];
        if (ch == '\n' || ch == '\r') {
            lines.push_back(line);
            line.clear();
            pending = false;
            // Two break characters in a row count as one whichever they are: "a\n\nb" gives two
            // lines, while "a\n\n\nb" gives "a", an empty line and "b".
            if (i + 1 < text.size() && (text[i + 1] == '\n' || text[i + 1] == '\r')) ++i;
        } else {
            line += ch;
            pending = true;
        }
    }
    if (pending) lines.push_back(line);
    return lines;
}

} // namespace

// Each line yields a point, even an empty or unreadable one, so the point index equals the line
// index. "1.5, 2" gives (1.5, 2, 0), and text after the third number is ignored.
std::vector<std::array<double, 3>> ParsePointsFile(const std::string& text) {
    std::vector<std::array<double, 3>> points;
    for (const std::string& line : Lines(text)) {
        std::array<double, 3> p{0, 0, 0};
        std::size_t pos = 0;
        for (std::size_t k = 0; k < 3; ++k) {
            // "%lf,%lf,%lf": blanks before a number are skipped, a comma must follow.
            std::size_t used = 0;
            const std::string_view rest = std::string_view(line).substr(pos);
            const std::size_t lead = rest.find_first_not_of(" \t");
            if (lead == std::string_view::npos) break;
            const double v = os::ParseDoublePrefix(rest.substr(lead), &used);
            if (used == 0) break;
            p[k] = v;
            pos += lead + used;
            if (k < 2) {
                // The comma must follow the number directly: "1 ,2" stops after the first value
                // and gives (1, 0, 0).
                if (pos >= line.size() || line[pos] != ',') break;
                ++pos;
            }
        }
        points.push_back(p);
    }
    return points;
}

std::vector<NameCell> ParseNamesFile(const std::string& text) {
    std::vector<NameCell> cells;
    std::int32_t row = 0;
    for (const std::string& line : Lines(text)) {
        std::int32_t column = 0;
        std::string cell;
        for (char ch : line) {
            if (ch == ',' || ch == ';' || ch == '\t') {
                cells.push_back({column++, row, cell});
                cell.clear();
            } else {
                cell += ch;
            }
        }
        // The last cell has no separator behind it and is added here, so "A;;C" gives columns 0, 1
        // and 2 with the middle one empty, and an empty line still gives one empty cell and uses
        // up a row number.
        cells.push_back({column, row, cell});
        ++row;
    }
    return cells;
}

bool ReadWholeFile(const std::string& nativePath, std::string& out, std::size_t limit) {
    // Binary mode keeps CR characters and makes the size found by seeking equal the number of
    // bytes read.
    std::ifstream in(nativePath, std::ios::binary);
    if (!in) return false;
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    // Checked before the buffer is allocated, so an oversized file costs no memory; tellg gives -1
    // on failure. Up to this point the output string is untouched, but a failed read below leaves
    // it resized.
    if (size < 0 || static_cast<std::uint64_t>(size) > limit) return false;
    in.seekg(0);
    out.assign(static_cast<std::size_t>(size), '\0');
    if (size > 0 && !in.read(out.data(), size)) return false;
    return true;
}

} // namespace qor::multiwell

namespace qor::multiwell {

// The directory comes first in the file but the offsets are known only once the blocks are
// written, so it is written twice. ReadParamDirectory accepts 1 to 8 entries, so pass no more than
// 8 blocks.
HResult WriteParamFile(os::ArchiveStream& stream, const std::vector<ParamBlockWriter>& blocks) {
    try {
        os::Archive ar(stream, os::Archive::store);
        std::vector<ParamDirectoryEntry> dir;
        for (const ParamBlockWriter& b : blocks)
            dir.push_back({b.flag, 0});
        // Reserves the room with zero offsets: 4 bytes of mark, 4 of count and 8 per entry, so
        // five blocks start at byte 48.
        WriteParamDirectory(ar, dir);
        std::vector<ParamDirectoryEntry> written;
        for (std::size_t i = 0; i < blocks.size(); ++i) {
            ar.Flush();
            const auto offset = static_cast<std::int32_t>(ar.GetPosition());
            if (blocks[i].write(ar)) written.push_back({blocks[i].flag, offset});
            ar.Flush();
        }
        // The provisional header is already in the stream by now, so after kFail the caller must
        // not keep the result as a parameter file.
        if (written.empty()) return kFail;
        const std::uint64_t end = ar.GetPosition();
        ar.Seek(0);
        // Never longer than the reserved header, so it cannot overwrite the first block. If three
        // of five writers succeeded it takes 32 bytes; the 16 left over before byte 48 do no harm,
        // because blocks are found by offset.
        WriteParamDirectory(ar, written);
        ar.Seek(end);
        ar.Flush();
    } catch (const os::ArchiveError&) {
        return kFail;
    }
    return kOk;
}

// With an empty callback this only reports which blocks exist. On a bad header the available mask
// is not written.
HResult ReadParamFile(os::ArchiveStream& stream, std::uint32_t request, std::uint32_t* available,
                      const std::function<void(std::int32_t, os::Archive&)>& read) {
    os::Archive ar(stream, os::Archive::load);
    std::vector<ParamDirectoryEntry> dir;
    if (Failed(ReadParamDirectory(ar, dir))) return kFail;
    std::uint32_t mask = 0;
    for (const ParamDirectoryEntry& e : dir)
        if (e.flag == 1 || e.flag == 2 || e.flag == 4 || e.flag == 8 || e.flag == 16)
            mask |= static_cast<std::uint32_t>(e.flag);
    if (available) *available = mask;
    if (!read) return kOk;
    for (const ParamDirectoryEntry& e : dir) {
        // The mask keeps out unknown flags such as 32 even when the request has every bit set.
        if (!(static_cast<std::uint32_t>(e.flag) & request & mask)) continue;
        // The sign is tested first, because a negative offset cast to unsigned would become a huge
        // number.
        if (e.offset < 0 || static_cast<std::uint64_t>(e.offset) >= stream.Size()) continue;
        try {
            // Each block gets its own archive, placed by its absolute offset, so reading does not
            // depend on where the previous callback stopped.
            os::Archive block(stream, os::Archive::load);
            block.Seek(static_cast<std::uint64_t>(e.offset));
            read(e.flag, block);
        } catch (const os::ArchiveError&) {
            // a damaged block ends there; the next one is read
        }
    }
    // Skipped and damaged blocks still end in kOk, so a caller that needs a certain block must
    // note in its callback that it was read completely.
    return kOk;
}

} // namespace qor::multiwell
