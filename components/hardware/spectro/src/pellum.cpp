/*
 * Drives a USB monochromator board with its grating turret and filter wheel. A command passes
 * through three steps: PreCommandEx checks the arguments and prepares a request in m_block,
 * SendCommandEx executes the writes, and PostCommandEx executes the reads and decodes their
 * replies. m_block, m_outData and m_reply are shared by all these requests and guarded by a
 * recursive lock. On top of this sit per-grating software step offsets, which are taken off before
 * a turret move and put back after it. Initialisation has to come first, because it loads the
 * drive's base units and the offset setting that later commands use.
 */
#include "zqspectro/pellum.h"

#include <cmath>

#include <cstring>

#include "qor/os/clock.h"
#include "qor/os/text.h"
#include "variant_args.h"
#include "zqhw/controller_registry.h"
#include "zqhw/err_handler.h"
#include "zqhw/ids.h"
#include "zqhw/param_util.h"
#include "zqhw/trace.h"
#include "zqhw/zqhardware_typelib.h"

using namespace zqhw;

namespace {

using spectro::AsBool;
using spectro::AsDouble;
using spectro::AsLong;
using spectro::Bool;
using spectro::Given;
using spectro::I4;

// The converter's hardware property as a double.
double Property(IZQConverter* conv, zqHardwareProperty p) {
    // A null converter and a failed query both give 0.0, which the grating calculations then treat
    // as an unusable density.
    CComVariant v;
    return conv && SUCCEEDED(conv->GetHardwareProperty(p, &v)) ? AsDouble(v) : 0.0;
}

// Owns one converter reference and releases it when the scope ends, also when Fail raises halfway
// through.
struct PellumConverterRef {
    IZQConverter* p = nullptr;
    ~PellumConverterRef() {
        if (p) p->Release();
    }
};

// Whether the drive can stand at `position` (in `units`, on the current grating): the target in
// the drive's units on the base grating, checked against the drive's range. A conversion that
// fails is handed to `fail` (which raises); a target that is no number is out of range.
template <class F>
bool DriveTarget(IZQConverter* conv, const CComVariant& position, long units, long baseUnits, double* target,
                 F fail) {
    const long driveUnits = static_cast<long>(Property(conv, zqpMonoBaseUnits));
    CComVariant converted;
    HRESULT hr =
        conv->Convert(position, static_cast<zqUnits>(units), static_cast<zqUnits>(baseUnits), &converted);
    if (FAILED(hr)) fail(hr, "Unit conversion failed");
    // The drive counts as if the base grating were in place. With a base of 1200 and a current
    // grating of 600, a wavelength of 1000 becomes 1000 * 600 / 1200 = 500. PostCommandEx does the
    // reverse when it reads the position.
    const double base = Property(conv, zqpMonoBaseGrating), current = Property(conv, zqpMonoCurrentGrating);
    if (base == 0 || current == 0) fail(E_FAIL, "Zero grating density");
    *target = AsDouble(converted) * current / base;
    if (!std::isfinite(*target)) return false;
    // Starts out false, so a validation call that sets nothing counts as out of range.
    VARIANT_BOOL ok = VARIANT_FALSE;
    conv->ValidateHardwareProperty(zqDevTypeMono, static_cast<zqSubDeviceType>(0), 0, CComVariant(*target),
                                   static_cast<zqUnits>(driveUnits), &ok);
    return ok != VARIANT_FALSE;
}

} // namespace

CZQPellumCtrlr::CZQPellumCtrlr(const CZQControllerComm* comm) : CZQControllerBase(comm) {
    m_name = u"Pellum Controller";
    m_errHandler->SetController(m_name);
    // The controller takes its own reference on the link and gives it back in the destructor.
    m_link = m_comm.GetCommunications();
    if (m_link) m_link->AddRef();
    m_loader.Attach(m_comm);
    // Devices 0 to 3 start as not initialised and without an offset. Other numbers have no entry,
    // which the two lookup methods also read as no.
    for (int d = 0; d < 4; ++d) {
        m_initialisedDevices[d] = 0;
        m_useSoftwareOffset[d] = 0;
    }
    CComVariant path(u"C:\\ZQ_DNL\\");
    AppendVariable(&m_firmwarePathToken, u"Firmware Path", path, 0);
    try {
        // The status is kept as it stood before any initialisation command from here, because
        // InitPostProcessing later decides by it whether the offset has to be applied. The loader
        // must be attached by now, as the request goes through it.
        m_powerUpStatus = ReadInitStatus();
    } catch (const ComError&) {
        m_powerUpStatus = -1; // a board that does not answer is found out at initialisation
    }
    m_turretMovePending = false;
}

CZQPellumCtrlr::~CZQPellumCtrlr() {
    // The worker is stopped while the link and the members still exist.
    StopDiagnosticWorker();
    if (m_link) m_link->Release();
}

// Replaces any earlier error in the handler with this one and raises, so the code after a call to
// it can rely on the checked condition.
void CZQPellumCtrlr::Fail(HRESULT hr, const char* text, const char* function) {
    m_errHandler->ClearError();
    m_errHandler->SetError(hr, text);
    m_errHandler->AddFunction(function);
    m_errHandler->ReportErrorInfo();
    throw ComError(hr); // not reached: the builder raises
}

HRESULT CZQPellumCtrlr::AppendVariable(LONG* token, const char16_t* description, VARIANT value, long type) {
    // Set on each call, ahead of the base class, so that the append made from the constructor
    // already runs with it.
    m_variableTokenBase = 0x80000;
    return CZQControllerBase::AppendVariable(token, description, value, type);
}

// Looks the device up with find, because operator[] would insert an entry for an unknown number
// and could not be used in a const method.
bool CZQPellumCtrlr::UsesSoftwareOffset(int device) const {
    auto it = m_useSoftwareOffset.find(device);
    return it != m_useSoftwareOffset.end() && it->second != 0;
}

bool CZQPellumCtrlr::DeviceInitialised(int device) const {
    auto it = m_initialisedDevices.find(device);
    return it != m_initialisedDevices.end() && it->second != 0;
}

// Reverses the byte order: 0x11223344 becomes 0x44332211.
uint32_t CZQPellumCtrlr::SwapBytes32(uint32_t v) {
    return (v >> 24) | ((v >> 8) & 0xFF00) | ((v << 8) & 0xFF0000) | (v << 24);
}

// ---- request layer ------------------------------------------------------------------------------

HRESULT CZQPellumCtrlr::PrepareRead(uint8_t direction, uint16_t command, uint16_t value) {
    std::lock_guard<std::recursive_mutex> lock(m_requestLock);
    m_block = {};
    m_block.direction = direction;
    m_block.requestType = 2;
    m_block.recipient = 0;
    m_block.request = 0xB3;
    m_block.value = value;
    m_block.index = command;
    // Forgets the data length of an earlier write, so that a request without data does not send
    // old bytes.
    m_outLength = 0;
    return S_OK;
}

HRESULT CZQPellumCtrlr::PrepareWrite(uint8_t direction, uint16_t command, uint16_t value,
                                     const VARIANT& data) {
    // The lock is recursive because this method calls PrepareRead, and the methods that pair a
    // prepare with an execute hold it around both.
    std::lock_guard<std::recursive_mutex> lock(m_requestLock);
    uint32_t length = 0;
    uint32_t bits = 0;
    switch (data.vt) {
    case VT_I2:
    case VT_UI2:
        length = 2;
        bits = data.uiVal;
        break;
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
        length = 4;
        bits = data.ulVal;
        break;
    case VT_R4:
        length = 4;
        // Copies the bit pattern of the float instead of converting its value: 500.0 becomes
        // 0x43FA0000.
        std::memcpy(&bits, &data.fltVal, 4);
        ZQTrace("[MOVE ABS POS] > target = 0x%08lX\n", static_cast<unsigned long>(bits));
        break;
    case VT_I1:
    case VT_UI1:
        length = 1;
        bits = data.bVal;
        break;
    default:
        // An unsupported type is refused before the request block is touched, so the block still
        // describes the previous request.
        return E_INVALIDARG;
    }
    // Must come before the length is set, since PrepareRead resets m_outLength to 0.
    PrepareRead(direction, command, value);
    // Four bytes are copied whatever the type, but m_outLength limits what is sent. With the low
    // byte first in memory, a two-byte value occupies the first two.
    std::memcpy(m_outData.data(), &bits, 4);
    m_outLength = length;
    return S_OK;
}

// Runs the prepared request. A failed transfer raises, while a reply that cannot be decoded
// returns E_FAIL, so callers must check the result as well. On a write, *value is not set.
HRESULT CZQPellumCtrlr::Execute(long* value) {
    std::lock_guard<std::recursive_mutex> lock(m_requestLock);
    static const char* kFn = "CZQPellumCtrlr::Execute";
    unsigned long got = 0;
    HRESULT hr;
    if (m_block.direction == 0) {
        hr = m_loader.DeviceIoctl(qor::io::usb::kIoctlVendorOrClassRequest, &m_block, sizeof m_block,
                                  m_outLength ? m_outData.data() : nullptr, m_outLength, &got, false);
        if (FAILED(hr)) Fail(hr, "USB request failed", kFn);
        return hr;
    }
    // Zeroed so that a short reply is not filled up with bytes from the one before.
    m_reply.fill(0);
    hr = m_loader.DeviceIoctl(qor::io::usb::kIoctlVendorOrClassRequest, &m_block, sizeof m_block,
                              m_reply.data(), 4, &got, true);
    if (FAILED(hr)) Fail(hr, "USB request failed", kFn);
    // A caller passing null wants the request to happen but not its answer, as the initialisation
    // command does.
    if (!value) return hr;
    int32_t v = 0;
    if (!VendorReplyValue(m_reply.data(), got, &v)) return E_FAIL;
    *value = v;
    return hr;
}

// Like Execute, but hands back the four raw bytes, since the reply is a float and must not be read
// as an integer. *bits is set only by a reply of exactly four bytes.
HRESULT CZQPellumCtrlr::ExecuteReadFloat(uint32_t* bits) {
    std::lock_guard<std::recursive_mutex> lock(m_requestLock);
    if (m_block.direction == 0) return Execute(nullptr);
    m_reply.fill(0);
    unsigned long got = 0;
    const HRESULT hr = m_loader.DeviceIoctl(qor::io::usb::kIoctlVendorOrClassRequest, &m_block,
                                            sizeof m_block, m_reply.data(), 4, &got, true);
    if (FAILED(hr)) Fail(hr, "USB request failed", "CZQPellumCtrlr::ExecuteReadFloat");
    if (got != 4) return E_FAIL;
    std::memcpy(bits, m_reply.data(), 4);
    ZQTrace("[MOVE ABS POS] < target = 0x%08lX\n", static_cast<unsigned long>(*bits));
    return hr;
}

// Leaves the data in m_reply and returns how many bytes are valid. A caller has to hold the lock
// until it has finished with the buffer, or another request may overwrite it.
uint32_t CZQPellumCtrlr::ReadBlock(uint16_t command, uint16_t value, uint32_t length) {
    std::lock_guard<std::recursive_mutex> lock(m_requestLock);
    PrepareRead(1, command, value);
    m_reply.fill(0);
    // Limits the request to the size of the reply buffer, as the transfer writes straight into it.
    length = std::min<uint32_t>(length, static_cast<uint32_t>(m_reply.size()));
    unsigned long got = 0;
    const HRESULT hr = m_loader.DeviceIoctl(qor::io::usb::kIoctlVendorOrClassRequest, &m_block,
                                            sizeof m_block, m_reply.data(), length, &got, true);
    if (FAILED(hr)) Fail(hr, "USB request failed", "CZQPellumCtrlr::ReadBlock");
    return static_cast<uint32_t>(std::min<unsigned long>(got, length));
}

// Zero means that the initialisation is finished. A reply that cannot be decoded raises, so it is
// not mistaken for a status.
int CZQPellumCtrlr::ReadInitStatus() {
    std::lock_guard<std::recursive_mutex> lock(m_requestLock);
    PrepareRead(1, 1, 0);
    long status = -1;
    if (FAILED(Execute(&status)))
        Fail(E_FAIL, "Invalid initialisation status reply", "CZQPellumCtrlr::ReadInitStatus");
    return static_cast<int>(status);
}

// Polls until the status is zero. The status is read before the deadline is looked at, so at least
// one read takes place. With abortable set, an abort returns without an error, and the caller must
// not take the return as proof that the board is ready.
void CZQPellumCtrlr::WaitInitDone(bool abortable) {
    qor::os::Deadline deadline(kReadyTimeoutMs);
    while (ReadInitStatus() != 0) {
        if (abortable && Aborting()) return;
        if (deadline.Expired())
            Fail(kBoardTimeout, "The board did not finish its initialisation",
                 "CZQPellumCtrlr::WaitInitDone");
        qor::os::Sleep(5);
    }
}

// Prepare and execute share one lock, so no other thread can replace the request between them.
HRESULT CZQPellumCtrlr::ReadStepPosition(long device, long* steps) {
    std::lock_guard<std::recursive_mutex> lock(m_requestLock);
    PrepareRead(1, 7, static_cast<uint16_t>(device));
    const HRESULT hr = Execute(steps);
    if (FAILED(hr)) Fail(hr, "Invalid step position reply", "CZQPellumCtrlr::ReadStepPosition");
    return hr;
}

HRESULT CZQPellumCtrlr::WriteStepPosition(long device, long steps) {
    std::lock_guard<std::recursive_mutex> lock(m_requestLock);
    PrepareWrite(0, 8, static_cast<uint16_t>(device), I4(steps));
    return Execute(nullptr);
}

// Tells the board which wavelength the drive now stands at. The value goes out as a four-byte
// float and has to refer to the base grating already.
HRESULT CZQPellumCtrlr::CalibratePosition(long device, double position) {
    std::lock_guard<std::recursive_mutex> lock(m_requestLock);
    CComVariant f;
    f.vt = VT_R4;
    f.fltVal = static_cast<float>(position);
    PrepareWrite(0, 3, static_cast<uint16_t>(device), f);
    return Execute(nullptr);
}

long CZQPellumCtrlr::IsTurretBusy() {
    std::lock_guard<std::recursive_mutex> lock(m_requestLock);
    PrepareRead(1, 18, 0);
    long busy = 0;
    if (FAILED(Execute(&busy))) Fail(E_FAIL, "Invalid turret status reply", "CZQPellumCtrlr::IsTurretBusy");
    return busy;
}

// Each poll takes the lock for a single request and releases it before the sleep, so other threads
// can reach the board during the wait.
void CZQPellumCtrlr::WaitForTurretNotBusy() {
    qor::os::Deadline deadline(kReadyTimeoutMs);
    while (IsTurretBusy() != 0) {
        if (deadline.Expired())
            Fail(kBoardTimeout, "The turret did not stop", "CZQPellumCtrlr::WaitForTurretNotBusy");
        qor::os::Sleep(50);
    }
}

// Passes its own two-byte buffer to the loader and leaves m_block alone, so a request that is
// already prepared survives this call.
HRESULT CZQPellumCtrlr::WriteBoardRegister(uint8_t reg, uint8_t value) {
    uint8_t data[2] = {reg, value};
    return m_loader.VendorRequest(0, 0xB2, 0, 100, data, 2);
}

HRESULT CZQPellumCtrlr::ReadParameter(uint16_t number, uint32_t* value, bool secondPage, uint32_t* width) {
    uint8_t reply[100] = {};
    unsigned long got = 0;
    const HRESULT hr =
        m_loader.VendorRequestEx(1, 0xB2, number, secondPage ? 113 : 111, reply, sizeof reply, &got);
    // The width is reported even when the request fails; *value is written only on success.
    if (width) *width = static_cast<uint32_t>(got);
    if (FAILED(hr)) return hr;
    *value = 0;
    // The value was zeroed first, so a one-byte reply of 5 gives 5 with clear upper bytes. A reply
    // of any other length than 1, 2 or 4 leaves the value at 0.
    if (got == 1 || got == 2 || got == 4) std::memcpy(value, reply, got);
    return hr;
}

HRESULT CZQPellumCtrlr::WriteParameter(uint16_t number, uint32_t value, bool secondPage) {
    uint32_t old = 0, width = 0;
    // The parameter is read first to learn its width, because the board decides how many bytes it
    // takes. Writing 0x1234 to a one-byte parameter sends just 0x34.
    HRESULT hr = ReadParameter(number, &old, secondPage, &width);
    if (FAILED(hr)) return hr;
    // A width that is not 1, 2 or 4 ends the call with success and without a write.
    if (width != 1 && width != 2 && width != 4) return S_OK;
    uint8_t data[4];
    std::memcpy(data, &value, 4);
    return m_loader.VendorRequest(0, 0xB2, number, secondPage ? 113 : 111, data, width);
}

// Sends the float's bit pattern, for instance 0x3F800000 for 1.0. This makes sense for four-byte
// parameters, as narrower ones would receive only the low bytes of the pattern.
HRESULT CZQPellumCtrlr::WriteParameterFloat(uint16_t number, double value, bool secondPage) {
    const float f = static_cast<float>(value);
    uint32_t bits = 0;
    std::memcpy(&bits, &f, 4);
    return WriteParameter(number, bits, secondPage);
}

HRESULT CZQPellumCtrlr::ReadSystemStatus(uint8_t* marker, uint32_t* flags, uint32_t* motorSteps,
                                         uint32_t* filterSteps) {
    // Held for the whole method, because the fields are taken from m_reply after ReadBlock has
    // returned.
    std::lock_guard<std::recursive_mutex> lock(m_requestLock);
    const uint32_t got = ReadBlock(0xFFFF, 0, 256);
    // A block too short for its fields is no status.
    if (got < 48) return E_FAIL;
    const uint8_t* b = m_reply.data();
    *marker = b[47];
    *motorSteps = static_cast<uint32_t>(b[10]) << 24 | b[11] << 16 | b[12] << 8 | b[13];
    *filterSteps = static_cast<uint32_t>(b[14] << 8 | b[15]);
    *flags = 0;
    bool seen = false;
    // Walks down from byte 39 to byte 16. Entries count only below the highest byte equal to the
    // marker; if no byte matches, the flags stay 0.
    for (int at = 39; at >= 16; --at) {
        if (!seen) {
            seen = b[at] == *marker;
            continue;
        }
        // An entry is a 0xFF with its code in the byte before and its value in the byte after. The
        // limits keep both neighbours inside bytes 16 to 39.
        if (b[at] != 0xFF || at < 17 || at > 38) continue;
        const uint8_t code = b[at - 1], value = b[at + 1];
        const uint32_t mask = code == 0x15   ? m_coarseMask
                              : code == 0x17 ? m_fineMask
                              : code == 0x19 ? m_filterMask
                                             : 0;
        // All bits of the mask must be set: with a mask of 0x03, a value of 0x07 sets the flag and
        // 0x01 does not. A mask of zero is ignored, since it would match any value.
        if (mask && (value & mask) == mask) *flags |= mask;
    }
    return S_OK;
}

// ---- software offsets ---------------------------------------------------------------------------

long CZQPellumCtrlr::OffsetProperty(long turret) {
    switch (turret) {
    case 1:
        return zqDevConfigGrating2SWStepOffset;
    case 2:
        return zqDevConfigGrating3SWStepOffset;
    default:
        return zqDevConfigGrating1SWStepOffset;
    }
}

// Shifts the board's step count by the offset of the current grating. With 10000 steps and an
// offset of 25, applying writes 10025 and undoing writes 9975. The shift is relative, so apply and
// undo must alternate; applying twice would count the offset twice.
void CZQPellumCtrlr::MoveOffset(IZQSystemReqd* device, bool apply) {
    if (!device) return;
    CComVariant v;
    device->GetDeviceConfigProperty(zqDevConfigDeviceNum, &v);
    const long dn = AsLong(v);
    PellumConverterRef conv;
    GetDeviceConverter(&conv.p, zqDevClassMono, I4(dn), zqDevTypeMono);
    if (!UsesSoftwareOffset(static_cast<int>(dn))) return;
    // The step count is read and written back below, so the turret has to be at rest first.
    WaitForTurretNotBusy();
    if (!conv.p) return;
    CComVariant t;
    // The turret position comes from the converter, not from the board. It must therefore still
    // name the old grating when an offset is undone and already name the new one when an offset is
    // applied.
    conv.p->GetHardwareProperty(zqpCurrentTurretPosition, &t);
    const long turret = AsLong(t);
    CComVariant o;
    device->GetDeviceConfigProperty(static_cast<zqDeviceConfigProperty>(OffsetProperty(turret)), &o);
    const long offset = AsLong(o);
    long steps = 0;
    ReadStepPosition(dn, &steps);
    const long moved = apply ? steps + offset : steps - offset;
    ZQTrace(apply ? "[%s] Applying Software Offset Turret[%ld], DevNum[%ld], CurrentStepPosition[%ld], "
                    "Offset[%ld], New Step Position[%ld]\n"
                  : "[%s] Undoing Software Offset Turret[%ld], DevNum[%ld], CurrentStepPosition[%ld], "
                    "Offset[%ld], New Step Position[%ld]\n",
            apply ? "CZQPellumCtrlr::ApplyOffset" : "CZQPellumCtrlr::UndoOffset", turret, dn, steps, offset,
            moved);
    WriteStepPosition(dn, moved);
}

void CZQPellumCtrlr::ApplyOffset(IZQSystemReqd* device) {
    MoveOffset(device, true);
}

void CZQPellumCtrlr::UndoOffset(IZQSystemReqd* device) {
    MoveOffset(device, false);
}

void CZQPellumCtrlr::CompleteTurretMove() {
    // Cleared first, so that an error further down does not make the next busy check start the
    // completion again.
    m_turretMovePending = false;
    WaitForTurretNotBusy();
    long turret = 0;
    {
        // The inner scope releases the lock as soon as the position is read.
        std::lock_guard<std::recursive_mutex> lock(m_requestLock);
        PrepareRead(1, 16, 0);
        if (FAILED(Execute(&turret)))
            Fail(E_FAIL, "Invalid turret position reply", "CZQPellumCtrlr::CompleteTurretMove");
    }
    PellumConverterRef conv;
    GetDeviceConverter(&conv.p, zqDevClassMono, I4(0), zqDevTypeMono);
    // Has to come before ApplyOffset, which picks the grating's offset by this property.
    if (conv.p) conv.p->SetHardwareProperty(zqpCurrentTurretPosition, I4(turret));
    if (IZQSystemReqd* mono = GetControlledDevice(zqDevClassMono, zqDevTypeMono, 0)) {
        ApplyOffset(mono);
        mono->Release();
    }
}

// ---- the command steps --------------------------------------------------------------------------

HRESULT CZQPellumCtrlr::PreCommandEx(long cmd, IZQParameterList* in) {
    static const char* kFn = "CZQPellumCtrlr::PreCommandEx";
    const long device = GetParamLong(in, zq_pid_device_number);
    const auto dev16 = static_cast<uint16_t>(device);
    switch (cmd) {
    case zq_std_slit_move_abs_position:
    case zq_std_slit_read_position:
        // No slit is driven by this controller: a width asked of it is neither set nor known.
        return PublishError(CLSID_ZQControllerInterface, kFn, E_NOTIMPL, "The controller drives no slit.");
    // When the board is ready and no forced start is asked for, no new request is prepared.
    // m_block then still holds the status request from ReadInitStatus, so the Execute in
    // SendCommandEx merely repeats that read.
    case zq_std_init: {
        const int status = ReadInitStatus();
        const bool force = AsBool(GetParam(in, zq_pid_force_init));
        if (status == 0 && !force) {
            SetConnectionState(3);
            return S_OK;
        }
        SetConnectionState(2);
        return PrepareRead(1, 0, 0);
    }
    case zq_std_get_firmware_version:
    case zq_std_mono_set_speed:
    case zq_std_mono_read_speed:
    case zq_std_mono_limit_status:
        return S_OK;
    // For reads this step only prepares; the transfer itself takes place in PostCommandEx, where
    // the reply is needed.
    case zq_std_mono_busy_check:
        return PrepareRead(1, 5, 0);
    case zq_std_mono_move_abs_position: {
        PellumConverterRef conv;
        GetDeviceConverter(&conv.p, zqDevClassMono, I4(device), zqDevTypeMono);
        if (!conv.p) Fail(E_POINTER, nullptr, kFn);
        double target = 0;
        // The range code is a success code: published and returned, not raised.
        if (!DriveTarget(conv.p, GetParam(in, zq_pid_mono_abs_position),
                         GetParamLong(in, zq_pid_units_default), m_baseUnits, &target,
                         [&](HRESULT hr, const char* text) { Fail(hr, text, kFn); }))
            return PublishError(CLSID_ZQControllerInterface, kFn, static_cast<HRESULT>(0x40604),
                                "Wavelength target is out of range.");
        ZQTrace("[MOVE ABS POS] > target = %f\n", target);
        CComVariant f;
        f.vt = VT_R4;
        f.fltVal = static_cast<float>(target);
        return PrepareWrite(0, 4, 0, f);
    }
    case zq_std_mono_read_position:
        return PrepareRead(1, 2, 0);
    // The whole calibration happens in this step, and the two later steps return success at once.
    // A true parameter value, a missing converter or a missing device ends it without any change.
    case zq_std_mono_calibrate: {
        if (AsBool(GetParam(in, zq_pid_parameter_value))) return S_OK;
        PellumConverterRef conv;
        GetDeviceConverter(&conv.p, zqDevClassMono, I4(device), zqDevTypeMono);
        IZQSystemReqd* dev = GetControlledDevice(zqDevClassMono, zqDevTypeMono, device);
        if (!conv.p || !dev) {
            if (dev) dev->Release();
            return S_OK;
        }
        // A wavelength the drive cannot stand at is refused as a move to it is, before the board
        // is asked anything.
        double target = 0;
        bool within = false;
        try {
            within = DriveTarget(conv.p, GetParam(in, zq_pid_mono_abs_position),
                                 GetParamLong(in, zq_pid_units_default), m_baseUnits, &target,
                                 [&](HRESULT hr, const char* text) { Fail(hr, text, kFn); });
        } catch (...) {
            dev->Release();
            throw;
        }
        if (!within) {
            dev->Release();
            return PublishError(CLSID_ZQControllerInterface, kFn, static_cast<HRESULT>(0x40604),
                                "Wavelength target is out of range.");
        }
        CComVariant t;
        conv.p->GetHardwareProperty(zqpCurrentTurretPosition, &t);
        const auto property = static_cast<zqDeviceConfigProperty>(OffsetProperty(AsLong(t)));
        CComVariant base;
        conv.p->ConvertToBaseGrating(GetParam(in, zq_pid_mono_abs_position),
                                     static_cast<zqUnits>(GetParamLong(in, zq_pid_units_default)), &base);
        CComVariant old;
        dev->GetDeviceConfigProperty(property, &old);
        long before = 0, after = 0;
        try {
            // The step count is taken on both sides of the calibration, because the difference is
            // the correction the board made to its own count.
            ReadStepPosition(device, &before);
            CalibratePosition(device, AsDouble(base));
            ReadStepPosition(device, &after);
        } catch (...) {
            dev->Release();
            throw;
        }
        dev->SetDeviceConfigProperty(zqDevConfigUseSoftwareOffset, I4(1), CComVariant::Missing(),
                                     CComVariant::Missing(), CComVariant::Missing());
        // The correction is added to the stored offset: with an old offset of 5 and counts of
        // 10000 before and 10040 after, the new offset is 5 + 10040 - 10000 = 45.
        dev->SetDeviceConfigProperty(property, I4(AsLong(old) + after - before), CComVariant::Missing(),
                                     CComVariant::Missing(), CComVariant::Missing());
        // The board's count already contains the new correction. Marking the device as initialised
        // keeps a later unforced initialisation from applying the offset again.
        m_initialisedDevices[static_cast<int>(device)] = 1;
        m_useSoftwareOffset[static_cast<int>(device)] = 1;
        CComPtr<IZQDeviceReqd> reqd;
        dev->QueryInterface(IZQDeviceReqd::uuid, reinterpret_cast<void**>(&reqd));
        if (reqd) reqd->Save();
        dev->Release();
        return S_OK;
    }
    case zq_std_mono_stop:
        return PrepareRead(0, 6, 0);
    case zq_std_acc_move_turret_position: {
        if (IZQSystemReqd* mono = GetControlledDevice(zqDevClassMono, zqDevTypeMono, -1)) {
            try {
                // The old grating's offset is taken off while the converter still names that
                // grating. It must also precede PrepareWrite, because UndoOffset sends requests of
                // its own through the same block.
                UndoOffset(mono);
            } catch (...) {
                mono->Release();
                throw;
            }
            mono->Release();
        }
        PrepareWrite(0, 17, 0, I4(GetParamLong(in, zq_pid_index_device_position)));
        // Tells the mono busy check that a turret move still has to be completed.
        m_turretMovePending = true;
        return S_OK;
    }
    case zq_std_acc_get_turret_position:
        return PrepareRead(1, 16, 0);
    case zq_std_acc_busy_check:
        return PrepareRead(1, 21, 0);
    case zq_std_move_filterwheel:
        return PrepareWrite(0, 20, dev16, I4(GetParamLong(in, zq_pid_index_device_position)));
    case zq_std_read_filterwheel:
        return PrepareRead(1, 19, dev16);
    case zq_std_filterwheel_busy_check:
        return PrepareRead(1, 21, dev16);
    default:
        return CZQControllerBase::PreCommandEx(cmd, in);
    }
}

HRESULT CZQPellumCtrlr::SendCommandEx(long cmd, IZQParameterList* in) {
    switch (cmd) {
    case zq_std_init: {
        // Held until the board is ready, so requests from other threads that use m_block wait for
        // the initialisation.
        std::lock_guard<std::recursive_mutex> lock(m_requestLock);
        Execute(nullptr);
        WaitInitDone(false);
        if (IsInitialized())
            m_initialisedDevices[static_cast<int>(GetParamLong(in, zq_pid_device_number))] = 1;
        uint8_t device[512] = {};
        m_link->ReadDevice(qor::io::usb::kIoctlGetDeviceDescriptor, nullptr, 0, device, sizeof device);
        // Byte 15 of a USB device descriptor is the index of the product string, which is the text
        // fetched next.
        uint8_t request[4] = {device[15], 0, 27, 0};
        uint8_t text[512] = {};
        m_link->ReadDevice(qor::io::usb::kIoctlGetStringDescriptor, request, sizeof request, text,
                           sizeof text);
        m_firmwareVersion = qor::io::usb::StringFromDescriptor(text, sizeof text);
        const std::string narrow = qor::os::WideToLatin1(m_firmwareVersion);
        // Looks for the first digit: "Board V2.13" stops at index 7 and gives 2.13. From index 40
        // on, a character above '9' also ends the search, and the number is then 0.0.
        size_t at = 0;
        while (at < narrow.size()) {
            const char c = narrow[at];
            if (c >= '0' && c <= '9') break;
            if (c > '9' && at >= 40) break;
            ++at;
        }
        m_firmwareVersionNumber = at < narrow.size() && narrow[at] >= '0' && narrow[at] <= '9'
                                      ? qor::os::AtoF(narrow.substr(at))
                                      : 0.0;
        return S_OK;
    }
    case zq_std_mono_move_abs_position:
    case zq_std_mono_stop:
    case zq_std_acc_move_turret_position:
    case zq_std_move_filterwheel:
        return Execute(nullptr);
    // Nothing to send: these are either finished in PreCommandEx, executed as reads in
    // PostCommandEx, or answered from stored values.
    case zq_std_get_firmware_version:
    case zq_std_mono_set_speed:
    case zq_std_mono_read_speed:
    case zq_std_mono_limit_status:
    case zq_std_mono_busy_check:
    case zq_std_mono_read_position:
    case zq_std_mono_calibrate:
    case zq_std_acc_get_turret_position:
    case zq_std_acc_busy_check:
    case zq_std_read_filterwheel:
    case zq_std_filterwheel_busy_check:
        return S_OK;
    case zq_std_diag_get_first_board:
    case zq_std_diag_get_next_board:
    case zq_std_diag_get_first_test:
    case zq_std_diag_get_next_test:
        // The diagnostics are set up on the first request that lists boards or tests, so that the
        // base class has something to list.
        if (!m_diagInitialised) {
            VARIANT_BOOL ok = VARIANT_FALSE;
            InitializeDiagnostics(&ok);
        }
        return CZQControllerBase::SendCommandEx(cmd, in);
    case zq_std_diag_start_test:
        QueueTest(GetParamLong(in, pid::diag_board_token), GetParamLong(in, pid::diag_test_token));
        return S_OK;
    default:
        return CZQControllerBase::SendCommandEx(cmd, in);
    }
}

// Brings the converter, the device configuration and the step offset into line with the board
// after an initialisation. The order matters: turret position and offset setting must be known
// before ApplyOffset uses them.
void CZQPellumCtrlr::InitPostProcessing(IZQParameterList* in) {
    const long device = GetParamLong(in, zq_pid_device_number);
    const CComVariant component = GetParam(in, pid::component_interface_ptr);
    if (Given(component) && (component.vt == VT_UNKNOWN || component.vt == VT_DISPATCH) &&
        component.punkVal) {
        CComPtr<IZQMonoReqd> monoReqd;
        component.punkVal->QueryInterface(IZQMonoReqd::uuid, reinterpret_cast<void**>(&monoReqd));
        if (monoReqd) {
            if (m_inParams && m_outParams) {
                // The parameter lists are shared members, so entries from an earlier command have
                // to go first.
                m_inParams->Clear();
                m_outParams->Clear();
                AddI4(m_inParams, zq_pid_device_number, device);
                AddI4(m_inParams, zq_pid_index_device_type, 2);
                AddI4(m_inParams, zq_pid_index_device_number, 0);
                // Run for its side effect: the answer is stored in the converter as the current
                // turret position.
                ExecuteCommandExLocal(zq_std_acc_get_turret_position, m_inParams, m_outParams);
            }
            CComPtr<IZQSystemReqd> sys;
            component.punkVal->QueryInterface(IZQSystemReqd::uuid, reinterpret_cast<void**>(&sys));
            CComVariant use;
            if (sys) sys->GetDeviceConfigProperty(zqDevConfigUseSoftwareOffset, &use);
            // Must be set before ApplyOffset, which does nothing for a device without this flag.
            m_useSoftwareOffset[static_cast<int>(device)] = AsBool(use) ? 1 : 0;
            const bool force = AsBool(GetParam(in, zq_pid_force_init));
            if (!DeviceInitialised(static_cast<int>(device)) || force) {
                if (sys) {
                    PellumConverterRef conv;
                    GetDeviceConverter(&conv.p, zqDevClassMono, I4(device), zqDevTypeMono);
                    double density = 0;
                    CComVariant unused;
                    if (conv.p && SUCCEEDED(monoReqd->GetCurrentGrating(&density, &unused)))
                        conv.p->SetHardwareProperty(zqpMonoCurrentGrating, CComVariant(density));
                    // Applies the offset after a forced start, or when the board reported status
                    // 224 at construction and the device is not yet initialised. In other cases
                    // the count is left alone, because adding the offset again would shift it
                    // twice.
                    if (force || (m_powerUpStatus == 224 && !DeviceInitialised(static_cast<int>(device))))
                        ApplyOffset(sys);
                }
                m_initialisedDevices[static_cast<int>(device)] = 1;
            }
        }
    }
    if (IZQSystemReqd* mono = GetControlledDevice(zqDevClassMono, zqDevTypeMono, -1)) {
        WriteBoardRegister(3, 0);
        uint32_t fw = 0;
        // The result is not checked: when the read fails, fw stays 0 and the property below is set
        // to 0.
        ReadParameter(0, &fw, false);
        PellumConverterRef conv;
        GetDeviceConverter(&conv.p, zqDevClassMono, I4(device), zqDevTypeMono);
        mono->SetDeviceConfigProperty(zqDevConfigFWCurrentIndex, I4(0), CComVariant::Missing(),
                                      CComVariant::Missing(), CComVariant::Missing());
        mono->SetDeviceConfigProperty(zqDevConfigIndexedFWInst, I4(fw ? 1 : 0), CComVariant::Missing(),
                                      CComVariant::Missing(), CComVariant::Missing());
        // The moves, the calibration and the position read all convert through these units.
        // Without a converter the earlier value stays.
        if (conv.p) m_baseUnits = static_cast<long>(Property(conv.p, zqpMonoBaseUnits));
        mono->Release();
    }
}

HRESULT CZQPellumCtrlr::PostCommandEx(long cmd, IZQParameterList* in, IZQParameterList* out) {
    static const char* kFn = "CZQPellumCtrlr::PostCommandEx";
    switch (cmd) {
    case zq_std_init:
        InitPostProcessing(in);
        return S_OK;
    case zq_std_get_firmware_version:
        return AnswerText(out, zq_pid_firmware_version, m_firmwareVersion);
    case zq_std_mono_set_speed:
    case zq_std_mono_read_speed:
    case zq_std_mono_limit_status:
    case zq_std_mono_move_abs_position:
    case zq_std_mono_calibrate:
    case zq_std_mono_stop:
    case zq_std_move_filterwheel:
        return S_OK;
    case zq_std_mono_busy_check: {
        long busy = 0;
        if (FAILED(Execute(&busy))) Fail(E_FAIL, "Invalid busy reply", kFn);
        bool result = busy != 0;
        // A grating drive at rest is still reported busy while the turret turns. Once that stops
        // too, the offset of the new grating is applied before the caller is told the move is
        // over. The accessory busy check does not do this, so a caller must poll this command
        // after a turret move.
        if (!result && m_turretMovePending) {
            result = IsTurretBusy() != 0;
            if (!result) CompleteTurretMove();
        }
        AddParam(out, zq_pid_mono_busy_status, Bool(result));
        return S_OK;
    }
    case zq_std_mono_read_position: {
        uint32_t bits = 0;
        if (FAILED(ExecuteReadFloat(&bits))) Fail(E_FAIL, "Invalid position reply", kFn);
        float hw = 0;
        // The reply is the bit pattern of a float, so it is copied and not converted.
        std::memcpy(&hw, &bits, 4);
        const long device = GetParamLong(in, zq_pid_device_number);
        const long units = GetParamLong(in, zq_pid_units_default);
        PellumConverterRef conv;
        GetDeviceConverter(&conv.p, zqDevClassMono, I4(device), zqDevTypeMono);
        if (!conv.p) Fail(E_POINTER, nullptr, kFn);
        const double base = Property(conv.p, zqpMonoBaseGrating),
                     current = Property(conv.p, zqpMonoCurrentGrating);
        // This 0 is the answer when a grating density is zero or the unit conversion fails;
        // neither case raises.
        CComVariant result = I4(0);
        if (base != 0 && current != 0) {
            // Turns the drive's base-grating position into one for the current grating: 1200 * 500
            // / 600 = 1000, the reverse of DriveTarget.
            const double value = base * hw / current;
            CComVariant converted;
            if (SUCCEEDED(conv.p->Convert(CComVariant(value), static_cast<zqUnits>(m_baseUnits),
                                          static_cast<zqUnits>(units), &converted)))
                result = converted;
        }
        return AnswerParam(out, zq_pid_mono_abs_position, result);
    }
    case zq_std_acc_move_turret_position:
        m_turretMovePending = true;
        return S_OK;
    case zq_std_acc_get_turret_position: {
        long turret = 0;
        if (FAILED(Execute(&turret))) Fail(E_FAIL, "Invalid turret position reply", kFn);
        AddParam(out, zq_pid_index_device_position, I4(turret));
        PellumConverterRef conv;
        GetDeviceConverter(&conv.p, zqDevClassMono, I4(0), zqDevTypeMono);
        // Remembered in the converter because the choice of the grating's offset goes by this
        // property.
        if (conv.p) conv.p->SetHardwareProperty(zqpCurrentTurretPosition, I4(turret));
        return S_OK;
    }
    // Both send the same board command; PreCommandEx has already set the device number that tells
    // them apart.
    case zq_std_acc_busy_check:
    case zq_std_filterwheel_busy_check: {
        long busy = 0;
        if (FAILED(Execute(&busy))) Fail(E_FAIL, "Invalid busy reply", kFn);
        AddParam(out, zq_pid_status, Bool(busy != 0));
        return S_OK;
    }
    case zq_std_read_filterwheel: {
        long position = 0;
        if (FAILED(Execute(&position))) Fail(E_FAIL, "Invalid filter wheel reply", kFn);
        AddParam(out, zq_pid_index_device_position, I4(position));
        return S_OK;
    }
    default:
        return CZQControllerBase::PostCommandEx(cmd, in, out);
    }
}

// Registers the class under two keys, the USB product number and the controller type, so it can be
// found either way. Both use the same factory, which creates a new controller on each call.
ZQHW_REGISTER_CONTROLLERS(pellum) {
    auto make = [](const zqhw::ControllerArgs& a) { return new CZQPellumCtrlr(a.comm); };
    zqhw::AddControllerClass({zqhw::ControllerKey::kUsbProduct, CZQPellumCtrlr::kProductId, "CZQPellumCtrlr",
                              make, false, "", "", false, false});
    zqhw::AddControllerClass({zqhw::ControllerKey::kUsbControllerType, zqCTPellum, "CZQPellumCtrlr", make,
                              false, "", "", false, false});
}
