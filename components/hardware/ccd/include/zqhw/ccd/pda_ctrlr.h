// The USB line-scan board (a photodiode-array or linear CCD sensor with one line of 16-bit
// samples, a programmable-gain front end and a bulk data pipe; USB product 5): the standard
// detector commands, and the board maintenance operations the line-scan test fixture runs
// (memory tests, EEPROM programming, table files, DACs and the board's serial port).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "zqhw/ccd/usb_ccd_ctrlr.h"
#include "zqhw/usb_firmware_loader.h"

class CZQUSBPDACtrlr : public CZQUSBCCDCtrlr {
public:
    static constexpr uint16_t kProductId = 5;
    static constexpr uint16_t kDataEndpoint = 0x86;
    static constexpr int kGainCount = 64;
    // One request of a table file or of the loader carries at most this many data bytes.
    static constexpr uint32_t kMaxRequestBytes = 4096;

    explicit CZQUSBPDACtrlr(const CZQControllerComm* comm);
    ~CZQUSBPDACtrlr() override;

    HRESULT PostCommandEx(long cmd, IZQParameterList* in, IZQParameterList* out) override;
    HRESULT PreCommandEx(long cmd, IZQParameterList* in) override;
    HRESULT SendCommandEx(long cmd, IZQParameterList* in) override;
    bool IsHardwarePresent() override;
    HRESULT InitializeInputTriggers() override;
    HRESULT ReadAndFillResultsObject(IZQParameterList* in, IZQParameterList* out) override;

    // ---- board maintenance (run by the line-scan test fixture on its test thread) ----
    virtual HRESULT SetWrapTestMode(uint8_t flag);
    virtual HRESULT TestSRAM();
    virtual HRESULT TestEEPROM(const std::string& tablePath);
    virtual HRESULT TestFPGA();
    virtual HRESULT ProgramEEPROM(const VARIANT& folder);
    // 2 once the file was read (its requests sent); E_FAIL when no file could be opened.
    virtual long LoadTable(const std::string& tablePath);
    virtual HRESULT WriteDAC(uint16_t i2cAddress, long count);
    virtual HRESULT SetDACVoltage(uint16_t i2cAddress, float volts);
    virtual HRESULT SelectSerialPort(uint8_t port);
    virtual HRESULT WriteSerialPort(const uint8_t* bytes, uint16_t count);
    virtual HRESULT ReadSerialPort(uint8_t* buffer, uint16_t* count);
    virtual uint16_t ParseHex16(const char* text);
    HRESULT EnsureFirmwareFile(const std::string& path);
    // The board's line-scan program (a stand-in image: its marker byte 0x05 at 0x1FF0 makes the
    // board answer as the line-scan product once it runs).
    static const HexImageRecord* LineScanImage();

    // Set by the fixture: the I2C firmware images, and the stop of a long test.
    void SetI2CFirmware(bool on) { m_i2cFirmware = on ? 1 : 0; }
    void SetAbort(bool on) { m_abort = on ? 1 : 0; }

    // The open-file dialog of the maintenance operations (title, filter, initial folder,
    // proposed name): the chosen path, or empty when cancelled. Without a window system (or a
    // hook) it is cancelled.
    using FileDialogHook = std::function<std::string(const std::string& title, const std::string& filter,
                                                     const std::string& folder, const std::string& proposed)>;
    static void SetFileDialogHook(FileDialogHook hook);

    // For tests.
    long PixelCount() const { return m_chipInfo[1]; }
    long IntegrationTime() const { return m_integrationTime; }
    uint8_t DataPipe() const { return m_dataPipe; }
    uint16_t Accumulations() const { return m_dataDivisor; }
    float Gain(int i) const { return i >= 0 && i < kGainCount ? m_gains[i] : 0.0f; }
    CZQUSBFirmwareLoader& Loader() { return m_loader; }
    const CComVariant& FitParameters() const { return m_fitParameters; }
    // The text of a fit coefficient as the board takes it ("%.5e" with a two-digit exponent).
    static std::string FitText(double value);

private:
    HRESULT Read(uint8_t request, uint16_t index, uint16_t value = 0);
    void ReadLine(IZQParameterList* in, IZQParameterList* out);
    bool MakeFullArray(long pixels);
    void ReleaseFullArray();
    void Status(const char* text);
    void StatusTagged(const char* text);
    void StatusPair(const char* message, const char* record);
    // Compares a block written with the one read back; reports each differing byte.
    bool CompareBlock(const char* kind, const char* record, uint16_t address, const uint8_t* written,
                      const uint8_t* read, size_t n);
    HRESULT ReloadFirmware();

    CZQUSBFirmwareLoader m_loader;
    long m_integrationTime = 0;
    CZQAreaInfo m_fullArray;
    bool m_haveFullArray = false;
    uint8_t m_dataPipe = 0;
    bool m_haveDataPipe = false;
    long m_gainIndex = 0;
    std::array<float, kGainCount> m_gains{};
    std::atomic<uint8_t> m_i2cFirmware{0};
    std::atomic<uint8_t> m_abort{0};
};
