// The layout audit of QorHalcyon's windows on the K7420 board simulator: the bottom-bar panel
// (4078), the instrument window "Belcourt" (4000) in the user and the service modes with its names
// dialog (4216), the polarization window (4072), the configuration pages (4010, 4024, 4023, 4043,
// 4056, 4060), the external lasers (4079) and the three-position calibration (4002), with values
// filled. Windows the commander keeps go with a restart of the kernel, pages with their window, so
// that the larger font builds each anew.
#include "halcyon_ui_fixture.h"
#include "qor/ui/testing/layout_audit.h"

namespace qor::test {
namespace {

using ui::audit::LayoutAudit;

class LayoutAuditTest : public HalcyonUiTest {
public:
    // A kernel of its own for a window the commander keeps: the commutations present, the names
    // filled, no start-up moves.
    IQorCommander* Fresh(std::uint32_t mode = 0) {
        Restart();
        Int("InitOnStartup") = 0;
        for (int c : {2, 3, 4, 5, 8, 10, 16})
            Int("CommPresent", c) = 1;
        Int("Present", kWhiteLamp) = 1;
        Int("Present", kCameraPol) = 1;
        K().SetMode(mode);
        IQorObject* o = nullptr;
        EXPECT_EQ(K().FindObject("Commander.Halcyon", nullptr, &o, nullptr, nullptr), kOk);
        return static_cast<IQorCommander*>(o);
    }
    static ui::Dialog* Find(std::uint32_t id) {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* d = ui::Dialog::FromWindow(w); d && d->templateId() == id && w->isVisible()) return d;
        return nullptr;
    }
    // A host window of the font in force (a page takes its dialog units from its host).
    void NewHost() {
        host_ = std::make_unique<QWidget>();
        host_->resize(900, 600);
    }
    // Page n filled by `fill`, checked and destroyed.
    void AuditPage(LayoutAudit& audit, int n, int id, const char* title,
                   const std::function<void(ui::Dialog*)>& fill = {}) {
        audit.Window(std::to_string(id), title, [&](const LayoutAudit::Check& check) {
            NewHost();
            ui::Dialog* page = OpenPage(n);
            ASSERT_NE(page, nullptr);
            if (fill) fill(page);
            check(page->window());
            page->DestroyWindow();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        });
    }
};

TEST_F(LayoutAuditTest, WindowsPagesAndPanelFitTheirTexts) {
    // In the service mode the name buttons show over the title texts they stand for: the window
    // hides the texts only in the user mode, and the dialog layer shows every control of a template
    // whatever its visible style (the laser title is hidden by the template), so both lie beneath.
    const char* beneath = "the name button covers its title text in the service mode";
    LayoutAudit audit(
        "halcyon", {{"4000-service", 4225, "overlap", beneath}, {"4000-service", 4228, "overlap", beneath}});
    audit.Window("4078", "Belcourt panel", [&](const LayoutAudit::Check& check) {
        IQorCommander* commander = Fresh();
        NewHost();
        WindowHandle child = nullptr;
        ASSERT_EQ(commander->CreateWidget(0, "BottomControlBar", host_.get(), &child), kOk);
        check(static_cast<QWidget*>(child));
        Restart();
    });
    for (std::uint32_t mode : {0u, MODE_SERVICE}) {
        audit.Window(mode == 0 ? "4000" : "4000-service", {}, [&](const LayoutAudit::Check& check) {
            Fresh(mode)->OnCommand(1, nullptr);
            ui::Dialog* w = Find(4000);
            ASSERT_NE(w, nullptr);
            check(w->window());
            Restart();
        });
    }
    audit.Modal("4216", 4216, [&] {
        Fresh(MODE_SERVICE)->OnCommand(1, nullptr);
        if (ui::Dialog* w = Find(4000)) Click(w, 4226);
        Restart();
    });
    audit.Window("4072", {}, [&](const LayoutAudit::Check& check) {
        Fresh()->OnCommand(2, nullptr);
        ui::Dialog* w = Find(4072);
        ASSERT_NE(w, nullptr);
        Type(w, 4040, "-179.5");
        check(w->window());
        Restart();
    });

    // The pages, at the level that shows and enables all they hold.
    Restart();
    Int("InitOnStartup") = 0;
    SetLevel(3);
    Int("CommPresent", 4) = 1;
    Int("Present", kPinHole) = 1;
    Int("Present", kLinePoint) = 1;
    Dbl("Koef", kFilter) = 12.7;
    AuditPage(audit, 2, 4010, "Commutations page", [](ui::Dialog* p) { Type(p, 4047, "100000"); });
    AuditPage(audit, 3, 4024, "Spectrograph page");
    AuditPage(audit, 4, 4023, "Gratings page");
    AuditPage(audit, 5, 4043, "Lasers page", [](ui::Dialog* p) { Type(p, 4186, "Green 532 nm"); });
    AuditPage(audit, 6, 4056, "Filters page", [](ui::Dialog* p) { Type(p, 4190, "D 50% density"); });
    AuditPage(audit, 7, 4060, "Polarizer page");
    audit.Window("4079", {}, [&](const LayoutAudit::Check& check) {
        NewHost();
        ui::Dialog* page = OpenPage(5);
        ASSERT_NE(page, nullptr);
        Click(page, 4224);
        ui::Dialog* more = Find(4079);
        ASSERT_NE(more, nullptr);
        Type(more, 4041, "1064.000");
        check(more->window());
        more->DestroyWindow();
        page->DestroyWindow();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    });
    audit.Window("4002", {}, [&](const LayoutAudit::Check& check) {
        NewHost();
        ui::Dialog* page = OpenPage(2);
        ASSERT_NE(page, nullptr);
        Select(page, 4034, ui::FindStringExact(Item(page, 4034), "Raman Polarization"));
        Click(page, 4050);
        ui::Dialog* calibration = Find(4002);
        ASSERT_NE(calibration, nullptr);
        Type(calibration, 4026, "123456");
        check(calibration->window());
        calibration->DestroyWindow();
        page->DestroyWindow();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    });
    EXPECT_TRUE(audit.findings().empty()) << ui::audit::Describe(audit.findings());
    EXPECT_TRUE(audit.unusedExceptions().empty());
}

} // namespace
} // namespace qor::test
