// The "Baseline" dialog (16000) on the offscreen platform, driven by control id, over a kernel
// with the data-object module and the baseline objects of the test program.
#include <QAbstractButton>
#include <QComboBox>
#include <QPixmap>
#include <QWidget>
#include <filesystem>
#include <fstream>

#include "baseline.h"
#include "baseline_dialog.h"
#include "dialogs/dialog_controls.h"
#include "qor/sim/plugin_tree.h"
#include "qor/ui/app.h"
#include "qor/ui/dialog.h"
#include "qor/ui/testing/layout_audit.h"
#include "qor/ui/window.h"
#include "treatment_fixture.h"

namespace qor::test {
namespace {

// Drives the baseline dialog through its control ids and checks what happens to the data, the
// commander, the history and the undo entries. A test makes a spectrum, Activate shows it through
// the shared area_, Open sends command 0 to the commander and takes the window, and Idle sends the
// update after which the controls reflect the active data. Clicking Auto starts a treatment, so
// RunIdle has to run before its results are read. The area and the application object outlive a
// test, which is why TearDown clears the active area.
class BaselineDialogTest : public TreatmentTest {
protected:
    // argc, name and argv are static because the application object made here is not deleted and
    // may still use them after this function returns.
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "treatment_baseline_dialog";
        static char* argv[] = {name, nullptr};
        if (!ui::UiApp::instance()) new ui::UiApp(argc, argv, "QorBaselineDialog");
        baseline::InstallBaselineDialog();
    }
    // The factories are registered before StartTreatments, so the started kernel can make the
    // commander and the baselines by name.
    void SetUp() override {
        TestFactories()["Commander.Baseline"] = [] { return new baseline::BaselineCommander(); };
        TestFactories()["Baseline"] = [] { return new baseline::BaselineObject(); };
        RecordReports();
        StartTreatments();
    }
    // Without this the next test would start with this one's data active, and checks such as "no
    // active data" would fail.
    void TearDown() override { K().SetActiveArea(nullptr); }
    // The casts are unchecked and rely on the factory registered in SetUp. Tests set a field
    // through one call and read it through another, so they count on getting the same commander
    // again.
    baseline::BaselineCommander* Commander() {
        return static_cast<baseline::BaselineCommander*>(
            static_cast<IQorCommander*>(Object("Commander.Baseline")));
    }
    // Returns null when the commander has no window after the command; callers assert on it.
    QWidget* Open() {
        Commander()->OnCommand(0, nullptr);
        return baseline::BaselineDialogWindow(*Commander());
    }
    // Stands in for the program's idle update. The state written for id -1 is dropped; what
    // matters is that the dialog refreshes its controls.
    void Idle() {
        std::int32_t state = 0;
        Commander()->OnUpdateCommand(-1, nullptr, &state);
    }
    void Activate(IQorDataMatrix* d) { ShowActive(area_, d); }
    // A spectrum on a line (10 + i / 2), made active, and the dialog open on it with a fit of
    // two coefficients (a line).
    QWidget* OpenOnALine(std::vector<float>& v, IQorDataMatrix*& d, std::size_t points = 100) {
        // The vector belongs to the caller, so a test can compare the data with the original
        // values after a treatment or an undo.
        v.resize(points);
        // With 100 points the line runs from 10 to 59.5. Multiples of 0.5 of this size are exact
        // in a float, so the values hold no rounding of their own.
        for (std::size_t i = 0; i < v.size(); ++i)
            v[i] = static_cast<float>(10 + 0.5 * static_cast<double>(i));
        d = Spectrum(v, 0.0, 1.0);
        Activate(d);
        QWidget* w = Open();
        // ASSERT macros need a void function, so failure is passed on as null for the caller to
        // assert.
        if (!w) return nullptr;
        // The update comes before the choice below, so that the controls have already taken over
        // the active data's settings when the degree is picked.
        Idle();
        Select(w, 16008, 2);
        return w;
    }
    // Qt signals a change only when the index differs from the current one, so choosing the entry
    // already shown has no effect on the dialog.
    static void Select(QWidget* dialog, int id, int index) {
        auto* c = qobject_cast<QComboBox*>(ui::GetDlgItem(dialog, id));
        ASSERT_NE(c, nullptr) << id;
        c->setCurrentIndex(index);
    }
    // Qt gives -1 for a combo box with nothing chosen; -2 keeps a missing control apart from that.
    static int Selected(QWidget* dialog, int id) {
        auto* c = qobject_cast<QComboBox*>(ui::GetDlgItem(dialog, id));
        return c ? c->currentIndex() : -2;
    }
    // Looks for a baseline that has the data as its parent. It does not make one, so null means
    // that the data has none.
    IQorBaseline* BaselineOf(IQorObject* data) {
        IQorObject* b = nullptr;
        if (Failed(K().LookupObject("Baseline", nullptr, nullptr, &b, data, nullptr))) return nullptr;
        return static_cast<IQorBaseline*>(b);
    }
    static inline ListArea area_; // the kernel's view list keeps it to the end
};

// The layout audit of the baseline dialog over a spectrum.
TEST_F(BaselineDialogTest, DialogFitsItsTexts) {
    Activate(Spectrum({1, 2, 3, 4, 5, 6, 7, 8}));
    ui::audit::LayoutAudit audit("treatment-baseline");
    // An ASSERT that fails in here leaves just the lambda; the check of the findings below still
    // runs.
    audit.Window("baseline", {}, [&](const ui::audit::LayoutAudit::Check& check) {
        QWidget* w = Open();
        ASSERT_NE(w, nullptr);
        check(w);
        if (ui::Dialog* d = ui::Dialog::FromWindow(w)) d->DestroyWindow(); // built again at the next font
    });
    EXPECT_TRUE(audit.findings().empty()) << ui::audit::Describe(audit.findings());
}

TEST_F(BaselineDialogTest, ControlsFollowTheActiveDataAndItsBaseline) {
    QWidget* w = Open();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(ui::GetWindowText(w), "Baseline");
    struct Control {
        int id;
        const char* text;
    };
    for (const Control& c :
         {Control{16002, "Auto"}, Control{16012, "Fit"}, Control{16003, "Sub"}, Control{16001, "Convert"},
          Control{16000, "Clear"}, Control{16015, "Copy"}, Control{16016, "Paste"}, Control{16014, "Help"},
          Control{8, "Close"}, Control{16013, "Pen1"}})
        EXPECT_EQ(ui::GetDlgItemText(w, c.id), c.text) << c.id;
    Idle();
    for (int id : {16002, 16012, 16000, 16015, 16016})
        EXPECT_FALSE(Enabled(w, id)) << id; // no active data
    EXPECT_TRUE(Enabled(w, 8));

    IQorDataMatrix* d = Spectrum(std::vector<float>(20, 3.0f));
    // The baseline is made as a child of d, which ties it to this spectrum once d is active.
    auto* b = static_cast<IQorBaseline*>(Object("Baseline", d));
    const std::int32_t type = 0, attach = 1, degree = 5;
    b->SetParams(&type, &attach, &degree);
    Activate(d);
    Idle();
    // The combo boxes hold the parameter values as indexes: type 0 in 16009, attach 1 in 16010,
    // degree 5 in 16008.
    EXPECT_EQ(Selected(w, 16009), 0);
    EXPECT_EQ(Selected(w, 16010), 1);
    EXPECT_EQ(Selected(w, 16008), 5);
    EXPECT_TRUE(Enabled(w, 16002));
    EXPECT_TRUE(Enabled(w, 16015));
    EXPECT_FALSE(Enabled(w, 16000)); // no points to clear
    EXPECT_FALSE(Enabled(w, 16016)); // nothing copied
    // a combo box changes the active data's baseline, not only the commander
    Select(w, 16008, 7);
    std::int32_t dg = 0;
    // Null skips the parameters that are not wanted here.
    b->GetParams(nullptr, nullptr, &dg);
    EXPECT_EQ(dg, 7);
    EXPECT_EQ(Commander()->degree, 7u);
    // The picture is saved when the test program has an output path; it takes no part in the
    // checks.
    if (const std::string out = sim::TestOutputPath("treatment_baseline_dialog.png"); !out.empty())
        w->grab().save(QString::fromStdString(out));
    Click(w, 8);
    EXPECT_EQ(baseline::BaselineDialogWindow(*Commander()), nullptr);
}

// The dialog opens with the settings in force: the commander's stored ones without a baseline on
// the active data (with and without active data), the baseline's own ones with it.
TEST_F(BaselineDialogTest, OpensWithTheSettingsInForce) {
    struct Case {
        const char* what;
        bool data, withBaseline;
        std::uint32_t type, degree, attach;
    };
    for (const Case& c :
         {Case{"no data", false, false, 1, 2, 1}, Case{"data", true, false, 1, 4, 0},
          Case{"stored default", true, false, 0, 2, 0}, Case{"data's baseline", true, true, 1, 3, 1}}) {
        SCOPED_TRACE(c.what);
        // Drops the data of the previous pass, so that a case without data really opens with none.
        K().SetActiveArea(nullptr);
        if (c.data) {
            IQorDataMatrix* d = Spectrum(std::vector<float>(20, 3.0f));
            if (c.withBaseline) {
                auto* b = static_cast<IQorBaseline*>(Object("Baseline", d));
                const auto t = static_cast<std::int32_t>(c.type), a = static_cast<std::int32_t>(c.attach),
                           g = static_cast<std::int32_t>(c.degree);
                b->SetParams(&t, &a, &g);
            }
            Activate(d);
        }
        // With a baseline the commander gets 0, 6 and 0 against the baseline's 1, 3 and 1, so a
        // dialog that read the wrong source would show different entries.
        Commander()->type = c.withBaseline ? 0 : c.type;
        Commander()->degree = c.withBaseline ? 6 : c.degree;
        Commander()->attach = c.withBaseline ? 0 : c.attach;
        QWidget* w = Open();
        ASSERT_NE(w, nullptr);
        // Read before any Idle: the settings have to be right from the moment the dialog opens.
        EXPECT_EQ(Selected(w, 16009), static_cast<int>(c.type));
        EXPECT_EQ(Selected(w, 16008), static_cast<int>(c.degree));
        EXPECT_EQ(Selected(w, 16010), static_cast<int>(c.attach));
        Idle();
        EXPECT_EQ(Selected(w, 16008), static_cast<int>(c.degree));
        // In the baseline case the commander's degree started as 6 and must now be 3, taken over
        // from the data's baseline.
        EXPECT_EQ(Commander()->degree, c.degree);
        // Closing makes the next pass open a new dialog instead of meeting this one with its old
        // settings.
        Click(w, 8);
    }
}

TEST_F(BaselineDialogTest, CopyPasteAndClear) {
    IQorDataMatrix* from = Spectrum(std::vector<float>(20, 3.0f));
    IQorDataMatrix* to = Spectrum(std::vector<float>(20, 4.0f));
    auto* b = static_cast<IQorBaseline*>(Object("Baseline", from));
    // Points are x, y pairs and SetPoints takes the number of pairs: four floats, count 2.
    const float points[] = {100, 1, 110, 2};
    b->SetPoints(points, 2);
    QWidget* w = Open();
    ASSERT_NE(w, nullptr);
    Activate(from);
    Idle();
    EXPECT_TRUE(Enabled(w, 16000));
    Click(w, 16015); // Copy
    Click(w, 16015); // again: the first copy goes
    RunIdle(2);
    std::int32_t copies = 0;
    // Steps through the baselines by raising skip until the lookup finds no more. The one on the
    // spectrum has a parent and is not counted; the copy kept for Paste has none, so two clicks on
    // Copy must still give 1.
    for (std::int32_t skip = 0;; ++skip) {
        IQorObject* o = nullptr;
        if (Failed(K().LookupObject("Baseline", nullptr, nullptr, &o, nullptr, &skip)) || !o) break;
        IQorObject* parent = nullptr;
        K().GetObjectInfo(o, nullptr, nullptr, nullptr, &parent, nullptr, nullptr, nullptr);
        if (!parent) ++copies;
    }
    EXPECT_EQ(copies, 1);
    Activate(to);
    Idle();
    EXPECT_TRUE(Enabled(w, 16016));
    Click(w, 16016); // Paste
    IQorBaseline* pasted = BaselineOf(to);
    ASSERT_NE(pasted, nullptr);
    float* p = nullptr;
    std::int32_t n = 0;
    pasted->GetPoints(&p, &n);
    ASSERT_EQ(n, 2);
    EXPECT_EQ(std::vector<float>(p, p + 4), std::vector<float>(points, points + 4));
    EXPECT_EQ(LastHistory(to).first, "Baseline:Copy");
    Idle();
    EXPECT_TRUE(Enabled(w, 16000));
    Click(w, 16000); // Clear
    // Clear empties the baseline but leaves it on the data, so the lookup still finds one, now
    // with 0 points.
    pasted = BaselineOf(to);
    pasted->GetPoints(&p, &n);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(LastHistory(to).first, "Baseline:Clear");
}

TEST_F(BaselineDialogTest, AutoRunsTheTreatmentOnTheActiveData) {
    std::vector<float> v;
    IQorDataMatrix* d = nullptr;
    QWidget* w = OpenOnALine(v, d);
    ASSERT_NE(w, nullptr);
    Click(w, 16002);
    // The click just starts the treatment; it is carried out in these idle steps.
    RunIdle(100000);
    // Two coefficients describe a line exactly, so subtracting the fit leaves zero but for
    // rounding.
    for (float f : Values(d))
        EXPECT_NEAR(f, 0.0f, 1e-3);
    EXPECT_EQ(LastHistory(d),
              (std::pair<std::string, std::string>{"Baseline:Auto", "Type=Lines, Degree=2, Attach=No"}));
}

} // namespace
} // namespace qor::test

namespace qor::test {
namespace {

// The kernel's temporary folder replaced by a plain file: no state can be written into it.
class BlockedTempFolder {
public:
    // Trailing slashes are cut off because a path that ends in one names a folder and could not be
    // opened as a file. The folder goes with its whole contents, so states saved earlier are lost:
    // make this object before saving one that the test needs.
    explicit BlockedTempFolder(HostKernel& k) {
        const char* folder = nullptr;
        k.GetTempFile(&folder);
        path_ = folder ? folder : "";
        while (path_.size() > 1 && path_.back() == '/')
            path_.pop_back();
        std::filesystem::remove_all(path_);
        std::ofstream(path_) << "not a folder";
    }
    // The file has to go first, since a folder cannot be made where a file of that name stands.
    // The folder comes back empty.
    ~BlockedTempFolder() {
        std::filesystem::remove(path_);
        std::filesystem::create_directories(path_);
    }

private:
    std::string path_;
};

TEST_F(BaselineDialogTest, AutoIsOneUndoStepAndIsNotAppliedWithoutOne) {
    std::vector<float> v;
    IQorDataMatrix* d = nullptr;
    QWidget* w = OpenOnALine(v, d);
    ASSERT_NE(w, nullptr);
    const std::size_t before = Services().EntryCount();
    {
        // Lives to the end of this block, so the second run below finds a working folder again.
        BlockedTempFolder blocked(K());
        Click(w, 16002);
        RunIdle(100000);
        // Compared exactly: a treatment that was applied and then taken back with rounding would
        // fail here.
        EXPECT_EQ(Values(d), v); // nothing applied
        EXPECT_EQ(LastHistory(d).first, "");
        ASSERT_EQ(Reported().size(), 1u);
        EXPECT_NE(Reported()[0].find("Baseline was not applied"), std::string::npos) << Reported()[0];
    }
    EXPECT_EQ(Services().EntryCount(), before);

    Click(w, 16002);
    RunIdle(100000);
    EXPECT_NEAR(Values(d)[50], 0.0f, 1e-3);
    // The whole treatment must add one entry, so that a single Undo brings back the original
    // values.
    EXPECT_EQ(Services().EntryCount(), before + 1);
    IQorObject* undone = nullptr;
    ASSERT_EQ(K().Undo(&undone), kOk);
    EXPECT_EQ(Values(d), v);
}

// Data whose values take more than the memory allowed for an undo state (setting "UndoMemoryMB")
// is not saved for Undo, so Auto leaves it as it was, and the user is told why; with room, Auto
// is applied and undone.
TEST_F(BaselineDialogTest, AutoOnDataPastTheMemoryForUndoIsNotApplied) {
    std::vector<float> v;
    IQorDataMatrix* d = nullptr;
    // 400000 floats of 4 bytes take 1,600,000 bytes: too much for a limit of 1 MB, within one of 2
    // MB.
    QWidget* w = OpenOnALine(v, d, 400000); // 1.6 MB of values
    ASSERT_NE(w, nullptr);
    const std::size_t before = Services().EntryCount();
    // The refused pass comes first and must leave the data unchanged, because the second pass
    // treats the same spectrum.
    for (std::uint32_t megabytes : {1u, 2u}) {
        SCOPED_TRACE(megabytes);
        ASSERT_EQ(K().WriteIni(nullptr, "UndoMemoryMB", &megabytes, PARAM_UINT32, 1, nullptr, "Undo"), kOk);
        // Reports pile up over the passes; without this the second would still see the two
        // messages of the first.
        Reported().clear();
        Click(w, 16002);
        RunIdle(100000);
        if (megabytes == 1) {
            EXPECT_EQ(Values(d), v);
            EXPECT_EQ(Services().EntryCount(), before);
            // Two messages in this order: first why the state was not saved, then what was not
            // done because of it.
            ASSERT_EQ(Reported().size(), 2u);
            EXPECT_NE(Reported()[0].find("is too large to be saved for Undo within the memory allowed for it "
                                         "(1 MB)."),
                      std::string::npos)
                << Reported()[0];
            EXPECT_EQ(Reported()[1], "Baseline was not applied: the state for Undo could not be saved.");
        } else {
            EXPECT_TRUE(Reported().empty()) << Reported().front();
            // Point 1000 started at 510. The tolerance is wider than for the short line because
            // the values here reach 200009.5.
            EXPECT_NEAR(Values(d)[1000], 0.0f, 1e-2);
            IQorObject* undone = nullptr;
            ASSERT_EQ(K().Undo(&undone), kOk);
            EXPECT_EQ(Values(d), v);
        }
    }
}

TEST_F(BaselineDialogTest, ClearWithoutRoomForItsUndoStateKeepsThePoints) {
    IQorDataMatrix* d = Spectrum(std::vector<float>(20, 3.0f));
    auto* b = static_cast<IQorBaseline*>(Object("Baseline", d));
    const float points[] = {100, 1, 110, 2};
    b->SetPoints(points, 2);
    Activate(d);
    QWidget* w = Open();
    ASSERT_NE(w, nullptr);
    Idle();
    // Set up after the dialog is open and updated, so that only Clear meets the blocked folder.
    BlockedTempFolder blocked(K());
    Click(w, 16000); // Clear
    float* p = nullptr;
    std::int32_t n = 0;
    b->GetPoints(&p, &n);
    EXPECT_EQ(n, 2);
    ASSERT_FALSE(Reported().empty());
    EXPECT_EQ(Reported().back(), "Baseline Clear was not done: the state for Undo could not be saved.");
}

} // namespace
} // namespace qor::test
