#include "ui_harness.h"

#include <stdlib.h>

#include <QApplication>
#include <QWidget>

#include <filesystem>

#include "qor/ui/app.h"
#include "qor/ui/dialog.h"
#include "qor/ui/window.h"
// Header-only shared test support (the acquisition test targets carry no include path to it).
#include "../../../../tests/sim/include/qor/sim/plugin_tree.h"

namespace fs = std::filesystem;

namespace qor::acquitest {
namespace {
int g_argc = 1;
char g_name[] = "qor-acq-ui-test";
char* g_argv[] = {g_name, nullptr};
std::unique_ptr<ui::UiApp> g_app;

struct AppEnvironment : ::testing::Environment {
    void SetUp() override {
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

AcqUiTest::AcqUiTest()
    : tree_(std::make_unique<sim::PluginTree>("qor-acq-ui")),
      scopedClock_(std::make_unique<os::ScopedClock>(clock)) {
    const std::string bin = QOR_TEST_BIN_DIR;
    tree_->AddModules(bin, "Acquisition", {"QorAcquisition"});
    tree_->AddModules(bin, "Basic", {"QorDataObject"});
    tree_->Copy(std::string(QOR_ACQ_TEST_PLUGINS) + "/QorAcqUiFixture.so",
                "PlugIns/Basic/QorAcqUiFixture.so");
    // The data-object module's windows (the "Tabler" grid) sit in the program's library folder.
    const std::string dataUi = bin + "/lib/libQorDataObjectUi.so";
    if (fs::exists(dataUi)) tree_->Copy(dataUi, "lib/libQorDataObjectUi.so");
    kernel_ = std::make_unique<HostKernel>();
    services_ = std::make_unique<DataServices>(*kernel_);
    kernel_->SetDataServices(services_.get());
    kernel_->SetUi(&ui);
    kernel_->InitApplication(tree_->PlugIns().c_str(), "QorVeltrix", nullptr, nullptr, 2000);
    ui::PromptService::clearLog();
    ui::PromptService::setResponder([this](ui::Prompt& p) -> int {
        if (p.kind != ui::Prompt::ModalDialog && p.kind != ui::Prompt::PopupMenu) return -1;
        if (pending_.empty()) return p.kind == ui::Prompt::PopupMenu ? 0 : 2;
        auto [fill, answer] = std::move(pending_.front());
        pending_.pop_front();
        ++answered_;
        if (fill && p.dialog) fill(p.dialog->window());
        return answer;
    });
}

AcqUiTest::~AcqUiTest() {
    ui::PromptService::setResponder(nullptr);
    kernel_.reset();
    services_.reset();
}

IQorObject* AcqUiTest::Find(const char* name, const char* instance) {
    IQorObject* o = nullptr;
    EXPECT_EQ(kOk, K().FindObject(name, instance, &o, nullptr, nullptr)) << name;
    return o;
}

IQorObject* AcqUiTest::Lookup(const char* name, const char* instance) {
    IQorObject* o = nullptr;
    if (Failed(K().LookupObject(name, instance, nullptr, &o, nullptr, nullptr))) return nullptr;
    return o;
}

IQorCommander* AcqUiTest::Commander() {
    return static_cast<IQorCommander*>(Find("Commander.Acquisition"));
}

void AcqUiTest::Idle(int passes, std::uint32_t ms) {
    for (int i = 0; i < passes; ++i) {
        std::int32_t more = 0;
        K().OnIdle(&more, nullptr, 0, nullptr);
        clock.Advance(ms);
    }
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
    ui::SetCurSel(ui::GetDlgItem(d, id), index);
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
