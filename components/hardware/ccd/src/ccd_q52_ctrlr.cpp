// The Z-command CCD controller: construction, the command pipeline and the conversions.
#include "zqhw/ccd/ccd_q52_ctrlr.h"
#include "zqhw/ccd/readout.h"

#include <cmath>
#include <mutex>
#include <string>

#include "qor/com/msgbox.h"
#include "qor/os/number_parser.h"
#include "qor/os/registry.h"
#include "qor/os/text.h"
#include "zqhw/controller_interface.h"
#include "zqhw/ids.h"
#include "zqhw/param_util.h"
#include "zqhw/trace.h"
#include "zqhw/zqhardware_typelib.h"

using namespace zqhw;

// The ADC enumeration in PostCommandEx keeps its position here: the first-ADC command clears the
// flag and the next-ADC command sets it when it hands out the second entry. It is static, so all
// controllers of the class share one position.
std::atomic<bool> CZQCCDQ52Ctrlr::s_adc14Listed{false};

namespace {

// The function name given to the trace and to Raise by the send step.
const char* const kSend = "CZQCCDQ52Ctrlr::SendCommandEx";

// A missing, omitted or unconvertible value counts as false, so an absent flag and a cleared one
// look the same to the callers.
bool AsBool(const VARIANT& v) {
    CComVariant b;
    if (v.vt == VT_EMPTY || v.vt == VT_ERROR || FAILED(VariantChangeType(&b, &v, 0, VT_BOOL))) return false;
    return b.boolVal != VARIANT_FALSE;
}

// Missing and unconvertible values both come back as 0. A caller that must tell "not given" from
// zero has to test the variant type itself first.
double Q52Double(const VARIANT& v) {
    CComVariant d;
    if (v.vt == VT_EMPTY || v.vt == VT_ERROR || FAILED(VariantChangeType(&d, &v, 0, VT_R8))) return 0;
    return d.dblVal;
}

// A double as a 32-bit integer, rounded as the OLE conversion rounds.
long RoundLong(double v) {
    // The OLE conversion rounds halves to the even neighbour: 2.5 gives 2 and 3.5 gives 4. A value
    // outside the 32-bit range fails to convert and becomes 0.
    CComVariant d(v);
    CComVariant l;
    if (FAILED(VariantChangeType(&l, &d, 0, VT_I4))) return 0;
    return l.lVal;
}

// The channel table of the analogue read-back (shared by every controller of the class).
struct MuxChannel {
    const char* name;
    // Goes onto the Z345 line to select the channel.
    long code;
    long multiplier;
    // The last reading, moved to the unsigned range 0 to 65535. Entry 0's raw value is the zero
    // level for the other channels.
    uint16_t raw;
    // The last reading after multiplier and divisor, before the final division by 100 that
    // ReadMuxAndADC does for its caller.
    long scaled;
};
// Guards g_mux. ReadMuxAndADC holds it for the whole sweep, because the readings of one sweep
// depend on entries 0 and 1 of that same sweep.
std::mutex g_muxMutex;
// The order of the entries matters. Entry 0 is the level subtracted from the others, entry 1 sets
// the divisor for itself and those after it, and SendCommandEx takes the temperature from entry
// 10. Inserting or moving a row changes all three.
MuxChannel g_mux[16] = {
    {"ADC_REF", 207, 25, 0, 0},  {"A_EXT", 203, 25, 0, 0},        {"REF_RO", 193, 25, 0, 0},
    {"VOG", 194, 25, 0, 0},      {"VABD", 195, 25, 0, 0},         {"V5V25_RO", 196, 25, 0, 0},
    {"V15_RO", 197, 25, 0, 0},   {"SET_CS", 198, 25, 0, 0},       {"VTHERM", 199, 25, 0, 0},
    {"CCD_TEMP", 200, 25, 0, 0}, {"SINK_TEMP", 201, 25000, 0, 0}, {"STAGE1", 202, 25000, 0, 0},
    {"STAGE2", 192, 25, 0, 0},   {"STAGE3", 204, 25, 0, 0},       {"STAGE4", 205, 25, 0, 0},
    {"", 206, 25, 0, 0}};

} // namespace

// Prepares the state that needs no connection: gain list, trigger descriptions and registry flag.
// The operating modes are set up later, in the post step of the init command.
CZQCCDQ52Ctrlr::CZQCCDQ52Ctrlr(const CZQControllerComm* comm) : CZQBaseCCDCtrlr(comm) {
    m_name = u"CCD Q52 Controller";
    m_errHandler->SetController(m_name);
    // SendCommandEx converts exposure times to this unit before it puts them on the Z301 line.
    m_timeUnits = zquMilliseconds;
    m_currentADC = 0;
    m_currentGain = 1;
    FillGainList();
    InitializeInputTriggers();
    InitializeOutputTriggers();
    LoadRegistrySettings();
    // The chip information is computed from these values, so they start at a defined zero until a
    // load fills them.
    m_ccdLoadValues.fill(0);
}

CZQCCDQ52Ctrlr::~CZQCCDQ52Ctrlr() {
    m_tableFiles.clear();
    m_gainList.clear();
    ClearAreas();
}

// Each entry pairs a gain token with its display name and a third text. The closing -1 entry is an
// ordinary element of the list: the enumeration in PostCommandEx hands it out like the others
// before it runs past the end.
long CZQCCDQ52Ctrlr::FillGainList() {
    m_gainList = {{1, u"1x", u"1601"},
                  {2, u"3x", u"1602"},
                  {3, u"6x", u"1603"},
                  {4, u"12x", u"1604"},
                  {-1, u"End Of List", u"xxx"}};
    m_gainCursor = 0;
    return 0;
}

// Reads the base settings first, then this class's own subkey. Without the subkey the flush flag
// keeps its value; with the subkey present, a missing value or one that is not a DWORD switches it
// off.
void CZQCCDQ52Ctrlr::LoadRegistrySettings() {
    CZQControllerBase::LoadRegistrySettings();
    const std::string key = qor::os::Utf16ToUtf8(m_registryKey) + "\\CCDQ52";
    if (!qor::os::reg::KeyExists(qor::os::reg::Hive::LocalMachine, key)) return; // the flag stays
    auto v = qor::os::reg::GetValue(qor::os::reg::Hive::LocalMachine, key, "dwFlushForGPIBTiming");
    std::optional<uint32_t> d = v ? v->AsDword() : std::nullopt;
    m_flushForGPIBTiming = d && *d != 0;
}

// Creates the boolean modes with their starting values; only InternalRefSum starts switched on. As
// HW Time Based starts off, BuildStartCommand sends the single-start command until that mode is
// switched on.
HRESULT CZQCCDQ52Ctrlr::InitializeOperatingModes() {
    CZQControllerBase::InitializeOperatingModes();
    const std::pair<long, const char16_t*> modes[] = {
        {zqDevOpModeAcqHWTimeBased, u"HW Time Based"},
        {zqDevOpModeAcqFKBlast, u"FK Blast"},
        {zqDevOpModeAcqFKBurst, u"FK Burst"},
        {zqDevOpModeAcqICCD, u"ICCD"},
        {zqDevOpModeAcqCCDHasInternalRefSum, u"InternalRefSum"}};
    for (auto [id, name] : modes) {
        auto* mode = new CZQOperatingMode(id, name);
        mode->m_value.vt = VT_BOOL;
        mode->m_value.boolVal = id == zqDevOpModeAcqCCDHasInternalRefSum ? VARIANT_TRUE : VARIANT_FALSE;
        AppendOperatingMode(id, mode);
    }
    return S_OK;
}

// Describes the one input trigger, with TTL high as the signal for both events. SendCommandEx
// turns the chosen event into the Z330 argument: per acquisition becomes 2, any other event 1.
HRESULT CZQCCDQ52Ctrlr::InitializeInputTriggers() {
    auto t = std::make_unique<CZQSupportedTriggerInfo>();
    t->SetTriggerType(zqTriggerTypeInput1);
    t->SetDescription(u"CCD In 1");
    for (auto [event, name] : {std::pair<long, const char16_t*>{zqTrigEventOnStart, u"On Start"},
                               {zqTrigEventPerAcquisition, u"Per Acquisition"}}) {
        t->AddSupportedEvent(event, name);
        t->AddSupportedSignal(event, zqTrigSigTypeTTLHigh, u"TTL High");
    }
    m_inputTriggers[zqTriggerTypeInput1] = std::move(t);
    return S_OK;
}

// Describes the one output trigger in the same way as the input: four events, each with TTL high
// as its signal. The entry is stored under its trigger type, so a second call replaces it.
HRESULT CZQCCDQ52Ctrlr::InitializeOutputTriggers() {
    auto t = std::make_unique<CZQSupportedTriggerInfo>();
    t->SetTriggerType(zqTriggerTypeOutput1);
    t->SetDescription(u"CCD Out 1");
    for (auto [event, name] : {std::pair<long, const char16_t*>{zqTrigEventScanStart, u"Scan Start"},
                               {zqTrigEventPerAcquisition, u"Per Acquisition"},
                               {zqTrigEventPerAccumulation, u"Per Accumulation"},
                               {zqTrigEventPerRegion, u"Per Region"}}) {
        t->AddSupportedEvent(event, name);
        t->AddSupportedSignal(event, zqTrigSigTypeTTLHigh, u"TTL High");
    }
    m_outputTriggers[zqTriggerTypeOutput1] = std::move(t);
    return S_OK;
}

// Builds two boards of five tests each without talking to the hardware. Board 1 numbers its tests
// and board 2 letters them, so t = 3 gives "Board 1 - Test 3" and "Board 2 - Test C". The success
// flag is optional and may be null.
HRESULT CZQCCDQ52Ctrlr::InitializeDiagnostics(VARIANT_BOOL* successful) {
    const char16_t* letters = u"ABCDE";
    for (long b = 1; b <= 2; ++b) {
        auto board = std::make_unique<CZQBoardDiagnostic>();
        board->SetToken(b);
        board->SetDescription(b == 1 ? u"Diag Board 1" : u"Diag Board 2");
        for (long t = 1; t <= 5; ++t) {
            std::u16string name = b == 1 ? u"Board 1 - Test " + qor::os::Utf8ToUtf16(std::to_string(t))
                                         : std::u16string(u"Board 2 - Test ") + letters[t - 1];
            board->AddTest(t, name);
        }
        m_boards[b] = std::move(board);
    }
    if (successful) *successful = VARIANT_TRUE;
    return S_OK;
}

// ---- helpers ----------------------------------------------------------------------------------

std::string CZQCCDQ52Ctrlr::DeviceField(IZQParameterList* in) {
    // A command without a device number addresses device 0, because the field must not be left
    // empty on the line.
    std::string d = GetParamText(in, zq_pid_device_number);
    return d.empty() ? "0" : d;
}

// Turns a parameter into the text of one command field. Booleans are handled apart because
// VARIANT_TRUE is stored as -1, while the line carries 1 or 0. Floating-point values go through
// NumberText, and the rest is taken as the parameter's own text.
std::string CZQCCDQ52Ctrlr::FieldText(IZQParameterList* in, long id) {
    CComVariant v = GetParam(in, id);
    if (v.vt == VT_BOOL) return v.boolVal ? "1" : "0";
    if (v.vt == VT_R4 || v.vt == VT_R8) return zqhw::ccd::NumberText(Q52Double(v));
    return GetParamText(in, id);
}

// Sends one line and waits for its confirmation only. A value the controller returns after that
// stays on the line, and the caller has to fetch it with ReadReply before the next SendLine, which
// may flush it away.
HRESULT CZQCCDQ52Ctrlr::SendLine(const std::string& line, const char* function) {
    ZQTrace("[%s] cmd = [%s]\n", function, line.c_str());
    // What an earlier exchange left on the line (the rest of a reply nobody read) would be taken
    // for this command's confirmation: it is dropped first, unless a series is streaming (what
    // is on the line then is its data).
    if (!m_smartScanInfo.active) m_comm.FlushInput();
    m_comm << line.c_str();
    m_comm.SendCommand(0);
    HRESULT hr = m_comm.ReadConfirm();
    if (FAILED(hr))
        ZQTrace("Failed to confirm: %ld\n/hr = %X", static_cast<long>(m_comm.GetReplyValue(0)),
                static_cast<unsigned>(hr));
    // A confirmation that is none of the controller's answers stays E_FAIL: only 'b' and 'e'
    // are the controller refusing the command.
    return hr;
}

// An extra flush that the registry flag dwFlushForGPIBTiming switches on; without the flag it does
// nothing and reports success.
HRESULT CZQCCDQ52Ctrlr::FlushIfConfigured() {
    if (!m_flushForGPIBTiming) return S_OK;
    return m_comm.FlushInput();
}

// Asks the detector's converter to change the units of one value. It returns false when there is
// no converter or the conversion fails, and then *out is left as it was. The converter reference
// is released before the result is looked at, so both outcomes give it back.
bool CZQCCDQ52Ctrlr::TryConvert(double value, long from, long to, const VARIANT& channel, long deviceType,
                                double* out) {
    IZQConverter* conv = nullptr;
    GetDeviceConverter(&conv, zqDevClassDetector, channel, deviceType);
    if (!conv) return false;
    CComVariant result;
    HRESULT hr =
        conv->Convert(CComVariant(value), static_cast<zqUnits>(from), static_cast<zqUnits>(to), &result);
    conv->Release();
    if (FAILED(hr)) return false;
    *out = Q52Double(result);
    return true;
}

// Milliseconds are the fallback when there is no detector device or it gives no default time unit.
// The multi-acquisition delay and interval commands use this, since they take their source unit
// from the detector and not from a parameter.
long CZQCCDQ52Ctrlr::DetectorTimeUnits() {
    long units = zquMilliseconds;
    if (IZQSystemReqd* dev = GetControlledDevice(zqDevClassDetector, zqDevTypeMCD, 0)) {
        zqUnits u{};
        CComVariant text;
        if (SUCCEEDED(dev->GetDefaultUnits(zqutTime, &u, &text))) units = u;
        dev->Release();
    }
    return units;
}

// For values a command cannot do without. A missing converter and a failed conversion both end in
// Raise with E_POINTER, so no line is built from an unconverted number.
double CZQCCDQ52Ctrlr::ConvertOrRaise(double value, long from, long to, const VARIANT& channel,
                                      long deviceType, const char* function) {
    double out = 0;
    if (!TryConvert(value, from, to, channel, deviceType, &out)) Raise(E_POINTER, "Converter NULL", function);
    return out;
}

// Needs m_systemReqd. False means that *units was not written, so callers must test the result
// before they use it.
bool CZQCCDQ52Ctrlr::DefaultUnits(long type, long* units) {
    if (!m_systemReqd) return false;
    zqUnits u{};
    CComVariant text;
    if (FAILED(m_systemReqd->GetDefaultUnits(static_cast<zqUnitsType>(type), &u, &text))) return false;
    *units = static_cast<long>(u);
    return true;
}

// Converts a stored temperature from m_temperatureUnits to the system's default unit and adds it
// to the output. If the unit or the conversion is not to be had, nothing is added, so a caller
// recognises this by the missing parameter and not by an error code.
void CZQCCDQ52Ctrlr::AddTemperature(IZQParameterList* in, IZQParameterList* out, double kelvin) {
    long units = 0;
    if (!DefaultUnits(zqutTemperature, &units)) return;
    double value = 0;
    CComVariant channel = GetParam(in, zq_pid_device_number);
    if (channel.vt == VT_EMPTY) channel = CComVariant(0L);
    if (!TryConvert(kelvin, m_temperatureUnits, units, channel, zqDevTypeMCD, &value)) return;
    AddR8(out, zq_pid_temperature, value);
}

// A hardware-timed series of more than one acquisition forces format 2, whatever the caller asked
// for. With the mode on and acqCount 10 the result is 2; with acqCount 1 it is the caller's own
// zq_pid_acq_format.
long CZQCCDQ52Ctrlr::GetCCDQ52kAcqFormatToSend(IZQParameterList* in) {
    CZQOperatingMode* m = GetLocalOperatingMode(zqDevOpModeAcqHWTimeBased);
    long format = 0;
    if (m && AsBool(m->m_value) && m_smartScanInfo.acqCount > 1) {
        format = 2;
        ZQTrace("[%s] Blast Mode Enabled... Sending in acq format...\n",
                "CZQCCDQ52Ctrlr::GetCCDQ52kAcqFormatToSend");
    } else {
        format = GetParamLong(in, zq_pid_acq_format);
    }
    // Kept for RedefineAcqFormat, which has to send the format again without the caller's
    // parameters.
    m_lastAcqFormat = format;
    return format;
}

// Chooses between the single start Z311 and the series start Z329. The series needs at least two
// acquisitions, the HW Time Based mode and an open shutter. With acqCount 5 and shutterMode 2 the
// Z329 fields after the device are 5 and 1; with acqCount 1 the line is Z311 with the shutter
// state.
void CZQCCDQ52Ctrlr::BuildStartCommand(std::string& line, IZQParameterList* in) {
    CZQOperatingMode* m = GetLocalOperatingMode(zqDevOpModeAcqHWTimeBased);
    const bool hwTimeBased = m && AsBool(m->m_value);
    const std::string device = DeviceField(in);
    const bool shutter = AsBool(GetParam(in, zq_pid_shutter_flag));
    CZQSmartScanState& s = m_smartScanInfo;
    // A start with the shutter flag off is a dark acquisition.
    s.doingDark = shutter ? 0 : 1;
    if (s.acqCount < 2 || !hwTimeBased || !shutter) {
        line = "Z311" + m_separator + device + m_separator + (shutter ? "1" : "0");
    } else {
        line = "Z329" + m_separator + device + m_separator + std::to_string(s.acqCount) + m_separator +
               (s.shutterMode == 2 || s.shutterMode == 3 ? "1" : "0");
        // Marks the series as streaming. From here SendLine no longer flushes the input, which
        // would throw away the series' data, and PostCommandEx stops recording new areas.
        s.active = 1;
        s.doingDark = 0;
    }
}

// Run for its side effect: the post step of the read-gain command stores the answer in
// m_currentGain. It reuses the shared parameter lists, so what they held before is lost, and the
// outcome of the exchange is not passed on.
HRESULT CZQCCDQ52Ctrlr::ReadGainLocally() {
    m_inParams->Clear();
    m_outParams->Clear();
    AddI4(m_inParams, zq_pid_device_number, 0);
    ExecuteCommandExLocal(zq_std_detector_read_gain, m_inParams, m_outParams);
    GetParamLong(m_outParams, zq_pid_gain);
    return S_OK;
}

// Asks for the data size only when a format or area was sent since the last answer, or when no
// size is known yet. It works with lists of its own and leaves m_inParams and m_outParams alone,
// because it runs in the middle of another command's send step.
void CZQCCDQ52Ctrlr::RefreshDataSize() {
    if (!m_dataSizeStale && m_totalDataPointsPlus1 > 0) return;
    // The transfer is sized by the controller's own answer for the areas it was given.
    CComPtr<IZQParameterList> in, out;
    in.CoCreateInstance(CLSID_ZQParameterList);
    out.CoCreateInstance(CLSID_ZQParameterList);
    if (!in || !out) return;
    AddI4(in, zq_pid_device_number, 0);
    ExecuteCommandExLocal(zq_std_detector_get_data_size, in, out);
}

// Sends the acquisition format again after the acquisition count has changed between one and
// several, then fetches the data size that belongs to it.
long CZQCCDQ52Ctrlr::RedefineAcqFormat() {
    m_inParams->Clear();
    AddI4(m_inParams, zq_pid_device_number, 0);
    AddI4(m_inParams, zq_pid_ccd_num_areas, m_expectedAreaCount);
    AddI4(m_inParams, zq_pid_acq_format, m_lastAcqFormat);
    // The post step of this command is left out on purpose of keeping the areas: it would call
    // ClearAreas, while here the areas stay as they are and only the format is sent again.
    SendCommandEx(zq_std_mcd_define_acq_format, m_inParams);
    FlushIfConfigured();
    m_inParams->Clear();
    m_outParams->Clear();
    AddI4(m_inParams, zq_pid_device_number, 0);
    // All three steps are run for the size query, since the post step is the one that reads the
    // reply and updates m_totalDataPointsPlus1.
    PreCommandEx(zq_std_detector_get_data_size, m_inParams);
    SendCommandEx(zq_std_detector_get_data_size, m_inParams);
    PostCommandEx(zq_std_detector_get_data_size, m_inParams, m_outParams);
    return 1;
}

// Takes the support path from the first controlled device and rebuilds the table file list for the
// current ADC and gain. Without a device, or with one that lacks the interface, path and list stay
// unchanged and the result is still S_OK.
HRESULT CZQCCDQ52Ctrlr::UpdateConfigPath() {
    if (m_controlledDevices.empty()) return S_OK;
    CComPtr<IZQDeviceReqd> dev;
    m_controlledDevices.front()->QueryInterface(IZQDeviceReqd::uuid, reinterpret_cast<void**>(&dev));
    if (!dev) return S_OK;
    BSTR path = nullptr;
    if (SUCCEEDED(dev->get_SupportFilesPath(&path)) && path) {
        m_configPath = zqhw::ccd::WithBackslash(qor::com::BstrToUtf8(path));
    }
    // The string belongs to this method once the call returns. SysFreeString accepts null, so the
    // case without a path needs no branch.
    SysFreeString(path);
    FillTableFileList(m_currentADC, m_currentGain);
    return S_OK;
}

// Reads the 16 channels in table order and scales them with the first two. results receives the
// scaled values divided by 100, while g_mux keeps the raw and scaled ones. A ComError raised on
// the way is turned into the returned HRESULT.
HRESULT CZQCCDQ52Ctrlr::ReadMuxAndADC(long device, long results[16]) {
    const char* fn = "CZQCCDQ52Ctrlr::ReadMuxAndADC";
    std::lock_guard<std::mutex> lock(g_muxMutex);
    try {
        const std::string prefix = "Z345" + m_separator + std::to_string(device) + m_separator;
        // One reading of the reference channel is taken ahead of the loop and its value dropped;
        // the loop reads that channel again and uses the second value.
        if (FAILED(SendLine(prefix + std::to_string(g_mux[0].code), fn)))
            ZQTrace("Failed to read Mux and ADC");
        else
            m_comm.ReadReply();
        long divisor = 10000;
        for (int i = 0; i < 16; ++i) {
            FlushIfConfigured();
            if (FAILED(SendLine(prefix + std::to_string(g_mux[i].code), fn))) {
                ZQTrace("Failed to read Mux and ADC");
                // Ends the sweep at the first refused channel. The remaining results stay as the
                // caller set them, and SendCommandEx passes in a zeroed array.
                break;
            }
            m_comm.ReadReply();
            // Shifts a signed 16-bit reply into the unsigned range by adding 32768 modulo 65536:
            // -32768 becomes 0, -1 becomes 32767, 0 becomes 32768 and 32767 becomes 65535.
            uint16_t r = static_cast<uint16_t>(
                static_cast<uint16_t>(static_cast<long>(m_comm.GetReplyValue(0))) + 32768);
            g_mux[i].raw = r;
            // Channel 0 is measured from mid-scale, the others from channel 0's raw value of this
            // sweep, which is why channel 0 has to come first.
            long v = i == 0 ? static_cast<long>(r) - 32768 : static_cast<long>(r) - g_mux[0].raw;
            long scaled = v * g_mux[i].multiplier * 10;
            if (i == 1) {
                // Chosen so that channel 1 itself scales to about 3000. A difference of 12000
                // gives 12000 * 25 * 10 = 3000000, so the divisor is 1000 and the channel becomes
                // 3000. With that divisor, a difference of 1200 on channel 10 gives 300000000 /
                // 1000 = 300000, and its result is 3000.
                divisor = scaled / 3000;
                // A channel 1 difference of 11 gives 2750, and 2750 / 3000 is 0 in whole numbers.
                // The starting divisor is put back then, to avoid a division by zero.
                if (divisor == 0) divisor = 10000;
            }
            scaled /= divisor;
            g_mux[i].scaled = scaled;
            results[i] = scaled / 100;
        }
    } catch (const ComError& e) {
        return e.Error();
    }
    return S_OK;
}

// ---- the command pipeline ---------------------------------------------------------------------

namespace {
// A field the controller reads as a whole number (the device number, the shutter's state): a
// number that is none (2.5, 1e300) or a text that is no number would go onto the line as it
// stands, the text even as more of the command.
QOR_NUMBER_PARSER_BEGIN
bool WholeField(IZQParameterList* in, long id) {
    // Missing values and integer types pass at once; floating-point numbers and texts are
    // examined, and other variant types are refused.
    const CComVariant v = GetParam(in, id);
    switch (v.vt) {
    case VT_EMPTY:
    case VT_NULL:
    case VT_ERROR: // not given
    case VT_BOOL:
    case VT_I1:
    case VT_UI1:
    case VT_I2:
    case VT_UI2:
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
    case VT_I8:
    case VT_UI8:
        return true;
    case VT_R4:
    case VT_R8: {
        const double d = v.vt == VT_R4 ? v.fltVal : v.dblVal;
        // The finite test is needed because infinity equals its own truncation. The limits are
        // those of a 32-bit integer, so 3.0 passes while 2.5 and 3000000000.0 do not.
        return std::isfinite(d) && d == std::trunc(d) && d >= -2147483648.0 && d <= 2147483647.0;
    }
    case VT_BSTR: {
        const std::string t = qor::com::BstrToUtf8(v.bstrVal);
        if (t.empty()) return true; // an empty field is device 0
        // Leaves a leading minus out of the count: "-12" has two digits, and a lone "-" has none
        // and is refused below. A plus sign is not skipped, so "+5" fails the digit check.
        const std::size_t digits = t.size() - (!t.empty() && t[0] == '-' ? 1 : 0);
        // At most ten digits fit any 32-bit number, and the limit also keeps std::stoll from
        // overflowing. "9999999999" gets through here and is refused by the range check at the
        // end.
        if (digits == 0 || digits > 10) return false;
        for (std::size_t i = t.size() - digits; i < t.size(); ++i)
            if (t[i] < '0' || t[i] > '9') return false;
        const long long n = std::stoll(t);
        return n >= -2147483648LL && n <= 2147483647LL;
    }
    default:
        return false;
    }
}
QOR_NUMBER_PARSER_END
} // namespace

// First step of a command: it checks the two fields that are copied into lines, then does what has
// to happen before the line goes out. Raising here means that nothing has been sent yet.
HRESULT CZQCCDQ52Ctrlr::PreCommandEx(long cmd, IZQParameterList* in) {
    for (const long id : {static_cast<long>(zq_pid_device_number), static_cast<long>(zq_pid_shutter_flag)})
        if (!WholeField(in, id))
            Raise(E_INVALIDARG,
                  id == zq_pid_device_number ? "The device number is no whole number"
                                             : "The shutter's state is no whole number",
                  "CZQCCDQ52Ctrlr::PreCommandEx");
    switch (cmd) {
    case zq_std_init: {
        UpdateConfigPath();
        // The init exchange and the downloads after it get a long timeout. PostCommandEx sets it
        // to 5000 once they are done.
        m_comm.SetTimeOut(CComVariant(300000L));
        return S_OK;
    }
    case zq_std_detector_set_gain: {
        const long gain = GetParamLong(in, zq_pid_gain);
        // The tables for the new gain are loaded before the gain command itself is sent.
        // m_currentGain follows only if FillTableFileList reports true for that gain; otherwise
        // the tables and the remembered gain stay.
        if (FillTableFileList(m_currentADC, gain)) {
            LoadTables();
            m_currentGain = gain;
        }
        return S_OK;
    }
    case zq_std_detector_ready_for_acquisition:
        // Placed in the pre step so that the areas are extended before SendCommandEx calls
        // PrepareMultiAcq for the same command.
        ExtendAreasToAcqCount();
        return S_OK;
    default:
        return CZQBaseCCDCtrlr::PreCommandEx(cmd, in);
    }
}

// Second step: each case either builds the line to send or clears send, when the command only
// changes local state or is answered by PostCommandEx. The common end of the method sends the
// line. m_lastSent and m_lastSendResult carry the outcome over to the post step.
HRESULT CZQCCDQ52Ctrlr::SendCommandEx(long cmd, IZQParameterList* in) {
    CZQSmartScanState& s = m_smartScanInfo;
    const std::string d = DeviceField(in);
    const std::string& sep = m_separator;
    std::string line;
    bool send = true;
    // Reset before anything can return or raise, so the post step never takes an earlier command's
    // result for this one's.
    m_lastSent = false;
    m_lastSendResult = S_OK;
    auto gatedWord = [&](const char* word) {
        if (s.NeedToSendCommand())
            line = word + sep + d;
        else
            send = false;
    };
    switch (cmd) {
    case zq_std_init:
        // A repeated init without the force flag sends nothing, and the post step then only
        // rereads the load file and the gain.
        if (m_initialized && !AsBool(GetParam(in, zq_pid_force_init))) {
            send = false;
            break;
        }
        // A forced init reconnects first; if that fails, the error is returned before any line is
        // built.
        if (AsBool(GetParam(in, zq_pid_force_init)) && m_controllerInterface) {
            HRESULT hr = m_controllerInterface->ReConnectToController();
            if (FAILED(hr)) return hr;
        }
        line = "Z300" + sep + d;
        break;
    case zq_std_set_shutter:
        line = "Z320" + sep + d + sep + FieldText(in, zq_pid_shutter_flag);
        break;
    case zq_std_detector_set_exposure_time: {
        CComVariant channel = GetParam(in, zq_pid_device_number);
        if (channel.vt == VT_EMPTY) channel = CComVariant(0L);
        double ms =
            ConvertOrRaise(Q52Double(GetParam(in, zq_pid_integration_time)),
                           GetParamLong(in, zq_pid_units_default), m_timeUnits, channel, zqDevTypeMCD, kSend);
        // The line carries whole milliseconds. A converted time of 12.5 rounds to the even 12, and
        // 13.5 to 14.
        long exposure = RoundLong(ms);
        s.exposureTime = exposure;
        line = "Z301" + sep + d + sep + std::to_string(exposure);
        break;
    }
    case zq_std_detector_set_gain:
        line = "Z302" + sep + d + sep + FieldText(in, zq_pid_gain);
        break;
    case zq_std_detector_read_gain:
        line = "Z303" + sep + d;
        break;
    case zq_std_mcd_set_multiacq_clean_count:
    case zq_std_detector_set_number_of_flushes: {
        if (!s.NeedToSendCommand()) {
            send = false;
            break;
        }
        CComVariant modeV = GetParam(in, zq_pid_ccd_multiacq_clean_mode);
        CComVariant countV = GetParam(in, zq_pid_ccd_multiacq_clean_count);
        // Mode and count both default to 1 when they are not given.
        long mode = modeV.vt == VT_EMPTY ? 1 : GetParamLong(in, zq_pid_ccd_multiacq_clean_mode);
        long count = countV.vt == VT_EMPTY ? 1 : GetParamLong(in, zq_pid_ccd_multiacq_clean_count);
        // The flush command carries its own count.
        if (cmd == zq_std_detector_set_number_of_flushes && GetParam(in, zq_pid_num_flushes).vt != VT_EMPTY)
            count = GetParamLong(in, zq_pid_num_flushes);
        // Mode 1 and mode 2 have separate counts, but the line carries the first one in either
        // case. With cleanCount1 at 1, a call with mode 2 and count 5 stores 5 in cleanCount2 and
        // sends 1.
        if (mode == 1) s.cleanCount1 = count;
        if (mode == 2) s.cleanCount2 = count;
        line = "Z305" + sep + d + sep + std::to_string(s.cleanCount1);
        break;
    }
    case zq_std_detector_set_double_cor_time:
        line = "Z306" + sep + d;
        break;
    case zq_std_detector_read_current_temperature: {
        long results[16] = {};
        const long device = GetParamLong(in, zq_pid_device_number);
        // Entry 10 of the sweep is the temperature channel; a result of 3000 is stored as 300. If
        // the sweep reports an error, the last stored temperature stays and is what the post step
        // answers with.
        if (SUCCEEDED(ReadMuxAndADC(device, results)))
            m_currentTemperature = static_cast<uint16_t>(results[10] / 10);
        line = "Z345" + sep + d + sep + (m_currentADC == 1 ? "206" : "255");
        HRESULT hr = SendLine(line, kSend);
        // Set by hand because this path returns without reaching the common end. The reply has
        // been read here already, so the post step only hands out the stored temperature.
        m_lastSent = true;
        if (SUCCEEDED(hr)) {
            m_comm.ReadReply();
            return S_OK;
        }
        ZQTrace("Failed to read Mux and ADC");
        break; // sent once more below
    }
    case zq_std_detector_set_temperature_set_point: {
        line = "Z307" + sep + d;
        long units = 0;
        CComVariant channel = GetParam(in, zq_pid_device_number);
        if (channel.vt == VT_EMPTY) channel = CComVariant(0L);
        double kelvin = 0;
        // The set point is appended and remembered only if the system's unit is known and the
        // conversion works.
        if (DefaultUnits(zqutTemperature, &units) &&
            TryConvert(Q52Double(GetParam(in, zq_pid_temperature)), units, m_temperatureUnits, channel,
                       zqDevTypeMCD, &kelvin)) {
            line += sep + zqhw::ccd::NumberText(kelvin);
            // The remembered set point is cut to a whole number, not rounded: 233.7 is kept as
            // 233, and the set-point query later answers from that.
            m_temperatureSetPoint = static_cast<long>(kelvin);
        }
        break;
    }
    case zq_std_detector_start:
        // When NeedToSendCommand says no, a start only records whether the acquisition is a dark
        // one. The timer started here is stopped when the data are fetched.
        if (s.NeedToSendCommand()) {
            BuildStartCommand(line, in);
            StartTotalTimer();
        } else {
            send = false;
            if (!AsBool(GetParam(in, zq_pid_shutter_flag))) s.doingDark = 1;
        }
        break;
    case zq_std_detector_status:
        if (s.NeedToSendCommand()) {
            FlushIfConfigured();
            line = "Z312" + sep + d;
        } else {
            send = false;
        }
        break;
    case zq_std_detector_stop:
        FlushIfConfigured();
        line = "Z314" + sep + d;
        break;
    case zq_std_detector_get_data_size:
        gatedWord("Z327");
        break;
    case zq_std_detector_get_data:
    case zq_std_detector_get_result:
        if (s.NeedToSendCommand()) {
            // The size query is a complete command of its own and changes m_lastSent, so it has to
            // be finished before this command's line is built and sent.
            if (cmd == zq_std_detector_get_result) RefreshDataSize();
            line = "Z315" + sep + d;
        } else {
            send = false;
            ZQTrace("[%s] Time Based Acq. Not Sending Command as GO starts acquisition...\n", kSend);
        }
        break;
    case zq_std_detector_reset_data:
        line = "Z317" + sep + d;
        break;
    case zq_std_detector_select_adc:
        // Older firmware gets no ADC command, and the post step then leaves m_currentADC alone.
        // The ADC enumeration uses the same limit, so the second ADC is offered only where it can
        // be selected.
        if (m_firmwareVersionNumber > 1.68)
            line = "Z352" + sep + d + sep + FieldText(in, zq_pid_detector_adc);
        else
            send = false;
        break;
    case zq_std_detector_ready_for_acquisition:
        // A running series is not prepared again. The result is reported by the post step, from
        // s.errorCode.
        if (!s.active) PrepareMultiAcq(in);
        send = false;
        break;
    case zq_std_detector_set_multiacq_shutter_mode:
        s.shutterMode = GetParamLong(in, zq_pid_detector_multiacq_shutter_mode);
        send = false;
        break;
    // Only stores the delay, in milliseconds, under mode 1 or 2; any other mode changes nothing.
    // No unit parameter is read: the value is taken to be in the detector's default time unit.
    case zq_std_detector_set_multiacq_delay: {
        send = false;
        const long units = DetectorTimeUnits();
        double ms = ConvertOrRaise(Q52Double(GetParam(in, zq_pid_detector_multiacq_delay)), units,
                                   zquMilliseconds, CComVariant(0L), zqDevTypeMCD, kSend);
        long mode = GetParamLong(in, zq_pid_detector_multiacq_delay_mode);
        if (mode == 1) s.delay1 = ms;
        if (mode == 2) s.delay2 = ms;
        break;
    }
    case zq_std_detector_set_multiacq_time_interval: {
        if (!s.NeedToSendCommand()) {
            send = false;
            break;
        }
        const long units = DetectorTimeUnits();
        long interval = RoundLong(ConvertOrRaise(Q52Double(GetParam(in, zq_pid_parameter_value)), units,
                                                 zquMilliseconds, CComVariant(0L), zqDevTypeMCD, kSend));
        s.timeInterval = interval;
        // The interval overwrites both delays, so a delay set earlier is lost and one set
        // afterwards replaces the interval for its own mode.
        s.delay1 = s.delay2 = interval;
        line = "Z331" + sep + d + sep + std::to_string(interval);
        break;
    }
    case zq_std_detector_set_multiacq_time_total:
        s.totalTime = GetParamLong(in, zq_pid_parameter_value);
        send = false;
        break;
    case zq_std_detector_set_multiacq_count: {
        // The base class handles the new count. The format depends only on whether there is more
        // than one acquisition, so it is redefined when the count moves from or to 1: 1 to 5 and 5
        // to 1 do so, 5 to 8 does not.
        const long before = s.acqCount;
        CZQBaseCCDCtrlr::SendCommandEx(cmd, in);
        if (s.acqCount != before && (before == 1 || s.acqCount == 1)) RedefineAcqFormat();
        send = false;
        break;
    }
    case zq_std_mcd_set_flush_mode:
        s.flushMode = GetParamLong(in, zq_pid_ccd_flush_mode);
        send = false;
        break;
    case zq_std_mcd_read_chip_info:
        // The chip information is asked for once; later calls are answered from m_chipInfo.
        if (m_chipInfoRead)
            send = false;
        else
            line = "Z310" + sep + d;
        break;
    case zq_std_mcd_define_acq_format:
        // Building this line also updates m_lastAcqFormat, so the remembered format changes only
        // when a format is really sent.
        if (s.NeedToSendCommand())
            line = "Z325" + sep + d + sep + std::to_string(GetCCDQ52kAcqFormatToSend(in)) + sep +
                   FieldText(in, zq_pid_ccd_num_areas);
        else
            send = false;
        break;
    case zq_std_mcd_define_area:
        // Area number and origin count from 1 in the parameters and from 0 on the line; sizes and
        // bins go out unchanged. Area 2 with its origin at 1, 101 is sent as 1, 0, 100.
        if (s.NeedToSendCommand())
            line = "Z326" + sep + d + sep + std::to_string(GetParamLong(in, zq_pid_ccd_area_number) - 1) +
                   sep + std::to_string(GetParamLong(in, zq_pid_ccd_area_x_origin) - 1) + sep +
                   std::to_string(GetParamLong(in, zq_pid_ccd_area_y_origin) - 1) + sep +
                   FieldText(in, zq_pid_ccd_area_x_size) + sep + FieldText(in, zq_pid_ccd_area_y_size) + sep +
                   FieldText(in, zq_pid_ccd_area_x_bin) + sep + FieldText(in, zq_pid_ccd_area_y_bin);
        else
            send = false;
        break;
    case zq_std_mcd_write_chip_info:
        line = "Z328" + sep + d;
        break;
    case zq_std_mcd_trigger_enable:
    case zq_std_enable_input_trigger:
        if (s.NeedToSendCommand())
            line = "Z330" + sep + d + sep +
                   (GetParamLong(in, zq_pid_trig_event_token) == zqTrigEventPerAcquisition ? "2" : "1");
        else
            send = false;
        break;
    case zq_std_disable_input_trigger:
    case zq_std_disable_all_input_triggers:
        // The argument 0 switches the trigger off for both the single and the disable-all command,
        // as the controller has one input.
        if (s.NeedToSendCommand())
            line = "Z330" + sep + d + sep + "0";
        else
            send = false;
        break;
    case zq_std_mcd_write_xdata:
        FlushIfConfigured();
        line = "Z340" + sep + d;
        break;
    case zq_std_mcd_read_xdata:
        line = "Z341" + sep + d;
        break;
    case zq_std_mcd_stuff_xdata:
        line = "Z342" + sep + d;
        break;
    case zq_std_detector_ccd_read_ref_value:
        // While a series is active the post step answers from the values stored in refArray, so
        // nothing is sent.
        if (!s.active)
            line = "Z350" + sep + d;
        else
            send = false;
        break;
    case zq_std_detector_ccd_set_ref_gain:
        m_refGain = GetParamLong(in, zq_pid_gain);
        send = false;
        break;
    // These commands need no exchange with the controller; PostCommandEx has the answer for those
    // that return one.
    case zq_std_detector_get_first_available_gain:
    case zq_std_detector_get_next_available_gain:
    case zq_std_mcd_get_first_available_adc:
    case zq_std_mcd_get_next_available_adc:
    case zq_std_mcd_get_current_adc:
    case zq_std_detector_get_multiacq_shutter_mode:
    case zq_std_detector_get_multiacq_delay:
    case zq_std_mcd_get_multiacq_clean_count:
    case zq_std_mcd_get_flush_mode:
    case zq_std_detector_read_temperature_set_point:
    case zq_std_detector_ccd_get_ref_gain:
    case zq_std_detector_ccd_get_first_ref_gain:
    case zq_std_detector_ccd_get_next_ref_gain:
    case zq_std_detector_ccd_set_ref_mode:
    case zq_std_detector_get_multiacq_time_total:
        send = false;
        break;
    default: {
        // Commands not known here go to the base class. E_FAIL from it is taken to mean that the
        // command is unknown there too, and is shown in a message box; other failures are returned
        // without one.
        HRESULT hr = CZQBaseCCDCtrlr::SendCommandEx(cmd, in);
        if (FAILED(hr) && hr != E_FAIL) return hr;
        if (hr == E_FAIL) {
            // The base answers some of its commands in the post step only.
            const bool answeredLater = cmd == zq_std_detector_ccd_get_ref_gain;
            if (!answeredLater) {
                qor::com::ComponentMessageBox("invalid zq_std command for SendCommandEx", "", 0);
                return E_FAIL;
            }
        }
        return hr;
    }
    }
    // Having nothing to send counts as success, and m_lastSent stays false to tell the post step
    // that no reply is waiting.
    if (!send) return S_OK;
    m_lastSent = true;
    m_lastSendResult = SendLine(line, kSend);
    return m_lastSendResult;
}

// Last step: it reads the reply if a line was sent, updates the controller's state and fills the
// output list. Commands that sent nothing are answered from the stored state.
HRESULT CZQCCDQ52Ctrlr::PostCommandEx(long cmd, IZQParameterList* in, IZQParameterList* out) {
    CZQSmartScanState& s = m_smartScanInfo;
    // A line the controller refused has no reply to read.
    if (m_lastSent && FAILED(m_lastSendResult)) {
        const HRESULT hr = m_lastSendResult;
        m_lastSent = false;
        return hr;
    }
    const bool sent = m_lastSent;
    // Cleared before the switch because several cases run further commands, which set these
    // members again; the local copy keeps the answer for this command.
    m_lastSent = false;
    switch (cmd) {
    case zq_std_init: {
        InitializeOperatingModes();
        if (!sent) {
            ReadCCDLoadFile();
            ReadGainLocally();
            return S_OK;
        }
        if (SUCCEEDED(m_comm.ReadReply())) m_initReplyValue = static_cast<long>(m_comm.GetReplyValue(0));
        // Tables and chip information are both downloaded even if the first fails, and the tables'
        // error takes precedence in the result.
        HRESULT tables = LoadTables();
        HRESULT chip = DownloadChipInfo();
        SetInitialized(1);
        m_comm.SetTimeOut(CComVariant(5000L));
        return FAILED(tables) ? tables : chip;
    }
    case zq_std_detector_read_gain: {
        if (!sent) return S_OK;
        HRESULT hr = m_comm.ReadReply();
        if (FAILED(hr)) return hr;
        out->Clear();
        long gain = static_cast<long>(m_comm.GetReplyValue(0));
        AddI4(out, zq_pid_gain, gain);
        // A reply of 0 is handed to the caller as it is but remembered as gain 1, the first token
        // of the gain list.
        m_currentGain = gain == 0 ? 1 : gain;
        return S_OK;
    }
    case zq_std_detector_read_current_temperature:
        out->Clear();
        AddTemperature(in, out, m_currentTemperature);
        return S_OK;
    case zq_std_detector_read_temperature_set_point:
        out->Clear();
        AddTemperature(in, out, m_temperatureSetPoint);
        return S_OK;
    case zq_std_detector_status: {
        out->Clear();
        // No status line was sent, so the answer is false without asking the controller. Otherwise
        // any nonzero reply becomes true.
        if (!sent) {
            AddParam(out, zq_pid_status, CComVariant(false));
            return S_OK;
        }
        HRESULT hr = m_comm.ReadReply();
        if (FAILED(hr)) return hr;
        AddParam(out, zq_pid_status, CComVariant(m_comm.GetReplyValue(0) != 0));
        FlushIfConfigured();
        return S_OK;
    }
    // A confirmed stop is followed by a shutter command with state 0, and its result becomes the
    // result of the stop.
    case zq_std_detector_stop: {
        m_inParams->Clear();
        m_outParams->Clear();
        AddI4(m_inParams, zq_pid_device_number, 0);
        AddI4(m_inParams, zq_pid_shutter_flag, 0);
        return ExecuteCommandExLocal(zq_std_set_shutter, m_inParams, m_outParams);
    }
    case zq_std_detector_get_data_size: {
        if (sent) {
            HRESULT hr = m_comm.ReadReply();
            if (FAILED(hr)) return hr;
            long points = 0, bufSize = 0;
            // The reply must hold two usable values, the buffer size first and the point count
            // second. The limit on the points keeps the size computed below, 2 * points + 1,
            // within kMaxTransferBytes.
            if (m_comm.ReplyValueCount() < 2 ||
                !zqhw::ccd::ReplyCount(m_comm.GetReplyValue(1), (zqhw::ccd::kMaxTransferBytes - 1) / 2,
                                       &points) ||
                !zqhw::ccd::ReplyLong(m_comm.GetReplyValue(0), &bufSize))
                Raise(E_FAIL, "Invalid data size reply", "CZQCCDQ52Ctrlr::PostCommandEx");
            m_dataBufSize = bufSize;
            s.ComputeAcqCount();
            // Two per point plus one: 1000 points give 2001.
            m_totalDataPointsPlus1 = 2 * points + 1;
            // Cleared only after a valid reply, so a failed query is repeated by the next
            // RefreshDataSize.
            m_dataSizeStale = false;
        }
        AddI4(out, zq_pid_ccd_data_buf_size, m_dataBufSize);
        AddI4(out, zq_pid_ccd_total_data_points_plus1, m_totalDataPointsPlus1);
        return S_OK;
    }
    case zq_std_detector_get_data:
    case zq_std_detector_get_result: {
        HRESULT hr = cmd == zq_std_detector_get_result ? ReadAndFillResultsObject(in, out)
                                                       : ReservedOperation(in, out);
        // Stops the timer that the start command set going, whether or not the read succeeded.
        StopTotalTimer();
        ShowAcqTiming();
        return hr;
    }
    case zq_std_detector_select_adc: {
        if (!sent) return S_OK;
        m_currentADC = GetParamLong(in, zq_pid_detector_adc);
        ZQTrace("ADC = %ld\n", m_currentADC);
        HRESULT hr = m_comm.ReadReply();
        if (FAILED(hr)) return hr;
        long extra = 0;
        // A negative reply counts as no extra words; a value that ReplyCount rejects is raised as
        // an error, and m_extraWordsPerRow keeps its old value.
        if (!zqhw::ccd::ReplyCount(std::max(0.0, m_comm.GetReplyValue(0)), zqhw::ccd::kMaxTransferBytes / 2,
                                   &extra))
            Raise(E_FAIL, "Invalid extra words reply", "CZQCCDQ52Ctrlr::PostCommandEx");
        m_extraWordsPerRow = extra;
        if (FillTableFileList(m_currentADC, m_currentGain)) LoadTables();
        m_inParams->Clear();
        m_outParams->Clear();
        AddI4(m_inParams, zq_pid_device_number, 0);
        // The data size is asked for again at once, so that the stored transfer size belongs to
        // the newly selected ADC.
        return ExecuteCommandExLocal(zq_std_detector_get_data_size, m_inParams, m_outParams);
    }
    case zq_std_detector_get_first_available_gain:
    case zq_std_detector_get_next_available_gain: {
        out->Clear();
        if (cmd == zq_std_detector_get_first_available_gain)
            m_gainCursor = 0;
        else if (m_gainCursor < m_gainList.size())
            ++m_gainCursor;
        if (m_gainCursor >= m_gainList.size()) {
            AddListEnd(out);
        } else {
            AddListEntry(out, m_gainList[m_gainCursor].token, m_gainList[m_gainCursor].name);
        }
        return S_OK;
    }
    case zq_std_mcd_get_first_available_adc:
        out->Clear();
        s_adc14Listed = false;
        AddListEntry(out, 0, u"16 Bit", u"16 Bit ADC");
        return S_OK;
    case zq_std_mcd_get_next_available_adc:
        out->Clear();
        // exchange returns the old flag, so the first call lists the second ADC and the following
        // ones report the end, until the first-ADC command clears the flag again.
        if (m_firmwareVersionNumber > 1.68 && !s_adc14Listed.exchange(true)) {
            AddListEntry(out, 1, u"14 Bit*", u"14 Bit ADC (*Requires HW)");
        } else {
            AddListEnd(out, true);
        }
        return S_OK;
    case zq_std_mcd_get_current_adc:
        return AnswerI4(out, zq_pid_value_token, m_currentADC);
    case zq_std_detector_ready_for_acquisition:
        // The return code is S_OK either way; callers have to look at the value, which is 0 for
        // not ready and -1 for ready. An error code counts only if an intelligent scan is
        // required.
        if (IntelligentScanRequired() && s.errorCode) {
            AddI2(out, zq_pid_detector_ready_for_acquisition, 0);
            ZQTrace("[%s] Failed on Ready for Acquisition. CCD Smart Scan Error Code [%ld]\n",
                    "CZQCCDQ52Ctrlr::PostCommandEx", s.errorCode);
        } else {
            AddI2(out, zq_pid_detector_ready_for_acquisition, -1);
        }
        return S_OK;
    case zq_std_detector_get_multiacq_shutter_mode:
        return AnswerI4(out, zq_pid_detector_multiacq_shutter_mode, s.shutterMode);
    case zq_std_detector_get_multiacq_delay: {
        out->Clear();
        long mode = GetParamLong(in, zq_pid_detector_multiacq_delay_mode);
        // Any other mode leaves the output empty.
        if (mode == 1 || mode == 2)
            AddR8(out, zq_pid_detector_multiacq_delay, mode == 1 ? s.delay1 : s.delay2);
        return S_OK;
    }
    case zq_std_mcd_get_multiacq_clean_count: {
        out->Clear();
        long mode = GetParamLong(in, zq_pid_ccd_multiacq_clean_mode);
        if (mode == 1 || mode == 2)
            AddI4(out, zq_pid_ccd_multiacq_clean_count, mode == 1 ? s.cleanCount1 : s.cleanCount2);
        return S_OK;
    }
    case zq_std_mcd_get_flush_mode:
        return AnswerI4(out, zq_pid_ccd_flush_mode, s.flushMode);
    case zq_std_mcd_read_chip_info: {
        if (!m_chipInfoRead) {
            // The reply is read only to take it off the line. The values come from
            // m_ccdLoadValues.
            if (sent) m_comm.ReadReply();
            for (int i = 0; i < 16; ++i)
                m_chipInfo[i] = m_ccdLoadValues[i + 1];
            // The load values sit one place higher than in m_chipInfo, so this adds the active Y
            // pixels and the parallel pixels before and after them: 256 + 4 + 4 gives 264. The
            // next line does the same for the active X and serial pixels.
            m_chipInfo[16] = m_ccdLoadValues[3] + m_ccdLoadValues[6] + m_ccdLoadValues[7];
            m_chipInfo[17] = m_ccdLoadValues[2] + m_ccdLoadValues[4] + m_ccdLoadValues[5];
            m_chipInfoRead = 1;
        }
        out->Clear();
        // Pairs each output parameter with its index in m_chipInfo. Indexes 0 and 7 are not handed
        // out.
        const std::pair<long, int> entries[] = {{zq_pid_ccd_activeX_pixels, 1},
                                                {zq_pid_ccd_activeY_pixels, 2},
                                                {zq_pid_ccd_serial_before_pixels, 3},
                                                {zq_pid_ccd_serial_after_pixels, 4},
                                                {zq_pid_ccd_parallel_before_pixels, 5},
                                                {zq_pid_ccd_parallel_after_pixels, 6},
                                                {zq_pid_min_temp, 8},
                                                {zq_pid_max_temp, 9},
                                                {zq_pid_min_shutter, 10},
                                                {zq_pid_max_shutter, 11},
                                                {zq_pid_min_gain, 12},
                                                {zq_pid_max_gain, 13},
                                                {zq_pid_ccd_horizontal_pixel_spacing, 14},
                                                {zq_pid_ccd_vertical_pixel_spacing, 15},
                                                {zq_pid_ccd_parallel_pixels, 16},
                                                {zq_pid_ccd_serial_pixels, 17}};
        for (auto [id, index] : entries)
            AddI4(out, id, m_chipInfo[index]);
        return S_OK;
    }
    case zq_std_mcd_define_acq_format:
        // A new format that was really sent invalidates the areas, so they have to be defined
        // after the format and not before it. The area count is kept for RedefineAcqFormat.
        if (sent) {
            m_dataSizeStale = true;
            ClearAreas();
            m_expectedAreaCount = GetParamLong(in, zq_pid_ccd_num_areas);
        }
        return S_OK;
    case zq_std_mcd_define_area:
        if (sent) m_dataSizeStale = true;
        // Areas are not recorded during an active series, which is already running with those it
        // was started with.
        if (!s.active) return DefineArea(in);
        return S_OK;
    case zq_std_detector_ccd_read_ref_value: {
        out->Clear();
        if (s.active) {
            AddI4(out, zq_pid_value_token, s.refArray[s.lastAcqReturned]);
            return S_OK;
        }
        if (!sent) return S_OK;
        HRESULT hr = m_comm.ReadReply();
        if (FAILED(hr)) return hr;
        AddI4(out, zq_pid_value_token, static_cast<long>(m_comm.GetReplyValue(0)));
        return S_OK;
    }
    case zq_std_detector_ccd_get_ref_gain:
        return AnswerI4(out, zq_pid_gain, m_refGain);
    // The reference gain list has a single fixed entry with token 0. The next-gain command always
    // answers with token -1, so the enumeration needs no cursor.
    case zq_std_detector_ccd_get_first_ref_gain:
        out->Clear();
        AddText(out, zq_pid_short_description, u"AUXIN FIXED");
        AddI4(out, zq_pid_value_token, 0);
        return S_OK;
    case zq_std_detector_ccd_get_next_ref_gain:
        out->Clear();
        AddText(out, zq_pid_short_description, u"");
        AddI4(out, zq_pid_value_token, -1);
        return S_OK;
    // These commands return no values: SendLine has already checked the confirmation of those that
    // were sent, and the others only changed local state.
    case zq_std_set_shutter:
    case zq_std_detector_set_exposure_time:
    case zq_std_detector_set_gain:
    case zq_std_mcd_set_multiacq_clean_count:
    case zq_std_detector_set_number_of_flushes:
    case zq_std_detector_set_double_cor_time:
    case zq_std_detector_set_temperature_set_point:
    case zq_std_detector_start:
    case zq_std_detector_reset_data:
    case zq_std_detector_set_multiacq_shutter_mode:
    case zq_std_detector_set_multiacq_delay:
    case zq_std_detector_set_multiacq_time_total:
    case zq_std_mcd_set_flush_mode:
    case zq_std_mcd_write_chip_info:
    case zq_std_mcd_trigger_enable:
    case zq_std_enable_input_trigger:
    case zq_std_disable_input_trigger:
    case zq_std_disable_all_input_triggers:
    case zq_std_mcd_write_xdata:
    case zq_std_mcd_read_xdata:
    case zq_std_mcd_stuff_xdata:
    case zq_std_detector_ccd_set_ref_gain:
    case zq_std_detector_ccd_set_ref_mode:
        return S_OK;
    default:
        return CZQBaseCCDCtrlr::PostCommandEx(cmd, in, out);
    }
}
