// The power-supply fixture controller: its variables, the board selection and the boards and
// tests it yields, the queue of tests on the diagnostic worker, the dispatch and the abort.
#include <qor/com/errorinfo.h>
#include <qor/com/msgbox.h>
#include <qor/os/clock.h>
#include <qor/os/text.h>

#include "zqhw/controller_registry.h"
#include "zqhw/diag/psfix_fixture.h"
#include "zqhw/ids.h"
#include "zqhw/param_util.h"
#include "zqhw/psfix_select.h"
#include "zqhw/settings.h"
#include "zqhw/test_reporter.h"
#include "zqhw/trace.h"
#include "zqhw/zqhardware_typelib.h"

using namespace zqhw;

namespace {

// The token is what a test goes by from here on: InitializeDiagnostics copies it into the board,
// StartTest looks it up there, and RunTest switches on it. A new entry therefore needs a case in
// RunTest too, or it ends with E_FAIL.
struct PsfixTestEntry {
    long token;
    const char16_t* description;
    // An entry with this set is offered only when the access code entered with the board selection
    // matches. In these tables that is token 45 alone.
    bool needsCode;
};
struct BoardEntry {
    long token;
    const char16_t* description;
    std::vector<PsfixTestEntry> tests; // ascending tokens
};

const std::vector<PsfixTestEntry>& TeTests(bool withRepetitive) {
    static const std::vector<PsfixTestEntry> withCode = {
        {45, u"Repetitive Shutter Test", true},       {46, u"I2C Tests", false},
        {47, u"Temperature DAC Tests", false},        {52, u"Differential Amplifier Gain Tests", false},
        {53, u"Temperature Controller Tests", false}, {54, u"Temperature Fault Detection Tests", false}};
    // Built by skipping the first element, so the test that needs the code has to stay at the
    // front of withCode. Both lists are function statics, which keeps the returned references
    // valid after the call.
    static const std::vector<PsfixTestEntry> without(withCode.begin() + 1, withCode.end());
    return withRepetitive ? withCode : without;
}

// The boards of a choice (board 5 last: it is the main board).
std::vector<BoardEntry> BoardsOf(long choice) {
    // Board tokens must differ within one choice, because InitializeDiagnostics stores boards by
    // token and a second board with the same one would replace the first. Test tokens may repeat
    // across boards: 6 appears under boards 0, 1 and 5 and leads to the same test method each
    // time.
    switch (choice) {
    case kPSBoardWithoutShutterId:
        return {{5,
                 u"Velloran Power Supply Without Shutter",
                 {{0, u"Self Diagnostics", false},
                  {6, u"Check On Board Voltages", false},
                  {7, u"Fan Tachometer Test", false}}}};
    case kPSBoardWithShutterId:
        return {{5,
                 u"Velloran Power Supply With Shutter",
                 {{0, u"Self Diagnostics", false},
                  {6, u"Voltage Monitor Tests", false},
                  {7, u"Fan Tachometer Test", false},
                  {8, u"Shutter Test", false},
                  {45, u"Repetitive Shutter Test", true}}}};
    case kPSAssemblyWithoutShutterId:
        return {{0, u"Test Fixture Diagnostics", {{0, u"T.F. Self Diagnostics", false}}},
                {1, u"Power Supply Board Diaignostics", {{6, u"Check On Board Voltages", false}}},
                {5, u"TE Board Diagnostics", TeTests(false)}};
    case kPSAssemblyWithShutterId:
        return {{0, u"Test Fixture Diagnostics", {{0, u"T.F. Self Diagnostics", false}}},
                {1,
                 u"Power Supply Board Diaignostics",
                 {{6, u"Check On Board Voltages", false}, {8, u"Shutter Test", false}}},
                {5, u"TE Board Diagnostics", TeTests(true)}};
    case kPSTEBoardId:
        return {{0,
                 u"Test Fixture Diagnostics",
                 {{0, u"T.F. Self Diagnostics", false},
                  {6, u"T.F. Power Supply Board Voltage Monitor Tests", false}}},
                {5, u"TE Board Diagnostics", TeTests(false)}};
    default:
        return {};
    }
}

} // namespace

CZQVelloranPSFixture::CZQVelloranPSFixture(const CZQControllerComm* comm) : CZQVelloran(comm), m_rec(this) {
    LONG token = 0;
    AppendVariable(&token, u"CCD_USB_BOARD Firmware Path", CComVariant("C:\\ZQ_DNL\\"), 0);
    m_psFirmwarePathToken = token;
    AppendVariable(&token, u"Table File Path", CComVariant("C:\\ZQ_DNL\\"), 0);
    m_psTableFilePathToken = token;
}

// Both workers are stopped in the body, while the members they use still exist. Queued requests
// hold a plain pointer to this object, so none may outlive it.
CZQVelloranPSFixture::~CZQVelloranPSFixture() {
    StopTestWorker();
    StopDiagnosticWorker();
}

void CZQVelloranPSFixture::StopTestWorker() {
    // A running test reports through this object: it ends (its loops look at the abort flag)
    // and the worker is joined before anything of the object goes.
    m_worker.Abort();
    // The first wait has a limit only so that a slow test leaves a trace line; queued tests are
    // dropped rather than run.
    if (!m_worker.Stop(600000, CZQDiagWorker::Queued::kDrop)) {
        ZQTrace("[CZQVelloranPSFixture] diagnostic worker did not end yet; waiting for it\n");
        // Without a limit the wait ends only when the worker has: its answer is always true.
        (void)m_worker.Stop(qor::os::INFINITE, CZQDiagWorker::Queued::kDrop);
    }
}

// This names CZQOEMCCD directly, so an override in the immediate base CZQVelloran would be
// skipped. PreCommandEx and the forwarding calls in SendCommandEx do the same.
HRESULT CZQVelloranPSFixture::PostCommandEx(long cmd, IZQParameterList* in, IZQParameterList* out) {
    return CZQOEMCCD::PostCommandEx(cmd, in, out);
}

HRESULT CZQVelloranPSFixture::PreCommandEx(long cmd, IZQParameterList* in) {
    return CZQOEMCCD::PreCommandEx(cmd, in);
}

HRESULT CZQVelloranPSFixture::SendCommandEx(long cmd, IZQParameterList* in) {
    if (IsDiagnosticsWalk(cmd)) {
        // The first walk command brings up the board selection. The flag is set only at the end of
        // InitializeDiagnostics, so if the worker failed to start, the next walk command asks
        // again.
        if (!m_diagnosticsInitialized) InitializeDiagnostics(nullptr);
        CZQOEMCCD::SendCommandEx(cmd, in);
        return S_OK;
    }
    switch (cmd) {
    case cmd::diag_start_test:
        // The test is queued as StartTest queues it (a start that did nothing would leave the
        // client waiting for a completion that never comes).
        return StartTest(GetParamLong(in, pid::diag_board_token), GetParamLong(in, pid::diag_test_token));
    default:
        return CZQOEMCCD::SendCommandEx(cmd, in);
    }
}

// Asks for the board, checks the answer, then rebuilds m_boards from the tables. The questions
// come before m_diagLock is taken, so StartTest and GetFirstBoard are not blocked while a dialog
// waits for the operator.
HRESULT CZQVelloranPSFixture::InitializeDiagnostics(VARIANT_BOOL* successful) {
    if (successful) *successful = VARIANT_TRUE;
    if (!m_eventInfo)
        CoCreateInstance(CLSID_ZQDiagnosticEventInfo, nullptr, CLSCTX_ALL, IZQDiagnosticEventInfo::uuid,
                         reinterpret_cast<void**>(&m_eventInfo));
    PSFixtureBoardChoice choice;
    bool ok = false;
    const PSFixtureBoardChooser chooser = GetPSFixtureBoardChooser();
    if (!chooser) {
        ZQTrace("[CZQVelloranPSFixture::InitializeDiagnostics] no board selection dialog in this process; "
                "no board chosen\n");
    } else {
        // The selection shows again while the known-good board is not confirmed; a run that
        // never confirms ends as cancelled.
        for (int shown = 0;; ++shown) {
            // Each round starts from an empty choice, so an id or access code from the previous
            // round cannot carry over.
            choice = PSFixtureBoardChoice{};
            ok = chooser(&choice);
            if (!ok || choice.id != kPSTEBoardId) break;
            if (AskMessage(
                    "Has a Known Good Power Supply Board Without Shutter (861302)\t\t\t\t\nBeen Attached to "
                    "the Test Fixture ?",
                    qor::com::MB_YESNO) == qor::com::IDYES)
                break;
            // Counts selections already shown. With a limit of 3, shown runs 0, 1, 2 and the third
            // unconfirmed answer ends the loop with ok false.
            if (shown + 1 >= kMaxSelections) {
                ZQTrace("[CZQVelloranPSFixture::InitializeDiagnostics] known-good board never confirmed; no "
                        "board "
                        "chosen\n");
                ok = false;
                break;
            }
        }
    }
    // An id outside the range counts as cancelled, since BoardsOf would return no boards for it.
    // The check relies on the board ids being contiguous between these two constants.
    if (ok && (choice.id < static_cast<int>(kPSBoardWithoutShutterId) ||
               choice.id > static_cast<int>(kPSTEBoardId)))
        ok = false;
    const std::string code = choice.accessCode.substr(0, kPSAccessCodeMax);
    // An empty entry never unlocks, whatever PSFixtureAccessCode returns.
    const bool unlocked = ok && !code.empty() && qor::os::IEquals(code, PSFixtureAccessCode());

    std::lock_guard<std::mutex> lock(m_diagLock);
    m_boards.clear();
    // Clearing the map invalidates its iterators, so the cursor is reset at once; the early return
    // below would otherwise leave it dangling.
    m_boardCursor = m_boards.end();
    if (ok) {
        // On failure the map stays empty, so StartTest refuses every token until a later
        // initialization succeeds.
        if (!m_worker.Start()) return E_FAIL;
        m_boardSelection = choice.id;
        // The two choices with a shutter use 0x29 and the other three 0x28; the TE board choice,
        // for example, gets 0x28.
        m_uutLM80Address =
            (choice.id == kPSBoardWithShutterId || choice.id == kPSAssemblyWithShutterId) ? 0x29 : 0x28;
        for (const auto& b : BoardsOf(choice.id)) {
            auto board = std::make_unique<CZQBoardDiagnostic>();
            board->SetToken(b.token);
            board->SetDescription(b.description);
            // For the assembly with shutter, board 5 gets 46, 47, 52, 53 and 54 without the code,
            // and 45 as well with it.
            for (const auto& t : b.tests)
                if (!t.needsCode || unlocked) board->AddTest(t.token, t.description);
            m_boards[b.token] = std::move(board);
        }
    } else {
        m_boardSelection = 0;
        // With no choice the walk still finds a main board, but it has no tests, so StartTest
        // answers E_INVALIDARG for it. Initialization counts as done, and later walk commands do
        // not ask again.
        auto board = std::make_unique<CZQBoardDiagnostic>();
        board->SetToken(kMainBoard);
        m_boards[kMainBoard] = std::move(board);
    }
    m_boardCursor = m_boards.end();
    m_diagnosticsInitialized = 1;
    return S_OK;
}

HRESULT CZQVelloranPSFixture::GetFirstBoard(LONG* boardToken, BSTR* description) {
    // Keeps the base from starting its walk while InitializeDiagnostics is rebuilding the map. The
    // mutex is not recursive, so nothing called under it may lock it again.
    std::lock_guard<std::mutex> lock(m_diagLock);
    return CZQControllerBase::GetFirstBoard(boardToken, description);
}

// S_OK means the test was queued, not that it passed; the outcome is reported later by DoTest.
// With the TE board chosen, for example, board 5 with test 8 is refused because that list has no
// 8.
HRESULT CZQVelloranPSFixture::StartTest(long boardToken, long testToken) {
    {
        // Only what the board selection offers runs: a token the board map lacks (the access
        // code's test without the code, a board that is not on the fixture) is refused.
        std::lock_guard<std::mutex> lock(m_diagLock);
        auto board = m_boards.find(boardToken);
        if (board == m_boards.end() || !board->second->FindTest(testToken)) return E_INVALIDARG;
        if (!m_worker.Running()) return E_FAIL;
    }
    try {
        m_worker.Queue(std::make_unique<CZQDiagRequest>(boardToken, testToken, this, 0));
    } catch (const std::bad_alloc&) {
        // Turned into a result code so that the exception does not leave a COM-style call.
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

HRESULT CZQVelloranPSFixture::Abort() {
    // Nothing runs and nothing waits: there is nothing to stop (the next test is not dropped).
    if (!m_worker.Busy() && m_worker.Pending() == 0) return S_OK;
    m_worker.Abort();
    return S_OK;
}

HRESULT CZQVelloranPSFixture::AppendVariable(LONG* token, const char16_t* description, VARIANT value,
                                             long type) {
    // Set before the base call, so it is already in place for the first variable the constructor
    // appends.
    m_variableTokenBase = 0x20000;
    return CZQControllerBase::AppendVariable(token, description, value, type);
}

// Either pointer may be null when the caller wants just one flag. The stop flag is the inverse of
// the worker running, so it reads 1 before the worker has been started.
long CZQVelloranPSFixture::GetStopFlags(uint8_t* abort, uint8_t* stop) const {
    if (abort) *abort = m_worker.AbortRequested() ? 1 : 0;
    if (stop) *stop = m_worker.Running() ? 0 : 1;
    return 0;
}

bool CZQVelloranPSFixture::IsRequestQueueEmpty() const {
    // Looks at waiting requests alone, whereas Abort also asks whether the worker is busy.
    return m_worker.Pending() == 0;
}

// Runs one queued test and reports its result once, whether it passed, failed, threw one of the
// caught exceptions or was aborted. The board token is ignored; the test token alone picks the
// test.
HRESULT CZQVelloranPSFixture::DoTest(long, long testToken) {
    using qor::os::Format;
    const uint64_t start = qor::os::MonotonicMilliseconds();
    Line("Diagnostics Version 1.06 05-05-2008", "Diagnostics Version 1.06 05-05-2008", 1, 1);
    HRESULT result;
    if (Aborted()) {
        result = kNotCompleted;
    } else {
        try {
            result = RunTest(testToken);
        } catch (const ComError& e) {
            result = e.Error();
            // The format pads to ten characters including the prefix, so E_FAIL prints as
            // 0x80004005.
            Line(m_rec.CurrentTestName(),
                 Format("Fixture request failed (%#010x)  +++ FAILED", static_cast<unsigned>(result)), 0, 0);
        } catch (const std::exception&) {
            result = E_FAIL;
            Line(m_rec.CurrentTestName(), "Test ended by an internal error  +++ FAILED", 0, 0);
        }
    }
    // Whole seconds, rounded down: 2999 ms gives 2. The monotonic clock keeps a change of system
    // time out of the figure.
    const long seconds = static_cast<long>((qor::os::MonotonicMilliseconds() - start) / 1000);
    // Checked again after the run because the abort may arrive during the test. It outranks the
    // test's own outcome: a test that returned 0 is still reported as not completed, and the
    // method returns E_ABORT.
    if (Aborted()) {
        // Each aborted or dropped test still completes, as not completed.
        Line(m_rec.CurrentTestName(), "Test Aborted  +++ FAILED", 0, 0);
        ReportTestResult(0, kNotCompleted, seconds);
        return result == 0 ? E_ABORT : result;
    }
    ReportTestResult(result == 0 ? 1 : 0, result == 0 ? 1 : 0, seconds);
    return result;
}

// Zero means passed; DoTest treats any other value as a failure.
HRESULT CZQVelloranPSFixture::RunTest(long testToken) {
    switch (testToken) {
    case 0:
        return TestSelfDiagnostics();
    case 6:
        return TestOnBoardVoltages();
    case 7:
        return TestFanTachometer();
    case 8:
        return TestShutter();
    case 45:
        return TestRepetitiveShutter();
    case 46:
        return TestTEBoardI2C();
    case 47:
        return TestTemperatureDACs();
    case 52:
        return TestRTDAmplifierGain();
    case 53:
        return TestTemperatureController();
    case 54:
        return TestTemperatureFaults();
    default:
        return E_FAIL;
    }
}

void CZQVelloranPSFixture::Status(const std::string& text) {
    ReportTestStatusPair(m_rec.CurrentTestName().c_str(), text.c_str());
}

long CZQVelloranPSFixture::PrepareFixture() {
    // The fixture program answers on the controller's own link.
    if (!m_loader.Link()) m_loader.Attach(m_comm);
    return m_loader.Link() ? 0 : E_FAIL;
}

// Returns 1 only if the dialog closed with 1 and its outcome is 1. A missing dialog, a cancel or
// any other outcome gives 0, so silence never counts as a pass.
long CZQVelloranPSFixture::AskOperator(const std::string& test, const std::string& step,
                                       const std::string& instruction) {
    auto dialog = MakeOperatorDialog();
    if (!dialog) {
        Line(m_rec.CurrentTestName(), "No operator can answer in this process  +++ FAILED", 0, 0);
        return 0;
    }
    dialog->SetTexts(test, step, instruction);
    if (dialog->RunModal() != 1) return 0;
    return dialog->Outcome() == 1 ? 1 : 0;
}

int CZQVelloranPSFixture::AskMessage(const std::string& text, unsigned style) {
    return qor::com::ComponentMessageBox(text, "", style);
}

ZQHW_REGISTER_CONTROLLERS(psfix) {
    // Only the factory is registered here; a controller is created when the lambda is called, with
    // the link from its arguments. The raw pointer goes to the caller and nothing here keeps it.
    AddControllerClass(
        {ControllerKey::kUsbProduct, CZQVelloranPSFixture::kProductId, "CZQVelloranPSFixture",
         [](const ControllerArgs& a) -> CZQControllerBase* { return new CZQVelloranPSFixture(a.comm); },
         false, "", "", true, true});
}
