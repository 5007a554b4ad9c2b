// Boxes that device components and drivers raise (ComponentMessageBox) are the main program's
// prompts while it runs: on the GUI thread they are asked at once; from another thread a box
// with only OK is shown later on the GUI thread and answered OK at once, a question waits for
// the user's answer; after the program ends the previous handler is back.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

#include "qor/com/msgbox.h"
#include "qor/os/sync.h"
#include "qor/ui/message.h"
#include "support/app_fixture.h"

using namespace qor;
using namespace qor::app;
namespace ui = qor::ui;
namespace com = qor::com;

namespace {

struct Asked {
    std::string text, caption;
    unsigned type = 0;
    bool onGuiThread = false;
};

// Answers every prompt with `answer` and records what was asked.
struct Responder {
    std::mutex m;
    std::vector<Asked> asked;
    ui::Responder previous;
    explicit Responder(int answer) {
        previous = ui::PromptService::setResponder([this, answer](ui::Prompt& p) {
            std::lock_guard<std::mutex> l(m);
            asked.push_back({p.text, p.caption, p.type, ui::UiApp::isGuiThread()});
            return answer;
        });
    }
    ~Responder() { ui::PromptService::setResponder(previous); }
    std::vector<Asked> Take() {
        std::lock_guard<std::mutex> l(m);
        return std::exchange(asked, {});
    }
};

} // namespace

TEST(ComponentBoxes, AreTheProgramsPromptsOnEveryThreadWhileItRuns) {
    const std::string folder = test::MakeProgramFolder("component_boxes", false);
    int stderrAnswer = -1;
    {
        test::AppRun run(folder, {});
        ASSERT_TRUE(run.started);
        Responder responder(com::IDYES);

        // On the GUI thread: asked now, the user's answer returned.
        EXPECT_EQ(com::ComponentMessageBox("File [C:\\T\\] doesn't exist.", "Configuration Error",
                                           com::MB_YESNO | com::MB_ICONEXCLAMATION),
                  com::IDYES);
        auto asked = responder.Take();
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_EQ(asked[0].text, "File [C:\\T\\] doesn't exist.");
        EXPECT_EQ(asked[0].caption, "Configuration Error");
        EXPECT_EQ(asked[0].type, unsigned(com::MB_YESNO | com::MB_ICONEXCLAMATION));
        EXPECT_TRUE(asked[0].onGuiThread);

        // From a worker: OK is answered at once, the box comes on the GUI thread afterwards.
        int okAnswer = 0;
        std::thread([&] { okAnswer = com::ComponentMessageBox("Lamp cold", "Lamp", com::MB_OK); }).join();
        EXPECT_EQ(okAnswer, com::IDOK);
        EXPECT_TRUE(responder.Take().empty());
        QCoreApplication::processEvents();
        asked = responder.Take();
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_EQ(asked[0].text, "Lamp cold");
        EXPECT_EQ(asked[0].caption, "Lamp");
        EXPECT_TRUE(asked[0].onGuiThread);

        // From a worker: a question waits while the GUI thread asks it.
        std::atomic<int> questionAnswer{0};
        std::thread worker(
            [&] { questionAnswer = com::ComponentMessageBox("Retry?", "Link", com::MB_YESNO); });
        // Events until the worker has its answer: a fixed number of turns can all pass before the
        // worker has even asked (a loaded machine), and the join would then wait for ever.
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (questionAnswer == 0 && std::chrono::steady_clock::now() < giveUp) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        worker.join();
        EXPECT_EQ(questionAnswer.load(), com::IDYES);
        asked = responder.Take();
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_EQ(asked[0].caption, "Link");
        EXPECT_TRUE(asked[0].onGuiThread);
    }
    // The program has ended: the handler it replaced answers again (no handler: the default).
    Responder after(com::IDYES);
    stderrAnswer = com::ComponentMessageBox("After", "Gone", com::MB_YESNO);
    EXPECT_EQ(stderrAnswer, com::IDNO);
    EXPECT_TRUE(after.Take().empty());
}

// A prompt asked by a thread that holds the kernel lock (the script thread moving a manual
// selector, a device's question, the kernel's own box) is shown by the GUI thread, and the asking
// thread has left the kernel lock meanwhile: the GUI thread can take it, as its idle pass does.
TEST(ComponentBoxes, AThreadHoldingTheKernelLockLeavesItWhileItsPromptIsOpen) {
    const std::string folder = test::MakeProgramFolder("kernel_lock_boxes", false);
    test::AppRun run(folder, {});
    ASSERT_TRUE(run.started);
    HostKernel* k = run.app->kernel();
    ASSERT_NE(k, nullptr);
    struct Case {
        const char* name;
        std::function<int()> ask;
        int answer; // with the responder answering OK or Yes
    };
    VeltrixApp* app = run.app.get();
    const Case cases[] = {
        {"device prompt",
         [] {
             return ui::PromptService::messageBox(nullptr, "Select Laser 325", "Manual operation",
                                                  ui::MB_OKCANCEL);
         },
         ui::IDOK},
        {"component question", [] { return com::ComponentMessageBox("Retry?", "Link", com::MB_YESNO); },
         com::IDYES},
        {"kernel box",
         [app] { return app->MessageBox("Go on?", "Kernel", IKernelUi::BUTTONS_OK_CANCEL, false); }, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::atomic<bool> onGui{false}, lockLeft{false};
        const ui::Responder previous = ui::PromptService::setResponder([&](ui::Prompt& p) {
            onGui = ui::UiApp::isGuiThread();
            lockLeft = k->Lock().TryEnter();
            if (lockLeft) k->Lock().Leave();
            return (p.type & 0xF) == ui::MB_YESNO ? ui::IDYES : ui::IDOK;
        });
        std::atomic<bool> done{false};
        std::atomic<int> answer{0};
        std::thread worker([&] {
            std::lock_guard<os::CriticalSection> held(k->Lock());
            answer = c.ask();
            done = true;
        });
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!done && std::chrono::steady_clock::now() < giveUp) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ui::PromptService::setResponder(previous);
        worker.join();
        ASSERT_TRUE(done);
        EXPECT_TRUE(onGui);
        EXPECT_TRUE(lockLeft);
        EXPECT_EQ(answer.load(), c.answer);
    }
}
