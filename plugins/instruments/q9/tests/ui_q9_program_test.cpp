// The Q9 as an operator meets it: the main program offscreen over a copy of the built program
// folder with the Q9 board simulator on COM3. The first idle cycles switch the laser relay on and
// initialise the accessories; "Spectro" moved to 532 nm by name sends the grating equation's step
// and reads back 532 nm; the live video (emulated source) switches the video and the lamp.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QMainWindow>
#include <QMenuBar>
#include <QSlider>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

#include "q9_sim.h"
#include "qor/io/serial.h"
#include "qor/kernel/host_kernel.h"
#include "qor/os/clock.h"
#include "qor/os/registry.h"
#include "qor/sim/plugin_tree.h"
#include "qor/sim/sim.h"
#include "qor/ui/app.h"
#include "qor/ui/command.h"
#include "qor/ui/dialog.h"
#include "qor/ui/frame.h"
#include "qor/ui/message.h"
#include "qor/ui/window.h"
#include "support/program_tree.h"
#include "veltrix_app.h"

namespace fs = std::filesystem;

namespace qor::test {
namespace {

using Frame = std::vector<std::uint8_t>;

int g_argc = 1;
char g_name[] = "QorVeltrix";
char* g_argv[] = {g_name, nullptr};

std::vector<Frame> Sent(const sim::q9::Q9Board& board, std::uint8_t code) {
    std::vector<Frame> out;
    for (const Frame& f : board.Frames(code))
        out.emplace_back(f.begin() + 1, f.end());
    return out;
}

TEST(Q9Program, StartUpSpectroByNameAndLiveVideo) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ui::UiApp uiApp(g_argc, g_argv, "QorVeltrix");
    ui::PromptService::setHeadless(true);
    ui::PromptService::clearLog();
    ui::PromptService::setResponder([](ui::Prompt&) { return ui::IDOK; });
    sim::PluginTree tree("qor-q9-program");
    app::test::CopyBuiltPlugIns(tree, QOR_TEST_BIN_DIR);
    std::ofstream(tree.PlugIns() + "/QorConfig.ini")
        << "[Spectrometer(0)]\nDevicesArraySize=4\nDevices[0]=Spectro\nDevices[1]=Controller.Q9\n"
           "Devices[2]=Video\nDevices[3]=Video.Emul\n";

    auto board = std::make_shared<sim::q9::Q9Board>(0);
    for (int stepper : {5, 3, 2, 4, 6})
        board->Motors().AddStepper(stepper, 0);
    for (int dc : {6, 1, 10, 11, 12, 7})
        board->Motors().AddDcMotor(dc, 0);
    board->AddSpectro(1, 200000, 0);
    sim::PtyDevice pty(board);
    io::SetSerialDevicePath(3, pty.Path());

    os::ManualClock clock(os::CurrentClock().Milliseconds() + 1000);
    os::ScopedClock scoped(clock);
    auto app = app::test::StartProgram(uiApp, tree.Root());
    ASSERT_NE(app, nullptr);
    HostKernel* k = app->kernel();
    auto idle = [&](int rounds, std::uint32_t ms) {
        for (int i = 0; i < rounds; ++i) {
            std::int32_t more = 0;
            k->OnIdle(&more, nullptr, 0, nullptr);
            QCoreApplication::processEvents();
            clock.Advance(ms);
        }
    };
    auto exists = [&](const char* name) {
        IQorObject* o = nullptr;
        return k->LookupObject(name, nullptr, nullptr, &o, nullptr, nullptr) >= 0 && o;
    };
    idle(5, 100);
    // The laser relay, then the accessories' initialisation from the idle cycle.
    EXPECT_EQ(Sent(*board, 0x86), (std::vector<Frame>{{0x86, 2, 1}}));
    EXPECT_TRUE(exists("Process.Q9"));
    for (int i = 0; i < 600 && exists("Process.Q9"); ++i)
        idle(1, 200);
    EXPECT_FALSE(exists("Process.Q9"));
    std::vector<int> towardsSwitch;
    for (const Frame& f : Sent(*board, 0x90))
        if (f[2] == 0 && (f[3] | f[4] << 8) != 0) towardsSwitch.push_back(f[1]);
    EXPECT_EQ(towardsSwitch, (std::vector<int>{5, 3, 2, 4, 2}));

    // "Spectro" by name in nm.
    board->ClearFrames();
    ASSERT_EQ(k->MoveMotor("Spectro", 532.0, "nm", MOVE_KIND_VALUE | MOVE_START_NOW, 0), kOk);
    idle(100, 100);
    const auto moves = Sent(*board, 0x94);
    ASSERT_FALSE(moves.empty());
    const double step =
        std::asin(532.0 / (2 * std::cos(12.5 * 0.017453292519943278) * 1e6 / 600)) / 1.047e-05 + 64029;
    const std::uint32_t distance = moves[0][3] | moves[0][4] << 8 | moves[0][5] << 16 | moves[0][6] << 24;
    EXPECT_EQ(distance, static_cast<std::uint32_t>(std::trunc(step)));
    double value = 0;
    ASSERT_EQ(k->GetMotorPosition("Spectro", &value, nullptr, nullptr, MOVE_KIND_VALUE, nullptr, nullptr,
                                  nullptr, nullptr, 0, nullptr),
              kOk);
    EXPECT_NEAR(value, 532.0, 0.01);

    // The start-up chose video source 1 (through the microscope); on source 0 the live video
    // switches the video on and the lamp back to its intensity.
    double source = -1;
    std::int32_t sourceIndex = -1;
    ASSERT_EQ(k->GetMotorPosition("VSource", &source, nullptr, &sourceIndex, 0, nullptr, nullptr, nullptr,
                                  nullptr, 0, nullptr),
              kOk);
    EXPECT_EQ(source, 1);
    ASSERT_EQ(k->MoveMotor("VSource", 0, nullptr, MOVE_KIND_INDEX | MOVE_START_NOW, 0), kOk);
    idle(10, 100);
    board->ClearFrames();
    const char* name = "Commander.Video";
    Word base = 0;
    k->GetStatus(STATUS_COMMAND_BASE, nullptr, &base, &name);
    ASSERT_GT(base, 0);
    ASSERT_EQ(k->OnCommand(static_cast<std::int32_t>(base), nullptr), kOk);
    idle(30, 100);
    EXPECT_EQ(Sent(*board, 0x84), (std::vector<Frame>{{0x84, 1, 1}}));
    EXPECT_EQ(Sent(*board, 0x8A), (std::vector<Frame>{{0x8A, 80}}));

    IQorObject* process = nullptr;
    if (Succeeded(k->LookupObject("Process.Video", nullptr, nullptr, &process, nullptr, nullptr)))
        k->ControlProcess(process, 0);
    idle(10, 100);

    // The devices page of the acquisition (4001), laser at 785 nm: "2400" chosen in the grating
    // row is refused with "Quillon over limits", and the row keeps its grating.
    ASSERT_EQ(k->MoveMotor("Laser", 785, "nm", MOVE_KIND_VALUE | MOVE_START_NOW, 0), kOk);
    idle(50, 100);
    double laser = 0;
    ASSERT_EQ(k->GetMotorPosition("Laser", &laser, nullptr, nullptr, MOVE_KIND_VALUE, nullptr, nullptr,
                                  nullptr, nullptr, 0, nullptr),
              kOk);
    ASSERT_EQ(laser, 785);
    ui::PromptService::clearLog();
    IQorObject* recorder = nullptr;
    ASSERT_EQ(k->FindObject("Recorder.Dispather", nullptr, &recorder, nullptr, nullptr), kOk);
    QWidget holder;
    holder.resize(500, 400);
    void* pageHandle = nullptr;
    ASSERT_EQ(recorder->Properties(&holder, 256, &pageHandle), kOk);
    auto* page = ui::toWidget(pageHandle);
    ASSERT_NE(page, nullptr);
    QComboBox* grating = nullptr;
    for (auto* box : page->findChildren<QComboBox*>())
        if (box->findText("2400") >= 0 && box->findText("600") >= 0) grating = box;
    ASSERT_NE(grating, nullptr);
    EXPECT_EQ(grating->currentText().toStdString(), "600");
    grating->setCurrentIndex(grating->findText("2400")); // the operator's choice moves "Grating" by index
    for (int i = 0; i < 100 && ui::PromptService::log().empty(); ++i)
        idle(1, 200);
    idle(10, 100);
    std::vector<std::string> boxes;
    for (const auto& p : ui::PromptService::log())
        boxes.push_back(p.caption + ": " + p.text);
    EXPECT_EQ(boxes,
              (std::vector<std::string>{"Quillon over limits: This 2400 gr/mm grating is NOT compatible "
                                        "with the current 785 nm laser."}));
    double row = -1;
    ASSERT_EQ(k->GetMotorPosition("Grating", &row, nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr, 0,
                                  nullptr),
              kOk);
    EXPECT_EQ(row, 0);
    idle(15, 100);
    ASSERT_EQ(recorder->Properties(&holder, 256, &pageHandle), kOk); // shown again: the rows reload
    EXPECT_EQ(grating->currentText().toStdString(), "600");
    holder.show();
    QCoreApplication::processEvents();
    if (const std::string out = sim::TestOutputPath("gui_q9.png"); !out.empty())
        holder.grab().save(QString::fromStdString(out));

    // The bottom bar's shutter panel: its button opens and closes the laser shutter, and its
    // picture follows a move made elsewhere (a script's) at the next update pass.
    QWidget* bar = nullptr;
    for (QWidget* w : QApplication::allWidgets())
        if (ui::Dialog* d = ui::Dialog::FromWindow(w); d && d->templateId() == 4022) bar = w;
    ASSERT_NE(bar, nullptr);
    auto picture = [&] { return ui::GetDlgItem(bar, 6040)->property("qorBitmap").toInt(); };
    auto shutter = [&] {
        double v = -1;
        k->GetMotorPosition("LaserShutter", &v, nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr, 0,
                            nullptr);
        return v;
    };
    idle(5, 100);
    const int before = picture();
    ASSERT_TRUE(before == 4008 || before == 5003) << before;
    ui::Dialog::FromWindow(bar)->OnCommand(6040, 0);
    idle(5, 100);
    EXPECT_EQ(shutter(), before == 4008 ? 1 : 0);
    EXPECT_EQ(picture(), before == 4008 ? 5003 : 4008);
    ASSERT_EQ(k->MoveMotor("LaserShutter", before == 4008 ? 0 : 1, nullptr, MOVE_START_NOW, 0), kOk);
    for (int i = 0; i < 20 && picture() != before; ++i)
        idle(1, 100);
    EXPECT_EQ(picture(), before) << "the picture follows the move";
    // The commutations window switches the trinocular port.
    ASSERT_EQ(k->MoveMotor("Microscope", 0, nullptr, MOVE_KIND_INDEX | MOVE_START_NOW, 0), kOk);
    idle(20, 100);
    board->ClearFrames();
    ui::Dialog::FromWindow(bar)->OnCommand(6041, 0);
    QWidget* window = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (ui::Dialog* d = ui::Dialog::FromWindow(w); d && d->templateId() == 4000 && w->isVisible())
            window = w;
    ASSERT_NE(window, nullptr);
    ui::Dialog::FromWindow(window)->OnCommand(4003, 0); // "Trino Off"
    idle(20, 100);
    EXPECT_EQ(Sent(*board, 0x84), (std::vector<Frame>{{0x84, 6, 0}}));
    if (const std::string out = sim::TestOutputPath("gui_q9_program_windows.png"); !out.empty())
        window->grab().save(QString::fromStdString(out));
    ui::Dialog::FromWindow(window)->OnCommand(2, 0);

    // An Operator (the level word a log-in sets): the "Instrument" command is disabled and, sent
    // anyway, opens nothing; the bar's button opens no commutations window; the window opened
    // before the log-in moves nothing by any of its buttons or its lamp slider. No frame that
    // moves or switches reaches the board, no motor of the kernel moves.
    {
        ui::Dialog::FromWindow(bar)->OnCommand(6041, 0);
        idle(5, 100);
        ASSERT_TRUE(window->isVisible());
        ui::Dialog::FromWindow(window)->OnCommand(2, 0);
        const std::int32_t operatorLevel = 8, fullAccess = 0;
        ASSERT_EQ(k->SetUserInfo("op1", "Operator", &operatorLevel, 0), kOk);
        idle(5, 100);
        board->ClearFrames();
        // The frames that move or switch: commutations, relays, the port, the lamp, the steppers'
        // and the spectrograph's moves and reference.
        auto writes = [&] {
            std::vector<Frame> out;
            for (std::uint8_t code : {0x84, 0x86, 0x88, 0x8A, 0x90, 0x94, 0x96})
                for (const Frame& f : Sent(*board, code))
                    out.push_back(f);
            return out;
        };
        auto positions = [&] {
            std::string s;
            for (const char* motor : {"Microscope", "FiberEntrance", "Polarizer1", "Polarizer2", "Video",
                                      "VSource", "WhiteLamp"}) {
                double v = -1;
                k->GetMotorPosition(motor, &v, nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr, 0,
                                    nullptr);
                s += std::string(motor) + " " + std::to_string(v) + "; ";
            }
            return s;
        };
        auto shown = [] {
            std::vector<QWidget*> out;
            for (QWidget* w : QApplication::topLevelWidgets())
                if (w->isVisible()) out.push_back(w);
            return out;
        };
        const std::string at = positions();
        const std::vector<QWidget*> windows = shown();
        const char* q9Name = "Commander.Q9";
        Word q9Base = 0;
        k->GetStatus(STATUS_COMMAND_BASE, nullptr, &q9Base, &q9Name);
        ASSERT_GT(q9Base, 0);
        QWidget* menuBar = app->frame()->window()->menuBar();
        ui::UpdateCommandUI(menuBar, true);
        QAction* item = ui::FindMenuItem(menuBar, static_cast<int>(q9Base) + 1);
        ASSERT_NE(item, nullptr);
        EXPECT_FALSE(item->isEnabled());
        ui::SendCommand(static_cast<int>(q9Base) + 1);
        idle(10, 100);
        EXPECT_EQ(shown(), windows) << "the Instrument command";
        ui::Dialog::FromWindow(bar)->OnCommand(6041, 0);
        idle(10, 100);
        EXPECT_EQ(shown(), windows) << "the bar's button";

        // The window opened at full access, then the Operator's log-in.
        ASSERT_EQ(k->SetUserInfo("admin", "Administrator", &fullAccess, 0), kOk);
        ui::Dialog::FromWindow(bar)->OnCommand(6041, 0);
        idle(5, 100);
        ASSERT_TRUE(window->isVisible());
        ASSERT_EQ(k->SetUserInfo("op1", "Operator", &operatorLevel, 0), kOk);
        idle(5, 100);
        board->ClearFrames();
        ui::Dialog* commutations = ui::Dialog::FromWindow(window);
        for (int id : {4000, 4001, 4002, 4003, 4031, 4032, 4004, 4005, 4006, 4010, 4011, 4012, 4028, 4029}) {
            SCOPED_TRACE(id);
            commutations->OnCommand(id, ui::BN_CLICKED);
            idle(10, 100);
            EXPECT_EQ(positions(), at);
        }
        auto* lamp = qobject_cast<QSlider*>(commutations->GetDlgItem(4022));
        ASSERT_NE(lamp, nullptr);
        const int lampBefore = lamp->value();
        lamp->triggerAction(QAbstractSlider::SliderPageStepAdd); // the keyboard's Page Up
        idle(5, 100);
        EXPECT_EQ(lamp->value(), lampBefore) << "the lamp slider";
        EXPECT_EQ(writes(), std::vector<Frame>{});
        EXPECT_EQ(positions(), at);
        commutations->OnCommand(2, 0);
        ASSERT_EQ(k->SetUserInfo("admin", "Administrator", &fullAccess, 0), kOk);
        ui::UpdateCommandUI(menuBar, true);
        EXPECT_TRUE(item->isEnabled());
    }

    // The spectrograph monitor during a reference run: the switches change as the drive passes
    // them, and the position follows the drive.
    IQorObject* controllerObject = nullptr;
    ASSERT_EQ(k->LookupObject("Controller.Q9", nullptr, nullptr, &controllerObject, nullptr, nullptr), kOk);
    auto* controller = static_cast<IQorController*>(controllerObject);
    ASSERT_EQ(controller->Calibrate(1, 0, 2), kOk);
    ui::Dialog* monitor = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (ui::Dialog* d = ui::Dialog::FromWindow(w); d && d->templateId() == 4023 && w->isVisible())
            monitor = d;
    ASSERT_NE(monitor, nullptr);
    auto text = [&](int id) { return ui::GetWindowText(monitor->GetDlgItem(id)); };
    ASSERT_EQ(controller->Calibrate(1, 0, 1), kOk);
    ASSERT_TRUE(exists("Process.Q9"));
    std::vector<std::string> states, positions;
    for (int i = 0; i < 3000 && exists("Process.Q9"); ++i) {
        idle(1, 100);
        if (!monitor->RunDueTimers()) continue;
        const std::string state = text(4025) + " / " + text(4026);
        if (states.empty() || states.back() != state) states.push_back(state);
        if (positions.empty() || positions.back() != text(4023)) positions.push_back(text(4023));
    }
    EXPECT_FALSE(exists("Process.Q9")) << "the reference run ends";
    ASSERT_GE(states.size(), 2u) << (states.empty() ? std::string("no poll") : states[0]);
    EXPECT_NE(std::find(states.begin(), states.end(), "ON (White) / OFF"), states.end());
    EXPECT_GT(positions.size(), 2u) << "the position follows the drive";
    if (const std::string out = sim::TestOutputPath("gui_q9_monitor_reference.png"); !out.empty())
        monitor->window()->grab().save(QString::fromStdString(out));
    monitor->OnCommand(2, 0);

    app->CloseMainWindow();
    app->ExitInstance();
    app.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    io::SetSerialDevicePath(3, "");
    ui::PromptService::setResponder(nullptr);
}

} // namespace
} // namespace qor::test
