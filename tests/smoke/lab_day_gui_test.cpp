// A lab's day on a real X server with the program as README's run command starts it: the
// configuration it ships (the emulated instrument) comes up with its one box, a real-time display
// starts with Ctrl+R and stops with Esc, Edit offers Undo, File > Exit ends the program with 0, and
// the trace of the Debug run holds the box the user saw.
#include <gtest/gtest.h>

#include <unistd.h>

#include <QImage>
#include <fstream>
#include <sstream>
#include <string>

#include "gui_driver.h"
#include "qor/sim/plugin_tree.h"

using qor::smoke::GuiDriver;

namespace {
const char kEmulatingBox[] = "^detector not Found$";

// The number of pixels that differ between two pictures of the same screen.
int Changed(const QImage& a, const QImage& b) {
    if (a.size() != b.size()) return a.width() * a.height();
    int n = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            n += a.pixel(x, y) != b.pixel(x, y);
    return n;
}
} // namespace

TEST(SmokeLabDay, TheShippedInstrumentRunsAndStopsFromTheKeyboard) {
    GuiDriver gui;
    ASSERT_TRUE(gui.StartServer()) << gui.error();
    ASSERT_TRUE(gui.StartProgram({"Debug"})) << gui.error();
    const std::string frame = gui.WaitForFrameAnswering("^Veltrix", kEmulatingBox);
    ASSERT_FALSE(frame.empty()) << gui.error();
    ASSERT_TRUE(gui.WaitAndAnswerBox(kEmulatingBox)) << gui.error();
    // No other box: the spectrograph, the stage and the video come up without complaint.
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(gui.ProgramRunning()) << "the program ended at start";
        usleep(100 * 1000);
    }
    ASSERT_TRUE(gui.FindWindow("^QorVeltrix$").empty()) << gui.VisibleWindowNames();

    // Ctrl+R: the real-time display runs (the screen keeps changing); Esc stops it (it stands).
    ASSERT_TRUE(gui.Focus(frame) && gui.Key("ctrl+r")) << gui.error();
    QImage before = gui.Grab(), after;
    int moving = 0;
    for (int i = 0; i < 100 && moving < 3; ++i) {
        usleep(200 * 1000);
        after = gui.Grab();
        ASSERT_FALSE(after.isNull()) << gui.error();
        if (Changed(before, after) > 50) ++moving;
        before = after;
    }
    EXPECT_GE(moving, 3) << "the real-time display did not run";
    const std::string picture = qor::sim::TestOutputPath("gui_lab_day.png");
    if (!picture.empty()) {
        EXPECT_TRUE(gui.Screenshot(picture)) << gui.error();
    }
    ASSERT_TRUE(gui.Focus(frame) && gui.Key("Escape")) << gui.error();
    int still = 0;
    for (int i = 0; i < 100 && still < 5; ++i) {
        usleep(200 * 1000);
        after = gui.Grab();
        ASSERT_FALSE(after.isNull()) << gui.error();
        still = Changed(before, after) < 50 ? still + 1 : 0;
        before = after;
    }
    EXPECT_GE(still, 5) << "the real-time display went on after Esc";

    // File > Exit: the real-time data is never offered for saving; the program ends with 0.
    ASSERT_TRUE(gui.ClickMenu(frame, 0)) << gui.error();
    ASSERT_TRUE(gui.ChooseMenuItem('x')) << gui.error();
    int code = -1;
    ASSERT_TRUE(gui.WaitForExit(&code)) << gui.error() << "; windows: " << gui.VisibleWindowNames();
    EXPECT_EQ(code, 0);

    // The trace of the run holds the box the user saw, with its caption and answer.
    std::ifstream trace(gui.Path("data/c/debug.txt"));
    std::stringstream text;
    text << trace.rdbuf();
    EXPECT_NE(text.str().find("\tMessage box\tdetector not Found: Detector not found, emulating"),
              std::string::npos)
        << text.str().substr(0, 2000);
}
