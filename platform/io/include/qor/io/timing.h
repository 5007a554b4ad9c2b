// Time for the links: every deadline and pause goes through the process clock of platform/os,
// so that tests with an injected clock never wait real seconds.
#pragma once

#include <cstdint>

namespace qor::io {

// Milliseconds on the injectable monotonic clock.
uint64_t NowMs();
// Pauses `ms` on the injectable sleeper (a test clock returns at once and moves on).
void SleepMs(uint32_t ms);

// Waits until `fd` is readable (or writable) or the clock passes `deadlineMs`; true when ready.
// Throws IoError on a poll failure. Under a test clock the wait moves the clock in slices, each
// only after the peer at the link's far end has settled (link_peer.h); a link whose far end no
// peer of this process serves is refused, since nothing could tell its silence from a late reply.
bool WaitFd(int fd, bool forWrite, uint64_t deadlineMs);

// Deadline helper: now + ms, saturating.
inline uint64_t DeadlineAfter(uint64_t ms) {
    uint64_t now = NowMs();
    return ms > UINT64_MAX - now ? UINT64_MAX : now + ms;
}

} // namespace qor::io
