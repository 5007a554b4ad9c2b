// The Velloran USB CCD detector: every command one vendor request to the camera's processor,
// state files and chip information sent at initialisation when the camera asks for them, the
// frame(s) read on the post-read thread of the Bivane base into one data buffer, areas cut out of
// it, multi-acquisitions returned one data set at a time.
#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "qor/os/sync.h"
#include "relaycom/relaycom_typelib.h"
#include "zqhw/ccd/bivane_ctrlr.h"
#include "zqhw/controller_comm.h"
#include "zqhw/diag_request.h"
#include "zqhw/diag_worker.h"
#include "zqhw/test_records.h"
#include "zqhw/usb_firmware_loader.h"

class CZQVelloran;
struct IZQSimpleDiagnosticProtocol;
struct ReadoutChannelRecord; // zqhw/ccd/velloran_fixture.h

// The compact CCD board's diagnostic tests (token, name), as its own controller lists the board and
// as the Velloran's production fixture lists it when the board is seated.
inline constexpr std::pair<long, const char16_t*> kCompactCcdBoardTests[] = {
    {1, u"COMPACT CCD - Main Processor Tests"},
    {28, u"COMPACT CCD - Initial B.I.T. Tests"},
    {12, u"COMPACT CCD - Pre Amp Gain Tests"},
    {13, u"COMPACT CCD - Acquisition Tests"},
    {11, u"COMPACT CCD - Voltage Bias Tests"},
    {14, u"COMPACT CCD - Clock Tests"},
    {48, u"COMPACT CCD - External I2C / RS232 Wrap Tests"},
    {49, u"COMPACT CCD - Trigger / Shutter Tests"},
    {50, u"COMPACT CCD - Laser / Lamp Control Tests"},
    {51, u"COMPACT CCD - Noise Tests"}};

// Event sink of a fixture controller's diagnostic events, made by a board test of the Velloran
// (owner, event source): it subscribes at construction and unsubscribes at destruction. The
// owner's last diagnostic result is written by TestComplete.
class CZQDiagnosticEventSink : public IDispatch {
public:
    CZQDiagnosticEventSink(CZQVelloran* owner, IUnknown* source);
    virtual ~CZQDiagnosticEventSink();
    void Detach();
    HRESULT QueryInterface(REFIID riid, void** ppv) override;
    ULONG AddRef() override;
    ULONG Release() override;
    HRESULT GetTypeInfoCount(UINT* count) override;
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                   EXCEPINFO* excep, UINT* argErr) override;
    void OnTestComplete(IZQDiagnosticEventInfo* info);
    void OnTestStatus(IZQDiagnosticEventInfo* info);

private:
    std::atomic<ULONG> m_refs{1};
    CZQVelloran* m_owner;
    IUnknown* m_source = nullptr;
    DWORD m_cookie = 0;
};

class CZQVelloran : public CZQBivaneCtrlr {
public:
    // Largest data buffer the controller allocates for one acquisition sequence.
    static constexpr uint64_t kMaxDataBufferBytes = 256ull << 20;
    static constexpr size_t kMaxStateFileWords = 128;
    static constexpr int kMaxCorrectionPixels = 4096;

    explicit CZQVelloran(const CZQControllerComm* comm);
    ~CZQVelloran() override;

    HRESULT PostCommandEx(long cmd, IZQParameterList* in, IZQParameterList* out) override;
    HRESULT PreCommandEx(long cmd, IZQParameterList* in) override;
    HRESULT SendCommandEx(long cmd, IZQParameterList* in) override;
    HRESULT ReadAndFillResultsObject(IZQParameterList* in, IZQParameterList* out) override;
    bool ReadStateFiles(const std::vector<std::string>& paths) override;
    HRESULT ReadImage() override { return ReadData(); }
    long ReorderRawDataBasedOnChipType(uint16_t* data, long bytes, long location, long cycles) override;

    virtual bool DownloadStateFiles();
    virtual HRESULT BuildInputTriggerTable();
    virtual HRESULT BuildOutputTriggerTable();
    virtual void BuildTableFileList();
    // The file-name prefixes of the state files this camera takes.
    virtual std::vector<std::string> TablePrefixes() const;
    HRESULT ReadData();
    void CheckForChipInfo();
    HRESULT ReadPixelCorrectionInformation();

    // Operating modes, hardware averaging and dark subtraction (firmware 0.986 on).
    HRESULT InitializeOperatingModes() override;
    void AppendHardwareOperatingModes();
    long QueryHardwareAveraging();
    long QueryHardwareDarkSubtract() { return QueryHardwareAveraging(); }
    long SetHardwareAverageCount(long count);
    long SetHardwareDarkSubtract(uint8_t on);
    // The single-channel input: current (photomultiplier) or voltage (solid-state) mode, and a
    // reading into the results object of the input list.
    HRESULT SetSCDModeCurrent();
    HRESULT SetSCDModeVoltage();
    HRESULT ReadandFillResultsObject(IZQParameterList* in, double* reading, long* status, short* overRange);
    // The board's bad-pixel table (firmware 0.97 on).
    void ClearCorrectionPixelTable();
    void AddCorrectionPixels(int16_t x, int16_t y);
    void WriteCorrectionTableParameters(int16_t mode, int16_t value);
    const std::vector<std::pair<long, long>>& CorrectionPixels() const { return m_correctionPixels; }

    const std::vector<std::string>& TableFiles() const { return m_tableFiles; }
    size_t DataBufferBytes() const { return m_dataBuffer.size(); }

    // ---- board diagnostics of the production test fixtures ----
    // One worker per object runs the queued tests in order; every test holds the controller
    // interface's command lock. Abort ends the running test and every queued one failed; the
    // worker then ends, and the next StartTest starts it again.
    HRESULT InitializeDiagnostics(VARIANT_BOOL* successful) override;
    HRESULT GetFirstBoard(LONG* boardToken, BSTR* description) override;
    HRESULT GetNextBoard(LONG* boardToken, BSTR* description) override;
    HRESULT GetFirstTest(long boardToken, LONG* testToken, BSTR* description) override;
    HRESULT GetNextTest(long boardToken, LONG* testToken, BSTR* description) override;
    HRESULT GetBoardTestDescription(long boardToken, long testToken, BSTR* boardText,
                                    BSTR* testText) override;
    HRESULT StartTest(long boardToken, long testToken) override;
    HRESULT DoTest(long boardToken, long testToken) override;
    HRESULT Abort() override;
    HRESULT AppendVariable(LONG* token, const char16_t* description, VARIANT value, long type) override;

    // Reads the board on the fixture over I2C and builds its board and tests. 0.
    virtual long DetectDiagnosticBoards(short* found);
    void DeleteDiagnosticBoards();
    bool IsDiagQueueEmpty() const;
    bool IsDiagBusy() const;
    // Set by Abort and by the end of the object: a long fixture operation may stop early.
    bool DiagStopRequested() const;
    bool DiagWorkerRunning() const;
    long BoardIdValue() const { return m_boardId; }
    uint16_t FixtureId() const { return m_fixtureId; }
    // Channel 0 to 3 of an I2C multiplexer, 255 for none; anything else is refused unsent.
    bool SelectI2CMuxChannel(uint8_t address, uint8_t channel, uint32_t delayMs);
    bool RouteI2CToFixture();
    bool RouteI2CToPreAmp();
    bool ReadI2CWord(uint8_t address, uint8_t* first, uint8_t* second);
    bool WriteI2CWord(uint8_t address, uint8_t first, uint8_t second);
    // The reduced commands of the fixture's own acquisitions.
    HRESULT DiagSendCommandEx(long cmd, IZQParameterList* in);
    HRESULT DiagPostCommandEx(long cmd, IZQParameterList* in, IZQParameterList* out);
    // Signalled by the worker: the queue was dropped after an abort; the worker ended.
    qor::os::Event& DiagAbortEvent() { return m_diagWorker.AbortDrainedEvent(); }
    qor::os::Event& DiagTerminateEvent() { return m_diagWorker.EndedEvent(); }
    CZQUSBFirmwareLoader& Loader() { return m_loader; }
    // The full-chip area the fixture's acquisitions read into (made by their zq_std_init).
    const CZQAreaInfo& FullChipArea() const { return m_fullChip; }

    // The fixture suite's test operations, by number (the dispatch of DoTest). S_OK here; the
    // fixture controllers provide them.
    enum FixtureOp {
        kTestDiagnosticRAM = 1,
        kTestFPGAWrap,
        kTestEEPROM,
        kTestLEDs,
        kTestFixtureVoltageCurrent,
        kTestFixtureDAC,
        kTestPreAmpGain,
        kEmpty,
        kTestTranslatorDAC,
        kCheckBatteryVoltage,
        kMeasureFixtureChannel,
        kTestPowerSupplyMaxLoad,
        kTestPowerSupplyRipple,
        kTestPowerSupplyLoadStep,
        kTestPowerSupplySynch,
        kTestFixtureSquareWave,
        kTestTranslatorSquareWave,
        kTestPreAmpVideoSignal,
        kTest20KHzVideoSignal,
        kTestPreAmpPowerOn,
        kTest20KHzInitialBIT,
        kTest20KHzExternalI2C,
        kTestIntegratorDCGain,
        kTest20KHzADC,
        kTest20KHzAcquisition,
        kTest20KHzAuxInput,
        kTest20KHzFanControl,
        kTest20KHzRTD,
        kTestPreAmpInitialBIT,
        kTestPreAmpOffsetDAC,
        kShutterTest,         // the first operation of test 49
        kTriggeredAcquisition // the second operation of test 49
    };
    virtual long FixtureOperation(FixtureOp op, long board, long test);

    // ---- the least of the fixture suite the board detection and the compact board's tests use;
    // the fixture controllers override them ----
    // Switches the compact CCD board's supply (E_ABORT when switching on fails). S_OK here.
    virtual HRESULT SetCompactCCDPower(long on);
    // True when a board of the product id is found within `seconds` (process clock).
    virtual bool WaitForUSBDevice(uint16_t productId, long seconds);
    // Adds a line to the current test's result text.
    virtual void LogTestLine(const std::string& line);
    // The boards' default settings, then the multiplexers 0x71 to channel 0 and 0x74 to 3.
    // Mode 1 working defaults, 0 idle; false for any other mode or a failed write.
    virtual bool SetBoardDefaults(long mode);
    // Mean of board parameter `id` minus the mean of the ground read-out 104 (`samples` each).
    virtual bool MeasureAveragedDifference(long id, double* value, long samples);
    // A supply monitor of the fixture (rows 0-7), the ground offset taken off the supplies.
    virtual bool ReadFixtureMonitor(long row, double* volts, long samples, bool log, double delayMs);
    bool ReadI2CWordExtender(uint8_t address, uint8_t* first, uint8_t* second);
    bool WriteI2CWordExtender(uint8_t address, uint8_t first, uint8_t second, uint32_t delayMs);
    bool ReadI2CWordMain(uint8_t address, uint8_t* first, uint8_t* second);
    bool WriteI2CWordMain(uint8_t address, uint8_t first, uint8_t second, uint32_t delayMs);
    bool CheckCompactCCDBoardB();
    bool CheckCompactCCDBoardP();
    HRESULT RunCompactCCDBoardTest(long board, long test);
    // The seated board's controller has ended its test and the clean-up after it (back to its
    // defaults after an abort, through the fixture's own I2C): waits up to `timeoutMs`.
    bool SeatedBoardAtRest(uint32_t timeoutMs);
    // The result the fixture controller's last TestComplete gave (0xAAAA while none came).
    void SetLastDiagResult(HRESULT hr) {
        m_lastDiagResult = hr;
        m_diagResultCame.Set();
    }
    HRESULT LastDiagResult() const { return m_lastDiagResult; }
    const std::string& TestText() const { return m_testText; }
    long BoardId() const { return m_boardId; }
    // The longest wait for the compact board's test to complete.
    static constexpr uint32_t kCompactTestTimeoutMs = 1800000;
    // How long an aborted board's test is given to end (its steps are bounded by the link's
    // time-outs; an abort is seen between them).
    static constexpr uint32_t kCompactAbortTimeoutMs = 60000;

    // ---- the fixture's measurement layer (components/hardware/fixtures) ----
    // Board parameters (vendor request 0xB4, 32-bit floats). A failed or short reply reads NaN
    // and false, never an older value.
    virtual bool SetBoardParameter(uint16_t id, float value);
    virtual bool GetBoardParameter(uint16_t id, float* value);
    bool ReadBoardParameterAveraged(uint16_t id, double* value, long samples);
    static bool IsInRange(double low, double high, double value) { return low <= value && value <= high; }
    static bool CheckOctalDACTarget(uint16_t id, double volts, double* low, double* high);
    bool SetBoardParameter112(float value);
    bool SetBoardParameter178(float value);
    bool SetReference(bool enable, bool verify, bool log, std::string testName);
    // ADS7828 conversions in counts: samples + 2, the smallest and largest dropped; samples >= 1.
    bool ReadADS7828(uint16_t address, int channel, double* value, int32_t samples, bool log, double delayMs);
    bool ReadScaledADS7828(uint16_t address, int channel, double* volts, const double scale[8],
                           int32_t samples);
    static uint8_t ADS7828Command(int channel) {
        return static_cast<uint8_t>(0x8C + 16 * ((channel & 1) * 4 + ((channel & 6) >> 1)));
    }
    bool WriteDAC12(uint16_t address, long value);
    bool WriteDAC8(uint16_t address, long value);
    static bool VoltsToCounts(int32_t fullScaleCount, double fullScaleVolts, double volts, int32_t* count);
    // The fixture's own DACs and read-backs on their fixed routes (resting route afterwards).
    bool WritePreAmpResetDAC(long count, uint32_t settleMs);
    bool WritePreAmpVideoDAC(long count, uint32_t settleMs);
    bool Write20KHzResetDAC(long count, uint32_t settleMs);
    bool Write20KHzVideoDAC(long count, uint32_t settleMs);
    bool WriteAuxDAC(long count, uint32_t settleMs);
    bool WriteFixtureAuxDAC(long count);
    bool ReadPreAmpResetLevel(double* value, int32_t samples, bool log, double delayMs);
    bool ReadPreAmpVideoLevel(double* value, int32_t samples, bool log, double delayMs);
    bool ReadPreAmpTestSignal(double* value, int32_t samples, bool log, double delayMs);
    bool Read20KHzResetLevel(double* value, int32_t samples, bool log, double delayMs);
    bool Read20KHzVideoLevel(double* value, int32_t samples, bool log, double delayMs);
    bool Read20KHzTestSignal(double* value, int32_t samples, bool log, double delayMs);
    bool ReadAuxTestSignal(double* value, int32_t samples, bool log, double delayMs);
    bool ReadFixtureAuxSignal(double* value, int32_t samples);
    bool ReadPreAmpExtenderMonitorA(int row, double* value, int32_t samples, bool log, double delayMs);
    bool ReadPreAmpExtenderMonitorB(int row, double* value, int32_t samples, bool log, double delayMs);
    virtual bool WriteExtenderResetDAC(long count, uint32_t settleMs);
    virtual bool WriteExtenderVideoDAC(long count, uint32_t settleMs);
    virtual bool SetExtenderTestSignal(double volts, uint32_t settleMs);
    virtual bool WriteExtenderLatch(uint8_t byte0, uint8_t byte1, uint32_t settleMs);
    virtual bool ReadExtenderChannel0(double* value, int32_t samples, bool log, double delayMs);
    virtual bool ReadExtenderChannel1(double* value, int32_t samples, bool log, double delayMs);
    virtual bool ReadExtenderTestSignal(double* value, int32_t samples, bool log, double delayMs);
    virtual bool ReadExtenderBatteryLevel(double* value, int32_t samples, bool log, double delayMs);
    virtual bool ReadExtenderI2CDACLevel(double* value, int32_t samples, bool log, double delayMs);
    virtual bool ReadExtenderLaserLevel(double* value, int32_t samples, bool log, double delayMs);
    virtual bool ReadExtenderLatch(uint8_t* byte0, uint8_t* byte1);
    bool ReadExtenderRegulatorLevel(double* value, int32_t samples, bool log, double delayMs);
    bool SetExtenderControlBits12(bool flag);
    bool SetExtenderControlBit5(bool flag);
    bool EnablePreAmpSquareWave(bool enable);
    bool SetFanSpeedDAC(long value);
    bool ReadRTDStatusByte(uint8_t* value);
    // Rows of a readout channel table (ended by id 0).
    virtual long FindReadoutChannel(const ReadoutChannelRecord* table, uint16_t id);
    virtual bool GetReadoutChannelName(const ReadoutChannelRecord* table, uint16_t id, std::string* name);
    virtual long LogReadoutChannelName(const ReadoutChannelRecord* table, uint16_t id, int after, int before);
    // The fixture's routes: every step is attempted, the result is the AND of all.
    bool ReadI2CWordChannel1(uint8_t address, uint8_t* first, uint8_t* second);
    bool WriteI2CWordChannel1(uint8_t address, uint8_t first, uint8_t second, uint32_t delayMs);
    virtual bool SetExtenderPortSelect(bool flag);
    // Test records: the line under a test name, framed by blank lines, and the limit check.
    void LogTestLine(const std::string& name, const std::string& line, int after, int before);
    HRESULT CheckLimits(double value, double expected, double low, double high, const std::string& label,
                        const std::string& units, int blankLinesAfter, int valuePrecision,
                        int limitPrecision);
    const std::string& CurrentTestName() const { return m_records.CurrentTestName(); }
    // The code of the board on the fixture (0x40 the pre-amplifier board).
    // ---- bring-up of the board under test and of the fixture's USB controller ----
    // The board runs the Velloran program (downloaded through the boot loader when its EEPROM
    // holds no identity) and passed the preliminary FPGA test: 0, else a failure.
    virtual HRESULT LoadTestSoftware();
    // The fixture's USB controller runs the fixture program on the second link: 0, else a failure.
    HRESULT FindMissingEEPROMDeviceID();
    HRESULT TestRAMThroughBootLoader(CZQUSBFirmwareLoader& loader);
    HRESULT TestEEPROMThroughBootLoader(CZQUSBFirmwareLoader& loader);
    HRESULT TestMissingEEPROMBoard(CZQUSBFirmwareLoader& loader);
    // The same tests through m_loader, as status lines (a failed RAM test is not named).
    HRESULT StatusOfBootLoaderMemoryTests();
    HRESULT TestFPGAAddress(CZQUSBFirmwareLoader& loader);
    // Erases the EEPROM at I2C `eeprom` from `first` up to `end` (exclusive), reloads the program.
    HRESULT EraseEEPROMAndReloadProgram(uint16_t eeprom, uint16_t first, uint16_t end);
    // A new link on the board of product 7, made within 3 s by a helper thread; 0 and the link, 1
    // when the helper did not end in time (it then keeps nothing of the controller's).
    HRESULT ConnectVelloranLink(IICommunications** link);
    virtual HRESULT GetUSBProductString(std::string* text);
    // A fixture file (firmware or tables) in the folder of the "Firmware Path" variable.
    std::string FixtureFilePath(const std::string& name);
    // The file is there, or the operator locates it: S_OK, else E_FAIL.
    HRESULT DownloadFirmwareFile(const std::string& path);
    IICommunications* FixtureLink() const { return m_fixtureLink; }

    // ---- the board's own tests and the shared acquisition helpers ----
    // Commands 1, 12, 21, 22 and 30 through the diagnostic handlers, the rest locally; the result.
    HRESULT DiagExecuteCommand(long cmd, IZQParameterList* in, IZQParameterList* out);
    // One acquisition: mean, deviation, smallest and largest value, and per bit 0-15 the count of
    // values with it set and clear (both arrays or neither). The results object's error, or 0.
    virtual HRESULT AcquireFrameStatistics(double* mean, double* deviation, int32_t* minimum = nullptr,
                                           int32_t* maximum = nullptr, int32_t bitSet[16] = nullptr,
                                           int32_t bitClear[16] = nullptr);
    virtual HRESULT TestFPGAWrap();
    virtual HRESULT TestDiagnosticRAM();
    virtual HRESULT TestEEPROM();
    virtual HRESULT CycleFixtureLED();
    virtual HRESULT TestLEDs();
    virtual void BuildTestTableFileList(const std::string& setName);
    virtual long LoadStateTables(const std::string& setName);
    // A sequencer table file: block number and at most 128 words; a longer file is refused.
    HRESULT ReadStateTableFile(const std::string& path, uint16_t* block, std::vector<uint32_t>* words);
    // Checks wrap values against the running address (16-bit); the differences (ten reported).
    int CheckWrapBlock(const int32_t* values, size_t count, uint16_t* expected, uint32_t* counter);
    // The chip-information record of the chip fields (44 bytes) and its write (0xB0, sub-code 28).
    std::vector<uint8_t> ChipRecord() const;
    HRESULT WriteChipRecord();
    // The test acquisition: tables of `folder`, an X by Y chip with overscan, ADC `adc`, one area.
    // False when a command or request of the set-up failed.
    virtual bool SetupTestAcquisition(long adc, long x, long y, const std::string& folder);
    // The pre-amplifier board's defaults: 0 when every step succeeded, else 1.
    long SetPreAmpBoardDefaults(bool log);

    // ---- servo loops: each ends converged (true) or at its pass limit (false) ----
    bool AdjustPreAmpVideoDAC(double target, double tolerance, double* readBack, bool log, uint32_t settleMs);
    bool Adjust20KHzResetDAC(double target, double tolerance, double* readBack, bool log, uint32_t settleMs);
    virtual bool AdjustDiffAmpOffset(double target, double tolerance, double* value, bool log);
    bool AdjustPGAOutput(double target, double tolerance, double* value, bool log);
    bool AdjustInputOffset(double target, double tolerance, double* value, bool log);
    bool NullPAB2xAmp(double target, double tolerance, double* value, bool log);
    bool AdjustPAB2xAmp(double target, double tolerance, double* value, bool log);
    bool AdjustAuxInputCondition(double target, double tolerance);
    bool AdjustAuxTestSignal(double target, double tolerance);
    // Learns the offset between an octal-DAC parameter and its read-back; a pass limit ends a
    // read-back that does not follow.
    bool AdjustOctalDAC(uint16_t dacId, uint16_t readBackId, double target, double* offset, double tolerance);
    bool AdjustADCInputCoarseFine(double target, double tolerance, double* readBack, bool log);
    bool AdjustAcquisitionLevel(int32_t targetCounts, float toleranceCounts);
    bool TweakFixtureAuxDAC(double target, double tolerance, int32_t unused, bool log);
    // The passes the last loop ran, and the coarse/fine values AdjustAcquisitionLevel started from.
    long LastServoPasses() const { return m_servoPasses; }
    double ServoStartCoarse() const { return m_servoStartCoarse; }
    double ServoStartFine() const { return m_servoStartFine; }
    long FixtureBoardCode() const { return m_boardId; }
    void SetFixtureBoardCode(long code) { m_boardId = code; }

    // ---- the fixture's supply, battery and regulator tests ----
    // Test 6: every supply switched on alone and checked; 0 or the failed checks or-ed.
    long TestFixtureVoltageCurrent();
    // A supply current in amperes with the fixture's offset (none for an unread fixture number):
    // true when every I2C step succeeded.
    bool MeasureFixtureCurrent(int row, double* amperes);
    virtual long TestBatteryVoltage();
    long TestTranslatorVoltageRegulator();

    // ---- power-on tests of the boards on the fixture: 0, the failed checks or-ed, or E_ABORT
    // after an over-current (the measurements end there) ----
    long TestPreAmpPowerOn(bool powerDown, bool readouts);
    long Test20KHzPowerOn(bool powerDown);
    // 1 switches the compact CCD on and checks it, 0 switches it off.
    virtual long TestCompactCCDPowerOn(long on);

    // ---- DAC range, square-wave and video test-signal tests ----
    virtual long TestFixtureDAC();
    long TestTranslatorDAC();
    long TestFixtureSquareWave();
    long TestTranslatorSquareWave();
    long TestPreAmpVideoSignal();
    long Test20KHzVideoSignal();

    // ---- the compact CCD power-supply board (board 7) ----
    long TestPowerSupplyPowerOn(long on);
    // Mask of bits 1-3 only (else false, nothing written); select 0x20, 0x40 or 0x80 to switch on.
    bool SetPowerSupplyMaxLoads(uint8_t mask, bool on);
    bool SetPowerSupplyMinLoad(uint8_t select, bool on);
    long TestPowerSupplyMaxLoad();
    long TestPowerSupplyRipple();
    long TestPowerSupplyLoadStep();
    long TestPowerSupplySynch();
    // The operator's verdict on a new operator dialog shown modally until answered: the prompt's
    // lines but the last as lines, then the last with the verdict. S_OK for Passed, else E_FAIL.
    HRESULT PromptOperatorModal(const std::string& heading, const std::string& test,
                                const std::string& prompt);

    // ---- the 20 kHz board: each test powers it first (E_ABORT after an over-current) and leaves
    // it at its idle defaults; 0 passes ----
    // The board's working set-up: 0, or 1 when an acquisition set-up failed (and `log`).
    long Set20KHzBoardDefaults(bool log);
    long Test20KHzInitialBIT();
    long Test20KHzExternalI2C();
    long Test20KHzCoarseDAC();
    long TestIntegratorDCGain();
    long Test20KHzADC();
    // The sixteen A/D bits over two sweeps of the offset DACs: stuck bits and bits that always
    // change together fail. 0 or E_FAIL.
    long Test20KHzBitIntegrity();
    long Test20KHzAcquisition();
    long Test20KHzAuxInput();
    long Test20KHzFanControl();
    long Test20KHzRTD();

    // ---- the pre-amplifier board ----
    long TestPreAmpInitialBIT();
    long TestPreAmpOffsetDAC();
    // Walks DAC parameter `dacId` over minimum..maximum in `steps` steps (direction 1 upwards),
    // checking `readbackId` at every point: true when every point passed.
    bool WalkParameterRange(const ReadoutChannelRecord* table, uint16_t dacId, uint16_t readbackId,
                            double minimum, double maximum, double tolerance, double offset, double steps,
                            int direction);
    virtual long TestPreAmpGain();

protected:
    // The chip fields of the test acquisition's X by Y geometry (8 overscan pixels each side).
    virtual void SetTestChipGeometry(long x, long y);
    // The chip's boot loader takes the high RAM table (the 0xE628 probe).
    static bool HighTableChip(CZQUSBFirmwareLoader& loader);
    // The program file back into the board: download, wait, reopen as product 7.
    HRESULT ReloadProgram(const std::string& file, uint32_t waitMs, uint32_t reopenMs);
    // The FPGA wrap acquisitions and their check, once the board runs its program; `compact`: the
    // compact board's set-up requests and no EEPROM erase.
    HRESULT RunFPGAWrap(bool compact);
    // The SRAM patterns from `start` to `end` through the loader's external RAM requests: the
    // fill patterns 0x00, 0xFF, 0x55 and 0xAA (each announced by `fillHeading`; a failed one
    // ends them), then two address patterns (`addressHeading`). Every byte that differs is a
    // line; S_OK or E_FAIL.
    HRESULT RunSramPatterns(uint16_t start, uint16_t end,
                            const std::function<void(const std::string&)>& fillHeading,
                            const std::function<void(const std::string&)>& addressHeading);
    // Ends the diagnostics for good: a running test finishes, the queue is dropped, the worker is
    // joined. Classes that override what the worker calls do this first in their destructors.
    void StopDiagnosticWorker();
    // Starts the worker unless it runs (false when it cannot, or the object is ending).
    bool StartDiagnosticWorker();
    // The name the board detection goes by (the communications' device name).
    virtual std::string DiagnosticDeviceName();
    HRESULT RunFixtureTest(long board, long test);
    // The worker's hooks: a test an abort or the end dropped ends failed, so that no client
    // waits for it; once the queue is empty an aborted test's refusal ends, and after an abort
    // the boards go back to their idle state.
    void AnswerDroppedTest(const CZQDiagRequest& request);
    void DiagQueueDrained(bool aborted);
    bool IsScd(IZQParameterList* in) { return IsHighDeviceNumber(in) != 0; }
    // A 0xB0 request (0xB4 for the controller-specific parameters).
    HRESULT Request(uint8_t direction, uint16_t index, uint16_t value, const void* data = nullptr,
                    uint32_t length = 0, uint8_t request = 0xB0);
    // Local command with the controller's own lists.
    HRESULT Local(long cmd, std::initializer_list<std::pair<long, CComVariant>> params);
    // Walks a trigger table from its first command through `next` until the end (address token -1).
    void WalkTriggerTable(long first, long next);
    double ParameterOf(long token);
    void SetParameter(long token, float value);
    std::string ReplyText(size_t at) const;
    void ParseTriggerReply(long* token, std::u16string* text) const;
    void AnswerTrigger(long cmd, IZQParameterList* out);
    HRESULT StartAcquisition(IZQParameterList* in);
    // Makes the data buffer large enough for the acquisition format (capped).
    void AllocateDataBuffer();
    HRESULT ExposureRequest(IZQParameterList* in);
    void DeliverSet(IZQResultsProvider* results, long acquisition);

    std::vector<std::string> m_tableFiles;
    uint8_t m_inputTriggersFromTable = 0;
    uint8_t m_outputTriggersFromTable = 0;
    std::vector<uint8_t> m_dataBuffer;
    long m_lastInputTriggerEvent = 0;
    long m_correctionMode = 0, m_correctionValue = 0;
    std::vector<std::pair<long, long>> m_correctionPixels;

    // Diagnostics. m_diagLock guards the boards and the aborted-test flag; the worker keeps the
    // queue and the abort. An abort drains the queue, then the worker ends until the next start.
    CZQUSBFirmwareLoader m_loader;
    mutable std::mutex m_diagLock;
    uint8_t m_testAborted = 0;
    CZQDiagWorker m_diagWorker{"Velloran diagnostics",
                               CZQDiagWorker::AbortMode::kEndsWorker,
                               {[this](CZQDiagRequest& r) { AnswerDroppedTest(r); },
                                [this](bool aborted) { DiagQueueDrained(aborted); }}};
    long m_boardId = 0;
    uint16_t m_fixtureId = 0;
    bool m_detecting = false;
    std::string m_boardNamesSeen;
    long m_firmwarePathToken = 0, m_tableFilePathToken = 0;
    CZQAreaInfo m_fullChip;
    bool m_translatorSeen = false;
    std::string m_testText;
    std::atomic<HRESULT> m_lastDiagResult{S_OK};
    // The seated compact board's last test did not end when it was stopped: no other test is
    // started on the board until it has (its completion would be taken for the new one's).
    std::atomic<bool> m_boardTestRunning{false};
    // Set with each result: the wait for the board's test ends on it rather than sleeping, so
    // the wait takes no time of its own from the process clock the board's controller times by.
    qor::os::Event m_diagResultCame{true, false};
    IZQSimpleDiagnosticProtocol* m_fixtureController = nullptr;
    // The seated board's controller behind m_fixtureController (held by it): its clean-up after a
    // test drives the fixture's multiplexers, so the fixture waits for it before going on.
    CZQVelloran* m_seatedBoard = nullptr;
    CZQDiagnosticEventSink* m_fixtureSink = nullptr;
    zqhw::CZQTestRecordWriter m_records{this};
    // The fixture's own USB controller (FindMissingEEPROMDeviceID).
    CComPtr<IICommunications> m_fixtureLink;
    CZQControllerComm m_fixtureComm;
    long m_servoPasses = 0;
    double m_servoStartCoarse = 0, m_servoStartFine = 0;
};
