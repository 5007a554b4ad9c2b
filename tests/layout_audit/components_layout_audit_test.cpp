// The layout audit of the CCD and monochromator components' dialogs in the shipped program:
// configuration (103) of "Detector.Orvella" on the emulated CCD, the set-up dialog (104) of an
// emulated CCD object after two acquisitions, the monochromator's configuration (202).
#include "layout_audit_support.h"

#include "qor/com/com.h"
#include "qor/ui/dialog.h"
#include "qor/ui/window.h"
#include "zq/zqsystemlib.h"
#include "zqccd/ccd_ui.h"
#include "zqmono/mono_ui.h"

#include <QWidget>

#include <memory>

namespace qor::layouttest {
namespace {

using ui::audit::LayoutAudit;

TEST_F(ProgramAudit, CcdDialogs) {
    // Paths are longer than their fields: the edit scrolls and shows where the caret is.
    const std::string path = "a path: the edit scrolls to show the rest";
    LayoutAudit audit(
        "ccd", {{"103", zqccd::kSupportFolder, "clipped", path}, {"104", zqccd::kAreaFile, "clipped", path}});
    IQorObject* detector = nullptr;
    ASSERT_EQ(Kernel()->FindObject("Detector.Orvella", nullptr, &detector, nullptr, nullptr), kOk);
    audit.Modal("103", zqccd::kConfigDialogId,
                [&] { static_cast<IQorDetector*>(detector)->Configure("ShowConfig", nullptr, 0); });

    CComPtr<IZQCCDReqd> bench;
    ASSERT_EQ(bench.CoCreateInstance(u"ZQCCD.ZQMCD"), S_OK);
    ASSERT_EQ(bench->put_Uniqueid(CComBSTR(u"CCDAUDIT")), S_OK);
    ASSERT_EQ(bench->Initialize(CComVariant(false), CComVariant(true)), S_OK);
    audit.Modal(
        "104", zqccd::kSetupDialogId, [&] { bench->Setup(); },
        [](ui::Dialog& d) {
            d.OnCommand(zqccd::kAcquire, ui::BN_CLICKED);
            d.OnCommand(zqccd::kAcquire, ui::BN_CLICKED);
            ui::SetWindowText(d.GetDlgItem(zqccd::kSavePath), "/home/operator/data/ccd/bench-0001.tsf");
        });
    // The hardware address dialog (206) of the emulated object.
    audit.Window("206", {}, [&](const LayoutAudit::Check& check) {
        zqccd::CSetHardwareAddressDialog dialog([] { return nullptr; }, bench);
        if (!dialog.Create(true)) return;
        check(dialog.window());
        dialog.DestroyWindow();
    });
    bench->Uninitialize();
    Expect(audit);
}

TEST_F(ProgramAudit, MonochromatorDialogs) {
    LayoutAudit audit("mono", {});
    ASSERT_EQ(com::RegisterServerLibrary(Folder() + "/components/ZQMono.so"), S_OK);
    CComPtr<IZQMonoReqd> mono;
    ASSERT_EQ(mono.CoCreateInstance(u"ZQMono.Monochromator"), S_OK);
    ASSERT_EQ(mono->put_Uniqueid(CComBSTR(u"MONOAUDIT")), S_OK);
    ASSERT_EQ(mono->Initialize(CComVariant(false), CComVariant(true)), S_OK);
    audit.Modal("202", zqmono::kMonoConfigDialogId, [&] { mono->Configure(); });
    // The setup panel is modeless; it opens compressed (its right half cut off on purpose), so it is
    // audited expanded.
    audit.Window("201", {}, [&](const LayoutAudit::Check& check) {
        ASSERT_EQ(mono->Setup(), S_OK);
        QWidget* w = zqmono::SetupPanelWindow();
        ASSERT_NE(w, nullptr);
        ui::Dialog::FromWindow(w)->OnCommand(zqmono::kSetupCompress, ui::BN_CLICKED);
        check(w);
        w->close(); // dropped, and built again at the next font, by the next Setup
    });
    // The accessory (204), advanced (207) and start-up calibration (206) dialogs, without a device
    // behind them (their layout does not depend on one).
    const zqmono::MonoAccess none = [] { return static_cast<zqmono::CMonoWork*>(nullptr); };
    auto modeless = [&](const std::string& id, auto make) {
        audit.Window(id, {}, [&](const LayoutAudit::Check& check) {
            auto dialog = make();
            if (!dialog->Create(true)) return;
            check(dialog->window());
            dialog->DestroyWindow();
        });
    };
    modeless("204", [&] { return std::make_unique<zqmono::CMonoConfigAcc>(none); });
    modeless("207", [&] { return std::make_unique<zqmono::CMonoConfigAdv>(none); });
    modeless("206", [&] { return std::make_unique<zqmono::CMonoCalibration>(none, "Nanometers", 532.25); });
    mono->Uninitialize();
    Expect(audit);
}

} // namespace
} // namespace qor::layouttest
