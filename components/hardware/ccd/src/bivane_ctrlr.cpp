/*
 * Drives a USB camera by vendor requests and reads its image in a background thread over a second
 * link. Initialisation reads the chip geometry, opens that link and starts the thread, then asks
 * for the firmware version and the points per pixel. On a start, SignalReadout wakes the thread
 * and waits until it is ready to read before the start request goes out; get-result waits for the
 * end of the read and raises the error the thread left in m_readError. Requests that need firmware
 * above 0.99 are skipped for older boards, and PostCommandEx gives fixed answers instead.
 */
#include "zqhw/ccd/bivane_ctrlr.h"

#include <cstring>

#include "qor/io/usb.h"
#include "qor/os/clock.h"
#include "qor/os/number_parser.h"
#include "qor/os/text.h"
#include "zqhw/controller_registry.h"
#include "zqhw/param_util.h"
#include "zqhw/trace.h"
#include "zqhw/zqhardware_typelib.h"

using namespace zqhw;
namespace usb = qor::io::usb;

namespace {
double AsDouble(const VARIANT& v) {
    CComVariant d;
    return SUCCEEDED(VariantChangeType(&d, &v, 0, VT_R8)) ? d.dblVal : 0.0;
}
// The number written from the first decimal digit of a text on ("V0.986" gives 0.986).
QOR_NUMBER_PARSER_BEGIN
double NumberInText(const std::string& text) {
    const size_t at = text.find_first_of("0123456789");
    if (at == std::string::npos) return 0;
    size_t end = at;
    bool point = false;
    // A second point ends the number, so "V1.02.3" gives 1.02.
    while (end < text.size() &&
           (std::isdigit(static_cast<unsigned char>(text[end])) || (text[end] == '.' && !point))) {
        point = point || text[end] == '.';
        ++end;
    }
    return std::strtod(text.substr(at, end - at).c_str(), nullptr);
}
QOR_NUMBER_PARSER_END
} // namespace

CZQBivaneCtrlr::CZQBivaneCtrlr(const CZQControllerComm* comm) : CZQOEMTordalCCDCtrlr(comm) {
    m_name = u"Bivane Controller";
    m_errHandler->SetController(m_name);
    m_prescanPixels = 0;
    // The 1440 raw columns are the chip's 1392 plus 48 of overscan. These figures hold until
    // TakeChipGeometry puts in what the board reports.
    m_rawWidth = 1440;
    m_rawHeight = 1032;
    m_chipInfo[1] = 1392;
    m_chipInfo[2] = 1032;
    m_chipType = 4;
    m_overscanPixels = 48;
    m_chipName = "ICX285";
    m_description = u"Bivane Controller(TC285)";
    m_rawDataStartOffset = 0;
    m_gainStep = 1;
    m_gainLimit = 64;
    BuildGainList();
    m_copyFrameToAreas = 1;
    m_temperatureUnits = zquDegreesCelcius;
    // The gates test for more than 0.99, so this start value holds the newer requests back until a
    // higher version has been read. It does pass the gate of SetLEDs, which is 0.98.
    m_firmwareVersionNumber = 0.99;
    m_endpoints[2] = 0x82;
    const struct {
        long token;
        const char16_t* text;
        long value;
    } params[] = {{0, u"LEDs On", -1}, {1, u"Sink Temperature", -1}, {2, u"Controller Status", 0}};
    // SendCommandEx uses the entries 0, 1 and 2 without testing that they exist, so the three have
    // to be made here.
    for (const auto& p : params) {
        auto e = std::make_unique<CZQControllerParameter>();
        e->m_token = p.token;
        e->m_description = p.text;
        e->m_currentValue = CComVariant(p.value);
        e->m_lastSetValue = CComVariant(p.value);
        m_controllerParams[p.token] = std::move(e);
    }
    // With the cursor at the end, a get-next without a get-first before it is answered with
    // "None".
    m_controllerParamCursor = m_controllerParams.end();
}

CZQBivaneCtrlr::~CZQBivaneCtrlr() {
    StopPostReadThread();
}

// Initialisation can run more than once: a running thread is kept, and one that has ended is
// joined and dropped before a new one is made.
void CZQBivaneCtrlr::StartPostReadThread() {
    if (PostReadThreadRunning()) return;
    StopPostReadThread();
    m_postReadThread = std::make_unique<qor::os::Thread>();
    m_postReadThread->Start("Bivane post-read",
                            [this](qor::os::Thread& self) { PostReadThreadFunction(self); });
}

// An idle thread wakes on its stop event; one inside a transfer is joined when that transfer
// returns. The destructor needs this because the thread works on members of this object.
void CZQBivaneCtrlr::StopPostReadThread() {
    if (!m_postReadThread) return;
    m_postReadThread->RequestStop();
    m_postReadThread->Join();
    m_postReadThread.reset();
}

void CZQBivaneCtrlr::PostReadThreadFunction(qor::os::Thread& self) {
    while (!self.StopRequested()) {
        if (qor::os::WaitForMultipleObjects({&m_startReadout, &self.StopEvent()}, false, 50) !=
            qor::os::WAIT_OBJECT_0)
            continue;
        HRESULT hr = S_OK;
        // ReadImage reports failure by throwing, and no exception may leave the thread. The error
        // becomes a code that WaitForReadout raises in the thread of the caller. The reply in
        // local is not used; only the success of the request counts.
        try {
            uint8_t local[1024] = {};
            ZQVendorRequest r = MakeRequest(1, 0xB1, 0, 0);
            hr = m_secondLink
                     ? m_secondLink->ReadDevice(usb::kIoctlVendorOrClassRequest, reinterpret_cast<BYTE*>(&r),
                                                sizeof r, local, sizeof local)
                     : E_POINTER;
            if (SUCCEEDED(hr)) hr = ReadImage();
        } catch (const ComError& e) {
            hr = e.Error();
        } catch (...) {
            hr = E_FAIL;
        }
        // The result is stored before m_readoutDone is set, so that a waiter finds it in place.
        m_readError = FAILED(hr) ? hr : S_OK;
        // A read that failed before it started still lets the start go on.
        m_readoutStarted.Set();
        m_readoutDone.Set();
    }
}

void CZQBivaneCtrlr::SignalReadout(const char* function) {
    // Both events are reset before the thread is woken; a signal left from the last read would
    // otherwise pass for this one. If the thread does not get ready in time, the error is raised
    // here and the start request is not sent.
    m_readoutStarted.Reset();
    m_readoutDone.Reset();
    m_readError = S_OK;
    m_startReadout.Set();
    m_pendingReadout = true;
    if (m_readoutStarted.Wait(kReadoutStartWaitMs) != qor::os::WAIT_OBJECT_0)
        Raise(E_FAIL, "The image read did not start", function);
}

void CZQBivaneCtrlr::WaitForReadout(uint32_t boundMs, const char* function) {
    if (!m_pendingReadout) Raise(E_FAIL, "No exposure was started", function);
    if (m_readoutDone.Wait(boundMs) != qor::os::WAIT_OBJECT_0) {
        // The thread stays busy with the transfer; the next start waits for it again.
        Raise(HRESULT_FROM_WIN32(1460), "The camera sent no image in time", function);
    }
    m_pendingReadout = false;
    const HRESULT hr = m_readError.load();
    if (FAILED(hr)) Raise(hr == E_FAIL ? kUsbTransferFailed : hr, "Image read failed", function);
}

// The bytes go straight into the caller's buffer and not into m_reply, so a reply waiting there
// for PostCommandEx is not disturbed.
HRESULT CZQBivaneCtrlr::ReadInto(uint8_t request, uint16_t value, uint16_t index, void* buffer,
                                 uint32_t length) {
    if (!m_link) Raise(E_POINTER, "No link", "CZQBivaneCtrlr::ReadInto");
    ZQVendorRequest r = MakeRequest(1, request, value, index);
    const HRESULT hr = m_link->ReadDevice(usb::kIoctlVendorOrClassRequest, reinterpret_cast<BYTE*>(&r),
                                          sizeof r, static_cast<BYTE*>(buffer), length);
    if (FAILED(hr)) TransferFailed(hr, r, "CZQBivaneCtrlr::ReadInto");
    return hr;
}

// The index comes first here, whereas VendorWrite takes the value first.
HRESULT CZQBivaneCtrlr::SendWithData(uint16_t index, uint16_t value, const void* data, uint32_t length) {
    return VendorWrite(0xB0, value, index, data, length);
}

// The register address travels in the value field of the request; index 203 writes one byte and
// 202 reads one.
HRESULT CZQBivaneCtrlr::WriteRegister(uint16_t address, uint8_t value) {
    return VendorWrite(0xB2, address, 203, &value, 1);
}

HRESULT CZQBivaneCtrlr::ReadRegister(uint16_t address, uint8_t* value) {
    if (!value) return E_POINTER;
    return ReadInto(0xB2, address, 202, value, 1);
}

// The board is asked once; after that the text is no longer "Unknown" and the call returns at
// once. A text without a digit gives version 0, which keeps the newer requests off.
HRESULT CZQBivaneCtrlr::ReadFirmwareVersion() {
    if (m_firmwareVersion != u"Unknown") return S_OK;
    char text[41] = {};
    ReadInto(0xB0, 0, 41, text, 40);
    text[40] = 0; // the text ends inside its buffer
    m_firmwareVersion = qor::os::Latin1ToWide(text);
    m_firmwareVersionNumber = NumberInText(text);
    return S_OK;
}

// The word comes low byte first and is signed: the bytes 05 00 give 5, FF FF give -1, and a value
// above 0 is traced as an error. Older firmware is not asked and counts as free of errors.
long CZQBivaneCtrlr::GetLastError() {
    m_hardwareError = 0;
    if (m_firmwareVersionNumber > 0.99) {
        uint8_t b[2] = {};
        ReadInto(0xB0, 0, 4, b, 2);
        m_hardwareError = static_cast<int16_t>(b[0] | b[1] << 8);
        if (m_hardwareError > 0)
            ZQTrace("[%s]Hardware Reported Error: [%ld]\n", "CZQBivaneCtrlr::GetLastError", m_hardwareError);
    }
    return m_hardwareError;
}

// The count scales the size of the frame in ReadImage, which treats a 0 as 1.
long CZQBivaneCtrlr::GetNumberOfPointsPerPixel() {
    m_pointsPerPixel = 1;
    if (m_firmwareVersionNumber > 0.99) {
        uint8_t b[2] = {};
        ReadInto(0xB0, 0, 45, b, 2);
        m_pointsPerPixel = b[0] | b[1] << 8;
        if (GetLastError() > 0)
            ZQTrace("[%s]Hardware Reported Error: [%ld]\n", "CZQBivaneCtrlr::GetNumberOfPointsPerPixel",
                    m_hardwareError);
    }
    return m_pointsPerPixel;
}

// The board reports hundredths of a degree, so 2550 gives 25.5; -1 stands for firmware that cannot
// be asked.
double CZQBivaneCtrlr::GetSinkTemp() {
    if (m_firmwareVersionNumber <= 0.99) return -1;
    VendorRead(0xB0, 0, 30);
    const double t = ReplyWord() / 100.0;
    GetLastError();
    return t;
}

double CZQBivaneCtrlr::GetControllerStatus() {
    if (m_firmwareVersionNumber <= 0.99) return 0;
    VendorRead(0xB0, 0, 3);
    const double s = ReplyWord();
    GetLastError();
    return s;
}

void CZQBivaneCtrlr::SetLEDs(long on) {
    if (m_firmwareVersionNumber > 0.98) VendorWrite(0xB0, static_cast<uint16_t>(on), 46, nullptr, 0);
}

HRESULT CZQBivaneCtrlr::ReadImage() {
    static const char* kFn = "CZQBivaneCtrlr::ReadImage";
    const long xBin = m_frameArea ? std::max(1L, m_frameArea->xBin) : 1;
    const long yBin = m_frameArea ? std::max(1L, m_frameArea->yBin) : 1;
    // Two bytes a point: 1440 x 1032 unbinned with one point a pixel is 2972160 bytes, and binning
    // 2 x 2 makes it 720 x 516 x 2 = 743040.
    const uint64_t n64 = static_cast<uint64_t>(m_rawWidth / xBin) *
                         static_cast<uint64_t>(m_rawHeight / yBin) * 2 * std::max(1L, m_pointsPerPixel);
    // A frame beyond the raw buffer is refused before anything is read.
    if (n64 + 512 > kRawBufferBytes) Raise(E_FAIL, "Frame larger than the raw buffer", kFn);
    // The 512 bytes of room tested above are for the last read, which takes a whole block even for
    // a shorter rest.
    auto n = static_cast<uint32_t>(n64);
    StartReadoutTimer();
    // Places a transfer does not fill then hold this pattern and not the previous frame.
    std::memset(RawBuffer(), 2, kRawBufferBytes);
    // Set only now, with the buffer prepared and the first bulk read next, because SignalReadout
    // lets the start request go out on this event.
    m_readoutStarted.Set();
    uint32_t offset = 0;
    while (n > kBulkBlock) {
        BulkRead(m_secondLink, offset, kBulkBlock, kFn);
        offset += kBulkBlock;
        n -= kBulkBlock;
    }
    if (n > 0) {
        // The rest is read in whole blocks of 512 first. Of 743040 bytes, 1451 blocks or 742912
        // bytes fit, which leaves 128.
        const uint32_t r = n / 512 * 512;
        if (r) BulkRead(m_secondLink, offset, r, kFn);
        offset += r;
        n -= r;
    }
    if (n > 0) {
        // The board is told the length of the tail before a full block of 512 bytes is read for
        // it.
        ZQVendorRequest r = MakeRequest(1, 0xB2, static_cast<uint16_t>(n), 28);
        const HRESULT hr =
            m_secondLink->WriteDevice(usb::kIoctlVendorOrClassRequest, reinterpret_cast<BYTE*>(&r), sizeof r,
                                      reinterpret_cast<BYTE*>(&r.value), 2);
        if (FAILED(hr)) TransferFailed(hr, r, kFn);
        BulkRead(m_secondLink, offset, 512, kFn);
    }
    StopReadoutTimer();
    return S_OK;
}

// m_reply must still hold the answer to the chip info request.
void CZQBivaneCtrlr::TakeChipGeometry() {
    DecodeChipInfo(m_reply.data());
    m_prescanPixels = static_cast<short>(m_chipInfo[3]);
    m_overscanPixels = m_chipInfo[4];
    m_rawHeight = static_cast<short>(m_chipInfo[16]);
    m_rawWidth = static_cast<short>(m_chipInfo[17]);
}

// Origins count from 1 in the parameters and from 0 on the board, so origin (1, 1) is sent as (0,
// 0). The six words are the 12 bytes SendCommandEx passes on.
std::array<int16_t, 6> CZQBivaneCtrlr::AreaWords(IZQParameterList* in) {
    return {static_cast<int16_t>(GetParamLong(in, zq_pid_ccd_area_x_origin) - 1),
            static_cast<int16_t>(GetParamLong(in, zq_pid_ccd_area_y_origin) - 1),
            static_cast<int16_t>(GetParamLong(in, zq_pid_ccd_area_x_size)),
            static_cast<int16_t>(GetParamLong(in, zq_pid_ccd_area_y_size)),
            static_cast<int16_t>(GetParamLong(in, zq_pid_ccd_area_x_bin)),
            static_cast<int16_t>(GetParamLong(in, zq_pid_ccd_area_y_bin))};
}

// The reply holds eight unsigned 16-bit words at bytes 0 to 15, four signed 32-bit ones at 16 to
// 31 and six 16-bit ones from 32 on, so b must have at least 44 bytes. Entry 16, the raw height,
// is thus at byte 40 and entry 17, the raw width, at byte 42.
void CZQBivaneCtrlr::DecodeChipInfo(const uint8_t* b) {
    auto u16 = [&](int at) { return static_cast<long>(b[at] | b[at + 1] << 8); };
    auto s32 = [&](int at) {
        int32_t v;
        std::memcpy(&v, b + at, 4);
        return static_cast<long>(v);
    };
    for (int i = 0; i < 8; ++i)
        m_chipInfo[i] = u16(2 * i);
    for (int i = 0; i < 4; ++i)
        m_chipInfo[8 + i] = s32(16 + 4 * i);
    for (int i = 0; i < 6; ++i)
        m_chipInfo[12 + i] = u16(32 + 2 * i);
}

HRESULT CZQBivaneCtrlr::PreCommandEx(long cmd, IZQParameterList* in) {
    if (cmd == zq_std_init) {
        m_inParams->Clear();
        AddI4(m_inParams, zq_pid_device_number, 0);
        ExecuteCommandExLocal(zq_std_mcd_read_chip_info, m_inParams, m_outParams);
        // The thread reads over this link while commands go over the first. It is set before the
        // thread starts, since the thread uses it without a lock. If it cannot be opened,
        // initialisation goes on and a later image read fails with E_POINTER.
        if (!m_secondLink) {
            CComPtr<IICommunications> link;
            if (SUCCEEDED(link.CoCreateInstance(CLSID_ICommunications)) &&
                SUCCEEDED(link->Create(CComVariant(qor::com::Utf8ToUtf16(GetLinkSpec()).c_str()))))
                m_secondLink = link;
        }
        StartPostReadThread();
    } else if (cmd == zq_std_get_firmware_version) {
        // The number read at initialisation is kept; only a controller that has read nothing yet
        // starts from 0.99.
        if (m_firmwareVersion == u"Unknown") m_firmwareVersionNumber = 0.99;
        ReadFirmwareVersion();
    }
    return CZQOEMTordalCCDCtrlr::PreCommandEx(cmd, in);
}

HRESULT CZQBivaneCtrlr::SendCommandEx(long cmd, IZQParameterList* in) {
    static const char* kFn = "CZQBivaneCtrlr::SendCommandEx";
    switch (cmd) {
    case zq_std_detector_set_temperature_set_point: {
        double c = 0;
        if (!ConvertTemperature(AsDouble(GetParam(in, zq_pid_temperature)), false, in, &c)) return S_OK;
        CComVariant d(c), l;
        // The board takes hundredths of a degree in 16 bits (signed or not, by its unit): a set
        // point no 16 bits hold is refused.
        if (FAILED(VariantChangeType(&l, &d, 0, VT_I4)) || l.lVal < -327 || l.lVal > 655)
            Raise(E_INVALIDARG, "Temperature out of range", kFn);
        // The set point is sent in whole degrees: -60.4 becomes -60, then -6000, which travels as
        // 59536. The limits follow from the 16 bits, as -32700 fits a signed word and 65500 an
        // unsigned one.
        return VendorWrite(0xB0, static_cast<uint16_t>(l.lVal * 100), 25, nullptr, 0);
    }
    case zq_std_detector_start:
        // The thread has to be ready to read before the request below starts the camera.
        SignalReadout(kFn);
        return VendorRead(0xB0, 1, 82);
    case zq_std_detector_status:
        return S_OK;
    case zq_std_detector_get_result:
        WaitForReadout(kReadoutWaitMs, kFn);
        return S_OK;
    case zq_std_detector_ready_for_acquisition:
        return m_firmwareVersionNumber > 0.99 ? VendorRead(0xB0, 0, 44) : S_OK;
    case zq_std_mcd_read_chip_info:
        // Asked once; later calls send nothing and PostCommandEx answers from the kept values.
        return m_chipInfoRead ? S_OK : VendorRead(0xB2, 0, 27);
    case zq_std_mcd_define_acq_format: {
        if (m_firmwareVersionNumber <= 0.99) return S_OK;
        const auto areas = static_cast<int16_t>(GetParamLong(in, zq_pid_ccd_num_areas));
        return SendWithData(42, static_cast<uint16_t>(GetParamLong(in, zq_pid_acq_format)), &areas, 2);
    }
    case zq_std_mcd_define_area: {
        SetBinning(GetParamLong(in, zq_pid_ccd_area_x_bin), GetParamLong(in, zq_pid_ccd_area_y_bin));
        // While a series is active the areas and their data objects stay as they are, and the
        // board is not told again.
        if (m_smartScanInfo.active) return S_OK;
        const HRESULT hr = DefineArea(in);
        if (FAILED(hr) || m_firmwareVersionNumber <= 0.99) return hr;
        const auto data = AreaWords(in);
        return SendWithData(43, static_cast<uint16_t>(GetParamLong(in, zq_pid_ccd_area_number) - 1),
                            data.data(), 12);
    }
    case zq_std_set_controller_specific_parameter: {
        const long token = GetParamLong(in, zq_pid_value_token);
        if (token == 0) {
            auto& e = *m_controllerParams[0];
            // The value in force so far moves to m_lastSetValue before the new one is stored. Of
            // the tokens, 0 alone can be set; others are accepted without effect.
            e.m_lastSetValue = e.m_currentValue;
            CComVariant v = GetParam(in, zq_pid_parameter_value), b;
            VariantChangeType(&b, &v, 0, VT_BOOL);
            SetLEDs(b.boolVal ? 0xFFFF : 0);
            e.m_currentValue = b;
        }
        return S_OK;
    }
    case zq_std_get_controller_specific_parameter: {
        const long token = GetParamLong(in, zq_pid_value_token);
        if (token == 1) m_controllerParams[1]->m_currentValue = CComVariant(GetSinkTemp());
        if (token == 2) m_controllerParams[2]->m_currentValue = CComVariant(GetControllerStatus());
        return S_OK;
    }
    default:
        return CZQOEMTordalCCDCtrlr::SendCommandEx(cmd, in);
    }
}

HRESULT CZQBivaneCtrlr::PostCommandEx(long cmd, IZQParameterList* in, IZQParameterList* out) {
    auto param = [&](long token) -> CZQControllerParameter* {
        auto it = m_controllerParams.find(token);
        return it == m_controllerParams.end() ? nullptr : it->second.get();
    };
    switch (cmd) {
    case zq_std_init:
        out->Clear();
        if (m_driverVersion < 1.2)
            ZQTrace("[%s] ****Attempt to run bivane with small buffer driver****\n",
                    "CZQBivaneCtrlr::PostCommandEx");
        // The version has to be read first, because the points per pixel are asked for only above
        // 0.99.
        ReadFirmwareVersion();
        GetNumberOfPointsPerPixel();
        return CZQOEMTordalCCDCtrlr::PostCommandEx(cmd, in, out);
    case zq_std_get_firmware_version:
        out->Clear();
        GetLastError();
        AddText(out, zq_pid_firmware_version, m_firmwareVersion);
        return S_OK;
    case zq_std_detector_read_current_temperature:
    case zq_std_detector_read_temperature_set_point: {
        out->Clear();
        // The word is taken as signed: 59536 is -6000 and so -60 degrees. The set point is cut to
        // whole degrees, as it was sent, while the current temperature keeps its hundredths: -6050
        // reads as -60 and -60.5.
        const auto raw = static_cast<int16_t>(ReplyWord());
        const double c =
            cmd == zq_std_detector_read_current_temperature ? raw / 100.0 : static_cast<double>(raw / 100);
        double v = 0;
        if (ConvertTemperature(c, true, in, &v)) AddR8(out, zq_pid_temperature, v);
        return S_OK;
    }
    case zq_std_detector_status:
        return AnswerI4(out, zq_pid_status, 0);
    case zq_std_detector_get_result:
        out->Clear();
        return ReadAndFillResultsObject(in, out);
    case zq_std_detector_ready_for_acquisition: {
        out->Clear();
        const long ready = m_firmwareVersionNumber > 0.99 ? ReplyWord() : 1;
        GetLastError();
        AddI4(out, zq_pid_detector_ready_for_acquisition, ready);
        return S_OK;
    }
    case zq_std_mcd_read_chip_info:
        out->Clear();
        // Decoded only after the first request: later calls send none, so m_reply then holds the
        // answer to something else.
        if (!m_chipInfoRead) {
            TakeChipGeometry();
            m_chipInfoRead = 1;
        }
        AddChipInfo(out);
        return S_OK;
    case zq_std_mcd_define_acq_format:
    case zq_std_mcd_define_area:
    case zq_std_set_controller_specific_parameter:
        out->Clear();
        if (cmd != zq_std_set_controller_specific_parameter) GetLastError();
        return S_OK;
    case zq_std_get_first_controller_specific_parameter:
    case zq_std_get_next_controller_specific_parameter:
        out->Clear();
        // First puts the cursor at the start and next moves it on, but not past the end, where
        // token -1 and "None" are answered however often next is called.
        if (cmd == zq_std_get_first_controller_specific_parameter)
            m_controllerParamCursor = m_controllerParams.begin();
        else if (m_controllerParamCursor != m_controllerParams.end())
            ++m_controllerParamCursor;
        if (m_controllerParamCursor == m_controllerParams.end()) {
            AddI4(out, zq_pid_value_token, -1);
            AddR8(out, zq_pid_parameter_value, -1.0);
            AddText(out, zq_pid_short_description, u"None");
        } else {
            AddI4(out, zq_pid_value_token, m_controllerParamCursor->first);
            AddParam(out, zq_pid_parameter_value, m_controllerParamCursor->second->m_currentValue);
            AddText(out, zq_pid_short_description, m_controllerParamCursor->second->m_description);
        }
        return S_OK;
    case zq_std_get_controller_specific_parameter: {
        out->Clear();
        if (auto* p = param(GetParamLong(in, zq_pid_value_token))) {
            AddParam(out, zq_pid_parameter_value, p->m_currentValue);
            AddParam(out, zq_pid_parameter_last_set_value, p->m_lastSetValue);
        } else {
            AddR8(out, zq_pid_parameter_value, -1.0);
            AddR8(out, zq_pid_parameter_last_set_value, -2.0);
        }
        return S_OK;
    }
    case zq_std_controller_specific_parameter_supported:
        out->Clear();
        // -1 is the automation value for true.
        AddI2(out, zq_pid_parameter_value, param(GetParamLong(in, zq_pid_value_token)) ? -1 : 0);
        return S_OK;
    default:
        return CZQOEMTordalCCDCtrlr::PostCommandEx(cmd, in, out);
    }
}

ZQHW_REGISTER_CONTROLLERS(bivane) {
    auto make = [](const zqhw::ControllerArgs& a) -> CZQControllerBase* {
        return new CZQBivaneCtrlr(a.comm);
    };
    // The class is registered twice, so it is found by its controller type as well as by USB
    // product number 6.
    zqhw::AddControllerClass({zqhw::ControllerKey::kUsbControllerType, zqCTOEMBivane, "CZQBivaneCtrlr", make,
                              false, "", "", true, false});
    zqhw::AddControllerClass(
        {zqhw::ControllerKey::kUsbProduct, 6, "CZQBivaneCtrlr", make, false, "", "", true, false});
}
