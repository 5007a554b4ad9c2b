// The Qt application of a test program, and program folders for the main program: the
// test plug-in, optionally beside the built plug-ins, with a private data root.
#pragma once

#include <QProcess>
#include <QStringList>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "qor/os/module.h"
#include "qor/ui/app.h"
#include "veltrix_app.h"

namespace qor::app::test {

ui::UiApp& TestApp();

// Makes a fresh program folder (PlugIns/ with the test plug-in, and the built plug-ins when
// asked) and points QOR_DATA at its "var" folder. Returns the folder.
// withHooks adds the module that supplies menus and images through its exports; without
// withTestPlugIn the folder holds only what the program ships.
std::string MakeProgramFolder(const std::string& name, bool withBuiltPlugIns, bool withHooks = false,
                              bool withTestPlugIn = true);

// A program folder to start as a process: MakeProgramFolder(name, true, false, false) with a
// copy of the built program file beside its plug-ins, libraries and components. Returns it.
std::string MakeProgramCopy(const std::string& name);

// Starts the program of `folder` as a process, offscreen, with `data` as its data root.
void LaunchProgram(QProcess& program, const std::string& folder, const std::string& data,
                   const QStringList& args = {});
// Waits (bounded) until the file `path` holds `text`, while `program` runs.
bool WaitForText(QProcess& program, const std::string& path, const std::string& text);

// Writes a text file (UTF-8).
void WriteFile(const std::string& path, const std::string& text);
std::string ReadFile(const std::string& path);

// A started application; exits it on destruction.
struct AppRun {
    std::string folder;
    std::unique_ptr<VeltrixApp> app;
    bool started = false;
    AppRun(const std::string& folder, std::vector<std::string> args);
    ~AppRun();
    void exit();
};

// A function exported by the test plug-in.
void* TestPlugInSymbol(const char* name);
// A function exported by a module the kernel loaded (file name containing `module`).
template <class F> F ModuleFunction(HostKernel* k, const char* module, const char* name) {
    for (size_t i = 0; k && i < k->ModuleCount(); ++i)
        if (k->ModulePath(i).find(module) != std::string::npos)
            return qor::os::GetProcAddressAs<F>(k->ModuleHandle(i), name);
    return nullptr;
}

} // namespace qor::app::test
