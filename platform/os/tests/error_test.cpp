/*
 * Checks that a failed read leaves its error number with the calling thread alone, and that
 * numbers, errno and std::error_code values map to the expected codes and texts.
 */
#include "qor/os/error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <thread>

#include "qor/os/file.h"

using namespace qor::os;

TEST(LastError, IsPerThreadAndHasText) {
    SetLastError(0);
    EXPECT_EQ(GetLastError(), 0u);
    std::string content;
    EXPECT_TRUE(ReadWholeFile("/nonexistent/qor/file", content));
    EXPECT_EQ(GetLastError(), 2u); // ENOENT, the number of "file not found"
    EXPECT_EQ(LastErrorText(), "No such file or directory");
    // Starts at 99, so the 0 checked below must come from the new thread, which does not see the 2
    // stored here.
    std::uint32_t other = 99;
    std::thread([&] { other = GetLastError(); }).join();
    EXPECT_EQ(other, 0u);
    EXPECT_EQ(GetLastError(), 2u);
    struct Case {
        std::uint32_t code;
        const char* text;
    } cases[] = {{EACCES, "Permission denied"},
                 {ENOSPC, "No space left on device"},
                 {0, "The operation completed successfully"}};
    for (const auto& c : cases)
        EXPECT_EQ(SystemErrorText(c.code), c.text);
    // A number the system does not know still has to give some text.
    EXPECT_FALSE(SystemErrorText(123456).empty());
    errno = EEXIST;
    EXPECT_EQ(SetLastErrorFromErrno(), static_cast<std::uint32_t>(EEXIST));
    EXPECT_EQ(SetLastErrorFrom(std::make_error_code(std::errc::io_error)), static_cast<std::uint32_t>(EIO));
}
