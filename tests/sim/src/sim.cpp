#include "qor/sim/sim.h"

#include <arpa/inet.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <deque>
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

std::string LegacyController::OnBytes(std::string_view in) {
    std::string out;
    for (char c : in)
        out += OnByte(static_cast<uint8_t>(c));
    return out;
}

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
        if (state_ == 0 && ++escapes_ >= wakeAfterEscapes) state_ = wakeState;
        return "";
    case '\r':
    case 0:
        return "";
    case 'z':
        if (state_ == 'F' || state_ == 'f') return "o" + identification_;
        return "";
    default:
        inLine_ = true;
        line_.assign(1, static_cast<char>(b));
        return "";
    }
}

// ---- Endpoint -------------------------------------------------------------------------------

Endpoint::Endpoint(std::shared_ptr<Instrument> instrument) : instrument_(std::move(instrument)) {}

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

PtyDevice::~PtyDevice() {
    Stop();
}

void PtyDevice::Open() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0)
        throw std::runtime_error("no pseudo-terminal");
    path_ = ::ptsname(master_);
    // Keep the slave side in raw mode even before the host configures it.
    int slave = ::open(path_.c_str(), O_RDWR | O_NOCTTY);
    if (slave >= 0) {
        termios t{};
        ::tcgetattr(slave, &t);
        ::cfmakeraw(&t);
        ::tcsetattr(slave, TCSANOW, &t);
        ::close(slave);
    }
    ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
    stop_ = false;
    dropped_ = false;
    thread_ = std::thread([this] { Run(); });
}

void PtyDevice::Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (master_ >= 0) ::close(master_);
    master_ = -1;
}

void PtyDevice::Reopen() {
    Stop();
    SetFault(Fault::kNone);
    Open();
}

void PtyDevice::Run() {
    std::deque<std::pair<uint64_t, std::string>> pending;
    char buf[512];
    while (!stop_) {
        pollfd p{master_, POLLIN, 0};
        int r = ::poll(&p, 1, 2);
        if (r > 0 && !(p.revents & POLLIN)) ::usleep(2000); // no host on the slave side yet
        if (r > 0 && (p.revents & POLLIN)) {
            ssize_t n = ::read(master_, buf, sizeof buf);
            if (n > 0) {
                Outcome o = Process(std::string_view(buf, static_cast<size_t>(n)));
                if (o.drop) {
                    ::close(master_);
                    master_ = -1;
                    dropped_ = true;
                    return;
                }
                if (!o.reply.empty()) pending.emplace_back(o.notBeforeMs, std::move(o.reply));
            }
        }
        while (!pending.empty() && io::NowMs() >= pending.front().first) {
            const std::string& s = pending.front().second;
            size_t off = 0;
            while (off < s.size()) {
                ssize_t w = ::write(master_, s.data() + off, s.size() - off);
                if (w > 0)
                    off += static_cast<size_t>(w);
                else if (stop_)
                    break;
            }
            pending.pop_front();
        }
    }
}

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

TcpDevice::TcpDevice(std::shared_ptr<Instrument> instrument) : Endpoint(std::move(instrument)) {
    listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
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
}

TcpDevice::~TcpDevice() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    ::close(listen_);
}

void TcpDevice::Run() {
    int conn = -1;
    std::deque<std::pair<uint64_t, std::string>> pending;
    char buf[512];
    while (!stop_) {
        pollfd p[2] = {{listen_, POLLIN, 0}, {conn, POLLIN, 0}};
        int r = ::poll(p, conn >= 0 ? 2 : 1, 2);
        if (r > 0 && (p[0].revents & POLLIN)) {
            int c = ::accept(listen_, nullptr, nullptr);
            if (c >= 0) {
                if (conn >= 0) ::close(conn);
                conn = c;
                pending.clear();
                ++connections_;
            }
        }
        if (conn >= 0 && r > 0 && (p[1].revents & (POLLIN | POLLHUP))) {
            ssize_t n = ::recv(conn, buf, sizeof buf, 0);
            if (n <= 0) {
                ::close(conn);
                conn = -1;
                continue;
            }
            Outcome o = Process(std::string_view(buf, static_cast<size_t>(n)));
            if (o.drop) {
                ::close(conn);
                conn = -1;
                continue;
            }
            if (!o.reply.empty()) pending.emplace_back(o.notBeforeMs, std::move(o.reply));
        }
        while (conn >= 0 && !pending.empty() && io::NowMs() >= pending.front().first) {
            const std::string& s = pending.front().second;
            ::send(conn, s.data(), s.size(), MSG_NOSIGNAL);
            pending.pop_front();
        }
    }
    if (conn >= 0) ::close(conn);
}

// ---- GpibDevice -----------------------------------------------------------------------------

namespace {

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
