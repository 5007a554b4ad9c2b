// The Holvane single-channel acquisition controllers on a simulated board: the Z-commands of the
// monochromator, polarizer and sample changer, the software calibration, and the Holvane 2's bias
// channel, input trigger and counts-per-second readings.
#include <cmath>

#include "board_fixture.h"
#include "zqhw/trace.h"
#include "zqspectro/holvane.h"

using namespace spectrotest;

namespace {

// Checks the text commands that the Holvane controllers send to a simulated board, and what they
// make of its answers. The version text given to the base fixture decides which controller class
// is created, and a cast in the first test of each group confirms it. Commands run through the
// shared helper; the board logs the texts it receives, while the fake monochromator's
// configuration and the controller hold the resulting positions and offsets. The Holvane 2 group
// also attaches a detector, for bias, trigger and reading tests.
class Holvane : public BoardTest {
protected:
    Holvane() : BoardTest("vHOLVANE 1.0\r") {}
};

TEST_F(Holvane, WireTextsOfTheCommands) {
    ASSERT_NE(dynamic_cast<CZQHolvaneCtrlr*>(raw), nullptr);
    // Each row gives a label, a command, its parameters and the exact texts expected. Without a
    // device number the first field is 0; for the polarizer and the sample changer the device
    // type, device number and position follow it. An empty list means that nothing is sent.
    const WireCase cases[] = {
        {"move 500", zq_std_mono_move_abs_position, {{zq_pid_mono_abs_position, R8(500.0)}}, {"Z61,0,500"}},
        {"busy check: no second move", zq_std_mono_busy_check, {}, {"E"}},
        {"read position", zq_std_mono_read_position, {{pid::device_number, Long(1)}}, {"Z62,1"}},
        {"hardware calibration",
         zq_std_mono_calibrate,
         {{zq_pid_mono_abs_position, R8(612.5)}, {pid::parameter_value, CComVariant(true)}},
         {"Z60,0,612.5"}},
        {"init polarizer",
         zq_std_init_polarizer,
         {{zq_pid_index_device_type, Long(3)}, {zq_pid_index_device_number, Long(1)}},
         {"Z450,0,3,1"}},
        {"disable polarizer",
         zq_std_polarizer_disable,
         {{zq_pid_index_device_type, Long(3)}, {zq_pid_index_device_number, Long(1)}},
         {"Z465,0,3,1"}},
        {"move sample changer",
         zq_std_move_samplechanger,
         {{zq_pid_index_device_type, Long(4)},
          {zq_pid_index_device_number, Long(0)},
          {zq_pid_index_device_position, Long(6)}},
         {"Z451,0,4,0,6"}},
        {"define polarizer position",
         zq_std_define_polarizer_position,
         {{zq_pid_index_device_type, Long(3)},
          {zq_pid_index_device_number, Long(1)},
          {zq_pid_index_device_position, Long(2)}},
         {"Z464,0,3,1,2"}},
        {"turret: nothing", zq_std_acc_move_turret_position, {{zq_pid_index_device_position, Long(1)}}, {}},
        {"mirror: nothing",
         zq_std_acc_mirror_move,
         {{zq_pid_index_device_number, Long(0)}, {zq_pid_index_device_position, Long(2)}},
         {}},
    };
    ExpectWireTexts(cases);
    // The hardware calibration left the drive at 612.5, replacing the 500 of the first row; the
    // rows after it do not touch the drive.
    EXPECT_EQ(board->Motor("mono0"), 612.5);
}

TEST_F(Holvane, ReadBacksAndTheTurret) {
    board->SetMotor("mono0", 432.5);
    auto out = NewList();
    ASSERT_EQ(Run(zq_std_mono_read_position, {}, out), S_OK) << ErrorText();
    EXPECT_EQ(GetParam(out, zq_pid_mono_abs_position).dblVal, 432.5);
    ASSERT_EQ(Run(zq_std_move_polarizer, {{zq_pid_index_device_type, Long(3)},
                                          {zq_pid_index_device_number, Long(0)},
                                          {zq_pid_index_device_position, Long(2)}}),
              S_OK);
    ASSERT_EQ(Run(zq_std_read_polarizer,
                  {{zq_pid_index_device_type, Long(3)}, {zq_pid_index_device_number, Long(0)}}, out),
              S_OK);
    // The polarizer position comes back as a double and the turret position below as a long. Each
    // has to be read from its own field, since the fields of a variant share storage.
    EXPECT_EQ(GetParam(out, zq_pid_index_device_position).dblVal, 2);
    AddI4(out, zq_pid_status, 7); // the turret answer leaves the list as it is
    ASSERT_EQ(Run(zq_std_acc_get_turret_position, {}, out), S_OK);
    // The list still held 2 from the polarizer read; the turret answer replaces that with 0
    // although no turret was moved or asked.
    EXPECT_EQ(GetParam(out, zq_pid_index_device_position).lVal, 0);
    EXPECT_EQ(GetParam(out, zq_pid_status).lVal, 7);
}

// The drive stands at 480 and is declared to be at 500, so the offset grows by the difference of
// 20: 7 + 20 = 27. Starting from 7 instead of 0 shows that the difference is added and does not
// replace the old offset.
TEST_F(Holvane, SoftwareCalibrationMovesTheStepOffset) {
    board->SetMotor("mono0", 480);
    mono0.config[zqDevConfigGrating1SWStepOffset] = 7;
    ASSERT_EQ(Run(zq_std_mono_calibrate,
                  {{zq_pid_mono_abs_position, R8(500)}, {pid::parameter_value, CComVariant(false)}}),
              S_OK)
        << ErrorText();
    // The position is read first, because the difference needs the old value, then the new one is
    // set and read back.
    EXPECT_EQ(board->Commands(), (Commands{"H0", "Z60,0,500", "H0"}));
    EXPECT_EQ(mono0.config[zqDevConfigGrating1SWStepOffset], 27);
    EXPECT_EQ(mono0.config[zqDevConfigUseSoftwareOffset], 1);
    EXPECT_EQ(controller->CurrentPosition(0), 500);
    EXPECT_EQ(controller->OffsetInUse(0), 1);
}

// A calibration to a wavelength the drive cannot stand at (past its range, or no number) is
// refused with the range code before the board is asked anything; the offset stays.
TEST_F(Holvane, ACalibrationPastTheRangeAsksTheBoardNothing) {
    // With the limit at 100, the target 500 is an ordinary number that is merely too far, while
    // the others cover a huge value, NaN and minus infinity.
    mono0.converter.maxTarget = 100;
    mono0.config[zqDevConfigGrating1SWStepOffset] = 7;
    for (double target : {500.0, 1e300, std::nan(""), -HUGE_VAL}) {
        board->ClearCommands();
        EXPECT_EQ(Run(zq_std_mono_calibrate,
                      {{zq_pid_mono_abs_position, R8(target)}, {pid::parameter_value, CComVariant(false)}}),
                  0x40604)
            << target;
        EXPECT_EQ(board->Commands(), Commands{}) << target;
        EXPECT_EQ(mono0.config[zqDevConfigGrating1SWStepOffset], 7) << target;
    }
}

TEST_F(Holvane, RefusalsAndFailedConfirmations) {
    // Device number 4 is refused as an argument, before any text is built for the board.
    EXPECT_EQ(Run(zq_std_mono_move_abs_position,
                  {{pid::device_number, Long(4)}, {zq_pid_mono_abs_position, R8(1)}}),
              E_INVALIDARG);
    EXPECT_EQ(board->Commands(), Commands{});
    // A target that is no number is the range code, and nothing is sent ("Z61 0 nan" was).
    for (double target : {std::nan(""), HUGE_VAL, -HUGE_VAL}) {
        EXPECT_EQ(Run(zq_std_mono_move_abs_position, {{zq_pid_mono_abs_position, R8(target)}}), 0x40604)
            << target;
        EXPECT_EQ(board->Commands(), Commands{}) << target;
    }
    // From here the board answers the move command with 'e', so the move is sent but not
    // confirmed. The controller must then keep its old position instead of taking over 300.
    board->SetConfirmation("Z61", 'e');
    EXPECT_EQ(Run(zq_std_mono_move_abs_position, {{zq_pid_mono_abs_position, R8(300)}}), kConfirmNotOk);
    EXPECT_EQ(controller->CurrentPosition(0), 0); // the post step did not run
}

// Uses the version text that selects the Holvane 2 controller and attaches one detector. The base
// SetUp has to run first, because it provides the interface that the detector is added to.
class Holvane2 : public BoardTest {
protected:
    Holvane2() : BoardTest("vHVN2 1.0\r") {}
    void SetUp() override {
        BoardTest::SetUp();
        ASSERT_EQ(itf->AddControlledDevice(static_cast<IZQSCDReqd*>(&scd)), S_OK);
    }
    // Sets the integration time in milliseconds, with the unit passed along explicitly so that no
    // default unit decides the scale.
    HRESULT SetExposure(double ms) {
        return Run(zq_std_detector_set_exposure_time,
                   {{zq_pid_integration_time, R8(ms)}, {zq_pid_units_default, Long(zquMilliseconds)}});
    }
    FakeScdDevice scd{0, 0};
    FakeResults resultsObject;
};

TEST_F(Holvane2, OneBiasChannel) {
    ASSERT_NE(dynamic_cast<CZQHolvane2Ctrlr*>(raw), nullptr);
    // With no channel, with channel 3 and, for the read, with channel 2, the texts all name
    // channel 0: the channel a caller asks for is not passed on. Setting the shutter succeeds but
    // adds no text to the log.
    ASSERT_EQ(Run(zq_std_bias_set, {{zq_pid_bias_level, Long(5)}}), S_OK) << ErrorText();
    ASSERT_EQ(Run(zq_std_bias_set, {{zq_pid_bias_channel, Long(3)}, {zq_pid_bias_level, Long(5)}}), S_OK);
    auto out = NewList();
    ASSERT_EQ(Run(zq_std_bias_read, {{zq_pid_bias_channel, Long(2)}}, out), S_OK);
    EXPECT_EQ(GetParam(out, zq_pid_bias_level).dblVal, 1.5);
    EXPECT_EQ(Run(zq_std_set_shutter, {}), S_OK);
    EXPECT_EQ(board->Commands(), (Commands{"U0,5", "U0,5", "V0"}));
    // A bias the controller refuses is a failure.
    board->SetConfirmation("U", 'e');
    EXPECT_TRUE(FAILED(Run(zq_std_bias_set, {{zq_pid_bias_level, Long(6)}})));
}

TEST_F(Holvane2, InputTriggerFlagsTheScan) {
    auto out = NewList();
    ASSERT_EQ(Run(zq_std_get_first_supported_input_trigger, {}, out), S_OK);
    EXPECT_EQ(GetParam(out, pid::trig_address_token).lVal, zqTriggerTypeInput1);
    EXPECT_EQ(GetParamText(out, pid::trig_address_string), "Input 1");
    // Marks the controller as not initialised, so that the check after the init command shows the
    // command itself sets the state.
    controller->SetInitialized(0);
    ASSERT_EQ(Run(zq_std_init, {}), S_OK) << ErrorText();
    EXPECT_EQ(board->Commands(), (Commands{"A"})); // no component states
    EXPECT_TRUE(controller->IsInitialized());
    ASSERT_EQ(Run(zq_std_set_operating_mode_value, {{pid::value_token, Long(zqDevOpModeAcqHWTimeBased)},
                                                    {pid::parameter_value, CComVariant(true)}}),
              S_OK);
    ASSERT_EQ(SetExposure(100), S_OK) << ErrorText();
    ASSERT_EQ(Run(zq_std_detector_set_multiacq_time_total, {{pid::parameter_value, Long(300)}}), S_OK);
    // Drops the texts of the setup, so that only what follows is compared.
    board->ClearCommands();
    ASSERT_EQ(Run(zq_std_enable_input_trigger, {{pid::trig_event_token, Long(zqTrigEventPerAcquisition)}}),
              S_OK);
    ASSERT_EQ(Run(zq_std_detector_ready_for_acquisition, {}), S_OK) << ErrorText();
    ASSERT_EQ(Run(zq_std_disable_all_input_triggers, {}), S_OK);
    ASSERT_EQ(Run(zq_std_detector_ready_for_acquisition, {}), S_OK) << ErrorText();
    // Enabling and disabling the trigger send nothing themselves; the choice shows in the next
    // ready command. The two texts differ only near the end, 1,1,0 with the trigger and 0,0,0
    // without, while the exposure of 100 and the total of 300 stay.
    EXPECT_EQ(board->Commands(), (Commands{"p3,0,0,0,100,1,0,0,0,0,0,100,300,0,0,0,1,1,0",
                                           "p3,0,0,0,100,1,0,0,0,0,0,100,300,0,0,0,0,0,0"}));
}

TEST_F(Holvane2, ReadingsInCountsPerSecond) {
    // The stored value is the size of the reading divided by the exposure in seconds: 200 / 0.1 =
    // 2000 and 50 / 0.25 = 200. At exposure 0 there is nothing to divide by, so the reading is
    // stored as it is, sign included.
    struct Case {
        double exposure, reading, stored;
    } cases[] = {
        {100, -200, 2000}, // |value| / 0.1 s
        {250, 50, 200},
        {0, -200, -200}, // no exposure: unscaled
    };
    for (const auto& c : cases) {
        ASSERT_EQ(SetExposure(c.exposure), S_OK) << ErrorText();
        board->SetReading(c.reading, 0, 1);
        auto out = NewList();
        // The cast names the interface on the way to IUnknown, so the conversion stays unambiguous
        // even if the object has several interfaces.
        CComVariant results(static_cast<IUnknown*>(static_cast<IZQResultsObject*>(&resultsObject)));
        ASSERT_EQ(Run(zq_std_detector_get_data, {{zq_pid_detector_result, results}}, out), S_OK)
            << ErrorText();
        EXPECT_EQ(resultsObject.data.points, std::vector<double>{c.stored}) << c.exposure;
        // The output list carries the raw reading, unscaled and with its sign; only the results
        // object gets counts per second.
        EXPECT_EQ(GetParam(out, pid::binary_data).dblVal, c.reading) << c.exposure;
    }
}

} // namespace
