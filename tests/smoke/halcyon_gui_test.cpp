// The new-generation instrument as a user meets it on a real X server: the program started on a
// K7420 board (the simulator on a pseudo-terminal, named COM3 by the port setting), Setup >
// Instrument opens the instrument window, a click on "Micro" sends the commutation frames to the
// board; the window closes with Escape and opens again.
#include <gtest/gtest.h>

#include <unistd.h>

#include <QImage>
#include <cstdlib>
#include <memory>
#include <string>

#include "gui_driver.h"
#include "k7420_sim.h"
#include "qor/os/profile.h"
#include "qor/sim/plugin_tree.h"
#include "qor/sim/sim.h"

using qor::smoke::GuiDriver;

namespace {
const char kEmulatingBox[] = "^detector not Found$";

void WithInstrument(const std::string& folder) {
    const std::string ini = folder + "/PlugIns/QorConfig.ini";
    auto put = [&](const char* section, const char* key, const char* value) {
        qor::os::WritePrivateProfileString(section, key, value, ini.c_str());
    };
    put("Spectrometer(0)", "DevicesArraySize", "6");
    put("Spectrometer(0)", "Devices[4]", "Spectrograph");
    put("Spectrometer(0)", "Devices[5]", "Controller.Halcyon");
    put("Controller.Halcyon(0)", "Electronic", "1");
    put("Controller.Halcyon(0)", "InitOnStartup", "0");
    for (const char* key : {"CommPresent[2]", "CommPresent[3]", "CommPresent[7]"})
        put("Controller.Halcyon(0)", key, "1");
}
} // namespace

TEST(SmokeHalcyon, SetupInstrumentThenMicro) {
    auto board = std::make_shared<qor::sim::K7420Board>(0);
    board->AddHalcyonDrives(200);
    for (int address : {4, 7, 8}) // commutations 3, 2 and 7
        board->AddStepper(address, 100, 0, 200);
    qor::sim::PtyDevice pty(board);
    ::setenv("QOR_SERIAL_PORTS", ("3=" + pty.Path()).c_str(), 1);

    GuiDriver gui;
    ASSERT_TRUE(gui.StartServer()) << gui.error();
    ASSERT_TRUE(gui.EnableAccessibility()) << gui.error();
    ASSERT_TRUE(gui.StartProgram({}, WithInstrument)) << gui.error();
    const std::string frame = gui.WaitForFrameAnswering("^Veltrix", kEmulatingBox);
    ASSERT_FALSE(frame.empty()) << gui.error();
    ASSERT_TRUE(gui.WaitAndAnswerBox(kEmulatingBox)) << gui.error();

    const std::string start = qor::sim::TestOutputPath("gui_halcyon.png");
    if (!start.empty()) {
        EXPECT_TRUE(gui.Screenshot(start)) << gui.error();
    }
    // Setup > Instrument, by the menu's texts.
    const auto openInstrument = [&] {
        if (!gui.ChooseMenu(frame, {"Setup", "Instrument"})) return std::string();
        return gui.WaitForWindow("^Belcourt$");
    };
    std::string window = openInstrument();
    ASSERT_FALSE(window.empty()) << "no instrument window (" << gui.error()
                                 << "); windows: " << gui.VisibleWindowNames();
    const QRect first = gui.WindowRect(window);
    ASSERT_FALSE(first.isNull()) << gui.error();
    // Places in the window's dialog units (330 x 200): the "Micro" radio button's label.
    const auto at = [&](const QRect& r, double x, double y) {
        return QPoint(r.left() + int(x * r.width() / 330.0), r.top() + int(y * r.height() / 200.0));
    };
    board->ClearFrames();
    const QPoint micro = at(first, 40, 49);
    ASSERT_TRUE(gui.ClickAt(micro.x(), micro.y())) << gui.error();
    // Its frames: commutation 3 (address 4) driven to its far end.
    bool arrived = false;
    for (int i = 0; i < 100 && !arrived; ++i) {
        arrived = board->Counter(4) == 200;
        if (!arrived) usleep(100 * 1000);
    }
    EXPECT_TRUE(arrived) << "commutation 3 at " << board->Counter(4);
    bool framed = false;
    for (const auto& f : board->Frames())
        framed = framed || (f[1] == 0x90 && f[2] == 4);
    EXPECT_TRUE(framed);
    // Closed (Escape) and opened again from the menu: the window comes back (its refresh checks
    // the configurations in force; the offscreen tests read the buttons).
    ASSERT_TRUE(gui.Focus(window)) << gui.error();
    ASSERT_TRUE(gui.Key("Escape")) << gui.error();
    for (int i = 0; i < 30 && !gui.FindWindow("^Belcourt$").empty(); ++i)
        usleep(100 * 1000);
    EXPECT_TRUE(gui.FindWindow("^Belcourt$").empty()) << "Escape closes the window";
    window = openInstrument();
    ASSERT_FALSE(window.empty()) << "no instrument window the second time: " << gui.error();
    EXPECT_EQ(gui.WindowRect(window).size(), first.size());
    const std::string picture = qor::sim::TestOutputPath("gui_halcyon_window.png");
    if (!picture.empty()) {
        EXPECT_TRUE(gui.Screenshot(picture)) << gui.error();
    }
    EXPECT_TRUE(gui.ProgramRunning());
    ::unsetenv("QOR_SERIAL_PORTS");
}
