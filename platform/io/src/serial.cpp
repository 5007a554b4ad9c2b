/*
 * Maps port numbers to device paths and drives a serial port through termios with read and write
 * timeouts. A path comes from the table set at run time, then from QOR_SERIAL_PORTS, then from the
 * ttyS names. SerialPort::Open takes the device exclusively, and Configure, Read, Write and Purge
 * throw EBADF until it has succeeded. The descriptor is non-blocking, so Read and Write try first
 * and leave the waiting to WaitFd, with deadlines computed from timeouts_.
 */
#include "qor/io/serial.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <mutex>

#include "qor/io/error.h"
#include "qor/io/timing.h"
#include "qor/os/number_parser.h"

namespace qor::io {

namespace {

// Guards g_paths, whose entries override the environment setting.
std::mutex g_pathMutex;
std::map<int, std::string> g_paths;

// Takes only the listed rates, with no rounding to a near one. On failure the result is B0, which
// termios takes as a request to hang up, so `ok` must be checked before the speed is used.
speed_t SpeedOf(int baud, bool* ok) {
    *ok = true;
    switch (baud) {
    case 50:
        return B50;
    case 75:
        return B75;
    case 110:
        return B110;
    case 134:
        return B134;
    case 150:
        return B150;
    case 200:
        return B200;
    case 300:
        return B300;
    case 600:
        return B600;
    case 1200:
        return B1200;
    case 1800:
        return B1800;
    case 2400:
        return B2400;
    case 4800:
        return B4800;
    case 9600:
        return B9600;
    case 19200:
        return B19200;
    case 38400:
        return B38400;
    case 57600:
        return B57600;
    case 115200:
        return B115200;
    case 230400:
        return B230400;
    case 460800:
        return B460800;
    case 921600:
        return B921600;
    default:
        *ok = false;
        return B0;
    }
}

void SetModemLines(int fd) {
    int bits = TIOCM_DTR | TIOCM_RTS;
    // Pseudo-terminals and some adapters have no modem lines; that is not an error.
    (void)::ioctl(fd, TIOCMBIS, &bits);
}

} // namespace

namespace {
// The QOR_SERIAL_PORTS entry of `port` ("" without one).
QOR_NUMBER_PARSER_BEGIN
std::string MappedFromSetting(int port) {
    if (const char* env = std::getenv("QOR_SERIAL_PORTS")) {
        std::string s = env;
        size_t pos = 0;
        while (pos <= s.size()) {
            size_t end = s.find(';', pos);
            if (end == std::string::npos) end = s.size();
            std::string item = s.substr(pos, end - pos);
            size_t eq = item.find('=');
            // For "1=/dev/ttyUSB0;2=/dev/ttyUSB1", port 2 gives /dev/ttyUSB1. The first match
            // wins, and items without '=' are skipped. A key that is not a number reads as 0,
            // which matches nothing because the callers refuse ports below 1.
            if (eq != std::string::npos && std::atoi(item.substr(0, eq).c_str()) == port)
                return item.substr(eq + 1);
            pos = end + 1;
        }
    }
    return "";
}
QOR_NUMBER_PARSER_END
} // namespace

std::string SerialDevicePath(int port) {
    if (port < 1) return "";
    {
        std::lock_guard<std::mutex> lock(g_pathMutex);
        auto it = g_paths.find(port);
        if (it != g_paths.end()) return it->second;
    }
    std::string mapped = MappedFromSetting(port);
    if (!mapped.empty()) return mapped;
    // Ports count from 1 but ttyS devices from 0: port 3 is /dev/ttyS2.
    return "/dev/ttyS" + std::to_string(port - 1);
}

// Tells whether the port was given a path explicitly; the ttyS fallback of SerialDevicePath does
// not count.
bool SerialPortMapped(int port) {
    if (port < 1) return false;
    {
        std::lock_guard<std::mutex> lock(g_pathMutex);
        if (g_paths.count(port)) return true;
    }
    return !MappedFromSetting(port).empty();
}

// An empty path removes the override, so that the setting or the default applies again.
void SetSerialDevicePath(int port, const std::string& path) {
    std::lock_guard<std::mutex> lock(g_pathMutex);
    if (path.empty())
        g_paths.erase(port);
    else
        g_paths[port] = path;
}

SerialPort::~SerialPort() {
    Close();
}

// Closes the old port first and stores the new descriptor only after the last step, so a failed
// Open leaves the object closed.
void SerialPort::Open(const std::string& path) {
    Close();
    if (path.empty()) ThrowErrno("", ENOENT);
    // A port held by another (its exclusive open, its lock) keeps the error code the system's own
    // port gives and is told apart by its result: the port is busy, not missing or forbidden.
    constexpr uint32_t kErrBusy = 170; // ERROR_BUSY
    auto held = [](uint32_t code) {
        throw IoError("the port is held by another program", code, HresultFromWin32(kErrBusy));
    };
    // O_NONBLOCK keeps the open from waiting for a carrier, and Read and Write depend on it later.
    // O_NOCTTY keeps the terminal from becoming the process's controlling one.
    int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0 && errno == EBUSY) held(kErrSharingViolation);
    if (fd < 0) ThrowErrno("", errno);
    // Two guards are used: flock turns away programs that also lock the device, while TIOCEXCL
    // below makes later opens fail with EBUSY, whether or not they lock.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Saved because close may overwrite errno.
        int err = errno;
        ::close(fd);
        if (err == EWOULDBLOCK) held(kErrAccessDenied);
        ThrowErrno("", err);
    }
    if (::isatty(fd) && ::ioctl(fd, TIOCEXCL) != 0 && errno != ENOTTY) {
        int err = errno;
        ::close(fd);
        ThrowErrno("", err);
    }
    fd_ = fd;
}

void SerialPort::Close() noexcept {
    if (fd_ >= 0) {
        // Exclusive mode belongs to the terminal, not to this descriptor, and could outlast the
        // close if another descriptor still has the device open.
        if (::isatty(fd_)) (void)::ioctl(fd_, TIOCNXCL);
        ::close(fd_);
        fd_ = -1;
    }
}

void SerialPort::Configure(const SerialConfig& c) {
    if (fd_ < 0) ThrowErrno("", EBADF);
    termios t{};
    if (::tcgetattr(fd_, &t) != 0) ThrowErrno("", errno);
    bool ok = false;
    speed_t speed = SpeedOf(c.baud, &ok);
    if (!ok || c.dataBits < 5 || c.dataBits > 8 || c.parity < 0 || c.parity > 4 || c.stopBits < 0 ||
        c.stopBits > 2)
        ThrowErrno("", EINVAL);
    // Read before cfmakeraw and the masks below clear these bits; the default handshake case puts
    // them back.
    const tcflag_t keptFlow = t.c_cflag & CRTSCTS;
    const tcflag_t keptSoft = t.c_iflag & (IXON | IXOFF | IXANY);
    ::cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD;
    t.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
    static const tcflag_t sizes[] = {CS5, CS6, CS7, CS8};
    t.c_cflag |= sizes[c.dataBits - 5];
    // 1 is odd, 2 even, 3 mark and 4 space parity. CMSPAR makes the parity bit constant, and
    // PARODD then selects mark instead of space.
    switch (c.parity) {
    case 1:
        t.c_cflag |= PARENB | PARODD;
        break;
    case 2:
        t.c_cflag |= PARENB;
        break;
    case 3:
        t.c_cflag |= PARENB | CMSPAR | PARODD;
        break;
    case 4:
        t.c_cflag |= PARENB | CMSPAR;
        break;
    default:
        break;
    }
    // Parity checking follows the framing asked for, never a previous set-up of the port.
    if (c.parity != 0)
        t.c_iflag |= INPCK;
    else
        t.c_iflag &= ~static_cast<tcflag_t>(INPCK);
    // One and a half stop bits do not exist here: such ports send two.
    if (c.stopBits != 0) t.c_cflag |= CSTOPB;
    t.c_iflag &= ~(IXON | IXOFF | IXANY);
    // 1 means no flow control, 2 RTS/CTS and 3 XON/XOFF.
    switch (c.handshake) {
    case 1:
        break;
    case 2:
        t.c_cflag |= CRTSCTS;
        break;
    case 3:
        t.c_iflag |= IXON | IXOFF;
        break;
    default: // 0 and others: keep the port's flow control as it was
        t.c_cflag |= keptFlow;
        t.c_iflag |= keptSoft;
        break;
    }
    // With both at 0, read returns 0 at once when nothing is there, so Read cannot take 0 as the
    // end of the data.
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    ::cfsetispeed(&t, speed);
    ::cfsetospeed(&t, speed);
    if (::tcsetattr(fd_, TCSANOW, &t) != 0) ThrowErrno("", errno);
    // In handshake 2 the driver steers RTS itself, so the lines are not raised by hand there.
    if (c.handshake == 1 || c.handshake == 3) SetModemLines(fd_);
}

// Follows the Windows COMMTIMEOUTS scheme: return at once, wait for a first byte only, or collect
// until count, total or interval ends the read. Running out of time is no error; it gives a short
// count or 0.
size_t SerialPort::Read(void* buffer, size_t count) {
    if (fd_ < 0) ThrowErrno("", EBADF);
    if (count == 0) return 0;
    auto* out = static_cast<uint8_t*>(buffer);
    const CommTimeouts& t = timeouts_;
    const uint32_t kMax = CommTimeouts::kMax;
    size_t got = 0;
    auto readSome = [&]() -> bool { // false when nothing was there
        ssize_t n = ::read(fd_, out + got, count - got);
        if (n > 0) {
            got += static_cast<size_t>(n);
            return true;
        }
        if (n == 0) { // no data, or the device hung up
            // A zero-time poll tells an empty port from a device that has gone, which would
            // otherwise look like silence.
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL))) ThrowErrno("", EIO);
            return false;
        }
        if (errno == EAGAIN || errno == EINTR) return false;
        ThrowErrno("", errno);
    };

    if (t.readInterval == kMax && t.readTotalMultiplier == 0 && t.readTotalConstant == 0) {
        readSome();
        return got;
    }
    if (t.readInterval == kMax && t.readTotalMultiplier == kMax && t.readTotalConstant != kMax) {
        // Return at once with what is there; with nothing, wait for the first byte.
        while (readSome() && got < count) {
        }
        if (got > 0 || t.readTotalConstant == 0) return got;
        uint64_t deadline = DeadlineAfter(t.readTotalConstant);
        while (got == 0) {
            if (!WaitFd(fd_, false, deadline)) return 0;
            readSome();
            if (got == 0 && NowMs() >= deadline) return 0;
        }
        while (got < count && readSome()) {
        }
        return got;
    }
    const bool hasTotal = t.readTotalMultiplier != 0 || t.readTotalConstant != 0;
    // Computed in 64 bits so the product cannot overflow: multiplier 2, constant 100 and count 50
    // allow 200 ms. With both at 0 there is no total limit.
    uint64_t total = static_cast<uint64_t>(t.readTotalMultiplier) * count + t.readTotalConstant;
    uint64_t totalDeadline = hasTotal ? DeadlineAfter(total) : UINT64_MAX;
    const bool hasInterval = t.readInterval != 0 && t.readInterval != kMax;
    while (got < count) {
        uint64_t deadline = totalDeadline;
        // The interval runs only after a first byte and starts anew on each pass; the earlier of
        // the two deadlines counts.
        if (hasInterval && got > 0) deadline = std::min(deadline, DeadlineAfter(t.readInterval));
        if (!WaitFd(fd_, false, deadline)) break;
        size_t before = got;
        readSome();
        // Ends the loop when the port is reported readable but gives no bytes, which could
        // otherwise repeat past the deadline.
        if (got == before && NowMs() >= deadline) break;
    }
    return got;
}

size_t SerialPort::Write(const void* data, size_t count) {
    if (fd_ < 0) ThrowErrno("", EBADF);
    const auto* in = static_cast<const uint8_t*>(data);
    uint64_t bound =
        static_cast<uint64_t>(timeouts_.writeTotalMultiplier) * count + timeouts_.writeTotalConstant;
    // Zero or an overlong timeout becomes the fixed bound, so a blocked line cannot hold the
    // caller forever.
    if (bound == 0 || bound > kSerialWriteBoundMs) bound = kSerialWriteBoundMs;
    uint64_t deadline = DeadlineAfter(bound);
    size_t sent = 0;
    while (sent < count) {
        ssize_t n = ::write(fd_, in + sent, count - sent);
        if (n > 0) {
            sent += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR) ThrowErrno("", errno);
        // Time running out gives a short count, not an exception, so callers must compare the
        // result with count.
        if (!WaitFd(fd_, true, deadline)) break;
    }
    return sent;
}

void SerialPort::Purge() {
    if (fd_ < 0) ThrowErrno("", EBADF);
    // Only received bytes are dropped: what a write handed to the port is on its way (a purge of
    // the output queue of a pseudo-terminal would take back bytes the other side has not read).
    if (::tcflush(fd_, TCIFLUSH) != 0) ThrowErrno("", errno);
}

} // namespace qor::io
