/*
 * Runs a CCD camera controller, with an optional single-channel detector, through numbered USB
 * requests. A command is first sent by SendCommandEx, which leaves the board's reply in m_reply,
 * and PostCommandEx then decodes that reply into the output list. An acquisition goes from
 * "ready", which makes the buffer, through StartAcquisition, which sets the read going before the
 * start request, to ReadData and finally ReadAndFillResultsObject, which splits the words into
 * areas. Several acquisitions can be read in one go; m_smartScanInfo records how many were read
 * and returned, and both command steps consult it to decide whether the board has to be asked at
 * all.
 */
#include "zqhw/ccd/velloran.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "qor/os/clock.h"
#include "qor/os/number_parser.h"
#include "qor/os/paths.h"
#include "qor/os/text.h"
#include "zqhw/ccd/table_files.h"
#include "zqhw/controller_registry.h"
#include "zqhw/param_util.h"
#include "zqhw/trace.h"
#include "zqhw/zqhardware_typelib.h"

using namespace zqhw;

namespace {
// Name used in traces and errors by SendCommandEx and by the helpers that work for it.
constexpr const char* kVelloranSend = "CZQVelloran::SendCommandEx";

double VelloranAsDouble(const VARIANT& v) {
    CComVariant d;
    return SUCCEEDED(VariantChangeType(&d, &v, 0, VT_R8)) ? d.dblVal : 0.0;
}
// An absent parameter gives the caller's default, while one that is present but not convertible
// gives false. The start command passes true, so a start without a shutter flag opens the shutter.
bool VelloranAsBool(const VARIANT& v, bool missing) {
    if (v.vt == VT_EMPTY) return missing;
    CComVariant b;
    return SUCCEEDED(VariantChangeType(&b, &v, 0, VT_BOOL)) && b.boolVal != VARIANT_FALSE;
}
// Copied byte by byte since fields of the reply may start at odd places, such as the float at
// offset 6 of a parameter answer. The bytes are taken in the order of the host.
float F32(const uint8_t* p) {
    float f;
    std::memcpy(&f, p, 4);
    return f;
}
uint32_t U32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
// Finds the first digit within the first limit characters and reads a number from there. The parse
// runs on the full text, so a number that begins inside the limit is not cut by it. "Ver 0.97"
// gives 0.97; a text without digits gives 0, which lies below all the firmware versions tested for
// in this class.
QOR_NUMBER_PARSER_BEGIN
double VelloranNumberInText(const std::string& text, size_t limit) {
    const std::string t = text.substr(0, limit);
    const size_t at = t.find_first_of("0123456789");
    if (at == std::string::npos) return 0;
    return std::strtod(text.c_str() + at, nullptr);
}
QOR_NUMBER_PARSER_END
const char* SetupErrorText(long code) {
    // The index is the code the board returns to request 4 after a failed "ready" check, so the
    // order of the texts must not change.
    static const char* texts[] = {"No Error",
                                  "Invalid Acquisition Format",
                                  "Too Many Areas",
                                  "Invalid Area Number",
                                  "Invalid X Area Information",
                                  "Invalid Y Area Information",
                                  "Invalid X Bin Information",
                                  "Invalid Y Bin Information"};
    return code >= 0 && code < 8 ? texts[code] : "Unknown Error";
}
} // namespace

CZQVelloran::CZQVelloran(const CZQControllerComm* comm) : CZQBivaneCtrlr(comm) {
    m_name = u"Velloran Controller";
    m_errHandler->SetController(m_name);
    ClearAreas();
}

CZQVelloran::~CZQVelloran() {
    StopDiagnosticWorker();
    // The post-read thread reads into this class's buffer: it ends before the members go.
    StopPostReadThread();
    if (m_fullChip.dataObject) m_fullChip.dataObject->Release();
    if (m_fixtureSink) {
        m_fixtureSink->Detach();
        m_fixtureSink->Release();
    }
    if (m_fixtureController) m_fixtureController->Release();
}

// Takes the index before the value, the other way round from VendorRead and VendorWrite: keep this
// in mind when moving calls between them. With direction 1 the data arguments are ignored and the
// answer replaces m_reply. Many plain commands go out as reads, so anything needed from an earlier
// reply has to be taken out first.
HRESULT CZQVelloran::Request(uint8_t direction, uint16_t index, uint16_t value, const void* data,
                             uint32_t length, uint8_t request) {
    return direction == 1 ? VendorRead(request, value, index)
                          : VendorWrite(request, value, index, data, length);
}

// Runs one of the controller's own commands with the member parameter lists. Both lists are
// cleared at the start, so results in m_outParams have to be read before the next call.
HRESULT CZQVelloran::Local(long cmd, std::initializer_list<std::pair<long, CComVariant>> params) {
    m_inParams->Clear();
    m_outParams->Clear();
    for (const auto& [id, v] : params)
        AddParam(m_inParams, id, v);
    return ExecuteCommandExLocal(cmd, m_inParams, m_outParams);
}

// The answer comes back through PostCommandEx as text with four decimals and is turned into a
// number again here, so finer digits are lost. If no value can be had the result is 0.
double CZQVelloran::ParameterOf(long token) {
    Local(zq_std_get_controller_specific_parameter, {{zq_pid_value_token, CComVariant(token)}});
    return VelloranAsDouble(GetParam(m_outParams, zq_pid_parameter_value));
}

void CZQVelloran::SetParameter(long token, float value) {
    Local(zq_std_set_controller_specific_parameter,
          {{zq_pid_value_token, CComVariant(token)}, {zq_pid_parameter_value, CComVariant(value)}});
}

std::string CZQVelloran::ReplyText(size_t at) const {
    if (at >= m_reply.size()) return {};
    const auto* b = reinterpret_cast<const char*>(m_reply.data() + at);
    return std::string(b, strnlen(b, m_reply.size() - at)); // ends inside the buffer
}

// Byte 0 is the token and the text follows from byte 1. The token is read as signed because a
// negative one marks the end of a list, which WalkTriggerTable waits for.
void CZQVelloran::ParseTriggerReply(long* token, std::u16string* text) const {
    *token = static_cast<int8_t>(m_reply[0]);
    *text = qor::os::Latin1ToWide(ReplyText(1));
}

// ---- initialisation ------------------------------------------------------------------------

void CZQVelloran::CheckForChipInfo() {
    static const char* kFn = "CZQVelloran::CheckForChipInfo";
    // Board parameter 214 works as a request flag: when it is not 0 the chip information has to be
    // written from the load file. It is reset only after the write, so if the file is not found
    // the next initialisation tries again.
    if (static_cast<long>(ParameterOf(214)) == 0) return;
    if (IZQSystemReqd* dev = GetControlledDevice(zqDevClassDetector, zqDevTypeMCD, -1)) {
        CComVariant path;
        dev->GetDeviceConfigProperty(zqDevConfigTabFilePath, &path);
        dev->Release();
        // The configured folder replaces m_configPath only when the detector supplies a string;
        // otherwise the path set before stays in use.
        if (path.vt == VT_BSTR) m_configPath = zqhw::ccd::WithBackslash(qor::com::BstrToUtf8(path.bstrVal));
    }
    if (ReadCCDLoadFile() == E_FAIL) {
        ZQTrace("[%s] !!!!Failed to find CCDLOAD.INI.  Chip Info NOT written!!!!\n", kFn);
        return;
    }
    for (int i = 0; i < 16; ++i) {
        // The file's values count from 1 and the chip information from 0. Entries 8 to 11 keep
        // their full width because the write command sends them as 32 bits; the others go out as
        // 16 bits and are cut here, so 70000 would become 4464.
        const long v = m_ccdLoadValues[i + 1];
        m_chipInfo[i] = (i >= 8 && i <= 11) ? v : static_cast<int16_t>(v);
    }
    // Entries 16 and 17 are sums and do not come from the file. The write command works them out
    // again, so they follow a later change of their parts.
    m_chipInfo[16] = m_chipInfo[2] + m_chipInfo[5] + m_chipInfo[6];
    m_chipInfo[17] = m_chipInfo[1] + m_chipInfo[3] + m_chipInfo[4];
    Local(zq_std_mcd_write_chip_info, {{zq_pid_device_number, CComVariant(0L)}});
    SetParameter(214, 0);
    if (m_firmwareVersionNumber > 0.97) {
        // The board's table is emptied first, since AddCorrectionPixels only adds to it. The mode
        // and its value are written last, once the pixels are in place.
        ClearCorrectionPixelTable();
        for (const auto& [x, y] : m_badPixels)
            AddCorrectionPixels(static_cast<int16_t>(x), static_cast<int16_t>(y));
        WriteCorrectionTableParameters(static_cast<int16_t>(m_badPixelMode),
                                       static_cast<int16_t>(m_badPixelParam));
    }
}

// File name parts that mark a table file. They are compared in lower case, so entries must be
// written that way, and despite the name they may stand anywhere in the file name.
std::vector<std::string> CZQVelloran::TablePrefixes() const {
    return {"bcon", "econ", "eofr", "nidl", "parb", "pard", "pars", "serc", "sert", "sidl", "spix", "spxn"};
}

// Collects the files of the support folder that end in ".st" and contain one of the name parts,
// whatever their letter case. Directory errors go into ec, so a missing folder gives an empty list
// and a trace instead of an exception.
void CZQVelloran::BuildTableFileList() {
    static const char* kFn = "CZQVelloran::BuildTableFileList";
    const std::vector<std::string> kPrefixes = TablePrefixes();
    m_tableFiles.clear();
    const std::string folder = GetSupportFilesPath();
    std::error_code ec;
    const std::filesystem::path native = zqhw::ccd::FilePath(folder);
    std::vector<std::string> names;
    std::filesystem::directory_iterator it(native, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        std::string lower = name;
        for (char& c : lower)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (lower.size() < 3 || lower.compare(lower.size() - 3, 3, ".st") != 0) continue;
        for (const std::string& p : kPrefixes)
            if (lower.find(p) != std::string::npos) {
                names.push_back(name);
                // Leaves after the first match, so a name that contains two of the parts is listed
                // once.
                break;
            }
    }
    std::sort(names.begin(), names.end()); // a stable order whatever the file system returns
    for (const auto& n : names)
        m_tableFiles.push_back((native / n).string());
    if (m_tableFiles.empty())
        ZQTrace("[%s] !!!!!NO TABLE FILES FOUND IN [%s]!!!! No table files written\n", kFn, folder.c_str());
}

QOR_NUMBER_PARSER_BEGIN
bool CZQVelloran::DownloadStateFiles() {
    // Sends the table files to the board when parameter 116 asks for it. A file that cannot be
    // used is traced and skipped, and the rest are still sent.
    static const char* kFn = "CZQVelloran::DownloadStateFiles";
    if (static_cast<long>(ParameterOf(116)) == 0) return true;
    BuildTableFileList();
    for (const std::string& path : m_tableFiles) {
        std::ifstream file(path, std::ios::binary);
        long block = 0;
        std::vector<uint8_t> data;
        const zqhw::ccd::StateFileRead read =
            zqhw::ccd::ReadStateFile(file, kMaxStateFileWords, &block, &data);
        if (read == zqhw::ccd::StateFileRead::kUnreadable) {
            ZQTrace("[%s] State file [%s] not readable, skipped\n", kFn, path.c_str());
            continue;
        }
        if (read == zqhw::ccd::StateFileRead::kTooLong) {
            ZQTrace("[%s] State file [%s] holds more than %zu words, skipped\n", kFn, path.c_str(),
                    kMaxStateFileWords);
            continue;
        }
        // The table number is read from the last seven characters of the path, four before ".st".
        // For "bcon0012.st" that is 12, and with block 3 the request value is (12 << 4) | 3 = 195.
        // Only the low four bits of the block fit, and a table number has the twelve bits above
        // them.
        const long table = path.size() >= 7 ? std::atol(path.c_str() + path.size() - 7) : 0;
        Request(0, 1, static_cast<uint16_t>((table << 4) | (block & 0xF)), data.data(),
                static_cast<uint32_t>(data.size()), 0xB5);
    }
    // The flag is reset after the whole list has been worked through, skipped files included, so
    // the download is not repeated at each initialisation.
    SetParameter(116, 0);
    return true;
}
QOR_NUMBER_PARSER_END

bool CZQVelloran::ReadStateFiles(const std::vector<std::string>&) {
    // Both steps ask the board first and do nothing when their flag is 0. Their outcome does not
    // affect the result, which comes from MapUsbPipes alone.
    CheckForChipInfo();
    DownloadStateFiles();
    return MapUsbPipes();
}

// Sends the "first" command and then "next" until the board answers with a negative token. The
// guard ends the walk after 256 steps if such a token does not come.
void CZQVelloran::WalkTriggerTable(long first, long next) {
    Local(first, {});
    for (int guard = 0; guard < 256 && GetParamLong(m_outParams, zq_pid_trig_address_token) >= 0; ++guard)
        Local(next, {});
}

HRESULT CZQVelloran::BuildInputTriggerTable() {
    // With the flag at 0 the walk below asks the board and not the base class's table. It stays 0
    // afterwards, so later input trigger queries go to the board as well.
    m_inputTriggersFromTable = 0;
    m_inputTriggers.clear();
    WalkTriggerTable(zq_std_get_first_supported_input_trigger, zq_std_get_next_supported_input_trigger);
    m_inputTriggersFromTable = 0;
    return S_OK;
}

HRESULT CZQVelloran::BuildOutputTriggerTable() {
    m_outputTriggersFromTable = 0;
    m_outputTriggers.clear();
    WalkTriggerTable(zq_std_get_first_supported_output_trigger, zq_std_get_next_supported_output_trigger);
    // Unlike the input side, the output triggers are answered from the base class's table once the
    // walk is over. Setting the flag before the walk would keep the board from being asked.
    m_outputTriggersFromTable = 1;
    return S_OK;
}

// Reads the board's correction mode and value with request 122, then its pixels, the first with
// 124 and further ones with 125. Each pixel must be taken from m_reply before the next request
// overwrites it. Numbers are signed 16-bit, low byte first.
HRESULT CZQVelloran::ReadPixelCorrectionInformation() {
    m_badPixelLineCount = 0;
    Request(1, 122, 0);
    m_correctionMode = static_cast<int16_t>(m_reply[0] | m_reply[1] << 8);
    m_correctionValue = static_cast<int16_t>(m_reply[2] | m_reply[3] << 8);
    m_correctionPixels.clear();
    Request(1, 124, 0);
    // The board ends its list with (0, 0); a list that does not end is cut at the bound.
    for (int n = 0; n < kMaxCorrectionPixels; ++n) {
        const long x = static_cast<int16_t>(m_reply[0] | m_reply[1] << 8);
        const long y = static_cast<int16_t>(m_reply[2] | m_reply[3] << 8);
        if (x == 0 && y == 0) break;
        m_correctionPixels.emplace_back(x, y);
        Request(1, 125, 0);
    }
    // The CCD base corrects the acquired data with the board's table.
    m_badPixelMode = m_correctionMode;
    m_badPixelParam = m_correctionValue;
    m_badPixels = m_correctionPixels;
    // The methods that change the board's table set this count to 0; here it becomes valid again,
    // together with the freshly read list.
    m_badPixelLineCount = static_cast<long>(m_correctionPixels.size());
    return S_OK;
}

// ---- operating modes, single channel, correction table -----------------------------------

HRESULT CZQVelloran::InitializeOperatingModes() {
    // Modes that exist whatever the board can do. InternalRefSum alone starts switched on. The
    // averaging and dark-subtraction modes are added later by AppendHardwareOperatingModes,
    // because they depend on the firmware version.
    const struct {
        long id;
        const char16_t* name;
        bool value;
    } modes[] = {{zqDevOpModeAcqHWTimeBased, u"HW Time Based", false},
                 {zqDevOpModeAcqFKBlast, u"FK Blast", false},
                 {zqDevOpModeAcqFKBurst, u"FK Burst", false},
                 {zqDevOpModeAcqICCD, u"ICCD", false},
                 {zqDevOpModeAcqCCDHasInternalRefSum, u"InternalRefSum", true}};
    for (const auto& m : modes) {
        auto* mode = new CZQOperatingMode(m.id, m.name);
        mode->m_value = CComVariant(m.value);
        AppendOperatingMode(m.id, mode);
    }
    return S_OK;
}

// Firmware before 0.986 is not asked and counts as having no averaging. Otherwise a reply byte
// other than 0 means that it is available.
long CZQVelloran::QueryHardwareAveraging() {
    if (m_firmwareVersionNumber < 0.986) return 0;
    Request(1, 51, 0);
    return m_reply[0];
}

// A mode is added only if the board reports the feature. The command that sets mode values looks
// the modes up and sends nothing for those not found, so this also decides whether the settings
// are ever transferred. Needs the firmware version to be known.
void CZQVelloran::AppendHardwareOperatingModes() {
    if (QueryHardwareAveraging() != 0) {
        auto* m = new CZQOperatingMode(zqDevOpModeAcqHWBasedAvg, u"HW Based Avg");
        m->m_value = CComVariant(false);
        AppendOperatingMode(zqDevOpModeAcqHWBasedAvg, m);
    }
    if (QueryHardwareDarkSubtract() != 0) {
        auto* m = new CZQOperatingMode(zqDevOpModeAcqHWDarkSubtract, u"HW Based Dark Subtract");
        m->m_value = CComVariant(false);
        AppendOperatingMode(zqDevOpModeAcqHWDarkSubtract, m);
    }
}

long CZQVelloran::SetHardwareAverageCount(long count) {
    if (m_firmwareVersionNumber < 0.986) return 0;
    // The setting itself travels in the value field; the data block of kReplySize zeros just
    // accompanies the request. The dark-subtraction request below has the same form. Returns 1
    // when the request was made and 0 for older firmware.
    const std::vector<uint8_t> zeros(kReplySize, 0);
    Request(0, 47, static_cast<uint16_t>(count), zeros.data(), kReplySize);
    return 1;
}

long CZQVelloran::SetHardwareDarkSubtract(uint8_t on) {
    if (m_firmwareVersionNumber < 0.986) return 0;
    const std::vector<uint8_t> zeros(kReplySize, 0);
    Request(0, 49, on, zeros.data(), kReplySize);
    return 1;
}

// Request 118 chooses what the single-channel detector measures: value 1 for current, 0 for
// voltage. It goes out as a read and so replaces m_reply.
HRESULT CZQVelloran::SetSCDModeCurrent() {
    return Request(1, 118, 1);
}

HRESULT CZQVelloran::SetSCDModeVoltage() {
    return Request(1, 118, 0);
}

// Serves the single-channel detector; the method for the CCD areas differs in name only by the
// capital A in "And". The reply holds the reading as a float in bytes 0 to 3, the over-range mark
// in byte 4 and the status in byte 5. Each output pointer may be null.
HRESULT CZQVelloran::ReadandFillResultsObject(IZQParameterList* in, double* reading, long* status,
                                              short* overRange) {
    const double value = F32(m_reply.data());
    const bool over = m_reply[4] != 0;
    if (reading) *reading = value;
    if (status) *status = m_reply[5];
    // Uses -1 for true, the value of a COM boolean.
    if (overRange) *overRange = over ? -1 : 0;
    CComVariant holder = GetParam(in, zq_pid_detector_result);
    IUnknown* unk = (holder.vt == VT_UNKNOWN || holder.vt == VT_DISPATCH) ? holder.punkVal : nullptr;
    if (!unk) return S_OK;
    CComPtr<IZQResultsObject> results;
    unk->QueryInterface(IZQResultsObject::uuid, reinterpret_cast<void**>(&results));
    CComPtr<IZQDataObject> first;
    if (results) results->GetFirstDataObject(&first);
    CComPtr<IZQDataProvider> provider;
    if (first) first->QueryInterface(IZQDataProvider::uuid, reinterpret_cast<void**>(&provider));
    // A results object without a data object to fill is left alone.
    if (!provider) return S_OK;
    // The old points are removed first, so the data object ends up with exactly this one reading.
    provider->Clear();
    provider->AppendDataPoint(CComVariant(value));
    provider->SetPropertyValue(zqDIPDataOverrange, CComVariant(over));
    return S_OK;
}

void CZQVelloran::ClearCorrectionPixelTable() {
    m_badPixelLineCount = 0;
    // The request is a read whose reply has no use here; it is received in a local block and
    // discarded.
    uint8_t scratch[100] = {};
    ReadInto(0xB0, 0, 126, scratch, sizeof scratch);
}

// Adds one pixel as two 16-bit numbers, x then y, four bytes in all. This is the order in which
// ReadPixelCorrectionInformation takes them back.
void CZQVelloran::AddCorrectionPixels(int16_t x, int16_t y) {
    m_badPixelLineCount = 0;
    const int16_t xy[2] = {x, y};
    Request(0, 127, 0, xy, 4);
}

void CZQVelloran::WriteCorrectionTableParameters(int16_t mode, int16_t value) {
    m_badPixelLineCount = 0;
    const int16_t mv[2] = {mode, value};
    Request(0, 123, 0, mv, 4);
}

HRESULT CZQVelloran::PreCommandEx(long cmd, IZQParameterList* in) {
    if (cmd == zq_std_get_firmware_version) return S_OK;
    return CZQBivaneCtrlr::PreCommandEx(cmd, in);
}

// ---- commands ------------------------------------------------------------------------------

HRESULT CZQVelloran::ExposureRequest(IZQParameterList* in) {
    // The same conversion serves both detectors; the device type picks the unit converter, and the
    // request index is 102 for the single channel and 21 for the CCD.
    const bool scd = IsScd(in);
    double ms = 0;
    if (!ConvertTime(VelloranAsDouble(GetParam(in, zq_pid_integration_time)),
                     GetParamLong(in, zq_pid_units_default), in, scd ? zqDevTypeSCD : zqDevTypeMCD, &ms))
        Raise(E_POINTER, "Converter NULL", kVelloranSend);
    // The value field holds 16 bits of milliseconds: a longer exposure is refused, not cut.
    if (ms < 0 || ms > 65535)
        Raise(E_INVALIDARG, "Exposure time out of range (0 to 65535 ms)", kVelloranSend);
    // The fraction is cut off, so 12.9 ms is sent as 12. The time goes out twice, in the 16-bit
    // value field and as a four-byte data block.
    const auto t = static_cast<int32_t>(ms);
    return Request(0, scd ? 102 : 21, static_cast<uint16_t>(t), &t, 4);
}

// Two bytes a point for all acquisitions, plus 512 because ReadData ends with a full 512-byte
// transfer even when fewer bytes are left. For 1025 points and 3 acquisitions this is 1025 * 2 * 3
// + 512 = 6662 bytes. A buffer that is already large enough is kept with its contents.
void CZQVelloran::AllocateDataBuffer() {
    const uint64_t bytes = (static_cast<uint64_t>(std::max(0L, m_totalDataPointsPlus1)) * 2) *
                               static_cast<uint64_t>(std::max(1L, m_smartScanInfo.acqCount)) +
                           512;
    if (m_dataBuffer.size() >= bytes) return;
    // Emptied before the limit check, so after a refusal there is no buffer of the old size left,
    // and ReadData and the result step report an error instead of using it.
    m_dataBuffer.clear();
    // The sizes come from the camera: an absurd one is refused, not allocated.
    if (bytes > kMaxDataBufferBytes)
        Raise(E_OUTOFMEMORY, "Acquisition larger than the data buffer limit", kVelloranSend);
    try {
        m_dataBuffer.assign(static_cast<size_t>(bytes), 0);
    } catch (const std::bad_alloc&) {
        Raise(E_OUTOFMEMORY, "Data buffer not allocated", kVelloranSend);
    }
    ZQTrace("[%s] Mem Allocation Size %ld bytes\n", kVelloranSend, static_cast<long>(bytes));
}

// Starts the camera, or only notes the wish when the smart scan state says that no command is
// needed because the data are still at hand. Otherwise the order is: acquisition count, data size,
// buffer, read, and last the start request.
HRESULT CZQVelloran::StartAcquisition(IZQParameterList* in) {
    static const char* kFn = kVelloranSend;
    const bool open = VelloranAsBool(GetParam(in, zq_pid_shutter_flag), true);
    CZQSmartScanState& s = m_smartScanInfo;
    if (!s.NeedToSendCommand()) {
        // A start with closed shutter is remembered even though nothing is sent, so that the
        // result step treats the following data as a dark.
        if (!open) s.doingDark = 1;
        ZQTrace("[%s] ***** Not really sending start *****\n", kFn);
        return S_OK;
    }
    ZQTrace("[%s] ****REALLY SENDING START TO HARDWARE**** \n", kFn);
    const long count = s.acqCount;
    if (count >= 2) {
        // A dark is taken as a single acquisition, so the board is told a count of 1 for it and
        // the full count for an open-shutter start.
        s.doingDark = open ? 0 : 1;
        Local(zq_std_detector_set_multiacq_count, {{zq_pid_device_number, CComVariant(0L)},
                                                   {zq_pid_parameter_value, CComVariant(open ? count : 1L)}});
        // The command just run has stored its own count in acqCount, which for a dark is 1. The
        // real count is put back here so that it holds for the acquisitions that follow.
        s.acqCount = count;
        if (open) s.active = 1;
    }
    // A start without "ready for acquisition" before it still has its buffer and data size.
    if (m_totalDataPointsPlus1 <= 0)
        Local(zq_std_detector_get_data_size, {{zq_pid_device_number, CComVariant(0L)}});
    // Must come before the read is signalled, since ReadData fills this buffer and refuses to run
    // if it is too small.
    AllocateDataBuffer();
    StartTotalTimer();
    ZQTrace("[%s] Signaling Thread to Go \n", kFn);
    // The read is set going before the camera is told to start, so that the transfer is already
    // waiting when the first data arrive.
    SignalReadout(kFn);
    ZQTrace("[%s] Successfully waited for Read\n", kFn);
    return Request(1, 13, open ? 1 : 0);
}

// Sends the request that belongs to a command. S_OK without a request is also a normal outcome:
// when single-channel firmware is older than 0.94, or when the smart scan state shows that the
// camera need not be disturbed. PostCommandEx has to test the same conditions, as m_reply then
// still holds an older answer.
HRESULT CZQVelloran::SendCommandEx(long cmd, IZQParameterList* in) {
    CZQSmartScanState& s = m_smartScanInfo;
    const bool scd = IsScd(in);
    const bool scdOk = m_firmwareVersionNumber >= 0.94;
    switch (cmd) {
    case zq_std_init:
        // The modes are created first; ReadStateFiles then writes chip information and tables if
        // the board asks for them, and the init request itself goes out last.
        InitializeOperatingModes();
        ReadStateFiles({});
        return Request(1, 1, 0);
    case zq_std_get_firmware_version:
        // The version is asked for once. After PostCommandEx has stored it the text is no longer
        // "Unknown" and the stored one is returned.
        return m_firmwareVersion == u"Unknown" ? Request(1, 41, 0) : S_OK;
    case zq_std_set_shutter:
        // During an active multi-acquisition run the shutter is left alone, because data of the
        // run have yet to be returned.
        if (s.active) return S_OK;
        return Request(1, 8, static_cast<uint16_t>(GetParamLong(in, zq_pid_shutter_flag)));
    case zq_std_detector_set_exposure_time:
        if (scd && !scdOk) return S_OK;
        return ExposureRequest(in);
    case zq_std_detector_get_exposure_time:
        if (scd && !scdOk) return S_OK;
        return Request(1, scd ? 103 : 22, 0);
    case zq_std_detector_set_gain:
        if (scd && !scdOk) return S_OK;
        return Request(0, scd ? 104 : 79, static_cast<uint16_t>(GetParamLong(in, zq_pid_gain)));
    case zq_std_detector_read_gain:
        if (scd && !scdOk) return S_OK;
        return Request(1, scd ? 105 : 80, 0);
    case zq_std_detector_set_temperature_set_point: {
        double c = 0;
        // If the temperature cannot be converted nothing is sent and the command still succeeds,
        // in contrast to the exposure time, where this is an error.
        if (!ConvertTemperature(VelloranAsDouble(GetParam(in, zq_pid_temperature)), false, in, &c))
            return S_OK;
        // The board takes hundredths of a degree in 16 bits (signed or not, by its unit): a set
        // point no 16 bits hold is refused.
        if (!(c > -327.69 && c < 655.36)) Raise(E_INVALIDARG, "Temperature out of range", kVelloranSend);
        // A set point of -20.5 becomes -2050, which the 16-bit field carries as 63486. The range
        // test above is written as a negated condition, so a value that is not a number is refused
        // too.
        return Request(0, 25, static_cast<uint16_t>(static_cast<long>(c * 100)));
    }
    case zq_std_detector_start:
        if (scd)
            return scdOk ? Request(1, 106, VelloranAsBool(GetParam(in, zq_pid_shutter_flag), true) ? 1 : 0)
                         : S_OK;
        return StartAcquisition(in);
    case zq_std_detector_status:
        if (scd) return scdOk ? Request(1, 107, 0) : S_OK;
        // While acquisitions already in memory wait to be fetched, the board is not asked.
        // PostCommandEx tests the same condition and answers false itself.
        if (s.active && s.lastAcqReturned < s.lastAcqRead) return S_OK;
        return Request(1, 2, 0);
    case zq_std_detector_stop:
        ZQTrace("[%s] Detector Stop Called\n", kVelloranSend);
        if (scd && !scdOk) return S_OK;
        return Request(1, scd ? 108 : 14, 0);
    case zq_std_detector_get_data_size:
        // The size must stay fixed while a run is being handed out, because the stored numbers
        // describe the buffer. The post step returns them without a new request.
        if (s.active) return S_OK;
        return Request(1, 45, 0);
    case zq_std_detector_get_data:
    case zq_std_detector_get_result:
        if (scd) return scdOk ? Request(1, 109, 0) : S_OK;
        // Marks the run active before PostCommandEx collects the result, so that the byte count
        // there covers all acquisitions and not just one.
        if (s.NeedToSendCommand() && IntelligentScanRequired() && !s.doingDark) s.active = 1;
        // Whatever the multi-acquisition state says, a read posted by a start is waited for.
        if (cmd == zq_std_detector_get_result && m_pendingReadout)
            WaitForReadout(kReadoutWaitMs, kVelloranSend);
        return S_OK;
    case zq_std_detector_select_adc:
        return Request(1, 73, static_cast<uint16_t>(GetParamLong(in, zq_pid_detector_adc)));
    case zq_std_detector_get_first_available_gain:
        return Request(1, scd ? 110 : 77, 0);
    case zq_std_detector_get_next_available_gain:
        return Request(1, scd ? 111 : 78, 0);
    case zq_std_detector_ready_for_acquisition: {
        if (s.active || scd) return S_OK;
        ExtendAreasToAcqCount();
        // Cleared on purpose: AllocateDataBuffer would otherwise keep a larger old buffer with the
        // previous data in it. The areas are extended first so that each acquisition has its own
        // set.
        m_dataBuffer.clear();
        AllocateDataBuffer();
        return Request(1, 44, 0);
    }
    case zq_std_detector_set_multiacq_count: {
        if (!s.NeedToSendCommand()) return S_OK;
        const long count = GetParamLong(in, zq_pid_parameter_value);
        // The board takes the count from a 16-bit field, so 65535 is the most that can be sent; a
        // larger one would arrive as a different number.
        if (count < 1 || count > 0xFFFF) Raise(E_INVALIDARG, "Acquisition count out of range", kVelloranSend);
        s.acqCount = count;
        return Request(0, 15, static_cast<uint16_t>(count));
    }
    case zq_std_detector_get_multiacq_count:
        return Request(1, 16, 0);
    case zq_std_mcd_read_chip_info:
        return m_chipInfoRead ? S_OK : Request(1, 27, 0);
    case zq_std_mcd_write_chip_info: {
        // Layout of the 44 bytes: entries 0 to 7 as 16-bit words in bytes 0 to 15, entries 8 to 11
        // as 32-bit words in 16 to 31, and entries 12 to 17 as 16-bit words in 32 to 43. The words
        // put by put16 have their low byte first.
        uint8_t block[44] = {};
        auto put16 = [&](int at, long v) {
            block[at] = static_cast<uint8_t>(v);
            block[at + 1] = static_cast<uint8_t>(v >> 8);
        };
        m_chipInfo[16] = m_chipInfo[2] + m_chipInfo[5] + m_chipInfo[6];
        m_chipInfo[17] = m_chipInfo[1] + m_chipInfo[3] + m_chipInfo[4];
        for (int i = 0; i < 8; ++i)
            put16(2 * i, m_chipInfo[i]);
        for (int i = 0; i < 4; ++i) {
            const auto v = static_cast<int32_t>(m_chipInfo[8 + i]);
            std::memcpy(block + 16 + 4 * i, &v, 4);
        }
        for (int i = 0; i < 6; ++i)
            put16(32 + 2 * i, m_chipInfo[12 + i]);
        // Makes the next read command ask the board again instead of returning the information
        // read before this write.
        m_chipInfoRead = 0;
        return Request(0, 28, 0, block, sizeof block);
    }
    case zq_std_mcd_define_acq_format: {
        ZQTrace("[%s] Define Acq Format Called\n", kVelloranSend);
        if (!s.NeedToSendCommand()) return S_OK;
        // A new format starts a new set of areas, so it has to be defined before the areas
        // themselves; areas defined earlier are lost.
        ClearAreas();
        const auto areas = static_cast<int16_t>(GetParamLong(in, zq_pid_ccd_num_areas));
        return Request(0, 42, static_cast<uint16_t>(GetParamLong(in, zq_pid_acq_format)), &areas, 2);
    }
    case zq_std_mcd_define_area: {
        ZQTrace("[%s] Define Area Called\n", kVelloranSend);
        if (!s.NeedToSendCommand() || s.active) return S_OK;
        const HRESULT hr = DefineArea(in);
        if (FAILED(hr)) return hr;
        // The area is first checked and stored locally and goes to the board only if that worked.
        // Callers number areas from 1, the board from 0; the six words take 12 bytes.
        const auto data = AreaWords(in);
        return Request(0, 43, static_cast<uint16_t>(GetParamLong(in, zq_pid_ccd_area_number) - 1),
                       data.data(), 12);
    }
    case zq_std_enable_input_trigger:
    case zq_std_disable_input_trigger:
    case zq_std_enable_output_trigger:
    case zq_std_disable_output_trigger: {
        // Disabling an output trigger is held back only during an active run, while the other
        // three follow NeedToSendCommand.
        if (cmd == zq_std_disable_output_trigger ? s.active != 0 : !s.NeedToSendCommand()) return S_OK;
        const int16_t data[3] = {static_cast<int16_t>(GetParamLong(in, zq_pid_trig_address_token)),
                                 static_cast<int16_t>(GetParamLong(in, zq_pid_trig_event_token)),
                                 static_cast<int16_t>(GetParamLong(in, zq_pid_trig_signal_token))};
        // Kept for the end of the result step, which switches the input triggers off again when
        // the event was 0.
        if (cmd == zq_std_enable_input_trigger) m_lastInputTriggerEvent = data[1];
        const uint16_t index = cmd == zq_std_enable_input_trigger    ? 88
                               : cmd == zq_std_disable_input_trigger ? 90
                               : cmd == zq_std_enable_output_trigger ? 98
                                                                     : 100;
        return Request(0, index, 0, data, 6);
    }
    case zq_std_disable_all_input_triggers:
        return s.NeedToSendCommand() ? Request(1, 91, 0) : S_OK;
    case zq_std_disable_all_output_triggers:
        return s.active ? S_OK : Request(1, 101, 0);
    case zq_std_get_first_supported_input_trigger:
    case zq_std_get_next_supported_input_trigger:
    case zq_std_get_first_supported_input_trigger_event:
    case zq_std_get_next_supported_input_trigger_event:
    case zq_std_get_first_supported_input_trigger_signal:
    case zq_std_get_next_supported_input_trigger_signal:
        if (m_inputTriggersFromTable) return CZQBivaneCtrlr::SendCommandEx(cmd, in);
        // The command's distance from the first one gives the request index, with 82 left out: the
        // "first" query uses 81, "next" 83, and the event and signal queries 84 to 87. This relies
        // on the command numbers being consecutive in the order of the cases.
        return Request(1,
                       static_cast<uint16_t>(81 + (cmd - zq_std_get_first_supported_input_trigger) +
                                             (cmd > zq_std_get_first_supported_input_trigger ? 1 : 0)),
                       0);
    case zq_std_get_first_supported_output_trigger:
    case zq_std_get_next_supported_output_trigger:
    case zq_std_get_first_supported_output_trigger_event:
    case zq_std_get_next_supported_output_trigger_event:
    case zq_std_get_first_supported_output_trigger_signal:
    case zq_std_get_next_supported_output_trigger_signal:
        if (m_outputTriggersFromTable) return CZQBivaneCtrlr::SendCommandEx(cmd, in);
        // Here the indexes run without a gap, from 92 for the first trigger to 97 for the next
        // signal.
        return Request(1, static_cast<uint16_t>(92 + (cmd - zq_std_get_first_supported_output_trigger)), 0);
    case zq_std_mcd_get_first_available_adc:
        return Request(1, 71, 0);
    case zq_std_mcd_get_next_available_adc:
        return Request(1, 72, 0);
    case zq_std_mcd_get_current_adc:
        return Request(1, 74, 0);
    case zq_std_set_operating_mode_value: {
        // The local mode is updated first and the board is then set from the stored modes. Both
        // hardware settings are sent again whichever mode was changed, provided that the mode
        // exists.
        UpdateLocalOperatingMode(in);
        if (CZQOperatingMode* m = GetLocalOperatingMode(zqDevOpModeAcqHWBasedAvg)) {
            CComVariant l;
            const long n = SUCCEEDED(VariantChangeType(&l, &m->m_value, 0, VT_I4)) ? l.lVal : 0;
            ZQTrace(n > 1 ? "[%s]zqDevOpModeAcqHWBasedAvg Enabled\n"
                          : "[%s]zqDevOpModeAcqHWBasedAvg Disabled\n",
                    kVelloranSend);
            // A count of 1 switches averaging off, so 0, 1 and values that are no number are all
            // sent as 1.
            SetHardwareAverageCount(n > 1 ? n : 1);
        }
        if (CZQOperatingMode* m = GetLocalOperatingMode(zqDevOpModeAcqHWDarkSubtract)) {
            const bool on = VelloranAsBool(m->m_value, false);
            ZQTrace(on ? "[%s]zqDevOpModeAcqHWDarkSubtract Enabled\n"
                       : "[%s]zqDevOpModeAcqHWDarkSubtract Disabled\n",
                    kVelloranSend);
            SetHardwareDarkSubtract(on ? 1 : 0);
        }
        return S_OK;
    }
    case zq_std_get_first_controller_specific_parameter:
        // Parameter requests use their own request code. The index selects the action, 1 and 2 for
        // walking the list, 3 to read and 4 to set, and for the last two the parameter's token
        // goes in the value field.
        return Request(1, 1, 0, nullptr, 0, 0xB4);
    case zq_std_get_next_controller_specific_parameter:
        return Request(1, 2, 0, nullptr, 0, 0xB4);
    case zq_std_get_controller_specific_parameter:
        return Request(1, 3, static_cast<uint16_t>(GetParamLong(in, zq_pid_value_token)), nullptr, 0, 0xB4);
    case zq_std_set_controller_specific_parameter: {
        // The board takes a four-byte float, so a double is narrowed before it is sent.
        const auto v = static_cast<float>(VelloranAsDouble(GetParam(in, zq_pid_parameter_value)));
        return Request(0, 4, static_cast<uint16_t>(GetParamLong(in, zq_pid_value_token)), &v, 4, 0xB4);
    }
    default:
        return CZQBivaneCtrlr::SendCommandEx(cmd, in);
    }
}

// Picks the ids by the command's place in its group of six: places 0 and 1 are addresses, 2 and 3
// events, 4 and 5 signals. The "next output event" query has place 3 and so fills the event token
// and string. The first test needs the output commands to be numbered above the input ones.
void CZQVelloran::AnswerTrigger(long cmd, IZQParameterList* out) {
    long token = 0;
    std::u16string text;
    ParseTriggerReply(&token, &text);
    const long rel = (cmd >= zq_std_get_first_supported_output_trigger)
                         ? cmd - zq_std_get_first_supported_output_trigger
                         : cmd - zq_std_get_first_supported_input_trigger;
    const long tokenId = rel < 2   ? zq_pid_trig_address_token
                         : rel < 4 ? zq_pid_trig_event_token
                                   : zq_pid_trig_signal_token;
    const long textId = rel < 2   ? zq_pid_trig_address_string
                        : rel < 4 ? zq_pid_trig_event_string
                                  : zq_pid_trig_signal_string;
    AddI4(out, tokenId, token);
    AddText(out, textId, text);
}

// Decodes what SendCommandEx left in m_reply and fills the output list. Some cases run further
// commands or requests, which overwrite m_reply, so the fields needed are read before that.
HRESULT CZQVelloran::PostCommandEx(long cmd, IZQParameterList* in, IZQParameterList* out) {
    CZQSmartScanState& s = m_smartScanInfo;
    const bool scd = IsScd(in);
    switch (cmd) {
    case zq_std_init: {
        out->Clear();
        BuildInputTriggerTable();
        BuildOutputTriggerTable();
        GetNumberOfPointsPerPixel();
        if (m_driverVersion < 1.2) {
            ZQTrace("[%s] ****Attempt to run Velloran with small buffer driver****\n",
                    "CZQVelloran::PostCommandEx");
            for (uint32_t hz : {1000u, 800u, 600u, 400u})
                zqhw::Beep(hz, 300);
        }
        // The version has to be known before the next two steps, which depend on it: the
        // correction table is read from 0.97 on, and the hardware modes are queried from 0.986 on.
        Local(zq_std_get_firmware_version, {});
        if (m_firmwareVersionNumber >= 0.97) ReadPixelCorrectionInformation();
        AppendHardwareOperatingModes();
        if (scd) {
            if (IZQSystemReqd* dev = GetControlledDevice(zqDevClassDetector, zqDevTypeSCD, -1)) {
                CComPtr<IZQSCDReqd> scdDevice;
                dev->QueryInterface(IZQSCDReqd::uuid, reinterpret_cast<void**>(&scdDevice));
                CComVariant type;
                dev->GetDeviceConfigProperty(zqDetectorSCDType, &type);
                dev->Release();
                CComVariant l;
                // Only the detector types 0 and 1 select a measuring mode; with any other type the
                // board keeps its setting.
                if (scdDevice && SUCCEEDED(VariantChangeType(&l, &type, 0, VT_I4))) {
                    if (l.lVal == 0) SetSCDModeCurrent();
                    if (l.lVal == 1) SetSCDModeVoltage();
                }
            }
        }
        return S_OK;
    }
    case zq_std_get_firmware_version:
        out->Clear();
        // The text and the number taken from it are stored together, because the version tests use
        // the number and callers get the text.
        if (m_firmwareVersion == u"Unknown") {
            const std::string text = ReplyText(0);
            m_firmwareVersion = qor::os::Latin1ToWide(text);
            m_firmwareVersionNumber = VelloranNumberInText(text, 40);
        }
        AddText(out, zq_pid_firmware_version, m_firmwareVersion);
        return S_OK;
    case zq_std_detector_get_exposure_time:
        return AnswerI4(out, zq_pid_integration_time, static_cast<long>(U32(m_reply.data())));
    case zq_std_detector_read_gain:
        out->Clear();
        // The gain is signed, so the 16-bit reply is widened through int16_t: 0xFFFF is reported
        // as -1. For the single channel the list stays empty.
        if (!scd) AddI4(out, zq_pid_gain, static_cast<int16_t>(ReplyWord()));
        return S_OK;
    case zq_std_detector_status:
        out->Clear();
        // Acquisitions still waiting in memory count as finished work, so the status is false
        // without a look at m_reply, which was not renewed for this command.
        if (!scd && s.active && s.lastAcqReturned < s.lastAcqRead)
            AddParam(out, zq_pid_status, CComVariant(false));
        else
            AddParam(out, zq_pid_status, CComVariant(m_reply[0] != 0));
        return S_OK;
    case zq_std_detector_stop:
        out->Clear();
        // Forgets the run as well, so that acquisitions left in memory are not handed out after a
        // stop.
        s.ResetAcquisition();
        return S_OK;
    case zq_std_detector_get_data_size:
        out->Clear();
        // Takes new sizes only outside a run. The reply has a 16-bit buffer size at byte 0 and the
        // 32-bit number of points at byte 2; the acquisition count is worked out afterwards, since
        // it follows from a new size. Otherwise the stored sizes are reported.
        if (!s.active && s.NeedToSendCommand()) {
            m_dataBufSize = ReplyWord();
            m_totalDataPointsPlus1 = static_cast<long>(U32(m_reply.data() + 2));
            s.ComputeAcqCount();
        }
        AddI4(out, zq_pid_ccd_data_buf_size, m_dataBufSize);
        AddI4(out, zq_pid_ccd_total_data_points_plus1, m_totalDataPointsPlus1);
        return S_OK;
    case zq_std_detector_get_data:
        out->Clear();
        // Only the single channel delivers its reading here. The CCD's data come with the result
        // command, so for it the list stays empty.
        if (scd && m_firmwareVersionNumber >= 0.94) {
            double reading = 0;
            long status = 0;
            short over = 0;
            ReadandFillResultsObject(in, &reading, &status, &over);
            AddR8(out, zq_pid_binary_data, reading);
            AddI2(out, zq_pid_acq_over_range_status, over);
            AddI4(out, zq_pid_gain, status);
        }
        return S_OK;
    case zq_std_detector_get_result:
        out->Clear();
        if (scd) {
            if (m_firmwareVersionNumber >= 0.94) ReadandFillResultsObject(in, nullptr, nullptr, nullptr);
            return S_OK;
        }
        return ReadAndFillResultsObject(in, out);
    case zq_std_detector_select_adc:
        out->Clear();
        // The board answers with the number of extra words at the start of each row, which the
        // result step skips. The data size is asked for again straight away, as the row length
        // counts in it.
        m_extraWordsPerRow = ReplyWord();
        ZQTrace("[%s] Pixels to Skip = %ld\n", "CZQVelloran::PostCommandEx", m_extraWordsPerRow);
        Local(zq_std_detector_get_data_size, {{zq_pid_device_number, CComVariant(0L)}});
        return S_OK;
    case zq_std_detector_get_first_available_gain:
    case zq_std_detector_get_next_available_gain:
    case zq_std_mcd_get_first_available_adc:
    case zq_std_mcd_get_next_available_adc: {
        out->Clear();
        const bool adc =
            cmd == zq_std_mcd_get_first_available_adc || cmd == zq_std_mcd_get_next_available_adc;
        AddI4(out, zq_pid_value_token, static_cast<int8_t>(m_reply[0]));
        // The description starts at byte 2 for a converter and at byte 1 for a gain; byte 0 is the
        // token in both.
        AddText(out, zq_pid_short_description, qor::os::Latin1ToWide(ReplyText(adc ? 2 : 1)));
        return S_OK;
    }
    case zq_std_detector_ready_for_acquisition: {
        out->Clear();
        bool ready = true;
        // A reply of 1 means ready. Any other answer leads to request 4 for the reason, which
        // overwrites m_reply; the ready word has therefore been tested first.
        if (!s.active && !scd && ReplyWord() != 1) {
            ready = false;
            Request(1, 4, 0);
            const long code = m_reply[0];
            AddI4(out, zq_pid_value_token, code);
            AddText(out, zq_pid_short_description, qor::com::Utf8ToUtf16(SetupErrorText(code)));
        }
        AddParam(out, zq_pid_detector_ready_for_acquisition, CComVariant(ready));
        return S_OK;
    }
    case zq_std_detector_set_multiacq_count:
        return AnswerI4(out, zq_pid_parameter_value, s.acqCount);
    case zq_std_detector_get_multiacq_count:
        return AnswerI2(out, zq_pid_parameter_value, static_cast<short>(ReplyWord()));
    case zq_std_mcd_read_chip_info:
        out->Clear();
        // Decoded only when it was really read: on later calls nothing was requested, and m_reply
        // holds something else. The write command resets the flag.
        if (!m_chipInfoRead) {
            TakeChipGeometry();
            m_chipReadoutValue = m_chipInfo[7];
            m_chipInfoRead = 1;
        }
        AddChipInfo(out);
        return S_OK;
    case zq_std_mcd_write_chip_info:
        out->Clear();
        return S_OK;
    case zq_std_mcd_define_acq_format:
        out->Clear();
        // Set here and not in the send step. The loops over areas, in reading as well as in
        // delivering, run up to this number.
        m_expectedAreaCount = GetParamLong(in, zq_pid_ccd_num_areas);
        return S_OK;
    case zq_std_mcd_define_area:
        out->Clear();
        return S_OK;
    case zq_std_mcd_get_current_adc:
        return AnswerI4(out, zq_pid_parameter_value, static_cast<long>(U32(m_reply.data())));
    case zq_std_get_first_controller_specific_parameter:
    case zq_std_get_next_controller_specific_parameter:
        out->Clear();
        // Layout of a list entry: the token as a word at byte 0, the value as a float at byte 6
        // and the name from byte 10.
        AddParam(out, zq_pid_parameter_value, CComVariant(F32(m_reply.data() + 6)));
        AddI2(out, zq_pid_value_token, static_cast<short>(ReplyWord()));
        AddText(out, zq_pid_short_description, qor::os::Latin1ToWide(ReplyText(10)));
        return S_OK;
    case zq_std_get_controller_specific_parameter: {
        out->Clear();
        // The current value comes first and the last set one four bytes later. Both are returned
        // as text with four decimals, which ParameterOf converts back.
        char a[32], b[32];
        std::snprintf(a, sizeof a, "%.4f", F32(m_reply.data()));
        std::snprintf(b, sizeof b, "%.4f", F32(m_reply.data() + 4));
        AddText(out, zq_pid_parameter_value, qor::com::Utf8ToUtf16(a));
        AddText(out, zq_pid_parameter_last_set_value, qor::com::Utf8ToUtf16(b));
        return S_OK;
    }
    case zq_std_set_controller_specific_parameter:
    case zq_std_enable_input_trigger:
    case zq_std_disable_input_trigger:
    case zq_std_enable_output_trigger:
    case zq_std_disable_output_trigger:
    case zq_std_disable_all_input_triggers:
    case zq_std_disable_all_output_triggers:
    case zq_std_set_shutter:
    case zq_std_detector_set_exposure_time:
    case zq_std_detector_set_gain:
    case zq_std_detector_set_temperature_set_point:
    case zq_std_detector_start:
        out->Clear();
        return S_OK;
    case zq_std_get_first_supported_input_trigger:
    case zq_std_get_next_supported_input_trigger:
    case zq_std_get_first_supported_input_trigger_event:
    case zq_std_get_next_supported_input_trigger_event:
    case zq_std_get_first_supported_input_trigger_signal:
    case zq_std_get_next_supported_input_trigger_signal:
        if (m_inputTriggersFromTable) return CZQBivaneCtrlr::PostCommandEx(cmd, in, out);
        out->Clear();
        AnswerTrigger(cmd, out);
        return S_OK;
    case zq_std_get_first_supported_output_trigger:
    case zq_std_get_next_supported_output_trigger:
    case zq_std_get_first_supported_output_trigger_event:
    case zq_std_get_next_supported_output_trigger_event:
    case zq_std_get_first_supported_output_trigger_signal:
    case zq_std_get_next_supported_output_trigger_signal:
        if (m_outputTriggersFromTable) return CZQBivaneCtrlr::PostCommandEx(cmd, in, out);
        out->Clear();
        AnswerTrigger(cmd, out);
        return S_OK;
    default:
        return CZQBivaneCtrlr::PostCommandEx(cmd, in, out);
    }
}

// ---- read-out ------------------------------------------------------------------------------

HRESULT CZQVelloran::ReadData() {
    // Fetches the raw data of one start into m_dataBuffer. The byte count is two per point,
    // multiplied by the number of acquisitions during an active run, and has to agree with the
    // count that ReadAndFillResultsObject works out later.
    static const char* kFn = "CZQVelloran::ReadData";
    const CZQSmartScanState& s = m_smartScanInfo;
    uint64_t total = static_cast<uint64_t>(std::max(0L, m_totalDataPointsPlus1)) * 2;
    if (s.active) total *= static_cast<uint64_t>(std::max(1L, s.acqCount));
    // The buffer made at "ready" holds the whole read plus the last 512-byte transfer.
    if (m_dataBuffer.empty() || total + 512 > m_dataBuffer.size())
        Raise(E_FAIL, "No data buffer for the read-out (ready for acquisition first)", kFn);
    StartReadoutTimer();
    // Gives the area to be read a known content, so words that no transfer reaches show up as
    // 0x0202 (514) and not as data of the previous acquisition.
    std::memset(m_dataBuffer.data(), 2, static_cast<size_t>(total));
    ZQTrace("[%s] Data Size to read %ld Bytes\n", kFn, static_cast<long>(total));
    // Set when the checks are done and before the first transfer, which tells a waiting thread
    // that the read has got this far.
    m_readoutStarted.Set();
    uint64_t bytes = total;
    size_t offset = 0;
    // Splits the read into three parts: whole blocks of kBulkBlock, then as many full 512-byte
    // units as remain, then one last unit. With 1300 bytes left the second step reads 1024 and the
    // last one 512 for the remaining 276.
    while (bytes > kBulkBlock) {
        BulkReadInto(m_secondLink, m_dataBuffer.data(), m_dataBuffer.size(), offset, kBulkBlock, kFn);
        offset += kBulkBlock;
        bytes -= kBulkBlock;
    }
    if (bytes > 512) {
        const auto r = static_cast<uint32_t>(bytes / 512 * 512);
        BulkReadInto(m_secondLink, m_dataBuffer.data(), m_dataBuffer.size(), offset, r, kFn);
        offset += r;
        bytes -= r;
    }
    // Asks for a full unit even if fewer bytes are wanted. It can run up to 511 bytes past the
    // total, which is what the extra 512 bytes of the buffer are for.
    if (bytes > 0) BulkReadInto(m_secondLink, m_dataBuffer.data(), m_dataBuffer.size(), offset, 512, kFn);
    StopReadoutTimer();
    return S_OK;
}

// For a readout location of 3 the rows arrive in reverse order, the last area first; other
// locations are left as they are. Each cycle is rebuilt from its end. With two rows in area 1 and
// one in area 2, incoming rows A, B, C become C, B, A, so area 2 gets A and area 1 gets C and B.
// The order of words within a row does not change.
long CZQVelloran::ReorderRawDataBasedOnChipType(uint16_t* data, long bytes, long location, long cycles) {
    ZQTrace(">>>[%s]: readoutRegLocation = %d\n", "CZQVelloran::ReorderRawDataBasedOnChipType",
            static_cast<int>(location));
    if (location != 3 || !data || cycles < 1) return 0;
    size_t perCycle = 0;
    for (long a = 1; a <= m_expectedAreaCount; ++a) {
        // The size of a cycle is taken from the areas of the first acquisition, so the areas of
        // the later ones must have the same dimensions.
        const CZQAreaInfo* r = GetArea(a, 1);
        perCycle += static_cast<size_t>(r->Rows()) * static_cast<size_t>(r->Columns() + m_extraWordsPerRow);
    }
    // Data shorter than the cycles need are left as they are.
    if (perCycle == 0 || perCycle * static_cast<size_t>(cycles) * 2 > static_cast<size_t>(bytes)) return 0;
    // A second buffer is needed, because writing the reversed rows into the source would overwrite
    // rows not yet copied.
    std::vector<uint16_t> work(perCycle * static_cast<size_t>(cycles), 0);
    for (long c = 1; c <= cycles; ++c) {
        const uint16_t* src = data + (c - 1) * perCycle;
        uint16_t* blockEnd = work.data() + c * perCycle;
        size_t srcAt = 0, written = 0;
        for (long a = m_expectedAreaCount; a >= 1; --a) {
            const CZQAreaInfo* r = GetArea(a, c);
            const size_t width = static_cast<size_t>(r->Columns() + m_extraWordsPerRow);
            for (long row = 0; row < r->Rows(); ++row) {
                written += width;
                std::memcpy(blockEnd - written, src + srcAt, width * 2);
                srcAt += width;
            }
        }
    }
    std::memcpy(data, work.data(), work.size() * 2);
    return 0;
}

// Names the data objects of one acquisition and appends them to the results in area order. An area
// without a data object is passed over, so the results may hold fewer objects than there are
// areas.
void CZQVelloran::DeliverSet(IZQResultsProvider* results, long acquisition) {
    for (long i = 1; i <= m_expectedAreaCount; ++i) {
        CZQAreaInfo* a = GetArea(i, acquisition);
        if (!a->dataObject) continue;
        CComBSTR name(qor::com::Utf8ToUtf16(AreaName(i, acquisition)).c_str());
        a->dataObject->put_Description(name);
        results->AppendDataObject(a->dataObject, CComVariant(name));
    }
}

// Splits the read-out into the areas' data objects and returns one acquisition per call. With
// three acquisitions the first call converts all of them and delivers set 1, and the next two
// calls deliver sets 2 and 3 from memory.
HRESULT CZQVelloran::ReadAndFillResultsObject(IZQParameterList* in, IZQParameterList*) {
    static const char* kFn = "CZQVelloran::ReadAndFillResultsObject";
    CComVariant holder;
    CComPtr<IZQResultsProvider> results = ProviderOf(ResultsOf(in, holder));
    if (!results) return S_OK;
    results->Clear();
    CZQSmartScanState& s = m_smartScanInfo;
    long n = s.acqCount;
    if (DeliverPendingDark(results)) return S_OK;
    if (s.active && s.lastAcqReturned < s.lastAcqRead && !s.doingDark) {
        ZQTrace("[%s] SmartScan has data: Last Returned = %ld \n", kFn, s.lastAcqReturned);
        const long a = ++s.lastAcqReturned;
        DeliverSet(results, a);
        // After the last set the run is reset, so the next start goes to the camera again.
        if (a == n) {
            ZQTrace("[%s] SmartScan Returning last data set \n", kFn);
            s.refArray.clear();
            s.oneMoreRefVal = 1;
            s.ResetAcquisition();
            ShowMultiAcqTiming();
        }
        return S_OK;
    }
    // A dark was requested from the board as one acquisition, so just one is converted whatever
    // acqCount says.
    if (s.doingDark) n = 1;
    uint64_t bytes = static_cast<uint64_t>(std::max(0L, m_totalDataPointsPlus1)) * 2;
    if (s.active) bytes *= static_cast<uint64_t>(n);
    // The 512 spare bytes belong to the expected size, as in ReadData; a smaller buffer cannot
    // have received this read.
    if (m_dataBuffer.size() < bytes + 512 || m_dataBuffer.empty()) Raise(E_FAIL, "No data were read", kFn);
    StartProcessingTimer();
    // Done on the whole buffer before it is split, because the loop below expects areas and rows
    // in ascending order.
    ReorderRawDataBasedOnChipType(reinterpret_cast<uint16_t*>(m_dataBuffer.data()), static_cast<long>(bytes),
                                  m_chipInfo[7], n);
    if (m_dataType != 2 && m_dataType != 4) {
        qor::com::ComponentMessageBox("Unsupported Data Type", "Error", qor::com::MB_OK);
        Raise(E_FAIL, "Unsupported Data Type", kFn);
    }
    // Every area of every acquisition must lie inside what was read.
    CheckReadoutFits(n, m_extraWordsPerRow, 0, static_cast<size_t>(bytes / 2), kFn);
    const auto* raw = reinterpret_cast<const uint16_t*>(m_dataBuffer.data());
    size_t o = 0;
    for (long w = 1; w <= n; ++w)
        for (long i = 1; i <= m_expectedAreaCount; ++i) {
            CZQAreaInfo* a = GetArea(i, w);
            // Every raw row starts with E extra words, followed by W pixels. With W = 4 and E = 2,
            // the first pixel of row 1 lies at o + 2 + 6 = o + 8.
            const long W = a->Columns(), H = a->Rows(), E = m_extraWordsPerRow;
            uint32_t* data = DataPointer(a->dataObject);
            if (!data) Raise(E_FAIL, "Area without data object", kFn);
            a->dataObject->SetPropertyValue(zqDIPFlippedX, CComVariant(false));
            for (long l = 0; l < H; ++l)
                for (long m = 0; m < W; ++m)
                    data[m + W * l] = raw[o + E + l * (W + E) + m];
            DivideBuffer32(data, W * H * 4);
            // Moves past the area with its extra words, so o runs on through the areas and the
            // acquisitions without a reset.
            o += static_cast<size_t>(H) * (E + W);
        }
    // The read count is stored before the delivery and the returned count after it. As long as the
    // second is smaller, further calls are answered from memory and the camera is not started
    // again.
    if (s.active && !s.doingDark) s.lastAcqRead = n;
    DeliverSet(results, 1);
    if (s.active && !s.doingDark) s.lastAcqReturned = 1;
    CorrectBadPixels();
    StopProcessingTimer();
    StopTotalTimer();
    ShowAcqTiming();
    // Tells the dark step whether this was a dark belonging to a run of several acquisitions.
    EndDarkStep(results, s.doingDark && s.acqCount > 1);
    if (m_lastInputTriggerEvent == 0)
        Local(zq_std_disable_all_input_triggers, {{zq_pid_device_number, CComVariant(0L)}});
    return S_OK;
}

// Registers the class for USB product number 7, with a factory that builds a new instance for the
// given communication object.
ZQHW_REGISTER_CONTROLLERS(velloran) {
    zqhw::AddControllerClass(
        {zqhw::ControllerKey::kUsbProduct, 7, "CZQVelloran",
         [](const zqhw::ControllerArgs& a) -> CZQControllerBase* { return new CZQVelloran(a.comm); }, false,
         "", "", true, true});
}
