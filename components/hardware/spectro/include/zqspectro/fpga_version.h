// The diagnostics' FPGA version file: the version is the up to three digits after its first ':'.
#pragma once

#include <cstddef>
#include <istream>
#include <string>
#include <string_view>

namespace zqspectro {

// The version the file names; 2 when there is no file or no ':' in it.
long ParseFpgaVersion(std::string_view text, bool haveFile);

// The text of the file, at most kMaxFpgaVersionBytes of it (the version is in its first line).
inline constexpr std::size_t kMaxFpgaVersionBytes = 4096;
std::string ReadFpgaVersionText(std::istream& in);

} // namespace zqspectro
