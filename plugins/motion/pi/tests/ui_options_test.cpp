// The piezo stage's options page offscreen over the build's module: what it shows, which controls
// it enables, and what each change writes back.
#include <gtest/gtest.h>

#include <QApplication>
#include <QWidget>

#include "line_and_dialog.h"
#include "qor/kernel/host_kernel.h"
#include "qor/sim/plugin_kernel.h"
#include "qor/sim/plugin_tree.h"
#include "qor/ui/app.h"
#include "qor/ui/dialog.h"
#include "qor/ui/message.h"
#include "qor/ui/testing/layout_audit.h"
#include "qor/ui/window.h"

namespace qor::test {
namespace {

// QApplication keeps references to argc and argv, so both live at namespace scope and outlast the
// application object built from them.
int g_argc = 1;
char g_name[] = "qor-pi-options-test";
char* g_argv[] = {g_name, nullptr};

// Each test gets its own kernel and its own parent widget, while the application object is shared
// by the suite through app_.
class PiOptions : public sim::PluginKernelTest {
public:
    // The platform name has to be in the environment before the application object is built,
    // because Qt reads it then. The last argument 0 keeps a value already set outside, so a run
    // can be put on a real display.
    static void SetUpTestSuite() {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        app_ = new ui::UiApp(g_argc, g_argv, "QorPiOptionsTest");
    }
    static void TearDownTestSuite() {
        delete app_;
        app_ = nullptr;
    }
    // The modules go into the plugin tree before Start(), so the kernel finds them there when it
    // comes up.
    PiOptions() : sim::PluginKernelTest("qor-pi-options", QOR_TEST_BIN_DIR) {
        Tree().AddModules(QOR_TEST_BIN_DIR, "Hardware", {"QorCorvina", "QorPI"});
        parent_ = std::make_unique<QWidget>();
        Start();
    }
    // The kernel stops first, then the parent widget goes with the pages inside it. No event loop
    // runs between tests, so deletions put off with deleteLater are delivered by hand here;
    // otherwise they would still be pending in the next test.
    ~PiOptions() override {
        StopKernel();
        parent_.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // Gives a pointer into the controller's own storage: the tests set values through it and later
    // read through it what the page stored. The check is an EXPECT because an ASSERT cannot be
    // used in a function that returns a value.
    template <class T> T* Param(IQorObject* o, const char* name, std::uint32_t type) {
        void* p = nullptr;
        EXPECT_EQ(K().GetParam(o, name, &p, type, nullptr, nullptr, 0), kOk) << name;
        return static_cast<T*>(p);
    }
    static bool Enabled(ui::Dialog* d, int id) { return d->GetDlgItem(id)->isEnabled(); }

    static ui::UiApp* app_;
    std::unique_ptr<QWidget> parent_;
};

ui::UiApp* PiOptions::app_ = nullptr;

// The layout audit of the configuration page of a three-axis stage, in a host window of its own.
TEST_F(PiOptions, ThePageFitsItsTexts) {
    IQorObject* pi = nullptr;
    ASSERT_EQ(K().CreateObject("Controller.PI", nullptr, &pi, nullptr, nullptr, nullptr, nullptr, nullptr),
              kOk);
    *Param<std::uint32_t>(pi, "Axes", PARAM_UINT32) = 2;
    Param<double>(pi, "Range", PARAM_DOUBLE)[0] = 12345.678;
    ui::audit::LayoutAudit audit("pi", {});
    // The host and the page exist only while this lambda runs, so the check is called inside it. A
    // failed ASSERT leaves the lambda, not the whole test.
    audit.Window("13000", "PI stage page", [&](const ui::audit::LayoutAudit::Check& check) {
        QWidget host;
        host.resize(800, 600);
        host.show();
        ASSERT_EQ(pi->Properties(ui::toHandle(&host), 2, nullptr), kOk);
        // The host may hold other widgets and dialogs, so the page is picked out by its template
        // id.
        for (QWidget* w : host.findChildren<QWidget*>())
            if (ui::Dialog* d = ui::Dialog::FromWindow(w); d && d->templateId() == 13000) check(w);
    });
    EXPECT_TRUE(audit.findings().empty()) << ui::audit::Describe(audit.findings());
    EXPECT_TRUE(audit.unusedExceptions().empty());
}

TEST_F(PiOptions, ShowsEnablesAndTakesTheValues) {
    IQorObject* pi = nullptr;
    ASSERT_EQ(K().CreateObject("Controller.PI", nullptr, &pi, nullptr, nullptr, nullptr, nullptr, nullptr),
              kOk);
    *Param<std::uint32_t>(pi, "Type", PARAM_UINT32) = 1;
    *Param<std::uint32_t>(pi, "ComPort", PARAM_UINT32) = 3;
    *Param<std::uint32_t>(pi, "Axes", PARAM_UINT32) = 1; // "X-Y"
    // Index 1 is the second axis; check box 13007 shows it and clears it further down.
    Param<std::uint32_t>(pi, "Invert", PARAM_UINT32)[1] = 1;
    Param<double>(pi, "Range", PARAM_DOUBLE)[0] = 80;
    *Param<std::uint32_t>(pi, "Fleetmap", PARAM_UINT32) = 1;
    ASSERT_EQ(pi->Properties(ui::toHandle(parent_.get()), 2, nullptr), kOk);
    ui::Dialog* page = nullptr;
    for (QWidget* w : parent_->findChildren<QWidget*>())
        if ((page = ui::Dialog::FromWindow(w))) break;
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(ui::GetCurSel(page->GetDlgItem(13001)), 1);
    // The list counts from 0 and the ports from 1: port 3 is row 2, and row 7 chosen below stores
    // port 8.
    EXPECT_EQ(ui::GetCurSel(page->GetDlgItem(13002)), 2);
    EXPECT_EQ(ui::GetCurSel(page->GetDlgItem(13003)), 1);
    EXPECT_EQ(ui::GetWindowText(page->GetDlgItem(13004)), "80");
    EXPECT_TRUE(ui::IsDlgButtonChecked(page->window(), 13007));
    EXPECT_TRUE(ui::IsDlgButtonChecked(page->window(), 13012));
    EXPECT_FALSE(ui::IsDlgButtonChecked(page->window(), 13010)); // Speed 0
    EXPECT_FALSE(Enabled(page, 13011));
    EXPECT_FALSE(Enabled(page, 13008)); // two axes: no z row
    EXPECT_FALSE(Enabled(page, 13009));

    // The choice reaches "Axes" at once, without an apply step, and the z row becomes usable with
    // the third axis.
    Choose(page, 13003, 2); // "Y-X-Z"
    EXPECT_EQ(*Param<std::uint32_t>(pi, "Axes", PARAM_UINT32), 2u);
    EXPECT_TRUE(Enabled(page, 13008));
    // Ticking the box opens the speed edit; the number itself is stored when the edit is left.
    Click(page, 13010);
    EXPECT_TRUE(Enabled(page, 13011));
    ui::SetWindowText(page->GetDlgItem(13011), "2.5");
    // Setting the text does not make the page read it, so the notice that the edit lost the focus
    // is sent by hand.
    page->OnCommand(13011, ui::EN_KILLFOCUS);
    EXPECT_EQ(*Param<double>(pi, "Speed", PARAM_DOUBLE), 2.5);
    Click(page, 13010); // not ticked: no speed
    EXPECT_EQ(*Param<double>(pi, "Speed", PARAM_DOUBLE), 0);
    EXPECT_FALSE(Enabled(page, 13011));
    Click(page, 13007);
    EXPECT_EQ(Param<std::uint32_t>(pi, "Invert", PARAM_UINT32)[1], 0u);
    Choose(page, 13002, 7);
    EXPECT_EQ(*Param<std::uint32_t>(pi, "ComPort", PARAM_UINT32), 8u);
}

// A typed range or speed is read whole when its edit is left: a text that is no number in the
// field's range (a negative, a zero or a huge travel, a hexadecimal one) is not taken, gives one
// message naming the field, and the edit shows the value in force again.
TEST_F(PiOptions, RefusedRangesAndSpeedsAreNotTakenAndShowTheValueInForce) {
    IQorObject* pi = nullptr;
    ASSERT_EQ(K().CreateObject("Controller.PI", nullptr, &pi, nullptr, nullptr, nullptr, nullptr, nullptr),
              kOk);
    // Kept for the whole test: the page writes into this same storage, so range[0] shows what was
    // taken or refused.
    double* range = Param<double>(pi, "Range", PARAM_DOUBLE);
    range[0] = 80;
    *Param<double>(pi, "Speed", PARAM_DOUBLE) = 2;
    ASSERT_EQ(pi->Properties(ui::toHandle(parent_.get()), 2, nullptr), kOk);
    ui::Dialog* page = nullptr;
    for (QWidget* w : parent_->findChildren<QWidget*>())
        if ((page = ui::Dialog::FromWindow(w))) break;
    ASSERT_NE(page, nullptr);
    // Answers each prompt with OK, so no message box waits for a user. The responder is set
    // through a static function and would outlive the test, hence the reset at the end.
    ui::PromptService::setResponder([](ui::Prompt&) { return ui::IDOK; });
    // One refused entry: the edit, the typed text, the field name the message must contain and the
    // text the edit must show afterwards.
    struct Case {
        int id;
        const char* text;
        const char* field;
        const char* shown;
    };
    // "540,7" starts with a usable number, but the text is not a number as a whole, so it is
    // refused and not cut to 540.
    const Case cases[] = {
        {13004, "-5", "Range X", "80"},    {13004, "0", "Range X", "80"},
        {13004, "1e300", "Range X", "80"}, {13004, "0x10", "Range X", "80"},
        {13004, "540,7", "Range X", "80"}, {13004, "", "Range X", "80"},
        {13011, "inf", "Speed", "2"},      {13011, "-1", "Speed", "2"},
    };
    for (const auto& c : cases) {
        // Cleared in each round, so the count below belongs to this entry alone.
        ui::PromptService::clearLog();
        ui::SetWindowText(page->GetDlgItem(c.id), c.text);
        page->OnCommand(c.id, ui::EN_KILLFOCUS);
        std::vector<std::string> boxes;
        for (const auto& p : ui::PromptService::log())
            if (p.kind == ui::Prompt::MessageBox) boxes.push_back(p.text);
        // An ASSERT, because front() on an empty list below would be undefined.
        ASSERT_EQ(boxes.size(), 1u) << c.text;
        EXPECT_NE(boxes.front().find(c.field), std::string::npos) << boxes.front();
        EXPECT_EQ(ui::GetWindowText(page->GetDlgItem(c.id)), c.shown) << c.text;
        EXPECT_EQ(range[0], 80) << c.text;
        // Both values are compared in each round, so a refused entry in one field cannot change
        // the other unnoticed.
        EXPECT_EQ(*Param<double>(pi, "Speed", PARAM_DOUBLE), 2) << c.text;
    }
    // A whole value is taken without a message.
    ui::PromptService::clearLog();
    ui::SetWindowText(page->GetDlgItem(13004), "120.5");
    page->OnCommand(13004, ui::EN_KILLFOCUS);
    EXPECT_EQ(range[0], 120.5);
    EXPECT_TRUE(ui::PromptService::log().empty());
    ui::PromptService::setResponder(nullptr);
}

} // namespace
} // namespace qor::test
