// Spectrum acquisitions through the real modules: accumulation, naming, dark subtraction,
// the spike filter and the real-time display.

#include <cmath>

#include "engine_test.h"
#include "qor/acquisition/core.h"

namespace qor::acqtest {
namespace {

using namespace qor::acq;

class SpectrumTest : public EngineTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(StartCommander());
        detector = Find("Detector.Fixture");
        Exposure(1.0, 3);
    }
    void Mode(std::uint32_t mode) { Param<std::uint32_t>(commander, "AcqMode", PARAM_UINT32)[1] = mode; }
    IQorObject* Acquire(const char* expectedName) {
        EXPECT_EQ(kOk, commander->OnCommand(2, nullptr));
        EXPECT_TRUE(Acquiring());
        EXPECT_TRUE(RunToEnd());
        return Lookup("DataMatrix", expectedName);
    }
    std::uint32_t Frames() { return *Param<std::uint32_t>(detector, "Frames", PARAM_UINT32); }
    std::uint32_t DarkFrames() { return *Param<std::uint32_t>(detector, "DarkFrames", PARAM_UINT32); }
    IQorObject* detector = nullptr;
};

TEST_F(SpectrumTest, ThreeAccumulationsAveragedOrSummed) {
    // Each frame is brighter than the one before by 100 counts per second and row, so that
    // neither the last frame nor the first one passes for the average or the sum.
    *Param<double>(detector, "FrameStep", PARAM_DOUBLE) = 100;
    struct Case {
        std::uint32_t mode;
        const char* name;
        double factor; // of the frames' own spectrum
        double extra;  // the frames' steps: 4 rows x 100 x (1 + 2 + 3), averaged or summed
    };
    const Case cases[] = {{0, "Test_1", 1.0, 800}, {ACQ_SUM, "Test_2", 3.0, 2400}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        *Param<std::uint32_t>(detector, "Frames", PARAM_UINT32) = 0;
        Mode(c.mode);
        IQorObject* data = Acquire(c.name);
        ASSERT_NE(data, nullptr);
        EXPECT_EQ(Frames(), 3u);
        EXPECT_EQ(Dims(data), (std::vector<std::int32_t>{1024}));
        const std::vector<float> v = Block(data);
        ASSERT_EQ(v.size(), 1024u);
        for (int pixel : {1, 300, 512, 513, 700, 1024})
            EXPECT_NEAR(v[static_cast<std::size_t>(pixel - 1)], c.factor * Expected(1.0, pixel) + c.extra,
                        0.01 * c.factor)
                << pixel;
        // The spectral axis comes from the spectrometer's calibration.
        const std::vector<float> axis = AxisValues(data, -1, 2);
        EXPECT_NEAR(axis[0], 500 + (1 - 512.5) * 0.05, 1e-3);
        EXPECT_NEAR(axis[1] - axis[0], 0.05, 1e-4);
        // Titled after the data name and number, changed since saved.
        const char* title = nullptr;
        K().GetObjectInfo(data, nullptr, nullptr, nullptr, nullptr, &title, nullptr, nullptr);
        EXPECT_STREQ(title, c.name);
    }
}

TEST_F(SpectrumTest, NumbersRestartAfterARename) {
    Param<std::uint32_t>(commander, "AccNumber", PARAM_UINT32)[1] = 1;
    EXPECT_NE(Acquire("Test_1"), nullptr);
    EXPECT_NE(Acquire("Test_2"), nullptr);
    Param<std::string>(commander, "DataName", PARAM_STRING)[1] = "Run";
    EXPECT_NE(Acquire("Run_1"), nullptr);
    EXPECT_NE(Lookup("DataMatrix", "Test_1"), nullptr); // earlier runs keep their data
}

TEST_F(SpectrumTest, SignalMinusDarkSubtractsTheDarkFrame) {
    Mode(ACQ_SIGNAL_DARK);
    IQorObject* data = Acquire("Test_1");
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(DarkFrames(), 1u); // one dark for the run, taken before the first signal
    EXPECT_EQ(Frames(), 3u);
    const std::vector<float> v = Block(data);
    ASSERT_EQ(v.size(), 1024u);
    for (int pixel : {1, 512, 1000})
        EXPECT_NEAR(v[static_cast<std::size_t>(pixel - 1)], Expected(1.0, pixel, 0, 0, 500, false), 0.01)
            << pixel;
    // "Signal-Dark(Always)": a dark before every signal.
    Mode(ACQ_SIGNAL_DARK | ACQ_DARK);
    data = Acquire("Test_2");
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(DarkFrames(), 1u + 3u);
    EXPECT_NEAR(Block(data)[511], Expected(1.0, 512, 0, 0, 500, false), 0.01);
}

TEST_F(SpectrumTest, SpikeFilterReplacesASpikeOfOneAccumulation) {
    *Param<std::vector<std::uint32_t>>(detector, "Spikes", PARAM_UINT32 | PARAM_ARRAY) = {2};
    // Without the filter the spike stays in the average.
    IQorObject* plain = Acquire("Test_1");
    ASSERT_NE(plain, nullptr);
    EXPECT_NEAR(Block(plain)[299], Expected(1.0, 300) + 20000.0 / 3, 1.0);
    // "Multi (auto add)": one more exposure, the spike replaced by its neighbours' shape.
    *Param<std::uint32_t>(detector, "Frames", PARAM_UINT32) = 0;
    Mode(ACQ_SPIKE_MULTI_ADD);
    IQorObject* filtered = Acquire("Test_2");
    ASSERT_NE(filtered, nullptr);
    EXPECT_EQ(Frames(), 4u);
    const std::vector<float> v = Block(filtered);
    EXPECT_NEAR(v[299], Expected(1.0, 300), 30.0);
    for (int pixel : {100, 512, 900})
        EXPECT_NEAR(v[static_cast<std::size_t>(pixel - 1)], Expected(1.0, pixel), 30.0);
}

TEST_F(SpectrumTest, RealTimeDisplayRunsUntilStopped) {
    Param<double>(commander, "RTDExpo", PARAM_DOUBLE)[1] = 0.1;
    EXPECT_EQ(kOk, commander->OnCommand(0, nullptr));
    ASSERT_TRUE(Acquiring());
    Idle(200, 10);
    EXPECT_TRUE(Acquiring());
    EXPECT_GE(Frames(), 10u);
    IQorObject* data = Lookup("DataMatrix", "Test"); // real-time data keep the plain name
    ASSERT_NE(data, nullptr);
    InfoBlock* info = nullptr;
    data->QueryInfo(&info, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(info->words[2] & 1, 1); // never offered for saving
    EXPECT_NEAR(Block(data)[511], Expected(0.1, 512), 0.01);
    // A display that runs until stopped has no time left to estimate.
    for (const std::string& m : ui.messages)
        EXPECT_EQ(m.find("Estimated left time"), std::string::npos) << m;
    // Other start requests while it runs do nothing; its own (a second Ctrl+R) ends it.
    EXPECT_EQ(kOk, commander->OnCommand(2, nullptr));
    EXPECT_EQ(Lookup("DataMatrix", "Test_1"), nullptr);
    EXPECT_TRUE(Acquiring());
    EXPECT_EQ(kOk, commander->OnCommand(0, nullptr));
    Idle(3);
    EXPECT_FALSE(Acquiring());
    const std::uint32_t frames = Frames();
    Idle(50);
    EXPECT_EQ(Frames(), frames);
    EXPECT_EQ(ui.messages.back(), "Ready.");
}

TEST_F(SpectrumTest, AutomaticExposureFromATestExposure) {
    Param<std::uint32_t>(commander, "AccNumber", PARAM_UINT32)[1] = 1;
    double* autoExpo = Param<double>(commander, "AutoExpo", PARAM_DOUBLE);
    autoExpo[0] = 0.2, autoExpo[1] = 0.01, autoExpo[2] = 10, autoExpo[3] = 1000;
    Mode(ACQ_AUTO_EXPOSURE);
    IQorObject* data = Acquire("Test_1");
    ASSERT_NE(data, nullptr);
    const auto& exposures = *Param<std::vector<double>>(detector, "Exposures", PARAM_DOUBLE | PARAM_ARRAY);
    ASSERT_EQ(exposures.size(), 4u); // two dark tests at 0 s, the test exposure, the spectrum
    EXPECT_EQ(exposures[0], 0);
    EXPECT_EQ(exposures[1], 0);
    EXPECT_EQ(exposures[2], 0.2);
    // Dark level 400 (4 rows of 100); at 0.2 s the line peaks at 4 x (100 + 0.2 x 5100) counts.
    const double peak = 4 * (100 + 0.2 * 5100) - 400;
    EXPECT_NEAR(exposures[3], (1000 - 400) * 0.2 / peak, 0.002);
    EXPECT_NEAR(Block(data)[511], Expected(exposures[3], 512), 1.0);
    // Limits hold: a wanted intensity far out of reach gives the longest exposure.
    autoExpo[3] = 1e9;
    ASSERT_NE(Acquire("Test_2"), nullptr);
    EXPECT_EQ(exposures.back(), 10);
}

TEST_F(SpectrumTest, SaturatedFramesAreShownOnTheStatusBar) {
    Param<std::uint32_t>(commander, "AccNumber", PARAM_UINT32)[1] = 1;
    *Param<double>(detector, "Signal", PARAM_DOUBLE) = 1e6;
    ASSERT_NE(Acquire("Test_1"), nullptr);
    ASSERT_FALSE(ui.panes.empty());
    EXPECT_EQ(ui.panes.back().second, "Saturation !"); // status-bar pane 2 of the kernel
    *Param<double>(detector, "Signal", PARAM_DOUBLE) = 5000;
    ASSERT_NE(Acquire("Test_2"), nullptr);
    EXPECT_EQ(ui.panes.back().second, "");
}

TEST_F(SpectrumTest, ADetectorThatNeverCompletesEndsTheRun) {
    *Param<std::uint32_t>(detector, "NeverReady", PARAM_UINT32) = 1;
    EXPECT_EQ(kOk, commander->OnCommand(2, nullptr));
    EXPECT_TRUE(RunToEnd(2000));
    EXPECT_FALSE(Acquiring());
}

TEST_F(SpectrumTest, AFrameWithoutColumnsOrAnExposureThatCannotBeEndsTheRunAndSaysSo) {
    const double inf = HUGE_VAL;
    struct Case {
        const char* what;
        std::int32_t countExcess; // added to the 1024 columns the detector reports
        double exposure;
        std::uint32_t frames; // exposures the detector was given
        const char* said;
    };
    const Case cases[] = {
        {"no columns", -1024, 1.0, 1, "gave a frame of 0 x 1 columns x rows"},
        {"negative columns", -2048, 1.0, 1, "gave a frame of -1024 x 1 columns x rows"},
        {"a NaN exposure", 0, std::nan(""), 0, "an exposure of nan s cannot be taken"},
        {"a negative exposure", 0, -1.0, 0, "an exposure of -1 s cannot be taken"},
        {"an infinite exposure", 0, inf, 0, "an exposure of inf s cannot be taken"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        *Param<std::int32_t>(detector, "CountExcess", PARAM_INT32) = c.countExcess;
        *Param<std::uint32_t>(detector, "Frames", PARAM_UINT32) = 0;
        Exposure(c.exposure, 1);
        ui.boxes.clear();
        EXPECT_EQ(kOk, commander->OnCommand(2, nullptr));
        EXPECT_TRUE(RunToEnd(2000));
        EXPECT_FALSE(Acquiring());
        EXPECT_EQ(Frames(), c.frames);
        ASSERT_EQ(ui.boxes.size(), 1u);
        EXPECT_EQ(ui.boxes[0].text.rfind("Fixture", 0), 0u) << ui.boxes[0].text; // the detector's title
        EXPECT_NE(ui.boxes[0].text.find(c.said), std::string::npos) << ui.boxes[0].text;
    }
}

} // namespace
} // namespace qor::acqtest
