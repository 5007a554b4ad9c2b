#include "qor/os/file.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <random>
#include <vector>

#include "qor/os/error.h"
#include "qor/os/paths.h"
#include "qor/os/raw_file_write.h"
#include "qor/os/save_folders.h"

// The one writer: the raw calls the rest of the product is built without are made here.
QOR_FILE_WRITER_BEGIN("the one writer of the product")

namespace qor::os {

namespace {

std::mutex gHookMutex;
WriteFaultHook gHook;

std::error_code Errno() {
    return {errno, std::system_category()};
}

// The error of a failed open: a pipe with no reader (opened without waiting) reads as what it
// is, a name that is no regular file.
std::error_code OpenErrno() {
    if (errno == ENXIO) return std::make_error_code(std::errc::invalid_argument);
    return Errno();
}

std::error_code Fail(const std::error_code& ec) {
    SetLastErrorFrom(ec);
    return ec;
}

std::error_code AskHook(const std::string& path, std::size_t bytes) {
    std::lock_guard lock(gHookMutex);
    if (!gHook) return {};
    return gHook(path, bytes);
}

std::error_code WriteAll(int fd, const std::string& path, std::string_view data) {
    if (auto ec = AskHook(path, data.size())) return ec;
    const char* p = data.data();
    std::size_t left = data.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return Errno();
        }
        if (n == 0) return std::make_error_code(std::errc::no_space_on_device);
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return {};
}

// Sets the modification time from the fine-grained clock. File times taken by the kernel are
// coarse (a tick), so two quick writes of the same size could otherwise look alike to a reader
// that checks inode, size and times (an inode number can come back after the old file went).
void MarkWritten(int fd) {
    timespec ts[2];
    ::clock_gettime(CLOCK_REALTIME, &ts[1]);
    ts[0] = ts[1];
    ::futimens(fd, ts);
}

// Temporary files of an atomic write are named ".<target>.<pid>.<random>.tmp" (writers before
// the pid was part of the name used ".<target>.w.<random>.tmp").
constexpr const char* kTempEnd = ".tmp";
constexpr std::size_t kRandomDigits = 16;
// A temporary file this old belongs to no live write, whatever its name says (a pid can be
// reused by an unrelated process).
constexpr std::int64_t kStaleAfterSeconds = 60 * 60;
// A writer whose pid is not running counts as gone only once its file has not changed for this
// long (a pid from another pid namespace sharing the folder is not visible here).
constexpr std::int64_t kGoneAfterSeconds = 60;

std::string TempNameStart(const std::string& target) {
    return "." + target + ".";
}

// The writer pid in a temporary name of `target`: 0 for the older form without one, -1 when
// the name is no temporary file of that target.
long TempWriterPid(const std::string& name, const std::string& target) {
    const std::string start = TempNameStart(target);
    const std::size_t endLen = std::char_traits<char>::length(kTempEnd);
    if (name.size() < start.size() + endLen + kRandomDigits + 2) return -1;
    if (name.compare(0, start.size(), start) != 0) return -1;
    if (name.compare(name.size() - endLen, endLen, kTempEnd) != 0) return -1;
    const std::string middle = name.substr(start.size(), name.size() - start.size() - endLen);
    const std::size_t dot = middle.find('.');
    if (dot == std::string::npos || middle.size() - dot - 1 != kRandomDigits) return -1;
    for (std::size_t i = dot + 1; i < middle.size(); ++i)
        if (!std::isxdigit(static_cast<unsigned char>(middle[i]))) return -1;
    const std::string writer = middle.substr(0, dot);
    if (writer == "w") return 0;
    if (writer.empty() || writer.size() > 10) return -1;
    long pid = 0;
    for (char c : writer) {
        if (c < '0' || c > '9') return -1;
        pid = pid * 10 + (c - '0');
    }
    return pid > 0 ? pid : -1;
}

// Removes the temporary files that killed writers of `target` left in `folder`: those of a
// process that no longer exists, and any that is old enough to belong to no live write. A
// temporary file of a live writer (another process, or another thread of this one) stays.
void RemoveStaleTemps(const std::string& folder, const std::string& target) {
    DIR* d = ::opendir(folder.c_str());
    if (!d) return;
    std::vector<std::string> stale;
    const std::string start = TempNameStart(target);
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    while (dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name.compare(0, start.size(), start) != 0) continue;
        const long pid = TempWriterPid(name, target);
        if (pid < 0) continue;
        const std::string path = JoinPath(folder, name);
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        const std::int64_t age = now.tv_sec - st.st_mtim.tv_sec;
        const bool old = age > kStaleAfterSeconds;
        const bool writerGone =
            pid > 0 && age > kGoneAfterSeconds && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
        if (old || writerGone) stale.push_back(path);
    }
    ::closedir(d);
    for (const auto& p : stale)
        ::unlink(p.c_str());
}

// The target a temporary name belongs to: ".<target>.<pid|w>.<16 hex>.tmp" gives <target>; empty
// for any other name.
std::string TempTargetOf(const std::string& name) {
    const std::size_t endLen = std::char_traits<char>::length(kTempEnd);
    if (name.size() < 2 + endLen + kRandomDigits + 2 || name[0] != '.') return {};
    const std::size_t randomDot = name.size() - endLen - kRandomDigits - 1;
    if (name[randomDot] != '.') return {};
    const std::size_t writerDot = name.rfind('.', randomDot - 1);
    if (writerDot == std::string::npos || writerDot < 2) return {};
    const std::string target = name.substr(1, writerDot - 1);
    return TempWriterPid(name, target) >= 0 ? target : std::string();
}

void SyncFolder(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

} // namespace

void RemoveLeftTemporaryFiles(const std::string& folder) {
    DIR* d = ::opendir(folder.c_str());
    if (!d) return;
    std::vector<std::string> targets;
    while (dirent* e = ::readdir(d)) {
        const std::string target = TempTargetOf(e->d_name);
        if (!target.empty() && std::find(targets.begin(), targets.end(), target) == targets.end())
            targets.push_back(target);
    }
    ::closedir(d);
    for (const std::string& target : targets)
        RemoveStaleTemps(folder, target);
}

void SetWriteFaultHook(WriteFaultHook hook) {
    std::lock_guard lock(gHookMutex);
    gHook = std::move(hook);
}

std::uint64_t ReadAllowance() {
    std::uint64_t limit = UINT64_MAX;
    const long pages = ::sysconf(_SC_PHYS_PAGES), pageSize = ::sysconf(_SC_PAGE_SIZE);
    if (pages > 0 && pageSize > 0)
        limit = static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize);
    for (int resource : {RLIMIT_AS, RLIMIT_DATA}) {
        rlimit rl{};
        if (::getrlimit(resource, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY)
            limit = std::min<std::uint64_t>(limit, rl.rlim_cur);
    }
    return limit / 4;
}

std::error_code ReadWholeFile(const std::string& path, std::string& out) {
    out.clear();
    // Not waiting for a pipe's writer: a name that is no file is refused below.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return Fail(Errno());
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        auto ec = Errno();
        ::close(fd);
        return Fail(ec);
    }
    std::error_code refused;
    if (S_ISDIR(st.st_mode))
        refused = std::make_error_code(std::errc::is_a_directory);
    else if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode))
        refused = std::make_error_code(std::errc::invalid_argument);
    else if (st.st_size > 0 && static_cast<std::uint64_t>(st.st_size) > ReadAllowance())
        refused = std::make_error_code(std::errc::not_enough_memory); // refused before a byte is read
    if (refused) {
        ::close(fd);
        return Fail(refused);
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    if (st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size));
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            auto ec = Errno();
            ::close(fd);
            out.clear();
            return Fail(ec);
        }
        if (n == 0) break;
        if (out.size() + static_cast<std::size_t>(n) > ReadAllowance()) { // grew while read
            ::close(fd);
            out = std::string();
            return Fail(std::make_error_code(std::errc::not_enough_memory));
        }
        out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return {};
}

std::error_code WriteFileAtomic(const std::string& path, std::string_view data,
                                const AtomicWriteOptions& options) {
    const std::string folder = ParentFolder(path);
    const std::string name = FileNameOf(path);
    // Only a regular file is replaced: a link is not followed, a device, a pipe or a socket is
    // refused, and so is a read-only file (for everyone: its mode has no write bit). Keep the
    // permission bits of an existing target.
    int mode = options.mode;
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) {
        if (S_ISLNK(st.st_mode)) return Fail(std::make_error_code(std::errc::too_many_symbolic_link_levels));
        if (S_ISDIR(st.st_mode)) return Fail(std::make_error_code(std::errc::is_a_directory));
        if (!S_ISREG(st.st_mode)) return Fail(std::make_error_code(std::errc::invalid_argument));
        if ((st.st_mode & 0222) == 0) return Fail(std::make_error_code(std::errc::permission_denied));
        if (::access(path.c_str(), W_OK) != 0) return Fail(Errno());
        mode = st.st_mode & 07777;
    }
    RemoveStaleTemps(folder, name);
    static thread_local std::mt19937_64 rng{std::random_device{}() ^ static_cast<std::uint64_t>(::getpid())};
    std::string temp;
    int fd = -1;
    for (int attempt = 0; attempt < 50 && fd < 0; ++attempt) {
        char suffix[48];
        std::snprintf(suffix, sizeof suffix, ".%ld.%016llx%s", static_cast<long>(::getpid()),
                      static_cast<unsigned long long>(rng()), kTempEnd);
        temp = JoinPath(folder, "." + name + suffix);
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd < 0 && errno != EEXIST) return Fail(Errno());
    }
    if (fd < 0) return Fail(std::make_error_code(std::errc::file_exists));
    if (mode != options.mode) ::fchmod(fd, static_cast<mode_t>(mode)); // umask must not narrow a kept mode

    std::error_code ec = WriteAll(fd, temp, data);
    if (!ec) MarkWritten(fd);
    if (!ec && options.durable && ::fsync(fd) != 0) ec = Errno();
    if (::close(fd) != 0 && !ec) ec = Errno();
    if (!ec && ::rename(temp.c_str(), path.c_str()) != 0) ec = Errno();
    if (ec) {
        ::unlink(temp.c_str());
        return Fail(ec);
    }
    if (options.durable) SyncFolder(folder);
    return {};
}

std::error_code AppendToFile(const std::string& path, std::string_view data, bool durable) {
    AppendOptions options;
    options.durable = durable;
    return AppendToFile(path, data, options);
}

std::error_code AppendToFile(const std::string& path, std::string_view data, const AppendOptions& options) {
    // O_APPEND: every write lands at the end of the file as it is at that moment, so writers
    // that append at the same time (threads or processes) never overwrite each other's data.
    // Never through a link, never waiting for a pipe's reader.
    constexpr int kFlags = O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
    bool made = false;
    int fd = -1;
    if (options.create) {
        fd = ::open(path.c_str(), kFlags | O_CREAT | O_EXCL, options.mode);
        made = fd >= 0;
        if (fd < 0 && errno != EEXIST) return Fail(OpenErrno());
    }
    if (fd < 0) fd = ::open(path.c_str(), kFlags);
    if (fd < 0) return Fail(OpenErrno());
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        auto ec = S_ISREG(st.st_mode) ? Errno() : std::make_error_code(std::errc::invalid_argument);
        ::close(fd);
        return Fail(ec);
    }
    // A read-only file is not appended to, for every user (as the atomic writer refuses to
    // replace one): a user who may write anything must still not add to it.
    if (!made && (st.st_mode & 0222) == 0) {
        ::close(fd);
        return Fail(std::make_error_code(std::errc::permission_denied));
    }
    std::string joined;
    if (made && !options.header.empty()) {
        joined.reserve(options.header.size() + data.size());
        joined.append(options.header).append(data);
        data = joined;
    }
    std::error_code ec = AskHook(path, data.size());
    std::size_t written = 0;
    off_t end = -1;
    while (!ec && written < data.size()) {
        const ssize_t n = ::write(fd, data.data() + written, data.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            ec = Errno();
        } else if (n == 0) {
            ec = std::make_error_code(std::errc::no_space_on_device);
        } else {
            written += static_cast<std::size_t>(n);
            end = ::lseek(fd, 0, SEEK_CUR);
        }
    }
    if (!ec) MarkWritten(fd);
    if (!ec && options.durable && ::fdatasync(fd) != 0) ec = Errno();
    if (ec && written > 0 && end >= 0) {
        // Undo a partial append so the file stays as it was, but only while the part is still
        // the file's end: cutting back under another writer's data would lose it.
        struct stat now {};
        if (::fstat(fd, &now) == 0 && now.st_size == end &&
            ::ftruncate(fd, end - static_cast<off_t>(written)) == 0 && options.durable)
            ::fdatasync(fd);
    }
    if (::close(fd) != 0 && !ec) ec = Errno();
    // A file this call made and could not fill goes again: no empty or headless log is left.
    if (ec && made) {
        struct stat now {};
        if (::lstat(path.c_str(), &now) == 0 && now.st_ino == st.st_ino && now.st_dev == st.st_dev &&
            now.st_size == 0)
            ::unlink(path.c_str());
    }
    return ec ? Fail(ec) : ec;
}

namespace {

// Why an existing `path` may not be replaced or removed by a write: a link (never followed), a
// folder, what is no regular file, a read-only file. {} when it is missing or may be written.
std::error_code RefuseReplacing(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT ? std::error_code() : Errno();
    if (S_ISLNK(st.st_mode)) return std::make_error_code(std::errc::too_many_symbolic_link_levels);
    if (S_ISDIR(st.st_mode)) return std::make_error_code(std::errc::is_a_directory);
    if (!S_ISREG(st.st_mode)) return std::make_error_code(std::errc::invalid_argument);
    if ((st.st_mode & 0222) == 0) return std::make_error_code(std::errc::permission_denied);
    if (::access(path.c_str(), W_OK) != 0) return Errno();
    return {};
}

} // namespace

std::error_code RemoveFile(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return Fail(Errno());
    if (S_ISDIR(st.st_mode)) return Fail(std::make_error_code(std::errc::is_a_directory));
    if (::unlink(path.c_str()) != 0) return Fail(Errno());
    return {};
}

std::error_code RemoveFolderTree(const std::string& path) {
    std::error_code ec;
    std::filesystem::remove_all(path, ec); // removes links themselves, never what they name
    return ec ? Fail(ec) : ec;
}

std::error_code RenameFile(const std::string& from, const std::string& to) {
    struct stat st {};
    if (::lstat(from.c_str(), &st) != 0) return Fail(Errno());
    if (S_ISDIR(st.st_mode)) return Fail(std::make_error_code(std::errc::is_a_directory));
    if (auto ec = RefuseReplacing(to)) return Fail(ec);
    if (::rename(from.c_str(), to.c_str()) != 0) return Fail(Errno());
    return {};
}

std::error_code CopyFile(const std::string& from, const std::string& to, bool replace) {
    struct stat st {};
    if (!replace && ::lstat(to.c_str(), &st) == 0) return Fail(std::make_error_code(std::errc::file_exists));
    if (::stat(from.c_str(), &st) != 0) return Fail(Errno());
    if (!S_ISREG(st.st_mode)) return Fail(std::make_error_code(std::errc::invalid_argument));
    std::string data;
    if (auto ec = ReadWholeFile(from, data)) return ec;
    AtomicWriteOptions options;
    options.mode = static_cast<int>(st.st_mode & 0777);
    return WriteFileAtomic(to, data, options);
}

namespace {

std::string SaveFoldersFile() {
    return JoinPath(DataRoot(), "SaveFolders.txt");
}

} // namespace

std::vector<std::string> RememberedSaveFolders() {
    std::vector<std::string> folders;
    std::string text;
    if (ReadWholeFile(SaveFoldersFile(), text)) return folders;
    std::size_t at = 0;
    while (at < text.size() && folders.size() < kRememberedSaveFolders) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        at = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] != '/') continue;
        if (std::find(folders.begin(), folders.end(), line) == folders.end()) folders.push_back(line);
    }
    return folders;
}

void RememberSaveFolder(const std::string& path) {
    std::string folder = ParentFolder(path);
    if (folder.empty() || folder[0] != '/') {
        std::error_code ec;
        folder = std::filesystem::absolute(folder.empty() ? std::string(".") : folder, ec)
                     .lexically_normal()
                     .string();
        if (ec) return;
    }
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    std::string root = DataRoot();
    while (root.size() > 1 && root.back() == '/')
        root.pop_back();
    if (root.empty() || folder == root) return; // swept at every start anyway
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    std::vector<std::string> folders = RememberedSaveFolders();
    if (!folders.empty() && folders.front() == folder) return;
    folders.erase(std::remove(folders.begin(), folders.end(), folder), folders.end());
    folders.insert(folders.begin(), folder);
    if (folders.size() > kRememberedSaveFolders) folders.resize(kRememberedSaveFolders);
    std::string text;
    for (const std::string& f : folders)
        text += f + "\n";
    WriteFileAtomic(SaveFoldersFile(), text, {false});
}

std::string WriteErrorText(const std::error_code& ec) {
    if (!ec) return {};
    if (ec.category() == std::system_category() || ec.category() == std::generic_category()) {
        switch (ec.value()) {
        case ENOSPC:
        case EDQUOT:
        case EFBIG:
            return "the disk is full";
        case EACCES:
        case EPERM:
            return "the file or its folder is read-only";
        case EROFS:
            return "the disk is read-only";
        case ELOOP:
            return "the name is a link, which is not followed";
        case EINVAL:
        case ENXIO:
            return "the name is not a regular file (a pipe, a device or a socket)";
        case EISDIR:
            return "the name is a folder";
        case EAGAIN:
            return "another running copy of the program holds the file";
        case ENOENT:
            return "the file or its folder does not exist";
        case EFAULT:
        case ENOMEM:
            return "the file is larger than the program allows itself";
        default:
            break;
        }
    }
    return ec.message();
}

FileLock::FileLock(const std::string& path, bool wait) {
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0666);
    if (fd_ < 0) {
        error_ = Fail(OpenErrno());
        return;
    }
    struct stat st {};
    if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
        error_ = Fail(std::make_error_code(std::errc::invalid_argument));
        ::close(fd_);
        fd_ = -1;
        return;
    }
    int r;
    while ((r = ::flock(fd_, wait ? LOCK_EX : LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    if (r != 0) {
        error_ = Fail(errno == EWOULDBLOCK ? std::make_error_code(std::errc::resource_unavailable_try_again)
                                           : Errno());
        ::close(fd_);
        fd_ = -1;
    }
}

FileLock::~FileLock() {
    if (fd_ >= 0) ::close(fd_);
}

FileLock::FileLock(FileLock&& other) noexcept : fd_(other.fd_), error_(other.error_) {
    other.fd_ = -1;
}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.fd_;
        error_ = other.error_;
        other.fd_ = -1;
    }
    return *this;
}

std::string TakeCopyFile(const std::string& path, FileLock& held) {
    const std::string folder = ParentFolder(path), name = FileNameOf(path);
    const std::size_t dot = name.rfind('.');
    const std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
    const std::string ext = stem.size() == name.size() ? std::string() : name.substr(dot);
    constexpr int kCopies = 64;
    for (int copy = 1; copy <= kCopies; ++copy) {
        const std::string candidate =
            copy == 1 ? path : JoinPath(folder, stem + ".copy" + std::to_string(copy) + ext);
        held = FileLock(candidate, false);
        if (held.held()) return candidate;
        if (held.error() != std::errc::resource_unavailable_try_again) return {}; // not only taken: refused
    }
    return {};
}

} // namespace qor::os

QOR_FILE_WRITER_END
