// Serial ports over termios with the read time-out rules of the Windows communications API.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace qor::io {

// The read and write time-outs, in the meaning of the Windows COMMTIMEOUTS record:
//  - interval MAXDWORD, multiplier MAXDWORD, constant c (0 < c < MAXDWORD): return at once with
//    the bytes received; with none, wait up to c ms for the first byte and return what came.
//  - interval MAXDWORD, multiplier 0, constant 0: return at once with what is there.
//  - otherwise: the read ends after multiplier x count + constant ms in total (no total bound
//    when both are 0), or when `interval` ms pass between two bytes (0: no interval bound).
struct CommTimeouts {
    static constexpr uint32_t kMax = 0xFFFFFFFFu;
    uint32_t readInterval = kMax;
    uint32_t readTotalMultiplier = kMax;
    uint32_t readTotalConstant = 1000;
    uint32_t writeTotalMultiplier = 0;
    uint32_t writeTotalConstant = 0;
};

// Handshake modes: 0 keeps the port's own flow control and modem lines, 1 none (DTR and RTS
// raised), 2 hardware (RTS/CTS), 3 XON/XOFF (DTR and RTS raised).
struct SerialConfig {
    int baud = 19200;
    int dataBits = 8; // 5 to 8
    int parity = 0;   // 0 none, 1 odd, 2 even, 3 mark, 4 space
    int stopBits = 0; // 0 one, 1 one and a half (sent as two), 2 two
    int handshake = 1;
};

// Device path of port number `port` ("COM<port>"): a path set with SetSerialDevicePath, else
// the entry "<port>=<path>" of the environment setting QOR_SERIAL_PORTS ("1=/dev/ttyUSB0;2=..."),
// else /dev/ttyS<port-1>. Port numbers below 1 have no device ("").
std::string SerialDevicePath(int port);
// Maps `port` to `path` for this process (empty path removes the mapping).
void SetSerialDevicePath(int port, const std::string& path);
// True when a path set with SetSerialDevicePath or an entry of QOR_SERIAL_PORTS names the
// port's device (a search over ports tries only these, never the /dev/ttyS default).
bool SerialPortMapped(int port);

// Writes without a write time-out are still bounded by this many milliseconds.
inline constexpr uint32_t kSerialWriteBoundMs = 10000;

// Owned by one link object; only the thread that holds the link (one at a time) calls it.
class SerialPort {
public:
    SerialPort() = default;
    ~SerialPort();
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;

    // Opens `path` for exclusive use (TIOCEXCL and an exclusive lock): a port another process
    // holds fails with access denied. Throws IoError.
    void Open(const std::string& path);
    void Close() noexcept;
    bool IsOpen() const { return fd_ >= 0; }
    int fd() const { return fd_; }

    // Applies baud, framing and handshake (raw mode). Throws IoError (invalid parameter for a
    // baud rate or framing the port cannot do).
    void Configure(const SerialConfig& config);
    void SetTimeouts(const CommTimeouts& timeouts) { timeouts_ = timeouts; }
    const CommTimeouts& timeouts() const { return timeouts_; }

    // Reads up to `count` bytes by the time-out rules; returns the number read (0 on a
    // time-out). Throws IoError on a device failure.
    size_t Read(void* buffer, size_t count);
    // Writes all bytes unless the write time-out (or kSerialWriteBoundMs) passes; returns the
    // number written. Throws IoError on a device failure.
    size_t Write(const void* data, size_t count);
    // Discards received bytes not read yet.
    void Purge();

private:
    int fd_ = -1;
    CommTimeouts timeouts_;
};

} // namespace qor::io
