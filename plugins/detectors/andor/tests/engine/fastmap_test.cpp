// A fast map run by the acquisition engine over the fixture stage with "Detector.Andor" on the
// driver library stand-in: each line is one Blast series, and point n of a line holds frame n of
// it (the series' leading frame is at no point); no frame is at two points.

#include <dlfcn.h>

#include <cmath>
#include <filesystem>
#include <set>

#include "engine_test.h"
#include "qor/acquisition/core.h"
#include "qor/os/paths.h"
#include "sim_andor.h"

namespace qor::acqtest {
namespace {

class AndorMapTest : public EngineTest {
protected:
    AndorMapTest() {
        Tree().AddModules(QOR_TEST_BIN_DIR, "Hardware", {"QorAndor"});
        driver_ = os::JoinPath(os::NativePath("C:\\Andor"), "atmcd32d.so");
        std::filesystem::create_directories(std::filesystem::path(driver_).parent_path());
        std::filesystem::remove(driver_);
        std::filesystem::copy_file(QOR_SIM_ANDOR_LIBRARY, driver_);
        sim_ = dlopen(driver_.c_str(), RTLD_NOW | RTLD_LOCAL);
        QorSimAndorCamera c{};
        std::snprintf(c.head, sizeof c.head, "DU401");
        c.width = 1024, c.height = 128, c.adChannels = 1, c.hsCount = 1, c.hs[0] = 1, c.gainCount = 1;
        c.gains[0] = 1, c.vsCount = 1, c.vs[0] = 4, c.pixel = 26;
        reinterpret_cast<void (*)()>(dlsym(sim_, "qor_simandor_reset"))();
        reinterpret_cast<void (*)(const QorSimAndorCamera*)>(dlsym(sim_, "qor_simandor_add_camera"))(&c);
    }
    ~AndorMapTest() override {
        if (sim_) dlclose(sim_);
    }
    std::string driver_;
    void* sim_ = nullptr;
};

TEST_F(AndorMapTest, FastMapHoldsFrameNAtPointN) {
    ASSERT_NO_FATAL_FAILURE(StartCommander());
    IQorObject* spectrometer = Lookup("Spectrometer");
    ASSERT_NE(spectrometer, nullptr);
    *Param<std::string>(spectrometer, "DetectorObject", PARAM_STRING) = "Detector.Andor";
    IQorObject* detector = Find("Detector.Andor");
    ASSERT_NE(detector, nullptr);
    *Param<std::string>(detector, "Path", PARAM_STRING) = "C:\\Andor";
    *Param<std::int32_t>(detector, "Mode", PARAM_INT32) |= 0x400; // Fleetmap capability
    *Param<std::int32_t>(detector, "Temperature", PARAM_INT32) = 20;
    Exposure(0.01, 1);
    XYMap({3, 4}, {1, 1}, {4, 5}); // 4 lines of 5 points, the last axis fastest
    Param<std::uint32_t>(commander, "AcqMode", PARAM_UINT32)[1] = acq::ACQ_FLEETMAP;
    ASSERT_EQ(kOk, commander->OnCommand(3, nullptr));
    ASSERT_TRUE(RunToEnd(200000, 1));
    for (const auto& b : ui.boxes)
        ADD_FAILURE() << b.title << ": " << b.text;
    IQorObject* map = Lookup("DataMatrix", "Test_1");
    ASSERT_NE(map, nullptr);
    // The first value of a point: acquisition x 1000000 + frame x 10000 (+ the first column).
    std::vector<int> acquisitions, frames;
    for (std::int64_t point = 0; point < 20; ++point) {
        const std::vector<float> v = Block(map, point);
        ASSERT_FALSE(v.empty()) << point;
        const long first = std::lround(v.front());
        acquisitions.push_back(static_cast<int>(first / 1000000));
        frames.push_back(static_cast<int>((first % 1000000) / 10000));
    }
    std::set<std::pair<int, int>> distinct;
    for (std::size_t i = 0; i < 20; ++i)
        distinct.insert({acquisitions[i], frames[i]});
    EXPECT_EQ(distinct.size(), 20u); // no frame at two points
    for (std::size_t line = 0; line < 4; ++line)
        for (std::size_t p = 0; p < 5; ++p) {
            EXPECT_EQ(frames[line * 5 + p], static_cast<int>(p) + 1) << line << "," << p;
            EXPECT_EQ(acquisitions[line * 5 + p], acquisitions[line * 5]) << line << "," << p;
        }
}

} // namespace
} // namespace qor::acqtest
