// Extended-range acquisitions: a window wider than the detector is acquired at several
// spectrograph positions and the positions blended into one spectrum.

#include <algorithm>
#include <cmath>

#include "engine_test.h"
#include "qor/acquisition/core.h"

namespace qor::acqtest {
namespace {

class MultiWindowTest : public EngineTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(StartCommander());
        detector = Find("Detector.Fixture");
        multi = Find("Source.Multi", "Main");
        spectro = Find("Controller.FixtureSpectro");
        Exposure(1.0, 1);
        double* windows = Param<double>(multi, "MultiParams", PARAM_DOUBLE);
        windows[0] = 480, windows[1] = 540, windows[2] = 100, windows[3] = 1;
        *Param<std::string>(multi, "MultiUnit", PARAM_STRING) = "nm";
        // Each spectrograph position adds its own level, so the blend shows which position counts.
        *Param<double>(detector, "CentreSlope", PARAM_DOUBLE) = 10;
    }
    // Counts of the fixture at a wavelength with the spectrograph at `centre` (4 rows, 1 s).
    static double At(double wl, double centre) {
        const double d = (wl - 500) / 2.0;
        return 4 * (100 + 5000 * std::exp(-d * d) + 100 + 10 * (centre - 500));
    }
    std::vector<double> Centres() {
        const auto& moves = *Param<std::vector<double>>(spectro, "Moves", PARAM_DOUBLE | PARAM_ARRAY);
        std::vector<double> c;
        for (std::size_t i = 1; i < moves.size(); i += 2)
            c.push_back(moves[i]);
        return c;
    }
    IQorObject* detector = nullptr;
    IQorObject* multi = nullptr;
    IQorObject* spectro = nullptr;
};

// The spectrograph refuses its second move (the first position's is taken): no spectrum is taken
// of the window it did not reach, whether the positions are blended or kept apart.
TEST_F(MultiWindowTest, APositionTheSpectrographDoesNotReachIsNotAcquired) {
    for (const std::uint32_t combined : {0x2000u, 0u}) {
        SCOPED_TRACE(combined);
        *Param<std::uint32_t>(spectro, "GoesTaken", PARAM_UINT32) = 1;
        auto& moves = *Param<std::vector<double>>(spectro, "Moves", PARAM_DOUBLE | PARAM_ARRAY);
        moves.clear();
        const std::uint32_t before = *Param<std::uint32_t>(detector, "Frames", PARAM_UINT32);
        *Param<std::uint32_t>(multi, "MultiMode", PARAM_UINT32) = 0x1000 | combined | 0x1;
        ASSERT_EQ(kOk, commander->OnCommand(2, nullptr));
        RunToEnd();
        EXPECT_FALSE(Acquiring());
        EXPECT_EQ(Centres().size(), 1u);
        EXPECT_EQ(*Param<std::uint32_t>(detector, "Frames", PARAM_UINT32) - before, 1u);
        *Param<std::uint32_t>(spectro, "GoesTaken", PARAM_UINT32) = UINT32_MAX;
    }
}

TEST_F(MultiWindowTest, CombinedWindowBlendsTheOverlapOfTwoPositions) {
    *Param<std::uint32_t>(multi, "MultiMode", PARAM_UINT32) = 0x1000 | 0x2000 | 0x1; // one window, combined
    ASSERT_EQ(kOk, commander->OnCommand(2, nullptr));
    ASSERT_TRUE(RunToEnd());
    const std::vector<double> centres = Centres();
    ASSERT_EQ(centres.size(), 2u); // two positions, no return to the first
    const double p1 = centres[0], p2 = centres[1];
    // The first position starts the window at its lowest pixel, the second overlaps it by 100 pixels.
    EXPECT_NEAR(p1 - 25.575, 480, 0.01);
    EXPECT_NEAR((p1 + 25.575) - (p2 - 25.575), 100 * 51.15 / 1024, 0.02);
    IQorObject* data = Lookup("DataMatrix", "Test_1");
    ASSERT_NE(data, nullptr);
    const std::vector<std::int32_t> dims = Dims(data);
    ASSERT_EQ(dims.size(), 1u);
    const int n = dims[0];
    EXPECT_NEAR(n, 60 / 0.05, 60); // about one column per detector pixel
    double first = 0, last = 0;
    static_cast<IQorDataMatrix*>(data)->GetAxisRange(-1, &first, &last, 0, ELEM_DOUBLE);
    EXPECT_DOUBLE_EQ(first, 480);
    EXPECT_DOUBLE_EQ(last, 540);
    const std::vector<float> v = Block(data);
    ASSERT_EQ(static_cast<int>(v.size()), n);
    const double overlapLo = p2 - 25.575, overlapHi = p1 + 25.575;
    int inOverlap = 0;
    for (int k = 0; k < n; ++k) {
        const double wl = 480 + k * 60.0 / n;
        if (wl < 480.1 || wl > 539.9) continue;
        double expected;
        if (wl < overlapLo - 0.1)
            expected = At(wl, p1);
        else if (wl > overlapHi + 0.1)
            expected = At(wl, p2);
        else if (wl > overlapLo + 0.1 && wl < overlapHi - 0.1) {
            expected = (At(wl, p1) + At(wl, p2)) / 2; // the plain mean of both positions
            ++inOverlap;
        } else
            continue;
        ASSERT_NEAR(v[static_cast<std::size_t>(k)], expected, 0.01 * expected) << wl;
    }
    EXPECT_GT(inOverlap, 50);
}

TEST_F(MultiWindowTest, SeparatePositionsGiveOneDataObjectEach) {
    *Param<std::uint32_t>(multi, "MultiMode", PARAM_UINT32) = 0x1000 | 0x1 | 0x2; // two windows, kept apart
    double* windows = Param<double>(multi, "MultiParams", PARAM_DOUBLE);
    windows[4] = 600, windows[5] = 620, windows[6] = 50, windows[7] = 1;
    ASSERT_EQ(kOk, commander->OnCommand(2, nullptr));
    ASSERT_TRUE(RunToEnd());
    const std::vector<double> centres = Centres();
    ASSERT_EQ(centres.size(), 3u); // 480-540 needs two positions, 600-620 one
    // Window 2 runs at half the exposure ("Time (%)" 50).
    const auto& exposures = *Param<std::vector<double>>(detector, "Exposures", PARAM_DOUBLE | PARAM_ARRAY);
    ASSERT_EQ(exposures.size(), 3u);
    EXPECT_DOUBLE_EQ(exposures[0], 1.0);
    EXPECT_DOUBLE_EQ(exposures[2], 0.5);
    int objects = 0;
    for (std::int32_t skip = 0;; ++skip) {
        IQorObject* o = nullptr;
        if (Failed(K().LookupObject("DataMatrix", "Test_1", nullptr, &o, nullptr, &skip))) break;
        EXPECT_EQ(Dims(o), (std::vector<std::int32_t>{1024}));
        ++objects;
    }
    EXPECT_EQ(objects, 3);
}

TEST_F(MultiWindowTest, AWindowBeyondTheSpectrographIsRefused) {
    *Param<std::uint32_t>(multi, "MultiMode", PARAM_UINT32) = 0x1000 | 0x2000 | 0x1;
    double* windows = Param<double>(multi, "MultiParams", PARAM_DOUBLE);
    windows[0] = 6000, windows[1] = 6100; // the fixture spectrograph ends at 5000 nm
    ASSERT_EQ(kOk, commander->OnCommand(2, nullptr));
    EXPECT_TRUE(RunToEnd(100));
    EXPECT_NE(
        std::find(ui.messages.begin(), ui.messages.end(), "Could not use the extended range 6000 :6100"),
        ui.messages.end());
    EXPECT_EQ(Lookup("DataMatrix", "Test_1"), nullptr);
}

} // namespace
} // namespace qor::acqtest
