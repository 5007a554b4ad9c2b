// Every dialog template of every module the program ships (its plug-ins, its components and the
// program itself), read from the modules' resources. The audits of the modules open their windows
// in their owners, filled, and their lists name the templates those windows were built from (ctest
// runs them first); every other template is opened here by itself, and must open and show all it
// holds at both fonts, or be an exception with its reason.
#include <gtest/gtest.h>

#include <QApplication>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "qor/os/module.h"
#include "qor/os/resources.h"
#include "qor/ui/app.h"
#include "qor/ui/testing/layout_audit.h"

namespace qor::layouttest {
namespace {

namespace fs = std::filesystem;
using ui::audit::Exception;
using ui::audit::LayoutAudit;

struct ModuleTemplates {
    std::string name; // "QorHalcyon", "program"
    os::HMODULE module = nullptr;
    const os::ResourceBundle* bundle = nullptr;
};

// The program's modules as the build lays them out: the plug-ins below PlugIns, the components.
std::vector<ModuleTemplates> ShippedModules(const fs::path& bin) {
    std::vector<fs::path> files;
    std::error_code ec;
    for (const char* folder : {"PlugIns", "components"})
        for (fs::recursive_directory_iterator i(bin / folder, ec), end; !ec && i != end; i.increment(ec))
            if (i->is_regular_file() && i->path().extension() == ".so") files.push_back(i->path());
    std::sort(files.begin(), files.end());
    std::vector<ModuleTemplates> out;
    out.push_back({"program", os::ProgramModule(), os::ProgramModule()->Resources()});
    for (const auto& f : files) {
        os::HMODULE m = os::LoadLibrary(f.string());
        EXPECT_NE(m, nullptr) << f << ": " << os::ModuleError();
        if (m && m->Resources()) out.push_back({f.stem().string(), m, m->Resources()});
    }
    return out;
}

TEST(LayoutTemplates, EveryDialogTemplateOfEveryModuleOpensAndFits) {
    const char* bin = std::getenv("QOR_BIN");
    ASSERT_NE(bin, nullptr);
    int argc = 1;
    char name[] = "layout-templates";
    char* argv[] = {name, nullptr};
    ui::UiApp app(argc, argv, "QorLayoutTemplates");
    const std::vector<ModuleTemplates> modules = ShippedModules(bin);
    // What the owner of a template does that the template alone does not (it hides or places
    // controls at run time) is checked by the owner's audit: none is excepted here.
    const std::vector<Exception> exceptions = {};
    LayoutAudit audit("templates", exceptions);
    const std::set<std::string> audited = ui::audit::AuditedTemplates(ui::audit::ScreensFolder());
    int templates = 0;
    for (const auto& m : modules)
        for (const auto& t : m.bundle->dialogs) {
            const std::string key = m.name + "/" + std::to_string(t.id);
            ++templates;
            if (!audited.count(key)) audit.Template(key, m.module, t);
        }
    EXPECT_GT(templates, 100) << "the shipped modules' templates were not found under " << bin;
    EXPECT_TRUE(audit.findings().empty()) << ui::audit::Describe(audit.findings());
    for (const auto& e : audit.unusedExceptions())
        ADD_FAILURE() << "exception no longer needed: " << e.window << " " << e.control << " " << e.reason;
}

} // namespace
} // namespace qor::layouttest
