// The dialogs of the pre-flight checks and of the line-scan fixture, offscreen: the USB device
// selection (rows in reverse order, one candidate taken at once, none: OK disabled), the firmware
// file dialog's browse loop, the head board selection (Enter, the buttons, Escape), and the
// diagnostics' hooks the UI layer installs.
#include <gtest/gtest.h>

#include "zqhw/dialog_hooks.h"
#include "zqhw/preflight_ui.h"

#include <qor/ui/app.h>
#include <qor/ui/message.h>
#include <qor/ui/window.h>

#include <QAbstractButton>
#include <QTreeWidget>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "qor/os/paths.h"

using namespace qor::ui;

namespace {

// The one UI application of the test program, built on the first call and kept until the process
// ends. argc, name and argv are static too, so whatever the application keeps of them stays valid
// as long as it does.
UiApp& PreflightApp() {
    static int argc = 1;
    static char name[] = "hardware_preflight_dialogs";
    static char* argv[] = {name, nullptr};
    static auto* app = new UiApp(argc, argv, "ZQHardwareTest");
    return *app;
}

// Saves a picture of the widget only when QOR_TEST_OUTPUT names a folder, which is created if
// needed; otherwise, or for a null widget, it does nothing. The name "head_board" gives
// "hardware_head_board.png" in that folder.
void Capture(QWidget* w, const std::string& name) {
    const char* out = std::getenv("QOR_TEST_OUTPUT");
    if (!w || !out) return;
    std::filesystem::create_directories(out);
    w->grab().save(QString::fromStdString(std::string(out) + "/hardware_" + name + ".png"));
}

// Candidates numbered from 1: Boards(2) gives "Board 1" with SN1, then "Board 2" with SN2. The
// number is a single character counted up from '0', so n must stay at 9 or below; 0 gives an empty
// list.
std::vector<CZQUSBDeviceRecord> Boards(int n) {
    std::vector<CZQUSBDeviceRecord> v;
    for (int i = 1; i <= n; ++i)
        v.push_back({u"Board " + std::u16string(1, char16_t(u'0' + i)), u"Vantrel",
                     u"SN" + std::u16string(1, char16_t(u'0' + i))});
    return v;
}

class PreflightDialogs : public ::testing::Test {
protected:
    // Qt needs its application object before the first widget, so it is made here, ahead of any
    // dialog a test creates.
    void SetUp() override {
        PreflightApp();
        PromptService::clearLog();
    }
    // The responders capture locals of the test body by reference; one left installed would refer
    // to dead variables in the next test.
    void TearDown() override { PromptService::setResponder(nullptr); }
};

TEST_F(PreflightDialogs, DeviceSelectionShowsTheRowsInReverseOrder) {
    CZQUSBDeviceSelectDlg dlg;
    dlg.SetDevices(Boards(3));
    dlg.SetDeviceName(CComVariant(u"Line Scan 1"));
    std::vector<std::string> rows;
    bool okEnabled = false;
    std::string name, caption;
    // Runs inside DoModal, while the dialog's controls exist. It copies what they show into the
    // locals, which are compared once DoModal has returned.
    PromptService::setResponder([&](Prompt& p) {
        caption = p.caption;
        auto* list = qobject_cast<QTreeWidget*>(p.dialog->GetDlgItem(zqhw::kUsbDeviceListId));
        for (int i = 0; list && i < list->topLevelItemCount(); ++i) {
            auto* it = list->topLevelItem(i);
            // One string per row, name, vendor and serial number, with a star on a selected row:
            // "Board 3|Vantrel|SN3*" is the top row, selected at the start.
            rows.push_back(it->text(0).toStdString() + "|" + it->text(1).toStdString() + "|" +
                           it->text(2).toStdString() + (it->isSelected() ? "*" : ""));
        }
        okEnabled = IsWindowEnabled(p.dialog->GetDlgItem(IDOK));
        name = GetDlgItemText(p.dialog->window(), zqhw::kUsbDeviceNameId);
        Capture(p.dialog->window(), "usb_device_select");
        // The operator picks the bottom row and presses OK.
        list->clearSelection();
        // Rows run against the order of the candidates, so row 2 of three is candidate 3 - 1 - 2 =
        // 0, the board with SN1.
        list->topLevelItem(2)->setSelected(true);
        return IDOK;
    });
    EXPECT_EQ(dlg.DoModal(), IDOK);
    EXPECT_EQ(caption, "USB Device Selection  - Exact Match Not Found");
    EXPECT_EQ(rows, (std::vector<std::string>{"Board 3|Vantrel|SN3*", "Board 2|Vantrel|SN2",
                                              "Board 1|Vantrel|SN1"}));
    EXPECT_TRUE(okEnabled);
    EXPECT_EQ(name, "Line Scan 1");
    ASSERT_NE(dlg.GetSelectedDevice(), nullptr);
    EXPECT_EQ(dlg.GetSelectedDevice()->serialNumber, u"SN1");
}

TEST_F(PreflightDialogs, OneCandidateIsTakenAtOnceNoneLeavesOkDisabled) {
    int asked = 0;
    // Starts as true so that the final check for false passes only if the responder really looked
    // at the button.
    bool okEnabled = true;
    PromptService::setResponder([&](Prompt& p) {
        ++asked;
        okEnabled = IsWindowEnabled(p.dialog->GetDlgItem(IDOK));
        return IDOK; // pressed, but disabled: nothing happens
    });
    CZQUSBDeviceSelectDlg one;
    one.SetDevices(Boards(1));
    EXPECT_EQ(one.DoModal(), IDOK);
    // The dialog answered IDOK without raising a prompt, so the responder never ran.
    EXPECT_EQ(asked, 0);
    ASSERT_NE(one.GetSelectedDevice(), nullptr);
    EXPECT_EQ(one.GetSelectedDevice()->serialNumber, u"SN1");

    CZQUSBDeviceSelectDlg none;
    // The responder answers IDOK here as well, yet the result is IDCANCEL, because the button it
    // stands for is disabled.
    EXPECT_EQ(none.DoModal(), IDCANCEL);
    EXPECT_EQ(asked, 1);
    EXPECT_FALSE(okEnabled);
    EXPECT_EQ(none.GetSelectedDevice(), nullptr);
}

TEST_F(PreflightDialogs, InstalledChooserRunsTheDialog) {
    zqhw::InstallPreflightUi();
    // Setting an empty hook hands back the installed one. The test can then call it directly, and
    // it does not stay installed for later tests.
    auto chooser = zqhw::SetUsbDeviceChooser({});
    zqhw::SetFirmwareLocator({});
    ASSERT_TRUE(chooser);
    // Accepts without touching the list, so the outcome depends on the initial selection alone.
    PromptService::setResponder([](Prompt&) { return IDOK; });
    CZQUSBDeviceRecord chosen;
    // Two boards: the top row (the second candidate) is selected at first.
    EXPECT_TRUE(chooser(u"X", Boards(2), &chosen));
    EXPECT_EQ(chosen.serialNumber, u"SN2");
    PromptService::setResponder([](Prompt&) { return IDCANCEL; });
    EXPECT_FALSE(chooser(u"X", Boards(2), &chosen));
}

// The diagnostics' hooks the UI layer installs: dialog 204 answers the button pressed, the
// firmware file chooser shows its request (title, filter, pre-filled name) and answers the file.
TEST_F(PreflightDialogs, InstalledDiagnosticHooksRunTheDialogs) {
    zqhw::InstallDiagnosticDialogsUi();
    const auto head = zqhw::SetHeadBoardChooser({});
    const auto file = zqhw::SetFileChooser({});
    zqhw::SetOperatorDialogFactory({});
    zqhw::SetPSFixtureBoardChooser({});
    ASSERT_TRUE(head);
    ASSERT_TRUE(file);
    // The responder's answer is a button's control id; the hook turns it into the board number,
    // here 3.
    PromptService::setResponder([](Prompt&) { return int(zqhw::kHeadBoardI2CHamamatsuId); });
    EXPECT_EQ(head(), 3);
    PromptService::setResponder([](Prompt&) { return IDCANCEL; });
    EXPECT_EQ(head(), CSelectHeadBoardDlg::kNoChoice);

    Prompt seen;
    PromptService::setResponder([&](Prompt& p) {
        // The copy must come before the path is overwritten: seen.path then keeps the pre-filled
        // name, while p.path carries the answer back.
        seen = p;
        p.path = "/fixture/firmware/TheWorks.hex";
        return IDOK;
    });
    std::string chosen;
    const zqhw::FileChooserRequest request{
        "Firmware Download", "Hex Files (*.hex)|*.hex|AllFiles (*.*)|*.*||", ".", "C:\\ZQ_DNL\\TheWorks.hex"};
    EXPECT_TRUE(file(request, &chosen));
    EXPECT_EQ(chosen, "/fixture/firmware/TheWorks.hex");
    EXPECT_EQ(seen.kind, Prompt::FileOpen);
    EXPECT_EQ(seen.caption, "Firmware Download");
    EXPECT_EQ(seen.text, "Hex Files (*.hex)|*.hex|AllFiles (*.*)|*.*||");
    EXPECT_EQ(seen.path, "C:\\ZQ_DNL\\TheWorks.hex");
    PromptService::setResponder([](Prompt&) { return IDCANCEL; });
    // Emptied so that the last check shows a cancelled dialog leaves no path behind.
    chosen.clear();
    EXPECT_FALSE(file(request, &chosen));
    EXPECT_EQ(chosen, "");
}

TEST_F(PreflightDialogs, FirmwareBrowseAsksAgainForAMissingFile) {
    const auto dir = std::filesystem::path(qor::os::TempFolder()) / "fwdialog";
    std::filesystem::create_directories(dir);
    const auto good = dir / "image.bin";
    // The temporary stream is closed at the end of this statement, so the file is complete on disk
    // before the dialog looks for it.
    std::ofstream(good) << "x";
    CZQFirmwareFileDialog dlg;
    dlg.m_imageName = "image.bin";
    dlg.m_directory = dir.string();
    std::vector<std::string> prompts;
    int files = 0;
    std::string shownPath;
    // This responder is re-entered: the browse command sent from the ModalDialog case raises the
    // file and message prompts, which come back here before OnCommand returns.
    PromptService::setResponder([&](Prompt& p) {
        switch (p.kind) {
        case Prompt::ModalDialog:
            Capture(p.dialog->window(), "firmware_file");
            EXPECT_EQ(GetDlgItemText(p.dialog->window(), zqhw::kFirmwareImageNameId), "image.bin");
            p.dialog->OnCommand(zqhw::kFirmwareBrowseId, 0);
            shownPath = GetDlgItemText(p.dialog->window(), zqhw::kFirmwarePathId);
            return IDOK;
        case Prompt::FileOpen:
            prompts.push_back("open:" + p.text);
            // The first request gets a file that does not exist, which leads to the message box;
            // the IDYES given there brings the second request, answered with the real file.
            p.path = ++files == 1 ? (dir / "missing.bin").string() : good.string();
            return IDOK;
        case Prompt::MessageBox:
            prompts.push_back("box:" + p.caption + "|" + p.text);
            return IDYES;
        default:
            return -1;
        }
    });
    EXPECT_EQ(dlg.DoModal(), IDOK);
    EXPECT_EQ(prompts,
              (std::vector<std::string>{"open:All Files (*.*)|*.*||",
                                        "box:No Firmware Image Found|File Doesn't Exist. Search Again? ",
                                        "open:All Files (*.*)|*.*||"}));
    EXPECT_EQ(shownPath, good.string());
    EXPECT_EQ(dlg.GetPath(), good.string());
    std::filesystem::remove_all(dir);
}

TEST_F(PreflightDialogs, HeadBoardChoices) {
    struct Case {
        const char* how;
        int expected;
    } cases[] = {{"enter", 1},
                 {"button2", 2},
                 {"button3", 3},
                 {"escape", CSelectHeadBoardDlg::kNoChoice},
                 {"close", CSelectHeadBoardDlg::kNoChoice}};
    // Each round has its own dialog and responder, so no choice carries over from one case to the
    // next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        CSelectHeadBoardDlg dlg;
        std::string caption;
        PromptService::setResponder([&](Prompt& p) {
            caption = p.caption;
            const std::string how = c.how;
            if (how == "enter") return IDOK; // the default button
            if (how == "button2") {
                Capture(p.dialog->window(), "head_board");
                // The click itself makes the choice of 2. The 0 returned afterwards adds nothing;
                // without a click, as in the "close" case, it yields kNoChoice.
                qobject_cast<QAbstractButton*>(p.dialog->GetDlgItem(2))->click();
                return 0;
            }
            // The cast keeps the lambda's return statements of one type, which its deduced return
            // type requires.
            if (how == "button3") return int(zqhw::kHeadBoardI2CHamamatsuId);
            if (how == "escape") return IDCANCEL; // what Escape sends
            return 0;                             // closed without an answer
        });
        EXPECT_EQ(dlg.Choose(), c.expected);
        EXPECT_EQ(caption, "Select Head Board Type");
    }
}

} // namespace
