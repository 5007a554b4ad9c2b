// Names, counters, date parts, folders and the filter choice of multi-point saving.
#include <gtest/gtest.h>

#include "naming.h"

namespace qor::multipoint {
namespace {

// The tm structure counts years from 1900 and months from 0, so 2024, 5, 17 is stored as 124, 4,
// 17.
std::tm Day(int year, int month, int day) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    return t;
}

TEST(Naming, DatedFolderListNameAndCounter) {
    SaveSettings s;
    s.folder = "C:\\Data\\";
    s.date = 1;
    s.listName = 1;
    s.file = "S";
    s.count = 1;
    s.counter = "01";
    const std::tm t = Day(2024, 5, 17);
    // NextName uses the counter as it stands and then raises it, so "01" names S01 and the next
    // call gives S02.
    std::string name = NextName(s, "");
    EXPECT_EQ("C:\\Data\\24.05.17\\Wafer7\\S01", BuildSavePath(s, "Wafer7", name, t));
    name = NextName(s, "");
    EXPECT_EQ("S02", name);
    EXPECT_EQ(
        (std::vector<std::string>{"C:\\Data\\", "C:\\Data\\24.05.17\\", "C:\\Data\\24.05.17\\Wafer7\\"}),
        FolderPrefixes(BuildSavePath(s, "Wafer7", name, t)));
    // A folder without a trailing separator is joined to the date directly.
    s.folder = "C:\\Data";
    s.listName = 0;
    EXPECT_EQ("C:\\Data24.05.17\\x", BuildSavePath(s, "", "x", t));
}

// Leading zeros hold the width until the number outgrows it: 007 becomes 008, 099 becomes 100, and
// 9 becomes 10. An empty counter counts as 0.
TEST(Naming, Counters) {
    struct Case {
        const char *before, *name, *after;
    } cases[] = {
        {"007", "007", "008"}, {"7", "7", "8"}, {"099", "099", "100"}, {"", "0", "1"}, {"9", "9", "10"}};
    for (const Case& c : cases) {
        SaveSettings s;
        s.count = 1;
        s.counter = c.before;
        EXPECT_EQ(c.name, NextName(s, "")) << c.before;
        EXPECT_EQ(c.after, s.counter) << c.before;
    }
}

TEST(Naming, NamesFromFileCommentAndCounter) {
    SaveSettings s; // everything off, "File" empty: the counter all the same
    s.counter = "3";
    EXPECT_EQ("3", NextName(s, "ignored"));
    s.file = "W";
    s.comment = 1;
    // The call before has raised the counter from 3 to 4; this one neither shows nor raises it.
    EXPECT_EQ("Wp1", NextName(s, "p1")); // no counter: the name is not empty
    EXPECT_EQ("4", s.counter);
    s.count = 1;
    EXPECT_EQ("Wp1-4", NextName(s, "p1"));
    // A comment from a file cannot leave the folder.
    EXPECT_EQ("W.._.._x-5", NextName(s, "../../x"));
}

// One letter prints the number bare and two print two digits, so the year 2009 is 9 for y; three
// or four Y print the full year.
TEST(Naming, DateParts) {
    struct Case {
        const char* pattern;
        std::tm t;
        const char* text;
    } cases[] = {
        {"YYYY-M-D", Day(2024, 3, 5), "2024-3-5"}, {"YY.MM.DD\\", Day(2024, 5, 17), "24.05.17\\"},
        {"", Day(2024, 5, 17), "24.05.17"},        {"y/dd/mm", Day(2009, 3, 5), "9/05/03"},
        {"YYY_d", Day(2024, 12, 25), "2024_25"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.text, DatePart(c.pattern, c.t)) << c.pattern;
    SaveSettings s;
    s.date = 1;
    s.dateFormat = "";
    EXPECT_EQ("24.05.17\\n", BuildSavePath(s, "", "n", Day(2024, 5, 17)));
    // An empty pattern is replaced in the settings themselves, not just for this one path.
    EXPECT_EQ("YY.MM.DD", s.dateFormat);
}

// The text before the bar is what counts, and a longer wish that begins with it also matches. The
// empty description must not match everything, and an unknown format falls back to the first
// entry.
TEST(Naming, FilterChoice) {
    const std::vector<std::string> d = {"Native (*.qor)|*.qor", "", "Text (*.txt)|*.txt", "Prandel (*.prn)"};
    EXPECT_EQ(0u, ChooseFilter(d, ""));
    EXPECT_EQ(2u, ChooseFilter(d, "Text (*.txt)"));
    EXPECT_EQ(2u, ChooseFilter(d, "Text (*.txt) and more"));
    EXPECT_EQ(3u, ChooseFilter(d, "Prandel (*.prn)"));
    EXPECT_EQ(0u, ChooseFilter(d, "Unknown (*.xyz)"));
}

} // namespace
} // namespace qor::multipoint
