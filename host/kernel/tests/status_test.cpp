// Status values, error reports and their routing, status texts, the trace log and history
// rows.

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>

#include "kernel_fixture.h"
#include "qor/os/error.h"
#include "qor/os/file.h"
#include "qor/os/resources.h"
#include "qor/os/sync.h"
#include "test_table.h"

QOR_PROGRAM_RESOURCES({.strings = {{7, "Could not create folder <%s>"}, {8, "Value %i of %s"}}})

namespace qor::test {
namespace {

struct Callback {
    static inline std::vector<std::string> messages;
    static inline int answer = 1;
    static int Display(IQorObject*, std::int32_t, const char* message, std::int32_t) {
        messages.push_back(message);
        return answer;
    }
};

class StatusTest : public KernelTest {
protected:
    void SetUp() override {
        Make<TestObject>("DataMatrix");
        Make<TestTable>("Table");
        Make<TestObject>("Odd.100%s");
        Start();
    }
    std::string LastBox() { return ui.boxes.empty() ? std::string() : ui.boxes.back().text; }
};

TEST_F(StatusTest, ValuesAndTheLockBit) {
    std::int32_t value = 99;
    EXPECT_EQ(kOk, K().GetStatus(3, &value, nullptr, nullptr));
    EXPECT_EQ(value, 0);
    K().SetStatus(STATUS_MODE, MODE_DEBUG | MODE_SERVICE, 0, 0);
    const char* root = nullptr;
    K().GetStatus(STATUS_MODE, &value, nullptr, &root);
    EXPECT_EQ(value, 3);
    EXPECT_EQ(std::string(root), tree.Path("PlugIns"));
    std::uint32_t tick = 123456;
    K().SetStatus(STATUS_ACQ_END_TICK, 0, reinterpret_cast<Word>(&tick), 0);
    K().GetStatus(STATUS_ACQ_END_TICK, &value, nullptr, nullptr);
    EXPECT_EQ(value, 123456);
    K().GetStatus(STATUS_HOST_OPTIONS, &value, nullptr, nullptr);
    EXPECT_EQ(value, 0);
    std::int32_t count = 0;
    K().GetStatus(STATUS_CHANGE_COUNT, &count, nullptr, nullptr);
    K().SetStatus(STATUS_CHANGE_COUNT, 0, 0, 0);
    K().GetStatus(STATUS_CHANGE_COUNT, &value, nullptr, nullptr);
    EXPECT_EQ(value, count + 1);
    // Setting the lock bit twice enters once; clearing it once leaves.
    K().SetStatus(STATUS_STATE, STATE_LOCKED, 0, 0);
    K().SetStatus(STATUS_STATE, STATE_LOCKED | 0x4, 0, 0);
    EXPECT_EQ(K().Lock().RecursionCount(), 1u);
    K().SetStatus(STATUS_STATE, 0x4, 0, 0);
    EXPECT_FALSE(K().Lock().IsOwnedByCurrentThread());
    K().GetStatus(STATUS_STATE, &value, nullptr, nullptr);
    EXPECT_EQ(value, 0x4);
    K().SetStatus(STATUS_TRACE, 5, reinterpret_cast<Word>("x"), 0); // not Debug mode earlier: harmless
    // The shared dialog result: no word to read or write is a failure.
    EXPECT_EQ(K().AccessDialogResult(nullptr, 0), kFail);
    EXPECT_EQ(K().AccessDialogResult(nullptr, 1), kFail);
    std::int32_t result = 5;
    ASSERT_EQ(K().AccessDialogResult(&result, 1), kOk);
    result = 0;
    ASSERT_EQ(K().AccessDialogResult(&result, 0), kOk);
    EXPECT_EQ(result, 5);
}

TEST_F(StatusTest, ReportErrorRouting) {
    // Without ask: the message bar.
    EXPECT_EQ(kOk, K().ReportError(nullptr, 0, "Value %i of %s", 3, "X", 0));
    EXPECT_EQ(ui.messages.back(), "Value 3 of X");
    // With ask: the scripted answers; Cancel is a failure.
    ui.answers = {1, 2};
    EXPECT_EQ(kOk, K().ReportError(nullptr, 0, "first", nullptr, nullptr, 1));
    EXPECT_LT(K().ReportError(nullptr, 0, "second", nullptr, nullptr, 1), 0);
    EXPECT_EQ(LastBox(), "second");
    // A string of the module's table (the program's own here).
    K().ReportError(nullptr, 7, nullptr, "/data/x", nullptr, 1);
    EXPECT_EQ(LastBox(), "Could not create folder </data/x>");
    // A string the object's module lacks: the object's name stands as it is, never as a format.
    K().ReportError(Create("Odd.100%s"), 999, nullptr, "X", 7, 1);
    EXPECT_EQ(LastBox(), "Odd.100%s");
    // Locked: nothing is shown, success.
    const std::size_t boxes = ui.boxes.size();
    K().SetStatus(STATUS_STATE, STATE_LOCKED, 0, 0);
    EXPECT_EQ(kOk, K().ReportError(nullptr, 0, "hidden", nullptr, nullptr, 1));
    EXPECT_EQ(ui.boxes.size(), boxes);
    K().SetStatus(STATUS_STATE, 0, 0, 0);
    // Neither id nor format: the last error's text and the given texts.
    os::SetLastError(ENOENT);
    K().ReportError(nullptr, 0, nullptr, "a.txt", "b.txt", 1);
    EXPECT_EQ(LastBox(), os::SystemErrorText(ENOENT) + " a.txt b.txt");
}

TEST_F(StatusTest, ReportErrorThroughTheCallback) {
    kernel_.reset();
    kernel_ = std::make_unique<HostKernel>();
    kernel_->SetUi(&ui);
    kernel_->InitApplication(tree.Path("PlugIns").c_str(), "QorVeltrix", &BuiltinCreator, &Callback::Display,
                             2000);
    Callback::messages.clear();
    Callback::answer = 1;
    EXPECT_EQ(kOk, K().ReportError(nullptr, 8, nullptr, 12, "Y", 1));
    Callback::answer = 0;
    EXPECT_LT(K().ReportError(nullptr, 0, "no", nullptr, nullptr, 0), 0);
    EXPECT_EQ(Callback::messages, (std::vector<std::string>{"Value 12 of Y", "no"}));
    EXPECT_TRUE(ui.boxes.empty());
}

TEST_F(StatusTest, FormatsAreNeverTrustedBlindly) {
    // A translation that asks for other arguments is not used; "%n" writes nothing.
    ui.translations["Value %i of %s"] = "Wert %s von %s %s";
    ui.translations["Plain %s"] = "Einfach %s";
    K().ReportError(nullptr, 0, "Value %i of %s", 4, "Z", 1);
    EXPECT_EQ(LastBox(), "Value 4 of Z");
    K().ReportError(nullptr, 0, "Plain %s", "text with %s %n inside", nullptr, 1);
    EXPECT_EQ(LastBox(), "Einfach text with %s %n inside");
    K().ReportError(nullptr, 0, "%n%s|%5.1f|%x|%c|%%", "a", 2.25, 1);
    EXPECT_EQ(LastBox(), "a|  2.2|||%"); // placeholders without an argument print nothing
}

TEST_F(StatusTest, StatusTextsAndPanes) {
    EXPECT_LT(K().SetStatusText(1, "pane", 0, 3), 0);
    EXPECT_EQ(kOk, K().SetStatusText(1, "pane", 0, 2));
    EXPECT_EQ(ui.panes.back(), (std::pair<int, std::string>{3, "pane"}));
    K().SetStatus(STATUS_STATE, STATE_LOCKED, 0, 0);
    K().SetStatusText(0, "later", 0, 0);
    EXPECT_TRUE(ui.messages.empty());
    K().SetStatus(STATUS_STATE, 0, 0, 0);
    Idle();
    EXPECT_EQ(ui.messages, std::vector<std::string>{"later"});
}

TEST_F(StatusTest, TraceLineFormat) {
    K().SetTraceFile(tree.Path("trace.txt"));
    K().SetMode(MODE_DEBUG);
    K().TraceLog("First", nullptr, 1, 2);
    clock.Advance(1500);
    K().TraceLog("Second", "data", 3, -4);
    clock.Advance(250);
    K().SetStatus(STATUS_TRACE, 7, reinterpret_cast<Word>("Third"), 0);
    EXPECT_EQ(tree.Read("trace.txt"),
              "0.00\t0.00\tFirst\t\t1\t2\n1.50\t1.50\tSecond\tdata\t3\t-4\n1.75\t0.25\tThird\t\t7\t0\n");
}

TEST_F(StatusTest, ATraceLineStaysOneLineWhateverItsTexts) {
    K().SetTraceFile(tree.Path("trace.txt"));
    K().SetMode(MODE_DEBUG);
    // A box's text with a line break, a tab, a backslash and a control character.
    K().TraceLog("Message box", "Veltrix: first line\nsecond\tcolumn C:\\x\x01", 1, 0);
    K().TraceLog("Error\r\n", nullptr, 0, 0);
    EXPECT_EQ(tree.Read("trace.txt"), "0.00\t0.00\tMessage box\tVeltrix: first line\\nsecond\\tcolumn "
                                      "C:\\\\x\\x01\t1\t0\n0.00\t0.00\tError\\r\\n\t\t0\t0\n");
}

// Each running copy traces into a file of its own and only appends: an earlier run's trace stays,
// a copy that finds the trace held by another writes "<name>.copy2.txt", and a link or a pipe at
// the name is neither followed nor waited on (no trace, said on the error stream).
TEST_F(StatusTest, TheTraceIsAppendedPerRunningCopyAndNeverThroughALink) {
    enum class At { earlierRun, otherCopy, link, pipe };
    struct Case {
        const char* name;
        At at;
        const char* traceFile;    // where this copy's line lands ("" nowhere)
        const char* traceContent; // trace.txt afterwards
    } cases[] = {
        {"an earlier run's trace", At::earlierRun, "trace.txt", "earlier run\n0.00\t0.00\tFirst\t\t1\t2\n"},
        {"another copy runs", At::otherCopy, "trace.copy2.txt", "other copy\n"},
        {"a link at the name", At::link, "", nullptr},
        {"a pipe at the name", At::pipe, "", nullptr},
    };
    K().SetMode(MODE_DEBUG);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const char* f : {"trace.txt", "trace.copy2.txt", "victim"})
            std::filesystem::remove(tree.Path(f));
        os::FileLock otherCopy;
        if (c.at == At::earlierRun) tree.Write("trace.txt", "earlier run\n");
        if (c.at == At::otherCopy) {
            tree.Write("trace.txt", "other copy\n");
            otherCopy = os::FileLock(tree.Path("trace.txt"));
            ASSERT_TRUE(otherCopy.held());
        }
        if (c.at == At::link) {
            tree.Write("victim", "kept\n");
            std::filesystem::create_symlink(tree.Path("victim"), tree.Path("trace.txt"));
        }
        if (c.at == At::pipe) ASSERT_EQ(0, ::mkfifo(tree.Path("trace.txt").c_str(), 0600));
        K().SetTraceFile(tree.Path("trace.txt"));
        ::testing::internal::CaptureStderr();
        K().TraceLog("First", nullptr, 1, 2);
        const std::string said = ::testing::internal::GetCapturedStderr();
        if (*c.traceFile) {
            EXPECT_EQ(tree.Read(c.traceFile).substr(tree.Read(c.traceFile).size() - 21),
                      "0.00\t0.00\tFirst\t\t1\t2\n");
            EXPECT_EQ(tree.Read("trace.txt"), c.traceContent);
            EXPECT_EQ(said, "");
        } else {
            EXPECT_NE(said.find("Cannot write the debug trace"), std::string::npos) << said;
            EXPECT_FALSE(tree.Exists("trace.copy2.txt"));
        }
        if (c.at == At::link) EXPECT_EQ(tree.Read("victim"), "kept\n");
    }
}

TEST_F(StatusTest, HistoryRowsMerge) {
    IQorObject* data = Create("DataMatrix", "Spectrum");
    auto add = [&](const char* op, const char* param, std::uint32_t flags) {
        return K().AddHistory(data, data, op, param, flags | HIST_NO_UNDO | HIST_NO_DATABASE, nullptr,
                              nullptr, nullptr, 0);
    };
    ASSERT_EQ(kOk, add("Scale", "A", HIST_MERGE_SAME));
    add("scale", "B", HIST_MERGE_SAME);
    add("Scale", "C", HIST_MERGE_SAME);
    IQorObject* table = nullptr;
    ASSERT_EQ(kOk, K().LookupObject("Table", "Hist", nullptr, &table, data, nullptr));
    auto& rows = static_cast<TestTable*>(table)->rows;
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["Param"], "A...C");
    EXPECT_EQ(rows[0]["Operation"], "Scale");
    add("Move", "1", HIST_MERGE_SAME | HIST_MERGE_ELLIPSIS);
    add("Move", "2", HIST_MERGE_SAME | HIST_MERGE_ELLIPSIS);
    add("Move", "3", HIST_MERGE_SAME | HIST_MERGE_ELLIPSIS);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1]["Param"], "...");
    add("Move", "4", 0);
    EXPECT_EQ(rows.size(), 3u);
    EXPECT_FALSE(rows[2]["Date"].empty());
}

TEST_F(StatusTest, AuditDatabase) {
    IQorObject* data = Create("DataMatrix", "Spectrum");
    const char* names[] = {"Extra"};
    const char* values[] = {"e"};
    // Without a module that makes "Table.DataBase" nothing is recorded, silently.
    EXPECT_EQ(kOk,
              K().AddHistory(data, data, "Op", "P", HIST_NO_UNDO | HIST_NO_TABLE, nullptr, names, values, 1));
    EXPECT_TRUE(ui.boxes.empty());
    // With one, each history row is audited; a refusing table is reported once.
    kernel_.reset();
    Make<TestTable>("Table.DataBase");
    Start();
    data = Create("DataMatrix", "Spectrum");
    std::int32_t level = 2;
    K().SetUserInfo("Ann", "Admin", &level, 0);
    K().SetObjectInfo(data, nullptr, nullptr, nullptr, "My spectrum", "/data/s.qor", nullptr);
    K().AddHistory(data, data, "Op", "P",
                   HIST_NO_UNDO | HIST_NO_TABLE | HIST_DB_DATA_NAME | HIST_DB_DATA_FILE, nullptr, names,
                   values, 1);
    IQorObject* db = nullptr;
    ASSERT_EQ(kOk, K().LookupObject("Table.DataBase", nullptr, nullptr, &db, nullptr, nullptr));
    auto* audit = static_cast<TestTable*>(db);
    ASSERT_EQ(audit->rows.size(), 1u);
    EXPECT_EQ(audit->rows[0]["User"], "Ann");
    EXPECT_EQ(audit->rows[0]["Data Name"], "My spectrum");
    EXPECT_EQ(audit->rows[0]["Data File"], "/data/s.qor");
    EXPECT_EQ(audit->rows[0]["Extra"], "e");
    audit->refuse = true;
    K().AddHistory(data, data, "Op", "P", HIST_NO_UNDO | HIST_NO_TABLE, nullptr, nullptr, nullptr, 0);
    K().AddHistory(data, data, "Op", "P", HIST_NO_UNDO | HIST_NO_TABLE, nullptr, nullptr, nullptr, 0);
    EXPECT_EQ(ui.messages.size(), 1u);
}

TEST_F(StatusTest, AuditRowsAreDatedByTheProcessClock) {
    kernel_.reset();
    Make<TestTable>("Table.DataBase");
    Start();
    K().AddHistory(nullptr, nullptr, "Login", "ann", HIST_NO_UNDO | HIST_NO_TABLE, nullptr, nullptr, nullptr,
                   0);
    clock.Advance(3600ull * 1000ull * 24ull * 400ull); // 400 days on
    K().AddHistory(nullptr, nullptr, "Login", "bob", HIST_NO_UNDO | HIST_NO_TABLE, nullptr, nullptr, nullptr,
                   0);
    IQorObject* db = nullptr;
    ASSERT_EQ(kOk, K().LookupObject("Table.DataBase", nullptr, nullptr, &db, nullptr, nullptr));
    auto* audit = static_cast<TestTable*>(db);
    ASSERT_EQ(audit->rows.size(), 2u);
    const long long first = std::stoll(audit->rows[0]["Date"]), second = std::stoll(audit->rows[1]["Date"]);
    // The rows lie 400 days apart (an hour either way for a change of summer time).
    EXPECT_NEAR(static_cast<double>(second - first), 400.0 * 86400.0, 3600.0);
}

} // namespace
} // namespace qor::test
