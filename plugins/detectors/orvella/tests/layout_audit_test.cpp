// The layout audit of the module's windows on the recording CCD: the acquisition panel (8000),
// the configuration page (8001) and the trigger dialog (8008), with values filled.

#include <QApplication>
#include <QWidget>

#include "../src/dialogs.h"
#include "qor/ui/dialog.h"
#include "qor/ui/testing/layout_audit.h"
#include "qor/ui/window.h"
#include "recording_fixture.h"

namespace qor::orvellatest {
namespace {

using namespace orvella::dialog_ids;

QApplication& App() {
    static int argc = 1;
    static char name[] = "orvella_layout_audit";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

class LayoutAuditTest : public RecordingTest {
protected:
    LayoutAuditTest() { App(); }
    ~LayoutAuditTest() override { ui::PromptService::setResponder(nullptr); }
    // The panel of `mode` in a host window, as the acquisition dialog shows it.
    void Panel(ui::audit::LayoutAudit& audit, const std::string& id, const std::string& title,
               IQorDetector* d, std::int32_t mode, const std::function<void(QWidget*)>& fill) {
        audit.Window(id, title, [&](const ui::audit::LayoutAudit::Check& check) {
            QWidget host;
            void* window = nullptr;
            ASSERT_EQ(d->Properties(ui::toHandle(&host), mode, &window), kOk);
            const auto children = host.findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
            ASSERT_FALSE(children.isEmpty());
            QWidget* p = children.back();
            fill(p);
            check(p);
            if (ui::Dialog* dlg = ui::Dialog::FromWindow(p)) dlg->OnCommand(ui::IDCANCEL, ui::BN_CLICKED);
        });
    }
};

TEST_F(LayoutAuditTest, PanelConfigurationPageAndTriggerDialogFitTheirTexts) {
    std::int32_t level = 7; // every control of the configuration page shown and editable
    K().SetUserInfo("tester", "level", &level, 0);
    IQorDetector* d = Ready("Detector.Orvella");
    ASSERT_NE(d, nullptr);
    ui::audit::LayoutAudit audit("orvella");
    Panel(audit, "8000", "Orvella panel", d, 1, [](QWidget* p) {
        ui::SetWindowText(ui::GetDlgItem(p, kShift), "-1234.25");
        ui::SetWindowText(ui::GetDlgItem(p, kTemperature), "-60.0");
    });
    Panel(audit, "8001", "Orvella configuration", d, 2,
          [](QWidget* p) { ui::SetWindowText(ui::GetDlgItem(p, kAddress), "192.168.100.177"); });
    audit.Modal("8008", 8008, [&] { d->Configure("ShowTriggers", nullptr, 0); });
    EXPECT_TRUE(audit.findings().empty()) << ui::audit::Describe(audit.findings());
    EXPECT_TRUE(audit.unusedExceptions().empty());
    Destroy(d);
}

} // namespace
} // namespace qor::orvellatest
