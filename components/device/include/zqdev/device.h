// CZQDevice: the device object behind every hardware device COM object (CCD detector,
// monochromator). The owning COM object creates one, hands it its hidden event window (an
// owner-thread message target, see event_window.h) and its own IZQDeviceReqd, and forwards its
// interface methods to the virtual operations below.
//
// Threads: every operation runs on the owner's thread (the thread that created the owning COM
// object and pumps its messages) unless its comment says otherwise. The base class starts one
// thread of its own, the initialisation thread (Initialize); it never fires COM events: it sends
// message kMsgInitialized to the event window and the owner's thread handles it. Every command
// is one transaction (Transact) under the command lock on parameter lists only the base touches;
// the initialisation thread's command travels on lists of its own.
#pragma once

#include <zq/err_handler.h>
#include <zq/log_switch.h>
#include <zq/zqsystemlib.h>
#include <zqhw/zqhardware_typelib.h>

#include <atomic>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "qor/os/messages.h"
#include "qor/os/registry.h"
#include "qor/os/sync.h"

namespace zqdev {
class CZQSupportedTriggerInfo;
}

namespace zqdev {
// The private messages a device sends to its owner's event window (wParam: status, lParam: an
// IZQEventInfo* holding one reference that passes with the message).
inline constexpr uint32_t kMsgInitialized = qor::os::WM_USER + 1001;   // 2025
inline constexpr uint32_t kMsgCriticalError = qor::os::WM_USER + 1002; // 2026
inline constexpr uint32_t kMsgStatus = qor::os::WM_USER + 1003;        // 2027
inline constexpr uint32_t kMsgUpdate = qor::os::WM_USER + 1004;        // 2028

// Bounds of the waits for the initialisation thread.
inline constexpr uint32_t kInitWaitSliceMs = 5000;
inline constexpr uint32_t kInitWaitAbandonMs = 15000; // elapsed time at which a time-out abandons
inline constexpr int kInitWaitMaxFailures = 4;        // failed waits before giving up
// Entries per level a controller may report while the trigger tables are built.
inline constexpr int kMaxTriggerEntries = 256;
// The component registry root below HKEY_LOCAL_MACHINE.
inline constexpr const char* kComponentRoot = "SOFTWARE\\Vantrel\\Components";
// Registry string values are read through a buffer of this many bytes (text up to 259).
inline constexpr size_t kRegBufferSize = 260;
} // namespace zqdev

// Win32 BOOL of the device operations.
using BOOL = int32_t;

// The link description of a device (the library's zqCommParams, owning its device name).
struct ZQDeviceCommParams {
    LONG commType = 0;
    LONG portNum = 0;
    LONG bRate = 0;
    LONG databits = 0;
    LONG parityBits = 0;
    LONG stopBits = 0;
    CComVariant deviceName;
};

// One operating mode: token (zqDeviceOperatingMode), name and current value.
class CZQOperatingModeInfo {
public:
    explicit CZQOperatingModeInfo(long token) : m_token(token) {}
    long GetToken() const { return m_token; }
    std::u16string m_name;
    CComVariant m_value;

private:
    long m_token;
};

// One kind of unit a device accepts, with its default (working) unit and enumeration cursor.
struct CZQUnitsInfo {
    zqUnitsType unitsType = zqutUndefined;
    zqUnits defaultUnits = zquUndefined;
    std::vector<zqUnits> units;
    size_t cursor = 0; // == units.size(): at the end
};

class CZQDevice;

// What a device hands to a worker thread; the thread owns it (unique_ptr) and ends with it.
struct CZQThreadParams {
    CZQThreadParams(CZQDevice* device, qor::os::HWND eventWindow)
        : m_device(device), m_eventWindow(eventWindow) {}
    CComPtr<IZQParameterList> m_inParams;
    CComPtr<IZQParameterList> m_outParams;
    CComPtr<IZQControllerInterface> m_controller;
    CComPtr<IZQEventInfo> m_eventInfo;
    CComPtr<IZQLogger> m_logger;
    CZQDevice* m_device;         // not owned
    qor::os::HWND m_eventWindow; // not owned
    zqStdCmdSet m_command = static_cast<zqStdCmdSet>(0);
    uint32_t m_message = 0;
    // Fields of the detector component's acquisition thread.
    void* m_handles[4] = {nullptr, nullptr, nullptr, nullptr};
    LONG m_extra[4] = {0, 0, 0, 0};
};

class CZQDevice {
public:
    // Owner's thread. `eventWindow`: the owner's message target (its thread handles the events).
    explicit CZQDevice(qor::os::HWND eventWindow);
    virtual ~CZQDevice();
    CZQDevice(const CZQDevice&) = delete;
    CZQDevice& operator=(const CZQDevice&) = delete;

    // ---- virtual operations, in slot order ----
    virtual HRESULT CheckLightPath(long inPort, long outPort, VARIANT_BOOL* ok);
    virtual HRESULT SetDeviceConfigProperty(zqDeviceConfigProperty property, VARIANT newVal, VARIANT newVal2,
                                            VARIANT newVal3, VARIANT newVal4);
    virtual HRESULT GetDeviceConfigProperty(zqDeviceConfigProperty property, VARIANT* value);
    virtual void SetDBId(LONG id) { m_dbId = id; }
    LONG GetDBId() const { return m_dbId; }
    virtual HRESULT SetDefaultUnits(zqUnitsType type, zqUnits units);
    virtual HRESULT Save();
    virtual HRESULT Load();
    virtual HRESULT Shutdown(long msToWait);
    virtual BOOL IsEmulating() const { return m_emulating; }
    virtual HRESULT GetPassThruTerminatingSendCharacter(BSTR* value);
    virtual HRESULT SetPassThruTerminatingSendCharacter(BSTR value);
    virtual HRESULT ReadString(long* count, std::u16string* text);
    virtual HRESULT SendString(BSTR text, VARIANT count);
    virtual HRESULT GetFirmwareVersion(BSTR* version);
    virtual HRESULT Initialize(VARIANT forceInit, VARIANT emulate);
    virtual HRESULT Uninitialize();
    virtual HRESULT OpenCommunications();
    virtual HRESULT CloseCommunications();
    virtual HRESULT OpenCommunicationsEx(zqCommType commType, long portNum, VARIANT deviceName, VARIANT bRate,
                                         VARIANT databits, VARIANT parityBits, VARIANT stopBits);
    virtual HRESULT GetCommParams(LONG* commType, LONG* portNum, VARIANT* deviceName, VARIANT* bRate,
                                  VARIANT* databits, VARIANT* parityBits, VARIANT* stopBits);
    virtual HRESULT SetConfigFilesPath(std::string path);
    virtual HRESULT GetConfigFilesPath(std::string* path);
    virtual HRESULT GetDeviceNumber(LONG* number);
    virtual HRESULT SetDeviceNumber(LONG number);
    virtual HRESULT SetDeviceInterface(IUnknown* owner);
    // The owning COM object without a counted reference: it owns this device and outlives it,
    // where a counted reference would keep both alive after the clients let go (the device kit).
    void SetOwnerInterface(IUnknown* owner);
    virtual HRESULT ReleaseDeviceInterface();
    virtual HRESULT GetFirstControllerOperation(zqKnownControllerSpecificOperations* token, BSTR* description,
                                                double* currentValue);
    virtual HRESULT GetNextControllerOperation(zqKnownControllerSpecificOperations* token, BSTR* description,
                                               double* currentValue);
    virtual HRESULT SetControllerOperationValue(zqKnownControllerSpecificOperations token, double newValue);
    virtual HRESULT GetControllerOperationValue(zqKnownControllerSpecificOperations token, double* lastSet,
                                                double* value);
    virtual HRESULT IsControllerOperationSupported(zqKnownControllerSpecificOperations token,
                                                   VARIANT_BOOL* supported);
    virtual HRESULT Configure() { return S_OK; }
    virtual HRESULT Setup() { return S_OK; }
    virtual HRESULT SetHelpFilesPath(std::string path);
    virtual HRESULT GetHelpFilesPath(std::string* path);
    virtual HRESULT ActionGet(zqExpCommand command, IZQExpParamList* params);
    virtual HRESULT ActionSet(zqExpCommand command, IZQExpParamList* params);
    virtual HRESULT ValidateGet(zqExpCommand command, IZQExpParamList* params);
    virtual HRESULT ValidateSet(zqExpCommand command, IZQExpParamList* params);
    virtual HRESULT ReadCommSetting(zqCommParamType which, VARIANT* value);
    virtual HRESULT UpdateCommSetting(zqCommParamType which, VARIANT newValue);
    virtual HRESULT WriteI2C(long i2cAddress, long length, VARIANT txData);
    virtual HRESULT ReadI2C(long i2cAddress, long length, VARIANT* rxData);
    virtual HRESULT SetDeviceAddress(VARIANT address);
    virtual HRESULT GetDeviceAddress(VARIANT* address);
    virtual HRESULT RebootDevice();
    virtual HRESULT CanDeviceChangeAddress(VARIANT_BOOL* canChange);
    // Any thread.
    virtual HRESULT GetInitializeComplete(VARIANT_BOOL* done);
    virtual HRESULT TalkUSB(long request, long index, long value, long length, long direction, VARIANT* data);
    virtual HRESULT GetSerialNumber(BSTR* serial);
    // Input triggers.
    virtual HRESULT GetFirstSupportedInputTriggerAddress(long* address, BSTR* text);
    virtual HRESULT GetNextSupportedInputTriggerAddress(long* address, BSTR* text);
    virtual HRESULT GetFirstSupportedInputTriggerEvent(long address, zqTriggerEvent* event, BSTR* text);
    virtual HRESULT GetNextSupportedInputTriggerEvent(long address, zqTriggerEvent* event, BSTR* text);
    virtual HRESULT GetFirstSupportedInputTriggerSignalType(long address, zqTriggerEvent event,
                                                            zqTriggerSignalType* signal, BSTR* text);
    virtual HRESULT GetNextSupportedInputTriggerSignalType(long address, zqTriggerEvent event,
                                                           zqTriggerSignalType* signal, BSTR* text);
    virtual HRESULT EnableInputTrigger(long address, zqTriggerEvent event, zqTriggerSignalType signal);
    virtual HRESULT DisableInputTrigger(long address, zqTriggerEvent event, zqTriggerSignalType signal);
    virtual HRESULT DisableAllInputTriggers();
    // Output triggers.
    virtual HRESULT GetFirstSupportedOutputTriggerAddress(long* address, BSTR* text);
    virtual HRESULT GetNextSupportedOutputTriggerAddress(long* address, BSTR* text);
    virtual HRESULT GetFirstSupportedOutputTriggerEvent(long address, zqTriggerEvent* event, BSTR* text);
    virtual HRESULT GetNextSupportedOutputTriggerEvent(long address, zqTriggerEvent* event, BSTR* text);
    virtual HRESULT GetFirstSupportedOutputTriggerSignalType(long address, zqTriggerEvent event,
                                                             zqTriggerSignalType* signal, BSTR* text);
    virtual HRESULT GetNextSupportedOutputTriggerSignalType(long address, zqTriggerEvent event,
                                                            zqTriggerSignalType* signal, BSTR* text);
    virtual HRESULT EnableOutputTrigger(long address, zqTriggerEvent event, zqTriggerSignalType signal);
    virtual HRESULT DisableOutputTrigger(long address, zqTriggerEvent event, zqTriggerSignalType signal);
    virtual HRESULT DisableAllOutputTriggers();
    virtual HRESULT IsInputTriggerSupported(long address, zqTriggerEvent event, zqTriggerSignalType signal,
                                            VARIANT_BOOL* supported);
    virtual HRESULT IsOutputTriggerSupported(long, zqTriggerEvent, zqTriggerSignalType, VARIANT_BOOL*) {
        return E_NOTIMPL;
    }
    virtual HRESULT IsInputTriggerEnabled(long, zqTriggerEvent, zqTriggerSignalType, VARIANT_BOOL*) {
        return E_NOTIMPL;
    }
    virtual HRESULT IsOutputTriggerEnabled(long, zqTriggerEvent, zqTriggerSignalType, VARIANT_BOOL*) {
        return E_NOTIMPL;
    }
    // Operating modes.
    virtual HRESULT GetFirstOperatingMode(BSTR* name, long* token);
    virtual HRESULT GetNextOperatingMode(BSTR* name, long* token);
    virtual HRESULT GetOperatingModeValue(zqDeviceOperatingMode mode, VARIANT* value);
    virtual HRESULT SetOperatingModeValue(zqDeviceOperatingMode mode, VARIANT value);
    virtual HRESULT IsOperatingModeSupported(zqDeviceOperatingMode mode, VARIANT_BOOL* supported);
    // Event handlers: called by the owner's event window on the owner's thread, before the owner
    // fires the matching event of _IZQDeviceReqdEvents.
    virtual HRESULT OnInitialized(uint32_t message, qor::os::WPARAM wParam, qor::os::LPARAM lParam,
                                  BOOL& handled);
    virtual HRESULT OnStatus(uint32_t message, qor::os::WPARAM wParam, qor::os::LPARAM lParam, BOOL& handled);
    virtual HRESULT OnCriticalError(uint32_t message, qor::os::WPARAM wParam, qor::os::LPARAM lParam,
                                    BOOL& handled);
    virtual HRESULT OnUpdate(uint32_t message, qor::os::WPARAM wParam, qor::os::LPARAM lParam, BOOL& handled);
    // Supplied by every derived class.
    virtual HRESULT SaveDefaultWorkingUnits() = 0;
    virtual HRESULT LoadDeviceProperties() = 0;
    virtual HRESULT SetSupportedUnits() = 0;
    virtual HRESULT LoadDefaultWorkingUnits() = 0;
    virtual HRESULT SetDefaultDBInfo() = 0;
    virtual HRESULT AddSupportedOperatingModes();
    virtual HRESULT InitializeInputTriggers();
    virtual HRESULT InitializeOutputTriggers();
    virtual HRESULT SetConverter();

    // ---- non-virtual ----
    HRESULT GetName(std::u16string* v) const {
        *v = m_name;
        return S_OK;
    }
    HRESULT SetName(const std::u16string& v) {
        m_name = v;
        return S_OK;
    }
    HRESULT GetUniqueId(std::u16string* v) const {
        *v = m_uniqueId;
        return S_OK;
    }
    HRESULT SetUniqueId(const std::u16string& v) {
        m_uniqueId = v;
        return S_OK;
    }
    HRESULT GetDescription(std::u16string* v) const {
        *v = m_description;
        return S_OK;
    }
    HRESULT SetDescription(const std::u16string& v) {
        m_description = v;
        return S_OK;
    }
    HRESULT GetDeviceClass(zqDeviceClass* v) const {
        *v = m_deviceClass;
        return S_OK;
    }
    HRESULT SetDeviceClass(zqDeviceClass v) {
        m_deviceClass = v;
        return S_OK;
    }
    HRESULT GetDeviceType(zqDeviceType* v) const {
        *v = m_deviceType;
        return S_OK;
    }
    HRESULT SetDeviceType(zqDeviceType v) {
        m_deviceType = v;
        return S_OK;
    }
    void SetEmulating(BOOL value);
    // The token CanDeviceChangeAddress left (-1: the firmware cannot change the address).
    LONG GetAddressChangeStatus() const { return m_hardwareAddressType; }
    // Any thread.
    HRESULT SetInitializeComplete(long value);
    // Any thread: the initialisation `generation` (Initialize's count when it began) has ended and
    // marks the device initialised, unless the device was uninitialised or initialised again
    // meanwhile (a thread's late end then marks nothing).
    void MarkInitialised(uint64_t generation);
    // Owner's thread: waits, bounded (5000 ms slices, abandoned after the fourth time-out), for a
    // running initialisation thread. It does not pump: a 2025 the thread is sending is handled
    // after the wait, when the owner pumps again.
    [[nodiscard]] HRESULT WaitForActiveThreads();
    // Any thread that may block until the owner's thread has handled the message (not a thread
    // holding a lock the owner's thread needs). On the owner's thread the handler runs directly.
    void SendUpdateEvent(const std::u16string& text, long status);
    void WriteDeveloperLog(const std::string& text);
    // Whether developer log lines are written (the text of one need not be built otherwise).
    bool DeveloperLogging() const { return m_devLogEnabled; }
    HRESULT SetLastError(HRESULT hr) {
        m_lastError = hr;
        return S_OK;
    }
    HRESULT GetLastError(HRESULT* hr);
    HRESULT AddOperatingMode(long token, CZQOperatingModeInfo* entry);
    // Units (owner's thread).
    HRESULT GetFirstSupportedUnits(zqUnitsType type, zqUnits* units, VARIANT* name);
    HRESULT GetNextSupportedUnits(zqUnitsType type, zqUnits* units, VARIANT* name);
    HRESULT GetDefaultUnits(zqUnitsType type, zqUnits* units, VARIANT* name);
    bool IsUnitSupportedByType(zqUnitsType type, zqUnits units) const;
    HRESULT GetConverterReference(IZQConverter** converter);
    HRESULT GetControllerChannelIndex(VARIANT* index);
    HRESULT SetControllerChannelIndex(VARIANT index);
    HRESULT SetZQLoggerProperties(logLevel level, BSTR fileName, BSTR filePath, long maxBackupFiles,
                                  long maxFileSizeKB);
    // Registry (owner's thread); the caller closes a key it receives.
    HRESULT GetComponentRegistryKey(qor::os::HKEY* key);
    HRESULT CreateComponentRegistryKey(qor::os::HKEY* key);
    // The key to store into: opened, or made when there is none yet; a failure of `function` when
    // neither gives a key.
    void OpenComponentRegistryKeyToWrite(qor::os::HKEY* key, const char* function);
    BOOL RecursiveRegKeyFind(const std::string& parentPath, const std::string& name, qor::os::HKEY* key);
    // True when the registry holds a key for this device's unique id (nothing is reported).
    bool HasStoredConfiguration();
    HRESULT LoadStaticConfiguration();
    HRESULT SaveStaticConfiguration();
    HRESULT LoadDBInfo();
    HRESULT SaveDBInfo();
    static void CloseRegistryKey(qor::os::HKEY key);

    // VARIANT to a 32-bit integer as the link settings take it; false (out unchanged) otherwise.
    static bool VariantToLong(const VARIANT& v, long* out);
    // The developer-log switch and log files (tests move them); defaults "c:\zqDevLogEnabled.txt"
    // and "c:\zqDeveloperLog.txt" under the data root.
    static std::string DeveloperLogSwitchPath();
    static std::string DeveloperLogPath();

    // True while an initialisation thread that this device started is still running (also one
    // that a wait or Shutdown gave up on).
    bool InitThreadRunning() const;

    // Any thread. The device's command lock (recursive): a command transaction holds it, and so
    // does any longer sequence of transactions a derived class keeps together (hold it around the
    // whole sequence; each transaction inside takes it again).
    qor::os::CriticalSection& CommandLock() { return m_commandLock; }

protected:
    // Whether a line of `level` would be written: false without a logger, or when the logger
    // says it would drop it (a caller may then skip making the line's text and values).
    bool LogWanted(logLevel level);
    // Logs through m_logger when there is one; `format` is always a constant of this code.
    void Log(logLevel level, const char* format, const char* function, const VARIANT& v1 = Missing(),
             const VARIANT& v2 = Missing(), const VARIANT& v3 = Missing(), const VARIANT& v4 = Missing(),
             const VARIANT& v5 = Missing());
    static const VARIANT& Missing();
    // The error convention: clear, set (the text is taken literally), add function, display,
    // report (raises ComError).
    [[noreturn]] void ReportError(HRESULT hr, const std::string& text, const char* function);
    [[noreturn]] void ReportComError(const ComError& e, const char* function);
    // Raises a failed result of the controller as ComError, with the thread's error information
    // only when the controller publishes error information (else that information is stale).
    void CheckControllerResult(HRESULT hr);
    void InitDeveloperLog();

    // ---- the command transaction: the only way a command reaches the controller ----
    // Inputs: (parameter id, value); outputs wanted: (parameter id, type to convert to, VT_EMPTY
    // for the value as the controller gave it).
    using CommandInputs = std::initializer_list<std::pair<zqParamId, CComVariant>>;
    using CommandOutputs = std::initializer_list<std::pair<zqParamId, VARTYPE>>;
    // One command as one transaction under the command lock: both parameter lists start empty,
    // the device number (unless `deviceNumber` is false) and `inputs` are added, the command runs
    // (a failure raises ComError; no controller raises E_POINTER) and the wanted outputs are
    // answered in their order. The input list is emptied again when the command has run, so it
    // holds no reference to what the caller passed.
    std::vector<CComVariant> Transact(zqStdCmdSet command, CommandInputs inputs = {},
                                      CommandOutputs outputs = {}, bool deviceNumber = true);
    // The same without outputs, answering the controller's HRESULT instead of raising it (a missing
    // controller still raises E_POINTER).
    HRESULT TransactResult(zqStdCmdSet command, CommandInputs inputs = {}, bool deviceNumber = true);
    static CComVariant I4(long v) { return CComVariant(static_cast<int32_t>(v)); }
    static CComVariant R8(double v) { return CComVariant(v); }
    // Whether the device has a controller (without one it emulates or has no link).
    bool HasController() const { return m_controller != nullptr; }
    // Any thread: sets (or, with nullptr, drops) the controller, under the command lock.
    void AttachController(IZQControllerInterface* controller);
    // The controller's hardware configuration, under the command lock (raises as Transact does).
    void ConfigureControllerHardware();

    // The guarded call: runs `body` (returning an HRESULT, or nothing for S_OK) and lets no C++
    // exception pass unreported. A ComError is reported through the device's builder with
    // `function` and raised again (as every reporting operation of the device does); bad_alloc
    // and any other exception are reported the same way as E_OUTOFMEMORY and E_FAIL.
    template <class F> HRESULT Guarded(const char* function, F&& body) {
        try {
            if constexpr (std::is_void_v<decltype(body())>) {
                body();
                return S_OK;
            } else {
                return body();
            }
        } catch (const ComError& e) {
            ReportComError(e, function);
        } catch (const std::bad_alloc&) {
            ReportError(E_OUTOFMEMORY, "Out of memory.", function);
        } catch (const std::exception&) {
            ReportError(E_FAIL, "Unexpected failure.", function);
        }
    }

    // Members (see docs/device.md).
    ZQDeviceCommParams m_commParams;
    std::unique_ptr<CZQErrHandler> m_errHandler;
    CComPtr<IZQLogger> m_logger;
    // The switch of the logger m_logSwitchOf (m_logger when it was asked), when it has one.
    CComPtr<IZQLogSwitch> m_logSwitch;
    IZQLogger* m_logSwitchOf = nullptr;
    LONG m_dbId = 1;
    std::u16string m_dbFilePath, m_dbFileName;
    std::string m_configFilesPath;
    LONG m_deviceNumber = 1;
    LONG m_motorNumber = 0;
    qor::os::HWND m_eventWindow;
    std::u16string m_productId;
    std::u16string m_name = u"Unknown";
    std::u16string m_uniqueId = u"Unknown";
    std::u16string m_description = u"Very Cool Vantrel Device";
    std::u16string m_progId;
    std::u16string m_serialNumber;
    std::u16string m_devicePrefix;
    zqDeviceClass m_deviceClass = static_cast<zqDeviceClass>(0);
    zqDeviceType m_deviceType = static_cast<zqDeviceType>(0);
    IUnknown* m_deviceInterface = nullptr;
    bool m_ownerCounted = true; // m_deviceInterface holds a reference (SetDeviceInterface)
    LONG m_manufacturerId = 1;  // the manufacturer default of the registry configuration
    LONG m_controllerType = 0;
    bool m_inputTriggerEnabled = false;
    bool m_skipUnchangedValues = false;
    CComPtr<IZQConverter> m_converter;
    std::list<std::unique_ptr<CZQUnitsInfo>> m_supportedUnits;
    qor::os::CriticalSection m_deviceLock;  // the second lock: only a derived ActionSet takes it
    qor::os::CriticalSection m_commandLock; // see CommandLock()
    BOOL m_emulating = 0;
    HRESULT m_lastError = S_OK;
    std::string m_helpFilesPath, m_defaultHelpPath;
    std::map<long, std::unique_ptr<CZQOperatingModeInfo>> m_operatingModes;
    std::map<long, std::unique_ptr<CZQOperatingModeInfo>>::iterator m_modeCursor = m_operatingModes.end();
    std::map<long, std::unique_ptr<zqdev::CZQSupportedTriggerInfo>> m_inputTriggers, m_outputTriggers;
    LONG m_hardwareAddressType = 0;
    bool m_devLogEnabled = false;

public:
    struct InitThread; // the initialisation thread's state, shared with the thread

private:
    struct TriggerTable;
    // The parameter lists are used only under the command lock, by Transact and the connection.
    void FillInputs(IZQParameterList* list, bool deviceNumber, CommandInputs inputs);
    HRESULT Send(zqStdCmdSet command, CommandInputs inputs, bool deviceNumber);
    CComVariant GetOut(zqParamId id);
    void ReapThreads();
    void DropOwner();
    TriggerTable& Table(bool input);
    HRESULT FirstTriggerAddress(bool input, long* address, BSTR* text);
    HRESULT NextTriggerAddress(bool input, long* address, BSTR* text);
    HRESULT TriggerEvent(bool input, bool first, long address, zqTriggerEvent* event, BSTR* text);
    HRESULT TriggerSignal(bool input, bool first, long address, zqTriggerEvent event,
                          zqTriggerSignalType* signal, BSTR* text);
    HRESULT ChangeTrigger(bool input, int what, long address, long event, long signal);
    HRESULT BuildTriggers(bool input);
    HRESULT ControllerOperation(zqStdCmdSet command, zqKnownControllerSpecificOperations* token,
                                BSTR* description, double* currentValue, const char* function);
    CZQUnitsInfo* FindUnits(zqUnitsType type, const char* function);
    void ReportUnit(zqUnits unit, zqUnits* units, VARIANT* name);
    HRESULT ReadSetWorkingUnits(IZQExpParamList* params);

    IZQControllerFactory* m_controllerFactory = nullptr;
    CComPtr<IZQControllerInterface> m_controller;
    CComPtr<IZQParameterList> m_inParams;
    CComPtr<IZQParameterList> m_outParams;
    std::unique_ptr<TriggerTable> m_inputCursor, m_outputCursor;
    std::shared_ptr<InitThread> m_initThread; // the thread while it may still run
    std::shared_ptr<InitThread> m_finishing;  // a thread that was let go and has not ended yet
    qor::os::CriticalSection m_initCompleteLock;
    VARIANT_BOOL m_initComplete = 0;
    // Set by Uninitialize, cleared by Initialize (under m_initCompleteLock): an initialisation that
    // ends after its device was ended (a thread the wait gave up on) does not mark it initialised.
    bool m_ended = false;
    uint64_t m_initGeneration = 0; // counts Initialize calls (under m_initCompleteLock)
};
