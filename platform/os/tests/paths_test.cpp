/*
 * Checks how Windows-style names become native paths below a data root taken from QOR_DATA, and
 * how folder, letter-case, temporary-file and script-name helpers build on that. The mapping tests
 * compare text alone, while the case tests build real trees in the temporary folder and point
 * QOR_DATA at them. The variable belongs to the whole process, so the fixture sets it before each
 * test and removes it afterwards, which lets a test change it midway. One test forks to show that
 * parent and child own separate temporary folders.
 */
#include "qor/os/paths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>

using namespace qor::os;
namespace fs = std::filesystem;

namespace {

class PathsTest : public ::testing::Test {
protected:
    // The value ends in a slash, yet DataRoot() must return it without one and mapped paths must
    // not contain a double slash.
    void SetUp() override { ::setenv("QOR_DATA", "/data/root/", 1); }
    void TearDown() override { ::unsetenv("QOR_DATA"); }
};

TEST_F(PathsTest, WindowsPathsBecomeNative) {
    // A drive letter becomes a lower-case folder below the root, while the rest keeps its case.
    // Repeated separators shrink to one, and a trailing one stays except after a bare drive.
    // Relative and native names only get their separators changed; they are not moved below the
    // root.
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"c:\\debug.txt", "/data/root/c/debug.txt"},
        {"C:\\TEMP\\DATA\\Test.spc", "/data/root/c/TEMP/DATA/Test.spc"},
        {"C:\\ZQ_DNL\\", "/data/root/c/ZQ_DNL/"},
        {"c:\\", "/data/root/c"},
        {"d:", "/data/root/d"},
        {"c:/mixed\\seps//x", "/data/root/c/mixed/seps/x"},
        {"\\\\server\\share\\f.ini", "/data/root/unc/server/share/f.ini"},
        {"plugins\\treatment\\", "plugins/treatment/"},
        {"/opt/qor/Dark\\x.qor", "/opt/qor/Dark/x.qor"},
        {"\\logo.bmp", "/logo.bmp"},
        {"relative.ini", "relative.ini"},
        {"cx:\\no", "cx:/no"}, // not a drive letter
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NativePath(c.in), c.out) << c.in;
    EXPECT_EQ(DataRoot(), "/data/root");
    EXPECT_EQ(WindowsFolder(), "/data/root/windows");
    ::unsetenv("QOR_DATA");
    // The root is looked up anew after the variable is gone, and falls back to a folder beside the
    // program.
    EXPECT_EQ(DataRoot(), ProgramFolder() + "/var");
}

TEST_F(PathsTest, PathParts) {
    // Exactly one slash ends up between the parts. An empty part returns the other unchanged, so
    // "y" does not turn into the absolute "/y".
    struct Case {
        const char* a;
        const char* b;
        const char* joined;
    } joins[] = {
        {"/x", "y", "/x/y"}, {"/x/", "/y", "/x/y"}, {"", "y", "y"}, {"x", "", "x"}, {"/", "y", "/y"}};
    for (const auto& c : joins)
        EXPECT_EQ(JoinPath(c.a, c.b), c.joined);
    EXPECT_EQ(ParentFolder("/a/b/c.ini"), "/a/b");
    // Without a slash the answer is the current folder, not an empty text, so it can still be used
    // as a folder.
    EXPECT_EQ(ParentFolder("c.ini"), ".");
    EXPECT_EQ(ParentFolder("/c.ini"), "/");
    EXPECT_EQ(FileNameOf("/a/b/c.ini"), "c.ini");
    EXPECT_EQ(FileNameOf("c.ini"), "c.ini");
}

TEST_F(PathsTest, ProgramAndModuleFolders) {
    const std::string exe = ProgramPath();
    EXPECT_TRUE(fs::exists(exe));
    EXPECT_EQ(ProgramFolder(), fs::path(exe).parent_path().string());
    // A function of this program belongs to the program; one of the platform library to the library.
    EXPECT_EQ(
        ModulePathOf(reinterpret_cast<const void*>(&ProgramFolder)).find("libQorOs") != std::string::npos ||
            ModulePathOf(reinterpret_cast<const void*>(&ProgramFolder)).find(".so") != std::string::npos,
        true);
    // Static, because its address must lie in the program's own data; a variable on the stack
    // belongs to no module.
    static int local = 0;
    EXPECT_EQ(ModulePathOf(&local), exe);
    EXPECT_EQ(ModuleFolderOf(&local), ProgramFolder());
    EXPECT_EQ(ModulePathOf(nullptr), "");
}

TEST_F(PathsTest, ResolvesExistingFilesWithoutRegardToCase) {
    const std::string base = TempFolder() + "/resolve";
    // TempFolder returns the same folder throughout the process, so a repeated run would otherwise
    // meet the old tree.
    fs::remove_all(base);
    fs::create_directories(base + "/PlugIns/Custom");
    std::ofstream(base + "/PlugIns/Custom/QorConfig.ini") << "x";
    // This pair differs only in case, so the test needs a file system that tells the two names
    // apart.
    std::ofstream(base + "/PlugIns/exact.txt") << "x";
    std::ofstream(base + "/PlugIns/EXACT.txt") << "x";
    ::setenv("QOR_DATA", base.c_str(), 1);
    // Each part of the path is matched against the disk, and a missing part gives no result at
    // all. A trailing separator is dropped from the answer. Drive q has no folder below the new
    // root.
    struct Case {
        std::string in;
        std::optional<std::string> out;
    } cases[] = {
        {base + "/plugins/custom/QORCONFIG.INI", base + "/PlugIns/Custom/QorConfig.ini"},
        {base + "/PlugIns/Custom/QorConfig.ini", base + "/PlugIns/Custom/QorConfig.ini"},
        {base + "/PLUGINS/exact.txt", base + "/PlugIns/exact.txt"}, // the exact name wins over a folded one
        {base + "/PLUGINS/EXACT.txt", base + "/PlugIns/EXACT.txt"},
        {base + "/plugins/missing.ini", std::nullopt},
        {base + "/plugins/custom/", base + "/PlugIns/Custom"},
        {"q:\\", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ResolveCaseInsensitive(c.in), c.out) << c.in;
    fs::create_directories(base + "/c/Temp");
    // The drive is mapped first, to c/TEMP below the root, and only then is TEMP matched with the
    // folder Temp.
    EXPECT_EQ(ResolveCaseInsensitive("C:\\TEMP"), base + "/c/Temp");
    EXPECT_TRUE(FolderExists(base + "/c/Temp"));
    EXPECT_FALSE(FileExists(base + "/c/Temp"));
    EXPECT_TRUE(CreateFolders(base + "/x/y/z"));
    EXPECT_TRUE(FolderExists(base + "/x/y/z"));
    EXPECT_FALSE(CreateFolders(base + "/PlugIns/exact.txt/sub")); // a file in the way
}

TEST_F(PathsTest, NewFilesGoIntoTheExistingFoldersOfAnotherCase) {
    const std::string base = TempFolder() + "/find";
    fs::remove_all(base);
    fs::create_directories(base + "/c/Data/Dark");
    // Names that differ only in case: the first in byte order answers, whatever the folder order.
    for (const char* n : {"dArk2", "DaRk2", "DARK2", "daRK2"})
        fs::create_directories(base + "/c/Data/" + n);
    std::ofstream(base + "/c/Data/Dark/old.ini") << "x";
    ::setenv("QOR_DATA", base.c_str(), 1);
    // Unlike ResolveCaseInsensitive, a path always comes back: existing parts take their spelling
    // from the disk, and from the first missing part on the given spelling stays, as with
    // sub/deeper/new.ini. Among the four dark2 folders DARK2 wins, because upper-case letters have
    // the smaller byte values.
    struct Case {
        const char* in;
        std::string out;
    } cases[] = {
        {"c:\\DATA\\DARK\\new.ini", base + "/c/Data/Dark/new.ini"},
        {"C:\\data\\dark\\OLD.INI", base + "/c/Data/Dark/old.ini"},
        {"c:\\data\\Dark\\sub\\deeper\\new.ini", base + "/c/Data/Dark/sub/deeper/new.ini"},
        {"c:\\data\\dark2\\x.ini", base + "/c/Data/DARK2/x.ini"},
        {"c:\\Other\\x.ini", base + "/c/Other/x.ini"},
        {"q:\\x.ini", base + "/q/x.ini"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FindPath(c.in), c.out) << c.in;
    fs::remove_all(base);
}

TEST_F(PathsTest, PrivateTemporaryFolder) {
    const std::string folder = TempFolder();
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(TempFolder(), folder);
    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    // The mask removes the file type bits; what remains must give access to the owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    std::set<std::string> names;
    for (int i = 0; i < 200; ++i) {
        const std::string f = CreateTempFile("Qor");
        ASSERT_FALSE(f.empty());
        EXPECT_TRUE(FileExists(f));
        EXPECT_EQ(FileNameOf(f).substr(0, 3), "Qor");
        EXPECT_EQ(ParentFolder(f), folder);
        // second is false when the name was already in the set, so a repeated name is caught at
        // once.
        EXPECT_TRUE(names.insert(f).second) << "duplicate " << f;
    }
    const std::string keep = CreateTempFile("abc");
    // The prefix is matched without regard to case. The count holds only while no other test
    // leaves files with this prefix in the shared folder.
    EXPECT_EQ(RemoveTempFiles("qor"), 200);
    EXPECT_TRUE(FileExists(keep));
    EXPECT_TRUE(CreateTempFile("x", "/nonexistent/folder").empty());
}

TEST_F(PathsTest, TemporaryFolderIsRemovedAtExitOnlyByItsOwner) {
    // Called before the fork, so the child inherits a folder already chosen and has to notice that
    // it belongs to another process.
    const std::string parentFolder = TempFolder();
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        // A child process gets its own folder, removed when it exits; the parent's stays.
        const std::string mine = TempFolder();
        // Puts a file into the folder, so the removal at exit has to cope with one that is not
        // empty.
        CreateTempFile("qor");
        const bool differs = mine != parentFolder && !mine.empty();
        (void)!::write(fds[1], mine.c_str(), mine.size());
        ::close(fds[1]);
        std::exit(differs ? 0 : 1); // runs the exit handlers
    }
    ::close(fds[1]);
    char buf[512] = {};
    // The parent has closed its own writing end, so a child that dies early ends this read with 0
    // instead of blocking it.
    const ssize_t n = ::read(fds[0], buf, sizeof buf - 1);
    ::close(fds[0]);
    int status = 0;
    // Waiting comes before the check for the folder, since the child removes it while exiting.
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // An empty name does not exist either, so the next check has meaning only if a name arrived.
    ASSERT_GT(n, 0);
    EXPECT_FALSE(fs::exists(std::string(buf, static_cast<std::size_t>(n))));
    EXPECT_TRUE(FolderExists(parentFolder));
}

// One rule for the names scripts give: drives and shares under the data root, dots resolved
// first and never past the drive's (share's, data root's) folder, relative names from the data
// root, native names only inside the data root or the private temporary folder.
TEST_F(PathsTest, ScriptNamesStayInsideTheirDrivesAndTheDataRoot) {
    const std::string root = "/data/root";
    const std::string temp = TempFolder();
    // Dots are counted from the drive or share: two steps up from Spectra\tmp reach the drive's
    // folder and are accepted, a third is refused. "/data/rootless" begins with the root's text
    // but is another folder, so the comparison has to end at a slash.
    struct Case {
        std::string in;
        std::optional<std::string> out; // nullopt: refused
    } cases[] = {
        {"C:\\Spectra\\a.spc", root + "/c/Spectra/a.spc"},
        {"c:a.txt", root + "/c/a.txt"},
        {"C:", root + "/c"},
        {"C:\\", root + "/c"},
        {"C:\\Spectra\\tmp\\..\\x.txt", root + "/c/Spectra/x.txt"},
        {"C:\\Spectra\\tmp\\..\\..", root + "/c"},
        {"C:\\.\\a\\.\\b", root + "/c/a/b"},
        {"C:\\..", std::nullopt},
        {"C:\\..\\..\\x.txt", std::nullopt},
        {"C:\\Spectra\\tmp\\..\\..\\..", std::nullopt},
        {"c:..\\d\\x", std::nullopt},
        {"\\\\srv\\share\\a\\..\\b.txt", root + "/unc/srv/share/b.txt"},
        {"\\\\srv\\share\\..\\x", std::nullopt},
        {"\\\\srv\\..\\x", std::nullopt},
        {"\\\\srv", std::nullopt},
        {"a\\b.txt", root + "/a/b.txt"},
        {"a/../b.txt", root + "/b.txt"},
        {"..\\..\\..\\etc\\x", std::nullopt},
        {"a\\..\\..\\x", std::nullopt},
        {"/etc/passwd", std::nullopt},
        {"\\etc\\x", std::nullopt},
        {"/data/root/c/x.txt", root + "/c/x.txt"},
        {"/data/root/c/../../elsewhere", std::nullopt},
        {"/data/rootless/x", std::nullopt},
        {temp + "/x.tmp", temp + "/x.tmp"},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        std::string why;
        EXPECT_EQ(ScriptPath(c.in, ScriptUse::Read, &why), c.out) << c.in;
        // A reason is given exactly when the name is refused.
        EXPECT_EQ(why.empty(), c.out.has_value()) << c.in;
    }
    // Below unc, server and share still count as roots, because a share plays the part of a drive;
    // one level deeper is an ordinary folder. Below a drive that already holds for the first
    // level.
    struct Root {
        std::string path;
        bool root;
    } roots[] = {
        {root, true},
        {root + "/", true},
        {root + "/c", true},
        {root + "/windows", true},
        {root + "/unc", true},
        {root + "/unc/srv", true},
        {root + "/unc/srv/share", true},
        {root + "/unc/srv/share/a", false},
        {root + "/c/Spectra", false},
        {temp, true},
        {"/elsewhere", false},
    };
    for (const auto& r : roots)
        EXPECT_EQ(IsRootFolder(r.path), r.root) << r.path;
}

} // namespace
