// The scheduled auto-calibration in the main program, offscreen, over a copy of the built program
// folder: at 09:00 on the injected clock the launcher starts "Validation/AutoCalibrationHR.vbs",
// which runs the recorder through the control's AutoCalibrationEx on the shipped acquisition
// (a spectrometer and detector of the tests give a zero-order line and the test band), answers the
// question Yes, and logs the result. The drive's SetKf receives the measured pair, the status
// widget shows the calibration up to date, and its log window lists the new line.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QImage>
#include <QPushButton>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "program_folder.h"
#include "qor/com/com.h"
#include "qor/dataobject/data_matrix.h"
#include "qor/os/clock.h"
#include "qor/os/module.h"
#include "qor/os/registry.h"
#include "qor/sim/plugin_tree.h"
#include "qor/sim/sim.h"
#include "qor/table.h"
#include "qor/ui/message.h"
#include "qor/ui/resources.h"
#include "qor/ui/window.h"
#include "scripting_e2e.h"
#include "support/app_fixture.h"

namespace {

namespace fs = std::filesystem;
using namespace qor;
using test::e2e::Param;
using test::e2e::SetLocalTime;

constexpr int kPictureId = 6079; // the calibration widget's picture button

QPushButton* CalibrationPicture() {
    for (QWidget* w : QApplication::allWidgets())
        if (auto* b = qobject_cast<QPushButton*>(w); b && ui::GetDlgCtrlID(b) == kPictureId) return b;
    return nullptr;
}

std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(AutoCalibrationEndToEnd, ScheduledScriptCalibratesThroughTheControl) {
    setenv("TZ", "UTC0", 1);
    tzset();
    sim::PluginTree tree("autocal-e2e");
    os::ManualClock clock(1000);
    os::ScopedClock scoped(clock);
    const std::string folder = test::e2e::OpenProgramFolder(tree, test::e2e::WithControl::kYes);
    const std::string fixtures = QOR_SCRIPTING_FIXTURES;
    sim::AddToProgramGroup(folder, "Basic", fixtures + "/QorAutoCalFixture.so");
    sim::AddToProgramGroup(folder, "Basic", fixtures + "/QorAutoCalInstrument.so");
    // The calibration script, found by the launcher when it starts: run, poll, confirm, log.
    fs::create_directories(fs::path(folder) / "PlugIns" / "Validation");
    {
        std::ofstream out(folder + "/PlugIns/Validation/AutoCalibrationHR.vbs");
        out << "s = \"\"\n"
               "r = Veltrix.AutoCalibrationEx(0, s, 1, 2, -1, 520.7, 0)\n"
               "n = 0\n"
               "Do\n"
               "    Veltrix.Pause 100\n"
               "    r = Veltrix.AutoCalibrationEx(11, s, 1, 2, -1, 520.7, 0)\n"
               "    n = n + 1\n"
               "Loop While r < 0 And n < 20000\n"
               "If r = 0 Then\n"
               "    x = Veltrix.AutoCalibrationResults(0, 0, 1, \"SUCCEEDED#\" & s)\n"
               "Else\n"
               "    x = Veltrix.AutoCalibrationResults(0, 0, 1, \"FAILED#\" & s)\n"
               "End If\n"
               "Veltrix.Message \"Calibrated \" & r & \"|\" & s, 0\n";
    }
    std::vector<std::string> questions, done;
    ui::PromptService::setResponder([&](ui::Prompt& p) {
        if (p.kind != ui::Prompt::MessageBox) return ui::IDCANCEL;
        if (p.text.rfind("Grating :", 0) == 0) {
            questions.push_back(p.text);
            return ui::IDYES;
        }
        if (p.text.rfind("Calibrated ", 0) == 0) done.push_back(p.text);
        return ui::IDOK;
    });

    // 09:00:58 (the run ends past the scheduled minute) on the day after the last calibration of laser 0,
    // grating 1.
    SetLocalTime(clock, 9, 0, 58);
    app::test::AppRun run(folder, {});
    ASSERT_TRUE(run.started);
    HostKernel* k = run.app->kernel();
    ui::UiApp& app = app::test::TestApp();
    IQorObject *rec = nullptr, *launcher = nullptr, *drive = nullptr;
    ASSERT_EQ(kOk, k->FindObject("Recoder.VBSAutoLinearity", nullptr, &rec, nullptr, nullptr));
    ASSERT_EQ(kOk, k->FindObject("Commander.VBSLauncher", nullptr, &launcher, nullptr, nullptr));
    ASSERT_EQ(kOk, k->FindObject("Controller.AutoCalFixture", nullptr, &drive, nullptr, nullptr));
    QPushButton* picture = CalibrationPicture();
    ASSERT_NE(picture, nullptr); // the widget in the program's status bar
    *Param<std::uint32_t>(k, rec, "Scheduler", PARAM_UINT32) = 1;
    *Param<std::string>(k, rec, "Time", PARAM_STRING) = "09:00";
    std::string* table = Param<std::string>(k, rec, "CalibrationTable", PARAM_STRING);
    ASSERT_NE(table, nullptr);
    table[1] = "2031-5-5 08:00";
    *Param<std::uint32_t>(k, launcher, "ForceFlagRefresh", PARAM_UINT32) = 1;
    const double* kf = Param<double>(k, drive, "Kf", PARAM_DOUBLE);
    const double before[2] = {kf[0], kf[1]};

    for (int i = 0; i < 400000 && done.empty(); ++i) {
        clock.Advance(5);
        app.runIdleOnce();
    }
    // The script ends, then the widget follows the table (the results asked for a refresh).
    for (int i = 0; i < 2000; ++i) {
        clock.Advance(5);
        app.runIdleOnce();
    }
    ui::PromptService::setResponder(nullptr);
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].substr(0, done[0].find('|')), "Calibrated 0");
    EXPECT_EQ(done[0].substr(done[0].find('|') + 1),
              "AutoCalibration successfully done. Parameters have been updated.");

    // The run measured the lines: the offset moved by the zero order's 0.27 nm, the factor
    // from the band's position; the drive got exactly that pair, once.
    const double* optim = Param<double>(k, rec, "OptimValues", PARAM_DOUBLE);
    ASSERT_NE(optim, nullptr);
    EXPECT_NEAR(optim[1], before[1] + 0.27 / before[0], 1.0);
    EXPECT_EQ(optim[1], std::trunc(optim[1]));
    const double band = 1e7 / (1e7 / 532.0 - 520.7);
    const double expected = band / ((before[1] - optim[1]) + 548.2 / before[0]);
    EXPECT_NEAR(optim[0], expected, std::fabs(expected) * 2e-5);
    EXPECT_NE(optim[0], before[0]);
    auto& calls = *Param<std::vector<std::string>>(k, drive, "Calls", PARAM_STRING | PARAM_ARRAY);
    char setKf[96];
    std::snprintf(setKf, sizeof setKf, "SetKf %.17g %.17g", optim[0], optim[1]);
    std::vector<std::string> sets;
    for (const std::string& c : calls)
        if (c.rfind("SetKf", 0) == 0) sets.push_back(c);
    ASSERT_FALSE(sets.empty());
    EXPECT_EQ(sets.back(), setKf);
    EXPECT_EQ(kf[0], optim[0]);
    EXPECT_EQ(kf[1], optim[1]);
    ASSERT_EQ(questions.size(), 1u);
    char question[256];
    std::snprintf(
        question, sizeof question,
        "Grating : 1 (1)\nAdjust Offset from %g to %g\nAdjust Koeff from %g to %g\nApply these changes ?",
        before[1], optim[1], before[0], optim[0]);
    EXPECT_EQ(questions[0], question);
    EXPECT_EQ(table[1].rfind("2031-5-6 9:", 0), 0u) << table[1];

    // The log line, and the widget showing "CALIBOK".
    const std::string log = Slurp(folder + "/PlugIns/CalibrationLog.csv");
    char offset[32], koeff[32];
    std::snprintf(offset, sizeof offset, ",%g,", optim[1]);
    std::snprintf(koeff, sizeof koeff, "%g,", optim[0]);
    EXPECT_NE(log.find("AutoCalibration"), std::string::npos) << log;
    EXPECT_NE(log.find(std::string(offset) + koeff), std::string::npos) << log;
    const os::HMODULE module = os::LoadLibrary(folder + "/PlugIns/Basic/QorVBSLauncher.so");
    ASSERT_NE(module, nullptr);
    const QImage ok = ui::LoadBitmap(module, std::string_view("CALIBOK"), true).image();
    const QImage late = ui::LoadBitmap(module, std::string_view("CALIBLATE"), true).image();
    os::FreeLibrary(module);
    const QImage shown = picture->icon().pixmap(ok.size()).toImage().convertToFormat(ok.format());
    EXPECT_EQ(shown, ok);
    EXPECT_NE(shown, late.convertToFormat(ok.format()));
    if (const std::string path = sim::TestOutputPath("gui_autocal_e2e_widget.png"); !path.empty())
        picture->window()->grab().save(QString::fromStdString(path));

    // The picture opens "Calibration Log", which lists the line.
    picture->click();
    for (int i = 0; i < 5; ++i)
        app.runIdleOnce();
    QWidget* window = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->windowTitle() == "Calibration Log" && w->isVisible()) window = w;
    ASSERT_NE(window, nullptr);
    bool listed = false;
    for (QAbstractItemView* view : window->findChildren<QAbstractItemView*>()) {
        auto* m = view->model();
        for (int r = 0; m && r < m->rowCount(); ++r)
            for (int c = 0; c < m->columnCount(); ++c)
                listed = listed ||
                         m->index(r, c).data().toString() == QString::fromStdString(offset).mid(1).chopped(1);
    }
    EXPECT_TRUE(listed);
    if (const std::string path = sim::TestOutputPath("gui_autocal_e2e_log.png"); !path.empty())
        window->grab().save(QString::fromStdString(path));
    window->hide();
    run.exit();
    unsetenv("TZ");
    tzset();
}

} // namespace
