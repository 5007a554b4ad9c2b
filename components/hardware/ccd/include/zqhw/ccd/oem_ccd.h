// The OEM USB CCD camera head (chips TC241, TC341, TC247b) behind the USB board driver: vendor
// requests, register writes from the state files, the whole frame read after every exposure and
// the image rebuilt from the raw words of the chip. Base of the Bivane and Velloran controllers.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "zqhw/ccd/state_script.h"
#include "zqhw/ccd/usb_ccd_ctrlr.h"

class CZQTokenEntry {
public:
    CZQTokenEntry() = default;
    CZQTokenEntry(long t, std::u16string n) : token(t), name(std::move(n)) {}
    virtual ~CZQTokenEntry() = default;
    long token = 0;
    std::u16string name;
};

// What the USB device information read gives (only the pipes and the driver version are used).
struct ZQUsbDeviceInfo {
    uint8_t deviceDescriptor[18] = {};
    uint8_t configuration[10] = {};
    uint8_t interface[9] = {};
    uint8_t endpoints[14][8] = {};
    uint32_t endpointCount = 0;
    uint8_t string1[100] = {};
    uint8_t string2[100] = {};
    uint32_t pipeCount = 0;
    uint8_t pipeEndpoints[14] = {};
    uint16_t driverMajor = 0, driverMinor = 0, driverBuild = 0;
    uint32_t frameNumber = 0;
};

class CZQOEMCCD : public CZQUSBCCDCtrlr, public CZQRegisterWriter {
public:
    // Transfers of a frame read.
    static constexpr uint32_t kFrameBlock = 64512;
    static constexpr uint32_t kMaxPipes = 14;

    explicit CZQOEMCCD(const CZQControllerComm* comm);
    ~CZQOEMCCD() override;

    HRESULT PostCommandEx(long cmd, IZQParameterList* in, IZQParameterList* out) override;
    HRESULT PreCommandEx(long cmd, IZQParameterList* in) override;
    HRESULT SendCommandEx(long cmd, IZQParameterList* in) override;
    HRESULT ReadAndFillResultsObject(IZQParameterList* in, IZQParameterList* out) override;

    // ---- operations of the OEM family, in table order ----
    virtual bool ReadStateFiles(const std::vector<std::string>& paths);
    HRESULT WriteRegister(uint16_t address, uint8_t value) override;
    HRESULT WriteRegisterBlock(uint16_t address, const uint8_t* bytes, uint8_t count) override {
        return I2CWriteBlock(address, bytes, count);
    }
    virtual HRESULT I2CWriteBlock(uint16_t address, const uint8_t* bytes, uint8_t count);
    virtual HRESULT I2CReadBlock(uint16_t address, uint8_t* buffer, uint8_t count);
    virtual HRESULT ReadRegister(uint16_t address, uint8_t* value);
    virtual HRESULT ReorderImageData(IZQDataProvider* frame);
    virtual HRESULT ReadImage();
    virtual HRESULT SendCommand9(uint16_t value);
    virtual HRESULT PrepareStart(long unused);
    virtual HRESULT BuildGainList();

    bool DetermineControllerAndChipID();
    // Reads the descriptors, pipes and driver version; false when a read failed or what the
    // board answers does not hold together.
    bool ReadUSBDeviceInfo(ZQUsbDeviceInfo& info);
    bool ReadUSBDeviceInfo(ZQUsbDeviceInfo& info, IICommunications* link);
    // Reads the device information and takes the pipes of the out, in and image endpoints and the
    // driver version from it; false when it could not be read.
    bool MapUsbPipes();
    std::string GetSupportFilesPath();

    // For tests.
    long ChipType() const { return m_chipType; }
    long RawWidth() const { return m_rawWidth; }
    long RawHeight() const { return m_rawHeight; }
    const std::u16string& Description() const { return m_description; }
    double DriverVersion() const { return m_driverVersion; }
    const std::vector<std::string>& StateFilesLoaded() const { return m_stateFilesLoaded; }

    const CZQAreaInfo* FrameArea() const { return m_frameArea.get(); }

protected:
    // A new full-frame area record with its data object.
    void MakeFrameArea(long width, long height, long xBin, long yBin);
    // The three state files of the support folder with their suffixes.
    bool LoadStateFiles(const std::string& pixel, const std::string& scan, const std::string& start);
    // Reads a frame of `bytes` into the raw buffer: blocks of 64512 bytes, a multiple of 1024,
    // a tail under 1024 read as 1024 between the read-out control writes.
    HRESULT ReadFrameBlocks(uint64_t bytes, const char* function);
    // The 32-bit elements of a data object (borrowed), or null.
    static uint32_t* DataPointer(IZQDataProvider* d);
    // One bulk read of `bytes` into the raw buffer at `offset` through `link`; raises a failure or
    // a short transfer.
    void BulkRead(IICommunications* link, uint32_t offset, uint32_t bytes, const char* function);
    // The same into `dest` of `capacity` bytes.
    void BulkReadInto(IICommunications* link, uint8_t* dest, size_t capacity, size_t offset, uint32_t bytes,
                      const char* function);
    // Sends a 0xB0 command request (direction 0 without data, 1 into the reply buffer).
    HRESULT Command(uint8_t direction, uint16_t index, uint16_t value);
    uint16_t ReplyWord() const { return static_cast<uint16_t>(m_reply[0] | m_reply[1] << 8); }
    // Converts between the camera's temperature units and the device's; false without device or
    // converter.
    bool ConvertTemperature(double value, bool toDevice, IZQParameterList* in, double* out);
    bool ConvertTime(double value, long from, IZQParameterList* in, long deviceType, double* ms);
    void AddChipInfo(IZQParameterList* out);
    void AnswerGain(IZQParameterList* out);

    short m_dataType = 2;
    short m_prescanPixels = 23;
    short m_rawWidth = 753;
    short m_rawHeight = 244;
    long m_chipType = 0;
    std::u16string m_description = u"Lintrae Controller (TC241)";
    std::unique_ptr<CZQAreaInfo> m_frameArea;
    std::vector<std::unique_ptr<CZQTokenEntry>> m_gains;
    size_t m_gainCursor = 0;
    long m_temperatureUnits = 27;
    long m_gainStep = 16;
    long m_gainLimit = 1023;
    std::map<long, CZQTokenEntry> m_operations;
    std::map<long, CZQTokenEntry>::iterator m_operationCursor;
    long m_copyFrameToAreas = 0;
    double m_driverVersion = 1.0;
    uint8_t m_imagePipe = 2, m_outPipe = 0, m_inPipe = 1;
    long m_extraColumnOffset = 0;
    std::vector<std::string> m_stateFilesLoaded;
};
