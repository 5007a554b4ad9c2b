#pragma once
// Runs a Python program (Debian's python3 with numpy) and returns what it prints.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "qor/os/paths.h"

namespace qor::pl::test {

inline std::string RunPython(const std::string& program) {
    const char* py = std::getenv("QOR_TEST_PYTHON");
    const std::string script = os::TempFolder() + "/pl_reference.py";
    { std::ofstream(script) << program; }
    FILE* f = popen((std::string(py ? py : "/usr/bin/python3") + " " + script).c_str(), "r");
    std::string out;
    char buf[4096];
    while (f && std::fgets(buf, sizeof buf, f))
        out += buf;
    if (f) pclose(f);
    std::remove(script.c_str());
    return out;
}

} // namespace qor::pl::test
