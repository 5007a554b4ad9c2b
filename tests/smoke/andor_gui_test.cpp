// A spectrum acquired by mouse on a real X server with "Detector.Andor" as the main detector, on
// the camera driver stand-in in the drivers folder the detector names: the left bar's spectrum
// button, the spectrum drawn across its window (gui_andor.png), File > Exit.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <QImage>
#include <QPoint>
#include <filesystem>
#include <fstream>

#include "gui_driver.h"
#include "qor/sim/plugin_tree.h"

using qor::smoke::Curve;
using qor::smoke::GuiDriver;
using qor::smoke::WaitForCurve;

TEST(SmokeAndor, AcquireASpectrumByMouse) {
    GuiDriver gui;
    ASSERT_TRUE(gui.StartServer()) << gui.error();
    ::setenv("QOR_SIM_ANDOR_CAMERA", "DU401,7,1024,256", 1);
    const auto andor = [&](const std::string& folder) {
        std::ofstream ini(folder + "/PlugIns/QorConfig.ini", std::ios::trunc);
        ini << "[Spectrometer(0)]\nDetector=Main\nDevicesArraySize=2\nDevices[0]=Detector\n"
               "Devices[1]=Detector.Andor\nDevSelArraySize=1\nDevSel[0]=Main\n"
               "DetLimArraySize=6\nDetLim[0]=1\nDetLim[1]=1024\nDetLim[2]=118\nDetLim[3]=138\n"
               "DetLim[4]=1\nDetLim[5]=256\n"
               "[Detector.Andor(0)]\nPath=C:\\Andor\nTemperature=20\n";
        std::filesystem::create_directories(gui.Path("data/c/Andor"));
        std::filesystem::copy_file(QOR_SIM_ANDOR_LIBRARY, gui.Path("data/c/Andor/atmcd32d.so"));
    };
    ASSERT_TRUE(gui.StartProgram({}, andor)) << gui.error();
    const std::string frame = gui.WaitForWindow("^Veltrix");
    ASSERT_FALSE(frame.empty()) << gui.error();

    QImage before;
    ASSERT_TRUE(gui.ClickPicture(QOR_ACQ_SPECTRUM_ICON, "spectrum acquisition", &before, 100)) << gui.error();

    const Curve curve = WaitForCurve(gui, before, 200);
    ASSERT_TRUE(gui.ProgramRunning()) << "the program ended while acquiring";
    EXPECT_GE(curve.columns, 200) << gui.error();
    EXPECT_GE(curve.rows, 20); // the camera's counts rise along the columns
    const std::string picture = qor::sim::TestOutputPath("gui_andor.png");
    if (!picture.empty()) {
        EXPECT_TRUE(gui.Screenshot(picture)) << gui.error();
    }

    int code = -1;
    ASSERT_TRUE(gui.ExitAnsweringNo(frame, &code)) << gui.error();
    EXPECT_EQ(code, 0);
}
