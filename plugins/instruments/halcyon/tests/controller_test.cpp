// "Controller.Halcyon" in a kernel over a copy of the plug-in tree: defaults and parameters,
// the three electronics choices, conversions, moves and readings on the K7420 board simulator
// and on the Drovan library with its simulated SCSI controller; the triggers.
#include <cctype>
#include <chrono>
#include <cmath>
#include <functional>
#include <future>
#include <thread>

#include "halcyon_fixture.h"
#include "qor/services/spectrometer.h"
#include "standing_clock.h"

namespace qor::test {
namespace {

TEST_F(HalcyonTest, NamesAreMatchedWithoutCaseAndWhole) {
    IQorObject* o = nullptr;
    EXPECT_EQ(
        K().CreateObject("controller.HALCYON", nullptr, &o, nullptr, nullptr, nullptr, nullptr, nullptr),
        kOk);
    EXPECT_NE(o, nullptr);
    IQorObject* none = nullptr;
    EXPECT_LT(
        K().CreateObject("Controller.HalcyonX", nullptr, &none, nullptr, nullptr, nullptr, nullptr, nullptr),
        0);
}

TEST_F(HalcyonTest, AFreshInstallationWritesTheDefaults) {
    auto* c = Controller();
    EXPECT_EQ(Param<double>(c, "Gratings", PARAM_DOUBLE)[2], 600);
    Restart();
    // An independent reader of the files the kernel wrote.
    const std::string script =
        "import configparser,glob,sys\n"
        "p=configparser.RawConfigParser(strict=False)\n"
        "p.read(glob.glob(sys.argv[1]+'/**/QorConfig.ini',recursive=True))\n"
        "s=[x for x in p.sections() if x.lower().startswith('controller.halcyon')][0]\n"
        "for k in ('gratings[0]','gratings[3]','spectrolimit','koef[2]','electronic','offsetspectro[3]',"
        "'commname[16]','filter[3]'):\n"
        "  print(k+'='+p.get(s,k,fallback='?'))\n";
    const std::string py = Tree().Path("read.py");
    std::ofstream(py) << script;
    const std::string out = Tree().Path("out.txt");
    ASSERT_EQ(std::system(("/usr/bin/python3 " + py + " " + Tree().Root() + " > " + out).c_str()), 0);
    const std::string text = ReadFile(out);
    const char* want = "gratings[0]=1800\ngratings[3]=300\nspectrolimit=485900\nkoef[2]=0.25\nelectronic=0\n"
                       "offsetspectro[3]=20000\ncommname[16]=CCD/PMT\nfilter[3]=D 1\n";
    EXPECT_EQ(text, want);
}

TEST_F(HalcyonTest, SpectroConversionsAndTheGratingEquation) {
    auto* c = Controller();
    struct Case {
        std::int32_t channel;
        double step, value;
    };
    const Case cases[] = {{1, 20000, 0}, {1, 70000, 100.36}, {0, 534, 1.0},   {2, 540, 0}, {4, 2, 600},
                          {5, 4, 0},     {5, 9, 0.3},        {12, 3, 633.81}, {22, 45, 90}};
    for (const Case& k : cases) {
        double v = -1;
        ASSERT_EQ(c->StepToValue(k.channel, k.step, &v), kOk);
        EXPECT_NEAR(v, k.value, 1e-9) << "channel " << k.channel << " step " << k.step;
    }
    double step = 0;
    ASSERT_EQ(c->ValueToStep(1, &step, 100.36), kOk);
    EXPECT_NEAR(step, 70000, 1e-6);
    // A sine drive: the two directions against numpy's grating equation (the "Spectrometer"
    // keeps its default half deviation angle of 5 degrees).
    Param<double>(c, "EAngles", PARAM_DOUBLE)[0] = 12.5;
    Param<std::int32_t>(c, "OffsetSpectro", PARAM_INT32)[0] = -1500; // a signed offset
    const double lambdas[] = {0, 100, 532.1, 785, 1064};
    std::string args;
    for (double l : lambdas) {
        double s = 0, back = 0;
        ASSERT_EQ(c->ValueToStep(1, &s, l), kOk) << l;
        ASSERT_EQ(c->StepToValue(1, s, &back), kOk);
        EXPECT_NEAR(back, l, 1e-9) << l;
        char b[64];
        std::snprintf(b, sizeof b, " %.17g", s);
        args += b;
    }
    const std::string py = "import numpy as np,sys\n"
                           "K=0.0020072;O=-1500;E=np.radians(12.5);m=1800/(2*np.cos(np.radians(5)))*1e-6\n"
                           "l=np.array([0,100,532.1,785,1064.0])\n"
                           "s=np.cos(np.arcsin(m*l))*np.sin(E)/(K*m)+l*np.cos(E)/K+O\n"
                           "print(int(np.all(np.abs(s-np.array([float(x) for x in sys.argv[1:]]))<1e-6)))\n";
    std::ofstream(Tree().Path("g.py")) << py;
    ASSERT_EQ(std::system(
                  ("/usr/bin/python3 " + Tree().Path("g.py") + args + " > " + Tree().Path("g.txt")).c_str()),
              0);
    EXPECT_EQ(ReadFile(Tree().Path("g.txt")), "1\n");
    // No answer: |m lambda| above 1, no scale.
    step = -5;
    EXPECT_EQ(c->ValueToStep(1, &step, 2000), kFail);
    Param<double>(c, "KoefSpectro", PARAM_DOUBLE)[0] = 0;
    EXPECT_EQ(c->ValueToStep(1, &step, 100), kFail);
    EXPECT_EQ(step, -5);
}

TEST_F(HalcyonTest, SpectroSpeedProfiles) {
    struct Case {
        std::int64_t distance;
        std::int32_t speed, acc;
    };
    // K7420 defaults (1000, 1000, 10000, 25000) through the kernel: the frame carries them.
    AddBoard();
    ChooseElectronic(1);
    auto* c = Controller();
    const Case cases[] = {{500, 1000, 0}, {4000, 9000, 1000}, {40000, 25000, 10000}};
    double at = 20000;
    for (const Case& k : cases) {
        board_->ClearFrames();
        const std::int32_t ch = 1;
        double step = 0;
        std::uint32_t busy = 1;
        ASSERT_EQ(c->GetStep(&ch, &step, &busy, 1, nullptr, nullptr), kOk);
        const double target = step + static_cast<double>(k.distance);
        ASSERT_EQ(c->Go(&ch, &target, 1), kOk);
        const auto frames = board_->Frames();
        ASSERT_FALSE(frames.empty());
        const auto& f = frames.back();
        ASSERT_EQ(f[1], 0x90);
        EXPECT_EQ(f[8] | f[9] << 8, k.speed) << k.distance;
        EXPECT_EQ(f[10] | f[11] << 8, k.acc) << k.distance;
        clock.Advance(60000);
        for (int i = 0; i < 3; ++i)
            (void)c->GetStep(&ch, &step, &busy, 1, nullptr,
                             nullptr); // the reads drive the move; what they read is asked below
        at = target;
        EXPECT_EQ(step, at);
    }
}

// Spectro targets past the top stop at the limit, targets below 0 at 0; a target below the
// channel's range (the back switch's search, -3000000) is refused and the spectro stays.
TEST_F(HalcyonTest, SpectroTargetsAreKeptBetweenZeroAndTheLimit) {
    AddBoard();
    ChooseElectronic(1);
    auto* c = Controller();
    const std::int32_t ch = 1;
    for (const auto& [target, reached] :
         {std::pair{1000.0, 1000.0}, std::pair{-5.0, 0.0}, std::pair{1e12, 485900.0},
          std::pair{-1e12, 485900.0}, std::pair{-3000000.5, 485900.0}, std::pair{-3000000.0 + 1, 0.0}}) {
        ASSERT_EQ(c->Go(&ch, &target, 1), target < -3000000 ? kFail : kOk) << target;
        double step = -1;
        std::uint32_t busy = 1;
        for (int i = 0; i < 5; ++i) {
            clock.Advance(60000);
            (void)c->GetStep(&ch, &step, &busy, 1, nullptr,
                             nullptr); // the reads drive the move; what they read is asked below
        }
        EXPECT_EQ(step, reached) << target;
    }
    const double nan = std::nan("");
    EXPECT_EQ(c->Go(&ch, &nan, 1), kFail);
}

TEST_F(HalcyonTest, K7420MovesTheSpectroByNameInNanometres) {
    AddBoard();
    ChooseElectronic(1);
    auto* c = Controller();
    ASSERT_EQ(*Param<std::int32_t>(c, "Electronic", PARAM_INT32), 1);
    // Init stopped every present motor.
    std::vector<int> stopped;
    for (const auto& f : board_->Frames())
        if (f[1] == 0x90) stopped.push_back(f[2]);
    // Every present channel's address (DC motors too), in channel order.
    EXPECT_EQ(stopped, (std::vector<int>{0, 2, 1, 0, 3, 2, 1, 4, 1}));
    board_->ClearFrames();
    ASSERT_EQ(K().MoveMotor("Spectro", 500, "nm", MOVE_KIND_VALUE, 0), kOk);
    for (int i = 0; i < 50; ++i) {
        clock.Advance(1000);
        std::int32_t more = 0;
        K().OnIdle(&more, nullptr, 0, nullptr);
    }
    bool moved = false;
    for (const auto& f : board_->Frames())
        moved |= f[1] == 0x90 && f[2] == 2 && f[3] == 1;
    EXPECT_TRUE(moved);
    double nm = 0;
    ASSERT_EQ(K().GetMotorPosition("Spectro", &nm, nullptr, nullptr, MOVE_KIND_VALUE, nullptr, nullptr,
                                   nullptr, nullptr, 0, nullptr),
              kOk);
    EXPECT_NEAR(nm, 500, 0.01);
    EXPECT_NEAR(board_->Counter(2), 500 / 0.0020072 + 20000, 1.0);
}

TEST_F(HalcyonTest, AMoveOfADeviceTheInstrumentHasNotIsRefused) {
    AddBoard();
    ChooseElectronic(1);
    auto* c = Controller();
    auto* present = Param<std::int32_t>(c, "Present", PARAM_INT32);
    const std::int32_t absent[] = {0, 2, 3, 5, 7, 8, 21, 22};
    for (std::int32_t ch : absent)
        present[ch] = 0;
    ASSERT_EQ(present[1], 1); // the spectrograph is there
    board_->ClearFrames();
    for (std::int32_t ch : absent) {
        const double target = 0;
        EXPECT_EQ(c->Go(&ch, &target, 1), kFail) << ch;
        // With a present channel before it, the list moves neither.
        const std::int32_t both[2] = {1, ch};
        const double targets[2] = {30000, 0};
        EXPECT_EQ(c->Go(both, targets, 2), kFail) << ch;
    }
    EXPECT_TRUE(board_->Frames().empty());
    // Taking the first shutter out of use and back moves nothing and is no move of it.
    const std::int32_t shutter = 7;
    for (const double target : {3.0, 4.0})
        EXPECT_EQ(c->Go(&shutter, &target, 1), kOk) << target;
}

// A target past its channel's range (GetInfo's) is refused before anything is sent, and a list
// holding one moves none of its channels; the edges of the ranges are taken.
TEST_F(HalcyonTest, AMovePastItsChannelsRangeIsRefused) {
    AddBoard();
    ChooseElectronic(1);
    auto* c = Controller();
    Param<std::int32_t>(c, "Present", PARAM_INT32)[7] = 1;
    struct Case {
        std::int32_t channel;
        double target;
    };
    const Case refused[] = {
        {0, 3000001},    {0, -2147483648.0},
        {0, 2147483647}, {1, -3000001},
        {1, -1e300},     {2, 1e300},
        {2, -3000001},   {4, 4},
        {4, -1},         {5, 45},
        {5, 1e300},      {5, -3000001},
        {6, 4},          {7, 5},
        {7, -1},         {8, -1},
        {9, 4},          {10, 3000001},
        {10, -1e300},    {12, 7},
        {13, 101},       {21, 2},
        {26, 3},         {26, -1},
        {27, 27},        {27, -1},
    };
    board_->ClearFrames();
    const std::int32_t slit = 0;
    double before = 0;
    ASSERT_EQ(c->GetStep(&slit, &before, nullptr, 1, nullptr, nullptr), kOk);
    board_->ClearFrames();
    for (const Case& k : refused) {
        EXPECT_EQ(c->Go(&k.channel, &k.target, 1), kFail) << k.channel << " to " << k.target;
        const std::int32_t both[2] = {slit, k.channel};
        const double targets[2] = {before + 100, k.target};
        EXPECT_EQ(c->Go(both, targets, 2), kFail) << k.channel << " to " << k.target;
        EXPECT_TRUE(board_->Frames().empty()) << k.channel << " to " << k.target;
    }
    // The edges: the spectrograph past its top stops at its limit (its own rule).
    const Case taken[] = {{0, before + 100}, {4, 3}, {8, 0}, {10, -3000000}, {26, 2}, {1, 1e12}};
    for (const Case& k : taken)
        EXPECT_EQ(c->Go(&k.channel, &k.target, 1), kOk) << k.channel << " to " << k.target;
}

// A move of the filter wheel below its positions (the "-Init-" entry) references it: the wheel
// runs to its switch and is zeroed there, once it arrived.
TEST_F(HalcyonTest, TheFilterWheelIsZeroedOnItsSwitch) {
    AddBoard();
    board_->AddStepper(3, 50, 0, 200); // a filter wheel with its switch 150 steps up
    ChooseElectronic(1);
    auto* c = Controller();
    const std::int32_t ch = 5;
    double init = 0;
    ASSERT_EQ(c->IndexToStep(ch, &init, 9), kOk); // every filter present: index 9 is "-Init-"
    ASSERT_LT(init, 0);
    ASSERT_EQ(c->Go(&ch, &init, 1), kOk);
    double step = -1;
    std::uint32_t busy = 1;
    ASSERT_EQ(c->GetStep(&ch, &step, &busy, 1, nullptr, nullptr), kOk);
    EXPECT_EQ(step, 0);
    EXPECT_EQ(busy, 0u);
    EXPECT_EQ(board_->Counter(3), 0u);
    EXPECT_FALSE(board_->Moving(3));
    EXPECT_TRUE(Boxes().empty()) << Boxes().front();
}

TEST_F(HalcyonTest, AFilterThatDoesNotArriveKeepsTheActiveFilter) {
    AddBoard();
    ChooseElectronic(1);
    auto* c = Controller();
    *Param<std::int32_t>(c, "ActiveFilter", PARAM_INT32) = 2;
    board_->SetReplyFault(sim::K7420Board::ReplyFault::kZeroAck); // the board refuses every command
    const std::int32_t ch = 5;
    const double target = 24; // filter 4
    EXPECT_EQ(c->Go(&ch, &target, 1), kFail);
    EXPECT_EQ(*Param<std::int32_t>(c, "ActiveFilter", PARAM_INT32), 2);
    EXPECT_EQ(Boxes(), (std::vector<std::string>{"Filter Error: CLICK OK AND INIT THE FILTER WHEEL"}));
    board_->SetReplyFault(sim::K7420Board::ReplyFault::kNone);
    ui::PromptService::clearLog();
    EXPECT_EQ(c->Go(&ch, &target, 1), kOk);
    EXPECT_EQ(*Param<std::int32_t>(c, "ActiveFilter", PARAM_INT32), 4);
    EXPECT_EQ(board_->Counter(3), 24u);
}

TEST_F(HalcyonTest, CalibrationMeasuresThePolarizerAndReferencesTheFilterTwice) {
    AddBoard();
    board_->AddStepper(3, 50, 0, 200); // a filter wheel with its switch 200 steps up
    ChooseElectronic(1);
    auto* c = Controller();
    Param<std::int32_t>(c, "Present", PARAM_INT32)[22] = 1;
    *Param<std::int32_t>(c, "InitOnStartup", PARAM_INT32) = 0;
    board_->ClearFrames();
    EXPECT_EQ(c->Calibrate(25, 1, 1000), kOk);
    EXPECT_TRUE(board_->Frames().empty()) << "no start-up wanted, no positions restored";

    // The white lamp polarizer at 100 steps (200 degrees at 2 degrees a step): zero on the
    // switch, 100 steps up, so 1.8 degrees a step, and back to 200 degrees.
    EXPECT_EQ(c->Calibrate(22, 1, 0), kOk);
    EXPECT_NEAR(Param<double>(c, "Koef", PARAM_DOUBLE)[22], 1.8, 1e-12);
    EXPECT_EQ(board_->Counter(18), 111u);

    board_->ClearFrames();
    EXPECT_EQ(c->Calibrate(5, 1, 2), kOk); // any function
    int limitMoves = 0, resets = 0;
    for (const auto& f : board_->Frames()) {
        limitMoves += f[1] == 0x90 && f[2] == 3 && f[4] == 0x40 && f[5] == 0x42 && f[6] == 0x0F;
        resets += f[1] == 0x92 && f[2] == 3;
    }
    EXPECT_EQ(limitMoves, 2);
    EXPECT_GE(resets, 2);
    EXPECT_EQ(board_->Counter(3), 0u);
    EXPECT_TRUE(Boxes().empty()) << Boxes().front();
}

// The waits of a move end within their passes on a clock that stands still (the board's
// motors move in simulated time, so they never arrive) and the move fails with the time-out.
TEST_F(HalcyonTest, WaitsOnAStandingClockEndWithinTheirPasses) {
    struct Case {
        const char* what;
        std::function<HResult(IQorController*)> run;
        const char* box;
    };
    const Case cases[] = {
        {"polarizer calibration", [](IQorController* c) { return c->Calibrate(22, 1, 0); },
         "Motor Error: TimeOut For Motor : 22 (WhiteLampPolarization)"},
        {"filter move",
         [](IQorController* c) {
             const std::int32_t ch = 5;
             const double target = 24;
             return c->Go(&ch, &target, 1);
         },
         "Filter Error: CLICK OK AND INIT THE FILTER WHEEL"},
    };
    for (const Case& k : cases) {
        AddBoard();
        ChooseElectronic(1);
        auto* c = Controller();
        Param<std::int32_t>(c, "Present", PARAM_INT32)[22] = 1;
        ui::PromptService::clearLog();
        StandingClock standing(clock.Milliseconds());
        HResult r = kOk;
        {
            const os::ScopedClock scoped(standing);
            auto done = std::async(std::launch::async, [&] { return k.run(c); });
            const bool ended = done.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
            EXPECT_TRUE(ended) << k.what << ": the wait kept going on a clock that stands still";
            standing.Release();
            r = done.get();
        }
        EXPECT_EQ(r, kFail) << k.what;
        const auto boxes = Boxes();
        EXPECT_FALSE(boxes.empty()) << k.what;
        if (!boxes.empty()) EXPECT_EQ(boxes.front(), k.box) << k.what;
        Restart();
    }
}

// A status that cannot be read is no "idle": the wait fails with the error and the
// calibration that waited says so instead of measuring on readings it does not have. Replies
// cut short and replies that carry another frame's identifier (a late reply to an earlier
// request) are both unreadable.
TEST_F(HalcyonTest, AnUnreadableStatusFailsTheWaitAndTheMove) {
    AddBoard();
    ChooseElectronic(1);
    auto* c = Controller();
    Param<std::int32_t>(c, "Present", PARAM_INT32)[22] = 1;
    const double koef = Param<double>(c, "Koef", PARAM_DOUBLE)[22];
    for (auto fault : {sim::K7420Board::ReplyFault::kCut, sim::K7420Board::ReplyFault::kWrongId}) {
        SCOPED_TRACE(static_cast<int>(fault));
        ui::PromptService::clearLog();
        board_->SetReplyFault(fault);
        EXPECT_EQ(c->Calibrate(22, 1, 0), kFail);
        EXPECT_EQ(Param<double>(c, "Koef", PARAM_DOUBLE)[22], koef);
        const auto boxes = Boxes();
        ASSERT_FALSE(boxes.empty());
        EXPECT_EQ(boxes.front(), "Motor Error: No Status For Motor : 22 (WhiteLampPolarization)");
        board_->SetReplyFault(sim::K7420Board::ReplyFault::kNone);
    }
}

TEST_F(HalcyonTest, StartUpInitialisesTheCommutationsAndRestoresTheMotors) {
    AddBoard();
    board_->AddStepper(3, 50, 0, 200);   // filter wheel, its switch 150 steps up
    board_->AddStepper(5, 700, 0, 1000); // commutation 1 ("Video"), its far end 300 steps up
    ChooseElectronic(1);
    auto* c = Controller();
    Param<std::int32_t>(c, "CommPresent", PARAM_INT32)[1] = 1;
    Param<std::int32_t>(c, "ActiveCommPos", PARAM_INT32)[1] = 2;
    Param<std::int32_t>(c, "Present", PARAM_INT32)[5] = 0; // the wheel is referenced, not moved
    Param<double>(c, "Positions", PARAM_DOUBLE)[2] = 900;  // the hole's last position
    board_->ClearFrames();
    ASSERT_EQ(c->Calibrate(25, 1, 0), kOk);
    EXPECT_EQ(board_->Counter(5), 300u) << "commutation 1 zeroed, then at its far end";
    int limitMoves = 0;
    for (const auto& f : board_->Frames())
        limitMoves += f[1] == 0x90 && f[2] == 3 && f[4] == 0x40;
    EXPECT_EQ(limitMoves, 2) << "the filter wheel referenced twice";
    EXPECT_EQ(board_->Counter(3), 0u);
    const std::int32_t hole = 2, slit = 0;
    double step = 0;
    ASSERT_EQ(c->GetStep(&hole, &step, nullptr, 1, nullptr, nullptr), kOk);
    EXPECT_EQ(step, 900) << "the hole's counter restored";
    ASSERT_EQ(c->GetStep(&slit, &step, nullptr, 1, nullptr, nullptr), kOk);
    EXPECT_EQ(step, 530) << "the slit, lost at 0, referenced on its switch and sent to its offset";
    EXPECT_EQ(*Param<std::int32_t>(c, "ActiveComm", PARAM_INT32), 1);
    EXPECT_TRUE(Boxes().empty()) << Boxes().front();
}

TEST_F(HalcyonTest, NoElectronicsStoresTargetsAndSaysSo) {
    ChooseElectronic(2);
    auto* c = Controller();
    bench_.bus->ClearCalls();
    const std::int32_t ch[] = {0, 2};
    const double t[] = {700, 800};
    EXPECT_EQ(c->Go(ch, t, 2), kFail);
    EXPECT_EQ(Param<double>(c, "Positions", PARAM_DOUBLE)[0], 700);
    EXPECT_EQ(Param<double>(c, "Positions", PARAM_DOUBLE)[2], 0) << "later channels are not handled";
    double step = 0;
    std::uint32_t flags = 0;
    EXPECT_EQ(c->GetStep(ch, &step, nullptr, 1, nullptr, &flags), kFail);
    EXPECT_EQ(step, 700);
    EXPECT_EQ(flags, 0x200040u);
    // Active commutation selection works without electronics.
    const std::int32_t sel = 27;
    const double four = 4;
    EXPECT_EQ(c->Go(&sel, &four, 1), kOk);
    EXPECT_EQ(*Param<std::int32_t>(c, "ActiveComm", PARAM_INT32), 4);
    EXPECT_TRUE(bench_.bus->Calls().empty());
    EXPECT_TRUE(Boxes().empty());
}

TEST_F(HalcyonTest, TarvicRestartQuestionRestoresTheSpectro) {
    struct Case {
        int answer;
        std::int32_t after;
    };
    for (const Case& k : {Case{ui::IDYES, 123456}, Case{ui::IDNO, -200000}}) {
        bench_.drovan->SetPosition(1, 0);
        {
            auto* c = Controller();
            Param<double>(c, "Positions", PARAM_DOUBLE)[1] = 123456;
            *Param<std::int32_t>(c, "Address", PARAM_INT32) = 0;
            Param<std::int32_t>(c, "Address", PARAM_INT32)[1] = 1;
            Restart();
        }
        bench_.drovan->SetPosition(1, -200000);
        ui::PromptService::clearLog();
        std::string asked;
        answer_ = [&](ui::Prompt& p) {
            asked = p.caption + ": " + p.text;
            return k.answer;
        };
        Controller();
        EXPECT_EQ(asked,
                  "Tarvic Error: Your Tarvic electronics has been restarted.\nDo you want to restore the "
                  "last known positions?");
        EXPECT_EQ(bench_.drovan->positions()[1], k.after);
        answer_ = nullptr;
        Restart();
    }
}

TEST_F(HalcyonTest, ConfigurationsRunAndAnswerThroughChannelsThirteenAndFourteen) {
    ChooseElectronic(2);
    auto* c = Controller();
    auto* present = Param<std::int32_t>(c, "CommPresent", PARAM_INT32);
    auto* pos = Param<std::int32_t>(c, "ActiveCommPos", PARAM_INT32);
    for (int i : {2, 3, 4, 5, 10, 11, 12, 13})
        present[i] = 1;
    auto run = [&](int n) {
        const std::int32_t ch = 13;
        const double target = n;
        return c->Go(&ch, &target, 1);
    };
    auto query = [&](int n) {
        const std::int32_t ch = 14;
        double step = n;
        std::uint32_t status = 99;
        EXPECT_EQ(c->GetStep(&ch, &step, &status, 1, nullptr, nullptr), kOk);
        EXPECT_EQ(step, n) << "the query keeps its step";
        return static_cast<int>(status);
    };
    struct Case {
        const char* what;
        int run;                                  // configuration executed first (0 none)
        std::vector<std::pair<int, int>> answers; // configuration, status
    };
    const Case cases[] = {
        {"Macro90 in force", 1, {{1, 2}, {2, 1}, {3, 1}}},
        {"Macro180", 2, {{1, 1}, {2, 2}}},
        {"Micro", 3, {{3, 2}, {1, 1}}},
        {"Raman vertical", 15, {{14, 1}, {15, 2}, {16, 1}}},
        {"laser configurations are never current", 5, {{5, 1}, {6, 1}, {7, 1}, {8, 0}}},
        {"no commutation 1: visualization unavailable", 0, {{19, 0}, {20, 0}}},
    };
    for (const Case& k : cases) {
        if (k.run) {
            ASSERT_EQ(run(k.run), kOk) << k.what;
        }
        for (auto [n, want] : k.answers)
            EXPECT_EQ(query(n), want) << k.what << ": configuration " << n;
    }
    // Laser 1 with commutation 13: lambda/4 turns 13 to position 2 and 10 to position 0.
    ASSERT_EQ(run(6), kOk);
    ASSERT_EQ(*Param<std::int32_t>(c, "ActiveLaser", PARAM_INT32), 1);
    ASSERT_EQ(run(11), kOk);
    EXPECT_EQ(pos[13], 2);
    EXPECT_EQ(pos[10], 0);
    EXPECT_EQ(query(11), 2);
    EXPECT_EQ(Param<std::int32_t>(c, "LaserPolarizationBackup13", PARAM_INT32)[1], 2);
    // A memory that was never stored leaves the commutation where it is.
    pos[10] = 1;
    ASSERT_EQ(run(7), kOk); // laser 2: memories of laser 2 hold -3000000
    EXPECT_EQ(pos[10], 1);
    // External measure needs NoExternal other than 1.
    *Param<std::int32_t>(c, "NoExternal", PARAM_INT32) = 1;
    EXPECT_EQ(query(4), 0);
    // Out of range.
    EXPECT_EQ(run(26), kFail);
    const std::int32_t ch14 = 14;
    double step = 3;
    EXPECT_EQ(c->GetStep(&ch14, &step, nullptr, 1, nullptr, nullptr), kFail) << "no busy array";
}

// The detection configurations switch commutation 16 and then the detector: the PMT path (25) on
// an instrument whose spectrometer has no second detector and no PMT acquisition is not selected,
// so the configuration fails and the main detector stays the active one; the main path (24) runs.
TEST_F(HalcyonTest, ADetectionPathThatCannotBeSelectedFailsItsConfiguration) {
    ChooseElectronic(2);
    auto* c = Controller();
    Param<std::int32_t>(c, "CommPresent", PARAM_INT32)[16] = 1;
    IQorObject* object = nullptr;
    ASSERT_EQ(K().FindObject("Spectrometer", nullptr, &object, nullptr, nullptr), kOk);
    auto* spectrometer = static_cast<IQorSpectrometer*>(object);
    auto active = [&] {
        const char* name = nullptr;
        (void)spectrometer->GetDetector(nullptr, nullptr, nullptr, 0, &name);
        std::string upper(name ? name : "");
        for (char& ch : upper)
            ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        return upper;
    };
    const std::int32_t ch = 13;
    for (const auto& [n, result] : {std::pair{25, kFail}, std::pair{24, kOk}}) {
        const double target = n;
        EXPECT_EQ(c->Go(&ch, &target, 1), result) << n;
        EXPECT_EQ(active(), "MAIN") << n;
    }
}

// A configuration asked through the program's move of "HalcyonConfig" (as the instrument window
// and a script ask it) on a board that refuses its commutations fails, and the commutations keep
// the positions they had; on a sound board it runs and is in force.
TEST_F(HalcyonTest, AConfigurationTheBoardRefusesFailsAndKeepsTheCommutations) {
    AddBoard();
    for (int address : {4, 7, 8}) // commutations 3, 2 and 7
        board_->AddStepper(address, 100, 0, 200);
    ChooseElectronic(1);
    auto* c = Controller();
    auto* present = Param<std::int32_t>(c, "CommPresent", PARAM_INT32);
    auto* pos = Param<std::int32_t>(c, "ActiveCommPos", PARAM_INT32);
    for (int i : {2, 3, 7})
        present[i] = 1;
    pos[2] = pos[3] = pos[7] = 0;
    const std::int32_t ch14 = 14;
    auto inForce = [&](int n) {
        double step = n;
        std::uint32_t status = 0;
        EXPECT_EQ(c->GetStep(&ch14, &step, &status, 1, nullptr, nullptr), kOk);
        return status == 2;
    };
    for (const int n : {1, 3}) {
        SCOPED_TRACE(n);
        board_->SetReplyFault(sim::K7420Board::ReplyFault::kZeroAck);
        EXPECT_LT(K().MoveMotor("HalcyonConfig", n, nullptr, MOVE_WAIT, 0), 0);
        board_->SetReplyFault(sim::K7420Board::ReplyFault::kNone);
        EXPECT_EQ(pos[2], 0);
        EXPECT_EQ(pos[3], 0);
        EXPECT_FALSE(inForce(n));
        ASSERT_EQ(K().MoveMotor("HalcyonConfig", n, nullptr, MOVE_WAIT, 0), kOk);
        EXPECT_TRUE(inForce(n));
        pos[2] = pos[3] = 0;
    }
}

// The K7420 board with both shutters (Shutter2 closed) and the two polarizers fitted, and the
// acquisition trigger.
class HalcyonTriggerTest : public HalcyonTest {
protected:
    IQorController* BoardWithShutters() {
        AddBoard();
        ChooseElectronic(1);
        auto* c = Controller();
        auto* present = Param<std::int32_t>(c, "Present", PARAM_INT32);
        present[7] = present[22] = present[23] = 1;
        *Param<std::int32_t>(c, "Shutter2Pos", PARAM_INT32) = 1;
        return c;
    }
    IQorTrigger* Trigger() {
        IQorObject* o = nullptr;
        EXPECT_EQ(
            K().CreateObject("Trigger.AcqHalcyon", nullptr, &o, nullptr, nullptr, nullptr, nullptr, nullptr),
            kOk);
        return static_cast<IQorTrigger*>(o);
    }
};

TEST_F(HalcyonTriggerTest, AcquisitionTriggerDrivesTheShuttersAndWritesTheConfiguration) {
    auto* c = BoardWithShutters();
    Param<double>(c, "Koef", PARAM_DOUBLE)[22] = 2.004; // 100 steps: 200.4 degrees
    Param<double>(c, "Koef", PARAM_DOUBLE)[23] = -0.03; // 100 steps: -3 degrees
    auto* commPresent = Param<std::int32_t>(c, "CommPresent", PARAM_INT32);
    auto* commPos = Param<std::int32_t>(c, "ActiveCommPos", PARAM_INT32);
    for (int i : {2, 3, 4})
        commPresent[i] = 1;
    commPos[2] = 2; // Macro 90
    commPos[3] = 0;
    commPos[4] = 0; // no Raman polarization
    auto* trigger = Trigger();
    board_->ClearFrames();
    ASSERT_EQ(trigger->Start(nullptr, 0, nullptr, nullptr, 0, nullptr, nullptr, 0, nullptr, nullptr), kOk);
    EXPECT_EQ(DcFrames(*board_), (std::vector<std::pair<int, int>>{{1, 0}})) << "Shutter2 opened";
    board_->ClearFrames();
    double exposure = 2.5;
    ASSERT_EQ(
        trigger->Go(nullptr, QorI_TRIG_BEFORE, 0, nullptr, nullptr, nullptr, 0, &exposure, nullptr, nullptr),
        kOk);
    EXPECT_EQ(DcFrames(*board_), (std::vector<std::pair<int, int>>{{3, 0}})) << "Shutter1 opened";
    board_->ClearFrames();
    clock.Advance(2000);
    std::int32_t status = 0;
    ASSERT_EQ(trigger->GetStatus(nullptr, &status, nullptr), kOk);
    EXPECT_TRUE(DcFrames(*board_).empty()) << "closed before the exposure ended";
    clock.Advance(600);
    ASSERT_EQ(trigger->GetStatus(nullptr, &status, nullptr), kOk);
    EXPECT_EQ(DcFrames(*board_), (std::vector<std::pair<int, int>>{{3, 1}})) << "Shutter1 closed after 2.5 s";

    // The configuration rows of a new data object; phase 3 without bit 3 writes nothing.
    auto cell = [&](IQorObject* data, const char* row, const char* column) {
        IQorObject* table = nullptr;
        if (Failed(K().LookupObject("Table", "Acq", nullptr, &table, data, nullptr)) || !table)
            return std::string("-");
        const char* text = nullptr;
        if (Failed(
                static_cast<IQorTable*>(table)->GetCell(row, nullptr, column, nullptr, &text, CELL_TEXT)) ||
            !text)
            return std::string("-");
        return std::string(text);
    };
    IQorObject* data = nullptr;
    IQorObject* other = nullptr;
    ASSERT_EQ(K().CreateObject("DataMatrix", "Spectrum", &data, nullptr, nullptr, nullptr, nullptr, nullptr),
              kOk);
    ASSERT_EQ(K().CreateObject("DataMatrix", "Spectrum", &other, nullptr, nullptr, nullptr, nullptr, nullptr),
              kOk);
    ASSERT_EQ(trigger->Go(nullptr, QorI_TRIG_CREATE_DATA, 0, nullptr, nullptr, nullptr, 0, &exposure, nullptr,
                          data),
              kOk);
    ASSERT_EQ(trigger->Go(nullptr, QorI_TRIG_UPDATE_DATA, 0, nullptr, nullptr, nullptr, 0, &exposure, nullptr,
                          other),
              kOk);
    struct Row {
        const char *row, *column, *want;
    };
    const Row rows[] = {
        {"Measure Location", "Value", "Macro 90"},   {"Raman Polarization", "Value", "None"},
        {"White Lamp Polarization", "Value", "179"}, {"White Lamp Polarization", "Unit", "deg"},
        {"Camera Polarization", "Value", "0"},       {"Scrambler", "Value", "-"}};
    for (const Row& r : rows)
        EXPECT_EQ(cell(data, r.row, r.column), r.want) << r.row << " " << r.column;
    EXPECT_EQ(cell(other, "Measure Location", "Value"), "-");

    board_->ClearFrames();
    ASSERT_EQ(trigger->Stop(0), kOk);
    EXPECT_EQ(DcFrames(*board_), (std::vector<std::pair<int, int>>{{3, 1}, {1, 1}}));
    EXPECT_TRUE(Boxes().empty()) << Boxes().front();
}

// A board that refuses the shutters' moves: the trigger answers the refusal at each step, so the
// acquisition does not expose behind a shutter that did not move, and its stop tries both
// shutters and answers the first refusal. The user is told of the second shutter (the kernel tells
// of the first).
TEST_F(HalcyonTriggerTest, AcquisitionTriggerAnswersAShutterTheBoardRefuses) {
    BoardWithShutters();
    auto* trigger = Trigger();
    double exposure = 1;
    struct Step {
        const char* what;
        std::function<HResult()> call;
        std::vector<std::pair<int, int>> asked; // the DC moves the board was asked for
    } steps[] = {
        {"start (Shutter2 opened)",
         [&] {
             return trigger->Start(nullptr, 0, nullptr, nullptr, 0, nullptr, nullptr, 0, nullptr, nullptr);
         },
         {{1, 0}}},
        {"before the exposure (Shutter1 opened)",
         [&] {
             return trigger->Go(nullptr, QorI_TRIG_BEFORE, 0, nullptr, nullptr, nullptr, 0, &exposure,
                                nullptr, nullptr);
         },
         {{3, 0}}},
        {"after the exposure (Shutter1 closed)",
         [&] {
             return trigger->Go(nullptr, QorI_TRIG_AFTER, 0, nullptr, nullptr, nullptr, 0, &exposure, nullptr,
                                nullptr);
         },
         {{3, 1}}},
        {"stop (both closed)", [&] { return trigger->Stop(0); }, {{3, 1}, {1, 1}}},
    };
    for (const Step& step : steps) {
        board_->SetReplyFault(sim::K7420Board::ReplyFault::kZeroAck);
        board_->ClearFrames();
        EXPECT_LT(step.call(), 0) << step.what;
        const auto asked = DcFrames(*board_);
        ASSERT_FALSE(asked.empty()) << step.what;
        EXPECT_EQ(asked.front(), step.asked.front()) << step.what;
        if (step.asked.size() > 1) {
            // Shutter2 too, though Shutter1 was refused.
            bool second = false;
            for (const auto& f : DcFrames(*board_))
                second = second || f == step.asked[1];
            EXPECT_TRUE(second) << step.what << " " << ::testing::PrintToString(DcFrames(*board_));
        }
        board_->SetReplyFault(sim::K7420Board::ReplyFault::kNone);
        EXPECT_EQ(step.call(), kOk) << step.what << " on a sound board";
    }
    EXPECT_FALSE(Boxes().empty());
}

// A DC move the board refuses leaves the position the controller keeps where it was; a move it
// takes writes the new one.
TEST_F(HalcyonTest, ARefusedShutterMoveKeepsThePositionItHad) {
    AddBoard();
    ChooseElectronic(1);
    auto* c = Controller();
    auto* present = Param<std::int32_t>(c, "Present", PARAM_INT32);
    const std::int32_t shutters[] = {7, 8}; // Shutter1, Shutter2
    for (const std::int32_t ch : shutters)
        present[ch] = 1;
    for (const std::int32_t ch : shutters) {
        SCOPED_TRACE(ch);
        double before = -1;
        ASSERT_EQ(c->GetStep(&ch, &before, nullptr, 1, nullptr, nullptr), kOk);
        const double other = before == 0 ? 1 : 0;
        board_->SetReplyFault(sim::K7420Board::ReplyFault::kZeroAck);
        EXPECT_LT(c->Go(&ch, &other, 1), 0);
        board_->SetReplyFault(sim::K7420Board::ReplyFault::kNone);
        double after = -1;
        ASSERT_EQ(c->GetStep(&ch, &after, nullptr, 1, nullptr, nullptr), kOk);
        EXPECT_EQ(after, before);
        ASSERT_EQ(c->Go(&ch, &other, 1), kOk);
        ASSERT_EQ(c->GetStep(&ch, &after, nullptr, 1, nullptr, nullptr), kOk);
        EXPECT_EQ(after, other);
    }
}

TEST_F(HalcyonTest, VideoTriggerSwitchesVisualization) {
    ChooseElectronic(2);
    auto* c = Controller();
    Param<std::int32_t>(c, "CommPresent", PARAM_INT32)[1] = 1;
    auto* pos = Param<std::int32_t>(c, "ActiveCommPos", PARAM_INT32);
    IQorObject* o = nullptr;
    ASSERT_EQ(
        K().CreateObject("Trigger.VideoHalcyon", nullptr, &o, nullptr, nullptr, nullptr, nullptr, nullptr),
        kOk);
    auto* trigger = static_cast<IQorTrigger*>(o);
    ASSERT_EQ(trigger->Start(nullptr, 0, nullptr, nullptr, 0, nullptr, nullptr, 0, nullptr, nullptr), kOk);
    EXPECT_EQ(pos[1], 2);
    ASSERT_EQ(trigger->Stop(0), kOk);
    EXPECT_EQ(pos[1], 0);
}

} // namespace
} // namespace qor::test

namespace qor::test {
namespace {

TEST_F(HalcyonTest, TurretReadingsCarryTheDetectorSettingsAndTheTraceFollows) {
    AddBoard();
    ChooseElectronic(1);
    auto* c = Controller();
    IQorObject* spectrometer = nullptr;
    ASSERT_EQ(K().FindObject("Spectrometer", nullptr, &spectrometer, nullptr, nullptr), kOk);
    const std::int32_t turret = 4;
    double step = -1;
    // The first reading probes for a second detector (there is none here) and settles it.
    ASSERT_EQ(c->GetStep(&turret, &step, nullptr, 1, nullptr, nullptr), kOk);
    *Param<std::int32_t>(c, "TraceDebug", PARAM_INT32) = 1;
    auto* center = Param<std::vector<std::uint32_t>>(spectrometer, "Center", PARAM_UINT32 | PARAM_ARRAY);
    auto* opt = Param<std::vector<std::uint32_t>>(spectrometer, "OptMode", PARAM_UINT32 | PARAM_ARRAY);
    struct Case {
        std::int32_t center, inv;
        std::vector<std::uint32_t> opt;
    };
    opt->assign({6, 6, 6, 6, 6, 6});
    for (const Case& k : {Case{500, 1, {7, 7, 7, 7, 6, 6}}, Case{512, 0, {6, 6, 6, 6, 6, 6}}}) {
        Param<std::int32_t>(c, "CenterPixel", PARAM_INT32)[0] = k.center;
        Param<std::int32_t>(c, "InvSpectrum", PARAM_INT32)[0] = k.inv;
        ASSERT_EQ(c->GetStep(&turret, &step, nullptr, 1, nullptr, nullptr), kOk);
        ASSERT_GE(center->size(), 4u);
        EXPECT_EQ(std::vector<std::uint32_t>(center->begin(), center->begin() + 4),
                  std::vector<std::uint32_t>(4, static_cast<std::uint32_t>(k.center)));
        EXPECT_EQ(*opt, k.opt) << "bit 0 of the main detector's entries";
    }

    // Each traced line: microseconds since the previous one, a tab, the text.
    const std::string trace = ReadFile(Tree().Path("data/c/BelcourtDebug.txt"));
    std::vector<std::string> texts;
    std::istringstream lines(trace);
    for (std::string line; std::getline(lines, line);) {
        const auto tab = line.find('\t');
        ASSERT_NE(tab, std::string::npos) << line;
        EXPECT_EQ(line.substr(0, tab).find_first_not_of("0123456789"), std::string::npos) << line;
        texts.push_back(line.substr(tab + 1));
    }
    EXPECT_EQ(texts, (std::vector<std::string>{"/GetStep", "\\GetStep", "/GetStep", "\\GetStep"}));
    *Param<std::int32_t>(c, "TraceDebug", PARAM_INT32) = 0;
    (void)c->GetStep(&turret, &step, nullptr, 1, nullptr,
                     nullptr); // only the trace this read leaves is asked
    EXPECT_EQ(ReadFile(Tree().Path("data/c/BelcourtDebug.txt")), trace);
}

} // namespace
} // namespace qor::test
