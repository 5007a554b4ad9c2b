/*
 * Keeps table cells in memory as strings, each row being a map from column name to text. SetCell
 * adds rows as needed and turns times into decimal text, and GetCell lends the stored text back
 * for the same row and column. Setting refuse makes SetCell fail without changing a row.
 */
#pragma once
// A table object for the history tests: rows of named text and time cells.

#include <map>
#include <string>
#include <vector>

#include "kernel_fixture.h"
#include "qor/table.h"

namespace qor::test {

class TestTable : public sdk::ObjectBase<IQorTable> {
public:
    std::vector<std::map<std::string, std::string>> rows;
    bool refuse = false;

    HResult TableSlot8(Word, Word, Word, Word) override { return kOk; }
    HResult TableSlot9(Word, Word, Word, Word) override { return kOk; }
    HResult GetSize(std::int32_t* r, std::int32_t* c) override {
        if (r) *r = static_cast<std::int32_t>(rows.size());
        if (c) *c = 0;
        return kOk;
    }
    HResult GetRowName(std::int32_t, const char**) override { return kFail; }
    HResult TableSlot12(Word, Word, Word, Word) override { return kOk; }
    HResult TableSlot13(Word, Word, Word, Word) override { return kOk; }
    HResult TableSlot14(Word, Word, Word, Word) override { return kOk; }
    HResult GetCell(const char*, std::int32_t* row, const char* column, std::int32_t*, void* value,
                    std::int32_t type) override {
        // Only text can be read: a cell stored as the time 90 comes back as the text "90".
        if (!row || *row < 0 || *row >= static_cast<std::int32_t>(rows.size()) || type != CELL_TEXT)
            return kFail;
        auto& cells = rows[static_cast<std::size_t>(*row)];
        // find, unlike operator[], does not create the column, so reading leaves the row
        // unchanged.
        auto it = cells.find(column);
        if (it == cells.end()) return kFail;
        *static_cast<const char**>(value) = it->second.c_str();
        return kOk;
    }
    HResult SetCell(const char*, std::int32_t* row, const char* column, std::int32_t*, void* value,
                    std::int32_t type) override {
        if (refuse || !row || *row < 0) return kFail;
        // Writing row 3 of an empty table makes four rows, with rows 0 to 2 left empty.
        if (*row >= static_cast<std::int32_t>(rows.size())) rows.resize(static_cast<std::size_t>(*row) + 1);
        auto& cell = rows[static_cast<std::size_t>(*row)][column];
        if (type == CELL_TEXT)
            cell = *static_cast<const char**>(value);
        else if (type == CELL_TIME)
            cell = std::to_string(*static_cast<std::int32_t*>(value));
        return kOk;
    }
    HResult Clear(Word, Word) override {
        rows.clear();
        return kOk;
    }
};

} // namespace qor::test
