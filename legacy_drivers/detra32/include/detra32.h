// The flat exports of the Detra32 CCD driver ("drivers/Detra32.so") and the records they take.
// A device handle points to an object whose first eight virtual operations are those of
// `CcdDevice`; every operation returns a 32-bit status (0 success, negative error, COM style).
//
// 64-bit layout: `CcdRegion` holds six 16-bit words set by the caller, two 16-bit words and a
// native data pointer written by the driver: 24 bytes with the pointer at offset 16 (the 32-bit
// record was 20 bytes). `CcdProperty` is an id and a 12-byte value area (16 bytes).
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

struct CcdRegion {
    uint16_t x, y, width, height, xBin, yBin; // set by the caller
    uint16_t binnedWidth, binnedHeight;       // written by the driver
    uint16_t* data;                           // written by the driver: this region's words
};
static_assert(sizeof(CcdRegion) == 24 && offsetof(CcdRegion, data) == 16);

struct CcdProperty {
    int32_t id;
    unsigned char value[12]; // int32 at 4/8/12, 16-bit words at 4/6/8, or a double at 4
};
static_assert(sizeof(CcdProperty) == 16);

} // extern "C"

class CcdDevice {
public:
    virtual int32_t Go(int32_t mode) = 0;
    virtual int32_t Busy(int32_t* state) = 0;
    virtual int32_t Stop() = 0;
    virtual int32_t Release() = 0;
    virtual int32_t PropGet(CcdProperty* property) = 0;
    virtual int32_t PropSet(CcdProperty* property) = 0;
    virtual int32_t RegionSet(CcdRegion* regions, uint32_t count) = 0;
    virtual int32_t RegionReset() = 0;

protected:
    ~CcdDevice() = default;
};

// Status codes beyond the common ones.
inline constexpr int32_t CCD_E_INVALIDINITFILE = static_cast<int32_t>(0x80042001u);
inline constexpr int32_t CCD_E_HWNOTDETECTED = static_cast<int32_t>(0x80042002u);
inline constexpr int32_t CCD_E_PROGMEMTOOSMALL = static_cast<int32_t>(0x80042003u);
inline constexpr int32_t CCD_E_DEVICETIMEOUT = static_cast<int32_t>(0x80042004u);
inline constexpr int32_t CCD_E_BADPROPERTY = static_cast<int32_t>(0x8004200Au);
inline constexpr int32_t CCD_E_NOTREADY = static_cast<int32_t>(0x8004200Fu);

extern "C" {
int32_t CcdCreateDevice(CcdDevice** out);
int32_t CcdCreateEmulator(CcdDevice** out);
int32_t CcdCreateEmulatorFromSpec();
int32_t CcdSaveAsEmulator();
int32_t CcdGo(CcdDevice* device, int32_t mode);
int32_t CcdBusy(CcdDevice* device, int32_t* state);
int32_t CcdStop(CcdDevice* device);
int32_t CcdRelease(CcdDevice* device);
int32_t CcdPropGet(CcdDevice* device, CcdProperty* property);
int32_t CcdPropSet(CcdDevice* device, CcdProperty* property);
int32_t CcdRegionSet(CcdDevice* device, CcdRegion* regions, uint32_t count);
int32_t CcdRegionReset(CcdDevice* device);
}
