// The instrument's moves, readings and waits without a kernel: the core's Motion over the K7420
// motor driver and the board simulator on a pseudo-terminal (COM3), on a manual clock. The owner's
// hooks are the bench's: boxes, status lines and the detector's shutter are recorded.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "k7420_sim.h"
#include "qor/halcyon/core/motion.h"
#include "qor/io/serial.h"
#include "qor/k7420/k7420.h"
#include "qor/os/clock.h"
#include "qor/ui/message.h"
#include "standing_clock.h"

namespace qor::halcyon {
namespace {

// The instrument on the bench: the factory settings on the K7420 electronics.
class BenchInstrument : public Motion {
public:
    BenchInstrument() {
        SetDefaults();
        Electronic = 1;
    }
    k7420::CK7420MotorDriver driver;
    std::vector<std::string> boxes, statusLines;
    std::vector<bool> detectorShutter;

    IQorLegacyMotorController* Driver() override { return &driver; }
    HResult Stop(const std::int32_t* channels, std::int32_t count) override {
        return StopChannels(channels, count);
    }
    HResult GetStep(const std::int32_t* channels, double* steps, std::uint32_t* busy, std::int32_t count,
                    double* back, std::uint32_t* flags) override {
        return ReadChannels(channels, steps, busy, count, back, flags);
    }
    void Trace(const std::string&) override {}

    HResult Go(std::int32_t channel, double target) { return GoOne(channel, target); }
    HResult Read(std::int32_t channel, double* step, std::uint32_t* busy) {
        return StepOne(channel, step, busy, nullptr, nullptr);
    }
    std::int32_t FilterIndex() const { return ActiveFilter; }
    void Fit(int comm) { CommPresent[comm] = 1; }
    std::int32_t CommPosition(int comm) const { return ActiveCommPos[comm]; }
    double Scale(std::int32_t channel) const { return Koef[channel]; }
    void SetFilterIndex(std::int32_t i) { ActiveFilter = i; }

protected:
    int Tell(const std::string& text, const char* caption) override {
        boxes.push_back(std::string(caption) + ": " + text);
        return ui::IDOK;
    }
    HResult Fault(const char* operation) override {
        boxes.push_back(std::string("Fault: ") + operation);
        return kFail;
    }
    void StatusText(const char* text) override { statusLines.push_back(text); }
    void WaitingMessage(bool) override {}
    void WaitingText(const std::string& text) override { waitingTexts.push_back(text); }
    void CloseWaitingMessage() override {}
    void StartMove(std::int32_t channel, double target) override {
        moves.push_back(std::to_string(channel) + " " + std::to_string(target));
    }
    HResult SetDetectorShutter(bool open) override {
        detectorShutter.push_back(open);
        return kOk;
    }
    void DetectorFollowUp() override {}
    HResult SelectDetector(bool pmt) override {
        detectors.push_back(pmt);
        return kOk;
    }
    HResult MoveByName(const char* motor, double target, MoveBy) override {
        moves.push_back(std::string(motor) + " " + std::to_string(target));
        return kOk;
    }

public:
    std::vector<bool> detectors;
    std::vector<std::string> moves, waitingTexts;
};

class MotionTest : public ::testing::Test {
public:
    static constexpr int kPort = 3;
    MotionTest() : scoped_(clock_) {
        ui::PromptService::setHeadless(true);
        ui::PromptService::setResponder([](ui::Prompt&) { return ui::IDOK; });
        board_ = std::make_shared<sim::K7420Board>(0);
        board_->AddHalcyonDrives();
        board_->AddStepper(18, 100); // white lamp polarizer
        pty_ = std::make_unique<sim::PtyDevice>(board_);
        io::SetSerialDevicePath(kPort, pty_->Path());
        instrument_ = std::make_unique<BenchInstrument>();
        instrument_->driver.Init();
    }
    ~MotionTest() override {
        instrument_.reset();
        pty_.reset();
        io::SetSerialDevicePath(kPort, "");
        ui::PromptService::setResponder(nullptr);
        ui::PromptService::clearLog();
    }

    os::ManualClock clock_{1000};
    os::ScopedClock scoped_;
    std::shared_ptr<sim::K7420Board> board_;
    std::unique_ptr<sim::PtyDevice> pty_;
    std::unique_ptr<BenchInstrument> instrument_;
};

// A spectro move in nanometres and a slit move reach the board's counters; the wait for the
// motor ends when it has arrived.
TEST_F(MotionTest, MovesReachTheBoardAndTheWaitSeesThemArrive) {
    BenchInstrument& b = *instrument_;
    double step = 0;
    ASSERT_EQ(b.ToStep(kSpectro, &step, 500), kOk);
    ASSERT_EQ(b.Go(kSpectro, step), kOk);
    EXPECT_EQ(b.WaitForMotor(kSpectro, 60000), kOk);
    EXPECT_NEAR(board_->Counter(2), 500 / 0.0020072 + 20000, 1.0);
    ASSERT_EQ(b.Go(kSlit, 900), kOk);
    EXPECT_EQ(b.WaitForMotor(kSlit, 20000), kOk);
    EXPECT_EQ(board_->Counter(0), 900u);
    std::uint32_t busy = 1;
    ASSERT_EQ(b.Read(kSlit, &step, &busy), kOk);
    EXPECT_EQ(step, 900);
    EXPECT_EQ(busy, 0u);
    EXPECT_TRUE(b.boxes.empty()) << b.boxes.front();
}

// The filter wheel: a filter that arrives becomes the active one; a board that refuses the move
// keeps the last filter and says so. The detector's shutter follows its channel.
TEST_F(MotionTest, TheFilterWheelAndTheDetectorShutter) {
    BenchInstrument& b = *instrument_;
    b.SetFilterIndex(2);
    board_->SetReplyFault(sim::K7420Board::ReplyFault::kZeroAck);
    EXPECT_EQ(b.Go(kFilter, 24), kFail);
    EXPECT_EQ(b.FilterIndex(), 2);
    EXPECT_EQ(b.boxes, (std::vector<std::string>{"Filter Error: CLICK OK AND INIT THE FILTER WHEEL"}));
    board_->SetReplyFault(sim::K7420Board::ReplyFault::kNone);
    b.boxes.clear();
    EXPECT_EQ(b.Go(kFilter, 24), kOk);
    EXPECT_EQ(b.FilterIndex(), 4);
    EXPECT_EQ(board_->Counter(3), 24u);

    EXPECT_EQ(b.Go(kDetectorShutter, 0), kOk);
    EXPECT_EQ(b.Go(kDetectorShutter, 1), kOk);
    EXPECT_EQ(b.detectorShutter, (std::vector<bool>{true, false}));
}

// A configuration moves its commutations on the board and is then reported in force; a laser's
// configuration sends the notch to the laser's place through the program's moves.
TEST_F(MotionTest, ConfigurationsMoveTheCommutationsAndAnswerTheirState) {
    board_->AddStepper(5, 700, 0, 1000); // commutation 1 ("Video"), its far end 300 steps up
    board_->AddStepper(13, 100, 0, 200); // commutation 11 (HeNe/other)
    board_->AddStepper(12, 100, 0, 200); // commutation 12 (laser 1/other)
    BenchInstrument& b = *instrument_;
    b.Fit(1);
    std::int32_t status = -1;
    ASSERT_EQ(b.Configuration(19, &status), kOk);
    EXPECT_EQ(status, 1) << "available, not in force";
    ASSERT_EQ(b.Configuration(19, nullptr), kOk);
    EXPECT_EQ(board_->Counter(5), 1000u) << "video on: the commutation on its far switch";
    EXPECT_EQ(b.CommPosition(1), 2);
    ASSERT_EQ(b.Configuration(19, &status), kOk);
    EXPECT_EQ(status, 2);
    ASSERT_EQ(b.Configuration(20, &status), kOk);
    EXPECT_EQ(status, 1);

    b.Fit(11);
    b.Fit(12);
    ASSERT_EQ(b.Configuration(6, nullptr), kOk); // laser 1
    EXPECT_EQ(b.moves, (std::vector<std::string>{"Notch 1.000000"}));
    EXPECT_EQ(b.CommPosition(11), 2);
    EXPECT_EQ(b.CommPosition(12), 2);
    EXPECT_EQ(b.Configuration(26, nullptr), kFail);
    EXPECT_TRUE(b.boxes.empty()) << b.boxes.front();
}

// The calibration functions: the polarizer's half turn measured in place (200 degrees at 2 a
// step on the board: zero on the switch, 100 steps up, so 1.8 degrees a step), the slit through
// the program's move queue.
TEST_F(MotionTest, CalibrationMeasuresThePolarizerAndQueuesTheSlit) {
    BenchInstrument& b = *instrument_;
    MotorSettings lamp;
    ASSERT_EQ(b.GetMotor(kWhiteLamp, &lamp), kOk);
    lamp.present = 1;
    ASSERT_EQ(b.SetMotor(kWhiteLamp, lamp), kOk);
    EXPECT_EQ(b.Calibration(kWhiteLamp, 0), kOk);
    EXPECT_NEAR(b.Scale(kWhiteLamp), 1.8, 1e-12);
    EXPECT_EQ(board_->Counter(18), 111u);
    EXPECT_EQ(b.Calibration(kSlit, 1), kOk);
    EXPECT_EQ(b.moves, (std::vector<std::string>{"0 -3000000.000000", "0 530.000000"}));
    EXPECT_TRUE(b.boxes.empty()) << b.boxes.front();
}

// The commutations' settings of the pages: the lists, a commutation addressed by its rank,
// settings stored or refused whole, a three-position commutation moved by its name.
TEST_F(MotionTest, CommutationSettingsByRank) {
    BenchInstrument& b = *instrument_;
    std::vector<std::string> names;
    std::int32_t count = 0;
    ASSERT_EQ(b.Get3PositionsMotors(&names, &count), kOk);
    EXPECT_EQ(names, (std::vector<std::string>{"Raman Polarization", "Scrambler", "Laser Polarization",
                                               "Laser Polarization2", "Laser Polarization3"}));
    EXPECT_EQ(count, 5);
    ASSERT_EQ(b.GetCommutationMotors(&names, &count), kOk);
    EXPECT_EQ(names.front(), "Video");
    EXPECT_EQ(count, 17);

    ASSERT_EQ(b.SaveCommutationSettings(1, 1, 3, 7, 400, 20, 1234.9), kOk); // "Micro90/Macro180"
    double middle = 0;
    std::int32_t address = 0, present = 0, positions = 0, speed = 0, acc = 0;
    ASSERT_EQ(b.GetParam3PositionsMotor(1, &middle, &address, &present, &positions, &speed, &acc), kOk);
    EXPECT_EQ(middle, 1234);
    EXPECT_EQ(positions, 3);
    EXPECT_EQ(speed, 400);
    EXPECT_EQ(b.SaveCommutationSettings(1, 1, 4, 7, 400, 20, 0), kFail);
    EXPECT_EQ(b.SaveCommutationSettings(1, 1, 3, 7, -400, 20, 0), kFail);
    EXPECT_EQ(b.ValidateCommutationPosition1(0, std::nan("")), kFail);
    ASSERT_EQ(b.GetParam3PositionsMotor(1, &middle, &address, &present, &positions, &speed, &acc), kOk);
    EXPECT_EQ(positions, 3);
    EXPECT_EQ(speed, 400);
    EXPECT_EQ(middle, 1234);

    // With three positions now, it is the first three-position commutation.
    ASSERT_EQ(b.Move3PositionsMotor(0, 50), kOk);
    EXPECT_EQ(b.moves, (std::vector<std::string>{"Micro90/Macro180 50.000000"}));
}

// The waits end on a clock that stands still (the board's motors never arrive on it) within
// their passes, and a status that cannot be read is no rest: both fail with their box.
TEST_F(MotionTest, WaitsFailOnAStandingClockAndOnAnUnreadableStatus) {
    BenchInstrument& b = *instrument_;
    ASSERT_EQ(b.Go(kSlit, 900), kOk);
    {
        test::StandingClock standing(clock_.Milliseconds());
        const os::ScopedClock scoped(standing);
        auto done = std::async(std::launch::async, [&] { return b.WaitForMotor(kSlit, 5000); });
        const bool ended = done.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
        EXPECT_TRUE(ended) << "the wait kept going on a clock that stands still";
        standing.Release();
        EXPECT_EQ(done.get(), kFail);
    }
    EXPECT_EQ(b.boxes, (std::vector<std::string>{"Motor Error: TimeOut For Motor : 0 (Slit)"}));
    // Replies cut short, and replies that carry another frame's identifier (a late reply to an
    // earlier request): neither is a status.
    for (auto fault : {sim::K7420Board::ReplyFault::kCut, sim::K7420Board::ReplyFault::kWrongId}) {
        b.boxes.clear();
        board_->SetReplyFault(fault);
        EXPECT_EQ(b.WaitForMotor(kSlit, 5000), kFail) << static_cast<int>(fault);
        EXPECT_EQ(b.boxes, (std::vector<std::string>{"Motor Error: No Status For Motor : 0 (Slit)"}))
            << static_cast<int>(fault);
    }
}

} // namespace
} // namespace qor::halcyon
