// Menu items without a keyboard letter, chosen by their texts: the driver reads the menus and
// widgets the program publishes on the accessibility bus.
#include <gtest/gtest.h>

#include <unistd.h>

#include <QImage>
#include <QRect>
#include <string>

#include "gui_driver.h"
#include "qor/sim/plugin_tree.h"

using qor::smoke::GuiDriver;
using qor::smoke::LightShare;

namespace {
const char kEmulatingBox[] = "^detector not Found$";
} // namespace

// Acquisition > "Acquisition options" (no underlined letter) opens its window; its "Cancel"
// button, found by its text, closes it; File > Exit ends the program.
TEST(SmokeMenu, AnItemWithoutALetterIsChosenByItsText) {
    GuiDriver gui;
    ASSERT_TRUE(gui.StartServer()) << gui.error();
    ASSERT_TRUE(gui.EnableAccessibility()) << gui.error();
    ASSERT_TRUE(gui.StartProgram({})) << gui.error();
    const std::string frame = gui.WaitForFrameAnswering("^Veltrix$", kEmulatingBox);
    ASSERT_FALSE(frame.empty()) << gui.error();
    ASSERT_TRUE(gui.WaitAndAnswerBox(kEmulatingBox)) << gui.error();

    ASSERT_TRUE(gui.ChooseMenu(frame, {"Acquisition", "Acquisition options"})) << gui.error();
    const std::string options = gui.WaitForWindow("^Acquisition Options$");
    ASSERT_FALSE(options.empty()) << gui.error() << "; windows: " << gui.VisibleWindowNames();
    const QRect place = gui.WindowRect(options);
    ASSERT_FALSE(place.isNull()) << gui.error();
    EXPECT_GE(LightShare(gui.GrabPainted(place), place), 0.5);
    // The button's place lies inside its window.
    const QRect cancel = gui.WidgetPlace(options, "Cancel", "push button");
    ASSERT_FALSE(cancel.isNull()) << gui.error();
    EXPECT_TRUE(place.contains(cancel)) << "Cancel at " << cancel.x() << "," << cancel.y();
    ASSERT_TRUE(gui.ClickWidget(options, "Cancel", "push button")) << gui.error();
    for (int i = 0; i < 100 && !gui.FindWindow("^Acquisition Options$").empty(); ++i)
        usleep(100 * 1000);
    EXPECT_TRUE(gui.FindWindow("^Acquisition Options$").empty()) << "Cancel does not close the window";

    // An item that is not in the menu is reported as such.
    EXPECT_FALSE(gui.ChooseMenu(frame, {"Acquisition", "No Such Item"}));
    EXPECT_NE(gui.error().find("No Such Item"), std::string::npos) << gui.error();
    ASSERT_TRUE(gui.Key("Escape")) << gui.error();

    ASSERT_TRUE(gui.ChooseMenu(frame, {"File", "Exit"})) << gui.error();
    int code = -1;
    ASSERT_TRUE(gui.WaitForExit(&code)) << gui.error();
    EXPECT_EQ(code, 0);
}
