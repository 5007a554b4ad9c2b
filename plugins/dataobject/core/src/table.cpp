/*
 * Holds a grid of rows and columns whose cells each carry their own type, and converts between
 * that stored type and the one a caller asks for. Callers turn names or indices into a position
 * with resolveForRead or resolveForWrite, then pass it to read or write. Numbers and dates live in
 * a cell's number, while text, formulas and packed bitmaps live in its text. Rows get cells only
 * as they are written, so a missing cell reads as an empty one. Changes made here raise revision_.
 */
#include "qor/data/table.h"

#include <charconv>
#include <cmath>
#include <cstring>

#include "qor/os/number_parser.h"
#include "qor/os/text.h"

namespace qor::data {

bool equalsNoCase(std::string_view a, std::string_view b) {
    return os::IEquals(a, b);
}

// Whole numbers below 1e15 go through long long, so 3.0 prints as "3" without an exponent; doubles
// hold integers of that size exactly. Everything else, including NaN and infinity, gets the
// shortest text that parses back to the same double.
std::string formatNumber(double v) {
    char buf[64];
    if (std::isfinite(v) && v == std::trunc(v) && std::fabs(v) < 1e15) {
        auto r = std::to_chars(buf, buf + sizeof buf, static_cast<long long>(v));
        return std::string(buf, r.ptr);
    }
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

// Accepts a number only if it fills the whole text apart from outer blanks and tabs. The leading
// plus is stripped because from_chars rejects one.
QOR_NUMBER_PARSER_BEGIN
bool parseNumber(std::string_view text, double& out) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return false;
    auto r = std::from_chars(text.data(), text.data() + text.size(), out);
    // Trailing text fails even after a number was found: "12 nm" returns false with 12 already in
    // out, so callers must not use out after a failure.
    return r.ec == std::errc() && r.ptr == text.data() + text.size();
}
QOR_NUMBER_PARSER_END

bool isCellType(int code) {
    switch (code & kCellTypeMask) {
    case kCellText:
    case kCellInt32:
    case kCellFloat:
    case kCellDouble:
    case kCellFlag:
    case kCellDate:
    case kCellBitmap:
    case kCellFormula:
        return true;
    default:
        return false;
    }
}

static bool isTextType(int t) {
    return t == kCellText || t == kCellFormula;
}

// Ignores case and returns the first match, so with duplicate names the later rows can be reached
// only by index.
int Table::findRow(std::string_view name) const {
    for (std::size_t i = 0; i < rows_.size(); ++i)
        if (equalsNoCase(rows_[i].name, name)) return static_cast<int>(i);
    return -1;
}

int Table::findColumn(std::string_view name) const {
    for (std::size_t i = 0; i < columns_.size(); ++i)
        if (equalsNoCase(columns_[i].name, name)) return static_cast<int>(i);
    return -1;
}

int Table::addRow(std::string_view name) {
    rows_.push_back(Row{std::string(name), {}});
    ++revision_;
    return static_cast<int>(rows_.size()) - 1;
}

int Table::addColumn(std::string_view name, int type) {
    columns_.push_back(Column{std::string(name), type & kCellTypeMask});
    ++revision_;
    return static_cast<int>(columns_.size()) - 1;
}

// Null means either a position outside the table or a valid one whose row has not been filled that
// far; read checks the range first to tell the two apart.
const Cell* Table::cell(int row, int column) const {
    if (row < 0 || column < 0 || row >= rowCount() || column >= columnCount()) return nullptr;
    const auto& r = rows_[static_cast<std::size_t>(row)];
    if (static_cast<std::size_t>(column) >= r.cells.size()) return nullptr;
    return &r.cells[static_cast<std::size_t>(column)];
}

bool Table::setCell(int row, int column, const Cell& c) {
    if (row < 0 || column < 0 || row >= rowCount() || column >= columnCount()) return false;
    auto& r = rows_[static_cast<std::size_t>(row)];
    // Cells skipped over are default-constructed: writing column 3 of a fresh row creates four
    // cells.
    if (r.cells.size() <= static_cast<std::size_t>(column))
        r.cells.resize(static_cast<std::size_t>(column) + 1);
    r.cells[static_cast<std::size_t>(column)] = c;
    ++revision_;
    return true;
}

// Text results point into scratch_, which the next text read on this table overwrites, so copy the
// string before reading again. Bitmap results point straight into the cell's storage and last only
// while that cell stays unchanged. An empty cell reads as "" or 0, but fails as a bitmap.
bool Table::read(int row, int column, int type, void* value) const {
    if (!value) return false;
    const int t = type & kCellTypeMask;
    if (!isCellType(t)) return false;
    if (row < 0 || column < 0 || row >= rowCount() || column >= columnCount()) return false;
    const Cell* c = cell(row, column);
    Cell empty;
    if (!c) c = &empty;
    if (t == kCellBitmap) {
        // Only a stored picture reads as one; its size was checked when it was stored.
        if (c->empty || c->type != kCellBitmap || c->text.size() < 8) return false;
        std::int32_t size[2];
        std::memcpy(size, c->text.data(), sizeof size);
        if (size[0] <= 0 || size[1] <= 0 || size[0] > kMaxBitmapSide || size[1] > kMaxBitmapSide ||
            c->text.size() != 8 + std::size_t(size[0]) * std::size_t(size[1]) * 4)
            return false;
        auto* out = static_cast<TableBitmap*>(value);
        out->width = size[0];
        out->height = size[1];
        out->pixels = reinterpret_cast<const std::uint32_t*>(c->text.data() + 8);
        return true;
    }
    // A stored picture has no text or number form, so other requests fail instead of exposing its
    // raw bytes.
    if (c->type == kCellBitmap && !c->empty) return false;
    if (isTextType(t)) {
        if (c->empty)
            scratch_.clear();
        else if (isTextType(c->type))
            scratch_ = c->text;
        else
            scratch_ = formatNumber(c->number);
        *static_cast<const char**>(value) = scratch_.c_str();
        return true;
    }
    double v = 0.0;
    if (!c->empty) {
        if (isTextType(c->type)) {
            // The reset matters because parseNumber may leave a partial value behind; unparsable
            // text reads as 0.
            if (!parseNumber(c->text, v)) v = 0.0;
        } else {
            v = c->number;
        }
    }
    switch (t) {
    // Integers are rounded, so text "2.6" reads as 3, while NaN and infinity become 0. Dates drop
    // their fraction, and negative ones read as 0.
    case kCellInt32:
        *static_cast<std::int32_t*>(value) =
            static_cast<std::int32_t>(std::llround(std::isfinite(v) ? v : 0));
        break;
    case kCellFloat:
        *static_cast<float*>(value) = static_cast<float>(v);
        break;
    case kCellDouble:
        *static_cast<double*>(value) = v;
        break;
    case kCellFlag:
        *static_cast<std::uint8_t*>(value) = static_cast<std::uint8_t>(v != 0 ? 1 : 0);
        break;
    case kCellDate:
        *static_cast<std::uint32_t*>(value) = static_cast<std::uint32_t>(std::isfinite(v) && v > 0 ? v : 0);
        break;
    default:
        return false;
    }
    return true;
}

// The cell takes the type given here, not the column's type, and replaces what was there. Nothing
// is stored until setCell accepts the position.
bool Table::write(int row, int column, int type, const void* value) {
    const int t = type & kCellTypeMask;
    if (!isCellType(t) || !value) return false;
    Cell c;
    c.type = t;
    c.empty = false;
    switch (t) {
    case kCellText:
    case kCellFormula: {
        const char* s = *static_cast<const char* const*>(value);
        c.text = s ? s : "";
        break;
    }
    case kCellInt32:
        c.number = *static_cast<const std::int32_t*>(value);
        break;
    case kCellFloat:
        c.number = *static_cast<const float*>(value);
        break;
    case kCellDouble:
        c.number = *static_cast<const double*>(value);
        break;
    // The byte is kept as given: 5 reads back as 1 when asked for as a flag, but as 5 when asked
    // for as an integer.
    case kCellFlag:
        c.number = *static_cast<const std::uint8_t*>(value);
        break;
    case kCellDate:
        c.number = *static_cast<const std::uint32_t*>(value);
        break;
    case kCellBitmap: {
        const auto* b = static_cast<const TableBitmap*>(value);
        if (!b->pixels || b->width <= 0 || b->height <= 0 || b->width > kMaxBitmapSide ||
            b->height > kMaxBitmapSide)
            return false;
        // Layout is width, height, then four bytes per pixel, so a 2 by 3 picture takes 8 + 24 =
        // 32 bytes. The read branch checks this same size, so the two must change together.
        const std::size_t bytes = std::size_t(b->width) * std::size_t(b->height) * 4;
        c.text.resize(8 + bytes);
        std::memcpy(c.text.data(), &b->width, 4);
        std::memcpy(c.text.data() + 4, &b->height, 4);
        std::memcpy(c.text.data() + 8, b->pixels, bytes);
        break;
    }
    }
    return setCell(row, column, c);
}

// A name overrides the index passed in; an unknown name sets it to -1, which the range check then
// rejects.
bool Table::resolveForRead(const char* rowName, int& row, const char* columnName, int& column) const {
    if (rowName) row = findRow(rowName);
    if (columnName) column = findColumn(columnName);
    return row >= 0 && row < rowCount() && column >= 0 && column < columnCount();
}

// Unknown names are created on the spot, and a new column takes the type of the value about to be
// written. Without a row name, only the index just past the end appends: with 4 rows, 4 adds one
// and 5 fails. Columns are not appended by index.
bool Table::resolveForWrite(const char* rowName, int& row, const char* columnName, int& column, int type) {
    if (rowName) {
        row = findRow(rowName);
        if (row < 0) row = addRow(rowName);
    } else if (row == rowCount()) {
        row = addRow(""); // the next index appends a row (history rows are written this way)
    }
    if (columnName) {
        column = findColumn(columnName);
        if (column < 0) column = addColumn(columnName, type);
    }
    return row >= 0 && row < rowCount() && column >= 0 && column < columnCount();
}

bool Table::deleteRow(int row) {
    if (row < 0 || row >= rowCount()) return false;
    rows_.erase(rows_.begin() + row);
    // Keeps the current row inside the table: with three rows and current_ at 2, a deletion leaves
    // two rows and moves it to 1. An emptied table uses 0.
    if (current_ >= rowCount()) current_ = rowCount() > 0 ? rowCount() - 1 : 0;
    ++revision_;
    return true;
}

void Table::clear() {
    rows_.clear();
    columns_.clear();
    current_ = 0;
    // The counter goes on rising instead of restarting, so a revision remembered from before the
    // clear does not match by accident.
    ++revision_;
}

} // namespace qor::data
