// TCP sockets against a loopback instrument.
#include <gtest/gtest.h>

#include "qor/io/error.h"
#include "qor/io/tcp.h"
#include "qor/os/clock.h"
#include "qor/sim/sim.h"

using namespace qor;

namespace {

struct TcpFixture : ::testing::Test {
    os::ManualClock clock;
    os::ScopedClock scoped{clock};
    sim::TcpDevice dev{
        std::make_shared<sim::FunctionInstrument>([](std::string_view in) { return std::string(in); })};
    io::Socket sock;
    void SetUp() override {
        sock.Create(io::Socket::kStream);
        // The device is a member, built before SetUp runs, so its port number is known by the time
        // of the connect.
        sock.Connect(io::ResolveIPv4("127.0.0.1"), dev.Port(), 1000);
    }
};

TEST_F(TcpFixture, EchoRoundTrip) {
    // The message holds a byte above 0x7F and a carriage return, which must pass as plain data.
    std::string msg = "Z300\xF7\r";
    ASSERT_EQ(sock.Send(msg.data(), msg.size(), 1000), msg.size());
    std::string got;
    // TCP keeps no message boundaries, so the echo may come in pieces and is gathered up to the
    // length sent. If the wait times out, the loop ends and the comparison below fails.
    while (got.size() < msg.size() && sock.WaitReadable(1000)) {
        char buf[64];
        size_t n = sock.Receive(buf, sizeof buf);
        // Zero bytes means the peer closed. Without this stop the loop could spin, since a closed
        // connection stays readable.
        ASSERT_GT(n, 0u);
        got.append(buf, n);
    }
    EXPECT_EQ(got, msg);
}

TEST_F(TcpFixture, SilentPeerTimesOut) {
    dev.SetFault(sim::Fault::kSilent);
    sock.Send("x", 1, 1000);
    uint64_t start = clock.Milliseconds();
    EXPECT_FALSE(sock.WaitReadable(700));
    EXPECT_GE(clock.Milliseconds() - start, 700u);
}

TEST_F(TcpFixture, DroppedPeerReadsZero) {
    dev.SetFault(sim::Fault::kDrop);
    sock.Send("x", 1, 1000);
    // A close by the peer also makes the socket readable; the zero-byte receive that follows tells
    // it from data.
    ASSERT_TRUE(sock.WaitReadable(5000));
    char c;
    EXPECT_EQ(sock.Receive(&c, 1), 0u);
}

TEST(TcpResolve, RefusedAndUnknown) {
    os::ManualClock clock;
    os::ScopedClock scoped{clock};
    io::Socket s;
    s.Create(io::Socket::kStream);
    // A port nobody listens on (bind one and close it).
    uint16_t port;
    {
        // The device lives only for this block: its port number is kept, and nothing listens there
        // once it is destroyed.
        sim::TcpDevice tmp{nullptr};
        port = tmp.Port();
    }
    try {
        s.Connect(io::ResolveIPv4("127.0.0.1"), port, 1000);
        FAIL();
    } catch (const io::IoError& e) {
        EXPECT_EQ(e.code(), io::kWsaConnectionRefused);
        // The low half, 0x274D, is 10061, the Winsock code for a refused connection.
        EXPECT_EQ(static_cast<uint32_t>(e.hresult()), 0x8007274Du);
    }
    EXPECT_THROW(io::ResolveIPv4("no-such-host.invalid"), io::IoError);
    bool dotted = false;
    // The address is in network order: bytes 7F 00 00 01 read as a little-endian number give
    // 0x0100007F.
    EXPECT_EQ(io::ResolveIPv4("127.0.0.1", &dotted), 0x0100007Fu);
    EXPECT_TRUE(dotted);
}

} // namespace
