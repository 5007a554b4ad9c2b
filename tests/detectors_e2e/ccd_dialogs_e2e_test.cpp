// The CCD component's dialogs in the main program: the program installs them, so "ShowConfig" of
// "Detector.Orvella" (on the emulated CCD) opens the configuration dialog, whose link and name a
// new component object loads again; the setup dialog of a component object acquires three times
// (two spectra and an image); the emulated monochromator's Configure sets its link, which a new
// object loads. Pictures of the dialogs go to the test output folder.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "program_e2e.h"
#include "qor/com/com.h"
#include "qor/sim/plugin_tree.h"
#include "qor/sim/sim.h"
#include "qor/ui/message.h"
#include "qor/ui/window.h"
#include "support/app_fixture.h"
#include "zq/zqsystemlib.h"
#include "zqccd/ccd_ui.h"
#include "zqmono/mono_ui.h"

#include "zqccd/ccd_charts.h"

#include <QPixmap>
#include <QWidget>

namespace {

namespace fs = std::filesystem;
using namespace qor;

// Grows the dialog to at least its size hint and never shrinks it, so no control is cut off in the
// picture: a hint of 400x300 on a 500x200 window gives 500x300. The responders call it while their
// dialog is still open, since the prompt's dialog pointer is used here.
void Picture(ui::Prompt& p, const char* name) {
    QWidget* w = p.dialog->window();
    w->resize(w->sizeHint().expandedTo(w->size()));
    w->grab().save(QString::fromStdString(sim::TestOutputPath(name)));
}

// Three rounds of one pattern: install a responder, make the call that opens a modal dialog, clear
// the responder. The responder works the dialog from inside that call and copies what it sees into
// locals, which are checked once the call has returned. It captures those locals by reference, so
// it must not stay installed beyond them.
TEST(CcdDialogsEndToEnd, ShowConfigSavesWhatANewObjectLoadsAndSetupAcquires) {
    test::e2e::ProgramFolder program("ccd-dialogs-e2e");
    const std::string& folder = program.folder;
    sim::TcpDevice peer{nullptr};
    // Comes before the program starts, because it writes the link into the configuration the
    // program is started on.
    program.OrvellaOn(peer);

    app::test::AppRun run(folder, {});
    ASSERT_TRUE(run.started);
    HostKernel* k = run.app->kernel();
    IQorObject* detector = nullptr;
    ASSERT_EQ(k->FindObject("Detector.Orvella", nullptr, &detector, nullptr, nullptr), kOk);

    std::string uniqueId, mode;
    bool opened = false;
    // Every prompt other than the configuration dialog gets -1, so nothing else is filled in or
    // accepted by mistake.
    ui::PromptService::setResponder([&](ui::Prompt& p) {
        if (p.kind != ui::Prompt::ModalDialog || p.dialogId != zqccd::kConfigDialogId) return -1;
        opened = true;
        // The program made this detector object, so the test learns its id from the dialog; the
        // new object below needs the same id to find the saved settings.
        uniqueId = ui::GetWindowText(p.dialog->GetDlgItem(zqccd::kUniqueId));
        mode = ui::GetWindowText(p.dialog->GetDlgItem(zqccd::kMode));
        // Setting the check from code is followed by the click notification a user's press would
        // send, so the dialog's own handler runs before the port is typed.
        ui::SetCheck(p.dialog->GetDlgItem(zqccd::kUsb), 1);
        p.dialog->OnCommand(zqccd::kUsb, ui::BN_CLICKED);
        ui::SetWindowText(p.dialog->GetDlgItem(zqccd::kPort), "4660");
        ui::SetWindowText(p.dialog->GetDlgItem(zqccd::kName), "Bench CCD");
        Picture(p, "ccd_configuration_103.png");
        return ui::IDOK;
    });
    static_cast<IQorDetector*>(detector)->Configure("ShowConfig", nullptr, 0);
    ui::PromptService::setResponder(nullptr);
    // Without this, a dialog that never opened would show up only as an empty mode and id.
    ASSERT_TRUE(opened);
    EXPECT_EQ(mode, "***Emulating Hardware***");
    ASSERT_FALSE(uniqueId.empty());

    // A new object of the component loads what the dialog saved.
    CComPtr<IZQCCDReqd> ccd;
    ASSERT_EQ(ccd.CoCreateInstance(u"ZQCCD.ZQMCD"), S_OK);
    // The id goes in before Load, as it selects which saved settings are read.
    ASSERT_EQ(ccd->put_Uniqueid(CComBSTR(com::Utf8ToUtf16(uniqueId).c_str())), S_OK);
    ASSERT_EQ(ccd->Load(), S_OK);
    CComBSTR name;
    ccd->get_Name(&name);
    EXPECT_EQ(com::BstrToUtf8(name), "Bench CCD");
    CComVariant type, port;
    ASSERT_EQ(ccd->ReadCommSetting(zqCPTCommType, &type), S_OK);
    ASSERT_EQ(ccd->ReadCommSetting(static_cast<zqCommParamType>(2), &port), S_OK);
    EXPECT_EQ(type.lVal, zqUSB);
    EXPECT_EQ(port.lVal, 4660);

    // The setup dialog of an emulated object: two spectra, then an image.
    CComPtr<IZQCCDReqd> bench;
    ASSERT_EQ(bench.CoCreateInstance(u"ZQCCD.ZQMCD"), S_OK);
    ASSERT_EQ(bench->put_Uniqueid(CComBSTR(u"CCDBENCH")), S_OK);
    ASSERT_EQ(bench->Initialize(CComVariant(false), CComVariant(true)), S_OK);
    int points = 0, columns = 0, rows = 0;
    std::string status;
    ui::PromptService::setResponder([&](ui::Prompt& p) {
        if (p.kind != ui::Prompt::ModalDialog || p.dialogId != zqccd::kSetupDialogId) return -1;
        // The cast holds only because the dialog id was checked just above.
        auto* d = static_cast<zqccd::CCCDSetupDialog*>(p.dialog);
        d->OnCommand(zqccd::kAcquire, ui::BN_CLICKED);
        // The first scan runs with the time the dialog opened with. The new text is followed by
        // its notification, and the 50 read from the object at the end shows that the value
        // reached it.
        ui::SetWindowText(d->GetDlgItem(zqccd::kIntegrationTime), "50");
        d->OnCommand(zqccd::kIntegrationTime, 0x300);
        d->OnCommand(zqccd::kAcquire, ui::BN_CLICKED);
        // Counted after the second scan, before the switch to image mode: 1024 points, matching
        // the 1024 columns of the image.
        points = d->Curve()->PointCount();
        Picture(p, "ccd_setup_104_scan.png");
        ui::SetCheck(d->GetDlgItem(zqccd::kImage), 1);
        d->OnCommand(zqccd::kImage, ui::BN_CLICKED);
        d->OnCommand(zqccd::kAcquire, ui::BN_CLICKED);
        columns = d->Grid()->Columns();
        rows = d->Grid()->Rows();
        // Read straight after the acquire command returns, so "Idle" means the image was finished
        // within that call.
        status = ui::GetWindowText(d->GetDlgItem(zqccd::kStatus));
        Picture(p, "ccd_setup_104_image.png");
        return ui::IDOK;
    });
    EXPECT_EQ(bench->Setup(), S_OK);
    ui::PromptService::setResponder(nullptr);
    EXPECT_EQ(points, 1024);
    EXPECT_EQ(columns, 1024);
    EXPECT_EQ(rows, 256);
    EXPECT_EQ(status, "Idle");
    double time = 0;
    bench->get_IntegrationTime(&time);
    EXPECT_EQ(time, 50.0);

    // The emulated monochromator's Configure: "SERIAL" on "COM 3", kept by a new object.
    ASSERT_EQ(com::RegisterServerLibrary(folder + "/components/ZQMono.so"), S_OK);
    CComPtr<IZQMonoReqd> mono;
    ASSERT_EQ(mono.CoCreateInstance(u"ZQMono.Monochromator"), S_OK);
    ASSERT_EQ(mono->put_Uniqueid(CComBSTR(u"MONOE2E")), S_OK);
    ASSERT_EQ(mono->Initialize(CComVariant(false), CComVariant(true)), S_OK);
    ui::PromptService::setResponder([&](ui::Prompt& p) {
        if (p.kind != ui::Prompt::ModalDialog || p.dialogId != zqmono::kMonoConfigDialogId) return -1;
        ui::SetCheck(p.dialog->GetDlgItem(zqmono::kMonoSerial), 1);
        p.dialog->OnCommand(zqmono::kMonoSerial, ui::BN_CLICKED);
        QWidget* com = p.dialog->GetDlgItem(zqmono::kMonoComPort);
        // The exact match keeps a longer entry that merely begins with "COM 3" from being chosen.
        ui::SetCurSel(com, ui::FindStringExact(com, "COM 3"));
        p.dialog->OnCommand(zqmono::kMonoComPort, ui::CBN_SELCHANGE);
        Picture(p, "mono_configuration_202.png");
        return ui::IDOK;
    });
    EXPECT_EQ(mono->Configure(), S_OK);
    ui::PromptService::setResponder(nullptr);
    // The first object is still alive, but this one shares only its id, so the values below come
    // from what Configure stored.
    CComPtr<IZQMonoReqd> again;
    ASSERT_EQ(again.CoCreateInstance(u"ZQMono.Monochromator"), S_OK);
    ASSERT_EQ(again->put_Uniqueid(CComBSTR(u"MONOE2E")), S_OK);
    again->Load();
    CComVariant monoType, monoPort;
    ASSERT_EQ(again->ReadCommSetting(zqCPTCommType, &monoType), S_OK);
    // Setting 2 holds the port for either link type: 4660 for the USB link above, and here the
    // number 3 taken from the entry "COM 3".
    ASSERT_EQ(again->ReadCommSetting(static_cast<zqCommParamType>(2), &monoPort), S_OK);
    EXPECT_EQ(monoType.lVal, zqSerial);
    EXPECT_EQ(monoPort.lVal, 3);
}

} // namespace
