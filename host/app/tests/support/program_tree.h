// The main program over a copy of the built program folder, for the tests of the modules that
// run it as an operator would (header only: the test links QorVeltrixCore and QorTestTree).
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "qor/os/registry.h"
#include "qor/sim/plugin_tree.h"
#include "qor/ui/app.h"
#include "veltrix_app.h"

namespace qor::app::test {

// The built plug-in groups of `bin` copied into the tree's "PlugIns", the built libraries
// linked beside, without the settings a previous run of the program may have left in the built
// folder (they are not the test's); the settings cache forgets what it read before.
inline void CopyBuiltPlugIns(const sim::PluginTree& tree, const std::filesystem::path& bin) {
    namespace fs = std::filesystem;
    fs::copy(bin / "PlugIns", tree.PlugIns(), fs::copy_options::recursive);
    std::error_code ec;
    fs::create_directory_symlink(bin / "lib", tree.Path("lib"), ec);
    for (const auto& e : fs::directory_iterator(tree.PlugIns()))
        if (e.is_regular_file() && e.path().extension() == ".ini") fs::remove(e.path());
    os::reg::DropCache();
}

// The main program started over the program folder `root`; null when its start fails or it has
// no kernel.
inline std::unique_ptr<VeltrixApp> StartProgram(ui::UiApp& uiApp, const std::string& root) {
    auto app = std::make_unique<VeltrixApp>(uiApp, std::vector<std::string>{});
    app->setProgramFolder(root);
    if (!app->InitInstance() || !app->kernel()) return nullptr;
    return app;
}

} // namespace qor::app::test
