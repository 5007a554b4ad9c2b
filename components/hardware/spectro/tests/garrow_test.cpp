// The Garrow USB motor controller against the simulated board: slits, mirrors, shutters, the
// accessories' and all-moves-done checks, and the board's initialisation error report.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "qor/com/msgbox.h"
#include "qor/os/text.h"
#include "spectro_support.h"
#include "usbboards_sim.h"
#include "zqspectro/garrow.h"

namespace {

using namespace zqtest;
using namespace zqhw;
using qor::io::usb::SimTransfer;
using qor::sim::usbboards::MotorBoard;
using spectrotest::FakeMono;

// Sends commands to the Garrow controller the way a client does, as parameter lists through the
// controller interface, and checks what reaches a simulated motor board. A fake monochromator is
// attached to supply the units, gratings and slit constants that the controller converts with.
// Results are seen in the return codes, the captured USB vendor requests, the board's own
// counters, and the message boxes, which a handler collects instead of showing. Setting up goes
// from the board to the connection, the monochromator's properties and its attachment, and ends by
// clearing the captured transfers, so a test sees only its own traffic.
class Garrow : public ::testing::Test {
protected:
    void SetUp() override {
        SetUpCom();
        board = std::make_unique<MotorBoard>(bus, 0, true);
        ASSERT_EQ(itf.CoCreateInstance(CLSID_ZQControllerInterface), S_OK);
        ASSERT_EQ(itf->ConnectToController(UsbParams(0x101)), S_OK) << ErrorText();
        ctrl = dynamic_cast<CZQGarrowCtrlr*>(static_cast<CZQControllerInterface*>(itf.p)->Controller());
        ASSERT_NE(ctrl, nullptr);
        auto& p = mono.converter.props;
        p[zqpMonoBaseUnits] = zquNanometers;
        p[zqpMonoCurrentGrating] = 1200;
        p[zqpMonoBaseGrating] = 1200;
        // Slits 0 to 3 all work in microns at 2 steps per micron, the factor behind the step
        // counts in the slit test.
        for (long slit = 0; slit < 4; ++slit) {
            mono.converter.slits[{zqpSlitBaseUnits, slit}] = zquMicrons;
            mono.converter.slits[{zqpSlitStepsPerUnit, slit}] = 2;
        }
        ASSERT_EQ(itf->AddControlledDevice(static_cast<IZQMonoReqd*>(&mono)), S_OK);
        // The handler keeps each box as caption, text and style joined by bars and answers OK, so
        // nothing waits for a click. It captures this fixture, so TearDown has to put the previous
        // handler back.
        previous = qor::com::SetComponentMessageBoxHandler(
            [this](const std::string& text, const std::string& caption, UINT style) {
                boxes.push_back(caption + "|" + text + "|" + std::to_string(style));
                return qor::com::IDOK;
            });
        bus.driver().ClearTransfers();
    }
    void TearDown() override {
        qor::com::SetComponentMessageBoxHandler(previous);
        // Released by hand because mono is declared after itf and would otherwise be destroyed
        // first, while the controller still has it as a controlled device.
        itf.Release();
    }
    HRESULT Run(long cmd, std::initializer_list<std::pair<long, CComVariant>> params,
                IZQParameterList* out = nullptr) {
        return RunCommand(itf, cmd, params, out);
    }
    // Picks the captured vendor requests 0xB3 with the given index, in the order sent. The index
    // tells the kind of device, 41 for mirrors and 33 for slits here, while the value of the
    // request holds the device number.
    std::vector<SimTransfer> B3(uint16_t index) {
        std::vector<SimTransfer> v;
        for (const auto& t : bus.driver().Transfers())
            if (t.kind == SimTransfer::Kind::kVendor && t.block.request == 0xB3 && t.block.index == index)
                v.push_back(t);
        return v;
    }

    qor::os::ManualClock clock;
    qor::os::ScopedClock scoped{clock};
    qor::sim::UsbBus bus;
    std::unique_ptr<MotorBoard> board;
    CComPtr<IZQControllerInterface> itf;
    CZQGarrowCtrlr* ctrl = nullptr;
    FakeMono mono{0};
    qor::com::MessageBoxHandler previous;
    std::vector<std::string> boxes;
};

TEST_F(Garrow, MirrorMoves) {
    // Positions 2 and 3 are accepted and travel as position minus 2, so 3 is sent as 1 and 2 as 0.
    // The neighbours 1 and 4 are refused before anything is sent.
    struct {
        long position;
        HRESULT result;
        int sent;
    } cases[] = {{3, S_OK, 1}, {2, S_OK, 1}, {1, E_INVALIDARG, 0}, {4, E_INVALIDARG, 0}};
    for (const auto& c : cases) {
        bus.driver().ClearTransfers();
        EXPECT_EQ(Run(zq_std_acc_mirror_move, {{zq_pid_index_device_number, CComVariant(1L)},
                                               {zq_pid_index_device_position, CComVariant(c.position)}}),
                  c.result)
            << c.position;
        const auto sent = B3(41);
        // This has to stop the test on a mismatch, since the lines below read the first element.
        ASSERT_EQ(static_cast<int>(sent.size()), c.sent) << c.position;
        if (c.sent) {
            EXPECT_EQ(sent[0].block.value, 1);
            // Starts at a value that no accepted position produces, so a copy that did not happen
            // cannot pass.
            int32_t data = -1;
            ASSERT_EQ(sent[0].data.size(), 4u);
            std::memcpy(&data, sent[0].data.data(), 4);
            EXPECT_EQ(data, c.position - 2);
        }
    }
    // Without a mirror the position read adds nothing.
    auto out = NewList();
    ASSERT_EQ(Run(zq_std_acc_get_mirror_position, {}, out), S_OK);
    CComVariant first;
    out->GetFirstParameter(&first);
    // The command succeeds without a device number but leaves the list empty; either variant type
    // is accepted as the sign of a missing parameter.
    EXPECT_TRUE(first.vt == VT_EMPTY || first.vt == VT_ERROR) << first.vt;
    ASSERT_EQ(Run(zq_std_acc_get_mirror_position, {{zq_pid_index_device_number, CComVariant(1L)}}, out),
              S_OK);
    // The refused moves to 1 and 4 came after the move to 2 and did not change the position.
    EXPECT_EQ(ListText(out, zq_pid_index_device_position), "2"); // front (the last move)
}

TEST_F(Garrow, SlitTargets) {
    // 6.25 um at 2 steps per unit: 12 steps (truncated).
    ASSERT_EQ(Run(zq_std_slit_move_abs_position, {{zq_pid_slit_number, CComVariant(2L)},
                                                  {zq_pid_slit_position, CComVariant(6.25)},
                                                  {zq_pid_units_default, CComVariant(long(zquMicrons))}}),
              S_OK)
        << ErrorText();
    auto sent = B3(33);
    ASSERT_EQ(sent.size(), 1u);
    // The value is the slit number, and the data is the step count as four bytes, lowest first.
    EXPECT_EQ(sent[0].block.value, 2);
    EXPECT_EQ(sent[0].data, (std::vector<uint8_t>{12, 0, 0, 0}));
    // 35000.35 um is 70000.7 steps: beyond the board's 16 bits, refused (never sent as 4464).
    bus.driver().ClearTransfers();
    EXPECT_EQ(Run(zq_std_slit_move_abs_position, {{zq_pid_slit_number, CComVariant(2L)},
                                                  {zq_pid_slit_position, CComVariant(35000.35)},
                                                  {zq_pid_units_default, CComVariant(long(zquMicrons))}}),
              CZQGarrowCtrlr::kSlitOutOfRange);
    EXPECT_NE(ErrorText().find("Slit target width is out of range."), std::string::npos) << ErrorText();
    EXPECT_TRUE(B3(33).empty());
    // A width that is no number passes a range test: refused all the same, nothing sent.
    for (double width : {std::nan(""), HUGE_VAL, -HUGE_VAL}) {
        EXPECT_EQ(Run(zq_std_slit_move_abs_position, {{zq_pid_slit_number, CComVariant(2L)},
                                                      {zq_pid_slit_position, CComVariant(width)},
                                                      {zq_pid_units_default, CComVariant(long(zquMicrons))}}),
                  CZQGarrowCtrlr::kSlitOutOfRange)
            << width;
        EXPECT_TRUE(B3(33).empty()) << width;
    }
    // Zero constants are refused with their text.
    mono.converter.slits[{zqpSlitStepsPerUnit, 1}] = 0;
    // A width of 5 is fine in itself; the zero steps per unit of slit 1 causes the refusal. Slit 2
    // keeps its factor for the reads below.
    EXPECT_EQ(Run(zq_std_slit_move_abs_position,
                  {{zq_pid_slit_number, CComVariant(1L)}, {zq_pid_slit_position, CComVariant(5.0)}}),
              E_INVALIDARG);
    EXPECT_NE(ErrorText().find("Invalid slit constants - possibly DBID"), std::string::npos);
    // The position read converts 0 when steps per unit is 0.
    auto out = NewList();
    // The board does report 40 steps, but with no factor to divide by the answer is 0 instead of a
    // division by zero.
    board->slitSteps[1] = 40;
    ASSERT_EQ(Run(zq_std_slit_read_position, {{zq_pid_slit_number, CComVariant(1L)}}, out), S_OK)
        << ErrorText();
    EXPECT_EQ(ListText(out, zq_pid_slit_position), "0");
    board->slitSteps[2] = 40;
    ASSERT_EQ(Run(zq_std_slit_read_position, {{zq_pid_slit_number, CComVariant(2L)}}, out), S_OK);
    // 40 steps at 2 steps per micron are 20 microns.
    EXPECT_EQ(ListText(out, zq_pid_slit_position), "20");
}

// Sends the same check twice after a filter wheel move, with nothing in between: the value is
// false the first time and true the second.
TEST_F(Garrow, MovesAllDoneWhileOnlyTheFilterWheelIsBusy) {
    ASSERT_EQ(Run(zq_std_move_filterwheel, {{zq_pid_index_device_position, CComVariant(3L)}}), S_OK);
    auto out = NewList();
    ASSERT_EQ(Run(zq_std_moves_all_done_check, {}, out), S_OK) << ErrorText();
    CComVariant v = GetParam(out, zq_pid_mono_busy_status);
    // The type is checked before boolVal is read, because the fields of a variant share their
    // storage.
    ASSERT_EQ(v.vt, VT_BOOL);
    EXPECT_EQ(v.boolVal, VARIANT_FALSE);
    ASSERT_EQ(Run(zq_std_moves_all_done_check, {}, out), S_OK);
    v = GetParam(out, zq_pid_mono_busy_status);
    EXPECT_EQ(v.boolVal, VARIANT_TRUE);
}

// The shutter commands take no parameters here, and each must act exactly once. The accessories'
// busy flag comes back as a status that reads as text "-1" when set.
TEST_F(Garrow, ShuttersAndAccessories) {
    ASSERT_EQ(Run(zq_std_acc_shutter_open, {}), S_OK);
    ASSERT_EQ(Run(zq_std_acc_shutter_close, {}), S_OK);
    EXPECT_EQ(board->shutterOpens, 1);
    EXPECT_EQ(board->shutterCloses, 1);
    board->accessoryBusy = true;
    auto out = NewList();
    ASSERT_EQ(Run(zq_std_acc_busy_check, {}, out), S_OK);
    EXPECT_EQ(ListText(out, zq_pid_status), "-1"); // VARIANT_TRUE
}

TEST_F(Garrow, InitialisationErrorsAreShownForTheirDevice) {
    // The list holds pairs of error code and device number: code 1 on device 0, code 8 on device
    // 2, code 170 on device 3. Argument 1 shows the first pair and argument 2 the second, while
    // 170 is shown by neither.
    board->initErrors = {1, 0, 8, 2, 170, 3};
    EXPECT_EQ(ctrl->ReportInitErrors(1), S_OK);
    EXPECT_EQ(ctrl->ReportInitErrors(2), S_OK);
    ASSERT_EQ(boxes.size(), 2u);
    // The 48 at the end is the box style, the warning icon with a single OK button.
    EXPECT_EQ(boxes[0],
              "Initialization Error!|      Mono Drive coarse sensor homing failed.\tDevice No =   0\r\n|48");
    EXPECT_EQ(boxes[1],
              "Initialization Error!|                  Filter Wheel homing failed.\tDevice No =   2\r\n|48");
    // Unknown codes show in both; no error, no box.
    board->initErrors = {77, 1};
    boxes.clear();
    ctrl->ReportInitErrors(2);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(boxes[0].find("Unknown Error(77)\tDevice No =   1"), std::string::npos);
    // Code 170 stands for no error, so a list with only that code opens no box.
    board->initErrors = {170, 0};
    boxes.clear();
    ctrl->ReportInitErrors(1);
    EXPECT_TRUE(boxes.empty());
}

TEST_F(Garrow, InitialisationOfAMonochromatorReportsItsErrors) {
    board->initErrors = {1, 0, 8, 2};
    CComVariant ptr;
    ptr.vt = VT_UNKNOWN;
    ptr.punkVal = static_cast<IZQMonoReqd*>(&mono);
    // The pointer was put into the variant by hand, without a reference being taken, yet the
    // variant releases one when it is destroyed. Without this call the count of mono would end one
    // too low.
    mono.AddRef();
    ASSERT_EQ(Run(zq_std_init, {{pid::component_interface_ptr, ptr}}), S_OK) << ErrorText();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(boxes[0].find("Mono Drive coarse sensor homing failed."), std::string::npos);
    // The filter wheel error is in the board's list too, but initialising a monochromator must not
    // show it.
    EXPECT_EQ(boxes[0].find("Filter Wheel"), std::string::npos);
}

} // namespace
