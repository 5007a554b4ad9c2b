// The calibration log's bytes: header once, the two line forms, cleaned texts, and a check
// with Python's csv reader.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>

#include "qor/calibration/log.h"
#include "qor/sim/plugin_tree.h"

namespace qor::calibration {
namespace {

std::int64_t Utc(int y, int mo, int d, int h, int mi, int s) {
    std::tm t{};
    t.tm_year = y - 1900, t.tm_mon = mo - 1, t.tm_mday = d, t.tm_hour = h, t.tm_min = mi, t.tm_sec = s;
    return static_cast<std::int64_t>(timegm(&t)) * 1000;
}

std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(CalibrationLog, LinesAsTable) {
    const std::int64_t t = Utc(2005, 3, 7, 9, 5, 3);
    struct Case {
        CalibrationLogEntry entry;
        const char* user;
        std::int64_t utc;
        const char* line;
    } cases[] = {
        {{0, "", 1800, 1.00012, 0.5, 0},
         "Guest",
         t,
         "[2005/3/7  09:05:03],Guest,AutoCalibration,1800,0.5,1.00012,0,"},
        {{1, "", 1800, 1.00012, 0.5, 0}, "Guest", t, "[2005/3/7  09:05:03],Guest,AutoCalibration,1800,,,0,"},
        {{0, "a,b\r\nc", 600, 2, -3.25, 632.8},
         "Op",
         t,
         "[2005/3/7  09:05:03],Op,AutoCalibration,600,-3.25,2,632.8,\"a,b\r\nc\""},
        {{1, "100% %s %n", 1200, 0, 0, 532},
         "x%dy",
         Utc(2021, 12, 31, 23, 59, 59),
         "[2021/12/31  23:59:59],x%dy,AutoCalibration,1200,,,532,100% %s %n"},
        // The operator is quoted as the status is, so every line keeps eight fields (for a CSV
        // reader) and both texts as typed.
        {{0, "\n\r|\r|\n", 1800, 1, 0, 0},
         "Ann,Lee\n",
         Utc(2010, 10, 1, 10, 0, 0),
         "[2010/10/1  10:00:00],\"Ann,Lee\n\",AutoCalibration,1800,0,1,0,\"\n\r|\r|\n\""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.line, FormatCalibrationLogLine(c.entry, c.user, c.utc)) << c.line;
}

TEST(CalibrationLog, HeaderOnlyWhenTheFileIsCreated) {
    sim::PluginTree tree("qor-callog");
    const std::string path = tree.Path("CalibrationLog.csv");
    const std::int64_t t = Utc(2005, 3, 7, 9, 5, 3);
    ASSERT_FALSE(AppendCalibrationLogFile(path, {0, "", 1800, 1.00012, 0.5, 0}, "Guest", t));
    ASSERT_FALSE(AppendCalibrationLogFile(path, {1, "a,b\r\nc", 1800, 0, 0, 0}, "Guest", t));
    EXPECT_EQ("Date_Time,Operator,Method,Grating,Offset,Koeff,Laser,Status\r\n"
              "[2005/3/7  09:05:03],Guest,AutoCalibration,1800,0.5,1.00012,0,\r\n"
              "[2005/3/7  09:05:03],Guest,AutoCalibration,1800,,,0,\"a,b\r\nc\"\r\n",
              Read(path));

    // An existing file without a header (an empty one) receives entries only.
    const std::string empty = tree.Path("empty.csv");
    std::ofstream(empty).close();
    ASSERT_FALSE(AppendCalibrationLogFile(empty, {1, "", 600, 0, 0, 0}, "Guest", t));
    EXPECT_EQ("[2005/3/7  09:05:03],Guest,AutoCalibration,600,,,0,\r\n", Read(empty));

    // A folder that does not exist: nothing is written, nothing is made.
    EXPECT_TRUE(AppendCalibrationLogFile(tree.Path("missing/CalibrationLog.csv"), {}, "Guest", t));
    EXPECT_FALSE(std::filesystem::exists(tree.Path("missing")));

    // Python's csv reader sees eight fields in every line.
    const char* python = std::getenv("QOR_TEST_PYTHON");
    if (!python) GTEST_SKIP() << "no python";
    const std::string cmd = std::string(python) +
                            " -c \"import csv,sys; rows=list(csv.reader(open(sys.argv[1],newline='')));"
                            " sys.exit(0 if len(rows)==3 and all(len(r)==8 for r in rows) else 1)\" " +
                            path;
    EXPECT_EQ(0, std::system(cmd.c_str()));
}

// Texts with double quotes are quoted as RFC 4180 says: Python's csv reader gives back eight
// fields per line and the operator and status as they were typed.
TEST(CalibrationLog, QuotedTextsReadBackWithPythonsCsvReader) {
    const std::int64_t t = Utc(2005, 3, 7, 9, 5, 3);
    EXPECT_EQ("[2005/3/7  09:05:03],\"\"\"Ann\",AutoCalibration,600,,,0,\"say \"\"hi\"\", \"\"\"\"\"",
              FormatCalibrationLogLine({1, "say \"hi\", \"\"", 600, 0, 0, 0}, "\"Ann", t));
    EXPECT_EQ("\"plain, text\"", CleanLogField("plain, text"));
    EXPECT_EQ("\"two\nlines\"", CleanLogField("two\nlines"));
    EXPECT_EQ("plain text", CleanLogField("plain text")); // nothing to quote: bare, as before

    const char* python = std::getenv("QOR_TEST_PYTHON");
    if (!python) GTEST_SKIP() << "no python";
    sim::PluginTree tree("qor-callog-quotes");
    const std::string path = tree.Path("CalibrationLog.csv");
    ASSERT_FALSE(AppendCalibrationLogFile(path, {0, "\"start", 1800, 1, 0, 0}, "\"Ann", t));
    ASSERT_FALSE(AppendCalibrationLogFile(path, {1, "say \"hi\", \"\"", 600, 0, 0, 0}, "O\"Neil", t));
    ASSERT_FALSE(AppendCalibrationLogFile(path, {1, "end\"", 600, 0, 0, 0}, "Guest", t));
    const std::string script = tree.Path("check.py");
    std::ofstream(script)
        << "import csv, sys\n"
           "rows = list(csv.reader(open(sys.argv[1], newline='')))\n"
           "want = [('\"Ann', '\"start'), ('O\"Neil', 'say \"hi\", \"\"'), ('Guest', 'end\"')]\n"
           "assert len(rows) == 4, rows\n"
           "assert all(len(r) == 8 for r in rows), rows\n"
           "assert [(r[1], r[7]) for r in rows[1:]] == want, rows\n";
    EXPECT_EQ(0, std::system((std::string(python) + " " + script + " " + path).c_str()));
}

} // namespace
} // namespace qor::calibration
