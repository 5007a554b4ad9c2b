// What the component needs before it is created: the detector record it reads at Load, the
// controller's firmware file in its configuration folder, the component libraries registered,
// and for network detectors the device name in the host map.

#include <algorithm>
#include <filesystem>
#include <span>

#include "detector.h"
#include "qor/io/hostmap.h"
#include "qor/os/file.h"
#include "qor/os/paths.h"
#include "qor/os/registry.h"
#include "qor/os/text.h"
#include "qor/ui/message.h"

namespace qor::orvella {

using os::IEquals;

namespace {

constexpr const char* kDetectorsKey = "Software\\Vantrel\\Components\\Detectors\\";
constexpr std::size_t kMaxKeyName = 200;

// A text value written with the length of its text and no terminating zero.
os::reg::Value Text(const std::string& text) {
    os::reg::Value v;
    v.type = os::REG_SZ;
    v.data.assign(text.begin(), text.end());
    return v;
}

} // namespace

void OrvellaDetector::UpdateRegistry(const std::string& folder) {
    if (IEquals(name_, "detector.ZQOEM")) return; // its record comes from the configuration wizard
    std::vector<std::string> missing;
    try {
        TraceF("/Update Registry");
        using os::reg::Hive;
        // The record and the registration of the libraries are written at once, and only when
        // they changed (a start with the same settings writes nothing).
        os::reg::Batch batch;
        const std::string key = std::string(kDetectorsKey) + uniqueId_;
        // The unique id names a registry key and the device name a file and a host: only plain
        // names reach them.
        if (SafeName(uniqueId_) && SafeName(deviceName_) && key.size() <= kMaxKeyName) {
            const std::string config =
                configPath_.find(':') != std::string::npos ? configPath_ : folder + configPath_;
            const std::pair<const char*, os::reg::Value> values[] = {
                {"dwCommType", os::reg::Value::Dword(commType_)},
                {"dwControllerType", os::reg::Value::Dword(controllerType_)},
                {"dwDBId", os::reg::Value::Dword(dbId_)},
                {"dwDevNum", os::reg::Value::Dword(devNum_)},
                {"dwGain", os::reg::Value::Dword(gainRecord_)},
                {"dwIntTime", os::reg::Value::Dword(intTime_)},
                {"dwPort", os::reg::Value::Dword(port_)},
                {"szConfigFilesPath", Text(config)},
                {"szDeviceName", Text(deviceName_)},
                {"szName", Text(recordName_)},
                {"szProgId", Text(progId_)},
                {"szUniqueId", Text(uniqueId_)},
            };
            os::reg::CreateKey(Hive::LocalMachine, key);
            for (const auto& [name, value] : values)
                os::reg::SetValue(Hive::LocalMachine, key, name, value);
            // Firmware: copied into the configuration folder once; an existing file stays.
            const std::string target = os::NativePath(config + deviceName_);
            const std::string source = os::NativePath(folder + "Firmware\\" + deviceName_);
            if (!os::FileExists(target) && os::FileExists(source)) {
                os::CreateFolders(os::ParentFolder(target));
                os::CopyFile(source, target, false);
            }
        }
        // The component libraries of the program folder (file names of this platform), once per
        // run and folder.
        static const char* const kLibraries[] = {"Relaycom", "ZQCommonObjects", "ZQHardware", "ZQSystemLib",
                                                 "ZQCCD"};
        std::vector<std::string>& done = Module().registeredFolders;
        const bool registered = std::find(done.begin(), done.end(), folder) != done.end();
        if (!registered) done.push_back(folder);
        for (const char* library : registered ? std::span<const char* const>() : std::span(kLibraries)) {
            const std::string path = os::NativePath(folder + library + ".so");
            if (os::FileExists(path))
                com::RegisterServerLibrary(path);
            else
                missing.push_back(path);
        }
        if (batch.Close() != os::ERROR_SUCCESS) TraceF(" registry not written");
        TraceF("\\Update Registry");
    } catch (...) {
        ShowBox("UpdateRegistry", "OKVDetector error", ui::MB_ICONERROR);
    }
    // The boxes come after the registry is written and unlocked.
    for (const std::string& path : missing) {
        WaitClose();
        ShowBox("Could not find OKVDetector DLL : " + path, "OKVDetector Error", ui::MB_OK);
    }
}

void OrvellaDetector::UpdateHostMap() {
    try {
        // The device name reaches the links through the host map under the data root; the
        // system's hosts file is never touched.
        if (!SafeName(deviceName_) || ipAddress_.empty()) return;
        if (!io::SetHostMapEntry(deviceName_, ipAddress_)) TraceF(" host map not written");
    } catch (...) {
        ShowBox("UpdateHostFile", "OKVDetector error", ui::MB_ICONERROR);
    }
}

} // namespace qor::orvella
