// The format choice and the white-balance dialog of "Video.WDM": service mode offers "Set White
// Balance", which opens the dialog on the camera's values (clamped to 100-200 %); sliders and
// typed percentages store, other text does not; "White" without live video says "Please start
// video" after one second on the process clock, a measurement of a dark picture says "Image is
// too dark" once it has ended and shows the gains it measured; "Reset" gives 100 %. Other users with one
// format are not asked.
#include <gtest/gtest.h>

#include <QApplication>
#include <QWidget>
#include <filesystem>
#include <fstream>

#include "qor/kernel/host_kernel.h"
#include "qor/kernel/kernel_ui.h"
#include "qor/os/clock.h"
#include "qor/sim/capture_bus.h"
#include "qor/sim/plugin_tree.h"
#include "qor/ui/dialog.h"
#include "qor/ui/message.h"
#include "qor/ui/testing/choose.h"
#include "qor/ui/testing/layout_audit.h"
#include "qor/ui/window.h"

namespace qor {
namespace {

QApplication& BalanceApp() {
    static int argc = 1;
    static char name[] = "video_ui_wdm_balance";
    static char* argv[] = {name, nullptr};
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QApplication app(argc, argv);
    return app;
}

ui::Dialog* OpenDialog(std::uint32_t id) {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (ui::Dialog* d = ui::Dialog::FromWindow(w); d && d->templateId() == id && w->isVisible()) return d;
    return nullptr;
}

std::vector<std::string> Texts(ui::Dialog* d) {
    std::vector<std::string> v;
    for (int id : {11019, 11020, 11021})
        v.push_back(ui::GetWindowText(d->GetDlgItem(id)));
    return v;
}

std::vector<int> Sliders(ui::Dialog* d) {
    std::vector<int> v;
    for (int id : {11018, 11022, 11023})
        v.push_back(ui::GetPos(d->GetDlgItem(id)));
    return v;
}

// Placements as "restore <name>" or "save <name>".
class PlacesUi : public IKernelUi {
public:
    HResult PlaceWindow(IQorObject*, WindowHandle, std::uint32_t flags, const char* name) override {
        places.push_back(std::string((flags & 1) ? "save " : "restore ") + (name ? name : ""));
        return kOk;
    }
    std::vector<std::string> places;
};

TEST(WdmBalance, FormatChoiceAndWhiteBalanceDialog) {
    BalanceApp();
    os::ManualClock clock(10000);
    os::ScopedClock scoped(clock);
    sim::PluginTree tree("qor-wdm-balance");
    tree.AddModules(QOR_TEST_BIN_DIR, "Hardware", {"QorVideoWDM"});
    std::error_code ec;
    std::filesystem::create_directory_symlink(std::string(QOR_TEST_BIN_DIR) + "/lib", tree.Path("lib"), ec);
    // Red above the range, green inside, blue below.
    std::ofstream(tree.Path("PlugIns/QorConfig.ini"))
        << "[Video.WDM(0)]\nDevice[0]=Cam\nSameFormat=1\nuEye[1]=-50\nuEye[2]=-150\nuEye[3]=-250\n";
    auto bus = std::make_shared<sim::CaptureBus>();
    io::capture::SetDriver(bus);
    const io::capture::VideoInfoHeader format = sim::CameraFormat(4, 2, 24);
    bus->Add({"Cam", {format}});
    ui::PromptService::clearLog();
    {
        PlacesUi places;
        HostKernel k;
        k.SetUi(&places);
        k.InitApplication(tree.PlugIns().c_str(), "QorVeltrix", nullptr, nullptr, 2000);
        IQorObject* wdm = nullptr;
        ASSERT_EQ(k.FindObject("Video.WDM", nullptr, &wdm, nullptr, nullptr), kOk);
        std::int32_t* uEye = nullptr;
        ASSERT_EQ(k.GetParam(wdm, "uEye", &uEye, PARAM_INT32, nullptr, nullptr, 0), kOk);

        // Another user with one format for both: no format choice, only the note that the
        // camera has no format pages here.
        ASSERT_EQ(wdm->Properties(nullptr, 1, nullptr), kOk);
        ASSERT_EQ(ui::PromptService::log().size(), 1u);
        EXPECT_EQ(ui::PromptService::log()[0].kind, ui::Prompt::MessageBox);
        EXPECT_EQ(OpenDialog(11003), nullptr);

        // Service mode: 11002, "Set White Balance" opens 11003 on the clamped values.
        k.SetStatus(STATUS_MODE, MODE_SERVICE, 0, 0);
        ui::PromptService::pushAnswer(11015);
        ASSERT_EQ(wdm->Properties(nullptr, 1, nullptr), kOk);
        ui::Dialog* d = OpenDialog(11003);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(ui::GetWindowText(d->window()), "White Balance");
        EXPECT_EQ(places.places, (std::vector<std::string>{"restore WhiteBalance"}));
        EXPECT_EQ(Texts(d), (std::vector<std::string>{"100", "150", "200"}));
        EXPECT_EQ(Sliders(d), (std::vector<int>{0, 50, 100}));
        EXPECT_EQ(uEye[1], -100);
        EXPECT_EQ(uEye[3], -200);

        // A slider stores -(position + 100); a typed 180 moves its slider and stores; 250 and
        // text do not.
        ui::testing::MoveSlider(d->GetDlgItem(11018), 30); // the operator moves it
        EXPECT_EQ(uEye[1], -130);
        ui::SetWindowText(d->GetDlgItem(11020), "180");
        d->OnCommand(11020, ui::EN_CHANGE);
        EXPECT_EQ(uEye[2], -180);
        EXPECT_EQ(ui::GetPos(d->GetDlgItem(11022)), 80);
        for (const char* text : {"250", "1x0", ""}) {
            ui::SetWindowText(d->GetDlgItem(11021), text);
            d->OnCommand(11021, ui::EN_CHANGE);
            EXPECT_EQ(uEye[3], -200) << text;
        }

        // "White" without live video: after one second, "Please start video".
        ui::PromptService::clearLog();
        d->OnCommand(11024, ui::BN_CLICKED);
        clock.Advance(999);
        d->RunDueTimers();
        EXPECT_TRUE(ui::PromptService::log().empty());
        clock.Advance(1);
        d->RunDueTimers();
        ASSERT_EQ(ui::PromptService::log().size(), 1u);
        EXPECT_EQ(ui::PromptService::log()[0].text, "Please start video");
        EXPECT_EQ(ui::PromptService::log()[0].caption, "White balance");

        // "White" with live video of a dark picture: the measurement takes the lines of one
        // frame (nothing is said meanwhile), then "Image is too dark" and the values shown.
        ui::PromptService::clearLog();
        auto* video = static_cast<IQorVideo*>(wdm);
        ASSERT_EQ(video->Start(0), kOk);
        std::vector<std::uint8_t> dark;
        for (int i = 0; i < 4 * 2; ++i)
            dark.insert(dark.end(), {10, 20, 40}); // blue, green, red: all below 50
        ASSERT_TRUE(bus->Play(0, dark));
        d->OnCommand(11024, ui::BN_CLICKED);
        video->GetFrameInfo(nullptr, nullptr, nullptr, nullptr, nullptr);
        const std::uint8_t* line = nullptr;
        ASSERT_EQ(video->GetLine(0, &line), kOk);
        clock.Advance(1000);
        d->RunDueTimers(); // still measuring: nothing
        EXPECT_TRUE(ui::PromptService::log().empty());
        for (int i = 0; i < 3; ++i) {
            video->GetFrameInfo(nullptr, nullptr, nullptr, nullptr, nullptr);
            video->GetLine(i % 2, &line);
        }
        clock.Advance(1000);
        d->RunDueTimers();
        ASSERT_EQ(ui::PromptService::log().size(), 1u);
        EXPECT_EQ(ui::PromptService::log()[0].text, "Image is too dark");
        // The measured gains: the brightest channel (red) over each channel's level, at most 200 %.
        EXPECT_EQ(Texts(d), (std::vector<std::string>{"100", "200", "200"}));
        EXPECT_EQ(Sliders(d), (std::vector<int>{0, 100, 100}));
        video->Stop();

        // "Reset": 100 % everywhere, shown.
        d->OnCommand(11026, ui::BN_CLICKED);
        EXPECT_EQ(uEye[1], -100);
        EXPECT_EQ(uEye[2], -100);
        EXPECT_EQ(uEye[3], -100);
        EXPECT_EQ(Texts(d), (std::vector<std::string>{"100", "100", "100"}));

        // "RTD" and "Capture" in service mode: the format pages have no counterpart here.
        ui::PromptService::clearLog();
        ui::PromptService::pushAnswer(11031);
        ASSERT_EQ(wdm->Properties(nullptr, 1, nullptr), kOk);
        ASSERT_EQ(ui::PromptService::log().size(), 2u);
        EXPECT_EQ(ui::PromptService::log()[1].text, "The camera has no format pages of its own here.");

        // Closing the dialog saves its placement.
        d = OpenDialog(11003);
        ASSERT_NE(d, nullptr);
        d->OnCommand(os::res::IDCANCEL, ui::BN_CLICKED);
        EXPECT_EQ(places.places, (std::vector<std::string>{"restore WhiteBalance", "save WhiteBalance"}));
        k.SetUi(nullptr);
    }
    io::capture::SetDriver(nullptr);
}

// The layout audit of the source's windows: its configuration page (the highest user level: the
// white-balance section shown) over cameras as the system names them, the format choice of another
// user and of service mode, and "White Balance".
TEST(WdmBalance, WindowsFitTheirTexts) {
    BalanceApp();
    sim::PluginTree tree("qor-wdm-audit");
    tree.AddModules(QOR_TEST_BIN_DIR, "Hardware", {"QorVideoWDM"});
    std::error_code ec;
    std::filesystem::create_directory_symlink(std::string(QOR_TEST_BIN_DIR) + "/lib", tree.Path("lib"), ec);
    std::ofstream(tree.Path("PlugIns/QorConfig.ini"))
        << "[Video.WDM(0)]\nCount=2\nDevice[0]=USB2.0 HD UVC WebCam\nDevice[1]=Frame grabber, channel 2\n"
           "Name[0]=Macro\nName[1]=Microscope\nSameFormat=0\n";
    auto bus = std::make_shared<sim::CaptureBus>();
    io::capture::SetDriver(bus);
    bus->Add({"USB2.0 HD UVC WebCam", {sim::CameraFormat(4, 2, 24)}});
    bus->Add({"Frame grabber, channel 2", {sim::CameraFormat(4, 2, 24)}});
    {
        HostKernel k;
        k.InitApplication(tree.PlugIns().c_str(), "QorVeltrix", nullptr, nullptr, 2000);
        IQorObject* wdm = nullptr;
        ASSERT_EQ(k.FindObject("Video.WDM", nullptr, &wdm, nullptr, nullptr), kOk);
        const std::int32_t level = 3;
        k.SetUserInfo("someone", "level", &level, 0);
        ui::audit::LayoutAudit audit("video-wdm", {});
        audit.Window("10017", "Video source page", [&](const ui::audit::LayoutAudit::Check& check) {
            QWidget parent;
            parent.resize(800, 600);
            parent.show();
            ASSERT_EQ(wdm->Properties(&parent, 2, nullptr), kOk);
            for (QWidget* w : parent.findChildren<QWidget*>())
                if (ui::Dialog* d = ui::Dialog::FromWindow(w); d && d->templateId() == 10017) check(w);
        });
        audit.Modal("11001", 11001, [&] { wdm->Properties(nullptr, 1, nullptr); });
        k.SetStatus(STATUS_MODE, MODE_SERVICE, 0, 0);
        audit.Modal("11002", 11002, [&] { wdm->Properties(nullptr, 1, nullptr); });
        audit.Window("11003", {}, [&](const ui::audit::LayoutAudit::Check& check) {
            ui::PromptService::pushAnswer(11015); // "Set White Balance"
            ASSERT_EQ(wdm->Properties(nullptr, 1, nullptr), kOk);
            ui::Dialog* d = OpenDialog(11003);
            ASSERT_NE(d, nullptr);
            check(d->window());
            d->OnCommand(os::res::IDCANCEL, ui::BN_CLICKED);
        });
        EXPECT_TRUE(audit.findings().empty()) << ui::audit::Describe(audit.findings());
        EXPECT_TRUE(audit.unusedExceptions().empty());
    }
    io::capture::SetDriver(nullptr);
}

} // namespace
} // namespace qor
