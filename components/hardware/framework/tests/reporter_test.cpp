// The test reporter's lines (checked against Python's % on the same formats), its bus operations
// on a recording link, and its refusals without a controller or a link.
#include "support.h"

#include <qor/os/clock.h>

#include "zqhw/test_reporter.h"
#include "zqhw/usb_firmware_loader.h"

using namespace zqhw;

namespace {

// The flag tells which callback delivered the line: true for ReportTestCompleteText, false for
// ReportTestStatus.
struct Line {
    std::string text;
    long token;
    bool complete;
};

// Puts both kinds of report into one list, so their relative order can be checked as well as their
// text.
class ReportRecorder : public CZQControllerBase {
public:
    ReportRecorder() : CZQControllerBase(nullptr) {}
    HRESULT ReportTestStatus(const char* text, long token) override {
        lines.push_back({text, token, false});
        return S_OK;
    }
    HRESULT ReportTestCompleteText(const char* text, long token) override {
        lines.push_back({text, token, true});
        return S_OK;
    }
    std::vector<Line> lines;
};

// Records every vendor request; reads answer from `reply`.
class RecordingLink : public CZQUSBFirmwareLoader {
public:
    // The bytes are filled for writes only; a read leaves them empty.
    struct Request {
        uint8_t direction;
        uint16_t value;
        std::vector<uint8_t> bytes;
    };
    // Direction 1 is a read: the buffer is filled from the reply and padded with zeros when the
    // reply is shorter than the length. For direction 0 the payload is copied, so it can be
    // checked after the caller's buffer is gone. The request code, the index and the transferred
    // count are ignored.
    HRESULT VendorRequestEx(uint8_t direction, uint8_t, uint16_t value, uint16_t, void* buffer,
                            uint32_t length, unsigned long*) override {
        auto* p = static_cast<uint8_t*>(buffer);
        if (direction == 1)
            for (uint32_t i = 0; i < length; ++i)
                p[i] = i < reply.size() ? reply[i] : 0;
        requests.push_back({direction, value,
                            direction == 0 ? std::vector<uint8_t>(p, p + length) : std::vector<uint8_t>{}});
        return S_OK;
    }
    std::vector<uint8_t> reply;
    std::vector<Request> requests;
};

TEST(Reporter, MeasurementLinesMatchTheirFormats) {
    zqtest::SetUpCom();
    ReportRecorder c;
    CZQTestReporter r(&c);
    struct Case {
        std::function<HRESULT()> call;
        const char* expected;
    };
    // A tab parts the display text from the result record. The pass flag comes from the caller and
    // isn't worked out from the limits: 2.5 lies between 2.25 and 2.75, yet flags 0 and 2 both add
    // "++:FAILED". A set value of -3 shows as decimal in one half and as 32-bit 0xfffffffd in the
    // other. 1.0625 is an exact tie in binary and rounds to the even digit, 1.062. For operator
    // input 1 means passed, 2 skipped, and 5 is reported as failed.
    const Case cases[] = {
        {[&] { return r.ReportLimits("V25", "Volt", 2.5f, 2.25f, 2.75f, 0); },
         " Volt 2.500 \tV25={RO:2.500;LO:2.250;HI:2.750;++:FAILED}"},
        {[&] { return r.ReportLimits("V25", "Volt", 2.5f, 2.25f, 2.75f, 2); },
         " Volt 2.500 \tV25={RO:2.500;LO:2.250;HI:2.750;++:FAILED}"},
        {[&] { return r.ReportLimits("V25", "Volt", 2.5f, 2.25f, 2.75f, 1); },
         " Volt 2.500 \tV25={RO:2.500;LO:2.250;HI:2.750}"},
        {[&] { return r.ReportLowLimit("V", "Lo", 1.5f, 1.0f, 1); }, " Lo 1.500 \tV={RO:1.500;LO:1.000}"},
        {[&] { return r.ReportHighLimit("V", "Hi", 1.5f, 1.0f, 0); },
         " Hi 1.500 \tV={RO:1.500;HI:1.000;++:FAILED}"},
        {[&] { return r.ReportTargetLimits("T1", "Temp", -20.0f, -19.875f, -21.0f, -19.0f, 1); },
         " Temp@-20.0: -19.875 \tT1={Target Temp:-20.0;RO:-19.875;LO:-21.000;HI:-19.000}"},
        {[&] { return r.ReportExpected("E", "Id", 0x24, 0x24, 1); },
         " Id Read 0x24 Expecting 0x24 \tE={ReadVal:0x24;ExpectedVal:0x24}"},
        {[&] { return r.ReportMasked("L", "Lock", 0x5a, 0xf0, 0x50, 0); },
         " Lock Read 0x5a Mask 0xf0 Expecting 0x50 \tL={ReadVal:0x5a;Mask:0xf0;ExpVal:0x50;++:FAILED}"},
        {[&] { return r.ReportSetReal("S", "Set", 3.25f, 1); }, "Set: 3.250 \tS={SET_VAL:3.250}"},
        {[&] { return r.ReportSetValue("D", "Dac", -3, 1); }, "Dac: -3 \tD={SET_VAL:0xfffffffd}"},
        {[&] { return r.ReportReadReal("R", "Rd", 1.0625f, 0); },
         " Rd Read 1.062  \tR={ReadVal:1.062;++:FAILED}"},
        {[&] { return r.ReportReadValue("R", "Rv", 0xBEEF, 1); }, " Rv Read 0xbeef  \tR={ReadVal:0xbeef}"},
        {[&] { return r.ReportOperatorInput(1); }, "\tOPERATOR INPUT={VAL:OPERATOR PASSED}"},
        {[&] { return r.ReportOperatorInput(2); }, "\tOPERATOR INPUT={VAL:OP Input Skipped}"},
        {[&] { return r.ReportOperatorInput(5); }, "\tOPERATOR INPUT={VAL:OPERATOR FAILED}"},
        {[&] { return r.ReportTagged("FPGA I2C"); }, "\t<FPGA I2C>"},
    };
    // The count is asserted before the first line is read, so a call that sends nothing stops the
    // test instead of indexing an empty vector.
    for (const auto& c0 : cases) {
        c.lines.clear();
        EXPECT_EQ(c0.call(), S_OK) << c0.expected;
        ASSERT_EQ(c.lines.size(), 1u) << c0.expected;
        EXPECT_EQ(c.lines[0].text, c0.expected);
        EXPECT_EQ(c.lines[0].token, 0);
        EXPECT_FALSE(c.lines[0].complete);
    }
    // The last measurement's two halves stay readable.
    r.ReportLimits("V25", "Volt", 2.5f, 2.25f, 2.75f, 1);
    // The space and tab that join the halves in the sent line belong to neither of them.
    EXPECT_EQ(r.DisplayText(), " Volt 2.500");
    EXPECT_EQ(r.ResultText(), "V25={RO:2.500;LO:2.250;HI:2.750}");
}

TEST(Reporter, CompletionLines) {
    zqtest::SetUpCom();
    ReportRecorder c;
    CZQTestReporter r(&c);
    EXPECT_EQ(r.ReportCompletion(1, "Passed \t", 42), S_OK);
    EXPECT_EQ(r.ReportCompletionText(0, "Failed"), S_OK);
    ASSERT_EQ(c.lines.size(), 2u);
    // The duration is appended directly to the given text, so the caller supplies the separating
    // tab. The text-only variant sends its text unchanged. In both the first argument arrives as
    // the token.
    EXPECT_EQ(c.lines[0].text, "Passed \tDURATION={TIME(Sec):42}");
    EXPECT_EQ(c.lines[0].token, 1);
    EXPECT_TRUE(c.lines[0].complete);
    EXPECT_EQ(c.lines[1].text, "Failed");
    EXPECT_EQ(c.lines[1].token, 0);
}

// Reports without a controller return E_POINTER, while bus operations without a link return 0.
// That is also the value of S_OK, so the untouched 7 is what shows that nothing was read.
TEST(Reporter, WithoutControllerOrLinkNothingIsSent) {
    CZQTestReporter r;
    EXPECT_EQ(r.ReportLimits("V", "v", 1, 0, 2, 1), E_POINTER);
    EXPECT_EQ(r.ReportOperatorInput(1), E_POINTER);
    EXPECT_EQ(r.ReportCompletion(1, "Passed", 1), E_POINTER);
    EXPECT_EQ(r.ReportText("x"), E_POINTER);
    uint16_t v = 7;
    EXPECT_EQ(r.ReadAdcChannel(0x48, 3, &v, 10), 0);
    EXPECT_EQ(v, 7);
    EXPECT_EQ(r.WriteRegisterPair(0x20, 1, 2), 0);
}

TEST(Reporter, BusOperations) {
    qor::os::ManualClock clock;
    qor::os::ScopedClock scoped(clock);
    RecordingLink link;
    CZQTestReporter r;
    // Bus operations need only the link; the controller may be null.
    r.Attach(nullptr, &link);
    link.reply = {0x0A, 0xBC};
    uint16_t value = 0;
    EXPECT_EQ(r.ReadAdcChannel(0x48, 3, &value, 25), S_OK);
    // The first byte read is the high one: 0x0A and 0xBC give 0x0ABC.
    EXPECT_EQ(value, 0x0ABC);
    EXPECT_EQ(clock.SleptMilliseconds(), 25u);
    // One read takes two requests: a write that selects the channel, then the read of the result.
    ASSERT_EQ(link.requests.size(), 2u);
    EXPECT_EQ(link.requests[0].value, 0x48);
    // The channel sits in bits 4 to 6 of the command byte: 3 << 4 is 0x30, and 0x81 | 0x30 is
    // 0xB1.
    EXPECT_EQ(link.requests[0].bytes, (std::vector<uint8_t>{0xB1}));
    EXPECT_EQ(link.requests[1].direction, 1);
    // Channel numbers above 7 wrap into the three channel bits.
    r.ReadAdcChannel(0x48, 9, &value, 0);
    // Index 2 is the second call's write, as the list still holds the first call's two requests.
    // Channel 9 keeps its low bits 001, so the byte is 0x81 | 0x10 = 0x91.
    EXPECT_EQ(link.requests[2].bytes, (std::vector<uint8_t>{0x91}));

    link.requests.clear();
    // Only the low 12 bits are sent, high byte first: 0xFABC loses its top digit and goes out as
    // 0x0A, 0xBC.
    const uint16_t code = 0xFABC;
    EXPECT_EQ(r.WriteDac12(0x0D, &code), S_OK);
    EXPECT_EQ(r.WriteRegisterPair(0x24, 0x12, 0x34), S_OK);
    uint8_t b0 = 0, b1 = 0;
    link.reply = {0x55, 0xAA};
    EXPECT_EQ(r.ReadRegisterPair(0x24, &b0, &b1), S_OK);
    // Reading a register pair is a single request, so the two writes and this read make three.
    ASSERT_EQ(link.requests.size(), 3u);
    EXPECT_EQ(link.requests[0].bytes, (std::vector<uint8_t>{0x0A, 0xBC}));
    EXPECT_EQ(link.requests[1].bytes, (std::vector<uint8_t>{0x12, 0x34}));
    EXPECT_EQ(b0, 0x55);
    EXPECT_EQ(b1, 0xAA);
}

TEST(Reporter, BeginTestKeepsTokensAndRestartsTheClock) {
    qor::os::ManualClock clock;
    qor::os::ScopedClock scoped(clock);
    CZQTestReporter r;
    // The manual clock is installed before the reporter is built, so this first start time and the
    // later one come from the same clock.
    const int64_t first = r.StartTime();
    clock.Advance(5000);
    r.BeginTest(5, 2);
    r.SetDescriptions("TE board", "PowerUp Test");
    // Start times count in seconds: advancing 5000 ms moves the start by 5. Comparing the
    // difference keeps the test independent of where the clock begins.
    EXPECT_EQ(r.StartTime() - first, 5);
    EXPECT_EQ(r.BoardToken(), 5);
    EXPECT_EQ(r.TestToken(), 2);
    EXPECT_EQ(r.TestDescription(), "PowerUp Test");
}

} // namespace
