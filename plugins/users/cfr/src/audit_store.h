#pragma once
// The writer of the audit trail. Each event is one row of "Event_log", written in one
// transaction on a thread of its own, so the caller never waits for the database. A row carries
// "Event Id" (unique, so a replayed event is never written twice) and "Hash": SHA-256 over the
// row's fields and the hash of the row before, so a row changed, removed or inserted afterwards
// shows. A write waits a bounded time for another process's lock and is tried again a few times;
// what still cannot be written is appended to the journal "<database>.journal" (synced), and the
// journal is replayed in order before the next event, at the next start, and every few seconds
// while it holds events. The database and the journal are made readable by their owner only.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <thread>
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

struct AuditVerdict {
    enum Kind { Intact, Broken, Unreadable } kind = Unreadable;
    std::int64_t rows = 0;        // rows read
    std::int64_t unchained = 0;   // rows written before the chain existed
    std::int64_t firstBroken = 0; // position (1 = first row) of the first row that breaks the chain
    std::string text;             // the operator's reading of it
};
// Reads the whole trail and checks the chain; never writes.
AuditVerdict VerifyAuditTrail(const std::string& databasePath, int busyMs = 200);

class AuditStore {
public:
    struct Options {
        int busyMs = 250;                   // one wait for another connection's lock
        int retries = 3;                    // further attempts before the journal takes the event
        std::uint32_t retryPauseMs = 100;   // pause before the n-th retry: n times this
        std::uint32_t replayEveryMs = 5000; // while the journal holds events
    };
    // `onDegraded` runs on the writer's thread when the trail becomes degraded (the first event
    // of an episode goes to the journal).
    AuditStore(std::string databasePath, Options options, std::function<void()> onDegraded);
    // Writes (or journals) what is still queued, then stops.
    ~AuditStore();
    AuditStore(const AuditStore&) = delete;
    AuditStore& operator=(const AuditStore&) = delete;

    void Append(AuditEvent event);
    // Waits (in real time, at most `ms`) until nothing is queued or being written.
    bool WaitIdle(std::uint32_t ms);

    bool Degraded() const { return degraded_.load(); }
    std::uint64_t Episode() const { return episode_.load(); } // +1 each time the trail degrades
    std::string Reason() const;
    std::int64_t JournalEvents() const { return journalEvents_.load(); }
    const std::string& DatabasePath() const { return path_; }
    std::string JournalPath() const { return path_ + ".journal"; }

private:
    void Run();
    void Flush(AuditEvent* event, bool stopping);
    bool EnsureOpen(std::string* why);
    // The first `replayed` events come from the journal: one already in the trail is skipped.
    bool TryWrite(const std::vector<AuditEvent>& events, std::size_t replayed, std::string* why);
    bool WriteOne(const AuditEvent& event, bool replayed, std::string* why);
    bool EnsureColumn(const std::string& name, const std::string& type);
    std::vector<AuditEvent> ReadJournal(std::string* rejectedLines);
    bool AppendJournal(const AuditEvent& event);
    void ClearJournal();
    void MarkDegraded(const std::string& why);

    std::string path_;
    Options options_;
    std::function<void()> onDegraded_;

    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<AuditEvent> queue_;
    bool stop_ = false;
    bool writing_ = false;
    std::string reason_;
    std::atomic<bool> degraded_{false};
    std::atomic<std::uint64_t> episode_{0};
    std::atomic<std::int64_t> journalEvents_{0};

    // The writer thread's own.
    std::unique_ptr<db::Database> db_;
    dev_t device_ = 0;
    ino_t inode_ = 0;
    bool opened_ = false; // a database was opened (or made) in this run
    std::vector<std::string> columns_;
    bool placeholder_ = false;
    std::thread thread_;
};

} // namespace qor::cfr
