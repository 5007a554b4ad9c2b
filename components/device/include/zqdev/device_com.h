// DeviceComObject: the COM shell every device server shares, so that a server writes only what is
// its own. It owns the device object (the core, a CZQDevice), the hidden event window through which
// the device's events reach the clients, the connection point of _IZQDeviceReqdEvents, an error
// builder in return-code mode, and it answers every member of IZQDeviceReqd, IZQSystemReqd and
// IZQExperimentRequired by forwarding to the core.
//
// A server derives from it and supplies (CRTP):
//   static constexpr const char* kClassName;        // "CZQMCD": function names in error texts
//   static constexpr const char* kComponentName;    // the builder's Component text at first
//   static constexpr const char* kEventWindowName;  // "CCD Event Monitor"
//   static const CLSID& Clsid();                     // the builder's source
//   std::unique_ptr<Core> CreateCore(qor::os::HWND eventWindow);   // a new device object
// plus its COM map, the members of its own interface (Itf's part below IZQSystemReqd) and the
// members it answers differently (they are virtual: override them).
//
// Member patterns: "trapped" members report a failure raised by the core through the builder
// (function "<kClassName>::<member>") and return its HRESULT; "plain" members return it without
// a report. No C++ exception leaves any member. Without a core (after Uninitialize) a member
// answers E_FAIL without touching it and InitializeComplete answers false; put_Uniqueid makes a
// new core, and so does Initialize: a new core of the same unique id, opened as the program opens
// a device (its stored record loaded and its link opened; an emulating one only takes the id).
//
// Threads: the object belongs to the thread that created it (the owner's thread); that thread
// must pump its messages for events to reach the sinks (docs/device.md).
#pragma once

#include <exception>
#include <memory>
#include <string>

#include "zq/device_dialogs.h"
#include "zqdev/device.h"
#include "zqdev/event_window.h"

namespace zqdev {

template <class Derived, class Itf, class Core>
class DeviceComObject : public CComObjectRoot,
                        public IDispatchImpl<Derived, Itf>,
                        public IDispatchImpl<Derived, IZQExperimentRequired>,
                        public ISupportErrorInfo,
                        public qor::com::ConnectionPointHolder {
public:
    static constexpr bool kAggregatable = false;

    DeviceComObject() {
        err_ = std::make_unique<CZQErrHandler>(1, nullptr);
        err_->SetComponent(Derived::kComponentName);
        err_->SetSourceFromCLSID(Derived::Clsid());
        err_->SetDisplayMode(zqDefaultMode);
    }

    HRESULT FinalConstruct() {
        if (!CreatePoints(this->GetControllingUnknown(), {DIID__IZQDeviceReqdEvents})) return E_OUTOFMEMORY;
        try {
            window_ = std::make_unique<CZQDeviceEventWindow>(
                Derived::kEventWindowName,
                [this](DISPID id, LONG status, IZQEventInfo* info) { Fire(id, status, info); });
            window_->SetSource(static_cast<IZQDeviceReqd*>(static_cast<Itf*>(this)));
            InstallCore(Self().CreateCore(window_->Handle()));
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        } catch (const std::exception&) {
            return E_FAIL;
        }
        return S_OK;
    }

    void FinalRelease() {
        if (core_) {
            try {
                core_->CloseCommunications();
            } catch (...) {
            }
            try {
                core_->Uninitialize();
            } catch (...) {
            }
            DropCore();
        }
        window_.reset();
        DropPoints();
    }

    // ---- ISupportErrorInfo ----
    HRESULT InterfaceSupportsErrorInfo(REFIID iid) override { return iid == Itf::uuid ? S_OK : S_FALSE; }

    // ---- IZQDeviceReqd ----
    HRESULT Load() override {
        HRESULT hr = Trap("Load", [&] { return core_->Load(); });
        RefreshComponent();
        return hr;
    }
    HRESULT Save() override {
        return Trap("Save", [&] { return core_->Save(); });
    }
    HRESULT OpenCommunicationsEx(zqCommType type, int port, VARIANT name, VARIANT baud, VARIANT data,
                                 VARIANT parity, VARIANT stop) override {
        return Trap("OpenCommunicationsEx", [&] {
            core_->SetOwnerInterface(this->GetControllingUnknown());
            return core_->OpenCommunicationsEx(type, port, name, baud, data, parity, stop);
        });
    }
    HRESULT OpenCommunications() override {
        return Trap("OpenCommunications", [&] {
            core_->SetOwnerInterface(this->GetControllingUnknown());
            return core_->OpenCommunications();
        });
    }
    HRESULT SendString(BSTR text, VARIANT count) override {
        return Ready("SendString", [&] { return core_->SendString(text, count); });
    }
    HRESULT ReadString(LONG* count, BSTR* text) override {
        return Ready("ReadString", [&] {
            long n = count ? *count : 0;
            std::u16string s;
            HRESULT hr = core_->ReadString(&n, &s);
            if (text) *text = qor::com::AllocBstr(std::u16string_view(s));
            return hr;
        });
    }
    HRESULT get_PassThruSendTerminationCharacter(BSTR* p) override {
        return Trap("get_PassThruSendTerminationCharacter",
                    [&] { return core_->GetPassThruTerminatingSendCharacter(p); });
    }
    HRESULT put_PassThruSendTerminationCharacter(BSTR v) override {
        return Trap("put_PassThruSendTerminationCharacter",
                    [&] { return core_->SetPassThruTerminatingSendCharacter(v); });
    }
    HRESULT get_FirmwareVersion(BSTR* p) override {
        return Ready("get_FirmwareVersion", [&] { return core_->GetFirmwareVersion(p); });
    }
    HRESULT get_Emulating(VARIANT_BOOL* p) override {
        return Trap("get_Emulating", [&] {
            if (!p) return E_POINTER;
            *p = static_cast<VARIANT_BOOL>(core_->IsEmulating() & 0xFFFF);
            return S_OK;
        });
    }
    HRESULT get_Name(BSTR* p) override {
        return Trap("get_Name",
                    [&] { return Text(p, [&](std::u16string* s) { return core_->GetName(s); }); });
    }
    HRESULT put_Name(BSTR v) override {
        return Trap("put_Name", [&] { return core_->SetName(Text(v)); });
    }
    HRESULT CloseCommunications() override {
        if (!core_) return S_OK;
        return Trap("CloseCommunications", [&] { return core_->CloseCommunications(); });
    }
    HRESULT Initialize(VARIANT forceInit, VARIANT emulate) override {
        if (HRESULT hr = Revive(emulate); FAILED(hr)) return hr;
        return Trap("Initialize", [&] { return core_->Initialize(forceInit, emulate); });
    }
    HRESULT get_LastError(HRESULT* p) override {
        if (!p) return E_POINTER;
        *p = S_OK;
        if (!core_) return S_OK;
        return Trap("get_LastError", [&] { return core_->GetLastError(p); });
    }
    HRESULT Uninitialize() override {
        if (!core_) return S_OK;
        HRESULT hr = Trap("Uninitialize", [&] { return core_->Uninitialize(); });
        // The id survives the core: a later Initialize opens the same device again.
        std::u16string id;
        if (SUCCEEDED(Plain([&] { return core_->GetUniqueId(&id); }))) endedId_ = std::move(id);
        DropCore();
        return hr;
    }
    HRESULT put_ErrDisplayMode(zqErrDisplayMode mode) override {
        err_->SetDisplayMode((mode >= 1 && mode <= 3) ? mode : zqDefaultMode);
        return S_OK;
    }
    HRESULT get_ErrDisplayMode(zqErrDisplayMode* p) override {
        if (!p) return E_POINTER;
        const zqErrDisplayMode m = err_->GetDisplayMode();
        *p = (m >= 1 && m <= 3) ? m : zqDefaultMode;
        return S_OK;
    }
    HRESULT get_SupportFilesPath(BSTR* p) override {
        return Trap("get_SupportFilesPath", [&] {
            std::string s;
            HRESULT hr = core_->GetConfigFilesPath(&s);
            if (p) *p = qor::com::AllocBstr(s.c_str());
            return hr;
        });
    }
    HRESULT put_SupportFilesPath(BSTR v) override {
        return Trap("put_SupportFilesPath",
                    [&] { return core_->SetConfigFilesPath(qor::com::Utf16ToUtf8(Text(v))); });
    }
    HRESULT ReadCommSetting(zqCommParamType t, VARIANT* v) override {
        return Trap("ReadCommSetting", [&] { return core_->ReadCommSetting(t, v); });
    }
    HRESULT UpdateCommSetting(zqCommParamType t, VARIANT v) override {
        return Trap("UpdateCommSetting", [&] { return core_->UpdateCommSetting(t, v); });
    }
    HRESULT CheckLightPath(LONG in, LONG out, VARIANT_BOOL* ok) override {
        return Plain([&] { return core_->CheckLightPath(in, out, ok); });
    }
    HRESULT WriteI2C(LONG a, LONG n, VARIANT d) override {
        return Ready("WriteI2C", [&] { return core_->WriteI2C(a, n, d); });
    }
    HRESULT ReadI2C(LONG a, LONG n, VARIANT* d) override {
        return Ready("ReadI2C", [&] { return core_->ReadI2C(a, n, d); });
    }
    HRESULT get_InitializeComplete(VARIANT_BOOL* p) override {
        if (!p) return E_POINTER;
        if (!core_) { // uninitialised: nothing is initialised
            *p = VARIANT_FALSE;
            return S_OK;
        }
        return core_->GetInitializeComplete(p);
    }
    HRESULT get_SerialNumber(BSTR* p) override {
        return ReadyPlain("get_SerialNumber", [&] { return core_->GetSerialNumber(p); });
    }

    // ---- IZQSystemReqd ----
    // The dialogs: run by the handler the program installed for this component (zq/device_dialogs.h);
    // without one E_NOTIMPL with error information.
    HRESULT Configure() override { return RunDialog("Configure", zq::DeviceDialog::kConfigure); }
    HRESULT Setup() override { return RunDialog("Setup", zq::DeviceDialog::kSetup); }
    HRESULT get_Uniqueid(BSTR* p) override {
        return Trap("get_Uniqueid",
                    [&] { return Text(p, [&](std::u16string* s) { return core_->GetUniqueId(s); }); });
    }
    HRESULT put_Uniqueid(BSTR v) override {
        if (!core_) {
            try {
                InstallCore(Self().CreateCore(window_->Handle()));
            } catch (const std::bad_alloc&) {
                return Report("put_Uniqueid", E_OUTOFMEMORY, "Out of memory.");
            } catch (const std::exception&) {
                return Report("put_Uniqueid", E_FAIL, "The device cannot be created.");
            }
        }
        return Trap("put_Uniqueid", [&] { return core_->SetUniqueId(Text(v)); });
    }
    HRESULT get_DeviceClass(zqDeviceClass* p) override {
        return Trap("get_DeviceClass", [&] { return core_->GetDeviceClass(p); });
    }
    HRESULT get_DeviceType(zqDeviceType* p) override {
        return Trap("get_DeviceType", [&] { return core_->GetDeviceType(p); });
    }
    HRESULT GetFirstSupportedUnits(zqUnitsType t, zqUnits* u, VARIANT* n) override {
        return Trap("GetFirstSupportedUnits", [&] { return core_->GetFirstSupportedUnits(t, u, n); });
    }
    HRESULT GetNextSupportedUnits(zqUnitsType t, zqUnits* u, VARIANT* n) override {
        return Trap("GetNextSupportedUnits", [&] { return core_->GetNextSupportedUnits(t, u, n); });
    }
    HRESULT GetDefaultUnits(zqUnitsType type, zqUnits* u, VARIANT* name) override {
        return Trap("GetDefaultUnits", [&] { return core_->GetDefaultUnits(type, u, name); });
    }
    HRESULT SetDefaultUnits(zqUnitsType type, zqUnits u) override {
        return Trap("SetDefaultUnits", [&] { return core_->SetDefaultUnits(type, u); });
    }
    HRESULT GetConverterReference(IZQConverter** c) override {
        return Trap("GetConverterReference", [&] { return core_->GetConverterReference(c); });
    }
    HRESULT get_ControllerChannelIndex(VARIANT* p) override {
        return Trap("get_ControllerChannelIndex", [&] { return core_->GetControllerChannelIndex(p); });
    }
    HRESULT put_ControllerChannelIndex(VARIANT v) override {
        return Trap("put_ControllerChannelIndex", [&] { return core_->SetControllerChannelIndex(v); });
    }
    HRESULT GetFirstControllerOperation(zqKnownControllerSpecificOperations* t, BSTR* d, double* v) override {
        return Ready("GetFirstControllerOperation",
                     [&] { return core_->GetFirstControllerOperation(t, d, v); });
    }
    HRESULT GetNextControllerOperation(zqKnownControllerSpecificOperations* t, BSTR* d, double* v) override {
        return Ready("GetNextControllerOperation",
                     [&] { return core_->GetNextControllerOperation(t, d, v); });
    }
    HRESULT SetControllerOperationValue(zqKnownControllerSpecificOperations t, double v) override {
        return Ready("SetControllerOperationValue", [&] { return core_->SetControllerOperationValue(t, v); });
    }
    HRESULT GetControllerOperationValue(zqKnownControllerSpecificOperations t, double* l,
                                        double* v) override {
        return Ready("GetControllerOperationValue",
                     [&] { return core_->GetControllerOperationValue(t, l, v); });
    }
    HRESULT IsControllerOperationSupported(zqKnownControllerSpecificOperations t, VARIANT_BOOL* p) override {
        return Ready("IsControllerOperationSupported",
                     [&] { return core_->IsControllerOperationSupported(t, p); });
    }
    HRESULT GetFirstOperatingMode(BSTR* n, LONG* t) override {
        return Ready("GetFirstOperatingMode", [&] {
            return WithLong(t, [&](long* q) { return core_->GetFirstOperatingMode(n, q); });
        });
    }
    HRESULT GetNextOperatingMode(BSTR* n, LONG* t) override {
        return Ready("GetNextOperatingMode",
                     [&] { return WithLong(t, [&](long* q) { return core_->GetNextOperatingMode(n, q); }); });
    }
    HRESULT GetOperatingModeValue(zqDeviceOperatingMode mode, VARIANT* p) override {
        return Ready("GetOperatingModeValue", [&] { return core_->GetOperatingModeValue(mode, p); });
    }
    HRESULT SetOperatingModeValue(zqDeviceOperatingMode mode, VARIANT v) override {
        return Ready("SetOperatingModeValue", [&] { return core_->SetOperatingModeValue(mode, v); });
    }
    HRESULT IsOperatingModeSupported(zqDeviceOperatingMode m, VARIANT_BOOL* p) override {
        return Ready("IsOperatingModeSupported", [&] { return core_->IsOperatingModeSupported(m, p); });
    }
    // Triggers: five shapes of member, each forwarded once the device is initialised.
#define ZQDEV_TRIGGER_ADDRESS(Name)                                                                          \
    HRESULT Name(LONG* a, BSTR* t) override {                                                                \
        return Ready(#Name, [&] { return WithLong(a, [&](long* q) { return core_->Name(q, t); }); });        \
    }
#define ZQDEV_TRIGGER_EVENT(Name)                                                                            \
    HRESULT Name(LONG a, zqTriggerEvent* e, BSTR* t) override {                                              \
        return Ready(#Name, [&] { return core_->Name(a, e, t); });                                           \
    }
#define ZQDEV_TRIGGER_SIGNAL(Name)                                                                           \
    HRESULT Name(LONG a, zqTriggerEvent e, zqTriggerSignalType* s, BSTR* t) override {                       \
        return Ready(#Name, [&] { return core_->Name(a, e, s, t); });                                        \
    }
#define ZQDEV_TRIGGER_CHANGE(Name)                                                                           \
    HRESULT Name(LONG a, zqTriggerEvent e, zqTriggerSignalType s) override {                                 \
        return Ready(#Name, [&] { return core_->Name(a, e, s); });                                           \
    }
#define ZQDEV_TRIGGER_ASK(Name)                                                                              \
    HRESULT Name(LONG a, zqTriggerEvent e, zqTriggerSignalType s, VARIANT_BOOL* p) override {                \
        return Ready(#Name, [&] { return core_->Name(a, e, s, p); });                                        \
    }
    ZQDEV_TRIGGER_ADDRESS(GetFirstSupportedInputTriggerAddress)
    ZQDEV_TRIGGER_ADDRESS(GetNextSupportedInputTriggerAddress)
    ZQDEV_TRIGGER_ADDRESS(GetFirstSupportedOutputTriggerAddress)
    ZQDEV_TRIGGER_ADDRESS(GetNextSupportedOutputTriggerAddress)
    ZQDEV_TRIGGER_EVENT(GetFirstSupportedInputTriggerEvent)
    ZQDEV_TRIGGER_EVENT(GetNextSupportedInputTriggerEvent)
    ZQDEV_TRIGGER_EVENT(GetFirstSupportedOutputTriggerEvent)
    ZQDEV_TRIGGER_EVENT(GetNextSupportedOutputTriggerEvent)
    ZQDEV_TRIGGER_SIGNAL(GetFirstSupportedInputTriggerSignalType)
    ZQDEV_TRIGGER_SIGNAL(GetNextSupportedInputTriggerSignalType)
    ZQDEV_TRIGGER_SIGNAL(GetFirstSupportedOutputTriggerSignalType)
    ZQDEV_TRIGGER_SIGNAL(GetNextSupportedOutputTriggerSignalType)
    ZQDEV_TRIGGER_CHANGE(EnableInputTrigger)
    ZQDEV_TRIGGER_CHANGE(DisableInputTrigger)
    ZQDEV_TRIGGER_CHANGE(EnableOutputTrigger)
    ZQDEV_TRIGGER_CHANGE(DisableOutputTrigger)
    ZQDEV_TRIGGER_ASK(IsInputTriggerSupported)
    ZQDEV_TRIGGER_ASK(IsOutputTriggerSupported)
    ZQDEV_TRIGGER_ASK(IsInputTriggerEnabled)
    ZQDEV_TRIGGER_ASK(IsOutputTriggerEnabled)
#undef ZQDEV_TRIGGER_ADDRESS
#undef ZQDEV_TRIGGER_EVENT
#undef ZQDEV_TRIGGER_SIGNAL
#undef ZQDEV_TRIGGER_CHANGE
#undef ZQDEV_TRIGGER_ASK
    HRESULT DisableAllInputTriggers() override {
        return Ready("DisableAllInputTriggers", [&] { return core_->DisableAllInputTriggers(); });
    }
    HRESULT DisableAllOutputTriggers() override {
        return Ready("DisableAllOutputTriggers", [&] { return core_->DisableAllOutputTriggers(); });
    }
    HRESULT Shutdown(LONG ms) override {
        return Plain([&] { return core_->Shutdown(ms); });
    }
    HRESULT get_Description(BSTR* p) override {
        return Trap("get_Description",
                    [&] { return Text(p, [&](std::u16string* s) { return core_->GetDescription(s); }); });
    }
    HRESULT put_Description(BSTR v) override {
        return Trap("put_Description", [&] { return core_->SetDescription(Text(v)); });
    }
    HRESULT GetDeviceConfigProperty(zqDeviceConfigProperty prop, VARIANT* p) override {
        return Trap("GetDeviceConfigProperty", [&] { return core_->GetDeviceConfigProperty(prop, p); });
    }
    HRESULT SetDeviceConfigProperty(zqDeviceConfigProperty prop, VARIANT a, VARIANT b, VARIANT c,
                                    VARIANT d) override {
        return Trap("SetDeviceConfigProperty",
                    [&] { return core_->SetDeviceConfigProperty(prop, a, b, c, d); });
    }
    HRESULT SetDeviceAddress(VARIANT a) override {
        return ReadyPlain("SetDeviceAddress", [&] { return core_->SetDeviceAddress(a); });
    }
    HRESULT GetDeviceAddress(VARIANT* a) override {
        return ReadyPlain("GetDeviceAddress", [&] { return core_->GetDeviceAddress(a); });
    }
    HRESULT RebootDevice() override {
        return ReadyPlain("RebootDevice", [&] { return core_->RebootDevice(); });
    }
    HRESULT CanDeviceChangeAddress(VARIANT_BOOL* p) override {
        return ReadyPlain("CanDeviceChangeAddress", [&] { return core_->CanDeviceChangeAddress(p); });
    }
    HRESULT TalkUSB(LONG r, LONG i, LONG v, LONG n, LONG d, VARIANT* data) override {
        return ReadyPlain("TalkUSB", [&] { return core_->TalkUSB(r, i, v, n, d, data); });
    }

    // ---- IZQExperimentRequired ----
    HRESULT ActionSet(zqExpCommand c, IZQExpParamList* p) override {
        return Plain([&] { return core_->ActionSet(c, p); });
    }
    HRESULT ActionGet(zqExpCommand c, IZQExpParamList* p) override {
        return Plain([&] { return core_->ActionGet(c, p); });
    }
    HRESULT ValidateSet(zqExpCommand c, IZQExpParamList* p) override {
        return Plain([&] { return core_->ValidateSet(c, p); });
    }
    HRESULT ValidateGet(zqExpCommand c, IZQExpParamList* p) override {
        return Plain([&] { return core_->ValidateGet(c, p); });
    }

    // IDispatch is answered by the implementation of Itf.
    using IDispatchImpl<Derived, Itf>::GetIDsOfNames;
    using IDispatchImpl<Derived, Itf>::GetTypeInfo;
    using IDispatchImpl<Derived, Itf>::GetTypeInfoCount;
    using IDispatchImpl<Derived, Itf>::Invoke;

protected:
    Derived& Self() {
        return static_cast<Derived&>(*this);
    }

    // The trapped pattern: a COM error raised by the core is reported through the builder and its
    // HRESULT returned; a missing core answers E_FAIL without touching it.
    template <class F> HRESULT Trap(const char* member, F f) {
        if (!core_) return Report(member, E_FAIL, "The device is not initialized.");
        try {
            return f();
        } catch (const ComError& e) {
            err_->ClearError();
            err_->SetComError(e);
            err_->AddFunction(FunctionName(member).c_str());
            err_->DisplayError();
            err_->ReportErrorInfo();
            return e.Error();
        } catch (const std::bad_alloc&) {
            return Report(member, E_OUTOFMEMORY, "Out of memory.");
        } catch (const std::exception&) {
            return Report(member, E_FAIL, "Unexpected failure.");
        }
    }
    // The calls that reach the controller: refused until an Initialize has run to its end (a
    // device never initialised has no controller to ask), then trapped.
    template <class F> HRESULT Ready(const char* member, F f) {
        if (!InitializeDone()) return Report(member, E_FAIL, "The device is not initialized.");
        return Trap(member, f);
    }
    // The same refusal for the members that reach the device in the plain pattern (an address,
    // a reboot, a USB request, the firmware's texts): before it they answered success and did
    // nothing, or answered an emulator's text for a device nobody had opened.
    template <class F> HRESULT ReadyPlain(const char* member, F f) {
        if (!InitializeDone()) return Report(member, E_FAIL, "The device is not initialized.");
        return Plain(f);
    }
    // True once an Initialize has run to its end (an emulating one included).
    bool InitializeDone() {
        VARIANT_BOOL done = VARIANT_FALSE;
        return core_ && SUCCEEDED(core_->GetInitializeComplete(&done)) && done;
    }
    // The plain pattern; no exception leaves the object even here.
    template <class F> HRESULT Plain(F f) {
        if (!core_) return E_FAIL;
        try {
            return f();
        } catch (const ComError& e) {
            return e.Error();
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        } catch (const std::exception&) {
            return E_FAIL;
        }
    }
    HRESULT Report(const char* member, HRESULT hr, const char* text) {
        err_->ClearError();
        err_->SetError(hr, text);
        err_->AddFunction(FunctionName(member).c_str());
        err_->DisplayError();
        err_->ReportErrorInfo();
        return hr;
    }
    static std::string FunctionName(const char* member) {
        return std::string(Derived::kClassName) + "::" + member;
    }

    HRESULT RunDialog(const char* member, zq::DeviceDialog which) {
        if (!core_) return Report(member, E_FAIL, "The device is not initialized.");
        zq::DeviceDialogHandler handler;
        try {
            handler = zq::GetDeviceDialogHandler(Derived::kClassName);
        } catch (const std::exception&) {
        }
        if (!handler) return Report(member, E_NOTIMPL, "This program shows no device dialogs.");
        zq::DeviceDialogContext context;
        context.core = [this]() -> void* { return core_.get(); };
        context.object = this->GetControllingUnknown();
        HRESULT hr = Trap(member, [&] { return handler(which, context); });
        RefreshComponent();
        return hr;
    }

    // A long out-parameter through an operation that takes long*.
    template <class F> static HRESULT WithLong(LONG* out, F f) {
        long v = out ? *out : 0;
        HRESULT hr = f(out ? &v : nullptr);
        if (out) *out = static_cast<LONG>(v);
        return hr;
    }
    static std::u16string Text(BSTR b) {
        return b ? std::u16string(b, SysStringLen(b)) : std::u16string();
    }
    template <class F> static HRESULT Text(BSTR* out, F get) {
        std::u16string s;
        HRESULT hr = get(&s);
        if (out) *out = qor::com::AllocBstr(std::u16string_view(s));
        return hr;
    }

    // The builder's Component text becomes the device's name (after Load and Configure).
    void RefreshComponent() {
        if (!core_) return;
        std::u16string name;
        core_->GetName(&name);
        err_->SetComponent(qor::com::Utf16ToUtf8(name).c_str());
    }

    // Makes `core` the device object: its events go through the window, its owner is this object
    // (held without a count: the object owns the core, so releasing the object frees both).
    void InstallCore(std::unique_ptr<Core> core) {
        DropCore();
        core_ = std::move(core);
        window_->SetDevice(core_.get());
        core_->SetOwnerInterface(this->GetControllingUnknown());
    }
    void DropCore() {
        if (window_) window_->SetDevice(nullptr);
        core_.reset();
    }
    qor::os::HWND EventWindow() const {
        return window_->Handle();
    }
    // Initialize with emulation asked for: the core is first replaced by the emulated `Emu`
    // (SwapToEmulator), then initialized.
    template <class Emu, class Keep>
    HRESULT InitializeEmulating(VARIANT forceInit, VARIANT emulate, Keep keep) {
        if (HRESULT hr = Revive(emulate); FAILED(hr)) return hr;
        return Trap("Initialize", [&] {
            if (emulate.vt == VT_BOOL && emulate.boolVal) SwapToEmulator<Emu>(keep);
            return core_->Initialize(forceInit, emulate);
        });
    }
    // Replaces the core by the emulated `Emu`, which keeps the unique id and the device class and
    // loads the stored configuration. `keep(core)` reads from the old core what else must survive
    // and returns what hands it to the new one (`apply(emu)`). Only an emulated device without a
    // stored configuration runs on its defaults; any other failure of the load is the caller's
    // answer (the emulated core stays).
    template <class Emu, class Keep> void SwapToEmulator(Keep keep) {
        std::u16string id;
        core_->GetUniqueId(&id);
        zqDeviceClass cls{};
        core_->GetDeviceClass(&cls);
        auto apply = keep(*core_);
        DropCore();
        auto emu = std::make_unique<Emu>(EventWindow());
        emu->SetUniqueId(id);
        std::exception_ptr loadFailure;
        try {
            emu->Load();
        } catch (const ComError&) {
            if (id == u"Unknown" || emu->HasStoredConfiguration()) loadFailure = std::current_exception();
        }
        emu->SetDeviceClass(cls);
        apply(*emu);
        emu->SetEmulating(1);
        InstallCore(std::move(emu));
        if (loadFailure) std::rethrow_exception(loadFailure);
    }
    // Initialize after Uninitialize: a new core of the id the ended one had, its stored record
    // loaded and its link opened (an emulating Initialize loads what it needs itself). Nothing
    // to do while there is a core; a failure leaves no core and is the caller's answer.
    HRESULT Revive(VARIANT emulate) {
        if (core_ || endedId_.empty()) return S_OK;
        try {
            InstallCore(Self().CreateCore(window_->Handle()));
        } catch (const std::bad_alloc&) {
            return Report("Initialize", E_OUTOFMEMORY, "Out of memory.");
        } catch (const std::exception&) {
            return Report("Initialize", E_FAIL, "The device cannot be created.");
        }
        CComVariant emulating;
        const bool emulated = SUCCEEDED(VariantChangeType(&emulating, &emulate, 0, VT_BOOL)) &&
                              emulating.vt == VT_BOOL && emulating.boolVal != VARIANT_FALSE;
        HRESULT hr = Trap("Initialize", [&] { return core_->SetUniqueId(endedId_); });
        if (SUCCEEDED(hr) && !emulated) hr = Load();
        if (SUCCEEDED(hr) && !emulated) hr = OpenCommunications();
        if (FAILED(hr)) DropCore();
        return hr;
    }
    // The monochromator's window drops queued status events before it handles one.
    void SetDropQueuedStatus(bool on) {
        if (window_) window_->SetDropQueuedStatus(on);
    }

    std::unique_ptr<CZQErrHandler> err_;
    std::unique_ptr<Core> core_;
    std::u16string endedId_; // the unique id of the core Uninitialize ended

private:
    void Fire(DISPID id, LONG status, IZQEventInfo* info) {
        if (!points_) return;
        if (auto* point = points_->Point(DIID__IZQDeviceReqdEvents)) {
            CComVariant s(status);
            CComVariant i(static_cast<IDispatch*>(info));
            point->Fire(id, {s, i});
        }
    }

    std::unique_ptr<CZQDeviceEventWindow> window_;
};

} // namespace zqdev
