// Firmware loader of the USB instrument boards (an EZ-USB FX2 processor whose 8051 runs code
// downloaded into its RAM): the three built-in images, Intel-hex files, the 8051 reset, the
// board's RAM, EEPROM and I2C requests, the board search and the CRC-16 of programmed data.
// Every transfer goes through the USB link's pass-through code.
#pragma once

#include <qor/com/com.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

struct IICommunications;
class CZQControllerComm;

#pragma pack(push, 1)
// One record of a built-in image: up to 16 data bytes at an address; type 0 data, 1 end.
struct HexImageRecord {
    uint8_t length;
    uint8_t pad;
    uint16_t address;
    uint8_t type;
    uint8_t data[16];
    uint8_t unused;
};
#pragma pack(pop)
static_assert(sizeof(HexImageRecord) == 22);

// One contiguous run of a parsed hex file inside its 64 KB memory image.
struct HexSegment {
    uint32_t address = 0;
    uint32_t length = 0;
    const uint8_t* data = nullptr;
};

// The value of a little-endian reply of 1, 2 or 4 bytes to a vendor request; false for a reply
// of any other length.
inline bool VendorReplyValue(const uint8_t* reply, unsigned long length, int32_t* value) {
    switch (length) {
    case 1:
        *value = reply[0];
        return true;
    case 2:
        *value = reply[0] | reply[1] << 8;
        return true;
    case 4:
        *value = static_cast<int32_t>(reply[0] | reply[1] << 8 | reply[2] << 16 |
                                      static_cast<uint32_t>(reply[3]) << 24);
        return true;
    default:
        return false;
    }
}

class CZQUSBFirmwareLoader {
public:
    // Product id under which a board answers once a built-in image runs.
    static constexpr uint16_t kLoaderProductId = 0x8613;
    static constexpr size_t kMaxSegments = 4096;
    static constexpr uint32_t kMaxSegmentBytes = 4096;

    CZQUSBFirmwareLoader();
    virtual ~CZQUSBFirmwareLoader();
    CZQUSBFirmwareLoader(const CZQUSBFirmwareLoader&) = delete;
    CZQUSBFirmwareLoader& operator=(const CZQUSBFirmwareLoader&) = delete;

    // Takes the link of the communications object (a reference of its own).
    void Attach(CZQControllerComm& comm);
    void Attach(IICommunications* link);
    // Sends every later request to the device of `other` (a reference of its own to its link).
    void UseDeviceOf(const CZQUSBFirmwareLoader& other) { Attach(other.m_link); }
    IICommunications* Link() const { return m_link; }

    // One vendor request; direction 0 sends `length` bytes of `buffer`, 1 reads them. The byte
    // count of the driver goes to `transferred`. The link's HRESULT (a failed transfer fails).
    virtual HRESULT VendorRequestEx(uint8_t direction, uint8_t request, uint16_t value, uint16_t index,
                                    void* buffer, uint32_t length, unsigned long* transferred);
    virtual HRESULT VendorRequest(uint8_t direction, uint8_t request, uint16_t value, uint16_t index,
                                  void* buffer, uint32_t length);
    // Any driver code through the link's pass-through.
    HRESULT DeviceIoctl(uint32_t code, const void* in, uint32_t inSize, void* buffer, uint32_t length,
                        unsigned long* transferred, bool read = false);

    HRESULT Hold8051Reset();
    HRESULT Release8051Reset();
    HRESULT ReadRam(uint16_t address, uint16_t length, void* buffer, int external);
    HRESULT WriteRam(uint16_t address, uint16_t length, const void* buffer, int external);
    HRESULT ReadEEPROM(uint16_t address, uint16_t length, void* buffer);
    HRESULT WriteEEPROM(uint16_t address, uint16_t length, const void* buffer);
    // The 16 bytes written before an image programmed at imageAddress: the marker 0xDEADBEEF, the
    // image's length (the low 16 bits, high byte first) and its CRC-16.
    HRESULT WriteImageTrailer(uint16_t imageAddress, size_t imageLength, uint16_t crc);
    HRESULT I2CWrite(uint16_t value, const void* buffer, uint8_t length);
    HRESULT I2CRead(uint16_t value, void* buffer, uint8_t length);
    // Above 0x1FFF request 0xA3 (served by the loader image), else the anchor download.
    HRESULT WriteMemory(uint32_t address, const uint8_t* data, uint32_t length);
    // Lets the board go, waits `ms` on the process clock and opens it again as `productId`.
    HRESULT ReopenDevice(uint16_t productId, uint32_t ms);

    // Downloads an image (skipped when it was the last one downloaded and not forced): 1, or
    // the failing HRESULT of a transfer.
    long DownloadImage(const HexImageRecord* image, int restart, int force);
    HRESULT DownloadBootImage(uint32_t ms, long reopen);
    HRESULT DownloadBootImage2(uint32_t ms, long reopen);
    HRESULT DownloadLoaderImage(uint32_t ms, long reopen);
    // Downloads an Intel-hex file: 0 for a name without ".hex"; an error, with nothing sent,
    // for a file that cannot be read or holds a bad line, checksum or address.
    HRESULT DownloadHexFile(const std::string& fileName);

    // Number of boards of a product on the driver.
    static long FindDevice(uint16_t productId);

    // Runs `length` bytes through the CRC-16 (polynomial 0x1021, no reflection), updating *crc.
    void UpdateChecksum(const uint8_t* data, size_t length, uint16_t* crc) const;

    // Parses an Intel-hex file into a 64 KB image and its segments. The number of data bytes,
    // or -1 for a line that is no record, a bad checksum, data past 64 KB, more than 4096
    // segments or a file without an end record.
    static long ParseHexFile(FILE* file, std::vector<uint8_t>& image, std::vector<HexSegment>& segments,
                             bool spaced);

    // The built-in images (synthetic stand-ins of the board's 8051 code; ended by a type-1 record).
    static const HexImageRecord* ImageA();
    static const HexImageRecord* ImageB();
    static const HexImageRecord* ImageC();
    // Forgets the image downloaded last in this process (tests).
    static void ResetLastImage();

private:
    IICommunications* m_link = nullptr;
    uint16_t m_crcTable[256] = {};
};
