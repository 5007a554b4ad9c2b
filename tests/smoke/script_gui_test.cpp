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
#include <functional>
#include <iterator>
#include <string>

#include "gui_driver.h"
#include "qor/sim/plugin_tree.h"

using namespace qor::smoke;

namespace {
const char kEmulatingBox[] = "^detector not Found$";
// A script's wait for the data of the acquisition it started: the id in `id`.
const char kWaitForData[] = "id = 0 : n = 0\n"
                            "Do\n"
                            "    Veltrix.Pause 100\n"
                            "    id = Veltrix.GetAcqID()\n"
                            "    n = n + 1\n"
                            "Loop While id = 0 And n < 600\n";

// Drops a script as "Scripts/tmpVXAutoScript.vbs" of the program folder whole, as another
// program drops it: written beside it, then renamed.
void DropScript(GuiDriver& gui, const std::string& text) {
    const std::string scripts = gui.Path("program/PlugIns/Scripts");
    std::filesystem::create_directories(scripts);
    ::chmod(scripts.c_str(), 0755);
    const std::string drop = scripts + "/tmpVXAutoScript.vbs";
    {
        std::ofstream out(drop + ".part");
        out << text;
    }
    ::chmod((drop + ".part").c_str(), 0644);
    std::filesystem::rename(drop + ".part", drop);
}

// Each case on an X server of its own. Start() starts the program on the shipped configuration
// and answers the emulating detector's box; `frame` is then the program's window.
class SmokeScript : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(gui.StartServer()) << gui.error(); }
    void Start() {
        frame = gui.StartAnswering("^Veltrix", kEmulatingBox);
        ASSERT_FALSE(frame.empty()) << gui.error();
    }

    GuiDriver gui;
    std::string frame;
};
} // namespace

TEST_F(SmokeScript, AScriptAddedByTheFileDialogRunsAndItsBoxIsAnswered) {
    const std::string script = gui.Path("done.vbs");
    {
        std::ofstream out(script);
        out << "Veltrix.Message \"Done\", 0\n";
    }
    ASSERT_TRUE(gui.EnableAccessibility()) << gui.error();
    ASSERT_NO_FATAL_FAILURE(Start());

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
    QRect b;
    const QImage shown = gui.GrabPaintedWindow(box, &b);
    ASSERT_FALSE(shown.isNull()) << gui.error();
    EXPECT_TRUE(PaintedWithText(shown, b, 20));
    EXPECT_TRUE(SaveTestPicture(shown, "gui_script.png"));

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
TEST_F(SmokeScript, AScriptDroppedAfterTheProgramSatIdleRunsAndExitIsClean) {
    ASSERT_NO_FATAL_FAILURE(Start());

    // 40 s without input.
    for (int i = 0; i < 400; ++i) {
        ASSERT_TRUE(gui.ProgramRunning());
        usleep(100 * 1000);
    }
    const std::string saved = gui.Path("data/scripted.txt");
    DropScript(gui, std::string("r = Veltrix.Acq(0, 0.1, 1, 500, 500)\n") + kWaitForData +
                        "s = Veltrix.Save(id, \"" + saved + "\", \"\")\n");
    // The poll period (500 ms) plus the acquisition, within a bound.
    bool appeared = false;
    for (int i = 0; i < 600 && !appeared; ++i) {
        ASSERT_TRUE(gui.AnswerBoxes(kEmulatingBox)) << gui.error();
        appeared = std::filesystem::exists(saved) && std::filesystem::file_size(saved) > 0;
        if (!appeared) usleep(100 * 1000);
    }
    EXPECT_TRUE(appeared) << "no " << saved;

    // File > Exit; the new spectrum is not kept (No to the save question, when it comes).
    int code = -1;
    ASSERT_TRUE(gui.ExitAnsweringNo(frame, &code)) << gui.error();
    EXPECT_EQ(code, 0);
    std::ifstream log(gui.Path("programs.log"));
    const std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text.find("exit watchdog"), std::string::npos) << text;
}

// A script that acquires with "show" (Acq mode 10) and no range (equal bounds, 0 nm, which is no
// number in the shipped Raman shift unit) gets its spectrum in a window of the program, as an
// acquisition from the toolbar does: the frame names the new data, and the script learns its id.
TEST_F(SmokeScript, AScriptedAcquisitionShowsItsDataInAWindow) {
    ASSERT_NO_FATAL_FAILURE(Start());
    ASSERT_TRUE(gui.FindWindow("^Veltrix - ").empty()) << "a document before the script";

    DropScript(gui, std::string("r = Veltrix.Acq(10, 0.1, 1, 0, 0)\n") + kWaitForData +
                        "Veltrix.Message \"Acquired \" & r & \" \" & id, 0\n");

    // The script's box when its data has come; the frame then shows the new data's window.
    const std::string box = gui.WaitForWindow("^VBS$");
    ASSERT_FALSE(box.empty()) << gui.error() << "; windows: " << gui.VisibleWindowNames();
    EXPECT_FALSE(gui.WaitForWindow("^Veltrix - Test_1 : Test_1").empty())
        << gui.error() << "; windows: " << gui.VisibleWindowNames();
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
TEST_F(SmokeScript, AControlCreatedByTheScriptRunsOnTheProgramsKernel) {
    ASSERT_NO_FATAL_FAILURE(Start());
    ASSERT_TRUE(gui.FindWindow("^Veltrix - ").empty()) << "a document before the script";

    const std::string saved = gui.Path("data/by_control.txt");
    const std::string report = gui.Path("data/by_control.report");
    DropScript(
        gui, std::string(
                 "Set ax = CreateObject(\"QorActiveX.QorActiveXCtrl.1\")\n"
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
                 "s = ax.Save(id, \"" +
                 saved +
                 "\", \"\")\n"
                 "Set fso = CreateObject(\"Scripting.FileSystemObject\")\n"
                 "Set f = fso.CreateTextFile(\"" +
                 report +
                 "\", True)\n"
                 "f.WriteLine m & \" \" & p & \" \" & r & \" \" & id & \" \" & s & \" \" & p0 & \" [\" & e & "
                 "\"]\"\n"
                 "f.Close\n"));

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

// Scripts > Options closed by an Escape sent to its window (as a tool that drives the program by
// its windows sends it; the key may stay down in the X server and repeat), then a dropped script
// that waits on its boxes one after the other: each box shows and stays until it is answered by
// a click, and the script gets those answers.
TEST_F(SmokeScript, BoxesOfAScriptDroppedAfterOptionsClosedByEscapeWaitForTheirAnswer) {
    ASSERT_TRUE(gui.EnableAccessibility()) << gui.error();
    ASSERT_NO_FATAL_FAILURE(Start());
    ASSERT_TRUE(gui.ChooseMenu(frame, {"Scripts", "Options"})) << gui.error();
    const std::string manager = gui.WaitForWindow("^VBS Script Management$");
    ASSERT_FALSE(manager.empty()) << gui.error() << "; windows: " << gui.VisibleWindowNames();
    ASSERT_TRUE(gui.Focus(manager)) << gui.error();
    ASSERT_TRUE(gui.KeyToWindow(manager, "Escape")) << gui.error();
    for (int i = 0; i < 50 && !gui.FindWindow("^VBS Script Management$").empty(); ++i)
        usleep(100 * 1000);
    ASSERT_TRUE(gui.FindWindow("^VBS Script Management$").empty()) << "Escape did not close Options";

    DropScript(gui, "c = Veltrix.Message(\"Which one?#Alpha#Beta\", 9)\n"
                    "w = Veltrix.Message(\"Press OK\", 7)\n"
                    "Veltrix.Message \"Answers \" & c & \" \" & w, 0\n");
    // Each box in turn: its window, still there 2 s later, then the click that answers it.
    struct Box {
        const char* window; // name pattern
        const char* shows;  // a text of the box
        const char* click;  // the button clicked
    };
    const Box boxes[] = {{"^VBS MultiButtons$", "Which one?", "Beta"},
                         {"^VBS - WAIT FOR EVENT$", "Press OK", "OK"},
                         {"^VBS$", "Answers 2 0", "OK"}};
    for (const Box& b : boxes) {
        SCOPED_TRACE(b.window);
        const std::string box = gui.WaitForWindow(b.window);
        ASSERT_FALSE(box.empty()) << "the box did not show; windows: " << gui.VisibleWindowNames();
        for (int i = 0; i < 20; ++i) {
            ASSERT_FALSE(gui.FindWindow(b.window).empty()) << "the box went by itself";
            usleep(100 * 1000);
        }
        EXPECT_FALSE(gui.WidgetPlace(box, b.shows).isNull()) << gui.error();
        ASSERT_TRUE(gui.ClickWidget(box, b.click, "push button")) << gui.error();
        for (int i = 0; i < 100 && !gui.FindWindow(b.window).empty(); ++i)
            usleep(100 * 1000);
        ASSERT_TRUE(gui.FindWindow(b.window).empty()) << "the click did not answer the box";
    }
    EXPECT_TRUE(gui.ProgramRunning());
}

// The script launcher's other windows used before a script shows its first box and while its wait
// notice waits: Options closed by its close button, the script editor (Options > Editor) given an
// Escape and closed by its close button, the script list of Options opened and closed with
// Escape, Options closed by an Escape (keys pressed as a user presses them, in the window with the
// focus). No box of the script is answered without being shown: each stays until it is clicked,
// and the script gets the answers clicked.
TEST_F(SmokeScript, NoBoxOfAScriptIsAnsweredByTheLaunchersOtherWindows) {
    const std::string listed = gui.Path("listed.vbs");
    {
        std::ofstream out(listed);
        out << "Veltrix.Message \"Listed\", 0\n";
    }
    ASSERT_TRUE(gui.EnableAccessibility()) << gui.error();
    ASSERT_NO_FATAL_FAILURE(Start());
    const char kOptions[] = "^VBS Script Management$";
    auto openOptions = [&] {
        if (!gui.ChooseMenu(frame, {"Scripts", "Options"})) return std::string();
        return gui.WaitForWindow(kOptions);
    };
    auto gone = [&](const std::string& pattern) {
        for (int i = 0; i < 50 && !gui.FindWindow(pattern).empty(); ++i)
            usleep(100 * 1000);
        return gui.FindWindow(pattern).empty();
    };
    // A script in the list, so that the editor has one to open.
    {
        const std::string manager = openOptions();
        ASSERT_FALSE(manager.empty()) << gui.error() << "; windows: " << gui.VisibleWindowNames();
        ASSERT_TRUE(gui.ClickWidget(manager, "Add", "push button")) << gui.error();
        const std::string files = gui.WaitForWindow("^Open$");
        ASSERT_FALSE(files.empty()) << gui.error() << "; windows: " << gui.VisibleWindowNames();
        ASSERT_TRUE(gui.Focus(files)) << gui.error();
        ASSERT_TRUE(gui.Type(listed)) << gui.error();
        ASSERT_TRUE(gui.Key("Return")) << gui.error();
        ASSERT_TRUE(gone("^Open$"));
        ASSERT_FALSE(gui.WidgetPlace(manager, listed).isNull()) << gui.error();
        ASSERT_TRUE(gui.CloseWindow(manager)) << gui.error();
        ASSERT_TRUE(gone(kOptions));
    }

    struct Case {
        const char* what;
        // Uses the window; false (with the reason in gui.error() or *why) when it could not.
        std::function<bool(std::string* why)> use;
    };
    auto closeOptions = [&](const std::string& manager, bool escape, std::string* why) {
        if (escape ? !(gui.Focus(manager) && gui.Key("Escape")) : !gui.CloseWindow(manager)) return false;
        if (!gone(kOptions)) *why = "Options stays";
        return why->empty();
    };
    const Case cases[] = {
        {"Options closed by its close button",
         [&](std::string* why) {
             const std::string manager = openOptions();
             return !manager.empty() && closeOptions(manager, false, why);
         }},
        {"the editor sent an Escape, then closed by its close button",
         [&](std::string* why) {
             const std::string manager = openOptions();
             if (manager.empty() || !gui.ClickWidget(manager, "Editor", "push button")) return false;
             const std::string editor = gui.WaitForWindow("listed\\.vbs$");
             if (editor.empty()) return false;
             if (!gui.Focus(editor) || !gui.Key("Escape")) return false;
             usleep(500 * 1000);
             if (!gui.FindWindow("listed\\.vbs$").empty() && !gui.CloseWindow(editor)) return false;
             if (!gone("listed\\.vbs$")) *why = "the editor stays";
             return why->empty() && closeOptions(manager, true, why);
         }},
        {"the script list opened and closed with Escape",
         [&](std::string* why) {
             const std::string manager = openOptions();
             if (manager.empty() || !gui.ClickWidget(manager, "listed", "combo box")) return false;
             usleep(500 * 1000);
             if (!gui.Key("Escape")) return false;
             usleep(500 * 1000);
             return closeOptions(manager, true, why);
         }},
        {"Options closed by an Escape",
         [&](std::string* why) {
             const std::string manager = openOptions();
             return !manager.empty() && closeOptions(manager, true, why);
         }},
    };
    // Each box in turn: its window, still there 2 s later, then the click that answers it.
    struct Box {
        const char* window; // name pattern
        const char* shows;  // a text of the box
        const char* click;  // the button clicked
    };
    auto answer = [&](const Box& b, const std::function<bool(std::string*)>& meanwhile) {
        SCOPED_TRACE(b.window);
        const std::string box = gui.WaitForWindow(b.window);
        ASSERT_FALSE(box.empty()) << "the box did not show; windows: " << gui.VisibleWindowNames();
        if (meanwhile) {
            std::string why;
            ASSERT_TRUE(meanwhile(&why)) << why << gui.error() << "; windows: " << gui.VisibleWindowNames();
        }
        for (int i = 0; i < 20; ++i) {
            ASSERT_FALSE(gui.FindWindow(b.window).empty()) << "the box went by itself";
            usleep(100 * 1000);
        }
        EXPECT_FALSE(gui.WidgetPlace(box, b.shows).isNull()) << gui.error();
        ASSERT_TRUE(gui.ClickWidget(box, b.click, "push button")) << gui.error();
        ASSERT_TRUE(gone(b.window)) << "the click did not answer the box";
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string why;
        ASSERT_TRUE(c.use(&why)) << why << gui.error() << "; windows: " << gui.VisibleWindowNames();
        DropScript(gui, "w = Veltrix.Message(\"Press OK\", 7)\n"
                        "c = Veltrix.Message(\"Which one?#Alpha#Beta\", 9)\n"
                        "Veltrix.Message \"Answers \" & c & \" \" & w, 0\n");
        ASSERT_NO_FATAL_FAILURE(answer({"^VBS - WAIT FOR EVENT$", "Press OK", "OK"}, c.use));
        ASSERT_NO_FATAL_FAILURE(answer({"^VBS MultiButtons$", "Which one?", "Beta"}, {}));
        ASSERT_NO_FATAL_FAILURE(answer({"^VBS$", "Answers 2 0", "OK"}, {}));
    }
    EXPECT_TRUE(gui.ProgramRunning());
}

// Scripts > Options closed by an Escape sent to its window: the tool presses the key in the X server
// while the window has the focus and sends the release to the window, gone by then, so the key
// stays down and repeats into the frame. The next click on the Scripts menu opens it, and it stays
// open (a repeat of the key would close it).
TEST_F(SmokeScript, AMenuOpensAtTheFirstClickAfterOptionsClosedByASentEscape) {
    ASSERT_TRUE(gui.EnableAccessibility()) << gui.error();
    ASSERT_NO_FATAL_FAILURE(Start());
    ASSERT_TRUE(gui.ChooseMenu(frame, {"Scripts", "Options"})) << gui.error();
    const std::string manager = gui.WaitForWindow("^VBS Script Management$");
    ASSERT_FALSE(manager.empty()) << gui.error() << "; windows: " << gui.VisibleWindowNames();
    ASSERT_TRUE(gui.Focus(manager)) << gui.error();
    ASSERT_TRUE(gui.KeyToWindow(manager, "Escape")) << gui.error();
    for (int i = 0; i < 50 && !gui.FindWindow("^VBS Script Management$").empty(); ++i)
        usleep(100 * 1000);
    ASSERT_TRUE(gui.FindWindow("^VBS Script Management$").empty()) << "Escape did not close Options";
    ASSERT_FALSE(gui.OpenMenu(frame, {"Scripts"}).empty())
        << gui.error() << "; windows: " << gui.VisibleWindowNames();
    for (int i = 0; i < 10; ++i) {
        ASSERT_TRUE(gui.MenuShows(frame, "Scripts")) << "the menu closed by itself " << gui.error();
        usleep(100 * 1000);
    }
}
