// One prompt service for message boxes: scripted answers first, the responder next, and the
// default button when nobody can answer (tests and headless runs never block).
#include <gtest/gtest.h>

#include <QApplication>
#include <QFileDialog>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <thread>

#include "qor/os/sync.h"
#include "qor/ui/app.h"
#include "qor/ui/dialog.h"
#include "qor/ui/message.h"
#include "support/test_app.h"

using namespace qor::ui;

TEST(PromptService, HeadlessAnswersWithTheDefaultButton) {
    test::App();
    PromptService::clearLog();
    ASSERT_TRUE(PromptService::headless());
    struct Case {
        unsigned type;
        int answer;
    } cases[] = {{MB_OK, IDOK},
                 {MB_OKCANCEL | MB_TASKMODAL, IDOK},
                 {MB_YESNO, IDYES},
                 {MB_YESNOCANCEL | MB_DEFBUTTON3, IDCANCEL},
                 {MB_YESNO | MB_DEFBUTTON2, IDNO},
                 {MB_RETRYCANCEL, IDRETRY}};
    for (const auto& c : cases)
        EXPECT_EQ(PromptService::messageBox(nullptr, "text", "Error", c.type), c.answer);
    EXPECT_EQ(PromptService::log().size(), std::size(cases));
}

TEST(PromptService, QueuedAnswersComeBeforeTheResponder) {
    test::App();
    PromptService::clearLog();
    PromptService::setResponder([](Prompt& p) { return p.text == "ask" ? IDNO : -1; });
    PromptService::pushAnswer(IDCANCEL);
    EXPECT_EQ(PromptService::messageBox(nullptr, "ask", "Mapping", MB_YESNO), IDCANCEL);
    EXPECT_EQ(PromptService::messageBox(nullptr, "ask", "Mapping", MB_YESNO), IDNO);
    // A responder that declines leaves the default.
    EXPECT_EQ(PromptService::messageBox(nullptr, "other", "Mapping", MB_OKCANCEL), IDOK);
    PromptService::setResponder(nullptr);
    const auto log = PromptService::log();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].caption, "Mapping");
    EXPECT_EQ(log[1].answer, IDNO);
}

// File and folder prompts show the system's file dialog when a person can answer (a prompt that
// answered Cancel by itself left a user no way to choose a file), with the prompt's title, start
// folder and kind; scripted answers still come first.
TEST(PathPrompt, ShowsTheFileDialogWhenAPersonCanAnswer) {
    test::App();
    PromptService::clearLog();
    const bool wasHeadless = PromptService::headless();
    PromptService::setHeadless(false);
    const struct {
        Prompt::Kind kind;
        QFileDialog::FileMode mode;
        QFileDialog::AcceptMode accept;
    } cases[] = {{Prompt::FileOpen, QFileDialog::ExistingFile, QFileDialog::AcceptOpen},
                 {Prompt::FileSave, QFileDialog::AnyFile, QFileDialog::AcceptSave},
                 {Prompt::Folder, QFileDialog::Directory, QFileDialog::AcceptOpen}};
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.kind));
        Prompt p;
        p.kind = c.kind;
        p.caption = "Folder of the export";
        p.text = "Script (*.vbs)|*.vbs||";
        p.path = "/tmp";
        QFileDialog* seen = nullptr;
        QString title;
        QFileDialog::FileMode mode{};
        QFileDialog::AcceptMode accept{};
        QTimer::singleShot(0, [&] {
            seen = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (!seen) return;
            title = seen->windowTitle();
            mode = seen->fileMode();
            accept = seen->acceptMode();
            seen->reject();
        });
        EXPECT_EQ(PathPrompt(nullptr, p), IDCANCEL);
        ASSERT_NE(seen, nullptr);
        EXPECT_EQ(title.toStdString(), "Folder of the export");
        EXPECT_EQ(mode, c.mode);
        EXPECT_EQ(accept, c.accept);
    }
    // A scripted answer: no dialog, the path given.
    PromptService::pushAnswer(IDOK, "/tmp/run.vbs");
    Prompt p;
    p.kind = Prompt::FileOpen;
    EXPECT_EQ(PathPrompt(nullptr, p), IDOK);
    EXPECT_EQ(p.path, "/tmp/run.vbs");
    PromptService::setHeadless(wasHeadless);
}

// The folder prompt: a scripted folder is taken; a cancel leaves the caller's folder as it was.
TEST(FolderPrompt, TakesTheChosenFolderAndKeepsTheOldOneOtherwise) {
    struct Case {
        int answer;
        const char* given;
        int want;
        const char* folder;
    };
    const Case cases[] = {
        {IDOK, "/data/run 2", IDOK, "/data/run 2"},
        {IDCANCEL, "/data/run 2", IDCANCEL, "/data/start"},
    };
    PromptService::clearLog();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given);
        std::string folder = "/data/start";
        PromptService::pushAnswer(c.answer, c.given);
        EXPECT_EQ(FolderPrompt(nullptr, folder), c.want);
        EXPECT_EQ(folder, c.folder);
        const std::vector<Prompt> seen = PromptService::log();
        ASSERT_FALSE(seen.empty());
        EXPECT_EQ(seen.back().kind, Prompt::Folder);
        EXPECT_EQ(seen.back().caption, "Folder");
    }
}

// A prompt asked by a thread that holds the kernel lock (the script thread moving a manual
// selector) is shown by the window thread, which goes on serving while it is open: a task posted
// to it meanwhile runs and gets the lock. The answer comes back to the asking thread.
TEST(PromptService, APromptAskedOffTheWindowThreadIsShownThereWithTheKernelLockLeft) {
    test::App();
    qor::os::CriticalSection kernelLock;
    const auto leave = UiApp::leaveWhileWaiting(kernelLock);
    struct Case {
        const char* name;
        std::function<int()> ask;
        int answer;
    };
    const Case cases[] = {
        {"message box",
         [] {
             return PromptService::messageBox(nullptr, "Select Laser 325", "Manual operation", MB_OKCANCEL);
         },
         IDOK},
        {"refused box", [] { return PromptService::messageBox(nullptr, "Go on?", "Question", MB_YESNO); },
         IDNO},
        {"file prompt",
         [] {
             Prompt p;
             p.kind = Prompt::FileOpen;
             return PathPrompt(nullptr, p);
         },
         IDCANCEL},
        {"modal dialog",
         [] {
             qor::os::res::DialogTemplate t;
             t.caption = "Manual operation";
             t.width = 120;
             t.height = 40;
             return Dialog(&t).DoModal();
         },
         IDOK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PromptService::clearLog();
        std::atomic<bool> shownOnGui{false}, taskRan{false}, taskGotLock{false}, done{false};
        std::atomic<int> got{-1};
        PromptService::setResponder([&](Prompt& p) {
            // A dialog's widgets were built by the window thread too.
            shownOnGui =
                UiApp::isGuiThread() && (!p.dialog || p.dialog->window()->thread() == qApp->thread());
            // While the prompt is open, a task posted to the window thread runs and gets the lock.
            UiApp::postToGuiThread([&] {
                taskGotLock = kernelLock.TryEnter();
                if (taskGotLock) kernelLock.Leave();
                taskRan = true;
            });
            if (UiApp::isGuiThread())
                UiApp::pumpUntil([&] { return taskRan.load(); }, 20000);
            else
                for (int i = 0; i < 4000 && !taskRan; ++i)
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
            return c.answer;
        });
        std::thread worker([&] {
            std::lock_guard<qor::os::CriticalSection> held(kernelLock);
            got = c.ask();
            done = true;
        });
        const bool answered = UiApp::pumpUntil([&] { return done.load(); }, 30000);
        worker.join();
        ASSERT_TRUE(answered);
        EXPECT_TRUE(shownOnGui);
        EXPECT_TRUE(taskRan);
        EXPECT_TRUE(taskGotLock);
        EXPECT_EQ(got, c.answer);
        EXPECT_FALSE(kernelLock.IsOwnedByCurrentThread());
        EXPECT_EQ(kernelLock.OwnerThreadId(), 0u);
    }
    PromptService::setResponder(nullptr);
}

// The program's end chosen while such a prompt is open (a termination request ends the loops it
// runs in) answers Cancel to the thread that asked, whatever the box reported; one asked once the
// end is chosen is not shown and answers Cancel.
TEST(PromptService, APromptOfAnotherThreadAnswersCancelOnceTheEndIsChosen) {
    UiApp& app = test::App();
    for (const bool openFirst : {true, false}) {
        SCOPED_TRACE(openFirst ? "open when the end is chosen" : "asked after the end was chosen");
        PromptService::clearLog();
        std::atomic<bool> done{false};
        std::atomic<int> got{-1};
        PromptService::setResponder([&](Prompt&) {
            UiApp::instance()->quit(0);
            return IDOK;
        });
        if (!openFirst) app.quit(0);
        std::thread worker([&] {
            got = PromptService::messageBox(nullptr, "Select Laser 325", "Manual operation", MB_OKCANCEL);
            done = true;
        });
        const bool answered = UiApp::pumpUntil([&] { return done.load(); }, 30000);
        worker.join();
        ASSERT_TRUE(answered);
        EXPECT_EQ(got, IDCANCEL);
        EXPECT_EQ(PromptService::log().size(), openFirst ? 1u : 0u);
        // The loop runs once more and ends without a quit request: later tests find a program
        // that was not told to end.
        QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(0); });
        app.run();
    }
    PromptService::setResponder(nullptr);
}
