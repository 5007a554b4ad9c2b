/*
 * Drives a USB line-scan detector: identifies the board, sends it commands as vendor requests, and
 * turns its replies and pixel data into parameter lists and result objects. IsHardwarePresent must
 * succeed before a line can be read, because it sets the pixel count, the data array and the data
 * pipe. SendCommandEx leaves the board's reply in m_reply and PostCommandEx decodes it, so no
 * other read may come between the two. A line goes from the bulk pipe into one full-length 32-bit
 * array, from which each defined area is cut as its own data object.
 */
#include "zqhw/ccd/pda_ctrlr.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "qor/io/usb.h"
#include "qor/os/text.h"
#include "zqhw/controller_registry.h"
#include "zqhw/param_util.h"
#include "zqhw/trace.h"
#include "zqhw/zqhardware_typelib.h"

using namespace zqhw;

namespace {

// Commands the board does not take (answered by the controller or ignored).
bool Unsent(long cmd) {
    // SendCommandEx asks this only in its default branch, so a command with its own case there is
    // sent whatever this list says. A command missing from both goes to the base class.
    switch (cmd) {
    case zq_std_init:
    case zq_std_get_firmware_version:
    case zq_std_set_shutter:
    case zq_std_detector_set_exposure_time:
    case zq_std_detector_get_exposure_time:
    case 19:
    case 20:
    case zq_std_detector_get_data_size:
    case zq_std_detector_get_first_available_gain:
    case zq_std_detector_get_next_available_gain:
    case zq_std_detector_get_multiacq_delay:
    case zq_std_mcd_read_chip_info:
    case zq_std_mcd_define_acq_format:
    case 63:
    case 64:
    case 65:
    case 68:
    case 69:
    case zq_std_set_operating_mode_value:
        return true;
    default:
        return false;
    }
}

// A value that cannot be converted comes back as 0.0, which the caller cannot tell from a real
// zero.
double PdaAsDouble(const VARIANT& v) {
    CComVariant d;
    return SUCCEEDED(VariantChangeType(&d, &v, 0, VT_R8)) ? d.dblVal : 0.0;
}

// The version number: the number that starts at the first decimal digit (0 without a digit).
double VersionNumber(const std::string& product) {
    const size_t at = product.find_first_of("0123456789");
    return at == std::string::npos ? 0.0 : qor::os::AtoF(product.substr(at));
}

// The integer value of the leading digits of `s` (0 when there is none).
long LeadingInt(const std::string& s) {
    long v = 0;
    for (char c : s) {
        // The limit is tested before the multiplication, so v ends at 1000009 at most and cannot
        // overflow a 32-bit long. "12.5" gives 12.
        if (c < '0' || c > '9' || v > 100000) break;
        v = v * 10 + (c - '0');
    }
    return v;
}

} // namespace

CZQUSBPDACtrlr::CZQUSBPDACtrlr(const CZQControllerComm* comm) : CZQUSBCCDCtrlr(comm) {
    m_name = u"USB LineScan Controller";
    m_errHandler->SetController(m_name);
    m_loader.Attach(m_comm);
    // IsHardwarePresent looks for this address among the device's pipes, so it has to be set
    // before identification.
    m_endpoints[2] = kDataEndpoint;
    // The gain rises with the index, though not linearly: index 0 gives 6 / (1 + 5) = 1.0 and
    // index 63 gives 6 / 1 = 6.0.
    for (int i = 0; i < kGainCount; ++i)
        m_gains[i] = static_cast<float>(6.0 / (1.0 + 5.0 * (63 - i) / 63.0));
    InitializeInputTriggers();
}

CZQUSBPDACtrlr::~CZQUSBPDACtrlr() {
    m_fitParameters.Clear();
    ReleaseFullArray();
}

// Gives back the one reference the record holds and blanks the record with it, so a second call
// finds no pointer and releases nothing.
void CZQUSBPDACtrlr::ReleaseFullArray() {
    if (m_fullArray.dataObject) m_fullArray.dataObject->Release();
    m_fullArray = CZQAreaInfo{};
    m_haveFullArray = false;
}

// Offers a single trigger type with one event and two signals. The signal numbers matter:
// SendCommandEx sends 1 for signal 0 (TTL High) and 0 for any other.
HRESULT CZQUSBPDACtrlr::InitializeInputTriggers() {
    auto info = std::make_unique<CZQSupportedTriggerInfo>();
    info->SetTriggerType(0);
    info->SetDescription(u"Varlune");
    info->AddSupportedEvent(0, u"On Start");
    info->AddSupportedSignal(0, 0, u"TTL High");
    info->AddSupportedSignal(0, 1, u"TTL Low");
    m_inputTriggers[0] = std::move(info);
    m_inputTriggerCursor = m_inputTriggers.end();
    return S_OK;
}

// The argument order changes here: callers give index before value, VendorRead takes value before
// index. Read(0xB0, 88, 1) therefore means index 88 with value 1.
HRESULT CZQUSBPDACtrlr::Read(uint8_t request, uint16_t index, uint16_t value) {
    return VendorRead(request, value, index);
}

// Builds the new array completely before touching the old one. It needs a known data class and a
// positive pixel count; otherwise it returns false and m_fullArray stays as it was.
bool CZQUSBPDACtrlr::MakeFullArray(long pixels) {
    CZQAreaInfo g;
    g.areaNumber = 0;
    g.xSize = pixels;
    g.ySize = 1;
    g.xBin = 1;
    g.yBin = 1;
    IZQDataProvider* d = nullptr;
    if (m_haveDataClsid && pixels > 0 &&
        SUCCEEDED(CoCreateInstance(m_dataClsid, nullptr, CLSCTX_ALL, IZQDataProvider::uuid,
                                   reinterpret_cast<void**>(&d))) &&
        d) {
        LONG dims[1] = {static_cast<LONG>(pixels)};
        if (FAILED(d->Initialize(zqDFInt32, 1, dims, CComVariant::Missing(), CComVariant::Missing()))) {
            // The object exists but is unusable, so its reference is given back here, and the null
            // pointer leads to the failure return below.
            d->Release();
            d = nullptr;
        }
    }
    // A failed creation keeps the previous record, so a later reading still has its array.
    if (!d) return false;
    d->put_SignalIndex(1);
    d->SetOffset(1, 0);
    // The old array must be released before the record is overwritten, or its reference would be
    // lost. The reference held by d then passes to m_fullArray, which is why d is not released
    // here.
    ReleaseFullArray();
    g.dataObject = d;
    m_fullArray = g;
    m_haveFullArray = true;
    return true;
}

// Identifies the board and fills in what later commands depend on. Any failed step returns false,
// but values stored before that step stay set. Everything needed from the first reply is taken out
// of m_reply before the next Read.
bool CZQUSBPDACtrlr::IsHardwarePresent() {
    try {
        Read(0xB0, 1);
        // Fit coefficients: five texts in 13-byte fields from byte 9.
        SAFEARRAYBOUND bound{5, 1};
        // The array has five elements with lower bound 1, hence the index i + 1 when storing.
        if (SAFEARRAY* sa = SafeArrayCreate(VT_R4, 1, &bound)) {
            for (LONG i = 0; i < 5; ++i) {
                // The fields start at bytes 9, 22, 35, 48 and 61. A text may fill all 13 bytes
                // without a terminating zero, so strnlen limits its length.
                const char* field = reinterpret_cast<const char*>(m_reply.data()) + 9 + 13 * i;
                float f = static_cast<float>(qor::os::AtoF(std::string(field, strnlen(field, 13))));
                LONG at = i + 1;
                SafeArrayPutElement(sa, &at, &f);
            }
            // The previous array is freed first; from here on the variant owns sa, so it must not
            // be destroyed separately.
            m_fitParameters.Clear();
            m_fitParameters.vt = VT_ARRAY | VT_R4;
            m_fitParameters.parray = sa;
        }
        // High byte first: 0x08 and 0x00 give 2048 pixels. The integration time in bytes 7 and 8
        // is packed the same way.
        const long pixels = m_reply[3] << 8 | m_reply[4];
        m_chipInfo[1] = pixels;
        m_chipInfo[2] = 1;
        m_integrationTime = m_reply[7] << 8 | m_reply[8];
        m_expectedAreaCount = 1;
        if (!MakeFullArray(pixels)) return false;

        // The data pipe: the pipe whose endpoint address is the data endpoint.
        uint8_t pipes[296] = {};
        if (FAILED(m_link->ReadDevice(qor::io::usb::kIoctlGetPipeInfo, nullptr, 0, pipes, sizeof pipes)))
            return false;
        uint32_t count = 0;
        std::memcpy(&count, pipes + 12, 4);
        // The reply is a 16-byte head, with the pipe count at offset 12, followed by 20-byte
        // records. Limiting the count to (296 - 16) / 20 = 14 keeps the search inside the buffer
        // whatever count is reported.
        count = std::min<uint32_t>(count, (sizeof pipes - 16) / 20);
        m_haveDataPipe = false;
        for (uint32_t i = 0; i < count; ++i)
            if (pipes[16 + 20 * i + 2] == m_endpoints[2]) {
                // The bulk read in ReadLine takes the pipe's position in this list, not its
                // endpoint address.
                m_dataPipe = static_cast<uint8_t>(i);
                m_haveDataPipe = true;
                break;
            }
        // Without the data pipe no line can be read: the board is not a line-scan board.
        if (!m_haveDataPipe) return false;

        uint8_t device[18] = {};
        if (FAILED(m_link->ReadDevice(qor::io::usb::kIoctlGetDeviceDescriptor, nullptr, 0, device,
                                      sizeof device)))
            return false;
        // Byte 15 of a USB device descriptor is the index of the product string. That text serves
        // as the firmware version, both as a whole and as a number.
        uint8_t in[4] = {device[15], 0, 27, 0};
        uint8_t text[512] = {};
        if (FAILED(m_link->ReadDevice(qor::io::usb::kIoctlGetStringDescriptor, in, sizeof in, text,
                                      sizeof text)))
            return false;
        m_firmwareVersion = qor::io::usb::StringFromDescriptor(text, sizeof text);
        const std::string product = qor::os::WideToLatin1(m_firmwareVersion);
        m_firmwareVersionNumber = VersionNumber(product);

        const size_t ver = product.find("VER");
        if (ver != std::string::npos) {
            const size_t dot1 = product.find('.');
            const long major = dot1 != std::string::npos && dot1 > ver + 3
                                   ? LeadingInt(product.substr(ver + 3, dot1 - ver - 3))
                                   : LeadingInt(product.substr(ver + 3));
            const size_t dot2 = dot1 == std::string::npos ? dot1 : product.find('.', dot1 + 1);
            // The minor number counts only when a second dot follows it. "VER0.99.1" gives 0 and
            // 99 and passes the test below; "VER0.99" gives 0 and 0 and does not. Without the
            // read, m_dataDivisor keeps its earlier value.
            const long minor = dot2 == std::string::npos ? 0 : LeadingInt(product.substr(dot1 + 1));
            if (major > 0 || (major == 0 && minor > 98)) {
                Read(0xB2, 25);
                m_dataDivisor = static_cast<uint16_t>(m_reply[0] << 8 | m_reply[1]);
            }
        }

        if (m_firmwareVersionNumber >= 1.11) {
            std::vector<uint8_t> reply(kMaxRequestBytes, 0);
            HRESULT hr = m_loader.VendorRequest(1, 0xB2, 0, 32, reply.data(), kMaxRequestBytes);
            if (FAILED(hr)) return false;
            // This reply has its low byte first, unlike those in m_reply: 0x10 and 0x27 give
            // 10000, stored as 100.
            m_chipInfo[14] = (reply[0] | reply[1] << 8) / 100;
        } else {
            // Older firmware is not asked, so the value follows from the line length: 1024 pixels
            // give 250, 2048 give 140 and 4096 give 80. Exactly 3000 still gives 140.
            m_chipInfo[14] = pixels > 3000 ? 80 : pixels > 2000 ? 140 : 250;
        }
        m_chipInfo[15] = 1;
        m_chipInfo[9] = 300;
        return true;
    } catch (const ComError&) {
        return false;
    }
}

std::string CZQUSBPDACtrlr::FitText(double value) {
    char text[48];
    std::snprintf(text, sizeof text, "%.5e", value);
    std::string s = text;
    // The board takes a two-digit exponent: a three-digit one loses its first digit.
    const size_t e = s.find('e');
    // The size less the position of 'e', less two for 'e' and the sign, is the number of exponent
    // digits. "1.50000e+000" has 12 - 7 - 2 = 3 and becomes "1.50000e+00"; a two-digit exponent is
    // left alone.
    if (e != std::string::npos && s.size() - e - 2 == 3) s.erase(e + 2, 1);
    return s;
}

HRESULT CZQUSBPDACtrlr::PreCommandEx(long cmd, IZQParameterList* in) {
    // Identification runs ahead of the init command's later stages, so that PostCommandEx can pass
    // on the fit parameters read from the board.
    if (cmd == zq_std_init) IsHardwarePresent();
    (void)in;
    return S_OK;
}

HRESULT CZQUSBPDACtrlr::SendCommandEx(long cmd, IZQParameterList* in) {
    static const char* kFn = "CZQUSBPDACtrlr::SendCommandEx";
    switch (cmd) {
    case zq_std_detector_set_gain:
        return Read(0xB2, 100, static_cast<uint16_t>(GetParamLong(in, zq_pid_gain)));
    case zq_std_detector_read_gain:
        return Read(0xB2, 101);
    case zq_std_detector_start: {
        CComVariant shutter = GetParam(in, zq_pid_shutter_flag);
        CComVariant b;
        // A missing flag, or one that does not convert to a boolean, counts as open. Index 84
        // needs both an explicit false and firmware 1.0 or later; every other case uses 82.
        const bool open = shutter.vt == VT_EMPTY || FAILED(VariantChangeType(&b, &shutter, 0, VT_BOOL)) ||
                          b.boolVal != VARIANT_FALSE;
        const uint16_t index = !open && m_firmwareVersionNumber >= 1.0 ? 84 : 82;
        // The cast loses nothing from the times set in this code: one comes from two reply bytes,
        // the other is checked against 65535 in PostCommandEx.
        return Read(0xB0, index, static_cast<uint16_t>(m_integrationTime));
    }
    case zq_std_detector_status:
        return Read(0xB0, 2);
    case zq_std_detector_get_result:
        // The reply carries the byte count of the line, which ReadLine takes from m_reply.
        return Read(0xB1, 0);
    case zq_std_enable_input_trigger:
        return Read(0xB0, 88, GetParamLong(in, zq_pid_trig_signal_token) == 0 ? 1 : 0);
    case zq_std_disable_input_trigger:
    case zq_std_disable_all_input_triggers:
        return Read(0xB0, 86);
    case zq_std_detector_ccd_set_fit_parameters: {
        CComVariant values = GetParam(in, zq_pid_parameter_value);
        // Anything but a one-dimensional array of at most five elements is passed over with S_OK
        // and nothing is written.
        if (!(values.vt & VT_ARRAY)) return S_OK;
        SAFEARRAY* sa = (values.vt & VT_BYREF) ? *values.pparray : values.parray;
        if (!sa || SafeArrayGetDim(sa) != 1) return S_OK;
        // These starting bounds describe an empty array, so if the bounds cannot be read the loop
        // does not run.
        LONG lb = 0, ub = -1;
        SafeArrayGetLBound(sa, 1, &lb);
        SafeArrayGetUBound(sa, 1, &ub);
        if (static_cast<long>(ub) - lb + 1 > 5) return S_OK;
        VARTYPE vt = VT_EMPTY;
        SafeArrayGetVartype(sa, &vt);
        HRESULT hr = S_OK;
        // The array's own index goes out with each text, so the caller's lower bound decides the
        // numbering: bounds 1 to 5 send 1 to 5.
        for (LONG i = lb; i <= ub; ++i) {
            double v = 0;
            if (vt == VT_R8) {
                SafeArrayGetElement(sa, &i, &v);
            } else if (vt == VT_R4) {
                float f = 0;
                SafeArrayGetElement(sa, &i, &f);
                v = f;
            } else if (vt == VT_VARIANT) {
                // The element is copied into e, which frees the copy at the end of each turn.
                CComVariant e;
                SafeArrayGetElement(sa, &i, &e);
                v = PdaAsDouble(e);
            } else {
                // The element type is the same for the whole array, so this is raised at the first
                // element, before any coefficient has been written.
                Raise(E_INVALIDARG, "Fit parameters are not numbers", kFn);
            }
            const std::string text = FitText(v);
            hr = VendorWrite(0xB2, static_cast<uint16_t>(i), 111, text.data(),
                             static_cast<uint32_t>(text.size()));
        }
        return hr;
    }
    case zq_std_mcd_define_area:
        return DefineArea(in);
    default:
        if (Unsent(cmd)) return S_OK;
        return CZQUSBCCDCtrlr::SendCommandEx(cmd, in);
    }
}

void CZQUSBPDACtrlr::ReadLine(IZQParameterList* in, IZQParameterList* out) {
    static const char* kFn = "CZQUSBPDACtrlr::PostCommandEx";
    // High byte first: 0x10 and 0x00 announce 4096 bytes, or 2048 samples.
    const size_t bytes = static_cast<size_t>(m_reply[0] << 8 | m_reply[1]);
    if (!m_haveFullArray || !m_fullArray.dataObject)
        Raise(E_FAIL, "No line-scan array (board not identified)", kFn);
    // The samples are written straight into the array's memory, so only a pointer to 32-bit
    // integers is accepted.
    CComVariant ptr;
    if (FAILED(m_fullArray.dataObject->GetDataPtr(&ptr)) || ptr.vt != (VT_BYREF | VT_I4) || !ptr.plVal)
        Raise(E_FAIL, "No data buffer", kFn);
    void* p = ptr.plVal;
    std::vector<uint8_t> buffer;
    try {
        buffer.assign(bytes, 0);
    } catch (const std::bad_alloc&) {
        return Raise(E_FAIL, "Line buffer not allocated", kFn);
    }
    uint32_t pipe = m_dataPipe;
    unsigned long got = 0;
    HRESULT hr = m_loader.DeviceIoctl(qor::io::usb::kIoctlBulkRead, &pipe, 4, buffer.data(),
                                      static_cast<uint32_t>(bytes), &got, true);
    // A failed or short read hands out no line (never the previous one).
    if (FAILED(hr) || got < bytes) Raise(kUsbTransferFailed, "Line read failed", kFn);
    // Only the samples the board sent, and no more than the array holds.
    const size_t samples = std::min<size_t>(bytes / 2, static_cast<size_t>(std::max(0L, m_chipInfo[1])));
    auto* data = static_cast<int32_t*>(p);
    // Samples arrive high byte first: 0x01 and 0x02 give 258. They range from 0 to 65535, so the
    // unsigned view used for the division sees the same values.
    for (size_t i = 0; i < samples; ++i)
        data[i] = buffer[2 * i] << 8 | buffer[2 * i + 1];
    // The length covers the array in bytes, four per pixel: 8192 for 2048 pixels.
    DivideBuffer32(reinterpret_cast<uint32_t*>(data), static_cast<long>(m_chipInfo[1] * 4));
    ReadAndFillResultsObject(in, out);
}

// Empties the results object and adds one data object per expected area, each cut from the shared
// full array. Without a results object or an array it returns S_OK and changes nothing.
HRESULT CZQUSBPDACtrlr::ReadAndFillResultsObject(IZQParameterList* in, IZQParameterList*) {
    CComVariant holder;
    CComPtr<IZQResultsProvider> r = ProviderOf(ResultsOf(in, holder));
    if (!r || !m_fullArray.dataObject) return S_OK;
    r->Clear();
    for (long n = 1; n <= m_expectedAreaCount; ++n) {
        const std::string id = AreaName(n, 1);
        // g is a copy, so the whole-line fallback below applies to this reading only and leaves
        // the stored area undefined. Origins count from 1.
        CZQAreaInfo g = *GetArea(n, 1);
        // An area never defined is the whole line.
        if (g.Columns() <= 0) g = CZQAreaInfo{n, 1, 1, m_chipInfo[1], 1, 1, 1, nullptr};
        CComPtr<IZQDataObject> sub;
        if (FAILED(m_fullArray.dataObject->GetSubRegionAsDataObject(g.xOrigin, g.xSize, g.yOrigin, g.ySize,
                                                                    g.xBin, g.yBin, &sub)) ||
            !sub)
            Raise(E_INVALIDARG, "Area outside the line", "CZQUSBPDACtrlr::ReadAndFillResultsObject");
        CComPtr<IZQDataProvider> provider;
        sub->QueryInterface(IZQDataProvider::uuid, reinterpret_cast<void**>(&provider));
        CComBSTR name(qor::com::Utf8ToUtf16(id).c_str());
        // The description and axis labels are optional: an object without the provider interface
        // is still appended under its name.
        if (provider) {
            provider->put_Description(name);
            provider->put_SignalIndex(n);
            provider->SetPropertyValue(zqDIPXAxisLabel, CComVariant("Pixels"));
            provider->SetPropertyValue(zqDIPXAxisUnitsString, CComVariant("Pixel#"));
            provider->SetPropertyValue(zqDIPYAxisLabel, CComVariant("Intensity"));
            provider->SetPropertyValue(zqDIPYAxisUnitsString, CComVariant("Counts"));
        }
        r->AppendDataObject(sub, CComVariant(name));
    }
    return S_OK;
}

// Builds the answer in out, from m_reply for commands that were sent and from stored members for
// those the controller answers itself.
HRESULT CZQUSBPDACtrlr::PostCommandEx(long cmd, IZQParameterList* in, IZQParameterList* out) {
    static const char* kFn = "CZQUSBPDACtrlr::PostCommandEx";
    switch (cmd) {
    case zq_std_init:
        // The device is lent counted: a reference kept would keep the component, and with it
        // the link to its board, alive after its owner let it go.
        if (IZQSystemReqd* dev = GetControlledDevice(zqDevClassDetector, zqDevTypeMCD, -1)) {
            dev->SetDeviceConfigProperty(zqDevConfigFitParameters, m_fitParameters, CComVariant::Missing(),
                                         CComVariant::Missing(), CComVariant::Missing());
            dev->Release();
        }
        out->Clear();
        return S_OK;
    case zq_std_get_firmware_version:
        return AnswerText(out, zq_pid_firmware_version, m_firmwareVersion);
    case zq_std_detector_set_exposure_time: {
        IZQConverter* conv = nullptr;
        GetDeviceConverter(&conv, zqDevClassDetector, CComVariant(GetParamLong(in, zq_pid_device_number)),
                           zqDevTypeMCD);
        // Without a converter the time cannot be brought to the board's units, so the previous
        // integration time stays in force.
        if (!conv) return S_OK;
        CComVariant r;
        const HRESULT hr = conv->Convert(GetParam(in, zq_pid_integration_time),
                                         static_cast<zqUnits>(GetParamLong(in, zq_pid_units_default)),
                                         static_cast<zqUnits>(m_timeUnits), &r);
        // Released before the result is tested, so a failed conversion does not leak the
        // converter.
        conv->Release();
        if (FAILED(hr)) return hr;
        const double t = PdaAsDouble(r);
        // The board takes a 16-bit time: a longer one is refused, not cut.
        if (t < 0 || t > 65535) Raise(E_INVALIDARG, "Integration time out of range (0 to 65535)", kFn);
        // Fractions are dropped: 100.7 is stored as 100. The next start command sends this value.
        m_integrationTime = static_cast<long>(t);
        return S_OK;
    }
    case zq_std_detector_get_exposure_time:
        return AnswerI4(out, zq_pid_integration_time, m_integrationTime);
    case zq_std_detector_read_gain:
        return AnswerI4(out, zq_pid_gain, m_reply[0]);
    case zq_std_detector_status: {
        out->Clear();
        CComVariant busy(m_reply[0] != 0);
        AddParam(out, zq_pid_status, busy);
        return S_OK;
    }
    case zq_std_detector_get_data_size:
        out->Clear();
        AddI4(out, zq_pid_ccd_total_data_points_plus1, m_chipInfo[1]);
        // The buffer size is in bytes, two for each pixel as the board sends them: 2048 pixels
        // give 4096.
        AddI4(out, zq_pid_ccd_data_buf_size, 2 * m_chipInfo[1]);
        return S_OK;
    case zq_std_detector_get_result:
        ReadLine(in, out);
        return S_OK;
    case zq_std_detector_get_first_available_gain:
    case zq_std_detector_get_next_available_gain: {
        out->Clear();
        // The position in the gain list is kept in m_gainIndex between calls: "first" resets it
        // and "next" moves it on. Once past the end it stays at kGainCount, so further "next"
        // calls report the end again.
        if (cmd == zq_std_detector_get_first_available_gain) {
            m_gainIndex = 0;
        } else if (m_gainIndex < kGainCount) {
            ++m_gainIndex;
        }
        if (m_gainIndex >= kGainCount) {
            m_gainIndex = kGainCount;
            AddListEnd(out);
            return S_OK;
        }
        const std::u16string text = qor::os::Latin1ToWide(qor::os::Format("%4.3fx", m_gains[m_gainIndex]));
        AddListEntry(out, m_gainIndex, text, text);
        return S_OK;
    }
    case zq_std_mcd_read_chip_info:
        out->Clear();
        for (int i = 0; i < 18; ++i)
            if (kChipInfoParameterIds[i]) AddI4(out, kChipInfoParameterIds[i], m_chipInfo[i]);
        return S_OK;
    case zq_std_mcd_get_first_available_adc:
        // There is one converter to choose, so the "next" request below ends the list at once.
        return AnswerListEntry(out, 0, u"16 Bit", u"16 Bit ADC");
    case zq_std_mcd_get_next_available_adc:
        return AnswerListEnd(out);
    case zq_std_enable_input_trigger:
        // SendCommandEx has already sent the signal level with index 88; this second request
        // completes the enabling. The disable commands use the same index 86 but pass no value.
        Read(0xB0, 86, 1);
        return S_OK;
    // These need no answer, so out is left untouched. Listing them keeps them away from the base
    // class.
    case zq_std_set_shutter:
    case 19:
    case 20:
    case zq_std_detector_start:
    case zq_std_detector_get_multiacq_delay:
    case zq_std_mcd_define_area:
    case 65:
    case 69:
    case zq_std_disable_input_trigger:
    case zq_std_disable_all_input_triggers:
        return S_OK;
    case zq_std_mcd_define_acq_format:
        return S_OK;
    default:
        return CZQUSBCCDCtrlr::PostCommandEx(cmd, in, out);
    }
}

// Registers the same class under two keys, the USB product id and the controller type, so either
// one leads to this controller. Both factories return a new object that the caller must take over.
ZQHW_REGISTER_CONTROLLERS(pda) {
    zqhw::AddControllerClass({zqhw::ControllerKey::kUsbProduct, CZQUSBPDACtrlr::kProductId, "CZQUSBPDACtrlr",
                              [](const zqhw::ControllerArgs& a) { return new CZQUSBPDACtrlr(a.comm); }, true,
                              "[%s]Unable to Detect USB LineScan Controller",
                              "CZQControllerInterface::GetUSBDevController", false, false});
    zqhw::AddControllerClass({zqhw::ControllerKey::kUsbControllerType, zqCTUSBLineScan, "CZQUSBPDACtrlr",
                              [](const zqhw::ControllerArgs& a) { return new CZQUSBPDACtrlr(a.comm); }, true,
                              "[%s]Unable to Detect USB LineScan Controller",
                              "CZQControllerInterface::GetUSBDevController", false, false});
}
