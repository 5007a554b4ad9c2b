// A temperature program in the main program: started from a copy of the built program folder
// whose configuration names "Controller.Linkam" (the stage simulator on a pseudo-terminal as
// COM6), the operator enters two rows in "Linkam Script" (20 to 30 °C, then on to 35 °C and a
// hold), picks the program's script and presses "Start Script". The script launcher runs it: the
// script reads the rows the window published and runs each through the automation control. The
// stage gets the targets and rates in order, and the temperature window ("Linkam") shows the
// ramp to 35 °C and the hold.
#include <gtest/gtest.h>

#include <QApplication>
#include <QWidget>
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "linkam_sim.h"
#include "program_e2e.h"
#include "qor/com/com.h"
#include "qor/io/serial.h"
#include "qor/os/clock.h"
#include "qor/os/profile.h"
#include "qor/os/registry.h"
#include "qor/os/sync.h"
#include "qor/sim/plugin_tree.h"
#include "qor/sim/sim.h"
#include "qor/ui/dialog.h"
#include "qor/ui/message.h"
#include "qor/ui/window.h"
#include "support/app_fixture.h"

namespace {

using namespace qor;

constexpr int kPort = 6;
constexpr int kTemperatureWindow = 10000, kScriptWindow = 10016;
constexpr int kCurrent = 10006, kRead = 10007, kSet = 10009;
constexpr int kBrowse = 10075, kStart = 10073;

ui::Dialog* Shown(std::uint32_t id) {
    for (QWidget* w : QApplication::allWidgets())
        if (auto* d = ui::Dialog::FromWindow(w); d && d->templateId() == id && w->isVisible()) return d;
    return nullptr;
}

void Click(ui::Dialog* d, int id) {
    d->OnCommand(id, ui::BN_CLICKED);
}

TEST(MotionEndToEnd, TheScriptPresetsRunATwoRowTemperatureProgram) {
    sim::PluginTree tree("motion-linkam-e2e");
    os::ManualClock clock(1000);
    os::ScopedClock scoped(clock);
    const std::string folder = test::e2e::OpenProgramFolder(tree, test::e2e::WithControl::kYes);

    sim::TcpDevice peer{nullptr}; // the CCD's controller accepts and never answers: it emulates
    auto stage = std::make_shared<sim::LinkamStage>(20.0);
    sim::PtyDevice pty(stage);
    io::SetSerialDevicePath(kPort, pty.Path());

    const std::string ini = test::e2e::ConfigIni(folder);
    auto put = [&](const char* section, const char* key, const std::string& value) {
        os::WritePrivateProfileString(section, key, value.c_str(), ini.c_str());
    };
    test::e2e::OrvellaOn(ini, peer);
    put("Spectrometer(0)", "DevicesArraySize", "6");
    put("Spectrometer(0)", "Devices[4]", "Temperature");
    put("Spectrometer(0)", "Devices[5]", "Controller.Linkam");
    put("Controller.Linkam(0)", "Port", "COM6");

    // The temperature program: each row's target, rate and hold, as the window published them.
    // It waits for its own move (the id MoveMotor gave): the stage reads idle until the kernel has
    // started the move on its pass, which a script thread may be first to look at.
    const std::string script = folder + "/ramp.vbs";
    {
        std::ofstream out(script);
        out << "Dim n, i, t, s, h, r, busy, k\n"
               "Veltrix.SetCustomSingleScriptParam \"Linkam\", \"Size\", n, 0\n"
               "For i = 0 To n - 1\n"
               "    Veltrix.SetCustomSingleScriptParam \"Linkam\", \"TemperatureTo\" & i, t, 0\n"
               "    Veltrix.SetCustomSingleScriptParam \"Linkam\", \"TemperatureSpeed\" & i, s, 0\n"
               "    Veltrix.SetCustomSingleScriptParam \"Linkam\", \"HoldingTime\" & i, h, 0\n"
               "    r = Veltrix.ManageTemperature(0, s, 0, s, 0, h)\n"
               "    r = Veltrix.MoveMotor(\"Temperature\", t, \"\", 0)\n"
               "    k = 0\n"
               "    Do\n"
               "        Veltrix.Pause 500\n"
               "        busy = Veltrix.GetMotorStatus(\"Temperature\", r)\n"
               "        k = k + 1\n"
               "    Loop While busy <> 0 And k < 100000\n"
               "Next\n"
               "Veltrix.Message \"Done \" & n & \" \" & k, 0\n";
    }
    ::chmod(script.c_str(), 0644);
    std::vector<std::string> done;
    ui::PromptService::setResponder([&](ui::Prompt& p) {
        if (p.kind == ui::Prompt::FileOpen) {
            p.path = script;
            return ui::IDOK;
        }
        if (p.kind == ui::Prompt::MessageBox && p.text.rfind("Done", 0) == 0) done.push_back(p.text);
        return p.kind == ui::Prompt::MessageBox ? ui::IDOK : ui::IDCANCEL;
    });

    app::test::AppRun run(folder, {});
    ASSERT_TRUE(run.started);
    HostKernel* k = run.app->kernel();
    ui::UiApp& app = test::e2e::AfterIdlePasses(5);
    IQorObject* commander = nullptr;
    ASSERT_EQ(k->FindObject("Commander.Linkam", nullptr, &commander, nullptr, nullptr), kOk);

    // An Operator finds "Linkam" and "Linkam Script" disabled, and sent anyway they open nothing.
    test::e2e::ExpectOperatorCannotRun(run, "Commander.Linkam", {1, 2}, {1, 2}, [&] { app.runIdleOnce(); });

    // The temperature window (menu "Linkam"), then the presets (menu "Linkam Script").
    ASSERT_EQ(static_cast<IQorCommander*>(commander)->OnCommand(1, nullptr), kOk);
    ui::Dialog* temperature = Shown(kTemperatureWindow);
    ASSERT_NE(temperature, nullptr);
    EXPECT_EQ(ui::GetWindowText(temperature->GetDlgItem(kCurrent)), "20.0");
    // The window's "Set" (its set point starts at the stage's temperature) is recorded as every
    // move is: one line in the run's log once the kernel has the move's outcome.
    {
        const std::string runLog = folder + "/data/QorVeltrix.log";
        auto setLines = [&] {
            std::ifstream in(runLog);
            std::vector<std::string> out;
            for (std::string line; std::getline(in, line);)
                if (const auto at = line.find("\tHistory\tMove:Temperature "); at != std::string::npos)
                    out.push_back(line.substr(at + 9, line.find('\t', at + 9) - (at + 9)));
            return out;
        };
        Click(temperature, kSet);
        for (int i = 0; i < 2000 && setLines().empty(); ++i) {
            clock.Advance(500);
            app.runIdleOnce();
        }
        const std::vector<std::string> lines = setLines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].rfind("Move:Temperature 20", 0), 0u) << lines[0];
        EXPECT_EQ(lines[0].find("refused"), std::string::npos) << lines[0];
    }
    ASSERT_EQ(static_cast<IQorCommander*>(commander)->OnCommand(2, nullptr), kOk);
    ui::Dialog* presets = Shown(kScriptWindow);
    ASSERT_NE(presets, nullptr);
    const struct {
        int row;
        const char *from, *to, *speed, *step, *hold;
    } rows[] = {{0, "20", "30", "10", "1", "30"}, {1, "30", "35", "5", "1", "60"}};
    for (const auto& r : rows) {
        ui::CheckDlgButton(presets->window(), 10026 + 5 * r.row, 1);
        Click(presets, 10026 + 5 * r.row);
        ui::SetWindowText(presets->GetDlgItem(10022 + 5 * r.row), r.from);
        ui::SetWindowText(presets->GetDlgItem(10023 + 5 * r.row), r.to);
        ui::SetWindowText(presets->GetDlgItem(10024 + 5 * r.row), r.speed);
        ui::SetWindowText(presets->GetDlgItem(10025 + 5 * r.row), r.step);
        ui::SetWindowText(presets->GetDlgItem(10076 + r.row), r.hold);
    }
    Click(presets, kBrowse);
    EXPECT_EQ(ui::GetWindowText(presets->GetDlgItem(10074)), script);
    // The ramp to 35 °C stops at 33 °C until the window has read it there: the stage, not the
    // moment the test looks, decides which stretch of the ramp is read (a script thread that waits
    // for a processor while the clock moves on reads the stage less often).
    stage->StopRampAt(330);
    stage->ClearCommands();
    Click(presets, kStart);

    // The program runs; on the way to 35 °C the window reads the temperature the ramp stands at,
    // and the script ends after the last hold.
    auto read = [&] {
        os::CriticalSectionLock lock(k->Lock());
        Click(temperature, kRead);
        return ui::GetWindowText(temperature->GetDlgItem(kCurrent));
    };
    std::string onTheWay;
    int statusOnTheWay = 0;
    for (int i = 0; i < 400000 && done.empty(); ++i) {
        clock.Advance(500);
        app.runIdleOnce();
        if (onTheWay.empty() && stage->RampStopped()) {
            onTheWay = read();
            statusOnTheWay = stage->Status();
            stage->ReleaseRamp();
        }
    }
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].substr(0, 7), "Done 2 ");
    EXPECT_EQ(onTheWay, "33.0");
    EXPECT_EQ(statusOnTheWay, sim::LinkamStage::kHeating);

    // The window reads the end of the hold (a reply: everything sent before has been handled).
    EXPECT_EQ(read(), "35.0");
    // Each row: its target, its rate (hundredths of °C/min) and start, status reads in between;
    // once a hold is over the kernel ends the move, which keeps the stage holding ("O",
    // "AlwaysHold") before the script, waiting for that move, goes on.
    std::vector<std::string> sent;
    std::size_t holds = 0;
    for (const auto& c : stage->Commands()) {
        if (c == "O") ++holds;
        if (c != "T" && c != "O") sent.push_back(c);
    }
    EXPECT_EQ(sent, (std::vector<std::string>{"L1300", "R11000", "S", "L1350", "R1500", "S"}));
    EXPECT_GE(holds, 1u);
    EXPECT_EQ(stage->Status(), sim::LinkamStage::kHolding);
    const std::string shot = sim::TestOutputPath("motion_linkam_e2e.png");
    if (!shot.empty()) {
        EXPECT_TRUE(temperature->window()->grab().save(QString::fromStdString(shot)));
    }
    ui::PromptService::setResponder(nullptr);
    run.exit();
    io::SetSerialDevicePath(kPort, "");
}

} // namespace
