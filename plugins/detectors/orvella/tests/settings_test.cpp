// Settings of the detector on the recording CCD: the temperature set point and the dark dummy
// exposures that an ADC change takes on the models that need them.

#include <cmath>
#include <limits>

#include "recording_fixture.h"

namespace qor::orvellatest {
namespace {

using Calls = std::vector<std::string>;

TEST_F(RecordingTest, TemperatureSetPointFromEveryValueType) {
    IQorDetector* d = Ready("Detector.Orvella");
    ASSERT_NE(d, nullptr);
    std::int32_t i = -40;
    float f = -59.7f;
    double x = -59.7;
    struct Case {
        void* value;
        std::int32_t type;
        const char* kelvin;
        std::int32_t stored;
    };
    const Case cases[] = {
        {&x, 6, "put_TemperatureSetPoint(214)", -59}, // fractions cut off
        {&f, 5, "put_TemperatureSetPoint(214)", -59},
        {&i, 4, "put_TemperatureSetPoint(233)", -40},
        {&i, 3, "put_TemperatureSetPoint(233)", -40},
        {&x, 2, "put_TemperatureSetPoint(203)", -70}, // any other type: -70
    };
    for (const Case& c : cases) {
        ccd.ClearCalls();
        EXPECT_EQ(d->Configure("Temperature", c.value, c.type), kOk);
        EXPECT_EQ(CallsOf({"put_TemperatureSetPoint"}), Calls{c.kelvin}) << c.type;
        EXPECT_EQ(*Param<std::int32_t>(d, "DefaultTemperature", PARAM_INT32), c.stored) << c.type;
    }
    // The read-out: 213 K is -60 (273, not 273.15, apart).
    const std::int32_t* t = nullptr;
    std::int32_t type = 0;
    ASSERT_EQ(d->GetSensorInfo("Temperature", &t, &type), kOk);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(*t, -60);
    EXPECT_EQ(type, 4);
}

// Settings and shutter states no camera has are refused and reach nothing: a set point below
// absolute zero, above 100 degrees or no number, a shutter mode other than 0 to 3 or given as no
// 32-bit integer, a series count given as another type, a name the detector has no setting for, a
// shutter state other than closed, open, automatic or "forget".
TEST_F(RecordingTest, SettingsAndShutterStatesNoCameraHasAreRefused) {
    IQorDetector* d = Ready("Detector.Orvella");
    ASSERT_NE(d, nullptr);
    const std::int32_t stored = *Param<std::int32_t>(d, "DefaultTemperature", PARAM_INT32);
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        std::int32_t i;
        double x;
        std::int32_t type;
    };
    const Case refused[] = {
        {"Temperature", INT32_MIN, 0, 3},
        {"Temperature", INT32_MAX, 0, 4},
        {"Temperature", -274, 0, 4},
        {"Temperature", 101, 0, 3},
        {"Temperature", 0, NAN, 6},
        {"Temperature", 0, inf, 6},
        {"Temperature", 0, -1e300, 6},
        {"ShutterMode", 4, 0, 3},
        {"ShutterMode", -1, 0, 3},
        {"ShutterMode", INT32_MIN, 0, 4},
        {"ShutterMode", 0, 1.0, 6},
        {"Blast", 10, 0, 4},
        {"Blast", 0, NAN, 6},
        {"Accum", 2, 0, 3},
        {"GainEM", INT32_MAX, 0, 4},
        {"IStar", 1, 0, 4},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(std::string(c.name) + " type " + std::to_string(c.type));
        ccd.ClearCalls();
        std::int32_t i = c.i;
        double x = c.x;
        EXPECT_EQ(d->Configure(c.name, c.type == 6 ? static_cast<void*>(&x) : &i, c.type),
                  static_cast<HResult>(kFail));
        EXPECT_EQ(ccd.Calls(), Calls{});
    }
    EXPECT_EQ(*Param<std::int32_t>(d, "DefaultTemperature", PARAM_INT32), stored);
    for (std::int32_t state : {-1, 3, 15, INT32_MIN, INT32_MAX}) {
        SCOPED_TRACE(state);
        ccd.ClearCalls();
        EXPECT_EQ(d->SetShutter(state), static_cast<HResult>(kFail));
        EXPECT_EQ(ccd.Calls(), Calls{});
    }
    // The edges are taken.
    for (std::int32_t t : {-273, 100}) {
        ccd.ClearCalls();
        EXPECT_EQ(d->Configure("Temperature", &t, 4), kOk) << t;
        EXPECT_EQ(CallsOf({"put_TemperatureSetPoint"}).size(), 1u) << t;
    }
    std::int32_t mode = 3;
    EXPECT_EQ(d->Configure("ShutterMode", &mode, 3), kOk);
    EXPECT_EQ(d->SetShutter(16), kOk);
    EXPECT_EQ(d->SetShutter(2), kOk);
}

// An ADC change before a start: the dark dummy exposures of 1 s that the model needs, with the
// ADC each one uses; the start itself follows with the new ADC.
TEST_F(RecordingTest, AdcChangeRunsTheDummyExposuresOfTheModel) {
    struct Case {
        const char* name;
        const char* waitAdc;
        Calls dummies;
    };
    const std::string d0 = "DoAcquisition(0)";
    const Case cases[] = {
        {"Detector.Velloran", "5", {"put_IntegrationTime(1000ms)", "SelectADC(3)", d0, d0, d0, d0, d0}},
        {"Detector.Velloran", "0", {}},
        {"Detector.Orvella",
         "5",
         {"put_IntegrationTime(1000ms)", "SelectADC(1)", d0, "SelectADC(3)", d0, d0, d0, d0, d0, d0}},
        {"Detector.Orvella", "0", {"put_IntegrationTime(1000ms)", "SelectADC(1)", d0, "SelectADC(3)", d0}},
        {"Detector.CCDQ52", "5", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " WaitADC " + c.waitAdc);
        IQorDetector* d = Ready(c.name);
        ASSERT_NE(d, nullptr);
        *Param<std::int32_t>(d, "WaitADC", PARAM_INT32) = std::atoi(c.waitAdc);
        *Param<std::uint32_t>(d, "ADC", PARAM_UINT32) = 3;
        const TestArea area{1, 1024, 1, 1, 256, 256};
        ASSERT_EQ(d->Start(&area, 1, 0, 0.5), kOk);
        ASSERT_TRUE(WaitIdle(d));
        Calls seen = CallsOf({"put_IntegrationTime", "SelectADC", "DoAcquisition"});
        // Strip the frame numbers; the start itself comes last.
        for (std::string& s : seen)
            s = s.substr(0, s.find(" #"));
        ASSERT_FALSE(seen.empty());
        EXPECT_EQ(seen.back(), "DoAcquisition(1)");
        Calls dummies(seen.begin(), seen.end() - 1);
        while (!dummies.empty() && dummies.back() != "DoAcquisition(0)")
            dummies.pop_back(); // the start's own set-up
        EXPECT_EQ(dummies, c.dummies);
        EXPECT_EQ(Param<std::vector<double>>(d, "Offset", PARAM_DOUBLE | PARAM_ARRAY)->size(), 4u);
        Destroy(d);
    }
}

TEST_F(RecordingTest, UnknownAdcTokenSelectsTheFirstAdc) {
    IQorDetector* d = Ready("Detector.CCDQ52");
    *Param<std::uint32_t>(d, "ADC", PARAM_UINT32) = 77;
    const TestArea area{1, 1024, 1, 1, 256, 256};
    ASSERT_EQ(d->Start(&area, 1, 0, 0.5), kOk);
    EXPECT_EQ(*Param<std::uint32_t>(d, "ADC", PARAM_UINT32), 0u);
}

} // namespace
} // namespace qor::orvellatest
