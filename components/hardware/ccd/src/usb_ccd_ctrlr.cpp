/*
 * Carries vendor requests between a CCD controller and its USB link. VendorRead and VendorWrite
 * build a request block with MakeRequest, pass it to the link and hand any failure to
 * TransferFailed; what a read brings back stays in m_reply until the next read. On top of that,
 * one command lets a caller issue a request of his own: SendCommandEx performs it, and
 * PostCommandEx copies the reply out, so the two must run in that order with no other read between
 * them. Other commands go on to the base class.
 */
#include "zqhw/ccd/usb_ccd_ctrlr.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "qor/io/usb.h"
#include "zqhw/param_util.h"
#include "zqhw/zqhardware_typelib.h"

using namespace zqhw;

namespace {
constexpr ULONG kVendorRequestCode = qor::io::usb::kIoctlVendorOrClassRequest;
// Command number of the raw request, followed by the ids of its parameters. A direction of 0 sends
// data to the device and 1 fetches a reply.
constexpr long kTalkUsb = 170;
constexpr long kPidRequest = 132, kPidValue = 133, kPidIndex = 134, kPidLength = 135, kPidData = 136,
               kPidDirection = 137;
} // namespace

// Holds its own reference on the link for the life of the controller, and the destructor gives it
// back. There may be no link at all, which the transfer methods report when they are used.
CZQUSBCCDCtrlr::CZQUSBCCDCtrlr(const CZQControllerComm* comm) : CZQBaseCCDCtrlr(comm) {
    m_link = m_comm.GetCommunications();
    if (m_link) m_link->AddRef();
}

CZQUSBCCDCtrlr::~CZQUSBCCDCtrlr() {
    if (m_link) m_link->Release();
    m_fitParameters.Clear();
}

// The buffer is made at the first use, filled with zeros, and the same memory is handed out as
// long as it is not emptied. A controller that reads no image therefore does not pay for it.
uint8_t* CZQUSBCCDCtrlr::RawBuffer() {
    if (m_rawBuffer.empty()) {
        try {
            m_rawBuffer.assign(kRawBufferBytes, 0);
        } catch (const std::bad_alloc&) {
            Raise(E_OUTOFMEMORY, "Raw image buffer not allocated", "CZQUSBCCDCtrlr::RawBuffer");
        }
    }
    return m_rawBuffer.data();
}

// The structure is zeroed first, so fields not set below go out as 0. The direction is 1 for a
// read and 0 for a write.
ZQVendorRequest CZQUSBCCDCtrlr::MakeRequest(uint8_t direction, uint8_t request, uint16_t value,
                                            uint16_t index) {
    ZQVendorRequest r{};
    r.direction = direction;
    r.requestType = 2;
    r.recipient = 0;
    r.request = request;
    r.value = value;
    r.index = index;
    return r;
}

HRESULT CZQUSBCCDCtrlr::VendorRead(uint8_t request, uint16_t value, uint16_t index) {
    // Cleared before anything can fail, so that a short transfer leaves zeros behind and no bytes
    // of the previous answer. The read asks for kReplySize bytes whatever the request is; callers
    // pick out the fields they need.
    m_reply.fill(0);
    if (!m_link) Raise(E_POINTER, "No link", "CZQUSBCCDCtrlr::VendorRead");
    ZQVendorRequest r = MakeRequest(1, request, value, index);
    const HRESULT hr = m_link->ReadDevice(kVendorRequestCode, reinterpret_cast<BYTE*>(&r), sizeof r,
                                          m_reply.data(), kReplySize);
    if (FAILED(hr)) TransferFailed(hr, r, "CZQUSBCCDCtrlr::VendorRead");
    return hr;
}

// Builds a message such as "USB transfer failed (request 0xB0, index 40)", which tells which
// request the device did not answer.
void CZQUSBCCDCtrlr::TransferFailed(HRESULT hr, const ZQVendorRequest& r, const char* function) {
    char text[96];
    std::snprintf(text, sizeof text, "USB transfer failed (request 0x%02X, index %u)", r.request, r.index);
    // The link's plain E_FAIL would read as "answered in the post step": name the device fault.
    Raise(hr == E_FAIL ? kUsbTransferFailed : hr, text, function);
}

HRESULT CZQUSBCCDCtrlr::VendorWrite(uint8_t request, uint16_t value, uint16_t index, const void* data,
                                    uint32_t length) {
    if (!m_link) Raise(E_POINTER, "No link", "CZQUSBCCDCtrlr::VendorWrite");
    ZQVendorRequest r = MakeRequest(0, request, value, index);
    // With a length of 0 the link gets a null pointer, whatever data points to; the request then
    // carries its information in value and index alone. The const_cast is needed because the
    // link's write takes a non-const pointer.
    BYTE* bytes = length > 0 ? static_cast<BYTE*>(const_cast<void*>(data)) : nullptr;
    const HRESULT hr = m_link->WriteDevice(kVendorRequestCode, reinterpret_cast<BYTE*>(&r), sizeof r, bytes,
                                           length > 0 ? length : 0);
    if (FAILED(hr)) TransferFailed(hr, r, "CZQUSBCCDCtrlr::VendorWrite");
    return hr;
}

HRESULT CZQUSBCCDCtrlr::PreCommandEx(long cmd, IZQParameterList* in) {
    if (cmd == kTalkUsb) return S_OK;
    return CZQBaseCCDCtrlr::PreCommandEx(cmd, in);
}

HRESULT CZQUSBCCDCtrlr::SendCommandEx(long cmd, IZQParameterList* in) {
    if (cmd != kTalkUsb) return CZQBaseCCDCtrlr::SendCommandEx(cmd, in);
    static const char* kFn = "CZQUSBCCDCtrlr::SendCommandEx";
    const long direction = GetParamLong(in, kPidDirection);
    const long length = GetParamLong(in, kPidLength);
    const auto request = static_cast<uint8_t>(GetParamLong(in, kPidRequest));
    const auto value = static_cast<uint16_t>(GetParamLong(in, kPidValue));
    const auto index = static_cast<uint16_t>(GetParamLong(in, kPidIndex));
    // Checked before any transfer, as the length bounds both the local send buffer and the later
    // copy out of m_reply, which are kReplySize bytes long. Other directions transfer nothing and
    // are not checked.
    if ((direction == 0 || direction == 1) && (length < 0 || length > static_cast<long>(kReplySize)))
        Raise(E_INVALIDARG, "USB data length out of range", kFn);
    if (direction == 0) {
        // The bytes are gathered in a zeroed buffer of full size. If the data parameter is not an
        // array, that many zeros are sent.
        std::vector<uint8_t> buffer(kReplySize, 0);
        CComVariant data = GetParam(in, kPidData);
        if ((data.vt & VT_ARRAY) && length > 0) {
            // A caller may pass the array by reference, in which case the variant holds a pointer
            // to the array pointer.
            SAFEARRAY* sa = (data.vt & VT_BYREF) ? *data.pparray : data.parray;
            VARTYPE vt = VT_EMPTY;
            if (!sa || SafeArrayGetDim(sa) != 1 || FAILED(SafeArrayGetVartype(sa, &vt)) ||
                (vt != VT_UI1 && vt != VT_I1 && vt != VT_VARIANT))
                Raise(E_INVALIDARG, "USB data is not a byte array", kFn);
            // Starting bounds of 0 and -1 describe an empty array, so if a bound cannot be read
            // the length check below fails instead of passing on leftover values.
            LONG lb = 0, ub = -1;
            SafeArrayGetLBound(sa, 1, &lb);
            SafeArrayGetUBound(sa, 1, &ub);
            // The length may not reach past the array.
            if (static_cast<long>(ub) - lb + 1 < length)
                Raise(E_INVALIDARG, "USB data shorter than its length", kFn);
            for (long i = 0; i < length; ++i) {
                // Indexes count from the array's own lower bound, which need not be 0.
                LONG at = lb + i;
                // Elements of a byte array are copied straight into the buffer. Variant elements
                // are converted one by one, and one that does not fit a byte, such as 300, is
                // refused.
                if (vt != VT_VARIANT) {
                    SafeArrayGetElement(sa, &at, &buffer[i]);
                    continue;
                }
                CComVariant e, b;
                SafeArrayGetElement(sa, &at, &e);
                if (FAILED(VariantChangeType(&b, &e, 0, VT_UI1)))
                    Raise(E_INVALIDARG, "USB data is not a byte array", kFn);
                buffer[i] = b.bVal;
            }
        }
        return VendorWrite(request, value, index, buffer.data(),
                           length > 0 ? static_cast<uint32_t>(length) : 0);
    }
    if (direction == 1) return VendorRead(request, value, index);
    return S_OK;
}

HRESULT CZQUSBCCDCtrlr::PostCommandEx(long cmd, IZQParameterList* in, IZQParameterList* out) {
    if (cmd != kTalkUsb) return CZQBaseCCDCtrlr::PostCommandEx(cmd, in, out);
    // Only a read has something to return. For a write the output list is left as it is.
    if (GetParamLong(in, kPidDirection) != 1) return S_OK;
    const long length = GetParamLong(in, kPidLength);
    // The length is read from the parameters again, so it is checked again: the copy below must
    // not go past m_reply.
    if (length < 0 || length > static_cast<long>(kReplySize)) return E_INVALIDARG;
    SAFEARRAY* sa = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(length));
    if (!sa) return E_OUTOFMEMORY;
    void* p = nullptr;
    if (SUCCEEDED(SafeArrayAccessData(sa, &p))) {
        if (length > 0) std::memcpy(p, m_reply.data(), static_cast<size_t>(length));
        SafeArrayUnaccessData(sa);
    }
    // From here the variant owns the array and destroys it at the end of the scope, so sa must not
    // be destroyed separately.
    CComVariant v;
    v.vt = VT_ARRAY | VT_UI1;
    v.parray = sa;
    AddParam(out, kPidData, v);
    return S_OK;
}
