// The controllers' kernel-free core: the checked accessors (a refused value changes nothing
// and says why), the edit copy of the set-up dialog, the calibration table of the grating
// modes, the capability words, and the motor frames and replies against the electronics
// simulator, without a kernel.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "corvina_model.h"
#include "corvina_sim.h"

namespace qor::test {
namespace {

using corvina::SpectroField;

struct Spectro : corvina::SpectroModel {};
struct Wheel : corvina::FilterModel {};
struct Selector : corvina::SelectorModel {
    explicit Selector(double pos = 654.6) : SelectorModel(pos, {632.81, 441.6, 325}, {"He-Ne"}) {}
};

TEST(CorvinaModelAccess, RefusesWhatTheSpectrographCannotUseAndKeepsTheValue) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* what;
        SpectroField field;
        int index;
        double value;
        const char* named;
    };
    const Case cases[] = {
        {"no steps per frame", SpectroField::Step, 0, 0, "Step[0]"},
        {"more steps than a frame carries", SpectroField::Step, 0, 65536, "Step[0]"},
        {"an interface past the list", SpectroField::Interf, 0, 8, "CorvinaInterf[0]"},
        {"a unit other than nm and 1/cm", SpectroField::Unit, 0, 2, "Unit[0]"},
        {"a factor that is no number", SpectroField::Kf, 4, nan, "Kf[4]"},
        {"an infinite back-lash", SpectroField::Back, 2, std::numeric_limits<double>::infinity(), "Back[2]"},
        {"a table entry past the table", SpectroField::SelKf, 20, 1, "SelKf has no entry 20"},
        {"a position between steps", SpectroField::Pos, 1, 1.5, "Pos[1]"},
        {"a negative limit", SpectroField::Limits, 0, -1, "Limits[0]"},
        {"a limit past 32 bits", SpectroField::Limits, 2, 4294967296.0, "Limits[2]"},
    };
    for (const Case& c : cases) {
        Spectro m;
        const double before =
            m.Get(c.field, c.index < corvina::SpectroModel::FieldCount(c.field) ? c.index : 0);
        EXPECT_FALSE(m.Set(c.field, c.index, c.value)) << c.what;
        EXPECT_NE(m.Refusal().find(c.named), std::string::npos) << c.what << ": " << m.Refusal();
        EXPECT_EQ(m.Get(c.field, c.index < corvina::SpectroModel::FieldCount(c.field) ? c.index : 0), before)
            << c.what;
    }
    Spectro m;
    EXPECT_TRUE(m.Set(SpectroField::Step, 65535));
    EXPECT_TRUE(m.Set(SpectroField::Interf, 7));
    EXPECT_TRUE(m.Set(SpectroField::Pos, 0, -1)); // unknown
    EXPECT_EQ(m.Get(SpectroField::Pos, 0), -1);
    EXPECT_FALSE(m.SetFormat(3, "%g"));
    EXPECT_EQ(m.Get(SpectroField::Kf, 10), 0); // outside: nothing, not a neighbour
}

TEST(CorvinaModelAccess, AnEditCopyIsTakenWholeOrNotAtAll) {
    Spectro controller;
    corvina::SpectroModel edit = controller;
    ASSERT_TRUE(edit.Set(SpectroField::Kf, 1, 150));
    ASSERT_TRUE(edit.Set(SpectroField::Limits, 0, 5000));
    EXPECT_FALSE(edit.Set(SpectroField::Step, 0));
    EXPECT_EQ(controller.Get(SpectroField::Kf, 1), 200);
    EXPECT_EQ(controller.Get(SpectroField::Limits, 0), 2221);
    controller.Apply(edit);
    EXPECT_EQ(controller.Get(SpectroField::Kf, 1), 150);
    EXPECT_EQ(controller.Get(SpectroField::Limits, 0), 5000);
    EXPECT_EQ(controller.Get(SpectroField::Step), 1024);
}

TEST(CorvinaModelLogic, CalibrationPairsFollowTheMountedModes) {
    Spectro m;
    const std::uint32_t modes[3] = {0, 2, 4};
    m.LoadCalibration(modes, 3);
    EXPECT_EQ(m.Get(SpectroField::Kf, 4), m.Get(SpectroField::SelKf, 8));  // mode 2, first grating
    EXPECT_EQ(m.Get(SpectroField::Kf, 7), m.Get(SpectroField::SelKf, 19)); // mode 4, second grating offset
    ASSERT_TRUE(m.Set(SpectroField::Kf, 5, 1234));
    m.StoreCalibration(modes, 3);
    EXPECT_EQ(m.Get(SpectroField::SelKf, 9), 1234);
    // A mode outside the table and a short mode list leave the pairs alone.
    const std::uint32_t outside[3] = {0, 5, 9};
    const double kf4 = m.Get(SpectroField::Kf, 4);
    m.LoadCalibration(outside, 3);
    m.LoadCalibration(modes, 2);
    EXPECT_EQ(m.Get(SpectroField::Kf, 4), kf4);
    // The pair's conversion and back; a factor of 0 passes values through.
    EXPECT_DOUBLE_EQ(m.PairStep(2, m.PairValue(2, 9000)), 9000);
    ASSERT_TRUE(m.Set(SpectroField::Kf, 0, 0));
    EXPECT_EQ(m.PairStep(0, 77), 77);
}

TEST(CorvinaModelLogic, CapabilityWords) {
    struct Case {
        std::uint32_t use, unit;
        std::int32_t channel;
        std::uint32_t coupling, caps;
    };
    const Case cases[] = {
        {15, 0, 0, 0, 0x708},        {15, 1, 0, 0, 0x408},         {15, 0, 2, 0x1000000, 0x1000738},
        {15 | 0x40, 0, 2, 0, 0x039}, {15 | 0x200, 0, 1, 0, 0x408}, {15 | 0x10, 1, 0, 0, 0x009},
    };
    for (const Case& c : cases) {
        Spectro m;
        ASSERT_TRUE(m.Set(SpectroField::Use, c.use));
        ASSERT_TRUE(m.Set(SpectroField::Unit, c.unit));
        EXPECT_EQ(m.CapsWord(c.channel, c.coupling), c.caps) << c.use << " " << c.unit << " " << c.channel;
    }
}

// The frames the model makes, answered by the electronics simulator in process.
// The range a channel tells and the targets a move may start with: a number, at most the top
// of the range and a 32-bit step; below the range the drive stops on its lower switch (a
// reference goes there), except on a hand-set channel, which has none.
TEST(CorvinaModelLogic, TheRangeAndTheTargetsAMoveTakes) {
    Spectro m;
    const double inf = std::numeric_limits<double>::infinity();
    ASSERT_TRUE(m.Set(SpectroField::Limits, 0, 3000));
    double lower = -1, upper = -1;
    m.StepRange(0, &lower, &upper);
    EXPECT_EQ(lower, 0);
    EXPECT_EQ(upper, 3000);
    struct Case {
        const char* what;
        std::int32_t channel;
        double target;
        bool taken;
    };
    const Case cases[] = {
        {"no channel", 3, 0, false},
        {"no number", 0, std::numeric_limits<double>::quiet_NaN(), false},
        {"+inf", 0, inf, false},
        {"-inf", 0, -inf, false},
        {"the top", 0, 3000, true},
        {"rounds to the top", 0, 3000.4, true},
        {"past the top", 0, 3000.6, false},
        {"a reference below", 0, -1e14, true},
        {"the hole's top", 1, 2401, true},
        {"past the hole's top", 1, 2402, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(m.TakesTarget(c.channel, c.target), c.taken) << c.what;
    // The wavenumber unit tells a wide range, still held to 32-bit steps.
    ASSERT_TRUE(m.Set(SpectroField::Unit, 1));
    m.StepRange(2, &lower, &upper);
    EXPECT_EQ(upper, 1e16);
    EXPECT_TRUE(m.TakesTarget(2, 2147483647.0));
    EXPECT_FALSE(m.TakesTarget(2, 2147483648.0));
    // A hand-set channel: nothing below its range.
    ASSERT_TRUE(m.Set(SpectroField::Use, 15 | 0x10));
    EXPECT_FALSE(m.TakesTarget(0, -1));
    EXPECT_TRUE(m.TakesTarget(0, 0));
}

// A move goes by frames of at most `Step` steps either way; a `Step` no frame carries sends none.
TEST(CorvinaModelLogic, FrameStepCounts) {
    Spectro m;
    struct Case {
        std::int32_t from, to;
        std::int64_t delta;
    };
    const Case cases[] = {{0, 500, 500},
                          {0, 5000, 1024},
                          {5000, 0, -1024},
                          {-1, 3, 4},
                          {-2147483647 - 1, 2147483647, 1024},
                          {2147483647, -2147483647 - 1, -1024}};
    for (const Case& c : cases) {
        std::int64_t d = 0;
        ASSERT_TRUE(m.FrameDelta(c.from, c.to, &d));
        EXPECT_EQ(d, c.delta) << c.from << " -> " << c.to;
    }
    ASSERT_TRUE(m.Set(SpectroField::Step, 65535));
    std::int64_t d = 0;
    ASSERT_TRUE(m.FrameDelta(0, 100000, &d));
    EXPECT_EQ(d, 65535);
    // The registered storage may hold what the accessors refuse (an ini file's 0).
    struct Raw : corvina::SpectroModel {
        void Zero() { step_ = 0; }
    } raw;
    raw.Zero();
    EXPECT_FALSE(raw.FrameDelta(0, 100, &d));
}

TEST(CorvinaModelOnElectronics, FramesAndRepliesMoveAndStopAtTheSwitches) {
    sim::CorvinaElectronics electronics;
    electronics.SetMotor(sim::CorvinaElectronics::kSlit, 100, 1000);
    auto exchange = [&](int channel, std::int32_t before, std::int64_t delta, std::uint32_t unit) {
        const auto frame = corvina::StepFrame(channel, delta);
        const std::string reply =
            electronics.OnBytes(std::string_view(reinterpret_cast<const char*>(frame.data()), frame.size()));
        EXPECT_EQ(reply.size(), 3u);
        std::uint8_t bytes[3] = {};
        for (std::size_t i = 0; i < 3 && i < reply.size(); ++i)
            bytes[i] = static_cast<std::uint8_t>(reply[i]);
        return corvina::ReadStepReply(before, delta, bytes, unit);
    };
    // Up 200: arrives.
    auto r = exchange(0, 100, 200, 0);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.position, 300);
    EXPECT_FALSE(r.retarget);
    EXPECT_EQ(electronics.Position(sim::CorvinaElectronics::kSlit), 300);
    // Up 900: the upper switch stops it at 1000, which becomes the target.
    r = exchange(0, 300, 900, 0);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.position, 1000);
    EXPECT_TRUE(r.retarget);
    EXPECT_EQ(r.target, 1000);
    // Down past the lower switch in steps: the position is the switch, 0.
    r = exchange(0, 1000, -1500, 0);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.position, 0);
    EXPECT_EQ(r.target, 0);
    // The same in wavenumbers counts the steps done.
    electronics.SetMotor(sim::CorvinaElectronics::kSpectro, 50);
    r = exchange(2, 5000, -80, 1);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.position, 4950);
    // A faulty unit answering more steps than asked is refused.
    electronics.SetExcessRemaining(5);
    r = exchange(1, 10, 3, 0);
    EXPECT_FALSE(r.ok);
    // The frames on the wire: count high and low, direction, motor.
    const auto frames = electronics.Frames();
    ASSERT_EQ(frames.size(), 5u);
    EXPECT_EQ(frames[1], (std::array<std::uint8_t, 4>{0x03, 0x84, 0xFF, 0xFF}));
    EXPECT_EQ(frames[2], (std::array<std::uint8_t, 4>{0x05, 0xDC, 0x00, 0xFF}));
    EXPECT_EQ(frames[3], (std::array<std::uint8_t, 4>{0x00, 0x50, 0x00, 0x00}));
    EXPECT_EQ(frames[4], (std::array<std::uint8_t, 4>{0x00, 0x03, 0xFF, 0x0F}));
}

TEST(CorvinaModelAccess, FilterNamesAndSelectorLists) {
    Wheel wheel;
    EXPECT_TRUE(wheel.SetFilterName(7, "D 5"));
    EXPECT_FALSE(wheel.SetFilterName(8, "D 6"));
    EXPECT_NE(wheel.Refusal().find("no filter 8"), std::string::npos);
    EXPECT_EQ(wheel.FilterNames().size(), 8u);
    EXPECT_EQ(wheel.NearestFilter(0.7), 2u);
    EXPECT_EQ(corvina::FilterModel::NameValue("D 0.3"), 0.3);

    Selector lasers;
    const auto values = lasers.Values();
    EXPECT_FALSE(lasers.SetLists({"a", "b"}, {1, std::nan("")}));
    EXPECT_EQ(lasers.Values(), values);
    EXPECT_FALSE(lasers.SetEntry(3, "x", 500));
    EXPECT_FALSE(lasers.SetEntry(1, "x", std::numeric_limits<double>::infinity()));
    EXPECT_FALSE(lasers.SetPosition(std::nan("")));
    EXPECT_EQ(lasers.Position(), 654.6);
    ASSERT_TRUE(lasers.SetEntry(2, "514.5 nm", 514.5));
    EXPECT_EQ(lasers.Names().size(), 3u); // grown to reach the entry
    EXPECT_EQ(lasers.Nearest(500), 2);
}

// A stored position that names no entry of the list is settled on one: the entry whose value
// it holds, else the first; a position that is an entry, or a selector without a list, stays.
TEST(CorvinaModelLogic, APositionThatIsNoEntrySettlesOnOne) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double stored;
        bool list;
        double settled;
    };
    const Case cases[] = {
        {654.6, true, 0}, {441.6, true, 1}, {325, true, 2}, {2, true, 2},          {1.5, true, 1.5},
        {3, true, 0},     {-1, true, 0},    {nan, true, 0}, {654.6, false, 654.6},
    };
    for (const Case& c : cases) {
        Selector lasers(c.stored);
        if (!c.list) {
            ASSERT_TRUE(lasers.SetLists({}, {}));
        }
        const bool moved = lasers.SettleOnEntry();
        EXPECT_EQ(lasers.Position(), c.settled) << c.stored;
        EXPECT_EQ(moved, !(c.settled == c.stored)) << c.stored;
        EXPECT_FALSE(lasers.SettleOnEntry()) << c.stored;
    }
}

} // namespace
} // namespace qor::test
