#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>

#include "qor/os/paths.h"
#include "stage_fixture.h"

namespace qor::test {
namespace motion_test {
// The line record of the fast mapping: points, length, time per point, delay, z travel.
struct SyncLine {
    double points, length, timePerPoint, delay, zTravel;
};
} // namespace motion_test
namespace {

using sim::StageModel;

std::vector<std::string> Only(const std::vector<std::string>& all, const std::vector<std::string>& prefixes) {
    std::vector<std::string> out;
    for (const auto& c : all)
        for (const auto& p : prefixes)
            if (c.rfind(p, 0) == 0) {
                out.push_back(c);
                break;
            }
    return out;
}

// Bytes written as text, "<hh>" standing for the byte of hex value hh (the MCL's control bytes).
std::string Bytes(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '<' && i + 3 < text.size() && text[i + 3] == '>') {
            out.push_back(static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16)));
            i += 3;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

class XyzStage : public StageFixture {
protected:
    std::string LinkParam() {
        IQorObject* link = nullptr;
        K().FindObject("Communication.CorvinaRS232", nullptr, &link, nullptr, nullptr);
        auto* p = link ? Param<std::string>(link, "Param", PARAM_STRING) : nullptr;
        return p ? *p : "<none>";
    }
    HResult Read(IQorController* c, int axis, double* value) {
        const std::int32_t a = axis;
        return c->GetStep(&a, value, nullptr, 1, nullptr, nullptr);
    }
    HResult GoTo(IQorController* c, std::vector<std::int32_t> axes, std::vector<double> to) {
        const HResult r = c->Go(axes.data(), to.data(), static_cast<std::int32_t>(axes.size()));
        Settle();
        clock.Advance(100000); // the simulated move ends
        return r;
    }
};

TEST_F(XyzStage, ProbeTriesTheDialectsSettingsFirstThenTheListAndKeepsTheWorkingOne) {
    struct Case {
        StageModel model;
        std::uint32_t type;
        std::optional<sim::PtyLineSettings> listen;
        std::string param;
        std::uint32_t typeAfter;
    };
    const Case cases[] = {
        {StageModel::kTango, 2, std::nullopt, "57600,n,8,2", 2},
        {StageModel::kVenus, 3, sim::PtyLineSettings{115200, false, false, false}, "115200,n,8,1", 3},
        {StageModel::kMcl2, 0, std::nullopt, "2400,n,8,2", 0},
        // An MCL3 controller configured as MCL2: found at 9600 baud, and "Type" follows it.
        {StageModel::kMcl3, 0, std::nullopt, "9600,n,8,2", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.param);
        StopKernel();
        Sim(c.model);
        if (c.listen) S().ListenOnlyAt(&Device(), c.listen);
        IQorController* stage = Stage(c.type, {}, true);
        double x = 0;
        EXPECT_EQ(Read(stage, 0, &x), kOk);
        EXPECT_EQ(LinkParam(), c.param);
        EXPECT_EQ(*Param<std::uint32_t>(stage, "Type", PARAM_UINT32), c.typeAfter);
    }
}

TEST_F(XyzStage, TangoInitJoystickAndPositionTexts) {
    Sim(StageModel::kTango).SetTriggerConfigured(false);
    IQorController* stage = Stage(2, [&](IQorObject* o) {
        double* accel = Param<double>(o, "Accel", PARAM_DOUBLE);
        accel[0] = 2;
        accel[2] = 3;
        *Param<std::uint32_t>(o, "AxesDir", PARAM_UINT32) = 5;
        Param<std::uint32_t>(o, "JoyDir", PARAM_UINT32)[1] = 1;
        *Param<std::uint32_t>(o, "Blast", PARAM_UINT32) = 2;
    });
    S().SetPosition(0, 12.5);
    double x = 0;
    ASSERT_EQ(Read(stage, 0, &x), kOk);
    EXPECT_EQ(x, 12.5);
    const std::vector<std::string> expected = {"?ipreter",
                                               "?joy",
                                               "!autostatus 0",
                                               "!dim 1 1 1",
                                               "!pitch 0.4 0.4 0.1",
                                               "!accel 2 2 3",
                                               "!axisdir x 1",
                                               "!axisdir z 1",
                                               "!joydir y 1",
                                               "?configtrigger",
                                               "!configtrigger 1 2",
                                               "!save",
                                               "?configtrigger",
                                               "!trig 0",
                                               "!trigm 1",
                                               "!trigs 200",
                                               "!accel x 2",
                                               "!accel y 2",
                                               "!accel z 3",
                                               "?joy",
                                               "!joy 2",
                                               "?joy",
                                               "?pos x"};
    EXPECT_EQ(Commands(), expected);
    EXPECT_TRUE(S().JoystickOn());
    EXPECT_EQ(*Param<std::uint32_t>(stage, "Blast", PARAM_UINT32), 1u);
}

TEST_F(XyzStage, TangoMovesSendTheChangedAxesOrRepeatAndKeepTheHalfStepRule) {
    Sim(StageModel::kTango);
    IQorController* stage = Stage(2);
    struct Step {
        std::vector<std::int32_t> axes;
        std::vector<double> to;
        std::string sent; // "" nothing moves
    };
    const Step steps[] = {
        {{0}, {100}, "mor x 100.0"},
        {{0}, {200}, "m"},
        {{0, 1}, {200, 50}, "mor 0.0 50.0 0.0"},
        {{0}, {150}, "mor -50.0 0.0 0.0"},
        {{0}, {100}, "m"},
        {{0}, {100.04}, ""},
        {{0}, {100.06}, "mor x 0.1"},
        {{2}, {-7.25}, "mor 0.0 0.0 -7.2"},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.sent);
        S().ClearCommands();
        EXPECT_EQ(GoTo(stage, s.axes, s.to), kOk);
        const auto moves = Only(Commands(), {"mor", "m"});
        EXPECT_EQ(moves, s.sent.empty() ? std::vector<std::string>{} : std::vector<std::string>{s.sent});
    }
    EXPECT_NEAR(S().Position(0), 100.1, 1e-9);
    EXPECT_NEAR(S().Position(1), 50, 1e-9);
    EXPECT_NEAR(S().Position(2), -7.2, 1e-9);
    double pos[3];
    const std::int32_t all[3] = {0, 1, 2};
    ASSERT_EQ(stage->GetStep(all, pos, nullptr, 3, nullptr, nullptr), kOk);
    EXPECT_NEAR(pos[0], 100.1, 1e-9);
    EXPECT_NEAR(pos[2], -7.2, 1e-9);
}

// A target that is no number, or an axis the stage lacks, anywhere in the list: nothing is sent,
// not even for the axes named before it.
TEST_F(XyzStage, AListWithATargetItCannotTakeMovesNoAxis) {
    Sim(StageModel::kTango);
    IQorController* stage = Stage(2);
    ASSERT_EQ(GoTo(stage, {0, 1}, {100, 50}), kOk);
    struct Case {
        std::vector<std::int32_t> axes;
        std::vector<double> to;
    } cases[] = {
        {{0, 1}, {20, std::nan("")}},
        {{0, 1, 2}, {20, 30, HUGE_VAL}},
        {{2}, {-HUGE_VAL}},
        {{0, 3}, {20, 30}},
        // An entry past the three axes a list moves is checked too.
        {{0, 1, 2, 3}, {20, 30, 0, 0}},
        {{0, 1, 2, -1}, {20, 30, 0, 0}},
        {{0, 1, 2, 0}, {20, 30, 0, std::nan("")}},
        // Past the range GetInfo gives (the stage would stop at its own end and answer success).
        {{0, 1}, {20, 2147483648.0}},
        {{0}, {-1e300}},
        {{1}, {1000000.5}},
    };
    for (const Case& c : cases) {
        S().ClearCommands();
        EXPECT_EQ(GoTo(stage, c.axes, c.to), kFail);
        EXPECT_EQ(Only(Commands(), {"mor", "m"}), std::vector<std::string>{});
    }
    EXPECT_NEAR(S().Position(0), 100, 1e-9);
    EXPECT_NEAR(S().Position(1), 50, 1e-9);
}

TEST_F(XyzStage, TangoSingleAxisMoveOnlyWhenNoOtherAxisMoves) {
    // After "mor 1000 500 0", X alone by 1000 again differs from the last move in Y only; the
    // short form "mor y 0.0" would leave X where it is.
    Sim(StageModel::kTango);
    IQorController* stage = Stage(2);
    struct Step {
        std::vector<std::int32_t> axes;
        std::vector<double> to;
        std::string sent;
    };
    const Step steps[] = {
        {{0, 1}, {1000, 500}, "mor 1000.0 500.0 0.0"},
        {{0, 1}, {2000, 500}, "mor 1000.0 0.0 0.0"},
        {{0, 1}, {2500, 500}, "mor x 500.0"},
        {{0, 1}, {3000, 600}, "mor 500.0 100.0 0.0"},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.sent);
        S().ClearCommands();
        EXPECT_EQ(GoTo(stage, s.axes, s.to), kOk);
        EXPECT_EQ(Only(Commands(), {"mor", "m"}), std::vector<std::string>{s.sent});
        for (std::size_t i = 0; i < s.axes.size(); ++i)
            EXPECT_NEAR(S().Position(s.axes[i]), s.to[i], 1e-9) << s.axes[i];
    }
}

TEST_F(XyzStage, TangoMoveThatEndsOnALimitSwitchSaysSo) {
    // The controller's axis state 'A' (on a limit switch) after a move: the axes that move drove
    // report the at-limit status bit with their position until they are moved again; the others
    // report none.
    Sim(StageModel::kTango).SetSwitches(0, -5000, 5000);
    IQorController* stage = Stage(2);
    auto status = [&](const char* motor) {
        std::uint32_t st = 0xFF;
        double v = 0;
        EXPECT_EQ(K().GetMotorPosition(motor, &v, nullptr, nullptr, MOVE_KIND_VALUE, nullptr, nullptr,
                                       nullptr, &st, 0, nullptr),
                  kOk);
        return st;
    };
    struct Step {
        std::vector<std::int32_t> axes;
        std::vector<double> to;
        std::uint32_t x, y; // the statuses after the move
        const char* what;
    };
    constexpr std::uint32_t limit = 0x4; // the stage's at-limit status bit
    const Step steps[] = {
        {{0, 1}, {8000, 500}, limit, 0, "x beyond its switch, y inside"},
        {{1}, {600}, limit, 0, "y alone: x still stands on its switch"},
        {{0}, {1000}, 0, 0, "x back inside"},
        {{0}, {-7000}, limit, 0, "x onto the lower switch"},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        EXPECT_EQ(GoTo(stage, s.axes, s.to), kOk);
        EXPECT_EQ(status("x"), s.x);
        EXPECT_EQ(status("y"), s.y);
    }
    EXPECT_NEAR(S().Position(0), -5000, 1e-9);
    EXPECT_NEAR(S().Position(1), 600, 1e-9);
}

TEST_F(XyzStage, UnansweredStatusQuestionKeepsTheMoveRunning) {
    // A status question lost on a busy line is no sign that the stage stands still: the move
    // counts as running until the stage answers; a stage silent beyond "Timeout" element 2 cannot
    // confirm the move, so its state cannot be read until it answers again.
    int silent = 0; // status questions left unanswered
    Sim(StageModel::kTango).onCommand = [&](const std::string& c) -> std::optional<std::string> {
        if (c == "statusaxis" && silent > 0) {
            --silent;
            return std::string();
        }
        return std::nullopt;
    };
    IQorController* stage =
        Stage(2, [&](IQorObject* o) { Param<double>(o, "Timeout", PARAM_DOUBLE)[2] = 5; });
    const std::int32_t x = 0;
    std::uint32_t st = 0xFF;
    auto read = [&] {
        st = 0xFF;
        return stage->GetStep(&x, nullptr, &st, 1, nullptr, nullptr);
    };
    auto moving = [&] {
        EXPECT_EQ(read(), kOk);
        return (st & CTRL_STATUS_MOVING) != 0;
    };
    const double far = 20000; // 20 s at 1 mm/s
    ASSERT_EQ(stage->Go(&x, &far, 1), kOk);
    Settle();
    silent = 1;
    EXPECT_TRUE(moving()); // unanswered
    EXPECT_TRUE(moving()); // answered: 'M'
    clock.Advance(60000);
    EXPECT_FALSE(moving());
    EXPECT_NEAR(S().Position(0), far, 1e-9);
    // Silent for good: running until the 5 s bound has passed on the clock, then the read fails
    // and leaves the caller's state as it was.
    const double back = 0;
    ASSERT_EQ(stage->Go(&x, &back, 1), kOk);
    Settle();
    silent = 1000;
    const std::uint64_t start = clock.Milliseconds();
    int polls = 0;
    HResult r = kOk;
    while (polls < 1000 && Succeeded(r = read()) && (st & CTRL_STATUS_MOVING))
        ++polls;
    EXPECT_EQ(r, kFail) << "a stage silent past the bound reads as " << st;
    EXPECT_EQ(st, 0xFFu);
    EXPECT_GE(clock.Milliseconds() - start, 5000u);
    EXPECT_GT(polls, 1);
    EXPECT_EQ(read(), kFail) << "the move is not confirmed by a later read either";
    // The stage answers again: its state is read.
    silent = 0;
    clock.Advance(60000);
    EXPECT_FALSE(moving());
}

TEST_F(XyzStage, SpeedOverridesAreSentWithTheNextMove) {
    Sim(StageModel::kTango);
    IQorController* stage = Stage(2, [&](IQorObject* o) {
        double* speed = Param<double>(o, "Speed", PARAM_DOUBLE);
        speed[0] = speed[1] = speed[2] = 2;
    });
    double x = 0;
    ASSERT_EQ(Read(stage, 0, &x), kOk); // opened: an override now lasts until the next move
    double v = 50;                      // per cent of the maximum
    ASSERT_EQ(stage->SetSpeed(0, &v, 0, 1), kOk);
    S().ClearCommands();
    GoTo(stage, {0}, {10});
    // x 1 mm/s, y copied, z takes the slower x: revolutions per second over the pitches.
    EXPECT_EQ(Only(Commands(), {"!vel"}), std::vector<std::string>{"!vel 2.5 2.5 10"});
    std::uint32_t busy = 1;
    const std::int32_t a = 0;
    ASSERT_EQ(stage->GetStep(&a, nullptr, &busy, 1, nullptr, nullptr), kOk); // the move has ended
    double fast = 5000; // per cent: limited to the maximum
    ASSERT_EQ(stage->SetSpeed(1, &fast, 0, 1), kOk);
    S().ClearCommands();
    GoTo(stage, {0}, {20});
    EXPECT_EQ(Only(Commands(), {"!vel"}), std::vector<std::string>{"!vel 5 5 10"});
    EXPECT_EQ(stage->SetSpeed(3, &v, 0, 1), kFail);
}

TEST_F(XyzStage, BacklashCompensationOfReportedPositions) {
    Sim(StageModel::kTango);
    IQorController* stage = Stage(2, [&](IQorObject* o) {
        Param<double>(o, "Shift", PARAM_DOUBLE)[0] = 2;
        *Param<std::uint32_t>(o, "ReverScan", PARAM_UINT32) = 1;
    });
    S().ClearCommands();
    GoTo(stage, {0}, {-10});
    GoTo(stage, {0}, {0});
    EXPECT_EQ(Only(Commands(), {"mor"}), (std::vector<std::string>{"mor x -12.0", "mor x 12.0"}));
    double x = 0, backlash = -1;
    const std::int32_t a = 0;
    ASSERT_EQ(stage->GetStep(&a, &x, nullptr, 1, &backlash, nullptr), kOk);
    EXPECT_EQ(backlash, 0); // compensated here, not by the kernel
}

TEST_F(XyzStage, MclControlBytesAndTypeZeroHasTwoAxes) {
    Sim(StageModel::kMcl2);
    IQorController* stage = Stage(0);
    EXPECT_EQ(*Param<std::uint32_t>(stage, "Axes", PARAM_UINT32), 2u);
    const char* name = nullptr;
    EXPECT_EQ(stage->GetInfo(2, &name, nullptr, nullptr, nullptr, 0, 0), kFail);
    double x = 0;
    ASSERT_EQ(Read(stage, 0, &x), kOk);
    const std::string got = Device().Received();
    EXPECT_NE(got.find(std::string("\x55\x07\x6A\x0D\x55\x50\x0D", 7)), std::string::npos);
    EXPECT_NE(got.find(std::string(" U\x0C"
                                   "0\r",
                                   5)),
              std::string::npos); // "Delay" 0
    // Step 0.1: resolution code 15 with 10, pitch 0.4 mm as 4000 on codes 13 and 14.
    EXPECT_NE(got.find(std::string("U\x0F"
                                   "1\r",
                                   4)),
              std::string::npos);
    EXPECT_NE(got.find(std::string("U\x0D"
                                   "4000\rU\x0E"
                                   "4000\r",
                                   14)),
              std::string::npos);
    S().ClearCommands();
    Device().ClearReceived();
    ASSERT_EQ(GoTo(stage, {0, 1}, {10, -2.5}), kOk);
    EXPECT_NE(Device().Received().find(std::string("U\0"
                                                   "100\rU\x01"
                                                   "-25\rU\av\rUP\r",
                                                   19)),
              std::string::npos);
    EXPECT_EQ(S().Position(0), 100);
    EXPECT_EQ(S().Position(1), -25);
}

// One session in each of the four dialects, step by step, with the exact bytes the stage receives:
// opening (probe, set-up, joystick), a move of x and y, a stop, a move at a lowered speed, the
// joystick locked and released, and the calibration by joystick (origin, axes, limits).
TEST_F(XyzStage, EachDialectSendsItsExactBytesOverOneSession) {
    struct Case {
        StageModel model;
        std::uint32_t type;
        std::vector<std::string> bytes; // per step
    };
    const Case cases[] = {
        {StageModel::kMcl2,
         0,
         {
             Bytes("j\r "
                   "U<0C>0\rUK\rU<07>j\rUP\rUF\rCj\rU<0A>5\rU<0F>1\rU\r4000\rU<0E>4000\rU<08>2\rU<07>"
                   "j\rUP\rUF\rC"),
             Bytes("CDj\rU<09>25\rU<00>100\rU<01>-25\rU<07>v\rUP\r"),
             Bytes("a\rUP\rU<09>50\rU<07>j\rUP\rUF\rCD"),
             Bytes("CDj\rU<09>12\rU<08>1\rU<00>100\rU<01>0\rU<07>v\rUP\r"),
             Bytes("U<09>50\rU<08>2\rU<07>j\rUP\rUF\r"),
             Bytes("j\rU<0B>3\rU<03>1000\rU<04>2000\rU<03>1000\rU<04>2000\rU<07>j\rUP\rUF\r"),
         }},
        {StageModel::kMcl3,
         1,
         {
             Bytes("j\r "
                   "U<0C>0\rUK\rU<07>j\rUP\rCj\rU050\rU150\rU250\rU<19>1\rU<15>4000\rU<16>4000\rU<17>1000\rU<"
                   "08>2\rU<07>j\rUP\rC"),
             Bytes("CDEj\rU<09>25\rU<00>1100\rU<01>1975\rU<02>0\rU<07>v\rUP\r"),
             Bytes("a\rUP\rU<09>50\rU<07>j\rUP\rCDE"),
             Bytes("CDEj\rU<09>12\rU<08>1\rU<00>100\rU<01>0\rU<02>0\rU<07>v\rUP\r"),
             Bytes("U<09>50\rU<08>2\rU<07>j\rUP\r"),
             Bytes("j\rU<0B>3\rU<03>1000\rU<04>2000\rU<03>1000\rU<04>2000\rU<0B>7\rU<07>j\rUP\r"),
         }},
        {StageModel::kTango,
         2,
         {
             Bytes("?ipreter\r?joy\r!autostatus 0\r!dim 1 1 1\r!pitch 0.4 0.4 0.1\r!accel 2 2 3\r!accel x "
                   "2\r!accel y 2\r!accel z 3\r?joy\r!joy 2\r?joy\r?pos x\r"),
             Bytes("?pos x\r?pos y\r?pos z\r?joy\r!joy 0\r!vel 2.5 2.5 10\rmor 110.0 197.5 0.0\r"),
             Bytes("a\r!vel 5 5 10\r?joy\r!joy 2\r?joy\r?pos x\r?pos y\r?pos z\r"),
             Bytes("?pos x\r?pos y\r?pos z\r?joy\r!joy 0\r!vel 1.25 1.25 5\r!accel x 1\r!accel y 1\rmor 10.0 "
                   "0.0 0.0\r"),
             Bytes("?pos x\r?pos y\r?pos z\r!vel 5 5 5\r!accel x 2\r!accel y 2\r?joy\r!joy 2\r?joy\r"),
             Bytes("?lim x\r?lim y\r!lim x -454545.0 454545.0\r!lim y -454545.0 454545.0\r!limctr 0 0 0 "
                   "0\r?joy\r!joy 0\r!axis 1 1 0 0\r!pos 100 200 0\r!axis 1 1 1 0\r?joy\r!joy 2\r?joy\r?lim "
                   "x\r?lim y\r"),
         }},
        {StageModel::kVenus,
         3,
         {
             Bytes("st\r0 mode\rge\rclear\r0 setioport\rge\r3 setdim\rge\rgetlimit\r0 j\r1 0 setunit\r1 1 "
                   "setunit\r1 2 setunit\r1 3 setunit\rge\r400 1 setpitch\r400 2 setpitch\r100 3 "
                   "setpitch\rge\r1 j\rpos\r"),
             Bytes("pos\r0 j\r1000 sv\r2000 sa\rge\r110 197.5 0 r\r"),
             Bytes("<03>\r1 j\rpos\r"),
             Bytes("pos\r0 j\r500 sv\r1000 sa\rge\r10 0 0 r\r"),
             Bytes("pos\r1 j\r"),
             Bytes("getlimit\r-454545.0 -454545.0 -454545.0 454545.0 454545.0 454545.0 setlimit\r0 j\r1 1 "
                   "setaxis\r1 2 setaxis\r0 3 setaxis\r100 200 pos\r1 3 setaxis\r1 j\rgetlimit\r"),
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        StopKernel();
        ui::PromptService::clearLog();
        Sim(c.model);
        IQorController* stage = Stage(c.type, [&](IQorObject* o) {
            *Param<std::int32_t>(o, "Calibr", PARAM_INT32) = 6; // by joystick
            *Param<std::uint32_t>(o, "Axes", PARAM_UINT32) = 3; // the MCL2 keeps two
            double* accel = Param<double>(o, "Accel", PARAM_DOUBLE);
            accel[0] = accel[1] = 2;
            accel[2] = 3;
            double* origin = Param<double>(o, "Origin", PARAM_DOUBLE);
            origin[0] = 100;
            origin[1] = 200;
        });
        std::vector<std::string> got;
        auto step = [&] {
            Settle();
            got.push_back(Device().Received());
            Device().ClearReceived();
        };
        double x = 0;
        EXPECT_EQ(Read(stage, 0, &x), kOk);
        step();
        EXPECT_EQ(GoTo(stage, {0, 1}, {10, -2.5}), kOk);
        step();
        EXPECT_EQ(stage->Stop(nullptr, 0), kOk);
        step();
        double speed = 50, accel = 50;
        EXPECT_EQ(stage->SetSpeed(0, &speed, reinterpret_cast<Word>(&accel), 1), kOk);
        EXPECT_EQ(GoTo(stage, {0}, {20}), kOk);
        step();
        EXPECT_EQ(stage->Calibrate(-1, 0, 13), kOk);
        EXPECT_EQ(stage->Calibrate(-1, 0, 12), kOk);
        step();
        Answer({ui::IDOK});
        EXPECT_EQ(stage->Calibrate(-1, 0, 0), kOk);
        step();
        EXPECT_EQ(got, c.bytes);
    }
}

// Synchronised lines on the trigger output (Tango) with the exact bytes: a line at once, one after
// a delay (the trigger fired once at the start), one that also moves z ("Slope" of the map), each
// ended by the end of line mode.
TEST_F(XyzStage, SyncLinesSendTheirExactBytes) {
    struct Case {
        const char* name;
        motion_test::SyncLine line;
        std::uint32_t slope;
        std::string bytes;
    };
    const Case cases[] = {
        {"at once",
         {5, 40, 0.1, 0, 0},
         0,
         "statusaxis\r!trig 0\r!triga x\r!vel 0.2425 0.2425 0.97\r!trigd 10.0\r!trig 1\rmor x 50.1\ra\r"},
        {"after a delay",
         {5, -40, 0.1, 0.05, 0},
         0,
         "statusaxis\r!trig 0\r!triga x\rmor x 0.1\rstatusaxis\rstatusaxis\r!trigd 0.1\r!trig 1\rmor x "
         "-0.1\rstatusaxis\rstatusaxis\r!vel 0.2425 0.2425 0.97\r!trig 0\r!trigd 10.0\r!trig 1\rmor x "
         "-60.1\ra\r"},
        {"with z",
         {3, 20, 0.1, 0, 2},
         1,
         "statusaxis\r!trig 0\r!triga x\r!vel 0.2425 0.2425 0.97\r!trigd 10.0\r!trig 1\rmor 30.1 0.0 "
         "2.0\ra\r"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StopKernel();
        Sim(StageModel::kTango);
        IQorController* stage = Stage(2, [&](IQorObject* o) {
            *Param<std::uint32_t>(o, "Blast", PARAM_UINT32) = 1;
            *Param<std::uint32_t>(o, "Axes", PARAM_UINT32) = 3;
            std::uint32_t slope = c.slope;
            K().WriteIni(nullptr, "Slope", &slope, PARAM_CONFIG_INI | PARAM_UINT32, 1, nullptr, "Fleetmap");
        });
        double x = 0;
        ASSERT_EQ(Read(stage, 0, &x), kOk);
        Settle();
        Device().ClearReceived();
        motion_test::SyncLine line = c.line;
        EXPECT_EQ(stage->SyncMove(0, 4, nullptr, &line), kOk);
        Settle();
        clock.Advance(100000);
        EXPECT_EQ(stage->SyncMove(0, 4, nullptr, nullptr), kOk);
        Settle();
        EXPECT_EQ(Device().Received(), c.bytes);
    }
}

TEST_F(XyzStage, AReplyWithoutANumberKeepsThePosition) {
    Sim(StageModel::kTango).onCommand = [](const std::string& c) -> std::optional<std::string> {
        if (c == "?pos y") return std::string("ERR\r");
        return std::nullopt;
    };
    IQorController* stage =
        Stage(2, [&](IQorObject* o) { Param<double>(o, "Position", PARAM_DOUBLE)[1] = 42; });
    S().SetPosition(0, 7);
    double p[2];
    const std::int32_t xy[2] = {0, 1};
    ASSERT_EQ(stage->GetStep(xy, p, nullptr, 2, nullptr, nullptr), kOk);
    EXPECT_EQ(p[0], 7);
    EXPECT_EQ(p[1], 42);
}

// An answer that comes after its question has timed out (here: a second line after the first)
// is not read as the answer to the next question: each question drops what came before it.
TEST_F(XyzStage, AnAnswerLeftOverIsNotTakenForTheNextQuestions) {
    int xReads = 0;
    Sim(StageModel::kTango).onCommand = [&](const std::string& c) -> std::optional<std::string> {
        if (c == "?pos x" && ++xReads == 2) return std::string("7.000\r7.000\r");
        return std::nullopt;
    };
    IQorController* stage = Stage(2);
    S().SetPosition(0, 7);
    S().SetPosition(1, 42);
    const struct {
        int axis;
        double value;
    } reads[] = {{0, 7}, {1, 42}, {0, 7}, {1, 42}};
    for (const auto& r : reads) {
        double v = 0;
        ASSERT_EQ(Read(stage, r.axis, &v), kOk);
        EXPECT_EQ(v, r.value) << r.axis;
    }
}

TEST_F(XyzStage, SwappedAxesNameMotorZeroY) {
    Sim(StageModel::kTango);
    IQorController* stage =
        Stage(2, [&](IQorObject* o) { *Param<std::uint32_t>(o, "X<>Y", PARAM_UINT32) = 1; });
    std::vector<std::string> names;
    for (int i = 0; i < 3; ++i) {
        const char* n = nullptr;
        const char* unit = nullptr;
        ASSERT_EQ(stage->GetInfo(i, &n, &unit, nullptr, nullptr, 0, 0), kOk);
        names.push_back(n);
        EXPECT_STREQ(unit, "µm");
    }
    EXPECT_EQ(names, (std::vector<std::string>{"y", "x", "z"}));
    // The positions keep their axes: motor 0 is the controller's x.
    S().SetPosition(0, 11);
    S().SetPosition(1, 22);
    S().SetPosition(2, 33);
    double p[3];
    const std::int32_t all[3] = {0, 1, 2};
    ASSERT_EQ(stage->GetStep(all, p, nullptr, 3, nullptr, nullptr), kOk);
    EXPECT_EQ(std::vector<double>(p, p + 3), (std::vector<double>{11, 22, 33}));
}

TEST_F(XyzStage, CalibrationAtOpeningAsksAndSetsTheOrigin) {
    struct Case {
        int answer;
        std::vector<std::string> boxes;
        bool calibrated;
    };
    const Case cases[] = {
        {ui::IDCANCEL,
         {"XY calibration: XY stage will go to limit position", "XY stage: The stage is not calibrated!"},
         false},
        {ui::IDOK, {"XY calibration: XY stage will go to limit position"}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        StopKernel();
        ui::PromptService::clearLog();
        Sim(StageModel::kTango);
        IQorController* stage = Stage(2, [&](IQorObject* o) {
            *Param<std::int32_t>(o, "Calibr", PARAM_INT32) = 8 | 1; // "Origin 1" at opening
            double* origin = Param<double>(o, "Origin", PARAM_DOUBLE);
            origin[0] = 100;
            origin[1] = 200;
        });
        Answer({c.answer});
        double x = 0;
        ASSERT_EQ(Read(stage, 0, &x), kOk);
        EXPECT_EQ(Boxes(), c.boxes);
        for (const auto& p : ui::PromptService::log())
            EXPECT_TRUE(p.type & ui::MB_TASKMODAL);
        const double* limits = Param<double>(stage, "Limits", PARAM_DOUBLE);
        if (c.calibrated) {
            // Lower switches became 0, the controller's origin 100, 200; then 2000 away.
            EXPECT_EQ(Only(Commands(), {"!cal", "!pos", "!lim"}),
                      (std::vector<std::string>{"!lim x -454545.0 454545.0", "!lim y -454545.0 454545.0",
                                                "!limctr 0 0 0 0", "!cal", "!pos 100 200 0"}));
            clock.Advance(100000);
            EXPECT_EQ(S().Position(0), 2100);
            EXPECT_EQ(S().Position(1), 2200);
            EXPECT_EQ(std::vector<double>(limits, limits + 4),
                      (std::vector<double>{100, 100100, 200, 100200}));
            ASSERT_EQ(Read(stage, 0, &x), kOk);
            EXPECT_EQ(x, 2000);
        } else {
            EXPECT_TRUE(Only(Commands(), {"!cal"}).empty());
            EXPECT_EQ(std::vector<double>(limits, limits + 4), (std::vector<double>{0, 0, 0, 0}));
        }
    }
}

TEST_F(XyzStage, RestoreUsesTheStoredOriginWhenTheLimitsAreUnchanged) {
    Sim(StageModel::kTango);
    S().SetSwitches(0, 0, 1000);
    S().SetSwitches(1, 0, 2000);
    IQorController* stage = Stage(2, [&](IQorObject* o) {
        double* limits = Param<double>(o, "Limits", PARAM_DOUBLE);
        limits[0] = -50000, limits[1] = 50000, limits[2] = -50000, limits[3] = 50000;
        double* origin = Param<double>(o, "Origin", PARAM_DOUBLE);
        origin[0] = 5;
        origin[1] = 6;
        *Param<std::int32_t>(o, "Calibr", PARAM_INT32) = 8 | 1;
    });
    double x = 0;
    ASSERT_EQ(Read(stage, 0, &x), kOk);
    EXPECT_TRUE(Boxes().empty());
    const double* offset = Param<double>(stage, "Offset", PARAM_DOUBLE);
    EXPECT_EQ(offset[0], 5);
    EXPECT_EQ(offset[1], 6);
    EXPECT_TRUE(Only(Commands(), {"!cal", "!lim"}).empty());
    // Function 9: the present place becomes the origin of x.
    S().SetPosition(0, 40);
    ASSERT_EQ(stage->Calibrate(0, 1, 9), kOk);
    ASSERT_EQ(Read(stage, 0, &x), kOk);
    EXPECT_EQ(x, 0);
    // Calibration "Off" refuses the procedure.
    *Param<std::int32_t>(stage, "Calibr", PARAM_INT32) = 0;
    EXPECT_EQ(stage->Calibrate(0, 1, 1), kFail);
}

// "Calibr" 7 (a configuration written by hand: the settings page offers 0-6) names no search of
// the Tango: the calibration fails and sends no search.
TEST_F(XyzStage, TangoCalibrationModeOutsideItsSearchesFails) {
    Sim(StageModel::kTango);
    IQorController* stage =
        Stage(2, [&](IQorObject* o) { *Param<std::int32_t>(o, "Calibr", PARAM_INT32) = 7; });
    double x = 0;
    ASSERT_EQ(Read(stage, 0, &x), kOk);
    S().ClearCommands();
    EXPECT_EQ(stage->Calibrate(-1, 0, 0), kFail);
    EXPECT_TRUE(Only(Commands(), {"!cal", "!rm"}).empty());
    EXPECT_EQ(Boxes(), std::vector<std::string>{});
}

// A Tango whose status lines during a search give no state of x and y (garbled, or cut short after
// x) is not at rest for it: the calibration ends at its bound with the time-out message.
TEST_F(XyzStage, TangoCalibrationWithoutAStatusOfItsAxesEndsAtItsBound) {
    for (const char* status : {"#%&?\r", "@\r"}) {
        SCOPED_TRACE(status);
        StopKernel();
        ui::PromptService::clearLog();
        Sim(StageModel::kTango).onCommand = [status](const std::string& c) -> std::optional<std::string> {
            if (c == "?statusaxis") return std::string(status);
            return std::nullopt;
        };
        IQorController* stage =
            Stage(2, [&](IQorObject* o) { *Param<std::int32_t>(o, "Calibr", PARAM_INT32) = 2; });
        double x = 0;
        ASSERT_EQ(Read(stage, 0, &x), kOk);
        Answer({ui::IDOK});
        EXPECT_EQ(stage->Calibrate(0, 1, 1), kFail);
        const std::vector<std::string> boxes = Boxes();
        ASSERT_FALSE(boxes.empty());
        EXPECT_EQ(boxes.back(), "XY stage: The stage did not finish its move in time.");
    }
}

TEST_F(XyzStage, JoystickLockAndRelease) {
    Sim(StageModel::kTango);
    IQorController* stage = Stage(2);
    double x = 0;
    ASSERT_EQ(Read(stage, 0, &x), kOk);
    EXPECT_TRUE(S().JoystickOn());
    ASSERT_EQ(stage->Calibrate(0, 1, 13), kOk);
    EXPECT_FALSE(S().JoystickOn());
    GoTo(stage, {0}, {10});
    std::uint32_t busy = 1;
    const std::int32_t a = 0;
    ASSERT_EQ(stage->GetStep(&a, &x, &busy, 1, nullptr, nullptr), kOk);
    EXPECT_EQ(busy, 0u);
    EXPECT_FALSE(S().JoystickOn()); // locked off after the move
    ASSERT_EQ(stage->Calibrate(0, 1, 12), kOk);
    EXPECT_TRUE(S().JoystickOn());
}

TEST_F(XyzStage, VenusTexts) {
    Sim(StageModel::kVenus);
    IQorController* stage = Stage(3);
    ASSERT_EQ(GoTo(stage, {0, 1}, {10, 20.5}), kOk);
    EXPECT_EQ(Only(Commands(), {"0 mode", "3 setdim", "getlimit", "1 j", "0 j", "10 20.5 0 r", "1000 sv",
                                "400 1 setpitch", "100 3 setpitch", "ge"}),
              (std::vector<std::string>{"0 mode", "ge", "ge", "3 setdim", "ge", "getlimit", "0 j", "ge",
                                        "400 1 setpitch", "100 3 setpitch", "ge", "1 j", "0 j", "1000 sv",
                                        "10 20.5 0 r"}));
    double p[3];
    const std::int32_t all[3] = {0, 1, 2};
    ASSERT_EQ(stage->GetStep(all, p, nullptr, 3, nullptr, nullptr), kOk);
    EXPECT_EQ(std::vector<double>(p, p + 3), (std::vector<double>{10, 20.5, 0}));
}

TEST_F(XyzStage, FaultyStageFailsWithinTheTimeouts) {
    const std::pair<sim::Fault, std::uint32_t> faults[] = {{sim::Fault::kSilent, 0},
                                                           {sim::Fault::kGarbage, 0},
                                                           {sim::Fault::kLate, 5000},
                                                           {sim::Fault::kDrop, 0}};
    for (const auto& [fault, late] : faults) {
        SCOPED_TRACE(static_cast<int>(fault));
        StopKernel();
        Sim(StageModel::kTango);
        Device().SetFault(fault, late);
        IQorController* stage = Stage(2);
        const std::uint64_t start = clock.Milliseconds();
        double x = 0;
        EXPECT_EQ(Read(stage, 0, &x), kFail);
        EXPECT_EQ(GoTo(stage, {0}, {5}), kFail); // a failed opening is not retried
        // Eight settings, each one quiet probe of "Timeout" 1 (0.3 s) and a little slack.
        EXPECT_LT(clock.Milliseconds() - start - 100000, 8 * 1000u);
    }
}

// A Venus stage that never answers its calibration: the reply is polled with pauses (a quiet
// read returns at once, so a loop without them never lets the clock reach its bound) and the
// calibration fails with the time-out message.
TEST_F(XyzStage, SilentCalibrationEndsAtItsBound) {
    Sim(StageModel::kVenus);
    IQorController* stage =
        Stage(3, [&](IQorObject* o) { *Param<std::int32_t>(o, "Calibr", PARAM_INT32) = 2; });
    double x = 0;
    ASSERT_EQ(Read(stage, 0, &x), kOk);
    Device().SetFault(sim::Fault::kSilent, 0);
    ui::PromptService::clearLog();
    Answer({ui::IDOK});
    EXPECT_EQ(stage->Calibrate(0, 1, 1), kFail);
    const std::vector<std::string> boxes = Boxes();
    ASSERT_FALSE(boxes.empty());
    EXPECT_EQ(boxes.back(), "XY stage: The stage did not finish its move in time.");
}

// A waited move ends within "Timeout" element 2, whether the stage keeps saying it moves, stops
// answering its status questions, or answers lines that give no state of its axes (garbled, or
// cut short after x): it fails with the time-out message, and so does the next one.
TEST_F(XyzStage, WaitForTheEndOfAMoveIsBounded) {
    for (const char* status : {"MMM-\r", "", "#%&?\r", "@\r", "@@\r"}) {
        SCOPED_TRACE(status);
        StopKernel();
        ui::PromptService::clearLog();
        Sim(StageModel::kTango).onCommand = [status](const std::string& c) -> std::optional<std::string> {
            if (c == "statusaxis") return std::string(status);
            return std::nullopt;
        };
        IQorController* stage = Stage(2, [&](IQorObject* o) {
            *Param<std::uint32_t>(o, "Wait", PARAM_UINT32) = 1;
            Param<double>(o, "Timeout", PARAM_DOUBLE)[2] = 5;
        });
        // A second move: the stage that did not confirm the first is still not heard.
        const std::int32_t a = 0;
        for (const double to : {10.0, 20.0}) {
            const std::uint64_t start = clock.Milliseconds();
            EXPECT_EQ(stage->Go(&a, &to, 1), kFail);
            if (to == 10) EXPECT_GE(clock.Milliseconds() - start, 5000u);
        }
        EXPECT_EQ(Boxes(),
                  std::vector<std::string>(2, "XY stage: The stage did not finish its move in time."));
    }
}

// A "Timeout" element 2 that is no number of seconds (infinite, NaN) bounds the wait for the end
// of a move by the default 100 s, and a huge one (1e300) by an hour, not by a bound no clock reaches
// (converting it to milliseconds was undefined).
TEST_F(XyzStage, WaitForTheEndOfAMoveWithAnUnusableBoundEndsAfterTheDefault) {
    struct Case {
        double timeout;
        std::uint64_t waited; // ms of the test's clock
    } cases[] = {{std::numeric_limits<double>::infinity(), 100000},
                 {std::numeric_limits<double>::quiet_NaN(), 100000},
                 {1e300, 3600000}};
    Sim(StageModel::kTango).onCommand = [](const std::string& cmd) -> std::optional<std::string> {
        if (cmd == "statusaxis") return std::string("MMM-\r");
        return std::nullopt;
    };
    IQorController* stage =
        Stage(2, [&](IQorObject* o) { *Param<std::uint32_t>(o, "Wait", PARAM_UINT32) = 1; });
    double to = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.timeout));
        Param<double>(stage, "Timeout", PARAM_DOUBLE)[2] = c.timeout;
        to += 10; // a move each time
        ui::PromptService::clearLog();
        const std::int32_t a = 0;
        const std::uint64_t start = clock.Milliseconds();
        EXPECT_EQ(stage->Go(&a, &to, 1), kFail);
        EXPECT_GE(clock.Milliseconds() - start, c.waited);
        EXPECT_LT(clock.Milliseconds() - start, c.waited + 5000);
        EXPECT_EQ(Boxes(), std::vector<std::string>{"XY stage: The stage did not finish its move in time."});
    }
}

TEST_F(XyzStage, SyncLinesTriggerEveryStepAndCountTheFollowingMoves) {
    Sim(StageModel::kTango);
    IQorController* stage =
        Stage(2, [&](IQorObject* o) { *Param<std::uint32_t>(o, "Blast", PARAM_UINT32) = 1; });
    double x = 0;
    ASSERT_EQ(Read(stage, 0, &x), kOk);
    S().ClearCommands();
    motion_test::SyncLine line{5, 40, 0.1, 0, 0};
    ASSERT_EQ(stage->SyncMove(0, 4, nullptr, &line), kOk);
    Settle();
    EXPECT_EQ(Only(Commands(), {"!trig", "mor", "!vel"}),
              (std::vector<std::string>{"!trig 0", "!triga x", "!vel 0.2425 0.2425 0.97", "!trigd 10.0",
                                        "!trig 1", "mor x 50.1"}));
    clock.Advance(100000);
    EXPECT_EQ(S().TriggerPulses(), 5);
    // Four of the five points are absorbed; the last one moves.
    S().ClearCommands();
    for (int i = 0; i < 4; ++i) {
        const std::int32_t a = 0;
        const double to = 10.0 * (i + 1);
        ASSERT_EQ(stage->Go(&a, &to, 1), kOk);
        double p = 0;
        ASSERT_EQ(Read(stage, 0, &p), kOk);
        EXPECT_EQ(p, to);
    }
    EXPECT_TRUE(Commands().empty());
    GoTo(stage, {0}, {0});
    EXPECT_FALSE(Only(Commands(), {"mor"}).empty());

    // Refused lines leave no count behind.
    const motion_test::SyncLine refused[] = {{5, 40, 0, 0, 0}, {1e12, 40, 0.1, 0, 0}};
    for (const auto& r : refused) {
        motion_test::SyncLine copy = r;
        EXPECT_EQ(stage->SyncMove(0, 4, nullptr, &copy), kFail);
        S().ClearCommands();
        EXPECT_EQ(GoTo(stage, {0}, {x += 10}), kOk);
        const auto moves = Only(Commands(), {"mor", "m"});
        EXPECT_EQ(moves.size(), 1u); // "mor x 10.0", then the same step again: "m"
    }
    motion_test::SyncLine none{std::nan(""), 0, 0, 0, 0};
    EXPECT_EQ(stage->SyncMove(0, 4, nullptr, &none), kOk);
    EXPECT_EQ(stage->SyncMove(0, 3, nullptr, &line), kFail);
}

TEST_F(XyzStage, DebugTracesTheExchangesUnderTheDataRoot) {
    Sim(StageModel::kTango);
    IQorController* stage = Stage(
        2, [&](IQorObject* o) { *Param<std::uint32_t>(o, "Debug", PARAM_UINT32) = 1; }, true);
    double x = 0;
    ASSERT_EQ(Read(stage, 0, &x), kOk);
    std::ifstream file(os::NativePath("c:\\table.txt"));
    ASSERT_TRUE(file.good());
    EXPECT_EQ(os::NativePath("c:\\table.txt").rfind(os::DataRoot(), 0), 0u);
    std::vector<std::string> lines;
    for (std::string l; std::getline(file, l);) {
        // Milliseconds since the previous entry, a prefix, the text.
        const auto at = l.find_first_not_of("0123456789");
        ASSERT_TRUE(at > 0 && at != std::string::npos &&
                    std::string("#:<>*!").find(l[at]) != std::string::npos)
            << l;
        lines.push_back(l.substr(at));
    }
    // The link's settings first (no answer: "<*"), then the list until the stage answers.
    const std::vector<std::string> start = {"#COM5", ":2400,n,8,1", ":reopen", ">?ipreter", "<*"};
    ASSERT_GE(lines.size(), start.size());
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 5), start);
    const std::vector<std::string> found = {":57600,n,8,2", ":reopen", ">?ipreter", "<1"};
    EXPECT_NE(std::search(lines.begin(), lines.end(), found.begin(), found.end()), lines.end())
        << ::testing::PrintToString(lines);
}

} // namespace
} // namespace qor::test

namespace qor::test {
namespace {

// "Simulation" 1: the emulated stage of a set-up without hardware. Moves arrive at once, no
// link is opened and nothing asks the operator; without it the same moves need the port.
TEST_F(XyzStage, SimulatedStageMovesWithoutALink) {
    for (const std::uint32_t simulated : {1u, 0u}) {
        SCOPED_TRACE(simulated);
        StopKernel();
        ui::PromptService::clearLog();
        ui::PromptService::setResponder([](const ui::Prompt&) { return ui::IDOK; });
        IQorController* stage = Stage(
            2, [&](IQorObject* o) { *Param<std::uint32_t>(o, "Simulation", PARAM_UINT32) = simulated; });
        const std::int32_t axes[3] = {0, 1, 2};
        const double to[3] = {100.5, -20.25, 7};
        const HResult went = stage->Go(axes, to, 3);
        double at[3] = {-1, -1, -1};
        std::uint32_t status[3] = {9, 9, 9};
        const HResult read = stage->GetStep(axes, at, status, 3, nullptr, nullptr);
        IQorObject* link = nullptr;
        const bool linked = Succeeded(
            K().LookupObject("Communication.CorvinaRS232", nullptr, nullptr, &link, nullptr, nullptr));
        if (simulated) {
            EXPECT_EQ(went, kOk);
            EXPECT_EQ(read, kOk);
            EXPECT_EQ(at[0], 100.5);
            EXPECT_EQ(at[1], -20.25);
            EXPECT_EQ(at[2], 7);
            // A target that is no number is refused and leaves every axis.
            const double bad[3] = {1, 2, std::nan("")};
            EXPECT_EQ(stage->Go(axes, bad, 3), kFail);
            ASSERT_EQ(stage->GetStep(axes, at, status, 3, nullptr, nullptr), kOk);
            EXPECT_EQ(at[0], 100.5);
            EXPECT_EQ(status[0] | status[1] | status[2], 0u);
            EXPECT_EQ(stage->Calibrate(-1, 0, 0), kOk);
            EXPECT_FALSE(linked);
            EXPECT_TRUE(Boxes().empty());
        } else {
            EXPECT_NE(went, kOk); // no stage on the port
        }
    }
    ui::PromptService::setResponder(nullptr);
}

} // namespace
} // namespace qor::test
