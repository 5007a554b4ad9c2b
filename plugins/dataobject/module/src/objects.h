// The objects of the data-object module.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "qor/data/matrix.h"
#include "qor/data/native_format.h"
#include "qor/data/optimizer.h"
#include "qor/data/parser.h"
#include "qor/data/table.h"
#include "qor/dataobject/data_matrix.h"
#include "qor/dataobject/kinds.h"
#include "qor/sdk/object_base.h"

namespace qor::dataobject {

// Value conversion between the element codes of qor/types.h (0..9) and double.
bool readElement(const void* p, std::int32_t type, double& out);
bool writeElement(void* p, std::int32_t type, double v);
// The storage type for a requested element code (bytes stay bytes, wide integers and
// doubles become doubles, everything else floats).
data::ElementType storageFor(std::int32_t code);

// Stores or loads an object's state as one counted block of bytes in the archive: `encode`
// gives the block to store, `decode` takes a loaded one and says whether it was valid.
// kFail for no archive, a bad block or an archive error.
HResult serializeState(os::Archive* archive, const std::function<std::string()>& encode,
                       const std::function<bool(const std::string&)>& decode);

class DataMatrixObject : public sdk::ObjectBase<IQorDataMatrix> {
public:
    HResult Serialize(os::Archive* archive) override;
    HResult Reset() override;

    HResult SetDimensions(std::int32_t count, const std::int32_t* sizes, std::int32_t type,
                          std::int32_t colour) override;
    HResult GetDimensions(std::int32_t* count, const std::int32_t** sizes, std::int32_t* type, Word,
                          std::int32_t* colour) override;
    HResult GetValue(std::int64_t index, void* value, std::int32_t type) override;
    HResult SetValue(std::int64_t index, const void* value, std::int32_t type) override;
    HResult GetBlock(std::int64_t block, const void** values, std::int32_t* count,
                     std::int32_t type) override;
    HResult SetBlock(std::int64_t block, const void* values, std::int32_t count, std::int32_t first,
                     std::int32_t type) override;
    HResult GetAxis(std::int32_t axis, const void** values, std::int32_t* count, const char** title,
                    const char** name, const char** unit, std::int32_t variant, std::int32_t type) override;
    HResult SetAxis(std::int32_t axis, const void* values, std::int32_t count, const char* title,
                    const char* name, const char* unit, std::int32_t variant, std::int32_t type) override;
    HResult GetAxisValue(std::int32_t axis, std::int64_t index, void* value, std::int32_t variant,
                         std::int32_t type) override;
    HResult SetAxisValue(std::int32_t axis, std::int64_t index, const void* value, std::int32_t variant,
                         std::int32_t type) override;
    HResult GetAxisRange(std::int32_t axis, void* first, void* last, std::int32_t variant,
                         std::int32_t type) override;
    HResult SetAxisRange(std::int32_t axis, const void* first, const void* last, std::int32_t variant,
                         std::int32_t type) override;
    HResult FindAxisIndex(std::int32_t axis, std::int32_t* index, const void* position, void* axisValue,
                          void* dataValue, Word, std::int32_t type) override;
    HResult Finish() override;
    HResult Grow(std::int32_t rows) override;
    HResult GetParentLink(std::int32_t* parentId, const std::int32_t** axisMap, std::int32_t* count) override;
    HResult SetParentLink(std::int32_t parentId, const std::int32_t* axisMap, std::int32_t count) override;
    HResult Control(std::int32_t code, void* a, void* b) override;

    data::Matrix& matrix() { return m_; }
    void changed();

private:
    data::Matrix m_;
    std::vector<std::int32_t> sizes_;
    std::vector<std::uint8_t> blockScratch_;
    std::map<std::pair<int, int>, std::vector<std::uint8_t>> axisScratch_;
};

class TableObject final : public sdk::ObjectBase<IQorTable> {
public:
    HResult Serialize(os::Archive* archive) override;
    HResult Properties(WindowHandle parent, std::int32_t mode, void** out) override;
    HResult Reset() override;
    HResult TableSlot8(Word row, Word, Word, Word) override;
    HResult TableSlot9(Word row, Word, Word, Word) override;
    HResult GetSize(std::int32_t* rows, std::int32_t* columns) override;
    HResult GetRowName(std::int32_t index, const char** name) override;
    HResult TableSlot12(Word, Word, Word, Word) override { return kNotImpl; }
    HResult TableSlot13(Word index, Word name, Word type, Word) override;
    HResult TableSlot14(Word, Word, Word, Word) override { return kNotImpl; }
    HResult GetCell(const char* rowName, std::int32_t* row, const char* column, std::int32_t* columnIndex,
                    void* value, std::int32_t type) override;
    HResult SetCell(const char* rowName, std::int32_t* row, const char* column, std::int32_t* columnIndex,
                    void* value, std::int32_t type) override;
    HResult Clear(Word row, Word) override;

    data::Table& table() { return t_; }

private:
    HResult GetCellUnchecked(const char* rowName, std::int32_t* row, const char* column,
                             std::int32_t* columnIndex, void* value, std::int32_t type);
    HResult SetCellUnchecked(const char* rowName, std::int32_t* row, const char* column,
                             std::int32_t* columnIndex, void* value, std::int32_t type);
    data::Table t_;
};

// Copies a data object and its tables out of the kernel's object tree into file records and
// back (the native file filter and tests use it).
std::vector<data::Record> collectRecords(IHostKernel* kernel, IQorObject* top);
HResult createFromRecords(IHostKernel* kernel, std::vector<data::Record>& records,
                          std::vector<IQorObject*>& topObjects, std::string& error);

} // namespace qor::dataobject
