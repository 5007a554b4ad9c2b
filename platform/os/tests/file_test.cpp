#include "qor/os/file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <set>

#include "qor/os/error.h"
#include "qor/os/paths.h"

using namespace qor::os;
namespace fs = std::filesystem;

namespace {

class FileTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = TempFolder() + "/file-" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { SetWriteFaultHook({}); }
    std::vector<std::string> Names() const {
        std::vector<std::string> out;
        for (auto& e : fs::directory_iterator(dir_))
            out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }
    static std::string Read(const std::string& p) {
        std::string s;
        EXPECT_FALSE(ReadWholeFile(p, s));
        return s;
    }
    std::string dir_;
};

TEST_F(FileTest, WritesAndReadsWholeFiles) {
    const std::string p = dir_ + "/a.bin";
    std::string big(300000, '\0');
    for (std::size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>(i * 7);
    for (const std::string& content : {std::string("first"), std::string(), big}) {
        ASSERT_FALSE(WriteFileAtomic(p, content));
        EXPECT_EQ(Read(p), content);
    }
    EXPECT_EQ(Names(), std::vector<std::string>{"a.bin"});
    std::string out = "stale";
    EXPECT_EQ(ReadWholeFile(dir_ + "/missing", out), std::errc::no_such_file_or_directory);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(ReadWholeFile(dir_, out), std::errc::is_a_directory);
}

TEST_F(FileTest, KeepsThePermissionsOfAnExistingFile) {
    const std::string p = dir_ + "/perm";
    ASSERT_FALSE(WriteFileAtomic(p, "x"));
    ::chmod(p.c_str(), 0640);
    ASSERT_FALSE(WriteFileAtomic(p, "y"));
    struct stat st {};
    ::stat(p.c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST_F(FileTest, QuickWritesLeaveDistinctModificationTimes) {
    // Readers that cache a file compare inode, size and times; quick same-size writes must differ.
    const std::string p = dir_ + "/quick";
    std::set<std::pair<long, long>> seen;
    for (int i = 0; i < 20; ++i) {
        ASSERT_FALSE(i % 2 ? AppendToFile(p, "x", false) : WriteFileAtomic(p, "x", {false}));
        struct stat st {};
        ASSERT_EQ(::stat(p.c_str(), &st), 0);
        EXPECT_TRUE(seen.emplace(st.st_mtim.tv_sec, st.st_mtim.tv_nsec).second) << "write " << i;
    }
}

TEST_F(FileTest, ALinkStaysALink) {
    const std::string real = dir_ + "/real.ini", link = dir_ + "/link.ini";
    ASSERT_FALSE(WriteFileAtomic(real, "old"));
    fs::create_symlink(real, link);
    ASSERT_FALSE(WriteFileAtomic(link, "new"));
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(Read(real), "new");
}

TEST_F(FileTest, FailedWritesLeaveNothingBehind) {
    const std::string target = dir_ + "/target.ini";
    ASSERT_FALSE(WriteFileAtomic(target, "old content"));
    ASSERT_FALSE(WriteFileAtomic(dir_ + "/plain", "a file"));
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
        SetLastError(0);
        const std::error_code ec = WriteFileAtomic(c.path, "new content that never lands");
        SetWriteFaultHook({});
        EXPECT_EQ(ec, c.expected);
        EXPECT_EQ(GetLastError(), static_cast<std::uint32_t>(ec.value()));
        EXPECT_EQ(Read(target), "old content");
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
    EXPECT_EQ(AppendToFile(dir_ + "/missing", "x"), std::errc::no_such_file_or_directory);
    EXPECT_FALSE(fs::exists(dir_ + "/missing"));
}

} // namespace
