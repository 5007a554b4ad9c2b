/*
 * Builds throwaway program folders, mostly symbolic links into the built tree, and runs the
 * application over them inside the test process or as a child process. In-process runs share one
 * Qt application object, created on first use and destroyed after the last test. A folder has to
 * be made before a run starts on it, because making it empties the old one, redirects QOR_DATA for
 * the whole process and drops cached settings. The file helpers prepare a folder's inputs and poll
 * its outputs.
 */
#include "app_fixture.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QProcessEnvironment>
#include <cstdlib>
#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "qor/os/registry.h"

namespace fs = std::filesystem;

namespace qor::app::test {
namespace {
// These have static storage because a Qt application keeps using the argument count and array it
// was given for as long as it lives.
int g_argc = 1;
char g_name[] = "QorVeltrixTest";
char* g_argv[] = {g_name, nullptr};
std::unique_ptr<ui::UiApp> g_app;

struct Environment : ::testing::Environment {
    void SetUp() override {
        // Set before TestApp, since Qt picks its platform when the application is constructed; the
        // 0 keeps a platform the caller has already chosen.
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        TestApp();
    }
    void TearDown() override { g_app.reset(); }
};
// Registered during static initialisation, before the tests run. GoogleTest takes ownership of the
// object, so it is not deleted here.
[[maybe_unused]] auto* const g_env = ::testing::AddGlobalTestEnvironment(new Environment);

std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}
} // namespace

ui::UiApp& TestApp() {
    if (!g_app) g_app = std::make_unique<ui::UiApp>(g_argc, g_argv, "QorVeltrix");
    return *g_app;
}

std::string MakeProgramFolder(const std::string& name, bool withBuiltPlugIns, bool withHooks,
                              bool withTestPlugIn) {
    const std::string base = env("QOR_TEST_OUTPUT").empty() ? "/tmp" : env("QOR_TEST_OUTPUT");
    const fs::path root = fs::path(base) / "app" / name;
    std::error_code ec;
    // Removes the links themselves and does not follow them, so the built tree they point to stays
    // intact. A missing folder is no error.
    fs::remove_all(root, ec);
    fs::create_directories(root / "PlugIns");
    fs::create_directories(root / "var");
    const fs::path testPlugIns = fs::path(env("QOR_APP_TEST_PROGRAM")) / "PlugIns" / "Basic";
    if (withTestPlugIn) fs::create_directory_symlink(testPlugIns, root / "PlugIns" / "Test", ec);
    if (withHooks)
        fs::create_directory_symlink(fs::path(env("QOR_APP_TEST_HOOKS")), root / "PlugIns" / "Hooks", ec);
    if (withBuiltPlugIns) {
        const fs::path bin = env("QOR_BIN");
        fs::create_directory_symlink(bin / "lib", root / "lib", ec);
        // If the directory can't be opened, the error code overload yields an end iterator and the
        // loop adds nothing.
        for (const auto& e : fs::directory_iterator(bin / "PlugIns", ec))
            if (e.is_directory())
                fs::create_directory_symlink(e.path(), root / "PlugIns" / e.path().filename(), ec);
    }
    setenv("QOR_DATA", (root / "var").c_str(), 1);
    qor::os::reg::DropCache();
    return root.string();
}

std::string MakeProgramCopy(const std::string& name) {
    const std::string folder = MakeProgramFolder(name, true, false, false);
    const fs::path bin = env("QOR_BIN");
    std::error_code ec;
    fs::copy_file(bin / "QorVeltrix", fs::path(folder) / "QorVeltrix", fs::copy_options::overwrite_existing,
                  ec);
    fs::create_directory_symlink(bin / "components", fs::path(folder) / "components", ec);
    return folder;
}

void LaunchProgram(QProcess& program, const std::string& folder, const std::string& data,
                   const QStringList& args) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("QOR_DATA", QString::fromStdString(data));
    program.setProcessEnvironment(env);
    program.setWorkingDirectory(QString::fromStdString(folder));
    program.start(QString::fromStdString(folder + "/QorVeltrix"), args);
    program.waitForStarted(10000);
}

bool WaitForText(QProcess& program, const std::string& path, const std::string& text) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 60000 && program.state() == QProcess::Running) {
        if (ReadFile(path).find(text) != std::string::npos) return true;
        // Serves as the pause between polls, and returns early if the program ends.
        program.waitForFinished(50);
    }
    // One last read catches text written after the previous poll, just before the program ended or
    // the time ran out.
    return ReadFile(path).find(text) != std::string::npos;
}

void WriteFile(const std::string& path, const std::string& text) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream f(path, std::ios::binary);
    f << text;
}

// A file that can't be opened gives an empty string, which lets WaitForText poll before the file
// exists.
std::string ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

AppRun::AppRun(const std::string& f, std::vector<std::string> args) : folder(f) {
    app = std::make_unique<VeltrixApp>(TestApp(), std::move(args));
    app->setProgramFolder(folder);
    started = app->InitInstance();
}

AppRun::~AppRun() {
    exit();
}

// May be called before destruction: the second call finds app null and returns.
void AppRun::exit() {
    if (!app) return;
    app->CloseMainWindow();
    app->ExitInstance();
    app.reset();
}

void* TestPlugInSymbol(const char* name) {
    const std::string path = env("QOR_APP_TEST_PROGRAM") + "/PlugIns/Basic/QorAppTest.so";
    // RTLD_NOLOAD finds the library only if it is already loaded, so the symbol belongs to the
    // instance in use; otherwise the result is null.
    void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    return h ? dlsym(h, name) : nullptr;
}

} // namespace qor::app::test
