// Errors of the device links: a system error code in the Win32 numbering the callers report,
// the HRESULT built from it, and a readable text.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace qor::io {

// Win32-numbered codes the links report.
enum : uint32_t {
    kErrFileNotFound = 2,
    kErrAccessDenied = 5,
    kErrInvalidHandle = 6,
    kErrNotEnoughMemory = 8,
    kErrGenFailure = 31,
    kErrSharingViolation = 32,
    kErrFileExists = 80,
    kErrInvalidParameter = 87,
    kErrBrokenPipe = 109,
    kErrDiskFull = 112,
    kErrTimeout = 1460,
    kErrDeviceNotAvailable = 4318,
    kWsaInterrupted = 10004,
    kWsaBadAddress = 10014,
    kWsaInvalidArgument = 10022,
    kWsaConnectionAborted = 10053,
    kWsaConnectionReset = 10054,
    kWsaNotConnected = 10057,
    kWsaTimedOut = 10060,
    kWsaConnectionRefused = 10061,
    kWsaHostUnreachable = 10065,
    kWsaNetworkUnreachable = 10051,
    kWsaAddressInUse = 10048,
    kWsaHostNotFound = 11001,
    kWsaNoData = 11004,
};

// 0x80070000 | (code & 0xFFFF), or 0 for code 0.
constexpr int32_t HresultFromWin32(uint32_t code) {
    return code == 0 ? 0 : static_cast<int32_t>(0x80070000u | (code & 0xFFFFu));
}

// errno to the Win32 code of the same meaning (files and devices).
uint32_t Win32FromErrno(int err);
// errno to the Winsock code of the same meaning.
uint32_t WsaFromErrno(int err);
// A readable text for a Win32 or Winsock code ("" when none is known).
std::string SystemMessage(uint32_t code);

// A failed link operation. `code()` is the system error code (0 when the failure has none, as
// for a read that merely timed out), `hresult()` the value reported to callers.
// Raised by the link classes on the thread that called them; that caller (the link's owner) catches it.
class IoError : public std::runtime_error {
public:
    IoError(const std::string& text, uint32_t code)
        : std::runtime_error(text), code_(code), hresult_(HresultFromWin32(code)) {}
    IoError(const std::string& text, uint32_t code, int32_t hresult)
        : std::runtime_error(text), code_(code), hresult_(hresult) {}
    uint32_t code() const { return code_; }
    int32_t hresult() const { return hresult_; }

private:
    uint32_t code_;
    int32_t hresult_;
};

// Throws IoError for errno `err` (Win32 numbering), with `what` as the start of the text.
[[noreturn]] void ThrowErrno(const std::string& what, int err);
[[noreturn]] void ThrowSocketErrno(const std::string& what, int err);

} // namespace qor::io
