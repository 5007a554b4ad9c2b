// The controllers' own text files read from a stream (table_files.h).
#include "zqhw/ccd/table_files.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <string_view>

#include "qor/os/number_parser.h"
#include "qor/os/text.h"
#include "zqhw/ccd/base_ccd_ctrlr.h"
#include "zqhw/controller_comm.h"

namespace zqhw::ccd {

CcdLoadRead ReadCcdLoadFile(std::istream& f, CcdLoadFile& out) {
    // Work goes into a copy of the caller's data, so values the file does not reach keep what out
    // held before the call.
    CcdLoadFile file = out;                          // nothing of a failed read is kept
    auto readLine = [&f](std::string& line) -> int { // 1 read, 0 end of file, -1 error
        // A failed getline counts as a plain end of file only when the stream is at its end
        // without a hardware-level error; anything else is -1 and makes the whole read fail.
        if (!std::getline(f, line)) return f.eof() && !f.bad() ? 0 : -1;
        if (line.size() > 499) line.resize(499);
        return 1;
    };
    auto blankOrComment = [](const std::string& l) {
        return l.empty() || l[0] == ' ' || l[0] == ';' || l[0] == '\r' || l[0] == '\t';
    };
    std::string line;
    bool header = false;
    int index = 1;
    while (index <= 20) {
        const int r = readLine(line);
        if (r < 0) return CcdLoadRead::kFailed;
        if (r == 0) break;
        if (blankOrComment(line)) continue;
        // The first line that is neither blank nor a comment is a heading and is dropped. The
        // values after it are stored from index 1, so values[0] is not filled here and the
        // twentieth value lands in values[20].
        if (!header) {
            header = true;
            continue;
        }
        file.values[index++] = static_cast<long>(qor::os::ParseIntPrefix(line));
    }
    long& v8 = file.values[8];
    if (v8 == 3)
        v8 = 5;
    else if (v8 == 5)
        v8 = 3;
    file.complete = true;
    // The twentieth value is the number of bad-pixel lines that follow. The old list is cleared
    // only when a positive count announces a new one.
    if (file.values[20] > 0) {
        file.badPixelListRead = true;
        file.badPixels.clear();
        int r = readLine(line);
        if (r < 0) return CcdLoadRead::kFailed;
        // An announced list with no line at all is still accepted, but complete is set to false so
        // that the caller can tell.
        if (r == 0) {
            file.complete = false;
            out = std::move(file);
            return CcdLoadRead::kOk;
        }
        // One line a listed count, so the list ends with the file whatever the count says.
        for (long n = 0; n < file.values[20]; ++n) {
            // Text from the first semicolon on is a remark. Blank and comment lines are not
            // skipped in this part: each uses up one of the announced lines.
            const std::string cut = line.substr(0, line.find(';'));
            auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
            size_t pos = 0;
            // Takes the numbers of a line in pairs. In "12 34 56 78" the first x is read from
            // position 0, d moves to 2 behind it, y is read from there, and the last three loops
            // carry d over "34" and the gap to 6, where the next pair starts. A pair is added as
            // soon as its first number is found.
            while (pos < cut.size()) {
                size_t d = pos;
                while (d < cut.size() && !isDigit(cut[d]))
                    ++d;
                if (d >= cut.size()) break; // no further number on the line
                const long x = static_cast<long>(qor::os::ParseIntPrefix(std::string_view(cut).substr(pos)));
                while (d < cut.size() && isDigit(cut[d]))
                    ++d;
                const long y = static_cast<long>(qor::os::ParseIntPrefix(std::string_view(cut).substr(d)));
                file.badPixels.emplace_back(x, y);
                while (d < cut.size() && !isDigit(cut[d]))
                    ++d;
                while (d < cut.size() && isDigit(cut[d]))
                    ++d;
                while (d < cut.size() && !isDigit(cut[d]))
                    ++d;
                pos = d;
            }
            // The next line is fetched only while another is due, since the first one was read
            // before the loop. This leaves the stream just behind the list.
            if (n + 1 < file.values[20]) {
                r = readLine(line);
                if (r < 0) return CcdLoadRead::kFailed;
                if (r == 0) break;
            }
        }
    }
    out = std::move(file);
    return CcdLoadRead::kOk;
}

// Reads a hex count line and then that many hex lines. The caller's values are replaced only after
// the last line has been read, so a false result leaves them as they were.
bool ReadTableLines(std::istream& f, std::vector<uint32_t>& values, bool strict) {
    std::string line;
    auto parse = [](const std::string& l, uint32_t* v) {
        // A result of -1 may mean a failed conversion or the number FFFFFFFF itself. The text
        // decides: only eight F's in one case are accepted with that result. Characters after the
        // eighth are ignored.
        if (l.size() < 8) return false;
        long r = ParseHex(8, l.c_str());
        if (r == -1 && l.compare(0, 8, "FFFFFFFF") != 0 && l.compare(0, 8, "ffffffff") != 0) return false;
        *v = static_cast<uint32_t>(r);
        return true;
    };
    uint32_t n = 0;
    if (!std::getline(f, line) || !parse(line, &n)) return false;
    if (n > static_cast<uint32_t>(kMaxTableEntries)) return false;
    // The count is the file's word: the values grow with the lines read, not with the count.
    std::vector<uint32_t> read;
    read.reserve(std::min<uint32_t>(n, 4096));
    for (uint32_t i = 0; i < n; ++i) {
        if (!std::getline(f, line)) return false; // ends before its announced count
        uint32_t v = 0;
        if (!parse(line, &v)) {
            // In strict mode one bad line rejects the table; otherwise the entry becomes
            // 0xFFFFFFFF so that the later entries keep their positions.
            if (strict) return false;
            v = 0xFFFFFFFFu;
        }
        read.push_back(v);
    }
    values = std::move(read);
    return true;
}

// Gives a state file as raw bytes, lowest byte of each word first, with the block number from its
// heading line. A heading without "Block" means block 0, and the std::min keeps the start of the
// number inside the line when nothing follows the word.
QOR_NUMBER_PARSER_BEGIN
StateFileRead ReadStateFile(std::istream& file, std::size_t maxWords, long* block,
                            std::vector<uint8_t>* data) {
    std::string line;
    if (!file || !std::getline(file, line)) return StateFileRead::kUnreadable;
    const size_t b = line.find("Block");
    *block = b == std::string::npos ? 0 : std::atol(line.c_str() + std::min(line.size(), b + 6));
    data->clear();
    while (std::getline(file, line)) {
        if (line.empty() || line == "\r") continue;
        // Checked before a word is added, so a file of exactly maxWords words passes and one more
        // non-blank line makes it too long. The data are emptied then, while the block number
        // stays set.
        if (data->size() >= maxWords * 4) {
            data->clear();
            return StateFileRead::kTooLong;
        }
        // A line shorter than eight characters is stored as FFFFFFFF instead of being dropped,
        // which keeps the following words in place. A line "12345678" becomes the bytes 78 56 34
        // 12.
        const auto w = static_cast<uint32_t>(line.size() >= 8 ? ParseHex(8, line.c_str()) : -1);
        for (int k = 0; k < 4; ++k)
            data->push_back(static_cast<uint8_t>(w >> (8 * k)));
    }
    return StateFileRead::kOk;
}
QOR_NUMBER_PARSER_END

QOR_NUMBER_PARSER_BEGIN
int ReadStateTableLines(std::istream& file, std::size_t maxWords, uint16_t* block,
                        std::vector<uint32_t>* words) {
    // Returns 0 when the table was read, 1 for a malformed heading or line and 2 when there are
    // more than maxWords words. After a failure in the body, words still holds the part read so
    // far.
    std::string line;
    if (!std::getline(file, line)) return 1;
    const auto at = line.find("Block");
    // The number starts six characters after the start of "Block", past the five letters and one
    // separator. "Block 3" has seven characters and passes; a heading that ends at the separator
    // is refused.
    if (at == std::string::npos || at + 6 >= line.size()) return 1;
    *block = static_cast<uint16_t>(std::strtoul(line.c_str() + at + 6, nullptr, 10));
    words->clear();
    while (std::getline(file, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        if (words->size() == maxWords) return 2;
        char* end = nullptr;
        const unsigned long w = std::strtoul(line.c_str(), &end, 16);
        // An end pointer that did not move means that the line has no hex number at its start.
        // Text after a valid number is tolerated as long as the line has at most 100 characters.
        if (end == line.c_str() || line.size() > 100) return 1;
        words->push_back(static_cast<uint32_t>(w));
    }
    return 0;
}
QOR_NUMBER_PARSER_END

} // namespace zqhw::ccd
