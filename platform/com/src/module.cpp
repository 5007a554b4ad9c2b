// Module state, class factories, registration in the registry store and object creation.
#include <qor/com/module.h>
#include <qor/com/program_servers.h>

#include <qor/os/module.h>
#include <qor/os/paths.h>
#include <qor/os/registry.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>

namespace reg = qor::os::reg;

namespace qor::com {

namespace {

// Keeps COM class registrations in one machine-wide registry hive and creates objects from them. A
// ProgID leads to a CLSID, and the CLSID to a class object, taken from the table of this process
// or from the library registered under InprocServer32. That class object then creates the
// instance. Loaded libraries sit in a table shared by the threads under one mutex, and must lie in
// permitted folders below the program folder. In the other direction, a module writes and removes
// the keys for its own classes, and the program's server libraries can be found and registered in
// one pass.
constexpr reg::Hive kHive = reg::Hive::LocalMachine;
const std::string kClasses = "SOFTWARE\\Classes";

std::string classesPath(std::string_view sub) {
    return kClasses + "\\" + std::string(sub);
}

// Wraps a registry error code so that FAILED works on it: 0 gives S_OK and 5 gives 0x80070005.
HRESULT regResult(LONG rc) {
    return rc == 0 ? S_OK : HRESULT_FROM_WIN32(uint32_t(rc));
}

// Creates key and sets its default value (and optionally one named value).
HRESULT setKey(const std::string& path, const std::string& value, bool setDefault = true) {
    LONG rc = reg::CreateKey(kHive, path);
    if (rc != 0) return regResult(rc);
    // Without setDefault only the key is made; rc is still 0 from CreateKey, so the result is
    // S_OK.
    if (setDefault) rc = reg::SetValue(kHive, path, "", reg::Value::String(value));
    return regResult(rc);
}

// A missing value gives nullopt, while a stored empty string is still a value, so callers that
// need text test for both.
std::optional<std::string> defaultValue(const std::string& path) {
    auto v = reg::GetValue(kHive, path, "");
    if (!v) return std::nullopt;
    return v->AsString();
}

// Process-wide tables behind loading and class lookup; m guards all the fields.
struct Servers {
    std::mutex m;
    struct Loaded {
        qor::os::HMODULE module = nullptr;
        HRESULT (*getClassObject)(REFCLSID, REFIID, void**) = nullptr;
        HRESULT (*canUnload)() = nullptr;
    };
    // Keyed by real path, so two spellings of a file, or a link to it, share one entry.
    std::map<std::string, Loaded> byPath;
    // The registered path of a loaded server and the real path it was loaded by: a server
    // already checked and loaded is found again without resolving its path anew.
    std::map<std::string, std::string> keyOfGiven;
    // Keyed by cookie. The factory pointer is stored as given, without AddRef, so it must stay
    // valid until its cookie is revoked.
    std::map<DWORD, std::pair<CLSID, IClassFactory*>> inProcess;
    DWORD nextCookie = 1;
    // Empty means that no folder was set and the one reported by the system layer applies.
    std::string programFolder;
};
Servers& servers() {
    static auto* s = new Servers; // outlives every module's static destruction
    return *s;
}

// Resolves links, "." and ".." through realpath, which needs an existing file; any failure gives
// an empty string, which IsAllowedServerPath refuses.
std::string canonical(const std::string& p) {
    char buf[PATH_MAX];
    if (!::realpath(p.c_str(), buf)) return {};
    return buf;
}

// Looks the library up by the path as given, then by its real path, and loads it only if both
// miss. The caller gets a copy of the table entry, usable without the lock.
HRESULT loadServer(const std::string& path, Servers::Loaded* out) {
    Servers& s = servers();
    {
        std::lock_guard<std::mutex> l(s.m);
        if (auto given = s.keyOfGiven.find(path); given != s.keyOfGiven.end())
            if (auto it = s.byPath.find(given->second); it != s.byPath.end()) {
                *out = it->second;
                return S_OK;
            }
    }
    // Runs with the mutex free: the check calls ProgramFolder, which takes the same non-recursive
    // mutex and would deadlock.
    if (!IsAllowedServerPath(path)) return E_ACCESSDENIED;
    std::string key = canonical(path);
    std::lock_guard<std::mutex> l(s.m);
    // Looked up again, because another thread may have loaded the file since the first lookup, or
    // it was loaded under another spelling.
    auto it = s.byPath.find(key);
    if (it != s.byPath.end()) {
        s.keyOfGiven[path] = key;
        *out = it->second;
        return S_OK;
    }
    // Loading under the lock keeps two threads from both adding the same file.
    qor::os::HMODULE h = qor::os::LoadLibrary(key);
    if (!h) return CO_E_DLLNOTFOUND;
    Servers::Loaded ld;
    ld.module = h;
    ld.getClassObject =
        qor::os::GetProcAddressAs<HRESULT (*)(REFCLSID, REFIID, void**)>(h, "DllGetClassObject");
    // Optional: with a null canUnload, CoFreeUnusedLibraries keeps the library loaded.
    ld.canUnload = qor::os::GetProcAddressAs<HRESULT (*)()>(h, "DllCanUnloadNow");
    // Such a library is freed and not recorded. notAServer relies on this error code to tell it
    // from one that fails to load.
    if (!ld.getClassObject) {
        qor::os::FreeLibrary(h);
        return CO_E_ERRORINDLL;
    }
    s.byPath[key] = ld;
    s.keyOfGiven[path] = key;
    *out = ld;
    return S_OK;
}

// Open CoInitialize calls of the current thread; each thread starts at 0.
thread_local int t_coInit = 0;

} // namespace

// ---------------------------------------------------------------------------------------------
HRESULT ClassFactoryBase::QueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IClassFactory) {
        *ppv = static_cast<IClassFactory*>(this);
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

// Both callbacks are optional; when one is unset the call still succeeds and does nothing.
HRESULT ClassFactoryBase::LockServer(int lock) {
    if (lock) {
        if (lock_) lock_();
    } else if (unlock_) {
        unlock_();
    }
    return S_OK;
}

ComModule::ComModule() = default;
ComModule::~ComModule() {
    Term();
}

// Keeps each CLSID unique in the list: adding a known one replaces its entry in place, so the
// registration order stays as it was.
void ComModule::AddClass(ClassEntry entry) {
    std::lock_guard<std::recursive_mutex> l(mutex_);
    for (auto& e : classes_)
        if (e.clsid == entry.clsid) {
            e = std::move(entry);
            return;
        }
    classes_.push_back(std::move(entry));
}

LONG ComModule::Lock() {
    return ++lockCount_;
}
LONG ComModule::Unlock() {
    return --lockCount_;
}

HRESULT ComModule::GetClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    // A copy of the factory function stays callable even if Term empties the list between the two
    // locked sections.
    std::function<IClassFactory*()> make;
    {
        std::lock_guard<std::recursive_mutex> l(mutex_);
        for (auto& e : classes_)
            if (e.clsid == clsid) make = e.factory;
    }
    if (!make) return CLASS_E_CLASSNOTAVAILABLE;
    IClassFactory* f;
    {
        // The class object is made once, on the first request.
        std::lock_guard<std::recursive_mutex> l(mutex_);
        // Holding the mutex keeps two first requests from both building the class object; being
        // recursive, it lets the factory call back into the module on the same thread.
        f = make();
    }
    if (!f) return E_OUTOFMEMORY;
    return f->QueryInterface(riid, ppv);
}

// Works on a copy of the list, so the registry is written without the mutex held. The first
// failure ends the run, and keys written before it stay.
HRESULT ComModule::RegisterServer() {
    std::string path = ModulePath();
    std::vector<ClassEntry> classes;
    {
        std::lock_guard<std::recursive_mutex> l(mutex_);
        classes = classes_;
    }
    for (const auto& e : classes) {
        HRESULT hr = RegisterClassEntry(e, path);
        if (FAILED(hr)) return hr;
    }
    if (hasTypeLib_) return RegisterTypeLibrary(typeLib_, path);
    return S_OK;
}

HRESULT ComModule::UnregisterServer() {
    std::vector<ClassEntry> classes;
    {
        std::lock_guard<std::recursive_mutex> l(mutex_);
        classes = classes_;
    }
    for (const auto& e : classes)
        UnregisterClassEntry(e);
    if (hasTypeLib_) UnregisterTypeLibrary(typeLib_);
    return S_OK;
}

// The entries are moved out under the lock and destroyed after it is released, so destructors run
// without the mutex and find an empty list if they call back. A second call, such as the one from
// the destructor, has nothing left to destroy.
void ComModule::Term() {
    std::vector<ClassEntry> old;
    {
        std::lock_guard<std::recursive_mutex> l(mutex_);
        old.swap(classes_);
    }
    old.clear(); // destroys the class objects (and a singleton's object)
}

std::string ComModule::ModulePath() const {
    return qor::os::ModulePathOf(this);
}

// ---------------------------------------------------------------------------------------------
HRESULT RegisterClassEntry(const ClassEntry& e, const std::string& modulePath) {
    // Writes the ProgID keys first, then the CLSID key that points back to them. A failure returns
    // at once and leaves the earlier keys in place.
    const std::string clsid = GuidToString(e.clsid);
    HRESULT hr;
    if (!e.progId.empty()) {
        if (FAILED(hr = setKey(classesPath(e.progId), e.description))) return hr;
        if (FAILED(hr = setKey(classesPath(e.progId + "\\CLSID"), clsid))) return hr;
    }
    if (!e.versionIndependentProgId.empty()) {
        const std::string vi = classesPath(e.versionIndependentProgId);
        if (FAILED(hr = setKey(vi, e.description))) return hr;
        if (FAILED(hr = setKey(vi + "\\CLSID", clsid))) return hr;
        // CurVer leads from the general name to the versioned one, for example from "App.Thing" to
        // "App.Thing.2"; CLSIDFromProgID follows it.
        if (!e.progId.empty() && FAILED(hr = setKey(vi + "\\CurVer", e.progId))) return hr;
    }
    const std::string ck = classesPath("CLSID\\" + clsid);
    // Otherwise subkeys of an earlier registration, such as TypeLib, would survive when the new
    // entry has none.
    reg::DeleteTree(kHive, ck); // the class key is replaced whole
    if (FAILED(hr = setKey(ck, e.description))) return hr;
    if (!e.progId.empty() && FAILED(hr = setKey(ck + "\\ProgID", e.progId))) return hr;
    if (!e.versionIndependentProgId.empty() &&
        FAILED(hr = setKey(ck + "\\VersionIndependentProgID", e.versionIndependentProgId)))
        return hr;
    // Only the presence of this key counts, so no default value is written.
    if (FAILED(hr = setKey(ck + "\\Programmable", "", false))) return hr;
    // CoGetClassObject reads this value to find the library to load.
    if (FAILED(hr = setKey(ck + "\\InprocServer32", modulePath))) return hr;
    if (!e.threadingModel.empty()) {
        LONG rc = reg::SetValue(kHive, ck + "\\InprocServer32", "ThreadingModel",
                                reg::Value::String(e.threadingModel));
        if (rc != 0) return regResult(rc);
    }
    // GUID_NULL stands for a class without a type library.
    if (!(e.libid == GUID_NULL) && FAILED(hr = setKey(ck + "\\TypeLib", GuidToString(e.libid)))) return hr;
    return S_OK;
}

HRESULT UnregisterClassEntry(const ClassEntry& e) {
    // The test for an empty name matters: classesPath("") names the Classes key itself, and the
    // whole tree would be the target of the delete.
    if (!e.progId.empty()) reg::DeleteTree(kHive, classesPath(e.progId));
    if (!e.versionIndependentProgId.empty()) reg::DeleteTree(kHive, classesPath(e.versionIndependentProgId));
    reg::DeleteTree(kHive, classesPath("CLSID\\" + GuidToString(e.clsid)));
    return S_OK;
}

// Version numbers are written in hexadecimal, so 1.10 becomes "1.a". The longest text,
// "ffff.ffff", takes 10 bytes with its terminator and fits the buffer.
static std::string typeLibKey(REFGUID libid, uint16_t major, uint16_t minor) {
    char ver[16];
    std::snprintf(ver, sizeof ver, "%x.%x", major, minor);
    return classesPath("TypeLib\\" + GuidToString(libid) + "\\" + ver);
}

HRESULT RegisterTypeLibrary(const TypeLibInfo& info, const std::string& modulePath) {
    const std::string k = typeLibKey(info.libid, info.major, info.minor);
    HRESULT hr;
    if (FAILED(hr = setKey(k, info.helpString ? info.helpString : ""))) return hr;
    // TypeLibraryPath reads this same subkey, so both must change together.
    if (FAILED(hr = setKey(k + "\\0\\win32", modulePath))) return hr;
    if (FAILED(hr = setKey(k + "\\FLAGS", "0"))) return hr;
    if (FAILED(hr = setKey(k + "\\HELPDIR", qor::os::ParentFolder(modulePath)))) return hr;
    return S_OK;
}

HRESULT UnregisterTypeLibrary(const TypeLibInfo& info) {
    const std::string k = typeLibKey(info.libid, info.major, info.minor);
    reg::DeleteTree(kHive, k);
    const std::string lib = classesPath("TypeLib\\" + GuidToString(info.libid));
    // The library's own key goes only with its last version; other registered versions keep it.
    if (reg::SubKeys(kHive, lib).empty()) reg::DeleteTree(kHive, lib);
    return S_OK;
}

// Gives an empty string when that exact version is not registered.
std::string TypeLibraryPath(REFGUID libid, uint16_t major, uint16_t minor) {
    return defaultValue(typeLibKey(libid, major, minor) + "\\0\\win32").value_or("");
}

// ---------------------------------------------------------------------------------------------
void SetProgramFolder(const std::string& folder) {
    std::lock_guard<std::mutex> l(servers().m);
    servers().programFolder = folder;
    // Loaded libraries stay in byPath, but the next request for any of them passes
    // IsAllowedServerPath again.
    servers().keyOfGiven.clear(); // what is allowed is decided again for the new folder
}

std::string ProgramFolder() {
    {
        std::lock_guard<std::mutex> l(servers().m);
        if (!servers().programFolder.empty()) return servers().programFolder;
    }
    return qor::os::ProgramFolder();
}

// Compares real paths on both sides, so a link or ".." that leads out of the folder is judged by
// where it ends.
bool IsAllowedServerPath(const std::string& path) {
    std::string file = canonical(path);
    if (file.empty()) return false;
    std::string root = ProgramFolder();
    auto inside = [&](const char* sub) {
        std::string dir = canonical(qor::os::JoinPath(root, sub));
        // The slash test stops a mere prefix match: with the folder "/app/components",
        // "/app/components/a.so" passes and "/app/components2/a.so" does not. Files in deeper
        // subfolders pass too.
        return !dir.empty() && file.size() > dir.size() + 1 && file.compare(0, dir.size(), dir) == 0 &&
               file[dir.size()] == '/';
    };
    if (inside("components")) return true;
    // PlugIns/Custom holds plug-ins too: only the automation control (an ".ocx") is a server.
    return inside("PlugIns/Custom") && file.size() > 4 &&
           EqualsNoCase(std::string_view(file).substr(file.size() - 4), ".ocx");
}

// Loads the library if needed and calls an export that takes no arguments. The library stays in
// the table afterwards.
static HRESULT callServerExport(const std::string& path, const char* name) {
    Servers::Loaded ld;
    HRESULT hr = loadServer(path, &ld);
    if (FAILED(hr)) return hr;
    auto fn = qor::os::GetProcAddressAs<HRESULT (*)()>(ld.module, name);
    if (!fn) return CO_E_ERRORINDLL;
    return fn();
}

HRESULT RegisterServerLibrary(const std::string& path) {
    // A library's classes replace their keys whole: the hive is written once, and not at all when
    // the registration is already there.
    reg::Batch batch;
    const HRESULT hr = callServerExport(path, "DllRegisterServer");
    // Closed even when the export failed; the export's error takes precedence over an error from
    // writing.
    const LONG rc = batch.Close();
    return FAILED(hr) ? hr : regResult(rc);
}
// A library of the program folder that loads and exports no registration is no COM server: the
// windows a component loads for itself (ZQDeviceConfigUi, ZQConfigBrowserUi) sit beside the
// servers. One that does not load is a server that failed, and is reported.
static bool notAServer(const std::string& path) {
    Servers::Loaded ld;
    // Other load errors give false, so the caller goes on to RegisterServerLibrary, which returns
    // the error.
    const HRESULT hr = loadServer(path, &ld);
    if (hr == CO_E_ERRORINDLL) return true; // loads, but serves no class objects
    return SUCCEEDED(hr) &&
           qor::os::GetProcAddressAs<HRESULT (*)()>(ld.module, "DllRegisterServer") == nullptr;
}

HRESULT RegisterProgramServers(std::vector<std::string>* registered) {
    namespace fs = std::filesystem;
    const std::string root = ProgramFolder();
    std::vector<std::string> files;
    // A folder that is missing or can't be read sets ec and adds no files.
    auto collect = [&](const std::string& folder, std::string_view suffix) {
        std::error_code ec;
        for (fs::directory_iterator it(fs::path(root) / folder, ec), end; !ec && it != end;
             it.increment(ec)) {
            const std::string name = it->path().filename().string();
            // The name must be longer than the suffix, so a file called just ".so" is skipped.
            if (name.size() > suffix.size() &&
                EqualsNoCase(std::string_view(name).substr(name.size() - suffix.size()), suffix) &&
                it->is_regular_file(ec))
                files.push_back(it->path().string());
        }
    };
    collect("components", ".so");
    collect("PlugIns/Custom", ".ocx");
    // Directory order is unspecified; sorting makes the registration order, and which error comes
    // first, repeatable.
    std::sort(files.begin(), files.end());
    // Holds the first error while the remaining files are still tried, so the caller can get both
    // a list of registered files and a failure.
    HRESULT first = S_OK;
    for (const std::string& f : files) {
        if (notAServer(f)) continue;
        const HRESULT hr = RegisterServerLibrary(f);
        if (SUCCEEDED(hr)) {
            if (registered) registered->push_back(f);
        } else if (SUCCEEDED(first)) {
            first = hr;
        }
    }
    return first;
}

HRESULT UnregisterServerLibrary(const std::string& path) {
    return callServerExport(path, "DllUnregisterServer");
}

HRESULT RegisterClassObject(REFCLSID clsid, IClassFactory* factory, DWORD* cookie) {
    if (!factory || !cookie) return E_INVALIDARG;
    Servers& s = servers();
    std::lock_guard<std::mutex> l(s.m);
    *cookie = s.nextCookie++;
    s.inProcess[*cookie] = {clsid, factory};
    return S_OK;
}

HRESULT RevokeClassObject(DWORD cookie) {
    Servers& s = servers();
    std::lock_guard<std::mutex> l(s.m);
    // An unknown or already revoked cookie erases nothing and gives E_INVALIDARG.
    return s.inProcess.erase(cookie) ? S_OK : E_INVALIDARG;
}

HRESULT CreateInstanceByProgID(std::string_view progId, IUnknown* outer, REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    std::u16string p = Utf8ToUtf16(progId);
    CLSID clsid;
    // A CLSID written in braces works here as well as a ProgID.
    HRESULT hr = CLSIDFromProgID(p.c_str(), &clsid);
    if (FAILED(hr)) return hr;
    return ::CoCreateInstance(clsid, outer, CLSCTX_ALL, riid, ppv);
}

} // namespace qor::com

using namespace qor::com;

// The first call on a thread gives S_OK and nested ones S_FALSE. Both are successes and both
// count, so each needs its own CoUninitialize.
HRESULT CoInitialize(void*) {
    return t_coInit++ == 0 ? S_OK : S_FALSE;
}
HRESULT CoInitializeEx(void*, DWORD) {
    return CoInitialize(nullptr);
}
void CoUninitialize() {
    // Surplus calls are ignored, so the count stays at zero or above.
    if (t_coInit > 0) --t_coInit;
}

HRESULT CoGetClassObject(REFCLSID clsid, DWORD, void*, REFIID riid, void** ppv) {
    if (!ppv) return E_INVALIDARG;
    *ppv = nullptr;
    {
        Servers& s = servers();
        std::lock_guard<std::mutex> l(s.m);
        // Class objects of this process win over the registry. The map runs in cookie order, so
        // the earliest registration of a CLSID is used. QueryInterface runs with the mutex held
        // and must not call back into functions here that take it.
        for (auto& [cookie, entry] : s.inProcess)
            if (entry.first == clsid) return entry.second->QueryInterface(riid, ppv);
    }
    auto path = defaultValue(classesPath("CLSID\\" + GuidToString(clsid) + "\\InprocServer32"));
    if (!path || path->empty()) return REGDB_E_CLASSNOTREG;
    Servers::Loaded ld;
    HRESULT hr = loadServer(*path, &ld);
    if (FAILED(hr)) return hr;
    // Called after loadServer has released the mutex, so the library may itself create objects
    // through these functions.
    return ld.getClassObject(clsid, riid, ppv);
}

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD ctx, REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    IClassFactory* f = nullptr;
    HRESULT hr = CoGetClassObject(clsid, ctx, nullptr, IID_IClassFactory, reinterpret_cast<void**>(&f));
    if (FAILED(hr)) return hr;
    hr = f->CreateInstance(outer, riid, ppv);
    // The factory is needed only for this one call, so its reference is given back whether or not
    // creation succeeded.
    f->Release();
    return hr;
}

void CoFreeUnusedLibraries() {
    Servers& s = servers();
    std::lock_guard<std::mutex> l(s.m);
    for (auto it = s.byPath.begin(); it != s.byPath.end();) {
        // Asked with the mutex held, so DllCanUnloadNow must not call functions here that take it.
        if (it->second.canUnload && it->second.canUnload() == S_OK) {
            qor::os::FreeLibrary(it->second.module);
            // The lambda reads it->first, so the remembered spellings go before the entry itself
            // is erased.
            std::erase_if(s.keyOfGiven, [&](const auto& given) { return given.second == it->first; });
            it = s.byPath.erase(it);
        } else {
            ++it;
        }
    }
}

HRESULT CLSIDFromString(LPCOLESTR text, CLSID* clsid) {
    if (!text || !clsid) return E_INVALIDARG;
    if (!GuidFromString(Utf16ToUtf8(text), clsid)) return CO_E_CLASSSTRING;
    return S_OK;
}

HRESULT CLSIDFromProgID(LPCOLESTR progId, CLSID* clsid) {
    if (!progId || !clsid) return E_INVALIDARG;
    std::string p = Utf16ToUtf8(progId);
    if (!p.empty() && p[0] == '{') return CLSIDFromString(progId, clsid);
    // A separator would reach into a deeper key than a ProgID's own, so such names are refused.
    if (p.empty() || p.find('\\') != std::string::npos || p.find('/') != std::string::npos)
        return CO_E_CLASSSTRING;
    std::string key = classesPath(p);
    if (!reg::KeyExists(kHive, key)) return CO_E_CLASSSTRING;
    // A version-independent ProgID names its current version.
    if (auto cur = defaultValue(key + "\\CurVer");
        cur && !cur->empty() && cur->find('\\') == std::string::npos) {
        std::string curKey = classesPath(*cur);
        // If the current version has no readable CLSID, the lookup falls through to the CLSID
        // stored under the name itself.
        if (auto c = defaultValue(curKey + "\\CLSID"); c && GuidFromString(*c, clsid)) return S_OK;
    }
    auto c = defaultValue(key + "\\CLSID");
    if (!c || !GuidFromString(*c, clsid)) return CO_E_CLASSSTRING;
    return S_OK;
}

// The text comes from CoTaskMemAlloc and the caller frees it with CoTaskMemFree; on failure the
// pointer is null.
HRESULT ProgIDFromCLSID(REFCLSID clsid, LPOLESTR* progId) {
    if (!progId) return E_INVALIDARG;
    *progId = nullptr;
    auto p = defaultValue(classesPath("CLSID\\" + GuidToString(clsid) + "\\ProgID"));
    if (!p || p->empty()) return REGDB_E_CLASSNOTREG;
    std::u16string w = Utf8ToUtf16(*p);
    auto* out = static_cast<LPOLESTR>(CoTaskMemAlloc((w.size() + 1) * sizeof(OLECHAR)));
    if (!out) return E_OUTOFMEMORY;
    std::memcpy(out, w.c_str(), (w.size() + 1) * sizeof(OLECHAR));
    *progId = out;
    return S_OK;
}

// Returns the characters written including the terminator, or 0 with the buffer untouched when it
// is null or too small.
int StringFromGUID2(REFGUID guid, LPOLESTR buffer, int size) {
    std::u16string w = Utf8ToUtf16(GuidToString(guid));
    if (!buffer || size < int(w.size() + 1)) return 0;
    std::memcpy(buffer, w.c_str(), (w.size() + 1) * sizeof(OLECHAR));
    return int(w.size() + 1);
}

// A GUID in braces has 38 characters, so 39 with the terminator is exactly what StringFromGUID2
// needs. The caller frees the text with CoTaskMemFree.
HRESULT StringFromCLSID(REFCLSID clsid, LPOLESTR* text) {
    if (!text) return E_INVALIDARG;
    *text = static_cast<LPOLESTR>(CoTaskMemAlloc(39 * sizeof(OLECHAR)));
    if (!*text) return E_OUTOFMEMORY;
    StringFromGUID2(clsid, *text, 39);
    return S_OK;
}
