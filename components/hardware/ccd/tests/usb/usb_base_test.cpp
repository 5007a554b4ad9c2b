// The USB CCD controller base: the vendor request pass-through of zq_std_device_talk_usb.
#include <gtest/gtest.h>

#include "support.h"
#include "usb_support.h"
#include "zqhw/ccd/usb_ccd_ctrlr.h"

namespace {

using qor::io::usb::SimTransfer;
using qor::io::usb::VendorRequestBlock;

constexpr long kTalkUsb = 170;
constexpr long kRequest = 132, kValue = 133, kIndex = 134, kLength = 135, kData = 136, kDirection = 137;

// Wraps the bytes in a one-dimensional VT_UI1 array whose first index is lowerBound: four bytes
// with bound 5 sit at indices 5 to 8. The returned variant owns the array and destroys it when
// cleared, so callers must not destroy it themselves.
CComVariant ByteArray(const std::vector<uint8_t>& bytes, LONG lowerBound = 0) {
    SAFEARRAYBOUND b{static_cast<ULONG>(bytes.size()), lowerBound};
    SAFEARRAY* sa = SafeArrayCreate(VT_UI1, 1, &b);
    for (size_t i = 0; i < bytes.size(); ++i) {
        // SafeArrayPutElement takes the absolute index, so the lower bound is added to the offset.
        LONG at = lowerBound + static_cast<LONG>(i);
        uint8_t v = bytes[i];
        SafeArrayPutElement(sa, &at, &v);
    }
    CComVariant v;
    v.vt = VT_ARRAY | VT_UI1;
    v.parray = sa;
    return v;
}

// Copies the array out from its own lower bound. An empty or differently typed variant gives an
// empty vector, the same as an array without elements, so a caller that must tell them apart has
// to look at vt.
std::vector<uint8_t> BytesOf(const CComVariant& v) {
    std::vector<uint8_t> out;
    if (v.vt != (VT_ARRAY | VT_UI1) || !v.parray) return out;
    LONG lb = 0, ub = -1;
    SafeArrayGetLBound(v.parray, 1, &lb);
    SafeArrayGetUBound(v.parray, 1, &ub);
    for (LONG i = lb; i <= ub; ++i) {
        uint8_t b = 0;
        SafeArrayGetElement(v.parray, &i, &b);
        out.push_back(b);
    }
    return out;
}

class TalkUsb : public ::testing::Test {
protected:
    void SetUp() override {
        board = bus.AddBoard(0, 7, u"", [this](const VendorRequestBlock& r, std::vector<uint8_t>& d) {
            asked.push_back(d.size());
            // Only direction 1 is filled. The pattern starts at the request code and wraps at 256:
            // for 0xB5, byte 74 is 0xFF and byte 75 is 0x00.
            if (r.direction == 1)
                for (size_t i = 0; i < d.size(); ++i)
                    d[i] = static_cast<uint8_t>(r.request + i);
            return true;
        });
        ctl = std::make_unique<usbcam::UsbController>(
            7, [](const CZQControllerComm* c) { return new CZQUSBCCDCtrlr(c); });
        // A fatal failure here keeps the test body from running with an unconnected controller.
        ASSERT_EQ(ctl->connectResult, S_OK) << ccdctl::ErrorText();
        bus.driver().ClearTransfers();
    }
    // Members are destroyed in reverse order, so the controller goes first, while the bus, the
    // board and the vector its callback writes to still exist.
    qor::sim::UsbBus bus;
    std::shared_ptr<qor::io::usb::SimBoard> board;
    std::vector<size_t> asked;
    std::unique_ptr<usbcam::UsbController> ctl;
};

TEST_F(TalkUsb, RequestsAndAnswers) {
    // An IN of 1024 bytes passes, while 1025 are refused in either direction. Refused lengths must
    // leave no transfer behind; direction 2 also sends nothing but succeeds.
    const struct {
        const char* what;
        long direction, length;
        std::vector<uint8_t> data;
        LONG lowerBound;
        HRESULT hr;
        size_t transfers;
        size_t stage;              // bytes of the data stage the board saw
        std::vector<uint8_t> sent; // host-to-device bytes
        long answered;             // bytes under zq_pid_usb_data, -1 none
    } cases[] = {
        {"OUT, length 0: the record alone", 0, 0, {1, 2, 3}, 0, S_OK, 1, 0, {}, -1},
        {"OUT, 3 of 4 bytes from the lower bound", 0, 3, {9, 8, 7, 6}, 5, S_OK, 1, 3, {9, 8, 7}, -1},
        {"IN, 5 bytes of the whole buffer", 1, 5, {}, 0, S_OK, 1, 1024, {}, 5},
        {"IN, 1024 bytes", 1, 1024, {}, 0, S_OK, 1, 1024, {}, 1024},
        {"direction 2: nothing", 2, 5, {}, 0, S_OK, 0, 0, {}, -1},
        {"IN, 1025 bytes", 1, 1025, {}, 0, E_INVALIDARG, 0, 0, {}, -1},
        {"OUT, 1025 bytes", 0, 1025, std::vector<uint8_t>(1025, 1), 0, E_INVALIDARG, 0, 0, {}, -1},
        {"OUT, longer than its array", 0, 5, {1, 2}, 0, E_INVALIDARG, 0, 0, {}, -1},
        {"IN, negative length", 1, -1, {}, 0, E_INVALIDARG, 0, 0, {}, -1},
    };
    for (const auto& c : cases) {
        bus.driver().ClearTransfers();
        asked.clear();
        auto in = ccdctl::List({{kRequest, CComVariant(0x1B5L)}, // the low byte is the request
                                {kValue, CComVariant(0x12345L)},
                                {kIndex, CComVariant(0x7L)},
                                {kLength, CComVariant(c.length)},
                                {kDirection, CComVariant(c.direction)}});
        if (!c.data.empty()) zqhw::AddParam(in, kData, ByteArray(c.data, c.lowerBound));
        auto out = ccdctl::NewList();
        zqhw::AddI4(out, 999, 1); // the answer is added, the list is not cleared
        EXPECT_EQ(ctl->Run(kTalkUsb, in, out), c.hr) << c.what;
        const auto t = bus.driver().Transfers();
        // Fatal, because t[0] is read below on the strength of this count.
        ASSERT_EQ(t.size(), c.transfers) << c.what;
        if (c.transfers) {
            EXPECT_EQ(t[0].block.request, 0xB5) << c.what;
            EXPECT_EQ(t[0].block.value, 0x2345) << c.what;
            EXPECT_EQ(t[0].block.index, 7) << c.what;
            EXPECT_EQ(t[0].block.requestType, 2) << c.what;
            EXPECT_EQ(t[0].block.direction, c.direction) << c.what;
            EXPECT_EQ(t[0].length, c.stage) << c.what;
            EXPECT_EQ(t[0].data, c.sent) << c.what;
        }
        EXPECT_EQ(ccdctl::ParamLong(out, 999), 1) << c.what;
        const CComVariant answer = zqhw::GetParam(out, kData);
        if (c.answered < 0) {
            EXPECT_EQ(answer.vt, VT_EMPTY) << c.what;
        } else {
            // The board callback's pattern, cut to the requested length: for length 5 the board
            // fills 1024 bytes, but only 0xB5 to 0xB9 come back.
            std::vector<uint8_t> expected(static_cast<size_t>(c.answered));
            for (size_t i = 0; i < expected.size(); ++i)
                expected[i] = static_cast<uint8_t>(0xB5 + i);
            EXPECT_EQ(BytesOf(answer), expected) << c.what;
        }
    }
}

TEST_F(TalkUsb, AStalledBoardFailsTheCommand) {
    board->fault = qor::io::usb::SimBoard::Fault::kStall;
    auto in = ccdctl::List(
        {{kRequest, CComVariant(0xB0L)}, {kLength, CComVariant(4L)}, {kDirection, CComVariant(1L)}});
    auto out = ccdctl::NewList();
    // 0x8007001F is the HRESULT form of Win32 error 31, ERROR_GEN_FAILURE. HRESULT is signed,
    // hence the cast before comparing with an unsigned literal.
    EXPECT_EQ(static_cast<uint32_t>(ctl->Run(kTalkUsb, in, out)), 0x8007001Fu);
    EXPECT_NE(ccdctl::ErrorText().find("USB transfer failed (request 0xB0"), std::string::npos)
        << ccdctl::ErrorText();
    // A failed read must not add an answer to the list.
    EXPECT_EQ(zqhw::GetParam(out, kData).vt, VT_EMPTY);
}

} // namespace
