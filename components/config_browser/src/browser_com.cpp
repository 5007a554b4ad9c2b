// The COM class of the configuration browser.
#include "zqcb/browser_com.h"

#include <dlfcn.h>

#include <initializer_list>

#include <qor/com/caller_path.h>
#include <qor/os/paths.h>

namespace zqcb {

namespace {

// Puts a ConfigBrowser engine behind a COM interface. The interface methods turn BSTR arguments
// into optional text, call the engine and write its results back as BSTRs and variants. They all
// run inside Guard, directly or by way of Pair, One, Value and Component, which check the output
// pointers before the engine is called. The engine keeps the state between calls, and
// DisplayCurrentConfiguration shows a whole session: load, gather, show, unload. The display
// handler is one static shared by all objects.
DisplayHandler& Display() {
    static DisplayHandler handler;
    return handler;
}

// The "Installed Components" dialog: the installed handler, else, inside a program that runs the
// widget toolkit, the dialog library beside this module.
void ShowInstalledComponents(const std::string& componentsFile) {
    if (Display()) {
        Display()(componentsFile);
        return;
    }
    // RTLD_NOLOAD gives a handle only if the library is already in the process, so the test itself
    // never brings the toolkit in. A successful test still raises the library's reference count,
    // which the dlclose below gives back.
    void* toolkit = ::dlopen("libQt6Widgets.so.6", RTLD_LAZY | RTLD_NOLOAD);
    if (!toolkit) return;
    ::dlclose(toolkit);
    // The address of this function identifies the binary that contains it, so the dialog library
    // is looked for beside this module and not beside the host program.
    const std::string ui =
        qor::os::JoinPath(qor::os::ModuleFolderOf(reinterpret_cast<const void*>(&ShowInstalledComponents)),
                          "ZQConfigBrowserUi.so");
    // RTLD_NOW makes an unresolved symbol fail here instead of in the middle of the dialog, and
    // RTLD_LOCAL keeps the library's symbols from serving later loads. A second call gets the
    // already loaded library again.
    void* module =
        ::dlopen(ui.c_str(), RTLD_NOW | RTLD_LOCAL); // stays loaded: its widgets may outlive the call
    if (!module) return;
    using Show = int (*)(const char*);
    if (auto show = reinterpret_cast<Show>(::dlsym(module, "ZQShowInstalledComponents")))
        show(componentsFile.c_str());
}

// Keeps a null BSTR apart from an empty one: null becomes nullopt and an empty string becomes
// empty text, so the engine can tell a missing argument from a blank one.
std::optional<std::string> In(BSTR b) {
    if (!b) return std::nullopt;
    return qor::com::BstrToUtf8(b);
}

// A missing value is written as a null BSTR. Text gets a new allocation that belongs to the
// caller, who frees it under the usual COM rule for output parameters.
void Set(BSTR* out, const std::optional<std::string>& v) {
    *out = v ? qor::com::AllocBstr(*v) : nullptr;
}

// CheckPointer's result is not used, so a bad pointer can only be refused by an exception. The
// helpers call this before the engine, so such a refusal leaves the engine's loop positions where
// they were.
void CheckOut(std::initializer_list<const void*> outs) {
    for (const void* p : outs)
        qor::com::CheckPointer(p);
}

// Each object owns one engine, so the tree, loop positions and gathered files of one object are
// separate from those of another. The methods use engine_ without a test and rely on
// FinalConstruct having succeeded.
class CZQConfigBrowerInterface : public CComObjectRoot,
                                 public IDispatchImpl<CZQConfigBrowerInterface, IZQConfigBrowerInterface>,
                                 public ISupportErrorInfoImpl<CZQConfigBrowerInterface>,
                                 public qor::com::ConnectionPointHolder {
public:
    BEGIN_COM_MAP(CZQConfigBrowerInterface)
    COM_INTERFACE_ENTRY(IZQConfigBrowerInterface)
    COM_INTERFACE_ENTRY(IDispatch)
    COM_INTERFACE_ENTRY(ISupportErrorInfo)
    COM_INTERFACE_ENTRY(IConnectionPointContainer)
    END_COM_MAP()
    static constexpr const IID* kErrorInfoIids[] = {&IZQConfigBrowerInterface::uuid};

    HRESULT FinalConstruct() {
        // The class declares its event interface but fires nothing: the container holds no point.
        const bool points = CreatePoints(GetControllingUnknown(), {});
        // With nothrow a failed allocation gives null, which the return line turns into
        // E_OUTOFMEMORY. A failure of CreatePoints is reported by the same code.
        engine_ = new (std::nothrow) ConfigBrowser;
        return points && engine_ ? S_OK : E_OUTOFMEMORY;
    }
    void FinalRelease() {
        delete engine_;
        engine_ = nullptr;
        DropPoints();
    }

    // ---- tree ----
    HRESULT Load() override {
        return Guard("Load", [&] { engine_->Load(); });
    }
    HRESULT Unload() override {
        return Guard("Unload", [&] { engine_->Unload(); });
    }
    HRESULT GetFirstConfig(BSTR* name, BSTR* configID) override {
        return Pair("GetFirstConfig", name, configID, [&] { return engine_->GetFirstConfig(); });
    }
    HRESULT GetNextConfig(BSTR* name, BSTR* configID) override {
        return Pair("GetNextConfig", name, configID, [&] { return engine_->GetNextConfig(); });
    }
    HRESULT GetFirstDeviceByConfig(BSTR configID, BSTR* devName, BSTR* devID) override {
        return Pair("GetFirstDeviceByConfig", devName, devID,
                    [&] { return engine_->GetFirstDeviceByConfig(In(configID)); });
    }
    HRESULT GetNextDeviceByConfig(BSTR configID, BSTR* devName, BSTR* devID) override {
        return Pair("GetNextDeviceByConfig", devName, devID,
                    [&] { return engine_->GetNextDeviceByConfig(In(configID)); });
    }
    HRESULT GetFirstDevice(BSTR* name, BSTR* devID) override {
        return Pair("GetFirstDevice", name, devID, [&] { return engine_->GetFirstDevice(); });
    }
    HRESULT GetNextDevice(BSTR* name, BSTR* devID) override {
        return Pair("GetNextDevice", name, devID, [&] { return engine_->GetNextDevice(); });
    }
    // GatherCCDInfo walks the detector class with these same engine calls, so running it in the
    // middle of a client's detector loop can move that loop's position.
    HRESULT GetFirstDetector(BSTR* name, BSTR* id) override {
        return Pair("GetFirstDetector", name, id,
                    [&] { return engine_->FirstOfClass(kDetectorClass, false); });
    }
    HRESULT GetNextDetector(BSTR* name, BSTR* id) override {
        return Pair("GetNextDetector", name, id, [&] { return engine_->NextOfClass(kDetectorClass, false); });
    }
    HRESULT GetFirstCCD(BSTR* name, BSTR* id) override {
        return Pair("GetFirstCCD", name, id, [&] { return engine_->FirstOfClass("CCD", false); });
    }
    HRESULT GetNextCCD(BSTR* name, BSTR* id) override {
        return Pair("GetNextCCD", name, id, [&] { return engine_->NextOfClass("CCD", false); });
    }
    HRESULT GetFirstSCD(BSTR* name, BSTR* id) override {
        return Pair("GetFirstSCD", name, id, [&] { return engine_->FirstOfClass("SCD", false); });
    }
    HRESULT GetNextSCD(BSTR* name, BSTR* id) override {
        return Pair("GetNextSCD", name, id, [&] { return engine_->NextOfClass("SCD", false); });
    }
    HRESULT GetFirstAccessory(LONG accType, BSTR* name, BSTR* id) override {
        return Pair("GetFirstAccessory", name, id, [&] { return engine_->FirstAccessory(accType); });
    }
    HRESULT GetNextAccessory(LONG accType, BSTR* name, BSTR* id) override {
        return Pair("GetNextAccessory", name, id, [&] { return engine_->NextAccessory(accType); });
    }
    HRESULT GetFirstFilterWheel(BSTR* name, BSTR* id) override {
        return Pair("GetFirstFilterWheel", name, id, [&] { return engine_->FirstOfClass("FW", false); });
    }
    HRESULT GetNextFilterWheel(BSTR* name, BSTR* id) override {
        return Pair("GetNextFilterWheel", name, id, [&] { return engine_->NextOfClass("FW", false); });
    }
    HRESULT GetFirstPolarizer(BSTR* name, BSTR* id) override {
        return Pair("GetFirstPolarizer", name, id, [&] { return engine_->FirstOfClass("Polarizer", false); });
    }
    HRESULT GetNextPolarizer(BSTR* name, BSTR* id) override {
        return Pair("GetNextPolarizer", name, id, [&] { return engine_->NextOfClass("Polarizer", false); });
    }
    HRESULT GetFirstMono(BSTR* name, BSTR* id) override {
        return Pair("GetFirstMono", name, id, [&] { return engine_->FirstOfClass("Mono", false); });
    }
    HRESULT GetNextMono(BSTR* name, BSTR* id) override {
        return Pair("GetNextMono", name, id, [&] { return engine_->NextOfClass("Mono", false); });
    }
    HRESULT GetFirstTemperatureControl(BSTR* name, BSTR* id) override {
        return Pair("GetFirstTemperatureControl", name, id,
                    [&] { return engine_->FirstOfClass("TC", false); });
    }
    HRESULT GetNextTemperatureControl(BSTR* name, BSTR* id) override {
        return Pair("GetNextTemperatureControl", name, id, [&] { return engine_->NextOfClass("TC", false); });
    }

    HRESULT GetFirstDevValue(BSTR devID, BSTR* valueName, VARIANT* value) override {
        return Value("GetFirstDevValue", valueName, value,
                     [&] { return engine_->GetFirstDevValue(In(devID)); });
    }
    HRESULT GetNextDevValue(BSTR devID, BSTR* valueName, VARIANT* value) override {
        return Value("GetNextDevValue", valueName, value,
                     [&] { return engine_->GetNextDevValue(In(devID)); });
    }
    // Passing true makes Value clear the client's variant before the engine runs, unlike the
    // device value methods, which leave it alone when there is no value. The client must therefore
    // pass an initialised VARIANT, and finds it empty if the node gives no value.
    HRESULT GetFirstNodeValue(BSTR nodeName, BSTR* valueName, VARIANT* value) override {
        return Value(
            "GetFirstNodeValue", valueName, value, [&] { return engine_->GetFirstNodeValue(In(nodeName)); },
            true);
    }
    HRESULT GetNextNodeValue(BSTR nodeName, BSTR* valueName, VARIANT* value) override {
        return Value(
            "GetNextNodeValue", valueName, value, [&] { return engine_->GetNextNodeValue(In(nodeName)); },
            true);
    }
    HRESULT GetFirstDevNode(BSTR devID, BSTR* nodeName) override {
        return One("GetFirstDevNode", nodeName, [&] { return engine_->GetFirstDevNode(In(devID)); });
    }
    HRESULT GetNextDevNode(BSTR devID, BSTR* nodeName) override {
        return One("GetNextDevNode", nodeName, [&] { return engine_->GetNextDevNode(In(devID)); });
    }
    HRESULT GetFirstDevNodeChild(BSTR nodeName, BSTR* child) override {
        return One("GetFirstDevNodeChild", child,
                   [&] { return engine_->GetFirstDevNodeChild(In(nodeName)); });
    }
    HRESULT GetNextDevNodeChild(BSTR nodeName, BSTR* child) override {
        return One("GetNextDevNodeChild", child, [&] { return engine_->GetNextDevNodeChild(In(nodeName)); });
    }
    HRESULT GetNextAvailableID(LONG zqDevClass, LONG zqDevType, BSTR* newDevID) override {
        return One("GetNextAvailableID", newDevID,
                   [&] { return engine_->GetNextAvailableID(zqDevClass, zqDevType); });
    }

    // ---- XML ----
    HRESULT WriteToFile(BSTR fullFileName) override {
        return Guard("WriteToFile", [&] {
            // A null name does nothing and still returns S_OK. Otherwise CallerFileName gets the
            // name with its intended use, here Change because the file is written, and the engine
            // receives the name it returns.
            if (fullFileName)
                engine_->WriteToFile(
                    qor::com::CallerFileName(qor::com::BstrToUtf8(fullFileName), qor::os::ScriptUse::Change,
                                             kZQConfigBrowserProgId, IZQConfigBrowerInterface::uuid));
        });
    }
    HRESULT LoadFromFile(BSTR fullFileName) override {
        return Guard("LoadFromFile", [&] {
            if (fullFileName)
                engine_->LoadFromFile(
                    qor::com::CallerFileName(qor::com::BstrToUtf8(fullFileName), qor::os::ScriptUse::Read,
                                             kZQConfigBrowserProgId, IZQConfigBrowerInterface::uuid));
        });
    }

    // ---- support information ----
    HRESULT GetFirstComponent(BSTR* name, BSTR* date, BSTR* version) override {
        return Component("GetFirstComponent", name, date, version,
                         [&] { return engine_->GetFirstComponent(); });
    }
    HRESULT GetNextComponent(BSTR* name, BSTR* date, BSTR* version) override {
        return Component("GetNextComponent", name, date, version,
                         [&] { return engine_->GetNextComponent(); });
    }
    HRESULT GetFirstRelatedComponent(BSTR* name, BSTR* date, BSTR* version) override {
        return Component("GetFirstRelatedComponent", name, date, version,
                         [&] { return engine_->GetFirstRelatedComponent(); });
    }
    HRESULT GetNextRelatedComponent(BSTR* name, BSTR* date, BSTR* version) override {
        return Component("GetNextRelatedComponent", name, date, version,
                         [&] { return engine_->GetNextRelatedComponent(); });
    }
    // The Gather methods put files into a temporary folder that PackageSupportInfo packs and then
    // removes. This one needs a loaded tree, because the source folder is found from a root value;
    // without it the call returns S_OK and copies nothing.
    HRESULT GatherOriginInfo() override {
        return Guard("GatherOriginInfo", [&] { engine_->GatherOriginInfo(); });
    }
    HRESULT GatherCCDInfo() override {
        return Guard("GatherCCDInfo", [&] { engine_->GatherCCDInfo(); });
    }
    HRESULT GatherDatabaseInfo() override {
        return Guard("GatherDatabaseInfo", [&] { engine_->GatherDatabaseInfo(); });
    }
    HRESULT GatherVersionInfo() override {
        return Guard("GatherVersionInfo", [&] { engine_->GatherVersionInfo(); });
    }
    HRESULT GatherRegistryInfo() override {
        return Guard("GatherRegistryInfo", [&] { engine_->GatherRegistryInfo(); });
    }
    HRESULT GatherLogInfo() override {
        return Guard("GatherLogInfo", [&] { engine_->GatherLogInfo(); });
    }
    HRESULT PackageSupportInfo(BSTR fullFileName) override {
        return Guard("PackageSupportInfo", [&] {
            if (fullFileName)
                engine_->PackageSupportInfo(
                    qor::com::CallerFileName(qor::com::BstrToUtf8(fullFileName), qor::os::ScriptUse::Change,
                                             kZQConfigBrowserProgId, IZQConfigBrowerInterface::uuid));
        });
    }
    HRESULT DisplayCurrentConfiguration() override {
        return Guard("DisplayCurrentConfiguration", [&] {
            // The tree has to be loaded first: the version and Origin steps read the installation
            // root from it, and the registry step writes it out.
            engine_->Load();
            engine_->GatherVersionInfo();
            engine_->GatherRegistryInfo();
            engine_->GatherOriginInfo();
            // The dialog needs the Components.xml that GatherVersionInfo writes, so it has to come
            // after that step and before anything removes the temporary folder.
            ShowInstalledComponents(engine_->ComponentsFile());
            engine_->Unload();
        });
    }

private:
    // The body's return value is ignored and S_OK follows, so a body can signal failure only by
    // throwing. The member name serves only the fault hook, which runs inside the guarded lambda
    // so that its faults leave by the same way as the engine's.
    template <class Body> HRESULT Guard(const char* member, Body&& body) {
        return qor::com::GuardedCall(kZQConfigBrowserProgId, IZQConfigBrowerInterface::uuid,
                                     [&]() -> HRESULT {
                                         RunFaultHook(member);
                                         body();
                                         return S_OK;
                                     });
    }
    // The two flags separate untouched from empty. With setName true and no name, the client's
    // name becomes null; with setName false it keeps its old value. The engine has finished before
    // anything is written.
    template <class Body> HRESULT Pair(const char* member, BSTR* name, BSTR* id, Body&& body) {
        return Guard(member, [&] {
            CheckOut({name, id});
            const ConfigBrowser::Pair r = body();
            if (r.setName) Set(name, r.name);
            if (r.setId) Set(id, r.id);
        });
    }
    template <class Body> HRESULT One(const char* member, BSTR* out, Body&& body) {
        return Guard(member, [&] {
            CheckOut({out});
            Set(out, body());
        });
    }
    template <class Body>
    HRESULT Value(const char* member, BSTR* name, VARIANT* value, Body&& body, bool clearFirst = false) {
        return Guard(member, [&] {
            CheckOut({name, value});
            if (clearFirst) VariantClear(value);
            ConfigBrowser::ValueOut r = body();
            if (r.setName) Set(name, r.name);
            // Detach hands the content over without a copy and empties r.value, which is why r is
            // not const here as it is in Pair. The client has to clear the variant later.
            if (r.hasValue) r.value.Detach(value);
        });
    }
    template <class Body>
    HRESULT Component(const char* member, BSTR* name, BSTR* date, BSTR* version, Body&& body) {
        return Guard(member, [&] {
            CheckOut({name, date, version});
            const ConfigBrowser::ComponentOut r = body();
            // Advance leaves set false when the list is empty, and then all three outputs stay as
            // they were.
            if (!r.set) return;
            Set(name, r.name);
            Set(version, r.version);
            // At the end of a list Advance reports set without setDate: name and version are
            // written as empty text, while the client's date variable is left alone.
            if (r.setDate) Set(date, r.date);
        });
    }

    ConfigBrowser* engine_ = nullptr;
};

} // namespace

// Replaces the handler for all objects of this module; an empty handler brings back the dialog
// library. The assignment takes no lock, so make it before other threads can open the display.
void SetDisplayHandler(DisplayHandler handler) {
    Display() = std::move(handler);
}

HRESULT CreateConfigBrowser(IZQConfigBrowerInterface** out) {
    return qor::com::CreateComInstance<CZQConfigBrowerInterface, IZQConfigBrowerInterface>(out);
}

// InitModule calls this while the module is set up. The Both threading model lets COM create the
// object in its creator's apartment, single-threaded or multithreaded, so calls may come from
// several threads.
void RegisterConfigBrowserClass(qor::com::ComModule& m) {
    m.AddClass(qor::com::MakeClassEntry<CZQConfigBrowerInterface>(
        CLSID_ZQConfigBrowerInterface, kZQConfigBrowserProgId,
        "ZQConfigBrowserComponent.ZQConfigBrowerInterface", "ZQConfigBrowerInterface Class", "Both",
        LIBID_ZQCONFIGBROWSERCOMPONENTLib));
}

} // namespace zqcb
