// The kernel's destruction tells the exit watchdog which step it is in, naming the object whose
// Terminate or Release runs, so that a shut-down that hangs can be traced to its object.
#include <algorithm>

#include "kernel_fixture.h"

namespace qor::test {
namespace {

class ShutdownTest : public KernelTest {};

TEST_F(ShutdownTest, EachStepOfTheDestructionIsNamedAfterTheWatchdogStarts) {
    Make<TestObject>("Sample.First");
    Make<TestObject>("Sample.Second");
    Start();
    Create("Sample.First");
    Create("Sample.Second");
    ResetKernel();
    EXPECT_EQ(ui.watchdogStarts, 1);
    const std::vector<std::string>& steps = ui.exitSteps;
    auto at = [&](const std::string& step) {
        return std::find(steps.begin(), steps.end(), step) - steps.begin();
    };
    for (const char* step :
         {"writing the parameters", "Terminate of Sample.First", "Terminate of Sample.Second",
          "Release of Sample.First", "Release of Sample.Second", "unloading the modules"})
        EXPECT_LT(at(step), static_cast<long>(steps.size())) << step;
    EXPECT_LT(at("Terminate of Sample.Second"), at("Release of Sample.First"));
    EXPECT_EQ(steps.back(), "unloading the modules");
}

} // namespace
} // namespace qor::test
