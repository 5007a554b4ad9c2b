/*
 * Tests the registry through the Windows-style Reg calls and through the reg functions, against
 * hive files in a folder of the test's own. Both interfaces reach the same keys, so a test often
 * writes through one and checks through the other. A cache in the process stands between them and
 * the file, and reg::DropCache makes the next read come from the disk. Tests that need a second
 * process run this same program again; variables in its environment turn that run into a writer
 * that exits before it gets to the tests.
 */
#include "qor/os/registry.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>

#include "helper_process.h"
#include "qor/os/file.h"
#include "qor/os/paths.h"

using namespace qor::os;
using reg::Hive;
using reg::Value;
namespace fs = std::filesystem;

namespace {

// Started as a helper process: sets HKLM\<key> <name> = <text> and ends.
const bool kRegistryHelper = [] {
    // This lambda runs while the program's globals are initialised, before main. Without
    // QOR_REG_HELPER_KEY it returns false at once and the tests run as usual; with it, each path
    // below ends the process.
    const char* key = std::getenv("QOR_REG_HELPER_KEY");
    if (!key) return false;
    HKEY h = nullptr;
    LONG r = RegCreateKeyEx(HKEY_LOCAL_MACHINE, key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr);
    // A refused create does not end the helper. The error stays in r, the first value is skipped,
    // and the mode chosen below decides whether r still matters.
    if (r == ERROR_SUCCESS) {
        const char* text = std::getenv("QOR_REG_HELPER_TEXT");
        // The length counts the ending zero, so an empty text is stored as one byte.
        r = RegSetValueEx(h, std::getenv("QOR_REG_HELPER_NAME"), 0, REG_SZ,
                          reinterpret_cast<const BYTE*>(text), static_cast<DWORD>(std::strlen(text) + 1));
        RegCloseKey(h);
    }
    // With QOR_REG_HELPER_ANSWERED, tries every one of QOR_REG_HELPER_COUNT values "<name><i>"
    // whatever the answers, and lists in that file the names it was told were written.
    if (const char* answered = std::getenv("QOR_REG_HELPER_ANSWERED")) {
        std::string names;
        for (int i = 0; i < std::atoi(std::getenv("QOR_REG_HELPER_COUNT")); ++i) {
            const std::string name = std::getenv("QOR_REG_HELPER_NAME") + std::to_string(i);
            // A refused write just leaves its name out and the loop goes on, so the list can be
            // compared later with what the hive really holds.
            if (reg::SetValue(Hive::LocalMachine, key, name, Value::Dword(static_cast<std::uint32_t>(i))) ==
                ERROR_SUCCESS)
                names += name + "\n";
        }
        // WriteFileAtomic gives a true result on failure. The exit code here tells whether the
        // list was stored, not whether the registry writes succeeded: a helper refused on each
        // value still exits with 0.
        std::_Exit(WriteFileAtomic(answered, names) ? 1 : 0);
    }
    // With QOR_REG_HELPER_COUNT, writes that many values "<name><i>" instead of one.
    if (const char* count = std::getenv("QOR_REG_HELPER_COUNT")) {
        // Here the first failure stops the loop and stays in r, so it reaches the exit code. A
        // failed create or first value means that none of the numbered values is tried.
        for (int i = 0; r == ERROR_SUCCESS && i < std::atoi(count); ++i)
            r = reg::SetValue(Hive::LocalMachine, key, std::getenv("QOR_REG_HELPER_NAME") + std::to_string(i),
                              Value::Dword(static_cast<std::uint32_t>(i)));
    }
    std::_Exit(r == ERROR_SUCCESS ? 0 : 1);
}();

// Runs this test program again as a separate process that sets HKLM\<key> <name> = <text>.
int SpawnRegistryHelper(const char* key, const char* name, const char* text) {
    // Callers expect 0, the helper's exit code for a successful write, and look for the value
    // straight afterwards.
    return qor::os::testing::RunSelf(
        {{"QOR_REG_HELPER_KEY", key}, {"QOR_REG_HELPER_NAME", name}, {"QOR_REG_HELPER_TEXT", text}});
}

// Gives each test its own data folder and resets what outlives a test in this process: the write
// fault hook, the registry cache and QOR_DATA.
class RegistryTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The folder and QOR_DATA must be in place before a test's first registry call, since the
        // hive files are looked for beneath them.
        root_ = qor::os::testing::FreshTestFolder("reg-");
        ::setenv("QOR_DATA", root_.c_str(), 1);
    }
    void TearDown() override {
        // A failed ASSERT leaves a test early, possibly with its fault hook still set. Clearing it
        // here keeps the failure from spreading into later tests.
        SetWriteFaultHook({});
        // Hives cached from this test's folder must not answer the reads of the next test.
        reg::DropCache();
        ::unsetenv("QOR_DATA");
    }
    // Opens the key or creates it with its parents; the caller closes the handle. It uses EXPECT
    // because ASSERT cannot be used in a function that returns a value, so after a failure the
    // test goes on with whatever handle it got.
    static HKEY Create(HKEY parent, const char* sub) {
        HKEY h = nullptr;
        EXPECT_EQ(RegCreateKeyEx(parent, sub, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr),
                  ERROR_SUCCESS);
        return h;
    }
    // With withZero false the ending zero is not counted: "abc" is stored as 3 bytes instead of 4.
    // A null name sets the key's default value. A failed ASSERT leaves only this helper, not the
    // calling test.
    static void SetText(HKEY h, const char* name, const char* text, bool withZero = true) {
        ASSERT_EQ(RegSetValueEx(h, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                                static_cast<DWORD>(std::strlen(text) + (withZero ? 1 : 0))),
                  ERROR_SUCCESS);
    }
    static void SetDword(HKEY h, const char* name, DWORD v) {
        ASSERT_EQ(RegSetValueEx(h, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), 4), ERROR_SUCCESS);
    }
    std::string root_;
};

// One call creates the whole path, and a second call that differs only in letter case must find
// the same key. The disposition tells the two outcomes apart.
TEST_F(RegistryTest, CreateOpenAndDisposition) {
    HKEY h = nullptr;
    DWORD disp = 0;
    ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\Vantrel\\Components\\Monos", 0, nullptr,
                             REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &h, &disp),
              ERROR_SUCCESS);
    EXPECT_EQ(disp, REG_CREATED_NEW_KEY);
    RegCloseKey(h);
    ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, "software\\VANTREL\\components\\monos", 0, nullptr, 0,
                             KEY_READ, nullptr, &h, &disp),
              ERROR_SUCCESS);
    EXPECT_EQ(disp, REG_OPENED_EXISTING_KEY);
    RegCloseKey(h);
    // Extra backslashes at the start, middle or end of a path are ignored, and an empty path opens
    // the root itself. A handle that is neither a root nor an open key is refused before the path
    // matters.
    struct Case {
        HKEY root;
        const char* path;
        LONG expected;
    } cases[] = {
        {HKEY_LOCAL_MACHINE, "SOFTWARE\\Vantrel", ERROR_SUCCESS},
        {HKEY_LOCAL_MACHINE, "Software/vantrel/Components", ERROR_FILE_NOT_FOUND}, // '/' is part of a name
        {HKEY_LOCAL_MACHINE, "\\SOFTWARE\\\\Vantrel\\", ERROR_SUCCESS},
        {HKEY_LOCAL_MACHINE, "SOFTWARE\\Other", ERROR_FILE_NOT_FOUND},
        {HKEY_CURRENT_USER, "SOFTWARE\\Vantrel", ERROR_FILE_NOT_FOUND}, // another hive
        {HKEY_LOCAL_MACHINE, "", ERROR_SUCCESS},
        {reinterpret_cast<HKEY>(std::uintptr_t{0x1234}), "x", ERROR_INVALID_HANDLE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        HKEY k = nullptr;
        EXPECT_EQ(RegOpenKeyEx(c.root, c.path, 0, KEY_READ, &k), c.expected);
        // The handle must stay null after each kind of failure, so a caller can test it instead of
        // the result.
        EXPECT_EQ(k != nullptr, c.expected == ERROR_SUCCESS);
        if (k) {
            EXPECT_EQ(RegCloseKey(k), ERROR_SUCCESS);
        }
    }
    // Only the hive that was changed gets a file. The failed open under HKEY_CURRENT_USER above
    // must not have created one.
    EXPECT_TRUE(fs::exists(root_ + "/registry/HKEY_LOCAL_MACHINE.reg"));
    EXPECT_FALSE(fs::exists(root_ + "/registry/HKEY_CURRENT_USER.reg"));
}

// Values are kept as the bytes they were given, even when these do not suit the type. The samples
// hold what a text format could easily lose: quotes, backslashes, tabs, line ends, zero bytes and
// a string without its ending zero.
TEST_F(RegistryTest, ValuesOfEveryTypeKeepTheirBytes) {
    HKEY h = Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Vantrel\\Components\\Detectors\\CCD1");
    SetText(h, "szName", "Synapse \xC2\xB5m \"q\" \\ end");
    SetText(h, "szNoZero", "abc", false); // written without its zero, kept so
    SetDword(h, "dwPort", 0xDEADBEEF);
    const BYTE two[2] = {0x34, 0x12};
    ASSERT_EQ(RegSetValueEx(h, "dwGain", 0, REG_DWORD, two, 2), ERROR_SUCCESS); // malformed, kept
    const BYTE bin[5] = {0, 1, 0xFF, '\n', 0};
    ASSERT_EQ(RegSetValueEx(h, "bin", 0, REG_BINARY, bin, 5), ERROR_SUCCESS);
    const Value multi = Value::MultiString({"one", "two"});
    ASSERT_EQ(
        RegSetValueEx(h, "multi", 0, REG_MULTI_SZ, multi.data.data(), static_cast<DWORD>(multi.data.size())),
        ERROR_SUCCESS);
    SetText(h, nullptr, "default");
    SetText(h, "ctl", "tab\there\nline");
    RegCloseKey(h);

    // The same checks run twice. A value that passes in the first round and fails in the second
    // was damaged on its way into the file or back.
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass ? "read back from the file" : "cached");
        if (pass) reg::DropCache();
        const std::string key = "software\\vantrel\\components\\detectors\\ccd1";
        struct Case {
            const char* name;
            DWORD type;
            std::vector<std::uint8_t> data;
        } cases[] = {
            {"SZNAME", REG_SZ, {}},
            {"szNoZero", REG_SZ, {'a', 'b', 'c'}},
            {"dwport", REG_DWORD, {0xEF, 0xBE, 0xAD, 0xDE}},
            {"dwGain", REG_DWORD, {0x34, 0x12}},
            {"bin", REG_BINARY, {0, 1, 0xFF, '\n', 0}},
            {"multi", REG_MULTI_SZ, multi.data},
            {"", REG_SZ, {'d', 'e', 'f', 'a', 'u', 'l', 't', 0}},
            {"ctl", REG_SZ, {}},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            auto v = reg::GetValue(Hive::LocalMachine, key, c.name);
            ASSERT_TRUE(v);
            EXPECT_EQ(v->type, c.type);
            // Empty data means that the bytes are not compared here. That holds for szName and
            // ctl, whose text is checked after the loop.
            if (!c.data.empty()) {
                EXPECT_EQ(v->data, c.data);
            }
        }
        EXPECT_EQ(reg::GetValue(Hive::LocalMachine, key, "szName")->AsString(),
                  "Synapse \xC2\xB5m \"q\" \\ end");
        EXPECT_EQ(reg::GetValue(Hive::LocalMachine, key, "ctl")->AsString(), "tab\there\nline");
        EXPECT_EQ(reg::GetValue(Hive::LocalMachine, key, "multi")->AsMultiString(),
                  (std::vector<std::string>{"one", "two"}));
        EXPECT_EQ(reg::GetValue(Hive::LocalMachine, key, "dwPort")->AsDword(), 0xDEADBEEFu);
        // Two bytes do not make a DWORD, so AsDword gives no value instead of reading them as
        // 0x1234.
        EXPECT_FALSE(reg::GetValue(Hive::LocalMachine, key, "dwGain")->AsDword());
    }
}

TEST_F(RegistryTest, QueryBufferRules) {
    HKEY h = Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Vantrel");
    SetText(h, "szTessaronRootDir", "/opt/root");
    DWORD type = 0, size = 0;
    // Size query.
    EXPECT_EQ(RegQueryValueEx(h, "szTessaronRootDir", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, REG_SZ);
    // Nine characters of "/opt/root" and the ending zero.
    EXPECT_EQ(size, 10u);
    // Too small: ERROR_MORE_DATA, size needed, buffer untouched.
    BYTE small[4] = {'x', 'x', 'x', 'x'};
    // The size goes in as the buffer's capacity and comes out as the value's length, so it has to
    // be set again before each call that passes a buffer.
    size = sizeof small;
    EXPECT_EQ(RegQueryValueEx(h, "szTessaronRootDir", nullptr, &type, small, &size), ERROR_MORE_DATA);
    EXPECT_EQ(size, 10u);
    EXPECT_EQ(small[0], 'x');
    // The 260-byte zero-filled buffer the components use.
    BYTE buf[260] = {};
    size = sizeof buf;
    EXPECT_EQ(RegQueryValueEx(h, "SZTESSARONROOTDIR", nullptr, nullptr, buf, &size), ERROR_SUCCESS);
    EXPECT_STREQ(reinterpret_cast<char*>(buf), "/opt/root");
    EXPECT_EQ(size, 10u);
    size = sizeof buf;
    EXPECT_EQ(RegQueryValueEx(h, "missing", nullptr, nullptr, buf, &size), ERROR_FILE_NOT_FOUND);
    // A handle opened for reading cannot change values.
    HKEY ro = nullptr;
    // Access is decided by how the handle was opened, not by the key: h stays writable while ro,
    // on the same key, is refused for both setting and deleting.
    ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\Vantrel", 0, KEY_READ, &ro), ERROR_SUCCESS);
    DWORD one = 1;
    EXPECT_EQ(RegSetValueEx(ro, "x", 0, REG_DWORD, reinterpret_cast<BYTE*>(&one), 4), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteValue(ro, "szTessaronRootDir"), ERROR_ACCESS_DENIED);
    RegCloseKey(ro);
    EXPECT_EQ(RegDeleteValue(h, "szTessaronRootDir"), ERROR_SUCCESS);
    // The first delete really removed the value, so the second finds nothing and says so.
    EXPECT_EQ(RegDeleteValue(h, "szTessaronRootDir"), ERROR_FILE_NOT_FOUND);
    RegCloseKey(h);
    // A handle is checked when it is used, so closing it twice gives an error code.
    EXPECT_EQ(RegCloseKey(h), ERROR_INVALID_HANDLE);
}

// Sub-keys come sorted without regard to case, while values keep the order in which they were
// made. By plain character codes "Detectors" would come before "accessories".
TEST_F(RegistryTest, EnumeratesInOrder) {
    HKEY h = Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Vantrel\\Components");
    for (const char* k : {"Monos", "accessories", "Detectors", "Light Sources"})
        RegCloseKey(Create(h, k));
    for (const char* v : {"zeta", "Alpha", "mid"})
        SetDword(h, v, 1);
    std::vector<std::string> keys, values;
    for (DWORD i = 0;; ++i) {
        char name[260];
        // Reset in each round: the call replaces the capacity with the length of the name, not
        // counting its zero, and a short name would otherwise shrink the room for the next one.
        DWORD cch = sizeof name;
        LONG r = RegEnumKeyEx(h, i, name, &cch, nullptr, nullptr, nullptr, nullptr);
        // The end of the list is an answer of its own. Other errors fail the test, so the loop
        // cannot run on without end.
        if (r == ERROR_NO_MORE_ITEMS) break;
        ASSERT_EQ(r, ERROR_SUCCESS);
        EXPECT_EQ(cch, std::strlen(name));
        keys.push_back(name);
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"accessories", "Detectors", "Light Sources", "Monos"}));
    for (DWORD i = 0;; ++i) {
        char name[260];
        DWORD cch = sizeof name, type = 0, data = 0, cb = 4;
        LONG r = RegEnumValue(h, i, name, &cch, nullptr, &type, reinterpret_cast<BYTE*>(&data), &cb);
        if (r == ERROR_NO_MORE_ITEMS) break;
        ASSERT_EQ(r, ERROR_SUCCESS);
        EXPECT_EQ(type, REG_DWORD);
        values.push_back(name);
    }
    EXPECT_EQ(values, (std::vector<std::string>{"zeta", "Alpha", "mid"})); // order of creation
    {
        char name[32];
        DWORD cchName = sizeof name, cb = 2;
        BYTE small[2];
        // The name fits but the 4-byte DWORD does not fit into 2 bytes, so the call asks for more
        // room and puts the needed 4 into cb.
        EXPECT_EQ(RegEnumValue(h, 0, name, &cchName, nullptr, nullptr, small, &cb), ERROR_MORE_DATA);
        EXPECT_EQ(cb, 4u);
        // Index 3 is one past the last of the three values; the end is reported even though no
        // data buffer is given.
        EXPECT_EQ(RegEnumValue(h, 3, name, &cchName, nullptr, nullptr, nullptr, nullptr),
                  ERROR_NO_MORE_ITEMS);
    }
    // "accessories" needs 12 bytes with its zero, and there are 5.
    char tiny[5];
    DWORD cch = sizeof tiny;
    EXPECT_EQ(RegEnumKeyEx(h, 0, tiny, &cch, nullptr, nullptr, nullptr, nullptr),
              ERROR_MORE_DATA); // "accessories"
    DWORD subKeys = 0, nValues = 0, maxKey = 0;
    EXPECT_EQ(RegQueryInfoKey(h, nullptr, nullptr, nullptr, &subKeys, &maxKey, nullptr, &nValues, nullptr,
                              nullptr, nullptr, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(subKeys, 4u);
    EXPECT_EQ(nValues, 3u);
    // The longest sub-key name is "Light Sources" with 13 characters; the ending zero is not
    // counted.
    EXPECT_EQ(maxKey, 13u);
    RegCloseKey(h);
}

// RegDeleteKey removes a key with its values but refuses one that has sub-keys; RegDeleteTree
// takes the whole branch. The handle h is kept open across the delete to see what it answers
// afterwards.
TEST_F(RegistryTest, DeletesKeys) {
    HKEY h = Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Mono\\DefaultOverloads");
    SetDword(h, "dwBaseUnits", 1);
    // Creating the deepest key also makes Config and Gratings, which gives Config the sub-key that
    // blocks RegDeleteKey below.
    RegCloseKey(Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Mono\\Config\\Gratings\\1"));
    HKEY mono = nullptr;
    ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\Mono", 0, KEY_ALL_ACCESS, &mono), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteKey(mono, "defaultoverloads"), ERROR_SUCCESS); // values go with it
    EXPECT_EQ(RegDeleteKey(mono, "DefaultOverloads"), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegDeleteKey(mono, "Config"), ERROR_ACCESS_DENIED); // has sub-keys
    // The handle of a deleted key reports it.
    DWORD v = 0, cb = 4;
    EXPECT_EQ(RegQueryValueEx(h, "dwBaseUnits", nullptr, nullptr, reinterpret_cast<BYTE*>(&v), &cb),
              ERROR_KEY_DELETED);
    EXPECT_EQ(RegSetValueEx(h, "x", 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), 4), ERROR_KEY_DELETED);
    RegCloseKey(h);
    // RegDeleteTree with no sub-key empties the key and keeps it.
    HKEY cfg = Create(mono, "Config");
    // Config now has a value besides the Gratings branch, so emptying it has to clear both kinds
    // of content.
    SetDword(cfg, "dwTotalSlits", 6);
    EXPECT_EQ(RegDeleteTree(cfg, nullptr), ERROR_SUCCESS);
    EXPECT_TRUE(reg::KeyExists(Hive::LocalMachine, "SOFTWARE\\Mono\\Config"));
    EXPECT_TRUE(reg::SubKeys(Hive::LocalMachine, "SOFTWARE\\Mono\\Config").empty());
    EXPECT_TRUE(reg::ValueNames(Hive::LocalMachine, "SOFTWARE\\Mono\\Config").empty());
    RegCloseKey(cfg);
    // The branch was emptied above and is built again, so that deleting by name has something to
    // take away beneath Config.
    RegCloseKey(Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Mono\\Config\\Gratings\\1"));
    EXPECT_EQ(RegDeleteTree(mono, "Config"), ERROR_SUCCESS);
    EXPECT_FALSE(reg::KeyExists(Hive::LocalMachine, "SOFTWARE\\Mono\\Config\\Gratings"));
    // DefaultOverloads went first and Config now, so no sub-key is left while SOFTWARE\Mono itself
    // remains.
    EXPECT_TRUE(reg::SubKeys(Hive::LocalMachine, "SOFTWARE\\Mono").empty());
    RegCloseKey(mono);
}

TEST_F(RegistryTest, SlashIsPartOfAKeyName) {
    ASSERT_EQ(reg::CreateKey(Hive::LocalMachine, "Devices\\USB/1"), ERROR_SUCCESS);
    EXPECT_EQ(reg::SubKeys(Hive::LocalMachine, "Devices"), std::vector<std::string>{"USB/1"});
    // An empty start path searches the whole hive. The result is the full path from the root in
    // its stored spelling, not in that of the search.
    EXPECT_EQ(reg::FindKey(Hive::LocalMachine, "", "usb/1"), "Devices\\USB/1");
    // The next read has to parse the name from the file, which shows that the slash was not taken
    // for a separator there.
    reg::DropCache();
    EXPECT_TRUE(reg::KeyExists(Hive::LocalMachine, "devices\\usb/1"));
    // A line end in a key name could not be stored: refused, the hive stays readable.
    EXPECT_EQ(reg::CreateKey(Hive::LocalMachine, "Devices\\bad\nname"), ERROR_INVALID_PARAMETER);
    reg::DropCache();
    EXPECT_TRUE(reg::KeyExists(Hive::LocalMachine, "Devices\\USB/1"));
}

TEST_F(RegistryTest, FindKeyIsDepthFirstPreOrder) {
    // Accessories\FilterWheels\FW1 and Accessories\XYStages\STAGE... first match in sorted order wins;
    // a matching key is not searched into.
    for (const char* p : {"Acc\\b\\Target\\Target", "Acc\\a\\deep\\TARGET", "Acc\\Target2", "Acc\\c\\target"})
        ASSERT_EQ(reg::CreateKey(Hive::LocalMachine, p), ERROR_SUCCESS);
    // The children of Acc are visited as a, b, c, Target2. The search goes down a to deep and
    // finds TARGET there before it looks at b. Whole names are compared, so Target2 would not
    // match "target".
    EXPECT_EQ(reg::FindKey(Hive::LocalMachine, "acc", "target"), "Acc\\a\\deep\\TARGET");
    // The outer Target ends the search, so the one inside it is not returned.
    EXPECT_EQ(reg::FindKey(Hive::LocalMachine, "Acc\\b", "target"), "Acc\\b\\Target");
    EXPECT_EQ(reg::FindKey(Hive::LocalMachine, "Acc", "TARGET2"), "Acc\\Target2");
    EXPECT_FALSE(reg::FindKey(Hive::LocalMachine, "Acc", "nothing"));
    EXPECT_FALSE(
        reg::FindKey(Hive::LocalMachine, "Acc\\b\\Target\\Target", "Target")); // not the start itself
    // A start key that does not exist gives no result, the same answer as an unsuccessful search.
    EXPECT_FALSE(reg::FindKey(Hive::LocalMachine, "Missing", "Target"));
}

// HKEY_CLASSES_ROOT has no separate store: what is written through it must be readable in the
// local machine hive below SOFTWARE\Classes.
TEST_F(RegistryTest, ClassesRootIsUnderLocalMachine) {
    HKEY h = Create(HKEY_CLASSES_ROOT, "ZQSystemLib.ZQSimpleDevice\\CLSID");
    SetText(h, nullptr, "{5C50E1E4-F2CA-41E9-85E9-81639241515A}");
    RegCloseKey(h);
    auto v = reg::GetValue(Hive::LocalMachine, "SOFTWARE\\Classes\\zqsystemlib.zqsimpledevice\\clsid", "");
    ASSERT_TRUE(v);
    EXPECT_EQ(v->AsString(), "{5C50E1E4-F2CA-41E9-85E9-81639241515A}");
    auto loc = RegKeyLocation(HKEY_CLASSES_ROOT);
    ASSERT_TRUE(loc);
    EXPECT_EQ(loc->second, "SOFTWARE\\Classes");
}

// The hive's lock is a regular file of its own: a link there is not followed (its target is
// neither made nor locked) and a pipe does not hold the writer. Without its lock no change is
// made, in a batch too: two processes writing at once keep every value they were told was
// written, and are told the truth about the rest.
TEST_F(RegistryTest, AHiveLockThatIsNoRegularFileFailsTheWriteAndLosesNothing) {
    const std::string folder = root_ + "/registry", lock = folder + "/HKEY_LOCAL_MACHINE.lock",
                      victim = root_ + "/victim";
    std::filesystem::create_directories(folder);
    enum class At { file, link, pipe };
    struct Case {
        const char* name;
        At at;
    };
    // Two writers with 300 values each give them many chances to overwrite each other's changes if
    // the lock did not keep them apart.
    constexpr int kWriters = 2, kValues = 300;
    for (const Case& c : {Case{"regular lock", At::file}, Case{"link", At::link}, Case{"pipe", At::pipe}}) {
        SCOPED_TRACE(c.name);
        // Each case starts without a hive file, lock or cached state, so nothing stored by the
        // case before can count for this one.
        reg::DropCache();
        std::filesystem::remove(lock);
        // With its target gone the link dangles. Opening the lock through it with permission to
        // create would make the victim, which the last check of the loop looks for.
        std::filesystem::remove(victim);
        std::filesystem::remove(reg::HiveFile(Hive::LocalMachine));
        if (c.at == At::link)
            std::filesystem::create_symlink(victim, lock);
        else if (c.at == At::pipe)
            ASSERT_EQ(0, ::mkfifo(lock.c_str(), 0600));
        const bool locked = c.at == At::file;
        EXPECT_EQ(reg::CreateKey(Hive::LocalMachine, "SOFTWARE\\Race"),
                  locked ? ERROR_SUCCESS : ERROR_CANTWRITE);
        {
            // Inside a batch the refusal must come from SetValue itself, not only when the batch
            // closes, or the caller would believe in a change that cannot be saved.
            reg::Batch batch;
            EXPECT_EQ(reg::SetValue(Hive::LocalMachine, "SOFTWARE\\Race", "batched", Value::Dword(1)),
                      locked ? ERROR_SUCCESS : ERROR_CANTWRITE);
        }
        std::vector<pid_t> pids;
        for (int w = 0; w < kWriters; ++w) {
            // Both writers are started before either is waited for, so that they can run at the
            // same time. The name prefix keeps their values apart.
            const pid_t pid = qor::os::testing::StartSelf(
                {{"QOR_REG_HELPER_KEY", "SOFTWARE\\Race"},
                 {"QOR_REG_HELPER_NAME", "w" + std::to_string(w) + "_"},
                 {"QOR_REG_HELPER_TEXT", ""},
                 {"QOR_REG_HELPER_COUNT", std::to_string(kValues)},
                 {"QOR_REG_HELPER_ANSWERED", root_ + "/answered" + std::to_string(w)}});
            ASSERT_GE(pid, 0);
            pids.push_back(pid);
        }
        std::set<std::string> answered;
        for (int w = 0; w < kWriters; ++w) {
            // An exit code of 0 means that the list of names was stored, so it can be read even
            // where the registry writes were refused.
            ASSERT_EQ(qor::os::testing::WaitExit(pids[w]), 0);
            std::ifstream in(root_ + "/answered" + std::to_string(w));
            for (std::string name; std::getline(in, name);)
                answered.insert(name);
        }
        reg::DropCache();
        std::set<std::string> stored;
        for (const std::string& n : reg::ValueNames(Hive::LocalMachine, "SOFTWARE\\Race"))
            stored.insert(n);
        stored.erase("batched");
        for (int w = 0; w < kWriters; ++w)
            stored.erase("w" + std::to_string(w) + "_"); // the helper's first, single value
        // The comparison works both ways: a name only in answered is a write that was confirmed
        // and then lost, and a name only in stored is a write that was reported as failed.
        EXPECT_EQ(stored, answered);
        // 2 * 300 = 600 values with a usable lock, and none without one.
        EXPECT_EQ(stored.size(), locked ? std::size_t{kWriters * kValues} : 0u);
        EXPECT_FALSE(std::filesystem::exists(victim));
    }
}

TEST_F(RegistryTest, AnotherProcessSeesChanges) {
    HKEY h = Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Shared");
    SetText(h, "mine", "1");
    // This read is there for its effect: it leaves the hive in the cache before the helper changes
    // the file.
    EXPECT_FALSE(reg::GetValue(Hive::LocalMachine, "SOFTWARE\\Shared", "theirs")); // cached now
    ASSERT_EQ(SpawnRegistryHelper("SOFTWARE\\Shared", "theirs", "from the helper"), 0);
    // DropCache is deliberately not called. The cached hive has to be recognised as out of date by
    // the read itself.
    auto v = reg::GetValue(Hive::LocalMachine, "software\\shared", "THEIRS");
    ASSERT_TRUE(v);
    EXPECT_EQ(v->AsString(), "from the helper");
    // Our next change keeps theirs; theirs kept ours.
    SetText(h, "again", "2");
    RegCloseKey(h);
    reg::DropCache();
    EXPECT_EQ(reg::ValueNames(Hive::LocalMachine, "SOFTWARE\\Shared"),
              (std::vector<std::string>{"mine", "theirs", "again"}));
}

TEST_F(RegistryTest, ProcessesWritingAtOnceLoseNothing) {
    // Each process stores its single value and 15 numbered ones, so 4 * 16 = 64 must be there at
    // the end.
    constexpr int kProcesses = 4, kValues = 15;
    std::vector<pid_t> pids;
    for (int p = 0; p < kProcesses; ++p) {
        // Starting all the processes before waiting makes them compete, also for creating the key
        // and the hive file, which do not exist yet.
        const pid_t pid = qor::os::testing::StartSelf({{"QOR_REG_HELPER_KEY", "SOFTWARE\\Busy"},
                                                       {"QOR_REG_HELPER_NAME", "p" + std::to_string(p) + "_"},
                                                       {"QOR_REG_HELPER_TEXT", ""},
                                                       {"QOR_REG_HELPER_COUNT", std::to_string(kValues)}});
        ASSERT_GE(pid, 0);
        pids.push_back(pid);
    }
    for (pid_t pid : pids)
        EXPECT_EQ(qor::os::testing::WaitExit(pid), 0);
    // Every process's values are there: each change was made on the latest file, under the lock.
    EXPECT_EQ(reg::ValueNames(Hive::LocalMachine, "SOFTWARE\\Busy").size(),
              std::size_t{kProcesses * (kValues + 1)}); // each also sets "p<n>_"
}

TEST_F(RegistryTest, BatchWritesEachChangedHiveOnce) {
    const std::string file = reg::HiveFile(Hive::LocalMachine);
    // The counter is compared with its value at the start, because earlier tests in this process
    // may have raised it.
    const std::uint64_t start = reg::FileWrites();
    {
        reg::Batch batch;
        reg::Batch inner; // nested: the outer one writes
        for (int i = 0; i < 20; ++i) {
            const std::string key = "SOFTWARE\\Classes\\K" + std::to_string(i);
            ASSERT_EQ(reg::CreateKey(Hive::LocalMachine, key + "\\Sub"), ERROR_SUCCESS);
            ASSERT_EQ(reg::SetValue(Hive::LocalMachine, key, "", Value::String("k")), ERROR_SUCCESS);
        }
        ASSERT_EQ(reg::DeleteTree(Hive::LocalMachine, "SOFTWARE\\Classes\\K3"), ERROR_SUCCESS);
        // Closing the nested batch succeeds but writes nothing, as the checks before the outer
        // Close show.
        EXPECT_EQ(inner.Close(), ERROR_SUCCESS);
        // Readers in this process see the changes; nothing is on disk yet.
        EXPECT_TRUE(reg::KeyExists(Hive::LocalMachine, "SOFTWARE\\Classes\\K19\\Sub"));
        EXPECT_FALSE(reg::KeyExists(Hive::LocalMachine, "SOFTWARE\\Classes\\K3"));
        EXPECT_FALSE(fs::exists(file));
        EXPECT_EQ(reg::FileWrites(), start);
        // Close does the single write. The destructor runs right after it and must not add a
        // second, which is why the count is checked outside the block.
        EXPECT_EQ(batch.Close(), ERROR_SUCCESS);
    }
    EXPECT_EQ(reg::FileWrites(), start + 1);
    reg::DropCache();
    // 20 keys were made and K3 was deleted, so 19 come back from the disk.
    EXPECT_EQ(reg::SubKeys(Hive::LocalMachine, "SOFTWARE\\Classes").size(), 19u);

    // Replacing keys by the same content writes nothing.
    {
        // This batch has no Close call, so its destructor ends it. The hive was changed three
        // times but ends with the content it had, and the unchanged count shows that the content
        // decides about writing.
        reg::Batch batch;
        ASSERT_EQ(reg::DeleteTree(Hive::LocalMachine, "SOFTWARE\\Classes\\K7"), ERROR_SUCCESS);
        ASSERT_EQ(reg::CreateKey(Hive::LocalMachine, "SOFTWARE\\Classes\\K7\\Sub"), ERROR_SUCCESS);
        ASSERT_EQ(reg::SetValue(Hive::LocalMachine, "SOFTWARE\\Classes\\K7", "", Value::String("k")),
                  ERROR_SUCCESS);
    }
    EXPECT_EQ(reg::FileWrites(), start + 1);
}

// A read scope reads one state of the hive: another process's change is seen after the scope,
// the thread's own changes at once, and a change made inside the scope starts from the disk, so
// it never drops what the other process wrote.
TEST_F(RegistryTest, AReadScopeReadsOneStateAndItsChangesStartFromTheDisk) {
    // A value that is not there reads as "(none)", so a failed comparison shows it as text instead
    // of dereferencing an empty result.
    const auto read = [](const char* name) {
        auto v = reg::GetValue(Hive::LocalMachine, "SOFTWARE\\Scope", name);
        return v ? v->AsString() : std::string("(none)");
    };
    ASSERT_EQ(reg::CreateKey(Hive::LocalMachine, "SOFTWARE\\Scope"), ERROR_SUCCESS);
    ASSERT_EQ(reg::SetValue(Hive::LocalMachine, "SOFTWARE\\Scope", "a", Value::String("1")), ERROR_SUCCESS);
    {
        reg::ReadScope scope;
        EXPECT_EQ(read("a"), "1");
        // The helper finishes while the scope is open, so a read scope must not keep other writers
        // out. Only this thread's view stays as it was.
        ASSERT_EQ(SpawnRegistryHelper("SOFTWARE\\Scope", "a", "2"), 0);
        EXPECT_EQ(read("a"), "1"); // the state the scope began with
        {
            // The end of the nested scope must not refresh the outer one, so the old value is read
            // once more after this block.
            reg::ReadScope nested;
            EXPECT_EQ(read("a"), "1");
        }
        EXPECT_EQ(read("a"), "1");
        // The own change: written on the hive as the disk holds it, the other's value kept.
        ASSERT_EQ(reg::SetValue(Hive::LocalMachine, "SOFTWARE\\Scope", "b", Value::String("3")),
                  ERROR_SUCCESS);
        EXPECT_EQ(read("b"), "3");
        // The own change moved the scope on to the state it was made on, and with it the helper's
        // "2" becomes visible before the scope ends.
        EXPECT_EQ(read("a"), "2");
    }
    ASSERT_EQ(SpawnRegistryHelper("SOFTWARE\\Scope", "a", "4"), 0);
    EXPECT_EQ(read("a"), "4"); // no scope: every read checks the file
    EXPECT_EQ(read("b"), "3");
}

TEST_F(RegistryTest, BatchKeepsOtherProcessesOutUntilItCloses) {
    ASSERT_EQ(reg::CreateKey(Hive::LocalMachine, "SOFTWARE\\Shared"), ERROR_SUCCESS);
    pid_t pid = -1;
    {
        reg::Batch batch;
        // From this change on the batch holds the hive's lock, so the helper started next has to
        // wait.
        ASSERT_EQ(reg::SetValue(Hive::LocalMachine, "SOFTWARE\\Shared", "mine", Value::Dword(1)),
                  ERROR_SUCCESS);
        // The variables are set in the child alone, which then runs this program anew and keeps
        // QOR_DATA, so it works on the same hive. If exec fails, the child ends with 127 and the
        // status check below reports it.
        pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::setenv("QOR_REG_HELPER_KEY", "SOFTWARE\\Shared", 1);
            ::setenv("QOR_REG_HELPER_NAME", "theirs", 1);
            ::setenv("QOR_REG_HELPER_TEXT", "t", 1);
            ::execl("/proc/self/exe", "helper", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::usleep(50 * 1000); // the helper waits for the hive's lock meanwhile
        // A helper that ignored the lock could have stored "theirs" during the pause. It would
        // then be lost or stand in the wrong place once the batch writes.
        ASSERT_EQ(reg::SetValue(Hive::LocalMachine, "SOFTWARE\\Shared", "again", Value::Dword(2)),
                  ERROR_SUCCESS);
    }
    int status = 0;
    // Waiting has to come after the block: the helper needs the lock that the batch gives up when
    // it closes, so waiting inside would block both processes for good.
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    reg::DropCache();
    // The order of the names shows the order of the writes: both values of the batch first, then
    // the helper's.
    EXPECT_EQ(reg::ValueNames(Hive::LocalMachine, "SOFTWARE\\Shared"),
              (std::vector<std::string>{"mine", "again", "theirs"}));
}

TEST_F(RegistryTest, FailedBatchWriteIsReported) {
    ASSERT_EQ(reg::CreateKey(Hive::LocalMachine, "SOFTWARE\\X"), ERROR_SUCCESS);
    reg::Batch batch;
    // The change succeeds because it is held in memory so far; the hook set next makes the write
    // at Close fail as on a full disk.
    ASSERT_EQ(reg::SetValue(Hive::LocalMachine, "SOFTWARE\\X", "a", Value::Dword(1)), ERROR_SUCCESS);
    SetWriteFaultHook(
        [](const std::string&, std::size_t) { return std::make_error_code(std::errc::no_space_on_device); });
    EXPECT_EQ(batch.Close(), ERROR_CANTWRITE);
    SetWriteFaultHook({});
    // The change that could not be saved must leave the cache too, or this process would go on
    // seeing a value that the disk does not have.
    EXPECT_FALSE(reg::GetValue(Hive::LocalMachine, "SOFTWARE\\X", "a")); // read again from the disk
}

TEST_F(RegistryTest, FailedWriteKeepsTheFile) {
    HKEY h = Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\X");
    SetDword(h, "a", 1);
    std::string before;
    // The reference copy is taken after "a" was stored, so the comparison below covers a hive with
    // real content.
    ReadWholeFile(reg::HiveFile(Hive::LocalMachine), before);
    SetWriteFaultHook(
        [](const std::string&, std::size_t) { return std::make_error_code(std::errc::no_space_on_device); });
    DWORD two = 2;
    // Without a batch each change is written at once, so the call that made it returns the error
    // itself.
    EXPECT_EQ(RegSetValueEx(h, "b", 0, REG_DWORD, reinterpret_cast<BYTE*>(&two), 4), ERROR_CANTWRITE);
    EXPECT_EQ(reg::CreateKey(Hive::LocalMachine, "SOFTWARE\\Y"), ERROR_CANTWRITE);
    SetWriteFaultHook({});
    std::string after;
    ReadWholeFile(reg::HiveFile(Hive::LocalMachine), after);
    EXPECT_EQ(after, before);
    // The refused value and key must not linger in memory either.
    EXPECT_FALSE(reg::GetValue(Hive::LocalMachine, "SOFTWARE\\X", "b"));
    EXPECT_FALSE(reg::KeyExists(Hive::LocalMachine, "SOFTWARE\\Y"));
    // A failed write must not leave its temporary file behind next to the hive.
    for (auto& e : fs::directory_iterator(root_ + "/registry"))
        EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
    RegCloseKey(h);
}

TEST_F(RegistryTest, CorruptFileIsReportedNotOverwritten) {
    fs::create_directories(root_ + "/registry");
    // The hive is planted directly, with a right first line and key but a value that is in no
    // known form. The folder has to be made first, as no registry call has created it yet.
    ASSERT_FALSE(WriteFileAtomic(reg::HiveFile(Hive::CurrentUser), "QORREG1\n[A]\n\"x\"=bogus\n", {false}));
    // One bad line makes the whole hive unreadable: A is reported as absent although its own line
    // is well formed.
    EXPECT_FALSE(reg::KeyExists(Hive::CurrentUser, "A"));
    // A write must fail with an error of its own here. Saving a hive that could not be read would
    // replace the user's data with just the new key.
    EXPECT_EQ(reg::CreateKey(Hive::CurrentUser, "B"), ERROR_BADDB);
    std::string text;
    ReadWholeFile(reg::HiveFile(Hive::CurrentUser), text);
    EXPECT_EQ(text, "QORREG1\n[A]\n\"x\"=bogus\n");
}

TEST_F(RegistryTest, FileIsReadableText) {
    HKEY h = Create(HKEY_CURRENT_USER, "Software\\QorVeltrix\\QorVeltrix\\Application");
    SetDword(h, "Language", 64);
    RegCloseKey(h);
    h = Create(HKEY_CURRENT_USER, "Software\\QorVeltrix\\QorVeltrix\\Recent File List");
    SetText(h, "File1", "/data/a.qor");
    RegCloseKey(h);
    std::string text;
    ReadWholeFile(reg::HiveFile(Hive::CurrentUser), text);
    // The text is compared exactly, so a change of format fails here. Parents get a line of their
    // own before their children even when they hold no values, a DWORD is written as eight hex
    // digits (64 is 00000040), and a string stands in quotes without its ending zero.
    EXPECT_EQ(text, "QORREG1\n"
                    "[Software]\n"
                    "[Software\\QorVeltrix]\n"
                    "[Software\\QorVeltrix\\QorVeltrix]\n"
                    "[Software\\QorVeltrix\\QorVeltrix\\Application]\n"
                    "\"Language\"=dword:00000040\n"
                    "[Software\\QorVeltrix\\QorVeltrix\\Recent File List]\n"
                    "\"File1\"=\"/data/a.qor\"\n");
}

} // namespace
