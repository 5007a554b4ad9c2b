// The communications object over a real link: command building, send modes, replies,
// confirmations and the helper functions.
#include "support.h"

#include <chrono>
#include <thread>

#include "qor/io/serial.h"

using namespace zqtest;
using namespace qor;

namespace {

// Connects the communications object to a simulated instrument on a pseudo-terminal. The
// instrument answers each call with the next queued reply, or with nothing when the queue is
// empty.
struct Comm : ::testing::Test {
    void SetUp() override {
        SetUpCom();
        instrument = std::make_shared<sim::FunctionInstrument>([this](std::string_view) {
            std::lock_guard<std::mutex> lock(mutex);
            std::string r = replies.empty() ? "" : replies.front();
            if (!replies.empty()) replies.erase(replies.begin());
            return r;
        });
        dev = std::make_unique<sim::PtyDevice>(instrument);
        // The path must be registered before the link is created, since "S:51" is looked up under
        // this number.
        io::SetSerialDevicePath(51, dev->Path());
        ASSERT_EQ(link.CoCreateInstance(CLSID_ICommunications), S_OK);
        ASSERT_EQ(link->Create(Text(u"S:51")), S_OK);
        comm.Attach(link);
    }
    // Clears the path so that port 51 no longer refers to a device that is about to go away.
    void TearDown() override { io::SetSerialDevicePath(51, ""); }
    // Replaces the whole queue, so replies left over from an earlier case cannot leak into the
    // next one.
    void Answer(std::vector<std::string> r) {
        std::lock_guard<std::mutex> lock(mutex);
        replies = std::move(r);
    }
    // Polls for up to 400 * 5 ms, about two seconds, until n bytes have arrived. It returns
    // whatever is there, so a shortfall shows up in the caller's comparison.
    std::string Sent(size_t n) {
        for (int i = 0; i < 400 && dev->Received().size() < n; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return dev->Received();
    }
    // Members are destroyed in reverse order, so the object, link and device go before the reply
    // queue and mutex that the instrument's callback uses.
    os::ManualClock clock;
    os::ScopedClock scoped{clock};
    std::mutex mutex;
    std::vector<std::string> replies;
    std::shared_ptr<sim::FunctionInstrument> instrument;
    std::unique_ptr<sim::PtyDevice> dev;
    CComPtr<IICommunications> link;
    CZQControllerComm comm;
};

TEST_F(Comm, CommandsAndSendModes) {
    // Values are joined with commas, and a char is written as its number, 65 rather than "A". The
    // last value does not fit in a signed 32-bit integer.
    comm << "Z300" << 2L << 100 << static_cast<char>(65) << 4000000000UL;
    EXPECT_EQ(comm.Command(), u"Z300,2,100,65,4000000000");
    comm << g_sendCR;
    EXPECT_EQ(comm.Command(), u"");
    comm << "A" << g_sendNullTerm;
    comm << "B" << g_sendPlain;
    // 24 characters and a carriage return, then "A" with a zero byte, then a bare "B", make 28.
    // The explicit length is needed because of the zero byte inside the string.
    EXPECT_EQ(Sent(28), std::string("Z300,2,100,65,4000000000\rA\0B", 28));
}

// Each case preloads the error field with 77 to show whether the reply changes it. Here several
// values set it to 0, a single value leaves it alone and an error reply sets it to -1. A field
// that is not a number counts as 0.
TEST_F(Comm, Replies) {
    struct Case {
        std::string line;
        HRESULT hr;
        std::vector<double> values;
        long replyError;
    } cases[] = {{"o1,2,3\r", S_OK, {1, 2, 3}, 0},
                 {"o42\r", S_OK, {42}, 77},
                 {"1.5,2\r", S_OK, {1.5, 2}, 0},
                 {"o12.5,abc,-3\r", S_OK, {12.5, 0, -3}, 0},
                 {"e5\r", E_FAIL, {}, -1}};
    for (auto& k : cases) {
        comm.m_nReplyError = 77;
        Answer({k.line});
        comm << "Q" << g_sendCR;
        EXPECT_EQ(comm.ReadReply(), k.hr) << k.line;
        EXPECT_EQ(comm.m_nReplyError, k.replyError) << k.line;
        if (k.hr == S_OK) {
            ASSERT_EQ(comm.ReplyValueCount(), k.values.size()) << k.line;
            for (size_t i = 0; i < k.values.size(); ++i)
                EXPECT_DOUBLE_EQ(comm.GetReplyValue(unsigned(i)), k.values[i]);
            // An index past the last value gives -1.
            EXPECT_EQ(comm.GetReplyValue(unsigned(k.values.size())), -1);
        }
    }
}

// "o" and "*" confirm, "b" and "e" share one error code and "x" gives E_FAIL. Only the "eE17"
// reply carries a number, which must end up in the error field; the others keep the preset 3.
TEST_F(Comm, Confirmations) {
    struct Case {
        std::string reply;
        uint32_t hr;
        long replyError;
    } cases[] = {
        {"o", 0, 3}, {"*", 0, 3}, {"b", 0x80040203, 3}, {"eE17\r", 0x80040203, 17}, {"x", 0x80004005, 3}};
    for (auto& k : cases) {
        comm.m_nReplyError = 3;
        Answer({k.reply});
        comm << "C" << g_sendCR;
        EXPECT_EQ(static_cast<uint32_t>(comm.ReadConfirm()), k.hr) << k.reply;
        EXPECT_EQ(comm.m_nReplyError, k.replyError) << k.reply;
    }
    // Silence: a time-out error, not a confirmation.
    Answer({});
    comm << "C" << g_sendCR;
    // The Windows time-out error 1460, or 0x5B4, as an HRESULT. The cast to unsigned allows
    // comparison with a literal above 0x7FFFFFFF.
    EXPECT_EQ(static_cast<uint32_t>(comm.ReadConfirm()), 0x800705B4u);
}

TEST_F(Comm, BytesAndArrays) {
    Answer({std::string("\x01\x02\x03\x04", 4)});
    // The bytes include a zero and must arrive unchanged with no terminator added, as the exact
    // comparison below checks.
    comm.SendBinary("\xF7\x00\xDE", 3);
    SAFEARRAY* psa = nullptr;
    EXPECT_EQ(comm.ReadData(&psa, 4), S_OK);
    ASSERT_NE(psa, nullptr);
    EXPECT_EQ(com::ElementCount(psa), 4u);
    // ReadData hands the array to the caller, who must destroy it.
    SafeArrayDestroy(psa);
    EXPECT_EQ(Sent(3), std::string("\xF7\x00\xDE", 3));
    CComVariant t;
    EXPECT_EQ(comm.GetTimeOut(&t), S_OK);
    EXPECT_EQ(t.ulVal, 1000u);
    EXPECT_EQ(comm.GetTimeOut(nullptr), E_POINTER);
}

TEST(CommHelpers, ParseHexAndVariantToLong) {
    EXPECT_EQ(ParseHex(4, "00fF"), 255);
    EXPECT_EQ(ParseHex(4, "12G4"), -1);
    // With zero digits requested, the text is not examined and the result is 0.
    EXPECT_EQ(ParseHex(0, "zz"), 0);
    // Eight F digits also give -1, so for full-width values the result alone cannot be told apart
    // from a bad digit.
    EXPECT_EQ(ParseHex(8, "FFFFFFFF"), -1);
    EXPECT_EQ(HexDigitValue('a'), 10);
    long out = 99;
    CComVariant r8(-2.7);
    EXPECT_TRUE(VariantToLong(r8, &out));
    // Fractions are cut off toward zero, so -2.7 becomes -2 and not -3.
    EXPECT_EQ(out, -2);
    EXPECT_TRUE(VariantToLong(Text(u" 42x"), &out));
    EXPECT_EQ(out, 42);
    CComVariant i1(int8_t(-3));
    EXPECT_TRUE(VariantToLong(i1, &out));
    EXPECT_EQ(out, -3);
    out = 5;
    // An empty variant cannot be converted, and the output must keep its old value, here 5.
    EXPECT_FALSE(VariantToLong(CComVariant(), &out));
    EXPECT_EQ(out, 5);
}

} // namespace
