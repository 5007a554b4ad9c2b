#pragma once
// The interface of the "DataMatrix" objects of the data-object module (QorDataObject) and the
// table slots of its "Table" children that qor/table.h leaves as words. Header only: plug-ins
// include it (target QorDataObjectApi) and reach the objects through the kernel by name.
// Threads: slots run on the kernel's thread; another thread calls them only holding the kernel lock.
//
// Data model (docs/dataobject.md):
//  - row-major, the last dimension contiguous; a block is one run along an axis, blocks along
//    the last axis counted in memory order (second-to-last dimension fastest);
//  - axes 0..n-1 the dimensions, n the values, -1 the last dimension, -2 and -3 the map axes;
//    each axis has up to 32 alternative descriptions ("variant"): title, name ("Spectr",
//    "Intens", ...), unit, and a value table or a linear range;
//  - element type codes of qor/types.h: storage is 1 (bytes), 8 (floats, acquired data) or 9
//    (doubles); value pointers may use any code 0-9 and are converted.
//  - `type` arguments of block reads and writes may add (axis + 1) << 8: the run along that
//    axis instead of the last one.

#include <cstdint>

#include "qor/object.h"
#include "qor/table.h"

namespace qor {

inline constexpr std::int32_t kAlongAxis(std::int32_t axis) {
    return (axis + 1) << 8;
}

// A picture attached to a data object (a video frame shown instead of the data).
struct DataPicture {
    std::int32_t width = 0;
    std::int32_t height = 0;
    const std::uint8_t* rgb = nullptr; // width * height * 3 bytes, rows top to bottom, R G B
};

// Codes of IQorDataMatrix::Control.
enum DataControl : std::int32_t {
    DATA_END_RUN = 0,      // (0, 0): a running acquisition ended: trim and refresh
    DATA_LINES_FOLLOW = 2, // (0, 0): whole lines of a frame follow (the live video); nothing to prepare
    DATA_GET_PICTURE = 3,  // (DataPicture*, 0): the attached picture; E_FAIL without one
    DATA_SET_PICTURE = 4,  // (const DataPicture* or null, 0): attach a copy, or remove it
    DATA_REFRESH = 6,      // (0, 0): recompute what is cached (display range) after bulk writes
};

class IQorDataMatrix : public IQorObject {
public:
    // 8: shape and element type; colour a COLORREF or -1 (automatic). Keeps the values when only
    // the first dimension changes; otherwise the values are 0.
    virtual HResult SetDimensions(std::int32_t count, const std::int32_t* sizes, std::int32_t type,
                                  std::int32_t colour) = 0;
    // 9: E_FAIL while the object has no dimensions. `sizes` points into the object.
    virtual HResult GetDimensions(std::int32_t* count, const std::int32_t** sizes, std::int32_t* type,
                                  Word zero, std::int32_t* colour) = 0;
    // 10, 11: one element by flat index; `value` points to a variable of `type`.
    virtual HResult GetValue(std::int64_t index, void* value, std::int32_t type) = 0;
    virtual HResult SetValue(std::int64_t index, const void* value, std::int32_t type) = 0;
    // 12: block `block` (along the last axis, or along axis a with type + kAlongAxis(a)). The
    // pointer is the object's own storage when the type matches and the run is contiguous, else
    // a buffer of the object valid until its next block read. E_FAIL past the last block.
    virtual HResult GetBlock(std::int64_t block, const void** values, std::int32_t* count,
                             std::int32_t type) = 0;
    // 13: stores at most the block's length from element `first` on; E_FAIL past the last block.
    virtual HResult SetBlock(std::int64_t block, const void* values, std::int32_t count, std::int32_t first,
                             std::int32_t type) = 0;
    // 14: description `variant` of an axis. `values` receives the value table (null for an axis
    // described by its range); texts point into the object. E_FAIL for a missing variant.
    virtual HResult GetAxis(std::int32_t axis, const void** values, std::int32_t* count, const char** title,
                            const char** name, const char** unit, std::int32_t variant,
                            std::int32_t type) = 0;
    // 15: null parts stay as they are; a table of `count` values replaces the range.
    virtual HResult SetAxis(std::int32_t axis, const void* values, std::int32_t count, const char* title,
                            const char* name, const char* unit, std::int32_t variant, std::int32_t type) = 0;
    // 16, 17: the position of one axis point (the table value or the range interpolated).
    virtual HResult GetAxisValue(std::int32_t axis, std::int64_t index, void* value, std::int32_t variant,
                                 std::int32_t type) = 0;
    virtual HResult SetAxisValue(std::int32_t axis, std::int64_t index, const void* value,
                                 std::int32_t variant, std::int32_t type) = 0;
    // 18, 19: first and last position; on the value axis the minimum and maximum of the values.
    virtual HResult GetAxisRange(std::int32_t axis, void* first, void* last, std::int32_t variant,
                                 std::int32_t type) = 0;
    virtual HResult SetAxisRange(std::int32_t axis, const void* first, const void* last, std::int32_t variant,
                                 std::int32_t type) = 0;
    // 20: the axis point nearest to *position: its index, its position and the value of block 0
    // there (each out may be null).
    virtual HResult FindAxisIndex(std::int32_t axis, std::int32_t* index, const void* position,
                                  void* axisValue, void* dataValue, Word zero, std::int32_t type) = 0;
    // 21: a grown first dimension is cut back to the rows written.
    virtual HResult Finish() = 0;
    // 22: adds rows to the first dimension (zero filled); -1 removes the last row.
    virtual HResult Grow(std::int32_t rows) = 0;
    // 23, 24: a view of another data object: that object's id and the map from this object's
    // dimensions to its dimensions. Parent id 0 = no parent.
    virtual HResult GetParentLink(std::int32_t* parentId, const std::int32_t** axisMap,
                                  std::int32_t* count) = 0;
    virtual HResult SetParentLink(std::int32_t parentId, const std::int32_t* axisMap, std::int32_t count) = 0;
    // 25: DataControl codes.
    virtual HResult Control(std::int32_t code, void* a, void* b) = 0;
    virtual ~IQorDataMatrix() = default; // 26
};

// The number of dimensions of a data object (0 for none, or when it cannot say) and, when
// `sizes` is given, its sizes.
inline std::int32_t MatrixDimensions(IQorObject* data, const std::int32_t** sizes = nullptr) {
    std::int32_t n = 0;
    const std::int32_t* s = nullptr;
    if (!data || Failed(static_cast<IQorDataMatrix*>(data)->GetDimensions(&n, &s, nullptr, 0, nullptr)))
        return 0;
    if (sizes) *sizes = s;
    return n;
}

// Table cell types beyond qor/table.h.
inline constexpr std::int32_t CELL_INT32 = 3;         // std::int32_t
inline constexpr std::int32_t CELL_FLOAT = 5;         // float
inline constexpr std::int32_t CELL_FLAG = 0x102;      // std::uint8_t
inline constexpr std::int32_t CELL_FORMULA = 0x1800;  // const char*
inline constexpr std::int32_t CELL_ALL_ROWS = 0x2000; // set: into every row of the column

// The table slots that qor/table.h declares as words.
inline HResult TableGetCurrentRow(IQorTable* t, std::int32_t* row) {
    return t->TableSlot8(reinterpret_cast<Word>(row), 0, 0, 0);
}
inline HResult TableSetCurrentRow(IQorTable* t, std::int32_t row) {
    return t->TableSlot9(static_cast<Word>(row), 0, 0, 0);
}
// 13: name and cell type of column `index`; E_FAIL past the last column.
inline HResult TableGetColumn(IQorTable* t, std::int32_t index, const char** name, std::int32_t* type) {
    return t->TableSlot13(static_cast<Word>(index), reinterpret_cast<Word>(name),
                          reinterpret_cast<Word>(type), 0);
}
// 17: deletes row *row, or every row and column with null.
inline HResult TableDeleteRows(IQorTable* t, std::int32_t* row) {
    return t->Clear(reinterpret_cast<Word>(row), 0);
}

} // namespace qor
