// Settings of the detector on the recording CCD: the temperature set point and the dark dummy
// exposures that an ADC change takes on the models that need them.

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
