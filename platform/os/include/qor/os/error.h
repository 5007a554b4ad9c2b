#pragma once
// The last system error, per thread, as GetLastError/SetLastError keep it, and its text.
//
// Codes are the system's errno numbers (ENOENT is 2 as ERROR_FILE_NOT_FOUND is), so a code
// set by a failed system call and one set by our own layers read the same.

#include <cstdint>
#include <string>
#include <system_error>

namespace qor::os {

std::uint32_t GetLastError();
void SetLastError(std::uint32_t code);
// Sets the last error from errno and returns it.
std::uint32_t SetLastErrorFromErrno();
// Sets the last error from an error code (system category) and returns the code.
std::uint32_t SetLastErrorFrom(const std::error_code& ec);

// The system's text for a code ("No such file or directory"), never empty: an unknown code
// reads "Unknown error <n>".
std::string SystemErrorText(std::uint32_t code);
// The text of this thread's last error.
std::string LastErrorText();

// The system text of a Win32-numbered error code, as the links, the registry store and the
// COM layer report them (31 "A device attached to the system is not functioning.", 1460 the
// time-out, 10060 a socket time-out); "" for a code this system never reports. These numbers
// are not errno values: never pass them to SystemErrorText.
std::string Win32ErrorText(std::uint32_t code);

} // namespace qor::os
