/*
 * Gives the tests one COM sandbox and a set of guards that change process-wide state for the
 * length of a scope. The message box handler and the locale are saved on construction and put back
 * on destruction, so nested guards must end in reverse order. Catalogue files go into numbered
 * temporary folders that are deleted with their guard.
 */
#include "support.h"

#include <clocale>
#include <filesystem>
#include <fstream>

#include "qor/os/paths.h"
#include "qor/sim/com_sandbox.h"

static void InitTestModule(qor::com::ComModule& m) {
    m.SetName("ZQMonoTest");
}
QOR_COM_MODULE_NO_EXPORTS(InitTestModule)

namespace monotest {

void UseSandbox() {
    // Static, so the modules are loaded on the first call and stay for the rest of the process.
    static qor::sim::ComSandbox sandbox({"ZQHardware.so", "ZQCommonObjects.so", "ZQMono.so", "ZQCCD.so"});
    ASSERT_TRUE(sandbox.Ok()) << sandbox.Error();
}

BoxRecorder::BoxRecorder() {
    // The handler captures this object, so the recorder must stay where it is while installed. It
    // answers OK at once.
    previous_ = qor::com::SetComponentMessageBoxHandler(
        [this](const std::string& text, const std::string& caption, UINT style) {
            boxes.push_back({text, caption, style});
            return qor::com::IDOK;
        });
}

BoxRecorder::~BoxRecorder() {
    qor::com::SetComponentMessageBoxHandler(previous_);
}

namespace {
struct CommaPunct : std::numpunct<char> {
    char do_decimal_point() const override { return ','; }
    char do_thousands_sep() const override { return '.'; }
};
} // namespace

CommaLocale::CommaLocale()
    : previous_(std::locale::global(std::locale(std::locale::classic(), new CommaPunct))) {
    // Copied to a string at once, because the next setlocale call may overwrite the text returned.
    const char* c = std::setlocale(LC_NUMERIC, nullptr);
    previousC_ = c ? c : "C";
    // The first installed name wins. With none, only the C++ locale has the comma.
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "de_DE"})
        if (std::setlocale(LC_NUMERIC, name)) break;
}

CommaLocale::~CommaLocale() {
    std::setlocale(LC_NUMERIC, previousC_.c_str());
    std::locale::global(previous_);
}

TempFolder::TempFolder() {
    static int n = 0;
    path_ = qor::os::TempFolder() + "/mono" + std::to_string(++n);
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
}

TempFolder::~TempFolder() {
    // The error code form keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

std::string TempFolder::Write(const std::string& name, const std::string& text) const {
    const std::filesystem::path p = std::filesystem::path(path_) / name;
    std::filesystem::create_directories(p.parent_path());
    // The temporary stream closes at the end of this statement, so the file is complete before its
    // path is returned.
    std::ofstream(p, std::ios::binary) << text;
    return p.string();
}

std::string ErrorDescription() {
    CComPtr<IErrorInfo> info;
    if (GetErrorInfo(0, &info) != S_OK || !info) return "";
    CComBSTR d;
    info->GetDescription(&d);
    return qor::com::BstrToUtf8(d);
}

} // namespace monotest
