/*
 * Reads the driver's settings from INI files, parses the load file and tables of hexadecimal
 * values, and scales sixteen diagnostic readings. The file readers load a whole file into a string
 * and pass it to a text parser that also works on its own. CcdDirectory and LinkDirectory end in a
 * separator because file names are appended to such paths directly. ConvertDiagnostics keeps its
 * divisor in a variable that lasts between calls.
 */
#include "config.h"

#include <fstream>
#include <iterator>

#include "detra32.h"
#include "qor/os/file.h"
#include "qor/os/paths.h"
#include "qor/os/profile.h"

namespace detra32 {

namespace {

std::string Setting(const char* file, const char* section, const char* key, const char* def) {
    char buf[300] = {};
    qor::os::GetPrivateProfileString(section, key, def, buf, sizeof buf, file);
    return buf;
}

std::string WithBackslash(std::string s) {
    if (s.empty() || (s.back() != '\\' && s.back() != '/')) s += '\\';
    return s;
}

bool ReadFile(const std::string& windowsPath, std::string& out) {
    std::ifstream f(qor::os::FindPath(windowsPath), std::ios::binary);
    if (!f) return false;
    out.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    // Reaching the end of the file is normal, so only bad() counts as failure; an empty file gives
    // true and an empty string.
    return !f.bad();
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Element 0 of ConvertDiagnostics is divided by what the previous call left here, or by 10000 on
// the first call; element 1 then sets the value for itself and the rest.
int32_t g_divisor = 10000;

} // namespace

std::string CcdDirectory() {
    return WithBackslash(Setting("brenic.ini", "CCD", "Dir", ".\\"));
}

std::string LinkDirectory() {
    return WithBackslash(Setting("brenic.ini", "General", "Ini", ".\\"));
}

std::string TableSetDirectory() {
    return Setting("BRENIC.INI", "ccd", "dir", "c:\\kelmora\\ccd");
}

int32_t ReadLoadFile(const char* directory, LoadConfig& out) {
    if (!directory) return kEInvalidArg;
    std::string text;
    // The name is appended as is, so directory must already end in a separator.
    if (!ReadFile(std::string(directory) + "ccdload.ini", text)) return kEAccessDenied;
    return ParseLoadText(text, out);
}

int32_t ParseLoadText(std::string_view text, LoadConfig& out) {
    uint32_t n[17] = {};
    int count = 0;
    uint32_t acc = 0;
    bool digits = false, comment = false;
    for (char c : text) {
        // Seventeen numbers are enough; whatever follows them is ignored.
        if (count == 17) break;
        if (comment) {
            comment = c != '\n';
            continue;
        }
        if (c >= '0' && c <= '9') {
            acc = acc * 10u + static_cast<uint32_t>(c - '0');
            digits = true;
        } else if (c == ' ' || c == '\t' || c == '\n') {
            // A number counts only once a space, tab or newline ends it, and runs of blanks add
            // nothing.
            if (digits) n[count++] = acc;
            acc = 0;
            digits = false;
        } else if (c == ';') {
            comment = true;
        }
    }
    if (count < 17) return CCD_E_INVALIDINITFILE;
    // Keeps the low 16 bits. n[0] must be present but is not stored, while n[8], n[11] and n[12]
    // keep all 32 bits.
    auto w = [&](int i) { return static_cast<uint16_t>(n[i]); };
    LoadConfig c;
    c.l1 = w(1), c.l2 = w(2), c.l3 = w(3), c.l4 = w(4), c.l5 = w(5), c.l6 = w(6), c.l7 = w(7);
    c.l8 = n[8], c.l9 = w(9), c.l10 = w(10), c.l11 = n[11], c.l12 = n[12], c.l13 = w(13), c.l14 = w(14);
    c.l15 = w(15), c.l16 = w(16);
    // With l2 = 1000, l3 = 200 and l4 to l7 all 5, the totals are 1010 by 210; with bit 0 of l8
    // set they are 210 by 1010.
    const bool swap = (c.l8 & 1) != 0;
    c.totalX = static_cast<uint16_t>((swap ? c.l3 : c.l2) + c.l6 + c.l7);
    c.totalY = static_cast<uint16_t>((swap ? c.l2 : c.l3) + c.l4 + c.l5);
    // Written only on success, so a failed parse leaves the caller's configuration alone.
    out = c;
    return kOk;
}

int ReadLinkType(const std::string& directory) {
    return static_cast<int>(qor::os::GetPrivateProfileInt(
        "COMMUNICATION", "TYPE", 2, qor::os::FindPath(directory + "CCD_LOC.INI").c_str()));
}

bool ParseTable(const std::string& path, std::vector<uint32_t>& values) {
    std::string text;
    values.clear();
    if (!ReadFile(path, text)) return false;
    return ParseTableText(text, values);
}

bool ParseTableText(std::string_view text, std::vector<uint32_t>& values) {
    values.clear();
    size_t pos = 0;
    // One line: hexadecimal digits up to a carriage return (the character after it is skipped);
    // other characters are ignored. False for a line of more than 8 digits or no line at all.
    auto line = [&](uint32_t& v) {
        if (pos >= text.size()) return false;
        v = 0;
        int digits = 0;
        while (pos < text.size() && text[pos] != '\r') {
            const int d = HexDigit(text[pos++]);
            if (d < 0) continue;
            if (++digits > 8) return false;
            v = v * 16u + static_cast<uint32_t>(d);
        }
        // This may step past the end when the carriage return is the last character; the size test
        // at the top of the next call covers that.
        if (pos < text.size()) pos += 2; // CR and the line feed after it
        return true;
    };
    uint32_t n = 0;
    if (!line(n)) return false;
    // The first line is the count, in hexadecimal too: "10" announces 16 values. Only its low 16
    // bits are used.
    n &= 0xFFFF;
    if (n == 0 || n > 1024) return false;
    values.resize(n);
    // Too few lines fail after the resize, leaving values partly filled, so the result must be
    // checked before use.
    for (uint32_t i = 0; i < n; ++i)
        if (!line(values[i])) return false;
    return true;
}

std::string TableSetName(int32_t adcSelect, int32_t set) {
    std::string s = adcSelect == 1 ? "14" : "16";
    // Pads to two digits: adcSelect 1 with set 5 gives "1405", and any other adcSelect with set 12
    // gives "1612".
    if (set >= 0 && set < 10) s += '0';
    return s + std::to_string(set);
}

bool CopyFileOver(const std::string& from, const std::string& to) {
    std::string data;
    // The source is read in full before the target is touched, so an unreadable source leaves the
    // target as it was.
    if (!ReadFile(from, data)) return false;
    return !qor::os::WriteFileAtomic(qor::os::FindPath(to), data);
}

std::array<int32_t, 16> ConvertDiagnostics(const std::array<int32_t, 16>& v) {
    // Signed 32-bit arithmetic, division truncating toward zero; products wrap like the
    // controller's own 32-bit arithmetic instead of overflowing.
    auto wrap = [](int64_t x) { return static_cast<int32_t>(static_cast<uint32_t>(x)); };
    std::array<int32_t, 16> raw{}, out{};
    for (int i = 0; i < 16; ++i) {
        raw[i] = wrap(int64_t{v[i]} + 32768);
        // The 32768 offset cancels in the difference, so elements 1 to 15 are measured relative to
        // element 0.
        const int32_t x = i == 0 ? v[0] : wrap(int64_t{raw[i]} - raw[0]);
        int32_t s = wrap(int64_t{kDiagChannels[i].factor} * x * 10);
        if (i == 1) {
            // Scales element 1 to about 3000: s = 6000000 gives divisor 2000, then 3000, and
            // finally 30 in out. An s between -2999 and 2999 would give 0, so 10000 is used
            // instead.
            g_divisor = s / 3000;
            if (g_divisor == 0) g_divisor = 10000;
        }
        s = g_divisor != 0 ? s / g_divisor : 0;
        out[i] = s / 100;
    }
    return out;
}

} // namespace detra32
