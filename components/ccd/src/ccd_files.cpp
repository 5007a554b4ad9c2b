/*
 * Turns two kinds of text file into numbers: a flat list of longs, and a list of CCD areas
 * preceded by their count. Both parsers pull lines through ReadLine, convert them with strtol and
 * gather into a local vector. The caller's outputs are written once the whole file has been
 * accepted, so a failed parse leaves them as they were.
 */
#include "zqccd/ccd_files.h"

#include "qor/os/number_parser.h"
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace zqccd {

namespace {
struct File {
    FILE* f;
    ~File() {
        if (f) std::fclose(f);
    }
};

QOR_NUMBER_PARSER_BEGIN
long LeadingInt(const char* s) {
    return std::strtol(s, nullptr, 10);
}
QOR_NUMBER_PARSER_END

// One line without its line break; false at the end of the file. `tooLong` when the line does not
// fit `limit` characters.
bool ReadLine(FILE* f, std::string* line, size_t limit, bool* tooLong) {
    line->clear();
    int c;
    bool any = false;
    while ((c = std::fgetc(f)) != EOF) {
        any = true;
        if (c == '\n') break;
        line->push_back(static_cast<char>(c));
    }
    if (!line->empty() && line->back() == '\r') line->pop_back();
    *tooLong = line->size() > limit;
    // An empty last line without a line break counts as the end, while a blank line in the middle
    // still returns true.
    return any;
}
} // namespace

HRESULT ParseCCDLoadIni(const std::string& nativePath, std::vector<long>* entries) {
    File file{std::fopen(nativePath.c_str(), "r")};
    if (!file.f) return E_FAIL;
    std::vector<long> out;
    std::string line;
    bool tooLong = false;
    // The header placeholder counts towards the 22, so at most 21 numbers follow it.
    while (out.size() < 22 && ReadLine(file.f, &line, 499, &tooLong)) {
        if (tooLong) return E_FAIL;
        if (line.empty() || line[0] == ' ' || line[0] == ';') continue;
        if (out.empty()) {
            out.push_back(0); // the header
            continue;
        }
        // "12 ;note" gives "12"; without a separator, end is npos and the whole line is taken.
        const size_t end = line.find_first_of(" ;");
        out.push_back(LeadingInt(line.substr(0, end).c_str()));
    }
    *entries = std::move(out);
    return S_OK;
}

long AreaLineValue(const std::string& line) {
    const size_t colon = line.find(':');
    return LeadingInt(colon == std::string::npos ? line.c_str() : line.c_str() + colon + 1);
}

HRESULT ParseAreaFile(const std::string& nativePath, long* count, std::vector<CZQCCDArea>* areas) {
    File file{std::fopen(nativePath.c_str(), "r")};
    if (!file.f) return E_ACCESSDENIED;
    std::string line;
    bool tooLong = false;
    if (!ReadLine(file.f, &line, SIZE_MAX, &tooLong)) return E_FAIL;
    const long n = AreaLineValue(line);
    if (n < 0 || n > 100000) return E_FAIL;
    std::vector<CZQCCDArea> out;
    // Six lines per area, in field order; a file that ends early fails as a whole.
    for (long i = 0; i < n; ++i) {
        long v[6];
        for (long& value : v) {
            if (!ReadLine(file.f, &line, SIZE_MAX, &tooLong)) return E_FAIL;
            value = AreaLineValue(line);
        }
        out.push_back({i, v[0], v[1], v[2], v[3], v[4], v[5], 0});
    }
    *count = n;
    *areas = std::move(out);
    return S_OK;
}

} // namespace zqccd
