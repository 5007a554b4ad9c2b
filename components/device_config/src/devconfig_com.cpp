// The COM class of the device configuration wizard.
#include "zqdc/devconfig_com.h"

#include <dlfcn.h>

#include <new>

#include <qor/os/paths.h>

namespace zqdc {

namespace {

// Exposes a CDeviceConfigurator to COM callers and finds the user interface its page steps need.
// The object's methods run through Guard, which hands the work to GuardedCall; the two that show
// pages go through GuardWithUi, which fetches a WizardUi first and fails without one. That
// WizardUi is the pointer set by SetWizardUi, or else one obtained from a module in this library's
// own folder. The pointer is a function-local static returned by reference, so the same accessor
// reads and sets it.
WizardUi*& InstalledUi() {
    static WizardUi* ui = nullptr;
    return ui;
}

// The installed layer, else the library's own when the process runs the widget toolkit.
WizardUi* CurrentUi() {
    if (InstalledUi()) return InstalledUi();
    // RTLD_NOLOAD only asks whether Qt Widgets is already in the process and loads nothing. A hit
    // still adds a reference, which the dlclose below gives back.
    void* toolkit = ::dlopen("libQt6Widgets.so.6", RTLD_LAZY | RTLD_NOLOAD);
    if (!toolkit) return nullptr;
    ::dlclose(toolkit);
    const std::string path = qor::os::JoinPath(
        qor::os::ModuleFolderOf(reinterpret_cast<const void*>(&CurrentUi)), "ZQDeviceConfigUi.so");
    // The result is not kept in InstalledUi, so later calls come here again; dlopen then returns
    // the same module and raises its count.
    void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL); // stays loaded
    if (!module) return nullptr;
    using Get = WizardUi* (*)();
    auto get = reinterpret_cast<Get>(::dlsym(module, "ZQDeviceConfigWizardUi"));
    return get ? get() : nullptr;
}

class CZQDevConfigInterface : public CComObjectRoot,
                              public IDispatchImpl<CZQDevConfigInterface, IZQDevConfigInterface>,
                              public ISupportErrorInfoImpl<CZQDevConfigInterface>,
                              public qor::com::ConnectionPointHolder {
public:
    BEGIN_COM_MAP(CZQDevConfigInterface)
    COM_INTERFACE_ENTRY(IZQDevConfigInterface)
    COM_INTERFACE_ENTRY(IDispatch)
    COM_INTERFACE_ENTRY(ISupportErrorInfo)
    COM_INTERFACE_ENTRY(IConnectionPointContainer)
    END_COM_MAP()
    static constexpr const IID* kErrorInfoIids[] = {&IZQDevConfigInterface::uuid};

    // Both steps run before the result is judged, and either one failing gives E_FAIL. The nothrow
    // new yields null instead of an exception when memory for the object is short.
    HRESULT FinalConstruct() {
        const bool points = CreatePoints(GetControllingUnknown(), {});
        cfg_ = new (std::nothrow) CDeviceConfigurator;
        return points && cfg_ ? S_OK : E_FAIL;
    }
    void FinalRelease() {
        delete cfg_;
        // Guard tests this pointer, so it must not keep the address of the deleted object.
        cfg_ = nullptr;
        DropPoints();
    }

    HRESULT QA() override {
        return GuardWithUi([&](WizardUi& ui) { cfg_->QA(ui); });
    }
    HRESULT LoadFromDisk() override {
        return GuardWithUi([&](WizardUi& ui) { cfg_->LoadFromDisk(ui); });
    }
    HRESULT SetDeviceIndexStart(LONG newVal) override {
        return Guard([&]() -> HRESULT {
            cfg_->SetDeviceIndexStart(newVal);
            return S_OK;
        });
    }
    HRESULT get_WhichDevice(LONG* pVal) override {
        // Tested ahead of Guard, so a null pointer is refused even when there is no configurator.
        if (!pVal) return E_POINTER;
        return Guard([&]() -> HRESULT {
            *pVal = cfg_->WhichDevice();
            return S_OK;
        });
    }
    HRESULT put_WhichDevice(LONG newVal) override {
        return Guard([&]() -> HRESULT {
            cfg_->SetWhichDevice(newVal);
            return S_OK;
        });
    }

private:
    template <class Body> HRESULT Guard(Body&& body) {
        if (!cfg_) return S_OK;
        return qor::com::GuardedCall(kZQDeviceConfigProgId, IZQDevConfigInterface::uuid, body);
    }
    // A step that shows pages: a failure when no user interface runs.
    template <class Body> HRESULT GuardWithUi(Body&& body) {
        return Guard([&]() -> HRESULT {
            // Looked up on each call, so a layer set through SetWizardUi counts from the next call
            // on.
            WizardUi* ui = CurrentUi();
            if (!ui)
                return qor::com::ReportError(kZQDeviceConfigProgId,
                                             "The device configuration needs a running user interface",
                                             IZQDevConfigInterface::uuid, E_FAIL);
            body(*ui);
            return S_OK;
        });
    }

    CDeviceConfigurator* cfg_ = nullptr;
};

} // namespace

void SetWizardUi(WizardUi* ui) {
    // Ownership stays with the caller; null sends CurrentUi back to its own lookup.
    InstalledUi() = ui;
}

HRESULT CreateDevConfig(IZQDevConfigInterface** out) {
    return qor::com::CreateComInstance<CZQDevConfigInterface, IZQDevConfigInterface>(out);
}

void RegisterDevConfigClass(qor::com::ComModule& m) {
    m.AddClass(qor::com::MakeClassEntry<CZQDevConfigInterface>(
        CLSID_ZQDevConfigInterface, kZQDeviceConfigProgId, "ZQDeviceConfig.ZQDevConfigInterface",
        "ZQDevConfigInterface Class", "Apartment", LIBID_ZQDEVICECONFIGLib));
}

} // namespace zqdc
