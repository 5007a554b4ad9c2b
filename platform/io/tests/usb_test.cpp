// The USB driver interface over the simulated driver.
#include <gtest/gtest.h>

#include <cstring>

#include "qor/io/usb.h"
#include "qor/sim/sim.h"

using namespace qor;
using namespace qor::io::usb;

namespace {

TEST(Usb, DescriptorsAndVendorRequests) {
    sim::UsbBus bus;
    bus.AddBoard(2, 505, u"A1234", [](const VendorRequestBlock& b, std::vector<uint8_t>& data) {
        if (b.direction == 1) {
            data.assign({uint8_t(b.request), uint8_t(b.value), uint8_t(b.index)});
        }
        return b.request != 0xEE;
    });
    EXPECT_EQ(CurrentDriver().Open("zqezu-0"), nullptr);
    auto dev = CurrentDriver().Open("zqezu-2");
    ASSERT_NE(dev, nullptr);
    uint8_t dd[18] = {};
    uint32_t n = 0;
    ASSERT_TRUE(dev->Ioctl(kIoctlGetDeviceDescriptor, nullptr, 0, dd, sizeof dd, &n));
    EXPECT_EQ(n, 18u);
    EXPECT_EQ(dd[10] | (dd[11] << 8), 505);
    ASSERT_NE(dd[16], 0);
    uint8_t in[4] = {dd[16], 0, 27, 0};
    uint8_t sd[200] = {};
    ASSERT_TRUE(dev->Ioctl(kIoctlGetStringDescriptor, in, 4, sd, sizeof sd, &n));
    EXPECT_EQ(StringFromDescriptor(sd, n), u"A1234");

    VendorRequestBlock b{1, 2, 0, 0, 0xB0, 0, 7, 9};
    uint8_t reply[8] = {};
    ASSERT_TRUE(dev->Ioctl(kIoctlVendorOrClassRequest, &b, sizeof b, reply, sizeof reply, &n));
    EXPECT_EQ(n, 3u);
    EXPECT_EQ(reply[0], 0xB0);
    EXPECT_EQ(reply[1], 7);
    EXPECT_EQ(reply[2], 9);
    b.request = 0xEE;
    EXPECT_FALSE(dev->Ioctl(kIoctlVendorOrClassRequest, &b, sizeof b, reply, sizeof reply, &n));
    uint8_t ver[6] = {};
    ASSERT_TRUE(dev->Ioctl(kIoctlGetDriverVersion, nullptr, 0, ver, 6, &n));
    EXPECT_GE(ver[0] * 100 + ver[2], 102);
}

TEST(Usb, OnlyDriverCodesAreDriverCodes) {
    EXPECT_TRUE(IsDriverCode(kIoctlVendorOrClassRequest));
    EXPECT_FALSE(IsDriverCode(kLinkIoctlPassThrough));
    EXPECT_FALSE(IsDriverCode(0x222010));
}

TEST(Usb, StringDescriptorIsBounded) {
    // Claims 200 bytes but only 6 are there; no zero terminator.
    const uint8_t d[6] = {200, 3, 'A', 0, 'B', 0};
    EXPECT_EQ(StringFromDescriptor(d, sizeof d), u"AB");
    EXPECT_EQ(StringFromDescriptor(d, 1), u"");
}

TEST(Usb, UnpluggedBoardFails) {
    sim::UsbBus bus;
    auto board = bus.AddBoard(0, 8);
    auto dev = CurrentDriver().Open("zqezu-0");
    ASSERT_NE(dev, nullptr);
    board->unplugged = true;
    uint8_t dd[18];
    EXPECT_FALSE(dev->Ioctl(kIoctlGetDeviceDescriptor, nullptr, 0, dd, sizeof dd, nullptr));
    EXPECT_EQ(CurrentDriver().Open("zqezu-0"), nullptr);
}

} // namespace
