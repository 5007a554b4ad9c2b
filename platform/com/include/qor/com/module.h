// In-process servers: the class table of a module, its four exports, registration in the
// registry store, and creation of objects by CLSID or ProgID (CoCreateInstance).
//
// Registration writes, under HKEY_CLASSES_ROOT (HKLM\SOFTWARE\Classes of the registry store):
//   <ProgID.1>\(default) = description, \CLSID = {clsid}
//   <ProgID>\(default) = description, \CLSID = {clsid}, \CurVer = <ProgID.1>
//   CLSID\{clsid}\(default) = description, \ProgID, \VersionIndependentProgID, \Programmable,
//                 \InprocServer32 (default = module path, ThreadingModel), \TypeLib = {libid}
//   TypeLib\{libid}\<major.minor>\(default) = help string, \0\win32 = module path, \FLAGS = 0
// ProgIDs are looked up without regard to ASCII case. Creation from a registry entry loads only
// libraries inside the program's components folder (or the automation control in
// PlugIns/Custom).
#pragma once

#include <qor/com/object.h>

#include <functional>
#include <memory>
#include <vector>

inline constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;
inline constexpr DWORD CLSCTX_INPROC_HANDLER = 0x2;
inline constexpr DWORD CLSCTX_LOCAL_SERVER = 0x4;
inline constexpr DWORD CLSCTX_REMOTE_SERVER = 0x10;
inline constexpr DWORD CLSCTX_INPROC = 0x3;
inline constexpr DWORD CLSCTX_SERVER = 0x15;
inline constexpr DWORD CLSCTX_ALL = 0x17;
inline constexpr DWORD COINIT_APARTMENTTHREADED = 0x2;
inline constexpr DWORD COINIT_MULTITHREADED = 0x0;

// No apartments: these count calls per thread and always succeed (S_FALSE when the thread was
// initialised already), so paired calls stay balanced.
QOR_COM_API HRESULT CoInitialize(void* reserved);
QOR_COM_API HRESULT CoInitializeEx(void* reserved, DWORD flags);
QOR_COM_API void CoUninitialize();

QOR_COM_API HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD ctx, REFIID riid, void** ppv);
QOR_COM_API HRESULT CoGetClassObject(REFCLSID clsid, DWORD ctx, void* reserved, REFIID riid, void** ppv);
// Unloads server libraries whose DllCanUnloadNow answers S_OK.
QOR_COM_API void CoFreeUnusedLibraries();
// ProgID (versioned or version-independent, any case; "CurVer" followed) or "{clsid}" text.
QOR_COM_API HRESULT CLSIDFromProgID(LPCOLESTR progId, CLSID* clsid);
QOR_COM_API HRESULT CLSIDFromString(LPCOLESTR text, CLSID* clsid);
// The registered ProgID of a class (CoTaskMemAlloc'ed; free with CoTaskMemFree).
// REGDB_E_CLASSNOTREG when the class has none.
QOR_COM_API HRESULT ProgIDFromCLSID(REFCLSID clsid, LPOLESTR* progId);
QOR_COM_API int StringFromGUID2(REFGUID guid, LPOLESTR buffer,
                                int size); // chars written incl. zero, 0 if too small
QOR_COM_API HRESULT StringFromCLSID(REFCLSID clsid, LPOLESTR* text); // CoTaskMemAlloc'ed

namespace qor::com {

struct TypeLibInfo {
    GUID libid;
    uint16_t major = 1;
    uint16_t minor = 0;
    const char* helpString = "";
};

// One creatable class of a module.
struct ClassEntry {
    CLSID clsid;
    std::string progId;                   // versioned, "Lib.Class.1"
    std::string versionIndependentProgId; // "Lib.Class"
    std::string description;              // "Class Class"
    std::string threadingModel = "Both";
    // Makes (on first use) and returns the class object; kept until the module ends.
    std::function<IClassFactory*()> factory;
    GUID libid = GUID_NULL; // the type library named under CLSID\{clsid}\TypeLib (GUID_NULL: none)
};

// The class table entry of class T with an ordinary factory (or, with Singleton = true, the
// one-object-per-process factory).
template <class T, bool Singleton = false>
ClassEntry MakeClassEntry(REFCLSID clsid, std::string progId, std::string versionIndependentProgId,
                          std::string description, std::string threadingModel = "Both",
                          REFGUID libid = GUID_NULL) {
    ClassEntry e;
    e.clsid = clsid;
    e.progId = std::move(progId);
    e.versionIndependentProgId = std::move(versionIndependentProgId);
    e.description = std::move(description);
    e.threadingModel = std::move(threadingModel);
    e.libid = libid;
    using Factory = std::conditional_t<Singleton, CComClassFactorySingleton<T>, CComClassFactory<T>>;
    auto holder = std::make_shared<std::unique_ptr<Factory>>();
    e.factory = [holder]() -> IClassFactory* {
        if (!*holder) *holder = std::make_unique<Factory>();
        return holder->get();
    };
    return e;
}

// The state of one module: its name, class table, type library, lock count and exports.
class QOR_COM_API ComModule {
public:
    ComModule();
    ~ComModule();
    ComModule(const ComModule&) = delete;
    ComModule& operator=(const ComModule&) = delete;

    void SetName(std::string name) { name_ = std::move(name); }
    const std::string& Name() const { return name_; }
    void SetTypeLib(const TypeLibInfo& info) {
        typeLib_ = info;
        hasTypeLib_ = true;
    }
    // Adds a class at the end of the class table (registration and service order).
    void AddClass(ClassEntry entry);
    const std::vector<ClassEntry>& Classes() const { return classes_; }

    LONG Lock();
    LONG Unlock();
    LONG LockCount() const { return lockCount_.load(); }

    // The four exports.
    HRESULT GetClassObject(REFCLSID clsid, REFIID riid, void** ppv);
    HRESULT CanUnloadNow() const { return lockCount_.load() == 0 ? S_OK : S_FALSE; }
    HRESULT RegisterServer();   // every class in table order, then the type library
    HRESULT UnregisterServer(); // always S_OK
    // Releases the class objects made so far (the module is ending).
    void Term();

    // The file of the module (the library that holds this object).
    std::string ModulePath() const;

private:
    std::string name_;
    std::vector<ClassEntry> classes_;
    std::vector<bool> made_;
    TypeLibInfo typeLib_{};
    bool hasTypeLib_ = false;
    std::atomic<LONG> lockCount_{0};
    std::recursive_mutex mutex_; // a class object made under it may create objects of this module
};

// ---- registration helpers (used by ComModule; usable for classes made elsewhere) ----------
QOR_COM_API HRESULT RegisterClassEntry(const ClassEntry& entry, const std::string& modulePath);
QOR_COM_API HRESULT UnregisterClassEntry(const ClassEntry& entry);
QOR_COM_API HRESULT RegisterTypeLibrary(const TypeLibInfo& info, const std::string& modulePath);
QOR_COM_API HRESULT UnregisterTypeLibrary(const TypeLibInfo& info);
// The module path registered for a type library ("" when not registered).
QOR_COM_API std::string TypeLibraryPath(REFGUID libid, uint16_t major, uint16_t minor);

// ---- where servers may be loaded from ------------------------------------------------------
// The program folder (default: the folder of the running program). Tests set it to the built
// program folder. Servers load only from <program folder>/components and the automation control
// from <program folder>/PlugIns/Custom.
QOR_COM_API void SetProgramFolder(const std::string& folder);
QOR_COM_API std::string ProgramFolder();
// True when path (after resolving links and "..") lies inside one of the allowed folders.
QOR_COM_API bool IsAllowedServerPath(const std::string& path);

// Loads a server library from an allowed folder and calls one of its exports:
// "DllRegisterServer" or "DllUnregisterServer". CO_E_DLLNOTFOUND / E_ACCESSDENIED on failure.
QOR_COM_API HRESULT RegisterServerLibrary(const std::string& path);
QOR_COM_API HRESULT UnregisterServerLibrary(const std::string& path);

// Classes served in process without a library (CoRegisterClassObject): CoCreateInstance looks
// here first. The factory must outlive its registration.
QOR_COM_API HRESULT RegisterClassObject(REFCLSID clsid, IClassFactory* factory, DWORD* cookie);
QOR_COM_API HRESULT RevokeClassObject(DWORD cookie);

// Creation by ProgID text (UTF-8).
QOR_COM_API HRESULT CreateInstanceByProgID(std::string_view progId, IUnknown* outer, REFIID riid, void** ppv);

} // namespace qor::com

template <class T> HRESULT CComPtr<T>::CoCreateInstance(REFCLSID clsid, IUnknown* outer, uint32_t ctx) {
    Release();
    return ::CoCreateInstance(clsid, outer, ctx, T::uuid, reinterpret_cast<void**>(&p));
}
template <class T> HRESULT CComPtr<T>::CoCreateInstance(const char* progId, IUnknown* outer, uint32_t) {
    Release();
    return qor::com::CreateInstanceByProgID(progId ? progId : "", outer, T::uuid,
                                            reinterpret_cast<void**>(&p));
}
template <class T>
HRESULT CComPtr<T>::CoCreateInstance(const char16_t* progId, IUnknown* outer, uint32_t ctx) {
    Release();
    CLSID clsid;
    HRESULT hr = CLSIDFromProgID(progId, &clsid);
    if (FAILED(hr)) return hr;
    return ::CoCreateInstance(clsid, outer, ctx, T::uuid, reinterpret_cast<void**>(&p));
}

// Defines the module of a server library (or of a program that defines COM classes): its
// ThisModule(), filled once by init(ComModule&), and the four exports.
#define QOR_COM_MODULE(init)                                                                                 \
    QOR_COM_MODULE_NO_EXPORTS(init)                                                                          \
    extern "C" QOR_COM_API HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv) {              \
        return ::qor::com::ThisModule().GetClassObject(clsid, riid, ppv);                                    \
    }                                                                                                        \
    extern "C" QOR_COM_API HRESULT DllCanUnloadNow() {                                                       \
        return ::qor::com::ThisModule().CanUnloadNow();                                                      \
    }                                                                                                        \
    extern "C" QOR_COM_API HRESULT DllRegisterServer() {                                                     \
        return ::qor::com::ThisModule().RegisterServer();                                                    \
    }                                                                                                        \
    extern "C" QOR_COM_API HRESULT DllUnregisterServer() {                                                   \
        return ::qor::com::ThisModule().UnregisterServer();                                                  \
    }

// Only ThisModule() (for programs and test programs that define COM classes).
#define QOR_COM_MODULE_NO_EXPORTS(init)                                                                      \
    namespace qor::com {                                                                                     \
    __attribute__((visibility("hidden"))) ComModule& ThisModule() {                                          \
        static ComModule* m = [] {                                                                           \
            static ComModule mod;                                                                            \
            init(mod);                                                                                       \
            return &mod;                                                                                     \
        }();                                                                                                 \
        return *m;                                                                                           \
    }                                                                                                        \
    __attribute__((visibility("hidden"))) void ModuleLock() {                                                \
        ThisModule().Lock();                                                                                 \
    }                                                                                                        \
    __attribute__((visibility("hidden"))) void ModuleUnlock() {                                              \
        ThisModule().Unlock();                                                                               \
    }                                                                                                        \
    }
