// The compact USB spectrometer (Pellum board, USB product 256): grating drive, turret and
// indexed filter wheels through vendor requests 0xB3 (commands) and 0xB2 (board registers and
// parameters), software step offsets per grating, and the board's diagnostics on a worker thread.
// The Garrow motor controller derives from it and shares its request layer and worker.
#pragma once

#include <qor/com/com.h>

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "qor/io/usb.h"
#include "qor/os/sync.h"
#include "zqhw/controller_base.h"
#include "zqhw/diag_request.h"
#include "zqhw/diag_worker.h"
#include "zqhw/usb_firmware_loader.h"

struct IZQSystemReqd;
struct IICommunications;

namespace zqspectro {
// A mounted drive as the board's USB hub test sees it.
struct RemovableDrive {
    std::string root;  // folder the drive is mounted on, ending with '/'
    std::string label; // volume label
    bool removable = false;
};
// The drives the hub test looks through (a test installs its own table; null restores the
// system's mounts).
using DriveTable = std::function<std::vector<RemovableDrive>()>;
void SetDriveTable(DriveTable table);
std::vector<RemovableDrive> Drives();
} // namespace zqspectro

class CZQPellumCtrlr : public CZQControllerBase {
public:
    static constexpr uint16_t kProductId = 0x100;
    static constexpr long kBoard = 7;
    // The longest a board may stay busy or not ready (initialisation, turret, accessories).
    static constexpr uint32_t kReadyTimeoutMs = 300000;
    // The error of a board that did not get ready in time.
    static constexpr HRESULT kBoardTimeout = static_cast<HRESULT>(0x800705B4);

    explicit CZQPellumCtrlr(const CZQControllerComm* comm);
    ~CZQPellumCtrlr() override;

    HRESULT PostCommandEx(long cmd, IZQParameterList* in, IZQParameterList* out) override;
    HRESULT PreCommandEx(long cmd, IZQParameterList* in) override;
    HRESULT SendCommandEx(long cmd, IZQParameterList* in) override;
    HRESULT IdentifyHardware() override { return E_NOTIMPL; }
    HRESULT ReadHardwareConfig() override { return E_NOTIMPL; }
    HRESULT WriteHardwareConfig() override { return E_NOTIMPL; }
    HRESULT InitializeDiagnostics(VARIANT_BOOL* successful) override;
    HRESULT StartTest(long boardToken, long testToken) override { return QueueTest(boardToken, testToken); }
    HRESULT DoTest(long boardToken, long testToken) override;
    HRESULT Abort() override;
    HRESULT AppendVariable(LONG* token, const char16_t* description, VARIANT value, long type) override;
    bool IsHardwarePresent() override { return true; }
    HRESULT ReportTestStatus(const char* text, long statusToken) override;
    HRESULT ReportTestResult(long passed, long statusToken, long durationSeconds) override;

    // ---- diagnostics ----
    virtual HRESULT QueueTest(long boardToken, long testToken);
    // True for the board and tests this controller offers.
    virtual bool OffersTest(long boardToken, long testToken) const;
    virtual HRESULT TestSRAM();
    virtual HRESULT TestEEPROM();
    virtual HRESULT TestFPGA();
    virtual HRESULT RunHomingSequence();
    virtual HRESULT TestGratingMotorHoming();
    virtual HRESULT TestFilterMotorHoming();
    virtual HRESULT TestUSBHub();
    virtual HRESULT ProgramEEPROM();

    // ---- request layer ----
    virtual HRESULT PrepareWrite(uint8_t direction, uint16_t command, uint16_t value, const VARIANT& data);
    virtual HRESULT PrepareRead(uint8_t direction, uint16_t command, uint16_t value);
    virtual HRESULT ExecuteReadFloat(uint32_t* bits);
    // Runs the prepared request; an IN reply of 1, 2 or 4 bytes goes to `value`. E_FAIL for any
    // other reply size (when a value is wanted); a link failure raises.
    virtual HRESULT Execute(long* value);
    int ReadInitStatus();

    HRESULT ReadStepPosition(long device, long* steps);
    HRESULT WriteStepPosition(long device, long steps);
    HRESULT CalibratePosition(long device, double position);
    void WaitForTurretNotBusy();
    long IsTurretBusy();
    HRESULT WriteBoardRegister(uint8_t reg, uint8_t value);
    HRESULT ReadParameter(uint16_t number, uint32_t* value, bool secondPage, uint32_t* width = nullptr);
    HRESULT WriteParameter(uint16_t number, uint32_t value, bool secondPage);
    HRESULT WriteParameterFloat(uint16_t number, double value, bool secondPage);
    HRESULT ReadSystemStatus(uint8_t* marker, uint32_t* sensorFlags, uint32_t* motorSteps,
                             uint32_t* filterSteps);
    // A homing test of the motor behind `address` (0xFFF0 grating, 0xFFF4 filter): the start, then
    // one run of a sequence giving the count the board expects and the motor and filter counters
    // after it (E_FAIL when a read failed).
    void StartHoming(uint16_t address);
    HRESULT RunHoming(uint16_t address, uint32_t sequence, long* expected, uint32_t* motor, uint32_t* filter);
    void ApplyOffset(IZQSystemReqd* device);
    void UndoOffset(IZQSystemReqd* device);
    void CompleteTurretMove();
    static uint32_t SwapBytes32(uint32_t v);

    // For tests.
    bool TurretMovePending() const { return m_turretMovePending; }
    int PowerUpStatus() const { return m_powerUpStatus; }
    bool UsesSoftwareOffset(int device) const;
    bool DeviceInitialised(int device) const;
    bool DiagnosticWorkerRunning() const;
    CZQUSBFirmwareLoader& Loader() { return m_loader; }
    long FirmwarePathToken() const { return m_firmwarePathToken; }
    // The board's firmware image (a stand-in of the board's own, answering as product 0x100).
    static const HexImageRecord* FirmwareImage();

protected:
    // A stand-in firmware image: 128 bytes from `firstByte` on, then the marker byte at 0x1FF0 that
    // tells the board which product to answer as.
    static std::vector<HexImageRecord> MakeFirmwareImage(uint8_t marker, uint8_t firstByte);
    // The start of InitializeDiagnostics: true (and *successful true) when they are up already,
    // else *successful false.
    bool DiagnosticsUp(VARIANT_BOOL* successful);
    // The end of InitializeDiagnostics: `board` is the controller's one board; they are up.
    void InstallDiagnosticBoard(std::unique_ptr<CZQBoardDiagnostic> board, VARIANT_BOOL* successful);
    // Reports hr (with text) through the error builder under `function`; raises.
    [[noreturn]] void Fail(HRESULT hr, const char* text, const char* function);
    // The reply area size of IN requests.
    virtual uint32_t ReplyAreaSize() const { return 4; }
    // Runs an IN request of the given command and value into the reply area; the bytes received.
    uint32_t ReadBlock(uint16_t command, uint16_t value, uint32_t length);
    // Polls ReadInitStatus until 0 (or the abort flag, when `abortable`), bounded.
    void WaitInitDone(bool abortable);
    // The offset property of a turret position.
    static long OffsetProperty(long turret);
    void MoveOffset(IZQSystemReqd* device, bool apply);
    void InitPostProcessing(IZQParameterList* in);
    bool Aborting() const;
    // Creates the event information object when there is none, and starts the one worker.
    bool StartDiagnostics();
    void StopDiagnosticWorker();
    // Runs one test operation with its bookkeeping (time, result report).
    HRESULT RunTimedTest(const std::function<HRESULT()>& test);
    // The variable of a token converted to a type.
    HRESULT VariableAs(long token, VARTYPE vt, CComVariant* out);
    // Writes an image file to the EEPROM at `address` with its trailer (at address - 16 when
    // above 16); `limit` is the first address past its room.
    HRESULT ProgramImage(const std::string& path, uint32_t address, uint32_t limit);
    HRESULT ProgramImages(const std::vector<std::pair<std::string, uint32_t>>& images, bool bootFirst);
    // The SRAM check of one block: false when it differed (each byte reported).
    bool CompareBlock(const char* kind, const char* record, uint32_t address, const uint8_t* written,
                      const uint8_t* read, size_t n, const uint8_t* expected = nullptr);

    IICommunications* m_link = nullptr;
    CZQUSBFirmwareLoader m_loader;
    std::recursive_mutex m_requestLock; // the request block below
    qor::io::usb::VendorRequestBlock m_block{};
    std::array<uint8_t, 4> m_outData{};
    uint32_t m_outLength = 0;
    std::array<uint8_t, 256> m_reply{};
    std::map<int, int> m_initialisedDevices;
    std::map<int, int> m_useSoftwareOffset;
    long m_baseUnits = 0;
    bool m_turretMovePending = false;
    int m_powerUpStatus = 0;
    long m_deviceChannel = 0;

    // Diagnostics: one worker; an abort stays for the controller's lifetime and drops the queue.
    CZQDiagWorker m_diagWorker{"board diagnostics", CZQDiagWorker::AbortMode::kStays};
    bool m_diagInitialised = false;
    LONG m_firmwarePathToken = 0, m_stepsPerUnitToken = 0, m_rotationToken = 0;
    uint32_t m_coarseMask = 0x14, m_fineMask = 0x28, m_filterMask = 0x40;
    long m_expectedMotorSteps = 576000, m_expectedFilterSteps = 1440;
};
