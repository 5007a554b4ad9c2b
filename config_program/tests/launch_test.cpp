// QorLaunch: starts "<folder>/QorConfig" with an argv (no shell), returns at once, leaves no
// zombie, and does nothing without its enable flag or folder.

#include <dlfcn.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "qor/sim/plugin_tree.h"

namespace fs = std::filesystem;

namespace {

using LaunchFn = std::int32_t (*)(void*, const std::int32_t*, const char*);

bool NoChildren() {
    errno = 0;
    return waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD;
}

} // namespace

TEST(QorLaunch, SpawnsTheProgramWithoutAShell) {
    const std::string lib = std::string(std::getenv("QOR_BIN")) + "/QorLaunch.so";
    void* h = dlopen(lib.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_TRUE(h) << dlerror();
    auto launch = reinterpret_cast<LaunchFn>(dlsym(h, "LaunchQorConfig"));
    ASSERT_TRUE(launch);

    qor::sim::PluginTree tree("qorlaunch");
    // A folder name a shell would split and run: "a b;x".
    const std::string folder = tree.Path("a b;x");
    fs::create_directories(folder);
    const std::string marker = tree.Path("started");
    {
        std::ofstream s(folder + "/QorConfig");
        s << "#!/bin/sh\necho \"$#\" > '" << marker << ".tmp'\nmv '" << marker << ".tmp' '" << marker
          << "'\n";
    }
    fs::permissions(folder + "/QorConfig", fs::perms::owner_all);

    const std::int32_t on = 1, off = 0;
    EXPECT_EQ(launch(nullptr, nullptr, folder.c_str()), 0);
    EXPECT_EQ(launch(nullptr, &off, folder.c_str()), 0);
    EXPECT_EQ(launch(nullptr, &on, nullptr), 0);
    EXPECT_EQ(launch(nullptr, &on, ""), 0);
    EXPECT_TRUE(NoChildren()) << "nothing was started";

    EXPECT_EQ(launch(nullptr, &on, folder.c_str()), 0);
    for (int i = 0; i < 2000 && !fs::exists(marker); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(fs::exists(marker)) << "the program in a folder with blanks and ';' was started";
    std::ifstream m(marker);
    std::string args;
    std::getline(m, args);
    EXPECT_EQ(args, "0") << "no argument is passed";
    // The child is reaped by the system: no zombie is left to wait for.
    bool gone = false;
    for (int i = 0; i < 2000 && !(gone = NoChildren()); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(gone);
    // The host's handling of its other children is left as it was.
    struct sigaction sa {};
    sigaction(SIGCHLD, nullptr, &sa);
    EXPECT_EQ(sa.sa_handler, SIG_DFL);
    dlclose(h);
}

TEST(QorLaunch, ExportsOnlyItsEntryPoint) {
    const std::string lib = std::string(std::getenv("QOR_BIN")) + "/QorLaunch.so";
    FILE* p = popen(("nm -D --defined-only '" + lib + "'").c_str(), "r");
    ASSERT_TRUE(p);
    std::string out;
    char buf[256];
    while (fgets(buf, sizeof buf, p)) {
        std::string line = buf;
        if (line.find(" T ") != std::string::npos || line.find(" W ") != std::string::npos ||
            line.find(" D ") != std::string::npos || line.find(" B ") != std::string::npos)
            out += line.substr(line.rfind(' ') + 1);
    }
    pclose(p);
    EXPECT_EQ(out, "LaunchQorConfig\n");
}
