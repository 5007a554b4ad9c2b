// End to end: the main program (offscreen) with the real plug-in tree opens a spectrum file, takes
// its baseline away (Auto), searches its peak and fits it; the band is drawn; undo gives the
// spectrum back. Baseline > Auto from its dialog is one Undo step.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMainWindow>
#include <QPixmap>
#include <QWidget>
#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "documents.h"
#include "qor/dataobject/data_matrix.h"
#include "qor/fixtures/spectrum_files.h"
#include "qor/kinds.h"
#include "qor/os/clock.h"
#include "qor/sim/plugin_tree.h"
#include "qor/ui/app.h"
#include "qor/ui/frame.h"
#include "qor/ui/window.h"
#include "support/app_fixture.h"

using namespace qor;
using namespace qor::app;

namespace {

std::vector<float> Values(IQorObject* data) {
    const void* p = nullptr;
    std::int32_t n = 0;
    if (Failed(static_cast<IQorDataMatrix*>(data)->GetBlock(0, &p, &n, ELEM_FLOAT))) return {};
    return {static_cast<const float*>(p), static_cast<const float*>(p) + n};
}

// The kernel's idle cycle, as the program's loop runs it when idle, until no treatment runs and a
// pass has found nothing to do but rest. "More" never stops coming while the script launcher asks
// for its rest, so the rest itself (a pass that moved the test clock by the kernel's 200 ms sleep)
// tells that everything else is done.
void Idle(HostKernel* k) {
    for (int i = 0; i < 100000; ++i) {
        const std::uint64_t before = qor::os::CurrentClock().Milliseconds();
        std::int32_t more = 0;
        k->OnIdle(&more, nullptr, 0, nullptr);
        const bool rested = qor::os::CurrentClock().Milliseconds() - before >= 200;
        std::int32_t busy = 0;
        k->GetStatus(STATUS_BUSY, &busy, nullptr, nullptr);
        if ((!more || rested) && !(busy & 1)) return;
    }
    ADD_FAILURE() << "the kernel's idle passes did not come to rest";
}

// The kernel's idle cycle until the running treatment has ended (a shown dialog keeps asking for
// idle time, so "no more" never comes); false when it does not end.
bool TreatmentEnded(HostKernel* k) {
    for (int i = 0; i < 10000; ++i) {
        std::int32_t more = 0, busy = 0;
        k->OnIdle(&more, nullptr, 0, nullptr);
        k->GetStatus(STATUS_BUSY, &busy, nullptr, nullptr);
        if (!(busy & 1)) return true;
    }
    return false;
}

// Runs a commander's treatment on the data through "Process.Treater".
void RunTreatment(HostKernel* k, const char* commanderName, std::uint32_t function, IQorObject* data) {
    IQorObject* commander = nullptr;
    ASSERT_EQ(k->FindObject(commanderName, nullptr, &commander, nullptr, nullptr), kOk);
    IQorObject* treater = nullptr;
    ASSERT_EQ(
        k->CreateObject("Process.Treater", nullptr, &treater, nullptr, nullptr, nullptr, nullptr, nullptr),
        kOk);
    std::int32_t id = 0;
    k->GetObjectInfo(data, &id, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    ASSERT_EQ(
        static_cast<IQorProcess*>(treater)->Start(function, 0, commander, reinterpret_cast<Word>(&id), 0, 0),
        kOk);
    Idle(k);
}

// The program over a copy of the program folder that holds a spectrum file. The script launcher
// asks for idle time (a 200 ms sleep a pass when nothing else is to do): the passes run on a test
// clock, so those sleeps cost no real time.
class VeltrixTreatments : public testing::Test {
protected:
    VeltrixTreatments() : scoped_(clock_) { clock_.SetAutoAdvanceSleeps(true); }
    // Starts the program; `beforeOpening` runs on its kernel, then File > Open reads the spectrum.
    // The active data object after it, null when something failed.
    IQorObject* StartAndOpen(const char* prefix, const std::function<void(HostKernel*)>& beforeOpening = {}) {
        const std::string folder = test::MakeProgramFolder(prefix, true, false, false);
        std::string error;
        if (!fixtures::WriteSpectrumSpc(folder + "/peak.spc", "One peak", &error)) {
            ADD_FAILURE() << error;
            return nullptr;
        }
        run = std::make_unique<test::AppRun>(folder, std::vector<std::string>{});
        k = run->started ? run->app->kernel() : nullptr;
        if (!k) return nullptr;
        if (beforeOpening) beforeOpening(k);
        const std::string path = folder + "/peak.spc";
        const char* text = path.c_str();
        if (k->OnCommand(57631, &text) != kOk) return nullptr;
        ui::UiApp::pumpUntil([] { return false; }, 5);
        IQorObject* data = nullptr;
        return k->GetActiveObject(&data, nullptr, "DataMatrix") == kOk ? data : nullptr;
    }

private:
    qor::os::ManualClock clock_{1000};
    qor::os::ScopedClock scoped_;

protected:
    std::unique_ptr<test::AppRun> run;
    HostKernel* k = nullptr;
};

TEST_F(VeltrixTreatments, AutoBaselineSearchAndFitThenUndo) {
    // the spectrum areas show the peaks
    IQorObject* data = StartAndOpen("treatment_e2e", [](HostKernel* kernel) {
        kernel->AddRegistration("Area.Spectrum", "Painter.Peak", 0, 0, nullptr);
    });
    ASSERT_NE(data, nullptr);
    const std::vector<float> original = Values(data);
    ASSERT_EQ(original.size(), 1024u);

    IQorObject* baseline = nullptr;
    ASSERT_EQ(k->FindObject("Commander.Baseline", nullptr, &baseline, nullptr, nullptr), kOk);
    std::uint32_t* degree = nullptr;
    k->GetParam(baseline, "Degree", &degree, PARAM_UINT32, nullptr, nullptr, 0);
    *degree = 2; // a straight line
    ASSERT_NO_FATAL_FAILURE(RunTreatment(k, "Commander.Baseline", 0, data));
    const std::vector<float> flat = Values(data);
    EXPECT_NEAR(flat[0], 0, 1.0);
    EXPECT_NEAR(*std::max_element(flat.begin(), flat.end()), 5000, 10); // the peak above a level of 100

    IQorObject* peak = nullptr;
    ASSERT_EQ(k->FindObject("Commander.Peak", nullptr, &peak, nullptr, nullptr), kOk);
    std::string* formula = nullptr;
    k->GetParam(peak, "Formule", &formula, PARAM_STRING, nullptr, nullptr, 0);
    *formula = "Gauss()";
    ASSERT_NO_FATAL_FAILURE(RunTreatment(k, "Commander.Peak", 0, data));
    ASSERT_NO_FATAL_FAILURE(RunTreatment(k, "Commander.Peak", 2, data));
    IQorObject* table = nullptr;
    ASSERT_EQ(k->LookupObject("Table", "Peak", nullptr, &table, data, nullptr), kOk);
    std::int32_t rows = 0;
    static_cast<IQorTable*>(table)->GetSize(&rows, nullptr);
    ASSERT_EQ(rows, 1);
    float p = 0;
    std::int32_t row = 0;
    static_cast<IQorTable*>(table)->GetCell(nullptr, &row, "p", nullptr, &p, CELL_FLOAT);
    EXPECT_NEAR(p, 600, 0.05);
    IQorObject* param = nullptr;
    ASSERT_EQ(k->LookupObject("Table", "Param", nullptr, &param, data, nullptr), kOk);
    const char* fitError = nullptr;
    EXPECT_EQ(static_cast<IQorTable*>(param)->GetCell("Fit error", nullptr, "Value", nullptr, &fitError,
                                                      CELL_TEXT | 0x4000),
              kOk);
    EXPECT_NE(fitError, nullptr);
    k->UpdateObject(data, 0, nullptr);
    ui::UiApp::pumpUntil([] { return false; }, 5);
    if (const std::string out = sim::TestOutputPath("peaks.png"); !out.empty())
        run->app->frame()->window()->grab().save(QString::fromStdString(out));

    // three undo steps (fit, search, Auto): the spectrum as it was read
    for (int i = 0; i < 3; ++i) {
        IQorObject* undone = nullptr;
        ASSERT_EQ(k->Undo(&undone), kOk) << i;
    }
    ASSERT_EQ(k->GetActiveObject(&data, nullptr, "DataMatrix"), kOk);
    EXPECT_EQ(Values(data), original);
}

// Baseline > Auto from its dialog in the program: one user action, one Undo step that gives the
// spectrum back.
TEST_F(VeltrixTreatments, BaselineAutoFromItsDialogIsOneUndoStep) {
    IQorObject* data = StartAndOpen("treatment_e2e_auto");
    ASSERT_NE(data, nullptr);
    const std::vector<float> original = Values(data);
    IQorObject* baseline = nullptr;
    ASSERT_EQ(k->FindObject("Commander.Baseline", nullptr, &baseline, nullptr, nullptr), kOk);
    ASSERT_EQ(static_cast<IQorCommander*>(baseline)->OnCommand(0, nullptr), kOk);
    ui::UiApp::pumpUntil([] { return false; }, 5);
    QWidget* dialog = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->windowTitle() == "Baseline") dialog = w;
    ASSERT_NE(dialog, nullptr);
    std::uint32_t before = 0;
    ASSERT_EQ(k->GetUndoState(&before, nullptr), kOk);
    auto* autoButton = qobject_cast<QAbstractButton*>(ui::GetDlgItem(dialog, 16002));
    ASSERT_NE(autoButton, nullptr);
    autoButton->click();
    ASSERT_TRUE(TreatmentEnded(k));
    ui::UiApp::pumpUntil([] { return false; }, 5);
    ASSERT_NE(Values(data), original);
    IQorObject* undone = nullptr;
    ASSERT_EQ(k->Undo(&undone), kOk);
    ASSERT_EQ(k->GetActiveObject(&data, nullptr, "DataMatrix"), kOk);
    EXPECT_EQ(Values(data), original);
    // Nothing more to undo than before the click: Edit > Undo is as it was.
    std::uint32_t after = 0;
    ASSERT_EQ(k->GetUndoState(&after, nullptr), kOk);
    EXPECT_EQ(after & 1, before & 1);
}

} // namespace
