// TCP and UDP sockets with bounded connects, sends and receives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace qor::io {

// Resolves `host` to an IPv4 address in network byte order. A dotted address is taken as it
// is; a name is looked up in the host map (qor/io/hostmap.h), then through the resolver.
// Throws IoError (host not found).
uint32_t ResolveIPv4(const std::string& host, bool* wasDotted = nullptr);
// The host name of `addr` (network order): the host map's, else by reverse lookup; throws
// IoError when the address has no name.
std::string ReverseLookup(uint32_t addr);

// The host the links use when a description names none: the environment setting
// QOR_TCP_DEFAULT_HOST, else "localhost".
std::string DefaultTcpHost();

// Connects, sends and receives with deadlines. All errors are IoError with Winsock codes.
// Owned by one link object; only the thread that holds the link (one at a time) calls it.
class Socket {
public:
    enum Type { kStream = 1, kDatagram = 2 };
    Socket() = default;
    ~Socket();
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    // Creates the socket (TCP_NODELAY and SO_REUSEADDR set where they apply).
    void Create(Type type);
    // Connects to addr:port (network-order address, host-order port) within `timeoutMs`.
    void Connect(uint32_t addr, uint16_t port, uint32_t timeoutMs);
    void Close() noexcept;
    bool IsValid() const { return fd_ >= 0; }
    int fd() const { return fd_; }

    // Sends all bytes within `timeoutMs`; returns the number sent.
    size_t Send(const void* data, size_t count, uint32_t timeoutMs);
    // Waits up to `timeoutMs` for data; true when some can be read.
    bool WaitReadable(uint32_t timeoutMs);
    // One receive of up to `count` bytes; 0 means the peer closed the connection.
    size_t Receive(void* buffer, size_t count);

private:
    int fd_ = -1;
    Type type_ = kStream;
};

} // namespace qor::io
