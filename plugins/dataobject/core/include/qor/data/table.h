// The child tables of a data object ("Param", "Acq", "Hist", "Peak", "Sign", "Axis",
// "Custom"): named rows, named typed columns, one cell per row and column. Row and column
// names compare without regard to case (ASCII).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qor::data {

// Cell type codes as callers pass them. The low 13 bits are the type; 0x2000 and 0x4000
// are flags of a set operation.
enum CellType : int {
    kCellText = 0,     // const char*
    kCellInt32 = 3,    // std::int32_t
    kCellFloat = 5,    // float
    kCellDouble = 6,   // double
    kCellFlag = 0x102, // std::uint8_t
    kCellDate = 0x203, // std::uint32_t seconds since 1970 (unsigned: valid up to 2106)
    kCellBitmap = 12,  // TableBitmap (set: the pixels are copied; get: filled, valid until the table changes)
    kCellFormula = 0x1800, // const char* formula text
};

// A picture in a cell: 32-bit pixels 0xAARRGGBB, rows top-down, width x height of them.
// The layout is the one of qor::CellBitmap (qor/table.h).
struct TableBitmap {
    std::int32_t width = 0;
    std::int32_t height = 0;
    const std::uint32_t* pixels = nullptr;
};
// Larger pictures are refused before anything is allocated.
inline constexpr std::int32_t kMaxBitmapSide = 4096;
inline constexpr int kCellTypeMask = 0x1FFF;
inline constexpr int kCellAllRows = 0x2000;  // set: the value goes into every row
inline constexpr int kCellNamedRow = 0x4000; // set: text into the row of that name

bool isCellType(int code);

struct Cell {
    int type = kCellText; // type of the stored value
    bool empty = true;
    std::string text;    // text and formula cells; bitmap cells: width, height (int32) and the pixels
    double number = 0.0; // numeric cells (dates as seconds)
    bool operator==(const Cell&) const = default;
};

struct Column {
    std::string name;
    int type = kCellText; // type of the first value stored
    bool operator==(const Column&) const = default;
};

struct Row {
    std::string name;
    std::vector<Cell> cells; // one per column (shorter: missing cells are empty)
    bool operator==(const Row&) const = default;
};

class Table {
public:
    explicit Table(std::string name = {}) : name_(std::move(name)) {}

    const std::string& name() const { return name_; }
    void setName(std::string n) { name_ = std::move(n); }

    int rowCount() const { return static_cast<int>(rows_.size()); }
    int columnCount() const { return static_cast<int>(columns_.size()); }
    const std::vector<Row>& rows() const { return rows_; }
    const std::vector<Column>& columns() const { return columns_; }

    int findRow(std::string_view name) const;    // -1 when missing
    int findColumn(std::string_view name) const; // -1 when missing
    int addRow(std::string_view name);           // appends; returns its index
    int addColumn(std::string_view name, int type);

    const Cell* cell(int row, int column) const;
    // Stores a cell; creates the column cells needed. False for a bad index.
    bool setCell(int row, int column, const Cell& c);

    // Typed access as the kernel interface does it: `value` points to a variable of the
    // type's representation (a `const char*` for text and formula). Reads convert between
    // numbers and text; a text read gives a pointer valid until the table changes.
    bool read(int row, int column, int type, void* value) const;
    bool write(int row, int column, int type, const void* value);

    // Resolves (row name or index, column name or index) for a set: missing rows and columns
    // are created. Returns false for an index past the end.
    bool resolveForWrite(const char* rowName, int& row, const char* columnName, int& column, int type);
    bool resolveForRead(const char* rowName, int& row, const char* columnName, int& column) const;

    bool deleteRow(int row);
    void clear();

    int currentRow() const { return current_; }
    void setCurrentRow(int r) { current_ = r; }

    std::uint32_t revision() const { return revision_; }
    void touch() { ++revision_; }

    bool sameContent(const Table& o) const {
        return name_ == o.name_ && columns_ == o.columns_ && rows_ == o.rows_;
    }

    // For the codec.
    std::vector<Column>& columnsForLoad() { return columns_; }
    std::vector<Row>& rowsForLoad() { return rows_; }

private:
    std::string name_;
    std::vector<Column> columns_;
    std::vector<Row> rows_;
    int current_ = 0;
    std::uint32_t revision_ = 0;
    mutable std::string scratch_;
};

bool equalsNoCase(std::string_view a, std::string_view b);
// Formats a number with '.' as the decimal mark and the shortest text that reads back equal.
std::string formatNumber(double v);
// Parses a number written with '.'; false when the text is not a complete number.
bool parseNumber(std::string_view text, double& out);

} // namespace qor::data
