// The audit trail's writer, its journal, its times and its hash chain.

#include "audit_store.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <ctime>
#include <filesystem>

#include "qor/os/clock.h"
#include "qor/os/file.h"
#include "qor/os/sha256.h"
#include "qor/os/text.h"

namespace qor::cfr {

namespace {

constexpr const char* kJournalTag = "QE1";
constexpr std::size_t kCheckDigits = 16;

std::string Escape(const std::string& text) {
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

std::string Unescape(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        const char c = text[++i];
        out += c == 't' ? '\t' : c == 'n' ? '\n' : c == 'r' ? '\r' : c;
    }
    return out;
}

std::vector<std::string> SplitTabs(const std::string& line) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t tab = line.find('\t', start);
        parts.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
        if (tab == std::string::npos) break;
        start = tab + 1;
    }
    return parts;
}

std::string NumberText(double d) {
    char buffer[64];
    auto r = std::to_chars(buffer, buffer + sizeof buffer, d);
    return std::string(buffer, r.ptr);
}

// A value as one tagged text: its kind and its canonical text.
std::pair<char, std::string> Tagged(const db::Value& v) {
    if (auto* i = std::get_if<std::int64_t>(&v)) return {'i', std::to_string(*i)};
    if (auto* d = std::get_if<double>(&v)) return {'r', NumberText(*d)};
    if (auto* s = std::get_if<std::string>(&v)) return {'t', *s};
    return {'n', {}};
}

bool Untagged(char kind, const std::string& text, db::Value* v) {
    switch (kind) {
    case 'n':
        *v = std::monostate{};
        return true;
    case 't':
        *v = text;
        return true;
    case 'i': {
        std::int64_t n = 0;
        auto r = std::from_chars(text.data(), text.data() + text.size(), n);
        if (r.ec != std::errc() || r.ptr != text.data() + text.size()) return false;
        *v = n;
        return true;
    }
    case 'r': {
        double d = 0;
        auto r = std::from_chars(text.data(), text.data() + text.size(), d);
        if (r.ec != std::errc() || r.ptr != text.data() + text.size()) return false;
        *v = d;
        return true;
    }
    default:
        return false;
    }
}

bool KnownType(const std::string& type) {
    for (const char* t : {"TEXT(255)", "LONG", "SINGLE", "DOUBLE", "YESNO", "DATETIME"})
        if (type == t) return true;
    return false;
}

std::string JournalLine(const AuditEvent& e) {
    std::string body =
        std::string(kJournalTag) + "\t" + Escape(e.id) + "\t" + std::to_string(e.fields.size());
    for (const AuditField& f : e.fields) {
        const auto [kind, text] = Tagged(f.value);
        body += "\t" + Escape(f.name) + "\t" + Escape(f.declaredType) + "\t" + std::string(1, kind) + "\t" +
                Escape(text);
    }
    return body + "\t" + os::Sha256Hex(body).substr(0, kCheckDigits) + "\n";
}

bool ParseJournalLine(const std::string& line, AuditEvent* e) {
    const std::size_t lastTab = line.rfind('\t');
    if (lastTab == std::string::npos) return false;
    const std::string body = line.substr(0, lastTab);
    if (line.substr(lastTab + 1) != os::Sha256Hex(body).substr(0, kCheckDigits)) return false;
    const std::vector<std::string> parts = SplitTabs(body);
    if (parts.size() < 3 || parts[0] != kJournalTag) return false;
    std::size_t count = 0;
    auto r = std::from_chars(parts[2].data(), parts[2].data() + parts[2].size(), count);
    if (r.ec != std::errc() || count > parts.size() || parts.size() != 3 + 4 * count) return false;
    e->id = Unescape(parts[1]);
    e->fields.clear();
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t at = 3 + 4 * i;
        AuditField f{Unescape(parts[at]), Unescape(parts[at + 1]), {}};
        if (parts[at + 2].size() != 1 || !Untagged(parts[at + 2][0], Unescape(parts[at + 3]), &f.value))
            return false;
        // Only what the table writes: a known type, a name once, none of the chain's own.
        if (f.name.empty() || os::IEquals(f.name, kColumnEventId) || os::IEquals(f.name, kColumnHash) ||
            !KnownType(f.declaredType))
            return false;
        for (const AuditField& other : e->fields)
            if (os::IEquals(other.name, f.name)) return false;
        e->fields.push_back(std::move(f));
    }
    return !e->id.empty();
}

// A line of the journal older versions wrote: "<row>\t<column>\t<value>", one cell a line.
bool ParseOldJournalLine(const std::string& line, std::int64_t* row, std::string* column,
                         std::string* value) {
    const std::vector<std::string> parts = SplitTabs(line);
    if (parts.size() != 3 || parts[0].empty()) return false;
    auto r = std::from_chars(parts[0].data(), parts[0].data() + parts[0].size(), *row);
    if (r.ec != std::errc() || r.ptr != parts[0].data() + parts[0].size()) return false;
    *column = Unescape(parts[1]);
    *value = Unescape(parts[2]);
    return true;
}

bool SameFile(const std::string& path, dev_t device, ino_t inode) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && st.st_dev == device && st.st_ino == inode;
}

} // namespace

bool IsTrailColumn(const std::string& name) {
    return os::IEquals(name, kColumnOffset) || os::IEquals(name, kColumnEventId) ||
           os::IEquals(name, kColumnHash);
}

std::string NewEventId() {
    unsigned char bytes[16] = {};
    std::size_t got = 0;
    while (got < sizeof bytes) {
        const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    static const char* digits = "0123456789abcdef";
    std::string id;
    for (unsigned char b : bytes) {
        id += digits[b >> 4];
        id += digits[b & 15];
    }
    if (got < sizeof bytes) {
        // No random source: the clock and a counter still make the id unique in this file.
        static std::atomic<std::uint64_t> counter{0};
        id = std::to_string(os::UtcMillisecondsNow()) + "-" + std::to_string(::getpid()) + "-" +
             std::to_string(++counter);
    }
    return id;
}

std::string FormatUtcTime(std::int64_t seconds) {
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm utc{};
    if (!gmtime_r(&t, &utc)) return {};
    char buffer[80];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d:%02dZ", utc.tm_year + 1900, utc.tm_mon + 1,
                  utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
    return buffer;
}

std::string FormatOffset(std::int64_t seconds) {
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm local{};
    if (!localtime_r(&t, &local)) return {};
    long offset = local.tm_gmtoff;
    const char sign = offset < 0 ? '-' : '+';
    if (offset < 0) offset = -offset;
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%c%02ld:%02ld", sign, offset / 3600, (offset % 3600) / 60);
    return buffer;
}

bool ParseAuditTime(const std::string& text, std::int64_t* seconds) {
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    char zone = 0, tail = 0;
    const int n =
        std::sscanf(text.c_str(), "%4d-%2d-%2d %2d:%2d:%2d%c%c", &y, &mo, &d, &h, &mi, &s, &zone, &tail);
    if (n < 6 || n > 7 || (n == 7 && zone != 'Z')) return false;
    if (mo < 1 || mo > 12 || d < 1 || d > 31 || h < 0 || h > 23 || mi < 0 || mi > 59 || s < 0 || s > 60)
        return false;
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    if (n == 7) {
        *seconds = static_cast<std::int64_t>(timegm(&tm));
        return true;
    }
    // An older row: local time without an offset (an hour that happens twice reads as the first).
    tm.tm_isdst = -1;
    errno = 0;
    const std::time_t t = std::mktime(&tm);
    if (t == static_cast<std::time_t>(-1) && errno != 0) return false;
    *seconds = static_cast<std::int64_t>(t);
    return true;
}

std::string DisplayAuditTime(const std::string& stored, const std::string& offset) {
    std::int64_t seconds = 0;
    if (stored.empty() || stored.back() != 'Z' || !ParseAuditTime(stored, &seconds)) return stored;
    int sign = 1, hours = 0, minutes = 0;
    char c = 0;
    if (std::sscanf(offset.c_str(), "%c%2d:%2d", &c, &hours, &minutes) == 3 && (c == '+' || c == '-') &&
        hours <= 23 && minutes <= 59) {
        sign = c == '-' ? -1 : 1;
    } else {
        // No offset kept: the viewer's local time.
        const std::string own = FormatOffset(seconds);
        std::sscanf(own.c_str(), "%c%2d:%2d", &c, &hours, &minutes);
        sign = c == '-' ? -1 : 1;
    }
    const std::int64_t shift = sign * (hours * 3600 + minutes * 60);
    const std::time_t t = static_cast<std::time_t>(seconds + shift);
    std::tm shown{};
    if (!gmtime_r(&t, &shown)) return stored;
    char buffer[96];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d:%02d %c%02d:%02d", shown.tm_year + 1900,
                  shown.tm_mon + 1, shown.tm_mday, shown.tm_hour, shown.tm_min, shown.tm_sec,
                  sign < 0 ? '-' : '+', hours, minutes);
    return buffer;
}

std::string AuditRowHash(const std::string& previous,
                         const std::vector<std::pair<std::string, db::Value>>& fields) {
    std::vector<const std::pair<std::string, db::Value>*> sorted;
    for (const auto& f : fields)
        if (!std::holds_alternative<std::monostate>(f.second) && f.first != kColumnHash) sorted.push_back(&f);
    std::sort(sorted.begin(), sorted.end(), [](auto* a, auto* b) { return a->first < b->first; });
    std::string text = "qor-audit-1\n" + previous + "\n";
    for (const auto* f : sorted) {
        const auto [kind, value] = Tagged(f->second);
        text += std::to_string(f->first.size()) + ":" + f->first + "=" + kind + std::to_string(value.size()) +
                ":" + value + "\n";
    }
    return os::Sha256Hex(text);
}

AuditVerdict VerifyAuditTrail(const std::string& path, int busyMs) {
    AuditVerdict verdict;
    std::string error;
    auto db = db::Database::Open(path, db::Database::OpenMode::ReadOnly, &error, busyMs);
    if (!db) {
        verdict.text = "The audit trail cannot be read: " + error;
        return verdict;
    }
    const std::vector<db::Column> columns = db->Columns(kAuditTable);
    if (columns.empty()) {
        verdict.text = "The audit database holds no audit table.";
        return verdict;
    }
    std::string sql = "SELECT rowid";
    int hashAt = -1;
    for (std::size_t i = 0; i < columns.size(); ++i) {
        sql += ", " + db::QuoteIdentifier(columns[i].name);
        if (columns[i].name == kColumnHash) hashAt = static_cast<int>(i);
    }
    sql += " FROM " + db::QuoteIdentifier(kAuditTable) + " ORDER BY rowid";
    auto st = db->Prepare(sql);
    if (!st) {
        verdict.text = "The audit trail cannot be read: " + db->LastError();
        return verdict;
    }
    std::string previous;
    bool chained = false;
    std::vector<std::pair<std::string, db::Value>> fields;
    while (st->Step()) {
        ++verdict.rows;
        fields.clear();
        db::Value hash;
        for (std::size_t i = 0; i < columns.size(); ++i) {
            db::Value v = st->Get(static_cast<int>(i + 1));
            if (static_cast<int>(i) == hashAt)
                hash = v;
            else
                fields.emplace_back(columns[i].name, std::move(v));
        }
        const auto* stored = std::get_if<std::string>(&hash);
        if (!stored && !chained) {
            ++verdict.unchained;
            continue;
        }
        if (!stored || *stored != AuditRowHash(previous, fields)) {
            verdict.kind = AuditVerdict::Broken;
            verdict.firstBroken = verdict.rows;
            std::string what;
            for (const char* name : {"Date", "User", "Operation", "Param"})
                for (const auto& [n, v] : fields)
                    if (n == name) {
                        const auto [kind, text] = Tagged(v);
                        if (!text.empty()) what += (what.empty() ? "" : ", ") + text;
                    }
            verdict.text = "The audit trail is broken at row " + std::to_string(verdict.rows) +
                           (what.empty() ? std::string() : " (" + what + ")") +
                           ": that row, or the row before it, was changed, removed or inserted outside the "
                           "program.";
            return verdict;
        }
        previous = *stored;
        chained = true;
    }
    if (!st->Ok()) {
        verdict.text = "The audit trail cannot be read: " + db->LastError();
        return verdict;
    }
    verdict.kind = AuditVerdict::Intact;
    verdict.text = "The audit trail is intact: " + std::to_string(verdict.rows) + " rows";
    if (verdict.unchained > 0)
        verdict.text += ", of which the first " + std::to_string(verdict.unchained) +
                        " were written before rows were chained and cannot be checked";
    verdict.text += ".";
    return verdict;
}

// ---------------------------------------------------------------- AuditStore

AuditStore::AuditStore(std::string databasePath, Options options, std::function<void()> onDegraded)
    : path_(std::move(databasePath)), options_(options), onDegraded_(std::move(onDegraded)) {
    // Rows a former run could not write wait in the journal: they go first.
    std::string journal;
    if (!os::ReadWholeFile(JournalPath(), journal) && !journal.empty()) {
        queue_.push_back(AuditEvent{}); // an empty event: replay only
        journalEvents_ = static_cast<std::int64_t>(std::count(journal.begin(), journal.end(), '\n'));
    }
    thread_ = std::thread([this] { Run(); });
}

AuditStore::~AuditStore() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void AuditStore::Append(AuditEvent event) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        queue_.push_back(std::move(event));
    }
    cv_.notify_all();
}

bool AuditStore::WaitIdle(std::uint32_t ms) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return queue_.empty() && !writing_; });
}

std::string AuditStore::Reason() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return reason_;
}

void AuditStore::Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        const std::uint64_t deadline =
            journalEvents_.load() > 0 ? os::DeadlineAfter(options_.replayEveryMs) : UINT64_MAX;
        os::CurrentClock().WaitUntil(lock, cv_, deadline, [&] { return stop_ || !queue_.empty(); });
        const bool stopping = stop_;
        if (queue_.empty() && stopping) break;
        writing_ = true;
        if (queue_.empty()) {
            // Rows wait in the journal: try them again.
            lock.unlock();
            Flush(nullptr, false);
        } else {
            AuditEvent event = std::move(queue_.front());
            queue_.pop_front();
            lock.unlock();
            Flush(event.id.empty() ? nullptr : &event, stopping);
        }
        lock.lock();
        writing_ = false;
        cv_.notify_all();
    }
    db_.reset();
}

void AuditStore::Flush(AuditEvent* event, bool stopping) {
    std::vector<AuditEvent> events;
    std::string rejected;
    const bool journaled = journalEvents_.load() > 0;
    if (journaled) events = ReadJournal(&rejected);
    const std::size_t replayed = events.size();
    if (event) events.push_back(*event);
    std::string why;
    // When the program ends, one short attempt: what fails then waits in the journal.
    const int attempts = stopping ? 1 : 1 + std::max(0, options_.retries);
    for (int a = 0; a < attempts && !events.empty(); ++a) {
        if (a > 0) os::Sleep(options_.retryPauseMs * static_cast<std::uint32_t>(a));
        if (db_) db_->SetBusyTimeout(stopping ? std::min(options_.busyMs, 100) : options_.busyMs);
        if (TryWrite(events, replayed, &why)) {
            events.clear();
            break;
        }
    }
    if (events.empty()) {
        if (journaled) {
            if (!rejected.empty()) {
                // Lines that do not read back are kept aside, never written into the trail.
                const std::string aside = path_ + ".journal.rejected";
                if (::access(aside.c_str(), F_OK) != 0) os::WriteFileAtomic(aside, "", {true, 0600});
                os::AppendToFile(aside, rejected);
            }
            ClearJournal();
        }
        degraded_ = false;
        return;
    }
    if (event && !AppendJournal(*event)) {
        why += "; the journal cannot be written either";
        MarkDegraded(why);
        // Neither takes it: it stays first in the queue and is tried again after a pause.
        std::unique_lock<std::mutex> lock(mutex_);
        if (stop_) {
            std::fprintf(stderr, "audit trail: an event could not be written to %s nor to %s\n",
                         path_.c_str(), JournalPath().c_str());
            return;
        }
        queue_.push_front(*event);
        os::CurrentClock().WaitUntil(lock, cv_, os::DeadlineAfter(options_.replayEveryMs),
                                     [&] { return stop_; });
        return;
    }
    MarkDegraded(why);
}

void AuditStore::MarkDegraded(const std::string& why) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        reason_ = why;
    }
    if (!degraded_.exchange(true)) {
        ++episode_;
        if (onDegraded_) onDegraded_();
    }
}

bool AuditStore::EnsureOpen(std::string* why) {
    if (db_) {
        if (SameFile(path_, device_, inode_)) return true;
        db_.reset();
        *why = path_ + " was removed or replaced";
        return false;
    }
    struct stat st {};
    if (opened_ && ::stat(path_.c_str(), &st) != 0) {
        // Removed while the program ran: not made anew behind the operator's back; the rows wait
        // in the journal until the file is back or the program starts again.
        *why = path_ + " was removed";
        return false;
    }
    std::string error;
    db_ = db::Database::Open(path_, db::Database::OpenMode::CreateIfMissing, &error, options_.busyMs, 0600);
    if (!db_) {
        *why = error;
        return false;
    }
    if (::stat(path_.c_str(), &st) != 0) {
        db_.reset();
        *why = path_ + " was removed";
        return false;
    }
    device_ = st.st_dev;
    inode_ = st.st_ino;
    opened_ = true;
    db_->SetJournalMode("wal");
    db_->Execute("PRAGMA synchronous=FULL");
    return true;
}

bool AuditStore::EnsureColumn(const std::string& name, const std::string& type) {
    for (const std::string& c : columns_)
        if (os::IEquals(c, name)) return true;
    if (!db_->AddColumn(kAuditTable, {name, type})) return false;
    columns_.push_back(name);
    if (placeholder_) {
        // The placeholder of a new table goes with its first real column.
        if (!db_->DropColumn(kAuditTable, kAuditPlaceholder)) return false;
        placeholder_ = false;
        columns_.erase(std::remove(columns_.begin(), columns_.end(), std::string(kAuditPlaceholder)),
                       columns_.end());
    }
    return true;
}

bool AuditStore::TryWrite(const std::vector<AuditEvent>& events, std::size_t replayed, std::string* why) {
    if (!EnsureOpen(why)) return false;
    auto fail = [&](const std::string& text) {
        *why = text;
        const int code = db_->LastErrorCode() & 0xFF;
        db_->Rollback();
        // Anything but another connection's lock: the next attempt opens the file anew.
        if (code != 5 /* busy */ && code != 6 /* locked */) db_.reset();
        return false;
    };
    if (!db_->Execute("BEGIN IMMEDIATE")) {
        *why = db_->LastError();
        const int code = db_->LastErrorCode() & 0xFF;
        if (code != 5 && code != 6) db_.reset();
        return false;
    }
    columns_.clear();
    for (const db::Column& c : db_->Columns(kAuditTable))
        columns_.push_back(c.name);
    if (columns_.empty()) {
        if (!db_->CreateTable(kAuditTable, {{kAuditPlaceholder, "DATETIME"}})) return fail(db_->LastError());
        columns_.push_back(kAuditPlaceholder);
    }
    placeholder_ = columns_.size() == 1 && columns_[0] == kAuditPlaceholder;
    for (std::size_t i = 0; i < events.size(); ++i)
        if (!WriteOne(events[i], i < replayed, why)) return fail(*why);
    if (!db_->Commit()) return fail(db_->LastError());
    return true;
}

bool AuditStore::WriteOne(const AuditEvent& event, bool replayed, std::string* why) {
    auto failed = [&] {
        *why = db_->LastError();
        return false;
    };
    // A replayed event that a former run wrote just before it ended is there already.
    if (replayed &&
        std::find(columns_.begin(), columns_.end(), std::string(kColumnEventId)) != columns_.end()) {
        auto seen = db_->Prepare("SELECT 1 FROM " + db::QuoteIdentifier(kAuditTable) + " WHERE " +
                                 db::QuoteIdentifier(kColumnEventId) + " = ?1 LIMIT 1");
        if (!seen || !seen->Bind(1, event.id)) return failed();
        if (seen->Step()) return true;
        if (!seen->Ok()) return failed();
    }
    std::vector<std::string> names;
    std::vector<db::Value> values;
    for (const AuditField& f : event.fields) {
        if (!EnsureColumn(f.name, f.declaredType)) return failed();
        names.push_back(f.name);
        values.push_back(f.value);
    }
    if (!EnsureColumn(kColumnEventId, "TEXT(255)") || !EnsureColumn(kColumnHash, "TEXT(255)"))
        return failed();
    names.push_back(kColumnEventId);
    values.push_back(event.id);

    std::string previous;
    {
        auto last = db_->Prepare(
            "SELECT " + db::QuoteIdentifier(kColumnHash) + " FROM " + db::QuoteIdentifier(kAuditTable) +
            " WHERE " + db::QuoteIdentifier(kColumnHash) + " IS NOT NULL ORDER BY rowid DESC LIMIT 1");
        if (!last) return failed();
        if (last->Step()) {
            const db::Value v = last->Get(0);
            if (auto* s = std::get_if<std::string>(&v)) previous = *s;
        } else if (!last->Ok()) {
            return failed();
        }
    }
    const auto rowId = db_->InsertRow(kAuditTable, names, values);
    if (!rowId) return failed();
    // The hash is taken over the row as the database holds it.
    std::string sql = "SELECT ";
    std::vector<std::string> read;
    for (const std::string& c : columns_) {
        if (c == kColumnHash) continue;
        sql += (read.empty() ? "" : ", ") + db::QuoteIdentifier(c);
        read.push_back(c);
    }
    sql += " FROM " + db::QuoteIdentifier(kAuditTable) + " WHERE rowid = ?1";
    auto row = db_->Prepare(sql);
    if (!row || !row->Bind(1, *rowId) || !row->Step()) return failed();
    std::vector<std::pair<std::string, db::Value>> fields;
    for (std::size_t i = 0; i < read.size(); ++i)
        fields.emplace_back(read[i], row->Get(static_cast<int>(i)));
    return db_->SetCell(kAuditTable, *rowId, kColumnHash, AuditRowHash(previous, fields)) || failed();
}

std::vector<AuditEvent> ParseAuditJournal(const std::string& text, std::string* rejectedLines) {
    std::vector<AuditEvent> events;
    std::string& rejected = *rejectedLines;
    std::int64_t oldRow = -1;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            rejected += text.substr(start) + "\n"; // a line cut short
            break;
        }
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        AuditEvent e;
        std::int64_t row = 0;
        std::string column, value;
        if (ParseJournalLine(line, &e)) {
            events.push_back(std::move(e));
            oldRow = -1;
        } else if (ParseOldJournalLine(line, &row, &column, &value)) {
            // One cell a line, a row's cells together: one event per row.
            if (row != oldRow || events.empty()) {
                events.push_back(AuditEvent{NewEventId(), {}});
                oldRow = row;
            }
            std::int64_t seconds = 0;
            if (os::IEquals(column, "Date") && ParseAuditTime(value, &seconds)) {
                events.back().fields.push_back({column, "DATETIME", FormatUtcTime(seconds)});
                events.back().fields.push_back({kColumnOffset, "TEXT(255)", FormatOffset(seconds)});
            } else {
                events.back().fields.push_back({column, "TEXT(255)", value});
            }
        } else if (!line.empty()) {
            rejected += line + "\n";
        }
    }
    return events;
}

std::vector<AuditEvent> AuditStore::ReadJournal(std::string* rejectedLines) {
    std::string text;
    if (os::ReadWholeFile(JournalPath(), text)) return {};
    return ParseAuditJournal(text, rejectedLines);
}

bool AuditStore::AppendJournal(const AuditEvent& event) {
    const std::string journal = JournalPath();
    if (::access(journal.c_str(), F_OK) != 0 && os::WriteFileAtomic(journal, "", {true, 0600})) return false;
    if (os::AppendToFile(journal, JournalLine(event))) return false;
    ++journalEvents_;
    return true;
}

void AuditStore::ClearJournal() {
    std::error_code ec;
    std::filesystem::remove(JournalPath(), ec);
    if (!ec) journalEvents_ = 0;
}

} // namespace qor::cfr
