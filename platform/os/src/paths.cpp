/*
 * Maps drive, UNC and script-given names onto folders below one data root, and manages the
 * process's temporary folder. Plain callers go through NativePath, which only rewrites the name.
 * Names used on a script thread go through ScriptPath, which resolves dots, refuses names that
 * leave their root and, for changes, names that touch the program's own files. FindPath then
 * matches the spelling of what exists on disk without regard to case. The reserved names and the
 * temporary folder are shared by all threads, each behind its own lock.
 */
#include "qor/os/paths.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <random>
#include <vector>

#include "qor/os/error.h"
#include "qor/os/file.h"
#include "qor/os/raw_file_write.h"
#include "qor/os/text.h"

namespace qor::os {

namespace fs = std::filesystem;

std::string ProgramPath() {
    // The program file does not change while the process runs (a forked child shares it).
    static const std::string path = [] {
        // An unreadable link gives an empty path, and as the value is static that answer stays for
        // the life of the process.
        std::error_code ec;
        fs::path p = fs::read_symlink("/proc/self/exe", ec);
        return ec ? std::string() : p.string();
    }();
    return path;
}

std::string ProgramFolder() {
    return ParentFolder(ProgramPath());
}

std::string ModulePathOf(const void* address) {
    Dl_info info{};
    if (!address || dladdr(address, &info) == 0 || !info.dli_fname || !*info.dli_fname) return {};
    const std::string name = info.dli_fname;
    // The main program is reported by the name it was started with: give its real path.
    if (name == program_invocation_name || name.find('/') == std::string::npos) return ProgramPath();
    std::error_code ec;
    fs::path abs = fs::canonical(name, ec);
    return ec ? name : abs.string();
}

std::string ModuleFolderOf(const void* address) {
    std::string p = ModulePathOf(address);
    return p.empty() ? p : ParentFolder(p);
}

// The environment is read on each call, so the root is not cached. Trailing slashes are cut, but a
// root of "/" stays.
std::string DataRoot() {
    const char* env = std::getenv("QOR_DATA");
    if (env && *env) {
        std::string r = env;
        while (r.size() > 1 && r.back() == '/')
            r.pop_back();
        return r;
    }
    return JoinPath(ProgramFolder(), "var");
}

std::string WindowsFolder() {
    return JoinPath(DataRoot(), "windows");
}

namespace {

// Collapses doubled separators (keeping a leading one).
std::string CollapseSeparators(std::string_view p) {
    std::string out;
    out.reserve(p.size());
    for (char c : p) {
        if (c == '/' && !out.empty() && out.back() == '/') continue;
        out += c;
    }
    return out;
}

bool IsDriveLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

} // namespace

// With a root of /d, "C:\Tmp\a.txt" becomes "/d/c/Tmp/a.txt" and "\\srv\pub\x" becomes
// "/d/unc/srv/pub/x". Dots are left in place, and the disk is not consulted.
std::string NativePath(std::string_view path) {
    std::string p(path);
    for (char& c : p)
        if (c == '\\') c = '/';
    // A drive needs a separator or the end after its colon, so "C:a" is left as a relative name.
    if (p.size() >= 2 && IsDriveLetter(p[0]) && p[1] == ':' && (p.size() == 2 || p[2] == '/')) {
        std::string rest = p.size() > 2 ? p.substr(3) : std::string();
        std::string drive(1, AsciiLower(p[0]));
        std::string base = JoinPath(DataRoot(), drive);
        return CollapseSeparators(rest.empty() ? base : JoinPath(base, rest));
    }
    if (p.size() >= 2 && p[0] == '/' && p[1] == '/') {
        // "\\server\share\x": a UNC name.
        std::size_t b = p.find_first_not_of('/');
        std::string rest = b == std::string::npos ? std::string() : p.substr(b);
        return CollapseSeparators(JoinPath(JoinPath(DataRoot(), "unc"), rest));
    }
    return CollapseSeparators(p);
}

// Leading slashes of b are dropped, so an absolute b is put below a: "/a/" and "/b" give "/a/b".
// Only an empty a returns b unchanged.
std::string JoinPath(std::string_view a, std::string_view b) {
    if (a.empty()) return std::string(b);
    if (b.empty()) return std::string(a);
    std::string out(a);
    // Stops at one character, so the root "/" survives; the test below then avoids a double slash.
    while (out.size() > 1 && out.back() == '/')
        out.pop_back();
    std::size_t s = 0;
    while (s < b.size() && b[s] == '/')
        ++s;
    if (out != "/") out += '/';
    out.append(b.substr(s));
    return out;
}

// Trailing slashes do not count: "/a/b/" gives "/a". The parent of "/" is "/", and a bare name
// gives ".".
std::string ParentFolder(std::string_view path) {
    std::string p(path);
    while (p.size() > 1 && p.back() == '/')
        p.pop_back();
    const std::size_t slash = p.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return p.substr(0, slash);
}

std::string FileNameOf(std::string_view path) {
    std::string p(path);
    while (p.size() > 1 && p.back() == '/')
        p.pop_back();
    const std::size_t slash = p.rfind('/');
    return slash == std::string::npos ? p : p.substr(slash + 1);
}

bool FileExists(std::string_view nativePath) {
    struct stat st {};
    return ::stat(std::string(nativePath).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool FolderExists(std::string_view nativePath) {
    struct stat st {};
    return ::stat(std::string(nativePath).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool CreateFolders(std::string_view nativePath) {
    if (nativePath.empty()) return false;
    std::error_code ec;
    fs::create_directories(std::string(nativePath), ec);
    // Judged by the result, not by the return value of create_directories, which is also false
    // when the folder was already there.
    if (FolderExists(nativePath)) return true;
    SetLastErrorFrom(ec ? ec : std::make_error_code(std::errc::not_a_directory));
    return false;
}

namespace {

// The entry of `dir` that matches `part` without regard to ASCII case. Of several such names
// the first in byte order wins, whatever order the folder lists them in.
std::optional<std::string> FindEntryNoCase(const std::string& dir, const std::string& part) {
    DIR* d = ::opendir(dir.c_str());
    if (!d) return std::nullopt;
    std::optional<std::string> found;
    while (dirent* e = ::readdir(d)) {
        // Keeping the smallest match while reading makes the answer independent of the order of
        // readdir.
        if (IEquals(e->d_name, part) && (!found || std::strcmp(e->d_name, found->c_str()) < 0))
            found = e->d_name;
    }
    ::closedir(d);
    return found;
}

// Resolves `native` component by component (an exact name first, else one of another case).
// Returns the resolved leading part and the rest that does not exist (empty when all does).
std::pair<std::string, std::string> ResolvePrefix(const std::string& native) {
    // Both callers turn away an empty name first. With "/data/foo" on disk, "/data/FOO/new.txt"
    // gives "/data/foo" and "new.txt".
    std::string current;
    std::size_t pos = 0;
    if (native[0] == '/') {
        current = "/";
        pos = 1;
    }
    struct stat st {};
    while (pos < native.size()) {
        std::size_t next = native.find('/', pos);
        if (next == std::string::npos) next = native.size();
        const std::string part = native.substr(pos, next - pos);
        if (part.empty()) {
            pos = next + 1;
            continue;
        }
        // An empty prefix means the current folder; "." serves only for listing it and does not
        // enter the result.
        const std::string dir = current.empty() ? "." : current;
        std::string candidate = current.empty() ? part : JoinPath(current, part);
        // Dot names are kept without a search. lstat does not follow links, so a link whose target
        // is gone still counts as existing.
        if (part == "." || part == ".." || ::lstat(candidate.c_str(), &st) == 0) {
            current = std::move(candidate);
        } else if (auto found = FindEntryNoCase(dir, part)) {
            current = current.empty() ? *found : JoinPath(current, *found);
        } else {
            return {current, native.substr(pos)};
        }
        pos = next + 1;
    }
    return {current, std::string()};
}

} // namespace

// Answers only when the whole path exists, in contrast to FindPath, which also serves names about
// to be created.
std::optional<std::string> ResolveCaseInsensitive(std::string_view path) {
    const std::string native = NativePath(path);
    if (native.empty()) return std::nullopt;
    struct stat st {};
    // Shortcut for an exact spelling, which saves walking the components and listing folders.
    if (::lstat(native.c_str(), &st) == 0) return native;
    auto [resolved, rest] = ResolvePrefix(native);
    if (!rest.empty() || resolved.empty()) return std::nullopt;
    return resolved;
}

std::string FindPath(std::string_view path) {
    const std::string native = NativePath(path);
    if (native.empty()) return native;
    struct stat st {};
    if (::lstat(native.c_str(), &st) == 0) return native;
    // The existing part in its own spelling, the rest (to be created) as given.
    auto [resolved, rest] = ResolvePrefix(native);
    // Happens for a relative name whose first component does not exist in either spelling.
    if (resolved.empty()) return native;
    return rest.empty() ? resolved : JoinPath(resolved, rest);
}

// ---- names that scripts give -----------------------------------------------------------------

namespace {

bool IsSeparator(char c) {
    return c == '/' || c == '\\';
}

// The components of `text` (either separator), "." left out, ".." taking the previous one away;
// false when a ".." finds nothing left to take (the name would leave its root).
bool ResolveComponents(std::string_view text, std::vector<std::string>& parts) {
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && IsSeparator(text[i]))
            ++i;
        const std::size_t b = i;
        while (i < text.size() && !IsSeparator(text[i]))
            ++i;
        const std::string_view part = text.substr(b, i - b);
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            if (parts.empty()) return false;
            parts.pop_back();
            continue;
        }
        parts.emplace_back(part);
    }
    return true;
}

std::string Joined(std::string base, const std::vector<std::string>& parts) {
    for (const std::string& p : parts)
        base = JoinPath(base, p);
    return base;
}

// `path` (lexically normal, absolute) is `folder` or lies inside it.
bool Inside(const std::string& path, const std::string& folder) {
    // An empty folder contains nothing. This matters when TempFolder fails, because its empty
    // answer must not match.
    if (folder.empty()) return false;
    if (path == folder) return true;
    // The character after the prefix must be a separator, or "/data2" would count as inside
    // "/data". A folder of "/" already ends with one.
    return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
           (folder.back() == '/' || path[folder.size()] == '/');
}

// lexically_normal keeps a trailing slash, which would upset the comparisons in Inside, so it is
// cut here.
std::string Normal(const std::string& path) {
    std::string n = fs::path(path).lexically_normal().string();
    while (n.size() > 1 && n.back() == '/')
        n.pop_back();
    return n;
}

std::string AbsoluteDataRoot() {
    std::error_code ec;
    const fs::path abs = fs::absolute(DataRoot(), ec);
    return Normal(ec ? DataRoot() : abs.string());
}

} // namespace

namespace {

// Entries are stored resolved and in lower case, so they can be compared as plain text with a path
// treated the same way. The lock guards both lists.
struct Reserved {
    std::mutex lock;
    std::vector<std::string> paths;                            // files and folders
    std::vector<std::pair<std::string, std::string>> prefixes; // folder, start of a name
};
Reserved& reserved() {
    static Reserved* r = new Reserved; // never destroyed: scripts may run while the process ends
    return *r;
}

// `path` absolute, with its links and dots resolved as far as it exists.
std::string Resolved(std::string_view path) {
    std::error_code ec;
    fs::path abs = fs::absolute(std::string(path), ec);
    if (ec) abs = std::string(path);
    // Resolves links in the part that exists and keeps the rest, so a file not yet made can be
    // compared as well.
    const fs::path real = fs::weakly_canonical(abs, ec);
    return Normal(ec ? abs.string() : real.string());
}

std::string Folded(std::string s) {
    for (char& c : s)
        c = AsciiLower(c);
    return s;
}

} // namespace

void ReserveForProgram(std::string_view nativePath) {
    if (nativePath.empty()) return;
    std::string path = Folded(Resolved(nativePath));
    Reserved& r = reserved();
    std::lock_guard g(r.lock);
    // Reserving the same path again adds nothing, so callers may repeat the call.
    if (std::find(r.paths.begin(), r.paths.end(), path) == r.paths.end()) r.paths.push_back(std::move(path));
}

void ReserveNamesForProgram(std::string_view folder, std::string_view prefix) {
    if (folder.empty() || prefix.empty()) return;
    std::pair<std::string, std::string> names(Folded(Resolved(folder)), Folded(std::string(prefix)));
    Reserved& r = reserved();
    std::lock_guard g(r.lock);
    if (std::find(r.prefixes.begin(), r.prefixes.end(), names) == r.prefixes.end())
        r.prefixes.push_back(std::move(names));
}

// Answers true for the program's files and folders, for what lies inside them and for folders
// above them, since a change to a parent, such as removing it, would reach them too.
bool IsProgramFile(std::string_view nativePath) {
    const std::string path = Folded(Resolved(nativePath));
    const std::string root = AbsoluteDataRoot();
    std::vector<std::string> own = {Folded(Resolved(JoinPath(root, "registry"))),
                                    Folded(Resolved(JoinPath(root, "hosts"))),
                                    Folded(Resolved(WindowsFolder()))};
    const std::string program = ProgramFolder();
    // The program's folder is added only when the data root is not inside it. With the default
    // root, "var" in that folder, adding it would make every data file count as the program's.
    if (!program.empty() && !Inside(Resolved(root), Resolved(program)))
        own.push_back(Folded(Resolved(program)));
    {
        Reserved& r = reserved();
        std::lock_guard g(r.lock);
        own.insert(own.end(), r.paths.begin(), r.paths.end());
        for (const auto& [folder, prefix] : r.prefixes) {
            if (Inside(folder, path) && folder != path) return true; // a folder above them
            // Only a direct child of the folder is tested by its prefix; rfind with position 0
            // compares just the start of the name.
            if (ParentFolder(path) == folder && FileNameOf(path).rfind(prefix, 0) == 0) return true;
        }
    }
    for (const std::string& o : own)
        if (Inside(path, o) || Inside(o, path)) return true;
    return false;
}

namespace {
// A count rather than a flag, so that leaving an inner ScriptThreadScope does not end the outer
// one. Being per thread, it does not pass to threads that a script starts.
thread_local int tScriptThread = 0;
} // namespace

ScriptThreadScope::ScriptThreadScope() {
    ++tScriptThread;
}
ScriptThreadScope::~ScriptThreadScope() {
    --tScriptThread;
}
bool OnScriptThread() {
    return tScriptThread > 0;
}

// On a script thread the name may be refused, with the reason in `why`. Elsewhere it is only
// translated, and `use` has no effect.
std::optional<std::string> CallerPath(std::string_view name, ScriptUse use, std::string* why) {
    if (OnScriptThread()) return ScriptPath(name, use, why);
    return NativePath(name);
}

namespace {
std::optional<std::string> ScriptPathAnyUse(std::string_view name, std::string* why);
} // namespace

// Tests the path after FindPath has matched its spelling, so the check sees the name that would be
// opened. Reading the program's files is not refused here.
std::optional<std::string> ScriptPath(std::string_view name, ScriptUse use, std::string* why) {
    std::optional<std::string> p = ScriptPathAnyUse(name, why);
    if (p && use == ScriptUse::Change && IsProgramFile(*p)) {
        if (why) *why = "the name is one of the program's own files";
        return std::nullopt;
    }
    return p;
}

namespace {
std::optional<std::string> ScriptPathAnyUse(std::string_view name, std::string* why) {
    auto refuse = [&](const char* reason) -> std::optional<std::string> {
        if (why) *why = reason;
        return std::nullopt;
    };
    if (name.empty()) return refuse("the name is empty");
    const std::string root = AbsoluteDataRoot();
    std::vector<std::string> parts;
    // Unlike NativePath, this takes a drive with no separator: "C:a.txt" becomes "c/a.txt" below
    // the root.
    if (name.size() >= 2 && IsDriveLetter(name[0]) && name[1] == ':') {
        if (!ResolveComponents(name.substr(2), parts)) return refuse("the name leaves its drive");
        return FindPath(Joined(JoinPath(root, std::string(1, AsciiLower(name[0]))), parts));
    }
    if (name.size() >= 2 && IsSeparator(name[0]) && IsSeparator(name[1])) {
        std::vector<std::string> share;
        std::size_t i = 2;
        // the server and the share are the root: both named, neither a dot name
        for (int k = 0; k < 2; ++k) {
            while (i < name.size() && IsSeparator(name[i]))
                ++i;
            const std::size_t b = i;
            while (i < name.size() && !IsSeparator(name[i]))
                ++i;
            const std::string_view part = name.substr(b, i - b);
            if (part.empty() || part == "." || part == "..") return refuse("the name has no share");
            share.emplace_back(part);
        }
        // Only what follows the share goes into `parts`, so a ".." cannot take the server or share
        // name away: "\\srv\pub\..\x" is refused.
        if (!ResolveComponents(name.substr(i), parts)) return refuse("the name leaves its share");
        return FindPath(Joined(Joined(JoinPath(root, "unc"), share), parts));
    }
    if (IsSeparator(name[0])) {
        if (!ResolveComponents(name, parts)) return refuse("the name leaves the file system's root");
        const std::string path = Joined("/", parts);
        // The temporary folder is asked for only if the path is not below the data root, because
        // TempFolder makes the folder when there is none.
        if (Inside(path, root) || Inside(path, Normal(TempFolder()))) return FindPath(path);
        return refuse("the name is outside the data folder");
    }
    if (!ResolveComponents(name, parts)) return refuse("the name leaves the data folder");
    return FindPath(Joined(root, parts));
}
} // namespace

// Tells whether a path is a folder that serves as a root: the temporary folder, the data root,
// anything directly below it, or a server or share below "unc".
bool IsRootFolder(std::string_view nativePath) {
    std::error_code ec;
    const fs::path abs = fs::absolute(std::string(nativePath), ec);
    const std::string path = Normal(ec ? std::string(nativePath) : abs.string());
    const std::string root = AbsoluteDataRoot();
    if (path == Normal(TempFolder())) return true;
    if (!Inside(path, root)) return false;
    if (path == root) return true;
    std::vector<std::string> below;
    if (!ResolveComponents(std::string_view(path).substr(root.size()), below)) return true;
    if (below.size() == 1) return true;
    // a server's and a share's folder
    return IEquals(below[0], "unc") && below.size() <= 3;
}

// ---- the private temporary folder -----------------------------------------------------------

namespace {

// Guards the folder name and the owner's process id, which are set and read together.
std::mutex gTempMutex;
std::string gTempFolder;
pid_t gTempOwner = 0;

void RemoveTempFolderAtExit() {
    std::lock_guard lock(gTempMutex);
    // A forked child inherits this handler; only the process that made the folder removes it.
    if (gTempFolder.empty() || gTempOwner != ::getpid()) return;
    RemoveFolderTree(gTempFolder);
    gTempFolder.clear();
}

} // namespace

// Answers the same folder while it exists and makes a new one if it was deleted meanwhile. On
// failure the result is empty and the last error is set.
std::string TempFolder() {
    std::lock_guard lock(gTempMutex);
    if (!gTempFolder.empty() && gTempOwner == ::getpid() && FolderExists(gTempFolder)) return gTempFolder;
    if (gTempOwner != ::getpid()) gTempFolder.clear(); // a forked child makes its own
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = JoinPath(base && *base ? base : "/tmp", "qor-XXXXXX");
    // mkdtemp replaces the X characters inside tmpl itself, so afterwards tmpl holds the real
    // name.
    if (!::mkdtemp(tmpl.data())) {
        SetLastErrorFromErrno();
        return {};
    }
    static std::once_flag registered;
    // The folder can be made more than once in a process, but one handler is enough, as it reads
    // the current name when it runs.
    std::call_once(registered, [] { std::atexit(RemoveTempFolderAtExit); });
    gTempFolder = tmpl;
    gTempOwner = ::getpid();
    return gTempFolder;
}

// Returns the path of a new, empty, closed file, which the caller then owns. O_EXCL makes the
// creation itself the test for a free name, so two processes cannot both get it.
std::string CreateTempFile(std::string_view prefix, std::string_view folder) {
    std::string dir = folder.empty() ? TempFolder() : NativePath(folder);
    if (dir.empty()) return {};
    static std::atomic<std::uint32_t> counter{0};
    static thread_local std::mt19937 rng{std::random_device{}()};
    std::string pre(prefix.substr(0, 3)); // GetTempFileName keeps three characters of the prefix
    for (int attempt = 0; attempt < 100; ++attempt) {
        // The sum is cut to 16 bits: a count of 5 and a random 0xFFFE give 0x10003, hence 3, and
        // with prefix "log" the name "log3.tmp". A result of 0 is written as 1.
        const std::uint32_t n = (counter.fetch_add(1) + (rng() & 0xFFFF)) & 0xFFFF;
        char name[32];
        std::snprintf(name, sizeof name, "%X.tmp", n ? n : 1);
        const std::string path = JoinPath(dir, pre + name);
        // An empty file made only to hold a unique name in the program's own temporary folder.
        QOR_FILE_WRITER_BEGIN("makes an empty file to hold a unique temporary name")
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        QOR_FILE_WRITER_END
        if (fd >= 0) {
            ::close(fd);
            return path;
        }
        // Only a taken name is worth another try; other errors, such as a missing folder, would
        // repeat on each attempt.
        if (errno != EEXIST) {
            SetLastErrorFromErrno();
            return {};
        }
    }
    SetLastError(EEXIST);
    return {};
}

// Answers the number of entries removed. It does not make a temporary folder when there is none,
// and a forked child leaves its parent's alone.
int RemoveTempFiles(std::string_view prefix) {
    std::string dir;
    {
        // The lock covers only the copy of the name, so the slower deletion does not hold up
        // TempFolder.
        std::lock_guard lock(gTempMutex);
        if (gTempFolder.empty() || gTempOwner != ::getpid()) return 0;
        dir = gTempFolder;
    }
    int removed = 0;
    DIR* d = ::opendir(dir.c_str());
    if (!d) return 0;
    // Names are collected first and deleted after closedir, so the listing is not changed while it
    // is being read.
    std::vector<std::string> names;
    while (dirent* e = ::readdir(d)) {
        if (IStartsWith(e->d_name, prefix) && std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, ".."))
            names.emplace_back(e->d_name);
    }
    ::closedir(d);
    for (const auto& n : names) {
        if (!RemoveFolderTree(JoinPath(dir, n))) ++removed;
    }
    return removed;
}

} // namespace qor::os
