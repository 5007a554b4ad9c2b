// Helpers of the file tests: scratch folders and outside tools.
#pragma once
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace qor::data::testing {

inline std::filesystem::path scratchDir(const std::string& name) {
    const char* out = std::getenv("QOR_TEST_OUTPUT");
    auto dir = std::filesystem::path(out ? out : std::filesystem::temp_directory_path().c_str()) /
               "common_objects" / name;
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

inline std::string readBytes(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

inline void writeBytes(const std::filesystem::path& p, const std::string& bytes) {
    std::ofstream(p, std::ios::binary) << bytes;
}

// Runs a command and returns its standard output; rc receives the exit status.
inline std::string run(const std::string& cmd, int& rc) {
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) {
        rc = -1;
        return out;
    }
    char buf[4096];
    std::size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    rc = pclose(p);
    return out;
}

} // namespace qor::data::testing
