// The audit trail's table object: rows built cell by cell, handed to the writer whole.

#include "audit_table.h"

#include "qor/os/messages.h"
#include "qor/os/paths.h"
#include "qor/os/sync.h"
#include "qor/os/text.h"
#include "qor/sdk/object_base.h"

namespace qor::cfr {

namespace {

// Rows handed over are kept this long in memory, so that a caller reads back what it wrote
// before the writer had its turn.
constexpr std::size_t kRecentRows = 256;
// Reads on the caller's thread wait at most this long for another process's lock.
constexpr int kReadBusyMs = 100;

} // namespace

// Gives the column type that a new column is declared with. An unknown code returns false and
// leaves *declared as it was; SetCellUnchecked then ignores the value without reporting an error.
bool AuditDeclaredType(std::int32_t type, std::string* declared) {
    switch (type) {
    case kAuditText:
        *declared = "TEXT(255)";
        return true;
    case kAuditLong:
        *declared = "LONG";
        return true;
    case kAuditSingle:
        *declared = "SINGLE";
        return true;
    case kAuditDouble:
        *declared = "DOUBLE";
        return true;
    case kAuditBool:
        *declared = "YESNO";
        return true;
    case kAuditDate:
        *declared = "DATETIME";
        return true;
    default:
        return false;
    }
}

// The reverse mapping, wider than AuditDeclaredType because a table may hold columns declared
// elsewhere. The length is cut off first, so "TEXT(255)" is compared as "TEXT"; BYTE and INTEGER
// read as kAuditLong, and a word that matches nothing reads as text.
std::int32_t AuditTypeOf(const std::string& declared) {
    std::string word = declared.substr(0, declared.find('('));
    word = os::Trim(word);
    if (os::IEquals(word, "YESNO")) return kAuditBool;
    if (os::IEquals(word, "BYTE") || os::IEquals(word, "INTEGER") || os::IEquals(word, "LONG"))
        return kAuditLong;
    if (os::IEquals(word, "SINGLE")) return kAuditSingle;
    if (os::IEquals(word, "DOUBLE")) return kAuditDouble;
    if (os::IEquals(word, "DATETIME")) return kAuditDate;
    return kAuditText;
}

std::string AuditTable::DatabasePath() {
    const char* root = nullptr;
    std::string folder;
    if (sdk::Kernel() && Succeeded(sdk::Kernel()->GetStatus(STATUS_MODE, nullptr, nullptr, &root)) && root)
        folder = root;
    // Trailing separators go first, so that a root of "data\\" and one of "data" both end in a
    // single separator before the file name.
    while (!folder.empty() && (folder.back() == '/' || folder.back() == '\\'))
        folder.pop_back();
    return os::NativePath(folder + "\\qorveltrix.mdb");
}

AuditTable::~AuditTable() {
    try {
        // The last row has no later row to complete it, so it must reach the queue before the
        // store closes. An exception may not leave a destructor.
        CommitPending();
    } catch (const std::exception&) {
    }
    // The writer writes, or journals, what is queued before it stops.
    CloseStore();
    store_.reset();
}

HResult AuditTable::Terminate() {
    try {
        // Order matters: Close() can only deal with events that were appended, so the row still
        // being built is handed over first. The destructor may run afterwards; storeClosed_ keeps
        // it from closing and reporting a second time.
        CommitPending();
        // The program ends: what could not be kept is said now, while it can still be shown.
        CloseStore();
    } catch (const std::exception&) {
        return kFail;
    }
    return kOk;
}

// Null when the store could not be created; callers have to check.
AuditStore* AuditTable::Store() {
    Open();
    return store_.get();
}

HResult AuditTable::Open() {
    // One attempt for the life of the object: tried_ is set before the work, so a failed opening
    // is answered with kFail from then on and not repeated at each cell.
    if (tried_) return store_ ? kOk : kFail;
    tried_ = true;
    try {
        path_ = DatabasePath();
        // The callback runs on the writer's thread, so it touches nothing of this object. It only
        // posts an empty message to the thread that opened the table, which wakes that thread's
        // message loop; the text itself is built by DegradedNotice.
        const std::uint32_t owner = os::GetCurrentThreadId();
        store_ = std::make_unique<AuditStore>(path_, AuditStore::Options{},
                                              [owner] { os::PostThreadMessage(owner, os::WM_NULL, 0, 0); });
        // The column list and row count are read once here and afterwards kept up in memory as
        // cells are set. Without a readable database the table starts with no rows from the file.
        if (db::Database* reader = Reader()) {
            for (const db::Column& c : reader->Columns(kAuditTable))
                columns_.push_back(c);
            baseRows_ = static_cast<std::int32_t>(reader->RowCount(kAuditTable).value_or(0));
        }
        // Keeps the column list from being empty; KnowColumn drops this entry when the first real
        // column arrives.
        if (columns_.empty()) columns_.push_back({kAuditPlaceholder, "DATETIME"});
    } catch (const std::exception&) {
        store_.reset();
        return kFail;
    }
    return kOk;
}

db::Database* AuditTable::Reader() {
    // Opened on first use. A failure leaves reader_ null, so the next call tries again; callers
    // must expect null.
    if (!reader_) {
        std::string error;
        reader_ = db::Database::Open(path_, db::Database::OpenMode::ReadOnly, &error, kReadBusyMs);
    }
    return reader_.get();
}

std::string AuditTable::DegradedNotice() {
    if (!store_) return {};
    // Records the database refused, set aside while those after them were written.
    std::string aside;
    // Only the difference since the last notice is told: with 5 set aside and 3 already reported,
    // the text says 2.
    if (const std::int64_t n = store_->SetAsideEvents(); n > reportedSetAside_) {
        aside = std::to_string(n - reportedSetAside_) + " audit record(s) that " + path_ + " refused (" +
                store_->SetAsideReason() + ") were set aside in " + store_->DatabasePath() +
                ".journal.rejected; the records after them were written.";
        reportedSetAside_ = n;
        if (IHostKernel* k = sdk::Kernel())
            k->SetStatus(STATUS_TRACE, 0, reinterpret_cast<Word>(aside.c_str()), 0);
    }
    // Each degradation is announced once. While the episode number stays the same, further calls
    // return only news of set-aside records, or an empty text.
    if (store_->Episode() <= reportedEpisode_) return aside;
    reportedEpisode_ = store_->Episode();
    const std::int64_t unkept = store_->UnkeptEvents();
    std::string text =
        "The audit trail is degraded: " + path_ + " cannot be written (" + store_->Reason() + "). ";
    if (unkept > 0)
        text += std::to_string(unkept) + " record(s) cannot be kept: " + store_->JournalPath() +
                " cannot be written either. They wait in memory only and are lost if the program ends "
                "before the database can be written.";
    else
        text += "Records are kept in " + store_->JournalPath() +
                " and are added to the trail, in order, as soon as the database can be written again.";
    if (IHostKernel* k = sdk::Kernel())
        k->SetStatus(STATUS_TRACE, 0, reinterpret_cast<Word>(text.c_str()), 0);
    return aside.empty() ? text : aside + "\n\n" + text;
}

std::int64_t AuditTable::CloseStore() {
    // Later calls return the first result. The flag is set before Close(), so that the loss is
    // counted and announced only once.
    if (!store_ || storeClosed_) return lost_;
    storeClosed_ = true;
    lost_ = store_->Close();
    if (lost_ > 0) {
        const std::string text = std::to_string(lost_) + " audit record(s) were lost: neither " + path_ +
                                 " nor its journal could be written.";
        if (IHostKernel* k = sdk::Kernel())
            k->SetStatus(STATUS_TRACE, 0, reinterpret_cast<Word>(text.c_str()), 0);
        if (lostNotice_) lostNotice_(text);
    }
    return lost_;
}

// Returns kAuditRefused, not kFail, so a caller can tell a forbidden change from a failure. The
// text goes in as an argument of "%s" because it can hold a column name from the caller, percent
// signs included.
HResult AuditTable::Refuse(const std::string& what) {
    if (IHostKernel* k = sdk::Kernel()) k->ReportError(this, 0, "%s", what.c_str(), nullptr, 0);
    return kAuditRefused;
}

// Names are compared without regard to case; -1 when there is no such column.
int AuditTable::FindColumn(const std::string& name) const {
    for (std::size_t i = 0; i < columns_.size(); ++i)
        if (os::IEquals(columns_[i].name, name)) return static_cast<int>(i);
    return -1;
}

// New columns go at the end, so the indexes of real columns already given out stay valid.
void AuditTable::KnowColumn(const std::string& name, const std::string& declaredType) {
    if (FindColumn(name) >= 0) return;
    // As the writer does: the placeholder of a new table goes with its first real column.
    if (columns_.size() == 1 && columns_[0].name == kAuditPlaceholder) columns_.clear();
    columns_.push_back({name, declaredType});
}

void AuditTable::CommitPending() {
    if (!pending_) return;
    AuditEvent event = std::move(*pending_);
    // Moving from the optional does not empty it; without the reset the same row would be
    // committed again.
    pending_.reset();
    // The writer adds these two columns to the table, so they are listed here as well.
    KnowColumn(kColumnEventId, "TEXT(255)");
    KnowColumn(kColumnHash, "TEXT(255)");
    // A copy stays for reading back. The row moves from pending_ to recent_, so its position does
    // not change; above kRecentRows the oldest copy is dropped and that row is read from the file.
    recent_.push_back(event);
    while (recent_.size() > kRecentRows)
        recent_.pop_front();
    if (store_) store_->Append(std::move(event));
}

HResult AuditTable::TableSlot8(Word w1, Word w2, Word, Word) {
    if (auto* a = reinterpret_cast<std::int32_t*>(w1)) *a = 0;
    if (auto* b = reinterpret_cast<std::int32_t*>(w2)) *b = 0;
    return kOk;
}

HResult AuditTable::TableSlot9(Word row, Word flags, Word, Word) {
    // Without the flag, or for a row other than the pending last one, there is nothing to do and
    // the call succeeds. Once committed here, the row can no longer be changed through SetCell.
    if (!(flags & TABLE_ROW_COMPLETE)) return kOk;
    try {
        if (pending_ && static_cast<std::int64_t>(row) == RowCount() - 1) CommitPending();
    } catch (const std::exception&) {
        return kFail;
    }
    return kOk;
}

HResult AuditTable::GetSize(std::int32_t* rows, std::int32_t* columns) {
    // The sizes are filled in even when opening failed; the result tells the caller of it.
    const HResult r = Open();
    if (rows) *rows = RowCount();
    if (columns) *columns = static_cast<std::int32_t>(columns_.size());
    return r;
}

HResult AuditTable::TableSlot13(Word index, Word name, Word type, Word) {
    if (Failed(Open())) return kFail;
    const auto i = static_cast<std::int64_t>(index);
    if (i < 0 || i >= static_cast<std::int64_t>(columns_.size())) return kFail;
    const db::Column& c = columns_[static_cast<std::size_t>(i)];
    // The pointer is into columns_ and is not a copy: it must not be kept across a call that may
    // add a column.
    if (auto* n = reinterpret_cast<const char**>(name)) *n = c.name.c_str();
    if (auto* t = reinterpret_cast<std::int32_t*>(type)) *t = AuditTypeOf(c.declaredType);
    return kOk;
}

HResult AuditTable::Clear(Word, Word) {
    if (Failed(Open())) return kFail;
    return Refuse("Audit rows cannot be removed.");
}

HResult AuditTable::GetCell(const char*, std::int32_t* row, const char* column, std::int32_t* columnIndex,
                            void* value, std::int32_t type) {
    try {
        // Exceptions end here, as in SetCell: callers of this interface get a result code.
        return GetCellUnchecked(row, column, columnIndex, value, type);
    } catch (const std::exception&) {
        return kFail;
    }
}

HResult AuditTable::GetCellUnchecked(std::int32_t* row, const char* column, std::int32_t* columnIndex,
                                     void* value, std::int32_t type) {
    if (!value || !row || (!column && !columnIndex)) return kFail;
    if (Failed(Open())) return kFail;
    int c = -1;
    // A name wins over an index. When both are given, the index is only an output and receives the
    // position found.
    if (columnIndex && *columnIndex >= 0 && !column)
        c = *columnIndex;
    else if (column)
        c = FindColumn(column);
    if (c < 0 || c >= static_cast<int>(columns_.size())) return kFail;
    if (*row < 0 || *row >= RowCount()) return kFail;
    if (column && columnIndex) *columnIndex = c;
    const db::Column& col = columns_[static_cast<std::size_t>(c)];
    const std::int32_t stored = AuditTypeOf(col.declaredType);
    // No conversion between types: a column declared INTEGER can be read as kAuditLong only, and a
    // text column asked for as a number fails.
    if (stored != type) return kFail;

    // The row from memory while it is pending or recent, else from the file.
    db::Value v;
    const AuditEvent* event = nullptr;
    // Position of the oldest row in recent_. With RowCount() 13, one row pending and 2 recent, it
    // is 13 - 1 - 2 = 10: rows 10 and 11 come from recent_, row 12 is pending_, and rows 0 to 9
    // are read from the file.
    const std::int32_t recentFirst =
        RowCount() - (pending_ ? 1 : 0) - static_cast<std::int32_t>(recent_.size());
    if (pending_ && *row == RowCount() - 1)
        event = &*pending_;
    else if (*row >= recentFirst && *row < recentFirst + static_cast<std::int32_t>(recent_.size()))
        event = &recent_[static_cast<std::size_t>(*row - recentFirst)];
    if (event) {
        // A column that this row never set leaves v null, which reads as empty text, zero or false
        // below.
        for (const AuditField& f : event->fields)
            if (os::IEquals(f.name, col.name)) v = f.value;
    } else {
        db::Database* reader = Reader();
        if (!reader) return kFail;
        // Rows are numbered from 0 in rowid order, so the row number is the offset. A row that the
        // file does not hold yet makes Step() fail, and the call returns kFail.
        auto st = reader->Prepare("SELECT " + db::QuoteIdentifier(col.name) + " FROM " +
                                  db::QuoteIdentifier(kAuditTable) + " ORDER BY rowid LIMIT 1 OFFSET ?1");
        if (!st || !st->Bind(1, static_cast<std::int64_t>(*row)) || !st->Step()) return kFail;
        v = st->Get(0);
    }
    // Null and text count as 0 here.
    auto number = [&]() -> double {
        if (auto* i = std::get_if<std::int64_t>(&v)) return static_cast<double>(*i);
        if (auto* d = std::get_if<double>(&v)) return *d;
        return 0.0;
    };
    switch (type) {
    // lastText_ owns the characters: the pointer handed out is good only until the next text cell
    // is read. A number stored in a text column is formatted with 15 digits.
    case kAuditText:
        if (auto* s = std::get_if<std::string>(&v))
            lastText_ = *s;
        else if (std::holds_alternative<std::monostate>(v))
            lastText_.clear();
        else
            lastText_ = os::FormatG(number(), 15);
        *static_cast<const char**>(value) = lastText_.c_str();
        return kOk;
    case kAuditLong:
        *static_cast<std::int32_t*>(value) = static_cast<std::int32_t>(number());
        return kOk;
    case kAuditSingle:
        *static_cast<float*>(value) = static_cast<float>(number());
        return kOk;
    case kAuditDouble:
        *static_cast<double*>(value) = number();
        return kOk;
    case kAuditBool:
        *static_cast<std::int16_t*>(value) = number() != 0 ? 1 : 0;
        return kOk;
    case kAuditDate: {
        std::int64_t seconds = 0;
        // Text is parsed in either stored form and fails if it cannot be read; a number is taken
        // as seconds since 1970, and null gives 0.
        if (auto* s = std::get_if<std::string>(&v)) {
            if (!ParseAuditTime(*s, &seconds)) return kFail;
        } else if (!std::holds_alternative<std::monostate>(v)) {
            seconds = static_cast<std::int64_t>(number());
        }
        *static_cast<std::int32_t*>(value) = static_cast<std::int32_t>(seconds);
        return kOk;
    }
    default:
        return kFail;
    }
}

HResult AuditTable::SetCell(const char*, std::int32_t* row, const char* column, std::int32_t* columnIndex,
                            void* value, std::int32_t type) {
    try {
        return SetCellUnchecked(row, column, columnIndex, value, type);
    } catch (const std::exception&) {
        return kFail;
    }
}

HResult AuditTable::SetCellUnchecked(std::int32_t* row, const char* column, std::int32_t* columnIndex,
                                     void* value, std::int32_t type) {
    if (!value) return kFail;
    if (Failed(Open())) return kFail;
    std::string name;
    if (column) {
        // An existing column keeps its own spelling: "user" is stored under "User" if that is the
        // column's name. An unknown name makes a new column, whereas an unknown index is an error.
        const int found = FindColumn(column);
        name = found >= 0 ? columns_[static_cast<std::size_t>(found)].name : std::string(column);
    } else if (columnIndex && *columnIndex >= 0 &&
               *columnIndex < static_cast<std::int32_t>(columns_.size())) {
        name = columns_[static_cast<std::size_t>(*columnIndex)].name;
    } else {
        return kFail;
    }
    // This check and the one of the type come before a row is started, so a refused or ignored
    // value does not leave an empty row behind.
    if (name.empty() || IsTrailColumn(name) || name == kAuditPlaceholder)
        return Refuse("The audit trail keeps the column \"" + name + "\" itself.");
    std::string declared;
    if (!AuditDeclaredType(type, &declared)) return kOk; // no column and no value for other codes
    // No row means the end of the table, so each such call starts a new row.
    std::int32_t r = row ? *row : RowCount();
    if (r < 0) return kFail;
    // Gaps cannot arise: with 13 rows, setting row 13 or row 20 both begin row 13. The new row
    // gets its event id now, before it has any field.
    if (r >= RowCount()) {
        // At or past the end: a new row; the one before it is complete.
        CommitPending();
        pending_ = AuditEvent{NewEventId(), {}};
        ++appended_;
    } else if (!pending_ || r != RowCount() - 1) {
        // Only the pending last row can still take values; the rows before it have gone to the
        // writer.
        return Refuse("Audit rows cannot be changed (row " + std::to_string(r) + ").");
    }
    db::Value v;
    switch (type) {
    case kAuditText: {
        // The value is a pointer to a text pointer, as GetCell gives it back. A null text is
        // stored as an empty string, not as a database null.
        const char* s = *static_cast<const char* const*>(value);
        v = std::string(s ? s : "");
        break;
    }
    case kAuditLong:
        v = static_cast<std::int64_t>(*static_cast<const std::int32_t*>(value));
        break;
    case kAuditSingle:
        v = static_cast<double>(*static_cast<const float*>(value));
        break;
    case kAuditDouble:
        v = *static_cast<const double*>(value);
        break;
    case kAuditBool:
        v = static_cast<std::int64_t>(*static_cast<const std::int16_t*>(value) != 0 ? 1 : 0);
        break;
    case kAuditDate:
        // Seconds since 1970 become UTC text: 0 is stored as "1970-01-01 00:00:00Z".
        v = FormatUtcTime(*static_cast<const std::int32_t*>(value));
        break;
    }
    // Setting a cell twice replaces the first value, so a row holds one field for each column.
    auto put = [&](const std::string& n, const std::string& t, db::Value value) {
        KnowColumn(n, t);
        for (AuditField& f : pending_->fields)
            if (os::IEquals(f.name, n)) {
                f.value = std::move(value);
                return;
            }
        pending_->fields.push_back({n, t, std::move(value)});
    };
    // An existing column's declared type wins over the type passed in: a kAuditDouble value set in
    // a LONG column is stored as a field declared LONG. The type is passed by reference into
    // columns_, which holds because KnowColumn does not touch the list when the column is known.
    put(name,
        FindColumn(name) >= 0 ? columns_[static_cast<std::size_t>(FindColumn(name))].declaredType : declared,
        v);
    // The offset belongs to the same instant as the date, so it is renewed whenever "Date" is set.
    // It goes through put directly, since callers are refused this column.
    if (type == kAuditDate && os::IEquals(name, "Date"))
        put(kColumnOffset, "TEXT(255)", FormatOffset(*static_cast<const std::int32_t*>(value)));
    // Looked up after put, because the first real column removes the placeholder and takes index
    // 0.
    if (column && columnIndex) *columnIndex = FindColumn(name);
    return kOk;
}

} // namespace qor::cfr
