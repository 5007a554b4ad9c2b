// The audit trail's writer, its journal, its times and its hash chain.

#include "audit_store.h"

#include <fcntl.h>
#include <sys/file.h>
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
#include "qor/os/number_parser.h"
#include "qor/os/paths.h"
#include "qor/os/raw_file_write.h"
#include "qor/os/sha256.h"
#include "qor/os/text.h"

namespace qor::cfr {

namespace {

constexpr const char* kJournalTag = "QE1";
constexpr std::size_t kCheckDigits = 16;
constexpr const char* kHeadTag = "QH1";
constexpr std::size_t kHeadRecord = 256; // the head file's size: one record, padded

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

QOR_NUMBER_PARSER_BEGIN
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
QOR_NUMBER_PARSER_END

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

QOR_NUMBER_PARSER_BEGIN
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
QOR_NUMBER_PARSER_END

// A line of the journal older versions wrote: "<row>\t<column>\t<value>", one cell a line.
QOR_NUMBER_PARSER_BEGIN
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
QOR_NUMBER_PARSER_END

// The folder of a file just made, so that its name is on disk too.
bool SyncFolderOf(const std::string& file) {
    const std::string folder = std::filesystem::path(file).parent_path().string();
    const int dir = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return false;
    const bool ok = ::fsync(dir) == 0;
    ::close(dir);
    return ok;
}

// A side file of the trail (journal, head, rejected lines): never through a link, never waiting on
// a pipe or a device, and only a regular file. -1 with errno set otherwise.
int OpenSideFile(const std::string& path, int flags, mode_t mode = 0600) {
    QOR_FILE_WRITER_BEGIN("the trail's side files are held open and locked while it writes them")
    const int fd = ::open(path.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode);
    QOR_FILE_WRITER_END
    if (fd < 0) return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        errno = EINVAL;
        return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

// The whole of an open file; false on a read error.
bool ReadAll(int fd, std::string* text) {
    text->clear();
    char buffer[65536];
    off_t at = 0;
    for (;;) {
        const ssize_t n = ::pread(fd, buffer, sizeof buffer, at);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        text->append(buffer, static_cast<std::size_t>(n));
        at += n;
    }
}

// A side file's text: false when it is missing, unreadable or no regular file.
bool ReadSideFile(const std::string& path, std::string* text) {
    const int fd = OpenSideFile(path, O_RDONLY);
    if (fd < 0) return false;
    const bool ok = ReadAll(fd, text);
    ::close(fd);
    return ok;
}

bool WriteAll(int fd, const std::string& text) {
    std::size_t written = 0;
    while (written < text.size()) {
        const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = ENOSPC;
            return false;
        }
        written += static_cast<std::size_t>(n);
    }
    return true;
}

// Lines put aside: appended to "<database>.journal.rejected" (the owner's only); false when they
// could not be kept there.
[[nodiscard]] bool KeepRejected(const std::string& path, const std::string& lines) {
    os::AppendOptions options;
    options.create = true;
    options.mode = 0600;
    return !os::AppendToFile(path, lines, options);
}

// SQLite's answers that concern the row being written, not the database: a generic error (too
// many columns for the table), a value too large, a constraint, a type or a parameter range.
bool RowRefusalCode(int code) {
    return code == 1 || code == 18 || code == 19 || code == 20 || code == 25;
}

// The file open as `fd` is still the one named `path`, and still has that name.
bool StillNamed(int fd, const std::string& path) {
    struct stat open {
    }, named{};
    return ::fstat(fd, &open) == 0 && open.st_nlink > 0 && ::lstat(path.c_str(), &named) == 0 &&
           named.st_dev == open.st_dev && named.st_ino == open.st_ino;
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

QOR_NUMBER_PARSER_BEGIN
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
QOR_NUMBER_PARSER_END

QOR_NUMBER_PARSER_BEGIN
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
QOR_NUMBER_PARSER_END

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

std::string AuditHeadText(const AuditHead& head) {
    const std::string body = std::string(kHeadTag) + "\t" + Escape(head.id) + "\t" + Escape(head.hash);
    return body + "\t" + os::Sha256Hex(body).substr(0, kCheckDigits) + "\n";
}

bool ParseAuditHead(const std::string& text, AuditHead* head) {
    const std::size_t end = text.find('\n');
    if (end == std::string::npos) return false;
    const std::vector<std::string> parts = SplitTabs(text.substr(0, end));
    if (parts.size() != 4 || parts[0] != kHeadTag) return false;
    const std::string body = parts[0] + "\t" + parts[1] + "\t" + parts[2];
    if (parts[3] != os::Sha256Hex(body).substr(0, kCheckDigits)) return false;
    head->id = Unescape(parts[1]);
    head->hash = Unescape(parts[2]);
    return !head->id.empty() && !head->hash.empty();
}

AuditVerdict VerifyAuditTrail(const std::string& path, int busyMs) {
    AuditVerdict verdict;
    // The last row written, as kept beside the table.
    AuditHead head;
    bool hasHead = false;
    auto noEnd = [&](const std::string& why) {
        verdict.kind = AuditVerdict::Broken;
        verdict.text = "The audit trail cannot be checked to its end: " + path +
                       ".head, the record of its last row, " + why + ".";
        return verdict;
    };
    {
        std::string text;
        struct stat side {};
        if (::lstat((path + ".head").c_str(), &side) == 0) {
            if (!S_ISREG(side.st_mode)) return noEnd("is no regular file");
            if (!ReadSideFile(path + ".head", &text)) return noEnd("cannot be read");
            hasHead = ParseAuditHead(text, &head);
            if (!hasHead) return noEnd("was changed or cut short");
        }
    }
    auto missingEnd = [&](const std::string& what) {
        verdict.kind = AuditVerdict::Broken;
        verdict.firstBroken = verdict.rows + 1;
        verdict.text =
            "The audit trail is broken: " + what + " (the last row written was event " + head.id + ").";
        return verdict;
    };
    std::string error;
    struct stat st {};
    if (hasHead && ::stat(path.c_str(), &st) != 0) return missingEnd("the database file was removed");
    auto db = db::Database::Open(path, db::Database::OpenMode::ReadOnly, &error, busyMs);
    if (!db) {
        verdict.text = "The audit trail cannot be read: " + error;
        return verdict;
    }
    const std::vector<db::Column> columns = db->Columns(kAuditTable);
    if (columns.empty()) {
        if (hasHead) return missingEnd("the audit table was removed");
        verdict.text = "The audit database holds no audit table.";
        return verdict;
    }
    std::string sql = "SELECT rowid";
    int hashAt = -1, idAt = -1;
    for (std::size_t i = 0; i < columns.size(); ++i) {
        sql += ", " + db::QuoteIdentifier(columns[i].name);
        if (columns[i].name == kColumnHash) hashAt = static_cast<int>(i);
        if (columns[i].name == kColumnEventId) idAt = static_cast<int>(i);
    }
    sql += " FROM " + db::QuoteIdentifier(kAuditTable) + " ORDER BY rowid";
    auto st2 = db->Prepare(sql);
    if (!st2) {
        verdict.text = "The audit trail cannot be read: " + db->LastError();
        return verdict;
    }
    auto& rows = *st2;
    std::string previous;
    bool chained = false, headSeen = false;
    std::vector<std::pair<std::string, db::Value>> fields;
    while (rows.Step()) {
        ++verdict.rows;
        fields.clear();
        db::Value hash, id;
        for (std::size_t i = 0; i < columns.size(); ++i) {
            db::Value v = rows.Get(static_cast<int>(i + 1));
            if (static_cast<int>(i) == idAt) id = v;
            if (static_cast<int>(i) == hashAt)
                hash = v;
            else
                fields.emplace_back(columns[i].name, std::move(v));
        }
        const auto* stored = std::get_if<std::string>(&hash);
        // Only rows from before the chain lack both: an event id is written with its hash.
        const bool hasId = !std::holds_alternative<std::monostate>(id);
        if (!stored && !chained && !hasId) {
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
                           (!stored && hasId ? ": the hash of that row was removed outside the program."
                                             : ": that row, or the row before it, was changed, removed or "
                                               "inserted outside the program.");
            return verdict;
        }
        previous = *stored;
        chained = true;
        // Rows after the head: the program ended between a commit and the head's update.
        if (hasHead && !headSeen && *stored == head.hash) {
            const auto* rowId = std::get_if<std::string>(&id);
            headSeen = rowId && *rowId == head.id;
        }
    }
    if (!rows.Ok()) {
        verdict.text = "The audit trail cannot be read: " + db->LastError();
        return verdict;
    }
    // Without the chain's columns no row can be checked: a trail this program wrote lost them
    // outside it, and an older one was never chained. Neither is called intact.
    if (verdict.rows > 0 && (hashAt < 0 || idAt < 0)) {
        verdict.kind = AuditVerdict::Broken;
        verdict.firstBroken = 1;
        verdict.text = "The audit trail cannot be checked: its columns " + std::string(kColumnHash) +
                       " and " + kColumnEventId +
                       " are missing, so rows changed, removed or added would not show (" +
                       std::to_string(verdict.rows) + " rows read).";
        return verdict;
    }
    // Rows that carry the chain were written with a head beside them: without it, rows cut at the
    // end or an emptied table cannot show.
    if (!hasHead && (chained || hashAt >= 0)) {
        noEnd("is missing");
        verdict.text +=
            " " + std::to_string(verdict.rows) + " rows read; rows removed at its end would not show.";
        return verdict;
    }
    if (hasHead && !headSeen)
        return missingEnd(verdict.rows == 0
                              ? std::string("every row was removed")
                              : "rows were removed at its end, after row " + std::to_string(verdict.rows));
    verdict.kind = AuditVerdict::Intact;
    verdict.text = "The audit trail is intact: " + std::to_string(verdict.rows) + " rows";
    if (verdict.unchained > 0)
        verdict.text += ", of which the first " + std::to_string(verdict.unchained) +
                        " were written before rows were chained and cannot be checked";
    verdict.text += ". The chain has no key: it shows rows changed, removed or added outside the program, "
                    "not a trail written anew with its hashes and its head made again.";
    return verdict;
}

// ---------------------------------------------------------------- AuditStore

AuditStore::AuditStore(std::string databasePath, Options options, std::function<void()> onDegraded)
    : path_(std::move(databasePath)), options_(options), onDegraded_(std::move(onDegraded)) {
    if (options_.batch == 0) options_.batch = 1;
    // the trail, its head, journals and rejected lines are no script's to change
    os::ReserveNamesForProgram(os::ParentFolder(path_), os::FileNameOf(path_));
    std::string head;
    if (ReadSideFile(HeadPath(), &head)) hasHead_ = ParseAuditHead(head, &head_);
    OwnerOnly();
    {
        // Events that copies no longer running did not get into the database wait in their
        // journals: they go first, once.
        std::lock_guard<std::mutex> journalLock(journalMutex_);
        std::error_code ec;
        ClaimJournal(&ec);
        AdoptJournals();
    }
    thread_ = std::thread([this] { Run(); });
}

AuditStore::~AuditStore() {
    Close();
}

std::int64_t AuditStore::Close() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (closed_) return lost_;
        closed_ = true;
        stop_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
    if (headFd_ >= 0) ::close(headFd_);
    headFd_ = -1;
    std::int64_t waiting = 0;
    for (const Queued& q : queue_)
        ++(q.journaled ? waiting : lost_);
    std::lock_guard<std::mutex> journalLock(journalMutex_);
    if (journalFd_ >= 0) {
        // Everything it held is in the trail: a clean end leaves no journal behind. Removed while
        // it is still locked, so that no other copy takes it meanwhile.
        if (waiting == 0 && StillNamed(journalFd_, journalPath_)) qor::os::RemoveFile(journalPath_);
        ::close(journalFd_); // the lock goes with it: what waits is another copy's to adopt
        journalFd_ = -1;
    }
    if (lost_ > 0)
        std::fprintf(stderr,
                     "audit trail: %lld event(s) were lost: they could not be written to %s nor to %s\n",
                     static_cast<long long>(lost_), path_.c_str(), journalPath_.c_str());
    return lost_;
}

void AuditStore::OwnerOnly() {
    // Whatever an earlier version or another program left: the trail is its owner's only.
    std::vector<std::string> files = {path_, path_ + "-wal", path_ + "-shm", HeadPath(),
                                      path_ + ".journal.rejected"};
    for (int n = 1; n <= kJournalNames; ++n)
        files.push_back(JournalName(n));
    for (const std::string& file : files) {
        struct stat st {};
        if (::lstat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0777) != 0600)
            ::chmod(file.c_str(), 0600);
    }
}

std::string AuditStore::JournalName(int n) const {
    return n <= 1 ? path_ + ".journal" : path_ + ".journal." + std::to_string(n);
}

std::string AuditStore::JournalPath() const {
    std::lock_guard<std::mutex> journalLock(journalMutex_);
    return journalPath_.empty() ? JournalName(1) : journalPath_;
}

// Under journalMutex_. Each running copy writes a journal of its own, locked (flock) while it runs:
// the first of "<database>.journal", "<database>.journal.2" ... that no running copy holds and
// that holds nothing yet (a journal with events is a gone copy's, adopted instead).
bool AuditStore::ClaimJournal(std::error_code* ec) {
    if (journalFd_ >= 0) {
        if (StillNamed(journalFd_, journalPath_)) return true;
        // Removed or replaced meanwhile: what it held is no longer on disk; a new one is taken.
        ::close(journalFd_);
        journalFd_ = -1;
        std::lock_guard<std::mutex> lock(mutex_);
        for (Queued& q : queue_)
            if (q.journaled) {
                q.journaled = false;
                --journalEvents_;
                ++unjournaled_;
            }
    }
    *ec = std::make_error_code(std::errc::resource_unavailable_try_again);
    for (int n = 1; n <= kJournalNames; ++n) {
        const std::string name = JournalName(n);
        struct stat st {};
        const bool existed = ::lstat(name.c_str(), &st) == 0;
        if (existed && (!S_ISREG(st.st_mode) || st.st_size > 0)) continue;
        const int fd = OpenSideFile(name, O_RDWR | O_APPEND | O_CREAT);
        if (fd < 0) {
            *ec = std::error_code(errno, std::generic_category());
            continue;
        }
        struct stat open {};
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || !StillNamed(fd, name) || ::fstat(fd, &open) != 0 ||
            open.st_size > 0) {
            ::close(fd);
            continue;
        }
        if ((open.st_mode & 0777) != 0600) ::fchmod(fd, 0600);
        if (!existed && !SyncFolderOf(name)) {
            *ec = std::error_code(errno, std::generic_category());
            qor::os::RemoveFile(name);
            ::close(fd);
            continue;
        }
        journalFd_ = fd;
        journalPath_ = name;
        ec->clear();
        return true;
    }
    return false;
}

// Under journalMutex_. The journals of copies that are gone (no lock on them) become this copy's:
// their events are added to its own journal (synced) and queued, then the old file is removed
// while it is still locked, so no other copy adopts it too. An event whose id is queued already
// (a copy that ended between the two steps) is taken once.
void AuditStore::AdoptJournals() {
    for (int n = 1; n <= kJournalNames; ++n) {
        const std::string name = JournalName(n);
        if (name == journalPath_) continue;
        struct stat st {};
        if (::lstat(name.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        const int fd = OpenSideFile(name, O_RDWR);
        if (fd < 0) continue;
        std::string text;
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || !StillNamed(fd, name) || !ReadAll(fd, &text)) {
            ::close(fd); // a running copy's, or gone meanwhile
            continue;
        }
        std::string rejected;
        std::vector<AuditEvent> events = ParseAuditJournal(text, &rejected);
        // Lines that do not read back are kept aside, never written into the trail. Where they
        // cannot be kept, the journal stays as it is for the next attempt.
        if (!rejected.empty() && !KeepRejected(path_ + ".journal.rejected", rejected)) {
            ::close(fd);
            continue;
        }
        std::unordered_set<std::string> queued;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            for (const Queued& q : queue_)
                queued.insert(q.event.id);
        }
        std::string lines;
        std::vector<AuditEvent> taken;
        for (AuditEvent& e : events)
            if (queued.insert(e.id).second) {
                lines += JournalLine(e);
                taken.push_back(std::move(e));
            }
        std::error_code ec;
        if (!lines.empty() && !AppendLine(lines, &ec)) {
            ::close(fd); // left where it is, for the next attempt
            continue;
        }
        qor::os::RemoveFile(name);
        ::close(fd);
        if (taken.empty()) continue;
        std::lock_guard<std::mutex> lock(mutex_);
        for (AuditEvent& e : taken)
            queue_.push_back(Queued{std::move(e), true, true});
        journalEvents_ += static_cast<std::int64_t>(taken.size());
        settled_ = false;
    }
}

// Under journalMutex_.
bool AuditStore::AppendLine(const std::string& line, std::error_code* ec) {
    auto error = [&] {
        *ec = std::error_code(errno, std::generic_category());
        return false;
    };
    if (!ClaimJournal(ec)) return false;
    struct stat open {};
    if (::fstat(journalFd_, &open) != 0) return error();
    if (!WriteAll(journalFd_, line) || ::fdatasync(journalFd_) != 0) {
        const int saved = errno;
        // Never half a line: the next one would join it.
        if (::ftruncate(journalFd_, open.st_size) == 0) ::fdatasync(journalFd_);
        errno = saved;
        return error();
    }
    return true;
}

bool AuditStore::Append(AuditEvent event) {
    std::error_code ec;
    {
        std::lock_guard<std::mutex> journalLock(journalMutex_);
        AppendLine(JournalLine(event), &ec);
        std::lock_guard<std::mutex> lock(mutex_);
        queue_.push_back(Queued{std::move(event), !ec, false});
        ++(ec ? unjournaled_ : journalEvents_);
        ++appended_;
        settled_ = false;
    }
    cv_.notify_all();
    if (ec) MarkDegraded("the journal " + JournalPath() + " cannot be written: " + ec.message());
    return !ec;
}

bool AuditStore::WaitIdle(std::uint32_t ms) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, std::chrono::milliseconds(ms),
                        [&] { return (queue_.empty() || settled_) && !writing_; });
}

std::string AuditStore::Reason() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return reason_;
}

void AuditStore::Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        if (!stop_ && (queue_.empty() || settled_)) {
            settled_ = true;
            cv_.notify_all();
            // While events wait in the journal they are tried again now and then.
            const std::uint64_t deadline =
                queue_.empty() ? UINT64_MAX : os::DeadlineAfter(options_.replayEveryMs);
            os::CurrentClock().WaitUntil(lock, cv_, deadline, [&] { return stop_ || !settled_; });
            settled_ = false;
        }
        if (queue_.empty()) {
            if (stop_) break;
            continue;
        }
        const bool stopping = stop_;
        const std::uint64_t appendedBefore = appended_;
        writing_ = true;
        lock.unlock();
        if (!stopping) {
            // Each attempt takes in what copies that are gone left waiting.
            std::lock_guard<std::mutex> journalLock(journalMutex_);
            AdoptJournals();
        }
        std::string why;
        bool ok = false;
        // When the program ends, one short attempt: what fails then waits in the journal.
        const int attempts = stopping ? 1 : 1 + std::max(0, options_.retries);
        for (int a = 0; a < attempts; ++a) {
            if (a > 0) {
                os::Sleep(options_.retryPauseMs * static_cast<std::uint32_t>(a));
                lock.lock();
                const bool stopped = stop_;
                lock.unlock();
                if (stopped) break; // what waits is in the journal
            }
            ok = WriteBatch(stopping ? std::min(options_.busyMs, 100) : options_.busyMs, &why);
            if (ok) break;
        }
        if (ok)
            TrimJournal();
        else
            MarkDegraded(why);
        lock.lock();
        writing_ = false;
        if (ok && queue_.empty()) degraded_ = false;
        if (!ok) {
            // Nothing more to try until an event comes, the pause ends or the program ends.
            if (stopping || stop_) break;
            settled_ = appended_ == appendedBefore;
        }
        cv_.notify_all();
    }
    writing_ = false;
    cv_.notify_all();
    lock.unlock();
    CloseDatabase();
}

bool AuditStore::WriteBatch(int busyMs, std::string* why) {
    std::vector<const Queued*> batch;
    {
        // Elements of a deque stay where they are while others are added at the back.
        std::lock_guard<std::mutex> lock(mutex_);
        for (const Queued& q : queue_) {
            if (batch.size() >= options_.batch) break;
            batch.push_back(&q);
        }
    }
    if (batch.empty()) return true;
    if (db_) db_->SetBusyTimeout(busyMs);
    if (TryWrite(batch, why)) {
        Written(batch.size());
        return true;
    }
    if (!RowRefusalCode(failCode_)) return false;
    // The database refused a row. The first event alone tells whether it is that one.
    const Queued* first = batch.front();
    if (batch.size() > 1) {
        if (TryWrite({first}, why)) {
            Written(1);
            return true;
        }
        if (!RowRefusalCode(failCode_)) return false;
    }
    // The first event alone is refused. It is set aside only once the database has taken the next
    // one: a database that takes no row at all sets nothing aside, its events wait.
    const std::string refused = *why;
    const Queued* next = nullptr;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (queue_.size() > 1) next = &queue_[1];
    }
    if (!next || !TryWrite({next}, why)) return false;
    const std::string aside = path_ + ".journal.rejected";
    if (!KeepRejected(aside, JournalLine(first->event))) {
        // Not kept aside: it stays first in the queue (and in the journal); the next one is in.
        *why = "a record the database refused (" + refused + ") cannot be set aside in " + aside;
        std::lock_guard<std::mutex> lock(mutex_);
        --(queue_[1].journaled ? journalEvents_ : unjournaled_);
        queue_.erase(queue_.begin() + 1);
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        setAsideReason_ = refused;
    }
    Written(2);
    ++setAside_;
    return true;
}

void AuditStore::Written(std::size_t count) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (std::size_t i = 0; i < count; ++i) {
        --(queue_.front().journaled ? journalEvents_ : unjournaled_);
        queue_.pop_front();
    }
}

std::string AuditStore::SetAsideReason() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return setAsideReason_;
}

void AuditStore::TrimJournal() {
    std::lock_guard<std::mutex> journalLock(journalMutex_);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const Queued& q : queue_)
            if (q.journaled) return; // still needed
    }
    // Everything in it is in the database (committed, synced): the journal starts again empty.
    // Were this lost in a crash, the events would be found in the trail at the next start.
    // Only this copy's own journal: another copy's events are never touched.
    struct stat st {};
    if (journalFd_ >= 0 && StillNamed(journalFd_, journalPath_) && ::fstat(journalFd_, &st) == 0 &&
        st.st_size > 0 && ::ftruncate(journalFd_, 0) == 0)
        ::fdatasync(journalFd_);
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
        CloseDatabase();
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
    OwnerOnly();
    std::string error;
    db_ = db::Database::Open(path_, db::Database::OpenMode::CreateIfMissing, &error, options_.busyMs, 0600);
    if (!db_) {
        *why = error;
        return false;
    }
    if (::stat(path_.c_str(), &st) != 0) {
        CloseDatabase();
        *why = path_ + " was removed";
        return false;
    }
    device_ = st.st_dev;
    inode_ = st.st_ino;
    opened_ = true;
    db_->SetJournalMode("wal");
    db_->Execute("PRAGMA synchronous=FULL");
    OwnerOnly(); // the side files the engine made just now
    return true;
}

bool AuditStore::EnsureColumn(const std::string& name, const std::string& type) {
    for (const std::string& c : columns_)
        if (os::IEquals(c, name)) return true;
    if (!db_->AddColumn(kAuditTable, {name, type})) return false;
    columns_.push_back(name);
    // Statements naming the columns are made again.
    schemaVersion_ = -1;
    insert_.reset();
    lastHashQuery_.reset();
    insertKey_.clear();
    if (placeholder_) {
        // The placeholder of a new table goes with its first real column.
        if (!db_->DropColumn(kAuditTable, kAuditPlaceholder)) return false;
        placeholder_ = false;
        columns_.erase(std::remove(columns_.begin(), columns_.end(), std::string(kAuditPlaceholder)),
                       columns_.end());
    }
    return true;
}

void AuditStore::CloseDatabase() {
    schemaQuery_.reset();
    lastHashQuery_.reset();
    insert_.reset();
    setHash_.reset();
    insertKey_.clear();
    schemaVersion_ = -1;
    db_.reset();
}

db::Statement* AuditStore::Cached(std::optional<db::Statement>& slot, const std::string& sql) {
    if (!slot) slot = db_->Prepare(sql);
    if (!slot) return nullptr;
    slot->Reset();
    return &*slot;
}

bool AuditStore::ReadColumns(std::string* why) {
    // The columns are read again only when the schema changed (another program, or a
    // transaction of ours that did not commit).
    db::Statement* q = Cached(schemaQuery_, "PRAGMA schema_version");
    if (!q) {
        *why = db_->LastError();
        return false;
    }
    if (!q->Step()) {
        *why = q->Error();
        return false;
    }
    const db::Value v = q->Get(0);
    q->Reset();
    const auto* version = std::get_if<std::int64_t>(&v);
    if (version && *version == schemaVersion_) return true;
    columns_.clear();
    for (const db::Column& c : db_->Columns(kAuditTable))
        columns_.push_back(c.name);
    insert_.reset();
    lastHashQuery_.reset();
    insertKey_.clear();
    schemaVersion_ = version ? *version : -1;
    return true;
}

bool AuditStore::HasColumn(const std::string& name) const {
    return std::find(columns_.begin(), columns_.end(), name) != columns_.end();
}

bool AuditStore::ChainStart(std::string* previous, std::string* lastId, std::string* why) {
    auto failed = [&] {
        *why = db_->LastError();
        return false;
    };
    AuditHead last;
    if (HasColumn(kColumnHash)) {
        const bool ids = HasColumn(kColumnEventId);
        db::Statement* st = Cached(
            lastHashQuery_,
            "SELECT " + std::string(ids ? db::QuoteIdentifier(kColumnEventId) : "NULL") + ", " +
                db::QuoteIdentifier(kColumnHash) + " FROM " + db::QuoteIdentifier(kAuditTable) + " WHERE " +
                db::QuoteIdentifier(kColumnHash) + " IS NOT NULL ORDER BY rowid DESC LIMIT 1");
        if (!st) return failed();
        if (st->Step()) {
            const db::Value id = st->Get(0), hash = st->Get(1);
            if (auto* s = std::get_if<std::string>(&id)) last.id = *s;
            if (auto* s = std::get_if<std::string>(&hash)) last.hash = *s;
        } else if (!st->Ok()) {
            *why = st->Error();
            return false;
        }
        st->Reset();
    }
    // The head as the file holds it now: another running copy may have written since.
    std::string text;
    AuditHead onDisk;
    if (ReadSideFile(HeadPath(), &text) && ParseAuditHead(text, &onDisk)) {
        head_ = onDisk;
        hasHead_ = true;
    }
    // Chained rows without a head: it was removed. A new one would vouch for an end nobody can
    // check any more, so none is written (verify keeps saying the end cannot be checked).
    if (!hasHead_ && !last.hash.empty()) headLost_ = true;
    if (!hasHead_ || (last.id == head_.id && last.hash == head_.hash)) {
        // No head yet (a trail of an earlier version): the table's own last row.
        *previous = last.hash;
        *lastId = last.id;
        return true;
    }
    // The head row in the table, with rows after it: the program ended between a commit and the
    // head's update. Not there: rows were removed at the end or the table emptied, and the chain
    // goes on from the last row written, so that the gap stays visible.
    bool found = false;
    if (HasColumn(kColumnEventId) && HasColumn(kColumnHash)) {
        auto st = db_->Prepare("SELECT 1 FROM " + db::QuoteIdentifier(kAuditTable) + " WHERE " +
                               db::QuoteIdentifier(kColumnEventId) + " = ?1 AND " +
                               db::QuoteIdentifier(kColumnHash) + " = ?2 LIMIT 1");
        if (!st || !st->Bind(1, head_.id) || !st->Bind(2, head_.hash)) return failed();
        found = st->Step();
        if (!found && !st->Ok()) return failed();
    }
    *previous = found ? last.hash : head_.hash;
    *lastId = found ? last.id : head_.id;
    return true;
}

bool AuditStore::TryWrite(const std::vector<const Queued*>& events, std::string* why) {
    failCode_ = 0;
    rowRefused_ = false;
    if (!EnsureOpen(why)) return false;
    auto fail = [&](const std::string& text) {
        *why = text;
        const int code = db_->LastErrorCode() & 0xFF;
        failCode_ = rowRefused_ ? 1 : code;
        db_->Rollback();
        schemaVersion_ = -1; // columns made in the transaction are gone
        // Anything but another connection's lock: the next attempt opens the file anew.
        if (code != 5 /* busy */ && code != 6 /* locked */) CloseDatabase();
        return false;
    };
    if (!db_->Execute("BEGIN IMMEDIATE")) {
        *why = db_->LastError();
        const int code = db_->LastErrorCode() & 0xFF;
        if (code != 5 && code != 6) CloseDatabase();
        return false;
    }
    if (!ReadColumns(why)) return fail(*why);
    if (columns_.empty()) {
        if (!db_->CreateTable(kAuditTable, {{kAuditPlaceholder, "DATETIME"}})) return fail(db_->LastError());
        columns_.push_back(kAuditPlaceholder);
        schemaVersion_ = -1;
        insert_.reset();
        lastHashQuery_.reset();
        insertKey_.clear();
    }
    placeholder_ = columns_.size() == 1 && columns_[0] == kAuditPlaceholder;
    // Replayed events that a copy wrote before it ended (between the commit and the journal's
    // trimming) are there already: the trail's ids, read in this transaction (other copies write
    // meanwhile).
    bool anyReplayed = false;
    for (const Queued* q : events)
        anyReplayed = anyReplayed || (q->replayed && !knownIds_.count(q->event.id));
    std::unordered_set<std::string> written;
    if (anyReplayed && HasColumn(kColumnEventId)) {
        auto st = db_->Prepare("SELECT " + db::QuoteIdentifier(kColumnEventId) + " FROM " +
                               db::QuoteIdentifier(kAuditTable) + " WHERE " +
                               db::QuoteIdentifier(kColumnEventId) + " IS NOT NULL");
        if (!st) return fail(db_->LastError());
        while (st->Step()) {
            const db::Value v = st->Get(0);
            if (auto* s = std::get_if<std::string>(&v)) written.insert(*s);
        }
        if (!st->Ok()) return fail(db_->LastError());
    }
    std::string previous, lastId;
    if (!ChainStart(&previous, &lastId, why)) return fail(*why);
    for (const Queued* q : events) {
        if (q->replayed && (knownIds_.count(q->event.id) || written.count(q->event.id))) continue;
        if (!WriteOne(q->event, &previous, why)) return fail(*why);
        lastId = q->event.id;
        if (q->replayed) written.insert(q->event.id);
    }
    if (!db_->Commit()) return fail(db_->LastError());
    for (const Queued* q : events)
        if (q->replayed) knownIds_.insert(q->event.id);
    if (!lastId.empty() && (!hasHead_ || lastId != head_.id || previous != head_.hash) && !headLost_) {
        head_ = {lastId, previous};
        hasHead_ = true;
        if (!WriteHead()) {
            // The rows are in; the record of the last one is not, and verify will say so.
            const std::string text = "the record of its last row, " + HeadPath() + ", cannot be written (" +
                                     os::WriteErrorText(std::error_code(errno, std::generic_category())) +
                                     ")";
            MarkDegraded(text);
        }
    }
    return true;
}

bool AuditStore::WriteHead() {
    if (headFd_ < 0) {
        struct stat st {};
        const bool existed = ::lstat(HeadPath().c_str(), &st) == 0;
        headFd_ = OpenSideFile(HeadPath(), O_RDWR | O_CREAT);
        if (headFd_ < 0) return false;
        ::fchmod(headFd_, 0600);
        if (!existed) SyncFolderOf(HeadPath());
    }
    // One fixed-size record written in place: a reader sees the old head or the new one.
    std::string text = AuditHeadText(head_);
    if (text.size() < kHeadRecord) text.resize(kHeadRecord, '\n');
    return ::pwrite(headFd_, text.data(), text.size(), 0) == static_cast<ssize_t>(text.size()) &&
           ::fdatasync(headFd_) == 0;
}

bool AuditStore::WriteOne(const AuditEvent& event, std::string* previous, std::string* why) {
    auto failed = [&] {
        *why = db_->LastError();
        return false;
    };
    // A record with more fields than the table may ever have is refused before the table is
    // changed for it: the columns it would add are counted first.
    std::unordered_set<std::string> have, newColumns;
    for (const std::string& c : columns_)
        have.insert(os::AsciiToLower(c));
    for (const AuditField& f : event.fields)
        if (!have.count(os::AsciiToLower(f.name))) newColumns.insert(os::AsciiToLower(f.name));
    for (const char* trail : {kColumnEventId, kColumnHash})
        if (!have.count(os::AsciiToLower(trail))) newColumns.insert(os::AsciiToLower(trail));
    if (columns_.size() + newColumns.size() > static_cast<std::size_t>(db_->ColumnLimit())) {
        *why = "too many columns: the record has " + std::to_string(event.fields.size()) +
               " fields, more than the table can hold";
        rowRefused_ = true;
        return false;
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
    std::string key;
    for (const std::string& n : names)
        key += n + '\x1f';
    if (key != insertKey_ || !insert_) {
        // The row comes back as the database holds it (types as the columns make them), for its hash.
        std::string sql = "INSERT INTO " + db::QuoteIdentifier(kAuditTable) + " (";
        for (std::size_t i = 0; i < names.size(); ++i)
            sql += (i ? ", " : "") + db::QuoteIdentifier(names[i]);
        sql += ") VALUES (";
        for (std::size_t i = 0; i < names.size(); ++i)
            sql += (i ? ", ?" : "?") + std::to_string(i + 1);
        sql += ") RETURNING rowid";
        read_.clear();
        for (const std::string& c : columns_) {
            if (c == kColumnHash) continue;
            sql += ", " + db::QuoteIdentifier(c);
            read_.push_back(c);
        }
        insert_.reset();
        insertKey_.clear();
        insert_ = db_->Prepare(sql);
        if (!insert_) return failed();
        insertKey_ = key;
    }
    insert_->Reset();
    for (std::size_t i = 0; i < values.size(); ++i)
        if (!insert_->Bind(static_cast<int>(i + 1), values[i])) {
            *why = insert_->Error();
            return false;
        }
    if (!insert_->Step()) {
        *why = insert_->Error();
        insert_->Reset();
        return false;
    }
    const db::Value id = insert_->Get(0);
    std::vector<std::pair<std::string, db::Value>> fields;
    for (std::size_t i = 0; i < read_.size(); ++i)
        fields.emplace_back(read_[i], insert_->Get(static_cast<int>(i + 1)));
    insert_->Step(); // to its end
    const bool inserted = insert_->Ok();
    insert_->Reset();
    const auto* rowId = std::get_if<std::int64_t>(&id);
    if (!inserted || !rowId) {
        *why = "the row could not be written";
        return false;
    }
    const std::string hash = AuditRowHash(*previous, fields);
    db::Statement* set = Cached(setHash_, "UPDATE " + db::QuoteIdentifier(kAuditTable) + " SET " +
                                              db::QuoteIdentifier(kColumnHash) + " = ?1 WHERE rowid = ?2");
    if (!set || !set->Bind(1, hash) || !set->Bind(2, *rowId)) return failed();
    set->Step();
    const bool ok = set->Ok();
    if (!ok) *why = set->Error();
    set->Reset();
    if (!ok) return false;
    *previous = hash;
    return true;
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

} // namespace qor::cfr
