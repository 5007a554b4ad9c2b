#pragma once
// Plate parameter files and the two text formats (the file dialog of the set-up windows).

#include <cstdint>
#include <string>

#include "objects.h"

namespace qor::multiwell {

// The file prompt, then the file: ".mwp", a list of points or a list of names. `request` is a
// combination of ParamFileFlags (0 = all).
HResult OpenParamFile(std::uint32_t request);
HResult SaveParamFile(std::uint32_t request);

// The files themselves (after the prompt).
HResult ReadParamFile(const std::string& path, std::uint32_t request);
HResult WriteParamFile(const std::string& path, std::uint32_t request);
HResult ReadPointsFile(const std::string& path);
HResult WritePointsFile(const std::string& path);
HResult ReadNamesFile(const std::string& path);
HResult WriteNamesFile(const std::string& path);

} // namespace qor::multiwell
