// System errors in the Win32 numbering the callers report and show: each errno maps to the code
// of the same meaning, whose text says the same thing (EACCES is "Access is denied.", never the
// text of Win32 code 13).
#include <gtest/gtest.h>

#include <cerrno>

#include "qor/io/error.h"
#include "qor/os/error.h"

using namespace qor::io;

TEST(Errors, ErrnoMapsToTheWin32CodeOfTheSameMeaning) {
    struct Case {
        int err;
        uint32_t code;
        const char* text;
    };
    const Case cases[] = {
        {0, 0, "The operation completed successfully."},
        {ENOENT, kErrFileNotFound, "The system cannot find the file specified."},
        {EACCES, kErrAccessDenied, "Access is denied."},
        {EPERM, kErrAccessDenied, "Access is denied."},
        {ENOMEM, kErrNotEnoughMemory, "Not enough memory resources are available to process this command."},
        {EEXIST, kErrFileExists, "The file exists."},
        {ENOSPC, kErrDiskFull, "There is not enough space on the disk."},
        {EBUSY, kErrSharingViolation,
         "The process cannot access the file because it is being used by another process."},
        {ETIMEDOUT, kErrTimeout, "This operation returned because the timeout period expired."},
        {EIO, kErrGenFailure, "A device attached to the system is not functioning."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.err);
        EXPECT_EQ(Win32FromErrno(c.err), c.code);
        EXPECT_EQ(qor::os::Win32ErrorText(Win32FromErrno(c.err)), c.text);
    }
}
