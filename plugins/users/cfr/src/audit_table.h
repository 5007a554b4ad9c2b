#pragma once
// "Table.DataBase": the audit trail of the program, the table "Event_log" of the database file
// "qorveltrix.mdb" in the plug-in root. Columns are made on demand, typed by the first value
// written under their name; rows are addressed by their index in row-id order.

#include <memory>
#include <string>
#include <vector>

#include "qor/db/db.h"
#include "qor/sdk/object_base.h"
#include "qor/table.h"

namespace qor::cfr {

// Value type codes of the audit table.
enum AuditType : std::int32_t {
    kAuditText = 0,
    kAuditLong = 3,
    kAuditSingle = 5,
    kAuditDouble = 6,
    kAuditBool = 259,
    kAuditDate = 515,
};

class AuditTable final : public sdk::ObjectBase<IQorTable> {
public:
    AuditTable() = default;
    ~AuditTable() override;

    HResult TableSlot8(Word w1, Word w2, Word, Word) override;
    HResult TableSlot9(Word, Word, Word, Word) override { return kOk; }
    HResult GetSize(std::int32_t* rows, std::int32_t* columns) override;
    HResult GetRowName(std::int32_t, const char**) override { return Open(); }
    HResult TableSlot12(Word, Word, Word, Word) override { return Open(); }
    // Column information: (column index, &name, &type code).
    HResult TableSlot13(Word index, Word name, Word type, Word) override;
    HResult TableSlot14(Word, Word, Word, Word) override { return Open(); }
    HResult GetCell(const char* rowKey, std::int32_t* row, const char* column, std::int32_t* columnIndex,
                    void* value, std::int32_t type) override;
    HResult SetCell(const char* rowKey, std::int32_t* row, const char* column, std::int32_t* columnIndex,
                    void* value, std::int32_t type) override;
    HResult Clear(Word, Word) override { return Open(); }

    // The database file ("<root>/qorveltrix.mdb") and the journal that keeps rows while it
    // cannot be used.
    static std::string DatabasePath();
    static std::string JournalPath() { return DatabasePath() + ".journal"; }

private:
    HResult Open();
    HResult OpenUnchecked();
    HResult GetCellUnchecked(std::int32_t* row, const char* column, std::int32_t* columnIndex, void* value,
                             std::int32_t type);
    HResult SetCellUnchecked(std::int32_t* row, const char* column, std::int32_t* columnIndex, void* value,
                             std::int32_t type);
    HResult Journal(std::int32_t row, const char* column, const void* value, std::int32_t type);
    int FindColumn(const char* name) const;
    void ReloadColumns();

    std::string path_;
    std::string table_ = "Event_log";
    std::unique_ptr<db::Database> db_;
    bool tried_ = false;
    HResult openResult_ = kFail;
    std::vector<std::int64_t> rowIds_;
    std::vector<db::Column> columns_;
    bool placeholder_ = false;
    std::string lastText_;
    std::int32_t journalRows_ = 0;
};

// The value as the audit table stores it under a column made for `type`; false for other codes.
bool AuditDeclaredType(std::int32_t type, std::string* declared);
// The type code that a column's declared type reports.
std::int32_t AuditTypeOf(const std::string& declared);
// Seconds since 1970 as local date and time text "YYYY-MM-DD HH:MM:SS", and back.
std::string FormatLocalTime(std::int64_t seconds);
bool ParseLocalTime(const std::string& text, std::int64_t* seconds);

} // namespace qor::cfr
