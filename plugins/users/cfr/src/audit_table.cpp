// The audit trail over the database layer.

#include "audit_table.h"

#include <cstdio>
#include <ctime>

#include "qor/os/file.h"
#include "qor/os/paths.h"
#include "qor/os/text.h"
#include "qor/sdk/object_base.h"

namespace qor::cfr {

namespace {

constexpr const char* kPlaceholder = "QorEmpty";

std::string JournalField(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '\t')
            out += "\\t";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else
            out += c;
    }
    return out;
}

} // namespace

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

std::string FormatLocalTime(std::int64_t seconds) {
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm local{};
    if (!localtime_r(&t, &local)) return {};
    char buffer[80];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d:%02d", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    return buffer;
}

bool ParseLocalTime(const std::string& text, std::int64_t* seconds) {
    std::tm local{};
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    char tail = 0;
    if (std::sscanf(text.c_str(), "%4d-%2d-%2d %2d:%2d:%2d%c", &y, &mo, &d, &h, &mi, &s, &tail) != 6)
        return false;
    local.tm_year = y - 1900;
    local.tm_mon = mo - 1;
    local.tm_mday = d;
    local.tm_hour = h;
    local.tm_min = mi;
    local.tm_sec = s;
    local.tm_isdst = -1;
    const std::time_t t = std::mktime(&local);
    if (t == static_cast<std::time_t>(-1) && !(y == 1969 && mo == 12 && d == 31)) return false;
    *seconds = static_cast<std::int64_t>(t);
    return true;
}

std::string AuditTable::DatabasePath() {
    const char* root = nullptr;
    std::string folder;
    if (sdk::Kernel() && Succeeded(sdk::Kernel()->GetStatus(STATUS_MODE, nullptr, nullptr, &root)) && root)
        folder = root;
    while (!folder.empty() && (folder.back() == '/' || folder.back() == '\\'))
        folder.pop_back();
    return os::NativePath(folder + "\\qorveltrix.mdb");
}

AuditTable::~AuditTable() = default;

HResult AuditTable::Open() {
    try {
        return OpenUnchecked();
    } catch (const std::exception&) {
        return kFail;
    }
}

HResult AuditTable::OpenUnchecked() {
    if (tried_) return openResult_;
    tried_ = true;
    path_ = DatabasePath();
    std::string error;
    // An existing file is only ever opened: one that is damaged, locked or read-only is
    // reported and left as it is. A missing one is made with the table and its placeholder.
    const bool existed = os::FileExists(path_);
    db_ = db::Database::Open(path_, db::Database::OpenMode::CreateIfMissing, &error);
    if (db_) {
        db_->SetJournalMode("wal");
        db_->Execute("PRAGMA synchronous=NORMAL");
        if (!db_->TableExists(table_)) {
            if (db_->CreateTable(table_, {{kPlaceholder, "DATETIME"}})) {
                placeholder_ = true;
            } else {
                error = db_->LastError();
                db_.reset();
            }
        }
    }
    if (db_) {
        ReloadColumns();
        placeholder_ = placeholder_ || (columns_.size() == 1 && columns_[0].name == kPlaceholder);
        rowIds_ = db_->RowIds(table_);
        openResult_ = kOk;
        return openResult_;
    }
    (void)existed;
    openResult_ = kFail;
    if (IHostKernel* k = sdk::Kernel()) {
        const std::string text = "The audit database " + path_ + " cannot be used (" + error +
                                 "). Records are kept in " + JournalPath() + ".";
        k->ReportError(this, 0, "%s", text.c_str(), nullptr, 1);
    }
    return openResult_;
}

void AuditTable::ReloadColumns() {
    columns_ = db_->Columns(table_);
}

int AuditTable::FindColumn(const char* name) const {
    for (std::size_t i = 0; i < columns_.size(); ++i)
        if (os::IEquals(columns_[i].name, name)) return static_cast<int>(i);
    return -1;
}

HResult AuditTable::TableSlot8(Word w1, Word w2, Word, Word) {
    if (auto* a = reinterpret_cast<std::int32_t*>(w1)) *a = 0;
    if (auto* b = reinterpret_cast<std::int32_t*>(w2)) *b = 0;
    return kOk;
}

HResult AuditTable::GetSize(std::int32_t* rows, std::int32_t* columns) {
    const HResult r = Open();
    if (Failed(r)) {
        // While the database cannot be used, rows go to the journal: their count goes on.
        if (rows) *rows = journalRows_;
        if (columns) *columns = 0;
        return r;
    }
    if (rows) *rows = static_cast<std::int32_t>(rowIds_.size());
    if (columns) *columns = static_cast<std::int32_t>(columns_.size());
    return kOk;
}

HResult AuditTable::TableSlot13(Word index, Word name, Word type, Word) {
    if (Failed(Open())) return kFail;
    const auto i = static_cast<std::int64_t>(index);
    if (i < 0 || i >= static_cast<std::int64_t>(columns_.size())) return kFail;
    const db::Column& c = columns_[static_cast<std::size_t>(i)];
    if (auto* n = reinterpret_cast<const char**>(name)) *n = c.name.c_str();
    if (auto* t = reinterpret_cast<std::int32_t*>(type)) *t = AuditTypeOf(c.declaredType);
    return kOk;
}

HResult AuditTable::GetCell(const char*, std::int32_t* row, const char* column, std::int32_t* columnIndex,
                            void* value, std::int32_t type) {
    try {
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
    if (columnIndex && *columnIndex >= 0 && !column)
        c = *columnIndex;
    else if (column)
        c = FindColumn(column);
    if (c < 0 || c >= static_cast<int>(columns_.size())) return kFail;
    if (*row < 0 || *row >= static_cast<std::int32_t>(rowIds_.size())) return kFail;
    if (column && columnIndex) *columnIndex = c;
    const db::Column& col = columns_[static_cast<std::size_t>(c)];
    const std::int32_t stored = AuditTypeOf(col.declaredType);
    // Integer columns read as 32-bit numbers, and Yes/No as 16-bit ones.
    if (stored != type && !(stored == kAuditLong && type == kAuditLong)) return kFail;
    auto cell = db_->GetCell(table_, rowIds_[static_cast<std::size_t>(*row)], col.name);
    if (!cell) return kFail;
    const db::Value& v = *cell;
    auto number = [&]() -> double {
        if (auto* i = std::get_if<std::int64_t>(&v)) return static_cast<double>(*i);
        if (auto* d = std::get_if<double>(&v)) return *d;
        return 0.0;
    };
    switch (type) {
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
        *static_cast<std::int16_t*>(value) = number() != 0 ? -1 : 0;
        return kOk;
    case kAuditDate: {
        std::int64_t seconds = 0;
        if (auto* s = std::get_if<std::string>(&v)) {
            if (!ParseLocalTime(*s, &seconds)) return kFail;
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

HResult AuditTable::Journal(std::int32_t row, const char* column, const void* value, std::int32_t type) {
    std::string text;
    switch (type) {
    case kAuditText: {
        const char* s = *static_cast<const char* const*>(value);
        text = s ? s : "";
        break;
    }
    case kAuditLong:
        text = std::to_string(*static_cast<const std::int32_t*>(value));
        break;
    case kAuditSingle:
        text = os::FormatG(*static_cast<const float*>(value), 9);
        break;
    case kAuditDouble:
        text = os::FormatG(*static_cast<const double*>(value), 17);
        break;
    case kAuditBool:
        text = *static_cast<const std::int16_t*>(value) ? "Yes" : "No";
        break;
    case kAuditDate:
        text = FormatLocalTime(*static_cast<const std::int32_t*>(value));
        break;
    default:
        return kOk;
    }
    if (row >= journalRows_) journalRows_ = row + 1;
    const std::string line =
        std::to_string(row) + "\t" + JournalField(column ? column : "") + "\t" + JournalField(text) + "\n";
    // The row is kept: the failed open was reported once, so the caller is not told again.
    const std::string journal = JournalPath();
    if (!os::FileExists(journal) && os::WriteFileAtomic(journal, "")) return kFail;
    return os::AppendToFile(journal, line) ? kFail : kOk;
}

HResult AuditTable::SetCellUnchecked(std::int32_t* row, const char* column, std::int32_t* columnIndex,
                                     void* value, std::int32_t type) {
    if (!value) return kFail;
    std::string declared;
    const bool known = AuditDeclaredType(type, &declared);
    if (Failed(Open())) {
        if (!column) return kFail;
        std::int32_t r = row ? *row : journalRows_;
        return Journal(r, column, value, type);
    }
    std::int32_t r = row ? *row : static_cast<std::int32_t>(rowIds_.size());
    if (r < 0) return kFail;
    int c = -1;
    if (columnIndex && *columnIndex >= 0 && !column)
        c = *columnIndex;
    else if (column)
        c = FindColumn(column);
    if (c < 0 && !column) return kFail;
    if (c >= static_cast<int>(columns_.size())) return kFail;
    if (!known) return kOk; // no column and no value for other codes
    // A row at or past the end is appended; a row below it is the row of that index.
    if (r >= static_cast<std::int32_t>(rowIds_.size())) {
        auto id = db_->InsertRow(table_, {}, {});
        if (!id) return kFail;
        rowIds_.push_back(*id);
        r = static_cast<std::int32_t>(rowIds_.size()) - 1;
    }
    if (c < 0) {
        if (!db_->AddColumn(table_, {column, declared})) return kFail;
        // The placeholder of a new table goes with its first real column (the engine keeps at
        // least one column, so it is dropped after the new one exists).
        if (placeholder_ && db_->DropColumn(table_, kPlaceholder)) placeholder_ = false;
        ReloadColumns();
        c = FindColumn(column);
        if (c < 0) return kFail;
    }
    if (column && columnIndex) *columnIndex = c;
    db::Value v;
    switch (type) {
    case kAuditText: {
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
        v = FormatLocalTime(*static_cast<const std::int32_t*>(value));
        break;
    }
    const db::Column& col = columns_[static_cast<std::size_t>(c)];
    return db_->SetCell(table_, rowIds_[static_cast<std::size_t>(r)], col.name, v) ? kOk : kFail;
}

} // namespace qor::cfr
