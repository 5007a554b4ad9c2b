// The exit watchdog: a shut-down that hangs is ended on the real clock, even while the kernel's
// clock stands still, with a failure exit code and a line naming the step it waited for; a
// shut-down that finishes disarms it, so the program (this test binary) goes on.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "exit_watchdog.h"
#include "qor/os/clock.h"
#include "support/app_fixture.h"

namespace {

using qor::app::ExitWatchdog;

void HangInShutDown() {
    // The kernel's clock stands still: the watchdog must not wait for it.
    static qor::os::ManualClock stopped(1000);
    qor::os::SetClock(&stopped);
    ExitWatchdog::Instance().Arm(std::chrono::milliseconds(200));
    ExitWatchdog::Instance().Step("Terminate of Detector.Hanging");
    std::this_thread::sleep_for(std::chrono::seconds(60));
    std::exit(0); // not reached when the watchdog works
}

TEST(ExitWatchdogDeathTest, AHungShutDownEndsWithAFailureCodeAndNamesTheStep) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(HangInShutDown(), testing::ExitedWithCode(ExitWatchdog::kExitCode),
                "did not finish within 200 ms; it was waiting for: Terminate of Detector\\.Hanging");
}

TEST(ExitWatchdog, AFinishedShutDownDisarmsIt) {
    ExitWatchdog::Instance().Arm(std::chrono::milliseconds(200));
    EXPECT_TRUE(ExitWatchdog::Instance().Armed());
    ExitWatchdog::Instance().Disarm();
    EXPECT_FALSE(ExitWatchdog::Instance().Armed());
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    SUCCEED() << "still running past the limit";
}

// The program's own shut-down, twice in one process: each run arms the watchdog when its kernel
// goes and disarms it at the end, so the second run (and this binary) are not ended.
TEST(ExitWatchdog, TheProgramsShutDownLeavesItDisarmed) {
    for (int i = 0; i < 2; ++i) {
        const std::string folder = qor::app::test::MakeProgramFolder("exit-watchdog", false);
        qor::app::test::AppRun run(folder, {});
        ASSERT_TRUE(run.started);
        run.exit();
        EXPECT_FALSE(ExitWatchdog::Instance().Armed()) << "run " << i;
    }
}

} // namespace
