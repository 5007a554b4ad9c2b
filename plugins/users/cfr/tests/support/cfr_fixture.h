/*
 * Plays the user for the module's dialogs. A test queues Steps through AddUser and Login, and the
 * responder set in the constructor gives the front Step to the next modal dialog: the template is
 * checked, the controls are filled, and the Step's button is returned as the answer. Message boxes
 * draw on boxAnswers instead and use up no Step. The responder holds a pointer to the fixture, so
 * the destructor stops the kernel first and removes the responder after that. What happened is
 * read back from seen, the prompt log and the audit table.
 */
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
#include "qor/sim/plugin_kernel.h"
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

// QApplication keeps references to argc and argv, so they are static and outlive this call. The
// application is made at the first call and shared by later tests, since a process may have just
// one.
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
        // A null text is kept as "", because a std::string can't be built from a null pointer.
        boxes.push_back(text ? text : "");
        return 1;
    }
};

class CfrTest : public sim::PluginKernelTest {
protected:
    // One scripted dialog: the template it expects, what to put into it, the button to press.
    struct Step {
        int templateId;
        std::function<void(QWidget*)> fill;
        int button = ui::IDOK;
    };

    CfrTest() : sim::PluginKernelTest("qor-cfr", QOR_TEST_BIN_DIR) {
        clock.SetMilliseconds(10000);
        UseUi(&ui_);
        App();
        ui::PromptService::setHeadless(true);
        // The log belongs to the process, so entries of an earlier test would otherwise turn up in
        // AuditBoxes.
        ui::PromptService::clearLog();
        Tree().AddModules(QOR_TEST_BIN_DIR, "Custom", {"QorCFR"});
        Tree().AddModules(QOR_TEST_BIN_DIR, "Basic", {"QorDataObject"});
        os::profile::Write(Tree().Path("PlugIns/QorStatus.ini"), "Application", "QorCFR.so", "1");
        ui::PromptService::setResponder([this](ui::Prompt& p) -> int {
            // With boxAnswers empty a message box falls through to the next check and gets -1,
            // leaving the queued steps for the dialogs.
            if (p.kind == ui::Prompt::MessageBox && !boxAnswers.empty()) {
                const int answer = boxAnswers.front();
                boxAnswers.pop_front();
                return answer;
            }
            if (p.kind != ui::Prompt::ModalDialog || !p.dialog) return -1;
            // A dialog with no step left is cancelled without a test failure and isn't entered in
            // seen.
            if (steps.empty()) return ui::IDCANCEL;
            // The step leaves the queue before its fill runs, so a dialog opened from within fill
            // or onDialog gets the following step and not this one again.
            Step s = std::move(steps.front());
            steps.pop_front();
            seen.push_back(static_cast<int>(p.dialog->templateId()));
            // In this mode both the template check and the step's fill are skipped; only its
            // button counts.
            if (onAnyDialog) {
                if (onDialog) onDialog(*p.dialog);
                return s.button;
            }
            // The unexpected dialog has used up its step by now, so later dialogs meet the steps
            // after it.
            if (static_cast<int>(p.dialog->templateId()) != s.templateId) {
                ADD_FAILURE() << "dialog " << p.dialog->templateId() << " where " << s.templateId
                              << " was expected";
                return ui::IDCANCEL;
            }
            if (s.fill) s.fill(p.dialog->window());
            // Called after the fill, so the hook sees the controls as the user would have left
            // them.
            if (onDialog) onDialog(*p.dialog);
            return s.button;
        });
    }
    ~CfrTest() override {
        // Dialogs raised while the kernel stops still need the responder, and the responder needs
        // this object's queues.
        StopKernel();
        ui::PromptService::setResponder(nullptr);
    }

    IQorCommander* Commander() {
        // Stays null when the lookup fails: EXPECT_EQ records the failure but goes on, and the
        // caller gets the null pointer.
        IQorObject* o = nullptr;
        EXPECT_EQ(kOk, K().LookupObject("Commander.CFR", nullptr, nullptr, &o, nullptr, nullptr));
        return static_cast<IQorCommander*>(o);
    }

    static std::function<void(QWidget*)> Fields(std::vector<std::pair<int, std::string>> values) {
        // The values are captured by copy, because the function runs when the dialog opens, long
        // after the caller's list is gone.
        return [values](QWidget* w) {
            for (const auto& [id, text] : values)
                ui::SetDlgItemText(w, id, text);
        };
    }
    // The default confirm "\x01" stands for "same as the password", which leaves "" free for a
    // test of an empty confirmation. A level of -1 leaves the dialog's own selection alone.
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
    // Gives "name/level". Should the kernel fill in neither value, the result is "/-1".
    std::string UserName() {
        const char* name = nullptr;
        std::int32_t level = -1;
        K().GetUserInfo(&name, nullptr, &level, 0);
        return std::string(name ? name : "") + "/" + std::to_string(level);
    }

    BoxUi ui_;
    std::deque<Step> steps;
    std::deque<int> boxAnswers; // answers of the message boxes the module asks itself
    std::vector<int> seen;
    std::function<void(ui::Dialog&)> onDialog;
    bool onAnyDialog = false; // the next steps take whatever dialog comes
};

// The texts of the message boxes the audit trail showed (their OK-only type checked).
inline std::vector<std::string> AuditBoxes() {
    std::vector<std::string> texts;
    for (const ui::Prompt& p : ui::PromptService::log())
        if (p.kind == ui::Prompt::MessageBox && p.caption == "Audit trail") {
            // The low four bits of the type hold the set of buttons; icon and other flags lie
            // above them and are masked off.
            EXPECT_EQ(unsigned(ui::MB_OK), p.type & 0xF) << p.text;
            texts.push_back(p.text);
        }
    return texts;
}

// The separator and the statement stand in single quotes so that the shell doesn't take '|' for a
// pipe.
inline std::string CfrTest::AuditRows() const {
    return sim::CommandOutput("sqlite3 -separator '|' '" + Tree().Path("PlugIns/qorveltrix.mdb") +
                              "' 'SELECT User, Operation, Param, Result FROM Event_log ORDER BY rowid'");
}

} // namespace qor::cfrtest
