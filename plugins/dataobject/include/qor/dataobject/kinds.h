#pragma once
// Interfaces of the data-object module's working objects, beyond the kinds of qor/kinds.h:
// "Parser", "Optimizer" (with the fit function it calls), "Tabler" and "FileFilter.Native"
// (the file filter interface shared with the file filter module).
// Threads: slots run on the kernel's thread; another thread calls them only holding the kernel lock.

#include <cstdint>

#include "qor/object.h"

namespace qor {

class IQorParser : public IQorObject {
public:
    // 8: compiles; names receives the variables but x in order (pointers valid until the next
    // Parse), usesX / usesY 1 when the formula uses them, errorPos the offset of a syntax error
    // (-1 when it compiles). Negative when it does not compile.
    virtual HResult Parse(const char* formula, const char* const** names, std::int32_t* count,
                          std::int32_t* usesX, std::int32_t* usesY, std::int32_t flags,
                          std::int32_t* errorPos) = 0;
    // 9: formula or null for the last one; values by name (no case), then *x and *y.
    virtual HResult Evaluate(const char* formula, double* result, const char* const* names,
                             const double* values, std::int32_t count, Word a, Word b, const double* x,
                             const double* y, IQorObject* data) = 0;
    // 10: partial derivative by names[i].
    virtual HResult Derivative(const char* formula, std::int32_t i, double* result, const char* const* names,
                               const double* values, std::int32_t count, Word a, Word b, const double* x,
                               const double* y, IQorObject* data) = 0;
    virtual ~IQorParser() = default; // 11
};

// What the optimizer calls back (not an object of the kernel).
class IQorFitFunction {
public:
    // 0: chi-square of `values` into *out; flags bit 0: also prepare the derivatives.
    virtual HResult Value(double* out, const float* values, std::uint32_t flags) = 0;
    // 1: beta_a = -1/2 d(chi2)/d(value a).
    virtual HResult Gradient(double* out, Word zero, std::int32_t a) = 0;
    // 2: alpha_ab = sum of the products of the model's derivatives by a and b.
    virtual HResult Curvature(double* out, Word zero, std::int32_t a, std::int32_t b) = 0;

protected:
    ~IQorFitFunction() = default;
};

class IQorOptimizer : public IQorObject {
public:
    using IQorObject::Init;
    // 8: float values and limits, byte flags (non-zero = fixed); each array but values may be null.
    virtual HResult Init(std::int32_t count, const float* values, const std::uint8_t* fixed,
                         const float* lower, const float* upper) = 0;
    // 9: one step. *chi holds the previous chi-square (0 at first) and receives the new one.
    // Returns 0 when the step improved, 1 when no step improves any more (converged),
    // negative on failure.
    virtual HResult Iterate(IQorFitFunction* function, float* values, double* chi, Word scratch) = 0;
    virtual HResult Finish() = 0;       // 10
    virtual ~IQorOptimizer() = default; // 11
};

class IQorFileFilter : public IQorObject {
public:
    virtual HResult GetFilterInfo(const char** openFilter, const char** saveFilter, const char** defaultExt,
                                  IQorObject** dataList, std::int32_t dataCount, std::int32_t dims,
                                  std::int32_t kindDims) = 0; // 8
    virtual HResult ReadFile(const char* path, std::int32_t* wrongFormat, IQorObject*** dataList,
                             std::int32_t* dataCount) = 0;                                          // 9
    virtual HResult WriteFile(const char* path, IQorObject** dataList, std::int32_t dataCount) = 0; // 10
    virtual ~IQorFileFilter() = default;                                                            // 11
};

} // namespace qor

namespace qor {

class IQorTranslator : public IQorObject {
public:
    // 8: the text in the user's language (the text itself without a translation); the pointer
    // stays valid until the next call.
    virtual HResult Translate(const char* text, const char** translation, Word zero) = 0;
    virtual ~IQorTranslator() = default; // 9
};

// What a caller of the table editor may give to show its own column titles: the title of the
// column (or list parameter) by its name; null shows the name itself. The pointer need only
// live until the next call.
class IQorColumnTitles {
public:
    virtual const char* ColumnTitle(const char* column) = 0;

protected:
    ~IQorColumnTitles() = default;
};

// What a caller gives the table editor to show and edit a list of its own instead of a "Table"
// object. Column types: 0 text (the cell value is a `const char*`), 6 double, 259 check box
// (an int32). Cell state bits: `kTableCellReadOnly` (1) the cell cannot be edited,
// `kTableCellGreyed` (4) it is shown dimmed. The reserved slots answer 0, and so do the
// row-title and column-pair slots of a model that has neither.
inline constexpr std::int32_t kTableCellReadOnly = 1;
inline constexpr std::int32_t kTableCellGreyed = 4;

class IQorTableModel {
public:
    virtual HResult GetSize(std::int32_t* rows, std::int32_t* columns) = 0; // 0
    // 1: the text of row command `index` (style receives its style); E_FAIL past the last.
    virtual HResult GetCommandName(std::int32_t* style, const char** text, std::int32_t index) = 0;
    // 2: the title of a row; available receives 0 when the row names a device the system does
    // not know.
    virtual HResult GetRowTitle(std::int32_t /*row*/, const char** /*title*/, std::int32_t* /*available*/) {
        return kOk;
    }
    // 3: title, type code and flags of a column.
    virtual HResult GetColumn(std::int32_t column, const char** title, std::int32_t* type,
                              std::int32_t* flags) = 0;
    virtual HResult Reserved4(Word, Word, Word, Word) { return kOk; } // 4
    // 5: the value of a cell as its column type gives it (value points to 8 bytes).
    virtual HResult GetCell(std::int32_t row, std::int32_t column, void* value, std::int32_t* flags) = 0;
    virtual HResult Reserved6(Word, Word, Word, Word) { return kOk; } // 6
    // 7: runs row command `command` on `row`; changed receives 1 when the list changed.
    virtual HResult Command(std::int32_t command, std::int32_t row, Word ignored, std::int32_t* changed) = 0;
    // 8: a row takes a new title.
    virtual HResult SetRowTitle(std::int32_t /*row*/, const char* /*title*/) { return kOk; }
    virtual HResult Reserved9(Word, Word, Word, Word) { return kOk; } // 9
    // 10: a check box cell (value points to an int32).
    virtual HResult SetCell(std::int32_t row, std::int32_t column, const void* value) = 0;
    // 11: the columns of pair `index` that stand together (others receive -1); E_FAIL past the
    // last pair.
    virtual HResult GetColumnPair(std::int32_t /*index*/, std::int32_t* /*first*/, std::int32_t* /*second*/,
                                  std::int32_t* /*other1*/, std::int32_t* /*other2*/) {
        return kOk;
    }
    // 12: a cell edited as text; changed receives 1 when the list changed.
    virtual HResult SetCellText(const char* const* text, std::int32_t row, std::int32_t column,
                                std::int32_t* changed) = 0;
    virtual ~IQorTableModel() = default; // 13
};

class IQorTabler : public IQorObject {
public:
    // 8: shows `table` (a "Table" object) or, with a `model`, the model's list as an editing
    // grid in place of the control `controlId` of `dialog`, for the dialog's data exchange
    // `exchange` (a qor::ui::DataExchange; null loads). Loading (re)fills the grid; saving writes
    // the changed cells back (a number cell keeps its value where the text is no number). The
    // column titles come from `titles` (null or a null answer: the column name). With a
    // `history` operation and a table of a data object, a save that changes cells first adds
    // that history row to the data object, with an undo step of the table. `style` and
    // `tableName` name the caller's layout; they do not change what is shown. 0 on success;
    // E_FAIL with a message for a missing table or control; E_NOTIMPL without windows.
    virtual HResult EditTable(void* exchange, WindowHandle dialog, std::int32_t controlId,
                              std::uint32_t style, IQorObject* table, Word zero1, Word zero2,
                              const char* tableName, Word zero3, Word zero4, IQorTableModel* model,
                              IQorColumnTitles* titles, const char* history) = 0;
    // 9: edits list parameters of `object` as one table in a modal dialog of its own: the rows
    // are the entries of the string array `rowNames`, the columns the array parameters named by
    // the string array `columns` (string, uint32, float or double arrays). `name` names the
    // dialog (language section), `title` is its caption, `titles` (or null) gives the column
    // titles. OK writes the changed cells back (a list shorter than the rows grows to the row
    // it receives; a number column keeps its value where the text is no number) and notifies
    // the object; cancel changes nothing. 0 after OK, 1 after cancel, E_FAIL for a missing or
    // wrong parameter (with a message), E_NOTIMPL without windows.
    virtual HResult EditLists(IQorObject* object, std::int32_t mode, const char* rowNames,
                              const char* columns, const char* name, const char* title, Word zero1,
                              Word zero2, Word zero3, IQorColumnTitles* titles, Word zero4) = 0;
    // 10: the same words and the same work as EditTable, without messages: for dialogs that
    // exchange every table they find at each load and save and show nothing of their own.
    virtual HResult Exchange(void* exchange, WindowHandle dialog, std::int32_t controlId, std::uint32_t style,
                             IQorObject* table, Word zero1, Word zero2, const char* tableName, Word zero3,
                             Word zero4, IQorTableModel* model, IQorColumnTitles* titles,
                             const char* history) = 0;
    virtual ~IQorTabler() = default; // 11
};

} // namespace qor
