#include <limits>

#include "linkam_rig.h"

namespace qor::test {
namespace {

using Lines = std::vector<std::string>;

class Linkam : public LinkamRig {
protected:
    // a new kernel and stage for the next case, with no command of the one before
    IQorController* FreshStage() {
        StopKernel();
        configured_ = false;
        stage_->ClearCommands();
        return Stage();
    }
};

TEST_F(Linkam, TargetsAndRatesGoOutAsTheStageReadsThem) {
    struct Case {
        const char* what;
        double target;
        std::uint32_t speedTime;
        double time, maxSpeed;
        Lines commands;
    };
    const Case cases[] = {
        {"limited to MaxTemp", 100, 0, 20, 20, {"L1500", "T", "R11000", "T", "S", "T"}},
        {"tenths toward zero", -7.55, 0, 20, 20, {"L1-75", "T", "R11000", "T", "S", "T"}},
        {"rate capped", 30, 0, 20, 5, {"L1300", "T", "R1500", "T", "S", "T"}},
        {"time 20 s for 10 degrees", 30, 1, 20, 20, {"L1300", "T", "R12000", "T", "S", "T"}},
        {"whole degrees", 25.5, 1, 60, 20, {"L1255", "T", "R1500", "T", "S", "T"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        IQorController* s = FreshStage();
        U(s, "SpeedTime") = c.speedTime;
        D(s, "Time") = c.time;
        D(s, "MaxSpeed") = c.maxSpeed;
        ASSERT_EQ(Go(c.target), kOk);
        EXPECT_EQ(Commands(), c.commands);
        // Back to 20 °C for the next case.
        ASSERT_EQ(s->Calibrate(0, 1, 1234), kOk);
        EXPECT_EQ(Commands(), Lines{"E"});
    }
}

TEST_F(Linkam, LimitsFromTheSettingsNeverWrapAndNoNumberSendsNothing) {
    // Settings as an ini file gives them: a bound past any stage means no bound; a value that is
    // no number refuses the move before anything is sent.
    const double nan = std::numeric_limits<double>::quiet_NaN(),
                 inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* what;
        const char* name;
        double value, target;
        HResult result;
        Lines commands;
    };
    const Case cases[] = {
        {"MaxTemp past any stage", "MaxTemp", 1e12, 30, kOk, {"L1300", "T", "R11000", "T", "S", "T"}},
        {"MaxTemp endless", "MaxTemp", inf, 30, kOk, {"L1300", "T", "R11000", "T", "S", "T"}},
        {"MaxSpeed past any stage", "MaxSpeed", 1e12, 30, kOk, {"L1300", "T", "R11000", "T", "S", "T"}},
        {"Speed past any stage", "Speed", 1e12, 30, kOk, {"L1300", "T", "R12000", "T", "S", "T"}},
        {"MaxTemp no number", "MaxTemp", nan, 30, kFail, {}},
        {"MinTemp no number", "MinTemp", nan, 30, kFail, {}},
        {"MinSpeed no number", "MinSpeed", nan, 30, kFail, {}},
        {"Speed no number", "Speed", nan, 30, kFail, {}},
        {"a target that is no number", "Speed", 10, nan, kFail, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        IQorController* s = FreshStage();
        D(s, "MaxSpeed") = 20;
        D(s, c.name) = c.value;
        EXPECT_EQ(Go(c.target), c.result);
        EXPECT_EQ(Commands(), c.commands);
    }
}

// A list refused for a later entry (a channel the stage does not have, a target that is no
// number) sends nothing for the entries before it.
TEST_F(Linkam, AListRefusedForALaterEntrySendsNothing) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* what;
        std::int32_t channels[2];
        double targets[2];
    };
    const Case cases[] = {
        {"a second channel", {0, 1}, {30, 40}},
        {"a second target that is no number", {0, 0}, {30, nan}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        IQorController* s = FreshStage();
        EXPECT_EQ(s->Go(c.channels, c.targets, 2), kFail);
        EXPECT_EQ(Commands(), Lines{});
    }
}

TEST_F(Linkam, ARejectedRateIsHalvedDownToTheLeastRate) {
    stage_->rejectRatesAbove = 10;
    IQorController* s = Stage();
    D(s, "Speed") = 20;
    EXPECT_EQ(Go(40), kFail);
    Lines rates;
    const Lines all = Commands();
    for (std::size_t i = 0; i < all.size(); ++i)
        if (all[i].rfind("R1", 0) == 0) {
            rates.push_back(all[i]);
            ASSERT_LT(i + 3, all.size());
            EXPECT_EQ(all[i + 1], "T");
            EXPECT_EQ(all[i + 2], "E");
            EXPECT_EQ(all[i + 3], "L1400");
        }
    EXPECT_EQ(rates, (Lines{"R12000", "R11000", "R1500", "R1250", "R1125", "R162", "R131", "R115"}));
    // An equal target takes the last rate sent.
    stage_->rejectRatesAbove = 1 << 30;
    ASSERT_EQ(Go(20), kOk);
    const Lines again = Commands();
    EXPECT_NE(std::find(again.begin(), again.end(), "R115"), again.end());
}

TEST_F(Linkam, BusyWhileRampingAndForTheHoldingTime) {
    IQorController* s = Stage();
    D(s, "HoldingTime") = 5000;
    ASSERT_EQ(Go(21), kOk); // 10 °C/min: one degree in 6 s
    struct Step {
        std::uint64_t at; // ms after the move
        bool busy;
    };
    const std::uint64_t start = clock.Milliseconds();
    for (const Step st : {Step{3000, true}, Step{6500, true}, Step{10000, true}, Step{13000, false}}) {
        clock.SetMilliseconds(start + st.at);
        double v = 0;
        bool busy = false;
        ASSERT_EQ(Read(&v, &busy), kOk);
        EXPECT_EQ(busy, st.busy) << st.at;
        if (st.at > 7000) {
            EXPECT_NEAR(v, 21, 1e-6);
        }
    }
}

TEST_F(Linkam, StopHoldsOrFreesAndCalibrateFrees) {
    IQorController* s = Stage();
    ASSERT_EQ(Go(30), kOk);
    Commands();
    ASSERT_EQ(s->Stop(nullptr, 0), kOk);
    EXPECT_EQ(Commands(), (Lines{"T", "O"}));
    U(s, "AlwaysHold") = 0;
    ASSERT_EQ(s->Stop(nullptr, 0), kOk);
    EXPECT_EQ(Commands(), (Lines{"T", "E"}));
    // The temperature is its only channel: a stop of another is refused and sends nothing.
    for (std::int32_t channel : {1, -1, INT32_MAX}) {
        EXPECT_EQ(s->Stop(&channel, 1), kFail) << channel;
        EXPECT_EQ(Commands(), Lines{}) << channel;
    }
    const std::int32_t temperature = 0;
    ASSERT_EQ(s->Stop(&temperature, 1), kOk);
    EXPECT_EQ(Commands(), (Lines{"T", "E"}));
}

TEST_F(Linkam, AStageThatStopsAnsweringIsReportedOnceEmulatedAndTriedAgain) {
    struct Case {
        const char* what;
        sim::Fault fault;
        bool cut, digits;
    };
    const Case cases[] = {{"silent", sim::Fault::kSilent, false, false},
                          {"cut frame", sim::Fault::kNone, true, false},
                          {"no hexadecimal digits", sim::Fault::kNone, false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StopKernel();
        configured_ = false;
        ui::PromptService::clearLog();
        device_->SetFault(sim::Fault::kNone);
        stage_->cutFrame = stage_->badDigits = false;
        double v = 0;
        ASSERT_EQ(Read(&v, nullptr), kOk);
        EXPECT_NEAR(v, 20, 1e-6);
        device_->SetFault(c.fault);
        stage_->cutFrame = c.cut;
        stage_->badDigits = c.digits;
        EXPECT_EQ(Read(&v, nullptr), kFail);
        EXPECT_NEAR(v, 20, 1e-6); // the last temperature read
        const Lines boxes = Boxes();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0],
                  "Failed to receive status from the Linkam stage\nPlease check your settings\nSwitching "
                  "to emulation mode");
        // From now on nothing goes to the stage: a move is refused (it could not be confirmed).
        device_->SetFault(sim::Fault::kNone);
        stage_->cutFrame = stage_->badDigits = false;
        Commands();
        EXPECT_EQ(Go(35), kFail);
        EXPECT_EQ(Read(&v, nullptr), kOk);
        EXPECT_TRUE(Commands().empty());
        EXPECT_EQ(Boxes().size(), 1u);
        // Half a minute after the failure a read tries the stage again: still away, it fails
        // without another box; half a minute later the stage answers and is read again.
        device_->SetFault(c.fault);
        stage_->cutFrame = c.cut;
        stage_->badDigits = c.digits;
        clock.Advance(30000);
        EXPECT_EQ(Read(&v, nullptr), kFail);
        EXPECT_EQ(Commands(), (Lines{"T"}));
        EXPECT_EQ(Boxes().size(), 1u);
        device_->SetFault(sim::Fault::kNone);
        stage_->cutFrame = stage_->badDigits = false;
        EXPECT_EQ(Read(&v, nullptr), kOk);
        EXPECT_TRUE(Commands().empty()); // not yet: the failure was just now
        clock.Advance(30000);
        EXPECT_EQ(Read(&v, nullptr), kOk);
        EXPECT_EQ(Commands(), (Lines{"T"}));
        EXPECT_NEAR(v, 20, 1e-6);
        EXPECT_EQ(Boxes().size(), 1u);
    }
}

TEST_F(Linkam, SimulationMovesAtOnceAndHolds) {
    IQorController* s = Stage();
    U(s, "Simulation") = 1;
    D(s, "HoldingTime") = 2000;
    ASSERT_EQ(Go(35), kOk);
    double v = 0;
    bool busy = false;
    ASSERT_EQ(Read(&v, &busy), kOk);
    EXPECT_EQ(v, 35);
    EXPECT_TRUE(busy);
    clock.Advance(2500);
    ASSERT_EQ(Read(&v, &busy), kOk);
    EXPECT_FALSE(busy);
    ASSERT_EQ(s->Calibrate(0, 1, 1234), kOk);
    ASSERT_EQ(Read(&v, &busy), kOk);
    EXPECT_EQ(v, 20);
    EXPECT_TRUE(Commands().empty());
}

TEST_F(Linkam, TheModuleStaysOnlyWithItsControllerAndTheControllerOutlivesRelease) {
    K(HOST_NO_WRITE);
    IQorObject* o = nullptr;
    EXPECT_LT(K().CreateObject("Controller.Linkam", nullptr, &o, nullptr, nullptr, nullptr, nullptr, nullptr),
              0);
    StopKernel();
    IQorController* s = Stage();
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(s->Release(), kOk);
    const char* name = nullptr;
    ASSERT_EQ(s->GetInfo(0, &name, nullptr, nullptr, nullptr, 0, 0), kOk);
    EXPECT_STREQ(name, "Temperature");
}

} // namespace
} // namespace qor::test
