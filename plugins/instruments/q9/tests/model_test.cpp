// The controller's kernel-free core: its checked accessors (a refused value changes nothing and
// says why), the edit copy of the pages, the corrections of ini values, the position
// conversions, and the state driving the communication object over the board simulator
// without any kernel.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>

#include "q9.h"
#include "q9_model.h"
#include "q9_sim.h"
#include "qor/io/serial.h"
#include "qor/os/clock.h"
#include "qor/sim/sim.h"

namespace qor::test {
namespace {

using q9::Q9Field;
using q9::Q9Model;

// What the kernel does when it reads the ini files: it writes the storage directly.
class IniModel : public Q9Model {
public:
    void WriteNbPositions(int ch, std::uint32_t v) { NbPositions[ch] = v; }
    void WriteCurrentPos(int ch, std::int32_t v) { CurrentPos[ch] = v; }
};

TEST(Q9ModelAccess, RefusesWhatTheControllerCannotUseAndKeepsTheValue) {
    const double nan = std::numeric_limits<double>::quiet_NaN(),
                 inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* what;
        std::function<bool(Q9Model&)> set;
        std::function<double(const Q9Model&)> get;
        const char* named; // part of the refusal
    };
    const Case cases[] = {
        {"coefficient NaN", [&](Q9Model& m) { return m.Set(Q9Field::SpectroKoeff, 1, nan); },
         [](const Q9Model& m) { return m.Get(Q9Field::SpectroKoeff, 1); }, "SpectroKoeff[1]"},
        {"focal infinite", [&](Q9Model& m) { return m.Set(Q9Field::Focal, 0, inf); },
         [](const Q9Model& m) { return m.Get(Q9Field::Focal, 0); }, "Focal[0]"},
        {"address negative", [](Q9Model& m) { return m.Set(Q9Field::Address, q9::kSlit, -1); },
         [](const Q9Model& m) { return m.Get(Q9Field::Address, q9::kSlit); }, "Address[0]"},
        {"address past 32 bits", [](Q9Model& m) { return m.Set(Q9Field::Address, q9::kSlit, 4294967296.0); },
         [](const Q9Model& m) { return m.Get(Q9Field::Address, q9::kSlit); }, "Address[0]"},
        {"speed not whole", [](Q9Model& m) { return m.Set(Q9Field::Speed, q9::kHole, 1.5); },
         [](const Q9Model& m) { return m.Get(Q9Field::Speed, q9::kHole); }, "Speed[2]"},
        {"current position past 32 bits",
         [](Q9Model& m) { return m.Set(Q9Field::CurrentPos, q9::kSlit, 2147483648.0); },
         [](const Q9Model& m) { return m.Get(Q9Field::CurrentPos, q9::kSlit); }, "CurrentPos[0]"},
        {"seven positions", [](Q9Model& m) { return m.Set(Q9Field::NbPositions, q9::kFilter, 7); },
         [](const Q9Model& m) { return m.Get(Q9Field::NbPositions, q9::kFilter); }, "NbPositions[3]"},
        {"grating index 4", [](Q9Model& m) { return m.Set(Q9Field::CurrentPos, q9::kGrating, 4); },
         [](const Q9Model& m) { return m.Get(Q9Field::CurrentPos, q9::kGrating); }, "no grating"},
        {"laser switch 2", [](Q9Model& m) { return m.Set(Q9Field::LaserActive, 3, 2); },
         [](const Q9Model& m) { return m.Get(Q9Field::LaserActive, 3); }, "LaserActive[3]"},
        {"channel 20", [](Q9Model& m) { return m.Set(Q9Field::Address, 20, 1); },
         [](const Q9Model& m) { return m.Get(Q9Field::Address, 19); }, "Address has no entry 20"},
        {"grating 4 of a per-grating value", [](Q9Model& m) { return m.Set(Q9Field::Angle, 4, 10); },
         [](const Q9Model& m) { return m.Get(Q9Field::Angle, 3); }, "Angle has no entry 4"},
        {"position 7", [](Q9Model& m) { return m.SetPositionStep(6, q9::kSlit, 1); },
         [](const Q9Model& m) { return static_cast<double>(m.PositionStep(5, q9::kSlit)); }, "Position7"},
        {"position step negative", [](Q9Model& m) { return m.SetPositionStep(0, q9::kSlit, -3); },
         [](const Q9Model& m) { return static_cast<double>(m.PositionStep(0, q9::kSlit)); }, "Position1[0]"},
        {"position value NaN", [&](Q9Model& m) { return m.SetPositionValue(2, q9::kLaser, nan); },
         [](const Q9Model& m) { return m.PositionValue(2, q9::kLaser); }, "Values3[5]"},
        {"name of channel -1", [](Q9Model& m) { return m.SetChannelName(-1, "x"); },
         [](const Q9Model& m) { return static_cast<double>(m.ChannelName(0).size()); },
         "Name has no entry -1"},
    };
    for (const Case& c : cases) {
        Q9Model m;
        const double before = c.get(m);
        EXPECT_FALSE(c.set(m)) << c.what;
        EXPECT_NE(m.Refusal().find(c.named), std::string::npos) << c.what << ": " << m.Refusal();
        EXPECT_EQ(c.get(m), before) << c.what;
    }
}

TEST(Q9ModelAccess, TakesTheEdgesOfEachRange) {
    Q9Model m;
    EXPECT_TRUE(m.Set(Q9Field::NbPositions, q9::kFilter, 6));
    EXPECT_TRUE(m.Set(Q9Field::Address, q9::kSlit, 4294967295.0));
    EXPECT_EQ(m.GetU(Q9Field::Address, q9::kSlit), 4294967295u);
    EXPECT_TRUE(m.Set(Q9Field::CurrentPos, q9::kSpectro, -2147483648.0));
    EXPECT_EQ(m.GetI(Q9Field::CurrentPos, q9::kSpectro), INT32_MIN);
    EXPECT_TRUE(m.Set(Q9Field::CurrentPos, q9::kGrating, 3));
    EXPECT_TRUE(m.Set(Q9Field::LinOffset, 2, -40));
    EXPECT_EQ(m.GetI(Q9Field::LinOffset, 2), -40);
    EXPECT_TRUE(m.Set(Q9Field::FixedSpectroValue, -12.5));
    EXPECT_EQ(m.Get(Q9Field::FixedSpectroValue), -12.5);
    EXPECT_TRUE(m.SetPositionStep(5, q9::kReflection, 0));
    // Reading outside a parameter gives nothing rather than a neighbour's value.
    EXPECT_EQ(m.Get(Q9Field::Address, 20), 0);
    EXPECT_EQ(m.Get(Q9Field::Address, -1), 0);
    EXPECT_EQ(m.PositionName(6, 0), "");
    EXPECT_EQ(q9::Q9Model::FieldCount(Q9Field::SlitHoleOffset), 9);
    EXPECT_STREQ(q9::Q9Model::FieldName(Q9Field::ElectronicRestared), "ElectronicRestared");
}

TEST(Q9ModelAccess, AnEditCopyIsTakenWholeOrNotAtAll) {
    Q9Model controller;
    const double speed = controller.Get(Q9Field::Speed, q9::kSlit);
    Q9Model edit = controller;
    ASSERT_TRUE(edit.Set(Q9Field::Speed, q9::kSlit, 999));
    ASSERT_TRUE(edit.SetPositionName(0, q9::kSlit, "narrow"));
    EXPECT_FALSE(edit.Set(Q9Field::SpectroKoeff, 0, std::nan("")));
    // The page refuses here: the controller still holds what it held.
    EXPECT_EQ(controller.Get(Q9Field::Speed, q9::kSlit), speed);
    EXPECT_EQ(controller.PositionName(0, q9::kSlit), "");
    controller.Apply(edit);
    EXPECT_EQ(controller.Get(Q9Field::Speed, q9::kSlit), 999);
    EXPECT_EQ(controller.PositionName(0, q9::kSlit), "narrow");
    EXPECT_EQ(controller.Refusal(), "");
}

TEST(Q9ModelLogic, IniValuesOutsideTheirRangeAreCorrectedBeforeUse) {
    IniModel m;
    m.WriteNbPositions(q9::kFilter, 40);
    m.WriteCurrentPos(q9::kGrating, 9);
    EXPECT_EQ(m.Positions(q9::kFilter), 6); // bounded even before the correction
    EXPECT_EQ(m.Grating(), 0);
    const auto notes = m.Correct();
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_NE(notes[0].find("NbPositions of channel 3 (40)"), std::string::npos);
    EXPECT_NE(notes[1].find("CurrentPos of the grating (9)"), std::string::npos);
    EXPECT_EQ(m.GetU(Q9Field::NbPositions, q9::kFilter), 6u);
    EXPECT_EQ(m.GetI(Q9Field::CurrentPos, q9::kGrating), 0);
    EXPECT_TRUE(m.Correct().empty());
}

TEST(Q9ModelLogic, PositionsIndexesAndValues) {
    Q9Model m;
    // Lasers: indexes count the active ones only.
    ASSERT_TRUE(m.Set(Q9Field::LaserActive, 1, 0));
    std::int32_t index = -1;
    m.ChannelStepToIndex(q9::kLaser, 30, &index); // laser 3 (532) is the second active one
    EXPECT_EQ(index, 1);
    index = -1;
    m.ChannelStepToIndex(q9::kLaser, 163, &index); // the inactive one has no index
    EXPECT_EQ(index, -1);
    double step = -1;
    EXPECT_TRUE(m.ChannelIndexToStep(q9::kLaser, &step, 1));
    EXPECT_EQ(step, 30);
    // Past the positions of a channel: no step and a failure, so lists end.
    step = -1;
    EXPECT_FALSE(m.ChannelIndexToStep(q9::kSlit, &step, 3));
    EXPECT_EQ(step, -1);
    EXPECT_FALSE(m.ChannelIndexToStep(q9::kGrating, &step, 4));
    double value = 0;
    m.ChannelStepToValue(q9::kSlit, 60, &value);
    EXPECT_EQ(value, 100);
    m.ChannelValueToStep(q9::kHole, &step, 300);
    EXPECT_EQ(step, 463);
    // The spectrograph: the grating equation of the grating in use, and back.
    ASSERT_TRUE(m.Set(Q9Field::CurrentPos, q9::kGrating, 1));
    const q9::Grating g = m.SpectroGrating(m.Grating());
    double nm = 0, back = 0;
    ASSERT_TRUE(q9::GratingStepToValue(g, 150000, &nm));
    ASSERT_TRUE(q9::GratingValueToStep(g, nm, &back));
    EXPECT_NEAR(back, 150000, 1e-6);
    // A coefficient of 0 has no answer.
    ASSERT_TRUE(m.Set(Q9Field::SpectroKoeff, 1, 0));
    EXPECT_FALSE(q9::GratingValueToStep(m.SpectroGrating(1), 500, &back));
}

// The core's state driving the communication object over the simulated board: no kernel.
class Q9ModelOnBoard : public ::testing::Test {
public:
    Q9ModelOnBoard() : scoped_(clock_) {
        auto& motors = board_->Motors();
        motors.AddStepper(5, 60); // slit at its second position
        motors.AddStepper(2, 0);  // filter
        board_->AddSpectro(1, 200000, 0);
        pty_ = std::make_unique<sim::PtyDevice>(board_);
        io::SetSerialDevicePath(3, pty_->Path());
    }
    ~Q9ModelOnBoard() override {
        pty_.reset();
        io::SetSerialDevicePath(3, "");
    }

protected:
    os::ManualClock clock_{1000};
    os::ScopedClock scoped_;
    std::shared_ptr<sim::q9::Q9Board> board_ = std::make_shared<sim::q9::Q9Board>(0);
    std::unique_ptr<sim::PtyDevice> pty_;
};

// Which moves may start, checked for every channel of a list before any moves: a channel the
// instrument does not have, a reading, a target past the channel's range or no number moves
// nothing; the spectrograph past its limit goes to the limit, the lamp's -1 is its stored
// intensity, the diode takes only its gains.
TEST(Q9ModelLogic, MovesThatMayStart) {
    Q9Model m;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* what;
        int channel;
        double target;
        bool taken;
    };
    const Case cases[] = {
        {"no channel", q9::kChannels, 0, false},
        {"no number", q9::kSlit, nan, false},
        {"infinity", q9::kSlit, std::numeric_limits<double>::infinity(), false},
        {"past 32 bits", q9::kSpectro, 3e9, false},
        {"slit within", q9::kSlit, 102, true},
        {"slit at the top", q9::kSlit, 1000000, true},
        {"slit past the top", q9::kSlit, 1000001, false},
        {"slit past the bottom", q9::kSlit, -1001, false},
        {"spectrograph past its limit", q9::kSpectro, 2147483647.0, true},
        {"grating", q9::kGrating, 3, true},
        {"no grating", q9::kGrating, 4, false},
        {"laser between its lines", q9::kLaser, 200, true},
        {"absent polarizer", q9::kPolarizer2, 10, false},
        {"present polarizer", q9::kPolarizer1, 10, true},
        {"a temperature", q9::kSysTemp1, 20, false},
        {"absent fiber entrance", q9::kFiberEntrance, 1, false},
        {"lamp's stored intensity", q9::kWhiteLamp, -1, true},
        {"lamp past full", q9::kWhiteLamp, 101, false},
        {"diode gain from a reading the absent diode lacks", q9::kReflection, 0, false},
        {"diode gain 30", q9::kReflection, 30, true},
        {"no diode gain", q9::kReflection, 2, false},
        {"a denormal is no gain", q9::kReflection, std::numeric_limits<double>::denorm_min(), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(m.TakesTarget(c.channel, c.target), c.taken) << c.what;
    // A temperature channel fitted is still a reading.
    ASSERT_TRUE(m.Set(Q9Field::Present, q9::kSysTemp1, 1));
    EXPECT_FALSE(m.TakesTarget(q9::kSysTemp1, 20));
    ASSERT_TRUE(m.Set(Q9Field::Present, q9::kPolarizer2, 1));
    EXPECT_TRUE(m.TakesTarget(q9::kPolarizer2, 10));
    ASSERT_TRUE(m.Set(Q9Field::Present, q9::kReflection, 1));
    EXPECT_TRUE(m.TakesTarget(q9::kReflection, 0)) << "diode gain from the reading";
}

// A spectrograph move ends at most at the limit of the grating in use, the board counting down;
// a long one (from where the spectrograph is) goes at MaxInitSpeed.
TEST(Q9ModelLogic, SpectrographMoves) {
    Q9Model m;
    ASSERT_TRUE(m.Set(Q9Field::SpectroLimits, 0, 500000));
    ASSERT_TRUE(m.Set(Q9Field::CurrentPos, q9::kSpectro, 0));
    struct Case {
        std::int32_t step, end;
        bool clamped, fast;
    };
    const Case cases[] = {{1000, 1000, false, false},   {75000, 75000, false, false},
                          {75001, 75001, false, true},  {500000, 500000, false, true},
                          {500001, 500000, true, true}, {2147483647, 500000, true, true},
                          {-500, -500, false, false}};
    for (const Case& c : cases) {
        const Q9Model::SpectroMove move = m.SpectroMoveTo(c.step);
        EXPECT_EQ(move.end, c.end) << c.step;
        EXPECT_EQ(move.board, -c.end) << c.step;
        EXPECT_EQ(move.clamped, c.clamped) << c.step;
        EXPECT_EQ(move.fast, c.fast) << c.step;
    }
    // The distance counts from where the spectrograph is (its position, as the board counts).
    ASSERT_TRUE(m.Set(Q9Field::CurrentPos, q9::kSpectro, 400000));
    EXPECT_FALSE(m.SpectroMoveTo(400000).fast);
}

TEST_F(Q9ModelOnBoard, ReadsAndMovesByTheModelsParameters) {
    ASSERT_EQ(sdk::Kernel(), nullptr);
    Q9Model m;
    q9::CCommunicationQ9 comm;
    auto read = [&](int ch, int* position) {
        int status = 0;
        return comm.GetMotorPosition(m.Kind(ch), static_cast<int>(m.GetU(Q9Field::Address, ch)),
                                     static_cast<int>(m.GetU(Q9Field::MotorType, ch)), position, &status,
                                     m.GetI(Q9Field::CurrentPos, ch), nullptr);
    };
    int position = -1;
    ASSERT_EQ(read(q9::kSlit, &position), kOk);
    EXPECT_EQ(position, 60);
    std::int32_t index = -1;
    m.ChannelStepToIndex(q9::kSlit, position, &index);
    EXPECT_EQ(index, 1);
    double um = 0;
    m.ChannelStepToValue(q9::kSlit, position, &um);
    EXPECT_EQ(um, 100);
    // The filter to its third position (0.6 od) at the model's speed.
    double step = 0;
    m.ChannelValueToStep(q9::kFilter, &step, 0.6);
    ASSERT_EQ(step, 120);
    ASSERT_EQ(comm.MoveMotor(m.Kind(q9::kFilter), static_cast<int>(m.GetU(Q9Field::Address, q9::kFilter)),
                             static_cast<int>(m.GetU(Q9Field::MotorType, q9::kFilter)),
                             static_cast<int>(step), static_cast<int>(m.GetU(Q9Field::Speed, q9::kFilter)),
                             static_cast<int>(m.GetU(Q9Field::Acceleration, q9::kFilter))),
              kOk);
    clock_.Advance(60000);
    ASSERT_EQ(read(q9::kFilter, &position), kOk);
    EXPECT_EQ(position, 120);
    // The same model in simulation drives nothing.
    ASSERT_TRUE(m.Set(Q9Field::Simulation, 1));
    EXPECT_EQ(m.Kind(q9::kFilter), q9::kBusNone);
}

} // namespace
} // namespace qor::test
