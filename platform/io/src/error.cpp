#include "qor/io/error.h"

#include <cerrno>
#include <cstring>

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
        return 10000u + static_cast<uint32_t>(err);
    }
}

std::string SystemMessage(uint32_t code) {
    switch (code) {
    case kErrFileNotFound:
        return "The system cannot find the file specified.";
    case kErrAccessDenied:
        return "Access is denied.";
    case kErrInvalidHandle:
        return "The handle is invalid.";
    case kErrGenFailure:
        return "A device attached to the system is not functioning.";
    case kErrSharingViolation:
        return "The process cannot access the file because it is being used by another process.";
    case kErrInvalidParameter:
        return "The parameter is incorrect.";
    case kErrBrokenPipe:
        return "The pipe has been ended.";
    case kErrTimeout:
        return "This operation returned because the timeout period expired.";
    case kErrDeviceNotAvailable:
        return "The requested USB device is not available.";
    case kWsaConnectionAborted:
        return "An established connection was aborted.";
    case kWsaConnectionReset:
        return "An existing connection was closed by the remote host.";
    case kWsaNotConnected:
        return "A request to send or receive data was disallowed because the socket is not connected.";
    case kWsaTimedOut:
        return "The connection attempt or the wait for data timed out.";
    case kWsaConnectionRefused:
        return "No connection could be made because the target machine actively refused it.";
    case kWsaHostUnreachable:
        return "A socket operation was attempted to an unreachable host.";
    case kWsaNetworkUnreachable:
        return "A socket operation was attempted to an unreachable network.";
    case kWsaHostNotFound:
        return "No such host is known.";
    case kWsaNoData:
        return "The requested name is valid, but no data of the requested type was found.";
    default:
        return "";
    }
}

[[noreturn]] void ThrowErrno(const std::string& what, int err) {
    uint32_t code = Win32FromErrno(err);
    std::string text = SystemMessage(code);
    if (text.empty()) text = std::strerror(err);
    throw IoError(what.empty() ? text : what + ": " + text, code);
}

[[noreturn]] void ThrowSocketErrno(const std::string& what, int err) {
    uint32_t code = WsaFromErrno(err);
    std::string text = SystemMessage(code);
    if (text.empty()) text = "Socket Error:" + std::to_string(code) + " (" + std::strerror(err) + ")";
    throw IoError(what.empty() ? text : what + ": " + text, code);
}

} // namespace qor::io
