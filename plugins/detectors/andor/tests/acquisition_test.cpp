// "Detector.Andor" acquisitions: the start wait, what a start sends, image, random-track and
// full-vertical-binning read-outs, crop, and a Blast series handed out frame by frame.
#include "andor_fixture.h"

namespace qor::test {
namespace {

using Strings = std::vector<std::string>;
const Strings kSetters = {"Set", "StartAcquisition", "AbortAcquisition"};

TEST_F(AndorTest, FirstStartWaitsTwoSecondsAfterInitialisation) {
    Driver().AddCamera("DU401", 1, 16, 4);
    IQorDetector* d = NewDetector();
    ASSERT_EQ(Ready(d), kOk);
    const std::uint64_t t0 = clock.Milliseconds();
    const Area area{1, 16, 1, 1, 4, 4};
    ASSERT_EQ(d->Start(&area, 1, 0, 0.0), kOk);
    EXPECT_GE(clock.Milliseconds() - t0, 2000u);
    ASSERT_EQ(WaitIdle(d), kOk);
    const std::uint64_t t1 = clock.Milliseconds();
    ASSERT_EQ(d->Start(&area, 1, 0, 0.0), kOk);
    EXPECT_EQ(clock.Milliseconds(), t1); // the wait was the first start's only
}

TEST_F(AndorTest, WhatAStartSends) {
    struct Case {
        const char* what;
        std::vector<Area> areas;
        double exposure;
        std::int32_t crop;
        Strings sent;
    };
    // One camera of 1024 x 255, each case after the one before it.
    const std::vector<Case> cases = {
        {"the first image start",
         {{1, 1024, 1, 1, 255, 1}},
         0.5,
         0,
         {"SetShutter(1,0,1,1)", "SetReadMode(4)", "SetAcquisitionMode(1)", "SetExposureTime(0.501)",
          "SetExposureTime(0.5)", "SetImage(1,1,1,1024,1,255)", "StartAcquisition()"}},
        {"the same again: StartAcquisition alone", {{1, 1024, 1, 1, 255, 1}}, 0.5, 0, {"StartAcquisition()"}},
        {"binning 3 cuts the last column to 1023",
         {{1, 1024, 3, 1, 255, 1}},
         0.5,
         0,
         {"SetImage(3,1,1,1023,1,255)", "StartAcquisition()"}},
        {"two areas: random tracks, and the exposure twice again",
         {{1, 1024, 1, 10, 20, 1}, {1, 1024, 1, 30, 40, 1}},
         0.5,
         0,
         {"SetReadMode(2)", "SetExposureTime(0.501)", "SetExposureTime(0.5)",
          "SetRandomTracks(2,10,20,30,40)", "StartAcquisition()"}},
        {"crop always: the frame from the first column",
         {{101, 200, 1, 1, 255, 1}},
         0.5,
         2,
         {"SetReadMode(4)", "SetExposureTime(0.501)", "SetExposureTime(0.5)",
          "SetIsolatedCropMode(1,255,924,1,1)", "SetImage(1,1,1,100,1,255)", "StartAcquisition()"}},
        {"crop only in series, outside one: the crop is released",
         {{101, 200, 1, 1, 255, 1}},
         0.5,
         1,
         {"SetIsolatedCropMode(0,255,1024,1,1)", "SetImage(1,1,101,200,1,255)", "StartAcquisition()"}},
        {"an area past the chip is kept to it",
         {{900, 2000, 1, 200, 900, 1}},
         0.25,
         0,
         {"SetExposureTime(0.251)", "SetExposureTime(0.25)", "SetImage(1,1,900,1024,200,255)",
          "StartAcquisition()"}},
    };
    SimAndor& sim = Driver();
    sim.AddCamera("DU401", 1, 1024, 255);
    IQorDetector* d = NewDetector();
    ASSERT_EQ(Ready(d), kOk);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Param<std::int32_t>(d, "Crop", PARAM_INT32) = c.crop;
        sim.ClearLog();
        ASSERT_EQ(d->Start(c.areas.data(), static_cast<std::int32_t>(c.areas.size()), 0, c.exposure), kOk);
        EXPECT_EQ(Only(sim.Log(), kSetters), c.sent);
        ASSERT_EQ(WaitIdle(d), kOk);
    }
}

TEST_F(AndorTest, ReadOuts) {
    SimAndor& sim = Driver();
    sim.AddCamera("DU401", 1, 16, 4);
    IQorDetector* d = NewDetector();
    ASSERT_EQ(Ready(d), kOk);
    int acquisition = 0;
    auto run = [&](const std::vector<Area>& areas) {
        EXPECT_EQ(d->Start(areas.data(), static_cast<std::int32_t>(areas.size()), 0, 0.1), kOk);
        EXPECT_EQ(WaitIdle(d), kOk);
        ++acquisition;
    };
    auto value = [&](int j) { return SimAndor::Value(acquisition, -1, j); };

    // An image of 8 columns and 2 rows: what the library wrote, in order.
    const Area image{3, 10, 1, 2, 3, 1};
    run({image});
    Frame f = Data(d, &image);
    ASSERT_EQ(f.result, kOk);
    EXPECT_EQ(f.columns, 8);
    EXPECT_EQ(f.rows, 2);
    for (int j = 0; j < 16; ++j)
        EXPECT_EQ(f.values[static_cast<std::size_t>(j)], value(j)) << j;

    // Random tracks: one full-width row per track; the second area binned by 2 from column 5.
    const Area t0{1, 16, 1, 1, 1, 1}, t1{5, 12, 2, 3, 4, 1};
    sim.ClearLog();
    run({t0, t1});
    f = Data(d, &t0);
    ASSERT_EQ(f.result, kOk);
    ASSERT_EQ(f.columns, 16);
    EXPECT_EQ(f.values[0], value(0));
    EXPECT_EQ(f.values[15], value(15));
    f = Data(d, &t1);
    ASSERT_EQ(f.result, kOk);
    ASSERT_EQ(f.columns, 4);
    EXPECT_EQ(f.rows, 1);
    for (int c = 0; c < 4; ++c)
        EXPECT_EQ(f.values[static_cast<std::size_t>(c)], value(16 + 4 + 2 * c) + value(16 + 5 + 2 * c)) << c;
    EXPECT_EQ(Only(sim.Log(), {"GetAcquiredData"}), Strings{"GetAcquiredData(32)"});

    // A record the object was not started with names area 0; an index outside fails.
    EXPECT_EQ(Data(d, nullptr, 2).result, kFail);
}

TEST_F(AndorTest, BlastSeriesHandsOutFramesOneToFive) {
    SimAndor& sim = Driver();
    sim.AddCamera("DU401", 1, 16, 4);
    IQorDetector* d = NewDetector();
    ASSERT_EQ(Ready(d), kOk);
    std::int32_t blast = 5;
    ASSERT_EQ(d->Configure("Blast", &blast, 3), kOk);
    const Area area{1, 16, 1, 1, 4, 4};
    sim.ClearLog();
    ASSERT_EQ(d->Start(&area, 1, 0, 0.0), kOk);
    EXPECT_EQ(Only(sim.Log(), kSetters),
              (Strings{"SetReadMode(0)", "SetAcquisitionMode(3)", "SetNumberKinetics(6)", "SetTriggerMode(1)",
                       "SetShutter(1,1,0,0)", "SetExposureTime(0.001)", "SetExposureTime(0)",
                       "StartAcquisition()"}));
    // The first point waits for the series and reads it whole; frames 1 to 5 follow in order.
    sim.ClearLog();
    for (int n = 1; n <= 5; ++n) {
        SCOPED_TRACE(n);
        // The engine starts every point; while the series is handed out nothing is started.
        ASSERT_EQ(d->Start(&area, 1, 0, 0.0), kOk);
        const Frame f = Data(d, &area);
        ASSERT_EQ(f.result, kOk);
        ASSERT_EQ(f.columns, 16);
        for (int i = 0; i < 16; ++i)
            ASSERT_EQ(f.values[static_cast<std::size_t>(i)], SimAndor::Value(1, n, i)) << i;
    }
    // Read once; when the last frame is out the camera is armed for the next line at once, and
    // the engine's next start finds it armed.
    EXPECT_EQ(Only(sim.Log(), {"GetAcquiredData"}), Strings{"GetAcquiredData(96)"});
    EXPECT_EQ(Only(sim.Log(), kSetters),
              (Strings{"SetShutter(1,2,0,0)", "SetShutter(1,1,0,0)", "StartAcquisition()"}));
    sim.ClearLog();
    ASSERT_EQ(d->Start(&area, 1, 0, 0.0), kOk);
    EXPECT_EQ(Only(sim.Log(), kSetters), Strings{});
    const Frame next = Data(d, &area);
    ASSERT_EQ(next.result, kOk);
    EXPECT_EQ(next.values[0], SimAndor::Value(2, 1, 0));
}

TEST_F(AndorTest, BlastOfOneIsNoSeries) {
    SimAndor& sim = Driver();
    sim.AddCamera("DU401", 1, 16, 4);
    IQorDetector* d = NewDetector();
    ASSERT_EQ(Ready(d), kOk);
    std::int32_t blast = 1;
    ASSERT_EQ(d->Configure("Blast", &blast, 3), kOk);
    const Area area{1, 16, 1, 1, 4, 4};
    ASSERT_EQ(d->Start(&area, 1, 0, 0.0), kOk);
    EXPECT_EQ(Only(sim.Log(), {"SetNumberKinetics", "SetReadMode"}), Strings{"SetReadMode(4)"});
}

TEST_F(AndorTest, StopAbortsAndForgetsTheSeries) {
    SimAndor& sim = Driver();
    sim.AddCamera("DU401", 1, 16, 4);
    IQorDetector* d = NewDetector();
    ASSERT_EQ(Ready(d), kOk);
    std::int32_t blast = 3;
    ASSERT_EQ(d->Configure("Blast", &blast, 3), kOk);
    const Area area{1, 16, 1, 1, 4, 4};
    ASSERT_EQ(d->Start(&area, 1, 0, 0.0), kOk);
    sim.ClearLog();
    ASSERT_EQ(d->Stop(), kOk);
    EXPECT_EQ(Only(sim.Log(), kSetters), (Strings{"AbortAcquisition()", "SetShutter(1,2,0,0)"}));
    // The aborted series is not handed out, nor read from the camera.
    sim.ClearLog();
    EXPECT_EQ(Data(d, &area).result, kFail);
    EXPECT_EQ(Data(d, nullptr, 0).result, kFail);
    EXPECT_EQ(Only(sim.Log(), {"GetAcquiredData"}), Strings{});
    // After Stop a start is a normal acquisition again.
    sim.ClearLog();
    ASSERT_EQ(d->Start(&area, 1, 0, 0.0), kOk);
    EXPECT_EQ(Only(sim.Log(), {"SetReadMode", "SetAcquisitionMode", "SetTriggerMode"}),
              (Strings{"SetTriggerMode(0)", "SetReadMode(4)", "SetAcquisitionMode(1)"}));
}

} // namespace
} // namespace qor::test
