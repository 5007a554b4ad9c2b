// Maps with both detectors ("Use detector" Both): one map process per detector, in lock-step
// over the same points, each making its own map with the spectrometer's active detector
// switched to its detector while it acquires.

#include <algorithm>

#include "engine_test.h"

namespace qor::acqtest {
namespace {

// Both detectors are "Detector.Fixture" objects, told apart by the instance name "Second". The
// second gets 512 columns and a longer exposure, so a map made with the wrong detector shows in
// its size and its intensities.
class TwoDetectorTest : public EngineTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(StartCommander());
        spectrometer = Find("Spectrometer");
        *Param<std::string>(spectrometer, "SecondObject", PARAM_STRING) = "Detector.Fixture";
        main = Find("Detector.Fixture");
        second = Find("Detector.Fixture", "Second");
        *Param<std::int32_t>(second, "Columns", PARAM_INT32) = 512;
        *Param<std::int32_t>(commander, "AcqDet", PARAM_INT32) = 1;
        Exposure(0.1, 1);
        Exposure(0.3, 1, 2); // the second detector is slower
        // Data names are indexed by detector number like the exposures. A name of its own for
        // detector 2 lets RunMap look up the two maps separately, as "Test_1" and "Other_1".
        Param<std::string>(commander, "DataName", PARAM_STRING)[2] = "Other";
        XYMap({20, 10}, {10, 10}, {3, 2});
    }
    void RunMap(const std::string& suffix);
    // The fixture objects keep adding to these lists from run to run, while RunMap expects exactly
    // six entries for its own map. Without the clearing, the second map would find the first one's
    // entries too.
    void ResetCounts() {
        for (IQorObject* d : {main, second}) {
            Param<std::vector<std::uint32_t>>(d, "Sequence", PARAM_UINT32 | PARAM_ARRAY)->clear();
            Param<std::vector<double>>(d, "Exposures", PARAM_DOUBLE | PARAM_ARRAY)->clear();
        }
        Param<std::vector<std::string>>(spectrometer, "Switches", PARAM_STRING | PARAM_ARRAY)->clear();
    }
    std::vector<std::uint32_t> Sequence(IQorObject* detector) {
        return *Param<std::vector<std::uint32_t>>(detector, "Sequence", PARAM_UINT32 | PARAM_ARRAY);
    }
    IQorObject* spectrometer = nullptr;
    IQorObject* main = nullptr;
    IQorObject* second = nullptr;
};

TEST_F(TwoDetectorTest, BothMapsAreMadePointByPointInLockStep) {
    // Both meander settings must give the same stored layout, since RunMap checks them with the
    // same positions. The suffix follows the run number that the data names receive.
    for (std::uint32_t meander : {0u, 2u}) {
        SCOPED_TRACE(meander);
        ResetCounts();
        *Param<std::uint32_t>(commander, "Meander", PARAM_UINT32) = meander;
        RunMap(meander == 0 ? "_1" : "_2");
    }
}

void TwoDetectorTest::RunMap(const std::string& suffix) {
    ASSERT_EQ(kOk, commander->OnCommand(3, nullptr));
    ASSERT_TRUE(Acquiring());
    // Both processes were started, each with its own detector, and "Main" is active again.
    EXPECT_EQ(*Param<std::string>(spectrometer, "Active", PARAM_STRING), "Main");
    ASSERT_TRUE(RunToEnd());
    EXPECT_EQ(*Param<std::string>(spectrometer, "Active", PARAM_STRING), "Main");

    struct Case {
        const char* name;
        IQorObject* detector;
        int columns;
        double exposure;
    };
    const std::string mainName = "Test" + suffix, otherName = "Other" + suffix;
    const Case cases[] = {{mainName.c_str(), main, 1024, 0.1}, {otherName.c_str(), second, 512, 0.3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        IQorObject* data = Lookup("DataMatrix", c.name);
        ASSERT_NE(data, nullptr);
        ASSERT_EQ(Dims(data), (std::vector<std::int32_t>{3, 2, c.columns}));
        for (int b = 0; b < 6; ++b) {
            // Y runs fastest in the block order: block 3 is x = 10 * (3 / 2) = 10 and y = 10 * (3
            // % 2) = 10, block 4 is x = 20 and y = 0.
            const double x = 10.0 * (b / 2), y = 10.0 * (b % 2);
            const std::vector<float> v = Block(data, b);
            ASSERT_EQ(static_cast<int>(v.size()), c.columns);
            // Expected counts pixels from 1 while the block counts from 0, so v[0] goes with pixel
            // 1 and v[100] with pixel 101.
            EXPECT_NEAR(v[0], Expected(c.exposure, 1, x, y, 500, true, c.columns), 0.01) << b;
            EXPECT_NEAR(v[100], Expected(c.exposure, 101, x, y, 500, true, c.columns), 0.01) << b;
        }
        EXPECT_EQ(AxisValues(data, 0, 3), (std::vector<float>{0, 10, 20}));
        EXPECT_EQ(Sequence(c.detector).size(), 6u);
    }
    // Lock-step: both detectors take point k before either takes point k + 1.
    const std::vector<std::uint32_t> a = Sequence(main), b = Sequence(second);
    // Both lengths are settled before the loop below, which takes its limit from `a` but indexes
    // `b` as well.
    ASSERT_EQ(a.size(), 6u);
    ASSERT_EQ(b.size(), 6u);
    // The later of the two entries for point k must precede the earlier one for k + 1. Entries 1,
    // 3 and 2, 4 pass, since 2 < 3; entries 1, 2 and 3, 4 fail, since 3 is not below 2.
    for (std::size_t k = 0; k + 1 < a.size(); ++k)
        EXPECT_LT(std::max(a[k], b[k]), std::min(a[k + 1], b[k + 1])) << "point " << k;
    // The second detector's steps ran with it active.
    const auto& switches =
        *Param<std::vector<std::string>>(spectrometer, "Switches", PARAM_STRING | PARAM_ARRAY);
    // More than six means at least one point needed "Second" active more than once; the exact
    // number is left open.
    EXPECT_GT(std::count(switches.begin(), switches.end(), "Second"), 6);
}

TEST_F(TwoDetectorTest, AMissingSecondDetectorHoldsNoOneBack) {
    *Param<std::string>(spectrometer, "SecondObject", PARAM_STRING) = "";
    commander->OnCommand(3, nullptr);
    ASSERT_TRUE(RunToEnd());
    IQorObject* data = Lookup("DataMatrix", "Test_1");
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(Sequence(main).size(), 6u);
    // Block 5 is the last of the 3 x 2 points, so its full width shows that the map went on to its
    // end with one detector.
    EXPECT_EQ(Block(data, 5).size(), 1024u);
    EXPECT_EQ(*Param<std::string>(spectrometer, "Active", PARAM_STRING), "Main");
}

} // namespace
} // namespace qor::acqtest
