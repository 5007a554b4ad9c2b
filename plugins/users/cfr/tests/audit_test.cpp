// The audit trail: the kernel's history rows in "Event_log" of "qorveltrix.mdb", read back by
// the table slots and by tools we did not write; a database that cannot be used.

#include <gtest/gtest.h>

#include <QAction>
#include <QLabel>
#include <QTableWidget>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "audit_store.h"
#include "audit_table.h"
#include "qor/kernel/host_kernel.h"
#include "qor/os/clock.h"
#include "qor/os/profile.h"
#include "qor/sim/plugin_tree.h"
#include "qor/table.h"
#include "support/cfr_fixture.h"
#include "support/trail_tools.h"

namespace qor {
namespace {

using cfrtest::AuditBoxes;
using trailtest::Bytes;
using trailtest::Shell;

// The first start adds the administrator "ann" and logs her in: the log-in is the first row.
class AuditTest : public cfrtest::CfrTest {
protected:
    // The user and the log-in answer are set up before Start(), because the kernel asks for them
    // while it starts. Afterwards row 0 of the table is taken, so a test's own rows begin at row
    // 1.
    HostKernel& StartAs() {
        AddUser("ann", "pw1");
        Login("ann", "pw1");
        return Start();
    }
    // Looks the table up by name through the kernel. A failed lookup is only recorded by EXPECT,
    // and the null pointer then goes back to the caller.
    IQorTable* Db() {
        IQorObject* o = nullptr;
        EXPECT_EQ(kOk, K().FindObject("Table.DataBase", nullptr, &o, nullptr, nullptr));
        return static_cast<IQorTable*>(o);
    }
    std::string DbPath() const { return Tree().Path("PlugIns/qorveltrix.mdb"); }
    // Runs the main loop's posted work and the kernel's idle cycle until `done` (bounded: at
    // most 60 s of real time).
    bool PumpUntil(const std::function<bool()>& done) {
        // 6000 passes with a 10 ms sleep each give the 60 s.
        for (int i = 0; i < 6000; ++i) {
            QApplication::processEvents();
            std::int32_t more = 0;
            // Without a started kernel only Qt's events are pumped.
            if (Started()) K().OnIdle(&more, nullptr, 0, nullptr);
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // One more look after the last sleep, so that a condition met during it still counts.
        return done();
    }
    // Adds a log-in row with one extra column, "Result". The name goes to "Param", while "User"
    // stays the person logged in: LoginRow("bob", "Fail") reads back as ann|Login|bob|Fail.
    void LoginRow(const char* user, const char* result) {
        const char* names[] = {"Result"};
        const char* values[] = {result};
        K().AddHistory(nullptr, nullptr, "Login", user, HIST_NO_TABLE | HIST_NO_UNDO, nullptr, names, values,
                       1);
    }
};

TEST_F(AuditTest, FirstRowMakesTheColumnsInOrderAndDropsThePlaceholder) {
    StartAs();
    // A row without extra columns: its "Result" has to exist and be empty, since the log-in row
    // before it already made that column.
    K().AddHistory(nullptr, nullptr, "Move:Spectro", "532 nm", HIST_NO_TABLE | HIST_NO_UNDO, nullptr, nullptr,
                   nullptr, 0);
    LoginRow("bob", "Fail");
    IQorTable* db = Db();
    std::int32_t rows = 0, columns = 0;
    ASSERT_EQ(kOk, db->GetSize(&rows, &columns));
    EXPECT_EQ(3, rows);
    ASSERT_EQ(8, columns);
    // The trail's own columns follow the first row's: the local offset of "Date", the event's id
    // and the hash that chains the row to the one before.
    const char* expected[] = {"User",  "Date",   "UTC Offset", "Operation",
                              "Param", "Result", "Event Id",   "Hash"};
    // One stored type for each name above: 0 reads back as text, and 515, for "Date" alone, as a
    // 32-bit count of seconds.
    const std::int32_t types[] = {0, 515, 0, 0, 0, 0, 0, 0};
    for (std::int32_t i = 0; i < 8; ++i) {
        const char* name = nullptr;
        std::int32_t type = -1;
        // The slot writes through its arguments, so the addresses of both locals travel as Word
        // values. Starting `type` at -1 shows whether it was written, as 0 is a valid type.
        ASSERT_EQ(kOk, db->TableSlot13(i, reinterpret_cast<Word>(&name), reinterpret_cast<Word>(&type), 0));
        EXPECT_STREQ(expected[i], name);
        EXPECT_EQ(types[i], type);
    }
    // The extra column of the first row stays empty in the move's row.
    std::int32_t row = 1;
    const char* text = nullptr;
    ASSERT_EQ(kOk, db->GetCell(nullptr, &row, "Result", nullptr, &text, 0));
    EXPECT_STREQ("", text);
    // Lower case on purpose: a column is found whatever the case of its name.
    row = 2;
    ASSERT_EQ(kOk, db->GetCell(nullptr, &row, "result", nullptr, &text, 0));
    EXPECT_STREQ("Fail", text);
    std::int32_t date = 0;
    EXPECT_EQ(kFail, db->GetCell(nullptr, &row, "Date", nullptr, &text, 0)); // stored type differs
    ASSERT_EQ(kOk, db->GetCell(nullptr, &row, "Date", nullptr, &date, 515));
    // mktime turns the local time into seconds since 1970, the unit of `date`. The 5 s leave room
    // for the time between writing the row and this line.
    std::tm now = os::LocalTimeNow();
    EXPECT_NEAR(static_cast<double>(std::mktime(&now)), date, 5.0);
    // Nothing was pumped, so it is the stop that has to bring all three rows into the file before
    // other programs read it.
    StopKernel();

    // The move's line ends in a bare separator because its "Result" is empty.
    EXPECT_EQ("ann|Login|ann|OK\nann|Move:Spectro|532 nm|\nann|Login|bob|Fail\n",
              Shell("sqlite3 -separator '|' '" + DbPath() +
                    "' 'SELECT User, Operation, Param, Result FROM Event_log ORDER BY rowid'"));
    // A second, independent reader: field 1 of each table_info record is the column's name, so
    // this checks the column order as stored in the file.
    EXPECT_EQ("['User', 'Date', 'UTC Offset', 'Operation', 'Param', 'Result', 'Event Id', 'Hash'] 3\n",
              Shell("/usr/bin/python3 -c \"import sqlite3,sys; c=sqlite3.connect(sys.argv[1]); "
                    "print([r[1] for r in c.execute('PRAGMA table_info(Event_log)')], "
                    "c.execute('SELECT count(*) FROM Event_log').fetchone()[0])\" '" +
                    DbPath() + "'"));
}

TEST_F(AuditTest, EveryTypeRoundTripsAndRowsOnceWrittenAreNeverChanged) {
    StartAs();
    IQorTable* db = Db();
    // A row number equal to the row count starts a new row; the first SetCell below does that, and
    // the others fill the same row.
    std::int32_t row = 1; // after the log-in
    // Both kinds of quote, a semicolon and a comment mark would break any SQL statement made by
    // pasting the value in. The column name further down tries the same for identifiers.
    const char* text = "O'Brien \"x\"; DROP TABLE Event_log; --";
    std::int32_t number = -123456;
    // 2.5 is exact in binary, so it can be compared and printed as is. One third is not, and shows
    // that the double comes back without losing digits.
    float single = 2.5f;
    double dbl = 1.0 / 3.0;
    std::int16_t yes = 1;
    std::int32_t when = 1700000000;
    ASSERT_EQ(kOk, db->SetCell(nullptr, &row, "Text", nullptr, &text, 0));
    ASSERT_EQ(kOk, db->SetCell(nullptr, &row, "Long", nullptr, &number, 3));
    ASSERT_EQ(kOk, db->SetCell(nullptr, &row, "Single", nullptr, &single, 5));
    ASSERT_EQ(kOk, db->SetCell(nullptr, &row, "Double", nullptr, &dbl, 6));
    ASSERT_EQ(kOk, db->SetCell(nullptr, &row, "Flag", nullptr, &yes, 259));
    ASSERT_EQ(kOk, db->SetCell(nullptr, &row, "When", nullptr, &when, 515));
    ASSERT_EQ(kOk, db->SetCell(nullptr, &row, "we\"ird -- col", nullptr, &text, 0));
    void* bitmap = nullptr;
    // The call still succeeds, and the column count of 15 further down proves that nothing was
    // added.
    ASSERT_EQ(kOk, db->SetCell(nullptr, &row, "Picture", nullptr, &bitmap, 12)); // no column for it
    std::int32_t second = 2;
    const char* other = "second row";
    ASSERT_EQ(kOk, db->SetCell(nullptr, &second, "Text", nullptr, &other, 0));
    // Row 1 went to the trail when row 2 began: it is not changed, nor is the log-in row, nor
    // are the columns the trail keeps itself; no row is removed.
    const char* fixed = "first row";
    // Emptied so that the check after the refusals sees only boxes that they would have raised.
    ui_.boxes.clear();
    EXPECT_EQ(cfr::kAuditRefused, db->SetCell(nullptr, &row, "Text", nullptr, &fixed, 0));
    std::int32_t login = 0;
    EXPECT_EQ(cfr::kAuditRefused, db->SetCell(nullptr, &login, "User", nullptr, &fixed, 0));
    // Row 2 is still the open one, so this refusal comes from the column and not from the row
    // being finished.
    EXPECT_EQ(cfr::kAuditRefused, db->SetCell(nullptr, &second, "Hash", nullptr, &fixed, 0));
    // Clear is tried in both forms, without a row and with the address of a row number.
    EXPECT_EQ(cfr::kAuditRefused, db->Clear(0, 0));
    std::int32_t first = 0;
    EXPECT_EQ(cfr::kAuditRefused, db->Clear(reinterpret_cast<Word>(&first), 0));
    EXPECT_TRUE(ui_.boxes.empty()); // told on the status line, not in a box

    // Read after the refused calls, so the old values also show that a refusal leaves the cell as
    // it was.
    const char* t = nullptr;
    ASSERT_EQ(kOk, db->GetCell(nullptr, &row, "Text", nullptr, &t, 0));
    EXPECT_STREQ(text, t);
    ASSERT_EQ(kOk, db->GetCell(nullptr, &second, "Text", nullptr, &t, 0));
    EXPECT_STREQ("second row", t);
    ASSERT_EQ(kOk, db->GetCell(nullptr, &row, "we\"ird -- col", nullptr, &t, 0));
    EXPECT_STREQ(text, t);
    std::int32_t n = 0;
    ASSERT_EQ(kOk, db->GetCell(nullptr, &row, "Long", nullptr, &n, 3));
    EXPECT_EQ(number, n);
    float f = 0;
    ASSERT_EQ(kOk, db->GetCell(nullptr, &row, "Single", nullptr, &f, 5));
    EXPECT_EQ(single, f);
    double d = 0;
    ASSERT_EQ(kOk, db->GetCell(nullptr, &row, "Double", nullptr, &d, 6));
    EXPECT_EQ(dbl, d);
    std::int16_t b = 0;
    ASSERT_EQ(kOk, db->GetCell(nullptr, &row, "Flag", nullptr, &b, 259));
    EXPECT_EQ(1, b);
    std::int32_t w = 0;
    ASSERT_EQ(kOk, db->GetCell(nullptr, &row, "When", nullptr, &w, 515));
    EXPECT_EQ(when, w);
    std::int32_t rows = 0, columns = 0;
    db->GetSize(&rows, &columns);
    EXPECT_EQ(3, rows);
    EXPECT_EQ(15, columns); // the log-in's eight and the seven above
    // The rows are 0 to 2. Reading at 3 fails, although writing there would start a row.
    std::int32_t past = 3;
    EXPECT_EQ(kFail, db->GetCell(nullptr, &past, "Text", nullptr, &t, 0));
    EXPECT_EQ(kFail, db->GetCell(nullptr, &row, "Missing", nullptr, &t, 0));
    StopKernel();
    // The log-in row has none of these columns filled, hence its three bare separators.
    EXPECT_EQ(
        std::string("|||\n") + text + "|-123456|2.5|1\nsecond row|||\n",
        Shell("sqlite3 -separator '|' '" + DbPath() + "' 'SELECT Text, Long, Single, Flag FROM Event_log'"));
    // The table is still there once: the DROP TABLE in the text was stored as data.
    EXPECT_EQ("1\n", Shell("sqlite3 '" + DbPath() +
                           "' 'SELECT count(*) FROM sqlite_master WHERE name=\"Event_log\"'"));
    EXPECT_EQ(cfr::AuditVerdict::Intact, cfr::VerifyAuditTrail(DbPath()).kind);
}

// The hour that happens twice at the autumn clock change, and the spring change: each instant is
// stored once as UTC with the offset of that moment, and reads back as the same instant.
TEST_F(AuditTest, TimesAtTheClockChangesAreStoredAsUtcWithTheirOffset) {
    const char* oldTz = std::getenv("TZ");
    // Copied at once, because setenv may invalidate the pointer that getenv returned.
    const std::string saved = oldTz ? oldTz : "";
    setenv("TZ", "Europe/Berlin", 1);
    // Makes the C library take up the new zone before the kernel starts and writes its first row.
    tzset();
    StartAs();
    IQorTable* db = Db();
    // The first two are both 02:30 in Berlin, one hour apart, first at +02:00 and then at +01:00.
    // The last two are one second apart, yet the local clock goes from 01:59:59 to 03:00:00.
    const std::int32_t instants[] = {1698539400, 1698543000, 1679792399, 1679792400};
    for (std::int32_t when : instants) {
        std::int32_t rows = 0;
        // The count is also the number of the next free row: 1 in the first pass, after the
        // log-in.
        db->GetSize(&rows, nullptr);
        ASSERT_EQ(kOk, db->SetCell(nullptr, &rows, "Date", nullptr, &when, 515));
        // Declares the row finished, so that it goes to the trail without waiting for a next row
        // to begin.
        db->TableSlot9(rows, TABLE_ROW_COMPLETE, 0, 0);
        std::int32_t back = 0;
        ASSERT_EQ(kOk, db->GetCell(nullptr, &rows, "Date", nullptr, &back, 515));
        EXPECT_EQ(when, back);
    }
    StopKernel();
    // These rows were given no operation, which is how the query leaves out the log-in.
    EXPECT_EQ("2023-10-29 00:30:00Z|+02:00\n2023-10-29 01:30:00Z|+01:00\n2023-03-26 00:59:59Z|+01:00\n"
              "2023-03-26 01:00:00Z|+02:00\n",
              trailtest::Sql(DbPath(),
                             "SELECT Date, \\\"UTC Offset\\\" FROM Event_log WHERE Operation IS NULL "
                             "ORDER BY rowid"));
    // The zone belongs to the whole process and would reach later tests. A variable that was not
    // set is removed again, since an empty TZ is not the same as none.
    if (oldTz)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

TEST_F(AuditTest, UnusableDatabaseIsReportedOnceLeftAloneAndRowsGoToTheJournal) {
    const std::string junk = "this is no database file, and it must stay exactly as it is";
    {
        // The block closes the stream, so the bytes are on disk before the kernel opens the file.
        std::ofstream out(DbPath(), std::ios::binary);
        out << junk;
    }
    StartAs();
    LoginRow("bob", "Fail");
    // The tab inside the value matters: the journal separates its fields with tabs, so this one
    // has to be written as a backslash and a "t".
    K().AddHistory(nullptr, nullptr, "Move:Spectro", "a\tb", HIST_NO_TABLE | HIST_NO_UNDO, nullptr, nullptr,
                   nullptr, 0);
    ASSERT_TRUE(PumpUntil([&] { return !AuditBoxes().empty(); }));
    StopKernel();
    // Three rows failed to reach the database but only one box came up, and the stop added none.
    ASSERT_EQ(1u, AuditBoxes().size());
    EXPECT_EQ(0u, AuditBoxes()[0].find("The audit trail is degraded: " + DbPath() + " cannot be written ("))
        << AuditBoxes()[0];
    // The journal took the rows, so the notice must not speak of a loss.
    EXPECT_EQ(std::string::npos, AuditBoxes()[0].find("cannot be kept")) << AuditBoxes()[0];
    EXPECT_EQ(junk, Bytes(DbPath()));
    const std::string journal = Bytes(DbPath() + ".journal");
    // One line for each row: the log-in, bob's failed log-in and the move.
    EXPECT_EQ(3, std::count(journal.begin(), journal.end(), '\n'));
    EXPECT_NE(std::string::npos, journal.find("\tParam\tTEXT(255)\tt\tann\t"));
    EXPECT_NE(std::string::npos, journal.find("\tResult\tTEXT(255)\tt\tFail\t"));
    EXPECT_NE(std::string::npos, journal.find("\tParam\tTEXT(255)\tt\ta\\tb\t"));
    // Octal: only the owner may read and write the file.
    EXPECT_EQ(0600u, trailtest::Mode(DbPath() + ".journal"));
}

TEST_F(AuditTest, LockedDatabaseShowsOneMessageAndTheRowsArriveInOrderWhenTheLockGoes) {
    StartAs();
    // The log-in row has to be in the file before the lock is taken; otherwise it would be held up
    // too, and the counts below would not fit.
    ASSERT_TRUE(
        PumpUntil([&] { return trailtest::Sql(DbPath(), "SELECT count(*) FROM Event_log") == "1\n"; }));
    EXPECT_EQ(0600u, trailtest::Mode(DbPath()));
    trailtest::LockHolder lock(DbPath());
    ASSERT_TRUE(lock.Held());
    for (const char* motor : {"Move:X", "Move:Y", "Move:Z"})
        K().AddHistory(nullptr, nullptr, motor, "1", HIST_NO_TABLE | HIST_NO_UNDO, nullptr, nullptr, nullptr,
                       0);
    // Waiting for the message proves that a write ran into the lock. Released earlier, the lock
    // might never have been noticed.
    ASSERT_TRUE(PumpUntil([&] { return !AuditBoxes().empty(); }));
    lock.Release();
    // Added after the release, this row must still come behind the three that waited.
    K().AddHistory(nullptr, nullptr, "Move:Spectro", "520 nm", HIST_NO_TABLE | HIST_NO_UNDO, nullptr, nullptr,
                   nullptr, 0);
    // Five rows: the log-in, the three held back and the last move.
    ASSERT_TRUE(
        PumpUntil([&] { return trailtest::Sql(DbPath(), "SELECT count(*) FROM Event_log") == "5\n"; }));
    StopKernel();
    EXPECT_EQ(1u, AuditBoxes().size());
    EXPECT_EQ("Login\nMove:X\nMove:Y\nMove:Z\nMove:Spectro\n",
              trailtest::Sql(DbPath(), "SELECT Operation FROM Event_log ORDER BY rowid"));
    EXPECT_FALSE(std::filesystem::exists(DbPath() + ".journal"));
    // The late rows must also be chained in their final order, or the hashes would not fit.
    EXPECT_EQ(cfr::AuditVerdict::Intact, cfr::VerifyAuditTrail(DbPath()).kind);
}

TEST_F(AuditTest, RecordsThatCannotBeKeptAreCountedInTheNoticeAndAtTheEnd) {
    const std::string junk = "no database";
    std::ofstream(DbPath(), std::ios::binary) << junk;
    // No journal can be made either: every name it may take is a folder.
    std::filesystem::create_directory(DbPath() + ".journal");
    // Numbering starts at 2 because the first name carries no number; together that makes 64
    // names.
    for (int n = 2; n <= 64; ++n)
        std::filesystem::create_directory(DbPath() + ".journal." + std::to_string(n));
    StartAs();
    K().AddHistory(nullptr, nullptr, "Move:X", "1", HIST_NO_TABLE | HIST_NO_UNDO, nullptr, nullptr, nullptr,
                   0);
    ASSERT_TRUE(PumpUntil([&] { return !AuditBoxes().empty(); }));
    // The log-in's row and the move: told with their number, with OK only (no Cancel that would
    // stop what runs), and not said to be kept.
    EXPECT_NE(std::string::npos, AuditBoxes()[0].find("2 record(s) cannot be kept")) << AuditBoxes()[0];
    EXPECT_EQ(std::string::npos, AuditBoxes()[0].find("are kept in")) << AuditBoxes()[0];
    StopKernel();
    // The first box is the notice from running, the second comes from the stop and gives the final
    // number.
    const std::vector<std::string> boxes = AuditBoxes();
    ASSERT_EQ(2u, boxes.size());
    EXPECT_EQ(0u, boxes[1].find("2 audit record(s) were lost")) << boxes[1];
    EXPECT_EQ(junk, Bytes(DbPath()));
}

TEST_F(AuditTest, FailedLogInKeepsTheTypedNameAndNothingOfThePassword) {
    AddUser("ann", "pw1");
    // The wrong password comes first and the right one second, so one start yields a failed and a
    // good log-in.
    Login("ann", "Zebra77secret");
    Login("ann", "pw1");
    // Not StartAs(), which would add the user and a log-in of its own.
    Start();
    StopKernel();
    EXPECT_EQ("Login|ann|Fail\nLogin|ann|OK\n",
              trailtest::Sql(DbPath(), "SELECT Operation, Param, Result FROM Event_log ORDER BY rowid"));
    // The database itself, SQLite's write-ahead log and the journal. Searching the raw bytes also
    // covers places that no SELECT would show.
    for (const char* file : {"", "-wal", ".journal"})
        EXPECT_EQ(std::string::npos, Bytes(DbPath() + file).find("Zebra77secret")) << file;
}

TEST_F(AuditTest, TheAuditWindowShowsLocalTimesAndItsVerifyNamesTheBrokenRow) {
    StartAs();
    for (const char* motor : {"Move:X", "Move:Y"})
        K().AddHistory(nullptr, nullptr, motor, "1", HIST_NO_TABLE | HIST_NO_UNDO, nullptr, nullptr, nullptr,
                       0);
    ASSERT_TRUE(
        PumpUntil([&] { return trailtest::Sql(DbPath(), "SELECT count(*) FROM Event_log") == "3\n"; }));
    // The command hands back no window, so it is looked up by object name among Qt's top-level
    // widgets.
    ASSERT_EQ(kOk, Commander()->OnCommand(6, nullptr));
    QWidget* window = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == "AuditTrailWindow") window = w;
    ASSERT_NE(nullptr, window);
    auto* table = window->findChild<QTableWidget*>();
    ASSERT_NE(nullptr, table);
    ASSERT_EQ(3, table->rowCount());
    EXPECT_EQ("Move:Y", table->item(2, 3)->text().toStdString()); // Row, User, Date, Operation ...
    const std::string shown = table->item(0, 2)->text().toStdString();
    std::int32_t date = 0;
    std::int32_t first = 0;
    ASSERT_EQ(kOk, Db()->GetCell(nullptr, &first, "Date", nullptr, &date, 515));
    // The expected text is built from the stored instant with the trail's own formatting
    // functions, so the check holds in whatever time zone the machine runs.
    EXPECT_EQ(cfr::DisplayAuditTime(cfr::FormatUtcTime(date), cfr::FormatOffset(date)), shown);
    QAction* verify = nullptr;
    for (QAction* a : window->findChildren<QAction*>())
        if (a->text() == "&Verify chain") verify = a;
    ASSERT_NE(nullptr, verify);
    // Reads the label anew on each call, because its text changes while the main loop is pumped.
    auto status = [&] { return window->findChild<QLabel*>()->text().toStdString(); };
    verify->trigger();
    ASSERT_TRUE(PumpUntil([&] { return status().find("intact") != std::string::npos; })) << status();
    EXPECT_EQ(0u, status().find("The audit trail is intact: 3 rows. The chain has no key:")) << status();
    // Changes a finished row behind the program's back. The row's stored hash stays as it was and
    // no longer fits the content.
    ASSERT_EQ("", trailtest::Sql(DbPath(), "UPDATE Event_log SET User='eve' WHERE Operation='Move:X'"));
    verify->trigger();
    // The label still says "intact" from the first run, so the wait is for the word that only the
    // new result brings.
    ASSERT_TRUE(PumpUntil([&] { return status().find("broken") != std::string::npos; })) << status();
    // Rows are counted from 1 here: the log-in is row 1 and the altered Move:X is row 2.
    EXPECT_EQ(0u, status().find("The audit trail is broken at row 2 (")) << status();
}

} // namespace
} // namespace qor
