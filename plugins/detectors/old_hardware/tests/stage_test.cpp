// "Controller.OldStage" through the real Stagetab32 (and Tunedex32) on the stage simulator over a
// pseudo-terminal: the table reports negated coordinates, the controller reports the position it
// was sent to; zero offsets, speed moves and the stop.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "qor/io/serial.h"
#include "qor/kernel/host_kernel.h"
#include "qor/kernel/kernel_ui.h"
#include "qor/os/profile.h"
#include "qor/sim/plugin_kernel.h"
#include "qor/sim/plugin_tree.h"
#include "stage_sim.h"

namespace qor::test {
namespace {

namespace fs = std::filesystem;

// Exercises the controller object "Controller.OldStage" through the kernel interface while a
// StageRig plays the serial table. The constructor puts the driver libraries and a settings table
// into a plug-in tree and maps serial port 1 to the rig's device, so a test only calls Stage() to
// start the kernel and get the controller. Commands then run from the controller to the simulator
// and are checked by reading positions back or by looking at the simulator's command log. The
// destructor stops the kernel before it drops the rig, so the device is still there while the
// kernel shuts down.
class OldStageTest : public sim::PluginKernelTest {
public:
    OldStageTest() : sim::PluginKernelTest("qor-oldstage", QOR_TEST_BIN_DIR) {
        UseUi(&plainUi_);
        Tree().AddModules(QOR_TEST_BIN_DIR, "Hardware", {"QorOldHardware"});
        drivers_ = Tree().PlugIns() + "/Hardware/Drivers";
        const std::string built = std::string(QOR_TEST_BIN_DIR) + "/PlugIns/Hardware/Drivers/";
        for (const char* lib : {"Tunedex32.so", "Stagetab32.so", "Serlink32.so"})
            Tree().Copy(built + lib, "PlugIns/Hardware/Drivers/" + std::string(lib));
        sim::ConfigureLegacyTable(drivers_ + "/Dat/hardware.dat");
        rig_ = std::make_unique<sim::StageRig>(sim::StageModel::kVenus);
        // Such a high speed on all three axes ends a simulated move practically at once, so a read
        // straight after Go finds the target and not a point on the way.
        for (int a = 0; a < 3; ++a)
            rig_->stage->SetSpeed(a, 1e9);
        io::SetSerialDevicePath(1, rig_->device->Path());
    }
    ~OldStageTest() override {
        StopKernel();
        rig_.reset();
        io::SetSerialDevicePath(1, "");
        os::profile::DropCache();
    }
    IQorController* Stage() {
        Start();
        IQorObject* o = nullptr;
        EXPECT_EQ(
            K().CreateObject("Controller.OldStage", nullptr, &o, nullptr, nullptr, nullptr, nullptr, nullptr),
            kOk);
        return static_cast<IQorController*>(o);
    }
    static std::pair<double, double> Read(IQorController* s) {
        const std::int32_t channels[2] = {0, 1};
        // The filler -1 matches no position the tests expect, so an output that GetStep leaves
        // unwritten fails the comparison.
        double v[2] = {-1, -1};
        std::uint32_t status[2] = {9, 9};
        EXPECT_EQ(s->GetStep(channels, v, status, 2, nullptr, nullptr), kOk);
        return {v[0], v[1]};
    }
    std::string drivers_;
    IKernelUi plainUi_;
    std::unique_ptr<sim::StageRig> rig_;
};

TEST_F(OldStageTest, PositionsRoundTripThroughTheTable) {
    IQorController* s = Stage();
    const char* name = nullptr;
    ASSERT_EQ(s->GetInfo(0, &name, nullptr, nullptr, nullptr, 0, 0), kOk);
    EXPECT_STREQ(name, "x");
    struct Step {
        const char* what;
        double x, y;
        bool zeroHere;
        double readX, readY;
    };
    const Step steps[] = {
        {"a move reads back as sent", 10, 20, false, 10, 20},
        {"zero set here", 10, 20, true, 0, 0},
        {"moves are relative to the zero", 5, -5, false, 5, -5},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        // The zero step sends no move: the table stays at (10, 20) and Calibrate makes that spot
        // the origin, so it reads (0, 0). The steps therefore depend on their order.
        if (step.zeroHere) {
            ASSERT_EQ(s->Calibrate(0, 2, 9), kOk);
        } else {
            const std::int32_t channels[2] = {0, 1};
            const double targets[2] = {step.x, step.y};
            ASSERT_EQ(s->Go(channels, targets, 2), kOk);
        }
        const auto [x, y] = Read(s);
        EXPECT_NEAR(x, step.readX, 0.11);
        EXPECT_NEAR(y, step.readY, 0.11);
    }
}

TEST_F(OldStageTest, SpeedMoveAndStop) {
    IQorController* s = Stage();
    double speed = 0.5;
    ASSERT_EQ(s->SetSpeed(0, &speed, 0, 0), kOk);
    // Emptying the log here leaves out the traffic of start-up and SetSpeed, so what Commands()
    // returns next comes from the move.
    rig_->stage->ClearCommands();
    const std::int32_t channels[2] = {0, 1};
    const double targets[2] = {30, 0};
    ASSERT_EQ(s->Go(channels, targets, 2), kOk);
    const auto moves = rig_->stage->Commands();
    EXPECT_FALSE(moves.empty());
    rig_->stage->ClearCommands();
    ASSERT_EQ(s->Stop(channels, 1), kOk); // the speed move is stopped once
    EXPECT_FALSE(rig_->stage->Commands().empty());
    rig_->stage->ClearCommands();
    ASSERT_EQ(s->Stop(channels, 1), kOk);
    EXPECT_TRUE(rig_->stage->Commands().empty());
}

} // namespace
} // namespace qor::test
