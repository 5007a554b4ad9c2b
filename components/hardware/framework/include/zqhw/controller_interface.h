// The controller interface COM object: one link, one communications object and one controller
// object per link description; runs the start-up handshake, identifies the controller and
// runs every command through the controller's pre, send and post steps under one lock.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "zqhw/controller_base.h"
#include "zqhw/controller_comm.h"
#include "zqhw/controller_registry.h"
#include "zqhw/zqhardware_typelib.h"

namespace zqhw {
// Hooks for the pre-flight checks of the link (set by the code that implements them).
using PreFlightCheck = std::function<HRESULT(class ::CZQControllerInterface&, IZQParameterList*)>;
void SetPreFlightChecks(PreFlightCheck commIntf, PreFlightCheck orvella);
// Model number of an identification reply (0 when none matches).
int IdentifyController(const std::string& reply);
} // namespace zqhw

class CZQControllerInterface : public qor::com::CComObjectRoot,
                               public IDispatchImpl<CZQControllerInterface, IZQControllerInterface>,
                               public IDispatchImpl<CZQControllerInterface, IZQSimpleDiagnosticProtocol>,
                               public ISupportErrorInfoImpl<CZQControllerInterface> {
public:
    CZQControllerInterface();
    ~CZQControllerInterface();

    BEGIN_COM_MAP(CZQControllerInterface)
    COM_INTERFACE_ENTRY(IZQControllerInterface)
    COM_INTERFACE_ENTRY2(IDispatch, IZQControllerInterface)
    COM_INTERFACE_ENTRY(IZQSimpleDiagnosticProtocol)
    COM_INTERFACE_ENTRY(ISupportErrorInfo)
    COM_INTERFACE_ENTRY_PTR(IConnectionPointContainer, m_cpc.get())
    END_COM_MAP()
    static constexpr const IID* kErrorInfoIids[] = {&IZQControllerInterface::uuid};

    HRESULT FinalConstruct();
    void FinalRelease();

    // IZQControllerInterface
    HRESULT ConnectToController(IZQParameterList* inParams) override;
    HRESULT ExecuteCommandEx(zqStdCmdSet cmd, IZQParameterList* inParams,
                             IZQParameterList* outParams) override;
    HRESULT get_PassThruTerminatingSendChar(BSTR* pVal) override;
    HRESULT put_PassThruTerminatingSendChar(BSTR newVal) override;
    HRESULT get_PassThruTerminatingReadChar(BSTR* pVal) override;
    HRESULT put_PassThruTerminatingReadChar(BSTR newVal) override;
    HRESULT ExecuteCommandAsync(zqStdCmdSet cmd, IZQParameterList* inParams,
                                IZQParameterList* outParams) override;
    HRESULT ConfigHardware() override;
    HRESULT AddControlledDevice(IUnknown* device) override;

    // IZQSimpleDiagnosticProtocol
    HRESULT InitializeDiagnostics(VARIANT_BOOL* successful) override;
    HRESULT GetFirstBoard(LONG* boardToken, BSTR* boardDescription) override;
    HRESULT GetNextBoard(LONG* boardToken, BSTR* boardDescription) override;
    HRESULT GetFirstTest(LONG boardToken, LONG* testToken, BSTR* testDescription) override;
    HRESULT GetNextTest(LONG boardToken, LONG* testToken, BSTR* testDescription) override;
    HRESULT StartTest(LONG boardToken, LONG testToken) override;
    HRESULT Abort() override;
    HRESULT GetFirstVariable(LONG* varToken, BSTR* varDesc, VARIANT* currentValue, LONG* pVarType) override;
    HRESULT GetNextVariable(LONG* varToken, BSTR* varDesc, VARIANT* currentValue, LONG* pVarType) override;
    HRESULT SetVariable(LONG varToken, VARIANT valueToSet) override;
    HRESULT GetVariable(LONG varToken, BSTR* varDesc, VARIANT* currentValue, LONG* pVarType) override;
    HRESULT WriteI2C(LONG i2cAddr, LONG length, VARIANT txData) override;
    HRESULT ReadI2C(LONG i2cAddr, LONG length, VARIANT* rxData) override;

    // Used by controllers.
    HRESULT ReConnectToController();
    // The lock of the command triple: a controller's own worker takes it around each command
    // it runs, so that its commands and the device components' never mix on the link.
    std::recursive_mutex& CommandLock() { return m_commandLock; }
    HRESULT Fire_TestStatus(IZQDiagnosticEventInfo* info);
    HRESULT Fire_TestComplete(IZQDiagnosticEventInfo* info);

    // Used by the factory and tests.
    CZQControllerBase* Controller() const { return m_controllerObjectPtr; }
    IICommunications* Link() const { return m_link; }
    const std::string& LinkSpec() const { return m_linkSpec; }
    long CommType() const { return m_commType; }
    std::string ParseLinkSpec(IZQParameterList* in);
    void SetUsbSerialNumber(const std::u16string& serial) { m_usbSerialNumber = serial; }

private:
    // Fires an event of the diagnostics (1 test complete, 2 test status) with its information.
    HRESULT FireDiagnosticEvent(DISPID id, IZQDiagnosticEventInfo* info);
    HRESULT Report(HRESULT hr, const char* text, const char* function);
    HRESULT ReportAtl(HRESULT hr, const char* text);
    HRESULT ReportComError(const ComError& e, const char* function);
    HRESULT StartupHandshake(IZQParameterList* in, bool reconnect, const char* function, long* state,
                             std::string* identification);
    std::string ReadChar();
    void SendText(const std::u16string& text);
    void Flush();
    HRESULT GetUSBDevController(IZQParameterList* in);
    CZQControllerBase* MakeController(const zqhw::ControllerClass& c);
    CZQControllerBase* PresenceTested(zqhw::ControllerKey key, long value);
    CZQControllerBase* GetLockinController(const VARIANT& manufacturer);
    CZQControllerBase* CreateLegacyController(const std::string& reply, long controllerType);
    void SetController(CZQControllerBase* c);
    void ExecutePassThru(long cmd, IZQParameterList* in, IZQParameterList* out);

    std::map<std::string, std::string> m_forcedInitLinks;
    CZQControllerBase* m_controllerObjectPtr = nullptr;
    IICommunications* m_link = nullptr;
    CZQControllerComm m_comm;
    std::string m_linkSpec;
    CComVariant m_manufacturerId;
    CComVariant m_controllerTypeParam;
    long m_commType = 0;
    std::recursive_mutex m_commandLock;
    std::u16string m_passThruReadChar = u"\n";
    std::u16string m_passThruSendChar = u"\n";
    std::u16string m_usbSerialNumber;
    std::unique_ptr<qor::com::ConnectionPointContainer> m_cpc;
};
