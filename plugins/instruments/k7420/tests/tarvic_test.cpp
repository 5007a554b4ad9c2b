// The motor driver over the build's Drovan library, on the simulated SCSI controller: the
// calls it makes, the limit-switch counter rules and a missing library.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "drovan_sim.h"
#include "qor/io/scsi.h"
#include "qor/k7420/k7420.h"
#include "qor/os/clock.h"
#include "qor/ui/message.h"

namespace qor::test {
namespace {

namespace scsi = io::scsi;

// Runs the Tarvic motor driver through the loaded Drovan library down to a simulated SCSI
// controller. The subclass stubs GetStep and Go, and the fixture sets up the manual clock, the
// recording bus, the controller and the library in that order. A test then calls the driver and
// compares the recorded calls or the controller's positions with what it expects. ClearCalls keeps
// the calls of one step apart from earlier ones.
class Tarvic : public k7420::CTarvicMotorDriver {
public:
    HResult GetStep(const std::int32_t*, double*, std::uint32_t*, std::int32_t, double*,
                    std::uint32_t*) override {
        return kOk;
    }
    HResult Go(const std::int32_t*, const double*, std::int32_t) override { return kOk; }
};

class TarvicTest : public ::testing::Test {
public:
    TarvicTest() : scoped_(clock_) {
        ui::PromptService::setHeadless(true);
        ui::PromptService::clearLog();
        ui::PromptService::setResponder([](ui::Prompt&) { return ui::IDOK; });
        bus_ = std::make_shared<scsi::SimDriver>();
        scsi::SetDriver(bus_);
        controller_ = std::make_unique<sim::DrovanController>(*bus_, 0, 3);
        driver_ = std::make_unique<Tarvic>();
        driver_->LoadDriver(QOR_TEST_BIN_DIR);
    }
    ~TarvicTest() override {
        // The driver goes first, while the simulated bus is still installed, so a call made on its
        // way out would still find that bus.
        driver_.reset();
        scsi::SetDriver(nullptr);
        ui::PromptService::setResponder(nullptr);
        ui::PromptService::clearLog();
    }
    // The motor commands (group 0xE8) of one sub-command sent for `motor`.
    int MotorCommands(int sub, int motor) const {
        int n = 0;
        // The length is tested before dataOut[2] is read, so commands with fewer than four data
        // bytes are passed over.
        for (const auto& c : bus_->Calls())
            if (c.cdb[0] == 0xE8 && c.cdb[1] == sub && c.dataOut.size() >= 4 && c.dataOut[2] == motor) ++n;
        return n;
    }
    os::ManualClock clock_;
    os::ScopedClock scoped_;
    // The controller is built on *bus_, so the bus is declared before it and destroyed after it.
    std::shared_ptr<scsi::SimDriver> bus_;
    std::unique_ptr<sim::DrovanController> controller_;
    std::unique_ptr<Tarvic> driver_;
};

TEST_F(TarvicTest, StepMovesStoreTheTruncatedTargetAndRepeatPastMotorThree) {
    struct Case {
        int motor;
        double target;
        std::int32_t fourth;
        int moves;
    };
    // Motor 5 gets its move 11 times when the fourth argument is 0 and once when it is 1; motors 2
    // and 3 get it once even with 0. The target -20.9 becomes -20, cut toward zero and not down to
    // -21.
    const Case cases[] = {{2, 1000.7, 0, 1}, {5, 1000.7, 0, 11}, {5, 1000.7, 1, 1}, {3, -20.9, 0, 1}};
    ASSERT_TRUE(driver_->Loaded());
    for (const Case& c : cases) {
        bus_->ClearCalls();
        EXPECT_EQ(driver_->MoveToStepPosition(c.motor, 10, 200, c.fourth, 0, &c.target, "Step"), kOk);
        EXPECT_EQ(MotorCommands(3, c.motor), c.moves) << "motor " << c.motor;
        EXPECT_EQ(driver_->LastTarget(c.motor), std::trunc(c.target));
    }
    EXPECT_EQ(controller_->positions()[2], 1000);
    EXPECT_EQ(controller_->positions()[3], -20);
}

// A controller that does not answer (every request times out) takes no move: the spectrograph's
// own motors and the DC drives answer the failure, and no target is remembered.
TEST_F(TarvicTest, MovesASilentControllerDoesNotTakeFail) {
    ASSERT_TRUE(driver_->Loaded());
    controller_->target()->silent = true;
    const double target = 1000;
    EXPECT_EQ(driver_->MoveToStepPosition(2, 10, 200, 0, 0, &target, "Step"), kFail);
    // 1e16 is what LastTarget gives while no move has been taken, so the failed move left nothing
    // there.
    EXPECT_EQ(driver_->LastTarget(2), 1e16);
    EXPECT_EQ(driver_->MoveToStepPosition(1, 0, 0, 1, 0, &target, "DC"), kFail);
    double position = 0;
    std::int32_t status = 0, limit = 0;
    EXPECT_EQ(driver_->GetMotorStatus(2, "Step", nullptr, &position, &status, &limit), kFail);
}

TEST_F(TarvicTest, LimitSwitchOneZeroesTheCounterOnlyPastALowerTarget) {
    struct Case {
        const char* what;
        bool moveFirst;
        std::int32_t position;
        std::int32_t wantStatusPosition;
        std::int32_t counterAfter;
    };
    // In the first case the target is 1000 and the motor rests on switch 1 at 1200, above it: the
    // poll still reports 1200 and the counter becomes 0. 800 lies below the target and stays.
    // Without a move the remembered target is still 1e16, which 1200 does not pass.
    const Case cases[] = {
        {"stopped on switch 1 above the target", true, 1200, 1200, 0},
        {"below the target nothing is reset", true, 800, 800, 800},
        {"before any move never", false, 1200, 1200, 1200},
    };
    for (const Case& c : cases) {
        // A new driver forgets the target of the case before; otherwise the third case would still
        // compare with 1000.
        driver_ = std::make_unique<Tarvic>();
        driver_->LoadDriver(QOR_TEST_BIN_DIR);
        const double target = 1000;
        if (c.moveFirst) {
            ASSERT_EQ(driver_->MoveToStepPosition(1, 0, 100, 0, 0, &target, "Step"), kOk);
        }
        ASSERT_EQ(driver_->MoveToLimitPosition(1, 0, 100, 0, "Step"), kOk); // onto switch 1
        // Set after the limit move, so that the move cannot overwrite the position the poll is
        // meant to find.
        controller_->SetPosition(1, c.position);
        double pos = -1;
        std::int32_t status = -1, limit = -1;
        ASSERT_EQ(driver_->GetMotorStatus(1, "Step", "", &pos, &status, &limit), kOk) << c.what;
        EXPECT_EQ(pos, c.wantStatusPosition) << c.what;
        EXPECT_EQ(status, 0) << c.what;
        EXPECT_EQ(limit, 1) << c.what;
        EXPECT_EQ(controller_->positions()[1], c.counterAfter) << c.what;
    }
    // The manual clock adds up the sleeps asked of it: at least 6000 ms over the three cases.
    EXPECT_GE(clock_.SleptMilliseconds(), 2000u * 3);
}

TEST_F(TarvicTest, DcMovesCarryTheirThreeValues) {
    const double target = 1;
    bus_->ClearCalls();
    ASSERT_EQ(driver_->MoveToStepPosition(2, 0, 0, 3, 25, &target, "DC"), kOk);
    const auto calls = bus_->Calls();
    ASSERT_FALSE(calls.empty());
    const auto& c = calls.back();
    EXPECT_EQ(c.cdb[1], 5);
    // Read as 16-bit words, low byte first, the data is 0, 2, 3, 1, 2: the motor 2, the fourth
    // argument 3, the target 1 and a last value of 2 for the fifth argument 25.
    EXPECT_EQ(c.dataOut, (std::vector<std::uint8_t>{0, 0, 2, 0, 3, 0, 1, 0, 2, 0}));
}

TEST_F(TarvicTest, AddressesPastTheTablesFail) {
    const double target = 10;
    double pos = -3;
    std::int32_t status = -3;
    const std::uint32_t list[] = {12};
    // Each address lies outside what its kind of motor allows, and the outputs keep their -3, so a
    // refused call writes nothing.
    EXPECT_EQ(driver_->GetMotorStatus(12, "Step", "", &pos, &status, nullptr), kFail);
    EXPECT_EQ(driver_->GetMotorStatus(8, "DC", "", &pos, &status, nullptr), kFail);
    EXPECT_EQ(driver_->MoveToStepPosition(50, 0, 0, 0, 0, &target, "Step"), kFail);
    EXPECT_EQ(driver_->MoveToStepPosition(4, 0, 0, 0, 0, &target, "Solenoid"), kFail);
    EXPECT_EQ(driver_->SetMotorPosition(-1, 0.0f), kFail);
    EXPECT_EQ(driver_->StopMotor(list, 1), kFail);
    EXPECT_EQ(pos, -3);
    EXPECT_EQ(status, -3);
}

TEST_F(TarvicTest, WithoutTheLibraryOneMessageAndEveryMotorSlotFails) {
    const auto folder = std::filesystem::temp_directory_path() / "qor-tarvic-none";
    driver_ = std::make_unique<Tarvic>();
    driver_->LoadDriver(folder.string());
    EXPECT_FALSE(driver_->Loaded());
    const auto boxes = ui::PromptService::log();
    ASSERT_EQ(boxes.size(), 1u);
    // The message comes from LoadDriver itself, before any motor call, and names the full path
    // looked for under the given folder.
    EXPECT_EQ(boxes[0].text, "Could not find Tarvic DLL :\n" + (folder / "Tarvic/Drovan.so").string());
    EXPECT_EQ(boxes[0].caption, "Tarvic Driver");
    // Cleared so that the final check covers just the five calls below, none of which may reach
    // the bus.
    bus_->ClearCalls();
    const double target = 10;
    double pos = -3;
    const std::uint32_t list[] = {1};
    EXPECT_EQ(driver_->MoveToStepPosition(1, 0, 0, 0, 0, &target, "Step"), kFail);
    EXPECT_EQ(driver_->GetMotorStatus(1, "Step", "", &pos, nullptr, nullptr), kFail);
    EXPECT_EQ(driver_->StopMotor(list, 1), kFail);
    EXPECT_EQ(driver_->SetMotorPosition(1, 0.0f), kFail);
    EXPECT_EQ(driver_->MoveToLimitPosition(1, 0, 0, 0, "Step"), kFail);
    EXPECT_EQ(pos, -3);
    EXPECT_TRUE(bus_->Calls().empty());
}

} // namespace
} // namespace qor::test
