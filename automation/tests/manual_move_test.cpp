// A script moving a manual selector through the control: the "Manual operation" box of the
// selector is shown by the window thread, and the script thread has left the kernel lock while
// it waits (the window thread serves the kernel meanwhile); the operator's answer decides the move.

#include <atomic>
#include <cstdlib>

#include "control_fixture.h"
#include "qor/os/sync.h"
#include "qor/ui/app.h"
#include "qor/ui/message.h"

namespace qor::automation::test {
namespace {

class ManualMoveTest : public ControlTest {
protected:
    ManualMoveTest() { tree.AddModules(std::getenv("QOR_BIN"), "Hardware", {"QorCorvina"}); }
};

TEST_F(ManualMoveTest, TheSelectorsBoxIsShownByTheWindowThreadWithTheKernelLockLeft) {
    HostKernel& k = Host();
    IQorObject* laser = nullptr;
    ASSERT_EQ(kOk, k.CreateObject("Controller.LaserManual", nullptr, &laser, nullptr, nullptr, nullptr,
                                  nullptr, nullptr));
    double* pos = Param<double>(laser, "Pos", PARAM_DOUBLE);
    ASSERT_NE(pos, nullptr);
    struct Case {
        int answer;
        bool moved;
    };
    for (const Case c : {Case{ui::IDOK, true}, Case{ui::IDCANCEL, false}}) {
        SCOPED_TRACE(c.answer);
        *pos = 0;
        ui::PromptService::clearLog();
        std::atomic<bool> onGui{false}, lockLeft{false};
        ui::PromptService::setResponder([&](ui::Prompt&) {
            onGui = ui::UiApp::isGuiThread();
            lockLeft = k.Lock().TryEnter();
            if (lockLeft) k.Lock().Leave();
            return c.answer;
        });
        std::int32_t result = 0;
        ASSERT_TRUE(OnScriptThread([&] {
            Var r;
            if (SUCCEEDED(Call("MoveMotor", {Str("Laser"), Dbl(325), Str(""), Long(0)}, &r)))
                result = r->lVal;
        }));
        ui::PromptService::setResponder(nullptr);
        ASSERT_EQ(ui::PromptService::log().size(), 1u);
        EXPECT_EQ(ui::PromptService::log()[0].caption, "Manual operation");
        EXPECT_TRUE(onGui);
        EXPECT_TRUE(lockLeft);
        EXPECT_EQ(result > 0, c.moved) << result; // the move's id, or -1
        EXPECT_EQ(*pos, c.moved ? 2.0 : 0.0);
    }
}

} // namespace
} // namespace qor::automation::test
