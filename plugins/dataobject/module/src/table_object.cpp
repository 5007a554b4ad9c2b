/*
 * Keeps a data table in t_ and offers it to the host through calls that use out pointers and
 * result codes. Cell access goes through GetCell and SetCell, which turn exceptions into kFail
 * around the Unchecked versions; those first settle which row and column are meant and then let t_
 * read or write the value. Successful changes to the content end in Touch(). Saving and loading
 * share serializeState, and Properties builds a text copy of the table for a read-only grid.
 */
#include <cstddef>

#include "objects.h"
#include "qor/data/native_format.h"
#include "qor/os/archive.h"
#include "ui_hooks.h"

namespace qor::dataobject {

namespace {
// A column name given by the caller wins. Null with kCellNamedRow becomes "Value"; null without it
// stays null, which leaves the choice to the column index.
const char* columnFor(const char* column, std::int32_t type) {
    if (!column && (type & data::kCellNamedRow)) return "Value";
    return column;
}
} // namespace

// The archive's own direction decides whether encode or decode runs. The stored form is a byte
// count followed by that many bytes, so both branches must change together. Exceptions from the
// archive or the callbacks end here as kFail.
HResult serializeState(os::Archive* archive, const std::function<std::string()>& encode,
                       const std::function<bool(const std::string&)>& decode) {
    if (!archive) return kFail;
    try {
        if (archive->IsStoring()) {
            const std::string bytes = encode();
            archive->WriteCount(bytes.size());
            archive->Write(bytes.data(), bytes.size());
            return kOk;
        }
        const std::uint64_t n = archive->ReadCount(1);
        std::string bytes(static_cast<std::size_t>(n), '\0');
        archive->Read(bytes.data(), bytes.size());
        return decode(bytes) ? kOk : kFail;
    } catch (const std::exception&) {
        return kFail;
    }
}

HResult TableObject::Serialize(os::Archive* archive) {
    return serializeState(
        archive, [this] { return data::encodeTableState(t_); },
        [this](const std::string& bytes) {
            std::string error;
            // Decoding fills a separate table that starts with the current name, so bad bytes
            // leave t_ as it was.
            data::Table loaded(t_.name());
            if (!data::decodeTableState(bytes, loaded, error)) return false;
            t_ = std::move(loaded);
            Touch();
            return true;
        });
}

// The table shown in a dialog of its own, for reading: one grid cell per table cell (a picture
// as its size), no cell editable.
HResult TableObject::Properties(WindowHandle, std::int32_t, void**) {
    try {
        const DataObjectUi* ui = LoadUi();
        if (!ui) return kNotImpl;
        GridText grid;
        for (const data::Column& c : t_.columns())
            grid.columns.push_back(c.name);
        for (int r = 0; r < t_.rowCount(); ++r) {
            // An unnamed row is headed by its one-based number: r = 0 shows "1".
            const std::string& name = t_.rows()[static_cast<std::size_t>(r)].name;
            grid.rows.push_back(name.empty() ? std::to_string(r + 1) : name);
            for (int c = 0; c < t_.columnCount(); ++c) {
                data::TableBitmap picture;
                const char* text = nullptr;
                // A picture is tried before text, so a 640 by 480 bitmap shows as "(640 x 480)".
                // Each branch pushes exactly one string, because the grid finds its cells by
                // position: cell (r, c) is entry r * columnCount + c.
                if (t_.read(r, c, data::kCellBitmap, &picture))
                    grid.cells.push_back("(" + std::to_string(picture.width) + " x " +
                                         std::to_string(picture.height) + ")");
                else if (t_.read(r, c, data::kCellText, &text))
                    grid.cells.push_back(text ? text : "");
                else
                    grid.cells.push_back("");
                grid.locked.push_back(1);
            }
        }
        grid.place = PlacerFor(this);
        // The caption: the table's instance name ("Users", "Peak"), else its own name.
        const char* instance = nullptr;
        if (IHostKernel* k = sdk::Kernel())
            k->GetObjectInfo(this, nullptr, nullptr, &instance, nullptr, nullptr, nullptr, nullptr);
        // instance stays null without a kernel, so null and empty both fall back to the table's
        // name.
        std::string caption = instance && *instance ? instance : t_.name();
        if (caption.empty()) caption = "Table";
        // Only a negative answer is a failure. OK and Cancel both give kOk, and the grid is
        // dropped without being copied back into t_.
        return ui->editGrid("TableView", caption.c_str(), &grid) < 0 ? kFail : kOk;
    } catch (const std::exception&) {
        return kFail;
    }
}

HResult TableObject::Reset() {
    t_.clear();
    Touch();
    return kOk;
}

// row carries the address of an int32 that receives the current row.
HResult TableObject::TableSlot8(Word row, Word, Word, Word) {
    auto* r = reinterpret_cast<std::int32_t*>(row);
    if (!r) return kFail;
    *r = t_.currentRow();
    return kOk;
}

// Here row is the number itself, not an address. In an empty table no row number passes the check.
HResult TableObject::TableSlot9(Word row, Word, Word, Word) {
    const auto r = static_cast<std::int32_t>(row);
    if (r < 0 || r >= t_.rowCount()) return kFail;
    t_.setCurrentRow(r);
    return kOk;
}

HResult TableObject::GetSize(std::int32_t* rows, std::int32_t* columns) {
    if (rows) *rows = t_.rowCount();
    if (columns) *columns = t_.columnCount();
    return kOk;
}

// The caller gets a pointer to the row's own string, not a copy, so it must not outlive a change
// to the rows. A null name only tests whether the index exists.
HResult TableObject::GetRowName(std::int32_t index, const char** name) {
    if (index < 0 || index >= t_.rowCount()) return kFail;
    if (name) *name = t_.rows()[static_cast<std::size_t>(index)].name.c_str();
    return kOk;
}

// index is passed by value, while name and type carry addresses that may be null when the caller
// does not want them.
HResult TableObject::TableSlot13(Word index, Word name, Word type, Word) {
    const auto i = static_cast<std::int32_t>(index);
    if (i < 0 || i >= t_.columnCount()) return kFail;
    const auto& c = t_.columns()[static_cast<std::size_t>(i)];
    if (auto* n = reinterpret_cast<const char**>(name)) *n = c.name.c_str();
    if (auto* t = reinterpret_cast<std::int32_t*>(type)) *t = c.type;
    return kOk;
}

HResult TableObject::GetCell(const char* rowName, std::int32_t* row, const char* column,
                             std::int32_t* columnIndex, void* value, std::int32_t type) {
    try {
        return GetCellUnchecked(rowName, row, column, columnIndex, value, type);
    } catch (const std::exception&) { // no memory for the text of a cell
        return kFail;
    }
}

// The value -1 stands for an index that was not given. The resolved position is written back
// before the cell is read, so the caller learns it even when the read fails.
HResult TableObject::GetCellUnchecked(const char* rowName, std::int32_t* row, const char* column,
                                      std::int32_t* columnIndex, void* value, std::int32_t type) {
    int r = row ? *row : -1, c = columnIndex ? *columnIndex : -1;
    if (!t_.resolveForRead(rowName, r, columnFor(column, type), c)) return kFail;
    if (row) *row = r;
    if (columnIndex) *columnIndex = c;
    return t_.read(r, c, type & data::kCellTypeMask, value) ? kOk : kFail;
}

// Cell values pass through here as void* without conversion, so the two picture structs must agree
// in size and in the place of pixels.
static_assert(sizeof(data::TableBitmap) == sizeof(CellBitmap) &&
              offsetof(data::TableBitmap, pixels) == offsetof(CellBitmap, pixels) &&
              data::kMaxBitmapSide == kMaxCellBitmapSide &&
              static_cast<int>(data::kCellBitmap) == static_cast<int>(CELL_BITMAP));

HResult TableObject::SetCell(const char* rowName, std::int32_t* row, const char* column,
                             std::int32_t* columnIndex, void* value, std::int32_t type) {
    try {
        return SetCellUnchecked(rowName, row, column, columnIndex, value, type);
    } catch (const std::exception&) { // no memory for a row, a column or a picture
        return kFail;
    }
}

HResult TableObject::SetCellUnchecked(const char* rowName, std::int32_t* row, const char* column,
                                      std::int32_t* columnIndex, void* value, std::int32_t type) {
    const int cellType = type & data::kCellTypeMask;
    // Checked before the lookups below, so a bad type or null value cannot leave a new column
    // behind.
    if (!data::isCellType(cellType) || !value) return kFail;
    int r = row ? *row : -1, c = columnIndex ? *columnIndex : -1;
    // With this flag, rowName and *row are ignored. A named column that is missing is added with
    // the cell type; without a name, columnIndex must point to an existing column. In a table
    // without rows the loop writes nothing, yet the call succeeds and a new column remains.
    if (type & data::kCellAllRows) {
        const char* col = columnFor(column, type);
        if (col) {
            c = t_.findColumn(col);
            if (c < 0) c = t_.addColumn(col, cellType);
        }
        if (c < 0 || c >= t_.columnCount()) return kFail;
        for (int i = 0; i < t_.rowCount(); ++i)
            if (!t_.write(i, c, cellType, value)) return kFail;
        if (columnIndex) *columnIndex = c;
        Touch();
        return kOk;
    }
    if (!t_.resolveForWrite(rowName, r, columnFor(column, type), c, cellType)) return kFail;
    if (!t_.write(r, c, cellType, value)) return kFail;
    // Unlike in reading, the position is handed back only after the write has succeeded.
    if (row) *row = r;
    if (columnIndex) *columnIndex = c;
    Touch();
    return kOk;
}

// row is an address: null empties the whole table, while a pointer to 0 deletes just the first
// row.
HResult TableObject::Clear(Word row, Word) {
    if (auto* r = reinterpret_cast<std::int32_t*>(row)) {
        if (!t_.deleteRow(*r)) return kFail;
    } else {
        t_.clear();
    }
    Touch();
    return kOk;
}

} // namespace qor::dataobject
