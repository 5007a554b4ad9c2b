// Export file names, folders and the two text formats.
#include <gtest/gtest.h>

#include <filesystem>

#include "export.h"
#include "map_list.h"
#include "qor/os/paths.h"

namespace qor::multiwell {
namespace {

// Checks how an export path is built from a kind's folder and its pairs of separator and argument,
// and how the points and names text files are written and read. A kind is the index 0, 1 or 2 into
// the settings, and an ExportPoint supplies the plate, well and counter values. The time built
// here is fixed at 4 March 2026, 05:06:07 (tm_mon counts from 0), so date parts can be compared as
// literal text.
std::tm Date() {
    std::tm t{};
    t.tm_year = 2026 - 1900;
    t.tm_mon = 2;
    t.tm_mday = 4;
    t.tm_hour = 5;
    t.tm_min = 6;
    t.tm_sec = 7;
    return t;
}

TEST(Export, Names) {
    ExportSettings s;
    ExportPoint p;
    p.plateId = "P7";
    p.wellName = "B3";
    p.column = 2;
    p.row = 1;
    p.repeat = 4;
    p.counter = 12;
    s.folder[0] = "c:\\out\\";
    EXPECT_EQ(BuildExportName(s, 0, p, Date()), "c:\\out\\P7-B3"); // spectra too by the well
    // Kind 1 has no folder set here and falls back to "c:\\".
    EXPECT_EQ(BuildExportName(s, 1, p, Date()), "c:\\P7-B3");
    // Every code, with an axis list of one axis (the second axis appends nothing).
    MapPointList points;
    // The 3 is the axis position, an index into the four values, so it stands for the value 4.
    points.axes.push_back(MapAxis{"X", 3, {1, 2, 3, 4}});
    p.points = &points;
    // Codes 1 to 10 go into slots 0 to 9. The last two print row 1 and then column 2, counted from
    // 0, although the well is called B3.
    for (std::uint32_t i = 0; i < 10; ++i) {
        s.argument[2][i] = i + 1;
        s.separator[2][i] = i ? "_" : "";
    }
    EXPECT_EQ(BuildExportName(s, 2, p, Date()), "c:\\26_03_04_05_06_07_P7_B3_1_2");
    s.argument[2] = {kPartNInWell, kPartGlobalN, kPartAxis1, kPartAxis2};
    s.separator[2] = {"", "_", "_", "_"};
    // The axis part prints the position 3, not the value 4 found there. The last "_" stays because
    // a separator is written even when its argument adds nothing.
    EXPECT_EQ(BuildExportName(s, 2, p, Date()), "c:\\4_12_3_");
}

TEST(Export, DataCannotLeaveTheFolderButSeparatorsMayMakeFolders) {
    ExportSettings s;
    s.folder[0] = "c:\\out\\";
    s.separator[0][1] = "\\sub-";
    ExportPoint p;
    p.plateId = "..";
    p.wellName = "..\\..\\etc/x:y";
    // A part that is just ".." turns into "__". In the longer name only the slashes and the colon
    // are replaced, which leaves its dots harmless as path steps. The backslash of the separator
    // "\\sub-" survives and makes a folder.
    EXPECT_EQ(BuildExportName(s, 0, p, Date()), "c:\\out\\__\\sub-.._.._etc_x_y");
    // A control character is dropped, not replaced by "_".
    EXPECT_EQ(SafeNamePart("a\tb"), "ab");
}

TEST(Export, FoldersAndExtensions) {
    const std::string root = os::TempFolder() + "/export-test";
    ::setenv("QOR_DATA", root.c_str(), 1);
    // Both kinds of slash divide folders, and drive c: becomes the folder "c" below QOR_DATA.
    EXPECT_TRUE(MakeDirectoryPath("c:\\a\\b/c\\name"));
    EXPECT_TRUE(std::filesystem::is_directory(root + "/c/a/b/c"));
    std::filesystem::remove_all(root);
    ::unsetenv("QOR_DATA");
    // The dot in the folder "x.y" must not pass for the start of an extension.
    EXPECT_EQ(AppendDefaultExtension("c:\\x.y\\P7-B3", "txt"), "c:\\x.y\\P7-B3.txt");
    EXPECT_EQ(AppendDefaultExtension("c:\\P7-B3.spc", "txt"), "c:\\P7-B3.spc");
    EXPECT_EQ(AppendDefaultExtension("c:\\P7-B3", ".txt"), "c:\\P7-B3.txt"); // filters give the dot
}

TEST(TextFiles, Points) {
    MapList list;
    const double a[3] = {1.5, -2, 1e-7}, b[3] = {4, 5, 6};
    list.AddPoint(0, 0, a, nullptr, nullptr);
    list.AddPoint(0, 0, b, nullptr, nullptr);
    list.SetUse(1, 0);
    // Point 1 is switched off, so only point 0 is written.
    EXPECT_EQ(PointsFileText(list), "1.5, -2, 1e-07\r\n");
    // CR LF, LF CR and CR CR between lines leave no empty point, and the last line needs no line
    // break. A number missing from a line reads as 0, as in "4,5".
    const auto points = ParsePointsFile("1, 2, 3\r\n4,5\n\r7.5 ,8,9\r\r10, 11, 12");
    ASSERT_EQ(points.size(), 4u);
    EXPECT_EQ(points[1], (std::array<double, 3>{4, 5, 0}));
    EXPECT_EQ(points[2], (std::array<double, 3>{7.5, 0, 0})); // a blank before the comma ends the line
    EXPECT_EQ(points[3], (std::array<double, 3>{10, 11, 12}));
}

TEST(TextFiles, Names) {
    const auto cells = ParseNamesFile("a;b\r\nc");
    ASSERT_EQ(cells.size(), 3u);
    EXPECT_EQ(cells[0].text, "a");
    EXPECT_EQ(cells[1].column, 1);
    EXPECT_EQ(cells[1].text, "b");
    EXPECT_EQ(cells[2].column, 0);
    EXPECT_EQ(cells[2].row, 1);
    EXPECT_EQ(cells[2].text, "c");
    const auto tabs = ParseNamesFile("x\t,y\n");
    // Tab and comma both divide cells, so "x\t,y" has an empty cell in the middle. The final line
    // break adds no fourth cell.
    ASSERT_EQ(tabs.size(), 3u);
    EXPECT_EQ(tabs[1].text, "");
}

} // namespace
} // namespace qor::multiwell
