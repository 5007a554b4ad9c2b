// The Linkam temperature stage on a real X server: the program over a copy of the program folder
// whose spectrometer lists "Temperature" and "Controller.Linkam", the stage simulator (20 °C) on
// a pseudo-terminal named COM6. Acquisition > "Linkam" opens the temperature window; 35 typed as
// the set point and "Set" start the ramp on the stage.
#include <gtest/gtest.h>

#include <unistd.h>

#include <QImage>
#include <QRect>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "gui_driver.h"
#include "linkam_sim.h"
#include "qor/os/profile.h"
#include "qor/sim/plugin_tree.h"
#include "qor/sim/sim.h"

using qor::smoke::GuiDriver;
using qor::smoke::LightShare;

namespace {
const char kEmulatingBox[] = "^detector not Found$";

void WithLinkam(const std::string& folder) {
    const std::string ini = folder + "/PlugIns/QorConfig.ini";
    const auto put = [&](const char* section, const char* key, const char* value) {
        qor::os::WritePrivateProfileString(section, key, value, ini.c_str());
    };
    put("Spectrometer(0)", "DevicesArraySize", "6");
    put("Spectrometer(0)", "Devices[4]", "Temperature");
    put("Spectrometer(0)", "Devices[5]", "Controller.Linkam");
    put("Controller.Linkam(0)", "Port", "COM6");
}
} // namespace

TEST(SmokeLinkam, SetSendsTheTargetRateAndStartBetweenReads) {
    auto stage = std::make_shared<qor::sim::LinkamStage>(20.0);
    qor::sim::PtyDevice pty(stage);
    ::setenv("QOR_SERIAL_PORTS", ("6=" + pty.Path()).c_str(), 1);

    GuiDriver gui;
    ASSERT_TRUE(gui.StartServer()) << gui.error();
    ASSERT_TRUE(gui.EnableAccessibility()) << gui.error();
    ASSERT_TRUE(gui.StartProgram({}, WithLinkam)) << gui.error();
    const std::string frame = gui.WaitForFrameAnswering("^Veltrix", kEmulatingBox);
    ASSERT_FALSE(frame.empty()) << gui.error();
    ASSERT_TRUE(gui.WaitAndAnswerBox(kEmulatingBox)) << gui.error();

    // Acquisition > "Linkam" (no underlined letter): the temperature window, the stage read.
    ASSERT_TRUE(gui.ChooseMenu(frame, {"Acquisition", "Linkam"})) << gui.error();
    const std::string window = gui.WaitForWindow("^Linkam$");
    ASSERT_FALSE(window.empty()) << gui.error() << "; windows: " << gui.VisibleWindowNames();
    const QRect set = gui.WidgetPlace(window, "Set", "push button");
    ASSERT_FALSE(set.isNull()) << gui.error();
    // The set point's field: left of "Set" on its row (68 of the window's dialog units against
    // the button's 140, the button 40 wide).
    const double unit = set.width() / 40.0;
    const int fieldX = set.left() - int(52 * unit), fieldY = set.center().y();
    stage->ClearCommands();
    ASSERT_TRUE(gui.ClickAt(fieldX, fieldY)) << gui.error();
    ASSERT_TRUE(gui.Key("ctrl+a")) << gui.error();
    ASSERT_TRUE(gui.Type("35")) << gui.error();
    ASSERT_TRUE(gui.ClickWidget(window, "Set", "push button")) << gui.error();

    // Target 35.0 °C in tenths, the rate (10 °C/min in hundredths), start: in that order, with
    // nothing but status reads around them (the window read the stage first; the program reads
    // it again while the move runs).
    const std::vector<std::string> expected{"L1350", "R11000", "S"};
    std::vector<std::string> orders, all;
    for (int i = 0; i < 300 && (orders.size() < expected.size() || all.back() != "T"); ++i) {
        all = stage->Commands();
        orders.clear();
        for (const std::string& c : all)
            if (c != "T") orders.push_back(c);
        if (orders.size() < expected.size() || all.back() != "T") usleep(100 * 1000);
    }
    std::string sent;
    for (const std::string& c : all)
        sent += c + " ";
    EXPECT_EQ(orders, expected) << sent;
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all.front(), "T") << sent;
    EXPECT_EQ(all.back(), "T") << sent;
    // The stage heats towards 35 °C.
    for (int i = 0; i < 100 && stage->Status() != qor::sim::LinkamStage::kHeating; ++i)
        usleep(100 * 1000);
    EXPECT_EQ(stage->Status(), qor::sim::LinkamStage::kHeating);

    const QRect place = gui.WindowRect(window);
    ASSERT_FALSE(place.isNull()) << gui.error();
    ASSERT_TRUE(gui.MoveTo(place.left() + 2, place.bottom() - 2)) << gui.error();
    const QImage shown = gui.GrabPainted(place);
    ASSERT_FALSE(shown.isNull()) << gui.error();
    EXPECT_GE(LightShare(shown, place), 0.5);
    const std::string picture = qor::sim::TestOutputPath("gui_linkam.png");
    if (!picture.empty()) {
        EXPECT_TRUE(shown.save(QString::fromStdString(picture), "PNG"));
    }
    EXPECT_TRUE(gui.ProgramRunning());
    ::unsetenv("QOR_SERIAL_PORTS");
}
