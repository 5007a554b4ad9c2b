/*
 * Plays the instrument end of terminal, TCP, GPIB and USB links so that host code can run without
 * hardware. Bytes from the host go to Endpoint::Process, which logs them, asks the Instrument for
 * a reply and applies the fault in force; the device class then delivers the result. The terminal
 * and TCP devices each run a polling thread that queues replies by due time. SettleRounds lets
 * another thread wait until such a device has taken in what the host wrote. The GPIB device
 * answers from a write callback instead, and the USB part installs a simulated driver and adds
 * boards to it.
 */
#include "qor/sim/sim.h"

#include <arpa/inet.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <set>
#include <stdexcept>

#include "qor/io/gpib.h"
#include "qor/io/timing.h"
#include "sim_gpib.h"

namespace qor::sim {

// ---- LegacyController ---------------------------------------------------------------------

LegacyController::LegacyController(char state, std::string identification)
    : state_(state), identification_(std::move(identification)) {}

std::string LegacyController::lines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
}

// Replies to several commands in one chunk are joined in order. The lock is taken per byte, so
// another thread can read lines() between two of them.
std::string LegacyController::OnBytes(std::string_view in) {
    std::string out;
    for (char c : in)
        out += OnByte(static_cast<uint8_t>(c));
    return out;
}

// Outside a line a byte is either a one-byte command or the start of a line; inside one it is
// collected until CR or NUL. In state 'B', "O2000" and CR move the state to 'F' and answer "*"; in
// state 'F' the same line goes to onLine or gets "o\r".
std::string LegacyController::OnByte(uint8_t b) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (inLine_) {
        if (b == '\r' || b == 0) {
            inLine_ = false;
            std::string line = line_;
            line_.clear();
            lines_ += line + "\n";
            if (line == "O2000" && (state_ == 'B' || state_ == '=')) {
                state_ = 'F';
                return "*";
            }
            // The handler runs with the mutex released so that it can call the locking members of
            // this object. It is copied first, so replacing onLine meanwhile does not destroy the
            // running one. The mutex is taken again because the guard unlocks it on return.
            if (onLine) {
                auto fn = onLine;
                mutex_.unlock();
                std::string r = fn(line);
                mutex_.lock();
                return r;
            }
            return "o\r";
        }
        line_.push_back(static_cast<char>(b));
        return "";
    }
    switch (b) {
    case ' ':
        if (state_ == 0) return "";
        // State '=' is reported as 'B', so the host cannot tell the two apart by this query.
        if (state_ == '=') return "B";
        return std::string(1, state_);
    case 0xF7:
        if (state_ == '*') {
            state_ = '=';
            return "=";
        }
        return "";
    case 0xF8:
        return "";
    case 0xDE:
        // Escapes count only while the state is 0. With wakeAfterEscapes at 3, the third 0xDE byte
        // switches to wakeState and later ones change nothing.
        if (state_ == 0 && ++escapes_ >= wakeAfterEscapes) state_ = wakeState;
        return "";
    case '\r':
    case 0:
        return "";
    // In other states 'z' is swallowed; it does not start a line.
    case 'z':
        if (state_ == 'F' || state_ == 'f') return "o" + identification_;
        return "";
    default:
        // The opening byte belongs to the line, as the 'O' of "O2000" does.
        inLine_ = true;
        line_.assign(1, static_cast<char>(b));
        return "";
    }
}

// ---- SettleRounds ---------------------------------------------------------------------------

SettleRounds::SettleRounds() : wake_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
    if (wake_ < 0) throw std::runtime_error("no event descriptor");
}

SettleRounds::~SettleRounds() {
    ::close(wake_);
}

// Asks the device thread for a new round and blocks until it is finished. If four rounds were
// asked for before, this one is 5 and any finished number from 5 up ends the wait. A stopped
// device returns true at once, since no thread is left to finish the round; false means that
// realMs ran out.
bool SettleRounds::Await(std::uint32_t realMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (stopped_) return true;
    // The number is raised before the descriptor is written, so the thread that wakes finds the
    // new round.
    const std::uint64_t round = asked_.fetch_add(1) + 1;
    const std::uint64_t one = 1;
    (void)!::write(wake_, &one, sizeof one);
    return done_.wait_for(lock, std::chrono::milliseconds(realMs),
                          [&] { return stopped_ || finished_.load() >= round; });
}

void SettleRounds::Finish(std::uint64_t round) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The number only grows: finishing round 3 after round 5 leaves 5. Changing it under the
        // mutex keeps a waiter from missing the change between its test and its sleep.
        if (round > finished_.load()) finished_ = round;
    }
    done_.notify_all();
}

// Frees the waiters and lets later Await calls return at once, until Start is called.
void SettleRounds::Stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopped_ = true;
    }
    done_.notify_all();
}

void SettleRounds::Start() {
    std::lock_guard<std::mutex> lock(mutex_);
    stopped_ = false;
    // Rounds asked of an earlier thread count as finished, so the next thread does not begin with
    // old requests.
    finished_ = asked_.load();
}

// One read resets the event counter, so several requests collapse into one wake. The descriptor is
// non-blocking, so a read with nothing to fetch returns at once.
void SettleRounds::Clear() {
    std::uint64_t n = 0;
    (void)!::read(wake_, &n, sizeof n);
}

// ---- Endpoint -------------------------------------------------------------------------------

Endpoint::Endpoint(std::shared_ptr<Instrument> instrument) : instrument_(std::move(instrument)) {}

// The delay is stored before the fault, so a device thread that sees the new kLate also finds its
// delay.
void Endpoint::SetFault(Fault fault, uint32_t lateMs) {
    lateMs_ = lateMs;
    fault_ = fault;
}

std::string Endpoint::Received() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
}

void Endpoint::ClearReceived() {
    std::lock_guard<std::mutex> lock(mutex_);
    received_.clear();
}

// Logs the bytes first, so Received() includes those that trigger a drop. With kDrop the
// instrument does not see them; with the other faults it does, and its state advances even when
// the reply is withheld or spoiled. The log's lock is released before the instrument runs.
Endpoint::Outcome Endpoint::Process(std::string_view in) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        received_.append(in);
    }
    Outcome o;
    Fault f = fault_.load();
    if (f == Fault::kDrop) {
        o.drop = true;
        return o;
    }
    std::string reply = instrument_ ? instrument_->OnBytes(in) : std::string();
    switch (f) {
    case Fault::kSilent:
        return o;
    // Length and a final CR are kept, so a host that reads up to CR still gets a complete line:
    // "ok\r" becomes "#%\r".
    case Fault::kGarbage: {
        static const char junk[] = "#%&?~!$^";
        bool cr = !reply.empty() && reply.back() == '\r';
        size_t n = reply.size() - (cr ? 1 : 0);
        for (size_t i = 0; i < n; ++i)
            o.reply.push_back(junk[i % 8]);
        if (cr) o.reply.push_back('\r');
        return o;
    }
    case Fault::kLate:
        o.reply = reply;
        // The reply is stamped with its due time instead of sleeping here, so the device thread
        // keeps serving the link.
        o.notBeforeMs = io::NowMs() + lateMs_.load();
        return o;
    default:
        o.reply = reply;
        return o;
    }
}

// ---- PtyDevice ------------------------------------------------------------------------------

PtyDevice::PtyDevice(std::shared_ptr<Instrument> instrument) : Endpoint(std::move(instrument)) {
    Open();
}

// The device leaves the link registry before its thread ends and its descriptor closes.
PtyDevice::~PtyDevice() {
    io::UnregisterLinkPeer(this);
    Stop();
}

// The host's descriptor is not needed: a round reads the master side until it is empty.
bool PtyDevice::Settle(int, std::uint32_t realMs) {
    return rounds_.Await(realMs);
}

// Creates a new terminal pair and starts the thread on it. The master is made non-blocking because
// Run reads until a read fails.
void PtyDevice::Open() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0)
        throw std::runtime_error("no pseudo-terminal");
    path_ = ::ptsname(master_);
    // Keep the slave side in raw mode even before the host configures it.
    int slave = ::open(path_.c_str(), O_RDWR | O_NOCTTY);
    // With default settings the terminal would echo replies back to the device and turn CR into
    // LF. The settings outlast this descriptor because the master stays open.
    if (slave >= 0) {
        termios t{};
        ::tcgetattr(slave, &t);
        ::cfmakeraw(&t);
        ::tcsetattr(slave, TCSANOW, &t);
        ::close(slave);
    }
    ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
    // Flags and rounds are reset before the thread starts: Run leaves at once while stop_ is set,
    // and Await does not wait while the rounds are stopped.
    stop_ = false;
    dropped_ = false;
    rounds_.Start();
    thread_ = std::thread([this] { Run(); });
    struct stat st {};
    if (::stat(path_.c_str(), &st) != 0) throw std::runtime_error("pseudo-terminal without a device");
    // The device number identifies the terminal whichever descriptor or path the host opened it
    // through.
    io::RegisterLinkPeer({io::LinkEnd::Kind::kTerminal, static_cast<std::uint64_t>(st.st_rdev)}, this);
}

// The thread is joined before the master is closed because Run uses that descriptor. After a drop
// Run has already closed it and set it to -1, so it is not closed twice.
void PtyDevice::Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (master_ >= 0) ::close(master_);
    master_ = -1;
}

// Clears the fault too, since a remaining kDrop would end the new terminal at its first bytes. The
// path may differ afterwards, so fetch it again.
void PtyDevice::Reopen() {
    io::UnregisterLinkPeer(this);
    Stop();
    SetFault(Fault::kNone);
    Open();
}

// Each pass takes in host bytes, writes the replies that are due and then finishes the round seen
// at its start. The 2 ms poll limit bounds how long an idle thread takes to notice stop_ or a due
// reply.
void PtyDevice::Run() {
    std::deque<std::pair<uint64_t, std::string>> pending;
    char buf[512];
    while (!stop_) {
        pollfd p[2] = {{master_, POLLIN, 0}, {rounds_.WakeFd(), POLLIN, 0}};
        const int r = ::poll(p, 2, 2);
        if (r > 0 && (p[1].revents & POLLIN)) rounds_.Clear();
        // Read before taking in: what the host wrote before it asked for the round is in the
        // terminal by then.
        const std::uint64_t round = rounds_.Asked();
        // With no slave open, poll reports the hang-up at once instead of waiting, so this sleep
        // keeps the loop from spinning. It is skipped when a caller waits for a round.
        if (r > 0 && (p[0].revents & POLLHUP) && !(p[0].revents & POLLIN) && !rounds_.Pending(round))
            ::usleep(2000); // no host on the slave side yet
        if ((p[0].revents & POLLIN) || rounds_.Pending(round)) {
            // A read that finds nothing first waits for the bytes still on their way through the
            // terminal: after the loop, everything the host wrote is taken in.
            for (;;) {
                const ssize_t n = ::read(master_, buf, sizeof buf);
                if (n <= 0) break; // nothing more, or no host on the slave side
                Outcome o = Process(std::string_view(buf, static_cast<size_t>(n)));
                // Closing the master hangs up the host's side. Queued replies are lost, and the
                // rounds are stopped so that waiters do not sit out their time limit.
                if (o.drop) {
                    ::close(master_);
                    master_ = -1;
                    dropped_ = true;
                    rounds_.Stop();
                    return;
                }
                if (!o.reply.empty()) pending.emplace_back(o.notBeforeMs, std::move(o.reply));
            }
        }
        // Only the front is tested, so a late reply holds back those behind it and the order is
        // kept. A round does not wait for replies that are not yet due.
        while (!pending.empty() && io::NowMs() >= pending.front().first) {
            const std::string& s = pending.front().second;
            size_t off = 0;
            // The master is non-blocking, so a full terminal makes the write fail; it is tried
            // again until the host reads or the device stops.
            while (off < s.size()) {
                ssize_t w = ::write(master_, s.data() + off, s.size() - off);
                if (w > 0)
                    off += static_cast<size_t>(w);
                else if (stop_)
                    break;
            }
            pending.pop_front();
        }
        // What was written is the host's to read: its poll takes in bytes on their way as the
        // read above does.
        if (rounds_.Pending(round)) rounds_.Finish(round);
    }
    rounds_.Stop();
}

// Binding to port 0 lets the kernel choose a free port. It is never listened on here, so
// connecting is refused unless another socket has taken the port since.
std::uint16_t ClosedLoopbackPort() {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t n = sizeof a;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
    ::close(s);
    return ntohs(a.sin_port);
}

// ---- TcpDevice ------------------------------------------------------------------------------

namespace {

// What a TCP end has written (sent, less what was sent again, and what waits to be sent) and what
// it has received, whether read yet or not.
bool TcpCounts(int fd, std::uint64_t* written, std::uint64_t* received) {
    tcp_info i{};
    socklen_t n = sizeof i;
    // Resent bytes are taken off because the sent count includes them: 120 sent, 20 of them again,
    // and 5 waiting make 105 written.
    if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &i, &n) != 0) return false;
    *written = i.tcpi_bytes_sent - i.tcpi_bytes_retrans + i.tcpi_notsent_bytes;
    *received = i.tcpi_bytes_received;
    return true;
}

// Returns the port in host byte order, or 0 on failure. The host socket's own port equals the peer
// port of the accepted socket, which is how Settle and Run name the same connection.
std::uint16_t PortOf(int fd, bool peer) {
    sockaddr_in a{};
    socklen_t n = sizeof a;
    const int r = peer ? ::getpeername(fd, reinterpret_cast<sockaddr*>(&a), &n)
                       : ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    return r == 0 ? ntohs(a.sin_port) : 0;
}

} // namespace

// The listener is non-blocking because Run accepts until accept fails. Registration comes last,
// when the port chosen by the kernel is known.
TcpDevice::TcpDevice(std::shared_ptr<Instrument> instrument) : Endpoint(std::move(instrument)) {
    listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    int one = 1;
    ::setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listen_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(listen_, 4) != 0)
        throw std::runtime_error("no loopback port");
    socklen_t len = sizeof sa;
    ::getsockname(listen_, reinterpret_cast<sockaddr*>(&sa), &len);
    port_ = ntohs(sa.sin_port);
    thread_ = std::thread([this] { Run(); });
    io::RegisterLinkPeer({io::LinkEnd::Kind::kTcpPort, port_}, this);
}

TcpDevice::~TcpDevice() {
    io::UnregisterLinkPeer(this);
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    ::close(listen_);
}

// Waits for both directions: first until the device has taken in what the host wrote, then until
// the host's end has received what the device wrote. Both waits share one deadline, so the second
// gets the time the first left over.
bool TcpDevice::Settle(int hostFd, std::uint32_t realMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(realMs);
    std::uint64_t written = 0, received = 0;
    const std::uint16_t port = PortOf(hostFd, false);
    if (port == 0 || !TcpCounts(hostFd, &written, &received)) return false;
    {
        // The target must be in place before Await asks for the round, as Run reads it after it
        // has seen the request.
        std::lock_guard<std::mutex> lock(want_);
        hostPort_ = port;
        hostWritten_ = written;
    }
    if (!rounds_.Await(realMs)) return false;
    // The replies are on their way through the loopback until this end has received them.
    const std::uint64_t replied = written_.load();
    while (TcpCounts(hostFd, &written, &received) && received < replied) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    return true;
}

// Serves one connection at a time. The thread alone owns conn, its queue and the set of closed
// ports, so these need no lock.
void TcpDevice::Run() {
    int conn = -1;
    std::uint16_t connPort = 0;     // the host's port of `conn`
    std::set<std::uint16_t> closed; // the host ports of the connections this device ended
    // Remembers the host port, so a round for a connection that has been closed here can end
    // instead of waiting for bytes that cannot arrive.
    auto closeConn = [&] {
        if (conn < 0) return;
        closed.insert(connPort);
        ::close(conn);
        conn = -1;
    };
    std::deque<std::pair<uint64_t, std::string>> pending;
    char buf[512];
    while (!stop_) {
        // The connection stands last so that a count of 2 leaves it out while there is none.
        pollfd p[3] = {{rounds_.WakeFd(), POLLIN, 0}, {listen_, POLLIN, 0}, {conn, POLLIN, 0}};
        ::poll(p, conn >= 0 ? 3 : 2, 2);
        if (p[0].revents & POLLIN) rounds_.Clear();
        const std::uint64_t round = rounds_.Asked();
        const bool asked = rounds_.Pending(round);
        std::uint16_t wantPort = 0;
        std::uint64_t wantBytes = 0;
        {
            std::lock_guard<std::mutex> lock(want_);
            wantPort = hostPort_;
            wantBytes = hostWritten_;
        }
        // A round also tries to accept, since the host may have connected after poll returned. A
        // newer connection replaces the current one and discards its queued replies.
        if ((p[1].revents & POLLIN) || asked) {
            for (int c; (c = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) {
                closeConn();
                conn = c;
                connPort = PortOf(c, true);
                pending.clear();
                ++connections_;
            }
        }
        // A round ends once the host's bytes are all here (taken in below) or its connection is
        // one this device ended; until its connection is accepted it waits.
        bool settled = true;
        if (asked) {
            std::uint64_t written = 0, received = 0;
            // The counts cover the whole connection: if the host has written 12 bytes and 8 have
            // arrived, the round stays open for a later pass.
            if (conn >= 0 && connPort == wantPort)
                settled = TcpCounts(conn, &written, &received) && received >= wantBytes;
            else
                settled = closed.count(wantPort) > 0;
        }
        if (conn >= 0 && ((p[2].revents & (POLLIN | POLLHUP | POLLERR)) || asked)) {
            for (;;) {
                const ssize_t n = ::recv(conn, buf, sizeof buf, MSG_DONTWAIT);
                // An empty socket ends the reading but keeps the connection; a result of 0 or
                // another error closes it.
                if (n < 0 && (errno == EAGAIN || errno == EINTR)) break;
                if (n <= 0) {
                    closeConn();
                    break;
                }
                Outcome o = Process(std::string_view(buf, static_cast<size_t>(n)));
                if (o.drop) {
                    closeConn();
                    break;
                }
                if (!o.reply.empty()) pending.emplace_back(o.notBeforeMs, std::move(o.reply));
            }
        }
        while (conn >= 0 && !pending.empty() && io::NowMs() >= pending.front().first) {
            const std::string& s = pending.front().second;
            ::send(conn, s.data(), s.size(), MSG_NOSIGNAL);
            pending.pop_front();
        }
        // The bytes were counted before the reading loop ran, so that loop has taken them in. The
        // total is stored before Finish because Settle reads it as soon as Await returns; 0 leaves
        // Settle nothing to wait for when the connection is gone.
        if (asked && settled) {
            std::uint64_t written = 0, received = 0;
            written_ =
                conn >= 0 && connPort == wantPort && TcpCounts(conn, &written, &received) ? written : 0;
            rounds_.Finish(round);
        }
    }
    closeConn();
    rounds_.Stop();
}

// ---- GpibDevice -----------------------------------------------------------------------------

namespace {

// The pointer types come from the declarations in the header, so a changed signature there reaches
// the calls made through them.
struct SimGpibApi {
    void* handle = nullptr;
    decltype(&qor_simgpib_attach) attach = nullptr;
    decltype(&qor_simgpib_push_reply_at) push = nullptr;
    decltype(&qor_simgpib_set_status_byte) status = nullptr;
    decltype(&qor_simgpib_reset) reset = nullptr;
    decltype(&qor_simgpib_last_timeout) lastTimeout = nullptr;
    decltype(&qor_simgpib_set_clock_waits) clockWaits = nullptr;
    decltype(&qor_simgpib_offline_calls) offlineCalls = nullptr;
    decltype(&qor_simgpib_timeout_count) timeoutCount = nullptr;
    decltype(&qor_simgpib_timeout_at) timeoutAt = nullptr;
};

// Loads the library on first use and keeps it loaded. If the host side has loaded the same file,
// dlopen returns that copy and both work on the same state. After a throw the next call tries
// again.
SimGpibApi& Api() {
    static SimGpibApi api = [] {
        SimGpibApi a;
        a.handle = ::dlopen(QOR_SIM_GPIB_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        if (!a.handle) throw std::runtime_error("GPIB stand-in library missing");
        a.attach = reinterpret_cast<decltype(a.attach)>(::dlsym(a.handle, "qor_simgpib_attach"));
        a.push = reinterpret_cast<decltype(a.push)>(::dlsym(a.handle, "qor_simgpib_push_reply_at"));
        a.status = reinterpret_cast<decltype(a.status)>(::dlsym(a.handle, "qor_simgpib_set_status_byte"));
        a.reset = reinterpret_cast<decltype(a.reset)>(::dlsym(a.handle, "qor_simgpib_reset"));
        a.lastTimeout =
            reinterpret_cast<decltype(a.lastTimeout)>(::dlsym(a.handle, "qor_simgpib_last_timeout"));
        a.clockWaits =
            reinterpret_cast<decltype(a.clockWaits)>(::dlsym(a.handle, "qor_simgpib_set_clock_waits"));
        a.offlineCalls =
            reinterpret_cast<decltype(a.offlineCalls)>(::dlsym(a.handle, "qor_simgpib_offline_calls"));
        a.timeoutCount =
            reinterpret_cast<decltype(a.timeoutCount)>(::dlsym(a.handle, "qor_simgpib_timeout_count"));
        a.timeoutAt = reinterpret_cast<decltype(a.timeoutAt)>(::dlsym(a.handle, "qor_simgpib_timeout_at"));
        return a;
    }();
    return api;
}

} // namespace

const char* GpibDevice::LibraryPath() {
    return QOR_SIM_GPIB_LIBRARY;
}

void GpibDevice::SetUp() {
    if (io::GpibLibrary::Instance().Name() != QOR_SIM_GPIB_LIBRARY || !io::GpibLibrary::Instance().Loaded())
        io::GpibLibrary::Instance().Reload(QOR_SIM_GPIB_LIBRARY);
    Api().reset();
}

// The library keeps a pointer to this object, so it must stay at its address until the destructor
// detaches it.
GpibDevice::GpibDevice(std::shared_ptr<Instrument> instrument, int pad)
    : Endpoint(std::move(instrument)), pad_(pad) {
    Api().attach(pad_, &GpibDevice::OnWrite, this);
}

GpibDevice::~GpibDevice() {
    Api().attach(pad_, nullptr, nullptr);
}

void GpibDevice::SetStatusByte(int status) {
    Api().status(pad_, status);
}

void GpibDevice::SetClockWaits(bool on) {
    Api().clockWaits(on ? 1 : 0);
}

int GpibDevice::OfflineCalls() {
    return Api().offlineCalls();
}

std::vector<int> GpibDevice::TimeoutCodes() {
    std::vector<int> codes;
    for (int i = 0, n = Api().timeoutCount(); i < n; ++i)
        codes.push_back(Api().timeoutAt(i));
    return codes;
}

int GpibDevice::LastTimeoutCode() const {
    return Api().lastTimeout();
}

// The context is the object passed to attach. A drop detaches the pad; otherwise the due time goes
// along with the reply, as no thread here could hold it back.
void GpibDevice::OnWrite(void* ctx, int pad, const unsigned char* data, long count) {
    auto* self = static_cast<GpibDevice*>(ctx);
    Outcome o =
        self->Process(std::string_view(reinterpret_cast<const char*>(data), static_cast<size_t>(count)));
    if (o.drop) {
        Api().attach(pad, nullptr, nullptr);
        return;
    }
    // Each reply is one message; a line reply ends at its CR.
    if (!o.reply.empty())
        Api().push(pad, reinterpret_cast<const unsigned char*>(o.reply.data()),
                   static_cast<long>(o.reply.size()), o.notBeforeMs);
}

// ---- UsbBus ---------------------------------------------------------------------------------

UsbBus::UsbBus() : driver_(std::make_shared<io::usb::SimDriver>()) {
    io::usb::SetDriver(driver_);
}

UsbBus::~UsbBus() {
    io::usb::SetDriver(nullptr);
}

// The board's name is the prefix followed by the number: "dev" and 2 give "dev2".
std::shared_ptr<io::usb::SimBoard>
UsbBus::AddBoard(int n, uint16_t productId, std::u16string serial,
                 std::function<bool(const io::usb::VendorRequestBlock&, std::vector<uint8_t>&)> handler,
                 const std::string& prefix) {
    io::usb::SimBoard b;
    b.productId = productId;
    b.serialNumber = std::move(serial);
    b.vendorRequest = std::move(handler);
    return driver_->Add(prefix + std::to_string(n), std::move(b));
}

} // namespace qor::sim
