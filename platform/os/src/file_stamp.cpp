/*
 * Turns stat results into stamps that can be compared, and loads a file's text together with its
 * stamp. One descriptor serves the type check, the stamp and the read; each failure after opening
 * closes it and leaves the stamp at its default, so exists is true only after a complete read.
 */
#include "file_stamp.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace qor::os::detail {

FileStamp StampOf(const struct stat& st) {
    FileStamp s;
    s.exists = true;
    s.dev = st.st_dev;
    s.ino = st.st_ino;
    s.size = st.st_size;
    s.mtime = st.st_mtim;
    s.ctime = st.st_ctim;
    return s;
}

FileStamp StampOf(const std::string& path) {
    struct stat st {};
    // A stat failure of another kind, such as a denied directory, gives the same stamp as a
    // missing file.
    if (::stat(path.c_str(), &st) != 0) return {};
    return StampOf(st);
}

std::error_code ReadWithStamp(const std::string& path, std::string& text, FileStamp& stamp) {
    text.clear();
    stamp = FileStamp();
    // A pipe at the name is never waited on (nobody may ever write to it): opened without
    // blocking and refused, as anything but a regular file is.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        if (errno == ENOENT) return {};
        return {errno, std::system_category()};
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        // Captured before close, which may overwrite errno.
        std::error_code ec(errno, std::system_category());
        ::close(fd);
        return ec;
    }
    if (S_ISDIR(st.st_mode)) {
        ::close(fd);
        return std::make_error_code(std::errc::is_a_directory);
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return std::make_error_code(std::errc::invalid_argument);
    }
    text.reserve(static_cast<std::size_t>(st.st_size));
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            std::error_code ec(errno, std::system_category());
            ::close(fd);
            text.clear();
            return ec;
        }
        if (n == 0) break;
        text.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    // st was taken before the first read, so a write during the loop that moves size or times
    // shows at the next comparison.
    stamp = StampOf(st);
    return {};
}

} // namespace qor::os::detail
