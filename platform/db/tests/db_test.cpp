// The database layer: columns by name and declared type, rows by row id, texts and names stored
// literally, and files that are no database, locked or read-only refused without being touched.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "qor/db/db.h"

namespace fs = std::filesystem;
using qor::db::Column;
using qor::db::Database;
using qor::db::Value;

namespace {

// Gives each test a new temporary directory with one database path in it, so no test sees
// another's file.
class DbTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "qordb-XXXXXX").string();
        // mkdtemp replaces the X characters in place, which is why it gets the string's writable
        // buffer.
        dir_ = mkdtemp(pattern.data());
        path_ = dir_ + "/audit.mdb";
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::unique_ptr<Database> Create() {
        std::string error;
        // With a busy time of 0 a lock shows up as an immediate failure instead of a wait.
        auto db = Database::Open(path_, Database::OpenMode::CreateIfMissing, &error, 0);
        EXPECT_TRUE(db) << error;
        return db;
    }
    static std::string Bytes(const std::string& path) {
        // Binary mode keeps the bytes unchanged for the before-and-after comparisons.
        std::ifstream in(path, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    // Output of a command line (the sqlite3 program, python3).
    static std::string Shell(const std::string& command) {
        std::string out;
        FILE* p = popen(command.c_str(), "r");
        // A command that cannot be started gives an empty text, which then fails the caller's
        // comparison.
        if (!p) return out;
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, p))
            out += buffer;
        pclose(p);
        return out;
    }
    std::string dir_, path_;
};

TEST_F(DbTest, QuoteIdentifierDoublesQuotes) {
    EXPECT_EQ("\"User\"", qor::db::QuoteIdentifier("User"));
    EXPECT_EQ("\"a\"\"b\"", qor::db::QuoteIdentifier("a\"b"));
    // The opening three quotes are the delimiter followed by the name's own quote, doubled.
    EXPECT_EQ("\"\"\"; DROP TABLE x; --\"", qor::db::QuoteIdentifier("\"; DROP TABLE x; --"));
}

TEST_F(DbTest, ColumnsKeepOrderAndTypeAndNewColumnsLeaveOldRowsEmpty) {
    auto db = Create();
    // A table cannot be created without columns, so a placeholder comes first and is dropped once
    // User exists.
    ASSERT_TRUE(db->CreateTable("Event_log", {{"QorEmpty", "DATETIME"}}));
    ASSERT_TRUE(db->AddColumn("Event_log", {"User", "TEXT(255)"}));
    ASSERT_TRUE(db->DropColumn("Event_log", "QorEmpty"));
    ASSERT_TRUE(db->AddColumn("Event_log", {"Date", "DATETIME"}));
    auto first = db->InsertRow("Event_log", {"User", "Date"},
                               {std::string("ann"), std::string("2026-01-02 03:04:05")});
    ASSERT_TRUE(first);
    // Added after the first row was written, so that row must read null here.
    ASSERT_TRUE(db->AddColumn("Event_log", {"Result", "TEXT(255)"}));
    // Empty lists take the DEFAULT VALUES path, and all cells of this row start as null.
    auto second = db->InsertRow("Event_log", {}, {});
    ASSERT_TRUE(second);
    ASSERT_TRUE(db->SetCell("Event_log", *second, "Result", std::string("OK")));

    const std::vector<Column> cols = db->Columns("Event_log");
    ASSERT_EQ(3u, cols.size());
    EXPECT_EQ("User", cols[0].name);
    EXPECT_EQ("TEXT(255)", cols[0].declaredType);
    EXPECT_EQ("Date", cols[1].name);
    EXPECT_EQ("DATETIME", cols[1].declaredType);
    EXPECT_EQ("Result", cols[2].name);
    // The -1 turns a failed count into a mismatch instead of reading an empty optional.
    EXPECT_EQ(2, db->RowCount("Event_log").value_or(-1));
    EXPECT_EQ((std::vector<std::int64_t>{*first, *second}), db->RowIds("Event_log"));
    EXPECT_TRUE(std::holds_alternative<std::monostate>(*db->GetCell("Event_log", *first, "Result")));
    EXPECT_EQ(Value(std::string("OK")), *db->GetCell("Event_log", *second, "Result"));
    // The given row is written, not the last one.
    ASSERT_TRUE(db->SetCell("Event_log", *first, "User", std::string("bob")));
    EXPECT_EQ(Value(std::string("bob")), *db->GetCell("Event_log", *first, "User"));
    EXPECT_TRUE(std::holds_alternative<std::monostate>(*db->GetCell("Event_log", *second, "User")));
    // Row 999 does not exist: the UPDATE itself succeeds but changes nothing, and SetCell reports
    // that as false.
    EXPECT_FALSE(db->SetCell("Event_log", 999, "User", std::string("x")));
    EXPECT_FALSE(db->GetCell("Event_log", 999, "User"));
    // The ';' makes the type check refuse this before any SQL runs; the next line confirms that
    // the table is still there.
    EXPECT_FALSE(db->AddColumn("Event_log", {"Bad", "TEXT); DROP TABLE Event_log; --"}));
    EXPECT_TRUE(db->TableExists("Event_log"));
}

TEST_F(DbTest, TextsAndNamesAreStoredLiterallyAndOtherToolsReadThem) {
    const std::vector<std::string> texts = {"O'Brien \"the\" tech", "a; DROP TABLE t; --", "-- comment",
                                            "Ünïcödé ¤", "x'); DELETE FROM t; --"};
    // The name holds a quote, a semicolon and a comment mark, so it works only if it is quoted in
    // every statement that uses it.
    const std::string oddColumn = "we\"ird; --col";
    {
        // The inner block closes the connection before the other programs open the file.
        auto db = Create();
        ASSERT_TRUE(db->CreateTable(
            "t", {{"Text", "TEXT(255)"}, {oddColumn, "TEXT(255)"}, {"N", "LONG"}, {"D", "DOUBLE"}}));
        for (const std::string& text : texts)
            ASSERT_TRUE(
                db->InsertRow("t", {"Text", oddColumn, "N", "D"}, {text, text, std::int64_t{-7}, 2.5}));
        EXPECT_EQ(static_cast<std::int64_t>(texts.size()), db->RowCount("t").value_or(-1));
        // Ids come in ascending order, which in this fresh table is the order of insertion, so
        // ids[i] belongs to texts[i].
        const auto ids = db->RowIds("t");
        for (std::size_t i = 0; i < texts.size(); ++i) {
            EXPECT_EQ(Value(texts[i]), *db->GetCell("t", ids[i], "Text"));
            EXPECT_EQ(Value(texts[i]), *db->GetCell("t", ids[i], oddColumn));
        }
    }
    const std::string cli =
        Shell("sqlite3 -separator '|' '" + path_ + "' 'SELECT Text, N, D FROM t ORDER BY rowid'");
    // Each row prints as text, integer and double, for example "-- comment|-7|2.5".
    std::string expected;
    for (const std::string& text : texts)
        expected += text + "|-7|2.5\n";
    EXPECT_EQ(expected, cli);
    // Field 1 of a table_info row is the column's name; the list is printed in Python's own
    // notation.
    const std::string py = Shell("/usr/bin/python3 -c \"import sqlite3,sys; c=sqlite3.connect(sys.argv[1]); "
                                 "print([r[1] for r in c.execute('PRAGMA table_info(t)')])\" '" +
                                 path_ + "'");
    EXPECT_EQ("['Text', 'we\"ird; --col', 'N', 'D']\n", py);
}

TEST_F(DbTest, FilesThatCannotBeUsedAreRefusedAndLeftAsTheyWere) {
    struct Case {
        const char* what;
        std::string content;
        bool readOnly;
    };
    // The explicit length of 40 keeps the zero bytes in the content; without it the string would
    // end at the first one.
    const Case cases[] = {
        {"no database", std::string("Standard Jet DB\0\0\0 garbage garbage garbage", 40), false},
        {"empty header", std::string(4096, 'x'), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        {
            std::ofstream out(path_, std::ios::binary | std::ios::trunc);
            out << c.content;
        }
        std::string error;
        // CreateIfMissing is the mode that may make a file, so it is the one to show that existing
        // content is not replaced.
        EXPECT_FALSE(Database::Open(path_, Database::OpenMode::CreateIfMissing, &error, 0));
        EXPECT_FALSE(error.empty());
        EXPECT_EQ(c.content, Bytes(path_));
    }
    fs::remove(path_);
    std::string error;
    // With the file gone, Existing has to fail without leaving a new empty one behind.
    EXPECT_FALSE(Database::Open(path_, Database::OpenMode::Existing, &error, 0));
    EXPECT_FALSE(fs::exists(path_));
}

TEST_F(DbTest, ReadOnlyFileIsRefused) {
    {
        auto db = Create();
        ASSERT_TRUE(db->CreateTable("t", {{"A", "TEXT(255)"}}));
    }
    // Read after the block above closed its connection, so the table is already in the file.
    const std::string before = Bytes(path_);
    ::chmod(path_.c_str(), 0444);
    std::string error;
    auto db = Database::Open(path_, Database::OpenMode::CreateIfMissing, &error, 0);
    // Root is not held back by permission bits, so the open may succeed there; only the unchanged
    // bytes are checked in that case.
    if (::geteuid() != 0) {
        EXPECT_FALSE(db);
        EXPECT_NE(std::string::npos, error.find("read-only"));
    }
    // Closes a connection that did open before the file is compared.
    db.reset();
    EXPECT_EQ(before, Bytes(path_));
}

TEST_F(DbTest, LockedDatabaseIsRefusedWithoutWaitingLong) {
    auto holder = Create();
    ASSERT_TRUE(holder->CreateTable("t", {{"A", "TEXT(255)"}}));
    // In the default rollback-journal mode an exclusive transaction shuts out readers too, so even
    // the schema read in Open() meets the lock.
    ASSERT_TRUE(holder->Execute("BEGIN EXCLUSIVE"));
    ASSERT_TRUE(holder->InsertRow("t", {"A"}, {std::string("pending")}));
    std::string error;
    EXPECT_FALSE(Database::Open(path_, Database::OpenMode::Existing, &error, 0));
    EXPECT_NE(std::string::npos, error.find("locked")) << error;
    // The commit releases the lock, and the same Open() then succeeds, which shows that the lock
    // alone caused the refusal.
    ASSERT_TRUE(holder->Commit());
    EXPECT_TRUE(Database::Open(path_, Database::OpenMode::Existing, &error, 0)) << error;
}

} // namespace
