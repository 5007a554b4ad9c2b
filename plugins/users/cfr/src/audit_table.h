#pragma once
// "Table.DataBase": the audit trail of the program, the table "Event_log" of the database file
// "qorveltrix.mdb" in the plug-in root. Columns are made on demand, typed by the first value
// written under their name; rows are addressed by their index in row-id order.
//
// A row is appended cell by cell (SetValue at or past the end starts it, SetValue on that row
// adds to it) and handed to the writer (audit_store.h) as one event when the caller says it is
// complete (slot 9 with TABLE_ROW_COMPLETE), when the next row starts or when the table closes.
// Rows once handed over are never changed or removed: SetValue on them and Clear are refused.
// The caller never waits for the database; while the trail is degraded the operator is told
// once, in a message box.

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audit_store.h"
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

// What a refused change of the trail returns (E_ACCESSDENIED).
inline constexpr HResult kAuditRefused = static_cast<HResult>(0x80070005u);

class AuditTable final : public sdk::ObjectBase<IQorTable> {
public:
    AuditTable() = default;
    ~AuditTable() override;

    HResult Terminate() override;
    HResult TableSlot8(Word w1, Word w2, Word, Word) override;
    // With TABLE_ROW_COMPLETE in w2: the row w1 is complete and goes to the trail.
    HResult TableSlot9(Word row, Word flags, Word, Word) override;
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
    // Removing rows: refused.
    HResult Clear(Word, Word) override;

    // The database file ("<root>/qorveltrix.mdb"); the journals beside it are the writer's
    // (AuditStore::JournalPath, one per running copy).
    static std::string DatabasePath();

    // The text of the one message box of a degraded episode (empty when told already). When the
    // trail becomes degraded the writer wakes the thread that opened the table (an empty message
    // in its queue), whose idle cycle shows it through "Commander.CFR", with OK only (never while
    // another thread holds the kernel). Records that could not even be journaled are counted.
    std::string DegradedNotice();
    // Told, at the end, how many records were lost (the commander shows it).
    void OnLost(std::function<void(const std::string&)> notice) { lostNotice_ = std::move(notice); }
    // Stops the writer; the number of records lost.
    std::int64_t CloseStore();

    // The writer (made at the first use).
    AuditStore* Store();

private:
    HResult Open();
    HResult GetCellUnchecked(std::int32_t* row, const char* column, std::int32_t* columnIndex, void* value,
                             std::int32_t type);
    HResult SetCellUnchecked(std::int32_t* row, const char* column, std::int32_t* columnIndex, void* value,
                             std::int32_t type);
    HResult Refuse(const std::string& what);
    int FindColumn(const std::string& name) const;
    void KnowColumn(const std::string& name, const std::string& declaredType);
    void CommitPending();
    db::Database* Reader();
    std::int32_t RowCount() const { return baseRows_ + appended_; }

    std::string path_;
    bool tried_ = false;
    std::unique_ptr<AuditStore> store_;
    std::unique_ptr<db::Database> reader_;
    std::uint64_t reportedEpisode_ = 0;
    std::int64_t reportedSetAside_ = 0;
    std::vector<db::Column> columns_; // the table's columns as they will be once queued rows are in
    std::int32_t baseRows_ = 0;       // rows in the file when it was opened
    std::int32_t appended_ = 0;       // rows started since
    std::optional<AuditEvent> pending_;
    std::deque<AuditEvent> recent_; // the last rows handed over, read from memory
    std::string lastText_;
    std::int64_t lost_ = 0;
    bool storeClosed_ = false;
    std::function<void(const std::string&)> lostNotice_;
};

// The value as the audit table stores it under a column made for `type`; false for other codes.
bool AuditDeclaredType(std::int32_t type, std::string* declared);
// The type code that a column's declared type reports.
std::int32_t AuditTypeOf(const std::string& declared);

} // namespace qor::cfr
