// The native ".qor" file format: a versioned, checked container that keeps everything of
// a data object tree (values, axes with every variant, units, titles, tables, links and the
// attached picture). See docs/dataobject.md for the byte layout.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "qor/data/matrix.h"
#include "qor/data/table.h"

namespace qor::data {

inline constexpr std::uint16_t kNativeMajorVersion = 1;
inline constexpr std::uint16_t kNativeMinorVersion = 0;

struct Record {
    // Plugin: a child object of another module ("Sample.*"), kept as its name and the bytes
    // its Serialize wrote.
    enum class Kind : std::uint32_t { Matrix = 1, Table = 2, Plugin = 3 };
    Kind kind = Kind::Matrix;
    int parent = -1;      // index of the parent record in the file, -1 for a top object
    std::string instance; // instance name ("Param", "Acq", ... for tables)
    std::string title;
    Matrix matrix;          // Kind::Matrix
    Table table;            // Kind::Table
    std::string objectName; // Kind::Plugin
    std::string state;      // Kind::Plugin
};

// Whole files. Parents must come before their children.
std::string encodeNative(const std::vector<Record>& records);
// Checks every length, count and checksum before it trusts them; on failure `error` says
// what is wrong and where, and `out` is left empty.
bool decodeNative(std::string_view bytes, std::vector<Record>& out, std::string& error);

bool writeNativeFile(const std::string& path, const std::vector<Record>& records, std::string& error);
bool readNativeFile(const std::string& path, std::vector<Record>& out, std::string& error);

// One object's state without the file header (what an object's Serialize writes).
std::string encodeMatrixState(const Matrix& m);
bool decodeMatrixState(std::string_view bytes, Matrix& out, std::string& error);
std::string encodeTableState(const Table& t);
bool decodeTableState(std::string_view bytes, Table& out, std::string& error);

std::uint32_t crc32(const void* data, std::size_t n, std::uint32_t seed = 0);

} // namespace qor::data
