// The program as a user meets it, on a real X server: File > Open shows the file dialog, a
// typed path opens the spectrum in its window, File > Exit ends the program; a spectrum
// acquired with the left bar's button shows in its window.
#include <gtest/gtest.h>

#include <unistd.h>

#include <QImage>
#include <QPoint>
#include <QRect>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <vector>

#include "gui_driver.h"
#include "qor/fixtures/spectrum_files.h"
#include "qor/sim/plugin_tree.h"

using qor::smoke::Curve;
using qor::smoke::GuiDriver;
using qor::smoke::LightShare;
using qor::smoke::WaitForCurve;

namespace {
const char kEmulatingBox[] = "^detector not Found$";

} // namespace

TEST(SmokeGui, OpenAnSpcFileThroughTheFileDialogAndExit) {
    GuiDriver gui;
    ASSERT_TRUE(gui.StartServer()) << gui.error();
    const std::string spc = gui.Path("peak.spc");
    std::string error;
    ASSERT_TRUE(qor::fixtures::WriteSpectrumSpc(spc, "Peak at 600 nm", &error)) << error;
    ASSERT_TRUE(gui.StartProgram({})) << gui.error();
    // The main detector of the default configuration is not connected: it emulates and says so.
    const std::string frame = gui.WaitForFrameAnswering("^Veltrix$", kEmulatingBox);
    ASSERT_FALSE(frame.empty()) << gui.error();
    ASSERT_TRUE(gui.WaitAndAnswerBox(kEmulatingBox)) << gui.error();

    // File > Open: the file dialog; the path typed into its name field opens the file.
    ASSERT_TRUE(gui.ClickMenu(frame, 0)) << gui.error();
    ASSERT_TRUE(gui.ChooseMenuItem('o')) << gui.error();
    // The dialog shows before its name field takes keys (later still in a sanitizer build):
    // focus it and let Key's pause pass before typing, or the first letters are lost.
    const std::string open = gui.WaitForWindow("^Open$");
    ASSERT_FALSE(open.empty()) << gui.error();
    ASSERT_TRUE(gui.Focus(open) && gui.Key("ctrl+a")) << gui.error();
    ASSERT_TRUE(gui.Type(spc)) << gui.error();
    ASSERT_TRUE(gui.Key("Return")) << gui.error();
    // The frame's title names the document that shows the spectrum.
    ASSERT_FALSE(gui.WaitForWindow("^Veltrix - Spectrum : peak\\.spc").empty()) << gui.error();
    const std::string picture = qor::sim::TestOutputPath("gui_open_spc.png");
    if (!picture.empty()) {
        ASSERT_TRUE(gui.Screenshot(picture)) << gui.error();
        const QImage image(QString::fromStdString(picture));
        EXPECT_EQ(image.width(), 1280);
        EXPECT_EQ(image.height(), 1024);
    }

    // File > Exit ends the program, cleanly.
    ASSERT_TRUE(gui.ClickMenu(frame, 0)) << gui.error();
    ASSERT_TRUE(gui.ChooseMenuItem('x')) << gui.error();
    int code = -1;
    ASSERT_TRUE(gui.WaitForExit(&code)) << gui.error();
    EXPECT_EQ(code, 0);
}

// The emulating detector's box, shown while the program starts, shows painted in the screen
// picture, not black (a box over another window did when the pictures came from "xwd -root").
TEST(SmokeGui, TheEmulatingBoxIsPaintedWhileTheProgramStarts) {
    GuiDriver gui;
    ASSERT_TRUE(gui.StartServer()) << gui.error();
    ASSERT_TRUE(gui.StartProgram({})) << gui.error();
    const std::string box = gui.WaitForWindow(kEmulatingBox);
    ASSERT_FALSE(box.empty()) << gui.error();
    double share = 0;
    for (int i = 0; i < 50 && share < 0.5; ++i) {
        const QRect place = gui.WindowRect(box);
        ASSERT_FALSE(place.isNull()) << gui.error();
        const QImage screen = gui.Grab();
        ASSERT_FALSE(screen.isNull()) << gui.error();
        share = LightShare(screen, place);
        if (share < 0.5) usleep(100 * 1000);
    }
    EXPECT_GE(share, 0.5);
    ASSERT_TRUE(gui.WaitAndAnswerBox(kEmulatingBox)) << gui.error();
    const std::string frame = gui.WaitForFrameAnswering("^Veltrix$", kEmulatingBox);
    ASSERT_FALSE(frame.empty()) << gui.error();
    ASSERT_TRUE(gui.ClickMenu(frame, 0)) << gui.error();
    ASSERT_TRUE(gui.ChooseMenuItem('x')) << gui.error();
    int code = -1;
    ASSERT_TRUE(gui.WaitForExit(&code)) << gui.error();
    EXPECT_EQ(code, 0);
}

// The default configuration: the main detector is not connected, so it emulates and says so;
// the left bar's "Spectrum acquisition" button acquires a spectrum that shows in its window,
// File > Exit ends the program.
TEST(SmokeGui, AcquireASpectrumFromTheLeftBarAndExit) {
    GuiDriver gui;
    ASSERT_TRUE(gui.StartServer()) << gui.error();
    // The spectrometer with the main detector only, and one detector zone; the detector's table
    // folder as shipped.
    const auto mainOnly = [](const std::string& folder) {
        std::ofstream ini(folder + "/PlugIns/QorConfig.ini", std::ios::trunc);
        ini << "[Spectrometer(0)]\nDetector=Main\nDevicesArraySize=2\nDevices[0]=Detector\n"
               "Devices[1]=Detector.Orvella\nDevSelArraySize=1\nDevSel[0]=Main\n"
               "DetLimArraySize=6\nDetLim[0]=1\nDetLim[1]=1024\nDetLim[2]=118\nDetLim[3]=138\n"
               "DetLim[4]=1\nDetLim[5]=256\n"
               "[Detector.Orvella(0)]\nszConfigFilesPath=CCDTable\\\n";
    };
    ASSERT_TRUE(gui.StartProgram({}, mainOnly)) << gui.error();
    const std::string frame = gui.WaitForFrameAnswering("^Veltrix", kEmulatingBox);
    ASSERT_FALSE(frame.empty()) << gui.error();
    ASSERT_TRUE(gui.WaitAndAnswerBox(kEmulatingBox)) << gui.error();

    // The "Spectrum acquisition" button of the left bar, found by its picture.
    QImage before;
    ASSERT_TRUE(gui.ClickPicture(QOR_ACQ_SPECTRUM_ICON, "spectrum acquisition", &before, 100)) << gui.error();

    // The spectrum window: its curve drawn in the first pen, across the plot.
    const Curve curve = WaitForCurve(gui, before, 200, kEmulatingBox);
    ASSERT_TRUE(gui.ProgramRunning()) << "the program ended while acquiring";
    EXPECT_GE(curve.columns, 200) << gui.error();
    EXPECT_GE(curve.rows, 20); // a spectrum, not a flat line
    const std::string picture = qor::sim::TestOutputPath("gui_acquire.png");
    if (!picture.empty()) {
        EXPECT_TRUE(gui.Screenshot(picture)) << gui.error();
    }

    // File > Exit ends the program, cleanly; the spectrum is new, so the program asks whether
    // to save it first: No.
    int code = -1, asked = 0;
    ASSERT_TRUE(gui.ExitAnsweringNo(frame, &code, &asked)) << gui.error();
    EXPECT_GT(asked, 0);
    EXPECT_EQ(code, 0);
}
