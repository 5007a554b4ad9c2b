// Board diagnostics of the Pellum controller: the worker thread and its queue, the abort
// handshake, and the tests of the board's memories, FPGA, drives, USB hub and firmware EEPROM.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <vector>

#include "qor/os/clock.h"
#include "qor/os/file.h"
#include "qor/os/number_parser.h"
#include "qor/os/paths.h"
#include "qor/os/text.h"
#include "zqhw/controller_interface.h"
#include "zqhw/trace.h"
#include "zqhw/zqhardware_typelib.h"
#include "zqspectro/pellum.h"

namespace zqspectro {

namespace {
// Guards g_driveTable, which SetDriveTable may replace while another thread is listing drives.
std::mutex g_driveMutex;
DriveTable g_driveTable;

// The mounted file systems of removable block devices, with their labels.
QOR_NUMBER_PARSER_BEGIN
std::vector<RemovableDrive> SystemDrives() {
    namespace fs = std::filesystem;
    std::vector<RemovableDrive> out;
    std::error_code ec;
    std::map<std::string, std::string> labelOf; // device path -> label
    // With the error code passed in, a missing by-label directory gives an empty loop instead of
    // an exception. No file system then has a label, so the result is an empty list.
    for (const auto& e : fs::directory_iterator("/dev/disk/by-label", ec)) {
        std::string label = e.path().filename().string();
        // udev escapes blanks and other bytes as \xNN.
        std::string plain;
        for (size_t i = 0; i < label.size(); ++i) {
            // The bound i + 3 makes sure both hex digits exist before they are read. For example
            // "My\x20Disk" becomes "My Disk": stoi turns "20" into 32, a blank. Adding 3 here plus
            // the loop's own step passes over all four characters of the escape.
            if (label[i] == '\\' && i + 3 < label.size() && label[i + 1] == 'x') {
                plain += static_cast<char>(std::stoi(label.substr(i + 2, 2), nullptr, 16));
                i += 3;
            } else {
                plain += label[i];
            }
        }
        // The directory entries are links. Resolving them gives the device node, such as
        // /dev/sdb1, which is the form the first column of the mount table is compared with below.
        labelOf[fs::canonical(e.path(), ec).string()] = plain;
    }
    std::ifstream mounts("/proc/self/mounts");
    std::string device, point, rest;
    // The getline takes the remaining columns of the row, so the next extraction starts at the
    // device of the following row. File systems without a label are skipped.
    while (mounts >> device >> point && std::getline(mounts, rest)) {
        auto it = labelOf.find(device);
        if (it == labelOf.end()) continue;
        std::string name = fs::path(device).filename().string();
        while (!name.empty() && std::isdigit(static_cast<unsigned char>(name.back())))
            name.pop_back(); // sdb1 -> sdb
        // The removable flag belongs to the whole disk, not to the partition, hence the name
        // without its digits. If the flag cannot be read, the value stays 0 and the drive counts
        // as fixed.
        std::ifstream flag("/sys/block/" + name + "/removable");
        int removable = 0;
        flag >> removable;
        out.push_back({point + "/", it->second, removable == 1});
    }
    return out;
}
QOR_NUMBER_PARSER_END
} // namespace

// Replaces the drive listing for the whole process. Passing an empty table brings back the scan of
// the running system.
void SetDriveTable(DriveTable table) {
    std::lock_guard<std::mutex> lock(g_driveMutex);
    g_driveTable = std::move(table);
}

std::vector<RemovableDrive> Drives() {
    DriveTable table;
    {
        // Only the copy is made under the lock. The table runs after the lock is released, so a
        // slow listing does not block SetDriveTable, and a table that calls SetDriveTable itself
        // cannot deadlock.
        std::lock_guard<std::mutex> lock(g_driveMutex);
        table = g_driveTable;
    }
    return table ? table() : SystemDrives();
}

} // namespace zqspectro

namespace {

// Without an interface the returned lock owns no mutex and does nothing. The caller must keep the
// result in a named variable, since the mutex is released when the lock object dies. The mutex is
// recursive, so code run by a test may take it again on the same thread.
std::unique_lock<std::recursive_mutex> CommandLockOf(CZQControllerInterface* itf) {
    return itf ? std::unique_lock<std::recursive_mutex>(itf->CommandLock())
               : std::unique_lock<std::recursive_mutex>();
}

// The tokens QueueTest accepts. They must agree with the AddTest calls in InitializeDiagnostics
// and the cases in DoTest: a token listed only here would be queued and then fail with E_FAIL on
// the worker.
constexpr long kPellumTests[] = {9, 11, 10, 14, 13, 15, 16};

} // namespace

// Builds eight data records of 16 bytes for addresses 0x00 to 0x7F, then a one-byte marker record
// at 0x1FF0, then a record of type 1 that ends the list. Each data byte is firstByte plus its
// address, cut to 8 bits: with firstByte 31, address 0x12 holds 31 + 18 = 49.
std::vector<HexImageRecord> CZQPellumCtrlr::MakeFirmwareImage(uint8_t marker, uint8_t firstByte) {
    std::vector<HexImageRecord> v;
    for (uint16_t a = 0; a < 0x80; a += 16) {
        HexImageRecord r{};
        r.length = 16;
        r.address = a;
        for (int i = 0; i < 16; ++i)
            r.data[i] = static_cast<uint8_t>(firstByte + a + i);
        v.push_back(r);
    }
    HexImageRecord m{};
    m.length = 1;
    m.address = 0x1FF0;
    m.data[0] = marker;
    v.push_back(m);
    // FirmwareImage hands out a bare pointer without a count, so the list has to carry its own end
    // mark.
    HexImageRecord end{};
    end.type = 1;
    v.push_back(end);
    return v;
}

// The Pellum board's firmware: its marker tells the board to answer as product 0x100.
const HexImageRecord* CZQPellumCtrlr::FirmwareImage() {
    // Built once, on the first call, and kept until the program ends. The pointer therefore stays
    // valid for every later download, as long as the vector is never changed.
    static const std::vector<HexImageRecord> image = MakeFirmwareImage(0x01, 0x01 * 31);
    return image.data();
}

// Answers whether initialisation has already been completed, and writes the same answer to the
// caller's flag. The flag pointer may be null.
bool CZQPellumCtrlr::DiagnosticsUp(VARIANT_BOOL* successful) {
    if (successful) *successful = VARIANT_FALSE;
    // One worker and one board per controller: a repeated call changes nothing.
    if (!m_diagInitialised) return false;
    if (successful) *successful = VARIANT_TRUE;
    return true;
}

void CZQPellumCtrlr::InstallDiagnosticBoard(std::unique_ptr<CZQBoardDiagnostic> board,
                                            VARIANT_BOOL* successful) {
    // The token is read before the move, because the pointer is empty afterwards. The board must
    // not be null. A board already stored under the same token is replaced.
    const long token = board->GetToken();
    m_boards[token] = std::move(board);
    // The cursor is put at the end after the map has changed, so it cannot refer to an entry from
    // before the insertion.
    m_boardCursor = m_boards.end();
    m_diagInitialised = true;
    m_diagnosticsInitialized = 1;
    if (successful) *successful = VARIANT_TRUE;
}

// The tests poll this between board accesses, and the report methods use it to fall silent. A long
// test therefore reacts to an abort at its next poll, not in the middle of a transfer.
bool CZQPellumCtrlr::Aborting() const {
    return m_diagWorker.AbortRequested();
}

bool CZQPellumCtrlr::DiagnosticWorkerRunning() const {
    return m_diagWorker.Running();
}

// Sets up the adjustable variables and expected values, starts the worker, and only then installs
// the board with its tests. The diagnostics count as initialised from InstallDiagnosticBoard on,
// so if the worker does not start, the method returns E_FAIL and a later call goes through the
// whole setup again.
HRESULT CZQPellumCtrlr::InitializeDiagnostics(VARIANT_BOOL* successful) {
    if (DiagnosticsUp(successful)) return S_OK;
    AppendVariable(&m_firmwarePathToken, u"Firmware Path", CComVariant(u"C:\\ZQ_DNL\\"), 0);
    AppendVariable(&m_stepsPerUnitToken, u"Grating Motor Steps/Unit", CComVariant(1600.0), 0);
    CComVariant rotations;
    rotations.vt = VT_I4;
    rotations.lVal = 4;
    AppendVariable(&m_rotationToken, u"Rotation Increment Iteration", rotations, 0);
    // RunHomingSequence requires all bits of a mask to be set in the status flags: 0x14 and 0x28
    // each stand for two bits, 0x40 for one.
    m_coarseMask = 0x14;
    m_fineMask = 0x28;
    m_filterMask = 0x40;
    m_expectedMotorSteps = 576000;
    m_expectedFilterSteps = 1440;
    if (!StartDiagnostics()) return E_FAIL;
    auto board = std::make_unique<CZQBoardDiagnostic>();
    board->SetToken(kBoard);
    board->SetDescription(u"Motor Controller(ZQ ASSY#86139)");
    board->AddTest(9, u"SRAM Memory Test");
    board->AddTest(11, u"EEPROM Test (aprox 10min)");
    board->AddTest(10, u"FPGA Test");
    board->AddTest(14, u"Grating Motor Homing");
    board->AddTest(13, u"Filter Motor Homing");
    board->AddTest(15, u"Pellum USB Hub Test");
    board->AddTest(16, u"Program EEPROM with Firmware");
    InstallDiagnosticBoard(std::move(board), successful);
    // The result of this first download does not decide the outcome: a ComError is swallowed and
    // initialisation still succeeds. The tests download the image they need themselves.
    try {
        m_loader.DownloadBootImage(3000, 1);
    } catch (const ComError&) {
    }
    return S_OK;
}

bool CZQPellumCtrlr::StartDiagnostics() {
    // The event object is created once and kept if diagnostics are started again. Its creation is
    // not a condition for starting: the return value depends on the worker alone.
    if (!m_eventInfo)
        CoCreateInstance(CLSID_ZQDiagnosticEventInfo, nullptr, CLSCTX_ALL, IZQDiagnosticEventInfo::uuid,
                         reinterpret_cast<void**>(&m_eventInfo));
    return m_diagWorker.Start();
}

bool CZQPellumCtrlr::OffersTest(long boardToken, long testToken) const {
    return boardToken == kBoard &&
           std::find(std::begin(kPellumTests), std::end(kPellumTests), testToken) != std::end(kPellumTests);
}

// Checks the tokens on the caller's thread, so an unknown test is refused at once instead of
// failing later on the worker. The request is given this controller to run on, so the controller
// has to outlive the worker's queue.
HRESULT CZQPellumCtrlr::QueueTest(long boardToken, long testToken) {
    if (!OffersTest(boardToken, testToken)) return E_FAIL;
    // After an abort no test runs again: the request is refused (E_ABORT), not dropped unseen.
    try {
        return m_diagWorker.Queue(std::make_unique<CZQDiagRequest>(boardToken, testToken, this));
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

// Raises the abort first and then waits up to kReadyTimeoutMs for the worker to empty its queue.
// S_OK thus means that nothing queued is still going to run.
HRESULT CZQPellumCtrlr::Abort() {
    m_diagWorker.Abort();
    // Without a worker nothing would drain the queue.
    if (!m_diagWorker.Running()) return S_OK;
    // An abort the worker has not drained in time has not taken hold yet: not told as done.
    return m_diagWorker.WaitAbortDrained(kReadyTimeoutMs) ? S_OK : E_FAIL;
}

// Once an abort is requested, status texts are dropped but S_OK is returned, so a test that is
// winding down does not take the silence for an error.
HRESULT CZQPellumCtrlr::ReportTestStatus(const char* text, long statusToken) {
    if (Aborting()) return S_OK;
    return CZQControllerBase::ReportTestStatus(text, statusToken);
}

HRESULT CZQPellumCtrlr::ReportTestResult(long passed, long statusToken, long durationSeconds) {
    if (Aborting()) return S_OK;
    return CZQControllerBase::ReportTestResult(passed, statusToken, durationSeconds);
}

void CZQPellumCtrlr::StopDiagnosticWorker() {
    // The running test sees the abort and ends; the queued ones are dropped.
    m_diagWorker.Abort();
    // A running test ends within the link's time-outs and the board waits' bounds.
    if (!m_diagWorker.Stop(kReadyTimeoutMs + 60000, CZQDiagWorker::Queued::kDrop))
        ZQTrace("[%s] diagnostic worker did not end\n", "CZQPellumCtrlr::StopDiagnosticWorker");
}

// Common frame of the tests: takes the command lock, turns exceptions into result codes, measures
// the time and reports the verdict. The lock is released before the report goes out.
HRESULT CZQPellumCtrlr::RunTimedTest(const std::function<HRESULT()>& test) {
    // The clock starts before the lock is taken, so waiting for other users of the board counts
    // towards the duration. The seconds are cut, not rounded: 2999 ms are reported as 2.
    const uint64_t start = qor::os::MonotonicMilliseconds();
    HRESULT result;
    {
        // The tests share the board with the device components: they hold the command lock.
        auto lock = CommandLockOf(m_controllerInterface);
        try {
            result = test();
        } catch (const ComError& e) {
            result = e.Error();
        } catch (const std::exception&) {
            result = E_FAIL; // nothing leaves the worker thread
        }
    }
    const long seconds = static_cast<long>((qor::os::MonotonicMilliseconds() - start) / 1000);
    if (Aborting()) return result;
    // Only S_OK itself passes. Other success codes are reported as failed too, so a test must
    // return exactly S_OK.
    if (result == S_OK)
        ReportTestResult(1, 1, seconds);
    else
        ReportTestResult(0, 0, seconds);
    return result;
}

HRESULT CZQPellumCtrlr::DoTest(long boardToken, long testToken) {
    return RunTimedTest([&]() -> HRESULT {
        if (boardToken != kBoard) return E_FAIL;
        // The tokens are matched in the order used when the tests are registered. A token without
        // a case ends as E_FAIL and is reported like a failed test.
        switch (testToken) {
        case 9:
            return TestSRAM();
        case 11:
            return TestEEPROM();
        case 10:
            return TestFPGA();
        case 14:
            return TestGratingMotorHoming();
        case 13:
            return TestFilterMotorHoming();
        case 15:
            return TestUSBHub();
        case 16:
            return ProgramEEPROM();
        default:
            return E_FAIL;
        }
    });
}

// Reads a variable and converts it to the type the caller needs, so a value stored as a 4-byte
// signed integer can be fetched as VT_UI4. If reading fails, the target is left as it was. The
// target must already be an initialised variant.
HRESULT CZQPellumCtrlr::VariableAs(long token, VARTYPE vt, CComVariant* out) {
    CComVariant value;
    BSTR description = nullptr;
    LONG type = 0;
    HRESULT hr = GetVariable(token, &value, &description, &type);
    // The description is not needed here, but it belongs to the caller of GetVariable. It is freed
    // before the result is checked so the failure path does not leak it; SysFreeString accepts
    // null.
    SysFreeString(description);
    if (FAILED(hr)) return hr;
    return VariantChangeType(out, &value, 0, vt);
}

// Reports every differing byte of the block, not just the first, each as a readable text paired
// with a tagged record. The address is that of the block's first byte: with address 0x2100, a
// difference at index 5 is reported at 0x2105.
bool CZQPellumCtrlr::CompareBlock(const char* kind, const char* record, uint32_t address,
                                  const uint8_t* written, const uint8_t* read, size_t n,
                                  const uint8_t* expected) {
    bool same = true;
    for (size_t i = 0; i < n; ++i) {
        if (written[i] == read[i]) continue;
        same = false;
        const unsigned at = address + static_cast<unsigned>(i);
        // Without an expected array, the byte that was written is also the expected one. The array
        // changes only the reported value, never the comparison.
        const unsigned want = expected ? expected[i] : written[i];
        ReportTestStatusPair(
            qor::os::Format("ERROR! %s@0x%04X, Set to 0x%02X, Read 0x%02X ", kind, at, written[i], read[i])
                .c_str(),
            qor::os::Format("%s={ADDRESS:0x%x;ReadVal:0x%x;ExpVal:0x%x}", record, at, read[i], want).c_str());
    }
    return same;
}

// Fills the whole range with one pattern before reading any of it back, so a write that disturbs a
// distant block is noticed. The first bad block ends the patterns, while the rotating pass below
// still runs and can add its own errors. The former contents are not restored.
HRESULT CZQPellumCtrlr::TestSRAM() {
    HRESULT hr = m_loader.DownloadBootImage(200, 1);
    if (FAILED(hr)) return hr;
    // The end is the last address included. The blocks start at 0x2000, 0x2100 and so on up to
    // 0x7F00, which reaches exactly 0x7FFF, making 96 blocks.
    constexpr uint32_t kStart = 0x2000, kEnd = 0x7FFF;
    bool failed = false;
    std::vector<uint8_t> block(256), back(256);
    for (uint8_t pattern : {0x00, 0xFF, 0x55, 0xAA}) {
        if (Aborting() || failed) break;
        std::fill(block.begin(), block.end(), pattern);
        const std::string title = qor::os::Format("SRAM Test 0x%04X-0x%04X [0x%04X]", kStart, kEnd, pattern);
        ReportTestStatusText(title.c_str());
        ReportTestStatusTagged(title.c_str());
        for (uint32_t a = kStart; a < kEnd && !Aborting(); a += 256)
            m_loader.WriteRam(static_cast<uint16_t>(a), 256, block.data(), 1);
        ReportTestStatusText(qor::os::Format("Reading RAM 0x%04X-0x%04X", kStart, kEnd).c_str());
        for (uint32_t a = kStart; a < kEnd && !Aborting(); a += 256) {
            m_loader.ReadRam(static_cast<uint16_t>(a), 256, back.data(), 1);
            if (!CompareBlock("SRAM", "SRAM_READ", a, block.data(), back.data(), 256)) {
                failed = true;
                break;
            }
        }
    }
    const std::string rotating = qor::os::Format("SRAM Test 0x%04X-0x%04X Rotating Bit", kStart, kEnd);
    ReportTestStatusText(rotating.c_str());
    ReportTestStatusTagged(rotating.c_str());
    // Here each block is written and read back at once, with every byte holding its own offset
    // from 0 to 255. Neighbouring bytes differ, so mixed-up low address lines show, which a
    // constant fill cannot reveal.
    for (uint32_t a = kStart; a < kEnd && !Aborting(); a += 256) {
        for (int i = 0; i < 256; ++i)
            block[i] = static_cast<uint8_t>(i);
        m_loader.WriteRam(static_cast<uint16_t>(a), 256, block.data(), 1);
        m_loader.ReadRam(static_cast<uint16_t>(a), 256, back.data(), 1);
        if (!CompareBlock("SRAM", "SRAM_READ", a, block.data(), back.data(), 256)) {
            failed = true;
            break;
        }
    }
    // A found error outranks an abort: a run that failed before it was aborted still returns
    // E_FAIL.
    return failed ? E_FAIL : Aborting() ? E_ABORT : S_OK;
}

// Same scheme as TestSRAM, but with the loader image, two patterns and blocks of 2 KB. It
// overwrites all 64 KB and does not put the old contents back: a complete run leaves 0xFF
// everywhere, so firmware has to be programmed again afterwards, for example with test 16.
HRESULT CZQPellumCtrlr::TestEEPROM() {
    HRESULT hr = m_loader.DownloadLoaderImage(200, 1);
    if (FAILED(hr)) return hr;
    bool failed = false;
    std::vector<uint8_t> block(0x800), back(0x800);
    for (uint8_t pattern : {0x00, 0xFF}) {
        if (Aborting() || failed) break;
        std::fill(block.begin(), block.end(), pattern);
        ReportTestStatusTagged(
            qor::os::Format("EEPROM Test 0x%04X-0x%04X [0x%04X]", 0, 0xFFFF, pattern).c_str());
        // The 32 blocks start at 0x0000 and end with the one at 0xF800, which reaches 0xFFFF. The
        // counter is 32 bits wide because the next step gives 0x10000, which in 16 bits would wrap
        // to 0 and never end the loop.
        for (uint32_t a = 0; a < 0xFFFF && !Aborting(); a += 0x800) {
            ReportTestStatusText(
                qor::os::Format("Setting EEPROM 0x%04X-0x%04X to 0x%04X", a, a + 0x7FF, pattern).c_str());
            m_loader.WriteEEPROM(static_cast<uint16_t>(a), 0x800, block.data());
        }
        ReportTestStatusText(qor::os::Format("Reading EEPROM from 0x%04X to 0x%04X", 0, 0xFFFF).c_str());
        for (uint32_t a = 0; a < 0xFFFF && !Aborting(); a += 0x800) {
            m_loader.ReadEEPROM(static_cast<uint16_t>(a), 0x800, back.data());
            if (!CompareBlock("EEPROM", "EEPROM_READ", a, block.data(), back.data(), 0x800)) {
                failed = true;
                break;
            }
        }
    }
    return failed ? E_FAIL : Aborting() ? E_ABORT : S_OK;
}

// Downloads the firmware and reopens the board under the product number that firmware answers
// with. The registers are then accessed through the same RAM transfers as memory.
HRESULT CZQPellumCtrlr::TestFPGA() {
    if (m_loader.DownloadImage(FirmwareImage(), 0, 0) < 0) return E_FAIL;
    HRESULT hr = m_loader.ReopenDevice(kProductId, 500);
    if (FAILED(hr)) return hr;
    uint8_t zero = 0;
    m_loader.WriteRam(0x8052, 1, &zero, 1);
    bool failed = false;
    const uint16_t registers[] = {0x804A, 0x804B, 0x804C, 0x804D};
    for (uint8_t pattern : {0x00, 0xFF, 0x55, 0xAA}) {
        if (Aborting() || failed) break;
        const std::string title = qor::os::Format("FPGA Registers Test [0x%04X]", pattern);
        ReportTestStatusText(title.c_str());
        ReportTestStatusTagged(title.c_str());
        for (uint16_t r : registers) {
            if (Aborting()) break;
            m_loader.WriteRam(r, 1, &pattern, 1);
        }
        ReportTestStatusText("Reading FPGA Registers");
        // A wrong register does not stop this loop, so all four are checked for the current
        // pattern. The failure only keeps the next pattern from starting.
        for (uint16_t r : registers) {
            if (Aborting()) break;
            uint8_t read = 0;
            m_loader.ReadRam(r, 1, &read, 1);
            if (read != pattern) {
                ReportTestStatusText(
                    qor::os::Format("ERROR! FPGA REG 0x%04X, Set to 0x%02X, Read 0x%02X ", r, pattern, read)
                        .c_str());
                failed = true;
            }
        }
    }
    return failed ? E_FAIL : Aborting() ? E_ABORT : S_OK;
}

// Runs up to five homing sequences and judges each by the sensor flags, and from the second on by
// the step counts as well. The first run with an error is the last one.
HRESULT CZQPellumCtrlr::RunHomingSequence() {
    if (m_loader.DownloadImage(FirmwareImage(), 0, 0) < 0) return E_FAIL;
    HRESULT hr = m_loader.ReopenDevice(kProductId, 500);
    if (FAILED(hr)) return hr;
    CComVariant steps;
    HRESULT result = VariableAs(m_stepsPerUnitToken, VT_R4, &steps);
    WriteBoardRegister(1, 0);
    WriteParameterFloat(7, steps.fltVal, false);
    bool failed = false;
    for (int run = 1; run <= 5 && !Aborting() && !failed; ++run) {
        ReportTestStatusTagged(qor::os::Format("Homing Sequence %d/%d", run, 5).c_str());
        PrepareRead(1, 0, 0);
        Execute(nullptr);
        WaitInitDone(true);
        // An abort can arrive during the wait. The status is then not judged, so an interrupted
        // movement is not reported as a sensor or step error.
        if (Aborting()) break;
        uint8_t marker = 0;
        uint32_t flags = 0, motor = 0, filter = 0;
        ReadSystemStatus(&marker, &flags, &motor, &filter);
        struct {
            uint32_t mask;
            const char* text;
            const char* type;
        } sensors[] = {{m_coarseMask, "!Coarse Sensor Failure! SysStatusReg 0x%02X ", "Coarse"},
                       {m_fineMask, "!Fine Sensor Failure! SysStatusReg 0x%02X ", "Fine"},
                       {m_filterMask, "!Filter Wheel Sensor Failure! SysStatusReg 0x%02X ", "FilterWheel"}};
        // All bits of a mask must be set. With flags 0x6C, the masks 0x28 and 0x40 are fully
        // present, but 0x6C & 0x14 gives 0x04, so only the coarse sensor is reported. All three
        // are checked even after a failure.
        for (const auto& s : sensors)
            if ((flags & s.mask) != s.mask) {
                ReportTestStatusPair(
                    qor::os::Format(s.text, flags).c_str(),
                    qor::os::Format("SENSOR_READ={TYPE:'%s';SysRegVal:0x%x;Mask:0x%x;ExpVal:0x%x}", s.type,
                                    flags, s.mask, s.mask)
                        .c_str());
                failed = true;
            }
        // The first run starts from an unknown position, so its counts say nothing about a full
        // turn. Later counts may differ by one step: against 576000, a count of 576001 passes and
        // 576002 fails.
        if (run >= 2) {
            if (std::labs(m_expectedMotorSteps - static_cast<long>(motor)) > 1) {
                ReportTestStatusPair(
                    qor::os::Format("!Motor Steps Error! Step Count = %d Expecting %d +-%d",
                                    static_cast<int>(motor), static_cast<int>(m_expectedMotorSteps), 1)
                        .c_str(),
                    qor::os::Format("COUNTER={TYPE:'Motor';ReadVal:%d;ExpVal:%d;Tolerance=%d}",
                                    static_cast<int>(motor), static_cast<int>(m_expectedMotorSteps), 1)
                        .c_str());
                failed = true;
            }
            if (std::labs(m_expectedFilterSteps - static_cast<long>(filter)) > 1) {
                ReportTestStatusPair(
                    qor::os::Format("!FilterWheel Steps Error! Step Count = %d Expecting %d",
                                    static_cast<int>(filter), static_cast<int>(m_expectedFilterSteps))
                        .c_str(),
                    qor::os::Format("COUNTER={TYPE:'FilterWheel';ReadVal:%d;ExpVal:%d}",
                                    static_cast<int>(filter), static_cast<int>(m_expectedFilterSteps))
                        .c_str());
                failed = true;
            }
        }
    }
    if (failed) return E_FAIL;
    // An aborted run sends one more request to the board before returning. A run that failed has
    // already returned above and does not send it.
    if (Aborting()) {
        PrepareRead(0, 6, 0);
        Execute(nullptr);
        return E_ABORT;
    }
    return result;
}

// Performs a first homing whose counts are not judged, giving the scored runs of RunHoming a
// defined starting point.
void CZQPellumCtrlr::StartHoming(uint16_t address) {
    {
        std::lock_guard<std::recursive_mutex> lock(m_requestLock);
        PrepareRead(1, address, 1);
        Execute(nullptr);
    }
    WaitInitDone(true);
}

// Starts one homing run, takes the expected step count from the reply, waits for the end and then
// reads the actual counters. The reply arrives in the opposite byte order: a raw 0x00CA0800
// becomes 0x0008CA00, which is 576000. The counters must be read after the wait, or they would
// show a movement still in progress.
HRESULT CZQPellumCtrlr::RunHoming(uint16_t address, uint32_t sequence, long* expected, uint32_t* motor,
                                  uint32_t* filter) {
    long raw = 0;
    {
        // Preparing and executing form one request, so no other thread may prepare its own in
        // between. The lock is released before the long wait, leaving other requests free to run.
        std::lock_guard<std::recursive_mutex> lock(m_requestLock);
        PrepareRead(1, address, static_cast<uint16_t>(sequence));
        if (FAILED(Execute(&raw))) return E_FAIL;
    }
    *expected = static_cast<long>(SwapBytes32(static_cast<uint32_t>(raw)));
    WaitInitDone(true);
    uint8_t marker = 0;
    uint32_t flags = 0;
    if (FAILED(ReadSystemStatus(&marker, &flags, motor, filter))) return E_FAIL;
    return S_OK;
}

// Compares the grating motor's counter with the count the board itself announces for each
// sequence, rather than with the fixed value RunHomingSequence uses.
HRESULT CZQPellumCtrlr::TestGratingMotorHoming() {
    if (m_loader.DownloadImage(FirmwareImage(), 0, 0) < 0) return E_FAIL;
    HRESULT hr = m_loader.ReopenDevice(kProductId, 500);
    if (FAILED(hr)) return hr;
    CComVariant steps, n;
    HRESULT result = VariableAs(m_stepsPerUnitToken, VT_R4, &steps);
    const HRESULT nResult = VariableAs(m_rotationToken, VT_UI4, &n);
    if (FAILED(nResult)) return nResult;
    result = nResult;
    WriteBoardRegister(1, 0);
    WriteParameterFloat(7, steps.fltVal, false);
    HRESULT r = S_OK;
    // The upper limit of 1000 bounds the running time and keeps the sequence number within the 16
    // bits RunHoming sends.
    const uint32_t sequences = std::min<uint32_t>(n.ulVal, 1000);
    StartHoming(0xFFF0);
    for (uint32_t s = 1; s <= sequences && !Aborting(); ++s) {
        ReportTestStatusTagged(
            qor::os::Format("Grating Motor Homing Sequence %d/%d Iteration %d/%d", s, sequences, 1, 1)
                .c_str());
        long expected = 0;
        uint32_t motor = 0, filter = 0;
        if (FAILED(RunHoming(0xFFF0, s, &expected, &motor, &filter))) return E_FAIL;
        ReportTestStatusPair(
            qor::os::Format("[%d %d]Grating Motor Counter=%ld/Expecting=%ld", s, 1, static_cast<long>(motor),
                            expected)
                .c_str(),
            qor::os::Format(
                "COUNTER={TYPE:'FilterWheel';SequenceVal:%d;IterVal:%d;RepetionVal:%d;ReadVal:%d;ExpVal:%d}",
                s, 1, s, static_cast<int>(motor), static_cast<int>(expected))
                .c_str());
        // A wrong count is remembered but the remaining sequences still run, so the log shows
        // whether the error repeats. A failed request, in contrast, ends the test at once.
        if (std::labs(expected - static_cast<long>(motor)) > 1) r = E_FAIL;
    }
    return FAILED(r) ? r : result;
}

// Works like TestGratingMotorHoming at another address and judges the filter counter. No
// steps-per-unit parameter is sent to the board here.
HRESULT CZQPellumCtrlr::TestFilterMotorHoming() {
    if (m_loader.DownloadImage(FirmwareImage(), 0, 0) < 0) return E_FAIL;
    HRESULT hr = m_loader.ReopenDevice(kProductId, 500);
    if (FAILED(hr)) return hr;
    CComVariant n;
    HRESULT result = VariableAs(m_rotationToken, VT_UI4, &n);
    if (FAILED(result)) return result;
    const uint32_t sequences = std::min<uint32_t>(n.ulVal, 1000);
    StartHoming(0xFFF4);
    HRESULT r = S_OK;
    for (uint32_t s = 1; s <= sequences && !Aborting(); ++s) {
        // Each sequence is homed and judged four times under the same sequence number. With the
        // default setting of 4 sequences this makes 16 judged runs after the initial one.
        for (int rep = 1; rep <= 4 && !Aborting(); ++rep) {
            ReportTestStatusTagged(
                qor::os::Format("Filter Homing Sequence %d/%d Iteration %d/%d", s, sequences, rep, 4)
                    .c_str());
            long expected = 0;
            uint32_t motor = 0, filter = 0;
            if (FAILED(RunHoming(0xFFF4, s, &expected, &motor, &filter))) return E_FAIL;
            ReportTestStatusPair(qor::os::Format("[%d %d]Filter Motor Counter=%ld/Expecting=%ld", s, rep,
                                                 static_cast<long>(filter), expected)
                                     .c_str(),
                                 qor::os::Format("COUNTER={TYPE:'FilterWheel';SequenceVal:%d;IterVal:%d;"
                                                 "RepetionVal:%d;ReadVal:%d;ExpVal:%d}",
                                                 s, rep, s, static_cast<int>(filter),
                                                 static_cast<int>(expected))
                                     .c_str());
            if (std::labs(expected - static_cast<long>(filter)) > 1) r = E_FAIL;
        }
    }
    return FAILED(r) ? r : result;
}

// Exercises the hub through a storage device plugged into it: a known file is written, read back
// and compared. It needs a removable, mounted device labelled ZQDIAGDEV in any letter case;
// without one the test fails. If several match, the first is used.
HRESULT CZQPellumCtrlr::TestUSBHub() {
    ReportTestStatusText("Locating USB Storage Device");
    ReportTestStatusTagged("Locating USB Storage Device");
    std::string root;
    for (const auto& d : zqspectro::Drives())
        if (d.removable && qor::os::AsciiToUpper(d.label) == "ZQDIAGDEV") {
            root = d.root;
            break;
        }
    if (root.empty()) return E_FAIL;
    ReportTestStatusText("Checking USB Storage Device");
    ReportTestStatusTagged("Checking USB Storage Device");
    const std::string path = root + "wrap.bin";
    // Removes a file left by an earlier run, so the data read back below cannot come from that
    // one.
    qor::os::RemoveFile(path);
    HRESULT result = S_OK;
    {
        std::vector<uint8_t> bytes(131072);
        // The file holds all 16-bit values in rising order, high byte first: 0x1234 is stored as
        // 0x12, 0x34 at offset 0x2468. A lost, repeated or shifted piece therefore breaks the
        // sequence.
        for (uint32_t v = 0; v < 65536; ++v) {
            bytes[2 * v] = static_cast<uint8_t>(v >> 8);
            bytes[2 * v + 1] = static_cast<uint8_t>(v);
        }
        if (qor::os::WriteFileAtomic(
                path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())))
            result = E_FAIL;
    }
    if (result == S_OK) {
        // The file is closed when this block ends, before it is removed below. The deleter is not
        // called for a null handle, so a failed open needs no extra handling.
        std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(path.c_str(), "rb"), &std::fclose);
        std::vector<uint8_t> bytes(131072);
        if (!f || std::fread(bytes.data(), 1, bytes.size(), f.get()) != bytes.size()) {
            result = E_FAIL;
        } else {
            for (uint32_t v = 0; v < 65536; ++v)
                if ((bytes[2 * v] << 8 | bytes[2 * v + 1]) != static_cast<int>(v)) {
                    result = E_FAIL;
                    break;
                }
        }
    }
    qor::os::RemoveFile(path);
    return result;
}

// Writes one firmware file to the EEPROM from the given address. All size checks come before the
// first write, so a file that does not fit leaves the EEPROM untouched. The limit is the first
// address the image may not occupy.
HRESULT CZQPellumCtrlr::ProgramImage(const std::string& path, uint32_t address, uint32_t limit) {
    ReportTestStatusTagged(qor::os::Format("Download File %s", path.c_str()).c_str());
    std::ifstream file(qor::os::FindPath(path), std::ios::binary);
    if (!file) {
        ReportTestStatusPair(qor::os::Format("Unable to Open Firmware Image %s", path.c_str()).c_str(),
                             qor::os::Format("DOWNLOAD={File:'%s'}", path.c_str()).c_str());
        return E_FAIL;
    }
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // An image that would run past its room (into the next image or past 64 KB) is not written.
    if (address + bytes.size() > limit || bytes.size() > 0xFFFF) {
        ReportTestStatusPair(
            qor::os::Format("Firmware Image Too Large %s", path.c_str()).c_str(),
            qor::os::Format("DOWNLOAD={File:'%s';Size:%zu;++FAILED}", path.c_str(), bytes.size()).c_str());
        return E_FAIL;
    }
    uint16_t crc = 0;
    // Writes pieces of at most 512 bytes; a file of 1300 bytes goes out as 512, 512 and 276. The
    // checksum carries on from piece to piece and takes in only those written successfully.
    for (size_t at = 0; at < bytes.size(); at += 512) {
        const size_t n = std::min<size_t>(512, bytes.size() - at);
        const HRESULT hr = m_loader.WriteEEPROM(static_cast<uint16_t>(address + at), static_cast<uint16_t>(n),
                                                bytes.data() + at);
        // A failed write ends the programming: no trailer marks a broken image as good.
        if (FAILED(hr)) {
            ReportTestStatusPair(qor::os::Format("EEPROM Write Failed at 0x%04zX", address + at).c_str(),
                                 qor::os::Format("DOWNLOAD={File:'%s';++FAILED}", path.c_str()).c_str());
            return hr;
        }
        m_loader.UpdateChecksum(bytes.data() + at, n, &crc);
        ReportTestStatusText(qor::os::Format("Bytes Programmed %zu", at).c_str());
    }
    // The trailer comes last, once size and checksum are final. An image at address 0 gets none,
    // as there is no room in front of it.
    if (address > 0x10) {
        const HRESULT hr = m_loader.WriteImageTrailer(static_cast<uint16_t>(address), bytes.size(), crc);
        if (FAILED(hr)) return hr;
    }
    return S_OK;
}

// Programs the images in the given order and stops at the first failure, leaving the earlier ones
// in place. The addresses must rise, because each image's limit is worked out from its successor.
HRESULT CZQPellumCtrlr::ProgramImages(const std::vector<std::pair<std::string, uint32_t>>& images,
                                      bool bootFirst) {
    if (bootFirst) {
        HRESULT hr = m_loader.DownloadBootImage(200, 1);
        if (FAILED(hr)) return hr;
    }
    CComVariant folder;
    HRESULT hr = VariableAs(m_firmwarePathToken, VT_BSTR, &folder);
    if (FAILED(hr)) return hr;
    std::string path =
        folder.bstrVal ? qor::os::Utf16ToUtf8(std::u16string(qor::com::BstrView(folder.bstrVal))) : "";
    // The file name is appended directly, so the folder must end in a separator. An empty setting
    // becomes a lone backslash.
    if (path.empty() || path.back() != '\\') path += '\\';
    for (size_t i = 0; i < images.size(); ++i) {
        // Each image's room ends where the next one's trailer starts.
        const uint32_t limit = i + 1 < images.size() ? images[i + 1].second - 0x10 : 0x10000;
        hr = ProgramImage(path + images[i].first, images[i].second, limit);
        if (FAILED(hr)) return hr;
    }
    return S_OK;
}

// The first image may take up to 0x4000 - 0x10 = 0x3FF0 bytes, the second up to 0x10000 - 0x4000 =
// 0xC000 bytes. Moving the second address changes both limits.
HRESULT CZQPellumCtrlr::ProgramEEPROM() {
    return ProgramImages({{"usb_bootldr.iic", 0x0000}, {"Pellum.iic", 0x4000}}, true);
}
