/*
 * Lets device code run against the controller framework inside the test process. SetUpCom
 * registers the framework's classes, a logger that stores its lines and a controller class that
 * obeys the script() singleton, so it has to run before a test connects anything. A SimController
 * gives the link its far end by tying a port number to a pseudo-terminal. Commands that reach the
 * scripted controller are recorded as text and take their output from answers the test registered.
 * The log and the script are shared state with a mutex each, because a device's initialisation
 * thread uses them beside the test's own thread.
 */
#include "hw_support.h"

#include "qor/sim/sim.h"
#include "zqhw/controller_base.h"
#include <zq/zqsystemlib.h>

#include <zq/zqcommonobjects_ids.h>

#include <stdexcept>

#include "qor/io/serial.h"
#include "qor/sim/com_sandbox.h"
#include "zqhw/com_objects.h"
#include "zqhw/controller_interface.h"
#include "zqhw/controller_registry.h"

namespace devtest {
namespace {

std::mutex g_logMutex;
std::vector<LogLine> g_log;

// Objects get a fixed tag, as they have no text that stays the same from run to run. A value that
// cannot become a string, such as a byte array, gives "<?>" and so still shows up in a parameter
// text: the USB request row in modes_test.cpp expects 136=<?>.
std::string VarText(const VARIANT& v) {
    CComVariant t;
    if (v.vt == VT_UNKNOWN || v.vt == VT_DISPATCH) return "<object>";
    if (FAILED(VariantChangeType(&t, &v, 0, VT_BSTR))) return "<?>";
    return qor::com::BstrToUtf8(t.bstrVal);
}

} // namespace

// The logger stand-in: records every line.
class RecordingLogger : public qor::com::CComObjectRoot, public IDispatchImpl<RecordingLogger, IZQLogger> {
public:
    BEGIN_COM_MAP(RecordingLogger)
    COM_INTERFACE_ENTRY(IZQLogger)
    COM_INTERFACE_ENTRY(IDispatch)
    END_COM_MAP()
    HRESULT Log(logLevel, BSTR format, BSTR function, VARIANT v1, VARIANT v2, VARIANT v3, VARIANT v4,
                VARIANT v5) override {
        LogLine l{qor::com::BstrToUtf8(format), qor::com::BstrToUtf8(function), {}};
        // Arguments the caller left out are skipped and the rest close up: with only v1 and v3
        // given, values[1] is v3.
        for (VARIANT* v : {&v1, &v2, &v3, &v4, &v5})
            if (!qor::com::IsMissing(*v)) l.values.push_back(VarText(*v));
        // The texts are built before the lock is taken, so a logging thread holds it just for the
        // push.
        std::lock_guard<std::mutex> lock(g_logMutex);
        g_log.push_back(std::move(l));
        return S_OK;
    }
    HRESULT get_FileName(BSTR* p) override { return *p = SysAllocString(u""), S_OK; }
    HRESULT put_FileName(BSTR) override { return S_OK; }
    HRESULT get_FilePath(BSTR* p) override { return *p = SysAllocString(u""), S_OK; }
    HRESULT put_FilePath(BSTR) override { return S_OK; }
    HRESULT get_LoggingLevel(logLevel* p) override { return *p = level, S_OK; }
    HRESULT put_LoggingLevel(logLevel l) override { return level = l, S_OK; }
    HRESULT get_MaxBackupFiles(int* p) override { return *p = 0, S_OK; }
    HRESULT put_MaxBackupFiles(int) override { return S_OK; }
    HRESULT get_MaxFileSizeKB(int* p) override { return *p = 0, S_OK; }
    HRESULT put_MaxFileSizeKB(int) override { return S_OK; }
    // Serves the getter and setter alone: Log does not consult it and records lines of any level.
    logLevel level = static_cast<logLevel>(1);
};

} // namespace devtest

static void InitTestModule(qor::com::ComModule& m) {
    using qor::com::MakeClassEntry;
    m.SetName("ZQDeviceTest");
    zqhw::AddHardwareClasses(m);
    m.AddClass(MakeClassEntry<devtest::RecordingLogger>(CLSID_ZQLoggerInterface,
                                                        "ZQCommonObjects.ZQLoggerInterface.1",
                                                        "ZQCommonObjects.ZQLoggerInterface", "Test logger"));
}
QOR_COM_MODULE_NO_EXPORTS(InitTestModule)

namespace devtest {

// Keeps nothing of its own: what it records and answers lives in script(), which a test can fill
// before a controller exists and read after it has gone.
class ScriptedController : public CZQControllerBase {
public:
    explicit ScriptedController(const CZQControllerComm* comm);
    HRESULT PreCommandEx(long cmd, IZQParameterList* in) override;
    HRESULT SendCommandEx(long cmd, IZQParameterList* in) override;
    HRESULT PostCommandEx(long cmd, IZQParameterList* in, IZQParameterList* out) override;
};

void SetUpCom() {
    static bool done = false;
    if (done) return;
    done = true;
    // Static, because the done flag lets this setup run once and later tests still rely on the
    // sandbox.
    static qor::sim::ComSandbox sandbox({"Relaycom.so", "ZQHardware.so", "ZQCommonObjects.so"});
    if (!sandbox.Ok()) throw std::runtime_error(sandbox.Error());
    for (const CLSID& c : {CLSID_ZQControllerFactory, CLSID_ZQControllerInterface, CLSID_ZQParameterList,
                           CLSID_ZQLoggerInterface}) {
        IClassFactory* f = nullptr;
        if (qor::com::ThisModule().GetClassObject(c, IClassFactory::uuid, reinterpret_cast<void**>(&f)) !=
            S_OK)
            throw std::runtime_error("no class object");
        // The cookie is not kept, as nothing here revokes a registration: the classes stay
        // registered for the tests that follow.
        DWORD cookie = 0;
        if (qor::com::RegisterClassObject(c, f, &cookie) != S_OK)
            throw std::runtime_error("class not registered");
    }
    zqhw::ControllerClass scripted;
    scripted.key = zqhw::ControllerKey::kLegacyModel;
    scripted.value = 3;
    scripted.name = "ScriptedController";
    scripted.make = [](const zqhw::ControllerArgs& a) -> CZQControllerBase* {
        return new ScriptedController(a.comm);
    };
    zqhw::AddControllerClass(scripted);
}

// Hands out a copy made under the lock, so a test can walk the lines while another thread still
// logs.
std::vector<LogLine> Logged() {
    std::lock_guard<std::mutex> lock(g_logMutex);
    return g_log;
}

void ClearLog() {
    std::lock_guard<std::mutex> lock(g_logMutex);
    g_log.clear();
}

// Compares the unexpanded format string, placeholders included; the logged values play no part.
int CountLogged(const std::string& format) {
    int n = 0;
    for (const auto& l : Logged())
        n += l.format == format;
    return n;
}

// ---- scripted controller ----

ScriptedController::ScriptedController(const CZQControllerComm* comm) : CZQControllerBase(comm) {
    m_name = u"Scripted Controller";
}

Script& script() {
    static Script s;
    return s;
}

void AddOut(IZQParameterList* list, long id, const VARIANT& value) {
    list->AddParameter(value, static_cast<zqParamId>(id));
}

// Script holds a mutex and an atomic and cannot be assigned afresh, so its fields are reset one by
// one; a new field needs a line here or it carries over into the next test. initGate points to an
// Event the test owns and must not outlast it. Clearing the pointer does not wake a thread already
// waiting on that Event.
void ResetScript() {
    Script& s = script();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.sent.clear();
    s.answers.clear();
    s.initResult = S_OK;
    s.initGate = nullptr;
    s.initCalls = 0;
}

HRESULT ScriptedController::PreCommandEx(long cmd, IZQParameterList* in) {
    std::lock_guard<std::mutex> lock(script().mutex);
    // The parameters become text at once, so later changes to the list cannot alter the record.
    script().sent.push_back({cmd, ParamsText(in)});
    return S_OK;
}

HRESULT ScriptedController::SendCommandEx(long cmd, IZQParameterList*) {
    if (cmd == 1) {
        // Counted before the wait, so a test that sees initCalls reach 1 knows the command is
        // inside the controller. The script's mutex is not held here, or a held init would block
        // Commands() and the recording of other commands. The result is read after the wait, so it
        // can still be set while the gate is shut.
        ++script().initCalls;
        if (script().initGate) script().initGate->Wait(qor::os::INFINITE);
        return script().initResult;
    }
    return S_OK;
}

HRESULT ScriptedController::PostCommandEx(long cmd, IZQParameterList* in, IZQParameterList* out) {
    std::function<HRESULT(IZQParameterList*, IZQParameterList*)> answer;
    {
        // The answer is copied out under the lock and run without it, so it may use the script
        // itself.
        std::lock_guard<std::mutex> lock(script().mutex);
        auto it = script().answers.find(cmd);
        if (it != script().answers.end()) answer = it->second;
    }
    if (answer) return answer(in, out);
    // Lists the test does not script end at once, as the controller base answers them.
    static const long kLists[] = {129, 130, 139, 140, 142, 143, 144, 145,
                                  146, 147, 151, 152, 153, 154, 155, 156};
    for (long c : kLists)
        if (c == cmd) return CZQControllerBase::PostCommandEx(cmd, in, out);
    return S_OK;
}

std::string ParamsText(IZQParameterList* list) {
    std::string s;
    if (!list) return s;
    // Walking the ids upwards gives the same text whatever order the parameters were added in, for
    // example "15=1 109=5". Absent and empty ids are left out, and an id above 200 would not
    // appear.
    for (long id = 1; id <= 200; ++id) {
        VARIANT raw; // arrays are lent by the list: copied, never cleared
        VariantInit(&raw);
        if (FAILED(list->GetParameterById(static_cast<zqParamId>(id), &raw)) || raw.vt == VT_EMPTY) continue;
        CComVariant v;
        // A lent array is copied so that v has its own to free. Other values are moved in bit by
        // bit: v takes over the string or reference that raw received and releases it at the end
        // of the pass.
        if (raw.vt & VT_ARRAY)
            VariantCopy(&v, &raw);
        else
            static_cast<VARIANT&>(v) = raw;
        if (!s.empty()) s += " ";
        s += std::to_string(id) + "=" + VarText(v);
    }
    return s;
}

std::vector<long> Commands() {
    std::lock_guard<std::mutex> lock(script().mutex);
    std::vector<long> c;
    for (auto& s : script().sent)
        c.push_back(s.command);
    return c;
}

// pty is declared last and so destroyed first, while the instrument it was built on is still
// there.
struct SimController::Impl {
    std::shared_ptr<qor::sim::LegacyController> instrument;
    std::unique_ptr<qor::sim::PtyDevice> pty;
};

SimController::SimController() : impl_(std::make_unique<Impl>()) {
    // Numbers count up from 40 and are not handed out again, so simulators in one process do not
    // share a port.
    static int nextPort = 40;
    port = nextPort++;
    impl_->instrument = std::make_shared<qor::sim::LegacyController>('F', "vTESSELIN 2.5\r");
    impl_->pty = std::make_unique<qor::sim::PtyDevice>(impl_->instrument);
    qor::io::SetSerialDevicePath(port, impl_->pty->Path());
}

SimController::~SimController() {
    // A destructor's body runs before its members go, so the port number stops leading to this pty
    // while the pty still exists.
    qor::io::SetSerialDevicePath(port, "");
}

char SimController::State() const {
    return impl_->instrument->state();
}

} // namespace devtest
