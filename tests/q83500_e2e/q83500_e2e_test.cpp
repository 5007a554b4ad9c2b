// The triple spectrometer in the main program: started from a copy of the built program folder
// with the acquisition fixture (its instrument, its detector's line and its 532 nm laser) and
// "Controller.Q83500" on the K7420 board (the simulator on a pseudo-terminal as COM3). A measured
// spectrum shows its line 20 steps off the position the user knows; "Spectro Correction" corrects
// it live: the controller's offset takes the 20 steps, and the spectrum's axis and its "Acq"
// spectrograph value show the corrected position.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QWidget>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "k7420_sim.h"
#include "program_e2e.h"
#include "q83500_sim.h"
#include "qor/com/com.h"
#include "qor/dataobject/data_matrix.h"
#include "qor/io/serial.h"
#include "qor/os/clock.h"
#include "qor/os/profile.h"
#include "qor/os/registry.h"
#include "qor/sim/plugin_tree.h"
#include "qor/sim/sim.h"
#include "qor/table.h"
#include "qor/ui/dialog.h"
#include "qor/ui/message.h"
#include "qor/ui/window.h"
#include "support/app_fixture.h"

namespace {

using namespace qor;
namespace fs = std::filesystem;

constexpr int kCorrectionWindow = 6034, kCurrentPosition = 6112, kRealPosition = 6113, kSetPosition = 6116;

ui::Dialog* Shown(std::uint32_t id) {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* d = ui::Dialog::FromWindow(w); d && d->templateId() == id && w->isVisible()) return d;
    return nullptr;
}

std::string Text(double v) {
    char t[64];
    std::snprintf(t, sizeof t, "%g", v);
    return t;
}

TEST(Q83500EndToEnd, LiveCorrectionMovesTheMeasuredLineToItsKnownPosition) {
    test::e2e::ProgramFolder program("q83500-e2e");
    os::ManualClock& clock = program.clock;
    const std::string& folder = program.folder;
    sim::AddToProgramGroup(folder, "Basic", QOR_ACQ_FIXTURE);
    sim::AddToProgramGroup(folder, "Basic", QOR_SIM_Q83500_POOL);

    auto board = sim::TripleSpectrometerBoard();
    sim::PtyDevice pty(board);
    io::SetSerialDevicePath(3, pty.Path());

    sim::WriteTripleSetUp(folder);
    program.Set("Controller.Q83500(0)", "ActivateSecurity", "0");

    app::test::AppRun run(folder, {});
    ASSERT_TRUE(run.started);
    HostKernel* k = run.app->kernel();
    ui::UiApp& app = test::e2e::AfterIdlePasses(5);

    // A measurement of the fixture's line.
    test::e2e::Acquisition acquisition(k);
    acquisition.Name("Line");
    static_cast<double*>(acquisition.Param("AccExpo", PARAM_DOUBLE))[1] = 0.1;
    ASSERT_TRUE(acquisition.Run(0, false, &clock));
    IQorObject* data = nullptr;
    ASSERT_EQ(k->LookupObject("DataMatrix", "Line_1", nullptr, &data, nullptr, nullptr), kOk);
    auto* matrix = static_cast<IQorDataMatrix*>(data);
    std::int32_t dims = 0;
    const std::int32_t* sizes = nullptr;
    ASSERT_EQ(matrix->GetDimensions(&dims, &sizes, nullptr, 0, nullptr), kOk);
    ASSERT_TRUE(dims >= 1 && sizes);
    const std::int32_t n = sizes[0];
    ASSERT_GT(n, 8);
    auto axis = [&] {
        std::vector<float> out(static_cast<std::size_t>(n));
        for (std::int32_t i = 0; i < n; ++i)
            matrix->GetAxisValue(0, i, &out[static_cast<std::size_t>(i)], 0, ELEM_FLOAT);
        return out;
    };
    IQorObject* acqTable = nullptr;
    ASSERT_EQ(k->LookupObject("Table", "Acq", nullptr, &acqTable, data, nullptr), kOk);
    auto spectroValue = [&] {
        const char* text = nullptr;
        static_cast<IQorTable*>(acqTable)->GetCell("Spectro", nullptr, "Value", nullptr, &text, CELL_TEXT);
        return std::string(text ? text : "");
    };
    const std::string valueBefore = spectroValue();
    ASSERT_FALSE(valueBefore.empty());
    const std::vector<float> axisBefore = axis();
    k->SetActiveObject(data, 0);
    // The user works in nm.
    ASSERT_EQ(k->SetViewUnit("nm", 0), kOk);

    // An Operator's Setup > Instrument and Spectro Correction move and store nothing.
    test::e2e::ExpectOperatorCannotRun(run, "Commander.Q83500", {10, 13}, {10, 13}, [&] {
        for (int i = 0; i < 5; ++i)
            app.runIdleOnce();
    });

    // Setup > "Spectro Correction": the line's position as measured.
    IQorObject* commander = nullptr;
    ASSERT_EQ(k->FindObject("Commander.Q83500", nullptr, &commander, nullptr, nullptr), kOk);
    ASSERT_EQ(static_cast<IQorCommander*>(commander)->OnCommand(13, nullptr), kOk);
    ui::Dialog* w = Shown(kCorrectionWindow);
    ASSERT_NE(w, nullptr);
    const double measured = std::stod(ui::GetWindowText(w->GetDlgItem(kCurrentPosition)));
    IQorObject* o = nullptr;
    ASSERT_EQ(k->LookupObject("Controller.Q83500", nullptr, nullptr, &o, nullptr, nullptr), kOk);
    auto* q83500 = static_cast<IQorController*>(o);
    // The line is known to lie 20 steps below where the spectrum shows it.
    double step = 0, known = 0;
    ASSERT_EQ(q83500->ValueToStep(1, &step, measured), kOk);
    ASSERT_EQ(q83500->StepToValue(1, step - 20, &known), kOk);
    void* p = nullptr;
    ASSERT_EQ(k->GetParam(o, "tmpOffset", &p, PARAM_INT32, nullptr, nullptr, 0), kOk);
    const std::int32_t offsetBefore = static_cast<std::int32_t*>(p)[0];

    ui::SetWindowText(w->GetDlgItem(kRealPosition), Text(known));
    auto* set = qobject_cast<QAbstractButton*>(w->GetDlgItem(kSetPosition));
    ASSERT_NE(set, nullptr);
    set->click();
    app.runIdleOnce();
    const std::string picture = sim::TestOutputPath("q83500_correction_e2e.png");
    if (!picture.empty()) w->window()->grab().save(QString::fromStdString(picture));

    EXPECT_EQ(static_cast<std::int32_t*>(p)[0], offsetBefore + 20);
    // The spectrograph value: the position measured, 20 steps lower.
    double valueStep = 0, corrected = 0;
    ASSERT_EQ(q83500->ValueToStep(1, &valueStep, std::stod(valueBefore)), kOk);
    ASSERT_EQ(q83500->StepToValue(1, valueStep - 20, &corrected), kOk);
    EXPECT_EQ(spectroValue(), Text(corrected));
    EXPECT_NE(spectroValue(), valueBefore);
    // The axis moved with it: every point, by about the 20 steps the line moved.
    const std::vector<float> axisAfter = axis();
    ASSERT_EQ(axisAfter.size(), axisBefore.size());
    const double shift = known - measured;
    for (std::size_t i = 0; i < axisAfter.size(); i += axisAfter.size() / 8)
        EXPECT_NEAR(axisAfter[i] - axisBefore[i], shift, std::fabs(shift) * 0.05 + 1e-3) << "point " << i;
    EXPECT_TRUE(ui::PromptService::log().empty() ||
                ui::PromptService::log().back().caption != "Spectro Correction");
    run.exit();
    io::SetSerialDevicePath(3, "");
}

} // namespace
