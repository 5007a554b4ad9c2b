/*
 * Runs lock-in amplifiers as detectors and tells the supported models apart by their
 * identification replies. SendCommandEx waits out the exposure time and writes the read command;
 * PostCommandEx then fetches the reply, scales it and stores it as one point in the caller's
 * results object. The base class holds this command handling, while the derived classes supply the
 * wire protocol. The exposure time is kept in memory in milliseconds and is not sent to the
 * instrument here, so it has to be set before the reading it is meant for.
 */
#include "zqspectro/lockin.h"

#include <cmath>
#include <cstdlib>

#include "qor/os/clock.h"
#include "qor/os/text.h"
#include "zqhw/ids.h"
#include "zqhw/param_util.h"
#include "zqhw/zqhardware_typelib.h"

using namespace zqhw;

namespace {
const char* kLockinSend = "CZQBaseLockinCtrlr::SendCommandEx";
const char* kLockinPost = "CZQBaseLockinCtrlr::PostCommandEx";

// Converts into a separate variant, so the caller's value stays as it was. Anything that cannot
// become a double reads as 0.0.
double LockinAsDouble(const VARIANT& v) {
    CComVariant d;
    return SUCCEEDED(VariantChangeType(&d, const_cast<VARIANT*>(&v), 0, VT_R8)) ? d.dblVal : 0.0;
}

// The number at the start of a reply ('.' as the mark whatever the locale); false when the
// text does not begin with one.
bool LeadingNumber(const std::string& text, double* value) {
    // The first character after the blanks decides: " -1.5E-3" passes on its minus sign, while
    // "ERR 5" or a text of blanks fails and leaves *value untouched.
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    const std::string rest = text.substr(i);
    if (rest.empty()) return false;
    const char c = rest[0];
    if (!((c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.')) return false;
    *value = qor::os::AtoF(rest);
    return true;
}
} // namespace

CZQBaseLockinCtrlr::CZQBaseLockinCtrlr(const CZQControllerComm* comm, long linkType)
    : CZQControllerBase(comm), m_linkType(linkType) {
    m_refusesNoNumbers = true; // no setting of a detector is a number that is no number
}

CZQBaseLockinCtrlr::~CZQBaseLockinCtrlr() = default;

// Clears the handler first so that an earlier error is not reported along with this one. Control
// does not return to the caller, whose next line may rely on the condition that was just checked.
void CZQBaseLockinCtrlr::Fail(HRESULT hr, const char* text, const char* function) {
    m_errHandler->ClearError();
    m_errHandler->SetError(hr, text);
    m_errHandler->AddFunction(function);
    m_errHandler->ReportErrorInfo();
    throw ComError(hr);
}

// For probing and draining: a read that raises gives an empty string, so silence and a failed read
// look alike here. ReadReply lets the error through instead.
std::string CZQBaseLockinCtrlr::TryRead() {
    try {
        BSTR b = nullptr;
        m_comm.ReadReplyString(b);
        std::string text = qor::os::WideToLatin1(qor::com::BstrView(b));
        SysFreeString(b);
        return text;
    } catch (const ComError&) {
        return {};
    }
}

// Throws away replies left over from earlier commands, so that the next read belongs to the next
// command. The first empty read ends it.
void CZQBaseLockinCtrlr::Drain() {
    // Bounded: an instrument that never stops talking is not waited for forever.
    for (int i = 0; i < 32 && !TryRead().empty(); ++i)
        m_comm.FlushInput();
}

std::string CZQBaseLockinCtrlr::ReadReply() {
    BSTR b = nullptr;
    m_comm.ReadReplyString(b);
    std::string text = qor::os::WideToLatin1(qor::com::BstrView(b));
    SysFreeString(b);
    return text;
}

// The caller owns the returned reference and may get null. A request without a device number is
// taken to mean detector 0.
IZQConverter* CZQBaseLockinCtrlr::DetectorConverter(IZQParameterList* in) {
    IZQConverter* c = nullptr;
    CComVariant channel = GetParam(in, pid::device_number);
    if (channel.vt == VT_EMPTY) {
        channel.vt = VT_I4;
        channel.lVal = 0;
    }
    GetDeviceConverter(&c, zqDevClassDetector, channel, zqDevTypeSCD);
    return c;
}

HRESULT CZQBaseLockinCtrlr::PreCommandEx(long, IZQParameterList*) {
    return S_OK;
}

HRESULT CZQBaseLockinCtrlr::SendCommandEx(long cmd, IZQParameterList* in) {
    switch (cmd) {
    // Nothing is sent for these; PostCommandEx answers from stored values.
    case zq_std_init:
    case zq_std_get_firmware_version:
    case zq_std_detector_status:
        return S_OK;
    case zq_std_detector_set_exposure_time: {
        CComPtr<IZQConverter> c;
        c.p = DetectorConverter(in);
        // Without the detector's units the time is unknown: the old one stays.
        if (!c) Fail(E_POINTER, "Converter NULL", kLockinSend);
        CComVariant ms;
        qor::com::Check(c->Convert(GetParam(in, zq_pid_integration_time),
                                   static_cast<zqUnits>(GetParamLong(in, zq_pid_units_default)),
                                   zquMilliseconds, &ms));
        const double v = LockinAsDouble(ms);
        // The negated comparison also catches a NaN, which v < 0 would let through; isfinite then
        // stops infinity.
        if (!(v >= 0) || !std::isfinite(v)) Fail(E_INVALIDARG, "Invalid exposure time.", kLockinSend);
        m_exposureMs = v;
        return S_OK;
    }
    case zq_std_detector_get_data:
    case zq_std_detector_get_result:
        // The wait comes before the read command, so the reading is taken at the end of the
        // exposure. The cap of 4.0e9 keeps the cast inside uint32_t, whose largest value is
        // 4294967295; an exposure below 1 ms is not waited for.
        if (m_exposureMs >= 1) qor::os::Sleep(static_cast<uint32_t>(std::min(m_exposureMs, 4.0e9)));
        Write(ReadCommand(in));
        return S_OK;
    default:
        return CZQControllerBase::SendCommandEx(cmd, in);
    }
}

HRESULT CZQBaseLockinCtrlr::PostCommandEx(long cmd, IZQParameterList* in, IZQParameterList* out) {
    switch (cmd) {
    case zq_std_init:
        return S_OK;
    case zq_std_get_firmware_version:
        if (out) out->Clear();
        AddText(out, pid::firmware_version, m_version);
        return S_OK;
    // The reverse of the setter: the stored milliseconds are converted to the units the caller
    // asks for.
    case zq_std_detector_get_exposure_time: {
        if (out) out->Clear();
        CComPtr<IZQConverter> c;
        c.p = DetectorConverter(in);
        if (!c) Fail(E_POINTER, "Converter NULL", kLockinPost);
        CComVariant ms, v;
        ms.vt = VT_R8;
        ms.dblVal = m_exposureMs;
        qor::com::Check(c->Convert(ms, zquMilliseconds,
                                   static_cast<zqUnits>(GetParamLong(in, zq_pid_units_default)), &v));
        AddParam(out, zq_pid_integration_time, v);
        return S_OK;
    }
    // Reports false without asking the instrument, because the exposure is already waited out
    // inside SendCommandEx.
    case zq_std_detector_status:
        if (out) out->Clear();
        AddParam(out, zq_pid_status, CComVariant(false));
        return S_OK;
    // Both the first and the next request answer with the end mark, so a caller listing the gains
    // gets an empty list.
    case zq_std_detector_get_first_available_gain:
    case zq_std_detector_get_next_available_gain:
        AddI4(out, zq_pid_value_token, -1);
        AddText(out, pid::short_description, u"EOL");
        return S_OK;
    case zq_std_detector_get_data:
    case zq_std_detector_get_result: {
        CComVariant result = GetParam(in, zq_pid_detector_result);
        if ((result.vt == VT_UNKNOWN || result.vt == VT_DISPATCH) && result.punkVal) {
            // The reply is read and checked before the results object is touched, so a failed
            // reading leaves the earlier data in place.
            const std::string reply = ReadReply();
            double value = 0;
            // A missing or unreadable reply is no reading.
            if (!LeadingNumber(reply, &value)) Fail(E_FAIL, "The lock-in gave no reading.", kLockinPost);
            CComPtr<IZQResultsObject> results;
            qor::com::Check(
                result.punkVal->QueryInterface(IZQResultsObject::uuid, reinterpret_cast<void**>(&results)));
            CComPtr<IZQDataObject> data;
            qor::com::Check(results->GetFirstDataObject(&data.p));
            if (!data) Fail(E_POINTER, "The results object holds no data object.", kLockinPost);
            CComPtr<IZQDataProvider> provider;
            qor::com::Check(data->QueryInterface(IZQDataProvider::uuid, reinterpret_cast<void**>(&provider)));
            // Cleared before the append, so the provider ends up with this one point instead of a
            // growing series.
            qor::com::Check(provider->Clear());
            CComVariant point;
            point.vt = VT_R8;
            // The reading is scaled by the exposure in seconds: a value of 0.002 at 500 ms is
            // stored as 0.002 * 500 / 1000 = 0.001.
            point.dblVal = value * m_exposureMs / 1000.0;
            qor::com::Check(provider->AppendDataPoint(point));
        }
        if (out) out->Clear();
        AddR8(out, pid::binary_data, m_comm.GetReplyValue(0));
        return S_OK;
    }
    default:
        return CZQControllerBase::PostCommandEx(cmd, in, out);
    }
}

// ---- EG&G ----

CEGGLockin::CEGGLockin(const CZQControllerComm* comm, long linkType) : CZQBaseLockinCtrlr(comm, linkType) {
    m_version = u"EG&G Lockin V1.0";
}

void CEGGLockin::Write(const std::string& command) {
    if (m_linkType == kCommGpib) {
        Drain();
        m_comm << command.c_str();
        m_comm.SendCommand(2);
        return;
    }
    if (m_linkType != kCommSerial) Fail(E_FAIL, "The lock-in is not on a GPIB or serial link.", kLockinSend);
    // Stale input has to go first, or an old character would be compared with the echo of the
    // first one sent.
    Drain();
    // Over serial the amplifier echoes every character: a character that does not come back is
    // a failed write.
    for (char c : command) {
        m_comm << std::string(1, c).c_str();
        m_comm.SendCommand(2);
        char echo = 0;
        m_comm.ReadReplyChar(&echo);
        if (echo != c) Fail(E_FAIL, "The lock-in did not echo the command.", kLockinSend);
    }
    m_comm << "\r";
    m_comm.SendCommand(2);
    char tail[2] = {};
    // Two more bytes follow the carriage return; they are taken off the line here so that they do
    // not end up in front of the reply.
    qor::com::Check(m_comm.ReadBinary(tail, 2));
}

// Keeps the text before the first carriage return, so "1.25\r\n" becomes "1.25". A reply without
// one is returned whole.
std::string CEGGLockin::ReadReply() {
    if (m_linkType != kCommGpib && m_linkType != kCommSerial) return {};
    std::string text = CZQBaseLockinCtrlr::ReadReply();
    const size_t cr = text.find('\r');
    return cr == std::string::npos ? text : text.substr(0, cr);
}

bool CEGGLockin::IsHardwarePresent() {
    if (m_linkType != kCommGpib && m_linkType != kCommSerial) return false;
    std::string reply;
    // The second attempt is for a ComError, such as a missing echo. A reply that arrives ends the
    // loop even when it names no known model.
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            Write("ID");
            reply = ReadReply();
            break;
        } catch (const ComError&) {
            reply.clear();
        }
    }
    for (const char* model : {"7225", "7265", "7280"})
        if (reply.find(model) != std::string::npos) return true;
    return false;
}

// ---- Stanford Research ----

CSRLockin::CSRLockin(const CZQControllerComm* comm, long linkType) : CZQBaseLockinCtrlr(comm, linkType) {
    m_version = u"Stanford Research V1.0";
}

// Device 2 gives "Q2"; a device number of zero or below gives the plain "Q".
std::string CSRLockin::ReadCommand(IZQParameterList* in) const {
    const long device = GetParamLong(in, pid::device_number);
    return device > 0 ? "Q" + std::to_string(device) : "Q";
}

void CSRLockin::Write(const std::string& command) {
    m_comm.FlushInput();
    m_comm << command.c_str();
    m_comm.SendCommand(m_linkType == kCommSerial ? 0 : 2);
}

bool CSRLockin::IsHardwarePresent() {
    m_firmwareVersion = u"Stanford Research SR510/530/810";
    try {
        Drain();
        Write("I");
        // Any answer to "I" shows that an instrument is there; its content is not looked at.
        if (TryRead().empty()) return false;
        Drain();
        Write("*IDN?");
        const std::string reply = TryRead();
        if (reply.size() > 1 && reply.find("SR810") != std::string::npos) return true;
        // An SR830 is turned down here because CSR830Lockin claims it.
        if (reply.size() > 1 && reply.find("SR830") != std::string::npos) return false;
        return true; // the SR510 and SR530 do not answer "*IDN?"; an SR850 stays here too
    } catch (const ComError&) {
        return false;
    }
}

CSR830Lockin::CSR830Lockin(const CZQControllerComm* comm, long linkType) : CSRLockin(comm, linkType) {}

// Asks for the model directly, without the "I" probe of the base class, since silence after
// "*IDN?" already rules these models out.
bool CSR830Lockin::IsHardwarePresent() {
    try {
        Drain();
        Write("*IDN?");
        const std::string reply = TryRead();
        return !reply.empty() &&
               (reply.find("SR830") != std::string::npos || reply.find("SR850") != std::string::npos);
    } catch (const ComError&) {
        return false;
    }
}
