// CZQDevice: construction, the controller connection, the initialisation thread and its bounded
// waits, events to the owner, pass-through and address commands, the developer log.
#include "zqdev/device.h"

#include "zqdev/triggers.h"

#include <cstdio>
#include <ctime>
#include <thread>

#include "device_internal.h"
#include "qor/os/clock.h"
#include "qor/os/error.h"
#include "qor/os/file.h"
#include "qor/os/messages.h"
#include "qor/os/paths.h"

using qor::com::Check;
using qor::com::CheckPointer;
using namespace zqdev::detail;

// ---- the initialisation thread's shared state ----

struct CZQDevice::InitThread {
    std::thread thread;
    qor::os::Event done{true, false};
    std::atomic<bool> cancel{false};
    std::mutex mutex; // guards device
    CZQDevice* device = nullptr;
    long id = 0;
    uint64_t generation = 0; // the Initialize call that started it

    bool Finished() { return done.Wait(0) == qor::os::WAIT_OBJECT_0; }
    // Joins a finished thread; lets an unfinished one run on alone (it keeps this state alive).
    void Release() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            device = nullptr;
        }
        if (!thread.joinable()) return;
        if (Finished())
            thread.join();
        else
            thread.detach();
    }
};

namespace {
std::atomic<long> g_threadIds{0};

void InitThreadProc(std::unique_ptr<CZQThreadParams> record, std::shared_ptr<CZQDevice::InitThread> self,
                    bool emulating);
} // namespace

// ---- construction ----

CZQDevice::CZQDevice(qor::os::HWND eventWindow) : m_eventWindow(eventWindow) {
    m_inParams = TryCreateByProgId<IZQParameterList>(u"ZQHardware.ZQParameterList");
    m_outParams = TryCreateByProgId<IZQParameterList>(u"ZQHardware.ZQParameterList");
    m_defaultHelpPath = qor::os::WindowsFolder() + "\\Help";
    m_helpFilesPath = m_defaultHelpPath;
    m_logger = TryCreateByProgId<IZQLogger>(u"ZQCommonObjects.ZQLoggerInterface");
    if (m_logger) m_logger.QueryInterface(&m_logSwitch);
    m_logSwitchOf = m_logger.p;
    m_errHandler = std::make_unique<CZQErrHandler>(0, nullptr);
    m_errHandler->SetDisplayMode(zqDefaultMode);
    try {
        SetConverter();
    } catch (const ComError&) {
    }
    m_commParams.bRate = 19200;
    m_commParams.parityBits = 0;
    m_commParams.databits = 8;
    m_commParams.stopBits = 0;
    m_commParams.commType = 1;
    m_commParams.portNum = 1;
    m_commParams.deviceName = CComVariant(u"Unknown");
    m_deviceNumber = 1;
    InitDeveloperLog();
}

CZQDevice::~CZQDevice() {
    for (auto* t : {&m_initThread, &m_finishing}) {
        if (*t) {
            (*t)->cancel = true;
            (*t)->Release();
            t->reset();
        }
    }
    if (m_inParams) m_inParams->Clear();
    if (m_outParams) m_outParams->Clear();
    if (m_controllerFactory) {
        try {
            ReleaseDeviceInterface();
        } catch (const ComError&) {
        }
        m_controllerFactory->Release();
        m_controllerFactory = nullptr;
    }
    DropOwner();
    m_inputTriggers.clear();
    m_outputTriggers.clear();
    m_supportedUnits.clear();
    m_operatingModes.clear();
    m_converter.Release();
}

const VARIANT& CZQDevice::Missing() {
    static const CComVariant missing = CComVariant::Missing();
    return missing;
}

bool CZQDevice::LogWanted(logLevel level) {
    if (!m_logger) return false;
    if (m_logSwitchOf != m_logger.p) { // another logger was given: ask it
        m_logSwitch.Release();
        m_logger.QueryInterface(&m_logSwitch);
        m_logSwitchOf = m_logger.p;
    }
    return !m_logSwitch || m_logSwitch->Writes(level) == S_OK;
}

void CZQDevice::Log(logLevel level, const char* format, const char* function, const VARIANT& v1,
                    const VARIANT& v2, const VARIANT& v3, const VARIANT& v4, const VARIANT& v5) {
    if (!LogWanted(level)) return;
    CComBSTR f(format), fn(function);
    m_logger->Log(level, f, fn, v1, v2, v3, v4, v5);
}

void CZQDevice::ReportError(HRESULT hr, const std::string& text, const char* function) {
    m_errHandler->ClearError();
    // The text may carry registry or client text: it is taken literally, never as a format.
    m_errHandler->SetError(hr, text.empty() ? nullptr : Literal(text).c_str());
    m_errHandler->AddFunction(function);
    m_errHandler->DisplayError();
    m_errHandler->ReportErrorInfo();
    throw ComError(hr); // not reached: the builder raises
}

void CZQDevice::ReportComError(const ComError& e, const char* function) {
    m_errHandler->ClearError();
    m_errHandler->SetComError(e);
    m_errHandler->AddFunction(function);
    m_errHandler->DisplayError();
    m_errHandler->ReportErrorInfo();
    throw ComError(e);
}

void CZQDevice::FillInputs(IZQParameterList* list, bool deviceNumber, CommandInputs inputs) {
    CheckPointer(list);
    Check(list->Clear());
    if (deviceNumber)
        Check(list->AddParameter(CComVariant(static_cast<int32_t>(m_deviceNumber)), zq_pid_device_number));
    for (const auto& [id, value] : inputs)
        Check(list->AddParameter(value, id));
}

void CZQDevice::CheckControllerResult(HRESULT hr) {
    if (SUCCEEDED(hr)) return;
    // The thread's error information belongs to this failure only when the controller says it
    // publishes error information; otherwise it is stale (left by an earlier call) and dropped.
    IErrorInfo* info = nullptr;
    GetErrorInfo(0, &info);
    CComPtr<ISupportErrorInfo> support;
    const bool own = m_controller &&
                     SUCCEEDED(m_controller->QueryInterface(ISupportErrorInfo::uuid,
                                                            reinterpret_cast<void**>(&support))) &&
                     support && support->InterfaceSupportsErrorInfo(IZQControllerInterface::uuid) == S_OK;
    if (info && !own) {
        info->Release();
        info = nullptr;
    }
    throw ComError(hr, info, false);
}

// Under the command lock (the caller holds it).
HRESULT CZQDevice::Send(zqStdCmdSet command, CommandInputs inputs, bool deviceNumber) {
    CheckPointer(m_outParams);
    Check(m_outParams->Clear());
    FillInputs(m_inParams, deviceNumber, inputs);
    // The input list keeps no reference to the caller's values once the command has run.
    struct Empty {
        IZQParameterList* list;
        ~Empty() { list->Clear(); }
    } empty{m_inParams};
    CheckPointer(m_controller);
    return m_controller->ExecuteCommandEx(command, m_inParams, m_outParams);
}

std::vector<CComVariant> CZQDevice::Transact(zqStdCmdSet command, CommandInputs inputs,
                                             CommandOutputs outputs, bool deviceNumber) {
    qor::os::CriticalSectionLock lock(m_commandLock);
    CheckControllerResult(Send(command, inputs, deviceNumber));
    std::vector<CComVariant> answers;
    answers.reserve(outputs.size());
    for (const auto& [id, type] : outputs) {
        CComVariant v = GetOut(id);
        if (type != VT_EMPTY) VariantChangeType(&v, &v, 0, type);
        answers.push_back(std::move(v));
    }
    return answers;
}

HRESULT CZQDevice::TransactResult(zqStdCmdSet command, CommandInputs inputs, bool deviceNumber) {
    qor::os::CriticalSectionLock lock(m_commandLock);
    return Send(command, inputs, deviceNumber);
}

void CZQDevice::AttachController(IZQControllerInterface* controller) {
    qor::os::CriticalSectionLock lock(m_commandLock);
    m_controller = controller;
}

void CZQDevice::ConfigureControllerHardware() {
    qor::os::CriticalSectionLock lock(m_commandLock);
    CheckPointer(m_controller);
    CheckControllerResult(m_controller->ConfigHardware());
}

CComVariant CZQDevice::GetOut(zqParamId id) {
    CheckPointer(m_outParams);
    // The list lends its arrays (it keeps them): those are copied, every other value is ours.
    VARIANT raw;
    VariantInit(&raw);
    Check(m_outParams->GetParameterById(id, &raw));
    CComVariant v;
    if (raw.vt & VT_ARRAY) {
        Check(VariantCopy(&v, &raw));
    } else {
        static_cast<VARIANT&>(v) = raw;
    }
    return v;
}

// ---- link description and connection ----

bool CZQDevice::VariantToLong(const VARIANT& v, long* out) {
    return zq::VariantToLong(v, out);
}

HRESULT CZQDevice::OpenCommunicationsEx(zqCommType commType, long portNum, VARIANT deviceName, VARIANT bRate,
                                        VARIANT databits, VARIANT parityBits, VARIANT stopBits) {
    m_commParams = ZQDeviceCommParams{};
    m_commParams.commType = commType;
    m_commParams.portNum = portNum;
    if (deviceName.vt != VT_ERROR) m_commParams.deviceName = deviceName;
    // Every numeric field is converted (a baud rate given as text or a double is not read as raw bits).
    long v = 0;
    if (bRate.vt != VT_ERROR && VariantToLong(bRate, &v)) m_commParams.bRate = v;
    if (databits.vt != VT_ERROR && VariantToLong(databits, &v)) m_commParams.databits = v;
    if (parityBits.vt != VT_ERROR && VariantToLong(parityBits, &v)) m_commParams.parityBits = v;
    if (stopBits.vt != VT_ERROR && VariantToLong(stopBits, &v)) m_commParams.stopBits = v;
    return S_OK;
}

HRESULT CZQDevice::GetCommParams(LONG* commType, LONG* portNum, VARIANT* deviceName, VARIANT* bRate,
                                 VARIANT* databits, VARIANT* parityBits, VARIANT* stopBits) {
    if (!commType || !portNum) return E_POINTER;
    *commType = m_commParams.commType;
    *portNum = m_commParams.portNum;
    if (deviceName) VariantCopy(deviceName, &m_commParams.deviceName);
    auto put = [](VARIANT* out, LONG value) {
        if (!out) return;
        VariantClear(out);
        out->vt = VT_I4;
        out->lVal = value;
    };
    put(bRate, m_commParams.bRate);
    put(databits, m_commParams.databits);
    put(parityBits, m_commParams.parityBits);
    put(stopBits, m_commParams.stopBits);
    return S_OK;
}

HRESULT CZQDevice::OpenCommunications() {
    const char* fn = "CZQDevice::OpenCommunications";
    if (m_commParams.commType == 0) ReportError(E_FAIL, "", fn);
    const bool comInit = SUCCEEDED(CoInitialize(nullptr));
    struct Uninit {
        bool on;
        ~Uninit() {
            if (on) CoUninitialize();
        }
    } uninit{comInit};
    CLSID clsid{};
    if (FAILED(CLSIDFromProgID(u"ZQHardware.ZQControllerFactory", &clsid))) return S_OK;
    if (!m_controllerFactory) {
        HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IZQControllerFactory::uuid,
                                      reinterpret_cast<void**>(&m_controllerFactory));
        if (FAILED(hr)) {
            m_controllerFactory = nullptr;
            ReportError(hr, "", fn);
        }
    }
    IUnknown* owner = m_deviceInterface;
    if (owner) owner->AddRef();
    struct Drop {
        IUnknown* p;
        ~Drop() {
            if (p) p->Release();
        }
    } drop{owner};
    try {
        qor::os::CriticalSectionLock lock(m_commandLock);
        CComVariant ownerVar;
        ownerVar.vt = VT_UNKNOWN;
        ownerVar.punkVal = owner;
        if (owner) owner->AddRef();
        FillInputs(m_inParams, false,
                   {{zq_pid_component_interface_ptr, ownerVar},
                    {zq_pid_comm_type, I4(m_commParams.commType)},
                    {zq_pid_comm_port_num, I4(m_commParams.portNum)},
                    {zq_pid_comm_device_name, m_commParams.deviceName},
                    {zq_pid_device_manufacturer_id, I4(m_manufacturerId)},
                    {zq_pid_controller_type, I4(m_controllerType)}});
        auto add = [&](zqParamId id, const CComVariant& v) { Check(m_inParams->AddParameter(v, id)); };
        if (m_commParams.commType == 2) {
            add(zq_pid_comm_bRate, I4(m_commParams.bRate));
            add(zq_pid_comm_stopbits, I4(m_commParams.stopBits));
            add(zq_pid_comm_databits, I4(m_commParams.databits));
            add(zq_pid_comm_paritybits, I4(m_commParams.parityBits));
        } else if (m_commParams.commType == 4) {
            add(zq_pid_serial_num_string, CComVariant(m_serialNumber.c_str()));
            add(zq_pid_dev_prefix_string, CComVariant(m_devicePrefix.c_str()));
        }
        // The link description is the factory's input only: the list is emptied however it ends.
        struct Empty {
            IZQParameterList* list;
            ~Empty() { list->Clear(); }
        } empty{m_inParams};
        CComPtr<IZQControllerInterface> controller;
        Check(m_controllerFactory->GetControllerInterface(m_inParams, &controller));
        m_controller = controller;
        Check(m_controller->AddControlledDevice(m_deviceInterface));
    } catch (const ComError& e) {
        ReportComError(e, fn);
    }
    return S_OK;
}

HRESULT CZQDevice::SetDeviceInterface(IUnknown* owner) {
    if (owner) owner->AddRef();
    DropOwner();
    m_deviceInterface = owner;
    m_ownerCounted = true;
    return S_OK;
}

void CZQDevice::SetOwnerInterface(IUnknown* owner) {
    DropOwner();
    m_deviceInterface = owner;
    m_ownerCounted = false;
}

void CZQDevice::DropOwner() {
    if (m_deviceInterface && m_ownerCounted) m_deviceInterface->Release();
    m_deviceInterface = nullptr;
}

HRESULT CZQDevice::ReleaseDeviceInterface() {
    if (m_controllerFactory && m_controller) {
        IZQControllerInterface* copy = m_controller;
        copy->AddRef();
        HRESULT hr = m_controllerFactory->ReleaseControllerInterface(&copy);
        if (copy) copy->Release();
        Check(hr);
    }
    DropOwner();
    return S_OK;
}

HRESULT CZQDevice::CloseCommunications() {
    try {
        ReleaseDeviceInterface();
    } catch (const ComError&) {
    }
    // The last holder of the controller closes its link with it.
    AttachController(nullptr);
    return S_OK;
}

// ---- initialisation ----

HRESULT CZQDevice::SetInitializeComplete(long value) {
    qor::os::CriticalSectionLock lock(m_initCompleteLock);
    m_initComplete = static_cast<VARIANT_BOOL>(value);
    return S_OK;
}

void CZQDevice::MarkInitialised(uint64_t generation) {
    qor::os::CriticalSectionLock lock(m_initCompleteLock);
    if (!m_ended && generation == m_initGeneration) m_initComplete = -1;
}

HRESULT CZQDevice::GetInitializeComplete(VARIANT_BOOL* done) {
    if (!done) return E_POINTER;
    qor::os::CriticalSectionLock lock(m_initCompleteLock);
    *done = m_initComplete;
    return S_OK;
}

bool CZQDevice::InitThreadRunning() const {
    for (auto* t : {&m_initThread, &m_finishing})
        if (*t && !(*t)->Finished()) return true;
    return false;
}

void CZQDevice::ReapThreads() {
    if (m_finishing && m_finishing->Finished()) {
        m_finishing->Release();
        m_finishing.reset();
    }
}

HRESULT CZQDevice::Initialize(VARIANT forceInit, VARIANT emulate) {
    const char* fn = "CZQDevice::Initialize";
    uint64_t generation = 0;
    {
        // An earlier initialisation's thread that ends from now on no longer marks the device.
        qor::os::CriticalSectionLock lock(m_initCompleteLock);
        m_initComplete = 0;
        m_ended = false;
        generation = ++m_initGeneration;
    }
    if (m_commParams.commType == 0) ReportError(E_FAIL, "m_commParams.commType == no_comm", fn);
    try {
        CComVariant force(forceInit), emul(emulate);
        if (force.vt == VT_ERROR) force = CComVariant(false);
        if (emul.vt == VT_ERROR) emul = CComVariant(false);
        if (emul.vt == VT_BOOL && emul.boolVal != 0)
            m_emulating = 1;
        else if (emul.vt != VT_BOOL) {
            CComVariant b;
            if (SUCCEEDED(VariantChangeType(&b, &emul, 0, VT_BOOL)) && b.boolVal) m_emulating = 1;
        }
        // The wait answers S_OK: a thread it gave up on is kept as finishing and waited for below.
        (void)WaitForActiveThreads();
        // A thread that a wait gave up on, or that is still returning from its message, must end
        // before a new one may use the parameter lists.
        if (const auto finishing = m_finishing; finishing && !finishing->Finished())
            qor::os::WaitPumping({&finishing->done}, zqdev::kInitWaitSliceMs);
        ReapThreads();
        if (m_finishing)
            ReportError(E_FAIL, "The previous initialization of the device is still running.", fn);
        CComVariant owner;
        owner.vt = VT_UNKNOWN;
        owner.punkVal = m_deviceInterface;
        if (m_deviceInterface) m_deviceInterface->AddRef();

        auto record = std::make_unique<CZQThreadParams>(this, m_eventWindow);
        record->m_eventInfo = TryCreateByProgId<IZQEventInfo>(u"ZQCommonObjects.ZQEventInfo");
        CheckPointer(record->m_eventInfo);
        // The thread's command travels on lists of its own: the device's commands may run meanwhile.
        record->m_inParams = TryCreateByProgId<IZQParameterList>(u"ZQHardware.ZQParameterList");
        record->m_outParams = TryCreateByProgId<IZQParameterList>(u"ZQHardware.ZQParameterList");
        CheckPointer(record->m_outParams);
        FillInputs(record->m_inParams, true,
                   {{zq_pid_force_init, force}, {zq_pid_component_interface_ptr, owner}});
        {
            qor::os::CriticalSectionLock lock(m_commandLock);
            record->m_controller = m_controller;
        }
        record->m_command = zq_std_init;
        record->m_message = zqdev::kMsgInitialized;

        auto state = std::make_shared<InitThread>();
        state->device = this;
        state->id = ++g_threadIds;
        state->generation = generation;
        try {
            state->thread = std::thread(InitThreadProc, std::move(record), state, m_emulating != 0);
        } catch (const std::system_error&) {
            Log(zqBasicLogging, "%s THREADING: unable to start the initialization thread [%s][%s]", fn,
                Utf16Var(m_name), Utf16Var(m_uniqueId));
            ReportError(E_FAIL, "Unable to start the initialization thread.", fn);
        }
        m_initThread = state;
        Log(zqIntermediateLogging, "%s THREADING: ID [%d] [%s] [%s]\n", fn, CComVariant(int32_t(state->id)),
            Utf16Var(m_name), Utf16Var(m_uniqueId));
    } catch (const ComError& e) {
        return e.Error();
    }
    return S_OK;
}

HRESULT CZQDevice::WaitForActiveThreads() {
    const char* fn = "CZQDevice::WaitForActiveThreads";
    ReapThreads();
    if (!m_initThread) return S_OK;
    // Held here: the thread's message, served by this wait, hands it on to m_finishing.
    const std::shared_ptr<InitThread> thread = m_initThread;
    const CComVariant id(int32_t(thread->id));
    Log(zqBasicLogging, "%s THREADING:ID[%ld] Initialization Active.  Waiting for init to complete[%s][%s]",
        fn, id, Utf16Var(m_name), Utf16Var(m_uniqueId));
    uint32_t elapsed = 0;
    int failures = 0;
    bool done = false;
    while (!done) {
        // The thread ends with a message sent to this (the owner's) thread: the wait serves it,
        // or both would wait for each other until the wait gives up.
        uint32_t r = qor::os::WaitPumping({&thread->done}, zqdev::kInitWaitSliceMs);
        if (r == qor::os::WAIT_OBJECT_0) {
            done = true;
        } else if (r == qor::os::WAIT_FAILED) {
            Log(zqBasicLogging, "%s THREADING: ID[%ld] Wait Failed:[%ld] [%s][%s]", fn, id,
                CComVariant(int32_t(qor::os::GetLastError())), Utf16Var(m_name), Utf16Var(m_uniqueId));
            // A wait that keeps failing is given up like one that keeps timing out.
            if (++failures >= zqdev::kInitWaitMaxFailures) done = true;
        } else if (elapsed >= zqdev::kInitWaitAbandonMs) {
            done = true;
            Log(zqBasicLogging, "%s THREADING: ID[%ld] Abandoning wait [%ld][%s][%s]", fn, id,
                CComVariant(int32_t(qor::os::GetLastError())), Utf16Var(m_name), Utf16Var(m_uniqueId));
        } else {
            Log(zqBasicLogging,
                "%s THREADING: ID[%ld] Initialization Active.  Continuing to wait for init to "
                "complete[%s][%s]",
                fn, id, Utf16Var(m_name), Utf16Var(m_uniqueId));
            elapsed += zqdev::kInitWaitSliceMs;
        }
    }
    // The thread may still be running (abandoned, or blocked in its message to the owner): it is
    // kept so that no second thread starts on the same parameter lists before it has ended.
    if (m_finishing && m_finishing->Finished()) ReapThreads();
    if (!m_initThread) {
        // Its message was served meanwhile and handed it on already.
    } else if (!m_finishing)
        m_finishing = std::move(m_initThread);
    else if (m_initThread->Finished()) {
        m_initThread->Release();
    } else {
        m_initThread->Release(); // two unfinished threads cannot happen (Initialize refuses); be safe
    }
    m_initThread.reset();
    ReapThreads();
    return S_OK;
}

HRESULT CZQDevice::Shutdown(long msToWait) {
    // A cooperative stop: the thread skips whatever it has not begun (the command, the message),
    // and the wait is bounded. A thread blocked in its controller is left to end on its own.
    for (auto* t : {&m_initThread, &m_finishing}) {
        if (!*t) continue;
        (*t)->cancel = true;
        if ((*t)->done.Wait(msToWait < 0 ? 0 : static_cast<uint32_t>(msToWait)) != qor::os::WAIT_OBJECT_0)
            Log(zqBasicLogging, "%s THREADING: ID[%ld] did not stop in time [%s][%s]", "CZQDevice::Shutdown",
                CComVariant(int32_t((*t)->id)), Utf16Var(m_name), Utf16Var(m_uniqueId));
    }
    if (m_initThread) {
        if (!m_finishing)
            m_finishing = std::move(m_initThread);
        else {
            m_initThread->Release();
            m_initThread.reset();
        }
    }
    ReapThreads();
    return S_OK;
}

HRESULT CZQDevice::Uninitialize() {
    // The wait answers S_OK: a thread it gave up on is kept as finishing and ends on its own.
    (void)WaitForActiveThreads();
    {
        // No longer initialised, whoever holds the object; a thread the wait gave up on may end
        // later and no longer marks the device initialised.
        qor::os::CriticalSectionLock lock(m_initCompleteLock);
        m_initComplete = 0;
        m_ended = true;
    }
    ReleaseDeviceInterface();
    return S_OK;
}

namespace {
void InitThreadProc(std::unique_ptr<CZQThreadParams> record, std::shared_ptr<CZQDevice::InitThread> self,
                    bool emulating) {
    qor::os::SetCurrentThreadName("ZQDeviceInit");
    CoInitialize(nullptr);
    HRESULT status = S_OK;
    if (self->cancel) {
        status = E_ABORT;
    } else if (!record->m_controller) {
        // Without a controller only an emulating device initialises successfully.
        status = emulating ? S_OK : E_POINTER;
    } else {
        try {
            status = record->m_controller->ExecuteCommandEx(record->m_command, record->m_inParams,
                                                            record->m_outParams);
        } catch (const ComError& e) {
            status = e.Error();
        } catch (const std::exception&) {
            status = E_FAIL;
        }
    }
    // The controller (and the link it holds open) is let go before anyone is told the command has
    // ended: an owner that ends the device on that news, and opens the port again, finds it free.
    record->m_controller.Release();
    IZQEventInfo* info = record->m_eventInfo.Detach();
    if (info) info->put_Description(CComBSTR(u"Initialization"));
    if (!self->cancel && info && qor::os::IsMessageTarget(record->m_eventWindow)) {
        // The reference passes with the message; the owner's handler releases it.
        qor::os::SendMessage(record->m_eventWindow, record->m_message, static_cast<qor::os::WPARAM>(status),
                             reinterpret_cast<qor::os::LPARAM>(info));
    } else if (info) {
        info->Release();
    }
    {
        std::lock_guard<std::mutex> lock(self->mutex);
        if (self->device) self->device->MarkInitialised(self->generation);
    }
    record.reset();
    CoUninitialize();
    self->done.Set();
}
} // namespace

// ---- events ----

HRESULT CZQDevice::OnInitialized(uint32_t, qor::os::WPARAM, qor::os::LPARAM, BOOL&) {
    // The thread is ending (it returns from its message next): keep it until it has.
    ReapThreads();
    // The message is the running initialisation's: it marks its own generation (a thread a wait
    // gave up on, no longer the running one, marks nothing).
    const uint64_t generation = m_initThread ? m_initThread->generation : 0;
    if (m_initThread) {
        if (!m_finishing)
            m_finishing = std::move(m_initThread);
        else
            m_initThread->Release(); // cannot happen (Initialize refuses then); never drop a joinable thread
        m_initThread.reset();
    }
    // The initialisation has ended even when building a table fails (the failure goes on to
    // the event window, whose Initialize event carries it).
    struct Complete {
        CZQDevice* device;
        uint64_t generation;
        ~Complete() { device->MarkInitialised(generation); }
    } complete{this, generation};
    AddSupportedOperatingModes();
    InitializeInputTriggers();
    InitializeOutputTriggers();
    Log(zqBasicLogging, "%s EVENT: CZQDevice::OnInitialized[%s][%s]", "CZQDevice::OnInitialized",
        Utf16Var(m_name), Utf16Var(m_uniqueId));
    return S_OK;
}

HRESULT CZQDevice::OnStatus(uint32_t, qor::os::WPARAM, qor::os::LPARAM, BOOL&) {
    Log(zqBasicLogging, "EVENT: CZQDevice::OnStatus[%s][%s]", "CZQDevice::OnStatus", Utf16Var(m_name),
        Utf16Var(m_uniqueId));
    return S_OK;
}

HRESULT CZQDevice::OnCriticalError(uint32_t, qor::os::WPARAM, qor::os::LPARAM, BOOL&) {
    Log(zqBasicLogging, "%s EVENT: CZQDevice::OnCriticalError[%s][%s]", "CZQDevice::OnCriticalError",
        Utf16Var(m_name), Utf16Var(m_uniqueId));
    return S_OK;
}

HRESULT CZQDevice::OnUpdate(uint32_t, qor::os::WPARAM, qor::os::LPARAM, BOOL&) {
    Log(zqBasicLogging, "%s EVENT: CZQDevice::OnUpdate[%s][%s]", "CZQDevice::OnUpdate", Utf16Var(m_name),
        Utf16Var(m_uniqueId));
    return S_OK;
}

void CZQDevice::SendUpdateEvent(const std::u16string& text, long status) {
    std::u16string description = m_name + u": " + text;
    CComPtr<IZQEventInfo> info = TryCreateByProgId<IZQEventInfo>(u"ZQCommonObjects.ZQEventInfo");
    CheckPointer(info);
    Check(info->put_Description(CComBSTR(std::u16string_view(description))));
    if (!qor::os::IsMessageTarget(m_eventWindow)) return; // no owner window: nobody to tell
    qor::os::SendMessage(m_eventWindow, zqdev::kMsgStatus, static_cast<qor::os::WPARAM>(status),
                         reinterpret_cast<qor::os::LPARAM>(info.Detach()));
}

void CZQDevice::SetEmulating(BOOL value) {
    // The unique id is a value of the line, never part of its format.
    Log(zqBasicLogging, value ? "%s %s Emulation Mode Set ON" : "%s %s Emulation Mode Set OFF",
        "CZQDevice::SetEmulating", Utf16Var(m_uniqueId));
    m_emulating = value;
}

HRESULT CZQDevice::CheckLightPath(long, long, VARIANT_BOOL* ok) {
    if (!ok) return E_POINTER;
    *ok = 1;
    return S_OK;
}

// ---- pass-through, address, serial number ----

HRESULT CZQDevice::SendString(BSTR text, VARIANT count) {
    if (!HasController()) return S_OK;
    try {
        Transact(
            zq_std_pass_thru_send_string,
            {{zq_pid_pass_thru_string, CComVariant(text ? text : u"")}, {zq_pid_pass_thru_char_count, count}},
            {}, false);
    } catch (const ComError& e) {
        ReportComError(e, "CZQDevice::SendString");
    }
    return S_OK;
}

HRESULT CZQDevice::ReadString(long* count, std::u16string* text) {
    if (!HasController()) return S_OK;
    try {
        const CComVariant v =
            Transact(zq_std_pass_thru_read_string, {{zq_pid_pass_thru_char_count, I4(count ? *count : 0)}},
                     {{zq_pid_pass_thru_string, VT_BSTR}}, false)[0];
        if (text && v.vt == VT_BSTR) *text = std::u16string(v.bstrVal, SysStringLen(v.bstrVal));
    } catch (const ComError& e) {
        ReportComError(e, "CZQDevice::ReadString");
    }
    return S_OK;
}

HRESULT CZQDevice::GetFirmwareVersion(BSTR* version) {
    if (!version) return E_POINTER;
    if (!HasController()) {
        *version = SysAllocString(u"Emulating Device");
        return S_OK;
    }
    try {
        const CComVariant v =
            Transact(zq_std_get_firmware_version, {}, {{zq_pid_firmware_version, VT_BSTR}}, false)[0];
        *version = v.vt == VT_BSTR ? SysAllocString(v.bstrVal) : SysAllocString(u"");
    } catch (const ComError& e) {
        ReportComError(e, "CZQDevice::GetFirmwareVersion");
    }
    return S_OK;
}

HRESULT CZQDevice::RebootDevice() {
    if (!HasController()) return S_OK;
    try {
        Transact(zq_std_device_hardware_reboot);
    } catch (const ComError& e) {
        ReportComError(e, "CZQDevice::RebootDevice");
    }
    return S_OK;
}

HRESULT CZQDevice::CanDeviceChangeAddress(VARIANT_BOOL* canChange) {
    if (!canChange) return E_POINTER;
    *canChange = 0;
    if (!HasController()) return S_OK;
    try {
        const auto r = Transact(zq_std_device_can_set_hardware_address, {},
                                {{zq_pid_value_token, VT_I4}, {zq_pid_parameter_value, VT_BOOL}});
        if (r[0].vt == VT_I4) m_hardwareAddressType = r[0].lVal;
        if (r[1].vt == VT_BOOL) *canChange = r[1].boolVal;
    } catch (const ComError& e) {
        ReportComError(e, "CZQDevice::SetDeviceAddress");
    }
    return S_OK;
}

HRESULT CZQDevice::SetDeviceAddress(VARIANT address) {
    if (!HasController()) return S_OK;
    try {
        Transact(zq_std_device_set_hardware_address, {{zq_pid_parameter_value, address}});
    } catch (const ComError& e) {
        ReportComError(e, "CZQDevice::SetDeviceAddress");
    }
    return S_OK;
}

HRESULT CZQDevice::GetDeviceAddress(VARIANT* address) {
    if (!address) return E_POINTER;
    if (!HasController()) return S_OK;
    try {
        CComVariant v =
            Transact(zq_std_device_get_hardware_address, {}, {{zq_pid_parameter_value, VT_EMPTY}})[0];
        VariantClear(address);
        v.Detach(address);
    } catch (const ComError& e) {
        ReportComError(e, "CZQDevice::GetDeviceAddress");
    }
    return S_OK;
}

HRESULT CZQDevice::TalkUSB(long request, long index, long value, long length, long direction, VARIANT* data) {
    if (!HasController()) return S_OK;
    if (!data) return E_POINTER;
    // A request never claims more bytes than the array it travels with.
    const long bytes = ArrayBytes(*data);
    if (length < 0 || (bytes >= 0 && length > bytes)) return E_INVALIDARG;
    CComVariant v = Transact(zq_std_device_talk_usb,
                             {{zq_pid_usb_request, I4(request)},
                              {zq_pid_usb_value, I4(value)},
                              {zq_pid_usb_index, I4(index)},
                              {zq_pid_usb_length, I4(length)},
                              {zq_pid_usb_direction, I4(direction)},
                              {zq_pid_usb_data, *data}},
                             {{zq_pid_usb_data, VT_EMPTY}}, false)[0];
    if (direction == 1) {
        VariantClear(data);
        v.Detach(data);
    }
    return S_OK;
}

HRESULT CZQDevice::GetSerialNumber(BSTR* serial) {
    if (!serial) return E_POINTER;
    if (!HasController()) {
        *serial = SysAllocString(u"S/N Emulating");
        return S_OK;
    }
    const CComVariant v =
        Transact(zq_std_device_get_serial_number, {}, {{zq_pid_parameter_value, VT_BSTR}}, false)[0];
    *serial = v.vt == VT_BSTR ? SysAllocString(v.bstrVal) : SysAllocString(u"");
    return S_OK;
}

HRESULT CZQDevice::GetPassThruTerminatingSendCharacter(BSTR* value) {
    qor::os::CriticalSectionLock lock(m_commandLock);
    if (m_controller && value) m_controller->get_PassThruTerminatingSendChar(value);
    return S_OK;
}

HRESULT CZQDevice::SetPassThruTerminatingSendCharacter(BSTR value) {
    qor::os::CriticalSectionLock lock(m_commandLock);
    if (m_controller) m_controller->put_PassThruTerminatingSendChar(value);
    return S_OK;
}

// ---- developer log ----

std::string CZQDevice::DeveloperLogSwitchPath() {
    return qor::os::NativePath("c:\\zqDevLogEnabled.txt");
}
std::string CZQDevice::DeveloperLogPath() {
    return qor::os::NativePath("c:\\zqDeveloperLog.txt");
}

void CZQDevice::InitDeveloperLog() {
    if (!qor::os::FileExists(DeveloperLogSwitchPath())) return;
    qor::os::AppendOptions made;
    made.create = true;
    made.durable = false;
    qor::os::AppendToFile(DeveloperLogPath(), {}, made);
    m_devLogEnabled = true;
    WriteDeveloperLog("Logging Started");
}

void CZQDevice::WriteDeveloperLog(const std::string& text) {
    if (!m_devLogEnabled) return;
    const std::tm local = qor::os::LocalTimeNow();
    char stamp[64] = {};
    std::strftime(stamp, sizeof stamp, "%H:%M:%S %a, %b %d, %y", &local);
    // One write per line under one lock for every device of the process, so lines of several
    // devices and threads follow one another whole.
    static std::mutex logMutex;
    const std::string line = std::string(stamp) + "-->>" + text + "\n";
    std::lock_guard<std::mutex> lock(logMutex);
    qor::os::AppendToFile(DeveloperLogPath(), line);
}
