// The autofocus options window offscreen over the build's module: what it lists and enables,
// and how the focus-memory criteria are stored.
#include <gtest/gtest.h>

#include <QApplication>
#include <QWidget>

#include "qor/kernel/host_kernel.h"
#include "qor/sim/plugin_kernel.h"
#include "qor/sim/plugin_tree.h"
#include "qor/ui/app.h"
#include "qor/ui/dialog.h"
#include "qor/ui/testing/layout_audit.h"
#include "qor/ui/window.h"

namespace qor::test {
namespace {

// Qt needs argc and argv to stay valid as long as the application object lives, so they have
// static storage instead of being locals of SetUpTestSuite.
int g_argc = 1;
char g_name[] = "qor-autofocus-ui-test";
char* g_argv[] = {g_name, nullptr};

// One application object serves the whole suite, while the kernel is started and stopped per test.
// Windows therefore have to be gone before the next test starts, which the destructor sees to.
class AutofocusUi : public sim::PluginKernelTest {
public:
    static void SetUpTestSuite() {
        // This must come before the application is created, because Qt picks its platform then.
        // The final 0 keeps a platform already set in the environment.
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        app_ = new ui::UiApp(g_argc, g_argv, "QorAutofocusUiTest");
    }
    static void TearDownTestSuite() {
        delete app_;
        app_ = nullptr;
    }
    AutofocusUi() : sim::PluginKernelTest("qor-af-ui", QOR_TEST_BIN_DIR) {
        Tree().AddModules(QOR_TEST_BIN_DIR, "Hardware", {"QorAutofocus"});
        Tree().Copy(std::string(QOR_ACQ_TEST_PLUGINS) + "/QorAcqFixture.so",
                    "PlugIns/Hardware/QorAcqFixture.so");
        Start();
    }
    // Each kernel starts from the defaults.
    void Prepare(HostKernel& k) override { k.SetHostOptions(HOST_NO_WRITE); }
    ~AutofocusUi() override {
        StopKernel();
        // Widgets released with deleteLater wait for an event loop, and none runs between tests.
        // Flushing the deletions by hand keeps old windows out of the widget search in Open.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // Gives a reference to the parameter's own storage, so assigning to it changes the object, and
    // the address of an array's first element reaches the others. T has to match the type
    // constant, since the pointer is cast unchecked. After a failed lookup the shared dummy avoids
    // a null dereference.
    template <class T> T& P(IQorObject* o, const char* name, std::uint32_t type) {
        void* p = nullptr;
        EXPECT_EQ(K().GetParam(o, name, &p, type, nullptr, nullptr, 0), kOk) << name;
        static T dummy{};
        return p ? *static_cast<T*>(p) : dummy;
    }
    IQorObject* Af() {
        IQorObject* o = nullptr;
        K().LookupObject("Controller.Autofocus", nullptr, nullptr, &o, nullptr, nullptr);
        return o;
    }
    IQorObject* Create(const char* name) {
        IQorObject* o = nullptr;
        EXPECT_EQ(K().CreateObject(name, nullptr, &o, nullptr, nullptr, nullptr, nullptr, nullptr), kOk);
        return o;
    }
    // Opens the options window without a parent and finds it by its template number. A visible one
    // is required because a closed window may still be among the widgets. The result is null if
    // none is found, so callers assert on it, and they fetch a new pointer after closing the
    // window.
    ui::Dialog* Open() {
        EXPECT_EQ(Af()->Properties(nullptr, 0, nullptr), kOk);
        for (QWidget* w : QApplication::allWidgets())
            if (ui::Dialog* d = ui::Dialog::FromWindow(w); d && d->templateId() == 19023 && w->isVisible())
                return d;
        return nullptr;
    }
    static bool Enabled(ui::Dialog* d, int id) { return d->GetDlgItem(id)->isEnabled(); }

    static ui::UiApp* app_;
};
ui::UiApp* AutofocusUi::app_ = nullptr;

// The layout audit of the options window (19023).
TEST_F(AutofocusUi, OptionsWindowFitsItsTexts) {
    ui::audit::LayoutAudit audit("autofocus");
    audit.Window("19023", {}, [&](const ui::audit::LayoutAudit::Check& check) {
        ui::Dialog* d = Open();
        ASSERT_NE(d, nullptr);
        check(d->window());
        d->OnCommand(2, ui::BN_CLICKED); // Cancel: the next opening builds it again, at the next font
    });
    EXPECT_TRUE(audit.findings().empty()) << ui::audit::Describe(audit.findings());
}

// The layout audit of the objective piezo's configuration page (19016), in a host window of its own.
TEST_F(AutofocusUi, ThePiezoPageFitsItsTexts) {
    IQorObject* pifoc = Create("Controller.Pifoc");
    ASSERT_NE(pifoc, nullptr);
    ui::audit::LayoutAudit audit("autofocus");
    audit.Window("19016", "Piezo page", [&](const ui::audit::LayoutAudit::Check& check) {
        // The host is a local of the callback, so it is built anew per call and takes the page,
        // its child, with it at the end.
        QWidget host;
        host.resize(800, 600);
        host.show();
        ASSERT_EQ(pifoc->Properties(ui::toHandle(&host), 2, nullptr), kOk);
        for (QWidget* w : host.findChildren<QWidget*>())
            if (ui::Dialog* d = ui::Dialog::FromWindow(w); d && d->templateId() == 19016) {
                // The field is measured while it holds a long negative number with decimals.
                ui::SetWindowText(d->GetDlgItem(16000), "-123.456");
                check(w);
            }
    });
    EXPECT_TRUE(audit.findings().empty()) << ui::audit::Describe(audit.findings());
}

// The sign of Spacing carries the tick and its size the typed number. Unticked, 25 is stored as
// -25; the next opening shows 25 again, and ticking the box before OK stores +25. The window is
// reopened after each accepted OK, so the second half reads what the first one stored.
TEST_F(AutofocusUi, ACriterionNotTickedKeepsItsMagnitudeAsANegativeValue) {
    Create("Controller.FixtureReflection");
    ui::Dialog* d = Open();
    ASSERT_NE(d, nullptr);
    EXPECT_FALSE(ui::IsDlgButtonChecked(d->window(), 16005));
    EXPECT_FALSE(Enabled(d, 19014));
    ui::SetWindowText(d->GetDlgItem(19014), "25");
    d->OnCommand(1, ui::BN_CLICKED);
    EXPECT_EQ(P<double>(Af(), "Spacing", PARAM_DOUBLE), -25);
    d = Open();
    ASSERT_NE(d, nullptr);
    ui::CheckDlgButton(d->window(), 16005, 1);
    // The box is set first and its click then delivered by hand, since the handler is what the
    // test expects to enable the field.
    d->OnCommand(16005, ui::BN_CLICKED);
    EXPECT_EQ(ui::GetWindowText(d->GetDlgItem(19014)), "25");
    EXPECT_TRUE(Enabled(d, 19014));
    d->OnCommand(1, ui::BN_CLICKED);
    EXPECT_EQ(P<double>(Af(), "Spacing", PARAM_DOUBLE), 25);
    // A field that holds no number keeps the window open and the parameters as they were.
    d = Open();
    ui::SetWindowText(d->GetDlgItem(19011), "five");
    d->OnCommand(1, ui::BN_CLICKED);
    EXPECT_TRUE(d->window()->isVisible());
    // The scan step is the third element of Param; it still holds 5 because the refused OK wrote
    // nothing to it.
    EXPECT_EQ((&P<double>(Af(), "Param", PARAM_DOUBLE))[2], 5);
    d->OnCommand(2, ui::BN_CLICKED);
}

TEST_F(AutofocusUi, WithoutAReflectionOnlyTheRamanSignalIsOffered) {
    ui::Dialog* d = Open();
    ASSERT_NE(d, nullptr);
    // Sensor already reads 1 with the window merely open, before OK is pressed, and the disabled
    // list shows the same index.
    EXPECT_EQ(P<std::int32_t>(Af(), "Sensor", PARAM_INT32), 1);
    EXPECT_FALSE(Enabled(d, 19028));
    EXPECT_EQ(ui::GetCurSel(d->GetDlgItem(19028)), 1);
    EXPECT_TRUE(Enabled(d, 19013));  // Raman group
    EXPECT_FALSE(Enabled(d, 19012)); // no live reflection
    // The fixture's stage is the one focus drive.
    EXPECT_EQ(ui::GetItemCount(d->GetDlgItem(19026)), 1);
    EXPECT_EQ(ui::GetItemText(d->GetDlgItem(19026), 0), "FixtureStage");
    d->OnCommand(2, ui::BN_CLICKED);
}

// Piezo and Profile are set before the window opens, so that it lists the piezo and starts from a
// profile switched on. Choosing the piezo must then disable the step field and clear the profile
// box, and OK must carry both the new engine and the cleared profile into the parameters.
TEST_F(AutofocusUi, TheObjectivePiezoFocusesByItself) {
    IQorObject* pifoc = Create("Controller.Pifoc");
    P<std::int32_t>(pifoc, "Piezo", PARAM_INT32) = 1;
    P<std::int32_t>(Af(), "Profile", PARAM_INT32) = 1;
    ui::Dialog* d = Open();
    ASSERT_NE(d, nullptr);
    QWidget* devices = d->GetDlgItem(19026);
    ASSERT_EQ(ui::GetItemCount(devices), 2);
    EXPECT_EQ(ui::GetItemText(devices, 1), "Pifoc");
    // Checked before the choice, so that the disabled state below can only come from selecting the
    // piezo.
    EXPECT_TRUE(Enabled(d, 19011));
    ui::SetCurSel(devices, 1);
    d->OnCommand(19026, ui::CBN_SELCHANGE);
    EXPECT_FALSE(Enabled(d, 19011));
    EXPECT_FALSE(Enabled(d, 16002));
    EXPECT_FALSE(ui::IsDlgButtonChecked(d->window(), 19043));
    d->OnCommand(1, ui::BN_CLICKED);
    EXPECT_EQ(P<std::string>(Af(), "Engine", PARAM_STRING), "Pifoc");
    EXPECT_EQ(P<std::int32_t>(Af(), "Profile", PARAM_INT32), 0);
}

// The objective piezo's settings page refuses a travel that gives no height scale (0, no number,
// one too small to divide by) and shows the kept one again; a negative travel (the unit mounted
// the other way round) and a positive one are taken.
TEST_F(AutofocusUi, ThePiezoPageRefusesATravelThatGivesNoScale) {
    IQorObject* pifoc = Create("Controller.Pifoc");
    QWidget host;
    ASSERT_EQ(pifoc->Properties(ui::toHandle(&host), 2, nullptr), kOk);
    ui::Dialog* page = nullptr;
    for (QWidget* w : host.findChildren<QWidget*>())
        if (ui::Dialog* d = ui::Dialog::FromWindow(w); d && d->templateId() == 19016) page = d;
    ASSERT_NE(page, nullptr);
    struct Case {
        const char* typed;
        double range; // afterwards
        const char* shown;
    };
    // The cases run in order on one page, and a refused entry falls back to the last accepted
    // travel: the first 0 returns to 100, the last one to 250. 1e-320 is not zero, but its
    // reciprocal overflows a double to infinity.
    const Case cases[] = {{"0", 100, "100"},   {"-0", 100, "100"},     {"nan", 100, "100"},
                          {"inf", 100, "100"}, {"1e-320", 100, "100"}, {"abc", 100, "100"},
                          {"-80", -80, "-80"}, {"250", 250, "250"},    {"0", 250, "250"}};
    for (const Case& c : cases) {
        ui::SetWindowText(page->GetDlgItem(16000), c.typed);
        // Leaving the field is enough to apply or refuse the entry; no OK is sent. Both the
        // parameter and the text are compared, since a refusal has to restore the text as well.
        page->OnCommand(16000, ui::EN_KILLFOCUS);
        EXPECT_EQ(P<double>(pifoc, "Range", PARAM_DOUBLE), c.range) << c.typed;
        EXPECT_EQ(ui::GetWindowText(page->GetDlgItem(16000)), c.shown) << c.typed;
    }
}

} // namespace
} // namespace qor::test
