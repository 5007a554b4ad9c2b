// The spectrograph controller: conversions and calibration pairs, motor frames and replies,
// reference runs, the calibration functions, faulty electronics and the pre-monochromator.
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

#include "corvina_fixture.h"

namespace qor::test {
namespace {

using Frame = std::array<std::uint8_t, 4>;

// Drives the controller through its public interface and reads the results on both sides: what a
// poll reports, and what frames and motor positions the simulated electronics recorded.
class SpectrographTest : public CorvinaFixture {
public:
    // The spectrograph on the simulator's serial port (interface choice 3: COM3).
    IQorController* Spectro(const char* name = "Controller.Corvina", std::uint32_t interf = 3) {
        auto* c = static_cast<IQorController*>(static_cast<IQorObject*>(Create(name)));
        // The choice decides which link the controller talks through. The tests below also use 5
        // for the emulation and 6 for the scripted fake link.
        Param<std::uint32_t>(c, "CorvinaInterf", PARAM_UINT32) = interf;
        return c;
    }
    // Gives the registered storage itself, so a test can place a channel anywhere without a move
    // or a check. It is registered unsigned but read as signed, because -1 marks an unknown
    // position.
    std::int32_t* Pos(IQorController* c) {
        void* p = nullptr;
        EXPECT_EQ(K().GetParam(c, "Pos", &p, PARAM_UINT32, nullptr, nullptr, 0), kOk);
        return static_cast<std::int32_t*>(p);
    }
    // One poll of a channel: step, state and capability word.
    struct Poll {
        double step = 0;
        // In state, bit 0 means the channel is still moving and bit 1 that its position is
        // unknown.
        std::uint32_t state = 0, caps = 0;
        double back = 0;
    };
    // A poll is not a passive read: while a move is under way it also sends the next frame. Tests
    // that count frames must count their polls too.
    Poll Get(IQorController* c, std::int32_t channel) {
        Poll p;
        EXPECT_EQ(c->GetStep(&channel, &p.step, &p.state, 1, &p.back, &p.caps), kOk);
        return p;
    }
    // Starts a move on one channel. The first frame already goes out within this call, and later
    // ones follow with the polls.
    HResult Go(IQorController* c, std::int32_t channel, double target) { return c->Go(&channel, &target, 1); }
    // Polls until the channel stops moving (bounded).
    void Settle(IQorController* c, std::int32_t channel) {
        // The body is empty because the poll in the condition does the work. The bound of 1000
        // keeps a move that never ends from hanging the test; the caller's checks then fail
        // instead.
        for (int i = 0; i < 1000 && (Get(c, channel).state & 1); ++i) {
        }
    }
};

TEST_F(SpectrographTest, ConversionsAndChannels) {
    IQorController* c = Spectro();
    struct Case {
        const char* what;
        std::int32_t channel;
        double step, value;
    };
    // The value is the distance from the pair's offset times its factor. For the slit, (1200 -
    // 200) * 0.5 = 500; for the grating drive, 1000 * 0.002526 = 2.526. Each row is checked in
    // both directions.
    const Case cases[] = {
        {"slit zero", 0, 200, 0},
        {"slit 500 um", 0, 1200, 500},
        {"hole", 1, 400, 100},
        {"grating pair 2 (no grating motor)", 2, 8000 + 1000, 2.526},
    };
    for (const Case& k : cases) {
        double v = -1, s = -1;
        ASSERT_EQ(c->StepToValue(k.channel, k.step, &v), kOk) << k.what;
        EXPECT_NEAR(v, k.value, 1e-9) << k.what;
        ASSERT_EQ(c->ValueToStep(k.channel, &s, k.value), kOk) << k.what;
        EXPECT_NEAR(s, k.step, 1e-6) << k.what;
    }
    // A pair whose factor is 0 converts values to steps unchanged.
    double* kf = &Param<double>(c, "Kf", PARAM_DOUBLE);
    // Entry 0 is the slit's factor, by which the way back to steps would divide. At 0 the value
    // passes through whole, without the offset: 321 stays 321 and does not become 521.
    kf[0] = 0;
    double s = 0;
    c->ValueToStep(0, &s, 321);
    EXPECT_EQ(s, 321);
    // Channels: names, units and limits.
    const char *name = nullptr, *unit = nullptr;
    double lo = 0, hi = 0;
    // Channels run from 0 to 2, so 3 is the first one refused.
    EXPECT_EQ(c->GetInfo(3, &name, &unit, &lo, &hi, 0, 0), kFail);
    ASSERT_EQ(c->GetInfo(0, &name, &unit, &lo, &hi, 0, 0), kOk);
    EXPECT_STREQ(name, "Slit");
    // The two escaped bytes are the micro sign in UTF-8.
    EXPECT_STREQ(unit, "\xC2\xB5m");
    EXPECT_EQ(hi, 2221);
    // With no use bits set the slit loses its name, but the call still succeeds; callers must
    // expect an empty string rather than an error.
    Param<std::uint32_t>(c, "Use", PARAM_UINT32) = 0;
    ASSERT_EQ(c->GetInfo(0, &name, &unit, &lo, &hi, 0, 0), kOk);
    EXPECT_STREQ(name, "");
    Param<std::uint32_t>(c, "Unit", PARAM_UINT32) = 1;
    ASSERT_EQ(c->GetInfo(2, &name, &unit, &lo, &hi, 0, 0), kOk);
    EXPECT_STREQ(name, "Spectro");
    EXPECT_STREQ(unit, "1/cm abs");
    EXPECT_EQ(lo, -1e16);
    EXPECT_EQ(hi, 1e16);
}

TEST_F(SpectrographTest, RetardationPlates) {
    IQorController* c = Spectro();
    // Bit 0x200 turns channel 1 from the hole into a list of retardation plates, which is
    // addressed by index.
    Param<std::uint32_t>(c, "Use", PARAM_UINT32) = 15 | 0x200;
    double step = 0;
    std::int32_t index = -1, count = 0;
    const char* text = nullptr;
    EXPECT_EQ(c->IndexToStep(1, &step, 3), kOk);
    EXPECT_EQ(step, 1080);
    // Plate 3 stands at step 1080. One step short of it still reads as plate 2, so the index is
    // cut down, not rounded to the nearest.
    EXPECT_EQ(c->StepToIndex(1, 1079, &index), kOk);
    EXPECT_EQ(index, 2);
    EXPECT_EQ(c->IndexToString(1, 4, &text), kOk);
    EXPECT_STREQ(text, "No");
    // Index 4 is the last of the five entries, so 5 must fail rather than return some neighbouring
    // text.
    EXPECT_EQ(c->IndexToString(1, 5, &text), kFail);
    const char *name = nullptr, *unit = nullptr;
    ASSERT_EQ(c->GetInfo(1, &name, &unit, nullptr, nullptr, 0, W(&count)), kOk);
    EXPECT_STREQ(unit, "Lambda");
    EXPECT_EQ(count, 5);
    // The left and right buttons, bits 0x300, are gone for a channel that moves between fixed
    // plates.
    EXPECT_EQ(Get(c, 1).caps & 0x300u, 0u);
    EXPECT_EQ(c->GetValue(1, 6, W(&text), 0), kOk);
    EXPECT_STREQ(text, "Retard. Plates");
}

TEST_F(SpectrographTest, GratingPairsFollowTheGratingMotorAndTheModeTable) {
    IQorController* c = Spectro();
    auto* grating =
        static_cast<IQorController*>(static_cast<IQorObject*>(Create("Controller.GratingManual")));
    struct Case {
        double gratingPos;
        double factor, offset; // of the pair used
        bool kf;               // GetKf succeeds
    };
    // A grating position past the list reads as the first grating (what its list shows), for the
    // conversion and the calibration pair alike.
    const Case cases[] = {{0, 0.002526, 8000, true}, {1, 0.007578, 8000, true}, {2, 0.002526, 8000, true}};
    for (const Case& k : cases) {
        Param<double>(grating, "Pos", PARAM_DOUBLE) = k.gratingPos;
        double v = 0;
        // Starting 1000 steps above the pair's offset leaves 1000 times the factor, so the value
        // shows which pair was used: 2.526 for the first grating, 7.578 for the second.
        c->StepToValue(2, k.offset + 1000, &v);
        EXPECT_NEAR(v, 1000 * k.factor, 1e-9) << k.gratingPos;
        double* pair = nullptr;
        std::int32_t n = 0;
        EXPECT_EQ(Succeeded(c->GetKf(2, W(&pair), W(&n), 0)), k.kf) << k.gratingPos;
    }
    // With the Spectrometer's modes, the pairs come from the calibration table, and a mode
    // outside the table is left alone.
    IQorObject* spectrometer = nullptr;
    ASSERT_EQ(K().FindObject("Spectrometer", nullptr, &spectrometer, nullptr, nullptr), kOk);
    std::uint32_t* mode = &Param<std::uint32_t>(spectrometer, "ModeGrating", PARAM_UINT32);
    // Entry 1 is the first grating's mode and entry 2 the second's. The table has 20 entries, four
    // per mode, so modes 0 to 4 exist: 2 is inside it and 7 is not.
    mode[1] = 2;
    mode[2] = 7;
    Param<double>(grating, "Pos", PARAM_DOUBLE) = 0;
    double v = 0;
    // Mode 2 brings its own offset 1670 and factor 0.0021425, which replace the pair used above.
    c->StepToValue(2, 1670 + 1000, &v);
    EXPECT_NEAR(v, 1000 * 0.0021425, 1e-9);
    Param<double>(grating, "Pos", PARAM_DOUBLE) = 1;
    // Mode 7 has no entry in the table, so the second grating keeps the offset 8000 and factor
    // 0.007578 it had before.
    c->StepToValue(2, 8000 + 1000, &v);
    EXPECT_NEAR(v, 1000 * 0.007578, 1e-9);
}

TEST_F(SpectrographTest, FramesAndReplies) {
    struct Case {
        const char* what;
        std::int32_t channel;
        std::int32_t from, to;
        std::int32_t simPosition, simUpper; // the motor in the electronics
        std::uint8_t limitStatus;
        std::uint32_t unit;
        Frame frame;
        std::int32_t position, target;
    };
    // A full frame is 1024 steps, 0x0400. From 1008 down, the switch leaves 16 undone. In unit 0
    // with status 1 the lower switch is the zero, so the position becomes 0; with 'O' or in
    // wavenumbers the steps done are counted, 3000 - 1024 + 16 = 1992. At the upper switch it is
    // 1000 + 1024 - 16 = 2008.
    const Case cases[] = {
        {"positive, full", 2, 1000, 5000, 3000, 1 << 30, 1, 0, {0x04, 0x00, 0xFF, 0x00}, 2024, 5000},
        {"negative slit", 0, 2000, 1000, 3000, 1 << 30, 1, 0, {0x03, 0xE8, 0x00, 0xFF}, 1000, 1000},
        {"hole", 1, 10, 20, 0, 1 << 30, 1, 0, {0x00, 0x0A, 0xFF, 0x0F}, 20, 20},
        {"lower limit is zero", 2, 3000, 1000, 1008, 1 << 30, 1, 0, {0x04, 0x00, 0x00, 0x00}, 0, 0},
        {"limit with 'O'",
         2,
         3000,
         1000,
         1008,
         1 << 30,
         'O',
         0,
         {0x04, 0x00, 0x00, 0x00},
         3000 - 1024 + 16,
         3000 - 1024 + 16},
        {"limit in wavenumbers",
         2,
         3000,
         1000,
         1008,
         1 << 30,
         1,
         1,
         {0x04, 0x00, 0x00, 0x00},
         3000 - 1024 + 16,
         3000 - 1024 + 16},
        {"upper limit", 2, 1000, 3000, 0, 1008, 1, 0, {0x04, 0x00, 0xFF, 0x00}, 2008, 2008},
    };
    for (const Case& k : cases) {
        IQorController* c = Spectro();
        Param<std::uint32_t>(c, "Unit", PARAM_UINT32) = k.unit;
        (&Param<std::uint32_t>(c, "Limits", PARAM_UINT32))[0] = 10000; // the slit's range holds 5000
        Pos(c)[k.channel] = k.from;
        // The last frame byte is the motor's address. The motor is often placed elsewhere than the
        // stored position, so the result must come from the reply and not from an assumption that
        // both agree.
        electronics_->SetMotor(k.frame[3], k.simPosition, k.simUpper);
        electronics_->SetLimitStatus(k.limitStatus);
        electronics_->ClearFrames();
        ASSERT_EQ(Go(c, k.channel, k.to), kOk) << k.what;
        const auto frames = electronics_->Frames();
        ASSERT_EQ(frames.size(), 1u) << k.what;
        EXPECT_EQ(frames[0], k.frame) << k.what;
        const Poll p = Get(c, k.channel); // the next poll continues a full move
        // Only the full move has steps left. Its poll sends a second frame and reaches 2024 + 1024
        // = 3048, still moving. In the other cases the move is over, and the poll must send
        // nothing more.
        if (k.position == 2024) {
            EXPECT_EQ(p.step, 3048) << k.what;
            EXPECT_EQ(p.state & 1, 1u) << k.what;
        } else {
            EXPECT_EQ(p.step, k.position) << k.what;
            EXPECT_EQ(p.state, 0u) << k.what;
            EXPECT_EQ(electronics_->Frames().size(), 1u) << k.what;
        }
        (void)k.target;
        // Each case starts from a new kernel, so the unit and limits set above are written again
        // on the next controller.
        Restart();
    }
}

TEST_F(SpectrographTest, MoveRunsFrameByFrameAndPersistsThePosition) {
    IQorController* c = Spectro();
    Pos(c)[2] = 1000;
    electronics_->SetMotor(0x00, 1000);
    Go(c, 2, 5000);
    // Go has sent the first frame; the polls in here send the other three.
    Settle(c, 2);
    EXPECT_EQ(Get(c, 2).step, 5000);
    EXPECT_EQ(electronics_->Position(0x00), 5000);
    EXPECT_EQ(electronics_->Frames().size(), 4u); // 1024 + 1024 + 1024 + 928
    EXPECT_EQ(electronics_->Frames().back(), (Frame{0x03, 0xA0, 0xFF, 0x00}));
    Restart();
    // The controller is created again because the restart ended the old one and its storage; 5000
    // can only come from what was saved.
    EXPECT_EQ(Pos(Spectro())[2], 5000);
}

TEST_F(SpectrographTest, CapabilityWordsAndManualChannels) {
    IQorController* c = Spectro();
    // Unit 0: every channel has its left/right buttons; another unit only the spectrograph's
    // own capability bits.
    EXPECT_EQ(Get(c, 0).caps, 0x708u);
    EXPECT_EQ(Get(c, 1).caps, 0x708u);
    EXPECT_EQ(Get(c, 2).caps, 0x438u | 0x300u);
    Param<std::uint32_t>(c, "Unit", PARAM_UINT32) = 1;
    EXPECT_EQ(Get(c, 0).caps, 0x408u);
    EXPECT_EQ(Get(c, 2).caps, 0x438u);
    Param<std::uint32_t>(c, "Unit", PARAM_UINT32) = 0;
    EXPECT_EQ(Get(c, 2).back, 8000);
    // Bit 0x10 makes the slit a hand-set channel. Its capability word drops to 0x009, without the
    // buttons or any motor bits.
    Param<std::uint32_t>(c, "Use", PARAM_UINT32) = 15 | 0x10;
    const Poll slit = Get(c, 0);
    EXPECT_EQ(slit.caps, 0x009u);
    EXPECT_EQ(slit.back, 0);
    // A manual channel only copies the target: no frame.
    ASSERT_EQ(Go(c, 0, 300), kOk);
    EXPECT_EQ(Get(c, 0).step, 300);
    EXPECT_TRUE(electronics_->Frames().empty());
    // An unknown position reports bit 1.
    EXPECT_EQ(Get(c, 1).state & 2, 2u);
}

TEST_F(SpectrographTest, PausedKernelSendsNothing) {
    IQorController* c = Spectro();
    Pos(c)[2] = 1000;
    // Code 1 pauses and code 2 below resumes. A move asked for in between is kept: the channel
    // reports moving, but no frame leaves until the kernel runs again.
    K().ControlProcess(nullptr, 1);
    Go(c, 2, 2000);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(Get(c, 2).state & 1, 1u);
    EXPECT_TRUE(electronics_->Frames().empty());
    K().ControlProcess(nullptr, 2);
    Settle(c, 2);
    EXPECT_EQ(Get(c, 2).step, 2000);
}

TEST_F(SpectrographTest, ReferenceRunsWithTheEmulation) {
    struct Case {
        std::int32_t function;
        std::int32_t channel;
        std::int32_t before;
        std::int32_t after;
    };
    // The slit's offset is 200 and its upper limit 2221, which explains the end positions. A
    // stored 0 is not trusted as a start for the maximum, so that run makes a reference first,
    // while 500 goes straight up.
    const Case cases[] = {
        {1, 0, 700, 200},  // zero: reference, then the offset
        {10, 0, 700, 200}, // the same
        {0, 0, 700, 700},  // initialise: reference, offset, back to where it was
        {2, 0, 500, 2221}, // maximum without reference
        {2, 0, 0, 2221},   // maximum from an unknown zero: reference first
    };
    for (const Case& k : cases) {
        IQorController* c = Spectro("Controller.Corvina", 5);
        Pos(c)[k.channel] = k.before;
        ASSERT_EQ(c->Calibrate(k.channel, 1, k.function), kOk) << k.function;
        // The end position is read only after the idle calls, since Calibrate returning kOk does
        // not mean that the run has ended.
        Idle();
        EXPECT_EQ(Get(c, k.channel).step, k.after) << k.function << " from " << k.before;
        EXPECT_EQ(Get(c, k.channel).state, 0u) << k.function;
        Restart();
    }
}

TEST_F(SpectrographTest, ReferenceOverTheSerialElectronicsEndsAtTheOffset) {
    IQorController* c = Spectro();
    Pos(c)[2] = 5000;
    // The stored 5000 and the true 3000 disagree. The run goes down to the lower switch, takes
    // that as zero and then climbs to the offset of 8000, after which both sides agree again.
    electronics_->SetMotor(0x00, 3000); // the stored position was wrong
    ASSERT_EQ(c->Calibrate(2, 1, 1), kOk);
    Idle();
    EXPECT_EQ(Get(c, 2).step, 8000);
    EXPECT_EQ(electronics_->Position(0x00), 8000);
    // The first frame of the reference went with flag 2 (far below: 1024 steps down).
    EXPECT_EQ(electronics_->Frames().front(), (Frame{0x04, 0x00, 0x00, 0x00}));
}

TEST_F(SpectrographTest, CalibrationPositionStoredAndApproached) {
    IQorController* c = Spectro("Controller.Corvina", 5);
    Pos(c)[2] = 4321;
    // Function 7 stores the current position and function 8 goes to the stored one. The position
    // is changed to 100 in between so that the approach has a real distance to cover.
    ASSERT_EQ(c->Calibrate(2, 1, 7), kOk);
    EXPECT_EQ((&Param<std::uint32_t>(c, "Calibr", PARAM_UINT32))[0], 4321u);
    Pos(c)[2] = 100;
    ASSERT_EQ(c->Calibrate(2, 1, 8), kOk);
    Idle();
    EXPECT_EQ(Get(c, 2).step, 4321);
    // Store and approach are the grating drive's: other channels do nothing.
    ASSERT_EQ(c->Calibrate(0, 1, 7), kOk);
    EXPECT_EQ((&Param<std::uint32_t>(c, "Calibr", PARAM_UINT32))[0], 4321u);
}

TEST_F(SpectrographTest, FaultyElectronicsLeaveThePositionUnknown) {
    struct Case {
        const char* what;
        sim::Fault fault;
    };
    const Case cases[] = {{"silent", sim::Fault::kSilent},
                          {"garbled", sim::Fault::kGarbage},
                          {"late", sim::Fault::kLate},
                          {"dropped", sim::Fault::kDrop}};
    for (const Case& k : cases) {
        IQorController* c = Spectro();
        Param<std::uint32_t>(c, "Step", PARAM_UINT32) = 1024;
        Pos(c)[2] = 1000;
        pty_->SetFault(k.fault, 60000);
        // Measured on the manual clock, so the limit below bounds the time the link waits for a
        // reply, not the time the test takes.
        const std::uint64_t start = clock_.Milliseconds();
        // The move the electronics did not confirm fails, and its position is unknown.
        EXPECT_EQ(Go(c, 2, 2000), kFail) << k.what;
        EXPECT_LE(clock_.Milliseconds() - start, 7000u + 200u) << k.what;
        const Poll p = Get(c, 2);
        EXPECT_EQ(p.state & 2, 2u) << k.what;
        // After a failed exchange the motor may have moved or not, so neither the old position nor
        // the target may be kept.
        EXPECT_EQ(Pos(c)[2], -1) << k.what;
        Restart();
        // Persisted: after a restart the position is still unknown.
        IQorController* again = Spectro();
        EXPECT_EQ(Pos(again)[2], -1) << k.what;
        EXPECT_EQ(Get(again, 2).state & 2, 2u) << k.what;
        // The controller is ended before the device is reopened, so no link holds the old one. The
        // path is then registered again, because the link finds COM3 through it.
        Restart();
        pty_->Reopen();
        io::SetSerialDevicePath(kPort, pty_->Path());
    }
}

TEST_F(SpectrographTest, RepliesCountingMoreThanAskedAreRefused) {
    IQorController* c = Spectro();
    Pos(c)[2] = 1000;
    // The motor would stop at 500 of the 1000 steps asked, but the reply is made to count more
    // steps undone than were asked. Taken at its word it would put the drive behind its start, so
    // the position becomes unknown.
    electronics_->SetMotor(0x00, 0, 500);
    electronics_->SetExcessRemaining(2000);
    Go(c, 2, 2000);
    EXPECT_EQ(Pos(c)[2], -1);
    EXPECT_EQ(Get(c, 2).state & 2, 2u);
}

TEST_F(SpectrographTest, StepAboveSixteenBitsIsRefused) {
    IQorController* c = Spectro();
    // Written straight to the storage, past the checks of the accessors. A frame has two bytes for
    // the count, so 70000 would be cut to 4464; instead no frame is sent, and the position stays
    // known.
    Param<std::uint32_t>(c, "Step", PARAM_UINT32) = 70000;
    Pos(c)[2] = 1000;
    Go(c, 2, 100000);
    EXPECT_TRUE(electronics_->Frames().empty());
    EXPECT_EQ(Get(c, 2).step, 1000);
}

class FakeLinkTest : public SpectrographTest {
public:
    // The creator function has no access to the test object, so the link is handed over through a
    // shared pointer, which must be set before a controller asks for its link.
    FakeLinkTest() {
        CurrentFakeLink() = &link_;
        builtin_ = &FakeLinkCreator;
    }
    // The kernel lets go of the link before the pointer is cleared and before link_ itself is
    // destroyed, which would otherwise happen ahead of the base class's kernel_.
    ~FakeLinkTest() override {
        kernel_.reset();
        CurrentFakeLink() = nullptr;
    }
    FakeLink link_;
};

TEST_F(FakeLinkTest, AThrowingLinkGivesEFail) {
    IQorController* c = Spectro("Controller.Corvina", 6);
    Pos(c)[2] = 1000;
    // The exception must not leave the controller's interface: it becomes kFail, and the position
    // is unknown as after any failed exchange.
    link_.send = [](const std::uint8_t*, Word, Word) -> HResult { throw std::bad_alloc(); };
    EXPECT_EQ(Go(c, 2, 2000), kFail);
    EXPECT_EQ(Pos(c)[2], -1);
}

TEST_F(FakeLinkTest, AFailedExchangeReopensBeforeTheNextFrame) {
    IQorController* c = Spectro("Controller.Corvina", 6);
    Pos(c)[2] = 1000;
    int receives = 0;
    link_.receive = [&](std::uint8_t* b, Word n, Word) -> HResult {
        // An all-zero reply means no steps left and no switch reached, so the second move counts
        // as complete.
        std::fill(b, b + n, 0);
        return ++receives == 1 ? kFail : kOk;
    };
    Go(c, 2, 2000);
    ASSERT_EQ(Pos(c)[2], -1);
    // The failure left the position unknown. Putting 1000 back lets the second call start as an
    // ordinary move, so the two sends differ only in the reopen flag.
    Pos(c)[2] = 1000;
    Go(c, 2, 2000);
    ASSERT_EQ(link_.sendFlags.size(), 2u);
    EXPECT_EQ(link_.sendFlags[0] & 4, 0);
    EXPECT_EQ(link_.sendFlags[1] & 4, 4);
    EXPECT_EQ(Pos(c)[2], 2000);
}

TEST_F(FakeLinkTest, ReentryDuringAnExchangeSendsNothingAndReportsTheOffsetStart) {
    IQorController* c = Spectro("Controller.Corvina", 6);
    auto* commander = static_cast<IQorCommander*>(static_cast<IQorObject*>(Create("Commander.Corvina")));
    Pos(c)[2] = 1000;
    Poll inside;
    // Calls back into the controller while its own frame is still on the way. The nested poll must
    // neither send a second frame nor show the channel as unknown, and the outer move must still
    // end at 1500.
    link_.send = [&](const std::uint8_t*, Word, Word) -> HResult {
        const std::int32_t offset = 500;
        commander->Exec("SetPos", 0, W(&offset), 0);
        inside = Get(c, 2); // the message loop pumped during the exchange
        return kOk;
    };
    Go(c, 2, 1500);
    EXPECT_EQ(link_.sendFlags.size(), 1u);
    EXPECT_EQ(inside.step, 1500);
    EXPECT_EQ(inside.state & 2, 0u);
    EXPECT_EQ(Pos(c)[2], 1500);
}

TEST_F(SpectrographTest, ReferenceTargetsAreClampedBeforeConversion) {
    IQorController* c = Spectro("Controller.Corvina", 5);
    Pos(c)[0] = 300;
    // Far below the range means a run to the lower switch. Such a number does not fit a 32-bit
    // step, and converting it unclamped is undefined in C++.
    ASSERT_EQ(Go(c, 0, -1e14), kOk);
    // A target that is no number is refused.
    EXPECT_EQ(Go(c, 0, std::numeric_limits<double>::quiet_NaN()), kFail);
    // Both refusals leave the accepted run alone: it still ends at 0 below.
    EXPECT_EQ(Go(c, 0, 1e300), kFail);
    Settle(c, 0);
    EXPECT_EQ(Get(c, 0).step, 0); // the reference ended on the lower switch
}

// A move goes to a step within the channel's range, or is refused before a frame is sent: a
// target past the upper limit would run the drive on until its end (and past any 32-bit step).
// Below the range is the lower limit switch, the channel's zero, where the reference run goes.
TEST_F(SpectrographTest, AMovePastTheUpperLimitIsRefusedBelowTheRangeEndsAtZero) {
    const double inf = std::numeric_limits<double>::infinity();
    for (const char* name : {"Controller.Corvina", "Controller.Premono"}) {
        IQorController* c = Spectro(name);
        electronics_->ClearFrames();
        double upper = 0;
        ASSERT_EQ(c->GetInfo(0, nullptr, nullptr, nullptr, &upper, 0, 0), kOk);
        ASSERT_EQ(upper, 2221) << name;
        Pos(c)[0] = 1000;
        electronics_->SetMotor(0xFF, 1000);
        // The values sit on both sides of the largest 32-bit step, 2147483647, as well as one step
        // past the limit of 2221. Minus infinity is refused although finite targets below the
        // range are taken, since it is no number to move to.
        for (const double target : {upper + 1, 1e300, 2147483648.0, 2147483647.0, inf, -inf}) {
            EXPECT_EQ(Go(c, 0, target), kFail) << name << " " << target;
            EXPECT_EQ(Get(c, 0).step, 1000) << name << " " << target;
            EXPECT_EQ(Get(c, 0).state & 1, 0u) << name << " " << target;
            EXPECT_TRUE(electronics_->Frames().empty()) << name << " " << target;
        }
        struct Case {
            double target, end;
        };
        // The drive is sent up again between the two downward runs, so the last one has a distance
        // to cover. It ends at 0 just as the exact target 0 does.
        for (const Case k : {Case{upper, upper}, Case{0, 0}, Case{upper, upper}, Case{-1e300, 0}}) {
            ASSERT_EQ(Go(c, 0, k.target), kOk) << name << " " << k.target;
            Settle(c, 0);
            EXPECT_EQ(Get(c, 0).step, k.end) << name << " " << k.target;
            // The motor itself is compared as well, because a controller that only copied the
            // target would pass the check on its own step.
            EXPECT_EQ(electronics_->Position(0xFF), k.end) << name << " " << k.target;
        }
        Restart();
    }
}

// A move ends at its target or is refused (the rule is the model's, CorvinaModelLogic): the
// controller tells the range the rule holds to, and a refused target moves and sends nothing.
TEST_F(SpectrographTest, TargetsPastTheTopOfTheRangeAreRefused) {
    struct Case {
        const char* what;
        std::int32_t channel;
        double target;
        bool taken;
    };
    const Case cases[] = {
        {"+inf", 2, std::numeric_limits<double>::infinity(), false},
        {"one step past the slit's limit", 0, 2222, false},
        {"the hole's limit", 1, 2401, true},
        {"below the range", 1, -50, true},
    };
    for (const Case& k : cases) {
        IQorController* c = Spectro();
        Pos(c)[k.channel] = 100;
        double lower = -1, upper = -1;
        ASSERT_EQ(c->GetInfo(k.channel, nullptr, nullptr, &lower, &upper, 0, 0), kOk);
        EXPECT_EQ(lower, 0) << k.what;
        EXPECT_EQ(upper, k.channel == 0 ? 2221 : k.channel == 1 ? 2401 : 420000) << k.what;
        // The electronics outlive the single cases, so frames from an accepted move must be
        // cleared before the next one is judged.
        electronics_->ClearFrames();
        EXPECT_EQ(Go(c, k.channel, k.target), k.taken ? kOk : kFail) << k.what;
        EXPECT_EQ(electronics_->Frames().empty(), !k.taken) << k.what;
        if (!k.taken) {
            const Poll p = Get(c, k.channel);
            EXPECT_EQ(p.step, 100) << k.what;
            EXPECT_EQ(p.state & 1, 0u) << k.what;
        }
    }
    // A hand-set channel refuses below its range, and takes its zero without a frame.
    IQorController* c = Spectro();
    // Bit 0x20 does for the hole what 0x10 does for the slit. A hand-set channel has no switch to
    // stop on, so a target below zero has no meaning and is refused.
    Param<std::uint32_t>(c, "Use", PARAM_UINT32) = 15 | 0x20;
    Pos(c)[1] = 100;
    EXPECT_EQ(Go(c, 1, -50), kFail);
    EXPECT_EQ(Get(c, 1).step, 100);
    EXPECT_EQ(Go(c, 1, 0), kOk);
    EXPECT_EQ(Get(c, 1).step, 0);
}

TEST_F(SpectrographTest, PremonoCouplingAcrossARestart) {
    auto* premono = static_cast<IQorController*>(static_cast<IQorObject*>(Create("Controller.Premono")));
    IQorController* spectro = Spectro();
    // The mask picks the coupling bit 0x1000000 and the two bits 0x1000 and 0x2000, which swap
    // with it: coupled reads 0x1001000, uncoupled 0x2000. The spectrograph shows the coupling bit
    // too.
    EXPECT_EQ(Get(premono, 2).caps & 0x1003000u, 0x1001000u);
    EXPECT_EQ(Get(spectro, 2).caps & 0x1000000u, 0x1000000u);
    // Function 5 uncouples the two and function 4, at the end, couples them again. The call goes
    // to the pre-monochromator, yet the spectrograph's word changes with it.
    ASSERT_EQ(premono->Calibrate(2, 1, 5), kOk);
    EXPECT_EQ(Get(premono, 2).caps & 0x1003000u, 0x2000u);
    EXPECT_EQ(Get(spectro, 2).caps & 0x1000000u, 0u);
    const char* name = nullptr;
    premono->GetInfo(2, &name, nullptr, nullptr, nullptr, 0, 0);
    EXPECT_STREQ(name, "Premono");
    Restart();
    // The old pointers died with the kernel. The new controller must come up uncoupled from the
    // saved setting, both in the parameter and in its capability word.
    premono = static_cast<IQorController*>(static_cast<IQorObject*>(Create("Controller.Premono")));
    EXPECT_EQ(Param<std::uint32_t>(premono, "MoveModeSame", PARAM_UINT32), 0u);
    EXPECT_EQ(Get(premono, 2).caps & 0x1003000u, 0x2000u);
    EXPECT_EQ(kOk, premono->Calibrate(2, 1, 4));
    EXPECT_EQ(Get(premono, 2).caps & 0x1003000u, 0x1001000u);
}

} // namespace
} // namespace qor::test
