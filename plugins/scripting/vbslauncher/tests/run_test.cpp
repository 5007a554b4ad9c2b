// Script runs: start, refusal, missing file, errors, stop, compiled scripts.
#include <filesystem>
#include <fstream>
#include <thread>

#include <QApplication>
#include <QTimer>
#include <QWidget>

#include "launcher_fixture.h"
#include "qor/os/sync.h"
#include "qor/script/engine.h"
#include "qor/ui/app.h"
#include "qor/ui/dialog.h"

namespace qor::vbs::test {
namespace {

using ScriptRun = LauncherTest;

TEST_F(ScriptRun, AScriptTalksToTheOperatorThroughTheControl) {
    answer = [](ui::Prompt& p) { return p.text == "Is it ok ?" ? ui::IDNO : -1; };
    const std::string path = WriteScript("ask.vbs", "r = Veltrix.Message(\"Is it ok ?\", 2)\n"
                                                    "Veltrix.Message \"answer \" & r, 0\n");
    Start(path);
    EXPECT_TRUE(State() & STATE_LOCKED);
    EXPECT_NE(Process(), nullptr);
    ASSERT_TRUE(RunToEnd());
    auto prompts = Prompts();
    ASSERT_EQ(prompts.size(), 2u);
    EXPECT_EQ(prompts[0].text, "Is it ok ?");
    EXPECT_EQ(prompts[0].caption, "VBS");
    EXPECT_EQ(prompts[0].type & 0xF, 4u); // Yes and No
    EXPECT_EQ(prompts[0].answer, ui::IDNO);
    EXPECT_EQ(prompts[1].text, "answer 2"); // No is 2 for the script
    EXPECT_EQ(Process(), nullptr);
    EXPECT_EQ(State() & STATE_LOCKED, 0u);
}

TEST_F(ScriptRun, ScriptErrorIsShownAndTheRunEnds) {
    Start(WriteScript("bad.vbs", "a = 1\nb = 2\nc = \"x\" * 2\nVeltrix.Message \"never\", 0\n"));
    ASSERT_TRUE(RunToEnd());
    auto boxes = Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], "VBScript runtime error\nError: Type mismatch\nIn line 3 At column 0 Error Code:13\n"
                        "Source line: c = \"x\" * 2");
}

TEST_F(ScriptRun, SecondStartIsRefusedAndMissingFileReported) {
    const std::string wait = WriteScript("wait.vbs", "Do : Veltrix.Pause 10 : Loop\n");
    Start(wait);
    Pass();
    Start(WriteScript("other.vbs", "Veltrix.Message \"other\", 0\n"));
    auto prompts = Prompts();
    ASSERT_EQ(prompts.size(), 1u);
    EXPECT_EQ(prompts[0].text, "An other script is currently running");
    EXPECT_EQ(prompts[0].caption, "Could not start script");
    EXPECT_EQ(prompts[0].type & 0xF0, unsigned(ui::MB_ICONWARNING));
    ASSERT_NE(Process(), nullptr); // the first one still runs
    // Stopping it: the process stops the script, clears the lock bit and goes.
    K().ControlProcess(Process(), 0);
    EXPECT_EQ(State() & STATE_LOCKED, 0u);
    Pass();
    EXPECT_EQ(Process(), nullptr);

    const std::string missing = Tree().Path("PlugIns/Scripts/none.vbs");
    Start(missing);
    ASSERT_TRUE(RunToEnd());
    prompts = Prompts();
    ASSERT_EQ(prompts.size(), 1u);
    EXPECT_EQ(prompts[0].text, "Script File : " + missing + " does not exist");
    EXPECT_EQ(prompts[0].caption, "Script Error");
}

TEST_F(ScriptRun, WaitNoticeKeepsTheScriptFromBeingStopped) {
    // A blocking wait: the notice holds the script and refuses stops until it is closed.
    Start(
        WriteScript("hold.vbs", "Veltrix.Message \"Hold on#Waiting\", 7\nVeltrix.Message \"released\", 0\n"));
    IQorObject* process = nullptr;
    ASSERT_TRUE(PassUntil([&] {
        IQorObject* p = Process();
        if (p && *Param<std::uint32_t>(p, "LockProcess", PARAM_UINT32) == 1) process = p;
        return process != nullptr;
    }));
    K().ControlProcess(process, 0);
    EXPECT_EQ(Process(), process); // refused
    EXPECT_TRUE(State() & STATE_LOCKED);
    auto* text = Param<std::string>(Commander(), "MessageBoxScript", PARAM_STRING);
    EXPECT_EQ(*text, "Hold on");
    // The notice's OK releases the script.
    QWidget* notice = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->windowTitle() == "VBS - WAIT FOR EVENT") notice = w;
    ASSERT_NE(notice, nullptr);
    ui::Dialog* d = ui::Dialog::FromWindow(notice);
    ASSERT_NE(d, nullptr);
    d->OnCommand(ui::IDOK, ui::BN_CLICKED);
    ASSERT_TRUE(RunToEnd());
    auto boxes = Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], "released");
}

TEST_F(ScriptRun, CompiledScriptsInAnyCase) {
    const std::string plain = "Veltrix.Message \"compiled\", 0\n";
    for (const char* name : {"c1.vbc", "c2.VBC", "c3.Vbc"}) {
        SCOPED_TRACE(name);
        Start(WriteScript(name, script::EncodeCompiled(plain)));
        ASSERT_TRUE(RunToEnd());
        auto boxes = Boxes();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0], "compiled");
    }
}

TEST_F(ScriptRun, SpecialScriptTypeClearedAndAutoScriptTwoAtTheStartOfARun) {
    auto* type = Param<std::string>(Commander(), "SpecialScriptType", PARAM_STRING);
    auto* autoScript = Param<std::uint32_t>(Commander(), "AutoScript", PARAM_UINT32);
    *type = "GO";
    Start(WriteScript("s.vbs", "Veltrix.Message \"x\", 0\n"));
    // Without idle passes the script thread gets the kernel lock only when this thread lets it go.
    Word cell = 0;
    K().GetStatus(STATUS_CRITICAL_SECTION, nullptr, &cell, nullptr);
    auto* cs = reinterpret_cast<os::CriticalSection*>(cell);
    ASSERT_NE(cs, nullptr);
    const std::uint32_t held = cs->ReleaseAll();
    for (int i = 0; i < 5000 && *autoScript != 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    cs->Restore(held);
    EXPECT_EQ(*autoScript, 2u);
    EXPECT_EQ(*type, "");
    ASSERT_TRUE(RunToEnd());
    EXPECT_EQ(*autoScript, 1u); // the commander's next pass
}

TEST_F(ScriptRun, StopFromTheMainThreadEndsALoopAndAWait) {
    for (const char* text : {"Do : Loop\n", "Veltrix.Message \"wait\", 7\n"}) {
        SCOPED_TRACE(text);
        Start(WriteScript("loop.vbs", text));
        auto* mode = Param<std::uint32_t>(Commander(), "MessageBoxMode", PARAM_UINT32);
        if (std::string(text).find("wait") != std::string::npos) {
            ASSERT_TRUE(PassUntil([&] { return *mode != 0; }));
        }
        IQorObject* p = Process();
        ASSERT_NE(p, nullptr);
        *Param<std::uint32_t>(p, "LockProcess", PARAM_UINT32) = 0;
        K().ControlProcess(p, 0);
        EXPECT_EQ(State() & STATE_LOCKED, 0u);
        Pass();
        EXPECT_EQ(Process(), nullptr);
        ASSERT_TRUE(RunToEnd());
        Prompts();
    }
}

// The program's loop runs once more and ends without a quit request, so that later tests find it
// as a program that was not told to end.
void ForgetTheExit() {
    QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(0); });
    ui::UiApp::instance()->run();
}

// The program's end chosen while a script has a box open (a termination request ends the loops
// the box runs in): the box answers Cancel and no statement of the script runs after it.
TEST_F(ScriptRun, AnExitChosenWhileABoxIsOpenEndsTheScriptBeforeItsNextStatement) {
    const std::string after = Tree().Path("data/after.txt");
    answer = [](ui::Prompt& p) {
        if (p.text == "Go on?") ui::UiApp::instance()->quit(0);
        return -1; // the box's own answer: OK
    };
    Start(WriteScript("exit.vbs", "a = MsgBox(\"Go on?\", 1)\n"
                                  "Set f = CreateObject(\"Scripting.FileSystemObject\").CreateTextFile(\"" +
                                      after +
                                      "\", True)\n"
                                      "f.Write \"ran with \" & a\n"
                                      "f.Close\n"));
    ASSERT_TRUE(RunToEnd());
    ForgetTheExit();
    EXPECT_EQ(Boxes(), std::vector<std::string>{"Go on?"});
    EXPECT_FALSE(std::filesystem::exists(after));
}

// The same for every box and prompt a script waits on through the control: the message box of
// each kind, the choice, the text input, the file and folder prompts, the range and the control's
// own file choices. Whatever the
// prompt's own loop reported, the script gets Cancel and runs no further statement.
TEST_F(ScriptRun, AnExitChosenWhileTheControlsBoxIsOpenEndsTheScriptBeforeItsNextStatement) {
    const std::string after = Tree().Path("data/after.txt");
    const char* calls[] = {
        "a = Veltrix.Message(\"Move the stage?\", 0)",
        "a = Veltrix.Message(\"Move the stage?\", 1)",
        "a = Veltrix.Message(\"Move the stage?\", 2)",
        "a = Veltrix.Message(\"Move the stage?\", 3)",
        "a = Veltrix.Message(\"Move the stage?\", 4)",
        "a = Veltrix.Message(\"Move the stage?\", 5)",
        "a = Veltrix.Message(\"Move the stage?\", 9)",
        "a = Veltrix.MessageEx(\"Move the stage?\", 0)",
        "a = Veltrix.MessageEx(\"txt\", 1)",
        "a = Veltrix.MessageEx(\"txt\", 2)",
        "a = Veltrix.MessageEx(\"Move the stage?\", 4)",
        "a = Veltrix.MessageEx(\"Stage\", 5)",
        "a = Veltrix.SaveConfig(\"\", 0)",
        "a = Veltrix.loadConfig(\"\", 0)",
    };
    for (const char* call : calls) {
        SCOPED_TRACE(call);
        std::filesystem::remove(after);
        answer = [](ui::Prompt& p) {
            ui::UiApp::instance()->quit(0);
            p.path = "c:\\typed.txt"; // what an operator would have given
            return ui::IDOK;
        };
        Start(WriteScript("exit.vbs",
                          std::string(call) +
                              "\nSet f = CreateObject(\"Scripting.FileSystemObject\").CreateTextFile(\"" +
                              after + "\", True)\nf.Write \"ran with \" & a\nf.Close\n"));
        ASSERT_TRUE(RunToEnd());
        ForgetTheExit();
        EXPECT_FALSE(Prompts().empty()); // the prompt was shown
        EXPECT_FALSE(std::filesystem::exists(after));
    }
}

// The program's loop told to end while a script runs: the script stops at its next statement
// on its own, before any object is released.
TEST_F(ScriptRun, TheEndOfTheProgramsLoopStopsARunningScript) {
    const std::string mark = Tree().Path("data/running.txt");
    Start(WriteScript("loop.vbs", "Set f = CreateObject(\"Scripting.FileSystemObject\").CreateTextFile(\"" +
                                      mark +
                                      "\", True)\n"
                                      "f.Close\n"
                                      "Do : n = n + 1 : Loop\n"));
    ASSERT_TRUE(PassUntil([&] { return std::filesystem::exists(mark); }));
    QTimer::singleShot(0, qApp, [] { ui::UiApp::instance()->quit(0); });
    ui::UiApp::instance()->run();
    ForgetTheExit();
    ASSERT_TRUE(RunToEnd()); // without a stop, the loop never ends
}

} // namespace
} // namespace qor::vbs::test
