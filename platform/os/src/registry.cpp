/*
 * Keeps two registry-like hives as text files and serves them through a C++ interface and, on top
 * of it, Win32-shaped functions. Each hive is parsed into a tree of nodes held in a store per
 * file. Reads go through Look, which parses the file again when its stamp changed; changes go
 * through Modify, which takes the inter-process lock, refreshes, edits the tree and rewrites the
 * file. While a batch is open the lock stays held and the rewrite waits until the outermost batch
 * closes. Handles carry only a hive, a path and access bits, so a call finds its key again by
 * path.
 */
#include "qor/os/registry.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_set>

#include "file_stamp.h"
#include "qor/os/error.h"
#include "qor/os/file.h"
#include "qor/os/paths.h"
#include "qor/os/text.h"

// The hive file: a first line "QORREG1", then one block per key in depth-first order, sub-keys
// in case-insensitive order:
//   [SOFTWARE\Vendor\Key]
//   "szName"="text"          REG_SZ of valid UTF-8 text and one terminating zero
//   @="text"                 the key's default value
//   "dwPort"=dword:0000002a  REG_DWORD of exactly 4 bytes
//   "raw"=hex(3):01,ff       any other type or shape: the type number and every byte
// In quoted texts '\' and '"' are escaped with '\', control characters as \xHH.

namespace qor::os {

using reg::Hive;
using reg::Value;

namespace {

constexpr const char* kMagic = "QORREG1";

using detail::FileStamp;
using detail::StampOf;
using Stamp = FileStamp;

// Sub-keys are found without regard to case, while name keeps the spelling the key was created
// with. Values stay in the order they were first set, which is also their order in the file and in
// enumeration.
struct Node {
    std::string name;
    std::map<std::string, std::unique_ptr<Node>, ILess> children;
    std::vector<std::pair<std::string, Value>> values;

    // The pointer goes into the vector, so it is good only until a value is added or erased.
    Value* FindValue(std::string_view n) {
        for (auto& [k, v] : values)
            if (IEquals(k, n)) return &v;
        return nullptr;
    }
    Node* Child(std::string_view n) {
        auto it = children.find(n);
        return it == children.end() ? nullptr : it->second.get();
    }
};

// loaded and corrupt together give three states: not loaded (the next refresh reads the file),
// loaded and usable, or loaded but corrupt. The last one is remembered, so a file that does not
// parse is not parsed again until its stamp changes.
struct HiveStore {
    std::string file;
    bool loaded = false;
    bool corrupt = false;
    Stamp stamp;
    Node root;
    // Inside a batch: the inter-process lock held for it and the hive's text when it joined.
    FileLock batchLock;
    // Compared with the text at the batch's end, so changes that cancel each other out cause no
    // write.
    std::string batchBefore;
    // The read scope in which the file was last checked (0: none).
    std::uint64_t checkedInScope = 0;
};

// The read scope of this thread: its number (unique in the process) and its depth.
thread_local std::uint64_t t_regReadScope = 0;
// Nested scopes share the number of the outermost one.
thread_local int t_regReadScopeDepth = 0;
// Incremented before use: the first scope gets 1, which leaves 0 free to mean "none".
std::atomic<std::uint64_t> gRegReadScopes{0};

// Guards the stores, their trees and the batch state. Look and Modify hold it for their whole run,
// file access included, so a slow disk holds up the other threads too.
std::recursive_mutex gRegMutex;
// Keyed by the hive file's path, so different data roots have different stores. The unique_ptr
// keeps a store's address fixed, which the raw pointers in gLastStores and gBatchStores rely on.
std::map<std::string, std::unique_ptr<HiveStore>> gStores;
// Counts for the whole process, not per thread: while one thread has a batch open, changes made by
// other threads join it.
int gRegBatchDepth = 0;
// The hives changed in the open batch, each entered once, when its lock is taken.
std::vector<HiveStore*> gBatchStores;
// Counts attempts: it goes up before the write, so failed writes are included.
std::uint64_t gFileWrites = 0;

const char* HiveName(Hive h) {
    return h == Hive::LocalMachine ? "HKEY_LOCAL_MACHINE" : "HKEY_CURRENT_USER";
}

std::vector<std::string> SplitPath(std::string_view path) {
    std::vector<std::string> parts;
    std::size_t i = 0;
    while (i < path.size()) {
        std::size_t j = i;
        while (j < path.size() && path[j] != '\\')
            ++j; // '/' is an ordinary character of a key name
        if (j > i) parts.emplace_back(path.substr(i, j - i));
        i = j + 1;
    }
    return parts;
}

std::string JoinKeyPath(const std::vector<std::string>& parts) {
    std::string out;
    for (const auto& p : parts) {
        if (!out.empty()) out += '\\';
        out += p;
    }
    return out;
}

// ---- text form --------------------------------------------------------------------------------

void AppendQuoted(std::string& out, std::string_view s) {
    out += '"';
    for (char c : s) {
        const auto u = static_cast<unsigned char>(c);
        // Quotes and backslashes must be escaped or ReadQuoted would end the text early or misread
        // it. Bytes from 0x80 up pass unchanged, so UTF-8 text stays as it is.
        if (c == '\\' || c == '"') {
            out += '\\';
            out += c;
        } else if (u < 0x20 || u == 0x7F) {
            // A line feed becomes \x0a. This keeps every value on one line, which the parser needs
            // because it cuts the file at line feeds before it looks at quotes.
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", u);
            out += buf;
        } else {
            out += c;
        }
    }
    out += '"';
}

// Reads a quoted text at s[i] ('"' expected); advances i past the closing quote.
bool ReadQuoted(std::string_view s, std::size_t& i, std::string& out) {
    out.clear();
    if (i >= s.size() || s[i] != '"') return false;
    ++i;
    while (i < s.size()) {
        char c = s[i++];
        if (c == '"') return true;
        if (c == '\\') {
            if (i >= s.size()) return false;
            char e = s[i++];
            if (e == 'x') {
                if (i + 2 > s.size()) return false;
                auto v = ParseInt(s.substr(i, 2), 16);
                if (!v) return false;
                out += static_cast<char>(*v);
                i += 2;
            } else {
                out += e;
            }
        } else {
            out += c;
        }
    }
    // The text ended without a closing quote.
    return false;
}

// Picks a readable form only where reading it back gives exactly the same type and bytes;
// everything else is written as hex.
void WriteValue(std::string& out, const std::string& name, const Value& v) {
    if (name.empty())
        out += '@';
    else
        AppendQuoted(out, name);
    out += '=';
    const auto& d = v.data;
    // The quoted form leaves out the terminating zero, and Value::String adds one back on reading.
    // So the only zero must be the last byte: a missing terminator or a zero in the middle goes to
    // the hex form, as does invalid UTF-8.
    if (v.type == REG_SZ && !d.empty() && d.back() == 0 &&
        std::memchr(d.data(), 0, d.size() - 1) == nullptr &&
        IsValidUtf8(std::string_view(reinterpret_cast<const char*>(d.data()), d.size() - 1))) {
        AppendQuoted(out, std::string_view(reinterpret_cast<const char*>(d.data()), d.size() - 1));
    } else if (v.type == REG_DWORD && d.size() == 4) {
        char buf[16];
        // The bytes are taken as little-endian: 2a 00 00 00 is written as dword:0000002a.
        std::snprintf(buf, sizeof buf, "dword:%08x",
                      static_cast<unsigned>(d[0] | (d[1] << 8) | (d[2] << 16) | (d[3] << 24)));
        out += buf;
    } else {
        char buf[32];
        std::snprintf(buf, sizeof buf, "hex(%u):", static_cast<unsigned>(v.type));
        out += buf;
        for (std::size_t i = 0; i < d.size(); ++i) {
            // No comma before the first byte. Empty data leaves nothing after the colon, which the
            // parser reads back as no bytes.
            std::snprintf(buf, sizeof buf, i ? ",%02x" : "%02x", d[i]);
            out += buf;
        }
    }
    out += '\n';
}

// path is shared by the whole recursion and is the same on return as on entry. A key without
// values still gets its header line, or it would be gone after the next read.
void WriteNode(std::string& out, const Node& n, std::vector<std::string>& path) {
    if (!path.empty()) {
        out += '[';
        out += JoinKeyPath(path);
        out += "]\n";
    }
    // Values come before the sub-keys because a value line belongs to the last header above it.
    for (const auto& [name, v] : n.values)
        WriteValue(out, name, v);
    for (const auto& [name, child] : n.children) {
        path.push_back(child->name);
        WriteNode(out, *child, path);
        path.pop_back();
    }
}

// The same tree gives the same text, which the batch's before-and-after comparison depends on.
std::string RegistrySerialize(const Node& root) {
    std::string out = kMagic;
    out += '\n';
    std::vector<std::string> path;
    // An empty header names the hive root itself: the parser splits it into no parts.
    if (!root.values.empty()) {
        out += "[]\n";
    }
    WriteNode(out, root, path);
    return out;
}

// Walks down from root and adds the parts that are missing. Parts that exist are matched without
// regard to case and keep their stored spelling. created is set when at least one part was new:
// with A present, A\B\C adds B and C.
Node* CreatePath(Node& root, const std::vector<std::string>& parts, bool* created = nullptr) {
    Node* n = &root;
    if (created) *created = false;
    for (const auto& p : parts) {
        Node* c = n->Child(p);
        if (!c) {
            auto child = std::make_unique<Node>();
            child->name = p;
            // The raw pointer is taken before the move, which leaves child empty.
            c = child.get();
            n->children.emplace(p, std::move(child));
            if (created) *created = true;
        }
        n = c;
    }
    return n;
}

// Null when a part is missing; no parts give the root.
Node* FindPath(Node& root, const std::vector<std::string>& parts) {
    Node* n = &root;
    for (const auto& p : parts) {
        n = n->Child(p);
        if (!n) return nullptr;
    }
    return n;
}

// The same for a path's text, its parts (as SplitPath cuts them) walked in place.
Node* FindPath(Node& root, std::string_view path) {
    Node* n = &root;
    std::size_t i = 0;
    while (i < path.size()) {
        std::size_t j = path.find('\\', i);
        if (j == std::string_view::npos) j = path.size();
        // Empty parts are skipped, not looked up, so this finds the same node as splitting the
        // path first.
        if (j > i && !(n = n->Child(path.substr(i, j - i)))) return nullptr;
        i = j + 1;
    }
    return n;
}

// Strict: one line it does not understand fails the whole hive. On failure root may be half
// filled, so the caller has to throw it away. Empty text is accepted and gives an empty hive.
bool RegistryParse(std::string_view text, Node& root) {
    root = Node();
    std::size_t pos = 0;
    bool first = true;
    Node* cur = &root;
    while (pos < text.size()) {
        std::size_t nl = text.find('\n', pos);
        // The last line may lack its line feed; pos then ends up past the text and the loop stops.
        if (nl == std::string_view::npos) nl = text.size();
        std::string_view line = text.substr(pos, nl - pos);
        pos = nl + 1;
        // Files with CR LF line ends are accepted as well.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (first) {
            if (line != kMagic) return false;
            first = false;
            continue;
        }
        if (line.empty()) continue;
        if (line.front() == '[') {
            // A lone "[" fails here, so the line has at least two characters when the brackets are
            // cut off.
            if (line.back() != ']') return false;
            // A header that appears twice leads to the same node and its values are merged. cur
            // stays valid while more keys are added because each node has its own allocation.
            cur = CreatePath(root, SplitPath(line.substr(1, line.size() - 2)));
            continue;
        }
        std::size_t i = 0;
        std::string name;
        if (line[0] == '@') {
            // The name stays empty, which is how the default value is stored.
            i = 1;
        } else if (!ReadQuoted(line, i, name)) {
            return false;
        }
        if (i >= line.size() || line[i] != '=') return false;
        ++i;
        std::string_view rest = line.substr(i);
        Value v;
        if (!rest.empty() && rest[0] == '"') {
            std::string s;
            std::size_t j = 0;
            // Nothing may follow the closing quote.
            if (!ReadQuoted(rest, j, s) || j != rest.size()) return false;
            v = Value::String(s);
        } else if (rest.substr(0, 6) == "dword:") {
            auto d = ParseInt(rest.substr(6), 16);
            // 14 is the 6 characters of "dword:" plus exactly 8 digits, so dword:2a is refused.
            if (!d || rest.size() != 14) return false;
            v = Value::Dword(static_cast<std::uint32_t>(*d));
        } else if (rest.substr(0, 4) == "hex(") {
            const std::size_t close = rest.find("):");
            if (close == std::string_view::npos) return false;
            auto t = ParseInt(rest.substr(4, close - 4));
            // The type must fit 32 bits, or the cast below would change it.
            if (!t || *t < 0 || *t > 0xFFFFFFFFll) return false;
            v.type = static_cast<DWORD>(*t);
            std::string_view bytes = rest.substr(close + 2);
            std::size_t k = 0;
            while (k < bytes.size()) {
                if (k + 2 > bytes.size()) return false;
                auto b = ParseInt(bytes.substr(k, 2), 16);
                // A pair that starts with a sign or a space is refused, whatever ParseInt makes of
                // it.
                if (!b || bytes[k] == '+' || bytes[k] == '-' || bytes[k] == ' ') return false;
                v.data.push_back(static_cast<std::uint8_t>(*b));
                k += 2;
                // For 01,ff k goes from 0 to 2, past the comma to 3, then to 5, the end. Two pairs
                // without a comma between them are refused.
                if (k < bytes.size()) {
                    if (bytes[k] != ',') return false;
                    ++k;
                }
            }
        } else {
            return false;
        }
        // A name given twice under one key keeps its first place and takes the last value.
        if (Value* existing = cur->FindValue(name))
            *existing = std::move(v);
        else
            cur->values.emplace_back(std::move(name), std::move(v));
    }
    return true;
}

// ---- the stores -----------------------------------------------------------------------------

std::string RegistryFolder() {
    return JoinPath(DataRoot(), "registry");
}

// The stores of the data root last used, by hive: most calls find theirs without building the
// file's path.
std::string gLastRoot;
// These point into gStores and must be reset whenever it is cleared or the root changes.
HiveStore* gLastStores[2] = {};
// The QOR_DATA text that gave gLastRoot (empty: the root did not come from it).
std::string gLastRootEnv;

// Call with gRegMutex held. There are three steps: the same QOR_DATA text, the same root, then the
// map by file path. The reference stays good until DropCache.
HiveStore& Store(Hive h) {
    const auto index = static_cast<std::size_t>(h);
    // The same QOR_DATA as last time names the same root: no path is built.
    const char* env = std::getenv("QOR_DATA");
    if (env && *env && gLastStores[index] && !gLastRootEnv.empty() && gLastRootEnv == env)
        return *gLastStores[index];
    // Without QOR_DATA the root is asked for on each call, so a change of it is noticed.
    const std::string root = DataRoot();
    gLastRootEnv = env && *env ? env : "";
    if (root != gLastRoot) {
        // The old root's stores stay in the map, so going back to that root finds them again.
        gLastRoot = root;
        gLastStores[0] = gLastStores[1] = nullptr;
    }
    if (gLastStores[index]) return *gLastStores[index];
    const std::string file = JoinPath(JoinPath(root, "registry"), std::string(HiveName(h)) + ".reg");
    auto it = gStores.find(file);
    if (it == gStores.end()) {
        // The new store is empty and not loaded; the file is first read by RegistryRefresh.
        auto s = std::make_unique<HiveStore>();
        s->file = file;
        it = gStores.emplace(file, std::move(s)).first;
    }
    gLastStores[index] = it->second.get();
    return *it->second;
}

// Reads the hive again when the file changed. False when the file is unreadable or corrupt.
// A change (`write`) always checks the file: under the hive's lock it starts from what is on disk.
bool RegistryRefresh(HiveStore& s, bool write = false) {
    if (s.batchLock.held()) return !s.corrupt; // locked for a batch: only this process changes it
    // Checked already in this thread's read scope.
    if (!write && s.loaded && t_regReadScopeDepth > 0 && s.checkedInScope == t_regReadScope)
        return !s.corrupt;
    // Set before the read is known to work. If it fails, loaded is false and the next call tries
    // again even within the same scope.
    s.checkedInScope = t_regReadScopeDepth > 0 ? t_regReadScope : 0;
    if (s.loaded && StampOf(s.file) == s.stamp) return !s.corrupt;
    std::string text;
    Stamp st;
    // Emptied before reading, so a failure leaves no old keys behind. Node pointers from before
    // this call are dead from here on.
    s.root = Node();
    s.corrupt = false;
    if (detail::ReadWithStamp(s.file, text, st)) {
        s.corrupt = true;
        s.loaded = false; // try again next time
        return false;
    }
    s.loaded = true;
    s.stamp = st;
    // A missing file is no error: it counts as loaded and gives an empty hive.
    if (st.exists && !RegistryParse(text, s.root)) {
        s.root = Node();
        // loaded stays true here, unlike after a failed read: the file is left alone until its
        // stamp changes.
        s.corrupt = true;
        return false;
    }
    return true;
}

// Takes the inter-process lock of a hive. A lock that cannot be taken (a link, a pipe or
// anything but a regular file at the lock's name, a folder that cannot be made) fails the change:
// a write never runs unlocked.
FileLock LockHive(Hive h) {
    const std::string folder = RegistryFolder();
    CreateFolders(folder);
    FileLock lock(JoinPath(folder, std::string(HiveName(h)) + ".lock"));
    if (!lock.held()) SetLastErrorFrom(lock.error());
    return lock;
}

// The caller holds gRegMutex and the hive's inter-process lock.
LONG WriteHive(HiveStore& s, const std::string& text) {
    ++gFileWrites;
    if (auto ec = WriteFileAtomic(s.file, text)) {
        SetLastErrorFrom(ec);
        s.loaded = false; // the disk holds the old state: read it again
        return ERROR_CANTWRITE;
    }
    // The tree in memory is already what was just written. With the new stamp noted, the next
    // refresh does not read our own change back.
    s.stamp = StampOf(s.file);
    return ERROR_SUCCESS;
}

// Runs a change under the inter-process lock on a fresh copy of the hive and writes the file
// when the change says so. `change` returns an error code and sets `dirty`. Inside a batch the
// hive stays locked from its first change to the batch's end and the change stays in memory.
template <typename F> LONG Modify(Hive h, F&& change) {
    std::lock_guard lock(gRegMutex);
    HiveStore& s = Store(h);
    bool dirty = false;
    if (gRegBatchDepth > 0) {
        if (!s.batchLock.held()) {
            FileLock fileLock = LockHive(h);
            if (!fileLock.held()) return ERROR_CANTWRITE;
            // Must come before the lock is moved into the store: once batchLock is held,
            // RegistryRefresh returns without looking at the disk.
            if (!RegistryRefresh(s, true)) return ERROR_BADDB;
            s.batchLock = std::move(fileLock);
            s.batchBefore = RegistrySerialize(s.root);
            gBatchStores.push_back(&s);
        }
        // dirty is not used here; Batch::Close finds out by comparing texts whether there is
        // something to write.
        return change(s.root, dirty);
    }
    const FileLock fileLock = LockHive(h);
    if (!fileLock.held()) return ERROR_CANTWRITE;
    // A hive that cannot be read or parsed refuses changes, so a damaged file is not replaced by a
    // nearly empty one.
    if (!RegistryRefresh(s, true)) return ERROR_BADDB;
    LONG r = change(s.root, dirty);
    // Nothing is written in these cases, so a change that fails or leaves dirty false must not
    // have touched the tree; otherwise memory and disk would differ.
    if (r != ERROR_SUCCESS || !dirty) return r;
    return WriteHive(s, RegistrySerialize(s.root));
}

// Runs a read on the current tree under the mutex. The result must be a copy: pointers into the
// tree would outlive the lock.
template <typename F> auto Look(Hive h, F&& look) {
    std::lock_guard lock(gRegMutex);
    HiveStore& s = Store(h);
    // Stands in for a hive that is unreadable or corrupt, so readers see no keys and get no error.
    Node empty;
    return look(RegistryRefresh(s) ? s.root : empty);
}

// Depth-first, a key before its sub-keys, and the first match wins even if another is nearer: with
// A\X and X both below n, the result is A\X.
void FindBelow(Node& n, std::string_view name, std::vector<std::string>& path,
               std::optional<std::string>& found) {
    for (auto& [k, child] : n.children) {
        if (found) return;
        path.push_back(child->name);
        if (IEquals(child->name, name)) {
            found = JoinKeyPath(path);
        } else {
            FindBelow(*child, name, path, found);
        }
        path.pop_back();
    }
}

} // namespace

// ---- values -----------------------------------------------------------------------------------

namespace reg {

// The zero is appended after the whole text, so data is one byte longer than text.
Value Value::String(std::string_view text) {
    Value v;
    v.type = REG_SZ;
    v.data.assign(text.begin(), text.end());
    v.data.push_back(0);
    return v;
}

Value Value::Dword(std::uint32_t d) {
    Value v;
    v.type = REG_DWORD;
    // Lowest byte first on every machine: 42 gives 2a 00 00 00.
    v.data = {static_cast<std::uint8_t>(d), static_cast<std::uint8_t>(d >> 8),
              static_cast<std::uint8_t>(d >> 16), static_cast<std::uint8_t>(d >> 24)};
    return v;
}

Value Value::Binary(const void* bytes, std::size_t size) {
    Value v;
    v.type = REG_BINARY;
    const auto* p = static_cast<const std::uint8_t*>(bytes);
    // With size 0 the pointer is not read, so it may be null.
    if (size) v.data.assign(p, p + size);
    return v;
}

// Each text gets a zero and one more zero ends the list: "a", "bc" gives a 0 b c 0 0. An empty
// text inside the list would read back as its end.
Value Value::MultiString(const std::vector<std::string>& texts) {
    Value v;
    v.type = REG_MULTI_SZ;
    for (const auto& t : texts) {
        v.data.insert(v.data.end(), t.begin(), t.end());
        v.data.push_back(0);
    }
    v.data.push_back(0);
    return v;
}

// Stops at the first zero, or takes every byte if there is none. The type is not looked at.
std::string Value::AsString() const {
    const char* p = reinterpret_cast<const char*>(data.data());
    const void* z = data.empty() ? nullptr : std::memchr(p, 0, data.size());
    return z ? std::string(p, static_cast<const char*>(z) - p) : std::string(p, data.size());
}

// Uses the first four bytes, lowest first, whatever the type; fewer than four give no number.
std::optional<std::uint32_t> Value::AsDword() const {
    if (data.size() < 4) return std::nullopt;
    return static_cast<std::uint32_t>(data[0] | (data[1] << 8) | (data[2] << 16)) |
           (static_cast<std::uint32_t>(data[3]) << 24);
}

std::vector<std::string> Value::AsMultiString() const {
    std::vector<std::string> out;
    std::string cur;
    for (std::size_t i = 0; i < data.size(); ++i) {
        if (data[i] == 0) {
            if (cur.empty()) break; // the empty text ends the list
            out.push_back(cur);
            cur.clear();
        } else {
            cur += static_cast<char>(data[i]);
        }
    }
    // A last text without its terminating zero still counts.
    if (!cur.empty()) out.push_back(cur);
    return out;
}

// ---- C++ interface ------------------------------------------------------------------------------

bool KeyExists(Hive hive, std::string_view path) {
    // An empty path is the hive root, which exists even when the file does not.
    return Look(hive, [&](Node& root) { return FindPath(root, path) != nullptr; });
}

LONG CreateKey(Hive hive, std::string_view path, bool* created) {
    if (created) *created = false;
    // A line end in a key name would break the hive file for every key: such names are refused.
    for (char c : path)
        if (static_cast<unsigned char>(c) < 0x20) return ERROR_INVALID_PARAMETER;
    bool isNew = false;
    LONG r = Modify(hive, [&](Node& root, bool& dirty) {
        CreatePath(root, SplitPath(path), &isNew);
        // A key that was already there does not cause a write.
        dirty = isNew;
        return ERROR_SUCCESS;
    });
    // True only if the key is new and the change succeeded, so a failed write does not report a
    // created key.
    if (created) *created = r == ERROR_SUCCESS && isNew;
    return r;
}

namespace {
LONG DeleteImpl(Hive hive, std::string_view path, bool recursive) {
    auto parts = SplitPath(path);
    if (parts.empty()) return ERROR_ACCESS_DENIED; // the hive root stays
    return Modify(hive, [&](Node& root, bool& dirty) {
        // The last part is taken off so that what remains is the parent's path; the node is
        // removed from its parent's map.
        const std::string last = parts.back();
        parts.pop_back();
        Node* parent = FindPath(root, parts);
        Node* n = parent ? parent->Child(last) : nullptr;
        if (!n) return ERROR_FILE_NOT_FOUND;
        // Without recursive a key that has sub-keys is kept; its values do not protect it.
        if (!recursive && !n->children.empty()) return ERROR_ACCESS_DENIED;
        // This frees the node with everything below it, so n must not be used any more.
        parent->children.erase(parent->children.find(last));
        dirty = true;
        return ERROR_SUCCESS;
    });
}
} // namespace

LONG DeleteKey(Hive hive, std::string_view path) {
    return DeleteImpl(hive, path, false);
}

LONG DeleteTree(Hive hive, std::string_view path) {
    return DeleteImpl(hive, path, true);
}

// A missing key and a key without sub-keys both give an empty list. The order is case-insensitive
// by name, which gives RegEnumKeyEx a steady index.
std::vector<std::string> SubKeys(Hive hive, std::string_view path) {
    return Look(hive, [&](Node& root) {
        std::vector<std::string> out;
        if (Node* n = FindPath(root, path))
            for (auto& [k, c] : n->children)
                out.push_back(c->name);
        return out;
    });
}

// Names come in the order the values were first set; the default value appears as an empty name.
std::vector<std::string> ValueNames(Hive hive, std::string_view path) {
    return Look(hive, [&](Node& root) {
        std::vector<std::string> out;
        if (Node* n = FindPath(root, path))
            for (auto& [k, v] : n->values)
                out.push_back(k);
        return out;
    });
}

std::optional<Value> GetValue(Hive hive, std::string_view path, std::string_view name) {
    return Look(hive, [&](Node& root) -> std::optional<Value> {
        Node* n = FindPath(root, path);
        if (!n) return std::nullopt;
        if (Value* v = n->FindValue(name)) return *v;
        return std::nullopt;
    });
}

// Does not create the key: a missing one gives ERROR_FILE_NOT_FOUND. A value that exists keeps its
// stored name and its place.
LONG SetValue(Hive hive, std::string_view path, std::string_view name, const Value& value) {
    return Modify(hive, [&](Node& root, bool& dirty) {
        Node* n = FindPath(root, path);
        if (!n) return ERROR_FILE_NOT_FOUND;
        if (Value* v = n->FindValue(name)) {
            // Setting what is already there leaves the file unwritten.
            if (v->type == value.type && v->data == value.data) return ERROR_SUCCESS;
            *v = value;
        } else {
            n->values.emplace_back(std::string(name), value);
        }
        dirty = true;
        return ERROR_SUCCESS;
    });
}

LONG DeleteValue(Hive hive, std::string_view path, std::string_view name) {
    return Modify(hive, [&](Node& root, bool& dirty) {
        Node* n = FindPath(root, path);
        if (!n) return ERROR_FILE_NOT_FOUND;
        for (auto it = n->values.begin(); it != n->values.end(); ++it) {
            if (IEquals(it->first, name)) {
                // Erasing makes the iterator invalid, so the loop has to end here.
                n->values.erase(it);
                dirty = true;
                return ERROR_SUCCESS;
            }
        }
        return ERROR_FILE_NOT_FOUND;
    });
}

// Searches below path, not path itself. The result starts at the hive root and has the stored
// spelling: software and key can give SOFTWARE\Vendor\Key.
std::optional<std::string> FindKey(Hive hive, std::string_view path, std::string_view name) {
    return Look(hive, [&](Node& root) -> std::optional<std::string> {
        std::vector<std::string> parts;
        Node* n = &root;
        for (const auto& p : SplitPath(path)) {
            n = n->Child(p);
            if (!n) return std::nullopt;
            parts.push_back(n->name); // the stored spelling
        }
        std::optional<std::string> found;
        FindBelow(*n, name, parts, found);
        return found;
    });
}

std::string HiveFile(Hive hive) {
    return JoinPath(RegistryFolder(), std::string(HiveName(hive)) + ".reg");
}

void DropCache() {
    std::lock_guard lock(gRegMutex);
    if (gRegBatchDepth > 0) return; // the batch's hives are written when it closes
    gStores.clear();
    // Both pointed into the map just cleared; if kept, Store would hand out a freed store.
    gLastStores[0] = gLastStores[1] = nullptr;
}

std::uint64_t FileWrites() {
    std::lock_guard lock(gRegMutex);
    return gFileWrites;
}

ReadScope::ReadScope() {
    // Only the outermost scope takes a new number. Reads within it can then skip the stamp check
    // for a hive already checked under that number, so changes by other processes may go unseen
    // until the scope ends.
    if (t_regReadScopeDepth++ == 0) t_regReadScope = ++gRegReadScopes;
}

ReadScope::~ReadScope() {
    // The counters belong to the thread, so a scope has to end on the thread that began it.
    if (--t_regReadScopeDepth == 0) t_regReadScope = 0;
}

// Takes no file lock: a hive is locked by its first change, and one that is only read is never
// locked.
Batch::Batch() {
    std::lock_guard lock(gRegMutex);
    ++gRegBatchDepth;
}

Batch::~Batch() {
    // The result is lost here; call Close directly to learn whether the writes worked.
    Close();
}

LONG Batch::Close() {
    // Makes a second call harmless, so the destructor after an explicit Close does not lower the
    // depth twice.
    if (!open_) return ERROR_SUCCESS;
    open_ = false;
    std::lock_guard lock(gRegMutex);
    // An inner batch writes nothing and reports success; errors of the writes reach only the one
    // that closes last.
    if (--gRegBatchDepth > 0) return ERROR_SUCCESS;
    LONG result = ERROR_SUCCESS;
    for (HiveStore* s : gBatchStores) {
        std::string text = RegistrySerialize(s->root);
        if (text != s->batchBefore) {
            const LONG r = WriteHive(*s, text);
            // The remaining hives are still written after a failure, and the last error is the one
            // returned.
            if (r != ERROR_SUCCESS) result = r;
        }
        // Released only after the write, so no other process can change the hive in between.
        s->batchLock = FileLock();
        s->batchBefore.clear();
    }
    gBatchStores.clear();
    return result;
}

} // namespace reg

// ---- Win32-shaped interface -------------------------------------------------------------------

} // namespace qor::os

// What a handle points to. It names a key without keeping it alive: the key can be deleted while
// the handle is open, and later calls then find nothing at the path.
struct qor::os::HKEY__ {
    qor::os::reg::Hive hive;
    std::string path;
    qor::os::REGSAM sam;
};

namespace qor::os {

namespace {

std::mutex gHandleMutex;
// The open handles. A closed or made-up handle is recognised by its pointer value alone, without
// reading the memory behind it.
std::unordered_set<HKEY__*> gHandles;

// A copy of the handle's content, so a call can go on after another thread closes the handle.
struct Location {
    Hive hive;
    std::string path;
    REGSAM sam;
};

// The predefined keys are compared first, as they are not in the set. HKEY_CLASSES_ROOT is no hive
// of its own but a path in the local machine hive.
std::optional<Location> Locate(HKEY key) {
    if (key == HKEY_LOCAL_MACHINE) return Location{Hive::LocalMachine, "", KEY_ALL_ACCESS};
    if (key == HKEY_CURRENT_USER) return Location{Hive::CurrentUser, "", KEY_ALL_ACCESS};
    if (key == HKEY_CLASSES_ROOT) return Location{Hive::LocalMachine, "SOFTWARE\\Classes", KEY_ALL_ACCESS};
    std::lock_guard lock(gHandleMutex);
    if (!key || !gHandles.count(key)) return std::nullopt;
    return Location{key->hive, key->path, key->sam};
}

bool IsPredefined(HKEY key) {
    return key == HKEY_LOCAL_MACHINE || key == HKEY_CURRENT_USER || key == HKEY_CLASSES_ROOT;
}

// The key path of `sub` below `base`, its parts joined by one '\\' (empty parts dropped, as
// SplitPath cuts them), built in place.
std::string Child(const std::string& base, const char* sub) {
    std::string out;
    const std::string_view subPath = sub ? std::string_view(sub) : std::string_view();
    out.reserve(base.size() + subPath.size() + 1);
    for (const std::string_view path : {std::string_view(base), subPath}) {
        std::size_t i = 0;
        while (i < path.size()) {
            std::size_t j = path.find('\\', i);
            if (j == std::string_view::npos) j = path.size();
            if (j > i) {
                if (!out.empty()) out += '\\';
                out.append(path.substr(i, j - i));
            }
            i = j + 1;
        }
    }
    return out;
}

// The handle belongs to the set until RegCloseKey deletes it.
HKEY NewHandle(Hive hive, std::string path, REGSAM sam) {
    auto* h = new HKEY__{hive, std::move(path), sam};
    std::lock_guard lock(gHandleMutex);
    gHandles.insert(h);
    return h;
}

// For keys other than a hive root: the key must still exist.
LONG CheckKey(const Location& loc) {
    // A hive root cannot be deleted, so it needs no lookup.
    if (loc.path.empty()) return ERROR_SUCCESS;
    return reg::KeyExists(loc.hive, loc.path) ? ERROR_SUCCESS : ERROR_KEY_DELETED;
}

// On entry *cch is the buffer size with room for the zero, on return the length without it: "Key"
// needs at least 4 and gives 3. If the buffer is too small, *cch stays as it was.
LONG CopyName(const std::string& name, char* buffer, DWORD* cch) {
    if (!cch) return ERROR_INVALID_PARAMETER;
    if (!buffer || name.size() + 1 > *cch) {
        if (buffer && *cch) buffer[0] = '\0';
        return ERROR_MORE_DATA;
    }
    std::memcpy(buffer, name.data(), name.size());
    buffer[name.size()] = '\0';
    *cch = static_cast<DWORD>(name.size());
    return ERROR_SUCCESS;
}

// Without data it only reports the size, and without cbData as well only the type. If the buffer
// is too small nothing is copied, but *cbData tells the size needed.
LONG CopyData(const Value& v, DWORD* type, BYTE* data, DWORD* cbData) {
    if (type) *type = v.type;
    if (!cbData) return data ? ERROR_INVALID_PARAMETER : ERROR_SUCCESS;
    const DWORD need = static_cast<DWORD>(v.data.size());
    if (data) {
        if (*cbData < need) {
            *cbData = need;
            return ERROR_MORE_DATA;
        }
        if (need) std::memcpy(data, v.data.data(), need);
    }
    *cbData = need;
    return ERROR_SUCCESS;
}

} // namespace

std::optional<std::pair<reg::Hive, std::string>> RegKeyLocation(HKEY key) {
    auto loc = Locate(key);
    if (!loc) return std::nullopt;
    return std::make_pair(loc->hive, loc->path);
}

LONG RegOpenKeyEx(HKEY key, const char* subKey, DWORD, REGSAM sam, PHKEY result) {
    if (!result) return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    auto loc = Locate(key);
    if (!loc) return ERROR_INVALID_HANDLE;
    std::string path = Child(loc->path, subKey);
    // An empty path is the hive root, which opens without a lookup.
    if (!path.empty() && !reg::KeyExists(loc->hive, path)) return ERROR_FILE_NOT_FOUND;
    *result = NewHandle(loc->hive, std::move(path), sam);
    return ERROR_SUCCESS;
}

LONG RegCreateKeyEx(HKEY key, const char* subKey, DWORD, char*, DWORD, REGSAM sam, const void*, PHKEY result,
                    DWORD* disposition) {
    if (!result) return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    auto loc = Locate(key);
    if (!loc) return ERROR_INVALID_HANDLE;
    std::string path = Child(loc->path, subKey);
    bool created = false;
    // The hive root is always there, so it is reported as opened, not created.
    if (!path.empty()) {
        if (LONG r = reg::CreateKey(loc->hive, path, &created); r != ERROR_SUCCESS) return r;
    }
    if (disposition) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    *result = NewHandle(loc->hive, std::move(path), sam);
    return ERROR_SUCCESS;
}

LONG RegOpenKey(HKEY key, const char* subKey, PHKEY result) {
    return RegOpenKeyEx(key, subKey, 0, KEY_ALL_ACCESS, result);
}

LONG RegCreateKey(HKEY key, const char* subKey, PHKEY result) {
    return RegCreateKeyEx(key, subKey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, result,
                          nullptr);
}

LONG RegCloseKey(HKEY key) {
    // Predefined keys were never allocated, so closing one does nothing and it stays usable.
    if (IsPredefined(key)) return ERROR_SUCCESS;
    std::lock_guard lock(gHandleMutex);
    auto it = gHandles.find(key);
    if (it == gHandles.end()) return ERROR_INVALID_HANDLE;
    // Removed and deleted under one lock, so Locate cannot read a handle that is being freed.
    // Closing the same handle again finds nothing in the set and fails.
    gHandles.erase(it);
    delete key;
    return ERROR_SUCCESS;
}

LONG RegQueryValueEx(HKEY key, const char* valueName, DWORD*, DWORD* type, BYTE* data, DWORD* cbData) {
    auto loc = Locate(key);
    if (!loc) return ERROR_INVALID_HANDLE;
    if (data && !cbData) return ERROR_INVALID_PARAMETER;
    auto v = reg::GetValue(loc->hive, loc->path, valueName ? valueName : "");
    if (!v) {
        // GetValue gives the same empty answer for a missing key and a missing value; this tells
        // the two apart.
        if (LONG r = CheckKey(*loc); r != ERROR_SUCCESS) return r;
        return ERROR_FILE_NOT_FOUND;
    }
    return CopyData(*v, type, data, cbData);
}

LONG RegSetValueEx(HKEY key, const char* valueName, DWORD, DWORD type, const BYTE* data, DWORD cbData) {
    auto loc = Locate(key);
    if (!loc) return ERROR_INVALID_HANDLE;
    if (!(loc->sam & KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
    if (!data && cbData) return ERROR_INVALID_PARAMETER;
    Value v;
    v.type = type;
    if (cbData) v.data.assign(data, data + cbData);
    LONG r = reg::SetValue(loc->hive, loc->path, valueName ? valueName : "", v);
    // SetValue reports "not found" only for a missing key, which for an open handle means the key
    // was deleted.
    return r == ERROR_FILE_NOT_FOUND ? ERROR_KEY_DELETED : r;
}

LONG RegDeleteValue(HKEY key, const char* valueName) {
    auto loc = Locate(key);
    if (!loc) return ERROR_INVALID_HANDLE;
    if (!(loc->sam & KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
    // Checked first because DeleteValue uses one error code for a missing key and a missing value.
    if (LONG r = CheckKey(*loc); r != ERROR_SUCCESS) return r;
    return reg::DeleteValue(loc->hive, loc->path, valueName ? valueName : "");
}

LONG RegDeleteKey(HKEY key, const char* subKey) {
    auto loc = Locate(key);
    if (!loc) return ERROR_INVALID_HANDLE;
    if (!subKey) return ERROR_INVALID_PARAMETER;
    return reg::DeleteKey(loc->hive, Child(loc->path, subKey));
}

LONG RegDeleteTree(HKEY key, const char* subKey) {
    auto loc = Locate(key);
    if (!loc) return ERROR_INVALID_HANDLE;
    const std::string path = Child(loc->path, subKey);
    if (!subKey || !*subKey) {
        // The key itself stays; everything below it and its values go.
        LONG r = ERROR_SUCCESS;
        // Loops over a copied list, so deleting does not disturb it. Each deletion is a change of
        // its own with its own file write, unless a batch is open. A failure does not stop the
        // rest; the last error is returned.
        for (const auto& c : reg::SubKeys(loc->hive, path))
            if (LONG e = reg::DeleteTree(loc->hive, Child(path, c.c_str())); e != ERROR_SUCCESS) r = e;
        for (const auto& n : reg::ValueNames(loc->hive, path))
            if (LONG e = reg::DeleteValue(loc->hive, path, n); e != ERROR_SUCCESS) r = e;
        return r;
    }
    return reg::DeleteTree(loc->hive, path);
}

LONG RegEnumKeyEx(HKEY key, DWORD index, char* name, DWORD* cchName, DWORD*, char* className, DWORD* cchClass,
                  FILETIME* lastWriteTime) {
    auto loc = Locate(key);
    if (!loc) return ERROR_INVALID_HANDLE;
    if (LONG r = CheckKey(*loc); r != ERROR_SUCCESS) return r;
    // The list is built anew on each call, so deleting while counting up skips keys: with A, B, C,
    // once index 0 is deleted, index 1 gives C. Delete from the end or keep to index 0.
    auto names = reg::SubKeys(loc->hive, loc->path);
    if (index >= names.size()) return ERROR_NO_MORE_ITEMS;
    // Hives store neither classes nor write times, so these come back empty and zero.
    if (className && cchClass && *cchClass) className[0] = '\0';
    if (cchClass) *cchClass = 0;
    if (lastWriteTime) *lastWriteTime = FILETIME{};
    return CopyName(names[index], name, cchName);
}

LONG RegEnumValue(HKEY key, DWORD index, char* valueName, DWORD* cchValueName, DWORD*, DWORD* type,
                  BYTE* data, DWORD* cbData) {
    auto loc = Locate(key);
    if (!loc) return ERROR_INVALID_HANDLE;
    if (LONG r = CheckKey(*loc); r != ERROR_SUCCESS) return r;
    auto names = reg::ValueNames(loc->hive, loc->path);
    if (index >= names.size()) return ERROR_NO_MORE_ITEMS;
    // The name goes first: if its buffer is too small, type and data are left untouched.
    if (LONG r = CopyName(names[index], valueName, cchValueName); r != ERROR_SUCCESS) return r;
    auto v = reg::GetValue(loc->hive, loc->path, names[index]);
    // Names and value are read in two steps, so the value can vanish in between; the enumeration
    // then ends.
    if (!v) return ERROR_NO_MORE_ITEMS;
    return CopyData(*v, type, data, cbData);
}

LONG RegQueryInfoKey(HKEY key, char* className, DWORD* cchClass, DWORD*, DWORD* subKeys, DWORD* maxSubKeyLen,
                     DWORD* maxClassLen, DWORD* values, DWORD* maxValueNameLen, DWORD* maxValueLen, DWORD*,
                     FILETIME* lastWriteTime) {
    auto loc = Locate(key);
    if (!loc) return ERROR_INVALID_HANDLE;
    if (LONG r = CheckKey(*loc); r != ERROR_SUCCESS) return r;
    auto keys = reg::SubKeys(loc->hive, loc->path);
    auto names = reg::ValueNames(loc->hive, loc->path);
    DWORD maxKey = 0, maxName = 0, maxData = 0;
    for (const auto& k : keys)
        maxKey = std::max<DWORD>(maxKey, static_cast<DWORD>(k.size()));
    for (const auto& n : names) {
        // Name lengths leave out the terminating zero, so a caller adds one for the buffer; data
        // lengths are full byte counts.
        maxName = std::max<DWORD>(maxName, static_cast<DWORD>(n.size()));
        if (auto v = reg::GetValue(loc->hive, loc->path, n))
            maxData = std::max<DWORD>(maxData, static_cast<DWORD>(v->data.size()));
    }
    if (className && cchClass && *cchClass) className[0] = '\0';
    if (cchClass) *cchClass = 0;
    if (subKeys) *subKeys = static_cast<DWORD>(keys.size());
    if (maxSubKeyLen) *maxSubKeyLen = maxKey;
    if (maxClassLen) *maxClassLen = 0;
    if (values) *values = static_cast<DWORD>(names.size());
    if (maxValueNameLen) *maxValueNameLen = maxName;
    if (maxValueLen) *maxValueLen = maxData;
    if (lastWriteTime) *lastWriteTime = FILETIME{};
    return ERROR_SUCCESS;
}

// Only checks the handle. Outside a batch a successful change is already in the file when its call
// returns; inside one it waits for the batch to close.
LONG RegFlushKey(HKEY key) {
    auto loc = Locate(key);
    return loc ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

} // namespace qor::os
