// The dialogs of the pre-flight checks and of the line-scan fixture, offscreen: the USB device
// selection (rows in reverse order, one candidate taken at once, none: OK disabled), the firmware
// file dialog's browse loop, and the head board selection (Enter, the buttons, Escape).
#include <gtest/gtest.h>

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

UiApp& App() {
    static int argc = 1;
    static char name[] = "hardware_preflight_dialogs";
    static char* argv[] = {name, nullptr};
    static auto* app = new UiApp(argc, argv, "ZQHardwareTest");
    return *app;
}

void Capture(QWidget* w, const std::string& name) {
    const char* out = std::getenv("QOR_TEST_OUTPUT");
    if (!w || !out) return;
    std::filesystem::create_directories(out);
    w->grab().save(QString::fromStdString(std::string(out) + "/hardware_" + name + ".png"));
}

std::vector<CZQUSBDeviceRecord> Boards(int n) {
    std::vector<CZQUSBDeviceRecord> v;
    for (int i = 1; i <= n; ++i)
        v.push_back({u"Board " + std::u16string(1, char16_t(u'0' + i)), u"Vantrel",
                     u"SN" + std::u16string(1, char16_t(u'0' + i))});
    return v;
}

class PreflightDialogs : public ::testing::Test {
protected:
    void SetUp() override {
        App();
        PromptService::clearLog();
    }
    void TearDown() override { PromptService::setResponder(nullptr); }
};

TEST_F(PreflightDialogs, DeviceSelectionShowsTheRowsInReverseOrder) {
    CZQUSBDeviceSelectDlg dlg;
    dlg.SetDevices(Boards(3));
    dlg.SetDeviceName(CComVariant(u"Line Scan 1"));
    std::vector<std::string> rows;
    bool okEnabled = false;
    std::string name, caption;
    PromptService::setResponder([&](Prompt& p) {
        caption = p.caption;
        auto* list = qobject_cast<QTreeWidget*>(p.dialog->GetDlgItem(zqhw::kUsbDeviceListId));
        for (int i = 0; list && i < list->topLevelItemCount(); ++i) {
            auto* it = list->topLevelItem(i);
            rows.push_back(it->text(0).toStdString() + "|" + it->text(1).toStdString() + "|" +
                           it->text(2).toStdString() + (it->isSelected() ? "*" : ""));
        }
        okEnabled = IsWindowEnabled(p.dialog->GetDlgItem(IDOK));
        name = GetDlgItemText(p.dialog->window(), zqhw::kUsbDeviceNameId);
        Capture(p.dialog->window(), "usb_device_select");
        // The operator picks the bottom row and presses OK.
        list->clearSelection();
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
    bool okEnabled = true;
    PromptService::setResponder([&](Prompt& p) {
        ++asked;
        okEnabled = IsWindowEnabled(p.dialog->GetDlgItem(IDOK));
        return IDOK; // pressed, but disabled: nothing happens
    });
    CZQUSBDeviceSelectDlg one;
    one.SetDevices(Boards(1));
    EXPECT_EQ(one.DoModal(), IDOK);
    EXPECT_EQ(asked, 0);
    ASSERT_NE(one.GetSelectedDevice(), nullptr);
    EXPECT_EQ(one.GetSelectedDevice()->serialNumber, u"SN1");

    CZQUSBDeviceSelectDlg none;
    EXPECT_EQ(none.DoModal(), IDCANCEL);
    EXPECT_EQ(asked, 1);
    EXPECT_FALSE(okEnabled);
    EXPECT_EQ(none.GetSelectedDevice(), nullptr);
}

TEST_F(PreflightDialogs, InstalledChooserRunsTheDialog) {
    zqhw::InstallPreflightUi();
    auto chooser = zqhw::SetUsbDeviceChooser({});
    zqhw::SetFirmwareLocator({});
    ASSERT_TRUE(chooser);
    PromptService::setResponder([](Prompt&) { return IDOK; });
    CZQUSBDeviceRecord chosen;
    // Two boards: the top row (the second candidate) is selected at first.
    EXPECT_TRUE(chooser(u"X", Boards(2), &chosen));
    EXPECT_EQ(chosen.serialNumber, u"SN2");
    PromptService::setResponder([](Prompt&) { return IDCANCEL; });
    EXPECT_FALSE(chooser(u"X", Boards(2), &chosen));
}

TEST_F(PreflightDialogs, FirmwareBrowseAsksAgainForAMissingFile) {
    const auto dir = std::filesystem::path(qor::os::TempFolder()) / "fwdialog";
    std::filesystem::create_directories(dir);
    const auto good = dir / "image.bin";
    std::ofstream(good) << "x";
    CZQFirmwareFileDialog dlg;
    dlg.m_imageName = "image.bin";
    dlg.m_directory = dir.string();
    std::vector<std::string> prompts;
    int files = 0;
    std::string shownPath;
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
                qobject_cast<QAbstractButton*>(p.dialog->GetDlgItem(2))->click();
                return 0;
            }
            if (how == "button3") return int(zqhw::kHeadBoardI2CHamamatsuId);
            if (how == "escape") return IDCANCEL; // what Escape sends
            return 0;                             // closed without an answer
        });
        EXPECT_EQ(dlg.Choose(), c.expected);
        EXPECT_EQ(caption, "Select Head Board Type");
    }
}

} // namespace
