#include "qor/os/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <random>

#include "qor/os/error.h"
#include "qor/os/paths.h"

namespace qor::os {

namespace {

std::mutex gHookMutex;
WriteFaultHook gHook;

std::error_code Errno() {
    return {errno, std::system_category()};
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

void SyncFolder(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

} // namespace

void SetWriteFaultHook(WriteFaultHook hook) {
    std::lock_guard lock(gHookMutex);
    gHook = std::move(hook);
}

std::error_code ReadWholeFile(const std::string& path, std::string& out) {
    out.clear();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Fail(Errno());
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd);
        return Fail(std::make_error_code(std::errc::is_a_directory));
    }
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
        out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return {};
}

std::error_code WriteFileAtomic(const std::string& given, std::string_view data,
                                const AtomicWriteOptions& options) {
    // A symbolic link stays a link: the file it points to is replaced.
    std::string path = given;
    struct stat lst {};
    if (::lstat(given.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode)) {
        if (char* real = ::realpath(given.c_str(), nullptr)) {
            path = real;
            std::free(real);
        }
    }
    const std::string folder = ParentFolder(path);
    const std::string name = FileNameOf(path);
    // Keep the permission bits of an existing target.
    int mode = options.mode;
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return Fail(std::make_error_code(std::errc::is_a_directory));
        mode = st.st_mode & 07777;
    }
    static thread_local std::mt19937_64 rng{std::random_device{}() ^ static_cast<std::uint64_t>(::getpid())};
    std::string temp;
    int fd = -1;
    for (int attempt = 0; attempt < 50 && fd < 0; ++attempt) {
        char suffix[40];
        std::snprintf(suffix, sizeof suffix, ".%s.%016llx.tmp", "w", static_cast<unsigned long long>(rng()));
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
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return Fail(Errno());
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        auto ec = Errno();
        ::close(fd);
        return Fail(ec);
    }
    const off_t oldSize = st.st_size;
    if (::lseek(fd, 0, SEEK_END) < 0) {
        auto ec = Errno();
        ::close(fd);
        return Fail(ec);
    }
    std::error_code ec = WriteAll(fd, path, data);
    if (!ec) MarkWritten(fd);
    if (!ec && durable && ::fdatasync(fd) != 0) ec = Errno();
    if (ec) {
        // Undo a partial append so the file stays as it was.
        if (::ftruncate(fd, oldSize) == 0 && durable) ::fdatasync(fd);
    }
    if (::close(fd) != 0 && !ec) ec = Errno();
    return ec ? Fail(ec) : ec;
}

} // namespace qor::os
