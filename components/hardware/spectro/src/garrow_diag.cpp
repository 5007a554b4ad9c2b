// Board diagnostics of the Garrow motor controller: board 10 and its ten tests, on the Pellum
// controller's worker.
#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "qor/os/clock.h"
#include "qor/os/file.h"
#include "qor/os/paths.h"
#include "qor/os/text.h"
#include "zqhw/trace.h"
#include "zqspectro/fpga_version.h"
#include "zqspectro/garrow.h"

namespace {

// The same ten tokens appear in three places: here, in InitializeDiagnostics and in the switch in
// DoTest. A new test needs an entry in each, or it is listed but refused, or offered but ends in
// E_FAIL.
constexpr long kGarrowTests[] = {9, 11, 10, 14, 13, 30, 31, 32, 15, 16};
constexpr const char* kFpgaVersionFile = "C:\\ZQ_DNL\\FPGA Version.txt";

// Guards g_fileDialog, which is shared by all controller objects. It is held just long enough to
// store or copy the hook.
std::mutex g_hookMutex;
CZQGarrowCtrlr::FileDialogHook g_fileDialog;

// The attribute sits on a separate declaration because GCC does not take it on a definition. It
// lets the compiler check literal formats against their arguments; formats passed in as variables,
// as in CheckRegister, get no such check and must be matched by hand.
std::string F(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string F(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string s = qor::os::FormatV(format, args);
    va_end(args);
    return s;
}

} // namespace

// Replaces the hook for every controller in the process. With an empty hook, TestFPGA asks for no
// file and goes on without one.
void CZQGarrowCtrlr::SetFileDialogHook(FileDialogHook hook) {
    std::lock_guard<std::mutex> lock(g_hookMutex);
    g_fileDialog = std::move(hook);
}

// The image is built on the first call and kept until the program ends, so the pointer stays valid
// between reloads and the caller must not free it.
const HexImageRecord* CZQGarrowCtrlr::GarrowImage() {
    static const std::vector<HexImageRecord> image = MakeFirmwareImage(0x02, 0x62);
    return image.data();
}

HRESULT CZQGarrowCtrlr::InitializeDiagnostics(VARIANT_BOOL* successful) {
    // When diagnostics are already running, the call ends here with S_OK, so the board is not
    // built and installed a second time.
    if (DiagnosticsUp(successful)) return S_OK;
    if (!StartDiagnostics()) return E_FAIL;
    auto board = std::make_unique<CZQBoardDiagnostic>();
    board->SetToken(kBoard);
    board->SetDescription(u"Motor Controller(ZQ ASSY#861305)");
    board->AddTest(9, u"SRAM Memory Test");
    board->AddTest(11, u"EEPROM Test (aprox 10min)");
    board->AddTest(10, u"FPGA Test");
    board->AddTest(14, u"Grating Motor");
    board->AddTest(13, u"Filter Motor Homing");
    board->AddTest(30, u"Slit Motor Homing");
    board->AddTest(31, u"Mirror Motor Homing");
    board->AddTest(32, u"Shutter (Internal/External)");
    board->AddTest(15, u"Dravik USB Hub Test");
    board->AddTest(16, u"Program EEPROM with Firmware");
    // Ownership of the board moves away here, so every test has to be added before this line;
    // afterwards the local pointer is empty.
    InstallDiagnosticBoard(std::move(board), successful);
    return S_OK;
}

// Both tokens must fit: board 10 with test 14 gives true, while board 10 with test 12, or another
// board with test 14, gives false.
bool CZQGarrowCtrlr::OffersTest(long boardToken, long testToken) const {
    return boardToken == kBoard &&
           std::find(std::begin(kGarrowTests), std::end(kGarrowTests), testToken) != std::end(kGarrowTests);
}

// The order matters: the image goes down first, the five-second pause gives the device time to
// come back up, and then it is reopened under kProductId. A negative download result ends the call
// before the pause.
HRESULT CZQGarrowCtrlr::ReloadFirmware() {
    if (m_loader.DownloadImage(GarrowImage(), 0, 0) < 0) return E_FAIL;
    qor::os::Sleep(5000);
    return m_loader.ReopenDevice(kProductId, 500);
}

// The whole dispatch runs inside RunTimedTest, which receives the chosen test's HRESULT. A foreign
// board token or an unknown test token yields E_FAIL without touching the hardware from here.
HRESULT CZQGarrowCtrlr::DoTest(long boardToken, long testToken) {
    return RunTimedTest([&]() -> HRESULT {
        if (boardToken != kBoard) return E_FAIL;
        HRESULT result = E_FAIL;
        switch (testToken) {
        case 9:
        case 11:
            // A ComError is turned into its HRESULT here so that control still reaches the reload
            // below. Both memory tests need that step, since TestSRAM replaces the running
            // firmware with a boot image and overwrites RAM.
            try {
                result = testToken == 9 ? TestSRAM() : TestEEPROM();
            } catch (const ComError& e) {
                result = e.Error();
            }
            // Whatever the test found, the board gets its firmware back before the report.
            ReloadFirmware();
            // The caller sees the memory test's own verdict; the outcome of the reload does not
            // enter into it.
            return result;
        case 10:
            return TestFPGA();
        case 14:
            return TestGratingMotor();
        case 13:
            return TestFilterMotorHoming();
        case 30:
            return TestSlitHoming();
        case 31:
            return TestMirrors();
        case 32:
            return TestShutter();
        case 15:
            return TestUSBHub();
        case 16:
            return ProgramEEPROM();
        default:
            return E_FAIL;
        }
    });
}

// Checks RAM in code space, then in data space, then looks for overlap between the two. The first
// bad block sets failed, and the later stages then do nothing. It leaves test bytes in RAM and
// relies on DoTest to restore the firmware.
HRESULT CZQGarrowCtrlr::TestSRAM() {
    HRESULT hr = m_loader.DownloadBootImage2(5000, 1);
    if (FAILED(hr)) return hr;
    uint8_t revision = 0;
    m_loader.ReadRam(0xE60A, 1, &revision, 1);
    uint32_t start = 0x4000;
    // From revision 4 on, bit 0 of 0xE628 decides where testing starts. The code writes 0, then 1,
    // and checks that the bit follows each time. If it does, start stays 0x4000; if it reads 0
    // both times, followed1 is false and start becomes 0x2000. Lower revisions skip the probe and
    // keep 0x4000.
    if (revision >= 4) {
        uint8_t saved = 0, v = 0, back = 0;
        m_loader.ReadRam(0xE628, 1, &saved, 1);
        m_loader.WriteRam(0xE628, 1, &v, 1);
        m_loader.ReadRam(0xE628, 1, &back, 1);
        const bool followed0 = (back & 1) == 0;
        v = 1;
        m_loader.WriteRam(0xE628, 1, &v, 1);
        m_loader.ReadRam(0xE628, 1, &back, 1);
        const bool followed1 = (back & 1) == 1;
        // Puts the register's earlier value back, whatever the probe showed.
        m_loader.WriteRam(0xE628, 1, &saved, 1);
        start = followed0 && followed1 ? 0x4000 : 0x2000;
    }
    // The last address tested, not one past it. Blocks start at multiples of 256, so the final one
    // starts at 0x7F00 and ends exactly at 0x7FFF: 64 blocks from 0x4000, or 96 from 0x2000.
    constexpr uint32_t kEnd = 0x7FFF;
    bool failed = false;
    std::vector<uint8_t> block(256), back(256);
    // Each block holds 0 to 255, and start is a multiple of 256, so every byte equals the low byte
    // of its address: 0x4123 holds 0x23. Each block is read back right after it is written. The
    // external argument selects the space, 1 for code and 0 for data.
    auto increments = [&](int external, const char* title) {
        const std::string t = F(title, start, kEnd);
        ReportTestStatusText(t.c_str());
        ReportTestStatusTagged(t.c_str());
        for (uint32_t a = start; a < kEnd && !Aborting(); a += 256) {
            for (int i = 0; i < 256; ++i)
                block[i] = static_cast<uint8_t>(i);
            m_loader.WriteRam(static_cast<uint16_t>(a), 256, block.data(), external);
            m_loader.ReadRam(static_cast<uint16_t>(a), 256, back.data(), external);
            if (!CompareBlock("SRAM", "SRAM_READ", a, block.data(), back.data(), 256)) {
                failed = true;
                return;
            }
        }
    };
    // Unlike increments, this fills the whole range with one value before reading any of it back.
    // The check at the top of the loop also makes the call a no-op once failed is set or an abort
    // is requested.
    auto patterns = [&](int external, std::initializer_list<uint8_t> list, const char* title) {
        for (uint8_t pattern : list) {
            if (Aborting() || failed) return;
            const std::string t = F(title, start, kEnd, pattern);
            ReportTestStatusText(t.c_str());
            ReportTestStatusTagged(t.c_str());
            std::fill(block.begin(), block.end(), pattern);
            for (uint32_t a = start; a < kEnd && !Aborting(); a += 256)
                m_loader.WriteRam(static_cast<uint16_t>(a), 256, block.data(), external);
            ReportTestStatusText(F("Reading RAM 0x%04X-0x%04X", start, kEnd).c_str());
            for (uint32_t a = start; a < kEnd && !Aborting(); a += 256) {
                m_loader.ReadRam(static_cast<uint16_t>(a), 256, back.data(), external);
                if (!CompareBlock("SRAM", "SRAM_READ", a, block.data(), back.data(), 256)) {
                    failed = true;
                    return;
                }
            }
        }
    };
    increments(1, "SRAM (Code Space) Test 0x%04X-0x%04X Increment Bytes");
    // The last pattern must stay 0xAA, because the overlap check at the end expects to find it
    // still in code space.
    patterns(1, {0x00, 0xFF, 0x55, 0xAA}, "SRAM Test (Code Space) 0x%04X-0x%04X [0x%04X]");
    if (!Aborting() && !failed) increments(0, "SRAM (Data Space) Test 0x%04X-0x%04X Increment Bytes");
    // The order is reversed so that data space ends up holding 0x00, which differs from the 0xAA
    // left in code space.
    patterns(0, {0xAA, 0x55, 0xFF, 0x00}, "SRAM Test (Data Space) 0x%04X-0x%04X [0x%04X]");
    // Reads code space again without writing. It should still hold 0xAA; if the data-space writes
    // had landed in the same memory, the blocks would now read 0x00 and the comparison would fail.
    if (!Aborting() && !failed) {
        const std::string t =
            F("SRAM Test Code Space Overlap Check  0x%04X-0x%04X [0x%04X]", start, kEnd, 0xAA);
        ReportTestStatusText(t.c_str());
        ReportTestStatusTagged(t.c_str());
        ReportTestStatusText(F("Reading RAM 0x%04X-0x%04X", start, kEnd).c_str());
        std::fill(block.begin(), block.end(), 0xAA);
        for (uint32_t a = start; a < kEnd && !Aborting(); a += 256) {
            m_loader.ReadRam(static_cast<uint16_t>(a), 256, back.data(), 1);
            if (!CompareBlock("SRAM", "SRAM_READ", a, block.data(), back.data(), 256)) {
                failed = true;
                break;
            }
        }
    }
    // A mismatch outranks an abort: if a block failed and the operator also aborted, the result is
    // E_FAIL. E_ABORT means that no mismatch was seen before the stop.
    return failed ? E_FAIL : Aborting() ? E_ABORT : S_OK;
}

long CZQGarrowCtrlr::ParseFpgaVersion(const std::string& text, bool haveFile) {
    return zqspectro::ParseFpgaVersion(text, haveFile);
}

// Works in two stages. The version byte read from the board must equal the one expected from the
// version file, and only then are four registers written and read back with four patterns.
HRESULT CZQGarrowCtrlr::TestFPGA() {
    static const char* kTitle = " FPGA Test";
    ReportTestStatusText(" ");
    ReportTestStatusTagged(kTitle);
    std::error_code ec;
    // The overload taking an error code does not throw; a path that cannot be examined counts as
    // absent and leads to the file prompt.
    if (!std::filesystem::is_regular_file(qor::os::FindPath(kFpgaVersionFile), ec)) {
        FileDialogHook hook;
        {
            // The hook is copied under the lock and called after it is released, so a dialog left
            // open does not block SetFileDialogHook.
            std::lock_guard<std::mutex> lock(g_hookMutex);
            hook = g_fileDialog;
        }
        const std::string chosen =
            hook ? hook("FPGA Version Load", "Text Files (*.txt)|*.txt|AllFiles (*.*)|*.*||", "\\..\\ZQ_DNL",
                        "FPGA Version")
                 : std::string();
        // The chosen file is copied to the standard place, where the open below and later runs
        // look for it. An empty choice copies nothing, and the test carries on to the comparison.
        if (!chosen.empty())
            qor::os::CopyFile(qor::os::FindPath(chosen), qor::os::NativePath(kFpgaVersionFile));
    }
    // The path is looked up afresh, since the copy above may have just created the file.
    std::ifstream file(qor::os::FindPath(kFpgaVersionFile), std::ios::binary);
    const bool haveFile = static_cast<bool>(file);
    const std::string text = haveFile ? zqspectro::ReadFpgaVersionText(file) : std::string();
    const long expected = ParseFpgaVersion(text, haveFile);
    uint8_t found = 0;
    m_loader.ReadRam(0x807D, 1, &found, 1);
    ReportTestStatusPair(kTitle, " ");
    ReportTestStatusPair(kTitle, F("FPGA Board ID Register Test [%#4x]", 0x807D).c_str());
    ReportTestStatusPair(kTitle,
                         F("Expected FPGA Verion: %i     Found FPGA Version: %i   %s",
                           static_cast<int>(expected), found, expected == found ? "- PASSED" : "+++FAILED")
                             .c_str());
    ReportTestStatusPair(kTitle, " ");
    // A version mismatch stops here, before any FPGA register is written.
    if (expected != found) return E_FAIL;
    uint8_t zero = 0;
    m_loader.WriteRam(0x807F, 1, &zero, 1);
    bool failed = false;
    const uint16_t registers[] = {0x804A, 0x804B, 0x804C, 0x804D};
    for (uint8_t pattern : {0x00, 0xFF, 0x55, 0xAA}) {
        if (Aborting() || failed) break;
        ReportTestStatusPair(kTitle, F("FPGA Registers Test [0x%04X]", pattern).c_str());
        for (uint16_t r : registers)
            if (!Aborting()) m_loader.WriteRam(r, 1, &pattern, 1);
        ReportTestStatusPair(kTitle, "Reading FPGA Registers");
        // All four registers are read even after a mismatch, so the report names each bad one for
        // this pattern. The failed flag then keeps the next pattern from starting.
        for (uint16_t r : registers) {
            if (Aborting()) break;
            uint8_t read = 0;
            m_loader.ReadRam(r, 1, &read, 1);
            if (read != pattern) {
                ReportTestStatusText(
                    F("ERROR! FPGA REG 0x%04X, Set to 0x%02X, Read 0x%02X ", r, pattern, read).c_str());
                failed = true;
            }
        }
    }
    return failed ? E_FAIL : Aborting() ? E_ABORT : S_OK;
}

// Passes when every bit of mask is set in value and ignores the rest: with mask 0x40, 0x5A passes
// and 0x30 fails. The texts are printf formats, one integer for the text and three for the record
// (value, mask, expected). On a pass, *result is left alone, so several checks can share one
// result and an earlier failure survives.
bool CZQGarrowCtrlr::CheckRegister(uint8_t value, uint8_t mask, const std::string& passText,
                                   const std::string& passRecord, const std::string& failText,
                                   const std::string& failRecord, HRESULT* result) {
    if ((value & mask) == mask) {
        ReportTestStatusPair(F(passText.c_str(), value).c_str(),
                             F(passRecord.c_str(), value, mask, mask).c_str());
        return true;
    }
    ReportTestStatusPair(F(failText.c_str(), value).c_str(),
                         F(failRecord.c_str(), value, mask, mask).c_str());
    *result = E_FAIL;
    return false;
}

// Runs the voltage check, homing sensors, turret and limit switches in that order, and a stage
// that fails its check ends the test. An operator has to be present, because the first stage waits
// for an answer.
HRESULT CZQGarrowCtrlr::TestGratingMotor() {
    ReportTestStatusTagged("MicroStepping Drive Ciruit Voltage Check");
    ReportTestStatusPair("Grating Motor Test", " ");
    uint8_t reg1 = 0, reg2 = 0;
    MoveDriveAndWait(1.0f, &reg1, &reg2);
    ReportTestStatusText("Check U8 Pin 5, Pin 7 Voltages");
    m_reporter.SetOperatorTexts("Dravik (861305)", "MicroStepping Drive Circuit Voltage Check",
                                "U8 -  Pin 5 Voltage should be Approx. 1V\n"
                                "The + side of C67 Should be Approx. 2 times the U8 Pin 5 Voltage (2V)");
    m_reporter.AskOperator();
    // Only the answer 1 counts as a pass; any other value fails the test before the homing stage.
    if (m_reporter.OperatorAnswer() != 1) {
        ReportTestStatusText("MicroStepping Voltage Checks +++ FAILED");
        return E_FAIL;
    }
    ReportTestStatusText("MicroStepping Voltage Checks - PASSED");
    ReportTestStatusPair("MicroStepping Voltage Checks - PASSED", " ");

    HRESULT result = S_OK;
    ReportTestStatusTagged("Grating Motor Coarse/Fine Sensor Homing Test");
    {
        // The lock covers both calls so that another thread taking it cannot slip a request
        // between preparing and executing. The block ends before the wait, so the lock is not held
        // from here while the motor runs.
        std::lock_guard<std::recursive_mutex> lock(m_requestLock);
        PrepareRead(1, 128, 1);
        Execute(nullptr);
    }
    // Polls until the motor is no longer busy. The sensor checks below use the reg1 value left by
    // these status reads.
    HRESULT hr = WaitWhile([&](bool* busy) { return ReadMotorStatus(busy, nullptr, &reg1, &reg2); },
                           "CZQGarrowCtrlr::TestGratingMotor");
    if (FAILED(hr)) return hr;
    // Both sensors are checked before returning, so one run can report two failures. With reg1 at
    // 0x10 the coarse sensor passes, the fine one is reported, and the test ends with E_FAIL.
    if (!(reg1 & 0x10)) {
        ReportTestStatusPair(
            F("!Coarse Sensor Failure! SysStatusReg1 0x%02X ", reg1).c_str(),
            F("SENSOR_READ={TYPE:'Coarse';SysReg1Val:0x%x;Mask:0x%x;ExpVal:0x%x}", reg1, 0x10, 0x10).c_str());
        result = E_FAIL;
    }
    if (!(reg1 & 0x20)) {
        ReportTestStatusPair(
            F("!Fine Sensor Failure! SysStatusReg1 0x%02X ", reg1).c_str(),
            F("SENSOR_READ={TYPE:'Fine';SysReg1Val:0x%x;Mask:0x%x;ExpVal:0x%x}", reg1, 0x20, 0x20).c_str());
        result = E_FAIL;
    }
    if (result != S_OK) return result;
    ReportTestStatusPair(F("SysStatusReg1 0x%02X ", reg1).c_str(),
                         F("SENSOR_READ={SysReg1Val:0x%x;Mask:0x%x;ExpVal:0x%x}", reg1, 0x30, 0x30).c_str());
    ReportTestStatusTagged("Turret ID Sensor Test");
    long turret = 0;
    ReadTurretId(&turret);
    if (turret < 1 || turret > 3) {
        ReportTestStatusPair(
            F("Invalid Turret Position: %d", static_cast<int>(turret)).c_str(),
            F("TURRET_READ={VAL:%d;LO:%d;HI:%d;++FAILED}", static_cast<int>(turret), 1, 3).c_str());
        return E_FAIL;
    }
    // Three moves from any valid position visit all three and end where they began: from 2 the
    // targets are 3, 1 and 2. The remainder wraps 3 back to 1.
    for (int i = 0; i < 3; ++i) {
        const long next = (turret % 3) + 1;
        ReportTestStatusPair(F("Moving to Turret Position %d", static_cast<int>(next)).c_str(),
                             F("TURRET_MOVE={VAL:%d}", static_cast<int>(next)).c_str());
        MoveTurretAndWait(static_cast<uint8_t>(next));
        // The position is read back rather than assumed, and the next target is worked out from
        // this reading.
        ReadTurretId(&turret);
        ReportTestStatusPair(F("Read Current Turret Position %d", static_cast<int>(turret)).c_str(),
                             F("TURRET_READ={VAL:%d}", static_cast<int>(turret)).c_str());
        if (turret < 1 || turret > 3 || turret != next) {
            ReportTestStatusPair(
                F("Invalid Turret Position: %d", static_cast<int>(turret)).c_str(),
                F("TURRET_READ={VAL:%d;ExpVal:%d;++FAILED}", static_cast<int>(turret), static_cast<int>(next))
                    .c_str());
            return E_FAIL;
        }
    }
    // One row per end of travel: the target to drive to, and the bit of the second status register
    // that must be set there.
    struct Limit {
        const char* title;
        float target;
        uint8_t mask;
        const char* failText;
    } limits[] = {{"Grating Motor Low Limit (Limit 1) Sensor Test", -1100.0f, 0x02,
                   "!Low Limit Failed! SysStatusReg2 0x%02X "},
                  {"Grating Motor High Limit (Limit 2) Sensor Test", 1600.0f, 0x04,
                   "!High Limit Failed! SysStatusReg2 0x%02X "}};
    for (const Limit& l : limits) {
        ReportTestStatusTagged(l.title);
        ReportTestStatusPair(F("Target Mono Position %f", l.target).c_str(),
                             F("MONO_MOVE={POS:%f}", l.target).c_str());
        result = MoveDriveAndWait(l.target, &reg1, &reg2);
        if (!CheckRegister(reg2, l.mask, "SysStatusReg2 0x%02X ",
                           "SENSOR_READ={SysReg2Val:0x%x;Mask:0x%x;ExpVal:0x%x}", l.failText,
                           "SENSOR_READ={SysReg2Val:0x%x;Mask:0x%x;ExpVal:0x%x;++FAILED}", &result))
            return result;
    }
    // Once both limits have passed, the drive goes back to position 0, and the result of this move
    // becomes the result of the test.
    result = MoveDriveAndWait(0.0f, &reg1, &reg2);
    ReportTestStatusPair(F("Target Mono Position %f", 0.0).c_str(), F("MONO_MOVE={POS:%f}", 0.0).c_str());
    return result;
}

// Homes the wheels twice. The status registers from the first pass show whether each wheel
// initialized, and the step counters from the second are compared with the expected counts. A
// failed check is recorded and the test goes on, but a failed homing call returns at once.
HRESULT CZQGarrowCtrlr::TestFilterMotorHoming() {
    HRESULT result = S_OK;
    ReportTestStatusTagged("Filter Motor Homing");
    uint8_t reg1 = 0, reg2 = 0;
    uint16_t c1 = 0, c2 = 0;
    HRESULT hr = HomeFilterWheels(&reg1, &c1, &reg2, &c2);
    if (FAILED(hr)) return hr;
    CheckRegister(reg1, 0x40, "Filter Wheel 1 Initialization SysStatusReg3 0x%02X ",
                  "FW1_INIT={SysReg3Val:0x%x;Mask:0x%x;ExpVal:0x%x}",
                  "!Filter Wheel 1 Initialization Failed! SysStatusReg3 0x%02X ",
                  "FW1_INIT={SysReg3Val:0x%x;Mask:0x%x;ExpVal:0x%x;++FAILED}", &result);
    CheckRegister(reg2, 0x40, "Filter Wheel 2 Initialization SysStatusReg3 0x%02X ",
                  "FW2_INIT={SysReg3Val:0x%x;Mask:0x%x;ExpVal:0x%x}",
                  "!Filter Wheel 2 Initialization Failed! SysStatusReg3 0x%02X ",
                  "FW2_INIT={SysReg3Val:0x%x;Mask:0x%x;ExpVal:0x%x;++FAILED}", &result);
    hr = HomeFilterWheels(&reg1, &c1, &reg2, &c2);
    if (FAILED(hr)) return hr;
    constexpr int kWheel1 = 1440, kWheel2 = 11523;
    // The quotient is about 8.003 and truncates to 8, so wheel 2 passes from 11515 to 11531 steps.
    // Wheel 1 is allowed one step either way, 1439 to 1441.
    const int tolerance2 = static_cast<int>(11523.999996 / 1440.0);
    // The unsigned 16-bit count is promoted to int before the subtraction, so a count below the
    // target gives a negative difference and not a wrapped one.
    if (std::abs(c1 - kWheel1) <= 1) {
        ReportTestStatusPair("Filter Wheel 1 Init Step Counter = ",
                             F("FW1_INIT={STEP_COUNT:%d;ExpVal:%d}", c1, kWheel1).c_str());
    } else {
        ReportTestStatusPair("!Filter Wheel 1 Init Failed! Step Counter = ",
                             F("FW1_INIT={STEP_COUNT:%d;ExpVal:%d;++FAILED}", c1, kWheel1).c_str());
        result = E_FAIL;
    }
    if (std::abs(c2 - kWheel2) > tolerance2) {
        ReportTestStatusPair("!Filter Wheel 2 Init Failed! Step Counter = ",
                             F("FW2_INIT={STEP_COUNT:%d;ExpVal:%d;++FAILED}", c2, kWheel2).c_str());
        result = E_FAIL;
    } else {
        ReportTestStatusPair("Filter Wheel 2 Init Step Counter = ",
                             F("FW2_INIT={STEP_COUNT:%d;ExpVal:%d}", c2, kWheel2).c_str());
    }
    return result;
}

// Homes slits 0 to 3 in turn and looks for bit 0x40 in each status register. A clear bit marks the
// test as failed but the other slits still run; a failed HomeSlit call ends it.
HRESULT CZQGarrowCtrlr::TestSlitHoming() {
    HRESULT result = S_OK;
    ReportTestStatusTagged("Slit Motor Homing");
    for (long slit = 0; slit < 4; ++slit) {
        uint8_t reg = 0;
        const HRESULT hr = HomeSlit(slit, &reg);
        if (FAILED(hr)) return hr;
        if (reg & 0x40) {
            ReportTestStatusPair(
                F("Slit %d Initialization SysStatusReg3 0x%02X ", static_cast<int>(slit), reg).c_str(),
                F("SLIT_INIT={DEV_IDX:%d;SysReg3Val:0x%x;Mask:0x%x;ExpVal:0x%x}", static_cast<int>(slit), reg,
                  0x40, 0x40)
                    .c_str());
        } else {
            ReportTestStatusPair(
                F("!Slit %d Initialization Failed! SysStatusReg3 0x%02X ", static_cast<int>(slit), reg)
                    .c_str(),
                F("SLIT_INIT={DEV_IDX:%d;SysReg3Val:0x%x;Mask:0x%x;ExpVal:0x%x;++FAILED}",
                  static_cast<int>(slit), reg, 0x40, 0x40)
                    .c_str());
            result = E_FAIL;
        }
    }
    return result;
}

HRESULT CZQGarrowCtrlr::TestMirrors() {
    HRESULT result = S_OK;
    ReportTestStatusTagged("Mirror Tests");
    uint8_t reg1 = 0, reg2 = 0;
    HRESULT hr = HomeMirrors(&reg1, &reg2);
    if (FAILED(hr)) return hr;
    for (int m = 1; m <= 2; ++m) {
        const uint8_t reg = m == 1 ? reg1 : reg2;
        // These strings are formatted twice. F fills in the mirror number and turns each %% into
        // %, leaving a format for CheckRegister: for mirror 1 the text becomes "Mirror 1
        // Initialization SysStatusReg3 0x%02X ", and the register value goes in there.
        CheckRegister(reg, 0x10, F("Mirror %d Initialization SysStatusReg3 0x%%02X ", m),
                      F("MIRROR%d_INIT={SysReg3Val:0x%%x;Mask:0x%%x;ExpVal:0x%%x}", m),
                      F("!Mirror %d Initialization Failed! SysStatusReg3 0x%%02X ", m),
                      F("MIRROR%d_INIT={SysReg3Val:0x%%x;Mask:0x%%x;ExpVal:0x%%x;++FAILED}", m), &result);
    }
    // Mirrors count from 0 here and from 1 in the reports. Position 1 is confirmed by bit 0x80 and
    // position 0 by bit 0x40, so mask and position must change together. Each mirror ends at
    // position 0.
    struct Move {
        long mirror, position;
        uint8_t mask;
        const char* name;
    } moves[] = {{0, 1, 0x80, "Side"}, {0, 0, 0x40, "Front"}, {1, 1, 0x80, "Side"}, {1, 0, 0x40, "Front"}};
    for (const Move& mv : moves) {
        uint8_t reg = 0;
        hr = MoveMirrorAndWait(mv.mirror, mv.position, &reg);
        if (FAILED(hr)) return hr;
        const int n = static_cast<int>(mv.mirror + 1);
        CheckRegister(
            reg, mv.mask, F("Mirror %d Move - %s Position SysStatusReg3 0x%%02X ", n, mv.name),
            F("MIRROR%d_MOVE={POS:%s;SysReg3Val:0x%%x;Mask:0x%%x;ExpVal:0x%%x}", n, mv.name),
            F("!Mirror %d Move - %s Position Failed! SysStatusReg3 0x%%02X ", n, mv.name),
            F("MIRROR%d_MOVE={POS:%s;SysReg3Val:0x%%x;Mask:0x%%x;ExpVal:0x%%x;++FAILED}", n, mv.name),
            &result);
    }
    return result;
}

// Homes the mirrors first, so the shutter steps start from a known mirror position; if homing
// fails, no step is run.
HRESULT CZQGarrowCtrlr::TestShutter() {
    uint8_t reg1 = 0, reg2 = 0;
    HRESULT hr = HomeMirrors(&reg1, &reg2);
    if (FAILED(hr)) return hr;
    // Covers both settings at position 0 and then at position 1. Each combination is opened and
    // closed before the next, so the last step leaves the shutter closed.
    const struct {
        long setting, position;
        bool open;
    } steps[] = {{1, 0, true}, {1, 0, false}, {0, 0, true}, {0, 0, false},
                 {1, 1, true}, {1, 1, false}, {0, 1, true}, {0, 1, false}};
    for (const auto& s : steps)
        SetUpShutter(s.setting, s.position, s.open);
    return S_OK;
}

// Passes both image files in one call, each paired with its own offset; keep file and offset
// together when changing either. DoTest returns this result directly, without the firmware reload
// that follows the memory tests.
HRESULT CZQGarrowCtrlr::ProgramEEPROM() {
    return ProgramImages({{"usb_bootldr.iic", 0x0000}, {"Dravik.iic", 0x2100}}, false);
}
