/*
 * Runs the acquisition dialogs with no operator present. A global environment owns one application
 * object for the whole test run; each fixture builds its plug-in tree, starts the kernel and then
 * installs the responder that answers prompts. Tests queue entries with Answer before the call
 * that opens a dialog, and the responder takes them first in, first out while that call is still
 * running, lets them fill controls and returns the button.
 */
#include "ui_harness.h"

#include <stdlib.h>

#include <QApplication>
#include <QWidget>

#include <filesystem>

#include "qor/ui/app.h"
#include "qor/ui/dialog.h"
#include "qor/ui/testing/choose.h"
#include "qor/ui/window.h"

namespace fs = std::filesystem;

namespace qor::acquitest {
namespace {
int g_argc = 1;
char g_name[] = "qor-acq-ui-test";
char* g_argv[] = {g_name, nullptr};
std::unique_ptr<ui::UiApp> g_app;

struct AppEnvironment : ::testing::Environment {
    void SetUp() override {
        // The last argument 0 keeps a platform already set in the environment.
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        if (!g_app) g_app = std::make_unique<ui::UiApp>(g_argc, g_argv, "QorAcqUiTest");
    }
    void TearDown() override { g_app.reset(); }
};
[[maybe_unused]] auto* const g_env = ::testing::AddGlobalTestEnvironment(new AppEnvironment);
} // namespace

int BoxUi::MessageBox(const char* text, const char*, int, bool) {
    texts.push_back(text ? text : "");
    if (answers.empty()) return 1;
    const int a = answers.front();
    answers.pop_front();
    return a;
}

AcqUiTest::AcqUiTest() : acqtest::KernelTest("qor-acq-ui") {
    const std::string bin = QOR_TEST_BIN_DIR;
    Tree().AddModules(bin, "Acquisition", {"QorAcquisition"});
    Tree().AddModules(bin, "Basic", {"QorDataObject"});
    Tree().Copy(std::string(QOR_ACQ_TEST_PLUGINS) + "/QorAcqUiFixture.so",
                "PlugIns/Basic/QorAcqUiFixture.so");
    StartKernel(&ui);
    ui::PromptService::clearLog();
    ui::PromptService::setResponder([this](ui::Prompt& p) -> int {
        if (p.kind != ui::Prompt::ModalDialog && p.kind != ui::Prompt::PopupMenu) return -1;
        // With nothing queued a popup menu gets 0 and a dialog gets 2, the cancel answer; neither
        // is counted.
        if (pending_.empty()) return p.kind == ui::Prompt::PopupMenu ? 0 : 2;
        // The entry leaves the queue before fill runs, so a dialog opened from within fill takes
        // the next entry and not this one again.
        auto [fill, answer] = std::move(pending_.front());
        pending_.pop_front();
        ++answered_;
        if (fill && p.dialog) fill(p.dialog->window());
        return answer;
    });
}

AcqUiTest::~AcqUiTest() {
    // The responder captures this fixture, so it is removed before the members it reads are
    // destroyed.
    ui::PromptService::setResponder(nullptr);
    StopKernel();
}

void AcqUiTest::Answer(std::function<void(QWidget*)> fill, int answer) {
    pending_.emplace_back(std::move(fill), answer);
}

void AcqUiTest::SetText(QWidget* d, int id, const std::string& text) {
    ui::SetDlgItemText(d, id, text);
}
std::string AcqUiTest::Text(QWidget* d, int id) {
    return ui::GetDlgItemText(d, id);
}
void AcqUiTest::Select(QWidget* d, int id, int index) {
    ui::testing::ChooseItem(ui::GetDlgItem(d, id), index);
}
int AcqUiTest::Selection(QWidget* d, int id) {
    return ui::GetCurSel(ui::GetDlgItem(d, id));
}
bool AcqUiTest::Enabled(QWidget* d, int id) {
    return ui::IsWindowEnabled(ui::GetDlgItem(d, id));
}
bool AcqUiTest::Visible(QWidget* d, int id) {
    QWidget* w = ui::GetDlgItem(d, id);
    return w && !w->isHidden();
}

} // namespace qor::acquitest
