// The stage's settings page offscreen over the build's module: what it shows from the parameters
// and what a change of each kind of control writes back.
#include <QApplication>
#include <QWidget>

#include "line_and_dialog.h"
#include "qor/ui/app.h"
#include "qor/ui/dialog.h"
#include "qor/ui/testing/layout_audit.h"
#include "qor/ui/window.h"
#include "stage_fixture.h"

namespace qor::test {
namespace {

// Qt goes on using argc and argv for as long as the application object lives, so they have static
// storage here. The array ends with the null pointer expected at argv[argc].
int g_argc = 1;
char g_name[] = "qor-xyz-settings-test";
char* g_argv[] = {g_name, nullptr};

// Qt allows one application object per process, so the whole suite shares app_, while each test
// gets its own kernel and its own parent window for the page.
class SettingsPage : public StageFixture {
public:
    static void SetUpTestSuite() {
        // The last argument 0 keeps a platform already set in the environment. The variable must
        // be set before the application is constructed, because Qt chooses its platform plug-in
        // there.
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        app_ = new ui::UiApp(g_argc, g_argv, "QorXyzSettingsTest");
    }
    static void TearDownTestSuite() {
        delete app_;
        app_ = nullptr;
    }
    SettingsPage() { parent_ = std::make_unique<QWidget>(); }
    ~SettingsPage() override {
        // The kernel stops while the parent window still exists; only then does the parent delete
        // its child widgets. Deferred deletes are flushed by hand, since no event loop runs here
        // to deliver them.
        StopKernel();
        parent_.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // Properties does not hand back the page, so it is looked for among all descendants of
    // parent_: the first widget that belongs to a Dialog. The result is null if there is none, so
    // callers assert on it.
    ui::Dialog* Open(IQorObject* stage) {
        EXPECT_EQ(stage->Properties(ui::toHandle(parent_.get()), 2, nullptr), kOk);
        for (QWidget* w : parent_->findChildren<QWidget*>())
            if (ui::Dialog* d = ui::Dialog::FromWindow(w)) return d;
        return nullptr;
    }
    static std::string Text(ui::Dialog* d, int id) { return ui::GetWindowText(d->GetDlgItem(id)); }

    static ui::UiApp* app_;
    std::unique_ptr<QWidget> parent_;
};

ui::UiApp* SettingsPage::app_ = nullptr;

// The layout audit of the settings page of a stage with long limits, in a host window of its own.
TEST_F(SettingsPage, ThePageFitsItsTexts) {
    Sim(sim::StageModel::kTango);
    IQorController* stage = Stage(2, [&](IQorObject* o) {
        // The order is lower x, upper x, lower y, upper y.
        double* limits = Param<double>(o, "Limits", PARAM_DOUBLE);
        limits[0] = -123456.5, limits[1] = 123456.5, limits[2] = -98765.25, limits[3] = 98765.25;
    });
    ui::audit::LayoutAudit audit("xyz-stage", {});
    audit.Window("15000", "XYZ stage page", [&](const ui::audit::LayoutAudit::Check& check) {
        // Open() builds the page under parent_, so the host window has to replace that member. A
        // failed ASSERT_NE leaves only this lambda.
        parent_ = std::make_unique<QWidget>();
        parent_->resize(800, 600);
        parent_->show();
        ui::Dialog* page = Open(stage);
        ASSERT_NE(page, nullptr);
        check(page->window());
        parent_.reset();
    });
    EXPECT_TRUE(audit.findings().empty()) << ui::audit::Describe(audit.findings());
    EXPECT_TRUE(audit.unusedExceptions().empty());
}

TEST_F(SettingsPage, ShowsTheParametersAndWritesEachChangeBack) {
    Sim(sim::StageModel::kTango);
    IQorController* stage = Stage(2, [&](IQorObject* o) {
        *Param<std::uint32_t>(o, "ComPort", PARAM_UINT32) = 5;
        // The page shows just the sign of a scale, as the "inverted" box; the size 2 is lost once
        // the box is clicked.
        Param<double>(o, "Scale", PARAM_DOUBLE)[0] = -2;
        Param<double>(o, "Accel", PARAM_DOUBLE)[1] = 2.5;
        *Param<std::int32_t>(o, "Calibr", PARAM_INT32) = 8 | 2;
        double* limits = Param<double>(o, "Limits", PARAM_DOUBLE);
        limits[0] = 1, limits[1] = 2, limits[2] = 3, limits[3] = 4;
    });
    ui::Dialog* page = Open(stage);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(ui::GetCurSel(page->GetDlgItem(15000)), 2);
    // Entries count from 0 and ports from 1, so COM5 is entry 4.
    EXPECT_EQ(ui::GetCurSel(page->GetDlgItem(15001)), 4);
    // "Calibr" is 10 here: bit 3 switches the calibration on and the low bits hold mode 2, which
    // is the entry shown.
    EXPECT_EQ(ui::GetCurSel(page->GetDlgItem(15002)), 2);
    EXPECT_TRUE(ui::IsDlgButtonChecked(page->window(), 15011)); // three axes
    EXPECT_TRUE(ui::IsDlgButtonChecked(page->window(), 15020)); // x inverted
    EXPECT_FALSE(ui::IsDlgButtonChecked(page->window(), 15021));
    EXPECT_EQ(Text(page, 15009), ""); // no acceleration: empty
    EXPECT_EQ(Text(page, 15023), "2.5");
    EXPECT_EQ(Text(page, 15015), "0.4");
    EXPECT_EQ(Text(page, 15014), "0.1");

    auto calibr = [&] { return *Param<std::int32_t>(stage, "Calibr", PARAM_INT32); };
    auto limits = [&] {
        const double* l = Param<double>(stage, "Limits", PARAM_DOUBLE);
        return std::vector<double>(l, l + 4);
    };
    Choose(page, 15002, 2); // the same mode: the limits stay
    EXPECT_EQ(calibr(), 8 | 2);
    EXPECT_EQ(limits(), (std::vector<double>{1, 2, 3, 4}));
    Choose(page, 15002, 5); // another mode forgets the limits
    EXPECT_EQ(calibr(), 8 | 5);
    EXPECT_EQ(limits(), (std::vector<double>{0, 0, 0, 0}));
    // 13 without bit 3 leaves 5, so the list shows entry 0 although the parameter still holds mode
    // 5.
    Choose(page, 15002, 0); // "Off" keeps the mode, clears bit 3
    EXPECT_EQ(calibr(), 5);
    EXPECT_EQ(ui::GetCurSel(page->GetDlgItem(15002)), 0);

    Click(page, 15020); // x no longer inverted: the scale becomes +1
    const double* scale = Param<double>(stage, "Scale", PARAM_DOUBLE);
    EXPECT_EQ(std::vector<double>(scale, scale + 3), (std::vector<double>{1, 1, 1}));
    Click(page, 15011);
    EXPECT_EQ(*Param<std::uint32_t>(stage, "Axes", PARAM_UINT32), 2u);
    Choose(page, 15001, 0);
    EXPECT_EQ(*Param<std::uint32_t>(stage, "ComPort", PARAM_UINT32), 1u);
    ui::SetWindowText(page->GetDlgItem(15009), ""); // empty: no acceleration
    // Setting a text writes nothing by itself; the parameters change when a field loses the focus.
    ui::SetWindowText(page->GetDlgItem(15005), "3.5");
    page->OnCommand(15005, ui::EN_KILLFOCUS);
    EXPECT_EQ(Param<double>(stage, "Shift", PARAM_DOUBLE)[0], 3.5);
    EXPECT_EQ(Param<double>(stage, "Accel", PARAM_DOUBLE)[0], 0);
    EXPECT_EQ(Text(page, 15009), "");
}

// A field that is no whole number in its range writes nothing back, none of the other fields
// either, and gives one message naming it; the text stays for the operator to mend.
TEST_F(SettingsPage, AFieldThatIsNoNumberWritesNothing) {
    Sim(sim::StageModel::kTango);
    IQorController* stage = Stage(2, [&](IQorObject*) {});
    ui::Dialog* page = Open(stage);
    ASSERT_NE(page, nullptr);
    // The texts cover overflow (1e999), underflow (1e-400), trailing characters (12,5), no number
    // at all, and numbers out of range: a pitch of 0 or an acceleration of -2. An empty pitch is
    // refused, whereas an empty acceleration means none.
    struct Case {
        int field;
        const char* text;
        const char* named;
    } cases[] = {
        {15009, "1e999", "Acceleration X"},
        {15009, "12,5", "Acceleration X"},
        {15023, "abc", "Acceleration Y"},
        {15008, "1e-400", "Speed X"},
        {15005, "-1e999", "Backlash X"},
        {15015, "0", "Pitch XY"},
        {15014, "", "Pitch Z"},
        {15013, "nan", "Joystick"},
        {15009, "-2", "Acceleration X"},
    };
    std::vector<std::string> boxes;
    // The responder holds a reference to boxes, so the previous one is put back at the end of the
    // test.
    auto previous = ui::PromptService::setResponder([&](ui::Prompt& p) {
        if (p.kind == ui::Prompt::MessageBox) boxes.push_back(p.text);
        return p.kind == ui::Prompt::MessageBox ? ui::IDOK : -1;
    });
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " in " + c.named);
        const std::string before = Text(page, c.field);
        ui::SetWindowText(page->GetDlgItem(c.field), c.text);
        ui::SetWindowText(page->GetDlgItem(15007), "4.5"); // a good change beside it
        boxes.clear();
        page->OnCommand(c.field, ui::EN_KILLFOCUS);
        EXPECT_EQ(Param<double>(stage, "Accel", PARAM_DOUBLE)[0], 0);
        EXPECT_EQ(Param<double>(stage, "Accel", PARAM_DOUBLE)[1], 0);
        // The valid 4.5 for the z backlash must not arrive either: one bad field holds back the
        // whole page.
        EXPECT_EQ(Param<double>(stage, "Shift", PARAM_DOUBLE)[2], 0); // not written either
        EXPECT_EQ(Param<double>(stage, "Pitch", PARAM_DOUBLE)[0], 0.4);
        EXPECT_EQ(Text(page, c.field), c.text);
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_NE(boxes[0].find(c.named), std::string::npos) << boxes[0];
        // Both texts are put back so that the next case has a single bad field and its message can
        // name only that one.
        ui::SetWindowText(page->GetDlgItem(c.field), before);
        ui::SetWindowText(page->GetDlgItem(15007), "0");
    }
    ui::PromptService::setResponder(previous);
}

} // namespace
} // namespace qor::test
