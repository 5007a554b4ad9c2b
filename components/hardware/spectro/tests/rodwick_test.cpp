// The Rodwick controllers on a simulated board: their wire texts and rounding, the busy check
// that sends the second move, the XY stage and the homing of the stage variant.
#include <algorithm>

#include "board_fixture.h"
#include "zqspectro/rodwick.h"

using namespace spectrotest;

namespace {

// Runs the plain controller against a board that answers with the given version text. Tests send
// commands through Run and compare the texts the board recorded. The controller keeps state
// between commands, so the expected texts depend on what was sent before, and tests clear the
// record when they need a fresh start.
class Rodwick : public BoardTest {
protected:
    Rodwick() : BoardTest("vRODWICK 1.0\r") {}
};

class RodwickStage : public BoardTest {
protected:
    // The second argument is the controller type, and 1 selects the stage variant.
    RodwickStage() : BoardTest("vRODWICK 1.0\r", 1) {}
    // Null when the factory built another class. The controller stays owned by the fixture.
    CZQRodwickAltCtrlr* Alt() { return dynamic_cast<CZQRodwickAltCtrlr*>(controller); }
    // The command sequence of a homing run: both axes, 21 for x and 23 for y, are set to a low top
    // speed, driven 20000 steps one way and then 320 back. Each move is followed by one E, the
    // busy query, because the simulated stage is ready at the first poll.
    static Commands Homing() {
        Commands c{"g0,21,1200,1200,300", "g0,23,1200,1200,300",
                   "k0,21,20000",         "E",
                   "k0,23,20000",         "E",
                   "k0,21,-320",          "E",
                   "k0,23,-320",          "E"};
        return c;
    }
};

TEST_F(Rodwick, TheFactoryBuildsTheClassOfTheControllerType) {
    EXPECT_NE(dynamic_cast<CZQRodwickCtrlr*>(controller), nullptr);
    // Rules out the stage variant, so the two controller types cannot be mixed up unnoticed.
    EXPECT_EQ(dynamic_cast<CZQRodwickAltCtrlr*>(controller), nullptr);
    EXPECT_EQ(controller->Name(), u"Rodwick");
}

TEST_F(RodwickStage, TheFactoryBuildsTheStageVariantForControllerType1) {
    EXPECT_NE(Alt(), nullptr);
}

TEST_F(Rodwick, WireTextsOfTheCommands) {
    // A backlash is set, yet the first case sends a single move: going up needs no second
    // approach. 100.5 is rounded to 101.
    mono0.converter.props[zqpMonoBacklashAmount] = 50;
    // The cases run in order on one controller and build on each other. After x has gone to 500,
    // asking for 500 again sends nothing, and 200.5 is sent as the difference 200.5 - 500 =
    // -299.5. Moving or removing a case changes what later ones must expect.
    const WireCase cases[] = {
        {"up 100.5 steps",
         zq_std_mono_move_abs_position,
         {{zq_pid_mono_abs_position, R8(100.5)}},
         {"H0", "F0,101"}},
        {"slit up 12.5",
         zq_std_slit_move_abs_position,
         {{zq_pid_slit_number, Long(0)}, {zq_pid_slit_position, R8(12.5)}},
         {"k0,0,12.5"}},
        {"stage x speed",
         zq_std_stage_set_x_speed,
         {{zq_pid_stage_min_frequency, R8(1200)},
          {zq_pid_stage_max_frequency, R8(14000)},
          {zq_pid_stage_ramp_time, R8(300)}},
         {"g0,21,1200,14000,300"}},
        {"stage y speed read", zq_std_stage_read_y_speed, {{pid::device_number, Long(1)}}, {"h1,23"}},
        {"stage x to 500",
         zq_std_stage_move_x_abs_position,
         {{zq_pid_stage_position, R8(500)}},
         {"k0,21,500"}},
        {"stage x to 500 again", zq_std_stage_move_x_abs_position, {{zq_pid_stage_position, R8(500)}}, {}},
        {"stage x to 200.5",
         zq_std_stage_move_x_abs_position,
         {{zq_pid_stage_position, R8(200.5)}},
         {"k0,21,-299.5"}},
        {"stage y read", zq_std_stage_read_y_position, {}, {"j0,23"}},
        {"stage y zero", zq_std_stage_calibrate_y_position, {}, {"i0,23,0"}},
        {"stage stop", zq_std_stage_stop, {}, {"L"}},
        {"stage busy", zq_std_stage_busy_check, {}, {"E"}},
        {"mirror 1 at 3",
         zq_std_acc_mirror_move,
         {{zq_pid_index_device_number, Long(1)}, {zq_pid_index_device_position, Long(3)}},
         {"e0"}},
        {"turret 1", zq_std_acc_move_turret_position, {{zq_pid_index_device_position, Long(1)}}, {"a0"}},
    };
    ExpectWireTexts(cases);
    // The position 3 asked of mirror 1 is kept in the controller's state, since the text e0 does
    // not contain it.
    EXPECT_EQ(controller->CurrentState(8), 3);
}

TEST_F(Rodwick, MoveDownRoundsAwayAndTheBusyCheckSendsTheBacklash) {
    mono0.converter.props[zqpMonoBacklashAmount] = 50;
    ASSERT_EQ(Run(zq_std_mono_move_abs_position, {{zq_pid_mono_abs_position, R8(-100.4)}}), S_OK)
        << ErrorText();
    // Going down, the motor first overshoots by the backlash: -100.4 becomes -100, and -100 - 50 =
    // -150.
    EXPECT_EQ(board->Commands(), (Commands{"H0", "F0,-150"}));
    auto out = NewList();
    // This check does more than ask. After the query E it sends the 50 steps back up and reports
    // busy, because that second move has just begun. A caller that stops polling early leaves the
    // motor at -150.
    ASSERT_EQ(Run(zq_std_mono_busy_check, {}, out), S_OK);
    CComVariant busy = GetParam(out, zq_pid_mono_busy_status);
    // Busy is answered as a short with the value -1, the numeric form of a true VARIANT_BOOL.
    EXPECT_EQ(busy.vt, VT_I2);
    EXPECT_EQ(busy.iVal, -1);
    EXPECT_EQ(board->Commands(), (Commands{"H0", "F0,-150", "E", "F0,50"}));
    EXPECT_FALSE(BusyCheck());
    // -150 + 50 = -100, the rounded target.
    EXPECT_EQ(board->Motor("mono0"), -100);
}

TEST_F(Rodwick, InitialisationSendsTheRestartOnceAndFailsOnARefusal) {
    ExpectStartRefused();
    board->ClearCommands();
    ASSERT_EQ(Run(zq_std_init, {}), S_OK) << ErrorText();
    EXPECT_TRUE(controller->IsInitialized());
    // Stops the test here if too little was sent, because the next lines index the first two
    // commands.
    ASSERT_GT(board->Commands().size(), 1u);
    EXPECT_EQ(board->Commands()[0], "A");
    EXPECT_EQ(board->Commands()[1], "H0");
    board->ClearCommands();
    ASSERT_EQ(Run(zq_std_init, {}), S_OK);
    const Commands again = board->Commands();
    // Only the restart A is ruled out on a second start. Other commands may still be sent.
    EXPECT_EQ(std::count(again.begin(), again.end(), "A"), 0);
    // A failing state read ends the initialisation before the controller counts as started.
    controller->SetInitialized(0);
    // Makes the board refuse the state query j1, which is part of a full initialisation.
    board->SetConfirmation("j1", 'b');
    EXPECT_EQ(static_cast<uint32_t>(Run(zq_std_init, {})), 0x80040203u);
    EXPECT_FALSE(controller->IsInitialized());
    // A busy answer other than 'q' or 'z'.
    board->SetBusyAnswer('x');
    EXPECT_EQ(Run(zq_std_mono_busy_check, {}), E_INVALIDARG);
    EXPECT_NE(ErrorText().find("return is not q or z"), std::string::npos) << ErrorText();
}

TEST_F(Rodwick, SlitTargetOutOfRangeSendsNothing) {
    // 12 lies above this limit, so the slit move has to stop at the range check, before anything
    // goes to the board.
    mono0.converter.maxTarget = 10;
    EXPECT_EQ(
        Run(zq_std_slit_move_abs_position, {{zq_pid_slit_number, Long(2)}, {zq_pid_slit_position, R8(12)}}),
        0x40605);
    EXPECT_NE(ErrorText().find("Slit target is out of range."), std::string::npos) << ErrorText();
    EXPECT_EQ(board->Commands(), Commands{});
}

TEST_F(RodwickStage, InitialisationHomesTheStage) {
    // Makes the controller count as not started, so the next command runs the full start with
    // restart and homing.
    controller->SetInitialized(0);
    ASSERT_EQ(Run(zq_std_init, {}), S_OK) << ErrorText();
    Commands expected{"A"};
    for (auto& c : Homing())
        expected.push_back(c);
    // After homing both axes are zeroed first, then the top speed is raised from 1200 to 14000,
    // and only then does the rest of the start go on with H0.
    for (const char* c : {"i0,21,0", "i0,23,0", "g0,21,1200,14000,300", "g0,23,1200,14000,300", "H0"})
        expected.push_back(c);
    const Commands got = board->Commands();
    // Only the beginning is compared: 1 + 10 + 5 = 16 commands. The size check keeps the range
    // below inside the recorded list, and whatever follows is left open.
    ASSERT_GE(got.size(), expected.size());
    EXPECT_EQ(Commands(got.begin(), got.begin() + static_cast<long>(expected.size())), expected);
    EXPECT_EQ(Alt()->StageX(), 0);
    EXPECT_EQ(Alt()->StageY(), 0);
    // The simulated motor keeps its real travel, 20000 - 320 = 19680, while the controller's own x
    // position is 0 after the zeroing.
    EXPECT_EQ(board->Motor("slit0,21"), 19680);
    // Initialised without force: no restart, no homing, no state reads.
    board->ClearCommands();
    ASSERT_EQ(Run(zq_std_init, {}), S_OK);
    EXPECT_EQ(board->Commands(), Commands{});
}

TEST_F(RodwickStage, AStuckStageIsNotCalibratedAndTheWaitEnds) {
    // Limits each wait to four polls, so a stage that stays busy cannot hold up the start for
    // ever.
    controller->SetBusyPollBound(4);
    board->SetStuckBusy(true);
    controller->SetInitialized(0);
    ASSERT_EQ(Run(zq_std_init, {}), S_OK) << ErrorText();
    const Commands got = board->Commands();
    // Two axes with two moves each make four waits, and each uses up its four polls.
    EXPECT_EQ(std::count(got.begin(), got.end(), "E"), 4 * 4);
    // An axis that never came to rest must not be taken as zero, so neither zero command is sent.
    EXPECT_EQ(std::count(got.begin(), got.end(), "i0,21,0"), 0);
    EXPECT_EQ(std::count(got.begin(), got.end(), "i0,23,0"), 0);
    // The working speed is restored even after a failed homing. Otherwise the stage would stay at
    // the low homing speed.
    EXPECT_NE(std::find(got.begin(), got.end(), "g0,23,1200,14000,300"), got.end());
    // The failing commands of the variant give their code back: the initialisation goes on.
    EXPECT_TRUE(controller->IsInitialized());
}

} // namespace
