// Module loading: the plug-in tree walk, enabling keys, registrations from string tables,
// QorInit, "Pool.Init" and QorCheck.

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "kernel_state.h"
#include "qor/os/number_parser.h"
#include "qor/os/paths.h"
#include "qor/os/resources.h"

namespace qor {

namespace fs = std::filesystem;

namespace {

// Gives the folder to make current while a module loads and initialises. A build subfolder is
// stepped over: "hardware/x/Release/QorX.so" gives "hardware/x", as does "hardware/x/QorX.so".
std::string ModuleWorkFolder(const std::string& path) {
    fs::path folder = fs::path(path).parent_path();
    std::string last = folder.filename().string();
    if (SameText(last, "Debug") || SameText(last, "Release")) folder = folder.parent_path();
    return folder.string();
}

// The search is case-sensitive, so the caller lowers the path first; a and b are the two separator
// spellings of one folder.
bool Contains(const std::string& lowerPath, std::string_view a, std::string_view b) {
    return lowerPath.find(a) != std::string::npos || lowerPath.find(b) != std::string::npos;
}

} // namespace

// Loads on first use and keeps the handle in the row. A failed load leaves it null, so the next
// call tries again.
os::HMODULE KernelState::LoadModule(ModuleRow& module) {
    if (!module.handle) module.handle = os::LoadLibrary(module.path);
    return module.handle;
}

// Erasing moves the later rows down by one, so a loop that removes row i must look at i again
// before advancing.
void KernelState::RemoveModule(std::size_t index) {
    if (index >= modules.size()) return;
    if (os::HMODULE handle = modules[index].handle) {
        // Registrations that stay (a module without creator) must not keep a freed handle.
        for (auto& r : registrations)
            if (r->module == handle) r->module = nullptr;
        os::FreeLibrary(handle);
    }
    modules.erase(modules.begin() + static_cast<std::ptrdiff_t>(index));
}

// The folder picks both the ini and the default: custom modules are off and hardware modules on
// unless the read changes the preset value. Custom is tested first, so it wins for a path holding
// both folder names; modules elsewhere need no key.
bool KernelState::IsModuleEnabled(const std::string& path, const std::string& fileName) {
    if (hostOptions & HOST_ALL_MODULES) return true;
    const std::string lower = LowerText(path);
    std::uint32_t value = 0;
    if (Contains(lower, "\\custom\\", "/custom/")) {
        value = 0;
        ReadParam(nullptr, fileName, &value, PARAM_UINT32 | PARAM_STATUS_INI, 1, nullptr, nullptr);
    } else if (Contains(lower, "\\hardware\\", "/hardware/")) {
        value = 1;
        ReadParam(nullptr, fileName, &value, PARAM_UINT32 | PARAM_CONFIG_INI, 1, nullptr, nullptr);
    } else {
        return true;
    }
    return value != 0;
}

// Files a .chm under a help key. The first matching rule wins, and a file that fits none is left
// unregistered. The null module keeps the entry independent of any plug-in's unloading.
void KernelState::RegisterHelpFile(const std::string& path) {
    const std::string name = fs::path(path).filename().string();
    if (name.size() < 4 || !SameText(name.substr(name.size() - 4), ".chm")) return;
    const std::string lower = LowerText(path);
    std::string rules = lower; // separators as backslashes for the folder rules
    std::replace(rules.begin(), rules.end(), '/', '\\');
    if (rules.find("plugins\\basic\\visualization.chm") != std::string::npos) return;
    auto add = [&](const std::string& key, const std::string& value, std::int32_t priority) {
        kernel->AddRegistration(key.c_str(), value.c_str(), 0, priority, nullptr);
    };
    const std::string file = LowerText(name);
    // The part after the last underscore is dropped and the other underscores become dots:
    // "help_main_fit.chm" gets the key "help.main". Such a name overrides the folder rules below.
    std::size_t underscore = file.rfind('_');
    if (underscore != std::string::npos) {
        std::string key = file.substr(0, underscore);
        std::replace(key.begin(), key.end(), '_', '.');
        add(key, lower, 0);
    } else if (rules.find("plugins\\treatment\\") != std::string::npos) {
        add("Help.Main.Treatment", lower, 0);
    } else if (rules.find("plugins\\acquisition\\") != std::string::npos) {
        add("Help.Main.Acquisition", lower, 0);
    } else if (rules.find("plugins\\basic\\") != std::string::npos ||
               rules.find("plugins\\custom\\") != std::string::npos) {
        // The rules above end in a separator and match files inside a folder; those below also
        // match a file beside it, such as "plugins/treatment.chm". Tested the other way round, the
        // shorter text would catch both.
        add("Help.Main.Visualization", lower, 0);
    } else if (rules.find("plugins\\treatment") != std::string::npos) {
        add("Help.Main", "Treatment." + lower, 0);
    } else if (rules.find("plugins\\visualization") != std::string::npos) {
        add("Help.Main", "Visualization." + lower, 100);
    } else if (rules.find("plugins\\acquisition") != std::string::npos) {
        add("Help.Main", "Acquisition." + lower, -100);
    } else if (rules.find("plugins\\report") != std::string::npos) {
        add("Help.Main", "Report." + lower, 10);
    }
}

// Walks one folder and its subfolders, adding rows to the module list without loading any library.
// A folder that cannot be resolved is passed over silently.
void KernelState::LoadModules(const std::string& folderIn) {
    std::string folder = os::FindPath(folderIn);
    std::error_code ec;
    fs::path canonical = fs::canonical(folder, ec);
    if (ec) return;
    // A folder reached twice (through link files) is scanned once: no endless recursion.
    if (!visitedFolders.insert(canonical.string()).second) return;
    // Only the outermost first call finds this empty; nested and linked folders leave the root as
    // it is.
    if (pluginRoot.empty()) {
        pluginRoot = folder;
        if (pluginRoot.empty() || pluginRoot.back() != '/') pluginRoot += '/';
    }
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::directory_entry& entry = *it;
        const std::string name = entry.path().filename().string();
        // Kept apart from ec, which ends the loop: an entry whose type cannot be read must not
        // stop the scan of the rest.
        std::error_code typeError;
        if (entry.is_directory(typeError)) {
            if (name == "." || name == "..") continue;
            if (SameText(name, "DEBUG")) continue;
            if (SameText(name, "Service") && !(mode & MODE_SERVICE) && !(hostOptions & HOST_ALL_MODULES))
                continue;
            // Unlike the Service rule, this one holds even under HOST_ALL_MODULES.
            if ((mode & MODE_TREATMENT) && (SameText(name, "Acquisition") || SameText(name, "Hardware")))
                continue;
            LoadModules(entry.path().string());
            continue;
        }
        // Only the first line counts, as the path of another folder to scan as if it were nested
        // here. getline leaves the '\r' of a CRLF file, which would spoil the path, so it is
        // stripped.
        if (SameText(name, "qorlink.txt")) {
            std::ifstream in(entry.path());
            std::string line;
            if (in && std::getline(in, line)) {
                if (line.size() > 259) line.resize(259);
                while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
                    line.pop_back();
                if (!line.empty()) LoadModules(os::NativePath(line));
            }
            continue;
        }
        const std::string path = entry.path().string();
        RegisterHelpFile(path);
        // "Qor" and ".so" take six characters, so at least one must stand between them. The
        // enabling key is read last, for names that already qualify.
        if (name.size() > 6 && StartsWithText(name, "Qor") && SameText(name.substr(name.size() - 3), ".so") &&
            IsModuleEnabled(path, name)) {
            // Keeps the rows sorted by path, ignoring case. InitModules relies on this order to
            // find its place after a row vanishes.
            auto at = std::find_if(modules.begin(), modules.end(),
                                   [&](const ModuleRow& m) { return CompareText(m.path, path) > 0; });
            modules.insert(at, ModuleRow{path, nullptr, 0});
        }
    }
}

// Runs in a fixed order: string registrations and QorInit for each module, removal of those
// without a creator, the "Pool.Init" objects, then QorCheck on modules still unused.
void KernelState::InitModules(std::int32_t firstId) {
    {
        std::error_code ec;
        const fs::path saved = fs::current_path(ec);
        // QorInit may create objects, which loads later modules lazily and drops those without
        // a creator: the loop finds its place again by handle after each call.
        for (std::size_t i = 0; i < modules.size(); ++i) {
            fs::current_path(ModuleWorkFolder(modules[i].path), ec);
            if (!LoadModule(modules[i])) continue;
            // Copies, because QorInit can change the module list and make the index or a reference
            // into it stale.
            const os::HMODULE handle = modules[i].handle;
            const std::string path = modules[i].path;
            // Registrations: "Key\nValue[\nPriority[\nRest]]" from firstId on, at most 119 characters.
            for (std::uint32_t id = static_cast<std::uint32_t>(firstId);; ++id) {
                std::string text = os::LoadStringLimited(handle, id, 120);
                std::size_t lf = text.find('\n');
                // The first missing or one-line string ends the table, so a module's ids must run
                // without a gap.
                if (text.empty() || lf == std::string::npos) break;
                std::string key = text.substr(0, lf);
                std::string value = text.substr(lf + 1);
                std::int32_t priority = 0;
                std::size_t lf2 = value.find('\n');
                // "K\nV\n5\nR" is registered with key "K", priority 5 and value "V\nR": the
                // priority line is cut out and the remainder joined back to the value. Without a
                // third line the priority stays 0.
                if (lf2 != std::string::npos) {
                    std::string rest = value.substr(lf2 + 1);
                    value.resize(lf2);
                    std::size_t lf3 = rest.find('\n');
                    std::string number = lf3 == std::string::npos ? rest : rest.substr(0, lf3);
                    QOR_NUMBER_PARSER_BEGIN
                    priority = static_cast<std::int32_t>(std::strtol(number.c_str(), nullptr, 10));
                    QOR_NUMBER_PARSER_END
                    if (lf3 != std::string::npos) value += "\n" + rest.substr(lf3 + 1);
                }
                kernel->AddRegistration(key.c_str(), value.c_str(), 0, priority, handle);
            }
            if (auto init = os::GetProcAddressAs<QorInitFn>(handle, "QorInit")) {
                kernel->TraceLog("QorInit", path.c_str(), 0, 0);
                initialising = handle;
                init(kernel);
                initialising = nullptr;
                // Searched by handle since the row may have moved: if an earlier row was dropped,
                // row 3 is now row 2, and the loop's increment goes on to the right successor.
                auto it = std::find_if(modules.begin(), modules.end(),
                                       [&](const ModuleRow& m) { return m.handle == handle; });
                if (it == modules.end()) {
                    // This module was dropped meanwhile: go on with the one now at its place.
                    it = std::find_if(modules.begin(), modules.end(),
                                      [&](const ModuleRow& m) { return CompareText(m.path, path) > 0; });
                    // Steps back one because continue still runs ++i: with the successor at row 2,
                    // i becomes 1 and then 2. If no later path exists, the loop ends.
                    i = static_cast<std::size_t>(it - modules.begin());
                    if (i == 0) {
                        // The largest size_t wraps to 0 at the increment, so the successor at row
                        // 0 is not skipped.
                        i = static_cast<std::size_t>(-1);
                    } else {
                        --i;
                    }
                    continue;
                }
                i = static_cast<std::size_t>(it - modules.begin());
            }
        }
        if (!saved.empty()) fs::current_path(saved, ec);
    }
    // Drops modules that failed to load or export no QorObjectCreator. Registrations made by the
    // latter stay, with their module set to null.
    for (std::size_t i = 0; i < modules.size();) {
        if (!modules[i].handle || !os::GetProcAddress(modules[i].handle, "QorObjectCreator")) {
            RemoveModule(i);
            continue;
        }
        ++i;
    }
    const char* value = nullptr;
    // Asks for entries by rising index until one is refused. FindObject's result is ignored, so
    // one failing name does not hold up the others.
    for (std::int32_t i = 0; Succeeded(
             kernel->GetRegistration("Pool.Init", &value, i, nullptr, nullptr, nullptr, nullptr, nullptr));
         ++i) {
        const std::string name = value ? value : "";
        kernel->TraceLog("Pool.Init", name.c_str(), i, 0);
        IQorObject* object = nullptr;
        kernel->FindObject(name.c_str(), nullptr, &object, nullptr, nullptr);
    }
    // With every module wanted, none is asked whether it can stay.
    if (hostOptions & HOST_ALL_MODULES) return;
    for (std::size_t i = 0; i < modules.size();) {
        ModuleRow& module = modules[i];
        if (module.handle && module.usage == 0) {
            if (auto check = os::GetProcAddressAs<QorCheckFn>(module.handle, "QorCheck")) {
                if (check(kernel) < 0) {
                    // Must precede RemoveModule, which nulls the module field of the registrations
                    // and frees the handle they are matched by.
                    RemoveModuleRegistrations(module.handle);
                    RemoveModule(i);
                    continue;
                }
            }
        }
        ++i;
    }
}

// ---- HostKernel: module inspection -----------------------------------------------------

std::size_t HostKernel::ModuleCount() const {
    return s_->modules.size();
}
std::string HostKernel::ModulePath(std::size_t index) const {
    return index < s_->modules.size() ? s_->modules[index].path : std::string();
}
// Null means either an index past the end or a module not loaded yet.
ModuleInstance HostKernel::ModuleHandle(std::size_t index) const {
    return index < s_->modules.size() ? s_->modules[index].handle : nullptr;
}
std::int32_t HostKernel::ModuleUsage(std::size_t index) const {
    return index < s_->modules.size() ? s_->modules[index].usage : 0;
}
// Loads a single module on demand, without its string registrations or QorInit. The current folder
// belongs to the whole process, so it is put back even when the load fails.
ModuleInstance HostKernel::LoadModuleAt(std::size_t index) {
    if (index >= s_->modules.size()) return nullptr;
    ModuleRow& module = s_->modules[index];
    if (module.handle) return module.handle;
    std::error_code ec;
    const fs::path saved = fs::current_path(ec);
    fs::current_path(ModuleWorkFolder(module.path), ec);
    os::HMODULE handle = s_->LoadModule(module);
    if (!saved.empty()) fs::current_path(saved, ec);
    return handle;
}

} // namespace qor
