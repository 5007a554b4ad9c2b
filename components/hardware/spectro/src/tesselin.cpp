/*
 * Turns numbered commands into a controller's text commands in three steps: the pre step checks
 * the request and works out motor steps, the send step writes and sends the text, and the post
 * step reads the reply and records the new state. The steps pass their results through members
 * such as m_componentBase, m_moveDelta and m_requestedState, so one command's steps must run in
 * that order. A monochromator move also runs a complete position read inside its pre step. A move
 * downwards has two legs, and the second waits for a later busy check. Commands not handled here
 * go on to CZQTesselinBasedCtrl.
 */
#include "zqspectro/tesselin.h"

#include <cmath>

#include "qor/os/clock.h"
#include "qor/os/text.h"
#include "variant_args.h"
#include "zqhw/err_handler.h"
#include "zqhw/ids.h"
#include "zqhw/param_util.h"
#include "zqhw/zqhardware_typelib.h"
#include "zqspectro/legacy_config.h"

using namespace zqhw;
using namespace zqspectro;
using zqhw::spectro::Bool;
using zqhw::spectro::Typed;

namespace {
enum TesselinStep {
    kTesselinPre,
    kTesselinSend,
    kTesselinPost,
    kLocal,
    kAllDone,
    kInitStates,
    kReadWavelength
};

// A null list is accepted and ignored, so a post step can run for its effect on the stored state
// alone. By default the list is emptied first, which leaves the new value as its only entry.
void List(IZQParameterList* out, long id, const VARIANT& v, bool clear = true) {
    if (!out) return;
    if (clear) out->Clear();
    out->AddParameter(v, static_cast<zqParamId>(id));
}

void ListR8(IZQParameterList* out, long id, double value) {
    CComVariant v;
    v.vt = VT_R8;
    v.dblVal = value;
    List(out, id, v);
}

// A value that cannot be converted to a double counts as 0, so callers cannot tell it from a real
// 0.
double ParamDouble(IZQParameterList* in, long id) {
    CComVariant v = GetParam(in, id);
    CComVariant d;
    if (FAILED(VariantChangeType(&d, &v, 0, VT_R8))) return 0;
    return d.dblVal;
}

// A list that cannot be created raises, so callers use the result without a null test.
CComPtr<IZQParameterList> TesselinNewList() {
    CComPtr<IZQParameterList> l;
    qor::com::Check(l.CoCreateInstance(CLSID_ZQParameterList));
    return l;
}
} // namespace

CZQTesselinCtrlr::CZQTesselinCtrlr(const CZQControllerComm* comm) : CZQTesselinBasedCtrl(comm) {
    m_name = u"Tesselin";
    m_gainNames = {{0, u"x 1"}, {1, u"x 10"}, {2, u"x 100"}, {3, u"x 1000"}, {4, u"Autogain"}};
    // Taken after the names are assigned, because assigning to a container can invalidate
    // iterators into it.
    m_gainCursor = m_gainNames.end();
}

CZQTesselinCtrlr::~CZQTesselinCtrlr() {
    // This object holds its own reference to the detector and gives it back here.
    if (m_detector) m_detector->Release();
}

const char* CZQTesselinCtrlr::LogName(int step) const {
    switch (step) {
    case kTesselinPre:
        return "CZQTesselinCtrlr::PreCommandEx";
    case kTesselinSend:
        return "CZQTesselinCtrlr::SendCommandEx";
    case kTesselinPost:
        return "CZQTesselinCtrlr::PostCommandEx";
    case kLocal:
        return "CZQTesselinCtrlr::ExecuteCommandExLocal";
    case kAllDone:
        return "CZQTesselinCtrlr::AreMovesAllDone";
    case kInitStates:
        return "CZQTesselinCtrlr::InitializeComponentStates";
    default:
        return "CZQRodwickCtrlr::ReadWavelength";
    }
}

// The backlash is taken off as well, so the first leg runs past the target and the second comes
// back up to it. With delta -100 and backlash 20, the value handed to RoundSteps is -120.
double CZQTesselinCtrlr::FirstStepsDown(double delta, double backlash) const {
    return RoundSteps(delta - backlash);
}

// Runs in the pre step of each init. A mode that already exists is left alone, so repeating the
// init neither adds it twice nor resets its value.
HRESULT CZQTesselinCtrlr::InitializeOperatingModes() {
    if (!GetLocalOperatingMode(zqDevOpModeAcqHWTimeBased)) {
        auto* hw = new CZQOperatingMode(zqDevOpModeAcqHWTimeBased, u"HW Time Based");
        hw->m_value = Bool(false);
        AppendOperatingMode(zqDevOpModeAcqHWTimeBased, hw);
    }
    if (!GetLocalOperatingMode(zqDevOpModeAcqAllowIntermediateRead)) {
        auto* ir = new CZQOperatingMode(zqDevOpModeAcqAllowIntermediateRead, u"HW Allow Intermediate Read");
        ir->m_value = Bool(true);
        AppendOperatingMode(zqDevOpModeAcqAllowIntermediateRead, ir);
    }
    return S_OK;
}

// Returns null only when quiet is set; otherwise a missing converter raises. The caller takes over
// the reference that comes with the pointer.
IZQConverter* CZQTesselinCtrlr::RequireConverter(long dev, const char* function, bool quiet) {
    IZQConverter* c = MonoConverter(dev);
    if (!c && !quiet) Fail(E_POINTER, "Converter NULL", function, false);
    return c;
}

// ---- pre step ----

void CZQTesselinCtrlr::MoveStepsForMono(IZQParameterList* in) {
    const char* fn = LogName(kTesselinPre);
    const long dev = GetParamLong(in, pid::device_number);
    const double target = ParamDouble(in, zq_pid_mono_abs_position);
    const long units = GetParamLong(in, zq_pid_units_default);
    CComPtr<IZQConverter> c;
    // Assigning to p adds no reference, so the CComPtr simply releases the one it was handed when
    // the method ends.
    c.p = RequireConverter(dev, fn);
    const long baseUnits = static_cast<long>(ConverterProperty(c, zqpMonoBaseUnits));
    const double spu = ConverterProperty(c, zqpMonoStepsPerUnit);
    const double current = ConverterProperty(c, zqpMonoCurrentGrating);
    const double base = ConverterProperty(c, zqpMonoBaseGrating);
    // ConverterProperty also gives 0 for a value that is not a number, so this test catches
    // unreadable constants as well as zero ones, before base is used as a divisor.
    if (baseUnits == 0 || spu == 0 || current == 0 || base == 0)
        Fail(E_INVALIDARG, "Invalid Mono constants - possibly DBID", fn, false);
    CComVariant t;
    t.vt = VT_R8;
    t.dblVal = target;
    CComVariant converted;
    // A request without units is taken to be in base units already, so it converts from base units
    // to base units.
    qor::com::Check(c->Convert(t, static_cast<zqUnits>(units ? units : baseUnits),
                               static_cast<zqUnits>(baseUnits), &converted));
    // The result is not tested here: if the change fails the type is not VT_R8, and the next check
    // reports the target as out of range.
    VariantChangeType(&converted, &converted, 0, VT_R8);
    // A target with no finite position in steps (NaN, an infinity, one that overflows) is out
    // of range whatever the limits say.
    if (!std::isfinite(target) || converted.vt != VT_R8 ||
        !BoardSteps(converted.dblVal * spu * current / base))
        throw ComError(kWavelengthOutOfRange);
    // Scales steps per unit from the base grating to the current one. With 10 steps per unit, a
    // current grating of 1200 and a base of 600, the ratio is 2 and one unit takes 20 steps, so a
    // target of 500 lies at step 10000.
    const double ratio = current / base;
    CComVariant check;
    check.vt = VT_R8;
    // The limits are checked against the scaled position, not the requested one: in the same
    // example 500 is checked as 1000.
    check.dblVal = converted.dblVal * ratio;
    VARIANT_BOOL ok = VARIANT_TRUE;
    qor::com::Check(c->ValidateHardwareProperty(zqDevTypeMono, static_cast<zqSubDeviceType>(0), 0, check,
                                                static_cast<zqUnits>(baseUnits), &ok));
    if (!ok) throw ComError(kWavelengthOutOfRange);
    // Only a target the drive can reach asks the board where it stands.
    ReadWavelength(dev);
    const double spbu = spu * ratio;
    const double backlash = ConverterProperty(c, zqpMonoBacklashAmount);
    m_targetPosition[m_componentBase] = converted.dblVal * spbu;
    m_moveDelta = m_targetPosition[m_componentBase] - m_currentPosition[m_componentBase];
    // A move up needs one leg. A small difference can round to 0, for instance 0.3, and the send
    // step then sends nothing.
    if (m_moveDelta > 0) {
        m_moveDelta = RoundSteps(m_moveDelta);
        m_monoFirstText = DoubleText(m_moveDelta);
    } else if (m_moveDelta < 0) {
        // The backlash constant is scaled with the same steps per unit as the target. m_moveDelta
        // stays negative after the subtraction, and that sign is what tells the send step to queue
        // a second leg.
        m_backlashSteps = backlash * spbu;
        m_moveDelta = FirstStepsDown(m_moveDelta, m_backlashSteps);
        m_monoFirstText = DoubleText(m_moveDelta);
        m_monoSecondText = DoubleText(m_backlashSteps);
    }
    m_moveText = m_monoFirstText;
    m_backlashText = m_monoSecondText;
}

// Selecting the device comes first because the later steps index their state arrays through
// m_componentBase. PreCheckShared returns true when a command needs no more preparation; for a
// slit move it only checks and stores the slit number, and the switch goes on to work out the
// steps.
HRESULT CZQTesselinCtrlr::PreCommandEx(long cmd, IZQParameterList* in) {
    const char* fn = LogName(kTesselinPre);
    try {
        SelectDevice(in, fn);
        if (IsDetectorCommand(cmd)) return DetectorPre(cmd, in);
        if (PreCheckShared(cmd, in, fn)) return S_OK;
        switch (cmd) {
        case zq_std_mono_move_abs_position:
            MoveStepsForMono(in);
            return S_OK;
        case zq_std_mono_read_position:
            return S_OK;
        case zq_std_slit_move_abs_position:
            SlitMoveSteps(in, fn);
            return S_OK;
        default:
            break;
        }
    } catch (const ComError& e) {
        // The two out-of-range codes come back as a published error result, while other errors are
        // raised again with this method's name added.
        return PublishTargetError(e, fn, "Slit target is out of range.");
    }
    return CZQTesselinBasedCtrl::PreCommandEx(cmd, in);
}

// ---- send step ----

HRESULT CZQTesselinCtrlr::SendCommandEx(long cmd, IZQParameterList* in) {
    const char* fn = LogName(kTesselinSend);
    if (IsDetectorCommand(cmd)) {
        try {
            return DetectorSend(cmd, in);
        } catch (const ComError& e) {
            Rethrow(e, fn);
        }
    }
    // Stays 0 for commands written by the switch; a table row replaces it with its own mode.
    int mode = 0;
    try {
        const std::string dev = GetParameterString(in, pid::device_number);
        const std::string devText = dev.empty() ? "0" : dev;
        auto field = [&](long id) { return GetParameterString(in, id); };
        // The table is tried first and writes the whole text for the commands it knows. The switch
        // handles those whose text depends on worked-out steps or on a chosen letter.
        if (!WriteTableCommand(Dialect::kTesselin, cmd, in, &mode)) switch (cmd) {
            case zq_std_mono_move_abs_position:
                // The motor already stands at the target, so nothing is written and there is no
                // confirmation to wait for.
                if (m_moveDelta == 0) return S_OK;
                m_comm << ("F" + devText).c_str() << m_monoFirstText.c_str();
                if (m_moveDelta < 0) {
                    // The second leg is kept as one finished string, commas included, because
                    // MonoBusyAnswer later sends it as it is once the motor reports idle. For
                    // device 0 and a backlash of 20 it is "F0,20".
                    m_pendingMonoCommand = "F" + devText + "," + m_monoSecondText;
                    m_monoSecondPending = true;
                }
                break;
            case zq_std_slit_move_abs_position:
                // False means the slit needs no move, and nothing has been written.
                if (!WriteSlitMove(in)) return S_OK;
                break;
            // These commands need no text of their own. The three position queries are answered in
            // the post step from remembered state, and the all-done check runs its own busy
            // commands there.
            case zq_std_acc_get_shutter_position:
            case zq_std_acc_get_turret_position:
            case zq_std_acc_get_mirror_position:
            case zq_std_moves_all_done_check:
                return S_OK;
            case zq_std_acc_move_turret_position: {
                const long state = m_requestedState[m_componentBase + kEntryTurret];
                if (state != 0 && state != 1) return E_INVALIDARG; // refused by the pre step already
                // The position is coded in the letter itself: state 0 for device 1 is sent as
                // "b1", state 1 as "a1".
                m_comm << ((state == 0 ? "b" : "a") + devText).c_str();
                break;
            }
            case zq_std_acc_mirror_move: {
                const std::string mirror = field(zq_pid_index_device_number);
                const std::string position = field(zq_pid_index_device_position);
                const char* letter = MirrorLetter(mirror, position);
                if (!letter) Fail(E_INVALIDARG, nullptr, fn, true);
                m_accessoryIndex = static_cast<short>(mirror == "1" ? 1 : 0);
                // MirrorLetter has already refused anything but mirrors 0 and 1 and positions 2
                // and 3, so the two-way choices here are complete. The post step copies this entry
                // into m_currentState through the same m_accessoryIndex.
                m_requestedState[m_componentBase + kEntryFirstMirror + m_accessoryIndex] =
                    position == "2" ? 2 : 3;
                m_comm << (letter + devText).c_str();
                break;
            }
            default:
                // The base class sends its own text, so this returns directly and skips the
                // SendStep below.
                return CZQTesselinBasedCtrl::SendCommandEx(cmd, in);
            }
    } catch (const ComError& e) {
        Rethrow(e, fn);
    }
    // Placed outside the try block because SendStep adds the function name to errors itself;
    // inside, the error would be wrapped twice.
    SendStep(mode, fn);
    return S_OK;
}

// ---- post step ----

void CZQTesselinCtrlr::ListMonoPosition(IZQParameterList* in, IZQParameterList* out) {
    const char* fn = LogName(kTesselinPost);
    qor::com::Check(m_comm.ReadReply());
    const double steps = m_comm.GetReplyValue(0);
    // Stored before the converter is looked up, so during initialisation the position is known
    // even when no converter exists yet.
    m_currentPosition[m_componentBase] = steps;
    const long dev = GetParamLong(in, pid::device_number);
    const long units = GetParamLong(in, zq_pid_units_default);
    CComPtr<IZQConverter> c;
    c.p = RequireConverter(dev, fn, m_initialising);
    if (!c) return;
    const double spu = ConverterProperty(c, zqpMonoStepsPerUnit);
    const double current = ConverterProperty(c, zqpMonoCurrentGrating);
    const double base = ConverterProperty(c, zqpMonoBaseGrating);
    const long baseUnits = static_cast<long>(ConverterProperty(c, zqpMonoBaseUnits));
    // The internal read-back (before a move) names no units: the position stays in base units.
    const long wanted = units ? units : baseUnits;
    // Without a current grating there is no scale to divide by, so the position is listed as 0
    // instead of raising an error.
    if (current == 0) {
        ListR8(out, zq_pid_mono_abs_position, 0.0);
        return;
    }
    if (spu == 0 || base == 0) Fail(E_INVALIDARG, "Invalid Mono constants - possibly DBID", fn, false);
    // The inverse of the scale used for a move: 10 steps per unit, base 600 and current 1200 give
    // 20, so step 10000 reads back as 500 base units.
    const double spbu = spu / base * current;
    CComVariant p;
    p.vt = VT_R8;
    p.dblVal = steps / spbu;
    CComVariant converted;
    qor::com::Check(c->Convert(p, static_cast<zqUnits>(baseUnits), static_cast<zqUnits>(wanted), &converted));
    VariantChangeType(&converted, &converted, 0, VT_R8);
    ListR8(out, zq_pid_mono_abs_position, converted.dblVal);
}

// PostShared takes the commands that have the same answer in each dialect and returns true when it
// has dealt with one. What neither it nor the switch knows goes to the base class, outside the try
// block, since that method wraps its own errors.
HRESULT CZQTesselinCtrlr::PostCommandEx(long cmd, IZQParameterList* in, IZQParameterList* out) {
    const char* fn = LogName(kTesselinPost);
    try {
        if (IsDetectorCommand(cmd)) return DetectorPost(cmd, in, out);
        if (PostShared(cmd, in, out, fn)) return S_OK;
        switch (cmd) {
        case zq_std_mono_read_position:
            ListMonoPosition(in, out);
            return S_OK;
        case zq_std_acc_get_turret_position:
            List(out, zq_pid_index_device_position,
                 Typed(m_currentState[m_componentBase + kEntryTurret], VT_I4));
            return S_OK;
        case zq_std_read_filterwheel:
            qor::com::Check(m_comm.ReadReply());
            ListR8(out, zq_pid_index_device_position, m_comm.GetReplyValue(0));
            return S_OK;
        case zq_std_bias_read:
            qor::com::Check(m_comm.ReadReply());
            ListR8(out, zq_pid_bias_level, m_comm.GetReplyValue(0));
            return S_OK;
        case zq_std_ttl_read_output:
        case zq_std_ttl_read_input:
            qor::com::Check(m_comm.ReadReply());
            ListR8(out, zq_pid_ttl_input_port_values, m_comm.GetReplyValue(0));
            return S_OK;
        case zq_std_moves_all_done_check:
            return AreMovesAllDone(cmd, in, out);
        // The send step has already read the confirmation of these commands, and they carry no
        // value to list or store.
        case zq_std_mono_set_speed:
        case zq_std_slit_set_speed:
        case zq_std_slit_calibrate:
        case zq_std_move_filterwheel:
        case zq_std_bias_set:
        case zq_std_ttl_write_output:
        case zq_std_mono_stop:
            return S_OK;
        default:
            break;
        }
    } catch (const ComError& e) {
        Rethrow(e, fn);
    }
    return CZQTesselinBasedCtrl::PostCommandEx(cmd, in, out);
}

// ---- local pipelines ----

HRESULT CZQTesselinCtrlr::ExecuteCommandExLocal(long cmd, IZQParameterList* in, IZQParameterList* out) {
    // Runs a whole command from inside another one. A step ends the sequence early by raising; the
    // results the steps return are not examined.
    try {
        PreCommandEx(cmd, in);
        SendCommandEx(cmd, in);
        PostCommandEx(cmd, in, out);
    } catch (const ComError& e) {
        Rethrow(e, LogName(kLocal));
    }
    return S_OK;
}

// Runs for its side effect: ListMonoPosition stores the step count in m_currentPosition. The
// listed wavelength is dropped together with the local list.
HRESULT CZQTesselinCtrlr::ReadWavelength(long deviceNumber) {
    try {
        auto in = TesselinNewList();
        auto out = TesselinNewList();
        AddI4(in, pid::device_number, deviceNumber);
        ExecuteCommandExLocal(zq_std_mono_read_position, in, out);
    } catch (const ComError& e) {
        Rethrow(e, LogName(kReadWavelength));
    }
    return S_OK;
}

HRESULT CZQTesselinCtrlr::AreMovesAllDone(long, IZQParameterList* in, IZQParameterList* out) {
    try {
        CComPtr<IZQSystemReqd> mono, wheel;
        // Each busy command is sent only when a device of that kind is found, so a controller
        // without a filter wheel is not asked about one. Without the device, its busy flag keeps
        // the value it had.
        mono.p = GetControlledDevice(zqDevClassMono, zqDevTypeMono, -1);
        wheel.p = GetControlledDevice(zqDevClassAccessory, zqDevTypeFW, -1);
        auto local = TesselinNewList();
        auto localOut = TesselinNewList();
        (void)in;
        if (mono) {
            ExecuteCommandExLocal(zq_std_mono_busy_check, local, localOut);
            ExecuteCommandExLocal(zq_std_acc_busy_check, local, localOut);
        }
        if (wheel) ExecuteCommandExLocal(zq_std_filterwheel_busy_check, local, localOut);
        // The post step's own steps must not use the caller's in list: it may be shared.
        List(out, zq_pid_mono_busy_status,
             Bool(m_monoBusy == 0 && m_accessoryBusy == 0 && m_filterWheelBusy == 0));
    } catch (const ComError& e) {
        Rethrow(e, LogName(kAllDone));
    }
    return S_OK;
}

// Brings both devices to a known state rather than only asking for it: positions are read, but
// mirrors, shutter and turret are actually driven. The first error ends the sequence, so later
// components keep their old state.
HRESULT CZQTesselinCtrlr::InitializeComponentStates(IZQParameterList*) {
    // While this is set, a position reply without a converter is accepted quietly. It has to be
    // cleared on the error path as well, before Rethrow leaves the method.
    m_initialising = true;
    try {
        auto in = TesselinNewList();
        auto out = TesselinNewList();
        for (long dev = 0; dev <= 1; ++dev) {
            // The input list is reused and AddI4 adds to it, so it is emptied before each command
            // to keep out the parameters of the previous one.
            in->Clear();
            AddI4(in, pid::device_number, dev);
            ExecuteCommandExLocal(zq_std_mono_read_position, in, out);
            for (long slit = 0; slit <= 3; ++slit) {
                in->Clear();
                AddI4(in, pid::device_number, dev);
                AddI4(in, zq_pid_slit_number, slit);
                ExecuteCommandExLocal(zq_std_slit_read_position, in, out);
            }
            for (long mirror = 0; mirror <= 1; ++mirror) {
                in->Clear();
                AddI4(in, pid::device_number, dev);
                AddI4(in, zq_pid_index_device_number, mirror);
                AddI4(in, zq_pid_index_device_position, 2);
                ExecuteCommandExLocal(zq_std_acc_mirror_move, in, out);
            }
            in->Clear();
            AddI4(in, pid::device_number, dev);
            ExecuteCommandExLocal(zq_std_acc_shutter_close, in, out);
            in->Clear();
            AddI4(in, pid::device_number, dev);
            AddI4(in, zq_pid_index_device_type, 2);
            AddI4(in, zq_pid_index_device_number, 0);
            AddI4(in, zq_pid_index_device_position, 0);
            ExecuteCommandExLocal(zq_std_acc_move_turret_position, in, out);
        }
    } catch (const ComError& e) {
        m_initialising = false;
        Rethrow(e, LogName(kInitStates));
    }
    m_initialising = false;
    return S_OK;
}

// ---- hardware configuration ----

HRESULT CZQTesselinCtrlr::ReadHardwareConfig() {
    const char* fn = "CZQTesselinCtrlr::ReadHardwareConfig";
    // Remembers the communication time-out and puts it back on every way out, including the raised
    // errors below.
    TimeOutKeeper keep(m_comm);
    CZQLegacyConfigHardware config(this, m_comm);
    long running = 0;
    try {
        // A result of 0 means the main program is not running; version and controller id are then
        // not requested. The configuration is still read before that is reported as a failure.
        running = config.WaitForMainProgram();
        if (running) {
            config.ReadFirmwareVersion();
            config.ReadControllerId();
        }
    } catch (const ComError& e) {
        // Cleared before raising, so a later init does not take the controller for already
        // initialised.
        SetInitialized(0);
        Rethrow(e, fn);
    }
    ReadLegacyConfiguration(config, m_hardwareConfig, fn);
    // Nothing could be asked of a controller that does not run its main program.
    if (!running) Fail(E_FAIL, "The controller does not run its main program.", fn, false);
    return S_OK;
}

HRESULT CZQTesselinCtrlr::WriteHardwareConfig() {
    // The configuration of these controllers is edited by the configuration program only.
    CZQLegacyConfigHardware config(this, m_comm);
    return S_OK;
}
