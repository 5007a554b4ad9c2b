// The microscope in the main program: started from a copy of the built program folder whose
// configuration names the spectrograph on the emulated link, the bottom bar shows its widgets;
// 500 typed into the spectrograph's edit moves "Spectro" frame by frame to 500 nm, and a
// reference run ends at the stored offset.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QMainWindow>
#include <QWidget>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>

#include "program_e2e.h"
#include "qor/com/com.h"
#include "qor/os/clock.h"
#include "qor/os/profile.h"
#include "qor/os/registry.h"
#include "qor/sim/plugin_tree.h"
#include "qor/ui/dialog.h"
#include "qor/ui/frame.h"
#include "qor/ui/message.h"
#include "qor/ui/window.h"
#include "support/app_fixture.h"

namespace {

namespace fs = std::filesystem;
using namespace qor;

TEST(CorvinaEndToEnd, BottomBarMovesTheSpectrographAndReferences) {
    sim::PluginTree tree("corvina-e2e");
    os::ManualClock clock(1000);
    os::ScopedClock scoped(clock);
    const std::string folder = test::e2e::OpenProgramFolder(tree);
    const std::string ini = test::e2e::ConfigIni(folder);
    const std::string status = folder + "/PlugIns/QorStatus.ini";
    // The microscope module is on (Hardware modules are, unless the configuration says 0).
    os::WritePrivateProfileString("Application", "QorCorvina.so", "1", ini.c_str());
    os::WritePrivateProfileString("Spectrometer(0)", "DevicesArraySize", "6", ini.c_str());
    os::WritePrivateProfileString("Spectrometer(0)", "Devices[4]", "Spectrograph", ini.c_str());
    os::WritePrivateProfileString("Spectrometer(0)", "Devices[5]", "Controller.Corvina", ini.c_str());
    os::WritePrivateProfileString("Controller.Corvina(0)", "CorvinaInterf", "5", ini.c_str());
    os::WritePrivateProfileString("Controller.Corvina(0)", "Pos[0]", "200", status.c_str());
    os::WritePrivateProfileString("Controller.Corvina(0)", "Pos[1]", "200", status.c_str());
    os::WritePrivateProfileString("Controller.Corvina(0)", "Pos[2]", "8000", status.c_str());

    app::test::AppRun run(folder, {});
    ASSERT_TRUE(run.started);
    HostKernel* k = run.app->kernel();
    ui::UiApp& app = test::e2e::AfterIdlePasses(5);
    ASSERT_NE(run.app->frame(), nullptr);
    QWidget* main = run.app->frame()->window();
    ui::Dialog* spectro = nullptr;
    int widgets = 0;
    for (QWidget* w : main->findChildren<QWidget*>()) {
        ui::Dialog* d = ui::Dialog::FromWindow(w);
        if (!d || (d->templateId() != 9001 && d->templateId() != 9007 && d->templateId() != 9008)) continue;
        ++widgets;
        if (d->templateId() == 9001 && ui::GetWindowText(d->GetDlgItem(9010)) == "Spectrometer") spectro = d;
    }
    EXPECT_EQ(widgets, 5); // hole, slit, spectrograph, grating and objective, acquisition
    ASSERT_NE(spectro, nullptr);
    k->SetViewUnit("nm", 0);

    IQorObject* object = nullptr;
    ASSERT_EQ(k->FindObject("Controller.Corvina", nullptr, &object, nullptr, nullptr), kOk);
    auto* controller = static_cast<IQorController*>(object);
    auto position = [&](std::uint32_t* state = nullptr) {
        const std::int32_t channel = 2;
        double step = 0;
        std::uint32_t s = 0;
        EXPECT_EQ(kOk, controller->GetStep(&channel, &step, &s, 1, nullptr, nullptr));
        if (state) *state = s;
        return step;
    };
    // 500 typed and Enter: the drive moves one frame (at most 1024 steps) per poll.
    QWidget* edit = spectro->GetDlgItem(9000);
    ui::SetWindowText(edit, "500");
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Return, Qt::NoModifier);
    QCoreApplication::sendEvent(edit, &press);
    QCoreApplication::sendEvent(edit, &release);
    // Watched through the stored position (reading it moves nothing).
    void* stored = nullptr;
    ASSERT_EQ(k->GetParam(object, "Pos", &stored, PARAM_UINT32, nullptr, nullptr, 0), kOk);
    const std::int32_t* pos = static_cast<const std::int32_t*>(stored);
    std::set<std::int32_t> seen;
    std::int32_t busy = 0;
    for (int i = 0; i < 2000; ++i) {
        app.runIdleOnce();
        k->GetStatus(STATUS_BUSY, &busy, nullptr, nullptr);
        seen.insert(pos[2]);
        if (!(busy & 2)) break;
    }
    double expected = 0;
    controller->ValueToStep(2, &expected, 500);
    const std::int32_t target = static_cast<std::int32_t>(std::lround(expected));
    EXPECT_EQ(position(), target) << expected;
    // Every frame but the last moved the full 1024 steps.
    EXPECT_GT(seen.size(), 50u);
    for (std::int32_t s : seen) {
        if (s != target) {
            EXPECT_EQ((s - 8000) % 1024, 0) << s;
        }
    }
    clock.Advance(61000);
    for (int i = 0; i < 3; ++i)
        app.runIdleOnce();
    double shown = 0;
    const char* unit = nullptr;
    k->GetMotorPosition("Spectro", &shown, &unit, nullptr, MOVE_KIND_VALUE, nullptr, nullptr, nullptr,
                        nullptr, 0, nullptr);
    // The bar shows the drive's value, within a step of what was typed.
    EXPECT_NEAR(shown, 500, 0.01);
    EXPECT_STREQ(unit, "nm");
    EXPECT_NEAR(std::atof(ui::GetWindowText(edit).c_str()), 500, 0.01);
    const std::string picture = sim::TestOutputPath("bottom-bar.png");
    if (!picture.empty() && spectro->window()->parentWidget())
        spectro->window()->parentWidget()->grab().save(QString::fromStdString(picture));

    // The reference run: down to the limit switch, then to the stored offset.
    ASSERT_EQ(controller->Calibrate(2, 1, 1), kOk);
    for (int i = 0; i < 2000; ++i) {
        app.runIdleOnce();
        k->GetStatus(STATUS_BUSY, &busy, nullptr, nullptr);
        if (!(busy & 2)) break;
    }
    std::uint32_t state = 0;
    EXPECT_EQ(position(&state), 8000);
    EXPECT_EQ(state, 0u);
    run.exit();
}

} // namespace
