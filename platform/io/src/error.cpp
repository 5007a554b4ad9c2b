/*
 * Translates errno values into Win32 and Winsock codes and throws them as IoError. Files and
 * sockets have separate tables because the same errno maps differently: EPIPE is a broken pipe in
 * one and a connection reset in the other. Each throwing function maps the code first, then looks
 * up its text, and falls back on strerror when there is none.
 */
#include "qor/io/error.h"

#include <cerrno>
#include <cstring>

#include "qor/os/error.h"

namespace qor::io {

uint32_t Win32FromErrno(int err) {
    switch (err) {
    case 0:
        return 0;
    case ENOENT:
    case ENODEV:
    case ENXIO:
    case ENOTDIR:
        return kErrFileNotFound;
    case EACCES:
    case EPERM:
    // EWOULDBLOCK has the same value as EAGAIN on Linux, so a separate EAGAIN case here would not
    // compile.
    case EWOULDBLOCK:
        return kErrAccessDenied;
    case EBUSY:
        return kErrSharingViolation;
    case EBADF:
        return kErrInvalidHandle;
    case EINVAL:
    case ENOTTY:
        return kErrInvalidParameter;
    case EPIPE:
        return kErrBrokenPipe;
    case ETIMEDOUT:
        return kErrTimeout;
    case ENOMEM:
        return kErrNotEnoughMemory;
    case EEXIST:
        return kErrFileExists;
    case ENOSPC:
        return kErrDiskFull;
    default:
        return kErrGenFailure;
    }
}

uint32_t WsaFromErrno(int err) {
    switch (err) {
    case 0:
        return 0;
    case EINTR:
        return kWsaInterrupted;
    case EFAULT:
        return kWsaBadAddress;
    case EINVAL:
        return kWsaInvalidArgument;
    case ECONNABORTED:
        return kWsaConnectionAborted;
    case ECONNRESET:
    case EPIPE:
        return kWsaConnectionReset;
    case ENOTCONN:
        return kWsaNotConnected;
    case ETIMEDOUT:
        return kWsaTimedOut;
    case ECONNREFUSED:
        return kWsaConnectionRefused;
    case EHOSTUNREACH:
        return kWsaHostUnreachable;
    case ENETUNREACH:
        return kWsaNetworkUnreachable;
    case EADDRINUSE:
        return kWsaAddressInUse;
    default:
        // Unlisted values keep their errno readable in the code: errno 5 becomes 10005.
        return 10000u + static_cast<uint32_t>(err);
    }
}

std::string SystemMessage(uint32_t code) {
    // One table of Win32 texts serves the links, the registry store and the COM layer.
    return qor::os::Win32ErrorText(code);
}

// The exception carries the mapped code, not err. A non-empty what goes in front of the text, as
// in "what: text".
[[noreturn]] void ThrowErrno(const std::string& what, int err) {
    uint32_t code = Win32FromErrno(err);
    std::string text = SystemMessage(code);
    if (text.empty()) text = std::strerror(err);
    throw IoError(what.empty() ? text : what + ": " + text, code);
}

[[noreturn]] void ThrowSocketErrno(const std::string& what, int err) {
    uint32_t code = WsaFromErrno(err);
    std::string text = SystemMessage(code);
    // The fallback shows both the mapped code and the system's own wording, since a code made by
    // the default offset may have no text.
    if (text.empty()) text = "Socket Error:" + std::to_string(code) + " (" + std::strerror(err) + ")";
    throw IoError(what.empty() ? text : what + ": " + text, code);
}

} // namespace qor::io
