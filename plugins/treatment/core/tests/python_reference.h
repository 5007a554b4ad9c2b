// Runs tests/reference.py (numpy, scipy) of the treatment core with Debian's interpreter and
// reads back the numbers it prints.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace qor::treatment::test {

inline bool HavePython(const char* module) {
    const std::string cmd = std::string("/usr/bin/python3 -c 'import ") + module + "' >/dev/null 2>&1";
    if (std::system(cmd.c_str()) == 0) return true;
    // scripts/setup.sh installs it: on the CI machine its absence is a fault of the set-up.
    if (const char* ci = std::getenv("CI"); ci && *ci) ADD_FAILURE() << module << " is missing on CI";
    return false;
}

// `input` goes to a temporary file named as the last argument; the result is every number of
// the script's output.
inline std::vector<double> RunReference(const std::string& args, const std::string& input) {
    const char* source = std::getenv("QOR_SOURCE"); // set by ctest; else the build folder is the cwd
    const std::string script =
        source ? std::string(source) + "/plugins/treatment/core/tests/reference.py"
               : (std::filesystem::path(__FILE__).parent_path() / "reference.py").string();
    const std::string file = (std::filesystem::temp_directory_path() /
                              ("qor-treatment-ref-" + std::to_string(::getpid()) + ".txt"))
                                 .string();
    {
        std::ofstream out(file);
        out << input;
    }
    std::vector<double> result;
    const std::string cmd = "/usr/bin/python3 " + script + " " + args + " " + file + " 2>&1";
    std::string text;
    if (FILE* p = ::popen(cmd.c_str(), "r")) {
        char buf[4096];
        while (std::fgets(buf, sizeof buf, p))
            text += buf;
        ::pclose(p);
    }
    std::filesystem::remove(file);
    std::istringstream in(text);
    double v;
    while (in >> v)
        result.push_back(v);
    if (result.empty()) ADD_FAILURE() << "reference said: " << text;
    return result;
}

} // namespace qor::treatment::test
