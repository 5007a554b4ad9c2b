// The logger engine: settings from the registry store, line format, batches, rotation, and the
// message formatter that never hands a caller's text to printf as a format.
#include "log_format.h"
#include "logger.h"

#include <qor/os/registry.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;
namespace reg = qor::os::reg;

// Drives the logger engine through its settings and public calls and checks what reaches the
// console sink and the log files. Each fixture test gets a temporary folder for the registry store
// and the logs, and Settings must run before Initialize, which reads them. Line logs a text,
// WaitIdle lets the worker finish, and then files and backup count can be read. File output comes
// in batches of five lines, so the tests log in fives or stop the engine to see text on disk.
// PiecesTable checks the formatter by itself.
QOR_COM_MODULE_NO_EXPORTS([](qor::com::ComModule&) {})

namespace {

class Logger : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/zqloggerXXXXXX";
        root = mkdtemp(tmpl);
        setenv("QOR_DATA", (root + "/var").c_str(), 1);
        reg::DropCache();
        logs = root + "/logs";
        fs::create_directories(logs);
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    // The defaults equal the engine's own: level 4, five backups, 100 KB.
    void Settings(uint32_t toFile, uint32_t toConsole, uint32_t level = 4, uint32_t backups = 5,
                  uint32_t kb = 100) {
        const char* key = CZQLoggerObject::kRegistryKey;
        reg::CreateKey(reg::Hive::LocalMachine, key);
        reg::SetValue(reg::Hive::LocalMachine, key, "dwLogToFile", reg::Value::Dword(toFile));
        reg::SetValue(reg::Hive::LocalMachine, key, "dwLogToConsole", reg::Value::Dword(toConsole));
        reg::SetValue(reg::Hive::LocalMachine, key, "dwLoggingLevel", reg::Value::Dword(level));
        reg::SetValue(reg::Hive::LocalMachine, key, "dwMaxBackupFiles", reg::Value::Dword(backups));
        reg::SetValue(reg::Hive::LocalMachine, key, "dwMaxFileSizeKB", reg::Value::Dword(kb));
        reg::SetValue(reg::Hive::LocalMachine, key, "szFilePath", reg::Value::String(logs));
        reg::SetValue(reg::Hive::LocalMachine, key, "szFileName", reg::Value::String("Test"));
    }
    // A file that does not exist reads as empty text, the same as an empty one.
    static std::string Read(const std::string& path) {
        std::ifstream f(path, std::ios::binary);
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }
    // tm counts months from 0 and years from 1900, so these fields print as 3/3/2011 9:5:7,
    // without leading zeros. Tests set this before Initialize, as the source is a plain member
    // without a lock.
    static void Fixed(CZQLoggerObject& l) {
        l.SetTimeSource([] {
            std::tm t{};
            t.tm_year = 2011 - 1900;
            t.tm_mon = 2;
            t.tm_mday = 3;
            t.tm_hour = 9;
            t.tm_min = 5;
            t.tm_sec = 7;
            return t;
        });
    }
    // The format takes "F" for the first %s and the argument for the second. The argument dies
    // when this returns, so Log has to turn it into text before it comes back.
    static void Line(CZQLoggerObject& l, const std::string& text, LONG level = 1) {
        CComVariant arg(text);
        EXPECT_EQ(l.Log(level, "%s: %s", "F", &arg, nullptr, nullptr, nullptr, nullptr), S_OK);
    }
    std::string root, logs;
};

} // namespace

TEST_F(Logger, WithoutSettingsNothingIsWritten) {
    CZQLoggerObject l;
    EXPECT_EQ(l.Initialize(), S_OK);
    EXPECT_FALSE(l.LogToFile());
    EXPECT_FALSE(l.LogToConsole());
    for (int i = 0; i < 10; ++i)
        Line(l, "x");
    EXPECT_TRUE(fs::is_empty(logs));
    EXPECT_EQ(l.FileName(), u"ZQApp");
    EXPECT_EQ(l.MaxBackupFiles(), 5);
    EXPECT_EQ(l.MaxFileSizeKB(), 100);
}

TEST_F(Logger, BatchesOfFiveAndLineFormat) {
    Settings(1, 1, 3);
    CZQLoggerObject l;
    Fixed(l);
    std::vector<std::string> console;
    l.SetConsoleSink([&](const std::string& s) { console.push_back(s); });
    ASSERT_EQ(l.Initialize(), S_OK);
    ASSERT_TRUE(l.LogToFile());
    ASSERT_EQ(l.FileNames().size(), 6u);
    EXPECT_EQ(l.FileNames()[0], logs + "/Test_0.log");
    EXPECT_EQ(l.FileNames()[5], logs + "/Test_5.log");
    for (int i = 1; i <= 4; ++i)
        Line(l, "line " + std::to_string(i));
    EXPECT_TRUE(l.WaitIdle());
    EXPECT_EQ(Read(l.FileNames()[0]), ""); // four lines wait in the queue
    // A line above the threshold takes no number: the next one is still 5 and completes the batch.
    // A level equal to the threshold passes.
    Line(l, "dropped", 4);                 // above the threshold 3
    Line(l, "line 5", 3);
    EXPECT_TRUE(l.WaitIdle());
    std::string text = Read(l.FileNames()[0]);
    // The parts are line number, date, time, threshold and formatted text; this line was logged at
    // level 1, yet shows 3.
    EXPECT_EQ(text.substr(0, text.find("\r\n")), "1_ 3/3/2011 9:5:7 3 F: line 1");
    EXPECT_NE(text.find("5_ 3/3/2011 9:5:7 3 F: line 5\r\n"), std::string::npos);
    EXPECT_EQ(text.find("dropped"), std::string::npos);
    EXPECT_EQ(console.size(), 5u);
    // The level written is the threshold in force, and level 0 always passes.
    l.SetLoggingLevel(0);
    Line(l, "zero", 0);
    Line(l, "one", 1);
    EXPECT_EQ(console.back(), "6_ 3/3/2011 9:5:7 0 F: zero");
    // Lines still queued at stop are written.
    l.Uninitialize();
    EXPECT_NE(Read(l.FileNames()[0]).find("6_ 3/3/2011 9:5:7 0 F: zero\r\n"), std::string::npos);
}

// Writes (what a device asks before it makes a line) agrees with Log: true exactly when a line
// of that level reaches the console or a file.
TEST_F(Logger, WritesSaysWhetherALineWouldBeWritten) {
    struct Case {
        bool settings;
        uint32_t console, level;
    };
    // The case without settings must come first, because the registry store is kept between cases.
    // File output is off in the others, so the console count alone tells whether a line was
    // written.
    for (const Case& c : {Case{false, 0, 4}, Case{true, 0, 4}, Case{true, 1, 2}, Case{true, 1, 0}}) {
        if (c.settings) Settings(0, c.console, c.level);
        CZQLoggerObject l;
        std::vector<std::string> console;
        l.SetConsoleSink([&](const std::string& s) { console.push_back(s); });
        ASSERT_EQ(l.Initialize(), S_OK);
        for (LONG level = 0; level <= 4; ++level) {
            const size_t before = console.size();
            Line(l, "x", level);
            EXPECT_EQ(l.Writes(level), console.size() > before)
                << "console " << c.console << ", threshold " << c.level << ", line level " << level;
        }
    }
}

TEST_F(Logger, RotationWithTwoBackups) {
    Settings(1, 0, 4, 2, 1); // rotate at 1000 bytes
    CZQLoggerObject l;
    Fixed(l);
    ASSERT_EQ(l.Initialize(), S_OK);
    const auto& f = l.FileNames();
    ASSERT_EQ(f.size(), 3u);
    // With a one-digit number a line has 23 characters of prefix, 220 of text and 2 of line end,
    // so five make 1225 bytes, over the 1000-byte limit. The assertion inside returns from the
    // lambda, not from the test.
    auto batch = [&](char tag) {
        for (int i = 0; i < 5; ++i)
            Line(l, std::string(220, tag));
        ASSERT_TRUE(l.WaitIdle());
    };
    batch('a'); // file 0 holds a (more than 1000 bytes)
    // The size is checked before a batch is written, so file 0 can grow past the limit and rotates
    // when the next batch arrives.
    EXPECT_EQ(l.BackupCount(), 0);
    batch('b');
    EXPECT_EQ(l.BackupCount(), 1);
    EXPECT_NE(Read(f[1]).find("aaa"), std::string::npos);
    EXPECT_NE(Read(f[0]).find("bbb"), std::string::npos);
    batch('c');
    EXPECT_EQ(l.BackupCount(), 2);
    EXPECT_NE(Read(f[1]).find("bbb"), std::string::npos);
    EXPECT_NE(Read(f[2]).find("aaa"), std::string::npos);
    batch('d');
    EXPECT_EQ(l.BackupCount(), 2); // reached 3, the oldest was deleted
    EXPECT_NE(Read(f[0]).find("ddd"), std::string::npos);
    EXPECT_NE(Read(f[1]).find("ccc"), std::string::npos);
    EXPECT_NE(Read(f[2]).find("bbb"), std::string::npos);
    EXPECT_EQ(Read(f[2]).find("aaa"), std::string::npos);
}

TEST_F(Logger, StopWithNothingQueuedKeepsFilesAndBackups) {
    Settings(1, 0, 4, 2, 1);
    CZQLoggerObject l;
    ASSERT_EQ(l.Initialize(), S_OK);
    const auto f = l.FileNames();
    for (char tag : {'a', 'b', 'c'}) {
        for (int i = 0; i < 5; ++i)
            Line(l, std::string(220, tag));
        ASSERT_TRUE(l.WaitIdle());
    }
    ASSERT_EQ(l.BackupCount(), 2);
    // A rotation here would delete the oldest backup and move the current file away with nothing
    // to replace it.
    l.Uninitialize(); // file 0 is over the limit, but nothing is left to write
    EXPECT_EQ(l.BackupCount(), 2);
    EXPECT_NE(Read(f[0]).find("ccc"), std::string::npos);
    EXPECT_NE(Read(f[1]).find("bbb"), std::string::npos);
    EXPECT_NE(Read(f[2]).find("aaa"), std::string::npos);
}

TEST_F(Logger, ExactLimitRotatesOneByteLessDoesNot) {
    Settings(1, 0, 4, 2, 1);
    for (size_t size : {size_t(999), size_t(1000)}) {
        CZQLoggerObject l;
        ASSERT_EQ(l.Initialize(), S_OK);
        // The temporary stream closes at the end of this statement, so the bytes are in the file
        // before the worker looks at its size.
        std::ofstream(l.FileNames()[0], std::ios::binary) << std::string(size, 'x');
        for (int i = 0; i < 5; ++i)
            Line(l, "y");
        ASSERT_TRUE(l.WaitIdle());
        EXPECT_EQ(l.BackupCount(), size == 1000 ? 1 : 0) << size;
        // Ends the worker before its files are removed, so that the next size starts without them.
        // fs::remove accepts names that do not exist.
        l.Uninitialize();
        for (const auto& p : l.FileNames())
            fs::remove(p);
    }
}

TEST_F(Logger, MissingFolderSwitchesFileOutputOff) {
    Settings(1, 0);
    reg::SetValue(reg::Hive::LocalMachine, CZQLoggerObject::kRegistryKey, "szFilePath",
                  reg::Value::String(root + "/no/such/folder"));
    std::vector<std::string> boxes;
    // Takes the place of the message box and records its text. The old handler is put back at the
    // end, because this one refers to a local vector.
    auto old = qor::com::SetComponentMessageBoxHandler([&](const std::string& t, const std::string&, UINT) {
        boxes.push_back(t);
        return qor::com::IDOK;
    });
    CZQLoggerObject l;
    // A missing folder is no failure of Initialize: it returns S_OK with file output off, after
    // one message.
    EXPECT_EQ(l.Initialize(), S_OK);
    EXPECT_FALSE(l.LogToFile());
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], "Path for log file doesn't exist.\nLogging turned of.");
    qor::com::SetComponentMessageBoxHandler(old);
}

// The name and folder texts are read from the store as they were written: up to the first zero
// or the end of the stored bytes, never past them; a text longer than the setting's 260 bytes
// leaves the default.
TEST_F(Logger, StoredTextsEndAtTheirBytes) {
    struct Case {
        const char* name;
        std::string bytes;
        std::u16string expected;
    };
    // The length passed for "Log\0Rest" keeps the bytes after the zero, which a plain literal
    // would lose. A text of 261 bytes is not shortened to 260 but ignored.
    const Case cases[] = {
        {"with its zero", std::string(40, 'A') + '\0', std::u16string(40, u'A')},
        {"without a zero", std::string(12, 'B'), std::u16string(12, u'B')},
        {"filling the setting", std::string(260, 'C'), std::u16string(260, u'C')},
        {"a zero inside", std::string("Log\0Rest", 8), u"Log"},
        {"too long", std::string(261, 'D'), u"ZQApp"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reg::DropCache();
        reg::CreateKey(reg::Hive::LocalMachine, CZQLoggerObject::kRegistryKey);
        // Made as binary and relabelled as text, so that the stored bytes are those of the case,
        // with no zero added.
        reg::Value v = reg::Value::Binary(c.bytes.data(), c.bytes.size());
        v.type = qor::os::REG_SZ;
        reg::SetValue(reg::Hive::LocalMachine, CZQLoggerObject::kRegistryKey, "szFileName", v);
        CZQLoggerObject l;
        EXPECT_EQ(l.Initialize(), S_OK);
        EXPECT_EQ(l.FileName(), c.expected);
    }
}

TEST(LogFormat, PiecesTable) {
    // 4000000000 does not fit a signed 32-bit number and would print as -294967296, so it shows
    // that %u takes the value as unsigned.
    CComVariant i3(3), d25(2.5), s("text"), b(true), i2(int16_t(-7)), u(uint32_t(4000000000u), VT_UINT), e;
    // The name takes the first conversion whatever its letter, so "%d first" gives "Scan first";
    // the arguments follow in order. When they run out the line ends there, as in "Scan 3 ", with
    // a code of its own. A null expect marks a row where just the length is checked.
    struct Case {
        const char* format;
        std::vector<const VARIANT*> args;
        HRESULT hr;
        const char* expect;
    } cases[] = {
        {"%s reports %ld items", {&i3}, S_OK, "Scan reports 3 items"},
        {"%s: %g", {&d25}, S_OK, "Scan: 2.5"},
        {"%s %s %d", {&s, &i2}, S_OK, "Scan text -7"},
        {"%s %s", {&b}, S_OK, "Scan true"},
        {"%s %u", {&u}, S_OK, "Scan 4000000000"},
        {"%s %5.1f|", {&d25}, S_OK, "Scan   2.5|"},
        {"%s %x", {&i3}, S_OK, "Scan 3"},
        {"no conversion", {}, zq::log::kNoConversion, ""},
        {"lead %s", {}, S_OK, "lead Scan"},
        {"%s %d %d", {&i3}, zq::log::kMissingArgument, "Scan 3 "},
        // Unsafe or odd formats are written as text, never given to printf.
        {"%s %n", {&i3}, S_OK, "Scan %n"},
        {"%s %*d", {&i3}, S_OK, "Scan %*d"},
        {"%s 100%% done", {}, S_OK, "Scan 100% done"},
        {"%d first", {}, S_OK, "Scan first"},
        {"%s %s", {&e}, S_OK, "Scan "},
        {"%s %d", {&s}, S_OK, "Scan text"},
        {"%s %999999999d", {&i3}, S_OK, nullptr},
    };
    for (const auto& c : cases) {
        std::string line;
        HRESULT hr = zq::log::FormatMessage(line, c.format, "Scan", c.args);
        EXPECT_EQ(hr, c.hr) << c.format;
        // The 5 below is the length of "Scan "; a width of 999999999 must not make its piece
        // longer than kPieceLimit.
        if (c.expect)
            EXPECT_EQ(line, c.expect) << c.format;
        else
            EXPECT_LE(line.size(), 5 + zq::log::kPieceLimit) << c.format;
    }
}

TEST_F(Logger, ArrayArguments) {
    Settings(0, 1);
    CZQLoggerObject l;
    Fixed(l);
    std::vector<std::string> console;
    l.SetConsoleSink([&](const std::string& s) { console.push_back(s); });
    ASSERT_EQ(l.Initialize(), S_OK);
    SAFEARRAY* a = SafeArrayCreateVector(VT_VARIANT, 0, 3);
    CComVariant items[] = {CComVariant(12), CComVariant("abc"), CComVariant(true)};
    for (LONG i = 0; i < 3; ++i)
        SafeArrayPutElement(a, &i, &items[i]);
    CComVariant arr;
    arr.vt = VT_ARRAY | VT_VARIANT;
    // The variant now owns the array and destroys it when cleared, so no SafeArrayDestroy follows.
    arr.parray = a;
    // An array as first argument supplies the values by itself: 12, abc and true fill the three
    // conversions after the name, and this 99 must not appear.
    CComVariant ignored(99);
    EXPECT_EQ(l.Log(1, "%s %d %s %s", "Fn", &arr, &ignored, nullptr, nullptr, nullptr), S_OK);
    ASSERT_EQ(console.size(), 1u);
    EXPECT_EQ(console[0], "1_ 3/3/2011 9:5:7 4 Fn 12 abc true");
}
