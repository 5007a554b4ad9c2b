// A benchmark's own program root: "<temp>/<prefix>-XXXXXX" with an empty "PlugIns" folder, its
// "data" folder named by QOR_DATA. The benchmark removes it when done.
#pragma once

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace qor::bench {

inline std::string MakeBenchRoot(const char* prefix) {
    std::string pattern =
        (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back(0);
    std::string root = mkdtemp(buffer.data());
    std::filesystem::create_directories(root + "/PlugIns");
    setenv("QOR_DATA", (root + "/data").c_str(), 1);
    return root;
}

inline double Seconds(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

} // namespace qor::bench
