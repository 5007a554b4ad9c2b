// The controllers' own text files, read from a stream so that what a file holds is checked
// apart from the device: "CCDLOAD.INI", the Z-command controllers' table files and the Velloran
// state files. Each reader bounds what it keeps by the lines the stream holds.
#pragma once

#include <array>
#include <cstdint>
#include <istream>
#include <utility>
#include <vector>

namespace zqhw::ccd {

// "CCDLOAD.INI": after a header line, up to 20 values (one a line, blank and comment lines
// skipped; a line is cut at 499 characters); when value 20 is positive, that many lines of bad
// pixels follow (pairs of numbers, ';' starts a comment).
struct CcdLoadFile {
    std::array<long, 22> values{}; // values[1] .. values[20]; values 3 and 5 of value 8 swapped
    bool badPixelListRead = false; // value 20 was positive and its list was read
    std::vector<std::pair<long, long>> badPixels;
    bool complete = false; // false: the file ended before its bad pixel list started
};
enum class CcdLoadRead { kOk, kFailed };
// `file` starts with what the controller had (values outside the file are kept).
CcdLoadRead ReadCcdLoadFile(std::istream& in, CcdLoadFile& file);

// A table file from a stream (ReadTableFile in readout.h opens the file).
bool ReadTableLines(std::istream& in, std::vector<uint32_t>& values, bool strict);

// A Velloran state file as the controller sends it: a header line naming "Block n" (0 without
// one), then one 8-digit hexadecimal word a line (blank lines skipped), each sent low byte
// first. More than maxWords words: kTooLong, nothing kept.
enum class StateFileRead { kOk, kUnreadable, kTooLong };
StateFileRead ReadStateFile(std::istream& in, std::size_t maxWords, long* block, std::vector<uint8_t>* data);

// The same files as the diagnostics fixture reads them: the header must name "Block n"; a word
// line is a hexadecimal number (at most 100 characters). 0 read; 1 no header or a line that is
// no number; 2 more than maxWords words.
int ReadStateTableLines(std::istream& in, std::size_t maxWords, uint16_t* block,
                        std::vector<uint32_t>* words);

} // namespace zqhw::ccd
