// Detection and configuration of the older serial and GPIB spectrometer controllers: brings the
// controller into its main program or its monitor, reads its identification and firmware version,
// probes its memory for the controller type and PROM version, and reads or writes its hardware
// configuration, converted to and from a block of 87 integers and two triples of values.
#pragma once

#include <cstdint>
#include <string>

#include "zqhw/controller_comm.h"

class CZQControllerBase;

// The transport of the configuration programs: a copy of the owner's communications object.
class CConfigHardwareBase {
public:
    explicit CConfigHardwareBase(const CZQControllerComm& comm);
    virtual ~CConfigHardwareBase();
    // Takes the owner's link again (after a reconnection).
    void SetComm(const CZQControllerComm& comm) { m_comm = comm; }

    // Not implemented by this base: a box says so and 1 is answered.
    virtual long GetInterface();
    virtual long GetChannelNumber();

protected:
    // Link errors raise ComError.
    void SendRaw(const std::string& bytes);
    void SendTerminated(const std::string& text);
    // Reads `count` single bytes, one at a time.
    void ReadChars(unsigned char* buffer, int count);
    unsigned char ReadChar();
    // One reply line, cut to size - 1 characters and terminated.
    void ReadString(char* buffer, size_t size);
    void FlushInput();
    void SetTimeOut(long milliseconds);

    CZQControllerComm m_comm;
    std::string m_text;
};

class CZQLegacyConfigHardware : public CConfigHardwareBase {
public:
    static constexpr int kBlockSize = 87, kBlockBytes = 348, kRawSize = 57;
    // Result codes of ReadConfiguration and WriteConfiguration.
    enum Result {
        kProbeFailed = 0,
        kOk = 1,
        kNotConfigurable = 4,
        kInvalidProm = 5,
        kNoMonitor = 7,
        kAccessRefused = 8,
        kByteRefused = 10,
        kStoreRefused = 11
    };

    CZQLegacyConfigHardware(CZQControllerBase* owner, const CZQControllerComm& comm);
    ~CZQLegacyConfigHardware() override;

    long IsDetected() const { return m_configurable; }
    long WaitForMainProgram();
    long ReadControllerId();
    long ReadFirmwareVersion();
    void ClassifyController();
    long ReadConfiguration();
    long WriteConfiguration();

    void SetConfiguration(const void* block, const void* intValues, const void* floatValues);
    void GetConfiguration(void* buffer, size_t size) const;
    void GetFloatValues(void* buffer, size_t size) const;
    void GetIntValues(void* buffer, size_t size) const;
    void SetBlock(const void* block, size_t size);
    void SetFloatValues(const void* values, size_t size);
    void SetIntValues(const void* values, size_t size);
    void SetWriteOption(long flag) { m_writeOption = flag; }
    long GetWriteOption() const { return m_writeOption; }
    std::string GetInterfaceName();

    const char* IdentificationText() const { return m_identification; }
    const std::string& TypeName() const { return m_typeName; }
    long TypeNumber() const { return m_typeNumber; }
    const char* VersionText() const { return m_version; }
    long Extended() const { return m_extended; }
    long OldFirmware() const { return m_oldFirmware; }
    long Version25() const { return m_version25; }
    long ZentorProm1() const { return m_zentorProm1; }
    long ControllerType() const { return m_controllerType; }
    long InterfaceType() const { return m_interfaceType; }
    long InterfaceCode() const { return m_interfaceCode; }
    long Major() const { return m_major; }
    long Minor() const { return m_minor; }
    long MotorByte(int motor) const { return m_block[motor == 1 ? 40 : 16]; }
    long MotorWord(int motor, int word) const;
    bool Flag10Set() const { return m_block[10] != 0 || m_block[34] != 0; }
    const int32_t* Block() const { return m_block; }
    const unsigned char* Raw() const { return m_raw; }
    // The number of raw configuration bytes of a controller type: 57, 51 or 32.
    static int RawLength(long controllerType);

    // The conversions between the controller's bytes and the block, for a given controller and
    // interface type (public for the tests of the byte layouts).
    static void Swap(unsigned char* raw, long controllerType);
    static void ConvertA5A5To5A5A(unsigned char* raw, long interfaceType);
    static void Convert5A5AToA5A5(unsigned char* raw);
    void ParseRaw(const unsigned char* raw);
    void BuildRaw(unsigned char* raw);
    void SetTypes(long controllerType, long interfaceType) {
        m_controllerType = controllerType;
        m_interfaceType = interfaceType;
    }

private:
    bool EnterMonitor();
    bool TryEnterMonitor();
    long ProbeMemory();
    void ReadInterfaceCode();
    void CheckInterface(long minimumMajor, long newType);
    void NormaliseTypeName();
    void StartMainProgram();
    void Reboot();
    bool OnGpib() const;
    void ParseMotor(const unsigned char* raw, int motor);
    void PackMotor(unsigned char* raw, int motor) const;

    CZQControllerBase* m_owner;
    char m_identification[128] = {};
    std::string m_typeName;
    long m_typeNumber = 0;
    char m_version[128] = {};
    long m_configurable = 0;
    long m_extended = 0;
    long m_controllerType = 1;
    long m_interfaceType = 1;
    long m_interfaceCode = 0;
    long m_version25 = 0;
    long m_minor = 0, m_major = 0;
    unsigned char m_raw[kRawSize] = {};
    long m_oldFirmware = 0;
    long m_zentorProm1 = 0;
    int32_t m_block[kBlockSize] = {};
    float m_floatValues[3] = {};
    int32_t m_intValues[3] = {};
    int32_t m_savedBlock[kBlockSize] = {};
    float m_savedFloatValues[3] = {};
    int32_t m_savedIntValues[3] = {};
    long m_writeOption = 0;
};
