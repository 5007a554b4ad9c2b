// The shipped program on the configuration it ships (the emulated instrument), started in
// process for the layout audit: windows are opened through its own menus, as a user opens them.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "qor/ui/testing/layout_audit.h"
#include "support/app_fixture.h"

class QAction;
class QWidget;

namespace qor::layouttest {

// The commands of the treatment modules, as the program finds them: each module of the plug-in
// tree's Treatment folder names its commander (string 1, "Commander.<name>"), and its toolbar
// buttons ("MainToolBar.<group>.Icon<i>") and menu items ("MainMenu.<group>.Menu<j>") give the
// function numbers the program hands that commander.
struct TreatmentCommand {
    std::string module;
    std::string commander;
    int function = 0;
};
std::vector<TreatmentCommand> TreatmentCommands(HostKernel& k);

class ProgramAudit : public ::testing::Test {
public:
    // One program for every test of the suite: it takes seconds to start.
    static void SetUpTestSuite();
    static void TearDownTestSuite();

protected:
    void SetUp() override;
    static void Idle(int passes);
    static HostKernel* Kernel() { return run_ ? run_->app->kernel() : nullptr; }
    static app::VeltrixApp* App() { return run_ ? run_->app.get() : nullptr; }
    static QWidget* Frame();
    static const std::string& Folder() { return folder_; }
    // Opens a spectrum as a user opens a file (the treatments work on the active one); false when
    // none became active.
    bool OpenSpectrum(const std::string& name);
    // Closes every document, unsaved.
    void CloseDocuments();

    // A menu item's text as a picture name: "Auto save properties" -> "auto-save-properties".
    static std::string Slug(std::string text) {
        for (char& c : text)
            c = c == ' ' ? '-' : char(std::tolower(static_cast<unsigned char>(c)));
        return text;
    }
    // The menu item at `path` ("Acquisition", "Detector"); null (and a failure) when absent.
    QAction* MenuItem(const std::vector<std::string>& path);
    // Every menu item of the frame, one line each ("Acquisition > Detector").
    std::vector<std::string> MenuItems();

    // Audits the window that the menu item opens: a modal dialog (answered with Cancel) or a
    // new top-level window (closed again). `fill` may set values first.
    void AuditMenu(ui::audit::LayoutAudit& audit, const std::string& id, const std::vector<std::string>& path,
                   const std::function<void(QWidget*)>& fill = {});
    // The same for any action that opens a window.
    void AuditOpened(ui::audit::LayoutAudit& audit, const std::string& id, const std::function<void()>& open,
                     const std::function<void(QWidget*)>& fill = {});

    void Expect(const ui::audit::LayoutAudit& audit) {
        EXPECT_TRUE(audit.findings().empty()) << ui::audit::Describe(audit.findings());
        for (const auto& e : audit.unusedExceptions())
            ADD_FAILURE() << "exception no longer needed: " << e.window << " " << e.control << " "
                          << e.reason;
    }

private:
    static std::unique_ptr<app::test::AppRun> run_;
    static std::string folder_;
};

} // namespace qor::layouttest
