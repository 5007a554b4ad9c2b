#pragma once
// One database file over SQLite: tables whose columns carry a name and a declared type,
// rows addressed by their row id. Every value goes through a prepared statement with bound
// parameters; table and column names are quoted identifiers, so no text a caller passes
// changes what a statement does. Errors are returned (false / nullopt) with the engine's text
// in LastError(); nothing here throws.
// Threads: one Database per thread, or callers serialise.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#define QOR_DB_API __attribute__((visibility("default")))

struct sqlite3;
struct sqlite3_stmt;

namespace qor::db {

// A cell: null, a 64-bit integer, a double or a text.
using Value = std::variant<std::monostate, std::int64_t, double, std::string>;

struct Column {
    std::string name;
    std::string declaredType; // as created ("TEXT(255)", "LONG", "DATETIME" ...)
};

// `"name"` with every '"' doubled.
QOR_DB_API std::string QuoteIdentifier(const std::string& name);

class QOR_DB_API Statement {
public:
    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&& other) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement();

    // Binds parameter `index` (1-based).
    bool Bind(int index, const Value& value);
    // Runs one step: true with a row (Row() then holds it), false at the end or on an error
    // (Ok() tells which).
    bool Step();
    bool Ok() const { return ok_; }
    int ColumnCount() const;
    Value Get(int column) const;
    void Reset();
    // The engine's text for the last failure on this statement's connection.
    std::string Error() const;

private:
    friend class Database;
    Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
    sqlite3* db_ = nullptr;
    sqlite3_stmt* stmt_ = nullptr;
    bool ok_ = true;
};

class QOR_DB_API Database {
public:
    enum class OpenMode {
        Existing,        // the file must exist and be a database
        CreateIfMissing, // a missing file is created; an existing one must be a database
        ReadOnly,        // an existing database, only read (a read-only file too)
    };
    // Opens `path` for reading and writing (ReadOnly: for reading). An existing file that is no database, or
    // that another process holds locked longer than `busyMs`, fails: nothing is overwritten. A missing file
    // is made with the permission bits `createMode` (less the umask); the engine gives its side files
    // (write-ahead log, shared memory) the bits of the database file.
    static std::unique_ptr<Database> Open(const std::string& path, OpenMode mode, std::string* error,
                                          int busyMs = 200, unsigned createMode = 0644);
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    const std::string& LastError() const { return error_; }
    // The engine's extended result code of the last failure (0 when the failure was our own).
    int LastErrorCode() const { return errorCode_; }
    // How long a statement waits for another connection's lock before it fails.
    void SetBusyTimeout(int ms);
    // The most columns a table (and a statement's result) may have in this connection.
    int ColumnLimit() const;
    // A prepared statement; nullopt on a syntax or engine error.
    std::optional<Statement> Prepare(const std::string& sql);
    // Runs a statement without results, the values bound to ?1, ?2, ...
    bool Execute(const std::string& sql, const std::vector<Value>& values = {});
    // "journal_mode" as the engine reports it after setting it ("wal", "delete" ...).
    std::string SetJournalMode(const std::string& mode);

    bool TableExists(const std::string& table);
    bool CreateTable(const std::string& table, const std::vector<Column>& columns);
    // The columns in their order; empty for a missing table.
    std::vector<Column> Columns(const std::string& table);
    bool AddColumn(const std::string& table, const Column& column);
    bool DropColumn(const std::string& table, const std::string& column);

    std::optional<std::int64_t> RowCount(const std::string& table);
    // The row ids in ascending order.
    std::vector<std::int64_t> RowIds(const std::string& table);
    // A new row with the given cells (the others null); its row id.
    std::optional<std::int64_t> InsertRow(const std::string& table, const std::vector<std::string>& columns,
                                          const std::vector<Value>& values);
    bool SetCell(const std::string& table, std::int64_t rowId, const std::string& column, const Value& value);
    // nullopt when the row or the column does not exist or on an error.
    std::optional<Value> GetCell(const std::string& table, std::int64_t rowId, const std::string& column);

    bool Begin();
    bool Commit();
    bool Rollback();

private:
    explicit Database(sqlite3* db) : db_(db) {}
    bool Fail();
    sqlite3* db_ = nullptr;
    std::string error_;
    int errorCode_ = 0;
};

} // namespace qor::db
