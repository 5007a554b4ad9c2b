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
#include "qor/sim/plugin_tree.h"
#include "stage_sim.h"

namespace qor::test {
namespace {

namespace fs = std::filesystem;

class OldStageTest : public ::testing::Test {
public:
    OldStageTest() {
        tree_.AddModules(QOR_TEST_BIN_DIR, "Hardware", {"QorOldHardware"});
        drivers_ = tree_.PlugIns() + "/Hardware/Drivers";
        const std::string built = std::string(QOR_TEST_BIN_DIR) + "/PlugIns/Hardware/Drivers/";
        for (const char* lib : {"Tunedex32.so", "Stagetab32.so", "Serlink32.so"})
            tree_.Copy(built + lib, "PlugIns/Hardware/Drivers/" + std::string(lib));
        std::error_code ec;
        fs::create_directory_symlink(std::string(QOR_TEST_BIN_DIR) + "/lib", tree_.Path("lib"), ec);
        sim::ConfigureLegacyTable(drivers_ + "/Dat/hardware.dat");
        rig_ = std::make_unique<sim::StageRig>(sim::StageModel::kVenus);
        for (int a = 0; a < 3; ++a)
            rig_->stage->SetSpeed(a, 1e9);
        io::SetSerialDevicePath(1, rig_->device->Path());
    }
    ~OldStageTest() override {
        kernel_.reset();
        rig_.reset();
        io::SetSerialDevicePath(1, "");
        os::profile::DropCache();
    }
    IQorController* Stage() {
        kernel_ = std::make_unique<HostKernel>();
        kernel_->SetUi(&ui_);
        kernel_->InitApplication(tree_.PlugIns().c_str(), "QorVeltrix", nullptr, nullptr, 2000);
        IQorObject* o = nullptr;
        EXPECT_EQ(kernel_->CreateObject("Controller.OldStage", nullptr, &o, nullptr, nullptr, nullptr,
                                        nullptr, nullptr),
                  kOk);
        return static_cast<IQorController*>(o);
    }
    static std::pair<double, double> Read(IQorController* s) {
        const std::int32_t channels[2] = {0, 1};
        double v[2] = {-1, -1};
        std::uint32_t status[2] = {9, 9};
        EXPECT_EQ(s->GetStep(channels, v, status, 2, nullptr, nullptr), kOk);
        return {v[0], v[1]};
    }

    sim::PluginTree tree_{"qor-oldstage"};
    std::string drivers_;
    IKernelUi ui_;
    std::unique_ptr<sim::StageRig> rig_;
    std::unique_ptr<HostKernel> kernel_;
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
