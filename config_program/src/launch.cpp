// QorLaunch: starts the configuration program of a program folder without waiting for it.

#include <spawn.h>
#include <sys/types.h>

#include <sys/wait.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <thread>

extern char** environ;

namespace {

// The child is waited for by a thread of its own, so it leaves no zombie and the host's other
// children and its SIGCHLD handling stay as they are. The library is never unloaded (linked
// with -z nodelete), so the thread's code stays mapped.
void ReapLater(pid_t pid) {
    try {
        std::thread([pid] {
            int status = 0;
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }).detach();
    } catch (...) {
        // No thread: the child is reaped when the host ends.
    }
}

} // namespace

extern "C" __attribute__((visibility("default"))) std::int32_t
LaunchQorConfig(void*, const std::int32_t* enable, const char* folder) {
    if (!enable || !*enable || !folder || !*folder) return 0;
    std::string program = folder;
    if (program.back() != '/') program.push_back('/');
    program += "QorConfig";
    char* argv[] = {program.data(), nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ) == 0) ReapLater(pid);
    return 0;
}
