// A kernel over a temporary plug-in tree of the build's display modules (data object,
// visualization, painter, pickers) with the offscreen application `App` they need. Teardown (or
// the destructor) ends the kernel and removes the tree.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "qor/kernel/host_kernel.h"

namespace qor::bench {

template <class App> struct DisplayKernel {
    // `program` names the application; the tree is "<temp>/<prefix>-XXXXXX".
    DisplayKernel(const char* program, const char* prefix) {
        namespace fs = std::filesystem;
        static int argc = 1;
        static std::string name;
        static char* argv[2] = {nullptr, nullptr};
        name = program;
        argv[0] = name.data();
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        app = std::make_unique<App>(argc, argv);
        std::string pattern = (fs::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back(0);
        root = mkdtemp(buffer.data());
        fs::create_directories(root + "/data");
        fs::create_directories(root + "/PlugIns/Basic");
        setenv("QOR_DATA", (root + "/data").c_str(), 1);
        for (const char* m : {"QorDataObject", "QorVisualization", "QorPainter", "QorPickers"})
            fs::copy_file(std::string(QOR_BENCH_BIN_DIR) + "/PlugIns/Basic/" + m + ".so",
                          root + "/PlugIns/Basic/" + m + ".so", fs::copy_options::overwrite_existing);
        kernel = std::make_unique<HostKernel>();
        kernel->InitApplication((root + "/PlugIns").c_str(), "QorVeltrix", nullptr, nullptr, 2000);
    }
    ~DisplayKernel() { Teardown(); }
    void Teardown() {
        kernel.reset();
        std::error_code ec;
        if (!root.empty()) std::filesystem::remove_all(root, ec);
        root.clear();
    }

    std::unique_ptr<App> app;
    std::string root;
    std::unique_ptr<HostKernel> kernel;
};

} // namespace qor::bench
