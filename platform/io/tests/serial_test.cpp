// Serial ports against a pseudo-terminal instrument: the two time-out patterns the links use,
// exclusive open, byte-exact transfer and a dropped link.
#include <gtest/gtest.h>

#include "qor/io/error.h"
#include "qor/io/serial.h"
#include "qor/os/clock.h"
#include "qor/sim/sim.h"

using namespace qor;

namespace {

// Members are built in the order written and destroyed in reverse: the manual clock is in force
// before the device and port exist, and the port is destroyed before the device it is open on.
// Keep this order when adding members.
struct SerialFixture : ::testing::Test {
    os::ManualClock clock;
    os::ScopedClock scoped{clock};
    std::shared_ptr<sim::FunctionInstrument> echo =
        std::make_shared<sim::FunctionInstrument>([](std::string_view in) { return std::string(in); });
    sim::PtyDevice dev{echo};
    io::SerialPort port;

    void SetUp() override {
        port.Open(dev.Path());
        port.Configure(io::SerialConfig{9600, 8, 0, 0, 1});
    }
    std::string ReadAll(size_t n) {
        std::string s(n, '\0');
        // The string is made n bytes long first so that Read has room to write, then cut to the
        // count it returns. A timed-out read thus shows as a shorter or empty string, without
        // padding zeros.
        s.resize(port.Read(s.data(), n));
        return s;
    }
};

TEST_F(SerialFixture, BytesTravelUnchanged) {
    std::string all;
    // Every byte value is sent, among them 0, CR, LF and the control codes that a terminal in its
    // usual mode would translate, act on or swallow. The transfer is exact only if the line is in
    // raw mode.
    for (int i = 0; i < 256; ++i)
        all.push_back(static_cast<char>(i));
    io::CommTimeouts t;
    t.readInterval = 0;
    t.readTotalMultiplier = 0;
    // With no interval limit and a zero multiplier, the read has 0 * 256 + 2000 = 2000 ms in
    // total, whatever its length.
    t.readTotalConstant = 2000;
    port.SetTimeouts(t);
    ASSERT_EQ(port.Write(all.data(), all.size()), all.size());
    EXPECT_EQ(ReadAll(256), all);
    // Checking the device's own record too tells a byte changed on the way out from one changed on
    // the way back.
    EXPECT_EQ(dev.Received(), all);
}

TEST_F(SerialFixture, FirstByteTimeoutOnSilence) {
    dev.SetFault(sim::Fault::kSilent);
    port.SetTimeouts(io::CommTimeouts{}); // MAXDWORD, MAXDWORD, 1000
    port.Write("x", 1);
    // The start is taken from the manual clock, so the bounds below measure clock time and leave
    // 200 ms of slack over the 1000 ms first-byte limit.
    uint64_t start = clock.Milliseconds();
    EXPECT_EQ(ReadAll(1), "");
    EXPECT_GE(clock.Milliseconds() - start, 1000u);
    EXPECT_LT(clock.Milliseconds() - start, 1200u);
}

TEST_F(SerialFixture, TotalTimeoutReturnsPartialCount) {
    // 10 bytes asked, 4 arrive: the read ends by the total deadline with 4.
    io::CommTimeouts t;
    t.readInterval = 0;
    t.readTotalMultiplier = 1;
    // The deadline is 10 * 1 + 500 = 510 ms, since the multiplier counts the bytes asked for, not
    // those that came.
    t.readTotalConstant = 500;
    port.SetTimeouts(t);
    port.Write("abcd", 4);
    EXPECT_EQ(ReadAll(10), "abcd");
}

TEST_F(SerialFixture, LateAnswerWithinBoundIsRead) {
    // 200 ms is well inside the default 1000 ms wait for a first byte, so lateness alone must not
    // lose the answer.
    dev.SetFault(sim::Fault::kLate, 200);
    port.SetTimeouts(io::CommTimeouts{});
    port.Write("q", 1);
    EXPECT_EQ(ReadAll(1), "q");
}

TEST_F(SerialFixture, ImmediateReadReturnsWhatIsThere) {
    io::CommTimeouts t;
    // A maximum interval with both totals zero means no waiting: the read takes what has already
    // arrived. Nothing was written here, so that is nothing.
    t.readInterval = io::CommTimeouts::kMax;
    t.readTotalMultiplier = 0;
    t.readTotalConstant = 0;
    port.SetTimeouts(t);
    EXPECT_EQ(ReadAll(5), "");
}

TEST_F(SerialFixture, SecondOpenIsRefused) {
    io::SerialPort other;
    try {
        other.Open(dev.Path());
        FAIL() << "second open succeeded";
    } catch (const io::IoError& e) {
        // Access denied, as the system's own port says; the result tells that the port is busy.
        EXPECT_EQ(e.code(), io::kErrAccessDenied);
        // The two values carry different errors: in 0x800700AA the low half is 0xAA = 170, the
        // system's busy error, while code() says access denied.
        EXPECT_EQ(static_cast<uint32_t>(e.hresult()), 0x800700AAu);
    }
}

TEST_F(SerialFixture, DroppedLinkIsAnError) {
    dev.SetFault(sim::Fault::kDrop);
    port.SetTimeouts(io::CommTimeouts{});
    port.Write("x", 1);
    char c;
    // The drop need not show on the first read, so up to 100 are tried and one throw is enough.
    EXPECT_THROW(
        {
            for (int i = 0; i < 100; ++i)
                port.Read(&c, 1);
        },
        io::IoError);
}

TEST(SerialSettings, PortNumberToPath) {
    io::SetSerialDevicePath(3, "/dev/ttyUSB7");
    EXPECT_EQ(io::SerialDevicePath(3), "/dev/ttyUSB7");
    // An empty path removes the mapping and brings back the default, which counts from zero: port
    // 3 is ttyS2. Port 0 has no default and gives an empty path.
    io::SetSerialDevicePath(3, "");
    EXPECT_EQ(io::SerialDevicePath(3), "/dev/ttyS2");
    EXPECT_EQ(io::SerialDevicePath(0), "");
}

TEST(SerialSettings, OnlyPortsTheSettingNamesAreMapped) {
    EXPECT_FALSE(io::SerialPortMapped(9)) << "the /dev/ttyS default is no mapping";
    io::SetSerialDevicePath(9, "/dev/ttyUSB3");
    EXPECT_TRUE(io::SerialPortMapped(9));
    io::SetSerialDevicePath(9, "");
    ::setenv("QOR_SERIAL_PORTS", "2=/dev/ttyUSB0;10=/dev/ttyUSB1", 1);
    EXPECT_TRUE(io::SerialPortMapped(10));
    EXPECT_FALSE(io::SerialPortMapped(1));
    EXPECT_EQ(io::SerialDevicePath(10), "/dev/ttyUSB1");
    ::unsetenv("QOR_SERIAL_PORTS");
    // Port 10 is unmapped as soon as the variable is gone, so the setting must be looked up at
    // call time and not kept from an earlier call.
    EXPECT_FALSE(io::SerialPortMapped(10));
    EXPECT_FALSE(io::SerialPortMapped(0));
}

TEST(SerialSettings, MissingPortIsFileNotFound) {
    io::SerialPort p;
    try {
        p.Open("/dev/qor-no-such-port");
        FAIL();
    } catch (const io::IoError& e) {
        EXPECT_EQ(e.code(), io::kErrFileNotFound);
    }
}

TEST_F(SerialFixture, UnsupportedFramingIsInvalidParameter) {
    try {
        // Only the first value differs from the configuration SetUp applies with success, so it is
        // the rate that is refused.
        port.Configure(io::SerialConfig{12345, 8, 0, 0, 1});
        FAIL();
    } catch (const io::IoError& e) {
        EXPECT_EQ(e.code(), io::kErrInvalidParameter);
    }
}

} // namespace
