// A test's own copy of the program's folders: a fresh temporary root holding "data" (named by
// QOR_DATA for the modules) and a plug-in tree of module files copied from the build. The root
// and everything in it go with the tree. Also where a test writes a picture to look at.
#pragma once

#include <stdio.h>
#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <system_error>
#include <vector>

namespace qor::sim {

class PluginTree {
public:
    // A new root "<temp>/<prefix>-XXXXXX" with its "data" folder, which QOR_DATA then names.
    explicit PluginTree(const char* prefix) {
        namespace fs = std::filesystem;
        std::string pattern = (fs::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back(0);
        root_ = mkdtemp(buffer.data());
        fs::create_directories(root_ + "/data");
        setenv("QOR_DATA", (root_ + "/data").c_str(), 1);
    }
    ~PluginTree() {
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    PluginTree(const PluginTree&) = delete;
    PluginTree& operator=(const PluginTree&) = delete;

    const std::string& Root() const { return root_; }
    std::string Path(const std::string& relative) const { return root_ + "/" + relative; }
    // The plug-in root to hand the kernel.
    std::string PlugIns() const { return Path("PlugIns"); }

    // Copies a file to `relative` below the root, making its folders.
    void Copy(const std::string& from, const std::string& relative) const {
        const std::filesystem::path to = Path(relative);
        std::filesystem::create_directories(to.parent_path());
        std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
    }
    // Copies the modules "<bin>/PlugIns/<folder>/<name>.so" into the tree's "PlugIns/<folder>".
    void AddModules(const std::string& bin, const std::string& folder,
                    std::initializer_list<const char*> names) const {
        for (const char* name : names) {
            const std::string file = "PlugIns/" + folder + "/" + name + ".so";
            Copy(bin + "/" + file, file);
        }
    }

private:
    std::string root_;
};

// Where a test writes a picture to look at: "<QOR_TEST_OUTPUT>/<name>" with its folder made;
// "" when QOR_TEST_OUTPUT is not set (nothing to write).
inline std::string TestOutputPath(const std::string& name) {
    const char* out = std::getenv("QOR_TEST_OUTPUT");
    if (!out) return {};
    std::filesystem::create_directories(out);
    return std::string(out) + "/" + name;
}

// What a shell command (a python3 check, tiffinfo, ...) writes on its standard output; "" when it
// cannot run.
inline std::string CommandOutput(const std::string& command) {
    std::string out;
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, p))
            out += buffer;
        ::pclose(p);
    }
    return out;
}

// A copy of the built program folder ($QOR_BIN) in the tree's root: the plug-in groups and the
// libraries linked, the default configuration and the component libraries copied (components
// load only from inside the program folder). Returns the root.
inline std::string CopyProgramFolder(const PluginTree& tree) {
    namespace fs = std::filesystem;
    const fs::path bin = std::getenv("QOR_BIN");
    const fs::path root = tree.Root();
    std::error_code ec;
    fs::create_directory_symlink(bin / "lib", root / "lib", ec);
    fs::create_directories(root / "PlugIns");
    for (const auto& e : fs::directory_iterator(bin / "PlugIns"))
        if (e.is_directory())
            fs::create_directory_symlink(e.path(), root / "PlugIns" / e.path().filename(), ec);
    fs::copy_file(bin / "PlugIns" / "QorConfig.ini", root / "PlugIns" / "QorConfig.ini");
    fs::create_directories(root / "components");
    for (const auto& e : fs::directory_iterator(bin / "components"))
        if (e.is_regular_file()) fs::copy_file(e.path(), root / "components" / e.path().filename());
    return root.string();
}

// Adds a module file to a plug-in group of a program folder made by CopyProgramFolder: a group
// that links the built one becomes a folder of its own (a link per built file) first, so that
// the built program folder itself never changes.
inline void AddToProgramGroup(const std::string& root, const std::string& group, const std::string& file) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::path(root) / "PlugIns" / group;
    if (fs::is_symlink(dir)) {
        const fs::path built = fs::read_symlink(dir);
        fs::remove(dir);
        fs::create_directories(dir);
        for (const auto& e : fs::directory_iterator(built))
            fs::create_symlink(e.path(), dir / e.path().filename());
    }
    fs::create_directories(dir);
    const fs::path target = dir / fs::path(file).filename();
    fs::remove(target);
    fs::copy_file(file, target);
}

} // namespace qor::sim
