/*
 * Supplies the shared parts of the framework tests: an in-process COM module, a scriptable
 * controller, an event sink and ready-made connection lists. TestClasses registers the controller
 * under several keys, and the framework then creates instances through the registered function. As
 * a test doesn't build these instances itself, it steers and observes them through static members:
 * a step log, forced results, a presence flag and a fault hook. TestClasses resets most of that
 * state when built and removes its registrations when destroyed, so it has to live for as long as
 * a test uses the controller.
 */
#include "support.h"

#include "qor/io/usb.h"
#include "qor/os/text.h"

// The framework's classes, served in process from the server's own table.
static void InitTestModule(qor::com::ComModule& m) {
    m.SetName("ZQHardwareTest");
    zqhw::AddHardwareClasses(m);
}
QOR_COM_MODULE_NO_EXPORTS(InitTestModule)

namespace zqtest {

using namespace zqhw;

// VT_I4 holds 32 bits, so a wider long is narrowed.
CComVariant Long(long n) {
    CComVariant v;
    v.vt = VT_I4;
    v.lVal = static_cast<LONG>(n);
    return v;
}

std::string ListText(IZQParameterList* list, long id) {
    return GetParamText(list, id);
}

// ---- test controller ----

std::atomic<int> TestController::alive{0};
HRESULT TestController::preResult = S_OK;
HRESULT TestController::postResult = S_OK;
bool TestController::present = true;
// Optional hook that runs inside several controller calls, so a test can make the controller fail
// in the middle of an operation.
std::function<void()> TestController::fault;

// One log for all instances, created on first use and so independent of the order in which static
// objects are initialized.
std::vector<std::string>& TestController::Steps() {
    static std::vector<std::string> s;
    return s;
}

TestController::TestController(const CZQControllerComm* comm) : CZQControllerBase(comm) {
    m_name = u"Test Controller";
    ++alive;
}

TestController::~TestController() {
    --alive;
}

// The step is logged before the forced result is looked at, so a refused command still leaves its
// "pre" entry.
HRESULT TestController::PreCommandEx(long cmd, IZQParameterList* in) {
    Steps().push_back("pre " + std::to_string(cmd));
    if (preResult != S_OK) return preResult;
    return CZQControllerBase::PreCommandEx(cmd, in);
}

HRESULT TestController::SendCommandEx(long cmd, IZQParameterList* in) {
    Steps().push_back("send " + std::to_string(cmd));
    if (fault) fault();
    // Init reconnects only when the force_init parameter is non-zero and a controller interface is
    // attached; otherwise it succeeds without touching the link.
    if (cmd == cmd::init) {
        if (GetParamLong(in, pid::force_init) && m_controllerInterface)
            return m_controllerInterface->ReConnectToController();
        return S_OK;
    }
    if (cmd == 171) { // a controller's own failure, raised through the base's error builder
        m_errHandler->ClearError();
        m_errHandler->SetError(E_POINTER, "Converter NULL");
        m_errHandler->AddFunction("TestController::SendCommandEx");
        m_errHandler->ReportErrorInfo();
        return S_OK;
    }
    // Command 170 sends a vendor request over the real link. Only the first of the four reply
    // bytes is kept, in usbReply, until PostCommandEx returns it.
    if (cmd == 170) {
        qor::io::usb::VendorRequestBlock b{1, 2, 0, 0, 0xB0, 0, 1, 2};
        uint8_t reply[4] = {};
        IICommunications* link = m_comm.GetCommunications();
        if (!link) return E_POINTER;
        qor::com::Check(link->ReadDevice(qor::io::usb::kIoctlVendorOrClassRequest,
                                         reinterpret_cast<BYTE*>(&b), sizeof b, reply, sizeof reply));
        usbReply = reply[0];
        return S_OK;
    }
    return CZQControllerBase::SendCommandEx(cmd, in);
}

HRESULT TestController::PostCommandEx(long cmd, IZQParameterList* in, IZQParameterList* out) {
    Steps().push_back("post " + std::to_string(cmd));
    // A forced result returns before anything is added to the output list.
    if (postResult != S_OK) return postResult;
    if (cmd == 170) {
        // Hands the byte saved by SendCommandEx to the caller as parameter 136.
        AddI4(out, 136, usbReply);
        return S_OK;
    }
    return CZQControllerBase::PostCommandEx(cmd, in, out);
}

HRESULT TestController::InitializeDiagnostics(VARIANT_BOOL* successful) {
    if (fault) fault();
    // The board is built once; later calls find the map filled and keep it. Test 2 is added before
    // test 1, so insertion order differs from token order. The map key equals the board's token.
    if (m_boards.empty()) {
        auto b = std::make_unique<CZQBoardDiagnostic>();
        b->SetToken(1);
        b->SetDescription(u"Diag Board 1");
        b->AddTest(2, u"Board 1 - Test 2");
        b->AddTest(1, u"Board 1 - Test 1");
        m_boards[1] = std::move(b);
    }
    return CZQControllerBase::InitializeDiagnostics(successful);
}

HRESULT TestController::DoTest(long board, long test) {
    Steps().push_back("test " + std::to_string(board) + ":" + std::to_string(test));
    if (fault) fault();
    // The reported result is fixed and doesn't depend on the board or test; the log entry, such as
    // "test 1:2", tells them apart.
    return ReportTestResult(1, 0, 12);
}

HRESULT TestController::IdentifyHardware() {
    if (fault) fault();
    return S_OK;
}

bool TestController::IsHardwarePresent() {
    return present;
}

// Registers the same factory under each key, with presence checking only for the USB and lock-in
// entries, then resets the shared controller state so nothing carries over from an earlier test.
TestClasses::TestClasses() {
    auto make = [](const ControllerArgs& a) -> CZQControllerBase* { return new TestController(a.comm); };
    AddControllerClass({ControllerKey::kLegacyModel, 3, "TestController", make});
    AddControllerClass({ControllerKey::kControllerType, kCtSerialEncoder, "TestController", make});
    ControllerClass usb{ControllerKey::kUsbProduct, 7, "TestController", make};
    usb.presenceTest = true;
    usb.absentTrace = "[%s]Unable to Detect Test Controller";
    usb.traceFunction = "test";
    usb.setLinkSpec = true;
    usb.passDeviceName = true;
    AddControllerClass(usb);
    ControllerClass lockin{ControllerKey::kLockinManufacturer, 3, "TestController", make};
    lockin.presenceTest = true;
    AddControllerClass(lockin);
    TestController::Steps().clear();
    TestController::preResult = S_OK;
    TestController::postResult = S_OK;
    TestController::present = true;
    TestController::fault = nullptr;
}

// The removals must match the key pairs registered in the constructor, so change both together.
// The fault hook is dropped because it may capture locals of the finished test.
TestClasses::~TestClasses() {
    TestController::fault = nullptr;
    RemoveControllerClasses(ControllerKey::kLegacyModel, 3);
    RemoveControllerClasses(ControllerKey::kControllerType, kCtSerialEncoder);
    RemoveControllerClasses(ControllerKey::kUsbProduct, 7);
    RemoveControllerClasses(ControllerKey::kLockinManufacturer, 3);
}

// ---- sink ----

HRESULT EventSink::Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) {
    qor::com::DispArgs args(params);
    CComPtr<IZQDiagnosticEventInfo> info;
    // An event without a usable info object is refused and not recorded.
    if (FAILED(args.GetInterface(0, &info.p)) || !info) return E_INVALIDARG;
    Event e{id, 0, "", 0, 0};
    BSTR text = nullptr;
    info->GetStatus(&e.token, &text);
    e.text = qor::com::BstrToUtf8(text);
    // GetStatus hands over a string the caller must free, which is done once the UTF-8 copy
    // exists.
    SysFreeString(text);
    info->GetBoardToken(&e.board);
    info->GetTestToken(&e.test);
    // The lock covers only the append; the calls on the info object are made before it, so no COM
    // call runs while the mutex is held.
    std::lock_guard<std::mutex> lock(mutex);
    events.push_back(e);
    return S_OK;
}

// ---- parameter lists ----

CComPtr<IZQParameterList> SerialParams(int port, long controllerType) {
    auto l = NewList();
    AddI4(l, pid::comm_type, kCommSerial);
    // The serial port goes in as text, like the other serial settings, whereas the GPIB, IP and
    // USB lists store their number as an integer.
    AddParam(l, pid::comm_port_num, Text(qor::os::Latin1ToWide(std::to_string(port))));
    AddParam(l, pid::comm_bRate, Text(u"9600"));
    AddParam(l, pid::comm_databits, Text(u"8"));
    AddParam(l, pid::comm_paritybits, Text(u"0"));
    AddParam(l, pid::comm_stopbits, Text(u"0"));
    // A controller type of 0 leaves the parameter out instead of storing a zero.
    if (controllerType) AddI4(l, pid::controller_type, controllerType);
    return l;
}

CComPtr<IZQParameterList> GpibParams(int address) {
    auto l = NewList();
    AddI4(l, pid::comm_type, kCommGpib);
    // The GPIB address travels under the port number parameter.
    AddI4(l, pid::comm_port_num, address);
    return l;
}

CComPtr<IZQParameterList> IpParams(uint16_t port) {
    auto l = NewList();
    AddI4(l, pid::comm_type, kCommIp);
    AddI4(l, pid::comm_port_num, port);
    // The loopback address keeps the connection on the test machine.
    AddParam(l, pid::comm_device_name, Text(u"127.0.0.1"));
    return l;
}

CComPtr<IZQParameterList> UsbParams(int product) {
    auto l = NewList();
    AddI4(l, pid::comm_type, kCommUsb);
    // The USB product number also uses the port number parameter, so the communication type
    // decides how that value is read.
    AddI4(l, pid::comm_port_num, product);
    return l;
}

} // namespace zqtest
