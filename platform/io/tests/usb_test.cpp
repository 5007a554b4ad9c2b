// The USB driver interface over the simulated driver.
#include <gtest/gtest.h>

#include <cstring>

#include "qor/io/usb.h"
#include "qor/os/clock.h"
#include "qor/sim/sim.h"

using namespace qor;
using namespace qor::io::usb;

namespace {

TEST(Usb, DescriptorsAndVendorRequests) {
    sim::UsbBus bus;
    // The handler answers a read (direction 1) with the request, value and index it was given, so
    // the reply proves which fields arrived. Returning false, as for request 0xEE, makes the whole
    // Ioctl fail.
    bus.AddBoard(2, 505, u"A1234", [](const VendorRequestBlock& b, std::vector<uint8_t>& data) {
        if (b.direction == 1) {
            data.assign({uint8_t(b.request), uint8_t(b.value), uint8_t(b.index)});
        }
        return b.request != 0xEE;
    });
    // The number in the name is the one given to AddBoard, not a position in the list: with only
    // board 2 present, 0 opens nothing.
    EXPECT_EQ(CurrentDriver().Open("zqezu-0"), nullptr);
    auto dev = CurrentDriver().Open("zqezu-2");
    ASSERT_NE(dev, nullptr);
    uint8_t dd[18] = {};
    uint32_t n = 0;
    ASSERT_TRUE(dev->Ioctl(kIoctlGetDeviceDescriptor, nullptr, 0, dd, sizeof dd, &n));
    EXPECT_EQ(n, 18u);
    // The product id sits at offset 10, low byte first: 505 is 0x01F9, so the bytes are F9 01.
    EXPECT_EQ(dd[10] | (dd[11] << 8), 505);
    // Offset 16 holds the index of the serial number string. Zero would mean the board has none,
    // and the request below would have nothing to name.
    ASSERT_NE(dd[16], 0);
    uint8_t in[4] = {dd[16], 0, 27, 0};
    uint8_t sd[200] = {};
    ASSERT_TRUE(dev->Ioctl(kIoctlGetStringDescriptor, in, 4, sd, sizeof sd, &n));
    EXPECT_EQ(StringFromDescriptor(sd, n), u"A1234");

    VendorRequestBlock b{1, 2, 0, 0, 0xB0, 0, 7, 9};
    uint8_t reply[8] = {};
    ASSERT_TRUE(dev->Ioctl(kIoctlVendorOrClassRequest, &b, sizeof b, reply, sizeof reply, &n));
    // The count is what the handler supplied, not the 8 bytes of room.
    EXPECT_EQ(n, 3u);
    EXPECT_EQ(reply[0], 0xB0);
    EXPECT_EQ(reply[1], 7);
    EXPECT_EQ(reply[2], 9);
    b.request = 0xEE;
    EXPECT_FALSE(dev->Ioctl(kIoctlVendorOrClassRequest, &b, sizeof b, reply, sizeof reply, &n));
    uint8_t ver[6] = {};
    ASSERT_TRUE(dev->Ioctl(kIoctlGetDriverVersion, nullptr, 0, ver, 6, &n));
    // Bytes 0 and 2 are weighed as major and minor, so version 1.2 gives 1 * 100 + 2 = 102, the
    // lowest accepted.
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
    // The bytes present win over the length claimed: after the 2-byte header, (6 - 2) / 2 = 2
    // characters remain. A single byte is less than a header and gives an empty string.
    EXPECT_EQ(StringFromDescriptor(d, sizeof d), u"AB");
    EXPECT_EQ(StringFromDescriptor(d, 1), u"");
}

TEST(Usb, UnpluggedBoardFails) {
    sim::UsbBus bus;
    auto board = bus.AddBoard(0, 8);
    auto dev = CurrentDriver().Open("zqezu-0");
    ASSERT_NE(dev, nullptr);
    // Unplugging after the open covers both sides: the handle already held fails its next request,
    // and a new open finds no board.
    board->unplugged = true;
    uint8_t dd[18];
    EXPECT_FALSE(dev->Ioctl(kIoctlGetDeviceDescriptor, nullptr, 0, dd, sizeof dd, nullptr));
    EXPECT_EQ(CurrentDriver().Open("zqezu-0"), nullptr);
}

} // namespace

namespace {

// Each fault of a board, on a bulk read of 64 bytes after one transfer that went through.
TEST(Usb, BoardFaultsAndTheTransferRecord) {
    using F = SimBoard::Fault;
    // Garbage still reports success and the full length, so only the pattern gives it away. A
    // delay of 300 ms is slept in full and succeeds, while one of 9000 ms is given up after 5000
    // ms. Rows that return no bytes have samePattern true because there is nothing to compare.
    const struct {
        F fault;
        uint32_t lateMs;
        bool ok;
        uint32_t returned;
        bool samePattern;
        bool unpluggedAfter;
        uint64_t slept;
    } cases[] = {
        {F::kNone, 0, true, 64, true, false, 0},     {F::kStall, 0, false, 0, true, false, 0},
        {F::kShort, 0, true, 32, true, false, 0},    {F::kGarbage, 0, true, 64, false, false, 0},
        {F::kLate, 300, true, 64, true, false, 300}, {F::kLate, 9000, false, 0, true, false, 5000},
        {F::kUnplug, 0, false, 0, true, true, 0},
    };
    for (const auto& c : cases) {
        // Clock and bus are new for each case, so slept time and recorded transfers start from
        // zero.
        os::ManualClock clock;
        os::ScopedClock scoped(clock);
        sim::UsbBus bus;
        auto board = bus.AddBoard(0, 7, u"", [](const VendorRequestBlock&, std::vector<uint8_t>& data) {
            data.assign(data.size(), 0x11);
            return true;
        });
        // Byte i has the value i, which lets the check below spot changed data and still accept a
        // short read, whose 32 bytes are the start of the same run.
        board->bulkRead = [](uint32_t, size_t max, std::vector<uint8_t>& data) {
            data.resize(max);
            for (size_t i = 0; i < max; ++i)
                data[i] = static_cast<uint8_t>(i);
            return true;
        };
        board->fault = c.fault;
        // One transfer goes through before the fault strikes: the vendor request passes and the
        // bulk read meets it.
        board->faultAfter = 1;
        board->lateMs = c.lateMs;
        auto dev = CurrentDriver().Open("zqezu-0");
        ASSERT_NE(dev, nullptr);
        VendorRequestBlock out{0, 2, 0, 0, 0xB5, 0, 0x35, 1};
        uint8_t sent[3] = {7, 8, 9};
        uint32_t n = 0;
        ASSERT_TRUE(dev->Ioctl(kIoctlVendorOrClassRequest, &out, sizeof out, sent, 3, &n));
        uint32_t pipe = 2;
        uint8_t buf[64] = {};
        EXPECT_EQ(dev->Ioctl(kIoctlBulkRead, &pipe, 4, buf, sizeof buf, &n), c.ok) << int(c.fault);
        EXPECT_EQ(n, c.returned) << int(c.fault);
        bool pattern = true;
        for (uint32_t i = 0; i < n; ++i)
            pattern = pattern && buf[i] == i;
        EXPECT_EQ(pattern, c.samePattern) << int(c.fault);
        EXPECT_EQ(board->unplugged, c.unpluggedAfter) << int(c.fault);
        // The manual clock adds up the sleeps asked of it, so the 5000 ms case is measured without
        // waiting that long.
        EXPECT_EQ(clock.SleptMilliseconds(), c.slept) << int(c.fault);
        const auto t = bus.driver().Transfers();
        // Both transfers are recorded, including a bulk read that failed.
        ASSERT_EQ(t.size(), 2u);
        EXPECT_EQ(t[0].device, "zqezu-0");
        EXPECT_EQ(t[0].kind, SimTransfer::Kind::kVendor);
        EXPECT_EQ(t[0].block.request, 0xB5);
        EXPECT_EQ(t[0].block.value, 0x35);
        // The record keeps the bytes the caller sent, although the handler fills its own data with
        // 0x11.
        EXPECT_EQ(t[0].data, (std::vector<uint8_t>{7, 8, 9}));
        EXPECT_TRUE(t[0].ok);
        EXPECT_EQ(t[1].kind, SimTransfer::Kind::kBulkRead);
        EXPECT_EQ(t[1].pipe, 2u);
        // This is the length asked for, so it stays 64 even when the short fault returns 32.
        EXPECT_EQ(t[1].length, 64u);
        EXPECT_EQ(t[1].ok, c.ok);
    }
}

} // namespace
