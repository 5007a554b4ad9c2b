#include "zqhw/ftp_client.h"

#include <qor/os/clock.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <vector>

#include "qor/io/tcp.h"
#include "qor/os/file.h"
#include "qor/os/number_parser.h"
#include "qor/os/paths.h"
#include "zqhw/trace.h"

namespace {

// Waits until `fd` is readable (or writable); false on time-out or error.
bool WaitFor(int fd, short events, int ms) {
    if (fd < 0) return false;
    pollfd p{fd, events, 0};
    // A signal that interrupts the wait does not start it again: the bound is kept.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        const int r = ::poll(&p, 1, ms);
        if (r > 0) return (p.revents & (events | POLLHUP | POLLERR)) != 0;
        if (r == 0) return false;
        if (errno != EINTR) return false;
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        ms = static_cast<int>(left.count());
    }
}

void CloseFd(std::atomic<int>& fd) {
    const int old = fd.exchange(-1);
    if (old >= 0) ::close(old);
}

bool SendAll(int fd, const char* data, size_t size, int waitMs) {
    while (size > 0) {
        if (!WaitFor(fd, POLLOUT, waitMs)) return false;
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

} // namespace

namespace {
std::atomic<int> g_defaultWait{CZQFTPClient::kWaitMs};
} // namespace

void CZQFTPClient::SetDefaultWait(int ms) {
    g_defaultWait = ms > 0 ? ms : kWaitMs;
}

CZQFTPClient::CZQFTPClient() : m_waitMs(g_defaultWait) {}

CZQFTPClient::~CZQFTPClient() {
    CloseData();
    CloseFd(m_control);
}

std::string CZQFTPClient::Transcript() const {
    std::lock_guard<std::mutex> lock(m_transcriptLock);
    return m_transcript;
}

bool CZQFTPClient::SafeName(const std::string& name) {
    return name.find_first_of("\r\n") == std::string::npos;
}

void CZQFTPClient::CloseData() {
    CloseFd(m_data);
    CloseFd(m_listen);
}

void CZQFTPClient::Cancel() {
    m_cancelled = true;
    for (std::atomic<int>* fd : {&m_control, &m_data, &m_listen}) {
        const int f = fd->load();
        if (f >= 0) ::shutdown(f, SHUT_RDWR);
    }
}

bool CZQFTPClient::Send(const std::string& command) {
    {
        // The trace never shows a password.
        std::lock_guard<std::mutex> lock(m_transcriptLock);
        m_transcript += command.rfind("PASS ", 0) == 0 ? std::string("PASS ****\r\n") : command;
    }
    ZQTrace("[CZQFTPClient] > %s", command.rfind("PASS ", 0) == 0 ? "PASS ****\r\n" : command.c_str());
    return !m_cancelled && SendAll(m_control, command.data(), command.size(), m_waitMs);
}

QOR_NUMBER_PARSER_BEGIN
int CZQFTPClient::Connect(const std::string& hostText, const std::string& port) {
    size_t at = hostText.find_first_not_of(' ');
    if (at == std::string::npos) return -1;
    const std::string host = hostText.substr(at);
    const uint32_t address = qor::io::ResolveIPv4(host);
    if (address == 0 || address == INADDR_NONE) return -1;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(std::atoi(port.c_str())));
    sa.sin_addr.s_addr = address;
    // A bounded connect: non-blocking, then wait.
    const int flags = fcntl(fd, F_GETFL, 0);
    fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    int r = ::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    if (r < 0 && errno == EINPROGRESS) {
        int err = 0;
        socklen_t len = sizeof err;
        if (WaitFor(fd, POLLOUT, m_waitMs) && getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 &&
            err == 0)
            r = 0;
    }
    fcntl(fd, F_SETFL, flags);
    char peek = 0;
    // The greeting must arrive in time.
    if (r < 0 || !WaitFor(fd, POLLIN, m_waitMs) || ::recv(fd, &peek, 1, MSG_PEEK) <= 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}
QOR_NUMBER_PARSER_END

void CZQFTPClient::AttachControl(int fd) {
    CloseData();
    CloseFd(m_control);
    m_control = fd;
    m_connected = fd >= 0;
    m_cancelled = false;
}

int CZQFTPClient::Open(const std::string& host, const std::string& port) {
    if (m_connected) return 0;
    m_cancelled = false;
    const int fd = Connect(host, port);
    if (fd < 0) return 0;
    m_control = fd;
    m_connected = true;
    // A greeting that is no reply (a protocol error) or that refuses the session ends the open:
    // the connection goes and nothing is reported as open.
    const int greeting = GetReply();
    if (greeting < 200 || greeting >= 400) {
        ZQTrace("[CZQFTPClient] greeting refused or unreadable (%d)\n", greeting);
        CloseData();
        CloseFd(m_control);
        m_connected = false;
        return 0;
    }
    return 1;
}

int CZQFTPClient::ReadReplyLine() {
    return ReadReplyLine(qor::os::MonotonicMilliseconds() +
                         static_cast<std::uint64_t>(std::max(0, m_waitMs)));
}

int CZQFTPClient::ReadReplyLine(std::uint64_t deadlineMs) {
    size_t n = 0;
    const int fd = m_control;
    bool ended = false;
    while (n < 1024) {
        // A server that stops sending (or has closed) ends the line: nothing waits for ever.
        const std::uint64_t now = qor::os::MonotonicMilliseconds();
        if (m_cancelled || now >= deadlineMs) break;
        const std::uint64_t left = std::min<std::uint64_t>(deadlineMs - now, 24u * 3600u * 1000u);
        if (!WaitFor(fd, POLLIN, static_cast<int>(left))) break;
        char c = 0;
        const ssize_t got = ::recv(fd, &c, 1, 0);
        if (got <= 0) break;
        m_line[n++] = c;
        if (c == '\n') {
            ended = true;
            break;
        }
    }
    m_line[n] = 0;
    // Only a whole line is a reply line: what the deadline, a closed connection or the length
    // bound cut off is not read for a code.
    if (!ended) {
        if (n > 0) ZQTrace("[CZQFTPClient] reply line not ended within its bound (%zu bytes)\n", n);
        return -1;
    }
    // A code is three digits, the first 1 to 5, followed by a blank, '-' or the line end.
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    if (n < 4 || m_line[0] < '1' || m_line[0] > '5' || !digit(m_line[1]) || !digit(m_line[2]) ||
        (m_line[3] != ' ' && m_line[3] != '-' && m_line[3] != '\r' && m_line[3] != '\n'))
        return 0;
    return (m_line[0] - '0') * 100 + (m_line[1] - '0') * 10 + (m_line[2] - '0');
}

int CZQFTPClient::GetReply() {
    // One reply, however many lines the server sends, ends within the client's wait, its line
    // count and its byte count; a server past a bound has its connection shut down. A first line
    // without a valid code is a protocol error (-1), as is a line that never ended.
    const std::uint64_t deadline =
        qor::os::MonotonicMilliseconds() + static_cast<std::uint64_t>(std::max(0, m_waitMs));
    int code = 0, first = 0;
    size_t lines = 0, bytes = 0;
    for (;;) {
        code = ReadReplyLine(deadline);
        if (code < 0) break;
        if (first == 0) {
            if (code == 0) {
                ZQTrace("[CZQFTPClient] reply without a valid code\n");
                code = -1;
                break;
            }
            // A multi-line reply ("220-...") is read through to its last line ("220 ...").
            if (m_line[3] != '-') break;
            first = code;
        } else if (code == first && m_line[3] != '-') {
            break; // the closing line of a multi-line reply; the lines between are free text
        }
        bytes += std::strlen(m_line);
        if (++lines >= kMaxReplyLines || bytes >= kMaxReplyBytes) {
            ZQTrace("[CZQFTPClient] reply longer than %zu lines or %zu bytes; connection closed\n",
                    kMaxReplyLines, kMaxReplyBytes);
            const int fd = m_control;
            if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
            code = -1;
            break;
        }
    }
    std::string line = m_line;
    const size_t end = line.find_first_of("\r\n");
    if (end != std::string::npos) line.resize(end);
    m_lastLine = line;
    ZQTrace("[CZQFTPClient] < %s\n", line.c_str());
    std::memset(m_line, 0, sizeof m_line);
    return code;
}

int CZQFTPClient::Login(const std::string& user, const std::string& password) {
    if (!m_connected || !SafeName(user) || !SafeName(password)) return 0;
    if (!Send("USER " + user + "\r\n")) return 0;
    // The password goes only where the server asks for it (331): a protocol error (-1) or a
    // refusal ends the login with that code, a session without a password (230) too.
    const int asked = GetReply();
    if (asked != 331 && asked != 332) return asked;
    if (!Send("PASS " + password + "\r\n")) return 0;
    return GetReply();
}

void CZQFTPClient::SetBinary() {
    if (!m_connected) return;
    Send("TYPE I\r\n");
    GetReply();
    m_transferType = 0;
}

void CZQFTPClient::SetAscii() {
    if (!m_connected) return;
    Send("TYPE A\r\n");
    GetReply();
    m_transferType = 1;
}

int CZQFTPClient::OpenDataPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        std::perror("socket");
        return -1;
    }
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_ANY);
    sa.sin_port = 0;
    socklen_t len = sizeof sa;
    sockaddr_in local{};
    socklen_t localLen = sizeof local;
    const char* failed = nullptr;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) < 0)
        failed = "bind";
    else if (::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) < 0 ||
             ::getsockname(m_control, reinterpret_cast<sockaddr*>(&local), &localLen) < 0)
        failed = "getsockname";
    else if (::listen(fd, 1) < 0)
        failed = "listen";
    if (failed) {
        std::perror(failed);
        ::close(fd);
        return -1;
    }
    const auto* a = reinterpret_cast<const uint8_t*>(&local.sin_addr.s_addr);
    const auto* p = reinterpret_cast<const uint8_t*>(&sa.sin_port);
    char command[64];
    std::snprintf(command, sizeof command, "PORT %d,%d,%d,%d,%d,%d\r\n", a[0], a[1], a[2], a[3], p[0], p[1]);
    CloseData();
    m_listen = fd;
    if (!Send(command)) return -1;
    GetReply();
    return fd;
}

int CZQFTPClient::AcceptData() {
    const int listenFd = m_listen;
    if (!WaitFor(listenFd, POLLIN, m_waitMs)) {
        CloseFd(m_listen);
        return -1;
    }
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    const int fd = ::accept4(listenFd, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC);
    CloseFd(m_listen);
    if (fd < 0) {
        std::perror("accept");
        return -1;
    }
    // Only the server the client talks to may open the data connection.
    sockaddr_in server{};
    socklen_t serverLen = sizeof server;
    if (::getpeername(m_control, reinterpret_cast<sockaddr*>(&server), &serverLen) < 0 ||
        server.sin_addr.s_addr != peer.sin_addr.s_addr) {
        ZQTrace("[CZQFTPClient] data connection from another address refused\n");
        ::close(fd);
        return -1;
    }
    m_data = fd;
    return fd;
}

int CZQFTPClient::FileExists(const std::string& name) {
    if (!m_connected || name.empty() || !SafeName(name)) return 0;
    if (OpenDataPort() < 0) return 0;
    if (!Send("RETR " + name + "\r\n")) return 0;
    if (GetReply() >= 400) {
        CloseData();
        return 0;
    }
    if (AcceptData() < 0) return 0;
    CloseData();
    GetReply();
    return 1;
}

int CZQFTPClient::PutFile(const std::string& local, const std::string& remote) {
    if (!m_connected || local.empty()) return 0;
    const std::string target = remote.empty() ? local : remote;
    if (!SafeName(target)) return 0;
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(qor::os::FindPath(local).c_str(), "rb"),
                                               &std::fclose);
    if (!file) {
        std::perror("file open");
        return 0;
    }
    if (OpenDataPort() < 0) return 0;
    if (!Send("STOR " + target + "\r\n")) return 0;
    GetReply();
    if (AcceptData() < 0) return 0;
    char buffer[1024];
    bool ok = true;
    for (;;) {
        const size_t n = std::fread(buffer, 1, sizeof buffer, file.get());
        if (n == 0) break;
        if (m_cancelled || !SendAll(m_data, buffer, n, m_waitMs)) {
            ok = false;
            break;
        }
    }
    CloseData();
    if (!ok) return 0;
    GetReply();
    return 1;
}

void CZQFTPClient::GetFile(const std::string& name) {
    // Only a plain file name in the working folder: a server's name never picks the local path.
    if (!m_connected || name.empty() || !SafeName(name) || name.find('/') != std::string::npos ||
        name.find('\\') != std::string::npos || name == "." || name == "..")
        return;
    if (OpenDataPort() < 0) return;
    if (!Send("RETR " + name + "\r\n")) return;
    if (GetReply() >= 400) {
        CloseData();
        return;
    }
    if (AcceptData() < 0) return;
    // The file is taken whole (within the memory the program allows itself) and written at once:
    // a transfer cut short or a write that fails leaves the old file as it was.
    std::string data;
    bool whole = true;
    char buffer[1024];
    while (WaitFor(m_data, POLLIN, m_waitMs)) {
        const ssize_t n = ::recv(m_data, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        if (data.size() + static_cast<size_t>(n) > qor::os::ReadAllowance()) {
            whole = false;
            break;
        }
        data.append(buffer, static_cast<size_t>(n));
    }
    CloseData();
    GetReply();
    if (!whole)
        std::fprintf(stderr, "file open: %s\n",
                     qor::os::WriteErrorText(std::make_error_code(std::errc::not_enough_memory)).c_str());
    else if (const std::error_code ec = qor::os::WriteFileAtomic(name, data))
        std::fprintf(stderr, "file open: %s\n", qor::os::WriteErrorText(ec).c_str());
}

int CZQFTPClient::List(const std::string& command) {
    if (!m_connected) return 0;
    std::string wire;
    if (command == "ls")
        wire = "NLST\r\n";
    else if (command == "dir")
        wire = "LIST\r\n";
    else if (command.rfind("ls ", 0) == 0 && SafeName(command))
        wire = "LIST " + command.substr(3) + "\r\n";
    else
        return 0;
    if (OpenDataPort() < 0) return 0;
    if (!Send(wire)) return 0;
    GetReply();
    if (AcceptData() >= 0) {
        char buffer[1024];
        while (WaitFor(m_data, POLLIN, m_waitMs) && ::recv(m_data, buffer, sizeof buffer, 0) > 0) {
        }
        CloseData();
    }
    return GetReply();
}

int CZQFTPClient::ChangeDir(const std::string& command) {
    if (!m_connected || command.size() < 2) return 0;
    size_t at = command.find_first_not_of(" \t", 2);
    if (at == std::string::npos) return 0;
    const std::string dir = command.substr(at);
    if (!SafeName(dir)) return 0;
    if (!Send("CWD " + dir + "\r\n")) return 0;
    return GetReply();
}

void CZQFTPClient::PrintWorkingDir() {
    if (!m_connected) return;
    Send("PWD\r\n");
    GetReply();
}

namespace {
std::vector<std::string> Words(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> w;
    for (std::string s; in >> s;)
        w.push_back(s);
    return w;
}
} // namespace

void CZQFTPClient::GetCommand(const std::string& line) {
    const auto w = Words(line);
    if (w.size() >= 2) GetFile(w[1]);
}

void CZQFTPClient::ExistsCommand(const std::string& line) {
    const auto w = Words(line);
    if (w.size() >= 2) FileExists(w[1]);
}

void CZQFTPClient::PutCommand(const std::string& line) {
    const auto w = Words(line);
    if (w.size() >= 2) PutFile(w[1], w.size() >= 3 ? w[2] : std::string());
}

void CZQFTPClient::Close() {
    if (!m_connected) return;
    Send("quit\r\n");
    GetReply();
    CloseData();
    CloseFd(m_control);
    m_connected = false;
}
