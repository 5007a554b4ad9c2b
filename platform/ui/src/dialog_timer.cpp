// Timers of a dialog on the process clock: a light poll of the window runs the due ones.
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <cstdint>
#include <map>
#include <vector>

#include "qor/os/clock.h"
#include "qor/ui/dialog.h"

namespace qor::ui {

namespace {
constexpr int kPollMs = 20; // how often the window looks at the clock
}

struct Dialog::Timers {
    struct Timer {
        std::uint32_t interval = 1;
        std::uint64_t due = 0;
    };
    std::map<int, Timer> list;
    QPointer<QTimer> poll;
};

void Dialog::SetTimer(int id, std::uint32_t ms) {
    if (!timers_) timers_ = std::make_shared<Timers>();
    const std::uint32_t interval = std::max<std::uint32_t>(ms, 1);
    timers_->list[id] = {interval, os::CurrentClock().Milliseconds() + interval};
    QWidget* w = window();
    if (timers_->poll || !w) return;
    auto* poll = new QTimer(w);
    poll->setInterval(kPollMs);
    // The poll lives with the window; it reaches the dialog only while the dialog owns it.
    QObject::connect(poll, &QTimer::timeout, poll, [window = QPointer<QWidget>(w)] {
        if (Dialog* dialog = Dialog::FromWindow(window)) dialog->RunDueTimers();
    });
    poll->start();
    timers_->poll = poll;
}

void Dialog::KillTimer(int id) {
    if (timers_) timers_->list.erase(id);
}

bool Dialog::RunDueTimers() {
    if (!timers_) return false;
    const std::uint64_t now = os::CurrentClock().Milliseconds();
    std::vector<int> due;
    for (auto& [id, t] : timers_->list)
        if (now >= t.due) {
            due.push_back(id);
            t.due = now + t.interval;
        }
    // A handler may kill its own or another timer: each runs only while it is still set.
    const std::shared_ptr<Timers> keep = timers_;
    for (int id : due)
        if (keep->list.count(id)) OnTimer(id);
    return !due.empty();
}

void Dialog::OnTimer(int) {}

} // namespace qor::ui
