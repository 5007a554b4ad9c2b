// The Garrow board's diagnostics against the simulated board: the queue's tests, the FPGA
// version file, the grating motor with its operator check and turret identity, the filter wheel
// step counters, slits and mirrors, and the firmware reload after an aborted memory test.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>

#include "qor/com/msgbox.h"
#include "qor/os/paths.h"
#include "qor/os/text.h"
#include "spectro_support.h"
#include "usbboards_sim.h"
#include "zqhw/test_reporter.h"
#include "zqspectro/garrow.h"

namespace {

using namespace zqtest;
using namespace zqhw;
using qor::sim::usbboards::MotorBoard;

// Runs the diagnostics of CZQGarrowCtrlr on a simulated motor board and checks them from two
// sides: the lines the controller reports and the moves, registers and counters the board keeps. A
// recording subclass is registered as a controller class under its own type number, so the normal
// connection path creates it, and the fixture then takes the raw controller out of the interface
// object. The tests call the diagnostic methods directly on that pointer. Operator questions are
// answered by a scripted dialog that reads one global outcome, which the fixture resets for each
// test.
constexpr long kRecorderType = 9032;

// Keeps a copy of each reported line and still passes the report on to the base class, so the
// controller behaves as it does without the recording.
class RecordingGarrow : public CZQGarrowCtrlr {
public:
    using CZQGarrowCtrlr::CZQGarrowCtrlr;
    HRESULT ReportTestStatus(const char* text, long token) override {
        // A null text is stored as an empty line, because building a std::string from a null
        // pointer is undefined; the base still gets the original pointer.
        lines.emplace_back(text ? text : "");
        return CZQGarrowCtrlr::ReportTestStatus(text, token);
    }
    // Looks for a part of a line in everything reported since the controller was created. The
    // lines are not cleared between calls, so a match may come from an earlier diagnostic in the
    // same test.
    bool Saw(const std::string& part) const {
        for (const auto& l : lines)
            if (l.find(part) != std::string::npos) return true;
        return false;
    }
    std::vector<std::string> lines;
};

// An operator who answers every check with the button in `outcome` (0 Failed, 1 Passed).
std::atomic<long> g_outcome{1};
// Stands in for the dialog without waiting for anyone: RunModal returns at once, and the answer is
// read from the global when asked for, so a test can change it between two runs without a new
// factory.
class ScriptedOperator : public OperatorInputDialog {
public:
    void SetTexts(const std::string& board, const std::string& test, const std::string&) override {
        shown = board + "::" + test;
    }
    int RunModal() override { return 1; }
    long Outcome() const override { return g_outcome; }
    void EnableButtons(bool) override {}
    void Show(bool) override {}
    void Refresh() override {}
    std::string shown;
};

class GarrowDiag : public ::testing::Test {
protected:
    void SetUp() override {
        SetUpCom();
        CZQUSBFirmwareLoader::ResetLastImage();
        // The class has to be registered before the connection is made, since the connection below
        // asks for it by kRecorderType.
        AddControllerClass({ControllerKey::kUsbControllerType, kRecorderType, "RecordingGarrow",
                            [](const ControllerArgs& a) { return new RecordingGarrow(a.comm); }, false, "",
                            "", false, false});
        board = std::make_unique<MotorBoard>(bus, 0, true);
        ASSERT_EQ(itf.CoCreateInstance(CLSID_ZQControllerInterface), S_OK);
        auto l = UsbParams(0x101);
        AddI4(l, pid::controller_type, kRecorderType);
        ASSERT_EQ(itf->ConnectToController(l), S_OK) << ErrorText();
        // The cast gives null if the connection created some other controller class, which the
        // next check turns into a clear failure.
        ctrl = dynamic_cast<RecordingGarrow*>(static_cast<CZQControllerInterface*>(itf.p)->Controller());
        ASSERT_NE(ctrl, nullptr);
        // The outcome outlives a test, and the grating motor test leaves it at 0, so it is set
        // back to Passed here.
        g_outcome = 1;
        SetOperatorDialogFactory([] { return std::make_unique<ScriptedOperator>(); });
    }
    void TearDown() override {
        SetOperatorDialogFactory(nullptr);
        // The controller goes before its class is unregistered, and ctrl must not be used after
        // this. The version file is removed here as well, so that one left by a test that stopped
        // early cannot change what the next test expects.
        itf.Release();
        RemoveControllerClasses(ControllerKey::kUsbControllerType, kRecorderType);
        std::filesystem::remove(qor::os::NativePath("C:\\ZQ_DNL\\FPGA Version.txt"));
    }

    // The declaration order matters, as members are destroyed in reverse: the scoped clock goes
    // before the clock it was given, and the board before the bus it sits on.
    qor::os::ManualClock clock;
    qor::os::ScopedClock scoped{clock};
    qor::sim::UsbBus bus;
    std::unique_ptr<MotorBoard> board;
    CComPtr<IZQControllerInterface> itf;
    // Borrowed from the object behind itf; it is not to be deleted here.
    RecordingGarrow* ctrl = nullptr;
};

TEST_F(GarrowDiag, BoardAndTests) {
    VARIANT_BOOL ok = VARIANT_FALSE;
    ASSERT_EQ(ctrl->InitializeDiagnostics(&ok), S_OK);
    EXPECT_EQ(ok, VARIANT_TRUE);
    LONG token = 0;
    BSTR text = nullptr;
    ASSERT_EQ(ctrl->GetFirstBoard(&token, &text), S_OK);
    EXPECT_EQ(token, 10);
    EXPECT_EQ(qor::com::BstrView(text), u"Motor Controller(ZQ ASSY#861305)");
    SysFreeString(text);
    std::vector<long> tests;
    // The end of the list is a successful call with a negative token, so both the result and the
    // token are tested.
    for (HRESULT hr = ctrl->GetFirstTest(10, &token, &text); SUCCEEDED(hr) && token >= 0;
         hr = ctrl->GetNextTest(10, &token, &text)) {
        tests.push_back(token);
        SysFreeString(text);
    }
    // Frees the string of the call that ended the loop, which the loop body did not reach;
    // SysFreeString accepts null.
    SysFreeString(text);
    EXPECT_EQ(tests, (std::vector<long>{9, 11, 10, 14, 13, 30, 31, 32, 15, 16}));
    // Test 12 is not in the list above, and 7 is not the token of the board; either one alone is
    // enough for a refusal.
    EXPECT_EQ(ctrl->QueueTest(10, 12), E_FAIL);
    EXPECT_EQ(ctrl->QueueTest(7, 9), E_FAIL);
}

TEST_F(GarrowDiag, FpgaVersionFile) {
    // The number is read from after the colon up to the first character that is no digit, so
    // "V:12x" gives 12. Without a colon the result is the default, 2.
    struct {
        const char* text;
        long version;
    } cases[] = {{"Version:7", 7}, {"Version:42\r\n", 42}, {"FPGA:123", 123}, {"V:12x", 12}, {"no colon", 2}};
    for (const auto& c : cases)
        EXPECT_EQ(CZQGarrowCtrlr::ParseFpgaVersion(c.text, true), c.version) << c.text;
    // With false as the second argument the text is ignored: the result is 2, not 9.
    EXPECT_EQ(CZQGarrowCtrlr::ParseFpgaVersion("V:9", false), 2);

    const std::string path = qor::os::NativePath("C:\\ZQ_DNL\\FPGA Version.txt");
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path) << "FPGA Version:42\r\n";
    // The version found is the byte at this address, compared for equality with the 42 of the
    // file: 41 fails below, although it is only one less.
    board->ram[0x807D] = 42;
    EXPECT_EQ(ctrl->TestFPGA(), S_OK);
    EXPECT_TRUE(ctrl->Saw("Expected FPGA Verion: 42     Found FPGA Version: 42   - PASSED"));
    board->ram[0x807D] = 41;
    EXPECT_EQ(ctrl->TestFPGA(), E_FAIL);
    EXPECT_TRUE(ctrl->Saw("Expected FPGA Verion: 42     Found FPGA Version: 41   +++FAILED"));
    // No file and no dialog: version 2 expected.
    std::filesystem::remove(path);
    board->ram[0x807D] = 2;
    EXPECT_EQ(ctrl->TestFPGA(), S_OK);
}

// The accepted identities are 1 to 3, so 0 is just under the lower limit. The identity is read
// after the voltage check and before any turret move, which is why one drive move is still
// recorded.
TEST_F(GarrowDiag, TurretIdentityZeroFailsAtOnce) {
    board->turretId = 0;
    EXPECT_EQ(ctrl->TestGratingMotor(), E_FAIL);
    EXPECT_TRUE(ctrl->Saw("Invalid Turret Position: 0 \tTURRET_READ={VAL:0;LO:1;HI:3;++FAILED}"));
    EXPECT_TRUE(board->turretMoves.empty()); // no moves, no limit tests
    EXPECT_EQ(board->moves.size(), 1u);      // only the 1.0 of the voltage check
}

TEST_F(GarrowDiag, GratingMotorPassesWithTheOperatorsAnswer) {
    EXPECT_EQ(ctrl->TestGratingMotor(), S_OK);
    EXPECT_EQ(board->turretMoves, (std::vector<int>{1, 2, 0})); // 2, 3, 1 one-based
    // The whole list is compared, so this check belongs before the second run below.
    EXPECT_EQ(board->moves, (std::vector<float>{1.0f, -1100.0f, 1600.0f, 0.0f}));
    EXPECT_TRUE(ctrl->Saw("MicroStepping Voltage Checks - PASSED"));
    // Only the answer changes and the board is left alone, so the failure that follows comes from
    // the operator's answer.
    g_outcome = 0;
    EXPECT_EQ(ctrl->TestGratingMotor(), E_FAIL);
    EXPECT_TRUE(ctrl->Saw("MicroStepping Voltage Checks +++ FAILED"));
}

TEST_F(GarrowDiag, FilterWheelStepCounters) {
    // The counter may differ from 11523 by up to 8 either way, limits included: 11515 and 11531
    // pass, 11514 and 11532 fail.
    struct {
        uint16_t counter2;
        HRESULT result;
    } cases[] = {{11523, S_OK}, {11531, S_OK}, {11515, S_OK}, {11532, E_FAIL}, {11514, E_FAIL}};
    for (const auto& c : cases) {
        board->deviceCounter[1] = c.counter2;
        EXPECT_EQ(ctrl->TestFilterMotorHoming(), c.result) << c.counter2;
    }
    // The counter is put back to a passing value first, so that the cleared register is the only
    // cause of the failure: 0x00 masked with 0x40 is 0, not the 0x40 expected.
    board->deviceCounter[1] = 11523;
    board->deviceRegister[0] = 0x00;
    EXPECT_EQ(ctrl->TestFilterMotorHoming(), E_FAIL);
    EXPECT_TRUE(
        ctrl->Saw("!Filter Wheel 1 Initialization Failed! SysStatusReg3 0x00  \tFW1_INIT={SysReg3Val:0x0;"
                  "Mask:0x40;ExpVal:0x40;++FAILED}"));
}

TEST_F(GarrowDiag, SlitsAndMirrors) {
    board->deviceRegister[4] = 0x00; // slit 2
    EXPECT_EQ(ctrl->TestSlitHoming(), E_FAIL);
    EXPECT_TRUE(ctrl->Saw("!Slit 2 Initialization Failed!"));
    // Slit 3 is still reported after slit 2 has failed, so one bad slit does not end the test
    // early.
    EXPECT_TRUE(ctrl->Saw("Slit 3 Initialization SysStatusReg3 0x40 "));
    EXPECT_EQ(ctrl->TestMirrors(), S_OK);
    // The other bits of the register are masked out: 0xd0 & 0x40 is 0x40, a pass.
    EXPECT_TRUE(ctrl->Saw("MIRROR2_MOVE={POS:Front;SysReg3Val:0xd0;Mask:0x40;ExpVal:0x40}"));
    EXPECT_EQ(ctrl->TestShutter(), S_OK);
    EXPECT_EQ(board->shutterOpens, 4);
    EXPECT_EQ(board->shutterCloses, 4);
}

TEST_F(GarrowDiag, AbortedMemoryTestStillReloadsTheFirmware) {
    ASSERT_EQ(ctrl->Abort(), S_OK); // no worker: returns at once, the flag stays set
    // Called directly on this thread instead of through the queue, so the reload is over when the
    // call returns.
    ctrl->DoTest(10, 9);
    EXPECT_EQ(board->board->productId, 0x101); // the Garrow firmware runs again
    std::lock_guard<std::mutex> lock(board->mutex);
}

TEST_F(GarrowDiag, ProgramEepromPutsTheFirmwareAt0x2100) {
    const auto folder = std::filesystem::path(qor::os::TempFolder()) / "dravik";
    std::filesystem::create_directories(folder);
    // The two files hold different letters, so the bytes read back show which file was written
    // where.
    std::ofstream(folder / "usb_bootldr.iic", std::ios::binary) << std::string(64, 'b');
    std::ofstream(folder / "Dravik.iic", std::ios::binary) << std::string(700, 'd');
    ASSERT_EQ(ctrl->SetVariable(ctrl->FirmwarePathToken(), CComVariant(folder.string().c_str())), S_OK);
    ASSERT_EQ(ctrl->ProgramEEPROM(), S_OK);
    const auto trailer = board->Eeprom(0x20F0, 10);
    // The last two bytes are the length of the firmware, high byte first: 0x02BC is 700, the size
    // of Dravik.iic. A file of another size needs other bytes here.
    EXPECT_EQ(trailer, (std::vector<uint8_t>{0xDE, 0xAD, 0xBE, 0xEF, 0, 0, 0, 0, 0x02, 0xBC}));
    EXPECT_EQ(board->Eeprom(0x2100, 700), std::vector<uint8_t>(700, 'd'));
    std::filesystem::remove_all(folder);
}

} // namespace
