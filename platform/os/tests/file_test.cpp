/*
 * Exercises whole-file reads, atomic replacement, appends, renames, copies, removal and lock files
 * against a real folder. The fixture gives the running test an empty folder, and most tests then
 * compare both the returned error and the folder's full list of names, so a leftover temporary
 * file shows up as a failure. Disk faults come from a hook that stays set until it is replaced, so
 * tests set it just before the call under test and clear it after. Two tests fork a child, one to
 * lower a process limit and one to obtain the id of an ended process.
 */
#include "qor/os/file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <latch>
#include <set>
#include <sstream>
#include <thread>

#include "qor/os/error.h"
#include "qor/os/paths.h"

using namespace qor::os;
namespace fs = std::filesystem;

namespace {

// Gives a test its own folder under the temporary folder, named after the test. The folder is not
// deleted afterwards, so its contents can be looked at after a failure.
class FileTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = TempFolder() + "/file-" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        // Clears what an earlier run left, since TearDown keeps the folder; without this the exact
        // name lists below would not match.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    // Drops the fault hook even when an ASSERT ended the test early, so injected errors cannot
    // reach the next test.
    void TearDown() override { SetWriteFaultHook({}); }
    std::vector<std::string> Names() const {
        std::vector<std::string> out;
        for (auto& e : fs::directory_iterator(dir_))
            out.push_back(e.path().filename().string());
        // A directory iterator gives names in no fixed order, so they are sorted to be compared
        // with literal lists.
        std::sort(out.begin(), out.end());
        return out;
    }
    static std::string Read(const std::string& p) {
        std::string s;
        // An error_code converts to false when it holds no error, so EXPECT_FALSE here means the
        // read succeeded.
        EXPECT_FALSE(ReadWholeFile(p, s));
        return s;
    }
    std::string dir_;
};

TEST_F(FileTest, WritesAndReadsWholeFiles) {
    const std::string p = dir_ + "/a.bin";
    // The multiplier 7 is odd, so the pattern runs through all 256 byte values, zero included,
    // before it repeats. A writer or reader that stopped at a zero byte would be caught.
    std::string big(300000, '\0');
    for (std::size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>(i * 7);
    // The order matters: the file shrinks from five bytes to none, then grows to 300000, so
    // remains of the previous content would show.
    for (const std::string& content : {std::string("first"), std::string(), big}) {
        ASSERT_FALSE(WriteFileAtomic(p, content));
        EXPECT_EQ(Read(p), content);
    }
    // Three writes leave one name, so no temporary file outlives a successful write.
    EXPECT_EQ(Names(), std::vector<std::string>{"a.bin"});
    // Filled beforehand to show that a failed read empties the output and does not leave the old
    // text in it.
    std::string out = "stale";
    EXPECT_EQ(ReadWholeFile(dir_ + "/missing", out), std::errc::no_such_file_or_directory);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(ReadWholeFile(dir_, out), std::errc::is_a_directory);
}

TEST_F(FileTest, KeepsThePermissionsOfAnExistingFile) {
    const std::string p = dir_ + "/perm";
    ASSERT_FALSE(WriteFileAtomic(p, "x"));
    ::chmod(p.c_str(), 0640);
    // The second write replaces the content but has to carry over the mode set by chmod just
    // above.
    ASSERT_FALSE(WriteFileAtomic(p, "y"));
    struct stat st {};
    ::stat(p.c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST_F(FileTest, QuickWritesLeaveDistinctModificationTimes) {
    // Readers that cache a file compare inode, size and times; quick same-size writes must differ.
    const std::string p = dir_ + "/quick";
    // Holds seconds and nanoseconds together; inserting a pair already present gives second ==
    // false, which fails the check for that write.
    std::set<std::pair<long, long>> seen;
    for (int i = 0; i < 20; ++i) {
        // Even rounds replace the file and odd rounds append to it, so both writers must give a
        // time not seen before, also right after the other one.
        ASSERT_FALSE(i % 2 ? AppendToFile(p, "x", false) : WriteFileAtomic(p, "x", {false}));
        struct stat st {};
        ASSERT_EQ(::stat(p.c_str(), &st), 0);
        EXPECT_TRUE(seen.emplace(st.st_mtim.tv_sec, st.st_mtim.tv_nsec).second) << "write " << i;
    }
}

TEST_F(FileTest, FailedWritesLeaveNothingBehind) {
    const std::string target = dir_ + "/target.ini";
    ASSERT_FALSE(WriteFileAtomic(target, "old content"));
    // A regular file that the first case uses as if it were a folder, which makes the path fail
    // with not_a_directory.
    ASSERT_FALSE(WriteFileAtomic(dir_ + "/plain", "a file"));
    // The first three cases fail because of the path itself; the last two have a good path and
    // fail through the hook.
    struct Case {
        const char* what;
        std::string path;
        std::errc hookError; // errc{} = no fault injected
        std::errc expected;
    } cases[] = {
        {"parent is a file", dir_ + "/plain/x.ini", std::errc{}, std::errc::not_a_directory},
        {"missing folder", dir_ + "/none/x.ini", std::errc{}, std::errc::no_such_file_or_directory},
        {"target is a folder", dir_, std::errc{}, std::errc::is_a_directory},
        {"disk full", target, std::errc::no_space_on_device, std::errc::no_space_on_device},
        {"I/O error", target, std::errc::io_error, std::errc::io_error},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.hookError != std::errc{}) {
            const std::errc e = c.hookError;
            SetWriteFaultHook([e](const std::string&, std::size_t) { return std::make_error_code(e); });
        }
        // Reset for each case, so a number left by the previous one cannot satisfy the check
        // below.
        SetLastError(0);
        const std::error_code ec = WriteFileAtomic(c.path, "new content that never lands");
        SetWriteFaultHook({});
        EXPECT_EQ(ec, c.expected);
        // The error is reported twice, as the return value and as the thread's last error, and the
        // two must agree.
        EXPECT_EQ(GetLastError(), static_cast<std::uint32_t>(ec.value()));
        EXPECT_EQ(Read(target), "old content");
        // Only the two files made at the start remain: neither the failed target nor a temporary
        // file is left.
        EXPECT_EQ(Names(), (std::vector<std::string>{"plain", "target.ini"}));
    }
}

TEST_F(FileTest, AppendIsUndoneWhenItFails) {
    const std::string p = dir_ + "/log";
    ASSERT_FALSE(WriteFileAtomic(p, "line 1\n"));
    ASSERT_FALSE(AppendToFile(p, "line 2\n"));
    EXPECT_EQ(Read(p), "line 1\nline 2\n");
    SetWriteFaultHook(
        [](const std::string&, std::size_t) { return std::make_error_code(std::errc::no_space_on_device); });
    EXPECT_EQ(AppendToFile(p, "line 3\n"), std::errc::no_space_on_device);
    SetWriteFaultHook({});
    EXPECT_EQ(Read(p), "line 1\nline 2\n");
    // Without the create option an append to a missing file is an error and makes nothing.
    EXPECT_EQ(AppendToFile(dir_ + "/missing", "x"), std::errc::no_such_file_or_directory);
    EXPECT_FALSE(fs::exists(dir_ + "/missing"));
}

// Neither writer follows a link (to a file or to a pipe) nor waits on a pipe, and a read-only
// file is not replaced: each is refused with its reason and nothing at the name or behind it
// changes.
TEST_F(FileTest, OnlyWritableRegularFilesAreWritten) {
    const std::string real = dir_ + "/real", fifo = dir_ + "/pipe", fileLink = dir_ + "/link",
                      pipeLink = dir_ + "/pipelink", readOnly = dir_ + "/ro";
    ASSERT_FALSE(WriteFileAtomic(real, "old"));
    ASSERT_FALSE(WriteFileAtomic(readOnly, "kept"));
    ::chmod(readOnly.c_str(), 0444);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    fs::create_symlink(real, fileLink);
    fs::create_symlink(fifo, pipeLink);
    // The expected code holds for rename, copy and atomic write alike; the reason is a piece of
    // text that WriteErrorText must contain for it.
    struct Case {
        std::string path;
        std::errc expected;
        const char* reason;
    } cases[] = {
        {fifo, std::errc::invalid_argument, "not a regular file"},
        {fileLink, std::errc::too_many_symbolic_link_levels, "a link"},
        {pipeLink, std::errc::too_many_symbolic_link_levels, "a link"},
        {readOnly, std::errc::permission_denied, "read-only"},
    };
    const std::string source = dir_ + "/source";
    ASSERT_FALSE(WriteFileAtomic(source, "new"));
    // Taken after the source is made, so the comparison in the loop covers all files the test set
    // up.
    const auto before = Names();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // A rename or a copy onto the name is refused alike, and the source stays.
        EXPECT_EQ(RenameFile(source, c.path), c.expected);
        EXPECT_EQ(CopyFile(source, c.path), c.expected);
        EXPECT_EQ(Read(source), "new");
        const std::error_code atomic = WriteFileAtomic(c.path, "data");
        EXPECT_EQ(atomic, c.expected);
        EXPECT_NE(WriteErrorText(atomic).find(c.reason), std::string::npos) << WriteErrorText(atomic);
        // The read-only case sits out the append checks. Links and pipes are refused with and
        // without create, so the create option must not treat them as a missing file.
        if (c.expected != std::errc::permission_denied) {
            EXPECT_EQ(AppendToFile(c.path, "data"), c.expected);
            AppendOptions create;
            create.create = true;
            EXPECT_EQ(AppendToFile(c.path, "data", create), c.expected);
        }
        // is_fifo and is_symlink show that the names still stand for the same kinds of object and
        // were not replaced by regular files.
        EXPECT_TRUE(fs::is_fifo(fifo));
        EXPECT_TRUE(fs::is_symlink(fileLink));
        EXPECT_EQ(Read(real), "old");
        EXPECT_EQ(Read(readOnly), "kept");
        EXPECT_EQ(Names(), before);
    }
    std::string out;
    EXPECT_EQ(ReadWholeFile(fifo, out), std::errc::invalid_argument); // never waits for a writer
    // A link is removed itself, never what it names.
    EXPECT_FALSE(RemoveFile(fileLink));
    EXPECT_FALSE(fs::is_symlink(fileLink));
    EXPECT_EQ(Read(real), "old");
}

// A made log gets its header with its first line, in one write; a made log that could not be
// written is not left empty.
TEST_F(FileTest, AppendMakesAMissingFileWithItsHeader) {
    const std::string p = dir_ + "/made.csv";
    AppendOptions options;
    options.create = true;
    options.header = "h\n";
    // The first append fails while the file does not exist yet, so the file must be absent
    // afterwards, not empty or holding a lone header.
    SetWriteFaultHook(
        [](const std::string&, std::size_t) { return std::make_error_code(std::errc::no_space_on_device); });
    EXPECT_EQ(AppendToFile(p, "1\n", options), std::errc::no_space_on_device);
    SetWriteFaultHook({});
    EXPECT_FALSE(fs::exists(p));
    ASSERT_FALSE(AppendToFile(p, "1\n", options));
    // The same options are passed again, but the file now exists, so the header is not written a
    // second time.
    ASSERT_FALSE(AppendToFile(p, "2\n", options));
    EXPECT_EQ(Read(p), "h\n1\n2\n");
}

// A lock file is a regular file of its own: a link or a pipe at its name is no lock, and a
// lock another holder has is not taken without waiting.
TEST_F(FileTest, ALockIsARegularFileOnly) {
    const std::string lock = dir_ + "/x.lock", link = dir_ + "/l.lock", fifo = dir_ + "/p.lock";
    // The link points at a name that does not exist. Opening through it with creation would make
    // that file, which the last check of this test rules out.
    fs::create_symlink(dir_ + "/victim", link);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Stays in scope to the end of the test, so the lock is still taken when the second attempt is
    // made.
    const FileLock held(lock);
    EXPECT_TRUE(held.held());
    // The second attempt comes from the same process and is still refused, so the lock also keeps
    // two holders within one process apart.
    const FileLock again(lock, false);
    EXPECT_FALSE(again.held());
    EXPECT_EQ(again.error(), std::errc::resource_unavailable_try_again);
    const FileLock viaLink(link), viaPipe(fifo);
    EXPECT_EQ(viaLink.error(), std::errc::too_many_symbolic_link_levels);
    EXPECT_EQ(viaPipe.error(), std::errc::invalid_argument);
    EXPECT_FALSE(viaLink.held() || viaPipe.held());
    EXPECT_FALSE(fs::exists(dir_ + "/victim"));
}

// A file larger than the memory the program allows itself is refused before it is read (never a
// failed allocation): a process limited to 2 GiB of address space and a 3 GiB file.
TEST_F(FileTest, AFileLargerThanTheAllowanceIsRefusedBeforeItIsRead) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "address-space limits do not mix with the address sanitizer";
#else
    const std::string big = dir_ + "/big.tsf";
    {
        const int fd = ::open(big.c_str(), O_WRONLY | O_CREAT, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(0, ::ftruncate(fd, off_t{3} << 30)); // sparse: no disk used
        ::close(fd);
    }
    // The limit covers a whole process, so it is set in a child and the test program keeps its own
    // address space.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child reports through its exit code: 0 is the expected refusal, 1 another result, 3 a
    // limit that could not be set and 4 too large an allowance. It leaves with _exit, so it does
    // not run on into the rest of the tests.
    if (child == 0) {
        rlimit limit{off_t{2} << 30, off_t{2} << 30};
        if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(3);
        // A quarter of 2 GiB is 512 MiB, the most the allowance may be under this limit; the 3 GiB
        // file is well above it.
        if (ReadAllowance() > (std::uint64_t{2} << 30) / 4) ::_exit(4);
        std::string out;
        const std::error_code ec = ReadWholeFile(big, out);
        ::_exit(ec == std::errc::not_enough_memory && out.empty() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(child, ::waitpid(child, &status, 0));
    // False when a signal ended the child, for instance after an uncaught allocation failure.
    ASSERT_TRUE(WIFEXITED(status)) << "the reader died";
    EXPECT_EQ(0, WEXITSTATUS(status));
    EXPECT_EQ("the file is larger than the program allows itself",
              WriteErrorText(std::make_error_code(std::errc::not_enough_memory)));
#endif
}

TEST_F(FileTest, ConcurrentAppendsKeepEveryLineWhole) {
    const std::string p = dir_ + "/log";
    // The appends below do not create the file, so it has to exist before the threads start.
    ASSERT_FALSE(WriteFileAtomic(p, ""));
    constexpr int kLines = 1000;
    // Both threads wait here for each other, so their appends overlap from the first line.
    std::latch start(2);
    // A line is the tag, its number and 40 to 46 more tags, so for i = 8 writer a adds "a8" and 41
    // times "a". The varying length makes a torn or mixed line differ from all expected ones.
    auto writer = [&](char tag) {
        start.arrive_and_wait();
        for (int i = 0; i < kLines; ++i)
            AppendToFile(p, std::string(1, tag) + std::to_string(i) + std::string(40 + i % 7, tag) + "\n",
                         false);
    };
    std::thread a(writer, 'a'), b(writer, 'b');
    a.join();
    b.join();
    std::set<std::string> expected, got;
    for (char tag : {'a', 'b'})
        for (int i = 0; i < kLines; ++i)
            expected.insert(std::string(1, tag) + std::to_string(i) + std::string(40 + i % 7, tag));
    std::istringstream in(Read(p));
    std::size_t lines = 0;
    for (std::string line; std::getline(in, line); ++lines)
        got.insert(line);
    // Counted apart from the sets, because a set would hide a line that was written twice; 2000
    // are expected.
    EXPECT_EQ(lines, expected.size());
    EXPECT_EQ(got, expected);
}

TEST_F(FileTest, StaleTemporaryFilesOfTheTargetAreRemoved) {
    // A writer that is gone: a child that has ended and been reaped.
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    ASSERT_GT(child, 0);
    ::waitpid(child, nullptr, 0);
    const std::string hex = "0123456789abcdef";
    // Builds a name such as ".t.ini.1.0123456789abcdef.tmp": the target, the writer's process id,
    // sixteen hex digits and the suffix.
    auto temp = [&](const std::string& target, const std::string& writer) {
        return "." + target + "." + writer + "." + hex + ".tmp";
    };
    const std::string gone = temp("t.ini", std::to_string(child));
    const std::string goneJustNow =
        ".t.ini." + std::to_string(child) + ".fedcba9876543210.tmp";    // unchanged < 1 min
    const std::string mine = temp("t.ini", std::to_string(::getpid())); // a live writer
    const std::string init = temp("t.ini", "1");                        // another live process
    // Has no process id in its name, so nothing tells whether its writer still runs and only its
    // age can decide.
    const std::string oldForm = temp("t.ini", "w");
    const std::string oldFormAged = ".t.ini.w.fedcba9876543210.tmp";
    const std::string agedLive = ".t.ini.1.fedcba9876543210.tmp";
    const std::string otherTarget = temp("u.ini", std::to_string(child));
    for (const auto& n : {gone, goneJustNow, mine, init, oldForm, oldFormAged, agedLive, otherTarget})
        std::ofstream(dir_ + "/" + n) << "partial";
    // Moves access and modification time back by the given seconds; true when the system accepted
    // it.
    auto age = [&](const std::string& n, time_t seconds) {
        const timespec t[2] = {{::time(nullptr) - seconds, 0}, {::time(nullptr) - seconds, 0}};
        return ::utimensat(AT_FDCWD, (dir_ + "/" + n).c_str(), t, 0) == 0;
    };
    // Five minutes is enough to remove a file whose writer has ended, but not one whose writer is
    // alive.
    for (const auto& n : {gone, mine, init, otherTarget})
        ASSERT_TRUE(age(n, 5 * 60));
    // After two days the file goes whatever its writer, even when the process id belongs to a live
    // process.
    for (const auto& n : {oldFormAged, agedLive})
        ASSERT_TRUE(age(n, 2 * 86400));

    ASSERT_FALSE(WriteFileAtomic(dir_ + "/t.ini", "new"));
    // Removed are gone, oldFormAged and agedLive. The file for u.ini stays although its writer has
    // ended and it is five minutes old, because a write cleans up only after its own target.
    std::vector<std::string> expected = {goneJustNow, mine, init, oldForm, otherTarget, "t.ini"};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Names(), expected);
    EXPECT_EQ(Read(dir_ + "/t.ini"), "new");
}

} // namespace
