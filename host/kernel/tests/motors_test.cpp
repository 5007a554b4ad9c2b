// Motor moves with a test controller: lookup and its cache, limits, backlash, queueing,
// start and poll, coupled motors, waits.

#include <functional>
#include <limits>

#include "kernel_fixture.h"
#include "test_controller.h"

namespace qor::test {
namespace {

class MotorsTest : public KernelTest {
protected:
    void SetUp() override {
        Make<TestController>("Controller.Stage", [](TestController* c) {
            auto& x = c->Add("X");
            x.step = 500;
            x.backlash = 20;
            c->Add("Z").flags = CTRL_FLAG_WAIT_IDLE;
        });
        Make<TestController>("Controller.Other", [](TestController* c) { c->Add("X"); });
        Start();
        stage = static_cast<TestController*>(Create("Controller.Stage"));
    }
    std::int32_t MoveCounter() {
        Word moves = 0;
        K().GetStatus(STATUS_CHANGE_COUNT, nullptr, &moves, nullptr);
        return static_cast<std::int32_t>(moves);
    }
    void Poll() {
        std::int32_t more = 0, progress = 0;
        K().OnIdle(&more, &progress, 0, nullptr);
        lastProgress = progress;
    }
    TestController* stage = nullptr;
    std::int32_t lastProgress = 0;
};

TEST_F(MotorsTest, BacklashApproachesFromOneSide) {
    EXPECT_EQ(kOk, K().MoveMotor("x", 40, nullptr, MOVE_KIND_VALUE | MOVE_START_NOW, 0));
    // Below the current step with a positive backlash: first to target - backlash.
    ASSERT_EQ(stage->goCalls.size(), 1u);
    EXPECT_EQ(stage->goCalls[0], (std::vector<std::pair<std::int32_t, double>>{{0, 380}}));
    stage->Arrive();
    Poll();
    ASSERT_EQ(stage->goCalls.size(), 2u);
    EXPECT_EQ(stage->goCalls[1][0].second, 400);
    stage->Arrive();
    Poll();
    std::int32_t busy = 1, percent = 0;
    K().GetMoveStatus(MoveCounter(), &busy, &percent, 0);
    EXPECT_EQ(busy, 0);
    EXPECT_EQ(percent, 100);
    // Upwards: one entry.
    K().MoveMotor("X", 45, nullptr, MOVE_KIND_VALUE | MOVE_START_NOW, 0);
    EXPECT_EQ(stage->goCalls.back()[0].second, 450);
    EXPECT_EQ(stage->goCalls.size(), 3u);
}

TEST_F(MotorsTest, SecondMoveOfAChannelWaitsForTheFirst) {
    K().MoveMotor("X", 600, nullptr, MOVE_NO_BACKLASH, 0);
    const std::int32_t first = MoveCounter();
    K().MoveMotor("X", 700, nullptr, MOVE_NO_BACKLASH, 0);
    const std::int32_t second = MoveCounter();
    Poll();
    ASSERT_EQ(stage->goCalls.size(), 1u);
    EXPECT_EQ(stage->goCalls[0][0].second, 600);
    stage->channels[0].step = 550; // half way
    Poll();
    EXPECT_EQ(lastProgress, 50);
    std::int32_t busy = 0;
    K().GetMoveStatus(second, &busy, nullptr, 0);
    EXPECT_EQ(busy, 1);
    stage->Arrive();
    Poll();
    EXPECT_EQ(stage->goCalls.size(), 2u);
    EXPECT_EQ(stage->goCalls[1][0].second, 700);
    K().GetMoveStatus(first, &busy, nullptr, 0);
    EXPECT_EQ(busy, 0);
    EXPECT_EQ(stage->stops, std::vector<std::int32_t>{0}); // every ended move is stopped
}

TEST_F(MotorsTest, LimitsRefuseAndCount) {
    EXPECT_LT(K().MoveMotor("X", 1500, nullptr, 0, 0), 0);
    ASSERT_EQ(ui.boxes.size(), 1u);
    EXPECT_EQ(ui.boxes[0].text, "The required position 150 of X is out of limits 0 : 100\n");
    std::int32_t errors = 0;
    K().GetStatus(STATUS_LIMIT_ERRORS, &errors, nullptr, nullptr);
    EXPECT_EQ(errors, 1);
    std::int32_t busy = 0;
    K().GetStatus(STATUS_BUSY, &busy, nullptr, nullptr);
    EXPECT_EQ(busy & 2, 0);
    EXPECT_EQ(kOk, K().MoveMotor("X", 1500, nullptr, MOVE_NO_LIMITS, 0));
    K().GetStatus(STATUS_BUSY, &busy, nullptr, nullptr);
    EXPECT_EQ(busy & 2, 2);
}

TEST_F(MotorsTest, UnknownNamesAndTheCache) {
    EXPECT_EQ(kOk, K().MoveMotor("Theta", 1, nullptr, 0, 0));
    std::int32_t busy = 0;
    K().GetStatus(STATUS_BUSY, &busy, nullptr, nullptr);
    EXPECT_EQ(busy & 2, 0);
    EXPECT_LT(K().GetMotorPosition("Theta", nullptr, nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr,
                                   0, nullptr),
              0);
    // A new controller makes the cache stale: the name is found now.
    Make<TestController>("Controller.Rot", [](TestController* c) { c->Add("Theta").step = 30; });
    Create("Controller.Rot");
    double value = 0;
    EXPECT_EQ(kOk, K().GetMotorPosition("Theta", &value, nullptr, nullptr, MOVE_KIND_VALUE, nullptr, nullptr,
                                        nullptr, nullptr, 0, nullptr));
    EXPECT_EQ(value, 3);
    // The second motor of a name, without disturbing the first's cache entry.
    auto* other = static_cast<TestController*>(Create("Controller.Other"));
    IQorObject* controller = nullptr;
    K().GetMotorPosition("X", nullptr, nullptr, nullptr, MOVE_SECOND, nullptr, &controller, nullptr, nullptr,
                         0, nullptr);
    EXPECT_EQ(controller, other);
    K().GetMotorPosition("X", nullptr, nullptr, nullptr, 0, nullptr, &controller, nullptr, nullptr, 0,
                         nullptr);
    EXPECT_EQ(controller, stage);
    // A disabled controller is skipped by name lookups.
    K().SetStatus(STATUS_DISABLE_OBJECT, 1, reinterpret_cast<Word>(stage), 0);
    K().GetMotorPosition("X", nullptr, nullptr, nullptr, 0, nullptr, &controller, nullptr, nullptr, 0,
                         nullptr);
    EXPECT_EQ(controller, other);
}

TEST_F(MotorsTest, TheUnitIsTheAskedMotorsThoughItsConversionReadsAnother) {
    // Like a spectrograph that reads its grating while it converts its position.
    stage->channels[1].unit = "nm";
    stage->onConvert = [this] {
        K().GetMotorPosition("X", nullptr, nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr, 0,
                             nullptr);
    };
    const char* unit = nullptr;
    double value = -1;
    ASSERT_EQ(kOk, K().GetMotorPosition("Z", &value, &unit, nullptr, MOVE_KIND_VALUE, nullptr, nullptr,
                                        nullptr, nullptr, 0, nullptr));
    ASSERT_NE(unit, nullptr);
    EXPECT_STREQ(unit, "nm");
    EXPECT_EQ(value, 0);
    stage->onConvert = nullptr;
}

TEST_F(MotorsTest, ReferenceFirstWhenTheChannelNeedsIt) {
    stage->channels[0].needsReference = true;
    stage->channels[0].flags = CTRL_FLAG_REFERENCE_LOW;
    K().MoveMotor("X", 100, nullptr, MOVE_START_NOW, 0);
    ASSERT_EQ(stage->goCalls.size(), 1u);
    EXPECT_EQ(stage->goCalls[0][0].second, -1e14);
    stage->Arrive();
    Poll();
    // After the reference the approach starts from 0: 100 is above it, no backlash entry.
    EXPECT_EQ(stage->goCalls.back()[0].second, 100);
}

TEST_F(MotorsTest, CancelledErrorStopsMovesAndWaitsAreBounded) {
    K().MoveMotor("X", 600, nullptr, MOVE_START_NOW, 0);
    ui.answers.push_back(2);
    EXPECT_LT(K().ReportError(nullptr, 0, "Motor %s failed", "X", nullptr, 1), 0);
    Poll();
    std::int32_t busy = 0;
    K().GetStatus(STATUS_BUSY, &busy, nullptr, nullptr);
    EXPECT_EQ(busy & 2, 0);
    EXPECT_EQ(stage->stops.size(), 1u);
    // A controller that never reports the end does not hang a waited move.
    stage->channels[0].neverStops = true;
    const std::uint64_t start = clock.Milliseconds();
    EXPECT_LT(K().MoveMotor("X", 700, nullptr, MOVE_WAIT, 0), 0);
    EXPECT_GE(clock.Milliseconds() - start, 600000u);
    K().GetStatus(STATUS_BUSY, &busy, nullptr, nullptr);
    EXPECT_EQ(busy & 2, 0);
}

TEST_F(MotorsTest, CoupledSpectrometerMovesItsPartner) {
    Make<TestController>("Controller.Spectrometer", [](TestController* c) {
        c->Add("Spectro").flags = CTRL_FLAG_COUPLED;
        c->Add("Premono").flags = CTRL_FLAG_COUPLED;
    });
    auto* spectro = static_cast<TestController*>(Create("Controller.Spectrometer"));
    K().MoveMotor("Spectro", 50, nullptr, MOVE_KIND_VALUE | MOVE_START_NOW, 0);
    ASSERT_EQ(spectro->goCalls.size(), 1u);
    EXPECT_EQ(spectro->goCalls[0], (std::vector<std::pair<std::int32_t, double>>{{0, 500}, {1, 500}}));
    spectro->Arrive();
    Poll();
    // A step move: the partner's step comes through both controllers' conversions.
    K().MoveMotor("Premono", 800, nullptr, MOVE_START_NOW, 0);
    ASSERT_EQ(spectro->goCalls.size(), 2u);
    EXPECT_EQ(spectro->goCalls[1], (std::vector<std::pair<std::int32_t, double>>{{1, 800}, {0, 800}}));
}

TEST_F(MotorsTest, WaitedMoveEnds) {
    // The controller arrives after a few polls; the wait ends then.
    stage->channels[0].step = 0;
    struct Arriving : ScriptedUi {
        TestController* c = nullptr;
        int pumps = 0;
        void PumpMessages() override {
            if (++pumps == 3) c->Arrive();
        }
    } pumping;
    pumping.c = stage;
    K().SetUi(&pumping);
    EXPECT_EQ(kOk, K().MoveMotor("X", 20, nullptr, MOVE_KIND_VALUE | MOVE_WAIT, 0));
    EXPECT_EQ(stage->channels[0].step, 200);
    K().SetUi(&ui);
}

TEST_F(MotorsTest, PositionsThatAreNoNumberAreRefusedAndNothingIsSent) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* what;
        double value;
        std::uint32_t flags;
    } cases[] = {
        {"NaN by value", nan, MOVE_KIND_VALUE},
        {"NaN by value, no limits", nan, MOVE_KIND_VALUE | MOVE_NO_LIMITS},
        {"NaN as a step", nan, MOVE_KIND_STEP},
        {"NaN as a step, no limits", nan, MOVE_KIND_STEP | MOVE_NO_LIMITS},
        {"infinity by value, no limits", inf, MOVE_KIND_VALUE | MOVE_NO_LIMITS},
        {"-infinity as a step, no limits", -inf, MOVE_KIND_STEP | MOVE_NO_LIMITS},
        {"NaN as an index", nan, MOVE_KIND_INDEX | MOVE_NO_LIMITS},
        {"an index past 32 bits", 1e300, MOVE_KIND_INDEX | MOVE_NO_LIMITS},
        {"an index just past 32 bits", 2147483648.0, MOVE_KIND_INDEX | MOVE_NO_LIMITS},
    };
    for (const Case& c : cases) {
        for (std::uint32_t how : {0u, MOVE_START_NOW, MOVE_START_NOW | MOVE_WAIT}) {
            ui.boxes.clear();
            EXPECT_LT(K().MoveMotor("X", c.value, nullptr, c.flags | how, 0), 0) << c.what << " " << how;
            EXPECT_EQ(ui.boxes.size(), 1u) << c.what; // refused with a reason
            Poll();
            std::int32_t busy = 0;
            K().GetStatus(STATUS_BUSY, &busy, nullptr, nullptr);
            EXPECT_EQ(busy & 2, 0) << c.what;
        }
    }
    EXPECT_TRUE(stage->goCalls.empty());
    // A controller conversion that answers success with no number is refused too.
    stage->convertedStep = [](double) { return std::numeric_limits<double>::quiet_NaN(); };
    EXPECT_LT(K().MoveMotor("X", 5, nullptr, MOVE_KIND_VALUE | MOVE_NO_LIMITS | MOVE_START_NOW, 0), 0);
    EXPECT_LT(K().MoveMotor("X", 5, nullptr, MOVE_KIND_INDEX | MOVE_NO_LIMITS | MOVE_START_NOW, 0), 0);
    EXPECT_TRUE(stage->goCalls.empty());
    stage->convertedStep = nullptr;
    // A finite move still goes.
    EXPECT_EQ(kOk, K().MoveMotor("X", 60, nullptr, MOVE_KIND_VALUE | MOVE_START_NOW, 0));
    EXPECT_EQ(stage->goCalls.size(), 1u);
}

TEST_F(MotorsTest, AConversionTheControllerRefusesRefusesTheMove) {
    stage->refuseConversions = true;
    for (std::uint32_t kind : {MOVE_KIND_VALUE, MOVE_KIND_INDEX}) {
        ui.boxes.clear();
        EXPECT_LT(K().MoveMotor("X", 5, nullptr, kind | MOVE_NO_LIMITS | MOVE_START_NOW, 0), 0) << kind;
        EXPECT_EQ(ui.boxes.size(), 1u) << kind;
    }
    EXPECT_TRUE(stage->goCalls.empty());
}

TEST_F(MotorsTest, AStartTheControllerRefusesIsTheMovesFailure) {
    stage->refuseGo = true;
    auto pending = [&] {
        std::int32_t busy = 0;
        K().GetStatus(STATUS_BUSY, &busy, nullptr, nullptr);
        return (busy & 2) != 0;
    };
    // Started at once, or waited for: the call fails and nothing stays queued.
    EXPECT_LT(K().MoveMotor("X", 60, nullptr, MOVE_KIND_VALUE | MOVE_START_NOW, 0), 0);
    EXPECT_FALSE(pending());
    EXPECT_LT(K().MoveMotor("X", 70, nullptr, MOVE_KIND_VALUE | MOVE_WAIT, 0), 0);
    EXPECT_FALSE(pending());
    // A backlash approach the controller refuses: the target behind it is not started either.
    stage->refusedGo = 0;
    EXPECT_LT(K().MoveMotor("X", 10, nullptr, MOVE_KIND_VALUE | MOVE_START_NOW, 0), 0);
    EXPECT_EQ(stage->refusedGo, 1);
    Poll();
    EXPECT_EQ(stage->refusedGo, 1);
    EXPECT_FALSE(pending());
    // Queued for the idle pass: the refused entry leaves the queue instead of being polled as moving.
    EXPECT_EQ(kOk, K().MoveMotor("X", 60, nullptr, MOVE_KIND_VALUE, 0));
    EXPECT_TRUE(pending());
    Poll();
    EXPECT_FALSE(pending());
    EXPECT_TRUE(stage->goCalls.empty());
    // Another move's refusal is not this one's failure.
    auto* other = static_cast<TestController*>(Create("Controller.Other"));
    EXPECT_EQ(kOk, K().MoveMotor("X", 60, nullptr, MOVE_KIND_VALUE, 0));
    stage->refusedGo = 0;
    EXPECT_EQ(kOk, K().MoveMotor("X", 60, nullptr, MOVE_KIND_VALUE | MOVE_SECOND | MOVE_START_NOW, 0));
    EXPECT_EQ(stage->refusedGo, 1);
    EXPECT_EQ(other->goCalls.size(), 1u);
}

// A controller told every target before the move may decline it (its operator said no): the
// move fails with its reason, and nothing is queued, started or read (the channel's position is
// asked only once the target is taken).
TEST_F(MotorsTest, ATargetTheControllerDeclinesIsTheMovesFailure) {
    stage->channels[0].flags |= CTRL_FLAG_TELL_TARGETS;
    stage->declineTargets = true;
    ui.boxes.clear();
    stage->positionReads = 0;
    EXPECT_LT(K().MoveMotor("X", 60, nullptr, MOVE_KIND_VALUE | MOVE_START_NOW, 0), 0);
    EXPECT_EQ(stage->toldTargets, 1);
    EXPECT_EQ(stage->positionReads, 0) << "a declined move read the channel's position";
    EXPECT_EQ(ui.boxes.size(), 1u);
    std::int32_t busy = 0;
    K().GetStatus(STATUS_BUSY, &busy, nullptr, nullptr);
    EXPECT_EQ(busy & 2, 0);
    Poll();
    EXPECT_TRUE(stage->goCalls.empty());
    // Taken: the move starts.
    stage->declineTargets = false;
    EXPECT_EQ(K().MoveMotor("X", 60, nullptr, MOVE_KIND_VALUE | MOVE_START_NOW, 0), kOk);
    EXPECT_EQ(stage->goCalls.size(), 1u);
}

TEST_F(MotorsTest, APositionTheControllerCannotGiveIsAFailureThatStillNamesItsController) {
    auto read = [&](const char* motor, std::uint32_t flags, double* value, std::int32_t* index,
                    IQorObject** controller, std::int32_t* channel) {
        return K().GetMotorPosition(motor, value, nullptr, index, flags, nullptr, controller, channel,
                                    nullptr, 0, nullptr);
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* what;
        std::function<void()> fault;
        HResult expected;
        std::uint32_t flags;
    } cases[] = {
        {"a read the link refuses", [&] { stage->readFailure = kNotImpl; }, kNotImpl, MOVE_KIND_VALUE},
        {"a read that gives no number", [&] { stage->channels[0].step = nan; }, kFail, MOVE_KIND_STEP},
        {"a value the controller cannot convert", [&] { stage->refuseConversions = true; }, kFail,
         MOVE_KIND_VALUE},
        {"an index the controller cannot convert", [&] { stage->refuseConversions = true; }, kFail,
         MOVE_KIND_INDEX},
    };
    for (const Case& c : cases) {
        stage->channels[0].step = 500;
        stage->readFailure = kOk;
        stage->refuseConversions = false;
        ui.messages.clear();
        double value = -7;
        ASSERT_EQ(kOk, read("X", c.flags, &value, nullptr, nullptr, nullptr)) << c.what;
        c.fault();
        value = -7;
        std::int32_t index = -7, channel = -1;
        IQorObject* controller = nullptr;
        EXPECT_EQ(c.expected, read("X", c.flags, &value, &index, &controller, &channel)) << c.what;
        EXPECT_EQ(value, -7) << c.what; // nothing made up
        EXPECT_EQ(index, -7) << c.what;
        // What names the motor is still given, and the reason is told once, not at every poll.
        EXPECT_EQ(controller, stage) << c.what;
        EXPECT_EQ(channel, 0) << c.what;
        EXPECT_LT(read("X", c.flags, &value, nullptr, nullptr, nullptr), 0) << c.what;
        ASSERT_EQ(ui.messages.size(), 1u) << c.what;
        EXPECT_NE(ui.messages[0].find("The position of X cannot be"), std::string::npos) << ui.messages[0];
        // A caller that only looks for the controller and channel finds them.
        controller = nullptr;
        channel = -1;
        EXPECT_EQ(kOk, read("X", 0, nullptr, nullptr, &controller, &channel)) << c.what;
        EXPECT_EQ(controller, stage) << c.what;
        EXPECT_EQ(channel, 0) << c.what;
    }
    // A motor without positions: a value read with the index beside it gives the value alone.
    stage->channels[0].step = 500;
    stage->readFailure = kOk;
    stage->refuseConversions = false;
    stage->noIndexes = true;
    double value = 0;
    std::int32_t index = -7;
    EXPECT_EQ(kOk, read("X", MOVE_KIND_VALUE, &value, &index, nullptr, nullptr));
    EXPECT_EQ(value, 50);
    EXPECT_EQ(index, -7);
    EXPECT_LT(read("X", MOVE_KIND_INDEX, &value, nullptr, nullptr, nullptr), 0);
    stage->noIndexes = false;
    // Readable again: the position comes back, and a new failure is told again.
    stage->channels[0].step = 500;
    stage->readFailure = kOk;
    stage->refuseConversions = false;
    EXPECT_EQ(kOk, read("X", MOVE_KIND_VALUE, &value, nullptr, nullptr, nullptr));
    EXPECT_EQ(value, 50);
    ui.messages.clear();
    stage->readFailure = kFail;
    EXPECT_LT(read("X", MOVE_KIND_VALUE, &value, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(ui.messages.size(), 1u);
    stage->readFailure = kOk;
}

} // namespace
} // namespace qor::test
