// CZQDetector: the detector base class. Owner's thread (StopDetector also from the derived
// acquisition thread, which the caller serialises with the owner's commands).
#include "zqdev/detector.h"

#include <cmath>
#include <cstring>

#include "device_internal.h"
#include "qor/com/msgbox.h"

using qor::com::Check;
using namespace qor::os;
using namespace zqdev::detail;

// Turns calls on a detector into controller commands and keeps a few settings of its own:
// integration time, time interval, hardware mode, channel type and gains. Commands go through
// Transact, which holds the command lock for the exchange and throws ComError when the controller
// refuses, so a line after it runs only on success. Some methods catch that error and pass it to
// ReportComError, which raises it again; others let it through as it is. Without a controller,
// setters send no command, and getters either answer locally or leave the output untouched.
// ActionSet and ActionGet map numbered experiment commands onto these same methods.
CZQDetector::CZQDetector(qor::os::HWND eventWindow) : CZQDevice(eventWindow) {}

CZQDetector::~CZQDetector() {
    m_gains.clear();
    m_refGains.clear();
}

HRESULT CZQDetector::SetDeviceConfigProperty(zqDeviceConfigProperty p, VARIANT v1, VARIANT v2, VARIANT v3,
                                             VARIANT v4) {
    return CZQDevice::SetDeviceConfigProperty(p, v1, v2, v3, v4);
}

HRESULT CZQDetector::GetDeviceConfigProperty(zqDeviceConfigProperty p, VARIANT* value) {
    return CZQDevice::GetDeviceConfigProperty(p, value);
}

// Builds two unit tables, time (11 to 16, default 14) and temperature (25 to 27, default 27), and
// appends them to m_supportedUnits.
HRESULT CZQDetector::SetSupportedUnits() {
    auto time = std::make_unique<CZQUnitsInfo>();
    time->unitsType = zqutTime;
    time->defaultUnits = static_cast<zqUnits>(14);
    for (int u = 11; u <= 16; ++u)
        time->units.push_back(static_cast<zqUnits>(u));
    // The cursor starts one past the last entry, 6 for the six time units, so no unit is current
    // until an enumeration is started.
    time->cursor = time->units.size();
    auto temperature = std::make_unique<CZQUnitsInfo>();
    temperature->unitsType = static_cast<zqUnitsType>(4);
    temperature->defaultUnits = static_cast<zqUnits>(27);
    for (int u = 25; u <= 27; ++u)
        temperature->units.push_back(static_cast<zqUnits>(u));
    temperature->cursor = temperature->units.size();
    m_supportedUnits.push_back(std::move(time));
    m_supportedUnits.push_back(std::move(temperature));
    return S_OK;
}

// Compares the default unit before and after the base call to learn whether the change was
// accepted. The cached integration time is then converted so that it means the same duration in
// the new unit; the controller is sent nothing here.
HRESULT CZQDetector::SetDefaultUnits(zqUnitsType type, zqUnits units) {
    const char* fn = "CZQDetector::SetDefaultUnits";
    try {
        // Taken before the base call, so the conversion starts from the number that belongs to the
        // old unit.
        const double time = m_integrationTime;
        zqUnits before = zquUndefined;
        GetDefaultUnits(type, &before, nullptr);
        CZQDevice::SetDefaultUnits(type, units);
        zqUnits after = zquUndefined;
        GetDefaultUnits(type, &after, nullptr);
        // Only a unit the device accepted converts the cached time (a refused one keeps it).
        if (type == zqutTime && after == units && before != units && m_converter) {
            CComVariant out;
            Check(m_converter->Convert(R8(time), before, units, &out));
            // The converter may answer in another numeric type, so the result is brought to a
            // double first; one that cannot be converted gives 0.
            VariantChangeType(&out, &out, 0, VT_R8);
            m_integrationTime = out.vt == VT_R8 ? out.dblVal : 0.0;
        }
    } catch (const ComError& e) {
        ReportComError(e, fn);
    }
    return S_OK;
}

// Fills the mode table from the controller's own list, or with a single "Normal" mode when there
// is none, then adds the software-timed mode in both cases and lets the base class finish.
HRESULT CZQDetector::AddSupportedOperatingModes() {
    if (HasController()) {
        int count = 0;
        // The first pass asks for the first mode and later passes for the next one. The controller
        // holds the position in the list, so this walk must not be mixed with another one.
        for (zqStdCmdSet command = zq_std_get_first_op_mode;; command = zq_std_get_next_op_mode) {
            const auto r = Transact(command, {},
                                    {{zq_pid_value_token, VT_I4},
                                     {zq_pid_short_description, VT_BSTR},
                                     {zq_pid_parameter_value, VT_EMPTY}});
            // A token of -1 marks the end of the list, and nothing is added for it.
            long token = VarLong(r[0], -1);
            if (token == -1) break;
            // Bounds the walk in case the controller never answers -1. Exactly kMaxTriggerEntries
            // modes are still accepted; one more raises, and ReportError does not return, so the
            // loop ends there.
            if (++count > zqdev::kMaxTriggerEntries)
                ReportError(E_FAIL, "The controller's operating mode list does not end.",
                            "CZQDetector::AddSupportedOperatingModes");
            auto* e = new CZQOperatingModeInfo(token);
            e->m_name = VarText(r[1]);
            e->m_value = r[2];
            AddOperatingMode(token, e);
        }
    } else {
        auto* normal = new CZQOperatingModeInfo(0);
        normal->m_name = u"Normal";
        normal->m_value = CComVariant(int16_t(VARIANT_TRUE));
        AddOperatingMode(0, normal);
    }
    // Token 2 is added whether or not a controller is attached, and starts switched off.
    auto* sw = new CZQOperatingModeInfo(2);
    sw->m_name = u"SW Time Based";
    sw->m_value = CComVariant(int16_t(VARIANT_FALSE));
    AddOperatingMode(2, sw);
    CZQDevice::AddSupportedOperatingModes();
    return S_OK;
}

// Answers from the cache without asking the controller. The number is in the current default time
// unit, because SetDefaultUnits converts it whenever that unit changes.
HRESULT CZQDetector::GetIntegrationTime(double* time) {
    if (!time) ReportError(E_POINTER, "", "CZQDetector::GetIntegrationTime");
    *time = m_integrationTime;
    return S_OK;
}

// Sends the time together with the unit it is expressed in and caches it once the controller has
// accepted it. Without a controller only the status event is sent and the cached time stays as it
// was.
HRESULT CZQDetector::SetIntegrationTime(double time) {
    const char* fn = "CZQDetector::SetIntegrationTime";
    try {
        if (!HasController()) {
            SendUpdateEvent(u"Setting Integration Time", 0);
            return S_OK;
        }
        // The comparison is exact, so the smallest difference is sent. An unchanged value causes
        // neither a command nor a status event.
        if (m_skipUnchangedValues && time == m_integrationTime) return S_OK;
        // The event is sent, not posted: the owner's window has handled it before the command goes
        // out.
        SendUpdateEvent(u"Setting Integration Time", 0);
        zqUnits unit = zquUndefined;
        GetDefaultUnits(zqutTime, &unit, nullptr);
        Transact(zq_std_detector_set_exposure_time,
                 {{zq_pid_integration_time, R8(time)}, {zq_pid_units_default, I4(unit)}});
        // Cached only after the command has succeeded. A refused time therefore never looks
        // unchanged, and the same value can be tried again.
        m_integrationTime = time;
    } catch (const ComError& e) {
        ReportComError(e, fn);
    }
    return S_OK;
}

// Leaves the output untouched when there is no controller, so a caller that needs a defined value
// must set one first, as ActionGet does with 0.
HRESULT CZQDetector::ReadTemperature(double* temperature) {
    if (!temperature) return E_POINTER;
    if (!HasController()) return S_OK;
    try {
        const CComVariant v =
            Transact(zq_std_detector_read_current_temperature, {}, {{zq_pid_temperature, VT_R8}})[0];
        *temperature = v.vt == VT_R8 ? v.dblVal : 0.0;
    } catch (const ComError& e) {
        ReportComError(e, "CZQDetector::ReadTemperature");
    }
    return S_OK;
}

HRESULT CZQDetector::GetData(VARIANT* data) {
    if (!data) return E_POINTER;
    if (!HasController()) return S_OK;
    try {
        // The caller gets its own copy (the list frees its data at the next command).
        CComVariant v = Transact(zq_std_detector_get_data, {}, {{zq_pid_binary_data, VT_EMPTY}})[0];
        // Clearing releases what the caller's variant held, so it must have been initialised
        // before the call.
        VariantClear(data);
        Check(VariantCopy(data, &v));
    } catch (const ComError& e) {
        ReportComError(e, " CZQDetector::GetData");
    }
    return S_OK;
}

// Zero means idle and anything else busy. A failed status command counts as busy (1), so a caller
// that polls does not take a broken exchange for a finished one.
long CZQDetector::IsBusy() {
    if (!HasController()) return 0;
    try {
        const CComVariant v = Transact(zq_std_detector_status, {}, {{zq_pid_status, VT_EMPTY}})[0];
        // An empty status is taken as idle; it has no bits to read.
        if (v.vt == VT_EMPTY) return 0;
        // A 32-bit status of 65535, for example, comes back as -1, which still counts as busy.
        return static_cast<int16_t>(v.iVal); // the first 16 data bits, sign-extended
    } catch (const ComError&) {
        return 1;
    }
}

HRESULT CZQDetector::SetAccumulationMode(zqDetectorAccumulationMode mode) {
    if (!HasController()) return S_OK;
    try {
        Transact(zq_std_detector_set_multiacq_mode, {{zq_pid_parameter_value, I4(mode)}});
    } catch (const ComError& e) {
        ReportComError(e, "CZQDetector::SetAccumulationMode");
    }
    return S_OK;
}

HRESULT CZQDetector::GetAccumulationMode(zqDetectorAccumulationMode* mode) {
    if (!mode) return E_POINTER;
    if (!HasController()) return S_OK;
    try {
        const CComVariant v =
            Transact(zq_std_detector_get_multiacq_mode, {}, {{zq_pid_parameter_value, VT_I4}})[0];
        *mode = static_cast<zqDetectorAccumulationMode>(VarLong(v));
    } catch (const ComError& e) {
        ReportComError(e, "CZQDetector::GetAccumulationMode");
    }
    return S_OK;
}

// The count is remembered only after the controller has taken it; without a controller it is not
// kept. GetNumberOfAccumulations asks the controller and does not use this copy.
HRESULT CZQDetector::SetNumberOfAccumulations(long count) {
    if (!HasController()) return S_OK;
    try {
        Transact(zq_std_detector_set_multiacq_count, {{zq_pid_parameter_value, I4(count)}});
        m_numberOfAccumulations = count;
    } catch (const ComError& e) {
        ReportComError(e, "CZQDetector::SetNumberOfAccumulations");
    }
    return S_OK;
}

HRESULT CZQDetector::GetNumberOfAccumulations(long* count) {
    if (!count) return E_POINTER;
    if (!HasController()) return S_OK;
    try {
        *count =
            VarLong(Transact(zq_std_detector_get_multiacq_count, {}, {{zq_pid_parameter_value, VT_I4}})[0]);
    } catch (const ComError& e) {
        ReportComError(e, "CZQDetector::GetNumberOfAccumulations");
    }
    return S_OK;
}

// Unlike the accumulation count, the interval is kept without a controller too, because
// GetTimeInterval answers from this copy in that case. With a controller it is stored only after
// the command has succeeded.
HRESULT CZQDetector::SetTimeInterval(double interval) {
    try {
        if (HasController())
            Transact(zq_std_detector_set_multiacq_time_interval, {{zq_pid_parameter_value, R8(interval)}});
        m_timeInterval = interval;
    } catch (const ComError& e) {
        ReportComError(e, "CZQDetector::SetTimeInterval");
    }
    return S_OK;
}

HRESULT CZQDetector::GetTimeInterval(double* interval) {
    if (!interval) return E_POINTER;
    if (!HasController()) {
        *interval = m_timeInterval;
        return S_OK;
    }
    try {
        *interval = static_cast<double>(VarLong(
            Transact(zq_std_detector_get_multiacq_time_interval, {}, {{zq_pid_parameter_value, VT_I4}})[0]));
    } catch (const ComError& e) {
        ReportComError(e, "CZQDetector::GetTimeInterval");
    }
    return S_OK;
}

// Without a controller the detector is always ready and says so with an event; with one, an event
// is sent only when it is not ready. A ComError from the command goes straight to the caller,
// without ReportComError.
HRESULT CZQDetector::GetReadyForAcquisition(VARIANT_BOOL* ready) {
    if (!ready) return E_POINTER;
    if (!HasController()) {
        *ready = VARIANT_TRUE;
        SendUpdateEvent(u"Ready For Acquisition", 0);
        return S_OK;
    }
    const CComVariant v = Transact(zq_std_detector_ready_for_acquisition, {},
                                   {{zq_pid_detector_ready_for_acquisition, VT_BOOL}})[0];
    *ready = v.vt == VT_BOOL ? v.boolVal : VARIANT_FALSE;
    if (*ready == VARIANT_FALSE) SendUpdateEvent(u"!!NOT Ready For Acquisition!!", 0);
    return S_OK;
}

// Sends nothing to the controller; StopDetector is the call that does.
HRESULT CZQDetector::StopAcquisition() {
    return S_OK;
}

// A failure leaves as the plain ComError from Transact and does not pass through the device's
// shared error handler. The command waits for the command lock, so it cannot cut into an exchange
// that is already running.
HRESULT CZQDetector::StopDetector() {
    if (HasController()) Transact(zq_std_detector_stop);
    return S_OK;
}

// The controller is checked before the pointer: a null pointer gives E_POINTER only when a
// controller is attached, and S_OK otherwise.
HRESULT CZQDetector::GetMultiAcqShutterMode(zqMultiAcqState* mode) {
    if (!HasController()) return S_OK;
    if (!mode) return E_POINTER;
    *mode = static_cast<zqMultiAcqState>(VarLong(Transact(
        zq_std_detector_get_multiacq_shutter_mode, {}, {{zq_pid_detector_multiacq_shutter_mode, VT_I4}})[0]));
    return S_OK;
}

HRESULT CZQDetector::SetMultiAcqShutterMode(zqMultiAcqState mode) {
    if (HasController())
        Transact(zq_std_detector_set_multiacq_shutter_mode,
                 {{zq_pid_detector_multiacq_shutter_mode, I4(mode)}});
    return S_OK;
}

// The state and its delay travel in one command, so the controller never sees one without the
// other. GetMultiAcqDelay sends the same state as an input to choose which delay it reads.
HRESULT CZQDetector::SetMultiAcqDelay(zqMultiAcqState state, double delay) {
    if (HasController())
        Transact(zq_std_detector_set_multiacq_delay, {{zq_pid_detector_multiacq_delay_mode, I4(state)},
                                                      {zq_pid_detector_multiacq_delay, R8(delay)}});
    return S_OK;
}

HRESULT CZQDetector::GetMultiAcqDelay(zqMultiAcqState state, double* delay) {
    if (!HasController()) return S_OK;
    if (!delay) return E_POINTER;
    const CComVariant v =
        Transact(zq_std_detector_get_multiacq_delay, {{zq_pid_detector_multiacq_delay_mode, I4(state)}},
                 {{zq_pid_detector_multiacq_delay, VT_R8}})[0];
    *delay = v.vt == VT_R8 ? v.dblVal : 0.0;
    return S_OK;
}

HRESULT CZQDetector::SetMultiAcqCleanCount(zqMultiAcqState state, long count) {
    if (HasController())
        Transact(zq_std_mcd_set_multiacq_clean_count,
                 {{zq_pid_ccd_multiacq_clean_mode, I4(state)}, {zq_pid_ccd_multiacq_clean_count, I4(count)}});
    return S_OK;
}

// The state is an input that selects the count to read. Without a controller the call still
// succeeds and the caller's count keeps its value.
HRESULT CZQDetector::GetMultiAcqCleanCount(zqMultiAcqState state, long* count) {
    if (!count) return E_POINTER;
    if (HasController())
        *count = VarLong(Transact(zq_std_mcd_get_multiacq_clean_count,
                                  {{zq_pid_ccd_multiacq_clean_mode, I4(state)}},
                                  {{zq_pid_ccd_multiacq_clean_count, VT_I4}})[0]);
    return S_OK;
}

HRESULT CZQDetector::GetMultiAcqHardwareMode(VARIANT_BOOL* mode) {
    if (!mode) return E_POINTER;
    *mode = m_multiAcqHardwareMode;
    return S_OK;
}

// The flag is stored first and then applied as the value of operating mode 1. The getter reads the
// stored flag, while the result returned here is that of the mode change.
HRESULT CZQDetector::SetMultiAcqHardwareMode(VARIANT_BOOL mode) {
    m_multiAcqHardwareMode = mode;
    return SetOperatingModeValue(static_cast<zqDeviceOperatingMode>(1), CComVariant(int16_t(mode)));
}

HRESULT CZQDetector::SetMultiAcqTotalTime(double total) {
    if (HasController())
        Transact(zq_std_detector_set_multiacq_time_total, {{zq_pid_parameter_value, R8(total)}});
    return S_OK;
}

HRESULT CZQDetector::GetMultiAcqTotalTime(double* total) {
    if (!total) return E_POINTER;
    if (HasController()) {
        const CComVariant v =
            Transact(zq_std_detector_get_multiacq_time_total, {}, {{zq_pid_parameter_value, VT_R8}})[0];
        *total = v.vt == VT_R8 ? v.dblVal : 0.0;
    }
    return S_OK;
}

// ---- persistence ----

HRESULT CZQDetector::Load() {
    // After the base class has loaded its part, only the channel type is read back; the time and
    // gain that Save writes are not restored here.
    const char* fn = "CZQDetector::Load";
    try {
        CZQDevice::Load();
        HKEY key = nullptr;
        GetComponentRegistryKey(&key);
        // Zero-filled, so a stored value shorter than four bytes still gives a defined number.
        BYTE buf[zqdev::kRegBufferSize] = {};
        DWORD size = sizeof buf, type = 0;
        // A value that is absent or too large for the buffer fails the query, and the channel type
        // keeps what it had.
        if (RegQueryValueEx(key, "dwChanType", nullptr, &type, buf, &size) == ERROR_SUCCESS) {
            int32_t v = 0;
            std::memcpy(&v, buf, 4);
            m_channelType = v;
        }
        CloseRegistryKey(key);
    } catch (const ComError& e) {
        ReportComError(e, fn);
    }
    return S_OK;
}

// Writes the base class's settings first, then three four-byte values under the component's key.
// The integration time is stored as a whole number: 12.5 becomes 13, while 0.4 and negative times
// become 0.
HRESULT CZQDetector::Save() {
    const char* fn = "CZQDetector::Save";
    try {
        CZQDevice::Save();
        HKEY key = nullptr;
        // Opening raises when it fails, for instance when the component has no key yet, so the key
        // is then created. An error from the creation goes to the outer handler.
        try {
            GetComponentRegistryKey(&key);
        } catch (const ComError&) {
            CreateComponentRegistryKey(&key);
        }
        if (!key)
            ReportError(E_FAIL, "Failed to get registry key for component [" + Narrow(m_uniqueId) + "]\n",
                        fn);
        // Well-formed four-byte values: the integration time rounded, no gain of its own.
        const int32_t intTime =
            m_integrationTime > 0 ? static_cast<int32_t>(std::lround(m_integrationTime)) : 0;
        const int32_t gain = 0;
        const int32_t chan = static_cast<int32_t>(m_channelType);
        RegSetValueEx(key, "dwIntTime", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&intTime), 4);
        RegSetValueEx(key, "dwGain", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&gain), 4);
        RegSetValueEx(key, "dwChanType", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&chan), 4);
        CloseRegistryKey(key);
    } catch (const ComError& e) {
        ReportComError(e, fn);
    }
    return S_OK;
}

// ---- gains ----

namespace {
// Writes the gain under the cursor, or -1 with a null description at the end of the list. The
// description is a newly allocated string that the caller must free with SysFreeString.
template <class It> void ReportGain(It cursor, It end, BSTR* description, long* gain) {
    if (cursor == end) {
        *gain = -1;
        *description = nullptr;
        return;
    }
    *gain = (*cursor)->value;
    *description = SysAllocString((*cursor)->description.c_str());
}
} // namespace

// Puts the cursor back to the start, so it must come before GetNextGain. The device has one gain
// cursor, which means two enumerations running at once would disturb each other.
HRESULT CZQDetector::GetFirstGain(BSTR* description, long* gain) {
    if (!description || !gain) return E_POINTER;
    m_gainCursor = m_gains.begin();
    ReportGain(m_gainCursor, m_gains.end(), description, gain);
    return S_OK;
}

// With three gains, one GetFirstGain and two calls here deliver them all; the third call gives -1,
// and so does each call after it.
HRESULT CZQDetector::GetNextGain(BSTR* description, long* gain) {
    if (!description || !gain) return E_POINTER;
    if (m_gainCursor != m_gains.end()) ++m_gainCursor; // at the end it stays there
    ReportGain(m_gainCursor, m_gains.end(), description, gain);
    return S_OK;
}

// ---- experiment commands ----

HRESULT CZQDetector::ActionSet(zqExpCommand command, IZQExpParamList* params) {
    switch (static_cast<int>(command)) {
    case 27:
        return SetMultiAcqDelay(static_cast<zqMultiAcqState>(ExpLong(params, 35)), ExpDouble(params, 3));
    case 28:
        return SetMultiAcqCleanCount(static_cast<zqMultiAcqState>(ExpLong(params, 36)), ExpLong(params, 3));
    case 29: {
        CComVariant b = ExpParam(params, 3, VT_BOOL);
        // A parameter that does not arrive as a boolean switches the hardware mode off.
        return SetMultiAcqHardwareMode(b.vt == VT_BOOL ? b.boolVal : VARIANT_FALSE);
    }
    case 30:
        return SetMultiAcqShutterMode(static_cast<zqMultiAcqState>(ExpLong(params, 3)));
    case 31:
        return SetNumberOfAccumulations(ExpLong(params, 3));
    case 32:
        return SetTimeInterval(ExpDouble(params, 3));
    case 33:
        return SetMultiAcqTotalTime(ExpDouble(params, 3));
    case 36:
        return S_OK; // the data units are applied by ValidateSet
    case 38:
        return StopDetector();
    default:
        // A failed trigger or unit operation is the command's failure.
        return CZQDevice::ActionSet(command, params);
    }
}

// Command 36 takes effect here and not in ActionSet, so validating it already changes the default
// units. Other commands are left to the base class.
HRESULT CZQDetector::ValidateSet(zqExpCommand command, IZQExpParamList* params) {
    if (static_cast<int>(command) == 36)
        return SetDefaultUnits(static_cast<zqUnitsType>(5), static_cast<zqUnits>(ExpLong(params, 3)));
    return CZQDevice::ValidateSet(command, params);
}

// Reads the requested value and appends it to the caller's list as entry 3. With a null list the
// reading still takes place, but its result is dropped.
HRESULT CZQDetector::ActionGet(zqExpCommand command, IZQExpParamList* params) {
    switch (static_cast<int>(command)) {
    case 13: {
        double t = 0.0; // a device without a controller reads 0
        ReadTemperature(&t);
        if (params) params->AddParameter(static_cast<zqExpOpParamType>(3), R8(t));
        break;
    }
    case 37: {
        VARIANT_BOOL ready = VARIANT_TRUE;
        GetReadyForAcquisition(&ready);
        // Readiness is reported twice, as a flag in entry 3 and as text in entry 4.
        if (params) {
            params->AddParameter(static_cast<zqExpOpParamType>(3), CComVariant(int16_t(ready)));
            params->AddParameter(static_cast<zqExpOpParamType>(4),
                                 CComVariant(ready ? "Ready" : "Not Ready"));
        }
        break;
    }
    default:
        CZQDevice::ActionGet(command, params);
        break;
    }
    return S_OK;
}

HRESULT CZQDetector::ValidateGet(zqExpCommand command, IZQExpParamList* params) {
    CZQDevice::ValidateGet(command, params);
    return S_OK;
}
