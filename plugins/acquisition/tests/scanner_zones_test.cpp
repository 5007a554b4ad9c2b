// Maps with the scanner over a marked area wider than the scanner's field: the area is split
// into zones acquired one after the other, and the zone maps are merged into one map.

#include <algorithm>
#include <string>

#include "engine_test.h"
#include "qor/acquisition/core.h"

namespace qor::acqtest {
namespace {

class ScannerZoneTest : public EngineTest {
protected:
    void SetUp() override {
        Start();
        ASSERT_EQ(kOk, K().AddRegistration("SpImModificator", "Modificator.XY", 0, 0, nullptr));
        commander = Commander();
        ASSERT_NE(commander, nullptr);
        scanner = Find("Controller.FixtureScanner");
        xy = Find("Modificator.XY");
        IQorObject* spectrometer = Find("Spectrometer");
        // A field of 12 along X (0.03 x 200 on each side) and an area 30 wide: three zones.
        double* s = Param<double>(spectrometer, "VideoScanner", PARAM_DOUBLE);
        s[0] = s[1] = 0.03;
        double* rect = Param<double>(xy, "VideoRect", PARAM_DOUBLE);
        const double area[6] = {0, 0, 30, 10, 0, 0};
        std::copy_n(area, 6, rect);
        std::uint32_t* sizes = Param<std::uint32_t>(xy, "VideoSizes", PARAM_UINT32);
        sizes[0] = 7, sizes[1] = 2;
        Exposure(0.1, 1);
        Param<std::uint32_t>(commander, "AcqMode", PARAM_UINT32)[1] = acq::ACQ_SCANNER;
        XYMap({30, 10}, {5, 10}, {7, 2});
    }
    // Runs every zone: the commander's idle work starts the next one when a zone map is done.
    void RunZones() {
        for (int i = 0; i < 20; ++i) {
            ASSERT_TRUE(RunToEnd());
            if (!Acquiring()) break;
        }
        ASSERT_FALSE(Acquiring());
    }
    bool Shown(const std::string& text) {
        return std::any_of(ui.messages.begin(), ui.messages.end(),
                           [&](const std::string& m) { return m.find(text) != std::string::npos; });
    }
    const std::vector<std::string>& Syncs() {
        return *Param<std::vector<std::string>>(scanner, "Syncs", PARAM_STRING | PARAM_ARRAY);
    }
    void ExpectAreaRestored() {
        const double* rect = Param<double>(xy, "VideoRect", PARAM_DOUBLE);
        EXPECT_EQ(rect[0], 0);
        EXPECT_EQ(rect[2], 30);
        EXPECT_EQ(Param<std::uint32_t>(xy, "VideoSizes", PARAM_UINT32)[0], 7u);
        EXPECT_EQ((*Param<std::vector<double>>(commander, "From", PARAM_DOUBLE | PARAM_ARRAY))[0], 0);
        EXPECT_EQ((*Param<std::vector<double>>(commander, "To", PARAM_DOUBLE | PARAM_ARRAY))[0], 30);
        EXPECT_EQ((*Param<std::vector<std::uint32_t>>(commander, "Size", PARAM_UINT32 | PARAM_ARRAY))[0], 7u);
        // The scanner was told of the zones and released at the end: moved to 1, then to 0.
        EXPECT_EQ(Syncs(), (std::vector<std::string>{"SkipMessages=3", "SkipMessages=0"}));
        const auto& moves = *Param<std::vector<double>>(scanner, "Moves", PARAM_DOUBLE | PARAM_ARRAY);
        EXPECT_EQ(moves, (std::vector<double>{0, 1, 0, 0}));
    }
    IQorObject* scanner = nullptr;
    IQorObject* xy = nullptr;
};

TEST_F(ScannerZoneTest, ThreeZonesMakeOneMergedMap) {
    ASSERT_EQ(kOk, commander->OnCommand(3, nullptr));
    ASSERT_TRUE(Acquiring());
    RunZones();
    for (const char* text : {" Scanner zone 1 from 3.", " Scanner zone 2 from 3.", " Scanner zone 3 from 3."})
        EXPECT_TRUE(Shown(text)) << text;
    ExpectAreaRestored();
    // One map is left: the zones' positions along X side by side, every point's spectrum taken
    // at its own position.
    EXPECT_EQ(Lookup("DataMatrix", "Test_2"), nullptr);
    EXPECT_EQ(Lookup("DataMatrix", "Test_3"), nullptr);
    IQorObject* map = Lookup("DataMatrix", "Test_1");
    ASSERT_NE(map, nullptr);
    ASSERT_EQ(Dims(map), (std::vector<std::int32_t>{9, 2, 1024}));
    const std::vector<float> x = AxisValues(map, 0, 9);
    EXPECT_EQ(x, (std::vector<float>{0, 5, 10, 10, 15, 20, 20, 25, 30}));
    EXPECT_EQ(AxisValues(map, 1, 2), (std::vector<float>{0, 10}));
    const char* title = nullptr;
    static_cast<IQorDataMatrix*>(map)->GetAxis(0, nullptr, nullptr, &title, nullptr, nullptr, 0, ELEM_DOUBLE);
    EXPECT_STREQ(title, "X");
    for (int b = 0; b < 18; ++b) {
        const std::vector<float> v = Block(map, b);
        ASSERT_EQ(v.size(), 1024u);
        EXPECT_NEAR(v[0], Expected(0.1, 1, x[static_cast<std::size_t>(b / 2)], 10.0 * (b % 2)), 0.01) << b;
    }
}

TEST_F(ScannerZoneTest, WithBothDetectorsEachMergesItsOwnZoneMaps) {
    IQorObject* spectrometer = Find("Spectrometer");
    *Param<std::string>(spectrometer, "SecondObject", PARAM_STRING) = "Detector.Fixture";
    ASSERT_NE(Find("Detector.Fixture"), nullptr); // the main one first: a lookup without instance finds any
    IQorObject* second = Find("Detector.Fixture", "Second");
    *Param<double>(second, "Signal", PARAM_DOUBLE) = 2000; // told apart by its line
    *Param<std::int32_t>(commander, "AcqDet", PARAM_INT32) = 1;
    Param<double>(commander, "AccExpo", PARAM_DOUBLE)[2] = 0.2;
    Param<std::uint32_t>(commander, "AccNumber", PARAM_UINT32)[2] = 1;
    Param<std::uint32_t>(commander, "AcqMode", PARAM_UINT32)[2] = acq::ACQ_SCANNER;
    Param<std::string>(commander, "DataName", PARAM_STRING)[2] = "Other";
    ASSERT_EQ(kOk, commander->OnCommand(3, nullptr));
    RunZones();
    ExpectAreaRestored();
    struct Case {
        const char* name;
        double exposure, signal;
    };
    for (const Case& c : {Case{"Test_1", 0.1, 5000}, Case{"Other_1", 0.2, 2000}}) {
        SCOPED_TRACE(c.name);
        IQorObject* map = Lookup("DataMatrix", c.name);
        ASSERT_NE(map, nullptr);
        ASSERT_EQ(Dims(map), (std::vector<std::int32_t>{9, 2, 1024}));
        const std::vector<float> x = AxisValues(map, 0, 9);
        EXPECT_EQ(x, (std::vector<float>{0, 5, 10, 10, 15, 20, 20, 25, 30}));
        for (int b = 0; b < 18; ++b)
            EXPECT_NEAR(Block(map, b)[512],
                        Expected(c.exposure, 513, x[static_cast<std::size_t>(b / 2)], 10.0 * (b % 2), 500,
                                 true, 1024, c.signal),
                        0.01)
                << b;
    }
    for (const char* gone : {"Test_2", "Test_3", "Other_2", "Other_3"})
        EXPECT_EQ(Lookup("DataMatrix", gone), nullptr) << gone;
}

TEST_F(ScannerZoneTest, AnAreaWithinTheFieldIsOneMap) {
    const double* rect = Param<double>(xy, "VideoRect", PARAM_DOUBLE);
    Param<double>(xy, "VideoRect", PARAM_DOUBLE)[2] = 12; // exactly one field
    ASSERT_EQ(rect[2], 12);
    ASSERT_EQ(kOk, commander->OnCommand(3, nullptr));
    RunZones();
    EXPECT_TRUE(Syncs().empty());
    EXPECT_FALSE(Shown("Scanner zone"));
    IQorObject* map = Lookup("DataMatrix", "Test_1");
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(Dims(map), (std::vector<std::int32_t>{7, 2, 1024}));
}

TEST_F(ScannerZoneTest, AnOperatorStopEndsTheZones) {
    ASSERT_EQ(kOk, commander->OnCommand(3, nullptr));
    // Into the second zone, then stopped.
    for (int i = 0; i < 5000 && !Shown(" Scanner zone 2 from 3."); ++i)
        Idle();
    ASSERT_TRUE(Shown(" Scanner zone 2 from 3."));
    Idle(3);
    K().ControlProcess(nullptr, 0);
    RunZones();
    EXPECT_FALSE(Shown(" Scanner zone 3 from 3."));
    ExpectAreaRestored();
    EXPECT_EQ(Lookup("DataMatrix", "Test_3"), nullptr);
}

} // namespace
} // namespace qor::acqtest
