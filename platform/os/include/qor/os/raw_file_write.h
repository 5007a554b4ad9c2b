// The product writes, renames and removes files through the one writer (qor/os/file.h): the raw
// calls are refused by cmake/write_guard/qor_write_guard.h. Code that must make a raw call (the
// writer itself, a handler that may only use async-signal-safe calls, a journal that holds its own
// descriptor) stands between QOR_FILE_WRITER_BEGIN("<why>") and QOR_FILE_WRITER_END, and its file
// has a row in the opt-in table of docs/platform-os.md.
#pragma once

#define QOR_FILE_WRITER_BEGIN(reason)                                                                        \
    _Pragma("GCC diagnostic push") _Pragma("GCC diagnostic ignored \"-Wdeprecated-declarations\"")
#define QOR_FILE_WRITER_END _Pragma("GCC diagnostic pop")
