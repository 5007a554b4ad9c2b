/*
 * Loads shared libraries through dlopen and keeps one Module record per dl handle, so repeated
 * loads of a library answer the same pointer. The records sit in a process-wide registry behind
 * one lock, with the program's own record kept apart from the handle map. LoadLibrary and
 * FreeLibrary pair their calls through a count in the record, while lookups by address can add
 * records that no such call counts. Resource bundles and their indexes are found on first use and
 * cached in the record. Failures that set a text leave it in a per-thread string, which
 * ModuleError reads.
 */
#include "qor/os/module.h"

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <unordered_map>

#include "qor/os/resources.h"

namespace qor::os {

namespace {
// Written on failure only: a later success does not clear it, so read it right after a call that
// failed.
thread_local std::string t_error;

void SetError(std::string text) {
    t_error = std::move(text);
}

// dlerror() clears its pending message as it returns it, so it is called once here and its text
// copied at once.
std::string DlErrorText() {
    const char* e = dlerror();
    return e ? std::string(e) : std::string("unknown error");
}

std::string ExePath() {
    char buf[PATH_MAX];
    // readlink adds no terminating zero, so the string is built from the returned length.
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return {};
    return std::string(buf, size_t(n));
}

// Gives "/opt/a" for "/opt/a/b.so", "/" for "/b.so" and "." for a bare "b.so".
std::string FolderOf(const std::string& path) {
    const auto pos = path.find_last_of('/');
    if (pos == std::string::npos) return ".";
    if (pos == 0) return "/";
    return path.substr(0, pos);
}

// The loaded object that contains an address: its load base, whether it is the program, and its path.
struct ObjectInfo {
    const void* address = nullptr;
    bool found = false;
    bool program = false;
    uintptr_t base = 0;
    std::string path;
    int index = 0;
};

// Callback for dl_iterate_phdr: returning 1 ends the walk, 0 goes on to the next object. The walk
// starts with the main program, so index 0 marks it.
int FindObject(struct dl_phdr_info* info, size_t, void* data) {
    auto* o = static_cast<ObjectInfo*>(data);
    const auto a = reinterpret_cast<uintptr_t>(o->address);
    const int index = o->index++;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const auto& ph = info->dlpi_phdr[i];
        if (ph.p_type != PT_LOAD) continue;
        const uintptr_t start = info->dlpi_addr + ph.p_vaddr;
        // The end is exclusive. p_memsz rather than the file size is used, so zero-filled data at
        // the end of a segment counts too.
        if (a >= start && a < start + ph.p_memsz) {
            o->found = true;
            o->program = index == 0;
            o->base = info->dlpi_addr;
            o->path = info->dlpi_name ? info->dlpi_name : "";
            return 1;
        }
    }
    return 0;
}

ObjectInfo ObjectOf(const void* address) {
    ObjectInfo o;
    o.address = address;
    dl_iterate_phdr(FindObject, &o);
    return o;
}

const ResourceBundle& EmptyBundle() {
    static const ResourceBundle* b = new ResourceBundle;
    return *b;
}

} // namespace

// Reaches the private fields of Module for the free functions here. The mutex is recursive because
// foreign code runs while it is held, such as the export called in Module::Resources, and that
// code may enter the registry again on the same thread.
struct ModuleRegistry {
    std::recursive_mutex m;
    std::unordered_map<void*, Module*> byHandle;
    Module* program = nullptr;
    const ResourceBundle* programBundle = nullptr;

    static ModuleRegistry& Get() {
        static ModuleRegistry* r = new ModuleRegistry; // never destroyed
        return *r;
    }

    static Module* Make() { return new Module; }
    static void Destroy(Module* m) { delete m; }
    static void SetFields(Module* mod, void* handle, std::string path, bool program, bool owned) {
        mod->handle_ = handle;
        mod->path_ = std::move(path);
        mod->program_ = program;
        mod->owned_ = owned;
    }
    static int& Refs(Module* m) { return m->refs_; }
    static bool Owned(Module* m) { return m->owned_; }

    // Makes the program's record on first use. It is not entered in byHandle, and its owned flag
    // is false.
    Module* Program() {
        std::lock_guard lk(m);
        if (!program) {
            program = Make();
            SetFields(program, dlopen(nullptr, RTLD_NOW), ExePath(), true, false);
        }
        return program;
    }
};

namespace detail {
// The bundle is stored as a bare pointer, so it must outlive its use by the registry. A second
// call replaces the first bundle.
bool RegisterProgramResources(const ResourceBundle* bundle) {
    auto& r = ModuleRegistry::Get();
    std::lock_guard lk(r.m);
    r.programBundle = bundle;
    return true;
}
} // namespace detail

Module::~Module() {
    delete index_;
}

std::string Module::Folder() const {
    return FolderOf(path_);
}

std::string Module::FileName() const {
    const auto pos = path_.find_last_of('/');
    return pos == std::string::npos ? path_ : path_.substr(pos + 1);
}

const ResourceBundle* Module::Resources() const {
    auto& r = ModuleRegistry::Get();
    std::lock_guard lk(r.m);
    // Tested before the cached answer, so a bundle registered after an earlier lookup still takes
    // effect.
    if (program_ && r.programBundle) return r.programBundle;
    if (bundleLooked_) return bundle_;
    // Set before the search, so a module without the export is searched only once.
    bundleLooked_ = true;
    using Fn = const ResourceBundle* (*)();
    void* sym = handle_ ? dlsym(handle_, "QorModuleResources") : nullptr;
    if (!sym) return nullptr;
    // dlsym also searches the libraries this one depends on: take only the module's own export.
    const ObjectInfo where = ObjectOf(sym);
    bool own = false;
    if (program_) {
        own = where.found && where.program;
    } else {
        struct link_map* lm = nullptr;
        // l_addr and the dlpi_addr kept in ObjectInfo are the same load base, so equal values mean
        // the symbol lies in this very library and not in a dependency.
        if (dlinfo(handle_, RTLD_DI_LINKMAP, &lm) == 0 && lm) own = where.found && where.base == lm->l_addr;
    }
    if (own) bundle_ = reinterpret_cast<Fn>(sym)();
    return bundle_;
}

// Builds the index on first use and again when Resources() answers another bundle, as when the
// program's bundle is registered after an index over the empty one was made. A rebuild deletes the
// old index, which ends references handed out before.
const ResourceIndex& Module::Index() const {
    const ResourceBundle* b = Resources();
    auto& r = ModuleRegistry::Get();
    std::lock_guard lk(r.m);
    if (!index_ || indexed_ != b) {
        delete index_;
        index_ = new ResourceIndex(b ? b : &EmptyBundle());
        indexed_ = b;
    }
    return *index_;
}

HMODULE LoadLibrary(const std::string& path) {
    if (path.empty()) {
        SetError("cannot load a module: no file name given");
        return nullptr;
    }
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) {
        SetError("cannot load module '" + path + "': file not found");
        return nullptr;
    }
    // Drops a stale message, so the text read after a failure belongs to this dlopen.
    dlerror();
    void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!h) {
        SetError("cannot load module '" + path + "': " + DlErrorText());
        return nullptr;
    }
    auto& r = ModuleRegistry::Get();
    std::lock_guard lk(r.m);
    // dlopen answers the same handle for a library that is already loaded, which makes the handle
    // a usable key even when two paths name one file.
    auto it = r.byHandle.find(h);
    if (it != r.byHandle.end()) {
        ++ModuleRegistry::Refs(it->second); // one dl reference per LoadLibrary, as FreeLibrary drops one
        return it->second;
    }
    std::string full = path;
    struct link_map* lm = nullptr;
    // The loader's name shows where a bare or linked name was really found. When it is empty the
    // caller's path stays, and so it does if making it canonical fails.
    if (dlinfo(h, RTLD_DI_LINKMAP, &lm) == 0 && lm && lm->l_name && *lm->l_name) full = lm->l_name;
    std::error_code ec2;
    auto canon = std::filesystem::weakly_canonical(full, ec2);
    if (!ec2) full = canon.string();
    Module* mod = ModuleRegistry::Make();
    ModuleRegistry::SetFields(mod, h, full, false, true);
    ModuleRegistry::Refs(mod) = 1;
    r.byHandle[h] = mod;
    return mod;
}

// A null module means the program itself, whose handle also searches the libraries loaded with it.
void* GetProcAddress(HMODULE module, const char* name) {
    if (!name) {
        SetError("no symbol name given");
        return nullptr;
    }
    HMODULE m = module ? module : ProgramModule();
    dlerror();
    void* p = dlsym(m->LibraryHandle(), name);
    if (!p) SetError("symbol '" + std::string(name) + "' not found in '" + m->Path() + "': " + DlErrorText());
    return p;
}

bool FreeLibrary(HMODULE module) {
    if (!module) {
        SetError("no module given");
        return false;
    }
    auto& r = ModuleRegistry::Get();
    std::lock_guard lk(r.m);
    // The handle must lead back to this same record, which turns away the program's record, since
    // that is not in the map.
    auto it = r.byHandle.find(module->LibraryHandle());
    if (it == r.byHandle.end() || it->second != module || module->IsProgram()) {
        SetError("not a module loaded by LoadLibrary");
        return false;
    }
    int& refs = ModuleRegistry::Refs(module);
    if (refs <= 0) {
        SetError("module '" + module->Path() + "' is not loaded by LoadLibrary");
        return false;
    }
    // The handle is copied first because Destroy may delete the record before dlclose needs it.
    void* h = module->LibraryHandle();
    --refs;
    // A record made by ModuleFromAddress is not owned: it stays in the map at count 0, and the dl
    // reference taken for it stays as well.
    if (refs == 0 && ModuleRegistry::Owned(module)) {
        r.byHandle.erase(it);
        ModuleRegistry::Destroy(module);
    }
    if (dlclose(h) != 0) {
        SetError(DlErrorText());
        return false;
    }
    return true;
}

std::string ModuleError() {
    return t_error;
}

HMODULE ProgramModule() {
    return ModuleRegistry::Get().Program();
}

// Answers only modules with a LoadLibrary count above 0, and leaves the error text alone on a
// miss.
HMODULE GetModuleHandle(const std::string& path) {
    dlerror();
    // RTLD_NOLOAD loads nothing, yet a hit still adds a dl reference, which the dlclose below
    // gives back.
    void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_LOCAL);
    if (!h) return nullptr;
    auto& r = ModuleRegistry::Get();
    HMODULE result = nullptr;
    {
        std::lock_guard lk(r.m);
        auto it = r.byHandle.find(h);
        if (it != r.byHandle.end() && ModuleRegistry::Refs(it->second) > 0) result = it->second;
    }
    dlclose(h);
    return result;
}

HMODULE ModuleFromAddress(const void* address) {
    const ObjectInfo where = ObjectOf(address);
    if (!where.found) return nullptr;
    if (where.program) return ProgramModule();
    dlerror();
    void* h = dlopen(where.path.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_LOCAL);
    if (!h) return nullptr;
    auto& r = ModuleRegistry::Get();
    std::lock_guard lk(r.m);
    auto it = r.byHandle.find(h);
    // The existing record already has a reference, so the one just taken is dropped. For a new
    // record it is kept instead.
    if (it != r.byHandle.end()) {
        dlclose(h);
        return it->second;
    }
    // A library not loaded through LoadLibrary (a linked layer): a record that keeps it loaded.
    Module* mod = ModuleRegistry::Make();
    std::error_code ec;
    auto canon = std::filesystem::weakly_canonical(where.path, ec);
    ModuleRegistry::SetFields(mod, h, ec ? where.path : canon.string(), false, false);
    r.byHandle[h] = mod;
    return mod;
}

std::string GetModuleFileName(HMODULE module) {
    if (!module) return ProgramModule()->Path();
    return module->Path();
}

// Works from the loader's list alone and makes no record, so unlike ModuleFromAddress it adds no
// dl reference.
std::string ModuleFileNameFromAddress(const void* address) {
    const ObjectInfo where = ObjectOf(address);
    if (!where.found) return {};
    if (where.program) return ExePath();
    std::error_code ec;
    auto canon = std::filesystem::weakly_canonical(where.path, ec);
    return ec ? where.path : canon.string();
}

std::string ModuleFolderFromAddress(const void* address) {
    const std::string p = ModuleFileNameFromAddress(address);
    // An empty path is passed on as it is, since FolderOf would turn it into ".".
    return p.empty() ? p : FolderOf(p);
}

} // namespace qor::os
