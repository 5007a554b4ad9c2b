#include "qor/os/paths.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <random>

#include "qor/os/error.h"
#include "qor/os/text.h"

namespace qor::os {

namespace fs = std::filesystem;

std::string ProgramPath() {
    // The program file does not change while the process runs (a forked child shares it).
    static const std::string path = [] {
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

std::string NativePath(std::string_view path) {
    std::string p(path);
    for (char& c : p)
        if (c == '\\') c = '/';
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

std::string JoinPath(std::string_view a, std::string_view b) {
    if (a.empty()) return std::string(b);
    if (b.empty()) return std::string(a);
    std::string out(a);
    while (out.size() > 1 && out.back() == '/')
        out.pop_back();
    std::size_t s = 0;
    while (s < b.size() && b[s] == '/')
        ++s;
    if (out != "/") out += '/';
    out.append(b.substr(s));
    return out;
}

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
        if (IEquals(e->d_name, part) && (!found || std::strcmp(e->d_name, found->c_str()) < 0))
            found = e->d_name;
    }
    ::closedir(d);
    return found;
}

// Resolves `native` component by component (an exact name first, else one of another case).
// Returns the resolved leading part and the rest that does not exist (empty when all does).
std::pair<std::string, std::string> ResolvePrefix(const std::string& native) {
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
        const std::string dir = current.empty() ? "." : current;
        std::string candidate = current.empty() ? part : JoinPath(current, part);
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

std::optional<std::string> ResolveCaseInsensitive(std::string_view path) {
    const std::string native = NativePath(path);
    if (native.empty()) return std::nullopt;
    struct stat st {};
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
    if (resolved.empty()) return native;
    return rest.empty() ? resolved : JoinPath(resolved, rest);
}

// ---- the private temporary folder -----------------------------------------------------------

namespace {

std::mutex gTempMutex;
std::string gTempFolder;
pid_t gTempOwner = 0;

void RemoveTempFolderAtExit() {
    std::lock_guard lock(gTempMutex);
    // A forked child inherits this handler; only the process that made the folder removes it.
    if (gTempFolder.empty() || gTempOwner != ::getpid()) return;
    std::error_code ec;
    fs::remove_all(gTempFolder, ec);
    gTempFolder.clear();
}

} // namespace

std::string TempFolder() {
    std::lock_guard lock(gTempMutex);
    if (!gTempFolder.empty() && gTempOwner == ::getpid() && FolderExists(gTempFolder)) return gTempFolder;
    if (gTempOwner != ::getpid()) gTempFolder.clear(); // a forked child makes its own
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = JoinPath(base && *base ? base : "/tmp", "qor-XXXXXX");
    if (!::mkdtemp(tmpl.data())) {
        SetLastErrorFromErrno();
        return {};
    }
    static std::once_flag registered;
    std::call_once(registered, [] { std::atexit(RemoveTempFolderAtExit); });
    gTempFolder = tmpl;
    gTempOwner = ::getpid();
    return gTempFolder;
}

std::string CreateTempFile(std::string_view prefix, std::string_view folder) {
    std::string dir = folder.empty() ? TempFolder() : NativePath(folder);
    if (dir.empty()) return {};
    static std::atomic<std::uint32_t> counter{0};
    static thread_local std::mt19937 rng{std::random_device{}()};
    std::string pre(prefix.substr(0, 3)); // GetTempFileName keeps three characters of the prefix
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::uint32_t n = (counter.fetch_add(1) + (rng() & 0xFFFF)) & 0xFFFF;
        char name[32];
        std::snprintf(name, sizeof name, "%X.tmp", n ? n : 1);
        const std::string path = JoinPath(dir, pre + name);
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::close(fd);
            return path;
        }
        if (errno != EEXIST) {
            SetLastErrorFromErrno();
            return {};
        }
    }
    SetLastError(EEXIST);
    return {};
}

int RemoveTempFiles(std::string_view prefix) {
    std::string dir;
    {
        std::lock_guard lock(gTempMutex);
        if (gTempFolder.empty() || gTempOwner != ::getpid()) return 0;
        dir = gTempFolder;
    }
    int removed = 0;
    DIR* d = ::opendir(dir.c_str());
    if (!d) return 0;
    std::vector<std::string> names;
    while (dirent* e = ::readdir(d)) {
        if (IStartsWith(e->d_name, prefix) && std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, ".."))
            names.emplace_back(e->d_name);
    }
    ::closedir(d);
    for (const auto& n : names) {
        std::error_code ec;
        if (fs::remove_all(JoinPath(dir, n), ec) > 0) ++removed;
    }
    return removed;
}

} // namespace qor::os
