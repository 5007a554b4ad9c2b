// The single-channel detector input of the Tesselin controller: exposure, gains, single readings
// ("M", "Q", "T") and the intelligent scan ("p", "q", "t", "u", "s"), whose points the detector
// reads hand out one by one.
#include <algorithm>
#include <cmath>

#include "zqspectro/tesselin.h"

#include "qor/os/text.h"
#include "zqhw/ids.h"
#include "zqhw/param_util.h"
#include "zqhw/trace.h"
#include "zqhw/zqhardware_typelib.h"

using namespace zqhw;
using namespace zqspectro;

namespace {
// These names go into failures and traces raised in DetectorSend and DetectorPost, so the messages
// carry the name of the command step and not that of the detector helper.
const char* kSendFn = "CZQTesselinCtrlr::SendCommandEx";
const char* kPostFn = "CZQTesselinCtrlr::PostCommandEx";

// Builds a VARIANT of an exact type. VT_I2 fills iVal and cuts the value to 16 bits; any other
// type is written through lVal, so vt must be one stored as a 32-bit integer. The callers here
// pass VT_I2 or VT_I4.
CComVariant DetectorTyped(long value, VARTYPE vt) {
    CComVariant v;
    v.vt = vt;
    if (vt == VT_I2)
        v.iVal = static_cast<short>(value);
    else
        v.lVal = value;
    return v;
}

// Converts a copy, so the caller's VARIANT stays as it is. On failure *out is not touched, which
// lets callers keep a default they set beforehand.
bool TesselinDetectorToLong(const VARIANT& in, long* out) {
    CComVariant l;
    if (FAILED(VariantChangeType(&l, const_cast<VARIANT*>(&in), 0, VT_I4))) return false;
    *out = l.lVal;
    return true;
}

bool TesselinDetectorToDouble(const VARIANT& in, double* out) {
    CComVariant d;
    if (FAILED(VariantChangeType(&d, const_cast<VARIANT*>(&in), 0, VT_R8))) return false;
    *out = d.dblVal;
    return true;
}

// A missing or unconvertible parameter gives the same result as a real 0. Callers that must tell
// the two apart have to test the VARIANT themselves.
long ParamLongOr0(IZQParameterList* in, long id) {
    long v = 0;
    return TesselinDetectorToLong(GetParam(in, id), &v) ? v : 0;
}

double ParamDoubleOr0(IZQParameterList* in, long id) {
    double v = 0;
    return TesselinDetectorToDouble(GetParam(in, id), &v) ? v : 0.0;
}

// A count from the board, kept within 0..limit.
long Bounded(double v, long limit) {
    // Written as a negated test so that NaN, for which every comparison is false, also ends up as
    // 0 along with zero and negative values.
    if (!(v > 0)) return 0;
    // The limit is compared before the cast, because converting a double too large for long is
    // undefined. With limit 100, 250.0 gives 100 and 42.7 gives 42.
    return v >= limit ? limit : static_cast<long>(v);
}
} // namespace

// Lists the commands that count as detector commands. Being listed does not mean that all three
// steps handle the command: those without a case of their own go to the base class in DetectorPre
// and DetectorPost, and send nothing in DetectorSend.
bool CZQTesselinCtrlr::IsDetectorCommand(long cmd) {
    switch (cmd) {
    case zq_std_detector_set_exposure_time:
    case zq_std_detector_get_exposure_time:
    case zq_std_detector_set_gain:
    case zq_std_detector_read_gain:
    case zq_std_detector_start:
    case zq_std_detector_status:
    case zq_std_detector_stop:
    case zq_std_detector_get_data:
    case zq_std_detector_get_first_available_gain:
    case zq_std_detector_get_next_available_gain:
    case zq_std_detector_ready_for_acquisition:
    case zq_std_detector_set_multiacq_shutter_mode:
    case zq_std_detector_get_multiacq_shutter_mode:
    case zq_std_detector_set_multiacq_delay:
    case zq_std_detector_get_multiacq_delay:
    case zq_std_detector_set_multiacq_time_interval:
    case zq_std_detector_get_multiacq_time_interval:
    case zq_std_detector_set_multiacq_time_total:
    case zq_std_detector_get_multiacq_time_total:
    case zq_std_detector_set_multiacq_count:
    case zq_std_detector_get_multiacq_count:
    case zq_std_acq_measure_offsets:
    case zq_std_acq_set_offsets:
        return true;
    default:
        return false;
    }
}

// Reads the hardware-time-based operating mode as a boolean. A mode that is absent or cannot be
// converted counts as off, which leads to single readings with "M".
bool CZQTesselinCtrlr::HardwareTimed() {
    CZQOperatingMode* mode = GetLocalOperatingMode(zqDevOpModeAcqHWTimeBased);
    if (!mode) return false;
    CComVariant b;
    if (FAILED(VariantChangeType(&b, &mode->m_value, 0, VT_BOOL))) return false;
    return b.boolVal != VARIANT_FALSE;
}

// One point or fewer is a plain reading. The answer follows m_numberOfPoints at the moment of the
// call, so it can change after a count setting or after ComputeNumberOfPoints.
bool CZQTesselinCtrlr::UseIntelligentScan() {
    return m_scan.m_numberOfPoints > 1;
}

// Returns null if GetDeviceConverter supplies nothing. The callers place the raw pointer straight
// into CComPtr::p, without an AddRef, so the reference passes to them and is released there.
IZQConverter* CZQTesselinCtrlr::DetectorConverter(long dev) {
    IZQConverter* c = nullptr;
    CComVariant channel;
    channel.vt = VT_I4;
    channel.lVal = dev;
    GetDeviceConverter(&c, zqDevClassDetector, channel, zqDevTypeSCD);
    return c;
}

void CZQTesselinCtrlr::BuildIntelligentScanStartCmd(std::string& command, IZQParameterList*) {
    command = "q";
}

// Builds "p" followed by the scan parameters in index order. It also changes m_scan, so calling it
// twice does not give the same text twice.
void CZQTesselinCtrlr::BuildIntelligentScanParametersCmd(std::string& command, IZQParameterList* in) {
    m_scan.ComputeNumberOfPoints();
    // The reference writes the flipped value back into the parameter set. It goes 0, 1, 0, 1 from
    // build to build, so two successive "p" commands differ in this field even when the settings
    // are equal.
    long& alternation = m_scan.Param(CZQIntelligentScan::kAlternation);
    alternation = alternation == 0 ? 1 : 0;
    m_scan.Param(CZQIntelligentScan::kDevice) = ParamLongOr0(in, pid::device_number);
    command = "p";
    for (int i = 0; i < CZQIntelligentScan::kParameterCount; ++i) {
        // The separator stands between values, not before the first, which follows the letter
        // directly: values 5, 0, 2 with a comma as separator give "p5,0,2".
        if (i) command += m_separator;
        command += std::to_string(m_scan.Param(i));
    }
    ZQTrace("[%s] Built Cmd [%s]\n", "CZQTesselinCtrlr::BuildIntelligentScanParametersCmd", command.c_str());
}

// Prepares a scan when the client asks whether the detector is ready. DetectorPost later turns
// m_errorCode into the answer for that same command.
void CZQTesselinCtrlr::SendIntelligentScanParameters(IZQParameterList* in) {
    m_scan.Reset();
    const bool hw = HardwareTimed();
    // The point count must be brought up to date before UseIntelligentScan looks at it; otherwise
    // the choice between scan and single reading would rest on an older count.
    m_scan.ComputeNumberOfPoints();
    if (!hw || !UseIntelligentScan()) return;
    std::string command;
    BuildIntelligentScanParametersCmd(command, in);
    m_comm << command.c_str();
    m_comm.SendCommand(0);
    m_comm.ReadConfirm();
    qor::com::Check(m_comm.ReadReply());
    // The reply value is a double, so it is wrapped in a VARIANT for the conversion. Code 0 means
    // accepted; a value that does not fit a long becomes -1, which DetectorPost reports as not
    // ready.
    CComVariant r;
    r.vt = VT_R8;
    r.dblVal = m_comm.GetReplyValue(0);
    long code = 0;
    m_scan.m_errorCode = TesselinDetectorToLong(r, &code) ? code : -1;
}

// Sends its own command and confirms it, which is why DetectorSend returns right after this call.
// The command stays empty when a scan is already running, as nothing is sent then.
void CZQTesselinCtrlr::DetectorStartAcquisition(std::string& command, IZQParameterList* in) {
    const char* fn = "CZQTesselinCtrlr::DetectorStartAcquisition";
    if (HardwareTimed() && UseIntelligentScan()) {
        if (m_scan.m_active) {
            ZQTrace("[%s] Start Called while active.  Not starting...\n", fn);
            return;
        }
        ZQTrace("[%s] Starting Intelligent Scan...\n", fn);
        // Reset comes before m_active is set, so the scan starts from cleared bookkeeping and the
        // flag stands whatever Reset does to it. From here on, status and data requests take the
        // scan path.
        m_scan.Reset();
        BuildIntelligentScanStartCmd(command, in);
        m_scan.m_active = true;
        m_comm << command.c_str();
        m_comm.SendCommand(2);
        m_comm.ReadConfirm();
        return;
    }
    // Without a device number the reading goes to channel 0, as "M0".
    const std::string dev = GetParameterString(in, pid::device_number);
    command = "M" + (dev.empty() ? std::string("0") : dev);
    m_comm << command.c_str();
    m_comm.SendCommand(0);
    m_comm.ReadConfirm();
}

// ---- the three steps ----

HRESULT CZQTesselinCtrlr::DetectorPre(long cmd, IZQParameterList* in) {
    switch (cmd) {
    case zq_std_detector_set_exposure_time: {
        CComPtr<IZQSystemReqd> device;
        // Assigning to .p takes over the reference returned by GetControlledDevice, so CComPtr
        // releases it at the end of the case.
        device.p = GetControlledDevice(zqDevClassDetector, zqDevTypeSCD, -1);
        IZQSCDReqd* scd = nullptr;
        if (device && SUCCEEDED(device->QueryInterface(IZQSCDReqd::uuid, reinterpret_cast<void**>(&scd))) &&
            scd) {
            // The new interface is already held when the old one is released, so finding the same
            // device again is harmless. m_detector keeps the reference from QueryInterface. If the
            // lookup fails, the earlier detector stays in place.
            if (m_detector) m_detector->Release();
            m_detector = scd;
        }
        return S_OK;
    }
    case zq_std_acq_set_offsets: {
        CComVariant offsets = GetParam(in, zq_pid_acq_offsets);
        // DetectorSend uses parray without testing it again, so this check has to come first: it
        // demands an array that exists and has exactly one dimension.
        if (!(offsets.vt & VT_ARRAY) || !offsets.parray || SafeArrayGetDim(offsets.parray) != 1)
            Fail(E_INVALIDARG, "The offsets are no list of values.", LogName(0), false);
        return S_OK;
    }
    default:
        return CZQTesselinBasedCtrl::PreCommandEx(cmd, in);
    }
}

// Cases that end in break leave a command text in m_comm for the shared sending code at the
// bottom. Cases that return either store a setting in m_scan, have sent their command themselves,
// or need no traffic.
HRESULT CZQTesselinCtrlr::DetectorSend(long cmd, IZQParameterList* in) {
    const std::string devParam = GetParameterString(in, pid::device_number);
    const std::string dev = devParam.empty() ? "0" : devParam;
    int mode = 0;
    switch (cmd) {
    case zq_std_detector_set_exposure_time: {
        const long device = ParamLongOr0(in, pid::device_number);
        CComPtr<IZQConverter> c;
        c.p = DetectorConverter(device);
        // The lines below use c without a further test, so they rely on Fail not returning.
        if (!c) Fail(E_POINTER, "Converter NULL", kSendFn, false);
        CComVariant ms;
        // Converts from the client's units to m_timeUnits, the unit the board is given. If that is
        // milliseconds, 0.5 s is sent as 500. DetectorPost does the reverse when the exposure is
        // read.
        qor::com::Check(c->Convert(GetParam(in, zq_pid_integration_time),
                                   static_cast<zqUnits>(ParamLongOr0(in, zq_pid_units_default)),
                                   static_cast<zqUnits>(m_timeUnits), &ms));
        c.Release();
        long exposure = 0;
        if (!TesselinDetectorToLong(ms, &exposure) || exposure < 0)
            Fail(E_INVALIDARG, "Invalid exposure time.", kSendFn, false);
        // The scan keeps its own copy, because the "p" command carries the exposure along with the
        // other parameters.
        m_scan.Param(CZQIntelligentScan::kExposure) = exposure;
        m_comm << ("O" + dev).c_str() << exposure;
        break;
    }
    case zq_std_detector_get_exposure_time:
        m_comm << ("P" + dev).c_str();
        break;
    case zq_std_detector_set_gain: {
        const long gain = ParamLongOr0(in, zq_pid_gain);
        const long device = ParamLongOr0(in, pid::device_number);
        // The scan has gain fields for channels 0 and 1. Another channel is traced and leaves the
        // scan parameters alone, but its "R" command is still sent.
        if (device == 0)
            m_scan.Param(CZQIntelligentScan::kGain0) = gain;
        else if (device == 1)
            m_scan.Param(CZQIntelligentScan::kGain1) = gain;
        else
            ZQTrace("[%s]Unknown Channel [%ld]\n", kSendFn, device);
        m_comm << ("R" + dev).c_str() << GetParameterString(in, zq_pid_gain).c_str();
        break;
    }
    case zq_std_detector_read_gain:
        m_comm << ("S" + dev).c_str();
        break;
    case zq_std_detector_start: {
        std::string command;
        DetectorStartAcquisition(command, in);
        return S_OK;
    }
    case zq_std_detector_status:
        // "t" asks for the progress of a scan, "Q" for the state of a single reading. DetectorPost
        // picks the reply format by the same flag, so m_active must not change between the two
        // steps.
        m_comm << (m_scan.m_active ? "t" : "Q");
        mode = 2;
        break;
    case zq_std_detector_stop:
        m_comm << "N";
        mode = 2;
        break;
    case zq_std_detector_get_data:
        // During a scan there is no one command for a reading: TakeReading fetches the points with
        // "u" in the post step.
        if (m_scan.m_active) return S_OK;
        m_comm << ("T" + dev).c_str();
        break;
    case zq_std_detector_ready_for_acquisition:
        SendIntelligentScanParameters(in);
        return S_OK;
    case zq_std_detector_set_multiacq_shutter_mode:
        m_scan.m_shutterMode = ParamLongOr0(in, zq_pid_detector_multiacq_shutter_mode);
        return S_OK;
    case zq_std_detector_set_multiacq_delay: {
        const long delayMode = ParamLongOr0(in, zq_pid_detector_multiacq_delay_mode);
        const double delay = ParamDoubleOr0(in, zq_pid_detector_multiacq_delay);
        // The delay mode selects the field: 1 sets the interval, 2 the second delay. With another
        // mode the value is dropped and the command still succeeds.
        if (delayMode == 1) m_scan.m_intervalRequest = delay;
        if (delayMode == 2) m_scan.m_secondDelay = delay;
        return S_OK;
    }
    case zq_std_detector_set_multiacq_time_interval: {
        const long interval = ParamLongOr0(in, pid::parameter_value);
        // Sets both delays to the same value, so it overrides what set_multiacq_delay stored
        // before for either mode.
        m_scan.m_intervalRequest = m_scan.m_secondDelay = interval;
        return S_OK;
    }
    case zq_std_detector_set_multiacq_time_total:
        m_scan.Param(CZQIntelligentScan::kTotalTime) = ParamLongOr0(in, pid::parameter_value);
        return S_OK;
    case zq_std_detector_set_multiacq_count:
        m_scan.m_numberOfPoints = ParamLongOr0(in, pid::parameter_value);
        return S_OK;
    case zq_std_acq_measure_offsets:
        m_comm << ("w" + dev).c_str();
        break;
    case zq_std_acq_set_offsets: {
        CComVariant offsets = GetParam(in, zq_pid_acq_offsets);
        SAFEARRAY* psa = offsets.parray;
        // Starting with hi below lo makes the loop run zero times if neither bound can be read.
        LONG lo = 0, hi = -1;
        SafeArrayGetLBound(psa, 1, &lo);
        SafeArrayGetUBound(psa, 1, &hi);
        m_comm << ("x" + dev).c_str();
        VARTYPE vt = VT_EMPTY;
        SafeArrayGetVartype(psa, &vt);
        // Sends at most three elements, counted from the array's own lower bound: bounds 1 to 5
        // send elements 1, 2 and 3. A shorter array sends what it has.
        for (LONG i = lo; i <= hi && i < lo + 3; ++i) {
            CComVariant element;
            // SafeArrayGetElement writes raw data of the array's element type, so the target must
            // have the matching width and vt has to be set by hand. Elements of a VARIANT array
            // bring their own type. If the type query fails, vt stays VT_EMPTY and the last branch
            // rejects the array.
            if (vt == VT_VARIANT) {
                SafeArrayGetElement(psa, &i, &element);
            } else if (vt == VT_I4 || vt == VT_INT) {
                element.vt = VT_I4;
                SafeArrayGetElement(psa, &i, &element.lVal);
            } else if (vt == VT_I2) {
                element.vt = VT_I2;
                SafeArrayGetElement(psa, &i, &element.iVal);
            } else if (vt == VT_R8) {
                element.vt = VT_R8;
                SafeArrayGetElement(psa, &i, &element.dblVal);
            } else {
                Fail(E_INVALIDARG, "The offsets are no numbers.", kSendFn, false);
            }
            double value = 0;
            if (!TesselinDetectorToDouble(element, &value))
                Fail(E_INVALIDARG, "The offsets are no numbers.", kSendFn, false);
            m_comm << DoubleText(value).c_str();
        }
        break;
    }
    default: // the gain list and the answers of the multi-acquisition settings: nothing sent
        return S_OK;
    }
    // The command text is copied before sending so that a failure message can quote it.
    const std::string text = qor::os::WideToLatin1(m_comm.Command());
    m_comm.SendCommand(mode);
    const HRESULT hr = m_comm.ReadConfirm();
    if (FAILED(hr)) Fail(hr, CommandFailedText(kSendFn, text).c_str(), kSendFn, true);
    return S_OK;
}

// Yields one reading. In a scan it first fetches the points the board has ready, then hands out
// the next stored one. Otherwise it takes value, overrange and gain from positions 0, 1 and 2 of
// the reply, which DetectorPost must have read already.
void CZQTesselinCtrlr::TakeReading(double* value, long* gain, short* overrange) {
    if (m_scan.m_active) {
        const char* fn = "CZQTesselinCtrlr::ReadandFillResultsObject";
        // A cycle count of 0 or less is treated as one cycle, matching the bound used in the
        // status branch.
        const long cycles = std::max(1L, m_scan.Param(CZQIntelligentScan::kCycles));
        for (;;) {
            // Point numbers start at 1 and continue after the last one read. m_lastPointAvailable
            // is updated by a status request, so a client has to poll status to see newly measured
            // points. With 3 read and 5 available, "u4" and "u5" are sent.
            for (long point = m_scan.m_lastPointRead + 1; point <= m_scan.m_lastPointAvailable; ++point) {
                m_comm << ("u" + std::to_string(point)).c_str();
                m_comm.SendCommand(0);
                m_comm.ReadConfirm();
                qor::com::Check(m_comm.ReadReply());
                const double v = m_comm.GetReplyValue(0);
                const double code = m_comm.GetReplyValue(1);
                m_scan.Append(v, static_cast<long>(std::trunc(code)));
                // Updated after each stored point, so if a later fetch fails, the next call
                // resumes behind the last good point.
                m_scan.m_lastPointRead = point;
                ZQTrace("[%s] Point[%ld] Read Data: [%.2f] Gain/Overrange: [%.2f]\n", fn, point, v, code);
            }
            ++m_scan.m_currentCycle;
            // The counter is put back to the number of cycles available, or the configured number
            // if smaller. With 0 cycles available it goes from 0 to 1 and back to 0, so repeated
            // calls within one cycle do not drive it up.
            if (m_scan.m_currentCycle >= m_scan.m_lastCycleAvailable || m_scan.m_currentCycle >= cycles) {
                m_scan.m_currentCycle = std::min(m_scan.m_lastCycleAvailable, cycles);
                break;
            }
            // Another cycle is waiting: point numbering starts again at 1, and "s" with the cycle
            // number goes out before its points are fetched.
            m_scan.m_lastPointRead = 0;
            m_comm << ("s" + std::to_string(m_scan.m_currentCycle)).c_str();
            m_comm.SendCommand(0);
            m_comm.ReadConfirm();
        }
        // A reading that the controller has not made yet is no reading (an old value handed out
        // again would pass as a new one).
        if (!m_scan.HasNext()) Fail(E_FAIL, "No new point of the intelligent scan is available.", fn, false);
        // The code packs two facts: 8 or more means overrange, and the remainder is the gain. Code
        // 10 gives overrange -1 and gain 2; code 3 gives overrange 0 and gain 3.
        long code = 0;
        m_scan.Next(value, &code);
        *overrange = code >= 8 ? -1 : 0;
        *gain = code >= 8 ? code - 8 : code;
        return;
    }
    *value = m_comm.GetReplyValue(0);
    *overrange = static_cast<long>(std::trunc(m_comm.GetReplyValue(1))) != 0 ? -1 : 0;
    *gain = static_cast<long>(std::trunc(m_comm.GetReplyValue(2)));
}

// Takes a reading, writes it into the client's results object where possible, and also returns it
// through the pointers, any of which may be null.
HRESULT CZQTesselinCtrlr::ReadandFillResultsObject(IZQParameterList* in, double* value, long* gain,
                                                   short* overrange) {
    CComVariant result = GetParam(in, zq_pid_detector_result);
    // Without a results object no reading is taken: the outputs keep the caller's values, and a
    // running scan does not move on to its next point. punkVal also serves VT_DISPATCH, since
    // IDispatch derives from IUnknown.
    if ((result.vt != VT_UNKNOWN && result.vt != VT_DISPATCH) || !result.punkVal) return S_OK;
    CComPtr<IZQDataProvider> provider;
    CComPtr<IZQResultsObject> results;
    if (SUCCEEDED(
            result.punkVal->QueryInterface(IZQResultsObject::uuid, reinterpret_cast<void**>(&results))) &&
        results) {
        CComPtr<IZQDataObject> data;
        results->GetFirstDataObject(&data.p);
        // The provider may stay null, if there is no data object or it lacks the interface. The
        // reading is then still taken and returned through the pointers.
        if (data) data->QueryInterface(IZQDataProvider::uuid, reinterpret_cast<void**>(&provider));
    }
    double v = 0;
    long g = 0;
    short over = 0;
    TakeReading(&v, &g, &over);
    if (value) *value = v;
    if (provider) {
        // Clearing first leaves the provider with just this one point.
        qor::com::Check(provider->Clear());
        CComVariant point;
        point.vt = VT_R8;
        point.dblVal = v;
        qor::com::Check(provider->AppendDataPoint(point));
        qor::com::Check(provider->SetPropertyValue(zqDIPDataOverrange, DetectorTyped(over, VT_I2)));
    }
    if (overrange) *overrange = over;
    if (gain) *gain = g;
    // The scan is reset after the reading has been copied out, since handing out the final point
    // is what can complete it.
    if (m_scan.m_active && m_scan.Complete()) m_scan.Reset();
    return S_OK;
}

HRESULT CZQTesselinCtrlr::DetectorPost(long cmd, IZQParameterList* in, IZQParameterList* out) {
    // Results are dropped quietly when the client passes no output list; the replies are still
    // read from the board.
    auto add = [&](long id, const VARIANT& v) {
        if (out) out->AddParameter(v, static_cast<zqParamId>(id));
    };
    switch (cmd) {
    case zq_std_detector_get_exposure_time: {
        qor::com::Check(m_comm.ReadReply());
        const long device = ParamLongOr0(in, pid::device_number);
        const long units = ParamLongOr0(in, zq_pid_units_default);
        CComPtr<IZQConverter> c;
        c.p = DetectorConverter(device);
        if (!c) Fail(E_POINTER, nullptr, kPostFn, false);
        CComVariant ms, v;
        // The reply is in m_timeUnits and is converted back to the units the client named in the
        // input list.
        ms.vt = VT_R8;
        ms.dblVal = m_comm.GetReplyValue(0);
        qor::com::Check(c->Convert(ms, static_cast<zqUnits>(m_timeUnits), static_cast<zqUnits>(units), &v));
        if (out) out->Clear();
        add(zq_pid_integration_time, v);
        return S_OK;
    }
    case zq_std_detector_read_gain: {
        qor::com::Check(m_comm.ReadReply());
        CComVariant v;
        v.vt = VT_R8;
        v.dblVal = m_comm.GetReplyValue(0);
        if (out) out->Clear();
        add(zq_pid_gain, v);
        return S_OK;
    }
    case zq_std_detector_status: {
        // In a scan, busy means that no point is available yet, not that the scan is still
        // running. A reply of 7 points and 0 cycles for a 100-point scan is reported as not busy,
        // so the client can start fetching while the board goes on measuring.
        bool busy = false;
        if (m_scan.m_active) {
            qor::com::Check(m_comm.ReadReply());
            // Counts from the board are kept within the scan's own size: they drive the fetching.
            m_scan.m_lastPointAvailable = Bounded(m_comm.GetReplyValue(0), m_scan.m_numberOfPoints);
            m_scan.m_lastCycleAvailable =
                Bounded(m_comm.GetReplyValue(1), std::max(1L, m_scan.Param(CZQIntelligentScan::kCycles)));
            const char* fn = "CZQTesselinCtrlr::PostCommandEx";
            ZQTrace("[%s] {Last Data Point Available, Last Cycle Available} %ld, %ld\n", fn,
                    m_scan.m_lastPointAvailable, m_scan.m_lastCycleAvailable);
            if (m_scan.m_lastPointAvailable == m_scan.m_numberOfPoints &&
                m_scan.m_lastCycleAvailable == m_scan.Param(CZQIntelligentScan::kCycles))
                ZQTrace("[%s] Intelligent Scan Completed.\n", fn);
            busy = m_scan.m_lastPointAvailable == 0;
        } else {
            // Outside a scan the state is a single letter, with 'q' for busy. The initial 0 makes
            // an unfilled reply count as not busy.
            char c = 0;
            m_comm.ReadReplyText(&c);
            busy = c == 'q';
        }
        CComVariant b;
        b.vt = VT_BOOL;
        b.boolVal = busy ? VARIANT_TRUE : VARIANT_FALSE;
        if (out) out->Clear();
        add(zq_pid_status, b);
        return S_OK;
    }
    case zq_std_detector_get_data: {
        // A single reading has its "T" reply waiting here. In a scan DetectorSend sent nothing, so
        // there is no reply to read at this point.
        if (!m_scan.m_active) qor::com::Check(m_comm.ReadReply());
        if (out) out->Clear();
        double value = 0;
        long gain = 0;
        short overrange = 0;
        ReadandFillResultsObject(in, &value, &gain, &overrange);
        CComVariant v;
        v.vt = VT_R8;
        v.dblVal = value;
        add(pid::binary_data, v);
        add(zq_pid_acq_over_range_status, DetectorTyped(overrange, VT_I2));
        add(zq_pid_gain, DetectorTyped(gain, VT_I4));
        return S_OK;
    }
    case zq_std_detector_get_first_available_gain:
    case zq_std_detector_get_next_available_gain:
        // The list is walked with a cursor kept between calls: "first" rewinds it and "next"
        // advances it. At the end it stays there, so further calls repeat token -1 and "EOL". With
        // two gains, the third request gets "EOL".
        if (cmd == zq_std_detector_get_first_available_gain)
            m_gainCursor = m_gainNames.begin();
        else if (m_gainCursor != m_gainNames.end())
            ++m_gainCursor;
        if (out) out->Clear();
        if (m_gainCursor == m_gainNames.end()) {
            AddI4(out, pid::value_token, -1);
            AddText(out, pid::short_description, u"EOL");
        } else {
            AddI4(out, pid::value_token, m_gainCursor->first);
            AddText(out, pid::short_description, m_gainCursor->second);
        }
        return S_OK;
    case zq_std_detector_ready_for_acquisition: {
        // The error code counts only when a scan is in use; a single reading is reported as ready.
        // The answer is -1 for ready and 0 for not ready, the COM values for true and false.
        const bool failed = UseIntelligentScan() && m_scan.m_errorCode != 0;
        if (failed)
            ZQTrace("[%s] Failed on Ready for Acquisition. Intelligent Scan Error Code [%ld]\n", kPostFn,
                    m_scan.m_errorCode);
        add(zq_pid_detector_ready_for_acquisition, DetectorTyped(failed ? 0 : -1, VT_I2));
        return S_OK;
    }
    case zq_std_detector_get_multiacq_shutter_mode:
        add(pid::parameter_value, DetectorTyped(m_scan.m_shutterMode, VT_I4));
        return S_OK;
    case zq_std_detector_get_multiacq_delay: {
        CComVariant v;
        v.vt = VT_R8;
        // The answer is the interval request, whichever delay mode was set last; the second delay
        // is not reported.
        v.dblVal = m_scan.m_intervalRequest;
        add(pid::parameter_value, v);
        return S_OK;
    }
    case zq_std_detector_get_multiacq_time_interval:
        // Answers with the interval field of the scan parameters, the one sent in "p", and not
        // with m_intervalRequest.
        add(pid::parameter_value, DetectorTyped(m_scan.Param(CZQIntelligentScan::kIntervalField), VT_I4));
        return S_OK;
    case zq_std_detector_get_multiacq_time_total:
        add(pid::parameter_value, DetectorTyped(m_scan.Param(CZQIntelligentScan::kTotalTime), VT_I4));
        return S_OK;
    case zq_std_detector_get_multiacq_count:
        add(pid::parameter_value, DetectorTyped(m_scan.m_numberOfPoints, VT_I4));
        return S_OK;
    case zq_std_acq_measure_offsets: {
        qor::com::Check(m_comm.ReadReply());
        SAFEARRAY* psa = SafeArrayCreateVector(VT_I4, 0, 2);
        if (!psa) return E_OUTOFMEMORY;
        for (LONG i = 0; i < 2; ++i) {
            // Truncation drops the fraction towards zero: 12.9 becomes 12 and -3.7 becomes -3. The
            // cast to LONG matches the VT_I4 elements, whose raw bytes SafeArrayPutElement copies.
            LONG value = static_cast<LONG>(std::trunc(m_comm.GetReplyValue(static_cast<unsigned>(i))));
            SafeArrayPutElement(psa, &i, &value);
        }
        CComVariant v;
        // Setting vt and parray by hand gives the array to the CComVariant, whose destructor
        // destroys it, so there is no separate SafeArrayDestroy.
        v.vt = VT_ARRAY | VT_I4;
        v.parray = psa;
        if (out) out->Clear();
        add(zq_pid_acq_offsets, v);
        return S_OK;
    }
    // These commands finished their work in DetectorSend and end here without reaching the base
    // class.
    case zq_std_detector_start:
    case zq_std_detector_set_multiacq_shutter_mode:
    case zq_std_detector_set_multiacq_delay:
    case zq_std_detector_set_multiacq_time_interval:
    case zq_std_detector_set_multiacq_time_total:
    case zq_std_detector_set_multiacq_count:
        return S_OK;
    default:
        return CZQTesselinBasedCtrl::PostCommandEx(cmd, in, out);
    }
}
