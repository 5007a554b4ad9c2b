/*
 * Keeps one error number per thread and turns error numbers into text. The setters store a plain
 * code, from the caller, from errno or from a std::error_code, and the getter and LastErrorText
 * read back what the same thread stored last. Two separate text sources exist: the C library's
 * errno texts, which LastErrorText uses, and a fixed table of Win32 texts that callers must ask
 * for by code. The same number can mean different things in each: 5 is an I/O error as an errno
 * value but "Access is denied." in the table.
 */
#include "qor/os/error.h"

#include <cerrno>
#include <cstring>

namespace qor::os {

namespace {
// Starts at 0 in each new thread, which SystemErrorText reports as success. Nothing here resets it
// after a success; it stays until the thread stores another code.
thread_local std::uint32_t tLastError = 0;
}

std::uint32_t GetLastError() {
    return tLastError;
}

void SetLastError(std::uint32_t code) {
    tLastError = code;
}

// Call this straight after the failed call, since any library call in between may change errno.
std::uint32_t SetLastErrorFromErrno() {
    tLastError = static_cast<std::uint32_t>(errno);
    return tLastError;
}

// Only the number survives, not the category, so LastErrorText reads it as an errno value whatever
// category it came from. An empty error_code stores 0.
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
    // Copied into a string here because the text may live in buf, which ends with this function.
    std::string s = text ? text : "";
    if (s.empty()) s = "Unknown error " + std::to_string(code);
    return s;
}

std::string LastErrorText() {
    return SystemErrorText(tLastError);
}

// Matches the code exactly against the table; 5 gives "Access is denied.", while 7, which has no
// entry, gives an empty string rather than a fallback text.
std::string Win32ErrorText(std::uint32_t code) {
    struct Entry {
        std::uint32_t code;
        const char* text;
    };
    static constexpr Entry kTexts[] = {
        {0, "The operation completed successfully."},
        {1, "Incorrect function."},
        {2, "The system cannot find the file specified."},
        {3, "The system cannot find the path specified."},
        {4, "The system cannot open the file."},
        {5, "Access is denied."},
        {6, "The handle is invalid."},
        {8, "Not enough memory resources are available to process this command."},
        {13, "The data is invalid."},
        {14, "Not enough memory resources are available to complete this operation."},
        {21, "The device is not ready."},
        {31, "A device attached to the system is not functioning."},
        {32, "The process cannot access the file because it is being used by another process."},
        {80, "The file exists."},
        {87, "The parameter is incorrect."},
        {109, "The pipe has been ended."},
        {112, "There is not enough space on the disk."},
        {121, "The semaphore timeout period has expired."},
        {122, "The data area passed to a system call is too small."},
        {183, "Cannot create a file when that file already exists."},
        {234, "More data is available."},
        {259, "No more data is available."},
        {995,
         "The I/O operation has been aborted because of either a thread exit or an application request."},
        {1009, "The configuration registry database is corrupt."},
        {1012, "The configuration registry key could not be read."},
        {1013, "The configuration registry key could not be written."},
        {1018, "Illegal operation attempted on a registry key that has been marked for deletion."},
        {1460, "This operation returned because the timeout period expired."},
        {4318, "The requested USB device is not available."},
        {10004, "A blocking operation was interrupted by a call to WSACancelBlockingCall."},
        {10014,
         "The system detected an invalid pointer address in attempting to use a pointer argument in a call."},
        {10022, "An invalid argument was supplied."},
        {10048,
         "Only one usage of each socket address (protocol/network address/port) is normally permitted."},
        {10051, "A socket operation was attempted to an unreachable network."},
        {10053, "An established connection was aborted."},
        {10054, "An existing connection was closed by the remote host."},
        {10057, "A request to send or receive data was disallowed because the socket is not connected."},
        {10060, "The connection attempt or the wait for data timed out."},
        {10061, "No connection could be made because the target machine actively refused it."},
        {10065, "A socket operation was attempted to an unreachable host."},
        {11001, "No such host is known."},
        {11004, "The requested name is valid, but no data of the requested type was found."},
    };
    for (const Entry& e : kTexts)
        if (e.code == code) return e.text;
    return {};
}

} // namespace qor::os
