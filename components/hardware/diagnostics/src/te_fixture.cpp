// The TE cooler/shutter board fixture: its board and tests, variables, bus and the start of a run.
#include "zqhw/diag/te_fixture.h"
#include "zqhw/diag/te_suites.h"

#include <qor/com/errorinfo.h>
#include <qor/os/text.h>

#include <map>

#include "zqhw/controller_registry.h"
#include "zqhw/ids.h"
#include "zqhw/param_util.h"
#include "zqhw/trace.h"
#include "zqhw/zqhardware_typelib.h"

using namespace zqhw::te;

namespace {

// The description points to a string literal, so an entry owns nothing.
struct TeTestEntry {
    long token;
    const char16_t* description;
};
// The tokens 1 to 6 also appear as keys in Makers() and as the range checks in StartTest and
// RunTest. A new test has to be added in each of these places.
constexpr TeTestEntry kTests[] = {{1, u"Power Up Test"},   {2, u"Cooler 1"}, {3, u"Cooler 2"},
                                  {4, u"Front Panel LED"}, {5, u"Shutter"},  {6, u"LM75"}};

// Guards the map of Makers(), which is shared by the fixtures of the process. It is not recursive,
// so it must not be held while calling code that may take it again.
std::mutex& MakersMutex() {
    static std::mutex m;
    return m;
}

// Maps a test token to the function that builds its suite, filled with the defaults on first use.
// Hold MakersMutex() while using the returned reference. The defaults ignore the fixture argument;
// it is there for makers installed through SetSuiteMaker.
std::map<long, CZQTEShutterBoardFixture::SuiteMaker>& Makers() {
    static std::map<long, CZQTEShutterBoardFixture::SuiteMaker> m = {
        {1, [](CZQTEShutterBoardFixture*) -> std::unique_ptr<CZQTEBoardSuite> { return MakePowerUpSuite(); }},
        {2, [](CZQTEShutterBoardFixture*) -> std::unique_ptr<CZQTEBoardSuite> { return MakeCooler1Suite(); }},
        {3, [](CZQTEShutterBoardFixture*) -> std::unique_ptr<CZQTEBoardSuite> { return MakeCooler2Suite(); }},
        {4,
         [](CZQTEShutterBoardFixture*) -> std::unique_ptr<CZQTEBoardSuite> {
             return MakeFrontPanelLedSuite();
         }},
        {5, [](CZQTEShutterBoardFixture*) -> std::unique_ptr<CZQTEBoardSuite> { return MakeShutterSuite(); }},
        {6, [](CZQTEShutterBoardFixture*) -> std::unique_ptr<CZQTEBoardSuite> { return MakeLm75Suite(); }}};
    return m;
}

// A started test: its suite's run on the fixture's worker (the suite reports for itself).
class SuiteRun : public CZQDiagRequest {
public:
    // The request shares ownership of the suite, so the suite lives at least as long as the queued
    // run, after RunTest has returned.
    SuiteRun(long board, long test, std::shared_ptr<CZQTEBoardSuite> suite)
        : CZQDiagRequest(board, test, nullptr), m_suite(std::move(suite)) {}
    // S_OK even for a failed test: the suite has already sent its own completion line with the
    // verdict.
    HRESULT Run() override {
        m_suite->Run();
        return S_OK;
    }

private:
    std::shared_ptr<CZQTEBoardSuite> m_suite;
};

// Sets the type tag by hand so that the variant is exactly VT_R4.
CComVariant R4(float v) {
    CComVariant x;
    x.vt = VT_R4;
    x.fltVal = v;
    return x;
}

} // namespace

// Declares the operator's variables with their defaults and keeps each token in a member, which
// ReadVariable later uses to find the value.
CZQTEShutterBoardFixture::CZQTEShutterBoardFixture(const CZQControllerComm* comm) : CZQOEMCCD(comm) {
    CComVariant revision;
    revision.vt = VT_I4;
    revision.lVal = 3;
    CComVariant skip;
    skip.vt = VT_BOOL;
    // Skipping is the default, so the 52 V supply row and the shutter supply rows are left out
    // until the variable is set to false. The type must stay VT_BOOL, since the steps treat
    // another type as "don't skip".
    skip.boolVal = VARIANT_TRUE;
    AppendVariable(&m_r5Token, u"R5 (Ohm)", R4(2.2f), 0);
    AppendVariable(&m_r6Token, u"R6 (Ohm)", R4(2.2f), 0);
    AppendVariable(&m_revisionToken, u"Board Revison", revision, 0);
    AppendVariable(&m_skipShutterToken, u"Skip Shutter Supply Tests", skip, 0);
}

// The wait belongs in the destructor body. Members and base classes are still intact there, so a
// suite that is running can go on calling the host methods of this object.
CZQTEShutterBoardFixture::~CZQTEShutterBoardFixture() {
    // A run reports through this object: let every started run end first.
    // Without a limit the wait ends only when the worker has: its answer is always true.
    (void)m_worker.Stop(qor::os::INFINITE, CZQDiagWorker::Queued::kRun);
}

// Blocks the calling thread for as long as the queued runs need; the last shutter step alone
// sleeps 2000 ms.
void CZQTEShutterBoardFixture::WaitForRuns() {
    // Without a limit the wait ends only when the worker is idle: its answer is always true.
    (void)m_worker.WaitIdle(qor::os::INFINITE);
}

// Changes the map for the whole process, not for this fixture alone. An empty maker removes the
// test: StartTest then answers E_NOTIMPL and RunTest -3. Suites already built are not affected.
void CZQTEShutterBoardFixture::SetSuiteMaker(long testToken, SuiteMaker maker) {
    std::lock_guard<std::mutex> lock(MakersMutex());
    if (maker)
        Makers()[testToken] = std::move(maker);
    else
        Makers().erase(testToken);
}

HRESULT CZQTEShutterBoardFixture::PostCommandEx(long cmd, IZQParameterList* in, IZQParameterList* out) {
    return CZQOEMCCD::PostCommandEx(cmd, in, out);
}

HRESULT CZQTEShutterBoardFixture::PreCommandEx(long cmd, IZQParameterList* in) {
    return CZQOEMCCD::PreCommandEx(cmd, in);
}

HRESULT CZQTEShutterBoardFixture::SendCommandEx(long cmd, IZQParameterList* in) {
    namespace c = zqhw::cmd;
    if (IsDiagnosticsWalk(cmd)) {
        // The board description is built on the first walk and before the base class handles the
        // command, so the walk finds a board to list.
        if (!m_diagnosticsInitialized) InitializeDiagnostics(nullptr);
        CZQOEMCCD::SendCommandEx(cmd, in);
        return S_OK;
    }
    switch (cmd) {
    // Only queues the test. The command returns before the run is over, and the outcome arrives
    // later through the status and completion lines.
    case c::diag_start_test:
        RunTest(zqhw::GetParamLong(in, zqhw::pid::diag_board_token),
                zqhw::GetParamLong(in, zqhw::pid::diag_test_token));
        return S_OK;
    default:
        return CZQOEMCCD::SendCommandEx(cmd, in);
    }
}

// Builds the board with its six tests and files it under kBoardToken; the argument may be null. A
// second call replaces the earlier board.
HRESULT CZQTEShutterBoardFixture::InitializeDiagnostics(VARIANT_BOOL* successful) {
    if (successful) *successful = VARIANT_TRUE;
    auto board = std::make_unique<CZQBoardDiagnostic>();
    board->SetToken(kBoardToken);
    board->SetDescription(u"TE Cooler/Shutter Control Board (ZQ ASSY# 861301)");
    for (const auto& t : kTests)
        board->AddTest(t.token, t.description);
    // Locked only once the board is complete. PrepareEventInfo holds the same lock on the worker
    // while it uses board and test pointers, so a replacement can't delete them under it.
    std::lock_guard<std::mutex> lock(m_boardMutex);
    m_boards[kBoardToken] = std::move(board);
    m_diagnosticsInitialized = 1;
    return S_OK;
}

HRESULT CZQTEShutterBoardFixture::AppendVariable(LONG* token, const char16_t* description, VARIANT value,
                                                 long type) {
    // Set on each call, before the base class runs, so the base sees 0x20000 whichever variable is
    // appended first.
    m_variableTokenBase = 0x20000;
    return CZQOEMCCD::AppendVariable(token, description, value, type);
}

// Separates a token that doesn't exist (E_INVALIDARG) from a known test without a maker
// (E_NOTIMPL), both before the base class starts anything.
HRESULT CZQTEShutterBoardFixture::StartTest(long boardToken, long testToken) {
    if (boardToken != kBoardToken || testToken < 1 || testToken > 6) return E_INVALIDARG;
    {
        // The inner scope releases the lock before the base call. If that call leads to RunTest on
        // this thread, holding on to the lock would deadlock.
        std::lock_guard<std::mutex> lock(MakersMutex());
        if (!Makers().count(testToken)) return E_NOTIMPL;
    }
    return CZQOEMCCD::StartTest(boardToken, testToken);
}

// Returns 0 once the run is queued, which says nothing about its result. -2 is a wrong board, -1 a
// test token outside 1 to 6, and -3 a missing or failing maker or a worker that could not take the
// run.
long CZQTEShutterBoardFixture::RunTest(long boardToken, long testToken) {
    if (boardToken != kBoardToken) return -2;
    if (testToken < 1 || testToken > 6) return -1;
    SuiteMaker maker;
    {
        std::lock_guard<std::mutex> lock(MakersMutex());
        auto it = Makers().find(testToken);
        // The maker is copied under the lock and called outside it. It may then call SetSuiteMaker
        // itself, and a replacement in the meantime doesn't disturb this run.
        if (it != Makers().end()) maker = it->second;
    }
    if (!maker) return -3;
    std::shared_ptr<CZQTEBoardSuite> suite;
    try {
        suite = maker(this);
    } catch (const std::exception&) {
        return -3;
    }
    if (!suite) return -3;
    // Each run has its own suite object; runs of the process take turns on the suite lock.
    suite->Bind(boardToken, testToken, this);
    try {
        if (!m_worker.Start()) return -3;
        // Ownership of the suite moves into the request, so `suite` is empty from here on. Bind
        // therefore has to come before this line.
        m_worker.Queue(std::make_unique<SuiteRun>(boardToken, testToken, std::move(suite)));
    } catch (const std::exception&) {
        return -3;
    }
    return 0;
}

HRESULT CZQTEShutterBoardFixture::BusWrite(uint8_t address, const uint8_t* data, uint8_t length) {
    return I2CWriteBlock(address, data, length);
}

HRESULT CZQTEShutterBoardFixture::BusRead(uint8_t address, uint8_t* buffer, uint8_t length) {
    return I2CReadBlock(address, buffer, length);
}

// Called at the start of a suite's run, on the worker. It returns false, with the event info
// unchanged, when the board, the event object or the test is missing; the suite then ends with
// E_UNEXPECTED before it touches the hardware.
bool CZQTEShutterBoardFixture::PrepareEventInfo(long boardToken, long testToken) {
    std::lock_guard<std::mutex> lock(m_boardMutex);
    auto it = m_boards.find(boardToken);
    if (it == m_boards.end() || !m_eventInfo) return false;
    CZQDiagTest* test = it->second->FindTest(testToken);
    if (!test) return false;
    // These strings are allocated here and freed below once both setters have returned.
    BSTR b = qor::com::AllocBstr(it->second->GetDescriptionString());
    BSTR t = qor::com::AllocBstr(test->GetDescriptionString());
    m_eventInfo->SetBoardInfo(boardToken, b);
    m_eventInfo->SetTestInfo(testToken, t);
    SysFreeString(b);
    SysFreeString(t);
    return true;
}

HRESULT CZQTEShutterBoardFixture::SendStatus(const std::string& text, long statusToken) {
    return ReportTestStatus(text.c_str(), statusToken);
}

// Translates the host's variable name into the token stored by the constructor. The result may be
// empty if the lookup supplies nothing, so callers check vt before they use the value.
CComVariant CZQTEShutterBoardFixture::ReadVariable(Variable v) {
    long token = 0;
    switch (v) {
    case Variable::kR5:
        token = m_r5Token;
        break;
    case Variable::kR6:
        token = m_r6Token;
        break;
    case Variable::kBoardRevision:
        token = m_revisionToken;
        break;
    case Variable::kSkipShutterSupplyTests:
        token = m_skipShutterToken;
        break;
    }
    CComVariant value;
    BSTR description = nullptr;
    LONG type = 0;
    GetVariable(token, &value, &description, &type);
    // The description isn't needed, but it arrives as a BSTR to be released here. SysFreeString
    // accepts null, which covers a lookup that set none.
    SysFreeString(description);
    return value;
}

HRESULT CZQTEShutterBoardFixture::SendCompletion(const std::string& text, long statusToken) {
    return ReportTestCompleteText(text.c_str(), statusToken);
}

// Registers a factory under the USB controller type and kControllerType. The factory returns a
// plain pointer from new, so its caller takes charge of the object.
ZQHW_REGISTER_CONTROLLERS(te_fixture) {
    zqhw::AddControllerClass({zqhw::ControllerKey::kUsbControllerType,
                              CZQTEShutterBoardFixture::kControllerType, "CZQTEShutterBoardFixture",
                              [](const zqhw::ControllerArgs& a) -> CZQControllerBase* {
                                  return new CZQTEShutterBoardFixture(a.comm);
                              },
                              false, "", "", false, false});
}
