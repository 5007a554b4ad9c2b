#pragma once
// Whole-file reading and the one writer of every file the program keeps.
//
// WriteFileAtomic writes a temporary file in the target's folder, flushes it to disk and
// renames it over the target: readers see the old file or the new one, never a part. On any
// failure the temporary file is removed, the target is untouched and the error is returned
// (and set as the thread's last error). Only a regular file (or a missing one) is replaced: a
// link at the name is refused (too_many_symbolic_link_levels, never followed), a device, pipe or
// socket with invalid_argument, and a read-only file (no write permission bit, or one the
// process may not write) with permission_denied. Temporary files of the same target that killed
// writers left behind are removed (the writer process is gone and the file unchanged for a
// minute, or the file is more than an hour old); a live writer's temporary file stays.
//
// Every writer here opens without following a link and without blocking on a pipe; what is not
// a regular file is refused. WriteErrorText gives the reason of a refusal in words for a box.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>

namespace qor::os {

// Reads a whole file. A pipe or socket is refused (invalid_argument) without waiting, and a
// file larger than ReadAllowance() with not_enough_memory before anything is read.
std::error_code ReadWholeFile(const std::string& path, std::string& out);
// The most a reader takes into memory at once: a quarter of the physical memory or of the
// process's address-space or data limit, whichever is least. Readers that read a file in their
// own way check its size against it before they read.
std::uint64_t ReadAllowance();

struct AtomicWriteOptions {
    bool durable = true; // fsync the file before the rename and the folder after it
    int mode = 0666;     // permission bits of a new file (less umask); an existing target keeps its own
};
std::error_code WriteFileAtomic(const std::string& path, std::string_view data,
                                const AtomicWriteOptions& options = {});
// Removes from `folder` the temporary files of atomic writes that ended without finishing (the
// writing process was killed): those of a process that no longer runs, and any old enough to
// belong to no live write. Temporary files of live writers, and every other file, stay.
void RemoveLeftTemporaryFiles(const std::string& folder);

// Appends `data` to an existing regular file in one write at the end of the file (O_APPEND), so
// concurrent appenders (threads or processes) never lose or tear each other's data when each
// passes whole lines. A short or failed write is undone while it is still the file's end and
// the error returned. Used where a whole rewrite would cost too much and appending keeps the
// file valid.
std::error_code AppendToFile(const std::string& path, std::string_view data, bool durable = true);
// The same, and a missing file is made: `header` and `data` are then its first write.
struct AppendOptions {
    bool durable = true;
    bool create = false;     // make the file when it is missing
    std::string_view header; // written before `data` when this call makes the file
    int mode = 0666;         // permission bits of a made file (less umask)
};
std::error_code AppendToFile(const std::string& path, std::string_view data, const AppendOptions& options);

// Removes a file: a link at the name goes itself (its target is never touched); a folder is
// refused (is_a_directory). A missing file is no_such_file_or_directory, which a caller that only
// wants the name gone may take as done.
std::error_code RemoveFile(const std::string& path);
// Removes a folder and everything under it, following no link (a link inside goes itself).
std::error_code RemoveFolderTree(const std::string& path);
// Renames a file within its file system. What stands at `to` is replaced only when it is a
// regular file the process may write: a link, a folder, a pipe and a read-only file there are
// refused as WriteFileAtomic refuses them.
std::error_code RenameFile(const std::string& from, const std::string& to);
// Copies a regular file (read whole, within ReadAllowance) to `to` with WriteFileAtomic; an
// existing `to` is kept with file_exists unless `replace`.
std::error_code CopyFile(const std::string& from, const std::string& to, bool replace = true);

// The reason of a failed write or read in words, for a box or a log line: "the disk is full",
// "the file is read-only", "the name is a link, which is not followed", ...
std::string WriteErrorText(const std::error_code& ec);

// An exclusive lock between processes on a lock file of its own (made when missing). Only a
// regular file is a lock: a link there is refused and never followed, a pipe never waited on;
// a lock that cannot be taken is an error the caller must fail its write with, never a reason
// to go on unlocked. `wait` false: another holder makes it fail with
// resource_unavailable_try_again at once.
class [[nodiscard]] FileLock {
public:
    FileLock() = default;
    explicit FileLock(const std::string& path, bool wait = true);
    ~FileLock();
    FileLock(FileLock&& other) noexcept;
    FileLock& operator=(FileLock&& other) noexcept;
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    bool held() const { return fd_ >= 0; }
    std::error_code error() const { return error_; }
    int fd() const { return fd_; } // the open lock file (appends to a held log go through it)

private:
    int fd_ = -1;
    std::error_code error_;
};

// Test hook: called before each write of a file by this layer with the path being written
// (the temporary file for atomic writes) and the byte count; a non-zero error code makes the
// write fail with that error (disk full, I/O error). An empty function removes the hook.
using WriteFaultHook = std::function<std::error_code(const std::string& path, std::size_t bytes)>;
void SetWriteFaultHook(WriteFaultHook hook);

// The file that this running copy of the program writes among `path`, "<stem>.copy2<ext>", ...,
// "<stem>.copy64<ext>": the first one no other running copy holds. Its lock (on the file itself,
// made when missing) is kept in `held` for as long as the copy writes it; a log or trace is only
// ever appended to. "" when none can be taken, with the reason in `held.error()` (a link or a
// pipe at the name, a folder that cannot be written).
std::string TakeCopyFile(const std::string& path, FileLock& held);

} // namespace qor::os
