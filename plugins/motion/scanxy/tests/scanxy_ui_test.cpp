// The scan dialog and the scanner's options page offscreen, over the build's module and the
// card library fake.
#include <QApplication>
#include <QWidget>

#include "qor/ui/app.h"
#include "qor/ui/dialog.h"
#include "qor/ui/testing/layout_audit.h"
#include "qor/ui/window.h"
#include "scan_rig.h"

namespace qor::test {
namespace {

int g_argc = 1;
char g_name[] = "qor-scanxy-ui-test";
char* g_argv[] = {g_name, nullptr};

class ScanUi : public ScanRig {
public:
    static void SetUpTestSuite() {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        app_ = new ui::UiApp(g_argc, g_argv, "QorScanXyUiTest");
    }
    static void TearDownTestSuite() {
        delete app_;
        app_ = nullptr;
    }
    ~ScanUi() override {
        StopKernel();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    static ui::Dialog* Window(std::uint32_t id) {
        for (QWidget* w : QApplication::allWidgets())
            if (ui::Dialog* d = ui::Dialog::FromWindow(w); d && d->templateId() == id) return d;
        return nullptr;
    }
    static std::string Text(ui::Dialog* d, int id) { return ui::GetWindowText(d->GetDlgItem(id)); }
    static ui::UiApp* app_;
};
ui::UiApp* ScanUi::app_ = nullptr;

// The layout audit of the scanning window (which Cancel only hides: destroyed after its check) and
// of the scanner's options page in a host window of its own.
TEST_F(ScanUi, WindowsFitTheirTexts) {
    Card();
    FineScanner();
    auto* c = static_cast<IQorCommander*>(Find("Commander.ScanXY"));
    ui::audit::LayoutAudit audit("scanxy", {});
    audit.Window("8000", {}, [&](const ui::audit::LayoutAudit::Check& check) {
        ASSERT_EQ(c->OnCommand(0, nullptr), kOk);
        ui::Dialog* d = Window(8000);
        ASSERT_NE(d, nullptr);
        ui::SetWindowText(d->GetDlgItem(8011), "1234.5");
        ui::SetWindowText(d->GetDlgItem(8012), "2345.25");
        check(d->window());
        d->DestroyWindow(); // the next command makes the window anew, at the font then in force
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    });
    audit.Window("8002", "Scanner page", [&](const ui::audit::LayoutAudit::Check& check) {
        QWidget parent;
        parent.resize(800, 600);
        parent.show();
        ASSERT_EQ(Scanner()->Properties(ui::toHandle(&parent), 2, nullptr), kOk);
        ui::Dialog* page = Window(8002);
        ASSERT_NE(page, nullptr);
        check(page->window());
    });
    EXPECT_TRUE(audit.findings().empty()) << ui::audit::Describe(audit.findings());
    EXPECT_TRUE(audit.unusedExceptions().empty());
}

TEST_F(ScanUi, TheDialogShowsTheTimeToCoverAndStartsAndStops) {
    Card();
    FineScanner();
    auto* c = static_cast<IQorCommander*>(Find("Commander.ScanXY"));
    ASSERT_EQ(c->OnCommand(0, nullptr), kOk);
    ui::Dialog* d = Window(8000);
    ASSERT_NE(d, nullptr);
    EXPECT_TRUE(d->window()->isVisible());
    EXPECT_EQ(Text(d, 1), "Start");
    EXPECT_EQ(Text(d, 8011), "10");
    // Width and height as the operator types them; the time to cover rounded up.
    struct Case {
        const char *w, *h, *shown;
    };
    const Case cases[] = {
        {"10", "10", "zone 0.17 s"}, {"2.5", "2.625", "zone 0.011 s"}, {"50", "65", "zone 6 s"}};
    for (const Case& k : cases) {
        ui::SetWindowText(d->GetDlgItem(8011), k.w);
        ui::SetWindowText(d->GetDlgItem(8012), k.h);
        d->UpdateData(true);
        ASSERT_EQ(c->OnUpdateCommand(0, nullptr, nullptr), kOk);
        EXPECT_EQ(Text(d, 8015), k.shown);
    }
    ui::SetWindowText(d->GetDlgItem(8011), "10");
    ui::SetWindowText(d->GetDlgItem(8012), "10");
    Calls();
    d->OnCommand(1, ui::BN_CLICKED);
    EXPECT_EQ(Text(d, 1), "Stop");
    EXPECT_GT(Calls().size(), 2u);
    double size[2] = {0, 0};
    ASSERT_EQ(K().ReadIni(nullptr, "Size", size, PARAM_DOUBLE, 2, nullptr, "Twinsweep"), kOk);
    EXPECT_EQ(size[0], 10);
    // Another zone kind stops the sweep; only the rectangle has editable sizes.
    ui::SetCurSel(d->GetDlgItem(8007), 2);
    d->OnCommand(8007, ui::CBN_SELCHANGE);
    EXPECT_EQ(Text(d, 1), "Start");
    EXPECT_EQ(Calls(), (std::vector<std::string>{"stop_execution", "goto_xy 0 0"}));
    EXPECT_FALSE(d->GetDlgItem(8011)->isEnabled());
    // Close hides; the commander going away takes the dialog with it.
    d->OnCommand(2, ui::BN_CLICKED);
    EXPECT_FALSE(d->window()->isVisible());
    ASSERT_EQ(K().DestroyObject(c), kOk);
    K().OnIdle(nullptr, nullptr, 0, nullptr);
    EXPECT_EQ(Window(8000), nullptr);
}

// "Mapping pixel": the zone is one map pixel of the acquisition module's map over "x" and "y"
// (the real module in the test's tree): its steps when it has them, else range / (points - 1);
// no zone along the axis of a fast line.
TEST_F(ScanUi, MappingPixelFollowsTheAcquisitionsMap) {
    Tree().AddModules(QOR_TEST_BIN_DIR, "Acquisition", {"QorAcquisition"});
    Card();
    FineScanner();
    IQorObject* acq = Find("Commander.Acquisition");
    ASSERT_NE(acq, nullptr);
    auto* c = static_cast<IQorCommander*>(Find("Commander.ScanXY"));
    ASSERT_EQ(c->OnCommand(0, nullptr), kOk);
    ui::Dialog* d = Window(8000);
    ASSERT_NE(d, nullptr);
    ui::SetCurSel(d->GetDlgItem(8007), 1);
    d->OnCommand(8007, ui::CBN_SELCHANGE);
    P<std::vector<std::string>>(acq, "Axis", PARAM_STRING | PARAM_ARRAY) = {"x", "y", "z"};
    P<std::vector<double>>(acq, "From", PARAM_DOUBLE | PARAM_ARRAY) = {-10, 0, 0};
    P<std::vector<double>>(acq, "To", PARAM_DOUBLE | PARAM_ARRAY) = {30, 21, 5};
    P<std::vector<std::uint32_t>>(acq, "Size", PARAM_UINT32 | PARAM_ARRAY) = {5, 8, 2};
    struct Case {
        std::vector<double> steps;
        std::vector<std::uint32_t> use;
        std::uint32_t fastLine; // the acquisition mode's fast-line bit
        const char *w, *h;
    };
    const Case cases[] = {
        {{2.5, 4, 1}, {0x100, 0x100, 0x100}, 0, "2.5", "4"},
        {{}, {0x100, 0x100, 0}, 0, "10", "3"},                     // ranges over point counts
        {{2.5, 4, 1}, {0x103, 0x100, 0}, 0x10000, "0", "4"},       // fast line along x
        {{2.5, 4, 1}, {0x100, 0x103, 0}, 0x10000, "2.5", "0"},     // fast line along y
        {{2.5, 4, 1}, {0x103, 0x100, 0}, 0, "2.5", "4"},           // no fast line in this mode
        {{2.5, 4, 1}, {0x100, 0x100, 0x103}, 0x10000, "2.5", "4"}, // fast line along z
    };
    for (const Case& k : cases) {
        P<std::vector<double>>(acq, "Step", PARAM_DOUBLE | PARAM_ARRAY) = k.steps;
        P<std::vector<std::uint32_t>>(acq, "Use", PARAM_UINT32 | PARAM_ARRAY) = k.use;
        std::uint32_t* mode = &P<std::uint32_t>(acq, "AcqMode", PARAM_UINT32);
        for (int i = 0; i < 3; ++i)
            mode[i] = k.fastLine;
        ASSERT_EQ(c->OnUpdateCommand(0, nullptr, nullptr), kOk);
        EXPECT_EQ(Text(d, 8011), k.w) << k.steps.size() << " " << k.use[0] << " " << k.use[1];
        EXPECT_EQ(Text(d, 8012), k.h) << k.steps.size() << " " << k.use[0] << " " << k.use[1];
    }
}

TEST_F(ScanUi, TheOptionsPageTakesStepsForTheObjectiveShown) {
    Card();
    IQorController* s = Scanner();
    P<double>(s, "Speed", PARAM_DOUBLE) = 300;
    QWidget parent;
    ASSERT_EQ(s->Properties(ui::toHandle(&parent), 2, nullptr), kOk);
    ui::Dialog* page = Window(8002);
    ASSERT_NE(page, nullptr);
    EXPECT_TRUE(ui::IsDlgButtonChecked(page->window(), 8015));
    EXPECT_EQ(Text(page, 8011), "1");
    ui::SetWindowText(page->GetDlgItem(8011), "0.2");
    page->OnCommand(8011, ui::EN_KILLFOCUS);
    EXPECT_EQ(Table(s, "StepX"), std::vector<double>{0.2});
    ui::CheckDlgButton(page->window(), 8015, 0);
    page->OnCommand(8015, ui::BN_CLICKED);
    EXPECT_EQ(P<double>(s, "Speed", PARAM_DOUBLE), 0);
    EXPECT_FALSE(page->GetDlgItem(8010)->isEnabled());
}

} // namespace
} // namespace qor::test
