// The host map: names of devices on the network and their addresses, kept in the file
// "<data root>/hosts" (hosts-file lines: an address, then one or more names; '#' starts a
// comment). The name lookup of the links (ResolveIPv4, ReverseLookup) reads it before the
// system resolver. Nothing here touches the system's own hosts file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace qor::io {

// "<data root>/hosts".
std::string HostMapFile();
// The address (network byte order) the map gives a name (ASCII case ignored, whole names
// only); nullopt when the map has no such name or no file.
std::optional<uint32_t> HostMapAddress(const std::string& name);
// The first name the map gives an address (network byte order); nullopt when none.
std::optional<std::string> HostMapName(uint32_t address);
// Makes the map give `name` the address `address` (a dotted IPv4 address). A line that already
// says exactly that is kept; a line that names `name` with another address loses that name (the
// line goes when no name is left); every other line stays as it is. The file is written to a
// temporary name and renamed over the map. False (and nothing written) for an address that is
// not a dotted IPv4 address, a name that is empty or holds blanks, '#' or control characters,
// or a file that cannot be written.
bool SetHostMapEntry(const std::string& name, const std::string& address);
// The hardware-address form of the change: every line that names `name` (a whole name, ASCII
// case ignored; comment lines are left alone) is kept as a comment ("#" in front), every other
// line stays, and "<address>  <name>" is added as the last line. Written like SetHostMapEntry.
// False (nothing written) for an address that is not a dotted IPv4 address, a name that is empty
// or holds other characters than letters, digits, '-', '.' and '_', or a file that cannot be
// written.
bool ReplaceHostMapEntry(const std::string& name, const std::string& address);

} // namespace qor::io
