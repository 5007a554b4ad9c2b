/*
 * Connects to a hardware controller over a communications link, picks a matching controller object
 * and runs commands on it. ConnectToController creates the link, then chooses the object by
 * controller type, by USB product id or by the identification text that StartupHandshake reads,
 * and keeps it in m_controllerObjectPtr. The command, configuration and diagnostic members forward
 * to that object, so a connection has to come first. ReConnectToController replaces the link but
 * keeps the object. Inside, link errors travel as ComError exceptions, which the connect and
 * command members turn into HRESULTs.
 */
#include "zqhw/controller_interface.h"

#include "qor/os/clock.h"
#include "qor/os/text.h"
#include "zqhw/controller_registry.h"
#include "zqhw/err_handler.h"
#include "zqhw/ids.h"
#include "zqhw/param_util.h"
#include "zqhw/trace.h"

using namespace zqhw;

namespace zqhw {

namespace {
// Guards the two checks below, which SetPreFlightChecks replaces and ConnectToController copies.
std::mutex g_preflightMutex;
PreFlightCheck g_commIntfCheck;
PreFlightCheck g_orvellaCheck;
} // namespace

// Replaces both checks together under one lock, so a connect never sees a new one paired with an
// old one. An empty check is skipped at connect.
void SetPreFlightChecks(PreFlightCheck commIntf, PreFlightCheck orvella) {
    std::lock_guard<std::mutex> lock(g_preflightMutex);
    g_commIntfCheck = std::move(commIntf);
    g_orvellaCheck = std::move(orvella);
}

// Turns the identification text into a model number, the key under which CreateLegacyController
// looks up classes. 0 means that the reply is not recognised.
int IdentifyController(const std::string& reply) {
    std::string s = qor::os::AsciiToUpper(reply);
    // The first character takes no part in the search. The empty case is kept apart because
    // substr(1) throws on an empty string.
    s = s.empty() ? s : s.substr(1);
    // The search takes the first name found anywhere in the text, so a longer name must stand
    // before the shorter one it contains: with "CCD_Q52" first, a "CCD_Q52IR" would answer 1
    // instead of 8.
    static const std::pair<const char*, int> models[] = {{"CCD_Q52IR", 8}, {"CCD_Q52", 1}, {"CCD_Q57", 2},
                                                         {"TESSELIN", 3},  {"RODWICK", 4}, {"ZENTOR", 5},
                                                         {"HOLVANE", 7},   {"HVN2", 6}};
    for (auto [name, model] : models)
        if (s.find(name) != std::string::npos) return model;
    // Without a known name, a number decides. Characters that sort below '0', such as spaces, are
    // skipped first: "o 3.0" loses its first character and the space, and 3.0 gives model 3, while
    // "o 4.2" gives 0.
    size_t i = 0;
    while (i < s.size() && static_cast<unsigned char>(s[i]) < '0')
        ++i;
    double v = qor::os::AtoF(s.substr(i));
    return v <= 3.1 ? 3 : 0;
}

} // namespace zqhw

namespace {

// The returned variant owns the string. Used as a temporary argument, it lives until the link call
// has returned and then frees the text.
CComVariant ControllerInterfaceText(const std::u16string& s) {
    CComVariant v;
    v.vt = VT_BSTR;
    v.bstrVal = qor::com::AllocBstr(std::u16string_view(s));
    return v;
}

CComVariant MissingArg() {
    CComVariant v;
    v.vt = VT_ERROR;
    v.scode = DISP_E_PARAMNOTFOUND;
    return v;
}

// An empty variant, or one that does not convert, counts as 0: the text "12" gives 12 and "abc"
// gives 0.
long ToLong(const VARIANT& v) {
    CComVariant out;
    if (v.vt == VT_EMPTY || FAILED(VariantChangeType(&out, &v, 0, VT_I4))) return 0;
    return out.lVal;
}

// A missing or unconvertible value becomes empty text, so ParseLinkSpec leaves its place between
// the commas blank and the later parts keep their positions.
std::string VariantText(const VARIANT& v) {
    CComVariant out;
    if (v.vt == VT_EMPTY || v.vt == VT_ERROR || FAILED(VariantChangeType(&out, &v, 0, VT_BSTR))) return "";
    return qor::os::WideToLatin1(qor::com::BstrView(out.bstrVal));
}

bool Present(const VARIANT& v) {
    return v.vt != VT_EMPTY && v.vt != VT_ERROR;
}

// Any other C++ exception of the controller's code (a failed allocation, a library's own
// exception) as an HRESULT with error information: nothing leaves a member of the interface.
constexpr const char* kSource = "ZQHardware.ZQControllerInterface";
HRESULT FromCurrentException() noexcept {
    return qor::com::HresultFromCurrentException(kSource, IZQControllerInterface::uuid);
}
// The body must return an HRESULT. The connect and command members have catch blocks of their own
// instead, because they report a ComError together with the function's name.
template <class Body> HRESULT Guarded(Body&& body) noexcept {
    return qor::com::GuardedCall(kSource, IZQControllerInterface::uuid, static_cast<Body&&>(body));
}

} // namespace

CZQControllerInterface::CZQControllerInterface() = default;

CZQControllerInterface::~CZQControllerInterface() = default;

HRESULT CZQControllerInterface::FinalConstruct() {
    // The container gets a single event interface, which therefore sits at index 0; FinalRelease
    // and FireDiagnosticEvent both reach it by that index.
    m_cpc = std::make_unique<qor::com::ConnectionPointContainer>(
        static_cast<IZQControllerInterface*>(this),
        std::initializer_list<IID>{DIID__IZQSimpleDiagnosticProtocolEvents});
    return S_OK;
}

void CZQControllerInterface::FinalRelease() {
    void ForgetControllerInterface(CZQControllerInterface*);
    ForgetControllerInterface(this);
    // The controller object goes first, because it was made with a pointer to m_comm. After it the
    // two references to the link are dropped, the one m_comm holds and the one m_link holds.
    delete m_controllerObjectPtr;
    m_controllerObjectPtr = nullptr;
    m_comm.Replace(nullptr);
    if (m_link) m_link->Release();
    m_link = nullptr;
    if (m_cpc)
        if (auto* p = m_cpc->Point(size_t(0))) p->UnadviseAll();
}

// ---- error reports ----------------------------------------------------------------------------

HRESULT CZQControllerInterface::Report(HRESULT hr, const char* text, const char* function) {
    return zqhw::PublishError(CLSID_ZQControllerInterface, function, hr, text);
}

// Unlike Report, this passes no function name; the error goes out with the text and the id of the
// interface.
HRESULT CZQControllerInterface::ReportAtl(HRESULT hr, const char* text) {
    return qor::com::ReportError(CLSID_ZQControllerInterface, text, IZQControllerInterface::uuid, hr);
}

HRESULT CZQControllerInterface::ReportComError(const ComError& e, const char* function) {
    return zqhw::PublishError(CLSID_ZQControllerInterface, function, e);
}

// ---- link description -----------------------------------------------------------------------

std::string CZQControllerInterface::ParseLinkSpec(IZQParameterList* in) {
    // Besides building the text, this sets m_commType, which MakeController passes to new
    // controllers and which decides whether ConnectToController takes the USB path.
    m_commType = GetParamLong(in, pid::comm_type);
    std::string port = VariantText(GetParam(in, pid::comm_port_num));
    std::string device = VariantText(GetParam(in, pid::comm_device_name));
    std::string spec;
    switch (m_commType) {
    case kCommGpib:
        spec = "GPIB:" + port;
        break;
    case kCommSerial:
        // Port 1, rate 9600, 8 data bits, parity 0 and 1 stop bit give "SERIAL:1,9600,8,0,1".
        spec = "SERIAL:" + port + "," + VariantText(GetParam(in, pid::comm_bRate)) + "," +
               VariantText(GetParam(in, pid::comm_databits)) + "," +
               VariantText(GetParam(in, pid::comm_paritybits)) + "," +
               VariantText(GetParam(in, pid::comm_stopbits));
        break;
    case kCommIp:
        spec = "IP:" + device + "," + port;
        break;
    case kCommUsb: {
        CComVariant prefix = GetParam(in, pid::dev_prefix_string);
        CComVariant portV = GetParam(in, pid::comm_port_num);
        CComVariant serial = GetParam(in, pid::serial_num_string);
        // Both commas stay even when parts are absent: a port of 7 without prefix and serial
        // number gives "USB:,7,".
        spec = "USB:" + (Present(prefix) ? VariantText(prefix) : "") + "," +
               (Present(portV) ? VariantText(portV) : "") + "," +
               (Present(serial) ? VariantText(serial) : "");
        break;
    }
    // An unknown type leaves the text empty, and ReConnectToController refuses to work with an
    // empty one.
    default:
        break;
    }
    // Kept because ReConnectToController has no parameter list to build it from, and because
    // GetLockinController reads the kind of link from the part before the colon.
    m_linkSpec = spec;
    return spec;
}

// ---- link helpers (failures raise ComError) ----------------------------------------------------

void CZQControllerInterface::Flush() {
    qor::com::Check(m_link->FlushInputBuffer());
}

void CZQControllerInterface::SendText(const std::u16string& text) {
    qor::com::Check(m_link->SendData(ControllerInterfaceText(text)));
}

std::string CZQControllerInterface::ReadChar() {
    CComVariant count;
    count.vt = VT_I4;
    count.lVal = 1;
    CComVariant v;
    // A start-up query that gets no answer reads as an empty reply; a failed link read is raised
    // like every other link call, so the link's own error (a GPIB time-out) ends the handshake.
    qor::com::Check(m_link->ReadData(count, &v));
    if (v.vt != VT_BSTR) return "";
    return qor::os::WideToLatin1(qor::com::BstrView(v.bstrVal));
}

// Sends spaces until the controller answers and notes how it answered in state: 1 is no usable
// answer yet, 2 is "B" or a completed "*" exchange, 3 is "F" and 4 is "f". With reconnect set, in
// may be null, since m_linkSpec then takes its place. stateOut and identification are written only
// on success.
HRESULT CZQControllerInterface::StartupHandshake(IZQParameterList* in, bool reconnect, const char* function,
                                                 long* stateOut, std::string* identification) {
    long state = 1;
    for (int pass = 1; pass <= 3 && state == 1; ++pass) {
        // Three passes of ten tries bound the wait. If each read comes back empty, the pauses
        // alone take 30 times 0.5 s plus 3 times 2 s, so 21 s, before kNoHandshake is reported. A
        // read that fails raises an error and ends this early.
        for (int attempt = 0; attempt < 10 && state == 1; ++attempt) {
            Flush();
            SendText(u" ");
            qor::os::Sleep(500);
            std::string r = ReadChar();
            // "*" alone does not settle the state. The controller must also answer the next
            // character with "="; otherwise state stays 1 and the next try starts again with a
            // space.
            if (r == "*") {
                qor::os::Sleep(500);
                Flush();
                SendText(u"\u00F7");
                qor::os::Sleep(500);
                if (ReadChar() == "=") state = 2;
                continue;
            }
            if (r == "F")
                state = 3;
            else if (r == "f")
                state = 4;
            else if (r == "B")
                state = 2;
        }
        if (state != 1) break;
        // Only the first pass sends the link characters; the later ones send just "\r". Of the
        // texts ParseLinkSpec builds, only "SERIAL:..." begins with S, so the extra character goes
        // out on serial links alone.
        if (pass == 1) {
            std::string spec = reconnect ? m_linkSpec : ParseLinkSpec(in);
            Flush();
            if (!spec.empty() && qor::os::AsciiUpper(spec[0]) == 'S') SendText(u"\u00F8");
            SendText(u"\u00DE");
        }
        SendText(u"\r");
        qor::os::Sleep(2000);
    }
    // State 2 needs one more step: "O2000", null-terminated, has to be answered with "*". Any
    // other answer puts state back to 1, which the next check reports as a missing handshake.
    if (state == 2) {
        Flush();
        qor::com::Check(m_link->SendDataNullTerm(ControllerInterfaceText(u"O2000")));
        qor::os::Sleep(500);
        if (ReadChar() != "*") state = 1;
    }
    if (state == 1) return Report(kNoHandshake, nullptr, function);
    // Whatever the path so far, the controller must now answer a space with "F" or "f". This
    // answer does not change state, so a controller that came through state 2 is still reported as
    // 2.
    Flush();
    SendText(u" ");
    std::string r = ReadChar();
    if (r != "F" && r != "f") return Report(kNoController, "Controller unable to reach Flash", function);
    Flush();
    SendText(u"z");
    // ReadChar takes the "o" off the link, so the line read next holds only what follows it.
    if (ReadChar() != "o") return Report(kConfirmNotOk, "ZQ_E_COMMAND_CONFIRM_NOT_OK for \"z\".", function);
    CComVariant line;
    qor::com::Check(m_link->ReadData(MissingArg(), &line));
    *identification = line.vt == VT_BSTR ? qor::os::WideToLatin1(qor::com::BstrView(line.bstrVal)) : "";
    *stateOut = state;
    return S_OK;
}

// ---- connection ---------------------------------------------------------------------------------

void CZQControllerInterface::SetController(CZQControllerBase* c) {
    // Takes ownership of the new object. Without this test, setting the current object again would
    // delete it and keep a dangling pointer.
    if (c == m_controllerObjectPtr) return;
    delete m_controllerObjectPtr;
    m_controllerObjectPtr = c;
}

// Gives an object that the caller owns, or null if the class has no maker or its device is not
// there. The object gets a pointer to m_comm and so must not outlive this interface.
CZQControllerBase* CZQControllerInterface::MakeController(const ControllerClass& c) {
    ControllerArgs args;
    args.comm = &m_comm;
    args.commType = m_commType;
    args.controllerTypeParam = ToLong(m_controllerTypeParam);
    // Declared outside the try so that the handler can delete an object whose presence test threw.
    CZQControllerBase* obj = nullptr;
    try {
        obj = c.make ? c.make(args) : nullptr;
        if (obj && c.presenceTest && !obj->IsHardwarePresent()) {
            if (!c.absentTrace.empty()) ZQTrace(c.absentTrace.c_str(), c.traceFunction.c_str());
            delete obj;
            obj = nullptr;
        }
    } catch (const ComError&) {
        delete obj;
        obj = nullptr;
    }
    return obj;
}

// The first class that yields an object wins, so the order in which FindControllerClasses lists
// them decides between several that would fit.
CZQControllerBase* CZQControllerInterface::PresenceTested(ControllerKey key, long value) {
    for (const ControllerClass& c : FindControllerClasses(key, value))
        if (CZQControllerBase* obj = MakeController(c)) return obj;
    return nullptr;
}

CZQControllerBase* CZQControllerInterface::GetLockinController(const VARIANT& manufacturer) {
    long m = ToLong(manufacturer);
    std::vector<ControllerClass> classes = FindControllerClasses(ControllerKey::kLockinManufacturer, m);
    if (classes.empty()) {
        ZQTrace("[%s] Unknown/Unsupported Lockin Manufacturer Detected",
                "CZQControllerInterface::GetLockinController");
        return nullptr;
    }
    // The link text "GPIB:5" gives the prefix "GPIB".
    std::string prefix = m_linkSpec.substr(0, m_linkSpec.find(':'));
    long saved = m_commType;
    // MakeController copies m_commType into the arguments, so it is set from the link text for the
    // search and put back afterwards. A prefix other than these three, such as "USB", counts as 0.
    m_commType = prefix == "SERIAL" ? kCommSerial
                 : prefix == "GPIB" ? kCommGpib
                 : prefix == "IP"   ? kCommIp
                                    : 0;
    CZQControllerBase* obj = nullptr;
    for (const ControllerClass& c : classes)
        if ((obj = MakeController(c))) break;
    m_commType = saved;
    return obj;
}

CZQControllerBase* CZQControllerInterface::CreateLegacyController(const std::string& reply,
                                                                  long controllerType) {
    (void)controllerType;
    // The reply alone decides the model; controllerType has no influence on the choice.
    int model = IdentifyController(reply);
    if (model == 0) return nullptr;
    for (const ControllerClass& c : FindControllerClasses(ControllerKey::kLegacyModel, model))
        if (CZQControllerBase* obj = MakeController(c)) return obj;
    return nullptr;
}

// Takes one of three ways once the link exists: USB devices go to GetUSBDevController, four
// controller types are looked up directly by type, and the rest must pass the start-up handshake.
// The manufacturer and type are stored before anything else, because the checks, the choice of
// class and a later reconnect depend on them.
HRESULT CZQControllerInterface::ConnectToController(IZQParameterList* in) {
    static const char* kFn = "CZQControllerInterface::ConnectToController";
    try {
        m_manufacturerId = CComVariant();
        m_manufacturerId.vt = VT_I4;
        m_manufacturerId.lVal = GetParamLong(in, pid::device_manufacturer_id);
        m_controllerTypeParam = CComVariant();
        m_controllerTypeParam.vt = VT_I4;
        m_controllerTypeParam.lVal = GetParamLong(in, pid::controller_type);

        // The checks are copied under the lock and run without it, so a slow check does not hold
        // up SetPreFlightChecks, and one that calls it does not block itself.
        PreFlightCheck commCheck, orvellaCheck;
        {
            std::lock_guard<std::mutex> lock(g_preflightMutex);
            commCheck = g_commIntfCheck;
            orvellaCheck = g_orvellaCheck;
        }
        if (commCheck) {
            HRESULT hr = commCheck(*this, in);
            if (FAILED(hr)) return hr;
        }
        if (m_controllerTypeParam.lVal == kCtOrvellaCCD && orvellaCheck) {
            HRESULT hr = orvellaCheck(*this, in);
            if (hr > 1) return E_FAIL;
        }
        // An existing link is used as it is: neither ParseLinkSpec nor Create runs here, and
        // m_commType and m_linkSpec keep the values they had.
        if (!m_link) {
            IICommunications* link = nullptr;
            HRESULT hr = CoCreateInstance(CLSID_ICommunications, nullptr, CLSCTX_ALL, IICommunications::uuid,
                                          reinterpret_cast<void**>(&link));
            if (FAILED(hr)) return Report(hr, nullptr, kFn);
            // m_link takes over the reference that CoCreateInstance returned, and Attach below
            // adds a second one for m_comm. Each is released separately.
            m_link = link;
            std::string spec = ParseLinkSpec(in);
            m_comm.Attach(m_link);
            qor::com::Check(m_link->Create(ControllerInterfaceText(qor::os::Latin1ToWide(spec))));
        }
        if (m_commType == kCommUsb) return GetUSBDevController(in);

        long type = m_controllerTypeParam.lVal;
        // These types skip the handshake, so neither the initialized flag nor the start-up state
        // is set on this path.
        if (type == kCtSerialEncoder || type == kCtJeti || type == kCtWendar3 || type == kCtLockin) {
            CZQControllerBase* c = type == kCtLockin ? GetLockinController(m_manufacturerId)
                                                     : PresenceTested(ControllerKey::kControllerType, type);
            if (!c) return E_FAIL;
            SetController(c);
            c->SetControllerInterface(this);
            return S_OK;
        }

        long state = 1;
        std::string identification;
        HRESULT hr = StartupHandshake(in, false, kFn, &state, &identification);
        if (FAILED(hr)) return hr;
        long typeAgain = GetParamLong(in, pid::controller_type);
        CZQControllerBase* c = CreateLegacyController(identification, typeAgain);
        if (!c) return ReportAtl(kNoController, "Unable to create controller object");
        // Ownership passes to SetController before the further calls, so the object is not lost if
        // one of them throws.
        SetController(c);
        c->SetControllerInterface(this);
        // Only state 3, the answer "F", counts as initialized; states 2 and 4 give 0.
        c->SetInitialized(state == 3 ? 1 : 0);
        c->SetStartupState(state);
        return S_OK;
    } catch (const ComError& e) {
        return ReportComError(e, kFn);
    } catch (...) {
        return FromCurrentException();
    }
}

// Tries the classes registered for the controller type first and, if none yields an object, those
// registered for the USB product id.
HRESULT CZQControllerInterface::GetUSBDevController(IZQParameterList* in) {
    long type = GetParamLong(in, pid::controller_type);
    std::vector<ControllerClass> byType = FindControllerClasses(ControllerKey::kUsbControllerType, type);
    CZQControllerBase* c = nullptr;
    const ControllerClass* chosen = nullptr;
    for (const ControllerClass& k : byType)
        if ((c = MakeController(k))) {
            chosen = &k;
            break;
        }
    // Stands outside the if because chosen may point into it and is still read at the end of the
    // method.
    std::vector<ControllerClass> byProduct;
    if (!c) {
        CComVariant product = GetParam(in, pid::comm_port_num);
        CComVariant diag = GetParam(in, pid::diag_usb_prod_id);
        // A product id given for diagnostics takes the place of the one in the port parameter.
        if (diag.vt != VT_EMPTY) product = diag;
        CComVariant pid16;
        // Conversion to an unsigned 16-bit number limits the id to 0 to 65535. Something like
        // 70000, or text that is no number, fails to convert and gives -1.
        long productId = SUCCEEDED(VariantChangeType(&pid16, &product, 0, VT_UI2)) ? pid16.uiVal : -1;
        byProduct = FindControllerClasses(ControllerKey::kUsbProduct, productId);
        for (const ControllerClass& k : byProduct)
            if ((c = MakeController(k))) {
                chosen = &k;
                break;
            }
    }
    if (!c) return E_FAIL;
    // From here m_controllerObjectPtr owns the object, and the class found decides which of the
    // link text and device name it gets as well.
    SetController(c);
    c->SetControllerInterface(this);
    if (chosen->setLinkSpec) c->SetLinkSpec(m_linkSpec);
    if (chosen->passDeviceName) {
        // The controller's own in list gets the device name (its scratch list for local commands).
        AddParam(c->InParams(), pid::comm_device_name, GetParam(in, pid::comm_device_name));
    }
    c->SetSerialNumber(m_usbSerialNumber.c_str());
    return S_OK;
}

// Closes the link, waits, opens a new one with the stored link text and hands it to the existing
// controller object. Without a link text from an earlier connect there is nothing to open, and the
// answer is E_FAIL.
HRESULT CZQControllerInterface::ReConnectToController() {
    static const char* kFn = "CZQControllerInterface::ReConnectToController";
    if (m_linkSpec.empty()) return E_FAIL;
    try {
        // The time-out is read before the link closes, so that the new link can be given the same
        // one. Without an old link it stays empty and is not set.
        CComVariant timeout;
        if (m_link) {
            qor::com::Check(m_link->get_TimeOut(&timeout));
            m_link->CloseComm();
        }
        // The old reference is kept until m_comm has let go of the old link and the controller has
        // been given m_comm again; only then is it released.
        IICommunications* old = m_link;
        m_link = nullptr;
        long type = ToLong(m_controllerTypeParam);
        qor::os::Sleep(10000);
        IICommunications* link = nullptr;
        HRESULT hr = CoCreateInstance(CLSID_ICommunications, nullptr, CLSCTX_ALL, IICommunications::uuid,
                                      reinterpret_cast<void**>(&link));
        if (FAILED(hr)) {
            // Without a new link, m_comm is emptied and the controller told before the old link is
            // released, so neither is left with a pointer to it.
            m_comm.Replace(nullptr);
            if (m_controllerObjectPtr) m_controllerObjectPtr->SetComm(m_comm);
            if (old) old->Release();
            return Report(hr, nullptr, kFn);
        }
        m_link = link;
        m_comm.Replace(m_link);
        if (m_controllerObjectPtr) m_controllerObjectPtr->SetComm(m_comm);
        // Nobody points at the old link any more.
        if (old) old->Release();
        qor::com::Check(m_link->Create(ControllerInterfaceText(qor::os::Latin1ToWide(m_linkSpec))));
        if (timeout.vt != VT_EMPTY) m_comm.SetTimeOut(timeout);
        // USB links and these types are finished once the link is open. No handshake runs for
        // them, and the controller keeps its initialized flag and start-up state.
        if (m_commType == kCommUsb || type == kCtSerialEncoder || type == kCtLockin || type == kCtWendar3)
            return S_OK;
        long state = 1;
        std::string identification;
        // The null parameter list is allowed only because the reconnect flag makes the handshake
        // use m_linkSpec.
        hr = StartupHandshake(nullptr, true, kFn, &state, &identification);
        if (FAILED(hr)) return hr;
        ZQTrace("*********\n[%s] Reconnected to [%s]\n********\n", kFn, identification.c_str());
        if (m_controllerObjectPtr) {
            m_controllerObjectPtr->SetInitialized(state == 3 ? 1 : 0);
            m_controllerObjectPtr->SetStartupState(state);
        }
        return S_OK;
    } catch (const ComError& e) {
        return ReportComError(e, kFn);
    } catch (...) {
        return FromCurrentException();
    }
}

// ---- commands ---------------------------------------------------------------------------------

void CZQControllerInterface::ExecutePassThru(long c, IZQParameterList* in, IZQParameterList* out) {
    if (c == cmd::pass_thru_send_string) {
        std::u16string text;
        CComVariant v = GetParam(in, pid::pass_thru_string);
        CComVariant b;
        if (SUCCEEDED(VariantChangeType(&b, &v, 0, VT_BSTR)))
            text = std::u16string(qor::com::BstrView(b.bstrVal));
        // No terminating character selects null termination (1), a leading "\r" selects the
        // carriage return mode (0) and anything else the plain mode (2).
        int mode = m_passThruSendChar.empty() ? 1 : m_passThruSendChar[0] == u'\r' ? 0 : 2;
        // This appends to m_command, so the string goes out behind any fields still waiting there.
        // SendCommand then empties it.
        m_comm << text.c_str();
        m_comm.SendCommand(mode);
    } else if (c == cmd::pass_thru_read_string) {
        long count = 0;
        VariantToLong(GetParam(in, pid::pass_thru_char_count), &count);
        std::u16string text;
        // A count of 0 asks for a whole reply, which goes through the parser and changes
        // m_lastReply. Any other count reads straight from the link and leaves the reply state of
        // m_comm alone.
        if (count == 0) {
            BSTR b = nullptr;
            m_comm.ReadReplyString(b);
            text = std::u16string(qor::com::BstrView(b));
            SysFreeString(b);
        } else {
            CComVariant n;
            n.vt = VT_I4;
            n.lVal = static_cast<LONG>(count);
            CComVariant r;
            qor::com::Check(m_link->ReadData(n, &r));
            CComVariant b;
            if (SUCCEEDED(VariantChangeType(&b, &r, 0, VT_BSTR)))
                text = std::u16string(qor::com::BstrView(b.bstrVal));
        }
        if (out) {
            // The list is emptied first, so that the text is its only entry even if the caller
            // passes a list used before.
            out->Clear();
            AddText(out, pid::pass_thru_string, text);
        }
    }
}

// Runs a command in three steps on the controller: PreCommandEx, SendCommandEx and PostCommandEx.
// Pass-through commands skip all three and go straight to the link.
HRESULT CZQControllerInterface::ExecuteCommandEx(zqStdCmdSet command, IZQParameterList* in,
                                                 IZQParameterList* out) {
    static const char* kFn = "CZQControllerInterface::ExecuteCommandEx";
    const long c = static_cast<long>(command);
    if (!m_controllerObjectPtr) return Report(E_POINTER, "m_controllerObjectPtr == NULL", kFn);
    // The mutex is recursive, so code running inside a command may call this method again on the
    // same thread. Other threads wait until the whole command is done.
    std::lock_guard<std::recursive_mutex> lock(m_commandLock);
    try {
        if (c >= cmd::pass_thru_send_string && c <= cmd::pass_thru_get_read_tc) {
            ExecutePassThru(c, in, out);
            return S_OK;
        }
        CZQControllerBase* ctrl = m_controllerObjectPtr;
        if (ctrl->RefusesNoNumbers() && HasNoNumber(in))
            return Report(E_INVALIDARG, "A parameter of the command is no number.", kFn);
        HRESULT r = ctrl->PreCommandEx(c, in);
        // The two range codes are compared by name as well as tested with FAILED. Either way the
        // caller gets the code unchanged, and neither the send nor the post step runs.
        if (FAILED(r) || r == kWavelengthOutOfRange || r == kSlitOutOfRange) return r;
        // Components that share a link would each force the same initialisation. m_forcedInitLinks
        // maps a component's id to its link text so that it runs once per round. With A and B on
        // "GPIB:5", A runs it, B finds the link listed and skips it, and when A asks again the map
        // is cleared and the command runs anew.
        if (c == cmd::init && GetParamLong(in, pid::force_init) != 0) {
            CComVariant unk = GetParam(in, pid::component_interface_ptr);
            std::string id;
            // Reading punkVal is right for VT_DISPATCH too, because IDispatch derives from
            // IUnknown and both pointers share the same place in the variant.
            IUnknown* component = (unk.vt == VT_UNKNOWN || unk.vt == VT_DISPATCH) ? unk.punkVal : nullptr;
            bool haveId = false;
            if (component) {
                IZQSystemReqd* reqd = nullptr;
                if (SUCCEEDED(
                        component->QueryInterface(IZQSystemReqd::uuid, reinterpret_cast<void**>(&reqd))) &&
                    reqd) {
                    BSTR b = nullptr;
                    if (SUCCEEDED(reqd->get_Uniqueid(&b))) {
                        id = qor::com::BstrToUtf8(b);
                        haveId = true;
                    }
                    SysFreeString(b);
                    reqd->Release();
                }
            }
            // Without a unique id the bookkeeping is skipped and the whole command runs.
            if (haveId) {
                // An id that is already listed starts a new round. The whole map is cleared, so
                // the entries of other links go as well.
                if (m_forcedInitLinks.count(id)) m_forcedInitLinks.clear();
                bool forcedBefore = false;
                for (auto& [k, spec] : m_forcedInitLinks)
                    if (spec == m_linkSpec) forcedBefore = true;
                if (forcedBefore) {
                    ZQTrace("[%s] Already forced init on this comm setting[%s]\n", kFn, m_linkSpec.c_str());
                    m_forcedInitLinks[id] = m_linkSpec;
                    // The query only asks whether the component is of this kind, and the pointer
                    // is released at once. Such a component still gets the post step, which fills
                    // out, although nothing was sent for it.
                    IUnknown* mono = nullptr;
                    if (component &&
                        SUCCEEDED(
                            component->QueryInterface(IZQMonoReqd::uuid, reinterpret_cast<void**>(&mono))) &&
                        mono) {
                        mono->Release();
                        ctrl->PostCommandEx(c, in, out);
                    }
                    return S_OK;
                }
                m_forcedInitLinks[id] = m_linkSpec;
            }
        }
        HRESULT s = ctrl->SendCommandEx(c, in);
        // Runs even after a failed send, because some commands are answered only in this step.
        HRESULT p = ctrl->PostCommandEx(c, in, out);
        // A failed read-out must not pass as success with stale data. The base answers E_FAIL from
        // the send step for commands it answers in the post step, so only other send failures count.
        if (SUCCEEDED(r) && FAILED(p)) return p;
        if (SUCCEEDED(r) && FAILED(s) && s != E_FAIL) return s;
        // r is a success code here, since failures left above, and it reaches the caller as it is:
        // S_FALSE from the first step, E_FAIL from the send and S_OK from the post step give
        // S_FALSE.
        return r;
    } catch (const ComError& e) {
        return ReportComError(e, kFn);
    } catch (...) {
        return FromCurrentException();
    }
}

// Runs on the calling thread but stops after the send step. Without PostCommandEx no results are
// collected, so only a pass-through read has this method itself write to out.
HRESULT CZQControllerInterface::ExecuteCommandAsync(zqStdCmdSet command, IZQParameterList* in,
                                                    IZQParameterList* out) {
    const long c = static_cast<long>(command);
    if (!m_controllerObjectPtr) return ReportAtl(E_POINTER, "m_controllerObjectPtr == NULL");
    try {
        if (c >= cmd::pass_thru_send_string && c <= cmd::pass_thru_get_read_tc) {
            ExecutePassThru(c, in, out);
            return S_OK;
        }
        if (m_controllerObjectPtr->RefusesNoNumbers() && HasNoNumber(in))
            return ReportAtl(E_INVALIDARG, "A parameter of the command is no number.");
        HRESULT r = m_controllerObjectPtr->PreCommandEx(c, in);
        if (FAILED(r)) return ReportAtl(r, "Error in PreCommandEx");
        r = m_controllerObjectPtr->SendCommandEx(c, in);
        // Every failed send is reported here, E_FAIL included, which ExecuteCommandEx lets pass.
        if (FAILED(r)) return ReportAtl(r, "Error in SendCommandEx");
        return S_OK;
    } catch (const ComError& e) {
        return ReportComError(e, "CZQControllerInterface::ExecuteCommandAsync");
    } catch (...) {
        return FromCurrentException();
    }
}

// The caller gets a new string and must free it with SysFreeString.
HRESULT CZQControllerInterface::get_PassThruTerminatingSendChar(BSTR* pVal) {
    if (!pVal) return Report(E_POINTER, nullptr, "CZQControllerInterface::get_PassThruTerminatingSendChar");
    *pVal = qor::com::AllocBstr(std::u16string_view(m_passThruSendChar));
    return S_OK;
}

HRESULT CZQControllerInterface::put_PassThruTerminatingSendChar(BSTR newVal) {
    return Guarded([&] {
        // The first character selects how ExecutePassThru ends a string, and an empty text selects
        // null termination. The value takes effect with the next pass-through send.
        m_passThruSendChar = std::u16string(qor::com::BstrView(newVal));
        return S_OK;
    });
}

HRESULT CZQControllerInterface::get_PassThruTerminatingReadChar(BSTR* pVal) {
    if (!pVal) return Report(E_POINTER, nullptr, "CZQControllerInterface::get_PassThruTerminatingReadChar");
    *pVal = qor::com::AllocBstr(std::u16string_view(m_passThruReadChar));
    return S_OK;
}

HRESULT CZQControllerInterface::put_PassThruTerminatingReadChar(BSTR newVal) {
    return Guarded([&] {
        m_passThruReadChar = std::u16string(qor::com::BstrView(newVal));
        return S_OK;
    });
}

HRESULT CZQControllerInterface::ConfigHardware() {
    if (!m_controllerObjectPtr) return ReportAtl(E_POINTER, "m_controllerObjectPtr == NULL");
    try {
        // If the identification throws, the configuration is not read.
        m_controllerObjectPtr->IdentifyHardware();
        m_controllerObjectPtr->ReadHardwareConfig();
    } catch (const ComError& e) {
        return ReportComError(e, "CZQControllerInterface::ConfigHardware");
    } catch (...) {
        return FromCurrentException();
    }
    return S_OK;
}

HRESULT CZQControllerInterface::AddControlledDevice(IUnknown* device) {
    // A null device is accepted without a controller too, because this test comes first.
    if (!device) return S_OK;
    if (!m_controllerObjectPtr) return E_FAIL;
    return Guarded([&] {
        m_controllerObjectPtr->AddControlledDevice(device);
        return S_OK;
    });
}

// ---- diagnostics -------------------------------------------------------------------------------

// A token the controller's diagnostics do not offer.
constexpr const char* kNoSuchVariable = "The controller has no diagnostic variable with this token.";

// The return has to leave the member itself, so the macro must stand outside the lambda given to
// Guarded; inside, it would end only the lambda. It answers a bare E_POINTER, without the error
// text that ExecuteCommandEx reports.
#define ZQHW_NEED_CONTROLLER()                                                                               \
    if (!m_controllerObjectPtr) return E_POINTER

HRESULT CZQControllerInterface::InitializeDiagnostics(VARIANT_BOOL* successful) {
    ZQHW_NEED_CONTROLLER();
    return Guarded([&] { return m_controllerObjectPtr->InitializeDiagnostics(successful); });
}
// Both pointers are checked before the call, so the controller's own method receives no null here.
// The next three enumeration members keep the same rule.
HRESULT CZQControllerInterface::GetFirstBoard(LONG* token, BSTR* description) {
    ZQHW_NEED_CONTROLLER();
    if (!token || !description) return E_POINTER;
    return Guarded([&] { return m_controllerObjectPtr->GetFirstBoard(token, description); });
}
HRESULT CZQControllerInterface::GetNextBoard(LONG* token, BSTR* description) {
    ZQHW_NEED_CONTROLLER();
    if (!token || !description) return E_POINTER;
    return Guarded([&] { return m_controllerObjectPtr->GetNextBoard(token, description); });
}
HRESULT CZQControllerInterface::GetFirstTest(LONG board, LONG* test, BSTR* description) {
    ZQHW_NEED_CONTROLLER();
    if (!test || !description) return E_POINTER;
    return Guarded([&] { return m_controllerObjectPtr->GetFirstTest(board, test, description); });
}
HRESULT CZQControllerInterface::GetNextTest(LONG board, LONG* test, BSTR* description) {
    ZQHW_NEED_CONTROLLER();
    if (!test || !description) return E_POINTER;
    return Guarded([&] { return m_controllerObjectPtr->GetNextTest(board, test, description); });
}
HRESULT CZQControllerInterface::StartTest(LONG board, LONG test) {
    ZQHW_NEED_CONTROLLER();
    return Guarded([&] { return m_controllerObjectPtr->StartTest(board, test); });
}
HRESULT CZQControllerInterface::Abort() {
    ZQHW_NEED_CONTROLLER();
    return Guarded([&] { return m_controllerObjectPtr->Abort(); });
}
// Unlike the board and test members, the variable members hand their pointers to the controller as
// they come, null included.
HRESULT CZQControllerInterface::GetFirstVariable(LONG* token, BSTR* desc, VARIANT* value, LONG* type) {
    ZQHW_NEED_CONTROLLER();
    return Guarded([&] { return m_controllerObjectPtr->GetFirstVariable(token, desc, value, type); });
}
HRESULT CZQControllerInterface::GetNextVariable(LONG* token, BSTR* desc, VARIANT* value, LONG* type) {
    ZQHW_NEED_CONTROLLER();
    return Guarded([&] { return m_controllerObjectPtr->GetNextVariable(token, desc, value, type); });
}
HRESULT CZQControllerInterface::SetVariable(LONG token, VARIANT value) {
    ZQHW_NEED_CONTROLLER();
    const HRESULT hr = Guarded([&] { return m_controllerObjectPtr->SetVariable(token, value); });
    // Only the unknown token gets an error text; other results, successes among them, go back
    // unchanged.
    return hr == kUnknownVariable ? ReportAtl(hr, kNoSuchVariable) : hr;
}
HRESULT CZQControllerInterface::GetVariable(LONG token, BSTR* desc, VARIANT* value, LONG* type) {
    ZQHW_NEED_CONTROLLER();
    // The controller's method takes value before desc, the reverse of this member's own order.
    const HRESULT hr = Guarded([&] { return m_controllerObjectPtr->GetVariable(token, value, desc, type); });
    return hr == kUnknownVariable ? ReportAtl(hr, kNoSuchVariable) : hr;
}
HRESULT CZQControllerInterface::WriteI2C(LONG address, LONG length, VARIANT data) {
    ZQHW_NEED_CONTROLLER();
    // These two members catch for themselves in order to return a link error as its plain code.
    try {
        return m_controllerObjectPtr->WriteI2C(address, length, data);
    } catch (const ComError& e) {
        return e.Error();
    } catch (...) {
        return FromCurrentException();
    }
}
HRESULT CZQControllerInterface::ReadI2C(LONG address, LONG length, VARIANT* data) {
    ZQHW_NEED_CONTROLLER();
    try {
        return m_controllerObjectPtr->ReadI2C(address, length, data);
    } catch (const ComError& e) {
        return e.Error();
    } catch (...) {
        return FromCurrentException();
    }
}

HRESULT CZQControllerInterface::FireDiagnosticEvent(DISPID id, IZQDiagnosticEventInfo* info) {
    qor::com::ConnectionPoint* p = m_cpc ? m_cpc->Point(size_t(0)) : nullptr;
    // Without a connection point or without event data there is nothing to send, and that counts
    // as success.
    if (!p || !info) return S_OK;
    IDispatch* disp = nullptr;
    info->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&disp));
    CComVariant arg(disp);
    // The variant holds a reference of its own, so the one from QueryInterface is given back here
    // and the object still lives through Fire.
    if (disp) disp->Release();
    return p->Fire(id, {arg});
}

HRESULT CZQControllerInterface::Fire_TestStatus(IZQDiagnosticEventInfo* info) {
    // The numbers are dispatch ids and must match the event interface that clients implement: 2
    // for a status, 1 for completion.
    return FireDiagnosticEvent(2, info);
}

HRESULT CZQControllerInterface::Fire_TestComplete(IZQDiagnosticEventInfo* info) {
    return FireDiagnosticEvent(1, info);
}
