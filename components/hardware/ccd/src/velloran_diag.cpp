// The Velloran's board diagnostics on the production test fixtures: board detection over the
// fixture's I2C multiplexers, the board and test tables, one worker per object running the
// queued tests, and the reduced commands of the fixture's own acquisitions.
#include <algorithm>

#include "qor/com/msgbox.h"
#include "qor/os/clock.h"
#include "qor/os/text.h"
#include "zqhw/ccd/velloran.h"
#include "zqhw/controller_interface.h"
#include "zqhw/diag_board.h"
#include "zqhw/ids.h"
#include "zqhw/param_util.h"
#include "zqhw/trace.h"
#include "zqhw/zqhardware_typelib.h"

using namespace zqhw;

namespace {

// One row of the board table. DetectDiagnosticBoards looks a row up by id, which must equal the
// value it computes into m_boardId, and files the resulting board in m_boards under token.
// StartTest and the enumeration methods therefore speak in tokens, the detection in ids.
struct BoardEntry {
    long id;
    long token;
    // The texts here and in tests are plain pointers that the row does not own, so they must
    // outlive the table. The string literals in BoardTable do.
    const char16_t* description;
    std::vector<std::pair<long, const char16_t*>> tests;
};

const std::vector<BoardEntry>& BoardTable() {
    // Built once at the first call and unchanged afterwards, so the returned reference stays
    // valid. The ids must stay distinct. A row without tests serves as a message to the operator:
    // it is listed as a board, but StartTest finds no test in it. A test added to a row other than
    // 8320 also needs its case in RunFixtureTest, or it ends in the default branch as failed.
    static const std::vector<BoardEntry> table = {
        {128,
         0,
         u"Velloran 20 KHz DCS Board",
         {{27, u"20KHz Power On Test"},
          {29, u"20KHz External I2C Test"},
          {31, u"20KHz Integrator / DC Gain Test"},
          {33, u"20KHz ADCTLC1604 Test"},
          {35, u"20KHz Acquisition Test"},
          {36, u"20KHz Auxiliary Input Test"},
          {37, u"20KHz Fan Control Test"},
          {38, u"20KHz RTD Test"}}},
        {64,
         1,
         u"Velloran Pre Amp Board",
         {{26, u"Pre Amp Power On Test"},
          {40, u"Pre Amp Initial B.I.T. Tests"},
          {41, u"Pre Amp Gain Tests"},
          {42, u"Pre Amp Offset DAC Tests"}}},
        {192,
         2,
         u"Velloran PreAmp 20KHz Fixture Diagnostics",
         {{2, u"RAM Test"},
          {3, u"FPGA Wrap Test"},
          {6, u"Votage Current Tests"},
          {11, u"DAC Tests"},
          {22, u"Fixture Internal Square Wave Generator Test"},
          {24, u"Fixture Pre-Amp Video Test Signal Test"},
          {25, u"Fixture 20KHz Board Video Test Signal Test"}}},
        {7,
         3,
         u"Velloran USB CCD Board",
         {{2, u"RAM Test"}, {3, u"FPGA Wrap Test"}, {4, u"EEPROM Test"}, {5, u"LED Test"}}},
        {0,
         4,
         u"WARNING!!! Both Boards Cannot be Connected To the Fixture At the Same Time\n Please Remove on "
         u"Board",
         {}},
        {4224,
         5,
         u"TRANSLATOR Board",
         {{15, u"TRANSLATOR - DAC Tests"},
          {17, u"TRANSLATOR - Voltage Regulators"},
          {23, u"TRANSLATOR - Fixture Internal Square Wave Generator Test"}}},
        {20608, 6, u"Please Attach Power Supply Board and Check Connections", {}},
        {16512,
         7,
         u"COMPACT CCD PS Board",
         {{18, u"COMPACT CCD PS - Maximum Load Test"},
          {19, u"COMPACT CCD PS - Ripple Test"},
          {21, u"COMPACT CCD PS - Synchronization Test"}}},
        {8320, 8, u"COMPACT CCD Board", {std::begin(kCompactCcdBoardTests), std::end(kCompactCcdBoardTests)}},
        {4288,
         9,
         u"USB Compact CCD Main Board Fixture Diagnostics",
         {{2, u"RAM Test"}, {3, u"FPGA Wrap Test"}, {6, u"Votage Current Tests"}}},
    };
    return table;
}

// The command lock of the controller interface, when there is one.
std::unique_lock<std::recursive_mutex> CommandLockOf(CZQControllerInterface* itf) {
    // Without an interface the result is a lock that owns no mutex, so callers can hold it in
    // either case. The caller must keep it in a named variable, since the mutex is released when
    // that object goes. The mutex is recursive, so a thread that already holds the command lock
    // can come through here again.
    return itf ? std::unique_lock<std::recursive_mutex>(itf->CommandLock())
               : std::unique_lock<std::recursive_mutex>();
}

bool Contains(const std::string& text, const char* part) {
    return text.find(part) != std::string::npos;
}

} // namespace

// ---- the protocol ------------------------------------------------------------------------------

HRESULT CZQVelloran::InitializeDiagnostics(VARIANT_BOOL* successful) {
    // Holds the answer of creating the event object until the end. When that creation fails, the
    // worker, the detection and the variables are still set up, and the caller gets the failure
    // code afterwards.
    HRESULT hr = S_OK;
    if (!m_eventInfo)
        hr = CoCreateInstance(CLSID_ZQDiagnosticEventInfo, nullptr, CLSCTX_ALL, IZQDiagnosticEventInfo::uuid,
                              reinterpret_cast<void**>(&m_eventInfo));
    // One worker per object: a running one is kept.
    if (!StartDiagnosticWorker()) return E_FAIL;
    // Starts at 0 so that a detection that returns early, because a test is running, is answered
    // as not successful. GetFirstBoard starts from 1 for the opposite effect.
    short found = 0;
    DetectDiagnosticBoards(&found);
    if (successful) *successful = found ? VARIANT_TRUE : VARIANT_FALSE;
    m_diagnosticsInitialized = 1;
    // The two path variables are appended once per object. A non-zero m_firmwarePathToken records
    // that this has happened, so a repeated initialisation adds no duplicates.
    if (!m_firmwarePathToken) {
        LONG token = 0;
        AppendVariable(&token, u"Firmware Path", CComVariant("C:\\ZQ_DNL\\"), 0);
        m_firmwarePathToken = token;
        AppendVariable(&token, u"Table File Path", CComVariant("C:\\ZQ_DNL\\"), 0);
        m_tableFilePathToken = token;
    }
    return hr;
}

HRESULT CZQVelloran::GetFirstBoard(LONG* boardToken, BSTR* description) {
    // Every enumeration starts with a new detection. It must run before m_diagLock is taken here,
    // because the detection takes that non-recursive mutex itself. When it returns early during a
    // running test, found keeps its 1 and the board table of the previous detection is listed. It
    // becomes 0 when the operator gives up on the translator prompt, and then the answer is
    // E_FAIL.
    short found = 1;
    DetectDiagnosticBoards(&found);
    std::lock_guard<std::mutex> lock(m_diagLock);
    const HRESULT hr = CZQBivaneCtrlr::GetFirstBoard(boardToken, description);
    return found ? hr : E_FAIL;
}

HRESULT CZQVelloran::GetNextBoard(LONG* boardToken, BSTR* description) {
    // The lock keeps a detection on another thread from clearing m_boards and moving the board
    // cursor while the base class steps through them. The test getters below take it for the same
    // reason.
    std::lock_guard<std::mutex> lock(m_diagLock);
    return CZQBivaneCtrlr::GetNextBoard(boardToken, description);
}

HRESULT CZQVelloran::GetFirstTest(long boardToken, LONG* testToken, BSTR* description) {
    std::lock_guard<std::mutex> lock(m_diagLock);
    return CZQBivaneCtrlr::GetFirstTest(boardToken, testToken, description);
}

HRESULT CZQVelloran::GetNextTest(long boardToken, LONG* testToken, BSTR* description) {
    std::lock_guard<std::mutex> lock(m_diagLock);
    return CZQBivaneCtrlr::GetNextTest(boardToken, testToken, description);
}

HRESULT CZQVelloran::GetBoardTestDescription(long boardToken, long testToken, BSTR* boardText,
                                             BSTR* testText) {
    std::lock_guard<std::mutex> lock(m_diagLock);
    return CZQBivaneCtrlr::GetBoardTestDescription(boardToken, testToken, boardText, testText);
}

HRESULT CZQVelloran::StartTest(long boardToken, long testToken) {
    try {
        {
            // Held for the look-up alone. It is released before the request is queued and the
            // worker started, because the worker takes the same mutex in DoTest.
            std::lock_guard<std::mutex> lock(m_diagLock);
            // Only a test the detected board offers: no hardware is driven in a configuration that
            // was not found, and no request waits for a completion that never comes.
            const auto board = m_boards.find(boardToken);
            if (board == m_boards.end() || !board->second->FindTest(testToken)) return E_INVALIDARG;
        }
        // The request is queued before the worker is started, so a worker that has to be started
        // again finds it waiting.
        m_diagWorker.Queue(std::make_unique<CZQDiagRequest>(boardToken, testToken, this, 0));
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    // A worker that ended after an abort is started again.
    if (!StartDiagnosticWorker()) return E_FAIL;
    return S_OK;
}

bool CZQVelloran::StartDiagnosticWorker() {
    return m_diagWorker.Start();
}

HRESULT CZQVelloran::Abort() {
    // The running test sees it; an idle worker ends now rather than at the next request.
    m_diagWorker.Abort();
    return S_OK;
}

HRESULT CZQVelloran::AppendVariable(LONG* token, const char16_t* description, VARIANT value, long type) {
    // Set before each base-class call, so that the tokens of this object's variables are handed
    // out from this base. Both path variables of InitializeDiagnostics come through here.
    m_variableTokenBase = 0x200000;
    return CZQBivaneCtrlr::AppendVariable(token, description, value, type);
}

bool CZQVelloran::IsDiagQueueEmpty() const {
    // A running test is not counted as pending: DoTest itself takes a count of 0 to mean that it
    // is running the last queued test. An empty queue thus does not mean that the diagnostics have
    // finished; IsDiagBusy answers that.
    return m_diagWorker.Pending() == 0;
}

bool CZQVelloran::IsDiagBusy() const {
    return m_diagWorker.Busy();
}

bool CZQVelloran::DiagStopRequested() const {
    return m_diagWorker.StopRequested();
}

bool CZQVelloran::DiagWorkerRunning() const {
    return m_diagWorker.Running();
}

void CZQVelloran::StopDiagnosticWorker() {
    // A running test is bounded by the link's time-outs.
    // Nothing the test uses goes before it has ended.
    if (!m_diagWorker.Stop(600000, CZQDiagWorker::Queued::kDrop)) {
        ZQTrace("[%s] diagnostic worker did not end yet; waiting for it\n",
                "CZQVelloran::StopDiagnosticWorker");
        // Without a limit the wait ends only when the worker has: its answer is always true.
        (void)m_diagWorker.Stop(qor::os::INFINITE, CZQDiagWorker::Queued::kDrop);
    }
}

// ---- the worker's hooks ------------------------------------------------------------------------

void CZQVelloran::AnswerDroppedTest(const CZQDiagRequest& request) {
    // The answer carries the dropped test's own numbers, not those of the test that ran last.
    if (m_eventInfo) {
        // Both texts start as null, so they can be freed below even when the description is not
        // found, SysFreeString accepting null.
        BSTR board = nullptr, test = nullptr;
        {
            std::lock_guard<std::mutex> lock(m_diagLock);
            // The base-class version is named on purpose. This class's own GetBoardTestDescription
            // would lock m_diagLock a second time on the same thread, and the mutex is not
            // recursive.
            CZQBivaneCtrlr::GetBoardTestDescription(request.BoardToken(), request.TestToken(), &board, &test);
        }
        m_eventInfo->SetBoardInfo(request.BoardToken(), board);
        m_eventInfo->SetTestInfo(request.TestToken(), test);
        SysFreeString(board);
        SysFreeString(test);
    }
    ReportTestStatus("Diagnostics Aborted \tTest Not Run", 0);
    ReportTestResult(0, 0, 0);
}

void CZQVelloran::DiagQueueDrained(bool aborted) {
    {
        std::lock_guard<std::mutex> lock(m_diagLock);
        // Ends the refusal that DoTest began after an aborted test. While the flag stays set,
        // DoTest runs no test and reports each one as failed.
        m_testAborted = 0;
    }
    if (aborted) {
        // The boards go back to their idle state; the diagnostics can start again.
        auto commands = CommandLockOf(m_controllerInterface);
        // Runs after m_diagLock has been released. The detection takes the command lock first and
        // m_diagLock second; holding them here in the reverse order could block both threads for
        // good.
        SetBoardDefaults(0);
    }
}

HRESULT CZQVelloran::DoTest(long boardToken, long testToken) {
    m_testText.clear();
    LogTestLine(CurrentTestName(), "Diagnostics Version 1.06 05-05-2008", 1, 1);
    const auto start = qor::os::MonotonicMilliseconds();
    // Failure is the starting value, so a refused test, which skips the whole block below, is
    // reported as failed with code 0.
    HRESULT result = E_FAIL;
    bool refused;
    {
        std::lock_guard<std::mutex> lock(m_diagLock);
        refused = m_testAborted != 0;
    }
    if (!refused) {
        // The tests share the camera with the device components: they hold the command lock.
        auto lock = CommandLockOf(m_controllerInterface);
        try {
            // Tests of board 8320 run on the seated board's own controller and are handed on to
            // it. For the other boards this object drives the fixture itself.
            if (m_boardId == 8320) {
                result = RunCompactCCDBoardTest(boardToken, testToken);
                qor::os::Sleep(1);
            } else {
                result = RunFixtureTest(boardToken, testToken);
            }
            // The power-supply board is not left powered once its last queued test has run.
            if (m_boardId == 0x4080 && m_diagWorker.Pending() == 0) TestPowerSupplyPowerOn(0);
        } catch (const ComError& e) {
            result = e.Error();
        } catch (const std::exception&) {
            result = E_FAIL; // nothing leaves the worker thread
        }
    }
    // Checked after the test has returned, so an abort replaces whatever result it gave, success
    // included. The lock block has ended by now and the command lock is free.
    if (m_diagWorker.AbortRequested()) {
        // An aborted test ends failed, with its line.
        LogTestLine(CurrentTestName(), "Test Aborted", 0, 0);
        result = E_ABORT;
    }
    // Whole seconds, with the rest cut off: a test of 2999 ms is reported as 2.
    const long d = static_cast<long>((qor::os::MonotonicMilliseconds() - start) / 1000);
    HRESULT hr;
    // Translates the test's result into a pass flag and a code for the client. 0 becomes passed
    // with code 1, and 1004 is passed but keeps its code. 1003 and 1005 are failures that keep
    // theirs, while other values, such as E_FAIL or a time-out, become failed with code 0.
    switch (result) {
    case 0:
        ReportTestResult(1, 1, d);
        hr = S_OK;
        break;
    case 1004:
        ReportTestResult(1, 1004, d);
        hr = S_OK;
        break;
    case 1003:
    case 1005:
        ReportTestResult(0, result, d);
        hr = E_FAIL;
        break;
    default:
        ReportTestResult(0, 0, d);
        hr = E_FAIL;
        break;
    }
    // E_ABORT does not come from the abort request alone. RunCompactCCDBoardTest also returns it
    // when the board cannot be powered or no USB device appears, so the tests queued behind such a
    // failure are refused as well.
    if (result == E_ABORT) {
        // The tests still queued are refused until the worker has emptied the queue.
        std::lock_guard<std::mutex> lock(m_diagLock);
        m_testAborted = 1;
    }
    return hr;
}

HRESULT CZQVelloran::RunFixtureTest(long board, long test) {
    // Binds board and test once, so that each case names just its operation. The operation's
    // HRESULT goes back to DoTest unchanged, including the special codes 1003 to 1005.
    auto op = [&](FixtureOp o) { return FixtureOperation(o, board, test); };
    switch (test) {
    case 1:
        // The bitwise OR does not short-circuit, so all four operations run even when one fails.
        // The result is 0 only if each of them returned 0; one E_FAIL among zeros gives E_FAIL.
        return op(kTestDiagnosticRAM) | op(kTestFPGAWrap) | op(kTestEEPROM) | op(kTestLEDs);
    case 2:
        return op(kTestDiagnosticRAM);
    case 3:
        return op(kTestFPGAWrap);
    case 4:
        return op(kTestEEPROM);
    case 5:
        return op(kTestLEDs);
    case 6:
        return op(kTestFixtureVoltageCurrent);
    case 11:
        return op(kTestFixtureDAC);
    case 12:
    case 41:
        return op(kTestPreAmpGain);
    case 13:
    case 14:
    case 28:
    case 48:
    case 50:
    case 51:
        return op(kEmpty);
    case 15:
        return op(kTestTranslatorDAC);
    case 16:
        return op(kCheckBatteryVoltage);
    case 17:
        return op(kMeasureFixtureChannel);
    case 18:
        return op(kTestPowerSupplyMaxLoad);
    case 19:
        return op(kTestPowerSupplyRipple);
    case 20:
        return op(kTestPowerSupplyLoadStep);
    case 21:
        return op(kTestPowerSupplySynch);
    case 22:
        return op(kTestFixtureSquareWave);
    case 23:
        return op(kTestTranslatorSquareWave);
    case 24:
        return op(kTestPreAmpVideoSignal);
    case 25:
        return op(kTest20KHzVideoSignal);
    case 26:
        return op(kTestPreAmpPowerOn);
    case 27:
        return op(kTest20KHzInitialBIT);
    case 29:
        return op(kTest20KHzExternalI2C);
    case 31:
        return op(kTestIntegratorDCGain);
    case 32:
        return S_OK;
    case 33:
        return op(kTest20KHzADC);
    case 35:
        return op(kTest20KHzAcquisition);
    case 36:
        return op(kTest20KHzAuxInput);
    case 37:
        return op(kTest20KHzFanControl);
    case 38:
        return op(kTest20KHzRTD);
    case 40:
        return op(kTestPreAmpInitialBIT);
    case 42:
        return op(kTestPreAmpOffsetDAC);
    case 49: {
        // Two separate initialisers fix the order: the shutter test has ended before the triggered
        // acquisition begins.
        const long first = op(kShutterTest), second = op(kTriggeredAcquisition);
        // 1003 must reach DoTest unmixed. Combined with E_FAIL, for example, it would become
        // 0x800043EF, which DoTest no longer recognises and would report with code 0.
        return second == 1003 ? 1003 : (first | second);
    }
    default:
        // Reached for a test number without a case. DoTest reports it as failed with code 0, so
        // the client still gets its completion.
        return E_FAIL;
    }
}

// ---- boards on the fixture ---------------------------------------------------------------------

std::string CZQVelloran::DiagnosticDeviceName() {
    // Without input parameters the name is empty, and the detection then goes by the names it has
    // collected earlier.
    return m_inParams ? GetParamText(m_inParams, zq_pid_comm_device_name) : std::string();
}

void CZQVelloran::DeleteDiagnosticBoards() {
    // Clearing the map invalidates a cursor that points at one of its boards, so the cursor is
    // moved to the end in the same step. The caller holds m_diagLock.
    m_boards.clear();
    m_boardCursor = m_boards.end();
}

// Works out m_boardId from the fixture's latches and measurements, then fills m_boards from the
// matching table row. The return value is 0 on every path; the outcome is in found, m_boardId and
// m_boards.
long CZQVelloran::DetectDiagnosticBoards(short* found) {
    // The I2C traffic shares the camera with the device components' commands.
    auto commands = CommandLockOf(m_controllerInterface);
    // Taken after the command lock, and code that needs both must keep this order. Both stay held
    // while a message box is open, so StartTest and the board getters wait for the operator's
    // answer.
    std::lock_guard<std::mutex> lock(m_diagLock);
    if (m_detecting) return 0;
    // After an abort the boards go back to their defaults first.
    if (m_diagWorker.AbortRequested()) SetBoardDefaults(0);
    // A test in progress owns the boards, so nothing is probed. The table of the last detection
    // and the caller's found value stay as they were.
    if (m_diagWorker.Busy()) return 0;
    if (found) *found = -1;
    m_detecting = true;
    const std::string device = DiagnosticDeviceName();
    m_loader.Attach(m_comm);
    // A device name once seen is remembered in m_boardNamesSeen, so a board type keeps counting
    // when the current device name no longer contains it. The whole name is appended, not just the
    // part looked for, because the checks for boards B and P search it for longer names.
    auto seen = [&](const char* part) {
        if (Contains(device, part) && !Contains(m_boardNamesSeen, part)) m_boardNamesSeen += device;
        return Contains(device, part) || Contains(m_boardNamesSeen, part);
    };
    bool failed = false;
    // A failed read is recorded in failed as well as returned, so that one bad latch read anywhere
    // in the detection leaves the old board table in place further down.
    auto latch = [&](uint8_t address, uint8_t* first, uint8_t* second) {
        const bool ok = ReadI2CWordChannel1(address, first, second);
        if (!ok) failed = true;
        return ok;
    };
    uint8_t b0 = 0, b1 = 0;
    if (seen("Pre Amp/20 KHz") && latch(0x21, &b0, &b1)) {
        ZQTrace("Board ID Latch Value %#x\n", (b1 << 8) + b0);
        // The top two bits of the second byte name the board. With b1 = 0x9F the result is 0x80,
        // or 128, the 20 KHz DCS board. 0x40 gives 64, the pre-amp, and 0xC0 gives 192, the
        // fixture alone. With both bits clear the id is 0, the row that warns about two connected
        // boards.
        m_boardId = b1 & 0xC0;
    }
    // Once one of these four ids has been found, later detections skip the loop and its prompts.
    // They go straight to the measurements below, which can still change the id.
    if (seen("Compact CCD") && m_boardId != 4224 && m_boardId != 8320 && m_boardId != 20608 &&
        m_boardId != 16512) {
        for (;;) {
            // The id before this pass shows whether the translator has just been added: a change
            // from 4288 to 4224 is the moment to ask the operator to seat it fully.
            const long before = m_boardId;
            if (!latch(0x21, &b0, &b1)) break;
            ZQTrace("Board ID Latch Value %#x\n", (b1 << 8) + b0);
            // The added 0x1000 keeps these ids apart from the plain latch values above. Top bits
            // 10 give 0x1080, or 4224, and top bits 11 give 0x10C0, or 4288.
            m_boardId = (b1 & 0xC0) | 0x1000;
            if (m_boardId != 4224) break; // 4288 is the compact CCD main board
            if (before == 4288)
                qor::com::ComponentMessageBox("Press OK When The Translator Board is Fully Seated", "",
                                              qor::com::MB_OK);
            SetBoardDefaults(1);
            const bool boardB = CheckCompactCCDBoardB();
            const bool boardP = CheckCompactCCDBoardP();
            // Bit 14 marks board P: 4224 + 16384 = 20608. The voltage check after the loop then
            // decides between that id and 16512.
            m_boardId |= (boardP ? 1 : 0) << 14;
            if (boardB || boardP) {
                if (found) *found = -1;
                break;
            }
            SetBoardDefaults(0);
            // 4096 has no row in the board table, so giving up at the prompt leaves an empty board
            // list and found at 0. A retry starts the loop again from this id.
            m_boardId = 4096;
            if (found) *found = 0;
            // Retry and Cancel, Cancel the default: without an operator the detection ends.
            if (qor::com::ComponentMessageBox("Make Sure the Translator Board is Attached\n\r"
                                              "                   Retry?\n\r                        ",
                                              "", 0x5 | 0x100) != 4)
                break;
        }
        // The two ids share one latch value, so the measurement is repeated at each detection that
        // gets here, also when the id comes from an earlier one.
        if (m_boardId == 4224 || m_boardId == 8320) {
            uint8_t e0 = 0, e1 = 0;
            double value = 0;
            if (ReadI2CWordExtender(0x20, &e0, &e1)) {
                // Bit 0 of the first byte is cleared for the measurement alone and set again
                // afterwards; the other bits are written back as they were read. The sign of the
                // averaged difference decides: below zero is the compact CCD board, otherwise the
                // translator.
                WriteI2CWordExtender(0x20, static_cast<uint8_t>(e0 & ~1), e1, 5);
                MeasureAveragedDifference(104, &value, 5);
                WriteI2CWordExtender(0x20, static_cast<uint8_t>(e0 | 1), e1, 5);
            }
            ZQTrace("Fixture ID %f\n", value);
            if (value < 0) {
                m_boardId = 8320; // the compact CCD board
            } else {
                m_translatorSeen = true;
                m_boardId = 4224;
            }
        } else if (m_boardId == 20608 || m_boardId == 16512) {
            double value = 0;
            ReadFixtureMonitor(4, &value, 10, 0, 1.0);
            ZQTrace("CH4_P24V_TEST %f\n", value);
            // Below 2.5 the id is 16512, the power-supply board with its tests. From 2.5 upwards
            // it is 20608, the row that asks the operator to attach the board and check the
            // connections. A later detection measures again, so the id follows once the board is
            // attached.
            m_boardId = value < 2.5 ? 16512 : 20608;
        }
    }
    // Overrides whatever the latches gave, and the fixture number below is not read for this
    // board.
    if (seen("USB Velloran Test")) m_boardId = 7;
    if (m_boardId != 7 && latch(0x22, &b0, &b1)) {
        // The two jumper bits read low for a fitted jumper: 0xC0 is fixture 1, 0x80 fixture 2,
        // 0x00 fixture 4.
        m_fixtureId = static_cast<uint16_t>(((~b1 & 0xC0) >> 6) + 1);
        ZQTrace("Fixture ID %#x\n", m_fixtureId);
    }
    // After a failed latch read, or with tests waiting, the board table is left alone. Rebuilding
    // it would take away boards that queued requests still refer to by token.
    if (failed || m_diagWorker.Pending() > 0) {
        m_detecting = false;
        return 0;
    }
    m_firmwareVersionNumber = 0.0;
    DeleteDiagnosticBoards();
    for (const BoardEntry& entry : BoardTable()) {
        // The ids are distinct, so at most one row matches and m_boards holds one board or none.
        if (entry.id != m_boardId) continue;
        auto board = std::make_unique<CZQBoardDiagnostic>();
        board->SetToken(entry.token);
        board->SetDescription(entry.description);
        for (const auto& [token, text] : entry.tests)
            board->AddTest(token, text);
        m_boards[entry.token] = std::move(board);
    }
    m_boardCursor = m_boards.end();
    m_detecting = false;
    return 0;
}

bool CZQVelloran::SelectI2CMuxChannel(uint8_t address, uint8_t channel, uint32_t delayMs) {
    // Accepts channels 0 to 3, or 255 for no channel at all; other numbers are refused before
    // anything is sent.
    if (channel > 3 && channel != 255) return false;
    // Bit 2 is set together with the channel number: channel 0 is sent as 4 and channel 2 as 6,
    // while 255 sends 0. Without that bit, channel 0 could not be told from no channel.
    const uint8_t control = channel == 255 ? 0 : static_cast<uint8_t>(channel | 4);
    const HRESULT hr = m_loader.I2CWrite(address, &control, 1);
    if (delayMs) qor::os::Sleep(delayMs);
    return SUCCEEDED(hr);
}

bool CZQVelloran::RouteI2CToFixture() {
    // The second multiplexer is addressed only if the first accepted its channel. RouteI2CToPreAmp
    // uses the same first step and differs in the second multiplexer and its channel.
    return SelectI2CMuxChannel(0x71, 0, 25) && SelectI2CMuxChannel(0x74, 2, 25);
}

bool CZQVelloran::RouteI2CToPreAmp() {
    return SelectI2CMuxChannel(0x71, 0, 25) && SelectI2CMuxChannel(0x76, 1, 25);
}

bool CZQVelloran::ReadI2CWord(uint8_t address, uint8_t* first, uint8_t* second) {
    uint8_t b[2] = {0, 0};
    // On failure the caller's bytes are left untouched, so the return value must be checked before
    // they are used. No multiplexer is switched here: the read goes wherever the current route
    // leads.
    if (FAILED(m_loader.I2CRead(address, b, 2))) return false;
    if (first) *first = b[0];
    if (second) *second = b[1];
    return true;
}

bool CZQVelloran::WriteI2CWord(uint8_t address, uint8_t first, uint8_t second) {
    const uint8_t b[2] = {first, second};
    return SUCCEEDED(m_loader.I2CWrite(address, b, 2));
}

// ---- the fixture's acquisitions ----------------------------------------------------------------

HRESULT CZQVelloran::DiagSendCommandEx(long cmd, IZQParameterList* in) {
    try {
        // This is the sending half of a command; DiagPostCommandEx evaluates the reply or fetches
        // the data afterwards. A command without a case is accepted here with nothing sent.
        switch (cmd) {
        case zq_std_init: {
            // The full-chip area of the fixture's acquisitions replaces the previous one.
            CZQAreaInfo g;
            g.areaNumber = 0;
            g.xSize = m_chipInfo[1];
            g.ySize = m_chipInfo[2];
            g.xBin = 1;
            g.yBin = 1;
            if (m_fullChip.dataObject) m_fullChip.dataObject->Release();
            m_fullChip = g;
            m_expectedAreaCount = 1;
            IZQDataProvider* d = nullptr;
            // The data object is created only for a known class and a chip of non-zero size. If
            // any step fails, d stays or becomes null and the command still succeeds; the missing
            // object is reported later, when a result is fetched.
            if (m_haveDataClsid && g.xSize > 0 && g.ySize > 0 &&
                SUCCEEDED(CoCreateInstance(m_dataClsid, nullptr, CLSCTX_ALL, IZQDataProvider::uuid,
                                           reinterpret_cast<void**>(&d))) &&
                d) {
                LONG dims[2] = {static_cast<LONG>(g.xSize), static_cast<LONG>(g.ySize)};
                // A chip with a single row gets a one-dimensional object, so its second offset is
                // not set either.
                const LONG nDims = g.ySize == 1 ? 1 : 2;
                if (FAILED(d->Initialize(zqDFInt32, nDims, dims, CComVariant::Missing(),
                                         CComVariant::Missing()))) {
                    d->Release();
                    d = nullptr;
                } else {
                    d->put_SignalIndex(1);
                    d->SetOffset(1, 0);
                    if (nDims == 2) d->SetOffset(2, 0);
                }
            }
            m_fullChip.dataObject = d;
            (void)GetParam(in, zq_pid_force_init); // read, not used
            return S_OK;
        }
        case zq_std_detector_set_exposure_time: {
            CComVariant v;
            const CComVariant raw = GetParam(in, zq_pid_integration_time);
            // A missing parameter, or one that cannot be converted to a number, counts as 0.
            double value = SUCCEEDED(VariantChangeType(&v, &raw, 0, VT_R8)) ? v.dblVal : 0.0;
            double ms = value;
            switch (GetParamLong(in, zq_pid_units_default)) {
            case zquNanoseconds:
                ms = value / 1000000.0;
                break;
            case zquMicroseconds:
                ms = value / 1000.0;
                break;
            case zquSeconds:
                ms = value * 1000.0;
                break;
            case zquMinutes:
                ms = value * 60000.0;
                break;
            case zquHours:
                ms = value * 3600000.0;
                break;
            default:
                break; // milliseconds, and any other unit taken as such
            }
            // The fixture's exposures are limited to what the value field holds.
            ms = std::clamp(ms, 0.0, 65535.0);
            // The fraction is cut off after the clamp: 500 microseconds are 0.5 ms and are sent as
            // 0, while 100 seconds are limited to 65535. The time travels twice, in the 16-bit
            // value field and as four bytes of data, and the clamp keeps the two equal.
            const auto t = static_cast<int32_t>(ms);
            return Request(0, 21, static_cast<uint16_t>(t), &t, 4);
        }
        case zq_std_detector_start:
            return Request(0, 82, 0);
        case zq_std_detector_status:
            return Request(1, 2, 0);
        case zq_std_detector_get_result:
            return Request(1, 0, 0, nullptr, 0, 0xB1);
        default:
            return S_OK;
        }
    } catch (const ComError& e) {
        return e.Error();
    } catch (const std::exception&) {
        return E_FAIL;
    }
}

HRESULT CZQVelloran::DiagPostCommandEx(long cmd, IZQParameterList* in, IZQParameterList* out) {
    try {
        switch (cmd) {
        case zq_std_detector_status:
            // Reads the first byte of the reply that the status request in DiagSendCommandEx left
            // in m_reply, so the two halves must follow each other without another request between
            // them.
            AddParam(out, zq_pid_status, CComVariant(m_reply[0] != 0));
            return S_OK;
        case zq_std_detector_get_data_size:
            AddI4(out, zq_pid_ccd_total_data_points_plus1, m_chipInfo[1]);
            // Two bytes for each point: a chip width of 256 gives 512, the number of bytes that
            // the result command below reads.
            AddI4(out, zq_pid_ccd_data_buf_size, 2 * m_chipInfo[1]);
            return S_OK;
        case zq_std_detector_get_result: {
            static const char* kFn = "CZQVelloran::DiagPostCommandEx";
            std::vector<uint8_t> words(512);
            // The 512 bytes are fetched from the device before the area and its buffer are
            // checked, so an error raised below does not leave the transfer unread.
            BulkReadInto(m_comm.GetCommunications(), words.data(), words.size(), 0, 512, kFn);
            if (!m_fullChip.dataObject) Raise(E_FAIL, "No full-chip area (no initialisation)", kFn);
            CComVariant ptr;
            // Anything but a pointer to 32-bit integers is refused, because the loop below writes
            // through it as such.
            if (FAILED(m_fullChip.dataObject->GetDataPtr(&ptr)) || ptr.vt != (VT_BYREF | VT_I4) || !ptr.plVal)
                Raise(E_FAIL, "No data buffer", kFn);
            const long n = m_fullChip.xSize * m_fullChip.ySize;
            auto* data = reinterpret_cast<int32_t*>(ptr.plVal);
            // At most 256 words, and never past the area's elements.
            const long count = std::min<long>(256, n);
            for (long i = 0; i < count; ++i)
                data[i] = words[2 * i] | words[2 * i + 1] << 8;
            // The length is given in bytes, four per element, and covers one chip width at most.
            // The limit n keeps it inside the area, as for the loop above.
            DivideBuffer32(reinterpret_cast<uint32_t*>(data), 4 * std::min<long>(m_chipInfo[1], n));
            CComVariant holder;
            // Without a results provider the command still succeeds, and the data stays in the
            // full-chip object alone.
            if (CComPtr<IZQResultsProvider> r = ProviderOf(ResultsOf(in, holder))) {
                r->Clear();
                CComBSTR name(qor::com::Utf8ToUtf16(AreaName(0, 1)).c_str());
                m_fullChip.dataObject->put_Description(name);
                r->AppendDataObject(m_fullChip.dataObject, CComVariant(name));
            }
            return S_OK;
        }
        case zq_std_init:
        case zq_std_get_firmware_version:
        case zq_std_set_shutter:
        case zq_std_detector_set_exposure_time:
        case zq_std_detector_get_exposure_time:
        case zq_std_detector_read_gain:
        case zq_std_detector_set_temperature_set_point:
        case zq_std_detector_read_temperature_set_point:
        case zq_std_detector_start:
        case zq_std_detector_get_first_available_gain:
        case zq_std_detector_get_next_available_gain:
        case zq_std_detector_get_multiacq_delay:
        case zq_std_mcd_read_chip_info:
        case zq_std_mcd_define_acq_format:
        case zq_std_mcd_define_area:
        case zq_std_mcd_get_first_available_adc:
        case zq_std_mcd_get_next_available_adc:
        case zq_std_mcd_get_current_adc:
        case zq_std_mcd_get_multiacq_clean_count:
        case zq_std_enable_input_trigger:
        case zq_std_disable_input_trigger:
        case zq_std_disable_all_input_triggers:
            // These commands succeed without output parameters, and the base class does not see
            // them. A command missing from the list goes to the base class below, although
            // DiagSendCommandEx has sent nothing for it.
            return S_OK;
        default:
            return CZQBivaneCtrlr::PostCommandEx(cmd, in, out);
        }
    } catch (const ComError& e) {
        return e.Error();
    } catch (const std::exception&) {
        return E_FAIL;
    }
}

// ---- the fixture suite's operations used here -------------------------------------------------------

HRESULT CZQVelloran::SetCompactCCDPower(long on) {
    return TestCompactCCDPowerOn(on);
}

bool CZQVelloran::CheckCompactCCDBoardB() {
    if (!Contains(m_boardNamesSeen, "Compact CCD B")) return false;
    // Board B is recognised by its echo: bits 4 and 5 of the second byte must come back copied
    // into bits 6 and 7. For s = 16 the byte written is 0xDF and the upper half must read 0x50;
    // for s = 32 it must read 0xA0. Because all four patterns have to match, lines stuck at one
    // level do not pass for the board.
    for (uint8_t s : {0, 16, 32, 48}) {
        uint8_t first = 0, second = 0;
        if (!ReadI2CWordExtender(0x20, &first, &second)) return false;
        WriteI2CWordExtender(0x20, first, static_cast<uint8_t>(s | 0xCF), 5);
        if (!ReadI2CWordExtender(0x20, &first, &second)) return false;
        if ((second & 0xF0) != (((s << 2) | s) & 0xFF)) return false;
    }
    return true;
}

bool CZQVelloran::CheckCompactCCDBoardP() {
    if (!Contains(m_boardNamesSeen, "Compact CCD P")) return false;
    uint8_t first = 0, second = 0;
    if (!ReadI2CWordMain(0x20, &first, &second)) return false;
    // Sets the upper four bits and keeps the lower four. Board P is there if bits 5 and 6 still
    // read low while 4 and 7 read high, which gives 0x90.
    const bool written = WriteI2CWordMain(0x20, first, static_cast<uint8_t>(second | 0xF0), 5);
    if (!ReadI2CWordMain(0x20, &first, &second)) return false;
    return written && (second & 0xF0) == 0x90;
}

HRESULT CZQVelloran::RunCompactCCDBoardTest(long board, long test) {
    // A board whose last test could not be stopped is given no other while it runs: the new test
    // would run into it. It is given the abort's bound once more to end.
    if (m_boardTestRunning) {
        const qor::os::Deadline ends(kCompactAbortTimeoutMs);
        // 0xAAAA marks that no completion has come yet; the event sink replaces it. The short
        // waits let a stop request be noticed within about 10 ms.
        while (m_lastDiagResult == 0xAAAA && !ends.Expired() && !DiagStopRequested())
            m_diagResultCame.Wait(10);
        if (m_lastDiagResult == 0xAAAA || !SeatedBoardAtRest(kCompactAbortTimeoutMs)) {
            LogTestLine(CurrentTestName(), "The Board's Previous Test Has Not Ended: Test Not Run", 0, 0);
            // 1460 is the Win32 time-out error. DoTest has no case for it, so the test is reported
            // as failed with code 0, and the tests behind it are not refused as they would be
            // after E_ABORT.
            return HRESULT_FROM_WIN32(1460);
        }
        m_boardTestRunning = false;
    }
    if (SetCompactCCDPower(1) == E_ABORT) {
        qor::com::ComponentMessageBox("Power On Failure - Check Board", "Voltage/Current Failure",
                                      qor::com::MB_OK);
        return E_ABORT;
    }
    uint16_t product = 8;
    // The board is first looked for under product ID 8. If it does not appear, the loader's ID is
    // tried, and the controller is then created with an empty serial number.
    if (!WaitForUSBDevice(8, 5)) {
        product = CZQUSBFirmwareLoader::kLoaderProductId;
        if (!WaitForUSBDevice(product, 5)) {
            LogTestLine("Couldn't Connect to a USB Device");
            SetCompactCCDPower(0);
            return E_ABORT;
        }
    }
    LogTestLine(qor::os::Format("Connected to USB Device - Product ID: %#.4x", product));
    // The seated board's controller is created for the first test and kept for later ones. The
    // three members are set together after all checks have passed, so a failure before that lets
    // the next test start over.
    if (!m_fixtureController) {
        CComPtr<IZQControllerFactory> factory;
        HRESULT hr = factory.CoCreateInstance(u"ZQHardware.ZQControllerFactory");
        if (FAILED(hr)) return hr;
        CComPtr<IZQParameterList> in, unused;
        if (FAILED(hr = in.CoCreateInstance(u"ZQHardware.ZQParameterList"))) return hr;
        if (FAILED(hr = unused.CoCreateInstance(u"ZQHardware.ZQParameterList"))) return hr;
        AddI4(in, zqhw::pid::comm_type, zqhw::kCommUsb);
        AddI4(in, zqhw::pid::comm_port_num, product);
        AddI4(in, zqhw::pid::diag_usb_prod_id, 8);
        AddText(in, zqhw::pid::serial_num_string,
                product == CZQUSBFirmwareLoader::kLoaderProductId ? u"" : u"Camera SN: 1");
        AddI4(in, zqhw::pid::controller_type, 0);
        AddText(in, zqhw::pid::comm_device_name, u"USB Compact CCD Board");
        CComPtr<IZQControllerInterface> itf;
        if (FAILED(hr = factory->GetControllerInterface(in, &itf))) return hr;
        // The board's controller is one of this module's: the fixture waits on its worker.
        const auto* board = dynamic_cast<CZQControllerInterface*>(itf.p);
        // The concrete object is needed besides its interface: SeatedBoardAtRest waits on the
        // worker inside it, which the diagnostic protocol does not offer.
        CZQVelloran* seated = board ? dynamic_cast<CZQVelloran*>(board->Controller()) : nullptr;
        if (!seated) return E_NOINTERFACE;
        IZQSimpleDiagnosticProtocol* protocol = nullptr;
        if (FAILED(hr = itf->QueryInterface(IZQSimpleDiagnosticProtocol::uuid,
                                            reinterpret_cast<void**>(&protocol))))
            return hr;
        m_fixtureController = protocol;
        m_seatedBoard = seated;
        m_fixtureSink = new CZQDiagnosticEventSink(this, m_fixtureController);
    }
    VARIANT_BOOL ok = m_translatorSeen ? VARIANT_TRUE : VARIANT_FALSE;
    m_translatorSeen = false;
    HRESULT hr = m_fixtureController->InitializeDiagnostics(&ok);
    if (FAILED(hr)) {
        SetCompactCCDPower(0);
        return hr;
    }
    // The event and the marker are reset before the test is started. The completion can arrive
    // before StartTest returns, and a reset after the call would wipe it out.
    m_diagResultCame.Reset();
    m_lastDiagResult = 0xAAAA;
    hr = m_fixtureController->StartTest(board, test);
    if (FAILED(hr)) {
        SetCompactCCDPower(0);
        return hr;
    }
    // The board's controller answers through TestComplete; a board that never does fails in time.
    const qor::os::Deadline deadline(kCompactTestTimeoutMs);
    while (m_lastDiagResult == 0xAAAA && !deadline.Expired() && !DiagStopRequested())
        m_diagResultCame.Wait(10);
    qor::os::Sleep(10);
    // Taken before the abort below. A completion caused by that abort changes m_lastDiagResult but
    // not code, so it proves that the board has stopped without turning a timed-out test into a
    // finished one.
    const HRESULT code = m_lastDiagResult;
    bool boardStopped = true;
    if (code == 0xAAAA) {
        // No completion in time, or the diagnostics were aborted: the board's test is stopped too,
        // and its end waited for (bounded), so that none of its lines runs on into the next test
        // and the next test finds the board free. The board answers an aborted test with its
        // completion; one that came just before the abort counts too.
        const HRESULT aborted = m_fixtureController->Abort();
        const qor::os::Deadline ends(kCompactAbortTimeoutMs);
        while (SUCCEEDED(aborted) && m_lastDiagResult == 0xAAAA && !ends.Expired())
            m_diagResultCame.Wait(10);
        boardStopped = m_lastDiagResult != 0xAAAA;
    }
    // The board's controller goes back to rest after its completion (its defaults after an abort
    // are written through the fixture's multiplexers): nothing here or in the next test touches
    // the fixture before it has.
    if (boardStopped) boardStopped = SeatedBoardAtRest(kCompactAbortTimeoutMs);
    // Remembered for the next call, which waits once more before it starts anything on this board.
    m_boardTestRunning = !boardStopped;
    const bool more = m_diagWorker.Pending() > 0;
    // The board stays powered between queued tests. It is switched off after the last one, and
    // also after a code of 1003 to 1005 even if more tests follow.
    if (!more || code == 1003 || code == 1004 || code == 1005) {
        SetCompactCCDPower(0);
        if (code == 1004 || code == 1005)
            qor::com::ComponentMessageBox("Please Move Noise Test Jumper to Normal Operating Position",
                                          "Noise Test Cleanup Message", qor::com::MB_OK);
    }
    // A result that arrived in time is still given up when the board did not come to rest, because
    // its worker may go on using the fixture.
    if (code == 0xAAAA || !boardStopped) {
        if (code == 0xAAAA) LogTestLine(CurrentTestName(), "The Board's Test Did Not Complete", 0, 0);
        if (!boardStopped) LogTestLine(CurrentTestName(), "The Board's Test Could Not Be Stopped", 0, 0);
        return HRESULT_FROM_WIN32(1460);
    }
    // A passed noise test keeps its own code: the client asks for the jumper by it.
    return code == 0 ? S_OK : code == 1004 ? 1004 : E_FAIL;
}

bool CZQVelloran::SeatedBoardAtRest(uint32_t timeoutMs) {
    if (!m_seatedBoard) return true; // no board controller yet: nothing of it runs
    const qor::os::Deadline ends(timeoutMs);
    // The worker waited on belongs to the other CZQVelloran object, the seated board's. Its
    // completion event alone is not enough: DoTest reports the result first, and the return to the
    // defaults in DiagQueueDrained comes after it.
    while (!m_seatedBoard->m_diagWorker.WaitIdle(10))
        if (ends.Expired()) return false;
    return true;
}

// ---- event sink ---------------------------------------------------------------------------------

CZQDiagnosticEventSink::CZQDiagnosticEventSink(CZQVelloran* owner, IUnknown* source) : m_owner(owner) {
    if (source) {
        // The sink holds its own reference to the source, released in Detach. The connection in
        // turn holds a reference to the sink, so the destructor is not reached while it stands;
        // Detach has to be called to break the circle.
        m_source = source;
        m_source->AddRef();
        if (FAILED(AtlAdvise(m_source, static_cast<IDispatch*>(this), DIID__IZQSimpleDiagnosticProtocolEvents,
                             &m_cookie)))
            m_cookie = 0;
    }
}

CZQDiagnosticEventSink::~CZQDiagnosticEventSink() {
    Detach();
}

void CZQDiagnosticEventSink::Detach() {
    // The connection is ended while the source is still referenced, and the reference is given up
    // afterwards. The cleared members make a second call, such as the one from the destructor, do
    // nothing, and with m_owner null a late event no longer reaches the owner.
    if (m_source && m_cookie) AtlUnadvise(m_source, DIID__IZQSimpleDiagnosticProtocolEvents, m_cookie);
    m_cookie = 0;
    if (m_source) m_source->Release();
    m_source = nullptr;
    m_owner = nullptr;
}

HRESULT CZQDiagnosticEventSink::QueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    // The event interface is a dispatch interface whose calls arrive through Invoke, so all three
    // identifiers are answered with the same IDispatch pointer.
    if (riid == IID_IUnknown || riid == IID_IDispatch || riid == DIID__IZQSimpleDiagnosticProtocolEvents) {
        *ppv = static_cast<IDispatch*>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

ULONG CZQDiagnosticEventSink::AddRef() {
    return ++m_refs;
}

ULONG CZQDiagnosticEventSink::Release() {
    // The count is kept in a local because the member no longer exists once the object has deleted
    // itself.
    const ULONG n = --m_refs;
    if (n == 0) delete this;
    return n;
}

HRESULT CZQDiagnosticEventSink::GetTypeInfoCount(UINT* count) {
    if (count) *count = 0;
    return S_OK;
}

HRESULT CZQDiagnosticEventSink::Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*,
                                       EXCEPINFO*, UINT*) {
    qor::com::DispArgs args(params);
    CComPtr<IZQDiagnosticEventInfo> info;
    // An event whose first argument is not an event-info object is ignored, yet answered with
    // S_OK, so the source does not see an error.
    if (FAILED(args.GetInterface(0, &info.p)) || !info) return S_OK;
    if (id == 1) OnTestComplete(info);
    if (id == 2) OnTestStatus(info);
    return S_OK;
}

void CZQDiagnosticEventSink::OnTestComplete(IZQDiagnosticEventInfo* info) {
    LONG token = 0;
    BSTR text = nullptr;
    info->GetStatus(&token, &text);
    // Gives the owner the result in the form RunCompactCCDBoardTest waits for: token 0 becomes
    // E_FAIL, 1 becomes S_OK, and codes such as 1004 pass through as they are.
    const HRESULT result = token == 0 ? E_FAIL : token == 1 ? S_OK : static_cast<HRESULT>(token);
    // The event object is reduced to plain pass or fail: 1004 becomes 1, while 1003 and 1005
    // become 0. This happens before the result is handed to the owner, whose waiting worker may
    // continue from then on.
    if (token != 0 && token != 1) token = token == 1004 ? 1 : 0;
    info->SetStatus(token, text);
    SysFreeString(text);
    if (m_owner) m_owner->SetLastDiagResult(result);
}

void CZQDiagnosticEventSink::OnTestStatus(IZQDiagnosticEventInfo* info) {
    LONG token = 0;
    BSTR text = nullptr;
    info->GetStatus(&token, &text);
    // Passes the seated board's status line on as one of the owner's own, so the fixture's client
    // sees it. Lines with token 0 are not passed on.
    if (token != 0 && m_owner) m_owner->ReportTestStatus(qor::com::BstrToUtf8(text).c_str(), 0);
    SysFreeString(text);
}
