// What the fuzz targets share: the input as text, and a file for the readers that take a path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "qor/os/paths.h"

namespace qor::fuzz {

inline std::string_view Text(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// Writes the input to `name` in the process's private temporary folder (removed when the
// process exits) and returns the file's path.
inline std::string InputFile(std::string_view name, const std::uint8_t* data, std::size_t size) {
    const std::string path = qor::os::JoinPath(qor::os::TempFolder(), name);
    if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
        if (size) std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    return path;
}

} // namespace qor::fuzz
