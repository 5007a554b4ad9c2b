// The configuration page of "Video.WDM": the device lists with the chosen occurrence of a name,
// "Device" and "DeviceIndex" from the selection, and the white-balance section only for the
// highest user level.
#include <gtest/gtest.h>

#include <QApplication>
#include <QWidget>
#include <filesystem>
#include <fstream>

#include "qor/kernel/host_kernel.h"
#include "qor/sim/capture_bus.h"
#include "qor/sim/plugin_tree.h"
#include "qor/ui/dialog.h"
#include "qor/ui/window.h"

namespace qor {
namespace {

QApplication& App() {
    static int argc = 1;
    static char name[] = "video_ui_wdm_page";
    static char* argv[] = {name, nullptr};
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QApplication app(argc, argv);
    return app;
}

ui::Dialog* PageIn(QWidget* parent) {
    for (QWidget* w : parent->findChildren<QWidget*>())
        if (ui::Dialog* d = ui::Dialog::FromWindow(w); d && d->templateId() == 10017) return d;
    return nullptr;
}

TEST(WdmPage, DevicesAndTheWhiteBalanceSectionByUserLevel) {
    App();
    sim::PluginTree tree("qor-wdm-page");
    tree.AddModules(QOR_TEST_BIN_DIR, "Hardware", {"QorVideoWDM"});
    std::error_code ec;
    std::filesystem::create_directory_symlink(std::string(QOR_TEST_BIN_DIR) + "/lib", tree.Path("lib"), ec);
    std::ofstream(tree.Path("PlugIns/QorConfig.ini"))
        << "[Video.WDM(0)]\nCount=2\nDevice[0]=Cam\nDeviceIndex[0]=1\nDevice[1]=Other\nName[0]=Macro\n";
    auto bus = std::make_shared<sim::CaptureBus>();
    io::capture::SetDriver(bus);
    bus->Add({"Cam", {}});
    bus->Add({"Other", {}});
    bus->Add({"Cam", {}});
    {
        HostKernel k;
        k.InitApplication(tree.PlugIns().c_str(), "QorVeltrix", nullptr, nullptr, 2000);
        IQorObject* wdm = nullptr;
        ASSERT_EQ(k.FindObject("Video.WDM", nullptr, &wdm, nullptr, nullptr), kOk);
        struct Case {
            std::int32_t level;
            bool balance;
        };
        for (const Case& c : {Case{2, false}, Case{3, true}}) {
            SCOPED_TRACE(c.level);
            k.SetUserInfo("someone", "level", &c.level, 0);
            QWidget parent;
            ASSERT_EQ(wdm->Properties(&parent, 2, nullptr), kOk);
            ui::Dialog* page = PageIn(&parent);
            ASSERT_NE(page, nullptr);
            EXPECT_EQ(page->GetDlgItem(11008)->isVisibleTo(&parent), c.balance);
            // Camera 1 is the second "Cam" of the list; camera 2 "Other"; cameras 3 and 4 unused.
            EXPECT_EQ(ui::GetCurSel(page->GetDlgItem(10005)), 2);
            EXPECT_EQ(ui::GetCurSel(page->GetDlgItem(10013)), 1);
            EXPECT_FALSE(page->GetDlgItem(10006)->isEnabled());
            EXPECT_EQ(ui::GetWindowText(page->GetDlgItem(11003)), "Macro");
            // Choosing the first "Cam" for camera 1 stores index 0.
            ui::SetCurSel(page->GetDlgItem(10005), 0);
            ASSERT_TRUE(page->UpdateData(true));
            std::uint32_t* index = nullptr;
            std::string* device = nullptr;
            ASSERT_EQ(k.GetParam(wdm, "DeviceIndex", &index, PARAM_UINT32, nullptr, nullptr, 0), kOk);
            ASSERT_EQ(k.GetParam(wdm, "Device", &device, PARAM_STRING, nullptr, nullptr, 0), kOk);
            EXPECT_EQ(device[0], "Cam");
            EXPECT_EQ(index[0], 0u);
            index[0] = 1; // back for the next case
        }
    }
    io::capture::SetDriver(nullptr);
}

} // namespace
} // namespace qor
