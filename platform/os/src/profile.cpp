/*
 * Keeps INI files as in-memory models that retain comments, blank lines and order, and serves them
 * through a C++ interface and Win32-shaped functions. A lookup goes through Get, which resolves
 * the name, compares the file's stamp with the cached one and parses the file again if they
 * differ. A change becomes an Op that Change either writes at once through Commit or, while a
 * batch is open, applies to the model and queues in pending until FlushFile writes it. One
 * non-recursive mutex, gMutex, guards the file cache, the name cache and the batch depth, so the
 * internal helpers expect it to be held already. Writers also lock the folder and re-read the file
 * there, so that changes by other processes are merged and not lost.
 */
#include "qor/os/profile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "file_stamp.h"
#include "qor/os/error.h"
#include "qor/os/file.h"
#include "qor/os/paths.h"
#include "qor/os/text.h"

namespace qor::os {

namespace {

using detail::FileStamp;
using detail::StampOf;
using Stamp = FileStamp;

// Serialize writes raw alone, while lookups use key and value, so an edit to an entry must change
// raw as well.
struct Line {
    std::string raw;   // the line as written (no line end)
    std::string key;   // entries only
    std::string value; // entries only: trimmed, quotes kept
    bool entry = false;
};

struct Section {
    std::string header; // "[name]" as written
    std::string name;
    std::vector<Line> lines;                            // entries and the comments between them
    // Kept apart from lines so that a new key lands directly after the last entry, ahead of
    // comments that usually belong to the next section.
    std::vector<Line> trailing;                         // comments and blank lines after the last entry
    // Holds positions, not pointers, so it survives a move of the section, but erasing a line
    // shifts the later positions and calls for Reindex.
    std::unordered_map<std::string, std::size_t> index; // lower-case key -> first entry in lines

    // emplace ignores a key that is already present, so of duplicate keys the first is the one
    // found; the others stay in lines and are still written out.
    void Reindex() {
        index.clear();
        for (std::size_t i = 0; i < lines.size(); ++i)
            if (lines[i].entry) index.emplace(AsciiToLower(lines[i].key), i);
    }
};

// A change in a form that can be applied again, which lets Refresh repeat it on top of newly read
// file contents. deleteSection uses neither key nor value, and deleteKey ignores value.
struct Op {
    enum Kind { set, deleteKey, deleteSection } kind = set;
    std::string section, key, value;
};

// While loaded is true, the model is the text last read or written plus the operations in pending.
struct IniFile {
    std::string path;
    // False forces the next Refresh to read the file whatever its stamp says.
    bool loaded = false;
    Stamp stamp;
    bool endsWithNewline = true; // the file on disk is empty or ends with '\n'
    bool bom = false;            // the file starts with a UTF-8 byte order mark (kept)
    std::error_code readError;   // the file exists but could not be read: it is not written either
    // Lines before the first section header, entries included: they are written back but no lookup
    // sees them.
    std::vector<std::string> preamble;
    std::vector<Section> sections;
    std::unordered_map<std::string, std::size_t> sectionIndex; // lower-case -> first section
    std::vector<Op> pending;          // changes not yet on disk (batch, or a failed batch write)
    std::uint64_t checkedInScope = 0; // the read scope in which the file was last checked (0: none)

    // Resets the parsed contents only. path and pending must survive, because Refresh applies
    // pending again after the parse.
    void Clear() {
        bom = false;
        preamble.clear();
        sections.clear();
        sectionIndex.clear();
        endsWithNewline = true;
    }
    void ReindexSections() {
        sectionIndex.clear();
        for (std::size_t i = 0; i < sections.size(); ++i)
            sectionIndex.emplace(AsciiToLower(sections[i].name), i);
    }
    // Ignores ASCII case and yields the first of several sections with the same name. The pointer
    // goes stale as soon as sections grows or shrinks.
    Section* Find(std::string_view name) {
        auto it = sectionIndex.find(AsciiToLower(name));
        return it == sectionIndex.end() ? nullptr : &sections[it->second];
    }
};

// Splits at the first '=', so "a = b=c" gives key "a" and value "b=c". Comments, blank lines and
// lines without '=' keep just raw and are not entries.
Line ParseLine(std::string_view raw, bool inSection) {
    Line l;
    l.raw = std::string(raw);
    if (!inSection) return l;
    std::string_view t = TrimView(raw);
    if (t.empty() || t[0] == ';' || t[0] == '#') return l;
    const std::size_t eq = t.find('=');
    if (eq == std::string_view::npos) return l;
    l.entry = true;
    l.key = Trim(t.substr(0, eq));
    l.value = Trim(t.substr(eq + 1));
    return l;
}

void Parse(IniFile& f, std::string_view text) {
    f.Clear();
    // The mark must go before the first line is looked at, or a '[' right behind it would not be
    // seen as a section start.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") {
        f.bom = true;
        text.remove_prefix(3);
    }
    // Text that lacks a final line end rules out appending later: the new line would run into the
    // last one.
    f.endsWithNewline = text.empty() || text.back() == '\n';
    Section* cur = nullptr;
    std::size_t pos = 0;
    // Closes a section: moves the non-entry lines at its end to trailing, each inserted at the
    // front so that their order stays, and then builds the index over what is left.
    auto finish = [](Section* s) {
        if (!s) return;
        while (!s->lines.empty() && !s->lines.back().entry) {
            s->trailing.insert(s->trailing.begin(), std::move(s->lines.back()));
            s->lines.pop_back();
        }
        s->Reindex();
    };
    while (pos < text.size()) {
        std::size_t nl = text.find('\n', pos);
        // A last line without a line end runs to the end of the text; pos then passes the end and
        // stops the loop.
        if (nl == std::string_view::npos) nl = text.size();
        std::string_view raw = text.substr(pos, nl - pos);
        pos = nl + 1;
        // CRLF files are read without the '\r', and Serialize ends lines with '\n', so a whole
        // rewrite turns them into LF files.
        if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
        std::string_view t = TrimView(raw);
        if (!t.empty() && t[0] == '[') {
            // The previous section must be finished before push_back below, which may reallocate
            // the vector and leave cur dangling.
            finish(cur);
            Section s;
            s.header = std::string(raw);
            std::size_t close = t.find(']');
            // For "[abc]" close is 4, so three characters from position 1 give "abc". Without a
            // ']' the rest of the line is the name. Text after the ']' survives in header.
            s.name = Trim(t.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
            f.sections.push_back(std::move(s));
            cur = &f.sections.back();
            continue;
        }
        if (cur)
            cur->lines.push_back(ParseLine(raw, true));
        else
            f.preamble.emplace_back(raw);
    }
    finish(cur);
    f.ReindexSections();
}

// Every line gets a '\n', also a last line that had none on disk, which is why WriteWhole may set
// endsWithNewline afterwards.
std::string Serialize(const IniFile& f) {
    std::string out = f.bom ? "\xEF\xBB\xBF" : "";
    for (const auto& l : f.preamble)
        out.append(l).push_back('\n');
    for (const auto& s : f.sections) {
        out.append(s.header).push_back('\n');
        for (const auto& l : s.lines)
            out.append(l.raw).push_back('\n');
        for (const auto& l : s.trailing)
            out.append(l.raw).push_back('\n');
    }
    return out;
}

// Applies a change to the model. Returns false when nothing changed. `append` receives the
// text to append to the file when the change is a new key at the very end of the file or a
// new section, else stays empty.
bool Apply(IniFile& f, const Op& op, std::string* append) {
    if (append) append->clear();
    Section* s = f.Find(op.section);
    switch (op.kind) {
    case Op::deleteSection: {
        if (!s) return false;
        // The pointer is turned into a position for erase. Later sections move down by one, so the
        // index is rebuilt; a further section of the same name then becomes the one that Find
        // returns.
        f.sections.erase(f.sections.begin() + (s - f.sections.data()));
        f.ReindexSections();
        return true;
    }
    case Op::deleteKey: {
        if (!s) return false;
        auto it = s->index.find(AsciiToLower(op.key));
        if (it == s->index.end()) return false;
        s->lines.erase(s->lines.begin() + static_cast<std::ptrdiff_t>(it->second));
        s->Reindex();
        return true;
    }
    case Op::set: {
        const std::string line = op.key + "=" + op.value;
        if (!s) {
            Section n;
            n.name = op.section;
            n.header = "[" + op.section + "]";
            Line l;
            l.raw = line;
            l.key = op.key;
            l.value = op.value;
            l.entry = true;
            n.lines.push_back(std::move(l));
            n.Reindex();
            f.sections.push_back(std::move(n));
            f.sectionIndex.emplace(AsciiToLower(op.section), f.sections.size() - 1);
            // The model is changed in any case; an empty append just tells Commit to write the
            // whole file.
            if (append && f.endsWithNewline) *append = "[" + op.section + "]\n" + line + "\n";
            return true;
        }
        auto it = s->index.find(AsciiToLower(op.key));
        if (it != s->index.end()) {
            Line& l = s->lines[it->second];
            // The same value still counts as a change when the line is not in plain form: setting
            // 1 on "Key = 1" rewrites it as "Key=1" and returns true, and doing so again returns
            // false.
            if (l.value == op.value && l.raw == l.key + "=" + l.value) return false;
            l.value = op.value;
            // The key keeps its spelling from the file, so setting KEY to 2 on "Key=1" gives
            // "Key=2".
            l.raw = l.key + "=" + op.value;
            return true;
        }
        Line l;
        l.raw = line;
        l.key = op.key;
        l.value = op.value;
        l.entry = true;
        s->lines.push_back(std::move(l));
        s->index.emplace(AsciiToLower(op.key), s->lines.size() - 1);
        // Appending to the file matches the model only if the new entry is the last line of all:
        // in the last section, with no trailing comments or blank lines behind it.
        if (append && f.endsWithNewline && s == &f.sections.back() && s->trailing.empty())
            *append = line + "\n";
        return true;
    }
    }
    return false;
}

// Guards gFiles, gNames, gBatchDepth and the models. It is not recursive: code that holds it must
// not call the profile functions, which take it themselves.
std::mutex gMutex;
std::map<std::string, std::unique_ptr<IniFile>> gFiles;
// Counts open batches of the whole process, so a batch in one thread also defers the changes made
// by other threads.
int gBatchDepth = 0;

// A bare name such as "app.ini" is looked for in the Windows folder; a name with a slash,
// backslash or colon is taken as a path.
std::string NativeIniPath(std::string_view fileName) {
    std::string_view n = fileName;
    if (n.find('/') == std::string_view::npos && n.find('\\') == std::string_view::npos &&
        n.find(':') == std::string_view::npos)
        return FindPath(JoinPath(WindowsFolder(), n));
    return FindPath(n);
}

// Loads or re-loads the file when it changed on disk; pending changes are applied again.
void Refresh(IniFile& f, const Stamp& now) {
    // With an equal stamp the model already contains the pending operations, so they are not
    // applied twice.
    if (f.loaded && now == f.stamp) return;
    std::string text;
    Stamp st;
    f.readError = detail::ReadWithStamp(f.path, text, st);
    Parse(f, text);
    // The stamp that came with the read is kept, not now, because the file may have changed
    // between the two.
    f.stamp = st;
    // An unreadable file is tried again at the next call and never overwritten meanwhile.
    f.loaded = !f.readError;
    // The result is ignored: an operation may have become a no-op because the disk already has
    // that change.
    for (const auto& op : f.pending)
        Apply(f, op, nullptr);
}

// Resolved file names. A name that resolved to a missing file is resolved again only when its
// folder changed (a file of another case may have appeared there).
struct NameEntry {
    std::string path;
    bool folderExists = false;
    timespec folderMtime{};
};
std::unordered_map<std::string, NameEntry> gNames;

// The native path of a file name and the file's stamp now.
const std::string& ResolveName(std::string_view fileName, Stamp& stamp) {
    std::string key(fileName);
    // The data root is part of the key, so names resolved under one root are not reused after it
    // changes. Get builds the same key and must stay in step.
    key += '\n';
    key += DataRoot();
    stamp = Stamp();
    auto it = gNames.find(key);
    if (it != gNames.end()) {
        struct stat st {};
        if (::stat(it->second.path.c_str(), &st) == 0) {
            stamp = StampOf(st);
            return it->second.path;
        }
        const bool folder = ::stat(ParentFolder(it->second.path).c_str(), &st) == 0;
        if (folder && it->second.folderExists && st.st_mtim.tv_sec == it->second.folderMtime.tv_sec &&
            st.st_mtim.tv_nsec == it->second.folderMtime.tv_nsec)
            return it->second.path;
    }
    NameEntry e;
    e.path = NativeIniPath(fileName);
    struct stat st {};
    if (::stat(ParentFolder(e.path).c_str(), &st) == 0) {
        e.folderExists = true;
        e.folderMtime = st.st_mtim;
    }
    // Bounds the cache. It must come before the insert, since the reference returned below points
    // into the map.
    if (gNames.size() > 4096) gNames.clear();
    const std::string& path = gNames.insert_or_assign(std::move(key), std::move(e)).first->second.path;
    stamp = StampOf(path);
    return path;
}

// The read scope of this thread: its number (unique in the process) and its depth.
thread_local std::uint64_t t_readScope = 0;
thread_local int t_readScopeDepth = 0;
std::atomic<std::uint64_t> gReadScopes{0};

// Finds or creates the model for a file name and brings it up to date. The caller must hold gMutex
// for as long as it uses the result.
IniFile& Get(std::string_view fileName) {
    if (t_readScopeDepth > 0) {
        // A file already checked in this thread's read scope is taken as it was then.
        std::string key(fileName);
        key += '\n';
        key += DataRoot();
        // Skips every stat call. A model whose last read or write failed has loaded false and
        // falls through to a new check. Writers are not misled by the older view, since Commit and
        // FlushFile refresh again under the folder lock.
        if (auto name = gNames.find(key); name != gNames.end())
            if (auto it = gFiles.find(name->second.path);
                it != gFiles.end() && it->second->loaded && it->second->checkedInScope == t_readScope)
                return *it->second;
    }
    Stamp now;
    const std::string& path = ResolveName(fileName, now);
    auto it = gFiles.find(path);
    if (it == gFiles.end()) {
        auto f = std::make_unique<IniFile>();
        f->path = path;
        it = gFiles.emplace(path, std::move(f)).first;
    }
    Refresh(*it->second, now);
    // Scope numbers are unique in the process, so a mark left by another thread's scope cannot
    // match; 0 means checked outside a scope.
    it->second->checkedInScope = t_readScopeDepth > 0 ? t_readScope : 0;
    return *it->second;
}

// Inter-process lock on the file's folder while a file is re-read and written.
class FolderLock {
public:
    // Blocks until the lock is granted and starts over when a signal interrupts the wait. If the
    // folder cannot be opened, for example because it does not exist yet, fd_ stays -1 and no lock
    // is held. Do not nest two locks on one folder: each opens its own descriptor, so the second
    // would wait for the first forever.
    explicit FolderLock(const std::string& file) {
        fd_ = ::open(ParentFolder(file).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd_ >= 0)
            while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
            }
    }
    ~FolderLock() {
        // Closing the descriptor also releases the flock, as no other descriptor shares it.
        if (fd_ >= 0) ::close(fd_);
    }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

private:
    int fd_ = -1;
};

// The character after the root must be '/': with root "/srv/d" the path "/srv/data/a.ini" has the
// same first six characters but an 'a' next, and is refused.
bool UnderDataRoot(const std::string& path) {
    const std::string root = DataRoot();
    return path.size() > root.size() && path.compare(0, root.size(), root) == 0 && path[root.size()] == '/';
}

std::error_code WriteWhole(IniFile& f) {
    const std::string text = Serialize(f);
    std::error_code ec = WriteFileAtomic(f.path, text);
    // Folders outside the data root are not created; there the error goes back to the caller.
    if (ec == std::errc::no_such_file_or_directory && UnderDataRoot(f.path)) {
        // Folders of the data root stand for drives and the Windows folder: make them on demand.
        if (CreateFolders(ParentFolder(f.path))) ec = WriteFileAtomic(f.path, text);
    }
    if (!ec) {
        f.endsWithNewline = true;
        // Taking the new stamp keeps the next Refresh from treating our own write as a foreign
        // change.
        f.stamp = StampOf(f.path);
    }
    return ec;
}

// Writes one change now (no batch open).
std::error_code Commit(IniFile& f, const Op& op) {
    // The lock must be held before the refresh and until the write ends, or another process could
    // write in between and have its change overwritten.
    FolderLock lock(f.path);
    Refresh(f, StampOf(f.path)); // another process may have written since we looked
    if (f.readError) return f.readError;
    std::string append;
    // Nothing changed, so the file is left untouched and the call succeeds.
    if (!Apply(f, op, &append)) return {};
    std::error_code ec;
    // A missing file takes the other branch, where WriteWhole can also create its folder.
    if (!append.empty() && f.pending.empty() && f.stamp.exists) {
        ec = AppendToFile(f.path, append);
        if (!ec) f.stamp = StampOf(f.path);
    } else {
        ec = WriteWhole(f);
        if (!ec) f.pending.clear();
    }
    // Unlike a batched change, this one is not queued: the next read discards it, and the caller
    // has only the error code.
    if (ec) f.loaded = false; // the model is ahead of the disk: read the disk again next time
    return ec;
}

// Writes the queued changes of one file. On failure pending is kept, so a later change or flush of
// this file tries again.
std::error_code FlushFile(IniFile& f) {
    if (f.pending.empty()) return {};
    FolderLock lock(f.path);
    // If the file changed on disk, this parses it and applies pending to the new contents, so
    // WriteWhole stores both.
    Refresh(f, StampOf(f.path));
    if (f.readError) return f.readError;
    std::error_code ec = WriteWhole(f);
    if (!ec) f.pending.clear();
    return ec;
}

// Goes on after a failure so that one bad file does not hold back the others, and returns the
// first error.
std::error_code FlushAll() {
    std::error_code first;
    for (auto& [path, f] : gFiles) {
        auto ec = FlushFile(*f);
        if (ec && !first) first = ec;
    }
    return first;
}

std::error_code Change(std::string_view file, Op op) {
    std::lock_guard lock(gMutex);
    IniFile& f = Get(file);
    if (gBatchDepth > 0) {
        // A change without effect on the model is not queued. Success here says nothing about the
        // disk: write errors show up when the batch is closed or flushed.
        if (Apply(f, op, nullptr)) f.pending.push_back(std::move(op));
        return {};
    }
    if (!f.pending.empty()) {
        // A batch write failed earlier: write everything together now.
        if (Apply(f, op, nullptr)) f.pending.push_back(std::move(op));
        return FlushFile(f);
    }
    return Commit(f, op);
}

// The result points into the model, so callers copy what they need before they release gMutex.
const Line* FindEntry(IniFile& f, std::string_view section, std::string_view key) {
    Section* s = f.Find(section);
    if (!s) return nullptr;
    auto it = s->index.find(AsciiToLower(key));
    return it == s->index.end() ? nullptr : &s->lines[it->second];
}

// Removes one pair of equal quotes. A lone quote or a mixed pair stays as it is.
std::string Unquote(std::string_view v) {
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
        return std::string(v.substr(1, v.size() - 2));
    return std::string(v);
}

// Returns the length without the final zero and cuts text that does not fit into size - 1 bytes.
DWORD CopyText(std::string_view text, char* buffer, DWORD size) {
    if (!buffer || size == 0) return 0;
    std::size_t n = text.size() < size - 1 ? text.size() : size - 1;
    // Never cut inside a UTF-8 sequence.
    if (n < text.size())
        while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80)
            --n;
    if (n) std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
    return static_cast<DWORD>(n);
}

// Zero-separated list ended by a second zero; cut to size-2 when it does not fit.
DWORD CopyList(const std::vector<std::string>& items, char* buffer, DWORD size) {
    if (!buffer || size == 0) return 0;
    std::string joined;
    for (const auto& i : items) {
        joined += i;
        joined.push_back('\0');
    }
    // The items "ab" and "c" join to 5 bytes with their zeros. Size 6 holds them and the closing
    // zero and returns 5; size 5 copies 3 bytes, adds two zeros and returns 3.
    if (joined.size() + 1 <= size) {
        std::memcpy(buffer, joined.data(), joined.size());
        buffer[joined.size()] = '\0';
        // An empty list also ends in two zeros when there is room, so a caller that walks the list
        // stops at once.
        if (joined.empty() && size > 1) buffer[1] = '\0';
        return static_cast<DWORD>(joined.size());
    }
    // size is unsigned, so size - 2 below would wrap around for a size of 1.
    if (size < 2) {
        buffer[0] = '\0';
        return 0;
    }
    std::memcpy(buffer, joined.data(), size - 2);
    buffer[size - 2] = '\0';
    buffer[size - 1] = '\0';
    return size - 2;
}

std::vector<std::string> SectionNamesLocked(IniFile& f) {
    std::vector<std::string> out;
    out.reserve(f.sections.size());
    for (const auto& s : f.sections)
        out.push_back(s.name);
    return out;
}

// Walks lines instead of the index, so the names come in file order and with duplicates. An
// unknown section gives an empty list.
std::vector<std::string> KeyNamesLocked(IniFile& f, std::string_view section) {
    std::vector<std::string> out;
    if (Section* s = f.Find(section))
        for (const auto& l : s->lines)
            if (l.entry) out.push_back(l.key);
    return out;
}

// Turns an error code into the Win32 convention: 0 with the last error set, or 1 with the last
// error left alone.
BOOL Result(const std::error_code& ec) {
    if (ec) {
        SetLastErrorFrom(ec);
        return 0;
    }
    return 1;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

} // namespace

// ---- C++ interface ------------------------------------------------------------------------

namespace profile {

std::optional<std::string> Read(std::string_view file, std::string_view section, std::string_view key) {
    std::lock_guard lock(gMutex);
    IniFile& f = Get(file);
    const Line* l = FindEntry(f, section, key);
    if (!l) return std::nullopt;
    // Returns a copy, since the entry may change once the lock is released.
    return Unquote(l->value);
}

std::string ReadString(std::string_view file, std::string_view section, std::string_view key,
                       std::string_view defaultValue) {
    auto v = Read(file, section, key);
    return v ? *v : std::string(defaultValue);
}

int ReadInt(std::string_view file, std::string_view section, std::string_view key, int defaultValue) {
    // An empty value reads as missing, as the Windows call has it; other text that is no
    // number reads as 0.
    auto v = Read(file, section, key);
    if (!v || Trim(*v).empty()) return defaultValue;
    return AtoI(*v);
}

// Gives nothing when the key is missing, and equally when the text has the wrong length, a non-hex
// digit or a wrong checksum.
std::optional<std::vector<std::uint8_t>> ReadStruct(std::string_view file, std::string_view section,
                                                    std::string_view key, std::size_t size) {
    std::string raw;
    {
        std::lock_guard lock(gMutex);
        IniFile& f = Get(file);
        const Line* l = FindEntry(f, section, key);
        if (!l) return std::nullopt;
        // The raw value is copied under the lock and decoded after it. Quotes are not removed, so
        // a quoted value fails to decode.
        raw = l->value;
    }
    return DecodeStruct(raw, size);
}

std::vector<std::string> SectionNames(std::string_view file) {
    std::lock_guard lock(gMutex);
    return SectionNamesLocked(Get(file));
}

std::vector<std::string> KeyNames(std::string_view file, std::string_view section) {
    std::lock_guard lock(gMutex);
    return KeyNamesLocked(Get(file), section);
}

// Returns the entries in file order with duplicates, and with quotes kept, unlike Read.
std::vector<std::pair<std::string, std::string>> Section(std::string_view file, std::string_view section) {
    std::lock_guard lock(gMutex);
    std::vector<std::pair<std::string, std::string>> out;
    // auto is needed: inside this namespace the function Section hides the struct of the same
    // name.
    if (auto* s = Get(file).Find(section))
        for (const auto& l : s->lines)
            if (l.entry) out.emplace_back(l.key, l.value);
    return out;
}

bool HasSection(std::string_view file, std::string_view section) {
    std::lock_guard lock(gMutex);
    return Get(file).Find(section) != nullptr;
}

std::error_code Write(std::string_view file, std::string_view section, std::string_view key,
                      std::string_view value) {
    Op op;
    op.kind = Op::set;
    op.section = Trim(section);
    op.key = Trim(key);
    // A line end would split the entry: keep the value on one line.
    std::string v(value);
    for (char& c : v)
        if (c == '\n' || c == '\r') c = ' ';
    op.value = Trim(v);
    // A key with '=' would be split elsewhere on the next read: key "a=b" with value "c" gives
    // "a=b=c", which reads back as key "a".
    if (op.key.empty() || op.key.find('=') != std::string::npos || op.section.empty()) {
        auto ec = std::make_error_code(std::errc::invalid_argument);
        SetLastErrorFrom(ec);
        return ec;
    }
    return Change(file, std::move(op));
}

// Writes two upper-case hex digits per byte and then the low byte of the sum as a checksum. The
// bytes 01 FF add up to 0x100, so the text is "01FF00".
std::string EncodeStruct(const void* data, std::size_t size) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    out.reserve(size * 2 + 2);
    const auto* p = static_cast<const std::uint8_t*>(data);
    unsigned sum = 0;
    for (std::size_t i = 0; i < size; ++i) {
        out += hex[p[i] >> 4];
        out += hex[p[i] & 0xF];
        sum += p[i];
    }
    out += hex[(sum >> 4) & 0xF];
    out += hex[sum & 0xF];
    return out;
}

std::optional<std::vector<std::uint8_t>> DecodeStruct(std::string_view text, std::size_t size) {
    if (text.size() != size * 2 + 2) return std::nullopt;
    std::vector<std::uint8_t> out(size);
    unsigned sum = 0;
    // Runs one step past the data on purpose: the step i == size reads the checksum pair and
    // compares it with the sum of the bytes before it.
    for (std::size_t i = 0; i <= size; ++i) {
        const int hi = HexDigit(text[2 * i]);
        const int lo = HexDigit(text[2 * i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        const auto b = static_cast<std::uint8_t>((hi << 4) | lo);
        if (i == size) {
            if (b != (sum & 0xFF)) return std::nullopt;
        } else {
            out[i] = b;
            sum += b;
        }
    }
    return out;
}

std::error_code WriteStruct(std::string_view file, std::string_view section, std::string_view key,
                            const void* data, std::size_t size) {
    if (!data) return DeleteKey(file, section, key);
    return Write(file, section, key, EncodeStruct(data, size));
}

// A section or key that does not exist is not an error in itself: Apply reports no change and
// nothing is written.
std::error_code DeleteKey(std::string_view file, std::string_view section, std::string_view key) {
    Op op;
    op.kind = Op::deleteKey;
    op.section = Trim(section);
    op.key = Trim(key);
    return Change(file, std::move(op));
}

std::error_code DeleteSection(std::string_view file, std::string_view section) {
    Op op;
    op.kind = Op::deleteSection;
    op.section = Trim(section);
    return Change(file, std::move(op));
}

// Also writes while a batch is open; the batch stays open and later changes are queued again.
std::error_code Flush() {
    std::lock_guard lock(gMutex);
    return FlushAll();
}

ReadScope::ReadScope() {
    // Nested scopes share the number of the outermost one. The counter is raised before use, so a
    // scope never gets 0, the value for no scope.
    if (t_readScopeDepth++ == 0) t_readScope = ++gReadScopes;
}

// Depth and number belong to the thread, so a scope must end on the thread that started it.
ReadScope::~ReadScope() {
    if (--t_readScopeDepth == 0) t_readScope = 0;
}

void DropCache() {
    std::lock_guard lock(gMutex);
    FlushAll();
    gNames.clear();
    for (auto it = gFiles.begin(); it != gFiles.end();) {
        // A file whose flush failed stays in the cache, because its pending changes exist nowhere
        // else.
        if (it->second->pending.empty())
            it = gFiles.erase(it);
        else
            ++it;
    }
}

} // namespace profile

// ---- batches --------------------------------------------------------------------------------

ProfileBatch::ProfileBatch() {
    std::lock_guard lock(gMutex);
    ++gBatchDepth;
}

// Nobody receives the error code here, though Close still sets the last error. Call Close directly
// to learn whether the writes succeeded.
ProfileBatch::~ProfileBatch() {
    if (open_) Close();
}

std::error_code ProfileBatch::Close() {
    if (!open_) return {};
    // Cleared first, so that a second Close or the destructor does not lower the depth again.
    open_ = false;
    std::lock_guard lock(gMutex);
    // Only the close that brings the depth to 0 writes. With two batches open, the first Close
    // returns success with nothing written.
    if (--gBatchDepth > 0) return {};
    auto ec = FlushAll();
    if (ec) SetLastErrorFrom(ec);
    return ec;
}

// ---- Win32-shaped functions -------------------------------------------------------------------

DWORD GetPrivateProfileString(const char* section, const char* key, const char* defaultValue, char* buffer,
                              DWORD size, const char* fileName) {
    if (!buffer || size == 0) return 0;
    if (!fileName) {
        buffer[0] = '\0';
        SetLastError(EINVAL);
        return 0;
    }
    // The lock is held to the end, so the branches below use the internal helpers; a call to
    // profile::Read here would lock gMutex twice.
    std::lock_guard lock(gMutex);
    IniFile& f = Get(fileName);
    // A null section asks for the list of section names and a null key for the keys of that
    // section, both zero-separated.
    if (!section) return CopyList(SectionNamesLocked(f), buffer, size);
    if (!key) return CopyList(KeyNamesLocked(f, section), buffer, size);
    if (const Line* l = FindEntry(f, section, key)) return CopyText(Unquote(l->value), buffer, size);
    std::string_view def = defaultValue ? std::string_view(defaultValue) : std::string_view();
    // Trailing blanks are cut from the default only; a stored value was trimmed when it was
    // parsed.
    while (!def.empty() && (def.back() == ' ' || def.back() == '\t'))
        def.remove_suffix(1);
    // Set even though the default is delivered, so a caller can tell a default from a stored
    // value.
    SetLastError(ENOENT);
    return CopyText(def, buffer, size);
}

UINT GetPrivateProfileInt(const char* section, const char* key, INT defaultValue, const char* fileName) {
    if (!section || !key || !fileName) return static_cast<UINT>(defaultValue);
    // A negative number comes back as its unsigned equivalent: -1 becomes 4294967295, and a cast
    // to INT restores it.
    return static_cast<UINT>(profile::ReadInt(fileName, section, key, defaultValue));
}

BOOL WritePrivateProfileString(const char* section, const char* key, const char* value,
                               const char* fileName) {
    if (!fileName) {
        SetLastError(EINVAL);
        return 0;
    }
    if (!section) {
        // With section, key and value all null the call flushes the queued changes of every file;
        // fileName must still be non-null but does not limit the flush.
        if (!key && !value) return Result(profile::Flush());
        SetLastError(EINVAL);
        return 0;
    }
    // The order of the checks matters: a null key deletes the whole section, whatever value holds.
    if (!key) return Result(profile::DeleteSection(fileName, section));
    if (!value) return Result(profile::DeleteKey(fileName, section, key));
    return Result(profile::Write(fileName, section, key, value));
}

DWORD GetPrivateProfileSection(const char* section, char* buffer, DWORD size, const char* fileName) {
    if (!buffer || size == 0) return 0;
    if (!section || !fileName) {
        buffer[0] = '\0';
        return 0;
    }
    std::vector<std::string> lines;
    // Rebuilt from key and value, so comments are left out and "a = 1" is returned as "a=1".
    for (auto& [k, v] : profile::Section(fileName, section))
        lines.push_back(k + "=" + v);
    return CopyList(lines, buffer, size);
}

DWORD GetPrivateProfileSectionNames(char* buffer, DWORD size, const char* fileName) {
    if (!buffer || size == 0) return 0;
    if (!fileName) {
        buffer[0] = '\0';
        return 0;
    }
    return CopyList(profile::SectionNames(fileName), buffer, size);
}

BOOL GetPrivateProfileStruct(const char* section, const char* key, void* data, UINT size,
                             const char* fileName) {
    if (!section || !key || !data || !fileName) {
        SetLastError(EINVAL);
        return 0;
    }
    auto bytes = profile::ReadStruct(fileName, section, key, size);
    // A missing key and a value that does not decode to exactly size bytes give the same error,
    // and data is left untouched.
    if (!bytes) {
        SetLastError(ENOENT);
        return 0;
    }
    // An empty vector may return a null pointer, which memcpy must not be given even for zero
    // bytes.
    if (size) std::memcpy(data, bytes->data(), size);
    return 1;
}

BOOL WritePrivateProfileStruct(const char* section, const char* key, const void* data, UINT size,
                               const char* fileName) {
    // data is not checked here, because a null pointer is a valid request: WriteStruct then
    // deletes the key.
    if (!section || !key || !fileName) {
        SetLastError(EINVAL);
        return 0;
    }
    return Result(profile::WriteStruct(fileName, section, key, data, size));
}

} // namespace qor::os
