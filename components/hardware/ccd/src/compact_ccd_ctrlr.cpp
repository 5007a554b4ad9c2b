/*
 * Adds laser, lamp and fit-parameter commands to the CZQVelloran controller and passes other
 * commands down to it. A command runs in two halves: SendCommandEx issues the request, and
 * PostCommandEx decodes the bytes it left in m_reply, so no other request may come between the
 * two. On init the second half also reads a divisor byte and five fit values, which are handed on
 * to the detector device. The block at the end registers the class under a USB product key.
 */
#include "zqhw/ccd/compact_ccd_ctrlr.h"

#include <algorithm>
#include <cstring>

#include "qor/io/usb.h"
#include "zqhw/controller_registry.h"
#include "zqhw/param_util.h"
#include "zqhw/trace.h"
#include "zqhw/zqhardware_typelib.h"

using namespace zqhw;

namespace {
constexpr const char* kFn = "CZQVelloran::SendCommandEx";
// Relies on COM's own coercion, so numbers and suitable strings work as well as VT_BOOL. A value
// that cannot be converted counts as false, which turns the laser or lamp off instead of failing
// the command.
bool CompactBool(const VARIANT& v) {
    CComVariant b;
    return SUCCEEDED(VariantChangeType(&b, &v, 0, VT_BOOL)) && b.boolVal != VARIANT_FALSE;
}
} // namespace

CZQCompactCCDCtrlr::CZQCompactCCDCtrlr(const CZQControllerComm* comm) : CZQVelloran(comm) {
    m_name = u"Compact CCD Controller";
    m_errHandler->SetController(m_name);
}

CZQCompactCCDCtrlr::~CZQCompactCCDCtrlr() {
    // The worker calls this class's overrides: it ends before the class does.
    StopDiagnosticWorker();
}

// The result is a constant 1, so a caller cannot learn from it whether the fixture had a device.
long CZQCompactCCDCtrlr::UseFixtureDevice1() {
    m_loader.UseDeviceOf(m_fixtureLoader1);
    return 1;
}

long CZQCompactCCDCtrlr::UseFixtureDevice2() {
    m_loader.UseDeviceOf(m_fixtureLoader2);
    return 1;
}

// Takes two reads over the second fixture's link: the device descriptor gives the index of the
// product string, and that index selects the string descriptor. The text is cleared before the
// first read, so a failure leaves it empty.
HRESULT CZQCompactCCDCtrlr::ReadFixtureProductString(std::u16string* text) {
    if (!text) return E_POINTER;
    text->clear();
    IICommunications* link = m_fixtureLoader2.Link();
    if (!link) return E_POINTER;
    uint8_t device[18] = {};
    HRESULT hr = link->ReadDevice(qor::io::usb::kIoctlGetDeviceDescriptor, nullptr, 0, device, sizeof device);
    if (FAILED(hr)) return hr;
    // Byte 15 of a USB device descriptor is the index of the product string.
    uint8_t in[4] = {device[15], 0, 27, 0};
    uint8_t reply[512] = {};
    hr = link->ReadDevice(qor::io::usb::kIoctlGetStringDescriptor, in, sizeof in, reply, sizeof reply);
    if (FAILED(hr)) return hr;
    // The descriptor's own length ends the text, inside the buffer.
    const size_t length = std::min<size_t>(reply[0], sizeof reply);
    // The text starts behind the length and type bytes and is UTF-16, low byte first. A length of
    // 8 gives three characters, at 2, 4 and 6; an odd last byte is dropped because i + 1 must stay
    // below the length.
    for (size_t i = 2; i + 1 < length; i += 2)
        text->push_back(static_cast<char16_t>(reply[i] | reply[i + 1] << 8));
    return S_OK;
}

// A token of 0 reaches the base class as 2; other tokens pass through unchanged.
HRESULT CZQCompactCCDCtrlr::ReportTestStatus(const char* text, long statusToken) {
    return CZQVelloran::ReportTestStatus(text, statusToken == 0 ? 2 : statusToken);
}

// The base class's prefixes keep their places at the front, and the new ones follow.
std::vector<std::string> CZQCompactCCDCtrlr::TablePrefixes() const {
    std::vector<std::string> p = CZQVelloran::TablePrefixes();
    for (const char* more : {"px12", "px13", "px14", "px15"})
        p.emplace_back(more);
    return p;
}

// Fetches the five values one request at a time and keeps them as a float array in
// m_fitParameters. The variant is cleared first, so it stays empty if the array cannot be created.
// Without a detector device the values are still kept here.
void CZQCompactCCDCtrlr::ReadFitParameters() {
    m_fitParameters.Clear();
    // The bound holds the element count and then the lower bound: five elements numbered from 1,
    // which is why the index below is i + 1.
    SAFEARRAYBOUND bound{5, 1};
    SAFEARRAY* sa = SafeArrayCreate(VT_R4, 1, &bound);
    if (!sa) return;
    for (LONG i = 0; i < 5; ++i) {
        Request(1, 146, static_cast<uint16_t>(i));
        float f = 0;
        // The replies all land at the start of m_reply, so each float has to be copied out before
        // the next request.
        std::memcpy(&f, m_reply.data(), 4);
        LONG at = i + 1;
        SafeArrayPutElement(sa, &at, &f);
    }
    m_fitParameters.vt = VT_ARRAY | VT_R4;
    // From here the variant owns the array and destroys it when cleared, so it must not be
    // destroyed separately.
    m_fitParameters.parray = sa;
    if (IZQSystemReqd* dev = GetControlledDevice(zqDevClassDetector, zqDevTypeMCD, 0)) {
        dev->SetDeviceConfigProperty(zqDevConfigFitParameters, m_fitParameters, CComVariant::Missing(),
                                     CComVariant::Missing(), CComVariant::Missing());
        dev->Release();
    }
}

// The firmware version query skips the base class's preparation; other commands go through it.
HRESULT CZQCompactCCDCtrlr::PreCommandEx(long cmd, IZQParameterList* in) {
    if (cmd == zq_std_get_firmware_version) return S_OK;
    return CZQVelloran::PreCommandEx(cmd, in);
}

// A case that returns S_OK without a request counts as handled: nothing goes to the device, and
// PostCommandEx forms the answer alone.
HRESULT CZQCompactCCDCtrlr::SendCommandEx(long cmd, IZQParameterList* in) {
    const long token = GetParamLong(in, zq_pid_value_token);
    const CComVariant value = GetParam(in, zq_pid_parameter_value);
    switch (cmd) {
    case zq_std_detector_ccd_set_fit_parameters: {
        ZQTrace("[%s] Command : %s\n", kFn, "zq_std_detector_ccd_set_fit_parameters");
        if (!(value.vt & VT_ARRAY)) return S_OK;
        // A by-reference variant holds the address of the array pointer and needs one more step to
        // reach the array.
        SAFEARRAY* sa = (value.vt & VT_BYREF) ? *value.pparray : value.parray;
        if (!sa || SafeArrayGetDim(sa) != 1) return S_OK;
        LONG lb = 0, ub = -1;
        SafeArrayGetLBound(sa, 1, &lb);
        SafeArrayGetUBound(sa, 1, &ub);
        // Both bounds are inclusive, so 1 to 5 gives 5 - 1 + 1 = 5. The presets 0 and -1 give 0,
        // which the next test turns away.
        const long count = static_cast<long>(ub) - lb + 1;
        if (count > 5 || count < 1) return S_OK;
        HRESULT hr = S_OK;
        for (LONG i = lb; i <= ub && SUCCEEDED(hr); ++i) {
            CComVariant e, d;
            VARTYPE vt = VT_EMPTY;
            SafeArrayGetVartype(sa, &vt);
            // SafeArrayGetElement writes in the array's own element type, so the receiving
            // variable must match it. An array of another type is dropped at its first element,
            // before anything is sent.
            if (vt == VT_VARIANT) {
                SafeArrayGetElement(sa, &i, &e);
            } else if (vt == VT_R8) {
                double x = 0;
                SafeArrayGetElement(sa, &i, &x);
                e = CComVariant(x);
            } else if (vt == VT_R4) {
                float x = 0;
                SafeArrayGetElement(sa, &i, &x);
                e = CComVariant(x);
            } else {
                return S_OK;
            }
            if (FAILED(VariantChangeType(&d, &e, 0, VT_R8))) return S_OK;
            const auto f = static_cast<float>(d.dblVal);
            // A failed request ends the loop through its condition, and the values after it are
            // not sent.
            hr = Request(0, 147, static_cast<uint16_t>(i), &f, 4);
        }
        return hr;
    }
    case zq_std_has_laser_control:
        ZQTrace("[%s] Command : %s\n", kFn, "zq_std_has_laser_control");
        return S_OK;
    case zq_std_has_lamp_control:
        ZQTrace("[%s] Command : %s\n", kFn, "zq_std_has_lamp_control");
        return S_OK;
    case zq_std_get_laser_enabled:
        ZQTrace("[%s] Command : %s\n", kFn, "zq_std_get_laser_enabled");
        return Request(1, 137, 0);
    case zq_std_set_laser_enabled:
        ZQTrace("[%s] Command : %s\n", kFn, "zq_std_set_laser_enabled");
        return Request(1, 136, CompactBool(value) ? 1 : 0);
    case zq_std_set_laser_property: {
        // Token 1 is the one property that can be set; other tokens report success with no
        // traffic.
        if (token != 1) return S_OK;
        CComVariant d;
        if (FAILED(VariantChangeType(&d, &value, 0, VT_R8))) return E_INVALIDARG;
        const auto f = static_cast<float>(d.dblVal);
        // The number travels twice: whole in the four data bytes and cut to an integer in the
        // third argument, so 532.7 sends 532 beside the float.
        return Request(0, 138, static_cast<uint16_t>(static_cast<long>(d.dblVal)), &f, 4);
    }
    case zq_std_get_laser_property:
        // The token picks the request here and must pick the matching decoding in PostCommandEx:
        // four separate bytes for 0, one float for 1.
        if (token == 0) return Request(1, 140, 0);
        if (token == 1) return Request(1, 139, 0);
        return S_OK;
    case zq_std_get_lamp_enabled:
        ZQTrace("[%s] Command : %s\n", kFn, "zq_std_get_lamp_enabled");
        return Request(1, 142, 0);
    case zq_std_set_lamp_enabled:
        ZQTrace("[%s] Command : %s\n", kFn, "zq_std_set_lamp_enabled");
        return Request(1, 141, CompactBool(value) ? 1 : 0);
    case zq_std_set_lamp_property:
        return S_OK;
    case zq_std_get_lamp_property:
        return token == 0 ? Request(1, 144, 0) : S_OK;
    case zq_std_lamp_fire:
        ZQTrace("[%s] Command : %s\n", kFn, "zq_std_lamp_fire");
        return Request(1, 143, 0);
    default:
        return CZQVelloran::SendCommandEx(cmd, in);
    }
}

HRESULT CZQCompactCCDCtrlr::PostCommandEx(long cmd, IZQParameterList* in, IZQParameterList* out) {
    const long token = GetParamLong(in, zq_pid_value_token);
    switch (cmd) {
    case zq_std_init:
        out->Clear();
        Request(1, 145, 0);
        // This byte has to be taken now, because ReadFitParameters sends requests of its own that
        // replace the reply.
        m_dataDivisor = m_reply[0];
        ReadFitParameters();
        return CZQVelloran::PostCommandEx(cmd, in, out);
    case zq_std_has_laser_control:
    case zq_std_has_lamp_control:
        // -1 is COM's value for true, so both features are reported as present without asking the
        // device.
        return AnswerI2(out, zq_pid_parameter_value, -1);
    case zq_std_get_laser_enabled:
    case zq_std_get_lamp_enabled:
        return AnswerI2(out, zq_pid_parameter_value, static_cast<short>(ReplyWord()));
    case zq_std_get_laser_property:
        out->Clear();
        if (token == 0) {
            // Each of the four reply bytes is widened to a short in a zero-based array, which the
            // variant below takes over and frees.
            SAFEARRAY* sa = SafeArrayCreateVector(VT_I2, 0, 4);
            for (LONG i = 0; sa && i < 4; ++i) {
                short v = m_reply[i];
                SafeArrayPutElement(sa, &i, &v);
            }
            CComVariant a;
            a.vt = VT_ARRAY | VT_I2;
            a.parray = sa;
            AddParam(out, zq_pid_parameter_value, a);
        } else if (token == 1) {
            float f = 0;
            std::memcpy(&f, m_reply.data(), 4);
            AddParam(out, zq_pid_parameter_value, CComVariant(f));
        }
        return S_OK;
    case zq_std_get_lamp_property:
        out->Clear();
        if (token == 0) AddI4(out, zq_pid_parameter_value, m_reply[0]);
        return S_OK;
    case zq_std_set_laser_enabled:
    case zq_std_set_laser_property:
    case zq_std_set_lamp_enabled:
    case zq_std_set_lamp_property:
    case zq_std_lamp_fire:
    case zq_std_detector_ccd_set_fit_parameters:
        out->Clear();
        return S_OK;
    default:
        return CZQVelloran::PostCommandEx(cmd, in, out);
    }
}

ZQHW_REGISTER_CONTROLLERS(compact_ccd) {
    zqhw::AddControllerClass(
        {zqhw::ControllerKey::kUsbProduct, 8, "CZQCompactCCDCtrlr",
         [](const zqhw::ControllerArgs& a) -> CZQControllerBase* { return new CZQCompactCCDCtrlr(a.comm); },
         false, "", "", true, true});
}
