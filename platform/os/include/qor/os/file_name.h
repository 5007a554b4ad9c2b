#pragma once
// A text made into one file or folder name that stays inside the folder it is put in.

#include <string>
#include <string_view>

namespace qor::os {

// Separators ('\\', '/') and the drive mark (':') become `replacement`, or are left out when it
// is '\0'; control characters (below 0x20, and 0x7F) are left out. A result made of dots alone
// ("." or "..", which would name the folder itself or its parent) has each dot replaced by '_'.
// Every other character, UTF-8 sequences included, is kept as it is.
std::string SafeFileName(std::string_view text, char replacement = '\0');

} // namespace qor::os
