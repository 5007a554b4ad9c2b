// The script launcher on a real X server: Scripts > Options opens the script management window,
// "Add" takes a script through the file dialog, "Start Script" runs it, and the message box the
// script asks for ("Done") is answered by a click.
#include <gtest/gtest.h>

#include <unistd.h>

#include <QImage>
#include <QRect>
#include <fstream>
#include <string>

#include "gui_driver.h"
#include "qor/sim/plugin_tree.h"

using qor::smoke::CountPixels;
using qor::smoke::GuiDriver;
using qor::smoke::LightShare;

namespace {
const char kEmulatingBox[] = "^detector not Found$";
} // namespace

TEST(SmokeScript, AScriptAddedByTheFileDialogRunsAndItsBoxIsAnswered) {
    GuiDriver gui;
    ASSERT_TRUE(gui.StartServer()) << gui.error();
    const std::string script = gui.Path("done.vbs");
    {
        std::ofstream out(script);
        out << "Veltrix.Message \"Done\", 0\n";
    }
    ASSERT_TRUE(gui.EnableAccessibility()) << gui.error();
    ASSERT_TRUE(gui.StartProgram({})) << gui.error();
    const std::string frame = gui.WaitForFrameAnswering("^Veltrix", kEmulatingBox);
    ASSERT_FALSE(frame.empty()) << gui.error();
    ASSERT_TRUE(gui.WaitAndAnswerBox(kEmulatingBox)) << gui.error();

    // Scripts > Options (no underlined letter): the script management window.
    ASSERT_TRUE(gui.ChooseMenu(frame, {"Scripts", "Options"})) << gui.error();
    const std::string manager = gui.WaitForWindow("^VBS Script Management$");
    ASSERT_FALSE(manager.empty()) << gui.error() << "; windows: " << gui.VisibleWindowNames();

    // "Add": the file dialog; the script's path typed into its name field.
    ASSERT_TRUE(gui.ClickWidget(manager, "Add", "push button")) << gui.error();
    const std::string files = gui.WaitForWindow("^Open$");
    ASSERT_FALSE(files.empty()) << "no file dialog: " << gui.error()
                                << "; windows: " << gui.VisibleWindowNames();
    ASSERT_TRUE(gui.Focus(files)) << gui.error();
    ASSERT_TRUE(gui.Type(script)) << gui.error();
    ASSERT_TRUE(gui.Key("Return")) << gui.error();
    for (int i = 0; i < 100 && !gui.FindWindow("^Open$").empty(); ++i)
        usleep(100 * 1000);
    // The window names the script it will start.
    ASSERT_FALSE(gui.WidgetPlace(manager, script).isNull()) << gui.error();

    // "Start Script": the script's box, caption "VBS", text "Done".
    ASSERT_TRUE(gui.ClickWidget(manager, "Start Script", "push button")) << gui.error();
    const std::string box = gui.WaitForWindow("^VBS$");
    ASSERT_FALSE(box.empty()) << gui.error() << "; windows: " << gui.VisibleWindowNames();
    EXPECT_FALSE(gui.WidgetPlace(box, "Done").isNull()) << gui.error();
    const QRect b = gui.WindowRect(box);
    ASSERT_FALSE(b.isNull()) << gui.error();
    const QImage shown = gui.GrabPainted(b);
    ASSERT_FALSE(shown.isNull()) << gui.error();
    EXPECT_GE(LightShare(shown, b), 0.5);
    EXPECT_GT(CountPixels(shown, b, [](QRgb c) { return qGray(c) < 64; }), 20) << "no text in the box";
    const std::string picture = qor::sim::TestOutputPath("gui_script.png");
    if (!picture.empty()) {
        EXPECT_TRUE(shown.save(QString::fromStdString(picture), "PNG"));
    }

    // Its OK button, clicked: the box goes, the program goes on.
    ASSERT_TRUE(gui.ClickWidget(box, "OK", "push button")) << gui.error();
    for (int i = 0; i < 100 && !gui.FindWindow("^VBS$").empty(); ++i)
        usleep(100 * 1000);
    EXPECT_TRUE(gui.FindWindow("^VBS$").empty()) << "the box stays";
    EXPECT_TRUE(gui.ProgramRunning());
}
