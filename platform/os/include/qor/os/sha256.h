#pragma once
// SHA-256 (FIPS 180-4) of a byte string: the 32-byte digest, or its 64 lower-case hex digits.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace qor::os {

std::array<std::uint8_t, 32> Sha256(std::string_view data);
std::string Sha256Hex(std::string_view data);

} // namespace qor::os
