// The wizard's windows inside a UI application (offscreen), reached through the registered
// server: the type dialogs and every page are shown, captured to test-output, and driven by
// their controls. End to end, a monochromator configured this way is listed by the browser and
// runs emulated.
// The COM headers come before Qt's, whose "slots" keyword they would otherwise meet.
#include "../support.h"

#include <filesystem>
#include <functional>

#include <QPixmap>
#include <QWidget>

#include <qor/ui/app.h>
#include <qor/ui/dialog.h>
#include <qor/ui/message.h>
#include <qor/ui/testing/layout_audit.h>
#include <qor/ui/window.h>

#include "zqdc/devconfig_com.h"

using namespace dctest;
namespace ui = qor::ui;

namespace {

// Everything is static, so the arguments live as long as the application object that receives
// them. The object is built on the first call and shared by all the tests in the process, as Qt
// allows only one at a time.
ui::UiApp& App() {
    static int argc = 1;
    static char name[] = "device_config_gui";
    static char* argv[] = {name, nullptr};
    static ui::UiApp app(argc, argv, "device_config_gui");
    return app;
}

// Does nothing unless QOR_TEST_OUTPUT names a folder. The file name depends on the id alone, so a
// later window with the same id replaces the earlier picture.
void Capture(QWidget* w, int id) {
    const char* out = std::getenv("QOR_TEST_OUTPUT");
    if (!w || !out) return;
    std::filesystem::create_directories(out);
    w->grab().save(
        QString::fromStdString(std::string(out) + "/device_config_" + std::to_string(id) + ".png"));
}

// Shown within its window (the scripted sheet itself is never put on the screen).
bool Shown(QWidget* w) {
    // isVisible() would be false for every control as long as the sheet is not on the screen.
    // isHidden() tells only whether the control itself was hidden.
    return w && !w->isHidden();
}

// A null list or a text that is not found leaves everything as it was. The page is not notified
// here, so callers that need it to react send the selection change themselves.
void Select(QWidget* list, const std::string& text) {
    for (int i = 0; list && i < ui::GetItemCount(list); ++i)
        if (ui::GetItemText(list, i) == text) ui::SetCurSel(list, i);
}

// Walks a wizard sheet: before leaving each page, `act` sees its template id and its window.
int WalkSheet(ui::PropertySheet* sheet, const std::function<void(int, QWidget*)>& act,
              std::vector<int>* shown) {
    // The limit of 12 pages ends a walk that never reaches its last page, and the sheet is then
    // cancelled.
    for (int guard = 0; guard < 12; ++guard) {
        ui::Dialog* page = sheet->GetPage(sheet->GetActiveIndex());
        const int id = int(page->templateId());
        shown->push_back(id);
        // The picture is taken before `act` changes anything, so it shows the page as it opened.
        Capture(sheet->window(), id);
        // This must come before the buttons are used, since leaving the page commits what `act`
        // has entered.
        act(id, page->window());
        // The finish button is shown on the last page only, so it tells where the walk ends
        // without the walk knowing the page order.
        QWidget* finish = sheet->GetDlgItem(ui::ID_WIZFINISH);
        if (Shown(finish)) {
            EXPECT_EQ(ui::GetWindowText(finish), "Apply");
            return ui::ID_WIZFINISH;
        }
        // A page that refuses Next leaves the index unchanged. Cancelling then shows up in the
        // caller's list of pages, which comes out short, instead of repeating the same page.
        const int before = sheet->GetActiveIndex();
        sheet->OnCommand(ui::ID_WIZNEXT, ui::BN_CLICKED);
        if (sheet->GetActiveIndex() == before) return ui::IDCANCEL;
    }
    return ui::IDCANCEL;
}

} // namespace

TEST(DeviceConfigGui, MonochromatorEndToEnd) {
    UseSandbox();
    App();
    Installation inst;
    BoxRecorder boxes;
    // With no scripted UI set, the wizard opens its real dialogs, and these reach the responder
    // below.
    zqdc::SetWizardUi(nullptr);
    std::vector<int> shown;
    int typeDialogs = 0;
    // The responder refers to locals of this test, so the previous one is kept and put back before
    // they go. It returns -1 for prompts it does not answer.
    auto previous = ui::PromptService::setResponder([&](ui::Prompt& p) -> int {
        if (p.kind != ui::Prompt::ModalDialog || !p.dialog) return -1;
        // The type dialog comes up again after each saved device. The first time it picks the
        // monochromator, and the second time it ends the wizard.
        if (p.dialogId == 203) {
            if (++typeDialogs > 1)
                return 302; // Cancel: asked, and the default answer No keeps it; then cancelled
            Capture(p.dialog->window(), 203);
            EXPECT_EQ(ui::GetItemText(p.dialog->GetDlgItem(410), 0), "Accessory");
            Select(p.dialog->GetDlgItem(410), "Monochromator");
            return 301;
        }
        // The sheet is recognised by its class, not by a dialog id.
        if (auto* sheet = dynamic_cast<ui::PropertySheet*>(p.dialog)) {
            EXPECT_EQ(ui::GetWindowText(sheet->window()), "Mono1");
            return WalkSheet(
                sheet,
                [&](int id, QWidget* page) {
                    // This choice decides what page 206 offers: OKV57 brings the instrument "Mono
                    // USB 257", which in turn gives the port 257 checked in the registry below.
                    if (id == 209) Select(ui::GetDlgItem(page, 270), "OKV57");
                    if (id == 206) {
                        EXPECT_EQ(ui::GetDlgItemText(page, 217), "OKV USB");
                        EXPECT_EQ(ui::GetDlgItemText(page, 274), "Mono USB 257");
                    }
                    if (id == 210) {
                        // Changing the box does not run the page's handler, so the click is sent
                        // separately. That handler is what disables 229.
                        ui::CheckDlgButton(page, 228, 0);
                        sheet->GetPage(sheet->GetActiveIndex())->OnCommand(228, ui::BN_CLICKED);
                        EXPECT_FALSE(ui::IsWindowEnabled(ui::GetDlgItem(page, 229)));
                    }
                    if (id == 208) {
                        EXPECT_EQ(ui::GetDlgItemText(page, 413).rfind("Device ID: Mono1", 0), 0u);
                    }
                },
                &shown);
        }
        return -1;
    });
    CComPtr<IZQDevConfigInterface> wizard;
    // Created by its registered name, so the registration of the server is tested along with the
    // wizard.
    ASSERT_EQ(wizard.CoCreateInstance(u"ZQDeviceConfig.ZQDevConfigInterface.1"), S_OK);
    EXPECT_EQ(wizard->QA(), S_OK);
    ui::PromptService::setResponder(previous);
    // The pages in order are the monochromator type, communications, general information,
    // accessories and summary.
    EXPECT_EQ(shown, (std::vector<int>{209, 206, 205, 210, 208}));
    EXPECT_EQ(typeDialogs, 2);

    // The browser lists it; the monochromator component loads it and runs emulated.
    CComPtr<IZQConfigBrowerInterface> browser;
    ASSERT_EQ(browser.CoCreateInstance(CLSID_ZQConfigBrowerInterface), S_OK);
    // The browser has to load the configuration before it can name the first monochromator.
    ASSERT_EQ(browser->Load(), S_OK);
    CComBSTR name, id;
    ASSERT_EQ(browser->GetFirstMono(&name, &id), S_OK);
    EXPECT_EQ(qor::com::BstrToUtf8(id), "Mono1");
    EXPECT_EQ(Dword("Monos\\Mono1", "dwControllerType"), std::optional<uint32_t>(22));
    EXPECT_EQ(Dword("Monos\\Mono1", "dwCommType"), std::optional<uint32_t>(4));
    EXPECT_EQ(Dword("Monos\\Mono1", "dwPort"), std::optional<uint32_t>(257));
    EXPECT_EQ(Text("Monos\\Mono1", "szDevPrefix"), std::optional<std::string>("MUA"));

    CComPtr<IZQMonoReqd> mono;
    ASSERT_EQ(mono.CoCreateInstance(u"ZQMono.Monochromator"), S_OK);
    // The order matters: the id says which configuration is meant, Initialize asks for emulation
    // with its second argument, and Load then reads the values the wizard saved.
    ASSERT_EQ(mono->put_Uniqueid(CComBSTR(u"Mono1")), S_OK);
    ASSERT_EQ(mono->Initialize(CComVariant::Missing(), CComVariant(true)), S_OK);
    ASSERT_EQ(mono->Load(), S_OK);
    // This and the two results below start with values that differ from the expected ones, so a
    // call that leaves its output untouched cannot pass.
    VARIANT_BOOL emulating = 0;
    ASSERT_EQ(mono->get_Emulating(&emulating), S_OK);
    EXPECT_TRUE(emulating);
    double wavelength = -1;
    ASSERT_EQ(mono->GetCurrentWavelength(&wavelength), S_OK);
    EXPECT_EQ(wavelength, 500.0);
    VARIANT_BOOL installed = 1;
    ASSERT_EQ(mono->IsSubItemInstalled(Slit_Side_Exit, &installed), S_OK);
    EXPECT_EQ(installed, 0);
}

// Configures two devices in one run of the wizard, a detector and then a filter wheel, so both
// walks end up in the same list of pages.
TEST(DeviceConfigGui, DetectorAndFilterWheelPages) {
    UseSandbox();
    App();
    Installation inst;
    qor::sim::FakeRegistration fakes;
    BoxRecorder boxes;
    zqdc::SetWizardUi(nullptr);
    std::vector<int> shown;
    int typeDialogs = 0;
    const char* const classes[] = {"Detector", "Accessory"};
    auto previous = ui::PromptService::setResponder([&](ui::Prompt& p) -> int {
        if (p.kind != ui::Prompt::ModalDialog || !p.dialog) return -1;
        if (p.dialogId == 203) {
            // The counter goes up as each class is picked. It is therefore 1 during the detector's
            // sheet and 2 during the filter wheel's, which is how the pages below tell the two
            // apart.
            if (typeDialogs >= 2) return ui::IDCANCEL;
            Select(p.dialog->GetDlgItem(410), classes[typeDialogs++]);
            return 301;
        }
        // The dialog for the kind of device is accepted with the entry it opens with.
        if (p.dialogId == 204) {
            Capture(p.dialog->window(), 204);
            return 301;
        }
        if (auto* sheet = dynamic_cast<ui::PropertySheet*>(p.dialog)) {
            return WalkSheet(
                sheet,
                [&](int id, QWidget* page) {
                    if (id == 206 && typeDialogs == 1) Select(ui::GetDlgItem(page, 217), "Jeti");
                    // Select alone would leave the page on its old controller. Page 0 is the
                    // communications page here, as neither device has a type page in front of it.
                    if (id == 206 && typeDialogs == 1) sheet->GetPage(0)->OnCommand(217, ui::CBN_SELCHANGE);
                    if (id == 211) {
                        // Choosing a wheel with five positions must give five entries in list 245
                        // and bring up control 291.
                        Select(ui::GetDlgItem(page, 289), "Tobrin 5 Position");
                        sheet->GetPage(sheet->GetActiveIndex())->OnCommand(289, ui::CBN_SELCHANGE);
                        EXPECT_TRUE(Shown(ui::GetDlgItem(page, 291)));
                        EXPECT_EQ(ui::GetItemCount(ui::GetDlgItem(page, 245)), 5);
                    }
                },
                &shown);
        }
        return -1;
    });
    CComPtr<IZQDevConfigInterface> wizard;
    ASSERT_EQ(wizard.CoCreateInstance(u"ZQDeviceConfig.ZQDevConfigInterface.1"), S_OK);
    EXPECT_EQ(wizard->QA(), S_OK);
    ui::PromptService::setResponder(previous);
    // The first four pages are the detector's and the last four the wheel's. They differ in the
    // third page, 402 for the tables and 211 for the wheel.
    EXPECT_EQ(shown, (std::vector<int>{206, 205, 402, 208, 206, 205, 211, 208}));
    // 115200 is the rate that comes with Jeti, so the choice made on page 206 was saved.
    EXPECT_EQ(Dword("Detectors\\CCD1", "dwBaudRate"), std::optional<uint32_t>(115200));
    EXPECT_EQ(qor::sim::DeviceFakes().uniqueId, "FW1");
}

// The layout audit of the wizard's windows, filled as the walks above fill them: the type dialogs
// and each page (within the sheet that holds it) of a monochromator, a detector and a filter
// wheel. Each window's opening runs its walk again, so that it is built at the font in force.
TEST(DeviceConfigGui, EveryWindowFitsItsTexts) {
    App();
    // Runs the wizard for devices of `classes` in turn; `at` sees each type dialog and each page
    // (its template id, the kind of device and the window to check) before it is answered.
    auto walk = [&](std::vector<std::string> classes,
                    const std::function<void(int, const std::string&, QWidget*)>& at) {
        // All the set-up is inside the function, so each walk starts from a new installation with
        // nothing configured by the one before.
        UseSandbox();
        Installation inst;
        qor::sim::FakeRegistration fakes;
        BoxRecorder boxes;
        zqdc::SetWizardUi(nullptr);
        std::vector<int> shown;
        size_t typeDialogs = 0;
        // Remembers the class picked last, since the sheets of different devices share template
        // ids such as 206 and 208.
        std::string kind;
        auto previous = ui::PromptService::setResponder([&](ui::Prompt& p) -> int {
            if (p.kind != ui::Prompt::ModalDialog || !p.dialog) return -1;
            if (p.dialogId == 203) {
                // Once every class has had its turn, cancelling the type dialog ends the wizard.
                if (typeDialogs >= classes.size()) return ui::IDCANCEL;
                kind = classes[typeDialogs++];
                Select(p.dialog->GetDlgItem(410), kind);
                at(203, kind, p.dialog->window());
                return 301;
            }
            if (p.dialogId == 204) {
                at(204, kind, p.dialog->window());
                return 301;
            }
            if (auto* sheet = dynamic_cast<ui::PropertySheet*>(p.dialog)) {
                return WalkSheet(
                    sheet,
                    [&](int id, QWidget* page) {
                        if (id == 209) Select(ui::GetDlgItem(page, 270), "OKV57");
                        if (id == 206 && kind == "Detector") {
                            Select(ui::GetDlgItem(page, 217), "Jeti");
                            sheet->GetPage(0)->OnCommand(217, ui::CBN_SELCHANGE);
                        }
                        if (id == 211) {
                            Select(ui::GetDlgItem(page, 289), "Tobrin 5 Position");
                            sheet->GetPage(sheet->GetActiveIndex())->OnCommand(289, ui::CBN_SELCHANGE);
                        }
                        // Called after the choices above, so the window is checked with its lists
                        // filled. It gets the whole sheet and not just the page, so the buttons
                        // and the frame are checked too.
                        at(id, kind, sheet->window());
                    },
                    &shown);
            }
            return -1;
        });
        CComPtr<IZQDevConfigInterface> wizard;
        if (wizard.CoCreateInstance(u"ZQDeviceConfig.ZQDevConfigInterface.1") == S_OK) wizard->QA();
        // The responder refers to locals of this call, so it must not stay in place after the
        // function returns.
        ui::PromptService::setResponder(previous);
    };
    ui::audit::LayoutAudit audit("device-config", {});
    // `classes` lists the devices to walk through and `kind` the one whose window counts.
    // "206-accessory", for example, configures a detector first, but only the filter wheel's page
    // 206 is checked. The two type dialogs have no title here, and an empty text is passed for
    // them.
    const struct {
        const char* id;
        std::vector<std::string> classes;
        int window;
        const char* kind; // the device the window is for
        const char* title;
    } windows[] = {
        {"203", {"Monochromator"}, 203, "Monochromator", nullptr},
        {"204", {"Detector", "Accessory"}, 204, "Accessory", nullptr},
        {"209", {"Monochromator"}, 209, "Monochromator", "Monochromator type"},
        {"206-mono", {"Monochromator"}, 206, "Monochromator", "Communications (monochromator)"},
        {"206-detector", {"Detector"}, 206, "Detector", "Communications (detector)"},
        {"206-accessory", {"Detector", "Accessory"}, 206, "Accessory", "Communications (filter wheel)"},
        {"205", {"Monochromator"}, 205, "Monochromator", "General information"},
        {"210", {"Monochromator"}, 210, "Monochromator", "Accessory information"},
        {"402", {"Detector"}, 402, "Detector", "CCD table file path"},
        {"211", {"Detector", "Accessory"}, 211, "Accessory", "Filter wheel"},
        {"208", {"Monochromator"}, 208, "Monochromator", "Summary"},
    };
    for (const auto& w : windows) {
        audit.Window(w.id, w.title ? w.title : "", [&](const ui::audit::LayoutAudit::Check& check) {
            // The walk reports every window it meets, while the audit wants one. The flag lets
            // only the first match through, and the rest of the walk just runs to its end.
            bool seen = false;
            walk(w.classes, [&](int id, const std::string& kind, QWidget* window) {
                if (seen || id != w.window || kind != w.kind) return;
                seen = true;
                check(window);
            });
        });
    }
    // On failure the findings are printed in full, so the log names the windows concerned.
    EXPECT_TRUE(audit.findings().empty()) << ui::audit::Describe(audit.findings());
    EXPECT_TRUE(audit.unusedExceptions().empty());
}
