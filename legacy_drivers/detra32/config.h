// Detra32's files: the settings in "brenic.ini", the load file, the link file, the timing
// tables and the diagnostic channels.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace detra32 {

inline constexpr int32_t kOk = 0;
inline constexpr int32_t kEHandle = static_cast<int32_t>(0x80070006u);
inline constexpr int32_t kEInvalidArg = static_cast<int32_t>(0x80070057u);
inline constexpr int32_t kEAbort = static_cast<int32_t>(0x80004004u);
inline constexpr int32_t kEFail = static_cast<int32_t>(0x80004005u);
inline constexpr int32_t kEOutOfMemory = static_cast<int32_t>(0x8007000Eu);
inline constexpr int32_t kEAccessDenied = static_cast<int32_t>(0x80070005u);
inline constexpr int32_t kEUnexpected = static_cast<int32_t>(0x8000FFFFu);

// The numbers L1 to L16 of the load file as the record keeps them.
struct LoadConfig {
    uint16_t l2 = 0, l3 = 0;
    uint32_t l8 = 0;
    uint16_t l15 = 0, l16 = 0, totalX = 0, totalY = 0, l6 = 0, l4 = 0, l7 = 0, l5 = 0;
    uint32_t l11 = 0, l12 = 0;
    uint16_t l9 = 0, l10 = 0, l13 = 0, l14 = 0, l1 = 0;
    std::array<int32_t, 3> Info() const {
        return {static_cast<int32_t>(l2 | (static_cast<uint32_t>(l3) << 16)), static_cast<int32_t>(l8),
                static_cast<int32_t>(l15 | (static_cast<uint32_t>(l16) << 16))};
    }
};

// The CCD directory ([CCD] Dir), the link-file directory ([General] Ini) and the table-set
// directory ([ccd] dir) of "brenic.ini", each ending in a backslash (the set directory as stored).
std::string CcdDirectory();
std::string LinkDirectory();
std::string TableSetDirectory();

// "ccdload.ini" of `directory`: kEInvalidArg (null), kEAccessDenied (cannot be opened),
// CCD_E_INVALIDINITFILE (fewer than 17 numbers), else kOk with `out` filled.
int32_t ReadLoadFile(const char* directory, LoadConfig& out);
// The same from the file's text.
int32_t ParseLoadText(std::string_view text, LoadConfig& out);
// TYPE of [COMMUNICATION] in "CCD_LOC.INI" of `directory` (default 2).
int ReadLinkType(const std::string& directory);

// One timing table: at most 1024 values of 8 hexadecimal digits per line; false for a file that
// cannot be read, a count of 0 or above 1024, a missing line or a line of more than 8 digits.
bool ParseTable(const std::string& path, std::vector<uint32_t>& values);
// The same from the file's text.
bool ParseTableText(std::string_view text, std::vector<uint32_t>& values);

inline constexpr const char* kTableFiles[8] = {"stidle.tab",   "serwconv.tab", "serclear.tab", "serbin.tab",
                                               "partrans.tab", "bconvert.tab", "econvert.tab", "nidle.tab"};
inline constexpr const char* kTableStems[8] = {"\\stid", "\\serw", "\\serc", "\\serb",
                                               "\\part", "\\bcon", "\\econ", "\\nidl"};
inline constexpr uint32_t kTableAddress0 = 53248;

// Set name of a table set: "16" (ADC 0) or "14" (ADC 1) and the set number, two digits at least.
std::string TableSetName(int32_t adcSelect, int32_t set);
// Copies `from` over `to` through a temporary file; false when it could not.
bool CopyFileOver(const std::string& from, const std::string& to);

struct DiagChannel {
    const char* name;
    int32_t code;
    int32_t factor;
};
inline constexpr DiagChannel kDiagChannels[16] = {
    {"AGND", 207, 25},   {"ADC_REF", 203, 25}, {"A_EXT", 193, 25},       {"REF_RO", 194, 25},
    {"VOG", 195, 25},    {"VABD", 196, 25},    {"V5V25_RO", 197, 25},    {"V15_RO", 198, 25},
    {"SET_CS", 199, 25}, {"VTHERM", 200, 25},  {"CCD_TEMP", 201, 25000}, {"SINK_TEMP", 202, 25000},
    {"STAGE1", 192, 25}, {"STAGE2", 204, 25},  {"STAGE3", 205, 25},      {"STAGE4", 206, 25}};

// Converts the 16 raw readings; the divisor lives on between readings (process-wide).
std::array<int32_t, 16> ConvertDiagnostics(const std::array<int32_t, 16>& readings);

} // namespace detra32
