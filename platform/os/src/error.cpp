#include "qor/os/error.h"

#include <cerrno>
#include <cstring>

namespace qor::os {

namespace {
thread_local std::uint32_t tLastError = 0;
}

std::uint32_t GetLastError() {
    return tLastError;
}

void SetLastError(std::uint32_t code) {
    tLastError = code;
}

std::uint32_t SetLastErrorFromErrno() {
    tLastError = static_cast<std::uint32_t>(errno);
    return tLastError;
}

std::uint32_t SetLastErrorFrom(const std::error_code& ec) {
    tLastError = static_cast<std::uint32_t>(ec.value());
    return tLastError;
}

std::string SystemErrorText(std::uint32_t code) {
    if (code == 0) return "The operation completed successfully";
    char buf[256];
    buf[0] = '\0';
    // GNU strerror_r returns the text (maybe not in buf).
    const char* text = strerror_r(static_cast<int>(code), buf, sizeof buf);
    std::string s = text ? text : "";
    if (s.empty()) s = "Unknown error " + std::to_string(code);
    return s;
}

std::string LastErrorText() {
    return SystemErrorText(tLastError);
}

} // namespace qor::os
