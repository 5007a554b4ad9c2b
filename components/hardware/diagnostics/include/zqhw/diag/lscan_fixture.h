// The production test fixture of the line-scan detector electronics (USB product 505): the main
// processor board of the line-scan USB controller (itself a USB device, driven through a
// CZQUSBPDACtrlr once it runs) and the Hamamatsu and Toshiba imager (head) boards. The fixture
// offers the mounted board with its tests, runs started tests one after the other on its worker,
// and drives the fixture board with vendor request 0xB2 (index = function).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <semaphore>
#include <string>
#include <vector>

#include "zqhw/ccd/pda_ctrlr.h"
#include "zqhw/controller_base.h"
#include "zqhw/diag_worker.h"
#include "zqhw/test_records.h"
#include "zqhw/test_reporter.h"
#include "zqhw/usb_firmware_loader.h"

struct IZQParameterList;
struct IZQResultsProvider;
class CZQUSBLScanFixture;

namespace zqhw::lscan {

// Boards offered.
inline constexpr long kMainBoard = 1;
inline constexpr long kHamamatsuImager = 8;
inline constexpr long kToshibaImager = 9;
// Test results (the TestComplete status token).
inline constexpr long kFailed = 0;
inline constexpr long kPassed = 1;
inline constexpr long kSkipped = 2;
inline constexpr long kNotCompleted = 3;
// DoTest's answer for a test the board does not have.
inline constexpr HRESULT kTestNotOnBoard = 1413;

// Fixture functions (vendor request 0xB2, the index).
inline constexpr uint16_t kReadRegister = 9;
inline constexpr uint16_t kWriteRegister = 10;
inline constexpr uint16_t kIdentity = 110;
inline constexpr uint16_t kI2CRead = 0xC8;
inline constexpr uint16_t kI2CWrite = 0xC9;
inline constexpr uint16_t kClockStart = 210;
inline constexpr uint16_t kClockStop = 212;
inline constexpr uint16_t kExpanderPin = 215;
inline constexpr uint16_t kClockValue = 0xFFCE;
// Fixture registers.
inline constexpr uint16_t kPortA = 0x80;
inline constexpr uint16_t kPortC = 0xA0;
inline constexpr uint16_t kPortE = 0xB1;
// Fixture converters (ADS7828) and their full scale.
inline constexpr uint16_t kAdc5V = 0x48;
inline constexpr uint16_t kAdc3V3 = 0x49;
// The fixture's switch device of the I2C Hamamatsu main board.
inline constexpr uint16_t kPowerSwitch = 0x24;

// Dialog 204 "Select Head Board Type": 1 Toshiba, 2 Hamamatsu, 3 I2C Hamamatsu, 0 closed without
// a choice. The program installs the chooser (zqhw/dialog_hooks.h); without one nothing is chosen.
using zqhw::HeadBoardChooser;
using zqhw::SetHeadBoardChooser;
// Number of head-board questions open in the process.
int OpenHeadBoardDialogs();

// The line-scan controller of the unit under test: its status lines go out as the fixture's.
class CZQLScanUnit : public CZQUSBPDACtrlr {
public:
    CZQLScanUnit(const CZQControllerComm* comm, CZQUSBLScanFixture* owner);
    HRESULT ReportTestStatus(const char* text, long statusToken) override;

private:
    CZQUSBLScanFixture* m_owner;
};

// The fixture's reporter: all tests of the fixture and their measurement helpers.
class CZQLScanTestReporter : public CZQTestReporter {
public:
    CZQLScanTestReporter();
    ~CZQLScanTestReporter() override;

    void AttachFixture(CZQUSBLScanFixture* fixture, CZQUSBFirmwareLoader* link);
    void SetUnitUnderTest(CZQUSBPDACtrlr* unit) { m_unit = unit; }
    CZQUSBPDACtrlr* UnitUnderTest() const { return m_unit; }
    bool UnitReady() const { return m_unitReady; }
    zqhw::CZQTestRecordWriter& Records() { return m_records; }

    // ---- converters and DACs of the fixture ----
    // One discarded reading, then `samples` readings summed; out = sum / samples. A failed or
    // short transfer (or no samples) fails the reading and leaves out at 0.
    virtual HRESULT ReadAdcAveraged(uint16_t address, int channel, int32_t* count, int samples,
                                    uint32_t delayMs);
    // Counts times 5/4096 (0x48), 3.3/4096 (0x49), or the raw count for other converters.
    virtual HRESULT ReadAdcVolts(uint16_t address, int channel, float* volts, int samples, uint32_t delayMs);
    // Clamped to 0..4095, written, then 100 ms.
    virtual HRESULT WriteDacCount(uint16_t address, int32_t count);
    virtual HRESULT SetDacVolts(uint16_t address, float volts);
    // Servo of a fixture DAC (0x0C, 0x0D) on its read-back: 1, 0 for another DAC or a servo that
    // did not reach its target (with a line).
    virtual long AdjustFixtureDac(uint16_t address, float target, int samples, uint32_t delayMs);
    // Servo of an offset DAC (the fixture's, else the unit's) on the average of acquired frames:
    // the count moves against (level - target) x gain until ten passes in a row are within one
    // count. 1, or 0 after an acquisition failure, frames that never settle, or 200 corrections.
    virtual long AdjustDacToCounts(bool fixtureDac, bool positive, uint16_t address, int32_t* count,
                                   int32_t target, double gain);

    // ---- fixture lines ----
    HRESULT SetImagerPower(bool on);
    HRESULT SetExpanderPin(int bank, int pin, uint8_t level);
    void PresetMainBoardLines();
    void PresetImagerBoardLines();

    // ---- unit acquisitions ----
    // One acquisition of the unit: average and (population) standard deviation of its data.
    // E_FAIL after "Aquisition Failed" when the unit stays busy 5 s on the process clock.
    HRESULT AcquireFrameStatistics(double* average, double* deviation);
    // One acquisition's data; *busyAtEnd tells an acquisition that never finished.
    HRESULT AcquireFrame(std::vector<int32_t>& data, bool* busyAtEnd);
    // The failed items ("FAILED COUNTS", ...) or "PASSED", then " "; E_FAIL when one failed.
    HRESULT ReportGroupResult(bool counts, bool deviation, bool gain, bool change);

    // ---- preparation and bring-up ----
    long PrepareMainBoard();
    long PrepareImagerBoard();
    HRESULT SetUnitUnderTestPower(bool on);
    // Opens the unit on "USB:,5," on a helper thread, waiting at most 3000 ms: the open's result,
    // or 1 when it did not end in time (a late open is discarded).
    HRESULT OpenUnitWithTimeout();
    HRESULT TestRAMThroughBootLoader(CZQUSBFirmwareLoader& loader);
    HRESULT TestEEPROMThroughBootLoader(CZQUSBFirmwareLoader& loader);
    void ConfigureUnitUnderTest();

    // ---- tests (each returns its result: 1 passed, 0 failed, 2 skipped, 3 not completed) ----
    long TestMainBoardSram();
    long TestMainBoardEeprom(const std::string& tablePath);
    long ProgramMainBoard(const VARIANT& folder);
    long TestFpgaWrap();
    long TestPowerOff();
    long TestMainBoardDacOffset();
    long TestCcdClocks();
    long TestRs232AndSlaveI2C();
    long TestImagerClock();
    long TestImagerLogicLevels(long boardToken);
    long TestImagerStaticAnalog();
    long TestImagerDynamicAnalog(long boardToken);
    long TestImagerChargeAmplifier();
    long TestShutter();
    long TestHamamatsuDacOffset();
    // Test 26: the head board's signal chain (Toshiba: offset-DAC balance and gain/linearity;
    // Hamamatsu: slope, sweep and group test).
    long TestSignalProcessor();
    long TestOffsetDacBalance();
    long TestGainLinearity();
    long TestHamamatsuGainLinearity();
    // The servo of the unit's offset DAC (0x0C) on its read-back; 0 for another DAC.
    long AdjustUnitDacToTarget(uint16_t address, float target, int samples, uint32_t delayMs);
    // Moves the AD9826 red-channel offset until the average is within tol2 of the target (S_OK), or
    // E_FAIL at +/-255 or after 601 adjustments. `set` 1 first sets the three signal levels.
    HRESULT AdjustRedChannelOffset(double r1, double r2, double m, uint16_t target, int32_t* offset,
                                   double tol1, double tol2, int32_t set);
    // The AD9826 offset code: 9-bit sign and magnitude (-3 -> 0x103).
    static uint16_t RedOffsetCode(int32_t offset);
    // A test this build does not run: a line and "not completed".
    long NotAvailable(const char* title);

    // Folder of the table and firmware files ("Firmware Path", with its separator).
    std::string FirmwareFolder();

private:
    bool EnsureResults();
    void LogConditions(const char* heading, float* ro1, float* ro2, float* board, uint32_t delayMs);
    void LogCounts(const char* heading, double counts, double deviation);
    // "Expected Counts/StdDev/Gain: ..." by the first letter of `what`.
    void LogExpected(const char* heading, const char* what, double expected, double low, double high);
    HRESULT RunUnitCommand(long cmd);
    long DelegateToUnit(const char* title, const std::function<HRESULT(CZQUSBPDACtrlr&)>& run);
    long Seconds() const;
    long Finish(long result);
    HRESULT SetMainPower(bool on, uint8_t portE);
    HRESULT SetMainPowerOff();
    HRESULT BringUp();
    HRESULT LoadDeviceTables();
    HRESULT DownloadMainProgram(CZQUSBFirmwareLoader& loader);
    // The bring-up ended after a firmware file prompt that failed (no further line).
    static constexpr HRESULT kPromptFailed = static_cast<HRESULT>(0x8004E056);

    CZQUSBLScanFixture* m_fixture = nullptr;
    CZQUSBPDACtrlr* m_unit = nullptr;
    IZQParameterList* m_in = nullptr;
    IZQParameterList* m_out = nullptr;
    IZQResultsProvider* m_results = nullptr;
    zqhw::CZQTestRecordWriter m_records;
    bool m_unitReady = false;
};

} // namespace zqhw::lscan

class CZQUSBLScanFixture : public CZQControllerBase {
public:
    static constexpr uint16_t kProductId = 505;

    explicit CZQUSBLScanFixture(const CZQControllerComm* comm);
    ~CZQUSBLScanFixture() override;

    HRESULT SendCommandEx(long cmd, IZQParameterList* in) override;
    HRESULT InitializeDiagnostics(VARIANT_BOOL* successful) override;
    HRESULT GetFirstBoard(LONG* boardToken, BSTR* description) override;
    HRESULT GetNextBoard(LONG* boardToken, BSTR* description) override;
    HRESULT GetFirstTest(long boardToken, LONG* testToken, BSTR* description) override;
    HRESULT GetNextTest(long boardToken, LONG* testToken, BSTR* description) override;
    HRESULT GetBoardTestDescription(long boardToken, long testToken, BSTR* boardText,
                                    BSTR* testText) override;
    // Queues the test; E_INVALIDARG for a board not offered or a test it does not have.
    HRESULT StartTest(long boardToken, long testToken) override;
    HRESULT DoTest(long boardToken, long testToken) override;
    // Stops the queued tests (each gets a "not completed" TestComplete) and asks the running test
    // of the unit to stop; later starts run again.
    HRESULT Abort() override;
    HRESULT AppendVariable(LONG* token, const char16_t* description, VARIANT value, long type) override;
    bool IsHardwarePresent() override { return true; }

    // ---- vendor requests of the fixture board ----
    // A two-step request holds the request lock from its preparation to its execution.
    HRESULT PrepareVendorWrite(uint8_t direction, uint16_t index, uint16_t value, const VARIANT& data);
    HRESULT PrepareVendorRead(uint8_t direction, uint16_t index, uint16_t value);
    // Device-to-host replies of 1, 2 or 4 bytes give the byte, word or double word; any other
    // length is E_FAIL.
    HRESULT ExecuteVendorRequest(int32_t* value);
    // As ExecuteVendorRequest, but only a reply of 4 bytes is taken.
    HRESULT ExecuteVendorRead32(int32_t* value);
    // One request; a device-to-host reply shorter than `length` fails (E_FAIL).
    HRESULT VendorRequest(uint8_t direction, uint8_t request, uint16_t index, uint16_t value, void* data,
                          uint32_t length);
    HRESULT FixtureI2CWrite(uint16_t address, const uint8_t* data, uint32_t length);
    HRESULT FixtureI2CRead(uint16_t address, uint8_t* buffer, uint32_t length);
    HRESULT ReadRegister(uint16_t reg, uint8_t* value);
    HRESULT WriteRegister(uint16_t reg, uint8_t value);

    // Opens a link on `spec` and a unit controller on it.
    HRESULT OpenUnitUnderTest(const std::string& spec);
    // The unit controller made by OpenUnitUnderTest on a link created elsewhere.
    HRESULT AdoptUnitUnderTest(IICommunications* link);
    void CloseUnitUnderTest();

    HRESULT RefreshBoards(bool force, VARIANT_BOOL* out);
    std::string GetTableFilePath();
    bool IsQueueEmpty() const;
    bool IsBusy() const { return m_worker.Busy(); }
    bool AbortRequested() const { return m_worker.AbortRequested(); }

    int HeadBoardType() const { return m_headBoardType; }
    bool I2CHamamatsu() const { return m_i2cHamamatsu; }
    long FixtureId() const { return m_fixtureId; }
    long FirmwarePathToken() const { return m_firmwarePathToken; }
    zqhw::lscan::CZQLScanTestReporter& Reporter() { return m_reporter; }
    CZQUSBFirmwareLoader& FixtureLoader() { return m_fixtureLoader; }

    // Opens a link from its link text ("USB:,5,"): the link component's, or the opener a test
    // installs (an open that hangs or fails); null restores the link component's.
    using LinkOpener = std::function<HRESULT(const std::string& spec, CComPtr<IICommunications>& link)>;
    static void SetLinkOpener(LinkOpener opener);
    static HRESULT OpenLink(const std::string& spec, CComPtr<IICommunications>& link);

private:
    friend class zqhw::lscan::CZQLScanTestReporter;
    bool TestValid(long board, long test) const;
    long RunTest(long board, long test);
    // Runs the prepared vendor request and releases the request lock: a write sends the prepared
    // data (`written` set), a read takes up to 4 bytes into `reply` (their count in `got`).
    HRESULT RunPreparedRequest(uint8_t (&reply)[4], unsigned long* got, bool* written);
    void RestState();
    // Once the queue is empty: the fixture back to rest, or after an abort the unit controller's
    // abort taken back.
    void QueueDrained(bool aborted);
    void AskHeadBoard(std::unique_lock<std::mutex>& lock);
    void BuildBoards(long identity);

    CZQUSBFirmwareLoader m_fixtureLoader;
    mutable std::mutex m_state;
    std::binary_semaphore m_requestLock{1};
    // The prepared request.
    uint8_t m_direction = 0;
    uint16_t m_index = 0, m_value = 0;
    uint8_t m_data[4] = {};
    uint32_t m_dataLength = 0;

    std::mutex m_unitMutex;
    std::unique_ptr<zqhw::lscan::CZQLScanUnit> m_unit;
    CComPtr<IICommunications> m_unitLink;
    std::string m_tablePath;
    zqhw::lscan::CZQLScanTestReporter m_reporter;
    LONG m_firmwarePathToken = 0;
    int m_headBoardType = 0;
    bool m_i2cHamamatsu = false;
    bool m_i2cChoice = false; // the head board answer was the I2C Hamamatsu one
    long m_fixtureId = 7;
    // A test an abort drops still ends for the client: DoTest answers it "not completed".
    CZQDiagWorker m_worker{
        "line-scan fixture",
        CZQDiagWorker::AbortMode::kEndsWhenDrained,
        {[](CZQDiagRequest& request) { request.Run(); }, [this](bool aborted) { QueueDrained(aborted); }}};
};
