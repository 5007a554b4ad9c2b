/*
 * Checks reading and writing of INI files: parsing rules, buffer limits, edits that keep the
 * layout, binary records, caching, batches and failed writes. Each test gets its own folder; Put
 * and Disk write and read the raw file beside the profile calls, so results can be compared byte
 * for byte. Other programs are played by Put, by a fork, or by this same binary started again,
 * which does its writing during static initialisation and ends before the tests run. TearDown
 * removes the fault hook and the cache, because both live outside the fixture.
 */
#include "qor/os/profile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "helper_process.h"
#include "qor/os/error.h"
#include "qor/os/file.h"
#include "qor/os/paths.h"
#include "qor/os/records.h"

using namespace qor::os;
namespace fs = std::filesystem;

namespace {

// Started as a helper process (see Spawn): writes one value and ends.
const bool kProfileHelper = [] {
    // This runs while the variable is being initialised, before main, so a helper process never
    // reaches the tests. Without the file variable the process is an ordinary test run and carries
    // on.
    const char* file = std::getenv("QOR_PROFILE_HELPER_FILE");
    if (!file) return false;
    // With QOR_PROFILE_HELPER_COUNT, writes that many keys "<key><i>" one by one.
    if (const char* count = std::getenv("QOR_PROFILE_HELPER_COUNT")) {
        // The loop stops at the first failed write, and the exit code tells the parent that keys
        // are missing.
        bool ok = true;
        for (int i = 0; ok && i < std::atoi(count); ++i)
            ok = WritePrivateProfileString(
                std::getenv("QOR_PROFILE_HELPER_SECTION"),
                (std::string(std::getenv("QOR_PROFILE_HELPER_KEY")) + std::to_string(i)).c_str(), "v", file);
        // _Exit skips exit handlers and static destructors, which suits a process that is still
        // starting up.
        std::_Exit(ok ? 0 : 1);
    }
    const bool ok = WritePrivateProfileString(std::getenv("QOR_PROFILE_HELPER_SECTION"),
                                              std::getenv("QOR_PROFILE_HELPER_KEY"),
                                              std::getenv("QOR_PROFILE_HELPER_VALUE"), file);
    std::_Exit(ok ? 0 : 1);
}();

// Runs this test program again as a separate process that writes section/key=value.
int Spawn(const std::string& file, const char* section, const char* key, const char* value) {
    // The names must match those the helper block above reads. Leaving out the count selects its
    // single write. Callers expect 0, the helper's code for a successful write.
    return qor::os::testing::RunSelf({{"QOR_PROFILE_HELPER_FILE", file},
                                      {"QOR_PROFILE_HELPER_SECTION", section},
                                      {"QOR_PROFILE_HELPER_KEY", key},
                                      {"QOR_PROFILE_HELPER_VALUE", value}});
}

class ProfileTest : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = qor::os::testing::FreshTestFolder("profile-");
        ::setenv("QOR_DATA", (root_ + "/data").c_str(), 1);
        // The file lies beside the data root, not in it, so most tests use a plain native path and
        // need no drive mapping.
        file_ = root_ + "/test.ini";
    }
    void TearDown() override {
        // The hook goes first, so nothing that follows can run into a failure simulated by the
        // test. One test's hook also refers to a local variable that no longer exists by now.
        SetWriteFaultHook({});
        // The next test must start from the disk and not from file contents this one left in
        // memory.
        profile::DropCache();
        ::unsetenv("QOR_DATA");
    }
    void Put(const std::string& text) { Put(file_, text); }
    static void Put(const std::string& path, const std::string& text) {
        // The result is an error value, so false means success; batch.Close() and profile::Flush()
        // below read the same way. A fatal check in a helper leaves only the helper, and the
        // calling test goes on.
        ASSERT_FALSE(WriteFileAtomic(path, text, {false}));
    }
    std::string Disk() const { return Disk(file_); }
    static std::string Disk(const std::string& path) {
        std::string s;
        ReadWholeFile(path, s);
        return s;
    }
    std::string Get(const char* section, const char* key, const char* def = "?", DWORD size = 160) {
        std::vector<char> buf(size + 1, 'X');
        const DWORD n = GetPrivateProfileString(section, key, def, buf.data(), size, file_.c_str());
        // Checked on each read: the returned count is the length of the text without its closing
        // zero.
        EXPECT_EQ(n, std::strlen(buf.data()));
        return std::string(buf.data(), n);
    }
    // Looks for temporary files directly in the test folder, where a failed write could leave one
    // next to its target.
    std::vector<std::string> Leftovers() const {
        std::vector<std::string> out;
        for (auto& e : fs::directory_iterator(root_))
            if (e.path().filename().string().find(".tmp") != std::string::npos)
                out.push_back(e.path().string());
        return out;
    }
    std::string root_, file_;
};

// A read scope reads one state of a file: a change made meanwhile by another program is seen
// after the scope; a write inside it starts from the disk and keeps that change.
TEST_F(ProfileTest, AReadScopeReadsOneStateAndItsWritesStartFromTheDisk) {
    Put("[S]\na=1\n");
    {
        profile::ReadScope scope;
        EXPECT_EQ(Get("S", "a"), "1");
        Put("[S]\na=22\n"); // another program
        EXPECT_EQ(Get("S", "a"), "1");
        {
            profile::ReadScope nested;
            // Closing this inner scope must not end the outer one: the read after the block still
            // gives the old value.
            EXPECT_EQ(Get("S", "a"), "1");
        }
        EXPECT_EQ(Get("S", "a"), "1");
        ASSERT_TRUE(WritePrivateProfileString("S", "b", "3", file_.c_str()));
        // The write was applied to the file as it is on disk, so a=22 survives. Based on the state
        // the scope had read, it would have put a=1 back.
        EXPECT_EQ(Disk(), "[S]\na=22\nb=3\n");
        // After its own write the scope moves on to the merged state, so the other program's value
        // becomes visible before the scope ends.
        EXPECT_EQ(Get("S", "a"), "22");
        EXPECT_EQ(Get("S", "b"), "3");
    }
    Put("[S]\na=444\nb=3\n");
    EXPECT_EQ(Get("S", "a"), "444"); // no scope: every read checks the file
}

TEST_F(ProfileTest, ReadsWithWindowsRules) {
    // The text mixes line ends, puts blanks around names and values, leaves a quote open and
    // repeats both a key and a section. In "Eq=a=b;c" the first equals sign splits the entry, and
    // the semicolon belongs to the value.
    Put("; comment\n"
        "[Application]\r\n"
        "  Name  =  Veltrix  \n"
        "Quoted=\"  with blanks  \"\n"
        "Single='x'\n"
        "Half=\"open\n"
        "Eq=a=b;c\n"
        "Empty=\n"
        "Name=second\n"
        "[Area.Image(0).Painter.Axes(0)]\n"
        "Name[3]=third\n"
        "NameArraySize=4\n"
        "[application]\n"
        "Late=not seen\n");
    // An existing key with nothing after the equals sign gives an empty text, not the default. A
    // null default counts as an empty one.
    struct Case {
        const char* section;
        const char* key;
        const char* def;
        const char* expected;
    } cases[] = {
        {"Application", "Name", "d", "Veltrix"},
        {"APPLICATION", "nAmE", "d", "Veltrix"},           // case-insensitive, first key wins
        {"Application", "Quoted", "d", "  with blanks  "}, // one pair of quotes removed
        {"Application", "Single", "d", "x"},
        {"Application", "Half", "d", "\"open"},
        {"Application", "Eq", "d", "a=b;c"},
        {"Application", "Empty", "d", ""},
        {"Application", "Late", "d", "d"},            // a duplicate section is not searched
        {"Application", "Missing", "dflt  ", "dflt"}, // default loses trailing blanks
        {"Application", "Missing", nullptr, ""},
        {"Area.Image(0).Painter.Axes(0)", "name[3]", "d", "third"},
        {"area.image(0).painter.axes(0)", "NameArraySize", "d", "4"},
        {"Nowhere", "Name", "d", "d"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.section) + "/" + c.key);
        EXPECT_EQ(Get(c.section, c.key, c.def), c.expected);
    }
}

TEST_F(ProfileTest, BufferLimits) {
    Put("[S]\nLong=0123456789\nUtf=\xC2\xB5m\xC2\xB5m\n");
    // size includes the closing zero, so 10 leaves nine digits. Utf holds six bytes, two for each
    // micro sign and one for each m; size 6 leaves five, which end exactly after the second sign.
    struct Case {
        const char* key;
        DWORD size;
        const char* expected;
    } cases[] = {
        {"Long", 160, "0123456789"},
        {"Long", 11, "0123456789"},
        {"Long", 10, "012345678"},
        {"Long", 2, "0"},
        {"Long", 1, ""},
        {"Utf", 4, "\xC2\xB5m"}, // 3 bytes fit
        {"Utf", 5, "\xC2\xB5m"}, // 4 bytes would cut the second micro sign: stop before it
        {"Utf", 6, "\xC2\xB5m\xC2\xB5"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " " + std::to_string(c.size));
        EXPECT_EQ(Get("S", c.key, "", c.size), c.expected);
    }
    char one = 'X';
    // Called directly and not through Get, which measures the text up to a closing zero that is
    // not written here.
    EXPECT_EQ(GetPrivateProfileString("S", "Long", "", &one, 0, file_.c_str()), 0u);
    EXPECT_EQ(one, 'X'); // a zero-size buffer is not touched
}

TEST_F(ProfileTest, EnumeratesSectionsAndKeys) {
    Put("[One]\na=1\nB=2\n;c=3\n[Two]\n[Three]\nx=1\n");
    char buf[64];
    // A null section asks for the section names. Each name ends in a zero and the list in one
    // more, which the result leaves out: 4 + 4 + 6 bytes give 14.
    DWORD n = GetPrivateProfileString(nullptr, nullptr, "", buf, sizeof buf, file_.c_str());
    EXPECT_EQ(std::string(buf, n + 1), std::string("One\0Two\0Three\0\0", 15).substr(0, n + 1));
    EXPECT_EQ(n, 14u);
    EXPECT_EQ(buf[n], '\0');
    n = GetPrivateProfileString("one", nullptr, "", buf, sizeof buf, file_.c_str());
    // Keys come in file order with their own spelling, and the commented-out c is not among them.
    EXPECT_EQ(std::string(buf, n), std::string("a\0B\0", 4));
    EXPECT_EQ(buf[n], '\0');
    // Too small: cut and ended by two zeros, size-2 returned.
    n = GetPrivateProfileString(nullptr, nullptr, "", buf, 6, file_.c_str());
    EXPECT_EQ(n, 4u);
    // Size 6 leaves four bytes for data, which "One" and its zero fill. The two closing zeros
    // follow, and nothing of "Two" is kept.
    EXPECT_EQ(std::string(buf, 6), std::string("One\0T\0", 6).substr(0, 4) + std::string("\0\0", 2));
    n = GetPrivateProfileSection("ONE", buf, sizeof buf, file_.c_str());
    // This call returns whole entries, not just keys: two of three characters with a zero each
    // make 8.
    EXPECT_EQ(std::string(buf, n), std::string("a=1\0B=2\0", 8));
    n = GetPrivateProfileSectionNames(buf, sizeof buf, file_.c_str());
    EXPECT_EQ(std::string(buf, n), std::string("One\0Two\0Three\0", 14));
    n = GetPrivateProfileSection("Two", buf, sizeof buf, file_.c_str()); // empty section: 0, as a missing one
    EXPECT_EQ(n, 0u);
    n = GetPrivateProfileSection("One", buf, 5, file_.c_str()); // does not fit: cut, size-2
    // Five bytes less the two closing zeros leave "a=1" without a zero of its own in the count.
    EXPECT_EQ(n, 3u);
    n = GetPrivateProfileString("Missing", nullptr, "", buf, sizeof buf, file_.c_str());
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(buf[0], '\0');
}

TEST_F(ProfileTest, ReadsIntegers) {
    Put("[S]\na=42\nb=  -17\nc=+5\nd=12abc\ne=abc\nf=\ng=0x10\nh=\"\"\n");
    // Reading stops at the first character that is not a digit, so 12abc gives 12 and 0x10 gives
    // 0. Text without leading digits counts as 0, but an empty value, quoted or not, gives the
    // default like a missing key.
    struct Case {
        const char* key;
        int expected;
    } cases[] = {{"a", 42}, {"b", -17}, {"c", 5},  {"d", 12},      {"e", 0},
                 {"f", 99}, {"g", 0},   {"h", 99}, {"missing", 99}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        // The cast brings the returned value back to a signed one, so that -17 can be compared.
        EXPECT_EQ(static_cast<int>(GetPrivateProfileInt("S", c.key, 99, file_.c_str())), c.expected);
    }
}

TEST_F(ProfileTest, WritesKeepFileOrderAndComments) {
    // Comments and the blank line between the sections are part of what the writes below have to
    // preserve.
    Put("; settings\n[A]\nx=1\n; about y\ny=2\n\n[B]\nz=3\n");
    const char* f = file_.c_str();
    EXPECT_TRUE(WritePrivateProfileString("a", "Y", "20", f));          // replace, keeps key spelling
    // The new key goes straight after y and before the blank line, so the gap ahead of the next
    // section stays where it was.
    EXPECT_TRUE(WritePrivateProfileString("A", "new", "n", f));         // after the last key of A
    EXPECT_TRUE(WritePrivateProfileString("C", "k", "v w", f));         // new section at the end
    EXPECT_TRUE(WritePrivateProfileString("b", "z", nullptr, f));       // delete key
    EXPECT_TRUE(WritePrivateProfileString("Missing", "z", nullptr, f)); // deleting nothing is fine
    // Deleting the last key of B leaves its header in place; the section goes only when the key is
    // null as well, as in the next call.
    EXPECT_EQ(Disk(), "; settings\n[A]\nx=1\n; about y\ny=20\nnew=n\n\n[B]\n[C]\nk=v w\n");
    EXPECT_TRUE(WritePrivateProfileString("B", nullptr, nullptr, f)); // delete section
    EXPECT_EQ(Disk(), "; settings\n[A]\nx=1\n; about y\ny=20\nnew=n\n\n[C]\nk=v w\n");
    EXPECT_EQ(Get("A", "Y"), "20");
    EXPECT_EQ(Get("c", "K"), "v w");
}

TEST_F(ProfileTest, CreatesFileAndIsDeterministic) {
    const std::string other = root_ + "/other.ini";
    // The sections alternate, so the third write has to go back into the existing [Application]
    // instead of opening it again, and the last one replaces a value. Both files must come out
    // identical.
    for (const std::string& path : {file_, other}) {
        WritePrivateProfileString("Application", "QorAcquisition.dll", "1", path.c_str());
        WritePrivateProfileString("Area.Image(0)", "Name[0]", "a", path.c_str());
        WritePrivateProfileString("Application", "ReBarsMode", "2", path.c_str());
        WritePrivateProfileString("Area.Image(0)", "Name[0]", "b", path.c_str());
    }
    EXPECT_EQ(Disk(), "[Application]\nQorAcquisition.dll=1\nReBarsMode=2\n[Area.Image(0)]\nName[0]=b\n");
    EXPECT_EQ(Disk(other), Disk());
}

TEST_F(ProfileTest, RejectsKeysThatCannotRoundTrip) {
    // Written as it stands, this entry would read back as key a with the value b=1. Refused writes
    // do not even create the file.
    EXPECT_FALSE(WritePrivateProfileString("S", "a=b", "1", file_.c_str()));
    EXPECT_FALSE(WritePrivateProfileString("S", "", "1", file_.c_str()));
    EXPECT_FALSE(fs::exists(file_));
    // A line end in a value cannot split the entry.
    EXPECT_TRUE(WritePrivateProfileString("S", "k", "one\ntwo", file_.c_str()));
    // The line end becomes a blank, so the entry stays on one line.
    EXPECT_EQ(Disk(), "[S]\nk=one two\n");
}

TEST_F(ProfileTest, StructValues) {
    // lopnWidth.y is never set, yet the expected text has zeros there: the record must start out
    // with defined values.
    LOGPEN pen;
    pen.lopnStyle = PS_DASH;
    pen.lopnWidth.x = 3;
    pen.lopnColor = RGB(0x12, 0xAB, 0xFF);
    ASSERT_TRUE(WritePrivateProfileStruct("Pen", "Line", &pen, sizeof pen, file_.c_str()));
    // Two upper-case digits per byte, high nibble first, then the checksum.
    const std::string expected = "01000000030000000000000012ABFF00C0"; // 1+3+0x12+0xAB+0xFF = 0x1C0
    // Each of the four fields takes eight digits with the low byte first, so the colour reads
    // 12ABFF00. The checksum keeps the low byte of the sum: 0x1C0 gives C0.
    EXPECT_EQ(profile::Read(file_, "Pen", "Line").value(), expected);

    LOGPEN back;
    ASSERT_TRUE(GetPrivateProfileStruct("pen", "LINE", &back, sizeof back, file_.c_str()));
    EXPECT_EQ(std::memcmp(&back, &pen, sizeof pen), 0);

    struct Bad {
        const char* text;
    } bad[] = {
        {"01000000030000000000000012ABFF00C3"},   // wrong checksum
        {"01000000030000000000000012ABFF00"},     // no checksum
        {"0100000003000000000000001 2ABFF00C2"},  // not a digit
        {"01000000030000000000000012ABFF00C200"}, // too long
        {""},
    };
    for (const auto& b : bad) {
        SCOPED_TRACE(b.text);
        WritePrivateProfileString("Pen", "Bad", b.text, file_.c_str());
        // A refused read must not touch the caller's record: the colour keeps the value set here
        // and the style its initial 0.
        LOGPEN untouched;
        untouched.lopnColor = 0x777777;
        EXPECT_FALSE(GetPrivateProfileStruct("Pen", "Bad", &untouched, sizeof untouched, file_.c_str()));
        EXPECT_EQ(untouched.lopnColor, 0x777777u);
        EXPECT_EQ(untouched.lopnStyle, 0u);
    }
    // Lower-case digits are read; a different record size is a wrong length.
    WritePrivateProfileString("Pen", "Lower", "0aff09", file_.c_str());
    BYTE two[2] = {};
    // 0x0A + 0xFF is 0x109, whose low byte 09 matches the last two digits. Two bytes of data need
    // six digits in all.
    EXPECT_TRUE(GetPrivateProfileStruct("Pen", "Lower", two, 2, file_.c_str()));
    EXPECT_EQ(two[0], 0x0A);
    EXPECT_EQ(two[1], 0xFF);
    // The stored pen has 34 digits, far more than the six a record of two bytes allows.
    EXPECT_FALSE(GetPrivateProfileStruct("Pen", "Line", two, 2, file_.c_str()));
    // Null data deletes the key.
    EXPECT_TRUE(WritePrivateProfileStruct("Pen", "Line", nullptr, 0, file_.c_str()));
    EXPECT_FALSE(profile::Read(file_, "Pen", "Line"));
}

TEST_F(ProfileTest, StructOfEveryRecordRoundTrips) {
    WINDOWPLACEMENT wp;
    wp.showCmd = SW_SHOWMAXIMIZED;
    // The negative edge, like the negative font height below, shows that signed values survive the
    // conversion to digits.
    wp.rcNormalPosition = {10, 20, -30, 400};
    LOGFONT lf;
    lf.lfHeight = -12;
    std::strcpy(lf.lfFaceName, "Arial");
    LOGBRUSH br{BS_HATCHED, RGB(1, 2, 3), HS_DIAGCROSS};
    EXPECT_TRUE(WritePrivateProfileStruct("R", "wp", &wp, sizeof wp, file_.c_str()));
    EXPECT_TRUE(WritePrivateProfileStruct("R", "lf", &lf, sizeof lf, file_.c_str()));
    EXPECT_TRUE(WritePrivateProfileStruct("R", "br", &br, sizeof br, file_.c_str()));
    profile::DropCache(); // read from disk
    WINDOWPLACEMENT wp2;
    LOGFONT lf2;
    LOGBRUSH br2;
    ASSERT_TRUE(GetPrivateProfileStruct("R", "wp", &wp2, sizeof wp2, file_.c_str()));
    ASSERT_TRUE(GetPrivateProfileStruct("R", "lf", &lf2, sizeof lf2, file_.c_str()));
    ASSERT_TRUE(GetPrivateProfileStruct("R", "br", &br2, sizeof br2, file_.c_str()));
    // memcmp also compares the fields not set above, which works only if they hold defined values
    // before the write.
    EXPECT_EQ(std::memcmp(&wp, &wp2, sizeof wp), 0);
    EXPECT_EQ(std::memcmp(&lf, &lf2, sizeof lf), 0);
    EXPECT_EQ(std::memcmp(&br, &br2, sizeof br), 0);
    // The brush takes 12 bytes, three fields of four: 24 digits and the two of the checksum.
    EXPECT_EQ(profile::Read(file_, "R", "br")->size(), 2u * 12 + 2);
}

TEST_F(ProfileTest, FileNamesGoThroughThePathLayer) {
    // A name without a folder lives in the Windows folder; drive letters map under the data root.
    EXPECT_TRUE(WritePrivateProfileString("S", "k", "1", "QorSimple.ini"));
    // Nothing in the fixture creates the folders below the data root, so the write has to make
    // them itself.
    EXPECT_TRUE(fs::exists(WindowsFolder() + "/QorSimple.ini"));
    EXPECT_TRUE(WritePrivateProfileString("S", "k", "2", "C:\\Config\\Dev.ini"));
    EXPECT_EQ(Disk(DataRoot() + "/c/Config/Dev.ini"), "[S]\nk=2\n");
    // An existing file is found whatever the case of its name.
    Put(root_ + "/Mixed.INI", "[S]\nk=3\n");
    // File, section and key are all spelled in another case than on disk.
    EXPECT_EQ(profile::ReadString(root_ + "/mixed.ini", "s", "K"), "3");
}

TEST_F(ProfileTest, SeesChangesOfAnotherProcess) {
    WritePrivateProfileString("S", "k", "parent", file_.c_str());
    EXPECT_EQ(Get("S", "k"), "parent"); // now cached
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // The child starts with a copy of the parent's cache, and its changes reach the parent only
    // through the file. It leaves through _exit, so it neither continues the test nor runs the
    // exit handlers it inherited.
    if (pid == 0) {
        const bool ok = WritePrivateProfileString("S", "k", "child", file_.c_str()) &&
                        WritePrivateProfileString("S", "added", "1", file_.c_str());
        ::_exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    // The parent still holds its older copy in memory and has to notice that the file has changed
    // since.
    EXPECT_EQ(Get("S", "k"), "child");
    EXPECT_EQ(Get("S", "added"), "1");
    // Our next write keeps the other process's keys.
    WritePrivateProfileString("S", "mine", "2", file_.c_str());
    EXPECT_EQ(Disk(), "[S]\nk=child\nadded=1\nmine=2\n");
}

TEST_F(ProfileTest, ProcessesWritingAtOnceLoseNothing) {
    // Two processes share each section, and the prefix keeps their keys apart, as in p1_0 and p3_0
    // under Odd. That makes 2 * 25 = 50 keys in a section; a write based on an outdated copy of
    // the file would leave fewer.
    constexpr int kProcesses = 4, kKeys = 25;
    std::vector<pid_t> pids;
    for (int p = 0; p < kProcesses; ++p) {
        const pid_t pid =
            qor::os::testing::StartSelf({{"QOR_PROFILE_HELPER_FILE", file_},
                                         {"QOR_PROFILE_HELPER_SECTION", p % 2 ? "Odd" : "Even"},
                                         {"QOR_PROFILE_HELPER_KEY", "p" + std::to_string(p) + "_"},
                                         {"QOR_PROFILE_HELPER_COUNT", std::to_string(kKeys)}});
        ASSERT_GE(pid, 0);
        // The loop does not wait for the helpers, so their writes can overlap; they are all
        // collected afterwards.
        pids.push_back(pid);
    }
    for (pid_t pid : pids)
        EXPECT_EQ(qor::os::testing::WaitExit(pid), 0);
    EXPECT_EQ(profile::KeyNames(file_, "Even").size(), std::size_t{kKeys * 2});
    EXPECT_EQ(profile::KeyNames(file_, "Odd").size(), std::size_t{kKeys * 2});
}

TEST_F(ProfileTest, BatchWritesOnceWhenTheOutermostCloses) {
    // Gives the file some content before the batch opens, so that the unchanged text can be
    // compared later.
    WritePrivateProfileString("S", "before", "0", file_.c_str());
    const std::string start = Disk();
    {
        ProfileBatch outer;
        for (int i = 0; i < 50; ++i)
            WritePrivateProfileString("S", ("k" + std::to_string(i)).c_str(), std::to_string(i).c_str(),
                                      file_.c_str());
        {
            ProfileBatch inner;
            WritePrivateProfileString("T", "x", "1", file_.c_str());
        }
        EXPECT_EQ(Disk(), start);         // inner close wrote nothing
        EXPECT_EQ(Get("S", "k49"), "49"); // readers see the batch
        EXPECT_EQ(Get("T", "x"), "1");
        // k0 has not reached the disk yet, so this deletion has to cancel a change that is still
        // pending.
        WritePrivateProfileString("S", "k0", nullptr, file_.c_str());
    }
    const std::string after = Disk();
    EXPECT_NE(after.find("k49=49\n"), std::string::npos);
    // No other key can match this text: in k10= to k40= another digit stands between the k and the
    // 0.
    EXPECT_EQ(after.find("k0="), std::string::npos);
    EXPECT_NE(after.find("[T]\nx=1\n"), std::string::npos);
}

TEST_F(ProfileTest, BatchMergesWithAnotherProcessesChange) {
    WritePrivateProfileString("S", "a", "1", file_.c_str());
    ProfileBatch batch;
    WritePrivateProfileString("S", "mine", "m", file_.c_str());
    // A newly started process is needed here, since a forked child would inherit the open batch.
    ASSERT_EQ(Spawn(file_, "S", "theirs", "t"), 0); // another program, no batch open there
    EXPECT_EQ(Get("S", "theirs"), "t");
    EXPECT_EQ(Get("S", "mine"), "m");
    // Closed by hand, so that the error can be checked and the file read while the object still
    // exists.
    EXPECT_FALSE(batch.Close());
    // On closing, the pending change is added to the file as the other process left it, so its key
    // comes first and is not lost.
    EXPECT_EQ(Disk(), "[S]\na=1\ntheirs=t\nmine=m\n");
}

TEST_F(ProfileTest, FailedWriteLeavesFileAndCacheAsOnDisk) {
    Put("[S]\nk=old\n");
    EXPECT_EQ(Get("S", "k"), "old");
    const std::string before = Disk();
    // The hook makes each write fail as if the disk were full, without having to fill one.
    SetWriteFaultHook(
        [](const std::string&, std::size_t) { return std::make_error_code(std::errc::no_space_on_device); });
    EXPECT_FALSE(WritePrivateProfileString("S", "k", "new", file_.c_str()));   // rewrite path
    EXPECT_FALSE(WritePrivateProfileString("S", "added", "x", file_.c_str())); // append path
    EXPECT_FALSE(WritePrivateProfileString("New", "added", "x", file_.c_str()));
    // The last error carries the system's errno value, not a Windows error number.
    EXPECT_EQ(static_cast<int>(qor::os::GetLastError()), ENOSPC);
    SetWriteFaultHook({});
    EXPECT_EQ(Disk(), before);
    EXPECT_TRUE(Leftovers().empty());
    // Outside a batch a failed change is dropped from memory too, so readers do not see a value
    // the file never received. The next test shows the opposite for batches.
    EXPECT_EQ(Get("S", "k"), "old");
    EXPECT_EQ(Get("S", "added", "none"), "none");
}

TEST_F(ProfileTest, FailedBatchStaysPendingUntilItCanBeWritten) {
    Put("[S]\nk=old\n");
    int failures = 0;
    // The hook refers to the local counter, so it has to be removed before the test returns.
    SetWriteFaultHook([&](const std::string&, std::size_t) {
        ++failures;
        return std::make_error_code(std::errc::io_error);
    });
    {
        ProfileBatch batch;
        WritePrivateProfileString("S", "k", "new", file_.c_str());
        EXPECT_TRUE(batch.Close());
    }
    // A lower bound, because both the explicit Close and the end of the block may try to write.
    EXPECT_GE(failures, 1);
    EXPECT_EQ(Disk(), "[S]\nk=old\n");
    // Readers keep seeing the pending value although the file still holds the old one.
    EXPECT_EQ(Get("S", "k"), "new"); // not lost
    SetWriteFaultHook({});
    // With the hook gone the kept change reaches the disk without being written again by the
    // caller.
    EXPECT_FALSE(profile::Flush());
    EXPECT_EQ(Disk(), "[S]\nk=new\n");
}

TEST_F(ProfileTest, UnwritableTargetReportsAndLeavesNothing) {
    // The parent of the target is a file: no permission trick needed, works as root too.
    Put(root_ + "/afile", "x");
    // The path treats a file as a folder, so neither creating folders nor opening the target can
    // succeed.
    const std::string target = root_ + "/afile/sub.ini";
    EXPECT_FALSE(WritePrivateProfileString("S", "k", "v", target.c_str()));
    EXPECT_NE(qor::os::GetLastError(), 0u);
    EXPECT_EQ(Disk(root_ + "/afile"), "x");
    EXPECT_TRUE(Leftovers().empty());
    EXPECT_EQ(profile::ReadString(target, "S", "k", "none"), "none");
}

TEST_F(ProfileTest, PythonReadsWhatWeWrite) {
    if (::access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "no /usr/bin/python3";
    {
        ProfileBatch batch;
        profile::Write(file_, "Application", "QorAcquisition.dll", "1");
        // The value contains a semicolon and an equals sign, and the other reader must get both
        // back unchanged.
        profile::Write(file_, "Area.Image(0).Painter.Axes(0)", "Name[3]", "x; y = z");
        profile::Write(file_, "Area.Image(0).Painter.Axes(0)", "NameArraySize", "4");
        const LOGBRUSH br{BS_SOLID, RGB(1, 2, 3), 0};
        profile::WriteStruct(file_, "Pen", "Brush", &br, sizeof br);
    }
    // The block above has closed the batch, so the file is complete on disk before Python opens
    // it.
    const std::string out = root_ + "/python.txt";
    const std::string cmd = "/usr/bin/python3 -c \"import configparser,sys\n"
                            "c=configparser.RawConfigParser(strict=False,interpolation=None)\n"
                            "c.optionxform=str\n"
                            "c.read(sys.argv[1])\n"
                            "print('|'.join(s+'/'+k+'='+v for s in c.sections() for k,v in c.items(s)))\" '" +
                            file_ + "' > '" + out + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    // The brush bytes add up to 1 + 2 + 3, hence the closing 06.
    EXPECT_EQ(Disk(out), "Application/QorAcquisition.dll=1|Area.Image(0).Painter.Axes(0)/Name[3]=x; y = z|"
                         "Area.Image(0).Painter.Axes(0)/NameArraySize=4|Pen/Brush=000000000102030000000000"
                         "06\n");
}

TEST_F(ProfileTest, ByteOrderMarkIsKept) {
    Put("\xEF\xBB\xBF[S]\nk=1\n");
    // The mark stands directly before the bracket and must not hide the first section header.
    EXPECT_EQ(Get("S", "k"), "1");
    EXPECT_TRUE(WritePrivateProfileString("S", "k", "2", file_.c_str()));
    EXPECT_EQ(Disk(), "\xEF\xBB\xBF[S]\nk=2\n");
}

TEST_F(ProfileTest, UnreadableFileIsNeverOverwritten) {
    // A folder where the file should be stands for any file that exists but cannot be read.
    fs::create_directories(file_);
    // Reading treats the folder like a missing file and returns the default. Writing has to tell
    // the two apart: taking unreadable content as empty would replace all of it with the one new
    // key.
    EXPECT_EQ(Get("S", "k", "dflt"), "dflt");
    EXPECT_FALSE(WritePrivateProfileString("S", "k", "v", file_.c_str()));
    {
        ProfileBatch batch;
        WritePrivateProfileString("S", "k", "v", file_.c_str());
        // Closing reports the error but keeps the change for the Flush further down.
        EXPECT_TRUE(batch.Close());
    }
    EXPECT_TRUE(fs::is_directory(file_));
    fs::remove(file_);
    EXPECT_FALSE(profile::Flush()); // now it can be written: the batch change was kept
    EXPECT_EQ(Disk(), "[S]\nk=v\n");
}

TEST_F(ProfileTest, ThreadsWriteWithoutLosingKeys) {
    std::vector<std::thread> threads;
    // Opened on the main thread, while the writes come from four others, each with a section of
    // its own.
    ProfileBatch batch;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([this, t] {
            for (int i = 0; i < 100; ++i)
                profile::Write(file_, "T" + std::to_string(t), "k" + std::to_string(i), std::to_string(i));
        });
    // All threads must have finished before the batch closes, or later changes would miss that
    // write.
    for (auto& th : threads)
        th.join();
    batch.Close();
    // Without this the key counts could come from memory; now they show that all 400 keys reached
    // the file.
    profile::DropCache();
    for (int t = 0; t < 4; ++t)
        EXPECT_EQ(profile::KeyNames(file_, "T" + std::to_string(t)).size(), 100u);
}

} // namespace
