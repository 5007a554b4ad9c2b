/*
 * Runs a scripted FTP server on a background thread that serves one client at a time. The
 * constructor opens a loopback listener and starts Serve, which hands each accepted connection to
 * Session; that reads a line, logs it and answers through Reply, where a configured fault can
 * replace or delay the answer. Transfers connect back to the address of the latest PORT command.
 * The command log and the stored uploads are shared with the test under a mutex, while the
 * settings are read without it and so must not change during a session.
 */
#include "ftp_sim.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <sstream>

namespace qor::sim::ftp {

namespace {
// A partly sent text counts as a failure. MSG_NOSIGNAL turns a write to a closed connection into
// an error return instead of a SIGPIPE that would end the test process.
bool SendText(int fd, const std::string& s) {
    return ::send(fd, s.data(), s.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(s.size());
}
// One line from the client (without its line end); false when it closed or stop was asked.
bool ReadLine(int fd, std::string& line, const std::atomic<bool>& stop) {
    line.clear();
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        // The wait is cut into 100 ms slices so that a silent client cannot keep the thread from
        // seeing the stop flag.
        const int r = ::poll(&p, 1, 100);
        if (stop) return false;
        if (r <= 0) continue;
        char c = 0;
        // Zero means the client closed, a negative value an error. Either way a line begun but not
        // ended is dropped.
        if (::recv(fd, &c, 1, 0) <= 0) return false;
        if (c == '\n') break;
        if (c != '\r') line += c;
    }
    return true;
}
} // namespace

FtpServer::FtpServer() {
    listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listen_, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    // The bind left the port at 0, so the system picked a free one; getsockname tells which, for
    // Port().
    socklen_t len = sizeof sa;
    ::getsockname(listen_, reinterpret_cast<sockaddr*>(&sa), &len);
    port_ = ntohs(sa.sin_port);
    ::listen(listen_, 4);
    // Started last, because Serve uses the listening socket at once.
    thread_ = std::thread([this] { Serve(); });
}

FtpServer::~FtpServer() {
    // The flag comes first, so that the loops end once they wake; the shutdown then breaks off a
    // session waiting on its client. The listener is closed only after the join, since Serve polls
    // it until then.
    stop_ = true;
    const int s = session_.load();
    if (s >= 0) ::shutdown(s, SHUT_RDWR);
    thread_.join();
    ::close(listen_);
}

std::vector<std::string> FtpServer::Commands() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return commands_;
}

std::map<std::string, std::string> FtpServer::Stored() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return stored_;
}

void FtpServer::Serve() {
    while (!stop_) {
        pollfd p{listen_, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        const int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        session_ = fd;
        // Further clients wait in the listen queue until this session returns.
        Session(fd);
        // Cleared before the close, so the destructor does not pick up the number of a closed
        // descriptor.
        session_ = -1;
        ::close(fd);
    }
}

// Sends the answer to `command`, or acts out the fault if `faultOn` names it; false tells Session
// to end the connection. The verb arrives in upper case, so `faultOn` must be in upper case too.
// The final 226 of a transfer bypasses this method, so a fault on RETR strikes the 150 reply.
bool FtpServer::Reply(int fd, const std::string& command, const std::string& text) {
    if (fault != Fault::kNone && command == faultOn) {
        switch (fault) {
        case Fault::kStall:
            while (!stop_)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            return false;
        case Fault::kGarbage:
            return SendText(fd, "\x01\x02garbage\xff\r\n");
        case Fault::kShortLine:
            // Sends "33" for "331 Password required", without a line end, and keeps the connection
            // open.
            return SendText(fd, text.substr(0, 2));
        case Fault::kLate:
            std::this_thread::sleep_for(std::chrono::milliseconds(lateMs));
            break;
        case Fault::kDrop:
            return false;
        case Fault::kSlowBytes:
            // With lateMs 10, the 14 bytes of "200 Type set" and its line end take at least 140
            // ms.
            for (char c : text) {
                if (stop_ || !SendText(fd, std::string(1, c))) return false;
                std::this_thread::sleep_for(std::chrono::milliseconds(lateMs));
            }
            return true;
        case Fault::kBadCode:
            return SendText(fd, "2x0 text\r\n");
        case Fault::kFlood:
        case Fault::kBlankLines:
        case Fault::kTrickle: {
            // Keeps the reply's own code: "331 Password required" becomes "331-more", which
            // announces further lines.
            const std::string line = fault == Fault::kBlankLines ? "\r\n" : text.substr(0, 3) + "-more\r\n";
            while (!stop_ && SendText(fd, line))
                if (fault == Fault::kTrickle) std::this_thread::sleep_for(std::chrono::milliseconds(20));
            return false;
        }
        default:
            break;
        }
    }
    return SendText(fd, text);
}

int FtpServer::OpenData() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (dataFromOtherAddress) {
        sockaddr_in from{};
        from.sin_family = AF_INET;
        from.sin_addr.s_addr = inet_addr("127.0.0.2");
        ::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from);
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(dataPort_);
    to.sin_addr.s_addr = inet_addr(dataHost_.c_str());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) < 0) {
        ::close(fd);
        return -1;
    }
    // Counts only connections that were established.
    ++dataConnections_;
    return fd;
}

void FtpServer::Session(int fd) {
    if (!Reply(fd, "", "220-Orvella network controller\r\n220-FTP service\r\n220 Ready\r\n")) return;
    std::string line;
    std::string userGiven;
    while (ReadLine(fd, line, stop_)) {
        {
            // Logged before the answer goes out, so a client that has its reply finds the command
            // in Commands().
            std::lock_guard<std::mutex> lock(mutex_);
            commands_.push_back(line);
        }
        std::istringstream in(line);
        std::string verb, arg;
        in >> verb;
        std::getline(in, arg);
        // Removes just the one separating space, so "RETR a b" asks for the file "a b".
        if (!arg.empty() && arg[0] == ' ') arg.erase(0, 1);
        for (char& c : verb)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        bool ok = true;
        if (verb == "USER") {
            userGiven = arg;
            ok = Reply(fd, verb, "331 Password required\r\n");
        } else if (verb == "PASS") {
            ok =
                Reply(fd, verb,
                      userGiven == user && arg == password ? "230 Logged in\r\n" : "530 Login incorrect\r\n");
        } else if (verb == "TYPE") {
            ok = Reply(fd, verb, "200 Type set\r\n");
        } else if (verb == "PORT") {
            int h[4], p[2];
            if (std::sscanf(arg.c_str(), "%d,%d,%d,%d,%d,%d", &h[0], &h[1], &h[2], &h[3], &p[0], &p[1]) ==
                6) {
                dataHost_ = std::to_string(h[0]) + "." + std::to_string(h[1]) + "." + std::to_string(h[2]) +
                            "." + std::to_string(h[3]);
                dataPort_ = static_cast<uint16_t>(p[0] << 8 | p[1]);
                ok = Reply(fd, verb, "200 PORT command successful\r\n");
            } else {
                ok = Reply(fd, verb, "501 Bad PORT\r\n");
            }
        } else if (verb == "RETR") {
            auto it = files.find(arg);
            if (it == files.end()) {
                ok = Reply(fd, verb, "550 No such file\r\n");
            } else {
                ok = Reply(fd, verb, "150 Opening data connection\r\n");
                const int d = OpenData();
                if (d >= 0) {
                    SendText(d, it->second);
                    ::close(d);
                }
                if (ok) ok = SendText(fd, "226 Transfer complete\r\n");
            }
        } else if (verb == "STOR") {
            ok = Reply(fd, verb, "150 Ok to send data\r\n");
            const int d = OpenData();
            std::string content;
            if (d >= 0) {
                if (stallUploads) {
                    // Holds the upload unread until the client acts on the control connection or
                    // the server stops. The return then ends the session, and nothing is stored.
                    while (!stop_) {
                        pollfd p{fd, POLLIN, 0};
                        if (::poll(&p, 1, 10) > 0) break; // the client gave up (closed or sent)
                    }
                    ::close(d);
                    return;
                }
                char buffer[4096];
                for (;;) {
                    const ssize_t n = ::recv(d, buffer, sizeof buffer, 0);
                    // The client marks the end of the file by closing the data connection.
                    if (n <= 0) break;
                    content.append(buffer, static_cast<size_t>(n));
                }
                ::close(d);
            }
            {
                // Stored before the 226 is sent, so a client that has seen it finds the file in
                // Stored(). A second upload of the same name replaces the first.
                std::lock_guard<std::mutex> lock(mutex_);
                stored_[arg] = content;
            }
            if (ok) ok = SendText(fd, "226 Transfer complete\r\n");
        } else if (verb == "QUIT") {
            Reply(fd, verb, "221 Goodbye\r\n");
            return;
        } else if (verb == "NLST" || verb == "LIST" || verb == "CWD" || verb == "PWD") {
            ok = Reply(fd, verb, "502 Not implemented\r\n");
        } else {
            ok = Reply(fd, verb, "500 Unknown command\r\n");
        }
        if (!ok) return;
    }
}

} // namespace qor::sim::ftp
