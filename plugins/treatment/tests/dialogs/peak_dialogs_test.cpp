// The peak panel (17000) and table dialog (17049) on the offscreen platform, driven by control id,
// over a kernel with the data-object module and the peak objects of the test program.
#include <QAbstractButton>
#include <QAbstractSlider>
#include <QPixmap>
#include <QTableWidget>
#include <QWidget>
#include <cmath>
#include <functional>

#include "dialogs/dialog_controls.h"
#include "peak.h"
#include "peak_dialogs.h"
#include "peak_painter.h"
#include "qor/os/text.h"
#include "qor/sim/plugin_tree.h"
#include "qor/ui/app.h"
#include "qor/ui/dialog.h"
#include "qor/ui/message.h"
#include "qor/ui/testing/layout_audit.h"
#include "qor/ui/window.h"
#include "treatment_fixture.h"

namespace qor::test {
namespace {

namespace res = qor::os::res;

// Drives the peak panel and the table, options and functions windows it opens, and checks the
// data's "Peak" table, the commander and the peak painter. Activate shows a spectrum, Open sends
// command 0 to the commander and takes the panel, and a click on Search or Fit starts work that
// RunIdle carries out before the results are read. Button states are checked after Idle, which
// makes the panel follow the active data. The options and functions windows are modal, so Answer
// has to install its responder before the click that opens them; TearDown removes it.
class PeakDialogsTest : public TreatmentTest {
protected:
    // An application object is made only if the process has none yet; its arguments are static so
    // that they last as long as it does.
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "treatment_peak_dialogs";
        static char* argv[] = {name, nullptr};
        if (!ui::UiApp::instance()) new ui::UiApp(argc, argv, "QorPeakDialogs");
        peak::InstallPeakDialogs();
    }
    // The peak objects come from the factories registered here, which must be in place before the
    // start. Baselines and the pickers come from the two plugins loaded by name.
    void SetUp() override {
        TestFactories()["Commander.Peak"] = [] { return new peak::PeakCommander(); };
        TestFactories()["Painter.Peak"] = [] { return new peak::PeakPainter(false); };
        StartTreatments({"QorBaseline.so", "QorPickers.so"});
    }
    // The responder holds pointers and references to locals of the finished test, so it must not
    // be called again.
    void TearDown() override {
        ui::PromptService::setResponder({});
        K().SetActiveArea(nullptr);
    }
    // Answers the modal dialog `id`: `act` sees it (and may set its controls), then it gets `answer`.
    static void Answer(int id, std::function<void(ui::Dialog&)> act, int answer, int* seen) {
        // The lambda keeps copies of act, id and answer, but seen is a pointer: the caller's
        // counter has to live until the click is over. Any other prompt gets -1 and is not
        // counted, so a test that expects seen to be 1 also notices a dialog that never came.
        ui::PromptService::setResponder([=](ui::Prompt& p) -> int {
            if (p.kind != ui::Prompt::ModalDialog || p.dialogId != id) return -1;
            ++*seen;
            // Runs while the dialog is still open, so what it sets in the controls is there when
            // the answer closes the dialog.
            act(*p.dialog);
            return answer;
        });
    }
    peak::PeakCommander* Commander() {
        return static_cast<peak::PeakCommander*>(static_cast<IQorCommander*>(Object("Commander.Peak")));
    }
    // Returns the panel of this commander, or null when the command opened none.
    QWidget* Open() {
        Commander()->OnCommand(0, nullptr);
        return peak::PanelWindow(*Commander());
    }
    // The state written for id -1 is not used; the call is made for the refresh of the panel's
    // buttons.
    void Idle() {
        std::int32_t state = 0;
        Commander()->OnUpdateCommand(-1, nullptr, &state);
    }
    void Activate(IQorDataMatrix* d) { ShowActive(area_, d); }
    // Counts one row for a band found. The table must exist; after Clear it is still there with 0
    // rows.
    std::int32_t Rows(IQorObject* data) {
        std::int32_t rows = 0;
        Table(data, "Peak")->GetSize(&rows, nullptr);
        return rows;
    }
    // Two bands: heights 100 and 20.
    IQorDataMatrix* TwoBands() {
        // The centres, 30 and 80, fall on samples, so the peaks reach their full heights. Halfway
        // between them both terms are practically zero, so the bands do not disturb each other and
        // a search level is easy to reason about: the small band stands at 20 % of the large one.
        std::vector<float> v(120);
        for (std::size_t i = 0; i < v.size(); ++i) {
            const double x = static_cast<double>(i);
            v[i] = static_cast<float>(100 * std::exp(-std::pow((x - 30) / 4, 2)) +
                                      20 * std::exp(-std::pow((x - 80) / 4, 2)));
        }
        return Spectrum(v, 0.0, 1.0);
    }
    static inline ListArea area_; // the kernel's view list keeps it to the end
};

TEST_F(PeakDialogsTest, TypedLevelSearchesAndTheSlidersStartSearches) {
    IQorDataMatrix* d = TwoBands();
    Activate(d);
    QWidget* w = Open();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(ui::GetWindowText(w), "Peaks");
    Idle();
    EXPECT_TRUE(Enabled(w, 17000));
    for (int id : {17001, 17002, 17040, 17006, 17005})
        EXPECT_FALSE(Enabled(w, id)) << id; // nothing to approximate, fit, convert, init or clear
    // Typed straight into the boxes with no slider moved, so the search has to read the texts and
    // not a stored slider position.
    ui::SetDlgItemText(w, 17039, "Gauss()");
    ui::SetDlgItemText(w, 17034, "25");
    ui::SetDlgItemText(w, 17035, "4");
    Click(w, 17000); // Search with Level 25 before the slider moved
    // Read right after the click, before any idle step: the word is set when the search is
    // started, not when it ends.
    EXPECT_EQ(peak::LastPanelStartWord(), 0x6200000u);
    RunIdle(1000);
    EXPECT_EQ(Rows(d), 1); // the band of height 20 lies below 25 %
    EXPECT_EQ(Commander()->param[0], 25u);
    // The slider has taken over the typed level.
    EXPECT_EQ(ui::GetPos(ui::GetDlgItem(w, 17042)), 25);
    Idle();
    EXPECT_TRUE(Enabled(w, 17001) && Enabled(w, 17002) && Enabled(w, 17040) && Enabled(w, 17005));

    auto* slider = qobject_cast<QAbstractSlider*>(ui::GetDlgItem(w, 17042));
    ASSERT_NE(slider, nullptr);
    // Holding the slider down before changing its value makes Qt report a drag. The two changes
    // and the release are three separate notifications, and the panel must start a search with a
    // different word for each.
    slider->setSliderDown(true);
    slider->setValue(10);
    EXPECT_EQ(peak::LastPanelStartWord(), 0x6200000u); // the first notification of a drag
    slider->setValue(12);
    EXPECT_EQ(peak::LastPanelStartWord(), 0x7600000u); // later ones
    slider->setSliderDown(false);
    EXPECT_EQ(peak::LastPanelStartWord(), 0x7200000u); // the release
    // The level is now 12, so the band at 20 % counts as well and the table grows from one row to
    // two.
    RunIdle(1000);
    EXPECT_EQ(ui::GetDlgItemText(w, 17034), "12");
    EXPECT_EQ(Rows(d), 2);

    Click(w, 17002); // Fit
    EXPECT_EQ(peak::LastPanelStartWord(), 0xE200002u);
    // A fit takes many more steps than a search, hence the higher limit.
    RunIdle(100000);
    Idle();
    // The box must show the commander's error with six digits, made by the same formatting
    // function.
    EXPECT_EQ(ui::GetDlgItemText(w, 17038), os::FormatG(Commander()->fitError, 6));
    if (const std::string out = sim::TestOutputPath("treatment_peak_panel.png"); !out.empty())
        w->grab().save(QString::fromStdString(out));
    Click(w, 17005); // Clear
    // Checked without idle steps in between: Clear takes effect within the click.
    EXPECT_EQ(Rows(d), 0);
    EXPECT_EQ(LastHistory(d).first, "Peak:Clear");
}

// The layout audit of the panel with a fit error in it.
TEST_F(PeakDialogsTest, PanelFitsItsTexts) {
    Activate(TwoBands());
    ui::audit::LayoutAudit audit("treatment");
    audit.Window("17000", {}, [&](const ui::audit::LayoutAudit::Check& check) {
        QWidget* w = Open();
        ASSERT_NE(w, nullptr);
        ui::SetDlgItemText(w, 17034, "25");
        // A negative number with six digits and an exponent gives a long text, which tests the
        // width of the box better than a plain one.
        ui::SetDlgItemText(w, 17038, os::FormatG(-1.23456789e-13, 6));
        check(w);
        if (ui::Dialog* d = ui::Dialog::FromWindow(w)) d->DestroyWindow(); // built again at the next font
    });
    EXPECT_TRUE(audit.findings().empty()) << ui::audit::Describe(audit.findings());
}

// The layout audit of the panel's "Options..." (over an area with its peak painter) and
// "Functions..." windows, with two user functions of long formulas.
TEST_F(PeakDialogsTest, OptionsAndShapesFitTheirTexts) {
    // The shared area_ will not do here: the painter has to be a child of an area that the kernel
    // made itself.
    TestFactories()["Area.List"] = [] { return new ListArea(); };
    auto* area = static_cast<ListArea*>(static_cast<IQorArea*>(Object("Area.List")));
    area->data = {TwoBands()};
    K().SetActiveArea(area);
    ASSERT_NE(Object("Painter.Peak", area), nullptr);
    ui::audit::LayoutAudit audit("treatment");
    // Pairs of dialog id and the button that opens it. For the options both are 17023; the
    // functions dialog 17046 is opened by button 17025.
    for (const auto& window : {std::pair{17023, 17023}, std::pair{17046, 17025}}) {
        const int id = window.first, button = window.second;
        audit.Window(std::to_string(id), {}, [&](const ui::audit::LayoutAudit::Check& check) {
            QWidget* w = Open();
            ASSERT_NE(w, nullptr);
            int seen = 0;
            // Installed before the click below, which does not return until the modal dialog has
            // been answered.
            Answer(
                id,
                [&](ui::Dialog& dlg) {
                    // Control ids count within their own dialog: 17034 is the level box on the
                    // panel but a function's name here, and 17040 is Convert there but a formula
                    // here.
                    if (id == 17046) {
                        ui::SetWindowText(dlg.GetDlgItem(17034), "Triangle");
                        ui::SetWindowText(dlg.GetDlgItem(17040), "a*max(0,1-abs(x-p)/w)+b*exp(-((x-p)/w)^2)");
                        ui::SetWindowText(dlg.GetDlgItem(17039), "Box");
                        ui::SetWindowText(dlg.GetDlgItem(17045), "a*(abs(x-p)<w)");
                    }
                    // The audit has to look now, while the modal dialog is open; after the click
                    // it is gone.
                    check(dlg.window());
                },
                res::IDCANCEL, &seen);
            // The answer is Cancel, so the long formulas do not reach the commander and the next
            // font starts from the same state.
            Click(w, button);
            if (ui::Dialog* d = ui::Dialog::FromWindow(w)) d->DestroyWindow(); // built again at the next font
        });
    }
    EXPECT_TRUE(audit.findings().empty()) << ui::audit::Describe(audit.findings());
    EXPECT_TRUE(audit.unusedExceptions().empty());
}

TEST_F(PeakDialogsTest, FitNeedsBandsOrTheBaselineBox) {
    IQorDataMatrix* d = TwoBands();
    auto* b = static_cast<IQorBaseline*>(Object("Baseline", d));
    // Two points at height 0, from x = 0 to x = 119, span the 120 samples.
    const float points[] = {0, 0, 119, 0};
    b->SetPoints(points, 2);
    Activate(d);
    QWidget* w = Open();
    ASSERT_NE(w, nullptr);
    Idle();
    // No search has run, so there are no bands, and the baseline alone does not enable Fit yet.
    EXPECT_FALSE(Enabled(w, 17002));
    EXPECT_TRUE(Enabled(w, 17040)); // Convert: a baseline is enough
    Click(w, 17044);                // the "Baseline" box
    // Needed after the click: the Fit button changes with the update, not with the box itself.
    Idle();
    EXPECT_TRUE(Enabled(w, 17002));
}

TEST_F(PeakDialogsTest, TableCopyGivesTabSeparatedTextAndPasteMakesATable) {
    IQorDataMatrix* d = TwoBands();
    Activate(d);
    QWidget* w = Open();
    ASSERT_NE(w, nullptr);
    ui::SetDlgItemText(w, 17039, "Gauss()");
    ui::SetDlgItemText(w, 17035, "4");
    Click(w, 17000);
    RunIdle(1000);
    // No level was typed, so the search ran with the panel's own, which lies below the small
    // band's 20 %.
    ASSERT_EQ(Rows(d), 2);
    IQorTable* t = Table(d, "Peak");
    // Limits for the position of the first band, which lies at 30. The second row gets none and
    // shows 0 in both columns of the copied text.
    float lo = 20, hi = 40;
    std::int32_t row = 0;
    t->SetCell(nullptr, &row, "pMin", nullptr, &lo, CELL_FLOAT);
    // SetCell takes the row by address, so it is set anew before the next call.
    row = 0;
    t->SetCell(nullptr, &row, "pMax", nullptr, &hi, CELL_FLOAT);
    // The table is not modal: it stays open while the test changes the active data and clicks in
    // it.
    Click(w, 17003); // Peaks...
    QWidget* table = peak::TableDialogWindow();
    ASSERT_NE(table, nullptr);
    EXPECT_FALSE(Enabled(table, 17002)); // nothing copied yet
    Click(table, 17001);                 // Copy
    const std::string text = peak::LastCopiedText();
    const std::string header = text.substr(0, text.find('\n'));
    // A variable's limit columns follow it, also when they were added to the table later.
    EXPECT_EQ(text, "p\tFix\tMin\tMax\ta\tFix\tw\tFix\tFormula\t\n"
                    "30\t0\t20\t40\t100\t0\t8\t0\tGauss()\t\n"
                    "80\t0\t0\t0\t20\t0\t8\t0\tGauss()\t\n");
    EXPECT_NE(text.find("Gauss()\t"), std::string::npos);
    // Copy enables Paste at once, with no idle update in between.
    EXPECT_TRUE(Enabled(table, 17002));
    if (const std::string out = sim::TestOutputPath("treatment_peak_table.png"); !out.empty())
        table->grab().save(QString::fromStdString(out));
    // Paste onto a spectrum without a table makes one
    IQorDataMatrix* other = TwoBands();
    // Paste goes to the data active at the time of the click, not to the data that the table was
    // opened on.
    Activate(other);
    Click(table, 17002);
    IQorObject* pasted = nullptr;
    // Looked up directly and not through Rows, so that a table that was not made shows as a failed
    // result code.
    ASSERT_EQ(K().LookupObject("Table", "Peak", nullptr, &pasted, other, nullptr), kOk);
    std::int32_t rows = 0;
    static_cast<IQorTable*>(pasted)->GetSize(&rows, nullptr);
    EXPECT_EQ(rows, 2);
    // A limit or fix column is headed without its variable's name; its place after the variable
    // tells which one it belongs to.
    EXPECT_EQ(peak::PeakColumnTitle("pFix"), "Fix");
    EXPECT_EQ(peak::PeakColumnTitle("VarAdd"), "Copy");
}

// The table opens with every heading and value readable, at the default font and a larger one;
// after a fit, the value that the fit left on its limit (the first band's position, held below
// its centre by its maximum) is marked with its row, and nothing else is.
TEST_F(PeakDialogsTest, TheTableShowsItsValuesWholeAndMarksAValueTheFitLeftOnALimit) {
    IQorDataMatrix* d = TwoBands();
    Activate(d);
    QWidget* w = Open();
    ASSERT_NE(w, nullptr);
    ui::SetDlgItemText(w, 17039, "Gauss()");
    ui::SetDlgItemText(w, 17035, "4");
    Click(w, 17000); // Search
    RunIdle(1000);
    ASSERT_EQ(Rows(d), 2);
    IQorTable* t = Table(d, "Peak");
    // The fit wants to move the position to 30 but may go no further than 29, so it ends on the
    // upper limit. The lower limit of 20 is far away and must not be marked.
    float lo = 20, hi = 29; // the band lies at 30
    std::int32_t row = 0;
    t->SetCell(nullptr, &row, "pMin", nullptr, &lo, CELL_FLOAT);
    row = 0;
    t->SetCell(nullptr, &row, "pMax", nullptr, &hi, CELL_FLOAT);
    Click(w, 17002); // Fit
    RunIdle(100000);
    float p0 = 0, p1 = 0;
    row = 0;
    t->GetCell(nullptr, &row, "p", nullptr, &p0, CELL_FLOAT);
    row = 1;
    t->GetCell(nullptr, &row, "p", nullptr, &p1, CELL_FLOAT);
    // An exact comparison is right: a value stopped by its limit is the limit itself, and 29 has
    // an exact float.
    ASSERT_EQ(p0, 29.0f);
    // The second band has no limits and stays at its true position, which shows that the stop at
    // 29 came from the limit.
    ASSERT_NEAR(p1, 80.0f, 0.1f);

    ui::audit::LayoutAudit audit("treatment");
    // The fit is done once, outside the lambda; for a further font just the table window is opened
    // again on the same results.
    audit.Window("17049", {}, [&](const ui::audit::LayoutAudit::Check& check) {
        Click(w, 17003); // Peaks...
        QWidget* table = peak::TableDialogWindow();
        ASSERT_NE(table, nullptr);
        auto* grid = qobject_cast<QTableWidget*>(ui::GetDlgItem(table, 17049));
        ASSERT_NE(grid, nullptr);
        // The audit of the items looks for headings and values cut off within the grid; check
        // covers the window as a whole.
        EXPECT_TRUE(ui::audit::CheckItems(grid).empty()) << ui::audit::Describe(ui::audit::CheckItems(grid));
        check(table);
        // The marks: the first row tinted, its "p" and its "Max" (the limit p holds) with the tip;
        // nothing in the second row.
        for (int r = 0; r < grid->rowCount(); ++r)
            for (int c = 0; c < grid->columnCount(); ++c) {
                const QTableWidgetItem* cell = grid->item(r, c);
                ASSERT_NE(cell, nullptr);
                const QString column = grid->horizontalHeaderItem(c)->text();
                // Only p was given limits, so the heading "Max" occurs once and names the right
                // column without its variable.
                const bool atLimit = r == 0 && (column == "p" || column == "Max");
                // The tint covers the whole first row, while the tip belongs to two of its cells.
                // A cell without a mark has no brush and an empty tip.
                EXPECT_EQ(cell->background().style() != Qt::NoBrush, r == 0) << r << "," << c;
                EXPECT_EQ(cell->toolTip().toStdString(),
                          atLimit ? "The fit stopped p at its upper limit (29)." : "")
                    << r << "," << c;
            }
        if (const std::string out = sim::TestOutputPath("treatment_peak_table_limits.png"); !out.empty())
            table->grab().save(QString::fromStdString(out));
        // The table must be closed here, so that the next click on Peaks... builds it with the new
        // font.
        if (ui::Dialog* dialog = ui::Dialog::FromWindow(table)) dialog->DestroyWindow();
    });
    EXPECT_TRUE(audit.findings().empty()) << ui::audit::Describe(audit.findings());

    // A value changed since the fit is no longer marked.
    float moved = 28;
    row = 0;
    // 28 lies inside the limits and is no longer where the fit stopped, so a table opened now must
    // show no mark on this row.
    t->SetCell(nullptr, &row, "p", nullptr, &moved, CELL_FLOAT);
    Click(w, 17003);
    QWidget* table = peak::TableDialogWindow();
    ASSERT_NE(table, nullptr);
    auto* grid = qobject_cast<QTableWidget*>(ui::GetDlgItem(table, 17049));
    ASSERT_NE(grid, nullptr);
    for (int c = 0; c < grid->columnCount(); ++c)
        EXPECT_EQ(grid->item(0, c)->background().style(), Qt::NoBrush) << c;
    if (ui::Dialog* dialog = ui::Dialog::FromWindow(table)) dialog->DestroyWindow();
}

TEST_F(PeakDialogsTest, OptionsEditTheActiveAreasPeakPainter) {
    // An area the kernel knows (the painter is its child), showing the spectrum.
    TestFactories()["Area.List"] = [] { return new ListArea(); };
    // Object returns a general interface, so the cast goes through IQorArea to the test's own area
    // type, whose data can be filled directly.
    auto* area = static_cast<ListArea*>(static_cast<IQorArea*>(Object("Area.List")));
    area->data = {TwoBands()};
    K().SetActiveArea(area);
    // The cast is checked at run time, so a painter of another type ends the test at the
    // assertion.
    auto* painter = dynamic_cast<peak::PeakPainter*>(static_cast<IQorPainter*>(Object("Painter.Peak", area)));
    ASSERT_NE(painter, nullptr);
    QWidget* w = Open();
    ASSERT_NE(w, nullptr);
    auto checked = [](ui::Dialog& dlg, int id) { return ui::GetCheck(dlg.GetDlgItem(id)) == 1; };
    struct Case {
        const char* what;
        // Word 0 holds the check boxes as bits; words 1 and 2 are the entries chosen in the lists
        // 17047 and 17048.
        std::uint32_t start[3];
        std::function<void(ui::Dialog&)> act;
        int answer;
        std::uint32_t expected[3];
    };
    // In the third case no box shows bit 0x80000. Checking 17015 adds 2, so 0x80001 must become
    // 0x80003; a dialog that rebuilt the word from its boxes alone would lose the high bit.
    const Case cases[] = {
        {"as shown", {0x70F, 0, 2}, [](ui::Dialog&) {}, res::IDOK, {0x70F, 0, 2}},
        {"residual on, sum and multicolour off, format 3 with 2 decimals",
         {0x70F, 0, 2},
         [](ui::Dialog& dlg) {
             // Traced on 0x70F: 17018 adds 0x10 and gives 0x71F, 17017 takes away 8 and leaves
             // 0x717, 17020 takes away 0x200 and leaves 0x517.
             ui::SetCheck(dlg.GetDlgItem(17018), 1);
             ui::SetCheck(dlg.GetDlgItem(17017), 0);
             ui::SetCheck(dlg.GetDlgItem(17020), 0);
             ui::SetCurSel(dlg.GetDlgItem(17047), 1);
             ui::SetCurSel(dlg.GetDlgItem(17048), 3);
         },
         res::IDOK,
         {0x517, 1, 3}},
        {"bits above 10 are kept",
         {0x80001, 6, 6},
         [](ui::Dialog& dlg) { ui::SetCheck(dlg.GetDlgItem(17015), 1); },
         res::IDOK,
         {0x80003, 6, 6}},
        {"cancelled",
         {0x70F, 0, 2},
         [](ui::Dialog& dlg) {
             // Both changes are made before Cancel, so a dialog that wrote to the painter at once
             // would be caught.
             ui::SetCheck(dlg.GetDlgItem(17014), 0);
             ui::SetCurSel(dlg.GetDlgItem(17047), 5);
         },
         res::IDCANCEL,
         {0x70F, 0, 2}},
    };
    for (const Case& c : cases) {
        // The words are set before the click because the dialog fills its controls from the
        // painter when it opens. This also removes what the previous case left.
        std::copy(std::begin(c.start), std::end(c.start), painter->showMode);
        int seen = 0;
        bool shown[8] = {};
        // -2 is no valid entry and also differs from -1 for nothing chosen, so lists that were
        // never read do not pass by chance.
        int format = -2, decimals = -2;
        Answer(
            17023,
            [&](ui::Dialog& dlg) {
                // The order matches the bits array below: box i is compared with bits[i].
                const int ids[] = {17014, 17015, 17016, 17017, 17018, 17019, 17020, 17021};
                for (int i = 0; i < 8; ++i)
                    shown[i] = checked(dlg, ids[i]);
                // The controls are read before act changes them, so these are the values the
                // dialog opened with.
                format = ui::GetCurSel(dlg.GetDlgItem(17047));
                decimals = ui::GetCurSel(dlg.GetDlgItem(17048));
                c.act(dlg);
                if (const std::string out = sim::TestOutputPath("treatment_peak_options.png"); !out.empty())
                    dlg.window()->grab().save(QString::fromStdString(out));
            },
            c.answer, &seen);
        Click(w, 17023);
        EXPECT_EQ(seen, 1) << c.what;
        // The masks are not in one run: after 0x10 the next box stands for 0x100, so the bit
        // cannot be worked out from the box number alone.
        const bool bits[8] = {bool(c.start[0] & 1),     bool(c.start[0] & 2),    bool(c.start[0] & 4),
                              bool(c.start[0] & 8),     bool(c.start[0] & 0x10), bool(c.start[0] & 0x100),
                              bool(c.start[0] & 0x200), bool(c.start[0] & 0x400)};
        for (int i = 0; i < 8; ++i)
            EXPECT_EQ(shown[i], bits[i]) << c.what << " box " << i;
        EXPECT_EQ(format, static_cast<int>(c.start[1])) << c.what;
        EXPECT_EQ(decimals, static_cast<int>(c.start[2])) << c.what;
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(painter->showMode[k], c.expected[k]) << c.what << " word " << k;
    }
    // The pens and the font keep their records through the picker.
    painter->pens[2].v[3] = 0x00123456;
    painter->font.lfHeight = -21;
    int seen = 0;
    // Nothing is changed, but the answer is OK, so the dialog does write its settings back to the
    // painter.
    Answer(
        17023, [](ui::Dialog&) {}, res::IDOK, &seen);
    Click(w, 17023);
    EXPECT_EQ(seen, 1);
    EXPECT_EQ(painter->pens[2].v[3], 0x00123456u);
    EXPECT_EQ(painter->font.lfHeight, -21);
}

TEST_F(PeakDialogsTest, ShapesSetTheUserFunctionsOfThePanel) {
    IQorDataMatrix* d = TwoBands();
    Activate(d);
    QWidget* w = Open();
    ASSERT_NE(w, nullptr);
    QWidget* combo = ui::GetDlgItem(w, 17039);
    // The list starts with four functions; the user's own are added behind them at index 4 and up.
    ASSERT_EQ(ui::GetItemCount(combo), 4);
    // Chosen before the dialog opens, to see that refilling the list does not change the choice.
    ui::SetDlgItemText(w, 17039, "Loren()");
    int seen = 0;
    Answer(
        17046,
        [](ui::Dialog& dlg) {
            ui::SetWindowText(dlg.GetDlgItem(17034), "Tri");
            ui::SetWindowText(dlg.GetDlgItem(17040), "a*max(0,1-abs(x-p)/w)");
            ui::SetWindowText(dlg.GetDlgItem(17039), "Box");
            ui::SetWindowText(dlg.GetDlgItem(17045), "a*(abs(x-p)<w)");
            if (const std::string out = sim::TestOutputPath("treatment_peak_shapes.png"); !out.empty())
                dlg.window()->grab().save(QString::fromStdString(out));
        },
        res::IDOK, &seen);
    Click(w, 17025);
    EXPECT_EQ(seen, 1);
    // Names and formulas alternate, two entries to a slot. The first slot is entries 0 and 1, the
    // last one 10 and 11, and the four unused slots between them stay as empty strings instead of
    // being closed up.
    const std::vector<std::string> expected = {"Tri", "a*max(0,1-abs(x-p)/w)", "", "", "", "", "", "", "", "",
                                               "Box", "a*(abs(x-p)<w)"};
    EXPECT_EQ(Commander()->shapes, expected);
    // Four functions plus the two named ones: empty slots add nothing to the list, so Box follows
    // Tri directly although its slot is the last.
    ASSERT_EQ(ui::GetItemCount(combo), 6);
    EXPECT_EQ(ui::GetItemText(combo, 4), "Tri");
    EXPECT_EQ(ui::GetItemText(combo, 5), "Box");
    EXPECT_EQ(ui::GetWindowText(combo), "Loren()"); // the function chosen stays

    // The dialog shows the stored shapes; emptying a name takes it out of the list; Cancel keeps all.
    std::string shownName, shownFormula;
    Answer(
        17046,
        [&](ui::Dialog& dlg) {
            // Read from the dialog opened a second time, so the texts must come from what the
            // commander stored.
            shownName = ui::GetWindowText(dlg.GetDlgItem(17039));
            shownFormula = ui::GetWindowText(dlg.GetDlgItem(17045));
            ui::SetWindowText(dlg.GetDlgItem(17034), "");
        },
        res::IDCANCEL, &seen);
    Click(w, 17025);
    EXPECT_EQ(shownName, "Box");
    EXPECT_EQ(shownFormula, "a*(abs(x-p)<w)");
    // The name emptied in the dialog must not reach the commander after Cancel.
    EXPECT_EQ(Commander()->shapes, expected);
    EXPECT_EQ(ui::GetItemCount(combo), 6);
    Answer(
        17046, [](ui::Dialog& dlg) { ui::SetWindowText(dlg.GetDlgItem(17034), ""); }, res::IDOK, &seen);
    Click(w, 17025);
    // Emptying the name with OK is enough, although the formula's box was left as it was. Six
    // entries become five and Box moves from index 5 to 4.
    ASSERT_EQ(ui::GetItemCount(combo), 5);
    EXPECT_EQ(ui::GetItemText(combo, 4), "Box");
}

} // namespace
} // namespace qor::test
