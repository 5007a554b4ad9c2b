// The layout audit of the framework's dialogs on the UI layer, offscreen: operator input (201),
// firmware file (202), USB device selection (203), head board selection (204) and the power-supply
// fixture's board selection (205), with values filled.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "zqhw/operator_input_ui.h"
#include "zqhw/preflight_ui.h"
#include "zqhw/psfix_select_ui.h"

#include <qor/os/module.h>
#include <qor/ui/app.h>
#include <qor/ui/testing/layout_audit.h>
#include <qor/ui/window.h>

namespace {

using qor::ui::audit::LayoutAudit;

qor::ui::UiApp& App() {
    static int argc = 1;
    static char name[] = "hardware_layout_audit";
    static char* argv[] = {name, nullptr};
    static auto* app = new qor::ui::UiApp(argc, argv, "ZQHardwareTest");
    return *app;
}

// Shows a modeless dialog of type D, made and filled by `make`, for the check.
template <class D>
void Audit(LayoutAudit& audit, const std::string& id, const std::function<void(D&)>& fill) {
    audit.Window(id, {}, [&](const LayoutAudit::Check& check) {
        D dlg;
        if (!dlg.Create(true)) return;
        if (fill) fill(dlg);
        check(dlg.window());
        dlg.DestroyWindow();
    });
}

TEST(HardwareLayoutAudit, FrameworkDialogsFitTheirTexts) {
    App();
    // The component whose resources hold these templates: loaded, the audit names the windows by
    // them ("ZQHardware/201").
    const char* bin = std::getenv("QOR_BIN");
    ASSERT_NE(bin, nullptr);
    ASSERT_NE(qor::os::LoadLibrary(std::string(bin) + "/components/ZQHardware.so"), nullptr)
        << qor::os::ModuleError();
    LayoutAudit audit("hardware");
    Audit<COperatorInputDlg>(audit, "201", [](COperatorInputDlg& d) {
        d.SetTexts("Power Supply Board (861302)", "I2C Tests", "Is the green LED on the board lit?");
        d.Refresh();
    });
    Audit<CZQFirmwareFileDialog>(audit, "202", {});
    Audit<CZQUSBDeviceSelectDlg>(audit, "203", {});
    Audit<CSelectHeadBoardDlg>(audit, "204", {});
    Audit<CPSFixtureBoardSelectDlg>(audit, "205", {});
    EXPECT_TRUE(audit.findings().empty()) << qor::ui::audit::Describe(audit.findings());
    EXPECT_TRUE(audit.unusedExceptions().empty());
}

} // namespace
