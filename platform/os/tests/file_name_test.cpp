/*
 * Runs a table of texts through SafeFileName and compares each result with the one file name
 * expected.
 */
#include "qor/os/file_name.h"

#include <gtest/gtest.h>

namespace {

struct Case {
    const char* text;
    // With '\0' a slash, backslash or colon is dropped; otherwise each becomes this character, so
    // "C:\\Temp\\x" with '_' gives "C__Temp_x".
    char replacement;
    const char* expected;
};

TEST(SafeFileName, KeepsTheNameInsideItsFolder) {
    // Names left with dots alone become underscores, one per dot: "/.." loses its slash, then
    // turns into "__".
    const Case cases[] = {
        {"Sample 1", '\0', "Sample 1"},
        {"..\\..\\etc/passwd", '\0', "....etcpasswd"},
        {"..\\..\\etc/passwd", '_', ".._.._etc_passwd"},
        {"C:\\Temp\\x", '\0', "CTempx"},
        {"C:\\Temp\\x", '_', "C__Temp_x"},
        {"..", '\0', "__"},
        {"...", '_', "___"},
        {".", '\0', "_"},
        {"/..", '\0', "__"},
        {"a..b", '\0', "a..b"},
        {".hidden", '\0', ".hidden"},
        {"tab\there\x7f\x01", '\0', "tabhere"},
        {"\xC2\xB5m \xC3\xA9t\xC3\xA9", '\0', "\xC2\xB5m \xC3\xA9t\xC3\xA9"},
        {"", '\0', ""},
        {"/\\:", '\0', ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(qor::os::SafeFileName(c.text, c.replacement), c.expected) << c.text;
}

} // namespace
