// The Pellum USB spectrometer controller against the simulated board: request blocks,
// initialisation, moves, software offsets around a turret change, calibration, the status block,
// faulty replies, and the board diagnostics (queue, abort, USB hub, EEPROM programming).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <thread>

#include "qor/os/paths.h"
#include "qor/os/text.h"
#include "spectro_support.h"
#include "usbboards_sim.h"
#include "zqspectro/pellum.h"

namespace {

using namespace zqtest;
using namespace zqhw;
using qor::io::usb::SimTransfer;
using qor::sim::usbboards::MotorBoard;
using spectrotest::FakeMono;

// The fixture registers the recording subclass under this controller type, asks for the same
// number when it connects, and removes the class again after each test. All three places must
// agree, or the factory builds no recorder.
constexpr long kPellumRecorderType = 9031;

// Keeps the status lines and results the diagnostics report.
class RecordingPellum : public CZQPellumCtrlr {
public:
    using CZQPellumCtrlr::CZQPellumCtrlr;
    // A null text is kept as an empty line. The lock covers only the list and is released before
    // the base class runs, so the base call never holds this mutex.
    HRESULT ReportTestStatus(const char* text, long token) override {
        {
            std::lock_guard<std::mutex> lock(mutex);
            lines.emplace_back(text ? text : "");
        }
        return CZQPellumCtrlr::ReportTestStatus(text, token);
    }
    // The result is stored before the event is set, so a test woken by the event already finds it
    // in the list. The base class runs after that, possibly while the woken test is reading.
    HRESULT ReportTestResult(long passed, long token, long seconds) override {
        {
            std::lock_guard<std::mutex> lock(mutex);
            results.push_back(passed);
        }
        done.Set();
        return CZQPellumCtrlr::ReportTestResult(passed, token, seconds);
    }
    // With `holdFpga` the FPGA test waits (bounded, real time) until the diagnostics abort.
    HRESULT TestFPGA() override {
        if (!holdFpga) return CZQPellumCtrlr::TestFPGA();
        fpgaEntered.Set();
        // At most 2000 rounds of 5 ms, so about 10 seconds. It sleeps on the real thread because
        // the fixture's clock is a manual one that the test body does not move.
        for (int i = 0; i < 2000 && !Aborting(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // Read again after the loop, because the loop also ends when its bound runs out. False
        // here means that no abort arrived in time.
        sawAbort = Aborting();
        return E_ABORT;
    }
    HRESULT TestSRAM() override {
        // Set before the real test starts, so a test can tell a queued SRAM test that was dropped
        // from one that ran and failed.
        sramRan = true;
        return CZQPellumCtrlr::TestSRAM();
    }
    using CZQPellumCtrlr::Aborting;
    // A plain flag, so it has to be set before the test that reads it is queued. The two flags
    // below are written on the worker while the test thread looks on, and are atomic for that
    // reason.
    bool holdFpga = false;
    std::atomic<bool> sawAbort{false}, sramRan{false};
    qor::os::Event fpgaEntered{true, false};
    // Guards the two lists below, which the report methods fill from whichever thread runs the
    // diagnostics.
    std::mutex mutex;
    std::vector<std::string> lines;
    std::vector<long> results;
    qor::os::Event done{false, false};
};

// Connects a recording controller to a simulated motor board through the real controller
// interface. Ordinary commands go in through the interface with Run, diagnostics are called on the
// controller directly, and the outcome is read from the bus transfers, the board's counters and
// the monochromator's properties. The board has to be on the bus before the interface connects,
// and the device has to be added before a command can use its converter.
class Pellum : public ::testing::Test {
protected:
    void SetUp() override {
        SetUpCom();
        // A static call, so what it resets is shared by all tests in the process and could
        // otherwise carry over from an earlier one.
        CZQUSBFirmwareLoader::ResetLastImage();
        AddControllerClass({ControllerKey::kUsbControllerType, kPellumRecorderType, "RecordingPellum",
                            [](const ControllerArgs& a) { return new RecordingPellum(a.comm); }, false, "",
                            "", false, false});
        board = std::make_unique<MotorBoard>(bus, 0);
        ASSERT_EQ(itf.CoCreateInstance(CLSID_ZQControllerInterface), S_OK);
        auto l = NewList();
        AddI4(l, pid::comm_type, kCommUsb);
        AddI4(l, pid::comm_port_num, 0x100);
        AddI4(l, pid::controller_type, kPellumRecorderType);
        ASSERT_EQ(itf->ConnectToController(l), S_OK) << ErrorText();
        // The pointer is borrowed from the interface and is valid only until the interface is
        // released. The dynamic cast gives null if the factory built some other class, which the
        // next line turns into a failure.
        ctrl = dynamic_cast<RecordingPellum*>(static_cast<CZQControllerInterface*>(itf.p)->Controller());
        ASSERT_NE(ctrl, nullptr);
        // Current density 1200 over base density 600 gives the factor 2 that the position tests
        // rely on. Tests change these entries directly to get other cases.
        auto& p = mono.converter.props;
        p[zqpMonoBaseUnits] = zquNanometers;
        p[zqpMonoCurrentGrating] = 1200;
        p[zqpMonoBaseGrating] = 600;
        ASSERT_EQ(itf->AddControlledDevice(static_cast<IZQMonoReqd*>(&mono)), S_OK);
        // Drops the transfers made while connecting, so each test sees only the traffic of its own
        // commands.
        bus.driver().ClearTransfers();
    }
    void TearDown() override {
        // The interface goes first, while the class it was built from is still registered. The
        // class table and the drive table are reset afterwards because they outlive the fixture,
        // and the next test must not inherit them.
        itf.Release();
        RemoveControllerClasses(ControllerKey::kUsbControllerType, kPellumRecorderType);
        zqspectro::SetDriveTable({});
    }
    HRESULT Run(long cmd, std::initializer_list<std::pair<long, CComVariant>> params,
                IZQParameterList* out = nullptr) {
        return RunCommand(itf, cmd, params, out);
    }
    // Keeps only vendor transfers with request 0xB3, in the order they were sent. Other transfers,
    // such as the 0xA2 writes of the EEPROM test, are left out, so a check that nothing at all was
    // sent has to compare the full transfer count.
    std::vector<SimTransfer> B3() {
        std::vector<SimTransfer> v;
        for (const auto& t : bus.driver().Transfers())
            if (t.kind == SimTransfer::Kind::kVendor && t.block.request == 0xB3) v.push_back(t);
        return v;
    }
    // Prints the ten bytes of the request block as they lie in memory, two hex digits each. The
    // request number is the fifth byte, so B3 shows up as the ninth and tenth characters.
    static std::string Block(const SimTransfer& t) {
        uint8_t b[10];
        std::memcpy(b, &t.block, 10);
        std::string s;
        for (uint8_t x : b)
            s += qor::os::Format("%02X", x);
        return s;
    }
    // Writing the pointer straight into the variant takes no reference, yet the variant releases
    // one when it is destroyed. The explicit AddRef balances that release.
    CComVariant MonoPtr() {
        CComVariant v;
        v.vt = VT_UNKNOWN;
        v.punkVal = static_cast<IZQMonoReqd*>(&mono);
        mono.AddRef();
        return v;
    }
    // An answer of any type other than VT_BOOL counts as not busy. The polling loops in the tests
    // therefore end when a command fails, instead of spinning for ever.
    bool Busy() {
        auto out = NewList();
        EXPECT_EQ(Run(zq_std_mono_busy_check, {}, out), S_OK) << ErrorText();
        CComVariant v = GetParam(out, zq_pid_mono_busy_status);
        return v.vt == VT_BOOL && v.boolVal != VARIANT_FALSE;
    }

    // Members are destroyed from the bottom up, so the order matters: the scoped clock goes before
    // the clock it refers to, and the board before the bus it was built on. The interface lets go
    // of the monochromator earlier, in TearDown.
    qor::os::ManualClock clock;
    qor::os::ScopedClock scoped{clock};
    qor::sim::UsbBus bus;
    std::unique_ptr<MotorBoard> board;
    CComPtr<IZQControllerInterface> itf;
    RecordingPellum* ctrl = nullptr;
    FakeMono mono{0};
};

TEST_F(Pellum, RequestBlocksByteForByte) {
    ASSERT_EQ(Run(zq_std_mono_move_abs_position, {{zq_pid_mono_abs_position, CComVariant(250.0)},
                                                  {zq_pid_units_default, CComVariant(long(zquNanometers))}}),
              S_OK)
        << ErrorText();
    ASSERT_EQ(Run(zq_std_move_filterwheel,
                  {{zq_pid_device_number, CComVariant(2L)}, {zq_pid_index_device_position, CComVariant(5L)}}),
              S_OK);
    auto out = NewList();
    ASSERT_EQ(Run(zq_std_read_filterwheel, {{zq_pid_device_number, CComVariant(2L)}}, out), S_OK);
    EXPECT_EQ(ListText(out, zq_pid_index_device_position), "5");
    ASSERT_EQ(Run(zq_std_mono_stop, {}), S_OK);
    // Taken before the position read at the end, so the four requests are exactly the move, the
    // wheel move, the wheel read and the stop, in that order.
    const auto sent = B3();
    ASSERT_EQ(sent.size(), 4u);
    // 250 nm on a grating of twice the base density: target 500 in base-grating units.
    EXPECT_EQ(Block(sent[0]), "00020000B30000000400");
    float f = 0;
    ASSERT_EQ(sent[0].data.size(), 4u);
    // The target travels as the four raw bytes of a float, not as text or as a double.
    std::memcpy(&f, sent[0].data.data(), 4);
    EXPECT_FLOAT_EQ(f, 500.0f);
    // The seventh byte is the wheel number 2 and the ninth is 14 for the wheel move. The position
    // itself goes in the data, as four bytes with the lowest first.
    EXPECT_EQ(Block(sent[1]), "00020000B30002001400");
    EXPECT_EQ(sent[1].data, (std::vector<uint8_t>{5, 0, 0, 0}));
    // The read differs from the wheel move in its first byte, 01 instead of 00, and in its ninth,
    // 13 instead of 14. The wheel number stays in the seventh byte.
    EXPECT_EQ(Block(sent[2]), "01020000B30002001300");
    EXPECT_EQ(Block(sent[3]), "00020000B30000000600");
    EXPECT_TRUE(sent[3].data.empty());
    // The position read back, through the densities.
    ASSERT_EQ(Run(zq_std_mono_read_position, {{zq_pid_units_default, CComVariant(long(zquNanometers))}}, out),
              S_OK);
    // The way back divides by the same factor: 500 * 600 / 1200 = 250.
    EXPECT_EQ(ListText(out, zq_pid_mono_abs_position), "250");
}

TEST_F(Pellum, PrepareWriteTakesTheDataByItsType) {
    // The variant's type decides, not its content: the text "12" is refused although it reads as a
    // number, while a short and a byte with the value 7 are both taken.
    EXPECT_EQ(ctrl->PrepareWrite(0, 8, 0, CComVariant(u"12")), E_INVALIDARG);
    EXPECT_EQ(ctrl->PrepareWrite(0, 8, 0, CComVariant(static_cast<short>(7))), S_OK);
    EXPECT_EQ(ctrl->PrepareWrite(0, 8, 0, CComVariant(static_cast<unsigned char>(7))), S_OK);
}

TEST_F(Pellum, InitialisationWithoutForceSendsNoInitialiseRequest) {
    ASSERT_EQ(Run(zq_std_init,
                  {{zq_pid_device_number, CComVariant(0L)}, {pid::component_interface_ptr, MonoPtr()}}),
              S_OK)
        << ErrorText();
    // An unforced start ends in state 3 and a forced one in state 2, as the next test shows. The
    // device counts as initialised either way, even though the board got no initialise request
    // here.
    EXPECT_EQ(ctrl->GetStartupState(), 3);
    EXPECT_EQ(board->initialiseRequests, 0);
    EXPECT_TRUE(ctrl->DeviceInitialised(0));
    // The post-processing ran: register 3 written, the filter wheel found, the turret read.
    EXPECT_EQ(board->registers, (std::vector<std::pair<uint8_t, uint8_t>>{{3, 0}}));
    // The controller writes this into the monochromator's configuration, so it also shows that the
    // device passed as component pointer is the one that was used.
    EXPECT_EQ(mono.config[zqDevConfigIndexedFWInst], 1);
    auto out = NewList();
    ASSERT_EQ(Run(zq_std_get_firmware_version, {}, out), S_OK);
    EXPECT_EQ(ListText(out, zq_pid_firmware_version), "PELLUM SPECTROMETER V2.05");
    // The number is the part of the version text after the V: "V2.05" becomes 2.05.
    EXPECT_DOUBLE_EQ(ctrl->FirmwareVersionNumber(), 2.05);
}

TEST_F(Pellum, ForcedInitialisationHomesAndAppliesTheOffset) {
    mono.config[zqDevConfigUseSoftwareOffset] = 1;
    // Belongs to the first grating, which is the one in place while the turret stands at position
    // 0.
    mono.config[zqDevConfigGrating1SWStepOffset] = 25;
    board->initStatus = 0;
    ASSERT_EQ(Run(zq_std_init, {{zq_pid_device_number, CComVariant(0L)},
                                {zq_pid_force_init, CComVariant(true)},
                                {pid::component_interface_ptr, MonoPtr()}}),
              S_OK)
        << ErrorText();
    EXPECT_EQ(ctrl->GetStartupState(), 2);
    EXPECT_EQ(board->initialiseRequests, 1);
    // The counter stands at 1000 without an offset, and homing adds the first grating's 25 steps:
    // 1000 + 25 = 1025.
    EXPECT_EQ(board->steps[0], 1025);
    EXPECT_TRUE(ctrl->UsesSoftwareOffset(0));
}

TEST_F(Pellum, TurretChangeTakesTheOffsetsOutAndBackIn) {
    mono.config[zqDevConfigUseSoftwareOffset] = 1;
    // The property names count gratings from 1 while turret positions count from 0, so position 0
    // uses the 30 steps and position 1 the 50.
    mono.config[zqDevConfigGrating1SWStepOffset] = 30;
    mono.config[zqDevConfigGrating2SWStepOffset] = 50;
    ASSERT_EQ(Run(zq_std_init,
                  {{zq_pid_device_number, CComVariant(0L)}, {pid::component_interface_ptr, MonoPtr()}}),
              S_OK)
        << ErrorText();
    // Without a forced start the offset is not added again, so the counter is still 1000 although
    // software offsets are in use.
    ASSERT_EQ(board->steps[0], 1000);
    ASSERT_EQ(Run(zq_std_acc_move_turret_position, {{zq_pid_index_device_position, CComVariant(1L)}}), S_OK)
        << ErrorText();
    EXPECT_EQ(board->steps[0], 970); // the first grating's offset left the counter
    EXPECT_EQ(board->turretMoves, std::vector<int>{1});
    EXPECT_TRUE(ctrl->TurretMovePending());
    // Polling is part of the turret change and not just a wait. The second offset goes in and the
    // pending flag clears during these busy checks, so a caller that never polls leaves the change
    // half done.
    while (Busy()) {
    }
    EXPECT_FALSE(ctrl->TurretMovePending());
    // 1000 - 30 = 970 when the move starts, then 970 + 50 = 1020 once it has ended.
    EXPECT_EQ(board->steps[0], 1020); // the second grating's offset came in
    // The new turret position is also handed to the converter, as the zero-based index that was
    // asked for.
    EXPECT_EQ(mono.converter.props[zqpCurrentTurretPosition], 1);
}

TEST_F(Pellum, TurretChangeWithoutSoftwareOffsetsKeepsTheSteps) {
    // An offset is stored but the switch for software offsets is left out. A missing configuration
    // entry reads as 0, so the 30 steps must not touch the counter at any stage.
    mono.config[zqDevConfigGrating1SWStepOffset] = 30;
    ASSERT_EQ(Run(zq_std_init,
                  {{zq_pid_device_number, CComVariant(0L)}, {pid::component_interface_ptr, MonoPtr()}}),
              S_OK);
    ASSERT_EQ(Run(zq_std_acc_move_turret_position, {{zq_pid_index_device_position, CComVariant(2L)}}), S_OK);
    while (Busy()) {
    }
    EXPECT_EQ(board->steps[0], 1000);
}

TEST_F(Pellum, CalibrationStoresTheMovedOffset) {
    mono.config[zqDevConfigGrating1SWStepOffset] = -40;
    // The calibration adds these steps to the offset already stored instead of replacing it: -40 +
    // 120 = 80.
    board->calibrateSteps = 120;
    ASSERT_EQ(Run(zq_std_mono_calibrate, {{zq_pid_device_number, CComVariant(0L)},
                                          {zq_pid_mono_abs_position, CComVariant(500.0)},
                                          {zq_pid_units_default, CComVariant(long(zquNanometers))}}),
              S_OK)
        << ErrorText();
    EXPECT_EQ(mono.config[zqDevConfigGrating1SWStepOffset], 80);
    // The switch was not set before, so it is the calibration that turns software offsets on, both
    // in the device's configuration and in the controller.
    EXPECT_EQ(mono.config[zqDevConfigUseSoftwareOffset], 1);
    EXPECT_TRUE(ctrl->UsesSoftwareOffset(0));
    // With the flag the calibration sends nothing.
    bus.driver().ClearTransfers();
    ASSERT_EQ(Run(zq_std_mono_calibrate, {{zq_pid_parameter_value, CComVariant(true)},
                                          {zq_pid_mono_abs_position, CComVariant(500.0)}}),
              S_OK);
    EXPECT_TRUE(B3().empty());
}

TEST_F(Pellum, PositionWithZeroDensityIsZero) {
    // The position is scaled by the ratio of the two densities, so a zero here would end in a
    // division by zero. A read answers a plain 0 in that case, and a move fails with a message.
    mono.converter.props[zqpMonoCurrentGrating] = 0;
    auto out = NewList();
    ASSERT_EQ(Run(zq_std_mono_read_position, {}, out), S_OK) << ErrorText();
    CComVariant v = GetParam(out, zq_pid_mono_abs_position);
    // The zero comes back as a long. Callers that expect a double have to convert it.
    EXPECT_EQ(v.vt, VT_I4);
    EXPECT_EQ(v.lVal, 0);
    // Moving needs both densities.
    EXPECT_EQ(Run(zq_std_mono_move_abs_position, {{zq_pid_mono_abs_position, CComVariant(1.0)}}), E_FAIL);
    EXPECT_EQ(ErrorText().find("Zero grating density") != std::string::npos, true) << ErrorText();
}

// A move or a calibration to a wavelength the drive cannot stand at is the range code, and the
// board is asked nothing.
TEST_F(Pellum, TargetOutOfRangeIsTheRangeCode) {
    // The fake converter refuses whatever lies above this limit, so all three values below fail:
    // 250, a number too large for the float the board takes, and infinity.
    mono.converter.maxTarget = 100;
    const std::size_t before = bus.driver().Transfers().size();
    // The range code has its top bit clear, so FAILED() is false for it. The test compares the
    // exact value, and a caller has to do the same to notice the refusal.
    for (long cmd : {zq_std_mono_move_abs_position, zq_std_mono_calibrate})
        for (double wild : {250.0, 1e300, std::numeric_limits<double>::infinity()})
            EXPECT_EQ(Run(cmd, {{zq_pid_mono_abs_position, CComVariant(wild)}}),
                      static_cast<HRESULT>(0x40604))
                << cmd << " " << wild;
    // Compares the count of all transfers, which also covers traffic that B3 would filter out.
    EXPECT_EQ(bus.driver().Transfers().size(), before);
    EXPECT_TRUE(B3().empty());
}

// The controller drives no slit: a width asked of it is refused, not answered as done (or as 0).
TEST_F(Pellum, ASlitWidthIsRefused) {
    const std::size_t before = bus.driver().Transfers().size();
    EXPECT_EQ(Run(zq_std_slit_move_abs_position,
                  {{zq_pid_slit_number, CComVariant(0L)}, {zq_pid_slit_position, CComVariant(1.0)}}),
              E_NOTIMPL);
    EXPECT_NE(ErrorText().find("drives no slit"), std::string::npos) << ErrorText();
    // Reading is refused just like moving. An answer of 0 would look like a real slit width.
    EXPECT_EQ(Run(zq_std_slit_read_position, {{zq_pid_slit_number, CComVariant(0L)}}), E_NOTIMPL);
    EXPECT_EQ(bus.driver().Transfers().size(), before);
}

TEST_F(Pellum, StatusBlockFieldsAndSensorHistory) {
    // Every byte of the counter is different, so a swapped byte order cannot pass unnoticed.
    board->motorCounter = 0x01020304;
    board->filterCounter = 0x0506;
    board->marker = 0x77;
    // Scanned from byte 39 down: the marker at 39, then entries {code, 0xFF, value} below it
    // (index i of the history is byte 16 + i).
    std::vector<uint8_t> h(24, 0);
    // Index 23 is byte 16 + 23 = 39, where the downward scan begins. The three entries then sit
    // directly below it with no gap: bytes 36 to 38, 33 to 35 and 30 to 32.
    h[23] = 0x77;                             // byte 39: the marker
    h[20] = 0x15, h[21] = 0xFF, h[22] = 0x14; // coarse sensor set
    h[17] = 0x17, h[18] = 0xFF, h[19] = 0x28; // fine sensor set
    h[14] = 0x19, h[15] = 0xFF, h[16] = 0x00; // filter wheel sensor not set
    board->history = h;
    uint8_t marker = 0;
    // The outputs start at zero and every expected value differs from zero, so an output that is
    // never written fails the test.
    uint32_t flags = 0, motor = 0, filter = 0;
    ASSERT_EQ(ctrl->ReadSystemStatus(&marker, &flags, &motor, &filter), S_OK);
    EXPECT_EQ(marker, 0x77);
    EXPECT_EQ(motor, 0x01020304u);
    EXPECT_EQ(filter, 0x0506u);
    // 0x3C has bits 2 to 5 set and all others clear, so a stray flag fails the test as well as a
    // missing one.
    EXPECT_EQ(flags, 0x3Cu);
}

// Replies of the wrong size or a refused transfer end the command with an error, never with
// an old or zero value reported as success.
TEST_F(Pellum, FaultyRepliesAreErrors) {
    // Cuts the board's replies to three bytes. Both a status query and a wheel read have to notice
    // the short reply.
    board->replyBytes = 3;
    EXPECT_EQ(Run(zq_std_mono_busy_check, {}), E_FAIL);
    auto out = NewList();
    EXPECT_EQ(Run(zq_std_read_filterwheel, {}, out), E_FAIL);
    // Gives the replies their normal size back, so the stall below is the only fault in play.
    board->replyBytes = -1;
    board->board->fault = qor::io::usb::SimBoard::Fault::kStall;
    // Only failure as such is checked, not which code the refused transfer gives.
    EXPECT_TRUE(FAILED(Run(zq_std_acc_get_turret_position, {}, out)));
    board->board->fault = qor::io::usb::SimBoard::Fault::kNone;
    // The same command succeeds once the fault is gone, so a failed transfer leaves nothing behind
    // that blocks the next one.
    EXPECT_EQ(Run(zq_std_acc_get_turret_position, {}, out), S_OK);
}

TEST_F(Pellum, InitialisationThatNeverEndsTimesOut) {
    board->initStatus = 1; // never ready
    EXPECT_EQ(Run(zq_std_init, {}), CZQPellumCtrlr::kBoardTimeout);
    // The test never moves the manual clock itself, so the time that has passed comes from the
    // waiting during initialisation. It shows that the full ready timeout was used up and that the
    // command did not give up early.
    EXPECT_GE(clock.Milliseconds(), CZQPellumCtrlr::kReadyTimeoutMs);
}

// ---- diagnostics ----

TEST_F(Pellum, UnknownTestIsRefusedByTheQueue) {
    // Board 7 exists but has no test 12. The next line turns it round: test 9 is known, but board
    // 8 is not.
    EXPECT_EQ(ctrl->QueueTest(7, 12), E_FAIL);
    EXPECT_EQ(ctrl->QueueTest(8, 9), E_FAIL);
    // Through the command interface the same pair answers S_OK, so a caller there does not see the
    // refusal in the return code.
    EXPECT_EQ(Run(zq_std_diag_start_test,
                  {{pid::diag_board_token, CComVariant(7L)}, {pid::diag_test_token, CComVariant(12L)}}),
              S_OK);
}

TEST_F(Pellum, AbortWithoutWorkerReturnsAndLaterRequestsAreRefused) {
    // The abort is remembered even before the diagnostics have been set up. Initialising them
    // afterwards still succeeds, but the queue keeps refusing tests with E_ABORT.
    EXPECT_EQ(ctrl->Abort(), S_OK); // no worker: returns at once
    VARIANT_BOOL ok = VARIANT_FALSE;
    ASSERT_EQ(ctrl->InitializeDiagnostics(&ok), S_OK);
    EXPECT_EQ(ok, VARIANT_TRUE);
    EXPECT_EQ(ctrl->QueueTest(7, 15), E_ABORT);
}

TEST_F(Pellum, AbortWithAnEmptyQueue) {
    VARIANT_BOOL ok = VARIANT_FALSE;
    ASSERT_EQ(ctrl->InitializeDiagnostics(&ok), S_OK);
    ASSERT_TRUE(ctrl->DiagnosticWorkerRunning());
    // A second initialisation keeps the one worker and the one board.
    ASSERT_EQ(ctrl->InitializeDiagnostics(&ok), S_OK);
    LONG board = 0;
    BSTR text = nullptr;
    ASSERT_EQ(ctrl->GetFirstBoard(&board, &text), S_OK);
    EXPECT_EQ(board, 7);
    EXPECT_EQ(qor::com::BstrView(text), u"Motor Controller(ZQ ASSY#86139)");
    // The caller owns the board text and has to free it after each call.
    SysFreeString(text);
    // The end of the list is not an error: the call still answers S_OK and sets the board number
    // to -1. A loop over the boards has to test the number, not the result.
    EXPECT_EQ(ctrl->GetNextBoard(&board, &text), S_OK);
    EXPECT_EQ(board, -1);
    SysFreeString(text);
    EXPECT_EQ(ctrl->Abort(), S_OK);
    EXPECT_EQ(ctrl->QueueTest(7, 15), E_ABORT);
    EXPECT_TRUE(ctrl->results.empty());
}

TEST_F(Pellum, AbortReachesTheRunningTestAndDropsTheQueuedOnesUnreported) {
    VARIANT_BOOL ok = VARIANT_FALSE;
    ASSERT_EQ(ctrl->InitializeDiagnostics(&ok), S_OK);
    // Set before the test is queued, because the worker may start it at once and would then run
    // the real FPGA test.
    ctrl->holdFpga = true;
    ASSERT_EQ(ctrl->QueueTest(7, 10), S_OK);
    ASSERT_EQ(ctrl->QueueTest(7, 9), S_OK);
    // Waits until the first test is really running. Without this the abort could find both tests
    // still queued, and nothing would show that it reaches a running one.
    ASSERT_EQ(ctrl->fpgaEntered.Wait(10000), qor::os::WAIT_OBJECT_0);
    // Returns once the running test has ended and the queue is drained.
    EXPECT_EQ(ctrl->Abort(), S_OK);
    // True only if the held test saw the abort. Had it left through its own time bound, this would
    // be false.
    EXPECT_TRUE(ctrl->sawAbort);
    EXPECT_FALSE(ctrl->sramRan);
    EXPECT_TRUE(ctrl->results.empty()); // nothing is reported once the diagnostics abort
    EXPECT_EQ(ctrl->QueueTest(7, 9), E_ABORT);
}

TEST_F(Pellum, UsbHubTestFindsTheDiagnosticDriveByItsLabel) {
    const auto root = std::filesystem::path(qor::os::TempFolder()) / "zqdiag";
    std::filesystem::create_directories(root);
    // The first drive has the right label but its flag is false and its path leads nowhere.
    // Success therefore needs the second one, which also shows that the label is compared without
    // regard to case.
    zqspectro::SetDriveTable([root] {
        return std::vector<zqspectro::RemovableDrive>{{"/nowhere/", "ZQDIAGDEV", false},
                                                      {root.string() + "/", "zqdiagdev", true}};
    });
    EXPECT_EQ(ctrl->TestUSBHub(), S_OK);
    // The test file must not stay behind on the drive.
    EXPECT_FALSE(std::filesystem::exists(root / "wrap.bin"));
    zqspectro::SetDriveTable([] { return std::vector<zqspectro::RemovableDrive>{}; });
    EXPECT_EQ(ctrl->TestUSBHub(), E_FAIL);
    std::filesystem::remove_all(root);
}

TEST_F(Pellum, ProgramEepromWritesTheImageAndItsTrailer) {
    const auto folder = std::filesystem::path(qor::os::TempFolder()) / "zqdnl";
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "usb_bootldr.iic", std::ios::binary) << std::string(100, '\x11');
    std::string image(300, 0);
    // Multiples of 5 cut to a byte take 256 steps to repeat, so bytes lost or written twice show
    // up when the 300 are compared.
    for (size_t i = 0; i < image.size(); ++i)
        image[i] = static_cast<char>(i * 5);
    std::ofstream(folder / "Pellum.iic", std::ios::binary) << image;
    VARIANT_BOOL ok;
    ASSERT_EQ(ctrl->InitializeDiagnostics(&ok), S_OK);
    ASSERT_EQ(ctrl->SetVariable(ctrl->FirmwarePathToken(), CComVariant(folder.string().c_str())), S_OK);
    // Leaves only the transfers of the programming itself for the list below.
    bus.driver().ClearTransfers();
    ASSERT_EQ(ctrl->ProgramEEPROM(), S_OK);
    std::vector<std::string> writes;
    for (const auto& t : bus.driver().Transfers())
        if (t.kind == SimTransfer::Kind::kVendor && t.block.request == 0xA2)
            writes.push_back(qor::os::Format("%04X:%zu", t.block.value, t.data.size()));
    // The order is boot loader, image, trailer. The trailer is written last but sits directly
    // below the image: 0x3FF0 + 16 = 0x4000.
    EXPECT_EQ(writes, (std::vector<std::string>{"0000:100", "4000:300", "3FF0:16"}));
    const auto trailer = board->Eeprom(0x3FF0, 16);
    // The image length is stored with its high byte first: 0x012C = 1 * 256 + 44 = 300.
    EXPECT_EQ(trailer[8], 0x01);
    EXPECT_EQ(trailer[9], 0x2C); // 300
    EXPECT_EQ(board->Eeprom(0x4000, 300), std::vector<uint8_t>(image.begin(), image.end()));
    std::filesystem::remove_all(folder);
}

TEST_F(Pellum, TestsRunOnTheWorkerAndReportTheirResult) {
    board->initPolls = 1;
    VARIANT_BOOL ok;
    ASSERT_EQ(ctrl->InitializeDiagnostics(&ok), S_OK);
    ASSERT_EQ(ctrl->QueueTest(7, 13), S_OK); // filter motor homing: 4 sequences of 4
    ASSERT_EQ(ctrl->done.Wait(qor::os::INFINITE), qor::os::WAIT_OBJECT_0);
    // The event is set before the report method has returned, so the worker may still be busy. The
    // lock keeps the lists still while they are read.
    std::lock_guard<std::mutex> lock(ctrl->mutex);
    EXPECT_EQ(ctrl->results, std::vector<long>{1});
    const auto pairs = std::count_if(ctrl->lines.begin(), ctrl->lines.end(), [](const std::string& l) {
        return l.rfind("[", 0) == 0 &&
               l.find("Filter Motor Counter=1440/Expecting=1440") != std::string::npos;
    });
    // Four sequences of four homings each give 4 * 4 = 16 matching lines. Other status lines are
    // not counted.
    EXPECT_EQ(pairs, 16);
}

} // namespace
