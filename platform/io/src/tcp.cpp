/*
 * Resolves IPv4 names and addresses and wraps a non-blocking socket whose operations wait with a
 * deadline. Lookups ask the host map before the system resolver, and addresses stay in network
 * byte order throughout. Create must come before Connect, Send or Receive, which throw without a
 * descriptor. They try the system call first and turn to WaitFd only when it cannot finish at
 * once.
 */
#include "qor/io/tcp.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "qor/io/error.h"
#include "qor/io/hostmap.h"
#include "qor/io/timing.h"

namespace qor::io {

// A dotted address is taken as it is, without a lookup, and wasDotted reports that case. For
// names, the first IPv4 result is used.
uint32_t ResolveIPv4(const std::string& host, bool* wasDotted) {
    in_addr a{};
    if (::inet_pton(AF_INET, host.c_str(), &a) == 1) {
        if (wasDotted) *wasDotted = true;
        return a.s_addr;
    }
    if (wasDotted) *wasDotted = false;
    if (const auto mapped = HostMapAddress(host)) return *mapped;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo* res = nullptr;
    int r = ::getaddrinfo(host.c_str(), nullptr, &hints, &res);
    if (r != 0 || !res) {
        if (res) ::freeaddrinfo(res);
        throw IoError(SystemMessage(kWsaHostNotFound) + " (" + host + ")", kWsaHostNotFound);
    }
    uint32_t addr = reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr.s_addr;
    ::freeaddrinfo(res);
    return addr;
}

std::string ReverseLookup(uint32_t addr) {
    if (auto mapped = HostMapName(addr)) return *mapped;
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = addr;
    char name[NI_MAXHOST] = {};
    // NI_NAMEREQD makes an address without a name fail; otherwise its dotted form would come back
    // as if it were a name.
    int r = ::getnameinfo(reinterpret_cast<sockaddr*>(&sa), sizeof sa, name, sizeof name, nullptr, 0,
                          NI_NAMEREQD);
    if (r != 0) throw IoError(SystemMessage(kWsaHostNotFound), kWsaHostNotFound);
    return name;
}

std::string DefaultTcpHost() {
    const char* env = std::getenv("QOR_TCP_DEFAULT_HOST");
    return env && *env ? env : "localhost";
}

Socket::~Socket() {
    Close();
}

// Drops a previous socket first. TCP_NODELAY sends small writes without waiting to gather more.
void Socket::Create(Type type) {
    Close();
    type_ = type;
    int fd = ::socket(AF_INET, (type == kDatagram ? SOCK_DGRAM : SOCK_STREAM) | SOCK_CLOEXEC, 0);
    if (fd < 0) ThrowSocketErrno("", errno);
    int one = 1;
    if (type == kStream) (void)::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    (void)::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    int flags = ::fcntl(fd, F_GETFL);
    ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    fd_ = fd;
}

void Socket::Connect(uint32_t addr, uint16_t port, uint32_t timeoutMs) {
    if (fd_ < 0) ThrowSocketErrno("", EBADF);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = addr;
    sa.sin_port = htons(port);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0) return;
    if (errno != EINPROGRESS) ThrowSocketErrno("", errno);
    if (!WaitFd(fd_, true, DeadlineAfter(timeoutMs))) ThrowSocketErrno("", ETIMEDOUT);
    // Writable only means that the attempt has ended; SO_ERROR tells whether it succeeded.
    int err = 0;
    socklen_t len = sizeof err;
    ::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &err, &len);
    if (err != 0) ThrowSocketErrno("", err);
}

void Socket::Close() noexcept {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

size_t Socket::Send(const void* data, size_t count, uint32_t timeoutMs) {
    if (fd_ < 0) ThrowSocketErrno("", ENOTCONN);
    const auto* p = static_cast<const uint8_t*>(data);
    // One deadline covers the whole buffer and is not renewed after partial progress. Unlike
    // SerialPort::Write, running out of time throws, so a normal return means that count bytes
    // were handed over.
    uint64_t deadline = DeadlineAfter(timeoutMs);
    size_t sent = 0;
    while (sent < count) {
        // MSG_NOSIGNAL turns a write to a closed connection into an EPIPE error instead of a
        // SIGPIPE, which would by default end the process.
        ssize_t n = ::send(fd_, p + sent, count - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR) ThrowSocketErrno("", errno);
        if (!WaitFd(fd_, true, deadline)) ThrowSocketErrno("", ETIMEDOUT);
    }
    return sent;
}

bool Socket::WaitReadable(uint32_t timeoutMs) {
    if (fd_ < 0) ThrowSocketErrno("", ENOTCONN);
    return WaitFd(fd_, false, DeadlineAfter(timeoutMs));
}

size_t Socket::Receive(void* buffer, size_t count) {
    if (fd_ < 0) ThrowSocketErrno("", ENOTCONN);
    for (;;) {
        ssize_t n = ::recv(fd_, buffer, count, 0);
        // On a stream, 0 for a nonzero count means that the other side has closed. The short wait
        // below can also end in 0, so callers should use WaitReadable first.
        if (n >= 0) return static_cast<size_t>(n);
        if (errno == EINTR) continue;
        if (errno == EAGAIN) {
            // Readiness was reported but nothing is there (a datagram socket): wait a little.
            if (!WaitFd(fd_, false, DeadlineAfter(1))) return 0;
            continue;
        }
        ThrowSocketErrno("", errno);
    }
}

} // namespace qor::io
