// A kernel with the host's data services over a temporary plug-in tree of the build's treatment
// modules ("Basic/QorDataObject", "Treatment/QorBaseline" ...; copied into one folder). The
// destructor ends the kernel and removes the tree. QOR_BENCH_BIN_DIR names the program folder.
#pragma once

#include <filesystem>
#include <initializer_list>
#include <memory>
#include <string>
#include <system_error>

#include "bench_root.h"
#include "qor/dataobject/data_services.h"
#include "qor/kernel/host_kernel.h"

namespace qor::bench {

struct TreatmentKernel {
    // The tree is "<temp>/<prefix>-XXXXXX".
    TreatmentKernel(const char* prefix, std::initializer_list<const char*> modules) {
        namespace fs = std::filesystem;
        root = MakeBenchRoot(prefix);
        fs::create_directories(root + "/PlugIns/Basic");
        fs::create_directories(root + "/data");
        // The modules find the shared libraries beside their plug-in root, as in the program folder.
        fs::create_directory_symlink(std::string(QOR_BENCH_BIN_DIR) + "/lib", root + "/lib");
        for (const char* m : modules)
            fs::copy_file(std::string(QOR_BENCH_BIN_DIR) + "/PlugIns/" + m + ".so",
                          root + "/PlugIns/Basic/" + fs::path(m).filename().string() + ".so");
        kernel = std::make_unique<HostKernel>();
        services = std::make_unique<DataServices>(*kernel);
        kernel->SetDataServices(services.get());
        kernel->InitApplication((root + "/PlugIns").c_str(), "QorBench", nullptr, nullptr, 2000);
    }
    ~TreatmentKernel() {
        kernel.reset();
        services.reset();
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }
    TreatmentKernel(const TreatmentKernel&) = delete;
    TreatmentKernel& operator=(const TreatmentKernel&) = delete;

    std::string root;
    std::unique_ptr<HostKernel> kernel;
    std::unique_ptr<DataServices> services;
};

} // namespace qor::bench
