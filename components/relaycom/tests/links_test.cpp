// The link classes against the simulators: descriptions, the serial, GPIB, TCP and USB links,
// time-outs, garbage and dropped links.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <cstring>

#include "link_description.h"
#include "links.h"
#include "qor/io/gpib.h"
#include "qor/io/serial.h"
#include "qor/io/usb.h"
#include "qor/os/clock.h"
#include "qor/sim/sim.h"

using namespace qor;

namespace {

// Waits in real time, bounded, until the simulator has taken `n` bytes: it reads on a thread of
// its own, which the test clock does not drive (moving the test clock takes no real time).
bool WaitReceived(const sim::Endpoint& dev, size_t n) {
    for (int i = 0; i < 10000 && dev.Received().size() < n; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return dev.Received().size() >= n;
}

TEST(LinkDescription, Kinds) {
    struct Case {
        const char* text;
        const char* kind;
    } cases[] = {{"s", "serial"},  {"SERIAL:2,9600,8,0,0,1", "serial"}, {"GPIB", "gpib"}, {"g:7,99", "gpib"},
                 {"IP:h,1", "ip"}, {"USB:zqezu-,505,A1", "usb"},        {"X:1", nullptr}, {"", nullptr}};
    for (auto& c : cases) {
        auto link = MakeLinkFromDescription(c.text);
        if (!c.kind) {
            EXPECT_EQ(link, nullptr) << c.text;
            continue;
        }
        ASSERT_NE(link, nullptr) << c.text;
        std::string kind = dynamic_cast<CSerialPort*>(link.get())  ? "serial"
                           : dynamic_cast<CGPIBCard*>(link.get())  ? "gpib"
                           : dynamic_cast<CIP_Socket*>(link.get()) ? "ip"
                           : dynamic_cast<CUSBDevice*>(link.get()) ? "usb"
                                                                   : "?";
        EXPECT_EQ(kind, c.kind) << c.text;
    }
}

TEST(LinkDescription, Fields) {
    auto s = MakeLinkFromDescription("s");
    auto* sp = dynamic_cast<CSerialPort*>(s.get());
    EXPECT_EQ(sp->Port(), 1);
    EXPECT_EQ(sp->Config().baud, 19200);
    EXPECT_EQ(sp->Config().handshake, 1);
    auto s2 = MakeLinkFromDescription("SERIAL:2,9600,7,2,2,3,99");
    auto* sp2 = dynamic_cast<CSerialPort*>(s2.get());
    EXPECT_EQ(sp2->Port(), 2);
    EXPECT_EQ(sp2->Config().baud, 9600);
    EXPECT_EQ(sp2->Config().dataBits, 7);
    EXPECT_EQ(sp2->Config().parity, 2);
    EXPECT_EQ(sp2->Config().stopBits, 2);
    EXPECT_EQ(sp2->Config().handshake, 3);
    auto s3 = MakeLinkFromDescription("S:");
    EXPECT_EQ(dynamic_cast<CSerialPort*>(s3.get())->Port(), 0);
    EXPECT_EQ(dynamic_cast<CGPIBCard*>(MakeLinkFromDescription("GPIB:7,99").get())->PrimaryAddress(), 7);
    EXPECT_EQ(dynamic_cast<CGPIBCard*>(MakeLinkFromDescription("GPIB").get())->PrimaryAddress(), 0);
    auto ip = MakeLinkFromDescription("IP:host,99,UDP");
    EXPECT_EQ(dynamic_cast<CIP_Socket*>(ip.get())->Host(), "host");
    EXPECT_EQ(dynamic_cast<CIP_Socket*>(ip.get())->PortText(), "99");
    EXPECT_EQ(dynamic_cast<CIP_Socket*>(ip.get())->SocketType(), 2);
    EXPECT_EQ(dynamic_cast<CIP_Socket*>(MakeLinkFromDescription("IP:host,99,udp").get())->SocketType(), 1);
    EXPECT_EQ(dynamic_cast<CIP_Socket*>(MakeLinkFromDescription("I:h").get())->PortText(), "4321");
    auto usb = MakeLinkFromDescription("USB:,8,");
    auto* u = dynamic_cast<CUSBDevice*>(usb.get());
    EXPECT_EQ(u->ProductId(), 8);
    EXPECT_TRUE(u->SerialFilter().empty());
    EXPECT_EQ(dynamic_cast<CUSBDevice*>(MakeLinkFromDescription("U").get())->ProductId(), 0xFFFF);
    EXPECT_EQ(DescriptionField("  -12x"), -12);
    EXPECT_EQ(DescriptionField("abc"), 0);
}

struct SerialLink : ::testing::Test {
    os::ManualClock clock;
    os::ScopedClock scoped{clock};
    std::shared_ptr<sim::LegacyController> instrument = std::make_shared<sim::LegacyController>('F');
    sim::PtyDevice dev{instrument};
    CSerialPort port{4, 9600, 8, 0, 0, 1};
    void SetUp() override {
        io::SetSerialDevicePath(4, dev.Path());
        port.Open();
    }
    void TearDown() override { io::SetSerialDevicePath(4, ""); }
};

TEST_F(SerialLink, LineAndConfirmation) {
    LinkCount sent = 0;
    port.SendData("z", &sent);
    std::string c, line;
    port.GetConfirm(c);
    EXPECT_EQ(c, "o");
    port.ReadString(line);
    EXPECT_EQ(line, "vTESSELIN 2.5\r");
}

TEST_F(SerialLink, HandshakeBytesGoOutUnchanged) {
    LinkCount sent = 0;
    const char bytes[] = "\xF7\xF8\xDE";
    port.SendData(bytes, &sent);
    EXPECT_EQ(sent, 3u);
    port.SendDataNullTerm("O2000", &sent);
    EXPECT_EQ(sent, 6u);
    char r = 0;
    LinkCount n = 0;
    port.ReadData(&r, 1, &n);
    ASSERT_TRUE(WaitReceived(dev, 9));
    EXPECT_EQ(dev.Received(), std::string("\xF7\xF8\xDE"
                                          "O2000\0",
                                          9));
}

TEST_F(SerialLink, SilenceIsATimeoutErrorWithinItsBound) {
    dev.SetFault(sim::Fault::kSilent);
    LinkCount sent = 0;
    port.SendData("z", &sent);
    uint64_t start = clock.Milliseconds();
    std::string line;
    try {
        port.ReadString(line);
        FAIL();
    } catch (const CzqErr& e) {
        EXPECT_EQ(static_cast<uint32_t>(e.Hr()), 0x800705B4u);
    }
    EXPECT_GE(clock.Milliseconds() - start, 1000u);
    EXPECT_LT(clock.Milliseconds() - start, 1500u);
    // A byte count that does not arrive is no error: the count tells.
    char buf[4];
    LinkCount n = 9;
    EXPECT_EQ(port.ReadData(buf, 4, &n), S_OK);
    EXPECT_EQ(n, 0u);
}

TEST_F(SerialLink, DroppedLinkIsAnError) {
    dev.SetFault(sim::Fault::kDrop);
    LinkCount sent = 0;
    port.SendData("z", &sent);
    std::string line;
    EXPECT_THROW(port.ReadString(line), CzqErr);
}

// A peer that hung up and came back (here on a new terminal) is reached again by the next
// operation: the port is opened again with its framing; while nothing is there to open, each
// operation fails.
TEST_F(SerialLink, APeerThatHungUpIsReachedAgainOnceItIsBack) {
    dev.SetFault(sim::Fault::kDrop);
    LinkCount sent = 0;
    port.SendData("z", &sent);
    std::string line;
    EXPECT_THROW(port.ReadString(line), CzqErr);
    io::SetSerialDevicePath(4, "/nonexistent/qor-serial");
    EXPECT_THROW(port.SendData("z", &sent), CzqErr);
    dev.Reopen();
    io::SetSerialDevicePath(4, dev.Path());
    EXPECT_TRUE(port.IsOpen());
    ASSERT_EQ(port.SendData("z", &sent), S_OK);
    EXPECT_EQ(sent, 1u);
    std::string c;
    port.GetConfirm(c);
    EXPECT_EQ(c, "o");
    port.ReadString(line);
    EXPECT_EQ(line, "vTESSELIN 2.5\r");
}

TEST_F(SerialLink, FailedOpenCanBeRetried) {
    CSerialPort bad{4, 12345, 8, 0, 0, 1}; // the port is taken and the baud rate is not supported
    EXPECT_THROW(bad.Open(), CzqErr);
    EXPECT_FALSE(bad.IsOpen());
    port.Close();
    EXPECT_THROW(bad.Open(), CzqErr); // baud rate
    EXPECT_FALSE(bad.IsOpen());
    CSerialPort good{4, 9600, 8, 0, 0, 1};
    EXPECT_EQ(good.Open(), S_OK);
    EXPECT_TRUE(good.IsOpen());
}

TEST(GpibStatus, Text) {
    EXPECT_EQ(CGPIBCard::StatusText(0xC000, 6), "GPIB condition<ERR> <TIMO> EABO <Operation aborted> ");
    EXPECT_EQ(CGPIBCard::StatusText(0x2000, 9), "GPIB condition<END> ");
}

struct GpibLink : ::testing::Test {
    std::shared_ptr<sim::LegacyController> instrument = std::make_shared<sim::LegacyController>('F');
    std::unique_ptr<sim::GpibDevice> dev;
    void SetUp() override {
        sim::GpibDevice::SetUp();
        dev = std::make_unique<sim::GpibDevice>(instrument, 5);
    }
};

TEST_F(GpibLink, ReadsLinesAndReportsTimeouts) {
    CGPIBCard card(5);
    ASSERT_EQ(card.Open(), S_OK);
    LinkCount sent = 0;
    card.SendData("z", &sent);
    std::string c, line;
    card.GetConfirm(c);
    EXPECT_EQ(c, "o");
    card.ReadString(line);
    EXPECT_EQ(line, "vTESSELIN 2.5");
    EXPECT_EQ(card.SetTimeOut(1001), S_OK);
    EXPECT_EQ(card.TimeoutCode(), 12);
    try {
        card.ReadString(line);
        FAIL();
    } catch (const CzqErr& e) {
        EXPECT_EQ(std::string(e.what()).rfind("GPIB condition<ERR> <TIMO> ", 0), 0u) << e.what();
        EXPECT_EQ(static_cast<uint32_t>(e.Hr()), 0x80040306u);
    }
    dev->SetStatusByte(0xC1);
    CComVariant v;
    card.GetStatus(&v);
    EXPECT_EQ(v.lVal, -63);
}

TEST_F(GpibLink, ShortReadIsAnErrorWithEnd) {
    CGPIBCard card(5);
    card.Open();
    LinkCount sent = 0;
    card.SendData("z", &sent); // 15 bytes come back
    char buf[40];
    LinkCount n = 0;
    try {
        card.ReadData(buf, 40, &n);
        FAIL();
    } catch (const CzqErr& e) {
        EXPECT_NE(std::string(e.what()).find("<END> "), std::string::npos);
    }
}

TEST(GpibLinkMissing, LibraryAbsentIsAClearError) {
    io::GpibLibrary::Instance().Reload("libqor-no-such-gpib.so");
    CGPIBCard card(5);
    try {
        card.Open();
        FAIL();
    } catch (const CzqErr& e) {
        EXPECT_NE(std::string(e.what()).find("libqor-no-such-gpib.so"), std::string::npos);
    }
}

struct TcpLink : ::testing::Test {
    os::ManualClock clock;
    os::ScopedClock scoped{clock};
    std::shared_ptr<sim::LegacyController> instrument = std::make_shared<sim::LegacyController>('F');
    sim::TcpDevice dev{instrument};
    std::unique_ptr<CIP_Socket> link;
    void SetUp() override {
        link = std::make_unique<CIP_Socket>("127.0.0.1," + std::to_string(dev.Port()));
        ASSERT_EQ(link->Open(), S_OK);
    }
};

TEST_F(TcpLink, ConfirmationThenLine) {
    instrument->onLine = [](const std::string&) { return std::string("\no\r\n12,34\r\n"); };
    LinkCount sent = 0;
    link->SendData("Z300\r", &sent);
    std::string c, line;
    link->GetConfirm(c);
    EXPECT_EQ(c, "o");
    link->ReadString(line);
    EXPECT_EQ(line, "12,34");
    EXPECT_EQ(link->Buffered(), 1u); // the line feed waits for the next read
}

TEST_F(TcpLink, LinesAcrossAndWithinSegments) {
    instrument->onLine = [](const std::string& line) {
        return line == "A" ? std::string("12") : std::string("34\r56\r");
    };
    LinkCount sent = 0;
    link->SendData("A\r", &sent);
    link->SendData("B\r", &sent);
    std::string line;
    link->ReadString(line); // "12" and "34" came in separate segments
    EXPECT_EQ(line, "1234");
    std::string second;
    link->ReadString(second);
    EXPECT_EQ(second, "56");
    EXPECT_EQ(link->Buffered(), 0u);
    link->FlushInputBuffer();
}

TEST_F(TcpLink, SilenceGarbageAndDrop) {
    LinkCount sent = 0;
    std::string line;
    dev.SetFault(sim::Fault::kSilent);
    link->SendData("z", &sent);
    EXPECT_THROW(link->ReadString(line), CzqErr);
    dev.SetFault(sim::Fault::kDrop);
    link->SendData("z", &sent);
    try {
        link->ReadString(line);
        FAIL();
    } catch (const CzqErr& e) {
        EXPECT_EQ(static_cast<uint32_t>(e.Hr()), 0x80072746u);
    }
}

struct UsbLink : ::testing::Test {
    sim::UsbBus bus;
};

TEST_F(UsbLink, SearchBySerialAndProduct) {
    bus.AddBoard(3, 505, u"B2");
    bus.AddBoard(5, 505, u"A1234");
    bus.AddBoard(7, 8);
    CUSBDevice any(505, "", u"");
    any.Open();
    EXPECT_EQ(any.DeviceName(), "zqezu-3");
    CUSBDevice exact(505, "zqezu-", u"A1234");
    exact.Open();
    EXPECT_EQ(exact.DeviceName(), "zqezu-5");
    CUSBDevice none(505, "", u"Z9");
    try {
        none.Open();
        FAIL();
    } catch (const CzqErr& e) {
        EXPECT_EQ(static_cast<uint32_t>(e.Hr()), 0x800710DEu);
    }
    // With its serial filter the link finds no board of product 8; after a release it does.
    uint16_t pid = 8;
    EXPECT_THROW(exact.WriteDevice(io::usb::kLinkIoctlSelectProduct, &pid, 2, nullptr, 0), CzqErr);
    exact.WriteDevice(io::usb::kLinkIoctlRelease, nullptr, 0, nullptr, 0);
    EXPECT_EQ(exact.WriteDevice(io::usb::kLinkIoctlSelectProduct, &pid, 2, nullptr, 0), S_OK);
    EXPECT_EQ(exact.DeviceName(), "zqezu-7");
    uint32_t four = 505;
    exact.WriteDevice(io::usb::kLinkIoctlSelectProduct, &four, 4, nullptr, 0);
    EXPECT_EQ(exact.ProductId(), 8);
}

TEST_F(UsbLink, PassThroughReportsFailures) {
    bus.AddBoard(0, 7, u"", [](const io::usb::VendorRequestBlock& b, std::vector<uint8_t>& data) {
        if (b.request == 0xEE) return false;
        if (b.direction == 1) data = {1, 2, 3};
        return true;
    });
    CUSBDevice dev(7, "", u"");
    dev.Open();
    io::usb::VendorRequestBlock req{1, 2, 0, 0, 0xB0, 0, 0, 0};
    uint8_t reply[16] = {};
    io::usb::IoctlPassThroughBlock block;
    block.code = io::usb::kIoctlVendorOrClassRequest;
    block.in = &req;
    block.inSize = sizeof req;
    block.out = reply;
    block.outSize = sizeof reply;
    EXPECT_EQ(dev.ReadDevice(io::usb::kLinkIoctlPassThrough, &block, sizeof block, nullptr, 0), S_OK);
    EXPECT_EQ(block.bytesReturned, 3u);
    req.request = 0xEE;
    EXPECT_EQ(dev.ReadDevice(io::usb::kLinkIoctlPassThrough, &block, sizeof block, nullptr, 0), E_FAIL);
    block.code = 0x12345; // not a driver code
    EXPECT_EQ(dev.ReadDevice(io::usb::kLinkIoctlPassThrough, &block, sizeof block, nullptr, 0), E_INVALIDARG);
    EXPECT_EQ(dev.ReadDevice(io::usb::kLinkIoctlPassThrough, &block, 24, nullptr, 0), E_INVALIDARG);
    EXPECT_EQ(dev.ReadDevice(io::usb::kIoctlGetDeviceDescriptor, nullptr, 0, nullptr, 18), E_POINTER);
    dev.WriteDevice(io::usb::kLinkIoctlRelease, nullptr, 0, nullptr, 0);
    EXPECT_FALSE(dev.HasDevice());
}

} // namespace
