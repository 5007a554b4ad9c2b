#pragma once
// Private to QorOs: the identity of a file on disk, to notice that another process changed it.

#include <sys/stat.h>

#include <string>
#include <system_error>

namespace qor::os::detail {

struct FileStamp {
    bool exists = false;
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    timespec mtime{};
    timespec ctime{};

    bool operator==(const FileStamp& o) const {
        return exists == o.exists && dev == o.dev && ino == o.ino && size == o.size &&
               mtime.tv_sec == o.mtime.tv_sec && mtime.tv_nsec == o.mtime.tv_nsec &&
               ctime.tv_sec == o.ctime.tv_sec && ctime.tv_nsec == o.ctime.tv_nsec;
    }
};

FileStamp StampOf(const struct stat& st);
FileStamp StampOf(const std::string& path); // exists == false when there is no such file

// Reads a whole file and the stamp of exactly the file that was read (taken from the open file,
// so a replacement racing with the read is noticed at the next check). A missing file is no
// error: empty text, stamp.exists == false.
std::error_code ReadWithStamp(const std::string& path, std::string& text, FileStamp& stamp);

} // namespace qor::os::detail
