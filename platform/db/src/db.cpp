// One database file over SQLite.

#include "qor/db/db.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include "../../os/include/qor/os/raw_file_write.h" // the opt-in of a raw write
#include <cerrno>
#include <cstring>

namespace qor::db {

namespace {

// Declared types are words of the caller's own ("TEXT(255)", "DOUBLE"); anything else is refused,
// so a type never carries more than a type into the statement.
bool SafeType(const std::string& type) {
    // An empty type and one longer than 64 characters are refused before the characters are looked
    // at.
    if (type.empty() || type.size() > 64) return false;
    // The ranges are plain ASCII comparisons, so the locale plays no part and accented letters are
    // refused. "TEXT(255)" passes, while "TEXT); DROP TABLE x" stops at the ';'.
    for (char c : type)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '(' ||
              c == ')' || c == ' ' || c == '_'))
            return false;
    return true;
}

} // namespace

// SQLite reads two quotes inside a quoted identifier as one literal quote, so a"b becomes "a""b"
// and still names the column a"b.
std::string QuoteIdentifier(const std::string& name) {
    std::string out = "\"";
    for (char c : name) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
    return out;
}

// ---------------------------------------------------------------- Statement

Statement::Statement(Statement&& other) noexcept : db_(other.db_), stmt_(other.stmt_), ok_(other.ok_) {
    // The source gives up its handle; its destructor then finalizes null, which SQLite ignores.
    // Otherwise both objects would finalize the same statement.
    other.stmt_ = nullptr;
}

Statement& Statement::operator=(Statement&& other) noexcept {
    // Without this test a self-move would finalize the handle and then keep using it.
    if (this != &other) {
        // The statement held so far is released before its pointer is overwritten, or it would
        // leak and keep its connection alive.
        sqlite3_finalize(stmt_);
        db_ = other.db_;
        stmt_ = other.stmt_;
        ok_ = other.ok_;
        other.stmt_ = nullptr;
    }
    return *this;
}

Statement::~Statement() {
    sqlite3_finalize(stmt_);
}

// The variant's alternative picks the bind call. SQLite refuses an index outside the statement's
// parameters, and also a bind on a statement that has been stepped and not Reset().
bool Statement::Bind(int index, const Value& value) {
    int rc = SQLITE_OK;
    if (std::holds_alternative<std::monostate>(value))
        rc = sqlite3_bind_null(stmt_, index);
    else if (auto* i = std::get_if<std::int64_t>(&value))
        rc = sqlite3_bind_int64(stmt_, index, *i);
    else if (auto* d = std::get_if<double>(&value))
        rc = sqlite3_bind_double(stmt_, index, *d);
    else {
        const std::string& s = std::get<std::string>(value);
        // SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so the caller's value may
        // be gone before Step().
        rc = sqlite3_bind_text(stmt_, index, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
    }
    ok_ = rc == SQLITE_OK;
    return ok_;
}

bool Statement::Step() {
    const int rc = sqlite3_step(stmt_);
    // A row and the normal end both count as success; any other code, such as a lock held by
    // another connection, clears ok_.
    ok_ = rc == SQLITE_ROW || rc == SQLITE_DONE;
    return rc == SQLITE_ROW;
}

int Statement::ColumnCount() const {
    return sqlite3_column_count(stmt_);
}

// Valid after a Step() that returned true. The type is that of the stored cell, not of the
// column's declaration, so one column can give different alternatives from row to row.
Value Statement::Get(int column) const {
    switch (sqlite3_column_type(stmt_, column)) {
    case SQLITE_INTEGER:
        return static_cast<std::int64_t>(sqlite3_column_int64(stmt_, column));
    case SQLITE_FLOAT:
        return sqlite3_column_double(stmt_, column);
    case SQLITE_TEXT:
    case SQLITE_BLOB: {
        // Texts and blobs both come back as a std::string of their bytes. SQLite returns a null
        // pointer for a zero-length blob, which becomes an empty string here rather than a null
        // Value.
        const auto* p = static_cast<const char*>(sqlite3_column_blob(stmt_, column));
        const int n = sqlite3_column_bytes(stmt_, column);
        return std::string(p ? p : "", p ? static_cast<std::size_t>(n) : 0);
    }
    default:
        return std::monostate{};
    }
}

std::string Statement::Error() const {
    const char* text = db_ ? sqlite3_errmsg(db_) : nullptr;
    return text ? text : "no connection";
}

void Statement::Reset() {
    sqlite3_reset(stmt_);
    // sqlite3_reset keeps the old parameters, so they are cleared separately: a parameter not
    // bound again is null in the next run.
    sqlite3_clear_bindings(stmt_);
    ok_ = true;
}

// ---------------------------------------------------------------- Database

std::unique_ptr<Database> Database::Open(const std::string& path, OpenMode mode, std::string* error,
                                         int busyMs, unsigned createMode) {
    auto fail = [&](const std::string& text) -> std::unique_ptr<Database> {
        if (error) *error = text;
        return nullptr;
    };
    // stat follows symbolic links, so a link to a regular file is accepted. Any failure of stat
    // counts as a missing file.
    struct stat st {};
    const bool exists = ::stat(path.c_str(), &st) == 0;
    if (exists && !S_ISREG(st.st_mode)) return fail(path + ": not a regular file");
    if (!exists && mode != OpenMode::CreateIfMissing) return fail(path + ": no such file");
    sqlite3* handle = nullptr;
    // SQLITE_OPEN_CREATE is left out, so SQLite does not make a missing file itself; creation
    // happens only in the block below.
    int flags =
        (mode == OpenMode::ReadOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE) | SQLITE_OPEN_FULLMUTEX;
    // Only the permission bits of createMode are used: 0644 under a umask of 027 gives a file with
    // 0640.
    if (!exists) {
        // An empty file is an empty database: made here with its own permission bits, never
        // over a file another process made meanwhile.
        QOR_FILE_WRITER_BEGIN("the database engine writes its own file; made empty here with its mode")
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                              static_cast<mode_t>(createMode & 0777));
        QOR_FILE_WRITER_END
        if (fd < 0 && errno != EEXIST) return fail(path + ": " + std::strerror(errno));
        // When another process made the file first, fd is -1 with EEXIST; there is nothing to
        // close, and the open below judges that file like an existing one.
        if (fd >= 0) ::close(fd);
    }
    const int rc = sqlite3_open_v2(path.c_str(), &handle, flags, nullptr);
    // SQLite usually hands out a handle even when the open fails, so it gets its owner before rc
    // is examined and is closed on every return.
    std::unique_ptr<Database> db(new Database(handle));
    if (rc != SQLITE_OK) return fail(handle ? sqlite3_errmsg(handle) : "out of memory");
    // Set before the schema is read below, so that read waits for a lock at most about busyMs; 0
    // fails at once.
    sqlite3_busy_timeout(handle, busyMs);
    sqlite3_extended_result_codes(handle, 1);
    // SQLite may quietly fall back to read-only access when the file's permissions forbid writing,
    // so a successful open alone does not prove the file is writable.
    if (mode != OpenMode::ReadOnly && sqlite3_db_readonly(handle, "main") == 1)
        return fail(path + ": the file is read-only");
    // The header and the schema are read here: a file that is no database, or one another
    // process holds locked, fails now rather than at the first row.
    auto check = db->Prepare("SELECT count(*) FROM sqlite_master");
    // Prepare() has already stored its message in error_, whereas a failing Step() leaves it only
    // in the connection, hence the two sources of text.
    if (!check) return fail(db->error_);
    check->Step();
    if (!check->Ok()) return fail(sqlite3_errmsg(handle));
    return db;
}

Database::~Database() {
    // The v2 close accepts null and, if a Statement is still alive, puts off freeing the
    // connection until that statement is finalized.
    sqlite3_close_v2(db_);
}

// Copies the connection's current error, so it has to run before another SQLite call replaces it.
// It returns false so that callers can write "return Fail()".
bool Database::Fail() {
    error_ = db_ ? sqlite3_errmsg(db_) : "no database";
    errorCode_ = db_ ? sqlite3_extended_errcode(db_) : 0;
    return false;
}

int Database::ColumnLimit() const {
    // A new limit of -1 changes nothing and just returns the current one.
    return sqlite3_limit(db_, SQLITE_LIMIT_COLUMN, -1);
}

void Database::SetBusyTimeout(int ms) {
    sqlite3_busy_timeout(db_, ms);
}

std::optional<Statement> Database::Prepare(const std::string& sql) {
    sqlite3_stmt* stmt = nullptr;
    // No tail pointer is passed: only the first statement in sql is compiled, and text after it is
    // not run.
    if (sqlite3_prepare_v2(db_, sql.c_str(), static_cast<int>(sql.size()), &stmt, nullptr) != SQLITE_OK) {
        Fail();
        sqlite3_finalize(stmt);
        return std::nullopt;
    }
    return Statement(db_, stmt);
}

bool Database::Execute(const std::string& sql, const std::vector<Value>& values) {
    auto st = Prepare(sql);
    if (!st) return false;
    // values[0] goes to ?1, values[1] to ?2. More values than parameters is an error; parameters
    // left over stay null.
    for (std::size_t i = 0; i < values.size(); ++i)
        if (!st->Bind(static_cast<int>(i + 1), values[i])) return Fail();
    // Rows are stepped over and dropped, so a statement that returns some still runs to its end.
    while (st->Step()) {
    }
    if (!st->Ok()) return Fail();
    return true;
}

std::string Database::SetJournalMode(const std::string& mode) {
    std::string safe;
    for (char c : mode)
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) safe += c;
    auto st = Prepare("PRAGMA journal_mode=" + safe);
    if (!st || !st->Step()) return {};
    // SQLite answers with the mode now in force, so when a change is not possible the caller sees
    // the old mode.
    Value v = st->Get(0);
    auto* s = std::get_if<std::string>(&v);
    return s ? *s : std::string();
}

bool Database::TableExists(const std::string& table) {
    // Views and indexes share sqlite_master and are left out by the type test. The name is
    // compared case-sensitively.
    auto st = Prepare("SELECT 1 FROM sqlite_master WHERE type='table' AND name=?1");
    if (!st || !st->Bind(1, table)) return false;
    return st->Step();
}

bool Database::CreateTable(const std::string& table, const std::vector<Column>& columns) {
    std::string sql = "CREATE TABLE " + QuoteIdentifier(table) + " (";
    for (std::size_t i = 0; i < columns.size(); ++i) {
        if (i) sql += ", ";
        if (!SafeType(columns[i].declaredType)) {
            error_ = "bad column type";
            return false;
        }
        sql += QuoteIdentifier(columns[i].name) + " " + columns[i].declaredType;
    }
    sql += ")";
    return Execute(sql);
}

std::vector<Column> Database::Columns(const std::string& table) {
    std::vector<Column> out;
    auto st = Prepare("SELECT name, type FROM pragma_table_info(?1) ORDER BY cid");
    if (!st || !st->Bind(1, table)) return out;
    while (st->Step()) {
        Column c;
        Value name = st->Get(0), type = st->Get(1);
        if (auto* n = std::get_if<std::string>(&name)) c.name = *n;
        if (auto* t = std::get_if<std::string>(&type)) c.declaredType = *t;
        out.push_back(std::move(c));
    }
    return out;
}

bool Database::AddColumn(const std::string& table, const Column& column) {
    if (!SafeType(column.declaredType)) {
        error_ = "bad column type";
        return false;
    }
    // No default is given, so rows that already exist read null in the new column.
    return Execute("ALTER TABLE " + QuoteIdentifier(table) + " ADD COLUMN " + QuoteIdentifier(column.name) +
                   " " + column.declaredType);
}

bool Database::DropColumn(const std::string& table, const std::string& column) {
    // SQLite refuses to drop a table's only column, so a replacement has to be added first.
    return Execute("ALTER TABLE " + QuoteIdentifier(table) + " DROP COLUMN " + QuoteIdentifier(column));
}

std::optional<std::int64_t> Database::RowCount(const std::string& table) {
    auto st = Prepare("SELECT count(*) FROM " + QuoteIdentifier(table));
    if (!st || !st->Step()) {
        Fail();
        return std::nullopt;
    }
    Value v = st->Get(0);
    auto* n = std::get_if<std::int64_t>(&v);
    if (!n) return std::nullopt;
    return *n;
}

std::vector<std::int64_t> Database::RowIds(const std::string& table) {
    std::vector<std::int64_t> ids;
    auto st = Prepare("SELECT rowid FROM " + QuoteIdentifier(table) + " ORDER BY rowid");
    if (!st) return ids;
    while (st->Step()) {
        Value v = st->Get(0);
        if (auto* n = std::get_if<std::int64_t>(&v)) ids.push_back(*n);
    }
    // An error part-way returns the ids read so far, with the reason in LastError().
    if (!st->Ok()) Fail();
    return ids;
}

std::optional<std::int64_t> Database::InsertRow(const std::string& table,
                                                const std::vector<std::string>& columns,
                                                const std::vector<Value>& values) {
    if (columns.size() != values.size()) {
        error_ = "column and value counts differ";
        return std::nullopt;
    }
    std::string sql = "INSERT INTO " + QuoteIdentifier(table);
    // SQL has no form with empty column and value lists, so a row of nothing but defaults needs
    // its own syntax.
    if (columns.empty()) {
        sql += " DEFAULT VALUES";
    } else {
        std::string names, marks;
        for (std::size_t i = 0; i < columns.size(); ++i) {
            if (i) {
                names += ", ";
                marks += ", ";
            }
            names += QuoteIdentifier(columns[i]);
            // Columns User and Date give ("User", "Date") VALUES (?1, ?2), in the order in which
            // Execute() binds the values.
            marks += "?" + std::to_string(i + 1);
        }
        sql += " (" + names + ") VALUES (" + marks + ")";
    }
    if (!Execute(sql, values)) return std::nullopt;
    // SQLite keeps this id per connection, so inserts made through other connections do not
    // disturb it.
    return static_cast<std::int64_t>(sqlite3_last_insert_rowid(db_));
}

bool Database::SetCell(const std::string& table, std::int64_t rowId, const std::string& column,
                       const Value& value) {
    if (!Execute("UPDATE " + QuoteIdentifier(table) + " SET " + QuoteIdentifier(column) +
                     " = ?1 WHERE rowid = ?2",
                 {value, rowId}))
        return false;
    // An UPDATE that matches no row succeeds in SQLite. The count includes a row set to the value
    // it already had, so 0 means the row id does not exist.
    if (sqlite3_changes(db_) != 1) {
        error_ = "no such row";
        return false;
    }
    return true;
}

std::optional<Value> Database::GetCell(const std::string& table, std::int64_t rowId,
                                       const std::string& column) {
    auto st = Prepare("SELECT " + QuoteIdentifier(column) + " FROM " + QuoteIdentifier(table) +
                      " WHERE rowid = ?1");
    if (!st || !st->Bind(1, rowId)) return std::nullopt;
    if (!st->Step()) {
        if (st->Ok())
            error_ = "no such row";
        else
            Fail();
        return std::nullopt;
    }
    // A null cell comes back as an optional holding monostate, which differs from nullopt.
    return st->Get(0);
}

bool Database::Begin() {
    // A plain BEGIN takes no lock yet; a conflict with another connection shows at the first
    // statement that reads or writes. A second BEGIN inside a transaction fails.
    return Execute("BEGIN");
}
bool Database::Commit() {
    return Execute("COMMIT");
}
bool Database::Rollback() {
    return Execute("ROLLBACK");
}

} // namespace qor::db
