// QorLaunch: starts the configuration program of a program folder without waiting for it.

#include <spawn.h>
#include <sys/types.h>

#include <csignal>
#include <cstdint>
#include <string>

extern char** environ;

namespace {

// The child is reaped by the system: nobody here waits for the configuration program.
void IgnoreChildren() {
    struct sigaction sa {};
    if (sigaction(SIGCHLD, nullptr, &sa) != 0) return;
    if (sa.sa_handler != SIG_DFL || (sa.sa_flags & SA_SIGINFO)) return; // the host handles its children
    sa.sa_handler = SIG_IGN;
    sa.sa_flags = 0;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGCHLD, &sa, nullptr);
}

} // namespace

extern "C" __attribute__((visibility("default"))) std::int32_t
LaunchQorConfig(void*, const std::int32_t* enable, const char* folder) {
    if (!enable || !*enable || !folder || !*folder) return 0;
    std::string program = folder;
    if (program.back() != '/') program.push_back('/');
    program += "QorConfig";
    IgnoreChildren();
    char* argv[] = {program.data(), nullptr};
    pid_t pid = 0;
    posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ);
    return 0;
}
