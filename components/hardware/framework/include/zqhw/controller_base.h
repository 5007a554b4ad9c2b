// The base class of every controller: the command triple, the generic standard commands,
// operating modes, controller-specific parameters, trigger descriptions, controlled devices
// and the controller side of the simple diagnostic protocol.
#pragma once

#include <qor/com/com.h>

#include <atomic>
#include <list>
#include <map>
#include <memory>
#include <string>

#include "zqhw/controller_comm.h"
#include "zqhw/diag_board.h"
#include "zqhw/err_handler.h"
#include "zqhw/triggers.h"

// Keeps the state a controller works from and gives default answers that derived classes override
// where their hardware needs more. A command runs through PreCommandEx, SendCommandEx and
// PostCommandEx, in that order, called by the owning interface under its command lock. Modes,
// triggers, boards, variables and parameters each sit in a std::map with a cursor stored beside
// it, so a first call and the next calls after it form one walk per controller, and a second walk
// of the same map moves the first one's position.
struct IZQParameterList;
struct IZQSystemReqd;
struct IZQDiagnosticEventInfo;
struct IZQConverter;
class CZQControllerInterface;

class CZQOperatingMode {
public:
    CZQOperatingMode(long id, std::u16string name) : m_id(id), m_name(std::move(name)) {}
    long m_id;
    std::u16string m_name;
    CComVariant m_value;
};

struct CZQDiagVariable {
    long token = 0;
    std::u16string description;
    long type = 0;
    CComVariant value;
};

class CZQControllerParameter {
public:
    CZQControllerParameter() = default;
    virtual ~CZQControllerParameter() = default;
    long m_token = 0;
    std::u16string m_description;
    CComVariant m_currentValue;
    CComVariant m_lastSetValue;
};

// Token bit of hidden diagnostic variables, and the codes of the diagnostic protocol.
inline constexpr long kHiddenVariableBit = 0x10000;
// Both special tokens carry the hidden bit: 0x10002 is 0x10000 plus 2 and 0x10001 is 0x10000 plus
// 1. A new internal token needs that bit too, while an ordinary variable's token must leave it
// clear.
inline constexpr long kTestCleanupToken = 0x10002;
inline constexpr long kContinuousOperationToken = 0x10001;
// The top bit is set, so FAILED() is true for it. It is not E_INVALIDARG, which is 0x80070057, so
// a caller comparing against that constant will not match this one.
inline constexpr HRESULT kUnknownVariable = static_cast<HRESULT>(0x80000057);

class CZQControllerBase {
public:
    explicit CZQControllerBase(const CZQControllerComm* comm);
    // Not copyable: the cursors are iterators into this object's own maps, and a copied one would
    // still point into the source.
    CZQControllerBase(const CZQControllerBase&) = delete;
    CZQControllerBase& operator=(const CZQControllerBase&) = delete;

    // ---- virtual operations, in table order ----
    virtual HRESULT PostCommandEx(long cmd, IZQParameterList* in, IZQParameterList* out);
    // Runs first although it is declared after PostCommandEx. It sees only the in list; results
    // can reach the out list only in the post step, which is the one of the three that receives
    // it.
    virtual HRESULT PreCommandEx(long cmd, IZQParameterList* in);
    virtual HRESULT SendCommandEx(long cmd, IZQParameterList* in);
    virtual HRESULT ExecuteCommandExLocal(long cmd, IZQParameterList* in, IZQParameterList* out);
    // This and the two configuration calls below succeed by default, so a controller without such
    // a step need not override them.
    virtual HRESULT IdentifyHardware() { return S_OK; }
    virtual HRESULT ReadHardwareConfig() { return S_OK; }
    virtual HRESULT WriteHardwareConfig() { return S_OK; }
    virtual HRESULT AddControlledDevice(IUnknown* device);
    virtual IZQSystemReqd* GetControlledDevice(long deviceClass, long deviceType, long deviceNumber);
    virtual void LoadRegistrySettings() {}
    virtual HRESULT InitializeDiagnostics(VARIANT_BOOL* successful);
    // The position is kept in m_boardCursor between calls, so GetNextBoard relies on an earlier
    // GetFirstBoard. Under COM rules the caller frees the returned string.
    virtual HRESULT GetFirstBoard(LONG* boardToken, BSTR* description);
    virtual HRESULT GetNextBoard(LONG* boardToken, BSTR* description);
    // The test cursor belongs to the board object, so walks over two different boards do not
    // disturb each other, but two walks over one board do.
    virtual HRESULT GetFirstTest(long boardToken, LONG* testToken, BSTR* description);
    virtual HRESULT GetNextTest(long boardToken, LONG* testToken, BSTR* description);
    virtual HRESULT GetBoardTestDescription(long boardToken, long testToken, BSTR* boardText, BSTR* testText);
    virtual HRESULT StartTest(long boardToken, long testToken);
    // The diagnostic worker's requests run this on the worker's thread. Commands sent from here
    // need the interface's CommandLock, or they can mix on the link with those of other callers.
    virtual HRESULT DoTest(long boardToken, long testToken);
    // The default reports that nothing was stopped; nodiscard makes the compiler warn a caller
    // that ignores this.
    [[nodiscard]] virtual HRESULT Abort() { return E_NOTIMPL; }
    // The caller picks the token here, while AppendVariable takes a pointer through which a token
    // can be handed back. The VARIANT is passed as a shallow copy, so a string or array inside it
    // still belongs to the caller.
    virtual HRESULT AddVariable(long token, const char16_t* description, VARIANT value, long type);
    virtual HRESULT AppendVariable(LONG* token, const char16_t* description, VARIANT value, long type);
    virtual HRESULT GetFirstVariable(LONG* token, BSTR* description, VARIANT* value, LONG* type);
    virtual HRESULT GetNextVariable(LONG* token, BSTR* description, VARIANT* value, LONG* type);
    virtual HRESULT SetVariable(long token, VARIANT value);
    // The value comes before the description here, the reverse of GetFirstVariable and of the COM
    // method with the same name, so a forwarding call must swap the two.
    virtual HRESULT GetVariable(long token, VARIANT* value, BSTR* description, LONG* type);
    virtual HRESULT WriteI2C(long i2cAddress, long length, VARIANT data);
    virtual HRESULT ReadI2C(long i2cAddress, long length, VARIANT* data);
    // Classes registered with presenceTest are deleted by the factory when this answers false; the
    // default lets a controller without a check of its own pass.
    virtual bool IsHardwarePresent() { return true; }
    // Virtual because the factory hands controllers out as base pointers, and deleting one must
    // run the derived destructor.
    virtual ~CZQControllerBase();
    virtual HRESULT ReportTestStatus(const char* text, long statusToken);
    virtual HRESULT ReportTestResult(long passed, long statusToken, long durationSeconds);
    virtual HRESULT ReportTestStatusPair(const char* first, const char* second);
    // SetStatus(token, text) and a TestComplete event.
    virtual HRESULT ReportTestCompleteText(const char* text, long statusToken);
    // Goes through the virtual ReportTestStatus, so an override of that one also handles this
    // call, with status token 0.
    virtual HRESULT ReportTestStatusText(const char* text) { return ReportTestStatus(text, 0); }
    virtual HRESULT ReportTestStatusTagged(const char* text);
    virtual long GetBypassOperatorInputToken() { return m_bypassOperatorInputToken; }
    virtual HRESULT InitializeOperatingModes() { return S_OK; }
    virtual HRESULT GetDeviceConverter(IZQConverter** out, long deviceClass, VARIANT channel,
                                       long deviceType);
    virtual HRESULT InitializeInputTriggers() { return S_OK; }
    virtual HRESULT InitializeOutputTriggers() { return S_OK; }

    // ---- non-virtual ----
    void SetStartupState(long state) { m_startupState = state; }
    void SetConnectionState(long state) { m_startupState = state; }
    long GetStartupState() const { return m_startupState; }
    // Stores a plain pointer without AddRef, so the interface object has to outlive every use the
    // controller makes of it.
    void SetControllerInterface(CZQControllerInterface* owner) { m_controllerInterface = owner; }
    CZQControllerInterface* GetControllerInterface() const { return m_controllerInterface; }
    void SetSerialNumber(const char16_t* serial);
    void SetLinkSpec(const std::string& spec) { m_linkSpec = spec; }
    const std::string& GetLinkSpec() const { return m_linkSpec; }
    void SetInitialized(uint8_t flag) { m_initialized = flag; }
    // Any non-zero flag counts, so SetInitialized(2) reads as true as well.
    bool IsInitialized() const { return m_initialized != 0; }
    void SetComm(const CZQControllerComm& comm);
    CZQControllerComm& Comm() { return m_comm; }
    // Adds no reference; a caller that keeps the list beyond the controller's life needs its own
    // AddRef.
    IZQParameterList* InParams() const { return m_inParams; }
    HRESULT AppendOperatingMode(long id, CZQOperatingMode* mode);
    CZQOperatingMode* GetLocalOperatingMode(long id);
    HRESULT UpdateLocalOperatingMode(IZQParameterList* in);
    std::string GetParameterString(IZQParameterList* list, long paramId);
    void DeleteTriggerInfos();
    const std::u16string& Name() const { return m_name; }
    const std::u16string& FirmwareVersion() const { return m_firmwareVersion; }
    double FirmwareVersionNumber() const { return m_firmwareVersionNumber; }
    // Whether a command carrying a number that is no number is refused before the controller is
    // asked (a controller that answers such a target with an out-of-range code of its own keeps it).
    bool RefusesNoNumbers() const { return m_refusesNoNumbers; }

protected:
    // A step of the walk over the diagnostics' boards and tests (first or next board or test).
    static bool IsDiagnosticsWalk(long cmd);

    // Has a public getter but no setter, so a derived class turns it on itself.
    bool m_refusesNoNumbers = false;
    IZQSystemReqd* m_systemReqd = nullptr; // the last device added (borrowed, as the list)
    std::list<IUnknown*> m_controlledDevices;
    long m_startupState = 2;
    std::unique_ptr<CZQErrHandler> m_errHandler;
    CZQControllerComm m_comm;
    // The map owns its modes: erasing an entry deletes the mode, and raw pointers to it go stale.
    std::map<long, std::unique_ptr<CZQOperatingMode>> m_operatingModes;
    // Must stay declared after its map, because members are initialised in declaration order and
    // this one calls end() on it. The same holds for the other cursors below. At end() a cursor
    // must not be dereferenced; adding entries keeps it valid, but erasing the entry it stands on
    // does not.
    std::map<long, std::unique_ptr<CZQOperatingMode>>::iterator m_opModeCursor = m_operatingModes.end();
    long m_timeUnits = 13;
    std::u16string m_name = u"Base Controller";
    std::u16string m_firmwareVersion = u"Unknown";
    std::string m_separator = ",";
    uint8_t m_initialized = 0;
    double m_firmwareVersionNumber = 0.0;
    std::u16string m_deviceUniqueId;
    std::map<long, std::unique_ptr<CZQSupportedTriggerInfo>> m_inputTriggers;
    std::map<long, std::unique_ptr<CZQSupportedTriggerInfo>>::iterator m_inputTriggerCursor =
        m_inputTriggers.end();
    CZQTriggerEvent* m_currentInputEvent = nullptr;
    std::map<long, std::unique_ptr<CZQSupportedTriggerInfo>> m_outputTriggers;
    std::map<long, std::unique_ptr<CZQSupportedTriggerInfo>>::iterator m_outputTriggerCursor =
        m_outputTriggers.end();
    CZQTriggerEvent* m_currentOutputEvent = nullptr;
    LONG m_bypassOperatorInputToken = 0;
    long m_variableTokenBase = 0;
    std::string m_linkSpec;
    std::u16string m_serialNumber = u"S/N Unavailable";
    CZQControllerInterface* m_controllerInterface = nullptr;
    IZQParameterList* m_inParams = nullptr;
    IZQParameterList* m_outParams = nullptr;
    IZQDiagnosticEventInfo* m_eventInfo = nullptr;
    std::map<long, std::unique_ptr<CZQBoardDiagnostic>> m_boards;
    std::map<long, std::unique_ptr<CZQBoardDiagnostic>>::iterator m_boardCursor = m_boards.end();
    uint8_t m_diagnosticsInitialized = 0;
    std::map<long, CZQDiagVariable> m_variables;
    std::map<long, CZQDiagVariable>::iterator m_variableCursor = m_variables.end();
    // Held through base pointers, which is why CZQControllerParameter has a virtual destructor:
    // derived parameters are then destroyed completely.
    std::map<long, std::unique_ptr<CZQControllerParameter>> m_controllerParams;
    std::map<long, std::unique_ptr<CZQControllerParameter>>::iterator m_controllerParamCursor =
        m_controllerParams.end();
    std::u16string m_registryKey = u"SOFTWARE\\Vantrel\\General Settings\\ControllerTypes";

private:
    // Lets a request fill in m_eventInfo, which has no public accessor. Friendship is not
    // inherited, so request kinds derived from CZQDiagRequest do not get this access.
    friend class CZQDiagRequest;
    HRESULT NextVisibleVariable(LONG* token, BSTR* description, VARIANT* value, LONG* type);
    // The board the cursor is on (token -1 and a notice past the last).
    HRESULT BoardAtCursor(LONG* boardToken, BSTR* description);
    void PostTriggerCommand(long cmd, IZQParameterList* out);
};

// The process-wide counter of automatic diagnostic-variable tokens.
extern std::atomic<long> g_variableCounter;
