#include "qor/io/timing.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "clock_bridge.h"
#include "qor/io/error.h"

namespace qor::io {

uint64_t NowMs() {
    return detail::ClockNowMs();
}

void SleepMs(uint32_t ms) {
    detail::ClockSleepMs(ms);
}

bool WaitFd(int fd, bool forWrite, uint64_t deadlineMs, bool firstByte) {
    const bool injected = detail::ClockIsInjected();
    // Under an injected clock the first real wait is longer, so a peer that answers at once is
    // never overtaken by the moving clock on a busy machine.
    bool first = true;
    constexpr int kReplyGraceMs = 250;
    const auto realStart = std::chrono::steady_clock::now();
    const bool replyWait = injected && firstByte;
    for (;;) {
        uint64_t now = NowMs();
        uint64_t remaining = deadlineMs > now ? deadlineMs - now : 0;
        // With the real clock one poll covers the slice; with an injected clock the real wait is
        // kept short and the clock is moved on by the slice, so a silent peer times out quickly.
        uint64_t slice = std::min<uint64_t>(remaining, injected ? 50 : 200);
        int realMs = injected ? (slice > 0 ? (first ? 20 : 2) : 0) : static_cast<int>(slice);
        first = false;
        pollfd p{fd, static_cast<short>(forWrite ? POLLOUT : POLLIN), 0};
        int r = ::poll(&p, 1, realMs);
        if (r < 0) {
            if (errno == EINTR) continue;
            ThrowErrno("poll", errno);
        }
        if (r > 0) return true;
        if (remaining == 0) {
            if (!replyWait) return false;
            const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now() - realStart)
                                   .count();
            if (spent >= kReplyGraceMs) return false;
            pollfd g{fd, static_cast<short>(forWrite ? POLLOUT : POLLIN), 0};
            int left = kReplyGraceMs - static_cast<int>(spent);
            int gr;
            do {
                gr = ::poll(&g, 1, left);
            } while (gr < 0 && errno == EINTR);
            return gr > 0;
        }
        if (injected) SleepMs(static_cast<uint32_t>(slice));
    }
}

} // namespace qor::io
