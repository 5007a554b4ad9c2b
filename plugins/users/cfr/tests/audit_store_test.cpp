// The audit trail's writer: faults of the database (another process's lock, a full disk, the
// file removed or made read-only) lose no event and keep the order; the journal; the hash chain
// against rows changed, removed and inserted with the sqlite3 program; one commit per event;
// times across the clock changes.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>

#include <csignal>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <sys/wait.h>

#include "audit_store.h"
#include "support/trail_tools.h"

namespace qor::cfr {
namespace {

using trailtest::Bytes;
using trailtest::Mode;
using trailtest::Sql;

AuditEvent Event(const std::string& operation, std::int64_t when = 1700000000) {
    return AuditEvent{NewEventId(),
                      {{"User", "TEXT(255)", std::string("ann")},
                       {"Date", "DATETIME", FormatUtcTime(when)},
                       {kColumnOffset, "TEXT(255)", FormatOffset(when)},
                       {"Operation", "TEXT(255)", operation}}};
}

// What an intact verdict adds about a chain without a key.
constexpr const char* kNoKey =
    " The chain has no key: it shows rows changed, removed or added outside the program, "
    "not a trail written anew with its hashes and its head made again.";

AuditStore::Options Quick() {
    AuditStore::Options o;
    o.busyMs = 50;
    o.retries = 1;
    o.retryPauseMs = 10;
    o.replayEveryMs = 3600 * 1000; // replays come with the next event in these tests
    return o;
}

class AuditStoreTest : public ::testing::Test {
public: // the fault table's steps reach in
    AuditStoreTest() {
        char pattern[] = "/tmp/qor-audit-store-XXXXXX";
        folder_ = mkdtemp(pattern);
        path_ = folder_ + "/qorveltrix.mdb";
    }
    ~AuditStoreTest() override {
        store_.reset();
        std::error_code ec;
        std::filesystem::permissions(folder_, std::filesystem::perms::owner_all, ec);
        std::filesystem::remove_all(folder_, ec);
    }
    void Open() {
        store_.reset(); // one writer for a trail at a time, as in the program
        store_ = std::make_unique<AuditStore>(path_, Quick(), [this] { ++degradedCalls_; });
    }
    void Write(std::initializer_list<const char*> operations) {
        for (const char* op : operations)
            store_->Append(Event(op));
        ASSERT_TRUE(store_->WaitIdle(60000));
    }
    std::string Operations() { return Sql(path_, "SELECT Operation FROM Event_log ORDER BY rowid"); }

    std::string folder_, path_;
    std::unique_ptr<AuditStore> store_;
    std::atomic<int> degradedCalls_{0};
};

TEST_F(AuditStoreTest, EveryEventEndsUpOnceAndInOrderWhateverTheFault) {
    struct Case {
        const char* name;
        std::function<void(AuditStoreTest&)> fault;
        std::function<void(AuditStoreTest&)> mend;
        bool degrades;
        const char* expected; // the operations in the trail at the end
        bool intact = true;   // what verify says at the end
    };
    std::unique_ptr<trailtest::LockHolder> lock;
    rlimit oldLimit{};
    const Case cases[] = {
        {"write lock held by another process",
         [&](AuditStoreTest& t) {
             lock = std::make_unique<trailtest::LockHolder>(t.path_);
             ASSERT_TRUE(lock->Held());
         },
         [&](AuditStoreTest&) { lock.reset(); }, true, "a\nb\nc\nd\ne\nf\ng\n"},
        {"disk full (file-size limit)",
         [&](AuditStoreTest& t) {
             std::signal(SIGXFSZ, SIG_IGN);
             getrlimit(RLIMIT_FSIZE, &oldLimit);
             const auto size =
                 std::max(std::filesystem::file_size(t.path_), std::filesystem::file_size(t.path_ + "-wal"));
             rlimit limit = oldLimit;
             limit.rlim_cur = size;
             ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &limit));
         },
         [&](AuditStoreTest&) { setrlimit(RLIMIT_FSIZE, &oldLimit); }, true, "a\nb\nc\nd\ne\nf\ng\n"},
        {"file removed after the open",
         [](AuditStoreTest& t) {
             std::filesystem::remove(t.path_);
             std::filesystem::remove(t.path_ + "-wal");
             std::filesystem::remove(t.path_ + "-shm");
         },
         // Not made anew behind the operator's back: the next start makes it and replays; the
         // rows lost with the file show.
         [](AuditStoreTest& t) { t.Open(); }, true, "d\ne\nf\ng\n", false},
        {"file made read-only after the open",
         [](AuditStoreTest& t) {
             std::filesystem::permissions(t.path_, std::filesystem::perms::owner_read);
             // A new start finds it read-only and keeps the rows in the journal.
             t.Open();
         },
         [](AuditStoreTest& t) {
             std::filesystem::permissions(t.path_, std::filesystem::perms::owner_read |
                                                       std::filesystem::perms::owner_write);
         },
         // The superuser writes a read-only file all the same.
         ::geteuid() != 0, "a\nb\nc\nd\ne\nf\ng\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        store_.reset();
        std::filesystem::remove_all(folder_);
        std::filesystem::create_directories(folder_);
        degradedCalls_ = 0;
        Open();
        Write({"a", "b", "c"});
        EXPECT_FALSE(store_->Degraded());
        c.fault(*this);
        Write({"d", "e", "f"});
        EXPECT_EQ(c.degrades, store_->Degraded());
        EXPECT_EQ(c.degrades ? 1 : 0, degradedCalls_.load()); // one notice for the whole episode
        EXPECT_EQ(c.degrades ? 3 : 0, store_->JournalEvents());
        if (c.degrades) {
            EXPECT_EQ(0600u, Mode(store_->JournalPath()));
        }
        c.mend(*this);
        Write({"g"});
        EXPECT_FALSE(store_->Degraded());
        EXPECT_EQ(0, store_->JournalEvents());
        EXPECT_EQ("", Bytes(store_->JournalPath()));
        EXPECT_EQ(c.expected, Operations());
        EXPECT_EQ(0600u, Mode(path_));
        EXPECT_EQ(c.intact ? AuditVerdict::Intact : AuditVerdict::Broken, VerifyAuditTrail(path_).kind)
            << VerifyAuditTrail(path_).text;
        store_.reset();
        EXPECT_FALSE(std::filesystem::exists(path_ + ".journal")); // a clean end leaves none
    }
}

TEST_F(AuditStoreTest, JournalIsReplayedAtStartInOrderOnceOlderLinesIncluded) {
    Open();
    Write({"a"});
    store_.reset();
    // A journal as this version writes it (an event that is in the trail already, after a crash
    // between the commit and the journal's removal, and a new one), a line of an older version
    // and a line cut short by a crash.
    // Build the journal lines through a store whose database cannot be opened.
    std::filesystem::create_directories(folder_ + "/blocked.mdb");
    {
        AuditStore blocked(folder_ + "/blocked.mdb", Quick(), nullptr);
        blocked.Append(Event("b"));
        blocked.Append(Event("c"));
        ASSERT_TRUE(blocked.WaitIdle(60000));
        EXPECT_EQ(2, blocked.JournalEvents());
    }
    std::string journal = Bytes(folder_ + "/blocked.mdb.journal");
    const std::string firstLine = journal.substr(0, journal.find('\n') + 1);
    journal += firstLine;                                         // "b" again: written once
    journal += "7\tOperation\td\n7\tDate\t2023-10-29 02:30:00\n"; // the older form, one cell a line
    std::string edited = firstLine;
    edited.replace(edited.find("\tt\tb\t"), 6, "\tt\tB\t"); // changed after it was written
    journal += edited;
    journal += "QE1\tcut"; // cut short
    std::ofstream(path_ + ".journal", std::ios::binary) << journal;
    Open();
    ASSERT_TRUE(store_->WaitIdle(60000));
    Write({"e"});
    EXPECT_EQ("a\nb\nc\nd\ne\n", Operations());
    EXPECT_EQ(edited + "QE1\tcut\n", Bytes(path_ + ".journal.rejected"));
    EXPECT_EQ(AuditVerdict::Intact, VerifyAuditTrail(path_).kind);
}

TEST_F(AuditStoreTest, VerifyNamesTheFirstRowChangedRemovedOrInserted) {
    struct Case {
        const char* name;
        const char* sql;
        std::int64_t broken;  // 0: intact
        const char* text;     // how the verdict begins (broken)
        bool writeOn = false; // the program writes another row after the change
    };
    const std::string at = "The audit trail is broken at row ";
    const std::string end = "The audit trail is broken: ";
    const Case cases[] = {
        {"untouched", "SELECT 1 WHERE 0", 0, ""},
        {"untouched, written on", "SELECT 1 WHERE 0", 0, "", true},
        {"a field changed", "UPDATE Event_log SET Operation='z' WHERE Operation='c'", 3, "at"},
        {"the user changed", "UPDATE Event_log SET User='eve' WHERE Operation='b'", 2, "at"},
        {"a row removed", "DELETE FROM Event_log WHERE Operation='b'", 2, "at"},
        {"a row inserted", "INSERT INTO Event_log (User, Operation) VALUES ('eve', 'x')", 6, "at"},
        {"a row inserted with a copied hash",
         "INSERT INTO Event_log (User, Operation, Hash) SELECT 'eve', 'x', Hash FROM Event_log WHERE rowid=5",
         6, "at"},
        {"a hash removed", "UPDATE Event_log SET Hash=NULL WHERE Operation='d'", 4, "at"},
        {"the last row changed", "UPDATE Event_log SET Date='2020-01-01 00:00:00Z' WHERE Operation='e'", 5,
         "at"},
        // Rows with an event id were chained when written: without their hashes they are not
        // rows from before the chain.
        {"every hash removed", "UPDATE Event_log SET Hash=NULL", 1, "at"},
        {"every hash removed, a row changed",
         "UPDATE Event_log SET Hash=NULL; UPDATE Event_log SET User='x' WHERE Operation='c'", 1, "at"},
        {"every hash removed, a row deleted",
         "UPDATE Event_log SET Hash=NULL; DELETE FROM Event_log WHERE Operation='c'", 1, "at", true},
        {"the last rows removed", "DELETE FROM Event_log WHERE Operation IN ('d', 'e')", 4, "end"},
        {"the last rows removed, written on", "DELETE FROM Event_log WHERE Operation IN ('d', 'e')", 4, "at",
         true},
        {"every row removed", "DELETE FROM Event_log", 1, "end"},
        {"every row removed, written on", "DELETE FROM Event_log", 1, "at", true},
        {"the table dropped", "DROP TABLE Event_log", 1, "end"},
        {"the table dropped, written on", "DROP TABLE Event_log", 1, "at", true},
        // Without the chain's columns nothing can be checked, whether a row was changed or not.
        {"the chain's columns dropped",
         "ALTER TABLE Event_log DROP COLUMN Hash; ALTER TABLE Event_log DROP COLUMN [Event Id]", 1,
         "unchecked"},
        {"the chain's columns dropped, a row changed",
         "ALTER TABLE Event_log DROP COLUMN Hash; ALTER TABLE Event_log DROP COLUMN [Event Id];"
         "UPDATE Event_log SET User='eve' WHERE Operation='b'",
         1, "unchecked"},
        {"the hash column dropped", "ALTER TABLE Event_log DROP COLUMN Hash", 1, "at"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        store_.reset();
        std::filesystem::remove_all(folder_);
        std::filesystem::create_directories(folder_);
        Open();
        Write({"a", "b", "c", "d", "e"});
        store_.reset();
        ASSERT_EQ("", Sql(path_, c.sql));
        if (c.writeOn) {
            Open();
            Write({"f"});
            store_.reset();
        }
        const AuditVerdict v = VerifyAuditTrail(path_);
        if (c.broken == 0) {
            EXPECT_EQ(AuditVerdict::Intact, v.kind) << v.text;
            EXPECT_EQ(std::string(c.writeOn ? "The audit trail is intact: 6 rows."
                                            : "The audit trail is intact: 5 rows.") +
                          kNoKey,
                      v.text);
            continue;
        }
        EXPECT_EQ(AuditVerdict::Broken, v.kind) << v.text;
        EXPECT_EQ(c.broken, v.firstBroken) << v.text;
        const std::string begins = std::string(c.text) == "at" ? at + std::to_string(c.broken) + " ("
                                   : std::string(c.text) == "unchecked"
                                       ? "The audit trail cannot be checked: "
                                       : end;
        EXPECT_EQ(0u, v.text.find(begins)) << v.text;
    }
}

TEST_F(AuditStoreTest, AnOlderTrailOpensGetsItsColumnsAndItsRowsAreReportedAsUnchained) {
    // A file as the program wrote it before: local times without an offset, no chain.
    Sql(path_, "CREATE TABLE Event_log (User TEXT(255), Date DATETIME, Operation TEXT(255), Param TEXT(255));"
               "INSERT INTO Event_log VALUES ('ann', '2023-10-29 02:30:00', 'Login', 'ann');"
               "INSERT INTO Event_log VALUES ('ann', '2023-10-29 02:45:00', 'Move:Spectro', '520 nm');");
    Open();
    Write({"a", "b"});
    store_.reset();
    EXPECT_EQ("User|Date|Operation|Param|UTC Offset|Event Id|Hash\n",
              trailtest::Shell("sqlite3 '" + path_ +
                               "' 'SELECT group_concat(name, \"|\") FROM pragma_table_info(\"Event_log\")'"));
    EXPECT_EQ("Login\nMove:Spectro\na\nb\n", Operations());
    AuditVerdict v = VerifyAuditTrail(path_);
    EXPECT_EQ(AuditVerdict::Intact, v.kind);
    EXPECT_EQ(2, v.unchained);
    EXPECT_EQ("The audit trail is intact: 4 rows, of which the first 2 were written before rows were chained "
              "and cannot be checked." +
                  std::string(kNoKey),
              v.text);
    Sql(path_, "UPDATE Event_log SET Param='x' WHERE Operation='a'");
    v = VerifyAuditTrail(path_);
    EXPECT_EQ(3, v.firstBroken);
}

TEST_F(AuditStoreTest, EachRowIsWrittenWholeInOneTransactionAndTheFilesAreTheOwnersOnly) {
    Open();
    Write({"first"}); // makes the table and its columns
    const int before = trailtest::WalCommits(path_);
    Write({"a", "b", "c", "d", "e", "f"});
    // Events that wait together go in together: never more commits than rows.
    const int commits = trailtest::WalCommits(path_) - before;
    EXPECT_GE(commits, 1);
    EXPECT_LE(commits, 6);
    EXPECT_EQ(0600u, Mode(path_));
    EXPECT_EQ(0600u, Mode(path_ + "-wal"));
    // Every row complete: no field left for a later statement.
    EXPECT_EQ("0\n",
              Sql(path_, "SELECT count(*) FROM Event_log WHERE Hash IS NULL OR \\\"Event Id\\\" IS NULL "
                         "OR Date IS NULL OR Operation IS NULL"));
}

// The ids of the trail's rows, in order.
std::vector<std::string> TrailIds(const std::string& path) {
    std::vector<std::string> ids;
    std::string text = Sql(path, "SELECT \\\"Event Id\\\" FROM Event_log ORDER BY rowid");
    for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        ids.push_back(text.substr(start, end - start));
    return ids;
}

TEST_F(AuditStoreTest, AnEventIsInTheJournalWhenAppendReturnsAndAnEndUnderALockKeepsThemAll) {
    Open();
    Write({"a"});
    auto lock = std::make_unique<trailtest::LockHolder>(path_);
    ASSERT_TRUE(lock->Held());
    std::vector<std::string> ids;
    for (int i = 0; i < 20; ++i) {
        AuditEvent e = Event("e" + std::to_string(i));
        ids.push_back(e.id);
        ASSERT_TRUE(store_->Append(e));
        // On disk, whole, when the call returns: the journal holds every event so far.
        std::string rejected;
        const std::vector<AuditEvent> journal = ParseAuditJournal(Bytes(store_->JournalPath()), &rejected);
        ASSERT_EQ(std::size_t(i) + 1, journal.size());
        EXPECT_EQ(e.id, journal.back().id);
        EXPECT_EQ("", rejected);
    }
    // The program ends while another process holds the lock: the end does not wait for it.
    auto ending = std::async(std::launch::async, [this] { store_.reset(); });
    ASSERT_EQ(std::future_status::ready, ending.wait_for(std::chrono::seconds(60)));
    std::string rejected;
    const std::vector<AuditEvent> journal = ParseAuditJournal(Bytes(path_ + ".journal"), &rejected);
    ASSERT_EQ(ids.size(), journal.size());
    for (std::size_t i = 0; i < ids.size(); ++i)
        EXPECT_EQ(ids[i], journal[i].id);
    lock.reset();
    // The next start writes them, in order.
    Open();
    ASSERT_TRUE(store_->WaitIdle(60000));
    EXPECT_EQ(0, store_->JournalEvents());
    std::string expected = "a\n";
    for (int i = 0; i < 20; ++i)
        expected += "e" + std::to_string(i) + "\n";
    EXPECT_EQ(expected, Operations());
    EXPECT_EQ(AuditVerdict::Intact, VerifyAuditTrail(path_).kind) << VerifyAuditTrail(path_).text;
}

TEST_F(AuditStoreTest, AKillLosesNothingThatWasReportedDone) {
    struct Case {
        const char* name;
        bool locked;    // another process holds the write lock meanwhile
        std::size_t at; // reported events before the kill
    };
    const Case cases[] = {{"trail locked", true, 15}, {"trail written meanwhile", false, 40}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        store_.reset();
        std::filesystem::remove_all(folder_);
        std::filesystem::create_directories(folder_);
        Open();
        Write({"a"});
        store_.reset();
        std::unique_ptr<trailtest::LockHolder> lock;
        if (c.locked) {
            lock = std::make_unique<trailtest::LockHolder>(path_);
            ASSERT_TRUE(lock->Held());
        }
        int pipeFds[2];
        ASSERT_EQ(0, ::pipe(pipeFds));
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The program: each event's id is reported once Append has returned.
            ::close(pipeFds[0]);
            AuditStore store(path_, Quick(), nullptr);
            for (int i = 0; i < 2000; ++i) {
                AuditEvent e = Event("k" + std::to_string(i));
                const std::string line = e.id + "\n";
                if (store.Append(std::move(e)) && ::write(pipeFds[1], line.data(), line.size()) < 0) break;
            }
            for (;;)
                ::pause();
        }
        ::close(pipeFds[1]);
        std::vector<std::string> reported;
        std::string buffer;
        bool killed = false;
        char chunk[4096];
        for (;;) {
            const ssize_t n = ::read(pipeFds[0], chunk, sizeof chunk);
            if (n <= 0) break;
            buffer.append(chunk, static_cast<std::size_t>(n));
            for (std::size_t end; (end = buffer.find('\n')) != std::string::npos; buffer.erase(0, end + 1))
                reported.push_back(buffer.substr(0, end));
            if (!killed && reported.size() >= c.at) {
                ::kill(child, SIGKILL);
                killed = true;
            }
        }
        ::close(pipeFds[0]);
        int status = 0;
        ::waitpid(child, &status, 0);
        ASSERT_TRUE(killed);
        ASSERT_GE(reported.size(), c.at);
        lock.reset();
        Open();
        ASSERT_TRUE(store_->WaitIdle(60000));
        // Every event reported done is in the trail, once and in order; the trail is intact.
        const std::vector<std::string> trail = TrailIds(path_);
        std::size_t next = 0;
        for (const std::string& id : trail)
            if (next < reported.size() && id == reported[next]) ++next;
        EXPECT_EQ(reported.size(), next) << "of " << trail.size() << " rows";
        EXPECT_EQ("0\n", Sql(path_, "SELECT count(*) - count(DISTINCT \\\"Event Id\\\") FROM Event_log"));
        EXPECT_EQ(AuditVerdict::Intact, VerifyAuditTrail(path_).kind) << VerifyAuditTrail(path_).text;
    }
}

// The journals in the trail's folder, by name.
std::vector<std::string> Journals(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.find(".journal") != std::string::npos && name.find("rejected") == std::string::npos)
            names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

TEST_F(AuditStoreTest, TwoCopiesKeepTheirOwnJournalsAndAKilledCopysEventsAreAdoptedOnce) {
    Open();
    Write({"a"});
    store_.reset();
    // The database locked by a third process: both copies' events wait in their journals.
    auto lock = std::make_unique<trailtest::LockHolder>(path_);
    ASSERT_TRUE(lock->Held());
    int pipeFds[2];
    ASSERT_EQ(0, ::pipe(pipeFds));
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The first copy: reports each event once Append has returned, then waits to be killed.
        ::close(pipeFds[0]);
        AuditStore store(path_, Quick(), nullptr);
        for (int i = 0; i < 20; ++i) {
            AuditEvent e = Event("k" + std::to_string(i));
            const std::string line = e.id + "\n";
            if (!store.Append(std::move(e)) || ::write(pipeFds[1], line.data(), line.size()) < 0) _exit(1);
        }
        ::close(pipeFds[1]);
        for (;;)
            ::pause();
    }
    ::close(pipeFds[1]);
    // Whatever fails below, the first copy does not outlive the test.
    std::unique_ptr<void, std::function<void(void*)>> reaper(reinterpret_cast<void*>(1), [child](void*) {
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
    });
    std::string text;
    char chunk[4096];
    for (ssize_t n; (n = ::read(pipeFds[0], chunk, sizeof chunk)) > 0;)
        text.append(chunk, static_cast<std::size_t>(n));
    ::close(pipeFds[0]);
    std::vector<std::string> reported;
    for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        reported.push_back(text.substr(start, end - start));
    ASSERT_EQ(20u, reported.size());

    // The second copy starts while the first runs: the first's events are not its own.
    Open();
    EXPECT_EQ(0, store_->JournalEvents());
    for (const char* op : {"b0", "b1", "b2"})
        ASSERT_TRUE(store_->Append(Event(op)));
    ASSERT_TRUE(store_->WaitIdle(60000));
    EXPECT_EQ(3, store_->JournalEvents());
    std::string rejected;
    EXPECT_EQ(3u, ParseAuditJournal(Bytes(store_->JournalPath()), &rejected).size());
    // Each copy's journal is whole: none was trimmed or replayed by the other.
    ASSERT_EQ(2u, Journals(folder_).size());
    std::size_t first = 0;
    for (const std::string& name : Journals(folder_))
        if (folder_ + "/" + name != store_->JournalPath())
            first = ParseAuditJournal(Bytes(folder_ + "/" + name), &rejected).size();
    EXPECT_EQ(20u, first);

    // The lock goes, the second copy writes its own events; the first copy is still there (held
    // still, so that its events keep waiting in its journal).
    ASSERT_EQ(0, ::kill(child, SIGSTOP));
    lock.reset();
    Write({"b3"});
    EXPECT_EQ("a\nb0\nb1\nb2\nb3\n", Operations());
    ASSERT_EQ(2u, Journals(folder_).size());
    for (const std::string& name : Journals(folder_))
        if (folder_ + "/" + name != store_->JournalPath())
            EXPECT_EQ(20u, ParseAuditJournal(Bytes(folder_ + "/" + name), &rejected).size());

    // The first copy is killed: the second copy's next attempt adopts what it left, once.
    reaper.reset();
    Write({"c"});
    const std::vector<std::string> ids = TrailIds(path_);
    for (const std::string& id : reported)
        EXPECT_EQ(1, std::count(ids.begin(), ids.end(), id)) << id;
    EXPECT_EQ(26u, ids.size());
    EXPECT_EQ(AuditVerdict::Intact, VerifyAuditTrail(path_).kind) << VerifyAuditTrail(path_).text;
    EXPECT_EQ(1u, Journals(folder_).size());
    store_.reset();
    EXPECT_EQ(0u, Journals(folder_).size()); // a clean end leaves none
}

TEST_F(AuditStoreTest, AJournalLeftInTwoCopiesIsWrittenOnce) {
    // A copy ended between adding a gone copy's events to its own journal and removing the old one.
    std::string lines;
    for (const char* op : {"p", "q"}) {
        // The journal's own lines, as a store whose database cannot be opened (a folder) writes them.
        std::filesystem::create_directories(folder_ + "/blocked.mdb");
        AuditStore writer(folder_ + "/blocked.mdb", Quick(), nullptr);
        ASSERT_TRUE(writer.Append(Event(op)));
        lines += Bytes(writer.JournalPath());
        writer.Close();
        std::filesystem::remove(writer.JournalPath());
        std::filesystem::remove_all(folder_ + "/blocked.mdb");
    }
    std::ofstream(path_ + ".journal", std::ios::binary) << lines;
    std::ofstream(path_ + ".journal.5", std::ios::binary) << lines;
    Open();
    Write({"r"});
    EXPECT_EQ("p\nq\nr\n", Operations());
    EXPECT_EQ(1u, Journals(folder_).size());
}

TEST_F(AuditStoreTest, SideFilesThatAreNoRegularFilesAreRefusedAndAMissingHeadIsNeverIntact) {
    struct Case {
        const char* name;
        std::function<void(AuditStoreTest&)> change; // after a..e were written and the store ended
        bool writeOn;                                // the program writes "f" after the change
    };
    const std::string victim = folder_ + "-victim";
    const Case cases[] = {
        {"head removed", [](AuditStoreTest& t) { std::filesystem::remove(t.path_ + ".head"); }, false},
        {"head removed, written on", [](AuditStoreTest& t) { std::filesystem::remove(t.path_ + ".head"); },
         true},
        {"head removed, the last rows cut",
         [](AuditStoreTest& t) {
             std::filesystem::remove(t.path_ + ".head");
             Sql(t.path_, "DELETE FROM Event_log WHERE Operation IN ('d', 'e')");
         },
         true},
        {"head removed, the table emptied",
         [](AuditStoreTest& t) {
             std::filesystem::remove(t.path_ + ".head");
             Sql(t.path_, "DELETE FROM Event_log");
         },
         false},
        {"head a pipe",
         [](AuditStoreTest& t) {
             std::filesystem::remove(t.path_ + ".head");
             ASSERT_EQ(0, ::mkfifo((t.path_ + ".head").c_str(), 0600));
         },
         true},
        {"head a link",
         [&](AuditStoreTest& t) {
             std::filesystem::copy_file(t.path_ + ".head", victim);
             std::filesystem::remove(t.path_ + ".head");
             std::filesystem::create_symlink(victim, t.path_ + ".head");
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        store_.reset();
        std::filesystem::remove_all(folder_);
        std::filesystem::remove(victim);
        std::filesystem::create_directories(folder_);
        Open();
        Write({"a", "b", "c", "d", "e"});
        store_.reset();
        c.change(*this);
        const std::string victimBefore = Bytes(victim);
        // Neither the writer nor verify waits on a pipe.
        auto run = std::async(std::launch::async, [&] {
            if (c.writeOn) {
                Open();
                Write({"f"});
                store_.reset();
            }
            return VerifyAuditTrail(path_);
        });
        ASSERT_EQ(std::future_status::ready, run.wait_for(std::chrono::seconds(60)));
        const AuditVerdict v = run.get();
        EXPECT_NE(AuditVerdict::Intact, v.kind) << v.text;
        EXPECT_EQ(0u, v.text.find("The audit trail cannot be checked to its end: " + path_ + ".head"))
            << v.text;
        EXPECT_EQ(victimBefore, Bytes(victim));
    }
    std::filesystem::remove(victim);
}

TEST_F(AuditStoreTest, AJournalNameTakenByALinkOrAPipeIsLeftAloneAndTheEventsKeptElsewhere) {
    const std::string victim = folder_ + "-victim";
    struct Case {
        const char* name;
        std::function<void(AuditStoreTest&)> make;
    };
    const Case cases[] = {
        {"link to a file",
         [&](AuditStoreTest& t) {
             std::ofstream(victim) << "precious\n";
             std::filesystem::create_symlink(victim, t.path_ + ".journal");
         }},
        {"pipe", [](AuditStoreTest& t) { ASSERT_EQ(0, ::mkfifo((t.path_ + ".journal").c_str(), 0600)); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        store_.reset();
        std::filesystem::remove_all(folder_);
        std::filesystem::create_directories(folder_);
        std::filesystem::remove(victim);
        c.make(*this);
        auto run = std::async(std::launch::async, [&] {
            Open();
            auto lock = std::make_unique<trailtest::LockHolder>(path_);
            EXPECT_TRUE(lock->Held());
            Write({"a", "b"}); // wait in the journal
            EXPECT_NE(path_ + ".journal", store_->JournalPath());
            EXPECT_EQ(2, store_->JournalEvents());
            lock.reset();
            Write({"c"});
            store_.reset();
        });
        ASSERT_EQ(std::future_status::ready, run.wait_for(std::chrono::seconds(120)));
        EXPECT_EQ("a\nb\nc\n", Operations());
        if (std::string(c.name) == "link to a file") EXPECT_EQ("precious\n", Bytes(victim));
    }
    std::filesystem::remove(victim);
}

// A record the database cannot take (more fields than a table may have) is set aside in a file of
// its own and reported, and the records after it are written, whether it comes now or from a
// journal a former run left. A database that takes no record at all sets nothing aside.
TEST_F(AuditStoreTest, ARecordTheDatabaseRefusesIsSetAsideAndTheNextOnesAreWritten) {
    AuditEvent wide = Event("wide");
    for (int i = 0; i < 2100; ++i)
        wide.fields.push_back({"F" + std::to_string(i), "TEXT(255)", std::string("v")});
    const std::string aside = path_ + ".journal.rejected";
    for (const bool fromJournal : {false, true}) {
        SCOPED_TRACE(fromJournal ? "from a former run's journal" : "now");
        store_.reset();
        std::filesystem::remove_all(folder_);
        std::filesystem::create_directories(folder_);
        Open();
        Write({"a"});
        std::unique_ptr<trailtest::LockHolder> lock;
        if (fromJournal) lock = std::make_unique<trailtest::LockHolder>(path_); // the next ones wait
        store_->Append(wide);
        Write({"b"});
        if (fromJournal) {
            EXPECT_EQ(2, store_->JournalEvents());
            store_.reset();
            lock.reset();
            Open();
        }
        Write({"c"});
        EXPECT_EQ("a\nb\nc\n", Operations());
        EXPECT_EQ(1, store_->SetAsideEvents());
        EXPECT_NE(std::string::npos, store_->SetAsideReason().find("too many columns"))
            << store_->SetAsideReason();
        EXPECT_NE(std::string::npos, Bytes(aside).find(wide.id));
        EXPECT_EQ(0, store_->JournalEvents());
        store_.reset();
        EXPECT_EQ(AuditVerdict::Intact, VerifyAuditTrail(path_).kind);
    }
}

// The record of the last row that cannot be written is said (the rows are in; verify will not
// call the trail intact).
TEST_F(AuditStoreTest, AHeadThatCannotBeWrittenIsSaid) {
    std::filesystem::create_directories(path_ + ".head"); // a folder where the head goes
    Open();
    Write({"a"});
    EXPECT_EQ("a\n", Operations());
    EXPECT_GT(store_->Episode(), 0u);
    EXPECT_NE(std::string::npos, store_->Reason().find(path_ + ".head, cannot be written"))
        << store_->Reason();
    store_.reset();
    EXPECT_NE(AuditVerdict::Intact, VerifyAuditTrail(path_).kind);
}

TEST_F(AuditStoreTest, OpeningMakesTheTrailAndItsSideFilesTheOwnersOnly) {
    Open();
    Write({"a"});
    store_.reset();
    // Files as an earlier version left them, readable by everyone, the side files in use.
    std::string error;
    auto reader = db::Database::Open(path_, db::Database::OpenMode::Existing, &error);
    ASSERT_TRUE(reader) << error;
    ASSERT_EQ("1\n", Sql(path_, "SELECT count(*) FROM Event_log"));
    ASSERT_TRUE(reader->Execute("SELECT count(*) FROM Event_log"));
    std::ofstream(path_ + ".journal").close();
    const std::vector<std::string> files = {path_, path_ + "-wal", path_ + "-shm", path_ + ".journal",
                                            path_ + ".head"};
    for (const std::string& f : files) {
        ASSERT_TRUE(std::filesystem::exists(f)) << f;
        std::filesystem::permissions(f, std::filesystem::perms(0644));
    }
    Open();
    for (const std::string& f : files)
        EXPECT_EQ(0600u, Mode(f)) << f;
    Write({"b"});
    for (const std::string& f : files)
        EXPECT_EQ(0600u, Mode(f)) << f;
}

TEST(AuditTime, TheClockChangesRoundTripEverySecond) {
    const char* oldTz = std::getenv("TZ");
    const std::string saved = oldTz ? oldTz : "";
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
    // Autumn 2023: local 02:00-03:00 happens twice; spring 2023: local 02:00-03:00 never happens.
    const std::int64_t autumn = 1698534000 - 3600; // 2023-10-28 23:00:00Z
    const std::int64_t spring = 1679788800 - 3600; // 2023-03-25 23:00:00Z
    for (std::int64_t start : {autumn, spring}) {
        for (std::int64_t t = start; t < start + 4 * 3600; ++t) {
            const std::string stored = FormatUtcTime(t);
            std::int64_t back = 0;
            ASSERT_TRUE(ParseAuditTime(stored, &back)) << stored;
            ASSERT_EQ(t, back) << stored;
            // What the operator reads names the same instant: local time less its offset.
            const std::string shown = DisplayAuditTime(stored, FormatOffset(t));
            std::tm local{};
            char sign = 0;
            int oh = 0, om = 0;
            ASSERT_EQ(9, std::sscanf(shown.c_str(), "%d-%d-%d %d:%d:%d %c%d:%d", &local.tm_year,
                                     &local.tm_mon, &local.tm_mday, &local.tm_hour, &local.tm_min,
                                     &local.tm_sec, &sign, &oh, &om))
                << shown;
            local.tm_year -= 1900;
            local.tm_mon -= 1;
            const std::int64_t offset = (sign == '-' ? -1 : 1) * (oh * 3600 + om * 60);
            ASSERT_EQ(t, static_cast<std::int64_t>(timegm(&local)) - offset) << shown;
        }
    }
    const struct {
        std::int64_t t;
        const char* shown;
    } table[] = {
        {1698539400, "2023-10-29 02:30:00 +02:00"}, // 00:30Z, the first 02:30
        {1698543000, "2023-10-29 02:30:00 +01:00"}, // 01:30Z, the second 02:30
        {1679792399, "2023-03-26 01:59:59 +01:00"},
        {1679792400, "2023-03-26 03:00:00 +02:00"},
    };
    for (const auto& row : table) {
        EXPECT_EQ(row.shown, DisplayAuditTime(FormatUtcTime(row.t), FormatOffset(row.t)));
    }
    EXPECT_EQ("2023-10-29 00:30:00Z", FormatUtcTime(1698539400));
    if (oldTz)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

} // namespace
} // namespace qor::cfr
