// The module's own devices and helpers through the kernel: the emulated photomultiplier, the
// time controller, "GetFleetmap", and the dark correction with its reference files.

#include <cmath>
#include <filesystem>
#include <fstream>
#include <vector>

#include "acq_fixture.h"
#include "qor/acquisition/core.h"

namespace fs = std::filesystem;

namespace qor::acqtest {
namespace {

class DevicesTest : public AcqTest {
protected:
    void SetUp() override { Start(); }
};

TEST_F(DevicesTest, PhotomultiplierCountsItsReadings) {
    auto* pmt = static_cast<IQorDetector*>(Find("Detector.PMT"));
    ASSERT_NE(pmt, nullptr);
    std::int32_t columns = 0, rows = 0;
    std::uint32_t flags = 7;
    EXPECT_EQ(kOk, pmt->GetDetectorInfo(&columns, &rows, nullptr, &flags));
    EXPECT_EQ(columns, 1);
    EXPECT_EQ(flags, 0u);
    auto read = [&](std::int32_t* reading) {
        std::int32_t sizes[2] = {0, 0}, type = 0;
        void* data = nullptr;
        std::uint32_t state = 0;
        const HResult r = pmt->GetData(nullptr, 0, sizes, &type, &data, nullptr, nullptr, 0, nullptr, &state);
        if (Succeeded(r)) {
            EXPECT_EQ(type, ELEM_INT32);
            EXPECT_EQ(state, 1u);
            *reading = *static_cast<std::int32_t*>(data);
        }
        return r;
    };
    std::int32_t reading = 0;
    // No acquisition started: no reading (and none is counted).
    EXPECT_EQ(kFail, read(&reading));
    std::uint32_t busy = 0;
    pmt->Start(nullptr, 0, 0, 0.5);
    pmt->GetStatus(&busy);
    EXPECT_EQ(busy, 1u);
    clock.Advance(500);
    pmt->GetStatus(&busy);
    EXPECT_EQ(busy, 0u);
    for (std::int32_t expected = 1; expected <= 3; ++expected) {
        ASSERT_EQ(kOk, read(&reading));
        EXPECT_EQ(reading, expected);
    }
    pmt->Start(nullptr, 0, 0, 0.5);
    pmt->Stop();
    pmt->GetStatus(&busy);
    EXPECT_EQ(busy, 0u);
    // Stopped: no reading until the next start.
    EXPECT_EQ(kFail, read(&reading));
    pmt->Start(nullptr, 0, 0, 0);
    ASSERT_EQ(kOk, read(&reading));
    EXPECT_EQ(reading, 4);
}

TEST_F(DevicesTest, TimeControllerMotors) {
    auto* time = static_cast<IQorController*>(Lookup("Controller.Time")); // made at start-up
    ASSERT_NE(time, nullptr);
    const char* name = nullptr;
    EXPECT_EQ(kOk, time->GetInfo(2, &name, nullptr, nullptr, nullptr, 0, 0));
    EXPECT_STREQ(name, "Accumulation");
    EXPECT_EQ(kFail, time->GetInfo(4, &name, nullptr, nullptr, nullptr, 0, 0));
    std::int32_t channel = 2;
    double value = 3.7;
    EXPECT_EQ(kOk, time->Go(&channel, &value, 1));
    double step = 0;
    EXPECT_EQ(kOk, time->GetStep(&channel, &step, nullptr, 1, nullptr, nullptr));
    EXPECT_EQ(step, 3);
    // "Time" is busy until the clock reaches its target.
    channel = 0;
    double now = 0;
    EXPECT_EQ(kOk, time->GetStep(&channel, &now, nullptr, 1, nullptr, nullptr));
    value = now + 2;
    EXPECT_EQ(kOk, time->Go(&channel, &value, 1));
    std::uint32_t status = 0;
    EXPECT_EQ(kOk, time->GetStep(&channel, nullptr, &status, 1, nullptr, nullptr));
    EXPECT_EQ(status, 1u);
    clock.Advance(2000);
    EXPECT_EQ(kOk, time->GetStep(&channel, nullptr, &status, 1, nullptr, nullptr));
    EXPECT_EQ(status, 0u);
}

// A list refused for one of its entries (no number, a channel the controller lacks, a time no
// clock counts to) changes nothing, whichever place the refused entry has.
TEST_F(DevicesTest, TimeControllerAppliesNoEntryOfARefusedList) {
    auto* time = static_cast<IQorController*>(Lookup("Controller.Time"));
    ASSERT_NE(time, nullptr);
    const double nan = std::nan("");
    struct Case {
        const char* what;
        std::vector<std::int32_t> channels;
        std::vector<double> targets;
    };
    const Case cases[] = {
        {"exposure, accumulations, then a gain that is no number", {1, 2, 3}, {7, 9, nan}},
        {"a time no clock counts to last", {1, 2, 0}, {7, 9, 1e300}},
        {"a channel the controller lacks last", {1, 2, 4}, {7, 9, 1}},
        {"an exposure that is no number last", {2, 3, 1}, {9, 5, nan}},
    };
    const std::int32_t all[4] = {0, 1, 2, 3};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        double before[4] = {}, after[4] = {};
        ASSERT_EQ(kOk, time->GetStep(all + 1, before + 1, nullptr, 3, nullptr, nullptr));
        EXPECT_EQ(kFail, time->Go(c.channels.data(), c.targets.data(), 3));
        ASSERT_EQ(kOk, time->GetStep(all + 1, after + 1, nullptr, 3, nullptr, nullptr));
        for (int i = 1; i < 4; ++i)
            EXPECT_EQ(after[i], before[i]) << "channel " << i;
        std::uint32_t status = 0;
        EXPECT_EQ(kOk, time->GetStep(all, nullptr, &status, 1, nullptr, nullptr));
        EXPECT_EQ(status, 0u); // "Time" was not given a target
    }
}

TEST_F(DevicesTest, FleetmapAxisQuery) {
    IQorCommander* c = Commander();
    std::int32_t axis = 7;
    EXPECT_EQ(kNotImpl, c->Exec("Other", 0, 0, reinterpret_cast<Word>(&axis)));
    EXPECT_EQ(kFail, c->Exec("GetFleetmap", 0, 0, reinterpret_cast<Word>(&axis)));
    EXPECT_EQ(axis, -1);
    Param<std::uint32_t>(c, "AcqMode", PARAM_UINT32)[1] = acq::ACQ_FLEETMAP;
    *Param<std::vector<std::string>>(c, "Axis", PARAM_STRING | PARAM_ARRAY) = {"X", "y", "Z"};
    *Param<std::vector<std::uint32_t>>(c, "Use", PARAM_UINT32 | PARAM_ARRAY | 0x100) = {1, 3, 1};
    EXPECT_EQ(kOk, c->Exec("getfleetmap", 0, 0, reinterpret_cast<Word>(&axis)));
    EXPECT_EQ(axis, 1);
    *Param<std::vector<std::uint32_t>>(c, "Use", PARAM_UINT32 | PARAM_ARRAY | 0x100) = {1, 1, 1};
    EXPECT_EQ(kOk, c->Exec("GetFleetmap", 0, 0, reinterpret_cast<Word>(&axis)));
    EXPECT_EQ(axis, -1);
}

TEST_F(DevicesTest, DarkFilesStayInTheirFolderAndCorrectLaterSpectra) {
    IQorCommander* c = Commander();
    IQorObject* detector = Find("Detector.Fixture");
    // A sensor name that would climb out of the dark folder.
    *Param<std::string>(detector, "Sensor", PARAM_STRING) = "../../outside";
    Param<std::uint32_t>(c, "AccNumber", PARAM_UINT32)[1] = 1;
    auto takeDark = [&](double exposure, const char* name) {
        Param<double>(c, "AccExpo", PARAM_DOUBLE)[1] = exposure;
        ASSERT_EQ(kOk, c->OnCommand(2, nullptr));
        ASSERT_TRUE(RunToEnd());
        IQorObject* data = Lookup("DataMatrix", name);
        ASSERT_NE(data, nullptr);
        K().SetActiveObject(data, 0);
        ASSERT_EQ(kOk, c->OnCommand(20, nullptr)); // "Save as dark"
    };
    takeDark(1.0, "Test_1"); // the one-second dark
    takeDark(2.0, "Test_2"); // the main dark at 2 s
    EXPECT_TRUE(fs::exists(DataRoot() + "/Dark/.._.._outside_1.qor"));
    EXPECT_TRUE(fs::exists(DataRoot() + "/Dark/.._.._outside.qor"));
    EXPECT_FALSE(fs::exists(DataRoot() + "/../outside.qor"));
    EXPECT_FALSE(fs::exists(DataRoot() + "/../outside_1.qor"));
    // Dark correction on. The "darks" hold the whole signal, which grows linearly with the
    // exposure as a dark current does: the one-second part plus the exposure-dependent part
    // scaled from 1 s to 2 s takes all of it away, at the darks' own exposure and at others.
    ASSERT_EQ(kOk, c->OnCommand(21, nullptr));
    struct Case {
        double exposure;
        const char* name;
    };
    for (const Case& k : {Case{2.0, "Test_3"}, Case{3.0, "Test_4"}, Case{0.5, "Test_5"}}) {
        SCOPED_TRACE(k.exposure);
        Param<double>(c, "AccExpo", PARAM_DOUBLE)[1] = k.exposure;
        ASSERT_EQ(kOk, c->OnCommand(2, nullptr));
        ASSERT_TRUE(RunToEnd());
        IQorObject* corrected = Lookup("DataMatrix", k.name);
        ASSERT_NE(corrected, nullptr);
        const std::vector<float> v = Block(corrected);
        ASSERT_EQ(v.size(), 1024u);
        // Frames hold whole counts: each of the three frames is rounded by at most 0.5.
        for (int pixel : {1, 512, 1024})
            EXPECT_NEAR(v[static_cast<std::size_t>(pixel - 1)], 0, 2.0) << pixel;
        // Without the exposure scaling the line would stay or go negative by thousands.
        EXPECT_LT(std::abs(v[511]), 2.0);
    }
}

TEST_F(DevicesTest, SensitivityCoefficientsScaleTheirPixels) {
    // Percent per detector pixel from the first; the numbers missing count as 100.
    std::ofstream(Path("PlugIns/Acquisition/coeffxy")) << "80\n50\n100\n120\n";
    IQorCommander* c = Commander();
    Param<std::uint32_t>(c, "AccNumber", PARAM_UINT32)[1] = 1;
    Param<double>(c, "AccExpo", PARAM_DOUBLE)[1] = 1.0;
    ASSERT_EQ(kOk, c->OnCommand(2, nullptr));
    ASSERT_TRUE(RunToEnd());
    IQorObject* data = Lookup("DataMatrix", "Test_1");
    ASSERT_NE(data, nullptr);
    const std::vector<float> v = Block(data);
    ASSERT_EQ(v.size(), 1024u);
    struct Case {
        int pixel;
        double factor;
    };
    for (const Case& k :
         {Case{1, 0.8}, Case{2, 0.5}, Case{3, 1.0}, Case{4, 1.2}, Case{5, 1.0}, Case{512, 1.0}})
        EXPECT_NEAR(v[static_cast<std::size_t>(k.pixel - 1)], k.factor * Expected(1.0, k.pixel), 0.05)
            << k.pixel;
}

} // namespace
} // namespace qor::acqtest
