#pragma once
// Loading modules (shared objects) and the module record that stands for a module handle.
//
// HMODULE points to a record: the dl handle, the file path and the module's resource bundle. A null
// HMODULE means the program itself wherever a module handle names whose resources to use.

#include <string>
#include <string_view>

namespace qor::os {

struct ResourceBundle;
class ResourceIndex;

class Module {
public:
    void* LibraryHandle() const { return handle_; }
    // Absolute path of the file ("/.../bin/PlugIns/Basic/QorDataObject.so").
    const std::string& Path() const { return path_; }
    // Folder of the file, without a trailing separator.
    std::string Folder() const;
    // File name without folder ("QorDataObject.so").
    std::string FileName() const;
    bool IsProgram() const { return program_; }
    // The exported resource bundle (QorModuleResources), or nullptr when the module has none.
    const ResourceBundle* Resources() const;
    // Lookup index over the bundle (built on first use).
    const ResourceIndex& Index() const;

    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;

private:
    friend struct ModuleRegistry;
    Module() = default;
    ~Module();
    void* handle_ = nullptr;
    std::string path_;
    bool program_ = false;
    bool owned_ = false; // dlopen'ed by LoadLibrary (dlclose when the last reference goes)
    int refs_ = 0;
    mutable const ResourceBundle* bundle_ = nullptr;
    mutable bool bundleLooked_ = false;
    mutable ResourceIndex* index_ = nullptr;
    mutable const ResourceBundle* indexed_ = nullptr;
};

using HMODULE = Module*;
using HINSTANCE = Module*;

// dlopen(path, RTLD_NOW | RTLD_LOCAL). Loading one file twice answers the same record and counts a
// reference. nullptr on failure; ModuleError() then tells why (file missing, unresolved symbol...).
HMODULE LoadLibrary(const std::string& path);
// dlsym; nullptr when missing (ModuleError() tells). A null module looks in the program.
void* GetProcAddress(HMODULE module, const char* name);
template <class F> F GetProcAddressAs(HMODULE module, const char* name) {
    return reinterpret_cast<F>(GetProcAddress(module, name));
}
// Drops one reference; the last one dlcloses the file. False for the program record or an unknown
// handle.
bool FreeLibrary(HMODULE module);
// Text of the last failure of LoadLibrary/GetProcAddress/FreeLibrary on the calling thread.
std::string ModuleError();

// The record of the program itself (its resources are those given with QOR_PROGRAM_RESOURCES, or
// exported by the executable as QorModuleResources).
HMODULE ProgramModule();
// The record of a module already loaded through LoadLibrary, by path (nullptr when not loaded).
HMODULE GetModuleHandle(const std::string& path);
// The record of the file that contains `address` (a loaded module, the program, or any other loaded
// shared object, for which a record is made on first use). nullptr when the address is in no file.
HMODULE ModuleFromAddress(const void* address);

// The file path of a module (null = the program: /proc/self/exe).
std::string GetModuleFileName(HMODULE module);
// Path and folder of the file that contains `address` (dladdr); empty when unknown.
std::string ModuleFileNameFromAddress(const void* address);
std::string ModuleFolderFromAddress(const void* address);

} // namespace qor::os
