/*
 * Writes small text files to the temp folder and runs the area-file and load-ini parsers on them,
 * comparing status codes and parsed values. Write supplies the path for each parser call, except
 * where a file must be absent.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "qor/os/paths.h"
#include "zqccd/ccd_files.h"

namespace {

std::string Write(const std::string& name, const std::string& text) {
    std::string path = qor::os::JoinPath(qor::os::TempFolder(), name);
    // The temporary stream closes at the end of this statement, so the text is on disk before a
    // parser opens the path. Binary mode keeps each \n as written.
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

TEST(AreaFile, LineValues) {
    struct Case {
        const char* line;
        // A line without a colon is read whole, so "17" gives 17. "a:b:3" gives 0: the number
        // after a second colon is not picked up.
        long value;
    } cases[] = {{"X origin:12", 12}, {"x:  -5", -5}, {"abc", 0},
                 {"17", 17},          {"a:b:3", 0},   {"size:1024 px", 1024}};
    for (const Case& c : cases)
        EXPECT_EQ(zqccd::AreaLineValue(c.line), c.value) << c.line;
}

TEST(AreaFile, ReadsAreasNumberedFromZero) {
    const std::string path = Write("two.zqa", "Areas:2\nxo:1\nyo:1\nxs:1024\nys:128\nxb:1\nyb:128\n"
                                              "xo:1\nyo:129\nxs:1024\nys:128\nxb:2\nyb:128\n");
    long n = 0;
    std::vector<CZQCCDArea> areas;
    ASSERT_EQ(zqccd::ParseAreaFile(path, &n, &areas), S_OK);
    ASSERT_EQ(n, 2);
    ASSERT_EQ(areas.size(), 2u);
    EXPECT_EQ(areas[0].area, 0);
    EXPECT_EQ(areas[1].area, 1);
    EXPECT_EQ(areas[1].yOrigin, 129);
    EXPECT_EQ(areas[1].xBin, 2);
}

TEST(AreaFile, ShortOrMissingFilesAreRefused) {
    long n = 0;
    std::vector<CZQCCDArea> areas;
    EXPECT_EQ(zqccd::ParseAreaFile(Write("short.zqa", "Areas:2\nxo:1\nyo:1\n"), &n, &areas), E_FAIL);
    // A huge count with no area lines behind it must fail just like a short file.
    EXPECT_EQ(zqccd::ParseAreaFile(Write("huge.zqa", "Areas:999999999\n"), &n, &areas), E_FAIL);
    EXPECT_EQ(zqccd::ParseAreaFile("/nonexistent/area.zqa", &n, &areas), E_ACCESSDENIED);
    ASSERT_EQ(zqccd::ParseAreaFile(Write("zero.zqa", "Areas:0\n"), &n, &areas), S_OK);
    EXPECT_EQ(n, 0);
    EXPECT_TRUE(areas.empty());
}

TEST(CCDLoadIni, CommentsSkippedAndTheLastLineRead) {
    std::string text = "; comment\nCCD header line\n";
    for (int i = 1; i <= 16; ++i) {
        // These lines must not use up an index: value i still lands at e[i], so e[15] is 150 and
        // e[16] is 160.
        if (i == 4) text += " indented comment\n;another\n\n";
        text += std::to_string(i * 10) + (i % 2 ? " ; note\n" : ";x\n");
    }
    text += "999"; // no line break at the end
    std::vector<long> e;
    ASSERT_EQ(zqccd::ParseCCDLoadIni(Write("CCDLOAD.INI", text), &e), S_OK);
    ASSERT_GE(e.size(), 18u);
    EXPECT_EQ(e[2], 20);
    EXPECT_EQ(e[3], 30);
    EXPECT_EQ(e[15], 150);
    EXPECT_EQ(e[16], 160);
    EXPECT_EQ(e[17], 999);
}

TEST(CCDLoadIni, OverlongLineFails) {
    std::vector<long> e{1};
    EXPECT_EQ(zqccd::ParseCCDLoadIni(Write("long.ini", "h\n" + std::string(600, '1') + "\n"), &e), E_FAIL);
    // The element present before the call is still the only one after the failure.
    EXPECT_EQ(e.size(), 1u);
}

} // namespace
