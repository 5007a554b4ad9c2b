#pragma once
// The version record the build puts into every module (an ELF note, owner "QOR"), read from the
// file without loading it: no code of the module runs.

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace qor::os {

struct ModuleVersionRecord {
    std::array<uint16_t, 4> fileVersion{};    // major, minor, build, revision
    std::array<uint16_t, 4> productVersion{}; // major, minor, build, revision
};

// Nullopt when the file is no ELF file, is damaged, or carries no record.
std::optional<ModuleVersionRecord> ReadModuleVersionRecord(const std::string& path);

} // namespace qor::os
