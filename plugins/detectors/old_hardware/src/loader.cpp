// The drivers folder, the parameter and DDE libraries, the device driver, and the legacy data files
// (ini-format ".dat" files that the drivers read too).

#include <algorithm>
#include <filesystem>

#include "legacy.h"
#include "qor/os/file.h"
#include "qor/os/paths.h"
#include "qor/os/profile.h"
#include "qor/os/text.h"

namespace qor::legacy {

namespace {
IHostKernel* LoaderK() {
    return sdk::Kernel();
}
const char* const kLoaderTypes[] = {"WR_16",  "WR_32", "ZQ_16", "ZQ_32", "AN_32",
                                    "AN_USB", "AN_EM", "EM_16", "EM_32"};
} // namespace

bool KnownDetectorType(const std::string& type) {
    return std::any_of(std::begin(kLoaderTypes), std::end(kLoaderTypes),
                       [&](const char* t) { return type == t; });
}

ModuleState& Module() {
    static ModuleState state;
    return state;
}

LegacyDriverLoader::LegacyDriverLoader() {
    // The module's folder stands for the working directory the drivers were found from.
    base_ = os::ModuleFolderOf(reinterpret_cast<const void*>(&Module));
    driversFolder_ = base_;
}

std::string LegacyDriverLoader::VeltrixDir() const {
    std::string text;
    if (LoaderK())
        LoaderK()->ReadIni(nullptr, "VeltrixDir", &text, PARAM_STRING | PARAM_CONFIG_INI, 1, nullptr,
                           nullptr);
    if (text.size() > 260) text.resize(260);
    return text;
}

void LegacyDriverLoader::Load(IQorObject* owner, const char* library, bool loadDde) {
    Release();
    const std::string dir = VeltrixDir();
    folderNotConfigured_ = dir.empty();
    // "VeltrixDir" names a folder, for the libraries as for the data files (a trailing
    // separator or not); without it the drivers lie in "Drivers" beside the module.
    const std::string folder = dir.empty() ? os::FindPath(os::JoinPath(base_, "Drivers")) : os::FindPath(dir);
    driversFolder_ = folder;
    auto file = [&](const std::string& name) { return os::FindPath(os::JoinPath(folder, name + ".so")); };
    parameters_ = os::LoadLibrary(file("Tunedex32"));
    if (loadDde) dde_ = os::LoadLibrary(file("xchg32"));
    if (dde_) finishDde_ = os::GetProcAddressAs<void (*)()>(dde_, "finish_dde");
    if (parameters_) {
        // The parameter library is told its folder explicitly.
        parameterFolder_ = folder;
        if (auto set = os::GetProcAddressAs<void (*)(const char*)>(parameters_, "set_param_directory"))
            set(parameterFolder_.c_str());
    }
    driver_ = os::LoadLibrary(file(library));
    // A missing driver is told in the status bar: a box would stop a program that only asked a
    // device it does not have (the program asks every detector it knows).
    if (!driver_ && LoaderK()) LoaderK()->ReportError(owner, 0, nullptr, library, nullptr, 0);
}

void LegacyDriverLoader::Release() {
    if (finishDde_) finishDde_();
    finishDde_ = nullptr;
    for (os::HMODULE* m : {&driver_, &parameters_, &dde_}) {
        if (*m) os::FreeLibrary(*m);
        *m = nullptr;
    }
}

void LegacyDriverLoader::PrepareDataFiles() {
    namespace fs = std::filesystem;
    const std::string drivers = os::FindPath(os::JoinPath(base_, "Drivers"));
    for (const char* name : {"hardware.dat", "detector.dat", "focus.dat"}) {
        const std::string from = os::FindPath(drivers + "/OrDat/" + name);
        const std::string to = drivers + "/Dat/" + name;
        std::error_code ec;
        if (!os::FileExists(from) || os::ResolveCaseInsensitive(to)) continue; // never overwritten
        fs::create_directories(drivers + "/Dat", ec);
        os::CopyFile(from, to, false);
    }
}

std::string LegacyDriverLoader::DataFile(const char* file) const {
    const std::string dir = VeltrixDir();
    const std::string name = std::string(file) + ".dat";
    if (!dir.empty()) return os::FindPath(os::JoinPath(os::JoinPath(os::FindPath(dir), "Dat"), name));
    return os::FindPath(os::JoinPath(os::FindPath(os::JoinPath(base_, "Drivers")), "Dat/" + name));
}

void LegacyDriverLoader::ReadDat(const char* key, void* value, int type, const char* section,
                                 const char* file) {
    if (!key || !value || !section || !file) return;
    const std::string path = DataFile(file);
    std::string current;
    if (type == 1)
        current = *static_cast<std::string*>(value);
    else if (type == 3)
        current = os::Format("%i", *static_cast<std::int32_t*>(value));
    else if (type == 5)
        current = os::Format("%g", *static_cast<float*>(value));
    std::string text = os::profile::ReadString(path, section, key, current);
    if (text.size() > 79) text.resize(79); // the drivers' buffer of 80 characters
    if (type == 1)
        *static_cast<std::string*>(value) = text;
    else if (type == 3)
        *static_cast<std::int32_t*>(value) = os::AtoI(text);
    else if (type == 5)
        *static_cast<float*>(value) = static_cast<float>(os::AtoF(text));
}

void LegacyDriverLoader::WriteDat(const char* key, const void* value, int type, const char* section,
                                  const char* file) {
    if (!key || !value || !section || !file) return;
    std::string text;
    if (type == 1)
        text = *static_cast<const std::string*>(value);
    else if (type == 3)
        text = os::Format("%i", *static_cast<const std::int32_t*>(value));
    else if (type == 5)
        text = os::Format("%g", static_cast<double>(*static_cast<const float*>(value)));
    const std::string path = DataFile(file);
    os::CreateFolders(os::ParentFolder(path));
    os::profile::Write(path, section, key, text);
}

} // namespace qor::legacy
