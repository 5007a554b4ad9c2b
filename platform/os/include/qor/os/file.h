#pragma once
// Whole-file reading and atomic writing.
//
// WriteFileAtomic writes a temporary file in the target's folder, flushes it to disk and
// renames it over the target: readers see the old file or the new one, never a part. On any
// failure the temporary file is removed, the target is untouched and the error is returned
// (and set as the thread's last error). Only a regular file (or a missing one) is replaced: a
// device, pipe or socket is refused with invalid_argument. Temporary files of the same target
// that killed writers left behind are removed (the writer process is gone and the file unchanged
// for a minute, or the file is more than an hour old); a live writer's temporary file stays.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>

namespace qor::os {

std::error_code ReadWholeFile(const std::string& path, std::string& out);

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

// Test hook: called before each write of a file by this layer with the path being written
// (the temporary file for atomic writes) and the byte count; a non-zero error code makes the
// write fail with that error (disk full, I/O error). An empty function removes the hook.
using WriteFaultHook = std::function<std::error_code(const std::string& path, std::size_t bytes)>;
void SetWriteFaultHook(WriteFaultHook hook);

} // namespace qor::os
