// The process list: running processes in table order, then the pending motor moves with
// their controller, instance and channel.

#include "kernel_fixture.h"
#include "test_controller.h"

namespace qor::test {
namespace {

class Waiting : public sdk::ProcessBase {
public:
    HResult Step(Word, std::int32_t* p, std::int32_t* again, Word, std::int32_t* wait) override {
        *p = 0;
        *again = 1;
        *wait = 100;
        return kOk;
    }
};

class ProcessListTest : public KernelTest {};

TEST_F(ProcessListTest, ProcessesThenPendingMoves) {
    Make<Waiting>("Process.Scan");
    Make<TestController>("Controller.Stage", [](TestController* c) {
        c->Add("X");
        c->Add("Z");
    });
    Start();
    EXPECT_TRUE(K().FillProcessList().empty());
    Create("Process.Scan", "first");
    Create("Controller.Stage", "left");
    Create("Process.Scan", "second");
    ASSERT_EQ(kOk, K().MoveMotor("Z", 30, nullptr, MOVE_NO_BACKLASH, 0));
    const std::vector<std::string> expected = {"Process.Scan:first", "Process.Scan:second",
                                               "Controller.Stage:left:Z(1)"};
    EXPECT_EQ(K().FillProcessList(), expected);
}

} // namespace
} // namespace qor::test
