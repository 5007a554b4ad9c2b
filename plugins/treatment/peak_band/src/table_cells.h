// Cells of a data object's "Table" as the peak module reads and writes them.
#pragma once

#include <string>
#include <vector>

#include "qor/dataobject/data_matrix.h"
#include "qor/os/text.h"

namespace qor::peak {

inline std::int32_t RowCount(IQorTable* t) {
    std::int32_t rows = 0;
    if (!t || Failed(t->GetSize(&rows, nullptr))) return 0;
    return rows;
}
inline bool HasColumn(IQorTable* t, const char* column) {
    const char* name = nullptr;
    std::int32_t type = 0;
    for (std::int32_t i = 0; Succeeded(TableGetColumn(t, i, &name, &type)); ++i)
        if (name && os::IEquals(name, column)) return true;
    return false;
}
// A cell of the row that holds something (an empty cell of an existing column does not).
inline bool HasCell(IQorTable* t, std::int32_t row, const char* column) {
    const char* text = nullptr;
    return Succeeded(t->GetCell(nullptr, &row, column, nullptr, &text, CELL_TEXT)) && text && *text;
}
inline bool GetFloat(IQorTable* t, std::int32_t row, const char* column, float* value) {
    return Succeeded(t->GetCell(nullptr, &row, column, nullptr, value, CELL_FLOAT));
}
inline bool GetText(IQorTable* t, std::int32_t row, const char* column, std::string* value) {
    const char* text = nullptr;
    if (Failed(t->GetCell(nullptr, &row, column, nullptr, &text, CELL_TEXT)) || !text) return false;
    *value = text;
    return true;
}
inline void SetFloat(IQorTable* t, std::int32_t row, const char* column, float value) {
    t->SetCell(nullptr, &row, column, nullptr, &value, CELL_FLOAT);
}
inline void SetFlag(IQorTable* t, std::int32_t row, const char* column, std::uint8_t value) {
    t->SetCell(nullptr, &row, column, nullptr, &value, CELL_FLAG);
}
inline void SetText(IQorTable* t, std::int32_t row, const char* column, const char* text, std::int32_t type) {
    t->SetCell(nullptr, &row, column, nullptr, &text, type);
}
// A flag cell; an empty or missing cell gives `missing`.
inline bool GetFlag(IQorTable* t, std::int32_t row, const char* column, bool missing) {
    if (!HasCell(t, row, column)) return missing;
    std::uint8_t v = 0;
    t->GetCell(nullptr, &row, column, nullptr, &v, CELL_FLAG);
    return v != 0;
}

// The vector of spectrum `index` of a data object (float).
inline bool RowValues(IQorObject* data, std::int64_t index, std::vector<float>* out) {
    const void* p = nullptr;
    std::int32_t n = 0;
    if (!data || Failed(static_cast<IQorDataMatrix*>(data)->GetBlock(index, &p, &n, ELEM_FLOAT)) || !p)
        return false;
    out->assign(static_cast<const float*>(p), static_cast<const float*>(p) + n);
    return true;
}

} // namespace qor::peak
