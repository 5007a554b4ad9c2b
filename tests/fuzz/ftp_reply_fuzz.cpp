// The replies of the network controller's FTP server, read by the FTP client's own reply reader
// (GetReply, as Open, Login and every command call it) from a connection that delivers the
// input and then closes.
#include <sys/socket.h>
#include <unistd.h>

#include "fuzz_input.h"
#include "zqhw/ftp_client.h"
#include "zqhw/trace.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool quiet = [] {
        zqhw::SetTraceSink([](const std::string&) {});
        return true;
    }();
    (void)quiet;
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return 0;
    // The input as the server sends it (as much as the connection holds), then the server closes.
    size_t sent = 0;
    while (sent < size) {
        const ssize_t n = ::send(fds[1], data + sent, size - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
    }
    ::close(fds[1]);
    CZQFTPClient client;
    client.AttachControl(fds[0]);
    // Reply after reply until the connection has nothing more (each reply is bounded).
    for (int i = 0; i < 4096 && client.GetReply() >= 0; ++i) {
    }
    return 0; // the client closes its end
}
