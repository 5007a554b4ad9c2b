// The program as a user meets it, on a real X server: File > Open shows the file dialog, a
// typed path opens the spectrum in its window, File > Exit ends the program.
#include <gtest/gtest.h>

#include <QImage>
#include <filesystem>

#include "gui_driver.h"
#include "qor/fixtures/spectrum_files.h"
#include "qor/sim/plugin_tree.h"

using qor::smoke::GuiDriver;

TEST(SmokeGui, OpenAnSpcFileThroughTheFileDialogAndExit) {
    GuiDriver gui;
    ASSERT_TRUE(gui.StartServer()) << gui.error();
    const std::string spc = gui.Path("peak.spc");
    std::string error;
    ASSERT_TRUE(qor::fixtures::WriteSpectrumSpc(spc, "Peak at 600 nm", &error)) << error;
    ASSERT_TRUE(gui.StartProgram({})) << gui.error();
    const std::string frame = gui.WaitForWindow("^Veltrix$");
    ASSERT_FALSE(frame.empty()) << gui.error();

    // File > Open: the file dialog; the path typed into its name field opens the file.
    ASSERT_TRUE(gui.ClickMenu(frame, 0)) << gui.error();
    ASSERT_TRUE(gui.ChooseMenuItem('o')) << gui.error();
    ASSERT_FALSE(gui.WaitForWindow("^Open$").empty()) << gui.error();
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
