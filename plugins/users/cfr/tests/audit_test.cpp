// The audit trail: the kernel's history rows in "Event_log" of "qorveltrix.mdb", read back by
// the table slots and by tools we did not write; a database that cannot be used.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "qor/kernel/host_kernel.h"
#include "qor/os/clock.h"
#include "qor/os/profile.h"
#include "qor/sim/plugin_tree.h"
#include "qor/table.h"
#include "support/cfr_fixture.h"

namespace qor {
namespace {

std::string Shell(const std::string& command) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return out;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, p))
        out += buffer;
    pclose(p);
    return out;
}

std::string Bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The first start adds the administrator "ann" and logs her in: the log-in is the first row.
class AuditTest : public cfrtest::CfrTest {
protected:
    HostKernel& StartAs() {
        AddUser("ann", "pw1");
        Login("ann", "pw1");
        return Start();
    }
    IQorTable* Db() {
        IQorObject* o = nullptr;
        EXPECT_EQ(kOk, kernel_->FindObject("Table.DataBase", nullptr, &o, nullptr, nullptr));
        return static_cast<IQorTable*>(o);
    }
    std::string DbPath() const { return tree_.Path("PlugIns/qorveltrix.mdb"); }
    void LoginRow(const char* user, const char* result) {
        const char* names[] = {"Result"};
        const char* values[] = {result};
        kernel_->AddHistory(nullptr, nullptr, "Login", user, HIST_NO_TABLE | HIST_NO_UNDO, nullptr, names,
                            values, 1);
    }
};

TEST_F(AuditTest, FirstRowMakesTheColumnsInOrderAndDropsThePlaceholder) {
    StartAs();
    kernel_->AddHistory(nullptr, nullptr, "Move:Spectro", "532 nm", HIST_NO_TABLE | HIST_NO_UNDO, nullptr,
                        nullptr, nullptr, 0);
    LoginRow("bob", "Fail");
    IQorTable* db = Db();
    std::int32_t rows = 0, columns = 0;
    ASSERT_EQ(kOk, db->GetSize(&rows, &columns));
    EXPECT_EQ(3, rows);
    ASSERT_EQ(5, columns);
    const char* expected[] = {"User", "Date", "Operation", "Param", "Result"};
    const std::int32_t types[] = {0, 515, 0, 0, 0};
    for (std::int32_t i = 0; i < 5; ++i) {
        const char* name = nullptr;
        std::int32_t type = -1;
        ASSERT_EQ(kOk, db->TableSlot13(i, reinterpret_cast<Word>(&name), reinterpret_cast<Word>(&type), 0));
        EXPECT_STREQ(expected[i], name);
        EXPECT_EQ(types[i], type);
    }
    // The extra column of the first row stays empty in the move's row.
    std::int32_t row = 1;
    const char* text = nullptr;
    ASSERT_EQ(kOk, db->GetCell(nullptr, &row, "Result", nullptr, &text, 0));
    EXPECT_STREQ("", text);
    row = 2;
    ASSERT_EQ(kOk, db->GetCell(nullptr, &row, "result", nullptr, &text, 0));
    EXPECT_STREQ("Fail", text);
    std::int32_t date = 0;
    EXPECT_EQ(kFail, db->GetCell(nullptr, &row, "Date", nullptr, &text, 0)); // stored type differs
    ASSERT_EQ(kOk, db->GetCell(nullptr, &row, "Date", nullptr, &date, 515));
    std::tm now = os::LocalTimeNow();
    EXPECT_NEAR(static_cast<double>(std::mktime(&now)), date, 5.0);
    kernel_.reset();

    EXPECT_EQ("ann|Login|ann|OK\nann|Move:Spectro|532 nm|\nann|Login|bob|Fail\n",
              Shell("sqlite3 -separator '|' '" + DbPath() +
                    "' 'SELECT User, Operation, Param, Result FROM Event_log ORDER BY rowid'"));
    EXPECT_EQ("['User', 'Date', 'Operation', 'Param', 'Result'] 3\n",
              Shell("/usr/bin/python3 -c \"import sqlite3,sys; c=sqlite3.connect(sys.argv[1]); "
                    "print([r[1] for r in c.execute('PRAGMA table_info(Event_log)')], "
                    "c.execute('SELECT count(*) FROM Event_log').fetchone()[0])\" '" +
                    DbPath() + "'"));
}

TEST_F(AuditTest, EveryTypeRoundTripsAndSetValueWritesTheRowItIsGiven) {
    StartAs();
    IQorTable* db = Db();
    std::int32_t row = 1; // after the log-in
    const char* text = "O'Brien \"x\"; DROP TABLE Event_log; --";
    std::int32_t number = -123456;
    float single = 2.5f;
    double dbl = 1.0 / 3.0;
    std::int16_t yes = -1;
    std::int32_t when = 1700000000;
    ASSERT_EQ(kOk, db->SetCell(nullptr, &row, "Text", nullptr, &text, 0));
    ASSERT_EQ(kOk, db->SetCell(nullptr, &row, "Long", nullptr, &number, 3));
    ASSERT_EQ(kOk, db->SetCell(nullptr, &row, "Single", nullptr, &single, 5));
    ASSERT_EQ(kOk, db->SetCell(nullptr, &row, "Double", nullptr, &dbl, 6));
    ASSERT_EQ(kOk, db->SetCell(nullptr, &row, "Flag", nullptr, &yes, 259));
    ASSERT_EQ(kOk, db->SetCell(nullptr, &row, "When", nullptr, &when, 515));
    ASSERT_EQ(kOk, db->SetCell(nullptr, &row, "we\"ird -- col", nullptr, &text, 0));
    std::int32_t second = 2;
    const char* other = "second row";
    ASSERT_EQ(kOk, db->SetCell(nullptr, &second, "Text", nullptr, &other, 0));
    // Row 0 again: the row given is written, not the one appended last.
    const char* fixed = "first row";
    ASSERT_EQ(kOk, db->SetCell(nullptr, &row, "Text", nullptr, &fixed, 0));
    void* bitmap = nullptr;
    ASSERT_EQ(kOk, db->SetCell(nullptr, &row, "Picture", nullptr, &bitmap, 12)); // no column for it

    const char* t = nullptr;
    ASSERT_EQ(kOk, db->GetCell(nullptr, &row, "Text", nullptr, &t, 0));
    EXPECT_STREQ("first row", t);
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
    EXPECT_NE(0, b);
    std::int32_t w = 0;
    ASSERT_EQ(kOk, db->GetCell(nullptr, &row, "When", nullptr, &w, 515));
    EXPECT_EQ(when, w);
    std::int32_t rows = 0, columns = 0;
    db->GetSize(&rows, &columns);
    EXPECT_EQ(3, rows);
    EXPECT_EQ(12, columns); // User, Date, Operation, Param, Result and the seven above
    std::int32_t past = 3;
    EXPECT_EQ(kFail, db->GetCell(nullptr, &past, "Text", nullptr, &t, 0));
    EXPECT_EQ(kFail, db->GetCell(nullptr, &row, "Missing", nullptr, &t, 0));
    kernel_.reset();
    EXPECT_EQ(
        "|||\nfirst row|-123456|2.5|1\nsecond row|||\n",
        Shell("sqlite3 -separator '|' '" + DbPath() + "' 'SELECT Text, Long, Single, Flag FROM Event_log'"));
    EXPECT_EQ("1\n", Shell("sqlite3 '" + DbPath() +
                           "' 'SELECT count(*) FROM sqlite_master WHERE name=\"Event_log\"'"));
}

TEST_F(AuditTest, UnusableDatabaseIsReportedOnceLeftAloneAndRowsGoToTheJournal) {
    const std::string junk = "this is no database file, and it must stay exactly as it is";
    {
        std::ofstream out(DbPath(), std::ios::binary);
        out << junk;
    }
    StartAs();
    LoginRow("bob", "Fail");
    kernel_->AddHistory(nullptr, nullptr, "Move:Spectro", "a\tb", HIST_NO_TABLE | HIST_NO_UNDO, nullptr,
                        nullptr, nullptr, 0);
    EXPECT_EQ(1u, ui_.boxes.size());
    kernel_.reset();
    EXPECT_EQ(junk, Bytes(DbPath()));
    const std::string journal = Bytes(DbPath() + ".journal");
    EXPECT_NE(std::string::npos, journal.find("0\tParam\tann\n"));
    EXPECT_NE(std::string::npos, journal.find("1\tResult\tFail\n"));
    EXPECT_NE(std::string::npos, journal.find("2\tParam\ta\\tb\n"));
}

} // namespace
} // namespace qor
