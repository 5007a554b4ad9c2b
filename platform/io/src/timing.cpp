#include "qor/io/timing.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>

#include "clock_bridge.h"
#include "qor/io/error.h"
#include "qor/os/clock.h"

namespace qor::io {

uint64_t NowMs() {
    return detail::ClockNowMs();
}

void SleepMs(uint32_t ms) {
    detail::ClockSleepMs(ms);
}

namespace {

// One poll of `fd` for up to `realMs` of real time; true when ready.
bool PollOnce(int fd, bool forWrite, int realMs) {
    for (;;) {
        pollfd p{fd, static_cast<short>(forWrite ? POLLOUT : POLLIN), 0};
        const int r = ::poll(&p, 1, realMs);
        if (r >= 0) return r > 0;
        if (errno != EINTR) ThrowErrno("poll", errno);
    }
}

// Real time a wait gives a peer for bytes in flight (a pseudo-terminal hands them over
// asynchronously) before it decides that every peer is idle.
constexpr int kSettleMs = 5;
// Real time a wait spends on peers that stay busy before it steps the clock on regardless.
constexpr uint64_t kBusyBoundMs = 2000;

} // namespace

bool WaitFd(int fd, bool forWrite, uint64_t deadlineMs) {
    if (!detail::ClockIsInjected()) {
        for (;;) {
            const uint64_t now = NowMs();
            const uint64_t remaining = deadlineMs > now ? deadlineMs - now : 0;
            if (PollOnce(fd, forWrite, static_cast<int>(std::min<uint64_t>(remaining, 200)))) return true;
            if (remaining == 0) return false;
        }
    }
    // An injected clock: real time is spent only where a peer can still answer. Peers in the
    // process report whether they are busy; while one is, the wait polls in real time. When all
    // are idle nothing can change before the clock moves, so the clock is moved on at once, to
    // the deadline or to the earliest reply a peer holds back. Without registered peers the wait
    // polls briefly per 50 ms clock step (the first poll longer, so a peer that answers at once is
    // never overtaken by the clock on a busy machine).
    bool first = true;
    uint64_t busyRealMs = 0;
    for (;;) {
        const uint64_t now = NowMs();
        const uint64_t remaining = deadlineMs > now ? deadlineMs - now : 0;
        qor::os::PeerActivity peers;
        const bool known = qor::os::QueryPeerActivity(&peers) && busyRealMs < kBusyBoundMs;
        if (!known) {
            const uint64_t slice = std::min<uint64_t>(remaining, 50);
            if (PollOnce(fd, forWrite, slice > 0 ? (first ? 20 : 2) : 0)) return true;
            first = false;
            if (remaining == 0) return false;
            SleepMs(static_cast<uint32_t>(slice));
            continue;
        }
        if (peers.busy) {
            if (PollOnce(fd, forWrite, 1)) return true;
            ++busyRealMs;
            if (remaining == 0) return false;
            continue;
        }
        if (PollOnce(fd, forWrite, kSettleMs)) return true;
        if (qor::os::QueryPeerActivity(&peers) && peers.busy) continue;
        if (remaining == 0) return false;
        const uint64_t due = peers.nextDueMs > now ? peers.nextDueMs : now + 1;
        SleepMs(static_cast<uint32_t>(std::min<uint64_t>(std::min(deadlineMs, due) - now, 0x7FFFFFFF)));
    }
}

} // namespace qor::io
