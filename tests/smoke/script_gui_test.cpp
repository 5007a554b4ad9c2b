// The script launcher on a real X server: Scripts > Options opens the script management window,
// "Add" takes a script through the file dialog, "Start Script" runs it, and the message box the
// script asks for ("Done") is answered by a click.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <QImage>
#include <QRect>
#include <filesystem>
#include <fstream>
#include <iterator>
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

// Left alone for 40 s, the program still runs a script dropped as "Scripts/tmpVXAutoScript.vbs":
// it acquires on the emulated CCD and saves a ".txt"; File > Exit then ends the program with 0
// and without a line of the exit watchdog in its log.
TEST(SmokeScript, AScriptDroppedAfterTheProgramSatIdleRunsAndExitIsClean) {
    GuiDriver gui;
    ASSERT_TRUE(gui.StartServer()) << gui.error();
    ASSERT_TRUE(gui.StartProgram({})) << gui.error();
    const std::string frame = gui.WaitForFrameAnswering("^Veltrix", kEmulatingBox);
    ASSERT_FALSE(frame.empty()) << gui.error();
    ASSERT_TRUE(gui.WaitAndAnswerBox(kEmulatingBox)) << gui.error();

    // 40 s without input.
    for (int i = 0; i < 400; ++i) {
        ASSERT_TRUE(gui.ProgramRunning());
        usleep(100 * 1000);
    }
    const std::string saved = gui.Path("scripted.txt");
    const std::string scripts = gui.Path("program/PlugIns/Scripts");
    std::filesystem::create_directories(scripts);
    ::chmod(scripts.c_str(), 0755);
    const std::string drop = scripts + "/tmpVXAutoScript.vbs";
    {
        std::ofstream out(drop + ".part");
        out << "r = Veltrix.Acq(0, 0.1, 1, 500, 500)\n"
               "id = 0 : n = 0\n"
               "Do\n"
               "    Veltrix.Pause 100\n"
               "    id = Veltrix.GetAcqID()\n"
               "    n = n + 1\n"
               "Loop While id = 0 And n < 600\n"
               "s = Veltrix.Save(id, \""
            << saved << "\", \"\")\n";
    }
    ::chmod((drop + ".part").c_str(), 0644);
    std::filesystem::rename(drop + ".part", drop); // whole, as another program drops it
    // The poll period (500 ms) plus the acquisition, within a bound.
    bool appeared = false;
    for (int i = 0; i < 600 && !appeared; ++i) {
        ASSERT_TRUE(gui.AnswerBoxes(kEmulatingBox)) << gui.error();
        appeared = std::filesystem::exists(saved) && std::filesystem::file_size(saved) > 0;
        if (!appeared) usleep(100 * 1000);
    }
    EXPECT_TRUE(appeared) << "no " << saved;

    // File > Exit; the new spectrum is not kept (No to the save question, when it comes).
    ASSERT_TRUE(gui.ClickMenu(frame, 0)) << gui.error();
    ASSERT_TRUE(gui.ChooseMenuItem('x')) << gui.error();
    for (int i = 0; i < 600 && gui.ProgramRunning(); ++i) {
        const std::string box = gui.FindWindow("^Veltrix$");
        if (!box.empty()) {
            ASSERT_TRUE(gui.AnswerBox(box, "alt+n")) << gui.error();
        }
        usleep(100 * 1000);
    }
    int code = -1;
    ASSERT_TRUE(gui.WaitForExit(&code)) << gui.error();
    EXPECT_EQ(code, 0);
    std::ifstream log(gui.Path("programs.log"));
    const std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text.find("exit watchdog"), std::string::npos) << text;
}

// A script that acquires with "show" (Acq mode 10) and no range (equal bounds, 0 nm, which is no
// number in the shipped Raman shift unit) gets its spectrum in a window of the program, as an
// acquisition from the toolbar does: the frame names the new data, and the script learns its id.
TEST(SmokeScript, AScriptedAcquisitionShowsItsDataInAWindow) {
    GuiDriver gui;
    ASSERT_TRUE(gui.StartServer()) << gui.error();
    ASSERT_TRUE(gui.StartProgram({})) << gui.error();
    const std::string frame = gui.WaitForFrameAnswering("^Veltrix", kEmulatingBox);
    ASSERT_FALSE(frame.empty()) << gui.error();
    ASSERT_TRUE(gui.WaitAndAnswerBox(kEmulatingBox)) << gui.error();
    ASSERT_TRUE(gui.FindWindow("^Veltrix - ").empty()) << "a document before the script";

    const std::string scripts = gui.Path("program/PlugIns/Scripts");
    std::filesystem::create_directories(scripts);
    ::chmod(scripts.c_str(), 0755);
    const std::string drop = scripts + "/tmpVXAutoScript.vbs";
    {
        std::ofstream out(drop + ".part");
        out << "r = Veltrix.Acq(10, 0.1, 1, 0, 0)\n"
               "id = 0 : n = 0\n"
               "Do\n"
               "    Veltrix.Pause 100\n"
               "    id = Veltrix.GetAcqID()\n"
               "    n = n + 1\n"
               "Loop While id = 0 And n < 600\n"
               "Veltrix.Message \"Acquired \" & r & \" \" & id, 0\n";
    }
    ::chmod((drop + ".part").c_str(), 0644);
    std::filesystem::rename(drop + ".part", drop);

    // The script's box when its data has come; the frame then shows the new data's window.
    const std::string box = gui.WaitForWindow("^VBS$");
    ASSERT_FALSE(box.empty()) << gui.error() << "; windows: " << gui.VisibleWindowNames();
    EXPECT_FALSE(gui.FindWindow("^Veltrix - Test_1 : Test_1").empty()) << gui.VisibleWindowNames();
    const std::string picture = qor::sim::TestOutputPath("gui_script_acquisition.png");
    if (!picture.empty()) {
        EXPECT_TRUE(gui.Screenshot(picture)) << gui.error();
    }
    ASSERT_TRUE(gui.AnswerBox(box, "Return")) << gui.error();
    EXPECT_TRUE(gui.ProgramRunning());
}

// A dropped script that creates the automation control itself (CreateObject) moves the
// spectrometer, acquires, waits for its data and saves it, all through that control: the control
// runs on the program's kernel. No second kernel starts (it would emulate a second detector and
// ask "detector not Found" again), the spectrum shows in a window of the program, and the saved
// file holds it.
TEST(SmokeScript, AControlCreatedByTheScriptRunsOnTheProgramsKernel) {
    GuiDriver gui;
    ASSERT_TRUE(gui.StartServer()) << gui.error();
    ASSERT_TRUE(gui.StartProgram({})) << gui.error();
    const std::string frame = gui.WaitForFrameAnswering("^Veltrix", kEmulatingBox);
    ASSERT_FALSE(frame.empty()) << gui.error();
    ASSERT_TRUE(gui.WaitAndAnswerBox(kEmulatingBox)) << gui.error();
    ASSERT_TRUE(gui.FindWindow("^Veltrix - ").empty()) << "a document before the script";

    const std::string saved = gui.Path("by_control.txt");
    const std::string report = gui.Path("by_control.report");
    const std::string scripts = gui.Path("program/PlugIns/Scripts");
    std::filesystem::create_directories(scripts);
    ::chmod(scripts.c_str(), 0755);
    const std::string drop = scripts + "/tmpVXAutoScript.vbs";
    {
        std::ofstream out(drop + ".part");
        out << "Set ax = CreateObject(\"QorActiveX.QorActiveXCtrl.1\")\n"
               "p0 = ax.GetMotorPosition(\"Spectro\", 0)\n"
               "m = ax.MoveMotor(\"Spectro\", p0 + 10, \"\", 0)\n"
               "e = Replace(ax.GetLastErrorInfo(), \" \", \"_\")\n"
               "p = ax.GetMotorPosition(\"Spectro\", 0) - p0\n"
               "r = ax.Acq(10, 0.1, 1, 0, 0)\n"
               "id = 0 : n = 0\n"
               "Do\n"
               "    ax.Pause 100\n"
               "    id = ax.GetAcqID()\n"
               "    n = n + 1\n"
               "Loop While id = 0 And n < 600\n"
               "s = ax.Save(id, \""
            << saved
            << "\", \"\")\n"
               "Set fso = CreateObject(\"Scripting.FileSystemObject\")\n"
               "Set f = fso.CreateTextFile(\""
            << report
            << "\", True)\n"
               "f.WriteLine m & \" \" & p & \" \" & r & \" \" & id & \" \" & s & \" \" & p0 & \" [\" & e & "
               "\"]\"\n"
               "f.Close\n";
    }
    ::chmod((drop + ".part").c_str(), 0644);
    std::filesystem::rename(drop + ".part", drop);

    // The report, within a bound; a second "detector not Found" box meanwhile means a second kernel.
    int secondBoxes = 0;
    bool reported = false;
    for (int i = 0; i < 900 && !reported; ++i) {
        if (!gui.FindWindow(kEmulatingBox).empty()) {
            ++secondBoxes;
            ASSERT_TRUE(gui.AnswerBoxes(kEmulatingBox)) << gui.error();
        }
        reported = std::filesystem::exists(report) && std::filesystem::file_size(report) > 0;
        if (!reported) usleep(100 * 1000);
    }
    ASSERT_TRUE(reported) << "no " << report << "; windows: " << gui.VisibleWindowNames();
    EXPECT_EQ(secondBoxes, 0) << "a second detector was set up";
    std::ifstream in(report);
    long moved = -1, acquired = -1, id = -1, savedResult = -1;
    double step = 0, from = 0;
    std::string error;
    in >> moved >> step >> acquired >> id >> savedResult >> from >> error;
    // The program's spectrometer moved by the step asked (the answer of MoveMotor itself is the
    // kernel's move path's, not asserted here).
    EXPECT_NEAR(step, 10, 0.5) << "from " << from << ", MoveMotor " << moved << " " << error;
    EXPECT_EQ(acquired, 0);
    EXPECT_GT(id, 0);
    EXPECT_EQ(savedResult, 0);
    EXPECT_TRUE(std::filesystem::exists(saved) && std::filesystem::file_size(saved) > 0);
    // The data is the program's: its window opened in the program's frame.
    EXPECT_FALSE(gui.WaitForWindow("^Veltrix - Test_1 : Test_1").empty()) << gui.VisibleWindowNames();
    EXPECT_TRUE(gui.ProgramRunning());
}
