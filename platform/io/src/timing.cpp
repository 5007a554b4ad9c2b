#include "qor/io/timing.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "clock_bridge.h"
#include "link_peers.h"
#include "qor/io/error.h"
#include "qor/io/link_peer.h"

namespace qor::io {

uint64_t NowMs() {
    return detail::ClockNowMs();
}

void SleepMs(uint32_t ms) {
    detail::ClockSleepMs(ms);
}

namespace {

// One real wait of at most `realMs`: a signal that interrupts it does not start the wait again.
bool PollFd(int fd, bool forWrite, int realMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(realMs);
    for (;;) {
        pollfd p{fd, static_cast<short>(forWrite ? POLLOUT : POLLIN), 0};
        const int r = ::poll(&p, 1, realMs);
        if (r >= 0) return r > 0;
        if (errno != EINTR) ThrowErrno("poll", errno);
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        realMs = static_cast<int>(left.count());
    }
}

} // namespace

bool WaitFd(int fd, bool forWrite, uint64_t deadlineMs) {
    if (!detail::ClockIsInjected()) {
        for (;;) {
            const uint64_t now = NowMs();
            const uint64_t remaining = deadlineMs > now ? deadlineMs - now : 0;
            if (PollFd(fd, forWrite, static_cast<int>(std::min<uint64_t>(remaining, 200)))) return true;
            if (remaining == 0) return false;
        }
    }
    // A test clock moves only once the peer at the far end has settled (link_peer.h): whatever it
    // has to send by now is then readable here, so a peer is silent because it chose to be, never
    // because its thread waited for a processor.
    bool first = true;
    // A connection that the kernel never completes is a hang, whatever the test clock does.
    const auto farEndBound = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPeerSettleBoundMs);
    for (;;) {
        if (PollFd(fd, forWrite, 0)) return true;
        switch (detail::SettlePeerOf(fd)) {
        case detail::PeerSettle::kSettled:
            if (PollFd(fd, forWrite, 0)) return true;
            break;
        case detail::PeerSettle::kHung:
            throw IoError("the link's simulated peer did not settle within its bound", kErrGenFailure);
        case detail::PeerSettle::kUnknown:
            // A peer that went meanwhile has hung up; any other far end cannot be asked.
            if (PollFd(fd, forWrite, 0)) return true;
            throw IoError("a test clock is installed but no peer of this process serves the link",
                          kErrGenFailure);
        case detail::PeerSettle::kNoFarEnd:
            // A connection being made: the kernel answers it; a short real wait per slice.
            if (PollFd(fd, forWrite, first ? 20 : 2)) return true;
            if (std::chrono::steady_clock::now() >= farEndBound)
                throw IoError("the link's far end did not appear within its bound", kErrGenFailure);
            break;
        }
        first = false;
        const uint64_t now = NowMs();
        if (now >= deadlineMs) return false;
        SleepMs(static_cast<uint32_t>(std::min<uint64_t>(deadlineMs - now, 50)));
    }
}

} // namespace qor::io
