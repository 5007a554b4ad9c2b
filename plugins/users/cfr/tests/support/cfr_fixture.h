#pragma once
// A kernel over a plug-in tree of the test's own holding the built QorCFR (enabled in
// "QorStatus.ini") and the data-object module, a manual clock, an offscreen application, and
// dialogs answered by a queue of scripted steps (fill the controls, press a button).

#include <gtest/gtest.h>

#include <QApplication>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "qor/kernel/host_kernel.h"
#include "qor/os/clock.h"
#include "qor/os/profile.h"
#include "qor/sim/plugin_tree.h"
#include "qor/table.h"
#include "qor/ui/dialog.h"
#include "qor/ui/message.h"
#include "qor/ui/window.h"

namespace qor::cfrtest {

// Template ids and control ids of the module's dialogs.
enum : int {
    kLogin = 200,
    kAddUser = 201,
    kDelUser = 202,
    kUser = 1001,
    kPassword = 1002,
    kConfirm = 1003,
    kGroup = 1004,
    kLevel = 1005,
    kFullName = 1006,
    kImage = 1007,
};

inline QApplication& App() {
    static int argc = 1;
    static char name[] = "QorVeltrix";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

class BoxUi : public IKernelUi {
public:
    std::vector<std::string> boxes;
    int MessageBox(const char* text, const char*, int, bool) override {
        boxes.push_back(text ? text : "");
        return 1;
    }
};

class CfrTest : public ::testing::Test {
protected:
    // One scripted dialog: the template it expects, what to put into it, the button to press.
    struct Step {
        int templateId;
        std::function<void(QWidget*)> fill;
        int button = ui::IDOK;
    };

    CfrTest() : tree_("qor-cfr"), scoped_(clock) {
        App();
        ui::PromptService::setHeadless(true);
        ui::PromptService::clearLog();
        tree_.AddModules(QOR_TEST_BIN_DIR, "Custom", {"QorCFR"});
        tree_.AddModules(QOR_TEST_BIN_DIR, "Basic", {"QorDataObject"});
        // The program's shared libraries (the database layer, the data-object windows) beside
        // the plug-in root, as in the program folder.
        std::error_code linked;
        std::filesystem::create_directory_symlink(std::string(QOR_TEST_BIN_DIR) + "/lib", tree_.Path("lib"),
                                                  linked);
        os::profile::Write(tree_.Path("PlugIns/QorStatus.ini"), "Application", "QorCFR.so", "1");
        ui::PromptService::setResponder([this](ui::Prompt& p) -> int {
            if (p.kind == ui::Prompt::MessageBox && !boxAnswers.empty()) {
                const int answer = boxAnswers.front();
                boxAnswers.pop_front();
                return answer;
            }
            if (p.kind != ui::Prompt::ModalDialog || !p.dialog) return -1;
            if (steps.empty()) return ui::IDCANCEL;
            Step s = std::move(steps.front());
            steps.pop_front();
            seen.push_back(static_cast<int>(p.dialog->templateId()));
            if (onAnyDialog) {
                if (onDialog) onDialog(*p.dialog);
                return s.button;
            }
            if (static_cast<int>(p.dialog->templateId()) != s.templateId) {
                ADD_FAILURE() << "dialog " << p.dialog->templateId() << " where " << s.templateId
                              << " was expected";
                return ui::IDCANCEL;
            }
            if (s.fill) s.fill(p.dialog->window());
            if (onDialog) onDialog(*p.dialog);
            return s.button;
        });
    }
    ~CfrTest() override {
        kernel_.reset();
        ui::PromptService::setResponder(nullptr);
    }

    HostKernel& Start() {
        kernel_ = std::make_unique<HostKernel>();
        kernel_->SetUi(&ui_);
        kernel_->InitApplication(tree_.PlugIns().c_str(), "QorVeltrix", nullptr, nullptr, 2000);
        return *kernel_;
    }
    void Stop() { kernel_.reset(); }
    HostKernel& K() { return *kernel_; }
    IQorCommander* Commander() {
        IQorObject* o = nullptr;
        EXPECT_EQ(kOk, kernel_->LookupObject("Commander.CFR", nullptr, nullptr, &o, nullptr, nullptr));
        return static_cast<IQorCommander*>(o);
    }

    static std::function<void(QWidget*)> Fields(std::vector<std::pair<int, std::string>> values) {
        return [values](QWidget* w) {
            for (const auto& [id, text] : values)
                ui::SetDlgItemText(w, id, text);
        };
    }
    void AddUser(const std::string& user, const std::string& password, int level = -1,
                 const std::string& image = {}, const std::string& confirm = "\x01") {
        std::vector<std::pair<int, std::string>> v = {{kUser, user},
                                                      {kPassword, password},
                                                      {kConfirm, confirm == "\x01" ? password : confirm},
                                                      {kFullName, "Full " + user},
                                                      {kGroup, "Lab"},
                                                      {kImage, image}};
        steps.push_back({kAddUser, [v, level](QWidget* w) {
                             Fields(v)(w);
                             if (level >= 0) ui::SetCurSel(ui::GetDlgItem(w, kLevel), level);
                         }});
    }
    void Login(const std::string& user, const std::string& password, int button = ui::IDOK) {
        steps.push_back({kLogin, Fields({{kUser, user}, {kPassword, password}}), button});
    }
    // The audit rows as "User|Operation|Param|Result" lines, read with the sqlite3 program.
    std::string AuditRows() const;
    std::string UserName() {
        const char* name = nullptr;
        std::int32_t level = -1;
        kernel_->GetUserInfo(&name, nullptr, &level, 0);
        return std::string(name ? name : "") + "/" + std::to_string(level);
    }

    sim::PluginTree tree_;
    os::ManualClock clock{10000};
    os::ScopedClock scoped_;
    BoxUi ui_;
    std::deque<Step> steps;
    std::deque<int> boxAnswers; // answers of the message boxes the module asks itself
    std::vector<int> seen;
    std::function<void(ui::Dialog&)> onDialog;
    bool onAnyDialog = false; // the next steps take whatever dialog comes
    std::unique_ptr<HostKernel> kernel_;
};

inline std::string CfrTest::AuditRows() const {
    return sim::CommandOutput("sqlite3 -separator '|' '" + tree_.Path("PlugIns/qorveltrix.mdb") +
                              "' 'SELECT User, Operation, Param, Result FROM Event_log ORDER BY rowid'");
}

} // namespace qor::cfrtest
