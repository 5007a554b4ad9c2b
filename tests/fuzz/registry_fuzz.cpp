// A registry hive file: read through the registry functions, walking every key and value.
#include <cstdlib>
#include <string>

#include "fuzz_input.h"
#include "qor/os/registry.h"

namespace {

namespace reg = qor::os::reg;

// Writes each input over the LocalMachine hive file, drops the registry cache so that this input
// is read and not the previous one, then walks the keys from the root and converts each value in
// three ways. Walk goes no deeper than 32 and stops after 2000 keys, a count shared by all its
// calls, so that a looping tree ends.
void Walk(const std::string& path, int depth, int& keys) {
    if (depth > 32 || ++keys > 2000) return;
    for (const std::string& name : reg::ValueNames(reg::Hive::LocalMachine, path)) {
        if (auto v = reg::GetValue(reg::Hive::LocalMachine, path, name)) {
            v->AsString();
            v->AsDword();
            v->AsMultiString();
        }
    }
    for (const std::string& sub : reg::SubKeys(reg::Hive::LocalMachine, path))
        Walk(path.empty() ? sub : path + "\\" + sub, depth + 1, keys);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Runs once per process; QOR_DATA must be set before HiveFile is asked for the path.
    static const bool ready = [] {
        const std::string root = qor::os::JoinPath(qor::os::TempFolder(), "data");
        ::setenv("QOR_DATA", root.c_str(), 1);
        return qor::os::CreateFolders(qor::os::JoinPath(root, "registry"));
    }();
    if (!ready) return 0;
    const std::string file = reg::HiveFile(reg::Hive::LocalMachine);
    if (std::FILE* f = std::fopen(file.c_str(), "wb")) {
        if (size) std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    reg::DropCache();
    int keys = 0;
    Walk("", 0, keys);
    reg::FindKey(reg::Hive::LocalMachine, "", "Fuzz");
    return 0;
}
