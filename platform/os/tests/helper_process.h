#pragma once
// Helpers of the tests that need a second program: this test program started again as a separate
// process, with variables in its environment that make it act as a helper before main, and a
// fresh folder per test.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "qor/os/paths.h"

namespace qor::os::testing {

using Environment = std::vector<std::pair<std::string, std::string>>;

// Starts this test program again with the variables added to its environment; its process id, or
// -1 when it could not be started.
inline pid_t StartSelf(const Environment& env) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        for (const auto& [name, value] : env)
            ::setenv(name.c_str(), value.c_str(), 1);
        ::execl("/proc/self/exe", "helper", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    return pid;
}

// Waits for a process StartSelf started; its exit code, or -1 when it did not end normally.
inline int WaitExit(pid_t pid) {
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

inline int RunSelf(const Environment& env) {
    return WaitExit(StartSelf(env));
}

// An empty folder for the running test: <temp>/<prefix><test name>.
inline std::string FreshTestFolder(const std::string& prefix) {
    const std::string root =
        TempFolder() + "/" + prefix + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root);
    return root;
}

} // namespace qor::os::testing
