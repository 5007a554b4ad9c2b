// The instrument's settings and conversions without a kernel: the accessors refuse what is out of
// range and keep the stored value; the conversions of the factory settings; the grating equation
// with the angles the controller would read from the spectrometer.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "qor/halcyon/core/state.h"

namespace qor::halcyon {
namespace {

// NaN compares false with everything, so a check written as "below the minimum or above the
// maximum" would let it pass; the refusal cases need it for that reason.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// A state on the factory settings, with the spectrometer's grating angles given by the test.
class TestState : public State {
public:
    // Two fresh states hold the same settings, which lets the refusal test use an untouched one as
    // its reference.
    TestState() { SetDefaults(); }
    std::vector<double> angles;
    int angleLoads = 0;
    void SetEAngle(int g, double e) { EAngles[g] = e; }

protected:
    // Stands in for the read from the spectrometer and counts how often it is asked for. The
    // vector may be empty or hold fewer angles than there are gratings, as the test chooses.
    void LoadSpectroAngles() override {
        ++angleLoads;
        SpectroAngles = angles;
    }
};

TEST(HalcyonState, SettersRefuseWhatIsOutOfRangeAndKeepTheSetting) {
    TestState s;
    MotorSettings good;
    ASSERT_EQ(s.GetMotor(kWhiteLamp, &good), kOk);
    // Reads the filter's motor settings, alters them through the given change and writes them
    // back, so the altered field is the only difference SetMotor sees.
    auto motor = [](std::function<void(MotorSettings&)> change) {
        // The change is captured by value because the returned closure sits in the table and runs
        // long after the argument is gone.
        return [change](TestState& t) {
            MotorSettings m;
            t.GetMotor(kFilter, &m);
            change(m);
            return t.SetMotor(kFilter, m);
        };
    };
    auto laser = [](double wavelength, double notch) {
        return [=](TestState& t) { return t.SetLaser(2, {wavelength, notch, "x"}); };
    };
    // std::function gives closures of different types one type, so setters and Check methods can
    // share a single table and a single loop.
    struct Case {
        const char* what;
        std::function<HResult(TestState&)> set;
    };
    // The counts kComms, kChannels, kFilters and kLasers serve here as indexes one past the last
    // entry: commutation 18 is refused while 17 is accepted further down.
    const Case refused[] = {
        {"commutation -1", [](TestState& t) { return t.SetActiveCommutation(-1); }},
        {"commutation 18", [](TestState& t) { return t.SetActiveCommutation(kComms); }},
        {"electronics 3", [](TestState& t) { return t.SetElectronics(3); }},
        {"electronics -1", [](TestState& t) { return t.SetElectronics(-1); }},
        {"negative spectro limit", [](TestState& t) { return t.SetSpectroLimit(-1); }},
        {"switch 2",
         [](TestState& t) {
             // Only the second switch is out of range; the other four are 0, so the refusal has to
             // come from that one value.
             return t.SetOptions({0, 2, 0, 0, 0});
         }},
        {"motor of no channel", [](TestState& t) { return t.SetMotor(kChannels, MotorSettings{}); }},
        {"NaN coefficient", motor([](MotorSettings& m) { m.koef = kNaN; })},
        {"infinite coefficient", motor([](MotorSettings& m) { m.koef = -kInf; })},
        {"address 356", motor([](MotorSettings& m) { m.address = 356; })},
        {"address -2", motor([](MotorSettings& m) { m.address = -2; })},
        {"negative speed", motor([](MotorSettings& m) { m.speed = -1; })},
        {"negative acceleration", motor([](MotorSettings& m) { m.acceleration = -1; })},
        {"present 3", motor([](MotorSettings& m) { m.present = 3; })},
        {"filter 9", [](TestState& t) { return t.SetFilter(kFilters, "x", true); }},
        {"laser 7", [](TestState& t) { return t.SetLaser(kLasers, {}); }},
        {"NaN wavelength", laser(kNaN, 0)},
        {"negative wavelength", laser(-1, 0)},
        {"infinite notch", laser(633, kInf)},
        {"detector 2", [](TestState& t) { return t.SetDetectorCenter(2, 10); }},
        {"negative centre", [](TestState& t) { return t.SetDetectorCenter(0, -1); }},
        {"inversion 2", [](TestState& t) { return t.SetDetectorInversion(1, 2); }},
        {"spectro settings: NaN scale",
         [](TestState& t) {
             // A default-built struct with one bad element in the middle of its array: a check
             // that looked at the first element alone would miss it.
             SpectroSettings x;
             x.scales[3] = kNaN;
             return t.CheckSpectroSettings(x);
         }},
        {"spectro settings: negative grooves",
         [](TestState& t) {
             SpectroSettings x;
             x.gratings[1] = -1200;
             return t.CheckSpectroSettings(x);
         }},
        {"spectro settings: address 400",
         [](TestState& t) {
             SpectroSettings x;
             x.addresses[2] = 400;
             return t.CheckSpectroSettings(x);
         }},
        {"grating settings: infinite angle",
         [](TestState& t) {
             GratingSettings x;
             x.eAngles[0] = kInf;
             return t.CheckGratingSettings(x);
         }},
        {"commutation: 4 positions",
         [](TestState& t) { return t.CheckCommutationSettings(1, 4, 5, 500, 10, 0); }},
        {"commutation: NaN middle",
         [](TestState& t) { return t.CheckCommutationSettings(1, 3, 5, 500, 10, kNaN); }},
    };
    for (const Case& k : refused) {
        // Each case gets its own state, so a value wrongly stored by one setter cannot disturb the
        // cases after it.
        TestState t;
        const TestState before;
        EXPECT_EQ(k.set(t), kFail) << k.what;
        // A refusal has to leave a message as well as return kFail.
        EXPECT_FALSE(t.LastError().empty()) << k.what;
        MotorSettings m, m0;
        t.GetMotor(kFilter, &m);
        before.GetMotor(kFilter, &m0);
        EXPECT_EQ(m.address, m0.address) << k.what;
        EXPECT_EQ(m.speed, m0.speed) << k.what;
        EXPECT_EQ(m.koef, m0.koef) << k.what;
        // Slot 2 is the one the laser cases write to, just as kFilter above is the channel of the
        // motor cases; comparing another slot would prove nothing.
        LaserSettings l, l0;
        t.GetLaser(2, &l);
        before.GetLaser(2, &l0);
        EXPECT_EQ(l.wavelength, l0.wavelength) << k.what;
        EXPECT_EQ(l.name, l0.name) << k.what;
        EXPECT_EQ(t.ActiveCommutation(), before.ActiveCommutation()) << k.what;
        EXPECT_EQ(t.Electronics(), before.Electronics()) << k.what;
        EXPECT_EQ(t.SpectroLimitStep(), before.SpectroLimitStep()) << k.what;
        EXPECT_EQ(t.GetOptions().uvBelcourt, before.GetOptions().uvBelcourt) << k.what;
        std::int32_t c = 0, c0 = 0, inv = 0, inv0 = 0;
        t.GetDetector(0, &c, &inv);
        before.GetDetector(0, &c0, &inv0);
        EXPECT_EQ(c, c0) << k.what;
    }

    // What is in range is stored.
    TestState t;
    // 17 is kComms - 1, the last valid index, so together with the refused 18 this fixes the upper
    // bound exactly.
    EXPECT_EQ(t.SetActiveCommutation(17), kOk);
    EXPECT_EQ(t.ActiveCommutation(), 17);
    // The fields are filled by position: the reads below find 103 in address, 6 in offset and 5.5
    // in koef. Reordering the members of MotorSettings would break this line.
    EXPECT_EQ(t.SetMotor(kFilter, {1, 103, 40, 2, 6, 5.5}), kOk);
    MotorSettings m;
    ASSERT_EQ(t.GetMotor(kFilter, &m), kOk);
    EXPECT_EQ(m.address, 103);
    EXPECT_EQ(m.offset, 6);
    EXPECT_EQ(m.koef, 5.5);
    EXPECT_EQ(t.SetLaser(4, {532.1, 2, "Green"}), kOk);
    // A null output is allowed: the call then only tells whether the step has a value.
    EXPECT_EQ(t.ToValue(kLaserChannel, 4, nullptr), kOk);
    double v = 0;
    EXPECT_EQ(t.ToValue(kLaserChannel, 4, &v), kOk);
    // Exact comparison is right here, since the wavelength is looked up in the table and not
    // computed.
    EXPECT_EQ(v, 532.1);
}

// The conversions of the factory settings, channel by channel.
TEST(HalcyonState, ConversionsOfTheFactorySettings) {
    TestState s;
    struct Case {
        std::int32_t channel;
        double step, value;
    };
    // The spectrometer is linear between its two rows: 50000 steps above the zero at 20000 give
    // 100.36, or 0.0020072 per step. The filter's rows lie 5 steps apart, 4 being the first entry
    // and 9 the second.
    const Case cases[] = {{kSpectro, 20000, 0}, {kSpectro, 70000, 100.36}, {kSlit, 534, 1.0},
                          {kHole, 540, 0},      {kTurret, 2, 600},         {kFilter, 4, 0},
                          {kFilter, 9, 0.3},    {kLaserChannel, 3, 633.81}};
    for (const Case& k : cases) {
        // Several rows expect 0, so v starts at -1; a conversion that returned kOk without writing
        // would otherwise go unnoticed.
        double v = -1;
        ASSERT_EQ(s.ToValue(k.channel, k.step, &v), kOk) << k.channel;
        EXPECT_NEAR(v, k.value, 1e-9) << "channel " << k.channel << " step " << k.step;
    }
    double step = 0;
    ASSERT_EQ(s.ToStep(kSpectro, &step, 100.36), kOk);
    // The way back divides by a scale that has no exact binary form, hence a tolerance instead of
    // equality.
    EXPECT_NEAR(step, 70000, 1e-6);
    // The filter wheel: index 1 is "D 0.3" at 1 x 5 + 4 steps; the commutation's three indexes.
    ASSERT_EQ(s.IndexToStepOf(kFilter, &step, 1), kOk);
    EXPECT_EQ(step, 9);
    std::int32_t index = -1;
    ASSERT_EQ(s.StepToIndexOf(kFilter, 9, &index), kOk);
    EXPECT_EQ(index, 1);
    ASSERT_EQ(s.IndexToStepOf(kComm, &step, 0), kOk);
    EXPECT_EQ(step, kBack);
    const char* text = nullptr;
    ASSERT_EQ(s.IndexToTextOf(kFilter, 3, &text), kOk);
    EXPECT_STREQ(text, "D 1");
    // Channels the instrument does not convert itself go to the driver's defaults.
    EXPECT_EQ(s.StepToIndexOf(kSlit, 5, &index), kNotImpl);
    EXPECT_EQ(s.IndexToStepOf(kSlit, &step, 5), kNotImpl);
    // A scale of 0 has no conversion.
    MotorSettings m;
    s.GetMotor(kSlit, &m);
    // Zero is a finite number, so SetMotor stores it without complaint; the failure only appears
    // when ToStep would have to use it.
    m.koef = 0;
    ASSERT_EQ(s.SetMotor(kSlit, m), kOk);
    EXPECT_EQ(s.ToStep(kSlit, &step, 1), kFail);
}

// A value that is no number has no step on any channel: not the first table entry, not step 0.
TEST(HalcyonState, NoNumberHasNoStep) {
    TestState s;
    // Runs over table channels and scaled channels alike, because each kind could go wrong in its
    // own way with NaN or an infinity.
    for (std::int32_t channel = 0; channel < kChannels; ++channel)
        for (double v : {std::nan(""), HUGE_VAL, -HUGE_VAL}) {
            // Starting from 7 shows whether a refused call wrote to the output; a start of 0 would
            // hide a written step 0.
            double step = 7;
            EXPECT_EQ(s.ToStep(channel, &step, v), kFail) << channel << " " << v;
            EXPECT_EQ(step, 7) << channel << " " << v;
        }
}

// The turret, the filter wheel and the laser take only a value of their tables; any other is
// refused and leaves the step as it was (not the first grating, not the caller's number).
TEST(HalcyonState, ATableChannelTakesOnlyItsEntries) {
    TestState s;
    struct Case {
        std::int32_t channel;
        double value;
        bool taken;
        double step;
    };
    // 601 and 0.31 lie close to real entries and show that nothing is rounded to the nearest one.
    // 1e300 is finite but fits no integer type, so it must be refused before any cast. The step of
    // a refused row is not used.
    const Case cases[] = {{kTurret, 600, true, 2},          {kTurret, 601, false, 0},
                          {kTurret, 1e300, false, 0},       {kFilter, 0.3, true, 9},
                          {kFilter, 0.31, false, 0},        {kFilter, -1e300, false, 0},
                          {kLaserChannel, 633.81, true, 3}, {kLaserChannel, 1e300, false, 0}};
    for (const Case& k : cases) {
        double step = -7;
        const HResult r = s.ToStep(k.channel, &step, k.value);
        EXPECT_EQ(r, k.taken ? kOk : kFail) << k.channel << " " << k.value;
        EXPECT_EQ(step, k.taken ? k.step : -7) << k.channel << " " << k.value;
    }
}

// The channels as the GetInfo slot describes them.
TEST(HalcyonState, ChannelDescriptions) {
    TestState s;
    struct Case {
        std::int32_t channel;
        const char* name;
        double lower, upper;
        std::int32_t count; // -1: left as it was
    };
    // The filter's upper limit follows from its spacing: the last of nine filters has index 8, at
    // 8 x 5 + 4 = 44.
    const Case cases[] = {
        {kSlit, "Slit", kBack, kFar, -1},  {kSpectro, "Spectro", kBack, 485900, -1},
        {kTurret, "Grating", 0, 3, 4},     {kFilter, "Filter", kBack, 44, 10},
        {kLaserChannel, "Laser", 0, 6, 4}, {kComm, "", kBack, kFar, 3},
        {kShutter2, "Shutter2", 0, 3, 2},  {kWhiteLamp, "WhiteLampPolarization", 0, 180, -1},
        {kPinHole, "", 0, 3, 2},
    };
    for (const Case& k : cases) {
        const char *name = nullptr, *unit = nullptr;
        double lower = -1, upper = -1;
        std::int32_t count = -1;
        ASSERT_EQ(s.Describe(k.channel, &name, &unit, &lower, &upper, &count), kOk) << k.channel;
        // EXPECT_STREQ tells a null pointer from an empty string, so a channel expected as "" must
        // still set the name.
        EXPECT_STREQ(name, k.name) << k.channel;
        EXPECT_EQ(lower, k.lower) << k.channel;
        EXPECT_EQ(upper, k.upper) << k.channel;
        EXPECT_EQ(count, k.count) << k.channel;
    }
    // With all outputs null, the channel index has to be checked before anything is written
    // through them.
    EXPECT_EQ(s.Describe(kChannels, nullptr, nullptr, nullptr, nullptr, nullptr), kFail);
    EXPECT_EQ(s.Describe(-1, nullptr, nullptr, nullptr, nullptr, nullptr), kFail);
}

// With an angle between incidence and diffraction the grating equation holds both ways; where
// it has no answer the conversion fails; the angles are asked for once.
TEST(HalcyonState, TheGratingEquationBothWaysAndWhereItHasNoAnswer) {
    TestState s;
    s.angles = {10, 10, 10, 10};
    s.SetEAngle(0, 5);
    double step = 0, nm = 0;
    ASSERT_EQ(s.SpectroConvert(true, 532, &step), kOk);
    ASSERT_EQ(s.SpectroConvert(false, step, &nm), kOk);
    EXPECT_NEAR(nm, 532, 1e-6);
    // Two conversions have run by now but only one load, so the angles are kept after the first.
    EXPECT_EQ(s.angleLoads, 1);
    // 1800 grooves at 10 degrees: |m lambda| > 1 beyond about 1094 nm.
    EXPECT_EQ(s.SpectroConvert(true, 5000, &step), kFail);
    // NaN would slip past a plain "greater than 1" test on the sine, so it needs a case of its
    // own.
    EXPECT_EQ(s.SpectroConvert(true, kNaN, &step), kFail);
    TestState right;
    // In floating point the cosine of 90 degrees is about 6e-17 and not exactly 0. Whether it is
    // caught as a tiny divisor or through a sine far beyond 1, the conversion has to fail.
    right.angles = {90};
    right.SetEAngle(0, 5);
    EXPECT_EQ(right.SpectroConvert(true, 532, &step), kFail) << "cos A of 0";
}

TEST(HalcyonState, SpectroSpeedProfiles) {
    std::int32_t speed = 0, acc = 0;
    // For 500 the result is the low speed without acceleration; for 100000 it is the fourth number
    // as speed and the third as acceleration.
    State::K7420SpectroProfile({1000, 1000, 10000, 25000}, 500, &speed, &acc);
    EXPECT_EQ(speed, 1000);
    EXPECT_EQ(acc, 0);
    State::K7420SpectroProfile({1000, 1000, 10000, 25000}, 100000, &speed, &acc);
    EXPECT_EQ(speed, 25000);
    EXPECT_EQ(acc, 10000);
    // Here speed and acceleration are inputs as well: 20000 and 10 go in, and for 100 the speed
    // must come back as 1500 or less with no acceleration.
    speed = 20000, acc = 10;
    State::TarvicSpectroProfile(100, &speed, &acc);
    EXPECT_EQ(acc, 0);
    EXPECT_LE(speed, 1500);
}

// Indexes loaded from a file that point outside their tables fall back to the first entry.
TEST(HalcyonState, IndexesOutsideTheirTablesFallBack) {
    // Derives from the state to write its protected indexes directly, as the setters would refuse
    // these values. CheckIndexes must run after the assignments, since it repairs what is already
    // stored.
    class Loaded : public TestState {
    public:
        Loaded() {
            ActiveGrating = 9;
            ActiveComm = -4;
            ActiveFilter = 99;
            Electronic = 7;
            CheckIndexes();
        }
        int Grating() const { return ActiveGrating; }
        int FilterIndex() const { return ActiveFilter; }
    };
    const Loaded s;
    EXPECT_EQ(s.Grating(), 0);
    EXPECT_EQ(s.ActiveCommutation(), 0);
    EXPECT_EQ(s.FilterIndex(), 0);
    // The electronics index does not fall back to 0 like the other three: 7 becomes 2, just below
    // the 3 that SetElectronics refuses.
    EXPECT_EQ(s.Electronics(), 2);
}

} // namespace
} // namespace qor::halcyon
