// The link objects: the serial port object other plug-ins share, the GPIB device link and the
// emulation, against simulated devices on a manual clock.
#include <dlfcn.h>

#include <cstring>

#include "corvina_fixture.h"
#include "sim_gpib.h"

namespace qor::test {
namespace {

// COM4 belongs to the scripted text device alone. The fixture's electronics answer on COM3, so the
// two never compete for a path.
constexpr int kTextPort = 4;

// Adds a second simulated serial device whose answers each test writes itself, next to the
// fixture's electronics, which only speak motor frames and replies.
class LinksTest : public CorvinaFixture {
public:
    // The device's callback reads answer_ anew at each request, so a test can swap the answer
    // while the port is open. With no answer_ set it returns an empty string, which the link sees
    // as silence.
    LinksTest() {
        text_ = std::make_unique<sim::PtyDevice>(std::make_shared<sim::FunctionInstrument>(
            [this](std::string_view in) { return answer_ ? answer_(in) : std::string(); }));
        io::SetSerialDevicePath(kTextPort, text_->Path());
    }
    // The kernel goes first, while the device its links may hold open still exists. Left to the
    // language, text_ would be destroyed before the base class's kernel_. Clearing the path keeps
    // a later test from opening a device that is gone.
    ~LinksTest() override {
        kernel_.reset();
        text_.reset();
        io::SetSerialDevicePath(kTextPort, "");
    }
    // The link starts as the fixture makes it and is then turned to the text device. The
    // lower-case name also shows that the port name is taken in either case.
    IQorCommunication* TextLink() {
        IQorCommunication* link = SerialLink("2400,n,8,1");
        Param<std::string>(link, "Port", PARAM_STRING) = "com4";
        return link;
    }
    std::function<std::string(std::string_view)> answer_;
    std::unique_ptr<sim::PtyDevice> text_;
};

// A request length of 0 selects line mode: the read ends at CR, LF or NUL, at silence, or when the
// capacity is used up. The end byte stays in the buffer with a zero after it, but is not counted:
// "ab" and CR give count 2 and four bytes.
TEST_F(LinksTest, SerialLineModeKeepsTheStopByteAndCountsWhatCameBefore) {
    struct Case {
        const char* what;
        std::string answer;
        std::int32_t capacity; // 0: none given
        std::int32_t count;
        std::string buffer; // the bytes up to and with the terminating zero
    };
    const Case cases[] = {
        {"two letters and CR", std::string("ab\r"), 0, 2, std::string("ab\r\0", 4)},
        {"a line feed ends too", std::string("xyz\n"), 0, 3, std::string("xyz\n\0", 5)},
        {"a NUL ends too", std::string("q\0", 2), 0, 1, std::string("q\0\0", 3)},
        {"silence", std::string(), 0, 0, std::string(1, '\0')},
        {"the capacity bounds the line", std::string("abcdef\r"), 4, 3, std::string("abc\0", 4)},
    };
    IQorCommunication* link = TextLink();
    for (const Case& c : cases) {
        // The lambda holds the loop's case by reference. That is sound because answer_ is replaced
        // before the next request is sent.
        answer_ = [&](std::string_view) { return c.answer; };
        ASSERT_EQ(link->Send(W("?"), 1, 0), kOk) << c.what;
        // The '#' filling makes a stray write visible, and 1100 bytes exceed the 1025 a read
        // without a capacity may use.
        std::vector<char> buffer(1100, '#');
        // The count goes both ways: capacity on entry, bytes before the end byte on return. Cases
        // without a capacity pass a null pointer, so they have no count to check.
        std::int32_t count = c.capacity;
        EXPECT_EQ(link->Receive(W(buffer.data()), 0, W(c.capacity ? &count : nullptr), 0), kOk) << c.what;
        EXPECT_EQ(std::string(buffer.data(), c.buffer.size()), c.buffer) << c.what;
        if (c.capacity) {
            EXPECT_EQ(count, c.count) << c.what;
            EXPECT_EQ(buffer[static_cast<std::size_t>(c.capacity)], '#')
                << c.what << ": wrote past the capacity";
        }
    }
    // The count through the pointer without a capacity (0 on entry: 1025 bytes).
    answer_ = [](std::string_view) { return std::string("ab\r"); };
    link->Send(W("?"), 1, 4); // reopened: the rest of the long line is gone
    char buffer[1025];
    std::int32_t count = 0;
    EXPECT_EQ(link->Receive(W(buffer), 0, W(&count), 0), kOk);
    EXPECT_EQ(count, 2);
    EXPECT_TRUE(ui_.boxes.empty());
    // A negative capacity is refused before a byte is read or written.
    for (std::int32_t wild : {-1, -1025, INT32_MIN}) {
        // Reopening in each round drops the answer the refused read left behind, so no round
        // starts with old bytes.
        link->Send(W("?"), 1, 4);
        std::vector<char> small(8, '#');
        std::int32_t n = wild;
        EXPECT_EQ(link->Receive(W(small.data()), 0, W(&n), 0), kFail) << wild;
        EXPECT_EQ(std::string(small.data(), small.size()), std::string(8, '#')) << wild;
    }
}

// With a length given, the read wants exactly that many bytes. Two of three is a failure, yet the
// count still tells how many came, so a caller can see a partial reply.
TEST_F(LinksTest, SerialShortReadFailsWithTheMessageUnlessQuiet) {
    answer_ = [](std::string_view) { return std::string("ab"); };
    IQorCommunication* link = TextLink();
    // The message shows the port as it is spelled in the parameter, so the upper-case form is set
    // here to match the expected text.
    Param<std::string>(link, "Port", PARAM_STRING) = "COM4";
    char buffer[4] = {};
    std::int32_t got = -1;
    link->Send(W("?"), 1, 0);
    EXPECT_EQ(link->Receive(W(buffer), 3, W(&got), 0), kFail);
    EXPECT_EQ(got, 2);
    ASSERT_EQ(ui_.boxes.size(), 1u);
    EXPECT_EQ(ui_.boxes[0], "Receive error COM4:2400,n,8,1");
    link->Send(W("?"), 1, 0);
    // Flag 1 silences only the message: the call still fails, and the number of boxes stays at the
    // one from the first read.
    EXPECT_EQ(link->Receive(W(buffer), 3, W(&got), 1), kFail);
    EXPECT_EQ(ui_.boxes.size(), 1u);
}

TEST_F(LinksTest, SerialSettingsReachTheLineAndChangeAfterClose) {
    struct Case {
        const char* settings;
        // The values stand in the order baud, parity, handshake, two stop bits: "19200,e,8,2"
        // becomes 19200, true, false, true.
        sim::PtyLineSettings line;
    };
    const Case cases[] = {
        {"2400,n,8,1", {2400, false, false, false}},
        {"19200,e,8,2", {19200, true, false, true}},
        {"9600,n,8,1,p", {9600, false, true, false}},
        {",p", {19200, false, true, false}}, // the link's default framing, with RTS/CTS
    };
    IQorCommunication* link = SerialLink();
    for (const Case& c : cases) {
        Param<std::string>(link, "Param", PARAM_STRING) = c.settings;
        // closeAfter: the next transfer opens the port again with the settings of now.
        const std::uint8_t frame[4] = {0, 0, 0xFF, 0xFF};
        ASSERT_EQ(link->Send(W(frame), 4, 0), kOk) << c.settings;
        sim::PtyLineSettings now;
        // The settings are read between Send and Receive because the port is open only then; the
        // Receive below closes it through flag 8.
        ASSERT_TRUE(sim::ReadLineSettings(*pty_, now));
        EXPECT_EQ(now.baud, c.line.baud) << c.settings;
        EXPECT_EQ(now.twoStopBits, c.line.twoStopBits) << c.settings;
        EXPECT_EQ(now.hardwareHandshake, c.line.hardwareHandshake) << c.settings;
        EXPECT_EQ(now.parityChecked, c.line.parityChecked) << c.settings;
        std::uint8_t reply[3];
        ASSERT_EQ(link->Receive(W(reply), 3, 0, 8), kOk) << c.settings;
    }
    // A device listening at other settings stays mute until the settings match.
    electronics_->ListenOnlyAt(pty_.get(), {19200, true, false, true});
    Param<std::string>(link, "Param", PARAM_STRING) = "2400,n,8,1";
    const std::uint8_t frame[4] = {0, 1, 0xFF, 0xFF};
    std::uint8_t reply[3];
    // Flag 4 closes and reopens the port, so the changed settings apply. The Send succeeds even at
    // the wrong settings, since writing needs no listener; only the missing reply shows the
    // mismatch.
    ASSERT_EQ(link->Send(W(frame), 4, 4), kOk);
    EXPECT_EQ(link->Receive(W(reply), 3, 0, 1), kFail);
    Param<std::string>(link, "Param", PARAM_STRING) = "19200,e,8,2";
    ASSERT_EQ(link->Send(W(frame), 4, 4), kOk);
    EXPECT_EQ(link->Receive(W(reply), 3, 0, 0), kOk);
}

TEST_F(LinksTest, SerialBadSettingsOrPortFailAndLeaveThePortClosed) {
    IQorCommunication* link = SerialLink("2400,q,8,1");
    const std::uint8_t frame[4] = {0, 1, 0xFF, 0xFF};
    // Flag 1 does not hold back this message: a port that cannot be opened is reported even on a
    // quiet call, unlike a short read.
    EXPECT_EQ(link->Send(W(frame), 4, 1), kFail);
    ASSERT_EQ(ui_.boxes.size(), 1u);
    EXPECT_EQ(ui_.boxes[0], "Could not open COM3:2400,q,8,1");
    // Nothing half set up stays open: the next call sets the port up again.
    Param<std::string>(link, "Param", PARAM_STRING) = "2400,n,8,1";
    // Sent without flag 4 on purpose. It can only pick up the corrected settings if the failed
    // attempt left no open port behind.
    EXPECT_EQ(link->Send(W(frame), 4, 0), kOk);
    sim::PtyLineSettings now;
    ASSERT_TRUE(sim::ReadLineSettings(*pty_, now));
    EXPECT_EQ(now.baud, 2400);
    Param<std::string>(link, "Port", PARAM_STRING) = "LPT1";
    // The port is open from the Send before, so flag 4 is needed to make the link look at the new
    // name at all.
    EXPECT_EQ(link->Send(W(frame), 4, 4), kFail);
    EXPECT_EQ(ui_.boxes.back(), "Could not open LPT1:2400,n,8,1");
}

TEST_F(LinksTest, SerialBytesTravelUnchanged) {
    // The 128 bytes from 0x80 to 0xFF are the ones a seven-bit line or a signed char conversion
    // would change.
    std::string high;
    for (int b = 0x80; b <= 0xFF; ++b)
        high.push_back(static_cast<char>(b));
    answer_ = [](std::string_view in) { return std::string(in); };
    IQorCommunication* link = TextLink();
    ASSERT_EQ(link->Send(W(high.data()), static_cast<Word>(high.size()), 0), kOk);
    std::string back(high.size(), '\0');
    std::int32_t got = 0;
    ASSERT_EQ(link->Receive(W(back.data()), static_cast<Word>(back.size()), W(&got), 0), kOk);
    EXPECT_EQ(got, static_cast<std::int32_t>(high.size()));
    EXPECT_EQ(back, high);
    // The device's own record is checked too, because a change undone on the way back would pass
    // the echo comparison.
    EXPECT_EQ(text_->Received(), high);
}

// ---- GPIB ---------------------------------------------------------------------------------

class GpibLinksTest : public CorvinaFixture {
public:
    // The driver is set up before any device is put on it. Device 1 drives the fixture's
    // electronics and device 2 a separate set, so a frame sent to the wrong address shows up in
    // the wrong record.
    GpibLinksTest() {
        sim::GpibDevice::SetUp();
        dev1_ = std::make_unique<sim::GpibDevice>(electronics_, 1);
        mono_ = std::make_shared<sim::CorvinaElectronics>();
        dev2_ = std::make_unique<sim::GpibDevice>(mono_, 2);
    }
    // The kernel goes while the devices and the driver are still there, so its links can release
    // their descriptors. The reset comes last and clears what a test set in the driver for the
    // next one.
    ~GpibLinksTest() override {
        kernel_.reset();
        dev1_.reset();
        dev2_.reset();
        Stand("qor_simgpib_reset", 0);
    }
    // Sets one switch of the simulated driver. RTLD_NOLOAD gives a handle only to the copy already
    // loaded, the one the links use, and dlclose gives back that extra reference. The reset
    // function takes no argument, so it has its own cast and v is ignored.
    static void Stand(const char* fn, long v) {
        void* h = ::dlopen(sim::GpibDevice::LibraryPath(), RTLD_NOW | RTLD_NOLOAD);
        ASSERT_NE(h, nullptr);
        if (std::strcmp(fn, "qor_simgpib_reset") == 0)
            reinterpret_cast<void (*)()>(::dlsym(h, fn))();
        else
            reinterpret_cast<void (*)(long)>(::dlsym(h, fn))(v);
        ::dlclose(h);
    }
    static int OfflineCalls() {
        void* h = ::dlopen(sim::GpibDevice::LibraryPath(), RTLD_NOW | RTLD_NOLOAD);
        const int n = reinterpret_cast<int (*)()>(::dlsym(h, "qor_simgpib_offline_calls"))();
        ::dlclose(h);
        return n;
    }
    std::shared_ptr<sim::CorvinaElectronics> mono_;
    std::unique_ptr<sim::GpibDevice> dev1_, dev2_;
};

TEST_F(GpibLinksTest, DevicesByNameAndSpacingOnTheClock) {
    auto* spectro = static_cast<IQorCommunication*>(Create("Communication.CorvinaIEEE"));
    auto* premono = static_cast<IQorCommunication*>(Create("Communication.CorvinaIEEE.Premono"));
    // Five and seven steps up on motor 0. The first device gets both and ends at 12; the second
    // gets only b, so its one frame carries 7.
    const std::uint8_t a[4] = {0, 5, 0xFF, 0x00}, b[4] = {0, 7, 0xFF, 0x00};
    std::uint8_t reply[3] = {9, 9, 9};
    std::int32_t got = 0;
    ASSERT_EQ(spectro->Send(W(a), 4, 0), kOk);
    // The clock is manual, so the time between two readings is what the link itself waited: at
    // least 100 ms between transfers on the same link.
    const std::uint64_t sent = clock_.Milliseconds();
    ASSERT_EQ(spectro->Receive(W(reply), 3, W(&got), 0), kOk);
    EXPECT_GE(clock_.Milliseconds(), sent + 100);
    EXPECT_EQ(got, 3);
    const std::uint64_t received = clock_.Milliseconds();
    ASSERT_EQ(premono->Send(W(b), 4, 0), kOk); // another link: no wait
    EXPECT_EQ(clock_.Milliseconds(), received);
    ASSERT_EQ(spectro->Send(W(b), 4, 0), kOk);
    EXPECT_GE(clock_.Milliseconds(), received + 100);
    EXPECT_EQ(electronics_->Frames().size(), 2u);
    ASSERT_EQ(mono_->Frames().size(), 1u);
    EXPECT_EQ(mono_->Frames()[0][1], 7);
    EXPECT_EQ(electronics_->Position(0x00), 12);
    EXPECT_EQ(dev1_->LastTimeoutCode(), 13);
}

TEST_F(GpibLinksTest, ShortReadsAndOverlongCountsFail) {
    auto* link = static_cast<IQorCommunication*>(Create("Communication.CorvinaIEEE"));
    const std::uint8_t turret[4] = {0, 4, 0, 0x02}; // answered by one byte
    // One byte more than is ever asked for. The fourth keeps its 7 unless a read runs past the
    // request.
    std::uint8_t reply[4] = {7, 7, 7, 7};
    std::int32_t got = -1;
    ASSERT_EQ(link->Send(W(turret), 4, 0), kOk);
    EXPECT_EQ(link->Receive(W(reply), 3, W(&got), 0), kFail);
    EXPECT_EQ(got, 1);
    ASSERT_EQ(ui_.bar.size(), 1u);
    EXPECT_EQ(ui_.bar[0], "IEEE recieve error GPIB0:Dev1");
    // A driver that reports more than was asked: the count is clamped to the request.
    Stand("qor_simgpib_set_count_excess", 5);
    const std::uint8_t frame[4] = {0, 1, 0xFF, 0x00};
    ASSERT_EQ(link->Send(W(frame), 4, 0), kOk);
    EXPECT_EQ(link->Receive(W(reply), 3, W(&got), 1), kOk);
    EXPECT_EQ(got, 3);
    EXPECT_EQ(reply[3], 7);
}

TEST_F(GpibLinksTest, ReopenDropsAReplyThatCameAfterItsExchange) {
    auto* link = static_cast<IQorCommunication*>(Create("Communication.CorvinaIEEE"));
    // The motor stands at 0 with its upper switch at 100. The 200 steps asked for stop halfway,
    // which leaves 100 undone and the limit status set.
    electronics_->SetMotor(0x00, 0, 100);
    const std::uint8_t late[4] = {0, 200, 0xFF, 0x00}, next[4] = {0, 1, 0x00, 0x00};
    ASSERT_EQ(link->Send(W(late), 4, 0), kOk); // its reply {0, 100, 1} is never read
    std::uint8_t reply[3] = {9, 9, 9};
    // Flag 4 discards the old reply. Without it this read would return 100 and 1, and a plain step
    // down would look like a run into the switch.
    ASSERT_EQ(link->Send(W(next), 4, 4), kOk);
    ASSERT_EQ(link->Receive(W(reply), 3, 0, 0), kOk);
    EXPECT_EQ(reply[1], 0);
    EXPECT_EQ(reply[2], 0);
    EXPECT_EQ(dev1_->LastTimeoutCode(), 13);
}

TEST_F(GpibLinksTest, MissingDriverReportsTheCardAndDescriptorsAreReleased) {
    {
        auto* link = static_cast<IQorCommunication*>(Create("Communication.CorvinaIEEE"));
        const std::uint8_t frame[4] = {0, 1, 0xFF, 0x00};
        ASSERT_EQ(link->Send(W(frame), 4, 0), kOk);
        // The driver's count runs on, so only the difference over the restart is compared.
        const int before = OfflineCalls();
        Restart();
        EXPECT_EQ(OfflineCalls(), before + 2); // board and device
    }
    io::GpibLibrary::Instance().Reload("libqor-no-such-gpib.so");
    auto* link = static_cast<IQorCommunication*>(Create("Communication.CorvinaIEEE"));
    const std::uint8_t frame[4] = {0, 1, 0xFF, 0x00};
    EXPECT_EQ(link->Send(W(frame), 4, 1), kFail);
    ASSERT_EQ(ui_.boxes.size(), 1u);
    EXPECT_EQ(ui_.boxes[0], "Could not find IEEE card GPIB0:Dev1 ");
    // The library object is one shared instance, so the working driver is put back for whatever
    // runs next.
    sim::GpibDevice::SetUp();
}

// ---- emulation and links no module makes ----------------------------------------------

TEST_F(CorvinaFixture, EmulationEndsLongNegativeRunsAtTheLimit) {
    auto* link = static_cast<IQorCommunication*>(Create("Communication.CorvinaEmul"));
    const std::uint8_t down[4] = {4, 0, 0x00, 0x00}, up[4] = {4, 0, 0xFF, 0x00};
    std::uint8_t reply[3];
    for (int i = 0; i < 10; ++i) {
        link->Send(W(down), 4, 0);
        link->Receive(W(reply), 3, 0, 0);
        EXPECT_EQ(reply[2], 0) << i;
    }
    link->Send(W(down), 4, 0);
    link->Receive(W(reply), 3, 0, 0);
    EXPECT_EQ(reply[2], 1);
    link->Send(W(up), 4, 0);
    link->Receive(W(reply), 3, 0, 0);
    EXPECT_EQ(reply[2], 0);
    IQorObject* o = nullptr;
    for (const char* name : {"Communication.DRAVIK", "Communication.K7420"})
        EXPECT_EQ(K().FindObject(name, nullptr, &o, nullptr, nullptr), kFail) << name;
    // Names match without regard to case but only as a whole: the shortened name below is refused.
    EXPECT_EQ(K().CreateObject("communication.corvinars232", nullptr, &o, nullptr, nullptr, nullptr, nullptr,
                               nullptr),
              kOk);
    EXPECT_EQ(
        K().CreateObject("Communication.CorvinaRS", nullptr, &o, nullptr, nullptr, nullptr, nullptr, nullptr),
        kFail);
    const char* value = nullptr;
    ASSERT_EQ(K().GetRegistration("BottomControlBar", &value, 0, nullptr, nullptr, nullptr, nullptr, nullptr),
              kOk);
    EXPECT_STREQ(value, "Commander.Corvina");
}

} // namespace
} // namespace qor::test
