// Dialog timers on the process clock: due after their interval, again every interval, set again
// restarts, killed inside a handler stops; a dialog gone stops its window's poll.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <vector>

#include "qor/os/clock.h"
#include "qor/ui/dialog.h"
#include "support/test_app.h"

using namespace qor::ui;

namespace {

class TimedDialog : public Dialog {
public:
    TimedDialog() : Dialog(static_cast<const qor::os::res::DialogTemplate*>(nullptr)) {}
    std::vector<int> fired;
    int killOn = -1; // a handler that kills its own timer

protected:
    void OnTimer(int id) override {
        fired.push_back(id);
        if (id == killOn) KillTimer(id);
    }
};

TEST(DialogTimer, DueOnTheProcessClockRepeatedRestartedAndKilled) {
    test::App();
    qor::os::ManualClock clock(5000);
    qor::os::ScopedClock scoped(clock);
    TimedDialog d;
    ASSERT_TRUE(d.Create(false));
    d.SetTimer(1, 1000);
    d.SetTimer(2, 300);
    clock.Advance(299);
    EXPECT_FALSE(d.RunDueTimers());
    clock.Advance(1);
    EXPECT_TRUE(d.RunDueTimers());
    EXPECT_EQ(d.fired, (std::vector<int>{2}));
    clock.Advance(300); // 600: timer 2 again
    d.RunDueTimers();
    d.SetTimer(1, 1000); // restarted at 600: due at 1600, not at 1000
    clock.Advance(400);  // 1000
    d.killOn = 2;
    d.RunDueTimers();   // 2 at 900 is due, and kills itself
    clock.Advance(600); // 1600
    d.RunDueTimers();
    EXPECT_EQ(d.fired, (std::vector<int>{2, 2, 2, 1}));
    d.KillTimer(1);
    clock.Advance(5000);
    EXPECT_FALSE(d.RunDueTimers());
    EXPECT_EQ(d.fired.size(), 4u);
}

TEST(DialogTimer, TheWindowRunsThemWhileItIsShown) {
    test::App();
    qor::os::ManualClock clock(5000);
    qor::os::ScopedClock scoped(clock);
    TimedDialog d;
    ASSERT_TRUE(d.Create(false));
    d.SetTimer(7, 1000);
    clock.Advance(1000);
    // The window's poll (a timer event) looks at the clock by itself; events are taken until it has.
    for (int i = 0; i < 200 && d.fired.empty(); ++i)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    EXPECT_EQ(d.fired, (std::vector<int>{7}));
    d.DestroyWindow();
    clock.Advance(1000);
    QCoreApplication::processEvents();
    EXPECT_EQ(d.fired.size(), 1u);
}

} // namespace
