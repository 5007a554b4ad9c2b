// Every dialog template of every module the program ships (its plug-ins, its components and the
// program itself): those of the modules' resources and those the modules make in code and list
// (QOR_CODE_TEMPLATE). The audits of the modules open their windows in their owners, filled, and
// their lists name the templates those windows were built from (ctest runs them first). A template
// that no audit opens in its owner fails with its name, unless the table below gives the reason it
// is still opened only by itself here (where it must open and show all it holds at both fonts).
#include <gtest/gtest.h>

#include <QApplication>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "qor/os/module.h"
#include "qor/os/resources.h"
#include "qor/ui/app.h"
#include "qor/ui/code_templates.h"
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
        if (m) out.push_back({f.stem().string(), m, m->Resources()}); // (code-made templates only: no bundle)
    }
    return out;
}

// The templates (and windows built in code) no audit opens in their owner, each with its reason.
// Every template of the table is opened here by itself. One that an audit now opens in its owner
// fails as stale, so that it leaves the table.
struct Bare {
    const char* key;
    const char* reason;
};
// (None now: every template and every window built in code is audited in its owner.)
const std::vector<Bare> kBare = {};

TEST(LayoutTemplates, EveryTemplateIsAuditedInItsOwnerOrOpensAndFitsByItself) {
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
    std::map<std::string, const Bare*> bare;
    for (const Bare& b : kBare)
        bare[b.key] = &b;
    std::set<std::string> seen;
    std::vector<std::string> unowned, stale;
    auto consider = [&](const std::string& key, os::HMODULE module, const os::res::DialogTemplate& t,
                        const std::string& where) {
        if (!seen.insert(key).second) return;
        const bool owned = audited.count(key) != 0, listed = bare.count(key) != 0;
        if (owned && listed) stale.push_back(key);
        if (owned) return;
        if (!listed) unowned.push_back(key + " \"" + t.caption + "\"" + where);
        audit.Template(key, module, t);
    };
    int resourceTemplates = 0;
    for (const auto& m : modules) {
        if (!m.bundle) continue;
        for (const auto& t : m.bundle->dialogs) {
            ++resourceTemplates;
            consider(m.name + "/" + std::to_string(t.id), m.module, t, {});
        }
    }
    // The templates made in code, of the modules loaded above and the libraries they use.
    int codeTemplates = 0;
    for (const auto& c : ui::CodeTemplates()) {
        ++codeTemplates;
        os::HMODULE module = os::ProgramModule();
        for (const auto& m : modules)
            if (std::error_code ec; fs::equivalent(m.module->Path(), c.path, ec)) module = m.module;
        consider(c.key, module, c.dialog, " (" + c.module + ")");
    }
    // The windows built in code without a template: audited in their owner, or in the table (there
    // is nothing to open by itself).
    // The program's own (linked into the program, not into a module) come from the list the
    // program's audit writes.
    std::vector<std::pair<std::string, std::string>> windows =
        ui::audit::ListedProgramWindows(ui::audit::ScreensFolder());
    for (const auto& w : ui::CodeWindows())
        windows.emplace_back(w.key, w.title + ", " + w.module);
    int codeWindows = 0;
    for (const auto& [key, title] : windows) {
        ++codeWindows;
        if (!seen.insert(key).second) continue;
        const bool owned = audited.count(key) != 0, listed = bare.count(key) != 0;
        if (owned && listed) stale.push_back(key);
        if (!owned && !listed) unowned.push_back(key + " \"" + title + "\"");
    }
    EXPECT_GT(codeWindows, 0) << "no module lists a window built in code";
    for (const auto& [key, b] : bare)
        if (!seen.count(key)) stale.push_back(key + " (no such template)");
    EXPECT_GT(resourceTemplates, 100) << "the shipped modules' templates were not found under " << bin;
    EXPECT_GT(codeTemplates, 0) << "no module lists a template made in code";
    std::string list;
    for (const auto& u : unowned)
        list += "  " + u + "\n";
    EXPECT_TRUE(unowned.empty())
        << "templates no audit opens in their owner (write one, or give the reason in "
           "the table of those opened by themselves):\n"
        << list;
    for (const auto& k : stale)
        ADD_FAILURE() << "no longer opened only by itself, to leave the table: " << k;
    EXPECT_TRUE(audit.findings().empty()) << ui::audit::Describe(audit.findings());
    for (const auto& e : audit.unusedExceptions())
        ADD_FAILURE() << "exception no longer needed: " << e.window << " " << e.control << " " << e.reason;
}

} // namespace
} // namespace qor::layouttest
