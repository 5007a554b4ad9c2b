// The kernel's destruction tells the exit watchdog which step it is in, naming the object whose
// Terminate or Release runs, so that a shut-down that hangs can be traced to its object.
#include <algorithm>

#include "kernel_fixture.h"
#include "qor/os/file.h"
#include "qor/os/profile.h"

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

// Settings that cannot be written at exit (a full disk) are said on the error stream, not
// dropped in silence.
TEST_F(ShutdownTest, SettingsThatCannotBeWrittenAtExitAreSaid) {
    Make<TestObject>("Sample.First");
    Start();
    IQorObject* o = Create("Sample.First");
    std::uint32_t value = 7;
    K().RegisterParam(o, "Kept", &value, PARAM_UINT32, 1);
    os::SetWriteFaultHook(
        [](const std::string&, std::size_t) { return std::make_error_code(std::errc::no_space_on_device); });
    ::testing::internal::CaptureStderr();
    ResetKernel();
    const std::string said = ::testing::internal::GetCapturedStderr();
    os::SetWriteFaultHook({});
    os::profile::Flush(); // what stayed pending, now that the disk has room
    EXPECT_NE(std::string::npos, said.find("The settings could not be written at exit: the disk is full"))
        << said;
}

} // namespace
} // namespace qor::test
