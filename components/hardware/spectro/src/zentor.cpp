/*
 * Runs a spectrometer controller with its grating drive, slits, mirrors, turret and filter wheel
 * by short text commands. A command goes through three steps: the pre step checks it and prepares
 * the texts of a grating move, the send step writes and confirms the line, and the post step reads
 * the reply and fills the output list. The steps share members such as m_gratingMoveText and
 * m_filterWheel, so they must run in that order for one command at a time. Shared helpers get the
 * first chance at a command, and what is left over goes to CZQTesselinBasedCtrl. The hardware
 * configuration is read and written separately through m_pLegacyConfig, and writing needs an
 * earlier successful read.
 */
#include "zqspectro/zentor.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "qor/os/text.h"
#include "variant_args.h"
#include "zqhw/err_handler.h"
#include "zqhw/ids.h"
#include "zqhw/param_util.h"
#include "zqhw/zqhardware_typelib.h"
#include "zqspectro/legacy_config.h"

using namespace zqhw;
using namespace zqspectro;
using zqhw::spectro::R8;
using zqhw::spectro::Typed;

namespace {
const char* kZentorPre = "CZQZentorCtrlr::PreCommandEx";
const char* kZentorSend = "CZQZentorCtrlr::SendCommandEx";
const char* kZentorPost = "CZQZentorCtrlr::PostCommandEx";
const char* kZentorInitStates = "CZQZentorCtrlr::InitializeComponentStates";
const char* kZentorAllDone = "CZQRodwickCtrlr::AreMovesAllDone";

// A value that cannot be converted reads as 0, which callers cannot tell from a true zero.
double ZentorAsDouble(const VARIANT& v) {
    CComVariant d;
    return SUCCEEDED(VariantChangeType(&d, const_cast<VARIANT*>(&v), 0, VT_R8)) ? d.dblVal : 0.0;
}

long ZentorAsLong(const VARIANT& v) {
    CComVariant l;
    return SUCCEEDED(VariantChangeType(&l, const_cast<VARIANT*>(&v), 0, VT_I4)) ? l.lVal : 0;
}

// Replaces the whole content of the list, so the answer is the only parameter left in it. A null
// list is accepted and the answer dropped.
void ZentorListed(IZQParameterList* out, long id, const VARIANT& v) {
    if (!out) return;
    out->Clear();
    out->AddParameter(v, static_cast<zqParamId>(id));
}

// Throws ComError if the list cannot be created, so the result needs no null test.
CComPtr<IZQParameterList> ZentorNewList() {
    CComPtr<IZQParameterList> l;
    qor::com::Check(l.CoCreateInstance(CLSID_ZQParameterList));
    return l;
}

// Throws if the converter refuses the value, so a failed conversion does not pass for position 0.
double Converted(IZQConverter* c, double value, long from, long to) {
    CComVariant out;
    qor::com::Check(c->Convert(R8(value), static_cast<zqUnits>(from), static_cast<zqUnits>(to), &out));
    return ZentorAsDouble(out);
}

} // namespace

CZQZentorCtrlr::CZQZentorCtrlr(const CZQControllerComm* comm) : CZQTesselinBasedCtrl(comm) {
    m_name = u"Zentor";
    m_errHandler->SetController(std::u16string_view(m_name));
    m_rules.pendingBusyAsShort = true;
    m_rules.checkSlitTarget = true;
    m_rules.absentMirrorIsFirst = true;
    // The helper keeps working for this controller and is owned by it, so it goes away together
    // with it.
    m_pLegacyConfig = std::make_unique<CZQLegacyConfigHardware>(this, m_comm);
}

CZQZentorCtrlr::~CZQZentorCtrlr() = default;

// ---- pre step ----

void CZQZentorCtrlr::GratingMoveSteps(IZQParameterList* in) {
    const long dev = GetParamLong(in, pid::device_number);
    const double target = ZentorAsDouble(GetParam(in, zq_pid_mono_abs_position));
    const long units = GetParamLong(in, zq_pid_units_default);
    CComPtr<IZQConverter> c;
    c.p = MonoConverter(dev);
    if (!c) Fail(E_POINTER, nullptr, kZentorPre, false);
    const long baseUnits = static_cast<long>(ConverterProperty(c, zqpMonoBaseUnits));
    // Units of 0, or none given, stand for m_workingUnits, which the init command sets to the
    // mono's base units.
    const double converted = Converted(c, target, units ? units : m_workingUnits, m_workingUnits);
    const double base = ConverterProperty(c, zqpMonoBaseGrating);
    const double current = ConverterProperty(c, zqpMonoCurrentGrating);
    // Base is the divisor here and current is the divisor when a position is read back, so neither
    // may be zero.
    if (base == 0 || current == 0) Fail(E_FAIL, "Zero grating density", kZentorPre, false);
    const double t = converted * current / base;
    // A target with no finite position (NaN, an infinity, one that overflows) is out of range
    // whatever the limits say.
    if (!std::isfinite(target) || !BoardSteps(t)) throw ComError(kWavelengthOutOfRange);
    VARIANT_BOOL ok = VARIANT_TRUE;
    // The limits are tested against the scaled position t, not against the number the caller gave.
    qor::com::Check(c->ValidateHardwareProperty(zqDevTypeMono, static_cast<zqSubDeviceType>(0), 0, R8(t),
                                                static_cast<zqUnits>(baseUnits), &ok));
    if (!ok) throw ComError(kWavelengthOutOfRange);
    // Reached only when each check has passed, so a refused target leaves the earlier target and
    // move texts untouched.
    m_targetPosition[0] = t;
    // The grating always arrives from below. From 250 down to 200 with a backlash of 5, the first
    // move goes to 195, and 200 is kept in m_gratingFinalText for a second move. An upward or zero
    // move needs one command.
    if (t - m_currentPosition[0] >= 0) {
        m_gratingMoveText = DoubleText(t);
    } else {
        m_monoSecondPending = true;
        m_gratingMoveText = DoubleText(t - ConverterProperty(c, zqpMonoBacklashAmount));
        m_gratingFinalText = DoubleText(t);
    }
}

// Calibrates by keeping an offset with the device instead of sending the calibrate command. It
// sets the motor to the base grating position and adds the change in the motor's reading to the
// stored offset: with an old offset of 20 and readings of 1000 before and 1030 after, the new one
// is 50. It does nothing if the converter or the device is not found.
void CZQZentorCtrlr::SoftwareCalibration(IZQParameterList* in) {
    const long dev = GetParamLong(in, pid::device_number);
    const double position = ZentorAsDouble(GetParam(in, zq_pid_mono_abs_position));
    CComPtr<IZQConverter> c;
    c.p = MonoConverter(dev);
    CComPtr<IZQSystemReqd> device;
    device.p = GetControlledDevice(zqDevClassMono, zqDevTypeMono, dev);
    if (!c || !device) return;
    // The offset is kept per turret position, so the property to change depends on the turret
    // position known to the converter.
    const long property = OffsetProperty(static_cast<long>(ConverterProperty(c, zqpCurrentTurretPosition)));
    CComVariant base;
    qor::com::Check(c->ConvertToBaseGrating(
        R8(position), static_cast<zqUnits>(GetParamLong(in, zq_pid_units_default)), &base));
    const double b = ZentorAsDouble(base);
    // The position is the caller's: one the controller's motor cannot be set to is refused
    // before anything is sent.
    if (!std::isfinite(b) || std::fabs(b) >= 2147483648.0) qor::com::Check(E_INVALIDARG);
    CComVariant oldV;
    device->GetDeviceConfigProperty(static_cast<zqDeviceConfigProperty>(property), &oldV);
    long s0 = 0, s1 = 0;
    // The two reads must stand on either side of SetMotorPosition, since their difference is what
    // the offset grows by.
    ReadMotorPosition(dev, &s0);
    SetMotorPosition(dev, b);
    ReadMotorPosition(dev, &s1);
    CComVariant missing = CComVariant::Missing();
    qor::com::Check(device->SetDeviceConfigProperty(zqDevConfigUseSoftwareOffset, Typed(1, VT_I4), missing,
                                                    missing, missing));
    // The difference is added to the old offset and does not replace it, so repeated calibrations
    // add up.
    qor::com::Check(device->SetDeviceConfigProperty(static_cast<zqDeviceConfigProperty>(property),
                                                    Typed(ZentorAsLong(oldV) + (s1 - s0), VT_I4), missing,
                                                    missing, missing));
    m_targetPosition[0] = b;
    // Saving needs the IZQDeviceReqd interface; a device without it keeps the new offset but is
    // not saved here.
    CComPtr<IZQDeviceReqd> dr;
    if (SUCCEEDED(device->QueryInterface(IZQDeviceReqd::uuid, reinterpret_cast<void**>(&dr))) && dr)
        dr->Save();
    // The index is checked because the device number comes from the caller and these arrays end at
    // kMaxDevice.
    if (dev >= 0 && dev <= kMaxDevice) m_offsetApplied[dev] = m_offsetInUse[dev] = 1;
    m_gratingMoveText = DoubleText(b);
}

// Prepares a command before anything is written for it. PreCheckShared returns true when it has
// dealt with the command completely. A ComError from the checks is turned into a published
// HRESULT, whereas errors from the base class call at the end pass through unchanged.
HRESULT CZQZentorCtrlr::PreCommandEx(long cmd, IZQParameterList* in) {
    try {
        if (PreCheckShared(cmd, in, kZentorPre)) return S_OK;
        switch (cmd) {
        case zq_std_mono_move_abs_position:
            GratingMoveSteps(in);
            return S_OK;
        case zq_std_mono_calibrate:
            // A nonzero parameter_value asks the controller itself to calibrate, so only the text
            // for the send step is prepared. Otherwise the whole calibration happens here and
            // SendCommandEx sends nothing more.
            if (GetParamLong(in, pid::parameter_value))
                m_gratingMoveText = DoubleText(ZentorAsDouble(GetParam(in, zq_pid_mono_abs_position)));
            else
                SoftwareCalibration(in);
            return S_OK;
        case zq_std_slit_move_abs_position:
            SlitMoveSteps(in, kZentorPre);
            return S_OK;
        // UndoOffset runs before the turret moves and ApplyOffset in PostCommandEx after it. The
        // two belong together: the offset depends on the turret position, which changes in
        // between.
        case zq_std_acc_move_turret_position: {
            CComPtr<IZQSystemReqd> device;
            device.p = GetControlledDevice(zqDevClassMono, zqDevTypeMono, -1);
            UndoOffset(device);
            return S_OK;
        }
        // These need no preparation and stop here, so the base class pre step does not see them.
        case zq_std_acc_get_turret_position:
        case zq_std_move_filterwheel:
        case zq_std_read_filterwheel:
            return S_OK;
        default:
            break;
        }
    } catch (const ComError& e) {
        return PublishTargetError(e, kZentorPre, "Slit target width is out of range.");
    }
    return CZQTesselinBasedCtrl::PreCommandEx(cmd, in);
}

// ---- filter wheel ----

void CZQZentorCtrlr::InitializeFilterWheel(IZQParameterList* in) {
    const long dev = GetParamLong(in, pid::device_number);
    CComPtr<IZQFilterWheelReqd> wheel;
    for (IUnknown* device : m_controlledDevices) {
        CComPtr<IZQSystemReqd> reqd;
        if (FAILED(device->QueryInterface(IZQSystemReqd::uuid, reinterpret_cast<void**>(&reqd))) || !reqd)
            continue;
        zqDeviceType type{};
        reqd->get_DeviceType(&type);
        CComVariant number;
        reqd->GetDeviceConfigProperty(zqDevConfigDeviceNum, &number);
        if (type != zqDevTypeFW || ZentorAsLong(number) != dev) continue;
        if (SUCCEEDED(device->QueryInterface(IZQFilterWheelReqd::uuid, reinterpret_cast<void**>(&wheel))) &&
            wheel) {
            CComVariant maker;
            wheel->GetDeviceConfigProperty(zqDevConfigManufacturer, &maker);
            // This maker's wheel is moved with the "k" command in steps; other wheels take a
            // position number and find it themselves.
            if (ZentorAsLong(maker) == zqKMVantrelSAS) m_filterWheel.SetBusy(true);
        }
        break;
    }
    if (wheel && m_filterWheel.IsBusy() && !m_filterWheel.GetFlag()) {
        // The 5 stands only if the call below succeeds without writing a count.
        LONG count = 5;
        CComVariant channel;
        wheel->GetDeviceConfigProperty(zqDevConfigMotorIndex, &channel);
        m_filterWheel.SetPosition(ZentorAsLong(channel));
        qor::com::Check(wheel->GetIndexMaxPosition(&count, CComVariant::Missing()));
        // Only a sane count sizes the table: a wheel has a handful of positions.
        if (count < 1 || count > 64) Fail(E_FAIL, "Invalid filter wheel position count.", kZentorSend, false);
        CComVariant positions;
        wheel->GetDeviceConfigProperty(zqDevConfigExtendedPositionInfo, &positions);
        // The array may be held directly or by reference, and each form has its own field in the
        // VARIANT. Anything that is not an array leaves psa null, and the bounds 0 and -1 then
        // describe an empty range.
        SAFEARRAY* psa = (positions.vt & VT_ARRAY)
                             ? ((positions.vt & VT_BYREF) ? *positions.pparray : positions.parray)
                             : nullptr;
        LONG lb = 0, ub = -1;
        if (psa) {
            SafeArrayGetLBound(psa, 1, &lb);
            SafeArrayGetUBound(psa, 1, &ub);
        }
        long maxSteps = 0;
        for (LONG i = 1; i <= count; ++i) {
            long steps = 0;
            // The position number itself is the array index, so counting starts at 1 and a
            // position outside the bounds gets 0 steps.
            if (psa && i >= lb && i <= ub) {
                CComVariant e;
                if ((positions.vt & VT_TYPEMASK) == VT_VARIANT) {
                    SafeArrayGetElement(psa, &i, &e);
                } else {
                    LONG raw = 0;
                    SafeArrayGetElement(psa, &i, &raw);
                    e = Typed(raw, VT_I4);
                }
                steps = ZentorAsLong(e);
            }
            m_filterWheel.SetItem(i, steps);
            // The largest step count becomes the length of the setup move below.
            maxSteps = std::max(maxSteps, steps);
        }
        m_filterWheelCount = count;
        // A missing device number is sent as 0, as in SendCommandEx.
        const std::string devText = GetParameterString(in, pid::device_number);
        m_comm << ("k" + (devText.empty() ? std::string("0") : devText)).c_str()
               << m_filterWheel.GetPosition() << maxSteps;
        m_comm.SendCommand(0);
        m_comm.ReadConfirm();
        // The step count may be recorded only once the motor has stopped, because each later move
        // is worked out from it.
        if (WaitForMotorNotBusy() != 0) Fail(E_FAIL, "The filter wheel is still busy.", kZentorSend, false);
        // From here on the wheel is taken to stand at its last position, maxSteps steps along.
        // With a table of 0, 100, 200, 300, 400 this records 400 steps and position 5.
        m_filterWheel.SetId(maxSteps);
        m_filterWheel.SetValue(count);
    }
    // Set for every wheel, and also when none was found, so the search is not repeated. A failure
    // above throws before this line, so the next wheel command tries the setup again.
    m_filterWheel.SetFlag(true);
}

// ---- send step ----

HRESULT CZQZentorCtrlr::SendCommandEx(long cmd, IZQParameterList* in) {
    int mode = 0;
    const std::string dev = GetParameterString(in, pid::device_number);
    const std::string devText = dev.empty() ? "0" : dev;
    auto field = [&](long id) { return GetParameterString(in, id); };
    try {
        if (!WriteTableCommand(Dialect::kZentor, cmd, in, &mode)) switch (cmd) {
            case zq_std_mono_move_abs_position:
                m_comm << "Z61" << devText.c_str() << m_gratingMoveText.c_str();
                // The second leg of a downward move is stored as a complete command, for example
                // "Z61,0,200", so it no longer depends on the texts, which the next move
                // overwrites.
                if (m_monoSecondPending) m_pendingMonoCommand = "Z61," + devText + "," + m_gratingFinalText;
                break;
            case zq_std_mono_calibrate:
                // SoftwareCalibration has already set the motor in the pre step.
                if (!GetParamLong(in, pid::parameter_value)) return S_OK;
                m_comm << "Z60" << devText.c_str() << m_gratingMoveText.c_str();
                break;
            case zq_std_slit_move_abs_position:
                if (!WriteSlitMove(in)) return S_OK;
                break;
            // Nothing is written for these; the all-done check issues its own commands from
            // PostCommandEx.
            case zq_std_acc_get_shutter_position:
            case zq_std_acc_get_mirror_position:
            case zq_std_moves_all_done_check:
                return S_OK;
            case zq_std_acc_mirror_move: {
                const std::string position = field(zq_pid_index_device_position);
                const char* letter = MirrorLetter(field(zq_pid_index_device_number), position);
                // A mirror number or position without a letter is refused before anything is
                // recorded or written.
                if (!letter) Fail(E_INVALIDARG, nullptr, kZentorSend, true);
                // Position "2" is recorded as 2 and any other accepted position as 3, in the slot
                // of the mirror concerned.
                m_requestedState[kEntryFirstMirror + m_accessoryIndex] = position == "2" ? 2 : 3;
                m_comm << (letter + devText).c_str();
                break;
            }
            case zq_std_filterwheel_busy_check:
                // A step-driven wheel is asked with "E" and needs a different send mode from the
                // "Z5" query.
                if (m_filterWheel.IsBusy()) {
                    m_comm << "E";
                    mode = 2;
                } else {
                    m_comm << "Z5";
                }
                break;
            case zq_std_move_filterwheel:
                // The setup must come before the IsBusy test, because it is what finds out which
                // kind of wheel is fitted.
                if (!m_filterWheel.GetFlag()) InitializeFilterWheel(in);
                if (m_filterWheel.IsBusy()) {
                    const long target = GetParamLong(in, zq_pid_index_device_position);
                    // A position the wheel does not have is refused; it never drives the wheel to 0.
                    if (target < 1 || target > m_filterWheelCount)
                        Fail(E_INVALIDARG, "Filter wheel position out of range.", kZentorSend, false);
                    m_wheelTarget = target;
                    m_wheelTargetSteps = m_filterWheel.GetItem(target);
                    // The command takes a distance, not a position. With the wheel at 400 steps
                    // and position 2 at 100, it sends 100 - 400 = -300.
                    m_comm << ("k" + devText).c_str() << m_filterWheel.GetPosition()
                           << (m_wheelTargetSteps - m_filterWheel.GetId());
                } else {
                    m_comm << "Z3" << devText.c_str() << field(zq_pid_index_device_position).c_str();
                }
                break;
            case zq_std_read_filterwheel:
                if (!m_filterWheel.GetFlag()) InitializeFilterWheel(in);
                // A step-driven wheel is not asked: PostCommandEx answers with the position
                // recorded after the last confirmed move.
                if (m_filterWheel.IsBusy()) return S_OK;
                m_comm << "Z4" << devText.c_str();
                break;
            default:
                return CZQTesselinBasedCtrl::SendCommandEx(cmd, in);
            }
    } catch (const ComError& e) {
        Rethrow(e, kZentorSend);
    }
    try {
        SendStep(mode, kZentorSend);
    } catch (const ComError&) {
        m_wheelTarget = -1; // a wheel move the board did not take changes nothing
        throw;
    }
    // Bookkeeping that must follow the board: only a confirmed command changes it.
    try {
        // The converter is told the new turret position here, so it is already in place when the
        // post step calls ApplyOffset.
        if (cmd == zq_std_acc_move_turret_position) {
            CComPtr<IZQConverter> c;
            c.p = MonoConverter(0);
            if (c)
                c->SetHardwareProperty(zqpCurrentTurretPosition, GetParam(in, zq_pid_index_device_position));
        }
        // Only a step-driven wheel sets a target above 0. The target is reset to -1 after use so
        // that it is not booked a second time.
        if (cmd == zq_std_move_filterwheel && m_wheelTarget > 0) {
            m_filterWheel.SetId(m_wheelTargetSteps);
            m_filterWheel.SetValue(m_wheelTarget);
            m_wheelTarget = -1;
        }
    } catch (const ComError& e) {
        Rethrow(e, kZentorSend);
    }
    return S_OK;
}

// ---- post step ----

HRESULT CZQZentorCtrlr::PostCommandEx(long cmd, IZQParameterList* in, IZQParameterList* out) {
    try {
        if (PostShared(cmd, in, out, kZentorPost)) return S_OK;
        switch (cmd) {
        case zq_std_init: {
            CComPtr<IZQSystemReqd> mono;
            mono.p = GetControlledDevice(zqDevClassMono, zqDevTypeMono, -1);
            if (mono) {
                CComPtr<IZQConverter> c;
                mono->GetConverterReference(&c.p);
                // Later moves and position reads use these units, so init must run before them;
                // without a mono the earlier units stay.
                if (c) m_workingUnits = static_cast<long>(ConverterProperty(c, zqpMonoBaseUnits));
            }
            break;
        }
        case zq_std_mono_read_position: {
            // The reply is taken off the link before the converter is looked up, so a missing
            // converter does not leave it for the next command. The read's own error is raised
            // only afterwards.
            const HRESULT read = m_comm.ReadReply();
            CComPtr<IZQConverter> c;
            c.p = MonoConverter(GetParamLong(in, pid::device_number));
            if (!c) Fail(E_POINTER, nullptr, kZentorPost, false);
            qor::com::Check(read);
            const double pos = m_comm.GetReplyValue(0);
            const double base = ConverterProperty(c, zqpMonoBaseGrating);
            const double current = ConverterProperty(c, zqpMonoCurrentGrating);
            if (out) out->Clear();
            // The inverse of the scaling in GratingMoveSteps: a reading of 250 with gratings of
            // 1200 and 600 gives 250 * 1200 / 600 = 500. With a zero density the list stays empty,
            // but the call still succeeds.
            if (base != 0 && current != 0) {
                const long units = GetParamLong(in, zq_pid_units_default);
                ZentorListed(
                    out, zq_pid_mono_abs_position,
                    R8(Converted(c, pos * base / current, m_workingUnits, units ? units : m_workingUnits)));
            }
            // Kept as the drive reports it, without the grating ratio, because GratingMoveSteps
            // compares its scaled target with it to find the direction.
            m_currentPosition[0] = pos;
            return S_OK;
        }
        case zq_std_acc_move_turret_position: {
            CComPtr<IZQSystemReqd> device;
            device.p = GetControlledDevice(zqDevClassMono, zqDevTypeMono, -1);
            ApplyOffset(device);
            return S_OK;
        }
        case zq_std_acc_get_turret_position: {
            qor::com::Check(m_comm.ReadReply());
            const long t = static_cast<long>(m_comm.GetReplyValue(0));
            ZentorListed(out, zq_pid_index_device_position, Typed(t, VT_I4));
            CComPtr<IZQConverter> c;
            c.p = MonoConverter(0);
            // The converter follows the turret the controller reports, so later calibrations pick
            // the matching offset property.
            if (c) c->SetHardwareProperty(zqpCurrentTurretPosition, Typed(t, VT_I4));
            return S_OK;
        }
        case zq_std_read_filterwheel: {
            // For a step-driven wheel this recorded number is the answer; for other wheels the
            // reply replaces it.
            long position = m_filterWheel.GetValue();
            if (!m_filterWheel.IsBusy()) {
                qor::com::Check(m_comm.ReadReply());
                position = static_cast<long>(m_comm.GetReplyValue(0));
            }
            ZentorListed(out, zq_pid_index_device_position, Typed(position, VT_I4));
            return S_OK;
        }
        case zq_std_moves_all_done_check:
            return AreMovesAllDone(cmd, in, out);
        default:
            break;
        }
    } catch (const ComError& e) {
        Rethrow(e, kZentorPost, true);
    }
    return CZQTesselinBasedCtrl::PostCommandEx(cmd, in, out);
}

// ---- local pipelines ----

HRESULT CZQZentorCtrlr::ExecuteCommandExLocal(long cmd, IZQParameterList* in, IZQParameterList* out) {
    try {
        PreCommandEx(cmd, in);
        SendCommandEx(cmd, in);
        PostCommandEx(cmd, in, out);
    } catch (const ComError& e) {
        return PublishError(CLSID_ZQControllerInterface, "CZQZentorCtrlr::ExecuteCommandExLocal", e);
    }
    return S_OK;
}

// Runs the three busy checks and combines what they leave in m_monoBusy, m_accessoryBusy and
// m_filterWheelBusy; the list they fill is not used. The answer goes out under the busy status id
// but with the opposite sense: true means that nothing moves. If only the filter wheel is busy, it
// is false.
HRESULT CZQZentorCtrlr::AreMovesAllDone(long, IZQParameterList*, IZQParameterList* out) {
    try {
        auto in = ZentorNewList();
        auto local = ZentorNewList();
        for (long c : {zq_std_mono_busy_check, zq_std_acc_busy_check, zq_std_filterwheel_busy_check})
            if (const HRESULT hr = ExecuteCommandExLocal(c, in, local); FAILED(hr)) throw ComError(hr);
        ZentorListed(out, zq_pid_mono_busy_status,
                     CComVariant(m_monoBusy == 0 && m_accessoryBusy == 0 && m_filterWheelBusy == 0));
    } catch (const ComError& e) {
        Rethrow(e, kZentorAllDone, true);
    }
    return S_OK;
}

// Brings the recorded states in line with the hardware after a connection. This is more than a
// query: it moves both mirrors to position 2 and closes the shutter. Without a mono it does
// nothing and succeeds.
HRESULT CZQZentorCtrlr::InitializeComponentStates(IZQParameterList*) {
    CComPtr<IZQSystemReqd> mono;
    mono.p = GetControlledDevice(zqDevClassMono, zqDevTypeMono, -1);
    if (!mono) return S_OK;
    // Marks the commands below as part of the start-up; it must be cleared on the error path as
    // well as at the end.
    m_initialising = true;
    try {
        auto in = ZentorNewList();
        auto out = ZentorNewList();
        // One pair of lists serves all the commands, so the input is cleared and device 0 set
        // again each time. The result of a command is not passed on, so one that returns an error
        // does not stop those after it.
        auto run = [&](long cmd, std::initializer_list<std::pair<long, long>> values) {
            in->Clear();
            AddI2(in, pid::device_number, 0);
            for (auto& [id, v] : values)
                AddI4(in, id, v);
            ExecuteCommandExLocal(cmd, in, out);
        };
        run(zq_std_mono_read_position, {});
        for (long slit = 0; slit <= 3; ++slit)
            run(zq_std_slit_read_position, {{zq_pid_slit_number, slit}});
        for (long mirror = 0; mirror <= 1; ++mirror)
            run(zq_std_acc_mirror_move,
                {{zq_pid_index_device_number, mirror}, {zq_pid_index_device_position, 2}});
        run(zq_std_acc_shutter_close, {});
        run(zq_std_acc_get_turret_position, {{zq_pid_index_device_type, 2}, {zq_pid_index_device_number, 0}});
    } catch (const ComError& e) {
        m_initialising = false;
        Rethrow(e, kZentorInitStates);
    }
    m_initialising = false;
    return S_OK;
}

// ---- hardware configuration ----

void CZQZentorCtrlr::ReadConfig(const char* function) {
    TimeOutKeeper keep(m_comm);
    ReadLegacyConfiguration(*m_pLegacyConfig, m_configBlock, function);
    if (m_pLegacyConfig->IsDetected()) {
        m_pLegacyConfig->GetIntValues(m_configValuesB, sizeof m_configValuesB);
        m_pLegacyConfig->GetFloatValues(m_configValuesA, sizeof m_configValuesA);
        m_configRead = true;
    }
}

// Reads the firmware version and controller id before the configuration. ReadConfig stands outside
// the try block because it is given the function name for its own error reports.
HRESULT CZQZentorCtrlr::IdentifyHardware() {
    const char* fn = "CZQZentorCtrlr::IdentifyHardware";
    m_pLegacyConfig->SetComm(m_comm);
    TimeOutKeeper keep(m_comm);
    try {
        m_pLegacyConfig->ReadFirmwareVersion();
        m_pLegacyConfig->ReadControllerId();
    } catch (const ComError& e) {
        Rethrow(e, fn);
    }
    ReadConfig(fn);
    return S_OK;
}

// Reads the configuration again without identifying the controller first.
HRESULT CZQZentorCtrlr::ReadHardwareConfig() {
    m_pLegacyConfig->SetComm(m_comm);
    ReadConfig("CZQZentorCtrlr::ReadHardwareConfig");
    return S_OK;
}

// Writes back the configuration held in the members. Failure can come in two ways, as a ComError
// from the helper or as a result code other than kOk, and both end as an error raised under this
// function's name.
HRESULT CZQZentorCtrlr::WriteHardwareConfig() {
    const char* fn = "CZQZentorCtrlr::WriteHardwareConfig";
    // Without a configuration read from this controller its layout is unknown: nothing is written.
    if (!m_configRead) Fail(E_FAIL, "The configuration has not been read from the controller.", fn, false);
    m_pLegacyConfig->SetComm(m_comm);
    TimeOutKeeper keep(m_comm);
    long result = 0;
    try {
        m_pLegacyConfig->SetConfiguration(m_configBlock, m_configValuesB, m_configValuesA);
        for (float& v : m_configValuesA)
            v = 600.0f;
        result = m_pLegacyConfig->WriteConfiguration();
        // The wait comes before the result is examined, so it also takes place when the write
        // returned an error code.
        m_pLegacyConfig->WaitForMainProgram();
    } catch (const ComError& e) {
        Rethrow(e, fn);
    }
    if (result != CZQLegacyConfigHardware::kOk) {
        // snprintf is given the buffer's size, so a long code could shorten the message but not
        // overrun it.
        char text[96];
        std::snprintf(text, sizeof text, "The controller's configuration could not be written (code %ld).",
                      result);
        Fail(E_FAIL, text, fn, false);
    }
    return S_OK;
}
