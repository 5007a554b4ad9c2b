// The second-generation Z-command CCD controller ("CCD_Q57"): its own command set for
// acquisition settings, temperatures, lists, triggers and controller-side board tests, timing
// table sets, big-endian read-out of 2- and 4-byte points, and a diagnostic worker of its own.
#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "qor/os/sync.h"
#include "zqhw/ccd/ccd_q52_ctrlr.h"
#include "zqhw/diag_request.h"
#include "zqhw/diag_worker.h"
#include "zqhw/test_reporter.h"

struct CZQAdcEntry {
    long index;
    short token;
    std::u16string name;
};

class CZQCCDQ57Ctrlr : public CZQCCDQ52Ctrlr {
public:
    explicit CZQCCDQ57Ctrlr(const CZQControllerComm* comm);
    ~CZQCCDQ57Ctrlr() override;

    HRESULT PostCommandEx(long cmd, IZQParameterList* in, IZQParameterList* out) override;
    HRESULT PreCommandEx(long cmd, IZQParameterList* in) override;
    HRESULT SendCommandEx(long cmd, IZQParameterList* in) override;
    HRESULT InitializeDiagnostics(VARIANT_BOOL* successful) override;
    HRESULT StartTest(long boardToken, long testToken) override;
    HRESULT DoTest(long boardToken, long testToken) override;
    HRESULT Abort() override;
    HRESULT AppendVariable(LONG* token, const char16_t* description, VARIANT value, long type) override;
    HRESULT SetVariable(long token, VARIANT value) override;
    HRESULT InitializeInputTriggers() override { return S_OK; }
    HRESULT InitializeOutputTriggers() override { return S_OK; }

    HRESULT LoadTables() override;
    HRESULT DownloadChipInfo() override;
    HRESULT ReservedOperation(IZQParameterList*, IZQParameterList*) override { return S_OK; }
    HRESULT ReadAndFillResultsObject(IZQParameterList* in, IZQParameterList* out) override;
    HRESULT UpdateConfigPath() override;
    long ReorderRawDataBasedOnChipType(uint16_t* words, long byteCount, long location, long count) override;

    // ---- operations of this controller ----
    virtual long ReadandFillResultsObject(IZQParameterList* in, double* value, long* gain, short* overRange);
    virtual HRESULT ReadChipInfo();
    virtual HRESULT ReadADCList();
    virtual HRESULT ReadADCCount();
    virtual HRESULT BuildInputTriggerTable();
    virtual HRESULT BuildOutputTriggerTable();

    using CZQCCDQ52Ctrlr::FillTableFileList;
    long FillTableFileList();
    void SetTemperatureSetPoint(IZQParameterList* in);
    // Reads one reply line "token,...,text": the token, the text after the last comma, and
    // the fields between them.
    HRESULT ParseTokenAndText(long* token, std::u16string* text,
                              std::vector<std::u16string>* middle = nullptr);
    long RunOperatorInput();

    // For tests.
    long ConfigPathToken() const { return m_configPathToken; }
    const std::vector<CZQAdcEntry>& AdcList() const { return m_adcList; }
    long AdcCount() const { return m_adcCount; }
    long HeadType() const { return m_headType; }
    long BytesPerPoint() const { return m_bytesPerElement; }
    bool OutputTriggersLocal() const { return m_outputTriggersLocal != 0; }
    bool WorkerRunning() const;

private:
    bool StartWorker();
    // A test's result, reported through TestComplete.
    void FireComplete(long status, const std::u16string& text, long board, long test);
    std::u16string BoardText(long board) const;
    std::u16string TestText(long board, long test) const;
    // The list walks of the initialisation and of the diagnostics end at a negative token, at a
    // missing token and after kMaxWalk entries.
    static constexpr int kMaxWalk = 1000;

    // The diagnostics: an abort drops the queue unanswered and ends the worker; the next
    // StartTest starts it again.
    CZQDiagWorker m_worker{"CCD Q57 diagnostics", CZQDiagWorker::AbortMode::kEndsWorker};
    std::vector<CZQAdcEntry> m_adcList;
    long m_adcCount = 1;
    long m_headType = 3;
    uint8_t m_inputTriggersLocal = 0;
    uint8_t m_outputTriggersLocal = 0;
    long m_configPathChecked = 0;
    bool m_walkingBoards = false;
    long m_configPathToken = 0;
    CZQTestReporter m_reporter{this};
    std::u16string m_boardText, m_testText, m_promptText;
    CComVariant m_savedTimeOut;
};
