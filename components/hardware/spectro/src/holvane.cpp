/*
 * Two controller drivers built on one base class turn numbered commands into short text commands
 * for a board. A command passes through PreCommandEx, which checks and stores its target, then
 * SendCommandEx, which builds the text in m_comm and waits for the confirmation, then
 * PostCommandEx, which records the result or reads the reply into the output list. That order
 * matters, because the later steps use targets and texts the first one left in members. Commands a
 * driver does not handle go to the base class. The second driver adds bias, input triggers and the
 * storing of detector readings.
 */
#include "zqspectro/holvane.h"

#include <cmath>

#include "qor/os/text.h"
#include "zqhw/err_handler.h"
#include "zqhw/ids.h"
#include "zqhw/param_util.h"
#include "zqhw/trace.h"
#include "zqhw/triggers.h"
#include "zqhw/zqhardware_typelib.h"

using namespace zqhw;
using namespace zqspectro;

namespace {
const char* kPre = "CZQTesselinCtrlr::PreCommandEx";
const char* kSend = "CZQTesselinCtrlr::SendCommandEx";
const char* kPost = "CZQTesselinCtrlr::PostCommandEx";

// On failure *out keeps what the caller put there, so callers preset it with the value they want
// for "no usable number", such as 0 for an offset or -1 for an event.
bool ToLong(const VARIANT& in, long* out) {
    CComVariant l;
    if (FAILED(VariantChangeType(&l, const_cast<VARIANT*>(&in), 0, VT_I4))) return false;
    *out = l.lVal;
    return true;
}

// A value that will not convert reads as 0, so no error reaches the caller from here.
double ToDouble(const VARIANT& in) {
    CComVariant d;
    if (FAILED(VariantChangeType(&d, const_cast<VARIANT*>(&in), 0, VT_R8))) return 0;
    return d.dblVal;
}

bool ToBool(const VARIANT& in) {
    CComVariant b;
    if (FAILED(VariantChangeType(&b, const_cast<VARIANT*>(&in), 0, VT_BOOL))) return false;
    return b.boolVal != VARIANT_FALSE;
}

// Puts a 32-bit integer under the given id into the caller's own list, so later reads of that list
// see it. A null list is ignored.
void ReplaceI4(IZQParameterList* in, long id, long value) {
    CComVariant v;
    v.vt = VT_I4;
    v.lVal = value;
    if (in) in->AddParameter(v, static_cast<zqParamId>(id));
}
} // namespace

// ---- Holvane ----

CZQHolvaneCtrlr::CZQHolvaneCtrlr(const CZQControllerComm* comm) : CZQTesselinCtrlr(comm) {
    m_name = u"HolvaneControler";
}

CZQHolvaneCtrlr::~CZQHolvaneCtrlr() = default;

// Works in one of two ways, chosen by the parameter_value flag. With the flag set, the target and
// its text are stored and SendCommandEx lets the board calibrate itself. Without it, the
// calibration is done here, by setting the motor position and saving the resulting shift as an
// offset in the device configuration, and SendCommandEx then sends nothing.
void CZQHolvaneCtrlr::Calibrate(IZQParameterList* in) {
    const long dev = GetParamLong(in, pid::device_number);
    CComPtr<IZQConverter> converter;
    // Assigning to .p takes over the returned pointer without another AddRef; the smart pointer
    // releases it on each way out, exceptions included.
    converter.p = MonoConverter(dev);
    CComVariant position = GetParam(in, zq_pid_mono_abs_position);
    // Tested ahead of both ways, so NaN or infinity changes neither the stored target nor the
    // device.
    if (!std::isfinite(ToDouble(position))) throw ComError(kWavelengthOutOfRange);
    if (ToBool(GetParam(in, pid::parameter_value))) {
        m_calibrationPositionText = GetParameterString(in, zq_pid_mono_abs_position);
        m_targetPosition[m_componentBase] = ToDouble(position);
        // The text is made from the number that was stored, so the command sent later and the
        // position recorded afterwards agree.
        m_calibrationPositionText = DoubleText(m_targetPosition[m_componentBase]);
        return;
    }
    CComPtr<IZQSystemReqd> device;
    device.p = GetControlledDevice(zqDevClassMono, zqDevTypeMono, dev);
    // Without a converter or a device there is nothing to calibrate against; the method leaves
    // before it changes the motor position or the configuration.
    if (!converter || !device) return;
    // The offset is kept in a property picked by the current turret position, so the turret has to
    // be read before the old offset can be looked up.
    const long turret = static_cast<long>(ConverterProperty(converter, zqpCurrentTurretPosition));
    const long property = OffsetProperty(turret);
    CComVariant r8;
    r8.vt = VT_R8;
    r8.dblVal = ToDouble(position);
    CComVariant base;
    // The caller's position is in the caller's units. From here on the base grating position is
    // used, for the range check, the motor and the stored target alike.
    qor::com::Check(converter->ConvertToBaseGrating(
        r8, static_cast<zqUnits>(GetParamLong(in, zq_pid_units_default)), &base));
    const double basePosition = ToDouble(base);
    // A wavelength the drive cannot stand at is refused before the board is asked anything.
    CComVariant check;
    check.vt = VT_R8;
    check.dblVal = basePosition;
    // Starts as false, so a position counts as valid only when the converter says so explicitly.
    VARIANT_BOOL ok = VARIANT_FALSE;
    if (!std::isfinite(basePosition) ||
        FAILED(converter->ValidateHardwareProperty(
            zqDevTypeMono, static_cast<zqSubDeviceType>(0), 0, check,
            static_cast<zqUnits>(static_cast<long>(ConverterProperty(converter, zqpMonoBaseUnits))), &ok)) ||
        !ok)
        throw ComError(kWavelengthOutOfRange);
    CComVariant old;
    device->GetDeviceConfigProperty(static_cast<zqDeviceConfigProperty>(property), &old);
    // Stays 0 when the property holds nothing that converts to a number, which makes the first
    // calibration start from no offset.
    long oldOffset = 0;
    ToLong(old, &oldOffset);
    long before = 0, after = 0;
    // The motor has to be read on both sides of SetMotorPosition, since the shift between the two
    // readings is what the calibration is worth.
    ReadMotorPosition(dev, &before);
    SetMotorPosition(dev, basePosition);
    ReadMotorPosition(dev, &after);
    // The shift is added to the old offset, so repeated calibrations accumulate. With an old
    // offset of 120 and readings of 5000 before and 5030 after, the new offset is 150.
    const long newOffset = oldOffset + after - before;
    // Target and current position are set together, so PostCommandEx, which copies the target over
    // the current position, changes nothing here.
    m_targetPosition[m_componentBase] = m_currentPosition[m_componentBase] = basePosition;
    m_calibrationPositionText = DoubleText(basePosition);
    CComVariant offset;
    offset.vt = VT_I4;
    offset.lVal = newOffset;
    CComVariant one;
    one.vt = VT_I4;
    one.lVal = 1;
    CComVariant missing = CComVariant::Missing();
    // The offset is written before its use is switched on below. If this write fails, Check throws
    // and the switch stays as it was.
    qor::com::Check(device->SetDeviceConfigProperty(static_cast<zqDeviceConfigProperty>(property), offset,
                                                    missing, missing, missing));
    qor::com::Check(
        device->SetDeviceConfigProperty(zqDevConfigUseSoftwareOffset, one, missing, missing, missing));
    // Marked after both properties were accepted, so a failed write does not leave the device
    // flagged as having its offset in use.
    m_offsetApplied[dev] = m_offsetInUse[dev] = 1;
    CComPtr<IZQDeviceReqd> saver;
    // Saving is optional: a device that does not offer this interface keeps the new offset without
    // the Save call.
    if (SUCCEEDED(device->QueryInterface(IZQDeviceReqd::uuid, reinterpret_cast<void**>(&saver))) && saver)
        saver->Save();
}

// Stores what the later steps need. Move and calibrate end here with S_OK and do not reach the
// base class, and the speed and busy commands need no preparation beyond SelectDevice.
HRESULT CZQHolvaneCtrlr::PreCommandEx(long cmd, IZQParameterList* in) {
    try {
        // Runs before the switch for each command, ahead of the cases that index the position
        // arrays by m_componentBase.
        SelectDevice(in, kPre);
        switch (cmd) {
        case zq_std_mono_set_speed:
        case zq_std_mono_read_speed:
        case zq_std_mono_busy_check:
            return S_OK;
        case zq_std_mono_move_abs_position: {
            // A target that is no number is no position: the board is told nothing.
            const double target = ToDouble(GetParam(in, zq_pid_mono_abs_position));
            if (!std::isfinite(target)) throw ComError(kWavelengthOutOfRange);
            m_targetPosition[m_componentBase] = target;
            // The caller's own text is kept beside the number: SendCommandEx sends this text,
            // while PostCommandEx records the number.
            m_monoPositionText = GetParameterString(in, zq_pid_mono_abs_position);
            return S_OK;
        }
        case zq_std_mono_calibrate:
            Calibrate(in);
            return S_OK;
        default:
            break;
        }
    } catch (const ComError& e) {
        // A target out of range is an answer to the caller and is returned as a result code. Other
        // errors go through Rethrow. Both the move case and Calibrate can raise this code.
        if (e.Error() == kWavelengthOutOfRange) return PublishTargetError(e, kPre, "");
        Rethrow(e, kPre, true);
    }
    return CZQTesselinCtrlr::PreCommandEx(cmd, in);
}

// Builds the command text piece by piece in m_comm, sends it and waits for the confirmation. Cases
// that return early send nothing, and commands passed to the base class leave the confirmation to
// it.
HRESULT CZQHolvaneCtrlr::SendCommandEx(long cmd, IZQParameterList* in) {
    std::string text;
    try {
        const std::string devParam = GetParameterString(in, pid::device_number);
        // A missing device number means device 0, because the board's commands carry a device
        // number in each case below.
        const std::string dev = devParam.empty() ? "0" : devParam;
        auto field = [&](long id) { return GetParameterString(in, id); };
        // Accessory commands share one layout: code, device, accessory type, accessory number and,
        // for moves and definitions, the position. Code Z451 with device 0, type 1, number 2 and
        // position 3 becomes "Z4510123".
        auto accessory = [&](const char* code, bool withPosition) {
            m_comm << code << dev.c_str() << field(zq_pid_index_device_type).c_str()
                   << field(zq_pid_index_device_number).c_str();
            if (withPosition) m_comm << field(zq_pid_index_device_position).c_str();
        };
        switch (cmd) {
        case zq_std_mono_move_abs_position:
            // Uses the text PreCommandEx stored, so a move sent without that step would carry the
            // previous target.
            m_comm << "Z61" << dev.c_str() << m_monoPositionText.c_str();
            break;
        case zq_std_mono_read_position:
            m_comm << "Z62" << dev.c_str();
            break;
        case zq_std_mono_calibrate:
            // Without the flag, Calibrate has already done the work through the motor and the
            // device configuration, so the board gets no command.
            if (!ToBool(GetParam(in, pid::parameter_value))) return S_OK;
            m_comm << "Z60" << dev.c_str() << m_calibrationPositionText.c_str();
            break;
        case zq_std_init_polarizer:
        case zq_std_init_samplechanger:
            accessory("Z450", false);
            break;
        case zq_std_polarizer_disable:
            accessory("Z465", false);
            break;
        case zq_std_move_polarizer:
        case zq_std_move_samplechanger:
            accessory("Z451", true);
            break;
        case zq_std_read_polarizer:
        case zq_std_read_samplechanger:
            accessory("Z452", false);
            break;
        case zq_std_define_polarizer_position:
        case zq_std_define_samplechanger_position:
            accessory("Z464", true);
            break;
        // These turret and mirror commands succeed without any traffic to the board; PostCommandEx
        // supplies the turret position itself.
        case zq_std_acc_move_turret_position:
        case zq_std_acc_get_turret_position:
        case zq_std_acc_mirror_move:
        case zq_std_acc_get_mirror_position:
            return S_OK;
        default:
            return CZQTesselinCtrlr::SendCommandEx(cmd, in);
        }
        text = qor::os::WideToLatin1(m_comm.Command());
        m_comm.SendCommand(0);
    } catch (const ComError& e) {
        Rethrow(e, kSend, true);
    }
    // Reached by the commands that were sent here. A missing or bad confirmation is reported
    // through the error handler first and then thrown as kConfirmNotOk, whatever code ReadConfirm
    // gave.
    if (FAILED(m_comm.ReadConfirm())) {
        m_errHandler->ClearError();
        m_errHandler->SetError(kConfirmNotOk, nullptr);
        m_errHandler->AddFunction(kSend);
        m_errHandler->SetController(std::u16string_view(m_name));
        m_errHandler->ReportErrorInfo();
        throw ComError(kConfirmNotOk);
    }
    return S_OK;
}

// Runs after a successful send. Replies that carry a value are read here, not in SendCommandEx,
// which has consumed only the confirmation.
HRESULT CZQHolvaneCtrlr::PostCommandEx(long cmd, IZQParameterList* in, IZQParameterList* out) {
    try {
        switch (cmd) {
        case zq_std_mono_move_abs_position:
        case zq_std_mono_calibrate:
            // The board does not report where it stands after these commands, so the confirmed
            // target is taken as the current position.
            m_currentPosition[m_componentBase] = m_targetPosition[m_componentBase];
            return S_OK;
        case zq_std_mono_read_position: {
            qor::com::Check(m_comm.ReadReply());
            const double position = m_comm.GetReplyValue(0);
            m_currentPosition[m_componentBase] = position;
            // Cleared after the reply was read, so a failed read leaves the caller's list
            // untouched and a good one leaves just the new position in it.
            if (out) out->Clear();
            AddR8(out, zq_pid_mono_abs_position, position);
            return S_OK;
        }
        case zq_std_read_polarizer:
        case zq_std_read_samplechanger:
            qor::com::Check(m_comm.ReadReply());
            if (out) out->Clear();
            AddR8(out, zq_pid_index_device_position, m_comm.GetReplyValue(0));
            return S_OK;
        case zq_std_acc_get_turret_position:
            // Answers position 0 without asking the board, matching SendCommandEx, which sends
            // nothing for this command.
            AddI4(out, zq_pid_index_device_position, 0);
            return S_OK;
        case zq_std_acc_mirror_move:
        case zq_std_acc_get_mirror_position:
            return S_OK;
        case zq_std_init:
            // Sets the flag and then leaves the switch, so the base class still does its own part
            // of the initialisation.
            m_initialisedFlag = true;
            break;
        default:
            break;
        }
    } catch (const ComError& e) {
        Rethrow(e, kPost, true);
    }
    return CZQTesselinCtrlr::PostCommandEx(cmd, in, out);
}

// ---- Holvane 2 ----

CZQHolvane2Ctrlr::CZQHolvane2Ctrlr(const CZQControllerComm* comm) : CZQTesselinCtrlr(comm) {
    // The class name is spelled out because virtual calls in a constructor do not reach a further
    // derived class.
    CZQHolvane2Ctrlr::InitializeInputTriggers();
}

CZQHolvane2Ctrlr::~CZQHolvane2Ctrlr() = default;

// Offers one TTL input with two events, at the start or per acquisition. These are the same two
// events that SendCommandEx accepts when it switches the trigger on, so the two places must be
// changed together.
HRESULT CZQHolvane2Ctrlr::InitializeInputTriggers() {
    auto trigger = std::make_unique<CZQSupportedTriggerInfo>();
    trigger->SetTriggerType(zqTriggerTypeInput1);
    trigger->SetDescription(u"Input 1");
    trigger->AddSupportedEvent(zqTrigEventOnStart, u"On Start");
    trigger->AddSupportedSignal(zqTrigEventOnStart, zqTrigSigTypeTTLHigh, u"TTL High");
    trigger->AddSupportedEvent(zqTrigEventPerAcquisition, u"Per Acquisition");
    trigger->AddSupportedSignal(zqTrigEventPerAcquisition, zqTrigSigTypeTTLHigh, u"TTL High");
    m_inputTriggers[0] = std::move(trigger);
    // Set after the insertion, so the cursor stands past the last entry and not on a trigger.
    m_inputTriggerCursor = m_inputTriggers.end();
    return S_OK;
}

HRESULT CZQHolvane2Ctrlr::PreCommandEx(long cmd, IZQParameterList* in) {
    return CZQTesselinCtrlr::PreCommandEx(cmd, in);
}

// Shutter and trigger commands are settled here without traffic: the shutter is just traced, and
// the trigger is a parameter of the scan. Bias commands go to the controller.
HRESULT CZQHolvane2Ctrlr::SendCommandEx(long cmd, IZQParameterList* in) {
    std::string text;
    switch (cmd) {
    case zq_std_set_shutter:
        ZQTrace("Holvan2 can't open shutter...\n");
        return S_OK;
    case zq_std_enable_input_trigger: {
        // Preset to a value outside the expected events. A token that does not convert leaves the
        // trigger parameter as it was, and the command still succeeds.
        long event = -1;
        ToLong(GetParam(in, pid::trig_event_token), &event);
        if (event == zqTrigEventOnStart || event == zqTrigEventPerAcquisition)
            m_scan.Param(CZQIntelligentScan::kTrigger) = 1;
        return S_OK;
    }
    case zq_std_disable_input_trigger:
    case zq_std_disable_all_input_triggers:
        m_scan.Param(CZQIntelligentScan::kTrigger) = 0;
        return S_OK;
    case zq_std_bias_set:
    case zq_std_bias_read:
        // One bias channel: channel 0 whatever the caller names.
        ReplaceI4(in, zq_pid_bias_channel, 0);
        try {
            // The command is "U" to set or "V" to read, followed by the channel; a set command
            // also carries the level after it.
            m_comm << ((cmd == zq_std_bias_set ? "U" : "V") + GetParameterString(in, zq_pid_bias_channel))
                          .c_str();
            if (cmd == zq_std_bias_set) m_comm << GetParameterString(in, zq_pid_bias_level).c_str();
            // Copied before sending, so that the failure report below can name the command that
            // was refused.
            text = qor::os::WideToLatin1(m_comm.Command());
            m_comm.SendCommand(0);
        } catch (const ComError& e) {
            Rethrow(e, kSend);
        }
        if (const HRESULT hr = m_comm.ReadConfirm(); FAILED(hr)) {
            ZQTrace("Failed to confirm: %ld\n", static_cast<long>(hr));
            // A bias the controller did not take is a failure, not a success.
            Fail(hr, CommandFailedText(kSend, text).c_str(), kSend, false);
        }
        return S_OK;
    default:
        return CZQTesselinCtrlr::SendCommandEx(cmd, in);
    }
}

HRESULT CZQHolvane2Ctrlr::PostCommandEx(long cmd, IZQParameterList* in, IZQParameterList* out) {
    // Initialisation ends here and does not run the base class step: a timeout of 100 is set and
    // the controller is marked as initialised.
    if (cmd == zq_std_init) {
        CComVariant t;
        t.vt = VT_I4;
        t.lVal = 100;
        m_comm.SetTimeOut(t);
        SetInitialized(1);
        return S_OK;
    }
    return CZQTesselinCtrlr::PostCommandEx(cmd, in, out);
}

// Takes one reading, stores it in the caller's results object and hands it back through the
// pointers, any of which may be null. The stored value can be scaled by exposure, while *value is
// the reading as taken.
HRESULT CZQHolvane2Ctrlr::ReadandFillResultsObject(IZQParameterList* in, double* value, long* gain,
                                                   short* overrange) {
    const char* fn = "CZQHolvane2Ctrlr::ReadandFillResultsObject";
    CComVariant result = GetParam(in, zq_pid_detector_result);
    // Both kinds of variant hold an interface pointer in the same place, and IDispatch derives
    // from IUnknown, so punkVal serves for either. Without an object the method succeeds before a
    // reading is taken.
    if ((result.vt != VT_UNKNOWN && result.vt != VT_DISPATCH) || !result.punkVal) return S_OK;
    CComPtr<IZQResultsObject> results;
    CComPtr<IZQDataObject> data;
    if (SUCCEEDED(
            result.punkVal->QueryInterface(IZQResultsObject::uuid, reinterpret_cast<void**>(&results))) &&
        results)
        results->GetFirstDataObject(&data.p);
    if (!data) return S_OK;
    CComPtr<IZQDataProvider> provider;
    data->QueryInterface(IZQDataProvider::uuid, reinterpret_cast<void**>(&provider));
    double v = 0;
    long g = 0;
    short over = 0;
    TakeReading(&v, &g, &over);
    double stored = v;
    if (m_detector) {
        // Preset to -1 so that a failed query is not mistaken for channel 0, the one channel that
        // is scaled.
        SHORT channel = -1;
        m_detector->get_ChannelNumber(&channel);
        CComVariant type;
        m_detector->GetDeviceConfigProperty(zqDetectorSCDType, &type);
        long scdType = 0;
        // The converted type is tested only for being a number; its value does not matter.
        if (ToLong(type, &scdType) && channel == 0) {
            const long exposure = m_scan.Param(CZQIntelligentScan::kExposure);
            // The exposure is divided by 1000 and the sign is dropped: a reading of -500 with an
            // exposure of 250 is stored as 500 / 0.25 = 2000, while *value gets -500. The test
            // also keeps the division away from zero.
            if (exposure > 0)
                stored = std::fabs(v) / (exposure / 1000.0);
            else
                ZQTrace("[%s] No exposure time: the reading stays unscaled [%.2f]\n", fn, v);
        }
    }
    if (value) *value = v;
    if (provider) {
        // Earlier points are removed first, so the data object holds exactly one point after a
        // successful call.
        qor::com::Check(provider->Clear());
        CComVariant point;
        point.vt = VT_R8;
        point.dblVal = stored;
        qor::com::Check(provider->AppendDataPoint(point));
        CComVariant flag;
        flag.vt = VT_I2;
        flag.iVal = over;
        qor::com::Check(provider->SetPropertyValue(zqDIPDataOverrange, flag));
    }
    if (overrange) *overrange = over;
    if (gain) *gain = g;
    // The scan is reset once its last value has been handed out, so this has to follow
    // TakeReading.
    if (m_scan.m_active && m_scan.Complete()) m_scan.Reset();
    return S_OK;
}
