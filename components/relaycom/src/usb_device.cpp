#include <cstring>

#include "links.h"
#include "qor/io/error.h"
#include "qor/io/usb.h"

namespace usb = qor::io::usb;

CDeviceCommDev::CDeviceCommDev() = default;

CDeviceCommDev::CDeviceCommDev(uint16_t productId, const std::string& prefix,
                               const std::u16string& serialFilter)
    : m_productId(productId), m_prefix(prefix), m_serialFilter(serialFilter) {}

CDeviceCommDev::~CDeviceCommDev() = default;

void CDeviceCommDev::UpdateError() {
    m_lastError.Set(qor::io::SystemMessage(qor::io::kErrDeviceNotAvailable),
                    qor::io::HresultFromWin32(qor::io::kErrDeviceNotAvailable));
}

HRESULT CDeviceCommDev::Open() {
    m_device.reset();
    m_deviceName.clear();
    std::string prefix = m_prefix.empty() ? usb::kDefaultPrefix : m_prefix;
    for (int n = 0; n < usb::kMaxDevices; ++n) {
        std::string name = prefix + std::to_string(n);
        std::unique_ptr<usb::Device> dev = usb::CurrentDriver().Open(name);
        if (!dev) continue;
        uint8_t dd[18] = {};
        uint32_t got = 0;
        if (!dev->Ioctl(usb::kIoctlGetDeviceDescriptor, nullptr, 0, dd, sizeof dd, &got) || got < 18)
            continue;
        std::u16string serial;
        if (dd[16] != 0) {
            uint8_t in[4] = {dd[16], 0, 27, 0};
            uint8_t sd[200] = {};
            uint32_t sn = 0;
            if (dev->Ioctl(usb::kIoctlGetStringDescriptor, in, 4, sd, sizeof sd, &sn))
                serial = usb::StringFromDescriptor(sd, std::min<size_t>(sn, sizeof sd));
        }
        uint16_t product = static_cast<uint16_t>(dd[10] | (dd[11] << 8));
        if (product == m_productId && (m_serialFilter.empty() || m_serialFilter == serial)) {
            m_device = std::move(dev);
            m_deviceName = name;
            SetOpen(true);
            return S_OK;
        }
    }
    UpdateError();
    throw CzqErr(m_lastError);
}

HRESULT CDeviceCommDev::Close() {
    m_device.reset();
    SetOpen(false);
    return S_OK;
}

HRESULT CDeviceCommDev::DriverCall(LinkCount code, void* in, LinkCount inSize, void* out, LinkCount outSize,
                                   uint32_t* returned) {
    // Only the board driver's own codes go to the driver.
    if (!usb::IsDriverCode(code)) return E_INVALIDARG;
    if (!m_device) return E_FAIL;
    return m_device->Ioctl(code, in, inSize, out, outSize, returned) ? S_OK : E_FAIL;
}

HRESULT CDeviceCommDev::PassThrough(void* in, LinkCount inSize) {
    if (!in || inSize != sizeof(usb::IoctlPassThroughBlock)) return E_INVALIDARG;
    auto* block = static_cast<usb::IoctlPassThroughBlock*>(in);
    uint32_t returned = 0;
    HRESULT hr = DriverCall(block->code, const_cast<void*>(block->in), block->inSize, block->out,
                            block->outSize, &returned);
    block->bytesReturned = returned;
    return hr;
}

HRESULT CDeviceCommDev::ReadDevice(LinkCount code, void* in, LinkCount inSize, void* out, LinkCount outSize) {
    if (code == usb::kLinkIoctlPassThrough) return PassThrough(in, inSize);
    if (!out) return E_POINTER;
    uint32_t returned = 0;
    return DriverCall(code, in, inSize, out, outSize, &returned);
}

HRESULT CDeviceCommDev::WriteDevice(LinkCount code, void* in, LinkCount inSize, void* out,
                                    LinkCount outSize) {
    switch (code) {
    case usb::kLinkIoctlPassThrough:
        return PassThrough(in, inSize);
    case usb::kLinkIoctlSelectProduct:
        if (in && inSize == 2) {
            uint16_t pid;
            std::memcpy(&pid, in, 2);
            m_productId = pid;
            Open();
        }
        return S_OK;
    case usb::kLinkIoctlRelease:
        m_device.reset();
        m_serialFilter.clear();
        return S_OK;
    default: {
        uint32_t returned = 0;
        return DriverCall(code, in, inSize, out, outSize, &returned);
    }
    }
}
