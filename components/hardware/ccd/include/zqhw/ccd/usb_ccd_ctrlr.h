// The base of the CCD controllers that drive a detector board through the board driver's USB
// controls: the link, the endpoint table, the reply buffer of the last device-to-host request,
// the fit parameters, and the pass-through of an arbitrary vendor request
// (zq_std_device_talk_usb).
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "zqhw/ccd/base_ccd_ctrlr.h"

struct IICommunications;

#pragma pack(push, 1)
// The vendor request record every USB board controller sends (fields little-endian).
struct ZQVendorRequest {
    uint8_t direction;   // 0 host to device, 1 device to host
    uint8_t requestType; // 2 vendor
    uint8_t recipient;   // 0 device
    uint8_t reserved;
    uint8_t request;
    uint8_t padding;
    uint16_t value;
    uint16_t index;
};
#pragma pack(pop)
static_assert(sizeof(ZQVendorRequest) == 10);

class CZQUSBCCDCtrlr : public CZQBaseCCDCtrlr {
public:
    static constexpr uint32_t kReplySize = 1024;
    // A transfer the board or the driver refused ("a device attached to the system is not
    // functioning").
    static constexpr HRESULT kUsbTransferFailed = static_cast<HRESULT>(0x8007001F);

    explicit CZQUSBCCDCtrlr(const CZQControllerComm* comm);
    ~CZQUSBCCDCtrlr() override;

    HRESULT PostCommandEx(long cmd, IZQParameterList* in, IZQParameterList* out) override;
    HRESULT PreCommandEx(long cmd, IZQParameterList* in) override;
    HRESULT SendCommandEx(long cmd, IZQParameterList* in) override;

    const uint8_t* Reply() const { return m_reply.data(); }
    // The raw image buffer of the camera controllers (10,000,000 bytes, made at first use).
    static constexpr size_t kRawBufferBytes = 10000000;
    uint8_t* RawBuffer();

protected:
    static ZQVendorRequest MakeRequest(uint8_t direction, uint8_t request, uint16_t value, uint16_t index);
    // Raises a failed transfer through the error builder.
    [[noreturn]] void TransferFailed(HRESULT hr, const ZQVendorRequest& r, const char* function);
    // Device to host: the reply buffer is zeroed, then filled (1024 bytes asked for).
    HRESULT VendorRead(uint8_t request, uint16_t value, uint16_t index);
    // Host to device with `length` bytes of `data` (none when length is 0). Both raise a failed
    // transfer.
    HRESULT VendorWrite(uint8_t request, uint16_t value, uint16_t index, const void* data, uint32_t length);

    IICommunications* m_link = nullptr;
    std::array<uint16_t, 5> m_endpoints{1, 0x81, 0x82, 0, 0};
    std::array<uint8_t, kReplySize> m_reply{};
    CComVariant m_fitParameters;
    std::vector<uint8_t> m_rawBuffer;
};
