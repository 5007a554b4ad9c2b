// The Zentor controller on a simulated board: grating positions in wavelength units, the second
// moves of the busy check, the accessories and the filter wheel on a motor channel.
#include <algorithm>

#include "board_fixture.h"
#include "zqspectro/zentor.h"

using namespace spectrotest;

namespace {

// Runs a Zentor controller against a simulated board and checks what reaches the wire, what the
// caller gets back and what the controller remembers. A test sends experiment commands through
// Run, then compares the board's recorded texts, the simulated motor positions and the
// controller's state. The record grows across commands, so a test clears it before the part it
// wants to judge alone. Results that belong to the monochromator, such as the turret position, are
// looked up in the properties of the mono0 converter, which some tests also change to provoke
// refusals.
class Zentor : public BoardTest {
protected:
    Zentor() : BoardTest("vZENTOR 1.0\r") {}
    void SetUp() override {
        BoardTest::SetUp();
        zentor = dynamic_cast<CZQZentorCtrlr*>(raw);
        // A fatal failure in SetUp keeps the test body from running, so the tests may use zentor
        // without a null check.
        ASSERT_NE(zentor, nullptr);
    }
    CZQZentorCtrlr* zentor = nullptr;
};

TEST_F(Zentor, WireTextsOfTheCommands) {
    // A case holds a label, the command, its parameters and the texts expected on the wire. An
    // empty last list means nothing may be sent: the shutter state is answered without asking the
    // board, while the all-done check sends three queries in a fixed order.
    const WireCase cases[] = {
        {"grating to 500",
         zq_std_mono_move_abs_position,
         {{zq_pid_mono_abs_position, R8(500)}},
         {"Z61,0,500"}},
        {"grating read", zq_std_mono_read_position, {}, {"Z62,0"}},
        {"hardware calibration",
         zq_std_mono_calibrate,
         {{zq_pid_mono_abs_position, R8(501.25)}, {pid::parameter_value, Long(1)}},
         {"Z60,0,501.25"}},
        {"slit 1 up 12.5",
         zq_std_slit_move_abs_position,
         {{zq_pid_slit_number, Long(1)}, {zq_pid_slit_position, R8(12.5)}},
         {"k0,1,12.5"}},
        {"turret",
         zq_std_acc_move_turret_position,
         {{zq_pid_index_device_type, Long(2)},
          {zq_pid_index_device_number, Long(0)},
          {zq_pid_index_device_position, Long(1)}},
         {"Z451,0,2,0,1"}},
        {"turret read",
         zq_std_acc_get_turret_position,
         {{zq_pid_index_device_type, Long(2)}, {zq_pid_index_device_number, Long(0)}},
         {"Z452,0,2,0"}},
        {"mirror 1 at 3",
         zq_std_acc_mirror_move,
         {{zq_pid_index_device_number, Long(1)}, {zq_pid_index_device_position, Long(3)}},
         {"e0"}},
        {"shutter open", zq_std_acc_shutter_open, {}, {"W0"}},
        {"shutter state", zq_std_acc_get_shutter_position, {}, {}},
        {"wheel by the controller",
         zq_std_move_filterwheel,
         {{zq_pid_index_device_position, Long(3)}},
         {"Z3,0,3"}},
        {"wheel read", zq_std_read_filterwheel, {}, {"Z4,0"}},
        {"wheel busy", zq_std_filterwheel_busy_check, {}, {"Z5"}},
        {"all done", zq_std_moves_all_done_check, {}, {"E", "l", "Z5"}},
    };
    ExpectWireTexts(cases);
    EXPECT_EQ(mono0.converter.props[zqpCurrentTurretPosition], 1);
    // Mirror number 1 is kept in state 8, and the 3 comes from the mirror case above.
    EXPECT_EQ(zentor->CurrentStateOf(8), 3);
}

// The bytes on the line: the single-letter queries go out bare, every other command with CR.
TEST_F(Zentor, QueriesGoOutBareAndCommandsWithCarriageReturn) {
    // Commands() shows the texts without their line ending, so the raw bytes need this separate
    // check. Z5 is a busy query too, yet it ends with CR because it is longer than one letter.
    ExpectBytesOnTheLine({
        {zq_std_mono_busy_check, "E"},
        {zq_std_acc_busy_check, "l"},
        {zq_std_mono_stop, "L"},
        {zq_std_mono_read_position, "Z62,0\r"},
        {zq_std_filterwheel_busy_check, "Z5\r"},
    });
}

TEST_F(Zentor, SlitAndGratingSecondMovesGoOutInOneBusyCheckSlitFirst) {
    ASSERT_EQ(Run(zq_std_mono_move_abs_position, {{zq_pid_mono_abs_position, R8(500)}}), S_OK);
    ASSERT_EQ(
        Run(zq_std_slit_move_abs_position, {{zq_pid_slit_number, Long(1)}, {zq_pid_slit_position, R8(12.5)}}),
        S_OK);
    // The upward moves need no second move, so one check finds everything at rest; the downward
    // moves below then start from 500 and 12.5.
    ASSERT_FALSE(BusyCheck());
    board->ClearCommands();
    // Down to 400 with a backlash of 20, and the slit down to 2.5 with a backlash of 5 steps.
    ASSERT_EQ(Run(zq_std_mono_move_abs_position, {{zq_pid_mono_abs_position, R8(400)}}), S_OK);
    ASSERT_EQ(
        Run(zq_std_slit_move_abs_position, {{zq_pid_slit_number, Long(1)}, {zq_pid_slit_position, R8(2.5)}}),
        S_OK);
    // The grating is sent absolute positions: 400 - 20 = 380. The slit is sent relative steps: 2.5
    // - 12.5 = -10, and 5 more for the backlash gives -15.
    EXPECT_EQ(board->Commands(), (Commands{"Z61,0,380", "k0,1,-15"}));
    auto out = NewList();
    ASSERT_EQ(Run(zq_std_mono_busy_check, {}, out), S_OK);
    CComVariant busy = GetParam(out, zq_pid_mono_busy_status);
    // The check that sends the second moves answers busy as a VT_I2 of -1, whereas the idle answer
    // below is a VT_BOOL, so a reader of this parameter must accept both types.
    EXPECT_EQ(busy.vt, VT_I2);
    EXPECT_EQ(busy.iVal, -1);
    // The query goes out before the second moves, which undo the overshoot: the slit steps +5 and
    // the grating goes to 400.
    EXPECT_EQ(board->Commands(), (Commands{"Z61,0,380", "k0,1,-15", "E", "k0,1,5", "Z61,0,400"}));
    out = NewList();
    ASSERT_EQ(Run(zq_std_mono_busy_check, {}, out), S_OK);
    busy = GetParam(out, zq_pid_mono_busy_status);
    EXPECT_EQ(busy.vt, VT_BOOL);
    EXPECT_EQ(busy.boolVal, VARIANT_FALSE);
    EXPECT_EQ(board->Motor("mono0"), 400);
    // The slit's steps add up to its target: 12.5 - 15 + 5 = 2.5.
    EXPECT_EQ(board->Motor("slit0,1"), 2.5);
}

TEST_F(Zentor, StateChangesOnlyAfterAConfirmedCommand) {
    board->SetConfirmation("W", 'b');
    board->SetConfirmation("Z451", 'e');
    board->SetConfirmation("e0", 'b');
    EXPECT_EQ(static_cast<uint32_t>(Run(zq_std_acc_shutter_open, {})), 0x80040203u);
    EXPECT_EQ(static_cast<uint32_t>(
                  Run(zq_std_acc_move_turret_position, {{zq_pid_index_device_position, Long(2)}})),
              0x80040203u);
    EXPECT_EQ(static_cast<uint32_t>(Run(zq_std_acc_mirror_move, {{zq_pid_index_device_number, Long(1)},
                                                                 {zq_pid_index_device_position, Long(3)}})),
              0x80040203u);
    EXPECT_EQ(zentor->CurrentStateOf(5), 0);
    EXPECT_EQ(zentor->CurrentStateOf(8), 0);
    // The property must be absent altogether; an entry holding 0 would also be wrong.
    EXPECT_EQ(mono0.converter.props.count(zqpCurrentTurretPosition), 0u);
    board->SetConfirmation("Z61", 'b');
    EXPECT_TRUE(FAILED(Run(zq_std_mono_move_abs_position, {{zq_pid_mono_abs_position, R8(300)}})));
    EXPECT_EQ(zentor->CurrentPositionOf(0), 0);
}

TEST_F(Zentor, RefusalsAndFaultyAnswers) {
    const RefusedCase cases[] = {
        kMirror2Refused,
        {"mirror position 4",
         zq_std_acc_mirror_move,
         {{zq_pid_index_device_number, Long(0)}, {zq_pid_index_device_position, Long(4)}},
         E_INVALIDARG,
         ""},
        {"slit 7", zq_std_slit_read_position, {{zq_pid_slit_number, Long(7)}}, E_INVALIDARG, "Slit number"},
        {"no converter",
         zq_std_slit_move_abs_position,
         {{pid::device_number, Long(3)}, {zq_pid_slit_number, Long(0)}, {zq_pid_slit_position, R8(1)}},
         E_POINTER,
         "Converter NULL"},
    };
    ExpectRefused(cases);
    // Without a grating density a move fails outright, but a position read still succeeds and
    // leaves its value empty, so callers must check the type as well as the result.
    mono0.converter.props[zqpMonoBaseGrating] = 0;
    EXPECT_EQ(Run(zq_std_mono_move_abs_position, {{zq_pid_mono_abs_position, R8(300)}}), E_FAIL);
    EXPECT_NE(ErrorText().find("Zero grating density"), std::string::npos) << ErrorText();
    auto out = NewList();
    EXPECT_EQ(Run(zq_std_mono_read_position, {}, out), S_OK);
    EXPECT_EQ(GetParam(out, zq_pid_mono_abs_position).vt, VT_EMPTY);
    mono0.converter.maxTarget = 10;
    // The density is restored so that the slit refusal below can come only from the limit of 10,
    // which the width of 20 exceeds.
    mono0.converter.props[zqpMonoBaseGrating] = 1200;
    board->ClearCommands();
    EXPECT_EQ(
        Run(zq_std_slit_move_abs_position, {{zq_pid_slit_number, Long(0)}, {zq_pid_slit_position, R8(20)}}),
        0x40605);
    EXPECT_NE(ErrorText().find("Slit target width is out of range."), std::string::npos) << ErrorText();
    EXPECT_EQ(board->Commands(), Commands{});
    board->SetBusyAnswer('x');
    EXPECT_EQ(Run(zq_std_acc_busy_check, {}), E_INVALIDARG);
    EXPECT_NE(ErrorText().find("return is not q or z"), std::string::npos) << ErrorText();
}

TEST_F(Zentor, MotorDrivenFilterWheel) {
    // The list gives the step offset of positions 1 to 5, so position 2 lies at 300 and position 5
    // at 1200.
    FakeWheel wheel({0, 300, 600, 900, 1200});
    // The controller holds a reference to the wheel it drives, a stack object here: the
    // controller goes first, however the test ends.
    struct ReleasedFirst {
        // A reference to the fixture's own pointer is needed, since releasing a copy would leave
        // the fixture's reference holding the controller. Locals are destroyed in reverse order,
        // so this guard, declared after the wheel, runs before the wheel goes.
        decltype(itf)& p;
        ~ReleasedFirst() { p.Release(); }
    } releasedFirst{itf};
    ASSERT_EQ(itf->AddControlledDevice(static_cast<IZQFilterWheelReqd*>(&wheel)), S_OK);
    ASSERT_EQ(Run(zq_std_move_filterwheel, {{zq_pid_index_device_position, Long(2)}}), S_OK) << ErrorText();
    // Driven to its far end first (position 5), then back by 900 steps to position 2.
    EXPECT_EQ(board->Commands(), (Commands{"k0,2,1200", "E", "k0,2,-900"}));
    board->ClearCommands();
    auto out = NewList();
    ASSERT_EQ(Run(zq_std_read_filterwheel, {}, out), S_OK);
    EXPECT_EQ(GetParamLong(out, zq_pid_index_device_position), 2);
    ASSERT_EQ(Run(zq_std_filterwheel_busy_check, {}), S_OK);
    // Only the busy check shows up here, so the position read before it was answered without any
    // traffic.
    EXPECT_EQ(board->Commands(), (Commands{"E"}));
    // Positions outside 1..5 are refused without a move.
    for (long position : {0L, 6L, -1L}) {
        // Clearing in each pass ties a stray move to the position that caused it.
        board->ClearCommands();
        EXPECT_EQ(Run(zq_std_move_filterwheel, {{zq_pid_index_device_position, Long(position)}}),
                  E_INVALIDARG)
            << position;
        EXPECT_EQ(board->Commands(), Commands{});
    }
    // The refused positions must leave the wheel's record at position 2, whose identifier is its
    // step offset of 300.
    EXPECT_EQ(zentor->FilterWheel().GetValue(), 2);
    EXPECT_EQ(zentor->FilterWheel().GetId(), 300);
    ASSERT_EQ(Run(zq_std_move_filterwheel, {{zq_pid_index_device_position, Long(5)}}), S_OK);
    // From 300 to 1200 is a single relative move of 900 steps, and the motor ends at 1200 - 900 +
    // 900 = 1200.
    EXPECT_EQ(board->Commands(), (Commands{"k0,2,900"}));
    EXPECT_EQ(board->Motor("slit0,2"), 1200);
}

TEST_F(Zentor, InitialisationReadsTheStates) {
    // The motor is set before the initialisation so that the position read there has a value
    // distinct from the starting 0.
    board->SetMotor("mono0", 321.5);
    ASSERT_EQ(Run(zq_std_init, {}), S_OK) << ErrorText();
    // The whole list is compared, so an added, dropped or reordered query fails the test: grating
    // position first, then four slits, the d0, f0 and X0 reads, and the turret last.
    EXPECT_EQ(board->Commands(),
              (Commands{"Z62,0", "j0,0", "j0,1", "j0,2", "j0,3", "d0", "f0", "X0", "Z452,0,2,0"}));
    EXPECT_EQ(zentor->CurrentPositionOf(0), 321.5);
    EXPECT_EQ(zentor->CurrentStateOf(7), 2);
    EXPECT_EQ(zentor->WorkingUnits(), zquNanometers);
}

// Targets with no finite position are refused as out of range: nothing goes to the board and
// the previous move is not sent again.
TEST_F(Zentor, NonFiniteTargetsAreRefusedAndSendNothing) {
    ExpectNonFiniteTargetsRefused();
}

} // namespace
