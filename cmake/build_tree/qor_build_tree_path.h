// The build's paths that a test program or fixture names in a definition (a fixture library, a
// data folder of the sources) are written relative to the build folder, so that no compile line
// carries the folder of the clone and the compiler cache serves every clone alike (the build adds
// this header to the sources that use such a definition). They are made absolute here, at run
// time, against the build folder of the running program: $QOR_BUILD_ROOT where the test runner
// sets it, else the nearest folder above the program that holds CMakeCache.txt.
#pragma once
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <string>

inline const std::string& QorBuildTreeRoot() {
    static const std::string root = [] {
        if (const char* set = ::getenv("QOR_BUILD_ROOT"); set != nullptr && *set != '\0')
            return std::string(set);
        char exe[PATH_MAX];
        const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
        if (n > 0) {
            std::string dir(exe, static_cast<size_t>(n));
            for (size_t cut = dir.rfind('/'); cut != std::string::npos && cut > 0; cut = dir.rfind('/')) {
                dir.resize(cut);
                if (::access((dir + "/CMakeCache.txt").c_str(), F_OK) == 0) return dir;
            }
        }
        ::fprintf(
            stderr,
            "The build folder is unknown: set QOR_BUILD_ROOT or run the program from its build tree.\n");
        ::abort();
    }();
    return root;
}

// The absolute path of <relative>, a path relative to the build folder; the text lives as long
// as the program.
inline const char* QorBuildTreePath(const char* relative) {
    static std::mutex lock;
    static std::map<std::string, std::string> made;
    const std::lock_guard<std::mutex> guard(lock);
    auto [at, added] = made.try_emplace(relative);
    if (added) at->second = QorBuildTreeRoot() + "/" + relative;
    return at->second.c_str();
}
