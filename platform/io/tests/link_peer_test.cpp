// Under a test clock a link judges a simulated peer by what the peer decided, not by how soon its
// thread ran: a peer whose thread is held up (as a loaded machine holds it) still answers within
// no time on the clock, and a peer told to be silent still times out after exactly its time-out.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>

#include "qor/io/error.h"
#include "qor/io/serial.h"
#include "qor/io/tcp.h"
#include "qor/os/clock.h"
#include "qor/sim/sim.h"

using namespace qor;

namespace {

// An echo whose thread is held up `holdMs` of real time before each answer: longer than any
// grace a wait could give it, short enough for a test.
std::shared_ptr<sim::FunctionInstrument> HeldEcho(int holdMs) {
    return std::make_shared<sim::FunctionInstrument>([holdMs](std::string_view in) {
        std::this_thread::sleep_for(std::chrono::milliseconds(holdMs));
        return std::string(in);
    });
}

// One request and its reply over a link, with the clock time the wait took.
struct Exchange {
    std::string reply;
    std::uint64_t clockMs = 0;
};

class Link {
public:
    virtual ~Link() = default;
    virtual sim::Endpoint& device() = 0;
    virtual Exchange Ask(const std::string& request, std::uint32_t timeoutMs) = 0;
};

class SerialLink : public Link {
public:
    explicit SerialLink(std::shared_ptr<sim::Instrument> instrument) : dev_(std::move(instrument)) {
        port_.Open(dev_.Path());
        port_.Configure(io::SerialConfig{9600, 8, 0, 0, 1});
    }
    sim::Endpoint& device() override { return dev_; }
    Exchange Ask(const std::string& request, std::uint32_t timeoutMs) override {
        port_.SetTimeouts(io::CommTimeouts{io::CommTimeouts::kMax, io::CommTimeouts::kMax, timeoutMs, 0, 0});
        port_.Write(request.data(), request.size());
        const std::uint64_t start = os::CurrentClock().Milliseconds();
        Exchange e;
        char b = 0;
        while (e.reply.size() < request.size() && port_.Read(&b, 1) == 1)
            e.reply.push_back(b);
        e.clockMs = os::CurrentClock().Milliseconds() - start;
        return e;
    }

private:
    sim::PtyDevice dev_;
    io::SerialPort port_;
};

class TcpLink : public Link {
public:
    explicit TcpLink(std::shared_ptr<sim::Instrument> instrument) : dev_(std::move(instrument)) {
        sock_.Create(io::Socket::kStream);
        sock_.Connect(io::ResolveIPv4("127.0.0.1"), dev_.Port(), 1000);
    }
    sim::Endpoint& device() override { return dev_; }
    Exchange Ask(const std::string& request, std::uint32_t timeoutMs) override {
        sock_.Send(request.data(), request.size(), 1000);
        const std::uint64_t start = os::CurrentClock().Milliseconds();
        Exchange e;
        while (e.reply.size() < request.size() && sock_.WaitReadable(timeoutMs)) {
            char buf[64];
            const size_t n = sock_.Receive(buf, sizeof buf);
            if (n == 0) break;
            e.reply.append(buf, n);
        }
        e.clockMs = os::CurrentClock().Milliseconds() - start;
        return e;
    }

private:
    sim::TcpDevice dev_;
    io::Socket sock_;
};

enum class Transport { kSerial, kTcp };

std::unique_ptr<Link> MakeLink(Transport t, std::shared_ptr<sim::Instrument> instrument) {
    if (t == Transport::kSerial) return std::make_unique<SerialLink>(std::move(instrument));
    return std::make_unique<TcpLink>(std::move(instrument));
}

const char* Name(Transport t) {
    return t == Transport::kSerial ? "serial" : "tcp";
}

TEST(LinkPeerSettle, AHeldUpPeerAnswersAndASilentOneTimesOut) {
    struct Step {
        sim::Fault fault;
        std::uint32_t lateMs;
        bool answers;
        std::uint64_t minClockMs, maxClockMs; // the clock time the wait takes
    };
    // In turn on one link: a silent reply before a healthy one must not cost the next its time.
    const Step steps[] = {
        {sim::Fault::kNone, 0, true, 0, 0}, {sim::Fault::kSilent, 0, false, 1000, 1050},
        {sim::Fault::kNone, 0, true, 0, 0}, {sim::Fault::kLate, 300, true, 300, 350},
        {sim::Fault::kNone, 0, true, 0, 0},
    };
    for (Transport t : {Transport::kSerial, Transport::kTcp}) {
        os::ManualClock clock(1000);
        os::ScopedClock scoped(clock);
        auto link = MakeLink(t, HeldEcho(400));
        int n = 0;
        for (const Step& s : steps) {
            SCOPED_TRACE(std::string(Name(t)) + " step " + std::to_string(n));
            link->device().SetFault(s.fault, s.lateMs);
            const std::string request = "Q" + std::to_string(n++);
            const Exchange e = link->Ask(request, 1000);
            EXPECT_EQ(e.reply, s.answers ? request : std::string());
            EXPECT_GE(e.clockMs, s.minClockMs);
            EXPECT_LE(e.clockMs, s.maxClockMs);
        }
    }
}

TEST(LinkPeerSettle, ALinkNoPeerServesIsRefusedUnderATestClock) {
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    io::SerialPort port;
    port.Open(::ptsname(master));
    port.SetTimeouts(io::CommTimeouts{io::CommTimeouts::kMax, io::CommTimeouts::kMax, 100, 0, 0});
    char b = 0;
    {
        os::ManualClock clock(1000);
        os::ScopedClock scoped(clock);
        EXPECT_THROW(port.Read(&b, 1), io::IoError);
    }
    // With the real clock its silence is the real time-out.
    EXPECT_EQ(port.Read(&b, 1), 0u);
    port.Close();
    ::close(master);
}

} // namespace
