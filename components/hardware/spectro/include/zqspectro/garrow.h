// The USB motor controller of the Dravik spectrometer (Garrow board, USB product 257): the
// Pellum controller's request layer, drive, turret and filter wheels, plus slits, mirrors,
// shutters, the accessories' busy check, the all-moves-done check and the board's
// initialisation error report.
#pragma once

#include "zqhw/test_reporter.h"
#include "zqspectro/pellum.h"

class CZQGarrowCtrlr : public CZQPellumCtrlr {
public:
    static constexpr uint16_t kProductId = 0x101;
    static constexpr HRESULT kSlitOutOfRange = static_cast<HRESULT>(0x40605);

    explicit CZQGarrowCtrlr(const CZQControllerComm* comm);
    ~CZQGarrowCtrlr() override;

    HRESULT PostCommandEx(long cmd, IZQParameterList* in, IZQParameterList* out) override;
    HRESULT PreCommandEx(long cmd, IZQParameterList* in) override;
    HRESULT SendCommandEx(long cmd, IZQParameterList* in) override;

    // kind 1 a monochromator, 2 a filter wheel: shows the board's initialisation errors.
    virtual HRESULT ReportInitErrors(long kind);
    virtual bool IsAccessoryBusy();
    bool AreMovesAllDone(IZQParameterList* in, IZQParameterList* out);

    // Motion and status operations of the board tests (each wait bounded).
    virtual HRESULT ReadMotorStatus(bool* driveBusy, bool* homingBusy, uint8_t* reg1, uint8_t* reg2);
    virtual HRESULT ReadDeviceStatus(long device, bool* busy, uint8_t* reg3, uint16_t* counter);
    virtual HRESULT MoveDriveAndWait(float target, uint8_t* reg1, uint8_t* reg2);
    virtual HRESULT IdentifyTurretAndWait(uint8_t* reg1, uint8_t* reg2);
    virtual HRESULT ReadTurretId(long* turret);
    virtual HRESULT MoveTurretAndWait(uint8_t turret);
    virtual HRESULT HomeFilterWheels(uint8_t* reg1, uint16_t* counter1, uint8_t* reg2, uint16_t* counter2);
    virtual HRESULT HomeSlit(long slit, uint8_t* reg);
    virtual HRESULT HomeMirrors(uint8_t* reg1, uint8_t* reg2);
    virtual HRESULT MoveMirrorAndWait(long mirror, long position, uint8_t* reg);
    virtual HRESULT SetUpShutter(long setting, long mirrorPosition, bool open);

    CZQTestReporter& Reporter() { return m_reporter; }

    // ---- board diagnostics ----
    static constexpr long kBoard = 10;
    HRESULT InitializeDiagnostics(VARIANT_BOOL* successful) override;
    bool OffersTest(long boardToken, long testToken) const override;
    HRESULT DoTest(long boardToken, long testToken) override;
    HRESULT TestSRAM() override;
    HRESULT TestFPGA() override;
    virtual HRESULT TestGratingMotor();
    HRESULT TestFilterMotorHoming() override;
    virtual HRESULT TestSlitHoming();
    virtual HRESULT TestMirrors();
    virtual HRESULT TestShutter();
    HRESULT ProgramEEPROM() override;
    // The expected FPGA version from the text of "FPGA Version.txt" (2 without a colon).
    static long ParseFpgaVersion(const std::string& text, bool haveFile);
    // The board's firmware image (a stand-in answering as product 0x101).
    static const HexImageRecord* GarrowImage();
    // The open-file dialog of the FPGA version file (title, filter, folder, proposed name): the
    // chosen path, or empty when cancelled (and without a hook).
    using FileDialogHook = std::function<std::string(const std::string& title, const std::string& filter,
                                                     const std::string& folder, const std::string& proposed)>;
    static void SetFileDialogHook(FileDialogHook hook);

protected:
    uint32_t ReplyAreaSize() const override { return 64; }
    // Waits until `busy` answers false (bounded); the last HRESULT.
    HRESULT WaitWhile(const std::function<HRESULT(bool* busy)>& poll, const char* function);
    HRESULT WaitDevicesIdle(std::initializer_list<long> devices);
    HRESULT ReloadFirmware();
    // A status-register check reported as a pair; false (and E_FAIL in `result`) when it failed.
    bool CheckRegister(uint8_t value, uint8_t mask, const std::string& passText,
                       const std::string& passRecord, const std::string& failText,
                       const std::string& failRecord, HRESULT* result);

    CZQTestReporter m_reporter;
    HRESULT m_mirrorPrepareResult = E_FAIL;
};
