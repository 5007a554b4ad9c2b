/*
 * Turns the standard slit, shutter and mirror commands into requests to a USB board, and offers
 * homing and move helpers that poll the board until it is idle. A command goes through three steps
 * in order: the pre step checks the parameters and prepares a request, the send step executes
 * moves, and the post step executes reads and converts their replies. The prepared request is kept
 * in the controller between these steps, so the helpers hold m_requestLock from preparing to
 * executing. Commands without a case here go on to the Pellum base class.
 */
#include "zqspectro/garrow.h"

#include <cmath>
#include <cstring>

#include "qor/com/msgbox.h"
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
using spectro::Bool;
using spectro::Given;
using spectro::I4;

// Owns the one converter reference that GetDeviceConverter writes into p, and releases it on every
// way out of the scope, an exception included.
struct ConverterRef {
    IZQConverter* p = nullptr;
    ~ConverterRef() {
        if (p) p->Release();
    }
};

// A property that cannot be read comes back as 0.0, the same as a stored zero. Callers rely on
// this: the slit move refuses a zero constant, and the position read avoids dividing by it.
double SlitProperty(IZQConverter* conv, zqHardwareProperty p, long slit) {
    CComVariant v;
    return SUCCEEDED(conv->GetHardwarePropertySlits(p, static_cast<SlitLocation>(slit), &v)) ? AsDouble(v)
                                                                                             : 0.0;
}

// Gives one of three answers: a description when the code belongs to the component kind, an empty
// text when the code is known but not for this kind (8 with kind 1, or 4 with kind 2), or "Unknown
// Error(3)" for a code such as 3. The last is written into `other`, so that buffer must live as
// long as the returned pointer is used.
const char* InitErrorText(int code, long kind, char* other, size_t size) {
    if (kind == 2) {
        if (code == 8) return "Filter Wheel homing failed.";
    } else {
        switch (code) {
        case 1:
            return "Mono Drive coarse sensor homing failed.";
        case 2:
            return "Mono Drive fine sensor homing failed.";
        case 4:
            return "Turret homing failed.";
        case 5:
            return "Mono Drive hit the low limit sensor.";
        case 6:
            return "Mono Drive hit the high limit sensor.";
        case 9:
            return "Slit homing failed.";
        case 10:
            return "Mirror homing failed.";
        case 15:
            return "Mirror move to position error.";
        case 16:
            return "Mirror move received by disabled mirror.";
        default:
            break;
        }
    }
    switch (code) {
    case 1:
    case 2:
    case 4:
    case 5:
    case 6:
    case 8:
    case 9:
    case 10:
    case 15:
    case 16:
    case 170:
        return "";
    default:
        std::snprintf(other, size, "%s(%d)", "Unknown Error", code);
        return other;
    }
}

} // namespace

CZQGarrowCtrlr::CZQGarrowCtrlr(const CZQControllerComm* comm) : CZQPellumCtrlr(comm), m_reporter(this) {
    m_name = u"Garrow Controller";
    m_errHandler->SetController(m_name);
}

CZQGarrowCtrlr::~CZQGarrowCtrlr() {
    // The worker runs this class's tests: it ends before this class's members go.
    StopDiagnosticWorker();
}

// Polls about once a millisecond until the poll reports idle or fails; a failed poll ends the wait
// with its own code, while a time-out goes through Fail. The deadline is looked at only after a
// busy answer, so at least one poll takes place and a move that ends on the last poll still
// succeeds.
HRESULT CZQGarrowCtrlr::WaitWhile(const std::function<HRESULT(bool* busy)>& poll, const char* function) {
    qor::os::Deadline deadline(kReadyTimeoutMs);
    for (;;) {
        bool busy = false;
        const HRESULT hr = poll(&busy);
        if (FAILED(hr) || !busy) return hr;
        if (deadline.Expired()) Fail(kBoardTimeout, "The board did not finish the move", function);
        qor::os::Sleep(1);
    }
}

// Reads drive busy, homing busy and two register bytes from one status reply. Each output may be
// null when the caller does not want it, and none is written on failure, so callers must
// initialise what they pass.
HRESULT CZQGarrowCtrlr::ReadMotorStatus(bool* driveBusy, bool* homingBusy, uint8_t* reg1, uint8_t* reg2) {
    uint8_t b[20] = {};
    unsigned long got = 0;
    const HRESULT hr = m_loader.VendorRequestEx(1, 0xB3, 0xFD00, 0xFFFF, b, sizeof b, &got);
    if (FAILED(hr)) return hr;
    if (got < 4) return E_FAIL; // a status too short for its fields is no status
    if (driveBusy) *driveBusy = b[0] != 0;
    if (homingBusy) *homingBusy = b[1] != 0;
    if (reg1) *reg1 = b[2];
    if (reg2) *reg2 = b[3];
    return hr;
}

// Works like ReadMotorStatus for a single device, whose number is added to 0xFE00 (device 6 is
// asked as 0xFE06). The callers here use 0 and 1 for the filter wheels, 2 to 5 for the slits and 6
// and 7 for the mirrors.
HRESULT CZQGarrowCtrlr::ReadDeviceStatus(long device, bool* busy, uint8_t* reg3, uint16_t* counter) {
    uint8_t b[20] = {};
    unsigned long got = 0;
    const HRESULT hr =
        m_loader.VendorRequestEx(1, 0xB3, static_cast<uint16_t>(0xFE00 + device), 0xFFFF, b, sizeof b, &got);
    if (FAILED(hr)) return hr;
    if (got < 4) return E_FAIL;
    if (busy) *busy = b[0] != 0;
    if (reg3) *reg3 = b[1];
    // The counter arrives high byte first: 0x01, 0x2C gives 300.
    if (counter) *counter = static_cast<uint16_t>(b[2] << 8 | b[3]);
    return hr;
}

HRESULT CZQGarrowCtrlr::MoveDriveAndWait(float target, uint8_t* reg1, uint8_t* reg2) {
    {
        // Execute runs whatever request was prepared last, so the lock covers both calls. It is
        // given back before the wait, which leaves other threads free to use the board during a
        // long move.
        std::lock_guard<std::recursive_mutex> lock(m_requestLock);
        CComVariant f;
        f.vt = VT_R4;
        // The drive takes whole steps in a float: 1234.9 goes out as 1234, and -1234.9 as -1234.
        f.fltVal = std::trunc(target);
        PrepareWrite(0, 4, 0, f);
        Execute(nullptr);
    }
    // Every poll refreshes the two registers, so on success they hold the values read together
    // with the idle answer.
    return WaitWhile([&](bool* busy) { return ReadMotorStatus(busy, nullptr, reg1, reg2); },
                     "CZQGarrowCtrlr::MoveDriveAndWait");
}

HRESULT CZQGarrowCtrlr::IdentifyTurretAndWait(uint8_t* reg1, uint8_t* reg2) {
    {
        std::lock_guard<std::recursive_mutex> lock(m_requestLock);
        PrepareRead(1, 129, 1);
        Execute(nullptr);
    }
    // Identifying the turret is followed by the homing flag, not by the drive flag that
    // MoveDriveAndWait watches.
    return WaitWhile([&](bool* busy) { return ReadMotorStatus(nullptr, busy, reg1, reg2); },
                     "CZQGarrowCtrlr::IdentifyTurretAndWait");
}

// The turret number is the upper half of the second register: 0x25 gives 2. It is written even
// when the wait fails, so use it only with a success code.
HRESULT CZQGarrowCtrlr::ReadTurretId(long* turret) {
    uint8_t reg1 = 0, reg2 = 0;
    const HRESULT hr = IdentifyTurretAndWait(&reg1, &reg2);
    *turret = reg2 >> 4;
    return hr;
}

HRESULT CZQGarrowCtrlr::MoveTurretAndWait(uint8_t turret) {
    {
        std::lock_guard<std::recursive_mutex> lock(m_requestLock);
        // Callers count turrets from 1 and the board from 0: 3 goes out as 2. Zero is passed as it
        // is, so 0 and 1 select the same turret, and the subtraction cannot go below zero.
        PrepareWrite(0, 17, 0, I4(turret > 0 ? turret - 1 : turret));
        Execute(nullptr);
    }
    return WaitWhile([&](bool* busy) { return ReadMotorStatus(nullptr, busy, nullptr, nullptr); },
                     "CZQGarrowCtrlr::MoveTurretAndWait");
}

// The wait ends only when one pass over the list finds each device idle; a device that was idle in
// an earlier pass is asked again. A failed status read stops the wait at once.
HRESULT CZQGarrowCtrlr::WaitDevicesIdle(std::initializer_list<long> devices) {
    return WaitWhile(
        [&](bool* busy) {
            *busy = false;
            for (long d : devices) {
                bool b = false;
                const HRESULT hr = ReadDeviceStatus(d, &b, nullptr, nullptr);
                if (FAILED(hr)) return hr;
                *busy = *busy || b;
            }
            return S_OK;
        },
        "CZQGarrowCtrlr::WaitDevicesIdle");
}

HRESULT CZQGarrowCtrlr::HomeFilterWheels(uint8_t* reg1, uint16_t* counter1, uint8_t* reg2,
                                         uint16_t* counter2) {
    uint8_t b[20];
    // Starts the homing of both wheels. The reply bytes are not looked at; the outcome is taken
    // from the device status once both wheels are idle, because registers read earlier could
    // belong to a homing still under way.
    HRESULT hr = m_loader.VendorRequest(1, 0xB3, 0, 130, b, sizeof b);
    if (FAILED(hr)) return hr;
    hr = WaitDevicesIdle({0, 1});
    if (FAILED(hr)) return hr;
    ReadDeviceStatus(0, nullptr, reg1, counter1);
    return ReadDeviceStatus(1, nullptr, reg2, counter2);
}

// Takes a slit number from 0. The homing request counts slits from 1 and the status devices start
// at 2, so slit 0 is homed as 1 and watched as device 2, slit 3 as 4 and device 5.
HRESULT CZQGarrowCtrlr::HomeSlit(long slit, uint8_t* reg) {
    uint8_t b[20];
    HRESULT hr = m_loader.VendorRequest(1, 0xB3, static_cast<uint16_t>(slit + 1), 131, b, sizeof b);
    if (FAILED(hr)) return hr;
    hr = WaitDevicesIdle({slit + 2});
    if (FAILED(hr)) return hr;
    return ReadDeviceStatus(slit + 2, nullptr, reg, nullptr);
}

HRESULT CZQGarrowCtrlr::HomeMirrors(uint8_t* reg1, uint8_t* reg2) {
    uint8_t b[20];
    HRESULT hr = m_loader.VendorRequest(1, 0xB3, 0, 132, b, sizeof b);
    if (FAILED(hr)) return hr;
    // Both mirrors home on the one request, so both must be idle before either register is read.
    hr = WaitDevicesIdle({6, 7});
    if (FAILED(hr)) return hr;
    ReadDeviceStatus(6, nullptr, reg1, nullptr);
    return ReadDeviceStatus(7, nullptr, reg2, nullptr);
}

// Sends the position unchanged, so it must be in the board's numbering (0 front, 1 side), not the
// 2 and 3 of the mirror command's parameters. The register is read after the mirror has stopped.
HRESULT CZQGarrowCtrlr::MoveMirrorAndWait(long mirror, long position, uint8_t* reg) {
    {
        std::lock_guard<std::recursive_mutex> lock(m_requestLock);
        PrepareWrite(0, 41, static_cast<uint16_t>(mirror), I4(position));
        Execute(nullptr);
    }
    HRESULT hr = WaitDevicesIdle({mirror + 6});
    if (FAILED(hr)) return hr;
    return ReadDeviceStatus(mirror + 6, nullptr, reg, nullptr);
}

HRESULT CZQGarrowCtrlr::SetUpShutter(long setting, long mirrorPosition, bool open) {
    WriteBoardRegister(10, 0);
    WriteParameter(2, 0, false);
    WriteBoardRegister(10, 0);
    // Setting 1 writes 0 and any other setting writes 1. Board register 10 is set to 0 ahead of
    // each of the two parameter writes.
    WriteParameter(1, setting == 1 ? 0 : 1, false);
    uint8_t reg = 0;
    HRESULT hr = MoveMirrorAndWait(0, mirrorPosition, &reg);
    std::lock_guard<std::recursive_mutex> lock(m_requestLock);
    // The shutter is switched after the wait for the mirror, with the same requests, 48 to open
    // and 49 to close, as the shutter commands of the pre step.
    PrepareRead(1, open ? 48 : 49, 0);
    Execute(nullptr);
    return hr;
}

// Asks the same request as the accessory busy check but answers directly, so the mirror move's
// post step can poll it. A failed request goes through Fail and is never taken for idle.
bool CZQGarrowCtrlr::IsAccessoryBusy() {
    std::lock_guard<std::recursive_mutex> lock(m_requestLock);
    PrepareRead(1, 144, 0);
    long busy = 0;
    if (FAILED(Execute(&busy))) Fail(E_FAIL, "Invalid busy reply", "CZQGarrowCtrlr::IsAccessoryBusy");
    return busy != 0;
}

// Collects the board's initialisation errors into one message box. The reply is a run of byte
// pairs, code then device number: with kind 1, the pair 9, 3 becomes "Slit homing failed." for
// device 3. Without a reply or a line to show, no box appears.
HRESULT CZQGarrowCtrlr::ReportInitErrors(long kind) {
    uint32_t got = 0;
    std::vector<uint8_t> reply;
    {
        std::lock_guard<std::recursive_mutex> lock(m_requestLock);
        got = ReadBlock(0xFFFF, 16, 64);
        // The reply is copied while the lock is held, since a later request may overwrite the
        // shared buffer.
        reply.assign(m_reply.begin(), m_reply.begin() + got);
    }
    if (got == 0) return S_OK;
    std::string lines;
    // Stepping in pairs with i + 1 in the test leaves out a single byte at the end. Codes with an
    // empty text, such as those of the other component kind, add no line.
    for (size_t i = 0; i + 1 < reply.size(); i += 2) {
        char other[48];
        const char* text = InitErrorText(reply[i], kind, other, sizeof other);
        if (*text) lines += qor::os::Format("%45s\tDevice No = %3d\r\n", text, reply[i + 1]);
    }
    if (!lines.empty())
        qor::com::ComponentMessageBox(lines, "Initialization Error!", qor::com::MB_ICONEXCLAMATION);
    return S_OK;
}

// Runs the three busy checks as nested commands and answers true when none reports busy. It
// empties `in` first, so a caller must take what it needs from that list beforehand. All three
// checks are run even if the first already reports busy.
bool CZQGarrowCtrlr::AreMovesAllDone(IZQParameterList* in, IZQParameterList* out) {
    try {
        in->Clear();
        bool busy = false;
        ExecuteCommandExLocal(zq_std_mono_busy_check, in, out);
        busy = busy || AsBool(GetParam(out, zq_pid_mono_busy_status));
        ExecuteCommandExLocal(zq_std_acc_busy_check, in, out);
        busy = busy || AsBool(GetParam(out, zq_pid_status));
        // The accessory and filter wheel checks both answer under zq_pid_status, so the
        // accessory's answer is removed before the wheel's is read.
        out->Clear();
        ExecuteCommandExLocal(zq_std_filterwheel_busy_check, in, out);
        busy = busy || AsBool(GetParam(out, zq_pid_status));
        // A turret move is completed only once everything is idle. The flag is cleared afterwards,
        // so if the completion raises, the move stays pending for the next check.
        if (!busy && m_turretMovePending) {
            CompleteTurretMove();
            m_turretMovePending = false;
        }
        return !busy;
    } catch (const ComError& e) {
        m_errHandler->ClearError();
        m_errHandler->SetComError(e);
        m_errHandler->AddFunction("CZQGarrowCtrlr::AreMovesAllDone");
        m_errHandler->SetController(std::u16string_view(m_name));
        m_errHandler->DisplayError();
        m_errHandler->ReportErrorInfo();
        throw ComError(e.Error()); // not reached: the builder raises
    }
}

// Checks the parameters and prepares the request without executing it. A slit target out of range
// is published and its code returned, while a missing converter, bad constants or an impossible
// mirror move go through Fail.
HRESULT CZQGarrowCtrlr::PreCommandEx(long cmd, IZQParameterList* in) {
    static const char* kFn = "CZQGarrowCtrlr::SendCommandEx";
    switch (cmd) {
    case zq_std_slit_move_abs_position: {
        // Only the low 16 bits count: -1 becomes 65535 and is refused by the range test below.
        const long slit = GetParamLong(in, zq_pid_slit_number) & 0xFFFF;
        const double position = AsDouble(GetParam(in, zq_pid_slit_position));
        const long units = GetParamLong(in, zq_pid_units_default);
        ConverterRef conv;
        GetDeviceConverter(&conv.p, zqDevClassMono, I4(GetParamLong(in, zq_pid_device_number)),
                           zqDevTypeMono);
        if (!conv.p) Fail(E_POINTER, "Converter NULL", kFn);
        if (slit > 3) Fail(E_INVALIDARG, "Slit number out of range.", kFn);
        const long slitUnits = static_cast<long>(SlitProperty(conv.p, zqpSlitBaseUnits, slit));
        CComVariant target;
        const HRESULT converted = conv.p->Convert(CComVariant(position), static_cast<zqUnits>(units),
                                                  static_cast<zqUnits>(slitUnits), &target);
        const double steps = SlitProperty(conv.p, zqpSlitStepsPerUnit, slit);
        // A zero here may also be a property that could not be read. This test comes before the
        // target's range is judged, so missing constants are reported as such and not as a bad
        // width.
        if (slitUnits == 0 || steps == 0) Fail(E_INVALIDARG, "Invalid slit constants - possibly DBID", kFn);
        VARIANT_BOOL ok = VARIANT_TRUE;
        conv.p->ValidateHardwareProperty(zqDevTypeMono, static_cast<zqSubDeviceType>(1), slit, target,
                                         static_cast<zqUnits>(slitUnits), &ok);
        // Fractions of a step are cut before the range test: 1.5 units at 250 steps per unit give
        // 375, and 0.333 units give 83 rather than 83.25.
        const double count = std::trunc(AsDouble(target) * steps);
        // The board takes 16 bits of steps: a target it cannot reach, or that is no number (NaN
        // passes a range test), is refused, never cut.
        if (FAILED(converted) || !ok || !std::isfinite(position) || !(count >= 0 && count <= 0xFFFF))
            return PublishError(CLSID_ZQControllerInterface, kFn, kSlitOutOfRange,
                                "Slit target width is out of range.");
        return PrepareWrite(0, 33, static_cast<uint16_t>(slit), I4(static_cast<long>(count)));
    }
    case zq_std_slit_read_position:
        return PrepareRead(1, 32, static_cast<uint16_t>(GetParamLong(in, zq_pid_slit_number)));
    case zq_std_acc_shutter_open:
        return PrepareRead(1, 48, 0);
    case zq_std_acc_shutter_close:
        return PrepareRead(1, 49, 0);
    case zq_std_acc_mirror_move: {
        // Set to failure first, so that a move refused below cannot leave an earlier success
        // behind for the send step to act on.
        m_mirrorPrepareResult = E_FAIL;
        const CComVariant mirror = GetParam(in, zq_pid_index_device_number);
        const CComVariant position = GetParam(in, zq_pid_index_device_position);
        CComVariant m, p;
        if (!Given(mirror) || !Given(position) || FAILED(VariantChangeType(&m, &mirror, 0, VT_I2)) ||
            FAILED(VariantChangeType(&p, &position, 0, VT_I4)) || (p.lVal != 2 && p.lVal != 3) ||
            m.iVal < 0 || m.iVal > 1)
            // A move the board cannot make is refused (nothing sent), not reported as done.
            Fail(E_INVALIDARG, "Mirror move needs a mirror (0, 1) and a position (front 2, side 3).", kFn);
        // The command's positions 2 and 3 become the board's 0 and 1. The result is kept rather
        // than returned; the send step executes the request only when it is S_OK.
        m_mirrorPrepareResult = PrepareWrite(0, 41, static_cast<uint16_t>(m.iVal), I4(p.lVal - 2));
        return S_OK;
    }
    case zq_std_acc_get_mirror_position: {
        // Without a mirror number this failure stays in place, and the post step then answers with
        // an empty list instead of executing an unrelated request.
        m_mirrorPrepareResult = E_FAIL;
        const CComVariant mirror = GetParam(in, zq_pid_index_device_number);
        if (Given(mirror))
            m_mirrorPrepareResult =
                PrepareRead(1, 40, static_cast<uint16_t>(GetParamLong(in, zq_pid_index_device_number)));
        return S_OK;
    }
    case zq_std_acc_busy_check:
        return PrepareRead(1, 144, 0);
    default:
        return CZQPellumCtrlr::PreCommandEx(cmd, in);
    }
}

HRESULT CZQGarrowCtrlr::SendCommandEx(long cmd, IZQParameterList* in) {
    switch (cmd) {
    // Nothing is sent for these commands here. The two position reads and the busy check are
    // executed in the post step, where the reply is needed; executing them here too would ask the
    // board twice.
    case zq_std_slit_set_speed:
    case zq_std_slit_read_speed:
    case zq_std_slit_calibrate:
    case zq_std_slit_read_position:
    case zq_std_acc_get_mirror_position:
    case zq_std_acc_busy_check:
        return S_OK;
    case zq_std_slit_move_abs_position:
    case zq_std_acc_shutter_open:
    case zq_std_acc_shutter_close:
        return Execute(nullptr);
    case zq_std_acc_mirror_move:
        if (m_mirrorPrepareResult == S_OK) Execute(nullptr);
        return S_OK;
    // The post step runs its own nested busy checks for this command, so there is no request to
    // execute.
    case zq_std_moves_all_done_check:
        return S_OK;
    default:
        return CZQPellumCtrlr::SendCommandEx(cmd, in);
    }
}

// Executes the reads prepared by the pre step and lists their converted replies in `out`; for a
// mirror move it waits until the mirror stops.
HRESULT CZQGarrowCtrlr::PostCommandEx(long cmd, IZQParameterList* in, IZQParameterList* out) {
    static const char* kFn = "CZQGarrowCtrlr::PostCommandEx";
    switch (cmd) {
    case zq_std_init: {
        const CComVariant component = GetParam(in, pid::component_interface_ptr);
        // The variant type is tested before the pointer is touched, because other types keep
        // different data in the same place. The interface the component answers to then selects
        // the error texts: kind 1 for a monochromator, kind 2 for a filter wheel, no report for
        // anything else.
        if (Given(component) && (component.vt == VT_UNKNOWN || component.vt == VT_DISPATCH) &&
            component.punkVal) {
            CComPtr<IUnknown> probe;
            if (SUCCEEDED(
                    component.punkVal->QueryInterface(IZQMonoReqd::uuid, reinterpret_cast<void**>(&probe))))
                ReportInitErrors(1);
            else if (SUCCEEDED(component.punkVal->QueryInterface(IZQFilterWheelReqd::uuid,
                                                                 reinterpret_cast<void**>(&probe))))
                ReportInitErrors(2);
        }
        return CZQPellumCtrlr::PostCommandEx(cmd, in, out);
    }
    case zq_std_slit_read_position: {
        long steps = 0;
        if (FAILED(Execute(&steps))) Fail(E_FAIL, "Invalid slit position reply", kFn);
        const long slit = GetParamLong(in, zq_pid_slit_number) & 0xFFFF;
        ConverterRef conv;
        GetDeviceConverter(&conv.p, zqDevClassMono, I4(GetParamLong(in, zq_pid_device_number)),
                           zqDevTypeMono);
        if (!conv.p) Fail(E_POINTER, "Converter NULL", kFn);
        const double perUnit = SlitProperty(conv.p, zqpSlitStepsPerUnit, slit);
        // Reverses the step count of the slit move: 375 steps at 250 per unit give 1.5 in the
        // slit's base units, which are then converted to the units the caller asked for. A zero
        // constant gives 0.0 instead of a division by zero.
        const double value = perUnit != 0 ? steps / perUnit : 0.0;
        CComVariant result;
        conv.p->Convert(CComVariant(value),
                        static_cast<zqUnits>(SlitProperty(conv.p, zqpSlitBaseUnits, slit)),
                        static_cast<zqUnits>(GetParamLong(in, zq_pid_units_default)), &result);
        return AnswerParam(out, zq_pid_slit_position, result);
    }
    case zq_std_acc_mirror_move: {
        // A mirror move is finished within its own command, unlike a slit move, which returns
        // after sending and is followed through the busy check.
        qor::os::Deadline deadline(kReadyTimeoutMs);
        while (IsAccessoryBusy()) {
            if (deadline.Expired()) Fail(kBoardTimeout, "The mirror did not stop", kFn);
            qor::os::Sleep(1);
        }
        return S_OK;
    }
    case zq_std_acc_get_mirror_position: {
        // Emptied before the early return, so a position from an earlier command cannot be taken
        // for an answer.
        out->Clear();
        if (m_mirrorPrepareResult != S_OK) return S_OK;
        long position = -1;
        if (FAILED(Execute(&position))) Fail(E_FAIL, "Invalid mirror position reply", kFn);
        // Board positions 0 and 1 are listed as 2 (front) and 3 (side), the values the move
        // command accepts. For any other reply no position is listed.
        if (position == 0 || position == 1) {
            CComVariant v;
            v.vt = VT_INT;
            v.intVal = position == 0 ? 2 : 3;
            AddParam(out, zq_pid_index_device_position, v);
        }
        return S_OK;
    }
    case zq_std_acc_busy_check: {
        long busy = 0;
        if (FAILED(Execute(&busy))) Fail(E_FAIL, "Invalid busy reply", kFn);
        AddParam(out, zq_pid_status, Bool(busy != 0));
        return S_OK;
    }
    case zq_std_moves_all_done_check: {
        // The nested checks clear and fill the lists they are given, so the controller's own lists
        // are preferred and the caller's serve only when those are null. The answer is listed
        // afterwards, or the clearing could remove it.
        const bool done = AreMovesAllDone(m_inParams ? m_inParams : in, m_outParams ? m_outParams : out);
        // True means that all moves are done, although the mono busy check uses this same id with
        // true for busy.
        return AnswerParam(out, zq_pid_mono_busy_status, Bool(done));
    }
    default:
        return CZQPellumCtrlr::PostCommandEx(cmd, in, out);
    }
}

// Registers the class under two keys, the USB product id and the controller type, so that either
// one leads to it. Both entries share the same factory, which returns a new object for the caller
// to own.
ZQHW_REGISTER_CONTROLLERS(garrow) {
    auto make = [](const zqhw::ControllerArgs& a) { return new CZQGarrowCtrlr(a.comm); };
    zqhw::AddControllerClass({zqhw::ControllerKey::kUsbProduct, CZQGarrowCtrlr::kProductId, "CZQGarrowCtrlr",
                              make, false, "", "", false, false});
    zqhw::AddControllerClass({zqhw::ControllerKey::kUsbControllerType, zqCTGarrow, "CZQGarrowCtrlr", make,
                              false, "", "", false, false});
}
