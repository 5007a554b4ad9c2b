// A fast map run by the acquisition engine over the fixture stage with "Detector.Orvella" on the
// recording CCD: every map point holds one frame of the series, in the order the controller
// took them, each frame at one point.

#include <filesystem>
#include <set>

#include "engine_test.h"
#include "qor/acquisition/core.h"
#include "qor/com/com.h"
#include "qor/os/registry.h"
#include "qor/sim/recording_ccd.h"

namespace qor::acqtest {
namespace {

namespace fs = std::filesystem;

class OrvellaMapTest : public EngineTest {
protected:
    OrvellaMapTest() {
        const std::string bin = QOR_TEST_BIN_DIR;
        Tree().AddModules(bin, "Hardware", {"QorOrvella"});
        for (const char* c : {"Relaycom.so", "ZQCommonObjects.so", "ZQHardware.so", "ZQSystemLib.so"})
            Tree().Copy(bin + "/components/" + c, std::string("components/") + c);
        Tree().Copy(QOR_SIM_RECORDING_CCD, "components/ZQCCD.so");
        os::reg::DropCache();
        com::SetProgramFolder(Tree().Root());
    }
};

TEST_F(OrvellaMapTest, FastMapHoldsOneFrameAtEachPoint) {
    sim::RecordingCcdControl& ccd = sim::RecordingCcd(Tree().Path("components/ZQCCD.so"));
    ccd.Reset();
    ASSERT_NO_FATAL_FAILURE(StartCommander());
    IQorObject* spectrometer = Lookup("Spectrometer");
    ASSERT_NE(spectrometer, nullptr);
    *Param<std::string>(spectrometer, "DetectorObject", PARAM_STRING) = "Detector.Orvella";
    IQorObject* detector = Find("Detector.Orvella");
    ASSERT_NE(detector, nullptr);
    *Param<std::int32_t>(detector, "UseFleetmap", PARAM_INT32) = 1;
    Exposure(0.01, 1);
    XYMap({3, 4}, {1, 1}, {4, 5}); // 4 lines of 5 points, the last axis fastest
    Param<std::uint32_t>(commander, "AcqMode", PARAM_UINT32)[1] = acq::ACQ_FLEETMAP;
    ASSERT_EQ(kOk, commander->OnCommand(3, nullptr));
    ASSERT_TRUE(RunToEnd(200000, 1));
    IQorObject* map = Lookup("DataMatrix", "Test_1");
    ASSERT_NE(map, nullptr);
    const std::vector<std::int32_t> dims = Dims(map);
    ASSERT_GE(dims.size(), 3u);
    // The first value of each point's spectrum is its frame number times 1000.
    std::vector<int> frames;
    for (std::int64_t point = 0; point < 20; ++point) {
        const std::vector<float> v = Block(map, point);
        ASSERT_FALSE(v.empty()) << point;
        frames.push_back(static_cast<int>(v.front()) / 1000);
    }
    const std::set<int> distinct(frames.begin(), frames.end());
    EXPECT_EQ(distinct.size(), frames.size()); // no frame at two points
    // Each line is one series: point n holds frame n of it; the series' leading frame (the pulse
    // while the stage starts) is at no point.
    for (std::size_t line = 0; line < 4; ++line) {
        for (std::size_t p = 1; p < 5; ++p)
            EXPECT_EQ(frames[line * 5 + p], frames[line * 5] + static_cast<int>(p)) << line << "," << p;
        if (line > 0) {
            EXPECT_EQ(frames[line * 5], frames[line * 5 - 1] + 2) << line;
        }
    }
}

} // namespace
} // namespace qor::acqtest
