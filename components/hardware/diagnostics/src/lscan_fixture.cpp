// The line-scan board fixture: the mounted board and its tests, the queue of started tests, the
// fixture board's vendor requests and the unit under test's controller.
#include "zqhw/diag/lscan_fixture.h"

#include <qor/com/errorinfo.h>
#include <qor/os/clock.h>
#include <qor/os/text.h>

#include "zqhw/controller_registry.h"
#include "zqhw/diag_request.h"
#include "zqhw/err_handler.h"
#include "zqhw/ids.h"
#include "zqhw/param_util.h"
#include "zqhw/trace.h"
#include "zqhw/zqhardware_typelib.h"

using namespace zqhw::lscan;

namespace {

// Counts the head-board choosers open now, across the fixtures of this process. While it is above
// zero RefreshBoards returns at once, so a client that keeps polling can neither open a second
// dialog nor rebuild the list around a choice still being made.
std::atomic<int> g_openDialogs{0};

// Guards g_opener. OpenLink copies the opener under this lock and calls the copy outside it, so a
// slow opener does not hold up SetLinkOpener.
std::mutex g_openerMutex;
CZQUSBLScanFixture::LinkOpener g_opener;

struct TestEntry {
    long token;
    const char16_t* description;
};

// Releases the request lock when a request ends, whatever way it ends.
class RequestLockRelease {
public:
    // The semaphore must be held already, as the constructor does not acquire it. This lets
    // RunPreparedRequest take over a lock that a Prepare call acquired earlier.
    explicit RequestLockRelease(std::binary_semaphore& s) : m_s(s) {}
    ~RequestLockRelease() { m_s.release(); }
    RequestLockRelease(const RequestLockRelease&) = delete;
    RequestLockRelease& operator=(const RequestLockRelease&) = delete;

private:
    std::binary_semaphore& m_s;
};

} // namespace

namespace zqhw::lscan {

int OpenHeadBoardDialogs() {
    return g_openDialogs.load();
}

CZQLScanUnit::CZQLScanUnit(const CZQControllerComm* comm, CZQUSBLScanFixture* owner)
    : CZQUSBPDACtrlr(comm), m_owner(owner) {}

// Passes the unit's status text on to the fixture that owns it. The owner is a plain pointer,
// which holds because the fixture closes its unit in its own destructor. Without an owner the text
// is dropped and the call still succeeds.
HRESULT CZQLScanUnit::ReportTestStatus(const char* text, long statusToken) {
    return m_owner ? m_owner->ReportTestStatus(text, statusToken) : S_OK;
}

} // namespace zqhw::lscan

void CZQUSBLScanFixture::SetLinkOpener(LinkOpener opener) {
    std::lock_guard<std::mutex> lock(g_openerMutex);
    g_opener = std::move(opener);
}

// An opener set through SetLinkOpener takes the place of the COM object, and its result is passed
// on as it is. On the COM path a link whose Create failed is released, so the caller gets an
// opened link or none.
HRESULT CZQUSBLScanFixture::OpenLink(const std::string& spec, CComPtr<IICommunications>& link) {
    LinkOpener opener;
    {
        std::lock_guard<std::mutex> lock(g_openerMutex);
        opener = g_opener;
    }
    link.Release();
    if (opener) return opener(spec, link);
    HRESULT hr = link.CoCreateInstance(CLSID_ICommunications);
    if (FAILED(hr)) return hr;
    hr = link->Create(CComVariant(qor::com::Utf8ToUtf16(spec).c_str()));
    if (FAILED(hr)) link.Release();
    return hr;
}

// The worker starts last, once the loader, the reporter and the firmware path variable are in
// place for its tests. The variable's token is kept because DoTest and AskHeadBoard read the
// folder back through it.
CZQUSBLScanFixture::CZQUSBLScanFixture(const CZQControllerComm* comm) : CZQControllerBase(comm) {
    m_fixtureLoader.Attach(m_comm);
    m_reporter.AttachFixture(this, &m_fixtureLoader);
    CComVariant folder(u"C:\\ZQ_DNL\\");
    AppendVariable(&m_firmwarePathToken, u"Firmware Path", folder, 0);
    m_worker.Start();
}

CZQUSBLScanFixture::~CZQUSBLScanFixture() {
    // The worker runs tests on this object: it ends first.
    m_worker.Abort();
    {
        std::lock_guard<std::mutex> lock(m_unitMutex);
        if (m_unit) m_unit->SetAbort(true);
    }
    // The running test uses the unit, the links and the reporter: none of them goes before it
    // has ended, however long its request to the board takes (the links bound each request).
    if (!m_worker.Stop(10000, CZQDiagWorker::Queued::kDrop)) {
        ZQTrace("[CZQUSBLScanFixture] the running test has not ended yet; waiting for it\n");
        // Without a limit the wait ends only when the worker has: its answer is always true.
        (void)m_worker.Stop(qor::os::INFINITE, CZQDiagWorker::Queued::kDrop);
    }
    // The worker has ended by now, so no test loses its power halfway. Exceptions are held here
    // because one that leaves a destructor would terminate the process.
    try {
        WriteRegister(kPortC, 0);
        m_reporter.SetImagerPower(false);
        m_reporter.SetUnitUnderTestPower(false);
    } catch (...) {
        // The fixture may be gone already; nothing more to switch off.
    }
    CloseUnitUnderTest();
}

// ---- the protocol ------------------------------------------------------------------------------

HRESULT CZQUSBLScanFixture::SendCommandEx(long cmd, IZQParameterList* in) {
    namespace c = zqhw::cmd;
    if (IsDiagnosticsWalk(cmd)) {
        // The first walk command sets the diagnostics up, so a client may list boards without a
        // separate initialisation. The base class's result is not passed on: a walk command
        // answers S_OK.
        if (!m_diagnosticsInitialized) InitializeDiagnostics(nullptr);
        CZQControllerBase::SendCommandEx(cmd, in);
        return S_OK;
    }
    switch (cmd) {
    case c::diag_start_test:
        return StartTest(zqhw::GetParamLong(in, zqhw::pid::diag_board_token),
                         zqhw::GetParamLong(in, zqhw::pid::diag_test_token));
    default:
        return CZQControllerBase::SendCommandEx(cmd, in);
    }
}

// Can be called again: the event object is created once, the boards are read by force and a
// stopped worker is restarted. A failure to create the event object is returned at the end, after
// the boards have been listed.
HRESULT CZQUSBLScanFixture::InitializeDiagnostics(VARIANT_BOOL* successful) {
    HRESULT hr = S_OK;
    if (!m_eventInfo)
        hr = CoCreateInstance(CLSID_ZQDiagnosticEventInfo, nullptr, CLSCTX_ALL, IZQDiagnosticEventInfo::uuid,
                              reinterpret_cast<void**>(&m_eventInfo));
    RefreshBoards(true, successful);
    m_diagnosticsInitialized = 1;
    if (!m_worker.Running() && !m_worker.Start()) return E_FAIL;
    return hr;
}

HRESULT CZQUSBLScanFixture::GetFirstBoard(LONG* boardToken, BSTR* description) {
    // The refresh comes before the lock because it takes m_state itself, and a std::mutex must not
    // be locked twice by one thread.
    RefreshBoards(false, nullptr);
    std::lock_guard<std::mutex> lock(m_state);
    return CZQControllerBase::GetFirstBoard(boardToken, description);
}

HRESULT CZQUSBLScanFixture::GetNextBoard(LONG* boardToken, BSTR* description) {
    std::lock_guard<std::mutex> lock(m_state);
    return CZQControllerBase::GetNextBoard(boardToken, description);
}

HRESULT CZQUSBLScanFixture::GetFirstTest(long boardToken, LONG* testToken, BSTR* description) {
    std::lock_guard<std::mutex> lock(m_state);
    return CZQControllerBase::GetFirstTest(boardToken, testToken, description);
}

HRESULT CZQUSBLScanFixture::GetNextTest(long boardToken, LONG* testToken, BSTR* description) {
    std::lock_guard<std::mutex> lock(m_state);
    return CZQControllerBase::GetNextTest(boardToken, testToken, description);
}

HRESULT CZQUSBLScanFixture::GetBoardTestDescription(long boardToken, long testToken, BSTR* boardText,
                                                    BSTR* testText) {
    std::lock_guard<std::mutex> lock(m_state);
    return CZQControllerBase::GetBoardTestDescription(boardToken, testToken, boardText, testText);
}

HRESULT CZQUSBLScanFixture::AppendVariable(LONG* token, const char16_t* description, VARIANT value,
                                           long type) {
    m_variableTokenBase = 0x100000;
    return CZQControllerBase::AppendVariable(token, description, value, type);
}

// Says which test fits which board, apart from what BuildBoards put on the list. StartTest asks
// for both: test 16 fits the main board here, yet it is refused when the board was built without
// the I2C variant, as it is not listed then.
bool CZQUSBLScanFixture::TestValid(long board, long test) const {
    switch (test) {
    case 9:
    case 11:
    case 16:
    case 22:
    case 24:
    case 26:
    case 27:
    case 29:
    case 33:
        return board == kMainBoard;
    case 23:
        return board == kMainBoard && m_headBoardType == 2;
    case 17:
        return true;
    case 18:
    case 20:
        return board == kHamamatsuImager || board == kToshibaImager;
    case 19:
        return board == kToshibaImager;
    case 21:
        return board == kHamamatsuImager;
    default:
        return false;
    }
}

// Checks and queues only. S_OK means that the test was accepted; its outcome comes later through
// the reporter, when the worker calls DoTest.
HRESULT CZQUSBLScanFixture::StartTest(long boardToken, long testToken) {
    {
        std::lock_guard<std::mutex> lock(m_state);
        auto board = m_boards.find(boardToken);
        if (board == m_boards.end() || !board->second->FindTest(testToken) ||
            !TestValid(boardToken, testToken))
            return E_INVALIDARG;
    }
    try {
        // The request carries a plain pointer to this fixture, which is why the destructor stops
        // the worker before anything else goes.
        m_worker.Queue(std::make_unique<CZQDiagRequest>(boardToken, testToken, this));
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

HRESULT CZQUSBLScanFixture::Abort() {
    std::lock_guard<std::mutex> lock(m_state);
    // Nothing runs and nothing waits: there is nothing to stop.
    if (!m_worker.Busy() && m_worker.Pending() == 0) return S_OK;
    // The worker's flag makes DoTest answer the waiting requests with "not completed", while the
    // unit's flag addresses the test that is running. Both are set under m_state, then
    // m_unitMutex. QueueDrained takes the two in the same order, so they cannot deadlock.
    m_worker.Abort();
    std::lock_guard<std::mutex> unitLock(m_unitMutex);
    if (m_unit) m_unit->SetAbort(true);
    return S_OK;
}

// Looks at waiting requests alone: the queue can be empty while the last test still runs.
bool CZQUSBLScanFixture::IsQueueEmpty() const {
    return m_worker.Pending() == 0;
}

// Runs on the worker for one request. The return value speaks of the request, not of the test: a
// test that fails or throws is reported through m_reporter and S_OK is returned. A test number
// outside the known set, or a board no longer listed, ends without a report.
HRESULT CZQUSBLScanFixture::DoTest(long boardToken, long testToken) {
    HRESULT result = S_OK;
    bool listed = false;
    std::string boardText, testText;
    {
        // The texts are copied under the lock and the lock is dropped before the test runs.
        // Holding it would block the client's calls for the whole test, and test 11 would
        // deadlock, since GetTableFilePath takes m_state too.
        std::lock_guard<std::mutex> lock(m_state);
        auto board = m_boards.find(boardToken);
        if (board != m_boards.end()) {
            listed = true;
            boardText = qor::os::Utf16ToUtf8(board->second->GetDescriptionString());
            if (CZQDiagTest* t = board->second->FindTest(testToken))
                testText = qor::os::Utf16ToUtf8(t->GetDescriptionString());
        }
    }
    const bool known = testToken == 9 || testToken == 11 || testToken == 16 ||
                       (testToken >= 17 && testToken <= 24) || testToken == 26 || testToken == 27 ||
                       testToken == 29 || testToken == 33;
    if (known && !TestValid(boardToken, testToken)) {
        result = kTestNotOnBoard;
    } else if (m_worker.AbortRequested()) {
        // A dropped request still ends for the client: "not completed".
        if (listed && known) {
            m_reporter.BeginTest(boardToken, testToken);
            m_reporter.ReportTestResult(0, kNotCompleted, 0);
        }
    } else if (listed && known) {
        m_reporter.BeginTest(boardToken, testToken);
        m_reporter.SetDescriptions(boardText, testText);
        try {
            // Programming the firmware is kept out of RunTest because it first needs the folder
            // from the firmware path variable. If that lookup fails, its error becomes the result
            // of the request.
            if (testToken == 16) {
                CComVariant folder;
                BSTR description = nullptr;
                LONG type = 0;
                result = GetVariable(m_firmwarePathToken, &folder, &description, &type);
                SysFreeString(description);
                if (SUCCEEDED(result)) {
                    // Turns other success codes of GetVariable into plain S_OK.
                    result = S_OK;
                    if (folder.vt == VT_BSTR) m_reporter.ProgramMainBoard(folder);
                }
            } else {
                RunTest(boardToken, testToken);
            }
        } catch (const ComError& e) {
            // A throwing test still gets a failed result, so the client is not left waiting and
            // the worker can go on with the next request.
            m_reporter.ReportText(
                qor::os::Format("\t<Bus transfer failed 0x%08X>", static_cast<unsigned>(e.Error())).c_str());
            m_reporter.ReportTestResult(0, kFailed, 0);
        } catch (const std::exception&) {
            m_reporter.ReportText("\t<Test ended by an internal error>");
            m_reporter.ReportTestResult(0, kFailed, 0);
        }
    }
    return result;
}

// Called when the queue has run empty. After a normal end the fixture is brought to rest; after an
// abort it is left as it is and only the unit's abort flag is cleared, without which later tests
// would start with the unit still aborted.
void CZQUSBLScanFixture::QueueDrained(bool aborted) {
    if (!aborted) {
        try {
            RestState();
        } catch (...) {
            ZQTrace("[CZQUSBLScanFixture::QueueDrained] the fixture could not be brought to rest\n");
        }
        return;
    }
    // Every dropped request has had its answer: the worker ends the abort, later starts run again.
    std::lock_guard<std::mutex> lock(m_state);
    std::lock_guard<std::mutex> unitLock(m_unitMutex);
    if (m_unit) m_unit->SetAbort(false);
}

// DoTest does not use the returned value, as the tests report for themselves. Test 17 is shared by
// the boards: on an imager it checks the imager clock, on the main board the CCD clocks.
long CZQUSBLScanFixture::RunTest(long board, long test) {
    CZQLScanTestReporter& r = m_reporter;
    const bool imager = board == kHamamatsuImager || board == kToshibaImager;
    switch (test) {
    case 9:
        return r.TestMainBoardSram();
    case 11:
        return r.TestMainBoardEeprom(GetTableFilePath());
    case 17:
        return imager ? r.TestImagerClock() : r.TestCcdClocks();
    case 18:
        return r.TestImagerLogicLevels(board);
    case 19:
        return r.TestImagerStaticAnalog();
    case 20:
        return r.TestImagerDynamicAnalog(board);
    case 21:
        return r.TestImagerChargeAmplifier();
    case 22:
        return r.TestMainBoardDacOffset();
    case 23:
        return r.TestHamamatsuDacOffset();
    case 24:
        return r.TestFpgaWrap();
    case 26:
        return r.TestSignalProcessor();
    case 27:
        return r.TestRs232AndSlaveI2C();
    case 29:
        return r.TestPowerOff();
    case 33:
        return r.TestShutter();
    default:
        return kFailed;
    }
}

// Powers both boards down before it moves the expander pins. Bank 0 ends with pins 0 to 5 high and
// pins 6 and 7 low, bank 1 with its eight pins low. With 50 ms after each of the 16 pins this
// takes at least 800 ms.
void CZQUSBLScanFixture::RestState() {
    m_reporter.SetImagerPower(false);
    m_reporter.SetUnitUnderTestPower(false);
    for (int bank = 0; bank < 2; ++bank)
        for (int pin = 0; pin < 8; ++pin) {
            m_reporter.SetExpanderPin(bank, pin, bank == 0 && pin < 6 ? 1 : 0);
            qor::os::Sleep(50);
        }
}

// ---- boards --------------------------------------------------------------------------------------

HRESULT CZQUSBLScanFixture::RefreshBoards(bool force, VARIANT_BOOL* out) {
    // Requests to the fixture would disturb a running test, so the old list stays. The caller's
    // flag is left untouched on this way out.
    if (m_worker.Busy() || g_openDialogs.load() > 0) return S_OK;
    if (out) *out = VARIANT_TRUE;
    std::unique_lock<std::mutex> lock(m_state);
    // A fixture that does not answer (or answers a reply of the wrong size) has nothing mounted.
    long identity = 7;
    int32_t id = 0;
    // The reply goes to a separate variable, so a failed read leaves identity at 7. The prepare
    // call takes the request lock and the execute call gives it back, hence the two belong
    // together.
    if (SUCCEEDED(PrepareVendorRead(1, kIdentity, 0)) && SUCCEEDED(ExecuteVendorRequest(&id))) identity = id;
    // Three cases keep the list: the same identity without force, queued tests that still refer to
    // it, and a main board (0) listed earlier while something still answers. The last holds even
    // with force: from 0 the fixture must read 7 once before another board, or the main board
    // again, is taken up.
    if ((identity == m_fixtureId && !force) || (m_fixtureId == 0 && identity != 7) || m_worker.Pending() > 0)
        return S_OK;
    bool hadUnit;
    {
        std::lock_guard<std::mutex> unitLock(m_unitMutex);
        hadUnit = m_unit != nullptr;
    }
    // The unit is powered off before its link closes. Clearing the head type makes the next main
    // board ask again; when no unit was open, the earlier choice is kept and no dialog appears.
    if (hadUnit) {
        m_reporter.SetUnitUnderTestPower(false);
        CloseUnitUnderTest();
        m_headBoardType = 0;
    }
    m_fixtureId = identity;
    m_boards.clear();
    // Clearing the map invalidates its iterators, so the walk's cursor must be reset with it.
    m_boardCursor = m_boards.end();
    m_i2cHamamatsu = false;
    if (identity == 0 && m_headBoardType == 0) {
        // The lock is released while the dialog is open, so other threads can walk the boards then
        // and find none.
        AskHeadBoard(lock);
        if (m_headBoardType == 0) {
            // Closed without a choice: no board, and the next look asks again.
            m_fixtureId = 7;
            return S_OK;
        }
    }
    BuildBoards(identity);
    HRESULT result = S_OK;
    if (identity == 0) {
        uint8_t select = 0;
        result = VendorRequest(1, 0xB2, kReadRegister, kPortC, &select, 1);
        // Clears bits 3 to 5 and sets one of them for the head, leaving the other bits of the port
        // as read. For example 0xFF becomes 0xC7, then 0xCF for head type 2 or 0xD7 for type 1.
        select &= 0xC7;
        select |= m_headBoardType == 2 ? 0x08 : 0x10;
        result = VendorRequest(0, 0xB2, kWriteRegister, kPortC, &select, 1);
    }
    return result;
}

// Enters and leaves with the lock held, but gives it up while the chooser waits for the user. On
// return m_headBoardType is 1 or 2, or unchanged if the dialog was closed.
void CZQUSBLScanFixture::AskHeadBoard(std::unique_lock<std::mutex>& lock) {
    const HeadBoardChooser chooser = zqhw::GetHeadBoardChooser();
    // Raised before the lock is released and lowered after it is taken again, so no other thread
    // finds the lock free with the count at zero while the choice is open.
    ++g_openDialogs;
    lock.unlock();
    int choice = 0;
    try {
        choice = chooser ? chooser() : 0;
    } catch (...) {
        choice = 0;
    }
    lock.lock();
    --g_openDialogs;
    const char* table = nullptr;
    switch (choice) {
    case 0:
        return; // closed without a choice
    case 2:
        m_headBoardType = 2;
        table = "LineScan_Hamamatsu.txt";
        break;
    case 3:
        m_headBoardType = 3;
        table = "LineScan_Hamamatsu.txt";
        break;
    // Takes in choice 1 and also numbers not listed above.
    default:
        m_headBoardType = 1;
        table = "LineScan_Toshiba.txt";
        break;
    }
    // Choice 3 is the Hamamatsu head on the I2C variant of the main board.
    if (m_headBoardType == 3) {
        m_headBoardType = 2;
        m_i2cChoice = true;
    } else {
        m_i2cChoice = false;
    }
    CComVariant folder;
    BSTR description = nullptr;
    LONG type = 0;
    const HRESULT hr = GetVariable(m_firmwarePathToken, &folder, &description, &type);
    SysFreeString(description);
    if (SUCCEEDED(hr) && folder.vt == VT_BSTR && folder.bstrVal) {
        std::string path = qor::os::Utf16ToUtf8(std::u16string(qor::com::BstrView(folder.bstrVal)));
        // A separator is added only where the folder lacks one. The folder set in the constructor
        // has one, so choice 1 gives C:\ZQ_DNL\LineScan_Toshiba.txt.
        if (path.empty() || (path.back() != '\\' && path.back() != '/')) path += '\\';
        m_tablePath = path + table;
    } else {
        m_tablePath.clear();
    }
}

// Puts at most one board on the list: 0 is the main board, 4 and 6 the Hamamatsu imager, 5 the
// Toshiba imager. Other identities, 7 among them, leave the list empty. The caller holds m_state
// and has cleared the map.
void CZQUSBLScanFixture::BuildBoards(long identity) {
    auto board = std::make_unique<CZQBoardDiagnostic>();
    switch (identity) {
    case 0: {
        m_i2cHamamatsu = m_i2cChoice;
        board->SetToken(kMainBoard);
        board->SetDescription(u"Main Processor Board");
        board->AddTest(9, u"SRAM Memory Test");
        board->AddTest(11, m_i2cHamamatsu ? u"EEPROM Test" : u"EEPROM Test (approx 5min)");
        board->AddTest(24, u"FPGA Wrap Test");
        board->AddTest(22, u"DAC offset");
        if (m_headBoardType == 2) board->AddTest(23, u"Hamamatsu DAC offset");
        board->AddTest(17, u"Clock Test");
        board->AddTest(26, u"Signal Processor Test");
        if (m_i2cHamamatsu) {
            board->AddTest(27, u"RS232/Slave I2C Test");
            board->AddTest(16, u"Program EEPROM with Firmware");
        } else {
            board->AddTest(27, u"RS232 Test");
            board->AddTest(33, u"Shutter Test");
        }
        break;
    }
    case 4:
    case 6:
        // Identities 4 and 6 list the same tests and differ in this flag alone, which
        // RefreshBoards has reset to false beforehand.
        if (identity == 4) m_i2cHamamatsu = true;
        board->SetToken(kHamamatsuImager);
        board->SetDescription(u"Hamamatsu Imager Board");
        board->AddTest(17, u"Clock Test");
        board->AddTest(18, u"Logic Level Test");
        board->AddTest(20, u"Dynamic Analog Level Test");
        board->AddTest(21, u"Charge Amplifier Test");
        break;
    case 5:
        board->SetToken(kToshibaImager);
        board->SetDescription(u"Toshiba Imager Board");
        board->AddTest(17, u"Clock Test");
        board->AddTest(18, u"Logic Level Test");
        board->AddTest(19, u"Static Analog Level Test");
        board->AddTest(20, u"Dynamic Analog Level Test");
        break;
    default:
        return;
    }
    const long token = board->GetToken();
    m_boards[token] = std::move(board);
    m_boardCursor = m_boards.end();
}

// Returns a copy made under the lock, so the path stays whole if a new head is chosen. Do not call
// it with m_state held.
std::string CZQUSBLScanFixture::GetTableFilePath() {
    std::lock_guard<std::mutex> lock(m_state);
    return m_tablePath;
}

// ---- vendor requests -----------------------------------------------------------------------------

HRESULT CZQUSBLScanFixture::PrepareVendorWrite(uint8_t direction, uint16_t index, uint16_t value,
                                               const VARIANT& data) {
    // On success the lock stays held after the return, protecting the prepared fields until
    // ExecuteVendorRequest or ExecuteVendorRead32 sends them. Each successful prepare needs one
    // execute, otherwise the next request waits forever.
    m_requestLock.acquire();
    uint32_t n = 0;
    // The variant's type sets the number of bytes sent. Signed and unsigned types share a case
    // because just the raw bytes are copied, low byte first on Windows: a VT_I2 of 0x1234 goes out
    // as 34 12.
    switch (data.vt) {
    case VT_I1:
    case VT_UI1:
        n = 1;
        m_data[0] = data.bVal;
        break;
    case VT_I2:
    case VT_UI2:
        n = 2;
        std::memcpy(m_data, &data.uiVal, 2);
        break;
    case VT_I4:
    case VT_UI4:
        n = 4;
        std::memcpy(m_data, &data.ulVal, 4);
        break;
    // A float is sent as its four raw bytes, not converted to an integer: 1.0 goes out with the
    // bits 0x3F800000.
    case VT_R4: {
        n = 4;
        std::memcpy(m_data, &data.fltVal, 4);
        uint32_t bits = 0;
        std::memcpy(&bits, &data.fltVal, 4);
        ZQTrace("[MOVE ABS POS] > target = 0x%08lX\n", static_cast<unsigned long>(bits));
        break;
    }
    default:
        // Nothing prepared: the lock goes back at once.
        m_requestLock.release();
        return E_INVALIDARG;
    }
    m_direction = direction;
    m_index = index;
    m_value = value;
    m_dataLength = n;
    return S_OK;
}

HRESULT CZQUSBLScanFixture::PrepareVendorRead(uint8_t direction, uint16_t index, uint16_t value) {
    m_requestLock.acquire();
    m_direction = direction;
    m_index = index;
    m_value = value;
    m_dataLength = 0;
    return S_OK;
}

// Sends what the last prepare call stored. Direction 0 writes the prepared bytes; other directions
// read up to four bytes, and got tells how many came.
HRESULT CZQUSBLScanFixture::RunPreparedRequest(uint8_t (&reply)[4], unsigned long* got, bool* written) {
    RequestLockRelease release(m_requestLock);
    *written = m_direction == 0;
    if (*written)
        return m_fixtureLoader.VendorRequestEx(0, 0xB2, m_value, m_index, m_data, m_dataLength, got);
    return m_fixtureLoader.VendorRequestEx(1, 0xB2, m_value, m_index, reply, sizeof reply, got);
}

// Fills value only after a successful read whose length VendorReplyValue accepts. For a write, or
// with a null value, the transfer's own result is returned and the reply is not looked at.
HRESULT CZQUSBLScanFixture::ExecuteVendorRequest(int32_t* value) {
    uint8_t reply[4] = {};
    unsigned long got = 0;
    bool written = false;
    const HRESULT hr = RunPreparedRequest(reply, &got, &written);
    if (written || FAILED(hr) || !value) return hr;
    return VendorReplyValue(reply, got, value) ? hr : E_FAIL;
}

// Stricter than ExecuteVendorRequest: a reply shorter than four bytes is an error here, even if it
// could be read as a smaller number.
HRESULT CZQUSBLScanFixture::ExecuteVendorRead32(int32_t* value) {
    uint8_t reply[4] = {};
    unsigned long got = 0;
    bool written = false;
    const HRESULT hr = RunPreparedRequest(reply, &got, &written);
    if (written || FAILED(hr) || !value) return hr;
    return got == 4 && VendorReplyValue(reply, got, value) ? hr : E_FAIL;
}

// A complete request that takes and returns the lock itself. Calling it between a prepare and its
// execute on one thread would deadlock. Note the order of arguments: index comes before value
// here, but after it in VendorRequestEx.
HRESULT CZQUSBLScanFixture::VendorRequest(uint8_t direction, uint8_t request, uint16_t index, uint16_t value,
                                          void* data, uint32_t length) {
    m_requestLock.acquire();
    RequestLockRelease release(m_requestLock);
    unsigned long got = 0;
    const HRESULT hr = m_fixtureLoader.VendorRequestEx(direction, request, value, index, data, length, &got);
    // A reply shorter than asked leaves part of the buffer unread: not a reading.
    if (SUCCEEDED(hr) && direction == 1 && got != length) return E_FAIL;
    return hr;
}

HRESULT CZQUSBLScanFixture::FixtureI2CWrite(uint16_t address, const uint8_t* data, uint32_t length) {
    // The device address travels in the request's value field and the length is held to 1 to 255
    // bytes, so an empty transfer is refused before the lock is taken.
    if (length < 1 || length > 255) return E_INVALIDARG;
    return VendorRequest(0, 0xB2, kI2CWrite, address, const_cast<uint8_t*>(data), length);
}

HRESULT CZQUSBLScanFixture::FixtureI2CRead(uint16_t address, uint8_t* buffer, uint32_t length) {
    if (length < 1 || length > 255) return E_INVALIDARG;
    // Cleared first, so that a failed read does not leave old bytes that look like a reading.
    std::memset(buffer, 0, length);
    return VendorRequest(1, 0xB2, kI2CRead, address, buffer, length);
}

HRESULT CZQUSBLScanFixture::ReadRegister(uint16_t reg, uint8_t* value) {
    *value = 0;
    return VendorRequest(1, 0xB2, kReadRegister, reg, value, 1);
}

HRESULT CZQUSBLScanFixture::WriteRegister(uint16_t reg, uint8_t value) {
    return VendorRequest(0, 0xB2, kWriteRegister, reg, &value, 1);
}

// ---- the unit under test -------------------------------------------------------------------------

HRESULT CZQUSBLScanFixture::OpenUnitUnderTest(const std::string& spec) {
    CComPtr<IICommunications> link;
    const HRESULT hr = OpenLink(spec, link);
    if (FAILED(hr)) return hr;
    return AdoptUnitUnderTest(link);
}

// Replaces the unit under test. The old unit is closed before the new one is built, so if memory
// runs out the fixture is left without a unit.
HRESULT CZQUSBLScanFixture::AdoptUnitUnderTest(IICommunications* link) {
    std::unique_ptr<CZQLScanUnit> unit;
    try {
        CZQControllerComm comm;
        comm.Attach(link);
        CloseUnitUnderTest();
        unit = std::make_unique<CZQLScanUnit>(&comm, this);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    unit->IsHardwarePresent();
    unit->SetControllerInterface(GetControllerInterface());
    unit->SetI2CFirmware(m_i2cHamamatsu);
    // The new unit is set up before the lock is taken. Unit, link and the reporter's pointer then
    // change together, so Abort meets the former state or the complete new one.
    std::lock_guard<std::mutex> lock(m_unitMutex);
    m_unit = std::move(unit);
    m_unitLink = link;
    m_reporter.SetUnitUnderTest(m_unit.get());
    return S_OK;
}

// Moves the unit and its link out under the lock and ends them outside it, so Abort is not held up
// by a slow close. The reporter lets go first, then the unit is destroyed, and the link it talks
// through closes last. With nothing open it has no effect.
void CZQUSBLScanFixture::CloseUnitUnderTest() {
    std::unique_ptr<CZQLScanUnit> unit;
    CComPtr<IICommunications> link;
    {
        std::lock_guard<std::mutex> lock(m_unitMutex);
        unit = std::move(m_unit);
        // Hands the reference over without changing its count.
        link.Attach(m_unitLink.Detach());
        m_reporter.SetUnitUnderTest(nullptr);
    }
    unit.reset();
    if (link) link->CloseComm();
}

// Registers the class under its USB product id, so that the registry can create the fixture from
// the link in its arguments.
ZQHW_REGISTER_CONTROLLERS(lscan_fixture) {
    zqhw::AddControllerClass(
        {zqhw::ControllerKey::kUsbProduct, CZQUSBLScanFixture::kProductId, "CZQUSBLScanFixture",
         [](const zqhw::ControllerArgs& a) -> CZQControllerBase* { return new CZQUSBLScanFixture(a.comm); },
         false, "", "", false, false});
}
