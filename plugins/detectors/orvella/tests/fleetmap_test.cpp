// The fast series ("Blast"): the count the controller takes, the leading frame it discards,
// the frames handed out one per point, and the way back to single acquisitions.

#include "recording_fixture.h"

namespace qor::orvellatest {
namespace {

using Calls = std::vector<std::string>;

// One point of a series as the engine runs it: start, wait, read. The first value of the frame.
std::int32_t Point(IQorDetector* d, const TestArea& area, HResult* result = nullptr) {
    if (Failed(d->Start(&area, 1, 0, 0.01))) return -1;
    std::uint32_t busy = 1;
    for (int i = 0; i < 100000 && busy; ++i)
        if (Failed(d->GetStatus(&busy))) return -1;
    std::int32_t sizes[2] = {0, 0}, type = 0, origin = 0, columns = 0;
    void* data = nullptr;
    double offset = 0;
    std::uint32_t done = 0;
    const HResult r = d->GetData(&area, 0, sizes, &type, &data, &origin, &columns, 0, &offset, &done);
    if (result) *result = r;
    if (Failed(r) || !data || sizes[0] != 1024 || sizes[1] != 1) return -1;
    return static_cast<const std::int32_t*>(data)[0];
}

TEST_F(RecordingTest, SeriesCountAndTheLeadingFrameItDrops) {
    struct Case {
        const char* fleetmap1; // "Fleetmap1" at ADC index 0
        const char* extra;     // "Extra" of [Fleetmap] in QorConfig.ini
        long count;            // what AcquisitionCount gets
        int dropped;           // leading frames discarded
    };
    const Case cases[] = {{"100", "0", 11, 1}, {"0", "0", 10, 0}, {"100", "2", 13, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("Fleetmap1 ") + c.fleetmap1 + " Extra " + c.extra);
        Config("Detector.Orvella(0)", "Fleetmap1ArraySize", "1");
        Config("Detector.Orvella(0)", "Fleetmap1[0]", c.fleetmap1);
        Config("Fleetmap", "Extra", c.extra);
        IQorDetector* d = Ready("Detector.Orvella");
        ASSERT_NE(d, nullptr);
        std::int32_t blast = 10;
        ASSERT_EQ(d->Configure("Blast", &blast, 3), kOk);
        EXPECT_EQ(CallsOf({"put_AcquisitionCount", "SetOperatingModeValue", "EnableInputTrigger"}),
                  (Calls{"SetOperatingModeValue(1,-1)", "EnableInputTrigger(0,3,1)",
                         "put_AcquisitionCount(" + std::to_string(c.count) + ")"}));
        std::int32_t count = 0, type = 0;
        ASSERT_EQ(d->GetSensorInfo("Blast", &count, &type), kOk);
        EXPECT_EQ(count, c.count);
        // The same count again changes nothing.
        ccd.ClearCalls();
        ASSERT_EQ(d->Configure("Blast", &blast, 3), kOk);
        EXPECT_TRUE(ccd.Calls().empty());
        // Point n holds the frame the controller took after the dropped ones: frames are numbered
        // from the series' first StartAcquisition.
        const int first = ccd.frames + 1;
        const TestArea area{1, 1024, 1, 1, 256, 256};
        for (int n = 0; n < 10; ++n)
            EXPECT_EQ(Point(d, area), (first + c.dropped + n) * 1000) << "point " << n;
        // Every area is read with full vertical binning.
        const Calls areas = CallsOf({"DefineArea"});
        ASSERT_FALSE(areas.empty());
        EXPECT_EQ(areas.front(), "DefineArea(1,1,1,1024,256,1,256)");
        // Back to single acquisitions, the shutter closed.
        ccd.ClearCalls();
        blast = 1;
        ASSERT_EQ(d->Configure("Blast", &blast, 3), kOk);
        EXPECT_EQ(CallsOf({"DisableAllInputTriggers", "put_AcquisitionCount", "SetOperatingModeValue",
                           "CloseShutter"}),
                  (Calls{"DisableAllInputTriggers", "put_AcquisitionCount(1)", "SetOperatingModeValue(1,0)",
                         "CloseShutter"}));
        Destroy(d);
    }
}

TEST_F(RecordingTest, ControllerThatTakesAnotherCountAdjustsTheSeries) {
    IQorDetector* d = Ready("Detector.Orvella");
    Boxes();
    ccd.acceptedCount = 8;
    std::int32_t blast = 10;
    ASSERT_EQ(d->Configure("Blast", &blast, 3), kOk);
    EXPECT_EQ(Boxes(), (std::vector<std::pair<std::string, std::string>>{
                           {"Adjusting cycles to 8", "OKVDetector Blast Mode"}}));
    std::int32_t count = 0, type = 0;
    d->GetSensorInfo("Blast", &count, &type);
    EXPECT_EQ(count, 8);
    // A count no ring can hold is refused as garbage.
    ccd.acceptedCount = 2000000000;
    blast = 12;
    ASSERT_EQ(d->Configure("Blast", &blast, 3), kOk);
    d->GetSensorInfo("Blast", &count, &type);
    EXPECT_LE(count, 1 << 20);
}

TEST_F(RecordingTest, SeriesRefusesAnotherAreaAndAFailedFrame) {
    IQorDetector* d = Ready("Detector.Orvella");
    std::int32_t blast = 4;
    ASSERT_EQ(d->Configure("Blast", &blast, 3), kOk);
    const TestArea areas[2] = {{1, 1024, 1, 1, 256, 256}, {1, 512, 1, 1, 256, 256}};
    ASSERT_EQ(d->Start(areas, 2, 0, 0.01), kOk);
    std::int32_t sizes[2] = {0, 0}, type = 0, origin = 0, columns = 0;
    void* data = nullptr;
    double offset = 0;
    std::uint32_t done = 0;
    EXPECT_EQ(d->GetData(&areas[1], 0, sizes, &type, &data, &origin, &columns, 0, &offset, &done),
              static_cast<HResult>(kFail));
    ASSERT_TRUE(WaitIdle(d));
    // A frame whose result holds nothing: zeros, never what the buffer held before.
    ccd.noDataObjects = true;
    HResult r = kFail;
    EXPECT_EQ(Point(d, areas[0], &r), 0);
    EXPECT_EQ(r, kOk);
}

TEST_F(RecordingTest, FleetmapTimingFollowsTheAdc) {
    IQorDetector* d = Ready("Detector.Orvella");
    const double* triple = nullptr;
    std::int32_t type = 0;
    ASSERT_EQ(d->GetSensorInfo("Fleetmap", &triple, &type), kOk);
    ASSERT_NE(triple, nullptr);
    EXPECT_EQ(type, 0x80006);
    EXPECT_EQ(triple[0], 100.0);
    EXPECT_EQ(triple[2], 100.0);
    *Param<std::int32_t>(d, "FleetmapADC", PARAM_INT32) = 2;
    ASSERT_EQ(d->GetSensorInfo("Fleetmap", &triple, &type), kOk);
    EXPECT_EQ(triple[0], 17.0);
    EXPECT_EQ(triple[2], 17.0);
}

} // namespace
} // namespace qor::orvellatest
