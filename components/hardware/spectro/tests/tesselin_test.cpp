// The Tesselin controller on a simulated board: the wire texts of its commands, the backlash
// pair, the component states, the initialisation pipeline and its refusals.
#include <cmath>
#include <locale>

#include "board_fixture.h"

using namespace zqtest;
using namespace zqhw;
using namespace qor;
using namespace spectrotest;

namespace {

// Each test drives the controller through COM-style commands and then checks two sides: the texts
// the simulated board received, in order, and the state the controller keeps for itself. That
// state is a table in which device 1's entries begin at 24, so entry 0 is device 0's drive
// position and entry 24 is device 1's. Most wire texts begin with a letter and carry the device
// number after it. Tests that compare the whole command list clear it first if earlier steps have
// already sent something.
class Tesselin : public BoardTest {};

// Each row gives a label, a command, its parameters and the exact texts the board must receive. A
// row without a device number expects device 0, as in "C0" and "X0". Mirror moves carry the mirror
// and position in the letter itself: "d" is mirror 0 at 2 and "e" is mirror 1 at 3. An empty list,
// as for the shutter state, means the answer comes from what the controller holds, without asking
// the board.
TEST_F(Tesselin, WireTextsOfTheCommands) {
    // A drive move is two texts because F takes a distance, not a target: H reads where the motor
    // stands, and the difference is sent. From 0, 10.4 + 0.5 = 10.9 is truncated to 10, hence
    // "F0,10".
    const WireCase cases[] = {
        {"move up 10.4 steps",
         zq_std_mono_move_abs_position,
         {{zq_pid_mono_abs_position, R8(10.4)}},
         {"H0", "F0,10"}},
        {"set speed",
         zq_std_mono_set_speed,
         {{pid::device_number, Long(1)},
          {zq_pid_mono_min_frequency, R8(100)},
          {zq_pid_mono_max_frequency, R8(1000.5)},
          {zq_pid_mono_ramp_time, R8(50)}},
         {"B1,100,1000.5,50"}},
        {"read speed", zq_std_mono_read_speed, {}, {"C0"}},
        {"limit status", zq_std_mono_limit_status, {}, {"K"}},
        {"stop", zq_std_mono_stop, {}, {"L"}},
        {"slit read speed",
         zq_std_slit_read_speed,
         {{pid::device_number, Long(1)}, {zq_pid_slit_number, Long(2)}},
         {"h1,2"}},
        {"slit up 12.5",
         zq_std_slit_move_abs_position,
         {{zq_pid_slit_number, Long(0)}, {zq_pid_slit_position, R8(12.5)}},
         {"k0,0,12.5"}},
        {"slit read", zq_std_slit_read_position, {{zq_pid_slit_number, Long(3)}}, {"j0,3"}},
        {"slit calibrate", zq_std_slit_calibrate, {{zq_pid_slit_number, Long(1)}}, {"i0,1,0"}},
        {"shutter open", zq_std_acc_shutter_open, {{pid::device_number, Long(1)}}, {"W1"}},
        {"shutter close", zq_std_acc_shutter_close, {}, {"X0"}},
        {"turret 1", zq_std_acc_move_turret_position, {{zq_pid_index_device_position, Long(1)}}, {"a0"}},
        {"turret 0", zq_std_acc_move_turret_position, {{zq_pid_index_device_position, Long(0)}}, {"b0"}},
        {"mirror 0 at 2",
         zq_std_acc_mirror_move,
         {{zq_pid_index_device_number, Long(0)}, {zq_pid_index_device_position, Long(2)}},
         {"d0"}},
        {"mirror 1 at 3",
         zq_std_acc_mirror_move,
         {{zq_pid_index_device_number, Long(1)}, {zq_pid_index_device_position, Long(3)}},
         {"e0"}},
        {"filter wheel", zq_std_move_filterwheel, {{zq_pid_index_device_position, Long(3)}}, {"Z3,0,3"}},
        {"filter wheel read", zq_std_read_filterwheel, {}, {"Z4,0"}},
        {"filter wheel busy", zq_std_filterwheel_busy_check, {}, {"Z5"}},
        {"accessory busy", zq_std_acc_busy_check, {}, {"l"}},
        {"bias", zq_std_bias_set, {{zq_pid_bias_channel, Long(1)}, {zq_pid_bias_level, R8(2.5)}}, {"U1,2.5"}},
        {"bias read", zq_std_bias_read, {{zq_pid_bias_channel, Long(0)}}, {"V0"}},
        {"ttl out", zq_std_ttl_write_output, {{zq_pid_ttl_input_port_values, Long(5)}}, {"m5"}},
        {"ttl in", zq_std_ttl_read_input, {}, {"o"}},
        {"shutter state", zq_std_acc_get_shutter_position, {}, {}},
        {"moves all done", zq_std_moves_all_done_check, {}, {"E", "l"}},
    };
    ExpectWireTexts(cases);
}

// The bytes on the line: the single-letter queries go out bare, every other command with CR.
TEST_F(Tesselin, QueriesGoOutBareAndCommandsWithCarriageReturn) {
    // The terminator matters as much as the letter, so whole byte strings are compared here.
    // Reading the TTL outputs and reading the inputs both send the same "o". The bias read without
    // a channel goes out as "V" with no number, whereas channel 0 given explicitly makes "V0" in
    // the table above.
    ExpectBytesOnTheLine({
        {zq_std_mono_busy_check, "E"},
        {zq_std_mono_limit_status, "K"},
        {zq_std_mono_stop, "L"},
        {zq_std_acc_busy_check, "l"},
        {zq_std_ttl_read_input, "o"},
        {zq_std_ttl_read_output, "o"},
        {zq_std_mono_read_speed, "C0\r"},
        {zq_std_bias_read, "V\r"},
        {zq_std_read_filterwheel, "Z4,0\r"},
        {zq_std_filterwheel_busy_check, "Z5\r"},
    });
}

// A downward move runs past its target and comes back up, so the drive finishes in the upward
// direction. The second half is not sent by the move command; it goes out from a later busy check,
// so a caller that stops polling leaves the drive at the overshoot.
TEST_F(Tesselin, MoveDownOvershootsByTheBacklashAndTheBusyCheckSendsTheSecondMove) {
    // One busy poll per move makes the board answer 'q' once and then 'z', which lets the test see
    // each stage of the pair separately.
    board->SetBusyPolls(1);
    // -10.3 steps with a backlash of 20: -30.3 + 0.5 truncated.
    ASSERT_EQ(Run(zq_std_mono_move_abs_position, {{zq_pid_mono_abs_position, R8(-10.3)}}), S_OK)
        << ErrorText();
    EXPECT_EQ(board->Commands(), (Commands{"H0", "F0,-29"}));
    // The controller remembers that the return move is still owed; the next 'z' is taken as the
    // end of the first half only.
    EXPECT_TRUE(controller->MonoSecondMovePending());
    EXPECT_TRUE(BusyCheck()); // 'q'
    EXPECT_EQ(board->Commands().size(), 3u);
    EXPECT_TRUE(BusyCheck()); // 'z': the second move goes out, still busy
    EXPECT_EQ(board->Commands(), (Commands{"H0", "F0,-29", "E", "E", "F0,20"}));
    EXPECT_TRUE(BusyCheck()); // the second move's own busy poll
    EXPECT_FALSE(BusyCheck());
    // The motor ends at -29 + 20 = -9, the same whole step that -10.3 + 0.5 = -9.8 truncates to.
    // The controller keeps the unrounded target, so its position reads -10.3 and not -9.
    EXPECT_EQ(board->Motor("mono0"), -9);
    EXPECT_DOUBLE_EQ(controller->CurrentPosition(0), -10.3);
}

// The distance is 250 - 250 = 0, so the position query is the only traffic and no F with a zero
// distance follows. The held position is still brought up to 250.
TEST_F(Tesselin, MoveToTheCurrentPositionSendsNothing) {
    board->SetMotor("mono0", 250);
    ASSERT_EQ(Run(zq_std_mono_move_abs_position, {{zq_pid_mono_abs_position, R8(250)}}), S_OK) << ErrorText();
    EXPECT_EQ(board->Commands(), (Commands{"H0"}));
    EXPECT_DOUBLE_EQ(controller->CurrentPosition(0), 250);
}

TEST_F(Tesselin, PositionReadBackUsesTheGratingRatio) {
    board->SetMotor("mono1", 1000);
    // The read-back scales by base over current grating: 1000 steps at 1200 over 600 gives 2000
    // nm. The command's output carries the wavelength, while entry 24 keeps the plain step count
    // of 1000.
    mono1.converter.props[zqpMonoCurrentGrating] = 600; // half the base density: twice the wavelength
    auto out = NewList();
    ASSERT_EQ(Run(zq_std_mono_read_position,
                  {{pid::device_number, Long(1)}, {zq_pid_units_default, Long(zquNanometers)}}, out),
              S_OK)
        << ErrorText();
    EXPECT_EQ(board->Commands(), (Commands{"H1"}));
    EXPECT_DOUBLE_EQ(GetParam(out, zq_pid_mono_abs_position).dblVal, 2000);
    EXPECT_DOUBLE_EQ(controller->CurrentPosition(24), 1000);
}

// Numbers are checked at both ends, device -1 as well as device 4, and a calibration must fit the
// board's counter: 1e300 is too large and NaN is no position at all.
TEST_F(Tesselin, RefusalsChangeNothingAndSendNothing) {
    const RefusedCase cases[] = {
        {"device 4", zq_std_acc_shutter_open, {{pid::device_number, Long(4)}}, E_INVALIDARG, "Device number"},
        {"device -1",
         zq_std_mono_read_position,
         {{pid::device_number, Long(-1)}},
         E_INVALIDARG,
         "Device number"},
        {"slit 4", zq_std_slit_read_position, {{zq_pid_slit_number, Long(4)}}, E_INVALIDARG, "Slit number"},
        kMirror2Refused,
        {"mirror position 4",
         zq_std_acc_mirror_move,
         {{zq_pid_index_device_number, Long(1)}, {zq_pid_index_device_position, Long(4)}},
         E_INVALIDARG,
         ""},
        {"turret 2",
         zq_std_acc_move_turret_position,
         {{zq_pid_index_device_position, Long(2)}},
         E_INVALIDARG,
         "turret"},
        // A calibration to a position the board cannot count to, or to no number.
        {"calibration at 1e300",
         zq_std_mono_calibrate,
         {{zq_pid_mono_abs_position, R8(1e300)}},
         E_INVALIDARG,
         "Position out of range"},
        {"calibration at NaN",
         zq_std_mono_calibrate,
         {{zq_pid_mono_abs_position, R8(std::nan(""))}},
         E_INVALIDARG,
         "Position out of range"},
    };
    ExpectRefused(cases);
    // A refused command must leave both tables alone. A requested state that had already been
    // written would make the controller believe in a move that was never sent.
    for (int entry = 0; entry < zqspectro::kTableSize; ++entry) {
        EXPECT_EQ(controller->CurrentState(entry), 0) << entry;
        EXPECT_EQ(controller->RequestedState(entry), 0) << entry;
    }
}

// The faults are planted one after another on the same converter. The steps per unit are put back
// to 1 before the base grating is zeroed, so the second refusal can only come from the grating.
TEST_F(Tesselin, ConverterFaultsAreReportedBeforeAnyMove) {
    // Invalid constants, for the move and for the read-back.
    mono0.converter.props[zqpMonoStepsPerUnit] = 0;
    EXPECT_EQ(Run(zq_std_mono_move_abs_position, {{zq_pid_mono_abs_position, R8(5)}}), E_INVALIDARG);
    EXPECT_NE(ErrorText().find("Invalid Mono constants - possibly DBID"), std::string::npos) << ErrorText();
    mono0.converter.props[zqpMonoStepsPerUnit] = 1;
    mono0.converter.props[zqpMonoBaseGrating] = 0;
    EXPECT_EQ(Run(zq_std_mono_read_position, {}), E_INVALIDARG);
    EXPECT_NE(ErrorText().find("Invalid Mono constants - possibly DBID"), std::string::npos) << ErrorText();
    mono0.converter.slits[{zqpSlitStepsPerUnit, 1}] = 0;
    EXPECT_EQ(Run(zq_std_slit_read_position, {{zq_pid_slit_number, Long(1)}}), E_INVALIDARG);
    EXPECT_NE(ErrorText().find("Invalid slit constants - possibly DBID"), std::string::npos) << ErrorText();
    // No monochromator on device 2.
    EXPECT_EQ(Run(zq_std_mono_move_abs_position,
                  {{pid::device_number, Long(2)}, {zq_pid_mono_abs_position, R8(5)}}),
              E_POINTER);
    EXPECT_NE(ErrorText().find("Converter NULL"), std::string::npos) << ErrorText();
    // Out of range: a success code, and the board is asked nothing (not even where it stands).
    mono0.converter.props[zqpMonoBaseGrating] = 1200;
    // The base grating is valid again by now, so the only thing wrong with a target of 500 is the
    // limit of 100. The result 0x40604 has its failure bit clear, so FAILED() does not catch it; a
    // caller has to compare with S_OK or with this code.
    mono0.converter.maxTarget = 100;
    board->ClearCommands();
    EXPECT_EQ(Run(zq_std_mono_move_abs_position, {{zq_pid_mono_abs_position, R8(500)}}), 0x40604);
    EXPECT_NE(ErrorText().find("Wavelength target is out of range."), std::string::npos) << ErrorText();
    EXPECT_EQ(board->Commands(), Commands{});
}

// Drive, accessories and filter wheel share the rule that 'q' is busy and 'z' is done. Any third
// answer is an error and not "done", since taking it as done would let the next move start too
// early.
TEST_F(Tesselin, BusyAnswersOtherThanQOrZAreRefused) {
    board->SetBusyAnswer('x');
    for (long cmd : {zq_std_mono_busy_check, zq_std_acc_busy_check, zq_std_filterwheel_busy_check}) {
        EXPECT_EQ(Run(cmd, {}), E_INVALIDARG) << cmd;
        EXPECT_NE(ErrorText().find("return is not q or z"), std::string::npos) << ErrorText();
    }
}

// The initialisation restarts the board with "A", reads each device's position and slits, and then
// drives the mirrors, shutter and turret to known places, so the state table starts from facts and
// not from guesses.
TEST_F(Tesselin, InitialisationAndTheComponentStates) {
    ExpectStartRefused();
    // Accepted: "A", then the states of devices 0 and 1.
    board->SetMotor("mono1", 77);
    board->ClearCommands();
    ASSERT_EQ(Run(zq_std_init, {}), S_OK) << ErrorText();
    EXPECT_TRUE(controller->IsInitialized());
    Commands expected{"A"};
    // Each device takes nine texts: one position, four slit readings, two mirror moves, a shutter
    // close and turret 0. With the leading "A" that makes 19. The order is part of the
    // expectation.
    for (const char* d : {"0", "1"}) {
        expected.push_back(std::string("H") + d);
        for (const char* s : {"0", "1", "2", "3"})
            expected.push_back(std::string("j") + d + "," + s);
        expected.push_back(std::string("d") + d);
        expected.push_back(std::string("f") + d);
        expected.push_back(std::string("X") + d);
        expected.push_back(std::string("b") + d);
    }
    EXPECT_EQ(board->Commands(), expected);
    EXPECT_DOUBLE_EQ(controller->CurrentPosition(24), 77);
    // Entries 7 and 8 of a device hold its two mirrors, and both stand at position 2 after the "d"
    // and "f" commands.
    EXPECT_EQ(controller->CurrentState(24 + 7), 2);
    EXPECT_EQ(controller->CurrentState(24 + 8), 2);
    // A second initialisation reads the states again but does not restart the board.
    board->ClearCommands();
    ASSERT_EQ(Run(zq_std_init, {}), S_OK);
    // Skipping the first element drops the "A" and leaves the other 18 texts, which must come
    // again in the same order.
    EXPECT_EQ(board->Commands(), Commands(expected.begin() + 1, expected.end()));
    // Device 1's turret and shutters live in its own entries (24 to 33).
    ASSERT_EQ(Run(zq_std_acc_move_turret_position,
                  {{pid::device_number, Long(1)}, {zq_pid_index_device_position, Long(1)}}),
              S_OK);
    ASSERT_EQ(Run(zq_std_acc_shutter_open, {{pid::device_number, Long(1)}}), S_OK);
    // Entry 33 is 24 + 9, device 1's turret, and one shutter command sets both 29 and 30. Device
    // 0's matching entries 9 and 5 must stay at 0, which would fail if the device offset were left
    // out.
    EXPECT_EQ(controller->CurrentState(33), 1);
    EXPECT_EQ(controller->CurrentState(29), 1);
    EXPECT_EQ(controller->CurrentState(30), 1);
    EXPECT_EQ(controller->CurrentState(9), 0);
    EXPECT_EQ(controller->CurrentState(5), 0);
    auto out = NewList();
    ASSERT_EQ(Run(zq_std_acc_get_turret_position, {{pid::device_number, Long(1)}}, out), S_OK);
    EXPECT_EQ(GetParamLong(out, zq_pid_index_device_position), 1);
}

TEST_F(Tesselin, SoftwareOffsetsFollowTheTurret) {
    // Device 0 keeps 100 steps of offset for grating 1 and 300 for grating 2.
    mono0.config[zqDevConfigUseSoftwareOffset] = 1;
    mono0.config[zqDevConfigGrating1SWStepOffset] = 100;
    mono0.config[zqDevConfigGrating2SWStepOffset] = 300;
    board->SetMotor("mono0", 1000);
    // Without this reset the initialisation could take the controller as already started. The
    // offsets are put on during the initialisation that receives the converter.
    controller->SetInitialized(0);
    auto in = NewList();
    CComVariant comp;
    comp.vt = VT_UNKNOWN;
    comp.punkVal = static_cast<IZQMonoReqd*>(&mono0);
    // Setting punkVal by hand takes no reference, but the CComVariant releases one when it is
    // destroyed. This AddRef balances that release.
    comp.punkVal->AddRef();
    AddParam(in, pid::component_interface_ptr, comp);
    ASSERT_EQ(itf->ExecuteCommandEx(zq_std_init, in, NewList()), S_OK) << ErrorText();
    EXPECT_EQ(controller->OffsetApplied(0), 1);
    EXPECT_EQ(controller->OffsetInUse(0), 1);
    // The board's counter is moved from 1000 to 1000 + 100 = 1100.
    EXPECT_EQ(board->Motor("mono0"), 1100); // the offset of grating 1 (turret 0)
    // With the converter on turret position 1 the offset of grating 2 comes off before the move
    // and goes on again after it.
    mono0.converter.props[zqpCurrentTurretPosition] = 1;
    board->ClearCommands();
    auto move = NewList();
    AddI4(move, zq_pid_index_device_position, 1);
    ASSERT_EQ(itf->ExecuteCommandEx(zq_std_acc_move_turret_position, move, NewList()), S_OK) << ErrorText();
    EXPECT_EQ(board->Motor("mono0"), 1100);
    // G writes an absolute count. The offset for converter position 1 is 300, so the count goes
    // 1100 - 300 = 800 before the turret turns and 800 + 300 = 1100 afterwards. Each half first
    // asks E, so the counter is not rewritten while the drive moves, and then H for the present
    // count.
    EXPECT_EQ(board->Commands(), (Commands{"E", "H0", "G0,800", "a0", "E", "H0", "G0,1100"}));
}

// The wait is bounded by a number of polls: with a bound of 20, a board that never stops being
// busy gets exactly 20 queries and the wait answers -1.
TEST_F(Tesselin, StuckBoardEndsTheBusyWaitWithAnError) {
    controller->SetBusyPollBound(20);
    board->SetStuckBusy(true);
    EXPECT_EQ(controller->WaitForMotorNotBusy(), -1);
    EXPECT_EQ(board->Commands().size(), 20u);
    // A turret move that must wait for the drive fails and records nothing.
    mono0.config[zqDevConfigUseSoftwareOffset] = 1;
    auto in = NewList();
    CComVariant comp;
    comp.vt = VT_UNKNOWN;
    comp.punkVal = static_cast<IZQMonoReqd*>(&mono0);
    comp.punkVal->AddRef();
    AddParam(in, pid::component_interface_ptr, comp);
    AddI4(in, pid::force_init, 0);
    // The board has to answer normally while the initialisation runs, or the failure would come
    // from there and not from the turret move below.
    board->SetStuckBusy(false);
    controller->SetInitialized(0);
    ASSERT_EQ(itf->ExecuteCommandEx(zq_std_init, in, NewList()), S_OK) << ErrorText();
    board->SetStuckBusy(true);
    auto move = NewList();
    AddI4(move, zq_pid_index_device_position, 1);
    EXPECT_TRUE(FAILED(itf->ExecuteCommandEx(zq_std_acc_move_turret_position, move, NewList())));
    // Position 1 was asked for, yet both the requested and the current state keep the 0 left by
    // the initialisation.
    EXPECT_EQ(controller->RequestedState(9), 0);
    EXPECT_EQ(controller->CurrentState(9), 0);
}

TEST_F(Tesselin, FaultyBoardsFailTheCommand) {
    // A late board answers after 60 s, far beyond the link's time-out.
    for (sim::Fault f : {sim::Fault::kSilent, sim::Fault::kGarbage, sim::Fault::kLate, sim::Fault::kDrop}) {
        if (f == sim::Fault::kDrop) dev->Reopen();
        dev->SetFault(f, 60000);
        const HRESULT hr = Run(zq_std_mono_move_abs_position, {{zq_pid_mono_abs_position, R8(12)}});
        // Only the failure bit is required, since a silent, garbled, late or dropped reply need
        // not give the same code; the message prints the code and the fault's number.
        EXPECT_TRUE(FAILED(hr)) << static_cast<int>(f) << " " << std::hex << hr;
        dev->SetFault(sim::Fault::kNone);
    }
}

// Targets with no finite position are refused as out of range: nothing goes to the board and
// the previous move is not sent again.
TEST_F(Tesselin, NonFiniteTargetsAreRefusedAndSendNothing) {
    ExpectNonFiniteTargetsRefused();
}

} // namespace
