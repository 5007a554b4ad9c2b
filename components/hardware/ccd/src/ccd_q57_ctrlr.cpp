// The second-generation Z-command CCD controller: construction, variables and the command
// pipeline.
#include "zqhw/ccd/ccd_q57_ctrlr.h"
#include "zqhw/ccd/readout.h"

#include "qor/os/clock.h"
#include "qor/os/text.h"
#include "zqhw/controller_interface.h"
#include "zqhw/ids.h"
#include "zqhw/param_util.h"
#include "zqhw/trace.h"
#include "zqhw/zqhardware_typelib.h"

using namespace zqhw;

namespace {

// The two names tag trace lines and raised errors, so a log shows whether a command failed while
// its line was built or while its reply was read.
const char* const kQ57Send = "CZQCCDQ57Ctrlr::SendCommandEx";
const char* const kPost = "CZQCCDQ57Ctrlr::PostCommandEx";

// Reads a parameter as a double. A missing, omitted or unconvertible value becomes 0, so callers
// cannot tell an absent parameter from a real zero.
double Q57Double(const VARIANT& v) {
    CComVariant d;
    if (v.vt == VT_EMPTY || v.vt == VT_ERROR || FAILED(VariantChangeType(&d, &v, 0, VT_R8))) return 0;
    return d.dblVal;
}

// Reads a parameter as a flag with the same fallback as Q57Double: missing or unconvertible means
// false. A numeric value other than 0 counts as true, so a long holding 2 works.
bool Q57Bool(const VARIANT& v) {
    CComVariant b;
    if (v.vt == VT_EMPTY || v.vt == VT_ERROR || FAILED(VariantChangeType(&b, &v, 0, VT_BOOL))) return false;
    return b.boolVal != VARIANT_FALSE;
}

// The fields are set by hand because automation's true is VARIANT_TRUE, which is -1 and not 1.
CComVariant Bool(bool b) {
    CComVariant v;
    v.vt = VT_BOOL;
    v.boolVal = b ? VARIANT_TRUE : VARIANT_FALSE;
    return v;
}

// Both range tests rely on the ids between the two bounds being consecutive. SendCommandEx and
// PostCommandEx use the distance from the first id as a table index, so the order of the ids must
// match those tables: address, event, signal, each as a first/next pair.
bool IsInputTriggerList(long c) {
    return c >= zq_std_get_first_supported_input_trigger &&
           c <= zq_std_get_next_supported_input_trigger_signal;
}
bool IsOutputTriggerList(long c) {
    return c >= zq_std_get_first_supported_output_trigger &&
           c <= zq_std_get_next_supported_output_trigger_signal;
}

} // namespace

// Sets the defaults that hold until the controller has been asked: 4 bytes per point until a data
// size reply arrives, and head type 3, one of the types for which an area definition is sent. The
// configuration variables are also created here.
CZQCCDQ57Ctrlr::CZQCCDQ57Ctrlr(const CZQControllerComm* comm) : CZQCCDQ52Ctrlr(comm) {
    m_name = u"CCD Q57 Controller";
    m_errHandler->SetController(m_name);
    m_bytesPerElement = 4;
    m_headType = 3;
    m_adcCount = 1;
    m_flushForGPIBTiming = false;
    // While this is 0, SetVariable stores the selector without looking at the directory behind it,
    // so the call below does not load tables during construction.
    m_configPathChecked = 0;
    LONG selector = 0, path1 = 0, path2 = 0;
    // The selector is a variable of type 1 whose value is the token of another variable, not a
    // path. SetVariable follows that token to find the directory.
    AppendVariable(&selector, u"Config Path", CComVariant(0L), 1);
    m_configPathToken = selector;
    AppendVariable(&path1, u"Config Path 1", CComVariant(m_configPath.c_str()), 0);
    // This has to come after "Config Path 1" is appended, because the selector stores the token
    // which that call hands back.
    SetVariable(m_configPathToken, CComVariant(static_cast<long>(path1)));
    AppendVariable(&path2, u"Config Path 2", CComVariant("C:\\Tab2\\"), 0);
    m_temperatureUnits = zquDegreesKelvin;
    // The worker starts last, once the fields and variables above have their values.
    StartWorker();
}

CZQCCDQ57Ctrlr::~CZQCCDQ57Ctrlr() {
    // What is queued is dropped; a test still running is given the time its controller commands
    // are bounded by.
    if (!m_worker.Stop(600000, CZQDiagWorker::Queued::kDrop))
        ZQTrace("[%s] diagnostic worker did not end\n", "CZQCCDQ57Ctrlr::~CZQCCDQ57Ctrlr");
    m_adcList.clear();
    if (m_inParams) m_inParams->Clear();
    if (m_outParams) m_outParams->Clear();
    m_savedTimeOut.Clear();
}

// The token base is set on each call and not once in the constructor body, so even the first
// variable appended there is numbered with it.
HRESULT CZQCCDQ57Ctrlr::AppendVariable(LONG* token, const char16_t* description, VARIANT value, long type) {
    m_variableTokenBase = 0x40000;
    return CZQControllerBase::AppendVariable(token, description, value, type);
}

// Changing the configuration selector also switches the directory and reloads the tables; other
// variables go straight to the base class. The new directory is tried before the base class stores
// the value, so a refused change leaves both the selector and m_configPath as they were.
HRESULT CZQCCDQ57Ctrlr::SetVariable(long token, VARIANT value) {
    if (token == m_configPathToken && m_configPathChecked) {
        CComVariant current;
        BSTR description = nullptr;
        LONG type = 0;
        GetVariable(token, &current, &description, &type);
        // The description is a string the caller must free. It is not used here, and the pointer
        // is reused for the second GetVariable call below.
        SysFreeString(description);
        if (type == 1) {
            CComVariant other;
            CComVariant tokenValue;
            // The value may arrive as another numeric type or as text, so it is converted to a
            // long before it is used as a token.
            if (FAILED(VariantChangeType(&tokenValue, &value, 0, VT_I4))) return E_INVALIDARG;
            description = nullptr;
            if (FAILED(GetVariable(tokenValue.lVal, &other, &description, &type)) || other.vt != VT_BSTR) {
                SysFreeString(description);
                return E_INVALIDARG; // not a variable that holds a directory
            }
            SysFreeString(description);
            // FillTableFileList takes no path argument, so the new directory must be in
            // m_configPath before the call. The copy allows the old one to be put back when the
            // file list cannot be filled.
            const std::string kept = m_configPath;
            m_configPath = qor::com::BstrToUtf8(other.bstrVal);
            if (!FillTableFileList()) {
                m_configPath = kept;
                return static_cast<HRESULT>(0x8000010B);
            }
            LoadTables();
        }
    }
    return CZQControllerBase::SetVariable(token, value);
}

// Setting the gain skips the preparation of the base class and goes straight on to SendCommandEx.
// The other commands keep it.
HRESULT CZQCCDQ57Ctrlr::PreCommandEx(long cmd, IZQParameterList* in) {
    if (cmd == zq_std_detector_set_gain) return S_OK;
    return CZQCCDQ52Ctrlr::PreCommandEx(cmd, in);
}

// First half of a command. The switch builds one text line, a command word followed by its fields
// with m_separator between them, and the end of the function sends it. m_lastSent and
// m_lastSendResult tell PostCommandEx whether a reply is to be expected. A case that needs no
// controller traffic clears send and still succeeds, which leaves the answer to PostCommandEx.
HRESULT CZQCCDQ57Ctrlr::SendCommandEx(long cmd, IZQParameterList* in) {
    CZQSmartScanState& s = m_smartScanInfo;
    const std::string d = DeviceField(in);
    const std::string& sep = m_separator;
    // High device numbers address single-channel detectors, which have command words of their own.
    // Those words are used from firmware 2.3 on, and the reference commands from 2.0 on.
    const bool high = IsHighDeviceNumber(in) == 1;
    const bool scd = m_firmwareVersionNumber >= 2.3;
    const bool fw2 = m_firmwareVersionNumber >= 2.0;
    std::string line;
    bool send = true;
    // Asks the smart scan state whether the controller may be addressed now. On a no, the command
    // is not sent and the calling case also skips its bookkeeping: a suppressed delay, for
    // example, is not stored in s either.
    auto gate = [&]() {
        if (s.NeedToSendCommand()) return true;
        send = false;
        return false;
    };
    auto text = [&](long id) { return FieldText(in, id); };
    // Picks the command word by kind of channel. A high device number on firmware below 2.3 has no
    // word, so nothing is sent and line stays empty. Callers that have already tested for a high
    // number pass an empty CCD word.
    auto channelWord = [&](const char* ccd, const char* single) {
        if (!high)
            line = std::string(ccd) + sep + d;
        else if (scd)
            line = std::string(single) + sep + d;
        else
            send = false;
    };
    // A missing device number stands for channel 0 in the unit conversions below.
    CComVariant channel = GetParam(in, zq_pid_device_number);
    if (channel.vt == VT_EMPTY) channel = CComVariant(0L);

    switch (cmd) {
    case zq_std_init:
        // A forced init renews the connection before Z300 is built, so the line goes out over the
        // new connection. If reconnecting fails, the command ends here.
        if (Q57Bool(GetParam(in, zq_pid_force_init)) && m_controllerInterface) {
            HRESULT hr = m_controllerInterface->ReConnectToController();
            if (FAILED(hr)) return hr;
        }
        line = "Z300" + sep + d;
        break;
    case zq_std_detector_set_exposure_time: {
        long deviceType = zqDevTypeMCD;
        if (!high) {
            line = "Z301" + sep + d + sep;
        } else if (scd) {
            line = "Z560" + sep + d + sep;
            deviceType = zqDevTypeSCD;
        } else {
            Raise(E_POINTER, "Converter NULL", kQ57Send); // no channel of this kind on older firmware
        }
        // The caller's time is converted from its own default unit to m_timeUnits. Both the line
        // and s.exposureTime carry the converted value, so code that reads the state must not take
        // it for the caller's unit.
        double t = ConvertOrRaise(Q57Double(GetParam(in, zq_pid_integration_time)),
                                  GetParamLong(in, zq_pid_units_default), m_timeUnits, channel, deviceType,
                                  kQ57Send);
        s.exposureTime = t;
        line += zqhw::ccd::NumberText(t);
        break;
    }
    case zq_std_detector_start:
        if (high) {
            channelWord("", "Z564");
            break;
        }
        {
            // A missing shutter flag reads as false and therefore means a dark acquisition.
            const bool dark = !Q57Bool(GetParam(in, zq_pid_shutter_flag));
            // With the controller not to be addressed, a start is answered without a command. A
            // dark start is still noted, because get_data checks doingDark before it marks a
            // series as active.
            if (!s.NeedToSendCommand()) {
                send = false;
                if (dark) s.doingDark = 1;
                break;
            }
            // Bytes left over from an earlier exchange would otherwise be read as the reply to
            // this start.
            m_comm.FlushInput();
            // The count is copied because the nested command below overwrites s.acqCount. With a
            // count of 5 and a dark start, Z519 is sent with 1 and the state becomes 1; putting 5
            // back lets the next light start stream five again.
            const long n = s.acqCount;
            if (n >= 2) {
                // A dark acquisition of a series is a single acquisition; a light one streams the series.
                s.doingDark = dark ? 1 : 0;
                // These member lists are reused from call to call, so parameters of an earlier
                // command must be removed first.
                m_inParams->Clear();
                m_outParams->Clear();
                AddI4(m_inParams, zq_pid_device_number, 0);
                AddI4(m_inParams, zq_pid_parameter_value, dark ? 1 : n);
                ExecuteCommandExLocal(zq_std_detector_set_multiacq_count, m_inParams, m_outParams);
                s.acqCount = n;
            }
            // The last field is the shutter: 0 for a dark acquisition, 1 for a light one.
            line = "Z311" + sep + d + sep + (dark ? "0" : "1");
            StartTotalTimer();
        }
        break;
    case zq_std_detector_status:
        if (high)
            channelWord("", "Z565");
        else if (gate())
            line = "Z312" + sep + d;
        break;
    case zq_std_detector_stop:
        if (high) {
            channelWord("", "Z566");
            break;
        }
        if (s.active) {
            // The read-out that clears the sequence runs under the same lock: wait a little, then stop.
            for (int i = 0; i < 4 && s.active; ++i) {
                ZQTrace("[%s] Waiting for all acqs complete on blast mode stop\n", kQ57Send);
                qor::os::Sleep(500);
            }
            // This runs even when the series is still active after the four waits, so a stop
            // cannot hang on a read-out that never ends. Z314 is sent in either case.
            s.ResetAcquisition();
        }
        ZQTrace("[%s] Sending Acquisition stop\n", kQ57Send);
        line = "Z314" + sep + d;
        break;
    case zq_std_detector_get_data_size:
        if (gate()) line = "Z427" + sep + d;
        break;
    case zq_std_detector_get_data:
    case zq_std_detector_get_result:
        if (high) {
            channelWord("", "Z567");
            break;
        }
        ZQTrace("[%s] zq_std_detector_get_data Called\n", kQ57Send);
        if (!s.NeedToSendCommand()) {
            s.Dump();
            ZQTrace("[%s] Time Based Acq. Not Sending Command as GO starts acquisition...\n", kQ57Send);
            send = false;
            break;
        }
        if (cmd == zq_std_detector_get_result) RefreshDataSize();
        // Once active is set, readiness and reference value requests are answered from the state
        // without a command, and a stop waits for the series to clear. A dark read does not set
        // it, because a dark is a single acquisition even within a series.
        if (IntelligentScanRequired() == 1 && !s.doingDark) s.active = 1;
        line = "Z315" + sep + d;
        break;
    case zq_std_detector_ready_for_acquisition:
        // During an active series nothing is sent, and PostCommandEx reports the detector as
        // ready.
        if (s.active) {
            send = false;
        } else {
            // Old input is dropped first because the reply value decides readiness: a stale 0
            // would be taken for "ready".
            m_comm.FlushInput();
            line = "Z521" + sep + d;
        }
        break;
    case zq_std_detector_set_multiacq_shutter_mode:
        if (gate()) {
            // The state keeps the caller's value, but the line knows two modes: 1 is sent as 1 and
            // any other value as 2.
            s.shutterMode = GetParamLong(in, zq_pid_detector_multiacq_shutter_mode);
            line = "Z538" + sep + d + sep + (s.shutterMode == 1 ? "1" : "2");
        }
        break;
    case zq_std_detector_get_multiacq_shutter_mode:
        line = "Z539" + sep + d;
        break;
    case zq_std_detector_set_multiacq_delay:
        if (gate()) {
            // The mode picks which of two delays is meant. Delays 1 and 2 are remembered in the
            // state; the mode also goes into the line, so the controller knows which one to
            // change.
            const long m = GetParamLong(in, zq_pid_detector_multiacq_delay_mode);
            const double v = Q57Double(GetParam(in, zq_pid_detector_multiacq_delay));
            if (m == 1) s.delay1 = v;
            if (m == 2) s.delay2 = v;
            line = "Z540" + sep + d + sep + std::to_string(m) + sep + zqhw::ccd::NumberText(v);
        }
        break;
    case zq_std_detector_get_multiacq_delay:
        line = "Z541" + sep + d + sep + std::to_string(GetParamLong(in, zq_pid_detector_multiacq_delay_mode));
        break;
    case zq_std_detector_set_multiacq_time_interval:
        // The interval is kept in the state and no command is sent for it.
        s.timeInterval = GetParamLong(in, zq_pid_parameter_value);
        send = false;
        break;
    case zq_std_detector_set_multiacq_count:
        if (gate()) {
            long n = GetParamLong(in, zq_pid_parameter_value);
            // When the hardware time-based mode exists and is switched off, the controller must
            // not stream a series, so the count is forced to 1. A request for 10 then goes out as
            // Z519 with 1, and PostCommandEx takes the controller's answer as the count.
            if (CZQOperatingMode* m = GetLocalOperatingMode(zqDevOpModeAcqHWTimeBased);
                m && !Q57Bool(m->m_value))
                n = 1;
            if (n > zqhw::ccd::kMaxAcquisitionCount)
                Raise(E_INVALIDARG, "Acquisition count out of range", kQ57Send);
            // Fresh lists are needed here: a start command passes m_inParams and m_outParams as
            // the parameters of this very call, so reusing them would change the request being
            // processed.
            CComPtr<IZQParameterList> q, a;
            q.CoCreateInstance(CLSID_ZQParameterList);
            a.CoCreateInstance(CLSID_ZQParameterList);
            AddI4(q, zq_pid_device_number, 0);
            // The current count is fetched for the trace line. This must happen before Z519 is
            // sent, so that the two replies do not mix.
            ExecuteCommandExLocal(zq_std_detector_get_multiacq_count, q, a);
            ZQTrace("[%s] CurrentStream Count: [%ld]\n", kQ57Send, GetParamLong(a, zq_pid_parameter_value));
            // The requested count is stored before the send; PostCommandEx lowers it if the
            // controller answers with a smaller one.
            s.acqCount = n;
            ZQTrace("[%s] New Stream Count: [%ld]\n", kQ57Send, n);
            line = "Z519" + sep + d + sep + std::to_string(n);
        }
        break;
    case zq_std_detector_get_multiacq_count:
        line = "Z520" + sep + d;
        break;
    case zq_std_mcd_define_acq_format:
        if (gate())
            line = "Z325" + sep + d + sep + text(zq_pid_acq_format) + sep + text(zq_pid_ccd_num_areas);
        break;
    case zq_std_mcd_define_area:
        if (gate()) {
            if (m_headType == 0 || m_headType == 3 || m_headType == 9) {
                // Callers count areas and origins from 1, the controller from 0; sizes and binning
                // are passed unchanged. Area 1 at origin 1,1 with size 1024 by 256 and binning 1
                // by 1 goes out as 0, 0, 0, 1024, 256, 1, 1 after the device field.
                line = "Z326" + sep + d + sep + std::to_string(GetParamLong(in, zq_pid_ccd_area_number) - 1) +
                       sep + std::to_string(GetParamLong(in, zq_pid_ccd_area_x_origin) - 1) + sep +
                       std::to_string(GetParamLong(in, zq_pid_ccd_area_y_origin) - 1) + sep +
                       text(zq_pid_ccd_area_x_size) + sep + text(zq_pid_ccd_area_y_size) + sep +
                       text(zq_pid_ccd_area_x_bin) + sep + text(zq_pid_ccd_area_y_bin);
            } else {
                ZQTrace("***********/nUnknown Head Type[%i]/n**************/n", static_cast<int>(m_headType));
                line.clear(); // an empty line: the controller answers it and nothing changes
            }
        }
        break;
    case zq_std_mcd_set_area_subtimer: {
        // Area times are sent in milliseconds whatever m_timeUnits says, and PostCommandEx
        // converts back from milliseconds when one is read.
        double t = ConvertOrRaise(Q57Double(GetParam(in, zq_pid_integration_time)),
                                  GetParamLong(in, zq_pid_units_default), zquMilliseconds, channel,
                                  zqDevTypeMCD, kQ57Send);
        line = "Z501" + sep + d + sep + std::to_string(GetParamLong(in, zq_pid_ccd_area_number) - 1) + sep +
               zqhw::ccd::NumberText(t);
        break;
    }
    case zq_std_mcd_get_area_subtimer:
        line = "Z502" + sep + d + sep + std::to_string(GetParamLong(in, zq_pid_ccd_area_number) - 1);
        break;
    case zq_std_mcd_set_multiacq_clean_count:
        if (gate()) {
            // As with the delays, the mode picks one of two remembered counts and is part of the
            // line.
            const long m = GetParamLong(in, zq_pid_ccd_multiacq_clean_mode);
            const long c = GetParamLong(in, zq_pid_ccd_multiacq_clean_count);
            if (m == 1) s.cleanCount1 = c;
            if (m == 2) s.cleanCount2 = c;
            line = "Z542" + sep + d + sep + std::to_string(m) + sep + std::to_string(c);
        }
        break;
    case zq_std_mcd_get_multiacq_clean_count:
        line = "Z543" + sep + d + sep + std::to_string(GetParamLong(in, zq_pid_ccd_multiacq_clean_mode));
        break;
    case zq_std_mcd_set_flush_mode:
        if (gate()) line = "Z544" + sep + d + sep + text(zq_pid_ccd_flush_mode);
        break;
    case zq_std_mcd_get_flush_mode:
        line = "Z545" + sep + d;
        break;
    // ---- detector settings ----
    case zq_std_detector_set_gain:
        channelWord("Z302", "Z562");
        // For a high device number on older firmware channelWord leaves no command word, and a
        // gain must not be appended to an empty line.
        if (send) line += sep + text(zq_pid_gain);
        break;
    case zq_std_detector_read_gain:
        channelWord("Z303", "Z563");
        break;
    case zq_std_detector_get_first_available_gain:
        channelWord("Z516", "Z568");
        break;
    case zq_std_detector_get_next_available_gain:
        channelWord("Z517", "Z569");
        break;
    case zq_std_detector_select_adc:
        line = "Z352" + sep + d + sep + text(zq_pid_detector_adc);
        break;
    case zq_std_mcd_get_first_available_adc:
        line = "Z511" + sep + d;
        break;
    case zq_std_mcd_get_next_available_adc:
        line = "Z512" + sep + d;
        break;
    case zq_std_mcd_get_current_adc:
        line = "Z518" + sep + d;
        break;
    case zq_std_detector_read_current_temperature:
        line = "Z408" + sep + d;
        break;
    case zq_std_detector_set_temperature_set_point: {
        long units = 0;
        double kelvin = 0;
        // A set point that cannot be converted is refused: an empty value would reach the cooler.
        if (!DefaultUnits(zqutTemperature, &units) ||
            !TryConvert(Q57Double(GetParam(in, zq_pid_temperature)), units, m_temperatureUnits, channel,
                        zqDevTypeMCD, &kelvin))
            Raise(E_POINTER, "Converter NULL", kQ57Send);
        // The value is in m_temperatureUnits, which the constructor sets to Kelvin. With Celsius
        // as the default unit, a set point of -70 is sent as about 203.15.
        line = "Z507" + sep + d + sep + zqhw::ccd::NumberText(kelvin);
        break;
    }
    case zq_std_detector_read_temperature_set_point:
        line = "Z508" + sep + d;
        break;
    case zq_std_i2c_read: {
        const long n = GetParamLong(in, zq_pid_binary_data_length);
        // The length is checked before the controller is asked, because PostCommandEx then reads
        // exactly this many raw bytes in place of a text reply.
        if (n < 0 || static_cast<size_t>(n) > zqhw::ccd::kMaxTransferBytes)
            Raise(E_INVALIDARG, "Invalid I2C length", kQ57Send);
        line = "Z546" + sep + d + sep + std::to_string(n);
        break;
    }
    // A write has two steps: this line announces the length, then PostCommandEx sends the bytes.
    // The length is checked here because PostCommandEx copies that many bytes out of the array
    // without a second check.
    case zq_std_i2c_write: {
        const long n = GetParamLong(in, zq_pid_binary_data_length);
        CComVariant data = GetParam(in, zq_pid_binary_data);
        const size_t have =
            (data.vt == (VT_ARRAY | VT_UI1) && data.parray) ? qor::com::ElementCount(data.parray) : 0;
        // Never more bytes than the array holds.
        if (n < 0 || static_cast<size_t>(n) > have)
            Raise(E_INVALIDARG, "I2C length exceeds the data", kQ57Send);
        line = "Z547" + sep + d + sep + std::to_string(n);
        break;
    }
    // Bias commands are accepted, but nothing is sent for them from here.
    case zq_std_bias_set:
    case zq_std_bias_read:
        send = false;
        break;
    case zq_std_get_first_controller_specific_parameter:
        line = "Z701" + sep + d;
        break;
    case zq_std_get_next_controller_specific_parameter:
        line = "Z702" + sep + d;
        break;
    case zq_std_set_controller_specific_parameter:
        // These parameters get a longer time-out. The old value waits in m_savedTimeOut until
        // PostCommandEx restores it, which it does after a failed send as well, so both halves of
        // the command must run.
        m_comm.GetTimeOut(&m_savedTimeOut);
        m_comm.SetTimeOut(CComVariant(300000L));
        line = "Z703" + sep + d + sep + text(zq_pid_value_token) + sep + text(zq_pid_parameter_value);
        break;
    case zq_std_get_controller_specific_parameter:
        m_comm.GetTimeOut(&m_savedTimeOut);
        m_comm.SetTimeOut(CComVariant(300000L));
        line = "Z704" + sep + d + sep + text(zq_pid_value_token);
        break;
    case zq_std_detector_ccd_read_ref_value:
        // The controller is asked when no series is active and no value of a finished series is
        // waiting. In the other cases PostCommandEx takes the answer from the state or uses a
        // fixed one.
        if (fw2 && !s.active && !s.oneMoreRefVal)
            line = "Z605" + sep + d;
        else
            send = false;
        break;
    case zq_std_detector_ccd_set_ref_gain:
        if (fw2)
            line = "Z602" + sep + d + sep + text(zq_pid_gain);
        else
            send = false;
        break;
    case zq_std_detector_ccd_get_ref_gain:
        if (fw2)
            line = "Z603" + sep + d;
        else
            send = false;
        break;
    case zq_std_detector_ccd_get_first_ref_gain:
    case zq_std_detector_ccd_get_next_ref_gain:
        if (fw2)
            line = (cmd == zq_std_detector_ccd_get_first_ref_gain ? "Z600" : "Z601") + sep + d;
        else
            send = false;
        break;
    case zq_std_detector_ccd_set_ref_mode:
        if (fw2)
            line = "Z604" + sep + d + sep + text(zq_pid_value_token);
        else
            send = false;
        break;
    case zq_std_device_can_set_hardware_address:
        if (scd)
            line = "Z552" + sep + d;
        else
            send = false;
        break;
    case zq_std_device_set_hardware_address:
        if (scd)
            line = "Z550" + sep + d + sep + text(zq_pid_parameter_value);
        else
            send = false;
        break;
    case zq_std_device_hardware_reboot:
        if (scd)
            line = "Z551" + sep + d;
        else
            send = false;
        break;
    // ---- triggers ----
    case zq_std_mcd_trigger_enable:
    case zq_std_enable_input_trigger:
        // Trigger lines carry no device field; the address, event and signal tokens alone select
        // the trigger.
        if (gate())
            line = "Z528" + sep + text(zq_pid_trig_address_token) + sep + text(zq_pid_trig_event_token) +
                   sep + text(zq_pid_trig_signal_token);
        break;
    case zq_std_disable_input_trigger:
        if (gate())
            line = "Z529" + sep + text(zq_pid_trig_address_token) + sep + text(zq_pid_trig_event_token);
        break;
    case zq_std_disable_all_input_triggers:
        if (gate()) line = "Z530";
        break;
    case zq_std_enable_output_trigger:
        if (gate())
            line = "Z537" + sep + text(zq_pid_trig_address_token) + sep + text(zq_pid_trig_event_token) +
                   sep + text(zq_pid_trig_signal_token);
        break;
    case zq_std_disable_output_trigger:
    case zq_std_disable_all_output_triggers:
        ZQTrace("[%s] Cannot disable output triggers\n", kQ57Send);
        send = false;
        break;
    // ---- diagnostics ----
    case zq_std_diag_get_first_board:
    case zq_std_diag_get_next_board:
    case zq_std_diag_get_first_test:
    case zq_std_diag_get_next_test:
        if (!m_walkingBoards) {
            // The board list is read from the controller once; afterwards it is answered locally.
            if (!m_diagnosticsInitialized && cmd == zq_std_diag_get_first_board)
                return CZQCCDQ52Ctrlr::SendCommandEx(cmd, in);
            // A cleared m_lastSent makes PostCommandEx hand the request to the base class instead
            // of waiting for a reply.
            m_lastSent = false;
            return S_OK;
        }
        if (cmd == zq_std_diag_get_first_board || cmd == zq_std_diag_get_next_board)
            line = cmd == zq_std_diag_get_first_board ? "Z800" : "Z801";
        else
            line = std::string(cmd == zq_std_diag_get_first_test ? "Z802" : "Z803") + sep +
                   text(zq_pid_diag_board_token);
        break;
    case zq_std_diag_start_test:
        line = "Z804" + sep + text(zq_pid_diag_board_token) + sep + text(zq_pid_diag_test_token);
        break;
    default:
        // The twelve listing commands share one table: k runs from 0 to 5 for inputs and from 6 to
        // 11 for outputs. Address lists need no argument, event lists need the address, and signal
        // lists need address and event. The first output event list has distance 2, so k is 8, the
        // word is Z533, and 8 % 6 = 2 adds the address.
        if (IsInputTriggerList(cmd) || IsOutputTriggerList(cmd)) {
            const bool local = IsInputTriggerList(cmd) ? m_inputTriggersLocal : m_outputTriggersLocal;
            // Lists kept on this side are answered by the base class without a command of this
            // function.
            if (local) return CZQCCDQ52Ctrlr::SendCommandEx(cmd, in);
            static const char* const words[] = {"Z522", "Z523", "Z524", "Z525", "Z526", "Z527",
                                                "Z531", "Z532", "Z533", "Z534", "Z535", "Z536"};
            const long k = IsInputTriggerList(cmd) ? cmd - zq_std_get_first_supported_input_trigger
                                                   : 6 + cmd - zq_std_get_first_supported_output_trigger;
            line = words[k];
            if (k % 6 >= 2) line += sep + text(zq_pid_trig_address_token);
            if (k % 6 >= 4) line += sep + text(zq_pid_trig_event_token);
            break;
        }
        return CZQCCDQ52Ctrlr::SendCommandEx(cmd, in);
    }
    // These are set after the switch because commands run from inside a case use the same two
    // members and leave their own results in them.
    m_lastSent = false;
    m_lastSendResult = S_OK;
    if (!send) return S_OK;
    m_lastSent = true;
    m_lastSendResult = SendLine(line, kQ57Send);
    return m_lastSendResult;
}

// Second half of a command: reads the reply, stores what the controller reported in the members
// and the smart scan state, and fills out. When nothing was sent there is no reply to read, and
// the answer comes from kept values, a fixed value or the base class.
HRESULT CZQCCDQ57Ctrlr::PostCommandEx(long cmd, IZQParameterList* in, IZQParameterList* out) {
    CZQSmartScanState& s = m_smartScanInfo;
    const bool fw2 = m_firmwareVersionNumber >= 2.0;
    const bool scd = m_firmwareVersionNumber >= 2.3;
    // A local copy is taken because m_lastSent is cleared below and changes again with each nested
    // command.
    const bool sent = m_lastSent;
    // After a failed send no reply will come, so none is read. The raised time-out of the
    // controller-specific parameters still has to be put back.
    if (sent && FAILED(m_lastSendResult)) {
        m_lastSent = false;
        if (cmd == zq_std_set_controller_specific_parameter ||
            cmd == zq_std_get_controller_specific_parameter)
            m_comm.SetTimeOut(m_savedTimeOut);
        return m_lastSendResult;
    }
    // Fetches one reply. The field helper below picks values out of the reply read last, so a case
    // must call this first.
    auto reply = [&]() {
        HRESULT hr = m_comm.ReadReply();
        if (FAILED(hr)) Raise(hr, "No reply from the controller", kPost);
    };
    auto field = [&](unsigned i) { return m_comm.GetReplyValue(i); };
    // Handles replies made of a token and one or more texts. Normally the last text is the answer.
    // With longId the middle texts form the short description and the last one the long
    // description. With valueLast the last text is a number: token 3, "Speed", "20" gives token 3,
    // text "Speed" and value 20.
    auto tokenText = [&](long tokenId, long textId, long longId = 0, bool valueLast = false) {
        long token = 0;
        std::u16string t;
        std::vector<std::u16string> middle;
        HRESULT hr = ParseTokenAndText(&token, &t, &middle);
        if (FAILED(hr)) Raise(hr, "No reply from the controller", kPost);
        // The list is emptied after parsing has succeeded, so a missing reply leaves the caller's
        // list untouched.
        out->Clear();
        AddI4(out, tokenId, token);
        std::u16string joined;
        for (auto& m : middle)
            joined += m;
        if (valueLast) {
            AddText(out, textId, joined);
            AddI4(out, zq_pid_parameter_value,
                  static_cast<long>(qor::os::ParseIntPrefix(qor::os::Utf16ToUtf8(t))));
        } else if (longId) {
            AddText(out, textId, joined);
            AddText(out, longId, t);
        } else {
            AddText(out, textId, t);
        }
    };
    switch (cmd) {
    case zq_std_init: {
        // The flag is cleared before the steps below, which may run commands of their own.
        m_lastSent = false;
        const bool force = Q57Bool(GetParam(in, zq_pid_force_init));
        // A missing init reply does not end the initialization; m_initReplyValue then keeps its
        // earlier value.
        if (sent && SUCCEEDED(m_comm.ReadReply())) m_initReplyValue = static_cast<long>(field(0));
        DownloadChipInfo();
        ReadChipInfo();
        ReadADCCount();
        HRESULT result = ReadADCList();
        // Tables are loaded at the first init and again when an init is forced. A plain repeated
        // init keeps those already loaded.
        if (!m_initialized || force) result = LoadTables();
        SetInitialized(1);
        // The shorter working time-out is set after the chip, converter and table steps, so those
        // still run with the time-out that was in force before.
        m_comm.SetTimeOut(CComVariant(5000L));
        BuildInputTriggerTable();
        BuildOutputTriggerTable();
        InitializeOperatingModes();
        SetTemperatureSetPoint(in);
        return result;
    }
    default:
        break;
    }
    m_lastSent = false;
    switch (cmd) {
    case zq_std_detector_get_data_size: {
        if (sent) {
            reply();
            long bpp = 0, bytes = 0, bufSize = 0;
            // A point size the read-out cannot use leaves the size as it was.
            if (m_comm.ReplyValueCount() < 3 ||
                !zqhw::ccd::ReplyCount(field(2), zqhw::ccd::kMaxTransferBytes, &bpp) || bpp <= 0 ||
                !zqhw::ccd::ReplyCount(field(1) * field(2), zqhw::ccd::kMaxTransferBytes, &bytes) ||
                !zqhw::ccd::ReplyLong(field(0), &bufSize))
                Raise(E_FAIL, "Invalid data size reply", kPost);
            // The members change after all three fields have passed the checks, so a bad reply
            // cannot leave a mix of old and new sizes. m_totalDataPointsPlus1 is held in bytes:
            // 1024 points of 4 bytes are stored as 4096.
            m_dataBufSize = bufSize;
            m_totalDataPointsPlus1 = bytes;
            m_bytesPerElement = bpp;
            m_dataSizeStale = false;
            s.ComputeAcqCount();
        }
        // The byte total is turned back into points for the caller: 4096 / 4 gives 1024. Without a
        // new reply, the sizes from the last one are returned.
        AddI4(out, zq_pid_ccd_total_data_points_plus1,
              m_bytesPerElement > 0 ? m_totalDataPointsPlus1 / m_bytesPerElement : 0);
        AddI4(out, zq_pid_ccd_data_buf_size, m_dataBufSize);
        return S_OK;
    }
    case zq_std_detector_get_data:
        // A single-channel value is read and returned here. For a CCD read the case ends at once,
        // with the reply to Z315 not yet read.
        if (!sent || !IsHighDeviceNumber(in) || !scd) return S_OK;
        {
            reply();
            out->Clear();
            double value = 0;
            long gain = 0;
            short over = 0;
            ReadandFillResultsObject(in, &value, &gain, &over);
            AddR8(out, zq_pid_binary_data, value);
            AddParam(out, zq_pid_acq_over_range_status, Bool(over != 0));
            AddI4(out, zq_pid_gain, gain);
        }
        return S_OK;
    case zq_std_detector_ready_for_acquisition:
        if (!sent) {
            AddParam(out, zq_pid_detector_ready_for_acquisition, Bool(true));
            return S_OK;
        }
        reply();
        // The controller answers 0 when it is ready; any other whole number means it is not.
        if (static_cast<long>(field(0)) == 0) {
            AddParam(out, zq_pid_detector_ready_for_acquisition, Bool(true));
        } else {
            AddParam(out, zq_pid_detector_ready_for_acquisition, Bool(false));
            ZQTrace("[%s] Controller NOT ready for Acquisition --> Returned [%ld]\n", kPost,
                    static_cast<long>(field(0)));
        }
        return S_OK;
    case zq_std_detector_get_multiacq_shutter_mode:
        reply();
        out->Clear();
        s.shutterMode = static_cast<long>(field(0));
        AddI4(out, zq_pid_detector_multiacq_shutter_mode, s.shutterMode);
        return S_OK;
    case zq_std_detector_get_multiacq_delay: {
        reply();
        out->Clear();
        // The reply holds the delay but not which one it is, so the mode is taken from the request
        // again.
        const long m = GetParamLong(in, zq_pid_detector_multiacq_delay_mode);
        AddR8(out, zq_pid_detector_multiacq_delay, field(0));
        if (m == 1) s.delay1 = field(0);
        if (m == 2) s.delay2 = field(0);
        return S_OK;
    }
    case zq_std_detector_set_multiacq_count: {
        if (!sent) {
            AddI4(out, zq_pid_parameter_value, s.acqCount);
            return S_OK;
        }
        reply();
        // The most the controller can stream: a count past the series limit (or below 0) is no count.
        long r = 0;
        if (!zqhw::ccd::ReplyCount(field(0), static_cast<size_t>(zqhw::ccd::kMaxAcquisitionCount), &r))
            Raise(E_FAIL, "Invalid stream count reply", kPost);
        AddR8(out, zq_pid_parameter_value, field(0));
        const long requested = GetParamLong(in, zq_pid_parameter_value);
        // A nonzero answer becomes the count, while 0 in answer to a different request is ignored.
        // For a request of 50, a reply of 20 sets acqCount to 20, and a reply of 0 leaves the
        // count stored by SendCommandEx.
        if (r == requested || r != 0) {
            if (r != requested)
                ZQTrace("[%s]Resetting m_acquisition count to [%ld] maximum controller can do\n", kPost, r);
            s.acqCount = r;
        } else {
            ZQTrace("[%s]Received 0 as maximum controller can stream.  NOT Resetting value "
                    "m_acquisitionCount[%ld]\n",
                    kPost, s.acqCount);
        }
        CComPtr<IZQParameterList> q, a;
        q.CoCreateInstance(CLSID_ZQParameterList);
        a.CoCreateInstance(CLSID_ZQParameterList);
        AddI4(q, zq_pid_device_number, 0);
        // The data size is asked for again after the count has changed, so the kept sizes and the
        // values computed from them follow the new count.
        return ExecuteCommandExLocal(zq_std_detector_get_data_size, q, a);
    }
    case zq_std_detector_get_multiacq_count:
        reply();
        AddR8(out, zq_pid_parameter_value, field(0));
        return S_OK;
    case zq_std_mcd_get_area_subtimer: {
        reply();
        CComVariant channel = GetParam(in, zq_pid_device_number);
        if (channel.vt == VT_EMPTY) channel = CComVariant(0L);
        const double t = ConvertOrRaise(field(0), zquMilliseconds, GetParamLong(in, zq_pid_units_default),
                                        channel, zqDevTypeMCD, kPost);
        return AnswerR8(out, zq_pid_integration_time, t);
    }
    case zq_std_mcd_set_area_subtimer:
        return S_OK;
    case zq_std_mcd_get_multiacq_clean_count: {
        reply();
        out->Clear();
        const long m = GetParamLong(in, zq_pid_ccd_multiacq_clean_mode);
        AddR8(out, zq_pid_ccd_multiacq_clean_count, field(0));
        if (m == 1) s.cleanCount1 = static_cast<long>(field(0));
        if (m == 2) s.cleanCount2 = static_cast<long>(field(0));
        return S_OK;
    }
    case zq_std_mcd_get_flush_mode:
        reply();
        return AnswerI4(out, zq_pid_ccd_flush_mode, static_cast<long>(field(0)));
    case zq_std_detector_read_gain: {
        if (!sent) return S_OK;
        reply();
        out->Clear();
        m_currentGain = static_cast<long>(field(0));
        AddI4(out, zq_pid_gain, m_currentGain);
        return S_OK;
    }
    case zq_std_detector_get_first_available_gain:
    case zq_std_detector_get_next_available_gain:
        if (sent) tokenText(zq_pid_value_token, zq_pid_short_description);
        return S_OK;
    case zq_std_detector_select_adc: {
        m_currentADC = GetParamLong(in, zq_pid_detector_adc);
        ZQTrace("ADC = %ld\n", m_currentADC);
        reply();
        long extra = 0;
        // The reply is the number of extra words in a row. A word takes two bytes, hence the limit
        // of half the transfer size.
        if (!zqhw::ccd::ReplyLong(field(0), &extra) ||
            extra > static_cast<long>(zqhw::ccd::kMaxTransferBytes / 2))
            Raise(E_FAIL, "Invalid extra words reply", kPost);
        m_extraWordsPerRow = extra;
        // The mark is set before the size is requested and is cleared when a valid size reply
        // arrives. If the request is suppressed or fails, the mark stays and shows that the kept
        // size does not match the new converter.
        m_dataSizeStale = true;
        CComPtr<IZQParameterList> q, a;
        q.CoCreateInstance(CLSID_ZQParameterList);
        a.CoCreateInstance(CLSID_ZQParameterList);
        AddI4(q, zq_pid_device_number, 0);
        return ExecuteCommandExLocal(zq_std_detector_get_data_size, q, a);
    }
    case zq_std_mcd_get_first_available_adc:
    case zq_std_mcd_get_next_available_adc:
        tokenText(zq_pid_value_token, zq_pid_short_description, zq_pid_long_description);
        return S_OK;
    case zq_std_mcd_get_current_adc:
        reply();
        m_currentADC = static_cast<long>(field(0));
        AddI4(out, zq_pid_value_token, m_currentADC);
        return S_OK;
    case zq_std_detector_read_current_temperature:
    case zq_std_detector_read_temperature_set_point:
        reply();
        AddTemperature(in, out, field(0));
        return S_OK;
    case zq_std_detector_set_temperature_set_point:
        return S_OK;
    case zq_std_i2c_read: {
        const long n = GetParamLong(in, zq_pid_binary_data_length);
        CComVariant saved;
        m_comm.GetTimeOut(&saved);
        m_comm.SetTimeOut(CComVariant(300000L));
        SAFEARRAY* psa = nullptr;
        HRESULT hr = m_comm.ReadData(&psa, n);
        // The time-out is restored before the result is examined, so a failed read does not leave
        // the long one in force.
        m_comm.SetTimeOut(saved);
        if (FAILED(hr)) return hr;
        CComVariant bytes;
        bytes.vt = VT_ARRAY | VT_UI1;
        // The variant takes over the array and frees it when this case ends.
        bytes.parray = psa;
        AddParam(out, zq_pid_binary_data, bytes);
        return S_OK;
    }
    case zq_std_i2c_write: {
        const long n = GetParamLong(in, zq_pid_binary_data_length);
        CComVariant data = GetParam(in, zq_pid_binary_data);
        void* raw = nullptr;
        if (FAILED(SafeArrayAccessData(data.parray, &raw))) return E_FAIL;
        // The bytes are copied so that the array can be unlocked before the transfer starts.
        // SendCommandEx has already made sure that the array holds at least n of them.
        std::vector<char> bytes(static_cast<const char*>(raw), static_cast<const char*>(raw) + n);
        SafeArrayUnaccessData(data.parray);
        return m_comm.SendBinary(bytes.data(), n);
    }
    case zq_std_get_first_controller_specific_parameter:
    case zq_std_get_next_controller_specific_parameter:
        tokenText(zq_pid_value_token, zq_pid_short_description, 0, true);
        return S_OK;
    case zq_std_set_controller_specific_parameter:
        m_comm.SetTimeOut(m_savedTimeOut);
        return S_OK;
    case zq_std_get_controller_specific_parameter: {
        HRESULT hr = m_comm.ReadReply();
        // Restored before the result is checked, so that a missing reply does not leave the long
        // time-out behind.
        m_comm.SetTimeOut(m_savedTimeOut);
        if (FAILED(hr)) return hr;
        // The reply gives the last set value first and the current value second.
        AddR8(out, zq_pid_parameter_value, field(1));
        AddR8(out, zq_pid_parameter_last_set_value, field(0));
        return S_OK;
    }
    case zq_std_detector_ccd_read_ref_value:
        if (!fw2) {
            AddI4(out, zq_pid_value_token, 1);
        } else if (s.active) {
            out->Clear();
            // While a series is active, the value belongs to the acquisition that was handed out
            // last, not to whatever the controller is doing now.
            AddI4(out, zq_pid_value_token, s.refArray[s.lastAcqReturned]);
        } else if (s.oneMoreRefVal) {
            AddI4(out, zq_pid_value_token, s.pendingRefVal);
            s.pendingRefVal = 0;
            s.refArray.clear();
            s.oneMoreRefVal = 0;
        } else if (sent) {
            reply();
            out->Clear();
            AddI4(out, zq_pid_value_token, static_cast<long>(field(0)));
        }
        return S_OK;
    case zq_std_detector_ccd_set_ref_gain:
    case zq_std_detector_ccd_set_ref_mode:
        return S_OK;
    case zq_std_detector_ccd_get_ref_gain:
        if (fw2) {
            reply();
            out->Clear();
            AddI4(out, zq_pid_gain, static_cast<long>(field(0)));
        } else {
            AddI4(out, zq_pid_gain, 1);
        }
        return S_OK;
    case zq_std_detector_ccd_get_first_ref_gain:
    case zq_std_detector_ccd_get_next_ref_gain:
        if (fw2) {
            tokenText(zq_pid_value_token, zq_pid_short_description);
        } else {
            // Older firmware has no reference gains, so a token of -1 and a fixed text are
            // returned in place of a list entry.
            AddI4(out, zq_pid_value_token, -1);
            AddText(out, zq_pid_short_description, u"NO REF GAINS");
        }
        return S_OK;
    case zq_std_device_can_set_hardware_address: {
        bool can = false;
        // The token tells the two kinds of "no" apart: -1 means the firmware is too old to be
        // asked, 0 means the controller itself gave the answer.
        long code = -1;
        if (scd) {
            reply();
            can = field(0) != 0;
            code = 0;
        }
        out->Clear();
        AddParam(out, zq_pid_parameter_value, Bool(can));
        AddI4(out, zq_pid_value_token, code);
        return S_OK;
    }
    case zq_std_mcd_read_chip_info: {
        // The chip data are taken from the controller once; later requests are answered from
        // m_chipInfo and m_headType.
        if (!m_chipInfoRead) {
            if (sent) reply();
            for (int i = 0; i < 18; ++i) {
                const long v = static_cast<long>(field(static_cast<unsigned>(i)));
                // Entries 8 to 11 keep their full width, the others are reduced to signed 16-bit
                // numbers. A reported 65535 stays 65535 in entry 8 but becomes -1 in entry 0.
                m_chipInfo[i] = (i >= 8 && i <= 11) ? v : static_cast<int16_t>(v);
            }
            m_headType = static_cast<int16_t>(static_cast<long>(field(18)));
            m_chipInfoRead = 1;
        }
        out->Clear();
        for (int i = 0; i < 18; ++i)
            if (kChipInfoParameterIds[i]) AddI4(out, kChipInfoParameterIds[i], m_chipInfo[i]);
        AddI4(out, zq_pid_ccd_head_type, m_headType);
        return S_OK;
    }
    case zq_std_diag_get_first_board:
    case zq_std_diag_get_next_board:
        // Nothing was sent, so the base class answers. While the boards are being walked, the
        // controller's reply is parsed instead.
        if (!sent) return CZQCCDQ52Ctrlr::PostCommandEx(cmd, in, out);
        tokenText(zq_pid_diag_board_token, zq_pid_diag_board_string);
        return S_OK;
    case zq_std_diag_get_first_test:
    case zq_std_diag_get_next_test:
        if (!sent) return CZQCCDQ52Ctrlr::PostCommandEx(cmd, in, out);
        tokenText(zq_pid_diag_test_token, zq_pid_diag_test_string);
        return S_OK;
    case zq_std_diag_start_test: {
        long token = 0;
        std::u16string resultText;
        HRESULT hr = ParseTokenAndText(&token, &resultText);
        if (FAILED(hr)) return hr;
        AddI4(out, zq_pid_diag_test_result_token, token);
        AddText(out, zq_pid_diag_test_result_string, resultText);
        const long board = GetParamLong(in, zq_pid_diag_board_token);
        const long test = GetParamLong(in, zq_pid_diag_test_token);
        // Token 10 means that the operator has to judge the test. With any other token the test is
        // over, and its completion is reported at once.
        if (token != 10) {
            FireComplete(token, resultText, board, test);
            return S_OK;
        }
        m_boardText = BoardText(board);
        m_testText = TestText(board, test);
        const size_t tab = resultText.find(u'\t');
        if (tab != std::u16string::npos) {
            // The prompt is what follows the first tab, without leading blanks and tabs: for "A",
            // a tab and "  Press key" it is "Press key".
            size_t b = tab + 1;
            while (b < resultText.size() && (resultText[b] == u' ' || resultText[b] == u'\t'))
                ++b;
            m_promptText = resultText.substr(b);
        }
        // A result of 1 means the operator has decided. The answer is then reported as 1 for
        // passed, 2 for skipped, and anything else as failed.
        if (RunOperatorInput() == 1) {
            const long outcome = m_reporter.OperatorAnswer();
            const char16_t* word = outcome == 1   ? u"OPERATOR PASSED"
                                   : outcome == 2 ? u"OP Input Skipped"
                                                  : u"OPERATOR FAILED";
            FireComplete(outcome, std::u16string(word) + u"\t" + u"OPERATOR INPUT" + m_promptText, board,
                         test);
            return S_OK;
        }
        // "Redo Test": the same board and test run again.
        CComPtr<IZQParameterList> again, answer;
        again.CoCreateInstance(CLSID_ZQParameterList);
        answer.CoCreateInstance(CLSID_ZQParameterList);
        AddI4(again, zq_pid_diag_board_token, board);
        AddI4(again, zq_pid_diag_test_token, test);
        // The repeated run goes through the whole command again and reports its own completion, so
        // none is fired here. It has separate lists, and the caller's list keeps the result of the
        // first run.
        return ExecuteCommandExLocal(zq_std_diag_start_test, again, answer);
    }
    case zq_std_enable_output_trigger:
    case zq_std_mcd_trigger_enable:
    case zq_std_enable_input_trigger:
    case zq_std_disable_input_trigger:
    case zq_std_disable_all_input_triggers:
        return S_OK;
    default:
        if (IsInputTriggerList(cmd) || IsOutputTriggerList(cmd)) {
            if (!sent) return CZQCCDQ52Ctrlr::PostCommandEx(cmd, in, out);
            // First and next requests share one slot, so the distance is halved: 0 and 1 give the
            // address, 2 and 3 the event, 4 and 5 the signal. The same index then picks the token
            // id and the text id.
            const long k = (IsInputTriggerList(cmd) ? cmd - zq_std_get_first_supported_input_trigger
                                                    : cmd - zq_std_get_first_supported_output_trigger) /
                           2;
            const long tokens[] = {zq_pid_trig_address_token, zq_pid_trig_event_token,
                                   zq_pid_trig_signal_token};
            const long texts[] = {zq_pid_trig_address_string, zq_pid_trig_event_string,
                                  zq_pid_trig_signal_string};
            tokenText(tokens[k], texts[k]);
            return S_OK;
        }
        // The flag was cleared above; it is put back so that the base class can tell whether a
        // reply is waiting for this command.
        m_lastSent = sent;
        return CZQCCDQ52Ctrlr::PostCommandEx(cmd, in, out);
    }
}
