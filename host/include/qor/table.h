#pragma once
// The table operations of a "Table" data object that the kernel uses (history rows and the
// audit database). The "Table" objects of the data-object module carry this interface;
// the slots not named here belong to that module.
// Threads: slots run on the kernel's thread; another thread calls them only holding the kernel lock.

#include "qor/object.h"

namespace qor {

enum TableCellType : std::int32_t {
    CELL_TEXT = 0,   // value points to a const char* (set: the text; get: receives a pointer)
    CELL_DOUBLE = 6, // value points to a double
    CELL_BITMAP =
        12, // value points to a CellBitmap (set: copied; get: filled, valid until the table changes)
    CELL_TIME = 0x203, // value points to a std::int32_t: seconds since 1970
    CELL_VALUE_FLAG = 0x4000,
};

// Slot 9 (TableSlot9(row, flags, 0, 0)) with this flag: the row written cell by cell is complete.
// The audit table ("Table.DataBase") then writes it as one record; other tables ignore the flag.
inline constexpr Word TABLE_ROW_COMPLETE = 0x1;

// A picture in a table cell: 32-bit pixels 0xAARRGGBB, rows top-down. Tables refuse pictures
// wider or higher than kMaxCellBitmapSide.
struct CellBitmap {
    std::int32_t width = 0;
    std::int32_t height = 0;
    const std::uint32_t* pixels = nullptr;
};
inline constexpr std::int32_t kMaxCellBitmapSide = 4096;

class IQorTable : public IQorObject {
public:
    virtual HResult TableSlot8(Word w1, Word w2, Word w3, Word w4) = 0;
    virtual HResult TableSlot9(Word w1, Word w2, Word w3, Word w4) = 0;
    virtual HResult GetSize(std::int32_t* rows, std::int32_t* columns) = 0; // 10
    virtual HResult GetRowName(std::int32_t index, const char** name) = 0;  // 11
    virtual HResult TableSlot12(Word w1, Word w2, Word w3, Word w4) = 0;
    virtual HResult TableSlot13(Word w1, Word w2, Word w3, Word w4) = 0;
    virtual HResult TableSlot14(Word w1, Word w2, Word w3, Word w4) = 0;
    // 15 get / 16 set a cell by row name or &row, column name or &column; 16 adds a missing row.
    virtual HResult GetCell(const char* rowName, std::int32_t* row, const char* column,
                            std::int32_t* columnIndex, void* value, std::int32_t type) = 0;
    virtual HResult SetCell(const char* rowName, std::int32_t* row, const char* column,
                            std::int32_t* columnIndex, void* value, std::int32_t type) = 0;
    virtual HResult Clear(Word w1, Word w2) = 0; // 17: empties the table
    virtual ~IQorTable() = default;
};

} // namespace qor
