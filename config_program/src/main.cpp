// QorConfig: prepares the main program's configuration before it starts.

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "qor/ui/app.h"
#include "ui/config_app.h"

// Runs on the folder of the executable itself, found through its /proc link. When that link cannot
// be read, the current directory is taken, whatever the caller made it.
int main(int argc, char** argv) {
    qor::ui::UiApp app(argc, argv, "QorConfig");
    std::error_code ec;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    const std::string folder = ec ? std::filesystem::current_path().string() : exe.parent_path().string();
    std::vector<std::string> args(argv + 1, argv + argc);
    return qor::config::RunConfigProgram(folder, args);
}
