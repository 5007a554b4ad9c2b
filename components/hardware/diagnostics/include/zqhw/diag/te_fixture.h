// The USB test fixture of the TE cooler/shutter control board (controller type 5): an OEM USB CCD
// controller whose diagnostics offer one board with six tests, each run by a TE board suite on the
// fixture's diagnostic worker, in the order started.
#pragma once

#include <functional>
#include <memory>
#include <mutex>

#include "zqhw/ccd/oem_ccd.h"
#include "zqhw/diag/te_engine.h"
#include "zqhw/diag_worker.h"

class CZQTEShutterBoardFixture : public CZQOEMCCD, public zqhw::te::TEBoardHost {
public:
    static constexpr long kBoardToken = 5;
    static constexpr long kControllerType = 5;

    explicit CZQTEShutterBoardFixture(const CZQControllerComm* comm);
    ~CZQTEShutterBoardFixture() override;

    HRESULT PostCommandEx(long cmd, IZQParameterList* in, IZQParameterList* out) override;
    HRESULT PreCommandEx(long cmd, IZQParameterList* in) override;
    HRESULT SendCommandEx(long cmd, IZQParameterList* in) override;
    HRESULT InitializeDiagnostics(VARIANT_BOOL* successful) override;
    HRESULT AppendVariable(LONG* token, const char16_t* description, VARIANT value, long type) override;
    // Tokens outside the board's table are refused (E_INVALIDARG) instead of dropped silently.
    HRESULT StartTest(long boardToken, long testToken) override;

    // Queues the suite of a test to the worker: 0, -2 for another board, -1 for an unknown test,
    // -3 when no suite is built for the test (or no worker runs).
    long RunTest(long boardToken, long testToken);
    // Waits until every started run has ended.
    void WaitForRuns();

    // The suite that runs a test token (a new object for every run); null when none is built.
    using SuiteMaker = std::function<std::unique_ptr<zqhw::te::CZQTEBoardSuite>(CZQTEShutterBoardFixture*)>;
    static void SetSuiteMaker(long testToken, SuiteMaker maker);

    // TEBoardHost
    HRESULT BusWrite(uint8_t address, const uint8_t* data, uint8_t length) override;
    HRESULT BusRead(uint8_t address, uint8_t* buffer, uint8_t length) override;
    bool PrepareEventInfo(long boardToken, long testToken) override;
    HRESULT SendStatus(const std::string& text, long statusToken) override;
    HRESULT SendCompletion(const std::string& text, long statusToken) override;
    CComVariant ReadVariable(Variable v) override;

    long R5Token() const { return m_r5Token; }
    long R6Token() const { return m_r6Token; }
    long BoardRevisionToken() const { return m_revisionToken; }
    long SkipShutterSupplyToken() const { return m_skipShutterToken; }

private:
    LONG m_r5Token = 0, m_r6Token = 0, m_revisionToken = 0, m_skipShutterToken = 0;
    // Guards the board record between a re-initialisation and a run reading it.
    std::mutex m_boardMutex;
    // The suites have no abort: every started run ends at its last step or its first failing one.
    CZQDiagWorker m_worker{"TE board fixture"};
};
