// The mosaic dialog: the tile count from the minimum size, the geometry written into the mosaic
// supporter, the total size shown, and the overlap error (exact text) that keeps it open.
#include <QApplication>
#include <QWidget>

#include "mosaic_fixture.h"
#include "qor/ui/dialog.h"
#include "qor/ui/testing/layout_audit.h"
#include "qor/ui/window.h"

namespace qor {
namespace {

QApplication& App() {
    static int argc = 1;
    static char name[] = "video_ui_mosaic_dialog";
    static char* argv[] = {name, nullptr};
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QApplication app(argc, argv);
    return app;
}

ui::Dialog* OpenDialog() {
    for (QWidget* top : QApplication::topLevelWidgets())
        if (ui::Dialog* d = ui::Dialog::FromWindow(top); d && d->templateId() == 4000 && top->isVisible())
            return d;
    return nullptr;
}

class MosaicDialogTest : public MosaicTest {
public:
    void SetUp() override { App(); }
};

TEST_F(MosaicDialogTest, TileCountGeometryAndTheOverlapError) {
    Source("Width") = 768, Source("Height") = 576, Source("Bpp") = 3;
    double* limits = Param<double>(Find("Spectrometer"), "VideoLimits", PARAM_DOUBLE);
    limits[0] = 0, limits[1] = 0, limits[2] = 384, limits[3] = 288;
    U("UseOverlap") = 0;
    auto* commander = static_cast<IQorCommander*>(Find("Commander.ExtendedVideo"));
    ASSERT_NE(commander, nullptr);
    ASSERT_EQ(commander->OnCommand(0, nullptr), kOk);
    ui::Dialog* d = OpenDialog();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(ui.places, (std::vector<std::string>{"restore ExtendedVideoDlg"}));
    auto text = [&](int id) { return ui::GetWindowText(d->GetDlgItem(id)); };
    EXPECT_EQ(text(4004), "1"); // no smooth stitches: overlaps of one pixel
    ui::SetWindowText(d->GetDlgItem(4002), "640");
    ui::SetWindowText(d->GetDlgItem(4003), "480");
    ui::SetWindowText(d->GetDlgItem(4010), "500");
    d->OnCommand(4010, ui::EN_CHANGE);
    ui::SetWindowText(d->GetDlgItem(4011), "100");
    d->OnCommand(4011, ui::EN_CHANGE);
    // 500 µm at 0.5 µm per pixel: two frames of 768 pixels less one overlap pixel, 767.5 µm.
    EXPECT_EQ(text(4000), "2");
    EXPECT_EQ(text(4001), "1");
    EXPECT_EQ(text(4006), "768");
    EXPECT_EQ(U("RatioX"), 3u); // 1535 pixels into at most 640
    EXPECT_EQ(U("FullImageSizeX"), 1535u);
    EXPECT_EQ(U("SingleImageSizeX"), 768u);
    EXPECT_DOUBLE_EQ(D("PixelSizeX"), 0.5);
    // An overlap of half the frame is refused with the exact message; the dialog stays open.
    ui::PromptService::clearLog();
    ui::SetWindowText(d->GetDlgItem(4004), "384");
    d->OnCommand(1, ui::BN_CLICKED);
    const auto log = ui::PromptService::log();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back().text, "Overlap X must be between 0 and 384\nOverlap Y must be between 0 and "
                               "288\nPlease Check your settings");
    EXPECT_EQ(log.back().caption, "Overlap Error");
    EXPECT_EQ(OpenDialog(), d);
    if (const std::string out = sim::TestOutputPath("video_mosaic_dialog.png"); !out.empty())
        d->window()->grab().save(QString::fromStdString(out));
    EXPECT_EQ(ui.places, (std::vector<std::string>{"restore ExtendedVideoDlg"})); // not saved on an error
    ui::SetWindowText(d->GetDlgItem(4004), "1");
    // A field that is no whole number in its range: OK and Start keep the dialog, store nothing
    // and start nothing, with one message naming the field.
    struct Bad {
        int field;
        const char* text;
        int button;
        const char* named;
    } bads[] = {
        {4002, "640,5", 1, "Maximum size X"},     {4010, "500abc", 4008, "Minimum image size X"},
        {4000, "1e999", 1, "Number of images X"}, {4011, "1e-400", 4008, "Minimum image size Y"},
        {4003, "", 1, "Maximum size Y"},
    };
    const double minimumX = D("MinimumImageSizeX");
    for (const Bad& b : bads) {
        SCOPED_TRACE(b.text);
        const std::string before = text(b.field);
        ui::SetWindowText(d->GetDlgItem(b.field), b.text);
        d->OnCommand(b.field, ui::EN_CHANGE);
        ui::PromptService::clearLog();
        d->OnCommand(b.button, ui::BN_CLICKED);
        EXPECT_EQ(OpenDialog(), d);
        EXPECT_EQ(U("MaximumSizeX"), 640u);
        EXPECT_EQ(U("MaximumSizeY"), 480u);
        EXPECT_EQ(D("MinimumImageSizeX"), minimumX);
        const auto boxes = ui::PromptService::log();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_NE(boxes[0].text.find(b.named), std::string::npos) << boxes[0].text;
        ui::SetWindowText(d->GetDlgItem(b.field), before);
        d->OnCommand(b.field, ui::EN_CHANGE);
    }
    // A valid overlap: OK stores the settings, saves the placement and closes.
    d->OnCommand(1, ui::BN_CLICKED);
    EXPECT_EQ(OpenDialog(), nullptr);
    EXPECT_EQ(ui.places, (std::vector<std::string>{"restore ExtendedVideoDlg", "save ExtendedVideoDlg"}));
}

// The dialog filled with a large mosaic's numbers fits them at both fonts of the audit.
TEST_F(MosaicDialogTest, EveryTextFitsItsControl) {
    Source("Width") = 768, Source("Height") = 576, Source("Bpp") = 3;
    double* limits = Param<double>(Find("Spectrometer"), "VideoLimits", PARAM_DOUBLE);
    limits[0] = 0, limits[1] = 0, limits[2] = 384, limits[3] = 288;
    auto* commander = static_cast<IQorCommander*>(Find("Commander.ExtendedVideo"));
    ASSERT_NE(commander, nullptr);
    // A size typed that is no number leaves the number of images recomputed from it out of its
    // range: OK then refuses that field by its own name, not the one typed in (still to mend).
    const char* recomputed = "OK refuses the number of images X, recomputed from this field";
    ui::audit::LayoutAudit audit("extended_video", {{"4000", 4002, "typed-number-name", recomputed},
                                                    {"4000", 4003, "typed-number-name", recomputed},
                                                    {"4000", 4011, "typed-number-name", recomputed}});
    audit.Window("4000", "Extended Video", [&](const ui::audit::LayoutAudit::Check& check) {
        ASSERT_EQ(commander->OnCommand(0, nullptr), kOk);
        ui::Dialog* d = OpenDialog();
        ASSERT_NE(d, nullptr);
        ui::SetWindowText(d->GetDlgItem(4002), "20000");
        ui::SetWindowText(d->GetDlgItem(4003), "20000");
        ui::SetWindowText(d->GetDlgItem(4010), "99999.5");
        d->OnCommand(4010, ui::EN_CHANGE);
        ui::SetWindowText(d->GetDlgItem(4011), "99999.5");
        d->OnCommand(4011, ui::EN_CHANGE);
        check(d->window());
        d->OnCommand(2, ui::BN_CLICKED); // Cancel
        EXPECT_EQ(OpenDialog(), nullptr);
    });
    EXPECT_TRUE(audit.findings().empty()) << ui::audit::Describe(audit.findings());
}

} // namespace
} // namespace qor
