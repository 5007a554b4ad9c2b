// A move of the manual laser selector asked by a thread that holds the kernel lock, as the script
// thread does: the "Manual operation" box is shown by the window thread, which goes on serving
// while it is open (a task that takes the kernel lock, as the idle pass does, runs meanwhile),
// and the operator's answer decides the move.
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "corvina_fixture.h"
#include "qor/os/sync.h"
#include "qor/ui/app.h"

namespace qor::test {
namespace {

class ScriptMoveTest : public CorvinaFixture {
public:
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "qor-corvina-script-move-test";
        static char* argv[] = {name, nullptr};
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        app_ = new ui::UiApp(argc, argv, "QorCorvinaScriptMoveTest");
    }
    static void TearDownTestSuite() {
        delete app_;
        app_ = nullptr;
    }
    static ui::UiApp* app_;
};

ui::UiApp* ScriptMoveTest::app_ = nullptr;

TEST_F(ScriptMoveTest, TheManualSelectorsBoxIsShownByTheWindowThreadWhichGoesOnServing) {
    struct Case {
        int answer;
        double pos; // the selector's position afterwards
    };
    const Case cases[] = {{ui::IDOK, 2}, {ui::IDCANCEL, 0}};
    IQorObject* laser = Create("Controller.LaserManual");
    ASSERT_NE(laser, nullptr);
    // As the program does for its kernel.
    const auto leave = ui::UiApp::leaveWhileWaiting(K().Lock());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        Param<double>(laser, "Pos", PARAM_DOUBLE) = 0;
        ui::PromptService::clearLog();
        std::atomic<bool> shownOnGui{false}, taskRan{false}, taskGotLock{false}, done{false};
        ui::PromptService::setResponder([&](ui::Prompt&) {
            shownOnGui = ui::UiApp::isGuiThread();
            ui::UiApp::postToGuiThread([&] {
                taskGotLock = K().Lock().TryEnter();
                if (taskGotLock) K().Lock().Leave();
                taskRan = true;
            });
            if (ui::UiApp::isGuiThread())
                ui::UiApp::pumpUntil([&] { return taskRan.load(); }, 20000);
            else
                for (int i = 0; i < 4000 && !taskRan; ++i)
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
            return c.answer;
        });
        std::atomic<HResult> moved{kOk};
        std::thread script([&] {
            std::lock_guard<os::CriticalSection> held(K().Lock());
            moved = K().MoveMotor("Laser", 325, nullptr, MOVE_KIND_VALUE | MOVE_START_NOW | MOVE_WAIT, 0);
            done = true;
        });
        const bool answered = ui::UiApp::pumpUntil([&] { return done.load(); }, 30000);
        script.join();
        ASSERT_TRUE(answered);
        EXPECT_TRUE(shownOnGui);
        EXPECT_TRUE(taskRan);
        EXPECT_TRUE(taskGotLock);
        ASSERT_EQ(ui::PromptService::log().size(), 1u);
        EXPECT_EQ(ui::PromptService::log()[0].caption, "Manual operation");
        EXPECT_EQ(Succeeded(moved.load()), c.answer == ui::IDOK);
        EXPECT_EQ(Param<double>(laser, "Pos", PARAM_DOUBLE), c.pos);
    }
    ui::PromptService::setResponder(nullptr);
}

} // namespace
} // namespace qor::test
