// The commander's own work: the drop file, the script menu, the management dialog and the
// acquisition trigger.
#include <QApplication>
#include <QMenu>
#include <QPixmap>
#include <QWidget>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include "launcher_fixture.h"
#include "qor/kernel/kernel_ui.h"
#include "qor/ui/app.h"
#include "qor/ui/command.h"
#include "qor/ui/dialog.h"
#include "qor/ui/window.h"

namespace qor::vbs::test {
namespace {

namespace fs = std::filesystem;
using CommanderTest = LauncherTest;

// The clock is moved by hand, 600 ms at a time, to step past the 500 ms between polls. The modes
// are set outright because the umask could otherwise leave the file or its folder writable by
// others, which the cases below expect to be refused.
TEST_F(CommanderTest, DropFileRunsOnceWhenItIsTrusted) {
    const std::string drop = WriteScript("tmpVXAutoScript.vbs", "Veltrix.Message \"dropped\", 0\n");
    ::chmod(fs::path(drop).parent_path().c_str(), 0755);
    ::chmod(drop.c_str(), 0644);
    auto* autoScript = Param<std::uint32_t>(Commander(), "AutoScript", PARAM_UINT32);
    Pass();
    EXPECT_EQ(Process(), nullptr); // polled every 500 ms only
    clock.Advance(600);
    Pass();
    EXPECT_EQ(Process(), nullptr); // seen: it runs once a poll finds it unchanged
    clock.Advance(600);
    Pass();
    EXPECT_NE(Process(), nullptr);
    ASSERT_TRUE(RunToEnd());
    EXPECT_EQ(Boxes(), std::vector<std::string>{"dropped"});
    EXPECT_FALSE(fs::exists(drop)); // deleted once its run started
    EXPECT_EQ(*autoScript, 1u);

    // Writable by others, or not a regular file: never run, left in place.
    struct Case {
        // Each case spoils one thing and keeps the rest acceptable, so a refusal can be put down
        // to that one thing.
        const char* name;
        std::function<void(const std::string&)> make;
    } cases[] = {
        {"world-writable file",
         [&](const std::string& f) {
             WriteScript("tmpVXAutoScript.vbs", "Veltrix.Message \"bad\", 0\n");
             ::chmod(f.c_str(), 0666);
         }},
        {"group-writable folder",
         [&](const std::string& f) {
             WriteScript("tmpVXAutoScript.vbs", "Veltrix.Message \"bad\", 0\n");
             ::chmod(f.c_str(), 0644);
             ::chmod(fs::path(f).parent_path().c_str(), 0775);
         }},
        {"symbolic link",
         [&](const std::string& f) {
             ::chmod(fs::path(f).parent_path().c_str(), 0755);
             // The folder is back at 0755 and the target is an ordinary script, which leaves the
             // link itself as the reason for the refusal.
             const std::string target = WriteScript("elsewhere.vbs", "Veltrix.Message \"bad\", 0\n");
             // create_symlink fails when the name is taken, while removing a name that is not
             // there does no harm.
             fs::remove(f);
             fs::create_symlink(target, f);
         }},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.make(drop);
        clock.Advance(600);
        Pass(2);
        EXPECT_EQ(Process(), nullptr);
        // symlink_status does not follow a link, so this looks at the dropped name itself and not
        // at the link's target.
        EXPECT_TRUE(fs::exists(fs::symlink_status(drop)));
        EXPECT_TRUE(Boxes().empty());
        // For the link case this deletes the link, not the script it points to.
        fs::remove(drop);
    }
    ::chmod(fs::path(drop).parent_path().c_str(), 0755);
}

// A drop file runs only once complete: a file written in parts, or still open for writing, waits;
// one renamed into place runs. It runs whole, once.
TEST_F(CommanderTest, DropFileRunsOnlyWhenComplete) {
    // Written only to get the path; the file is removed again so that each case starts with no
    // drop file.
    const std::string drop = WriteScript("tmpVXAutoScript.vbs", "");
    fs::remove(drop);
    ::chmod(fs::path(drop).parent_path().c_str(), 0755);
    // Two messages make a partial or repeated run visible: only one whole run gives exactly
    // "first", "second".
    const std::string first = "Veltrix.Message \"first\", 0\n", second = "Veltrix.Message \"second\", 0\n";
    // Opens and closes the file on each call, so no writer is left between the parts and only the
    // change in the file can hold the run back.
    auto append = [&](const std::string& text) {
        const int fd = ::open(drop.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        // A failed ASSERT returns from this lambda only, not from the test, and needs the lambda
        // to return void.
        ASSERT_GE(fd, 0);
        ASSERT_EQ(static_cast<ssize_t>(text.size()), ::write(fd, text.data(), text.size()));
        ::close(fd);
    };
    // Moves the clock past one poll interval, runs a pass and tells whether a script has started.
    auto poll = [&] {
        clock.Advance(600);
        Pass();
        return Process() != nullptr;
    };
    struct Case {
        const char* name;
        std::function<void()> run; // drops the file, polling between its steps
    } cases[] = {
        {"written in two parts",
         [&] {
             // The first poll sees the first part and the second finds the file grown, so the wait
             // starts again; the polls after run() then find it unchanged.
             append(first);
             EXPECT_FALSE(poll());
             append(second);
             EXPECT_FALSE(poll()); // changed since the last poll
         }},
        {"held open for writing",
         [&] {
             const int fd = ::open(drop.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
             ASSERT_GE(fd, 0);
             ASSERT_EQ(static_cast<ssize_t>(first.size()), ::write(fd, first.data(), first.size()));
             // One poll would prove nothing, since a newly seen file never starts at once. The
             // second and third find the file unchanged, so only the open descriptor still holds
             // it back.
             for (int i = 0; i < 3; ++i)
                 EXPECT_FALSE(poll()); // unchanged, but its writer may add more
             ASSERT_EQ(static_cast<ssize_t>(second.size()), ::write(fd, second.data(), second.size()));
             ::close(fd);
         }},
        {"renamed into place",
         [&] {
             // The script is finished under another name, and the rename then puts it under the
             // watched name in one step, so no poll can meet half a file.
             const std::string part = WriteScript("drop.part", first + second);
             fs::rename(part, drop);
         }},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.run();
        // One poll sees the file and the next finds it unchanged; the third is slack.
        bool started = false;
        for (int i = 0; i < 3 && !started; ++i)
            started = poll();
        ASSERT_TRUE(started);
        ASSERT_TRUE(RunToEnd());
        EXPECT_EQ(Boxes(), (std::vector<std::string>{"first", "second"}));
        EXPECT_FALSE(fs::exists(drop));
        Pass(2);
    }
}

// The check of a drop file that may still be open for writing takes a lease; a writer that opens
// the file meanwhile breaks it and the kernel tells this process with SIGIO. That signal, as the
// kernel would send it, does not end the program.
TEST_F(CommanderTest, ALeaseBrokenWhileADropFileIsCheckedDoesNotEndTheProgram) {
    const std::string drop = WriteScript("tmpVXAutoScript.vbs", "");
    fs::remove(drop);
    ::chmod(fs::path(drop).parent_path().c_str(), 0755);
    const std::string text = "Veltrix.Message \"leased\", 0\n";
    // The file is written and closed before the first poll, so it is complete and nothing but the
    // signal could disturb the run.
    const int fd = ::open(drop.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(static_cast<ssize_t>(text.size()), ::write(fd, text.data(), text.size()));
    ::close(fd);
    bool started = false;
    // The default action of SIGIO ends the process, so getting past this loop at all is part of
    // the test. raise returns only after the signal has been dealt with, so no waiting is needed,
    // and the script must still start in spite of it.
    for (int i = 0; i < 3 && !started; ++i) {
        clock.Advance(600);
        Pass();
        started = Process() != nullptr;
        ::raise(SIGIO); // the break of the lease the check took
    }
    ASSERT_TRUE(started);
    ASSERT_TRUE(RunToEnd());
    EXPECT_EQ(Boxes(), (std::vector<std::string>{"leased"}));
}

// A box that nobody answers holds the idle passes back: the status line says that the dropped
// script waits and why, and once the box is answered the script runs.
TEST_F(CommanderTest, ABoxNobodyAnswersLeavesAWaitingDropFileSaidOnTheStatusLine) {
    // Keeps every text in order. A null becomes "", as a std::string must not be built from a null
    // pointer, and so counts as a cleared line.
    struct StatusLine : IKernelUi {
        std::vector<std::string> texts;
        void SetMessageText(const char* text) override { texts.emplace_back(text ? text : ""); }
    } status;
    K().SetUi(&status);
    // The kernel holds a pointer to the local status object. This guard takes it back on every way
    // out, also when an ASSERT returns early, and being declared after status it is destroyed
    // before it.
    struct Forget {
        HostKernel& k;
        ~Forget() { k.SetUi(nullptr); }
    } forget{K()};
    Pass();
    const std::string drop = WriteScript("tmpVXAutoScript.vbs", "Veltrix.Message \"dropped\", 0\n");
    ::chmod(fs::path(drop).parent_path().c_str(), 0755);
    ::chmod(drop.c_str(), 0644);
    auto said = [&] {
        for (const std::string& t : status.texts)
            if (t.find("Waiting: the automatic script") == 0) return true;
        return false;
    };
    // Plays the part of the user for this one box; for other prompts, such as the script's own
    // message, it returns -1.
    answer = [&](ui::Prompt& p) {
        if (p.text != "Nobody answers") return -1;
        // The box's own loop runs, the idle passes do not, while the process clock goes on.
        clock.Advance(2000);
        // The limit is in real time because the test clock stands still inside this loop. Without
        // it a status text that never comes would hang the test; when the text does come, the loop
        // ends at once.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!said() && std::chrono::steady_clock::now() < until)
            ui::UiApp::pumpUntil([&] { return said(); }, 20);
        return ui::IDOK;
    };
    ui::PromptService::messageBox(nullptr, "Nobody answers", "Box", ui::MB_OK);
    EXPECT_TRUE(said());
    // The waiting text was shown while the box was open, but the script itself must not have
    // started behind it.
    EXPECT_EQ(Process(), nullptr);
    bool started = false;
    for (int i = 0; i < 3 && !started; ++i) {
        clock.Advance(600);
        Pass();
        started = Process() != nullptr;
    }
    EXPECT_TRUE(started);
    ASSERT_TRUE(RunToEnd());
    // Cleared when the passes came back.
    std::size_t at = 0;
    // Finds the first waiting text, so that an empty text set before it does not count as the
    // clearing. If there is none, the search below covers an empty range and the check fails.
    while (at < status.texts.size() && status.texts[at].find("Waiting:") != 0)
        ++at;
    EXPECT_NE(std::find(status.texts.begin() + static_cast<std::ptrdiff_t>(at), status.texts.end(), ""),
              status.texts.end());
    // Called to empty the record of prompts, which still holds the box and the script's message.
    Prompts();
}

struct MenuUi : ICmdUi {
    QMenu* menu;
    std::int32_t id;
    void Enable(bool) override {}
    void SetCheck(int) override {}
    void SetText(const char*) override {}
    std::int32_t GetId() const override { return id; }
    std::int32_t GetIndex() const override { return 0; }
    MenuHandle GetMenu() const override { return menu; }
    WindowHandle GetControl() const override { return nullptr; }
};

TEST_F(CommanderTest, ScriptMenuItemsKeepTheirPlaces) {
    auto* c = Commander();
    // Points at the commander's own array, so the writes below change its list directly and
    // without any notice to it.
    auto* menu = Param<std::string>(c, "ScriptMenu", PARAM_STRING);
    menu[0] = Tree().Path("PlugIns/Scripts/first.vbs");
    menu[2] = Tree().Path("PlugIns/Scripts/third.vbc");
    QMenu popup;
    ui::InsertMenuItem(&popup, -1, 34001, "Options");
    MenuUi cmd;
    cmd.menu = &popup;
    cmd.id = 34001;
    // Writes each item as "id:text;", so one comparison covers ids, texts and order; the separator
    // has id 0 and no text.
    auto items = [&] {
        std::string s;
        for (int i = 0; i < ui::GetMenuItemCount(&popup); ++i)
            s += std::to_string(ui::GetMenuItemID(&popup, i)) + ":" + ui::GetMenuString(&popup, i) + ";";
        return s;
    };
    c->OnUpdateCommand(1, &cmd, nullptr);
    // Slot i has the id 34003 + i, so slot 0 gives 34003 and slot 2 gives 34005. The empty slot 1
    // shows no item, but its id 34004 stays free and slot 2 does not move up.
    EXPECT_EQ(items(), "34001:Options;0:;34003:first;34005:third;"); // local indexes 3 + i
    menu[1] = Tree().Path("PlugIns/Scripts/second.vbs");
    c->OnUpdateCommand(1, &cmd, nullptr);
    EXPECT_EQ(items(), "34001:Options;0:;34003:first;34005:third;"); // unchanged until told
    // Tells the commander that the list has changed; the menu itself is rebuilt by the next update
    // of item 1.
    c->OnUpdateCommand(12345, nullptr, nullptr);
    c->OnUpdateCommand(1, &cmd, nullptr);
    EXPECT_EQ(items(), "34001:Options;0:;34003:first;34004:second;34005:third;");
}

// The command that opens the dialog does not hand it out, so it is looked up by its title among
// the top-level windows. Null when it is not open.
ui::Dialog* Management() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->windowTitle() == "VBS Script Management")
            if (ui::Dialog* d = ui::Dialog::FromWindow(w)) return d;
    return nullptr;
}

TEST_F(CommanderTest, ManagementDialogKeepsTheLists) {
    auto* c = Commander();
    c->OnCommand(1, nullptr); // "Options"
    ui::Dialog* d = Management();
    ASSERT_NE(d, nullptr);
    EXPECT_TRUE(d->window()->isVisible());
    std::string pick;
    // pick is captured by reference, so setting it before a click decides which file the next file
    // prompt gives back.
    answer = [&](ui::Prompt& p) {
        if (p.kind != ui::Prompt::FileOpen) return -1;
        p.path = pick;
        return ui::IDOK;
    };
    auto* list = Param<std::string>(c, "ScriptList", PARAM_STRING);
    pick = WriteScript("one.vbs", "");
    d->OnCommand(9005, ui::BN_CLICKED);
    EXPECT_EQ(list[0], pick);
    EXPECT_EQ(ui::GetWindowText(d->GetDlgItem(9007)), pick);
    d->OnCommand(9005, ui::BN_CLICKED); // again
    auto prompts = Prompts();
    // Two file prompts, one for each click, and then the refusal of the second click at index 2.
    ASSERT_EQ(prompts.size(), 3u);
    EXPECT_EQ(prompts[2].text, "This script is already present in the list");
    EXPECT_EQ(prompts[2].caption, "VBS ERROR");
    // The mask leaves out the button bits, so only the icon is compared.
    EXPECT_EQ(prompts[2].type & 0xF0, 0x10u);
    // Menu and trigger.
    d->OnCommand(9009, ui::BN_CLICKED);
    EXPECT_EQ(Param<std::string>(c, "ScriptMenu", PARAM_STRING)[0], pick);
    d->OnCommand(9011, ui::BN_CLICKED);
    EXPECT_EQ(Param<std::string>(c, "AcqScripts", PARAM_STRING)[0], pick);
    EXPECT_EQ(ui::GetWindowText(d->GetDlgItem(9013)), "one");
    // Saves a picture only when the variable is set; the checks do not depend on it.
    if (const char* out = std::getenv("QOR_TEST_OUTPUT"))
        d->window()->grab().save(QString::fromStdString(std::string(out) + "/gui_script_9000.png"));
    // Full list.
    for (int i = 1; i < 20; ++i)
        list[i] = "/x/s" + std::to_string(i) + ".vbs";
    // one.vbs is in slot 0 and the loop has filled slots 1 to 19, so all 20 are taken and a new
    // path has no place.
    pick = WriteScript("two.vbs", "");
    d->OnCommand(9005, ui::BN_CLICKED);
    prompts = Prompts();
    // Prompts empties its record at each call, so only the file prompt and the refusal since the
    // last call are counted.
    ASSERT_EQ(prompts.size(), 2u);
    EXPECT_EQ(prompts[1].text, "Can not add more scripts");
    for (int i = 1; i < 20; ++i)
        list[i].clear();

    // Remove: the script's slot in "ScriptParam.ini" loses its owner path only.
    const std::string ini = Tree().Path("PlugIns/ScriptParam.ini");
    std::string paths[20], descriptions[20];
    // Slot 3 of the file holds the script that is in slot 0 of the list, so the removal has to
    // find its slot by the path and not by the index.
    paths[3] = list[0];
    descriptions[3] = "kept";
    K().WriteIni(c, "ConfigPath", paths, PARAM_STRING, 20, ini.c_str(), nullptr);
    K().WriteIni(c, "Description", descriptions, PARAM_STRING, 20, ini.c_str(), nullptr);
    d->OnCommand(9008, ui::BN_CLICKED);
    EXPECT_EQ(list[0], "");
    EXPECT_EQ(Param<std::string>(c, "ScriptMenu", PARAM_STRING)[0], "");
    std::string readPaths[20], readDescriptions[20];
    K().ReadIni(c, "ConfigPath", readPaths, PARAM_STRING, 20, ini.c_str(), nullptr);
    K().ReadIni(c, "Description", readDescriptions, PARAM_STRING, 20, ini.c_str(), nullptr);
    EXPECT_EQ(readPaths[3], "");
    // Read from the same file and slot as the path, this also shows that the empty path above is
    // not just a failed read.
    EXPECT_EQ(readDescriptions[3], "kept");
}

// The end of every acquisition closes "Shutter1" (the acquisition fixture's shutter), with or
// without a trigger script.
TEST_F(CommanderTest, TriggerStopClosesTheShutter) {
    // The shutter's class comes from this plugin, so the copy has to be in place before
    // CreateObject asks for it.
    Tree().Copy(std::string(QOR_ACQ_TEST_PLUGINS) + "/QorAcqFixture.so", "PlugIns/Hardware/QorAcqFixture.so");
    auto* c = Commander();
    IQorObject* shutter = nullptr;
    ASSERT_EQ(kOk, K().CreateObject("Controller.FixtureShutter", nullptr, &shutter, nullptr, nullptr, nullptr,
                                    nullptr, nullptr));
    IQorObject* o = nullptr;
    ASSERT_EQ(kOk, K().CreateObject("Trigger.AcqVBSLauncher", nullptr, &o, nullptr, nullptr, nullptr, nullptr,
                                    nullptr));
    auto* trigger = static_cast<IQorTrigger*>(o);
    // A reference to the fixture's own record, to which each move adds a channel and a position.
    auto& moves = *Param<std::vector<double>>(shutter, "Moves", PARAM_DOUBLE | PARAM_ARRAY);
    const auto position = [&] {
        // Starts at -1, which is no position used here, so a query that fails cannot pass for 0.
        double v = -1;
        K().GetMotorPosition("Shutter1", &v, nullptr, nullptr, MOVE_KIND_VALUE, nullptr, nullptr, nullptr,
                             nullptr, 0, nullptr);
        return v;
    };
    ASSERT_EQ(position(), 0);
    for (const bool script : {false, true}) {
        SCOPED_TRACE(script);
        Param<std::string>(c, "AcqScripts", PARAM_STRING)[0] =
            script ? WriteScript("trig.vbs", "x = 1\n") : "";
        // The first round has left the shutter at 1, so it is moved back to 0; otherwise the
        // closing in this round would not show in the position.
        if (script) {
            const std::int32_t ch = 0;
            const double open = 0;
            EXPECT_EQ(kOk, static_cast<IQorController*>(shutter)->Go(&ch, &open, 1));
        }
        // Cleared after the opening move, which is recorded too, so that what remains comes from
        // Stop alone.
        moves.clear();
        EXPECT_EQ(trigger->Stop(0), kOk);
        EXPECT_EQ(moves, (std::vector<double>{0, 1})); // channel 0 to 1
        EXPECT_EQ(position(), 1);
        EXPECT_EQ(Process() != nullptr, script);
        // The script has to end before the next Stop, because the trigger starts nothing while one
        // is running.
        ASSERT_TRUE(RunToEnd());
    }
    // A shutter that refuses to close: the stop answers it.
    const std::int32_t ch = 0;
    // The shutter is opened before it is told to refuse, since the refusal would stop this move as
    // well.
    const double open = 0;
    ASSERT_EQ(kOk, static_cast<IQorController*>(shutter)->Go(&ch, &open, 1));
    // With no script to start, the failure can come only from the shutter.
    Param<std::string>(c, "AcqScripts", PARAM_STRING)[0] = "";
    *Param<std::uint32_t>(shutter, "GoesTaken", PARAM_UINT32) = 0;
    // Stop returns the result of MoveMotor, which is negative on failure, and the shutter stays
    // where it was.
    EXPECT_LT(trigger->Stop(0), 0);
    EXPECT_EQ(position(), 0);
}

TEST_F(CommanderTest, TriggerPhases) {
    auto* c = Commander();
    IQorObject* o = nullptr;
    ASSERT_EQ(kOk, K().CreateObject("Trigger.AcqVBSLauncher", nullptr, &o, nullptr, nullptr, nullptr, nullptr,
                                    nullptr));
    auto* trigger = static_cast<IQorTrigger*>(o);
    // These point at the commander's live values, so each check below reads what the last call
    // left there.
    auto* func = Param<std::uint32_t>(c, "TriggerFunc", PARAM_UINT32);
    auto* mode = Param<std::uint32_t>(c, "TriggerMode", PARAM_UINT32);
    auto* stated = Param<std::uint32_t>(c, "TriggerStated", PARAM_UINT32);
    std::int32_t busy = -1;
    // Without a trigger script only the parameters change.
    trigger->Start(nullptr, 7, nullptr, nullptr, 0, nullptr, nullptr, 0, nullptr, nullptr);
    // StartTrigger stores the step before it looks for a script, so func is 10 although nothing
    // was started and stated stays 0.
    EXPECT_EQ(*func, 10u);
    EXPECT_EQ(*mode, 7u);
    EXPECT_EQ(*stated, 0u);
    EXPECT_EQ(Process(), nullptr);
    trigger->GetStatus(nullptr, &busy, nullptr);
    EXPECT_EQ(busy, 0);
    // With no trigger script running, GetStatus answers 0 and also sets func and mode back to 0.
    EXPECT_EQ(*func, 0u);

    Param<std::string>(c, "AcqScripts", PARAM_STRING)[0] = WriteScript("trig.vbs", "x = 1\n");
    // One call, the func expected after it and whether it starts the script. Go takes only phases
    // 0, 1 and 5; for 2 and 4 the expected 0 is what GetStatus left at the end of the step before,
    // as Go does not touch func then.
    struct Step {
        std::function<void()> call;
        std::uint32_t func;
        bool starts;
    } steps[] = {
        {[&] { trigger->Start(nullptr, 3, nullptr, nullptr, 0, nullptr, nullptr, 0, nullptr, nullptr); }, 10,
         true},
        {[&] { trigger->Go(nullptr, 0, 3, nullptr, nullptr, nullptr, 0, nullptr, nullptr, nullptr); }, 0,
         true},
        {[&] { trigger->Go(nullptr, 1, 3, nullptr, nullptr, nullptr, 0, nullptr, nullptr, nullptr); }, 1,
         true},
        {[&] { trigger->Go(nullptr, 5, 3, nullptr, nullptr, nullptr, 0, nullptr, nullptr, nullptr); }, 5,
         true},
        {[&] { trigger->Go(nullptr, 2, 3, nullptr, nullptr, nullptr, 0, nullptr, nullptr, nullptr); }, 0,
         false},
        {[&] { trigger->Go(nullptr, 4, 3, nullptr, nullptr, nullptr, 0, nullptr, nullptr, nullptr); }, 0,
         false},
        {[&] { trigger->Stop(0); }, 20, true},
    };
    for (auto& s : steps) {
        SCOPED_TRACE(s.func);
        s.call();
        EXPECT_EQ(*func, s.func);
        EXPECT_EQ(*stated, s.starts ? 1u : 0u);
        EXPECT_EQ(Process() != nullptr, s.starts);
        if (s.starts) {
            // Busy needs both the stated flag and a running script, so it has to be asked before
            // RunToEnd.
            trigger->GetStatus(nullptr, &busy, nullptr);
            EXPECT_EQ(busy, 1);
        }
        // Ends the script so that the next step can start its own. GetStatus then finds none
        // running and clears func and mode, which gives every step the same starting point.
        ASSERT_TRUE(RunToEnd());
        trigger->GetStatus(nullptr, &busy, nullptr);
        EXPECT_EQ(busy, 0);
        EXPECT_EQ(*func, 0u);
        EXPECT_EQ(*mode, 0u);
    }
    K().DestroyObject(o);
}

} // namespace
} // namespace qor::vbs::test
