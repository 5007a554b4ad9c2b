// A component that misbehaves: silent, garbage, late or dropped. The detector answers with a
// failure within its bounds and never reads or writes past its buffers.

#include "recording_fixture.h"

namespace qor::orvellatest {
namespace {

using Calls = std::vector<std::string>;

struct Frame {
    HResult result = kFail;
    std::vector<std::int32_t> values;
};

Frame Read(IQorDetector* d, const TestArea& area) {
    Frame f;
    std::int32_t sizes[2] = {0, 0}, type = 0, origin = 0, columns = 0;
    void* data = nullptr;
    double offset = 0;
    std::uint32_t done = 0;
    f.result = d->GetData(&area, 0, sizes, &type, &data, &origin, &columns, 0, &offset, &done);
    if (Succeeded(f.result) && data)
        f.values.assign(static_cast<const std::int32_t*>(data),
                        static_cast<const std::int32_t*>(data) +
                            static_cast<std::size_t>(sizes[0]) * sizes[1]);
    return f;
}

TEST_F(RecordingTest, InitializeEventThatNeverComesEndsAfterItsBound) {
    ccd.silentInitialize = true;
    IQorDetector* d = Make("Detector.Orvella");
    const std::uint64_t before = clock.Milliseconds();
    const TestArea area{1, 1024, 1, 1, 256, 256};
    EXPECT_EQ(d->Start(&area, 1, 0, 0.1), static_cast<HResult>(kFail));
    const std::uint64_t waited = clock.Milliseconds() - before;
    EXPECT_GE(waited, 60000u);
    EXPECT_LT(waited, 61000u);
    const auto boxes = Boxes();
    ASSERT_FALSE(boxes.empty());
    EXPECT_EQ(boxes.back(), (std::pair<std::string, std::string>{
                                "The detector did not complete its initialization.", "OKV detector error"}));
    EXPECT_TRUE(CallsOf({"DoAcquisition", "DefineArea"}).empty());
}

TEST_F(RecordingTest, MoreThanAHundredAreasAreRefused) {
    IQorDetector* d = Ready("Detector.Orvella");
    std::vector<TestArea> areas(101, TestArea{1, 1024, 1, 1, 2, 1});
    EXPECT_EQ(d->Start(areas.data(), 101, 0, 0.1), static_cast<HResult>(kFail));
    EXPECT_EQ(d->Start(areas.data(), 0, 0, 0.1), static_cast<HResult>(kFail));
    EXPECT_EQ(d->Start(nullptr, 1, 0, 0.1), static_cast<HResult>(kFail));
    EXPECT_TRUE(ccd.Calls().empty());
    EXPECT_EQ(d->Start(areas.data(), 100, 0, 0.1), kOk);
}

TEST_F(RecordingTest, ChipSizeFromTheComponentIsKeptWithinBounds) {
    struct Case {
        int width, height;
        std::int32_t keptWidth, keptHeight;
    };
    for (const Case& c : {Case{0, 0, 1, 1}, Case{100000, 256, 8192, 256}, Case{-5, 100000, 1, 8192}}) {
        ccd.chipWidth = c.width, ccd.chipHeight = c.height;
        Config("Detector.CCDQ52(0)", "DetectorWidth", "0");
        Config("Detector.CCDQ52(0)", "DetectorHeight", "0");
        IQorDetector* d = Make("Detector.CCDQ52");
        std::int32_t w = 0, h = 0;
        d->GetDetectorInfo(&w, &h, nullptr, nullptr);
        EXPECT_EQ(w, c.keptWidth) << c.width;
        EXPECT_EQ(h, c.keptHeight) << c.height;
        Destroy(d);
    }
}

TEST_F(RecordingTest, ColumnsAreClippedAndCopiesBounded) {
    IQorDetector* d = Ready("Detector.Orvella");
    // Columns past the chip: the area ends at the chip's last column.
    const TestArea wide{1000, 5000, 1, 1, 256, 256};
    ASSERT_EQ(d->Start(&wide, 1, 0, 0.1), kOk);
    EXPECT_EQ(CallsOf({"DefineArea"}), (Calls{"DefineArea(1,1000,1,25,256,1,256)"}));
    ASSERT_TRUE(WaitIdle(d));
    Frame f = Read(d, wide);
    ASSERT_EQ(f.result, kOk);
    ASSERT_EQ(f.values.size(), 25u);
    EXPECT_EQ(f.values[24], ccd.frames * 1000 + 24);
    // A result shorter than the area: what came, then zeros; longer: only the area.
    const TestArea full{1, 1024, 1, 1, 256, 256};
    struct Case {
        std::int64_t length;
        std::size_t filled;
    };
    for (const Case& c : {Case{10, 10}, Case{5000, 1024}}) {
        ccd.arrayLength = c.length;
        ASSERT_EQ(d->Start(&full, 1, 0, 0.1), kOk);
        ASSERT_TRUE(WaitIdle(d));
        f = Read(d, full);
        ASSERT_EQ(f.result, kOk);
        ASSERT_EQ(f.values.size(), 1024u);
        for (std::size_t i = 0; i < f.values.size(); ++i)
            ASSERT_EQ(f.values[i], i < c.filled ? ccd.frames * 1000 + static_cast<std::int32_t>(i % 1000) : 0)
                << c.length << " at " << i;
    }
}

TEST_F(RecordingTest, EmptyResultHandsOutNothingStale) {
    IQorDetector* d = Ready("Detector.Orvella");
    const TestArea full{1, 1024, 1, 1, 256, 256};
    ASSERT_EQ(d->Start(&full, 1, 0, 0.1), kOk);
    ASSERT_TRUE(WaitIdle(d));
    ASSERT_EQ(Read(d, full).result, kOk);
    ccd.arrayLength = 0;
    ASSERT_EQ(d->Start(&full, 1, 0, 0.1), kOk);
    ASSERT_TRUE(WaitIdle(d));
    std::int32_t sizes[2] = {0, 0}, type = 0, origin = 0, columns = 0;
    void* data = nullptr;
    double offset = 0;
    std::uint32_t done = 0;
    EXPECT_EQ(d->GetData(&full, 0, sizes, &type, &data, &origin, &columns, 0, &offset, &done),
              static_cast<HResult>(kFail));
    ASSERT_NE(data, nullptr);
    const auto* v = static_cast<const std::int32_t*>(data);
    EXPECT_EQ(std::count(v, v + 1024, 0), 1024);
}

TEST_F(RecordingTest, ResultThatNeverComesFailsAfterTheDeadline) {
    IQorDetector* d = Ready("Detector.Orvella");
    const TestArea area{1, 1024, 1, 1, 256, 256};
    for (int fault = 0; fault < 2; ++fault) {
        SCOPED_TRACE(fault ? "no data objects" : "no Update");
        ccd.silentUpdate = fault == 0;
        ccd.noDataObjects = fault == 1;
        const std::uint64_t start = clock.Milliseconds();
        ASSERT_EQ(d->Start(&area, 1, 0, 0.5), kOk);
        std::uint32_t busy = 1;
        HResult r = kOk;
        while (Succeeded(r = d->GetStatus(&busy)) && busy)
            os::Sleep(1);
        EXPECT_EQ(r, static_cast<HResult>(kFail));
        EXPECT_EQ(busy, 0u);
        // 500 ms exposure + 100 ms margin + 5000 ms.
        EXPECT_GE(clock.Milliseconds() - start, 5600u);
        EXPECT_LT(clock.Milliseconds() - start, 5700u);
    }
}

TEST_F(RecordingTest, LateResultStillArrives) {
    IQorDetector* d = Ready("Detector.Orvella");
    ccd.updateDelayMs = 3000;
    // The thread that posts it is held up once it is due, as a loaded machine may hold it.
    ccd.updateHoldRealMs = 300;
    const TestArea area{1, 1024, 1, 1, 256, 256};
    ASSERT_EQ(d->Start(&area, 1, 0, 0.1), kOk);
    const std::uint64_t start = clock.Milliseconds();
    // The clock moves on only once the recording CCD posted every update due by then: the
    // update comes 3000 ms after the start, long before the detector gives up (5200 ms).
    bool idle = false;
    for (int i = 0; i < 4000 && !idle; ++i) {
        ASSERT_TRUE(ccd.Settle(clock.Milliseconds()));
        std::uint32_t busy = 1;
        ASSERT_EQ(d->GetStatus(&busy), kOk);
        idle = busy == 0;
        if (!idle) clock.Advance(5);
    }
    ASSERT_TRUE(idle);
    EXPECT_LT(clock.Milliseconds() - start, 3100u);
    const Frame f = Read(d, area);
    ASSERT_EQ(f.result, kOk);
    EXPECT_EQ(f.values[7], ccd.frames * 1000 + 7);
}

TEST_F(RecordingTest, DroppedLinkFailsTheStart) {
    IQorDetector* d = Ready("Detector.Orvella");
    ccd.dropped = true;
    const TestArea area{1, 1024, 1, 1, 256, 256};
    EXPECT_EQ(d->Start(&area, 1, 0, 0.1), static_cast<HResult>(kFail));
    std::uint32_t busy = 1;
    EXPECT_EQ(d->GetStatus(&busy), kOk);
    EXPECT_EQ(busy, 0u);
    // Back again: the next start sends everything anew.
    ccd.dropped = false;
    ccd.ClearCalls();
    ASSERT_EQ(d->Start(&area, 1, 0, 0.1), kOk);
    EXPECT_EQ(CallsOf({"put_IntegrationTime", "SelectADC", "DefineArea"}),
              (Calls{"put_IntegrationTime(100ms)", "SelectADC(0)", "DefineArea(1,1,1,1024,256,1,256)"}));
}

// A failed initialisation is remembered: the next calls fail at once, without another wait or
// box, until the connection settings change or the user opens the configuration.
TEST_F(RecordingTest, FailedInitializationWaitsForNewSettingsOrTheUser) {
    ccd.silentInitialize = true;
    IQorDetector* d = Make("Detector.Orvella");
    const TestArea area{1, 1024, 1, 1, 256, 256};
    EXPECT_EQ(d->Start(&area, 1, 0, 0.1), static_cast<HResult>(kFail));
    EXPECT_FALSE(Boxes().empty());
    const std::uint64_t failedAt = clock.Milliseconds();
    std::int32_t columns = 0;
    for (int round = 0; round < 5; ++round) {
        EXPECT_EQ(d->Start(&area, 1, 0, 0.1), static_cast<HResult>(kFail));
        // Its chip size is not known: no success with 0 columns.
        EXPECT_EQ(d->GetDetectorInfo(&columns, nullptr, nullptr, nullptr), static_cast<HResult>(kFail));
        EXPECT_EQ(columns, 0);
        d->SetShutter(1);
    }
    EXPECT_EQ(clock.Milliseconds(), failedAt);
    EXPECT_TRUE(Boxes().empty());
    // New settings: tried again (and still silent: one more wait and box).
    *Param<std::string>(d, "IPAddress", PARAM_STRING) = "10.0.0.9";
    EXPECT_EQ(d->Start(&area, 1, 0, 0.1), static_cast<HResult>(kFail));
    EXPECT_GE(clock.Milliseconds() - failedAt, 60000u);
    EXPECT_FALSE(Boxes().empty());
    // The user opens the configuration with the component answering again: it connects.
    ccd.silentInitialize = false;
    ASSERT_EQ(d->Configure("ShowConfig", nullptr, 0), kOk);
    ccd.ClearCalls();
    EXPECT_EQ(d->Start(&area, 1, 0, 0.1), kOk);
    EXPECT_FALSE(CallsOf({"DoAcquisition"}).empty());
}

// A controller that is not ready is asked again on the next start with the same areas, and no
// acquisition starts while it says no.
TEST_F(RecordingTest, NotReadyIsAskedAgainOnEveryStart) {
    IQorDetector* d = Ready("Detector.Orvella");
    Boxes();
    ccd.ready = false;
    // Another area than the initialisation's test acquisition: it is defined and checked.
    const TestArea area{1, 512, 1, 1, 256, 256};
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ccd.ClearCalls();
        EXPECT_EQ(d->Start(&area, 1, 0, 0.1), static_cast<HResult>(kFail));
        EXPECT_EQ(CallsOf({"DefineArea"}), (Calls{"DefineArea(1,1,1,512,256,1,256)"}));
        EXPECT_TRUE(CallsOf({"DoAcquisition", "StartAcquisition"}).empty());
        EXPECT_EQ(Boxes().size(), 1u);
    }
    ccd.ready = true;
    ccd.ClearCalls();
    EXPECT_EQ(d->Start(&area, 1, 0, 0.1), kOk);
    EXPECT_EQ(CallsOf({"DefineArea"}), (Calls{"DefineArea(1,1,1,512,256,1,256)"}));
}

// Series counts outside 0 to the ring's size are refused; nothing is sent or stored.
TEST_F(RecordingTest, SeriesCountsOutsideTheRingAreRefused) {
    IQorDetector* d = Ready("Detector.Orvella");
    for (std::int32_t wild : {INT32_MAX, -1, -5, INT32_MIN, (1 << 20) + 1}) {
        SCOPED_TRACE(wild);
        ccd.ClearCalls();
        EXPECT_EQ(d->Configure("Blast", &wild, 3), static_cast<HResult>(kFail));
        EXPECT_TRUE(ccd.Calls().empty());
        std::int32_t count = -7, type = 0;
        d->GetSensorInfo("Blast", &count, &type);
        EXPECT_GE(count, 0);
        EXPECT_LE(count, 1);
    }
    std::int32_t blast = 10;
    EXPECT_EQ(d->Configure("Blast", &blast, 3), kOk);
    EXPECT_FALSE(CallsOf({"put_AcquisitionCount"}).empty());
}

} // namespace
} // namespace qor::orvellatest
