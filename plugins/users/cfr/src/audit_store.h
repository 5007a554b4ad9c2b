#pragma once
// The writer of the audit trail. Each event is one row of "Event_log". A journal is written
// ahead: an event is appended to it and synced to disk before Append returns, whatever the state
// of the database; a thread of its own then feeds the database from that queue (several events in
// one transaction when they wait), and empties the journal once everything in it is in the
// database. Each running copy of the program has a journal of its own ("<database>.journal", else
// "<database>.journal.2" ...), locked while it runs; it never touches another's. What is left in
// the journal of a copy that ended, or was killed, is adopted by the next copy that starts or
// retries (under that journal's lock) and written once (a row carries "Event Id", unique).
// A row also carries "Hash": SHA-256 over the row's fields and the hash of the row before, so a
// row changed, removed or inserted afterwards shows; the last row's id and hash are kept outside
// the table too, in "<database>.head" (written with each commit), so rows removed at the end, an
// emptied or dropped table show as well. A write waits a bounded time for another process's lock
// and is tried again a few times; meanwhile the events wait in the journal and the trail is
// degraded. The database, its side files, the journal and the head are made readable by their
// owner only.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <sys/types.h>
#include <system_error>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

#include "qor/db/db.h"

namespace qor::cfr {

inline constexpr const char* kAuditTable = "Event_log";
inline constexpr const char* kAuditPlaceholder = "QorEmpty";
// Columns the trail keeps itself: callers cannot write them.
inline constexpr const char* kColumnOffset = "UTC Offset"; // local offset of "Date" ("+02:00")
inline constexpr const char* kColumnEventId = "Event Id";
inline constexpr const char* kColumnHash = "Hash";
bool IsTrailColumn(const std::string& name);

struct AuditField {
    std::string name;
    std::string declaredType; // "TEXT(255)", "DATETIME" ...
    db::Value value;
};

struct AuditEvent {
    std::string id; // NewEventId()
    std::vector<AuditField> fields;
};

// 32 hex digits from the system's random source.
std::string NewEventId();

// Times: stored as UTC "YYYY-MM-DD HH:MM:SSZ"; the offset of local time at that instant kept
// beside them ("+01:00"); rows written before were local text without an offset.
std::string FormatUtcTime(std::int64_t seconds);
std::string FormatOffset(std::int64_t seconds); // offset of local time at `seconds` since 1970
// A stored time back to seconds since 1970: UTC text (with 'Z') or, for older rows, local text.
bool ParseAuditTime(const std::string& text, std::int64_t* seconds);
// What the operator reads: local time with its offset ("2023-10-29 02:30:00 +01:00"); older rows
// show their local text as it was stored.
std::string DisplayAuditTime(const std::string& stored, const std::string& offset);

// The hash of a row: SHA-256 (hex) over the previous row's hash and the row's non-null fields,
// in the order of their names (the hash column itself excluded).
std::string AuditRowHash(const std::string& previous,
                         const std::vector<std::pair<std::string, db::Value>>& fields);

// The events of a journal's text, in order; lines that do not read back (a check digest that
// does not match, a line cut short) are added to `rejected`.
std::vector<AuditEvent> ParseAuditJournal(const std::string& text, std::string* rejected);

// The trail's head: the id and hash of the last row written ("<database>.head").
struct AuditHead {
    std::string id;
    std::string hash;
};
std::string AuditHeadText(const AuditHead& head);
// False for a text that does not read back (cut short, altered, empty).
bool ParseAuditHead(const std::string& text, AuditHead* head);

struct AuditVerdict {
    enum Kind { Intact, Broken, Unreadable } kind = Unreadable;
    std::int64_t rows = 0;        // rows read
    std::int64_t unchained = 0;   // rows written before the chain existed
    std::int64_t firstBroken = 0; // position (1 = first row) of the first row that breaks the chain
    std::string text;             // the operator's reading of it
};
// Reads the whole trail and checks the chain and its head ("<database>.head"); never writes.
AuditVerdict VerifyAuditTrail(const std::string& databasePath, int busyMs = 200);

class AuditStore {
public:
    struct Options {
        int busyMs = 250;                   // one wait for another connection's lock
        int retries = 3;                    // further attempts before the trail counts as degraded
        std::uint32_t retryPauseMs = 100;   // pause before the n-th retry: n times this
        std::uint32_t replayEveryMs = 5000; // while events wait in the journal
        std::size_t batch = 512;            // events written in one transaction at most
    };
    // `onDegraded` runs on the writer's thread when the trail becomes degraded (events wait in
    // the journal because the database cannot be written).
    AuditStore(std::string databasePath, Options options, std::function<void()> onDegraded);
    // One short attempt for what is still waiting (what fails stays in the journal), then stops.
    ~AuditStore();
    // The same, once; returns the number of events lost (neither in the database nor in a journal).
    std::int64_t Close();
    AuditStore(const AuditStore&) = delete;
    AuditStore& operator=(const AuditStore&) = delete;

    // True when the event is on disk (the journal, synced) when it returns. False when the journal
    // cannot be written: the event then waits in memory for the database, and the trail is degraded.
    bool Append(AuditEvent event);
    // Waits (in real time, at most `ms`) until the writer has done what it can for now: every
    // event in the database, or its attempts for what waits used up.
    bool WaitIdle(std::uint32_t ms);

    bool Degraded() const { return degraded_.load(); }
    std::uint64_t Episode() const { return episode_.load(); } // +1 each time the trail degrades
    std::string Reason() const;
    // Events in the journal that are not in the database yet.
    std::int64_t JournalEvents() const { return journalEvents_.load(); }
    // Events the database refused (and took the next one) that were set aside in
    // "<database>.journal.rejected", and the database's reason for the last of them.
    std::int64_t SetAsideEvents() const { return setAside_.load(); }
    std::string SetAsideReason() const;
    // Events that wait in memory only (the journal could not be written): lost if the program ends
    // before the database can be written.
    std::int64_t UnkeptEvents() const { return unjournaled_.load(); }
    const std::string& DatabasePath() const { return path_; }
    // This copy's journal.
    std::string JournalPath() const;
    std::string HeadPath() const { return path_ + ".head"; }

private:
    struct Queued {
        AuditEvent event;
        bool journaled = false; // in the journal
        bool replayed = false;  // from a former run's journal: may be in the trail already
    };
    void Run();
    // Writes up to one batch from the front of the queue; false when the database refused it.
    bool WriteBatch(int busyMs, std::string* why);
    void Written(std::size_t count);         // the first `count` queued events are in the trail
    static constexpr int kJournalNames = 64; // journals of copies running at once, at most
    std::string JournalName(int n) const;
    bool ClaimJournal(std::error_code* ec);
    void AdoptJournals();
    void TrimJournal();
    bool EnsureOpen(std::string* why);
    bool TryWrite(const std::vector<const Queued*>& events, std::string* why);
    bool WriteOne(const AuditEvent& event, std::string* previous, std::string* why);
    // The hash the next row chains to, and the id of the row that has it.
    bool ChainStart(std::string* previous, std::string* lastId, std::string* why);
    bool HasColumn(const std::string& name) const;
    bool EnsureColumn(const std::string& name, const std::string& type);
    bool WriteHead();
    void CloseDatabase();
    bool ReadColumns(std::string* why);
    // A statement of the writer's connection, prepared once (until the columns change).
    db::Statement* Cached(std::optional<db::Statement>& slot, const std::string& sql);
    bool AppendLine(const std::string& line, std::error_code* ec);
    void MarkDegraded(const std::string& why);
    void OwnerOnly();

    std::string path_;
    Options options_;
    std::function<void()> onDegraded_;

    mutable std::mutex journalMutex_; // the journal file; taken before mutex_
    mutable std::mutex mutex_;        // the queue and the state below
    std::condition_variable cv_;
    std::deque<Queued> queue_; // in order; the front is written first
    bool stop_ = false;
    bool writing_ = false;
    bool settled_ = false; // nothing more to try until an event comes or the pause ends
    std::uint64_t appended_ = 0;
    std::string reason_;
    std::atomic<bool> degraded_{false};
    std::atomic<std::uint64_t> episode_{0};
    std::atomic<std::int64_t> journalEvents_{0};
    std::atomic<std::int64_t> unjournaled_{0};
    std::atomic<std::int64_t> setAside_{0};
    std::string setAsideReason_;
    bool closed_ = false;
    std::int64_t lost_ = 0;

    // The writer thread's own.
    std::unique_ptr<db::Database> db_;
    bool rowRefused_ = false; // the last write's record was refused before the database saw it
    int failCode_ = 0; // the database's code for the last refused write (0: none, or not the database's)
    dev_t device_ = 0;
    ino_t inode_ = 0;
    bool opened_ = false; // a database was opened (or made) in this run
    std::vector<std::string> columns_;
    bool placeholder_ = false;
    std::unordered_set<std::string> knownIds_; // replayed events written in this run
    AuditHead head_;                           // as "<database>.head" holds it
    bool hasHead_ = false;
    bool headLost_ = false; // chained rows and no head: none is made anew
    int headFd_ = -1;
    std::int64_t schemaVersion_ = -1; // of columns_
    std::optional<db::Statement> schemaQuery_, lastHashQuery_, insert_, setHash_;
    std::string insertKey_;         // the columns insert_ names
    std::vector<std::string> read_; // what insert_ gives back, in order
    int journalFd_ = -1;            // under journalMutex_, locked (flock) while this copy runs
    std::string journalPath_;       // under journalMutex_
    std::thread thread_;
};

} // namespace qor::cfr
