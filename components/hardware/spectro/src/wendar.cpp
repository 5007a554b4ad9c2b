/*
 * Drives a monochromator and reads an encoder by text lines sent through m_comm, with one
 * controller class for each. A command goes through a pre step that may refuse it, a send step
 * that writes the line, and a post step that reads the reply or waits; commands not handled here
 * go on to CZQControllerBase. A monochromator move leaves its state in m_moving, m_pendingMove and
 * m_finalTarget, and the busy check in the post step acts on it, so a caller must keep polling
 * that check for a move to finish. Positions sent to and read from the drive are in the
 * converter's base units. The encoder answers several detector queries with constants, without
 * asking the device.
 */
#include "zqspectro/wendar.h"

#include <cmath>

#include "qor/os/clock.h"
#include "qor/os/text.h"
#include "zqhw/controller_interface.h"
#include "zqhw/err_handler.h"
#include "zqhw/ids.h"
#include "zqhw/param_util.h"
#include "zqhw/trace.h"
#include "zqhw/zqhardware_typelib.h"
#include "zqspectro/tesselin_based.h"

using namespace zqhw;
using zqspectro::DoubleText;

namespace {
// The busy check answers with this type: 0 for idle and -1 for busy.
CComVariant I2(short v) {
    return CComVariant(static_cast<int16_t>(v));
}

// A value that cannot be converted reads as 0.0, so a failed conversion and a true zero look alike
// to the callers.
double WendarAsDouble(const VARIANT& v) {
    CComVariant d;
    return SUCCEEDED(VariantChangeType(&d, const_cast<VARIANT*>(&v), 0, VT_R8)) ? d.dblVal : 0.0;
}

// The reply's first field is a decimal number ('.' as the mark, whatever the locale).
bool StartsWithNumber(const std::string& reply) {
    // One leading 'o' is skipped before the sign. In "o-12.5,3" the scan starts at '-', takes 12.5
    // and stops at the comma, so the reply is accepted; an empty reply, "-" or "." has no digit
    // and is refused.
    size_t i = reply.empty() || reply[0] != 'o' ? 0 : 1;
    if (i < reply.size() && (reply[i] == '-' || reply[i] == '+')) ++i;
    bool digits = false;
    while (i < reply.size() && ((reply[i] >= '0' && reply[i] <= '9') || reply[i] == '.')) {
        digits = digits || reply[i] != '.';
        ++i;
    }
    // The number must end at a comma, a line end or the end of the reply, so "12abc" is refused
    // although it begins with digits.
    return digits && (i == reply.size() || reply[i] == ',' || reply[i] == '\r' || reply[i] == '\n');
}

// Publishes the error and then throws, so control never comes back to the caller; code after a
// call to it can rely on the tested condition. The earlier error is cleared first so that the
// report holds this one.
void Report(CZQErrHandler& h, HRESULT hr, const char* text, const char* function) {
    h.ClearError();
    h.SetError(hr, text);
    h.AddFunction(function);
    h.ReportErrorInfo();
    throw ComError(hr);
}
} // namespace

// ---- Wendar III ----

CZQWendarCtrlr::CZQWendarCtrlr(const CZQControllerComm* comm) : CZQControllerBase(comm) {}

CZQWendarCtrlr::~CZQWendarCtrlr() = default;

// The text must bring its own "\r\n"; nothing is added here.
void CZQWendarCtrlr::SendLine(const std::string& text) {
    m_comm << text.c_str();
    m_comm.SendCommand(2);
}

// Gives the caller a reference to release: callers store the pointer straight into CComPtr::p,
// which adds no reference of its own. Without a device number in the list, channel 0 is used. The
// result is never null, because a missing converter ends in a throw.
IZQConverter* CZQWendarCtrlr::RequireConverter(IZQParameterList* in, const char* function) {
    IZQConverter* c = nullptr;
    CComVariant channel = GetParam(in, pid::device_number);
    if (channel.vt == VT_EMPTY) {
        channel.vt = VT_I4;
        channel.lVal = 0;
    }
    GetDeviceConverter(&c, zqDevClassMono, channel, zqDevTypeMono);
    // A move or a read without the mono's units cannot be right: refused, never skipped.
    if (!c) Report(*m_errHandler, E_POINTER, "Converter NULL", function);
    return c;
}

// Checks a command before SendCommandEx writes anything. A refusal comes back as the published
// HRESULT, while a missing converter or base unit throws ComError, so callers must be ready for
// both.
HRESULT CZQWendarCtrlr::PreCommandEx(long cmd, IZQParameterList* in) {
    static const char* kFn = "CZQWendarCtrlr::PreCommandEx";
    // No slit is driven by this controller: a width asked of it is neither set nor known.
    if (cmd == zq_std_slit_move_abs_position || cmd == zq_std_slit_read_position)
        return PublishError(CLSID_ZQControllerInterface, kFn, E_NOTIMPL, "The controller drives no slit.");
    if (cmd == zq_std_mono_move_abs_position) {
        // A target the drive cannot stand at (past the range, or none in steps) is refused with
        // the range code before anything is sent: the drive would stay where it is.
        CComPtr<IZQConverter> c;
        c.p = RequireConverter(in, kFn);
        CComVariant bu;
        qor::com::Check(c->GetHardwareProperty(zqpMonoBaseUnits, &bu));
        const long baseUnits = static_cast<long>(WendarAsDouble(bu));
        // Units of 0, or none given, mean that the target is already in the base units; the
        // conversion below then goes from the base units to themselves.
        const long units = GetParamLong(in, zq_pid_units_default);
        CComVariant tv, t;
        tv.vt = VT_R8;
        tv.dblVal = WendarAsDouble(GetParam(in, zq_pid_mono_abs_position));
        // The order matters: the raw target is tested first so that NaN or an infinity never
        // reaches Convert, and the result is tested again because a finite target can still
        // convert to a value that is not finite.
        bool ok = std::isfinite(tv.dblVal) &&
                  SUCCEEDED(c->Convert(tv, static_cast<zqUnits>(units ? units : baseUnits),
                                       static_cast<zqUnits>(baseUnits), &t)) &&
                  std::isfinite(WendarAsDouble(t));
        if (ok) {
            CComVariant check;
            check.vt = VT_R8;
            check.dblVal = WendarAsDouble(t);
            VARIANT_BOOL within = VARIANT_FALSE;
            ok = SUCCEEDED(c->ValidateHardwareProperty(zqDevTypeMono, static_cast<zqSubDeviceType>(0), 0,
                                                       check, static_cast<zqUnits>(baseUnits), &within)) &&
                 within;
        }
        // Every failed test above ends here with one code: a target that is not finite, a failed
        // conversion, a failed validation call or a position outside the limits.
        if (!ok)
            return PublishError(CLSID_ZQControllerInterface, kFn, kWavelengthOutOfRange,
                                "Wavelength target is out of range.");
    }
    return CZQControllerBase::PreCommandEx(cmd, in);
}

// Writes the line for a command and leaves any reply to PostCommandEx. The cases that return S_OK
// without writing still succeed, since their answers, if any, are made in the post step.
HRESULT CZQWendarCtrlr::SendCommandEx(long cmd, IZQParameterList* in) {
    switch (cmd) {
    case zq_std_init:
        SendLine("SR1\r\n");
        return S_OK;
    case zq_std_get_firmware_version:
    case zq_std_mono_busy_check:
        return S_OK;
    case zq_std_set_shutter:
        ZQTrace("Holvan2 can't open shutter...\n");
        return S_OK;
    case zq_std_mono_move_abs_position: {
        const double target = WendarAsDouble(GetParam(in, zq_pid_mono_abs_position));
        const long units = GetParamLong(in, zq_pid_units_default);
        CComPtr<IZQConverter> c;
        c.p = RequireConverter(in, "CZQWendarCtrlr::SendCommandEx");
        CComVariant bu;
        qor::com::Check(c->GetHardwareProperty(zqpMonoBaseUnits, &bu));
        const long baseUnits = static_cast<long>(WendarAsDouble(bu));
        CComVariant t, tv;
        tv.vt = VT_R8;
        tv.dblVal = target;
        qor::com::Check(c->Convert(tv, static_cast<zqUnits>(units ? units : baseUnits),
                                   static_cast<zqUnits>(baseUnits), &t));
        const double to = WendarAsDouble(t);
        // The drive always ends a move going upwards. From 500 down to 400 with a backlash of 10,
        // the first line sends it to 390, and 400 is kept in m_finalTarget for the busy check to
        // send. An upward move, or one to the same position, goes straight to the target.
        double first = to;
        if (m_currentPosition > to) {
            CComVariant backlash;
            qor::com::Check(c->GetHardwareProperty(zqpMonoBacklashAmount, &backlash));
            first = to - WendarAsDouble(backlash);
            m_finalTarget = to;
            m_pendingMove = 1;
        }
        SendLine("L," + DoubleText(first) + "\r\n");
        m_moving = true;
        // This is the commanded position, not a measured one; the next position read replaces it.
        // It must stay in base units because the next move compares its target with it to find the
        // direction.
        m_currentPosition = first;
        return S_OK;
    }
    case zq_std_mono_read_position:
        SendLine("D\r\n");
        return S_OK;
    default:
        return CZQControllerBase::SendCommandEx(cmd, in);
    }
}

HRESULT CZQWendarCtrlr::PostCommandEx(long cmd, IZQParameterList* in, IZQParameterList* out) {
    switch (cmd) {
    case zq_std_init:
        // No reply is read for init; the controller just gets one second before it is marked as
        // initialised.
        qor::os::Sleep(1000);
        SetInitialized(1);
        return S_OK;
    case zq_std_get_firmware_version:
        AddText(out, pid::firmware_version, u"Ostrak Wendar III Controller - Tessaron Support");
        return S_OK;
    // Besides reporting, this check carries the move forward, so a downward move stays at its
    // first stop until it is polled. With no move under way it answers 0 without touching the
    // link.
    case zq_std_mono_busy_check: {
        if (!m_moving) {
            AddParam(out, zq_pid_mono_busy_status, I2(0));
            return S_OK;
        }
        IICommunications* link = m_comm.GetCommunications();
        if (!link) return E_POINTER;
        CComVariant status;
        qor::com::Check(link->GetStatus(&status));
        CComVariant s4;
        // A status that cannot be converted becomes 0, which is below 65 and so counts as still
        // busy.
        const long st = SUCCEEDED(VariantChangeType(&s4, &status, 0, VT_I4)) ? s4.lVal : 0;
        if (st < 65) {
            // The pause limits how fast a caller's polling loop can query the link.
            qor::os::Sleep(100);
            AddParam(out, zq_pid_mono_busy_status, I2(-1));
        } else if (m_pendingMove) {
            // The first leg has ended, so the second one goes out, in the example from 390 up to
            // 400. The answer stays busy, and m_pendingMove is cleared so that the next finished
            // check reports idle instead of sending the line again.
            SendLine("L," + DoubleText(m_finalTarget) + "\r\n");
            m_currentPosition = m_finalTarget;
            m_pendingMove = 0;
            m_moving = true;
            AddParam(out, zq_pid_mono_busy_status, I2(-1));
        } else {
            m_moving = false;
            AddParam(out, zq_pid_mono_busy_status, I2(0));
        }
        return S_OK;
    }
    case zq_std_mono_read_position: {
        const HRESULT read = m_comm.ReadReply();
        // A reply that is no number is no position: the last one known stays.
        const bool number = SUCCEEDED(read) && StartsWithNumber(m_comm.LastReply());
        // The input is flushed after the reply has been judged but before either error is thrown,
        // so leftovers cannot be taken for the answer to the next command even when this read
        // fails.
        m_comm.FlushInput();
        if (FAILED(read))
            Report(*m_errHandler, read, "The position could not be read.", "CZQWendarCtrlr::PostCommandEx");
        if (!number)
            Report(*m_errHandler, E_FAIL, "The controller's position reply is not a number.",
                   "CZQWendarCtrlr::PostCommandEx");
        const double steps = m_comm.GetReplyValue(0);
        CComPtr<IZQConverter> c;
        c.p = RequireConverter(in, "CZQWendarCtrlr::PostCommandEx");
        CComVariant bu;
        qor::com::Check(c->GetHardwareProperty(zqpMonoBaseUnits, &bu));
        const long baseUnits = static_cast<long>(WendarAsDouble(bu));
        const long units = GetParamLong(in, zq_pid_units_default);
        CComVariant p, v;
        p.vt = VT_R8;
        p.dblVal = steps;
        qor::com::Check(c->Convert(p, static_cast<zqUnits>(baseUnits),
                                   static_cast<zqUnits>(units ? units : baseUnits), &v));
        AddR8(out, zq_pid_mono_abs_position, WendarAsDouble(v));
        // Set last, so a failed conversion leaves the old position in place. The value is kept in
        // base units, not in the units handed to the caller.
        m_currentPosition = steps;
        return S_OK;
    }
    default:
        return CZQControllerBase::PostCommandEx(cmd, in, out);
    }
}

// Any readable reply to the position query counts as presence; its content is not examined. A
// ComError from the link means absent and does not reach the caller.
bool CZQWendarCtrlr::IsHardwarePresent() {
    try {
        SendLine("SR1\r\n");
        SendLine("D\r\n");
        if (FAILED(m_comm.ReadReply())) return false;
        m_comm.FlushInput();
        return true;
    } catch (const ComError&) {
        return false;
    }
}

// ---- serial encoder ----

CZQSerialEncoder::CZQSerialEncoder(const CZQControllerComm* comm) : CZQControllerBase(comm) {}

CZQSerialEncoder::~CZQSerialEncoder() = default;

HRESULT CZQSerialEncoder::SendCommandEx(long cmd, IZQParameterList* in) {
    switch (cmd) {
    case zq_std_init: {
        // An encoder that is already initialised is left alone unless force_init is set, and a
        // forced init reconnects first. PostCommandEx repeats this same test and must stay in step
        // with it, or it would wait for a reply to a line that was never sent.
        const bool force = GetParamLong(in, pid::force_init) != 0;
        if (IsInitialized() && !force) return S_OK;
        if (force && m_controllerInterface) qor::com::Check(m_controllerInterface->ReConnectToController());
        m_comm << "R\r\n";
        m_comm.SendCommand(2);
        return S_OK;
    }
    case zq_std_detector_get_data:
        m_comm << "D\r\n";
        m_comm.SendCommand(2);
        return S_OK;
    // These succeed without sending anything; the queries among them get their fixed answers in
    // PostCommandEx.
    case zq_std_detector_set_exposure_time:
    case zq_std_detector_get_exposure_time:
    case zq_std_detector_set_gain:
    case zq_std_detector_read_gain:
    case zq_std_detector_read_current_temperature:
    case zq_std_detector_start:
    case zq_std_detector_status:
    case zq_std_detector_get_data_size:
    case zq_std_acc_shutter_open:
    case zq_std_acc_shutter_close:
    case zq_std_bias_set:
    case zq_std_bias_read:
        return S_OK;
    default:
        return CZQControllerBase::SendCommandEx(cmd, in);
    }
}

HRESULT CZQSerialEncoder::PostCommandEx(long cmd, IZQParameterList* in, IZQParameterList* out) {
    // Empties the output list first, so the value stands alone in it. The cases that call AddI4 or
    // AddParam directly keep what the list already holds.
    auto cleared = [&](long id, long value) {
        if (out) out->Clear();
        AddI4(out, id, value);
    };
    switch (cmd) {
    case zq_std_init: {
        const bool force = GetParamLong(in, pid::force_init) != 0;
        if (IsInitialized() && !force) return S_OK; // nothing was sent, nothing to read
        const HRESULT read = m_comm.ReadReply();
        // Init counts as done only if the first field of the reply is 97; otherwise the
        // initialised state stays as it was and E_FAIL is returned.
        if (FAILED(read) || m_comm.GetReplyValue(0) != 97) {
            ZQTrace("Failed to initialize Serial Encoder....");
            return E_FAIL;
        }
        SetInitialized(1);
        return S_OK;
    }
    case zq_std_detector_get_exposure_time:
        AddI4(out, zq_pid_integration_time, 1);
        return S_OK;
    case zq_std_detector_read_gain:
        cleared(zq_pid_gain, 1);
        return S_OK;
    case zq_std_detector_read_current_temperature:
        cleared(zq_pid_temperature, 100);
        return S_OK;
    case zq_std_detector_status: {
        CComVariant v(false);
        AddParam(out, zq_pid_status, v);
        return S_OK;
    }
    case zq_std_detector_get_data_size:
        AddI4(out, zq_pid_detector_data_size, 1);
        return S_OK;
    case zq_std_bias_read:
        cleared(zq_pid_bias_level, 1);
        return S_OK;
    case zq_std_detector_get_data: {
        // A failed read, or a reply that holds no number, is no reading: nothing is appended.
        if (const HRESULT read = m_comm.ReadReply(); FAILED(read)) return read;
        if (!StartsWithNumber(m_comm.LastReply())) {
            ZQTrace("Serial Encoder reply is not a reading.");
            return E_FAIL;
        }
        return ReadandFillResultsObject(in);
    }
    default:
        return CZQControllerBase::PostCommandEx(cmd, in, out);
    }
}

// Uses the reply that PostCommandEx has already read and checked, so it must not be called before
// that. A missing result object is not an error: the reading is dropped and S_OK returned.
HRESULT CZQSerialEncoder::ReadandFillResultsObject(IZQParameterList* in) {
    CComVariant result = GetParam(in, zq_pid_detector_result);
    if ((result.vt != VT_UNKNOWN && result.vt != VT_DISPATCH) || !result.punkVal) return S_OK;
    CComPtr<IZQResultsObject> results;
    if (FAILED(result.punkVal->QueryInterface(IZQResultsObject::uuid, reinterpret_cast<void**>(&results))) ||
        !results)
        return E_NOINTERFACE;
    CComPtr<IZQDataObject> data;
    qor::com::Check(results->GetFirstDataObject(&data.p));
    if (!data) return E_POINTER;
    CComPtr<IZQDataProvider> provider;
    qor::com::Check(data->QueryInterface(IZQDataProvider::uuid, reinterpret_cast<void**>(&provider)));
    // Clearing first leaves the provider with exactly one point, the latest reading.
    qor::com::Check(provider->Clear());
    CComVariant v;
    v.vt = VT_R8;
    v.dblVal = m_comm.GetReplyValue(0);
    return provider->AppendDataPoint(v);
}
