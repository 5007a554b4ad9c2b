#pragma once
// Tools for the audit trail's tests: the sqlite3 program, a second process that holds the
// database's write lock until it is told to let go, and the write-ahead log's commit frames.

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "qor/sim/plugin_tree.h"

namespace qor::trailtest {

inline std::string Shell(const std::string& command) {
    return sim::CommandOutput(command);
}

// `sql` run by the sqlite3 program on `path`, the output with '|' between the columns.
inline std::string Sql(const std::string& path, const std::string& sql) {
    return Shell("sqlite3 -separator '|' '" + path + "' \"" + sql + "\" 2>&1");
}

inline std::string Bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline unsigned Mode(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0xFFFF;
}

inline bool WaitForFile(const std::string& path, int seconds = 30) {
    for (int i = 0; i < seconds * 100; ++i) {
        if (std::filesystem::exists(path)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// Another process (Python's sqlite3 module) that takes the write lock (BEGIN EXCLUSIVE) and
// keeps it until Release() or the end of the scope (at most three minutes, should a test leave
// it behind).
class LockHolder {
public:
    explicit LockHolder(const std::string& database) : flag_(database + ".test-release") {
        const std::string held = database + ".test-held";
        std::filesystem::remove(flag_);
        std::filesystem::remove(held);
        const std::string script =
            "import sqlite3,sys,os,time\n"
            "c=sqlite3.connect(sys.argv[1],isolation_level=None,timeout=10)\n"
            "c.execute('BEGIN EXCLUSIVE')\n"
            "open(sys.argv[2],'w').close()\n"
            "t=time.time()\n"
            "while not os.path.exists(sys.argv[3]) and time.time()-t<180: time.sleep(0.01)\n"
            "c.execute('COMMIT')\n"
            "c.close()\n"
            "os.remove(sys.argv[3])\n";
        std::ofstream(database + ".test-lock.py") << script;
        std::system(("/usr/bin/python3 '" + database + ".test-lock.py' '" + database + "' '" + held + "' '" +
                     flag_ + "' >/dev/null 2>&1 &")
                        .c_str());
        held_ = WaitForFile(held);
    }
    ~LockHolder() { Release(); }
    bool Held() const { return held_; }
    void Release() {
        if (!held_) return;
        held_ = false;
        std::ofstream(flag_).close();
        // The holder removes the flag once it has let go.
        for (int i = 0; i < 3000 && std::filesystem::exists(flag_); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }

private:
    std::string flag_;
    bool held_ = false;
};

// Commit frames in the write-ahead log "<database>-wal": one per committed transaction since
// the log was last restarted (frame header bytes 4-7, the database size after a commit, are
// non-zero only in a commit frame).
inline int WalCommits(const std::string& database) {
    const std::string wal = Bytes(database + "-wal");
    if (wal.size() < 32) return 0;
    auto be32 = [&](std::size_t at) {
        return (std::uint32_t(std::uint8_t(wal[at])) << 24) |
               (std::uint32_t(std::uint8_t(wal[at + 1])) << 16) |
               (std::uint32_t(std::uint8_t(wal[at + 2])) << 8) | std::uint32_t(std::uint8_t(wal[at + 3]));
    };
    const std::uint32_t pageSize = be32(8);
    const std::uint32_t salt1 = be32(16), salt2 = be32(20);
    int commits = 0;
    for (std::size_t at = 32; at + 24 + pageSize <= wal.size(); at += 24 + pageSize) {
        if (be32(at + 8) != salt1 || be32(at + 12) != salt2) break; // frames of an earlier log
        if (be32(at + 4) != 0) ++commits;
    }
    return commits;
}

} // namespace qor::trailtest
